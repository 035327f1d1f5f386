/*
 * Wraps the GL calls the rest of the library repeats: error checks that trace where a failure came
 * from, shader compiling and linking that trace the driver's log and return 0 on failure, and RGBA
 * texture upload through a fill callback into a buffer the caller may keep between calls. It also
 * has pixel size tables for transfer types and formats, and matrices that place the -1..1 quad on
 * a pixel rectangle. Every GL call here acts on the context current on the calling thread. The
 * texture helpers act on whatever texture is bound, and createOrUpdateRGBATexture leaves
 * GL_TEXTURE_2D unbound when it returns.
 */
#include "ulvolib/openglhelper.h"

#include "platform/win32/trace.h"

#include <cmath>
#include <cstdlib>
#include <vector>

GLenum checkGLError(const char* function, const char* file, int line)
{
    // Only one error flag is read per call; if the driver has queued several, the later ones wait
    // for the next check.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        ulvo::TraceA(file, line, "OpenGL error 0x%04X in %s %s %d\n", error, file, function, line);
    return error;
}

namespace {

// Fetches a shader's compile log or a program's link log as a string, empty when the driver
// reports no log.
std::string readInfoLog(GLuint object, bool isProgram)
{
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return {};
    // GL's length counts the terminating null, and the extra zeroed byte keeps the buffer
    // terminated even if the driver writes less than it reported.
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    if (isProgram)
        glGetProgramInfoLog(object, length, nullptr, log.data());
    else
        glGetShaderInfoLog(object, length, nullptr, log.data());
    // Building the string from data() stops at the first null, so trailing zeros never end up in
    // it.
    return log.data();
}

} // namespace

GLuint compileShader(const char** sources, int sourceCount, GLenum shaderType)
{
    const GLuint shader = glCreateShader(shaderType);
    if (shader == 0) {
        ULVO_TRACE("compileShader: glCreateShader(%d) failed\n", static_cast<int>(shaderType));
        return 0;
    }
    // A null length array makes GL read each source up to its terminating null, and the sources
    // are joined in order into one shader.
    glShaderSource(shader, sourceCount, sources, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return shader;

    // A shader that does not compile is reported and not handed out.
    ULVO_TRACE("ShaderType=%d : %s\nSource(s):\n", static_cast<int>(shaderType), readInfoLog(shader, false).c_str());
    for (int i = 0; i < sourceCount; ++i)
        ULVO_TRACE("%s\n", sources[i] ? sources[i] : "");
    glDeleteShader(shader);
    return 0;
}

GLuint compileAndLinkShaderProgram(const char** vertexSources, int vertexCount,
                                   const char** fragmentSources, int fragmentCount,
                                   GLuint* vertexShaderOut, GLuint* fragmentShaderOut)
{
    // Both stages are compiled even when the first fails, so both logs reach the trace.
    const GLuint vertexShader = compileShader(vertexSources, vertexCount, GL_VERTEX_SHADER);
    const GLuint fragmentShader = compileShader(fragmentSources, fragmentCount, GL_FRAGMENT_SHADER);
    // The outputs are cleared before any failure can return, so every failing path leaves them 0.
    if (vertexShaderOut)
        *vertexShaderOut = 0;
    if (fragmentShaderOut)
        *fragmentShaderOut = 0;
    if (vertexShader == 0 || fragmentShader == 0) {
        if (vertexShader)
            glDeleteShader(vertexShader);
        if (fragmentShader)
            glDeleteShader(fragmentShader);
        return 0;
    }

    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    // The shaders live on inside the program until it is deleted.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    if (status != GL_TRUE) {
        ULVO_TRACE("%s\n", readInfoLog(program, true).c_str());
        // Deleting the program also releases the shaders already flagged for deletion, because
        // they are then attached to nothing.
        glDeleteProgram(program);
        return 0;
    }
    if (vertexShaderOut)
        *vertexShaderOut = vertexShader;
    if (fragmentShaderOut)
        *fragmentShaderOut = fragmentShader;
    return program;
}

GLuint compileAndLinkShaderProgram(const char** vertexSources, int vertexCount,
                                   const char** fragmentSources, int fragmentCount)
{
    return compileAndLinkShaderProgram(vertexSources, vertexCount, fragmentSources, fragmentCount, nullptr, nullptr);
}

bool createOrUpdateRGBATexture(GLuint* texture, int width, int height, void** textureData,
                               int* textureDataSize, TextureFillCallback fill, void* userData)
{
    if (!texture || width <= 0 || height <= 0)
        return false;
    // Computed in 64 bits so the check catches sizes that overflow int: 32768 x 16384 x 4 is 2^31
    // bytes, one past INT32_MAX, and is refused.
    const long long needed = static_cast<long long>(width) * height * 4;
    if (needed > INT32_MAX)
        return false;

    void* localData = nullptr;
    int localSize = 0;
    void** data = textureData ? textureData : &localData;
    int* size = textureDataSize ? textureDataSize : &localSize;
    if (!textureData || !textureDataSize) {
        data = &localData;
        size = &localSize;
    }

    // A nonzero name is reused and its image replaced; only a zero name gets a new texture.
    if (*texture == 0)
        glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    setLinearSampling(GL_TEXTURE_2D, GL_REPEAT, GL_REPEAT);

    // The caller's buffer is kept when it is large enough and replaced when it is not. The old
    // contents are freed, not copied, so fill must write every pixel. If malloc fails the recorded
    // size drops to 0 and the call returns false.
    if (!*data || *size < needed) {
        std::free(*data);
        *data = std::malloc(static_cast<size_t>(needed));
        *size = *data ? static_cast<int>(needed) : 0;
    }
    bool ok = *data != nullptr;
    if (ok) {
        // Without a callback the buffer is uploaded as it stands, such as pixels the caller wrote
        // there between calls.
        if (fill)
            fill(*data, width, height, userData);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, *data);
        ok = CHECK_GL_ERROR("createOrUpdateRGBATexture") == GL_NO_ERROR;
    }
    // Unbinds GL_TEXTURE_2D on every path, success or failure.
    glBindTexture(GL_TEXTURE_2D, 0);
    // A temporary buffer never outlives the call; a caller-supplied one is handed back through
    // textureData for reuse.
    if (data == &localData)
        std::free(localData);
    return ok;
}

void setLinearSampling(GLenum target, GLint wrapS, GLint wrapT)
{
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapS);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapT);
}

// Packed types count as the size of the whole packed pixel: GL_UNSIGNED_SHORT_5_6_5 returns 2 for
// three components.
int getGLTypeSize(GLenum type)
{
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5:
    case 0x85BA: // GL_UNSIGNED_SHORT_8_8_APPLE
    case 0x85BB: // GL_UNSIGNED_SHORT_8_8_REV_APPLE
        return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
        return 4;
    default:
        return 0;
    }
}

// Any format not listed, unknown ones included, counts as four components, so this never returns
// 0.
int getGLFormatComponents(GLenum format)
{
    switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_RED_INTEGER:
        return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_RG:
    case GL_RG_INTEGER:
        return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
        return 3;
    default:
        return 4;
    }
}

// The arguments follow the field order of Vertex: position, colour, then texture coordinate.
Vertex makeVertex(float x, float y, float z, float w, float r, float g, float b, float a, float s, float t)
{
    return Vertex{x, y, z, w, r, g, b, a, s, t};
}

// Rounds up by copying the highest set bit of n - 1 into every lower bit and adding one. For 5, v
// is 4 (100b), becomes 111b, and 8 is returned. For 8, v is 7 and 8 is returned, so exact powers
// stay. 1 gives 1, while 0 and anything above 2^31 wrap to 0.
std::uint32_t nextPowerOfTwo(std::uint32_t n)
{
    std::uint32_t v = n - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

float* screenMatrix(float* out, int n, float viewportX, float viewportY, float viewportWidth,
                    float viewportHeight, float rectX, float rectY, float rectWidth, float rectHeight,
                    int orientation)
{
    // A null buffer, or a size other than 3 or 4, is returned untouched.
    if (!out || (n != 3 && n != 4))
        return out;
    // Writes the identity: the diagonal entries lie n + 1 apart, at 0, 4 and 8 for n = 3.
    for (int i = 0; i < n * n; ++i)
        out[i] = (i % (n + 1) == 0) ? 1.0f : 0.0f;
    // A zero or non-finite viewport has no pixels to map to: leave the identity.
    if (!(std::isfinite(viewportWidth) && std::isfinite(viewportHeight)) || viewportWidth == 0.0f || viewportHeight == 0.0f) {
        ULVO_TRACE("screenMatrix: empty viewport %f x %f\n", viewportWidth, viewportHeight);
        return out;
    }

    const float sx = rectWidth / viewportWidth;
    const float sy = rectHeight / viewportHeight;
    // The rectangle's centre in normalised device coordinates. For a 200-pixel-wide viewport at 0
    // and a rectangle at x 50, 100 wide, sx is 0.5 and tx is (100 + 100) / 200 - 1 = 0, so the
    // quad covers pixels 50 to 150.
    const float tx = ((rectX - viewportX) * 2 + rectWidth) / viewportWidth - 1;
    const float ty = ((rectY - viewportY) * 2 + rectHeight) / viewportHeight - 1;

    float m00 = sx, m10 = 0, m01 = 0, m11 = sy;
    // Orientations 1, 6 and 7 mirror x, both axes, or y. Orientations 2 to 5 swap the axes, so the
    // quad's y spans the rectangle's width and its x spans the height. Any other value keeps the
    // unturned scale.
    switch (orientation) {
    case 1: m00 = -sx; m10 = 0; m01 = 0; m11 = sy; break;
    case 2: m00 = 0; m10 = sy; m01 = -sx; m11 = 0; break;
    case 3: m00 = 0; m10 = sy; m01 = sx; m11 = 0; break;
    case 4: m00 = 0; m10 = -sy; m01 = sx; m11 = 0; break;
    case 5: m00 = 0; m10 = -sy; m01 = -sx; m11 = 0; break;
    case 6: m00 = -sx; m10 = 0; m01 = 0; m11 = -sy; break;
    case 7: m00 = sx; m10 = 0; m01 = 0; m11 = -sy; break;
    default: break;
    }
    // Column-major: out[0] and out[1] are the first column, out[n] and out[n + 1] the second. The
    // translation goes in the first two rows of the last column, which holds for both n = 3 and n
    // = 4.
    out[0] = m00;
    out[1] = m10;
    out[n] = m01;
    out[n + 1] = m11;
    out[(n - 1) * n] = tx;
    out[(n - 1) * n + 1] = ty;
    return out;
}

float* screenMatrix3x3(float* out, float viewportX, float viewportY, float viewportWidth,
                       float viewportHeight, float rectX, float rectY, float rectWidth, float rectHeight,
                       int orientation)
{
    return screenMatrix(out, 3, viewportX, viewportY, viewportWidth, viewportHeight, rectX, rectY, rectWidth, rectHeight, orientation);
}

float* screenMatrix4x4(float* out, float viewportX, float viewportY, float viewportWidth,
                       float viewportHeight, float rectX, float rectY, float rectWidth, float rectHeight,
                       int orientation)
{
    return screenMatrix(out, 4, viewportX, viewportY, viewportWidth, viewportHeight, rectX, rectY, rectWidth, rectHeight, orientation);
}
