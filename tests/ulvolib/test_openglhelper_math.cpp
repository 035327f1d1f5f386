/*
 * Checks two pure helpers without a GL context: nextPowerOfTwo at its edges, and the byte and
 * component counts used to size pixel read-backs.
 */
#include "ulvolib/openglhelper.h"

#include <gtest/gtest.h>

TEST(OpenGLHelper, NextPowerOfTwo)
{
    // Zero maps to zero. Any input above 0x80000000 has no 32-bit power of two to round up to, so
    // the result is 0.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 1}, {3, 4}, {1024, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
    for (auto [in, out] : cases)
        EXPECT_EQ(nextPowerOfTwo(in), out) << in;
}

TEST(OpenGLHelper, PixelSizesNeverZeroForReadBackFormats)
{
    EXPECT_EQ(getGLTypeSize(GL_UNSIGNED_BYTE), 1);
    EXPECT_EQ(getGLTypeSize(GL_UNSIGNED_SHORT), 2);
    EXPECT_EQ(getGLTypeSize(GL_FLOAT), 4);
    // An unknown type reports size 0, but an unknown format below reports 4 components, so a pixel
    // size worked out from the format is never zero.
    EXPECT_EQ(getGLTypeSize(0x1234), 0);
    const std::pair<GLenum, int> formats[] = {{GL_RED, 1}, {GL_LUMINANCE, 1}, {GL_RG, 2}, {GL_LUMINANCE_ALPHA, 2},
                                              {GL_RGB, 3}, {GL_BGR, 3}, {GL_RGBA, 4}, {GL_BGRA, 4}, {0x1234, 4}};
    for (auto [format, n] : formats)
        EXPECT_EQ(getGLFormatComponents(format), n) << format;
}
