// SPDX-License-Identifier: MIT
// dosstub: makes a Windows PE executable carry a DOS program as its DOS part, so one file runs under
// both (no linker at hand sets a PE's DOS stub to a program of this size).
//
// usage: dosstub PE.exe DOS.EXE OUT.exe
//
// Layout of OUT: the DOS program's MZ header (e_lfanew = 40h), the PE headers right behind it at 40h,
// padded to the PE's file alignment (that is the whole header area, SizeOfHeaders, and DOS's header
// paragraphs); then the DOS load module, padded to the file alignment; then everything the PE had after
// its headers (section data, symbol table, anything appended), moved by one distance. Every file offset
// the PE holds is moved with it: each section's raw data, relocation and line-number pointers, the
// symbol-table pointer, the debug directory's raw-data pointers; then the checksum is computed again.
// DOS loads only the load module (the MZ page count ends there); Windows maps only the PE parts.
// Refused: a DOS program with relocations (it would need its table inside the header area), a PE that is
// signed (the certificate table would no longer match), anything that is not a PE32/PE32+ image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U16(const Bytes& b, size_t at) { return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }
void Put16(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
uint32_t RoundUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

bool Read(const char* name, Bytes* out) {
    std::ifstream f(name, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), {});
    return true;
}

[[noreturn]] void Fail(const std::string& why) {
    fprintf(stderr, "dosstub: %s\n", why.c_str());
    exit(1);
}

// The PE checksum: 16-bit one's-complement-style sum of the file with the checksum field taken as zero,
// plus the file length.
uint32_t PeChecksum(const Bytes& b, size_t checksumAt) {
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        if (i == checksumAt || i == checksumAt + 2) continue;
        uint32_t w = b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
        sum += w;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + b.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: dosstub PE.exe DOS.EXE OUT.exe\n");
        return 2;
    }
    Bytes pe, dos;
    if (!Read(argv[1], &pe)) Fail(std::string("cannot read ") + argv[1]);
    if (!Read(argv[2], &dos)) Fail(std::string("cannot read ") + argv[2]);

    // The DOS program.
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') Fail("the DOS program is not an MZ executable");
    if (U16(dos, 6) != 0) Fail("the DOS program has relocations");
    const uint32_t dosFile = U16(dos, 4) * 512 - (U16(dos, 2) ? 512 - U16(dos, 2) : 0);
    const uint32_t dosHead = U16(dos, 8) * 16;
    if (dosFile > dos.size() || dosHead > dosFile) Fail("the DOS program's header does not fit its file");
    const uint32_t dosLoad = dosFile - dosHead;

    // The PE.
    if (pe.size() < 64 || pe[0] != 'M' || pe[1] != 'Z') Fail("not a Windows executable");
    const uint32_t lfanew = U32(pe, 0x3C);
    if (lfanew + 24 > pe.size() || U32(pe, lfanew) != 0x00004550) Fail("no PE signature");
    const uint32_t coff = lfanew + 4;
    const uint32_t sections = U16(pe, coff + 2);
    const uint32_t symbolTable = U32(pe, coff + 8);
    const uint32_t optSize = U16(pe, coff + 16);
    const uint32_t opt = coff + 20;
    const uint32_t magic = U16(pe, opt);
    if (magic != 0x10B && magic != 0x20B) Fail("not a PE32 or PE32+ image");
    const uint32_t fileAlign = U32(pe, opt + 36);
    const uint32_t sizeOfHeadersAt = opt + 60, checksumAt = opt + 64;
    const uint32_t dirs = opt + (magic == 0x10B ? 96 : 112);
    const uint32_t dirCount = U32(pe, dirs - 4);
    const uint32_t table = opt + optSize;
    const uint32_t headersEnd = table + 40 * sections;
    if (fileAlign < 512 || (fileAlign & (fileAlign - 1)) || headersEnd > pe.size()) Fail("bad PE headers");
    if (dirCount > 4 && U32(pe, dirs + 8 * 4 + 4) != 0) Fail("the executable is signed; sign the merged file instead");

    // Where the PE's data begins now and where it goes.
    uint32_t oldData = U32(pe, sizeOfHeadersAt);
    for (uint32_t s = 0; s < sections; ++s) {
        const uint32_t raw = U32(pe, table + 40 * s + 20);
        if (U32(pe, table + 40 * s + 16) && raw && raw < oldData) oldData = raw;
    }
    if (oldData > pe.size() || oldData < headersEnd) Fail("the PE's section data overlaps its headers");
    const uint32_t peHeaders = headersEnd - lfanew;
    const uint32_t newHeaders = RoundUp(0x40 + peHeaders, fileAlign);
    const uint32_t newData = newHeaders + RoundUp(dosLoad, fileAlign);
    const int64_t shift = static_cast<int64_t>(newData) - oldData;
    auto moved = [&](uint32_t off) { return off ? static_cast<uint32_t>(off + shift) : 0u; };

    Bytes out(newData, 0);
    // The DOS part: its header, the PE headers inside the header area, its load module.
    std::copy(dos.begin(), dos.begin() + 0x40, out.begin());
    std::copy(pe.begin() + lfanew, pe.begin() + headersEnd, out.begin() + 0x40);
    std::copy(dos.begin() + dosHead, dos.begin() + dosFile, out.begin() + newHeaders);
    const uint32_t dosEnd = newHeaders + dosLoad;
    Put16(out, 2, dosEnd % 512);
    Put16(out, 4, (dosEnd + 511) / 512);
    Put16(out, 8, newHeaders / 16);
    Put16(out, 0x18, 0x40);  // relocation table offset: a "new" executable; no entries
    for (size_t i = 0x1C; i < 0x3C; ++i) out[i] = 0;
    Put32(out, 0x3C, 0x40);
    // The PE's data.
    out.insert(out.end(), pe.begin() + oldData, pe.end());

    // Its file offsets, now relative to the new headers at 40h.
    const int64_t hdrShift = 0x40 - static_cast<int64_t>(lfanew);
    const uint32_t nCoff = static_cast<uint32_t>(coff + hdrShift), nOpt = static_cast<uint32_t>(opt + hdrShift),
                   nTable = static_cast<uint32_t>(table + hdrShift), nDirs = static_cast<uint32_t>(dirs + hdrShift);
    Put32(out, nCoff + 8, moved(symbolTable));
    Put32(out, nOpt + 60, newHeaders);
    for (uint32_t s = 0; s < sections; ++s) {
        const uint32_t e = nTable + 40 * s;
        Put32(out, e + 20, moved(U32(out, e + 20)));
        Put32(out, e + 24, moved(U32(out, e + 24)));
        Put32(out, e + 28, moved(U32(out, e + 28)));
    }
    // Debug directory: its entries hold file offsets of their data.
    if (dirCount > 6) {
        const uint32_t rva = U32(out, nDirs + 8 * 6), size = U32(out, nDirs + 8 * 6 + 4);
        for (uint32_t s = 0; rva && s < sections; ++s) {
            const uint32_t e = nTable + 40 * s;
            const uint32_t va = U32(out, e + 12), vsize = U32(out, e + 8), raw = U32(out, e + 20);
            if (rva < va || rva >= va + vsize) continue;
            const uint32_t at = raw + (rva - va);
            for (uint32_t k = 0; k + 28 <= size; k += 28)
                if (U32(out, at + k + 24)) Put32(out, at + k + 24, moved(U32(out, at + k + 24)));
        }
    }
    Put32(out, static_cast<uint32_t>(checksumAt + hdrShift), 0);
    Put32(out, static_cast<uint32_t>(checksumAt + hdrShift), PeChecksum(out, checksumAt + hdrShift));

    std::ofstream f(argv[3], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!f) Fail(std::string("cannot write ") + argv[3]);
    printf("dosstub: %s: DOS part %u bytes (load module %u), PE data moved by %lld bytes\n", argv[3], dosEnd, dosLoad,
           static_cast<long long>(shift));
    return 0;
}
