// The start-up clean-up of a killed run's files, called as the start calls
// it: a staged export goes only when no program holds it, and thumbnails
// go only from this user's folder and only this user's.
#include "app/leftovers.h"

#include "support/filelock.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

CString Folder(const fs::path& path) { return CString((path.wstring() + L"/").c_str()); }

} // namespace

// A child process holding the file stands in for a program on another
// machine that shares the home folder, or one started without the
// single-instance lock.
TEST(Leftovers, AStagedExportAProgramHoldsStays)
{
    const testsupport::TempDir dir("leftovers");
    const fs::path out = dir.path() / "Ulvo360";
    fs::create_directories(out);
    const std::string held = ".VID_0007_1.mp4.aB3xY9.part";
    const std::string loose = ".IMG_0042_2.JPG.000000.part";
    // Copies a killed run staged beside its staged exports while rewriting
    // them: held and not, a photo's within a copy, one beside a user's
    // file (not an export's), and near misses.
    const std::string heldCopy = ".." + held.substr(1) + ".Qw3rT5.part";
    const std::string looseCopy = "..VID_0008_1.mp4.cD4zZ0.part.x1Y2z3.part";
    const std::string copyOfCopy = "...IMG_0043_1.jpg.aaaaaa.part.bbbbbb.part.cccccc.part";
    const std::string besideNotes = "..notes.txt.aaaaaa.part.bbbbbb.part";
    const std::string nearMiss = "..VID_0009_1.mp4.part.x1Y2z3.part";
    for (const std::string& name : {held, loose, heldCopy, looseCopy, copyOfCopy, besideNotes, nearMiss,
                                    std::string(".VID_1.mp4.part"), std::string("notes.txt")})
        testsupport::writeFile(out / name, "bytes of " + name);
    testsupport::FileLockHolder holder(out / held);
    ASSERT_TRUE(holder.ok()) << holder.log();
    testsupport::FileLockHolder copyHolder(out / heldCopy);
    ASSERT_TRUE(copyHolder.ok()) << copyHolder.log();

    ulvo::app::RemoveLeftoversOfKilledRuns(Folder(out), CString());
    EXPECT_EQ(testsupport::fileNames(out), (std::vector<std::string>{heldCopy, nearMiss, besideNotes, held,
                                                                     ".VID_1.mp4.part", "notes.txt"}));
    EXPECT_EQ(testsupport::readFile(out / held), "bytes of " + held);
    EXPECT_EQ(testsupport::readFile(out / heldCopy), "bytes of " + heldCopy);

    holder.terminate();
    copyHolder.terminate();
    ulvo::app::RemoveLeftoversOfKilledRuns(Folder(out), CString());
    EXPECT_EQ(testsupport::fileNames(out),
              (std::vector<std::string>{nearMiss, besideNotes, ".VID_1.mp4.part", "notes.txt"}));
}

// The thumbnail folder is on the data drive, which users may share.
TEST(Leftovers, ThumbnailsGoOnlyFromThisUsersFolderAndOnlyThisUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user can only be made as root";
    const uid_t other = 65534;
    const testsupport::TempDir dir("leftovers");
    const fs::path mine = dir.path() / "mine";
    const fs::path theirs = dir.path() / "theirs";
    const std::string a = "{4105F5F6-28AF-4011-898C-AC1D59B40B47}.bmp";
    const std::string b = "{00000000-0000-0000-0000-00000000000A}.bmp";
    for (const fs::path& folder : {mine, theirs}) {
        fs::create_directories(folder);
        for (const std::string& name : {a, b})
            testsupport::writeFile(folder / name, "thumbnail");
    }
    // In this user's folder, another user's thumbnail; in another user's
    // folder, this user's thumbnails.
    ASSERT_EQ(::chown((mine / b).c_str(), other, other), 0);
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);

    ulvo::app::RemoveLeftoversOfKilledRuns(CString(), Folder(mine));
    ulvo::app::RemoveLeftoversOfKilledRuns(CString(), Folder(theirs));
    EXPECT_EQ(testsupport::fileNames(mine), std::vector<std::string>{b});
    EXPECT_EQ(testsupport::fileNames(theirs), (std::vector<std::string>{b, a}));
}
