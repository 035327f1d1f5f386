/*
 * Hands window creation and the modal loop to ulvo::ui::HostWidget, and does the rest through
 * m_host or through the Win32-style functions on m_hWnd. CenterWindow, ResizeClient, ShowModal and
 * DefWindowProc do nothing or return 0 while m_host is null, and Create builds a window only then.
 */
#include "platform/ui/windowwnd.h"

#include "platform/ui/hostwidget.h"
#include "platform/win32/trace.h"

namespace DuiLib {

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd()
{
    // The window outlives its object only by mistake; take it down quietly
    // (the derived parts that would handle its messages are gone).
    if (m_host)
        m_host->detachSilently();
}

HWND CWindowWnd::GetHWND() const { return m_hWnd; }
CWindowWnd::operator HWND() const { return m_hWnd; }

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT rc, HMENU hMenu)
{
    // Turns the rectangle into origin and size: {10, 20, 110, 70} becomes x 10, y 20, cx 100, cy
    // 50.
    return Create(hwndParent, pstrName, dwStyle, dwExStyle, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, hMenu);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx, int cy,
                        HMENU)
{
    // One object holds one window, so a second Create is refused with a trace and a null result
    // instead of replacing the first.
    if (m_host) {
        ULVO_TRACE("CWindowWnd::Create: the window exists already");
        return nullptr;
    }
    return ulvo::ui::HostWidget::Create(this, hwndParent, pstrName, dwStyle, dwExStyle, x, y, cx, cy);
}

HWND CWindowWnd::CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle, DWORD dwExStyle)
{
    // The window is made at 0, 0 with zero size and a null menu, which the Create overload ignores
    // anyway.
    return Create(hwndParent, pstrWindowName, dwStyle, dwExStyle, 0, 0, 0, 0, nullptr);
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus)
{
    // bTakeFocus picks SW_SHOWNORMAL, which activates, or SW_SHOWNOACTIVATE; hiding ignores it.
    if (m_hWnd)
        ::ShowWindow(m_hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal()
{
    if (!m_host) {
        ULVO_TRACE("CWindowWnd::ShowModal: no window");
        return 0;
    }
    // This object may be gone when the loop ends (OnFinalMessage).
    return ulvo::ui::HostWidget::RunModal(m_host);
}

void CWindowWnd::Close(UINT nRet)
{
    // Posted, not sent, so Close returns before the window is gone; IsWindow skips a handle
    // already destroyed.
    if (IsWindow(m_hWnd))
        ::PostMessage(m_hWnd, WM_CLOSE, nRet, 0);
}

void CWindowWnd::CenterWindow()
{
    if (m_host)
        m_host->centerOnOwner();
}

void CWindowWnd::ResizeClient(int cx, int cy)
{
    if (!m_host)
        return;
    // A negative size keeps that side of the current client area: ResizeClient(-1, 300) on a 400
    // by 200 client gives 400 by 300.
    RECT rc;
    ::GetClientRect(m_hWnd, &rc);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, cx < 0 ? rc.right : cx, cy < 0 ? rc.bottom : cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(m_hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessage(m_hWnd, uMsg, wParam, lParam);
}

LPCTSTR CWindowWnd::GetSuperClassName() const { return nullptr; }
UINT CWindowWnd::GetClassStyle() const { return 0; }

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(uMsg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CWindowWnd::DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Without a host there is no default processing, and every message yields 0.
    return m_host ? m_host->defWindowProc(uMsg, wParam, lParam) : 0;
}

} // namespace DuiLib
