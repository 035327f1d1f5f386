#pragma once
// What the player window and the photo viewer share about their part
// windows: the styles they are created with, the tool-window look, the
// hosting controls of the skin, the first layout and the placing of the
// edge buttons over the video or picture. UI thread only.

#include "platform/ui/uilib.h"
#include "player/meadiaui.h"

#include <initializer_list>

namespace partwnd {

// The toolkit's dialog style, as child windows.
inline constexpr DWORD kChildPartStyle = 0xD6C80000;
// Popups (edge buttons, the volume popup) start hidden: the dialog style
// without WS_VISIBLE, so that they do not flash up and take the activation.
inline constexpr DWORD kPopupPartStyle = 0x96C80000 & ~WS_VISIBLE;
inline constexpr int kTitleHeight = 30;
// Gap between the edge buttons and the middle window's edges.
inline constexpr int kEdgeButtonInset = 10;

// No taskbar entry and no dialog frame.
void MakeToolWindow(HWND hwnd);

// Creates part as a tool child window of parent at rc (client
// coordinates); false, with a trace, when it cannot be created.
bool CreateChildPart(DuiLib::CWindowWnd& part, HWND parent, const wchar_t* windowName, const RECT& rc);
// Creates button as a hidden tool popup on the desktop; false, with a
// trace, when it cannot be created.
bool CreateEdgeButton(DuiLib::CWindowWnd& button, const wchar_t* windowName);
// The hosting control takes the part's window, places it at rc and shows
// or hides itself. Nothing without a host.
void HostPart(CMeadiaUI* host, HWND part, const RECT& rc, bool visible);

// The skin controls: first visible and second hidden when showFirst, the other way round
// otherwise; false, and nothing changed, when either is missing.
[[nodiscard]] bool ShowOneOf(DuiLib::CPaintManagerUI& pm, const wchar_t* first, const wchar_t* second, bool showFirst);

// The skin's hosting control of that name, or null when it is missing or
// of another kind.
template <class Host = CMeadiaUI>
Host* HostControl(DuiLib::CPaintManagerUI& pm, const wchar_t* name)
{
    DuiLib::CControlUI* c = pm.FindControl(name);
    return c ? dynamic_cast<Host*>(c) : nullptr;
}

// Title bar on top, panel at the bottom, the middle window between them.
struct PartRects {
    RECT title;
    RECT middle;
    RECT panel;
};
PartRects LayOutParts(const RECT& client, int titleHeight, int panelHeight);

// Moves the hosted title, middle and panel windows, in that order.
void MoveParts(CMeadiaUI& title, CMeadiaUI& middle, CMeadiaUI& panel, const PartRects& rects);

// The parts over the whole client area of window, keeping the heights of
// the title and panel of normal.
PartRects FullScreenParts(HWND window, const PartRects& normal);

// Shows the button at the left or right edge of middle, vertically centred,
// and gives it the focus, so that it hides when the mouse goes elsewhere.
void PlaceEdgeButton(HWND middle, HWND button, bool left);

// Where the mouse, resting at the left or right edge of the middle window,
// asks for an edge button: squares of size, as far from the edge as the
// buttons, vertically centred (client coordinates).
struct HoverZones {
    RECT prev;
    RECT next;
};
HoverZones EdgeHoverZones(HWND middle, int size);

// The mouse rests at pt in middle: its parent is asked for the hidden
// button of the zone under the mouse.
void AskForEdgeButton(HWND middle, const HoverZones& zones, POINT pt, HWND preButton, HWND nextButton);
// The mouse moves to pt in middle: outside both zones the focus leaves an
// edge button, which hides then.
void LeaveEdgeButtons(HWND middle, const HoverZones& zones, POINT pt, HWND preButton, HWND nextButton);

// The edge buttons are popups, no children of their window: they go with it.
void DestroyPopups(std::initializer_list<HWND> popups);

} // namespace partwnd
