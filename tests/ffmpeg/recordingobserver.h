#pragma once
// Records what an export reports, as the main window would receive it.

#include "ffmpeg/exportobserver.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

class RecordingObserver : public IExportObserver {
public:
    void PostExportProgress(int jobIndex, int progress) override
    {
        std::lock_guard lock(mutex);
        progress_.emplace_back(jobIndex, progress);
    }
    void PostExportWarning(const CString& text) override
    {
        std::lock_guard lock(mutex);
        warnings_.push_back(text);
    }
    bool IsGyroCalibrationChecked() const override
    {
        // A user may change the box while an export runs.
        return gyroReads++ > 0 && flipGyroAfterFirstRead ? !gyro : gyro;
    }

    std::vector<std::pair<int, int>> progress() const
    {
        std::lock_guard lock(mutex);
        return progress_;
    }
    std::vector<CString> warnings() const
    {
        std::lock_guard lock(mutex);
        return warnings_;
    }

    bool gyro = false;
    bool flipGyroAfterFirstRead = false;
    mutable std::atomic<int> gyroReads{0};

private:
    mutable std::mutex mutex;
    std::vector<std::pair<int, int>> progress_;
    std::vector<CString> warnings_;
};
