#pragma once
// The player tests' known scene and the answers it implies: the camera
// generator's test scene with two solid patches, one in front (-z, the
// centre of the flat panorama and of the sphere views) and one over the
// nadir (the centre of the little-planet view); frames of it as libVLC
// hands them over (B, G, R, 255); and the colour lookup of the filtered
// views, done on the CPU from the lookup image.

#include "camgen/camera_video.h"
#include "camgen/camgen.h"
#include "support/panoramacompare.h"
#include "ulvolib/pngutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace playertest {

using Rgb = std::array<int, 3>;

inline constexpr Rgb kFrontColour = {230, 120, 40};
inline constexpr Rgb kNadirColour = {40, 170, 200};
// Angular radius of the front patch; the nadir patch is everything below
// 70 degrees south.
inline constexpr double kFrontPatchDegrees = 12.0;

inline void paint(std::uint8_t* p, const Rgb& c)
{
    p[0] = static_cast<std::uint8_t>(c[0]);
    p[1] = static_cast<std::uint8_t>(c[1]);
    p[2] = static_cast<std::uint8_t>(c[2]);
    p[3] = 255;
}

inline camgen::RGBAImage makeScene(int width, int height)
{
    camgen::RGBAImage scene = camgen::makeTestScene(width, height);
    const double front = std::cos(kFrontPatchDegrees * std::numbers::pi / 180.0);
    const double nadir = -std::sin(70.0 * std::numbers::pi / 180.0);
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const camgen::Vec3 d = camgen::directionOfPanoramaPoint((i + 0.5) / width, 1 - (j + 0.5) / height);
            std::uint8_t* p = &scene.pixels[(static_cast<size_t>(j) * width + i) * 4];
            if (-d[2] > front)
                paint(p, kFrontColour);
            else if (d[1] < nadir)
                paint(p, kNadirColour);
        }
    }
    return scene;
}

// RGBA to the B, G, R, 255 bytes libVLC's RV32 frames carry.
inline std::vector<std::uint8_t> toBGRA(const camgen::RGBAImage& image)
{
    std::vector<std::uint8_t> out(image.pixels.size());
    for (size_t i = 0; i < out.size(); i += 4) {
        out[i] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i];
        out[i + 3] = 255;
    }
    return out;
}

// A colour lookup image (512 x 512, 8 x 8 tiles of 64 x 64: blue picks the
// tile, red goes across and green down it), applied like the lookup
// filter's shader: bilinear within the two nearest tiles, mixed by blue.
class ColourLookup {
public:
    explicit ColourLookup(const std::string& path)
    {
        PNGImage image{};
        if (decodePNG(path.c_str(), &image) != 0)
            return;
        if (image.width == 512 && image.height == 512 && image.bit_depth == 8 && image.channels >= 3) {
            channels_ = image.channels;
            pixels_.assign(image.data, image.data + static_cast<size_t>(512) * 512 * image.channels);
        }
        std::free(image.data);
    }
    bool ok() const { return !pixels_.empty(); }

    Rgb apply(const Rgb& in) const
    {
        const double blue = in[2] / 255.0 * 63.0;
        const double f1 = std::floor(blue), f2 = std::ceil(blue);
        const double rx = (0.125 - 1.0 / 512.0) * in[0] / 255.0, gy = (0.125 - 1.0 / 512.0) * in[1] / 255.0;
        const auto at = [&](double tile) {
            const double px = std::fmod(tile, 8.0) * 0.125 + 0.5 / 512.0 + rx;
            const double py = std::floor(tile / 8.0) * 0.125 + 0.5 / 512.0 + gy;
            return sample(px * 512.0 - 0.5, py * 512.0 - 0.5);
        };
        const auto a = at(f1), b = at(f2);
        const double t = blue - f1;
        Rgb out{};
        for (int c = 0; c < 3; ++c)
            out[static_cast<size_t>(c)] = static_cast<int>(std::lround(a[static_cast<size_t>(c)] * (1 - t) + b[static_cast<size_t>(c)] * t));
        return out;
    }

    testsupport::Panorama apply(const testsupport::Panorama& image) const
    {
        testsupport::Panorama out = image;
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
            const Rgb c = apply(Rgb{image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
            for (size_t k = 0; k < 3; ++k)
                out.pixels[i + k] = static_cast<std::uint8_t>(c[k]);
        }
        return out;
    }

private:
    std::array<double, 3> texel(int x, int y) const
    {
        x = std::clamp(x, 0, 511);
        y = std::clamp(y, 0, 511);
        const std::uint8_t* p = &pixels_[(static_cast<size_t>(y) * 512 + x) * channels_];
        return {double(p[0]), double(p[1]), double(p[2])};
    }
    std::array<double, 3> sample(double x, double y) const
    {
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        std::array<double, 3> out{};
        const auto a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
        for (size_t k = 0; k < 3; ++k)
            out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
        return out;
    }

    int channels_ = 4;
    std::vector<std::uint8_t> pixels_;
};

inline ::testing::AssertionResult near(const Rgb& actual, const Rgb& expected, int tolerance)
{
    for (size_t c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > tolerance)
            return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                                 << ") is not within " << tolerance << " of (" << expected[0] << ", "
                                                 << expected[1] << ", " << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

} // namespace playertest
