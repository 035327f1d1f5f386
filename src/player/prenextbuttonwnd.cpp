/*
 * Each constructor hands CEdgeButtonWnd its skin, class name, button name and the previous- or
 * next-file message.
 */
#include "player/prenextbuttonwnd.h"

#include "player/playermessages.h"

CPreButtonWnd::CPreButtonWnd()
    : CEdgeButtonWnd({L"PreButtonWnd.xml", L"CPreButtonWnd", L"preVideoBtn", WM_PLAYER_PREV_FILE, false})
{
}

CNextButtonWnd::CNextButtonWnd()
    : CEdgeButtonWnd({L"NextButtonWnd.xml", L"CNextButtonWnd", L"nextVideoBtn", WM_PLAYER_NEXT_FILE, false})
{
}
