#pragma once
// Counts the debug assertions that fire while the object lives, so a test
// can require that none (or exactly the expected ones) fired.

#include "platform/win32/debugassert.h"

namespace testsupport {

class AssertionCounter {
public:
    AssertionCounter() : start_(ulvo::AssertionCount()) {}
    long fired() const { return ulvo::AssertionCount() - start_; }

private:
    long start_;
};

} // namespace testsupport
