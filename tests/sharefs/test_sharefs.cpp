// sharefs, the SMB share stand-in export tests write into: its lock rules
// and its file work, seen through system calls alone.

#include "support/childprocess.h"
#include "support/filelock.h"
#include "support/hanglimit.h"
#include "support/sharemount.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using testsupport::ShareMount;
using testsupport::TempDir;

namespace {

// The staged export's hold: one byte no file reaches.
constexpr off_t kHoldByte = off_t{1} << 62;
const std::string kData = "0123456789abcdef";

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// 0, or the errno value of the failure.
int lockRange(int fd, int command, short type, off_t start, off_t length)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return ::fcntl(fd, command, &range) == 0 ? 0 : errno;
}

int result(bool ok) { return ok ? 0 : errno; }

// Runs `work` in a forked child, which then exits, closing the descriptors
// it inherited: the errno value work returned, or -1 when the child did not
// end by itself. The child only makes system calls: the test may have
// threads.
int inChild(const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class Share : public ::testing::Test {
protected:
    void SetUp() override { ULVO_REQUIRE_SHARE(share_); }
    std::filesystem::path onShare(const std::string& name) const { return share_.path() / name; }
    int openShared(const std::string& name) const { return ::open(onShare(name).c_str(), O_RDWR | O_CLOEXEC); }

    TempDir dir_{"sharefs"};
    ShareMount share_{dir_.path()};
};

} // namespace

// What another open of the file may do while one open holds a lock: the
// mandatory rules of an SMB share, and flock() taken as a write lock over
// the whole file, as the Linux client sends it.
TEST_F(Share, AnOpensLocksDecideWhatEveryOtherOpenMayReadWriteAndLock)
{
    enum Probe { kWrite, kRead, kReadLock, kWriteLock, kFlock };
    struct Check {
        Probe probe;
        off_t start;
        off_t length; // 0 for a lock: to the end of any file
        int error;
    };
    struct Case {
        const char* hold;
        std::function<int(int)> take;
        std::vector<Check> checks;
    };
    const auto ofd = [](short type, off_t start, off_t length) {
        return [=](int fd) { return lockRange(fd, F_OFD_SETLK, type, start, length); };
    };
    const Case cases[] = {
        {"OFD write lock over the whole file",
         ofd(F_WRLCK, 0, 0),
         {{kWrite, 0, 16, EACCES},
          {kRead, 0, 16, EACCES},
          {kRead, 15, 1, EACCES},
          {kReadLock, 2, 1, EAGAIN},
          {kWriteLock, kHoldByte, 1, EAGAIN},
          {kFlock, 0, 0, EWOULDBLOCK}}},
        {"OFD read lock over the whole file",
         ofd(F_RDLCK, 0, 0),
         {{kWrite, 0, 16, EACCES}, {kRead, 0, 16, 0}, {kReadLock, 0, 0, 0}, {kWriteLock, 4, 1, EAGAIN}}},
        {"flock(LOCK_EX)",
         [](int fd) { return result(::flock(fd, LOCK_EX | LOCK_NB) == 0); },
         {{kWrite, 0, 16, EACCES},
          {kWrite, 15, 1, EACCES},
          {kRead, 0, 16, EACCES},
          {kWriteLock, kHoldByte, 1, EAGAIN},
          {kFlock, 0, 0, EWOULDBLOCK}}},
        {"flock(LOCK_SH)",
         [](int fd) { return result(::flock(fd, LOCK_SH | LOCK_NB) == 0); },
         {{kWrite, 0, 16, EACCES}, {kRead, 0, 16, 0}, {kReadLock, 0, 0, 0}}},
        {"OFD write lock on the hold byte 2^62",
         ofd(F_WRLCK, kHoldByte, 1),
         {{kWrite, 0, 16, 0},
          {kWrite, 16, 4096, 0},
          {kRead, 0, 4096, 0},
          {kWriteLock, 0, 4096, 0},
          {kReadLock, kHoldByte - 1, 1, 0},
          {kReadLock, kHoldByte, 1, EAGAIN},
          {kWriteLock, 0, 0, EAGAIN},
          {kFlock, 0, 0, EWOULDBLOCK}}},
        {"bytes 4-11 write-locked, then 6-7 unlocked",
         [](int fd) {
             const int error = lockRange(fd, F_OFD_SETLK, F_WRLCK, 4, 8);
             return error != 0 ? error : lockRange(fd, F_OFD_SETLK, F_UNLCK, 6, 2);
         },
         {{kWrite, 0, 4, 0},
          {kWrite, 3, 2, EACCES},
          {kWrite, 6, 2, 0},
          {kRead, 6, 2, 0},
          {kWrite, 5, 2, EACCES},
          {kWrite, 7, 2, EACCES},
          {kRead, 11, 5, EACCES},
          {kWrite, 12, 4, 0},
          {kWriteLock, 6, 2, 0},
          {kReadLock, 8, 1, EAGAIN}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        const std::string name = "file" + std::to_string(n++);
        testsupport::writeFile(onShare(name), kData);
        Fd holder(openShared(name)), other(openShared(name));
        ASSERT_GE(holder.get(), 0) << std::strerror(errno);
        ASSERT_GE(other.get(), 0) << std::strerror(errno);
        ASSERT_EQ(c.take(holder.get()), 0);
        for (const Check& check : c.checks) {
            SCOPED_TRACE(::testing::Message()
                         << "probe " << check.probe << " at " << check.start << " for " << check.length);
            const int fd = other.get();
            std::vector<char> bytes(static_cast<size_t>(check.probe <= kRead ? check.length : 0), 'w');
            int error = 0;
            switch (check.probe) {
            case kWrite:
                error = result(::pwrite(fd, bytes.data(), bytes.size(), check.start) ==
                               static_cast<ssize_t>(bytes.size()));
                break;
            case kRead:
                error = result(::pread(fd, bytes.data(), bytes.size(), check.start) >= 0);
                break;
            case kReadLock:
            case kWriteLock:
                error = lockRange(fd, F_OFD_SETLK, check.probe == kReadLock ? F_RDLCK : F_WRLCK, check.start,
                                  check.length);
                if (error == 0) {
                    EXPECT_EQ(lockRange(fd, F_OFD_SETLK, F_UNLCK, check.start, check.length), 0);
                }
                break;
            case kFlock:
                error = result(::flock(fd, LOCK_EX | LOCK_NB) == 0);
                if (error == 0) {
                    EXPECT_EQ(::flock(fd, LOCK_UN), 0);
                }
                break;
            }
            EXPECT_EQ(error, check.error) << std::strerror(error);
        }
        // The holder itself reads and writes every byte.
        EXPECT_EQ(::pwrite(holder.get(), kData.data(), kData.size(), 0), 16) << std::strerror(errno);
        char back[16];
        EXPECT_EQ(::pread(holder.get(), back, sizeof back, 0), 16) << std::strerror(errno);
        EXPECT_EQ(std::string(back, sizeof back), kData);
    }
}

TEST_F(Share, GetlkReportsTheConflictingLockOfAnotherOpen)
{
    struct Case {
        const char* hold;
        short holdType;
        off_t holdStart, holdLength;
        int command;
        short askType;
        off_t askStart, askLength;
        struct flock expected; // type, whence, start, length, pid (0: this process)
    };
    const Case cases[] = {
        {"whole file, asked for one byte", F_WRLCK, 0, 0, F_OFD_GETLK, F_RDLCK, 5, 1, {F_WRLCK, SEEK_SET, 0, 0, -1}},
        {"hold byte, asked for everything", F_WRLCK, kHoldByte, 1, F_OFD_GETLK, F_WRLCK, 0, 0,
         {F_WRLCK, SEEK_SET, kHoldByte, 1, -1}},
        {"hold byte, asked for the data", F_WRLCK, kHoldByte, 1, F_OFD_GETLK, F_WRLCK, 0, 4096,
         {F_UNLCK, SEEK_SET, 0, 4096, -1}},
        {"read lock, asked for a read lock", F_RDLCK, 0, 8, F_OFD_GETLK, F_RDLCK, 0, 8, {F_UNLCK, SEEK_SET, 0, 8, -1}},
        {"read lock, asked classically", F_RDLCK, 2, 6, F_GETLK, F_WRLCK, 0, 0, {F_RDLCK, SEEK_SET, 2, 6, 0}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold);
        const std::string name = "getlk" + std::to_string(n++);
        testsupport::writeFile(onShare(name), kData);
        Fd holder(openShared(name)), other(openShared(name));
        ASSERT_GE(other.get(), 0) << std::strerror(errno);
        ASSERT_EQ(lockRange(holder.get(), F_OFD_SETLK, c.holdType, c.holdStart, c.holdLength), 0);
        struct flock asked {};
        asked.l_type = c.askType;
        asked.l_whence = SEEK_SET;
        asked.l_start = c.askStart;
        asked.l_len = c.askLength;
        ASSERT_EQ(::fcntl(other.get(), c.command, &asked), 0) << std::strerror(errno);
        EXPECT_EQ(asked.l_type, c.expected.l_type);
        EXPECT_EQ(asked.l_start, c.expected.l_start);
        EXPECT_EQ(asked.l_len, c.expected.l_len);
        if (asked.l_type != F_UNLCK) {
            EXPECT_EQ(asked.l_pid, c.expected.l_pid == 0 ? ::getpid() : c.expected.l_pid);
        }
    }
}

TEST_F(Share, ClosingAnOpenFreesItsLocksAndAnotherProcessesLockConflictsWithThem)
{
    const std::filesystem::path path = onShare("shared");
    testsupport::writeFile(path, kData);
    Fd ofd(openShared("shared")), flocked(openShared("shared")), other(openShared("shared"));
    ASSERT_GE(flocked.get(), 0) << std::strerror(errno);
    ASSERT_GE(other.get(), 0) << std::strerror(errno);
    // A child process's classic lock (F_SETLK) meets this process's open
    // file description lock on the bytes it covers, and only there.
    ASSERT_EQ(lockRange(ofd.get(), F_OFD_SETLK, F_WRLCK, 0, 4), 0);
    EXPECT_FALSE(testsupport::lockableByAnotherProcess(path, 3, 1));
    EXPECT_TRUE(testsupport::lockableByAnotherProcess(path, 4, 4));
    EXPECT_EQ(::pwrite(other.get(), "x", 1, 3), -1);
    ofd.reset();
    // The close returned before the kernel told sharefs of it.
    ASSERT_TRUE(share_.waitForOpens(path, 2));
    EXPECT_EQ(::pwrite(other.get(), "x", 1, 3), 1) << std::strerror(errno);
    EXPECT_TRUE(testsupport::lockableByAnotherProcess(path, 0, 0));

    // The child's lock went as it closed the file: nothing meets the flock.
    ASSERT_EQ(::flock(flocked.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    EXPECT_FALSE(testsupport::lockableByAnotherProcess(path, 12, 1));
    EXPECT_EQ(::pwrite(other.get(), "x", 1, 12), -1);
    flocked.reset();
    ASSERT_TRUE(share_.waitForOpens(path, 1));
    EXPECT_EQ(::pwrite(other.get(), "x", 1, 12), 1) << std::strerror(errno);
    EXPECT_TRUE(testsupport::lockableByAnotherProcess(path, 0, 0));
}

// A classic POSIX lock belongs to its process: any close of the file by
// that process drops it, as the share's client unlocks it at close. OFD and
// flock locks belong to the open, and stay while it has a descriptor left,
// even when the process that took them ends or another closes.
TEST_F(Share, AClassicLockGoesWithAnyCloseByItsProcessOtherLocksWithTheLastCloseOfTheOpen)
{
    enum Lock { kClassic, kOfd, kFlock };
    enum Close { kChildExits, kDuplicateClosed };
    struct Case {
        const char* what;
        Lock lock;
        bool childLocks; // a forked child takes it, through the open it inherited
        Close close;
        bool freed;
    };
    const Case cases[] = {
        {"a child's classic lock, the child exits", kClassic, true, kChildExits, true},
        {"a classic lock, a duplicate closed", kClassic, false, kDuplicateClosed, true},
        {"a classic lock, a forked child exits", kClassic, false, kChildExits, false},
        {"a child's OFD lock, the child exits", kOfd, true, kChildExits, false},
        {"an OFD lock, a forked child exits", kOfd, false, kChildExits, false},
        {"an OFD lock, a duplicate closed", kOfd, false, kDuplicateClosed, false},
        {"a child's flock, the child exits", kFlock, true, kChildExits, false},
        {"a flock, a forked child exits", kFlock, false, kChildExits, false},
        {"a flock, a duplicate closed", kFlock, false, kDuplicateClosed, false},
    };
    const auto take = [](int fd, Lock lock) {
        if (lock == kFlock)
            return result(::flock(fd, LOCK_EX | LOCK_NB) == 0);
        return lockRange(fd, lock == kClassic ? F_SETLK : F_OFD_SETLK, F_WRLCK, 0, 0);
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "closed" + std::to_string(n++);
        testsupport::writeFile(onShare(name), kData);
        Fd held(openShared(name)), other(openShared(name));
        ASSERT_GE(held.get(), 0) << std::strerror(errno);
        ASSERT_GE(other.get(), 0) << std::strerror(errno);
        if (c.childLocks) {
            ASSERT_EQ(inChild([&] { return take(held.get(), c.lock); }), 0);
        } else {
            ASSERT_EQ(take(held.get(), c.lock), 0);
            EXPECT_EQ(::pwrite(other.get(), "x", 1, 0), -1) << "not locked";
            if (c.close == kChildExits) {
                ASSERT_EQ(inChild([] { return 0; }), 0);
            } else {
                const int copy = ::dup(held.get());
                ASSERT_GE(copy, 0) << std::strerror(errno);
                ASSERT_EQ(::close(copy), 0) << std::strerror(errno);
            }
        }
        // The open is still open: no release has come, only the close's flush.
        EXPECT_EQ(::pwrite(other.get(), "x", 1, 0) == 1, c.freed) << std::strerror(errno);
    }
}

// A waiting request (F_OFD_SETLKW) waits, as the share's server lets it,
// until the holder lets go; a signal ends the wait with EINTR, which only
// a call that waited can return.
TEST_F(Share, AWaitingLockWaitsForTheHolderUntilASignalInterruptsIt)
{
    testsupport::writeFile(onShare("waited"), kData);
    Fd holder(openShared("waited")), waiter(openShared("waited"));
    ASSERT_GE(waiter.get(), 0) << std::strerror(errno);
    ASSERT_EQ(lockRange(holder.get(), F_OFD_SETLK, F_WRLCK, kHoldByte, 1), 0);
    struct sigaction wake {}, previous {};
    wake.sa_handler = [](int) {}; // no SA_RESTART: the wait ends
    ASSERT_EQ(::sigaction(SIGUSR1, &wake, &previous), 0);

    std::atomic<int> error{-1};
    std::thread interrupted([&] { error = lockRange(waiter.get(), F_OFD_SETLKW, F_WRLCK, 0, 0); });
    const bool ended = testsupport::waitUntil(
        [&] {
            ::pthread_kill(interrupted.native_handle(), SIGUSR1);
            return error != -1;
        },
        testsupport::kHangLimit);
    EXPECT_TRUE(ended) << "a signal does not end the wait";
    if (!ended)
        holder.reset(); // ends it, so the test fails instead of hanging
    interrupted.join();
    EXPECT_EQ(error, EINTR) << std::strerror(error);

    error = -1;
    std::thread granted([&] { error = lockRange(waiter.get(), F_OFD_SETLKW, F_WRLCK, 0, 0); });
    holder.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return error != -1; }, testsupport::kHangLimit)) << "never granted";
    // Should it still wait, the signal ends it, so the test fails instead of hanging.
    testsupport::waitUntil(
        [&] {
            if (error == -1)
                ::pthread_kill(granted.native_handle(), SIGUSR1);
            return error != -1;
        },
        testsupport::kHangLimit);
    granted.join();
    EXPECT_EQ(error, 0) << std::strerror(error);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(Share, OrdinaryFileWorkReachesTheBackingFolder)
{
    const std::string a = onShare("a"), b = onShare("b"), c = onShare("c");
    {
        Fd created(::open(a.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
        ASSERT_GE(created.get(), 0) << std::strerror(errno);
        ASSERT_EQ(::write(created.get(), "alpha", 5), 5);
    }
    EXPECT_EQ(::open(a.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    testsupport::writeFile(b, "beta");
    testsupport::writeFile(c, "gamma");
    ASSERT_EQ(::rename(a.c_str(), b.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::renameat2(AT_FDCWD, c.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testsupport::readFile(share_.backing() / "b"), "alpha");
    EXPECT_EQ(::truncate(b.c_str(), 2), 0) << std::strerror(errno);
    EXPECT_EQ(testsupport::readFile(b), "al");

    ASSERT_EQ(::chmod(b.c_str(), 0600), 0) << std::strerror(errno);
    struct stat onShareStat {}, backingStat {};
    ASSERT_EQ(::stat(b.c_str(), &onShareStat), 0);
    ASSERT_EQ(::stat((share_.backing() / "b").c_str(), &backingStat), 0);
    EXPECT_EQ(onShareStat.st_mode & 07777, 0600u);
    EXPECT_EQ(backingStat.st_mode & 07777, 0600u);
    EXPECT_EQ(onShareStat.st_size, 2);

    ASSERT_EQ(::mkdir(onShare("d").c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(::symlink("b", onShare("l").c_str()), 0) << std::strerror(errno);
    char target[8] = {};
    EXPECT_EQ(::readlink(onShare("l").c_str(), target, sizeof target), 1);
    EXPECT_STREQ(target, "b");
    EXPECT_EQ(::open(onShare("l").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_GE(Fd(::open(b.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)).get(), 0) << std::strerror(errno);
    EXPECT_EQ(testsupport::readFile(onShare("l")), "al");
    EXPECT_EQ(testsupport::fileNames(share_.path()), (std::vector<std::string>{"b", "c", "d", "l"}));

    EXPECT_EQ(::unlink(b.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::rmdir(onShare("d").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::rmdir(onShare("d").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(testsupport::fileNames(share_.path()), (std::vector<std::string>{"c", "l"}));
    EXPECT_EQ(testsupport::fileNames(share_.backing()), (std::vector<std::string>{"c", "l"}));
    struct statvfs space {};
    EXPECT_EQ(::statvfs(share_.path().c_str(), &space), 0) << std::strerror(errno);
}

// Only a mount refused for lack of permission means FUSE cannot be used
// here; a stand-in that ends without mounting for any other reason is
// broken, and its tests fail instead of skipping.
TEST_F(Share, AStandInThatDoesNotMountIsBrokenUnlessTheMountWasRefused)
{
    struct Case {
        const char* what;
        std::string program; // a path, or the body of a shell script
        bool unusable;
    };
    const Case cases[] = {
        {"exits at once with failure", "/bin/false", false},
        {"exits at once with success", "/bin/true", false},
        {"crashes", "ulimit -c 0; kill -SEGV $$", false},
        {"refused by fusermount3", "echo 'fusermount3: mount failed: Operation not permitted' >&2; exit 1", true},
        {"refused to libfuse", "echo 'fuse: mount failed: Permission denied' >&2; exit 1", true},
        {"a folder it may not read", "echo \"sharefs: $1: Permission denied\" >&2; exit 1", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder = dir_.path() / ("standin" + std::to_string(n++));
        std::string program = c.program;
        if (!program.starts_with("/")) {
            program = (dir_.path() / (folder.filename().string() + ".sh")).string();
            testsupport::writeFile(program, "#!/bin/sh\n" + c.program + "\n");
            ASSERT_EQ(::chmod(program.c_str(), 0755), 0) << std::strerror(errno);
        }
        const ShareMount standIn(folder, program);
        EXPECT_FALSE(standIn.ok());
        EXPECT_EQ(standIn.unusable(), c.unusable) << standIn.failure();
    }
}
