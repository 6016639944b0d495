// SPDX-License-Identifier: MIT
// fwimage: prints and checks rewritable-drive images without a drive, and writes test images.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/definition.h"
#include "base/host.h"
#include "command/cmdapi.h"
#include "dvdrom/hex.h"
#include "dvdrom/update.h"
#include "dvdrw/image.h"
#include "emu/rw_image.h"
#include "run/fwtool.h"
#include "fwimage_check.h"
#include "release.h"
#include "tool/definition_file.h"

namespace {

// fwtool's layout: the usage lines, one sentence, then every command and option in two columns.
const char kHelp[] =
    "Usage: fwimage check [--definition FILE]... [--size N] FILE...\n"
    "  or:  fwimage info [--kernel] [--reldate HEX] FILE\n"
    "  or:  fwimage hex --size N [--out BIN] FILE\n"
    "  or:  fwimage make --out FILE [--ident TEXT] [--ver TEXT] [--hwid TEXT] [--koem TEXT]\n"
    "                    [--noem TEXT] [--kind C] [--date TEXT] [--krev TEXT] [--size N]\n"
    "  or:  fwimage --help | --version\n"
    "Check KALMORE drive firmware files as fwtool does before it flashes them, without a drive.\n"
    "\n"
    "Commands:\n"
    "  check FILE...         say whether the updater would accept each file, one line a check or finding,\n"
    "                        and print its SHA-256: for a rewritable-drive image every header check, the\n"
    "                        size, kind and release date against the definition entry's, the drive and\n"
    "                        revision it is for, and whether a normal and a kernel image given together\n"
    "                        pair; for a HEX file the loader's result, what it passes over (ignored\n"
    "                        records, lines ending in CR alone, data beyond the image size) and the\n"
    "                        model and CPU strings the read-only checks look for\n"
    "  info FILE             print a rewritable-drive image's header fields, the version and date the\n"
    "                        updater derives from them, and what its checks say of the file\n"
    "  hex FILE              parse a read-only drive's HEX file as the updater does and print its\n"
    "                        records, gaps, and the model and CPU strings at the model codes' offsets\n"
    "  make                  write a rewritable-drive test image (the rest of the file a fixed pattern)\n"
    "\n"
    "Options of check:\n"
    "      --definition FILE check against the first entry of the definition file FILE (TOML,\n"
    "                        fwtool(5)) instead of the built-in one; may be given more than once, before\n"
    "                        or after the files; a read-only entry gives a HEX file's image size\n"
    "      --size N          the image size of a HEX file (a C number)\n"
    "Options of info:\n"
    "      --kernel          check the file as a kernel image, not as a normal image\n"
    "      --reldate HEX     the oldest accepted date (default: the built-in definition's)\n"
    "Options of hex:\n"
    "      --size N          the image size (at most 0x200000); needed\n"
    "      --out BIN         also write the image to BIN\n"
    "Options of make:\n"
    "      --out FILE        the file to write; needed\n"
    "      --ident TEXT, --ver TEXT, --hwid TEXT, --koem TEXT, --noem TEXT, --kind C, --date TEXT,\n"
    "      --krev TEXT       the header fields (identification, version, hardware id, kernel and normal\n"
    "                        OEM marks, kind, date, kernel revision)\n"
    "      --size N          the file's size\n"
    "\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 accepted (check), or done; 1 refused, a file that cannot be read, or a write error;\n"
    "2 usage error; 3 accepted with findings (check).\n";

const char kVersion[] = "fwimage " FWTOOL_VERSION " (the image checks of fwtool; SHA-256 by %s)\n";

constexpr uint32_t kImageBuffer = 0x800000;  // the pass-through build's image buffer

// Exit code 2 marks a usage or file error, apart from the 0, 1 and 3 that stand for verdicts. It
// returns the code so that callers can leave with "return Fail(...)".
int Fail(const std::string& why) {
    fprintf(stderr, "fwimage: %s\n", why.c_str());
    return 2;
}

// Reads at most len bytes and stops at the end of the image, so a field cut off by a short file
// gives a shorter string. Bytes outside 20h to 7Eh become '.', one character per byte: 41h 00h 42h
// gives "A.B".
std::string Field(const std::vector<uint8_t>& img, uint32_t at, size_t len) {
    std::string s;
    for (size_t i = 0; i < len && at + i < img.size(); ++i) {
        unsigned char c = img[at + i];
        s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return s;
}

struct InfoArgs {
    std::string file;
    bool kernel = false;
    std::string relDate;  // hex, empty: the built-in definition's
};

int Info(const InfoArgs& a) {
    int kind = a.kernel ? 0 : 1;
    CollectingHost host;
    SetHost(&host);
    ResetAllState();
    SetDefData();
    SelDefEntry(0);
    if (!a.relDate.empty()) gRelDateA[0] = static_cast<uint32_t>(strtoul(a.relDate.c_str(), nullptr, 16));
    // A file that is missing, is no regular file or cannot be read is refused with its reason; it is no
    // usage error. Only a regular file is opened: a FIFO would be waited on.
    if (host.NoSuchFile(a.file.c_str())) {
        fprintf(stderr, "fwimage: %s: %s\n", a.file.c_str(), strerror(ENOENT));
        return 1;
    }
    if (!host.RegularFile(a.file.c_str())) {
        fprintf(stderr, "fwimage: %s is no regular file\n", a.file.c_str());
        return 1;
    }
    std::ifstream f(a.file, std::ios::binary);
    if (!f) {
        fprintf(stderr, "fwimage: %s: %s\n", a.file.c_str(), strerror(errno));
        return 1;
    }
    std::vector<uint8_t> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    printf("file     : %s (%zu bytes, %#zx)\n", a.file.c_str(), img.size(), img.size());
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

std::string Printable(const ImageBytes& img, uint32_t at, size_t len) {
    if (at + len > img.size()) return "(outside the image)";
    std::string s(1, '"');
    s += Field(std::vector<uint8_t>(img.begin() + at, img.begin() + at + len), 0, len);
    s += '"';
    return s;
}

struct HexArgs {
    std::string file;
    std::string size;  // a C number; empty: not given
    std::string out;
};

int Hex(const HexArgs& a) {
    long size = a.size.empty() ? -1 : strtol(a.size.c_str(), nullptr, 0);
    const std::string& out = a.out;
    if (size < 0 || size > static_cast<long>(kHexParseBuffer)) return Fail("--size N (at most 0x200000) is needed");
    ParsedHex parsed = ParseHexAsUpdater(a.file, size);
    const int rc = parsed.rc;
    const HexStats& st = parsed.st;
    ImageBytes& image = parsed.image;
    printf("file            : %s\n", a.file.c_str());
    printf("lines read      : %u\n", st.lines);
    printf("data records    : %u (%u data bytes)\n", st.dataRecords, st.dataBytes);
    printf("segment records : %u\n", st.segmentRecords);
    printf("linear records  : %u\n", st.linearRecords);
    printf("other records   : %u (ignored)\n", st.otherRecords);
    printf("end record      : %s\n", st.endRecord ? "yes" : "no");
    printf("beyond the size : %u data bytes (not stored)\n", st.beyondBytes);
    if (rc != 0) {
        printf("result          : refused: %s\n", OneLine(parsed.text).c_str());
        return 1;
    }
    const uint32_t gaps = parsed.gaps;
    printf("gap bytes (FFh) : %u of %ld\n", gaps, size);
    for (const RomRow& r : kRomRows) {
        const ImageIdAt id = ImageIdFor(r.model);
        printf("model code %-5s: model %s cpu %s\n", r.rows, Printable(image, id.modelAt, id.modelLen).c_str(),
               Printable(image, id.cpuAt, id.cpuLen).c_str());
    }
    if (!out.empty()) {
        std::ofstream o(out, std::ios::binary);
        o.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!o) return Fail("cannot write " + out);
        printf("wrote %s (%zu bytes)\n", out.c_str(), image.size());
    }
    return 0;
}

// Header fields not given on the command line keep the defaults of emu::RwImageFields. The output
// name is checked before the image is built.
int Make(const emu::RwImageFields& f, const std::string& out) {
    if (out.empty()) return Fail("make needs --out FILE");
    std::vector<uint8_t> img = emu::MakeRwImage(f);
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    if (!o) return Fail("cannot write " + out);
    printf("wrote %s (%zu bytes)\n", out.c_str(), img.size());
    return 0;
}

// What went to standard output must have reached it: a report lost to a full disk or a closed pipe is an
// error, as with fwtool and the GNU tools.
int CheckOutput(int code) {
    int e = fflush(stdout) != 0 ? errno : 0;
    if (!ferror(stdout) && e == 0) return code;
    fprintf(stderr, "fwimage: write error%s%s\n", e ? ": " : "", e ? strerror(e) : "");
    return 1;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        fputs(kHelp, stderr);
        return 2;
    }
    CLI::App app("fwimage");
    app.set_help_flag();  // fwimage's own text below
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.allow_extras();

    InfoArgs info;
    CLI::App* infoCmd = app.add_subcommand("info");
    infoCmd->set_help_flag();
    infoCmd->allow_extras();
    infoCmd->add_option("file", info.file);
    infoCmd->add_flag("--kernel", info.kernel);
    infoCmd->add_option("--reldate", info.relDate);

    HexArgs hex;
    CLI::App* hexCmd = app.add_subcommand("hex");
    hexCmd->set_help_flag();
    hexCmd->allow_extras();
    hexCmd->add_option("file", hex.file);
    hexCmd->add_option("--size", hex.size);
    hexCmd->add_option("--out", hex.out);

    std::vector<std::string> checkFiles;
    std::string checkSize;
    CLI::App* checkCmd = app.add_subcommand("check");
    checkCmd->set_help_flag();
    checkCmd->allow_extras();
    checkCmd->add_option("files", checkFiles);
    checkCmd->add_option("--size", checkSize);
    std::vector<std::string> checkDefinitions;
    // One file per --definition: the names after it are the files to check.
    checkCmd->add_option("--definition", checkDefinitions)->allow_extra_args(false);

    emu::RwImageFields fields;
    std::string out, kind, size;
    CLI::App* makeCmd = app.add_subcommand("make");
    makeCmd->set_help_flag();
    makeCmd->allow_extras();
    makeCmd->add_option("--out", out);
    makeCmd->add_option("--ident", fields.ident);
    makeCmd->add_option("--ver", fields.ver);
    makeCmd->add_option("--hwid", fields.hwId);
    makeCmd->add_option("--koem", fields.krnlOem);
    makeCmd->add_option("--noem", fields.nrmlOem);
    makeCmd->add_option("--kind", kind);
    makeCmd->add_option("--date", fields.date);
    makeCmd->add_option("--krev", fields.krnlRev);
    makeCmd->add_option("--size", size);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        std::string what = e.what();
        return Fail(what.substr(0, what.find(':')) + " needs a value");
    } catch (const CLI::ParseError& e) {
        return Fail(e.what());
    }
    if (help) {
        fputs(kHelp, stdout);
        return 0;
    }
    if (version) {
        printf(kVersion, CryptoVersion().c_str());
        fputs(FWTOOL_LICENCE_TEXT, stdout);
        return 0;
    }
    for (CLI::App* cmd : {infoCmd, hexCmd, makeCmd, checkCmd}) {
        if (cmd->parsed() && !cmd->remaining().empty()) return Fail("unknown option " + cmd->remaining().front());
    }
    if (infoCmd->parsed()) {
        if (info.file.empty()) return Fail("info needs a file");
        return Info(info);
    }
    if (makeCmd->parsed()) {
        if (makeCmd->count("--kind")) fields.kind = kind.empty() ? ' ' : kind[0];
        if (makeCmd->count("--size")) fields.size = static_cast<uint32_t>(strtoul(size.c_str(), nullptr, 0));
        return Make(fields, out);
    }
    if (checkCmd->parsed()) {
        if (checkFiles.empty()) return Fail("check needs a file");
        CheckOptions options;
        if (!checkSize.empty()) {
            char* end = nullptr;
            options.hexSize = strtol(checkSize.c_str(), &end, 0);
            if (*end || options.hexSize < 0) return Fail("bad number for --size: " + checkSize);
        }
        // The definition files' entries take the built-in one's place for the checks.
        std::vector<DefEntry> entries;
        if (!checkDefinitions.empty()) {
            std::string error;
            std::vector<tool::EntryPins> pins;
            if (!tool::ReadDefinitionFiles(checkDefinitions, &entries, &error, &pins)) return Fail(error);
            options.pinImage = pins[0].image;
            options.pinKernel = pins[0].kernel;
            SetDefinitionEntries(entries.data(), static_cast<int>(entries.size()));
            options.definitionFile = true;
            if (options.hexSize < 0 && (entries[0].model & 0xF000) == 0) options.hexSize = entries[0].fwSize;
        }
        std::string usage;
        int verdict = CheckFiles(checkFiles, options, stdout, &usage);
        SetDefinitionEntries(nullptr, 0);
        if (!usage.empty()) return Fail(usage);
        return verdict;
    }
    if (hexCmd->parsed()) {
        if (hex.file.empty()) return Fail("hex needs a file");
        return Hex(hex);
    }
    return Fail("unknown command " + (app.remaining().empty() ? std::string(argv[1]) : app.remaining().front()));
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe gives a write error, not a silent end by the signal.
    signal(SIGPIPE, SIG_IGN);
    return CheckOutput(Run(argc, argv));
}
