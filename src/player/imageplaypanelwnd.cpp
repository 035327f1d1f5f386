/*
 * Handles the panel's button clicks. Play and pause swap which of the two buttons is shown. The
 * screen-mode and small-window buttons post requests to the viewer, and the view-option button
 * opens the view menu near the viewer's bottom right. A menu choice comes back as
 * WM_MENU_ITEM_CLICK: its entry's item is remembered in m_menuItem, and its mode is posted to the
 * photo window.
 */
#include "player/imageplaypanelwnd.h"

#include "player/buttonex.h"
#include "player/partwnd.h"
#include "player/playermessages.h"
#include "player/viewmenu.h"

using namespace DuiLib;

namespace {

constexpr int kMenuWidth = 100;
constexpr int kMenuHeight = 160;
constexpr int kMenuInsetX = 78;
// Gap kept between the viewer's bottom and the menu.
constexpr int kMenuBottomGap = 29;
// The normal layout opens the menu this much higher.
constexpr int kNormalLayoutLift = 40;

} // namespace

CImagePlayPanelWnd::CImagePlayPanelWnd() : m_menuCheckInfo(viewmenu::UncheckedEntries()) {}

CImagePlayPanelWnd::~CImagePlayPanelWnd()
{
    if (IsWindow(m_hMenu))
        DestroyWindow(m_hMenu);
}

HWND CImagePlayPanelWnd::GetMenuWindow() const { return IsWindow(m_hMenu) ? m_hMenu : nullptr; }

void CImagePlayPanelWnd::InitWindow() { m_menuInsetX = kMenuInsetX; }

CControlUI* CImagePlayPanelWnd::CreateControl(LPCTSTR pstrClass)
{
    // Only the "ButtonEx" tag, matched regardless of case, gets a control here; every other tag
    // returns null.
    if (pstrClass && CDuiString(pstrClass).CompareNoCase(L"ButtonEx") == 0)
        return new CButtonEx;
    return nullptr;
}

// Without a viewer set, the panel's parent window stands in as the viewer.
HWND CImagePlayPanelWnd::Viewer() const { return m_hViewer ? m_hViewer : ::GetParent(m_hWnd); }

void CImagePlayPanelWnd::ShowPlayButtons(bool b)
{
    (void)partwnd::ShowOneOf(m_PaintManager, L"btnImagePlay", L"btnImagePause", b);
}

void CImagePlayPanelWnd::OnClick(TNotifyUI& msg)
{
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    if (name == L"btnImagePlay")
        ShowPlayButtons(false);
    else if (name == L"btnImagePause")
        ShowPlayButtons(true);
    else if (name == L"btnOpenImageMini")
        ::PostMessage(Viewer(), WM_IMAGE_OPEN_MINI, 0, 0);
    else if (name == L"btnImageScreenFull")
        OnScreenModeClick(true);
    else if (name == L"btnImageScreenNormal")
        OnScreenModeClick(false);
    else if (name == L"btnImageViewOption")
        _ShowMenu(msg);
}

void CImagePlayPanelWnd::OnScreenModeClick(bool full)
{
    // When ShowOneOf returns false, nothing is posted and m_fullScreen keeps its value.
    if (!partwnd::ShowOneOf(m_PaintManager, L"btnImageScreenNormal", L"btnImageScreenFull", full))
        return;
    ::PostMessage(Viewer(), full ? WM_IMAGE_SCREEN_FULL : WM_IMAGE_SCREEN_NORMAL, 0, 0);
    m_fullScreen = full;
}

void CImagePlayPanelWnd::_ShowMenu(TNotifyUI&)
{
    RECT m{0, 0, 0, 0};
    if (!::GetWindowRect(Viewer(), &m))
        ::GetWindowRect(m_hWnd, &m);
    // This centres the menu over the option button. For example, with m.right 1000, the inset 78
    // and (100 - 19) / 2 = 40 in integer division, x is 882.
    const int x = m.right - m_menuInsetX - (kMenuWidth - m_optionButtonWidth) / 2;
    // With m.bottom 700, y is 700 - 29 - 160 - 18 = 493, or 453 in the normal layout.
    int y = m.bottom - kMenuBottomGap - kMenuHeight - m_optionButtonBottom;
    if (!m_fullScreen)
        y -= kNormalLayoutLift;
    // The position is worked out first, but while a menu is open no second one opens.
    if (IsWindow(m_hMenu))
        return;
    m_hMenu = viewmenu::Open(m_hWnd, m_PaintManager, m_menuCheckInfo, POINT{x, y}, m_menuItem);
}

void CImagePlayPanelWnd::OnMenuItemClick(const CDuiString& name)
{
    // Names not found among the view menu's entries are ignored.
    if (const viewmenu::Entry* entry = viewmenu::Find(name)) {
        m_menuItem = entry->item;
        ::PostMessage(m_hTarget, WM_IMAGE_SET_VIEW_MODE, static_cast<WPARAM>(entry->mode), 0);
    }
}

LRESULT CImagePlayPanelWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // When TakeClickedName yields nothing, no choice is applied; the message still reaches the
    // base handler.
    if (uMsg == WM_MENU_ITEM_CLICK)
        if (const auto name = viewmenu::TakeClickedName(wParam))
            OnMenuItemClick(*name);
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
