#pragma once
// How an export reports to its owner (the main window, or a test). Every
// call comes from a worker thread and must return at once: the owner
// queues the report for its own thread.

#include "platform/mfc/cstring.h"

class IExportObserver {
public:
    virtual ~IExportObserver() = default;
    // Progress of export jobIndex in hundredths of a percent (0..10000), or
    // one of the results below.
    virtual void PostExportProgress(int jobIndex, int progress) = 0;
    // A warning for the user (shown without blocking the caller).
    virtual void PostExportWarning(const CString& text) = 0;
    // Whether exports level their frames with the camera's gyro data; a
    // thread-safe read.
    virtual bool IsGyroCalibrationChecked() const = 0;
    // Asked once by an export about to post its end (done or failed),
    // before its output takes its final name: false when the owner has
    // cancelled it meanwhile, and the export then ends leaving nothing.
    // Once it has answered true, the owner takes a cancel of that export
    // as too late: the export is finished.
    [[nodiscard]] virtual bool ClaimExportEnd(int /*jobIndex*/) { return true; }
};

// Progress values with a meaning of their own.
constexpr int kExportProgressDone = 10000;
// The export ended without a usable output.
constexpr int kExportProgressFailed = -1;
