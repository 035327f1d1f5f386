// The names of staged files: what StagedFile makes is recognised, and
// nothing else, so that a later run removes only a killed run's files. A
// staged file is held (flock) from its making to its end, through rewrites,
// and a clean-up removes only what nobody holds.
#include "ulvolib/stagedfile.h"

#include "support/filelock.h"
#include "support/permissions.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "ulvolib/exifparser/exifcopies.h"
#include "ulvolib/exifparser/filerewrite.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(StagedFileName, OnlyTheFormStagedFileMakesGivesItsDestination)
{
    struct Case {
        const char* name;
        std::optional<std::string> destination;
    };
    const Case cases[] = {
        {".VID_0007_123.mp4.aB3xY9.part", "VID_0007_123.mp4"},
        {".IMG_1.JPG.000000.part", "IMG_1.JPG"},
        {"..hidden.mp4.ZZZZZZ.part", ".hidden.mp4"},
        {".a.b.c.abcdef.part", "a.b.c"},
        {".x.abcdef.part", "x"},
        // Not hidden, no name, no suffix, a suffix of another length or of
        // other characters, another ending.
        {"VID_1.mp4.abcdef.part", std::nullopt},
        {"..abcdef.part", std::nullopt},
        {".VID_1.mp4.part", std::nullopt},
        {".VID_1.mp4.abcde.part", std::nullopt},
        {".VID_1.mp4.abcdefg.part", std::nullopt},
        {".VID_1.mp4.abc-ef.part", std::nullopt},
        {".VID_1.mp4.abc.ef.part", std::nullopt},
        {".VID_1.mp4_abcdef.part", std::nullopt},
        {".hidden.mp4.abcdef.partial", std::nullopt},
        {".hidden.mp4.abcdef.PART", std::nullopt},
        {".hidden.mp4.abcdef.part~", std::nullopt},
        {"dir/.VID_1.mp4.abcdef.part", std::nullopt},
        {".abcdef.part", std::nullopt},
        {".part", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto destination = StagedFileDestinationName(c.name);
        EXPECT_EQ(destination ? std::optional<std::string>(*destination) : std::nullopt, c.destination);
    }
}

TEST(StagedFileName, TheNamesStagedFileMakesAreRecognised)
{
    const testsupport::TempDir dir("staged");
    for (const char* name : {"VID_0007_-42.mp4", "IMG_0042_7.JPG", ".hidden.jpg"}) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 20; ++i) {
            StagedFile staged((dir.path() / name).string());
            ASSERT_TRUE(staged.ok());
            const std::string made = fs::path(staged.path()).filename().string();
            const auto destination = StagedFileDestinationName(made);
            ASSERT_TRUE(destination) << made;
            EXPECT_EQ(*destination, name);
        }
    }
}

namespace {

using testsupport::shellQuote;

using testsupport::heldByAnotherProcess;
using testsupport::fileNames;

ino_t Inode(const fs::path& file)
{
    struct stat facts {};
    EXPECT_EQ(::stat(file.c_str(), &facts), 0) << file;
    return facts.st_ino;
}

} // namespace

TEST(StagedFileHold, HeldFromItsMakingUntilItsCommitOrDiscard)
{
    const testsupport::TempDir dir("held");
    {
        StagedFile committed(dir.file("VID_1.mp4"));
        ASSERT_TRUE(committed.ok());
        EXPECT_TRUE(heldByAnotherProcess(committed.path()));
        testsupport::writeFile(committed.path(), "video");
        EXPECT_TRUE(heldByAnotherProcess(committed.path())) << "writing it by name keeps it held";
        ASSERT_TRUE(committed.commit());
        EXPECT_FALSE(heldByAnotherProcess(dir.path() / "VID_1.mp4")) << "a finished file is nobody's";
    }
    std::string discardedPath;
    {
        StagedFile discarded(dir.file("VID_2.mp4"));
        ASSERT_TRUE(discarded.ok());
        discardedPath = discarded.path();
        EXPECT_TRUE(heldByAnotherProcess(discarded.path()));
        discarded.discard();
    }
    {
        StagedFile dropped(dir.file("VID_3.mp4"));
        ASSERT_TRUE(dropped.ok());
        EXPECT_TRUE(heldByAnotherProcess(dropped.path()));
    }
    EXPECT_EQ(fileNames(dir.path()), std::vector<std::string>{"VID_1.mp4"});
    EXPECT_EQ(testsupport::readFile(dir.path() / "VID_1.mp4"), "video");
}

// An export rewrites its staged file through a copy (metadata, the
// spherical box): the copy replaces it under its name, and the name stays
// held, so no clean-up takes the export meanwhile.
TEST(StagedFileHold, ARewriteThroughACopyKeepsTheNameHeld)
{
    const testsupport::TempDir dir("rewritten");
    const fs::path photo = dir.path() / "photo.jpg";
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x32 -frames:v 1 " +
                                    shellQuote(photo.string())),
              0);
    struct Rewrite {
        const char* name;
        std::function<bool(const std::string&)> change;
    };
    const Rewrite rewrites[] = {
        {"copy",
         [](const std::string& path) {
             return rewriteFileThroughCopy("test", path.c_str(), [](const std::string& copy) {
                 testsupport::writeFile(copy, testsupport::readFile(copy) + " and more");
                 return true;
             });
         }},
        {"GPano XMP", [](const std::string& path) { return writeGPanoXMPInPlace(path.c_str()); }},
        // A change that itself writes a new file in the copy's place, as
        // some libraries save.
        {"replaced copy",
         [](const std::string& path) {
             return rewriteFileThroughCopy("test", path.c_str(), [](const std::string& copy) {
                 const std::string next = copy + ".new";
                 testsupport::writeFile(next, testsupport::readFile(copy) + " saved anew");
                 return std::rename(next.c_str(), copy.c_str()) == 0;
             });
         }},
    };
    for (const Rewrite& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        const fs::path destination = dir.path() / (std::string(rewrite.name) + ".jpg");
        StagedFile staged(destination.string());
        ASSERT_TRUE(staged.ok());
        const std::string before = testsupport::readFile(photo);
        testsupport::writeFile(staged.path(), before);
        const ino_t first = Inode(staged.path());

        ASSERT_TRUE(rewrite.change(staged.path()));
        EXPECT_NE(Inode(staged.path()), first) << "not rewritten through a copy";
        EXPECT_NE(testsupport::readFile(staged.path()), before);
        EXPECT_TRUE(heldByAnotherProcess(staged.path()));
        const std::string after = testsupport::readFile(staged.path());

        ASSERT_TRUE(staged.commit());
        EXPECT_EQ(testsupport::readFile(destination), after);
        EXPECT_FALSE(heldByAnotherProcess(destination));
    }
    EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"GPano XMP.jpg", "copy.jpg", "photo.jpg", "replaced copy.jpg"}));
}

// The clean-up's side: a staged file goes only when nobody holds it. A
// child process holding it stands in for a program on another machine.
TEST(StagedFileRemoval, OnlyARegularFileNobodyHoldsIsRemoved)
{
    const testsupport::TempDir dir("removal");
    const fs::path folder = dir.path();
    const std::string loose = ".VID_1.mp4.aaaaaa.part";
    const std::string readOnly = ".VID_7.mp4.ffffff.part";
    const std::string heldElsewhere = ".VID_2.mp4.bbbbbb.part";
    const std::string link = ".VID_3.mp4.cccccc.part";
    const std::string subfolder = ".VID_4.mp4.dddddd.part";
    for (const std::string& name : {loose, heldElsewhere, readOnly, std::string("target")})
        testsupport::writeFile(folder / name, "bytes of " + name);
    fs::permissions(folder / readOnly, fs::perms::owner_read, fs::perm_options::replace);
    fs::create_symlink(folder / "target", folder / link);
    fs::create_directory(folder / subfolder);
    StagedFile heldHere(dir.file("VID_5.mp4"));
    ASSERT_TRUE(heldHere.ok());
    const std::string heldHereName = fs::path(heldHere.path()).filename().string();

    testsupport::FileLockHolder holder(folder / heldElsewhere,
                                       folder.parent_path() / (folder.filename().string() + "-holder.log"));
    ASSERT_TRUE(holder.ok()) << holder.log();

    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    // The read-only file is read-only to this thread even as root.
    const testsupport::ScopedPermissionChecks checks;
    struct Case {
        std::string name;
        StagedFileRemoval::Outcome outcome;
    };
    const Case cases[] = {
        {heldElsewhere, StagedFileRemoval::kHeld}, {heldHereName, StagedFileRemoval::kHeld},
        {link, StagedFileRemoval::kKept},          {subfolder, StagedFileRemoval::kKept},
        {".VID_6.mp4.eeeeee.part", StagedFileRemoval::kKept}, {loose, StagedFileRemoval::kRemoved},
        {readOnly, StagedFileRemoval::kRemoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemoveUnheldStagedFile(folderFd, c.name).outcome, c.outcome);
    }
    EXPECT_EQ(fileNames(folder), (std::vector<std::string>{heldElsewhere, link, subfolder, heldHereName, "target"}));
    EXPECT_EQ(testsupport::readFile(folder / "target"), "bytes of target");
    EXPECT_TRUE(heldByAnotherProcess(heldHere.path())) << "a clean-up's try left it held";

    // Once its holder has ended, the same file goes.
    holder.terminate();
    EXPECT_EQ(RemoveUnheldStagedFile(folderFd, heldElsewhere).outcome, StagedFileRemoval::kRemoved);
    EXPECT_FALSE(fs::exists(folder / heldElsewhere));
    ::close(folderFd);
}
