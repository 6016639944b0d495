// SPDX-License-Identifier: MIT
#include "emu/win_registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace emu {

namespace {

// Keeps two key trees and answers registry calls on them through handles. The setters all go
// through Make, which walks a path and creates what is missing; the calls go through Resolve,
// which turns a root value or an opened handle into a node, and OpenKey then uses Find, which
// creates nothing. Handles map to plain pointers into the trees: nodes are owned by their parents
// through unique_ptr and no method removes one, so the pointers hold while the tree grows. Results
// are returned as error codes.
constexpr int32_t kSuccess = 0, kFileNotFound = 2, kAccessDenied = 5, kInvalidHandle = 6, kMoreData = 234,
                  kNoMoreItems = 259;
// Rights that change a key: KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK, DELETE, WRITE_DAC,
// WRITE_OWNER.
constexpr uint32_t kWriteRights = 0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 give where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at backslashes and drops empty parts, so leading, trailing and doubled separators do no
// harm: "\A\\B" gives "A" and "B", and an empty path gives no parts.
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t e = path.find('\\', start);
        if (e == std::string::npos) e = path.size();
        if (e > start) out.push_back(path.substr(start, e - start));
        start = e + 1;
    }
    return out;
}

}  // namespace

WinRegistry::WinRegistry() {
    hklm_.path = "HKLM";
    hkdd_.path = "HKDD";
}

// Const so that the const lookups can use it, yet it hands out a writable node because Make builds
// on the same result.
WinRegistry::Node* WinRegistry::Root(uint32_t root) const {
    if (root == kLocalMachine) return const_cast<Node*>(&hklm_);
    if (root == kDynData) return const_cast<Node*>(&hkdd_);
    return nullptr;
}

// An empty path yields the starting node itself, which is how OpenKey reopens a key without a
// subkey name.
WinRegistry::Node* WinRegistry::Find(Node* from, const std::string& relPath) const {
    Node* n = from;
    for (const std::string& part : Parts(relPath)) {
        Node* next = nullptr;
        for (auto& s : n->subkeys)
            if (Lower(s->name) == Lower(part)) next = s.get();
        if (!next) return nullptr;
        n = next;
    }
    return n;
}

// Matches existing keys without regard to case before adding, so siblings never differ by case
// alone, and the spelling of the first creation stays.
WinRegistry::Node* WinRegistry::Make(uint32_t root, const std::string& path) {
    Node* n = Root(root);
    for (const std::string& part : Parts(path)) {
        Node* next = nullptr;
        for (auto& s : n->subkeys)
            if (Lower(s->name) == Lower(part)) next = s.get();
        if (!next) {
            auto child = std::make_unique<Node>();
            child->name = part;
            child->path = n->path + "\\" + part;
            next = child.get();
            n->subkeys.push_back(std::move(child));
        }
        n = next;
    }
    return n;
}

void WinRegistry::AddKey(uint32_t root, const std::string& path) { Make(root, path); }

void WinRegistry::SetValue(uint32_t root, const std::string& path, const std::string& name, uint32_t type,
                           std::vector<uint8_t> data) {
    // Setting a name again replaces its type and data. The lower-case form is the only one kept,
    // and QueryValue folds its argument the same way.
    Make(root, path)->values[Lower(name)] = Value{type, std::move(data)};
}

void WinRegistry::SetString(uint32_t root, const std::string& path, const std::string& name,
                            const std::string& text) {
    std::vector<uint8_t> d(text.begin(), text.end());
    // The terminator is part of the stored data, so "abc" is reported as 4 bytes.
    d.push_back(0);
    SetValue(root, path, name, kTypeSz, std::move(d));
}

void WinRegistry::SetByte(uint32_t root, const std::string& path, const std::string& name, uint8_t value) {
    SetValue(root, path, name, kTypeBinary, {value});
}

void WinRegistry::SetDword(uint32_t root, const std::string& path, const std::string& name, uint32_t value) {
    std::vector<uint8_t> d(4);
    // Stored low byte first on any host: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) d[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    SetValue(root, path, name, kTypeDword, std::move(d));
}

WinRegistry::Node* WinRegistry::Resolve(uintptr_t key) const {
    // Only the low 32 bits are compared, so a root handle that was sign-extended to 64 bits is
    // recognised too.
    if (Node* r = Root(static_cast<uint32_t>(key))) return r;
    auto it = handles_.find(key);
    return it == handles_.end() ? nullptr : it->second;
}

// The checks run in a fixed order: bad handle, configured error, missing key, refused access. A
// limited user asking to write to a missing key therefore gets "file not found".
int32_t WinRegistry::OpenKey(uintptr_t key, const char* subKey, uint32_t sam, uintptr_t* result) {
    Node* base = Resolve(key);
    std::string rel = subKey ? subKey : "";
    // Made from the stored path of the base key and the subkey as spelled by the caller. openError
    // is searched with this exact text, so case and separators count there.
    std::string path = (base ? base->path : "?") + (rel.empty() ? "" : "\\" + rel);
    int32_t r = kSuccess;
    Node* n = nullptr;
    if (!base) {
        r = kInvalidHandle;
    } else if (auto e = openError.find(path); e != openError.end()) {
        r = e->second;
    } else if (!(n = Find(base, rel))) {
        r = kFileNotFound;
    } else if (limitedUser && (sam & kWriteRights) != 0) {
        r = kAccessDenied;
    }
    // Logged before the early return, so failed opens appear with their result.
    opens.push_back({path, sam, r});
    if (r != kSuccess) return r;
    uintptr_t h = nextHandle_;
    nextHandle_ += 4;
    handles_[h] = n;
    if (result) *result = h;
    return kSuccess;
}

int32_t WinRegistry::QueryInfoKey(uintptr_t key, uint32_t* subKeys) {
    Node* n = Resolve(key);
    if (!n) return kInvalidHandle;
    if (auto e = queryInfoError.find(n->path); e != queryInfoError.end()) return e->second;
    if (subKeys) *subKeys = static_cast<uint32_t>(n->subkeys.size());
    return kSuccess;
}

int32_t WinRegistry::EnumKey(uintptr_t key, uint32_t index, char* name, uint32_t* nameLen) {
    Node* n = Resolve(key);
    if (!n) return kInvalidHandle;
    // Subkeys are numbered in creation order, and a caller counts up from 0 until this result ends
    // the loop.
    if (index >= n->subkeys.size()) return kNoMoreItems;
    const std::string& s = n->subkeys[index]->name;
    // The length is in characters, without the terminator on return; the buffer needs room for it.
    if (!name || !nameLen || *nameLen <= s.size()) return kMoreData;
    memcpy(name, s.c_str(), s.size() + 1);
    *nameLen = static_cast<uint32_t>(s.size());
    return kSuccess;
}

int32_t WinRegistry::QueryValue(uintptr_t key, const char* value, uint32_t* type, uint8_t* data,
                                uint32_t* size) {
    Node* n = Resolve(key);
    if (!n) return kInvalidHandle;
    auto it = n->values.find(Lower(value ? value : ""));
    if (it == n->values.end()) return kFileNotFound;
    const Value& v = it->second;
    // The type is set before the size check, so it is filled in even when the buffer turns out too
    // small.
    if (type) *type = v.type;
    uint32_t need = static_cast<uint32_t>(v.data.size());
    // Without a data buffer the call only reports the size and succeeds. With one that is too
    // small, nothing is copied and the size needed is returned.
    if (data) {
        if (!size || *size < need) {
            if (size) *size = need;
            return kMoreData;
        }
        std::copy(v.data.begin(), v.data.end(), data);
    }
    if (size) *size = need;
    return kSuccess;
}

int32_t WinRegistry::CloseKey(uintptr_t key) {
    // Roots are not in the handle table, so closing one succeeds and changes nothing.
    if (Root(static_cast<uint32_t>(key))) return kSuccess;
    return handles_.erase(key) ? kSuccess : kInvalidHandle;
}

}  // namespace emu
