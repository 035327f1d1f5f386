// The local media scanner: what counts as a photo or a video, the folder
// walk (recursion, links, the program's own folders, unreadable folders,
// files that cannot be decoded) and the list of one folder's media.
#include "app/localmediascanner.h"
#include "camgen/camera_video.h"
#include "support/permissions.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "platform/win32/utf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using testsupport::shellQuote;

namespace {

// Builds the path without a trailing separator; Folder adds the "/" that records keep in
// strFolder.
CString Wide(const fs::path& path) { return CString(path.c_str()); }
CString Folder(const fs::path& path) { return Wide(path) + L"/"; }

// Full paths of every record, sorted.
std::multiset<std::wstring> Paths(const FileDateGroups& groups)
{
    // A multiset, so a file recorded twice shows up twice instead of being merged.
    std::multiset<std::wstring> paths;
    for (const auto& [date, items] : groups)
        for (const auto& item : items)
            paths.insert((item.strFolder + item.strFileName).str());
    return paths;
}

// Returns the first record whose name matches exactly, or nullptr; the pointer is valid only while
// the groups live.
const _tagFileExploreItemInfo* Find(const FileDateGroups& groups, const wchar_t* name)
{
    for (const auto& [date, items] : groups)
        for (const auto& item : items)
            if (item.strFileName == name)
                return &item;
    return nullptr;
}

void MakeJpeg(const fs::path& out, int width = 640, int height = 320)
{
    // A fatal assertion inside a void helper only returns from the helper; the calling test goes
    // on unless it checks for failure itself.
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(width) + "x" +
                                    std::to_string(height) + " -frames:v 1 " + shellQuote(out)),
              0);
}

void MakeVideo(const fs::path& out)
{
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 15;
    options.repeatFirstFrame = true;
    std::string error;
    // error is filled only when writing fails and is printed with the failure.
    ASSERT_TRUE(camgen::writeCameraVideo(out.string(), camgen::makeTestScene(64, 32), options, &error)) << error;
}

size_t BmpFiles(const fs::path& folder)
{
    size_t count = 0;
    // Counts only .bmp files directly inside the folder, without descending into sub folders.
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().extension() == ".bmp";
    return count;
}

} // namespace

TEST(LocalMediaScanner, ExtensionsAsTheFilterTextsHaveThem)
{
    struct Case {
        const wchar_t* name;
        bool image, movie;
    };
    const Case cases[] = {
        {L"IMG.JPG", true, false},       {L"a.jpeg", true, false},        {L"a.png", true, false},
        {L"a.gif", true, false},         {L"a.bmp", true, false},         {L"a.exif", true, false},
        {L"clip.MKV", false, true},      {L"a.mp4", false, true},         {L"a.ts", false, true},
        {L"a.dpg", false, true},         {L"a.rmvb", false, true},        {L"a.mpga", false, true},
        // In both lists.
        {L"movie.flv", true, true},
        // Entries that never match: a space before ";", upper case, descriptions.
        {L"scan.tiff", false, false},    {L"scan.PGM", false, false},     {L"image.svg", false, false},
        {L"a.pbm", false, false},        {L"a.pnm", false, false},        {L"a.ppm", false, false},
        {L"a.etc", false, false},        {L"a.rmvb,", false, false},
        // No extension, or a dot only in the folder.
        {L"README", false, false},       {L"dir.jpg/file", false, false}, {L"name.", false, false},
        {L"/photos/x.JPEG", true, false}, {L"archive.tar.gz", false, false}, {L"a.t", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CLocalMediaScanner::IsImageFile(c.name), c.image) << CString(c.name).str().size();
        EXPECT_EQ(CLocalMediaScanner::IsMovieFile(c.name), c.movie);
        // IsMediaFile is the two checks ORed, so movie.flv, which is in both lists, is still a
        // single media file.
        EXPECT_EQ(CLocalMediaScanner::IsMediaFile(c.name), c.image || c.movie);
    }
}

// Only the names the scan gives its thumbnails: a later run removes these.
TEST(LocalMediaScanner, ThumbnailNamesAreTheBracedUpperCaseGuidForm)
{
    struct Case {
        const wchar_t* name;
        bool thumbnail;
    };
    const Case cases[] = {
        {L"{4105F5F6-28AF-4011-898C-AC1D59B40B47}.bmp", true},
        {L"{00000000-0000-0000-0000-000000000000}.bmp", true},
        {L"{4105f5f6-28af-4011-898c-ac1d59b40b47}.bmp", false}, // lower case
        {L"{4105F5F6-28AF-4011-898C-AC1D59B40B4G}.bmp", false}, // not hexadecimal
        {L"4105F5F6-28AF-4011-898C-AC1D59B40B47.bmp", false},   // no braces
        {L"{4105F5F628AF4011898CAC1D59B40B47}.bmp", false},     // no hyphens
        {L"{4105F5F6-28AF-4011-898C-AC1D59B40B4}.bmp", false},  // a digit short
        {L"{4105F5F6-28AF-4011-898CA-C1D59B40B47}.bmp", false}, // a hyphen moved
        {L"{4105F5F6-28AF-4011-898C-AC1D59B40B47}.BMP", false},
        {L"{4105F5F6-28AF-4011-898C-AC1D59B40B47}.bmp.bak", false},
        {L"{4105F5F6-28AF-4011-898C-AC1D59B40B47}", false},
        {L"x{4105F5F6-28AF-4011-898C-AC1D59B40B47}.bmp", false},
        {L"{not-a-guid}.bmp", false},
        {L"photo.bmp", false},
        {L"", false},
    };
    // Each name must match entirely: a brace, upper-case hex in 8-4-4-4-12 groups joined by
    // hyphens, a brace, then ".bmp" in lower case; any prefix, suffix or other case rejects it.
    for (const Case& c : cases)
        EXPECT_EQ(CLocalMediaScanner::IsThumbnailFileName(c.name), c.thumbnail) << c.name;
}

class ScannerTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree holds four media files the scan should take: top.jpg, sub/inner.JPG,
        // sub/deeper/pic.png and sub/VID_AA_1.mp4; the rest are there to be left out.
        fs::create_directories(root() / "sub" / "deeper");
        fs::create_directories(thumbs());
        MakeJpeg(root() / "top.jpg");
        MakeJpeg(root() / "sub" / "inner.JPG", 200, 100);
        ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i color=red:s=64x32 -frames:v 1 " +
                                        shellQuote(root() / "sub" / "deeper" / "pic.png")),
                  0);
        MakeVideo(root() / "sub" / "VID_AA_1.mp4");
        fs::copy_file(root() / "sub" / "VID_AA_1.mp4", root() / "clip.mp4");    // no "AA": not taken
        fs::copy_file(root() / "sub" / "VID_AA_1.mp4", root() / "clip_aa.mp4"); // lower case: not taken
        testsupport::writeFile(root() / "notes.txt", "text");
        testsupport::writeFile(root() / "scan.tiff", "tiff");
    }
    fs::path root() const { return dir_.path() / "media"; }
    // The thumbnail folder sits beside the scanned tree, not inside it.
    fs::path thumbs() const { return dir_.path() / "thumbs"; }

    testsupport::TempDir dir_{"scan"};
};

TEST_F(ScannerTree, RecursionRecordsThumbnailsAndTheVideoRule)
{
    CLocalMediaScanner scanner(Wide(thumbs()));
    FileDateGroups flat;
    // Without recursion only the top folder's photo is found, and the record still gets the
    // separator the argument lacked.
    scanner.ScanMediaFolder(Wide(root()), &flat, FALSE); // no trailing separator
    EXPECT_EQ(Paths(flat), (std::multiset<std::wstring>{Folder(root()).str() + L"top.jpg"}));

    FileDateGroups groups;
    scanner.ScanMediaFolder(Folder(root()), &groups, TRUE);
    EXPECT_EQ(Paths(groups), (std::multiset<std::wstring>{Folder(root()).str() + L"top.jpg",
                                                           Folder(root() / "sub").str() + L"inner.JPG",
                                                           Folder(root() / "sub").str() + L"VID_AA_1.mp4",
                                                           Folder(root() / "sub" / "deeper").str() + L"pic.png"}));
    // One date today: every file was just made.
    ASSERT_EQ(groups.size(), 1u);
    const auto& [date, items] = *groups.begin();
    EXPECT_EQ(date.GetLength(), 10);

    const auto* photo = Find(groups, L"inner.JPG");
    ASSERT_TRUE(photo);
    // Type "0" marks a photo; the extension is stored without its dot and with its case kept.
    EXPECT_EQ(photo->strFileType.str(), L"0");
    EXPECT_EQ(photo->strFileExt.str(), L"JPG");
    EXPECT_EQ(photo->strFileDate, date);
    EXPECT_EQ(photo->llFileSize, fs::file_size(root() / "sub" / "inner.JPG"));
    EXPECT_TRUE(photo->strDuration.IsEmpty());
    const auto* video = Find(groups, L"VID_AA_1.mp4");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->strFileType.str(), L"1");
    // The video's duration is written as hh:mm:ss.
    EXPECT_EQ(video->strDuration.str(), L"00:00:01");
    // Every thumbnail is a small BMP of its own in the thumbnail folder,
    // named by a new GUID; never a copy of the photo.
    std::set<std::wstring> thumbnails;
    for (const auto& item : items) {
        SCOPED_TRACE(CString(item.strFileName).str().size());
        // value() throws if the name is not valid UTF-16, failing this item loudly.
        const fs::path thumbnail(ulvo::WideToUtf8Strict(item.strThumbnail.str()).value());
        EXPECT_EQ(thumbnail.parent_path(), thumbs());
        EXPECT_EQ(thumbnail.extension(), ".bmp");
        // 38 = 32 hex digits + 4 hyphens + 2 braces.
        EXPECT_EQ(thumbnail.stem().string().size(), 38u);
        EXPECT_EQ(thumbnail.stem().string().front(), '{');
        EXPECT_TRUE(CLocalMediaScanner::IsThumbnailFileName(CString(thumbnail.filename().c_str()))) << thumbnail;
        const std::string bytes = testsupport::readFile(thumbnail);
        // 54 bytes is the size of a BMP's file and info headers, so a larger file holds pixel
        // data.
        ASSERT_GT(bytes.size(), 54u);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_LE(bytes.size(), 54u + 900u * 300u);
        thumbnails.insert(item.strThumbnail.str());
    }
    // Four different names: no two records share a thumbnail.
    EXPECT_EQ(thumbnails.size(), 4u);
    // The flat scan's thumbnail for top.jpg is still in the folder, so 4 + 1.
    EXPECT_EQ(BmpFiles(thumbs()), 4u + 1u); // and the flat scan's one
}

TEST_F(ScannerTree, LinksAreNotFollowedAndTheProgramsFoldersSkipped)
{
    // A link to a folder, a loop back to the top, a link to a photo, and
    // the thumbnail folder inside the scanned tree.
    fs::create_directory_symlink(root() / "sub", root() / "sub_link");
    fs::create_directory_symlink(root(), root() / "sub" / "deeper" / "loop");
    // A link to a file is listed as its own record, while folder links are not entered: the loop
    // back to the top would otherwise recurse without end.
    fs::create_symlink(root() / "top.jpg", root() / "linked.jpg");
    const fs::path inside = root() / "PelkoDownLoad" / "videoThumbnail";
    fs::create_directories(inside);
    fs::create_directories(root() / "ownscratch");
    MakeJpeg(root() / "ownscratch" / "l_x_int.jpg", 32, 16);

    CLocalMediaScanner scanner(Wide(inside));
    // Records found under this folder are left out even though its photo has a photo extension.
    scanner.SetSkippedFolders({Wide(root() / "ownscratch")});
    // Two rounds matter because .bmp counts as a photo: if the scan entered its own thumbnail
    // folder, round two would list round one's thumbnails.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        FileDateGroups groups;
        scanner.ScanMediaFolder(Wide(root()), &groups, TRUE);
        EXPECT_EQ(Paths(groups), (std::multiset<std::wstring>{Folder(root()).str() + L"top.jpg",
                                                               Folder(root()).str() + L"linked.jpg",
                                                               Folder(root() / "sub").str() + L"inner.JPG",
                                                               Folder(root() / "sub").str() + L"VID_AA_1.mp4",
                                                               Folder(root() / "sub" / "deeper").str() + L"pic.png"}));
        // The second scan does not feed on the first one's thumbnails.
        EXPECT_EQ(BmpFiles(inside), 5u * (round + 1));
    }
    // Choosing the thumbnail folder itself finds nothing.
    FileDateGroups own;
    // The thumbnail folder, though it holds ten BMPs, yields no records when chosen itself.
    scanner.ScanMediaFolder(Wide(inside), &own, TRUE);
    EXPECT_TRUE(own.empty());
}

TEST_F(ScannerTree, UnreadableFoldersAndBrokenFilesLeaveTheScanComplete)
{
    const std::string video = testsupport::readFile(root() / "sub" / "VID_AA_1.mp4");
    // The first third of a real video, cut off mid-file.
    testsupport::writeFile(root() / "broken_AA.mp4", video.substr(0, video.size() / 3));
    const std::string jpeg = testsupport::readFile(root() / "top.jpg");
    testsupport::writeFile(root() / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    fs::create_directories(root() / "locked");
    MakeJpeg(root() / "locked" / "hidden.jpg", 32, 16);
    // No permissions at all, so the scan cannot list this folder.
    fs::permissions(root() / "locked", fs::perms::none);

    FileDateGroups groups;
    {
        testsupport::ScopedPermissionChecks checks;
        CLocalMediaScanner scanner(Wide(thumbs()));
        scanner.ScanMediaFolder(Wide(root()), &groups, TRUE);
    }
    // Access is restored after the scanner is gone so the folder and its photo can be removed
    // again.
    fs::permissions(root() / "locked", fs::perms::owner_all);

    const auto paths = Paths(groups);
    // The four media files plus broken_AA.mp4 and truncated.jpg; hidden.jpg behind the locked
    // folder is missing.
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_FALSE(paths.count(Folder(root() / "locked").str() + L"hidden.jpg"));
    const auto* broken = Find(groups, L"broken_AA.mp4");
    ASSERT_TRUE(broken);
    // A video that cannot be decoded is still listed, with no thumbnail and no duration.
    EXPECT_TRUE(broken->strThumbnail.IsEmpty());
    EXPECT_TRUE(broken->strDuration.IsEmpty());
    const auto* truncated = Find(groups, L"truncated.jpg");
    ASSERT_TRUE(truncated);
    // No thumbnail of its own: the photo stands for itself.
    EXPECT_EQ(truncated->strThumbnail, truncated->strFolder + truncated->strFileName);
    // Only the four good files got thumbnails; neither broken file added one.
    EXPECT_EQ(BmpFiles(thumbs()), 4u);
}

TEST_F(ScannerTree, EdgeInputsAndStopping)
{
    CLocalMediaScanner scanner(Wide(thumbs()));
    FileDateGroups groups;
    // An empty path, a missing folder and a plain file each yield no records and leave the groups
    // empty.
    scanner.ScanMediaFolder(L"", &groups, TRUE);
    scanner.ScanMediaFolder(Wide(dir_.path() / "missing"), &groups, TRUE);
    scanner.ScanMediaFolder(Wide(root() / "notes.txt"), &groups, TRUE);
    EXPECT_TRUE(groups.empty());

    std::atomic<bool> stop{true};
    // The scanner reads the flag through this pointer, so the atomic must outlive any scan that
    // uses it; set beforehand, it stops the scan before any record or thumbnail.
    scanner.SetStopFlag(&stop);
    scanner.ScanMediaFolder(Wide(root()), &groups, TRUE);
    EXPECT_TRUE(groups.empty());
    EXPECT_EQ(BmpFiles(thumbs()), 0u);

    // A listing scanner writes no thumbnail files; photos show themselves.
    CLocalMediaScanner lister;
    // The groups are still empty from the stopped scan, so everything found here is new.
    lister.ScanMediaFolder(Wide(root()), &groups, TRUE);
    ASSERT_EQ(Paths(groups).size(), 4u);
    EXPECT_EQ(Find(groups, L"top.jpg")->strThumbnail.str(), Folder(root()).str() + L"top.jpg");
    // With no thumbnail folder a video gets no thumbnail at all, while a photo points at itself.
    EXPECT_TRUE(Find(groups, L"VID_AA_1.mp4")->strThumbnail.IsEmpty());
    EXPECT_EQ(BmpFiles(thumbs()), 0u);
}

TEST(LocalMediaScanner, ListsOneFolderLeavingOutANameIgnoringCase)
{
    testsupport::TempDir dir("list");
    for (const char* name : {"img1.JPG", "IMG2.png", "movie.flv", "clip.mp4", "a.MKV", "notes.txt"})
        testsupport::writeFile(dir.path() / name, "x");
    // A folder named like a photo is not listed.
    fs::create_directories(dir.path() / "folder.jpg");
    fs::create_directories(dir.path() / "sub");
    // Files in sub folders are not listed: this listing does not recurse.
    testsupport::writeFile(dir.path() / "sub" / "deep.jpg", "x");

    CLocalMediaScanner scanner;
    auto list = [&](const CString& folder, const wchar_t* leaveOut, BOOL movies) {
        // Seeded with "kept" to show ListMediaFiles appends to the vector rather than clearing it.
        std::vector<CString> names{L"kept"};
        scanner.ListMediaFiles(folder, leaveOut, &names, movies);
        std::set<std::wstring> out;
        for (const CString& n : names)
            out.insert(n.str());
        return out;
    };
    // With movies FALSE only image extensions count, and the left-out name matches img1.JPG
    // despite its case; movie.flv stays because .flv is also an image extension.
    EXPECT_EQ(list(Folder(dir.path()), L"IMG1.jpg", FALSE), (std::set<std::wstring>{L"kept", L"IMG2.png", L"movie.flv"}));
    // With TRUE only movie extensions count, so movie.flv, clip.mp4 and a.MKV are listed and the
    // photos are not.
    EXPECT_EQ(list(Folder(dir.path()), L"", TRUE), (std::set<std::wstring>{L"kept", L"movie.flv", L"clip.mp4", L"a.MKV"}));
    // An empty folder path adds nothing.
    EXPECT_EQ(list(L"", L"", TRUE), (std::set<std::wstring>{L"kept"}));
}
