// ctest-labels: tsan
// The export command and the export page with the real pool and real
// exports of generated camera files: the output folder's checks, progress
// to the finished list, pause, resume and cancel, the in-flight limit, and
// refused and failing exports. Outputs are checked with ffprobe and exiftool.
#include "exportpagetest.h"

using namespace exportpagetest;

TEST_F(ExportPage, RowSkinsHoldTheControlsTheWindowFills)
{
    ExportDlg& dlg = Open();
    const std::map<std::wstring, std::vector<const wchar_t*>> skins = {
        {L"ExportCodecingItem.xml",
         {L"exportCodecingItemChkBox", L"exportCodecingItemImageName", L"exportCodecingItemImageSize",
          L"exportCodecingItemImageThumbnail", L"exportCodecingItemCodecingStatus", L"exportCodecingItemCodecingPercent",
          L"exportCodecingItemProgress", L"exportCodecingItemPauseBtn", L"exportCodecingItemDeleteBtn"}},
        {L"LocalFileListItem.xml", {L"filename", L"fileDate", L"fileType", L"filesize"}},
        {L"ExportCodecFinishItem.xml", {L"ExportCodecingFinishImage", L"ExportCodecingFinishName"}},
    };
    for (const auto& [file, names] : skins) {
        CDialogBuilder builder;
        std::unique_ptr<CControlUI> row(builder.Create(file.c_str(), nullptr, nullptr, &dlg.GetPaintManager()));
        ASSERT_NE(row, nullptr) << Utf8(file);
        for (const wchar_t* name : names)
            EXPECT_NE(dlg.GetPaintManager().FindSubControlByName(row.get(), name), nullptr) << Utf8(name);
    }
    // Every picture the rows name exists.
    for (const char* image : {"ExportCodecPage/pause-initial.png", "ExportCodecPage/done-click-done.png",
                              "ExportCodecPage/refresh-hover.png", "ExportCodecPage/delete-click.png",
                              "ExportCodecPage/schedule-ing.png", "ExportCodecPage/schedule-stop.png",
                              "FilePage/VideoType.png", "FilePage/ImgType.png", "VideoPage/videoLabel.png"})
        EXPECT_FALSE(QImage(QString::fromStdString((SkinFolder() / image).string())).isNull()) << image;
}

TEST_F(ExportPage, OutputFolderChecks)
{
    const fs::path file = home_.path() / "a-file";
    testsupport::writeFile(file, "x");
    const fs::path locked = home_.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const fs::path mixed = home_.path() / "Mixed Case";
    const fs::path foreign = home_.path() / "Ausgabe äöü 出力";
    fs::create_directories(mixed);
    fs::create_directories(foreign);

    struct Case {
        std::wstring folder;
        const wchar_t* message; // nullptr: accepted
        std::wstring stored;
    };
    const Case cases[] = {
        {L"", L"please select directory to export", L""},
        {Wide(home_.path() / "missing"), L"directory not exist", L""},
        {Wide(file), L"directory not exist", L""},
        {L"/", L"Access deny, please select another directory", L""},
        {L"/usr/", L"Access deny, please select another directory", L""},
        {L"/etc", L"Access deny, please select another directory", L""},
        {L"/usr/../", L"Access deny, please select another directory", L""},
        {Wide(locked), L"Access deny, please select another directory", L""},
        {Wide(mixed), nullptr, Wide(mixed) + L"/"},
        {Wide(foreign) + L"/", nullptr, Wide(foreign) + L"/"},
    };
    std::vector<std::wstring> boxes;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return IDOK;
    }});
    ExportDlg& dlg = Open();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.folder));
        boxes.clear();
        const fs::path source = sources_ / ("p" + std::to_string(n++) + ".png");
        testsupport::writeFile(source, "png");
        dlg.AddLocalFile(source);
        dlg.SetExportFolder(c.folder);
        const int rows = dlg.Panel()->GetCount();
        const size_t listed = dlg.LocalFiles();
        {
            // The folder is really tried for writing, so root's rights do not
            // hide a locked folder.
            testsupport::ScopedPermissionChecks checks;
            dlg.Export();
        }
        if (c.message) {
            EXPECT_EQ(boxes, std::vector<std::wstring>{c.message});
            EXPECT_EQ(dlg.LocalFiles(), listed) << "a refused folder keeps the list";
            EXPECT_EQ(dlg.Panel()->GetCount(), rows);
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(dlg.LocalFiles(), 0u);
        ASSERT_EQ(dlg.Panel()->GetCount(), rows + static_cast<int>(listed));
        EXPECT_EQ(dlg.Find(L"editFinishCodecDirectory")->GetText().str(), c.stored);
        // Nothing but the checks' own probe ever touched the folder, and it is gone.
        EXPECT_TRUE(fs::is_empty(Utf8(c.stored)));
    }
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(ExportPage, CameraFilesRunToTheFinishedListWithValidOutputs)
{
    const fs::path photo = MakePhoto("IMG_0001.JPG");
    const fs::path video = MakeVideo("VID_0002.MP4", 150);
    const fs::path picture = sources_ / "poster.png";
    testsupport::writeFile(picture, "not exported");
    std::vector<std::wstring> boxes;
    int dialogs = 0;
    ulvo::ui::ScopedDialogSeam seam({
        .messageBox =
            [&](const ulvo::win32::MessageBoxRequest& r) {
                boxes.push_back(r.text);
                return IDOK;
            },
        .openFiles =
            [&](const ulvo::ui::OpenFileRequest&) {
                ++dialogs;
                return std::optional<std::vector<std::wstring>>({Wide(video), Wide(photo), Wide(picture)});
            },
    });
    ExportDlg& dlg = Open();
    // The user's road: "Open files…", levelling ticked, Export.
    ClickOn(L"btnOpenLocalFile");
    ASSERT_EQ(dialogs, 1);
    ASSERT_EQ(dlg.LocalFiles(), 3u);
    ClickOn(L"LocalFileGyroCalibrationChkBox");
    ASSERT_TRUE(dlg.IsGyroCalibrationChecked());
    ClickOn(L"LocalFileExportSelectedBtn");

    // The export page shows the three, the first starting, the others waiting.
    EXPECT_EQ(static_cast<CTabLayoutUI*>(dlg.Find(L"tabCaption"))->GetCurSel(), 1);
    EXPECT_EQ(static_cast<CTabLayoutUI*>(dlg.Find(L"leftCodecTab"))->GetCurSel(), 0);
    ASSERT_EQ(dlg.Panel()->GetCount(), 3);
    const Row first = dlg.RowAt(0);
    EXPECT_EQ(first.name.rfind(L"VID_0002_", 0), 0u);
    EXPECT_EQ(first.name.substr(first.name.size() - 4), L".MP4");
    EXPECT_EQ(first.status, L"Transcoding");
    EXPECT_EQ(first.percent, L"0%");
    EXPECT_EQ(dlg.RowAt(1).status, L"Queuing");
    EXPECT_EQ(dlg.RowAt(1).percent, L"");
    EXPECT_EQ(dlg.RowAt(2).name, L"poster.png") << "a file without an output is named by its source";
    EXPECT_EQ(dlg.Find(L"editFinishCodecDirectory")->GetText().str(), Wide(out_) + L"/");

    // The video's bar rises part-way, then the export leaves the list.
    std::set<int> seen;
    bool pictured = false;
    ASSERT_TRUE(WaitForExports([&] {
        const int row = dlg.RowOf(L"VID_0002_");
        if (row >= 0) {
            const int value = dlg.RowAt(row).progress;
            seen.insert(value);
            if (value > 0 && value < 100 && !pictured) {
                pictured = true;
                RenderTo("exportpage/exporting.png");
                EXPECT_EQ(dlg.RowAt(row).percent, std::to_wstring(value) + L"%");
            }
        }
        return dlg.Finished()->GetCount() == 2 && dlg.InFlight() == 0;
    }));
    EXPECT_TRUE(pictured) << "no progress between 0 and 100 was shown";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(boxes.empty()) << Utf8(boxes.front());

    // Only the ".png" stays on the running list, ended.
    ASSERT_EQ(dlg.Panel()->GetCount(), 1);
    const Row png = dlg.RowAt(0);
    EXPECT_EQ(png.name, L"poster.png");
    EXPECT_EQ(png.status, L"Not Exported: Unsupported File");
    EXPECT_EQ(png.percent, L"");
    EXPECT_FALSE(png.pauseVisible) << "an ended row offers no pause";
    EXPECT_FALSE(png.barVisible) << "an ended row shows no bar";
    RenderTo("exportpage/after-running.png");
    static_cast<COptionUI*>(dlg.Find(L"CodecedOpt"))->Selected(true);
    RenderTo("exportpage/finished.png");

    // The finished rows describe the sources, in the order they ended.
    EXPECT_EQ(dlg.FinishedNames(), (std::vector<std::wstring>{L"VID_0002.MP4", L"IMG_0001.JPG"}));
    EXPECT_EQ(dlg.FinishedText(0, L"fileType"), L"MP4 File");
    EXPECT_EQ(dlg.FinishedText(1, L"fileType"), L"JPEG File");
    EXPECT_EQ(dlg.FinishedText(0, L"filesize"), records::FileSizeText(fs::file_size(video)).str());
    EXPECT_EQ(dlg.FinishedText(1, L"fileDate"), records::FileDateText(std::time(nullptr)).str());

    const fs::path mp4 = dlg.FinishedOutput(0);
    const fs::path jpg = dlg.FinishedOutput(1);
    EXPECT_EQ(FilesIn(out_), (std::vector<std::string>{jpg.filename().string(), mp4.filename().string()}));
    // The video: equirectangular, every frame, the camera's audio untouched.
    const std::string v = "ffprobe -v error -select_streams v:0 ";
    EXPECT_NE(runCommand(v + "-show_entries stream_side_data=projection -of csv=p=0 " + shellQuote(mp4.string()))
                  .find("equirectangular"),
              std::string::npos);
    EXPECT_EQ(FrameCount(mp4), 150);
    const auto audio = [](const fs::path& f) {
        return runCommand("ffmpeg -v error -i " + shellQuote(f.string()) + " -map 0:a -c copy -f md5 -");
    };
    EXPECT_EQ(audio(mp4), audio(video));
    EXPECT_NE(audio(mp4), "");
    // The photo: the panorama's size and its GPano packet.
    const std::string tags = runCommand("exiftool -s -s -s -n -XMP-GPano:ProjectionType -XMP-GPano:FullPanoWidthPixels "
                                        "-File:ImageWidth -File:ImageHeight " +
                                        shellQuote(jpg.string()));
    EXPECT_EQ(tags, "equirectangular\n256\n256\n128\n");
}

TEST_F(ExportPage, PauseResumeAndCancelOfRunningAndQueuedExports)
{
    const fs::path first = MakeVideo("first.mp4", 240);
    fs::copy_file(first, sources_ / "second.mp4");
    fs::copy_file(first, sources_ / "third.mp4");
    const fs::path bystander = out_ / "keep.txt";
    testsupport::writeFile(bystander, "the user's");
    // "Delete current task or not": yes.
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [](const ulvo::win32::MessageBoxRequest&) { return IDYES; }});
    ExportDlg& dlg = Open();
    for (const char* name : {"first.mp4", "second.mp4", "third.mp4"})
        dlg.AddLocalFile(sources_ / name);
    dlg.Export();
    ASSERT_EQ(dlg.Panel()->GetCount(), 3);

    // The third waits: cancelling it leaves no job and no output.
    dlg.ClickOn(dlg.RowControl(2, L"exportCodecingItemDeleteBtn"));
    ASSERT_EQ(dlg.Panel()->GetCount(), 2);

    // Pause the first while it runs: its bar goes on, it does not end.
    ASSERT_TRUE(WaitForExports([&] { return dlg.RowAt(0).progress > 0; }));
    dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemPauseBtn"));
    EXPECT_EQ(dlg.RowAt(0).pausePicture, kPaused);
    EXPECT_EQ(dlg.RowAt(0).barPicture, L"ExportCodecPage/schedule-stop.png");
    const int atPause = dlg.RowAt(0).progress;
    ASSERT_TRUE(WaitForExports([&] { return dlg.RowAt(0).progress > atPause; }));
    WaitFor([] { return false; }, 1500);
    EXPECT_EQ(dlg.Finished()->GetCount(), 0);
    EXPECT_EQ(dlg.Begun(), std::vector<std::wstring>{L"first.mp4"});
    // Resume: it ends with a complete output.
    dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemPauseBtn"));
    EXPECT_EQ(dlg.RowAt(0).pausePicture, kRunning);
    EXPECT_EQ(dlg.RowAt(0).barPicture, L"ExportCodecPage/schedule-ing.png");
    ASSERT_TRUE(WaitForExports([&] { return dlg.Finished()->GetCount() == 1; }));
    const fs::path finished = dlg.FinishedOutput(0);
    EXPECT_EQ(FrameCount(finished), 240);

    // Cancel the second while it runs: no file of it stays, nothing else goes.
    ASSERT_EQ(dlg.Panel()->GetCount(), 1);
    ASSERT_TRUE(WaitForExports([&] { return dlg.RowAt(0).progress > 0; }));
    dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemDeleteBtn"));
    EXPECT_EQ(dlg.Panel()->GetCount(), 0);
    EXPECT_EQ(dlg.InFlight(), 0u);
    ASSERT_TRUE(WaitForExports([&] { return dlg.Ended() == 2; }));
    // The job's end, and a late message of it, change nothing more.
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(dlg.Finished()->GetCount(), 1);
    std::vector<std::string> left{"keep.txt", finished.filename().string()};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(FilesIn(out_), left);
    EXPECT_EQ(dlg.Begun(), (std::vector<std::wstring>{L"first.mp4", L"second.mp4"}));
    EXPECT_EQ(FilesIn(sources_), (std::vector<std::string>{"first.mp4", "second.mp4", "third.mp4"}));
}

TEST_F(ExportPage, PauseAndCancelOfTheCheckedRows)
{
    // The first export, paused, holds the single worker: the others wait.
    const fs::path video = MakeVideo("hold.mp4", 60);
    struct Case {
        const char* name;
        std::vector<bool> checked; // rows 1..4 (row 0 is the held video)
    };
    const Case cases[] = {
        {"none", {false, false, false, false}},
        {"all", {true, true, true, true}},
        {"alternate", {true, false, true, false}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportDlg& dlg = Open();
        const std::string tag = std::to_string(round++);
        fs::copy_file(video, sources_ / ("hold" + tag + ".mp4"));
        dlg.AddLocalFile(sources_ / ("hold" + tag + ".mp4"));
        for (int i = 1; i <= 4; ++i) {
            const fs::path png = sources_ / ("w" + tag + "-" + std::to_string(i) + ".png");
            testsupport::writeFile(png, "png");
            dlg.AddLocalFile(png);
        }
        dlg.Export();
        dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemPauseBtn"));
        ASSERT_EQ(dlg.RowAt(0).pausePicture, kPaused);
        for (int i = 1; i <= 4; ++i)
            static_cast<CCheckBoxUI*>(dlg.RowControl(i, L"exportCodecingItemChkBox"))->SetCheck(c.checked[i - 1]);

        dlg.ClickOn(dlg.Find(L"ExportCodecingPauseSelectedBtn"));
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(dlg.RowAt(i).pausePicture, c.checked[i - 1] ? kPaused : kRunning) << i;
        // Pausing the held row again keeps it paused.
        static_cast<CCheckBoxUI*>(dlg.RowControl(0, L"exportCodecingItemChkBox"))->SetCheck(true);
        dlg.ClickOn(dlg.Find(L"ExportCodecingPauseSelectedBtn"));
        EXPECT_EQ(dlg.RowAt(0).pausePicture, kPaused);
        static_cast<CCheckBoxUI*>(dlg.RowControl(0, L"exportCodecingItemChkBox"))->SetCheck(false);

        std::vector<std::wstring> kept;
        for (int i = 1; i <= 4; ++i)
            if (!c.checked[i - 1])
                kept.push_back(dlg.RowAt(i).name);
        dlg.ClickOn(dlg.Find(L"ExportCodecingDeleteSelectedBtn"));
        ASSERT_EQ(dlg.Panel()->GetCount(), 1 + static_cast<int>(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(dlg.RowAt(static_cast<int>(i) + 1).name, kept[i]);

        // Resumed, the held export and the rows kept run; cancelled ones never do.
        dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemPauseBtn"));
        ASSERT_TRUE(WaitForExports([&] { return dlg.InFlight() == 0; }));
        std::vector<std::wstring> expected{L"hold" + Wide(tag) + L".mp4"};
        expected.insert(expected.end(), kept.begin(), kept.end());
        EXPECT_EQ(dlg.Begun(), expected);
        EXPECT_EQ(dlg.Finished()->GetCount(), 1);
        ::DestroyWindow(hwnd_);
        ulvo::ui::ProcessEvents();
        dlg_.reset();
    }
}

TEST_F(ExportPage, TenExportsRunInOrderEachToItsOwnFile)
{
    ExportDlg& dlg = Open();
    std::vector<std::wstring> names;
    for (int i = 0; i < 10; ++i) {
        // Each photo its own height: its output shows whose it is.
        const std::string name = "P" + std::to_string(i) + ".jpg";
        MakePhoto(name, 32 + 8 * i);
        dlg.AddLocalFile(sources_ / name);
        names.push_back(Wide(name));
    }
    dlg.Export();
    ASSERT_EQ(dlg.Panel()->GetCount(), 10);
    EXPECT_GE(dlg.Queued(), 2u) << "at most eight are handed to the pool at once";
    ASSERT_TRUE(WaitForExports([&] { return dlg.Finished()->GetCount() == 10; }));
    EXPECT_EQ(dlg.Panel()->GetCount(), 0);
    EXPECT_EQ(dlg.Begun(), names);
    EXPECT_EQ(dlg.FinishedNames(), names);
    for (int i = 0; i < 10; ++i) {
        const fs::path output = dlg.FinishedOutput(i);
        EXPECT_EQ(output.filename().string().rfind("P" + std::to_string(i) + "_", 0), 0u) << output;
        EXPECT_EQ(runCommand("exiftool -s -s -s -n -File:ImageHeight " + shellQuote(output.string())),
                  std::to_string(32 + 8 * i) + "\n");
    }
    EXPECT_EQ(FilesIn(out_).size(), 10u);
}

TEST_F(ExportPage, ARefusedAndAFailingExportLeaveTheOthersRight)
{
    MakePhoto("a.jpg");
    MakePhoto("refused.jpg");
    MakePhoto("c.jpg");
    // A camera video cut short before its movie box: it cannot be read.
    const fs::path whole = MakeVideo("whole.mp4", 30);
    const std::string bytes = testsupport::readFile(whole);
    const size_t moov = bytes.find("moov");
    ASSERT_NE(moov, std::string::npos);
    testsupport::writeFile(sources_ / "broken.mp4", bytes.substr(0, moov - 4));
    std::vector<std::wstring> boxes;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return r.type == MB_OK ? IDOK : IDYES;
    }});
    ExportDlg& dlg = Open();
    dlg.refuse = {L"refused.jpg"};
    for (const char* name : {"a.jpg", "broken.mp4", "refused.jpg", "c.jpg"})
        dlg.AddLocalFile(sources_ / name);
    dlg.Export();
    ASSERT_TRUE(WaitForExports([&] { return dlg.InFlight() == 0 && dlg.Finished()->GetCount() == 2; }));
    WaitFor([] { return false; }, 300);
    EXPECT_EQ(dlg.FinishedNames(), (std::vector<std::wstring>{L"a.jpg", L"c.jpg"}));
    ASSERT_EQ(dlg.Panel()->GetCount(), 2);
    for (int row : {0, 1}) {
        EXPECT_EQ(dlg.RowAt(row).status, L"Transcode Failed") << row;
        EXPECT_FALSE(dlg.RowAt(row).pauseVisible) << row;
        EXPECT_FALSE(dlg.RowAt(row).barVisible) << row;
    }
    EXPECT_EQ(dlg.RowAt(0).name.rfind(L"broken_", 0), 0u);
    EXPECT_EQ(dlg.RowAt(1).name.rfind(L"refused_", 0), 0u);
    EXPECT_EQ(dlg.Begun(), (std::vector<std::wstring>{L"a.jpg", L"broken.mp4", L"c.jpg"}));
    EXPECT_EQ(FilesIn(out_).size(), 2u);
    // The failing video told the user.
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    EXPECT_NE(boxes[0].find(L"broken.mp4"), std::wstring::npos);
    // An ended row's hidden pause button does nothing even when reached;
    // its delete button removes the row.
    dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemPauseBtn"));
    EXPECT_FALSE(dlg.RowAt(0).pauseVisible);
    EXPECT_EQ(dlg.RowAt(0).status, L"Transcode Failed");
    dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemDeleteBtn"));
    EXPECT_EQ(dlg.Panel()->GetCount(), 1);
}

// Each failed export tells the user which file failed and why, in the
// window's message: a file that is no photo, a photo cut short and a video
// cut short (its index, written first, lists more than the file holds).
// None leaves a file in the output folder.
TEST_F(ExportPage, EveryFailedExportSaysWhy)
{
    testsupport::writeFile(sources_ / "bad.jpg", "not a photo, only its name");
    camgen::CameraPhotoMarkers stitched;
    stitched.sceneType = 0;
    const fs::path whole = sources_ / "whole.jpg";
    ASSERT_TRUE(camgen::writeCameraPhoto(whole.string(), camgen::makeTestScene(256, 128), stitched));
    const std::string photo = testsupport::readFile(whole);
    testsupport::writeFile(sources_ / "cut.jpg", photo.substr(0, photo.size() * 2 / 3));
    camgen::CameraVideoOptions options;
    options.width = 256;
    options.height = 128;
    options.frameCount = 90;
    options.repeatFirstFrame = true;
    options.videoCodecArguments += " -movflags +faststart";
    const fs::path wholeVideo = sources_ / "whole.mp4";
    std::string error;
    ASSERT_TRUE(camgen::writeCameraVideo(wholeVideo.string(), camgen::makeTestScene(256, 128), options, &error))
        << error;
    const std::string video = testsupport::readFile(wholeVideo);
    testsupport::writeFile(sources_ / "cut.mp4", video.substr(0, video.size() * 60 / 100));

    std::vector<std::wstring> boxes;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return IDOK;
    }});
    ExportDlg& dlg = Open();
    for (const char* name : {"bad.jpg", "cut.jpg", "cut.mp4"})
        dlg.AddLocalFile(sources_ / name);
    dlg.Export();
    ASSERT_TRUE(WaitForExports([&] { return dlg.InFlight() == 0 && boxes.size() == 3; }));
    EXPECT_EQ(boxes[0], L"bad.jpg: TransCoding Failed\nit is no JPEG photo that can be read "
                        L"(Not a JPEG file: starts with 0x6e 0x6f)");
    EXPECT_EQ(boxes[1], L"cut.jpg: TransCoding Failed\nthe file ends early: it is cut short "
                        L"(Premature end of JPEG file)");
    EXPECT_EQ(boxes[2].rfind(L"cut.mp4: TransCoding Failed\nthe file ends early: it holds ", 0), 0u) << Utf8(boxes[2]);
    EXPECT_NE(boxes[2].find(L" of its 90 frames"), std::wstring::npos) << Utf8(boxes[2]);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(dlg.RowAt(row).status, L"Transcode Failed") << row;
    EXPECT_TRUE(FilesIn(out_).empty());
}

TEST_F(ExportPage, NamesWithTheExtensionInsideAreNotExported)
{
    // A real video and a real camera photo under names that only carry
    // the extension inside: the job exports nothing for them, so the page
    // gives them no output name and lists no finished export.
    fs::rename(MakeVideo("clip.mp4", 8), sources_ / "clip.mp4.png");
    fs::rename(MakePhoto("IMG.jpg"), sources_ / "IMG.jpg.jpeg");
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [](const ulvo::win32::MessageBoxRequest&) { return IDOK; }});
    ExportDlg& dlg = Open();
    for (const char* name : {"clip.mp4.png", "IMG.jpg.jpeg"})
        dlg.AddLocalFile(sources_ / name);
    dlg.Export();
    ASSERT_EQ(dlg.Panel()->GetCount(), 2);
    EXPECT_EQ(dlg.RowAt(0).name, L"clip.mp4.png");
    EXPECT_EQ(dlg.RowAt(1).name, L"IMG.jpg.jpeg");
    ASSERT_TRUE(WaitForExports([&] { return dlg.InFlight() == 0 && dlg.Ended() == 2; }));
    // Both rows stay on the page: neither is a finished export.
    ASSERT_TRUE(WaitFor([&] {
        return dlg.Panel()->GetCount() < 2 || dlg.RowAt(1).status == L"Not Exported: Unsupported File";
    }));
    ASSERT_EQ(dlg.Panel()->GetCount(), 2) << "listed as finished: " << testing::PrintToString(dlg.FinishedNames());
    for (int row : {0, 1}) {
        const Row r = dlg.RowAt(row);
        EXPECT_EQ(r.status, L"Not Exported: Unsupported File") << row;
        EXPECT_FALSE(r.pauseVisible) << row;
        EXPECT_FALSE(r.barVisible) << row;
    }
    EXPECT_EQ(dlg.Finished()->GetCount(), 0);
    EXPECT_TRUE(FilesIn(out_).empty());
}

TEST_F(ExportPage, ACancelThatMeetsTheEndHasOneOutcome)
{
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [](const ulvo::win32::MessageBoxRequest& r) {
        return r.type == MB_OK ? IDOK : IDYES;
    }});
    // The row's own delete button, and "Delete selected" with the row checked.
    struct Way {
        const char* name;
        void (*cancel)(ExportDlg&);
    };
    const Way ways[] = {
        {"delete", [](ExportDlg& dlg) { dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemDeleteBtn")); }},
        {"selected",
         [](ExportDlg& dlg) {
             static_cast<CCheckBoxUI*>(dlg.RowControl(0, L"exportCodecingItemChkBox"))->SetCheck(true);
             dlg.ClickOn(dlg.Find(L"ExportCodecingDeleteSelectedBtn"));
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string tag = way.name;
        const auto source = [&](const char* stem) { return std::string(stem) + "-" + tag + ".mp4"; };
        for (const char* stem : {"ended", "posted", "cancelled"})
            MakeVideo(source(stem), 8);
        const fs::path out = out_ / tag;
        fs::create_directories(out);
        ExportDlg& dlg = Open();
        dlg.SetExportFolder(Wide(out));

        // The end first: the job has ended and its end messages wait in the
        // queue when the cancel is handled. The export is finished: the
        // cancel changes nothing, and it is listed under Finished, whole.
        dlg.HoldEnds();
        dlg.AddLocalFile(sources_ / source("ended"));
        dlg.Export();
        ASSERT_TRUE(dlg.WaitForHeldEnd());
        dlg.ReleaseEnds();
        ASSERT_TRUE(dlg.WaitForEndedQuietly(1));
        ASSERT_EQ(dlg.Panel()->GetCount(), 1);
        way.cancel(dlg);
        ASSERT_TRUE(WaitForExports([&] { return dlg.Finished()->GetCount() == 1; }));
        EXPECT_EQ(dlg.FinishedNames(), std::vector<std::wstring>{Wide(source("ended"))});
        EXPECT_EQ(dlg.Panel()->GetCount(), 0);
        EXPECT_EQ(dlg.InFlight(), 0u);
        const fs::path finished = dlg.FinishedOutput(0);
        EXPECT_EQ(FilesIn(out), std::vector<std::string>{finished.filename().string()});
        EXPECT_NE(runCommand("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=projection "
                             "-of csv=p=0 " +
                             shellQuote(finished.string()))
                      .find("equirectangular"),
                  std::string::npos);

        // The end posted, the pool's end callback still to come when the
        // cancel is handled: finished too.
        dlg.HoldEnds(ExportDlg::kJobEnd);
        dlg.AddLocalFile(sources_ / source("posted"));
        dlg.Export();
        ASSERT_TRUE(dlg.WaitForHeldEnd());
        ASSERT_EQ(dlg.Panel()->GetCount(), 1);
        way.cancel(dlg);
        dlg.ReleaseEnds();
        ASSERT_TRUE(WaitForExports([&] { return dlg.Finished()->GetCount() == 2 && dlg.Ended() == 2; }));
        EXPECT_EQ(dlg.FinishedNames(), (std::vector<std::wstring>{Wide(source("ended")), Wide(source("posted"))}));
        const fs::path posted = dlg.FinishedOutput(1);
        std::vector<std::string> outputs{finished.filename().string(), posted.filename().string()};
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(FilesIn(out), outputs);
        EXPECT_EQ(FrameCount(posted), 8);

        // The cancel first: the job is about to end when the cancel is
        // handled. It ends leaving nothing: once it has posted its end, and
        // before the window hears of it, no file of it is there, under its
        // name or hidden; nor later, on the page or on disk.
        dlg.HoldEnds();
        dlg.AddLocalFile(sources_ / source("cancelled"));
        dlg.Export();
        ASSERT_TRUE(dlg.WaitForHeldEnd());
        ASSERT_EQ(dlg.Panel()->GetCount(), 1);
        way.cancel(dlg);
        EXPECT_EQ(dlg.Panel()->GetCount(), 0);
        dlg.HoldEnds(ExportDlg::kJobEnd);
        ASSERT_TRUE(dlg.WaitForHeldEnd());
        EXPECT_EQ(FilesIn(out), outputs) << "the cancelled export left files as it ended";
        dlg.ReleaseEnds();
        ASSERT_TRUE(WaitForExports([&] { return dlg.Ended() == 3; }));
        // Its end messages, all posted by now, list nothing.
        ulvo::ui::ProcessEvents();
        EXPECT_EQ(dlg.FinishedNames(), (std::vector<std::wstring>{Wide(source("ended")), Wide(source("posted"))}));
        EXPECT_EQ(dlg.Panel()->GetCount(), 0);
        EXPECT_EQ(dlg.InFlight(), 0u);
        EXPECT_EQ(FilesIn(out), outputs);

        ::DestroyWindow(hwnd_);
        ulvo::ui::ProcessEvents();
        dlg_.reset();
    }
}

TEST_F(ExportPage, ACancelledPausedVideoWhoseTranscodingFinishedLeavesNothing)
{
    MakeVideo("held.mp4", 240);
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [](const ulvo::win32::MessageBoxRequest& r) {
        return r.type == MB_OK ? IDOK : IDYES;
    }});
    ExportDlg& dlg = Open();
    dlg.AddLocalFile(sources_ / "held.mp4");
    dlg.Export();
    ASSERT_TRUE(WaitForExports([&] { return dlg.RowAt(0).progress > 0; }));
    dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemPauseBtn"));
    ASSERT_EQ(dlg.RowAt(0).pausePicture, kPaused);
    // The transcoder writes the whole video meanwhile, under a hidden name.
    ASSERT_TRUE(WaitForExports([&] {
        const std::vector<std::string> staged = StagedIn(out_);
        return staged.size() == 1 && FrameCount(out_ / staged[0]) == 240;
    }));
    EXPECT_EQ(FilesIn(out_), StagedIn(out_)) << "the final name appeared before the end";
    dlg.ClickOn(dlg.RowControl(0, L"exportCodecingItemDeleteBtn"));
    ASSERT_TRUE(WaitForExports([&] { return dlg.Ended() == 1; }));
    ulvo::ui::ProcessEvents();
    EXPECT_EQ(dlg.Panel()->GetCount(), 0);
    EXPECT_EQ(dlg.Finished()->GetCount(), 0);
    EXPECT_TRUE(FilesIn(out_).empty());
}

// Photos that are not the camera's: a phone's 16:9 photo is refused, the
// user told why and nothing written; a 2:1 panorama exports as the
// camera's own stitched photos do.
TEST_F(ExportPage, APhotoThatCannotBeAPanoramaIsRefusedWithItsReason)
{
    // Phones write SceneType 1, "directly photographed".
    camgen::CameraPhotoMarkers phone;
    phone.make = "Pixel 7";
    phone.sceneType = 1;
    ASSERT_TRUE(camgen::writeCameraPhoto((sources_ / "phone.jpg").string(), camgen::makeTestScene(1920, 1080), phone));
    ASSERT_TRUE(camgen::writeCameraPhoto((sources_ / "pano.jpg").string(), camgen::makeTestScene(512, 256), phone));
    std::vector<std::wstring> boxes;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return IDOK;
    }});
    ExportDlg& dlg = Open();
    dlg.AddLocalFile(sources_ / "phone.jpg");
    dlg.AddLocalFile(sources_ / "pano.jpg");
    dlg.Export();
    ASSERT_TRUE(WaitForExports(
        [&] { return dlg.InFlight() == 0 && dlg.Finished()->GetCount() == 1 && boxes.size() == 1; }));
    EXPECT_EQ(boxes[0], L"phone.jpg: TransCoding Failed\nit is not a 360° photo: it is 1920 × 1080, "
                        L"and a 360° panorama is twice as wide as it is high");
    ASSERT_EQ(dlg.Panel()->GetCount(), 1);
    EXPECT_EQ(dlg.RowAt(0).name.rfind(L"phone_", 0), 0u) << Utf8(dlg.RowAt(0).name);
    EXPECT_EQ(dlg.RowAt(0).status, L"Transcode Failed");
    EXPECT_EQ(dlg.FinishedNames(), (std::vector<std::wstring>{L"pano.jpg"}));
    const fs::path output = dlg.FinishedOutput(0);
    EXPECT_EQ(FilesIn(out_), (std::vector<std::string>{output.filename().string()}));
    EXPECT_EQ(runCommand("exiftool -s -s -s -n -XMP-GPano:ProjectionType -XMP-GPano:FullPanoWidthPixels "
                         "-XMP-GPano:FullPanoHeightPixels " +
                         shellQuote(output.string())),
              "equirectangular\n512\n256\n");
}
