/*
 * Tests the file-record helpers in records: the size and date text, and the two ways of filling a
 * file entry. FillFileOpenInfo reads a file by folder and name. ReadFileFacts followed by
 * FillScannedFileInfo builds the same entry from facts read beforehand. The tests check that both
 * give the same date and size text in several time zones. ScopedTimeZone changes TZ around each
 * date check, and the date the system's own date command prints for the file serves as an
 * independent check.
 */
#include "records/fileinfo.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for the scope and restores the previous value.
class ScopedTimeZone {
public:
    // Keeps the old TZ by value, because the pointer getenv returns may no longer hold it once
    // setenv runs.
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        setenv("TZ", zone, 1);
        // tzset makes the C library's local-time conversions use the new TZ at once; without it,
        // the zone from before could still be in use.
        tzset();
    }
    // If TZ was unset before, it is unset again rather than set to an empty string, since an empty
    // TZ and no TZ need not mean the same zone.
    ~ScopedTimeZone()
    {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

// Trims trailing newlines and spaces from the command's output, so a date prints as exactly ten
// characters and a stat result compares equal to "0" or "-".
std::string Shell(const std::string& command)
{
    std::string out = testsupport::runCommand(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Converts to UTF-8 so each check compares against a narrow string literal.
std::string Utf8(const CString& text) { return ToUtf8(text); }

} // namespace

TEST(FileInfo, SizeTextAtEveryEdge)
{
    // Each boundary sits on either side of 1024, 1024², and 1024³. For example, 1048575 bytes is
    // just under 1 MB: it stays in KB and rounds to 1024.00KB, while 1048576 bytes becomes 1.00MB.
    // The largest value, 2^64−1, is about 2^64/2^30 = 17179869184 GB.
    struct Case { ULONGLONG bytes; const char* text; } const cases[] = {
        {0, "0.00KB"},
        {1, "0.00KB"},
        {1023, "1.00KB"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1572864, "1.50MB"},
        {1073741823, "1024.00MB"},
        {1073741824, "1.00GB"},
        {3221225472ULL, "3.00GB"},
        {4294967296ULL, "4.00GB"},
        {4831838208ULL, "4.50GB"},
        {5368709120ULL, "5.00GB"},
        {18446744073709551615ULL, "17179869184.00GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(records::FileSizeText(c.bytes)), c.text) << c.bytes;
}

TEST(FileInfo, DateTextIsTheLocalCalendarDateNearMidnight)
{
    // 2017-08-30 14:59:59 UTC and one second later.
    const std::time_t beforeJstMidnight = 1504105199;
    // These are POSIX TZ strings, where the offset is the number of hours to add to get UTC. JST-9
    // is nine hours ahead of UTC, so 14:59:59 UTC becomes 23:59:59 local time.
    struct Case { const char* zone; std::time_t when; const char* date; } const cases[] = {
        {"UTC0", beforeJstMidnight, "2017-08-30"},
        {"JST-9", beforeJstMidnight, "2017-08-30"},     // 23:59:59 local
        {"JST-9", beforeJstMidnight + 1, "2017-08-31"}, // 00:00:00 local, still the 30th in UTC
        {"EST5", 1504148400, "2017-08-30"},             // 2017-08-31 03:00 UTC is 22:00 the day before
        {"UTC0", 1504148400, "2017-08-31"},
        {"JST-9", 0, "1970-01-01"},
    };
    for (const auto& c : cases) {
        // Built inside the loop, so each case's zone is undone before the next case begins.
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(Utf8(records::FileDateText(c.when)), c.date) << c.zone << " " << c.when;
    }
}

TEST(FileInfo, BothRoadsAgreeWithTheSystemsLocalDateOfTheFile)
{
    testsupport::TempDir dir("fileinfo");
    const std::string path = dir.file("clip.MP4");
    testsupport::writeFile(path, std::string(1536, 'x'));
    // HST10 is ten hours behind UTC and JST-9 nine hours ahead, so near midnight UTC the three
    // zones can give three different calendar dates.
    const char* zones[] = {"JST-9", "HST10", "UTC0"};
    for (const char* z : zones) {
        ScopedTimeZone zone(z);
        // Independent oracle: coreutils' date of the birth time (else mtime).
        std::string stamp = Shell("stat -c %W '" + path + "'");
        // When stat cannot report a birth time, it prints 0 or "-" (or nothing). In that case the
        // check falls back to the modification time.
        if (stamp == "0" || stamp == "-" || stamp.empty())
            stamp = Shell("stat -c %Y '" + path + "'");
        const std::string expected = Shell(std::string("TZ=") + z + " date -d @" + stamp + " +%F");
        // date +%F prints YYYY-MM-DD. Any other length means the stat or date call failed, and the
        // comparisons below would be meaningless.
        ASSERT_EQ(expected.size(), 10u);

        _tagFileExploreItemInfo opened;
        opened.strFolder = CString(dir.path().string().c_str()) + L"/";
        opened.strFileName = L"clip.MP4";
        ASSERT_TRUE(records::FillFileOpenInfo(opened));
        EXPECT_EQ(Utf8(opened.strFileDate), expected) << z;
        EXPECT_EQ(Utf8(opened.strFileSize), "1.50KB");
        EXPECT_EQ(opened.llFileSize, 1536u);
        EXPECT_EQ(Utf8(opened.strFileExt), "MP4");
        EXPECT_EQ(Utf8(opened.strFileType), "MP4 File");

        // The size and created time filled in here go into FillScannedFileInfo unchanged, so any
        // difference from the opened record comes from how each path formats them.
        ULONGLONG size = 0;
        std::time_t created = 0;
        ASSERT_TRUE(records::ReadFileFacts(opened.strFolder + L"clip.MP4", size, created));
        _tagFileExploreItemInfo scanned;
        scanned.strFolder = opened.strFolder;
        records::FillScannedFileInfo(scanned, L"clip.MP4", size, created);
        EXPECT_EQ(scanned.strFileDate, opened.strFileDate) << z;
        EXPECT_EQ(scanned.strFileSize, opened.strFileSize);
        EXPECT_EQ(scanned.llFileSize, 1536u);
        EXPECT_EQ(Utf8(scanned.strFileName), "clip.MP4");
        EXPECT_EQ(Utf8(scanned.strFileExt), "MP4");
        EXPECT_EQ(Utf8(scanned.strFileType), "0"); // the scanner sets its own "0"/"1"
    }
}

TEST(FileInfo, ExtensionAndTypeTextOnTheFileOpenRoad)
{
    // The extension is the text after the last dot, with its case kept. The type label ignores
    // case and is "0" for anything other than MP4, JPEG/JPG, and PNG. A name that only begins with
    // a dot, or ends with one, has no extension.
    struct Case { const wchar_t* name; const char* ext; const char* type; } const cases[] = {
        {L"clip.MP4", "MP4", "MP4 File"},
        {L"clip.mp4", "mp4", "MP4 File"},
        {L"photo.jpeg", "jpeg", "JPEG File"},
        {L"photo.JPG", "JPG", "JPEG File"},
        {L"pic.Png", "Png", "PNG File"},
        {L"notes.txt", "txt", "0"},
        {L"archive.tar.gz", "gz", "0"},
        {L"movie.mp4.bak", "bak", "0"},
        {L".hidden", "", "0"},
        {L"noext", "", "0"},
        {L"trailing.", "", "0"},
        {L"\u5168\u666f.mp4", "mp4", "MP4 File"},
    };
    testsupport::TempDir dir("fileinfo");
    for (const auto& c : cases) {
        const CString name(c.name);
        testsupport::writeFile(dir.file(Utf8(name)), "abc");
        _tagFileExploreItemInfo item;
        item.strFolder = CString(dir.path().string().c_str()) + L"/";
        item.strFileName = name;
        EXPECT_TRUE(records::FillFileOpenInfo(item)) << Utf8(name);
        EXPECT_EQ(Utf8(item.strFileExt), c.ext) << Utf8(name);
        EXPECT_EQ(Utf8(item.strFileType), c.type) << Utf8(name);
        EXPECT_EQ(item.llFileSize, 3u) << Utf8(name);
    }
}

TEST(FileInfo, AVanishedFileStillGivesAListableRecord)
{
    testsupport::TempDir dir("fileinfo");
    _tagFileExploreItemInfo item;
    item.strFolder = CString(dir.path().string().c_str()) + L"/";
    item.strFileName = L"gone.jpg";
    // Set to a non-zero value first, to show that a failed read resets the size to 0 rather than
    // leaving the old value.
    item.llFileSize = 77;
    // Even on failure, the extension and type still come from the name alone, so the record can be
    // listed.
    EXPECT_FALSE(records::FillFileOpenInfo(item));
    EXPECT_EQ(item.llFileSize, 0u);
    EXPECT_EQ(Utf8(item.strFileSize), "0.00KB");
    EXPECT_TRUE(item.strFileDate.IsEmpty());
    EXPECT_EQ(Utf8(item.strFileExt), "jpg");
    EXPECT_EQ(Utf8(item.strFileType), "JPEG File");
}

TEST(FileInfo, ANameHoldingANulIsNotTheFileBeforeTheNul)
{
    testsupport::TempDir dir("fileinfo");
    testsupport::writeFile(dir.file("clip.MP4"), "x");
    const CString folder = CString(dir.path().string().c_str()) + L"/";
    ULONGLONG size = 0;
    std::time_t created = 0;
    EXPECT_TRUE(records::ReadFileFacts(folder + L"clip.MP4", size, created));
    // The length 13 keeps the NUL and the ".jpg" after it. If the name were cut at the NUL, it
    // would match the existing clip.MP4 and the read would wrongly succeed.
    EXPECT_FALSE(records::ReadFileFacts(folder + CString(std::wstring(L"clip.MP4\0.jpg", 13)), size, created));
}

TEST(FileInfo, DefaultsAndIndependentCopies)
{
    // A new export record starts with job index 0, status 0, type "0", nUnchecked 1, size 0, and
    // empty names.
    const _tagExportCodecingItemInfo record;
    EXPECT_EQ(record.nJobIndex, 0);
    EXPECT_EQ(record.nStatus, 0);
    EXPECT_TRUE(record.strOutputFolder.IsEmpty());
    EXPECT_EQ(Utf8(record.strFileType), "0");
    EXPECT_EQ(record.nUnchecked, 1);
    EXPECT_EQ(record.llFileSize, 0u);
    EXPECT_TRUE(record.strFileName.IsEmpty());

    _tagExportCodecingItemInfo original;
    original.strFileName = L"a.mp4";
    original.nJobIndex = 4;
    original.strOutputFolder = L"/out/";
    // After the copy, changing the copy must leave the original unchanged. That includes the
    // strings, which must not share storage.
    _tagExportCodecingItemInfo copy = original;
    copy.strFileName += L"x";
    copy.nJobIndex = 5;
    copy.strOutputFolder = L"/other/";
    EXPECT_EQ(Utf8(original.strFileName), "a.mp4");
    EXPECT_EQ(original.nJobIndex, 4);
    EXPECT_EQ(Utf8(original.strOutputFolder), "/out/");
    const _tagFileExploreItemInfo filePart = copy; // the file part alone
    EXPECT_EQ(Utf8(filePart.strFileName), "a.mp4x");
}
