#include "tool/rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tool {

const char kNoRawIoReason[] = "the firmware commands need CAP_SYS_RAWIO: run as root";

bool ProcessHasRawIo() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return true;
    return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

}  // namespace tool
