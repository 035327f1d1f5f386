/*
 * Gives each edge popup its skin, class, button and message. The next request is sent and the
 * previous one is posted.
 */
#include "player/imageprenextbuttonwnd.h"

#include "player/playermessages.h"

CImagePreButtonWnd::CImagePreButtonWnd()
    : CEdgeButtonWnd({L"ImagePreButtonWnd.xml", L"CImagePreButtonWnd", L"preImageBtn", WM_IMAGE_PREV, false})
{
}

CImageNextButtonWnd::CImageNextButtonWnd()
    : CEdgeButtonWnd({L"ImageNextButtonWnd.xml", L"CImageNextButtonWnd", L"nextImageBtn", WM_IMAGE_NEXT, true})
{
}
