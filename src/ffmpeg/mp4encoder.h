#pragma once
// Turns one camera MP4 into one exported MP4 on a thread of its own: the
// video is decoded and handed frame by frame (I420, full range) to a frame
// callback, whose RGB result comes back through EncodeRGBFrame (or
// EncodeRGBAFrame, or as 4:2:0 planes through EncodeYUVFrame) and is
// encoded as H.264; the audio packets are copied.
// The stages run on threads of their own, joined by short queues, so that
// they overlap: reading and decoding; the callbacks (the transcoder thread);
// RGB-to-YUV conversion (not for 4:2:0 frames); encoding and muxing.

#include "ffmpeg/cameramp4reader.h"
#include "platform/mfc/cstring.h"
#include "threadpool/locks.h"
#include "threadpool/thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class IExportObserver;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

class CMp4Encoder : public SorvelTool::Thread {
public:
    // timestampUs: time of the frame from the first video frame, in microseconds.
    using FrameCallback = void (*)(void* user, const std::uint8_t* i420, int width, int height, std::int64_t timestampUs);
    using StageCallback = void (*)(void* user);

    enum State { kIdle = 0, kRunning = 1, kStopRequested = 2, kFinished = 3 };

    CMp4Encoder();
    ~CMp4Encoder() override;
    CMp4Encoder(const CMp4Encoder&) = delete;
    CMp4Encoder& operator=(const CMp4Encoder&) = delete;

    void SetWndParam(IExportObserver* observer, int jobIndex);
    void SetCallbacks(FrameCallback frame, StageCallback begin, StageCallback end, void* user);
    // Optional: called on the transcoder thread once no more frame callbacks
    // come (complete, stopped or failed), before the encoder is drained. A
    // stitcher that hands its frames over later, from threads of its own,
    // returns from it only when every frame it was given has been handed
    // over or dropped.
    void SetDrainCallback(StageCallback drain) { m_drainCallback = drain; }
    // Opens input and output and starts the thread. False (with a reason in
    // GetFailureText) when anything is missing.
    [[nodiscard]] bool Start(const CString& input, const CString& output);
    // Asks a running transcoder to stop after its current packet.
    void Stop();
    int GetState() const { return m_state.load(); }
    // Signalled once the thread has ended, its outcome known (a manual-reset
    // event: it stays signalled). Never signalled when Start failed.
    HANDLE GetEndEvent() const { return m_hEnded; }
    // True once the thread has ended with a complete output.
    bool Succeeded() const { return m_succeeded.load(); }
    CString GetFailureText() const;
    // Join(): waits until the transcoder thread has ended (the callbacks have run).
    using SorvelTool::Thread::Join;

    // Ends the export as failed (from a callback: the stitcher could not
    // produce its frame).
    void ReportFailure(const std::string& reason) { Fail(reason); }

    // Called with width × height × 3 bytes of RGB, from the frame callback
    // or later from any one thread at a time. Frames are handed over in the
    // order of the frame callbacks, one per callback; each takes the timing
    // of its own.
    [[nodiscard]] bool EncodeRGBFrame(const std::uint8_t* data, int length);
    // The same with width × height × 4 bytes of RGBA (alpha is ignored) in a
    // buffer from NewFrameBuffer: the buffer changes hands without a copy,
    // and frame holds an empty one for the next frame afterwards (null when
    // the export has failed).
    using FrameBuffer = std::unique_ptr<std::uint8_t[]>;
    [[nodiscard]] bool EncodeRGBAFrame(FrameBuffer& frame);
    FrameBuffer NewFrameBuffer() const;
    // The same with the limited-range BT.601 planes of a YUV 4:2:0 frame of
    // the video's size (from NewYUVFrame): it goes to the encoder as it is.
    // The frame changes hands, and frame holds another afterwards (null when
    // the export has failed); make it writable before filling it.
    struct AVFrameFree {
        void operator()(AVFrame* frame) const;
    };
    using YUVFrame = std::unique_ptr<AVFrame, AVFrameFree>;
    [[nodiscard]] bool EncodeYUVFrame(YUVFrame& frame);
    // Null when out of memory.
    YUVFrame NewYUVFrame() const;

    CString GetInputPath() const { return m_inputPath; }
    float GetFrameRate() const { return m_frameRate; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    std::int64_t GetLUTOffset() const { return m_reader.lut_offset; }
    std::int64_t GetLUTSize() const { return m_reader.lut_size; }
    const std::uint8_t* GetGyroData() const { return m_reader.gyro_data.empty() ? nullptr : m_reader.gyro_data.data(); }
    int GetGyroDataSize() const { return m_reader.gyro_data_size; }
    int GetGyroDataLineSize() const { return m_reader.gyro_line_size; }
    // Frames handed to the callback and frames encoded so far.
    std::int64_t GetDecodedFrameCount() const { return m_framesDecoded.load(); }
    std::int64_t GetEncodedFrameCount() const { return m_framesEncoded.load(); }

    // The thread body.
    void Run() override;

private:
    struct DecodedFrame {
        std::vector<std::uint8_t> i420;
        std::int64_t pts = 0;    // encoder time base
        std::int64_t timeUs = 0; // from the first video frame
    };
    enum class SlotFormat { kRgb, kRgba };
    struct RgbSlot {
        FrameBuffer pixels; // room for four bytes per pixel
        SlotFormat format = SlotFormat::kRgb;
        std::int64_t pts = 0;
    };

    [[nodiscard]] bool OpenInput(const std::string& path);
    [[nodiscard]] bool OpenOutput(const std::string& path);
    [[nodiscard]] bool SetupVideoEncoder();
    [[nodiscard]] bool AddAudioStream();
    void CloseAll();
    void Fail(const std::string& reason);

    void ReaderLoop();
    [[nodiscard]] bool DecodeVideoPacket(AVPacket* packet);
    [[nodiscard]] bool DeliverFrame(AVFrame* frame);
    [[nodiscard]] bool WriteAudioPacket(AVPacket* packet);
    void PostProgress();

    // A free slot (waits for one), or none when the export has failed.
    [[nodiscard]] bool TakeFreeSlot(RgbSlot& slot);
    [[nodiscard]] bool QueueSlot(RgbSlot& slot, SlotFormat format);
    // The timing of the next frame handed over, in the order of the frame
    // callbacks; none when every frame given out has come back.
    std::optional<std::int64_t> NextPts();
    [[nodiscard]] bool QueueBuffer(FrameBuffer& frame, SlotFormat format);
    void ConverterLoop();
    void EncoderLoop();
    // Ends the conversion and encoder threads once they have taken every
    // frame queued (or at once after a failure).
    void EndEncoderStages();
    [[nodiscard]] bool ConvertSlot(RgbSlot& slot, AVFrame* yuv);
    [[nodiscard]] bool EncodeFrame(AVFrame* yuv);
    [[nodiscard]] bool DrainEncoder(bool flush);
    [[nodiscard]] bool WritePacket(AVPacket* packet);

    CString m_inputPath;
    CString m_outputPath;
    std::string m_outputPathNarrow;
    CameraMp4Reader m_reader;

    AVFormatContext* m_in = nullptr;
    AVFormatContext* m_out = nullptr;
    AVCodecContext* m_videoDecoder = nullptr;
    AVCodecContext* m_videoEncoder = nullptr;
    AVStream* m_outVideo = nullptr;
    AVStream* m_outAudio = nullptr;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    int m_width = -1;
    int m_height = -1;
    float m_frameRate = 29.97f;
    std::int64_t m_inputSize = 0;
    std::int64_t m_bytesRead = 0;
    // Samples the input's index lists and those read, of the video and the
    // audio; where the last listed sample ends, and the video frames that
    // lie whole within the file: a file cut short ends its data before its
    // index does.
    std::int64_t m_videoPacketsListed = 0;
    std::int64_t m_videoPacketsRead = 0;
    std::int64_t m_audioPacketsListed = 0;
    std::int64_t m_audioPacketsRead = 0;
    std::int64_t m_indexedEnd = 0;
    std::int64_t m_videoFramesInFile = 0;
    std::int64_t m_videoStartUs = 0;  // first video frame
    std::int64_t m_commonStartUs = 0; // earliest stream start: time zero of the output
    std::mutex m_pendingMutex;
    std::deque<std::int64_t> m_pendingPts; // of frames given to the callback, not yet handed back
    std::int64_t m_lastPts = -1;      // of the last decoded frame
    bool m_headerWritten = false;
    bool m_outputCreated = false;

    SwsContext* m_toI420 = nullptr;
    int m_toI420Format = -1;
    bool m_toI420FullRange = false;
    AVFrame* m_decoded = nullptr;

    IExportObserver* m_observer = nullptr;
    int m_jobIndex = 0;
    FrameCallback m_frameCallback = nullptr;
    StageCallback m_beginCallback = nullptr;
    StageCallback m_endCallback = nullptr;
    StageCallback m_drainCallback = nullptr;
    void* m_user = nullptr;

    std::atomic<int> m_state{kIdle};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_succeeded{false};
    std::atomic<std::int64_t> m_framesDecoded{0};
    std::atomic<std::int64_t> m_framesEncoded{0};
    mutable std::mutex m_failureMutex;
    std::string m_failure;

    HANDLE m_hEnded = nullptr;

    // One packet step runs under this lock; Stop takes it too.
    CriticalSectionLock m_packetLock;

    // Reader stage: demuxing, decoding and audio on a thread of its own.
    std::thread m_readerThread;
    std::mutex m_frameMutex;
    std::condition_variable m_frameChanged;
    std::deque<DecodedFrame> m_decodedFrames;
    std::vector<std::vector<std::uint8_t>> m_freeI420;
    bool m_endOfDecoding = false;
    std::atomic<bool> m_stopDecoding{false}; // the frame loop has ended
    std::atomic<bool> m_endOfInput{false};

    // Conversion and encoder stages.
    std::thread m_converterThread;
    std::thread m_encoderThread;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<RgbSlot> m_ready;
    std::vector<RgbSlot> m_free;
    bool m_endOfFrames = false;
    std::deque<AVFrame*> m_yuvReady;
    std::vector<AVFrame*> m_yuvFree;
    bool m_endOfYuv = false;
    SwsContext* m_fromRgb = nullptr;
    SwsContext* m_fromRgba = nullptr;
    AVPacket* m_encodedPacket = nullptr;
    std::mutex m_muxMutex;
};
