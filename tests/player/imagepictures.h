#pragma once
// Pictures whose views are known, for the photo renderer's tests: a grid of
// distinctly coloured cells (2 x 2 are the quadrants) and concentric rings
// around the centre; and reading the drawn pixels back.

#include <SDL2/SDL.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace imagetest {

using Rgb = std::array<int, 3>;

inline constexpr Rgb kBlack{0, 0, 0};

// Cell (column, row) of a grid up to 8 columns and 8 rows: every cell
// differs from every other in at least one channel by 80 or more.
inline Rgb cellColour(int column, int row)
{
    static constexpr int levels[] = {15, 95, 175, 255};
    const int index = column + 8 * row;
    return {levels[index % 4], levels[index / 4 % 4], levels[index / 16 % 4]};
}

// Quadrants: top left red, top right green, bottom left blue, bottom right
// yellow.
inline Rgb quadrantColour(bool right, bool bottom)
{
    static constexpr Rgb colours[2][2] = {{{230, 30, 30}, {30, 200, 30}}, {{30, 30, 230}, {230, 230, 30}}};
    return colours[bottom][right];
}

// Ring bands by distance from the centre in texture units (the picture's
// side is 1): below 0.125, 0.25, 0.375, 0.5 and beyond.
inline Rgb ringColour(int band)
{
    static constexpr Rgb colours[] = {{250, 250, 250}, {230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {120, 120, 120}};
    return colours[band];
}
inline int ringBand(double radius) { return radius < 0.5 ? static_cast<int>(radius / 0.125) : 4; }

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// An RGBA32 surface painted by colourAt(s, t) at each pixel's centre.
template <typename ColourAt>
Surface paintedSurface(int width, int height, ColourAt colourAt)
{
    Surface surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
    if (!surface)
        return surface;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = colourAt((x + 0.5) / width, (y + 0.5) / height);
            auto* p = static_cast<std::uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch + x * 4;
            p[0] = static_cast<std::uint8_t>(c[0]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(c[2]);
            p[3] = 255;
        }
    return surface;
}

inline Surface quadrantSurface(int width, int height)
{
    return paintedSurface(width, height, [](double s, double t) { return quadrantColour(s >= 0.5, t >= 0.5); });
}

inline Surface gridSurface(int width, int height, int columns, int rows)
{
    return paintedSurface(width, height, [=](double s, double t) {
        return cellColour(static_cast<int>(s * columns), static_cast<int>(t * rows));
    });
}

inline Surface ringSurface(int side)
{
    return paintedSurface(side, side, [](double s, double t) { return ringColour(ringBand(std::hypot(s - 0.5, t - 0.5))); });
}

inline bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    for (size_t c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance)
            return false;
    return true;
}

} // namespace imagetest
