#pragma once
// CPU-side geometry: a vertex array shared by one or more index lists, and
// the builders of the meshes the renderer and the filters draw.

#include "ulvolib/autoref.h"
#include "ulvolib/openglhelper.h"

#include <epoxy/gl.h>

#include <cstdint>

// One index list drawn with one primitive type.
class DrawablePrimitive {
public:
    DrawablePrimitive() = default;
    virtual ~DrawablePrimitive();
    DrawablePrimitive(const DrawablePrimitive&) = delete;
    DrawablePrimitive& operator=(const DrawablePrimitive&) = delete;

    std::uint32_t* indices = nullptr; // malloc'd by whoever fills it, freed here
    int indexCount = 0;
    GLenum primitiveType = GL_TRIANGLE_STRIP;
};

class Mesh3D {
public:
    // Allocates the vertex block (contents undefined) and one empty primitive
    // per slot. When an allocation fails (or a count is negative) the mesh is
    // left with no vertices and no primitives; the builders check for that.
    Mesh3D(int vertexCount, int primitiveCount);
    virtual ~Mesh3D();
    Mesh3D(const Mesh3D&) = delete;
    Mesh3D& operator=(const Mesh3D&) = delete;

    // Copies the vertices and shares the other mesh's primitives. Returns
    // true when the vertex count or the primitive count differed. If memory
    // runs out the mesh is left empty (and true is returned).
    [[nodiscard]] bool copyFrom(const Mesh3D& other);

    Vertex* getVertices() { return vertices; }
    const Vertex* getVertices() const { return vertices; }
    int getVertexCount() const { return vertexCount; }
    AutoRef<DrawablePrimitive>* getPrimitives() { return primitives; }
    const AutoRef<DrawablePrimitive>* getPrimitives() const { return primitives; }
    int getPrimitiveCount() const { return primitiveCount; }

private:
    void freeVertices();
    void freePrimitives();

    Vertex* vertices = nullptr;
    int vertexCount = 0;
    AutoRef<DrawablePrimitive>* primitives = nullptr;
    int primitiveCount = 0;
};

// Every builder returns a new mesh for the caller to wrap in an AutoRef, or
// null when an argument cannot make a mesh (no columns or rows, a zero
// divisor, a size beyond int) or memory runs out; the reason is traced.

// The LUT stitch grid: six vertices per cell (two triangles), the vertex's
// role in the cell (0, 0.2, ... 1) in the colour's alpha.
Mesh3D* createRoleGridMesh(float width, float height, int columns, int rows, bool flipS, bool flipT);
// UV sphere, one triangle strip; each row ends in a seam vertex.
Mesh3D* createSphereMesh(float radius, int columns, int rows, bool flipS, bool flipT);
// Square patch inscribed in the latitude circle at theta; spareAngle is not read.
Mesh3D* createNadirCapMesh(float radius, float spareAngle, float theta, float zScale);
Mesh3D* createFullScreenQuadMesh();
// One strip drawn in the vertex order 1, 2, 0, 3.
Mesh3D* createQuadMesh(const Vertex& vertex0, const Vertex& vertex1, const Vertex& vertex2, const Vertex& vertex3);
Mesh3D* createMeshFromVertices(const Vertex* vertices, int count, GLenum primitiveType);
Mesh3D* createGridMesh(float width, float height, int columns, int rows, bool flipS, bool flipT);
// Sphere with single-vertex poles joined to the nearest rings by fans.
Mesh3D* createPoleFanSphereMesh(float radius, int columns, int rows, bool flipS, bool flipT);
