#include "ulvolib/glvao.h"

#include "platform/win32/trace.h"
#include "support/glcontext_fixture.h"
#include "ulvolib/glrendertexture.h"
#include "ulvolib/mesh3d.h"
#include "ulvolib/openglhelper.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

// Links a program with the given attribute locations bound before linking.
GLuint linkProgram(const std::string& vertexSource, const std::string& fragmentSource,
                   const std::vector<std::pair<std::string, GLuint>>& locations)
{
    const char* vs = vertexSource.c_str();
    const char* fs = fragmentSource.c_str();
    const GLuint vertexShader = compileShader(&vs, 1, GL_VERTEX_SHADER);
    const GLuint fragmentShader = compileShader(&fs, 1, GL_FRAGMENT_SHADER);
    if (!vertexShader || !fragmentShader)
        return 0;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    for (const auto& [name, location] : locations)
        glBindAttribLocation(program, location, name.c_str());
    glLinkProgram(program);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// A float colour target of the given size, bound for drawing and reading
// while the object lives.
class FloatTarget {
public:
    FloatTarget(int width, int height)
        : texture_(0, GL_TEXTURE_2D, width, height, GL_RGBA32F, GL_RGBA, GL_FLOAT)
        , width_(width)
        , height_(height)
    {
        texture_.blit();
        glViewport(0, 0, width, height);
    }
    ~FloatTarget() { texture_.unblit(); }
    bool valid() const { return texture_.isValid(); }

    void clear(float value)
    {
        glClearColor(value, value, value, value);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // RGBA floats, bottom row first.
    std::vector<float> read()
    {
        std::vector<float> pixels(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, -1.0f);
        EXPECT_EQ(texture_.copyPixelData(pixels.data(), 0), static_cast<int>(pixels.size() * sizeof(float)));
        return pixels;
    }
    // Pixels whose red channel is not `expected`, with the first one described.
    int countRedNot(float expected, std::string* first)
    {
        const std::vector<float> pixels = read();
        int wrong = 0;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const float red = pixels[(static_cast<size_t>(y) * static_cast<size_t>(width_) + x) * 4];
                if (red != expected && wrong++ == 0 && first)
                    *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") = " + std::to_string(red);
            }
        }
        return wrong;
    }

private:
    GLRenderTexture texture_;
    int width_;
    int height_;
};

// Adds 1 to every pixel each fragment covers, so coverage reads as a count.
constexpr const char* kCoverageVertex = R"(#version 130
in vec4 a_position;
void main() { gl_Position = a_position; }
)";
constexpr const char* kCoverageFragment = R"(#version 130
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
)";

class CoverageProgram {
public:
    CoverageProgram() : program(linkProgram(kCoverageVertex, kCoverageFragment, {{"a_position", 0}})) {}
    ~CoverageProgram() { glDeleteProgram(program); }
    void use()
    {
        glUseProgram(program);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ONE);
    }
    GLuint program;
};

// Eight vertices on four columns (x = -1, -1/3, 1/3, 1) at y = -1 and 1;
// vertex 2c is the bottom and 2c + 1 the top of column c.
Vertex columnVertex(int index)
{
    const float xs[] = {-1, -1.0f / 3, 1.0f / 3, 1};
    return makeVertex(xs[index / 2], index % 2 ? 1.0f : -1.0f, 0, 1, 0, 0, 0, 1, 0, 0);
}

// Three primitives, one per third of the target, each of which covers its
// third exactly once only when drawn with its own type.
Mesh3D* createThreeTypeMesh()
{
    auto* mesh = new Mesh3D(8, 3);
    for (int i = 0; i < 8; ++i)
        mesh->getVertices()[i] = columnVertex(i);
    const std::pair<GLenum, std::vector<std::uint32_t>> primitives[] = {
        {GL_TRIANGLES, {0, 2, 3, 0, 3, 1}}, {GL_TRIANGLE_STRIP, {2, 3, 4, 5}}, {GL_TRIANGLE_FAN, {4, 6, 7, 5}}};
    for (int p = 0; p < 3; ++p) {
        DrawablePrimitive* primitive = mesh->getPrimitives()[p].get();
        const auto& [type, indices] = primitives[p];
        primitive->primitiveType = type;
        primitive->indexCount = static_cast<int>(indices.size());
        primitive->indices = static_cast<std::uint32_t*>(std::malloc(indices.size() * sizeof(std::uint32_t)));
        std::copy(indices.begin(), indices.end(), primitive->indices);
    }
    return mesh;
}

struct Bindings {
    GLint vertexArray = -1, arrayBuffer = -1, elementBuffer = -1;
    static Bindings current()
    {
        Bindings b;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &b.vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &b.arrayBuffer);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &b.elementBuffer);
        return b;
    }
    bool operator==(const Bindings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bindings& b)
{
    return out << "vao " << b.vertexArray << ", array " << b.arrayBuffer << ", element " << b.elementBuffer;
}

class GLVAOTest : public testsupport::GLContextFixture {
protected:
    void TearDown() override
    {
        EXPECT_FALSE(trace.contains("OpenGL error")) << trace.text();
        GLContextFixture::TearDown();
    }
    ulvo::ScopedTraceCapture trace;
};

} // namespace

// Every attribute of every layout arrives in the shader as the exact floats
// of its Vertex fields. Points are placed by gl_VertexID, so the position
// attribute is read back like the others; the last attribute of each layout
// (the vertex index of the stitch layouts) is bound to location 0.
TEST_F(GLVAOTest, EachLayoutFeedsTheRightFieldsExactly)
{
    constexpr int kVertices = 7;
    std::array<Vertex, kVertices> vertices{};
    for (int i = 0; i < kVertices; ++i) {
        float* fields = &vertices[i].x;
        for (int f = 0; f < 10; ++f)
            fields[f] = (f % 2 ? -1.0f : 1.0f) * (static_cast<float>(i * 16 + f) + 0.25f);
    }
    AutoRef<Mesh3D> mesh(createMeshFromVertices(vertices.data(), kVertices, GL_POINTS));
    ASSERT_TRUE(mesh.get());

    struct Attr {
        std::string name, type;
        std::function<std::array<float, 4>(const Vertex&)> expected;
    };
    auto xyzw = [](const Vertex& v) { return std::array<float, 4>{v.x, v.y, v.z, v.w}; };
    struct Layout {
        std::string name;
        std::vector<Attr> attributes;
        std::function<bool(GLVAO&, const std::vector<GLint>&)> draw;
    };
    const Layout layouts[] = {
        {"draw",
         {{"a_position", "vec4", xyzw},
          {"a_color", "vec4", [](const Vertex& v) { return std::array<float, 4>{v.r, v.g, v.b, v.a}; }},
          {"a_texCoord", "vec2", [](const Vertex& v) { return std::array<float, 4>{v.s, v.t, 0, 0}; }}},
         [](GLVAO& vao, const std::vector<GLint>& l) { return vao.draw(l[0], l[1], l[2]); }},
        {"drawUlvoLUTMappedMesh",
         {{"a_position", "vec4", xyzw},
          {"a_texcoordL", "vec2", [](const Vertex& v) { return std::array<float, 4>{v.r, v.g, 0, 0}; }},
          {"a_texcoordR", "vec2", [](const Vertex& v) { return std::array<float, 4>{v.b, v.a, 0, 0}; }},
          {"a_vertexIndex", "vec2", [](const Vertex& v) { return std::array<float, 4>{v.s, v.t, 0, 0}; }}},
         [](GLVAO& vao, const std::vector<GLint>& l) { return vao.drawUlvoLUTMappedMesh(l[0], l[1], l[2], l[3]); }},
        {"drawUlvoMesh",
         {{"a_position", "vec4", xyzw},
          {"a_vertexRole", "float", [](const Vertex& v) { return std::array<float, 4>{v.a, 0, 0, 0}; }},
          {"a_vertexIndex", "vec2", [](const Vertex& v) { return std::array<float, 4>{v.s, v.t, 0, 0}; }}},
         [](GLVAO& vao, const std::vector<GLint>& l) { return vao.drawUlvoMesh(l[0], l[1], l[2]); }},
    };

    FloatTarget target(kVertices, 1);
    ASSERT_TRUE(target.valid());
    GLVAO vao(mesh, GL_STATIC_DRAW);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const int n = static_cast<int>(layout.attributes.size());
        std::string vs = "#version 130\nuniform int u_which;\nflat out vec4 v_value;\n";
        std::vector<std::pair<std::string, GLuint>> bound;
        std::vector<GLint> locations;
        for (int i = 0; i < n; ++i) {
            const Attr& a = layout.attributes[i];
            vs += "in " + a.type + " " + a.name + ";\n";
            bound.emplace_back(a.name, static_cast<GLuint>(n - 1 - i));
            locations.push_back(n - 1 - i);
        }
        vs += "void main() {\n    v_value = vec4(0.0);\n";
        for (int i = 0; i < n; ++i) {
            const Attr& a = layout.attributes[i];
            const std::string widened = a.type == "vec4"   ? a.name
                                        : a.type == "vec2" ? "vec4(" + a.name + ", 0.0, 0.0)"
                                                           : "vec4(" + a.name + ", 0.0, 0.0, 0.0)";
            vs += "    if (u_which == " + std::to_string(i) + ") v_value = " + widened + ";\n";
        }
        vs += "    gl_Position = vec4((float(gl_VertexID) + 0.5) / " + std::to_string(kVertices) +
              ".0 * 2.0 - 1.0, 0.0, 0.0, 1.0);\n}\n";
        const GLuint program = linkProgram(
            vs, "#version 130\nflat in vec4 v_value;\nout vec4 fragColor;\nvoid main() { fragColor = v_value; }\n",
            bound);
        ASSERT_NE(program, 0u) << vs;
        glUseProgram(program);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(glGetAttribLocation(program, layout.attributes[i].name.c_str()), n - 1 - i);

        for (int which = 0; which < n; ++which) {
            SCOPED_TRACE(layout.attributes[which].name);
            glUniform1i(glGetUniformLocation(program, "u_which"), which);
            target.clear(-7);
            EXPECT_TRUE(layout.draw(vao, locations));
            const std::vector<float> pixels = target.read();
            for (int v = 0; v < kVertices; ++v) {
                const auto expected = layout.attributes[which].expected(vertices[v]);
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(pixels[v * 4 + c], expected[c]) << "vertex " << v << " component " << c;
            }
        }

        // With every location -1 nothing is enabled, yet the points are drawn.
        target.clear(-7);
        EXPECT_TRUE(layout.draw(vao, std::vector<GLint>(layout.attributes.size(), -1)));
        EXPECT_EQ(target.countRedNot(-7, nullptr), kVertices);
        glDeleteProgram(program);
    }
}

// The renderer's role grid, drawn with additive blending, covers every pixel
// exactly once: shared edges meet without cracks or overlaps, also where
// they fall exactly on pixel centres (180 x 90) or at odd fractions.
TEST_F(GLVAOTest, RoleGridCoversEveryPixelOnce)
{
    AutoRef<Mesh3D> grid(createRoleGridMesh(2, 2, 360, 180, false, false));
    ASSERT_TRUE(grid.get());
    CoverageProgram coverage;
    ASSERT_NE(coverage.program, 0u);
    GLVAO vao(grid, GL_STATIC_DRAW);
    const std::pair<int, int> sizes[] = {{180, 90}, {360, 180}, {1001, 499}, {97, 1003}};
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        FloatTarget target(width, height);
        ASSERT_TRUE(target.valid());
        target.clear(0);
        coverage.use();
        EXPECT_TRUE(vao.drawUlvoMesh(0, -1, -1));
        std::string first;
        EXPECT_EQ(target.countRedNot(1, &first), 0) << "first: " << first;
        glDisable(GL_BLEND);
    }
}

// Three primitives are drawn in order, each with its own type: any other
// type leaves a gap or an overlap in its third.
TEST_F(GLVAOTest, DrawsEveryPrimitiveWithItsOwnType)
{
    AutoRef<Mesh3D> mesh(createThreeTypeMesh());
    CoverageProgram coverage;
    ASSERT_NE(coverage.program, 0u);
    FloatTarget target(30, 10);
    ASSERT_TRUE(target.valid());
    GLVAO vao(mesh, GL_STATIC_DRAW);
    target.clear(0);
    coverage.use();
    EXPECT_TRUE(vao.draw(0, -1, -1));
    std::string first;
    EXPECT_EQ(target.countRedNot(1, &first), 0) << "first: " << first;
}

// The caller's vertex array (with its own element buffer) and array buffer
// are bound again after construction, every draw kind, refresh and release;
// a usage of 0 is taken as a valid usage (no GL error) and draws.
TEST_F(GLVAOTest, RestoresTheCallersBindings)
{
    AutoRef<Mesh3D> quad(createFullScreenQuadMesh());
    CoverageProgram coverage;
    ASSERT_NE(coverage.program, 0u);
    FloatTarget target(8, 8);
    ASSERT_TRUE(target.valid());

    GLuint callerVao = 0, callerBuffers[2] = {};
    glGenVertexArrays(1, &callerVao);
    glGenBuffers(2, callerBuffers);
    for (bool useCallerObjects : {false, true}) {
        SCOPED_TRACE(useCallerObjects ? "caller's vertex array bound" : "nothing bound");
        glBindVertexArray(useCallerObjects ? callerVao : 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, useCallerObjects ? callerBuffers[0] : 0);
        glBindBuffer(GL_ARRAY_BUFFER, useCallerObjects ? callerBuffers[1] : 0);
        const Bindings before = Bindings::current();

        GLVAO vao(quad, 0);
        EXPECT_EQ(Bindings::current(), before) << "construction";
        const std::pair<const char*, std::function<bool()>> steps[] = {
            {"draw", [&] { return vao.draw(0, -1, -1); }},
            {"draw -1", [&] { return vao.draw(-1, -1, -1); }},
            {"drawUlvoLUTMappedMesh", [&] { return vao.drawUlvoLUTMappedMesh(0, -1, -1, -1); }},
            {"drawUlvoMesh", [&] { return vao.drawUlvoMesh(0, -1, -1); }},
            {"refreshData", [&] { return vao.refreshData(quad, GL_DYNAMIC_DRAW); }},
        };
        for (const auto& [name, step] : steps) {
            target.clear(0);
            coverage.use();
            EXPECT_TRUE(step()) << name;
            EXPECT_EQ(Bindings::current(), before) << name;
        }
        target.clear(0);
        EXPECT_TRUE(vao.drawUlvoMesh(0, -1, -1));
        EXPECT_EQ(target.countRedNot(1, nullptr), 0);
        vao.releaseGLObjects();
        EXPECT_EQ(Bindings::current(), before) << "release";
        EXPECT_FALSE(vao.draw(0, -1, -1)); // does nothing once released
        EXPECT_FALSE(vao.refreshData(quad, GL_STATIC_DRAW));
        EXPECT_EQ(Bindings::current(), before) << "after release";
        glDisable(GL_BLEND);
    }
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &callerVao);
    glDeleteBuffers(2, callerBuffers);
}

// A GL error another step left pending is that step's: construction and
// refresh upload all the same and leave the error for its owner's check,
// and the array draws from then on.
TEST_F(GLVAOTest, AnErrorLeftPendingByAnotherStepIsNotTheArrays)
{
    AutoRef<Mesh3D> quad(createFullScreenQuadMesh());
    CoverageProgram coverage;
    ASSERT_NE(coverage.program, 0u);
    FloatTarget target(8, 8);
    ASSERT_TRUE(target.valid());
    const auto raiseAnotherStepsError = [] { glEnable(GL_TEXTURE_2D + 0x1000); };

    raiseAnotherStepsError();
    GLVAO vao(quad, GL_STATIC_DRAW);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM)) << "construction took another step's error";
    target.clear(0);
    coverage.use();
    EXPECT_TRUE(vao.draw(0, -1, -1));
    EXPECT_EQ(target.countRedNot(1, nullptr), 0);

    raiseAnotherStepsError();
    EXPECT_TRUE(vao.refreshData(quad, GL_DYNAMIC_DRAW));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM)) << "refresh took another step's error";
    target.clear(0);
    EXPECT_TRUE(vao.draw(0, -1, -1));
    EXPECT_EQ(target.countRedNot(1, nullptr), 0);
    glDisable(GL_BLEND);
}

// refreshData may change the number of primitives: the index buffers grow
// and shrink with it, draws and release stay within what was uploaded (ASan
// sees any overrun of the buffer list), and a primitive whose count grows
// after the upload is still drawn with the uploaded count.
TEST_F(GLVAOTest, RefreshWithAnotherPrimitiveCount)
{
    AutoRef<Mesh3D> one(createFullScreenQuadMesh());
    AutoRef<Mesh3D> three(createThreeTypeMesh());
    CoverageProgram coverage;
    ASSERT_NE(coverage.program, 0u);
    FloatTarget target(30, 10);
    ASSERT_TRUE(target.valid());
    auto coveredOnce = [&](GLVAO& vao) {
        target.clear(0);
        coverage.use();
        if (!vao.draw(0, -1, -1))
            return std::string("the draw failed");
        std::string first;
        const int wrong = target.countRedNot(1, &first);
        return wrong == 0 ? std::string("ok") : std::to_string(wrong) + " wrong, first " + first;
    };

    GLVAO vao(one, GL_DYNAMIC_DRAW);
    EXPECT_EQ(coveredOnce(vao), "ok");
    EXPECT_TRUE(vao.refreshData(three, GL_DYNAMIC_DRAW));
    EXPECT_EQ(coveredOnce(vao), "ok") << "grown to three";
    EXPECT_TRUE(vao.refreshData(one, GL_DYNAMIC_DRAW));
    EXPECT_EQ(coveredOnce(vao), "ok") << "shrunk to one";

    DrawablePrimitive* primitive = one->getPrimitives()[0].get();
    primitive->indexCount = 1 << 20;
    EXPECT_EQ(coveredOnce(vao), "ok") << "count changed after upload";
    primitive->indexCount = 4;

    EXPECT_TRUE(vao.refreshData(AutoRef<Mesh3D>(), GL_DYNAMIC_DRAW));
    target.clear(0);
    EXPECT_TRUE(vao.draw(0, -1, -1));
    EXPECT_EQ(target.countRedNot(0, nullptr), 0) << "no mesh draws nothing";

    EXPECT_TRUE(vao.refreshData(three, GL_STREAM_DRAW));
    EXPECT_EQ(coveredOnce(vao), "ok") << "three again";
    vao.releaseGLObjects();
    EXPECT_EQ(three.getRefCount(), 1) << "release lets go of the mesh";

    GLVAO fromThree(three, GL_STATIC_DRAW);
    EXPECT_TRUE(fromThree.refreshData(one, GL_STATIC_DRAW));
    EXPECT_EQ(coveredOnce(fromThree), "ok") << "three shrunk to one";
    glDisable(GL_BLEND);
}
