#pragma once
// An output file written under a hidden name beside its destination and
// moved into place only once it is complete, so that a failed or
// interrupted export never leaves a half-written file under the name a user
// or a later step takes for finished.
//
// While it exists, the staged file is held: a write lock on a single byte
// far past any file's end (an open-file-description lock, fcntl
// F_OFD_SETLK), taken on the descriptor that reserves the name and kept
// until the commit or the discard. A start-up clean-up removes only staged
// files nobody holds, so it never takes one from a program still writing
// it, on this machine or, through a network file system's locks, another.
// The lock covers no byte of the data: a share whose byte-range locks are
// mandatory (SMB) lets every other open of the file read and write it.
//
// The hold is on the file, not on its name: write the staged file in place,
// by its path. A file renamed onto that path would not be held.

#include <optional>
#include <string>
#include <string_view>

class StagedFile {
public:
    // Reserves a fresh name (".<name>.XXXXXX.part") in the destination's
    // folder by creating it empty, and holds it. ok() tells whether that
    // worked.
    explicit StagedFile(std::string destination);
    // Removes the staged file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool ok() const { return !stagedPath.empty(); }
    // Why the name could not be reserved or the commit failed: an errno
    // value (0 when neither happened).
    int error() const { return failureError; }
    const std::string& path() const { return stagedPath; }
    const std::string& destinationPath() const { return destination; }

    // Syncs the staged file to storage, then renames it onto the
    // destination (replacing a file there). False (traced, error() says
    // why) when either fails; the staged file is then removed.
    [[nodiscard]] bool commit();
    // Removes the staged file now.
    void discard();

private:
    // Gives up the hold and the name.
    void release();

    std::string destination;
    std::string stagedPath;
    int failureError = 0;
    // Open on the staged file, and holding its lock where the file system
    // has locks (where it has none, no clean-up can lock the file either,
    // so none removes it).
    int lockFd = -1;
};

// The destination's file name when fileName is a name StagedFile makes
// (".<name>.XXXXXX.part", X a letter or digit); nullopt otherwise. Lets a
// later run recognise what a killed one left behind.
[[nodiscard]] std::optional<std::string_view> StagedFileDestinationName(std::string_view fileName);

// What became of a staged file a clean-up found.
struct StagedFileRemoval {
    enum Outcome {
        kRemoved,
        // A program (this one or another, here or on another machine)
        // holds it: it is being written.
        kHeld,
        // Not a regular file, replaced meanwhile, or error (errno value,
        // or 0) tells why it could not be removed.
        kKept,
    };
    Outcome outcome;
    int error = 0;
};

// Removes the file `name` of the folder open as folderFd when it is a
// regular file that nobody holds: the hold's lock is taken without waiting
// and kept until the name is gone. Links, folders and held files stay.
[[nodiscard]] StagedFileRemoval RemoveUnheldStagedFile(int folderFd, const std::string& name);

// What a user is told when the output `what` ("the exported photo") could
// not be written to path: its folder, and the system's reason (error, an
// errno value).
[[nodiscard]] std::string OutputCannotBeWritten(std::string_view what, const std::string& path, int error);
