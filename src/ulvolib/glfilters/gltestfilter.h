#pragma once
// Draws the texture coordinate as a colour (s, t, 1, 1).

#include "ulvolib/glfilters/glsimplefilter.h"

class GLTestFilter : public GLSimpleFilter {
public:
    GLTestFilter();
};
