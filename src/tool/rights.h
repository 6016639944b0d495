// SPDX-License-Identifier: MIT
// What the process may send: the firmware commands (mode switches, WRITE BUFFER) go through SG_IO only
// with CAP_SYS_RAWIO, which the kernel looks for in the initial user namespace. A user who may open the
// nodes (the cdrom group) but lacks it gets EPERM from the kernel on the first of them, after the
// questions; the tool says so before asking anything.
#pragma once
#include <string>

namespace tool {

// CAP_SYS_RAWIO is in the process's effective set (capget(2)) and the process is in the initial user
// namespace. When the kernel cannot tell, yes: the kernel still refuses what it must.
bool ProcessHasRawIo();
// Why the process may not send the firmware commands; null when it may.
const char* ProcessRawIoRefusal();

// The decision itself: the capability as capget gives it, and the process's /proc/self/uid_map.
const char* RawIoRefusal(bool capability, const std::string& uidMap);
// uid_map maps every id onto itself, as in the initial user namespace (or says nothing).
bool InitialUserNamespace(const std::string& uidMap);

// The reason to give when the right is missing: the process's own, or the plain one when a test's hook
// decided.
const char* RawIoReason(bool hooked);

// The reasons a drive is refused when the right is missing.
extern const char kNoRawIoReason[];
extern const char kRawIoOtherNamespace[];

}  // namespace tool
