// The names of staged files: what StagedFile makes is recognised, and
// nothing else, so that a later run removes only a killed run's files.
#include "ulvolib/stagedfile.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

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
