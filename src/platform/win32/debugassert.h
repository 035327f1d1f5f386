#pragma once
// Internal consistency checks. A failed check reports its expression (and
// message), file and line through the trace facility and the program goes
// on: the check never changes what the code does next.

namespace ulvo {

void ReportAssertion(const char* expression, const char* message, const char* file, int line);
// Number of failed checks since the process started (tests compare it).
long AssertionCount();

} // namespace ulvo

#define ULVO_ASSERT(expr) \
    (static_cast<bool>(expr) ? void(0) : ::ulvo::ReportAssertion(#expr, nullptr, __FILE__, __LINE__))
#define ULVO_ASSERT_MSG(expr, message) \
    (static_cast<bool>(expr) ? void(0) : ::ulvo::ReportAssertion(#expr, message, __FILE__, __LINE__))
