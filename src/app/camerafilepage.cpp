// The camera file page of the main window: the camera's status from the USB
// detector, its drive's photos and videos in date groups of tiles, and the
// selection of tiles by tile, by group or all at once.
//
// Group row r shows date key r, and the selection names only tiles that are
// shown: every fill, deletion and disconnect rebuilds the groups, keys,
// selection and counts together from the camera file map.
#include "app/pelkocameradlg.h"

#include "app/localmediascanner.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"

#include <algorithm>
#include <memory>

using namespace DuiLib;

namespace {

// Tile names are this prefix followed by row_column; tileName builds them and ParseItemIndex in
// OnCameraFileClick reads them back.
constexpr const wchar_t* kTilePrefix = L"CameraFileExplorePanelBtn";
// The info text when the detector finds no camera.
constexpr const wchar_t* kNoCameraText = L"未连接设备";
// Shown in place of an empty friendly name.
constexpr const wchar_t* kUnknownDeviceName = L"未知设备";
// Second line of the info text for a camera whose drive root is empty.
constexpr const wchar_t* kNoDriveLine = L"No drive mounted";
// Fixed height of the info text while it shows the name and a second line.
constexpr int kInfoTextTwoLineHeight = 60;

// Null for a null control or for one that is not an option.
COptionUI* asOption(CControlUI* control)
{
    return control ? static_cast<COptionUI*>(control->GetInterface(L"Option")) : nullptr;
}

// The tile layout inside a group row, or null when the group is null or holds none.
CTileLayoutUI* tileLayoutOf(CPaintManagerUI& manager, CControlUI* group)
{
    CControlUI* layout = group ? manager.FindSubControlByName(group, L"FileExploreItemTitleLayout") : nullptr;
    return layout ? static_cast<CTileLayoutUI*>(layout->GetInterface(L"TileLayout")) : nullptr;
}

// For example, row 2, column 5 gives CameraFileExplorePanelBtn2_5.
CString tileName(int row, int column)
{
    CString name;
    name.Format(L"%s%d_%d", kTilePrefix, row, column);
    return name;
}

// Counts the selected tiles over all rows: {0: {1, 3}, 2: {0}} gives 3.
int selectionSize(const std::map<int, std::set<int>>& selection)
{
    size_t n = 0;
    for (const auto& [row, columns] : selection)
        n += columns.size();
    return static_cast<int>(n);
}

// Everything a scan thread needs, allocated by StartCameraScan and owned by CameraFolderScanThread
// once the thread starts.
struct CameraScanJob {
    CPelkoCameraDlg* window;
    CString folder;
    CString thumbnailFolder;
    // The scan tag when the job was made; DeliverCameraScan drops the result if the tag has moved
    // on.
    unsigned tag;
    // When set, runs in place of ScanCameraFolder.
    std::function<void(const CString&, const CString&, std::map<CString, std::vector<_tagFileExploreItemInfo>>&)> scan;
};

} // namespace

void CPelkoCameraDlg::RefreshCameraStatus(int force)
{
    // A scan starts only when a camera with a drive has just been taken.
    if (UpdateCameraStatus(force))
        StartCameraScan();
}

int CPelkoCameraDlg::UpdateCameraStatus(int force)
{
    // Unless forced, a camera already taken is kept without asking the detector.
    if (!force && !m_strCameraFolder.IsEmpty())
        return 0;
    // Nothing changes while an initialization error is recorded.
    if (!m_strInitError.IsEmpty())
        return 0;
    int found = 0;
    // Devices that cannot be listed show as no camera.
    if (FAILED(m_usbCameraDetector.DetectCamera(&found)))
        ULVO_TRACE("UpdateCameraStatus: the USB devices cannot be listed");
    const RECT logoPadding = m_pCameraLogo->GetPadding();
    RECT infoPadding = m_pCameraInfoText->GetPadding();

    CString text;
    bool taken = false;
    bool withoutDrive = false;
    if (found) {
        _tagCameraDeviceInfo info{};
        m_usbCameraDetector.GetCameraInfo(&info);
        const CString drive(info.driveRoot);
        const CString device(info.devicePath);
        // The camera shown is still there, on the same drive.
        if (!m_strCameraFolder.IsEmpty() && drive == m_strCameraFolder && device == m_strCameraDevicePath)
            return 0;
        // A different camera or drive: its files and any scan under way are dropped before the new
        // state is shown.
        ClearCameraFiles();
        // With two lines, the text starts level with the logo.
        infoPadding.top = logoPadding.top;
        m_pCameraInfoText->SetFixedHeight(kInfoTextTwoLineHeight);
        const CString name = info.friendlyName[0] != L'\0' ? CString(info.friendlyName) : CString(kUnknownDeviceName);
        if (drive.IsEmpty()) {
            // Attached before its drive is mounted: nothing to scan yet; the
            // next refresh looks again.
            text.Format(L"%s\r\n%s", name.GetString(), kNoDriveLine);
            withoutDrive = true;
            m_strCameraFolder.Empty();
            m_strCameraDevicePath.Empty();
        } else {
            // Free and total space with two decimals, as in 12.50GB / 64.00GB.
            text.Format(L"%s\r\n%.2fGB / %.2fGB", name.GetString(), static_cast<double>(info.freeAvailableGB),
                        static_cast<double>(info.totalGB));
            m_strCameraFolder = drive;
            m_strCameraDevicePath = device;
            taken = true;
        }
    } else {
        ClearCameraFiles();
        text = kNoCameraText;
        // The logo's fixed height where one is set, else its laid-out one; with a logo 80 high,
        // the single line starts 20 below its top and is 40 high, the middle half of the logo.
        const int logoHeight = m_pCameraLogo->GetFixedHeight() > 0 ? m_pCameraLogo->GetFixedHeight() : m_pCameraLogo->GetHeight();
        infoPadding.top = logoPadding.top + logoHeight / 4;
        m_pCameraInfoText->SetFixedHeight(logoHeight / 2);
        m_strCameraFolder.Empty();
        m_strCameraDevicePath.Empty();
    }
    m_pCameraInfoText->SetPadding(infoPadding);
    m_pCameraInfoText->SetText(text);
    // The list of an earlier camera is gone in every case.
    m_pCameraOnLine->SetVisible(false);
    // Exactly one of the three shows: offline when no camera is found, waiting when a drive is
    // taken, no drive when the camera has none.
    m_pCameraOffLine->SetVisible(!found);
    m_pCameraWaiting->SetVisible(taken);
    m_pCameraNoDrive->SetVisible(withoutDrive);
    // 1 only in the case that set m_strCameraFolder to a drive.
    return taken ? 1 : 0;
}

void CPelkoCameraDlg::ClearCameraFiles()
{
    {
        // A scan still running for the camera shown is stale from now on.
        std::lock_guard lock(m_cameraScanMutex);
        // Raising the tag makes DeliverCameraScan refuse a result of a scan still running and
        // FillCameraFileList discard one already stored.
        ++m_nCameraScanTag;
        m_bCameraScanPending = false;
        m_mapCameraScanResult.clear();
    }
    // The status text is redrawn only when something was listed before.
    const bool listed = m_nCameraTotal != 0 || m_nCameraSelected != 0 || !m_mapCameraFiles.empty();
    m_mapCameraFiles.clear();
    m_vecCameraDateKeys.clear();
    m_mapCameraSelection.clear();
    m_nCameraTotal = 0;
    m_nCameraSelected = 0;
    if (m_pCameraFileExplorerPanel)
        m_pCameraFileExplorerPanel->RemoveAll();
    if (m_pCameraFileAllSelectedChkBox)
        m_pCameraFileAllSelectedChkBox->Selected(false, true);
    if (listed)
        UpdateCameraStatusText();
}

void CPelkoCameraDlg::FillCameraFileList()
{
    {
        std::lock_guard lock(m_cameraScanMutex);
        if (!m_bCameraScanPending)
            return;
        m_bCameraScanPending = false;
        // Moving out leaves the map in an unspecified state; clear makes it empty for the next
        // delivery.
        CameraFileMap result = std::move(m_mapCameraScanResult);
        m_mapCameraScanResult.clear();
        // A result made under an older tag belongs to a camera since dropped.
        if (m_nCameraScanResultTag != m_nCameraScanTag)
            return;
        m_mapCameraFiles = std::move(result);
    }
    // The files are kept but not shown while an initialization error is recorded.
    if (!m_strInitError.IsEmpty())
        return;
    ShowCameraFiles();
}

void CPelkoCameraDlg::ShowCameraFiles()
{
    // Rebuilt from m_mapCameraFiles alone: rows are numbered in map order, so row r shows
    // m_vecCameraDateKeys[r], and every tile starts unselected.
    m_pCameraFileExplorerPanel->RemoveAll();
    m_vecCameraDateKeys.clear();
    m_mapCameraSelection.clear();
    m_nCameraSelected = 0;
    m_nCameraTotal = 0;
    m_pCameraFileAllSelectedChkBox->Selected(false, true);
    int row = 0;
    for (auto& [key, files] : m_mapCameraFiles) {
        m_nCameraTotal += static_cast<int>(files.size());
        m_vecCameraDateKeys.push_back(key);
        for (_tagFileExploreItemInfo& file : files)
            file.nUnchecked = 1;
        AddFileGroup(m_pCameraFileExplorerPanel, m_cameraGroupBuilder, kTilePrefix, key, files, row);
        ++row;
    }
    m_pCameraOffLine->SetVisible(false);
    m_pCameraWaiting->SetVisible(false);
    m_pCameraNoDrive->SetVisible(false);
    m_pCameraOnLine->SetVisible(true);
    UpdateCameraStatusText();
}

void CPelkoCameraDlg::OnCameraFileClick(TNotifyUI& msg)
{
    COptionUI* tile = asOption(msg.pSender);
    int row = 0;
    int column = 0;
    // Only a tile whose name parses into a row and column within the current keys and that group's
    // files is counted.
    if (!tile || !ParseItemIndex(CString(tile->GetName()), kTilePrefix, row, column))
        return;
    if (row >= static_cast<int>(m_vecCameraDateKeys.size()))
        return;
    const auto group = m_mapCameraFiles.find(m_vecCameraDateKeys[static_cast<size_t>(row)]);
    if (group == m_mapCameraFiles.end() || column >= static_cast<int>(group->second.size()))
        return;
    // The click comes before the tile toggles: its state is the old one.
    int flag = 0;
    if (!tile->IsSelected()) {
        // An unselected tile becomes selected, and its file gets nUnchecked 0.
        m_mapCameraSelection[row].insert(column);
    } else {
        if (const auto selected = m_mapCameraSelection.find(row); selected != m_mapCameraSelection.end()) {
            // A row left with no selected tile is removed, so the selection holds only non-empty
            // rows.
            selected->second.erase(column);
            if (selected->second.empty())
                m_mapCameraSelection.erase(selected);
        }
        flag = 1;
    }
    // Recounted from the selection rather than adjusted, so a repeated click cannot make the count
    // drift.
    m_nCameraSelected = selectionSize(m_mapCameraSelection);
    group->second[static_cast<size_t>(column)].nUnchecked = flag;
    UpdateCameraStatusText();
}

void CPelkoCameraDlg::OnCameraGroupCheckBox(TNotifyUI& msg)
{
    COptionUI* box = asOption(msg.pSender);
    if (!box)
        return;
    auto entry = m_mapCameraFiles.begin();
    // Panel rows and map entries advance together, which holds because ShowCameraFiles adds one
    // group per entry in map order; the loop stops at the group whose check box sent the notice.
    for (int row = 0; row < m_pCameraFileExplorerPanel->GetCount() && entry != m_mapCameraFiles.end(); ++row, ++entry) {
        CControlUI* group = m_pCameraFileExplorerPanel->GetItemAt(row);
        if (m_PaintManager.FindSubControlByName(group, L"chkBoxFileExploreItem") != box)
            continue;
        // As with a tile click, the box still shows its old state.
        const bool wasSelected = box->IsSelected();
        if (CTileLayoutUI* layout = tileLayoutOf(m_PaintManager, group)) {
            const int tiles = layout->GetCount();
            for (int column = 0; column < tiles; ++column) {
                if (COptionUI* tile = asOption(m_PaintManager.FindSubControlByName(layout, tileName(row, column))))
                    tile->Selected(!wasSelected, true);
            }
        }
        std::vector<_tagFileExploreItemInfo>& files = entry->second;
        // Every file of the group follows the box, whether a tile for it was found or not.
        for (size_t column = 0; column < files.size(); ++column) {
            if (!wasSelected) {
                m_mapCameraSelection[row].insert(static_cast<int>(column));
            } else if (const auto selected = m_mapCameraSelection.find(row); selected != m_mapCameraSelection.end()) {
                selected->second.erase(static_cast<int>(column));
                if (selected->second.empty())
                    m_mapCameraSelection.erase(selected);
            }
            files[column].nUnchecked = wasSelected ? 1 : 0;
        }
        break;
    }
    m_nCameraSelected = selectionSize(m_mapCameraSelection);
    UpdateCameraStatusText();
}

void CPelkoCameraDlg::SelectAllCameraFiles(TNotifyUI&)
{
    // The old state of the all box decides: every group box and tile is set to its opposite.
    const bool wasSelected = m_pCameraFileAllSelectedChkBox->IsSelected();
    for (int row = 0; row < m_pCameraFileExplorerPanel->GetCount(); ++row) {
        CControlUI* group = m_pCameraFileExplorerPanel->GetItemAt(row);
        if (COptionUI* box = asOption(m_PaintManager.FindSubControlByName(group, L"chkBoxFileExploreItem")))
            box->Selected(!wasSelected, true);
        if (CTileLayoutUI* layout = tileLayoutOf(m_PaintManager, group)) {
            const int tiles = layout->GetCount();
            for (int column = 0; column < tiles; ++column) {
                if (COptionUI* tile = asOption(m_PaintManager.FindSubControlByName(layout, tileName(row, column))))
                    tile->Selected(!wasSelected, true);
            }
        }
    }
    // The selection is rebuilt from scratch, holding all columns of all rows or none.
    m_mapCameraSelection.clear();
    int row = 0;
    for (auto& [key, files] : m_mapCameraFiles) {
        for (size_t column = 0; column < files.size(); ++column) {
            if (!wasSelected)
                m_mapCameraSelection[row].insert(static_cast<int>(column));
            files[column].nUnchecked = wasSelected ? 1 : 0;
        }
        ++row;
    }
    m_nCameraSelected = selectionSize(m_mapCameraSelection);
    UpdateCameraStatusText();
}

void CPelkoCameraDlg::RemoveSelectedCameraItems()
{
    {
        std::lock_guard lock(m_exportMutex);
        // Refused while the export queue holds anything; the selection stays as it is.
        if (!m_listExportQueue.empty())
            return;
    }
    if (m_mapCameraSelection.empty())
        return;
    // Only the view loses the files; the camera keeps them.
    for (const auto& [row, columns] : m_mapCameraSelection) {
        // Rows are looked up through the keys of the current display; the keys vector does not
        // change in this loop, so rows still match after a group is erased.
        if (row < 0 || row >= static_cast<int>(m_vecCameraDateKeys.size()))
            continue;
        const auto group = m_mapCameraFiles.find(m_vecCameraDateKeys[static_cast<size_t>(row)]);
        if (group == m_mapCameraFiles.end())
            continue;
        std::vector<_tagFileExploreItemInfo>& files = group->second;
        // Columns are erased from the highest down so the lower indices stay valid: for {1, 3},
        // erasing 1 first would move 3 to index 2.
        for (auto column = columns.rbegin(); column != columns.rend(); ++column) {
            if (*column >= 0 && *column < static_cast<int>(files.size()))
                files.erase(files.begin() + *column);
        }
        // An emptied date group goes, so ShowCameraFiles shows no empty row.
        if (files.empty())
            m_mapCameraFiles.erase(group);
    }
    // Renumbers the rows and clears the selection and counts.
    ShowCameraFiles();
}

void CPelkoCameraDlg::OnChangeCameraFolder(TNotifyUI&)
{
    // Disabled while the dialog is up, so a second click cannot open it again meanwhile.
    if (CControlUI* button = m_PaintManager.FindControl(L"btnChangeCameraFolder"))
        button->SetEnabled(false);
    CString folder;
    // The dialog runs the window's loop: what it holds is looked up again.
    BrowseForFolder(folder);
    // An empty folder leaves both edits unchanged.
    if (!folder.IsEmpty()) {
        if (m_pEditCameraFolder) {
            m_pEditCameraFolder->SetText(folder);
            m_pEditCameraFolder->SetToolTip(folder);
        }
        if (m_pEditFinishCodecDirectory)
            m_pEditFinishCodecDirectory->SetText(folder);
    }
    if (CControlUI* button = m_PaintManager.FindControl(L"btnChangeCameraFolder"))
        button->SetEnabled(true);
}

void CPelkoCameraDlg::StartCameraScan()
{
    // The handles of earlier scans are kept until they end.
    if (m_hCameraScanThread) {
        // The running thread's handle joins the older ones, so a new scan starts without waiting.
        m_vecOldCameraScans.push_back(m_hCameraScanThread);
        m_hCameraScanThread = nullptr;
    }
    // Closes and forgets each handle whose thread has ended, checked without waiting; the rest
    // stay for a later call or for StopCameraScans.
    std::erase_if(m_vecOldCameraScans, [](HANDLE thread) {
        if (::WaitForSingleObject(thread, 0) != WAIT_OBJECT_0)
            return false;
        ::CloseHandle(thread);
        return true;
    });
    unsigned tag = 0;
    {
        std::lock_guard lock(m_cameraScanMutex);
        // Read under the lock that DeliverCameraScan and ClearCameraFiles use to compare and raise
        // the tag.
        tag = m_nCameraScanTag;
    }
    // The thread works on copies: the folder may change while it runs.
    auto job = std::make_unique<CameraScanJob>(
        CameraScanJob{this, m_strCameraFolder, m_strThumbnailFolder, tag, m_cameraFolderScan});
    const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &CPelkoCameraDlg::CameraFolderScanThread, job.get(), 0, nullptr);
    if (!thread) {
        ULVO_TRACE("StartCameraScan: no thread for the camera scan");
        // The next refresh takes the camera again and retries.
        m_strCameraFolder.Empty();
        m_strCameraDevicePath.Empty();
        return;
    }
    // Ownership passes to the thread only once it exists; on failure the unique_ptr frees the job.
    job.release();
    m_hCameraScanThread = reinterpret_cast<HANDLE>(thread);
}

unsigned CPelkoCameraDlg::CameraFolderScanThread(void* argument)
{
    ulvo::SetCurrentThreadName("ulvo-cam-scan");
    // Takes ownership of the job, so it is freed whichever way the scan returns.
    const std::unique_ptr<CameraScanJob> job(static_cast<CameraScanJob*>(argument));
    CameraFileMap groups;
    if (job->scan)
        job->scan(job->folder, job->thumbnailFolder, groups);
    else
        job->window->ScanCameraFolder(job->folder, job->thumbnailFolder, groups);
    // Delivered with the job's tag, not the current one.
    job->window->DeliverCameraScan(job->tag, std::move(groups));
    return 0;
}

void CPelkoCameraDlg::ScanCameraFolder(const CString& folder, const CString& thumbnailFolder, CameraFileMap& groups)
{
    CLocalMediaScanner scanner(thumbnailFolder);
    // The window going away ends the walk between two files.
    scanner.SetStopFlag(&m_bStopCameraScans);
    scanner.ScanMediaFolder(folder, &groups, TRUE);
    // The thumbnails written for this scan go when the program ends.
    for (const auto& [date, files] : groups)
        for (const _tagFileExploreItemInfo& file : files)
            if (!thumbnailFolder.IsEmpty() && file.strThumbnail.Find(thumbnailFolder) == 0)
                RememberThumbnail(file.strThumbnail);
}

void CPelkoCameraDlg::DeliverCameraScan(unsigned tag, CameraFileMap groups)
{
    {
        std::lock_guard lock(m_cameraScanMutex);
        // A stale result is dropped without a message.
        if (tag != m_nCameraScanTag)
            return;
        m_mapCameraScanResult = std::move(groups);
        // FillCameraFileList checks this tag again, since ClearCameraFiles may raise the tag after
        // the result is stored.
        m_nCameraScanResultTag = tag;
        m_bCameraScanPending = true;
    }
    // The result is stored even when no window handle is set; only the message is skipped.
    if (const HWND hwnd = m_hWndForWorkers.load())
        ::PostMessageW(hwnd, WM_CAMERA_LIST_READY, static_cast<WPARAM>(tag), 0);
}

void CPelkoCameraDlg::StopCameraScans()
{
    // Asks the scanners to stop between files, then waits for every thread, current and old, and
    // closes each handle.
    m_bStopCameraScans = true;
    if (m_hCameraScanThread) {
        m_vecOldCameraScans.push_back(m_hCameraScanThread);
        m_hCameraScanThread = nullptr;
    }
    for (HANDLE thread : m_vecOldCameraScans) {
        ::WaitForSingleObject(thread, INFINITE);
        ::CloseHandle(thread);
    }
    m_vecOldCameraScans.clear();
}
