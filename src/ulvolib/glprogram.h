#pragma once
// A linked GLSL program with the locations of the attributes and uniforms
// the library's simple shaders share, looked up once at construction.
// Created, used and destroyed on the thread whose GL context is current.

#include <epoxy/gl.h>

class GLProgram {
public:
    // Sources are arrays of NUL-terminated strings, concatenated in order.
    GLProgram(const char** vertexSources, int vertexCount, const char** fragmentSources, int fragmentCount);
    virtual ~GLProgram();
    GLProgram(const GLProgram&) = delete;
    GLProgram& operator=(const GLProgram&) = delete;

    // False when a stage did not compile or the program did not link (the
    // reason is traced); such a program has no name and every location is -1.
    bool isLinked() const { return program != 0; }

    GLuint getProgram() const { return program; }
    GLuint getVertexShader() const { return vertexShader; }
    GLuint getFragmentShader() const { return fragmentShader; }

    // Attribute locations, -1 when the program has no such active attribute.
    GLint aPosition() const { return a_position; }
    GLint aColor() const { return a_color; }
    GLint aTexCoord() const { return a_texCoord; }
    // Uniform locations, -1 when absent.
    GLint uTexture() const { return u_texture; }
    GLint uDST() const { return u_dST; }
    GLint uProjectionMat() const { return u_projectionMat; }
    GLint uCameraMat() const { return u_cameraMat; }
    GLint uModelMat() const { return u_modelMat; }
    GLint uScreenMatrix() const { return u_screenMatrix; }

protected:
    // Lookups for subclasses; -1 when the program did not link.
    GLint attribLocation(const char* name) const;
    GLint uniformLocation(const char* name) const;

    GLuint program = 0;
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    GLint a_position = -1;
    GLint a_color = -1;
    GLint a_texCoord = -1;
    GLint u_texture = -1;
    GLint u_dST = -1;
    GLint u_projectionMat = -1;
    GLint u_cameraMat = -1;
    GLint u_modelMat = -1;
    GLint u_screenMatrix = -1;
};
