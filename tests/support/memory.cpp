#include "support/memory.h"

#include <sys/resource.h>

namespace testsupport {

long peakResidentMiB()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return usage.ru_maxrss / 1024;
}

} // namespace testsupport
