#include "support/filelock.h"

#include "support/hanglimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace testsupport {

namespace {

// F_SETLK: a classic POSIX lock, which belongs to the process; F_OFD_SETLK:
// one of the open file description. Either conflicts with the locks of
// every other process and open file description.
bool lockRange(int fd, off_t start, off_t length, int command = F_SETLK)
{
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return ::fcntl(fd, command, &range) == 0;
}

// The child runs only async-signal-safe calls: the test may have threads.
[[noreturn]] void lockInChild(const char* file, off_t start, off_t length, int reportFd, bool stay)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    const char answer = fd >= 0 && lockRange(fd, start, length) ? 'y' : 'n';
    if (::write(reportFd, &answer, 1) != 1 || !stay || answer != 'y')
        ::_exit(0);
    for (;;)
        ::pause();
}

// Starts a child that tries the lock and reports 'y' or 'n' on a pipe;
// the answer, or 0 when none came.
char startLockingChild(const std::filesystem::path& file, off_t start, off_t length, bool stay, pid_t* pid)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return 0;
    }
    const std::string path = file.string();
    *pid = ::fork();
    if (*pid == 0)
        lockInChild(path.c_str(), start, length, pipeFds[1], stay);
    ::close(pipeFds[1]);
    char answer = 0;
    pollfd ready{pipeFds[0], POLLIN, 0};
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit).count();
    if (*pid > 0 && ::poll(&ready, 1, static_cast<int>(limit)) == 1 && ::read(pipeFds[0], &answer, 1) != 1)
        answer = 0;
    ::close(pipeFds[0]);
    return answer;
}

void endChild(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

bool lockableByAnotherProcess(const std::filesystem::path& file, off_t start, off_t length)
{
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    pid_t pid = -1;
    const char answer = startLockingChild(file, start, length, false, &pid);
    endChild(pid);
    EXPECT_NE(answer, 0) << "the child did not answer for " << file;
    return answer == 'y';
}

bool lockableFromAnotherOpen(const std::filesystem::path& file, off_t start, off_t length)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file << ": " << std::strerror(errno);
    if (fd < 0)
        return false;
    const bool locked = lockRange(fd, start, length, F_OFD_SETLK);
    ::close(fd); // gives the lock up with the description
    return locked;
}

FileLockHolder::FileLockHolder(const std::filesystem::path& file)
{
    const char answer = startLockingChild(file, 0, 0, true, &pid_);
    ok_ = answer == 'y';
    if (!ok_)
        log_ = answer == 0 ? "the holder did not answer" : "the holder could not lock " + file.string();
}

FileLockHolder::~FileLockHolder()
{
    terminate();
}

void FileLockHolder::terminate()
{
    endChild(pid_);
    pid_ = -1;
}

} // namespace testsupport
