#pragma once
// Draws the source unchanged; its smoothing parameters are fed but the
// shader does not use them.

#include "ulvolib/glfilters/glfilter.h"

class GLSimpleBeautyFilter : public GLFilter {
public:
    GLSimpleBeautyFilter();
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;

private:
    GLint _textureLocation = -1;
    GLint _texelWidthOffsetLocation = -1;
    GLint _texelHeightOffsetLocation = -1;
    GLint _distanceNormalizationFactorLocation = -1;
    GLint _positionLocation = -1;
    GLint _texcoordLocation = -1;
};
