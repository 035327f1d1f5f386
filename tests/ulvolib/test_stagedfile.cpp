// The names of staged files: what StagedFile makes is recognised, and
// nothing else, so that a later run removes only a killed run's files. A
// staged file is held (a lock another process sees) from its making to its
// end, the hold leaves every byte of its data free, and a clean-up removes
// only what nobody holds.
#include "ulvolib/stagedfile.h"

#include "support/filelock.h"
#include "support/permissions.h"
#include "support/sharemount.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

using testsupport::fileNames;
using testsupport::heldByAnotherProcess;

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

// Where byte-range locks are mandatory (an SMB share), every other open of
// the file, the export's writers among them, must read, write and lock its
// data while the hold stands.
TEST(StagedFileHold, TheHoldLeavesEveryByteOfTheDataFree)
{
    const testsupport::TempDir dir("free");
    StagedFile staged(dir.file("VID_1.mp4"));
    ASSERT_TRUE(staged.ok());
    std::string data(256 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    testsupport::writeFile(staged.path(), data);

    const int other = ::open(staged.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    std::string read(data.size(), 'x');
    EXPECT_EQ(::pread(other, read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, data);
    EXPECT_EQ(::pwrite(other, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    // An open file description's lock over every byte written, as a share's
    // client takes for a writer.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = static_cast<off_t>(data.size());
    EXPECT_EQ(::fcntl(other, F_OFD_SETLK, &range), 0) << std::strerror(errno);
    range.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &range), 0);
    // The hold itself is out of its reach, and lies past the data.
    range.l_type = F_WRLCK;
    range.l_len = 0;
    EXPECT_EQ(::fcntl(other, F_OFD_SETLK, &range), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(other, F_OFD_GETLK, &range), 0);
    EXPECT_EQ(range.l_type, F_WRLCK);
    EXPECT_GE(range.l_start, static_cast<off_t>(data.size()));
    ::close(other);

    // Another process likewise: the data is free, the file is held.
    EXPECT_TRUE(testsupport::lockableByAnotherProcess(staged.path(), 0, static_cast<off_t>(data.size())));
    EXPECT_TRUE(heldByAnotherProcess(staged.path()));
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(testsupport::readFile(dir.path() / "VID_1.mp4"), data);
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

    testsupport::FileLockHolder holder(folder / heldElsewhere);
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

// On a share whose byte-range locks are mandatory (SMB), the export's
// writers write the held file through opens of their own, and a clean-up
// there still finds it held.
TEST(StagedFileHold, OnAShareWithMandatoryLocksTheDataIsWrittenAndTheHoldStands)
{
    const testsupport::TempDir dir("staged-share");
    const testsupport::ShareMount share(dir.path());
    ULVO_REQUIRE_SHARE(share);
    const fs::path folder = share.path();
    const std::string loose = ".VID_2.mp4.aaaaaa.part";
    testsupport::writeFile(folder / loose, "a killed run's");
    StagedFile staged((folder / "VID_1.mp4").string());
    ASSERT_TRUE(staged.ok());
    const std::string data(64 * 1024, 'v');
    testsupport::writeFile(staged.path(), data);
    EXPECT_TRUE(testsupport::readFile(staged.path()) == data) << "the data did not reach the share";

    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    EXPECT_EQ(RemoveUnheldStagedFile(folderFd, fs::path(staged.path()).filename().string()).outcome,
              StagedFileRemoval::kHeld);
    EXPECT_EQ(RemoveUnheldStagedFile(folderFd, loose).outcome, StagedFileRemoval::kRemoved);
    ::close(folderFd);
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(fileNames(folder), std::vector<std::string>{"VID_1.mp4"});
    EXPECT_TRUE(testsupport::readFile(folder / "VID_1.mp4") == data);
}

// Where every lock is refused, no name can be held: nothing is reserved,
// each file made on the way goes again, and the reason is the lock's.
TEST(StagedFileHold, WhereEveryHoldIsRefusedNothingIsLeftAndTheLockIsTheReason)
{
    const testsupport::TempDir dir("staged-refused");
    const testsupport::ShareMount share(dir.path(), testsupport::ShareLocks::kRefused);
    ULVO_REQUIRE_SHARE(share);
    StagedFile staged((share.path() / "VID_1.mp4").string());
    EXPECT_FALSE(staged.ok());
    EXPECT_EQ(staged.error(), EACCES) << std::strerror(staged.error());
    EXPECT_TRUE(fileNames(share.path()).empty());
}
