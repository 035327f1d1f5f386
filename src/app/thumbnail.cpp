#include "app/thumbnail.h"

#include "platform/win32/filehandle.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// A thumbnail is 300 pixels at most: pictures beyond what a camera or a
// phone makes are refused from their header, before any decoding. JPEGs are
// decoded scaled, which costs little whatever their size, except a
// progressive one, whose coefficients libjpeg keeps at full size: its own
// total is capped (there is no backing store: beyond it the decode fails).
constexpr std::uint64_t kMaxJpegPixels = std::uint64_t{8192} * 8192;
constexpr long kMaxJpegMemory = 192L << 20;

// Largest size within kThumbnailMaxSide on the long side, keeping the
// aspect; small pictures keep their size.
void fitThumbnail(int width, int height, int& outWidth, int& outHeight)
{
    const int longSide = std::max(width, height);
    if (longSide <= kThumbnailMaxSide) {
        outWidth = width;
        outHeight = height;
        return;
    }
    const double scale = static_cast<double>(kThumbnailMaxSide) / longSide;
    outWidth = std::clamp(static_cast<int>(width * scale + 0.5), 1, kThumbnailMaxSide);
    outHeight = std::clamp(static_cast<int>(height * scale + 0.5), 1, kThumbnailMaxSide);
}

struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Scales planes of any FFmpeg pixel format into a thumbnail.
std::optional<ThumbnailBitmap> scaleToThumbnail(const std::uint8_t* const planes[], const int strides[], int width,
                                                int height, AVPixelFormat format)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    ThumbnailBitmap bitmap;
    fitThumbnail(width, height, bitmap.width, bitmap.height);
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> scaler(
        sws_getContext(width, height, format, bitmap.width, bitmap.height, AV_PIX_FMT_BGR24, SWS_AREA, nullptr,
                       nullptr, nullptr),
        sws_freeContext);
    if (!scaler) {
        ULVO_TRACE("thumbnail: no scaler from %dx%d format %d", width, height, static_cast<int>(format));
        return std::nullopt;
    }
    // swscale's converters write whole SIMD blocks, past the end of a row
    // whose width is not a multiple of theirs: they write into FFmpeg's own
    // aligned and padded frame, whose rows are then copied out.
    std::unique_ptr<AVFrame, FrameFreer> scaled(av_frame_alloc());
    if (!scaled)
        return std::nullopt;
    scaled->format = AV_PIX_FMT_BGR24;
    scaled->width = bitmap.width;
    scaled->height = bitmap.height;
    if (av_frame_get_buffer(scaled.get(), 0) < 0)
        return std::nullopt;
    if (sws_scale(scaler.get(), planes, strides, 0, height, scaled->data, scaled->linesize) != bitmap.height)
        return std::nullopt;
    const size_t rowBytes = static_cast<size_t>(bitmap.width) * 3;
    bitmap.bgr.resize(rowBytes * bitmap.height);
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(bitmap.bgr.data() + rowBytes * y, scaled->data[0] + static_cast<std::ptrdiff_t>(y) * scaled->linesize[0],
                    rowBytes);
    return bitmap;
}

// libjpeg reports errors through longjmp back into decodeJpeg. A warning
// (corrupt or missing data, which it would fill with grey, going on through
// every row of a file that holds none) ends the decode the same way: such a
// file gets no thumbnail.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(error->jump, 1);
}

void jpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        char text[JMSG_LENGTH_MAX] = {};
        cinfo->err->format_message(cinfo, text);
        ULVO_TRACE("thumbnail: %s", text);
        jpegErrorExit(cinfo);
    }
}

bool looksLikeJpeg(std::FILE* file)
{
    std::array<unsigned char, 3> magic{};
    const bool jpeg = std::fread(magic.data(), 1, magic.size(), file) == magic.size() && magic[0] == 0xFF &&
                      magic[1] == 0xD8 && magic[2] == 0xFF;
    std::rewind(file);
    return jpeg;
}

struct JpegPixels {
    std::vector<std::uint8_t> bgr;
    int width = 0;
    int height = 0;
};

// Decodes at the smallest of 1/1, 1/2, 1/4, 1/8 that still covers the
// thumbnail's size. Only plain values live in this frame, so a longjmp
// out of libjpeg leaves nothing half-made; the pixels are the caller's.
bool decodeJpegPixels(std::FILE* file, JpegPixels* out)
{
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.emit_message = jpegMessage;
    jpeg_create_decompress(&cinfo);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.mem->max_memory_to_use = kMaxJpegMemory;
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (std::uint64_t{cinfo.image_width} * cinfo.image_height > kMaxJpegPixels) {
        ULVO_TRACE("thumbnail: %u x %u pixels are more than a photo holds", cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const unsigned longSide = std::max(cinfo.image_width, cinfo.image_height);
    unsigned denominator = 1;
    while (denominator < 8 && (longSide + 2 * denominator - 1) / (2 * denominator) >= kThumbnailMaxSide)
        denominator *= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    const size_t stride = static_cast<size_t>(out->width) * 3;
    out->bgr.resize(stride * out->height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->bgr.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

std::optional<ThumbnailBitmap> decodeJpeg(std::FILE* file)
{
    JpegPixels pixels;
    if (!decodeJpegPixels(file, &pixels))
        return std::nullopt;
    const std::uint8_t* planes[4] = {pixels.bgr.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {pixels.width * 3, 0, 0, 0};
    return scaleToThumbnail(planes, strides, pixels.width, pixels.height, AV_PIX_FMT_BGR24);
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
// The first decodable frame of the file's best video stream (a picture
// file is a one-frame video to FFmpeg).
std::optional<ThumbnailBitmap> decodeFirstFrame(const std::string& path)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (!FindStreamInfoWithinThumbnailBudget(format.get())) {
        ULVO_TRACE("thumbnail: no streams found in %s", path.c_str());
        return std::nullopt;
    }
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder)
        return std::nullopt;
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    if (std::int64_t{parameters->width} * parameters->height > kThumbnailMaxDecodedPixels) {
        ULVO_TRACE("thumbnail: %d x %d pixels are more than a thumbnail is made from", parameters->width,
                   parameters->height);
        return std::nullopt;
    }
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0)
        return std::nullopt;
    codec->thread_count = 1;
    // Frames larger than the header said are refused by the decoder.
    codec->max_pixels = kThumbnailMaxDecodedPixels;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return std::nullopt;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame)
        return std::nullopt;

    // A broken file may never give a frame: give up after a few hundred packets.
    constexpr int kMaxPackets = 600;
    bool draining = false;
    for (int packets = 0; packets < kMaxPackets;) {
        const int received = avcodec_receive_frame(codec.get(), frame.get());
        if (received == 0) {
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                return std::nullopt;
            return scaleToThumbnail(frame->data, frame->linesize, frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format));
        }
        if (received != AVERROR(EAGAIN) || draining)
            return std::nullopt;
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
            draining = true;
            if (avcodec_send_packet(codec.get(), nullptr) < 0)
                return std::nullopt;
            continue;
        }
        if (packet->stream_index == streamIndex) {
            ++packets;
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                return std::nullopt;
        } else {
            av_packet_unref(packet.get());
        }
    }
    return std::nullopt;
}

void putLe16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

bool FindStreamInfoWithinThumbnailBudget(AVFormatContext* format)
{
    // One option dictionary per stream, as avformat_find_stream_info takes
    // them; finding the streams decodes a picture whose header gives no
    // pixel format, and its decoders get the pixel limit too.
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    bool set = true;
    for (AVDictionary*& dictionary : options)
        set = set && av_dict_set_int(&dictionary, "max_pixels", kThumbnailMaxDecodedPixels, 0) >= 0;
    const bool found =
        set && avformat_find_stream_info(format, options.empty() ? nullptr : options.data()) >= 0;
    for (AVDictionary*& dictionary : options)
        av_dict_free(&dictionary);
    return found;
}

std::optional<ThumbnailBitmap> GetShellThumbnail(const CString& path)
{
    const auto narrow = ulvo::WideToUtf8Strict(path.str());
    if (!narrow)
        return std::nullopt;
    ulvo::File file(std::fopen(narrow->c_str(), "rb"));
    if (!file)
        return std::nullopt;
    if (looksLikeJpeg(file.get()))
        return decodeJpeg(file.get());
    file.reset();
    return decodeFirstFrame(*narrow);
}

bool SaveBitmapToFile(const ThumbnailBitmap& bitmap, const CString& path)
{
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        bitmap.bgr.size() != static_cast<size_t>(bitmap.width) * bitmap.height * 3)
        return false;
    const std::uint64_t rowBytes = (24ull * bitmap.width + 31) / 32 * 4;
    const std::uint64_t pixelBytes = rowBytes * bitmap.height;
    constexpr std::uint32_t kHeaderBytes = 54;
    if (pixelBytes + kHeaderBytes > 0xFFFFFFFFull)
        return false;
    const auto narrow = ulvo::WideToUtf8Strict(path.str());
    if (!narrow)
        return false;

    std::array<std::uint8_t, kHeaderBytes> header{};
    header[0] = 'B';
    header[1] = 'M';
    putLe32(&header[2], static_cast<std::uint32_t>(kHeaderBytes + pixelBytes));
    putLe32(&header[10], kHeaderBytes);
    putLe32(&header[14], 40);
    putLe32(&header[18], static_cast<std::uint32_t>(bitmap.width));
    putLe32(&header[22], static_cast<std::uint32_t>(bitmap.height));
    putLe16(&header[26], 1);
    putLe16(&header[28], 24);

    std::FILE* file = std::fopen(narrow->c_str(), "wb");
    if (!file) {
        ULVO_TRACE("SaveBitmapToFile: %s cannot be created: %s", narrow->c_str(), std::strerror(errno));
        return false;
    }
    bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::vector<std::uint8_t> row(rowBytes, 0);
    const size_t pixelRow = static_cast<size_t>(bitmap.width) * 3;
    for (int y = bitmap.height - 1; written && y >= 0; --y) {
        std::memcpy(row.data(), bitmap.bgr.data() + pixelRow * y, pixelRow);
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        ULVO_TRACE("SaveBitmapToFile: writing %s failed: %s", narrow->c_str(), std::strerror(errno));
        ::unlink(narrow->c_str());
    }
    return written;
}
