#include "ffmpeg/mp4join.h"

#include "ffmpeg/exportobserver.h"
#include "ffmpeg/pixelconvert.h"
#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "ulvolib/glfilters/glfiltercache.h"
#include "ulvolib/glrendertexture.h"
#include "ulvolib/openglhelper.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"
#include "ulvolib/platforms/wglcontext.h"
#include "ulvolib/ulvoglrenderer.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdlib.h>

namespace {

// Serialises the joins' callbacks and window set-up across the process.
std::mutex& joinMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The LUT values are pixels of the camera's full frame, whatever the video's size.
constexpr float kSourceWidth = 3456.0f;
constexpr float kSourceHeight = 1728.0f;

// Frames are stored top row first; t is turned back for the source.
constexpr float kVerticalFlip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

std::string narrow(const CString& text)
{
    std::unique_ptr<char[]> converted(CStringToAnsi(text));
    return converted ? std::string(converted.get()) : std::string();
}

} // namespace

CMp4Join::CMp4Join() = default;

CMp4Join::~CMp4Join()
{
    // The transcoder's thread runs the callbacks: it must have ended before
    // anything they use goes.
    m_encoder.Join();
    if (m_context) {
        // No end callback ran (cannot happen once the thread has run, but a
        // context must never outlive its objects).
        ReleaseGLComponents();
    }
}

void CMp4Join::SetWndParam(IExportObserver* observer, int jobIndex)
{
    m_encoder.SetWndParam(observer, jobIndex);
    std::lock_guard lock(joinMutex());
    if (!m_pDlg)
        m_pDlg = observer;
    ULVO_TRACE("#CMp4Join# (@%p) SetWndParam : m_pDlg = %p", static_cast<void*>(this), static_cast<void*>(observer));
}

bool CMp4Join::Start(const CString& input, const CString& output)
{
    m_encoder.SetCallbacks(FrameCallback, BeginCallback, EndCallback, this);
    return m_encoder.Start(input, output);
}

void CMp4Join::Stop()
{
    m_encoder.Stop();
}

void CMp4Join::FrameCallback(void* user, const std::uint8_t* i420, int width, int height, std::int64_t timestampUs)
{
    if (user)
        static_cast<CMp4Join*>(user)->OnFrameCallback(i420, width, height, timestampUs);
}

void CMp4Join::BeginCallback(void* user)
{
    if (user)
        static_cast<CMp4Join*>(user)->OnBeginTransferCallback();
}

void CMp4Join::EndCallback(void* user)
{
    if (user)
        static_cast<CMp4Join*>(user)->OnEndTransferCallback();
}

void CMp4Join::OnBeginTransferCallback()
{
    std::lock_guard lock(joinMutex());
    m_gyroData = m_encoder.GetGyroData();
    m_gyroDataLineSize = m_encoder.GetGyroDataLineSize();
    m_gyroDataSize = m_encoder.GetGyroDataSize();
    ULVO_TRACE("#CMp4Join# (@%p) OnBeginTransferCallback : m_gyroData = %p, m_gyroDataLineSize = %d, m_gyroDataSize = %d",
               static_cast<void*>(this), static_cast<const void*>(m_gyroData), m_gyroDataLineSize, m_gyroDataSize);
}

std::string CMp4Join::ChooseLUTFolder()
{
    const std::int64_t lutSize = m_encoder.GetLUTSize();
    if (lutSize > 0) {
        // A fresh folder per export: a failed extraction must never leave
        // the previous video's LUT in place.
        const std::string base = narrow(getVideoLUTTempDirectory());
        if (!base.empty()) {
            std::string folder = base + "lut-XXXXXX";
            if (mkdtemp(folder.data())) {
                m_scratchLUTFolder = folder;
                const std::string input = narrow(m_encoder.GetInputPath());
                const int result = UlvoGLRenderer::extractLUTFiles((folder + "/").c_str(), input.c_str(),
                                                                   static_cast<std::uint64_t>(m_encoder.GetLUTOffset()),
                                                                   static_cast<std::uint64_t>(lutSize));
                if (result == 0)
                    return folder + "/";
                ULVO_TRACE("#CMp4Join# the video's LUT could not be extracted (%d): using the default LUT", result);
            }
        }
    }
    return narrow(getLUTDirectory());
}

bool CMp4Join::InitGLComponents(int width, int height)
{
    if (!m_context) {
        m_context = std::make_unique<WGLContext>(nullptr, width, height);
        if (!m_context->isValid()) {
            m_encoder.ReportFailure("no off-screen GL context");
            return false;
        }
    }
    if (!m_context->makeCurrent()) {
        m_encoder.ReportFailure("the GL context cannot be made current");
        return false;
    }
    if (!m_filterCache.get()) {
        m_filterCache = AutoRef<GLFilterCache>(new GLFilterCache(narrow(getGLFilterResourceDirectory()).c_str()));
        ULVO_TRACE("#CMp4Join# (@%p) InitGLComponents : m_filterCache = %p", static_cast<void*>(this),
                   static_cast<void*>(m_filterCache.get()));
    }
    if (!m_glRenderer.get()) {
        const std::string lutFolder = ChooseLUTFolder();
        m_glRenderer = AutoRef<UlvoGLRenderer>(
            new UlvoGLRenderer(lutFolder.c_str(), kSourceWidth, kSourceHeight, kSourceWidth, kSourceHeight));
        ULVO_TRACE("#CMp4Join# (@%p) InitGLComponents : m_glRenderer = %p", static_cast<void*>(this),
                   static_cast<void*>(m_glRenderer.get()));
        if (!m_glRenderer->isValid()) {
            m_encoder.ReportFailure("the LUT in " + lutFolder + " did not load");
            return false;
        }
        m_glRenderer->setTextureMatrix(kVerticalFlip);
    }
    if (!m_renderTexture.get()) {
        m_renderTexture = AutoRef<GLRenderTexture>(new GLRenderTexture(width, height));
        if (!m_renderTexture->isValid()) {
            m_encoder.ReportFailure("no render target of the frame size");
            return false;
        }
    }
    if (!m_toRgba) {
        // The planes become one RGBA frame before the upload: llvmpipe reads
        // one RGBA8 texel for each lens far faster than three R8 planes.
        m_toRgba = makeFrameScaler(width, height, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 1, 1);
        if (!m_toRgba) {
            m_encoder.ReportFailure("cannot set up the RGBA conversion");
            return false;
        }
    }
    if (m_sourceTexture == 0) {
        glGenTextures(1, &m_sourceTexture);
        glBindTexture(GL_TEXTURE_2D, m_sourceTexture);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // A video frame is opaque; the renderer need not blend it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (CHECK_GL_ERROR("CMp4Join::InitGLComponents") != GL_NO_ERROR) {
            m_encoder.ReportFailure("cannot make the source texture");
            return false;
        }
    }
    if (m_sourcePixels.empty()) {
        m_sourcePixels.resize(static_cast<size_t>(width) * height * 4);
        m_pixelDataBuf = m_encoder.NewFrameBuffer();
        ULVO_TRACE("#CMp4Join# (@%p) OnFrameCallback : m_pixelDataBuf = %p", static_cast<void*>(this),
                   static_cast<void*>(m_pixelDataBuf.get()));
    }
    return true;
}

int CMp4Join::GyroRowForTimestamp(std::int64_t timestampUs) const
{
    if (!m_gyroData || m_gyroDataLineSize <= 0 || m_gyroDataSize < m_gyroDataLineSize)
        return -1;
    const double seconds = static_cast<double>(timestampUs) / 1000000.0;
    const long long wanted = std::llround(static_cast<double>(m_encoder.GetFrameRate()) * seconds);
    const long long rows = m_gyroDataSize / m_gyroDataLineSize;
    return static_cast<int>(std::clamp(wanted, 0LL, rows - 1));
}

void CMp4Join::ApplyGyroMatrix(int row)
{
    if (row < 0 || !m_glRenderer.get())
        return;
    // Whole rows only: (row + 1) x line must lie within the table.
    if ((static_cast<std::int64_t>(row) + 1) * m_gyroDataLineSize > m_gyroDataSize)
        return;
    float matrix[9];
    std::memcpy(matrix, m_gyroData + static_cast<std::int64_t>(row) * m_gyroDataLineSize, sizeof(matrix));
    m_glRenderer->setGyroMatrix(matrix, 3);
}

double CMp4Join::MillisecondsSince(Clock::time_point& mark)
{
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
}

void CMp4Join::OnFrameCallback(const std::uint8_t* i420, int width, int height, std::int64_t timestampUs)
{
    std::lock_guard lock(joinMutex());
    if (m_glFailed)
        return;
    if (!InitGLComponents(width, height)) {
        m_glFailed = true;
        return;
    }
    auto mark = Clock::now();
    if (m_lastFrameEnd != Clock::time_point{})
        m_stageMs[0] += std::chrono::duration<double, std::milli>(mark - m_lastFrameEnd).count();

    // Full-range BT.601 planes to RGBA, as the stitch shader's YUV equations
    // would turn them.
    if (!convertPixels(m_toRgba, i420, AV_PIX_FMT_YUV420P, m_sourcePixels.data(), AV_PIX_FMT_RGBA, width, height)) {
        m_encoder.ReportFailure("a frame could not be converted to RGBA");
        m_glFailed = true;
        return;
    }
    glBindTexture(GL_TEXTURE_2D, m_sourceTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_sourcePixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    CHECK_GL_ERROR("CMp4Join::OnFrameCallback");
    m_stageMs[1] += MillisecondsSince(mark);

    m_renderTexture->blit();
    glViewport(0, 0, width, height);
    glClearColor(0, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (m_pDlg && m_pDlg->IsGyroCalibrationChecked())
        ApplyGyroMatrix(GyroRowForTimestamp(timestampUs));
    else
        m_glRenderer->setGyroMatrix(nullptr, 0);
    m_glRenderer->setFlipY(true);
    const bool drawn = m_glRenderer->draw(20, 0, 0, width, height, GL_TEXTURE_2D, m_sourceTexture, m_sourceTexture);
    m_glRenderer->setFlipY(false);
    glFlush();
    m_stageMs[2] += MillisecondsSince(mark);
    glFinish();
    m_stageMs[3] += MillisecondsSince(mark);
    // RGBA rows are whole words, so no pack alignment matters, and llvmpipe
    // copies RGBA without converting.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixelDataBuf.get());
    m_renderTexture->unblit();
    if (CHECK_GL_ERROR("CMp4Join::OnFrameCallback") != GL_NO_ERROR || !drawn) {
        // A frame that was not stitched must not be exported as done.
        m_encoder.ReportFailure("a frame could not be stitched");
        m_glFailed = true;
        return;
    }
    m_stageMs[4] += MillisecondsSince(mark);
    if (!m_encoder.EncodeRGBAFrame(m_pixelDataBuf)) {
        m_glFailed = true;
        return;
    }
    m_stageMs[5] += MillisecondsSince(mark);
    ++m_stagedFrames;
    m_lastFrameEnd = Clock::now();
}

void CMp4Join::ReleaseGLComponents()
{
    if (m_context && m_context->makeCurrent()) {
        if (m_sourceTexture != 0)
            glDeleteTextures(1, &m_sourceTexture);
        m_glRenderer = AutoRef<UlvoGLRenderer>(nullptr);
        m_renderTexture = AutoRef<GLRenderTexture>(nullptr);
        m_filterCache = AutoRef<GLFilterCache>(nullptr);
    }
    m_sourceTexture = 0;
    sws_freeContext(m_toRgba);
    m_toRgba = nullptr;
    if (m_context)
        m_context->release();
    m_context.reset();
    if (!m_scratchLUTFolder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_scratchLUTFolder, ec);
        m_scratchLUTFolder.clear();
    }
}

void CMp4Join::OnEndTransferCallback()
{
    std::lock_guard lock(joinMutex());
    // Nothing was set up when no frame came (a cancel before the first frame).
    if (m_context)
        ReleaseGLComponents();
    ULVO_TRACE("#CMp4Join# (@%p) OnEndTransferCallback : free m_pixelDataBuf = %p", static_cast<void*>(this),
               static_cast<void*>(m_pixelDataBuf.get()));
    if (m_stagedFrames > 0)
        ULVO_TRACE("#CMp4Join# %d frames, per frame: waiting for decoding %.1f ms, RGBA and upload %.1f ms, draw "
                   "%.1f ms, rendering %.1f ms, read-back %.1f ms, hand-over %.1f ms",
                   m_stagedFrames, m_stageMs[0] / m_stagedFrames, m_stageMs[1] / m_stagedFrames,
                   m_stageMs[2] / m_stagedFrames, m_stageMs[3] / m_stagedFrames, m_stageMs[4] / m_stagedFrames,
                   m_stageMs[5] / m_stagedFrames);
    m_pixelDataBuf.reset();
    m_sourcePixels.clear();
    m_sourcePixels.shrink_to_fit();
}
