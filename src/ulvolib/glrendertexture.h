#pragma once
// An off-screen colour target: a framebuffer object with one colour texture,
// bound by blit, drawn into, and unbound by unblit, which restores the
// framebuffer bound before. Created, used and destroyed on the thread whose
// GL context is current.

#include <epoxy/gl.h>

class GLRenderTexture {
public:
    GLRenderTexture(int width, int height);
    GLRenderTexture(GLuint texture, GLenum target, int width, int height);
    GLRenderTexture(GLuint texture, GLenum target, int width, int height, GLint internalFormat, GLenum format,
                    GLenum type);
    // A texture name of 0 makes the object create (and own) its texture; a
    // caller's texture is attached as it is and never deleted here.
    GLRenderTexture(GLuint texture, GLenum target, int width, int height, GLint internalFormat, GLenum format,
                    GLenum type, GLint wrapS, GLint wrapT);
    virtual ~GLRenderTexture();
    GLRenderTexture(const GLRenderTexture&) = delete;
    GLRenderTexture& operator=(const GLRenderTexture&) = delete;

    // True when the framebuffer is complete at the current size. A size of
    // 0 or less, above GL_MAX_TEXTURE_SIZE or too large to read back, and
    // an incomplete framebuffer leave the object invalid (traced).
    bool isValid() const { return valid; }

    void blit();
    void unblit();
    // Rebuilds the target for a new size; true when it was rebuilt. False
    // when the size is unchanged or refused (then isValid() is false).
    bool resizeIfNecessary(int width, int height);
    // Reads the whole target, tightly packed, from the framebuffer bound for
    // reading into buffer + offset; returns the bytes written (0 on failure).
    [[nodiscard]] int copyPixelData(void* buffer, int offset);
    int copyPixelDataFromPBO();
    // Bytes of a tightly packed read-back of the whole target.
    int getPixelDataSize() const;
    GLuint getFramebuffer() const { return framebuffer; }
    GLuint getTexture() const { return texture; }
    void releaseGLObjects();

private:
    bool build(int width, int height);

    GLint savedFramebuffer = 0;
    GLuint framebuffer = 0;
    GLuint texture = 0;
    GLenum target = GL_TEXTURE_2D;
    bool ownsTexture = false;
    int _width = 0;
    int _height = 0;
    GLenum format = GL_RGBA;
    GLint internalFormat = GL_RGBA;
    GLenum type = GL_UNSIGNED_BYTE;
    GLint wrapS = GL_REPEAT;
    GLint wrapT = GL_REPEAT;
    bool valid = false;
};
