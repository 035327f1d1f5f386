#include "player/imageprenextbuttonwnd.h"

#include "player/playermessages.h"

using namespace DuiLib;

void CImagePreButtonWnd::OnClick(TNotifyUI& msg)
{
    if (msg.pSender && msg.pSender->GetName() == L"preImageBtn")
        ::PostMessage(m_hTarget, WM_IMAGE_PREV, 0, 0);
}

LRESULT CImagePreButtonWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    ShowWindow(false, true);
    return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}

void CImageNextButtonWnd::OnClick(TNotifyUI& msg)
{
    if (msg.pSender && msg.pSender->GetName() == L"nextImageBtn")
        ::SendMessage(m_hTarget, WM_IMAGE_NEXT, 0, 0);
}

LRESULT CImageNextButtonWnd::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    ShowWindow(false, true);
    return WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
}
