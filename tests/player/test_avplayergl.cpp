// The player's four views, drawn off screen (no X server): a camera frame
// of the known scene, as libVLC hands it over, is uploaded and drawn in
// each view; the view's centre shows the scene's colour in that direction
// (through the view's colour lookup), and the flat view matches the whole
// scene.

#include "player/avplayergl.h"
#include "playerscene.h"

#include "platform/mfc/stringutils.h"
#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"
#include "support/tempdir.h"
#include "ulvolib/glrendertexture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using playertest::Rgb;
using testsupport::Panorama;

constexpr int kTargetWidth = 720;
constexpr int kTargetHeight = 360;
constexpr int kFrameWidth = 1024;
constexpr int kFrameHeight = 512;
constexpr double kMinPSNR = 30.0;
// Rows left out at each pole (5 degrees at 720 x 360).
constexpr int kPoleRows = 10;

std::string appFolder() { return WideToUtf8(GetAppDirectory().str()); }

class PlayerViews : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gl_ = new testsupport::ScopedGLContext(kTargetWidth, kTargetHeight);
        frame_ = new std::vector<std::uint8_t>(
            playertest::toBGRA(camgen::renderFisheyeFrame(playertest::makeScene(1440, 720), kFrameWidth, kFrameHeight)));
    }
    static void TearDownTestSuite()
    {
        delete frame_;
        delete gl_;
    }
    void SetUp() override
    {
        ASSERT_TRUE(gl_->ok());
        ASSERT_TRUE(views_.InitGLResources(kTargetWidth, kTargetHeight));
        ASSERT_TRUE(views_.UploadFrame(frame_->data(), kFrameWidth, kFrameHeight));
    }
    void TearDown() override { views_.ResetGLResources(); }

    // The window's pixels, top row first (as on screen).
    static Panorama readWindow(int width, int height)
    {
        const std::vector<std::uint8_t> glRows = testsupport::readPixelsRGBA(0, 0, width, height);
        Panorama out{width, height, std::vector<std::uint8_t>(glRows.size())};
        const size_t row = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y)
            std::copy_n(glRows.begin() + static_cast<std::ptrdiff_t>(row * (height - 1 - y)), row,
                        out.pixels.begin() + static_cast<std::ptrdiff_t>(row * y));
        return out;
    }
    static Rgb centre()
    {
        const auto p = testsupport::readPixelsRGBA(kTargetWidth / 2, kTargetHeight / 2, 1, 1);
        return {p[0], p[1], p[2]};
    }

    static inline testsupport::ScopedGLContext* gl_ = nullptr;
    static inline std::vector<std::uint8_t>* frame_ = nullptr;
    AVPlayerGL views_{appFolder()};
};

TEST_F(PlayerViews, EachViewShowsTheSceneInItsDirectionThroughItsLookup)
{
    const playertest::ColourLookup vostrel(appFolder() + "filters/lookup_vostrel.png");
    const playertest::ColourLookup pondrija(appFolder() + "filters/lookup_pondrija.png");
    ASSERT_TRUE(vostrel.ok() && pondrija.ok());
    struct Case {
        int view;
        Rgb expected;
    };
    const Case cases[] = {
        {kViewParalell, playertest::kFrontColour},
        {kViewAllView, pondrija.apply(playertest::kFrontColour)},
        {kViewSphere, vostrel.apply(playertest::kFrontColour)},
        // The little planet looks down at the nadir.
        {kViewPlanetOid, playertest::kNadirColour},
    };
    ulvo::ScopedTraceCapture traces;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        // The renderer turns the little planet's camera from the second
        // draw in that view on; a player draws every frame anyway.
        ASSERT_EQ(views_.Render(c.view), 0);
        ASSERT_EQ(views_.Render(c.view), 0);
        EXPECT_TRUE(playertest::near(centre(), c.expected, 6));
    }
    EXPECT_FALSE(traces.contains("OpenGL error"));
    // Any other mode draws nothing, and says so by no failure.
    EXPECT_EQ(views_.Render(7), 0);
}

// The flat view is the whole stitched panorama through its lookup, also
// after the window changed size: the GL objects stay, the target follows.
TEST_F(PlayerViews, FlatViewIsTheSceneAtEveryWindowSize)
{
    const playertest::ColourLookup pondrija(appFolder() + "filters/lookup_pondrija.png");
    ASSERT_TRUE(pondrija.ok());
    UlvoGLRenderer* renderer = views_.Renderer();
    GLFilterCache* filters = views_.FilterCache();
    for (const auto& [width, height] : {std::pair{kTargetWidth, kTargetHeight}, std::pair{480, 240}}) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(views_.Resize(width, height));
        ASSERT_EQ(views_.Render(kViewAllView), 0);
        const camgen::RGBAImage scene = playertest::makeScene(width, height);
        const Panorama expected = pondrija.apply(Panorama{width, height, scene.pixels});
        EXPECT_GE(testsupport::psnr(readWindow(width, height), expected, kPoleRows * height / kTargetHeight), kMinPSNR);
    }
    EXPECT_EQ(views_.Renderer(), renderer);
    EXPECT_EQ(views_.FilterCache(), filters);
}

// AllView and Sphere apply their filter's colour lookup as they stitch: the
// picture is the one the filter gives drawing the stitched view from an
// off-screen target.
TEST_F(PlayerViews, LookupWhileStitchingGivesTheFiltersPicture)
{
    struct Case {
        int view;
        int displayMode; // the view's, as the player draws it
        int filter;
    };
    for (const Case& c : {Case{kViewAllView, 16, 7}, Case{kViewSphere, 67, 6}}) {
        SCOPED_TRACE(c.view);
        ASSERT_EQ(views_.Render(c.view), 0);
        const Panorama folded = readWindow(kTargetWidth, kTargetHeight);

        GLRenderTexture target(kTargetWidth, kTargetHeight);
        ASSERT_TRUE(target.isValid());
        target.blit();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        const GLuint frame = views_.FrameTexture();
        ASSERT_TRUE(views_.Renderer()->draw(c.displayMode, 0, 0, kTargetWidth, kTargetHeight, GL_TEXTURE_2D, frame, frame));
        target.unblit();
        glViewport(0, 0, kTargetWidth, kTargetHeight);
        ASSERT_EQ(views_.FilterCache()->filterOfID(c.filter)->render(0, 0, kTargetWidth, kTargetHeight,
                                                                     target.getTexture(), GL_TEXTURE_2D, 0, 0, 0, 1, 1),
                  0);
        const Panorama filtered = readWindow(kTargetWidth, kTargetHeight);

        int largest = 0;
        for (size_t i = 0; i < folded.pixels.size(); ++i)
            largest = std::max(largest, std::abs(folded.pixels[i] - filtered.pixels[i]));
        EXPECT_LE(largest, 2);
    }
}

TEST(PlayerViewsFailures, NoLUTFolderMeansNoViews)
{
    testsupport::ScopedGLContext gl(64, 32);
    ASSERT_TRUE(gl.ok());
    testsupport::TempDir empty("no-lut");
    AVPlayerGL views(empty.path().string() + "/");
    ulvo::ScopedTraceCapture traces;
    EXPECT_FALSE(views.InitGLResources(64, 32));
    EXPECT_FALSE(views.HasGLResources());
    EXPECT_TRUE(traces.contains("cannot be made"));
    const std::vector<std::uint8_t> frame(16 * 8 * 4, 255);
    EXPECT_NE(views.Render(kViewParalell), 0);
}

} // namespace
