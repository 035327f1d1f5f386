#pragma once
// The common shape of the plain, inverse-colour, test and luminance
// filters: one fragment stage over u_texture, u_dstSize fed at each render.

#include "ulvolib/glfilters/glfilter.h"

class GLSimpleFilter : public GLFilter {
public:
    using GLFilter::render;
    int render(GLVAO* vertexArray, GLuint texture, GLenum target) override;
    void locateShaderVariables(GLuint program) override;

protected:
    // vertexStage: one of the shared stages (A or B). fragmentBody: the
    // statements of main(), which read v_texcoord and u_texture and write
    // gl_FragColor. name: the class, for GL error traces.
    GLSimpleFilter(const char* vertexStage, const char* fragmentBody, const char* name);

private:
    static std::string fragmentSource(const char* body);

    const char* _name;
    GLint _textureLocation = -1;
    GLint _dstSizeLocation = -1;
    GLint _positionLocation = -1;
    GLint _texcoordLocation = -1;
};
