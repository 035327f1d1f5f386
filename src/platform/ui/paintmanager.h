#pragma once
// CPaintManagerUI: the control tree of one window. It lays the tree out in
// the window's client area, paints it, turns the window's mouse and key
// messages into control events (hover, press, capture, focus, wheel), runs
// control timers, and delivers notifications to its notifiers, at once or
// (bAsync) after the current message.
//
// The static part holds the program's folders: the instance path (the
// executable's folder, ending with '/') and the resource path in which
// skin files and images are looked up.

#include "platform/ui/control.h"

#include <memory>

namespace DuiLib {

// A font of the skin, by index ("font" attributes).
struct TFontInfo {
    CDuiString sFontName;
    int iSize = 12; // pixels
    bool bBold = false;
    bool bUnderline = false;
    bool bItalic = false;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Program-wide folders. SetInstance also starts the Qt application that
    // hosts the windows, when none exists yet.
    static void SetInstance(HINSTANCE hInst);
    static HINSTANCE GetInstance();
    static CDuiString GetInstancePath();
    static CDuiString GetResourcePath();
    // A '/' is appended when missing; '\' becomes '/'.
    static void SetResourcePath(LPCTSTR pStrPath);

    void Init(HWND hWnd);
    HWND GetPaintWindow() const;

    bool IsUpdateNeeded() const;
    void NeedUpdate();
    void Invalidate();
    void Invalidate(const RECT& rcItem);
    // Lays the tree out now when something changed (the first layout also
    // sends "windowinit").
    void UpdateLayout();

    SIZE GetClientSize() const;
    SIZE GetInitSize() const;
    // Sizes the window (the skin's "size").
    void SetInitSize(int cx, int cy);
    RECT GetSizeBox() const;
    void SetSizeBox(const RECT& rcSizeBox);
    // Where the window can be dragged: right/bottom of 0 mean "to the edge".
    RECT GetCaptionRect() const;
    void SetCaptionRect(const RECT& rcCaption);
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    SIZE GetMinInfo() const;
    void SetMinInfo(int cx, int cy);
    SIZE GetMaxInfo() const;
    void SetMaxInfo(int cx, int cy);
    int GetHoverTime() const;
    void SetHoverTime(int iTime);

    DWORD GetDefaultFontColor() const;
    void SetDefaultFontColor(DWORD dwColor);
    DWORD GetDefaultDisabledColor() const;
    void SetDefaultDisabledColor(DWORD dwColor);
    const TFontInfo& GetDefaultFontInfo() const;
    void SetDefaultFont(LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
    // Adds (or replaces) the font of that index.
    void AddFont(int id, LPCTSTR pStrFontName, int nSize, bool bBold, bool bUnderline, bool bItalic);
    // The font of that index; the default font when there is none.
    const TFontInfo& GetFontInfo(int id) const;
    int GetFontCount() const;

    void AddDefaultAttributeList(LPCTSTR pStrControlName, LPCTSTR pStrControlAttrList);
    LPCTSTR GetDefaultAttributeList(LPCTSTR pStrControlName) const;

    // Makes pControl the root of the window (the manager owns it).
    [[nodiscard]] bool AttachDialog(CControlUI* pControl);
    bool InitControls(CControlUI* pControl, CControlUI* pParent = nullptr);
    // Forgets everything the manager knows about pControl and its children
    // (hover, focus, capture, timers, pending notifications).
    void ReapObjects(CControlUI* pControl);
    // Deletes pControl after the current message, once no message or
    // notification of this window is being handled any more: a handler that
    // runs a nested loop (a question) may still hold it.
    void AddDelayedCleanup(CControlUI* pControl);

    CControlUI* GetFocus() const;
    void SetFocus(CControlUI* pControl);
    // Repeating timer sending UIEVENT_TIMER (wParam = id) to the control.
    bool SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse);
    bool KillTimer(CControlUI* pControl, UINT nTimerID);
    void KillTimer(CControlUI* pControl);
    void RemoveAllTimers();

    bool AddNotifier(INotifyUI* pControl);
    bool RemoveNotifier(INotifyUI* pControl);
    // The sender's OnNotify delegates run first, then every notifier.
    void SendNotify(TNotifyUI& Msg, bool bAsync = false, bool bEnableRepeat = true);
    void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool bAsync = false, bool bEnableRepeat = true);

    bool AddPreMessageFilter(IMessageFilterUI* pFilter);
    bool RemovePreMessageFilter(IMessageFilterUI* pFilter);
    bool AddMessageFilter(IMessageFilterUI* pFilter);
    bool RemoveMessageFilter(IMessageFilterUI* pFilter);

    CControlUI* GetRoot() const;
    // The deepest visible, enabled control under pt that takes the mouse.
    CControlUI* FindControl(POINT pt) const;
    // The first control of that name in the tree.
    CControlUI* FindControl(LPCTSTR pstrName) const;
    CControlUI* FindSubControlByPoint(CControlUI* pParent, POINT pt) const;
    CControlUI* FindSubControlByName(CControlUI* pParent, LPCTSTR pstrName) const;
    CControlUI* FindSubControlByClass(CControlUI* pParent, LPCTSTR pstrClass, int iIndex = 0);
    // The control under the mouse, or null.
    CControlUI* GetHoverControl() const;

    // Forgets a cached image so that the next paint loads it again.
    void RemoveImage(LPCTSTR bitmap);

    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    // Handles the window's messages; true when the message was consumed.
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

private:
    struct Impl;
    class HandlingScope;
    void PostAsync();
    std::unique_ptr<Impl> m;
};

// Text measuring in a window's fonts.
class CRenderEngine {
public:
    // Width and height of text in font iFont of the manager (DT_SINGLELINE
    // measures one line; otherwise line breaks count).
    static SIZE GetTextSize(CPaintManagerUI* pManager, LPCTSTR pstrText, int iFont, UINT uStyle = DT_SINGLELINE);
};

} // namespace DuiLib
