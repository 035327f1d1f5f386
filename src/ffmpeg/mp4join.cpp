#include "ffmpeg/mp4join.h"

#include "ffmpeg/exportobserver.h"
#include "ffmpeg/pixelconvert.h"
#include "platform/mfc/stringutils.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"
#include "ulvolib/glrendertexture.h"
#include "ulvolib/autoref.h"
#include "ulvolib/lutplanes.h"
#include "ulvolib/openglhelper.h"
#include "ulvolib/platforms/ulvoglrenderer_linux.h"
#include "ulvolib/platforms/wglcontext.h"
#include "ulvolib/ulvoglrenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

// Serialises the joins' set-up and tear-down across the process.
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

// Frames in flight at once, each on a worker with its own GL context.
constexpr int kFrameWorkers = 2;
// Rows a worker packs and uploads, or reads back and unpacks, at once: a
// band of the frame (even, for whole chroma rows) instead of frame-sized
// buffers per worker.
constexpr int kBandRows = 64;

} // namespace

// One decoded frame on its way through a worker.
struct CMp4Join::FrameJob {
    // The decoded planes, the transcoder's: they are valid until the worker
    // has uploaded them and cleared this (under the worker's lock).
    const std::uint8_t* i420 = nullptr;
    int width = 0;
    int height = 0;
    std::int64_t index = 0; // in the order of the frame callbacks
    bool level = false;     // a gyro matrix applies
    float gyro[9] = {};
};

struct CMp4Join::FrameWorker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool hasJob = false;
    bool quit = false;
    FrameJob job;

    // Owned and used by the worker's thread only.
    std::unique_ptr<WGLContext> context;
    AutoRef<UlvoGLRenderer> renderer;
    AutoRef<GLRenderTexture> renderTexture;
    unsigned int sourceTexture = 0;
    std::vector<std::uint8_t> band;          // rows read back, as packed Y, Cb, Cr, A
    CMp4Encoder::YUVFrame stitched;          // the stitched frame, for the encoder
    // Time spent per stage, for the end-of-export trace.
    double stageMs[5] = {};
    int frames = 0;
};

CMp4Join::CMp4Join() = default;

CMp4Join::~CMp4Join()
{
    // The transcoder's thread runs the callbacks: it must have ended before
    // anything they use goes.
    m_encoder.Join();
    // No end callback ran (cannot happen once the thread has run, but no
    // worker may outlive its join).
    StopWorkers();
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
    m_encoder.SetDrainCallback(DrainCallback);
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

void CMp4Join::DrainCallback(void* user)
{
    if (user)
        static_cast<CMp4Join*>(user)->OnDrainCallback();
}

void CMp4Join::EndCallback(void* user)
{
    if (user)
        static_cast<CMp4Join*>(user)->OnEndTransferCallback();
}

void CMp4Join::OnBeginTransferCallback()
{
    {
        std::lock_guard lock(joinMutex());
        m_gyroData = m_encoder.GetGyroData();
        m_gyroDataLineSize = m_encoder.GetGyroDataLineSize();
        m_gyroDataSize = m_encoder.GetGyroDataSize();
        // Read once: a box ticked or cleared during the export must not
        // level only part of the video.
        m_level = m_pDlg && m_pDlg->IsGyroCalibrationChecked();
        ULVO_TRACE("#CMp4Join# (@%p) OnBeginTransferCallback : m_gyroData = %p, m_gyroDataLineSize = %d, m_gyroDataSize = %d",
                   static_cast<void*>(this), static_cast<const void*>(m_gyroData), m_gyroDataLineSize, m_gyroDataSize);
    }
    // The workers set up their GL state and have llvmpipe compile the
    // stitch while the decoder brings its first frames.
    StartWorkers(m_encoder.GetWidth(), m_encoder.GetHeight());
}

void CMp4Join::StartWorkers(int width, int height)
{
    try {
        for (int i = 0; i < kFrameWorkers; ++i) {
            auto worker = std::make_unique<FrameWorker>();
            FrameWorker& w = *worker;
            m_workers.push_back(std::move(worker));
            w.thread = std::thread([this, &w, width, height] {
                ulvo::SetCurrentThreadName("ulvo-join-gl");
                WarmUp(w, width, height);
                WorkerLoop(w);
            });
        }
    } catch (const std::system_error& e) {
        m_encoder.ReportFailure(std::string("cannot start a frame worker: ") + e.what());
        m_glFailed = true;
    }
}

std::shared_ptr<const LUTPlaneSet> CMp4Join::SharedLUT(std::string* failure)
{
    std::lock_guard lock(m_lutMutex);
    if (!m_lutChosen) {
        m_lutChosen = true;
        // The planes are read before the scratch folder goes.
        std::unique_ptr<ScratchLUTFolder> scratch;
        const std::string folder = ChooseLUTFolder(scratch, &m_lutFailure);
        if (!folder.empty()) {
            m_lut = loadLUTPlaneSet(folder.c_str());
            if (!m_lut)
                m_lutFailure = scratch ? "the video's own LUT is damaged: its planes are no usable LUT"
                                       : "the LUT in " + folder + " did not load";
        }
    }
    if (!m_lut)
        *failure = m_lutFailure;
    return m_lut;
}

std::string CMp4Join::ChooseLUTFolder(std::unique_ptr<ScratchLUTFolder>& scratch, std::string* failure)
{
    const std::int64_t lutSize = m_encoder.GetLUTSize();
    if (lutSize <= 0) {
        std::string folder = NarrowPath(getLUTDirectory()).value_or(std::string());
        if (folder.empty())
            *failure = "the LUT folder cannot be found";
        return folder;
    }
    // The video's own calibration, or none: another LUT would stitch it
    // wrongly without a word.
    scratch = std::make_unique<ScratchLUTFolder>(getVideoLUTTempDirectory());
    if (scratch->path().empty()) {
        *failure = "no folder to extract the video's own LUT into";
        return {};
    }
    const std::string input = NarrowPath(m_encoder.GetInputPath()).value_or(std::string());
    const int result = UlvoGLRenderer::extractLUTFiles(scratch->path().c_str(), input.c_str(),
                                                       static_cast<std::uint64_t>(m_encoder.GetLUTOffset()),
                                                       static_cast<std::uint64_t>(lutSize));
    if (result != 0) {
        ULVO_TRACE("#CMp4Join# the video's LUT could not be extracted (%d)", result);
        *failure = "the video's own LUT is damaged: its LUT block cannot be read";
        return {};
    }
    return scratch->path();
}

bool CMp4Join::InitGLComponents(FrameWorker& worker, int width, int height)
{
    if (!worker.context) {
        {
            // Contexts are made one at a time across the process.
            std::lock_guard lock(joinMutex());
            // Frames are drawn into the render texture, never into the
            // context's own framebuffer: the smallest one does.
            worker.context = std::make_unique<WGLContext>(nullptr, 1, 1);
        }
        if (!worker.context->isValid()) {
            m_encoder.ReportFailure("no off-screen GL context");
            return false;
        }
    }
    if (!worker.context->makeCurrent()) {
        m_encoder.ReportFailure("the GL context cannot be made current");
        return false;
    }
    if (!worker.renderer.get()) {
        std::string failure;
        std::shared_ptr<const LUTPlaneSet> lut = SharedLUT(&failure);
        if (!lut) {
            m_encoder.ReportFailure(failure);
            return false;
        }
        worker.renderer = AutoRef<UlvoGLRenderer>(
            new UlvoGLRenderer(std::move(lut), kSourceWidth, kSourceHeight, kSourceWidth, kSourceHeight));
        ULVO_TRACE("#CMp4Join# (@%p) InitGLComponents : m_glRenderer = %p", static_cast<void*>(this),
                   static_cast<void*>(worker.renderer.get()));
        if (!worker.renderer->isValid()) {
            m_encoder.ReportFailure("the LUT texture cannot be made");
            return false;
        }
        worker.renderer->setTextureMatrix(kVerticalFlip);
    }
    if (!worker.renderTexture.get()) {
        worker.renderTexture = AutoRef<GLRenderTexture>(new GLRenderTexture(width, height));
        if (!worker.renderTexture->isValid()) {
            m_encoder.ReportFailure("no render target of the frame size");
            return false;
        }
    }
    if (worker.sourceTexture == 0) {
        glGenTextures(1, &worker.sourceTexture);
        glBindTexture(GL_TEXTURE_2D, worker.sourceTexture);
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
    if (!worker.stitched) {
        worker.stitched = m_encoder.NewYUVFrame();
        worker.band.resize(static_cast<size_t>(width) * kBandRows * 4);
        if (!worker.stitched) {
            m_encoder.ReportFailure("out of memory");
            return false;
        }
    }
    return true;
}

int gyro::RowForTimestamp(const std::uint8_t* table, int size, int lineSize, float frameRate,
                          std::int64_t timestampUs)
{
    if (!table || lineSize <= 0 || size < lineSize)
        return -1;
    const double seconds = static_cast<double>(timestampUs) / 1000000.0;
    const long long wanted = std::llround(static_cast<double>(frameRate) * seconds);
    const long long rows = size / lineSize;
    return static_cast<int>(std::clamp(wanted, 0LL, rows - 1));
}

bool gyro::RowMatrix(const std::uint8_t* table, int size, int lineSize, int row, float matrix[9])
{
    if (row < 0 || !table)
        return false;
    // Whole rows only: (row + 1) x line must lie within the table.
    if ((static_cast<std::int64_t>(row) + 1) * lineSize > size)
        return false;
    std::memcpy(matrix, table + static_cast<std::int64_t>(row) * lineSize, 9 * sizeof(float));
    return true;
}

int CMp4Join::GyroRowForTimestamp(std::int64_t timestampUs) const
{
    return gyro::RowForTimestamp(m_gyroData, m_gyroDataSize, m_gyroDataLineSize, m_encoder.GetFrameRate(),
                                 timestampUs);
}

bool CMp4Join::GyroMatrix(int row, float matrix[9]) const
{
    return gyro::RowMatrix(m_gyroData, m_gyroDataSize, m_gyroDataLineSize, row, matrix);
}

void CMp4Join::OnFrameCallback(const std::uint8_t* i420, int width, int height, std::int64_t timestampUs)
{
    if (m_glFailed)
        return;
    if (m_workers.empty())
        StartWorkers(width, height);
    if (m_glFailed)
        return;
    FrameWorker& worker = *m_workers[static_cast<size_t>(m_framesDispatched % kFrameWorkers)];
    {
        std::unique_lock lock(worker.mutex);
        // The worker's previous frame has been handed over (or dropped) before it takes this one.
        worker.changed.wait(lock, [&] { return !worker.hasJob; });
    }
    // The worker leaves its job alone until it is marked as given.
    FrameJob& job = worker.job;
    job.i420 = i420;
    job.width = width;
    job.height = height;
    job.index = m_framesDispatched++;
    job.level = m_level && GyroMatrix(GyroRowForTimestamp(timestampUs), job.gyro);
    {
        std::lock_guard lock(worker.mutex);
        worker.hasJob = true;
    }
    worker.changed.notify_all();
    // The worker packs the planes band by band straight into its source
    // texture; the planes go back to the transcoder once it has. No copy of
    // the frame is held for a worker.
    std::unique_lock lock(worker.mutex);
    worker.changed.wait(lock, [&] { return job.i420 == nullptr; });
}

void CMp4Join::ReleaseSource(FrameWorker& worker)
{
    {
        std::lock_guard lock(worker.mutex);
        worker.job.i420 = nullptr;
    }
    worker.changed.notify_all();
}

void CMp4Join::WorkerLoop(FrameWorker& worker)
{
    for (;;) {
        {
            std::unique_lock lock(worker.mutex);
            worker.changed.wait(lock, [&] { return worker.hasJob || worker.quit; });
            if (!worker.hasJob)
                break;
        }
        FrameJob& job = worker.job;
        const bool stitched = !m_glFailed && StitchFrame(worker, job);
        ReleaseSource(worker);
        if (!stitched)
            m_glFailed = true;

        // Hand over in frame order; a frame that failed still passes its turn on.
        {
            std::unique_lock lock(m_handOverMutex);
            m_handOverTurn.wait(lock, [&] { return m_nextHandOver == job.index; });
        }
        auto mark = Clock::now();
        if (stitched && !m_glFailed && !m_encoder.EncodeYUVFrame(worker.stitched))
            m_glFailed = true;
        worker.stageMs[4] += MillisecondsSince(mark);
        {
            std::lock_guard lock(m_handOverMutex);
            ++m_nextHandOver;
        }
        m_handOverTurn.notify_all();
        {
            std::lock_guard lock(worker.mutex);
            worker.hasJob = false;
        }
        worker.changed.notify_all();
    }
    ReleaseGLComponents(worker);
}

bool CMp4Join::DrawFrame(FrameWorker& worker, int width, int height, const float* gyro)
{
    UlvoGLRenderer& renderer = *worker.renderer.get();
    worker.renderTexture->blit();
    glViewport(0, 0, width, height);
    // Cyan, as a frame in RGB is cleared, in full-range BT.601 Y, Cb, Cr.
    glClearColor(0.701f, 0.6687f, 0.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!renderer.setGyroMatrix(gyro, gyro ? 3 : 0))
        return false;
    renderer.setFlipY(true);
    const bool drawn = renderer.draw(kDisplayStitchLUTInShader | kDisplayViewLevelInVertex, 0, 0, width, height,
                                     GL_TEXTURE_2D, worker.sourceTexture, worker.sourceTexture);
    renderer.setFlipY(false);
    return drawn;
}

void CMp4Join::WarmUp(FrameWorker& worker, int width, int height)
{
    if (m_glFailed || width <= 0 || height <= 0)
        return;
    // A set-up that fails here fails the export (with its reason), as it
    // would at the first frame; no frame is given to the workers then.
    if (!InitGLComponents(worker, width, height)) {
        m_glFailed = true;
        return;
    }
    // One draw, read nowhere: llvmpipe compiles shaders at their first use.
    const bool drawn = DrawFrame(worker, width, height, nullptr);
    glFinish();
    worker.renderTexture->unblit();
    if (!drawn) {
        m_encoder.ReportFailure("a frame could not be stitched");
        m_glFailed = true;
    }
}

bool CMp4Join::StitchFrame(FrameWorker& worker, FrameJob& job)
{
    const int width = job.width;
    const int height = job.height;
    if (!InitGLComponents(worker, width, height))
        return false;
    auto mark = Clock::now();

    // The stitch runs on Y, Cb, Cr as they are: resampling and the seam's
    // blend are linear, so they give what stitching the RGB colours and
    // converting back would, without either conversion.
    glBindTexture(GL_TEXTURE_2D, worker.sourceTexture);
    for (int row = 0; row < height; row += kBandRows) {
        const int rows = std::min(kBandRows, height - row);
        packI420ToYCbCrA(job.i420, width, height, row, rows, worker.band.data());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, worker.band.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    ReleaseSource(worker);
    const bool uploaded = GL_STEP_OK("CMp4Join::OnFrameCallback");
    worker.stageMs[0] += MillisecondsSince(mark);

    const bool drawn = uploaded && DrawFrame(worker, width, height, job.level ? job.gyro : nullptr);
    glFlush();
    worker.stageMs[1] += MillisecondsSince(mark);
    glFinish();
    worker.stageMs[2] += MillisecondsSince(mark);
    // Band by band into the encoder's planes. RGBA rows are whole words, so
    // no pack alignment matters, and llvmpipe copies RGBA without converting.
    AVFrame* yuv = worker.stitched.get();
    const bool writable = av_frame_make_writable(yuv) >= 0;
    for (int row = 0; writable && row < height; row += kBandRows) {
        const int rows = std::min(kBandRows, height - row);
        glReadPixels(0, row, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, worker.band.data());
        unpackYCbCrAToLimitedI420(worker.band.data(), width, row, rows, yuv);
    }
    worker.renderTexture->unblit();
    if (!writable) {
        m_encoder.ReportFailure("out of memory");
        return false;
    }
    if (CHECK_GL_ERROR("CMp4Join::OnFrameCallback") != GL_NO_ERROR || !drawn) {
        // A frame that was not stitched must not be exported as done.
        m_encoder.ReportFailure("a frame could not be stitched");
        return false;
    }
    worker.stageMs[3] += MillisecondsSince(mark);
    ++worker.frames;
    return true;
}

double CMp4Join::MillisecondsSince(Clock::time_point& mark)
{
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
}

void CMp4Join::OnDrainCallback()
{
    // Every frame given to a worker is handed over (or dropped) before the
    // encoder drains.
    std::unique_lock lock(m_handOverMutex);
    m_handOverTurn.wait(lock, [&] { return m_nextHandOver == m_framesDispatched; });
}

void CMp4Join::ReleaseGLComponents(FrameWorker& worker)
{
    if (worker.context && worker.context->makeCurrent()) {
        if (worker.sourceTexture != 0)
            glDeleteTextures(1, &worker.sourceTexture);
        worker.renderer = AutoRef<UlvoGLRenderer>(nullptr);
        worker.renderTexture = AutoRef<GLRenderTexture>(nullptr);
    }
    worker.sourceTexture = 0;
    if (worker.context) {
        worker.context->release();
        std::lock_guard lock(joinMutex());
        worker.context.reset();
    }
    worker.stitched.reset();
    worker.band = {};
}

void CMp4Join::StopWorkers()
{
    for (auto& worker : m_workers) {
        {
            std::lock_guard lock(worker->mutex);
            worker->quit = true;
        }
        worker->changed.notify_all();
    }
    double stageMs[5] = {};
    int frames = 0;
    for (auto& worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
        for (int i = 0; i < 5; ++i)
            stageMs[i] += worker->stageMs[i];
        frames += worker->frames;
    }
    m_workers.clear();
    {
        // The renderers that shared the LUT have gone with their workers.
        std::lock_guard lock(m_lutMutex);
        m_lut.reset();
    }
    if (frames > 0)
        ULVO_TRACE("#CMp4Join# %d frames on %d workers, per frame and worker: upload %.1f ms, draw %.1f ms, "
                   "rendering %.1f ms, read-back %.1f ms, hand-over %.1f ms",
                   frames, kFrameWorkers, stageMs[0] / frames, stageMs[1] / frames, stageMs[2] / frames,
                   stageMs[3] / frames, stageMs[4] / frames);
}

void CMp4Join::OnEndTransferCallback()
{
    // Nothing was set up when no frame came (a cancel before the first
    // frame); otherwise each worker releases its GL objects on its thread.
    StopWorkers();
    std::lock_guard lock(joinMutex());
    ULVO_TRACE("#CMp4Join# (@%p) OnEndTransferCallback", static_cast<void*>(this));
}
