#pragma once
// The main window's side of exports run straight through the export pool:
// it counts the exports that failed and the jobs that ended.

#include "exportcodec/exportcodec.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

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

} // namespace testsupport
