#pragma once
// An output file written under a hidden name beside its destination and
// moved into place only once it is complete, so that a failed or
// interrupted export never leaves a half-written file under the name a user
// or a later step takes for finished.
//
// While it exists, the staged file is held: an advisory lock (flock) on it,
// taken when the name is reserved and kept until the commit or the discard.
// A start-up clean-up removes only staged files nobody holds, so it never
// takes one from a program still writing it, on this machine or, through a
// network file system's locks, another. A rewrite through a copy onto a held
// staged file (another StagedFile committed onto it) passes the lock on, so
// the name stays held throughout.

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
    const std::string& path() const { return stagedPath; }
    const std::string& destinationPath() const { return destination; }

    // Renames the staged file onto the destination (replacing a file there).
    // False (traced) when that fails; the staged file is then removed.
    [[nodiscard]] bool commit();
    // Removes the staged file now.
    void discard();

private:
    // With the live list's mutex held:
    // makes lockFd hold the file now at stagedPath, should a writer have
    // put a new one in place of the one it held;
    void holdCurrentFile();
    // removes the staged file, then releases it;
    void removeFile();
    // gives up the hold and the name.
    void release();

    std::string destination;
    std::string stagedPath;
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
// regular file that nobody holds: its lock is taken without waiting and
// kept until the name is gone. Links, folders and held files stay.
[[nodiscard]] StagedFileRemoval RemoveUnheldStagedFile(int folderFd, const std::string& name);
