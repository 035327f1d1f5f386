#pragma once
// Advisory file locks (flock) as another program sees and takes them: a
// staged export's hold, and a stand-in for a program on another machine.

#include "support/childprocess.h"

#include <filesystem>

namespace testsupport {

// Whether another process finds the file locked, by util-linux's flock(1)
// asking without waiting. It makes a missing file, so only for files.
bool heldByAnotherProcess(const std::filesystem::path& file);

// A child process holding the file's lock until it ends or terminate().
class FileLockHolder {
public:
    // Returns once the lock is taken; ok() tells whether it was.
    FileLockHolder(const std::filesystem::path& file, const std::filesystem::path& log);
    bool ok() const { return ok_; }
    std::string log() const { return child_.log(); }
    void terminate() { child_.terminate(); }

private:
    ChildProcess child_;
    bool ok_ = false;
};

} // namespace testsupport
