/*
 * Runs the Kuwahara fragment stage over the shared vertex stage D. locateShaderVariables records
 * the sampler, radius and attribute locations. render binds the source, sets the radius and draws
 * the quad through the base class's helpers.
 */
#include "ulvolib/glfilters/glkuwaharafilter.h"

namespace {

// Each of the four regions spans radius + 1 columns and rows and shares the centre pixel, so n is
// (radius + 1) squared; at radius 3 that is 16 samples per region. The output takes the mean of
// the region with the smallest summed channel variance. The strict comparison keeps the earlier
// region on ties.
const char* const kFragment = R"(precision highp float;
uniform sourceSampler2D inputImageTexture;
uniform int radius;
in vec2 textureCoordinate;
const vec2 texelStep = vec2(1.0 / 768.0, 1.0 / 1024.0);
void region(int iFrom, int iTo, int jFrom, int jTo, out vec3 mean, out float sigma2)
{
    vec3 sum = vec3(0.0);
    vec3 sumSquares = vec3(0.0);
    for (int j = jFrom; j <= jTo; ++j) {
        for (int i = iFrom; i <= iTo; ++i) {
            vec3 c = texture(inputImageTexture, textureCoordinate + vec2(float(i), float(j)) * texelStep).rgb;
            sum += c;
            sumSquares += c * c;
        }
    }
    float n = float((radius + 1) * (radius + 1));
    mean = sum / n;
    vec3 variance = abs(sumSquares / n - mean * mean);
    sigma2 = variance.r + variance.g + variance.b;
}
void main()
{
    vec3 means[4];
    float sigmas[4];
    region(-radius, 0, -radius, 0, means[0], sigmas[0]);
    region(0, radius, -radius, 0, means[1], sigmas[1]);
    region(0, radius, 0, radius, means[2], sigmas[2]);
    region(-radius, 0, 0, radius, means[3], sigmas[3]);
    float minimum = 100.0;
    gl_FragColor = vec4(0.0);
    for (int r = 0; r < 4; ++r) {
        if (sigmas[r] < minimum) {
            minimum = sigmas[r];
            gl_FragColor = vec4(means[r], 1.0);
        }
    }
}
)";

const char* vertexSources[] = {glfiltershaders::kVertexD};
const char* fragmentSources[] = {glfiltershaders::kSamplerMacro, kFragment};

} // namespace

GLKuwaharaFilter::GLKuwaharaFilter() : GLFilter(vertexSources, 1, fragmentSources, 2)
{
}

void GLKuwaharaFilter::locateShaderVariables(GLuint program)
{
    _textureLocation = glGetUniformLocation(program, "inputImageTexture");
    _radiusLocation = glGetUniformLocation(program, "radius");
    _positionLocation = glGetAttribLocation(program, "position");
    _texcoordLocation = glGetAttribLocation(program, "inputTextureCoordinate");
}

int GLKuwaharaFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    bindSource(texture, target, _textureLocation);
    // The radius is fixed at 3 on every draw, so each fragment makes 64 texture reads.
    glUniform1i(_radiusLocation, 3);
    return drawQuad(vertexArray, _positionLocation, _texcoordLocation, "GLKuwaharaFilter::render") ? 0 : -1;
}
