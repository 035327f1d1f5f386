#pragma once
// Draws the source's luminance as grey (alpha kept).

#include "ulvolib/glfilters/glsimplefilter.h"

class GLRGB2YUVFilter : public GLSimpleFilter {
public:
    GLRGB2YUVFilter();
};
