#pragma once
// Joins the MP4 transcoder to the stitching renderer. Each decoded frame is
// handed to one of a few frame workers, each a thread with its own GL
// context, the camera's LUT and a renderer: it packs the planes into one
// Y, Cb, Cr texture, stitches it (LUT in the shader, levelled by the camera's
// gyro table when asked), reads the result back into the encoder's 4:2:0
// planes and hands it to the encoder, in frame order. Packing and read-back
// go band by band: no frame-sized copy is held per worker.
// llvmpipe shades on many threads but sets up a draw, uploads and reads back
// on the calling one: two frames in flight keep the machine busy. Each
// worker releases its GL objects on its own thread at the end.

#include "ffmpeg/mp4encoder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IExportObserver;
class ScratchLUTFolder;
struct LUTPlaneSet;

// The gyro table lookups of the join, over a table of size bytes in rows of
// lineSize bytes (each starting with nine floats).
namespace gyro {
// The row of the frame at timestampUs, clamped to the table; -1 when the
// table holds no whole row.
int RowForTimestamp(const std::uint8_t* table, int size, int lineSize, float frameRate, std::int64_t timestampUs);
// The matrix of a row, when the row lies wholly within the table.
bool RowMatrix(const std::uint8_t* table, int size, int lineSize, int row, float matrix[9]);
} // namespace gyro

class CMp4Join {
public:
    CMp4Join();
    virtual ~CMp4Join();
    CMp4Join(const CMp4Join&) = delete;
    CMp4Join& operator=(const CMp4Join&) = delete;

    void SetWndParam(IExportObserver* observer, int jobIndex);
    [[nodiscard]] bool Start(const CString& input, const CString& output);
    void Stop();
    int GetState() const { return m_encoder.GetState(); }
    // Waits until the transcoder thread has ended; afterwards the export's
    // outcome is known.
    void Join() { m_encoder.Join(); }
    bool Succeeded() const { return m_encoder.Succeeded(); }
    CMp4Encoder& Encoder() { return m_encoder; }

    // The gyro row a frame at timestampUs uses (-1: no usable table).
    int GyroRowForTimestamp(std::int64_t timestampUs) const;

private:
    struct FrameWorker;
    struct FrameJob;

    static void FrameCallback(void* user, const std::uint8_t* i420, int width, int height, std::int64_t timestampUs);
    static void BeginCallback(void* user);
    static void DrainCallback(void* user);
    static void EndCallback(void* user);

    void OnBeginTransferCallback();
    void OnFrameCallback(const std::uint8_t* i420, int width, int height, std::int64_t timestampUs);
    void OnDrainCallback();
    void OnEndTransferCallback();

    // Starts the frame workers; each sets itself up for frames of this size.
    void StartWorkers(int width, int height);
    void WarmUp(FrameWorker& worker, int width, int height);
    void WorkerLoop(FrameWorker& worker);
    // Draws the worker's source texture into its render target (bound on return).
    [[nodiscard]] bool DrawFrame(FrameWorker& worker, int width, int height, const float* gyro);
    [[nodiscard]] bool StitchFrame(FrameWorker& worker, FrameJob& job);
    // Hands the job's planes back to the transcoder (whose frame callback waits for that).
    void ReleaseSource(FrameWorker& worker);
    [[nodiscard]] bool InitGLComponents(FrameWorker& worker, int width, int height);
    void ReleaseGLComponents(FrameWorker& worker);
    void StopWorkers();
    // The gyro matrix of a row, when the row lies wholly within the table.
    bool GyroMatrix(int row, float matrix[9]) const;
    // The LUT of this export, loaded once for all workers; null when it
    // cannot be had, with the reason in *failure.
    std::shared_ptr<const LUTPlaneSet> SharedLUT(std::string* failure);
    // The video's own LUT, extracted into the scratch folder, or the default
    // LUT folder when the video carries none; empty, with the reason in
    // *failure, when the video's LUT cannot be extracted.
    std::string ChooseLUTFolder(std::unique_ptr<ScratchLUTFolder>& scratch, std::string* failure);

    CMp4Encoder m_encoder;
    IExportObserver* m_pDlg = nullptr;
    const std::uint8_t* m_gyroData = nullptr;
    int m_gyroDataLineSize = 0;
    int m_gyroDataSize = 0;

    std::vector<std::unique_ptr<FrameWorker>> m_workers;
    std::int64_t m_framesDispatched = 0;
    // Whether frames are levelled, fixed when the transfer begins.
    bool m_level = false;
    // Frames are handed to the encoder in turn: the one with this number next.
    std::mutex m_handOverMutex;
    std::condition_variable m_handOverTurn;
    std::int64_t m_nextHandOver = 0;
    std::atomic<bool> m_glFailed{false};

    std::mutex m_lutMutex;
    bool m_lutChosen = false;
    std::shared_ptr<const LUTPlaneSet> m_lut;
    std::string m_lutFailure;

    using Clock = std::chrono::steady_clock;
    static double MillisecondsSince(Clock::time_point& mark);
};
