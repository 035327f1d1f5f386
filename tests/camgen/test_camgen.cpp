/*
 * Checks camgen's dual-fisheye model against independent references: the lens convention points,
 * the planes of the LUT, and a CPU copy of the stitch shader. That copy must turn a rendered frame
 * plus the LUT, read back from its PNG folder, into the scene again, while deliberately broken
 * LUTs and frames must fail. In the pipeline, normalise turns the LUT's integer and thousandths
 * planes into frame fractions, lookUp and sampleFrame interpolate, lensWeights blends the two
 * lenses, and psnr scores the result with the pole rows left out. Further tests compare the frame
 * with FFmpeg's v360 filter and yuvj420p, and check the LUT block format and the LUT shipped in
 * the runtime folder.
 */
#include "camgen/camgen.h"

#include "support/command.h"
#include "support/tempdir.h"
#include "ulvolib/lutextract.h"
#include "ulvolib/pngutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

namespace {

using camgen::LUTPlanes;
using camgen::Mat3;
using camgen::RGBAImage;
using camgen::Vec3;
using testsupport::readFile;
using testsupport::TempDir;

constexpr double kPi = std::numbers::pi;
constexpr int kSceneWidth = 512;
constexpr int kSceneHeight = 256;
constexpr int kFrameW = 512;
constexpr int kFrameH = 256;

// LUT positions as the renderer normalises them (by the 3456 x 1728 frame).
struct LUTTexels {
    int width = 0;
    int height = 0;
    // Each texel holds the left lens x and y followed by the right lens x and y, as fractions of
    // the frame width and height.
    std::vector<std::array<double, 4>> texels; // Lx, Ly, Rx, Ry
};

LUTTexels normalise(const LUTPlanes& lut, double frameWidth = camgen::kFrameWidth,
                    double frameHeight = camgen::kFrameHeight)
{
    LUTTexels out{lut.width, lut.height, {}};
    for (std::size_t i = 0; i < lut.planes[0].size(); ++i) {
        // The planes come in pairs, an integer part followed by thousandths. For example, 864 and
        // 500 give 864.5 pixels, which is about 0.2501 of a 3456-pixel width.
        auto v = [&](std::size_t p) { return lut.planes[p][i] + lut.planes[p + 1][i] / 1000.0; };
        out.texels.push_back({v(0) / frameWidth, v(2) / frameHeight, v(4) / frameWidth, v(6) / frameHeight});
    }
    return out;
}

// Reads a LUT folder the way the renderer does: eight 16-bit grey PNGs,
// samples high byte first.
bool loadLUTFolder(const std::string& folder, LUTPlanes* lut)
{
    for (std::size_t p = 0; p < 8; ++p) {
        PNGImage png;
        if (decodePNG((folder + "/" + kLUTPlaneFileNames[p]).c_str(), &png) != 0)
            return false;
        const bool grey16 = png.channels == 1 && png.bit_depth == 16;
        if (grey16 && p == 0) {
            lut->width = png.width;
            lut->height = png.height;
        }
        if (grey16 && png.width == lut->width && png.height == lut->height) {
            auto& plane = lut->planes[p];
            plane.resize(static_cast<std::size_t>(png.width) * png.height);
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] = static_cast<std::uint16_t>(png.data[2 * i] << 8 | png.data[2 * i + 1]);
        }
        // decodePNG's pixel buffer is released with std::free after each plane has been copied
        // out.
        std::free(png.data);
        if (lut->planes[p].empty())
            return false;
    }
    return true;
}

// The stitch shader's lens weights (left, right) of a panorama point.
std::pair<double, double> lensWeights(double s, double t)
{
    // b is the longitude over a full turn and a the polar angle measured from the top, while rho
    // is the radius of that latitude circle. z0 and z1 are +sin 2 and -sin 2 degrees, which bound
    // a blend band 4 degrees wide around the plane between the two lenses.
    const double b = 2 * kPi * s;
    const double a = kPi * (1 - t);
    const double rho = std::abs(std::sin(a));
    const double z0 = std::cos(kPi / 2 - 2 * kPi / 180);
    const double z1 = std::cos(kPi / 2 + 2 * kPi / 180);
    // Where the latitude circle is smaller than the band, near the poles, the blend widens to span
    // from 0 to pi. Worked case at the equator, where rho is 1: b0 is 88 degrees and b1 is 92
    // degrees, so the left weight falls from 1 to 0 between s = 88/360 and s = 92/360.
    const double b0 = std::abs(z0) > rho ? 0 : std::acos(z0 / rho);
    const double b1 = std::abs(z1) > rho ? kPi : std::acos(z1 / rho);
    const double b2 = 2 * kPi - b1;
    const double b3 = 2 * kPi - b0;
    if (b < b0)
        return {1, 0};
    if (b < b1) {
        const double right = b1 > b0 ? (b - b0) / (b1 - b0) : 0;
        return {1 - right, right};
    }
    if (b < b2)
        return {0, 1};
    if (b < b3) {
        const double left = b3 > b2 ? (b - b2) / (b3 - b2) : 0;
        return {left, 1 - left};
    }
    return {1, 0};
}

std::array<double, 4> lerp4(const std::array<double, 4>& a, const std::array<double, 4>& b, double f)
{
    std::array<double, 4> out{};
    for (std::size_t c = 0; c < 4; ++c)
        out[c] = a[c] + (b[c] - a[c]) * f;
    return out;
}

// Linear LUT lookup at texel centres, columns wrapping, rows clamped.
std::array<double, 4> lookUp(const LUTTexels& lut, double s, double t)
{
    // Row 0 sits at t = 1, the north pole, and y0 is capped at height - 2 so that row y0 + 1
    // always exists.
    const double x = s * (lut.width - 1);
    const double y = std::clamp((1 - t) * (lut.height - 1), 0.0, lut.height - 1.0);
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = std::min(static_cast<int>(std::floor(y)), lut.height - 2);
    auto at = [&](int cx, int cy) {
        // Columns wrap modulo width - 1 because the last column repeats the first. With width 721
        // and s = 1, x0 = 720 wraps to column 0 and x0 + 1 wraps to column 1, and the fraction x -
        // x0 = 0 picks column 0.
        cx = ((cx % (lut.width - 1)) + (lut.width - 1)) % (lut.width - 1);
        return lut.texels[static_cast<std::size_t>(cy) * lut.width + cx];
    };
    return lerp4(lerp4(at(x0, y0), at(x0 + 1, y0), x - x0), lerp4(at(x0, y0 + 1), at(x0 + 1, y0 + 1), x - x0),
                 y - y0);
}

// Bilinear source sample at a texture coordinate, clamped to the frame.
std::array<double, 4> sampleFrame(const RGBAImage& frame, double u, double v)
{
    // Pixel centres sit at half-pixel offsets. At u = 0, x is -0.5 and x0 = -1 clamps to 0, so the
    // sample is pixel 0 unchanged.
    const double x = u * frame.width - 0.5;
    const double y = v * frame.height - 0.5;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    auto at = [&](int px, int py) {
        px = std::clamp(px, 0, frame.width - 1);
        py = std::clamp(py, 0, frame.height - 1);
        const std::uint8_t* p = &frame.pixels[(static_cast<std::size_t>(py) * frame.width + px) * 4];
        return std::array<double, 4>{double(p[0]), double(p[1]), double(p[2]), double(p[3])};
    };
    return lerp4(lerp4(at(x0, y0), at(x0 + 1, y0), x - x0), lerp4(at(x0, y0 + 1), at(x0 + 1, y0 + 1), x - x0),
                 y - y0);
}

Mat3 fromColumns(const std::array<float, 9>& f)
{
    // The nine floats are stored column by column: f[3c + r] is row r, column c.
    Mat3 m{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            m[r][c] = f[static_cast<std::size_t>(3 * c + r)];
    return m;
}

// What the stitch shader makes of a frame (flat view, LUT stitch): per
// output point, the levelled point (with a gyro matrix: (T G P)^-1 applied
// to its direction), the LUT there, the lens weights there, and the two
// source samples, the right one in the right half.
RGBAImage stitchOnCPU(const RGBAImage& frame, const LUTTexels& lut, int width, int height,
                      const std::array<float, 9>* gyro = nullptr)
{
    Mat3 levelling{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (gyro) {
        const Mat3 t{{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
        const Mat3 p{{{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
        // The transpose is the inverse here because T, G and P are all rotations or reflections,
        // that is, orthonormal.
        levelling = camgen::transpose(camgen::multiply(camgen::multiply(t, fromColumns(*gyro)), p));
    }
    RGBAImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            // Output pixel centres are used, and t counts down from the top row, so j = 0 lies
            // near the north pole.
            double s = (i + 0.5) / width;
            double t = 1 - (j + 0.5) / height;
            if (gyro)
                camgen::panoramaPointOfDirection(
                    camgen::rotate(levelling, camgen::directionOfPanoramaPoint(s, t)), &s, &t);
            const auto texel = lookUp(lut, s, t);
            const auto [wl, wr] = lensWeights(s, t);
            const auto left = sampleFrame(frame, texel[0], texel[1]);
            // The right lens is sampled in the right half of the frame, so its x fraction is
            // shifted by 0.5.
            const auto right = sampleFrame(frame, texel[2] + 0.5, texel[3]);
            for (std::size_t c = 0; c < 4; ++c)
                out.pixels[(static_cast<std::size_t>(j) * width + i) * 4 + c] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(wl * left[c] + wr * right[c], 0.0, 255.0)));
        }
    }
    return out;
}

// PSNR over RGB, skipping `band` rows at the top and at the bottom and the
// pixels `mask` rejects.
template <typename Mask>
double psnr(const RGBAImage& a, const RGBAImage& b, int band, Mask mask)
{
    double sum = 0;
    long count = 0;
    // The band skips that many rows at the top and at the bottom. Each compared pixel adds three
    // colour channels to the count.
    for (int j = band; j < a.height - band; ++j) {
        for (int i = 0; i < a.width; ++i) {
            if (!mask(i, j))
                continue;
            for (int c = 0; c < 3; ++c) {
                const std::size_t k = (static_cast<std::size_t>(j) * a.width + i) * 4 + c;
                const double d = double(a.pixels[k]) - double(b.pixels[k]);
                sum += d * d;
                ++count;
            }
        }
    }
    // Nothing compared gives 0, so that any minimum check fails, and identical images give 99.
    return count == 0 ? 0 : (sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / sum));
}

double psnr(const RGBAImage& a, const RGBAImage& b, int band = 0)
{
    return psnr(a, b, band, [](int, int) { return true; });
}

// Pole rows are a known weak spot of any LUT stitch; keep 4 % out.
constexpr int kPoleBand = kSceneHeight / 25;

const RGBAImage& scene()
{
    // Function-local statics build the scene and the default LUT once and share them across all
    // the tests.
    static const RGBAImage image = camgen::makeTestScene(kSceneWidth, kSceneHeight);
    return image;
}

const LUTPlanes& defaultLUT()
{
    static const LUTPlanes lut = camgen::makeLUT(camgen::kDefaultLUTWidth, camgen::kDefaultLUTHeight);
    return lut;
}

} // namespace

TEST(CamgenLens, ConventionPoints)
{
    // Frame positions in pixels of a 3456 x 1728 frame (halves of 1728).
    const double rim90 = 864.0 * 90.0 / 95.0;
    struct Case {
        const char* name;
        double s, t;
        camgen::Lens lens;
        double x, y;
    };
    const Case cases[] = {
        {"panorama centre: right lens axis", 0.5, 0.5, camgen::Lens::Right, 864, 864},
        {"panorama edge: left lens axis", 0.0, 0.5, camgen::Lens::Left, 864, 864},
        {"right of centre is right in the right half", 0.5 + 10.0 / 360, 0.5, camgen::Lens::Right,
         864 + 864 * 10.0 / 95, 864},
        {"right of the edge is right in the left half", 10.0 / 360, 0.5, camgen::Lens::Left, 864 + 864 * 10.0 / 95,
         864},
        {"north is up in the right half", 0.5, 0.5 + 20.0 / 180, camgen::Lens::Right, 864, 864 - 864 * 20.0 / 95},
        {"north pole, left half", 0.3, 1.0, camgen::Lens::Left, 864, 864 - rim90},
        {"s = 0.25 (-x) is left in the right half", 0.25, 0.5, camgen::Lens::Right, 864 - rim90, 864},
        {"s = 0.25 (-x) is right in the left half", 0.25, 0.5, camgen::Lens::Left, 864 + rim90, 864},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double x = 0, y = 0;
        // For example, a point 10 degrees right of the centre lands at 864 + 864 * 10 / 95, about
        // 954.9. Every case must also map back to its direction within 1e-9.
        EXPECT_TRUE(camgen::lensPositionOfDirection(c.lens, camgen::directionOfPanoramaPoint(c.s, c.t), 1728, &x, &y));
        EXPECT_NEAR(x, c.x, 1e-6);
        EXPECT_NEAR(y, c.y, 1e-6);
        Vec3 back{};
        EXPECT_TRUE(camgen::directionOfLensPosition(c.lens, x, y, 1728, &back));
        const Vec3 d = camgen::directionOfPanoramaPoint(c.s, c.t);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], d[k], 1e-9);
    }
}

TEST(CamgenLUT, EveryPointHoldsAFramePosition)
{
    const LUTPlanes& lut = defaultLUT();
    // The last column repeats the first, so 720 steps cover the full turn and 360 rows span pole
    // to pole.
    ASSERT_EQ(lut.width, 721);
    ASSERT_EQ(lut.height, 361);
    for (std::size_t p = 0; p < 8; ++p) {
        const auto [lo, hi] = std::minmax_element(lut.planes[p].begin(), lut.planes[p].end());
        // Even planes hold integer pixels within a 1728-pixel half frame, and odd planes hold
        // thousandths from 0 to 999.
        EXPECT_LE(*hi, p % 2 == 0 ? 1727 : 999) << kLUTPlaneFileNames[p];
        EXPECT_GE(*lo, 0);
    }
    // The last column repeats the first; the pole rows are one point each.
    for (int row = 0; row < lut.height; ++row)
        for (std::size_t p = 0; p < 8; ++p)
            ASSERT_EQ(lut.planes[p][static_cast<std::size_t>(row) * 721], lut.planes[p][row * 721u + 720]);
    for (std::size_t p = 0; p < 8; ++p)
        for (int column = 0; column < lut.width; ++column) {
            // Row 0 and row 360 are the poles, and all points in each of those rows are the same.
            EXPECT_EQ(lut.planes[p][static_cast<std::size_t>(column)], lut.planes[p][0]);
            EXPECT_EQ(lut.planes[p][360u * 721 + column], lut.planes[p][360u * 721]);
        }
    EXPECT_TRUE(camgen::makeLUT(1, 10).empty());
    EXPECT_TRUE(camgen::makeLUT(10, 10, 100, 100).empty());
}

// The known-scene round trip: scene -> frame -> stitch with the LUT read
// back from its PNG folder gives the scene again; a swapped lens, a mirrored
// axis or a LUT one row off does not.
TEST(CamgenStitch, FrameAndLUTFolderStitchBackToTheScene)
{
    TempDir dir("camgen");
    ASSERT_EQ(camgen::writeLUTFolder(dir.path().string(), defaultLUT()), 0);
    LUTPlanes loaded;
    ASSERT_TRUE(loadLUTFolder(dir.path().string(), &loaded));
    // The planes must survive the round trip through the PNG folder exactly, with no rounding.
    ASSERT_EQ(loaded.planes, defaultLUT().planes);
    const LUTTexels lut = normalise(loaded);

    const RGBAImage frame = camgen::renderFisheyeFrame(scene(), kFrameW, kFrameH);
    ASSERT_FALSE(frame.empty());
    const double good = psnr(stitchOnCPU(frame, lut, kSceneWidth, kSceneHeight), scene(), kPoleBand);
    EXPECT_GE(good, 35.0);

    LUTTexels swapped = lut;
    for (auto& texel : swapped.texels)
        texel = {texel[2], texel[3], texel[0], texel[1]};
    LUTTexels mirrored = lut;
    for (auto& texel : mirrored.texels) {
        // The x mirror reflects each lens's position within its half frame, which runs from 0 to
        // 0.5.
        texel[0] = 0.5 - texel[0];
        texel[2] = 0.5 - texel[2];
    }
    LUTTexels upsideDown = lut;
    for (auto& texel : upsideDown.texels) {
        texel[1] = 1 - texel[1];
        texel[3] = 1 - texel[3];
    }
    LUTTexels rowOff = lut;
    // Each row takes the row below it, and the last row keeps its own values.
    for (int row = 0; row + 1 < lut.height; ++row)
        for (int column = 0; column < lut.width; ++column)
            rowOff.texels[static_cast<std::size_t>(row) * lut.width + column] =
                lut.texels[static_cast<std::size_t>(row + 1) * lut.width + column];
    // One output row off: the stitch of a frame whose source rows moved by one.
    RGBAImage frameRowOff = frame;
    // Copying from the second row onward moves every source row up by one, and the last row keeps
    // its old pixels.
    std::copy(frame.pixels.begin() + frame.width * 4, frame.pixels.end(), frameRowOff.pixels.begin());

    struct Broken {
        const char* name;
        double value;
    };
    const Broken broken[] = {
        {"lenses swapped", psnr(stitchOnCPU(frame, swapped, kSceneWidth, kSceneHeight), scene(), kPoleBand)},
        {"x mirrored", psnr(stitchOnCPU(frame, mirrored, kSceneWidth, kSceneHeight), scene(), kPoleBand)},
        {"y mirrored", psnr(stitchOnCPU(frame, upsideDown, kSceneWidth, kSceneHeight), scene(), kPoleBand)},
        {"LUT one row off", psnr(stitchOnCPU(frame, rowOff, kSceneWidth, kSceneHeight), scene(), kPoleBand)},
        {"source one row off", psnr(stitchOnCPU(frameRowOff, lut, kSceneWidth, kSceneHeight), scene(), kPoleBand)},
    };
    // Each broken variant must score below 30 dB, while the correct stitch must reach 35 dB.
    for (const Broken& b : broken)
        EXPECT_LT(b.value, 30.0) << b.name;
    std::printf("round trip %.1f dB; broken:", good);
    for (const Broken& b : broken)
        std::printf(" %s %.1f dB,", b.name, b.value);
    std::printf("\n");
}

// A tilted capture stitched with levelling by its stored gyro matrix gives
// the level scene; a pure yaw shifts the panorama by whole columns.
TEST(CamgenStitch, GyroMatrixLevelsATiltedCapture)
{
    const LUTTexels lut = normalise(defaultLUT());
    // The tilt combines a turn of 0.5 radians about the axis (1, 0, 0.3) with a turn of 1.1
    // radians about y.
    const Mat3 tilt = camgen::multiply(camgen::rotationAboutAxis({1, 0, 0.3}, 0.5),
                                       camgen::rotationAboutAxis({0, 1, 0}, 1.1));
    const RGBAImage tilted = camgen::renderFisheyeFrame(scene(), kFrameW, kFrameH, &tilt);
    const auto gyro = camgen::gyroMatrixForRotation(tilt);
    const double levelled = psnr(stitchOnCPU(tilted, lut, kSceneWidth, kSceneHeight, &gyro), scene(), kPoleBand);
    EXPECT_GE(levelled, 33.0);
    std::printf("tilted capture levelled: %.1f dB\n", levelled);
    // Without levelling it is not the scene.
    EXPECT_LT(psnr(stitchOnCPU(tilted, lut, kSceneWidth, kSceneHeight), scene(), kPoleBand), 20.0);

    // A level camera stores diag(-1, -1, 1).
    const auto level = camgen::gyroMatrixForRotation(camgen::rotationAboutAxis({0, 1, 0}, 0));
    const std::array<float, 9> expected{-1, 0, 0, 0, -1, 0, 0, 0, 1};
    EXPECT_EQ(level, expected);

    // Turning the camera by 45 degrees about y moves the unlevelled panorama
    // 64 of 512 columns to the right.
    const Mat3 yaw = camgen::rotationAboutAxis({0, 1, 0}, kPi / 4);
    const RGBAImage turned = camgen::renderFisheyeFrame(scene(), kFrameW, kFrameH, &yaw);
    RGBAImage shifted = scene();
    for (int j = 0; j < kSceneHeight; ++j)
        for (int i = 0; i < kSceneWidth; ++i)
            for (int c = 0; c < 4; ++c)
                shifted.pixels[(static_cast<std::size_t>(j) * kSceneWidth + (i + 64) % kSceneWidth) * 4 + c] =
                    scene().pixels[(static_cast<std::size_t>(j) * kSceneWidth + i) * 4 + c];
    EXPECT_GE(psnr(stitchOnCPU(turned, lut, kSceneWidth, kSceneHeight), shifted, kPoleBand), 35.0);
}

// FFmpeg's v360 dual-fisheye output of the same scene is the same frame.
TEST(CamgenFrame, AgreesWithFFmpegV360)
{
    TempDir dir("camgen");
    const RGBAImage source = camgen::makeTestScene(1024, 512);
    testsupport::writeFile(dir.path() / "scene.rgba",
                           std::string(source.pixels.begin(), source.pixels.end()));
    // The 190-degree field of view matches the 95-degree rim of the lens model.
    const std::string command = "ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt rgba -s 1024x512 -i " +
                                testsupport::shellQuote(dir.file("scene.rgba")) +
                                " -vf v360=e:dfisheye:h_fov=190:v_fov=190:w=512:h=256 -f rawvideo -pix_fmt rgba " +
                                testsupport::shellQuote(dir.file("v360.rgba"));
    ASSERT_EQ(testsupport::runShell(command), 0) << command;
    const std::string bytes = readFile(dir.path() / "v360.rgba");
    ASSERT_EQ(bytes.size(), 512u * 256 * 4);
    const RGBAImage v360{512, 256, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};

    const RGBAImage frame = camgen::renderFisheyeFrame(source, 512, 256);
    // v360 also fills the corners outside the circles; compare inside them.
    auto inside = [](int i, int j) {
        // Each half frame is 256 pixels wide with its circle centred at (128, 128). A radius of
        // 127 keeps the rim pixels out of the comparison.
        const double x = (i % 256) + 0.5 - 128;
        const double y = j + 0.5 - 128;
        return std::hypot(x, y) < 127;
    };
    const double agreement = psnr(frame, v360, 0, inside);
    EXPECT_GE(agreement, 30.0);
    // The same comparison fails for the other lens order (v360 with yaw=180).
    RGBAImage halvesSwapped = frame;
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 4; ++c)
                halvesSwapped.pixels[(static_cast<std::size_t>(j) * 512 + (i + 256) % 512) * 4 + c] =
                    frame.pixels[(static_cast<std::size_t>(j) * 512 + i) * 4 + c];
    EXPECT_LT(psnr(halvesSwapped, v360, 0, inside), 20.0);
    std::printf("camgen vs v360: %.1f dB\n", agreement);
}

// The YUV frame is planar 4:2:0 in the shader's full-range equations, which
// are FFmpeg's yuvj420p.
TEST(CamgenFrame, YUV420MatchesFFmpegFullRange)
{
    TempDir dir("camgen");
    const RGBAImage frame = camgen::renderFisheyeFrame(scene(), kFrameW, kFrameH);
    const camgen::YUV420Image yuv = camgen::toYUV420(frame);
    ASSERT_EQ(yuv.y.size(), 512u * 256);
    // In 4:2:0, each chroma plane holds one sample per 2 x 2 block, so 256 x 128 here.
    ASSERT_EQ(yuv.u.size(), 256u * 128);
    ASSERT_EQ(yuv.v.size(), 256u * 128);
    std::string planes(yuv.y.begin(), yuv.y.end());
    planes.append(yuv.u.begin(), yuv.u.end());
    planes.append(yuv.v.begin(), yuv.v.end());
    testsupport::writeFile(dir.path() / "frame.yuv", planes);
    const std::string command = "ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt yuvj420p -s 512x256 -i " +
                                testsupport::shellQuote(dir.file("frame.yuv")) + " -f rawvideo -pix_fmt rgba " +
                                testsupport::shellQuote(dir.file("back.rgba"));
    ASSERT_EQ(testsupport::runShell(command), 0) << command;
    const std::string bytes = readFile(dir.path() / "back.rgba");
    ASSERT_EQ(bytes.size(), 512u * 256 * 4);
    const RGBAImage back{512, 256, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    EXPECT_GE(psnr(frame, back), 30.0);

    // A flat colour comes back through the shader's equations within rounding.
    RGBAImage flat{2, 2, {}};
    for (int k = 0; k < 4; ++k)
        flat.pixels.insert(flat.pixels.end(), {200, 90, 30, 255});
    const auto f = camgen::toYUV420(flat);
    const double y = f.y[0], u = f.u[0] - 128.0, v = f.v[0] - 128.0;
    // These are the full-range inverse equations: R = Y + 1.402 V, G = Y - 0.344 U - 0.714 V, and
    // B = Y + 1.772 U.
    EXPECT_NEAR(y + 1.402 * v, 200, 1.5);
    EXPECT_NEAR(y - 0.344 * u - 0.714 * v, 90, 1.5);
    EXPECT_NEAR(y + 1.772 * u, 30, 1.5);
    // A width of 3 cannot be split into 2 x 2 blocks, so the conversion returns an empty image.
    EXPECT_TRUE(camgen::toYUV420(RGBAImage{3, 2, std::vector<std::uint8_t>(24)}).empty());
}

TEST(CamgenBlock, BlockOfAFolderExtractsToTheSameFiles)
{
    TempDir dir("camgen");
    const auto lutDir = dir.path() / "lut";
    const auto outDir = dir.path() / "out";
    std::filesystem::create_directories(lutDir);
    std::filesystem::create_directories(outDir);
    ASSERT_EQ(camgen::writeLUTFolder(lutDir.string(), camgen::makeLUT(37, 19)), 0);
    ASSERT_TRUE(camgen::writeLUTBlock(lutDir.string(), dir.file("block.bin")));
    const std::string block = readFile(dir.path() / "block.bin");
    // Back to back after the table, right lens first.
    EXPECT_EQ(static_cast<unsigned char>(block[0]), 64);
    EXPECT_EQ(block.substr(64, std::filesystem::file_size(lutDir / "r_x_int.png")), readFile(lutDir / "r_x_int.png"));
    // The whole block is extracted, from offset 0 through its full size.
    ASSERT_EQ(extractLUTFiles(outDir.c_str(), dir.file("block.bin").c_str(), 0, block.size()), kLUTExtractOK);
    for (const char* name : kLUTPlaneFileNames)
        EXPECT_EQ(readFile(outDir / name), readFile(lutDir / name)) << name;
    EXPECT_FALSE(camgen::writeLUTBlock(outDir.string() + "/missing", dir.file("none.bin")));
    // A failed block write leaves no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.bin"));
}

// The build puts the default LUT beside the executable.
TEST(CamgenBuild, DefaultLUTFolderIsTheLensModel)
{
    const char* runtime = std::getenv("ULVO_RUNTIME_DIR");
    // The test needs ULVO_RUNTIME_DIR to point at the build's runtime folder.
    ASSERT_NE(runtime, nullptr);
    LUTPlanes shipped;
    ASSERT_TRUE(loadLUTFolder(std::string(runtime) + "/lut", &shipped));
    EXPECT_EQ(shipped.width, camgen::kDefaultLUTWidth);
    EXPECT_EQ(shipped.height, camgen::kDefaultLUTHeight);
    // The shipped planes must equal the generator's default LUT exactly.
    EXPECT_EQ(shipped.planes, defaultLUT().planes);
}
