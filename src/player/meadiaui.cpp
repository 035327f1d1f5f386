/*
 * Keeps an attached native window in step with this control: shown and hidden with its visibility,
 * moved only by MoveHostedWindow, and mouse enter and leave forwarded as notifications.
 */
#include "player/meadiaui.h"

using namespace DuiLib;

CMeadiaUI::CMeadiaUI() = default;

// The hosted window belongs to the container window.
CMeadiaUI::~CMeadiaUI() = default;

BOOL CMeadiaUI::AttachWindow(HWND hwnd)
{
    if (!::IsWindow(hwnd))
        return FALSE;
    m_hHostedWnd = hwnd;
    return TRUE;
}

void CMeadiaUI::ShowHostedWindow(bool show)
{
    // Nothing happens before a window is attached.
    if (m_hHostedWnd)
        ::ShowWindow(m_hHostedWnd, show ? SW_SHOWNORMAL : SW_HIDE);
}

void CMeadiaUI::SetVisible(bool bVisible)
{
    CControlUI::SetVisible(bVisible);
    ShowHostedWindow(bVisible);
}

void CMeadiaUI::SetInternVisible(bool bVisible)
{
    CControlUI::SetInternVisible(bVisible);
    // IsVisible: the control's own flag and the one just given.
    ShowHostedWindow(IsVisible());
}

void CMeadiaUI::DoEvent(TEventUI& event)
{
    // Without a paint manager no notification is sent; the base class still handles the event.
    if (m_pManager) {
        if (event.Type == UIEVENT_MOUSEENTER)
            m_pManager->SendNotify(this, L"mouseenter", 0, 0, false, true);
        else if (event.Type == UIEVENT_MOUSELEAVE)
            m_pManager->SendNotify(this, L"mouseleave", 0, 0, false, true);
    }
    CControlUI::DoEvent(event);
}

void CMeadiaUI::MoveHostedWindow(RECT rc)
{
    CControlUI::SetPos(rc, true);
    // rc goes to SetWindowPos unchanged, so the caller supplies the coordinates the window needs.
    if (m_hHostedWnd)
        ::SetWindowPos(m_hHostedWnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
}

CImageViewerUI::~CImageViewerUI() = default;
