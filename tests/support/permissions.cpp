/*
 * Clears the capabilities that override file permissions from the calling thread's effective set
 * while the object lives, then restores the saved effective sets, through raw capget and capset
 * with the two-word version 3 layout.
 */
#include "support/permissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

namespace {

// All three capability numbers are below 32, so they sit in the first data word only.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

bool getCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2])
{
    // The raw call changes only the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ScopedPermissionChecks::ScopedPermissionChecks()
{
    __user_cap_data_struct data[2] = {};
    // With none of them effective, dropped_ stays false and the destructor changes nothing.
    if (!getCapabilities(data) || (data[0].effective & kOverrides) == 0)
        return;
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    data[0].effective &= ~kOverrides;
    dropped_ = setCapabilities(data);
}

ScopedPermissionChecks::~ScopedPermissionChecks()
{
    if (!dropped_)
        return;
    __user_cap_data_struct data[2] = {};
    // The permitted and inheritable sets are read again so that only the effective sets are put
    // back.
    if (getCapabilities(data)) {
        data[0].effective = effective_[0];
        data[1].effective = effective_[1];
        setCapabilities(data);
    }
}

} // namespace testsupport
