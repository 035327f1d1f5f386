#pragma once
// AVPlayer: plays one camera video at a time in a toolkit window. libVLC
// decodes each frame (RV32) into a buffer the player owns; once a frame is
// complete, libVLC's video thread uploads it and draws it stitched, in one
// of four views (AVPlayerViewMode), into an SDL window made on the media
// window, with OpenGL.
//
// Threads: every operation runs on the UI thread; libVLC's video thread
// runs the frame callbacks, its event thread the event callbacks (which
// should only post window messages; the end callback of frames the player
// refuses runs on the video thread). The player's GL context lives as long
// as the player's SDL window (Init to Release): its GL objects are made in
// it once on the UI thread, used on the video thread, which takes the
// context for each frame and lets it go again, and released in it by
// Release. The mutex guards the frame buffer, the window size and every
// SDL window call.

#include "player/avplayergl.h"
#include "platform/win32/windef.h"

#include <SDL2/SDL.h>
#include <vlc/vlc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AVPlayer;
using AVPlayerEventCallback = void (*)(AVPlayer* player);

struct AVPlayerOptions {
    // libVLC's arguments (tests quieten it and choose an audio output).
    std::vector<std::string> vlcArguments;
    // The SDL render driver whose OpenGL context the player draws in.
    std::string renderDriver = "opengl";
    // Runs for each new libVLC media player before it plays (tests hang an
    // audio output of their own on it).
    void (*onMediaPlayerCreated)(libvlc_media_player_t* mediaPlayer, void* user) = nullptr;
    void* onMediaPlayerCreatedUser = nullptr;
};

class AVPlayer {
public:
    AVPlayer();
    explicit AVPlayer(AVPlayerOptions options);
    ~AVPlayer();
    AVPlayer(const AVPlayer&) = delete;
    AVPlayer& operator=(const AVPlayer&) = delete;

    // Makes the libVLC instance (once), the SDL window on the media window,
    // its OpenGL renderer and the GL resources. False (traced) when any of
    // them cannot be made; Open calls it until it succeeds.
    [[nodiscard]] bool Init();
    // Stops the current video and starts this one. False (traced) when the
    // player cannot draw, or the file is missing, has no video or declares
    // frames larger than the player takes: the current video plays on then.
    // Frames that libVLC decodes larger than declared, beyond what the
    // player takes, are traced and end the playback through the end
    // callback.
    [[nodiscard]] bool Open(const std::wstring& path);
    void Stop();
    // Stops, and releases libVLC, the GL resources and the SDL objects.
    void Release();

    void Play();
    // Toggles pause, by libVLC's state at the call, which lags behind the
    // requests: asked while libVLC still opens the file, it pauses nothing.
    void Pause();
    // Pauses or resumes whatever state libVLC has reached: libVLC takes
    // the request in order with those before it.
    void SetPaused(bool paused);
    bool IsOpen() const;
    bool IsPlaying() const;
    // 0 to 1000.
    int GetPosition() const;
    // 0 to 1000; other values do nothing.
    void SetPosition(int position);
    std::int64_t GetTime() const;
    std::int64_t GetLength() const;
    void SeekBackward();
    void SeekForward();
    int GetVolume() const;
    // Slider value 0 and more; libVLC gets 1.3 times it.
    void SetVolume(int volume);
    void VolumeUp();
    void VolumeDown();

    void Resize(int width, int height);
    void SetViewMode(int viewMode);
    int GetViewMode() const { return m_viewMode.load(); }

    BOOL SetMediaWindow(HWND hwnd);
    BOOL SetPlayPanelWindow(HWND hwnd);
    HWND GetMediaWindow() const { return m_mediaWnd.load(); }
    HWND GetPlayPanelWindow() const { return m_playPanelWnd.load(); }

    void SetPlayingCallback(AVPlayerEventCallback callback) { m_onPlaying = callback; }
    void SetPositionChangedCallback(AVPlayerEventCallback callback) { m_onPositionChanged = callback; }
    void SetEndReachedCallback(AVPlayerEventCallback callback) { m_onEndReached = callback; }

    // Changes when Open starts a playback, after the previous one stopped:
    // an event callback that reads it names the playback it belongs to.
    unsigned PlaybackSerial() const { return m_playbackSerial.load(); }
    // Frames drawn into the window since the player was made.
    std::uint64_t FramesDisplayed() const { return m_framesDisplayed.load(); }
    // Where the drawing time went, summed over the frames drawn (benchmarks).
    struct DrawTimes {
        std::uint64_t frames = 0;
        double uploadSeconds = 0; // frame buffer to texture
        double renderSeconds = 0; // the view's GL calls
        double swapSeconds = 0;   // finishing the GL work and showing it
        // CPU time of the drawing thread over the three (llvmpipe's vertex
        // work and binning, the upload, the present; not its rasterising
        // threads): what a loaded machine does not inflate.
        double threadCpuSeconds = 0;
    };
    DrawTimes GetDrawTimes();
    unsigned VideoWidth() const { return m_videoWidth; }
    unsigned VideoHeight() const { return m_videoHeight; }

    // libVLC's callbacks.
    static void OnVlcEvent(const libvlc_event_t* event, void* data);
    static unsigned OnVlcFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                unsigned* lines);
    static void* OnVlcLock(void* opaque, void** planes);
    static void OnVlcUnlock(void* opaque, void* picture, void* const* planes);
    static void OnVlcDisplay(void* opaque, void* picture);

private:
    void ReleaseSdl();
    bool ReadVideoSize(libvlc_media_t* media);
    // Under m_mutex: uploads the frame in the buffer, draws it and shows it.
    void DrawLocked();

    AVPlayerOptions m_options;
    std::mutex m_mutex;

    // SDL and GL (UI thread; the video thread under m_mutex).
    SDL_Window* m_sdlWindow = nullptr;
    SDL_Renderer* m_sdlRenderer = nullptr;
    SDL_GLContext m_glContext = nullptr;
    bool m_sdlVideoHeld = false;
    std::unique_ptr<AVPlayerGL> m_gl;
    bool m_drawFailureTraced = false;

    // Under m_mutex.
    int m_windowWidth = 0;
    int m_windowHeight = 0;
    // Frames of the size libVLC's format callback gave.
    std::vector<std::uint8_t> m_frameBuffer;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    bool m_frameReady = false;
    DrawTimes m_drawTimes;

    // The size the file declares, written by Open before playback starts.
    unsigned m_videoWidth = 0;
    unsigned m_videoHeight = 0;
    // Raised when libVLC's frames are more than the player takes; lowered by Open.
    std::atomic<bool> m_framesRefused{false};
    std::atomic<unsigned> m_playbackSerial{0};

    std::atomic<int> m_viewMode{kViewParalell};
    std::atomic<std::uint64_t> m_framesDisplayed{0};

    libvlc_instance_t* m_vlcInstance = nullptr;
    libvlc_media_player_t* m_mediaPlayer = nullptr;
    libvlc_event_manager_t* m_eventManager = nullptr;

    std::atomic<HWND> m_mediaWnd{nullptr};
    std::atomic<HWND> m_playPanelWnd{nullptr};
    std::atomic<AVPlayerEventCallback> m_onPlaying{nullptr};
    std::atomic<AVPlayerEventCallback> m_onPositionChanged{nullptr};
    std::atomic<AVPlayerEventCallback> m_onEndReached{nullptr};
};
