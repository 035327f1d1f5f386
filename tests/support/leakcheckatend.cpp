// Linked into every test of a LeakSanitizer build: leaks are looked for
// once every test has run, while the process's threads still live. At exit,
// Qt's D-Bus thread (started by its accessibility bridge) ends as the
// at-exit check begins, and the checker crashes now and then on a thread
// half gone. The at-exit check then does not run again.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckAtEnd : public ::testing::Environment {
public:
    void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] ::testing::Environment* const kRegistered = ::testing::AddGlobalTestEnvironment(new LeakCheckAtEnd);

} // namespace
