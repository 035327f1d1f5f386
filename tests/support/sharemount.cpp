#include "support/sharemount.h"

#include "support/hanglimit.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace testsupport {

using namespace std::chrono_literals;

namespace {

// A path as /proc/self/mountinfo writes it, with \NNN octal escapes.
std::string unescapeMountPath(const std::string& text)
{
    const auto octal = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
    std::string path;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            path += text[i];
        }
    }
    return path;
}

// Why FUSE cannot be used here; empty when it can. Opening the device is
// the test: a node that is there but refuses the open, or is some other
// device, mounts nothing either.
std::string whyFuseIsUnusable()
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::string("/dev/fuse: ") + std::strerror(errno);
    struct stat device = {};
    const int result = ::fstat(fd, &device);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        return std::string("/dev/fuse: ") + std::strerror(error);
    // The misc device 10:229, wherever it is made.
    if (!S_ISCHR(device.st_mode) || device.st_rdev != makedev(10, 229))
        return "/dev/fuse is not the FUSE device";
    return {};
}

// Whether the mount was refused for lack of permission, as libfuse's own
// mount or fusermount3 reports it.
bool mountRefused(const std::string& log)
{
    for (const char* refusal : {"mount failed: Operation not permitted", "mount failed: Permission denied"}) {
        if (log.find(refusal) != std::string::npos)
            return true;
    }
    return false;
}

std::string describeEnd(const std::optional<int>& status)
{
    if (!status)
        return "it still runs";
    if (WIFEXITED(*status))
        return "it exited with status " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "it was killed by signal " + std::to_string(WTERMSIG(*status));
    return "wait status " + std::to_string(*status);
}

} // namespace

ShareMount::ShareMount(const std::filesystem::path& folder, ShareLocks locks)
    : ShareMount(folder, ULVO_SHAREFS_PATH, locks)
{
}

ShareMount::ShareMount(const std::filesystem::path& folder, const std::string& program, ShareLocks locks)
{
    if (const std::string why = whyFuseIsUnusable(); !why.empty()) {
        state_ = State::kUnusable;
        failure_ = "FUSE cannot be used here: " + why;
        return;
    }
    std::error_code error;
    backing_ = folder / "share-backing";
    mountPoint_ = folder / "share";
    std::filesystem::create_directories(backing_, error);
    if (!error)
        std::filesystem::create_directories(mountPoint_, error);
    if (!error)
        mountPoint_ = std::filesystem::canonical(mountPoint_, error);
    if (error) {
        failure_ = "cannot make the share's folders under " + folder.string() + ": " + error.message();
        return;
    }
    const std::filesystem::path log = folder / "sharefs.log";
    std::vector<std::string> command{program};
    if (locks == ShareLocks::kRefused)
        command.push_back("--refuse-locks");
    command.insert(command.end(), {backing_.string(), mountPoint_.string()});
    sharefs_ = std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{}, log);
    std::optional<int> ended;
    waitUntil([&] { return mounted() || (ended = sharefs_->wait(0ms)).has_value(); }, kHangLimit);
    if (!mounted()) {
        const std::string output = sharefs_->log();
        const std::string said = output.empty() ? "(it said nothing)" : output;
        if (ended && WIFEXITED(*ended) && mountRefused(output)) {
            state_ = State::kUnusable;
            failure_ = "FUSE cannot be used here: the mount was refused: " + said;
        } else {
            failure_ = program + " did not mount " + mountPoint_.string() + " (" + describeEnd(ended) + "): " + said;
        }
        unmount();
        return;
    }
    // Listed is not yet answering: the share's root must be a file system
    // of its own.
    struct stat share = {}, parent = {};
    if (::stat(mountPoint_.c_str(), &share) != 0 || ::stat(mountPoint_.parent_path().c_str(), &parent) != 0 ||
        share.st_dev == parent.st_dev) {
        failure_ = "the share at " + mountPoint_.string() + " does not answer: " + sharefs_->log();
        unmount();
        return;
    }
    state_ = State::kMounted;
}

ShareMount::~ShareMount()
{
    if (!backing_.empty())
        unmount();
}

bool ShareMount::mounted() const
{
    // Read without touching the mount, which may not answer yet.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        if (type == "fuse.sharefs" && unescapeMountPath(point) == mountPoint_.string())
            return true;
    }
    return false;
}

::testing::AssertionResult ShareMount::waitForOpens(const std::filesystem::path& file, unsigned count) const
{
    std::string error;
    unsigned opens = 0;
    const bool reached = waitUntil(
        [&] {
            char value[32];
            const ssize_t size = ::getxattr(file.c_str(), "user.sharefs.opens", value, sizeof value);
            if (size < 0) {
                error = std::strerror(errno);
                return true;
            }
            const auto [end, parsed] = std::from_chars(value, value + size, opens);
            if (parsed != std::errc() || end != value + size) {
                error = "not a number: " + std::string(value, static_cast<size_t>(size));
                return true;
            }
            return opens <= count;
        },
        kHangLimit);
    if (!error.empty())
        return ::testing::AssertionFailure() << "sharefs's count of the opens of " << file << ": " << error;
    if (!reached)
        return ::testing::AssertionFailure() << file << " still has " << opens << " opens on the share, not "
                                             << count << ": a release never came";
    return ::testing::AssertionSuccess();
}

void ShareMount::unmount()
{
    // sharefs unmounts as it ends; should it not have, the mount is
    // detached here, so no test leaves one behind.
    if (sharefs_) {
        sharefs_->terminate();
        // It ends cleanly on SIGTERM: anything else (a crash, a sanitizer's
        // report) is a fault of the share the test ran on.
        const std::optional<int> status = sharefs_->wait(0ms);
        if (ok() && (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0))
            ADD_FAILURE() << "sharefs ended badly (wait status " << (status ? std::to_string(*status) : "none")
                          << "): " << sharefs_->log();
        sharefs_.reset();
    }
    if (mounted() && ::umount2(mountPoint_.c_str(), MNT_DETACH) != 0)
        runShell("fusermount3 -u -z " + shellQuote(mountPoint_.string()) + " 2>&1");
    if (mounted())
        return; // nothing is removed through a share that is still there
    std::error_code error;
    std::filesystem::remove(mountPoint_, error);
    std::filesystem::remove_all(backing_, error);
}

} // namespace testsupport
