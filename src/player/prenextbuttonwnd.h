#pragma once
// CPreButtonWnd and CNextButtonWnd: the popups at the left and right edge
// of the video that ask the target (the player window) for the previous or
// next video of the folder. Each hides when it loses the focus.

#include "player/edgebuttonwnd.h"

class CPreButtonWnd : public CEdgeButtonWnd {
public:
    CPreButtonWnd();
    ~CPreButtonWnd() override = default;
};

class CNextButtonWnd : public CEdgeButtonWnd {
public:
    CNextButtonWnd();
    ~CNextButtonWnd() override = default;
};
