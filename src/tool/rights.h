// What the process may send: the firmware commands (mode switches, WRITE BUFFER) go through SG_IO only
// with CAP_SYS_RAWIO. A user who may open the nodes (the cdrom group) but lacks it gets EPERM from the
// kernel on the first of them, after the questions; the tool says so before asking anything.
#pragma once

namespace tool {

// CAP_SYS_RAWIO is in the process's effective set (capget(2)). When the kernel cannot tell, yes: the
// kernel still refuses what it must.
bool ProcessHasRawIo();

// The reason a drive is refused when the right is missing.
extern const char kNoRawIoReason[];

}  // namespace tool
