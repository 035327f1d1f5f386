/*
 * Checks the mesh builders against small hand-worked cases: vertex positions, texture coordinates
 * and their flips, index lists, primitive types and counts. Role grids are plain triangles with
 * six vertices per cell, while spheres and grids are triangle strips whose rows are joined by
 * repeated indices, and the pole-fan sphere adds one fan per pole. Further tests check that every
 * index addresses a vertex, that strips keep one winding, that impossible arguments give null, and
 * that copyFrom shares primitives by reference count. The helpers copy a primitive's index list
 * and turn a strip back into triangle normals and centroids.
 */
#include "ulvolib/mesh3d.h"

#include "platform/win32/trace.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using MeshPtr = std::unique_ptr<Mesh3D>;

// Copies one primitive's indices into a vector, so a whole list can be compared with ==.
std::vector<std::uint32_t> indicesOf(const Mesh3D& mesh, int primitive = 0)
{
    const DrawablePrimitive* p = mesh.getPrimitives()[primitive].get();
    return {p->indices, p->indices + p->indexCount};
}

struct Vec3 {
    double x, y, z;
};
Vec3 pos(const Vertex& v) { return {v.x, v.y, v.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Normals of the non-degenerate triangles of a strip, in GL's winding
// (every odd triangle swaps its first two vertices).
std::vector<std::pair<Vec3, Vec3>> stripTriangles(const Mesh3D& mesh, int primitive = 0)
{
    const auto idx = indicesOf(mesh, primitive);
    const Vertex* v = mesh.getVertices();
    std::vector<std::pair<Vec3, Vec3>> out; // (normal, centroid)
    // Each index from the third on closes a triangle with the two before it, so a strip of n
    // indices yields n - 2 triangles.
    for (std::size_t i = 2; i < idx.size(); ++i) {
        std::uint32_t a = idx[i - 2], b = idx[i - 1], c = idx[i];
        // A repeated index marks a join between rows; its zero-area triangle has no normal.
        if (a == b || b == c || a == c)
            continue;
        if (i % 2 == 1)
            std::swap(a, b);
        auto near = [&](std::uint32_t p, std::uint32_t q) {
            const Vec3 d = sub(pos(v[p]), pos(v[q]));
            // A squared distance under 1e-6 means closer than 0.001, which treats separate
            // vertices at the same pole as one point.
            return dot(d, d) < 1e-6;
        };
        if (near(a, b) || near(b, c) || near(a, c))
            continue; // collapsed at a pole
        // The normal (b - a) × (c - a) points to the side from which a, b, c run
        // counter-clockwise.
        const Vec3 n = cross(sub(pos(v[b]), pos(v[a])), sub(pos(v[c]), pos(v[a])));
        // For a sphere centred at the origin, a positive dot of normal and centroid means the
        // triangle faces outward.
        const Vec3 centre = {(v[a].x + v[b].x + v[c].x) / 3.0, (v[a].y + v[b].y + v[c].y) / 3.0,
                             (v[a].z + v[b].z + v[c].z) / 3.0};
        out.push_back({n, centre});
    }
    return out;
}

} // namespace

// One cell as two triangles with six vertices of their own: (-1,1), (-1,-1), (1,1), then (1,1),
// (-1,-1), (1,-1). s and t map x and y from -1..1 to 0..1, the colour is green, and alpha runs
// from 0 to 1 in steps of 0.2 over the six vertices.
TEST(Mesh3D, RoleGridSingleCell)
{
    MeshPtr mesh(createRoleGridMesh(2, 2, 1, 1, false, false));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->getVertexCount(), 6);
    ASSERT_EQ(mesh->getPrimitiveCount(), 1);
    EXPECT_EQ(mesh->getPrimitives()[0]->primitiveType, static_cast<GLenum>(GL_TRIANGLES));
    EXPECT_EQ(indicesOf(*mesh), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    const float x[] = {-1, -1, 1, 1, -1, 1}, y[] = {1, -1, 1, 1, -1, -1};
    const float s[] = {0, 0, 1, 1, 0, 1}, t[] = {1, 0, 1, 1, 0, 0};
    const float role[] = {0, 0.2f, 0.4f, 0.6f, 0.8f, 1};
    for (int i = 0; i < 6; ++i) {
        const Vertex& v = mesh->getVertices()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(v.x, x[i]);
        EXPECT_EQ(v.y, y[i]);
        EXPECT_EQ(v.z, 0);
        EXPECT_EQ(v.w, 1);
        EXPECT_EQ(v.r, 0);
        EXPECT_EQ(v.g, 1);
        EXPECT_EQ(v.b, 0);
        EXPECT_EQ(v.a, role[i]);
        EXPECT_EQ(v.s, s[i]);
        EXPECT_EQ(v.t, t[i]);
    }
}

TEST(Mesh3D, RoleGridFlipsMirrorTextureCoordinates)
{
    // Top-left vertex of the top-left cell and bottom-right vertex of the
    // bottom-right cell of a 3 x 2 grid.
    struct Case {
        bool flipS, flipT;
        float s0, t0, sLast, tLast;
    } cases[] = {{false, false, 0, 1, 1, 0},
                 {true, false, 1, 1, 0, 0},
                 {false, true, 0, 0, 1, 1},
                 {true, true, 1, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flipS=" << c.flipS << " flipT=" << c.flipT);
        // Vertex 0 is the top-left corner of the top-left cell, and the last vertex is the
        // bottom-right corner of the bottom-right cell. flipS swaps s between 0 and 1 and flipT
        // does the same for t, while x stays put.
        MeshPtr mesh(createRoleGridMesh(2, 2, 3, 2, c.flipS, c.flipT));
        ASSERT_TRUE(mesh);
        const Vertex& first = mesh->getVertices()[0];
        const Vertex& last = mesh->getVertices()[mesh->getVertexCount() - 1];
        EXPECT_EQ(first.s, c.s0);
        EXPECT_EQ(first.t, c.t0);
        EXPECT_EQ(last.s, c.sLast);
        EXPECT_EQ(last.t, c.tLast);
        EXPECT_EQ(first.x, -1);
        EXPECT_EQ(last.x, 1);
    }
}

// Neighbouring cells must repeat the same float coordinates bit for bit, since any difference
// leaves a hairline crack between them; sizes such as 0.7 and 1.1 have no exact binary step.
TEST(Mesh3D, RoleGridSharedEdgesAreBitIdentical)
{
    // The renderer's grid, and sizes whose steps are not exact in binary.
    struct Case {
        float width, height;
        int columns, rows;
    } cases[] = {{2, 2, 360, 180}, {3, 0.7f, 97, 13}, {1.1f, 5.3f, 7, 211}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows);
        ulvo::ScopedTraceCapture trace;
        MeshPtr mesh(createRoleGridMesh(c.width, c.height, c.columns, c.rows, false, false));
        ASSERT_TRUE(mesh);
        ASSERT_EQ(mesh->getVertexCount(), c.columns * c.rows * 6);
        const Vertex* v = mesh->getVertices();
        // Cells are stored row by row, six vertices each: vertices 0, 2, 3 are top corners and 1,
        // 4, 5 bottom ones; 0, 1, 4 lie on the left edge and 2, 3, 5 on the right.
        auto cell = [&](int row, int column) { return v + (row * c.columns + column) * 6; };
        int mismatches = 0;
        for (int j = 0; j < c.rows; ++j) {
            for (int k = 0; k < c.columns; ++k) {
                const Vertex* q = cell(j, k);
                // Both triangles of the cell use the same four corners.
                mismatches += q[0].x != q[1].x || q[0].x != q[4].x || q[2].x != q[3].x || q[2].x != q[5].x;
                mismatches += q[0].y != q[2].y || q[0].y != q[3].y || q[1].y != q[4].y || q[1].y != q[5].y;
                // The cell to the right must start its left edge at this cell's right x, and the
                // row below must start its top at this cell's bottom y.
                if (k + 1 < c.columns)
                    mismatches += cell(j, k + 1)[0].x != q[2].x || cell(j, k + 1)[1].x != q[5].x;
                if (j + 1 < c.rows)
                    mismatches += cell(j + 1, k)[0].y != q[1].y || cell(j + 1, k)[2].y != q[5].y;
                // A column's left x must also match the cell above, so x comes out the same on
                // every row.
                if (j > 0)
                    mismatches += q[0].x != cell(j - 1, k)[1].x;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The outer corners must land exactly on ±width/2 and ±height/2, with no error built up
        // over the steps.
        EXPECT_EQ(cell(0, 0)[0].x, -c.width / 2);
        EXPECT_EQ(cell(0, 0)[0].y, c.height / 2);
        EXPECT_EQ(cell(c.rows - 1, c.columns - 1)[5].x, c.width / 2);
        EXPECT_EQ(cell(c.rows - 1, c.columns - 1)[5].y, -c.height / 2);
        if (c.columns == 360) {
            // For the 360 x 180 renderer grid, the trace must report the bounds as exactly -1 to
            // 1.
            EXPECT_TRUE(trace.contains("minX=-1.000000, maxX=1.000000, minY=-1.000000, maxY=1.000000"));
        }
    }
}

TEST(Mesh3D, SphereSmallLattice)
{
    const float r = 3;
    // 4 columns and 2 rows give 3 rings of 5 vertices, the fifth repeating column 0 at the seam;
    // ring 0 lies entirely at the north pole and ring 2 at the south. Each row zigzags between two
    // rings and ends by repeating its last index and then the first vertex of its lower ring, for
    // example 9, 9, 5.
    MeshPtr mesh(createSphereMesh(r, 4, 2, false, false));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->getVertexCount(), 15);
    EXPECT_EQ(mesh->getPrimitives()[0]->primitiveType, static_cast<GLenum>(GL_TRIANGLE_STRIP));
    EXPECT_EQ(indicesOf(*mesh), (std::vector<std::uint32_t>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 9, 5,
                                                            5, 10, 6, 11, 7, 12, 8, 13, 9, 14, 14, 10}));
    const Vertex* v = mesh->getVertices();
    EXPECT_NEAR(v[0].x, 0, 1e-6);
    EXPECT_NEAR(v[0].y, r, 1e-6);
    EXPECT_NEAR(v[0].z, 0, 1e-6);
    EXPECT_NEAR(v[14].x, 0, 1e-6);
    EXPECT_NEAR(v[14].y, -r, 1e-6);
    EXPECT_NEAR(v[14].z, 0, 1e-5);
    // Equator: column 0 towards +z, s growing towards -x, seam repeats column 0.
    EXPECT_NEAR(v[5].z, r, 1e-6);
    EXPECT_NEAR(v[6].x, -r, 1e-6);
    // An exact 0 shows the seam vertex repeats column 0 bit for bit; the sine or cosine of 2π in
    // floating point is not exactly 0.
    EXPECT_EQ(v[9].x, 0);
    EXPECT_EQ(v[9].z, v[5].z);
    EXPECT_EQ(v[5].s, 0);
    // s is column / 4 and t is 1 - row / 2 of the ring, so the equator has t 0.5.
    EXPECT_EQ(v[6].s, 0.25f);
    EXPECT_EQ(v[9].s, 1);
    EXPECT_EQ(v[0].t, 1);
    EXPECT_EQ(v[5].t, 0.5f);
    EXPECT_EQ(v[14].t, 0);
    // Every vertex, poles and seam included, lies on the sphere of radius 3.
    for (int i = 0; i < 15; ++i) {
        const Vec3 p = pos(v[i]);
        EXPECT_NEAR(std::sqrt(dot(p, p)), r, 1e-5) << i;
    }
}

TEST(Mesh3D, SphereFlips)
{
    MeshPtr mesh(createSphereMesh(1, 4, 2, true, true));
    ASSERT_TRUE(mesh);
    const Vertex* v = mesh->getVertices();
    // Both flips turn s into 1 - s and t into 1 - t: 0.25 becomes 0.75, and the north pole gets t
    // 0.
    EXPECT_EQ(v[5].s, 1);
    EXPECT_EQ(v[6].s, 0.75f);
    EXPECT_EQ(v[9].s, 0);
    EXPECT_EQ(v[0].t, 0); // the pole at y = +radius
    EXPECT_EQ(v[14].t, 1);
}

TEST(Mesh3D, StripMeshesKeepOneWinding)
{
    // Every real triangle of the sphere must face the same way (all normals
    // outward or all inward), and every triangle of the grid the same way.
    MeshPtr sphere(createSphereMesh(128, 36, 18, false, false));
    ASSERT_TRUE(sphere);
    int outward = 0, inward = 0;
    for (auto [n, centre] : stripTriangles(*sphere))
        (dot(n, centre) > 0 ? outward : inward)++;
    // 36 x 18 cells give 2 triangles each; in the top and bottom rows one triangle of each cell
    // collapses to the pole, which removes 2 x 36.
    EXPECT_EQ(outward + inward, 2 * 36 * 18 - 2 * 36);
    EXPECT_TRUE(outward == 0 || inward == 0) << outward << " outward, " << inward << " inward";

    // The grid is flat in z, so the sign of each normal's z tells its facing; 9 x 5 cells give 90
    // triangles.
    MeshPtr grid(createGridMesh(2, 2, 9, 5, false, false));
    ASSERT_TRUE(grid);
    int front = 0, back = 0;
    for (auto [n, centre] : stripTriangles(*grid))
        (n.z > 0 ? front : back)++;
    EXPECT_EQ(front + back, 9 * 5 * 2);
    EXPECT_TRUE(front == 0 || back == 0) << front << " front, " << back << " back";
}

TEST(Mesh3D, GridMesh)
{
    // 2 columns and 1 row give two rows of 3 vertices. The strip zigzags 0, 3, 1, 4, 2, 5 and ends
    // with the pair 5, 3. With flipT, t is 0 on the top edge at y = 1 and 1 at the bottom.
    MeshPtr mesh(createGridMesh(4, 2, 2, 1, false, true));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->getVertexCount(), 6);
    EXPECT_EQ(indicesOf(*mesh), (std::vector<std::uint32_t>{0, 3, 1, 4, 2, 5, 5, 3}));
    const Vertex* v = mesh->getVertices();
    const float x[] = {-2, 0, 2, -2, 0, 2}, y[] = {1, 1, 1, -1, -1, -1};
    const float s[] = {0, 0.5f, 1, 0, 0.5f, 1}, t[] = {0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, x[i]);
        EXPECT_EQ(v[i].y, y[i]);
        EXPECT_EQ(v[i].s, s[i]);
        EXPECT_EQ(v[i].t, t[i]);
    }
}

TEST(Mesh3D, PoleFanSphere)
{
    const int columns = 4, rows = 3;
    // With 4 columns and 3 rows, the 2 inner rings have 5 vertices each (0-4 and 5-9), followed by
    // the north pole 10 and the south pole 11. One fan from each pole to its ring plus one strip
    // between the rings gives 3 primitives.
    MeshPtr mesh(createPoleFanSphereMesh(2, columns, rows, false, false));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->getVertexCount(), 5 * 2 + 2);
    ASSERT_EQ(mesh->getPrimitiveCount(), rows);
    const Vertex* v = mesh->getVertices();
    EXPECT_EQ(v[10].y, 2);
    EXPECT_EQ(v[11].y, -2);
    // Poles take the t their rings approach.
    EXPECT_EQ(v[10].t, 1);
    EXPECT_EQ(v[11].t, 0);
    // Ring 0 sits above the equator and ring 1 below it, so their t values lie on either side of
    // 0.5.
    EXPECT_GT(v[0].t, 0.5f);
    EXPECT_LT(v[5].t, 0.5f);
    EXPECT_EQ(mesh->getPrimitives()[0]->primitiveType, static_cast<GLenum>(GL_TRIANGLE_FAN));
    EXPECT_EQ(mesh->getPrimitives()[1]->primitiveType, static_cast<GLenum>(GL_TRIANGLE_FAN));
    EXPECT_EQ(mesh->getPrimitives()[2]->primitiveType, static_cast<GLenum>(GL_TRIANGLE_STRIP));
    EXPECT_EQ(indicesOf(*mesh, 0), (std::vector<std::uint32_t>{10, 0, 1, 2, 3, 4}));
    EXPECT_EQ(indicesOf(*mesh, 1), (std::vector<std::uint32_t>{11, 5, 6, 7, 8, 9}));
    EXPECT_EQ(indicesOf(*mesh, 2), (std::vector<std::uint32_t>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9}));
    for (int i = 0; i < mesh->getVertexCount(); ++i) {
        const Vec3 p = pos(v[i]);
        EXPECT_NEAR(std::sqrt(dot(p, p)), 2, 1e-5) << i;
    }

    // flipT gives each pole 1 - t.
    MeshPtr flipped(createPoleFanSphereMesh(2, columns, rows, false, true));
    ASSERT_TRUE(flipped);
    EXPECT_EQ(flipped->getVertices()[10].t, 0);
    EXPECT_EQ(flipped->getVertices()[11].t, 1);
}

TEST(Mesh3D, SmallMeshes)
{
    // A four-vertex strip on radius 128 between the angles π/6 and 5π/6. The y of vertex 0 is -128
    // × cos(π/6) ≈ -110.851. The corners sit symmetrically: vertices 0 and 2 at ±x, and vertices 1
    // and 3 at ±z of the same size.
    MeshPtr cap(createNadirCapMesh(128, std::numbers::pi_v<float> / 6, 5 * std::numbers::pi_v<float> / 6, 1));
    ASSERT_TRUE(cap);
    EXPECT_EQ(indicesOf(*cap), (std::vector<std::uint32_t>{0, 1, 3, 2}));
    const Vertex* c = cap->getVertices();
    EXPECT_NEAR(c[0].y, -110.851f, 1e-3);
    EXPECT_NEAR(c[2].x, 45.255f, 1e-3);
    EXPECT_EQ(c[0].x, -c[2].x);
    EXPECT_EQ(c[1].z, c[2].x);
    EXPECT_EQ(c[3].z, -c[2].x);
    EXPECT_EQ(c[1].t, 1);
    EXPECT_EQ(c[3].s, 1);
    MeshPtr squeezed(createNadirCapMesh(128, 0, 5 * std::numbers::pi_v<float> / 6, 2));
    ASSERT_TRUE(squeezed);
    // With zScale 2, the z of vertex 1 is half its zScale 1 value, even though the first angle
    // changed from π/6 to 0.
    EXPECT_EQ(squeezed->getVertices()[1].z, c[1].z / 2);

    MeshPtr quad(createFullScreenQuadMesh());
    ASSERT_TRUE(quad);
    // The vertices run bottom-left, top-left, top-right, bottom-right, and the strip order 1, 2,
    // 0, 3 covers the quad with two triangles. s and t are x and y mapped from -1..1 to 0..1.
    EXPECT_EQ(indicesOf(*quad), (std::vector<std::uint32_t>{1, 2, 0, 3}));
    const Vertex* q = quad->getVertices();
    const float qx[] = {-1, -1, 1, 1}, qy[] = {-1, 1, 1, -1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[i].x, qx[i]);
        EXPECT_EQ(q[i].y, qy[i]);
        EXPECT_EQ(q[i].s, (qx[i] + 1) / 2);
        EXPECT_EQ(q[i].t, (qy[i] + 1) / 2);
        EXPECT_EQ(q[i].a, 1);
    }

    // A single vertex still gets an index list of one, and the vertex is copied byte for byte.
    const Vertex one = makeVertex(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    MeshPtr single(createMeshFromVertices(&one, 1, GL_LINE_STRIP));
    ASSERT_TRUE(single);
    EXPECT_EQ(indicesOf(*single), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(single->getPrimitives()[0]->primitiveType, static_cast<GLenum>(GL_LINE_STRIP));
    EXPECT_EQ(std::memcmp(single->getVertices(), &one, sizeof one), 0);
}

TEST(Mesh3D, BuildersRefuseImpossibleArguments)
{
    ulvo::ScopedTraceCapture trace;
    const Vertex one = makeVertex(0, 0, 0, 1, 0, 0, 0, 1, 0, 0);
    // Zero or negative counts, vertex or index counts past int (100000 x 100000 cells need 6 x
    // 10^10 vertices), a one-row pole fan, a zero or NaN zScale, and empty or null vertex input
    // must each give null, leaving at least one trace message.
    const std::pair<std::string, std::function<Mesh3D*()>> cases[] = {
        {"role grid, 0 columns", [] { return createRoleGridMesh(2, 2, 0, 4, false, false); }},
        {"role grid, 0 rows", [] { return createRoleGridMesh(2, 2, 4, 0, false, false); }},
        {"role grid, negative", [] { return createRoleGridMesh(2, 2, -3, -4, false, false); }},
        {"role grid, beyond int", [] { return createRoleGridMesh(2, 2, 100000, 100000, false, false); }},
        {"sphere, 0 columns", [] { return createSphereMesh(1, 0, 4, false, false); }},
        {"sphere, 0 rows", [] { return createSphereMesh(1, 4, 0, false, false); }},
        {"sphere, beyond int", [] { return createSphereMesh(1, INT_MAX, INT_MAX, false, false); }},
        {"grid, 0 rows", [] { return createGridMesh(1, 1, 4, 0, false, false); }},
        {"grid, indices beyond int", [] { return createGridMesh(1, 1, INT_MAX - 1, 1, false, false); }},
        {"pole fan, 1 row", [] { return createPoleFanSphereMesh(1, 4, 1, false, false); }},
        {"pole fan, 0 columns", [] { return createPoleFanSphereMesh(1, 0, 4, false, false); }},
        {"nadir cap, zScale 0", [] { return createNadirCapMesh(1, 0, 2, 0); }},
        {"nadir cap, zScale NaN", [] { return createNadirCapMesh(1, 0, 2, std::nanf("")); }},
        {"from vertices, none", [&] { return createMeshFromVertices(&one, 0, GL_POINTS); }},
        {"from vertices, null", [] { return createMeshFromVertices(nullptr, 3, GL_POINTS); }},
    };
    for (const auto& [name, build] : cases) {
        MeshPtr mesh(build());
        EXPECT_FALSE(mesh) << name;
    }
    EXPECT_FALSE(trace.messages().empty());

    // Built directly with a negative vertex count, a mesh stays empty: no vertices, no primitives
    // although 2 were asked for, and a null vertex array.
    Mesh3D negative(-1, 2);
    EXPECT_EQ(negative.getVertexCount(), 0);
    EXPECT_EQ(negative.getPrimitiveCount(), 0);
    EXPECT_EQ(negative.getVertices(), nullptr);
}

TEST(Mesh3D, EveryIndexAddressesAVertex)
{
    // Every index of every primitive must be below the vertex count and every position finite,
    // including the smallest cases, a 1 x 1 sphere and a 2-row pole fan.
    const std::pair<std::string, std::function<Mesh3D*()>> cases[] = {
        {"role grid", [] { return createRoleGridMesh(2, 2, 5, 3, true, false); }},
        {"sphere", [] { return createSphereMesh(1, 7, 5, false, true); }},
        {"sphere 1 x 1", [] { return createSphereMesh(1, 1, 1, false, false); }},
        {"grid", [] { return createGridMesh(1, 1, 6, 4, false, false); }},
        {"pole fan", [] { return createPoleFanSphereMesh(1, 6, 5, false, false); }},
        {"pole fan 2 rows", [] { return createPoleFanSphereMesh(1, 3, 2, false, false); }},
        {"cap", [] { return createNadirCapMesh(1, 0, 2, 1); }},
        {"quad", [] { return createFullScreenQuadMesh(); }},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        MeshPtr mesh(build());
        ASSERT_TRUE(mesh);
        for (int p = 0; p < mesh->getPrimitiveCount(); ++p) {
            const DrawablePrimitive* primitive = mesh->getPrimitives()[p].get();
            ASSERT_NE(primitive, nullptr);
            ASSERT_GT(primitive->indexCount, 0);
            for (int i = 0; i < primitive->indexCount; ++i)
                ASSERT_LT(primitive->indices[i], static_cast<std::uint32_t>(mesh->getVertexCount())) << p << ":" << i;
        }
        for (int i = 0; i < mesh->getVertexCount(); ++i) {
            const Vertex& v = mesh->getVertices()[i];
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << i;
        }
    }
}

TEST(Mesh3D, CopyFrom)
{
    MeshPtr a(createSphereMesh(1, 4, 2, false, false));
    MeshPtr b(createSphereMesh(2, 4, 2, false, false));
    ASSERT_TRUE(a && b);
    // The two 4 x 2 spheres have the same vertex count, so copyFrom returns false. The vertices
    // are still copied and the primitive is shared, with a reference count of 2. Copying a mesh
    // onto itself also returns false.
    EXPECT_FALSE(a->copyFrom(*b));
    EXPECT_EQ(a->getPrimitives()[0].get(), b->getPrimitives()[0].get());
    EXPECT_EQ(a->getPrimitives()[0].getRefCount(), 2);
    EXPECT_EQ(std::memcmp(a->getVertices(), b->getVertices(), 15 * sizeof(Vertex)), 0);
    EXPECT_FALSE(a->copyFrom(*a));

    // Growing reallocates; shrinking reuses the blocks and drops surplus primitives.
    MeshPtr fan(createPoleFanSphereMesh(1, 8, 6, false, false));
    MeshPtr small(createFullScreenQuadMesh());
    ASSERT_TRUE(fan && small);
    // Copying between different vertex counts returns true in both directions. From the fan, a
    // takes all 6 primitives; back to the quad, it keeps only the quad's one.
    EXPECT_TRUE(a->copyFrom(*fan));
    EXPECT_EQ(a->getVertexCount(), fan->getVertexCount());
    EXPECT_EQ(a->getPrimitiveCount(), 6);
    AutoRef<DrawablePrimitive> fifth = fan->getPrimitives()[5];
    // Primitive 5 of the fan is held by the fan, by a and by fifth; copying the quad into a
    // releases a's reference.
    EXPECT_EQ(fifth.getRefCount(), 3);
    EXPECT_TRUE(a->copyFrom(*small));
    EXPECT_EQ(a->getVertexCount(), 4);
    EXPECT_EQ(a->getPrimitiveCount(), 1);
    EXPECT_EQ(fifth.getRefCount(), 2);
    EXPECT_EQ(indicesOf(*a), (std::vector<std::uint32_t>{1, 2, 0, 3}));

    b.reset();
    fan.reset();
    a.reset();
    // Once every mesh is gone only fifth holds the primitive, so copyFrom left no extra reference.
    EXPECT_EQ(fifth.getRefCount(), 1);
}
