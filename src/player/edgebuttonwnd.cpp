/*
 * Passes the named button's click to the target window as its message, sent or posted, and hides
 * the popup once it loses the focus.
 */
#include "player/edgebuttonwnd.h"

using namespace DuiLib;

void CEdgeButtonWnd::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != m_kind.button)
        return;
    if (m_kind.sent)
        ::SendMessage(m_hTarget, m_kind.message, 0, 0);
    else
        ::PostMessage(m_hTarget, m_kind.message, 0, 0);
}

LRESULT CEdgeButtonWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    ShowWindow(false, true);
    return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}
