#pragma once
// CMediaTitleWnd: the player's title bar; shows the path of the video in
// the label "videoFullPath".

#include "player/titlebarwnd.h"

class CMediaTitleWnd : public CTitleBarWnd {
public:
    CMediaTitleWnd() : CTitleBarWnd(L"MediaTitle.xml", L"CMediaTitleWnd", L"videoFullPath") {}
    ~CMediaTitleWnd() override = default;
};
