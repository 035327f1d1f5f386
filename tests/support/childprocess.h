#pragma once
// A program started by a test: its own environment over the test's, its
// output in a file. It dies with the test process however that ends, and
// the object ends it when it still runs.

#include "support/hanglimit.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // argv[0] is the program's path. passFd, when given, is the child's fd 3.
    ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                 const std::filesystem::path& log, int passFd = -1);
    // SIGTERM, then SIGKILL when it has not ended within a few seconds.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What it wrote to stdout and stderr so far.
    std::string log() const;
    // Its wait status once it has ended (again on later calls); nullopt
    // while it still runs after the wait.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // SIGTERM, then a wait for its end (up to kHangLimit).
    void terminate();

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// Polls done() until it holds; false when the time ran out first.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace testsupport
