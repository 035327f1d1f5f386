// The real program, started twice: the second process ends at once and
// the first is asked to raise its window. Also: a first instance that does
// not answer, a program without its skin, and a killed run's leftovers.
#include "app/pelkocameradlg.h"
#include "platform/mfc/stringutils.h"
#include "support/childprocess.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path Program()
{
    const char* runtime = std::getenv("ULVO_RUNTIME_DIR");
    return fs::path(runtime ? runtime : "build/bin") / "PelkoCamera";
}

using testsupport::ChildProcess;
using testsupport::kHangLimit;
using testsupport::waitUntil;

// Sends a raise request as a second instance does; true when the instance
// listening there answered.
bool AnswersARaise(const fs::path& socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "raise\n", 6, MSG_NOSIGNAL) == 6) {
        pollfd p{fd, POLLIN, 0};
        char reply[8] = {};
        answered = ::poll(&p, 1, static_cast<int>(kHangLimit.count())) == 1 && ::recv(fd, reply, sizeof reply - 1, 0) > 0 &&
                   std::string(reply) == "ok\n";
    }
    ::close(fd);
    return answered;
}

// Waits until the instance listens and its loop answers a raise: it has
// then started, however long that took. False when it ended instead.
bool WaitUntilAnswering(ChildProcess& instance, const fs::path& socket)
{
    return waitUntil([&] { return instance.wait(0ms) || AnswersARaise(socket); }, kHangLimit) &&
           !instance.wait(0ms);
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The names in a folder and, below "/", in its subfolders; sorted.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto entry = fs::recursive_directory_iterator(folder, ec); !ec && entry != fs::recursive_directory_iterator();
         entry.increment(ec))
        names.push_back(fs::relative(entry->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the process ignores the signal, by its SigIgn mask.
bool Ignores(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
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
    // The second instance gives the first a few seconds to answer: it
    // starts once the first's loop runs, as a user's second start would.
    ChildProcess first({Program().string()}, env_, dir_.path() / "first.log");
    ASSERT_TRUE(WaitUntilAnswering(first, socket())) << first.log();
    const std::string raised = "raising the window for a second instance";

    // Exit status 0 only comes with the first's answer.
    ChildProcess second({Program().string()}, env_, dir_.path() / "second.log");
    const auto status = second.wait(kHangLimit);
    ASSERT_TRUE(status) << "the second instance kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.log();
    // The first traces before it answers.
    EXPECT_EQ(Count(first.log(), raised), 2u) << first.log();
    // The second instance shows no window of its own.
    EXPECT_EQ(second.log().find("CPelkoCameraDlg"), std::string::npos) << second.log();

    // A first instance that died leaves its socket file behind; the next
    // start takes over and answers.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.wait(kHangLimit));
    ASSERT_TRUE(fs::exists(socket()));
    ChildProcess next({Program().string()}, env_, dir_.path() / "next.log");
    ASSERT_TRUE(WaitUntilAnswering(next, socket())) << next.log();
    ChildProcess another({Program().string()}, env_, dir_.path() / "another.log");
    const auto anotherStatus = another.wait(kHangLimit);
    ASSERT_TRUE(anotherStatus);
    EXPECT_TRUE(WIFEXITED(*anotherStatus) && WEXITSTATUS(*anotherStatus) == 0) << another.log();
    EXPECT_EQ(Count(next.log(), raised), 2u) << next.log();
}

// Traces are for developers: without ULVO_TRACE the program and a second
// start that hands over to it print nothing at all.
TEST_F(SingleInstance, NothingIsPrintedUnlessTracesAreAskedFor)
{
    env_["ULVO_TRACE"] = "";
    ChildProcess first({Program().string()}, env_, dir_.path() / "first.log");
    ASSERT_TRUE(WaitUntilAnswering(first, socket())) << first.log();
    ChildProcess second({Program().string()}, env_, dir_.path() / "second.log");
    const auto status = second.wait(kHangLimit);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    first.terminate();
    EXPECT_EQ(first.log(), "");
    EXPECT_EQ(second.log(), "");
}

// A termination signal ends the program as its close button does: a
// normal exit that gives up its single-instance claim, so that the next
// start runs. Arguments the program does not use do not stop it.
TEST_F(SingleInstance, ATerminationSignalEndsTheProgramCleanly)
{
    int round = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string log = "signal" + std::to_string(round++) + ".log";
        ChildProcess program({Program().string(), "/tmp/some file.mp4", "--unknown"}, env_, dir_.path() / log);
        ASSERT_TRUE(waitUntil([&] { return program.log().find("single instance: listening") != std::string::npos; }, 30s))
            << program.log();
        ASSERT_EQ(::kill(program.pid(), signal), 0);
        const auto status = program.wait(60s);
        ASSERT_TRUE(status) << "the program did not end\n" << program.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.log();
        EXPECT_FALSE(fs::exists(socket())) << "the single-instance socket stayed";
    }
}

// Started with SIGHUP and SIGINT ignored (nohup, a background job), the
// program keeps them ignored: they do not end it, SIGTERM still does.
TEST_F(SingleInstance, SignalsIgnoredAtStartStayIgnored)
{
    // The shell passes the ignored signals on through exec.
    ChildProcess program({"/bin/sh", "-c", "trap '' HUP INT; exec \"$0\"", Program().string()}, env_,
                         dir_.path() / "ignoring.log");
    ASSERT_TRUE(waitUntil([&] { return program.log().find("single instance: listening") != std::string::npos; }, 30s))
        << program.log();
    EXPECT_TRUE(Ignores(program.pid(), SIGHUP));
    EXPECT_TRUE(Ignores(program.pid(), SIGINT));
    EXPECT_FALSE(Ignores(program.pid(), SIGTERM));
    ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
    ASSERT_EQ(::kill(program.pid(), SIGINT), 0);
    // Its loop still runs after them.
    EXPECT_TRUE(AnswersARaise(socket())) << program.log();
    EXPECT_FALSE(program.wait(0ms)) << program.log();

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    const auto status = program.wait(60s);
    ASSERT_TRUE(status) << "the program did not end\n" << program.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.log();
    EXPECT_EQ(Count(program.log(), "ending"), 1u) << program.log();
    EXPECT_NE(program.log().find("signal 15, ending"), std::string::npos) << program.log();
}

// A run killed during an export leaves its staged export and its
// thumbnails behind. The next start removes exactly those; a second start
// while that one runs removes nothing.
TEST_F(SingleInstance, TheNextStartRemovesWhatAKilledRunLeftAndNothingElse)
{
    const fs::path home = dir_.path() / "home";
    const fs::path out = home / "Ulvo360";
    fs::create_directories(out / "tmplut");
    // The thumbnail folder as the program finds it for this home folder.
    CPelkoCameraDlg probe(UsbCameraDetectorRoots{{}, home, (home / "no-config.ini").wstring()});
    probe.DeriveFolders();
    const fs::path thumbs = ToFilesystemPath(probe.GetThumbnailFolder());
    // Elsewhere when another fixed drive is mounted: nothing is planted there.
    const bool thumbsHere = thumbs.string().rfind(fs::weakly_canonical(home).string() + "/", 0) == 0;
    if (thumbsHere)
        fs::create_directories(thumbs);

    // With a copy staged beside a staged export while it was rewritten.
    const std::vector<std::string> killedExports = {".VID_0007_123.mp4.aB3xY9.part", ".IMG_0042_-5.JPG.000000.part",
                                                    "..VID_0007_123.mp4.aB3xY9.part.Qw3rT5.part"};
    const std::vector<std::string> killedThumbs = {"{4105F5F6-28AF-4011-898C-AC1D59B40B47}.bmp",
                                                   "{00000000-0000-0000-0000-00000000000A}.bmp"};
    // The user's files, some named almost as the program's.
    const std::vector<std::string> usersExports = {
        ".VID_1.mp4.part", ".hidden.mp4.abcdef.partial", "notes.txt", ".notes.txt.abcdef.part",
        "..notes.txt.abcdef.part.ghijkl.part",
        "VID_0007_123.mp4", "{4105F5F6-28AF-4011-898C-AC1D59B40B48}.bmp", "tmplut/.VID_4.mp4.abcdef.part"};
    const std::vector<std::string> usersThumbs = {"{not-a-guid}.bmp", "{4105f5f6-28af-4011-898c-ac1d59b40b47}.bmp",
                                                  "notes.txt", ".VID_5.mp4.abcdef.part"};
    const auto plant = [](const fs::path& folder, const std::vector<std::string>& names) {
        for (const std::string& name : names)
            testsupport::writeFile(folder / name, "bytes of " + name);
    };
    plant(out, killedExports);
    plant(out, usersExports);
    // Named as the program's, but a folder and a link: neither is its file.
    fs::create_directories(out / ".VID_2.mp4.abcdef.part");
    testsupport::writeFile(out / ".VID_2.mp4.abcdef.part" / "inside.txt", "kept");
    fs::create_symlink(out / "notes.txt", out / ".VID_3.mp4.abcdef.part");
    if (thumbsHere) {
        plant(thumbs, killedThumbs);
        plant(thumbs, usersThumbs);
        fs::create_symlink(out / "notes.txt", thumbs / "{11111111-2222-3333-4444-555555555555}.bmp");
    }
    const std::vector<std::string> plantedExports = Names(out);
    const std::vector<std::string> plantedThumbs = thumbsHere ? Names(thumbs) : std::vector<std::string>{};
    const auto without = [](std::vector<std::string> names, const std::vector<std::string>& gone) {
        std::erase_if(names, [&](const std::string& n) { return std::find(gone.begin(), gone.end(), n) != gone.end(); });
        return names;
    };

    ChildProcess first({Program().string()}, env_, dir_.path() / "first.log");
    ASSERT_TRUE(WaitUntilAnswering(first, socket())) << first.log();
    EXPECT_EQ(Names(out), without(plantedExports, killedExports)) << first.log();
    if (thumbsHere) {
        EXPECT_EQ(Names(thumbs), without(plantedThumbs, killedThumbs)) << first.log();
    }
    EXPECT_EQ(testsupport::readFile(out / ".VID_3.mp4.abcdef.part"), "bytes of notes.txt");

    // What looks like a killed run's files while an instance runs is the
    // running instance's: a second start leaves it.
    plant(out, killedExports);
    if (thumbsHere)
        plant(thumbs, killedThumbs);
    ChildProcess second({Program().string()}, env_, dir_.path() / "second.log");
    const auto status = second.wait(kHangLimit);
    ASSERT_TRUE(status) << "the second instance kept running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.log();
    EXPECT_EQ(Names(out), plantedExports) << second.log();
    if (thumbsHere) {
        EXPECT_EQ(Names(thumbs), plantedThumbs) << second.log();
    }
    first.terminate();
    if (!thumbsHere)
        GTEST_SKIP() << "thumbnails not checked: the program keeps them on another drive, in " << thumbs;
}

// An instance that could not take the lock (its runtime folder is missing,
// or another user's after su) cannot tell whether another one runs: it
// runs, and removes nothing that looks like a killed run's.
TEST_F(SingleInstance, AnInstanceWithoutTheLockRemovesNothing)
{
    const fs::path home = dir_.path() / "home";
    const fs::path out = home / "Ulvo360";
    CPelkoCameraDlg probe(UsbCameraDetectorRoots{{}, home, (home / "no-config.ini").wstring()});
    probe.DeriveFolders();
    const fs::path thumbs = ToFilesystemPath(probe.GetThumbnailFolder());
    // Elsewhere when another fixed drive is mounted: nothing is planted there.
    const bool thumbsHere = thumbs.string().rfind(fs::weakly_canonical(home).string() + "/", 0) == 0;
    fs::create_directories(out);
    const fs::path staged = out / ".clip_1.mp4.aB3xY9.part";
    const fs::path thumbnail = thumbsHere ? thumbs / "{4105F5F6-28AF-4011-898C-AC1D59B40B47}.bmp" : fs::path();
    testsupport::writeFile(staged, "an export being written");
    if (thumbsHere) {
        fs::create_directories(thumbs);
        testsupport::writeFile(thumbnail, "a thumbnail being shown");
    }

    env_["XDG_RUNTIME_DIR"] = (dir_.path() / "missing").string();
    ChildProcess program({Program().string()}, env_, dir_.path() / "lockless.log");
    // It says so once its window runs, past where a clean-up would be.
    ASSERT_TRUE(waitUntil([&] { return program.log().find("single instance: not listening") != std::string::npos; },
                          kHangLimit))
        << program.log();
    EXPECT_NE(program.log().find("Leftovers: not looked for"), std::string::npos) << program.log();
    EXPECT_EQ(testsupport::readFile(staged), "an export being written") << program.log();
    if (thumbsHere) {
        EXPECT_EQ(testsupport::readFile(thumbnail), "a thumbnail being shown") << program.log();
    }
    program.terminate();
    const auto status = program.wait(0ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.log();
    if (!thumbsHere)
        GTEST_SKIP() << "thumbnails not checked: the program keeps them on another drive, in " << thumbs;
    // Thumbnails the program did not make stay at its end too.
    EXPECT_TRUE(fs::exists(thumbnail));
}

TEST_F(SingleInstance, AFirstInstanceThatNeverAnswersIsReported)
{
    const int fd = ::open(lock().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ChildProcess second({Program().string()}, env_, dir_.path() / "second.log");
    const auto status = second.wait(kHangLimit);
    ::close(fd);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << second.log();
    EXPECT_NE(second.log().find("already running but did not answer"), std::string::npos) << second.log();
}

TEST_F(SingleInstance, AProgramWithoutItsSkinReportsAndFails)
{
    const fs::path copy = dir_.path() / "bin" / "PelkoCamera";
    fs::create_directories(copy.parent_path());
    fs::copy_file(Program(), copy);
    ChildProcess lonely({copy.string()}, env_, dir_.path() / "lonely.log");
    const auto status = lonely.wait(kHangLimit);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << lonely.log();
    EXPECT_NE(lonely.log().find("could not be created"), std::string::npos) << lonely.log();
    EXPECT_NE(lonely.log().find("File.xml"), std::string::npos) << lonely.log();
}

} // namespace
