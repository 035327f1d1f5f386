/*
 * Replaces each pixel by intensity * (colour * matrix) + (1 - intensity) * colour, with the
 * sixteen matrix floats copied at construction and uploaded unchanged on every render.
 */
#include "ulvolib/glfilters/glcolormatrixfilter.h"

#include "ulvolib/openglhelper.h"

#include <algorithm>

namespace {

const char* const kFragment = R"(precision highp float;
uniform sampler2D u_texture;
uniform float u_intensity;
uniform mat4 u_colorMatrix;
in vec2 v_texcoord;
void main()
{
    vec4 c = texture(u_texture, v_texcoord);
    gl_FragColor = u_intensity * (c * u_colorMatrix) + (1.0 - u_intensity) * c;
}
)";

const char* vertexSources[] = {glfiltershaders::kVertexB};
const char* fragmentSources[] = {kFragment};

} // namespace

// Each group of four is a column, and the shader's colour-times-matrix makes output channel j the
// dot product of the colour with column j: red becomes 0.3588 r + 0.7044 g + 0.1368 b, and alpha
// passes through.
const float GLColorMatrixFilter::kSepiaMatrix[16] = {0.3588f, 0.7044f, 0.1368f, 0.0f, 0.2990f, 0.5870f, 0.1140f, 0.0f,
                                                     0.2392f, 0.4696f, 0.0912f, 0.0f, 0.0f,    0.0f,    0.0f,    1.0f};

GLColorMatrixFilter::GLColorMatrixFilter(const float* matrix, float intensity)
    : GLFilter(vertexSources, 1, fragmentSources, 1), _intensity(intensity)
{
    // matrix must point at sixteen readable floats; intensity 0 draws the source and 1 draws the
    // full matrix result.
    std::copy(matrix, matrix + 16, _matrix);
}

void GLColorMatrixFilter::locateShaderVariables(GLuint program)
{
    _intensityLocation = glGetUniformLocation(program, "u_intensity");
    _colorMatrixLocation = glGetUniformLocation(program, "u_colorMatrix");
    _textureLocation = glGetUniformLocation(program, "u_texture");
    _positionLocation = glGetAttribLocation(program, "a_position");
    _texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLColorMatrixFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    bindSource(texture, target, _textureLocation);
    glUniform1f(_intensityLocation, _intensity);
    glUniformMatrix4fv(_colorMatrixLocation, 1, GL_FALSE, _matrix);
    return drawQuad(vertexArray, _positionLocation, _texcoordLocation, "GLColorMatrixFilter::render") ? 0 : -1;
}
