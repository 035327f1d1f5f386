#include "support/sharemount.h"

#include "support/hanglimit.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

} // namespace

ShareMount::ShareMount(const std::filesystem::path& folder)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        failure_ = std::string("FUSE is not available: /dev/fuse: ") + std::strerror(errno);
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
    sharefs_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ULVO_SHAREFS_PATH, backing_.string(), mountPoint_.string()},
        std::map<std::string, std::string>{}, log);
    std::optional<int> ended;
    waitUntil([&] { return mounted() || (ended = sharefs_->wait(0ms)).has_value(); }, kHangLimit);
    if (!mounted()) {
        failure_ = "sharefs did not mount " + mountPoint_.string() +
                   (ended ? " (it ended, wait status " + std::to_string(*ended) + "): " : ": ") + sharefs_->log();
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
    }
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
