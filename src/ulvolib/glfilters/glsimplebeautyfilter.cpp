/*
 * Draws through a pass-through fragment stage over vertex stage C. render still feeds three
 * smoothing uniforms that the shader does not declare.
 */
#include "ulvolib/glfilters/glsimplebeautyfilter.h"

namespace {

const char* const kFragment = R"(precision highp float;
uniform sourceSampler2D inputImageTexture;
in vec2 textureCoordinate;
void main()
{
    gl_FragColor = texture(inputImageTexture, textureCoordinate);
}
)";

const char* vertexSources[] = {glfiltershaders::kVertexC};
const char* fragmentSources[] = {glfiltershaders::kSamplerMacro, kFragment};

} // namespace

GLSimpleBeautyFilter::GLSimpleBeautyFilter() : GLFilter(vertexSources, 1, fragmentSources, 2)
{
}

void GLSimpleBeautyFilter::locateShaderVariables(GLuint program)
{
    _textureLocation = glGetUniformLocation(program, "inputImageTexture");
    _texelWidthOffsetLocation = glGetUniformLocation(program, "texelWidthOffset");
    _texelHeightOffsetLocation = glGetUniformLocation(program, "texelHeightOffset");
    _distanceNormalizationFactorLocation = glGetUniformLocation(program, "distanceNormalizationFactor");
    _positionLocation = glGetAttribLocation(program, "position");
    _texcoordLocation = glGetAttribLocation(program, "inputTextureCoordinate");
}

int GLSimpleBeautyFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    bindSource(texture, target, _textureLocation);
    const auto [width, height] = getDestSize();
    // The shader declares no texelWidthOffset, texelHeightOffset or distanceNormalizationFactor.
    // Their locations come back -1, and GL ignores these uniform calls without raising an error,
    // so drawQuad's check is unaffected. The zero test keeps a 0 width from giving infinity; a
    // 640-wide target gives 1/640 = 0.0015625.
    glUniform1f(_distanceNormalizationFactorLocation, 8.0f);
    glUniform1f(_texelWidthOffsetLocation, width != 0.0f ? 1.0f / width : 0.0f);
    glUniform1f(_texelHeightOffsetLocation, height != 0.0f ? 1.0f / height : 0.0f);
    return drawQuad(vertexArray, _positionLocation, _texcoordLocation, "GLSimpleBeautyFilter::render") ? 0 : -1;
}
