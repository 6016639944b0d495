// SPDX-License-Identifier: MIT
// The parent of --jobs hands the image over: loaded, checked and sealed once before any drive's process
// starts, in memory that every drive's process shares with it and nobody writes. A drive's process reads
// no image file: it checks the held header against its own drive's entry and proves each block against
// the seals just before it sends it, so it keeps little more than its own state (no copy of the image).
#include <sys/mman.h>

#include <cstring>

#include "base/definition.h"
#include "base/frozen.h"
#include "base/runstate.h"
#include "base/variant.h"
#include "command/cmdapi.h"
#include "dvdrw/image.h"
#include "dvdrw/update.h"
#include "run/fwtool.h"
#include "tool/jobs_parts.h"

namespace tool::jobs {

namespace {

// The images of a rewritable drive: the normal image whole and the kernel image's kernel part.
constexpr size_t kNormalRoom = 0x800000;  // as much as the image buffer takes
constexpr size_t kKernelRoom = kKernelPartSize;

}  // namespace

void Parent::Hold() {
    // Nothing is said here: what a drive's process would refuse it refuses on its own, with its messages.
    lnx::SgDeviceLayer layer(os_);
    lnx::LinuxHost host(h_);
    Quiet silent(host);
    BeginStep(silent, host.CodePage(), &layer);
    void* room = mmap(nullptr, kNormalRoom + kKernelRoom, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (room != MAP_FAILED && InitCmdApi() == 0) {
        held_ = static_cast<uint8_t*>(room);
        heldLen_ = kNormalRoom + kKernelRoom;
        // The first rewritable entry whose images load and pass: a tower is drives of one entry. A drive
        // of another entry (another file) loads its own, as a single run does.
        bool normal = false;
        for (int i = 0; i < gRefNum && i < kDefEntries && !normal; ++i) {
            if ((gModelA[i] & 0xFF00) != 0x1000) continue;
            SelDefEntry(i);
            normal = LoadBinToBuf(1) == 0 && HoldLoadedImage(1, held_, kNormalRoom);
            if (normal && gUpgType == 0 && LoadBinToBuf(0) == 0) HoldLoadedImage(0, held_ + kNormalRoom, kKernelRoom);
        }
        // From here on nobody writes it, this process included.
        mprotect(held_, heldLen_, PROT_READ);
    } else if (room != MAP_FAILED) {
        munmap(room, kNormalRoom + kKernelRoom);
    }
    EndCmdApi();
    EndStep();
    // The seals and the held bytes stay; the rest of the run's state is each drive's process's own.
    ResetAllState();
}

void Parent::LetGo() {
    if (!held_) return;
    ThawImages();
    munmap(held_, heldLen_);
    held_ = nullptr;
    heldLen_ = 0;
}

}  // namespace tool::jobs
