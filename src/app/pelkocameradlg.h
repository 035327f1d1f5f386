#pragma once
// The main window: the pages for camera files, local files and exports,
// switched by option controls, and the state of the export queue. Clicks
// and messages from background threads are dispatched here to the page
// handlers.

#include "app/localmediascanner.h"
#include "app/optionuiex.h"
#include "app/usbcameradetector.h"
#include "exportcodec/exportcodec.h"
#include "ffmpeg/exportobserver.h"
#include "platform/ui/uilib.h"
#include "records/fileinfo.h"

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

constexpr UINT WM_CAMERA_LIST_READY = WM_USER + 1;
constexpr UINT WM_LOCAL_SCAN_DONE = WM_USER + 2;
constexpr UINT WM_LOCAL_SCAN_EMPTY = WM_USER + 150;
// Folder problems found while the window was set up, shown once it runs.
constexpr UINT WM_SHOW_FOLDER_PROBLEMS = WM_USER + 151;
// From the pool's worker after each export job: wParam the job index. An
// export that reported no end of its own is failed then.
constexpr UINT WM_EXPORT_JOB_ENDED = WM_USER + 152;
// From the feeder: the pool refused an export; wParam its export id.
constexpr UINT WM_EXPORT_REFUSED = WM_USER + 153;
// The program is asked to end (a termination signal): the window closes as
// after "Yes" to its close question, without asking.
constexpr UINT WM_END_REQUESTED = WM_USER + 154;

class CPelkoCameraDlg : public DuiLib::WindowImplBase, public IExportThreadPoolCallBack, public IExportObserver {
public:
    CPelkoCameraDlg();
    // Tests point the detector at fixture trees.
    explicit CPelkoCameraDlg(UsbCameraDetectorRoots detectorRoots);
    ~CPelkoCameraDlg() override;

    LPCTSTR GetWindowClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void InitWindow() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::UILIB_RESOURCETYPE GetResourceType() const override;
    virtual void OnDbClickOption(DuiLib::TNotifyUI& msg);

    void Notify(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;
    DUI_DECLARE_MESSAGE_MAP()

    // IExportObserver: called by export workers.
    void PostExportProgress(int jobIndex, int progress) override;
    void PostExportWarning(const CString& text) override;
    bool IsGyroCalibrationChecked() const override;
    bool ClaimExportEnd(int jobIndex) override;

    // The pool's callbacks (worker thread, or the cancelling thread for a
    // job cancelled while it waits).
    void OnJobBegin(LONG nJobIndex, CExportJobBase* pJob) override;
    void OnJobEnd(LONG nJobIndex, CExportJobBase* pJob, _tagExportCodecingItemInfo info) override;
    void OnJobCancel(LONG nJobIndex, CExportJobBase* pJob, _tagExportCodecingItemInfo info) override;

    // Stops the folder scans and the exports (cancelled, their partial
    // files removed) and waits for their threads. The program does this
    // before main returns: exit() tears down libraries those threads use.
    void EndBackgroundWork();

    // Empty when "windowinit" found every control the window needs;
    // otherwise what is wrong with the skin. The window is unusable then.
    const CString& GetInitError() const { return m_strInitError; }

    // The chosen folder without a trailing separator; empty when the user
    // cancels or the path does not exist.
    void BrowseForFolder(CString& folder);
    void UpdateCameraStatusText();
    void UpdateLocalStatusText();
    void UpdateExportingStatusText();
    void UpdateExportFinishedStatusText();
    void FitNavEditInfoWidth();

    // Sets the folders below from the data drive and the home folder. The
    // start-up calls it before the window exists; "windowinit" calls it
    // again and makes them.
    void DeriveFolders();
    const CString& GetDownloadFolder() const { return m_strDownloadFolder; }
    const CString& GetThumbnailFolder() const { return m_strThumbnailFolder; }
    const CString& GetDefaultExportFolder() const { return m_strDefaultExportFolder; }
    // Thumbnails the program writes are recorded here; only these are
    // deleted at exit.
    void RememberThumbnail(const CString& path);

protected:
    void OnWindowInit(DuiLib::TNotifyUI& msg);
    void OnSelectChanged(DuiLib::TNotifyUI& msg);
    void OnItemSelect(DuiLib::TNotifyUI& msg);

    // Asks before closing while exports are queued or running; true when
    // the window may close. On yes the queue is emptied, the feeder stopped
    // and the pool's jobs cancelled.
    bool ConfirmClose();
    // The close button's "Yes": the queue emptied, the feeder stopped, the
    // pool's jobs cancelled and their rows removed.
    void CancelExportsForClose();
    void OpenFinishCodecDirectory();
    // Shows a folder in the desktop's file manager (tests replace it).
    virtual void ShowFolderInFileManager(const CString& folder);
    // The desktop's file manager shows the folder; false when none could.
    [[nodiscard]] virtual bool OpenInFileManager(const CString& folder);
    // Stops the feeder thread from handing more records to the pool and
    // waits until it has left.
    void StopFeeder();
    // Empties the export queue, stops the feeder and cancels every export
    // handed to the pool.
    void CancelAllExports();
    // CancelAllExports, then the pool is deleted once its worker has left:
    // no callback comes after this. Run by the destructor, and first by a
    // subclass that overrides the callbacks.
    void ShutDownExports();

    // Handlers of the pages (camera files, local files, export command,
    // export page); each page fills in its own.
    virtual void OnChangeCameraFolder(DuiLib::TNotifyUI& msg);
    virtual void OnChangeLocalFolder(DuiLib::TNotifyUI& msg);
    virtual void OnOpenLocalFile(DuiLib::TNotifyUI& msg);
    virtual void OnNavChangeFolder(DuiLib::TNotifyUI& msg);
    virtual void OnNavBack(DuiLib::TNotifyUI& msg);
    virtual void OnCameraFileClick(DuiLib::TNotifyUI& msg);
    virtual void OnLocalFileClick(DuiLib::TNotifyUI& msg);
    virtual void ExportSelectedLocalFiles();
    virtual void RemoveSelectedLocalItems();
    virtual void RemoveSelectedCameraItems();
    virtual void OnExportFinishImageClick(DuiLib::TNotifyUI& msg);
    virtual void SelectAllCameraFiles(DuiLib::TNotifyUI& msg);
    virtual void SelectAllLocalFiles(DuiLib::TNotifyUI& msg);
    virtual void OnGyroCalibrationClick(DuiLib::TNotifyUI& msg);
    virtual void OnCameraGroupCheckBox(DuiLib::TNotifyUI& msg);
    virtual void OnExportItemPauseClick(DuiLib::TNotifyUI& msg);
    virtual void OnExportItemDeleteClick(DuiLib::TNotifyUI& msg);
    virtual void SelectAllExports(DuiLib::TNotifyUI& msg);
    virtual void PauseSelectedExports();
    virtual void CancelSelectedExports();
    virtual void OnLocalFirstSelected();
    virtual void SetStatusText(const CString& text, int page);
    virtual void UpdateExportProgress(int jobIndex, int percent);

    // Export command and feeder.
    // The folder the user typed, checked: empty when it may be written
    // (folder then ends with a separator, its case kept), else the message.
    static CString CheckExportFolder(CString& folder);
    // "stem_counter.ext" for what the export job exports (GetExportKind),
    // never naming a file that exists or was handed out before; other
    // names get none.
    void MakeUniqueOutputName(const CString& folder, const CString& name, CString& out);
    void ReleaseExportSlots(int count);
    static unsigned ExportFeederThread(void* window);
    void SubmitNextExportJob();
    // The pool's SubmitJob (tests refuse submissions here).
    virtual BOOL SubmitExportJob(CExportJobBase* job, LONG* jobIndex);

    // Export page.
    void AddExportingItem(_tagExportCodecingItemInfo& record);
    // The row of an export by its export id.
    bool FindExportRowByJobIndex(int& row, int exportId);
    bool MoveToFinishedList(int jobIndex);
    void AddExportFinishedListItem(const _tagExportCodecingItemInfo& record);
    void OnExportItemButton(DuiLib::TNotifyUI& msg);
    // The end of an export without an output: its row stays with the text.
    void ShowExportEnded(int exportId, const wchar_t* status);
    void OnExportFailed(int jobIndex);
    void OnExportJobEnded(int jobIndex);

    // Local file page.
    // The file-open dialog's answer: bare names of one folder (ending with
    // a separator), leaving out files already added.
    void ChooseMediaFiles(std::vector<CString>& names, CString& folder);
    // "<path>_<size high>_<size low>": the same file with the same size
    // gives the same id, whatever the path's length.
    static CString MakeUniqueFileId(const CString& path);
    static CString MakeUniqueFileId(const CString& path, ULONGLONG size);
    void AddLocalFileItems(std::vector<CString> names, CString folder);
    // Appends one row per record, in order; returns how many rows were
    // made (fewer only when the row layout cannot be built).
    size_t AddLocalFileListItem(const std::vector<_tagFileExploreItemInfo>& records);
    void StartLocalScanThread();
    static unsigned LocalFolderScanThread(void* argument);
    // Takes the result of scan scanNumber when it is the latest scan;
    // false for a stale scan's message.
    bool AdoptLocalScanResult(WPARAM scanNumber);
    // Stops every folder scan and waits for it (shut-down).
    void StopLocalScans();
    // Group and item of a tile name "<prefix><group>_<item>"; false unless
    // both are whole decimal numbers.
    static bool ParseItemIndex(const CString& name, const CString& prefix, int& group, int& item);
    // Shows the list of added rows, the scanned groups, or both.
    void UpdateLocalDetailPanes();
    // One date group ("FileExplorerPanelItem.xml") of tiles named
    // "<tilePrefix><row>_<column>", added to panel.
    void AddFileGroup(DuiLib::CContainerUI* panel, DuiLib::CDialogBuilder& builder, const wchar_t* tilePrefix,
                      const CString& date, const std::vector<_tagFileExploreItemInfo>& files, int row);
    // "file='<path>'", quoted so that the path may hold quotes or "=".
    static CString ImageFileAttribute(const CString& path);
    // The picture of a file's type ("MP4 File": a video, else a photo).
    static CString FileTypeIcon(const CString& fileType);
    // A "LocalFileListItem.xml" row describing the file, added to list;
    // nullptr when the layout gives no row.
    DuiLib::CControlUI* AddFileRow(DuiLib::CListUI* list, DuiLib::CDialogBuilder& builder,
                                   const _tagFileExploreItemInfo& file, const CString& tooltip);

    // Messages of the camera page and the local folder scan.
    virtual void OnDeviceChange(WPARAM wParam, LPARAM lParam);
    // Takes the result of the camera scan that posted WM_CAMERA_LIST_READY
    // and shows it; a stale scan's result is dropped.
    virtual void FillCameraFileList();
    virtual void ShowLocalScanResult();
    virtual void OnUserMessage5();
    virtual void OnUserMessage6();

    // Export pool (one worker: exports run one at a time).
    CExportThreadPool* m_pExportThreadPool = nullptr;
    LONG m_nMaxWaitingJobs = 100;
    LONG m_nMinThreads = 0;
    LONG m_nMaxThreads = 1;

    CString m_strChosenFolder;
    std::vector<CString> m_vecChosenNames;
    std::map<CString, std::vector<_tagFileExploreItemInfo>> m_mapCameraFiles;
    std::map<CString, std::vector<_tagFileExploreItemInfo>> m_mapLocalFiles;
    std::vector<_tagFileExploreItemInfo> m_vecLocalFiles;
    std::set<CString> m_setFileIds;

    // Controls kept by "windowinit".
    DuiLib::CTabLayoutUI* m_pTabCaption = nullptr;
    DuiLib::CTabLayoutUI* m_pLeftFileTab = nullptr;
    DuiLib::CTabLayoutUI* m_pLeftCodecTab = nullptr;
    DuiLib::CControlUI* m_pLocalFileDetail = nullptr;
    DuiLib::CControlUI* m_pLocalFileHomePage = nullptr;
    DuiLib::CControlUI* m_pLocalFileWaiting = nullptr;
    DuiLib::CControlUI* m_pCameraOnLine = nullptr;
    DuiLib::CControlUI* m_pCameraOffLine = nullptr;
    DuiLib::CControlUI* m_pCameraWaiting = nullptr;
    DuiLib::CLabelUI* m_pCameraInfoText = nullptr;
    DuiLib::CControlUI* m_pCameraLogo = nullptr;
    DuiLib::COptionUI* m_pMyCameraOpt = nullptr;
    DuiLib::COptionUI* m_pLocalFileOpt = nullptr;
    DuiLib::COptionUI* m_pCodecingOpt = nullptr;
    DuiLib::COptionUI* m_pCodecedOpt = nullptr;
    DuiLib::CListUI* m_pLocalFileList = nullptr;
    DuiLib::CContainerUI* m_pCameraFileExplorerPanel = nullptr;
    DuiLib::CListUI* m_pExportCodecingPanel = nullptr;
    DuiLib::CListUI* m_pExportCodecFinishList = nullptr;
    DuiLib::CLabelUI* m_pNavEditInfo = nullptr;
    DuiLib::CEditUI* m_pEditCameraFolder = nullptr;
    DuiLib::CEditUI* m_pEditLocalFolder = nullptr;
    DuiLib::CEditUI* m_pEditFinishCodecDirectory = nullptr;
    DuiLib::COptionUI* m_pCameraFileAllSelectedChkBox = nullptr;
    DuiLib::COptionUI* m_pLocalFileAllSelectedChkBox = nullptr;
    DuiLib::COptionUI* m_pLocalFileGyroCalibrationChkBox = nullptr;
    DuiLib::COptionUI* m_pExportCodecingAllSelected = nullptr;

    CUsbCameraDetector m_usbCameraDetector;
    DuiLib::CDialogBuilder m_cameraGroupBuilder;
    DuiLib::CDialogBuilder m_localFileBuilder;
    DuiLib::CDialogBuilder m_finishedRowBuilder;
    DuiLib::CDialogBuilder m_exportRowBuilder;

    HANDLE m_hCameraScanThread = nullptr;
    CString m_strCameraFolder;
    CString m_strLocalFolder;
    CString m_strBaseFolder;
    CString m_strDownloadFolder;
    CString m_strThumbnailFolder;
    CString m_strDefaultExportFolder;
    std::vector<CString> m_vecCameraDateKeys;
    std::vector<CString> m_vecLocalDateKeys;
    std::map<int, std::set<int>> m_mapCameraSelection;
    std::map<int, std::set<int>> m_mapLocalSelection;

    // The export queue and the submitted list are shared with the feeder
    // thread; the local file map and folder with the local scan.
    std::mutex m_exportMutex;
    std::list<_tagExportCodecingItemInfo> m_listExportQueue;
    std::list<_tagExportCodecingItemInfo> m_listSubmitted;
    LONG m_nLastJobIndex = 0;
    int m_nRowCounter = 0;
    std::set<CString> m_setQueuedPaths;
    // Output paths handed out in this run, so that no two exports share one.
    std::set<CString> m_setOutputPaths;
    std::mutex m_localMutex;

    int m_nCameraTotal = 0;
    int m_nLocalTotal = 0;
    int m_nExportRows = 0;
    int m_nCameraSelected = 0;
    int m_nLocalSelected = 0;
    int m_nExportRowsChecked = 0;
    int m_nInFlightLimit = 8;
    HANDLE m_hFeederThread = nullptr;
    std::atomic<bool> m_bStopFeeder{false};
    int m_nFirstLocalPage = 1;

    HANDLE m_hExportSemaphore = nullptr;

    // Camera page (camerafilepage.cpp), all on the UI thread unless said.
    using CameraFileMap = std::map<CString, std::vector<_tagFileExploreItemInfo>>;
    // Looks for the camera; a newly taken camera's drive is then scanned.
    void RefreshCameraStatus(int force);
    // 1 when a camera with a drive was newly taken, else 0.
    int UpdateCameraStatus(int force);
    // Lists the camera file map anew: groups, keys, selection and counts.
    void ShowCameraFiles();
    // Forgets the listed files, the selection and any scan under way.
    void ClearCameraFiles();
    // Reads the camera's drive into date groups with the local media
    // scanner; runs on the scan thread.
    void ScanCameraFolder(const CString& folder, const CString& thumbnailFolder, CameraFileMap& groups);
    // What a scan runs instead, when set (tests); each scan takes a copy
    // when it starts, so the scan thread calls nothing virtual.
    using CameraFolderScan = std::function<void(const CString& folder, const CString& thumbnailFolder, CameraFileMap& groups)>;
    CameraFolderScan m_cameraFolderScan;
    // From the scan thread: keeps the result of the scan numbered tag, when
    // it is still the current one, and tells the window.
    void DeliverCameraScan(unsigned tag, CameraFileMap groups);
    static unsigned CameraFolderScanThread(void* job);
    void StartCameraScan();
    void StopCameraScans();

    DuiLib::CControlUI* m_pCameraNoDrive = nullptr;
    // The camera shown: its device, with m_strCameraFolder its drive.
    CString m_strCameraDevicePath;
    // The scan whose result the page waits for, and a result not yet shown.
    std::mutex m_cameraScanMutex;
    unsigned m_nCameraScanTag = 0;
    bool m_bCameraScanPending = false;
    unsigned m_nCameraScanResultTag = 0;
    CameraFileMap m_mapCameraScanResult;
    // Earlier scans still running; joined before the window goes.
    std::vector<HANDLE> m_vecOldCameraScans;
    std::atomic<bool> m_bStopCameraScans{false};

    // Folder scans: each has a number; only the latest one's result is
    // shown. A scan builds its groups on its own thread and leaves them
    // here (under m_localMutex) for the UI thread to take.
    struct LocalScan {
        HANDLE hThread = nullptr;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    std::vector<LocalScan> m_vecLocalScans;
    std::atomic<WPARAM> m_nLocalScanNumber{0};
    WPARAM m_nPendingScanNumber = 0;
    std::map<CString, std::vector<_tagFileExploreItemInfo>> m_mapPendingScan;
    // The scanned folder's date groups (inside "localFileDetail").
    DuiLib::CContainerUI* m_pLocalFileExplorerPanel = nullptr;
    DuiLib::CDialogBuilder m_localGroupBuilder;

private:
    void CreateExportThreadPool();
    bool CacheControls();
    void CreateFolders();
    // Export pause, resume and cancel by export id; false when the export
    // has ended (its row is only a record of that), and for a cancel also
    // when its end is on its way (it is finished then).
    bool SetExportPaused(int exportId, bool paused);
    bool CancelExport(int exportId);
    // Takes the export row out of the list with its counts.
    void RemoveExportRow(int row);
    void ShowRowPaused(DuiLib::CControlUI* row, bool paused);
    // Jobs the user cancelled while they may run: an output they still
    // write is deleted when they end. False, and nothing recorded, when
    // the job has claimed its end: it is finished then, and the cancel
    // comes too late. Guarded by its own mutex, since the pool calls back
    // under its locks.
    [[nodiscard]] bool RememberCancelledJob(LONG jobIndex, const CString& output);
    // The window has taken the job's end message.
    void ForgetEndedJob(LONG jobIndex);
    std::mutex m_cancelledMutex;
    std::map<LONG, CString> m_mapCancelledOutputs;
    // Jobs that claimed their end and whose end message the window has
    // not taken yet.
    std::set<LONG> m_setEndedJobs;

    CString m_strInitError;
    std::vector<CString> m_vecFolderProblems;
    bool m_bCloseConfirmed = false;
    std::atomic<HWND> m_hWndForWorkers{nullptr};
    std::atomic<bool> m_bGyroChecked{false};
    std::mutex m_thumbnailMutex;
    std::set<CString> m_setMadeThumbnails;
};
