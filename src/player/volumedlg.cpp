/*
 * Runs the volume popup. InitWindow hooks the slider's notifications; each value change then sets
 * the slider's tooltip to the percent and posts WM_PLAYER_SET_VOLUME to m_hTarget. Losing the
 * focus or pressing Escape hides the popup instead of closing it. All other messages go to
 * WindowImplBase.
 */
#include "player/volumedlg.h"

#include "platform/win32/trace.h"
#include "player/playermessages.h"

using namespace DuiLib;

DUI_BEGIN_MESSAGE_MAP(CVolumeDlg, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, OnWindowInit)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, OnSelectChanged)
DUI_END_MESSAGE_MAP()

void CVolumeDlg::InitWindow()
{
    // If the skin has no "sliderVol", no handler is attached and the volume never changes from
    // this popup.
    if (CControlUI* slider = m_PaintManager.FindControl(L"sliderVol"))
        slider->OnNotify += MakeDelegate(this, &CVolumeDlg::OnVolumeSliderNotify);
}

// The slider reports itself in its notifications: nothing to keep.
void CVolumeDlg::OnWindowInit(TNotifyUI&) {}

// Clicks pass straight to the base handling.
void CVolumeDlg::OnClick(TNotifyUI& msg) { WindowImplBase::OnClick(msg); }

void CVolumeDlg::OnSelectChanged(TNotifyUI& msg)
{
    ULVO_TRACEW(L"CVolumeDlg::OnSelectChanged %ls", msg.pSender ? msg.pSender->GetName().GetString() : L"");
}

bool CVolumeDlg::OnVolumeSliderNotify(void* param)
{
    auto* msg = static_cast<TNotifyUI*>(param);
    // Only value changes from a sender count; every other notification is ignored.
    if (msg->sType != DUI_MSGTYPE_VALUECHANGED || !msg->pSender)
        return true;
    auto* slider = static_cast<CSliderUI*>(msg->pSender->GetInterface(L"Slider"));
    if (!slider)
        return true;
    const int value = slider->GetValue();
    CDuiString tip;
    // A value of 35 gives the tooltip "35%" and posts wParam 35.
    tip.Format(L"%d%%", value);
    slider->SetToolTip(tip.GetString());
    ::PostMessage(m_hTarget, WM_PLAYER_SET_VOLUME, static_cast<WPARAM>(value), 0);
    return true;
}

LRESULT CVolumeDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Losing the focus hides the popup, and the message still reaches the base handler.
    if (uMsg == WM_KILLFOCUS)
        ShowWindow(false, false);
    // Escape only hides the popup: the panel's volume button shows the same
    // window again.
    if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) {
        ShowWindow(false, false);
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CVolumeDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT CVolumeDlg::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    // The popup is hidden before the base handles the focus loss.
    ShowWindow(false, false);
    return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}

LRESULT CVolumeDlg::OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    ULVO_TRACE("CVolumeDlg::OnSetFocus");
    return WindowImplBase::OnSetFocus(uMsg, wParam, lParam, bHandled);
}
