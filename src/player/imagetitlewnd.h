#pragma once
// CImageTitleWnd: the photo viewer's title bar; shows the picture's path in
// the label "ImageFullPath".

#include "player/titlebarwnd.h"

class CImageTitleWnd : public CTitleBarWnd {
public:
    CImageTitleWnd() : CTitleBarWnd(L"ImageTitle.xml", L"CImageTitleWnd", L"ImageFullPath") {}
    ~CImageTitleWnd() override = default;
};
