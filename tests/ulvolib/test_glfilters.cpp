#include "support/glcontext_fixture.h"
#include "support/tempdir.h"
#include "platform/win32/trace.h"
#include "ulvolib/glfilters/glbilateralfilter.h"
#include "ulvolib/glfilters/glcolorlookupfilter.h"
#include "ulvolib/glfilters/glfiltercache.h"
#include "ulvolib/glfilters/glplainfilter.h"
#include "ulvolib/glfilters/gltoonfilter.h"
#include "ulvolib/pngutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

using testsupport::readPixelsRGBA;

namespace {

using Rgba = std::array<int, 4>;

// A texture of w x h RGBA pixels given by a function of the pixel (GL
// order: row 0 at t = 0).
GLuint makeTexture(int w, int h, const std::function<Rgba(int, int)>& pixel)
{
    std::vector<std::uint8_t> data(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                data[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>(pixel(x, y)[static_cast<size_t>(c)]);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

GLuint solidTexture(Rgba colour)
{
    return makeTexture(4, 4, [colour](int, int) { return colour; });
}

Rgba pixelAt(const std::vector<std::uint8_t>& pixels, int w, int x, int y)
{
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

void expectNear(Rgba actual, Rgba expected, int tolerance, const std::string& what)
{
    for (size_t c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
}

// An expected colour that any pixel matches.
constexpr Rgba kAnyColour{-1, -1, -1, -1};

// The largest channel difference between a 32 x 32 read-back and the
// expected colour of each pixel, with the first pixel that shows it.
struct Difference {
    int largest = 0;
    std::string where;
};

Difference compare(const std::vector<std::uint8_t>& pixels, const std::function<Rgba(int, int)>& expected)
{
    Difference d;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Rgba actual = pixelAt(pixels, 32, x, y);
            const Rgba wanted = expected(x, y);
            if (wanted == kAnyColour)
                continue;
            for (size_t c = 0; c < 4; ++c) {
                const int e = std::abs(actual[c] - wanted[c]);
                if (e > d.largest) {
                    d.largest = e;
                    d.where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                              ": " + std::to_string(actual[c]) + " for " + std::to_string(wanted[c]);
                }
            }
        }
    }
    return d;
}

// Red along x, green along y, and blue through all its values in steps
// that do not follow either: every colour differs in every channel from
// its neighbours' lookups.
Rgba rampColour(int x, int y)
{
    const auto level = [](int v) { return static_cast<int>(std::lround(v * 255.0 / 31.0)); };
    return {level(x), level(y), level((x + 3 * y) % 32), 255};
}

class GLFilters : public testsupport::GLContextFixture {
protected:
    int contextWidth() const override { return 32; }
    int contextHeight() const override { return 32; }

    // Renders the texture through filter id over the whole 32 x 32 target.
    std::vector<std::uint8_t> renderWith(GLFilterCache& cache, int id, GLuint texture)
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_EQ(cache.render(id, 0, 0, 32, 32, texture, GL_TEXTURE_2D), 0) << "filter " << id;
        return readPixelsRGBA(0, 0, 32, 32);
    }
};

} // namespace

TEST_F(GLFilters, EveryIdMakesItsFilterAndEveryProgramLinks)
{
    struct Case {
        int id;
        const char* type;
    };
    const Case cases[] = {{1, "GLSimpleBeautyFilter"}, {2, "GLInverseColorFilter"}, {3, "GLBilateralFilter"},
                          {4, "GLKuwaharaFilter"},     {5, "GLColorMatrixFilter"},  {6, "GLColorLookupFilter"},
                          {7, "GLColorLookupFilter"},  {8, "GLRGB2YUVFilter"},      {9, "GLSobelEdgeDetectSketchFilter"},
                          {10, "GLToonFilter"},        {-1, "GLTestFilter"},        {0, "GLPlainFilter"},
                          {11, "GLPlainFilter"}};
    testsupport::TempDir dir("filters");
    GLFilterCache cache(dir.path().c_str());
    const GLuint texture = solidTexture({10, 20, 30, 255});
    ulvo::ScopedTraceCapture traces;
    for (const auto& c : cases) {
        GLFilter* filter = cache.filterOfID(c.id);
        ASSERT_NE(filter, nullptr);
        EXPECT_NE(std::string(typeid(*filter).name()).find(c.type), std::string::npos) << c.id;
        EXPECT_EQ(cache.filterOfID(c.id), filter) << "one filter per id";
        renderWith(cache, c.id, texture);
        EXPECT_GT(filter->program2D(), 0) << c.type;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.type;
    }
    EXPECT_NE(cache.filterOfID(0), cache.filterOfID(11));
    EXPECT_FALSE(traces.contains("OpenGL error")) << traces.text();
    EXPECT_FALSE(traces.contains("ShaderType=")) << traces.text();
    glDeleteTextures(1, &texture);
}

// A GL error inside a filter's draw (a source texture made for another
// target) fails that draw, for every filter, and is not left for the next step.
TEST_F(GLFilters, AGLErrorInTheDrawFailsTheFilter)
{
    testsupport::TempDir dir("filters");
    GLFilterCache cache(dir.path().c_str());
    GLuint wrongTarget = 0;
    glGenTextures(1, &wrongTarget);
    glBindTexture(GL_TEXTURE_3D, wrongTarget);
    glBindTexture(GL_TEXTURE_3D, 0);
    const GLuint good = solidTexture({10, 20, 30, 255});
    ulvo::ScopedTraceCapture traces;
    for (int id = -1; id <= 10; ++id) {
        EXPECT_EQ(cache.render(id, 0, 0, 32, 32, wrongTarget, GL_TEXTURE_2D), -1) << "filter " << id;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "filter " << id;
        EXPECT_EQ(cache.render(id, 0, 0, 32, 32, good, GL_TEXTURE_2D), 0) << "filter " << id;
    }
    EXPECT_EQ(cache.render(0, 0, 0, 32, 32, good, GL_TEXTURE_3D), -1) << "a target no filter draws";
    EXPECT_TRUE(traces.contains("OpenGL error"));
    glDeleteTextures(1, &wrongTarget);
    glDeleteTextures(1, &good);
}

TEST_F(GLFilters, SourcesCarryTheVersionLineFirst)
{
    const char* vertex[] = {"v1"};
    const char* fragment[] = {"f1", "f2"};
    GLFilter filter(vertex, 1, fragment, 2);
    EXPECT_EQ(filter.heldVertexSources(), (std::vector<std::string>{"#version 130\n", "v1"}));
    EXPECT_EQ(filter.heldFragmentSources(), (std::vector<std::string>{"#version 130\n", "f1", "f2"}));
}

TEST_F(GLFilters, ColourFiltersGiveTheirKnownColours)
{
    GLFilterCache cache(nullptr);
    const Rgba source{200, 100, 50, 255};
    const GLuint texture = solidTexture(source);
    const double r = 200 / 255.0, g = 100 / 255.0, b = 50 / 255.0;
    const auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    const int luminance = byte(0.2125 * r + 0.7154 * g + 0.0721 * b);
    struct Case {
        int id;
        Rgba expected;
    };
    const Case cases[] = {
        {0, source},
        {1, source},
        {2, {55, 155, 205, 255}},
        {5, {byte(0.3588 * r + 0.7044 * g + 0.1368 * b), byte(0.2990 * r + 0.5870 * g + 0.1140 * b),
             byte(0.2392 * r + 0.4696 * g + 0.0912 * b), 255}},
        {8, {luminance, luminance, luminance, 255}},
        {3, source}, // a flat image stays flat
        {4, source},
        {9, {255, 255, 255, 255}}, // no edges: white paper
    };
    for (const auto& c : cases) {
        const auto pixels = renderWith(cache, c.id, texture);
        expectNear(pixelAt(pixels, 32, 16, 16), c.expected, 2, "filter " + std::to_string(c.id));
    }
    // The test filter shows its texture coordinate.
    const auto test = renderWith(cache, -1, texture);
    expectNear(pixelAt(test, 32, 0, 0), {byte(0.5 / 32), byte(0.5 / 32), 255, 255}, 2, "test filter corner");
    expectNear(pixelAt(test, 32, 31, 31), {byte(31.5 / 32), byte(31.5 / 32), 255, 255}, 2, "test filter corner");
    glDeleteTextures(1, &texture);
}

TEST_F(GLFilters, PlainFilterPaintsRedWhereTheCoordinateLeavesTheImage)
{
    GLFilterCache cache(nullptr);
    const GLuint texture = solidTexture({0, 255, 0, 255});
    GLFilter* plain = cache.filterOfID(0);
    plain->render(0, 0, 32, 32, texture, GL_TEXTURE_2D, 0, -0.5f, 0.0f, 1.0f, 1.0f);
    const auto pixels = readPixelsRGBA(0, 0, 32, 32);
    expectNear(pixelAt(pixels, 32, 4, 16), {255, 0, 0, 255}, 0, "left of the image");
    expectNear(pixelAt(pixels, 32, 28, 16), {0, 255, 0, 255}, 0, "inside the image");
    EXPECT_EQ(plain->getTexcoordSize(), std::make_pair(1.0f, 1.0f));
    EXPECT_EQ(plain->getDestSize(), std::make_pair(32.0f, 32.0f));
    glDeleteTextures(1, &texture);
}

TEST_F(GLFilters, ToonFilterBlacksOutStrongEdgesOnly)
{
    GLFilterCache cache(nullptr);
    // Left half black, right half white: a strong vertical edge at x = 16.
    const GLuint texture = makeTexture(32, 32, [](int x, int) { return x < 16 ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255}; });
    const auto pixels = renderWith(cache, 10, texture);
    expectNear(pixelAt(pixels, 32, 16, 10), {0, 0, 0, 255}, 0, "edge");
    expectNear(pixelAt(pixels, 32, 28, 10), {255, 255, 255, 255}, 0, "flat white");
    const auto sketch = renderWith(cache, 9, texture);
    EXPECT_LT(pixelAt(sketch, 32, 16, 10)[0], 60);
    glDeleteTextures(1, &texture);
}

// A lookup image that rotates the channels, (r, g, b) -> (g, b, r): linear
// within a tile and from tile to tile, so the filter's bilinear and
// between-tile mixing gives it exactly. A ramp through it shows any lookup
// position that is off: a swapped axis, a wrong tile, a half-texel shift.
TEST_F(GLFilters, LookupFilterRecoloursThroughItsImageAndLeavesUnitZeroActive)
{
    testsupport::TempDir dir("filters");
    std::vector<unsigned char> lookup(512 * 512 * 4);
    const auto level = [](int v) { return static_cast<unsigned char>(std::lround(v / 63.0 * 255)); };
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const int red = x % 64, green = y % 64, blue = (y / 64) * 8 + x / 64;
            unsigned char* p = &lookup[(static_cast<size_t>(511 - y) * 512 + x) * 4];
            p[0] = level(green);
            p[1] = level(blue);
            p[2] = level(red);
            p[3] = 255;
        }
    }
    ASSERT_EQ(writePNG(dir.file(GLFilterCache::kLookupVostrel).c_str(), lookup.data(), 512, 512, 8, 4), 0);

    const GLuint ramp = makeTexture(32, 32, rampColour);
    const auto rotated = [](int x, int y) {
        const Rgba c = rampColour(x, y);
        return Rgba{c[1], c[2], c[0], c[3]};
    };
    {
        GLFilterCache cache(dir.path().c_str());
        auto* filter = dynamic_cast<GLColorLookupFilter*>(cache.filterOfID(6));
        ASSERT_NE(filter, nullptr);
        EXPECT_GT(filter->lookupTexture(), 0);
        const Difference looked = compare(renderWith(cache, 6, ramp), rotated);
        EXPECT_LE(looked.largest, 2) << looked.where;
        GLint unit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        EXPECT_EQ(unit, GL_TEXTURE0);
        filter->setIntensity(0.0f);
        const Difference untouched = compare(renderWith(cache, 6, ramp), rampColour);
        EXPECT_EQ(untouched.largest, 0) << "intensity 0: " << untouched.where;
    }
    glDeleteTextures(1, &ramp);
}

// A lookup filter whose image is missing, or whose cache names no folder,
// draws the picture as it is; no folder is not the file-system root.
TEST_F(GLFilters, LookupFilterWithoutItsImageLeavesColoursAsTheyAre)
{
    testsupport::TempDir dir("filters");
    const std::string folder = dir.path().string();
    const GLuint ramp = makeTexture(32, 32, rampColour);
    const struct {
        const char* name;
        const char* folder;
    } cases[] = {{"image missing", folder.c_str()}, {"null folder", nullptr}, {"empty folder", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ulvo::ScopedTraceCapture traces;
        GLFilterCache cache(c.folder);
        for (const int id : {6, 7}) {
            auto* filter = dynamic_cast<GLColorLookupFilter*>(cache.filterOfID(id));
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(filter->lookupTexture(), -1);
            const Difference d = compare(renderWith(cache, id, ramp), rampColour);
            EXPECT_EQ(d.largest, 0) << "filter " << id << ": " << d.where;
        }
        EXPECT_TRUE(traces.contains(GLFilterCache::kLookupPondrija)) << traces.text();
        EXPECT_FALSE(traces.contains("image /lookup_")) << "looked in the root: " << traces.text();
        // Without a folder no image is looked for anywhere (not "//lookup_" either).
        if (c.folder == nullptr || *c.folder == '\0') {
            EXPECT_FALSE(traces.contains("cannot read the lookup image")) << traces.text();
        }
        EXPECT_FALSE(traces.contains("OpenGL error")) << traces.text();
    }
    glDeleteTextures(1, &ramp);
}

// Released filters are made anew by the next request, which draws.
TEST_F(GLFilters, CacheDrawsAgainAfterItsGLObjectsAreReleased)
{
    GLFilterCache cache(nullptr);
    const GLuint ramp = makeTexture(32, 32, rampColour);
    EXPECT_EQ(compare(renderWith(cache, 0, ramp), rampColour).largest, 0);
    cache.releaseGLObjects();
    ASSERT_NE(cache.filterOfID(0), nullptr);
    EXPECT_EQ(compare(renderWith(cache, 0, ramp), rampColour).largest, 0) << "after the release";
    cache.releaseGLObjects();
    cache.releaseGLObjects();
    EXPECT_EQ(compare(renderWith(cache, 2, ramp), [](int x, int y) {
                  const Rgba c = rampColour(x, y);
                  return Rgba{255 - c[0], 255 - c[1], 255 - c[2], 255};
              }).largest,
              0);
    glDeleteTextures(1, &ramp);
}

TEST(GLBilateralFilterTables, KernelAndExponentialTable)
{
    const auto weights = GLBilateralFilter::makeSpatialWeights();
    ASSERT_EQ(weights.size(), 49u);
    double sum = 0;
    for (float w : weights)
        sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_FLOAT_EQ(weights[24], 400.0f / 4096.0f);
    for (size_t corner : {0u, 6u, 42u, 48u})
        EXPECT_FLOAT_EQ(weights[corner], 1.0f / 4096.0f);
    const auto table = GLBilateralFilter::makeExpTable();
    ASSERT_EQ(table.size(), 128u);
    EXPECT_NEAR(table[0], std::exp(-0.01171875 / 0.0018), 1e-6);
    EXPECT_LT(table[127], 1e-30);
}

// Bilateral smoothing of a dark and a light half, each with noise in red:
// the edge between them stays where it is and as sharp (the halves are too
// unlike to weigh on each other), while the noise is smoothed by the 7 x 7
// binomial weights of samples five pixels apart. The CPU gives the expected
// picture from the filter's definition; the edge and the smoothing are also
// checked on their own.
TEST_F(GLFilters, BilateralKeepsTheEdgeAndSmoothsTheNoise)
{
    std::array<std::array<int, 32>, 32> noise{};
    unsigned seed = 12345;
    for (auto& row : noise)
        for (int& n : row) {
            seed = seed * 1103515245u + 12345u;
            n = static_cast<int>((seed >> 16) % 31); // 0 to 30: all within the table's first entry
        }
    const auto source = [&](int x, int y) {
        const int base = x < 16 ? 40 : 220;
        return Rgba{base + noise[static_cast<size_t>(y)][static_cast<size_t>(x)], base, base, 255};
    };
    const GLuint texture = makeTexture(32, 32, source);

    const std::vector<float> weights = GLBilateralFilter::makeSpatialWeights();
    const std::vector<float> table = GLBilateralFilter::makeExpTable();
    const auto expected = [&](int x, int y) {
        const Rgba c0 = source(x, y);
        double sum[4] = {}, factorSum = 0;
        int k = 0;
        for (int ds = -3; ds <= 3; ++ds) {
            for (int dt = -3; dt <= 3; ++dt, ++k) {
                const Rgba c = source(std::clamp(x + 5 * ds, 0, 31), std::clamp(y + 5 * dt, 0, 31));
                double q = 0;
                for (size_t i = 0; i < 4; ++i)
                    q += std::pow((c[i] - c0[i]) / 255.0, 2);
                const int index = std::min(static_cast<int>(q / 3.0 * 128.0), 127);
                const double factor = static_cast<double>(weights[static_cast<size_t>(k)]) * table[static_cast<size_t>(index)];
                for (size_t i = 0; i < 4; ++i)
                    sum[i] += c[i] * factor;
                factorSum += factor;
            }
        }
        Rgba out;
        for (size_t i = 0; i < 4; ++i)
            out[i] = static_cast<int>(std::lround(sum[i] / factorSum));
        return out;
    };

    GLFilterCache cache(nullptr);
    const auto pixels = renderWith(cache, 3, texture);
    const Difference d = compare(pixels, expected);
    EXPECT_LE(d.largest, 1) << d.where;

    // The edge: every pixel keeps its half's grey in green, none lies between.
    // The noise: red varies a fraction as much as in the source.
    const auto variance = [](const std::vector<int>& values) {
        double mean = 0, squares = 0;
        for (int v : values)
            mean += v;
        mean /= static_cast<double>(values.size());
        for (int v : values)
            squares += (v - mean) * (v - mean);
        return squares / static_cast<double>(values.size());
    };
    std::vector<int> redIn, redOut;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Rgba out = pixelAt(pixels, 32, x, y);
            EXPECT_NEAR(out[1], x < 16 ? 40 : 220, 1) << "(" << x << ", " << y << ")";
            if (x < 16) {
                redIn.push_back(source(x, y)[0]);
                redOut.push_back(out[0]);
            }
        }
    }
    EXPECT_LT(variance(redOut), variance(redIn) / 4) << "the noise is smoothed";
    glDeleteTextures(1, &texture);
}

// Kuwahara on a synthetic pattern whose result is known. Each output pixel
// takes the mean of the flattest of its four 4 x 4 quadrants. Four grey
// blocks meet at the window's centre: every pixel has one quadrant within
// its block (near the centre only the one pointing away from both edges),
// so both edges stay exactly where and as sharp as they are. A lone dot is
// in all four quadrants of its own pixel, which becomes background +
// (dot - background) / 16, while its neighbours keep the background. Inside
// a patch of one-pixel stripes every quadrant holds two stripes of each
// kind: their mean. The filter's sampling step is fixed at 1/768 x 1/1024,
// so the source is that size and a 32 x 32 window of it is drawn one texel
// a pixel.
TEST_F(GLFilters, KuwaharaKeepsEdgesShrinksADotAndAveragesStripes)
{
    constexpr int kOriginX = 368, kOriginY = 496;
    const auto block = [](int x, int y) { return y < 16 ? (x < 16 ? 40 : 100) : (x < 16 ? 160 : 220); };
    constexpr int kDotX = 5, kDotY = 5, kDot = 255;
    const auto inStripes = [](int x, int y) { return x >= 22 && x < 30 && y >= 22 && y < 30; };
    const auto windowValue = [&](int x, int y) {
        if (x == kDotX && y == kDotY)
            return kDot;
        if (inStripes(x, y) && x % 2 == 1)
            return 120;
        return block(x, y);
    };
    const GLuint texture = makeTexture(768, 1024, [&](int x, int y) {
        const int v = windowValue(x - kOriginX, y - kOriginY);
        return Rgba{v, v, v, 255};
    });

    GLFilterCache cache(nullptr);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(cache.filterOfID(4)->render(0, 0, 32, 32, texture, GL_TEXTURE_2D, 0, kOriginX / 768.0f,
                                          kOriginY / 1024.0f, 32 / 768.0f, 32 / 1024.0f),
              0);
    const Difference d = compare(readPixelsRGBA(0, 0, 32, 32), [&](int x, int y) {
        int v = block(x, y);
        if (x == kDotX && y == kDotY)
            v = static_cast<int>(std::lround(v + (kDot - v) / 16.0));
        if (inStripes(x, y)) {
            // Only where all four quadrants lie within the stripes.
            if (x < 25 || x > 26 || y < 25 || y > 26)
                return kAnyColour;
            v = (220 + 120) / 2;
        }
        return Rgba{v, v, v, 255};
    });
    EXPECT_LE(d.largest, 1) << d.where;
    glDeleteTextures(1, &texture);
}
