#pragma once
// Same-size pixel conversions: with swscale, spread over its slice threads,
// and the packed Y, Cb, Cr frames the video stitch works on.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>

struct SwsContext;

// A bicubic scaler from one format to another at one size, with slice
// threads. fromFull/toFull: 1 for full-range YUV, 0 for limited; BT.601.
SwsContext* makeFrameScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, int fromFull, int toFull);

// A frame over tightly packed pixels the caller owns: swscale references
// it instead of copying it. Free it with av_frame_free; the pixels stay.
AVFrame* borrowPixels(std::uint8_t* pixels, AVPixelFormat format, int width, int height);

// One conversion of a whole frame.
[[nodiscard]] bool scaleFrame(SwsContext* sws, const AVFrame* from, AVFrame* to);

// The same between tightly packed buffers of the scaler's formats and size.
[[nodiscard]] bool convertPixels(SwsContext* sws, const std::uint8_t* from, AVPixelFormat fromFormat, std::uint8_t* to,
                                 AVPixelFormat toFormat, int width, int height);

// Full-range I420 planes to one packed Y, Cb, Cr, 255 quadruple per pixel,
// each chroma sample repeated over its 2 x 2 pixels. The stitch resamples
// and blends these like colours (both are linear), and one RGBA8 texel is
// the fastest read llvmpipe has.
void packI420ToYCbCrA(const std::uint8_t* i420, int width, int height, std::uint8_t* packed);
// The same for the rows [firstRow, firstRow + rows) of the frame only:
// packed holds them from its first row on.
void packI420ToYCbCrA(const std::uint8_t* i420, int width, int height, int firstRow, int rows, std::uint8_t* packed);

// Back: packed full-range Y, Cb, Cr (the fourth byte ignored) to the
// limited-range BT.601 planes of a writable YUV420P frame of the same size;
// chroma is the mean of each 2 x 2 block. Packing then unpacking gives the
// limited-range planes the full-range ones were widened from.
void unpackYCbCrAToLimitedI420(const std::uint8_t* packed, int width, int height, AVFrame* i420);
// The same for a band of the frame: packed holds its rows [firstRow,
// firstRow + rows); both even, so that each band has whole chroma rows.
void unpackYCbCrAToLimitedI420(const std::uint8_t* packed, int width, int firstRow, int rows, AVFrame* i420);
