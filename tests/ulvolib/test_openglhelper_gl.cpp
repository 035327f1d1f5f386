/*
 * Checks the OpenGL helper functions against a live context from GLContextFixture, sized 64 × 48
 * here. The tests cover error tracing through ScopedTraceCapture, shader compile and link
 * failures, where screenMatrix4x4 puts a quad in window pixels for each of eight orientations, and
 * the upload and buffer reuse of createOrUpdateRGBATexture. Results are read back with
 * readPixelsRGBA or glGetTexImage. Most tests end by checking that no GL error is pending, so an
 * error from one test does not show up in the next.
 */
#include "ulvolib/openglhelper.h"

#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

using testsupport::readPixelsRGBA;

namespace {

// Passed as the first source string of every shader below, because compileShader takes its sources
// as separate strings and the version directive must come first.
const char* kVersion = "#version 130\n";
// Copies the colour through unchanged and places each vertex only through u_screenMatrix, so where
// a corner lands on screen depends on the matrix under test alone.
const char* kColorVertex = R"(
in vec4 a_position;
in vec4 a_color;
uniform mat4 u_screenMatrix;
out vec4 v_color;
void main() { v_color = a_color; gl_Position = u_screenMatrix * a_position; }
)";
const char* kColorFragment = R"(
in vec4 v_color;
out vec4 fragColor;
void main() { fragColor = v_color; }
)";

using Rgba = std::array<std::uint8_t, 4>;

// Reads back the single pixel at (x, y) as red, green, blue and alpha bytes, in the same
// coordinates that the rectangle checks below use.
Rgba pixelAt(int x, int y)
{
    const auto px = readPixelsRGBA(x, y, 1, 1);
    return {px[0], px[1], px[2], px[3]};
}

} // namespace

class OpenGLHelperGL : public testsupport::GLContextFixture {
protected:
    // The coverage scan in the screen-matrix test reads exactly 64 × 48 pixels, so these sizes and
    // that scan must change together.
    int contextWidth() const override { return 64; }
    int contextHeight() const override { return 48; }
};

TEST_F(OpenGLHelperGL, CheckGLErrorTracesThePendingErrorWithItsOrigin)
{
    // With no error pending, the first call returns GL_NO_ERROR and traces nothing: the macro
    // writes only when glGetError reports something.
    ulvo::ScopedTraceCapture trace;
    EXPECT_EQ(CHECK_GL_ERROR("Caller::step"), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(trace.messages().empty());
    // glEnable does not accept this value, so GL_INVALID_ENUM stays pending until the next check
    // picks it up.
    glEnable(0x7FFF); // GL_INVALID_ENUM
    // The expected line is the one where CHECK_GL_ERROR is written, which is the next line,
    // because the trace records the line of the macro call.
    const int line = __LINE__ + 1;
    EXPECT_EQ(CHECK_GL_ERROR("Caller::step"), static_cast<GLenum>(GL_INVALID_ENUM));
    ASSERT_EQ(trace.messages().size(), 1u);
    EXPECT_EQ(trace.messages()[0],
              "OpenGL error 0x0500 in " + std::string(__FILE__) + " Caller::step " + std::to_string(line) + "\n");
}

TEST_F(OpenGLHelperGL, FragmentSyntaxErrorIsTracedWithTypeLogAndEverySource)
{
    // The third source has no semicolon before the closing brace, so the fragment shader fails to
    // compile while the first two strings are valid.
    const char* sources[] = {kVersion, "out vec4 c;\n", "void main() { c = vec4(1.0) }\n"};
    ulvo::ScopedTraceCapture trace;
    EXPECT_EQ(compileShader(sources, 3, GL_FRAGMENT_SHADER), 0u);
    const auto messages = trace.messages();
    // Four messages: one header holding the type and the compiler log, then one for each of the
    // three source strings.
    ASSERT_EQ(messages.size(), 4u);
    const std::string& head = messages[0];
    // rfind from position 0 tests only for a prefix: the header starts with the shader type as a
    // decimal number.
    EXPECT_EQ(head.rfind("ShaderType=35632 : ", 0), 0u) << head;
    // Longer than the fixed text alone means the compiler's log sits between the prefix and the
    // sources header.
    EXPECT_GT(head.size(), std::string("ShaderType=35632 : \nSource(s):\n").size()) << "the compiler's log is in it";
    EXPECT_TRUE(head.ends_with("\nSource(s):\n")) << head;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(messages[static_cast<size_t>(i) + 1], std::string(sources[i]) + "\n");
    // The failure path must leave no GL error pending.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGLHelperGL, ProgramsThatDoNotBuildReturnZero)
{
    const char* goodVertex[] = {kVersion, kColorVertex};
    const char* goodFragment[] = {kVersion, kColorFragment};
    // undefinedThing is never declared, so this vertex shader fails to compile.
    const char* badVertex[] = {kVersion, "void main() { gl_Position = undefinedThing; }\n"};
    // shade is declared but never defined: the shader compiles, and only linking fails.
    const char* unlinkable[] = {kVersion, "vec4 shade(); out vec4 c; void main() { c = shade(); }\n"};
    struct Case {
        const char** vs;
        const char** fs;
        // Used as a flag: 1 for the pair that builds, 0 for the pairs that must fail.
        GLuint expectNonZero;
    } cases[] = {{goodVertex, goodFragment, 1}, {badVertex, goodFragment, 0}, {goodVertex, unlinkable, 0}};
    for (const Case& c : cases) {
        // Both outputs start at 77, so the test sees a failed build write 0 to them rather than
        // leave them unchanged.
        GLuint vs = 77, fs = 77;
        ulvo::ScopedTraceCapture trace;
        const GLuint program = compileAndLinkShaderProgram(c.vs, 2, c.fs, 2, &vs, &fs);
        if (c.expectNonZero) {
            EXPECT_NE(program, 0u);
            EXPECT_NE(vs, 0u);
            EXPECT_NE(fs, 0u);
            glDeleteProgram(program);
        } else {
            EXPECT_EQ(program, 0u);
            EXPECT_EQ(vs, 0u);
            EXPECT_EQ(fs, 0u);
            EXPECT_FALSE(trace.text().empty()) << "the log is traced";
        }
        // Checked in every case, whether the build succeeds or fails.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Draws the quad -1..1 with one colour per corner through screenMatrix4x4 and
// checks which corner lands on each pixel corner of the rectangle, for all
// eight orientations, and that nothing is drawn outside the rectangle.
TEST_F(OpenGLHelperGL, ScreenMatrixPutsQuadCornersOnTheRightPixelCorners)
{
    const char* vs[] = {kVersion, kColorVertex};
    const char* fs[] = {kVersion, kColorFragment};
    const GLuint program = compileAndLinkShaderProgram(vs, 2, fs, 2);
    ASSERT_NE(program, 0u);
    const GLint aPosition = glGetAttribLocation(program, "a_position");
    const GLint aColor = glGetAttribLocation(program, "a_color");
    const GLint uScreen = glGetUniformLocation(program, "u_screenMatrix");
    ASSERT_TRUE(aPosition >= 0 && aColor >= 0 && uScreen >= 0);

    // Quad corners A (-1,-1), B (1,-1), C (1,1), D (-1,1) in red, green, blue, white.
    enum Corner { A, B, C, D };
    // Each vertex holds position and colour in the order that the two attribute pointers below
    // read them.
    const Vertex quad[] = {makeVertex(-1, -1, 0, 1, 1, 0, 0, 1, 0, 0), makeVertex(1, -1, 0, 1, 0, 1, 0, 1, 1, 0),
                           makeVertex(1, 1, 0, 1, 0, 0, 1, 1, 1, 1), makeVertex(-1, 1, 0, 1, 1, 1, 1, 1, 0, 1)};
    // The expected read-back bytes for A to D. All are opaque, so alpha tells a drawn pixel from
    // the cleared background.
    const Rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    // Which quad corner lands on the rectangle's bottom-left, bottom-right,
    // top-right and top-left pixel, per orientation (worked out by hand from
    // the orientation's meaning).
    const std::array<Corner, 4> expected[8] = {
        {A, B, C, D}, // 0 upright
        {B, A, D, C}, // 1 mirrored left to right
        {D, A, B, C}, // 2 exchanged, x negated
        {A, D, C, B}, // 3 exchanged
        {B, C, D, A}, // 4 exchanged, y negated
        {C, B, A, D}, // 5 exchanged, both negated
        {C, D, A, B}, // 6 half turn
        {D, C, B, A}, // 7 mirrored top to bottom
    };

    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    // Position is the first four floats of each Vertex, and colour starts at member r. Both use
    // the stride of a whole Vertex.
    glVertexAttribPointer(static_cast<GLuint>(aPosition), 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glVertexAttribPointer(static_cast<GLuint>(aColor), 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<const void*>(offsetof(Vertex, r)));
    glEnableVertexAttribArray(static_cast<GLuint>(aPosition));
    glEnableVertexAttribArray(static_cast<GLuint>(aColor));
    glUseProgram(program);

    // A viewport that does not start at the origin and an off-centre,
    // non-square rectangle in window pixels.
    const int vx = 8, vy = 4, vw = 48, vh = 40;
    // The rectangle spans x 20..43 and y 10..25, entirely inside the viewport's x 8..55 and y
    // 4..43.
    const int rx = 20, ry = 10, rw = 24, rh = 16;
    // Set once, with the same values that screenMatrix4x4 receives, so the matrix maps window
    // pixels through this viewport.
    glViewport(vx, vy, vw, vh);
    for (int orientation = 0; orientation < 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        float m[16];
        // screenMatrix4x4 returns the array it was given. It is uploaded with transpose GL_FALSE,
        // so it is read in column-major order.
        ASSERT_EQ(screenMatrix4x4(m, vx, vy, vw, vh, rx, ry, rw, rh, orientation), m);
        glUniformMatrix4fv(uScreen, 1, GL_FALSE, m);
        // Clearing to alpha 0 means any pixel with nonzero alpha was drawn by the quad.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

        // Listed in the order of expected: bottom-left, bottom-right, top-right, top-left. Here
        // they are (20,10), (43,10), (43,25) and (20,25).
        const int pixelCorners[4][2] = {{rx, ry}, {rx + rw - 1, ry}, {rx + rw - 1, ry + rh - 1}, {rx, ry + rh - 1}};
        for (int k = 0; k < 4; ++k) {
            const Rgba got = pixelAt(pixelCorners[k][0], pixelCorners[k][1]);
            // colours is indexed by the corner that this orientation puts at pixel corner k.
            const Rgba want = colours[expected[orientation][k]];
            // Half a pixel in from the corner the colour is still within 10 % of it.
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], want[c], 26) << "pixel corner " << k << " channel " << c;
        }
        // The rectangle is covered exactly: full inside, empty around it.
        const auto px = readPixelsRGBA(0, 0, 64, 48);
        int covered = 0, outside = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // The alpha byte of pixel (x, y) in the packed read-back, whose rows are 64 × 4
                // bytes.
                const bool drawn = px[(static_cast<size_t>(y) * 64 + x) * 4 + 3] != 0;
                const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
                covered += drawn && inside;
                outside += drawn && !inside;
            }
        // Exactly 24 × 16 = 384 pixels inside the rectangle must be drawn.
        EXPECT_EQ(covered, rw * rh);
        EXPECT_EQ(outside, 0);
    }
    glUseProgram(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
}

TEST_F(OpenGLHelperGL, CreateOrUpdateRGBATextureUploadsTheFilledPixelsAndReusesTheBuffer)
{
    struct Fill {
        // Writes byte i as i × 7 + seed, cut to 8 bits. With seed 3 this gives 3, 10, 17…, and
        // byte 37 gives 262 → 6, so a shifted row or inserted padding shows up as a mismatch.
        static void pattern(void* pixels, int width, int height, void* user)
        {
            auto* p = static_cast<std::uint8_t*>(pixels);
            const int seed = *static_cast<int*>(user);
            for (int i = 0; i < width * height * 4; ++i)
                p[i] = static_cast<std::uint8_t>(i * 7 + seed);
        }
    };
    GLuint texture = 0;
    void* buffer = nullptr;
    int bufferSize = 0;
    int seed = 3;
    // Width 3 rows are 12 bytes: the read-back below must not pad them.
    ASSERT_TRUE(createOrUpdateRGBATexture(&texture, 3, 5, &buffer, &bufferSize, &Fill::pattern, &seed));
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(bufferSize, 3 * 5 * 4);
    GLint bound = -1;
    // The helper leaves GL_TEXTURE_2D unbound after the upload.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);

    std::vector<std::uint8_t> read(3 * 5 * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    // Puts back the default pack alignment of 4 for later reads.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The texture must hold exactly the bytes that the fill callback left in buffer.
    EXPECT_EQ(0, std::memcmp(read.data(), buffer, read.size()));

    // A smaller size reuses the buffer; a larger one grows it.
    void* first = buffer;
    const GLuint name = texture;
    // 2 × 2 × 4 = 16 bytes fit in the 60 bytes already allocated, so the same block is kept and
    // bufferSize stays 60.
    EXPECT_TRUE(createOrUpdateRGBATexture(&texture, 2, 2, &buffer, &bufferSize, &Fill::pattern, &seed));
    EXPECT_EQ(buffer, first);
    EXPECT_EQ(bufferSize, 3 * 5 * 4);
    // A null callback is accepted. 8 × 8 × 4 = 256 bytes exceed 60, so the buffer grows and
    // bufferSize follows, while the texture keeps its name.
    EXPECT_TRUE(createOrUpdateRGBATexture(&texture, 8, 8, &buffer, &bufferSize, nullptr, nullptr));
    EXPECT_EQ(bufferSize, 8 * 8 * 4);
    EXPECT_EQ(texture, name);
    // Sizes that cannot be a texture are refused.
    for (auto [w, h] : {std::pair{0, 4}, {4, -1}, {1 << 16, 1 << 16}})
        EXPECT_FALSE(createOrUpdateRGBATexture(&texture, w, h, &buffer, &bufferSize, nullptr, nullptr));
    // The caller owns the buffer that the helper allocated and releases it with std::free.
    std::free(buffer);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
