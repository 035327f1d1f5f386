/*
 * Implements a popup menu window whose entries are list rows that can show a check mark. Init
 * creates a topmost tool window from the skin, aligns it to the given point and shows it;
 * InitWindow copies the caller's MenuCheckInfo map into the entries. An "itemclick" on an entry
 * flips its state in that map when it is checkable, posts the entry's name to the parent window as
 * WM_MENU_ITEM_CLICK and closes the menu. Losing focus or pressing Escape closes it with IDCANCEL.
 * m_bClosing lets only the first of these take effect, and the object deletes itself on its final
 * message.
 */
#include "platform/ui/menuwnd.h"

#include "platform/ui/detail.h"
#include "platform/win32/trace.h"

#include <cwchar>

namespace DuiLib {

LPCTSTR CMenuElementUI::GetClass() const { return L"MenuElementUI"; }

void* CMenuElementUI::GetInterface(LPCTSTR pstrName)
{
    if (pstrName && std::wcscmp(pstrName, L"MenuElement") == 0)
        return this;
    return CListContainerElementUI::GetInterface(pstrName);
}

void CMenuElementUI::SetChecked(bool bChecked)
{
    // An unchanged state returns early and causes no repaint.
    if (m_bChecked == bChecked)
        return;
    m_bChecked = bChecked;
    Invalidate();
}

void CMenuElementUI::PaintStatusImage(QPainter& painter)
{
    CListContainerElementUI::PaintStatusImage(painter);
    // The check image is drawn over the row's own background and image.
    if (m_bChecked && !m_sCheckImage.IsEmpty())
        DrawImage(painter, m_sCheckImage);
}

void CMenuElementUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue)
{
    const CDuiString name(pstrName ? pstrName : L"");
    if (name == L"checkimage")
        m_sCheckImage = pstrValue ? pstrValue : L"";
    else if (name == L"checkable")
        m_bCheckable = pstrValue && std::wcscmp(pstrValue, L"true") == 0;
    else
        CListContainerElementUI::SetAttribute(pstrName, pstrValue);
}

CMenuWnd::CMenuWnd(HWND hParent) : m_hParent(hParent) {}

HWND CMenuWnd::Init(CMenuElementUI* pOwner, STRINGorID xml, LPCTSTR pSkinType, POINT point,
                    CPaintManagerUI* pMainPaintManager, MenuCheckInfo* pMenuCheckInfo, DWORD dwAlignment)
{
    if (pOwner)
        ULVO_TRACE("CMenuWnd: sub-menus are not supported; the owner entry is ignored");
    if (pSkinType && std::wcscmp(pSkinType, L"xml") != 0)
        ULVO_TRACE("CMenuWnd: skin type is not \"xml\"; the skin is read as a file all the same");
    // A null skin string becomes an empty skin name.
    m_sSkin = xml.m_lpstr ? xml.m_lpstr : L"";
    m_pCheckInfo = pMenuCheckInfo;
    m_pMainManager = pMainPaintManager;

    m_bCreating = true;
    const HWND hwnd = Create(m_hParent, L"CMenuWnd", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                             WS_EX_TOOLWINDOW | WS_EX_TOPMOST, point.x, point.y, CW_USEDEFAULT, CW_USEDEFAULT);
    m_bCreating = false;
    if (!hwnd) {
        // A window that was made and then failed is gone already; its final
        // message left the object to us.
        delete this;
        return nullptr;
    }
    RECT rc{0, 0, 0, 0};
    ::GetWindowRect(hwnd, &rc);
    int x = point.x;
    int y = point.y;
    // The created window's size is used for alignment: with Right, point.x 500 and a width of 120
    // give x 380, so the menu's right edge sits at the point.
    if (dwAlignment & eMenuAlignment_Right)
        x -= rc.right - rc.left;
    if (dwAlignment & eMenuAlignment_Bottom)
        y -= rc.bottom - rc.top;
    ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(true, true);
    // Showing the window can already close it, for example through focus loss, so the handle is
    // checked again before it is returned.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

CControlUI* CMenuWnd::CreateControl(LPCTSTR pstrClass)
{
    // Only "MenuElement" is built here; returning null for any other class name leaves it to the
    // default controls.
    if (pstrClass && std::wcscmp(pstrClass, L"MenuElement") == 0)
        return new CMenuElementUI;
    return nullptr;
}

void CMenuWnd::InitWindow()
{
    if (!m_pCheckInfo)
        return;
    // Names that are not found, or that are not menu entries, are skipped.
    for (const auto& [name, checked] : *m_pCheckInfo)
        if (CControlUI* c = m_PaintManager.FindControl(name.GetString()))
            if (auto* element = static_cast<CMenuElementUI*>(c->GetInterface(L"MenuElement")))
                element->SetChecked(checked);
}

void CMenuWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender)
        if (auto* element = static_cast<CMenuElementUI*>(msg.pSender->GetInterface(L"MenuElement"))) {
            Choose(element);
            return;
        }
    WindowImplBase::Notify(msg);
}

void CMenuWnd::Choose(CMenuElementUI* element)
{
    // Once closing has started, further choices are ignored.
    if (m_bClosing)
        return;
    m_bClosing = true;
    const CDuiString name = element->GetName();
    if (element->IsCheckable() && m_pCheckInfo) {
        // operator[] adds a missing name as false, so the first toggle stores true.
        bool& checked = (*m_pCheckInfo)[name];
        checked = !checked;
        element->SetChecked(checked);
    }
    // The name goes to the parent as a heap string; once the post succeeds the receiver owns it,
    // otherwise it is freed here.
    auto* text = new CDuiString(name);
    if (!::PostMessage(m_hParent, WM_MENU_ITEM_CLICK, reinterpret_cast<WPARAM>(text), 0))
        delete text;
    Close(IDOK);
}

LRESULT CMenuWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Losing focus cancels the menu, but the message still goes on to the base handler.
    if (uMsg == WM_KILLFOCUS && !m_bClosing) {
        m_bClosing = true;
        Close(IDCANCEL);
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CMenuWnd::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == VK_ESCAPE && !m_bClosing) {
        m_bClosing = true;
        Close(IDCANCEL);
        return TRUE;
    }
    return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

void CMenuWnd::OnFinalMessage(HWND hWnd)
{
    WindowImplBase::OnFinalMessage(hWnd);
    // While Create runs, Init still uses the object and deletes it itself.
    if (!m_bCreating)
        delete this;
}

} // namespace DuiLib
