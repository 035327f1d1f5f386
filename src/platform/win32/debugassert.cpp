/*
 * Records failed checks: each one bumps a process-wide atomic counter that AssertionCount reads,
 * then is traced with or without its message.
 */
#include "platform/win32/debugassert.h"

#include "platform/win32/trace.h"

#include <atomic>

namespace ulvo {
namespace {
std::atomic<long> g_assertions{0};
} // namespace

void ReportAssertion(const char* expression, const char* message, const char* file, int line)
{
    // Relaxed order is enough for a bare tally.
    g_assertions.fetch_add(1, std::memory_order_relaxed);
    if (message)
        TraceA(file, line, "Assertion failed: %s (%s) at %s:%d\n", expression, message, file, line);
    else
        TraceA(file, line, "Assertion failed: %s at %s:%d\n", expression, file, line);
}

long AssertionCount()
{
    return g_assertions.load(std::memory_order_relaxed);
}

} // namespace ulvo
