#include "player/imageplaypanelwnd.h"

#include "platform/win32/trace.h"
#include "player/buttonex.h"
#include "player/playermessages.h"

using namespace DuiLib;

namespace {

struct ViewMenuEntry {
    const wchar_t* name;
    int item;
    int mode;
};
// Menu entries, their place in the menu and the renderer's mode each
// chooses (0 flat, 1 hemisphere, 2 disc, 3 flat turned).
constexpr ViewMenuEntry kViewMenu[] = {
    {L"menuElementParalell", 0, 0},
    {L"menuElementSphere", 1, 2},
    {L"menuElementOverAllView", 2, 1},
    {L"menuElementPlanetoid", 3, 3},
};

constexpr int kMenuWidth = 100;
constexpr int kMenuHeight = 160;
constexpr int kMenuInsetX = 78;
// Gap kept between the viewer's bottom and the menu.
constexpr int kMenuBottomGap = 29;
// The normal layout opens the menu this much higher.
constexpr int kNormalLayoutLift = 40;

} // namespace

CImagePlayPanelWnd::CImagePlayPanelWnd()
{
    for (const ViewMenuEntry& entry : kViewMenu)
        m_menuCheckInfo.emplace(CDuiString(entry.name), false);
}

CImagePlayPanelWnd::~CImagePlayPanelWnd()
{
    if (IsWindow(m_hMenu))
        DestroyWindow(m_hMenu);
}

HWND CImagePlayPanelWnd::GetMenuWindow() const { return IsWindow(m_hMenu) ? m_hMenu : nullptr; }

void CImagePlayPanelWnd::InitWindow() { m_menuInsetX = kMenuInsetX; }

CControlUI* CImagePlayPanelWnd::CreateControl(LPCTSTR pstrClass)
{
    if (pstrClass && CDuiString(pstrClass).CompareNoCase(L"ButtonEx") == 0)
        return new CButtonEx;
    return nullptr;
}

HWND CImagePlayPanelWnd::Viewer() const { return m_hViewer ? m_hViewer : ::GetParent(m_hWnd); }

void CImagePlayPanelWnd::ShowPlayButtons(bool b)
{
    CControlUI* play = m_PaintManager.FindControl(L"btnImagePlay");
    CControlUI* pause = m_PaintManager.FindControl(L"btnImagePause");
    if (!play || !pause)
        return;
    play->SetVisible(b);
    pause->SetVisible(!b);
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
    CControlUI* fullBtn = m_PaintManager.FindControl(L"btnImageScreenFull");
    CControlUI* normalBtn = m_PaintManager.FindControl(L"btnImageScreenNormal");
    if (!fullBtn || !normalBtn)
        return;
    ::PostMessage(Viewer(), full ? WM_IMAGE_SCREEN_FULL : WM_IMAGE_SCREEN_NORMAL, 0, 0);
    normalBtn->SetVisible(full);
    fullBtn->SetVisible(!full);
    m_fullScreen = full;
}

void CImagePlayPanelWnd::_ShowMenu(TNotifyUI&)
{
    RECT m{0, 0, 0, 0};
    if (!::GetWindowRect(Viewer(), &m))
        ::GetWindowRect(m_hWnd, &m);
    const int x = m.right - m_menuInsetX - (kMenuWidth - m_optionButtonWidth) / 2;
    int y = m.bottom - kMenuBottomGap - kMenuHeight - m_optionButtonBottom;
    if (!m_fullScreen)
        y -= kNormalLayoutLift;
    if (IsWindow(m_hMenu))
        return;
    auto* menu = new CMenuWnd(m_hWnd);
    m_hMenu = menu->Init(nullptr, L"Menu_VideoOption.xml", L"xml", POINT{x, y}, &m_PaintManager, &m_menuCheckInfo,
                         eMenuAlignment_Left);
    if (!m_hMenu)
        return;
    if (CControlUI* c = menu->GetPaintManager().FindControl(L"videoViewOption"))
        if (auto* list = static_cast<CListUI*>(c->GetInterface(L"List"))) {
            list->SelectItem(m_menuItem, false, true);
            ULVO_TRACEW(L"★★★CPlayPanelWnd::_ShowMenu Enter: %d\r\n", m_menuItem);
        }
    ::PostMessage(m_hWnd, WM_NULL, 0, 0);
}

void CImagePlayPanelWnd::OnMenuItemClick(const CDuiString& name)
{
    for (const ViewMenuEntry& entry : kViewMenu)
        if (name.CompareNoCase(entry.name) == 0) {
            m_menuItem = entry.item;
            ::PostMessage(m_hTarget, WM_IMAGE_SET_VIEW_MODE, static_cast<WPARAM>(entry.mode), 0);
            return;
        }
}

LRESULT CImagePlayPanelWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_MENU_ITEM_CLICK) {
        if (auto* text = reinterpret_cast<CDuiString*>(wParam)) {
            const CDuiString name = *text;
            delete text;
            OnMenuItemClick(name);
        }
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
