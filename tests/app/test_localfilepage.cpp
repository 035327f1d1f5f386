// The local file page driven by control name: files added through the
// file-open dialog (answered by the seam), rows and records kept in step on
// removal, the output folder, and a scanned folder's date groups.
#include "localpagetest.h"

#include "platform/win32/trace.h"

#include <deque>
#include <optional>

using namespace localpagetest;

namespace {

// What `stat` and `date` say the row's date is: the birth time where the
// file system keeps one, else the last change of the contents.
std::wstring DateOf(const fs::path& file)
{
    // The path is quoted for the shell so spaces or quotes in the temporary folder cannot split
    // the command.
    const std::string q = testsupport::shellQuote(file.string());
    // stat %W prints 0 when the file system keeps no birth time, so the test fails and %Y (last
    // modification) is used; date then prints the local YYYY-MM-DD form the row is expected to
    // show.
    std::string out = testsupport::runCommand("t=$(stat -c %W " + q + "); [ \"$t\" -gt 0 ] || t=$(stat -c %Y " + q +
                                              "); date -d @$t +%F");
    // Command output ends in a newline, which would make every comparison with the row text fail.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return Wide(out);
}

// Answers each file-open dialog with the next list of paths (an empty
// optional: Cancel).
struct OpenAnswers {
    // Consumed front first, one entry per dialog the page opens; a click after the queue runs dry
    // is answered as Cancel.
    std::deque<std::optional<std::vector<std::wstring>>> answers;
    // Every request the page made, so a test can check the filter, patterns, multi-select flag and
    // owner window.
    std::vector<ulvo::ui::OpenFileRequest> requests;
    ulvo::ui::DialogSeam Seam()
    {
        // The lambda keeps `this`, so an OpenAnswers must outlive the seam made from it; the tests
        // declare it before the ScopedDialogSeam, which is therefore destroyed first.
        return {.openFiles = [this](const ulvo::ui::OpenFileRequest& r) {
            requests.push_back(r);
            auto answer = answers.empty() ? std::nullopt : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return answer;
        }};
    }
};

} // namespace

class LocalFiles : public LocalPage {
protected:
    // The base set-up runs before home_ is used here.
    void SetUp() override
    {
        LocalPage::SetUp();
        a_ = home_.path() / "a";
        b_ = home_.path() / "b";
        fs::create_directories(a_);
        fs::create_directories(b_);
        // Sizes are picked for the size column: 3 × 1048576 bytes shows "3.00MB", 1536 shows
        // "1.50KB", the empty file "0.00KB", and notes.txt at 1048575 bytes, one short of a MiB,
        // stays in KB as 1048575 / 1024 = 1023.999, printed "1024.00KB".
        testsupport::writeFile(a_ / "clip.MP4", std::string(3 * 1048576, 'v'));
        testsupport::writeFile(a_ / "photo.png", std::string(1536, 'p'));
        testsupport::writeFile(a_ / "pic.jpeg", "");
        testsupport::writeFile(a_ / "notes.txt", std::string(1048575, 't'));
        // Same name as a file in a, different size (2048 bytes, "2.00KB"), so its row can be told
        // apart.
        testsupport::writeFile(b_ / "photo.png", std::string(2048, 'q'));
    }
    std::wstring A(const char* name) const { return Wide(a_ / name); }
    std::wstring B(const char* name) const { return Wide(b_ / name); }
    // Row i shows record i.
    void ExpectRowsMatchRecords(PageDlg& dlg)
    {
        // Counts are asserted equal first so indexing Records() by row below stays in range.
        ASSERT_EQ(static_cast<size_t>(dlg.List()->GetCount()), dlg.Records().size());
        for (int i = 0; i < dlg.List()->GetCount(); ++i) {
            EXPECT_EQ(dlg.RowText(i, L"filename"), dlg.Records()[i].strFileName.str()) << i;
            EXPECT_EQ(dlg.RowText(i, L"filesize"), dlg.Records()[i].strFileSize.str()) << i;
        }
    }
    std::vector<std::wstring> RowNames(PageDlg& dlg)
    {
        std::vector<std::wstring> names;
        for (int i = 0; i < dlg.List()->GetCount(); ++i)
            names.push_back(dlg.RowText(i, L"filename"));
        return names;
    }

    fs::path a_, b_;
};

// The dialog answers are queued before each click; a test that clicks once more than it queued
// gets Cancel.
TEST_F(LocalFiles, ChosenFilesBecomeRowsWithTheirFacts)
{
    OpenAnswers open;
    ulvo::ui::ScopedDialogSeam seam(open.Seam());
    PageDlg& dlg = Open();
    ASSERT_TRUE(dlg.GetInitError().IsEmpty());

    // Cancel changes nothing.
    open.answers = {std::nullopt};
    ClickOn(L"btnOpenLocalFile");
    EXPECT_TRUE(dlg.Visible(L"localFileHomePage"));
    EXPECT_EQ(dlg.List()->GetCount(), 0);
    ASSERT_EQ(open.requests.size(), 1u);
    EXPECT_EQ(open.requests[0].filterName, L"Files(*.mp4,*.png,*.jpg)");
    EXPECT_EQ(open.requests[0].patterns, (std::vector<std::wstring>{L"*.mp4", L"*.png", L"*.jpg", L"*.jpeg"}));
    EXPECT_TRUE(open.requests[0].multiSelect);
    // The page owns the dialog with its own window.
    EXPECT_EQ(open.requests[0].owner, hwnd_);

    // Three files of one folder, in the dialog's order.
    open.answers = {std::vector<std::wstring>{A("photo.png"), A("clip.MP4"), A("notes.txt")}};
    ClickOn(L"btnOpenLocalFile");
    EXPECT_FALSE(dlg.Visible(L"localFileHomePage"));
    EXPECT_FALSE(dlg.Visible(L"LocalFileWaiting"));
    EXPECT_TRUE(dlg.Visible(L"localFileDetail"));
    EXPECT_TRUE(dlg.Visible(L"LocalFileList"));
    struct Row {
        const char* name;
        const wchar_t* type;
        const wchar_t* size;
        const wchar_t* icon;
    };
    const std::vector<Row> rows = {
        {"photo.png", L"PNG File", L"1.50KB", L"FilePage/ImgType.png"},
        {"clip.MP4", L"MP4 File", L"3.00MB", L"FilePage/VideoType.png"},
        {"notes.txt", L"0", L"1024.00KB", L"FilePage/ImgType.png"},
    };
    ASSERT_EQ(dlg.List()->GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(dlg.RowText(i, L"filename"), Wide(rows[i].name));
        EXPECT_EQ(dlg.RowText(i, L"fileType"), rows[i].type);
        EXPECT_EQ(dlg.RowText(i, L"filesize"), rows[i].size);
        // Uses the same birth-or-modification rule as the row.
        EXPECT_EQ(dlg.RowText(i, L"fileDate"), DateOf(a_ / rows[i].name));
        const std::wstring image = dlg.RowControl(i, L"filename")->GetBkImage();
        EXPECT_NE(image.find(rows[i].icon), std::wstring::npos) << QString::fromStdWString(image).toStdString();
        // The type icon is drawn from a 29×29 source into a 25×25 box.
        EXPECT_NE(image.find(L"source='0,0,29,29' dest='0,0,25,25'"), std::wstring::npos);
        // strFolder keeps the trailing separator.
        EXPECT_EQ(dlg.Records()[i].strFolder.str(), Wide(a_) + L"/");
        // llFileSize holds the exact byte count, not the rounded text of the size column.
        EXPECT_EQ(dlg.Records()[i].llFileSize, fs::file_size(a_ / rows[i].name));
    }
    ExpectRowsMatchRecords(dlg);

    // One file; then a file already listed, alone and beside a new one.
    open.answers = {std::vector<std::wstring>{A("pic.jpeg")}, std::vector<std::wstring>{A("clip.MP4")},
                    std::vector<std::wstring>{B("photo.png")}};
    // navBackBtn opens the file dialog again; its first queued answer, pic.jpeg, is appended as
    // row 3.
    ClickOn(L"navBackBtn");
    ASSERT_EQ(dlg.List()->GetCount(), 4);
    EXPECT_EQ(dlg.RowText(3, L"fileType"), L"JPEG File");
    EXPECT_EQ(dlg.RowText(3, L"filesize"), L"0.00KB");
    EXPECT_EQ(dlg.Records()[3].strFolder.str(), Wide(a_) + L"/");
    // Hiding the waiting pane lets the next check show that a pick made only of listed files does
    // not bring it back.
    dlg.Find(L"LocalFileWaiting")->SetVisible(false);
    ClickOn(L"navBackBtn");
    // clip.MP4 is already listed, so the count stays at 4.
    EXPECT_EQ(dlg.List()->GetCount(), 4);
    EXPECT_FALSE(dlg.Visible(L"LocalFileWaiting"));
    // The same name in another folder is another file.
    ClickOn(L"navBackBtn");
    // B's photo.png has a name already in the list but another folder, so it becomes row 4.
    ASSERT_EQ(dlg.List()->GetCount(), 5);
    EXPECT_EQ(dlg.RowText(4, L"filename"), L"photo.png");
    EXPECT_EQ(dlg.RowText(4, L"filesize"), L"2.00KB");
    EXPECT_EQ(dlg.Records()[4].strFolder.str(), Wide(b_) + L"/");
    ExpectRowsMatchRecords(dlg);

    RenderTo("localpage/files.png");
}

TEST_F(LocalFiles, RemovalKeepsRowsAndRecordsInStepAndFreesTheFile)
{
    OpenAnswers open;
    ulvo::ui::ScopedDialogSeam seam(open.Seam());
    PageDlg& dlg = Open();
    open.answers = {std::vector<std::wstring>{A("photo.png"), A("clip.MP4"), A("pic.jpeg"), A("notes.txt")}};
    ClickOn(L"btnOpenLocalFile");
    ASSERT_EQ(dlg.List()->GetCount(), 4);

    // Select all twice: every row stays selected.
    ClickOn(L"LocalFileAllSelectedChkBox");
    ClickOn(L"LocalFileAllSelectedChkBox");
    EXPECT_EQ(dlg.List()->GetSelectItemCount(), 4);
    // Clears the selection so only the real clicks below decide what is removed.
    dlg.List()->UnSelectAllItems();

    // The second row, by a real click.
    Layout();
    // Row 1 is clip.MP4.
    Click(hwnd_, dlg.List()->GetItemAt(1));
    ClickOn(L"LocalFileDeleteSelectedBtn");
    EXPECT_EQ(RowNames(dlg), (std::vector<std::wstring>{L"photo.png", L"pic.jpeg", L"notes.txt"}));
    ExpectRowsMatchRecords(dlg);

    // Then the first and the (former) fourth, with Ctrl.
    Layout();
    Click(hwnd_, dlg.List()->GetItemAt(0));
    // After the first removal, row 2 is notes.txt; Ctrl adds it to the selection rather than
    // replacing it.
    Click(hwnd_, dlg.List()->GetItemAt(2), Qt::ControlModifier);
    ClickOn(L"LocalFileDeleteSelectedBtn");
    EXPECT_EQ(RowNames(dlg), (std::vector<std::wstring>{L"pic.jpeg"}));
    ExpectRowsMatchRecords(dlg);
    EXPECT_TRUE(fs::exists(a_ / "clip.MP4")); // files on disk are not touched

    // A removed file can be added again; a listed one still cannot.
    open.answers = {std::vector<std::wstring>{A("clip.MP4"), A("pic.jpeg"), A("notes.txt")}};
    ClickOn(L"navBackBtn");
    EXPECT_EQ(RowNames(dlg), (std::vector<std::wstring>{L"pic.jpeg", L"clip.MP4", L"notes.txt"}));
    ExpectRowsMatchRecords(dlg);
}

TEST_F(LocalFiles, FileIdsAreWholePathsAndSizes)
{
    const std::wstring longFolder = Wide(home_.path()) + L"/" + std::wstring(200, L'x');
    // The id is the whole path, then "_", the size's high 32 bits and its low 32 bits: 5 gives
    // "_0_5", and a 200-character folder is kept in full, so two files in it still differ.
    EXPECT_EQ(PageDlg::Id(longFolder + L"/one.jpg", 5).str(), longFolder + L"/one.jpg_0_5");
    EXPECT_NE(PageDlg::Id(longFolder + L"/one.jpg", 5), PageDlg::Id(longFolder + L"/two.jpg", 5));
    // 0x1'8000'0001 splits into high part 1 and low part 0x80000001, which printed as a signed
    // 32-bit value is -2147483647.
    EXPECT_EQ(PageDlg::Id(L"/x", 0x1'8000'0001ull).str(), L"/x_1_-2147483647");
}

TEST_F(LocalFiles, ChangingTheOutputFolder)
{
    std::optional<std::wstring> answer;
    // An empty answer stands for Cancel.
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest&) { return answer; }});
    PageDlg& dlg = Open();
    // The detail pane is shown directly, without adding files.
    dlg.Find(L"localFileHomePage")->SetVisible(false);
    dlg.Find(L"localFileDetail")->SetVisible(true);
    const std::wstring before = dlg.Find(L"editLocalFolder")->GetText().str();
    ClickOn(L"btnChangeLocalFolder");
    // Cancel leaves the folder text as it was.
    EXPECT_EQ(dlg.Find(L"editLocalFolder")->GetText().str(), before);
    answer = Wide(b_);
    ClickOn(L"btnChangeLocalFolder");
    EXPECT_EQ(dlg.Find(L"editLocalFolder")->GetText().str(), Wide(b_));
    EXPECT_EQ(dlg.Find(L"editLocalFolder")->GetToolTip().str(), Wide(b_));
    // The chosen folder also goes to editFinishCodecDirectory, not only to the edit box and its
    // tooltip.
    EXPECT_EQ(dlg.Find(L"editFinishCodecDirectory")->GetText().str(), Wide(b_));
    EXPECT_TRUE(dlg.Find(L"btnChangeLocalFolder")->IsEnabled());
}

TEST_F(LocalPage, AScannedFolderShowsItsDateGroupsOfThumbnails)
{
    const fs::path media = home_.path() / "media";
    MakeMediaFolder(media, 6, true);
    MakeMediaFolder(media / "sub", 2, false);
    const fs::path empty = home_.path() / "nothing";
    fs::create_directories(empty);
    testsupport::writeFile(empty / "notes.txt", "x");

    std::optional<std::wstring> answer;
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest&) { return answer; }});
    PageDlg& dlg = Open();
    auto* gyro = static_cast<COptionUI*>(dlg.Find(L"LocalFileGyroCalibrationChkBox"));
    auto* all = static_cast<COptionUI*>(dlg.Find(L"LocalFileAllSelectedChkBox"));
    // Select-all is set before the scan so the check below shows that a new scan clears it.
    all->Selected(true);
    EXPECT_FALSE(gyro->IsSelected());

    // Cancel: nothing happens.
    ClickOn(L"navChangeFolder");
    // Cancel starts no scan, so the scan count stays at 0.
    EXPECT_EQ(dlg.ScanNumber(), 0u);

    answer = Wide(media);
    ClickOn(L"navChangeFolder");
    EXPECT_EQ(dlg.ScanNumber(), 1u);
    EXPECT_TRUE(gyro->IsSelected());
    EXPECT_TRUE(dlg.IsGyroCalibrationChecked());
    EXPECT_FALSE(all->IsSelected());
    EXPECT_EQ(dlg.Find(L"navEditInfo")->GetText().str(), Wide(media));
    // The scan runs off the window's thread; WaitFor polls until its result has reached the page.
    ASSERT_TRUE(WaitFor([&] { return dlg.Visible(L"localFileDetail"); }));
    EXPECT_FALSE(dlg.Visible(L"LocalFileWaiting"));
    EXPECT_FALSE(dlg.Visible(L"localFileHomePage"));
    EXPECT_TRUE(dlg.Visible(L"localFileExplorerPanel"));
    // Scanned folders show in the explorer panel of tiles, not in the file list.
    EXPECT_FALSE(dlg.Visible(L"LocalFileList"));

    // Files made today: one group of 6 + 2 photos and the "AA" video.
    ASSERT_EQ(dlg.DateKeys().size(), 1u);
    EXPECT_EQ(dlg.LocalTotal(), 9);
    EXPECT_EQ(dlg.statusTexts.back(), (std::pair<std::wstring, int>{L"已选中0项  |  总共9项", 1}));
    int photos = 0;
    for (int i = 0; i < 9; ++i) {
        // Tiles are named LocalFileExplorePanelBtn<group>_<index>; group 0 is the first date key.
        auto* tile = static_cast<COptionUI*>(dlg.Find((L"LocalFileExplorePanelBtn0_" + std::to_wstring(i)).c_str()));
        ASSERT_NE(tile, nullptr) << i;
        const _tagFileExploreItemInfo& item = dlg.Groups().begin()->second[static_cast<size_t>(i)];
        EXPECT_EQ(tile->GetToolTip(), item.strFileName);
        EXPECT_NE(std::wstring(tile->GetBkImage()).find(item.strThumbnail.str()), std::wstring::npos);
        // A type of "1" marks the video, whose tile shows its duration as text.
        if (item.strFileType == L"1") {
            EXPECT_EQ(item.strFileName.str(), L"VID_0001_AA.mp4");
            EXPECT_EQ(tile->GetText().str(), L"00:00:03");
        } else {
            ++photos;
        }
    }
    EXPECT_EQ(photos, 8);
    // No tile exists past the last item of the group.
    EXPECT_EQ(dlg.Find(L"LocalFileExplorePanelBtn0_9"), nullptr);
    RenderTo("localpage/scanned.png");

    // Tile clicks select; names whose numbers do not lead to a file do nothing.
    ClickOn(L"LocalFileExplorePanelBtn0_2");
    EXPECT_EQ(dlg.LocalSelected(), 1);
    EXPECT_EQ(dlg.Groups().begin()->second[2].nUnchecked, 0);
    ClickOn(L"LocalFileExplorePanelBtn0_2");
    EXPECT_EQ(dlg.LocalSelected(), 0);
    EXPECT_EQ(dlg.Groups().begin()->second[2].nUnchecked, 1);
    // Names that point to no item: a group that does not exist, an index past the end, missing or
    // negative numbers, trailing characters, a number too large for an int, and no numbers at all.
    for (const wchar_t* name : {L"LocalFileExplorePanelBtn1_0", L"LocalFileExplorePanelBtn0_9", L"LocalFileExplorePanelBtn0_",
                                L"LocalFileExplorePanelBtn_1", L"LocalFileExplorePanelBtn-1_0", L"LocalFileExplorePanelBtn0_1x",
                                L"LocalFileExplorePanelBtn99999999999_0", L"LocalFileExplorePanelBtn"}) {
        // A standalone option sent straight to OnClick, so only its name can decide what happens.
        COptionUI option;
        option.SetName(name);
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_CLICK;
        msg.pSender = &option;
        dlg.OnClick(msg);
        EXPECT_EQ(dlg.LocalSelected(), 0) << QString::fromStdWString(name).toStdString();
        EXPECT_TRUE(dlg.Selection().empty());
    }

    // The same folder again: no new scan.
    dlg.Find(L"localFileDetail")->SetVisible(false);
    // The same folder starts no new scan, but the detail pane is shown again.
    ClickOn(L"navChangeFolder");
    EXPECT_EQ(dlg.ScanNumber(), 1u);
    EXPECT_TRUE(dlg.Visible(L"localFileDetail"));

    // A name differing only in letter case is another folder: it is scanned
    // and its files replace the first folder's.
    const fs::path upper = home_.path() / "MEDIA";
    MakeMediaFolder(upper, 3, false);
    answer = Wide(upper);
    ClickOn(L"navChangeFolder");
    // The folder name is compared with case kept, so MEDIA counts as a new folder and is scanned
    // as scan 2.
    EXPECT_EQ(dlg.ScanNumber(), 2u);
    EXPECT_EQ(dlg.Find(L"navEditInfo")->GetText().str(), Wide(upper));
    ASSERT_TRUE(WaitFor([&] { return dlg.Visible(L"localFileDetail"); }));
    EXPECT_EQ(dlg.LocalTotal(), 3);

    // A folder without media ends on the home pane.
    answer = Wide(empty);
    ClickOn(L"navChangeFolder");
    EXPECT_EQ(dlg.ScanNumber(), 3u);
    // Scan 3 finds no media, so the page returns to the home pane with no groups.
    ASSERT_TRUE(WaitFor([&] { return dlg.Visible(L"localFileHomePage"); }));
    EXPECT_FALSE(dlg.Visible(L"LocalFileWaiting"));
    EXPECT_TRUE(dlg.Groups().empty());
}

TEST_F(LocalPage, TheWindowAnswersWhileTwoThousandFilesAreScanned)
{
    const fs::path media = home_.path() / "many";
    MakeMediaFolder(media, 2000, false, "96x48");
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest&) {
        return std::optional<std::wstring>(Wide(media));
    }});
    PageDlg& dlg = Open();
    ClickOn(L"navChangeFolder");
    // The waiting pane is visible right after the click, since the scan has only just started on
    // its thread.
    ASSERT_TRUE(dlg.Visible(L"LocalFileWaiting"));
    // A message posted now is handled while the scan still runs.
    ::PostMessageW(hwnd_, WM_USER + 301, 0, 0);
    // dlg.seen filling up while the scan runs shows the window's message loop is not blocked by
    // it.
    ASSERT_TRUE(WaitFor([&] { return !dlg.seen.empty(); }));
    EXPECT_TRUE(dlg.Visible(L"LocalFileWaiting"));
    // Results are not in yet: the groups are filled only when the scan finishes.
    EXPECT_TRUE(dlg.Groups().empty());
    ASSERT_TRUE(WaitFor([&] { return dlg.Visible(L"localFileDetail"); }));
    EXPECT_EQ(dlg.LocalTotal(), 2000);
}
