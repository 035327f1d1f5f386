#pragma once
// The main window with its real skin and pool for the export page's tests:
// HOME in a temporary folder, local files listed as the local page lists
// them, rows readable, submissions refusable, job begins and ends counted,
// and generated camera files (photos and videos with LUT and gyro data).

#include "camgen/camera_photo.h"
#include "camgen/camera_video.h"
#include "platform/win32/trace.h"
#include "support/permissions.h"
#include "support/process.h"
#include "support/threads.h"
#include "windowtest.h"

#include <QImage>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace exportpagetest {

namespace fs = std::filesystem;

using namespace windowtest;
using testsupport::runCommand;
using testsupport::shellQuote;

inline int FrameCount(const fs::path& video)
{
    const std::string out = runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                       "stream=nb_read_frames -of default=nw=1:nk=1 " +
                                       shellQuote(video.string()) + " 2>/dev/null");
    return std::atoi(out.c_str());
}

// What one row of the export list shows.
struct Row {
    std::wstring name;
    std::wstring status;
    std::wstring percent;
    int progress = 0;
    std::wstring pausePicture;
    std::wstring barPicture;
    bool checked = false;
    bool pauseVisible = true;
    bool barVisible = true;
};

class ExportDlg : public TestDlg {
public:
    using TestDlg::TestDlg;
    // The pool calls the overrides below until it is gone.
    ~ExportDlg() override
    {
        ReleaseEnds();
        ShutDownExports();
    }

    // The seam of the race between a cancel and an export's end. While
    // held, a job about to end waits at one of two points: before it asks
    // the window whether it was cancelled (kClaim), or after it has posted
    // its end, before the pool's end callback (kJobEnd). Moving the hold
    // from kClaim to kJobEnd lets a job held at the first go on to the
    // second.
    enum Hold { kClaim, kJobEnd };
    void HoldEnds(Hold where = kClaim)
    {
        std::lock_guard lock(m_testMutex);
        m_hold = where;
        m_holdEnds = true;
        m_changed.notify_all();
    }
    void ReleaseEnds()
    {
        std::lock_guard lock(m_testMutex);
        m_holdEnds = false;
        m_changed.notify_all();
    }
    // Without running the window's loop (messages stay queued): until a
    // job waits where it is held now, or until `count` jobs have ended.
    bool WaitForHeldEnd()
    {
        std::unique_lock lock(m_testMutex);
        return m_changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_waitingAt[m_hold] > 0; });
    }
    bool WaitForEndedQuietly(int count)
    {
        std::unique_lock lock(m_testMutex);
        return m_changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_ended >= count; });
    }

    // A file as the local file page lists it.
    void AddLocalFile(const fs::path& path)
    {
        _tagFileExploreItemInfo record;
        record.strFolder = CString(Wide(path.parent_path()) + L"/");
        record.strFileName = CString(Wide(path.filename()));
        EXPECT_TRUE(records::FillFileOpenInfo(record)) << path;
        m_vecLocalFiles.push_back(record);
    }
    size_t LocalFiles() const { return m_vecLocalFiles.size(); }
    void SetExportFolder(const std::wstring& folder) { m_pEditLocalFolder->SetText(folder.c_str()); }

    // Calls OnClick as the toolkit does for a click on that control.
    void ClickOn(CControlUI* sender)
    {
        ASSERT_NE(sender, nullptr);
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_CLICK;
        msg.pSender = sender;
        OnClick(msg);
    }
    void Export() { ClickOn(Find(L"LocalFileExportSelectedBtn")); }

    CListUI* Panel() { return m_pExportCodecingPanel; }
    CListUI* Finished() { return m_pExportCodecFinishList; }
    CControlUI* RowControl(int row, const wchar_t* name)
    {
        return m_PaintManager.FindSubControlByName(m_pExportCodecingPanel->GetItemAt(row), name);
    }
    Row RowAt(int i)
    {
        Row r;
        r.name = RowControl(i, L"exportCodecingItemImageName")->GetText().str();
        r.status = RowControl(i, L"exportCodecingItemCodecingStatus")->GetText().str();
        r.percent = RowControl(i, L"exportCodecingItemCodecingPercent")->GetText().str();
        auto* bar = static_cast<CProgressUI*>(RowControl(i, L"exportCodecingItemProgress"));
        r.progress = bar->GetValue();
        r.barPicture = bar->GetForeImage();
        r.pausePicture = static_cast<CButtonUI*>(RowControl(i, L"exportCodecingItemPauseBtn"))->GetNormalImage();
        r.pauseVisible = RowControl(i, L"exportCodecingItemPauseBtn")->IsVisible();
        r.barVisible = bar->IsVisible();
        r.checked = static_cast<COptionUI*>(RowControl(i, L"exportCodecingItemChkBox"))->IsSelected();
        return r;
    }
    // The row whose name starts with the stem, -1 when none.
    int RowOf(const std::wstring& stem)
    {
        for (int i = 0; i < m_pExportCodecingPanel->GetCount(); ++i)
            if (RowAt(i).name.rfind(stem, 0) == 0)
                return i;
        return -1;
    }
    std::vector<std::wstring> FinishedNames()
    {
        std::vector<std::wstring> names;
        for (int i = 0; i < m_pExportCodecFinishList->GetCount(); ++i)
            names.push_back(m_PaintManager.FindSubControlByName(m_pExportCodecFinishList->GetItemAt(i), L"filename")
                                ->GetText()
                                .str());
        return names;
    }
    std::wstring FinishedText(int row, const wchar_t* control)
    {
        return m_PaintManager.FindSubControlByName(m_pExportCodecFinishList->GetItemAt(row), control)->GetText().str();
    }
    // The output path the finished row names.
    fs::path FinishedOutput(int row)
    {
        const CDuiString tip =
            m_PaintManager.FindSubControlByName(m_pExportCodecFinishList->GetItemAt(row), L"filename")->GetToolTip();
        return fs::path(Utf8(tip.str()));
    }
    size_t InFlight()
    {
        std::lock_guard lock(m_exportMutex);
        return m_listExportQueue.size() + m_listSubmitted.size();
    }
    size_t Queued()
    {
        std::lock_guard lock(m_exportMutex);
        return m_listExportQueue.size();
    }
    std::vector<std::wstring> Begun()
    {
        std::lock_guard lock(m_testMutex);
        return m_begun;
    }
    int Ended()
    {
        std::lock_guard lock(m_testMutex);
        return m_ended;
    }

    // Submissions of these source names are refused as a full pool would.
    std::set<std::wstring> refuse;

protected:
    void OnJobBegin(LONG job, CExportJobBase* pJob) override
    {
        {
            std::lock_guard lock(m_testMutex);
            m_begun.push_back(pJob->GetItemInfo().strFileName.str());
        }
        CPelkoCameraDlg::OnJobBegin(job, pJob);
    }
    void OnJobEnd(LONG job, CExportJobBase* pJob, _tagExportCodecingItemInfo info) override
    {
        WaitIfHeld(kJobEnd);
        CPelkoCameraDlg::OnJobEnd(job, pJob, info);
        std::lock_guard lock(m_testMutex);
        ++m_ended;
        m_changed.notify_all();
    }
    bool ClaimExportEnd(int jobIndex) override
    {
        WaitIfHeld(kClaim);
        return CPelkoCameraDlg::ClaimExportEnd(jobIndex);
    }
    void WaitIfHeld(Hold where)
    {
        std::unique_lock lock(m_testMutex);
        if (!m_holdEnds || m_hold != where)
            return;
        ++m_waitingAt[where];
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holdEnds || m_hold != where; });
        --m_waitingAt[where];
    }
    BOOL SubmitExportJob(CExportJobBase* job, LONG* jobIndex) override
    {
        if (refuse.contains(job->GetItemInfo().strFileName.str())) {
            ::SetLastError(ERROR_TIMEOUT);
            return FALSE;
        }
        return CPelkoCameraDlg::SubmitExportJob(job, jobIndex);
    }

private:
    std::mutex m_testMutex;
    std::condition_variable m_changed;
    std::vector<std::wstring> m_begun;
    int m_ended = 0;
    bool m_holdEnds = false;
    Hold m_hold = kClaim;
    int m_waitingAt[2] = {0, 0};
};

class ExportPage : public WindowTest<ExportDlg> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        fs::create_directories(out_);
        fs::create_directories(sources_);
    }
    ExportDlg& Open()
    {
        ExportDlg& dlg = ShowDlg();
        dlg.SetExportFolder(Wide(out_));
        return dlg;
    }

    // A camera video of a level camera: LUT and gyro boxes, AAC audio.
    fs::path MakeVideo(const std::string& name, int frames, bool camera = true)
    {
        camgen::CameraVideoOptions options;
        options.width = 256;
        options.height = 128;
        options.frameCount = frames;
        options.repeatFirstFrame = true;
        if (camera) {
            options.lutBlock = LutBlock();
            options.gyroRowSize = 64;
        }
        const fs::path path = sources_ / name;
        std::string error;
        EXPECT_TRUE(camgen::writeCameraVideo(path.string(), camgen::makeTestScene(256, 128), options, &error)) << error;
        return path;
    }
    // A camera photo that still needs stitching, with its LUT appended and
    // the gyro matrix of a level camera.
    fs::path MakePhoto(const std::string& name, int height = 128)
    {
        camgen::CameraPhotoMarkers markers;
        markers.sceneType = 1;
        markers.fileSource = 1;
        const camgen::Mat3 level{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        markers.userComment = camgen::gyroUserComment(camgen::gyroMatrixForRotation(level));
        const camgen::RGBAImage frame = camgen::renderFisheyeFrame(camgen::makeTestScene(256, 128), 2 * height, height);
        const fs::path path = sources_ / name;
        EXPECT_TRUE(camgen::writeCameraPhoto(path.string(), frame, markers, LutBlock()));
        return path;
    }
    const std::vector<std::uint8_t>& LutBlock()
    {
        if (lutBlock_.empty()) {
            const testsupport::TempDir lut("lut");
            EXPECT_EQ(camgen::writeLUTFolder(lut.path().string(), camgen::makeLUT(181, 91, 256, 128)), 0);
            EXPECT_TRUE(camgen::readLUTBlock(lut.path().string(), &lutBlock_));
        }
        return lutBlock_;
    }
    // The hidden staged outputs in a folder.
    static std::vector<std::string> StagedIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const std::string& name : FilesIn(folder))
            if (name.front() == '.')
                names.push_back(name);
        return names;
    }
    static std::vector<std::string> FilesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits while the export page works, until done(); the limit only ends
    // a hang.
    static bool WaitForExports(const std::function<bool()>& done) { return WaitFor(done); }

    fs::path out_ = home_.path() / "exports";
    fs::path sources_ = home_.path() / "camera";
    std::vector<std::uint8_t> lutBlock_;
};

const std::wstring kPaused = L"ExportCodecPage/done-initial-done.png";
const std::wstring kRunning = L"ExportCodecPage/pause-initial.png";
const std::wstring kFailed = L"ExportCodecPage/refresh-initial.png";

} // namespace exportpagetest
