/*
 * Runs the program's main window. It finds its controls in the loaded skin, derives and creates
 * its working folders, and routes clicks, selection changes and window messages to the page
 * handlers. It owns the export pool, the feeder thread and the set of thumbnails written. Workers
 * reach the window only through m_hWndForWorkers, which is set once the controls are found and
 * cleared on WM_DESTROY. Shutdown stops local scans, then camera scans, then exports: the export
 * queue is emptied and the feeder stopped before running jobs are cancelled and the pool deleted.
 */
#include "app/pelkocameradlg.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// The text colours of the selected option of a pair and of the other one; each option handler
// swaps them.
constexpr DWORD kSelectedOptionColor = 0xFF46A4EA;
constexpr DWORD kOtherOptionColor = 0xFF5C6461;

// False for an empty path and for any file-system error, which exists reports through ec instead
// of throwing.
bool pathExists(const CString& path)
{
    std::error_code ec;
    return !path.IsEmpty() && fs::exists(ToFilesystemPath(path), ec);
}

bool contains(const CDuiString& name, const wchar_t* part) { return name.Find(part) >= 0; }

} // namespace

// Routes the windowinit, click and dbclickoption notifications to their handlers. Selection
// changes go through Notify instead.
DUI_BEGIN_MESSAGE_MAP(CPelkoCameraDlg, WindowImplBase)
    DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)
    DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, OnClick)
    DUI_ON_MSGTYPE(DUI_MSGTYPE_DBCLICKOPTION, OnDbClickOption)
DUI_END_MESSAGE_MAP()

CPelkoCameraDlg::CPelkoCameraDlg()
    : CPelkoCameraDlg(UsbCameraDetectorRoots{})
{
}

// The pool and the semaphore are made here, before the window exists. The semaphore starts at zero
// with m_nInFlightLimit as its maximum, so a wait on it blocks until some release.
CPelkoCameraDlg::CPelkoCameraDlg(UsbCameraDetectorRoots detectorRoots)
    : m_usbCameraDetector(std::move(detectorRoots))
{
    CreateExportThreadPool();
    m_hExportSemaphore = ::CreateSemaphoreW(nullptr, 0, m_nInFlightLimit, nullptr);
    // A failure is only traced; StopFeeder tests the handle before it uses it.
    if (!m_hExportSemaphore)
        ULVO_TRACE("CPelkoCameraDlg: the export semaphore could not be created");
}

CPelkoCameraDlg::~CPelkoCameraDlg()
{
    // Threads end first, before the handles they may use are closed.
    EndBackgroundWork();
    if (m_hExportSemaphore) {
        ::CloseHandle(m_hExportSemaphore);
        m_hExportSemaphore = nullptr;
    }
    if (m_hFeederThread) {
        ::CloseHandle(m_hFeederThread);
        m_hFeederThread = nullptr;
    }
    // Only what the program wrote: the folder may hold the user's files.
    std::lock_guard lock(m_thumbnailMutex);
    for (const CString& thumbnail : m_setMadeThumbnails) {
        std::error_code ec;
        // remove returns false without an error for a file already gone, which is passed over
        // silently; real errors are only traced.
        if (!fs::remove(ToFilesystemPath(thumbnail), ec) && ec)
            ULVO_TRACEW(L"CPelkoCameraDlg: thumbnail %s not deleted", thumbnail.GetString());
    }
}

void CPelkoCameraDlg::EndBackgroundWork()
{
    // A scan still running would post to, and read, a window that is gone.
    StopLocalScans();
    StopCameraScans();
    // Exports come last: ShutDownExports deletes the pool, so no scan may still be able to reach
    // it.
    ShutDownExports();
}

void CPelkoCameraDlg::CreateExportThreadPool()
{
    // The pool gets the window as its owner and m_nMaxWaitingJobs as its bound on waiting jobs. A
    // failed start is only traced, and the pool object stays.
    m_pExportThreadPool = new CExportThreadPool(this, m_nMaxWaitingJobs);
    if (!m_pExportThreadPool->Start(m_nMinThreads, m_nMaxThreads))
        ULVO_TRACE("CPelkoCameraDlg: the export pool did not start");
}

LPCTSTR CPelkoCameraDlg::GetWindowClassName() const { return L"CPelkoCameraDlg"; }
CDuiString CPelkoCameraDlg::GetSkinFolder() { return L"PelkoCameraRes_en/"; }
CDuiString CPelkoCameraDlg::GetSkinFile() { return L"File.xml"; }
UILIB_RESOURCETYPE CPelkoCameraDlg::GetResourceType() const { return UILIB_FILE; }

// The set-up runs on "windowinit", once the tree is laid out.
void CPelkoCameraDlg::InitWindow() {}

// Called by the skin loader for each control class. "OptionEx", in any letter case, becomes
// COptionUIEx; every other class returns null.
CControlUI* CPelkoCameraDlg::CreateControl(LPCTSTR pstrClass)
{
    if (CDuiString(pstrClass).CompareNoCase(L"OptionEx") == 0)
        return new COptionUIEx;
    return nullptr;
}

void CPelkoCameraDlg::Notify(TNotifyUI& msg)
{
    // Selection changes are handled here, before the base class dispatches the notification
    // through the message map.
    if (msg.sType == DUI_MSGTYPE_SELECTCHANGED)
        OnSelectChanged(msg);
    else if (msg.sType == DUI_MSGTYPE_ITEMSELECT)
        OnItemSelect(msg);
    WindowImplBase::Notify(msg);
}

LRESULT CPelkoCameraDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_DEVICECHANGE:
        OnDeviceChange(wParam, lParam);
        break;
    case WM_CAMERA_LIST_READY:
        FillCameraFileList();
        break;
    case WM_LOCAL_SCAN_DONE:
        // wParam: the scan's number; a stale scan's message is dropped.
        if (AdoptLocalScanResult(wParam))
            ShowLocalScanResult();
        break;
    case WM_USER + 5:
        OnUserMessage5();
        break;
    case WM_USER + 6:
        OnUserMessage6();
        break;
    case WM_EXPORT_PROGRESS:
        // Progress arrives scaled by 100, so lParam 4550 shows 45 percent and values below 100
        // show nothing. kExportProgressFailed means a failure, not progress.
        if (static_cast<int>(lParam) == kExportProgressFailed)
            OnExportFailed(static_cast<int>(wParam));
        else if (const int percent = static_cast<int>(lParam) / 100; percent > 0)
            UpdateExportProgress(static_cast<int>(wParam), percent);
        break;
    case WM_EXPORT_JOB_ENDED:
        OnExportJobEnded(static_cast<int>(wParam));
        break;
    case WM_EXPORT_REFUSED:
        ShowExportEnded(static_cast<int>(wParam), L"Transcode Failed");
        break;
    case WM_LOCAL_SCAN_EMPTY:
        // A result from a scan other than the newest is ignored.
        if (wParam != m_nLocalScanNumber.load())
            break;
        if (m_pLocalFileHomePage)
            m_pLocalFileHomePage->SetVisible(true);
        if (m_pLocalFileWaiting)
            m_pLocalFileWaiting->SetVisible(false);
        break;
    case WM_SHOW_FOLDER_PROBLEMS: {
        CString text = L"These folders could not be created:\n";
        for (const CString& problem : m_vecFolderProblems)
            text += problem + L"\n";
        // Cleared, so the same problems are not listed again by a later message.
        m_vecFolderProblems.clear();
        ::MessageBoxExW(m_hWnd, text, L"PelkoCamera", MB_OK | MB_ICONWARNING, 0);
        return 0;
    }
    case WM_END_REQUESTED:
        // An end requested by a signal skips the question: exports are cancelled and the close is
        // marked confirmed, so the WM_CLOSE check below lets it through.
        if (!m_bCloseConfirmed) {
            CancelExportsForClose();
            m_bCloseConfirmed = true;
        }
        Close(IDOK);
        return 0;
    case WM_CLOSE:
        // The window manager's close asks the same question as the close
        // button; a close already confirmed goes through.
        if (!m_bCloseConfirmed && !ConfirmClose())
            return 0;
        break;
    case WM_DESTROY:
        // From now on, workers' progress posts find no window and are dropped.
        m_hWndForWorkers = nullptr;
        break;
    default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CPelkoCameraDlg::OnClick(TNotifyUI& msg)
{
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    // On a No, returning before WindowImplBase::OnClick keeps the window open; on a Yes the base
    // handler gets the click.
    if (name == L"closebtn") {
        if (!ConfirmClose())
            return;
    } else if (name == L"btnChangeCameraFolder") {
        OnChangeCameraFolder(msg);
    } else if (name == L"btnChangeLocalFolder") {
        OnChangeLocalFolder(msg);
    } else if (name == L"btnOpenLocalFile") {
        OnOpenLocalFile(msg);
    } else if (name == L"navChangeFolder") {
        OnNavChangeFolder(msg);
    } else if (name == L"navBackBtn") {
        OnNavBack(msg);
    } else if (name == L"btnOpenFinishCodecDirectory") {
        const CString folder = m_pEditFinishCodecDirectory ? CString(m_pEditFinishCodecDirectory->GetText()) : CString();
        // The folder is the one shown in the edit; a path that does not exist is ignored without a
        // message.
        if (!pathExists(folder))
            return;
        ShowFolderInFileManager(folder);
    } else if (contains(name, L"CameraFileExplorePanelBtn")) {
        OnCameraFileClick(msg);
    } else if (contains(name, L"LocalFileExplorePanelBtn")) {
        OnLocalFileClick(msg);
    } else if (name == L"LocalFileExportSelectedBtn") {
        ExportSelectedLocalFiles();
    } else if (name == L"LocalFileDeleteSelectedBtn") {
        RemoveSelectedLocalItems();
    } else if (name == L"CameraFileDeleteSelectedBtn") {
        RemoveSelectedCameraItems();
    } else if (contains(name, L"ExportCodecingFinishImage")) {
        OnExportFinishImageClick(msg);
    } else if (name == L"CameraFileAllSelectedChkBox") {
        SelectAllCameraFiles(msg);
    } else if (name == L"LocalFileAllSelectedChkBox") {
        SelectAllLocalFiles(msg);
    } else if (name == L"LocalFileGyroCalibrationChkBox") {
        OnGyroCalibrationClick(msg);
    } else if (name == L"chkBoxFileExploreItem") {
        // The same control name is used on several pages; only while the camera panel is visible
        // is it a camera group's box.
        if (m_pCameraFileExplorerPanel && m_pCameraFileExplorerPanel->IsVisible())
            OnCameraGroupCheckBox(msg);
    } else if (name == L"exportCodecingItemPauseBtn") {
        OnExportItemPauseClick(msg);
    } else if (name == L"exportCodecingItemDeleteBtn") {
        // The question runs the window's loop: the export may end, and its
        // row go, before the answer. The answer looks the button up among
        // the rows there are then (the toolkit keeps a removed sender until
        // its click has been handled, so no other control has its address),
        // and nothing reads the button itself again.
        if (::MessageBoxExW(m_hWnd, L"Delete current task or not", L"Delete Task", MB_YESNO | MB_ICONEXCLAMATION, 1033) ==
            IDYES)
            OnExportItemDeleteClick(msg);
        // Returning here keeps this click from the base handler.
        return;
    } else if (name == L"ExportCodecingAllSelected") {
        SelectAllExports(msg);
    } else if (name == L"exportCodecingItemChkBox") {
        // "click" comes before the box toggles: its state is the old one.
        auto* box = msg.pSender ? static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option")) : nullptr;
        if (box && box->IsSelected()) {
            // Guarded so the count never drops below zero.
            if (m_nExportRowsChecked > 0)
                --m_nExportRowsChecked;
        } else {
            ++m_nExportRowsChecked;
        }
    } else if (name == L"ExportCodecingPauseSelectedBtn") {
        PauseSelectedExports();
    } else if (name == L"ExportCodecingDeleteSelectedBtn") {
        CancelSelectedExports();
    } else if (name == L"btnOpenVideoFile" || name == L"btnOpenPhotoFile") {
        // No command behind these buttons.
    }
    WindowImplBase::OnClick(msg);
}

bool CPelkoCameraDlg::ConfirmClose()
{
    // The user is asked only while an export is submitted or queued. With none, the close is
    // confirmed at once; on a No, nothing changes.
    bool busy = false;
    {
        std::lock_guard lock(m_exportMutex);
        busy = !m_listSubmitted.empty() || !m_listExportQueue.empty();
    }
    if (busy) {
        if (::MessageBoxExW(m_hWnd, L"Transcoding in progress, do you really want to quit?", L"", MB_YESNO, 0) != IDYES)
            return false;
        CancelExportsForClose();
    }
    m_bCloseConfirmed = true;
    return true;
}

void CPelkoCameraDlg::CancelExportsForClose()
{
    CancelAllExports();
    // The rows are removed only when the panel was found, and the counters are reset with them, so
    // the status text reads zero.
    if (m_pExportCodecingPanel) {
        m_pExportCodecingPanel->RemoveAll();
        m_nExportRows = 0;
        m_nExportRowsChecked = 0;
    }
}

void CPelkoCameraDlg::StopFeeder()
{
    // Set before the wake-up, so a feeder woken by the release finds it.
    m_bStopFeeder = true;
    // Wakes a feeder waiting for a free export slot so it sees the flag (a
    // release that fails finds the semaphore full: the feeder is not
    // waiting then).
    if (m_hExportSemaphore && m_hFeederThread)
        ::ReleaseSemaphore(m_hExportSemaphore, 1, nullptr);
    // The feeder never blocks for long (a submission waits 100 ms at most),
    // and it uses the window: it must be gone before the window is.
    if (m_hFeederThread)
        ::WaitForSingleObject(m_hFeederThread, INFINITE);
}

void CPelkoCameraDlg::ShutDownExports()
{
    // Exports still running are cancelled, so that none leaves an output
    // behind; deleting the pool waits for its worker.
    CancelAllExports();
    // Deleting null does nothing, so a second shutdown is harmless.
    delete m_pExportThreadPool;
    m_pExportThreadPool = nullptr;
}

void CPelkoCameraDlg::CancelAllExports()
{
    // Nothing more may reach the pool while its jobs are cancelled.
    {
        std::lock_guard lock(m_exportMutex);
        // The queue is emptied before the feeder is stopped, so no queued export can be submitted
        // while submitted ones are being cancelled.
        m_listExportQueue.clear();
    }
    StopFeeder();
    std::lock_guard lock(m_exportMutex);
    for (const _tagExportCodecingItemInfo& record : m_listSubmitted) {
        // A job that has claimed its end is finished: its output stays.
        if (!RememberCancelledJob(record.nJobIndex, record.strOutputFolder + record.strOutputName))
            continue;
        // A job that is no longer in the pool has ended already.
        if (m_pExportThreadPool && !m_pExportThreadPool->CancelJob(record.nJobIndex))
            ULVO_TRACE("CancelAllExports: job %d had already ended", static_cast<int>(record.nJobIndex));
    }
    // The list is cleared whatever each cancel returned, so ConfirmClose no longer counts these
    // exports as busy.
    m_listSubmitted.clear();
}

void CPelkoCameraDlg::ShowFolderInFileManager(const CString& folder)
{
    if (OpenInFileManager(folder))
        return;
    // Without a file manager the user still learns where the files are.
    CString text;
    text.Format(L"The folder cannot be shown: no file manager is set up. The exported files are in:\n%s",
                folder.GetString());
    ::MessageBoxW(m_hWnd, text, L"PelkoCamera", MB_OK | MB_ICONINFORMATION);
}

bool CPelkoCameraDlg::OpenInFileManager(const CString& folder)
{
    // QDesktopServices passes the folder's file URL to the desktop's handler; false means none
    // took it.
    const QString path = QString::fromStdWString(folder.str());
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return true;
    ULVO_TRACEW(L"The folder %s could not be shown", folder.GetString());
    return false;
}

void CPelkoCameraDlg::OnSelectChanged(TNotifyUI& msg)
{
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    if (name == L"LocalFileGyroCalibrationChkBox") {
        // Export workers read the box's state through the observer.
        if (m_pLocalFileGyroCalibrationChkBox)
            m_bGyroChecked = m_pLocalFileGyroCalibrationChkBox->IsSelected();
        return;
    }
    // After a skin error the cached pointers may be null, so page switching stops here. The gyro
    // box above tests its own pointer.
    if (!m_strInitError.IsEmpty())
        return;
    if (name == L"fileCaptionOpt") {
        // Tab 0 holds the file pages, and the status text follows whichever of its two options is
        // selected.
        m_pTabCaption->SelectItem(0, true);
        if (m_pMyCameraOpt->IsSelected())
            UpdateCameraStatusText();
        else if (m_pLocalFileOpt->IsSelected())
            UpdateLocalStatusText();
    } else if (name == L"exportCodecCaptionOpt") {
        m_pTabCaption->SelectItem(1, true);
        if (m_pCodecingOpt->IsSelected())
            UpdateExportingStatusText();
        // Not an else: if both options read as selected, both texts are updated.
        if (m_pCodecedOpt->IsSelected())
            UpdateExportFinishedStatusText();
    } else if (name == L"myCameraOpt") {
        m_pMyCameraOpt->SetTextColor(kSelectedOptionColor);
        m_pLocalFileOpt->SetTextColor(kOtherOptionColor);
        m_pLeftFileTab->SelectItem(0, true);
        RefreshCameraStatus(1);
        UpdateCameraStatusText();
    } else if (name == L"localFileOpt") {
        // The first visit to the local page runs OnLocalFirstSelected once; clearing the flag
        // keeps it from running again.
        if (m_nFirstLocalPage == 1) {
            OnLocalFirstSelected();
            m_nFirstLocalPage = 0;
        }
        m_pMyCameraOpt->SetTextColor(kOtherOptionColor);
        m_pLocalFileOpt->SetTextColor(kSelectedOptionColor);
        m_pLeftFileTab->SelectItem(1, true);
        UpdateLocalStatusText();
    } else if (name == L"CodecingOpt") {
        m_pCodecingOpt->SetTextColor(kSelectedOptionColor);
        m_pCodecedOpt->SetTextColor(kOtherOptionColor);
        m_pLeftCodecTab->SelectItem(0, true);
        UpdateExportingStatusText();
    } else if (name == L"CodecedOpt") {
        m_pCodecedOpt->SetTextColor(kSelectedOptionColor);
        m_pCodecingOpt->SetTextColor(kOtherOptionColor);
        m_pLeftCodecTab->SelectItem(1, true);
        UpdateExportFinishedStatusText();
    }
}

void CPelkoCameraDlg::OnItemSelect(TNotifyUI&) {}

// Looks up each needed control by name and interface and collects every problem instead of
// stopping at the first. The joined text goes to m_strInitError, which InitInstance shows before
// it destroys the window.
bool CPelkoCameraDlg::CacheControls()
{
    std::vector<CString> problems;
    // A generic lambda, with T deduced from the member pointer. GetInterface(kind) gives null when
    // the control is not of that kind, and that case is reported apart from a missing control.
    auto keep = [&]<class T>(const wchar_t* name, const wchar_t* kind, T*& slot) {
        CControlUI* control = m_PaintManager.FindControl(name);
        slot = control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
        if (!control)
            problems.push_back(CString(L"the control \"") + name + L"\" is missing");
        else if (!slot)
            problems.push_back(CString(L"the control \"") + name + L"\" is not a " + kind);
    };
    keep(L"tabCaption", L"TabLayout", m_pTabCaption);
    keep(L"leftFileTab", L"TabLayout", m_pLeftFileTab);
    keep(L"leftCodecTab", L"TabLayout", m_pLeftCodecTab);
    keep(L"localFileDetail", L"Control", m_pLocalFileDetail);
    keep(L"localFileHomePage", L"Control", m_pLocalFileHomePage);
    keep(L"LocalFileWaiting", L"Control", m_pLocalFileWaiting);
    keep(L"CameraOnLine", L"Control", m_pCameraOnLine);
    keep(L"CameraOffLine", L"Control", m_pCameraOffLine);
    keep(L"CameraWaiting", L"Control", m_pCameraWaiting);
    keep(L"CameraNoDrive", L"Control", m_pCameraNoDrive);
    keep(L"cameraInfoText", L"Label", m_pCameraInfoText);
    keep(L"cameraLogo", L"Control", m_pCameraLogo);
    keep(L"myCameraOpt", L"Option", m_pMyCameraOpt);
    keep(L"localFileOpt", L"Option", m_pLocalFileOpt);
    keep(L"CodecingOpt", L"Option", m_pCodecingOpt);
    keep(L"CodecedOpt", L"Option", m_pCodecedOpt);
    keep(L"LocalFileList", L"List", m_pLocalFileList);
    keep(L"cameraFileExplorerPanel", L"Container", m_pCameraFileExplorerPanel);
    keep(L"ExportCodecingPanel", L"List", m_pExportCodecingPanel);
    keep(L"ExportCodecFinishList", L"List", m_pExportCodecFinishList);
    keep(L"navEditInfo", L"Label", m_pNavEditInfo);
    keep(L"editCameraFolder", L"Edit", m_pEditCameraFolder);
    keep(L"editLocalFolder", L"Edit", m_pEditLocalFolder);
    keep(L"editFinishCodecDirectory", L"Edit", m_pEditFinishCodecDirectory);
    keep(L"CameraFileAllSelectedChkBox", L"Option", m_pCameraFileAllSelectedChkBox);
    keep(L"LocalFileAllSelectedChkBox", L"Option", m_pLocalFileAllSelectedChkBox);
    keep(L"LocalFileGyroCalibrationChkBox", L"Option", m_pLocalFileGyroCalibrationChkBox);
    keep(L"ExportCodecingAllSelected", L"Option", m_pExportCodecingAllSelected);
    // The switches of the pages are only met through notifications, but a
    // skin without them leaves pages unreachable.
    for (const wchar_t* name : {L"fileCaptionOpt", L"exportCodecCaptionOpt", L"closebtn"}) {
        if (!m_PaintManager.FindControl(name))
            problems.push_back(CString(L"the control \"") + name + L"\" is missing");
    }
    if (problems.empty())
        return true;
    m_strInitError = L"The window's skin \"File.xml\" is incomplete: ";
    // Joined with "; ", so two problems A and B give "…incomplete: A; B.".
    for (size_t i = 0; i < problems.size(); ++i)
        m_strInitError += (i ? L"; " : L"") + problems[i];
    m_strInitError += L".";
    ULVO_TRACEW(L"%s", m_strInitError.GetString());
    return false;
}

void CPelkoCameraDlg::DeriveFolders()
{
    // Only computes paths and creates nothing, so InitInstance can call it before the window
    // exists to find leftovers. A data drive "/media/x" gives
    // "/media/x/PelkoDownLoad/videoThumbnail/" for the thumbnails.
    m_strBaseFolder = WithSeparator(m_usbCameraDetector.GetDataDrive());
    m_strDownloadFolder = m_strBaseFolder + L"PelkoDownLoad/";
    m_strThumbnailFolder = m_strDownloadFolder + L"videoThumbnail/";
    const CString home = GetHomeDirectory();
    // Without a home directory the default export folder is empty, and CreateFolders then reports
    // it.
    m_strDefaultExportFolder = home.IsEmpty() ? CString() : home + L"Ulvo360/";
}

void CPelkoCameraDlg::CreateFolders()
{
    DeriveFolders();
    for (const CString* folder : {&m_strDownloadFolder, &m_strThumbnailFolder, &m_strDefaultExportFolder}) {
        std::error_code ec;
        const fs::path path = ToFilesystemPath(*folder);
        // create_directories returns false both on an error and when the folder already exists;
        // the is_directory test below tells the two apart.
        if (path.empty() || !fs::create_directories(path, ec)) {
            if (!ec && fs::is_directory(path, ec))
                continue;
            const std::string reason = ec ? ec.message() : std::string("it is not a folder");
            const CString problem =
                *folder + L" (" + CString(ulvo::Utf8ToWideStrict(reason).value_or(L"?")) + L")";
            ULVO_TRACEW(L"Folder not created: %s", problem.GetString());
            // Collected and shown together later through WM_SHOW_FOLDER_PROBLEMS.
            m_vecFolderProblems.push_back(problem);
        }
    }
}

void CPelkoCameraDlg::OnWindowInit(TNotifyUI&)
{
    // After a failure nothing else is set up and workers never get the window handle; InitInstance
    // then reports the error.
    if (!CacheControls())
        return;
    m_hWndForWorkers = m_hWnd;
    CreateFolders();
    // Posted rather than shown now, so the box appears once the window's loop runs.
    if (!m_vecFolderProblems.empty())
        PostMessage(WM_SHOW_FOLDER_PROBLEMS);
    m_pEditCameraFolder->SetText(m_strDefaultExportFolder);
    m_pEditLocalFolder->SetText(m_strDefaultExportFolder);
    m_bGyroChecked = m_pLocalFileGyroCalibrationChkBox->IsSelected();
    // Looked up apart from CacheControls, so a skin without this panel is not an error; the
    // pointer then stays as it was.
    if (CControlUI* panel = m_PaintManager.FindControl(L"localFileExplorerPanel"))
        m_pLocalFileExplorerPanel = static_cast<CContainerUI*>(panel->GetInterface(L"Container"));
    // Selecting with notification sends selectchanged, which runs the local page's first-visit
    // set-up.
    m_pLocalFileOpt->Selected(true, true);
    RefreshCameraStatus(1);
}

void CPelkoCameraDlg::OnDbClickOption(TNotifyUI& msg)
{
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    if (!contains(name, L"CameraFileExplorePanelBtn") && !contains(name, L"LocalFileExplorePanelBtn"))
        return;
    // A tile's double click has no visible effect.
}

void CPelkoCameraDlg::PostExportProgress(int jobIndex, int progress)
{
    // Dropped when the window is not ready yet or is gone, because m_hWndForWorkers is then null.
    if (const HWND hwnd = m_hWndForWorkers.load())
        ::PostMessageW(hwnd, WM_EXPORT_PROGRESS, static_cast<WPARAM>(jobIndex), static_cast<LPARAM>(progress));
}

void CPelkoCameraDlg::PostExportWarning(const CString& text)
{
    // From a worker the box is shown later on the UI thread; the call
    // returns at once.
    ::MessageBoxW(m_hWndForWorkers.load(), text, L"PelkoCamera", MB_OK | MB_ICONWARNING);
}

bool CPelkoCameraDlg::IsGyroCalibrationChecked() const { return m_bGyroChecked.load(); }

void CPelkoCameraDlg::RememberThumbnail(const CString& path)
{
    // Locked because workers record thumbnails while the destructor reads the set; a path recorded
    // twice is stored once.
    std::lock_guard lock(m_thumbnailMutex);
    m_setMadeThumbnails.insert(path);
}

void CPelkoCameraDlg::BrowseForFolder(CString& folder)
{
    // Emptied first, so a cancelled dialog or a path that does not exist leaves the result empty.
    folder.Empty();
    ulvo::ui::FolderRequest request;
    request.owner = m_hWnd;
    request.title = L"请选择文件路径";
    request.includeFiles = true;
    const auto chosen = ulvo::ui::ShowFolderDialog(request);
    if (!chosen)
        return;
    CString path(*chosen);
    // Trailing slashes are trimmed but a lone "/" is kept: "/home/u//" becomes "/home/u".
    while (path.GetLength() > 1 && path.GetAt(path.GetLength() - 1) == L'/')
        path = path.Left(path.GetLength() - 1);
    if (pathExists(path))
        folder = path;
}

void CPelkoCameraDlg::UpdateCameraStatusText()
{
    CString text;
    // The last argument of SetStatusText numbers the pages: 0 camera, 1 local, 2 exporting, 3
    // finished.
    text.Format(L"已选中%d项  |  总共%d项", m_nCameraSelected, m_nCameraTotal);
    SetStatusText(text, 0);
}

void CPelkoCameraDlg::UpdateLocalStatusText()
{
    CString text;
    text.Format(L"已选中%d项  |  总共%d项", m_nLocalSelected, m_nLocalTotal);
    SetStatusText(text, 1);
}

void CPelkoCameraDlg::UpdateExportingStatusText()
{
    CString text;
    text.Format(L"已选中%d项  |  总共%d项", m_nExportRowsChecked, m_nExportRows);
    SetStatusText(text, 2);
}

void CPelkoCameraDlg::UpdateExportFinishedStatusText()
{
    CString text;
    text.Format(L"总共%d项", m_pExportCodecFinishList ? m_pExportCodecFinishList->GetCount() : 0);
    SetStatusText(text, 3);
}

void CPelkoCameraDlg::FitNavEditInfoWidth()
{
    if (!m_pNavEditInfo)
        return;
    const SIZE size = CRenderEngine::GetTextSize(&m_PaintManager, m_pNavEditInfo->GetText(), m_pNavEditInfo->GetFont());
    const RECT padding = m_pNavEditInfo->GetTextPadding();
    // The width is the text's measured width plus its left and right padding, clamped to 120..250:
    // 300 px of text with 10 + 10 padding gives 250.
    const int width = std::clamp(static_cast<int>(size.cx) + padding.left + padding.right, 120, 250);
    m_pNavEditInfo->SetFixedWidth(width);
}

// Camera file page (the rest in camerafilepage.cpp).
void CPelkoCameraDlg::OnDeviceChange(WPARAM, LPARAM) {}
void CPelkoCameraDlg::OnUserMessage5() {}
void CPelkoCameraDlg::OnUserMessage6() {}
// Local file page: localfilepage.cpp.
// Export command and export page: pelkocameradlg_export.cpp.
