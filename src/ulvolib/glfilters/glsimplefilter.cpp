/*
 * Builds the fragment stage from a shared head plus each subclass's body of main(). It draws with
 * that program, feeding only the sampler and u_dstSize.
 */
#include "ulvolib/glfilters/glsimplefilter.h"

namespace {

const char* const kFragmentHead = R"(precision highp float;
uniform sourceSampler2D u_texture;
uniform vec2 u_dstSize;
uniform vec2 u_srcSize;
in vec2 v_texcoord;
void main()
{
)";

} // namespace

std::string GLSimpleFilter::fragmentSource(const char* body)
{
    // The order matters: the sampler macro defines sourceSampler2D before the head uses it, and
    // the appended brace closes the main() that the head opens.
    return std::string(glfiltershaders::kSamplerMacro) + kFragmentHead + body + "\n}\n";
}

// The string from fragmentSource is a temporary that lives until the end of the full expression,
// so its c_str() stays valid only for the GLFilter constructor call.
GLSimpleFilter::GLSimpleFilter(const char* vertexStage, const char* fragmentBody, const char* name)
    : GLFilter(std::array<const char*, 1>{vertexStage}.data(), 1,
               std::array<const char*, 1>{fragmentSource(fragmentBody).c_str()}.data(), 1),
      _name(name)
{
}

void GLSimpleFilter::locateShaderVariables(GLuint program)
{
    _textureLocation = glGetUniformLocation(program, "u_texture");
    _dstSizeLocation = glGetUniformLocation(program, "u_dstSize");
    _positionLocation = glGetAttribLocation(program, "a_position");
    _texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLSimpleFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    bindSource(texture, target, _textureLocation);
    const auto [width, height] = getDestSize();
    glUniform2f(_dstSizeLocation, width, height);
    return drawQuad(vertexArray, _positionLocation, _texcoordLocation, _name) ? 0 : -1;
}
