// Writes the colour lookup images of the lookup filters: 512 x 512, 8 x 8
// tiles of 64 x 64, tile index = blue level, red across and green down a
// tile. Each image is the identity lookup passed through a colour grade.

#include "ulvolib/pngutils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Grade = std::function<std::array<double, 3>(double r, double g, double b)>;

double smoothContrast(double v, double amount)
{
    // An S-curve through (0, 0), (0.5, 0.5) and (1, 1).
    const double s = v * v * (3.0 - 2.0 * v);
    return v + (s - v) * amount;
}

bool writeLookup(const std::string& path, const Grade& grade)
{
    constexpr int kSize = 512;
    std::vector<unsigned char> pixels(static_cast<size_t>(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int blueLevel = (y / 64) * 8 + x / 64;
            const double r = (x % 64) / 63.0, g = (y % 64) / 63.0, b = blueLevel / 63.0;
            const auto out = grade(r, g, b);
            // writePNG takes the bottom row first.
            unsigned char* p = &pixels[(static_cast<size_t>(kSize - 1 - y) * kSize + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(std::lround(std::clamp(out[static_cast<size_t>(c)], 0.0, 1.0) * 255.0));
            p[3] = 255;
        }
    }
    const int result = writePNG(path.c_str(), pixels.data(), kSize, kSize, 8, 4);
    if (result != 0)
        std::fprintf(stderr, "cannot write %s (%d)\n", path.c_str(), result);
    return result == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <filter folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // Warm and lively.
    const Grade vostrel = [](double r, double g, double b) {
        return std::array<double, 3>{smoothContrast(std::pow(r, 0.92), 0.35) * 1.04 + 0.02, smoothContrast(g, 0.3),
                                     smoothContrast(b, 0.3) * 0.9};
    };
    // Cool and faded.
    const Grade pondrija = [](double r, double g, double b) {
        const double lift = 0.06;
        return std::array<double, 3>{lift + (1 - lift) * r * 0.94, lift + (1 - lift) * g * 0.98, lift + (1 - lift) * std::pow(b, 0.9)};
    };
    const bool ok = writeLookup(folder + "/lookup_vostrel.png", vostrel) && writeLookup(folder + "/lookup_pondrija.png", pondrija);
    return ok ? 0 : 1;
}
