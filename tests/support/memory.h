#pragma once
// What a test can tell of the memory its process used.

namespace testsupport {

// Highest resident memory of this process so far, in MiB. A step that
// leaves it where it was has touched no large allocation.
long peakResidentMiB();
// Resident memory of this process now, in MiB; -1 when unknown.
long residentMiB();

// The sanitizers' allocators keep freed blocks and add red zones: under
// them a resident peak tells what was refused, not what a step holds.
#if defined(ULVO_SANITIZED)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

} // namespace testsupport
