// The main window with its real skin: start-up state and folders, the
// click and message dispatch, the close confirmation, an incomplete skin,
// and a picture of the window as it starts.
#include "platform/win32/trace.h"
#include "windowtest.h"

#include <QCloseEvent>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <thread>

using namespace windowtest;

namespace {

// The window with each page handler recording its name.
class RecordingDlg : public TestDlg {
public:
    using TestDlg::TestDlg;

    // Names of the overridden handlers in the order they ran, one entry per call. Tests clear it
    // before each action, so only that action's calls are compared.
    std::vector<std::string> calls;
    // Folders handed to ShowFolderInFileManager. The override records them and opens nothing, so
    // an empty vector means the window chose not to show any folder.
    std::vector<std::wstring> shownFolders;
    // One (job, percent) pair per UpdateExportProgress call. MessageTable uses it to see which
    // progress messages reach the handler and with what percent.
    std::vector<std::pair<int, int>> progress;

    // Adds one default entry to the export queue under m_exportMutex, the same lock QueuedExports
    // takes. This gives a close while exporting a pending export to empty.
    void QueueExport()
    {
        std::lock_guard lock(m_exportMutex);
        m_listExportQueue.emplace_back();
    }
    // An export handed to the pool as job `job`, its row's id `id`.
    void SubmittedExport(LONG job, int id)
    {
        std::lock_guard lock(m_exportMutex);
        // Only the job index and export id are set. StartExporting passes the same number for
        // both, and that number matches the row's user data, so the cancel traces name jobs 5 and
        // 6.
        _tagExportCodecingItemInfo& record = m_listSubmitted.emplace_back();
        record.nJobIndex = job;
        record.nExportId = id;
    }
    // Read under the mutex. The close tests call it after the modal loop has ended, to see whether
    // a confirmed close emptied the queue (1 before, 0 after).
    size_t QueuedExports()
    {
        std::lock_guard lock(m_exportMutex);
        return m_listExportQueue.size();
    }
    // Lets the row check-box cases set the count before a click and read it afterwards.
    int CheckedRows() const { return m_nExportRowsChecked; }
    void SetCheckedRows(int n) { m_nExportRowsChecked = n; }
    // Read through load(). It stays false after a declined close and is true after a confirmed
    // one.
    bool FeederStopped() const { return m_bStopFeeder.load(); }

// #fn turns the handler's identifier into the string recorded, so the expectation tables compare
// against the exact method names. Both macros are undefined after use so they do not reach the
// tests below.
#define RECORD_MSG(fn) \
    void fn(TNotifyUI&) override { calls.push_back(#fn); }
#define RECORD(fn) \
    void fn() override { calls.push_back(#fn); }
    RECORD_MSG(OnChangeCameraFolder)
    RECORD_MSG(OnChangeLocalFolder)
    RECORD_MSG(OnOpenLocalFile)
    RECORD_MSG(OnNavChangeFolder)
    RECORD_MSG(OnNavBack)
    RECORD_MSG(OnCameraFileClick)
    RECORD_MSG(OnLocalFileClick)
    RECORD(ExportSelectedLocalFiles)
    RECORD(RemoveSelectedLocalItems)
    RECORD(RemoveSelectedCameraItems)
    RECORD_MSG(OnExportFinishImageClick)
    RECORD_MSG(SelectAllCameraFiles)
    RECORD_MSG(SelectAllLocalFiles)
    RECORD_MSG(OnGyroCalibrationClick)
    RECORD_MSG(OnCameraGroupCheckBox)
    RECORD_MSG(OnExportItemPauseClick)
    RECORD_MSG(OnExportItemDeleteClick)
    RECORD_MSG(SelectAllExports)
    RECORD(PauseSelectedExports)
    RECORD(CancelSelectedExports)
    RECORD(OnLocalFirstSelected)
    RECORD(FillCameraFileList)
    RECORD(ShowLocalScanResult)
    RECORD(OnUserMessage5)
    RECORD(OnUserMessage6)
#undef RECORD
#undef RECORD_MSG
    void OnDeviceChange(WPARAM, LPARAM) override { calls.push_back("OnDeviceChange"); }
    // Receives the percent the window derived from a progress message. MessageTable checks that
    // values under one percent never arrive here.
    void UpdateExportProgress(int job, int percent) override { progress.emplace_back(job, percent); }
    // Records the text with the page it was set for. Start-up is expected to set exactly one
    // status line, on page 1.
    void SetStatusText(const CString& text, int page) override { statusTexts.emplace_back(text.str(), page); }
    std::vector<std::pair<std::wstring, int>> statusTexts;
    // Replaces opening a folder with recording it, so no file manager is started during the tests.
    void ShowFolderInFileManager(const CString& folder) override { shownFolders.push_back(folder.str()); }
};

// dlg_, hwnd_ and home_ used below come from WindowTest. home_ is the HOME whose folders the
// window creates.
class MainWindow : public WindowTest<RecordingDlg> {
protected:
    // Returns the fixture's dialog. YesEmptiesTheQueue resets dlg_ between iterations so that Open
    // can build a fresh one.
    RecordingDlg& Open() { return CreateDlg(); }
    // One queued export and the rows of two running ones (jobs 5 and 6):
    // what a close while exporting has to deal with.
    static CListUI* StartExporting(RecordingDlg& dlg)
    {
        // One queued export. After a close, QueuedExports shows whether it was dropped (1 to 0) or
        // kept.
        dlg.QueueExport();
        auto* panel = static_cast<CListUI*>(dlg.Find(L"ExportCodecingPanel"));
        for (const wchar_t* job : {L"5", L"6"}) {
            auto* row = new CListContainerElementUI;
            // The row's user data is the job number as text. std::stoi reads the same text into
            // the job index and id, so the row and the submitted record agree.
            row->SetUserData(job);
            // The panel takes the row. After a declined close the test expects both rows still to
            // be there (GetCount of 2).
            panel->Add(row);
            dlg.SubmittedExport(std::stoi(job), std::stoi(job));
        }
        return panel;
    }
    // Calls OnClick as the toolkit would for a sender of that name.
    void ClickNamed(const wchar_t* name, CControlUI* sender = nullptr)
    {
        // Holds a throwaway button only when the caller passes no sender. It is destroyed when
        // ClickNamed returns, so the sender lives just for the OnClick call.
        std::unique_ptr<CControlUI> owned;
        if (!sender) {
            owned = std::make_unique<CButtonUI>();
            sender = owned.get();
        }
        // The click table matches on this name. A caller's own sender, such as the check box in
        // the conditions test, is renamed as well.
        sender->SetName(name);
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_CLICK;
        msg.pSender = sender;
        // OnClick is called directly, with no hit-testing or layout. Controls that are hidden or
        // unplaced still reach the dispatch.
        dlg_->OnClick(msg);
    }
    void RenderTo(const std::string& name)
    {
        // The base class writes the picture and returns its path. Reading it back checks that the
        // whole 1040×680 window was drawn.
        QImage image(QString::fromStdString(WindowTest::RenderTo(name).string()));
        EXPECT_EQ(image.width(), 1040);
        EXPECT_EQ(image.height(), 680);
    }
};

TEST_F(MainWindow, StartsOnTheLocalPageWithItsFoldersMade)
{
    // Every message box is captured and answered with IDOK. Start-up is expected to show none.
    std::vector<ulvo::win32::MessageBoxRequest> boxes;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    }});
    RecordingDlg& dlg = Open();
    // Stops here if the skin failed to load, printing the window's own error text.
    ASSERT_TRUE(dlg.GetInitError().IsEmpty()) << Narrow(CDuiString(dlg.GetInitError()));

    auto* tab = static_cast<CTabLayoutUI*>(dlg.Find(L"tabCaption"));
    auto* fileTab = static_cast<CTabLayoutUI*>(dlg.Find(L"leftFileTab"));
    auto* localOpt = static_cast<COptionUI*>(dlg.Find(L"localFileOpt"));
    auto* cameraOpt = static_cast<COptionUI*>(dlg.Find(L"myCameraOpt"));
    EXPECT_EQ(tab->GetCurSel(), 0);
    // Index 1 of the left tab is the local file pane. Selecting the camera option below moves it
    // to 0.
    EXPECT_EQ(fileTab->GetCurSel(), 1);
    EXPECT_TRUE(localOpt->IsSelected());
    EXPECT_EQ(localOpt->GetTextColor(), 0xFF46A4EAu);
    EXPECT_EQ(cameraOpt->GetTextColor(), 0xFF5C6461u);
    // Start-up runs exactly one page handler, the local page's first selection.
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"OnLocalFirstSelected"}));
    EXPECT_EQ(dlg.statusTexts, (std::vector<std::pair<std::wstring, int>>{{L"已选中0项  |  总共0项", 1}}));

    // The export folder is expected with a trailing slash, which is how both edit boxes and
    // GetDefaultExportFolder present it.
    const std::wstring exportFolder = Wide(home_.path()) + L"/Ulvo360/";
    EXPECT_EQ(dlg.Find(L"editCameraFolder")->GetText().str(), exportFolder);
    EXPECT_EQ(dlg.Find(L"editLocalFolder")->GetText().str(), exportFolder);
    EXPECT_EQ(dlg.GetDefaultExportFolder().str(), exportFolder);
    EXPECT_TRUE(fs::is_directory(home_.path() / "Ulvo360"));
    EXPECT_TRUE(fs::is_directory(home_.path() / "PelkoDownLoad" / "videoThumbnail"));
    EXPECT_EQ(dlg.GetThumbnailFolder().str(), Wide(home_.path()) + L"/PelkoDownLoad/videoThumbnail/");
    // Events are processed first, so a box posted during start-up would have arrived before the
    // emptiness check.
    ulvo::ui::ProcessEvents();
    EXPECT_TRUE(boxes.empty());

    // The window as it starts, then its other pages, for reviewers.
    RenderTo("mainwindow/start.png");
    // Selecting an option switches its tab. Each page is rendered after the switch is checked.
    static_cast<COptionUI*>(dlg.Find(L"myCameraOpt"))->Selected(true);
    EXPECT_EQ(fileTab->GetCurSel(), 0);
    RenderTo("mainwindow/camera.png");
    static_cast<COptionUI*>(dlg.Find(L"exportCodecCaptionOpt"))->Selected(true);
    EXPECT_EQ(tab->GetCurSel(), 1);
    RenderTo("mainwindow/export.png");
}

TEST_F(MainWindow, FoldersAreMadeWithTheirParentsAndFailuresReported)
{
    // HOME itself does not exist yet; "Ulvo360" cannot be made in the
    // second case because a file has its name.
    const fs::path nested = home_.path() / "a" / "b";
    // HOME now points two levels below a folder that does not exist. CreateMain must make the
    // missing parents along with the export folder.
    setenv("HOME", nested.c_str(), 1);
    {
        // This dialog lives on the stack rather than in the fixture. It is destroyed at the end of
        // the block, after its window.
        RecordingDlg dlg(Roots());
        ASSERT_NE(dlg.CreateMain(), nullptr);
        EXPECT_TRUE(fs::is_directory(nested / "Ulvo360"));
        ::DestroyWindow(dlg.GetHWND());
    }

    // HOME is restored, and a plain file is put where the export folder should go, so creating
    // that folder fails.
    setenv("HOME", home_.path().c_str(), 1);
    testsupport::writeFile(home_.path() / "Ulvo360", "not a folder");
    std::vector<std::wstring> texts;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        texts.push_back(r.text);
        return IDOK;
    }});
    // Capture starts before Open, so the failure trace written during start-up is caught.
    ulvo::ScopedTraceCapture traces;
    RecordingDlg& dlg = Open();
    // A folder that cannot be made is not an initialisation error; the window still comes up.
    EXPECT_TRUE(dlg.GetInitError().IsEmpty());
    // The box arrives after Open has returned, so the test waits for it instead of checking at
    // once.
    ASSERT_TRUE(WaitFor([&] { return !texts.empty(); }));
    EXPECT_NE(texts[0].find(Wide(home_.path()) + L"/Ulvo360/"), std::wstring::npos);
    EXPECT_TRUE(traces.contains("Folder not created"));
    // The thumbnail folder is still made even though the export folder failed.
    EXPECT_TRUE(fs::is_directory(home_.path() / "PelkoDownLoad" / "videoThumbnail"));
}

TEST_F(MainWindow, ClickTableExactNamesContainmentAndFirstMatch)
{
    RecordingDlg& dlg = Open();
    dlg.calls.clear();
    // Each pair maps a sender name to the handler expected to run; nullptr means no handler should
    // run.
    const std::vector<std::pair<const wchar_t*, const char*>> table = {
        {L"btnChangeCameraFolder", "OnChangeCameraFolder"},
        {L"btnChangeLocalFolder", "OnChangeLocalFolder"},
        {L"btnOpenLocalFile", "OnOpenLocalFile"},
        {L"navChangeFolder", "OnNavChangeFolder"},
        {L"navBackBtn", "OnNavBack"},
        {L"grp2CameraFileExplorePanelBtn_7", "OnCameraFileClick"},
        {L"LocalFileExplorePanelBtn_0_3", "OnLocalFileClick"},
        {L"LocalFileExportSelectedBtn", "ExportSelectedLocalFiles"},
        {L"LocalFileDeleteSelectedBtn", "RemoveSelectedLocalItems"},
        {L"CameraFileDeleteSelectedBtn", "RemoveSelectedCameraItems"},
        {L"row4ExportCodecingFinishImage", "OnExportFinishImageClick"},
        {L"CameraFileAllSelectedChkBox", "SelectAllCameraFiles"},
        {L"LocalFileAllSelectedChkBox", "SelectAllLocalFiles"},
        {L"LocalFileGyroCalibrationChkBox", "OnGyroCalibrationClick"},
        {L"exportCodecingItemPauseBtn", "OnExportItemPauseClick"},
        {L"ExportCodecingAllSelected", "SelectAllExports"},
        {L"ExportCodecingPauseSelectedBtn", "PauseSelectedExports"},
        {L"ExportCodecingDeleteSelectedBtn", "CancelSelectedExports"},
        // The first matching entry wins.
        {L"CameraFileExplorePanelBtn_LocalFileExplorePanelBtn", "OnCameraFileClick"},
        {L"LocalFileExplorePanelBtnExportCodecingFinishImage", "OnLocalFileClick"},
        // No entry: exact names are exact, case included.
        {L"btnOpenVideoFile", nullptr},
        {L"btnOpenPhotoFile", nullptr},
        {L"CameraFileExportSelectedBtn", nullptr},
        {L"btnchangecamerafolder", nullptr},
        {L"LocalFileExportSelectedBtn2", nullptr},
        {L"xnavBackBtn", nullptr},
        {L"camerafileexplorepanelbtn", nullptr},
    };
    for (const auto& [name, handler] : table) {
        dlg.calls.clear();
        ClickNamed(name);
        // A null handler becomes an empty expectation, so a name that matches nothing must leave
        // calls empty.
        const auto expected = handler ? std::vector<std::string>{handler} : std::vector<std::string>{};
        // A failure names the table entry that failed.
        EXPECT_EQ(dlg.calls, expected) << Narrow(CDuiString(name));
    }
    // Dispatching every entry, including the unmatched ones, leaves the window alive.
    EXPECT_TRUE(::IsWindow(hwnd_));
}

TEST_F(MainWindow, ClickTableEntriesWithConditions)
{
    std::vector<ulvo::win32::MessageBoxRequest> boxes;
    // The lambda captures answer by reference, so changing it later changes what the next box
    // returns.
    int answer = IDNO;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r);
        return answer;
    }});
    RecordingDlg& dlg = Open();
    dlg.calls.clear();

    // The camera group's check box counts only while the camera panel shows.
    ClickNamed(L"chkBoxFileExploreItem");
    // On the local page the camera group's check box dispatches nothing.
    EXPECT_TRUE(dlg.calls.empty());
    // Both conditions are made true: the camera option is selected and the online panel is shown.
    static_cast<COptionUI*>(dlg.Find(L"myCameraOpt"))->Selected(true);
    dlg.Find(L"CameraOffLine")->SetVisible(false);
    dlg.Find(L"CameraOnLine")->SetVisible(true);
    dlg.calls.clear();
    ClickNamed(L"chkBoxFileExploreItem");
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"OnCameraGroupCheckBox"}));

    // Deleting an export row asks first.
    dlg.calls.clear();
    ClickNamed(L"exportCodecingItemDeleteBtn");
    // Answered No, so exactly one box was shown and no handler ran.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Delete current task or not");
    EXPECT_EQ(boxes[0].caption, L"Delete Task");
    EXPECT_EQ(boxes[0].type, 0x34u);
    EXPECT_TRUE(dlg.calls.empty());
    answer = IDYES;
    ClickNamed(L"exportCodecingItemDeleteBtn");
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"OnExportItemDeleteClick"}));

    // A row's check box: the click comes before it toggles.
    CCheckBoxUI box;
    // Each tuple is (checked before the click, count before, count expected after). Worked
    // example: an unchecked box with 3 checked rows will become checked, so 3 goes to 4. A checked
    // box with 0 rows stays at 0, so the count never drops below zero.
    const std::vector<std::tuple<bool, int, int>> counts = {{false, 0, 1}, {false, 3, 4}, {true, 3, 2}, {true, 0, 0}};
    for (const auto& [checked, before, after] : counts) {
        box.SetCheck(checked, false);
        dlg.SetCheckedRows(before);
        ClickNamed(L"exportCodecingItemChkBox", &box);
        EXPECT_EQ(dlg.CheckedRows(), after) << checked << " " << before;
    }

    // The finished-export folder opens only when it exists.
    auto* edit = static_cast<CEditUI*>(dlg.Find(L"editFinishCodecDirectory"));
    // An empty path and then a missing folder are clicked in turn; neither reaches
    // ShowFolderInFileManager.
    edit->SetText(L"");
    ClickNamed(L"btnOpenFinishCodecDirectory");
    edit->SetText((Wide(home_.path()) + L"/missing").c_str());
    ClickNamed(L"btnOpenFinishCodecDirectory");
    EXPECT_TRUE(dlg.shownFolders.empty());
    edit->SetText((Wide(home_.path()) + L"/Ulvo360").c_str());
    ClickNamed(L"btnOpenFinishCodecDirectory");
    // An existing folder is passed on exactly as typed, with no trailing slash added.
    EXPECT_EQ(dlg.shownFolders, (std::vector<std::wstring>{Wide(home_.path()) + L"/Ulvo360"}));
}

// A desktop without a file manager: the button tells where the folder is.
class NoFileManagerDlg : public TestDlg {
public:
    using TestDlg::TestDlg;
    std::vector<std::wstring> asked;
    // Returning false acts out a desktop with no file manager. The window must then tell the user
    // the folder in a box instead.
    bool OpenInFileManager(const CString& folder) override
    {
        asked.push_back(folder.str());
        return false;
    }
};

using MainWindowWithoutFileManager = WindowTest<NoFileManagerDlg>;

TEST_F(MainWindowWithoutFileManager, OpenOutputFolderSaysWhereTheFolderIs)
{
    std::vector<ulvo::win32::MessageBoxRequest> boxes;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r);
        return IDOK;
    }});
    // ShowDlg gives a shown window, and the sender below is the skin's real button rather than a
    // throwaway one.
    NoFileManagerDlg& dlg = ShowDlg();
    const std::wstring folder = Wide(home_.path()) + L"/Ulvo360";
    static_cast<CEditUI*>(dlg.Find(L"editFinishCodecDirectory"))->SetText(folder.c_str());
    TNotifyUI click;
    click.sType = DUI_MSGTYPE_CLICK;
    click.pSender = dlg.Find(L"btnOpenFinishCodecDirectory");
    // Find returns null when the skin lacks the button. The test stops rather than dispatching a
    // null sender.
    ASSERT_NE(click.pSender, nullptr);
    dlg.OnClick(click);
    // The file manager is asked exactly once, with the folder text unchanged.
    EXPECT_EQ(dlg.asked, std::vector<std::wstring>{folder});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"no file manager"), std::wstring::npos) << Utf8(boxes[0].text);
    EXPECT_NE(boxes[0].text.find(folder), std::wstring::npos) << Utf8(boxes[0].text);
}

TEST_F(MainWindow, RealClicksReachTheTableAndTheGyroStateIsMirrored)
{
    RecordingDlg& dlg = Open();
    // The window has to be shown for Click to land on controls through hwnd_.
    dlg.ShowWindow(true, true);
    dlg.calls.clear();
    Click(hwnd_, dlg.Find(L"btnOpenLocalFile"));
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"OnOpenLocalFile"}));

    // The detail pane is made visible and laid out so the gyro check box has a position to be
    // clicked.
    dlg.Find(L"localFileHomePage")->SetVisible(false);
    dlg.Find(L"localFileDetail")->SetVisible(true);
    dlg.GetPaintManager().UpdateLayout();
    EXPECT_FALSE(dlg.IsGyroCalibrationChecked());
    Click(hwnd_, dlg.Find(L"LocalFileGyroCalibrationChkBox"));
    EXPECT_TRUE(dlg.IsGyroCalibrationChecked());
    // Read by export workers.
    bool seen = false;
    // The flag is read on another thread. join() makes sure seen is written before it is checked.
    std::thread([&] { seen = dlg.IsGyroCalibrationChecked(); }).join();
    EXPECT_TRUE(seen);
    Click(hwnd_, dlg.Find(L"LocalFileGyroCalibrationChkBox"));
    EXPECT_FALSE(dlg.IsGyroCalibrationChecked());

    // Switching pages by their options.
    Click(hwnd_, dlg.Find(L"exportCodecCaptionOpt"));
    EXPECT_EQ(static_cast<CTabLayoutUI*>(dlg.Find(L"tabCaption"))->GetCurSel(), 1);
    // The export page's controls get positions only after this layout, which the next click needs.
    dlg.GetPaintManager().UpdateLayout();
    Click(hwnd_, dlg.Find(L"CodecedOpt"));
    EXPECT_EQ(static_cast<CTabLayoutUI*>(dlg.Find(L"leftCodecTab"))->GetCurSel(), 1);
    EXPECT_EQ(static_cast<CLabelUI*>(dlg.Find(L"CodecedOpt"))->GetTextColor(), 0xFF46A4EAu);
    EXPECT_EQ(static_cast<CLabelUI*>(dlg.Find(L"CodecingOpt"))->GetTextColor(), 0xFF5C6461u);
}

TEST_F(MainWindow, MessageTable)
{
    RecordingDlg& dlg = Open();
    dlg.calls.clear();
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* call;
    };
    // Each case pairs a message with the one handler it should reach. WM_USER + 3 has no handler
    // and must record nothing.
    const std::vector<Case> cases = {
        {WM_DEVICECHANGE, 7, 0, "OnDeviceChange"},     {WM_CAMERA_LIST_READY, 0, 0, "FillCameraFileList"},
        {WM_LOCAL_SCAN_DONE, 0, 0, "ShowLocalScanResult"}, {WM_USER + 5, 0, 0, "OnUserMessage5"},
        {WM_USER + 6, 0, 0, "OnUserMessage6"},          {WM_USER + 3, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        dlg.calls.clear();
        ::SendMessageW(hwnd_, c.message, c.wParam, c.lParam);
        EXPECT_EQ(dlg.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.message;
    }

    // Progress in hundredths of a percent: below one percent changes nothing.
    const std::vector<std::pair<LPARAM, int>> progress = {{0, 0}, {99, 0}, {100, 1}, {5099, 50}, {10000, 100}, {-1, 0}, {-250, 0}};
    for (const auto& [value, percent] : progress) {
        dlg.progress.clear();
        ::SendMessageW(hwnd_, WM_EXPORT_PROGRESS, 3, value);
        const auto expected = percent ? std::vector<std::pair<int, int>>{{3, percent}} : std::vector<std::pair<int, int>>{};
        EXPECT_EQ(dlg.progress, expected) << value;
    }
    // Export workers post from their own threads.
    dlg.progress.clear();
    // The worker's post is delivered by the window's event loop, not during the thread, so the
    // test waits for it. 4200 arrives as 42 percent.
    std::thread([&] { dlg.PostExportProgress(9, 4200); }).join();
    ASSERT_TRUE(WaitFor([&] { return !dlg.progress.empty(); }));
    EXPECT_EQ(dlg.progress, (std::vector<std::pair<int, int>>{{9, 42}}));

    // An empty local scan shows the home pane and hides the waiting pane.
    dlg.Find(L"localFileHomePage")->SetVisible(false);
    dlg.Find(L"LocalFileWaiting")->SetVisible(true);
    ::PostMessageW(hwnd_, WM_LOCAL_SCAN_EMPTY, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.Find(L"localFileHomePage")->IsVisible(); }));
    EXPECT_FALSE(dlg.Find(L"LocalFileWaiting")->IsVisible());
}

// Runs the window's modal loop while script drives it; returns the close
// code, or -1 when the window was still open after the script.
UINT RunModal(RecordingDlg& dlg, const std::function<void()>& script)
{
    // Both timers die with this call, so none fires into a later test.
    QTimer fallback;
    // Single-shot, so at most one fallback close is posted per run.
    fallback.setSingleShot(true);
    // The fallback posts a close only if the window still exists. Its wParam of -1 is the code the
    // run then returns.
    QObject::connect(&fallback, &QTimer::timeout, [&] {
        if (::IsWindow(dlg.GetHWND()))
            ::PostMessageW(dlg.GetHWND(), WM_CLOSE, static_cast<WPARAM>(-1), 0);
    });
    QTimer start;
    start.setSingleShot(true);
    // The script runs from inside the modal loop, and the fallback is armed for 200 ms only after
    // the script returns.
    QObject::connect(&start, &QTimer::timeout, [&] {
        script();
        fallback.start(200);
    });
    // A zero-delay timer fires only once an event loop runs, which here is ShowModal's.
    start.start(0);
    return dlg.ShowModal();
}

TEST_F(MainWindow, CloseButtonWithoutExportsClosesWithoutAsking)
{
    int asked = 0;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest&) {
        ++asked;
        return IDNO;
    }});
    RecordingDlg& dlg = Open();
    // 1 is the close button's code. The fallback's -1 would fail this check.
    EXPECT_EQ(RunModal(dlg, [&] { Click(hwnd_, dlg.Find(L"closebtn")); }), 1u);
    EXPECT_EQ(asked, 0);
}

TEST_F(MainWindow, CloseWhileExportingAsksAndNoKeepsEverything)
{
    std::vector<ulvo::win32::MessageBoxRequest> boxes;
    std::vector<int> answers;
    ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest& r) {
        boxes.push_back(r);
        // Answers are consumed in order; IDNO is returned once they run out.
        const int a = answers.empty() ? IDNO : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        return a;
    }});
    RecordingDlg& dlg = Open();
    CListUI* panel = StartExporting(dlg);

    // No (close button, then the window manager's close): nothing changes.
    // The third answer lets the test's own close end the loop.
    answers = {IDNO, IDNO, IDYES};
    RunModal(dlg, [&] {
        Click(hwnd_, dlg.Find(L"closebtn"));
        QCloseEvent close;
        // This is a close from the window manager, sent to the widget that hosts hwnd_.
        QApplication::sendEvent(Widget(hwnd_), &close);
        ulvo::ui::ProcessEvents();
        EXPECT_TRUE(::IsWindow(hwnd_));
        // One box per close attempt, and both were answered No.
        ASSERT_EQ(boxes.size(), 2u);
        for (const auto& box : boxes) {
            EXPECT_EQ(box.text, L"Transcoding in progress, do you really want to quit?");
            EXPECT_EQ(box.caption, L"");
            EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO));
        }
        EXPECT_EQ(panel->GetCount(), 2);
        EXPECT_EQ(dlg.QueuedExports(), 1u);
        EXPECT_FALSE(dlg.FeederStopped());
    });
    // Only the fallback's close, answered Yes, ended the loop.
    EXPECT_FALSE(::IsWindow(hwnd_));
}

TEST_F(MainWindow, YesEmptiesTheQueueStopsTheFeederAndCancelsTheRows)
{
    // The same confirmed close is driven once through the close button and once through the window
    // manager.
    for (const bool fromWindowManager : {false, true}) {
        SCOPED_TRACE(fromWindowManager ? "window manager" : "close button");
        int asked = 0;
        ulvo::ui::ScopedDialogSeam seam({.messageBox = [&](const ulvo::win32::MessageBoxRequest&) {
            ++asked;
            return IDYES;
        }});
        RecordingDlg& dlg = Open();
        StartExporting(dlg);
        // Capture starts after the rows exist, so only the cancels made by the close are seen.
        ulvo::ScopedTraceCapture traces;
        const UINT code = RunModal(dlg, [&] {
            if (fromWindowManager) {
                QCloseEvent close;
                QApplication::sendEvent(Widget(hwnd_), &close);
            } else {
                Click(hwnd_, dlg.Find(L"closebtn"));
            }
        });
        // The close button ends the loop with 1 and the window manager's close with 0.
        EXPECT_EQ(code, fromWindowManager ? 0u : 1u);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(::IsWindow(hwnd_));
        EXPECT_EQ(dlg.QueuedExports(), 0u);
        EXPECT_TRUE(dlg.FeederStopped());
        EXPECT_TRUE(traces.contains("CancelJob, JobIndex=5"));
        EXPECT_TRUE(traces.contains("CancelJob, JobIndex=6"));
        // The dialog is destroyed before the next iteration opens a fresh one.
        dlg_.reset();
    }
}

TEST_F(MainWindow, FolderDialogAndNavigationLabelWidth)
{
    std::optional<std::wstring> answer;
    std::vector<ulvo::ui::FolderRequest> asked;
    ulvo::ui::ScopedDialogSeam seam({.browseFolder = [&](const ulvo::ui::FolderRequest& r) {
        asked.push_back(r);
        return answer;
    }});
    RecordingDlg& dlg = Open();
    const std::wstring existing = Wide(home_.path()) + L"/Ulvo360";
    // Each case is (folder chosen, value expected). An existing folder comes back unchanged, a
    // trailing slash is dropped, and a missing folder or a cancel (nullopt) gives an empty string.
    const std::vector<std::pair<std::optional<std::wstring>, std::wstring>> cases = {
        {existing, existing},
        {existing + L"/", existing},
        {Wide(home_.path()) + L"/missing", L""},
        {std::nullopt, L""},
    };
    for (const auto& [chosen, expected] : cases) {
        answer = chosen;
        // Starts non-empty, so the cancel and missing cases prove the old value is overwritten
        // rather than kept.
        CString folder = L"previous";
        dlg.BrowseForFolder(folder);
        EXPECT_EQ(folder.str(), expected);
    }
    // One request per case, including the cancelled one.
    ASSERT_EQ(asked.size(), cases.size());
    EXPECT_EQ(asked[0].title, L"请选择文件路径");
    EXPECT_TRUE(asked[0].includeFiles);
    EXPECT_EQ(asked[0].owner, hwnd_);

    auto* label = static_cast<CLabelUI*>(dlg.Find(L"navEditInfo"));
    label->SetText(L"a");
    // The label's width follows its text, clamped between 120 and 250.
    dlg.FitNavEditInfoWidth();
    EXPECT_EQ(label->GetFixedWidth(), 120);
    label->SetText(L"a folder name long enough to be wider than the label may grow");
    dlg.FitNavEditInfoWidth();
    EXPECT_EQ(label->GetFixedWidth(), 250);
    label->SetText(L"Pictures 2024");
    dlg.FitNavEditInfoWidth();
    const RECT padding = label->GetTextPadding();
    const int text = CRenderEngine::GetTextSize(&dlg.GetPaintManager(), L"Pictures 2024", label->GetFont()).cx;
    // A short name gets the text width plus left and right padding, within the same 120 to 250
    // range.
    EXPECT_EQ(label->GetFixedWidth(), std::clamp(text + padding.left + padding.right, 120, 250));
}

TEST_F(MainWindow, OnlyTheThumbnailsTheProgramMadeAreDeleted)
{
    fs::path made;
    fs::path users;
    {
        RecordingDlg dlg(Roots());
        ASSERT_NE(dlg.CreateMain(), nullptr);
        const fs::path folder = home_.path() / "PelkoDownLoad" / "videoThumbnail";
        made = folder / "clip.bmp";
        users = folder / "holiday.jpg";
        testsupport::writeFile(made, "thumb");
        testsupport::writeFile(users, "photo");
        // Only clip.bmp is registered; holiday.jpg sits in the same folder but is never
        // registered.
        dlg.RememberThumbnail(CString(Wide(made)));
        ::DestroyWindow(dlg.GetHWND());
    }
    // Once the dialog is gone, the registered file is deleted and the other file is left in place.
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::exists(users));
}

TEST_F(MainWindow, AnIncompleteSkinIsReportedByControlName)
{
    SkinDir skins;
    std::string xml = testsupport::readFile(SkinFolder() / "File.xml");
    ASSERT_FALSE(xml.empty());
    // ASSERT_NE inside the lambda returns only from the lambda. The failure is still recorded and
    // names the fragment that was not found.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = xml.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        xml.replace(at, from.size(), to);
    };
    // Three defects: two controls renamed away from the names the window needs, and one list
    // turned into a layout.
    replace("name=\"navEditInfo\"", "name=\"navEditInfoGone\"");
    replace("<List name=\"LocalFileList\"", "<VerticalLayout name=\"LocalFileList\"");
    replace("name=\"closebtn\"", "name=\"closeButton\"");
    skins.Write("File.xml", xml);

    RecordingDlg& dlg = Open();
    const std::string error = Narrow(CDuiString(dlg.GetInitError()));
    // Each defect is reported under the name the window expects.
    EXPECT_NE(error.find("\"navEditInfo\" is missing"), std::string::npos) << error;
    EXPECT_NE(error.find("\"LocalFileList\" is not a List"), std::string::npos) << error;
    EXPECT_NE(error.find("\"closebtn\" is missing"), std::string::npos) << error;
    // An intact control such as tabCaption is not mentioned in the error.
    EXPECT_EQ(error.find("tabCaption"), std::string::npos) << error;
}

} // namespace
