// SPDX-License-Identifier: MIT
#include "tool/rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tool {

const char kNoRawIoReason[] = "the firmware commands need CAP_SYS_RAWIO: run as root";
const char kRawIoOtherNamespace[] = "the firmware commands need CAP_SYS_RAWIO in the initial user namespace";

namespace {

// CAP_SYS_RAWIO in the effective set, as capget(2) sees it in the process's own user namespace.
bool CapabilityInOwnNamespace() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return true;
    return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

std::string UidMap() {
    std::ifstream f("/proc/self/uid_map");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

bool InitialUserNamespace(const std::string& uidMap) {
    std::istringstream in(uidMap);
    unsigned long long inside = 0, outside = 0, count = 0;
    if (!(in >> inside >> outside >> count)) return true;  // no user namespaces to tell of
    std::string more;
    return inside == 0 && outside == 0 && count == 4294967295ull && !(in >> more);
}

const char* RawIoRefusal(bool capability, const std::string& uidMap) {
    if (!capability) return kNoRawIoReason;
    // The kernel checks the capability in the initial user namespace, whatever capget says in another.
    return InitialUserNamespace(uidMap) ? nullptr : kRawIoOtherNamespace;
}

const char* ProcessRawIoRefusal() { return RawIoRefusal(CapabilityInOwnNamespace(), UidMap()); }

bool ProcessHasRawIo() { return ProcessRawIoRefusal() == nullptr; }

const char* RawIoReason(bool hooked) {
    const char* why = hooked ? nullptr : ProcessRawIoRefusal();
    return why ? why : kNoRawIoReason;
}

}  // namespace tool
