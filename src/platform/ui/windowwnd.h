#pragma once
// CWindowWnd: one top-level (or WS_CHILD) Qt window with a window handle.
// The window's messages (WM_CREATE, WM_SIZE, mouse and key messages,
// WM_TIMER, WM_CLOSE, WM_DESTROY, posted messages) all arrive at
// HandleMessage on the UI thread. HandleMessage's default processing closes
// on WM_CLOSE: the window is destroyed and, when it runs a modal loop, the
// loop returns the wParam of that WM_CLOSE (Close(n) posts WM_CLOSE with
// wParam n; a close from the window manager has 0). After WM_DESTROY the
// handle is invalid and OnFinalMessage runs (it may delete the object).

#include "platform/ui/uidefs.h"

namespace ulvo::ui {
class HostWidget;
}

namespace DuiLib {

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const;
    operator HWND() const;

    // Creates the window: sends WM_CREATE (a result of -1 fails the
    // creation) and shows it when the style has WS_VISIBLE. A WS_CHILD
    // window lives inside its parent; other windows are top-level and
    // stay above their owner. Returns null on failure.
    [[nodiscard]] HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, const RECT rc, HMENU hMenu = nullptr);
    [[nodiscard]] HWND Create(HWND hwndParent, LPCTSTR pstrName, DWORD dwStyle, DWORD dwExStyle, int x = CW_USEDEFAULT,
                              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU hMenu = nullptr);
    [[nodiscard]] HWND CreateDuiWindow(HWND hwndParent, LPCTSTR pstrWindowName, DWORD dwStyle = 0, DWORD dwExStyle = 0);

    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Shows the window with its owner disabled and runs a message loop
    // until the window is destroyed; returns its close code.
    UINT ShowModal();
    // Posts WM_CLOSE with wParam nRet.
    void Close(UINT nRet = IDOK);
    // Centres on the owner window, or on the screen.
    void CenterWindow();
    void ResizeClient(int cx = -1, int cy = -1);

    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0L);
    LRESULT PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0L);

protected:
    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual LPCTSTR GetSuperClassName() const;
    virtual UINT GetClassStyle() const;
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND hWnd);
    // The default processing of a message (the end of HandleMessage).
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

private:
    friend class ulvo::ui::HostWidget;
    ulvo::ui::HostWidget* m_host = nullptr;
};

} // namespace DuiLib
