// fwimage: prints and checks rewritable-drive images without a drive, and writes test images.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "command/cmdapi.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/host.h"
#include "dvdrom/hex.h"
#include "dvdrw/image.h"
#include "emu/rw_image.h"

namespace {

const char kHelp[] =
    "usage: fwimage info FILE [--kernel] [--reldate HEX]\n"
    "       fwimage make --out FILE [--ident TEXT] [--ver TEXT] [--hwid TEXT] [--koem TEXT] [--noem TEXT]\n"
    "                    [--kind C] [--date TEXT] [--krev TEXT] [--size N]\n"
    "info prints the header fields of a rewritable-drive image, the version and date the updater derives\n"
    "from them, and what the updater's checks say of the file (as normal image, or with --kernel as kernel\n"
    "image; the oldest accepted date is the built-in definition's unless --reldate is given).\n"
    "make writes an image with the given header fields (the rest of the file is a fixed pattern).\n"
    "       fwimage hex FILE --size N [--out BIN]\n"
    "hex parses a read-only drive's HEX file exactly as the updater does for an image of N bytes and prints\n"
    "its records, data bytes, segment records, gaps, and the model and CPU strings at the offsets the model\n"
    "codes use; --out writes the image.\n";

constexpr uint32_t kImageBuffer = 0x800000;  // the pass-through build's image buffer

// Collects what the updater's checks would show; questions are never asked here.
class CollectingHost : public Host {
public:
    std::string text;
    void Write(const char* t, size_t len) override { text.append(t, len); }
    int MessageBox(const char*, const char*, unsigned) override { return 0; }
    unsigned CodePage() override { return 437; }
    void WaitTime(int32_t) override {}
    void StartTimer() override {}
    uint32_t ReadTimer() override { return 0; }
    void StopTimer() override {}
};

int Fail(const std::string& why) {
    fprintf(stderr, "fwimage: %s\n", why.c_str());
    return 2;
}

std::string Field(const std::vector<uint8_t>& img, uint32_t at, size_t len) {
    std::string s;
    for (size_t i = 0; i < len && at + i < img.size(); ++i) {
        unsigned char c = img[at + i];
        s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return s;
}

std::string OneLine(const std::string& t) {
    std::string s;
    for (char c : t) {
        if (c == '\r') continue;
        s += c == '\n' ? ' ' : c;
    }
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

int Info(int argc, char** argv) {
    if (argc < 3) return Fail("info needs a file");
    int kind = 1;
    CollectingHost host;
    SetHost(&host);
    ResetAllState();
    SetDefData();
    SelDefEntry(0);
    for (int i = 3; i < argc; ++i) {
        if (!strcmp(argv[i], "--kernel")) {
            kind = 0;
        } else if (!strcmp(argv[i], "--reldate") && i + 1 < argc) {
            gRelDateA[0] = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
        } else {
            return Fail(std::string("unknown option ") + argv[i]);
        }
    }
    std::ifstream f(argv[2], std::ios::binary);
    if (!f) return Fail(std::string("cannot open ") + argv[2]);
    std::vector<uint8_t> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    printf("file     : %s (%zu bytes, %#zx)\n", argv[2], img.size(), img.size());
    if (img.size() >= kImgHeaderEnd) {
        printf("Ident    : \"%s\"\n", Field(img, kImgIdent, 24).c_str());
        printf("Ver      : \"%s\"\n", Field(img, kImgVer, 5).c_str());
        printf("HwId     : \"%s\"\n", Field(img, kImgHwId, 8).c_str());
        printf("KrnlOem  : \"%s\"\n", Field(img, kImgKrnlOem, 8).c_str());
        printf("NrmlOem  : \"%s\"\n", Field(img, kImgNrmlOem, 8).c_str());
        printf("Kind     : '%s'\n", Field(img, kImgKind, 1).c_str());
        printf("Date     : \"%s\"\n", Field(img, kImgDate, 8).c_str());
        printf("KrnlRev  : \"%s\"\n", Field(img, kImgKrnlRev, 4).c_str());
        printf("version  : %04Xh\n", ImageVersion(img.data()));
        printf("date     : %08Xh\n", ImageDate(img.data()));
    }
    if (img.size() > kImageBuffer) {
        printf("checks   : larger than the image buffer: refused (message %d)\n", kind ? 11 : 72);
        return 1;
    }
    // The updater's own checks, on the file as it would stand in the image buffer.
    std::vector<uint8_t> buffer(kImageBuffer, 0);
    std::copy(img.begin(), img.end(), buffer.begin());
    pText = buffer.data();
    gTextSize = kImageBuffer;
    int st = CheckLoadedImage(kind, static_cast<uint32_t>(img.size()));
    pText = nullptr;
    if (st == 0) {
        printf("checks   : accepted as %s image\n", kind ? "normal" : "kernel");
        return 0;
    }
    printf("checks   : refused as %s image: %s\n", kind ? "normal" : "kernel", OneLine(host.text).c_str());
    return 1;
}

std::string Printable(const std::vector<uint8_t>& img, uint32_t at, size_t len) {
    if (at + len > img.size()) return "(outside the image)";
    std::string s(1, '"');
    s += Field(img, at, len);
    s += '"';
    return s;
}

int Hex(int argc, char** argv) {
    if (argc < 3) return Fail("hex needs a file");
    long size = -1;
    std::string out;
    for (int i = 3; i < argc; ++i) {
        if (!strcmp(argv[i], "--size") && i + 1 < argc) {
            size = strtol(argv[++i], nullptr, 0);
        } else if (!strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else {
            return Fail(std::string("unknown option ") + argv[i]);
        }
    }
    constexpr uint32_t kParseBuffer = 0x200000;  // the Win32 build's parse buffer
    if (size < 0 || size > static_cast<long>(kParseBuffer)) return Fail("--size N (at most 0x200000) is needed");
    CollectingHost host;
    SetHost(&host);
    ResetAllState();
    gFwSize = static_cast<int>(size);
    std::vector<uint8_t> image(kParseBuffer), marks(kParseBuffer, 0);
    HexStats st{};
    int rc = ParseHexFile(argv[2], image.data(), kParseBuffer, &st, marks.data());
    printf("file            : %s\n", argv[2]);
    printf("lines read      : %u\n", st.lines);
    printf("data records    : %u (%u data bytes)\n", st.dataRecords, st.dataBytes);
    printf("segment records : %u\n", st.segmentRecords);
    printf("other records   : %u (ignored)\n", st.otherRecords);
    printf("end record      : %s\n", st.endRecord ? "yes" : "no (reading stopped at the image size or file end)");
    if (rc != 0) {
        printf("result          : refused: %s\n", OneLine(host.text).c_str());
        return 1;
    }
    uint32_t gaps = 0;
    for (long i = 0; i < size; ++i) gaps += marks[static_cast<size_t>(i)] ? 0 : 1;
    image.resize(static_cast<size_t>(size));
    printf("gap bytes (FFh) : %u of %ld\n", gaps, size);
    struct {
        const char* rows;
        uint32_t modelAt;
        size_t modelLen;
        uint32_t cpuAt;
        size_t cpuLen;
    } rows[] = {{"0-7", 0x1000, 16, 0x1010, 16},
                {"8", 0x1010, 12, 0x1020, 12},
                {"9, 11", 0x1F000, 16, 0x1F010, 16},
                {"10", 0x1C010, 12, 0x1C020, 12}};
    for (const auto& r : rows)
        printf("model code %-5s: model %s cpu %s\n", r.rows, Printable(image, r.modelAt, r.modelLen).c_str(),
               Printable(image, r.cpuAt, r.cpuLen).c_str());
    if (!out.empty()) {
        std::ofstream o(out, std::ios::binary);
        o.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!o) return Fail("cannot write " + out);
        printf("wrote %s (%zu bytes)\n", out.c_str(), image.size());
    }
    return 0;
}

int Make(int argc, char** argv) {
    emu::RwImageFields f;
    std::string out;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return Fail(a + " needs a value");
        std::string v = argv[++i];
        if (a == "--out") out = v;
        else if (a == "--ident") f.ident = v;
        else if (a == "--ver") f.ver = v;
        else if (a == "--hwid") f.hwId = v;
        else if (a == "--koem") f.krnlOem = v;
        else if (a == "--noem") f.nrmlOem = v;
        else if (a == "--kind") f.kind = v.empty() ? ' ' : v[0];
        else if (a == "--date") f.date = v;
        else if (a == "--krev") f.krnlRev = v;
        else if (a == "--size") f.size = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 0));
        else return Fail("unknown option " + a);
    }
    if (out.empty()) return Fail("make needs --out FILE");
    std::vector<uint8_t> img = emu::MakeRwImage(f);
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    if (!o) return Fail("cannot write " + out);
    printf("wrote %s (%zu bytes)\n", out.c_str(), img.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
        fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!strcmp(argv[1], "info")) return Info(argc, argv);
    if (!strcmp(argv[1], "make")) return Make(argc, argv);
    if (!strcmp(argv[1], "hex")) return Hex(argc, argv);
    return Fail(std::string("unknown command ") + argv[1]);
}
