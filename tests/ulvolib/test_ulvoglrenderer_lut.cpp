// LUT planes: sampling, conversion into mesh and texture values, and the
// checks a LUT folder must pass before the renderer uses it.

#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"
#include "support/hostilefiles.h"
#include "support/tempdir.h"
#include "ulvolib/lutextract.h"
#include "ulvolib/mesh3d.h"
#include "ulvolib/pngutils.h"
#include "ulvolib/ulvoglrendererimpl.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

using Plane = std::vector<std::uint16_t>;

// A W x H plane whose value at (x, y) is f(x, y).
Plane makePlane(int width, int height, const std::function<int(int, int)>& f)
{
    Plane plane(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane[static_cast<size_t>(y * width + x)] = static_cast<std::uint16_t>(f(x, y));
    return plane;
}

std::array<const std::uint16_t*, 8> pointers(const std::array<Plane, 8>& planes)
{
    std::array<const std::uint16_t*, 8> out{};
    for (size_t i = 0; i < 8; ++i)
        out[i] = planes[i].data();
    return out;
}

TEST(LUTSampling, PositionAndWrap)
{
    // 5 x 3 plane, value = 10 * column + row.
    const Plane plane = makePlane(5, 3, [](int x, int y) { return 10 * x + y; });
    const auto sample = [&](float s, float t) {
        const LUTSamplePosition p = lutSamplePosition(s, t, 4, 2);
        return sampleLUTBilinear(plane.data(), 4, 3, 5, p, GL_REPEAT, GL_CLAMP_TO_EDGE);
    };
    EXPECT_FLOAT_EQ(sample(0, 0), 0);
    EXPECT_FLOAT_EQ(sample(0.5f, 0.5f), 21);
    EXPECT_FLOAT_EQ(sample(0.125f, 0.25f), 5.5f); // halfway in both directions
    // Columns repeat with a period of W - 1: s = 1 is column 0 again.
    EXPECT_FLOAT_EQ(sample(1, 0), 0);
    // Halfway between column 3 and column 4, which is read as column 0.
    EXPECT_FLOAT_EQ(sample(0.875f, 0), 15);
    // The last row is the LUT's own: t = 1 reads row H - 1, not H - 2.
    EXPECT_FLOAT_EQ(sample(0.25f, 1), 12);
    EXPECT_FLOAT_EQ(sample(0.25f, 0.75f), 11.5f);

    const LUTSamplePosition p = lutSamplePosition(0.3f, 0.6f, 10, 10);
    EXPECT_EQ(p.x0, 3);
    EXPECT_EQ(p.y0, 6);
    EXPECT_NEAR(p.fx, 0, 1e-5);
    EXPECT_NEAR(p.fy, 0, 1e-5);
    // Outside the grid: repeat wraps both ways, clamp holds the edge.
    const LUTSamplePosition before{-1, -1, 0, 0};
    EXPECT_FLOAT_EQ(sampleLUTBilinear(plane.data(), 4, 3, 5, before, GL_REPEAT, GL_CLAMP_TO_EDGE), 30);
    const LUTSamplePosition after{9, 7, 0, 0};
    EXPECT_FLOAT_EQ(sampleLUTBilinear(plane.data(), 4, 3, 5, after, GL_REPEAT, GL_CLAMP_TO_EDGE), 12);
}

TEST(LUTSampling, TexelsAndMeshValues)
{
    constexpr int w = 5;
    constexpr int h = 3;
    std::array<Plane, 8> planes;
    // Left x: 1727.5 pixels everywhere; left y: row index; right x: column
    // index + 0.25; right y: 0.
    planes[0] = makePlane(w, h, [](int, int) { return 1727; });
    planes[1] = makePlane(w, h, [](int, int) { return 500; });
    planes[2] = makePlane(w, h, [](int, int y) { return y; });
    planes[3] = makePlane(w, h, [](int, int) { return 0; });
    planes[4] = makePlane(w, h, [](int x, int) { return x; });
    planes[5] = makePlane(w, h, [](int, int) { return 250; });
    planes[6] = makePlane(w, h, [](int, int) { return 0; });
    planes[7] = makePlane(w, h, [](int, int) { return 0; });
    const auto p = pointers(planes);

    const std::vector<float> texels = createLUTTexture(w, h, 3456, 1728, 3456, 1728, w * h, p.data());
    ASSERT_EQ(texels.size(), static_cast<size_t>(w * h * 4));
    EXPECT_NEAR(texels[0], 1727.5 / 3456, 1e-7); // 0.49985
    const size_t last = (2 * w + 4) * 4;          // texel (4, 2)
    EXPECT_NEAR(texels[last + 1], 2.0 / 1728, 1e-7);
    EXPECT_NEAR(texels[last + 2], 4.25 / 3456, 1e-7);
    EXPECT_EQ(texels[last + 3], 0);

    std::array<const std::uint16_t*, 8> missing = p;
    missing[7] = nullptr;
    EXPECT_TRUE(createLUTTexture(w, h, 3456, 1728, 3456, 1728, w * h, missing.data()).empty());

    // One cell of the role grid: its corners read the LUT's corners.
    AutoRef<Mesh3D> mesh(createRoleGridMesh(2, 2, 1, 1, false, false));
    ASSERT_NE(mesh.get(), nullptr);
    convertMesh3DWithLUT(mesh, w, h, 3456, 1728, 3456, 1728, w * h, p.data());
    for (int i = 0; i < mesh->getVertexCount(); ++i) {
        const Vertex& v = mesh->getVertices()[i];
        SCOPED_TRACE(i);
        EXPECT_NEAR(v.r, 1727.5 / 3456, 1e-6);
        // t = 1 is LUT row 0, t = 0 the last row.
        EXPECT_NEAR(v.g, (v.t == 1 ? 0.0 : 2.0) / 1728, 1e-6);
        // s = 1 wraps to column 0.
        EXPECT_NEAR(v.b, 0.25 / 3456, 1e-6);
    }

    std::array<Plane, 8> zeros;
    for (auto& plane : zeros)
        plane = makePlane(w, h, [](int, int) { return 0; });
    const auto z = pointers(zeros);
    for (float value : createLUTTexture(w, h, 3456, 1728, 3456, 1728, w * h, z.data()))
        EXPECT_EQ(value, 0);
}

class LUTFolderTest : public testsupport::GLContextFixture {
protected:
    // Writes eight 16-bit grey planes of width x height.
    static void writeFolder(const std::filesystem::path& folder, int width, int height)
    {
        std::vector<std::uint8_t> samples(static_cast<size_t>(width) * static_cast<size_t>(height) * 2, 0);
        for (const char* name : kLUTPlaneFileNames)
            ASSERT_EQ(writePNG((folder / name).c_str(), samples.data(), width, height, 16, 1), 0);
    }
};

// Each broken folder is reported: the renderer is not valid, and a reload
// over a working LUT fails and leaves that LUT in effect.
TEST_F(LUTFolderTest, BrokenFoldersAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> breakIt;
        const char* refusal = "prepareLUT : ";
    };
    const std::vector<Case> cases = {
        {"missing last plane", [](const auto& f) { std::filesystem::remove(f / "r_y_min.png"); }},
        {"8-bit grey plane",
         [](const auto& f) {
             std::vector<std::uint8_t> grey(8 * 4, 0);
             ASSERT_EQ(writePNG((f / "l_y_min.png").c_str(), grey.data(), 8, 4, 8, 1), 0);
         }},
        {"RGBA plane",
         [](const auto& f) {
             std::vector<std::uint8_t> rgba(8 * 4 * 4, 0);
             ASSERT_EQ(writePNG((f / "r_x_int.png").c_str(), rgba.data(), 8, 4, 8, 4), 0);
         }},
        {"plane of another size",
         [](const auto& f) {
             std::vector<std::uint8_t> small(4 * 4 * 2, 0);
             ASSERT_EQ(writePNG((f / "r_y_min.png").c_str(), small.data(), 4, 4, 16, 1), 0);
         }},
        {"one row", [](const auto& f) { writeFolder(f, 8, 1); }},
        {"wider than the camera frame", [](const auto& f) { writeFolder(f, kMaxLUTPlaneWidth + 1, 2); }},
        {"taller than the camera frame", [](const auto& f) { writeFolder(f, 2, kMaxLUTPlaneHeight + 1); }},
        {"not a PNG", [](const auto& f) { testsupport::writeFile(f / "l_x_min.png", "not a png at all"); }},
        // Past the cap: refused from its header, before its rows are allocated.
        {"plane declaring 8192 x 8192",
         [](const auto& f) {
             testsupport::writeFile(f / "l_x_int.png", testsupport::pngHeader(8192, 8192, 16, 0) +
                                                           testsupport::pngChunk("IDAT", std::string(200000, 'x')));
         },
         "exceeds user limit"},
    };
    testsupport::TempDir good("lut-good");
    writeFolder(good.path(), 8, 4);
    UlvoGLRendererImpl renderer(good.path().c_str(), 3456, 1728, 3456, 1728);
    ASSERT_TRUE(renderer.hasLUT());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir folder("lut-bad");
        writeFolder(folder.path(), 8, 4);
        c.breakIt(folder.path());
        ulvo::ScopedTraceCapture trace;
        UlvoGLRendererImpl fresh(folder.path().c_str(), 3456, 1728, 3456, 1728);
        EXPECT_FALSE(fresh.hasLUT());
        EXPECT_FALSE(fresh.draw(kDisplayStitchLUTInMesh, 0, 0, 8, 8, GL_TEXTURE_2D, GLuint{0}, GLuint{0}));
        EXPECT_FALSE(renderer.prepareLUT(folder.path().c_str(), 3456, 1728, 3456, 1728));
        EXPECT_TRUE(renderer.hasLUT());
        EXPECT_TRUE(trace.contains("prepareLUT : "));
        EXPECT_TRUE(trace.contains(c.refusal));
    }
    EXPECT_FALSE(renderer.prepareLUT(nullptr, 3456, 1728, 3456, 1728));
    {
        // An empty folder name is no folder, not the file-system root.
        ulvo::ScopedTraceCapture trace;
        EXPECT_FALSE(renderer.prepareLUT("", 3456, 1728, 3456, 1728));
        EXPECT_TRUE(trace.contains("prepareLUT : no LUT folder given"));
        EXPECT_FALSE(trace.contains("lutFilePath = /"));
    }
    EXPECT_TRUE(renderer.hasLUT());
    EXPECT_FALSE(renderer.prepareLUT(good.path().c_str(), 0, 1728, 3456, 1728));
    EXPECT_TRUE(renderer.prepareLUT(good.path().c_str(), 3456, 1728, 3456, 1728));
    EXPECT_TRUE(renderer.draw(kDisplayStitchLUTInMesh, 0, 0, 8, 8, GL_TEXTURE_2D, GLuint{0}, GLuint{0}));

    UlvoGLRendererImpl none(nullptr, 3456, 1728, 3456, 1728);
    EXPECT_FALSE(none.hasLUT());
}

TEST(RendererStatics, ClearCachedLUTAndHexMatrix)
{
    testsupport::TempDir folder("lut-cache");
    testsupport::writeFile(folder.path() / "lut.png", "x");
    testsupport::writeFile(folder.path() / "l_x_int.png", "x");
    UlvoGLRendererImpl::clearCachedLUT(nullptr);
    UlvoGLRendererImpl::clearCachedLUT(folder.path().c_str());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "lut.png"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "l_x_int.png"));

    float m[9] = {};
    EXPECT_EQ(UlvoGLRendererImpl::parseMatrixHexText(m, nullptr), 0);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(m[8], 1);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(UlvoGLRendererImpl::parseMatrixHexText(m, ""), 0);

    // 1.0f is 00 00 80 3f in memory.
    EXPECT_EQ(UlvoGLRendererImpl::parseMatrixHexText(m, "0000803f0000004000"), 3);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[1], 2.0f);

    // A text longer than the matrix stops at its 36 bytes.
    struct {
        float matrix[9];
        unsigned char guard[8];
    } bounded{};
    std::memset(bounded.guard, 0xAB, sizeof(bounded.guard));
    const std::string longText(200, 'f');
    EXPECT_EQ(UlvoGLRendererImpl::parseMatrixHexText(bounded.matrix, longText.c_str()), 3);
    for (unsigned char g : bounded.guard)
        EXPECT_EQ(g, 0xAB);
    // An odd number of digits reads the last one alone.
    EXPECT_EQ(UlvoGLRendererImpl::parseMatrixHexText(m, "0a0"), 3);
}

} // namespace
