/*
 * Decodes JPEG files with libjpeg into a GL texture, a caller's buffer or a per-row callback, and
 * encodes pixel rows into a JPEG file. Every decode goes through runDecode, which opens the file,
 * reads the header, refuses oversized images, sets the output colour space and scale, and hands
 * each scanline to a DecodeSink. It returns a pointer-free copy of the decompress record.
 * createTextureWithJPEG reads the header first to pick a scale that fits GL_MAX_TEXTURE_SIZE, then
 * streams rows into texture strips. Writing runs through openJPEGForWriting and repeated
 * appendImageStrideToJPEG calls, and any failing step frees the context and removes the partial
 * file.
 */
#include "ulvolib/jpegutils.h"

#include "platform/win32/trace.h"
#include "ulvolib/openglhelper.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <limits>
#include <new>
#include <string>
#include <sys/stat.h>

// libjpeg reports errors through error_exit, which must not return; we jump
// back into the call that installed the manager. The functions that call
// setjmp keep only trivially destructible locals.

namespace {

// Largest image decoded: a progressive file makes libjpeg keep every
// coefficient of the full-size image (about 6 bytes a pixel), whatever the
// output scale, so what a header declares is refused before that allocation.
constexpr std::uint64_t kMaxJPEGPixels = std::uint64_t{16384} * 8192;
// All libjpeg may hold for one image; beyond it the decode fails (there is no
// backing store) instead of taking the machine's memory.
constexpr long kMaxJPEGMemory = 1L << 30;

// pub must stay the first member: libjpeg passes back only the jpeg_error_mgr pointer, and the
// handlers below cast it to the whole manager.
struct JPEGErrorManager {
    jpeg_error_mgr pub;
    // Armed by setjmp in the function that installs or reuses the manager. Each entry point that
    // calls libjpeg arms it again before doing so.
    std::jmp_buf jump;
    bool strict; // corrupt-data warnings count as errors
    char message[JMSG_LENGTH_MAX]; // of the failure that ended the call
    int writeError;                // errno of a failed file write, else 0
};

void traceJPEGMessage(j_common_ptr cinfo)
{
    // Formats into a local buffer, so tracing never overwrites the failure message kept in the
    // manager.
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    ULVO_TRACE("libjpeg: %s", message);
}

[[noreturn]] void jumpOnJPEGError(j_common_ptr cinfo)
{
    // Taken first: the trace below may change errno.
    const int error = errno;
    // Only a file-write error stores errno, so writeError stays 0 for decode failures and for
    // every other encoding error.
    if (cinfo->err->msg_code == JERR_FILE_WRITE)
        reinterpret_cast<JPEGErrorManager*>(cinfo->err)->writeError = error;
    (*cinfo->err->output_message)(cinfo);
    (*cinfo->err->format_message)(cinfo, reinterpret_cast<JPEGErrorManager*>(cinfo->err)->message);
    // Lands in the setjmp branch of the function that armed the jump, which cleans up and returns.
    std::longjmp(reinterpret_cast<JPEGErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings that mean pixels are missing or wrong; decoding on would hand
// grey or garbled rows to the caller as if the photo were whole.
bool isDataLossWarning(int code)
{
    switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

void emitJPEGMessage(j_common_ptr cinfo, int msgLevel)
{
    // Only negative levels, libjpeg's warnings, go on, and each one is counted in num_warnings.
    if (msgLevel >= 0)
        return; // trace chatter
    auto* manager = reinterpret_cast<JPEGErrorManager*>(cinfo->err);
    manager->pub.num_warnings++;
    // With strict set, as both readers install it, a data-loss warning ends the call through the
    // same jump as an error. Other warnings are only traced. The writer installs the manager
    // without strict.
    if (manager->strict && isDataLossWarning(manager->pub.msg_code))
        jumpOnJPEGError(cinfo);
    (*cinfo->err->output_message)(cinfo);
}

jpeg_error_mgr* installErrorManager(JPEGErrorManager* manager, bool strict)
{
    // jpeg_std_error fills in every handler first; only error_exit, output_message and
    // emit_message are replaced after it.
    jpeg_std_error(&manager->pub);
    manager->pub.error_exit = jumpOnJPEGError;
    manager->pub.output_message = traceJPEGMessage;
    manager->pub.emit_message = emitJPEGMessage;
    manager->strict = strict;
    manager->message[0] = '\0';
    manager->writeError = 0;
    return &manager->pub;
}

// Why a decode ended, for the user: a file cut short says so plainly.
void describeJPEGFailure(const JPEGErrorManager& manager, std::string* failure)
{
    if (failure == nullptr)
        return;
    // This code stays the last message only when strict mode turned that warning into the jump.
    if (manager.pub.msg_code == JWRN_JPEG_EOF)
        *failure = "the file ends early: it is cut short (" + std::string(manager.message) + ")";
    else
        *failure = "its picture data cannot be read (" + std::string(manager.message) + ")";
}

// The record's values without its pointers, which die with the library object.
jpeg_decompress_struct recordValues(const jpeg_decompress_struct& cinfo)
{
    // The memset zeroes every field not copied below, including all pointers, so a reader of the
    // record gets 0 for anything not listed.
    jpeg_decompress_struct r;
    std::memset(&r, 0, sizeof r);
    r.image_width = cinfo.image_width;
    r.image_height = cinfo.image_height;
    r.num_components = cinfo.num_components;
    r.jpeg_color_space = cinfo.jpeg_color_space;
    r.out_color_space = cinfo.out_color_space;
    r.scale_num = cinfo.scale_num;
    r.scale_denom = cinfo.scale_denom;
    r.output_gamma = cinfo.output_gamma;
    r.output_width = cinfo.output_width;
    r.output_height = cinfo.output_height;
    r.out_color_components = cinfo.out_color_components;
    r.output_components = cinfo.output_components;
    r.rec_outbuf_height = cinfo.rec_outbuf_height;
    // output_scanline is kept because callers read it as the number of rows decoded, as the final
    // callback of decodeJPEGWithLineCallback does.
    r.output_scanline = cinfo.output_scanline;
    r.data_precision = cinfo.data_precision;
    r.progressive_mode = cinfo.progressive_mode;
    r.arith_code = cinfo.arith_code;
    r.saw_JFIF_marker = cinfo.saw_JFIF_marker;
    r.JFIF_major_version = cinfo.JFIF_major_version;
    r.JFIF_minor_version = cinfo.JFIF_minor_version;
    r.density_unit = cinfo.density_unit;
    r.X_density = cinfo.X_density;
    r.Y_density = cinfo.Y_density;
    r.saw_Adobe_marker = cinfo.saw_Adobe_marker;
    r.Adobe_transform = cinfo.Adobe_transform;
    return r;
}

jpeg_decompress_struct zeroRecord()
{
    // Returned for a null path or an unopenable file. An image_width and image_height of 0 are how
    // callers tell that no image was read.
    jpeg_decompress_struct r;
    std::memset(&r, 0, sizeof r);
    return r;
}

// What the decoding loop hands rows to.
struct DecodeSink {
    // After the output size is known; false stops the decode as failed.
    bool (*begin)(const jpeg_decompress_struct* cinfo, void* data) = nullptr;
    // index is the 0-based output row; rows arrive in order from 0 to output_height - 1.
    void (*row)(const jpeg_decompress_struct* cinfo, const unsigned char* row, int index,
                void* data) = nullptr;
    void* data = nullptr;
};

// The decoding steps shared by the line-callback and buffer decoders.
jpeg_decompress_struct runDecode(const char* path, GLenum format, GLenum type, int scaleNum,
                                 int scaleDenom, const DecodeSink& sink, bool* succeeded, std::string* failure)
{
    *succeeded = false;
    // A null path fails without touching failure, so the caller's text stays as it was.
    if (path == nullptr)
        return zeroRecord();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        if (failure != nullptr)
            *failure = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        ULVO_TRACE("createTextureWithJPEG : Can't open file '%s'", path);
        return zeroRecord();
    }

    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JPEGErrorManager jerr;
    cinfo.err = installErrorManager(&jerr, true);
    // Reached from any libjpeg call below that fails. The record is copied before the object is
    // destroyed, and the file is closed here because the stdio source does not close it.
    if (setjmp(jerr.jump)) {
        const jpeg_decompress_struct record = recordValues(cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        describeJPEGFailure(jerr, failure);
        ULVO_TRACE("createTextureWithJPEG : Error #1 in file '%s'", path);
        return record;
    }

    jpeg_create_decompress(&cinfo);
    // Set right after creation, before any image memory is requested, so the cap covers the whole
    // decode.
    cinfo.mem->max_memory_to_use = kMaxJPEGMemory;
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // Checked after the header and before jpeg_start_decompress allocates for the image. For
    // example, 20000 x 10000 is 200000000 pixels, above 16384 x 8192 = 134217728, and is refused.
    if (std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxJPEGPixels) {
        ULVO_TRACE("createTextureWithJPEG : %u x %u pixels are more than a photo holds in '%s'", cinfo.image_width,
                   cinfo.image_height, path);
        if (failure != nullptr)
            *failure = "its size of " + std::to_string(cinfo.image_width) + " x " + std::to_string(cinfo.image_height) +
                       " pixels is more than a photo holds";
        const jpeg_decompress_struct record = recordValues(cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        return record;
    }
    // The output follows the GL format: GL_RGBA with GL_UNSIGNED_BYTE gives 4 components and the
    // JCS_EXT_RGBA colour space.
    cinfo.output_components = bytesPerPixelOfGLFormat(format, type);
    cinfo.out_color_space = jpegColorSpaceOfGLFormat(format);
    // A scale is set only when both parts are positive. The 0 and 0 that the buffer decoders pass
    // keep the full size.
    if (scaleNum > 0 && scaleDenom > 0) {
        cinfo.scale_num = static_cast<unsigned>(scaleNum);
        cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
    }
    jpeg_start_decompress(&cinfo);
    // Read after jpeg_start_decompress, which computes output_width for the chosen scale.
    const JDIMENSION rowSamples = cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components);
    // JPOOL_IMAGE memory is freed by jpeg_finish_decompress or jpeg_destroy_decompress, so the row
    // buffer needs no free of its own.
    JSAMPARRAY rowBuffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                      JPOOL_IMAGE, rowSamples, 1);
    ULVO_TRACE("createTextureWithJPEG : Begin decoding '%s'", path);

    // begin sees the final output size before any row arrives. Refusing there ends the decode as
    // failed with no rows delivered.
    if (sink.begin != nullptr && !sink.begin(&cinfo, sink.data)) {
        const jpeg_decompress_struct record = recordValues(cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        return record;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each call reads one row and advances output_scanline by one, so output_scanline - 1 is
        // the index of the row just read.
        jpeg_read_scanlines(&cinfo, rowBuffer, 1);
        if (sink.row != nullptr)
            sink.row(&cinfo, rowBuffer[0], static_cast<int>(cinfo.output_scanline) - 1, sink.data);
    }
    // Copied before finish so the record still holds the final scanline count. succeeded is set
    // only here, so every earlier return reports failure.
    const jpeg_decompress_struct record = recordValues(cinfo);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    *succeeded = true;
    return record;
}

} // namespace

int bytesPerPixelOfGLFormat(GLenum format, GLenum type)
{
    // Any combination not listed gives 0, which openJPEGForWriting treats as unwritable.
    switch (type) {
    case GL_UNSIGNED_BYTE:
        switch (format) {
        case GL_ALPHA:
        case GL_LUMINANCE:
            return 1;
        case GL_LUMINANCE_ALPHA:
            return 2;
        case GL_RGB:
            return 3;
        case GL_RGBA:
            return 4;
        default:
            return 0;
        }
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
    case 0x85BA: // the two 8_8 unsigned-short types
    case 0x85BB:
        return 2;
    default:
        return 0;
    }
}

J_COLOR_SPACE jpegColorSpaceOfGLFormat(GLenum format)
{
    switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
        return JCS_GRAYSCALE;
    case GL_RGB:
        return JCS_RGB;
    case GL_RGBA:
        // JCS_EXT_RGBA is libjpeg-turbo's extension colour space for 4-byte RGBA output.
        return JCS_EXT_RGBA;
    default:
        return JCS_UNKNOWN;
    }
}

// Reads only the header, so the record's image_width and image_height are the size stored in the
// file, before any scaling.
jpeg_decompress_struct JPEGUtils::readImageInfoFromJPEG(const char* path, std::string* failure)
{
    if (path == nullptr)
        return zeroRecord();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        if (failure != nullptr)
            *failure = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        ULVO_TRACE("JPEGUtils::readImageInfoFromJPEG : File open failed with error %s,  in %s",
                   std::strerror(errno), path);
        return zeroRecord();
    }

    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JPEGErrorManager jerr;
    cinfo.err = installErrorManager(&jerr, true);
    if (setjmp(jerr.jump)) {
        const jpeg_decompress_struct record = recordValues(cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        if (failure != nullptr)
            *failure = "it is no JPEG photo that can be read (" + std::string(jerr.message) + ")";
        return record;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    const jpeg_decompress_struct record = recordValues(cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return record;
}

jpeg_decompress_struct decodeJPEGWithLineCallback(JPEGLineCallback callback, void* userData,
                                                  GLenum format, GLenum type, int scaleNum,
                                                  int scaleDenom, const char* path, bool* succeeded,
                                                  std::string* failure)
{
    // Forward adapts the sink's row signature to the caller's callback, adding userData and an
    // isLast of false.
    struct Forward {
        JPEGLineCallback callback;
        void* userData;
    } forward{callback, userData};
    DecodeSink sink;
    sink.row = [](const jpeg_decompress_struct* cinfo, const unsigned char* row, int index, void* data) {
        const auto* f = static_cast<const Forward*>(data);
        if (f->callback != nullptr)
            f->callback(cinfo, row, index, f->userData, false);
    };
    sink.data = &forward;

    bool ok = false;
    const jpeg_decompress_struct record = runDecode(path, format, type, scaleNum, scaleDenom, sink, &ok, failure);
    // The callback gets one final call with isLast true, a null row and the record. Its rowIndex
    // is the number of rows decoded on success (600 for a 600-row output) and -1 on failure.
    if (callback != nullptr)
        callback(&record, nullptr, ok ? static_cast<int>(record.output_scanline) : -1, userData, true);
    if (succeeded != nullptr)
        *succeeded = ok;
    return record;
}

// Gathers decoded RGBA rows in vars->buffer and uploads them as horizontal strips of quaterHeight
// rows into a texture it creates when the first row arrives. Once vars->failed is set, every later
// call returns at once.
void onDecodeOneJPEGLineByCreateTextureWithJPEG(const jpeg_decompress_struct* cinfo,
                                                const unsigned char* row, int rowIndex,
                                                void* userData, bool isLast)
{
    auto* vars = static_cast<JPEGTextureVariables*>(userData);
    if (vars == nullptr) {
        ULVO_TRACE("createTextureWithJPEG returned#1");
        return;
    }
    if (vars->failed)
        return;

    const auto flush = [&](int outputScanline) {
        // The strip ends at outputScanline, so it starts filledQuaterDataLine rows above it. With
        // height 600 the strips are 150 rows high: after row 149, output_scanline is 150, and rows
        // 0 to 149 go to y 0.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, outputScanline - vars->filledQuaterDataLine, vars->width,
                        vars->filledQuaterDataLine, GL_RGBA, GL_UNSIGNED_BYTE, vars->buffer);
        if (CHECK_GL_ERROR("onDecodeOneJPEGLineByCreateTextureWithJPEG") != GL_NO_ERROR)
            vars->failed = true;
        vars->filledQuaterDataLine = 0;
    };

    if (isLast) {
        if (rowIndex < 0) {
            // The decode failed: a partly filled texture must not pass for the photo.
            if (vars->texture != 0)
                ULVO_TRACE("createTextureWithJPEG : decoding failed, texture dropped");
            vars->failed = true;
            return;
        }
        // The final call uploads any partial strip. With height 602 and strips of 150, rows 600
        // and 601 remain and go to y 602 - 2 = 600.
        if (vars->texture == 0 || vars->filledQuaterDataLine == 0)
            return;
        flush(static_cast<int>(cinfo->output_scanline));
        return;
    }
    if (rowIndex < 0 || row == nullptr || cinfo == nullptr)
        return;

    if (rowIndex == 0) {
        // Sizes are taken from the first row, after libjpeg has applied the scale, so they are the
        // texture's size.
        vars->rowStride = static_cast<int>(cinfo->output_width) * cinfo->output_components;
        vars->width = static_cast<int>(cinfo->output_width);
        vars->height = static_cast<int>(cinfo->output_height);
        // At least one row a strip, so images under four rows high still have a buffer.
        vars->quaterHeight = std::max(1, vars->height / 4);
        ULVO_TRACE("createTextureWithJPEG : width=%d, height=%d, rowStride=%d, quaterHeight=%d",
                   vars->width, vars->height, vars->rowStride, vars->quaterHeight);
        // Only 4-component output can be uploaded as GL_RGBA bytes. A scaled size still above the
        // limit fails too.
        if (cinfo->output_components != 4 ||
            (vars->maxTextureSize > 0 &&
             (vars->width > vars->maxTextureSize || vars->height > vars->maxTextureSize))) {
            ULVO_TRACE("createTextureWithJPEG : %d x %d does not fit a texture", vars->width, vars->height);
            vars->failed = true;
            return;
        }
    }
    // Later rows do nothing unless row 0 arrived and set the sizes.
    if (vars->rowStride == 0)
        return; // row 0 never arrived

    if (vars->texture == 0) {
        glGenTextures(1, &vars->texture);
        glBindTexture(GL_TEXTURE_2D, vars->texture);
        setLinearSampling(GL_TEXTURE_2D, GL_REPEAT, GL_REPEAT);
        // An alignment of 4 matches rows of 4-byte pixels, so tightly packed strips upload row for
        // row.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, vars->width, vars->height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        if (CHECK_GL_ERROR("onDecodeOneJPEGLineByCreateTextureWithJPEG") != GL_NO_ERROR) {
            vars->failed = true;
            return;
        }
    }
    if (vars->buffer == nullptr) {
        // Allocated once with room for one strip. filledQuaterDataLine never passes quaterHeight,
        // because a full strip is flushed at once.
        vars->buffer = static_cast<unsigned char*>(
            std::malloc(static_cast<size_t>(vars->rowStride) * static_cast<size_t>(vars->quaterHeight)));
        if (vars->buffer == nullptr) {
            vars->failed = true;
            return;
        }
    }
    std::memcpy(vars->buffer + static_cast<size_t>(vars->filledQuaterDataLine) * static_cast<size_t>(vars->rowStride),
                row, static_cast<size_t>(vars->rowStride));
    vars->filledQuaterDataLine++;
    if (vars->filledQuaterDataLine >= vars->quaterHeight) {
        ULVO_TRACE("createTextureWithJPEG : Flush one quater : cinfo->output_scanline = %d, "
                   "pVars->filledQuaterDataLine = %d",
                   static_cast<int>(cinfo->output_scanline), vars->filledQuaterDataLine);
        flush(static_cast<int>(cinfo->output_scanline));
    }
}

bool chooseJPEGTextureScale(int width, int height, int maxTextureSize, int* scaleNum, int* scaleDenom)
{
    *scaleNum = 0;
    *scaleDenom = 0;
    if (width <= 0 || height <= 0 || maxTextureSize <= 0)
        return false;
    const int larger = std::max(width, height);
    // A larger side already within the limit leaves both outputs at 0, which runDecode reads as no
    // scaling.
    if (larger <= maxTextureSize)
        return true;
    // The requested ratio is maxTextureSize over a power of two at or above the larger side;
    // libjpeg then settles on eighths.
    const std::int64_t num = maxTextureSize;
    const std::int64_t denom = nextPowerOfTwo(static_cast<std::uint32_t>(larger));
    // libjpeg scales by the smallest n/8 (1 <= n) not below num/denom and rounds up.
    std::int64_t n = 1;
    // For 10000 x 6000 with a limit of 4096, nextPowerOfTwo gives a denom of 16384. n rises while
    // 32768 > 16384 n and stops at 2, so the larger side becomes (20000 + 7) / 8 = 2500, within
    // 4096.
    while (n < 8 && num * 8 > denom * n)
        ++n;
    const std::int64_t scaledLarger = (larger * n + 7) / 8;
    *scaleNum = static_cast<int>(num);
    *scaleDenom = static_cast<int>(denom);
    // False only when even 1/8 leaves the larger side above the limit. The ratio is written out in
    // either case.
    return scaledLarger <= maxTextureSize;
}

GLuint createTextureWithJPEG(const char* path, float* outSize, std::string* failure)
{
    if (outSize != nullptr)
        outSize[0] = outSize[1] = 0.0f;
    // The caller's 2D texture binding is put back after the decode, because the row callback binds
    // the new texture.
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    ULVO_TRACE("createTextureWithJPEG: GL_MAX_TEXTURE_SIZE = %d", maxTextureSize);

    // The header read decides the scale before any pixel is decoded. A width or height of 0 means
    // it could not be read, and, except for a null path, failure already says why.
    const jpeg_decompress_struct info = JPEGUtils::readImageInfoFromJPEG(path, failure);
    const int width = static_cast<int>(info.image_width);
    const int height = static_cast<int>(info.image_height);
    if (width <= 0 || height <= 0) {
        ULVO_TRACE("createTextureWithJPEG : no image in '%s'", path != nullptr ? path : "(null)");
        return 0;
    }
    int scaleNum = 0;
    int scaleDenom = 0;
    if (!chooseJPEGTextureScale(width, height, maxTextureSize, &scaleNum, &scaleDenom)) {
        ULVO_TRACE("createTextureWithJPEG : %d x %d stays above the texture limit %d even at 1/8",
                   width, height, maxTextureSize);
        if (failure != nullptr)
            *failure = "its size of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is more than can be drawn";
        return 0;
    }

    JPEGTextureVariables vars;
    vars.maxTextureSize = maxTextureSize;
    bool decoded = false;
    const jpeg_decompress_struct record =
        decodeJPEGWithLineCallback(onDecodeOneJPEGLineByCreateTextureWithJPEG, &vars, GL_RGBA,
                                   GL_UNSIGNED_BYTE, scaleNum, scaleDenom, path, &decoded, failure);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    // The strip buffer is freed whether or not any row arrived; free of null does nothing.
    std::free(vars.buffer);

    // A decode that ran but whose texture steps failed gets its own failure text, while a failed
    // decode keeps the text runDecode set. Any partial texture is deleted.
    if (!decoded || vars.failed || vars.texture == 0) {
        if (decoded && failure != nullptr)
            *failure = "its picture cannot be drawn";
        if (vars.texture != 0)
            glDeleteTextures(1, &vars.texture);
        ULVO_TRACE("createTextureWithJPEG : return texture = %d", 0);
        return 0;
    }
    // The size reported is the scaled output size, which can be smaller than the file's.
    if (outSize != nullptr) {
        outSize[0] = static_cast<float>(record.output_width);
        outSize[1] = static_cast<float>(record.output_height);
    }
    ULVO_TRACE("createTextureWithJPEG : return texture = %d", static_cast<int>(vars.texture));
    return vars.texture;
}

namespace {

struct BufferTarget {
    void** growable = nullptr;    // decodeJPEGToBuffer
    unsigned* bufferSize = nullptr;
    unsigned char* fixed = nullptr; // decodeJPEGIntoBuffer
    size_t rowBytes = 0;
};

bool beginBuffer(const jpeg_decompress_struct* cinfo, void* data)
{
    auto* target = static_cast<BufferTarget*>(data);
    // Set here, once output_width and output_components are final, for copyBufferRow to use.
    target->rowBytes = static_cast<size_t>(cinfo->output_width) * static_cast<size_t>(cinfo->output_components);
    // A fixed buffer is taken as large enough; only a null one fails.
    if (target->growable == nullptr)
        return target->fixed != nullptr;
    const std::uint64_t total = static_cast<std::uint64_t>(target->rowBytes) * cinfo->output_height;
    // bufferSize is unsigned, so a total beyond its range is refused rather than truncated.
    if (total > std::numeric_limits<unsigned>::max()) {
        ULVO_TRACE("decodeJPEGToBuffer : %llu bytes do not fit the buffer size",
                   static_cast<unsigned long long>(total));
        return false;
    }
    // An existing buffer that is large enough is reused, and bufferSize is left unchanged. A
    // smaller one is replaced; if that allocation fails, the pointer is null and the size is 0.
    if (*target->growable == nullptr || *target->bufferSize < total) {
        std::free(*target->growable); // too small: not left behind
        *target->growable = std::malloc(static_cast<size_t>(total));
        *target->bufferSize = *target->growable != nullptr ? static_cast<unsigned>(total) : 0u;
        if (*target->growable == nullptr)
            return false;
    }
    target->fixed = static_cast<unsigned char*>(*target->growable);
    return true;
}

void copyBufferRow(const jpeg_decompress_struct*, const unsigned char* row, int index, void* data)
{
    auto* target = static_cast<BufferTarget*>(data);
    // index comes from runDecode in row order, so row i lands at byte i * rowBytes.
    std::memcpy(target->fixed + static_cast<size_t>(index) * target->rowBytes, row, target->rowBytes);
}

} // namespace

// Both out-pointers are required. Without them nothing is decoded, and the zero record is
// returned.
jpeg_decompress_struct decodeJPEGToBuffer(void** buffer, unsigned* bufferSize, GLenum format,
                                          GLenum type, const char* path, bool* succeeded)
{
    bool ok = false;
    jpeg_decompress_struct record = zeroRecord();
    if (buffer != nullptr && bufferSize != nullptr) {
        BufferTarget target;
        target.growable = buffer;
        target.bufferSize = bufferSize;
        DecodeSink sink{beginBuffer, copyBufferRow, &target};
        record = runDecode(path, format, type, 0, 0, sink, &ok, nullptr);
    }
    if (succeeded != nullptr)
        *succeeded = ok;
    return record;
}

// The caller's buffer must hold output_width * output_components * output_height bytes at full
// size; its length is never checked.
jpeg_decompress_struct decodeJPEGIntoBuffer(void* buffer, GLenum format, GLenum type,
                                            const char* path, bool* succeeded)
{
    BufferTarget target;
    target.fixed = static_cast<unsigned char*>(buffer);
    DecodeSink sink{beginBuffer, copyBufferRow, &target};
    bool ok = false;
    const jpeg_decompress_struct record = runDecode(path, format, type, 0, 0, sink, &ok, nullptr);
    if (succeeded != nullptr)
        *succeeded = ok;
    return record;
}

// Held on the heap so that cinfo, its error manager and the jump target keep one address across
// the separate open and append calls.
struct JPEGWritingContext {
    jpeg_compress_struct cinfo;
    JPEGErrorManager jerr; // lives as long as the compression object
    std::FILE* file = nullptr;
    std::string path;
};

namespace {

// Only a regular file is ours to delete; a device given as the output stays.
void removePartialFile(const std::string& path)
{
    struct stat status {};
    // S_ISREG excludes directories, devices and pipes. A path that no longer exists fails stat,
    // and nothing is removed.
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        std::remove(path.c_str());
}

// Ends a failed write: nothing half-written is left under the caller's name.
void abandonWriting(JPEGWritingContext* context)
{
    jpeg_destroy_compress(&context->cinfo);
    // A null file means fopen never succeeded, so there is no partial file of ours to remove.
    if (context->file != nullptr) {
        std::fclose(context->file);
        removePartialFile(context->path);
    }
    delete context;
}

} // namespace

JPEGWritingContext* openJPEGForWriting(const char* path, GLenum format, GLenum type, int quality,
                                       int width, int height, int* fileError)
{
    if (fileError != nullptr)
        *fileError = 0;
    const int components = bytesPerPixelOfGLFormat(format, type);
    const J_COLOR_SPACE colorSpace = jpegColorSpaceOfGLFormat(format);
    // Checked before any allocation. An unsupported format and type pair or an empty size returns
    // null with fileError 0.
    if (path == nullptr || components == 0 || colorSpace == JCS_UNKNOWN || width <= 0 || height <= 0) {
        ULVO_TRACE("openJPEGForWriting : cannot write %d x %d, format 0x%04X, type 0x%04X to '%s'",
                   width, height, format, type, path != nullptr ? path : "(null)");
        return nullptr;
    }
    // nothrow new lets an allocation failure return null like every other failure here.
    auto* context = new (std::nothrow) JPEGWritingContext;
    if (context == nullptr)
        return nullptr;
    std::memset(&context->cinfo, 0, sizeof context->cinfo);
    context->path = path;
    // Not strict: warnings while writing are traced and never end the write.
    context->cinfo.err = installErrorManager(&context->jerr, false);
    // This jump target holds only until openJPEGForWriting returns. appendImageStrideToJPEG arms
    // its own before it calls libjpeg again.
    if (setjmp(context->jerr.jump)) {
        ULVO_TRACE("openJPEGForWriting : libjpeg failed for '%s'", context->path.c_str());
        if (fileError != nullptr)
            *fileError = context->jerr.writeError;
        abandonWriting(context);
        return nullptr;
    }
    jpeg_create_compress(&context->cinfo);
    // wb+ truncates an existing file of that name, and a later failure removes it when it is a
    // regular file.
    context->file = std::fopen(path, "wb+");
    if (context->file == nullptr) {
        const int error = errno;
        ULVO_TRACE("openJPEGForWriting : can't create '%s': %s", path, std::strerror(error));
        if (fileError != nullptr)
            *fileError = error;
        abandonWriting(context);
        return nullptr;
    }
    jpeg_stdio_dest(&context->cinfo, context->file);
    context->cinfo.image_width = static_cast<JDIMENSION>(width);
    context->cinfo.image_height = static_cast<JDIMENSION>(height);
    context->cinfo.input_components = components;
    context->cinfo.in_color_space = colorSpace;
    jpeg_set_defaults(&context->cinfo);
    // TRUE limits the quantisation table entries to baseline-compatible 8-bit values.
    jpeg_set_quality(&context->cinfo, quality, TRUE);
    jpeg_start_compress(&context->cinfo, TRUE);
    return context;
}

JPEGStrideResult appendImageStrideToJPEG(JPEGWritingContext* context, const void* rows, int rowCount,
                                         bool bottomUp, int* fileError)
{
    if (fileError != nullptr)
        *fileError = 0;
    ULVO_TRACE("renderJPEGToJPEG# appendImageStrideToJPEG#Enter");
    if (context == nullptr)
        return JPEGStrideResult::kFailed;
    ULVO_TRACE("renderJPEGToJPEG# appendImageStrideToJPEG#0");
    if (setjmp(context->jerr.jump)) {
        ULVO_TRACE("renderJPEGToJPEG# appendImageStrideToJPEG : writing '%s' failed", context->path.c_str());
        if (fileError != nullptr)
            *fileError = context->jerr.writeError;
        abandonWriting(context);
        return JPEGStrideResult::kFailed;
    }
    jpeg_compress_struct& cinfo = context->cinfo;
    // Rows are tightly packed, image_width * input_components bytes each; for example, rows of 640
    // RGB pixels are 1920 bytes apart.
    const size_t stride = static_cast<size_t>(cinfo.image_width) * static_cast<size_t>(cinfo.input_components);
    const auto* base = static_cast<const unsigned char*>(rows);
    // Rows past the image height are ignored. A null rows pointer writes nothing and reports
    // kWantsMore while rows remain.
    for (int i = 0; base != nullptr && i < rowCount && cinfo.next_scanline < cinfo.image_height; ++i) {
        // bottomUp walks the stride from its last row, so a GL read-back, stored bottom row first,
        // is written top row first.
        const int rowIndex = bottomUp ? rowCount - 1 - i : i;
        JSAMPROW row = const_cast<JSAMPROW>(base + static_cast<size_t>(rowIndex) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // The context stays open between strides. The caller keeps appending until kWritten, or ends
    // early with abortJPEGWriting.
    if (cinfo.next_scanline < cinfo.image_height) {
        ULVO_TRACE("renderJPEGToJPEG# appendImageStrideToJPEG#2A");
        return JPEGStrideResult::kWantsMore;
    }
    ULVO_TRACE("renderJPEGToJPEG# appendImageStrideToJPEG#2B");
    jpeg_finish_compress(&cinfo);
    std::FILE* file = context->file;
    context->file = nullptr;
    JPEGStrideResult result = JPEGStrideResult::kWritten;
    // fclose is checked because it can fail while writing out buffered data, which would leave a
    // truncated file.
    if (std::fclose(file) != 0) {
        const int error = errno;
        ULVO_TRACE("renderJPEGToJPEG# appendImageStrideToJPEG : closing '%s' failed: %s",
                   context->path.c_str(), std::strerror(error));
        if (fileError != nullptr)
            *fileError = error;
        removePartialFile(context->path);
        result = JPEGStrideResult::kFailed;
    }
    // On kWritten and kFailed alike the context is freed here, so the caller must not use it
    // again.
    jpeg_destroy_compress(&cinfo);
    delete context;
    return result;
}

// Frees the context and removes the partial file; a null context does nothing.
void abortJPEGWriting(JPEGWritingContext* context)
{
    if (context == nullptr)
        return;
    ULVO_TRACE("abortJPEGWriting : '%s' ends after %u of %u rows", context->path.c_str(),
               context->cinfo.next_scanline, context->cinfo.image_height);
    abandonWriting(context);
}

bool writeImageToJPEG(const char* path, GLenum format, GLenum type, int quality,
                      const void* pixels, int width, int height)
{
    if (pixels == nullptr)
        return false;
    // No fileError pointer is passed, so this caller learns only true or false.
    JPEGWritingContext* context = openJPEGForWriting(path, format, type, quality, width, height);
    if (context == nullptr)
        return false;
    // All height rows go in one stride, top row first, so kWantsMore is not expected.
    switch (appendImageStrideToJPEG(context, pixels, height, false)) {
    case JPEGStrideResult::kWritten:
        return true;
    case JPEGStrideResult::kWantsMore:
        abandonWriting(context); // cannot happen: all rows were given
        return false;
    case JPEGStrideResult::kFailed:
        break;
    }
    return false;
}
