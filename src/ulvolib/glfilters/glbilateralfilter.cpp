/*
 * Smooths a texture with a 7 x 7 bilateral filter: each tap's binomial spatial weight is
 * multiplied by a colour-similarity weight read from a 128-entry exponential table, and the
 * weighted sum is divided by the total weight. Both tables are built on the CPU at the first
 * render and uploaded as uniforms on every render. The fragment source is preceded by the sampler
 * macro so that sourceSampler2D resolves.
 */
#include "ulvolib/glfilters/glbilateralfilter.h"

#include "ulvolib/openglhelper.h"

#include <cmath>

namespace {

constexpr float kSimilaritySigma = 0.03f;

// The table covers squared colour distances 0 to 3; a source whose alpha
// varies reaches 4, so the index is clamped to the last entry.
const char* const kFragment = R"(precision highp float;
uniform sourceSampler2D u_texture;
uniform vec2 u_dstSize;
uniform vec2 u_srcSize;
uniform float u_gaussianFactors[49];
uniform float u_similaritySigma;
uniform float u_expLUT[128];
in vec2 v_texcoord;
float similarity(vec4 a, vec4 b, float sigma)
{
    vec4 d = a - b;
    float q = dot(d, d);
    int index = min(int(q / 3.0 * 128.0), 127);
    return u_expLUT[index];
}
void main()
{
    vec4 c0 = texture(u_texture, v_texcoord);
    vec2 step = u_srcSize / u_dstSize * 5.0;
    vec4 sum = vec4(0.0);
    float factorSum = 0.0;
    int k = 0;
    for (int ds = -3; ds <= 3; ++ds) {
        for (int dt = -3; dt <= 3; ++dt) {
            vec4 c = texture(u_texture, v_texcoord + step * vec2(float(ds), float(dt)));
            float factor = u_gaussianFactors[k] * similarity(c0, c, u_similaritySigma);
            sum += c * factor;
            factorSum += factor;
            ++k;
        }
    }
    gl_FragColor = sum / factorSum;
}
)";

const char* vertexSources[] = {glfiltershaders::kVertexB};
const char* fragmentSources[] = {glfiltershaders::kSamplerMacro, kFragment};

} // namespace

GLBilateralFilter::GLBilateralFilter() : GLFilter(vertexSources, 1, fragmentSources, 2)
{
}

std::vector<float> GLBilateralFilter::makeKernel(const float* row, int count)
{
    // count must be at least 1 and row must hold count values; dividing by the grand total makes
    // the weights sum to 1.
    std::vector<float> kernel(static_cast<size_t>(count) * count);
    double sum = 0;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
            sum += static_cast<double>(row[j]) * row[i];
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j)
            kernel[static_cast<size_t>(i) * count + j] = static_cast<float>(row[j] * row[i] / sum);
    return kernel;
}

std::vector<float> GLBilateralFilter::makeSpatialWeights()
{
    // Row 6 of Pascal's triangle.
    float row[kKernelSize] = {1};
    // row starts as (1, 0, ..., 0); each pass adds the shifted row in place from the right, giving
    // 1 6 15 20 15 6 1 after six passes. The kernel total is 64 * 64 = 4096, so the centre weight
    // is 400 / 4096.
    for (int n = 1; n < kKernelSize; ++n)
        for (int k = n; k > 0; --k)
            row[k] += row[k - 1];
    return makeKernel(row, kKernelSize);
}

std::vector<float> GLBilateralFilter::makeExpTable()
{
    std::vector<float> table(kExpTableSize);
    for (int i = 0; i < kExpTableSize; ++i) {
        // Entry i stands for the midpoint of its bucket of squared distance, (i + 0.5) * 3 / 128,
        // matching the shader's index int(q / 3 * 128); entry 0 is for q of about 0.0117.
        const double t = (i + 0.5) * 3.0 / kExpTableSize;
        table[static_cast<size_t>(i)] = static_cast<float>(std::exp(-t / (2.0 * kSimilaritySigma * kSimilaritySigma)));
    }
    return table;
}

void GLBilateralFilter::locateShaderVariables(GLuint program)
{
    _textureLocation = glGetUniformLocation(program, "u_texture");
    _dstSizeLocation = glGetUniformLocation(program, "u_dstSize");
    _srcSizeLocation = glGetUniformLocation(program, "u_srcSize");
    _gaussianFactorsLocation = glGetUniformLocation(program, "u_gaussianFactors");
    _similaritySigmaLocation = glGetUniformLocation(program, "u_similaritySigma");
    _expLUTLocation = glGetUniformLocation(program, "u_expLUT");
    _positionLocation = glGetAttribLocation(program, "a_position");
    _texcoordLocation = glGetAttribLocation(program, "a_texcoord");
}

int GLBilateralFilter::render(GLVAO* vertexArray, GLuint texture, GLenum target)
{
    bindSource(texture, target, _textureLocation);
    const auto [dstWidth, dstHeight] = getDestSize();
    glUniform2f(_dstSizeLocation, dstWidth, dstHeight);
    const auto [srcWidth, srcHeight] = getTexcoordSize();
    glUniform2f(_srcSizeLocation, srcWidth, srcHeight);
    // Built once and kept; the uniform arrays are sized 49 and 128, which match kKernelSize
    // squared and kExpTableSize.
    if (_spatialWeights.empty())
        _spatialWeights = makeSpatialWeights();
    glUniform1fv(_gaussianFactorsLocation, static_cast<GLsizei>(_spatialWeights.size()), _spatialWeights.data());
    glUniform1f(_similaritySigmaLocation, kSimilaritySigma);
    if (_expTable.empty())
        _expTable = makeExpTable();
    glUniform1fv(_expLUTLocation, static_cast<GLsizei>(_expTable.size()), _expTable.data());
    return drawQuad(vertexArray, _positionLocation, _texcoordLocation, "GLBilateralFilter::render") ? 0 : -1;
}
