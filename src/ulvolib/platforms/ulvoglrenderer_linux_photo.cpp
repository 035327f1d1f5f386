// The photo export: an off-screen GL context per photo, one stitching pass
// and, when levelling is asked for, a second pass over the written file.

#include "ulvolib/platforms/ulvoglrenderer_linux.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "ulvolib/exifparser/exifparser.h"
#include "ulvolib/jpegutils.h"
#include "ulvolib/lutextract.h"
#include "ulvolib/stagedfile.h"
#include "ulvolib/ulvoglrenderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

constexpr const char* kTraceTag = "UlvoGLRenderer_windows $";

// The first reason found is the one the user gets.
void noteFailure(std::string* failure, const std::string& reason)
{
    if (failure != nullptr && failure->empty())
        *failure = reason;
}

// A photo that needs no stitching is exported as it is, tagged as a full
// 360 x 180 panorama: only an equirectangular picture, exactly twice as
// wide as high, can be one. Any other (a phone's 16:9 photo) would be
// wrapped onto a sphere by every panorama viewer.
bool canBePanorama(int width, int height)
{
    return static_cast<long long>(width) == 2LL * height;
}

} // namespace

PhotoPassResult stitchJPEGFile(const char* destPath, const char* sourcePath, int width, int height,
                               bool forceDefaultLUT, const UlvoEXIFExtension* extension, int filterID,
                               const float* gyroMatrix, int gyroRank, std::string* failure)
{
    if (destPath == nullptr || sourcePath == nullptr)
        return PhotoPassResult::kFailed;
    const UlvoEXIFExtension record = extension != nullptr ? *extension : readUlvoEXIFExtension(nullptr, sourcePath);

    std::string lutPath;
    std::unique_ptr<ScratchLUTFolder> scratch;
    if (record.sceneType != 0) {
        if (record.lutEmbedded) {
            const long offset = getLUTOffsetInJPEG(sourcePath);
            std::error_code error;
            const std::uintmax_t fileSize = std::filesystem::file_size(sourcePath, error);
            if (offset > 0 && !error && fileSize >= static_cast<std::uintmax_t>(offset) + 4) {
                scratch = std::make_unique<ScratchLUTFolder>(getPhotoLUTTempDirectory());
                // The photo's own calibration cannot be used: any other LUT
                // would stitch it wrongly without a word.
                if (scratch->path().empty()) {
                    ULVO_TRACE("%s stitchJPEGFile() : no folder to extract the LUT of '%s' into\n", kTraceTag,
                               sourcePath);
                    noteFailure(failure, "no folder could be made to unpack the photo's calibration (LUT) into");
                    return PhotoPassResult::kFailed;
                }
                const std::uint64_t blockSize = fileSize - 4 - static_cast<std::uintmax_t>(offset);
                const int result = UlvoGLRenderer::extractLUTFiles(scratch->path().c_str(), sourcePath,
                                                                   static_cast<std::uint64_t>(offset), blockSize);
                if (result != kLUTExtractOK) {
                    ULVO_TRACE("%s stitchJPEGFile() : the LUT block of '%s' cannot be extracted (%d)\n",
                               kTraceTag, sourcePath, result);
                    noteFailure(failure, "the calibration (LUT) the photo carries is damaged");
                    return PhotoPassResult::kFailed;
                }
                lutPath = scratch->path();
            } else {
                ULVO_TRACE("%s stitchJPEGFile() : '%s' has no appended LUT block; using the LUT folder\n", kTraceTag,
                           sourcePath);
            }
        }
        forceDefaultLUT = true;
    }
    if (forceDefaultLUT && lutPath.empty())
        lutPath = NarrowPath(getLUTDirectory()).value_or(std::string());
    if (forceDefaultLUT && lutPath.empty()) {
        ULVO_TRACE("%s stitchJPEGFile() : no LUT folder for '%s'; it is not stitched\n", kTraceTag, sourcePath);
        noteFailure(failure, "no calibration (LUT) folder was found to stitch it with");
        return PhotoPassResult::kFailed;
    }

    std::string filterPath;
    if (filterID > 0)
        filterPath = NarrowPath(GetAppDirectory() + getGLFilterResourceDirectory()).value_or(std::string());

    return UlvoGLRenderer::renderUlvoJPEGToJPEG(destPath, sourcePath, width, height,
                                                lutPath.empty() ? nullptr : lutPath.c_str(), filterID,
                                                filterPath.empty() ? nullptr : filterPath.c_str(), gyroMatrix,
                                                gyroRank, failure);
}

bool exportJPEGFromUlvoJPEG(const char* destPath, const char* sourcePath, bool applyGyro, int filterID,
                            HWND window, std::string* failure)
{
    if (destPath == nullptr || sourcePath == nullptr || *destPath == '\0' || *sourcePath == '\0') {
        ULVO_TRACE("%s exportJPEGFromUlvoJPEG() : no source or destination\n", kTraceTag);
        noteFailure(failure, "no source or destination was given");
        return false;
    }
    std::string headerFailure;
    const jpeg_decompress_struct info = JPEGUtils::readImageInfoFromJPEG(sourcePath, &headerFailure);
    const int width = static_cast<int>(info.image_width);
    const int height = static_cast<int>(info.image_height);
    if (width <= 0 || height <= 0) {
        ULVO_TRACE("%s exportJPEGFromUlvoJPEG() : '%s' is no readable JPEG\n", kTraceTag, sourcePath);
        noteFailure(failure, headerFailure.empty() ? "it is no JPEG photo that can be read" : headerFailure);
        return false;
    }

    // The UserComment of a camera photo: a 3 x 3 matrix, or 4 x 4 of which
    // the first nine floats are read.
    float gyro[16] = {};
    const UlvoEXIFExtension record = readUlvoEXIFExtension(gyro, sourcePath);
    const int gyroRank = record.gyroBytes >= 1 ? 3 : 0;
    if (record.sceneType == 0 && !canBePanorama(width, height)) {
        ULVO_TRACE("%s exportJPEGFromUlvoJPEG() : '%s' needs no stitching and is %d x %d, no panorama\n", kTraceTag,
                   sourcePath, width, height);
        noteFailure(failure, "it is not a 360° photo: it is " + std::to_string(width) + " × " +
                                 std::to_string(height) + ", and a 360° panorama is twice as wide as it is high");
        return false;
    }

    // The passes draw into strip targets of their own; a framebuffer of the
    // whole photo would only hold the panorama in memory once more.
    const int contextHeight = std::max(1, height / 8);
    auto context = std::make_unique<WGLContext>(window, width, contextHeight);
    if (!context->isValid() || !context->makeCurrent()) {
        ULVO_TRACE("%s exportJPEGFromUlvoJPEG() : no GL context for %d x %d\n", kTraceTag, width, contextHeight);
        noteFailure(failure, "no OpenGL context could be made to stitch it");
        return false;
    }
    ULVO_TRACE("\nUlvoGLRenderer_windows $ exportJPEGFromUlvoJPEG() : After ptrWGLContext->makeCurrent()\n");

    // Both passes write a staged file; the destination appears only once
    // the last pass has finished.
    StagedFile output(destPath);
    bool ok = output.ok();
    if (ok) {
        const char* staged = output.path().c_str();
        const PhotoPassResult first = stitchJPEGFile(staged, sourcePath, width, height, false, &record, filterID,
                                                     applyGyro ? gyro : nullptr, applyGyro ? gyroRank : 0, failure);
        ok = first != PhotoPassResult::kFailed;
        if (first == PhotoPassResult::kWrittenLevelNext)
            ok = stitchJPEGFile(staged, staged, width, height, false, nullptr, 0, gyro, 3, failure) !=
                 PhotoPassResult::kFailed;
    } else {
        noteFailure(failure, ExportedPhotoCannotBeWritten(destPath, output.error()));
    }

    glFinish();
    ULVO_TRACE("\nUlvoGLRenderer_windows $ exportJPEGFromUlvoJPEG() : After glFinish()\n");
    context->flush();
    context->release();
    context.reset();

    if (ok && !output.commit()) {
        noteFailure(failure, ExportedPhotoCannotBeWritten(destPath, output.error()));
        ok = false;
    }
    ULVO_TRACE("\nUlvoGLRenderer_windows $ exportJPEGFromUlvoJPEG() : Done (%s)\n", ok ? "exported" : "failed");
    return ok;
}
