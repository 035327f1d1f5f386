// JPEG into a GL texture: strips, tiny images, scaling to the texture limit,
// and sources that must give no texture at all.

#include "ulvolib/jpegutils.h"

#include "jpeg_test_images.h"
#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace jpegtest;
using testsupport::TempDir;

namespace {

// Reads level 0 of the texture back as RGBA bytes with no row padding, then puts back the pack
// alignment of 4 and the previously bound texture so the fixture's binding check still holds.
Pixels textureRGBA(GLuint texture, int width, int height)
{
    Pixels pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    GLint saved = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    return pixels;
}

// Decodes the file through the buffer path as a reference image; on failure it returns an empty
// vector. The buffer is freed whether or not decoding succeeded.
Pixels bufferDecode(const std::string& path)
{
    void* buffer = nullptr;
    unsigned size = 0;
    bool ok = false;
    decodeJPEGToBuffer(&buffer, &size, GL_RGBA, GL_UNSIGNED_BYTE, path.c_str(), &ok);
    Pixels pixels;
    if (ok)
        pixels.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    std::free(buffer);
    return pixels;
}

// Counts the captured messages that contain the needle, so a message that holds it twice still
// counts once.
int countMessages(const ulvo::ScopedTraceCapture& trace, const std::string& needle)
{
    int n = 0;
    for (const std::string& m : trace.messages())
        n += m.find(needle) != std::string::npos;
    return n;
}

class JPEGTexture : public testsupport::GLContextFixture {
protected:
    // A texture bound by the caller, which every call must leave bound.
    void SetUp() override
    {
        GLContextFixture::SetUp();
        glGenTextures(1, &callerTexture);
        glBindTexture(GL_TEXTURE_2D, callerTexture);
    }
    // Fails the test if any call under test left a different texture bound.
    void TearDown() override
    {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), callerTexture) << "the caller's binding is restored";
        glDeleteTextures(1, &callerTexture);
        GLContextFixture::TearDown();
    }
    GLuint callerTexture = 0;
    TempDir dir{"jpegtex"};
};

} // namespace

TEST_F(JPEGTexture, RowsLandInFourStripsAndALastShortOne)
{
    const int w = 64, h = 1001;
    const std::string path = dir.file("tall.jpg");
    ASSERT_TRUE(ffmpegEncode(pattern(w, h), w, h, path));
    ulvo::ScopedTraceCapture trace;
    float size[2] = {-1, -1};
    const GLuint texture = createTextureWithJPEG(path.c_str(), size);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(size[0], 64.0f);
    EXPECT_EQ(size[1], 1001.0f);
    // 1001 rows split into quarters of 1001 / 4 = 250 rows flush four times and cover 1000 rows,
    // so the last row forms a short strip that must still arrive.
    EXPECT_TRUE(trace.contains("quaterHeight=250")) << trace.text();
    EXPECT_EQ(countMessages(trace, "Flush one quater"), 4);
    // Texture row 0 is JPEG row 0, all rows including the last short strip.
    EXPECT_EQ(textureRGBA(texture, w, h), bufferDecode(path));
    glDeleteTextures(1, &texture);
}

TEST_F(JPEGTexture, ImagesUnderFourRowsHigh)
{
    for (const int h : {1, 2, 3}) {
        SCOPED_TRACE(h);
        const std::string path = dir.file("tiny.jpg");
        const Pixels source = pattern(12, h);
        // Writes the file with the library's own encoder at quality 100, because these heights are
        // below what the strip logic divides into four.
        ASSERT_TRUE(writeImageToJPEG(path.c_str(), GL_RGBA, GL_UNSIGNED_BYTE, 100, source.data(), 12, h));
        float size[2] = {};
        const GLuint texture = createTextureWithJPEG(path.c_str(), size);
        ASSERT_NE(texture, 0u);
        // Only the height is checked here; the pixel comparison below covers the width.
        EXPECT_EQ(size[1], static_cast<float>(h));
        EXPECT_EQ(textureRGBA(texture, 12, h), bufferDecode(path));
        glDeleteTextures(1, &texture);
    }
}

TEST_F(JPEGTexture, ImageWiderThanTheLimitIsScaledDown)
{
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    ASSERT_GE(limit, 1024);
    ASSERT_LE(limit, 32768) << "no JPEG is wider than 65500";
    // Twice as wide as the limit, less one block: decoded at one half.
    const int w = 2 * limit - 8, h = 16;
    const std::string path = dir.file("wide.jpg");
    ASSERT_EQ(testsupport::runShell("ffmpeg -v error -y -f lavfi -i color=c=0x2080c0:s=" + std::to_string(w) + "x" +
                                      std::to_string(h) + " -frames:v 1 " + q(path)),
              0);
    float size[2] = {};
    const GLuint texture = createTextureWithJPEG(path.c_str(), size);
    ASSERT_NE(texture, 0u);
    // Halving 2 * limit - 8 gives limit - 4, and the 16 rows become 8, so both reported sizes show
    // the same one-half scale.
    EXPECT_EQ(size[0], static_cast<float>(limit - 4));
    EXPECT_EQ(size[1], 8.0f);
    GLint texWidth = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &texWidth);
    // Rebinds the caller's texture after the width query so TearDown sees it bound again.
    glBindTexture(GL_TEXTURE_2D, callerTexture);
    EXPECT_EQ(texWidth, limit - 4);
    glDeleteTextures(1, &texture);
}

TEST_F(JPEGTexture, UnreadableSourcesGiveNoTexture)
{
    const int w = 64, h = 48;
    const std::string good = dir.file("good.jpg");
    ASSERT_TRUE(ffmpegEncode(pattern(w, h), w, h, good));
    const std::string bytes = testsupport::readFile(good);
    // Keeps the first two thirds of a valid file, so the header parses but the scan data ends
    // early.
    testsupport::writeFile(dir.file("truncated.jpg"), bytes.substr(0, bytes.size() * 2 / 3));
    testsupport::writeFile(dir.file("garbage.jpg"), std::string(500, 'x'));
    // A CMYK JPEG is a well-formed file that must still give no texture.
    ASSERT_TRUE(writeCMYKJPEG(dir.file("cmyk.jpg"), 32, 16));

    // missing.jpg is never written, which covers a path that cannot be opened.
    for (const char* name : {"truncated.jpg", "garbage.jpg", "cmyk.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        float size[2] = {-1, -1};
        EXPECT_EQ(createTextureWithJPEG(dir.file(name).c_str(), size), 0u);
        // The size starts at -1, so these checks show that a failed load writes zeros into it.
        EXPECT_EQ(size[0], 0.0f);
        EXPECT_EQ(size[1], 0.0f);
    }
    // A failed load must not leave a GL error pending.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
