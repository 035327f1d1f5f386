/*
 * Creates part windows as tool windows, hosts them in CMeadiaUI controls, lays them out as title,
 * middle and panel, and places the edge buttons. The buttons are desktop popups placed in screen
 * coordinates, while hover zones use the middle window's client coordinates. AskForEdgeButton asks
 * the middle window's parent for a button; LeaveEdgeButtons takes the focus back so it hides.
 */
#include "player/partwnd.h"

#include "platform/win32/trace.h"
#include "player/playermessages.h"

namespace partwnd {

void MakeToolWindow(HWND hwnd)
{
    const LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
    // Only the tool-window bit is added and the app-window and modal-frame bits removed; other
    // extended styles stay.
    SetWindowLongW(hwnd, GWL_EXSTYLE,
                   (ex | static_cast<LONG>(WS_EX_TOOLWINDOW)) &
                       ~static_cast<LONG>(WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME));
}

bool CreateChildPart(DuiLib::CWindowWnd& part, HWND parent, const wchar_t* windowName, const RECT& rc)
{
    if (!part.Create(parent, windowName, kChildPartStyle, 0, rc)) {
        ULVO_TRACEW(L"the part window %ls cannot be created", windowName);
        return false;
    }
    MakeToolWindow(part.GetHWND());
    ::SetParent(part.GetHWND(), parent);
    return true;
}

bool CreateEdgeButton(DuiLib::CWindowWnd& button, const wchar_t* windowName)
{
    // With the desktop as parent the button sits over the middle window in screen coordinates; it
    // stays hidden until PlaceEdgeButton.
    if (!button.Create(GetDesktopWindow(), windowName, kPopupPartStyle, 0)) {
        ULVO_TRACEW(L"the button window %ls cannot be created", windowName);
        return false;
    }
    MakeToolWindow(button.GetHWND());
    button.ShowWindow(false, true);
    return true;
}

void HostPart(CMeadiaUI* host, HWND part, const RECT& rc, bool visible)
{
    if (!host)
        return;
    host->AttachWindow(part);
    host->MoveHostedWindow(rc);
    host->SetVisible(visible);
}

bool ShowOneOf(DuiLib::CPaintManagerUI& pm, const wchar_t* first, const wchar_t* second, bool showFirst)
{
    DuiLib::CControlUI* a = pm.FindControl(first);
    DuiLib::CControlUI* b = pm.FindControl(second);
    // Both are found before either changes, so a missing control leaves neither half switched.
    if (!a || !b)
        return false;
    a->SetVisible(showFirst);
    b->SetVisible(!showFirst);
    return true;
}

PartRects LayOutParts(const RECT& client, int titleHeight, int panelHeight)
{
    const RECT& w = client;
    PartRects r{};
    // Client {0,0,800,600}, title 30, panel 60: title rows 0 to 30, panel 540 to 600, middle 30 to
    // 540.
    r.title = RECT{w.left, w.top, w.right, w.top + titleHeight};
    r.panel = RECT{w.left, w.bottom - panelHeight, w.right, w.bottom};
    r.middle = RECT{w.left, r.title.bottom, w.right, r.panel.top};
    return r;
}

void MoveParts(CMeadiaUI& title, CMeadiaUI& middle, CMeadiaUI& panel, const PartRects& rects)
{
    title.MoveHostedWindow(rects.title);
    middle.MoveHostedWindow(rects.middle);
    panel.MoveHostedWindow(rects.panel);
}

PartRects FullScreenParts(HWND window, const PartRects& normal)
{
    RECT rc{0, 0, 0, 0};
    ::GetClientRect(window, &rc);
    const RECT whole{0, 0, rc.right - rc.left, rc.bottom - rc.top};
    return LayOutParts(whole, normal.title.bottom - normal.title.top, normal.panel.bottom - normal.panel.top);
}

void PlaceEdgeButton(HWND middle, HWND button, bool left)
{
    RECT m{0, 0, 0, 0};
    RECT own{0, 0, 0, 0};
    if (!::GetWindowRect(middle, &m) || !::GetWindowRect(button, &own))
        return;
    // The button is square: its width stands for its height.
    const int bw = own.right - own.left;
    // Middle from x 100 to 900, button 40 wide: left at 110, right at 850; rows 200 to 600 give y
    // 380.
    const int x = left ? m.left + kEdgeButtonInset : m.right - bw - kEdgeButtonInset;
    const int y = m.top + (m.bottom - m.top - bw) / 2;
    ::SetWindowPos(button, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(button, SW_SHOWNORMAL);
    ::SetFocus(button);
}

HoverZones EdgeHoverZones(HWND middle, int size)
{
    RECT rc{0, 0, 0, 0};
    ::GetClientRect(middle, &rc);
    const int s = size;
    const int in = kEdgeButtonInset;
    // Client 800 by 500, size 47: top 226, prev zone {10,226,57,273}, next {743,226,790,273}.
    const int top = (rc.bottom - rc.top - s) / 2;
    return HoverZones{RECT{in, top, in + s, top + s}, RECT{rc.right - in - s, top, rc.right - in, top + s}};
}

void AskForEdgeButton(HWND middle, const HoverZones& zones, POINT pt, HWND preButton, HWND nextButton)
{
    const HWND parent = ::GetParent(middle);
    // Only a hidden button is asked for, and the prev zone is checked first.
    if (PtInRect(&zones.prev, pt) && !IsWindowVisible(preButton))
        ::PostMessage(parent, WM_SHOW_PREV_BUTTON, 0, 0);
    else if (PtInRect(&zones.next, pt) && !IsWindowVisible(nextButton))
        ::PostMessage(parent, WM_SHOW_NEXT_BUTTON, 0, 0);
}

void LeaveEdgeButtons(HWND middle, const HoverZones& zones, POINT pt, HWND preButton, HWND nextButton)
{
    const HWND focus = ::GetFocus();
    // Focus goes back to middle only when an edge button holds it and pt is outside both zones.
    if (!PtInRect(&zones.prev, pt) && !PtInRect(&zones.next, pt) && focus &&
        (focus == preButton || focus == nextButton))
        ::SetFocus(middle);
}

void DestroyPopups(std::initializer_list<HWND> popups)
{
    // IsWindow skips null handles and windows already destroyed.
    for (HWND popup : popups)
        if (IsWindow(popup))
            DestroyWindow(popup);
}

} // namespace partwnd
