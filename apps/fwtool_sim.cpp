// fwtool-sim: the unchanged program on emulated drives, on a virtual clock. The options are the bench's
// (emu::ParseBenchArgs), so the sweeps can give a run the same command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/bench.h"

namespace {

const char kHelp[] =
    "usage: fwtool-sim [options]\n"
    "Runs fwtool on emulated drives. Without options: one KRW-340S at 1.10 is updated from a freshly\n"
    "generated A0814001.122 (1.22, 08/07/25), every question answered Yes.\n"
    "\n"
    "  --drive LIST       add an emulated drive (repeat for several); LIST is a comma list of pos=N flash=N\n"
    "                     vendor=TEXT product=TEXT rev=X.YZ byte36=C date=TEXT family=HEX key=HEX\n"
    "                     hwid=TEXT koem=TEXT noem=TEXT krev=TEXT kdate=TEXT kernel nonormal\n"
    "                     disc=none|loaded|becoming|init attention rgn=N protect reflash=MS\n"
    "                     fail=N[:SENSE] power-loss=N   (SENSE: six hex digits kkaaqq, or 'timeout')\n"
    "                     (use _ for a space inside TEXT, e.g. koem=MOSSE___)\n"
    "  --drives N         N drives with the default settings (before any --drive)\n"
    "  --rom-drive LIST   add an emulated read-only drive (KRM-610 at 1.05); LIST: default, or vendor= product= rev=\n"
    "                     date= row=N tag16 model=TEXT cpu=TEXT serial=TEXT reflash=MS disc=... attention\n"
    "                     patch=0|1 fail=N[:SENSE] power-loss=N   (a bench entry for read-only drives and\n"
    "                     the HEX file KRM610.HEX with G6PATCH.HEX are installed for them)\n"
    "  --rom-entry LIST   that entry: model=N file=NAME product=TEXT rev=X.YZ key=TEXT cpu=TEXT size=N\n"
    "  --rom-image LIST   the HEX file's image: row=N tag16 model=TEXT cpu=TEXT rev=X.YZ date=TEXT size=N seed=N\n"
    "  --via WAY          direct (pass-through rules, the default), aspi (ASPI rules) or ide (the register-level\n"
    "                     build with the real-mode rules on an emulated PC; drives at IDE positions 0, 1, ...\n"
    "                     or as pos=N in their LIST); on Linux also sg (the Linux build's SG_IO layer, drives\n"
    "                     at /dev/sr0, /dev/sr1 ..., with the Windows build's rules); in fwtool-sim.exe also\n"
    "                     spti (the Windows layer over the pass-through of an emulated Windows XP, drives\n"
    "                     from E:) or win-aspi (the Windows layer over ASPI of an emulated Windows 98, two\n"
    "                     drives per IDE adapter)\n"
    "  --entry LIST       install a definition entry of another family instead of the built-in one:\n"
    "                     model=HEX upg=N caution=N file=NAME vendor=TEXT product=TEXT oem=TEXT\n"
    "                     reldate=HEX size=N key=HEX\n"
    "  --image LIST       fields of the generated normal image: ident= ver= hwid= koem= noem= kind=\n"
    "                     date= krev= size=\n"
    "  --kernel-image LIST  fields of the generated kernel image (written when the entry has upg=0)\n"
    "  --images DIR       folder of the image files (generated there unless --no-generate)\n"
    "  --no-generate      use the image files already in --images DIR\n"
    "  --answer A         yes, no or none (no box can be shown) for every question, or ID=A for message ID\n"
    "  --fail N[:SENSE]   the first drive's command N fails (default sense 020400, or 'timeout')\n"
    "  --power-loss N     the first drive loses power at command N\n"
    "  --runs N           run the program N times on the same drives (power returns in between)\n"
    "  --trace FILE       write the command trace\n"
    "  --codepage N       code page the host reports (932: Japanese texts)\n"
    "  --realtime         let waits and drive times pass on the wall clock\n"
    "  --help             this text\n"
    "Console text goes to standard output unchanged; boxes and the summary go to standard error.\n";

[[noreturn]] void Usage(const std::string& why) {
    fprintf(stderr, "fwtool-sim: %s\n(try --help)\n", why.c_str());
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            fputs(kHelp, stdout);
            return 0;
        }
    }
    emu::BenchOptions o;
    std::string error;
    if (!emu::ParseBenchArgs(args, &o, &error)) Usage(error);
    emu::BenchResult r;
    if (!emu::RunBench(o, &r)) {
        fprintf(stderr, "fwtool-sim: %s\n", r.error.c_str());
        return 2;
    }
    emu::PrintSummary(r, stderr);
    return r.exitCodes.empty() ? 2 : r.exitCodes.back();
}
