#pragma once
// The job the export pool runs for one export record: a camera video
// becomes a stitched MP4 with spherical-video metadata, a camera photo a
// stitched JPEG; progress and completion go to the owner.

#include "ffmpeg/exportobserver.h"
#include "records/fileinfo.h"
#include "threadpool/ftlthreadpool.h"

#include <string>

// Posted to the main window: wParam the job index, lParam the progress in
// hundredths of a percent (10000: the export has ended), or
// kExportProgressFailed.
constexpr UINT WM_EXPORT_PROGRESS = WM_USER + 7;

// What the job does with a source file, by how its name ends (case
// ignored): the one rule for which files get an output.
enum class ExportKind { kNone, kVideo, kPhoto };
[[nodiscard]] ExportKind GetExportKind(const CString& sourceName);

// Sets malloc up so that what ended exports freed can go back to the system
// (one arena, frame-sized buffers mapped on their own). Once per process,
// best before any thread starts: a thread that has allocated keeps its arena.
void ConfigureMallocForExports();

using CExportJobBase = FTL::CFJobBase<IExportObserver*>;
using CExportThreadPool = FTL::CFThreadPool<IExportObserver*>;
using IExportThreadPoolCallBack = FTL::IFThreadPoolCallBack<IExportObserver*>;

class CExportCodecPoolJob : public CExportJobBase {
public:
    CExportCodecPoolJob(_tagExportCodecingItemInfo info, IExportObserver* pDlg, BOOL bStartPaused);
    ~CExportCodecPoolJob() override;

    // TRUE whatever happened: the outcome goes to the owner.
    BOOL Run() override;
    _tagExportCodecingItemInfo GetItemInfo() override;
    // Deletes the job, whatever the argument.
    void FinalizeJob(BOOL bCancelled) override;

    // Marks an exported MP4 as a stitched 360° video, in place; false, with
    // the reason in *why when given, when the file was refused (it is then
    // unchanged) or could not be written (the export's staged file is then
    // discarded).
    [[nodiscard]] static bool InsertSphericalMetadata(const CString& path, std::string* why = nullptr);

protected:
    // InsertSphericalMetadata on the finished video (tests make it fail).
    [[nodiscard]] virtual bool MarkSpherical(const CString& path, std::string* why)
    {
        return InsertSphericalMetadata(path, why);
    }

private:
    // The export's outcome: kExportProgressDone or kExportProgressFailed;
    // kExportProgressDone too, with nothing left on disk, when it was
    // cancelled.
    [[nodiscard]] int ExportVideo(const CString& source, const CString& output);
    [[nodiscard]] int ExportPhoto(const CString& source, const CString& output);
    void PostProgress(int progress);
    // Whether the export may still end as it is: false once it was
    // cancelled. After true a cancel changes nothing.
    [[nodiscard]] bool ClaimEnd();
    // The one message the window shows for a failed export: the file's
    // name, "TransCoding Failed" and the reason when one is known.
    void PostFailure(const CString& reason);

    _tagExportCodecingItemInfo m_info;
    IExportObserver* m_pDlg;
};
