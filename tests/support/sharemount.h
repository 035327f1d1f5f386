#pragma once
// A stand-in for an SMB share: tools/sharefs mounted over a fresh backing
// folder, with the share's mandatory byte-range locks.
//
// A test on it skips only where FUSE cannot be used here: /dev/fuse cannot
// be opened for reading and writing or is no FUSE device, or the mount is
// refused for lack of permission. Any other failure (sharefs ends at once,
// crashes, never mounts, does not answer) is a broken stand-in, and fails
// the test: ULVO_REQUIRE_SHARE does both.
//
// Where it falls short of the share: the SMB client drops an open's locks
// before close() returns, but sharefs drops an open's OFD and flock locks
// only when the kernel tells it the open is released, some time after the
// last close of its description (or after a killed holder was reaped).
// A lock or I/O probe that follows such a close first waits with
// waitForOpens(). Classic POSIX locks need no wait: they go with the close
// by their process.

#include "support/childprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// What the share does with a lock asked for.
enum class ShareLocks { kGranted, kRefused };

class ShareMount {
public:
    // Mounts the share at <folder>/share over <folder>/share-backing and
    // returns once the mount point is the mounted file system. `program`
    // stands for sharefs (tests of this class's verdicts). A share of
    // refused locks stands for a server that grants none.
    explicit ShareMount(const std::filesystem::path& folder, ShareLocks locks = ShareLocks::kGranted);
    ShareMount(const std::filesystem::path& folder, const std::string& program,
               ShareLocks locks = ShareLocks::kGranted);
    // Ends sharefs and makes sure the share is unmounted.
    ~ShareMount();
    ShareMount(const ShareMount&) = delete;
    ShareMount& operator=(const ShareMount&) = delete;

    bool ok() const { return state_ == State::kMounted; }
    // FUSE cannot be used here: the test is skipped, not failed.
    bool unusable() const { return state_ == State::kUnusable; }
    // Why it is not mounted, with sharefs's log.
    const std::string& failure() const { return failure_; }
    // The mount point: the share as programs see it.
    const std::filesystem::path& path() const { return mountPoint_; }
    // The folder the share keeps its files in, beside the mount.
    const std::filesystem::path& backing() const { return backing_; }

    // Waits until sharefs has at most `count` opens of `file` (on the
    // share) not yet released, so that the locks of the others are gone.
    ::testing::AssertionResult waitForOpens(const std::filesystem::path& file, unsigned count) const;

private:
    enum class State { kMounted, kUnusable, kBroken };

    bool mounted() const;
    void unmount();

    State state_ = State::kBroken;
    std::filesystem::path backing_;
    std::filesystem::path mountPoint_;
    std::unique_ptr<ChildProcess> sharefs_;
    std::string failure_;
};

} // namespace testsupport

// In a test, or its fixture's SetUp: skips it where FUSE cannot be used,
// fails it where the share stand-in is broken.
#define ULVO_REQUIRE_SHARE(share) \
    do { \
        if ((share).unusable()) \
            GTEST_SKIP() << (share).failure(); \
        if (!(share).ok()) \
            GTEST_FAIL() << "the share stand-in is broken: " << (share).failure(); \
    } while (false)
