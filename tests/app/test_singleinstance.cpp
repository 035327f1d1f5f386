// The real program, started twice: the second process ends at once and
// the first is asked to raise its window. Also: a first instance that does
// not answer, and a program without its skin.
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path Program()
{
    const char* runtime = std::getenv("ULVO_RUNTIME_DIR");
    return fs::path(runtime ? runtime : "build/bin") / "PelkoCamera";
}

// A started program whose stderr goes to a file.
class Process {
public:
    Process(const fs::path& program, const std::map<std::string, std::string>& env, const fs::path& log)
        : log_(log)
    {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (!env.contains(var.substr(0, var.find('='))))
                vars.push_back(var);
        }
        for (const auto& [name, value] : env)
            vars.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        const std::string path = program.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 2);
                ::dup2(fd, 1);
            }
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            ::execve(path.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~Process()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or nullopt when still running after the wait.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    void Terminate()
    {
        ::kill(pid_, SIGTERM);
        Wait(10s);
    }
    std::string Log() const { return testsupport::readFile(log_); }

private:
    fs::path log_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class SingleInstance : public ::testing::Test {
protected:
    SingleInstance()
    {
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        // The first instance says in a trace that it raised its window.
        env_ = {{"QT_QPA_PLATFORM", "offscreen"},
                {"ULVO_TRACE", "1"},
                {"HOME", dir_.file("home")},
                {"XDG_RUNTIME_DIR", runtime().string()},
                {"XDG_CACHE_HOME", dir_.file("cache")},
                {"XDG_CONFIG_HOME", dir_.file("config")}};
    }
    fs::path runtime() const { return dir_.path() / "runtime"; }
    fs::path socket() const { return runtime() / "PelkoCamera.socket"; }
    fs::path lock() const { return runtime() / "4105F5F6-28AF-4011-898C-AC1D59B40B47.lock"; }

    testsupport::TempDir dir_{"instance"};
    std::map<std::string, std::string> env_;
};

TEST_F(SingleInstance, ASecondStartRaisesTheFirstAndEndsAtOnce)
{
    Process first(Program(), env_, dir_.path() / "first.log");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket()); }, 20s)) << first.Log();
    EXPECT_FALSE(first.Wait(0ms)) << first.Log();

    // Exit status 0 only comes with the first's answer; a start-up timed
    // against the clock would fail on a loaded machine, not on a fault.
    Process second(Program(), env_, dir_.path() / "second.log");
    const auto status = second.Wait(30s);
    ASSERT_TRUE(status) << "the second instance kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.Log();
    ASSERT_TRUE(WaitUntil([&] { return first.Log().find("raising the window for a second instance") != std::string::npos; }, 5s))
        << first.Log();
    // The second instance shows no window of its own.
    EXPECT_EQ(second.Log().find("CPelkoCameraDlg"), std::string::npos) << second.Log();

    // A first instance that died leaves its socket file behind; the next
    // start takes over and answers.
    first.Terminate();
    ASSERT_TRUE(fs::exists(socket()));
    Process next(Program(), env_, dir_.path() / "next.log");
    ASSERT_TRUE(WaitUntil([&] { return next.Log().find("single instance: listening") != std::string::npos; }, 30s))
        << next.Log();
    EXPECT_FALSE(next.Wait(0ms)) << next.Log();
    Process another(Program(), env_, dir_.path() / "another.log");
    const auto anotherStatus = another.Wait(30s);
    ASSERT_TRUE(anotherStatus);
    EXPECT_TRUE(WIFEXITED(*anotherStatus) && WEXITSTATUS(*anotherStatus) == 0) << another.Log();
    EXPECT_TRUE(WaitUntil([&] { return next.Log().find("raising the window") != std::string::npos; }, 5s)) << next.Log();
}

// Traces are for developers: without ULVO_TRACE the program and a second
// start that hands over to it print nothing at all.
TEST_F(SingleInstance, NothingIsPrintedUnlessTracesAreAskedFor)
{
    env_["ULVO_TRACE"] = "";
    Process first(Program(), env_, dir_.path() / "first.log");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket()); }, 20s)) << first.Log();
    Process second(Program(), env_, dir_.path() / "second.log");
    const auto status = second.Wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    first.Terminate();
    EXPECT_EQ(first.Log(), "");
    EXPECT_EQ(second.Log(), "");
}

TEST_F(SingleInstance, AFirstInstanceThatNeverAnswersIsReported)
{
    const int fd = ::open(lock().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Process second(Program(), env_, dir_.path() / "second.log");
    const auto status = second.Wait(15s);
    ::close(fd);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << second.Log();
    EXPECT_NE(second.Log().find("already running but did not answer"), std::string::npos) << second.Log();
}

TEST_F(SingleInstance, AProgramWithoutItsSkinReportsAndFails)
{
    const fs::path copy = dir_.path() / "bin" / "PelkoCamera";
    fs::create_directories(copy.parent_path());
    fs::copy_file(Program(), copy);
    Process lonely(copy, env_, dir_.path() / "lonely.log");
    const auto status = lonely.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << lonely.Log();
    EXPECT_NE(lonely.Log().find("could not be created"), std::string::npos) << lonely.Log();
    EXPECT_NE(lonely.Log().find("File.xml"), std::string::npos) << lonely.Log();
}

} // namespace
