/*
 * Plays a video file through libVLC and draws its frames with OpenGL into an SDL window made on
 * the media window. Init makes the libVLC instance once, then the SDL window, renderer, context
 * and GL resources. Open reads the file's declared video size first, and only then stops the
 * current playback and starts a new media player with frame and event callbacks. On libVLC's video
 * thread, the format callback sizes the frame buffer, lock and unlock hold m_mutex while a frame
 * is decoded into it, and the display callback draws it with the context made current for that one
 * frame. Stop and Release take things down in reverse order.
 */
#include "player/avplayer.h"

#include "platform/mfc/stringutils.h"
#include "platform/sdl/sdlvideo.h"
#include "platform/win32/trace.h"
#include "platform/win32/window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <time.h>

namespace {

// Open attaches and Stop detaches this same list, so each attachment is undone.
constexpr libvlc_event_e kEvents[] = {libvlc_MediaPlayerPlaying, libvlc_MediaPlayerPositionChanged,
                                      libvlc_MediaPlayerEndReached};
// Bounds libVLC's local parse; ReadVideoSize polls up to one second beyond it before giving up.
constexpr int kParseTimeoutMs = 10000;
// Largest frame the player takes, declared or decoded: a camera video is
// 3456 x 1728; a frame of the budget is a 32 MiB buffer.
constexpr std::uint64_t kMaxVideoPixels = std::uint64_t{4096} * 2048;

// A zero side is refused too; the product is taken in 64 bits so that two large sides cannot wrap.
// Example: 3456 x 1728 = 5,971,968 pixels, under the budget of 8,388,608.
bool withinBudget(unsigned width, unsigned height)
{
    return width > 0 && height > 0 && std::uint64_t{width} * height <= kMaxVideoPixels;
}

// CPU time of the calling thread alone, in seconds; DrawLocked takes the difference around one
// frame's work.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The executable's folder with "/" separators.
std::string appFolder()
{
    std::wstring folder = GetAppDirectory().str();
    std::replace(folder.begin(), folder.end(), L'\\', L'/');
    return WideToUtf8(folder);
}

} // namespace

// Delegates with default options: the "opengl" driver, no libVLC arguments and no media-player
// hook.
AVPlayer::AVPlayer() : AVPlayer(AVPlayerOptions{}) {}

// The GL helper is made here, but Init's InitGLResources makes its GL objects.
AVPlayer::AVPlayer(AVPlayerOptions options)
    : m_options(std::move(options)), m_gl(std::make_unique<AVPlayerGL>(appFolder()))
{
}

AVPlayer::~AVPlayer()
{
    // Release stops playback before it frees the instance and the SDL objects, so no frame
    // callback is left running against them.
    Release();
}

bool AVPlayer::Init()
{
    // The instance survives a failed Init: a later call retries only the SDL part.
    if (!m_vlcInstance) {
        // argv points into m_options.vlcArguments, which lives as long as the player.
        std::vector<const char*> argv;
        for (const std::string& argument : m_options.vlcArguments)
            argv.push_back(argument.c_str());
        m_vlcInstance = libvlc_new(static_cast<int>(argv.size()), argv.data());
        if (!m_vlcInstance) {
            ULVO_TRACE("AVPlayer::Init: libVLC cannot start: %s", libvlc_errmsg() ? libvlc_errmsg() : "");
            return false;
        }
    }
    // Every failure below goes through ReleaseSdl, which nulls the window, so a window means that
    // Init already succeeded.
    if (m_sdlWindow)
        return true;

    RECT rc{};
    if (!GetWindowRect(GetMediaWindow(), &rc)) {
        ULVO_TRACE("AVPlayer::Init: no media window");
        return false;
    }
    // Paired with ReleaseSdlVideo in ReleaseSdl through m_sdlVideoHeld, so any later failure still
    // lets it go.
    if (!ulvo::sdl::AcquireSdlVideo())
        return false;
    m_sdlVideoHeld = true;

    // Held to the end of Init, so the video thread never sees a half-made window; each failure
    // path calls ReleaseSdl under it.
    std::lock_guard lock(m_mutex);
    m_windowWidth = rc.right - rc.left;
    m_windowHeight = rc.bottom - rc.top;
    m_sdlWindow = SDL_CreateWindowWithFlagsFrom(GetMediaWindow(), SDL_WINDOW_OPENGL);
    if (!m_sdlWindow) {
        ReleaseSdl();
        return false;
    }
    // Asked for before the renderer makes its context.
    ulvo::sdl::RequestViewerGLAttributes();
    m_sdlRenderer = ulvo::sdl::CreateRendererByName(m_sdlWindow, m_options.renderDriver.c_str(),
                                                     SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    // The renderer leaves its context current on this thread.
    m_glContext = m_sdlRenderer ? SDL_GL_GetCurrentContext() : nullptr;
    // Covers both a missing renderer and a renderer without a GL context; only the second case is
    // traced here.
    if (!m_glContext) {
        if (m_sdlRenderer)
            ULVO_TRACE("Couldn't create renderer: driver \"%s\" has no OpenGL context",
                       m_options.renderDriver.c_str());
        ReleaseSdl();
        return false;
    }
    // The stitch programs are GLSL 1.30: OpenGL ES cannot run them.
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 30) {
        ULVO_TRACE("Couldn't create renderer: driver \"%s\" gives %s, not desktop OpenGL 3.0",
                   m_options.renderDriver.c_str(), reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        ReleaseSdl();
        return false;
    }
    SDL_GL_SetSwapInterval(1);
    // Once the GL objects are made, the context is let go from the UI thread so that the video
    // thread can make it current for each frame.
    const bool made = m_gl->InitGLResources(m_windowWidth, m_windowHeight);
    SDL_GL_MakeCurrent(m_sdlWindow, nullptr);
    if (!made) {
        ReleaseSdl();
        return false;
    }
    return true;
}

bool AVPlayer::ReadVideoSize(libvlc_media_t* media)
{
    // A nonzero return means that the parse did not start, so nothing is waited for.
    if (libvlc_media_parse_with_options(media, libvlc_media_parse_local, kParseTimeoutMs) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kParseTimeoutMs + 1000);
    libvlc_media_parsed_status_t status;
    // Status 0 means not parsed yet; polling every 2 ms ends at any other status or at the
    // deadline, and only "done" is accepted below.
    while ((status = libvlc_media_get_parsed_status(media)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (status != libvlc_media_parsed_status_done)
        return false;

    libvlc_media_track_t** tracks = nullptr;
    const unsigned count = libvlc_media_tracks_get(media, &tracks);
    unsigned width = 0, height = 0;
    // The first video track gives the size; any later video tracks are ignored.
    for (unsigned i = 0; i < count; ++i) {
        if (tracks[i]->i_type == libvlc_track_video && tracks[i]->video) {
            width = tracks[i]->video->i_width;
            height = tracks[i]->video->i_height;
            break;
        }
    }
    if (tracks)
        libvlc_media_tracks_release(tracks, count);
    if (width == 0 || height == 0)
        return false;
    if (!withinBudget(width, height)) {
        ULVO_TRACE("AVPlayer::Open: a video of %u x %u is more than the player shows", width, height);
        return false;
    }
    // Written only on success, so a refused file leaves the current video's size alone.
    m_videoWidth = width;
    m_videoHeight = height;
    return true;
}

bool AVPlayer::Open(const std::wstring& path)
{
    const std::string utf8 = WideToUtf8(path);
    // Also runs when the instance exists but the window does not, for example after an earlier SDL
    // failure.
    if (!m_vlcInstance || !m_sdlWindow) {
        if (!Init())
            return false;
    }
    if (utf8.empty() || !m_vlcInstance)
        return false;

    // The file is read before the current video stops: one that cannot be
    // played leaves it playing.
    libvlc_media_t* media = libvlc_media_new_path(m_vlcInstance, utf8.c_str());
    if (!media) {
        ULVO_TRACE("AVPlayer::Open: no media for %s", utf8.c_str());
        return false;
    }
    if (!ReadVideoSize(media)) {
        ULVO_TRACE("AVPlayer::Open: %s cannot be read or has no video", utf8.c_str());
        libvlc_media_release(media);
        return false;
    }
    // Reached only once the new file has proven readable.
    Stop();
    // Lowered before the new player exists, so a refusal from the old playback cannot silence the
    // new one's end event.
    m_framesRefused = false;
    // Raised after Stop has detached the old events, so no event of the old playback can read the
    // new serial.
    ++m_playbackSerial;
    m_mediaPlayer = libvlc_media_player_new_from_media(media);
    // The media player holds its own reference, so the local one is released.
    libvlc_media_release(media);
    // The old playback is already stopped here, so the player is left with nothing open.
    if (!m_mediaPlayer) {
        ULVO_TRACE("AVPlayer::Open: no media player for %s", utf8.c_str());
        return false;
    }
    // The frame buffer is made when libVLC tells the size of the frames it
    // decodes, which a file's header may not.
    libvlc_video_set_format_callbacks(m_mediaPlayer, OnVlcFormat, nullptr);
    // The same this reaches OnVlcFormat through *opaque.
    libvlc_video_set_callbacks(m_mediaPlayer, OnVlcLock, OnVlcUnlock, OnVlcDisplay, this);
    if (m_options.onMediaPlayerCreated)
        m_options.onMediaPlayerCreated(m_mediaPlayer, m_options.onMediaPlayerCreatedUser);

    // Attached before playing, so that the playing event is not missed.
    m_eventManager = libvlc_media_player_event_manager(m_mediaPlayer);
    for (libvlc_event_e type : kEvents)
        libvlc_event_attach(m_eventManager, type, OnVlcEvent, this);
    if (libvlc_media_player_play(m_mediaPlayer) != 0) {
        ULVO_TRACE("AVPlayer::Open: %s does not play", utf8.c_str());
        // Detaches the events and releases the player made above.
        Stop();
        return false;
    }
    return true;
}

void AVPlayer::Stop()
{
    // m_eventManager is set only together with m_mediaPlayer, so it is valid below.
    if (!m_mediaPlayer)
        return;
    // Detached before stopping, so no event callback starts during teardown.
    for (libvlc_event_e type : kEvents)
        libvlc_event_detach(m_eventManager, type, OnVlcEvent, this);
    // Returns once libVLC's threads for this media player are gone.
    libvlc_media_player_stop(m_mediaPlayer);
    libvlc_media_player_release(m_mediaPlayer);
    m_mediaPlayer = nullptr;
    m_eventManager = nullptr;
    // Taken after libVLC's threads are gone; it clears the ready flag the display callback sets.
    std::lock_guard lock(m_mutex);
    m_frameReady = false;
}

void AVPlayer::ReleaseSdl()
{
    if (m_sdlWindow) {
        // The GL resources are freed only when their context can be made current on this thread.
        if (m_glContext && ulvo::sdl::MakeContextCurrentForRelease(m_sdlWindow, m_glContext)) {
            m_gl->ResetGLResources();
            ulvo::sdl::ReleaseContext(m_sdlWindow);
        } else if (m_gl->HasGLResources()) {
            // Their destructors would call GL with no context current: they
            // are left to the context, which frees them with it.
            ULVO_TRACE("AVPlayer: the GL objects are left to their context");
            (void)m_gl.release();
            // A fresh helper with no resources, so that a later Init can make its own.
            m_gl = std::make_unique<AVPlayerGL>(appFolder());
        }
        // The renderer goes before the window it was made on.
        if (m_sdlRenderer)
            SDL_DestroyRenderer(m_sdlRenderer);
        SDL_DestroyWindow(m_sdlWindow);
    }
    m_sdlRenderer = nullptr;
    m_glContext = nullptr;
    m_sdlWindow = nullptr;
    // Lets a failure on the next window be traced once again.
    m_drawFailureTraced = false;
    // ReleaseSdl also runs on Init failures before AcquireSdlVideo succeeded; the flag keeps the
    // acquire and the release paired.
    if (m_sdlVideoHeld) {
        ulvo::sdl::ReleaseSdlVideo();
        m_sdlVideoHeld = false;
    }
}

void AVPlayer::Release()
{
    Stop();
    if (m_vlcInstance) {
        libvlc_release(m_vlcInstance);
        m_vlcInstance = nullptr;
    }
    // Held as on Init's failure paths, so that ReleaseSdl never runs concurrently with a draw.
    std::lock_guard lock(m_mutex);
    ReleaseSdl();
}

void AVPlayer::Play()
{
    if (m_mediaPlayer)
        libvlc_media_player_play(m_mediaPlayer);
}

void AVPlayer::Pause()
{
    if (m_mediaPlayer)
        libvlc_media_player_pause(m_mediaPlayer);
}

void AVPlayer::SetPaused(bool paused)
{
    if (m_mediaPlayer)
        libvlc_media_player_set_pause(m_mediaPlayer, paused ? 1 : 0);
}

bool AVPlayer::IsOpen() const { return m_mediaPlayer != nullptr; }

bool AVPlayer::IsPlaying() const
{
    return m_mediaPlayer && libvlc_media_player_is_playing(m_mediaPlayer) == 1;
}

int AVPlayer::GetPosition() const
{
    if (!m_mediaPlayer)
        return 0;
    // libVLC answers -1 before the input runs.
    return std::max(0, static_cast<int>(libvlc_media_player_get_position(m_mediaPlayer) * 1000.0f));
}

void AVPlayer::SetPosition(int position)
{
    // Example: 250 becomes 0.25 of the length.
    if (m_mediaPlayer && position >= 0 && position <= 1000)
        libvlc_media_player_set_position(m_mediaPlayer, static_cast<float>(position / 1000.0));
}

std::int64_t AVPlayer::GetTime() const { return m_mediaPlayer ? libvlc_media_player_get_time(m_mediaPlayer) : 0; }

std::int64_t AVPlayer::GetLength() const { return m_mediaPlayer ? libvlc_media_player_get_length(m_mediaPlayer) : 0; }

void AVPlayer::SeekBackward()
{
    if (!m_mediaPlayer)
        return;
    // Example: at 3000 ms, 3000 - 5000 is clamped to 0.
    libvlc_media_player_set_time(m_mediaPlayer, std::max<libvlc_time_t>(0, GetTime() - 5000));
}

void AVPlayer::SeekForward()
{
    if (!m_mediaPlayer)
        return;
    const std::int64_t length = GetLength();
    std::int64_t time = GetTime() + 5000;
    // An unknown length (0 or -1) bounds nothing.
    if (length > 0)
        time = std::min(time, length);
    // Example: at 118000 ms with a length of 120000, 123000 becomes 120000.
    libvlc_media_player_set_time(m_mediaPlayer, time);
}

int AVPlayer::GetVolume() const { return m_mediaPlayer ? libvlc_audio_get_volume(m_mediaPlayer) : 0; }

void AVPlayer::SetVolume(int volume)
{
    if (m_mediaPlayer && volume >= 0)
        libvlc_audio_set_volume(m_mediaPlayer, static_cast<int>(volume * 1.3));
}

// Both step libVLC's own volume: going through SetVolume would scale it
// once more.
void AVPlayer::VolumeUp()
{
    if (m_mediaPlayer)
        libvlc_audio_set_volume(m_mediaPlayer, static_cast<int>(std::ceil(GetVolume() * 1.1)));
}

void AVPlayer::VolumeDown()
{
    if (m_mediaPlayer)
        libvlc_audio_set_volume(m_mediaPlayer, static_cast<int>(std::floor(GetVolume() * 0.9)));
}

void AVPlayer::Resize(int width, int height)
{
    // Only records the size; the next DrawLocked compares it with the GL helper's and resizes the
    // GL objects there, in the context.
    std::lock_guard lock(m_mutex);
    m_windowWidth = width;
    m_windowHeight = height;
    if (m_sdlWindow)
        SDL_SetWindowSize(m_sdlWindow, width, height);
}

// Atomic, because DrawLocked reads it on the video thread for each frame.
void AVPlayer::SetViewMode(int viewMode) { m_viewMode = viewMode; }

AVPlayer::DrawTimes AVPlayer::GetDrawTimes()
{
    // Returned as a copy under the lock, because DrawLocked adds to the totals under the same
    // mutex.
    std::lock_guard lock(m_mutex);
    return m_drawTimes;
}

BOOL AVPlayer::SetMediaWindow(HWND hwnd)
{
    // Registry handles are never reused, so a handle to a destroyed window fails here.
    if (!IsWindow(hwnd))
        return FALSE;
    m_mediaWnd = hwnd;
    return TRUE;
}

BOOL AVPlayer::SetPlayPanelWindow(HWND hwnd)
{
    if (!IsWindow(hwnd))
        return FALSE;
    m_playPanelWnd = hwnd;
    return TRUE;
}

void AVPlayer::OnVlcEvent(const libvlc_event_t* event, void* data)
{
    // data is the this that Open passed to libvlc_event_attach.
    auto* player = static_cast<AVPlayer*>(data);
    if (!player || !event)
        return;
    // The callback is read once from its atomic, so a concurrent Set... call cannot change it
    // partway through the call.
    AVPlayerEventCallback callback = nullptr;
    switch (event->type) {
    case libvlc_MediaPlayerPlaying: callback = player->m_onPlaying; break;
    case libvlc_MediaPlayerEndReached:
        // A refused format has already reported the end.
        if (player->m_framesRefused)
            return;
        callback = player->m_onEndReached;
        break;
    case libvlc_MediaPlayerPositionChanged: callback = player->m_onPositionChanged; break;
    default: break;
    }
    if (callback)
        callback(player);
}

// libVLC's video output starts with the size of the pictures it decodes.
// Within the budget, it hands them over as 32-bit frames (B, G, R, 255) of
// the size the file declared (the pictures' visible part, checked by
// Open), in a buffer made for them. Beyond it, nothing is decoded for the
// window, and the player ends the playback as its end does.
unsigned AVPlayer::OnVlcFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                               unsigned* lines)
{
    auto* player = static_cast<AVPlayer*>(*opaque);
    if (!withinBudget(*width, *height)) {
        ULVO_TRACE("AVPlayer: libVLC decodes frames of %u x %u: more than the player shows", *width, *height);
        // Only the first refusal in a playback calls the end callback; later format calls just
        // trace.
        if (!player->m_framesRefused.exchange(true))
            if (AVPlayerEventCallback callback = player->m_onEndReached)
                callback(player);
        // Returning 0 tells libVLC that the format failed, so no frame callbacks follow for it.
        return 0;
    }
    std::memcpy(chroma, "RV32", 4);
    *width = player->m_videoWidth;
    *height = player->m_videoHeight;
    // Example: 3456 wide gives a pitch of 13,824 bytes, and with 1728 lines a buffer of 23,887,872
    // bytes.
    pitches[0] = *width * 4;
    lines[0] = *height;
    // The buffer is replaced under the mutex, so that no draw reads it while it changes.
    std::lock_guard lock(player->m_mutex);
    player->m_frameBuffer.assign(static_cast<size_t>(pitches[0]) * lines[0], 0);
    player->m_frameWidth = static_cast<int>(*width);
    player->m_frameHeight = static_cast<int>(*height);
    // A new size makes the previous frame's contents meaningless.
    player->m_frameReady = false;
    return 1;
}

// libVLC decodes the next frame into the player's buffer, under the mutex
// until the unlock callback.
void* AVPlayer::OnVlcLock(void* opaque, void** planes)
{
    auto* player = static_cast<AVPlayer*>(opaque);
    // Unlocked in OnVlcUnlock, so the mutex spans the whole decode and Resize, Release and draws
    // wait for it; the returned picture identifier is unused.
    player->m_mutex.lock();
    planes[0] = player->m_frameBuffer.data();
    return nullptr;
}

void AVPlayer::OnVlcUnlock(void* opaque, void*, void* const*)
{
    static_cast<AVPlayer*>(opaque)->m_mutex.unlock();
}

// The frame in the buffer is complete: draw it.
void AVPlayer::OnVlcDisplay(void* opaque, void*)
{
    auto* player = static_cast<AVPlayer*>(opaque);
    // Taken again after unlock, because DrawLocked needs the buffer, the window size and the SDL
    // window together.
    std::lock_guard lock(player->m_mutex);
    player->m_frameReady = true;
    player->DrawLocked();
}

void AVPlayer::DrawLocked()
{
    // Before Init succeeds or after Release, frames are decoded but not drawn.
    if (!m_sdlWindow || !m_glContext)
        return;
    if (SDL_GL_MakeCurrent(m_sdlWindow, m_glContext) != 0) {
        if (!m_drawFailureTraced)
            ULVO_TRACE("AVPlayer: the GL context cannot be made current: %s", SDL_GetError());
        m_drawFailureTraced = true;
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    bool drawn = true;
    // The GL objects are resized only when the window size recorded by Resize differs from theirs.
    if (m_gl->WindowWidth() != m_windowWidth || m_gl->WindowHeight() != m_windowHeight)
        drawn = m_gl->Resize(m_windowWidth, m_windowHeight);
    if (drawn)
        drawn = m_gl->UploadFrame(m_frameBuffer.data(), m_frameWidth, m_frameHeight);
    const Clock::time_point uploaded = Clock::now();
    if (drawn)
        drawn = m_gl->Render(m_viewMode) == 0;
    // Traced once for each window, as the failure to make the context current is.
    if (!drawn && !m_drawFailureTraced) {
        ULVO_TRACE("AVPlayer: a frame was not drawn (view %d, window %d x %d)", m_viewMode.load(), m_windowWidth,
                   m_windowHeight);
        m_drawFailureTraced = true;
    }
    const Clock::time_point rendered = Clock::now();
    // The swap and the timings happen whether or not the frame was drawn.
    SDL_GL_SwapWindow(m_sdlWindow);
    const Clock::time_point swapped = Clock::now();
    ++m_drawTimes.frames;
    m_drawTimes.uploadSeconds += seconds(start, uploaded);
    m_drawTimes.renderSeconds += seconds(uploaded, rendered);
    m_drawTimes.swapSeconds += seconds(rendered, swapped);
    m_drawTimes.threadCpuSeconds += threadCpuSeconds() - cpuStart;
    // Lets the context go, so that the UI thread can make it current in ReleaseSdl.
    SDL_GL_MakeCurrent(m_sdlWindow, nullptr);
    // Counts each call that got the context, whether or not the frame was drawn.
    ++m_framesDisplayed;
}
