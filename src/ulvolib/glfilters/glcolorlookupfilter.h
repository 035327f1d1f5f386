#pragma once
// Recolours the source through a 512 x 512 colour lookup image (8 x 8
// tiles of 64 x 64, the tile carrying blue), mixed in by an intensity.

#include "ulvolib/glfilters/glfilter.h"

class GLColorLookupFilter : public GLFilter {
public:
    GLColorLookupFilter();
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;
    // Also deletes the lookup texture.
    void releaseGLObjects() override;

    void setIntensity(float intensity) { _intensity = intensity; }
    // A texture name, or -1 for none: the filter then draws the source
    // unchanged.
    void setLookupTexture(GLint texture) { _lookupTexture = texture; }
    GLint lookupTexture() const { return _lookupTexture; }

private:
    float _intensity = 1.0f;
    GLint _lookupTexture = -1;
    GLint _intensityLocation = -1;
    GLint _lookupTextureLocation = -1;
    GLint _textureLocation = -1;
    GLint _positionLocation = -1;
    GLint _texcoordLocation = -1;
};
