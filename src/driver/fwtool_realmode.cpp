// The update run under the real-mode rules: the targets are IDE positions, nobody is asked anything, and
// the run reports its outcome only through the updaters' own lines and the exit code.
#include "command/cmdapi.h"
#include "driver/console.h"
#include "driver/definition.h"
#include "driver/fwtool.h"
#include "driver/host.h"

namespace {

constexpr int kVerMajor = 2;
constexpr int kVerMinor = 57;
constexpr char kVerLetter = 'C';

// The line that announces the drive at an IDE position.
const char* StartLine(int position) {
    static const char* const kLines[4] = {
        "\nStart updating the master drive on primary IDE.",
        "\nStart updating the slave drive on primary IDE.",
        "\nStart updating the master drive on secondary IDE.",
        "\nStart updating the slave drive on secondary IDE.",
    };
    return position >= 0 && position < 4 ? kLines[position] : nullptr;
}

int PositionOf(int index) {
    DeviceLayer* layer = ActiveDeviceLayer();
    return layer ? layer->TargetPosition(index) : index;
}

}  // namespace

int RealModeMain(int argc, char** argv) {
    gAllAuto = 1;  // every drive is updated unasked, for the whole run
    PrintFormatted("\n/// ODD Firmware Update Utility Ver%1d.%02d%c\n", kVerMajor, kVerMinor, kVerLetter);
    ChkOption(argc, argv);
    SetDefData();
    // Without its buffer the command interface has said so and holds nothing (not even the timer):
    // the run ends here, as a run that could not start.
    if (InitCmdApi() != 0) return 1;
    if (EnumDevice() == 0) {
        PrintOut("\nAvailable target is not found.");
        EndCmdApi();
        return 1;
    }
    gComplete = 0;
    for (int i = 0; i < gDevn; ++i) {
        gDevId = PositionOf(i);
        if (const char* line = StartLine(gDevId)) PrintOut(line);
        int r = UpdateTarget();
        if (r == 0) {
            ++gComplete;
            WaitTime(2000);  // ticks
        } else if (r == -1) {
            EndCmdApi();
            return 1;
        }
    }
    EndCmdApi();
    return 0;
}
