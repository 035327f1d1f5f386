/*
 * Declares the toon filter, a Sobel sketch subclass with its own fragment main(). Its threshold
 * and level count are sent at each render.
 */
#pragma once
// Posterises the source and draws its strong edges black.

#include "ulvolib/glfilters/glsobeledgedetectsketchfilter.h"

class GLToonFilter : public GLSobelEdgeDetectSketchFilter {
public:
    GLToonFilter();
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;
    void setThreshold(float threshold) { _threshold = threshold; }
    void setQuantizationLevels(float levels) { _quantizationLevels = levels; }

private:
    // These are defaults; the filter cache sets the threshold to 0.25.
    float _threshold = 0.2f;
    float _quantizationLevels = 10.0f;
    GLint _thresholdLocation = -1;
    GLint _quantizationLevelsLocation = -1;
};
