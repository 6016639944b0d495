#include "tool/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace tool {

namespace {

using Ctx = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

Ctx Begin() {
    Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::string Finish(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx, md, &len) != 1) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s += kHex[md[i] >> 4];
        s += kHex[md[i] & 15];
    }
    return s;
}

}  // namespace

std::string FileSha256(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f) return "";
    Ctx ctx = Begin();
    if (!ctx) return "";
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f.get())) > 0)
        if (EVP_DigestUpdate(ctx.get(), buf, n) != 1) return "";
    if (ferror(f.get())) return "";
    return Finish(ctx.get());
}

std::string Sha256(const void* data, size_t n) {
    Ctx ctx = Begin();
    if (!ctx || EVP_DigestUpdate(ctx.get(), data, n) != 1) return "";
    return Finish(ctx.get());
}

}  // namespace tool
