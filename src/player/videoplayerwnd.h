#pragma once
// The sphere video player window (VideoPlayerWnd) and its media window
// (CMediaWnd). The player window holds five part windows: the media window
// (which carries the video and owns the engine), the play panel and the
// title bar as child windows placed over hosted-window controls of its
// skin, and the previous / next buttons as popups shown when the mouse
// rests at the left or right edge of the video. The media window steps
// through a playlist of the opened video's folder.
//
// Player messages from libVLC's event thread carry the playback's serial
// (lParam); the media window drops those of an earlier playback.

#include "platform/ui/uilib.h"
#include "player/avplayer.h"
#include "player/mediaplaylist.h"
#include "player/mediatitlewnd.h"
#include "player/playermessages.h"
#include "player/playpanelwnd.h"
#include "player/prenextbuttonwnd.h"


class CMediaWnd : public DuiLib::WindowImplBase, public IPlayTimeSource {
public:
    CMediaWnd();
    explicit CMediaWnd(AVPlayerOptions options);
    ~CMediaWnd() override;

    // False for null, or when the engine cannot open the file: the video
    // that plays then plays on.
    bool OpenFile(LPCTSTR path);
    // Plays or pauses; playing after the end (or a stop) opens the last
    // file again. False when nothing plays after a play: nothing was
    // opened, or the file no longer opens.
    [[nodiscard]] bool PlayPause(bool play);
    bool IsPlaying() const;
    void SetControlWindows(HWND playPanel, HWND title, HWND preButton, HWND nextButton);
    void SetPlaylist(const CString& path);
    // Next / previous video of the playlist: false at the ends, without a
    // list, or when the file does not open (the list moves on all the same).
    bool PlayNext();
    bool PlayPrevious();
    CString GetCurrentFilePath() const;
    // The path of the video opened last ("" before any).
    CString GetOpenedPath() const { return m_openedPath; }
    // Resizes the video to the window, keeping a paused video paused.
    void Resize(bool fullScreen);
    void UpdateHoverZones();
    void Stop();

    AVPlayer& GetPlayer() { return m_player; }
    const CMediaPlaylist& GetPlaylist() const { return m_list; }
    RECT GetPrevZone() const { return m_rcPrevZone; }
    RECT GetNextZone() const { return m_rcNextZone; }
    unsigned GetPlaybackSerial() const { return m_player.PlaybackSerial(); }

    // IPlayTimeSource
    std::int64_t GetTime() const override;
    std::int64_t GetLength() const override;
    int GetPosition() const override;

    DUI_DECLARE_MESSAGE_MAP()
    virtual void OnMouseEnter(DuiLib::TNotifyUI& msg);
    virtual void OnMouseLeave(DuiLib::TNotifyUI& msg);

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"WndMedia.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CMediaWnd"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    static void PostPlayerMessage(AVPlayer* player, UINT message);
    static void OnPlaying(AVPlayer* player);
    static void OnPositionChanged(AVPlayer* player);
    static void OnEndReached(AVPlayer* player);
    bool OpenCurrent();

    AVPlayer m_player;
    HWND m_hPlayPanel = nullptr;
    HWND m_hPreButton = nullptr;
    HWND m_hNextButton = nullptr;
    HWND m_hTitle = nullptr;
    int m_hoverZoneSize = 47;
    RECT m_rcPrevZone{0, 0, 0, 0};
    RECT m_rcNextZone{0, 0, 0, 0};
    CMediaPlaylist m_list;
    CString m_openedPath;
    // Whether the open video was paused last: libVLC's own state follows a
    // request only once its input thread takes it.
    bool m_paused = false;
};

class VideoPlayerWnd : public DuiLib::WindowImplBase {
public:
    VideoPlayerWnd();
    explicit VideoPlayerWnd(AVPlayerOptions options);
    ~VideoPlayerWnd() override;

    // Opens and shows the video; the title names it. False when it does
    // not open (nothing changes then).
    bool PlayVideo(LPCTSTR path);
    void SetPlaylist(const CString& path);
    void SetPlaying(bool playing);
    bool IsPlaying() const;
    void LayoutFullScreen(bool full);

    CMediaWnd& GetMediaWnd() { return m_media; }
    CPlayPanelWnd& GetPlayPanel() { return m_playPanel; }
    CMediaTitleWnd& GetTitle() { return m_title; }
    CPreButtonWnd& GetPreButton() { return m_preButton; }
    CNextButtonWnd& GetNextButton() { return m_nextButton; }
    // Client rectangles of the parts in the normal layout.
    RECT GetMediaRect() const { return m_rcMedia; }
    RECT GetPlayPanelRect() const { return m_rcPlayPanel; }
    RECT GetTitleRect() const { return m_rcTitle; }

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"VideoPlayer.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CVideoPlayerWnd"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;

private:
    void ShowStepResult(bool opened);

    // Destroyed in reverse: next, previous, title, panel, media.
    CMediaWnd m_media;
    CPlayPanelWnd m_playPanel;
    CMediaTitleWnd m_title;
    CPreButtonWnd m_preButton;
    CNextButtonWnd m_nextButton;
    RECT m_rcMedia{0, 0, 0, 0};
    RECT m_rcPlayPanel{0, 0, 0, 0};
    RECT m_rcTitle{0, 0, 0, 0};
};
