#pragma once
// CPlayPanelWnd: the player's control panel at the bottom of the player
// window: play/pause, the position slider with the time text, the volume
// popup, the view-mode menu and the full-screen / normal / mini buttons.
// Commands go as player messages (playermessages.h) to the media window;
// the screen-mode and mini buttons go to the player window's parent (the
// host). The popups are placed by the host's screen rectangle, or the player
// window's when there is no host.

#include "platform/ui/uilib.h"
#include "player/volumedlg.h"

#include <cstdint>
#include <string>

class CPlayPanelWnd : public DuiLib::WindowImplBase {
public:
    CPlayPanelWnd();
    ~CPlayPanelWnd() override;

    void SetMediaWindow(HWND hwnd) { m_mediaWnd = hwnd; }
    // "btnPlay" (shown while playing) or "btnPause" (while paused).
    void ShowPlayButtons(bool playing);
    // Empties the time text and shows or hides the slider's row.
    void ResetPlayTime(bool show);
    // Time text and slider from the clock in wParam (IPlayTimeSource*);
    // 0 for a null clock.
    LRESULT UpdatePlayTime(HWND hwnd, WPARAM wParam, LPARAM lParam);
    void OnScreenModeClick(bool full);
    void CreateVolumeWindow();
    void ShowVolumeWindow(DuiLib::TNotifyUI& msg);
    void _ShowMenu(DuiLib::TNotifyUI& msg);
    void OnMouseEnter(DuiLib::TNotifyUI& msg);
    void OnMouseLeave(DuiLib::TNotifyUI& msg);

    int GetViewMenuIndex() const { return m_viewMenuIndex; }
    bool IsFullScreen() const { return m_fullScreen; }
    // The open view menu's window, or null.
    HWND GetMenuWindow() const;
    CVolumeDlg& GetVolumeDlg() { return m_volumeDlg; }

    // "hh:mm:ss" of whole seconds (hours not wrapped at a day).
    static std::wstring FormatPlayTime(std::int64_t seconds);

    DUI_DECLARE_MESSAGE_MAP()
    void OnClick(DuiLib::TNotifyUI& msg) override;

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"PlayPanelWnd.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"PlayPanelWnd"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;

private:
    bool OnPlaySliderNotify(void* param);
    void OnMenuItemClick(const DuiLib::CDuiString& name);
    // Screen rectangle the popups are placed by.
    RECT HostRect() const;

    HWND m_hParent = nullptr;
    HWND m_mediaWnd = nullptr;
    // The menu window deletes its object when it closes: only its handle
    // is kept.
    HWND m_hMenu = nullptr;
    int m_viewMenuIndex = 0;
    CVolumeDlg m_volumeDlg;
    int m_menuMarginX = 19;
    int m_menuMarginY = 18;
    int m_rightButtonsWidth = 0;
    int m_menuOffset = 0;
    bool m_fullScreen = false;
    DuiLib::CSliderUI* m_sliderPlay = nullptr;
    DuiLib::CLabelUI* m_labelPlayTime = nullptr;
    DuiLib::MenuCheckInfo m_menuCheckInfo;
};
