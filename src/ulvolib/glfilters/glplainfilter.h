#pragma once
// Draws the source where the texture coordinate lies inside the image and
// opaque red where it leaves it.

#include "ulvolib/glfilters/glsimplefilter.h"

class GLPlainFilter : public GLSimpleFilter {
public:
    GLPlainFilter();
};
