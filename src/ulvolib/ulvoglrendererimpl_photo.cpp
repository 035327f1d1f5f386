// The photo export's render pass: a camera photo (or an already stitched
// panorama) becomes an equirectangular JPEG, rendered in horizontal strips
// that go straight to the encoder.

#include "ulvolib/ulvoglrendererimpl.h"

#include "platform/win32/sync.h"
#include "platform/win32/trace.h"
#include "ulvolib/autoref.h"
#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/glfilters/glfiltercache.h"
#include "ulvolib/glrendertexture.h"
#include "ulvolib/jpegutils.h"
#include "ulvolib/openglhelper.h"
#include "ulvolib/stagedfile.h"
#include "ulvolib/ulvoglrenderer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr const char* kFunction = "UlvoGLRendererImpl::renderUlvoJPEGToJPEG";
// LUT values are pixels of the camera's full frame, whatever size the photo has.
constexpr float kLUTFrameWidth = 3456.0f;
constexpr float kLUTFrameHeight = 1728.0f;
// A camera photo is stitched by its LUT; a finished panorama is drawn flat
// and turned by its gyro matrix.
constexpr int kDisplayModeLUTStitch = kDisplayStitchLUTInMesh | kDisplayViewFlat;
constexpr int kDisplayModeFlat = kDisplayViewLevelInVertex;
constexpr int kStripCount = 8;
constexpr int kJPEGQuality = 100;
// (s, t) -> (s, 1 - t): decoded photos are stored top row first.
constexpr float kFlipT[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

bool glFailed()
{
    return CHECK_GL_ERROR(kFunction) != GL_NO_ERROR;
}

// The first reason found is the one the user gets.
void noteFailure(std::string* failure, const std::string& reason)
{
    if (failure != nullptr && failure->empty())
        *failure = reason;
}

struct EXIFImageCloser {
    void operator()(EXIFImageHandle* handle) const { releaseEXIFImage(handle); }
};
using EXIFImage = std::unique_ptr<EXIFImageHandle, EXIFImageCloser>;

// The source texture, deleted when the pass ends.
struct OwnedTexture {
    GLuint name = 0;
    OwnedTexture() = default;
    OwnedTexture(const OwnedTexture&) = delete;
    OwnedTexture& operator=(const OwnedTexture&) = delete;
    ~OwnedTexture()
    {
        if (name != 0)
            glDeleteTextures(1, &name);
    }
};

// Compresses the strips on a thread of its own, in the order they come,
// while the next strip renders; two strip buffers take turns. An encoder
// that did not get all its rows is closed and its file removed.
class StripEncoder {
public:
    StripEncoder(JPEGWritingContext* context, size_t stripBytes)
        : context(context)
    {
        for (auto& buffer : buffers)
            buffer.resize(stripBytes);
        try {
            worker = std::thread([this] { ulvo::SetCurrentThreadName("ulvo-jpeg-strip"); run(); });
        } catch (const std::system_error& error) {
            ULVO_TRACE("%s : no encoder thread (%s); encoding in turn\n", kFunction, error.what());
        }
    }
    ~StripEncoder()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
        if (worker.joinable())
            worker.join();
        abortJPEGWriting(context);
    }
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    // The buffer to read the next strip into; null when the encoder has
    // ended (it failed, or wants no more rows).
    std::uint8_t* nextBuffer()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return pending < 2 || ended; });
        return ended ? nullptr : buffers[filling].data();
    }
    // Queues the strip of rowCount rows just read into nextBuffer().
    void submit(int rowCount)
    {
        if (!worker.joinable()) {
            encode(filling, rowCount);
            return;
        }
        {
            std::lock_guard lock(mutex);
            rows[filling] = rowCount;
            filling ^= 1;
            ++pending;
        }
        changed.notify_all();
    }
    // Waits for the queued strips; true when the image was written whole.
    bool finish()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return pending == 0 || ended; });
        return ended && written;
    }
    // The system's error number when the file could not be written, else 0.
    int fileError()
    {
        std::lock_guard lock(mutex);
        return writeError;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return pending > 0 || cancelled || ended; });
            if (cancelled || ended)
                return;
            const int index = encoding;
            const int rowCount = rows[index];
            lock.unlock();
            encode(index, rowCount);
            lock.lock();
            encoding ^= 1;
            --pending;
            changed.notify_all();
        }
    }
    // On the encoder thread, or in turn without one.
    void encode(int index, int rowCount)
    {
        int error = 0;
        const JPEGStrideResult result =
            appendImageStrideToJPEG(context, buffers[index].data(), rowCount, false, &error);
        if (result == JPEGStrideResult::kWantsMore)
            return;
        std::lock_guard lock(mutex);
        context = nullptr; // freed by the encoder
        ended = true;
        written = result == JPEGStrideResult::kWritten;
        writeError = error;
    }

    JPEGWritingContext* context;
    std::vector<std::uint8_t> buffers[2];
    int rows[2] = {0, 0};
    int filling = 0;  // buffer the renderer reads into next
    int encoding = 0; // buffer the encoder takes next
    int pending = 0;  // strips queued, not yet encoded
    bool ended = false;
    bool written = false;
    int writeError = 0;
    bool cancelled = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
};

// Gives the written file the source's Exif and the GPano packet, then resets
// the markers that no longer hold: after a LUT stitch the file no longer
// needs stitching and carries no LUT; after levelling its gyro matrix is spent.
// The file is changed in memory and written back once, every byte checked:
// a photo cut short there would otherwise pass for exported.
bool writeExportMetadata(const std::string& path, EXIFImageHandle* source, bool usedLUT, bool levelled,
                         std::string* failure)
{
    constexpr const char* kReason = "the metadata of the exported photo cannot be written";
    EXIFImage output(openEXIFImageInMemory(path.c_str()));
    if (!output || !writeGPanoXMPToImage(output.get(), source)) {
        ULVO_TRACE("%s : the metadata of '%s' could not be written\n", kFunction, path.c_str());
        noteFailure(failure, kReason);
        return false;
    }
    if (usedLUT || levelled) {
        const UlvoEXIFExtension written = readUlvoEXIFExtension(output.get());
        bool ok = true;
        if (usedLUT) {
            if (written.sceneType != 0)
                ok = resetEXIFSceneType(output.get()) && ok;
            if (written.lutEmbedded)
                ok = resetEXIFFileSource(output.get()) && ok;
        } else {
            ok = eraseEXIFUserComment(output.get());
        }
        if (!ok || !writeEXIFMetadata(output.get())) {
            ULVO_TRACE("%s : the markers of '%s' could not be written\n", kFunction, path.c_str());
            noteFailure(failure, kReason);
            return false;
        }
        if (usedLUT && readUlvoEXIFExtension(output.get()).sceneType != 0) {
            // A stitched file still marked for stitching would be stitched
            // again by the levelling pass and by every viewer.
            ULVO_TRACE("%s : '%s' still reads as needing stitching\n", kFunction, path.c_str());
            noteFailure(failure, "the exported photo would still read as needing stitching");
            return false;
        }
    }
    if (const int error = writeEXIFImageToFile(output.get(), path.c_str()); error != 0) {
        noteFailure(failure, ExportedPhotoCannotBeWritten(path.c_str(), error));
        return false;
    }
    return true;
}

} // namespace

std::string ExportedPhotoCannotBeWritten(const char* path, int error)
{
    return OutputCannotBeWritten("the exported photo", path, error);
}

PhotoPassResult UlvoGLRenderer::renderUlvoJPEGToJPEG(const char* destPath, const char* sourcePath, int width,
                                                     int height, const char* lutPath, int filterID,
                                                     const char* glFilterResourcePath, const float* gyroMatrix,
                                                     int gyroRank, std::string* failure)
{
    return UlvoGLRendererImpl::renderUlvoJPEGToJPEG(destPath, sourcePath, width, height, lutPath, filterID,
                                                    glFilterResourcePath, gyroMatrix, gyroRank, failure);
}

PhotoPassResult UlvoGLRendererImpl::renderUlvoJPEGToJPEG(const char* destPath, const char* sourcePath, int width,
                                                         int height, const char* lutPath, int filterID,
                                                         const char* glFilterResourcePath, const float* gyroMatrix,
                                                         int gyroRank, std::string* failure)
{
    constexpr PhotoPassResult failed = PhotoPassResult::kFailed;
    // The reason of a failure below that names none of its own.
    struct Fallback {
        std::string* failure;
        bool armed = true;
        ~Fallback()
        {
            if (armed)
                noteFailure(failure, "the photo could not be stitched");
        }
    } fallback{failure};
    if (destPath == nullptr || sourcePath == nullptr || width <= 0 || height <= 0) {
        ULVO_TRACE("%s : nothing to render (%d x %d)\n", kFunction, width, height);
        return failed;
    }
    const bool useLUT = lutPath != nullptr && *lutPath != '\0';
    const bool levelling = !useLUT && gyroRank >= 1;
    if (levelling && gyroMatrix == nullptr) {
        ULVO_TRACE("%s : gyro rank %d without a matrix\n", kFunction, gyroRank);
        return failed;
    }
    ULVO_TRACE("%s : '%s' -> '%s', %d x %d, display mode %d, gyro rank %d, filter %d\n", kFunction, sourcePath,
               destPath, width, height, useLUT ? kDisplayModeLUTStitch : kDisplayModeFlat, levelling ? gyroRank : 0,
               filterID);

    EXIFImage sourceMetadata(openEXIFImage(sourcePath));
    if (!sourceMetadata) {
        ULVO_TRACE("%s : the metadata of '%s' cannot be read\n", kFunction, sourcePath);
        noteFailure(failure, "its metadata cannot be read");
        return failed;
    }
    OwnedTexture source;
    float sourceSize[2] = {0, 0};
    std::string decodeFailure;
    source.name = createTextureWithJPEG(sourcePath, sourceSize, &decodeFailure);
    if (source.name == 0) {
        ULVO_TRACE("%s : '%s' does not decode\n", kFunction, sourcePath);
        noteFailure(failure, decodeFailure.empty() ? "its picture cannot be read" : decodeFailure.c_str());
        return failed;
    }

    // A photo under eight rows high still needs strips of one row.
    const int stripHeight = std::max(1, height / kStripCount);
    GLRenderTexture strip(width, stripHeight);
    if (!strip.isValid())
        return failed;
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glClearColor(0, 0, 0, 0);
    glViewport(0, 0, width, height);
    if (glFailed())
        return failed;
    strip.blit();

    // Unbinds the strip target however the pass ends.
    struct Unblit {
        GLRenderTexture& target;
        ~Unblit() { target.unblit(); }
    } unblitStrip{strip};

    AutoRef<GLFilterCache> filters;
    AutoRef<GLRenderTexture> filterTarget;
    if (filterID >= 1) {
        filters = AutoRef<GLFilterCache>(new GLFilterCache(glFilterResourcePath));
        filterTarget = AutoRef<GLRenderTexture>(new GLRenderTexture(0, GL_TEXTURE_2D, width, stripHeight, GL_RGBA,
                                                                    GL_RGBA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE,
                                                                    GL_CLAMP_TO_EDGE));
        if (!filterTarget->isValid())
            return failed;
    }

    AutoRef<UlvoGLRendererImpl> renderer(
        new UlvoGLRendererImpl(useLUT ? lutPath : nullptr, kLUTFrameWidth, kLUTFrameHeight, kLUTFrameWidth,
                               kLUTFrameHeight));
    if (useLUT && !renderer->hasLUT()) {
        // Written unstitched it would pass for a finished panorama.
        ULVO_TRACE("%s : the LUT folder '%s' did not load; '%s' is not stitched\n", kFunction, lutPath, sourcePath);
        noteFailure(failure, "its calibration (LUT) cannot be loaded");
        return failed;
    }
    renderer->setIsYUV(false);
    renderer->setDisplayMode(useLUT ? kDisplayModeLUTStitch : kDisplayModeFlat);
    renderer->setSourceTexture(source.name, source.name, GL_TEXTURE_2D, false);
    renderer->setTextureMatrix(kFlipT);
    renderer->setFlipY(true);
    if (levelling && !renderer->setGyroMatrix(gyroMatrix, gyroRank)) {
        ULVO_TRACE("%s : gyro rank %d refused\n", kFunction, gyroRank);
        return failed;
    }

    // Written in place: the caller's staged file, which keeps its hold;
    // a second pass has its source decoded before the file is truncated.
    int openError = 0;
    JPEGWritingContext* writer =
        openJPEGForWriting(destPath, GL_RGBA, GL_UNSIGNED_BYTE, kJPEGQuality, width, height, &openError);
    if (writer == nullptr) {
        ULVO_TRACE("%s : '%s' cannot be written\n", kFunction, destPath);
        noteFailure(failure, openError != 0 ? ExportedPhotoCannotBeWritten(destPath, openError)
                                            : std::string("the exported photo cannot be written"));
        return failed;
    }
    auto encoder =
        std::make_unique<StripEncoder>(writer, static_cast<size_t>(width) * 4 * static_cast<size_t>(stripHeight));

    GLint savedPackAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &savedPackAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    bool stripFailed = false;
    for (int y = 0; y < height && !stripFailed;) {
        const int stripRows = std::min(stripHeight, height - y);
        std::uint8_t* rows = encoder->nextBuffer();
        if (rows == nullptr) {
            stripFailed = true;
            break;
        }
        if (filters.get())
            filterTarget->blit();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The viewport's top row is output row y: the strip shows rows y onward.
        if (!renderer->draw(0, -y, width, height)) {
            stripFailed = true;
            break;
        }
        if (filters.get()) {
            filterTarget->unblit();
            glClear(GL_COLOR_BUFFER_BIT);
            if (filters->render(filterID, 0, 0, static_cast<float>(width), static_cast<float>(stripHeight),
                                filterTarget->getTexture(), GL_TEXTURE_2D) != 0) {
                ULVO_TRACE("%s : filter %d did not draw\n", kFunction, filterID);
                stripFailed = true;
                break;
            }
        }
        glReadPixels(0, 0, width, stripRows, GL_RGBA, GL_UNSIGNED_BYTE, rows);
        glFinish();
        if (glFailed()) {
            stripFailed = true;
            break;
        }
        encoder->submit(stripRows);
        y += stripRows;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, savedPackAlignment);
    const bool complete = !stripFailed && encoder->finish();
    const int writeError = encoder->fileError();
    encoder.reset();
    if (!complete) {
        ULVO_TRACE("%s : rendering '%s' failed\n", kFunction, destPath);
        // A strip the encoder refused is a write that failed, not a stitch.
        if (writeError != 0)
            noteFailure(failure, ExportedPhotoCannotBeWritten(destPath, writeError));
        else
            noteFailure(failure, stripFailed ? "the photo could not be stitched" : "the exported photo cannot be written");
        return failed;
    }

    filters = AutoRef<GLFilterCache>();
    filterTarget = AutoRef<GLRenderTexture>();
    renderer = AutoRef<UlvoGLRendererImpl>();

    if (!writeExportMetadata(destPath, sourceMetadata.get(), useLUT, levelling, failure))
        return failed;
    fallback.armed = false;
    return useLUT && gyroRank >= 1 ? PhotoPassResult::kWrittenLevelNext : PhotoPassResult::kWritten;
}
