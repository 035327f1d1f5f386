#pragma once
// CImagePlayPanelWnd: the photo viewer's control panel: play / pause, the
// small-window, full-screen and normal-size buttons, which go to the viewer,
// and the view menu, whose choice goes as a view mode to the photo window.

#include "platform/ui/uilib.h"

class CImagePlayPanelWnd : public DuiLib::WindowImplBase {
public:
    CImagePlayPanelWnd();
    ~CImagePlayPanelWnd() override;

    // The photo window, which gets the view mode.
    void SetTargetWindow(HWND hwnd) { m_hTarget = hwnd; }
    // The viewer: screen-mode and small-window requests, and the menu's
    // anchor.
    void SetViewerWindow(HWND hwnd) { m_hViewer = hwnd; }
    // "btnImagePlay" shown when b, "btnImagePause" when not.
    void ShowPlayButtons(bool b);
    void OnScreenModeClick(bool full);
    void _ShowMenu(DuiLib::TNotifyUI& msg);

    int GetMenuItem() const { return m_menuItem; }
    bool IsFullScreen() const { return m_fullScreen; }
    // The open view menu's window, or null.
    HWND GetMenuWindow() const;

    void OnClick(DuiLib::TNotifyUI& msg) override;

protected:
    DuiLib::CDuiString GetSkinFolder() override { return DuiLib::CDuiString(); }
    DuiLib::CDuiString GetSkinFile() override { return DuiLib::CDuiString(L"ImagePlayPanelWnd.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CImagePlayPanelWnd"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    DuiLib::CControlUI* CreateControl(LPCTSTR pstrClass) override;

private:
    void OnMenuItemClick(const DuiLib::CDuiString& name);
    HWND Viewer() const;

    bool m_fullScreen = false;
    HWND m_hTarget = nullptr;
    HWND m_hViewer = nullptr;
    // The menu window deletes its object when it closes: only its handle
    // is kept.
    HWND m_hMenu = nullptr;
    int m_menuInsetX = 0;
    int m_menuItem = 0;
    int m_optionButtonWidth = 19;
    int m_optionButtonBottom = 18;
    DuiLib::MenuCheckInfo m_menuCheckInfo;
};
