#pragma once
// What a test can tell of the memory its process used.

namespace testsupport {

// Highest resident memory of this process so far, in MiB. A step that
// leaves it where it was has touched no large allocation.
long peakResidentMiB();

} // namespace testsupport
