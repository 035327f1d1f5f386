/*
 * Transcodes a camera MP4 into an H.264 MP4 through threads that share this object's queues. A
 * reader thread demuxes, copies audio to the muxer and decodes video into full-range I420 buffers.
 * The Run thread hands each buffer to the frame callback, whose stitched result comes back through
 * EncodeRGBFrame, EncodeRGBAFrame or EncodeYUVFrame. A converter thread turns RGB slots into YUV,
 * and an encoder thread encodes and writes. Presentation times travel in m_pendingPts, pushed once
 * per decoded frame and popped once per stitched frame, so stitched frames must come back in
 * order. Fail wakes every waiting stage.
 */
#include "ffmpeg/mp4encoder.h"

#include "ffmpeg/exportobserver.h"
#include "ffmpeg/ffmpeglog.h"
#include "ffmpeg/pixelconvert.h"
#include "platform/mfc/stringutils.h"
#include "platform/win32/sync.h"
#include "platform/win32/trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <memory>

namespace {

// Timestamps passed between stages and to the frame callback are in microseconds.
constexpr AVRational kMicroseconds{1, 1000000};
// RGB frames waiting for the encoder; bounds memory and keeps stitching
// at most this far ahead. Their pixels are allocated at first use: an
// export that hands over YUV frames never needs them.
constexpr int kRgbSlots = 3;
// YUV frames between the conversion (or the stitcher) and the encoder.
constexpr int kYuvFrames = 2;
// Decoded frames waiting for the frame callback, and the one being decoded.
constexpr int kI420Slots = 3;
// Frame threads of the decoder. Four decode a 3456 x 1728 video several
// times faster than it is stitched; each more holds a frame and a context
// of its own (some 25 MiB at that size) and brings no speed.
constexpr int kDecoderThreads = 4;

// Turns an FFmpeg error code into its text for failure reasons.
std::string averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// 4:2:0 planes into a tightly packed full-range I420 buffer: limited-range
// (BT.601) samples are widened through a table, full-range ones copied.
void toFullRangeI420(const AVFrame* frame, std::uint8_t* i420, int width, int height, bool fullRange)
{
    struct Tables {
        std::uint8_t luma[256];
        std::uint8_t chroma[256];
    };
    // Built once on first use; function-local static initialisation is thread-safe. For example,
    // luma 16 maps to 0, 235 to 255 and anything below 16 to 0; chroma 128 stays 128, and chroma
    // 240 gives 255.5, rounded to 256 and clamped to 255.
    static const Tables tables = [] {
        Tables t{};
        for (int v = 0; v < 256; ++v) {
            t.luma[v] = static_cast<std::uint8_t>(std::clamp(std::lround((v - 16) * 255.0 / 219.0), 0L, 255L));
            t.chroma[v] = static_cast<std::uint8_t>(std::clamp(std::lround((v - 128) * 255.0 / 224.0 + 128), 0L, 255L));
        }
        return t;
    }();
    std::uint8_t* out = i420;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are half size each way, and the even sizes checked in OpenInput make that
        // exact. For example, 3456 x 1728 gives 1728 x 864 chroma planes and 3456 * 1728 * 3 / 2
        // bytes in all.
        const int w = plane == 0 ? width : width / 2;
        const int h = plane == 0 ? height : height / 2;
        const std::uint8_t* table = plane == 0 ? tables.luma : tables.chroma;
        for (int y = 0; y < h; ++y) {
            // linesize can exceed the width because of padding, so each row is read at its own
            // stride while the output stays packed.
            const std::uint8_t* in = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
            if (fullRange) {
                std::copy(in, in + w, out);
            } else {
                for (int x = 0; x < w; ++x)
                    out[x] = table[in[x]];
            }
            out += w;
        }
    }
}

// The JPEG range flag or any yuvj format counts as full range; everything else is treated as
// limited.
bool isFullRange(AVPixelFormat format, AVColorRange range)
{
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P;
}

} // namespace

// A manual-reset event that starts unset: once Run sets it, every later wait on it returns at
// once.
CMp4Encoder::CMp4Encoder() : m_hEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    // Both calls are process-wide and run only once, so every encoder can make them.
    routeFFmpegLogToTrace();
    limitFFmpegAllocations();
}

CMp4Encoder::~CMp4Encoder()
{
    SorvelTool::Thread::Join(this);
    // Ends the converter and encoder stages, then frees every FFmpeg context.
    CloseAll();
    const int state = m_state.load();
    // The owner tells the user about a failure, with GetFailureText.
    if (!m_succeeded.load() && m_outputCreated) {
        std::error_code ec;
        std::filesystem::remove(m_outputPathNarrow, ec);
    }
    if (m_hEnded)
        CloseHandle(m_hEnded);
    ULVO_TRACE("CMp4Encoder: done, state %d, %lld frames decoded, %lld encoded\n", state,
               static_cast<long long>(m_framesDecoded.load()), static_cast<long long>(m_framesEncoded.load()));
}

void CMp4Encoder::SetWndParam(IExportObserver* observer, int jobIndex)
{
    m_observer = observer;
    m_jobIndex = jobIndex;
}

void CMp4Encoder::SetCallbacks(FrameCallback frame, StageCallback begin, StageCallback end, void* user)
{
    m_frameCallback = frame;
    m_beginCallback = begin;
    m_endCallback = end;
    m_user = user;
}

CString CMp4Encoder::GetFailureText() const
{
    // Locked because Fail may write the text from any stage thread.
    std::lock_guard lock(m_failureMutex);
    return CString(m_failure.c_str());
}

void CMp4Encoder::Fail(const std::string& reason)
{
    {
        std::lock_guard lock(m_failureMutex);
        // Only the first reason is kept; later failures do not replace it.
        if (m_failure.empty())
            m_failure = reason;
    }
    m_failed = true;
    // Wake every stage that waits, whatever it waits for; taking each lock
    // after setting the flag keeps a waiter from missing it.
    { std::lock_guard lock(m_queueMutex); }
    m_queueChanged.notify_all();
    { std::lock_guard lock(m_frameMutex); }
    m_frameChanged.notify_all();
    ULVO_TRACE("CMp4Encoder: %s\n", reason.c_str());
}

bool CMp4Encoder::Start(const CString& input, const CString& output)
{
    // The state leaves kIdle only here, so a second Start fails and records why.
    if (m_state.load() != kIdle) {
        Fail("already started");
        return false;
    }
    if (!m_hEnded) {
        Fail("out of memory");
        return false;
    }
    m_outputPath = output;
    m_inputPath = input;
    const auto outputNarrow = NarrowPath(output);
    const auto inputNarrow = NarrowPath(input);
    if (!outputNarrow || !inputNarrow) {
        Fail("a path that cannot be converted");
        return false;
    }
    m_outputPathNarrow = *outputNarrow;

    std::error_code ec;
    // An unknown size stays 0: progress then divides by 1, and the size-based cut-short checks are
    // skipped.
    m_inputSize = static_cast<std::int64_t>(std::filesystem::file_size(*inputNarrow, ec));
    if (ec)
        m_inputSize = 0;
    // CloseAll frees whatever part was opened. m_outputCreated may already be set, and then the
    // destructor deletes the file.
    if (!OpenInput(*inputNarrow) || !OpenOutput(m_outputPathNarrow)) {
        CloseAll();
        return false;
    }
    // Set before the thread starts, so Stop can already move the state to kStopRequested.
    m_state = kRunning;
    if (SorvelTool::Thread::Start() != 0) {
        Fail("cannot start the transcoder thread");
        m_state = kIdle;
        CloseAll();
        return false;
    }
    return true;
}

bool CMp4Encoder::OpenInput(const std::string& path)
{
    // The camera's own boxes (LUT block, gyro table) come from our reader.
    if (!m_reader.Open(path)) {
        // The camera reader opens the file before FFmpeg does; a file it cannot even open fails
        // the export.
        Fail("cannot open " + path);
        return false;
    }
    int r = avformat_open_input(&m_in, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        Fail("cannot open " + path + ": " + averror(r));
        return false;
    }
    if ((r = avformat_find_stream_info(m_in, nullptr)) < 0) {
        Fail("cannot read the streams of " + path + ": " + averror(r));
        return false;
    }
    const AVCodec* decoder = nullptr;
    // The decoder returned here is the one the decoding context is built for.
    m_videoIndex = av_find_best_stream(m_in, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (m_videoIndex < 0 || !decoder) {
        ULVO_TRACE("Didn't find a video stream.");
        Fail("no video stream");
        return false;
    }
    // Audio related to the video stream is preferred; any negative error result becomes -1,
    // meaning no audio.
    m_audioIndex = av_find_best_stream(m_in, AVMEDIA_TYPE_AUDIO, -1, m_videoIndex, nullptr, 0);
    if (m_audioIndex < 0)
        m_audioIndex = -1;

    AVStream* video = m_in->streams[m_videoIndex];
    // Walks a stream's demuxer index, keeping the furthest byte any entry ends at and, for video,
    // counting entries that end inside the file. For example, with a 1000-byte input, a video
    // entry at 990 of size 20 raises m_indexedEnd to 1010 and is left out of m_videoFramesInFile.
    const auto scanIndex = [this](AVStream* stream, bool isVideo) {
        const int count = avformat_index_get_entries_count(stream);
        for (int i = 0; i < count; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!entry)
                continue;
            const std::int64_t end = entry->pos + entry->size;
            m_indexedEnd = std::max(m_indexedEnd, end);
            m_videoFramesInFile += isVideo && (m_inputSize <= 0 || end <= m_inputSize);
        }
        return static_cast<std::int64_t>(count);
    };
    m_videoPacketsListed = scanIndex(video, true);
    if (m_audioIndex >= 0)
        m_audioPacketsListed = scanIndex(m_in->streams[m_audioIndex], false);
    m_videoDecoder = avcodec_alloc_context3(decoder);
    if (!m_videoDecoder || avcodec_parameters_to_context(m_videoDecoder, video->codecpar) < 0) {
        Fail("cannot set up the video decoder");
        return false;
    }
    // Thread settings take effect only when set before avcodec_open2.
    m_videoDecoder->thread_count = kDecoderThreads;
    m_videoDecoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if ((r = avcodec_open2(m_videoDecoder, decoder, nullptr)) < 0) {
        Fail("cannot open the video decoder: " + averror(r));
        return false;
    }
    m_width = m_videoDecoder->width;
    m_height = m_videoDecoder->height;
    // I420 halves both sizes: an odd size would lose its last column or row.
    if (m_width <= 0 || m_height <= 0 || m_width % 2 != 0 || m_height % 2 != 0) {
        // Sizes that are zero, negative or odd are all refused here.
        Fail("unsupported frame size " + std::to_string(m_width) + "x" + std::to_string(m_height));
        return false;
    }
    // Kept only when FFmpeg can guess a positive rate.
    const AVRational rate = av_guess_frame_rate(m_in, video, nullptr);
    if (rate.num > 0 && rate.den > 0)
        m_frameRate = static_cast<float>(av_q2d(rate));

    // A stream's start in microseconds, 0 when the stream gives none.
    const auto startUs = [this](int index) -> std::int64_t {
        const AVStream* s = m_in->streams[index];
        return s->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(s->start_time, s->time_base, kMicroseconds);
    };
    m_videoStartUs = startUs(m_videoIndex);
    // The earliest start of video and audio. Both are shifted by it, so the output starts near
    // zero without moving the two against each other.
    m_commonStartUs = m_audioIndex >= 0 ? std::min(m_videoStartUs, startUs(m_audioIndex)) : m_videoStartUs;
    av_dump_format(m_in, 0, path.c_str(), 0);
    return true;
}

bool CMp4Encoder::OpenOutput(const std::string& path)
{
    // The format is guessed from the path first; when no format matches, mp4 is forced.
    int r = avformat_alloc_output_context2(&m_out, nullptr, nullptr, path.c_str());
    if (r < 0 || !m_out)
        r = avformat_alloc_output_context2(&m_out, nullptr, "mp4", path.c_str());
    if (r < 0 || !m_out) {
        Fail("cannot make the output container: " + averror(r));
        return false;
    }
    // Streams must exist before the file is opened and the header written; an audio stream is
    // added only when the input has one.
    if (!SetupVideoEncoder() || (m_audioIndex >= 0 && !AddAudioStream()))
        return false;
    if ((r = avio_open(&m_out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        Fail("cannot write " + path + ": " + averror(r));
        return false;
    }
    // Set as soon as the file exists, so even a failed header leaves the destructor to delete it.
    m_outputCreated = true;
    av_dump_format(m_out, 0, path.c_str(), 1);
    if ((r = avformat_write_header(m_out, nullptr)) < 0) {
        Fail("cannot write the output header: " + averror(r));
        return false;
    }
    // Run writes the trailer only after a header was written.
    m_headerWritten = true;
    return true;
}

bool CMp4Encoder::SetupVideoEncoder()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        ULVO_TRACE("没有找到合适的编码器！");
        Fail("no H.264 encoder");
        return false;
    }
    m_outVideo = avformat_new_stream(m_out, nullptr);
    m_videoEncoder = avcodec_alloc_context3(codec);
    if (!m_outVideo || !m_videoEncoder) {
        Fail("out of memory");
        return false;
    }
    const AVStream* input = m_in->streams[m_videoIndex];
    AVRational rate = av_guess_frame_rate(m_in, const_cast<AVStream*>(input), nullptr);
    // 30000/1001 when the input gives no usable rate.
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{30000, 1001};
    AVCodecContext* enc = m_videoEncoder;
    enc->codec_id = AV_CODEC_ID_H264;
    enc->codec_type = AVMEDIA_TYPE_VIDEO;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->width = m_width;
    enc->height = m_height;
    enc->framerate = rate;
    // One encoder tick per frame, so pts values are frame numbers.
    enc->time_base = av_inv_q(rate);
    // A keyframe every 30 frames and no B-frames, so packets leave the encoder in presentation
    // order.
    enc->gop_size = 30;
    enc->keyint_min = 30;
    enc->max_b_frames = 0;
    enc->has_b_frames = 0;
    enc->qmin = m_videoDecoder->qmin;
    enc->qmax = m_videoDecoder->qmax;
    enc->bit_rate = input->codecpar->bit_rate;
    enc->sample_aspect_ratio = m_videoDecoder->sample_aspect_ratio;
    // Tagged as limited-range BT.601 whatever the input's tags say; the YUV frames allocated below
    // carry the same range.
    enc->color_range = AVCOL_RANGE_MPEG;
    enc->colorspace = AVCOL_SPC_SMPTE170M;
    enc->color_primaries = m_videoDecoder->color_primaries;
    enc->color_trc = m_videoDecoder->color_trc;
    enc->codec_tag = 0;
    // x264 picks its thread count from the machine.
    enc->thread_count = 0;
    // Containers such as MP4 want the codec headers in extradata rather than in the stream.
    if (m_out->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // The x264 speed and latency options are passed through the dictionary; options it did not
    // take are freed with it.
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    const int r = avcodec_open2(enc, codec, &options);
    av_dict_free(&options);
    if (r < 0) {
        ULVO_TRACE("编码器打开失败！");
        Fail("cannot open the H.264 encoder: " + averror(r));
        return false;
    }
    // Copied after the open, so the stream's parameters include the extradata the encoder
    // produced.
    if (avcodec_parameters_from_context(m_outVideo->codecpar, enc) < 0) {
        Fail("cannot describe the video stream");
        return false;
    }
    m_outVideo->time_base = enc->time_base;
    m_outVideo->avg_frame_rate = rate;

    m_encodedPacket = av_packet_alloc();
    if (!m_encodedPacket) {
        Fail("out of memory");
        return false;
    }
    // Each frame is pushed before its buffer is allocated, so CloseAll also frees a frame whose
    // setup failed.
    for (int i = 0; i < kYuvFrames; ++i) {
        AVFrame* frame = av_frame_alloc();
        if (!frame) {
            Fail("out of memory");
            return false;
        }
        m_yuvFree.push_back(frame);
        frame->format = enc->pix_fmt;
        frame->width = m_width;
        frame->height = m_height;
        frame->color_range = AVCOL_RANGE_MPEG;
        if (av_frame_get_buffer(frame, 0) < 0) {
            Fail("out of memory");
            return false;
        }
    }
    return true;
}

bool CMp4Encoder::AddAudioStream()
{
    const AVStream* input = m_in->streams[m_audioIndex];
    m_outAudio = avformat_new_stream(m_out, nullptr);
    if (!m_outAudio || avcodec_parameters_copy(m_outAudio->codecpar, input->codecpar) < 0) {
        ULVO_TRACE("Failed to copy context from input to output stream codec context");
        Fail("cannot copy the audio stream");
        return false;
    }
    // 0 lets the MP4 muxer choose its own tag for the copied audio.
    m_outAudio->codecpar->codec_tag = 0;
    // Only a request: the muxer may change it while writing the header, which is why
    // WriteAudioPacket rescales to m_outAudio->time_base.
    m_outAudio->time_base = input->time_base;
    return true;
}

void CMp4Encoder::Stop()
{
    // The Run loop holds this lock around each frame callback, so a stop never lands in the middle
    // of one.
    ScopedCriticalSection lock(&m_packetLock);
    // Only a running export can be stopped; a finished one stays finished.
    int expected = kRunning;
    // Only kRunning moves to kStopRequested; an idle or finished encoder keeps its state, and
    // repeated calls do nothing.
    if (m_state.compare_exchange_strong(expected, kStopRequested)) {
        {
            std::lock_guard frames(m_frameMutex);
            // Written under m_frameMutex so every wait on m_frameChanged sees it.
            m_stopRequested = true;
        }
        m_frameChanged.notify_all();
    }
}

void CMp4Encoder::Run()
{
    ulvo::SetCurrentThreadName("ulvo-mp4enc");
    m_decoded = av_frame_alloc();
    // The RGB slots start without pixels; the first frame handed over gives them a buffer.
    for (int i = 0; i < kRgbSlots; ++i)
        m_free.push_back(RgbSlot{nullptr, SlotFormat::kRgb, 0});
    // The scaler of other decoded layouts writes whole SIMD blocks, past
    // the last row of a narrow frame: the buffers have room for them.
    constexpr std::size_t kScalerTail = 64;
    // Each I420 buffer is width * height luma plus two quarter-size planes. For example, 3456 x
    // 1728 gives 8,957,952 bytes plus the 64-byte tail.
    for (int i = 0; i < kI420Slots; ++i)
        m_freeI420.emplace_back(static_cast<std::size_t>(m_width) * m_height * 3 / 2 + kScalerTail);

    if (!m_decoded)
        Fail("out of memory");
    else if (!m_user || !m_frameCallback)
        Fail("no frame callback");
    // Called even when setup failed above, so the end callback further down has a matching begin.
    if (m_beginCallback && m_user)
        m_beginCallback(m_user);

    if (!m_failed) {
        try {
            m_encoderThread = std::thread([this] { ulvo::SetCurrentThreadName("ulvo-enc-encode"); EncoderLoop(); });
            m_converterThread = std::thread([this] { ulvo::SetCurrentThreadName("ulvo-enc-conv"); ConverterLoop(); });
            m_readerThread = std::thread([this] { ulvo::SetCurrentThreadName("ulvo-enc-read"); ReaderLoop(); });
        } catch (const std::system_error& e) {
            // Threads already started keep running until Fail wakes them; the joins further down
            // still collect them.
            Fail(std::string("cannot start the encoder thread: ") + e.what());
        }
    }

    // Frames come decoded from the reader; this thread stitches them (the
    // callback) while the reader decodes the next ones.
    for (;;) {
        DecodedFrame frame;
        {
            std::unique_lock lock(m_frameMutex);
            m_frameChanged.wait(lock, [this] {
                return !m_decodedFrames.empty() || m_endOfDecoding || m_failed || m_stopRequested;
            });
            // Frames still queued after decoding ended are used first. The loop ends on an empty
            // queue, or at once on a failure or stop.
            if (m_failed || m_stopRequested || m_decodedFrames.empty())
                break;
            frame = std::move(m_decodedFrames.front());
            m_decodedFrames.pop_front();
        }
        m_frameChanged.notify_all();
        {
            ScopedCriticalSection lock(&m_packetLock);
            if (m_stopRequested || m_failed)
                break;
            {
                std::lock_guard pending(m_pendingMutex);
                // Queued before the callback, so an Encode*Frame call made inside the callback
                // already finds its pts.
                m_pendingPts.push_back(frame.pts);
            }
            ++m_framesDecoded;
            // The buffer is lent only for the call: afterwards it goes back to the free list for
            // the reader.
            m_frameCallback(m_user, frame.i420.data(), m_width, m_height, frame.timeUs);
        }
        {
            std::lock_guard lock(m_frameMutex);
            m_freeI420.push_back(std::move(frame.i420));
        }
        m_frameChanged.notify_all();
    }
    {
        std::lock_guard lock(m_frameMutex);
        // Lets a reader blocked in DeliverFrame give up its wait for a buffer.
        m_stopDecoding = true;
    }
    m_frameChanged.notify_all();
    if (m_drainCallback && m_user)
        m_drainCallback(m_user);
    // The reader also writes audio to the muxer, so it is joined before the trailer is written.
    if (m_readerThread.joinable())
        m_readerThread.join();
    const bool endOfInput = m_endOfInput.load();

    EndEncoderStages();

    // Each frame handed to the callback must come out of the encoder; a callback that returned no
    // frame shows up here.
    if (!m_failed && !m_stopRequested && m_framesEncoded.load() != m_framesDecoded.load())
        Fail("frames lost between decoding and encoding");
    if (m_headerWritten) {
        // The reader has already been joined, but the lock keeps the trailer in the same order as
        // every other muxer call.
        std::lock_guard lock(m_muxMutex);
        const int r = av_write_trailer(m_out);
        if (r < 0)
            Fail("cannot finish the output: " + averror(r));
        m_headerWritten = false;
    }
    if (m_out && m_out->pb) {
        const int r = avio_closep(&m_out->pb);
        if (r < 0)
            Fail("cannot close the output: " + averror(r));
    }

    av_frame_free(&m_decoded);
    if (m_endCallback && m_user)
        m_endCallback(m_user);

    // Success needs the reader to have reached a verified end of input, with no failure or stop
    // anywhere; otherwise the destructor deletes the output.
    m_succeeded = endOfInput && !m_failed && !m_stopRequested;
    // A stopped export stays in its stop state; its owner deletes the output.
    int expected = kRunning;
    // The state is set before the event, so a waiter on GetEndEvent already sees the final state
    // and m_succeeded.
    m_state.compare_exchange_strong(expected, kFinished);
    SetEvent(m_hEnded);
}

void CMp4Encoder::ReaderLoop()
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        Fail("out of memory");
    bool endOfInput = false;
    // m_stopDecoding ends reading once the Run loop has quit.
    while (packet && !m_failed && !m_stopRequested && !m_stopDecoding) {
        const int r = av_read_frame(m_in, packet);
        if (r == AVERROR_EOF) {
            endOfInput = true;
            break;
        }
        if (r < 0) {
            Fail("read error: " + averror(r));
            break;
        }
        // Counted before the muxer takes an audio packet's data (it leaves
        // the packet empty).
        m_bytesRead += packet->size;
        // Each bool adds 0 or 1 to the counts that are compared with the index below.
        m_videoPacketsRead += packet->stream_index == m_videoIndex;
        m_audioPacketsRead += packet->stream_index == m_audioIndex;
        bool handled = true;
        if (packet->stream_index == m_videoIndex)
            handled = DecodeVideoPacket(packet);
        else if (packet->stream_index == m_audioIndex)
            handled = WriteAudioPacket(packet);
        av_packet_unref(packet);
        if (!handled)
            break; // the failure is recorded
        // Reported after each packet, video or audio.
        PostProgress();
    }
    // The demuxer takes the end of the data for the end of the input; the
    // index knows better (a sample cut in two still comes as a packet).
    const bool cutShort = m_videoPacketsRead < m_videoPacketsListed || m_audioPacketsRead < m_audioPacketsListed ||
                          (m_inputSize > 0 && m_indexedEnd > m_inputSize);
    if (endOfInput && cutShort) {
        // A frame counts as whole only if it was read and its index entry ends inside the file.
        const std::int64_t whole = std::min(m_videoPacketsRead, m_videoFramesInFile);
        if (whole < m_videoPacketsListed)
            Fail("the file ends early: it holds " + std::to_string(whole) + " of its " +
                 std::to_string(m_videoPacketsListed) + " frames");
        else
            Fail("the file ends early: its sound is cut short");
        endOfInput = false;
    }
    // The decoder still holds frames: take them all (a failure is recorded).
    if (endOfInput && !m_failed && !m_stopRequested && !DecodeVideoPacket(nullptr))
        endOfInput = false;
    av_packet_free(&packet);
    // True only for a complete, verified read that nothing stopped or failed; Run's success test
    // rests on it.
    m_endOfInput = endOfInput && !m_failed && !m_stopRequested && !m_stopDecoding;
    {
        std::lock_guard lock(m_frameMutex);
        m_endOfDecoding = true;
    }
    m_frameChanged.notify_all();
}

bool CMp4Encoder::DecodeVideoPacket(AVPacket* packet)
{
    // A null packet puts the decoder into draining; sending one again answers AVERROR_EOF, which
    // is not treated as an error.
    int r = avcodec_send_packet(m_videoDecoder, packet);
    if (r < 0 && r != AVERROR_EOF) {
        // A damaged packet is skipped; the stream goes on with the next one.
        ULVO_TRACE("CMp4Encoder: skipping a bad video packet: %s\n", averror(r).c_str());
        // Damaged data and EAGAIN are tolerated; any other error ends decoding.
        if (r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) {
            Fail("video decoding failed: " + averror(r));
            return false;
        }
    }
    for (;;) {
        r = avcodec_receive_frame(m_videoDecoder, m_decoded);
        // EAGAIN means the decoder needs more input, and EOF means a drain has emptied it.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r == AVERROR_INVALIDDATA) {
            ULVO_TRACE("CMp4Encoder: skipping a damaged frame\n");
            continue;
        }
        if (r < 0) {
            Fail("video decoding failed: " + averror(r));
            return false;
        }
        const bool ok = DeliverFrame(m_decoded);
        av_frame_unref(m_decoded);
        if (!ok)
            return false;
    }
}

bool CMp4Encoder::DeliverFrame(AVFrame* frame)
{
    if (frame->width != m_width || frame->height != m_height) {
        Fail("the frame size changed inside the video");
        return false;
    }
    // The stitch shader expects full-range planes.
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const bool fullRange = isFullRange(format, frame->color_range);
    // 4:2:0 planes only need their range widened, sample by sample; any
    // other layout goes through the scaler.
    const bool planar420 = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    // The scaler is rebuilt only when the decoded layout or its range changes; planar 4:2:0 frames
    // never need one.
    if (!planar420 && (!m_toI420 || format != m_toI420Format || fullRange != m_toI420FullRange)) {
        sws_freeContext(m_toI420);
        m_toI420 = makeFrameScaler(m_width, m_height, format, AV_PIX_FMT_YUV420P, fullRange ? 1 : 0, 1);
        m_toI420Format = format;
        m_toI420FullRange = fullRange;
    }
    if (!planar420 && !m_toI420) {
        Fail("cannot convert the decoded frames");
        return false;
    }
    std::vector<std::uint8_t> buffer;
    {
        std::unique_lock lock(m_frameMutex);
        // Blocks while the Run thread holds all kI420Slots buffers, which keeps decoding at most
        // that many frames ahead.
        m_frameChanged.wait(lock, [this] { return !m_freeI420.empty() || m_stopDecoding || m_failed || m_stopRequested; });
        // An empty list after waking means a stop or a failure; the frame is dropped without a new
        // reason.
        if (m_freeI420.empty())
            return false;
        buffer = std::move(m_freeI420.back());
        m_freeI420.pop_back();
    }
    if (planar420) {
        toFullRangeI420(frame, buffer.data(), m_width, m_height, fullRange);
    } else {
        AVFrame* i420 = borrowPixels(buffer.data(), AV_PIX_FMT_YUV420P, m_width, m_height);
        const bool scaled = scaleFrame(m_toI420, frame, i420);
        av_frame_free(&i420);
        if (!scaled) {
            Fail("cannot convert a decoded frame");
            return false;
        }
    }

    std::int64_t ts = frame->best_effort_timestamp;
    const AVStream* stream = m_in->streams[m_videoIndex];
    // A frame without a timestamp is placed one encoder tick after the last one, converted back to
    // microseconds.
    std::int64_t timeUs = ts == AV_NOPTS_VALUE
                              ? av_rescale_q(m_lastPts + 1, m_videoEncoder->time_base, kMicroseconds) + m_commonStartUs
                              : av_rescale_q(ts, stream->time_base, kMicroseconds);
    // In encoder ticks from the common start. For example, at 30000/1001, a frame 1,001,000 µs
    // after the start is tick 30.
    std::int64_t pts = av_rescale_q_rnd(timeUs - m_commonStartUs, kMicroseconds, m_videoEncoder->time_base,
                                        static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // Forced to grow by at least one tick, so repeated or backward timestamps never reach the
    // encoder as equal pts.
    m_lastPts = std::max(pts, m_lastPts + 1);
    {
        std::lock_guard lock(m_frameMutex);
        m_decodedFrames.push_back(
            DecodedFrame{std::move(buffer), m_lastPts, std::max<std::int64_t>(0, timeUs - m_videoStartUs)});
    }
    m_frameChanged.notify_all();
    return !m_failed;
}

CMp4Encoder::FrameBuffer CMp4Encoder::NewFrameBuffer() const
{
    // Four bytes a pixel; RGB frames use only the first three of each four.
    return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(std::max(m_width, 0)) *
                                                          static_cast<std::size_t>(std::max(m_height, 0)) * 4);
}

bool CMp4Encoder::EncodeRGBFrame(const std::uint8_t* data, int length)
{
    // RGB24 must be exactly 3 bytes a pixel.
    if (!data || m_width <= 0 || static_cast<std::int64_t>(length) != static_cast<std::int64_t>(m_width) * m_height * 3) {
        Fail("a stitched frame of the wrong size");
        return false;
    }
    RgbSlot slot;
    if (!TakeFreeSlot(slot))
        return false;
    if (!slot.pixels)
        slot.pixels = NewFrameBuffer();
    std::copy(data, data + length, slot.pixels.get());
    return QueueSlot(slot, SlotFormat::kRgb);
}

bool CMp4Encoder::EncodeRGBAFrame(FrameBuffer& frame)
{
    return QueueBuffer(frame, SlotFormat::kRgba);
}

bool CMp4Encoder::QueueBuffer(FrameBuffer& frame, SlotFormat format)
{
    if (!frame || m_width <= 0) {
        Fail("a stitched frame without pixels");
        return false;
    }
    RgbSlot slot;
    // On failure the caller's buffer is released as well.
    if (!TakeFreeSlot(slot)) {
        frame.reset();
        return false;
    }
    // Every buffer comes from NewFrameBuffer: the two have the same size.
    std::swap(slot.pixels, frame);
    // The caller gets back the slot's old buffer, or a fresh one when the slot had none, so it
    // always holds a buffer to fill next.
    if (!frame)
        frame = NewFrameBuffer();
    return QueueSlot(slot, format);
}

void CMp4Encoder::AVFrameFree::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

CMp4Encoder::YUVFrame CMp4Encoder::NewYUVFrame() const
{
    // Freed through AVFrameFree whenever it is returned as null or reset.
    YUVFrame frame(av_frame_alloc());
    if (!frame || m_width <= 0 || m_height <= 0)
        return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = m_width;
    frame->height = m_height;
    frame->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

bool CMp4Encoder::EncodeYUVFrame(YUVFrame& frame)
{
    if (!frame || frame->width != m_width || frame->height != m_height || frame->format != AV_PIX_FMT_YUV420P) {
        Fail("a stitched frame of the wrong size");
        return false;
    }
    AVFrame* spare = nullptr;
    {
        std::unique_lock lock(m_queueMutex);
        // Waits for a spare frame to give back to the caller in exchange for the one it hands
        // over.
        m_queueChanged.wait(lock, [this] { return !m_yuvFree.empty() || m_failed; });
        if (m_failed) {
            frame.reset();
            return false;
        }
        spare = m_yuvFree.back();
        m_yuvFree.pop_back();
    }
    const std::optional<std::int64_t> pts = NextPts();
    // The spare goes back to the free list before the failure is recorded.
    if (!pts) {
        {
            std::lock_guard lock(m_queueMutex);
            m_yuvFree.push_back(spare);
        }
        Fail("a stitched frame that was never decoded");
        return false;
    }
    frame->pts = *pts;
    {
        std::lock_guard lock(m_queueMutex);
        // A YUV frame goes straight to the encoder's queue, skipping the converter.
        m_yuvReady.push_back(frame.release());
    }
    m_queueChanged.notify_all();
    // The caller now owns the spare and fills it next.
    frame.reset(spare);
    return true;
}

// The pts list is first in, first out, so stitched frames take the pts of decoded frames in their
// order.
std::optional<std::int64_t> CMp4Encoder::NextPts()
{
    std::lock_guard pending(m_pendingMutex);
    if (m_pendingPts.empty())
        return std::nullopt;
    const std::int64_t pts = m_pendingPts.front();
    m_pendingPts.pop_front();
    return pts;
}

bool CMp4Encoder::TakeFreeSlot(RgbSlot& slot)
{
    std::unique_lock lock(m_queueMutex);
    // Blocks while all kRgbSlots slots are queued or being converted, which keeps stitching at
    // most that far ahead.
    m_queueChanged.wait(lock, [this] { return !m_free.empty() || m_failed; });
    if (m_failed)
        return false;
    slot = std::move(m_free.back());
    m_free.pop_back();
    return true;
}

bool CMp4Encoder::QueueSlot(RgbSlot& slot, SlotFormat format)
{
    // A stitched frame with no pts left means more frames than frame callbacks.
    const std::optional<std::int64_t> pts = NextPts();
    if (!pts) {
        // More frames than frame callbacks.
        {
            std::lock_guard lock(m_queueMutex);
            m_free.push_back(std::move(slot));
        }
        Fail("a stitched frame that was never decoded");
        return false;
    }
    slot.format = format;
    slot.pts = *pts;
    {
        std::lock_guard lock(m_queueMutex);
        m_ready.push_back(std::move(slot));
    }
    m_queueChanged.notify_all();
    return true;
}

// The converter's end comes first, so everything it converts reaches the encoder queue before the
// encoder sees m_endOfYuv. A second call finds both threads joined and only sets the flags again.
void CMp4Encoder::EndEncoderStages()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_endOfFrames = true;
    }
    m_queueChanged.notify_all();
    if (m_converterThread.joinable())
        m_converterThread.join();
    {
        // Without a converter (it never started) nothing more comes.
        std::lock_guard lock(m_queueMutex);
        m_endOfYuv = true;
    }
    m_queueChanged.notify_all();
    if (m_encoderThread.joinable())
        m_encoderThread.join();
}

// RGB frames become YUV on a stage of their own, so that the encoder works
// on one frame while the next is converted.
void CMp4Encoder::ConverterLoop()
{
    for (;;) {
        std::unique_lock lock(m_queueMutex);
        m_queueChanged.wait(lock, [this] {
            // Also waits for a free YUV frame, so at most kYuvFrames frames are ever in flight
            // past this stage.
            return (!m_ready.empty() && !m_yuvFree.empty()) || (m_endOfFrames && m_ready.empty()) || m_failed;
        });
        // An empty m_ready after waking means the end of frames, so every ready slot is converted
        // before the loop ends.
        if (m_failed || m_ready.empty())
            break;
        RgbSlot slot = std::move(m_ready.front());
        m_ready.pop_front();
        AVFrame* yuv = m_yuvFree.back();
        m_yuvFree.pop_back();
        lock.unlock();
        const bool converted = ConvertSlot(slot, yuv);
        lock.lock();
        // The slot goes back to the free list even when conversion failed.
        m_free.push_back(std::move(slot));
        if (converted)
            m_yuvReady.push_back(yuv);
        else
            m_yuvFree.push_back(yuv);
        lock.unlock();
        m_queueChanged.notify_all();
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_endOfYuv = true;
    }
    m_queueChanged.notify_all();
}

void CMp4Encoder::EncoderLoop()
{
    for (;;) {
        std::unique_lock lock(m_queueMutex);
        m_queueChanged.wait(lock, [this] { return !m_yuvReady.empty() || m_endOfYuv || m_failed; });
        // Every YUV frame already queued is encoded before the loop ends.
        if (m_failed || m_yuvReady.empty())
            break;
        AVFrame* yuv = m_yuvReady.front();
        m_yuvReady.pop_front();
        lock.unlock();
        if (EncodeFrame(yuv))
            ++m_framesEncoded;
        lock.lock();
        m_yuvFree.push_back(yuv);
        lock.unlock();
        m_queueChanged.notify_all();
    }
    // The flush writes the packets the encoder still holds; it is skipped after a failure.
    if (!m_failed && !DrainEncoder(true))
        ULVO_TRACE("Flushing encoder failed");
}

bool CMp4Encoder::ConvertSlot(RgbSlot& slot, AVFrame* yuv)
{
    // A frame still referenced elsewhere gets a new buffer here instead of being overwritten.
    if (av_frame_make_writable(yuv) < 0) {
        Fail("out of memory");
        return false;
    }
    const bool rgba = slot.format == SlotFormat::kRgba;
    const AVPixelFormat format = rgba ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    // Made at first use: each holds tables and slice threads of its own.
    SwsContext*& scaler = rgba ? m_fromRgba : m_fromRgb;
    if (!scaler)
        scaler = makeFrameScaler(m_width, m_height, format, AV_PIX_FMT_YUV420P, 1, 0);
    if (!scaler) {
        Fail("cannot set up the RGB scaler");
        return false;
    }
    AVFrame* source = borrowPixels(slot.pixels.get(), format, m_width, m_height);
    const bool scaled = scaleFrame(scaler, source, yuv);
    av_frame_free(&source);
    if (!scaled) {
        Fail("cannot convert a stitched frame");
        return false;
    }
    // The slot's pts, taken from the pending list when it was queued, goes with the frame into the
    // encoder.
    yuv->pts = slot.pts;
    return true;
}

bool CMp4Encoder::EncodeFrame(AVFrame* yuv)
{
    const int r = avcodec_send_frame(m_videoEncoder, yuv);
    if (r < 0) {
        ULVO_TRACE("编码错误！");
        Fail("encoding failed: " + averror(r));
        return false;
    }
    return DrainEncoder(false);
}

bool CMp4Encoder::DrainEncoder(bool flush)
{
    if (flush) {
        const int r = avcodec_send_frame(m_videoEncoder, nullptr);
        if (r < 0 && r != AVERROR_EOF) {
            Fail("flushing the encoder failed: " + averror(r));
            return false;
        }
    }
    for (;;) {
        const int r = avcodec_receive_packet(m_videoEncoder, m_encodedPacket);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            Fail("encoding failed: " + averror(r));
            return false;
        }
        if (!WritePacket(m_encodedPacket))
            return false;
    }
}

bool CMp4Encoder::WritePacket(AVPacket* packet)
{
    packet->stream_index = m_outVideo->index;
    // A zero duration becomes one encoder tick, which is one frame.
    if (packet->duration == 0)
        packet->duration = 1;
    // From frame ticks to the stream's time base, which the muxer may have changed while writing
    // the header.
    av_packet_rescale_ts(packet, m_videoEncoder->time_base, m_outVideo->time_base);
    std::lock_guard lock(m_muxMutex);
    const int r = av_interleaved_write_frame(m_out, packet);
    if (r < 0) {
        Fail("cannot write video: " + averror(r));
        return false;
    }
    return true;
}

bool CMp4Encoder::WriteAudioPacket(AVPacket* packet)
{
    const AVRational from = m_in->streams[m_audioIndex]->time_base;
    // The common start taken off the video is taken off the audio as well, in the audio's own time
    // base.
    const std::int64_t shift = av_rescale_q(m_commonStartUs, kMicroseconds, from);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= shift;
    av_packet_rescale_ts(packet, from, m_outAudio->time_base);
    packet->stream_index = m_outAudio->index;
    // The input's byte position means nothing in the output.
    packet->pos = -1;
    std::lock_guard lock(m_muxMutex);
    const int r = av_interleaved_write_frame(m_out, packet);
    if (r < 0) {
        Fail("cannot write audio: " + averror(r));
        return false;
    }
    return true;
}

void CMp4Encoder::PostProgress()
{
    if (!m_observer)
        return;
    // Only the job reports 10000, once the export has really ended.
    const std::int64_t size = std::max<std::int64_t>(m_inputSize, 1);
    // Bytes read over the input size, capped at 9999. For example, 250 MB read of 1000 MB gives
    // 2500.
    const auto progress = std::min<std::int64_t>(m_bytesRead * 10000 / size, kExportProgressDone - 1);
    m_observer->PostExportProgress(m_jobIndex, static_cast<int>(progress));
}

void CMp4Encoder::CloseAll()
{
    // The stages end before the contexts they use are freed.
    EndEncoderStages();
    if (m_out) {
        if (m_out->pb)
            avio_closep(&m_out->pb);
        avformat_free_context(m_out);
        m_out = nullptr;
    }
    avcodec_free_context(&m_videoEncoder);
    avcodec_free_context(&m_videoDecoder);
    if (m_in)
        avformat_close_input(&m_in);
    sws_freeContext(m_toI420);
    m_toI420 = nullptr;
    sws_freeContext(m_fromRgb);
    m_fromRgb = nullptr;
    sws_freeContext(m_fromRgba);
    m_fromRgba = nullptr;
    // Both lists are emptied, so a second CloseAll finds nothing left to free.
    for (AVFrame*& frame : m_yuvFree)
        av_frame_free(&frame);
    m_yuvFree.clear();
    for (AVFrame*& frame : m_yuvReady)
        av_frame_free(&frame);
    m_yuvReady.clear();
    av_frame_free(&m_decoded);
    av_packet_free(&m_encodedPacket);
    m_outVideo = nullptr;
    m_outAudio = nullptr;
}
