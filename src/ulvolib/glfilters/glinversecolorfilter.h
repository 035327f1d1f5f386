#pragma once
// Draws the source with its colours inverted.

#include "ulvolib/glfilters/glsimplefilter.h"

class GLInverseColorFilter : public GLSimpleFilter {
public:
    GLInverseColorFilter();
};
