#pragma once
// A file size limit for the whole process while this object lives
// (RLIMIT_FSIZE, SIGXFSZ ignored): a write past it fails with EFBIG, as on
// a full disk or quota, instead of ending the process.

#include <signal.h>
#include <sys/resource.h>

namespace testsupport {

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // Whether the limit is in force.
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    rlimit previous_ {};
    struct sigaction savedAction_ {};
};

} // namespace testsupport
