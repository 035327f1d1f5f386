#pragma once
// The eight planes of a LUT folder, decoded once and shared: every renderer
// that stitches with one LUT (the frame workers of a video export) uses the
// same planes.

#include "ulvolib/pngutils.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

// LUT values are pixel positions in the camera's 3456 x 1728 frame: a grid
// finer than that frame adds nothing, so a larger plane is no camera LUT.
// One point more each way leaves room for a repeated seam column and a
// pole row.
inline constexpr int kMaxLUTPlaneWidth = 3456 + 1;
inline constexpr int kMaxLUTPlaneHeight = 1728 + 1;
// The cap as the PNG decoder takes it: a plane beyond it is refused from its
// header, before its rows are allocated.
PNGLimits lutPlaneDecodeLimits();

struct LUTPlaneSet {
    struct FreeSamples {
        void operator()(std::uint16_t* samples) const { std::free(samples); }
    };
    using Samples = std::unique_ptr<std::uint16_t[], FreeSamples>;

    int width = 0;
    int height = 0;
    // Host byte order, row 0 first, in the renderer's plane order.
    std::array<Samples, 8> planes;

    // The eight planes as the sampling functions take them.
    std::array<const std::uint16_t*, 8> pointers() const;
};

// Decodes the eight planes of a LUT folder. Null (traced) when the folder
// is null or empty, or a plane is missing, not a 16-bit grey image, of
// another size than the first, smaller than 2 x 2 or beyond the cap.
[[nodiscard]] std::shared_ptr<const LUTPlaneSet> loadLUTPlaneSet(const char* folder);
