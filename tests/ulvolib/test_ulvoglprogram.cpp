// Display modes, program keys and the stitch programs they assemble.

#include "support/glcontext_fixture.h"
#include "ulvolib/ulvoglprogram.h"
#include "ulvolib/ulvostitchshader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ProgramKey, ModeTable)
{
    struct Case {
        int mode;
        bool yuv;
        int key;
    };
    const Case cases[] = {
        {20, true, 37},   // video export
        {20, false, 33},  // levelled flat panorama
        {64, false, 2},   // photo export, stitching
        {65, false, 2},   // player sphere views share one program
        {66, false, 2},
        {67, false, 2},
        {4, false, 32},   // photo export, levelling a stitched photo
        {0x50, false, 1}, // both LUT bits: the shader lookup wins
        {0x24, false, 0x30},
        {0x15, false, 0x41},
        {0x45, true, 0x46},
        {1, false, 0},    // cap pass of a sphere view: LUT bits cleared
        {0x80 | 64, false, 2},
        {0x7F00 | 20, true, 37}, // bits above 0x40 play no part
        {6, false, 0},    // unused views: no re-levelling define
    };
    for (const Case& c : cases)
        EXPECT_EQ(ulvoProgramKey(c.mode, c.yuv), c.key) << "mode " << c.mode << " yuv " << c.yuv;
    // The player's filtered views: the lookup is a key bit of its own.
    EXPECT_EQ(ulvoProgramKey(16, false, true), 0x81);
    EXPECT_EQ(ulvoProgramKey(67, true, true), 0x86);
}

TEST(ProgramKey, SourcesOfTheVideoExportKey)
{
    const char* vertex[kMaxProgramSources];
    const char* fragment[kMaxProgramSources];
    const int count = ulvoProgramSources(ulvoProgramKey(20, true), vertex, fragment);
    ASSERT_EQ(count, 5);
    const std::vector<std::string> expected = {
        "#version 130\n", "#define FLAG_YUV_COLORSPACE\n", "#define FLAG_STITCH_WITH_LUT_IN_SHADER\n",
        "#define FLAG_REFLATTENING_IN_VERTEX\n"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vertex[i], expected[static_cast<size_t>(i)]);
        EXPECT_EQ(fragment[i], expected[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(vertex[4], ulvoStitchVertexShaderBody);
    EXPECT_EQ(fragment[4], ulvoStitchFragmentShaderBody);

    EXPECT_EQ(ulvoProgramSources(0, vertex, fragment), 2);
    // Vertex and pixel levelling never both: the vertex one is kept.
    EXPECT_EQ(ulvoProgramSources(0x7F, vertex, fragment), 7);
    EXPECT_STREQ(vertex[5], "#define FLAG_REFLATTENING_IN_VERTEX\n");

    // The passes of the split draw share the vertex stage; the one-lens pass
    // has a fragment stage of its own.
    ASSERT_EQ(ulvoProgramSources(37, vertex, fragment, StitchPass::kOneLens), 6);
    EXPECT_STREQ(vertex[4], "#define STITCH_PASS\n");
    EXPECT_STREQ(fragment[4], "#define STITCH_PASS_ONE_LENS\n");
    ASSERT_EQ(ulvoProgramSources(37, vertex, fragment, StitchPass::kBothLenses), 6);
    EXPECT_STREQ(vertex[4], "#define STITCH_PASS\n");
    EXPECT_STREQ(fragment[4], "#define STITCH_PASS\n");
    EXPECT_EQ(ulvoProgramSources(kProgramKeyCount - 1, vertex, fragment, StitchPass::kOneLens), kMaxProgramSources);
}

class StitchProgramTest : public testsupport::GLContextFixture {
protected:
    static std::string shaderLog(GLuint shader)
    {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(std::max(length, 0)), '\0');
        if (length > 0)
            glGetShaderInfoLog(shader, length, nullptr, log.data());
        return log.c_str();
    }
    static std::string programLog(GLuint program)
    {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(std::max(length, 0)), '\0');
        if (length > 0)
            glGetProgramInfoLog(program, length, nullptr, log.data());
        return log.c_str();
    }

    // Compiles and links by hand so that every log can be read; returns the
    // concatenated logs, "" when all are empty, and whether it linked.
    static std::string buildAndLog(const char** vertex, int vertexCount, const char** fragment, int fragmentCount,
                                   bool* linked)
    {
        const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(vs, vertexCount, vertex, nullptr);
        glCompileShader(vs);
        const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(fs, fragmentCount, fragment, nullptr);
        glCompileShader(fs);
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint status = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        *linked = status == GL_TRUE;
        std::string log = shaderLog(vs) + shaderLog(fs) + programLog(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glDeleteProgram(program);
        return log;
    }
};

// Every key a caller can reach (the modes in use, the cap pass of the sphere
// views and of the levelled views) and every other key the mode bits can
// form compile and link on this GL with an empty log.
TEST_F(StitchProgramTest, EveryKeyLinksWithAnEmptyLog)
{
    for (int mode = 0; mode < 0x80; ++mode) {
        for (const auto& [yuv, lookup] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true},
                                          std::pair{true, true}}) {
            const int key = ulvoProgramKey(mode, yuv, lookup);
            const char* vertex[kMaxProgramSources];
            const char* fragment[kMaxProgramSources];
            const int count = ulvoProgramSources(key, vertex, fragment);
            bool linked = false;
            const std::string log = buildAndLog(vertex, count, fragment, count, &linked);
            EXPECT_TRUE(linked) << "key " << key;
            EXPECT_EQ(log, "") << "key " << key;
        }
    }
    // The two passes of the split stitch draw, for every key (the key's
    // longest define list included).
    for (int key = 0; key < kProgramKeyCount; ++key) {
        for (const StitchPass pass : {StitchPass::kBothLenses, StitchPass::kOneLens}) {
            const char* vertex[kMaxProgramSources];
            const char* fragment[kMaxProgramSources];
            const int count = ulvoProgramSources(key, vertex, fragment, pass);
            bool linked = false;
            const std::string log = buildAndLog(vertex, count, fragment, count, &linked);
            EXPECT_TRUE(linked) << "key " << key << " pass " << static_cast<int>(pass);
            EXPECT_EQ(log, "") << "key " << key << " pass " << static_cast<int>(pass);
        }
    }
    const char* vertex[] = {ulvoDebugVertexShader};
    const char* fragment[] = {ulvoDebugFragmentShader};
    bool linked = false;
    EXPECT_EQ(buildAndLog(vertex, 1, fragment, 1, &linked), "");
    EXPECT_TRUE(linked);
}

// The locations each program in use exposes: what its draw feeds.
TEST_F(StitchProgramTest, LocationsOfTheKeysInUse)
{
    struct Expect {
        int key;
        bool yuvSamplers, sourceSampler, lutTexture, role, meshLUT, cm;
    };
    const Expect cases[] = {
        {37, true, false, true, true, false, true},
        {33, false, true, true, true, false, true},
        {32, false, true, false, true, false, true},
        {2, false, true, false, false, true, false},
        {0, false, true, false, false, false, false},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.key);
        const char* vertex[kMaxProgramSources];
        const char* fragment[kMaxProgramSources];
        const int count = ulvoProgramSources(e.key, vertex, fragment);
        UlvoGLProgram program(vertex, count, fragment, count);
        ASSERT_TRUE(program.isLinked());
        EXPECT_GE(program.aPosition(), 0);
        EXPECT_GE(program.aVertexIndex(), 0);
        EXPECT_GE(program.uSPCMMatrix(), 0);
        EXPECT_GE(program.uTextureMatrix(), 0);
        EXPECT_EQ(program.uSourceYTexture() >= 0, e.yuvSamplers);
        EXPECT_EQ(program.uSourceVTexture() >= 0, e.yuvSamplers);
        EXPECT_EQ(program.uSourceTexture() >= 0, e.sourceSampler);
        EXPECT_EQ(program.uLutTexture() >= 0, e.lutTexture);
        EXPECT_EQ(program.uDstSize() >= 0, e.lutTexture);
        EXPECT_EQ(program.aVertexRole() >= 0, e.role);
        EXPECT_EQ(program.uDiffTexcoord() >= 0, e.role);
        EXPECT_EQ(program.aTexcoordL() >= 0, e.meshLUT);
        EXPECT_EQ(program.aTexcoordR() >= 0, e.meshLUT);
        EXPECT_EQ(program.uCMMatrix() >= 0, e.cm);
        // Names the stitch shader never declares.
        EXPECT_EQ(program.uRows(), -1);
        EXPECT_EQ(program.uColumns(), -1);
        EXPECT_EQ(program.uLutSrcSize(), -1);
        EXPECT_EQ(program.uLutTextureLS(), -1);
    }
}

} // namespace
