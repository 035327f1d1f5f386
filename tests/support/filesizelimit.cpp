/*
 * Sets the process's soft file size limit for the object's life, with SIGXFSZ ignored first, and
 * restores the old limit and the old signal action on destruction.
 */
#include "support/filesizelimit.h"

#include <algorithm>

namespace testsupport {

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigaction(SIGXFSZ, &ignore, &savedAction_) != 0 || ::getrlimit(RLIMIT_FSIZE, &previous_) != 0)
        return;
    rlimit limit = previous_;
    // The soft limit cannot exceed the hard one, so a larger request is capped there.
    limit.rlim_cur = std::min(bytes, previous_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    if (ok_)
        ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
}

} // namespace testsupport
