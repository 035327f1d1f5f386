/*
 * Drives the player's control panel from its skin. InitWindow finds the slider, the time label and
 * the right-hand buttons, works out the menu offset and makes the volume popup. Clicks post
 * commands to the media window or to the parent of this window's parent.
 * WM_PLAYER_POSITION_CHANGED refreshes the time and the slider from a clock passed in wParam. The
 * volume popup and the view menu are placed from HostRect and from the widths InitWindow measures,
 * so InitWindow must run before either opens; the chosen menu entry comes back as
 * WM_MENU_ITEM_CLICK.
 */
#include "player/playpanelwnd.h"

#include "platform/win32/trace.h"
#include "player/buttonex.h"
#include "player/partwnd.h"
#include "player/playermessages.h"
#include "player/viewmenu.h"

#include <cwchar>

using namespace DuiLib;

namespace {

// The view menu's size, used only to place it above the panel's right edge.
constexpr int kMenuWidth = 100;
constexpr int kMenuHeight = 160;
// Gap kept between the panel's bottom and the popups.
constexpr int kPopupBottomGap = 29;

} // namespace

// Mouse enter and leave notices go to the handlers below; leaving may hide the volume popup.
DUI_BEGIN_MESSAGE_MAP(CPlayPanelWnd, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_MOUSEENTER, OnMouseEnter)
DUI_ON_MSGTYPE(DUI_MSGTYPE_MOUSELEAVE, OnMouseLeave)
DUI_END_MESSAGE_MAP()

CPlayPanelWnd::CPlayPanelWnd() : m_menuCheckInfo(viewmenu::UncheckedEntries()) {}

// The volume popup is made with the desktop as its parent, so it does not go away with the panel;
// it is destroyed here along with any open menu.
CPlayPanelWnd::~CPlayPanelWnd()
{
    if (IsWindow(m_hMenu))
        DestroyWindow(m_hMenu);
    if (m_volumeDlg.GetHWND())
        DestroyWindow(m_volumeDlg.GetHWND());
}

HWND CPlayPanelWnd::GetMenuWindow() const { return IsWindow(m_hMenu) ? m_hMenu : nullptr; }

void CPlayPanelWnd::InitWindow()
{
    m_hParent = ::GetParent(m_hWnd);
    // The slider's notices go to OnPlaySliderNotify, which turns a change of value into a seek.
    if (CControlUI* c = m_PaintManager.FindControl(L"sliderPlay")) {
        m_sliderPlay = static_cast<CSliderUI*>(c->GetInterface(L"Slider"));
        c->OnNotify += MakeDelegate(this, &CPlayPanelWnd::OnPlaySliderNotify);
    }
    if (CControlUI* c = m_PaintManager.FindControl(L"labelPlayTime"))
        m_labelPlayTime = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
    CControlUI* right = m_PaintManager.FindControl(L"PlayPanelRightButton");
    CControlUI* setting = m_PaintManager.FindControl(L"videoSetting");
    CControlUI* option = m_PaintManager.FindControl(L"btnVideoViewOption");
    m_rightButtonsWidth = right ? right->GetFixedWidth() : 0;
    // Example: a right group 120 wide with paddings 10 and 6 and margin 19 gives 120 − 10 − 6 − 38
    // = 66; a control that is not found counts as 0.
    m_menuOffset = m_rightButtonsWidth - (setting ? setting->GetPadding().left : 0) -
                   (option ? option->GetPadding().left : 0) - 2 * m_menuMarginX;
    // Last, because the popup's target is this panel's m_hWnd.
    CreateVolumeWindow();
}

// Builds the skin's "ButtonEx" class, matched without regard to case; returns null for any other
// class name.
CControlUI* CPlayPanelWnd::CreateControl(LPCTSTR pstrClass)
{
    if (pstrClass && CDuiString(pstrClass).CompareNoCase(L"ButtonEx") == 0)
        return new CButtonEx;
    return nullptr;
}

void CPlayPanelWnd::ShowPlayButtons(bool playing)
{
    (void)partwnd::ShowOneOf(m_PaintManager, L"btnPlay", L"btnPause", playing);
}

void CPlayPanelWnd::ResetPlayTime(bool show)
{
    if (m_labelPlayTime)
        m_labelPlayTime->SetText(L"");
    if (CControlUI* row = m_PaintManager.FindControl(L"ctnSlider"))
        row->SetVisible(show);
}

std::wstring CPlayPanelWnd::FormatPlayTime(std::int64_t seconds)
{
    // Negative input shows as 00:00:00. Example: 3725 gives 01:02:05, and 360000 gives 100:00:00.
    if (seconds < 0)
        seconds = 0;
    wchar_t text[32];
    std::swprintf(text, 32, L"%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

LRESULT CPlayPanelWnd::UpdatePlayTime(HWND, WPARAM wParam, LPARAM)
{
    const auto* clock = reinterpret_cast<const IPlayTimeSource*>(wParam);
    if (!clock)
        return 0;
    // Both clock values are divided by 1000 before formatting, so 65432 shows as 00:01:05.
    const std::wstring length = FormatPlayTime(clock->GetLength() / 1000);
    const std::wstring time = FormatPlayTime(clock->GetTime() / 1000);
    if (m_labelPlayTime) {
        CDuiString text;
        text.Format(L"%ls / %ls", time.c_str(), length.c_str());
        m_labelPlayTime->SetText(text.GetString());
    }
    // The slider takes GetPosition unchanged; only the text uses the divided values.
    if (m_sliderPlay)
        m_sliderPlay->SetValue(clock->GetPosition());
    return 1;
}

bool CPlayPanelWnd::OnPlaySliderNotify(void* param)
{
    auto* msg = static_cast<TNotifyUI*>(param);
    // Only a value change seeks, and every notice is reported as handled.
    if (msg->sType == DUI_MSGTYPE_VALUECHANGED && m_sliderPlay)
        ::PostMessage(m_mediaWnd, WM_PLAYER_SEEK, static_cast<WPARAM>(m_sliderPlay->GetValue()), 0);
    return true;
}

void CPlayPanelWnd::OnClick(TNotifyUI& msg)
{
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    // Clicking btnPlay posts a pause and calls ShowPlayButtons(false); clicking btnPause posts
    // play and calls ShowPlayButtons(true).
    if (name == L"btnPlay") {
        ShowPlayButtons(false);
        ::PostMessage(m_mediaWnd, WM_PLAYER_PAUSE, 0, 0);
    } else if (name == L"btnPause") {
        ShowPlayButtons(true);
        ::PostMessage(m_mediaWnd, WM_PLAYER_PLAY, 0, 0);
    } else if (name == L"btnOpenMini") {
        ::PostMessage(::GetParent(m_hParent), WM_PLAYER_OPEN_MINI, 0, 0);
    } else if (name == L"btnScreenFull") {
        OnScreenModeClick(true);
    } else if (name == L"btnScreenNormal") {
        OnScreenModeClick(false);
    } else if (name == L"btnVolume") {
        ShowVolumeWindow(msg);
    } else if (name == L"btnVideoViewOption") {
        _ShowMenu(msg);
    }
}

void CPlayPanelWnd::OnScreenModeClick(bool full)
{
    // When ShowOneOf reports failure, nothing is posted and m_fullScreen, which _ShowMenu reads,
    // keeps its value.
    if (!partwnd::ShowOneOf(m_PaintManager, L"btnScreenNormal", L"btnScreenFull", full))
        return;
    ::PostMessage(::GetParent(m_hParent), full ? WM_PLAYER_SCREEN_FULL : WM_PLAYER_SCREEN_NORMAL, 0, 0);
    m_fullScreen = full;
}

void CPlayPanelWnd::CreateVolumeWindow()
{
    // With the desktop as parent the popup is a top-level window positioned in screen coordinates;
    // it starts hidden, with this panel as its target.
    if (!m_volumeDlg.Create(GetDesktopWindow(), L"CVolumeDlg", partwnd::kPopupPartStyle, 0, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT)) {
        ULVO_TRACE("CPlayPanelWnd: the volume popup cannot be created");
        return;
    }
    m_volumeDlg.ShowWindow(false, false);
    m_volumeDlg.SetTarget(m_hWnd);
    partwnd::MakeToolWindow(m_volumeDlg.GetHWND());
}

RECT CPlayPanelWnd::HostRect() const
{
    RECT rc{0, 0, 0, 0};
    // Tried in order: the window above the parent, then the parent, then this panel; the result is
    // an all-zero rectangle when every lookup fails.
    const HWND host = m_hParent ? ::GetParent(m_hParent) : nullptr;
    if (host && ::GetWindowRect(host, &rc))
        return rc;
    if (m_hParent && ::GetWindowRect(m_hParent, &rc))
        return rc;
    ::GetWindowRect(m_hWnd, &rc);
    return rc;
}

void CPlayPanelWnd::ShowVolumeWindow(TNotifyUI& msg)
{
    const HWND popup = m_volumeDlg.GetHWND();
    if (!IsWindow(popup))
        return;
    RECT popupRect{0, 0, 0, 0};
    RECT panelRect{0, 0, 0, 0};
    ::GetWindowRect(popup, &popupRect);
    ::GetWindowRect(m_hWnd, &panelRect);
    const RECT host = HostRect();
    const int w = popupRect.right - popupRect.left;
    const int h = popupRect.bottom - popupRect.top;
    const int b = msg.pSender ? msg.pSender->GetFixedWidth() : 0;
    // Centres the popup over a button b wide whose left edge is at host.right −
    // m_rightButtonsWidth. With w 60 and b 20, the popup starts 20 pixels left of that edge.
    const int x = host.right - m_rightButtonsWidth - (w - b) / 2;
    // The popup's bottom sits kPopupBottomGap above the panel's bottom.
    const int y = panelRect.bottom - kPopupBottomGap - h;
    // Stored so that OnMouseLeave can tell whether the cursor has moved onto the popup.
    m_volumeDlg.m_rcPopup = RECT{x, y, x + w, y + h};
    ::SetWindowPos(popup, nullptr, x, y, w, h, SWP_NOZORDER);
    m_volumeDlg.ShowWindow(true, true);
}

void CPlayPanelWnd::_ShowMenu(TNotifyUI&)
{
    const RECT host = HostRect();
    // Example with m_menuOffset 66: x = host.right − 66 − (100 − 19) / 2 = host.right − 106, and y
    // = host.bottom − 207, moved 40 higher outside full screen.
    const int x = host.right - m_menuOffset - (kMenuWidth - m_menuMarginX) / 2;
    int y = host.bottom - kPopupBottomGap - kMenuHeight - m_menuMarginY;
    if (!m_fullScreen)
        y -= 40;
    // One menu at a time: a click while a menu is open does nothing.
    if (IsWindow(m_hMenu))
        return;
    // Only the handle is kept; m_viewMenuIndex and the check info are passed to the new menu.
    m_hMenu = viewmenu::Open(m_hWnd, m_PaintManager, m_menuCheckInfo, POINT{x, y}, m_viewMenuIndex);
}

void CPlayPanelWnd::OnMouseEnter(TNotifyUI& msg)
{
    ULVO_TRACEW(L"CPlayPanelWnd::OnMouseEnter %ls", msg.pSender ? msg.pSender->GetName().GetString() : L"");
}

void CPlayPanelWnd::OnMouseLeave(TNotifyUI& msg)
{
    ULVO_TRACEW(L"CPlayPanelWnd::OnMouseLeave %ls", msg.pSender ? msg.pSender->GetName().GetString() : L"");
    POINT cursor{0, 0};
    // With no cursor position, the popup is left as it is.
    if (!GetCursorPos(&cursor))
        return;
    // Hides the popup only when the cursor is outside the rectangle stored by ShowVolumeWindow.
    if (!PtInRect(&m_volumeDlg.m_rcPopup, cursor) && m_volumeDlg.GetHWND())
        m_volumeDlg.ShowWindow(false, false);
}

void CPlayPanelWnd::OnMenuItemClick(const CDuiString& name)
{
    // A name Find does not know is ignored. Otherwise the entry's index is kept for the next menu
    // and its mode is posted to the media window.
    if (const viewmenu::Entry* entry = viewmenu::Find(name)) {
        m_viewMenuIndex = entry->item;
        ::PostMessage(m_mediaWnd, WM_PLAYER_SET_VIEW_MODE, static_cast<WPARAM>(entry->mode), 0);
    }
}

LRESULT CPlayPanelWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Every message, handled here or not, also goes on to WindowImplBase::HandleMessage.
    switch (uMsg) {
    case WM_PLAYER_POSITION_CHANGED:
        // A hidden panel skips the refresh.
        if (IsWindowVisible(m_hWnd))
            UpdatePlayTime(m_hWnd, wParam, lParam);
        break;
    case WM_PLAYER_END_REACHED:
        // The play button starts the video again.
        ShowPlayButtons(false);
        break;
    case WM_PLAYER_HIDE_VOLUME:
        if (m_volumeDlg.GetHWND())
            m_volumeDlg.ShowWindow(false, false);
        break;
    // The volume popup's request is relayed to the media window with its parameters unchanged.
    case WM_PLAYER_SET_VOLUME:
        ::PostMessage(m_mediaWnd, WM_PLAYER_SET_VOLUME, wParam, lParam);
        break;
    case WM_MENU_ITEM_CLICK:
        // When TakeClickedName yields no name, nothing happens.
        if (const auto name = viewmenu::TakeClickedName(wParam))
            OnMenuItemClick(*name);
        break;
    default:
        break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CPlayPanelWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
