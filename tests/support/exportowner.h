#pragma once
// The main window's side of exports run straight through the export pool:
// ExportOwner counts the exports that failed and the jobs that ended;
// RecordingExportOwner keeps every progress and warning as it would be
// posted.

#include "exportcodec/exportcodec.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ExportOwner : public IExportObserver, public IExportThreadPoolCallBack {
public:
    void PostExportProgress(int, int progress) override
    {
        std::lock_guard lock(mutex_);
        failed_ += progress == kExportProgressFailed;
    }
    void PostExportWarning(const CString&) override {}
    bool IsGyroCalibrationChecked() const override { return true; }
    void OnJobEnd(LONG, CExportJobBase*, _tagExportCodecingItemInfo) override
    {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
    // Until `count` jobs have ended; the limit only ends a hang.
    bool waitForEnded(int count, std::chrono::minutes limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return ended_ >= count; });
    }
    int failed()
    {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;
    int failed_ = 0;
};

// The pool's record of an export of `source` to <outputFolder>/<outputName>.
inline _tagExportCodecingItemInfo recordFor(const std::filesystem::path& source,
                                            const std::filesystem::path& outputFolder, const std::string& outputName)
{
    _tagExportCodecingItemInfo info;
    info.strFolder = CString((source.parent_path().string() + "/").c_str());
    info.strFileName = CString(source.filename().c_str());
    info.strOutputFolder = CString((outputFolder.string() + "/").c_str());
    info.strOutputName = CString(outputName.c_str());
    return info;
}

class RecordingExportOwner : public IExportObserver, public IExportThreadPoolCallBack {
public:
    void PostExportProgress(int jobIndex, int progress) override
    {
        std::lock_guard lock(mutex_);
        progress_.emplace_back(jobIndex, progress);
        changed_.notify_all();
    }
    void PostExportWarning(const CString& text) override
    {
        std::lock_guard lock(mutex_);
        warnings_.push_back(text);
    }
    bool IsGyroCalibrationChecked() const override { return gyro; }
    void OnJobEnd(LONG, CExportJobBase*, _tagExportCodecingItemInfo) override
    {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }

    // Waits until `done` holds; false after the time-out.
    template <typename Predicate>
    bool waitFor(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(); });
    }
    int ended() const { return ended_; }
    std::vector<std::pair<int, int>> progress() const
    {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    std::vector<CString> warnings() const
    {
        std::lock_guard lock(mutex_);
        return warnings_;
    }
    // The last progress of a job, -2 when none came.
    int lastProgress(int job) const
    {
        int last = -2;
        for (const auto& [index, value] : progress())
            if (index == job)
                last = value;
        return last;
    }
    int countOf(int job, int value) const
    {
        int n = 0;
        for (const auto& [index, v] : progress())
            n += index == job && v == value;
        return n;
    }

    bool gyro = false;
    // Recursive: waitFor's predicates read through the locked accessors.
    mutable std::recursive_mutex mutex_;

private:
    std::condition_variable_any changed_;
    std::vector<std::pair<int, int>> progress_;
    std::vector<CString> warnings_;
    int ended_ = 0;
};

} // namespace testsupport
