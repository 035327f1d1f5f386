#pragma once
// Draws a pencil sketch: white, darkened by the Sobel edge magnitude of the
// source's luminance.

#include "ulvolib/glfilters/glfilter.h"

class GLSobelEdgeDetectSketchFilter : public GLFilter {
public:
    GLSobelEdgeDetectSketchFilter();
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;
    void setEdgeStrength(float strength) { _edgeStrength = strength; }

    // GLSL: declares the neighbourhood uniforms and sobelGradient(), which
    // returns the horizontal and vertical Sobel responses of the luminance
    // around v_texcoord, one destination pixel apart. Shared with the toon filter.
    static const char* const kSobelFunctions;

protected:
    // Binds the source and feeds u_texture, u_dstSize and u_srcSize.
    void feedNeighbourhood(GLuint texture, GLenum target);
    GLint positionLocation() const { return _positionLocation; }
    GLint texcoordLocation() const { return _texcoordLocation; }
    GLSobelEdgeDetectSketchFilter(const char** fragmentSources, int count);

private:
    float _edgeStrength = 1.0f;
    GLint _textureLocation = -1;
    GLint _dstSizeLocation = -1;
    GLint _srcSizeLocation = -1;
    GLint _edgeStrengthLocation = -1;
    GLint _positionLocation = -1;
    GLint _texcoordLocation = -1;
};
