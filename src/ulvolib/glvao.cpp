/*
 * Uploads a mesh's vertices into one array buffer and each primitive's indices into its own
 * element buffer under one vertex array, then draws them with an attribute layout chosen by the
 * draw method. GLVAO forwards every call to a heap GLVAOImpl and does nothing once
 * releaseGLObjects has deleted it. The constructor, refreshData and drawAttributes each save the
 * caller's vertex-array, array-buffer and element-buffer bindings with SavedBindings and restore
 * them on the way out. upload records, for each index buffer, the count GL actually accepted.
 * drawAttributes draws only from those records and folds _uploaded into each draw's result.
 */
#include "ulvolib/glvao.h"

#include "platform/win32/trace.h"
#include "ulvolib/openglhelper.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

// Any usage hint outside the three draw kinds becomes GL_STATIC_DRAW before it reaches
// glBufferData.
GLenum correctUsage(GLenum usage)
{
    switch (usage) {
    case GL_STATIC_DRAW:
    case GL_DYNAMIC_DRAW:
    case GL_STREAM_DRAW:
        return usage;
    default:
        return GL_STATIC_DRAW;
    }
}

// The caller's bindings, put back in an order that restores the element
// buffer of the caller's vertex array (it is part of that array's state).
struct SavedBindings {
    GLint vertexArray = 0;
    GLint elementBuffer = 0;
    GLint arrayBuffer = 0;

    SavedBindings()
    {
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    }
    void restore() const
    {
        // Take a caller whose array 3 holds element buffer 9. Binding array 3 brings back 9 at
        // once, and rebinding 9 afterwards leaves array 3 unchanged. In the reverse order, 9 would
        // be stored into whatever array was bound at that moment.
        glBindVertexArray(static_cast<GLuint>(vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
    }
};

// Fills the buffer bound to target; false unless GL holds all the bytes.
// The store is emptied first, so that a refill GL refuses cannot pass for
// an earlier one of the same size.
bool fillBuffer(GLenum target, std::int64_t bytes, const void* data, GLenum usage)
{
    // Because the store is emptied first, the size check below reads 0 after a refused upload,
    // never an older size. A negative or over-INT_MAX byte count stops after this step and leaves
    // the buffer empty.
    glBufferData(target, 0, nullptr, usage);
    if (bytes < 0 || bytes > INT_MAX)
        return false;
    // Zero bytes pass a null pointer, so an empty mesh yields an empty buffer whose size check
    // succeeds at 0.
    glBufferData(target, static_cast<GLsizeiptr>(bytes), bytes > 0 ? data : nullptr, usage);
    GLint size = -1;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    // For example, a request of 40000 bytes succeeds only when GL_BUFFER_SIZE then reads 40000.
    return size == bytes;
}

const void* byteOffset(std::size_t offset)
{
    // Turns an offset inside Vertex into the pointer form that glVertexAttribPointer takes while
    // an array buffer is bound.
    return reinterpret_cast<const void*>(offset);
}

} // namespace

GLVAOImpl::GLVAOImpl(AutoRef<Mesh3D> mesh, GLenum usage)
{
    // The mesh reference is held so that refreshData and releaseGLObjects manage it. Draws never
    // read from it.
    _mesh = mesh;
    const SavedBindings saved;
    // The new vertex array is bound before upload, so the element-buffer bindings that upload
    // makes land in it rather than in the caller's array.
    glGenVertexArrays(1, &_vao);
    glBindVertexArray(_vao);
    glGenBuffers(1, &_vertexBuffer);
    // upload runs only when both names are nonzero. Otherwise _uploaded is false and every draw
    // reports false.
    _uploaded = _vao != 0 && _vertexBuffer != 0 && upload(correctUsage(usage), "GLVAOImpl::GLVAOImpl");
    if (!_uploaded)
        ULVO_TRACE("GLVAOImpl::GLVAOImpl: the mesh was not uploaded; nothing will be drawn");
    saved.restore();
}

GLVAOImpl::~GLVAOImpl()
{
    releaseGLObjects();
}

// Uploads _mesh into the buffers with _vao bound: grows or shrinks the index
// buffers to the mesh's primitive count and records what each one holds.
// Success is read from the buffers themselves, not from the GL error flag:
// an error another step left pending is that step's to report, and must
// neither fail this upload nor be taken from it. An error raised here stays
// pending for the caller's next check.
bool GLVAOImpl::upload(GLenum usage, const char* function)
{
    const Mesh3D* mesh = _mesh.get();
    // A null mesh is uploaded as zero vertices and zero primitives. This deletes every index
    // buffer and leaves an empty vertex buffer.
    const int vertexCount = mesh ? mesh->getVertexCount() : 0;
    const int primitiveCount = mesh ? mesh->getPrimitiveCount() : 0;

    glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    // The 64-bit product keeps a large vertex count from wrapping before fillBuffer's INT_MAX
    // check.
    const bool verticesUploaded = fillBuffer(GL_ARRAY_BUFFER, static_cast<std::int64_t>(vertexCount) * sizeof(Vertex),
                                             mesh ? mesh->getVertices() : nullptr, usage);
    bool ok = verticesUploaded;
    if (!verticesUploaded)
        ULVO_TRACE("%s: the vertex buffer did not take %d vertices; nothing will be drawn", function, vertexCount);

    const auto wanted = static_cast<std::size_t>(primitiveCount);
    // There is one index buffer per primitive. Going from 5 primitives to 3 deletes buffers 3 and
    // 4; going from 3 to 5 generates two new names and appends them with no indices.
    if (_indexBuffers.size() > wanted) {
        std::vector<GLuint> surplus;
        for (std::size_t i = wanted; i < _indexBuffers.size(); ++i)
            surplus.push_back(_indexBuffers[i].buffer);
        glDeleteBuffers(static_cast<GLsizei>(surplus.size()), surplus.data());
        _indexBuffers.resize(wanted);
    } else if (_indexBuffers.size() < wanted) {
        std::vector<GLuint> added(wanted - _indexBuffers.size());
        glGenBuffers(static_cast<GLsizei>(added.size()), added.data());
        for (GLuint name : added)
            _indexBuffers.push_back({name, GL_TRIANGLES, 0});
    }

    for (int i = 0; i < primitiveCount; ++i) {
        const DrawablePrimitive* primitive = mesh->getPrimitives()[i].get();
        const bool hasIndices = primitive && primitive->indices && primitive->indexCount > 0;
        // A generated name of 0 fails the whole upload, but the loop goes on so every other entry
        // still gets its record.
        ok = ok && _indexBuffers[static_cast<std::size_t>(i)].buffer != 0;
        const GLsizei count = hasIndices ? primitive->indexCount : 0;
        IndexBuffer& entry = _indexBuffers[static_cast<std::size_t>(i)];
        // A null primitive keeps its slot and buffer, uploaded empty as triangles, so buffer i
        // always belongs to primitive i.
        entry.primitiveType = primitive ? primitive->primitiveType : GL_TRIANGLES;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, entry.buffer);
        const bool indicesUploaded = fillBuffer(GL_ELEMENT_ARRAY_BUFFER,
                                                static_cast<std::int64_t>(count) * sizeof(std::uint32_t),
                                                hasIndices ? primitive->indices : nullptr, usage);
        if (!indicesUploaded)
            ULVO_TRACE("%s: index buffer %d did not take %d indices", function, i, count);
        ok = ok && indicesUploaded;
        // When the vertex buffer failed, every record keeps a count of 0, so no draw can reference
        // vertices GL never received.
        entry.indexCount = verticesUploaded && indicesUploaded ? count : 0;
    }
    return ok;
}

bool GLVAOImpl::drawAttributes(const Attribute* attributes, int count, const char* function)
{
    // Only a missing vertex array stops the draw early. A partial upload still draws the records
    // that took, and _uploaded then makes the result false.
    if (_vao == 0)
        return false;
    const SavedBindings saved;
    glBindVertexArray(_vao);
    // The array buffer must be bound while glVertexAttribPointer runs, because each pointer refers
    // to the buffer bound at that call.
    glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);

    for (int i = 0; i < count; ++i) {
        const Attribute& a = attributes[i];
        // Negative locations, such as the -1 GLProgram keeps for an attribute the shader lacks,
        // are skipped here and in the disable loop below.
        if (a.location < 0)
            continue;
        glEnableVertexAttribArray(static_cast<GLuint>(a.location));
        glVertexAttribPointer(static_cast<GLuint>(a.location), a.components, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              byteOffset(a.offset));
    }

    // Records with a count of 0, from empty primitives or failed uploads, are skipped. Every other
    // record binds its own element buffer and draws from offset 0 of it.
    for (const IndexBuffer& entry : _indexBuffers) {
        if (entry.indexCount <= 0)
            continue;
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, entry.buffer);
        glDrawElements(entry.primitiveType, entry.indexCount, GL_UNSIGNED_INT, nullptr);
    }

    // Only the arrays this call enabled are disabled, so the next draw with another layout does
    // not inherit them.
    for (int i = 0; i < count; ++i) {
        if (attributes[i].location >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(attributes[i].location));
    }
    saved.restore();
    // One check for the whole draw: an error raised by the caller's step
    // before it would show here too, and fail this draw rather than vanish.
    return GL_STEP_OK(function) && _uploaded;
}

bool GLVAOImpl::draw(GLint positionLocation, GLint colorLocation, GLint texcoordLocation)
{
    // Offsets are taken from the Vertex members, so each layout follows the struct's fields
    // wherever they sit.
    const Attribute attributes[] = {{positionLocation, 4, offsetof(Vertex, x)},
                                    {colorLocation, 4, offsetof(Vertex, r)},
                                    {texcoordLocation, 2, offsetof(Vertex, s)}};
    return drawAttributes(attributes, 3, "GLVAOImpl::draw");
}

bool GLVAOImpl::drawUlvoLUTMappedMesh(GLint positionLocation, GLint texcoordLLocation, GLint texcoordRLocation,
                                      GLint vertexIndexLocation)
{
    // The LUT layout reads its left and right coordinates from the r g and b a fields, and the
    // vertex index from s t.
    const Attribute attributes[] = {{positionLocation, 4, offsetof(Vertex, x)},
                                    {texcoordLLocation, 2, offsetof(Vertex, r)},
                                    {texcoordRLocation, 2, offsetof(Vertex, b)},
                                    {vertexIndexLocation, 2, offsetof(Vertex, s)}};
    return drawAttributes(attributes, 4, "GLVAOImpl::drawUlvoLUTMappedMesh");
}

bool GLVAOImpl::drawUlvoMesh(GLint positionLocation, GLint vertexRoleLocation, GLint vertexIndexLocation)
{
    const Attribute attributes[] = {{positionLocation, 4, offsetof(Vertex, x)},
                                    {vertexRoleLocation, 1, offsetof(Vertex, a)},
                                    {vertexIndexLocation, 2, offsetof(Vertex, s)}};
    return drawAttributes(attributes, 3, "GLVAOImpl::drawUlvoMesh");
}

bool GLVAOImpl::refreshData(AutoRef<Mesh3D> mesh, GLenum usage)
{
    // The mesh reference is replaced even when the vertex array is gone. Nothing is then uploaded,
    // and false is returned.
    _mesh = mesh;
    if (_vao == 0)
        return false;
    const SavedBindings saved;
    glBindVertexArray(_vao);
    // The same buffers are refilled: the vertex buffer keeps its name, and the index buffers are
    // grown or trimmed to the new primitive count.
    _uploaded = upload(correctUsage(usage), "GLVAOImpl::refreshData");
    saved.restore();
    return _uploaded;
}

void GLVAOImpl::releaseGLObjects()
{
    // All index buffer names go to one delete call. Clearing the vector makes a second release
    // delete nothing.
    if (!_indexBuffers.empty()) {
        std::vector<GLuint> names;
        for (const IndexBuffer& entry : _indexBuffers)
            names.push_back(entry.buffer);
        glDeleteBuffers(static_cast<GLsizei>(names.size()), names.data());
        _indexBuffers.clear();
    }
    if (_vertexBuffer != 0) {
        glDeleteBuffers(1, &_vertexBuffer);
        _vertexBuffer = 0;
    }
    if (_vao != 0) {
        glDeleteVertexArrays(1, &_vao);
        _vao = 0;
    }
    _uploaded = false;
    // Dropping the mesh reference means a released object no longer keeps the mesh alive.
    _mesh = AutoRef<Mesh3D>();
}

// The mesh is uploaded at once, so the GL context must already be current when a GLVAO is
// constructed.
GLVAO::GLVAO(AutoRef<Mesh3D> mesh, GLenum usage)
    : impl(new GLVAOImpl(mesh, usage))
{
}

GLVAO::~GLVAO()
{
    releaseGLObjects();
}

bool GLVAO::draw(GLint positionLocation, GLint colorLocation, GLint texcoordLocation)
{
    return impl && impl->draw(positionLocation, colorLocation, texcoordLocation);
}

bool GLVAO::drawUlvoLUTMappedMesh(GLint positionLocation, GLint texcoordLLocation, GLint texcoordRLocation,
                                  GLint vertexIndexLocation)
{
    return impl && impl->drawUlvoLUTMappedMesh(positionLocation, texcoordLLocation, texcoordRLocation,
                                               vertexIndexLocation);
}

bool GLVAO::drawUlvoMesh(GLint positionLocation, GLint vertexRoleLocation, GLint vertexIndexLocation)
{
    return impl && impl->drawUlvoMesh(positionLocation, vertexRoleLocation, vertexIndexLocation);
}

bool GLVAO::refreshData(AutoRef<Mesh3D> mesh, GLenum usage)
{
    return impl && impl->refreshData(mesh, usage);
}

void GLVAO::releaseGLObjects()
{
    // Deleting the impl releases its GL objects through its destructor. With impl null afterwards,
    // each forwarder returns false, and a second release or the destructor deletes nothing.
    delete impl;
    impl = nullptr;
}
