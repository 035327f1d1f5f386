#pragma once
// Mixes the source with its colour times a 4 x 4 matrix (the colour as a
// row vector) by an intensity.

#include "ulvolib/glfilters/glfilter.h"

class GLColorMatrixFilter : public GLFilter {
public:
    // matrix: sixteen floats in GL's column-major storage order.
    GLColorMatrixFilter(const float* matrix, float intensity);
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;

    // The sepia tone used for filter id 5.
    static const float kSepiaMatrix[16];

private:
    float _matrix[16];
    float _intensity;
    GLint _intensityLocation = -1;
    GLint _colorMatrixLocation = -1;
    GLint _textureLocation = -1;
    GLint _positionLocation = -1;
    GLint _texcoordLocation = -1;
};
