/*
 * Base class for full-screen texture filters. The constructor stores the vertex and fragment
 * sources with a version line first. The first render compiles the 2D program and looks up the
 * shared uniforms, then the subclass's through locateShaderVariables. Each render sets the screen
 * matrix and texture-coordinate window, makes sure a vertex array over the process-wide quad
 * exists, selects the program for the texture target and hands over to the subclass's
 * render(GLVAO*, ...), which binds its inputs through bindSource and draws through drawQuad. The
 * sources are dropped once the 2D program is built.
 */
#include "ulvolib/glfilters/glfilter.h"

#include "platform/win32/trace.h"
#include "ulvolib/mesh3d.h"
#include "ulvolib/openglhelper.h"

#include <mutex>

namespace glfiltershaders {

// The four vertex shaders differ in attribute names, in passing a colour and in the precision
// line; each divides the position by w, applies u_screenMatrix and maps the quad's texture
// coordinates into the window u_texcoordOrigin + coordinate * u_texcoordSize.
const char* const kVertexA = R"(precision highp float;
in vec4 a_position;
in vec4 a_color;
in vec2 a_texcoord;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
out vec4 v_color;
out vec2 v_texcoord;
void main()
{
    gl_Position = u_screenMatrix * (a_position / a_position.w);
    v_color = a_color;
    v_texcoord = a_texcoord * u_texcoordSize + u_texcoordOrigin;
}
)";

const char* const kVertexB = R"(precision highp float;
in vec4 a_position;
in vec2 a_texcoord;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
out vec2 v_texcoord;
void main()
{
    gl_Position = u_screenMatrix * (a_position / a_position.w);
    v_texcoord = a_texcoord * u_texcoordSize + u_texcoordOrigin;
}
)";

const char* const kVertexC = R"(in vec4 position;
in vec2 inputTextureCoordinate;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
out vec2 textureCoordinate;
void main()
{
    gl_Position = u_screenMatrix * (position / position.w);
    textureCoordinate = inputTextureCoordinate * u_texcoordSize + u_texcoordOrigin;
}
)";

const char* const kVertexD = R"(in vec4 position;
in vec4 inputTextureCoordinate;
uniform mat4 u_screenMatrix;
uniform vec2 u_texcoordOrigin;
uniform vec2 u_texcoordSize;
out vec2 textureCoordinate;
void main()
{
    gl_Position = u_screenMatrix * (position / position.w);
    textureCoordinate = inputTextureCoordinate.xy * u_texcoordSize + u_texcoordOrigin;
}
)";

// Placed before a fragment source that declares its sampler as sourceSampler2D; defining EXTERNAL
// ahead of it switches the type to samplerExternalOES.
const char* const kSamplerMacro = R"(#ifdef EXTERNAL
#define sourceSampler2D samplerExternalOES
#else
#define sourceSampler2D sampler2D
#endif
)";

} // namespace glfiltershaders

namespace {

// Goes first in every shader, since GLSL requires #version before anything else.
constexpr const char* kVersionLine = "#version 130\n";

// The full-screen quad every filter draws, shared by the whole process and
// filled by the first render on any thread.
AutoRef<Mesh3D>& sharedQuad()
{
    // Allocated with new and never deleted, so the reference outlives any filter destroyed during
    // static destruction.
    static auto* quad = new AutoRef<Mesh3D>(nullptr);
    return *quad;
}

std::mutex& sharedQuadMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<std::string> withVersionLine(const char** sources, int count)
{
    std::vector<std::string> copies{kVersionLine};
    for (int i = 0; i < count; ++i)
        copies.emplace_back(sources[i] ? sources[i] : "");
    return copies;
}

GLint buildProgram(const std::vector<std::string>& vertex, const std::vector<std::string>& fragment)
{
    std::vector<const char*> v, f;
    for (const auto& s : vertex)
        v.push_back(s.c_str());
    for (const auto& s : fragment)
        f.push_back(s.c_str());
    return static_cast<GLint>(compileAndLinkShaderProgram(v.data(), static_cast<int>(v.size()), f.data(), static_cast<int>(f.size())));
}

} // namespace

GLFilter::GLFilter(const char** vertexSources, int vertexCount, const char** fragmentSources, int fragmentCount)
    : _vertexSources(withVersionLine(vertexSources, vertexCount)),
      _fragmentSources(withVersionLine(fragmentSources, fragmentCount))
{
}

GLFilter::~GLFilter()
{
    // Releasing here means the destructor issues GL calls whenever a program or vertex array
    // exists.
    baseReleaseGLObjects();
    releaseShaderSources();
    _vertexArray = AutoRef<GLVAO>(nullptr);
}

int GLFilter::render(float x, float y, float width, float height, GLuint texture, GLenum target)
{
    return render(x, y, width, height, texture, target, 0, 0.0f, 0.0f, 1.0f, 1.0f);
}

int GLFilter::render(float x, float y, float width, float height, GLuint texture, GLenum target, int orientation,
                     float texcoordOriginX, float texcoordOriginY, float texcoordSizeX, float texcoordSizeY)
{
    // -1 means not yet built; after preparation, any value of 0 or below counts as unusable, and
    // _programFailed limits the trace to the first failing render.
    if (_program2D == -1)
        prepareGLProgram();
    // A program that did not build draws nothing rather than garbage.
    if (_program2D <= 0) {
        if (!_programFailed)
            ULVO_TRACE("GLFilter::render: the filter's program is unusable\n");
        _programFailed = true;
        return -1;
    }

    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);

    _destX = x;
    _destY = y;
    _destWidth = width;
    _destHeight = height;
    float matrix[16];
    // The destination rectangle is kept in the _dest fields and turned into a screen matrix
    // against the current viewport.
    screenMatrix4x4(matrix, static_cast<float>(viewport[0]), static_cast<float>(viewport[1]), static_cast<float>(viewport[2]),
                    static_cast<float>(viewport[3]), x, y, width, height, orientation);
    _texcoordOriginX = texcoordOriginX;
    _texcoordOriginY = texcoordOriginY;
    _texcoordSizeX = texcoordSizeX;
    _texcoordSizeY = texcoordSizeY;

    // The mutex covers only the creation of the shared mesh; each filter then wraps it in its own
    // GLVAO, made once and kept until release.
    if (!_vertexArray.get()) {
        {
            std::lock_guard lock(sharedQuadMutex());
            if (!sharedQuad().get())
                sharedQuad() = AutoRef<Mesh3D>(createFullScreenQuadMesh());
        }
        _vertexArray = AutoRef<GLVAO>(new GLVAO(sharedQuad(), GL_DYNAMIC_DRAW));
    }

    // The glUniform calls below act on the program in use, so they must follow glUseProgram.
    if (target == GL_TEXTURE_2D) {
        compileGLProgram();
        glUseProgram(static_cast<GLuint>(_program2D));
    } else if (target == GL_TEXTURE_EXTERNAL_OES) {
        compileExternalGLProgram();
        // An external program that is missing or failed ends the render with -1.
        if (_programExternal <= 0)
            return -1;
        glUseProgram(static_cast<GLuint>(_programExternal));
    } else {
        ULVO_TRACE("GLFilter::render: texture target 0x%04X is not drawn", target);
        return -1;
    }

    glUniformMatrix4fv(_screenMatrixLocation, 1, GL_FALSE, matrix);
    glUniform2f(_texcoordOriginLocation, texcoordOriginX, texcoordOriginY);
    glUniform2f(_texcoordSizeLocation, texcoordSizeX, texcoordSizeY);
    // The subclass draws; in these filters 0 means success and -1 failure.
    return render(_vertexArray.get(), texture, target);
}

int GLFilter::render(GLVAO*, GLuint, GLenum)
{
    // The base filter draws nothing and reports success.
    return 0;
}

void GLFilter::locateShaderVariables(GLuint)
{
}

void GLFilter::prepareGLProgram()
{
    compileGLProgram();
    if (_program2D <= 0)
        return;
    const auto program = static_cast<GLuint>(_program2D);
    _screenMatrixLocation = glGetUniformLocation(program, "u_screenMatrix");
    _texcoordOriginLocation = glGetUniformLocation(program, "u_texcoordOrigin");
    _texcoordSizeLocation = glGetUniformLocation(program, "u_texcoordSize");
    locateShaderVariables(program);
}

void GLFilter::compileGLProgram()
{
    // Builds at most once; once the sources have been released it does nothing, leaving _program2D
    // at -1.
    if (_program2D != -1 || _vertexSources.empty())
        return;
    _program2D = buildProgram(_vertexSources, _fragmentSources);
    releaseShaderSources();
}

void GLFilter::compileExternalGLProgram()
{
    if (_programExternal != -1)
        return;
    if (_fragmentSources.empty()) {
        ULVO_TRACE("GLFilter: external textures are not supported once the 2D program is built\n");
        return;
    }
    // The prefix goes after the version line.
    std::vector<std::string> fragment = _fragmentSources;
    // Inserted at index 1, after the version line and before the sampler macro, so EXTERNAL is
    // defined when the macro is read.
    fragment.insert(fragment.begin() + 1, "#define EXTERNAL\n#define FOR_520\n#extension GL_OES_EGL_image_external : require\n");
    _programExternal = buildProgram(_vertexSources, fragment);
}

void GLFilter::releaseShaderSources()
{
    _vertexSources.clear();
    _fragmentSources.clear();
}

void GLFilter::releaseGLObjects()
{
    baseReleaseGLObjects();
}

void GLFilter::baseReleaseGLObjects()
{
    if (_vertexArray.get())
        _vertexArray->releaseGLObjects();
    _vertexArray = AutoRef<GLVAO>(nullptr);
    if (_program2D > 0)
        glDeleteProgram(static_cast<GLuint>(_program2D));
    if (_programExternal > 0)
        glDeleteProgram(static_cast<GLuint>(_programExternal));
    // Both programs return to -1, the not-built state.
    _program2D = -1;
    _programExternal = -1;
}

void GLFilter::bindSource(GLuint texture, GLenum target, GLint samplerLocation)
{
    // Always texture unit 0; the sampler uniform is pointed at it.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(target, texture);
    glUniform1i(samplerLocation, 0);
}

bool GLFilter::drawQuad(GLVAO* vertexArray, GLint positionLocation, GLint texcoordLocation, const char* function)
{
    // The quad's draw checks for errors since the filter's draw began.
    const bool drawn = vertexArray && vertexArray->draw(positionLocation, -1, texcoordLocation);
    // A null vertex array counts as a failed draw.
    if (!drawn)
        ULVO_TRACE("%s: the filter's draw failed", function);
    return drawn;
}
