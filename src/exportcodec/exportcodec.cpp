#include "exportcodec/exportcodec.h"

#include "ffmpeg/mp4join.h"
#include "ffmpeg/sphericalmetadata.h"
#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"
#include "ulvolib/stagedfile.h"

#include <filesystem>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>

namespace {

// Deletes a file (never a folder); a missing file is no error.
void removeOutputFile(const CString& path)
{
    const auto narrowPath = NarrowPath(path);
    if (!narrowPath)
        return;
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(*narrowPath, ec)) &&
        !std::filesystem::remove(*narrowPath, ec))
        ULVO_TRACE("CExportCodecPoolJob: the cancelled output %s was not deleted\n", narrowPath->c_str());
}

// Frame-sized buffers (textures, encoder pictures, decoded photos) are
// mapped on their own and every thread allocates from the one main arena.
// Otherwise malloc raises its mapping threshold past such a buffer once the
// first is freed, serves the next ones from the arenas of the export's many
// short-lived threads, and keeps those arenas' free tops after the threads
// have ended: malloc_trim gives back only the main arena's.
constexpr int kOwnMappingBytes = 1 << 20;

} // namespace

void ConfigureMallocForExports()
{
    static const bool set = [] {
        if (mallopt(M_ARENA_MAX, 1) != 1 || mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) != 1)
            ULVO_TRACE("CExportCodecPoolJob: malloc's arena count or mapping threshold was not set\n");
        return true;
    }();
    (void)set;
}


ExportKind GetExportKind(const CString& sourceName)
{
    CString lower = sourceName;
    lower.MakeLower();
    const CString extension = lower.Right(4);
    if (extension == L".mp4")
        return ExportKind::kVideo;
    if (extension == L".jpg")
        return ExportKind::kPhoto;
    return ExportKind::kNone;
}

CExportCodecPoolJob::CExportCodecPoolJob(_tagExportCodecingItemInfo info, IExportObserver* pDlg, BOOL bStartPaused)
    : CExportJobBase(bStartPaused), m_info(std::move(info)), m_pDlg(pDlg)
{
}

CExportCodecPoolJob::~CExportCodecPoolJob() = default;

_tagExportCodecingItemInfo CExportCodecPoolJob::GetItemInfo()
{
    return m_info;
}

void CExportCodecPoolJob::FinalizeJob(BOOL)
{
    delete this;
}

void CExportCodecPoolJob::PostProgress(int progress)
{
    if (m_pDlg)
        m_pDlg->PostExportProgress(GetJobIndex(), progress);
}

void CExportCodecPoolJob::PostFailure(const CString& reason)
{
    if (!m_pDlg)
        return;
    CString text = m_info.strFileName + L": TransCoding Failed";
    if (!reason.IsEmpty())
        text += L"\n" + reason;
    m_pDlg->PostExportWarning(text);
}

bool CExportCodecPoolJob::ClaimEnd()
{
    return !m_pDlg || m_pDlg->ClaimExportEnd(GetJobIndex());
}

BOOL CExportCodecPoolJob::Run()
{
    const CString source = m_info.strFolder + m_info.strFileName;
    const CString output = m_info.strOutputFolder + m_info.strOutputName;

    int outcome = kExportProgressDone;
    switch (GetExportKind(m_info.strFileName)) {
    case ExportKind::kVideo:
        outcome = ExportVideo(source, output);
        break;
    case ExportKind::kPhoto:
        outcome = ExportPhoto(source, output);
        // Cancelled while the photo was written: it does not stay.
        if (!ClaimEnd())
            removeOutputFile(output);
        break;
    case ExportKind::kNone:
        // Nothing to export for other files; the row still needs its end.
        (void)ClaimEnd();
        break;
    }
    // What the ended export freed goes back to the system: malloc keeps
    // freed pages otherwise, for as long as the program runs.
    malloc_trim(0);
    PostProgress(outcome);
    return TRUE;
}

int CExportCodecPoolJob::ExportVideo(const CString& source, const CString& output)
{
    // The output is written under a hidden name and takes its own only
    // once it is complete, its spherical box included.
    const auto narrowOutput = NarrowPath(output);
    std::optional<StagedFile> staged;
    if (narrowOutput)
        staged.emplace(*narrowOutput);
    if (!staged || !staged->ok()) {
        if (!ClaimEnd())
            return kExportProgressDone;
        PostFailure(L"the output folder cannot be written");
        return kExportProgressFailed;
    }
    const CString stagedPath(ulvo::Utf8ToWideStrict(staged->path()).value_or(std::wstring()));

    bool cancelled = false;
    bool succeeded = false;
    CString failure;
    {
        CMp4Join join;
        join.SetWndParam(m_pDlg, GetJobIndex());
        if (join.Start(source, stagedPath)) {
            // Until the export ends or is cancelled. A paused job holds its
            // end (the box, the final progress) until it is resumed; the
            // export itself goes on meanwhile.
            if (WaitForStopOr(join.Encoder().GetEndEvent(), INFINITE) != 1 || WaitForContinue(INFINITE) != 1) {
                join.Stop();
                cancelled = true;
            }
            // The output is touched again only once the transcoder has
            // written its last byte.
            join.Join();
            succeeded = join.Succeeded() && !cancelled;
            std::string why;
            if (succeeded && !MarkSpherical(stagedPath, &why)) {
                // With its reason: a full disk is the user's to fix.
                failure = CString(("the spherical-video metadata could not be written" +
                                   (why.empty() ? std::string() : ": " + why))
                                      .c_str());
                succeeded = false;
            }
        }
        if (failure.IsEmpty())
            failure = join.Encoder().GetFailureText();
        // Leaving the scope ends the join.
    }
    // A user's cancel is not a failure: nothing to tell, nothing left.
    if (cancelled || !ClaimEnd())
        return kExportProgressDone;
    if (succeeded && !staged->commit()) {
        failure = CString(OutputCannotBeWritten("the finished video", *narrowOutput, staged->error()).c_str());
        succeeded = false;
    }
    if (!succeeded)
        PostFailure(failure);
    return succeeded ? kExportProgressDone : kExportProgressFailed;
}

int CExportCodecPoolJob::ExportPhoto(const CString& source, const CString& output)
{
    const auto destination = NarrowPath(output);
    const auto sourcePath = NarrowPath(source);
    if (!destination || !sourcePath)
        return kExportProgressFailed;
    const bool gyro = m_pDlg && m_pDlg->IsGyroCalibrationChecked();
    std::string reason;
    if (!exportJPEGFromUlvoJPEG(destination->c_str(), sourcePath->c_str(), gyro, 0, nullptr, &reason)) {
        ULVO_TRACE("CExportCodecPoolJob: photo export of %s failed: %s\n", sourcePath->c_str(), reason.c_str());
        PostFailure(CString(reason.empty() ? "the photo could not be exported" : reason.c_str()));
        return kExportProgressFailed;
    }
    return kExportProgressDone;
}

bool CExportCodecPoolJob::InsertSphericalMetadata(const CString& path, std::string* why)
{
    const auto narrowPath = NarrowPath(path);
    if (!narrowPath) {
        if (why)
            *why = "a path that cannot be converted";
        return false;
    }
    return spherical::InsertSphericalMetadata(*narrowPath, why);
}
