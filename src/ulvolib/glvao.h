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
    void draw(GLint positionLocation, GLint colorLocation, GLint texcoordLocation);
    void drawUlvoLUTMappedMesh(GLint positionLocation, GLint texcoordLLocation, GLint texcoordRLocation,
                               GLint vertexIndexLocation);
    void drawUlvoMesh(GLint positionLocation, GLint vertexRoleLocation, GLint vertexIndexLocation);
    // Re-uploads from another mesh; the number of primitives may differ.
    void refreshData(AutoRef<Mesh3D> mesh, GLenum usage);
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

    void upload(GLenum usage, const char* function);
    void drawAttributes(const Attribute* attributes, int count, const char* function, bool checkEachStep);

    GLuint _vao = 0;
    GLuint _vertexBuffer = 0;
    std::vector<IndexBuffer> _indexBuffers;
    AutoRef<Mesh3D> _mesh;
};

class GLVAO {
public:
    GLVAO(AutoRef<Mesh3D> mesh, GLenum usage);
    virtual ~GLVAO();
    GLVAO(const GLVAO&) = delete;
    GLVAO& operator=(const GLVAO&) = delete;

    // Plain layout: position (x y z w), colour (r g b a), texture coordinate (s t).
    void draw(GLint positionLocation, GLint colorLocation, GLint texcoordLocation);
    // LUT-mapped layout: position, left coordinate (r g), right coordinate
    // (b a), vertex index (s t).
    void drawUlvoLUTMappedMesh(GLint positionLocation, GLint texcoordLLocation, GLint texcoordRLocation,
                               GLint vertexIndexLocation);
    // Role layout: position, vertex role (a), vertex index (s t).
    void drawUlvoMesh(GLint positionLocation, GLint vertexRoleLocation, GLint vertexIndexLocation);
    void refreshData(AutoRef<Mesh3D> mesh, GLenum usage);
    // Deletes the GL objects and releases the mesh; afterwards every
    // operation does nothing.
    void releaseGLObjects();

private:
    GLVAOImpl* impl = nullptr;
};
