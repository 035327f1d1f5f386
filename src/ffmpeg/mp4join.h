#pragma once
// Joins the MP4 transcoder to the stitching renderer: on the transcoder's
// thread it sets up a GL context, the camera's LUT and the renderer at the
// first frame, stitches every frame (display mode 20, levelled by the
// camera's gyro table when asked) from an RGBA copy of its planes, reads it
// back as RGBA and hands it to the encoder, and releases all GL objects on
// the same thread at the end.

#include "ffmpeg/mp4encoder.h"
#include "ulvolib/autoref.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class GLFilterCache;
class GLRenderTexture;
class IExportObserver;
class UlvoGLRenderer;
class WGLContext;
struct SwsContext;

class CMp4Join {
public:
    CMp4Join();
    virtual ~CMp4Join();
    CMp4Join(const CMp4Join&) = delete;
    CMp4Join& operator=(const CMp4Join&) = delete;

    void SetWndParam(IExportObserver* observer, int jobIndex);
    bool Start(const CString& input, const CString& output);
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
    static void FrameCallback(void* user, const std::uint8_t* i420, int width, int height, std::int64_t timestampUs);
    static void BeginCallback(void* user);
    static void EndCallback(void* user);

    void OnBeginTransferCallback();
    void OnFrameCallback(const std::uint8_t* i420, int width, int height, std::int64_t timestampUs);
    void OnEndTransferCallback();
    bool InitGLComponents(int width, int height);
    void ReleaseGLComponents();
    void ApplyGyroMatrix(int row);
    // The LUT folder for this export: the video's own LUT extracted into a
    // fresh scratch folder, else the default LUT folder.
    std::string ChooseLUTFolder();

    CMp4Encoder m_encoder;
    IExportObserver* m_pDlg = nullptr;
    std::unique_ptr<WGLContext> m_context;
    AutoRef<GLFilterCache> m_filterCache;
    AutoRef<UlvoGLRenderer> m_glRenderer;
    AutoRef<GLRenderTexture> m_renderTexture;
    const std::uint8_t* m_gyroData = nullptr;
    int m_gyroDataLineSize = 0;
    int m_gyroDataSize = 0;
    CMp4Encoder::FrameBuffer m_pixelDataBuf;
    // The frame as RGBA, and the texture it is stitched from.
    std::vector<std::uint8_t> m_sourcePixels;
    unsigned int m_sourceTexture = 0;
    SwsContext* m_toRgba = nullptr;
    std::string m_scratchLUTFolder;
    bool m_glFailed = false;
    // Time spent per stage, for the end-of-export trace.
    using Clock = std::chrono::steady_clock;
    static double MillisecondsSince(Clock::time_point& mark);
    double m_stageMs[6] = {};
    Clock::time_point m_lastFrameEnd;
    int m_stagedFrames = 0;
};
