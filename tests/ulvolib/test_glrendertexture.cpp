/*
 * Tests GLRenderTexture, a framebuffer with a colour texture attached. Building and resizing must
 * leave the caller's framebuffer and texture bindings as they were, and a resize rebuilds only
 * when the size changes. copyPixelData writes exactly width x height x components bytes, tightly
 * packed, whatever the caller's pack state, and puts that state back. blit binds the target's
 * framebuffer and unblit restores the previous one, even across a resize. A caller's texture is
 * drawn into but never deleted or given new storage. Bad sizes and incomplete framebuffers are
 * refused with a trace, leaving names of 0 and calls that do nothing.
 */
#include "ulvolib/glrendertexture.h"

#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

// Colour of pixel (x, y): distinct in every channel for small targets.
std::array<std::uint8_t, 4> patternAt(int x, int y)
{
    // For the sizes painted here (at most 5 x 3) no channel wraps; pixel (2, 1), for example, is
    // (50, 170, 25, 255).
    return {static_cast<std::uint8_t>(10 + x * 20), static_cast<std::uint8_t>(200 - y * 30),
            static_cast<std::uint8_t>(x * 7 + y * 11), 255};
}

// Paints the pattern into the bound framebuffer, one scissored clear a pixel.
void paintPattern(int width, int height)
{
    // The scissor limits each clear to one pixel, and turning it off afterwards lets later clears
    // cover the whole target. Scissor y counts from the bottom row, which is the order
    // glReadPixels returns rows in, so read-back row y holds patternAt(x, y).
    glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = patternAt(x, y);
            glScissor(x, y, 1, 1);
            glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    glDisable(GL_SCISSOR_TEST);
}

GLint binding(GLenum which)
{
    GLint value = -1;
    glGetIntegerv(which, &value);
    return value;
}

std::pair<GLint, GLint> textureSize(GLuint texture)
{
    // The 2D binding is saved and put back, so this query does not disturb the bindings the tests
    // check.
    GLint saved = binding(GL_TEXTURE_BINDING_2D), w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    return {w, h};
}

// Its constructor leaves a nonzero texture bound to GL_TEXTURE_2D and a nonzero framebuffer bound
// to GL_FRAMEBUFFER. Tests compare the bindings with these names to see whether GLRenderTexture
// put them back.
struct OtherObjects {
    GLuint framebuffer = 0, texture = 0;
    OtherObjects()
    {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    ~OtherObjects()
    {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
};

} // namespace

class GLRenderTextureTest : public testsupport::GLContextFixture {};

TEST_F(GLRenderTextureTest, ResizeRebuildsOnlyOnChangeAndRestoresTheBindings)
{
    OtherObjects other; // leaves its framebuffer and texture bound
    GLRenderTexture target(1920, 960);
    ASSERT_TRUE(target.isValid());
    EXPECT_EQ(textureSize(target.getTexture()), std::make_pair(1920, 960));
    EXPECT_EQ(binding(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(other.framebuffer));
    EXPECT_EQ(binding(GL_TEXTURE_BINDING_2D), static_cast<GLint>(other.texture));
    // 1920 x 960 pixels at 4 bytes each come to 7,372,800 bytes.
    EXPECT_EQ(target.getPixelDataSize(), 1920 * 960 * 4);

    const GLuint framebuffer = target.getFramebuffer(), texture = target.getTexture();
    // Asking for the current size returns false and keeps both GL names.
    EXPECT_FALSE(target.resizeIfNecessary(1920, 960));
    EXPECT_EQ(target.getFramebuffer(), framebuffer);
    EXPECT_EQ(target.getTexture(), texture);

    // A new size returns true and rebuilds, and the caller's bindings still come back afterwards.
    EXPECT_TRUE(target.resizeIfNecessary(1280, 640));
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(textureSize(target.getTexture()), std::make_pair(1280, 640));
    EXPECT_EQ(binding(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(other.framebuffer));
    EXPECT_EQ(binding(GL_TEXTURE_BINDING_2D), static_cast<GLint>(other.texture));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLRenderTextureTest, ReadBackIsTightlyPackedAfterResizeIncludingWidthThreeRGB)
{
    // Each case gives the formats, bytes per pixel, a starting size and a resized size; only the
    // resized size is read back. The 3 x 2 RGB case has rows of 9 bytes, which the default pack
    // alignment of 4 would pad to 12, so its 18 bytes show tight packing.
    struct Case {
        GLint internalFormat;
        GLenum format;
        int components;
        int width, height;
        int resizeWidth, resizeHeight;
    } cases[] = {
        {GL_RGBA, GL_RGBA, 4, 4, 2, 5, 3},
        {GL_RGB, GL_RGB, 3, 8, 8, 3, 2},  // rows of 9 bytes: no padding to 12
        {GL_RGB, GL_RGB, 3, 2, 2, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.components) + " components, " + std::to_string(c.resizeWidth) + " x " +
                     std::to_string(c.resizeHeight));
        GLRenderTexture target(0, GL_TEXTURE_2D, c.width, c.height, c.internalFormat, c.format, GL_UNSIGNED_BYTE);
        ASSERT_TRUE(target.isValid());
        EXPECT_EQ(target.getPixelDataSize(), c.width * c.height * c.components);
        ASSERT_TRUE(target.resizeIfNecessary(c.resizeWidth, c.resizeHeight));
        const int size = target.getPixelDataSize();
        ASSERT_EQ(size, c.resizeWidth * c.resizeHeight * c.components);

        // blit binds the target's framebuffer, so paintPattern draws into it.
        target.blit();
        paintPattern(c.resizeWidth, c.resizeHeight);
        // The caller's pack state must not change the layout, nor be changed.
        glPixelStorei(GL_PACK_ALIGNMENT, 8);
        // If copyPixelData used these values, each row would be laid out 100 pixels wide, so a
        // correct result shows it sets its own pack state, and the checks below show it restores
        // the caller's.
        glPixelStorei(GL_PACK_ROW_LENGTH, 100);
        // The read-back starts offset bytes into the buffer; the 0xAB bytes before and after it
        // show any stray write.
        constexpr int offset = 5, guard = 64;
        std::vector<std::uint8_t> buffer(offset + size + guard, 0xAB);
        EXPECT_EQ(target.copyPixelData(buffer.data(), offset), size);
        EXPECT_EQ(binding(GL_PACK_ALIGNMENT), 8);
        EXPECT_EQ(binding(GL_PACK_ROW_LENGTH), 100);
        // Back to the GL defaults, so the next case and test start from the usual pack state.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        target.unblit();

        for (int i = 0; i < offset; ++i)
            EXPECT_EQ(buffer[i], 0xAB);
        for (int i = offset + size; i < offset + size + guard; ++i)
            ASSERT_EQ(buffer[i], 0xAB) << "written past the read-back at " << i;
        for (int y = 0; y < c.resizeHeight; ++y)
            for (int x = 0; x < c.resizeWidth; ++x) {
                const auto want = patternAt(x, y);
                // Tightly packed index: for a 3-wide RGB target, pixel (1, 1) starts at offset +
                // (1 * 3 + 1) * 3 = offset + 12.
                const std::uint8_t* got = &buffer[offset + (y * c.resizeWidth + x) * c.components];
                for (int k = 0; k < c.components; ++k)
                    ASSERT_EQ(got[k], want[k]) << "pixel " << x << "," << y << " channel " << k;
            }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLRenderTextureTest, UnblitRestoresTheFramebufferAndResizeWhileBlittedBindsTheNewOne)
{
    OtherObjects other;
    // Run once with framebuffer 0 bound and once with another framebuffer bound, so unblit must
    // restore whatever was bound before, not just 0.
    for (GLuint before : {0u, other.framebuffer}) {
        SCOPED_TRACE("bound before: " + std::to_string(before));
        glBindFramebuffer(GL_FRAMEBUFFER, before);
        GLRenderTexture target(16, 8);
        target.blit();
        EXPECT_EQ(binding(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(target.getFramebuffer()));
        target.unblit();
        EXPECT_EQ(binding(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(before));

        target.blit();
        const GLuint oldName = target.getFramebuffer();
        // Resizing while blitted replaces the framebuffer, and the new one must be bound for both
        // drawing and reading.
        ASSERT_TRUE(target.resizeIfNecessary(6, 4));
        ASSERT_NE(target.getFramebuffer(), oldName) << "the driver reused the name; the check below could not tell";
        EXPECT_EQ(binding(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(target.getFramebuffer()));
        EXPECT_EQ(binding(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(target.getFramebuffer()));
        // Drawing now lands in the new target.
        glViewport(0, 0, 6, 4);
        // pixels[1] is the green of the first pixel and pixels[size - 3] the green of the last, so
        // both ends of the 6 x 4 read-back come from the new target.
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        std::vector<std::uint8_t> pixels(static_cast<size_t>(target.getPixelDataSize()));
        ASSERT_EQ(target.copyPixelData(pixels.data(), 0), 6 * 4 * 4);
        EXPECT_EQ(pixels[1], 255);
        EXPECT_EQ(pixels[pixels.size() - 3], 255);
        target.unblit();
        EXPECT_EQ(binding(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(before));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(GLRenderTextureTest, ACallersTextureIsDrawnIntoAndNeverDeleted)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    {
        GLRenderTexture target(texture, GL_TEXTURE_2D, 8, 8);
        ASSERT_TRUE(target.isValid());
        EXPECT_EQ(target.getTexture(), texture);
        target.blit();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        target.unblit();
        // The resize returns true and keeps the caller's texture name, yet that texture stays 8 x
        // 8, as the check below shows.
        EXPECT_TRUE(target.resizeIfNecessary(4, 4));
        EXPECT_EQ(target.getTexture(), texture);
        EXPECT_TRUE(glIsTexture(texture));
        EXPECT_EQ(textureSize(texture), std::make_pair(8, 8)) << "the caller's texture keeps its storage";
        // Neither releaseGLObjects nor the destructor deletes a texture the caller supplied.
        target.releaseGLObjects();
        EXPECT_TRUE(glIsTexture(texture));
    }
    EXPECT_TRUE(glIsTexture(texture));
    std::vector<std::uint8_t> pixels(8 * 8 * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Blue 255 and red 0 in the first texel show that the blue clear landed in the caller's
    // texture.
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[0], 0);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLRenderTextureTest, BadSizesAndIncompleteFramebuffersAreRefusedAndReported)
{
    // The limit is used to build sizes just past it.
    const GLint maxSize = binding(GL_MAX_TEXTURE_SIZE);
    struct Case {
        int width, height;
        GLint internalFormat;
        GLenum type;
    } cases[] = {
        {0, 16, GL_RGBA, GL_UNSIGNED_BYTE},
        {16, 0, GL_RGBA, GL_UNSIGNED_BYTE},
        {-3, 16, GL_RGBA, GL_UNSIGNED_BYTE},
        {16, INT_MIN, GL_RGBA, GL_UNSIGNED_BYTE},
        {maxSize + 1, 16, GL_RGBA, GL_UNSIGNED_BYTE},
        {16, maxSize + 1, GL_RGBA, GL_UNSIGNED_BYTE},
        {INT_MAX, INT_MAX, GL_RGBA, GL_UNSIGNED_BYTE},
        // Within the texture limit, but its read-back would not fit an int.
        {maxSize, maxSize, GL_RGBA32F, GL_FLOAT},
    };
    // The binding before any refused target, which blit and unblit must leave alone.
    GLint outer = binding(GL_FRAMEBUFFER_BINDING);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // RGBA32F takes 16 bytes a pixel, computed in long long so the check cannot overflow. A
        // limit of 8192 gives 1,073,741,824 bytes, which fits an int, so the case is skipped;
        // 16384 gives 4,294,967,296, which does not, so the case runs.
        if (c.type == GL_FLOAT && static_cast<long long>(maxSize) * maxSize * 16 <= INT_MAX)
            continue;
        ulvo::ScopedTraceCapture trace;
        GLRenderTexture target(0, GL_TEXTURE_2D, c.width, c.height, c.internalFormat, GL_RGBA, c.type);
        EXPECT_FALSE(target.isValid());
        EXPECT_TRUE(trace.contains("refused"));
        // A refused target holds names of 0 and a size of 0, and copyPixelData returns 0 without
        // touching the buffer, as the canary shows.
        EXPECT_EQ(target.getFramebuffer(), 0u);
        EXPECT_EQ(target.getTexture(), 0u);
        EXPECT_EQ(target.getPixelDataSize(), 0);
        std::uint8_t canary[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(target.copyPixelData(canary, 0), 0);
        EXPECT_EQ(canary[0], 1);
        target.blit();
        EXPECT_EQ(binding(GL_FRAMEBUFFER_BINDING), outer) << "an unusable target is not bound";
        target.unblit();
        EXPECT_EQ(binding(GL_FRAMEBUFFER_BINDING), outer);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A good target resized to a bad size becomes unusable, and usable again.
    GLRenderTexture target(8, 8);
    ASSERT_TRUE(target.isValid());
    // A bad size makes the target unusable and returns false, again on a repeat; returning to 8 x
    // 8 rebuilds it even though 8 x 8 was its earlier size.
    EXPECT_FALSE(target.resizeIfNecessary(0, 8));
    EXPECT_FALSE(target.isValid());
    EXPECT_FALSE(target.resizeIfNecessary(0, 8));
    EXPECT_TRUE(target.resizeIfNecessary(8, 8));
    EXPECT_TRUE(target.isValid());

    // A caller's texture without storage gives an incomplete framebuffer.
    GLuint empty = 0;
    // Binding the name once turns it into a texture object, but it is never given storage.
    glGenTextures(1, &empty);
    glBindTexture(GL_TEXTURE_2D, empty);
    glBindTexture(GL_TEXTURE_2D, 0);
    {
        ulvo::ScopedTraceCapture trace;
        // A framebuffer with a storageless attachment is incomplete, so the target is reported as
        // not usable and holds framebuffer 0.
        GLRenderTexture incomplete(empty, GL_TEXTURE_2D, 8, 8);
        EXPECT_FALSE(incomplete.isValid());
        EXPECT_TRUE(trace.contains("not usable"));
        EXPECT_EQ(incomplete.getFramebuffer(), 0u);
    }
    // The failed target leaves the caller's texture alive.
    EXPECT_TRUE(glIsTexture(empty));
    glDeleteTextures(1, &empty);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
