#pragma once
// A filter draws one texture through a full-screen quad into the current
// framebuffer while changing its colours or smoothing it. Subclasses give
// the shader pair and feed their own variables.

#include "ulvolib/autoref.h"
#include "ulvolib/glvao.h"

#include <epoxy/gl.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

class GLFilter {
public:
    GLFilter(const char** vertexSources, int vertexCount, const char** fragmentSources, int fragmentCount);
    virtual ~GLFilter();
    GLFilter(const GLFilter&) = delete;
    GLFilter& operator=(const GLFilter&) = delete;

    // Draws the texture into the pixel rectangle of the current viewport,
    // turned by one of eight orientations (see screenMatrix). Returns 0, or
    // -1 when the filter's program is unusable, the target is neither 2D nor
    // external, or GL reported an error during the draw.
    [[nodiscard]] virtual int render(float x, float y, float width, float height, GLuint texture, GLenum target, int orientation,
                       float texcoordOriginX, float texcoordOriginY, float texcoordSizeX, float texcoordSizeY);
    [[nodiscard]] virtual int render(float x, float y, float width, float height, GLuint texture, GLenum target);
    // The subclass's draw, its program already in use.
    [[nodiscard]] virtual int render(GLVAO* vertexArray, GLuint texture, GLenum target);
    virtual void locateShaderVariables(GLuint program);
    virtual void prepareGLProgram();
    virtual void releaseGLObjects();

    void compileGLProgram();
    void compileExternalGLProgram();
    void releaseShaderSources();

    std::pair<float, float> getDestSize() const { return {_destWidth, _destHeight}; }
    std::pair<float, float> getTexcoordSize() const { return {_texcoordSizeX, _texcoordSizeY}; }
    // The sources as held (the version line first); empty once released.
    const std::vector<std::string>& heldVertexSources() const { return _vertexSources; }
    const std::vector<std::string>& heldFragmentSources() const { return _fragmentSources; }
    GLint program2D() const { return _program2D; }

protected:
    // Shared steps of the subclasses' draws: texture unit 0 with the source
    // bound and the sampler set to it; the quad drawn with position and
    // texture coordinate. The draw ends the filter's step: false when GL
    // reported an error since the step began (traced under the subclass's
    // name).
    void bindSource(GLuint texture, GLenum target, GLint samplerLocation);
    [[nodiscard]] bool drawQuad(GLVAO* vertexArray, GLint positionLocation, GLint texcoordLocation,
                                const char* function);

private:
    void baseReleaseGLObjects();

    AutoRef<GLVAO> _vertexArray;
    GLint _program2D = -1;
    GLint _programExternal = -1;
    GLint _screenMatrixLocation = -1;
    GLint _texcoordOriginLocation = -1;
    GLint _texcoordSizeLocation = -1;
    std::vector<std::string> _vertexSources;
    std::vector<std::string> _fragmentSources;
    bool _programFailed = false;
    float _destX = 0, _destY = 0, _destWidth = 0, _destHeight = 0;
    float _texcoordOriginX = 0, _texcoordOriginY = 0, _texcoordSizeX = 1, _texcoordSizeY = 1;
};

// The four vertex stages the filters share (the version line is added by
// GLFilter): A has position, colour and texture coordinate; B no colour;
// C and D name their inputs "position" and "inputTextureCoordinate" (a vec2
// in C, a vec4 in D).
namespace glfiltershaders {
extern const char* const kVertexA;
extern const char* const kVertexB;
extern const char* const kVertexC;
extern const char* const kVertexD;
// Declares sourceSampler2D for the fragment stages.
extern const char* const kSamplerMacro;
} // namespace glfiltershaders
