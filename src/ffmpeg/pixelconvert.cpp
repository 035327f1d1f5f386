/*
 * Converts same-size images between pixel formats in two ways: through swscale contexts built by
 * makeFrameScaler and run by scaleFrame or convertPixels, and through loops between I420 planes
 * and a packed layout of four bytes per pixel. borrowPixels wraps caller memory in an AVFrame
 * whose free callback does nothing, so freeing the frame never frees the pixels. The packing loop
 * stores one 32-bit word per pixel and the unpacking loop reads the same words back, so both see
 * the same byte order. The band variants take a first row and a row count, so a frame can be
 * handled a band at a time.
 */
#include "ffmpeg/pixelconvert.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// The hardware thread count clamped to 1..8; hardware_concurrency returns 0 when it cannot tell,
// which becomes 1.
int swsThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

// The free callback for borrowed buffers does nothing, so the pixels stay with the caller when the
// buffer's last reference goes.
void keepPixels(void*, std::uint8_t*) {}

} // namespace

// The ifunc resolvers of target clones run before a sanitizer's run-time is
// set up, and crash there: sanitized builds take the plain loops.
#if defined(ULVO_SANITIZED)
#define ULVO_AVX2_CLONES
#else
#define ULVO_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Both sides share width and height, so only format and range change. Returns null when allocation
// or sws_init_context fails, and frees the half-built context in the second case.
SwsContext* makeFrameScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, int fromFull, int toFull)
{
    SwsContext* sws = sws_alloc_context();
    if (!sws)
        return nullptr;
    av_opt_set_int(sws, "srcw", width, 0);
    av_opt_set_int(sws, "srch", height, 0);
    av_opt_set_int(sws, "src_format", from, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", to, 0);
    av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(sws, "threads", swsThreads(), 0);
    // Ranges are set before initialisation: a same-format scaler picks a
    // plain copy otherwise. BT.601 on both sides, as the stitch shader and
    // the encoder's tags expect.
    av_opt_set_int(sws, "src_range", fromFull, 0);
    av_opt_set_int(sws, "dst_range", toFull, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

AVFrame* borrowPixels(std::uint8_t* pixels, AVPixelFormat format, int width, int height)
{
    // Alignment 1 gives the tightly packed size: 640 x 480 YUV420P is 640*480 + 2*320*240 = 460800
    // bytes. A non-positive size or a null pointer is refused.
    const int size = av_image_get_buffer_size(format, width, height, 1);
    AVFrame* frame = av_frame_alloc();
    if (!frame || size <= 0 || !pixels) {
        av_frame_free(&frame);
        return nullptr;
    }
    // The buffer reference gives swscale's frame API something to reference. av_image_fill_arrays
    // then points data and linesize into the same bytes, with no padding between rows.
    frame->buf[0] = av_buffer_create(pixels, static_cast<size_t>(size), keepPixels, nullptr, 0);
    if (!frame->buf[0] || av_image_fill_arrays(frame->data, frame->linesize, pixels, format, width, height, 1) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    frame->format = format;
    frame->width = width;
    frame->height = height;
    return frame;
}

bool scaleFrame(SwsContext* sws, const AVFrame* from, AVFrame* to)
{
    return sws && from && to && sws_scale_frame(sws, to, from) >= 0;
}

bool convertPixels(SwsContext* sws, const std::uint8_t* from, AVPixelFormat fromFormat, std::uint8_t* to,
                   AVPixelFormat toFormat, int width, int height)
{
    // swscale only reads the source.
    AVFrame* source = borrowPixels(const_cast<std::uint8_t*>(from), fromFormat, width, height);
    AVFrame* target = borrowPixels(to, toFormat, width, height);
    // If either borrowPixels call failed, scaleFrame sees a null frame and returns false. Both
    // frames are freed on every path, and the caller's bytes are left alone.
    const bool converted = scaleFrame(sws, source, target);
    av_frame_free(&source);
    av_frame_free(&target);
    return converted;
}

void packI420ToYCbCrA(const std::uint8_t* i420, int width, int height, std::uint8_t* packed)
{
    packI420ToYCbCrA(i420, width, height, 0, height, packed);
}

void unpackYCbCrAToLimitedI420(const std::uint8_t* packed, int width, int height, AVFrame* i420)
{
    unpackYCbCrAToLimitedI420(packed, width, 0, height, i420);
}

// Whole-row loops: the AVX2 clone takes a third off the unpacking.
ULVO_AVX2_CLONES void packI420ToYCbCrA(const std::uint8_t* i420, int width, int height, int firstRow, int rows,
                                       std::uint8_t* packed)
{
    // The planes follow one another: Y of width*height bytes, then Cb and Cr of a quarter of that
    // each, so width and height are taken as even.
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
    const int chromaWidth = width / 2;
    const std::uint8_t* cbPlane = i420 + lumaBytes;
    const std::uint8_t* crPlane = cbPlane + lumaBytes / 4;
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const std::uint8_t* luma = i420 + static_cast<std::size_t>(y) * width;
        // Luma rows 2k and 2k+1 both read chroma row k.
        const std::uint8_t* cb = cbPlane + static_cast<std::size_t>(y / 2) * chromaWidth;
        const std::uint8_t* cr = crPlane + static_cast<std::size_t>(y / 2) * chromaWidth;
        // Output rows count from firstRow, so packed holds only the band.
        std::uint8_t* out = packed + static_cast<std::size_t>(y - firstRow) * width * 4;
        // Whole little-endian words, two pixels per chroma sample: the loop vectorises.
        for (int x = 0; x < chromaWidth; ++x) {
            // In memory the bytes run Y, Cb, Cr, 0xFF. For Y 50, Cb 90 and Cr 240 the word is
            // 0xFFF05A32, stored as 32 5A F0 FF.
            const std::uint32_t chroma = 0xFF000000u | std::uint32_t{cr[x]} << 16 | std::uint32_t{cb[x]} << 8;
            const std::uint32_t pair[2] = {chroma | luma[2 * x], chroma | luma[2 * x + 1]};
            std::memcpy(out + 8 * x, pair, sizeof pair);
        }
    }
}

ULVO_AVX2_CLONES void unpackYCbCrAToLimitedI420(const std::uint8_t* packed, int width, int firstRow, int rows,
                                                AVFrame* i420)
{
    // 16 + 219 v / 255 and 128 + 224 (mean - 128) / 255, rounded to the
    // nearest (never a tie), in integers: chroma from the sum of its four
    // samples, so that the mean is rounded once.
    const auto luma = [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 219 + 127) / 255 + 16); };
    // For luma, v 255 gives (55845 + 127) / 255 = 219, plus 16 = 235, and v 0 gives 16. For
    // chroma, 224 / 4 = 56 works on the sum, and 4095 = 32640 - 28672 + 127 holds the offset and
    // half a step. Four samples of 128 sum to 512 and give (28672 + 4095) / 255 = 128.
    const auto chroma = [](std::uint32_t sum) { return static_cast<std::uint8_t>((sum * 56 + 4095) / 255); };
    // Reads through memcpy, so packed need not be aligned for uint32_t.
    const auto word = [](const std::uint8_t* p) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* in = packed + static_cast<std::size_t>(y) * stride;
        // The row stride is the frame's linesize, which may exceed width.
        std::uint8_t* out = i420->data[0] + static_cast<std::ptrdiff_t>(firstRow + y) * i420->linesize[0];
        for (int x = 0; x < width; ++x)
            out[x] = luma(word(in + 4 * x) & 0xFF);
    }
    // There is one chroma row per two packed rows. firstRow must be even, so that firstRow / 2 + y
    // is the chroma row of band rows 2y and 2y+1.
    for (int y = 0; y < rows / 2; ++y) {
        const std::uint8_t* top = packed + static_cast<std::size_t>(2 * y) * stride;
        const std::uint8_t* bottom = top + stride;
        const std::ptrdiff_t row = firstRow / 2 + y;
        std::uint8_t* cb = i420->data[1] + row * i420->linesize[1];
        std::uint8_t* cr = i420->data[2] + row * i420->linesize[2];
        for (int x = 0; x < width / 2; ++x) {
            // a and b are the top pair and c and d the pair below them. Bits 8 to 15 hold Cb and
            // bits 16 to 23 hold Cr, as packed.
            const std::uint32_t a = word(top + 8 * x), b = word(top + 8 * x + 4);
            const std::uint32_t c = word(bottom + 8 * x), d = word(bottom + 8 * x + 4);
            const auto sum = [&](int shift) {
                return (a >> shift & 0xFF) + (b >> shift & 0xFF) + (c >> shift & 0xFF) + (d >> shift & 0xFF);
            };
            cb[x] = chroma(sum(8));
            cr[x] = chroma(sum(16));
        }
    }
}
