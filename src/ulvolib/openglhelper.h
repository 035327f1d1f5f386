#pragma once
// Free GL helpers of the rendering library: shader compilation, pixel sizes,
// vertices, power-of-two sizes, quad placement and the GL error check.
// All of them run on the thread whose GL context is current.

#include <epoxy/gl.h>

#include <cstdint>

// The library's vertex: position, colour, texture coordinate (40 bytes).
struct Vertex {
    float x, y, z, w;
    float r, g, b, a;
    float s, t;
};
static_assert(sizeof(Vertex) == 40, "vertex buffers use a 40-byte stride");

// Reads the GL error flag once and traces a pending error with its origin.
// Returns the error (GL_NO_ERROR when none). Reading clears the flag, so
// the step that checks owns the error: it fails, or nobody will see it.
[[nodiscard]] GLenum checkGLError(const char* function, const char* file, int line);
#define CHECK_GL_ERROR(function) checkGLError((function), __FILE__, __LINE__)
// True when no GL error was pending (read once, as above).
#define GL_STEP_OK(function) (CHECK_GL_ERROR(function) == GL_NO_ERROR)

// Returns the shader, or 0 when it does not compile (the log is traced).
[[nodiscard]] GLuint compileShader(const char** sources, int sourceCount, GLenum shaderType);

// Returns the linked program, or 0 when a stage does not compile or the
// program does not link (the log is traced). The out-parameters receive the
// shader names (0 on failure).
[[nodiscard]] GLuint compileAndLinkShaderProgram(const char** vertexSources, int vertexCount,
                                                 const char** fragmentSources, int fragmentCount,
                                                 GLuint* vertexShaderOut, GLuint* fragmentShaderOut);
[[nodiscard]] GLuint compileAndLinkShaderProgram(const char** vertexSources, int vertexCount,
                                   const char** fragmentSources, int fragmentCount);

// Linear minification and magnification with the given wrap, for the
// texture bound to target.
void setLinearSampling(GLenum target, GLint wrapS, GLint wrapT);

using TextureFillCallback = void (*)(void* pixels, int width, int height, void* userData);
[[nodiscard]] bool createOrUpdateRGBATexture(GLuint* texture, int width, int height, void** textureData,
                               int* textureDataSize, TextureFillCallback fill, void* userData);

// Bytes per component of a pixel transfer type; 0 for an unknown type.
int getGLTypeSize(GLenum type);
// Components per pixel of a pixel transfer format.
int getGLFormatComponents(GLenum format);

Vertex makeVertex(float x, float y, float z, float w, float r, float g, float b, float a, float s, float t);

std::uint32_t nextPowerOfTwo(std::uint32_t n);

// Places the quad from -1 to 1 on a pixel rectangle of the viewport, turned
// by one of eight orientations; column-major n x n (n = 3 or 4).
float* screenMatrix(float* out, int n, float viewportX, float viewportY, float viewportWidth,
                    float viewportHeight, float rectX, float rectY, float rectWidth, float rectHeight,
                    int orientation);
float* screenMatrix3x3(float* out, float viewportX, float viewportY, float viewportWidth,
                       float viewportHeight, float rectX, float rectY, float rectWidth, float rectHeight,
                       int orientation);
float* screenMatrix4x4(float* out, float viewportX, float viewportY, float viewportWidth,
                       float viewportHeight, float rectX, float rectY, float rectWidth, float rectHeight,
                       int orientation);
