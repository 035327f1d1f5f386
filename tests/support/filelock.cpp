#include "support/filelock.h"

#include "support/hanglimit.h"
#include "support/process.h"

#include <gtest/gtest.h>

namespace testsupport {

bool heldByAnotherProcess(const std::filesystem::path& file)
{
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    // -E: a status of its own for "held", apart from any failure.
    return runShell("flock -n -E 99 " + shellQuote(file.string()) + " true") == 99;
}

// The shell takes the lock on a descriptor that sleep inherits: the lock
// lasts exactly as long as the child.
FileLockHolder::FileLockHolder(const std::filesystem::path& file, const std::filesystem::path& log)
    : child_({"/bin/sh", "-c", "exec 9>>\"$0\" && flock -x 9 && echo held && exec sleep 600", file.string()}, {}, log)
{
    ok_ = waitUntil([&] { return child_.log() == "held\n"; }, kHangLimit);
}

} // namespace testsupport
