#pragma once
// Kuwahara smoothing: each pixel takes the mean of the calmest of its four
// neighbouring squares, which flattens regions and keeps edges.

#include "ulvolib/glfilters/glfilter.h"

class GLKuwaharaFilter : public GLFilter {
public:
    GLKuwaharaFilter();
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;

private:
    GLint _textureLocation = -1;
    GLint _radiusLocation = -1;
    GLint _positionLocation = -1;
    GLint _texcoordLocation = -1;
};
