// The main window's local file page: files added through the file-open
// dialog as rows of "LocalFileList", and a folder scanned on its own thread
// into date groups of thumbnail tiles.
#include "app/pelkocameradlg.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

// Tile names are this prefix, the group's row, "_" and the file's index in that group;
// OnLocalFileClick reads them back with ParseItemIndex, so "LocalFileExplorePanelBtn2_5" is the
// sixth file of the third date group.
constexpr const wchar_t* kLocalTilePrefix = L"LocalFileExplorePanelBtn";
// A date group's date line and the gaps around its tiles.
constexpr int kGroupHeaderHeight = 85;

// Everything a scan needs, copied when it starts: the thread never reads
// the window's folders, which the UI thread may change meanwhile.
struct LocalScanJob {
    // The thread writes its result into this window's pending members under m_localMutex and posts
    // its messages to it.
    CPelkoCameraDlg* window = nullptr;
    // This scan's number; a result whose number is no longer the window's latest
    // m_nLocalScanNumber is dropped by the thread and by AdoptLocalScanResult.
    WPARAM number = 0;
    CString folder;
    CString thumbnailFolder;
    // Folders the scanner is told to skip: StartLocalScanThread fills in the download folder and
    // the two LUT temporary folders.
    std::vector<CString> skippedFolders;
    // Shared with the window's LocalScan record, so the UI thread can ask the thread to stop
    // without touching the job, which the thread owns and deletes.
    std::shared_ptr<std::atomic<bool>> stop;
};

} // namespace

// An image description naming exactly this file, whatever its name holds
// ("=", quotes: a quote written twice stands for itself).
CString CPelkoCameraDlg::ImageFileAttribute(const CString& path)
{
    // Each single quote is doubled, so "a'b.png" gives file='a''b.png'.
    CString quoted = path;
    quoted.Replace(L"'", L"''");
    return CString(L"file='") + quoted + L"'";
}

void CPelkoCameraDlg::OnOpenLocalFile(TNotifyUI&)
{
    // Without the page's controls ("windowinit" reported the skin) there is nothing to do.
    if (!m_strInitError.IsEmpty())
        return;
    // The choice replaces what m_vecChosenNames and m_strChosenFolder held, because
    // ChooseMediaFiles empties both before the dialog.
    ChooseMediaFiles(m_vecChosenNames, m_strChosenFolder);
    if (m_vecChosenNames.empty())
        return;
    // The waiting view shows until AddLocalFileItems has read every file and switched to the
    // detail pane.
    m_pLocalFileWaiting->SetVisible(true);
    AddLocalFileItems(m_vecChosenNames, m_strChosenFolder);
}

// "navBackBtn": more files, with an answer of its own.
void CPelkoCameraDlg::OnNavBack(TNotifyUI&)
{
    if (!m_strInitError.IsEmpty())
        return;
    // Locals instead of the m_vecChosen members, so the earlier choice of "Open local file" stays
    // as it was.
    std::vector<CString> names;
    CString folder;
    ChooseMediaFiles(names, folder);
    if (names.empty())
        return;
    m_pLocalFileWaiting->SetVisible(true);
    AddLocalFileItems(std::move(names), std::move(folder));
}

void CPelkoCameraDlg::ChooseMediaFiles(std::vector<CString>& names, CString& folder)
{
    // Emptied first, so a cancelled or empty dialog leaves both empty, which the callers test.
    names.clear();
    folder.Empty();
    ulvo::ui::OpenFileRequest request;
    request.owner = m_hWnd;
    request.filterName = L"Files(*.mp4,*.png,*.jpg)";
    request.patterns = {L"*.mp4", L"*.png", L"*.jpg", L"*.jpeg"};
    request.multiSelect = true;
    const auto chosen = ulvo::ui::ShowOpenFileDialog(request);
    if (!chosen || chosen->empty())
        return;
    const std::wstring& first = chosen->front();
    // The folder is the first path up to and including its last '/': "/media/a.mp4" gives
    // "/media/"; a path without '/' gives an empty folder.
    const size_t slash = first.rfind(L'/');
    folder = CString(slash == std::wstring::npos ? std::wstring() : first.substr(0, slash + 1));
    // A path is kept only when it is longer than the folder, starts with it and has no further
    // '/', so each stored name is a bare file name inside folder.
    for (const std::wstring& path : *chosen) {
        // The dialog answers with files of one folder.
        if (path.size() <= folder.str().size() || path.compare(0, folder.str().size(), folder.str()) != 0 ||
            path.find(L'/', folder.str().size()) != std::wstring::npos) {
            ULVO_TRACEW(L"ChooseMediaFiles: %s is not in %s", path.c_str(), folder.GetString());
            continue;
        }
        // The id joins path and size, so a file already in m_setFileIds (added and not yet
        // removed) is skipped and never gets two rows.
        const CString id = MakeUniqueFileId(CString(path));
        if (m_setFileIds.insert(id).second)
            names.push_back(CString(path.substr(folder.str().size())));
    }
}

// The size is split into its upper and lower 32 bits, each printed as a signed int: size
// 0x100000005 gives "path_1_5", and a lower half of 0xFFFFFFFF prints as -1.
CString CPelkoCameraDlg::MakeUniqueFileId(const CString& path, ULONGLONG size)
{
    CString id;
    id.Format(L"%s_%d_%d", path.GetString(), static_cast<int>(static_cast<std::uint32_t>(size >> 32)),
              static_cast<int>(static_cast<std::uint32_t>(size)));
    return id;
}

// The size comes from the file's facts; when they cannot be read, 0 is used, so the id ends
// "_0_0".
CString CPelkoCameraDlg::MakeUniqueFileId(const CString& path)
{
    ULONGLONG size = 0;
    std::time_t created = 0;
    if (!records::ReadFileFacts(path, size, created))
        size = 0;
    return MakeUniqueFileId(path, size);
}

// Reads each file's facts, adds a row per file and keeps a record only for the files that got one.
void CPelkoCameraDlg::AddLocalFileItems(std::vector<CString> names, CString folder)
{
    if (names.empty())
        return;
    std::vector<_tagFileExploreItemInfo> added;
    for (const CString& name : names) {
        _tagFileExploreItemInfo item;
        item.strFolder = folder;
        item.strFileName = name;
        // A file whose facts cannot be read is still listed, with whatever GetFileInfo left in the
        // item.
        if (!CLocalMediaScanner::GetFileInfo(item))
            ULVO_TRACEW(L"AddLocalFileItems: %s%s cannot be read", folder.GetString(), name.GetString());
        added.push_back(std::move(item));
    }
    m_pLocalFileWaiting->SetVisible(false);
    m_pLocalFileHomePage->SetVisible(false);
    m_pLocalFileDetail->SetVisible(true);
    // Rows and records stay in step: a file without a row is not kept, and
    // can be chosen again.
    const size_t listed = AddLocalFileListItem(added);
    for (size_t i = 0; i < added.size(); ++i) {
        if (i < listed) {
            m_vecLocalFiles.push_back(added[i]);
        } else {
            // Both forms of the id are erased: ChooseMediaFiles inserted the one made from the
            // size it read, and llFileSize from GetFileInfo may give another, so the file can be
            // chosen again either way.
            m_setFileIds.erase(MakeUniqueFileId(added[i].strFolder + added[i].strFileName, added[i].llFileSize));
            m_setFileIds.erase(MakeUniqueFileId(added[i].strFolder + added[i].strFileName));
        }
    }
    if (listed < added.size())
        ::MessageBoxExW(m_hWnd, L"The row layout \"LocalFileListItem.xml\" could not be loaded.", L"PelkoCamera",
                        MB_OK | MB_ICONWARNING, 0);
    UpdateLocalDetailPanes();
}

// Adds rows in order and stops at the first failure, so the count it returns also marks the first
// item without a row.
size_t CPelkoCameraDlg::AddLocalFileListItem(const std::vector<_tagFileExploreItemInfo>& records)
{
    size_t listed = 0;
    for (const _tagFileExploreItemInfo& item : records) {
        if (!AddFileRow(m_pLocalFileList, m_localFileBuilder, item, item.strFolder + item.strFileName))
            break;
        ++listed;
    }
    return listed;
}

// The type is lower-cased first: "MP4 File" gets the video icon; every other type gets the image
// icon.
CString CPelkoCameraDlg::FileTypeIcon(const CString& fileType)
{
    CString lower = fileType;
    lower.MakeLower();
    CString image;
    image.Format(L"%s source='0,0,29,29' dest='0,0,25,25'",
                 ImageFileAttribute(lower == L"mp4 file" ? L"FilePage/VideoType.png" : L"FilePage/ImgType.png")
                     .GetString());
    return image;
}

CControlUI* CPelkoCameraDlg::AddFileRow(CListUI* list, CDialogBuilder& builder, const _tagFileExploreItemInfo& file,
                                        const CString& tooltip)
{
    // Once the builder holds valid markup it is built from that again; otherwise the layout is
    // loaded from "LocalFileListItem.xml".
    CControlUI* built = builder.GetMarkup()->IsValid()
                            ? builder.Create(nullptr, &m_PaintManager, nullptr)
                            : builder.Create(L"LocalFileListItem.xml", nullptr, nullptr, &m_PaintManager, nullptr);
    auto* row = built ? static_cast<CListContainerElementUI*>(built->GetInterface(L"ListContainerElement")) : nullptr;
    // A control that is not a list row is deleted and nothing is added; nullptr tells
    // AddLocalFileListItem to stop.
    if (!row) {
        ULVO_TRACEW(L"The row of %s could not be built from \"LocalFileListItem.xml\"", file.strFileName.GetString());
        delete built;
        return nullptr;
    }
    // Each field is optional: a layout without one of these sub-controls just leaves that field
    // unshown.
    if (CControlUI* name = m_PaintManager.FindSubControlByName(row, L"filename")) {
        name->SetBkImage(FileTypeIcon(file.strFileType));
        name->SetText(file.strFileName);
        name->SetToolTip(tooltip);
    }
    if (CControlUI* date = m_PaintManager.FindSubControlByName(row, L"fileDate"))
        date->SetText(file.strFileDate);
    if (CControlUI* type = m_PaintManager.FindSubControlByName(row, L"fileType"))
        type->SetText(file.strFileType);
    if (CControlUI* size = m_PaintManager.FindSubControlByName(row, L"filesize"))
        size->SetText(file.strFileSize);
    list->Add(row);
    return row;
}

void CPelkoCameraDlg::SelectAllLocalFiles(TNotifyUI&)
{
    if (!m_strInitError.IsEmpty())
        return;
    for (int i = 0; i < m_pLocalFileList->GetCount(); ++i)
        if (auto* row = static_cast<CListContainerElementUI*>(
                m_pLocalFileList->GetItemAt(i)->GetInterface(L"ListContainerElement")))
            row->Select(true, true, true);
}

void CPelkoCameraDlg::RemoveSelectedLocalItems()
{
    if (!m_strInitError.IsEmpty())
        return;
    // Walks from the last row, so removing row i shifts no row still to be visited, and erasing
    // m_vecLocalFiles at the same index keeps rows and records aligned.
    for (int i = m_pLocalFileList->GetCount() - 1; i >= 0; --i) {
        auto* row = static_cast<CListContainerElementUI*>(
            m_pLocalFileList->GetItemAt(i)->GetInterface(L"ListContainerElement"));
        if (!row || !row->IsSelected())
            continue;
        m_pLocalFileList->RemoveAt(i);
        // A selected row past the end of the records is removed from the list without touching the
        // records.
        if (static_cast<size_t>(i) < m_vecLocalFiles.size()) {
            // The file may be chosen again.
            const _tagFileExploreItemInfo& item = m_vecLocalFiles[static_cast<size_t>(i)];
            m_setFileIds.erase(MakeUniqueFileId(item.strFolder + item.strFileName, item.llFileSize));
            m_vecLocalFiles.erase(m_vecLocalFiles.begin() + i);
        }
    }
    UpdateLocalDetailPanes();
}

void CPelkoCameraDlg::OnChangeLocalFolder(TNotifyUI&)
{
    if (!m_strInitError.IsEmpty())
        return;
    // Disabled while the folder dialog runs, so a second click cannot open another dialog.
    if (CControlUI* button = m_PaintManager.FindControl(L"btnChangeLocalFolder"))
        button->SetEnabled(false);
    CString folder;
    // The dialog runs the window's loop: what it holds is looked up again.
    BrowseForFolder(folder);
    if (!folder.IsEmpty()) {
        m_pEditLocalFolder->SetText(folder);
        m_pEditLocalFolder->SetToolTip(folder);
        // The chosen folder is also written into the finished-codec directory field.
        m_pEditFinishCodecDirectory->SetText(folder);
    }
    if (CControlUI* button = m_PaintManager.FindControl(L"btnChangeLocalFolder"))
        button->SetEnabled(true);
}

void CPelkoCameraDlg::OnNavChangeFolder(TNotifyUI&)
{
    if (!m_strInitError.IsEmpty())
        return;
    CString folder;
    BrowseForFolder(folder);
    if (folder.IsEmpty())
        return;
    // Paths are compared exactly: letter case makes another folder here.
    if (!m_strLocalFolder.IsEmpty() && folder == m_strLocalFolder) {
        // The same folder again: the detail pane shows once more with no rescan.
        m_pLocalFileDetail->SetVisible(true);
        return;
    }
    m_strLocalFolder = folder;
    m_pLocalFileHomePage->SetVisible(false);
    m_pLocalFileDetail->SetVisible(false);
    m_pLocalFileWaiting->SetVisible(true);
    m_pNavEditInfo->SetText(folder);
    FitNavEditInfoWidth();
    // Both check boxes return to their starting states, and selections, results, date keys and
    // tiles are cleared, so a click before the new result arrives finds no group.
    m_pLocalFileAllSelectedChkBox->Selected(false, true);
    m_pLocalFileGyroCalibrationChkBox->Selected(true, true);
    m_mapLocalSelection.clear();
    m_nLocalSelected = 0;
    m_mapLocalFiles.clear();
    m_vecLocalDateKeys.clear();
    if (m_pLocalFileExplorerPanel)
        m_pLocalFileExplorerPanel->RemoveAll();
    StartLocalScanThread();
}

void CPelkoCameraDlg::StartLocalScanThread()
{
    // The previous scan's result is no longer wanted: stop it; it is joined
    // once it has ended, or at shut-down.
    for (LocalScan& scan : m_vecLocalScans)
        scan.stop->store(true);
    // Only threads that have already ended are closed and dropped; a running one keeps its record
    // until a later start or StopLocalScans joins it.
    std::erase_if(m_vecLocalScans, [](const LocalScan& scan) {
        if (::WaitForSingleObject(scan.hThread, 0) != WAIT_OBJECT_0)
            return false;
        ::CloseHandle(scan.hThread);
        return true;
    });

    auto job = std::make_unique<LocalScanJob>();
    job->window = this;
    // The number is raised before the thread starts, so any older scan that finishes later sees a
    // newer number and drops its result.
    job->number = ++m_nLocalScanNumber;
    job->folder = m_strLocalFolder;
    job->thumbnailFolder = m_strThumbnailFolder;
    job->skippedFolders = {m_strDownloadFolder, makeVideoLUTTempDirectoryPath(), makePhotoLUTTempDirectoryPath()};
    job->stop = std::make_shared<std::atomic<bool>>(false);
    // The record keeps its own reference to the stop flag, which therefore outlives the job the
    // thread deletes.
    LocalScan scan{nullptr, job->stop};
    scan.hThread = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, LocalFolderScanThread, job.get(), 0, nullptr));
    // Without a thread, the number is posted as an empty result, so the UI leaves the waiting view
    // as it would for an empty folder; the job is freed by its unique_ptr.
    if (!scan.hThread) {
        ULVO_TRACE("StartLocalScanThread: no thread");
        ::PostMessageW(m_hWnd, WM_LOCAL_SCAN_EMPTY, job->number, 0);
        return;
    }
    // Released only after the thread started, so the job is deleted exactly once: here on failure,
    // or by the thread.
    job.release(); // the thread owns it now
    m_vecLocalScans.push_back(std::move(scan));
}

unsigned CPelkoCameraDlg::LocalFolderScanThread(void* argument)
{
    ulvo::SetCurrentThreadName("ulvo-local-scan");
    // The thread takes the job over; it is deleted on every return path below.
    const std::unique_ptr<LocalScanJob> job(static_cast<LocalScanJob*>(argument));
    FileDateGroups groups;
    CLocalMediaScanner scanner(job->thumbnailFolder);
    scanner.SetStopFlag(job->stop.get());
    scanner.SetSkippedFolders(job->skippedFolders);
    scanner.ScanMediaFolder(job->folder, &groups, TRUE);
    // Thumbnails are deleted at exit, whether their scan is shown or not.
    for (const auto& [date, items] : groups)
        for (const auto& item : items)
            if (!item.strThumbnail.IsEmpty() && item.strThumbnail.Find(job->thumbnailFolder) == 0)
                job->window->RememberThumbnail(item.strThumbnail);
    // A stopped scan returns before taking the lock, so its groups are never published.
    if (job->stop->load())
        return 0;
    // Read before groups is moved into the window.
    const bool found = !groups.empty();
    {
        // The check of the number and the write of the pending result happen under the lock that
        // AdoptLocalScanResult reads them under, so a newer scan cannot slip in between.
        std::lock_guard lock(job->window->m_localMutex);
        // A newer scan has started: this result is stale.
        if (job->window->m_nLocalScanNumber.load() != job->number)
            return 0;
        job->window->m_nPendingScanNumber = job->number;
        job->window->m_mapPendingScan = std::move(groups);
    }
    // When no window handle is set, nothing is posted and the pending result waits.
    if (const HWND hwnd = job->window->m_hWndForWorkers.load())
        ::PostMessageW(hwnd, found ? WM_LOCAL_SCAN_DONE : WM_LOCAL_SCAN_EMPTY, job->number, 0);
    return 0;
}

// UI-thread side of a scan message: false for a stale number; for the latest it moves the pending
// groups in only when they belong to that scan, and returns true.
bool CPelkoCameraDlg::AdoptLocalScanResult(WPARAM scanNumber)
{
    if (scanNumber != m_nLocalScanNumber.load())
        return false;
    std::lock_guard lock(m_localMutex);
    if (m_nPendingScanNumber == scanNumber) {
        m_mapLocalFiles = std::move(m_mapPendingScan);
        // The map just moved from is cleared so it is surely empty for the next scan.
        m_mapPendingScan.clear();
        m_nPendingScanNumber = 0;
    }
    return true;
}

void CPelkoCameraDlg::StopLocalScans()
{
    // Every flag is set before any join, so all threads wind down together instead of one after
    // another; the joins block until each has returned.
    for (LocalScan& scan : m_vecLocalScans)
        scan.stop->store(true);
    for (LocalScan& scan : m_vecLocalScans) {
        ::WaitForSingleObject(scan.hThread, INFINITE);
        ::CloseHandle(scan.hThread);
    }
    m_vecLocalScans.clear();
}

void CPelkoCameraDlg::ShowLocalScanResult()
{
    if (!m_strInitError.IsEmpty())
        return;
    m_nLocalTotal = 0;
    m_vecLocalDateKeys.clear();
    m_mapLocalSelection.clear();
    m_nLocalSelected = 0;
    if (m_pLocalFileExplorerPanel)
        m_pLocalFileExplorerPanel->RemoveAll();
    int row = 0;
    for (const auto& [date, items] : m_mapLocalFiles) {
        m_nLocalTotal += static_cast<int>(items.size());
        m_vecLocalDateKeys.push_back(date);
        if (m_pLocalFileExplorerPanel)
            AddFileGroup(m_pLocalFileExplorerPanel, m_localGroupBuilder, kLocalTilePrefix, date, items, row);
        // The row advances even without a panel, so date keys and group rows keep the same
        // indices.
        ++row;
    }
    m_pLocalFileWaiting->SetVisible(false);
    m_pLocalFileHomePage->SetVisible(false);
    m_pLocalFileDetail->SetVisible(true);
    UpdateLocalDetailPanes();
    UpdateLocalStatusText();
}

void CPelkoCameraDlg::UpdateLocalDetailPanes()
{
    // The scanned groups and the added rows share the pane; each shows
    // when it has something (the list also when there is nothing at all).
    const bool groups = m_pLocalFileExplorerPanel && m_pLocalFileExplorerPanel->GetCount() > 0;
    if (m_pLocalFileExplorerPanel)
        m_pLocalFileExplorerPanel->SetVisible(groups);
    // Groups and no rows show only the tiles; neither groups nor rows shows the empty list.
    m_pLocalFileList->SetVisible(m_pLocalFileList->GetCount() > 0 || !groups);
}

// Worked height: 7 files, 3 fixed columns, tile height 120, padding 10 gives 3 rows, 3*120 + 2*10
// = 380 for the tiles and 85 + 380 = 465 for the group.
void CPelkoCameraDlg::AddFileGroup(CContainerUI* panel, CDialogBuilder& builder, const wchar_t* tilePrefix,
                                   const CString& date, const std::vector<_tagFileExploreItemInfo>& files, int row)
{
    CControlUI* built = builder.GetMarkup()->IsValid()
                            ? builder.Create(nullptr, &m_PaintManager, nullptr)
                            : builder.Create(L"FileExplorerPanelItem.xml", nullptr, nullptr, &m_PaintManager, nullptr);
    if (!built) {
        ULVO_TRACE("AddFileGroup: the group layout gave nothing");
        return;
    }
    auto* group = static_cast<CContainerUI*>(built->GetInterface(L"Container"));
    if (CControlUI* time = m_PaintManager.FindSubControlByName(built, L"FileExploreItemTime"))
        time->SetText(date);
    CControlUI* found = m_PaintManager.FindSubControlByName(built, L"FileExploreItemTitleLayout");
    auto* tiles = found ? static_cast<CTileLayoutUI*>(found->GetInterface(L"TileLayout")) : nullptr;
    if (tiles && group) {
        const SIZE item = tiles->GetItemSize();
        // At least one column, so a layout with no fixed column count cannot divide by zero.
        const int columns = std::max(1, tiles->GetFixedColumns());
        const int count = static_cast<int>(files.size());
        const int rows = count / columns + (count % columns != 0 ? 1 : 0);
        const int padding = tiles->GetChildPadding();
        // The vertical gap is made the same as the horizontal one, which the height below counts.
        tiles->SetChildVPadding(padding);
        const int height = rows * item.cy + std::max(0, rows - 1) * padding;
        tiles->SetFixedHeight(height);
        built->SetFixedHeight(kGroupHeaderHeight + height);
        // The loop index is the file's place in the group and becomes the tile's item number.
        for (int column = 0; column < count; ++column) {
            const _tagFileExploreItemInfo& file = files[static_cast<size_t>(column)];
            auto* tile = new COptionUIEx;
            tile->SetFixedWidth(item.cx);
            tile->SetFixedHeight(item.cy);
            tile->SetBorderRound(SIZE{10, 10});
            // Type "0" shows the file's image; type "1" shows a duration label and the thumbnail
            // when there is one; any other type gets only the tooltip and name.
            if (file.strFileType == L"0") {
                tile->SetBkImage(ImageFileAttribute(file.strThumbnail));
                tile->SetNormalImage(L"FilePage\\fileOption-initial_image.png");
                tile->SetHotImage(L"FilePage\\fileOption-hover_image.png");
                tile->SetSelectedImage(L"FilePage\\fileOption-click_image.png");
            } else if (file.strFileType == L"1") {
                tile->SetTextColor(0x80FFFFFF);
                tile->SetText(file.strDuration.IsEmpty() ? CString(L"00:00:00") : file.strDuration);
                tile->SetTextPadding(RECT{8, 103, 84, 0});
                tile->SetForeImage(L"file='VideoPage\\videoLabel.png' source='0,0,38,37' dest='50,50,88,87'");
                if (!file.strThumbnail.IsEmpty())
                    tile->SetBkImage(ImageFileAttribute(file.strThumbnail));
                tile->SetNormalImage(L"FilePage\\fileOption-initial.png");
                tile->SetHotImage(L"FilePage\\fileOption-hover.png");
                tile->SetSelectedImage(L"FilePage\\fileOption-click.png");
            }
            tile->SetToolTip(file.strFileName);
            CString name;
            name.Format(L"%s%d_%d", tilePrefix, row, column);
            tile->SetName(name);
            tiles->Add(tile);
        }
    }
    // The panel takes the group even when its tile layout was not found; it then shows only its
    // date.
    panel->Add(built);
}

void CPelkoCameraDlg::OnLocalFileClick(TNotifyUI& msg)
{
    if (!m_strInitError.IsEmpty())
        return;
    int group = 0;
    int item = 0;
    // The tile name must parse and its group must be within m_vecLocalDateKeys.
    if (!msg.pSender || !ParseItemIndex(CString(msg.pSender->GetName()), kLocalTilePrefix, group, item) ||
        group >= static_cast<int>(m_vecLocalDateKeys.size()))
        return;
    const auto files = m_mapLocalFiles.find(m_vecLocalDateKeys[static_cast<size_t>(group)]);
    if (files == m_mapLocalFiles.end() || item >= static_cast<int>(files->second.size()))
        return;
    auto* tile = static_cast<COptionUI*>(msg.pSender->GetInterface(L"Option"));
    // "click" comes before the tile toggles: its state is the old one.
    const bool wasSelected = tile && tile->IsSelected();
    if (wasSelected) {
        // The count changes only when the set really changed, so a repeated event cannot count
        // twice; an emptied group set is dropped.
        if (auto set = m_mapLocalSelection.find(group); set != m_mapLocalSelection.end() && set->second.erase(item)) {
            --m_nLocalSelected;
            if (set->second.empty())
                m_mapLocalSelection.erase(set);
        }
    } else if (m_mapLocalSelection[group].insert(item).second) {
        ++m_nLocalSelected;
    }
    // Records the state after the toggle: a tile that was selected becomes unselected, so
    // nUnchecked is 1.
    files->second[static_cast<size_t>(item)].nUnchecked = wasSelected ? 1 : 0;
    UpdateLocalStatusText();
}

bool CPelkoCameraDlg::ParseItemIndex(const CString& name, const CString& prefix, int& group, int& item)
{
    // The prefix may stand anywhere in the name; what follows it is read as "<group>_<item>", so
    // "LocalFileExplorePanelBtn3_12" gives 3 and 12.
    const int at = name.Find(prefix);
    if (at < 0 || prefix.IsEmpty())
        return false;
    const std::wstring rest = name.str().substr(static_cast<size_t>(at + prefix.GetLength()));
    const size_t underscore = rest.find(L'_');
    if (underscore == std::wstring::npos)
        return false;
    auto number = [](const std::wstring& text, int& out) {
        // Only 1 to 9 decimal digits pass, so stoi cannot throw or overflow an int; a sign, a
        // space, or an item text such as "1_2" fails.
        if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            return false;
        out = std::stoi(text);
        return true;
    };
    return number(rest.substr(0, underscore), group) && number(rest.substr(underscore + 1), item);
}

// The first visit of the page has no folder to scan yet.
void CPelkoCameraDlg::OnLocalFirstSelected() {}
// The box's state is read when an export runs.
void CPelkoCameraDlg::OnGyroCalibrationClick(TNotifyUI&) {}
