#pragma once
// CMeadiaUI: a control that stands in a window's layout for a native part
// window (the video or picture window, a play panel, a title bar) that the
// container window creates and attaches. The hosted window follows the
// control's visibility; it moves only with MoveHostedWindow, never with the
// layout pass (SetPos). The mouse entering and leaving the control is sent
// as "mouseenter" and "mouseleave" notifications. The control does not own
// the hosted window. UI thread only.

#include "platform/ui/uilib.h"

class CMeadiaUI : public DuiLib::CControlUI {
public:
    CMeadiaUI();
    ~CMeadiaUI() override;

    // FALSE, and the previous window kept, when hwnd is not a window.
    BOOL AttachWindow(HWND hwnd);
    HWND GetHostedWindow() const { return m_hHostedWnd; }

    void SetVisible(bool bVisible = true) override;
    // A container shown or hidden shows or hides the hosted window, which
    // stays hidden while the control itself is hidden.
    void SetInternVisible(bool bVisible = true) override;
    void DoEvent(DuiLib::TEventUI& event) override;
    // Places the control and the hosted window at rc: the window's parent's
    // client coordinates for a child window, the screen's for a popup.
    virtual void MoveHostedWindow(RECT rc);

private:
    void ShowHostedWindow(bool show);

    HWND m_hHostedWnd = nullptr;
};

// The photo viewer's hosted-window control.
class CImageViewerUI : public CMeadiaUI {
public:
    ~CImageViewerUI() override;
};
