// SPDX-License-Identifier: MIT
// Emulated Windows registry: HKEY_LOCAL_MACHINE and HKEY_DYN_DATA trees with keys, values and the
// access check of a limited user, answering the registry calls as advapi32 does (results are system
// error codes). Key names compare without regard to case, as in Windows.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace emu {

class WinRegistry {
public:
    // Root keys by their predefined handle values.
    static constexpr uint32_t kLocalMachine = 0x80000002u;
    static constexpr uint32_t kDynData = 0x80000006u;
    static constexpr uint32_t kTypeSz = 1, kTypeBinary = 3, kTypeDword = 4;

    WinRegistry();

    // Building the tree. Paths are relative to the root, parts separated by '\'; missing keys are made.
    void AddKey(uint32_t root, const std::string& path);
    void SetValue(uint32_t root, const std::string& path, const std::string& name, uint32_t type,
                  std::vector<uint8_t> data);
    void SetString(uint32_t root, const std::string& path, const std::string& name, const std::string& text);
    void SetByte(uint32_t root, const std::string& path, const std::string& name, uint8_t value);
    void SetDword(uint32_t root, const std::string& path, const std::string& name, uint32_t value);

    // A user without administrator rights: opening any key for writing is refused (access denied).
    bool limitedUser = false;
    // Failures to report instead of answering, by the key's full path ("HKLM\..." / "HKDD\...").
    std::map<std::string, int32_t> openError;
    std::map<std::string, int32_t> queryInfoError;

    struct Open {
        std::string path;  // with its root prefix, as given
        uint32_t sam;
        int32_t result;
    };
    std::vector<Open> opens;                                            // every RegOpenKeyEx, in order
    int OpenKeys() const { return static_cast<int>(handles_.size()); }  // handles not closed yet

    // The registry calls. key is a handle value: a root or what OpenKey returned.
    int32_t OpenKey(uintptr_t key, const char* subKey, uint32_t sam, uintptr_t* result);
    int32_t QueryInfoKey(uintptr_t key, uint32_t* subKeys);
    int32_t EnumKey(uintptr_t key, uint32_t index, char* name, uint32_t* nameLen);
    int32_t QueryValue(uintptr_t key, const char* value, uint32_t* type, uint8_t* data, uint32_t* size);
    int32_t CloseKey(uintptr_t key);

private:
    struct Value {
        uint32_t type;
        std::vector<uint8_t> data;
    };
    struct Node {
        std::string name;                            // as created
        std::string path;                            // full path with the root prefix
        std::vector<std::unique_ptr<Node>> subkeys;  // in the order created
        std::map<std::string, Value> values;         // by lower-case name
    };

    Node* Find(Node* from, const std::string& relPath) const;
    Node* Make(uint32_t root, const std::string& path);
    Node* Resolve(uintptr_t key) const;
    Node* Root(uint32_t root) const;

    Node hklm_, hkdd_;
    std::map<uintptr_t, Node*> handles_;
    uintptr_t nextHandle_ = 0x2000;
};

}  // namespace emu
