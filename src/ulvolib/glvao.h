#pragma once
// A mesh uploaded into GL buffers once and drawn with one of three attribute
// layouts. Every operation leaves the caller's vertex-array, array-buffer and
// element-array-buffer bindings as it found them. Runs on the thread whose
// GL context is current; that context must be current on destruction too.

#include "ulvolib/autoref.h"
#include "ulvolib/mesh3d.h"

#include <epoxy/gl.h>

#include <cstddef>
#include <vector>

class GLVAOImpl {
public:
    // usage other than GL_STATIC_DRAW, GL_DYNAMIC_DRAW or GL_STREAM_DRAW is
    // taken as GL_STATIC_DRAW.
    GLVAOImpl(AutoRef<Mesh3D> mesh, GLenum usage);
    virtual ~GLVAOImpl();
    GLVAOImpl(const GLVAOImpl&) = delete;
    GLVAOImpl& operator=(const GLVAOImpl&) = delete;

    // A negative location means the program lacks the attribute; it is skipped.
    [[nodiscard]] bool draw(GLint positionLocation, GLint colorLocation, GLint texcoordLocation);
    [[nodiscard]] bool drawUlvoLUTMappedMesh(GLint positionLocation, GLint texcoordLLocation,
                                             GLint texcoordRLocation, GLint vertexIndexLocation);
    [[nodiscard]] bool drawUlvoMesh(GLint positionLocation, GLint vertexRoleLocation, GLint vertexIndexLocation);
    // Re-uploads from another mesh; the number of primitives may differ.
    [[nodiscard]] bool refreshData(AutoRef<Mesh3D> mesh, GLenum usage);
    void releaseGLObjects();

private:
    struct Attribute {
        GLint location;
        GLint components;
        std::size_t offset;
    };
    // One index buffer and what was uploaded into it; draws use these
    // records, never the mesh, so they cannot run past the uploaded data.
    struct IndexBuffer {
        GLuint buffer = 0;
        GLenum primitiveType = GL_TRIANGLES;
        GLsizei indexCount = 0;
    };

    bool upload(GLenum usage, const char* function);
    bool drawAttributes(const Attribute* attributes, int count, const char* function);

    GLuint _vao = 0;
    // The last upload gave GL the whole mesh.
    bool _uploaded = false;
    GLuint _vertexBuffer = 0;
    std::vector<IndexBuffer> _indexBuffers;
    AutoRef<Mesh3D> _mesh;
};

class GLVAO {
public:
    // Uploads the mesh. Whether it took is judged from the buffers, so an
    // error some earlier step left pending neither spoils the upload nor is
    // taken away from that step's check.
    GLVAO(AutoRef<Mesh3D> mesh, GLenum usage);
    virtual ~GLVAO();
    GLVAO(const GLVAO&) = delete;
    GLVAO& operator=(const GLVAO&) = delete;

    // Each draw is false when GL reported an error by its end (raised by it
    // or left pending before it), when the mesh did not upload whole, or
    // once released.
    // Plain layout: position (x y z w), colour (r g b a), texture coordinate (s t).
    [[nodiscard]] bool draw(GLint positionLocation, GLint colorLocation, GLint texcoordLocation);
    // LUT-mapped layout: position, left coordinate (r g), right coordinate
    // (b a), vertex index (s t).
    [[nodiscard]] bool drawUlvoLUTMappedMesh(GLint positionLocation, GLint texcoordLLocation,
                                             GLint texcoordRLocation, GLint vertexIndexLocation);
    // Role layout: position, vertex role (a), vertex index (s t).
    [[nodiscard]] bool drawUlvoMesh(GLint positionLocation, GLint vertexRoleLocation, GLint vertexIndexLocation);
    // False when the new mesh did not upload whole (draws then do nothing).
    [[nodiscard]] bool refreshData(AutoRef<Mesh3D> mesh, GLenum usage);
    // Deletes the GL objects and releases the mesh; afterwards every
    // operation does nothing.
    void releaseGLObjects();

private:
    GLVAOImpl* impl = nullptr;
};
