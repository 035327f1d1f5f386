#pragma once
// Basic types of the skinned control toolkit: its string, the notification
// and event records, event numbers, control states, notification names and
// the interfaces windows implement.

#include "platform/mfc/cstring.h"
#include "platform/win32/window.h"

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;

// The toolkit's wide string: a CString with the toolkit's own spellings.
class CDuiString : public CString {
public:
    using CString::CString;
    CDuiString() = default;
    CDuiString(const CString& other) : CString(other) {}

    LPCTSTR GetData() const { return GetString(); }
    void Append(LPCTSTR text) { *this += text; }
    // Copies at most length characters of text (all of it when length < 0).
    void Assign(LPCTSTR text, int length = -1);
};

// The toolkit's trace entry: a wprintf-style format (Windows meaning of
// %s), written to the program's trace.
void DUI__Trace(LPCTSTR pstrFormat, ...);

// A skin given by file name (or by markup text starting with '<').
// Resource ids are not supported.
class STRINGorID {
public:
    STRINGorID(LPCTSTR text) : m_lpstr(text) {}
    STRINGorID(const CDuiString& text) : m_lpstr(text.GetData()) {}
    LPCTSTR m_lpstr;
};

// Where a window's skin comes from.
enum UILIB_RESOURCETYPE {
    UILIB_FILE = 1,
    UILIB_ZIP,
    UILIB_RESOURCE,
    UILIB_ZIPRESOURCE,
};

// Events a control receives (TEventUI::Type).
enum EVENTTYPE_UI {
    UIEVENT__FIRST = 1,
    UIEVENT__KEYBEGIN,
    UIEVENT_KEYDOWN,
    UIEVENT_KEYUP,
    UIEVENT_CHAR,
    UIEVENT_SYSKEY,
    UIEVENT__KEYEND,
    UIEVENT__MOUSEBEGIN,
    UIEVENT_MOUSEMOVE,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_MOUSEHOVER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_RBUTTONDOWN,
    UIEVENT_DBLCLICK,
    UIEVENT_CONTEXTMENU,
    UIEVENT_SCROLLWHEEL,
    UIEVENT__MOUSEEND,
    UIEVENT_KILLFOCUS,
    UIEVENT_SETFOCUS,
    UIEVENT_WINDOWSIZE,
    UIEVENT_SETCURSOR,
    UIEVENT_TIMER,
    UIEVENT__LAST,
};
static_assert(UIEVENT_DBLCLICK == 16, "skins and windows rely on the double-click event number");

// Control state bits (buttons and options).
constexpr UINT UISTATE_FOCUSED = 0x01;
constexpr UINT UISTATE_SELECTED = 0x02;
constexpr UINT UISTATE_DISABLED = 0x04;
constexpr UINT UISTATE_HOT = 0x08;
constexpr UINT UISTATE_PUSHED = 0x10;
constexpr UINT UISTATE_READONLY = 0x20;
constexpr UINT UISTATE_CAPTURED = 0x40;

// Flags of CControlUI::FindControl.
constexpr UINT UIFIND_ALL = 0x00000000;
constexpr UINT UIFIND_VISIBLE = 0x00000001;
constexpr UINT UIFIND_ENABLED = 0x00000002;
constexpr UINT UIFIND_HITTEST = 0x00000004;
constexpr UINT UIFIND_TOP_FIRST = 0x00000008;
constexpr UINT UIFIND_ME_FIRST = 0x80000000;

// Control flags (GetControlFlags).
constexpr UINT UIFLAG_TABSTOP = 0x00000001;
constexpr UINT UIFLAG_SETCURSOR = 0x00000002;

// Text layout flags of labels and buttons (the "align" attributes).
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;

// Notification types (TNotifyUI::sType).
inline constexpr LPCTSTR DUI_MSGTYPE_WINDOWINIT = L"windowinit";
inline constexpr LPCTSTR DUI_MSGTYPE_CLICK = L"click";
inline constexpr LPCTSTR DUI_MSGTYPE_SELECTCHANGED = L"selectchanged";
inline constexpr LPCTSTR DUI_MSGTYPE_ITEMSELECT = L"itemselect";
inline constexpr LPCTSTR DUI_MSGTYPE_ITEMCLICK = L"itemclick";
inline constexpr LPCTSTR DUI_MSGTYPE_ITEMACTIVATE = L"itemactivate";
inline constexpr LPCTSTR DUI_MSGTYPE_TABSELECT = L"tabselect";
inline constexpr LPCTSTR DUI_MSGTYPE_TEXTCHANGED = L"textchanged";
inline constexpr LPCTSTR DUI_MSGTYPE_RETURN = L"return";
inline constexpr LPCTSTR DUI_MSGTYPE_VALUECHANGED = L"valuechanged";
inline constexpr LPCTSTR DUI_MSGTYPE_SETFOCUS = L"setfocus";
inline constexpr LPCTSTR DUI_MSGTYPE_KILLFOCUS = L"killfocus";
inline constexpr LPCTSTR DUI_MSGTYPE_TIMER = L"timer";
inline constexpr LPCTSTR DUI_MSGTYPE_MENU = L"menu";
inline constexpr LPCTSTR DUI_MSGTYPE_MOUSEENTER = L"mouseenter";
inline constexpr LPCTSTR DUI_MSGTYPE_MOUSELEAVE = L"mouseleave";

// A notification from a control to the window.
struct TNotifyUI {
    CDuiString sType;
    CDuiString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{0, 0};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// An input or state event delivered to a control.
struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{0, 0};
    TCHAR chKey = 0;
    WORD wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Receives the notifications of a paint manager.
class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees window messages before the paint manager handles them.
class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Creates the controls of skin tags the toolkit does not know; returning
// null leaves the tag to the toolkit.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;
};

} // namespace DuiLib
