// The photo renderer's drawing, off screen (no X server): pictures whose
// views are known are drawn in each view and read back. The flat views
// against the picture upright and turned; the disc against the sine law of
// its rings; the hemisphere against a ray cast into the half sphere that
// faces the viewer; every surface layout SDL_image hands back; a picture
// over the texture limit.

#include "imagepictures.h"

#include "player/sdlimagerenderer.h"

#include "platform/sdl/sdlvideo.h"
#include "platform/ui/qthost.h"
#include "platform/ui/uilib.h"
#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"
#include "support/tempdir.h"

#include <QString>

#include <SDL2/SDL_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using namespace imagetest;

constexpr int kContextSide = 400;

class ImageViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gl_ = new testsupport::ScopedGLContext(kContextSide, kContextSide); }
    static void TearDownTestSuite() { delete gl_; }
    void SetUp() override { ASSERT_TRUE(gl_->ok()); }

    // Draws the surface in a view on a width x height viewport and keeps
    // what was drawn.
    void draw(SDL_Surface* surface, int mode, int width, int height)
    {
        ImageDraw::RgbaPicture picture;
        ASSERT_TRUE(ImageDraw::ToRgbaPicture(surface, ImageDraw::MaxTextureSide(), picture));
        ASSERT_TRUE(ImageDraw::DrawPicture(picture, mode, width, height));
        width_ = width;
        height_ = height;
        drawn_ = testsupport::readPixelsRGBA(0, 0, width, height);
    }
    // The drawn pixel at (x, y), y counted from the top.
    Rgb at(int x, int y) const
    {
        const std::uint8_t* p = &drawn_[(static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // The drawn pixel at normalised device coordinates (y up).
    Rgb atNdc(double x, double y) const
    {
        return at(std::clamp(static_cast<int>((x + 1) / 2 * width_), 0, width_ - 1),
                  std::clamp(static_cast<int>((1 - y) / 2 * height_), 0, height_ - 1));
    }

    static inline testsupport::ScopedGLContext* gl_ = nullptr;
    std::vector<std::uint8_t> drawn_;
    int width_ = 0;
    int height_ = 0;
};

// Both flat views fill the window with the picture stretched to its shape:
// upright, and turned by 180° (not mirrored: each cell lands where a turn
// takes it).
TEST_F(ImageViews, FlatViewsShowThePictureUprightAndTurned)
{
    constexpr int kColumns = 8, kRows = 4;
    const Surface grid = gridSurface(160, 80, kColumns, kRows);
    for (const auto& [width, height] : {std::pair{320, 160}, std::pair{200, 360}}) {
        for (const int mode : {ImageDraw::kFlat, ImageDraw::kFlatTurned}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << " view " << mode);
            draw(grid.get(), mode, width, height);
            for (int row = 0; row < kRows; ++row)
                for (int column = 0; column < kColumns; ++column) {
                    const int x = static_cast<int>((column + 0.5) / kColumns * width);
                    const int y = static_cast<int>((row + 0.5) / kRows * height);
                    const Rgb expected = mode == ImageDraw::kFlat ? cellColour(column, row)
                                                                  : cellColour(kColumns - 1 - column, kRows - 1 - row);
                    EXPECT_TRUE(near(at(x, y), expected, 4)) << "cell " << column << ", " << row;
                }
        }
    }
}

// The texture's disc of radius 0.5 fills the window's inscribed ellipse:
// texture radius q appears at sin(q * 180°) of the half-axes. Outside it
// the window is black; the picture stands upright and unmirrored.
TEST_F(ImageViews, DiscPlacesRingsByTheSineLawUprightAndUnmirrored)
{
    constexpr int kWidth = 360, kHeight = 240;
    const Surface rings = ringSurface(256);
    draw(rings.get(), ImageDraw::kDisc, kWidth, kHeight);
    EXPECT_TRUE(near(atNdc(0, 0), ringColour(0), 4));
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, 0}, std::pair{0, kHeight - 1},
                               std::pair{kWidth - 1, kHeight - 1}})
        EXPECT_EQ(at(x, y), kBlack) << "corner " << x << ", " << y;

    const double boundaries[] = {std::sin(std::numbers::pi / 8), std::sin(std::numbers::pi / 4),
                                 std::sin(3 * std::numbers::pi / 8), 1.0};
    int checked = 0;
    for (int direction = 0; direction < 16; ++direction) {
        const double angle = direction * std::numbers::pi / 8 + 0.1;
        for (double rho = 0.02; rho < 1.4; rho += 0.02) {
            if (std::ranges::any_of(boundaries, [rho](double b) { return std::abs(rho - b) < 0.025; }))
                continue;
            const Rgb expected = rho > 1 ? kBlack : ringColour(ringBand(std::asin(rho) / std::numbers::pi));
            const double x = std::cos(angle) * rho, y = std::sin(angle) * rho;
            if (std::abs(x) > 0.99 || std::abs(y) > 0.99)
                continue;
            EXPECT_TRUE(near(atNdc(x, y), expected, 4)) << "direction " << direction << " radius " << rho;
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);

    const Surface quadrants = quadrantSurface(64, 64);
    draw(quadrants.get(), ImageDraw::kDisc, kWidth, kHeight);
    EXPECT_TRUE(near(atNdc(-0.5, 0.5), quadrantColour(false, false), 4));
    EXPECT_TRUE(near(atNdc(0.5, 0.5), quadrantColour(true, false), 4));
    EXPECT_TRUE(near(atNdc(-0.5, -0.5), quadrantColour(false, true), 4));
    EXPECT_TRUE(near(atNdc(0.5, -0.5), quadrantColour(true, true), 4));
}

// The hemisphere: a sphere of radius 10 whose centre lies 20 in front of
// the eye, seen through a 45° vertical field of view whose width is the
// picture's shape (a real ratio: a portrait picture too). The picture
// covers the half facing the eye: its width spans 180° of longitude from
// the left edge to the right, its height the sphere's height linearly, top
// at the top. Each pixel's ray is cast into that sphere.
TEST_F(ImageViews, HemisphereMatchesRayCasting)
{
    constexpr int kColumns = 8, kRows = 4;
    constexpr double kRadius = 10, kDistance = 20;
    struct Case {
        int pictureWidth, pictureHeight, viewWidth, viewHeight;
        bool blackSides; // a portrait picture's narrow view lies within the sphere
    };
    for (const Case& c : {Case{160, 120, 320, 240, true}, Case{120, 200, 240, 400, false},
                          Case{200, 100, 300, 300, true}}) {
        SCOPED_TRACE(testing::Message() << "picture " << c.pictureWidth << " x " << c.pictureHeight);
        const Surface grid = gridSurface(c.pictureWidth, c.pictureHeight, kColumns, kRows);
        draw(grid.get(), ImageDraw::kHemisphere, c.viewWidth, c.viewHeight);
        const double aspect = static_cast<double>(c.pictureWidth) / c.pictureHeight;
        const double halfHeight = std::tan(22.5 * std::numbers::pi / 180);
        int hits = 0, misses = 0, wrong = 0;
        for (int py = 1; py < c.viewHeight; py += 4) {
            for (int px = 1; px < c.viewWidth; px += 4) {
                // The ray through the pixel's centre; the sphere's centre at (0, 0, -d).
                const double dx = ((px + 0.5) / c.viewWidth * 2 - 1) * halfHeight * aspect;
                const double dy = (1 - (py + 0.5) / c.viewHeight * 2) * halfHeight;
                const double dz = -1;
                const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
                const double ux = dx / length, uy = dy / length, uz = dz / length;
                const double along = -kDistance * uz; // centre . direction
                const double closest = std::sqrt(std::max(0.0, kDistance * kDistance - along * along));
                if (std::abs(closest - kRadius) < 0.15)
                    continue;
                Rgb expected = kBlack;
                if (closest < kRadius) {
                    const double t = along - std::sqrt(kRadius * kRadius - closest * closest);
                    const double qx = ux * t, qy = uy * t, qz = uz * t + kDistance;
                    const double s = std::atan2(qz, -qx) / std::numbers::pi;
                    const double v = (kRadius - qy) / (2 * kRadius);
                    const double cellS = s * kColumns, cellT = v * kRows;
                    if (std::abs(cellS - std::round(cellS)) < 0.08 || std::abs(cellT - std::round(cellT)) < 0.08)
                        continue;
                    expected = cellColour(static_cast<int>(cellS), static_cast<int>(cellT));
                    ++hits;
                } else {
                    ++misses;
                }
                if (!near(at(px, py), expected, 30)) {
                    if (++wrong <= 10)
                        ADD_FAILURE() << "pixel " << px << ", " << py << ": (" << at(px, py)[0] << ", " << at(px, py)[1]
                                      << ", " << at(px, py)[2] << ") for (" << expected[0] << ", " << expected[1]
                                      << ", " << expected[2] << ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(hits, 1000);
        EXPECT_EQ(misses > 100, c.blackSides) << misses;
    }
}

// Each layout SDL_image hands back (RGB, BGR and palette rows padded to 4
// bytes, RGBA, ABGR, BGRA...) becomes the same RGBA picture and draws.
TEST_F(ImageViews, EverySurfaceLayoutBecomesTheSameRgbaPicture)
{
    constexpr int kWidth = 6, kHeight = 4;
    const Surface quadrants = quadrantSurface(kWidth, kHeight);
    ImageDraw::RgbaPicture expected;
    ASSERT_TRUE(ImageDraw::ToRgbaPicture(quadrants.get(), 64, expected));

    std::vector<std::pair<const char*, Surface>> surfaces;
    for (const Uint32 format : {SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_BGR24, SDL_PIXELFORMAT_RGBA32,
                                SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_BGRA32,
                                SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_RGB888})
        surfaces.emplace_back(SDL_GetPixelFormatName(format),
                              Surface(SDL_ConvertSurfaceFormat(quadrants.get(), format, 0)));
    Surface palette(SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 8, SDL_PIXELFORMAT_INDEX8));
    ASSERT_TRUE(palette);
    SDL_Color colours[4];
    for (int i = 0; i < 4; ++i) {
        const Rgb c = quadrantColour(i % 2, i / 2);
        colours[i] = {static_cast<Uint8>(c[0]), static_cast<Uint8>(c[1]), static_cast<Uint8>(c[2]), 255};
    }
    ASSERT_EQ(SDL_SetPaletteColors(palette->format->palette, colours, 0, 4), 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            static_cast<Uint8*>(palette->pixels)[y * palette->pitch + x] =
                static_cast<Uint8>((x >= kWidth / 2) + 2 * (y >= kHeight / 2));
    surfaces.emplace_back("palette", std::move(palette));

    for (auto& [name, surface] : surfaces) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(surface);
        ImageDraw::RgbaPicture picture;
        ASSERT_TRUE(ImageDraw::ToRgbaPicture(surface.get(), 64, picture));
        EXPECT_EQ(picture.width, kWidth);
        EXPECT_EQ(picture.height, kHeight);
        EXPECT_EQ(picture.pixels, expected.pixels);
        draw(surface.get(), ImageDraw::kFlat, 60, 40);
        EXPECT_TRUE(near(at(15, 10), quadrantColour(false, false), 4));
        EXPECT_TRUE(near(at(45, 10), quadrantColour(true, false), 4));
        EXPECT_TRUE(near(at(15, 30), quadrantColour(false, true), 4));
        EXPECT_TRUE(near(at(45, 30), quadrantColour(true, true), 4));
    }
}

// A picture larger than the GL texture limit is scaled down to fit,
// keeping its shape, and is drawn.
TEST_F(ImageViews, PictureOverTheTextureLimitIsScaledDownAndDrawn)
{
    const int limit = ImageDraw::MaxTextureSide();
    ASSERT_GT(limit, 0);
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "tall");
        const int width = wide ? limit + 64 : 8, height = wide ? 8 : limit + 64;
        const Surface surface = paintedSurface(width, height, [wide](double s, double t) {
            return quadrantColour((wide ? s : t) >= 0.5, false);
        });
        ASSERT_TRUE(surface);
        ImageDraw::RgbaPicture picture;
        ASSERT_TRUE(ImageDraw::ToRgbaPicture(surface.get(), limit, picture));
        EXPECT_EQ(std::max(picture.width, picture.height), limit);
        EXPECT_EQ(std::min(picture.width, picture.height), 8);
        draw(surface.get(), ImageDraw::kFlat, 64, 64);
        EXPECT_TRUE(near(at(10, 10), quadrantColour(false, false), 4));
        EXPECT_TRUE(near(at(54, 54), quadrantColour(true, false), 4));
    }
    // The shape is kept, the short side rounded.
    const Surface small = quadrantSurface(300, 100);
    ImageDraw::RgbaPicture picture;
    ASSERT_TRUE(ImageDraw::ToRgbaPicture(small.get(), 64, picture));
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.height, 21);
}

TEST_F(ImageViews, NothingIsDrawnForAnUnknownViewOrNoPicture)
{
    ulvo::ScopedTraceCapture traces;
    ImageDraw::RgbaPicture picture;
    EXPECT_FALSE(ImageDraw::ToRgbaPicture(nullptr, 64, picture));
    EXPECT_FALSE(ImageDraw::DrawPicture(picture, ImageDraw::kFlat, 64, 64));
    const Surface quadrants = quadrantSurface(4, 4);
    ASSERT_TRUE(ImageDraw::ToRgbaPicture(quadrants.get(), 64, picture));
    for (const int mode : {-1, 4})
        EXPECT_FALSE(ImageDraw::DrawPicture(picture, mode, 64, 64)) << mode;
    EXPECT_TRUE(traces.contains("unknown view"));
}

class PlainWindow : public DuiLib::CWindowWnd {
protected:
    LPCTSTR GetWindowClassName() const override { return L"PlainWindow"; }
};

// Where no GL window can be made on the media window (here Qt draws off
// screen, and there may be no X server at all) Open fails, shows and holds
// nothing.
TEST(ImageRendererWithoutWindowSystem, OpenFailsAndHoldsNothing)
{
    ASSERT_TRUE(ulvo::ui::EnsureApplication());
    testsupport::TempDir folder("imagerenderer");
    const Surface quadrants = quadrantSurface(8, 8);
    ASSERT_EQ(IMG_SavePNG(quadrants.get(), folder.file("quadrants.png").c_str()), 0);
    PlainWindow window;
    ASSERT_TRUE(window.Create(nullptr, L"Photo", WS_POPUP | WS_VISIBLE, 0, 0, 0, 64, 64));
    SdlImageRenderer renderer;
    ASSERT_EQ(renderer.SetMediaWindow(window), &renderer);
    ulvo::ScopedTraceCapture traces;
    EXPECT_FALSE(renderer.Open(QString::fromStdString(folder.file("quadrants.png")).toStdWString()));
    EXPECT_TRUE(renderer.GetPath().empty());
    EXPECT_EQ(ulvo::sdl::SdlVideoUsers(), 0);
    DestroyWindow(window);
}

} // namespace
