// Stitching against scenes whose answer is known: an equirectangular scene
// is turned into a side-by-side fisheye frame by the camera-file generator
// (an ideal lens model), stitched with the generator's LUT, and compared
// with the scene. The generator's frames are checked against FFmpeg's v360
// in its own tests; here the renderer is the thing under test.

#include "camgen/camgen.h"
#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"
#include "support/panoramacompare.h"
#include "support/tempdir.h"
#include "ulvolib/glrendertexture.h"
#include "ulvolib/ulvoglrenderer.h"
#include "ulvolib/ulvoglrendererimpl.h"
#include "ulvolib/ulvoglrendererseam.h"
#include "ulvolib/ulvostitchshader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

using testsupport::Panorama;

// Two pixels a degree; the frame's halves resolve about as finely.
constexpr int kWidth = 720;
constexpr int kHeight = 360;
constexpr int kFrameWidth = 768;
constexpr int kFrameHeight = 384;
// A LUT point every two degrees.
constexpr int kLUTWidth = 181;
constexpr int kLUTHeight = 91;
// Rows left out at each pole (5 degrees).
constexpr int kPoleRows = 10;
// The display modes of the video export, the photo export and the photo
// export's levelling pass, and the video export's mode levelled per pixel.
constexpr int kVideoMode = kDisplayStitchLUTInShader | kDisplayViewLevelInVertex;
constexpr int kPhotoMode = kDisplayStitchLUTInMesh;
constexpr int kLevelMode = kDisplayViewLevelInVertex;
constexpr int kVideoModePerPixel = kDisplayStitchLUTInShader | kDisplayViewLevelInPixel;
constexpr double kMinPSNR = 30.0;

// (s, t) -> (s, 1 - t): the exports' texture matrix for frames stored top
// row first.
constexpr float kFlipT[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
// The player's: a half turn about the x axis, t -> -t.
constexpr float kHalfTurnX[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

Panorama toPanorama(const camgen::RGBAImage& image)
{
    return {image.width, image.height, image.pixels};
}

camgen::Mat3 yaw(double degrees)
{
    return camgen::rotationAboutAxis({0, 1, 0}, degrees * std::numbers::pi / 180.0);
}

GLuint makeTexture(GLint internalFormat, GLenum format, int width, int height, const void* pixels)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Source textures of one frame, deleted with the object.
struct FrameTextures {
    explicit FrameTextures(const camgen::RGBAImage& frame)
    {
        rgba = makeTexture(GL_RGBA, GL_RGBA, frame.width, frame.height, frame.pixels.data());
        const camgen::YUV420Image yuv = camgen::toYUV420(frame);
        planes[0] = makeTexture(GL_R8, GL_RED, yuv.width, yuv.height, yuv.y.data());
        planes[1] = makeTexture(GL_R8, GL_RED, yuv.width / 2, yuv.height / 2, yuv.u.data());
        planes[2] = makeTexture(GL_R8, GL_RED, yuv.width / 2, yuv.height / 2, yuv.v.data());
    }
    ~FrameTextures()
    {
        glDeleteTextures(1, &rgba);
        glDeleteTextures(3, planes.data());
    }
    FrameTextures(const FrameTextures&) = delete;
    FrameTextures& operator=(const FrameTextures&) = delete;

    GLuint rgba = 0;
    std::array<GLuint, 3> planes{};
};

class StitchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gl_ = new testsupport::ScopedGLContext(kWidth, kHeight);
        ASSERT_TRUE(gl_->ok());
        scene_ = new camgen::RGBAImage(camgen::makeTestScene(kWidth, kHeight));
        lutFolder_ = new testsupport::TempDir("stitch-lut");
        const camgen::LUTPlanes lut = camgen::makeLUT(kLUTWidth, kLUTHeight, kFrameWidth, kFrameHeight);
        ASSERT_EQ(camgen::writeLUTFolder(lutFolder_->path().string(), lut), 0);
        renderer_ = new UlvoGLRenderer(lutFolder_->path().c_str(), kFrameWidth, kFrameHeight, kFrameWidth,
                                       kFrameHeight);
        level_ = new FrameTextures(camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight));
    }
    static void TearDownTestSuite()
    {
        delete level_;
        delete renderer_;
        delete lutFolder_;
        delete scene_;
        delete gl_;
    }

    void SetUp() override
    {
        ASSERT_TRUE(gl_ && gl_->ok());
        ASSERT_TRUE(renderer_->isValid());
        // Each test starts level, with the exports' settings.
        ASSERT_TRUE(renderer_->setGyroMatrix(nullptr, 0));
        renderer_->setTextureMatrix(kFlipT);
    }

    static Panorama readBack()
    {
        // Drawn flipped, so GL's bottom row is the panorama's top row.
        return {kWidth, kHeight, testsupport::readPixelsRGBA(0, 0, kWidth, kHeight)};
    }

    static void clear()
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Draws like the photo export (one RGBA frame) or the video export
    // (Y, U, V planes): flipped, into the whole target.
    static Panorama drawRGBA(int mode, GLuint texture, UlvoGLRenderer& renderer = *renderer_)
    {
        clear();
        renderer.setFlipY(true);
        const bool drawn = renderer.draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, texture, texture);
        renderer.setFlipY(false);
        EXPECT_TRUE(drawn);
        return readBack();
    }
    static Panorama drawYUV(const FrameTextures& frame, UlvoGLRenderer& renderer = *renderer_)
    {
        clear();
        renderer.setFlipY(true);
        const bool drawn =
            renderer.draw(kVideoMode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, frame.planes.data(), frame.planes.data());
        renderer.setFlipY(false);
        EXPECT_TRUE(drawn);
        return readBack();
    }

    static void setGyroFor(const camgen::Mat3& rotation)
    {
        const std::array<float, 9> gyro = camgen::gyroMatrixForRotation(rotation);
        ASSERT_TRUE(renderer_->setGyroMatrix(gyro.data(), 3));
    }

    static Panorama scene() { return toPanorama(*scene_); }

    static inline testsupport::ScopedGLContext* gl_ = nullptr;
    static inline camgen::RGBAImage* scene_ = nullptr;
    static inline testsupport::TempDir* lutFolder_ = nullptr;
    static inline UlvoGLRenderer* renderer_ = nullptr;
    static inline FrameTextures* level_ = nullptr;
};

// The photo export's mode (LUT in the mesh, RGBA) and the video export's
// (LUT in the shader, Y/U/V planes, levelled in the vertex stage) both give
// the scene back.
TEST_F(StitchTest, KnownSceneComesBackInBothExportModes)
{
    const Panorama expected = scene();
    const Panorama photo = drawRGBA(kPhotoMode, level_->rgba);
    EXPECT_GE(testsupport::psnr(photo, expected, kPoleRows), kMinPSNR);
    const Panorama video = drawYUV(*level_);
    EXPECT_GE(testsupport::psnr(video, expected, kPoleRows), kMinPSNR);
    // The video mode with an RGBA source (the player's all-view) too.
    EXPECT_GE(testsupport::psnr(drawRGBA(kVideoMode, level_->rgba), expected, kPoleRows), kMinPSNR);
}

// The metric catches the faults a stitch can have: a swapped lens, a
// mirrored axis, an output shifted by one row, a LUT read one row off.
TEST_F(StitchTest, MetricCatchesSwappedLensMirrorAndOffByOne)
{
    const Panorama expected = scene();
    const Panorama stitched = drawRGBA(kPhotoMode, level_->rgba);
    ASSERT_GE(testsupport::psnr(stitched, expected, kPoleRows), kMinPSNR);

    EXPECT_LT(testsupport::psnr(stitched, testsupport::mirrorColumns(expected), kPoleRows), kMinPSNR);
    EXPECT_LT(testsupport::psnr(stitched, testsupport::mirrorRows(expected), kPoleRows), kMinPSNR);
    EXPECT_LT(testsupport::psnr(stitched, testsupport::shiftRows(expected, 1), kPoleRows), kMinPSNR);
    EXPECT_LT(testsupport::psnr(stitched, testsupport::shiftRows(expected, -1), kPoleRows), kMinPSNR);

    // The two halves of the frame swapped: each lens read from the other's.
    camgen::RGBAImage swapped = camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight);
    const size_t half = static_cast<size_t>(kFrameHeight) * 4;
    for (int y = 0; y < kFrameHeight; ++y) {
        auto row = swapped.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * half * 2);
        std::swap_ranges(row, row + static_cast<std::ptrdiff_t>(half), row + static_cast<std::ptrdiff_t>(half));
    }
    FrameTextures swappedFrame(swapped);
    EXPECT_LT(testsupport::psnr(drawRGBA(kPhotoMode, swappedFrame.rgba), expected, kPoleRows), kMinPSNR);
    EXPECT_LT(testsupport::psnr(drawYUV(swappedFrame), expected, kPoleRows), kMinPSNR);

    // A LUT whose rows are read one row late.
    camgen::LUTPlanes lut = camgen::makeLUT(kLUTWidth, kLUTHeight, kFrameWidth, kFrameHeight);
    for (auto& plane : lut.planes)
        std::copy_backward(plane.begin(), plane.end() - kLUTWidth, plane.end());
    testsupport::TempDir shiftedFolder("stitch-lut-shifted");
    ASSERT_EQ(camgen::writeLUTFolder(shiftedFolder.path().string(), lut), 0);
    UlvoGLRenderer shifted(shiftedFolder.path().c_str(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight);
    shifted.setTextureMatrix(kFlipT);
    ASSERT_TRUE(shifted.isValid());
    EXPECT_LT(testsupport::psnr(drawRGBA(kPhotoMode, level_->rgba, shifted), expected, kPoleRows), kMinPSNR);
    EXPECT_LT(testsupport::psnr(drawYUV(*level_, shifted), expected, kPoleRows), kMinPSNR);
}

// A capture turned by a pure yaw stitches to the scene turned by the same
// number of columns; its gyro matrix levels it back. The gyro matrix of a
// yaw applied to a level capture turns the panorama the other way.
TEST_F(StitchTest, YawShiftsByTheRightNumberOfColumns)
{
    const Panorama expected = scene();
    for (const int degrees : {90, 30, -45}) {
        SCOPED_TRACE(degrees);
        const int columns = degrees * kWidth / 360;
        const camgen::Mat3 rotation = yaw(degrees);
        FrameTextures turned(camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight, &rotation));

        const Panorama unlevelled = drawYUV(turned);
        EXPECT_GE(testsupport::psnr(unlevelled, testsupport::rollColumns(expected, columns), kPoleRows), kMinPSNR);
        EXPECT_LT(testsupport::psnr(unlevelled, testsupport::rollColumns(expected, -columns), kPoleRows), kMinPSNR);

        setGyroFor(rotation);
        EXPECT_GE(testsupport::psnr(drawYUV(turned), expected, kPoleRows), kMinPSNR);
        EXPECT_GE(testsupport::psnr(drawYUV(*level_), testsupport::rollColumns(expected, -columns), kPoleRows),
                  kMinPSNR);
        // The photo export's levelling pass over a stitched panorama (mode 4).
        const GLuint stitched = makeTexture(GL_RGBA, GL_RGBA, kWidth, kHeight, expected.pixels.data());
        EXPECT_GE(testsupport::psnr(drawRGBA(kLevelMode, stitched), testsupport::rollColumns(expected, -columns), kPoleRows),
                  kMinPSNR);
        glDeleteTextures(1, &stitched);
        ASSERT_TRUE(renderer_->setGyroMatrix(nullptr, 0));
    }
}

// A tilted capture (a turn about an axis off the vertical) with its gyro
// matrix stitches level.
TEST_F(StitchTest, GeneralTiltIsUndone)
{
    const Panorama expected = scene();
    const camgen::Mat3 rotation = camgen::rotationAboutAxis({0.8, 0.3, -0.5}, 25 * std::numbers::pi / 180.0);
    FrameTextures tilted(camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight, &rotation));
    EXPECT_LT(testsupport::psnr(drawYUV(tilted), expected, kPoleRows), 20.0);
    setGyroFor(rotation);
    EXPECT_GE(testsupport::psnr(drawYUV(tilted), expected, kPoleRows), kMinPSNR);
    // In view 0 the gyro matrix plays no part.
    EXPECT_LT(testsupport::psnr(drawRGBA(kPhotoMode, tilted.rgba), expected, kPoleRows), 20.0);
}

// A gyro matrix from a camera file that is no rotation levels nothing, and
// switching levelling off (rank 0) really returns to the unlevelled view.
TEST_F(StitchTest, BadOrRemovedGyroMatrixLeavesThePanoramaUnturned)
{
    const Panorama unlevelled = drawYUV(*level_);
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const std::array<std::array<float, 9>, 5> bad = {{
        {nan, 0, 0, 0, 1, 0, 0, 0, 1},
        {inf, 0, 0, 0, 1, 0, 0, 0, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {2, 0, 0, 0, 2, 0, 0, 0, 2},
        {1, 0, 0, 1, 0, 0, 0, 0, 1}, // two equal axes
    }};
    for (const auto& matrix : bad) {
        ASSERT_TRUE(renderer_->setGyroMatrix(matrix.data(), 3));
        EXPECT_EQ(drawYUV(*level_).pixels, unlevelled.pixels);
    }

    setGyroFor(yaw(90));
    ASSERT_NE(drawYUV(*level_).pixels, unlevelled.pixels);
    ASSERT_TRUE(renderer_->setGyroMatrix(nullptr, 0));
    EXPECT_EQ(drawYUV(*level_).pixels, unlevelled.pixels);

    // The store holds 4 x 4: a larger rank is refused and changes nothing.
    setGyroFor(yaw(90));
    const Panorama turned = drawYUV(*level_);
    const float big[25] = {};
    EXPECT_FALSE(renderer_->setGyroMatrix(big, 5));
    EXPECT_FALSE(renderer_->setGyroMatrix(big, -1));
    EXPECT_FALSE(renderer_->setGyroMatrix(nullptr, 3));
    EXPECT_EQ(drawYUV(*level_).pixels, turned.pixels);
}

// The player's texture matrix (a half turn about x) reads the same source
// pixels as the exports' (s, 1 - t): nothing turns black.
TEST_F(StitchTest, HalfTurnTextureMatrixReadsTheSource)
{
    const Panorama exports = drawRGBA(kPhotoMode, level_->rgba);
    renderer_->setTextureMatrix(kHalfTurnX);
    const Panorama player = drawRGBA(kPhotoMode, level_->rgba);
    EXPECT_GE(testsupport::psnr(player, exports, 0), 50.0);
    EXPECT_GE(testsupport::psnr(player, scene(), kPoleRows), kMinPSNR);
}

// Flip Y puts the panorama's top row at the bottom of the viewport. A draw
// leaves the caller's viewport in place, depth testing off and blending on.
TEST_F(StitchTest, FlipYTurnsTheOutputUpsideDown)
{
    const Panorama flipped = drawRGBA(kPhotoMode, level_->rgba);
    clear();
    glViewport(1, 2, 3, 4);
    glEnable(GL_DEPTH_TEST);
    ASSERT_TRUE(renderer_->draw(kPhotoMode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba));
    EXPECT_GE(testsupport::psnr(testsupport::mirrorRows(readBack()), flipped, 0), 45.0);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glViewport(0, 0, kWidth, kHeight);
}

// Y, U, V planes become RGB by the shader's full-range equations.
TEST_F(StitchTest, YUVColourEquations)
{
    struct Case {
        std::uint8_t y, u, v;
        int r, g, b;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128}, // grey stays grey
        {255, 128, 128, 255, 255, 255}, // white
        {0, 128, 255, 179, 0, 1},       // R = 0.701, G clamped at 0
        {76, 85, 255, 255, 0, 0},       // pure red
    };
    for (const Case& c : cases) {
        GLuint planes[3] = {makeTexture(GL_R8, GL_RED, 1, 1, &c.y), makeTexture(GL_R8, GL_RED, 1, 1, &c.u),
                            makeTexture(GL_R8, GL_RED, 1, 1, &c.v)};
        clear();
        // View 4 without a stitch bit samples the source at the output point.
        ASSERT_TRUE(renderer_->draw(kLevelMode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, planes, planes));
        const std::vector<std::uint8_t> pixel = testsupport::readPixelsRGBA(kWidth / 2, kHeight / 2, 1, 1);
        EXPECT_NEAR(pixel[0], c.r, 1) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_NEAR(pixel[1], c.g, 1) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_NEAR(pixel[2], c.b, 1) << int(c.y) << " " << int(c.u) << " " << int(c.v);
        EXPECT_EQ(pixel[3], 255);
        glDeleteTextures(3, planes);
    }
}

// A levelled longitude pushed past s = 1 at the seam reads the LUT at the
// same meridian, not one LUT column off: the panorama's last column matches.
TEST_F(StitchTest, SeamColumnOfALevelledPanorama)
{
    const Panorama expected = scene();
    // Just under one grid cell (1 degree): the seam triangles are the only
    // ones that straddle s = 1, and their unwrapped corners land almost a
    // cell past it, where a lookup one LUT column off shows most.
    const camgen::Mat3 rotation = yaw(0.95);
    FrameTextures turned(camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight, &rotation));
    setGyroFor(rotation);
    const Panorama levelled = drawYUV(turned);
    const double seam = testsupport::psnr(levelled, expected, kPoleRows, kWidth - 1, kWidth);
    const double rest = testsupport::psnr(levelled, expected, kPoleRows, 1, kWidth - 1);
    EXPECT_GE(seam, kMinPSNR);
    EXPECT_GE(seam, rest - 6.0);
}

// Mode 20 is drawn in two passes (triangles needing both lenses, then those
// within one lens). Together they cover every pixel once, as the one-pass
// stitch of the unlevelled view (mode 0x10, the same LUT lookup) does: with
// no gyro matrix the two agree, and nothing of the cleared target shows.
TEST_F(StitchTest, SplitLevelledStitchCoversEveryPixelLikeTheWholeStitch)
{
    const auto drawOver = [](int mode, bool planes) {
        glClearColor(1, 0, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        renderer_->setFlipY(true);
        const bool drawn = planes ? renderer_->draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D,
                                                    level_->planes.data(), level_->planes.data())
                                  : renderer_->draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba,
                                                    level_->rgba);
        renderer_->setFlipY(false);
        EXPECT_TRUE(drawn);
        return readBack();
    };
    for (const bool planes : {true, false}) {
        SCOPED_TRACE(planes ? "Y, U, V planes" : "RGBA");
        const Panorama whole = drawOver(0x10, planes);
        const Panorama split = drawOver(kVideoMode, planes);
        // The seam columns differ by a rounding of the levelled longitude.
        EXPECT_GE(testsupport::psnr(split, whole, 0, 1, kWidth - 1), 50.0);
        size_t uncovered = 0;
        for (size_t i = 3; i < split.pixels.size(); i += 4)
            uncovered += split.pixels[i] != 255;
        EXPECT_EQ(uncovered, 0u);
    }
    // The player's texture matrix (a half turn) reads the same pixels.
    {
        const Panorama exports = drawOver(kVideoMode, false);
        renderer_->setTextureMatrix(kHalfTurnX);
        EXPECT_GE(testsupport::psnr(drawOver(kVideoMode, false), exports, 0), 50.0);
        renderer_->setTextureMatrix(kFlipT);
    }
    // A source marked opaque (alpha swizzled to one) is drawn without
    // blending: the pixels are the same.
    {
        const camgen::RGBAImage frame = camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight);
        FrameTextures opaque(frame);
        const Panorama blended = drawOver(kVideoMode, false);
        glBindTexture(GL_TEXTURE_2D, opaque.rgba);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glClearColor(1, 0, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        renderer_->setFlipY(true);
        ASSERT_TRUE(renderer_->draw(kVideoMode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, opaque.rgba, opaque.rgba));
        renderer_->setFlipY(false);
        EXPECT_EQ(readBack().pixels, blended.pixels);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
    }
    // A tilted view: every pixel covered too, and the scene comes back.
    const camgen::Mat3 rotation = camgen::rotationAboutAxis({0.8, 0.3, -0.5}, 25 * std::numbers::pi / 180.0);
    FrameTextures tilted(camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight, &rotation));
    setGyroFor(rotation);
    glClearColor(1, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_->setFlipY(true);
    ASSERT_TRUE(renderer_->draw(kVideoMode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, tilted.rgba, tilted.rgba));
    renderer_->setFlipY(false);
    const Panorama levelled = readBack();
    EXPECT_GE(testsupport::psnr(levelled, scene(), kPoleRows), kMinPSNR);
    for (size_t i = 3; i < levelled.pixels.size(); i += 4)
        ASSERT_EQ(levelled.pixels[i], 255) << "pixel " << i / 4;
}

// A panorama 864 wide takes cells of 8 x 8 pixels (108 x 54, on llvmpipe's
// 4 x 4 blocks) where 720 takes 6-pixel ones: the split stitch still covers
// every pixel, agrees with the whole stitch and with a per-pixel LUT lookup
// (mode 21, an independent path), and brings the scene back.
TEST_F(StitchTest, GridOnPixelBlocksCoversAndMatchesThePerPixelLookup)
{
    constexpr int width = 864, height = 432;
    GLRenderTexture target(width, height);
    ASSERT_TRUE(target.isValid());
    target.blit();
    const auto drawOver = [&](int mode, GLuint texture) {
        glClearColor(1, 0, 1, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        renderer_->setFlipY(true);
        EXPECT_TRUE(renderer_->draw(mode, 0, 0, width, height, GL_TEXTURE_2D, texture, texture));
        renderer_->setFlipY(false);
        return Panorama{width, height, testsupport::readPixelsRGBA(0, 0, width, height)};
    };
    const auto uncovered = [](const Panorama& p) {
        size_t n = 0;
        for (size_t i = 3; i < p.pixels.size(); i += 4)
            n += p.pixels[i] != 255;
        return n;
    };
    const Panorama split = drawOver(kVideoMode, level_->rgba);
    EXPECT_EQ(uncovered(split), 0u);
    EXPECT_GE(testsupport::psnr(split, drawOver(0x10, level_->rgba), 0, 1, width - 1), 50.0);
    EXPECT_GE(testsupport::psnr(split, drawOver(kVideoModePerPixel, level_->rgba), 2 * kPoleRows), 40.0);

    const camgen::Mat3 rotation = camgen::rotationAboutAxis({0.8, 0.3, -0.5}, 25 * std::numbers::pi / 180.0);
    FrameTextures tilted(camgen::renderFisheyeFrame(*scene_, kFrameWidth, kFrameHeight, &rotation));
    setGyroFor(rotation);
    const Panorama levelled = drawOver(kVideoMode, tilted.rgba);
    EXPECT_EQ(uncovered(levelled), 0u);
    EXPECT_GE(testsupport::psnr(levelled, drawOver(kVideoModePerPixel, tilted.rgba), 2 * kPoleRows), 40.0);
    target.unblit();
}

// The LUT modes refuse to draw without a LUT (nothing reaches the target);
// a renderer without one still draws the modes that need none.
TEST_F(StitchTest, NoLUTMeansNoLUTStitch)
{
    testsupport::TempDir empty("stitch-nolut");
    ulvo::ScopedTraceCapture trace;
    UlvoGLRenderer renderer(empty.path().c_str(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight);
    EXPECT_FALSE(renderer.isValid());
    EXPECT_TRUE(trace.contains("lutFilePath = "));
    renderer.setTextureMatrix(kFlipT);
    for (const int mode : {kPhotoMode, kPhotoMode | kDisplayViewSphereCentre, kVideoMode,
                           kPhotoMode | kDisplayStitchLUTInShader}) {
        clear();
        EXPECT_FALSE(renderer.draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba));
        const Panorama target = readBack();
        EXPECT_TRUE(std::all_of(target.pixels.begin(), target.pixels.end(), [](auto v) { return v == 0; }));
    }
    const Panorama expected = scene();
    const GLuint stitched = makeTexture(GL_RGBA, GL_RGBA, kWidth, kHeight, expected.pixels.data());
    EXPECT_GE(testsupport::psnr(drawRGBA(kLevelMode, stitched, renderer), expected, kPoleRows), kMinPSNR);
    glDeleteTextures(1, &stitched);
}

// A program that does not build is reported and not cached: once the cause
// is gone the same key builds and draws. Both the whole stitch (the photo
// mode) and the split one (the video mode's passes) are built this way.
TEST_F(StitchTest, FailedProgramIsReportedAndNotCached)
{
    testsupport::TempDir folder("stitch-fresh");
    UlvoGLRenderer renderer(lutFolder_->path().c_str(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight);
    renderer.setTextureMatrix(kFlipT);
    const char* const body = ulvoStitchFragmentShaderBody;
    for (const int mode : {kPhotoMode, kVideoMode}) {
        SCOPED_TRACE(mode);
        {
            ulvo::ScopedTraceCapture trace;
            ulvoStitchFragmentShaderBody = "void main() { this does not compile }";
            clear();
            EXPECT_FALSE(renderer.draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba));
            ulvoStitchFragmentShaderBody = body;
            EXPECT_TRUE(trace.contains("did not build"));
        }
        EXPECT_GE(testsupport::psnr(drawRGBA(mode, level_->rgba, renderer), scene(), kPoleRows), kMinPSNR);
    }
}

// The cap pass runs in every view but 0; in the levelled views its vertex
// array does not exist before the pass makes it. The polar-axis debug pass
// builds its own program and draws its line.
TEST_F(StitchTest, CapAndDebugPassesInEveryView)
{
    const GLuint cap = makeTexture(GL_RGBA, GL_RGBA, 1, 1, std::array<std::uint8_t, 4>{255, 0, 255, 255}.data());
    UlvoGLRenderer renderer(lutFolder_->path().c_str(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight);
    renderer.setTextureMatrix(kFlipT);
    renderer.setCapTexture(cap, 0);
    renderer.setDrawCap(true);
    renderer.setDrawPolarAxis(true);
    ulvo::ScopedTraceCapture trace;
    for (const int mode : {kVideoMode, kLevelMode, int{kDisplayViewLevelInPixel},
                           kPhotoMode | kDisplayViewSphereCentre, kPhotoMode | kDisplayViewPlanetoid,
                           kPhotoMode | kDisplayViewSphereSurface, kPhotoMode}) {
        clear();
        EXPECT_TRUE(renderer.draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba))
            << mode;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << mode;
    }
    EXPECT_TRUE(trace.contains("#GLCamera# Polar 1 north="));
    EXPECT_FALSE(trace.contains("OpenGL error"));
    glDeleteTextures(1, &cap);
}

// Sphere views look at the scene from inside: views 1 and 3 straight at the
// panorama centre (-z); view 2 first without, then with its quarter turn
// about x, which puts the nadir in the middle; a gyro matrix turns the
// sphere.
// A GL error raised inside a draw fails that draw and is not left pending
// for the next step: a source texture made for another target, and an error
// raised by a probe within the draw. The next good draw succeeds.
TEST_F(StitchTest, AGLErrorInsideADrawFailsThatDraw)
{
    GLuint wrongTarget = 0;
    glGenTextures(1, &wrongTarget);
    glBindTexture(GL_TEXTURE_3D, wrongTarget);
    glBindTexture(GL_TEXTURE_3D, 0);
    ulvo::ScopedTraceCapture trace;
    for (const int mode : {kVideoMode, kPhotoMode, kLevelMode}) {
        SCOPED_TRACE(mode);
        clear();
        EXPECT_FALSE(renderer_->draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, wrongTarget, wrongTarget));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(renderer_->draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba));

        {
            ScopedRendererDrawSeam seam({.afterDraw = [] { glEnable(GL_TEXTURE_2D + 0x1000); }});
            EXPECT_FALSE(renderer_->draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba));
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(renderer_->draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba));
    }
    EXPECT_TRUE(trace.contains("OpenGL error 0x0502")) << "the wrong target";
    EXPECT_TRUE(trace.contains("OpenGL error 0x0500")) << "the probe's invalid enum";
    glDeleteTextures(1, &wrongTarget);
}

// An error another step left pending when a display mode is first drawn
// (its vertex arrays are made then) fails that draw only: from the next
// frame on the mode draws what a renderer that never saw the error draws.
TEST_F(StitchTest, AnEarlierStepsErrorDoesNotBreakADisplayMode)
{
    const auto make = [] {
        auto renderer = std::make_unique<UlvoGLRenderer>(lutFolder_->path().c_str(), kFrameWidth, kFrameHeight,
                                                         kFrameWidth, kFrameHeight);
        renderer->setTextureMatrix(kFlipT);
        return renderer;
    };
    const auto clean = make();
    const auto struck = make();
    ASSERT_TRUE(clean->isValid() && struck->isValid());
    ulvo::ScopedTraceCapture trace;
    for (const int mode : {kVideoMode, kPhotoMode, kLevelMode, kPhotoMode | kDisplayViewSphereCentre}) {
        SCOPED_TRACE(mode);
        const Panorama expected = drawRGBA(mode, level_->rgba, *clean);
        glEnable(GL_TEXTURE_2D + 0x1000); // another step's GL_INVALID_ENUM, not checked yet
        EXPECT_FALSE(struck->draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, level_->rgba, level_->rgba));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_GE(testsupport::psnr(drawRGBA(mode, level_->rgba, *struck), expected, 0), 60.0) << frame;
    }
    EXPECT_TRUE(trace.contains("OpenGL error 0x0500"));
}

TEST_F(StitchTest, SphereViewsShowTheExpectedCentre)
{
    enum Colour { Grey, Green, Blue, Red, Yellow };
    const std::array<std::array<std::uint8_t, 4>, 5> colours = {{
        {128, 128, 128, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}, {255, 255, 0, 255}}};
    camgen::RGBAImage regions;
    regions.width = kWidth;
    regions.height = kHeight;
    regions.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int j = 0; j < kHeight; ++j) {
        for (int i = 0; i < kWidth; ++i) {
            const camgen::Vec3 d = camgen::directionOfPanoramaPoint((i + 0.5) / kWidth, 1 - (j + 0.5) / kHeight);
            Colour c = Grey;
            if (d[1] < -0.8)
                c = Blue;
            else if (d[1] > 0.8)
                c = Red;
            else if (d[2] < -0.7)
                c = Green;
            else if (d[2] > 0.7)
                c = Yellow;
            std::copy_n(colours[c].begin(), 4,
                        regions.pixels.begin() + (static_cast<std::ptrdiff_t>(j) * kWidth + i) * 4);
        }
    }
    FrameTextures frame(camgen::renderFisheyeFrame(regions, kFrameWidth, kFrameHeight));
    UlvoGLRenderer renderer(lutFolder_->path().c_str(), kFrameWidth, kFrameHeight, kFrameWidth, kFrameHeight);
    renderer.setTextureMatrix(kFlipT);
    const auto centre = [&](int mode) {
        clear();
        EXPECT_TRUE(renderer.draw(mode, 0, 0, kWidth, kHeight, GL_TEXTURE_2D, frame.rgba, frame.rgba));
        const std::vector<std::uint8_t> pixel = testsupport::readPixelsRGBA(kWidth / 2, kHeight / 2, 1, 1);
        for (int k = 0; k < 5; ++k)
            if (std::equal(pixel.begin(), pixel.begin() + 3, colours[static_cast<size_t>(k)].begin()))
                return static_cast<Colour>(k);
        ADD_FAILURE() << "mode " << mode << ": no region colour at the centre (" << int(pixel[0]) << ", "
                      << int(pixel[1]) << ", " << int(pixel[2]) << ")";
        return Grey;
    };
    EXPECT_EQ(centre(65), Green);
    EXPECT_EQ(centre(67), Green);
    // The quarter turn shows from the draw after the one that entered view 2,
    // and stays one draw after leaving it.
    EXPECT_EQ(centre(66), Green);
    EXPECT_EQ(centre(66), Blue);
    EXPECT_EQ(centre(65), Blue);
    EXPECT_EQ(centre(65), Green);
    // Half a turn about the vertical puts the scene's +z in front.
    const std::array<float, 9> gyro = camgen::gyroMatrixForRotation(yaw(180));
    ASSERT_TRUE(renderer.setGyroMatrix(gyro.data(), 3));
    EXPECT_EQ(centre(65), Yellow);
    EXPECT_EQ(centre(67), Yellow);
}

} // namespace
