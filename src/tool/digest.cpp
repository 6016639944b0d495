// SPDX-License-Identifier: MIT
#include "tool/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace tool {

// Computes SHA-256 digests through one libcrypto context, which the constructor readies, Add feeds
// and Finish reads out as hex. The ok_ flag carries a failure forward: later Adds do nothing and
// Finish returns an empty string. The file and memory helpers each run one such object from start
// to end.
Sha256Parts::Sha256Parts() : ctx_(EVP_MD_CTX_new()), ok_(false) {
    ok_ = ctx_ && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) == 1;
}

Sha256Parts::~Sha256Parts() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Parts::Add(const void* data, size_t n) {
    if (ok_ && n != 0) ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n) == 1;
}

std::string Sha256Parts::Finish() {
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    std::string s;
    if (ok_ && EVP_DigestFinal_ex(ctx, md, &len) == 1) {
        static const char kHex[] = "0123456789abcdef";
        for (unsigned i = 0; i < len; ++i) {
            // High half first, so byte 0xA5 becomes "a5".
            s += kHex[md[i] >> 4];
            s += kHex[md[i] & 15];
        }
    }
    // Restarting also clears an earlier failure, provided the context exists.
    ok_ = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    return s;
}

std::string FileSha256(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f) return "";
    Sha256Parts sha;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) sha.Add(buf, n);
    // fread returns 0 at a read error too; without this test a partial file would get a digest.
    if (ferror(f.get())) return "";
    return sha.Finish();
}

std::string Sha256(const void* data, size_t n) {
    Sha256Parts sha;
    sha.Add(data, n);
    return sha.Finish();
}

}  // namespace tool
