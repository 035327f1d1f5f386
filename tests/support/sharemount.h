#pragma once
// A stand-in for an SMB share: tools/sharefs mounted over a fresh backing
// folder, with the share's mandatory byte-range locks. Where FUSE cannot be
// used (no /dev/fuse, mounting not permitted), ok() is false and failure()
// says why, for the test to skip.

#include "support/childprocess.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

class ShareMount {
public:
    // Mounts the share at <folder>/share over <folder>/share-backing and
    // returns once the mount point is the mounted file system.
    explicit ShareMount(const std::filesystem::path& folder);
    // Ends sharefs and makes sure the share is unmounted.
    ~ShareMount();
    ShareMount(const ShareMount&) = delete;
    ShareMount& operator=(const ShareMount&) = delete;

    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // The mount point: the share as programs see it.
    const std::filesystem::path& path() const { return mountPoint_; }
    // The folder the share keeps its files in, beside the mount.
    const std::filesystem::path& backing() const { return backing_; }

private:
    bool mounted() const;
    void unmount();

    std::filesystem::path backing_;
    std::filesystem::path mountPoint_;
    std::unique_ptr<ChildProcess> sharefs_;
    std::string failure_;
};

} // namespace testsupport
