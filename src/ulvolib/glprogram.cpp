/*
 * Builds a GL program from arrays of vertex and fragment sources and, when it links, looks up the
 * shared attribute and uniform locations once so callers never query them by name. The destructor
 * deletes the program only when one was made.
 */
#include "ulvolib/glprogram.h"

#include "platform/win32/trace.h"
#include "ulvolib/openglhelper.h"

GLProgram::GLProgram(const char** vertexSources, int vertexCount, const char** fragmentSources, int fragmentCount)
{
    program = compileAndLinkShaderProgram(vertexSources, vertexCount, fragmentSources, fragmentCount,
                                          &vertexShader, &fragmentShader);
    // A program name of 0 means the build failed, and every cached location keeps its default of
    // -1.
    if (program == 0) {
        ULVO_TRACE("GLProgram: the program did not build; it cannot draw\n");
        return;
    }
    a_position = attribLocation("a_position");
    a_color = attribLocation("a_color");
    a_texCoord = attribLocation("a_texCoord");
    u_texture = uniformLocation("u_texture");
    u_dST = uniformLocation("u_dST");
    u_projectionMat = uniformLocation("u_projectionMat");
    u_cameraMat = uniformLocation("u_cameraMat");
    u_modelMat = uniformLocation("u_modelMat");
    u_screenMatrix = uniformLocation("u_screenMatrix");
}

GLProgram::~GLProgram()
{
    if (program != 0)
        glDeleteProgram(program);
}

GLint GLProgram::attribLocation(const char* name) const
{
    return program != 0 ? glGetAttribLocation(program, name) : -1;
}

GLint GLProgram::uniformLocation(const char* name) const
{
    return program != 0 ? glGetUniformLocation(program, name) : -1;
}
