/*
 * Builds the sketch filter from three fragment pieces: the sampler macro, the shared Sobel
 * functions and the sketch main(). feedNeighbourhood binds the source and feeds both sizes; both
 * this render and the toon filter's use it. A protected constructor lets a subclass swap in its
 * own last piece.
 */
#include "ulvolib/glfilters/glsobeledgedetectsketchfilter.h"

#include "ulvolib/openglhelper.h"

// luminanceAt steps in texcoord units. d is the texcoord size over the destination size, so a size
// of (1, 1) on a 640 by 480 target gives (1/640, 1/480), one destination pixel. h subtracts the
// top row from the bottom row with weights 1, 2, 1; v subtracts the left column from the right.
const char* const GLSobelEdgeDetectSketchFilter::kSobelFunctions = R"(precision highp float;
uniform sourceSampler2D u_texture;
uniform vec2 u_dstSize;
uniform vec2 u_srcSize;
in vec2 v_texcoord;
float luminanceAt(vec2 offset)
{
    vec2 d = u_srcSize / u_dstSize;
    return dot(texture(u_texture, v_texcoord + d * offset).rgb, vec3(0.2125, 0.7154, 0.0721));
}
vec2 sobelGradient()
{
    float topLeft = luminanceAt(vec2(-1.0, 1.0));
    float top = luminanceAt(vec2(0.0, 1.0));
    float topRight = luminanceAt(vec2(1.0, 1.0));
    float left = luminanceAt(vec2(-1.0, 0.0));
    float right = luminanceAt(vec2(1.0, 0.0));
    float bottomLeft = luminanceAt(vec2(-1.0, -1.0));
    float bottom = luminanceAt(vec2(0.0, -1.0));
    float bottomRight = luminanceAt(vec2(1.0, -1.0));
    float h = -topLeft - 2.0 * top - topRight + bottomLeft + 2.0 * bottom + bottomRight;
    float v = -bottomLeft - 2.0 * left - topLeft + bottomRight + 2.0 * right + topRight;
    return vec2(h, v);
}
)";

namespace {

// mag is one minus the gradient length times u_edgeStrength. A length of 0.4 at strength 1 gives
// grey 0.6, and flat areas stay white.
const char* const kSketch = R"(uniform float u_edgeStrength;
void main()
{
    float mag = 1.0 - length(sobelGradient()) * u_edgeStrength;
    gl_FragColor = vec4(mag, mag, mag, 1.0);
}
)";

const char* vertexSources[] = {glfiltershaders::kVertexB};

} // namespace

// The pieces must stay in this order, since kSketch calls sobelGradient, which is declared in
// kSobelFunctions.
GLSobelEdgeDetectSketchFilter::GLSobelEdgeDetectSketchFilter()
    : GLSobelEdgeDetectSketchFilter(std::array<const char*, 3>{glfiltershaders::kSamplerMacro, kSobelFunctions, kSketch}.data(), 3)
{
}

GLSobelEdgeDetectSketchFilter::GLSobelEdgeDetectSketchFilter(const char** fragmentSources, int count)
    : GLFilter(vertexSources, 1, fragmentSources, count)
{
}

void GLSobelEdgeDetectSketchFilter::locateShaderVariables(GLuint program)
{
    _textureLocation = glGetUniformLocation(program, "u_texture");
    _dstSizeLocation = glGetUniformLocation(program, "u_dstSize");
    _srcSizeLocation = glGetUniformLocation(program, "u_srcSize");
    _edgeStrengthLocation = glGetUniformLocation(program, "u_edgeStrength");
    _positionLocation = glGetAttribLocation(program, "a_position");
    _texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

void GLSobelEdgeDetectSketchFilter::feedNeighbourhood(GLuint texture, GLenum target)
{
    bindSource(texture, target, _textureLocation);
    const auto [dstWidth, dstHeight] = getDestSize();
    glUniform2f(_dstSizeLocation, dstWidth, dstHeight);
    const auto [srcWidth, srcHeight] = getTexcoordSize();
    glUniform2f(_srcSizeLocation, srcWidth, srcHeight);
}

int GLSobelEdgeDetectSketchFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    feedNeighbourhood(texture, target);
    glUniform1f(_edgeStrengthLocation, _edgeStrength);
    return drawQuad(vertexArray, _positionLocation, _texcoordLocation, "GLSobelEdgeDetectSketchFilter::render") ? 0 : -1;
}
