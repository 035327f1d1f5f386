#pragma once
// Edge-preserving smoothing: a 7 x 7 binomial kernel weighted by colour
// similarity to the centre.

#include "ulvolib/glfilters/glfilter.h"

#include <vector>

class GLBilateralFilter : public GLFilter {
public:
    GLBilateralFilter();
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;

    static constexpr int kExpTableSize = 128;
    static constexpr int kKernelSize = 7;
    // The normalised outer product of a weight row with itself.
    static std::vector<float> makeKernel(const float* row, int count);
    static std::vector<float> makeSpatialWeights();
    static std::vector<float> makeExpTable();

private:
    std::vector<float> _expTable;
    std::vector<float> _spatialWeights;
    GLint _textureLocation = -1;
    GLint _dstSizeLocation = -1;
    GLint _srcSizeLocation = -1;
    GLint _gaussianFactorsLocation = -1;
    GLint _similaritySigmaLocation = -1;
    GLint _expLUTLocation = -1;
    GLint _positionLocation = -1;
    GLint _texcoordLocation = -1;
};
