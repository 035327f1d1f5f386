/*
 * Implements the ideal lens model and its geometry: conversions between panorama points and
 * directions, between directions and positions in a fisheye half, small 3 x 3 rotation helpers,
 * and the gyro matrix a camera file stores. makeLUT ties these together. It turns every grid point
 * into a direction with directionOfPanoramaPoint, places it in both halves with
 * lensPositionOfDirection, clamps the result and encodes it into the eight planes. All functions
 * are free of state.
 */
#include "camgen/camgen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace camgen {

namespace {

constexpr double kPi = std::numbers::pi;
// Half of the 190-degree field, 95 degrees, in radians.
constexpr double kHalfFieldOfView = kLensFieldOfViewDegrees / 360.0 * kPi;

// Lens frame: optical axis, image right and image up, as world directions.
struct LensAxes {
    Vec3 axis, right, up;
};

// Both lenses keep +y as up. The left lens's image right is -x and the right lens's is +x, so
// moving right in either half moves right in the panorama.
LensAxes axesOf(Lens lens)
{
    if (lens == Lens::Left)
        return {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
    return {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}};
}

double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Whole pixels and thousandths; the rounding may carry into the whole part.
void encode(double value, std::uint16_t* whole, std::uint16_t* thousandths)
{
    // Expects a non-negative value; makeLUT clamps before calling. 12.3456 gives 12 and 346, and
    // 3.9996 rounds to 4000 thousandths, giving 4 and 0.
    const auto milli = static_cast<long>(std::lround(value * 1000.0));
    *whole = static_cast<std::uint16_t>(milli / 1000);
    *thousandths = static_cast<std::uint16_t>(milli % 1000);
}

} // namespace

// For s = 0.25 and t = 0.5, a = b = pi/2, which gives (-1, 0, 0).
Vec3 directionOfPanoramaPoint(double s, double t)
{
    const double b = 2.0 * kPi * s;
    const double a = kPi * (1.0 - t);
    return {-std::sin(a) * std::sin(b), std::cos(a), std::sin(a) * std::cos(b)};
}

// This is the inverse of directionOfPanoramaPoint. The input is normalised, so any length works.
// (0, 0, -1) gives atan2(0, -1) = pi, so s = 0.5 and t = 0.5.
void panoramaPointOfDirection(const Vec3& d, double* s, double* t)
{
    const double length = std::sqrt(dot(d, d));
    const double a = std::acos(std::clamp(d[1] / length, -1.0, 1.0));
    double b = (d[0] == 0.0 && d[2] == 0.0) ? 0.0 : std::atan2(-d[0], d[2]);
    if (b < 0.0)
        b += 2.0 * kPi;
    *s = b / (2.0 * kPi);
    // Rounding can land exactly on 1, which is folded back to the seam at 0.
    if (*s >= 1.0)
        *s = 0.0;
    *t = 1.0 - a / kPi;
}

// Equidistant mapping: the radius grows linearly with the angle from the axis and reaches the rim,
// halfSize / 2, at 95 degrees. With halfSize 1728, a direction 45 degrees off axis lands 45 / 95 *
// 864 ≈ 409.3 pixels from the centre. Beyond 95 degrees the radius stays at the rim while the
// in-plane direction is kept.
bool lensPositionOfDirection(Lens lens, const Vec3& d, double halfSize, double* x, double* y)
{
    const LensAxes axes = axesOf(lens);
    const double length = std::sqrt(dot(d, d));
    const double alongAxis = dot(d, axes.axis) / length;
    const double across = dot(d, axes.right) / length;
    const double upward = dot(d, axes.up) / length;
    const double angle = std::acos(std::clamp(alongAxis, -1.0, 1.0));
    const bool seen = angle <= kHalfFieldOfView;
    const double radius = std::min(angle / kHalfFieldOfView, 1.0) * halfSize / 2.0;
    const double planar = std::hypot(across, upward);
    // Straight behind the lens every rim point is as good as another.
    const double cx = planar > 0.0 ? across / planar : 1.0;
    const double cy = planar > 0.0 ? upward / planar : 0.0;
    *x = halfSize / 2.0 + radius * cx;
    *y = halfSize / 2.0 - radius * cy;
    return seen;
}

// u and v run from -1 to 1 across the half, with v pointing up; rho = 1 is the 95-degree rim. A
// direction is still written for rho > 1. The centre gives the axis, and a corner (rho = √2) gives
// about 134 degrees and returns false.
bool directionOfLensPosition(Lens lens, double x, double y, double halfSize, Vec3* d)
{
    const LensAxes axes = axesOf(lens);
    const double u = (x - halfSize / 2.0) / (halfSize / 2.0);
    const double v = (halfSize / 2.0 - y) / (halfSize / 2.0);
    const double rho = std::hypot(u, v);
    const double angle = rho * kHalfFieldOfView;
    const double ca = std::cos(angle);
    const double sa = std::sin(angle);
    const double cu = rho > 0.0 ? u / rho : 0.0;
    const double cv = rho > 0.0 ? v / rho : 0.0;
    for (int k = 0; k < 3; ++k)
        (*d)[k] = ca * axes.axis[k] + sa * (cu * axes.right[k] + cv * axes.up[k]);
    return rho <= 1.0;
}

Mat3 rotationAboutAxis(const Vec3& axis, double radians)
{
    const double length = std::sqrt(dot(axis, axis));
    // A zero axis falls back to +y.
    const Vec3 n = length > 0.0 ? Vec3{axis[0] / length, axis[1] / length, axis[2] / length} : Vec3{0, 1, 0};
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    const double k = 1.0 - c;
    // Rodrigues' rotation formula, laid out row by row.
    return {{{c + n[0] * n[0] * k, n[0] * n[1] * k - n[2] * s, n[0] * n[2] * k + n[1] * s},
             {n[1] * n[0] * k + n[2] * s, c + n[1] * n[1] * k, n[1] * n[2] * k - n[0] * s},
             {n[2] * n[0] * k - n[1] * s, n[2] * n[1] * k + n[0] * s, c + n[2] * n[2] * k}}};
}

Vec3 rotate(const Mat3& m, const Vec3& v)
{
    return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}

Mat3 multiply(const Mat3& a, const Mat3& b)
{
    Mat3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                out[r][c] += a[r][k] * b[k][c];
    return out;
}

Mat3 transpose(const Mat3& m)
{
    Mat3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = m[c][r];
    return out;
}

std::array<float, 9> gyroMatrixForRotation(const Mat3& r)
{
    static constexpr Mat3 kSwapYZ{{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
    static constexpr Mat3 kPostTurn{{{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
    // G = T R P^T. For R = identity, P^T has the rows (-1, 0, 0), (0, 0, 1) and (0, -1, 0);
    // swapping its last two rows gives diag(-1, -1, 1), the level matrix.
    const Mat3 g = multiply(multiply(kSwapYZ, r), transpose(kPostTurn));
    std::array<float, 9> out{};
    // Flattened column by column: element [row][column] goes to index 3 * column + row.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            out[static_cast<std::size_t>(3 * column + row)] = static_cast<float>(g[row][column]);
    return out;
}

LUTPlanes makeLUT(int gridWidth, int gridHeight, int frameWidth, int frameHeight)
{
    // frameWidth ≤ kMaxSide also limits frameHeight to 8192.
    if (gridWidth < 2 || gridHeight < 2 || gridWidth > kMaxSide || gridHeight > kMaxSide || frameHeight < 2 ||
        frameWidth != 2 * frameHeight || frameWidth > kMaxSide)
        return {};
    LUTPlanes lut;
    lut.width = gridWidth;
    lut.height = gridHeight;
    const auto count = static_cast<std::size_t>(gridWidth) * static_cast<std::size_t>(gridHeight);
    for (auto& plane : lut.planes)
        plane.resize(count);
    const double half = frameHeight;
    const double largest = half - 0.001;
    for (int row = 0; row < gridHeight; ++row) {
        // Row 0 is t = 1, the north pole. On the default 721 x 361 grid, each step is half a
        // degree.
        const double t = 1.0 - static_cast<double>(row) / (gridHeight - 1);
        for (int column = 0; column < gridWidth; ++column) {
            // The last column is the first one again, exactly.
            const double s = column == gridWidth - 1 ? 0.0 : static_cast<double>(column) / (gridWidth - 1);
            const Vec3 d = directionOfPanoramaPoint(s, t);
            const auto index = static_cast<std::size_t>(row) * static_cast<std::size_t>(gridWidth) +
                               static_cast<std::size_t>(column);
            for (int lens = 0; lens < 2; ++lens) {
                double x = 0.0;
                double y = 0.0;
                // The visibility result is not needed, because unseen directions already come back
                // on the rim.
                lensPositionOfDirection(lens == 0 ? Lens::Left : Lens::Right, d, half, &x, &y);
                // The clamp keeps the whole part below the half size. half - 0.001 encodes as half
                // - 1 plus 999 thousandths, so rounding cannot carry it up to half.
                x = std::clamp(x, 0.0, largest);
                y = std::clamp(y, 0.0, largest);
                auto& planes = lut.planes;
                // Planes 0..3 belong to the left lens and 4..7 to the right, each in the order x
                // whole, x thousandths, y whole, y thousandths.
                const std::size_t base = lens == 0 ? 0 : 4;
                encode(x, &planes[base][index], &planes[base + 1][index]);
                encode(y, &planes[base + 2][index], &planes[base + 3][index]);
            }
        }
    }
    return lut;
}

} // namespace camgen
