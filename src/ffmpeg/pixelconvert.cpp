#include "ffmpeg/pixelconvert.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace {

int swsThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

void keepPixels(void*, std::uint8_t*) {}

} // namespace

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
    const int size = av_image_get_buffer_size(format, width, height, 1);
    AVFrame* frame = av_frame_alloc();
    if (!frame || size <= 0 || !pixels) {
        av_frame_free(&frame);
        return nullptr;
    }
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
    const bool converted = scaleFrame(sws, source, target);
    av_frame_free(&source);
    av_frame_free(&target);
    return converted;
}
