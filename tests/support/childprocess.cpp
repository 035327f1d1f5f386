/*
 * Starts a program in a forked child with a merged environment, sends its stdout and stderr to a
 * log file, and can pass one descriptor to it as fd 3. wait polls the child without blocking and
 * keeps its exit status once reaped. terminate and the destructor send SIGTERM, and the destructor
 * follows with SIGKILL if the child has not exited within five seconds. waitUntil polls a
 * condition until a time limit.
 */
#include "support/childprocess.h"

#include "support/tempdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& log, int passFd)
    : log_(log)
{
    // A variable named in env replaces the inherited one of the same name; all other inherited
    // variables are passed through.
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (!env.contains(var.substr(0, var.find('='))))
            vars.push_back(var);
    }
    for (const auto& [name, value] : env)
        vars.push_back(name + "=" + value);
    // Both pointer arrays are built before the fork, so the child only makes system calls up to
    // execve.
    std::vector<char*> envp;
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that crashes or is killed leaves no program behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the child would never receive the death
        // signal, so it exits instead.
        if (::getppid() != parent)
            ::_exit(127);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        // dup2 onto fd 3 gives a descriptor without close-on-exec, so it survives execve. If
        // passFd is already 3, it is left as it is.
        if (passFd >= 0 && passFd != 3) {
            ::dup2(passFd, 3);
            ::close(passFd);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    // A failed fork leaves pid_ negative. That case, and a child that was already reaped, need no
    // signal.
    if (pid_ <= 0 || exited_)
        return;
    ::kill(pid_, SIGTERM);
    if (!wait(5s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string ChildProcess::log() const { return readFile(log_); }

// Returns the raw waitpid status, or nullopt when there is no child or the limit passes. The
// status is cached because a child can be reaped only once, so later calls return it again.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        return std::nullopt;
    if (exited_)
        return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return status;
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

void ChildProcess::terminate()
{
    if (pid_ <= 0 || exited_)
        return;
    ::kill(pid_, SIGTERM);
    wait(kHangLimit);
}

// The condition is checked before the first sleep, so one that is already true returns at once. It
// is checked every 20 ms until the limit has passed.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace testsupport
