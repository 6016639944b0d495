// SPDX-License-Identifier: MIT
#include "tool/options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "release.h"

namespace tool {

namespace {

const char kUsage[] =
    "Usage: fwtool [OPTION]... [NODE]...\n"
    "Rewrite the firmware of the KALMORE DVD-RW drives found (as root).\n"
    "\n"
    "  -l, --list            identify the drives and say what an update would do; nothing is written\n"
    "  -r, --rehearse        run the whole update against an emulated twin of each drive; nothing is\n"
    "                        written to the real drive\n"
    "  -d, --device NODE     only this drive (/dev/sr0, /dev/sg1 ...); may be given more than once; a\n"
    "                        NODE named without the option is the same\n"
    "  -i, --image-dir DIR   read the image files from DIR instead of the current directory\n"
    "  -y, --yes             answer Yes to the questions before writing, and retry a drive at most twice\n"
    "  -j, --jobs N          update up to N drives at the same time, one process each (default 1); the\n"
    "                        questions are asked once for all drives, before any is written\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "      --definition FILE the update definition from FILE (TOML, fwtool(5)) instead of the built-in\n"
    "                        one; may be given more than once (at most 8 entries in all, tried in order)\n"
    "      --image FILE      the normal image (or the HEX file) from FILE, whatever it is called; the\n"
    "                        kernel image beside it (the name's eighth character '0')\n"
    "      --backup FILE     keep the firmware of the one drive (a read-only drive) in FILE, as Intel\n"
    "                        HEX: its ROM read twice, nothing written; an existing FILE is never replaced\n"
    "      --json            with --list, --rehearse, --jobs or --backup: one JSON document on standard\n"
    "                        output, the text on standard error\n"
    "  -v, --verbose         show each command sent to a drive, its status and sense on standard error\n"
    "      --trace FILE      write the command trace of the run to FILE (created, or emptied first): one\n"
    "                        line per command, pause and question, as fwtool-sim --trace writes it\n"
    "\n"
    "Exit status: 0 every drive found was updated or already current; 1 no drive found, or an error\n"
    "stopped the run; 2 usage error; 3 a drive was declined, refused or not updated; 4 a drive was left\n"
    "in update mode (run fwtool again to recover it).\n";

const char kVersion[] = "fwtool " FWTOOL_VERSION " (Linux SG_IO build)\n" FWTOOL_LICENCE_TEXT;

// Options without a short form.
enum : int { kJson = 0x100, kOptDefinition, kOptImage, kOptTrace, kOptBackup };

const option kLong[] = {
    {"list", no_argument, nullptr, 'l'},
    {"rehearse", no_argument, nullptr, 'r'},
    {"device", required_argument, nullptr, 'd'},
    {"image-dir", required_argument, nullptr, 'i'},
    {"yes", no_argument, nullptr, 'y'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"json", no_argument, nullptr, kJson},
    {"definition", required_argument, nullptr, kOptDefinition},
    {"image", required_argument, nullptr, kOptImage},
    {"jobs", required_argument, nullptr, 'j'},
    {"verbose", no_argument, nullptr, 'v'},
    {"trace", required_argument, nullptr, kOptTrace},
    {"backup", required_argument, nullptr, kOptBackup},
    {nullptr, 0, nullptr, 0},
};

LinuxOptions UsageError(std::string why) {
    LinuxOptions o;
    o.action = LinuxOptions::Action::kUsageError;
    o.error = std::move(why);
    return o;
}

// An argument that is no option: a drive's node is taken as --device; anything else would be ignored while
// the image folder's file is flashed, so it is refused, with the way to name the folder.
bool Positional(const char* arg, LinuxOptions* o) {
    if (!NamesDeviceNode(arg)) {
        *o = UsageError(std::string("unexpected argument '") + arg +
                        "' (a drive is named by its device node, /dev/sr0; the image files are read from the "
                        "image folder: --image-dir DIR)");
        return false;
    }
    o->devices.emplace_back(arg);
    return true;
}

}  // namespace

bool NamesDeviceNode(const char* arg) {
    struct stat st;
    if (stat(arg, &st) == 0) return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    // A node that is not there (yet): the run names it with the system's reason.
    return strncmp(arg, "/dev/", 5) == 0 && arg[5];
}

LinuxOptions ParseLinuxOptions(int argc, char** argv) {
    LinuxOptions o;
    // getopt_long permutes its argument vector; it works on a copy so the caller's stays as it was.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    optind = 0;  // 0 also resets getopt's internal state between calls
    opterr = 0;  // the reasons are ours, on one line
    bool help = false, version = false;
    bool list = false, rehearse = false, jobs = false;
    for (;;) {
        // "-": arguments that are no option come back in their place (code 1), so devices keep their order.
        int c = getopt_long(argc, args.data(), "-:lrd:i:yhVj:v", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
            case 1:
                if (!Positional(optarg, &o)) return o;
                break;
            case 'v': o.verbose = true; break;
            case kOptTrace:
                if (!*optarg) return UsageError("--trace needs a file");
                o.trace = optarg;
                break;
            case 'l': o.action = LinuxOptions::Action::kList, list = true; break;
            case 'r': o.action = LinuxOptions::Action::kRehearse, rehearse = true; break;
            case 'd':
                if (!*optarg) return UsageError("--device needs a device node");
                o.devices.emplace_back(optarg);
                break;
            case 'i':
                if (!*optarg) return UsageError("--image-dir needs a directory");
                o.imageDir = optarg;
                break;
            case 'y': o.yes = true; break;
            case 'j': {
                char* end = nullptr;
                errno = 0;
                long n = strtol(optarg, &end, 10);
                if (!*optarg || *end || errno != 0 || n < 1 || n > kMaxJobs)
                    return UsageError(std::string("--jobs needs a number of drives from 1 to ") + std::to_string(kMaxJobs));
                o.jobs = static_cast<int>(n);
                jobs = true;
                break;
            }
            case kOptBackup:
                if (!*optarg) return UsageError("--backup needs a file");
                o.backup = optarg;
                break;
            case 'h': help = true; break;
            case 'V': version = true; break;
            case kJson: o.json = true; break;
            case kOptDefinition:
                if (!*optarg) return UsageError("--definition needs a file");
                o.definitions.emplace_back(optarg);
                break;
            case kOptImage:
                if (!*optarg) return UsageError("--image needs a file");
                o.image = optarg;
                break;
            case ':': return UsageError(std::string("option '") + args[static_cast<size_t>(optind - 1)] + "' needs a value");
            default: {
                const char* what = args[static_cast<size_t>(optind - 1)];
                if (optopt && optopt != '?' && !(what && what[0] == '-' && what[1] == '-'))
                    return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
                return UsageError(std::string("unknown option '") + (what ? what : "?") + "'");
            }
        }
    }
    // What follows "--".
    for (int i = optind; i < argc; ++i)
        if (!Positional(args[static_cast<size_t>(i)], &o)) return o;
    if (help) return o.action = LinuxOptions::Action::kHelp, o;
    if (version) return o.action = LinuxOptions::Action::kVersion, o;
    if (list && rehearse) return UsageError("--list and --rehearse cannot be given together");
    if (!o.backup.empty()) {
        // A backup reads one drive and writes nothing to it: no other action goes with it.
        if (list || rehearse) return UsageError(std::string("--backup and ") + (list ? "--list" : "--rehearse") + " cannot be given together");
        if (jobs) return UsageError("--backup and --jobs cannot be given together");
        if (!o.image.empty()) return UsageError("--backup and --image cannot be given together");
        if (o.devices.size() > 1) return UsageError("--backup takes one drive: give --device once");
        o.action = LinuxOptions::Action::kBackup;
        return o;
    }
    if (o.json && o.action == LinuxOptions::Action::kRun && o.jobs <= 1)
        return UsageError("--json goes with --list, --rehearse or --jobs");
    if (!o.trace.empty() && o.action == LinuxOptions::Action::kRun && o.jobs > 1)
        return UsageError("--trace goes with one drive at a time, not with --jobs");
    if (!o.image.empty() && !o.imageDir.empty())
        return UsageError("--image and --image-dir cannot be given together (--image names the file's folder)");
    return o;
}

const char* LinuxUsage() { return kUsage; }
const char* LinuxVersion() { return kVersion; }

}  // namespace tool
