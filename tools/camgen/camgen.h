#pragma once
// The project's camera-file generator: it stands in for the camera. From an
// ideal lens model it makes the default calibration (a LUT folder), renders
// the side-by-side fisheye frames a camera would record of an
// equirectangular scene (optionally from a tilted camera), and packs the LUT
// block a camera file embeds.
//
// Conventions, shared with the stitch shader:
//  - A panorama point (s, t): s = 0..1 from left to right, t = 1 at the top.
//    Its direction, with longitude b = 2 pi s and polar angle a = pi (1 - t),
//    is (-sin a sin b, cos a, sin a cos b): +y is north, s = 0 (and s = 1)
//    looks along +z, the panorama centre s = 0.5 along -z, s = 0.25 along -x,
//    s = 0.75 along +x.
//  - Pixel (i, j) of a w x h equirectangular image (row j counted from the
//    top) is the point s = (i + 0.5) / w, t = 1 - (j + 0.5) / h.
//  - A frame is two square halves side by side, each an ideal equidistant
//    fisheye (image radius proportional to the angle from the lens axis)
//    whose 190-degree circle fills the half. The left lens looks along +z (the
//    panorama's left and right edges), the right lens along -z (the panorama
//    centre): the stitch shader's lens weights give the right lens the
//    centre. Both halves are upright (north up) and not mirrored: moving
//    right in a half moves right in the panorama. This is FFmpeg's
//    v360=e:dfisheye:h_fov=190:v_fov=190 (yaw 0).
//  - Positions in a frame are continuous pixel coordinates: 0 is the left
//    (top) edge of the half, pixel i covers [i, i + 1) with its centre at
//    i + 0.5; a texture coordinate is the position over the frame size.
//  - A LUT grid of W x H points: column x is s = x / (W - 1), row y is
//    t = 1 - y / (H - 1); row 0 is the north pole, row H - 1 the south pole,
//    column W - 1 repeats column 0. Values are positions in the frame the LUT
//    was made for (3456 x 1728 by default): left x from the left edge, right
//    x from the start of the right half, y from the top, each stored as whole
//    pixels plus thousandths and kept within 0 .. half - 0.001 (directions a
//    lens cannot see are held on its circle's rim).
//  - Camera rotation R (a tilted capture): the camera-frame direction d
//    shows the scene's direction R d. Stitching such a frame without
//    levelling gives the scene turned by R (R = rotationAboutAxis(+y, a)
//    moves it a / 2 pi of the width to the right); gyroMatrixForRotation(R)
//    is the matrix the camera file stores so that levelling gives the scene
//    back. Levelling a level capture with gyroMatrixForRotation(R) instead
//    shows the scene turned by R^-1 (for that yaw: moved to the left).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace camgen {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>; // m[row][column]

inline constexpr int kFrameWidth = 3456;
inline constexpr int kFrameHeight = 1728;
inline constexpr double kLensFieldOfViewDegrees = 190.0;
// Default LUT grid: a point every half degree, poles and seam included.
inline constexpr int kDefaultLUTWidth = 721;
inline constexpr int kDefaultLUTHeight = 361;
// Largest frame or grid side the generator accepts.
inline constexpr int kMaxSide = 16384;

enum class Lens { Left, Right };

// RGBA, 4 bytes a pixel, top row first.
struct RGBAImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    bool empty() const { return pixels.empty(); }
};

// Planar YUV 4:2:0, full range, with the stitch shader's colour equations
// (R = Y + 1.402 V', G = Y - 0.344 U' - 0.714 V', B = Y + 1.772 U', with
// U', V' = U, V - 128); chroma planes are width / 2 x height / 2, each
// sample the mean of its 2 x 2 block.
struct YUV420Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;
    bool empty() const { return y.empty(); }
};

// The eight LUT planes in the renderer's order (l_x_int, l_x_min, l_y_int,
// l_y_min, r_x_int, r_x_min, r_y_int, r_y_min), row 0 first, host order.
struct LUTPlanes {
    int width = 0;
    int height = 0;
    std::array<std::vector<std::uint16_t>, 8> planes;
    bool empty() const { return planes[0].empty(); }
};

Vec3 directionOfPanoramaPoint(double s, double t);
// s in [0, 1), t in [0, 1]; a pole gets s = 0.
void panoramaPointOfDirection(const Vec3& direction, double* s, double* t);

// Where a lens images a direction, in continuous pixels of its half of side
// halfSize. Returns false for a direction outside the lens's field of view,
// whose position is then held on the circle's rim.
bool lensPositionOfDirection(Lens lens, const Vec3& direction, double halfSize, double* x, double* y);
// The direction a lens sees at a position of its half; false outside the circle.
bool directionOfLensPosition(Lens lens, double x, double y, double halfSize, Vec3* direction);

// Right-handed rotation about an axis (normalised here). For the y axis:
// the direction of longitude b goes to longitude b - angle.
Mat3 rotationAboutAxis(const Vec3& axis, double radians);
Vec3 rotate(const Mat3& m, const Vec3& v);
Mat3 multiply(const Mat3& a, const Mat3& b);
Mat3 transpose(const Mat3& m);

// The nine floats a camera file stores for a capture turned by R, in the
// order the renderer reads them (its 3 x 3 gyro matrix G column by column).
// Levelling makes T G P of them (T swaps y and z; P has the rows (-1, 0, 0),
// (0, 0, -1), (0, 1, 0)) and shows at d what the capture holds at
// (T G P)^-1 d, so G = T R P^T gives the scene back. A level camera stores
// diag(-1, -1, 1); the identity would turn the panorama half way round.
std::array<float, 9> gyroMatrixForRotation(const Mat3& r);

// The LUT of the lens model on a gridWidth x gridHeight grid, with values in
// pixels of a frameWidth x frameHeight frame (frameWidth = 2 x frameHeight).
// Empty for a grid below 2 x 2, a bad frame or one above kMaxSide.
LUTPlanes makeLUT(int gridWidth, int gridHeight, int frameWidth = kFrameWidth, int frameHeight = kFrameHeight);

// A synthetic equirectangular scene with a known answer: a checker of 8 x 4
// cells of 45 degrees, each its own colour (red grows to the east, green to
// the south, blue scrambled: a swapped lens or a mirrored axis changes the
// colours), edges softened over 4 degrees so that resampling stays accurate,
// shaded by sine stripes of a 5-degree period in latitude and longitude (a
// shift by one row or column shows). Longitude stripes fade towards the
// poles. Empty for a size below 2 x 2 or above kMaxSide.
RGBAImage makeTestScene(int width, int height);

// Bilinear sample of an equirectangular image at a direction (columns wrap
// around, rows are clamped), RGBA in 0..255.
std::array<double, 4> sampleEquirect(const RGBAImage& equirect, const Vec3& direction);

// The frame a camera turned by cameraRotation (null: level) records of the
// scene: frameWidth = 2 x frameHeight, outside the lens circles opaque black.
// Empty for a bad size or an empty scene.
RGBAImage renderFisheyeFrame(const RGBAImage& equirect, int frameWidth, int frameHeight,
                             const Mat3* cameraRotation = nullptr);
// Empty for an odd or empty size.
YUV420Image toYUV420(const RGBAImage& image);

// Writes the eight 16-bit grey PNG planes into an existing folder. Returns 0,
// or the negative result of the PNG writer, or 1 for an empty LUT.
int writeLUTFolder(const std::string& folder, const LUTPlanes& lut);

// Packs eight entries (block order: r_x_int first) behind the 64-byte table,
// back to back.
std::vector<std::uint8_t> packLUTBlock(const std::array<std::vector<std::uint8_t>, 8>& entries);
// Reads the eight plane files of a LUT folder and packs them; false when a
// file cannot be read or is empty.
bool readLUTBlock(const std::string& lutFolder, std::vector<std::uint8_t>* block);
// Writes the block of a LUT folder to a file; false on failure.
bool writeLUTBlock(const std::string& lutFolder, const std::string& blockPath);

} // namespace camgen
