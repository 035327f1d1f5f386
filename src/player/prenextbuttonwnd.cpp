#include "player/prenextbuttonwnd.h"

#include "player/playermessages.h"

using namespace DuiLib;

void CPreButtonWnd::OnClick(TNotifyUI& msg)
{
    if (msg.pSender && msg.pSender->GetName() == L"preVideoBtn")
        ::PostMessage(m_hTarget, WM_PLAYER_PREV_FILE, 0, 0);
}

LRESULT CPreButtonWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    ShowWindow(false, true);
    return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}

void CNextButtonWnd::OnClick(TNotifyUI& msg)
{
    if (msg.pSender && msg.pSender->GetName() == L"nextVideoBtn")
        ::PostMessage(m_hTarget, WM_PLAYER_NEXT_FILE, 0, 0);
}

LRESULT CNextButtonWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    ShowWindow(false, true);
    return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}
