/*
 * Reads PNG files into malloc'd 8- or 16-bit grey, RGB or RGBA buffers and writes grey or RGBA
 * buffers out through libpng. decodePNG and writePNG open the file, create libpng's structs and
 * fill a job record; readImage and writeImage then make every libpng call that can raise an error,
 * each under its own setjmp. onPngError traces and long-jumps back there, while warnings are only
 * traced. Whatever the outcome, the callers destroy the structs, close the file and free the row
 * table. Reading refuses an image from its header alone, before allocating for it, when it exceeds
 * the caller's limits, the chunk cap or what the file's size could hold.
 */
#include "ulvolib/pngutils.h"

#include "platform/win32/trace.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace {

// Decoded images are addressed with int arithmetic by their users.
constexpr size_t kMaxImageBytes = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Largest chunk other than image data that libpng may allocate.
constexpr png_alloc_size_t kMaxChunkBytes = 8 << 20;

// Deflate expands at most 1032-fold: image data beyond that many times the
// file's size cannot be in the file, whatever its header says.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Chunks nothing here reads; skipped unread, so none of their content is
// allocated. tRNS is read (palette transparency becomes alpha).
constexpr png_byte kSkippedChunks[] = {
    'b', 'K', 'G', 'D', 0, 'c', 'H', 'R', 'M', 0, 'e', 'X', 'I', 'f', 0, 'g', 'A', 'M', 'A', 0,
    'h', 'I', 'S', 'T', 0, 'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0, 'o', 'F', 'F', 's', 0,
    'p', 'C', 'A', 'L', 0, 'p', 'H', 'Y', 's', 0, 's', 'B', 'I', 'T', 0, 's', 'C', 'A', 'L', 0,
    's', 'P', 'L', 'T', 0, 's', 'R', 'G', 'B', 0, 's', 'T', 'E', 'R', 0, 't', 'E', 'X', 't', 0,
    't', 'I', 'M', 'E', 0, 'z', 'T', 'X', 't', 0};

// libpng's error callback: it must not return normally, so png_longjmp goes back to the setjmp in
// readImage or writeImage, which then return false.
void onPngError(png_structp png, png_const_charp message)
{
    ULVO_TRACE("libpng error: %s", message ? message : "");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp message)
{
    ULVO_TRACE("libpng warning: %s", message ? message : "");
}

// a * b, false when it overflows or exceeds the image limit.
bool checkedImageBytes(size_t a, size_t b, size_t& product)
{
    // Dividing before multiplying keeps the product within kMaxImageBytes: with a = 4, b may be at
    // most 536870911. When a is 0 the product is 0.
    if (a != 0 && b > kMaxImageBytes / a)
        return false;
    product = a * b;
    return true;
}

// Everything a read allocates is held here, so decodePNG can free it even after a long jump.
struct ReadJob {
    const char* path = nullptr;
    PNGLimits limits;
    std::uint64_t fileSize = 0;
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    unsigned char* data = nullptr;
    PNGImage image;
};

// Every libpng call that can raise an error runs here. Its state lives in
// job, outside this frame, so nothing here has to survive the long jump.
bool readImage(ReadJob& job)
{
    // setjmp returns nonzero when onPngError jumps back; nothing allocated here is lost, since job
    // owns it.
    if (setjmp(png_jmpbuf(job.png)))
        return false;

    png_init_io(job.png, job.file);
    // What the file declares is checked before libpng acts on it: a size
    // beyond the caller's limits or an oversized chunk is an error, not a
    // warning followed by the allocation.
    png_set_benign_errors(job.png, 0);
    // png_read_info then refuses a larger width or height, as an error because benign errors are
    // off.
    png_set_user_limits(job.png, job.limits.max_width, job.limits.max_height);
    png_set_chunk_malloc_max(job.png, kMaxChunkBytes);
    // With no name list, every unknown chunk is dropped; the call below adds the listed known
    // ones, five bytes per name.
    png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(job.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                static_cast<int>(sizeof kSkippedChunks / 5));
    png_read_info(job.png, job.info);

    // The packed image data alone (no filter bytes) before any expansion.
    const png_uint_32 fileWidth = png_get_image_width(job.png, job.info);
    const png_uint_32 fileHeight = png_get_image_height(job.png, job.info);
    const std::uint64_t bitsPerPixel =
        std::uint64_t{png_get_channels(job.png, job.info)} * png_get_bit_depth(job.png, job.info);
    // Bounds width * height * bitsPerPixel / 8 by 1032 times the file size. For a 1000-byte 8-bit
    // RGBA file, 1032 * 8 * 1000 / 32 = 258000 pixels, so 600 x 500 is refused. A zero
    // bitsPerPixel is refused before it can divide.
    if (bitsPerPixel == 0 ||
        std::uint64_t{fileWidth} * fileHeight > kMaxDeflateRatio * 8 * job.fileSize / bitsPerPixel) {
        ULVO_TRACE("decodePNG : %u x %u cannot be held by %llu bytes @ %s", fileWidth, fileHeight,
                   static_cast<unsigned long long>(job.fileSize), job.path);
        return false;
    }

    // Expansion turns palettes into RGB, tRNS into alpha and grey below 8 bits into 8 bits;
    // interlace handling lets png_read_image fill whole rows. png_read_update_info makes the
    // queries below describe this output.
    png_set_expand(job.png);
    png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);

    const int colorType = png_get_color_type(job.png, job.info);
    const int channels = png_get_channels(job.png, job.info);
    const int bitDepth = png_get_bit_depth(job.png, job.info);
    const png_uint_32 width = png_get_image_width(job.png, job.info);
    const png_uint_32 height = png_get_image_height(job.png, job.info);
    ULVO_TRACE("colorType=%d, channels=%d, bitDepth=%d", colorType, channels, bitDepth);

    PNGImage& out = job.image;
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    out.bit_depth = bitDepth;
    ULVO_TRACE("decodePNG : out->bit_depth = %d, out->channels = %d, out->width = %d, out->height = %d",
               out.bit_depth, channels, out.width, out.height);

    const char* noMemoryTrace = nullptr;
    // Grey with alpha has two channels and falls through to the refusal below.
    if (channels == 4 || colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        out.channels = 4;
        out.withAlpha = 1;
        noMemoryTrace = "decodePNG : Not enough memory";
    } else if (channels == 3 || colorType == PNG_COLOR_TYPE_RGB) {
        out.channels = 3;
        out.withAlpha = 0;
        noMemoryTrace = "decodePNG : File open failed 1 @ %s";
        ULVO_TRACE("HERE!#3 channels = %d, bits = %d, withAlpha = %d, width = %d, height = %d, colorType = %d\n",
                   out.channels, out.bit_depth, out.withAlpha, out.width, out.height, colorType);
    } else if (channels == 1 || colorType == PNG_COLOR_TYPE_GRAY) {
        out.channels = 1;
        out.withAlpha = 0;
        noMemoryTrace = "decodePNG : File open failed 2 @ %s";
    } else {
        ULVO_TRACE("decodePNG : Not handled PNG format : channel = %d, color_type = %d", channels, colorType);
        return false;
    }
    if ((bitDepth != 8 && bitDepth != 16) || channels != out.channels) {
        ULVO_TRACE("decodePNG : unexpected form after expansion: channels = %d, bitDepth = %d", channels, bitDepth);
        return false;
    }

    size_t rowBytes = 0;
    size_t totalBytes = 0;
    // Comparing with png_get_rowbytes makes libpng's row length equal the buffer's stride. Width
    // 1000, RGB at 16 bits: 1000 * 6 = 6000 bytes per row; 500 rows make 3000000 bytes.
    if (!checkedImageBytes(width, static_cast<size_t>(channels) * (bitDepth / 8), rowBytes)
        || !checkedImageBytes(rowBytes, height, totalBytes) || totalBytes == 0
        || totalBytes > job.limits.max_bytes || png_get_rowbytes(job.png, job.info) != rowBytes) {
        ULVO_TRACE("decodePNG : image too large: %u x %u, %d channels of %d bits @ %s",
                   width, height, channels, bitDepth, job.path);
        return false;
    }

    // totalBytes is nonzero here, so height is too and neither request asks for zero bytes.
    job.data = static_cast<unsigned char*>(std::malloc(totalBytes));
    job.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!job.data || !job.rows) {
        ULVO_TRACE(noMemoryTrace, job.path);
        return false;
    }
    // The offset is computed in size_t and stays below totalBytes.
    for (png_uint_32 y = 0; y < height; ++y)
        job.rows[y] = job.data + y * rowBytes;

    png_read_image(job.png, job.rows);
    // Reads the chunks after the image data, so damage there also fails the decode.
    png_read_end(job.png, nullptr);
    return true;
}

// Mirrors ReadJob: writeImage's allocation stays reachable after a long jump.
struct WriteJob {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    const unsigned char* pixels = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 8;
    int channels = 4;
    size_t rowBytes = 0;
};

bool writeImage(WriteJob& job)
{
    if (setjmp(png_jmpbuf(job.png)))
        return false;

    png_init_io(job.png, job.file);
    // Four channels give RGBA, any other count grey; writePNG lets only 1 or 4 through.
    png_set_IHDR(job.png, job.info, job.width, job.height, job.bitDepth,
                 job.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job.png, job.info);

    job.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job.height));
    if (!job.rows) {
        ULVO_TRACE("writePNG : Not enough memory");
        return false;
    }
    // Bottom-up: the buffer's last row is the image's first.
    for (png_uint_32 i = 0; i < job.height; ++i)
        job.rows[i] = const_cast<png_bytep>(job.pixels + (job.height - 1 - i) * job.rowBytes);
    png_write_image(job.png, job.rows);
    png_write_end(job.png, nullptr);
    return true;
}

} // namespace

// A null out is checked only after the file opens, so it returns 1 rather than -1.
int decodePNG(const char* path, PNGImage* out, const PNGLimits& limits)
{
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        ULVO_TRACE("decodePNG : File open failed @ %s", path ? path : "(null)");
        return -1;
    }
    if (!out) {
        std::fclose(file);
        return 1;
    }

    // Only four bytes are compared; the file is rewound below so libpng reads the full signature
    // itself.
    png_byte signature[4] = {};
    static constexpr png_byte kSignature[4] = {0x89, 'P', 'N', 'G'};
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature
        || std::memcmp(signature, kSignature, sizeof signature) != 0) {
        std::fclose(file);
        ULVO_TRACE("decodePNG : Not PNG file @ %s", path);
        return 1;
    }
    struct stat status {};
    // Only a regular file is read, since its st_size feeds the deflate bound.
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        ULVO_TRACE("decodePNG : cannot read @ %s", path);
        return 1;
    }

    ReadJob job;
    job.path = path;
    job.limits = limits;
    job.fileSize = static_cast<std::uint64_t>(status.st_size);
    job.file = file;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (job.png)
        job.info = png_create_info_struct(job.png);
    // readImage runs only when both libpng structs exist.
    const bool ok = job.png && job.info && readImage(job);

    png_destroy_read_struct(job.png ? &job.png : nullptr, job.info ? &job.info : nullptr, nullptr);
    std::fclose(file);
    // The row table is freed in every case; data goes to the caller only on success.
    std::free(job.rows);
    if (!ok) {
        std::free(job.data);
        return 1;
    }
    // Attached only here, so a failed read never leaves out pointing at freed memory.
    job.image.data = job.data;
    *out = job.image;
    return 0;
}

int writePNG(const char* path, const void* pixels, int width, int height, int bitDepth, int channels)
{
    // Zero or a negative depth means 8, so the check below sees only 8, 16 or another positive
    // value.
    if (bitDepth <= 0)
        bitDepth = 8;
    size_t rowBytes = 0;
    size_t totalBytes = 0;
    if (!path || !pixels || width <= 0 || height <= 0 || (bitDepth != 8 && bitDepth != 16)
        || (channels != 1 && channels != 4)
        || !checkedImageBytes(static_cast<size_t>(width), static_cast<size_t>(channels) * (bitDepth / 8), rowBytes)
        || !checkedImageBytes(rowBytes, static_cast<size_t>(height), totalBytes)) {
        ULVO_TRACE("writePNG : invalid image: %d x %d, %d channels of %d bits", width, height, channels, bitDepth);
        return -6;
    }

    WriteJob job;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!job.png)
        return -1;
    job.info = png_create_info_struct(job.png);
    if (!job.info) {
        png_destroy_write_struct(&job.png, nullptr);
        return -2;
    }
    // Opened only after both structs exist, so the -1 and -2 failures create no file.
    job.file = std::fopen(path, "wb");
    if (!job.file) {
        ULVO_TRACE("writePNG : cannot create %s", path);
        png_destroy_write_struct(&job.png, &job.info);
        return -3;
    }
    job.pixels = static_cast<const unsigned char*>(pixels);
    job.width = static_cast<png_uint_32>(width);
    job.height = static_cast<png_uint_32>(height);
    job.bitDepth = bitDepth;
    job.channels = channels;
    job.rowBytes = rowBytes;

    bool ok = writeImage(job);
    png_destroy_write_struct(&job.png, &job.info);
    std::free(job.rows);
    // A failed close, such as buffered data that cannot be flushed, counts as a failed write.
    if (std::fclose(job.file) != 0)
        ok = false;
    if (!ok) {
        ULVO_TRACE("writePNG : writing %s failed", path);
        // Drop the partial file, never a device or anything else given as path.
        struct stat status {};
        if (stat(path, &status) == 0 && S_ISREG(status.st_mode))
            std::remove(path);
        return -5;
    }
    return 0;
}
