#pragma once
// CImagePreButtonWnd and CImageNextButtonWnd: the popups at the picture's
// left and right edge that ask the target (the viewer) for the previous or
// next picture of the folder. The next button's request is handled before
// its click returns, the previous button's after it. Each hides when it
// loses the focus.

#include "player/edgebuttonwnd.h"

class CImagePreButtonWnd : public CEdgeButtonWnd {
public:
    CImagePreButtonWnd();
    ~CImagePreButtonWnd() override = default;
};

class CImageNextButtonWnd : public CEdgeButtonWnd {
public:
    CImageNextButtonWnd();
    ~CImageNextButtonWnd() override = default;
};
