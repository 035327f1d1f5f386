#pragma once
// Tests run as root in the build container, where permission bits do not
// stop a process. While this object lives, the calling thread gives up the
// capabilities that override file permissions, so a read-only file really
// is read-only to it. Without those capabilities it changes nothing.

namespace testsupport {

class ScopedPermissionChecks {
public:
    ScopedPermissionChecks();
    ~ScopedPermissionChecks();
    ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
    ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

private:
    bool dropped_ = false;
    unsigned effective_[2] = {};
};

} // namespace testsupport
