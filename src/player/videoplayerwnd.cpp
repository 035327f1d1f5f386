/*
 * Hosts the video player. VideoPlayerWnd lays out and creates the media, panel, title and
 * edge-button part windows, then wires their handles together; CMediaWnd owns the AVPlayer engine,
 * the playlist and the last opened path. Engine callbacks run on libVLC's event thread as static
 * functions. They find their window through a mutex-guarded registry keyed by the engine's
 * address, then post messages carrying the window as an IPlayTimeSource and the playback serial.
 * The media window handles end of playback and the panel's play, pause, seek, volume and view
 * requests; the player window handles edge-button placement and playlist steps.
 */
#include "player/videoplayerwnd.h"

#include "platform/win32/trace.h"
#include "player/meadiaui.h"
#include "player/partwnd.h"

#include <map>
#include <mutex>

using namespace DuiLib;
using namespace partwnd;

namespace {

// Media windows by their engine, for libVLC's event thread.
std::mutex& RegistryMutex()
{
    // A function-local static is built on first use, so the registry and its mutex exist before
    // any window's constructor touches them, whatever the order of static initialization.
    static std::mutex mutex;
    return mutex;
}
std::map<const AVPlayer*, CMediaWnd*>& Registry()
{
    static std::map<const AVPlayer*, CMediaWnd*> registry;
    return registry;
}

} // namespace

// ------------------------------------------------------------ media window

DUI_BEGIN_MESSAGE_MAP(CMediaWnd, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_MOUSEENTER, OnMouseEnter)
DUI_ON_MSGTYPE(DUI_MSGTYPE_MOUSELEAVE, OnMouseLeave)
DUI_END_MESSAGE_MAP()

CMediaWnd::CMediaWnd() : CMediaWnd(AVPlayerOptions{}) {}

// The window registers at construction, before InitWindow hands the engine its callbacks, so every
// callback can find this window.
CMediaWnd::CMediaWnd(AVPlayerOptions options) : m_player(std::move(options))
{
    std::lock_guard lock(RegistryMutex());
    Registry()[&m_player] = this;
}

CMediaWnd::~CMediaWnd()
{
    {
        std::lock_guard lock(RegistryMutex());
        // The entry is erased under the lock before Stop, so a callback that runs during or after
        // the stop finds no entry and posts nothing for a window being destroyed.
        Registry().erase(&m_player);
    }
    m_player.Stop();
}

// These handlers are bound in the message map but do nothing.
void CMediaWnd::OnMouseEnter(TNotifyUI&) {}
void CMediaWnd::OnMouseLeave(TNotifyUI&) {}

void CMediaWnd::InitWindow()
{
    if (!m_player.SetMediaWindow(m_hWnd))
        ULVO_TRACE("CMediaWnd: the engine refused the media window");
    // The callbacks are static and receive only the engine, so they reach this window through the
    // registry rather than through a this pointer.
    m_player.SetPlayingCallback(&CMediaWnd::OnPlaying);
    m_player.SetPositionChangedCallback(&CMediaWnd::OnPositionChanged);
    m_player.SetEndReachedCallback(&CMediaWnd::OnEndReached);
}

// Drops the event when the engine is no longer registered. End reached goes to the media window
// itself, which checks the serial against the current playback. Playing and position changes go
// straight to the panel, with wParam pointing to the media window as its time source.
void CMediaWnd::PostPlayerMessage(AVPlayer* player, UINT message)
{
    if (!player)
        return;
    LPARAM serial = 0;
    IPlayTimeSource* clock = nullptr;
    {
        std::lock_guard lock(RegistryMutex());
        const auto it = Registry().find(player);
        if (it == Registry().end())
            return;
        // The serial is read while the lock still shows the window alive, so it belongs to this
        // window's engine.
        serial = static_cast<LPARAM>(player->PlaybackSerial());
        // The panel reads the clock on the UI thread; the media window
        // outlives the panel.
        clock = it->second;
    }
    const HWND media = player->GetMediaWindow();
    const HWND panel = player->GetPlayPanelWindow();
    // Nothing is posted while the media window, its parent or the panel's parent is gone, for
    // example during teardown.
    if (!IsWindow(media) || !IsWindow(::GetParent(media)) || !IsWindow(::GetParent(panel)))
        return;
    ::PostMessage(message == WM_PLAYER_END_REACHED ? media : panel, message, reinterpret_cast<WPARAM>(clock), serial);
}

void CMediaWnd::OnPlaying(AVPlayer* player) { PostPlayerMessage(player, WM_PLAYER_PLAYING); }
void CMediaWnd::OnPositionChanged(AVPlayer* player) { PostPlayerMessage(player, WM_PLAYER_POSITION_CHANGED); }
void CMediaWnd::OnEndReached(AVPlayer* player) { PostPlayerMessage(player, WM_PLAYER_END_REACHED); }

std::int64_t CMediaWnd::GetTime() const { return m_player.GetTime(); }
std::int64_t CMediaWnd::GetLength() const { return m_player.GetLength(); }
int CMediaWnd::GetPosition() const { return m_player.GetPosition(); }

bool CMediaWnd::OpenFile(LPCTSTR path)
{
    // On failure m_openedPath and m_paused keep their values, so PlayPause can still reopen the
    // earlier video.
    if (!path || !m_player.Open(std::wstring(path)))
        return false;
    m_openedPath = path;
    m_paused = false;
    return true;
}

bool CMediaWnd::PlayPause(bool play)
{
    // A pause always returns true, even when nothing is open.
    if (!play) {
        // Not libVLC's toggle: a pause asked while libVLC still opens the
        // file, or before a resume took effect, would play on.
        if (m_player.IsOpen()) {
            m_player.SetPaused(true);
            m_paused = true;
        }
        return true;
    }
    if (m_player.IsOpen()) {
        m_player.Play();
        m_paused = false;
        return true;
    }
    // An empty path means nothing was ever opened, so there is nothing to reopen.
    if (m_openedPath.IsEmpty())
        return false;
    if (!OpenFile(m_openedPath.GetString())) {
        ULVO_TRACEW(L"CMediaWnd: %ls cannot be opened again", m_openedPath.GetString());
        return false;
    }
    return true;
}

bool CMediaWnd::IsPlaying() const { return m_player.IsPlaying(); }

void CMediaWnd::Stop() { m_player.Stop(); }

void CMediaWnd::SetControlWindows(HWND playPanel, HWND title, HWND preButton, HWND nextButton)
{
    // The handles are kept for later SendMessage calls and for the edge buttons' hover handling in
    // HandleMessage.
    m_hPlayPanel = playPanel;
    m_hTitle = title;
    m_hPreButton = preButton;
    m_hNextButton = nextButton;
    if (!m_player.SetPlayPanelWindow(playPanel))
        ULVO_TRACE("CMediaWnd: the engine refused the play panel window");
    UpdateHoverZones();
}

void CMediaWnd::SetPlaylist(const CString& path) { m_list.SetPlaylist(path); }

CString CMediaWnd::GetCurrentFilePath() const { return m_list.GetCurrentFilePath(); }

bool CMediaWnd::OpenCurrent()
{
    const CString path = m_list.GetCurrentFilePath();
    return OpenFile(path.GetString());
}

// The file is opened only when the list actually moved. A failed open leaves the list on the new
// entry.
bool CMediaWnd::PlayNext() { return m_list.Next() && OpenCurrent(); }
bool CMediaWnd::PlayPrevious() { return m_list.Previous() && OpenCurrent(); }

// The order is pause, recompute the zones, re-attach the media window, resize to the client size,
// then resume. A 1280 by 720 client area gives Resize(1280, 720).
void CMediaWnd::Resize(bool)
{
    // By the last request, not by libVLC's state: a video paused a moment
    // ago may still report playing, and must not be resumed.
    const bool playing = m_player.IsOpen() && !m_paused;
    if (playing)
        m_player.SetPaused(true);
    UpdateHoverZones();
    if (!m_player.SetMediaWindow(m_hWnd))
        ULVO_TRACE("CMediaWnd: the engine refused the media window");
    RECT rc{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &rc);
    // A client rectangle starts at 0,0, so the differences equal right and bottom.
    m_player.Resize(rc.right - rc.left, rc.bottom - rc.top);
    if (playing)
        m_player.Play();
}

void CMediaWnd::UpdateHoverZones()
{
    // The zones are recomputed from the window and m_hoverZoneSize, which is 47.
    const partwnd::HoverZones zones = partwnd::EdgeHoverZones(m_hWnd, m_hoverZoneSize);
    m_rcPrevZone = zones.prev;
    m_rcNextZone = zones.next;
}

LRESULT CMediaWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // The base handler runs first and its result is always returned; the cases below only add
    // work.
    const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_CREATE:
        m_PaintManager.SetHoverTime(100);
        break;
    case WM_SIZE:
        UpdateHoverZones();
        break;
    case WM_PLAYER_END_REACHED:
        // A late end of an earlier playback must not stop this one.
        if (static_cast<unsigned>(lParam) == m_player.PlaybackSerial()) {
            m_player.Stop();
            // Sent, not posted: a play asked before a posted end arrived
            // would be shown as stopped.
            ::SendMessage(m_hPlayPanel, WM_PLAYER_END_REACHED, 0, lParam);
        }
        break;
    case WM_PLAYER_SEEK:
        m_player.SetPosition(static_cast<int>(wParam));
        break;
    case WM_PLAYER_PAUSE:
        (void)PlayPause(false);
        break;
    case WM_PLAYER_PLAY:
        // The panel shows playing since the click: it hears when nothing plays.
        if (!PlayPause(true))
            ::SendMessage(m_hPlayPanel, WM_PLAYER_END_REACHED, 0, static_cast<LPARAM>(m_player.PlaybackSerial()));
        break;
    case WM_PLAYER_SET_VOLUME:
        m_player.SetVolume(static_cast<int>(wParam));
        break;
    case WM_PLAYER_SET_VIEW_MODE:
        m_player.SetViewMode(static_cast<int>(wParam));
        break;
    case WM_MOUSEMOVE:
        // GET_X_LPARAM and GET_Y_LPARAM keep negative coordinates, which LOWORD and HIWORD would
        // not.
        partwnd::LeaveEdgeButtons(m_hWnd, {m_rcPrevZone, m_rcNextZone}, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)},
                                  m_hPreButton, m_hNextButton);
        break;
    case WM_MOUSEHOVER:
        partwnd::AskForEdgeButton(m_hWnd, {m_rcPrevZone, m_rcNextZone}, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)},
                                  m_hPreButton, m_hNextButton);
        break;
    default:
        break;
    }
    return result;
}

// ----------------------------------------------------------- player window

VideoPlayerWnd::VideoPlayerWnd() = default;
VideoPlayerWnd::VideoPlayerWnd(AVPlayerOptions options) : m_media(std::move(options)) {}

VideoPlayerWnd::~VideoPlayerWnd()
{
    // Both popups are destroyed here. The next button's parent is the desktop, so destroying this
    // window would not take it down.
    DestroyPopups({m_nextButton.GetHWND(), m_preButton.GetHWND()});
}

CControlUI* VideoPlayerWnd::CreateControl(LPCTSTR pstrClass)
{
    // The match ignores case, and each of the three tags gets a CMeadiaUI host control. Any other
    // class, or a null one, returns null.
    if (!pstrClass)
        return nullptr;
    const CDuiString tag(pstrClass);
    for (const wchar_t* name : {L"WndMediaPlayer", L"PlayPanelUI", L"WndMediaTitle"})
        if (tag.CompareNoCase(name) == 0)
            return new CMeadiaUI;
    return nullptr;
}

void VideoPlayerWnd::InitWindow()
{
    // Child windows are placed in the client area: client coordinates.
    RECT w{0, 0, 0, 0};
    ::GetClientRect(m_hWnd, &w);
    CControlUI* panelRow = m_PaintManager.FindControl(L"playpanel");
    // The panel's height comes from the skin's "playpanel" fixed height, or 0 when the skin lacks
    // that control.
    const PartRects parts = LayOutParts(w, kTitleHeight, panelRow ? panelRow->GetFixedHeight() : 0);
    m_rcTitle = parts.title;
    m_rcMedia = parts.middle;
    m_rcPlayPanel = parts.panel;

    // The media window stays hidden until a video plays.
    if (CreateChildPart(m_media, m_hWnd, L"MediaWnd", m_rcMedia))
        HostPart(HostControl(m_PaintManager, L"media"), m_media.GetHWND(), m_rcMedia, false);
    if (CreateChildPart(m_playPanel, m_hWnd, L"PlayPanelWnd", m_rcPlayPanel)) {
        m_playPanel.ShowWindow(true, true);
        HostPart(HostControl(m_PaintManager, L"playpanelUI"), m_playPanel.GetHWND(), m_rcPlayPanel, true);
    }
    if (CreateChildPart(m_title, m_hWnd, L"MediaTitleWnd", m_rcTitle))
        HostPart(HostControl(m_PaintManager, L"videotitle"), m_title.GetHWND(), m_rcTitle, true);
    CreateEdgeButton(m_preButton, L"CPreButtonWnd");
    // Only a created next button is moved to the desktop.
    if (CreateEdgeButton(m_nextButton, L"CNextButtonWnd"))
        ::SetParent(m_nextButton.GetHWND(), GetDesktopWindow());
    // The handles are linked only after every part exists, so the panel and the media window
    // receive real windows.
    m_playPanel.SetMediaWindow(m_media.GetHWND());
    m_media.SetControlWindows(m_playPanel.GetHWND(), m_title.GetHWND(), m_preButton.GetHWND(),
                              m_nextButton.GetHWND());
    m_preButton.SetTarget(m_hWnd);
    m_nextButton.SetTarget(m_hWnd);
}

bool VideoPlayerWnd::PlayVideo(LPCTSTR path)
{
    // On failure nothing is shown and the title is unchanged.
    if (!path || !m_media.OpenFile(path))
        return false;
    if (CMeadiaUI* host = HostControl(m_PaintManager, L"media"))
        host->SetVisible(true);
    m_media.ShowWindow(true, true);
    m_playPanel.ShowPlayButtons(true);
    m_playPanel.ResetPlayTime(true);
    m_title.SetTitlePath(CDuiString(path));
    return true;
}

void VideoPlayerWnd::SetPlaylist(const CString& path) { m_media.SetPlaylist(path); }

void VideoPlayerWnd::SetPlaying(bool playing)
{
    // The buttons show playing only if play was asked and it succeeded. A pause always shows not
    // playing, and SetPlaying(true) with nothing ever opened also shows not playing.
    m_playPanel.ShowPlayButtons(m_media.PlayPause(playing) && playing);
}

bool VideoPlayerWnd::IsPlaying() const { return m_media.IsPlaying(); }

void VideoPlayerWnd::LayoutFullScreen(bool full)
{
    CMeadiaUI* media = HostControl(m_PaintManager, L"media");
    CMeadiaUI* panel = HostControl(m_PaintManager, L"playpanelUI");
    CMeadiaUI* title = HostControl(m_PaintManager, L"videotitle");
    // Without all three host controls, nothing is moved or resized.
    if (!media || !panel || !title)
        return;
    // The normal layout is the set of rectangles computed in InitWindow.
    const PartRects normal{m_rcTitle, m_rcMedia, m_rcPlayPanel};
    MoveParts(*title, *media, *panel, full ? FullScreenParts(m_hWnd, normal) : normal);
    m_media.Resize(full);
}

void VideoPlayerWnd::ShowStepResult(bool opened)
{
    // The title names what is shown: it changes only when the step opened.
    if (!opened)
        return;
    m_title.SetTitlePath(CDuiString(m_media.GetOpenedPath()));
    m_playPanel.ShowPlayButtons(true);
    m_playPanel.ResetPlayTime(true);
}

LRESULT VideoPlayerWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // The player's own messages are handled first, and every message still goes on to the base
    // class.
    switch (uMsg) {
    case WM_SHOW_PREV_BUTTON:
        PlaceEdgeButton(m_media.GetHWND(), m_preButton.GetHWND(), true);
        break;
    case WM_SHOW_NEXT_BUTTON:
        PlaceEdgeButton(m_media.GetHWND(), m_nextButton.GetHWND(), false);
        break;
    case WM_PLAYER_PREV_FILE:
        ShowStepResult(m_media.PlayPrevious());
        break;
    case WM_PLAYER_NEXT_FILE:
        ShowStepResult(m_media.PlayNext());
        break;
    default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
