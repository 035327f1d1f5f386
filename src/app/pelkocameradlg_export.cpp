// The main window's export command, its feeder thread and the export page:
// queued files become export records with a row each, the feeder hands
// them to the pool one per free slot, and the pool's progress, ends and
// cancels come back here.
//
// Threads: the rows and every control belong to the UI thread. The export
// queue, the submitted list and the names handed out are guarded by
// m_exportMutex; the feeder holds it across a submission, so that once a
// job can report, its record is in the submitted list with the pool's
// index. Lock order: m_exportMutex, then the pool's locks, then
// m_cancelledMutex. OnJobCancel runs under the pool's lock and may run on
// a thread that holds m_exportMutex: it never takes that mutex.
#include "app/pelkocameradlg.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

const wchar_t kPauseNormal[] = L"ExportCodecPage/pause-initial.png";
const wchar_t kPauseHot[] = L"ExportCodecPage/pause-hover.png";
const wchar_t kPausePushed[] = L"ExportCodecPage/pause-click.png";
const wchar_t kPausedNormal[] = L"ExportCodecPage/done-initial-done.png";
const wchar_t kPausedHot[] = L"ExportCodecPage/done-hover-done.png";
const wchar_t kPausedPushed[] = L"ExportCodecPage/done-click-done.png";
const wchar_t kFailedNormal[] = L"ExportCodecPage/refresh-initial.png";
const wchar_t kFailedHot[] = L"ExportCodecPage/refresh-hover.png";
const wchar_t kFailedPushed[] = L"ExportCodecPage/refresh-click.png";
const wchar_t kBarRunning[] = L"ExportCodecPage/schedule-ing.png";
const wchar_t kBarPaused[] = L"ExportCodecPage/schedule-stop.png";

// Folders an export may not write into, whatever the rights say.
const char* const kRefusedFolders[] = {"/", "/usr", "/etc", "/bin", "/sbin", "/lib", "/boot", "/proc", "/sys", "/dev"};

int exportIdOf(CControlUI* row)
{
    if (!row)
        return 0;
    const std::wstring data = row->GetUserData().str();
    return static_cast<int>(std::wcstol(data.c_str(), nullptr, 10));
}

template <class T>
T* subControl(CPaintManagerUI& manager, CControlUI* row, const wchar_t* name, const wchar_t* kind)
{
    CControlUI* control = row ? manager.FindSubControlByName(row, name) : nullptr;
    return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
}

bool refused(const fs::path& folder)
{
    std::error_code ec;
    // Both as typed ("/bin" is a link on most systems) and as resolved.
    const fs::path forms[] = {folder.lexically_normal(), fs::weakly_canonical(folder, ec)};
    for (const fs::path& form : forms) {
        std::string text = form.string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        for (const char* refusedFolder : kRefusedFolders)
            if (text == refusedFolder)
                return true;
    }
    return false;
}

// Whether a file can be made in the folder: the rights, a read-only mount
// and the like all show only when one is tried.
bool writable(const fs::path& folder)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path probe = folder / (".ulvo-write-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Deletes an export's output: only a file, never a folder, and nothing
// for an export without an output name.
void deleteOutputFile(const CString& folder, const CString& name)
{
    if (name.IsEmpty() || folder.IsEmpty())
        return;
    const fs::path path = ToFilesystemPath(folder + name);
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(fs::symlink_status(path, ec)))
        return;
    if (!fs::remove(path, ec) && ec)
        ULVO_TRACEW(L"The output %s was not deleted", (folder + name).GetString());
}

} // namespace

// ------------------------------------------------------------ export command

CString CPelkoCameraDlg::CheckExportFolder(CString& folder)
{
    if (folder.IsEmpty())
        return L"please select directory to export";
    const fs::path path = ToFilesystemPath(folder);
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path, ec))
        return L"directory not exist";
    folder = WithSeparator(folder);
    if (refused(path) || !writable(path))
        return L"Access deny, please select another directory";
    return CString();
}

void CPelkoCameraDlg::ExportSelectedLocalFiles()
{
    if (!m_strInitError.IsEmpty())
        return;
    CString folder = m_pEditLocalFolder->GetText().str();
    if (const CString problem = CheckExportFolder(folder); !problem.IsEmpty()) {
        ::MessageBoxW(m_hWnd, problem, L"PelkoCamera", MB_OK);
        return;
    }

    std::vector<_tagExportCodecingItemInfo> fresh;
    {
        std::lock_guard lock(m_exportMutex);
        for (const _tagFileExploreItemInfo& file : m_vecLocalFiles) {
            const CString path = file.strFolder + file.strFileName;
            if (!m_setQueuedPaths.insert(path).second)
                continue;
            _tagExportCodecingItemInfo record;
            static_cast<_tagFileExploreItemInfo&>(record) = file;
            record.nUnchecked = 1;
            // The first new record shows as starting, the others as waiting.
            record.nStatus = static_cast<LONG>(fresh.size()) < m_nMaxThreads ? 0 : 3;
            record.strOutputFolder = folder;
            fresh.push_back(std::move(record));
        }
    }
    m_pLocalFileList->RemoveAll();
    m_vecLocalFiles.clear();

    for (_tagExportCodecingItemInfo& record : fresh)
        AddExportingItem(record);

    if (!fresh.empty()) {
        if (CControlUI* page = m_PaintManager.FindControl(L"exportCodecCaptionOpt"))
            if (auto* option = static_cast<COptionUI*>(page->GetInterface(L"Option")))
                option->Selected(true, true);
        m_pCodecingOpt->Selected(true, true);
        int release = 0;
        {
            std::lock_guard lock(m_exportMutex);
            const int inFlight = static_cast<int>(m_listSubmitted.size());
            release = std::clamp(m_nInFlightLimit - inFlight, 0, static_cast<int>(fresh.size()));
            m_listExportQueue.insert(m_listExportQueue.end(), fresh.begin(), fresh.end());
        }
        ReleaseExportSlots(release);
    }
    // The finished exports are found there.
    m_pEditFinishCodecDirectory->SetText(folder);

    if (!m_hFeederThread) {
        m_bStopFeeder = false;
        m_hFeederThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ExportFeederThread, this, 0, nullptr));
        if (!m_hFeederThread) {
            ULVO_TRACE("CPelkoCameraDlg: the export feeder did not start");
            ::MessageBoxW(m_hWnd, L"The exports cannot start: no thread could be created.", L"PelkoCamera",
                          MB_OK | MB_ICONERROR);
        }
    }
    UpdateExportingStatusText();
}

void CPelkoCameraDlg::MakeUniqueOutputName(const CString& folder, const CString& name, CString& out)
{
    // Only what the export job exports gets a name.
    if (GetExportKind(name) == ExportKind::kNone)
        return;
    const int dot = name.ReverseFind(L'.');
    const CString stem = dot >= 0 ? name.Left(dot) : name;
    const CString extension = dot >= 0 ? name.Mid(dot) : CString();
    // The counter as a signed decimal; a taken name tries the next value.
    int counter = static_cast<int>(::GetTickCount());
    std::lock_guard lock(m_exportMutex);
    for (;;) {
        CString candidate;
        candidate.Format(L"%ls_%d%ls", stem.GetString(), counter, extension.GetString());
        std::error_code ec;
        const bool onDisk = fs::exists(fs::symlink_status(ToFilesystemPath(folder + candidate), ec));
        if (!onDisk && m_setOutputPaths.insert(folder + candidate).second) {
            out = candidate;
            return;
        }
        counter = counter == INT32_MAX ? INT32_MIN : counter + 1;
    }
}

void CPelkoCameraDlg::ReleaseExportSlots(int count)
{
    // Above the semaphore's maximum nothing is released: enough slots are
    // free then.
    if (count > 0 && m_hExportSemaphore)
        ::ReleaseSemaphore(m_hExportSemaphore, count, nullptr);
}

unsigned CPelkoCameraDlg::ExportFeederThread(void* window)
{
    ulvo::SetCurrentThreadName("ulvo-feeder");
    auto* self = static_cast<CPelkoCameraDlg*>(window);
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(self->m_hExportSemaphore, INFINITE);
        if (self->m_bStopFeeder.load())
            break;
        if (waited == WAIT_OBJECT_0) {
            self->SubmitNextExportJob();
        } else {
            ULVO_TRACE("CPelkoCameraDlg: the export feeder cannot wait (%u)", static_cast<unsigned>(waited));
            break;
        }
    }
    return 0;
}

BOOL CPelkoCameraDlg::SubmitExportJob(CExportJobBase* job, LONG* jobIndex)
{
    return m_pExportThreadPool->SubmitJob(job, jobIndex, 100);
}

void CPelkoCameraDlg::SubmitNextExportJob()
{
    if (!m_pExportThreadPool)
        return;
    std::lock_guard lock(m_exportMutex);
    if (m_bStopFeeder.load() || m_listExportQueue.empty())
        return;
    _tagExportCodecingItemInfo record = m_listExportQueue.front();
    m_listExportQueue.pop_front();
    // An export paused while it waited here starts paused in the pool.
    auto* job = new CExportCodecPoolJob(record, this, record.nStatus == 1 ? TRUE : FALSE);
    LONG jobIndex = 0;
    const BOOL submitted = SubmitExportJob(job, &jobIndex);
    if (jobIndex > 0) {
        // The pool owns the job once it has given it an index.
        if (!submitted)
            ULVO_TRACE("CPelkoCameraDlg: job %d waits for a worker that could not start", static_cast<int>(jobIndex));
        m_nLastJobIndex = jobIndex;
        record.nJobIndex = jobIndex;
        m_listSubmitted.push_back(record);
        return;
    }
    ULVO_TRACEW(L"CPelkoCameraDlg: the pool refused the export of %s (%u)", record.strFileName.GetString(),
                static_cast<unsigned>(::GetLastError()));
    delete job;
    if (const HWND hwnd = m_hWndForWorkers.load())
        ::PostMessageW(hwnd, WM_EXPORT_REFUSED, static_cast<WPARAM>(record.nExportId), 0);
    // Its slot was not used: the next queued export may go.
    ReleaseExportSlots(1);
}

// ------------------------------------------------------------ pool callbacks

void CPelkoCameraDlg::OnJobBegin(LONG, CExportJobBase*) {}

void CPelkoCameraDlg::OnJobEnd(LONG nJobIndex, CExportJobBase*, _tagExportCodecingItemInfo info)
{
    {
        std::lock_guard lock(m_cancelledMutex);
        if (const auto it = m_mapCancelledOutputs.find(nJobIndex); it != m_mapCancelledOutputs.end()) {
            // Cancelled while it ran: what it wrote after the cancel goes.
            deleteOutputFile(info.strOutputFolder, info.strOutputName);
            m_mapCancelledOutputs.erase(it);
        }
    }
    if (const HWND hwnd = m_hWndForWorkers.load())
        ::PostMessageW(hwnd, WM_EXPORT_JOB_ENDED, static_cast<WPARAM>(nJobIndex), 0);
    ReleaseExportSlots(1);
}

void CPelkoCameraDlg::OnJobCancel(LONG nJobIndex, CExportJobBase*, _tagExportCodecingItemInfo info)
{
    {
        std::lock_guard lock(m_cancelledMutex);
        m_mapCancelledOutputs.erase(nJobIndex);
    }
    deleteOutputFile(info.strOutputFolder, info.strOutputName);
    ReleaseExportSlots(1);
}

bool CPelkoCameraDlg::RememberCancelledJob(LONG jobIndex, const CString& output)
{
    std::lock_guard lock(m_cancelledMutex);
    if (m_setEndedJobs.contains(jobIndex))
        return false;
    m_mapCancelledOutputs[jobIndex] = output;
    return true;
}

bool CPelkoCameraDlg::ClaimExportEnd(int jobIndex)
{
    std::lock_guard lock(m_cancelledMutex);
    if (m_mapCancelledOutputs.contains(jobIndex))
        return false;
    m_setEndedJobs.insert(jobIndex);
    return true;
}

void CPelkoCameraDlg::ForgetEndedJob(LONG jobIndex)
{
    std::lock_guard lock(m_cancelledMutex);
    m_setEndedJobs.erase(jobIndex);
}

// ------------------------------------------------------------ export page

void CPelkoCameraDlg::AddExportingItem(_tagExportCodecingItemInfo& record)
{
    record.nExportId = ++m_nRowCounter;
    MakeUniqueOutputName(record.strOutputFolder, record.strFileName, record.strOutputName);

    CControlUI* row = m_exportRowBuilder.GetMarkup()->IsValid()
        ? m_exportRowBuilder.Create(nullptr, &m_PaintManager)
        : m_exportRowBuilder.Create(L"ExportCodecingItem.xml", nullptr, nullptr, &m_PaintManager);
    if (!row) {
        ULVO_TRACEW(L"The export row of %s could not be built", record.strFileName.GetString());
        return;
    }
    CString id;
    id.Format(L"%d", record.nExportId);
    row->SetUserData(id);

    if (auto* box = subControl<CCheckBoxUI>(m_PaintManager, row, L"exportCodecingItemChkBox", L"CheckBox"))
        box->SetCheck(record.nUnchecked == 0, true);
    // A file that gets no output is named by its source.
    const CString& shownName = record.strOutputName.IsEmpty() ? record.strFileName : record.strOutputName;
    auto* name = subControl<CLabelUI>(m_PaintManager, row, L"exportCodecingItemImageName", L"Label");
    auto* size = subControl<CLabelUI>(m_PaintManager, row, L"exportCodecingItemImageSize", L"Label");
    auto* status = subControl<CLabelUI>(m_PaintManager, row, L"exportCodecingItemCodecingStatus", L"Label");
    auto* percent = subControl<CLabelUI>(m_PaintManager, row, L"exportCodecingItemCodecingPercent", L"Label");
    auto* progress = subControl<CProgressUI>(m_PaintManager, row, L"exportCodecingItemProgress", L"Progress");
    auto* pause = subControl<CButtonUI>(m_PaintManager, row, L"exportCodecingItemPauseBtn", L"Button");
    if (name) {
        name->SetText(shownName);
        name->SetToolTip(shownName);
    }
    if (size)
        size->SetText(record.strFileSize);
    if (progress)
        progress->SetValue(0);
    if (percent)
        percent->SetText(L"0%");
    if (CControlUI* thumbnail = m_PaintManager.FindSubControlByName(row, L"exportCodecingItemImageThumbnail"))
        thumbnail->SetBkImage(FileTypeIcon(record.strFileType));

    const auto pictures = [pause](const wchar_t* normal, const wchar_t* hot, const wchar_t* pushed) {
        if (pause) {
            pause->SetNormalImage(normal);
            pause->SetHotImage(hot);
            pause->SetPushedImage(pushed);
        }
    };
    const auto text = [](CLabelUI* label, const wchar_t* value) {
        if (label)
            label->SetText(value);
    };
    switch (record.nStatus) {
    case 0:
        text(status, L"Transcoding");
        pictures(kPauseNormal, kPauseHot, kPausePushed);
        break;
    case 1:
        text(status, L"Paused");
        pictures(kPausedNormal, kPausedHot, kPausedPushed);
        break;
    case 2:
        text(status, L"Transcode Failed");
        pictures(kFailedNormal, kFailedHot, kFailedPushed);
        break;
    case 3:
        text(percent, L"");
        text(status, L"Queuing");
        pictures(kPauseNormal, kPauseHot, kPausePushed);
        break;
    default:
        break;
    }
    if (!m_pExportCodecingPanel->Add(row))
        return;
    ++m_nExportRows;
}

bool CPelkoCameraDlg::FindExportRowByJobIndex(int& row, int exportId)
{
    for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i) {
        CControlUI* item = m_pExportCodecingPanel->GetItemAt(i);
        if (item && exportIdOf(item) == exportId) {
            row = i;
            return true;
        }
    }
    row = -1;
    return false;
}

void CPelkoCameraDlg::UpdateExportProgress(int jobIndex, int percent)
{
    int exportId = 0;
    {
        std::lock_guard lock(m_exportMutex);
        for (const _tagExportCodecingItemInfo& record : m_listSubmitted)
            if (record.nJobIndex == jobIndex)
                exportId = record.nExportId;
    }
    int row = -1;
    // A job whose export was cancelled, or has ended, has no row to update.
    if (exportId > 0 && FindExportRowByJobIndex(row, exportId)) {
        CControlUI* item = m_pExportCodecingPanel->GetItemAt(row);
        if (auto* progress = subControl<CProgressUI>(m_PaintManager, item, L"exportCodecingItemProgress", L"Progress"))
            progress->SetValue(percent);
        if (auto* label = subControl<CLabelUI>(m_PaintManager, item, L"exportCodecingItemCodecingPercent", L"Label")) {
            CString text;
            text.Format(L"%d%%", percent);
            label->SetText(text);
        }
        auto* status = subControl<CLabelUI>(m_PaintManager, item, L"exportCodecingItemCodecingStatus", L"Label");
        if (percent == 100) {
            if (status)
                status->SetText(L"Transcode Completed");
            if (MoveToFinishedList(jobIndex))
                RemoveExportRow(row);
        } else if (status) {
            status->SetText(L"Transcoding");
        }
    } else if (percent == 100) {
        MoveToFinishedList(jobIndex);
    }
    UpdateExportingStatusText();
}

bool CPelkoCameraDlg::MoveToFinishedList(int jobIndex)
{
    ForgetEndedJob(jobIndex);
    _tagExportCodecingItemInfo record;
    {
        std::lock_guard lock(m_exportMutex);
        const auto it = std::find_if(m_listSubmitted.begin(), m_listSubmitted.end(),
                                     [&](const _tagExportCodecingItemInfo& r) { return r.nJobIndex == jobIndex; });
        if (it == m_listSubmitted.end())
            return false;
        record = *it;
        m_listSubmitted.erase(it);
    }
    if (record.strOutputName.IsEmpty()) {
        // Nothing was exported for it: it does not belong to the finished ones.
        ShowExportEnded(record.nExportId, L"Not Exported: Unsupported File");
        return false;
    }
    AddExportFinishedListItem(record);
    return true;
}

void CPelkoCameraDlg::AddExportFinishedListItem(const _tagExportCodecingItemInfo& record)
{
    AddFileRow(m_pExportCodecFinishList, m_finishedRowBuilder, record, record.strOutputFolder + record.strOutputName);
}

void CPelkoCameraDlg::ShowExportEnded(int exportId, const wchar_t* statusText)
{
    int row = -1;
    if (!FindExportRowByJobIndex(row, exportId))
        return;
    CControlUI* item = m_pExportCodecingPanel->GetItemAt(row);
    if (auto* status = subControl<CLabelUI>(m_PaintManager, item, L"exportCodecingItemCodecingStatus", L"Label"))
        status->SetText(statusText);
    if (auto* percent = subControl<CLabelUI>(m_PaintManager, item, L"exportCodecingItemCodecingPercent", L"Label"))
        percent->SetText(L"");
    // The row shows its end in words: nothing is left to pause, and no bar
    // that could pass for a paused export.
    if (CControlUI* pause = m_PaintManager.FindSubControlByName(item, L"exportCodecingItemPauseBtn"))
        pause->SetVisible(false);
    if (CControlUI* progress = m_PaintManager.FindSubControlByName(item, L"exportCodecingItemProgress"))
        progress->SetVisible(false);
}

void CPelkoCameraDlg::OnExportFailed(int jobIndex)
{
    ForgetEndedJob(jobIndex);
    int exportId = 0;
    {
        std::lock_guard lock(m_exportMutex);
        const auto it = std::find_if(m_listSubmitted.begin(), m_listSubmitted.end(),
                                     [&](const _tagExportCodecingItemInfo& r) { return r.nJobIndex == jobIndex; });
        if (it == m_listSubmitted.end())
            return;
        exportId = it->nExportId;
        m_listSubmitted.erase(it);
    }
    ShowExportEnded(exportId, L"Transcode Failed");
    UpdateExportingStatusText();
}

void CPelkoCameraDlg::OnExportJobEnded(int jobIndex)
{
    // Its end came without a result of its own (every export posts one):
    // the export cannot have succeeded.
    OnExportFailed(jobIndex);
}

bool CPelkoCameraDlg::SetExportPaused(int exportId, bool paused)
{
    std::lock_guard lock(m_exportMutex);
    for (_tagExportCodecingItemInfo& record : m_listExportQueue) {
        if (record.nExportId == exportId) {
            // Not handed to the pool yet: it will start paused.
            record.nStatus = paused ? 1 : 0;
            return true;
        }
    }
    for (_tagExportCodecingItemInfo& record : m_listSubmitted) {
        if (record.nExportId == exportId) {
            record.nStatus = paused ? 1 : 0;
            if (!m_pExportThreadPool)
                return false;
            const BOOL applied = paused ? m_pExportThreadPool->PauseJob(record.nJobIndex)
                                        : m_pExportThreadPool->ResumeJob(record.nJobIndex);
            // A job that has left the pool has ended; its end shows on its row.
            if (!applied)
                ULVO_TRACE("SetExportPaused: job %d is no longer in the pool", static_cast<int>(record.nJobIndex));
            return true;
        }
    }
    return false;
}

bool CPelkoCameraDlg::CancelExport(int exportId)
{
    std::lock_guard lock(m_exportMutex);
    const auto matches = [exportId](const _tagExportCodecingItemInfo& r) { return r.nExportId == exportId; };
    if (const auto it = std::find_if(m_listExportQueue.begin(), m_listExportQueue.end(), matches);
        it != m_listExportQueue.end()) {
        // Never handed to the pool: nothing runs, nothing was written.
        m_setOutputPaths.erase(it->strOutputFolder + it->strOutputName);
        m_listExportQueue.erase(it);
        return true;
    }
    if (const auto it = std::find_if(m_listSubmitted.begin(), m_listSubmitted.end(), matches);
        it != m_listSubmitted.end()) {
        // Its end is on its way: it is finished, and its end message lists it.
        if (!RememberCancelledJob(it->nJobIndex, it->strOutputFolder + it->strOutputName))
            return false;
        if (m_pExportThreadPool && !m_pExportThreadPool->CancelJob(it->nJobIndex))
            ULVO_TRACE("CancelExport: job %d had already ended", static_cast<int>(it->nJobIndex));
        m_listSubmitted.erase(it);
        return true;
    }
    return false;
}

void CPelkoCameraDlg::RemoveExportRow(int row)
{
    CControlUI* item = m_pExportCodecingPanel->GetItemAt(row);
    if (!item)
        return;
    if (auto* box = subControl<COptionUI>(m_PaintManager, item, L"exportCodecingItemChkBox", L"Option");
        box && box->IsSelected() && m_nExportRowsChecked > 0)
        --m_nExportRowsChecked;
    m_pExportCodecingPanel->RemoveAt(row);
    if (m_nExportRows > 0)
        --m_nExportRows;
}

void CPelkoCameraDlg::ShowRowPaused(CControlUI* row, bool paused)
{
    if (auto* pause = subControl<CButtonUI>(m_PaintManager, row, L"exportCodecingItemPauseBtn", L"Button")) {
        pause->SetNormalImage(paused ? kPausedNormal : kPauseNormal);
        pause->SetHotImage(paused ? kPausedHot : kPauseHot);
        pause->SetPushedImage(paused ? kPausedPushed : kPausePushed);
    }
    if (auto* progress = subControl<CProgressUI>(m_PaintManager, row, L"exportCodecingItemProgress", L"Progress"))
        progress->SetForeImage(paused ? kBarPaused : kBarRunning);
}

void CPelkoCameraDlg::OnExportItemPauseClick(TNotifyUI& msg) { OnExportItemButton(msg); }

void CPelkoCameraDlg::OnExportItemDeleteClick(TNotifyUI& msg) { OnExportItemButton(msg); }

// The sender is compared with the rows' buttons, never read: after a
// question it may be a button whose row has gone.
void CPelkoCameraDlg::OnExportItemButton(TNotifyUI& msg)
{
    const int count = m_pExportCodecingPanel->GetCount();
    for (int i = 0; i < count; ++i) {
        CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
        auto* pause = subControl<CButtonUI>(m_PaintManager, row, L"exportCodecingItemPauseBtn", L"Button");
        auto* remove = subControl<CButtonUI>(m_PaintManager, row, L"exportCodecingItemDeleteBtn", L"Button");
        const int exportId = exportIdOf(row);
        if (pause && msg.pSender == pause) {
            // The button's picture tells the row's state.
            const bool running = CDuiString(pause->GetNormalImage()) == kPauseNormal;
            const bool paused = CDuiString(pause->GetNormalImage()) == kPausedNormal;
            // An ended export has nothing to pause or resume.
            if ((running || paused) && SetExportPaused(exportId, running))
                ShowRowPaused(row, running);
            return;
        }
        if (remove && msg.pSender == remove) {
            CancelExport(exportId);
            RemoveExportRow(i);
            UpdateExportingStatusText();
            return;
        }
    }
}

void CPelkoCameraDlg::PauseSelectedExports()
{
    for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i) {
        CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
        auto* box = subControl<COptionUI>(m_PaintManager, row, L"exportCodecingItemChkBox", L"Option");
        if (box && box->IsSelected() && SetExportPaused(exportIdOf(row), true))
            ShowRowPaused(row, true);
    }
}

void CPelkoCameraDlg::CancelSelectedExports()
{
    for (int i = 0; i < m_pExportCodecingPanel->GetCount();) {
        CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
        auto* box = subControl<COptionUI>(m_PaintManager, row, L"exportCodecingItemChkBox", L"Option");
        if (box && box->IsSelected()) {
            CancelExport(exportIdOf(row));
            // The next row moves into this position.
            RemoveExportRow(i);
        } else {
            ++i;
        }
    }
    UpdateExportingStatusText();
}

void CPelkoCameraDlg::SelectAllExports(TNotifyUI&)
{
    // The click comes before the box toggles: this is its state before.
    const bool wasChecked = m_pExportCodecingAllSelected->IsSelected();
    for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i) {
        CControlUI* row = m_pExportCodecingPanel->GetItemAt(i);
        if (auto* box = subControl<CCheckBoxUI>(m_PaintManager, row, L"exportCodecingItemChkBox", L"CheckBox"))
            box->SetCheck(!wasChecked, true);
    }
    m_nExportRowsChecked = wasChecked ? 0 : m_pExportCodecingPanel->GetCount();
    UpdateExportingStatusText();
}

void CPelkoCameraDlg::OnExportFinishImageClick(TNotifyUI&)
{
    bool running = false;
    {
        std::lock_guard lock(m_exportMutex);
        running = !m_listExportQueue.empty() || !m_listSubmitted.empty();
    }
    if (running)
        ::MessageBoxW(m_hWnd, L"The Export Task Is Running,Please Try Later!", L"PelkoCamera", MB_OK);
    // No finished tile is ever built: a tile names nothing more to do.
}

// No page shows a status line.
void CPelkoCameraDlg::SetStatusText(const CString&, int) {}
