#pragma once
// An output file written under a hidden name beside its destination and
// moved into place only once it is complete, so that a failed or
// interrupted export never leaves a half-written file under the name a user
// or a later step takes for finished.

#include <optional>
#include <string>
#include <string_view>

class StagedFile {
public:
    // Reserves a fresh name (".<name>.XXXXXX.part") in the destination's
    // folder by creating it empty. ok() tells whether that worked.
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
    std::string destination;
    std::string stagedPath;
};

// The destination's file name when fileName is a name StagedFile makes
// (".<name>.XXXXXX.part", X a letter or digit); nullopt otherwise. Lets a
// later run recognise what a killed one left behind.
[[nodiscard]] std::optional<std::string_view> StagedFileDestinationName(std::string_view fileName);
