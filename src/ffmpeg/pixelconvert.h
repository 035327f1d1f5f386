#pragma once
// Same-size pixel conversions with swscale, spread over its slice threads.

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
bool scaleFrame(SwsContext* sws, const AVFrame* from, AVFrame* to);

// The same between tightly packed buffers of the scaler's formats and size.
bool convertPixels(SwsContext* sws, const std::uint8_t* from, AVPixelFormat fromFormat, std::uint8_t* to,
                   AVPixelFormat toFormat, int width, int height);
