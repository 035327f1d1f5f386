/*
 * Builds Mesh3D objects for drawing: flat grids, lattice spheres, a sphere closed by fans at its
 * poles, a square nadir cap and quads. Each builder first sizes the mesh through newMesh, which
 * checks the counts against int range and spots a failed constructor by its counts. It then gives
 * each DrawablePrimitive a malloc'd index list through allocateIndices and writes the vertices
 * through getVertices. The lattice builders share the strip pattern of fillStripRows and compute
 * positions from integer lattice coordinates with latticeLine, fraction and angle. A builder
 * returns null, traced, when its input is refused or memory runs out, deleting any mesh it had
 * begun.
 */
#include "ulvolib/mesh3d.h"

#include "platform/win32/trace.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

// indices comes from malloc in allocateIndices, so it is released with free.
DrawablePrimitive::~DrawablePrimitive()
{
    std::free(indices);
}

// The counts are stored last, only after every allocation has succeeded; newMesh compares them
// with the request to detect a failed construction.
Mesh3D::Mesh3D(int vertexCount, int primitiveCount)
{
    if (vertexCount < 0 || primitiveCount < 0) {
        ULVO_TRACE("Mesh3D: negative size (%d vertices, %d primitives)\n", vertexCount, primitiveCount);
        return;
    }
    if (vertexCount > 0) {
        vertices = static_cast<Vertex*>(std::malloc(static_cast<std::size_t>(vertexCount) * sizeof(Vertex)));
        if (!vertices) {
            ULVO_TRACE("Mesh3D: out of memory for %d vertices\n", vertexCount);
            return;
        }
    }
    if (primitiveCount > 0) {
        primitives = new (std::nothrow) AutoRef<DrawablePrimitive>[primitiveCount];
        if (!primitives) {
            ULVO_TRACE("Mesh3D: out of memory for %d primitives\n", primitiveCount);
            freeVertices();
            return;
        }
        // Each slot gets its own DrawablePrimitive, so a fully built mesh has no empty primitive
        // handle.
        for (int i = 0; i < primitiveCount; ++i) {
            DrawablePrimitive* primitive = new (std::nothrow) DrawablePrimitive;
            if (!primitive) {
                ULVO_TRACE("Mesh3D: out of memory for %d primitives\n", primitiveCount);
                freeVertices();
                freePrimitives();
                return;
            }
            primitives[i] = AutoRef<DrawablePrimitive>(primitive);
        }
    }
    this->vertexCount = vertexCount;
    this->primitiveCount = primitiveCount;
}

Mesh3D::~Mesh3D()
{
    freeVertices();
    freePrimitives();
}

void Mesh3D::freeVertices()
{
    std::free(vertices);
    vertices = nullptr;
    vertexCount = 0;
}

void Mesh3D::freePrimitives()
{
    delete[] primitives;
    primitives = nullptr;
    primitiveCount = 0;
}

// Returns false for a copy onto itself and otherwise whether either count changed. When memory
// runs out, both arrays are released and it returns true with an empty mesh. Vertex storage is
// replaced only when it is too small: copying 100 vertices into a 300-vertex mesh keeps the
// 300-slot block and sets vertexCount to 100. A later copy of 200 vertices then allocates again,
// because the test compares counts, not the block's capacity.
bool Mesh3D::copyFrom(const Mesh3D& other)
{
    if (&other == this)
        return false;
    const bool differed = vertexCount != other.vertexCount || primitiveCount != other.primitiveCount;

    if (vertexCount < other.vertexCount) {
        auto* block = static_cast<Vertex*>(std::malloc(static_cast<std::size_t>(other.vertexCount) * sizeof(Vertex)));
        if (!block) {
            ULVO_TRACE("Mesh3D::copyFrom: out of memory for %d vertices\n", other.vertexCount);
            freeVertices();
            freePrimitives();
            return true;
        }
        std::free(vertices);
        vertices = block;
    }
    vertexCount = other.vertexCount;
    if (vertexCount > 0)
        std::memcpy(vertices, other.vertices, static_cast<std::size_t>(vertexCount) * sizeof(Vertex));

    // A new array is made only when the current one has fewer slots. The handles from other are
    // then assigned slot by slot.
    if (primitiveCount < other.primitiveCount) {
        auto* array = new (std::nothrow) AutoRef<DrawablePrimitive>[other.primitiveCount];
        if (!array) {
            ULVO_TRACE("Mesh3D::copyFrom: out of memory for %d primitives\n", other.primitiveCount);
            freeVertices();
            freePrimitives();
            return true;
        }
        delete[] primitives;
        primitives = array;
    } else {
        // The surplus slots of a reused array must not keep old primitives alive.
        for (int i = other.primitiveCount; i < primitiveCount; ++i)
            primitives[i] = AutoRef<DrawablePrimitive>();
    }
    primitiveCount = other.primitiveCount;
    for (int i = 0; i < primitiveCount; ++i)
        primitives[i] = other.primitives[i];
    return differed;
}

namespace {

// Builders compute their counts in 64 bits and check them against this before narrowing to int.
constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();

// A new mesh of the given size, or null (traced) when the size does not fit
// an int or memory runs out.
Mesh3D* newMesh(const char* builder, std::int64_t vertexCount, std::int64_t primitiveCount)
{
    if (vertexCount < 0 || vertexCount > kMaxCount || primitiveCount < 0 || primitiveCount > kMaxCount) {
        ULVO_TRACE("%s: mesh too large (%lld vertices, %lld primitives)\n", builder,
                   static_cast<long long>(vertexCount), static_cast<long long>(primitiveCount));
        return nullptr;
    }
    auto* mesh = new (std::nothrow) Mesh3D(static_cast<int>(vertexCount), static_cast<int>(primitiveCount));
    if (mesh && mesh->getVertexCount() == vertexCount && mesh->getPrimitiveCount() == primitiveCount)
        return mesh;
    ULVO_TRACE("%s: out of memory\n", builder);
    delete mesh;
    return nullptr;
}

// Gives the primitive an index list of its final size; null when the size
// does not fit or memory runs out.
std::uint32_t* allocateIndices(const char* builder, DrawablePrimitive& primitive, std::int64_t count, GLenum type)
{
    // The old list is freed only after the new one exists, so a failed call leaves the primitive
    // as it was. The caller fills the list.
    if (count < 0 || count > kMaxCount) {
        ULVO_TRACE("%s: too many indices (%lld)\n", builder, static_cast<long long>(count));
        return nullptr;
    }
    auto* indices = static_cast<std::uint32_t*>(std::malloc(static_cast<std::size_t>(count) * sizeof(std::uint32_t)));
    if (!indices && count > 0) {
        ULVO_TRACE("%s: out of memory for %lld indices\n", builder, static_cast<long long>(count));
        return nullptr;
    }
    std::free(primitive.indices);
    primitive.indices = indices;
    primitive.indexCount = static_cast<int>(count);
    primitive.primitiveType = type;
    return indices;
}

bool checkLattice(const char* builder, int columns, int rows)
{
    if (columns >= 1 && rows >= 1)
        return true;
    ULVO_TRACE("%s: needs at least one column and one row (columns=%d, rows=%d)\n", builder, columns, rows);
    return false;
}

// Position of lattice line n of count across an extent centred on 0. Every
// cell that shares the line computes it from the same integers, so shared
// edges are bit-identical and rasterise without cracks or overlaps.
float latticeLine(int n, int count, float extent)
{
    // Example: with count 4 and extent 2, n = 0..4 gives -1, -0.5, 0, 0.5 and 1.
    return static_cast<float>(static_cast<double>(n) * extent / count - extent / 2.0);
}

float fraction(int n, int count)
{
    return static_cast<float>(n) / static_cast<float>(count);
}

// Angle n × span / count, computed in double and stored as float.
float angle(int n, int count, double span)
{
    return static_cast<float>(static_cast<double>(n) * span / count);
}

std::int64_t latticeVertexCount(int columns, int rows)
{
    // Example: 3 columns and 2 rows give 4 × 3 = 12 vertices.
    return (static_cast<std::int64_t>(columns) + 1) * (static_cast<std::int64_t>(rows) + 1);
}

std::int64_t stripRowIndexCount(int columns, int rows)
{
    // Each row emits columns + 1 vertex pairs plus one joining pair, which is 2 × columns + 4
    // indices. Example: 2 columns and 3 rows give 8 × 3 = 24.
    return (2 * static_cast<std::int64_t>(columns) + 4) * rows;
}

// One strip over a lattice of columns + 1 vertices per row and rows + 1 rows;
// rows are joined by degenerate triangles that keep the winding.
void fillStripRows(std::uint32_t* out, int columns, int rows)
{
    // Trace for 1 column and 2 rows (stride 2): row 0 emits 0,2,1,3 then 3,2, and row 1 emits
    // 2,4,3,5 then 5,4. The joining pair repeats the last vertex emitted and then starts the next
    // row at its first vertex. The last row gets one too; it adds only zero-area triangles and is
    // counted by stripRowIndexCount.
    const auto stride = static_cast<std::uint32_t>(columns) + 1;
    for (int i = 0; i < rows; ++i) {
        const std::uint32_t v = static_cast<std::uint32_t>(i) * stride;
        const std::uint32_t next = v + stride;
        for (std::uint32_t k = 0; k < stride; ++k) {
            *out++ = v + k;
            *out++ = v + k + stride;
        }
        *out++ = next + static_cast<std::uint32_t>(columns);
        *out++ = next;
    }
}

void fillSequence(std::uint32_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<std::uint32_t>(i);
}

// Builds the mesh and its single index list, or returns null.
Mesh3D* newSinglePrimitiveMesh(const char* builder, std::int64_t vertexCount, std::int64_t indexCount, GLenum type,
                               std::uint32_t** indicesOut)
{
    // Always exactly one primitive. If its index list cannot be had, the whole mesh is deleted.
    Mesh3D* mesh = newMesh(builder, vertexCount, 1);
    if (!mesh)
        return nullptr;
    *indicesOut = allocateIndices(builder, *mesh->getPrimitives()[0].get(), indexCount, type);
    if (!*indicesOut) {
        delete mesh;
        return nullptr;
    }
    return mesh;
}

// A lattice of columns × rows cells drawn as one strip: the mesh with its
// strip indices filled in, the vertices left to the caller (row by row,
// columns + 1 a row), or null.
Mesh3D* newStripLatticeMesh(const char* builder, int columns, int rows)
{
    // Checks the lattice before any count is computed, so a columns or rows value below 1 never
    // reaches the count formulas.
    if (!checkLattice(builder, columns, rows))
        return nullptr;
    std::uint32_t* indices = nullptr;
    Mesh3D* mesh = newSinglePrimitiveMesh(builder, latticeVertexCount(columns, rows),
                                          stripRowIndexCount(columns, rows), GL_TRIANGLE_STRIP, &indices);
    if (!mesh)
        return nullptr;
    fillStripRows(indices, columns, rows);
    return mesh;
}

} // namespace

// Unlike createGridMesh, this shares no vertex: each cell writes six vertices for its two
// triangles, and the indices simply count 0..count - 1. Example: 2 columns × 1 row give 12
// vertices and 12 indices. The product is taken in 64 bits, and newMesh refuses it beyond int
// range.
Mesh3D* createRoleGridMesh(float width, float height, int columns, int rows, bool flipS, bool flipT)
{
    constexpr const char* kName = "createRoleGridMesh";
    if (!checkLattice(kName, columns, rows))
        return nullptr;
    const std::int64_t count = static_cast<std::int64_t>(columns) * rows * 6;
    std::uint32_t* indices = nullptr;
    Mesh3D* mesh = newSinglePrimitiveMesh(kName, count, count, GL_TRIANGLES, &indices);
    if (!mesh)
        return nullptr;
    fillSequence(indices, static_cast<int>(count));

    // The six corners of a cell carry 0/5 to 5/5 in the argument where the other builders pass 1,
    // so each corner of a cell gets its own value.
    const float roles[6] = {0.0f / 5, 1.0f / 5, 2.0f / 5, 3.0f / 5, 4.0f / 5, 5.0f / 5};
    Vertex* out = mesh->getVertices();
    for (int j = 0; j < rows; ++j) {
        // y is negated so that row 0 is the top edge at +height / 2. Without flipT, t runs from 1
        // at the top to 0 at the bottom.
        const float y0 = -latticeLine(j, rows, height);
        const float y1 = -latticeLine(j + 1, rows, height);
        const float t0 = fraction(flipT ? j : rows - j, rows);
        const float t1 = fraction(flipT ? j + 1 : rows - j - 1, rows);
        for (int k = 0; k < columns; ++k) {
            const float x0 = latticeLine(k, columns, width);
            const float x1 = latticeLine(k + 1, columns, width);
            // flipS mirrors s, so that column k spans (columns - k)/columns to (columns - k -
            // 1)/columns instead of k/columns to (k + 1)/columns.
            const float s0 = fraction(flipS ? columns - k : k, columns);
            const float s1 = fraction(flipS ? columns - k - 1 : k + 1, columns);
            *out++ = makeVertex(x0, y0, 0, 1, 0, 1, 0, roles[0], s0, t0);
            *out++ = makeVertex(x0, y1, 0, 1, 0, 1, 0, roles[1], s0, t1);
            *out++ = makeVertex(x1, y0, 0, 1, 0, 1, 0, roles[2], s1, t0);
            *out++ = makeVertex(x1, y0, 0, 1, 0, 1, 0, roles[3], s1, t0);
            *out++ = makeVertex(x0, y1, 0, 1, 0, 1, 0, roles[4], s0, t1);
            *out++ = makeVertex(x1, y1, 0, 1, 0, 1, 0, roles[5], s1, t1);
        }
    }
    ULVO_TRACE("\nminX=%f, maxX=%f, minY=%f, maxY=%f\n", latticeLine(0, columns, width),
               latticeLine(columns, columns, width), -latticeLine(rows, rows, height), -latticeLine(0, rows, height));
    return mesh;
}

// Builds rows + 1 rings, from theta 0 (y = radius, a ring of radius 0) to theta pi (y = -radius),
// with columns + 1 vertices each; this matches latticeVertexCount and the strip indices. Example:
// 4 columns give phi 0, pi/2, pi and 3pi/2, where phi 0 lies at (0, y, ring) and phi pi/2 at
// (-ring, y, 0).
Mesh3D* createSphereMesh(float radius, int columns, int rows, bool flipS, bool flipT)
{
    Mesh3D* mesh = newStripLatticeMesh("createSphereMesh", columns, rows);
    if (!mesh)
        return nullptr;

    Vertex* out = mesh->getVertices();
    for (int i = 0; i <= rows; ++i) {
        const float theta = angle(i, rows, std::numbers::pi);
        const float y = radius * std::cos(theta);
        const float ring = radius * std::sin(theta);
        const float t = fraction(flipT ? i : rows - i, rows);
        for (int j = 0; j < columns; ++j) {
            const float phi = angle(j, columns, 2 * std::numbers::pi);
            *out++ = makeVertex(-ring * std::sin(phi), y, ring * std::cos(phi), 1, 0, 1, 0, 1,
                                fraction(flipS ? columns - j : j, columns), t);
        }
        // The seam repeats column 0 with the other end of the texture.
        *out++ = makeVertex(0, y, ring, 1, 0, 1, 0, 1, fraction(flipS ? 0 : columns, columns), t);
    }
    return mesh;
}

// Builds a square of four vertices in the plane y = radius × cos(theta). h is half the side of the
// square inscribed in the circle of radius radius × sin(theta), so with zScale 1 the corners (±h,
// ±h) lie at distance h × √2 = radius × sin(theta). z is divided by zScale, which is why 0 and
// non-finite values are refused.
Mesh3D* createNadirCapMesh(float radius, float /*spareAngle*/, float theta, float zScale)
{
    constexpr const char* kName = "createNadirCapMesh";
    if (zScale == 0 || !std::isfinite(zScale)) {
        ULVO_TRACE("%s: zScale %f cannot divide\n", kName, static_cast<double>(zScale));
        return nullptr;
    }
    std::uint32_t* indices = nullptr;
    Mesh3D* mesh = newSinglePrimitiveMesh(kName, 4, 4, GL_TRIANGLE_STRIP, &indices);
    if (!mesh)
        return nullptr;
    const float y = radius * std::cos(theta);
    const float h = radius * std::sin(theta) * std::numbers::sqrt2_v<float> / 2;
    Vertex* v = mesh->getVertices();
    v[0] = makeVertex(-h, y, -h / zScale, 1, 0, 0, 0, 1, 0, 0);
    v[1] = makeVertex(-h, y, h / zScale, 1, 0, 0, 0, 1, 0, 1);
    v[2] = makeVertex(h, y, h / zScale, 1, 0, 0, 0, 1, 1, 1);
    v[3] = makeVertex(h, y, -h / zScale, 1, 0, 0, 0, 1, 1, 0);
    // The strip order zig-zags across the square: triangles (0,1,3) and (1,3,2) share the diagonal
    // 1–3.
    const std::uint32_t order[4] = {0, 1, 3, 2};
    std::memcpy(indices, order, sizeof order);
    return mesh;
}

// The order 1, 2, 0, 3 gives triangles (1,2,0) and (2,0,3), which share the diagonal 0–2. They
// cover the quad only when vertex0 to vertex3 go around its outline.
Mesh3D* createQuadMesh(const Vertex& vertex0, const Vertex& vertex1, const Vertex& vertex2, const Vertex& vertex3)
{
    std::uint32_t* indices = nullptr;
    Mesh3D* mesh = newSinglePrimitiveMesh("createQuadMesh", 4, 4, GL_TRIANGLE_STRIP, &indices);
    if (!mesh)
        return nullptr;
    Vertex* v = mesh->getVertices();
    v[0] = vertex0;
    v[1] = vertex1;
    v[2] = vertex2;
    v[3] = vertex3;
    const std::uint32_t order[4] = {1, 2, 0, 3};
    std::memcpy(indices, order, sizeof order);
    return mesh;
}

Mesh3D* createFullScreenQuadMesh()
{
    // The corners go (-1,-1), (-1,1), (1,1), (1,-1), each with s and t taken from its corner, so
    // texture coordinate (0,0) sits at (-1,-1).
    return createQuadMesh(makeVertex(-1, -1, 0, 1, 0, 0, 0, 1, 0, 0), makeVertex(-1, 1, 0, 1, 0, 0, 0, 1, 0, 1),
                          makeVertex(1, 1, 0, 1, 0, 0, 0, 1, 1, 1), makeVertex(1, -1, 0, 1, 0, 0, 0, 1, 1, 0));
}

Mesh3D* createMeshFromVertices(const Vertex* vertices, int count, GLenum primitiveType)
{
    constexpr const char* kName = "createMeshFromVertices";
    if (!vertices || count < 1) {
        ULVO_TRACE("%s: no vertices (count=%d)\n", kName, count);
        return nullptr;
    }
    std::uint32_t* indices = nullptr;
    // The indices are 0..count - 1, so the vertices are drawn in the order given, and
    // primitiveType decides how they join.
    Mesh3D* mesh = newSinglePrimitiveMesh(kName, count, count, primitiveType, &indices);
    if (!mesh)
        return nullptr;
    std::memcpy(mesh->getVertices(), vertices, static_cast<std::size_t>(count) * sizeof(Vertex));
    fillSequence(indices, count);
    return mesh;
}

// Vertices are shared between cells: (columns + 1) × (rows + 1) of them, row 0 at the top, in the
// order fillStripRows expects. Without flipT, t runs from 1 at the top to 0 at the bottom.
Mesh3D* createGridMesh(float width, float height, int columns, int rows, bool flipS, bool flipT)
{
    Mesh3D* mesh = newStripLatticeMesh("createGridMesh", columns, rows);
    if (!mesh)
        return nullptr;

    Vertex* out = mesh->getVertices();
    for (int i = 0; i <= rows; ++i) {
        const float y = -latticeLine(i, rows, height);
        const float t = flipT ? fraction(i, rows) : 1 - fraction(i, rows);
        for (int j = 0; j <= columns; ++j) {
            const float s = flipS ? 1 - fraction(j, columns) : fraction(j, columns);
            *out++ = makeVertex(latticeLine(j, columns, width), y, 0, 1, 0, 1, 0, 1, s, t);
        }
    }
    return mesh;
}

// Keeps the poles out of the rings. There are rows - 1 rings at theta = i × pi / rows for i =
// 1..rows - 1, each of columns + 1 vertices, then the top and bottom poles. The mesh has rows
// primitives: two fans, p = 0 around the top pole over the first ring and p = 1 around the bottom
// pole over the last ring, then rows - 2 strips joining ring p - 2 to ring p - 1. Example: 4
// columns and 3 rows give rings at 0..4 and 5..9, poles 10 and 11, and one strip of 10 indices.
Mesh3D* createPoleFanSphereMesh(float radius, int columns, int rows, bool flipS, bool flipT)
{
    constexpr const char* kName = "createPoleFanSphereMesh";
    // At least one ring between the poles.
    if (columns < 1 || rows < 2) {
        ULVO_TRACE("%s: needs at least one column and two rows (columns=%d, rows=%d)\n", kName, columns, rows);
        return nullptr;
    }
    const std::int64_t ringSize = static_cast<std::int64_t>(columns) + 1;
    const std::int64_t vertexCount = ringSize * (rows - 1) + 2;
    Mesh3D* mesh = newMesh(kName, vertexCount, rows);
    if (!mesh)
        return nullptr;

    Vertex* out = mesh->getVertices();
    for (int i = 1; i < rows; ++i) {
        const float theta = angle(i, rows, std::numbers::pi);
        const float y = radius * std::cos(theta);
        const float ring = radius * std::sin(theta);
        const float t = flipT ? fraction(i, rows) : 1 - fraction(i, rows);
        for (int j = 0; j <= columns; ++j) {
            // phi starts at pi/2, so column 0 lies at (-ring, y, 0) rather than at (0, y, ring) as
            // in createSphereMesh. Column columns repeats column 0's position with the far s.
            const float phi =
                static_cast<float>(static_cast<double>(j) * 2 * std::numbers::pi / columns + std::numbers::pi / 2);
            const float s = flipS ? 1 - fraction(j, columns) : fraction(j, columns);
            *out++ = makeVertex(-ring * std::sin(phi), y, ring * std::cos(phi), 1, 0, 1, 0, 1, s, t);
        }
    }
    // The poles take the t their neighbouring rings approach.
    *out++ = makeVertex(0, radius, 0, 1, 0, 1, 0, 1, 0.5f, flipT ? 0.0f : 1.0f);
    *out++ = makeVertex(0, -radius, 0, 1, 0, 1, 0, 1, 0.5f, flipT ? 1.0f : 0.0f);

    const auto firstPole = static_cast<std::uint32_t>(vertexCount - 2);
    const auto secondPole = static_cast<std::uint32_t>(vertexCount - 1);
    // Equals vertexCount - 2 - (columns + 1), the first index of the last ring, which sits just
    // before the poles; for 4 columns and 3 rows that is 12 - 4 - 3 = 5.
    const auto lastRing = static_cast<std::uint32_t>(vertexCount - columns - 3);
    const auto stride = static_cast<std::uint32_t>(ringSize);
    AutoRef<DrawablePrimitive>* primitives = mesh->getPrimitives();
    for (int p = 0; p < rows; ++p) {
        const bool fan = p < 2;
        const std::int64_t count = fan ? ringSize + 1 : 2 * ringSize;
        std::uint32_t* indices =
            allocateIndices(kName, *primitives[p].get(), count, fan ? GL_TRIANGLE_FAN : GL_TRIANGLE_STRIP);
        if (!indices) {
            delete mesh;
            return nullptr;
        }
        if (fan) {
            const std::uint32_t first = p == 0 ? 0 : lastRing;
            *indices++ = p == 0 ? firstPole : secondPole;
            for (std::uint32_t k = 0; k < stride; ++k)
                *indices++ = first + k;
        } else {
            // Strip p pairs each vertex of ring p - 2 with the vertex one stride later in ring p -
            // 1, 2 × (columns + 1) indices in all.
            const std::uint32_t e = stride * static_cast<std::uint32_t>(p - 2);
            for (std::uint32_t k = 0; k < stride; ++k) {
                *indices++ = e + k;
                *indices++ = e + k + stride;
            }
        }
    }
    return mesh;
}
