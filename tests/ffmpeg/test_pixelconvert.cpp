/*
 * Checks the conversion between I420 planes and a packed four-bytes-per-pixel Y, Cb, Cr, alpha
 * layout, and back into limited-range I420 AVFrames. The round-trip test builds random
 * limited-range planes, widens them to full range with the helpers below, packs them, unpacks them
 * and expects the original limited samples; it then repeats this with the row-band overloads and
 * expects the whole-frame result. The layout test pins the packed byte order, the range mapping
 * and the chroma averaging with hand-worked values.
 */
#include "ffmpeg/pixelconvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// av_frame_free takes the pointer's address and clears only this local copy; the unique_ptr frees
// each frame even when an ASSERT leaves the test early.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Alignment 0 lets libav pick the padding, so linesize can exceed the width, and every read below
// indexes rows through linesize. EXPECT is used because ASSERT cannot return from a function that
// returns a value.
FramePtr makeI420Frame(int width, int height)
{
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// Limited-range BT.601 samples widened to full range, as the decoder side does.
std::uint8_t widen(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }
// Maps 16..235 onto 0..255; for example 125 gives 109 x 255 / 219 = 126.9, which rounds to 127.
std::uint8_t widenLuma(int v) { return widen((v - 16) * 255.0 / 219.0); }
// 240 gives 112 x 255 / 224 + 128 = 255.5, which rounds to 256 and is clamped to 255.
std::uint8_t widenChroma(int v) { return widen((v - 128) * 255.0 / 224.0 + 128); }

} // namespace

// Odd multiples of 2 too, so that vectorised loops meet their tails.
TEST(PixelConvert, PackingThenUnpackingGivesBackTheLimitedRangePlanes)
{
    // The fixed seed keeps a failing sample reproducible.
    std::mt19937 random(7);
    for (auto [width, height] : {std::pair{2, 2}, std::pair{6, 4}, std::pair{66, 34}, std::pair{516, 258}}) {
        SCOPED_TRACE(width);
        const size_t luma = static_cast<size_t>(width) * height;
        // Y plane first, then the Cb and Cr quarter planes: 66 x 34 gives 2244 luma bytes and 561
        // for each chroma plane.
        std::vector<std::uint8_t> limited(luma * 3 / 2), full(luma * 3 / 2);
        for (size_t i = 0; i < limited.size(); ++i) {
            const bool isLuma = i < luma;
            // Luma falls in 16..235 (220 values) and chroma in 16..240 (225 values), the limited
            // ranges.
            limited[i] = static_cast<std::uint8_t>(isLuma ? 16 + random() % 220 : 16 + random() % 225);
            full[i] = isLuma ? widenLuma(limited[i]) : widenChroma(limited[i]);
        }
        std::vector<std::uint8_t> packed(luma * 4);
        packI420ToYCbCrA(full.data(), width, height, packed.data());
        FramePtr frame = makeI420Frame(width, height);
        unpackYCbCrAToLimitedI420(packed.data(), width, height, frame.get());

        // One pointer walks Y, then Cb, then Cr, in the order the planes were filled.
        const std::uint8_t* expected = limited.data();
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x, ++expected)
                    ASSERT_EQ(frame->data[plane][y * frame->linesize[plane] + x], *expected)
                        << "plane " << plane << " at " << x << ", " << y;
        }

        // Band by band, as the export packs and reads back: the same planes,
        // a short last band included.
        for (int band : {4, 6}) {
            SCOPED_TRACE(band);
            std::vector<std::uint8_t> rows(static_cast<size_t>(width) * band * 4);
            FramePtr banded = makeI420Frame(width, height);
            // For a height of 34, bands of 4 end with rows 32..33 and bands of 6 end with rows
            // 30..33. Both band sizes are even, so every band covers whole chroma rows.
            for (int row = 0; row < height; row += band) {
                const int count = std::min(band, height - row);
                packI420ToYCbCrA(full.data(), width, height, row, count, rows.data());
                unpackYCbCrAToLimitedI420(rows.data(), width, row, count, banded.get());
            }
            // Only the first w bytes of each row are compared, because the padding past them is
            // never written.
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
                for (int y = 0; y < h; ++y)
                    ASSERT_TRUE(std::equal(banded->data[plane] + y * banded->linesize[plane],
                                           banded->data[plane] + y * banded->linesize[plane] + w,
                                           frame->data[plane] + y * frame->linesize[plane]))
                        << "plane " << plane << " row " << y;
            }
        }
    }
}

TEST(PixelConvert, PackedLayoutAndChromaMean)
{
    // 4 x 2: luma 0..7, two chroma samples per plane.
    const std::vector<std::uint8_t> i420 = {0, 1, 2, 3, 4, 5, 6, 7, 10, 20, 30, 40};
    std::vector<std::uint8_t> packed(4 * 2 * 4);
    packI420ToYCbCrA(i420.data(), 4, 2, packed.data());
    // Each pixel carries the chroma of its 2 x 2 block and an alpha of 255.
    const std::vector<std::uint8_t> expected = {0, 10, 30, 255, 1, 10, 30, 255, 2, 20, 40, 255, 3, 20, 40, 255,
                                                4, 10, 30, 255, 5, 10, 30, 255, 6, 20, 40, 255, 7, 20, 40, 255};
    EXPECT_EQ(packed, expected);

    // Full-range extremes land on the limited range's ends; chroma is the
    // rounded mean of its block: (0 + 3 x 255) / 4 = 191.25 -> 183.56 -> 184.
    const std::vector<std::uint8_t> extremes = {0, 0, 255, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0};
    FramePtr frame = makeI420Frame(2, 2);
    unpackYCbCrAToLimitedI420(extremes.data(), 2, 2, frame.get());
    EXPECT_EQ(frame->data[0][0], 16);
    EXPECT_EQ(frame->data[0][1], 235);
    EXPECT_EQ(frame->data[0][frame->linesize[0]], 235);
    EXPECT_EQ(frame->data[1][0], 184);
    EXPECT_EQ(frame->data[2][0], 72); // (255 + 3 x 0) / 4 = 63.75 -> 72.44
}
