#pragma once

#include <chrono>

namespace testsupport {

// The limit of a wait for an event: not a time the event should take (a
// loaded machine and the sanitizers make any such time wrong), only how long
// before the test calls the code under test hung, under ctest's time-out.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(5);

} // namespace testsupport
