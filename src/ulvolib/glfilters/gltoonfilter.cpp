/*
 * Reuses the Sobel base's functions, neighbourhood feeding and attribute locations, adding a
 * threshold and a level count.
 */
#include "ulvolib/glfilters/gltoonfilter.h"

#include "ulvolib/openglhelper.h"

namespace {

// Rounds each channel to the nearest level: 0.37 at 10 levels is floor(4.2) / 10 = 0.4. step gives
// 1 where mag reaches u_threshold, which turns that pixel black while keeping alpha.
const char* const kToon = R"(uniform float u_threshold;
uniform float u_quantizationLevels;
void main()
{
    vec4 colour = texture(u_texture, v_texcoord);
    float mag = length(sobelGradient());
    vec3 posterised = floor(colour.rgb * u_quantizationLevels + 0.5) / u_quantizationLevels;
    gl_FragColor = vec4(posterised * (1.0 - step(u_threshold, mag)), colour.a);
}
)";

} // namespace

GLToonFilter::GLToonFilter()
    : GLSobelEdgeDetectSketchFilter(std::array<const char*, 3>{glfiltershaders::kSamplerMacro, kSobelFunctions, kToon}.data(), 3)
{
}

void GLToonFilter::locateShaderVariables(GLuint program)
{
    // The base call fills the sampler, size and attribute locations that render reaches through
    // feedNeighbourhood and the accessors.
    GLSobelEdgeDetectSketchFilter::locateShaderVariables(program);
    _thresholdLocation = glGetUniformLocation(program, "u_threshold");
    _quantizationLevelsLocation = glGetUniformLocation(program, "u_quantizationLevels");
}

int GLToonFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    feedNeighbourhood(texture, target);
    glUniform1f(_quantizationLevelsLocation, _quantizationLevels);
    glUniform1f(_thresholdLocation, _threshold);
    return drawQuad(vertexArray, positionLocation(), texcoordLocation(), "GLToonFilter::render") ? 0 : -1;
}
