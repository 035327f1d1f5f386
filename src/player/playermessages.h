#pragma once
// The window messages that tie the player's windows together. wParam and
// lParam are 0 unless stated.

#include "platform/win32/windef.h"

#include <cstdint>

// Media window -> play panel (from libVLC's event thread): wParam the
// playback's clock (IPlayTimeSource*), lParam the playback's serial.
constexpr UINT WM_PLAYER_PLAYING = WM_USER + 11;
constexpr UINT WM_PLAYER_POSITION_CHANGED = WM_USER + 12;
// Media window -> itself: the playback of serial lParam has ended.
constexpr UINT WM_PLAYER_END_REACHED = WM_USER + 13;
// Play panel -> media window: wParam the position, 0 to 1000.
constexpr UINT WM_PLAYER_SEEK = WM_USER + 20;
constexpr UINT WM_PLAYER_PAUSE = WM_USER + 21;
constexpr UINT WM_PLAYER_PLAY = WM_USER + 22;
// Play panel -> the player window's parent (the host).
constexpr UINT WM_PLAYER_OPEN_MINI = WM_USER + 23;
constexpr UINT WM_PLAYER_SCREEN_FULL = WM_USER + 24;
constexpr UINT WM_PLAYER_SCREEN_NORMAL = WM_USER + 26;
// -> play panel: hide the volume popup.
constexpr UINT WM_PLAYER_HIDE_VOLUME = WM_USER + 30;
// Volume popup -> play panel -> media window: wParam the slider value.
constexpr UINT WM_PLAYER_SET_VOLUME = WM_USER + 31;
// Play panel -> media window: wParam the view mode, 0 to 3.
constexpr UINT WM_PLAYER_SET_VIEW_MODE = WM_USER + 32;
// Media window -> player window: the mouse rests in a hover zone.
constexpr UINT WM_SHOW_PREV_BUTTON = WM_USER + 33;
constexpr UINT WM_SHOW_NEXT_BUTTON = WM_USER + 34;
// Previous / next button -> player window.
constexpr UINT WM_PLAYER_PREV_FILE = WM_USER + 36;
constexpr UINT WM_PLAYER_NEXT_FILE = WM_USER + 37;

// The photo viewer. Play panel -> viewer: the small-window, full-screen
// and normal-size buttons.
constexpr UINT WM_IMAGE_OPEN_MINI = WM_USER + 61;
constexpr UINT WM_IMAGE_SCREEN_FULL = WM_USER + 62;
constexpr UINT WM_IMAGE_SCREEN_NORMAL = WM_USER + 63;
constexpr UINT WM_IMAGE_PLAY = WM_USER + 65;
// Previous / next button -> viewer.
constexpr UINT WM_IMAGE_PREV = WM_USER + 66;
constexpr UINT WM_IMAGE_NEXT = WM_USER + 67;
// Play panel -> photo window: wParam the view mode, 0 to 3.
constexpr UINT WM_IMAGE_SET_VIEW_MODE = WM_USER + 68;
// Folder scan thread -> photo window: wParam the scan's serial.
constexpr UINT WM_IMAGE_SCAN_DONE = WM_USER + 69;

// What the play panel reads of the playback to show its time and slider.
class IPlayTimeSource {
public:
    virtual ~IPlayTimeSource() = default;
    // Milliseconds.
    virtual std::int64_t GetTime() const = 0;
    virtual std::int64_t GetLength() const = 0;
    // 0 to 1000.
    virtual int GetPosition() const = 0;
};
