/*
 * Tests GLProgram by building programs from a version line plus a shader body and checking the
 * locations it looks up. Each attribute and uniform location is at least 0 when the shaders use
 * that name and -1 when they do not. A half-size quad drawn through a program shows that the
 * locations it found work. Two programs built from the same sources get separate GL names, and
 * destroying one deletes only its own program. A compile or link failure gives an unlinked program
 * with name 0, every location -1, a "did not build" trace and no pending GL error.
 */
#include "ulvolib/glprogram.h"

#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::readPixelsRGBA;

namespace {

// Passed as the first source string of every shader, because the bodies below carry no #version
// line and GLSL needs it before any other code.
const char* kVersion = "#version 130\n";

// Every attribute and uniform this shader declares feeds gl_Position or an output, so the linker
// keeps each one active and each lookup must find it.
const char* kAllVertex = R"(
in vec4 a_position;
in vec4 a_color;
in vec2 a_texCoord;
uniform mat4 u_projectionMat;
uniform mat4 u_cameraMat;
uniform mat4 u_modelMat;
uniform mat4 u_screenMatrix;
out vec4 v_color;
out vec2 v_texCoord;
void main() {
    v_color = a_color;
    v_texCoord = a_texCoord;
    gl_Position = u_screenMatrix * u_projectionMat * u_cameraMat * u_modelMat * a_position;
}
)";
// u_dST is added to the sampling coordinate so that it too stays active after linking.
const char* kAllFragment = R"(
in vec4 v_color;
in vec2 v_texCoord;
uniform sampler2D u_texture;
uniform vec2 u_dST;
out vec4 fragColor;
void main() { fragColor = v_color * texture(u_texture, v_texCoord + u_dST); }
)";

// Only a_position and u_screenMatrix: draws solid yellow.
const char* kPositionVertex = R"(
in vec4 a_position;
uniform mat4 u_screenMatrix;
void main() { gl_Position = u_screenMatrix * a_position; }
)";
const char* kYellowFragment = R"(
out vec4 fragColor;
void main() { fragColor = vec4(1.0, 1.0, 0.0, 1.0); }
)";

// Each stage gets two strings, the version line then the body, and the counts of 2 match those
// arrays.
std::unique_ptr<GLProgram> build(const char* vertexBody, const char* fragmentBody)
{
    const char* vs[] = {kVersion, vertexBody};
    const char* fs[] = {kVersion, fragmentBody};
    return std::make_unique<GLProgram>(vs, 2, fs, 2);
}

// Draws the quad -1..1 with the program's a_position and a scale of 0.5
// through u_screenMatrix; returns how many pixels turned yellow.
int drawHalfQuad(const GLProgram& program)
{
    // Four vertices of (x, y, z, w), in fan order, covering clip space from -1 to 1;
    // glVertexAttribPointer below reads them as 4 floats with stride 0.
    const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
    // Column-major scale of 0.5 in x and y, so the drawn quad spans -0.5 to 0.5, half of each
    // axis.
    const float half[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // The program must be current first, because glUniformMatrix4fv sets the uniform of the
    // program in use.
    glUseProgram(program.getProgram());
    glUniformMatrix4fv(program.uScreenMatrix(), 1, GL_FALSE, half);
    glEnableVertexAttribArray(static_cast<GLuint>(program.aPosition()));
    glVertexAttribPointer(static_cast<GLuint>(program.aPosition()), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    // Each binding and object is undone here, so a later draw or test starts from nothing bound.
    glDisableVertexAttribArray(static_cast<GLuint>(program.aPosition()));
    glUseProgram(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    const auto px = readPixelsRGBA(0, 0, 64, 64);
    int yellow = 0;
    // Only exact (255, 255, 0) counts, whatever the alpha; the black clear never matches.
    for (size_t i = 0; i < px.size(); i += 4)
        yellow += px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 0;
    return yellow;
}

} // namespace

class GLProgramTest : public testsupport::GLContextFixture {};

TEST_F(GLProgramTest, LooksUpEveryNameOfAFullProgram)
{
    auto program = build(kAllVertex, kAllFragment);
    ASSERT_TRUE(program->isLinked());
    EXPECT_NE(program->getVertexShader(), 0u);
    EXPECT_NE(program->getFragmentShader(), 0u);
    // With both shaders using every name, each of the nine lookups must find a location.
    const GLint attributes[] = {program->aPosition(), program->aColor(), program->aTexCoord()};
    const GLint uniforms[] = {program->uTexture(),   program->uDST(),      program->uProjectionMat(),
                              program->uCameraMat(), program->uModelMat(), program->uScreenMatrix()};
    for (GLint location : attributes)
        EXPECT_GE(location, 0);
    for (GLint location : uniforms)
        EXPECT_GE(location, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLProgramTest, AbsentNamesAreMinusOneAndThePresentOnesDraw)
{
    auto program = build(kPositionVertex, kYellowFragment);
    ASSERT_TRUE(program->isLinked());
    EXPECT_GE(program->aPosition(), 0);
    EXPECT_GE(program->uScreenMatrix(), 0);
    // Names that these two shaders never declare must come back as -1, not as an error.
    for (GLint location : {program->aColor(), program->aTexCoord(), program->uTexture(), program->uDST(),
                           program->uProjectionMat(), program->uCameraMat(), program->uModelMat()})
        EXPECT_EQ(location, -1);
    // The half-size quad covers the middle 32 x 32 pixels exactly.
    EXPECT_EQ(drawHalfQuad(*program), 32 * 32);
}

TEST_F(GLProgramTest, TwoProgramsFromTheSameSourcesAreIndependent)
{
    auto first = build(kPositionVertex, kYellowFragment);
    auto second = build(kPositionVertex, kYellowFragment);
    ASSERT_TRUE(first->isLinked() && second->isLinked());
    // Each build creates its own GL program, so the two names differ even though the sources are
    // the same.
    EXPECT_NE(first->getProgram(), second->getProgram());
    const GLuint firstName = first->getProgram();
    // Destroying the first GLProgram deletes its GL program, while the second still fills its 32 x
    // 32 pixels.
    first.reset();
    EXPECT_FALSE(glIsProgram(firstName));
    EXPECT_EQ(drawHalfQuad(*second), 32 * 32);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLProgramTest, AProgramThatDidNotBuildIsDetectable)
{
    // A syntax error, and a function declared but defined nowhere (link error).
    const std::pair<const char*, const char*> broken[] = {
        {"in vec4 a_position; void main() { gl_Position = a_position }\n", kYellowFragment},
        {kPositionVertex, "vec4 shade(); out vec4 c; void main() { c = shade(); }\n"},
    };
    // The first pair fails to compile (the missing semicolon); the second compiles but fails to
    // link, because shade is declared and never defined.
    for (auto [vertexBody, fragmentBody] : broken) {
        ulvo::ScopedTraceCapture trace;
        auto program = build(vertexBody, fragmentBody);
        EXPECT_FALSE(program->isLinked());
        // A failed build can be recognised by isLinked or by a program name of 0, and every
        // location reads -1.
        EXPECT_EQ(program->getProgram(), 0u);
        for (GLint location : {program->aPosition(), program->aColor(), program->aTexCoord(), program->uTexture(),
                               program->uDST(), program->uProjectionMat(), program->uCameraMat(),
                               program->uModelMat(), program->uScreenMatrix()})
            EXPECT_EQ(location, -1);
        EXPECT_TRUE(trace.contains("did not build"));
        // Failing to compile or link leaves no GL error flag behind for the next caller to trip
        // over.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "no GL error is left behind";
    }
}
