/*
 * Gives skinned windows their default behaviour. On WM_CREATE it strips the caption and binds the
 * paint manager to the window. It then builds the control tree from the skin file and registers
 * the window as pre-filter and notifier. HandleMessage passes each message to the paint manager's
 * pre-handler, then to the On* hooks, then to HandleCustomMessage, then to the paint manager's
 * handler, and last to the base window; the first stage that claims it ends the chain. Every hook
 * except OnCreate declines by default. Clicks on the standard caption buttons become close,
 * minimize, maximize and restore.
 */
#include "platform/ui/windowimplbase.h"

#include "platform/ui/dialogbuilder.h"
#include "platform/win32/trace.h"
#include "platform/win32/utf.h"

namespace DuiLib {

// Sends "click" notifications that reach NotifyPump to OnClick.
DUI_BEGIN_MESSAGE_MAP(WindowImplBase, CNotifyPump)
    DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, OnClick)
DUI_END_MESSAGE_MAP()

void WindowImplBase::OnFinalMessage(HWND)
{
    // Unhooks the window from its manager first, then makes the manager forget the whole tree, so
    // no hover, timer or pending notification reaches it later.
    m_PaintManager.RemovePreMessageFilter(this);
    m_PaintManager.RemoveNotifier(this);
    m_PaintManager.ReapObjects(m_PaintManager.GetRoot());
}

void WindowImplBase::Notify(TNotifyUI& msg) { NotifyPump(msg); }

void WindowImplBase::OnClick(TNotifyUI& msg)
{
    // A notification without a sender has no name to match, so it is ignored.
    if (!msg.pSender)
        return;
    const CDuiString name = msg.pSender->GetName();
    if (name == L"closebtn")
        Close(IDOK);
    else if (name == L"minbtn")
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == L"maxbtn")
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    else if (name == L"restorebtn")
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

// Reached from MessageHandler for Enter and Escape keydowns only: Escape yields TRUE, Enter FALSE,
// and subclasses override this to act on them.
LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam)
{
    // Enter and Escape do nothing by default.
    return wParam == VK_ESCAPE ? TRUE : FALSE;
}

UILIB_RESOURCETYPE WindowImplBase::GetResourceType() const { return UILIB_FILE; }
CDuiString WindowImplBase::GetZIPFileName() const { return CDuiString(); }
LPCTSTR WindowImplBase::GetResourceID() const { return L""; }
LONG WindowImplBase::GetStyle() { return static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN); }

// Returning null leaves every unknown skin tag to the toolkit's own controls.
CControlUI* WindowImplBase::CreateControl(LPCTSTR) { return nullptr; }

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool&)
{
    // As the paint manager's pre-filter, the window sees these two keys before any control does.
    // Every other message returns FALSE and bHandled is left alone.
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE))
        return ResponseDefaultKeyEvent(wParam);
    return FALSE;
}

// Each default hook clears bHandled, so HandleMessage carries the message on to
// HandleCustomMessage and the paint manager.
LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnChar(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnKeyDown(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }
LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) { bHandled = FALSE; return 0; }

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    bHandled = TRUE;
    // Whatever style the window was created with, its caption bits are removed and the clipping
    // bits added.
    const LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
    ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));

    // The manager must know the window before the filter, the builder and AttachDialog use it.
    m_PaintManager.Init(m_hWnd);
    m_PaintManager.AddPreMessageFilter(this);
    // The first window to get here fixes the program-wide resource path as the instance folder
    // plus the skin folder; later windows keep that path.
    if (CPaintManagerUI::GetResourcePath().IsEmpty())
        CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath() + GetSkinFolder());
    if (GetResourceType() != UILIB_FILE)
        ULVO_TRACE("%s: only skin files are supported; reading the skin as a file",
                   ulvo::WideToUtf8Strict(GetWindowClassName()).value_or("?").c_str());

    CDialogBuilder builder;
    const CDuiString skin = GetSkinFile();
    // Passing this window as callback lets CreateControl build tags the toolkit doesn't know.
    CControlUI* root = builder.Create(skin.GetData(), L"xml", this, &m_PaintManager);
    if (!root) {
        ULVO_TRACE("%s: the skin '%s' could not be loaded: %s",
                   ulvo::WideToUtf8Strict(GetWindowClassName()).value_or("?").c_str(),
                   ulvo::WideToUtf8Strict(skin.str()).value_or("?").c_str(),
                   ulvo::WideToUtf8Strict(builder.GetLastErrorMessage().str()).value_or("?").c_str());
        // -1 reports to the creator that WM_CREATE failed.
        return -1;
    }
    if (!m_PaintManager.AttachDialog(root))
        return -1;
    // The notifier is added and InitWindow runs only after a successful attach, so InitWindow sees
    // the finished tree.
    m_PaintManager.AddNotifier(this);
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    LRESULT lRes = 0;
    // The pre-handler runs the pre-filters, this window's MessageHandler among them, and may
    // consume the message.
    if (m_PaintManager.PreMessageHandler(uMsg, wParam, lParam, lRes))
        return lRes;
    BOOL bHandled = TRUE;
    switch (uMsg) {
    case WM_CREATE: lRes = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_CLOSE: lRes = OnClose(uMsg, wParam, lParam, bHandled); break;
    case WM_DESTROY: lRes = OnDestroy(uMsg, wParam, lParam, bHandled); break;
    case WM_SIZE: lRes = OnSize(uMsg, wParam, lParam, bHandled); break;
    case WM_CHAR: lRes = OnChar(uMsg, wParam, lParam, bHandled); break;
    case WM_SYSCOMMAND: lRes = OnSysCommand(uMsg, wParam, lParam, bHandled); break;
    case WM_KEYDOWN: lRes = OnKeyDown(uMsg, wParam, lParam, bHandled); break;
    case WM_KILLFOCUS: lRes = OnKillFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_SETFOCUS: lRes = OnSetFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_LBUTTONUP: lRes = OnLButtonUp(uMsg, wParam, lParam, bHandled); break;
    case WM_LBUTTONDOWN: lRes = OnLButtonDown(uMsg, wParam, lParam, bHandled); break;
    case WM_MOUSEMOVE: lRes = OnMouseMove(uMsg, wParam, lParam, bHandled); break;
    default: bHandled = FALSE; break;
    }
    if (bHandled)
        return lRes;
    // Reached for unlisted messages and for messages whose hook cleared bHandled.
    lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    if (bHandled)
        return lRes;
    if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, lRes))
        return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

} // namespace DuiLib
