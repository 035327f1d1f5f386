#include "ulvolib/ulvoglrendererimpl.h"

#include "platform/win32/trace.h"
#include "ulvolib/lutextract.h"
#include "ulvolib/openglhelper.h"
#include "ulvolib/pngutils.h"
#include "ulvolib/ulvoglrendererseam.h"
#include "ulvolib/ulvostitchshader.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr int kGridColumns = 360;
constexpr int kGridRows = 180;
// The flat LUT-in-shader modes (those of the video export and the player)
// draw a role grid of 3-degree cells. llvmpipe shades whole 4 x 4 pixel
// blocks and sets every triangle up on the drawing thread, so 1-degree
// cells (about 10 x 10 pixels of a 3456-wide frame) cost about twice the
// fragment work of the area they cover; 3-degree cells cost little more
// than the area, while the linear interpolation of the LUT coordinates
// across a cell stays within 0.7 source pixels of a per-pixel lookup (the
// half-float LUT texture alone rounds them by up to 0.4 pixels).
constexpr int kStitchGridColumns = 120;
// Cells whose edges fall on block boundaries leave only the blocks on their
// diagonal shaded twice: a draw whose size allows it takes the largest
// column count down to this one that does. A 3456 x 1728 frame gets 108 x 54
// cells of 32 pixels (3.3 degrees) for 28.8-pixel ones: the draw costs a
// sixth less CPU and stays within 50 dB of a 1-degree grid (51 dB before).
constexpr int kMinStitchGridColumns = 100;

int stitchGridColumnsFor(int width, int height)
{
    for (int columns = kStitchGridColumns; columns >= kMinStitchGridColumns; columns -= 2) {
        if (width > 0 && height > 0 && width % (4 * columns) == 0 && height % (2 * columns) == 0)
            return columns;
    }
    return kStitchGridColumns;
}
constexpr float kSphereRadius = 128;
constexpr int kProgramCacheSize = kProgramKeyCount;
constexpr GLuint kNoTexture = static_cast<GLuint>(-1);

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool isTexture(GLuint name)
{
    return name != 0 && name != kNoTexture;
}

glm::mat4 toMat4(const float m[16])
{
    return glm::make_mat4(m);
}

void fromMat4(const glm::mat4& m, float out[16])
{
    std::memcpy(out, glm::value_ptr(m), sizeof(float) * 16);
}

// (Lx, Ly, Rx, Ry) from the eight plane values of one LUT point.
std::array<float, 4> lutCoordinates(const float v[8], float leftSrcWidth, float leftSrcHeight, float rightSrcWidth,
                                    float rightSrcHeight)
{
    return {(v[0] + v[1] / 1000.0f) / leftSrcWidth, (v[2] + v[3] / 1000.0f) / leftSrcHeight,
            (v[4] + v[5] / 1000.0f) / rightSrcWidth, (v[6] + v[7] / 1000.0f) / rightSrcHeight};
}

// A gyro matrix comes from a camera file: use it only when it is finite
// and close to a rotation.
bool isUsableRotation(const glm::mat3& g)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            if (!std::isfinite(g[c][r]))
                return false;
    constexpr float tolerance = 0.05f;
    for (int c = 0; c < 3; ++c) {
        if (std::fabs(glm::length(g[c]) - 1.0f) > tolerance)
            return false;
        if (std::fabs(glm::dot(g[c], g[(c + 1) % 3])) > tolerance)
            return false;
    }
    return std::fabs(glm::determinant(g) - 1.0f) <= tolerance;
}

} // namespace

// ---------------------------------------------------------------------------
// LUT sampling

LUTSamplePosition lutSamplePosition(float s, float t, float gridWidth, float gridHeight)
{
    const float x = s * gridWidth;
    const float y = t * gridHeight;
    LUTSamplePosition position;
    position.x0 = static_cast<int>(std::floor(x));
    position.y0 = static_cast<int>(std::floor(y));
    position.fx = x - static_cast<float>(position.x0);
    position.fy = y - static_cast<float>(position.y0);
    return position;
}

float sampleLUTBilinear(const std::uint16_t* plane, float wrapWidth, float wrapHeight, int rowStride,
                        const LUTSamplePosition& position, GLenum wrapS, GLenum wrapT)
{
    const int wc = std::max(1, static_cast<int>(wrapWidth));
    const int hc = std::max(1, static_cast<int>(wrapHeight));
    const auto wrap = [](int v, int size, GLenum mode) {
        if (v < 0)
            return mode == GL_REPEAT ? ((v % size) + size) % size : 0;
        if (v >= size)
            return mode == GL_REPEAT ? v % size : size - 1;
        return v;
    };
    const auto fetch = [&](int x, int y) {
        x = wrap(x, wc, wrapS);
        y = wrap(y, hc, wrapT);
        return static_cast<double>(plane[static_cast<size_t>(y) * static_cast<size_t>(rowStride) + x]);
    };
    const int x0 = position.x0;
    const int y0 = position.y0;
    const double fx = position.fx;
    const double fy = position.fy;
    const double top = (1 - fx) * fetch(x0, y0) + fx * fetch(x0 + 1, y0);
    const double bottom = (1 - fx) * fetch(x0, y0 + 1) + fx * fetch(x0 + 1, y0 + 1);
    return static_cast<float>(top * (1 - fy) + bottom * fy);
}

void convertMesh3DWithLUT(AutoRef<Mesh3D> mesh, float lutWidth, float lutHeight, float leftSrcWidth,
                          float leftSrcHeight, float rightSrcWidth, float rightSrcHeight, int planeSize,
                          const std::uint16_t* const planes[8])
{
    ULVO_TRACE("convertMesh3DWithLUT : leftSrcSize = (%f,%f), rightSrcSize = (%f,%f), lutDstSize = (%f,%f)",
               leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight, lutWidth, lutHeight);
    if (!mesh.get() || !mesh->getVertices())
        return;
    for (int i = 0; i < 8; ++i)
        if (!planes[i])
            return;
    const int width = static_cast<int>(lutWidth);
    const int height = static_cast<int>(lutHeight);
    if (width < 2 || height < 2 || static_cast<std::int64_t>(width) * height > planeSize)
        return;

    float minL[2] = {65536, 65536}, maxL[2] = {-65536, -65536};
    float minR[2] = {65536, 65536}, maxR[2] = {-65536, -65536};
    Vertex* vertices = mesh->getVertices();
    for (int v = 0; v < mesh->getVertexCount(); ++v) {
        Vertex& vertex = vertices[v];
        const LUTSamplePosition position =
            lutSamplePosition(vertex.s, 1 - vertex.t, lutWidth - 1, lutHeight - 1);
        float values[8];
        // Columns wrap with a period of W - 1 (the last column repeats the
        // first); rows are clamped to the LUT's own rows, the last included.
        for (int i = 0; i < 8; ++i)
            values[i] = sampleLUTBilinear(planes[i], lutWidth - 1, lutHeight, width, position, GL_REPEAT,
                                          GL_CLAMP_TO_EDGE);
        const auto c = lutCoordinates(values, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight);
        vertex.r = c[0];
        vertex.g = c[1];
        vertex.b = c[2];
        vertex.a = c[3];
        minL[0] = std::min(minL[0], c[0]);
        minL[1] = std::min(minL[1], c[1]);
        maxL[0] = std::max(maxL[0], c[0]);
        maxL[1] = std::max(maxL[1], c[1]);
        minR[0] = std::min(minR[0], c[2]);
        minR[1] = std::min(minR[1], c[3]);
        maxR[0] = std::max(maxR[0], c[2]);
        maxR[1] = std::max(maxR[1], c[3]);
    }
    ULVO_TRACE("convertMesh3DWithLUT : minL = (%f,%f), maxL = (%f,%f), minR = (%f,%f), maxR = (%f,%f)", minL[0],
               minL[1], maxL[0], maxL[1], minR[0], minR[1], maxR[0], maxR[1]);
}

namespace {

// Texels of LUT rows [firstRow, firstRow + rows) of a width-wide LUT into out.
void lutTexelRows(const std::uint16_t* const planes[8], int width, int firstRow, int rows, float leftSrcWidth,
                  float leftSrcHeight, float rightSrcWidth, float rightSrcHeight, float* out)
{
    for (int y = firstRow; y < firstRow + rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t index = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            float values[8];
            for (int i = 0; i < 8; ++i)
                values[i] = planes[i][index];
            const auto c = lutCoordinates(values, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight);
            out = std::copy(c.begin(), c.end(), out);
        }
    }
}

} // namespace

std::vector<float> createLUTTexture(float lutWidth, float lutHeight, float leftSrcWidth, float leftSrcHeight,
                                    float rightSrcWidth, float rightSrcHeight, int planeSize,
                                    const std::uint16_t* const planes[8])
{
    ULVO_TRACE("createLUTTexture : leftSrcSize = (%f,%f), rightSrcSize = (%f,%f), lutDstSize = (%f,%f)",
               leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight, lutWidth, lutHeight);
    for (int i = 0; i < 8; ++i)
        if (!planes[i])
            return {};
    const int width = static_cast<int>(std::lround(lutWidth));
    const int height = static_cast<int>(lutHeight);
    if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > planeSize)
        return {};
    std::vector<float> texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    lutTexelRows(planes, width, 0, height, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight, texels.data());
    return texels;
}

// ---------------------------------------------------------------------------
// Construction and destruction

UlvoGLRendererImpl::UlvoGLRendererImpl(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight,
                                       float rightSrcWidth, float rightSrcHeight)
{
    _glPrograms = new AutoRef<UlvoGLProgram>[kProgramCacheSize];
    // The grid and sphere meshes are made by the first draw that needs one
    // (tens of MiB each at 360 x 180 cells, and the video export's flat LUT
    // stitch draws a coarser grid of its own); the LUT modes do not draw
    // without a LUT.
    _capMesh = AutoRef<Mesh3D>(createNadirCapMesh(kSphereRadius, kPi / 6, 5 * kPi / 6, 1));
    _glCamera = AutoRef<GLCamera>(new GLCamera());
    // hasLUT() tells the caller whether the folder loaded.
    static_cast<void>(prepareLUT(lutDirectory, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight));
}

UlvoGLRendererImpl::~UlvoGLRendererImpl()
{
    _roleGridMesh = AutoRef<Mesh3D>(nullptr);
    _stitchGridMesh = AutoRef<Mesh3D>(nullptr);
    _lutRoleGridMesh = AutoRef<Mesh3D>(nullptr);
    _sphereMesh = AutoRef<Mesh3D>(nullptr);
    _lutSphereMesh = AutoRef<Mesh3D>(nullptr);
    _capMesh = AutoRef<Mesh3D>(nullptr);
    _currentVAO = AutoRef<GLVAO>(nullptr);
    _capVAO = AutoRef<GLVAO>(nullptr);
    _roleGridVAO = AutoRef<GLVAO>(nullptr);
    _stitchGridVAO = AutoRef<GLVAO>(nullptr);
    _lutRoleGridVAO = AutoRef<GLVAO>(nullptr);
    _sphereVAO = AutoRef<GLVAO>(nullptr);
    _lutSphereVAO = AutoRef<GLVAO>(nullptr);
    _currentGLProgram = AutoRef<UlvoGLProgram>(nullptr);
    _stitchPassPrograms.clear();
    delete[] _glPrograms;
    _glPrograms = nullptr;
    if (isTexture(_lutTexture))
        glDeleteTextures(1, &_lutTexture);
    _lutTexture = kNoTexture;
    _glCamera = AutoRef<GLCamera>(nullptr);
    _debugGLProgram = AutoRef<GLProgram>(nullptr);
    _debugPrimitives.clear();
}

// ---------------------------------------------------------------------------
// LUT

bool UlvoGLRendererImpl::prepareLUT(const char* lutDirectory, float leftSrcWidth, float leftSrcHeight,
                                    float rightSrcWidth, float rightSrcHeight)
{
    if (!lutDirectory)
        return false;
    std::shared_ptr<const LUTPlaneSet> lut = loadLUTPlaneSet(lutDirectory);
    if (!lut) {
        ULVO_TRACE("prepareLUT : no usable LUT in '%s'\n", lutDirectory);
        return false;
    }
    return prepareLUT(std::move(lut), leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight);
}

bool UlvoGLRendererImpl::prepareLUT(std::shared_ptr<const LUTPlaneSet> lut, float leftSrcWidth, float leftSrcHeight,
                                    float rightSrcWidth, float rightSrcHeight)
{
    if (!lut)
        return false;
    if (!(leftSrcWidth > 0 && leftSrcHeight > 0 && rightSrcWidth > 0 && rightSrcHeight > 0) ||
        !std::isfinite(leftSrcWidth + leftSrcHeight + rightSrcWidth + rightSrcHeight)) {
        ULVO_TRACE("prepareLUT : unusable source sizes (%f,%f), (%f,%f)\n", leftSrcWidth, leftSrcHeight,
                   rightSrcWidth, rightSrcHeight);
        return false;
    }
    ULVO_TRACE("lutDstSize = (%d,%d), leftSrcSize = (%f,%f), rightSrcSize = (%f,%f)", lut->width, lut->height,
               leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight);
    return buildLUTMeshesAndTexture(std::move(lut), leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight);
}

bool UlvoGLRendererImpl::buildLUTMeshesAndTexture(std::shared_ptr<const LUTPlaneSet> lut, float leftSrcWidth,
                                                  float leftSrcHeight, float rightSrcWidth, float rightSrcHeight)
{
    if (!lut || !setLUTData(*lut, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight))
        return false;
    // The LUT meshes are made from the planes by the first draw that needs
    // them, which the LUT-in-shader modes never do.
    _lutPlanes = std::move(lut);
    _lutRoleGridMesh = AutoRef<Mesh3D>(nullptr);
    _lutSphereMesh = AutoRef<Mesh3D>(nullptr);
    // The next draw uploads the new meshes.
    _lutRoleGridVAO = AutoRef<GLVAO>(nullptr);
    _lutSphereVAO = AutoRef<GLVAO>(nullptr);
    if (_currentVAO.get())
        _currentVAO = AutoRef<GLVAO>(nullptr);
    _lutLoaded = true;
    return true;
}

bool UlvoGLRendererImpl::setLUTData(const LUTPlaneSet& lut, float leftSrcWidth, float leftSrcHeight,
                                    float rightSrcWidth, float rightSrcHeight)
{
    const int width = lut.width;
    const int height = lut.height;
    const auto planes = lut.pointers();
    if (width < 1 || height < 1 || std::find(planes.begin(), planes.end(), nullptr) != planes.end())
        return false;

    // One check covers the whole upload. An error some earlier step left
    // pending fails it too: it is reported here, never thrown away unseen.
    GLint savedTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    // The texels go up a band of rows at a time: the LUT is never held
    // whole as floats.
    constexpr int kBandRows = 64;
    std::vector<float> band(static_cast<size_t>(width) * kBandRows * 4);
    for (int row = 0; row < height; row += kBandRows) {
        const int rows = std::min(kBandRows, height - row);
        lutTexelRows(planes.data(), width, row, rows, leftSrcWidth, leftSrcHeight, rightSrcWidth, rightSrcHeight,
                     band.data());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, rows, GL_RGBA, GL_FLOAT, band.data());
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
    const bool ok = texture != 0 && GL_STEP_OK("UlvoGLRendererImpl::setLUTData");
    if (!ok) {
        // The LUT in effect stays.
        if (texture != 0)
            glDeleteTextures(1, &texture);
        ULVO_TRACE("setLUTData : the %d x %d LUT texture could not be made\n", width, height);
        return false;
    }

    _lutDstSize[0] = static_cast<float>(width);
    _lutDstSize[1] = static_cast<float>(height);
    _leftSrcSize[0] = leftSrcWidth;
    _leftSrcSize[1] = leftSrcHeight;
    _rightSrcSize[0] = rightSrcWidth;
    _rightSrcSize[1] = rightSrcHeight;
    if (isTexture(_lutTexture))
        glDeleteTextures(1, &_lutTexture);
    _lutTexture = texture;
    return true;
}

// ---------------------------------------------------------------------------
// Settings

bool UlvoGLRendererImpl::setGyroMatrix(const float* matrix, int rank)
{
    // The store holds a 4 x 4 matrix.
    if (rank < 0 || rank > 4 || (rank > 0 && !matrix)) {
        ULVO_TRACE("setGyroMatrix : refused rank %d%s\n", rank, matrix ? "" : " without a matrix");
        return false;
    }
    std::lock_guard lock(_mutex);
    std::fill(std::begin(_gyroMatrix), std::end(_gyroMatrix), 0.0f);
    if (rank > 0)
        std::memcpy(_gyroMatrix, matrix, sizeof(float) * static_cast<size_t>(rank * rank));
    _gyroMatrixRank = rank;
    return true;
}

int UlvoGLRendererImpl::getGyroMatrixRank()
{
    std::lock_guard lock(_mutex);
    return _gyroMatrixRank;
}

void UlvoGLRendererImpl::setSourceTexture(GLuint texture, GLuint texture2, GLenum target, bool isYUV)
{
    _sourceTexture = texture;
    _sourceTexture2 = texture2;
    _sourceTextureTarget = target == 0 ? GL_TEXTURE_2D : target;
    _isYUV = isYUV;
}

void UlvoGLRendererImpl::setSourceTextures(const GLuint textures[3], const GLuint textures2[3], GLenum target,
                                           bool isYUV)
{
    for (int i = 0; i < 3; ++i) {
        if (textures)
            _yuvTextures[i] = textures[i];
        if (textures2)
            _yuvTextures2[i] = textures2[i];
    }
    _sourceTextureTarget = target == 0 ? GL_TEXTURE_2D : target;
    _isYUV = isYUV;
}

void UlvoGLRendererImpl::setCapTexture(GLuint texture, GLenum target)
{
    _capTexture = texture;
    _capTextureTarget = target == 0 ? GL_TEXTURE_2D : target;
}

void UlvoGLRendererImpl::setTextureMatrix(const float matrix[16])
{
    if (matrix)
        std::memmove(_textureMatrix, matrix, sizeof(_textureMatrix));
}

void UlvoGLRendererImpl::clearCachedLUT(const char* lutDirectory)
{
    if (!lutDirectory)
        return;
    const std::string path = std::string(lutDirectory) + "/lut.png";
    std::remove(path.c_str());
}

int UlvoGLRendererImpl::parseMatrixHexText(float out[9], const char* text)
{
    if (!text || !*text) {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(out, identity, sizeof(identity));
        return 0;
    }
    // Two hex digits a byte, at most the 36 bytes of the matrix.
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    for (size_t byte = 0; byte < 9 * sizeof(float) && text[2 * byte] != '\0'; ++byte) {
        const char pair[3] = {text[2 * byte], text[2 * byte + 1], '\0'};
        unsigned int value = 0;
        if (std::sscanf(pair, "%02x", &value) != 1)
            break;
        bytes[byte] = static_cast<unsigned char>(value);
        if (pair[1] == '\0')
            break;
    }
    return 3;
}

int UlvoGLRendererImpl::extractLUTFiles(const char* destDirectory, const char* lutBinFilePath,
                                        std::uint64_t fileOffset, std::uint64_t blockSize)
{
    return ::extractLUTFiles(destDirectory, lutBinFilePath, fileOffset, blockSize);
}

// ---------------------------------------------------------------------------
// Programs

bool UlvoGLRendererImpl::useStitchProgram(AutoRef<UlvoGLProgram>& slot, int key, StitchPass pass)
{
    if (!slot.get()) {
        const char* vertexSources[kMaxProgramSources];
        const char* fragmentSources[kMaxProgramSources];
        const int count = ulvoProgramSources(key, vertexSources, fragmentSources, pass);
        AutoRef<UlvoGLProgram> program(new UlvoGLProgram(vertexSources, count, fragmentSources, count));
        if (!program->isLinked()) {
            // Not cached: the next draw tries again and fails as loudly.
            ULVO_TRACE("UlvoGLRendererImpl::useStitchProgram : pass %d of key %d (display mode %d) did not build\n",
                       static_cast<int>(pass), key, _displayMode);
            _currentGLProgram = AutoRef<UlvoGLProgram>(nullptr);
            return false;
        }
        slot = program;
    }
    _currentGLProgram = slot;
    glUseProgram(_currentGLProgram->getProgram());
    return true;
}

bool UlvoGLRendererImpl::prepareGLProgram()
{
    const int key = ulvoProgramKey(_displayMode, _isYUV, _outputLookup != 0);
    return useStitchProgram(_glPrograms[key], key, StitchPass::kWhole);
}

bool UlvoGLRendererImpl::sourceIsOpaque()
{
    if (_isYUV)
        return true;
    // An RGBA texture whose alpha reads as one (a video frame says so).
    GLint bound = 0;
    glActiveTexture(GL_TEXTURE0);
    const GLenum binding = _sourceTextureTarget == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : 0;
    if (binding == 0 || !isTexture(_sourceTexture))
        return false;
    glGetIntegerv(binding, &bound);
    glBindTexture(GL_TEXTURE_2D, _sourceTexture);
    GLint alpha = GL_ALPHA;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, &alpha);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    // An error here stays pending for the draw's own check, which fails the draw.
    return alpha == GL_ONE;
}

bool UlvoGLRendererImpl::prepareStitchPassProgram(StitchPass pass)
{
    const int key = ulvoProgramKey(_displayMode, _isYUV, _outputLookup != 0);
    StitchPassProgram& slot = _stitchPassPrograms[key * 4 + static_cast<int>(pass)];
    const bool built = slot.program.get() != nullptr;
    if (!useStitchProgram(slot.program, key, pass))
        return false;
    if (!built)
        slot.passLocation = glGetUniformLocation(slot.program->getProgram(), "u_stitchPass");
    glUniform1i(slot.passLocation, pass == StitchPass::kOneLens ? 2 : 1);
    return true;
}

// ---------------------------------------------------------------------------
// Drawing

bool UlvoGLRendererImpl::draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                              GLuint sourceTexture, GLuint sourceTexture2)
{
    setDisplayMode(displayMode);
    setSourceTexture(sourceTexture, sourceTexture2, sourceTarget, false);
    return draw(x, y, width, height);
}

bool UlvoGLRendererImpl::draw(int displayMode, GLint x, GLint y, GLint width, GLint height, GLenum sourceTarget,
                              const GLuint yuvTextures[3], const GLuint yuvTextures2[3])
{
    setDisplayMode(displayMode);
    setSourceTextures(yuvTextures, yuvTextures2, sourceTarget, true);
    return draw(x, y, width, height);
}

int UlvoGLRendererImpl::prepareGLCanvas(GLint x, GLint y, GLint width, GLint height)
{
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(x, y, width, height);
    return GL_STEP_OK("UlvoGLRendererImpl::prepareGLCanvas") ? 0 : -1;
}

bool UlvoGLRendererImpl::draw(GLint x, GLint y, GLint width, GLint height)
{
    const int view = _displayMode & kDisplayViewMask;
    const bool sphereView = view >= kDisplayViewSphereCentre && view <= kDisplayViewSphereSurface;
    const bool lutInMesh = (_displayMode & kDisplayStitchLUTInMesh) != 0;
    if ((_displayMode & (kDisplayStitchLUTInShader | kDisplayStitchLUTInMesh)) && !_lutLoaded) {
        ULVO_TRACE("UlvoGLRendererImpl::draw : display mode %d needs a LUT and none is loaded\n", _displayMode);
        return false;
    }

    // A flat view whose LUT is looked up in the vertex stage.
    const bool stitchGrid = !sphereView && !lutInMesh && (_displayMode & kDisplayStitchLUTInShader) &&
                            view != kDisplayViewLevelInPixel;
    if (stitchGrid) {
        const int columns = stitchGridColumnsFor(width, height);
        if (!_stitchGridMesh.get() || columns != _stitchGridColumns) {
            _stitchGridMesh = AutoRef<Mesh3D>(createRoleGridMesh(2, 2, columns, columns / 2, false, false));
            _stitchGridVAO = AutoRef<GLVAO>(nullptr);
            _stitchGridColumns = columns;
        }
    }
    AutoRef<Mesh3D>& mesh = sphereView  ? (lutInMesh ? _lutSphereMesh : _sphereMesh)
                            : stitchGrid ? _stitchGridMesh
                                         : (lutInMesh ? _lutRoleGridMesh : _roleGridMesh);
    AutoRef<GLVAO>& vao = sphereView  ? (lutInMesh ? _lutSphereVAO : _sphereVAO)
                          : stitchGrid ? _stitchGridVAO
                                       : (lutInMesh ? _lutRoleGridVAO : _roleGridVAO);
    _gridColumns = stitchGrid ? _stitchGridColumns : kGridColumns;
    _gridRows = stitchGrid ? _stitchGridColumns / 2 : kGridRows;
    if (!mesh.get() && !stitchGrid)
        mesh = makeGridMesh(sphereView, lutInMesh);
    if (!mesh.get()) {
        ULVO_TRACE("UlvoGLRendererImpl::draw : no mesh for display mode %d\n", _displayMode);
        return false;
    }
    if (!vao.get())
        vao = AutoRef<GLVAO>(new GLVAO(mesh, GL_STATIC_DRAW));
    _currentVAO = vao;
    if (sphereView && !_capVAO.get() && _capMesh.get())
        _capVAO = AutoRef<GLVAO>(new GLVAO(_capMesh, GL_STATIC_DRAW));

    GLint savedViewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    // Every step stops at the first failure; the last check still runs so
    // that no error of this draw is left for another step to find.
    bool ok = prepareGLCanvas(x, y, width, height) == 0;
    const bool splitStitch = stitchGrid && view == kDisplayViewLevelInVertex;
    if (splitStitch) {
        // A levelled LUT stitch is drawn in two passes over the grid (the
        // vertex stage sorts the triangles, see the stitch shader): those
        // that need both lenses or a per-pixel texture-matrix step, as the
        // whole stitch draws them, then those within one lens, read once per
        // pixel at coordinates the vertex stage has put through the texture
        // matrix. Every triangle comes out with the colours the whole
        // stitch gives it (weights 1 and 0 within one lens). llvmpipe spends
        // most of a frame shading; this takes a third of that away.
        // An opaque source gives opaque pixels, which blending would only
        // copy: it is left out then (it costs llvmpipe a read of the target).
        const bool opaque = ok && sourceIsOpaque();
        if (opaque)
            glDisable(GL_BLEND);
        for (const StitchPass pass : {StitchPass::kBothLenses, StitchPass::kOneLens}) {
            ok = ok && prepareStitchPassProgram(pass) && setGLProgramVariables(x, y, width, height, true);
            if (ok) {
                const UlvoGLProgram* program = _currentGLProgram.get();
                ok = _currentVAO->drawUlvoMesh(program->aPosition(), program->aVertexRole(), program->aVertexIndex());
            }
        }
        if (opaque)
            glEnable(GL_BLEND);
    } else {
        ok = ok && prepareGLProgram() && setGLProgramVariables(x, y, width, height, true);
        if (ok) {
            const UlvoGLProgram* program = _currentGLProgram.get();
            ok = lutInMesh ? _currentVAO->drawUlvoLUTMappedMesh(program->aPosition(), program->aTexcoordL(),
                                                                program->aTexcoordR(), program->aVertexIndex())
                           : _currentVAO->drawUlvoMesh(program->aPosition(), program->aVertexRole(),
                                                       program->aVertexIndex());
        }
    }
    if (ok && _drawCap && view != kDisplayViewFlat)
        ok = drawCapPass(x, y, width, height);
    if (ok && _drawPolarAxis && !_debugPrimitives.empty())
        ok = drawDebugPrimitives();

    rendererseam::afterDraw();
    ok = GL_STEP_OK("UlvoGLRendererImpl::draw") && ok;
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    return ok;
}

AutoRef<Mesh3D> UlvoGLRendererImpl::makeGridMesh(bool sphere, bool lut)
{
    AutoRef<Mesh3D> mesh(sphere ? createSphereMesh(kSphereRadius, kGridColumns, kGridRows, false, false)
                                : createRoleGridMesh(2, 2, kGridColumns, kGridRows, false, false));
    if (mesh.get() && lut && _lutPlanes) {
        const LUTPlaneSet& planes = *_lutPlanes;
        convertMesh3DWithLUT(mesh, _lutDstSize[0], _lutDstSize[1], _leftSrcSize[0], _leftSrcSize[1],
                             _rightSrcSize[0], _rightSrcSize[1], planes.width * planes.height,
                             planes.pointers().data());
    }
    return mesh;
}

bool UlvoGLRendererImpl::drawDebugPrimitives()
{
    if (!_debugGLProgram.get()) {
        const char* vertexSources[] = {ulvoDebugVertexShader};
        const char* fragmentSources[] = {ulvoDebugFragmentShader};
        AutoRef<GLProgram> debugProgram(new GLProgram(vertexSources, 1, fragmentSources, 1));
        if (!debugProgram->isLinked())
            return false;
        _debugGLProgram = debugProgram;
    }
    glUseProgram(_debugGLProgram->getProgram());
    bool ok = true;
    for (auto& [key, primitive] : _debugPrimitives) {
        if (primitive.get())
            ok = primitive->draw(_debugGLProgram->aPosition(), _debugGLProgram->aColor(),
                                 _debugGLProgram->aTexCoord()) &&
                 ok;
    }
    return ok;
}

bool UlvoGLRendererImpl::drawCapPass(GLint x, GLint y, GLint width, GLint height)
{
    const GLuint savedTexture = _sourceTexture;
    const GLuint savedTexture2 = _sourceTexture2;
    const GLenum savedTarget = _sourceTextureTarget;
    const bool savedIsYUV = _isYUV;
    const int savedMode = _displayMode;

    setSourceTexture(_capTexture, _capTexture, _capTextureTarget, false);
    _displayMode &= ~(kDisplayStitchLUTInShader | kDisplayStitchLUTInMesh);
    // The cap's vertex array is made wherever the pass runs.
    if (!_capVAO.get() && _capMesh.get())
        _capVAO = AutoRef<GLVAO>(new GLVAO(_capMesh, GL_STATIC_DRAW));
    bool ok = _capVAO.get() && prepareGLProgram() && setGLProgramVariables(x, y, width, height, false);
    if (ok) {
        const UlvoGLProgram* program = _currentGLProgram.get();
        ok = _capVAO->drawUlvoMesh(program->aPosition(), program->aVertexRole(), program->aTexCoord());
    }

    setSourceTexture(savedTexture, savedTexture2, savedTarget, savedIsYUV);
    _displayMode = savedMode;
    return ok;
}

void UlvoGLRendererImpl::setDebugPrimitive(AutoRef<Mesh3D> mesh, int key)
{
    _debugPrimitives.erase(key);
    if (mesh.get())
        _debugPrimitives[key] = AutoRef<GLVAO>(new GLVAO(mesh, GL_DYNAMIC_DRAW));
}

AutoRef<GLVAO> UlvoGLRendererImpl::getDebugPrimitive(int key) const
{
    const auto it = _debugPrimitives.find(key);
    return it == _debugPrimitives.end() ? AutoRef<GLVAO>() : it->second;
}

void UlvoGLRendererImpl::levellingRotation(float out[16])
{
    std::memcpy(out, kIdentity, sizeof(kIdentity));
    float stored[16];
    int rank = 0;
    {
        std::lock_guard lock(_mutex);
        rank = _gyroMatrixRank;
        std::memcpy(stored, _gyroMatrix, sizeof(stored));
    }
    // Only a 3 x 3 or 4 x 4 matrix holds a rotation.
    if (rank < 3)
        return;
    glm::mat3 g(1.0f);
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            g[column][row] = stored[column * rank + row];
    if (!isUsableRotation(g)) {
        ULVO_TRACE("#GyroVideo# the gyro matrix is not a rotation; levelling is left out\n");
        return;
    }
    // T exchanges y and z; P maps the gyro's axes onto the sphere's.
    const glm::mat3 t(1, 0, 0, 0, 0, 1, 0, 1, 0);
    const glm::mat3 p(-1, 0, 0, 0, 0, 1, 0, -1, 0);
    fromMat4(glm::mat4(t * g * p), out);
}

bool UlvoGLRendererImpl::setGLProgramVariables(GLint x, GLint y, GLint width, GLint height, bool applyGyro)
{
    const UlvoGLProgram* program = _currentGLProgram.get();
    GLCamera* camera = _glCamera.get();
    if (!program || !camera)
        return false;
    const char* const where = "UlvoGLRendererImpl::setGLProgramVariables";
    const int view = _displayMode & kDisplayViewMask;

    // 1. LUT texture on unit 7.
    if (program->uLutTexture() >= 0) {
        glUniform1i(program->uLutTexture(), 7);
        glActiveTexture(GL_TEXTURE7);
        glBindTexture(GL_TEXTURE_2D, _lutTexture);
        glUniform2fv(program->uLutSrcSize(), 1, _leftSrcSize);
    }

    // The output lookup on unit 6, before the sources leave their unit active.
    if (program->uOutputLookup() >= 0) {
        glUniform1i(program->uOutputLookup(), 6);
        glActiveTexture(GL_TEXTURE6);
        glBindTexture(GL_TEXTURE_2D, _outputLookup);
    }

    // 2. Source textures.
    if (_isYUV) {
        const GLint samplers[3] = {program->uSourceYTexture(), program->uSourceUTexture(),
                                   program->uSourceVTexture()};
        for (int i = 0; i < 3; ++i) {
            glUniform1i(samplers[i], i);
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, _yuvTextures[i]);
        }
    } else {
        glUniform1i(program->uSourceTexture(), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(_sourceTextureTarget, _sourceTexture);
    }

    // 3. Projection of the sphere views.
    camera->setSphereRadius(static_cast<int>(kSphereRadius));
    const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    const float fov = static_cast<float>(camera->getFOV());
    float projection[16];
    std::memcpy(projection, kIdentity, sizeof(kIdentity));
    switch (view) {
    case kDisplayViewSphereCentre:
        camera->setWidth(width);
        camera->setHeight(height);
        GLCamera::makeProjectionMatrix(projection, 128, -128, fov, aspect, 0, kSphereRadius);
        break;
    case kDisplayViewPlanetoid:
        GLCamera::makeProjectionMatrix(projection, 128, -128, 2 * fov, aspect, 128, kSphereRadius);
        break;
    case kDisplayViewSphereSurface:
        camera->setWidth(width);
        camera->setHeight(height);
        camera->setEyeDistance(128);
        camera->setZFar(-65536);
        GLCamera::makeProjectionMatrix(projection, 128, -128, fov, aspect, 128, kSphereRadius);
        break;
    default:
        break;
    }
    glUniformMatrix4fv(program->uProjectionMat(), 1, GL_FALSE, projection);

    // 4. Model matrix.
    glUniformMatrix4fv(program->uModelMat(), 1, GL_FALSE, kIdentity);

    // 5. Levelling: the gyro matrix, or none, turns the sphere.
    if (view != kDisplayViewFlat && applyGyro) {
        float levelling[16];
        levellingRotation(levelling);
        camera->setModelPreRotation(levelling);
    }

    // 6. Camera matrix.
    float cameraMatrix[16];
    std::memcpy(cameraMatrix, kIdentity, sizeof(kIdentity));
    if (view != kDisplayViewFlat) {
        camera->getCameraMatrix(cameraMatrix);
        if (!GLCamera::checkRotationMatrix(cameraMatrix, true, "cameraMatrix"))
            ULVO_TRACE("#GyroVideo# Check cameraMatrix failed");
        if (view == kDisplayViewPlanetoid) {
            if (!_planetoidRotationApplied) {
                _planetoidRotationApplied = true;
                // A quarter turn about x: (x, y, z) -> (x, z, -y).
                const float quarterTurn[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
                camera->setCameraPostRotation(quarterTurn);
            }
        } else if (_planetoidRotationApplied) {
            _planetoidRotationApplied = false;
            camera->setCameraPostRotation(kIdentity);
        }
    }
    glUniformMatrix4fv(program->uCameraMat(), 1, GL_FALSE, cameraMatrix);

    // 7. Screen matrix, y negated when flipped.
    float screen[16];
    screenMatrix4x4(screen, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                    static_cast<float>(height), static_cast<float>(x), static_cast<float>(y),
                    static_cast<float>(width), static_cast<float>(height), _flipY ? 7 : 0);
    glUniformMatrix4fv(program->uScreenMatrix(), 1, GL_FALSE, screen);

    // 8. Texture matrix.
    glUniformMatrix4fv(program->uTextureMatrix(), 1, GL_FALSE, _textureMatrix);

    // 9. Levelling matrix of the flat views: the inverse turn.
    glm::mat4 cm = toMat4(cameraMatrix);
    if (view == kDisplayViewLevelInVertex || view == kDisplayViewLevelInPixel)
        cm = glm::inverse(cm);
    glUniformMatrix4fv(program->uCMMatrix(), 1, GL_FALSE, glm::value_ptr(cm));

    // 10. Full vertex transform.
    if (view == kDisplayViewFlat || view == kDisplayViewLevelInVertex || view == kDisplayViewLevelInPixel) {
        glUniformMatrix4fv(program->uSPCMMatrix(), 1, GL_FALSE, screen);
    } else {
        const glm::mat4 spcm = toMat4(screen) * toMat4(projection) * cm;
        glUniformMatrix4fv(program->uSPCMMatrix(), 1, GL_FALSE, glm::value_ptr(spcm));
    }

    // 11. Sizes and grid step.
    glUniform2fv(program->uDstSize(), 1, _lutDstSize);
    glUniform2fv(program->uSrcSizeL(), 1, _leftSrcSize);
    glUniform2fv(program->uSrcSizeR(), 1, _rightSrcSize);
    glUniform2f(program->uDiffTexcoord(), 1.0f / static_cast<float>(_gridColumns),
                1.0f / static_cast<float>(_gridRows));
    glUniform1i(program->uRows(), _gridRows);
    glUniform1i(program->uColumns(), _gridColumns);

    // 12. Polar-axis debug line.
    if (_drawPolarAxis) {
        const auto north = camera->getNorthPolar();
        const auto south = camera->getSouthPolar();
        for (int i = 0; i < 2; ++i)
            ULVO_TRACE("#GLCamera# Polar %d north={%.3f, %.3f, %.3f}, south={%.3f, %.3f, %.3f}", i, north[0],
                       north[1], north[2], south[0], south[1], south[2]);
        const Vertex line[2] = {
            makeVertex(south[0], south[1], south[2], 1, 1, 0, 0, 1, 0, 0),
            makeVertex(north[0], north[1], north[2], 1, 0, 1, 0, 1, 0, 0),
        };
        AutoRef<Mesh3D> lineMesh(createMeshFromVertices(line, 2, GL_LINE_STRIP));
        AutoRef<GLVAO> existing = getDebugPrimitive(0);
        if (existing.get() && lineMesh.get()) {
            if (!existing->refreshData(lineMesh, GL_DYNAMIC_DRAW))
                return false;
        } else {
            setDebugPrimitive(lineMesh, 0);
        }
    }
    // One check for all the variables: a location the program lacks is -1,
    // which GL ignores, so any error here is a real one.
    return GL_STEP_OK(where);
}
