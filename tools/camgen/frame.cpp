/*
 * Builds the synthetic test scene, samples equirectangular images and renders the two-lens fisheye
 * frame, then converts frames to planar YUV 4:2:0. makeTestScene blends cell colours from
 * cellColour along both axes with weights from blendAt and multiplies them by a stripe shade.
 * renderFisheyeFrame maps each frame pixel centre to a direction through directionOfLensPosition,
 * turns it by the optional camera rotation and reads the scene there with sampleEquirect, which
 * goes through panoramaPointOfDirection. No state is shared between calls.
 */
#include "camgen/camgen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace camgen {

namespace {

// Each side must lie in 2..kMaxSide.
bool validSize(int width, int height)
{
    return width >= 2 && height >= 2 && width <= kMaxSide && height <= kMaxSide;
}

// Clamps before rounding to nearest, so 255.6 gives 255, -3 gives 0 and 127.5 gives 128 (lround
// rounds halves away from zero).
std::uint8_t toByte(double value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// Colour of one checker axis position: cells of unit size, each edge a
// linear ramp of half width `soft` between the two cells it separates.
struct AxisBlend {
    int first = 0, second = 0;
    double weightSecond = 0.0;
};

// u is measured in cells. Within soft of the nearest whole number e, the result blends cells e - 1
// and e, with a weight rising from 0 at e - soft to 1 at e + soft. With soft = 2/45, u = 1.0 gives
// cells 0 and 1 at weight 0.5, while u = 0.5 rounds to edge 1, is too far from it and gives cell 0
// alone. Near u = 0 the pair is -1 and 0, which cellColour wraps or clamps.
AxisBlend blendAt(double u, double soft)
{
    const double edge = std::round(u);
    if (std::abs(u - edge) < soft) {
        const int e = static_cast<int>(edge);
        return {e - 1, e, (u - edge + soft) / (2.0 * soft)};
    }
    const int cell = static_cast<int>(std::floor(u));
    return {cell, cell, 0.0};
}

// Columns wrap, so blendAt's -1 becomes 7 at the seam. Rows clamp, so the pole edges reuse the
// first or last band. Column 2, row 1 gives red 96, green 100, blue 30 + 28 * ((6 + 5) % 8) = 114.
std::array<double, 3> cellColour(int column, int row)
{
    column = ((column % 8) + 8) % 8;
    row = std::clamp(row, 0, 3);
    return {40.0 + 28.0 * column, 40.0 + 60.0 * row, 30.0 + 28.0 * ((column * 3 + row * 5) % 8)};
}

} // namespace

// The scene is empty for sizes validSize rejects. Every pixel is opaque.
RGBAImage makeTestScene(int width, int height)
{
    if (!validSize(width, height))
        return {};
    constexpr double kPi = std::numbers::pi;
    constexpr double kCellDegrees = 45.0;
    constexpr double kSoftDegrees = 2.0;
    constexpr double kStripeDegrees = 5.0;
    RGBAImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int j = 0; j < height; ++j) {
        // Latitude of the pixel centre, +90 at the top. The row blend works on colatitude / 45, so
        // row 0 is the northern band.
        const double latitude = 90.0 - 180.0 * (j + 0.5) / height;
        const AxisBlend rows = blendAt((90.0 - latitude) / kCellDegrees, kSoftDegrees / kCellDegrees);
        for (int i = 0; i < width; ++i) {
            const double longitude = 360.0 * (i + 0.5) / width;
            const AxisBlend columns = blendAt(longitude / kCellDegrees, kSoftDegrees / kCellDegrees);
            // The shade spans 0.2..1.0. The longitude term is scaled by cos(latitude), so it
            // vanishes at the poles.
            const double shade = 0.6 + 0.2 * std::sin(2.0 * kPi * latitude / kStripeDegrees) +
                                 0.2 * std::cos(latitude * kPi / 180.0) *
                                     std::sin(2.0 * kPi * longitude / kStripeDegrees);
            std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(j) * width + i) * 4];
            for (int c = 0; c < 3; ++c) {
                // The blend runs across columns within the upper and lower row of the pair, then
                // between those two rows.
                const double top = (1.0 - columns.weightSecond) * cellColour(columns.first, rows.first)[c] +
                                   columns.weightSecond * cellColour(columns.second, rows.first)[c];
                const double bottom = (1.0 - columns.weightSecond) * cellColour(columns.first, rows.second)[c] +
                                      columns.weightSecond * cellColour(columns.second, rows.second)[c];
                out[c] = toByte(shade * ((1.0 - rows.weightSecond) * top + rows.weightSecond * bottom));
            }
            out[3] = 255;
        }
    }
    return image;
}

// Expects a non-empty image of width * height * 4 bytes; renderFisheyeFrame checks this before
// calling.
std::array<double, 4> sampleEquirect(const RGBAImage& equirect, const Vec3& direction)
{
    double s = 0.0;
    double t = 0.0;
    panoramaPointOfDirection(direction, &s, &t);
    const int w = equirect.width;
    const int h = equirect.height;
    // Pixel centres sit at i + 0.5.
    const double x = s * w - 0.5;
    const double y = (1.0 - t) * h - 0.5;
    const double x0f = std::floor(x);
    const double y0f = std::floor(y);
    const double fx = x - x0f;
    const double fy = y - y0f;
    // Columns wrap. With w = 1024 and s = 0, x = -0.5, so x0f = -1 and fx = 0.5: the last column
    // (1023) and column 0 are blended equally.
    const int x0 = ((static_cast<int>(x0f) % w) + w) % w;
    const int x1 = (x0 + 1) % w;
    // Rows clamp, so near a pole both rows are the same edge row.
    const int y0 = std::clamp(static_cast<int>(y0f), 0, h - 1);
    const int y1 = std::clamp(static_cast<int>(y0f) + 1, 0, h - 1);
    auto at = [&](int px, int py, int c) {
        return static_cast<double>(equirect.pixels[(static_cast<std::size_t>(py) * w + px) * 4 + c]);
    };
    std::array<double, 4> out{};
    for (int c = 0; c < 4; ++c)
        out[static_cast<std::size_t>(c)] = (1 - fy) * ((1 - fx) * at(x0, y0, c) + fx * at(x1, y0, c)) +
                                           fy * ((1 - fx) * at(x0, y1, c) + fx * at(x1, y1, c));
    return out;
}

// Returns empty unless the scene is well formed and the frame is exactly twice as wide as it is
// high.
RGBAImage renderFisheyeFrame(const RGBAImage& equirect, int frameWidth, int frameHeight, const Mat3* cameraRotation)
{
    if (equirect.empty() || !validSize(equirect.width, equirect.height) ||
        equirect.pixels.size() != static_cast<std::size_t>(equirect.width) * equirect.height * 4 ||
        !validSize(frameWidth, frameHeight) || frameWidth != 2 * frameHeight)
        return {};
    RGBAImage frame{frameWidth, frameHeight,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(frameWidth) * frameHeight * 4)};
    // Each half is a square of side frameHeight.
    const int half = frameHeight;
    for (int j = 0; j < frameHeight; ++j) {
        for (int i = 0; i < frameWidth; ++i) {
            const Lens lens = i < half ? Lens::Left : Lens::Right;
            const int local = i < half ? i : i - half;
            std::uint8_t* out = &frame.pixels[(static_cast<std::size_t>(j) * frameWidth + i) * 4];
            Vec3 d{};
            // Pixels outside the lens circle are opaque black.
            if (!directionOfLensPosition(lens, local + 0.5, j + 0.5, half, &d)) {
                out[0] = out[1] = out[2] = 0;
                out[3] = 255;
                continue;
            }
            // The camera-frame direction d shows the scene at R d.
            if (cameraRotation)
                d = rotate(*cameraRotation, d);
            // Alpha is taken from the scene sample as well.
            const auto colour = sampleEquirect(equirect, d);
            for (int c = 0; c < 4; ++c)
                out[c] = toByte(colour[static_cast<std::size_t>(c)]);
        }
    }
    return frame;
}

// Requires even, non-empty sides and a full pixel buffer.
YUV420Image toYUV420(const RGBAImage& image)
{
    if (image.empty() || image.width % 2 != 0 || image.height % 2 != 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return {};
    const int w = image.width;
    const int h = image.height;
    YUV420Image out;
    out.width = w;
    out.height = h;
    out.y.resize(static_cast<std::size_t>(w) * h);
    out.u.resize(static_cast<std::size_t>(w / 2) * (h / 2));
    out.v.resize(out.u.size());
    // Full-range luma. The chroma below is the inverse of the header's equations: U' = (B - Y) /
    // 1.772 and V' = (R - Y) / 1.402, averaged over the 2 x 2 block.
    auto luma = [](const std::uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            out.y[static_cast<std::size_t>(j) * w + i] =
                toByte(luma(&image.pixels[(static_cast<std::size_t>(j) * w + i) * 4]));
    for (int j = 0; j < h / 2; ++j) {
        for (int i = 0; i < w / 2; ++i) {
            double u = 0.0;
            double v = 0.0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p =
                        &image.pixels[(static_cast<std::size_t>(2 * j + dy) * w + 2 * i + dx) * 4];
                    const double y = luma(p);
                    u += (p[2] - y) / 1.772;
                    v += (p[0] - y) / 1.402;
                }
            }
            // For a pure red block, Y = 76.245, V' = 127.5 and U' = -43.03, which gives v = 255
            // after clamping and u = 85.
            out.u[static_cast<std::size_t>(j) * (w / 2) + i] = toByte(128.0 + u / 4.0);
            out.v[static_cast<std::size_t>(j) * (w / 2) + i] = toByte(128.0 + v / 4.0);
        }
    }
    return out;
}

} // namespace camgen
