/*
 * Reads this process's memory use: the peak from getrusage and the current size from
 * /proc/self/status, both turned from KiB into MiB.
 */
#include "support/memory.h"

#include <fstream>
#include <string>
#include <sys/resource.h>

namespace testsupport {

long peakResidentMiB()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return usage.ru_maxrss / 1024;
}

long residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = -1;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kib)
            return kib / 1024;
        // Skips the rest of any line whose first word is not VmRSS:.
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

} // namespace testsupport
