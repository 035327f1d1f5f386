/*
 * Manages an off-screen framebuffer with one colour attachment. Every constructor ends in the full
 * one, which records the format and whether the texture is owned, then calls resizeIfNecessary.
 * That call checks the size against GL_MAX_TEXTURE_SIZE and the read-back limit and hands over to
 * build, which creates the framebuffer and, if owned, the texture while keeping the caller's
 * framebuffer and texture bindings. blit saves the current framebuffer binding and binds this one,
 * and unblit binds the saved one again, so the two go in pairs. releaseGLObjects is the single
 * teardown and always clears valid.
 */
#include "ulvolib/glrendertexture.h"

#include "platform/win32/trace.h"
#include "ulvolib/openglhelper.h"

#include <climits>
#include <cstdint>

namespace {

// The product is formed in long long from the first factor on, so a byte count above INT_MAX is
// compared as its true value rather than a wrapped int.
long long pixelBytes(int width, int height, GLenum format, GLenum type)
{
    return static_cast<long long>(width) * height * getGLFormatComponents(format) * getGLTypeSize(type);
}

} // namespace

GLRenderTexture::GLRenderTexture(int width, int height)
    : GLRenderTexture(0, GL_TEXTURE_2D, width, height, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_REPEAT, GL_REPEAT)
{
}

GLRenderTexture::GLRenderTexture(GLuint texture, GLenum target, int width, int height)
    : GLRenderTexture(texture, target, width, height, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_REPEAT, GL_REPEAT)
{
}

GLRenderTexture::GLRenderTexture(GLuint texture, GLenum target, int width, int height, GLint internalFormat,
                                 GLenum format, GLenum type)
    : GLRenderTexture(texture, target, width, height, internalFormat, format, type, GL_REPEAT, GL_REPEAT)
{
}

// ownsTexture is fixed here for the object's life: build creates a texture and releaseGLObjects
// deletes it only when the name passed in was 0.
GLRenderTexture::GLRenderTexture(GLuint texture, GLenum target, int width, int height, GLint internalFormat,
                                 GLenum format, GLenum type, GLint wrapS, GLint wrapT)
    : texture(texture)
    , target(target)
    , ownsTexture(texture == 0)
    , format(format)
    , internalFormat(internalFormat)
    , type(type)
    , wrapS(wrapS)
    , wrapT(wrapT)
{
    // isValid() tells whether the target was made.
    static_cast<void>(resizeIfNecessary(width, height));
}

GLRenderTexture::~GLRenderTexture()
{
    releaseGLObjects();
}

void GLRenderTexture::blit()
{
    // The binding is saved before the validity check, so an unblit after a refused blit rebinds
    // the framebuffer that was already bound and changes nothing.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    if (!valid) {
        ULVO_TRACE("GLRenderTexture::blit: the target is not usable; the framebuffer binding stays\n");
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

void GLRenderTexture::unblit()
{
    // Binds whatever the last blit recorded; without any blit the recorded value is its initial 0,
    // the default framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
}

bool GLRenderTexture::resizeIfNecessary(int width, int height)
{
    // An unchanged size on a valid target returns without touching GL. An invalid target is
    // rebuilt even at the same size, which is how the constructor's first call gets through with
    // _width and _height still 0.
    if (valid && width == _width && height == _height)
        return false;

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The byte limit is the same one getPixelDataSize applies, so any size accepted here also
    // yields a nonzero read-back size.
    if (width < 1 || height < 1 || width > maxSize || height > maxSize
        || pixelBytes(width, height, format, type) > INT_MAX) {
        ULVO_TRACE("GLRenderTexture::resizeIfNecessary: size %d x %d refused (GL_MAX_TEXTURE_SIZE %d)\n", width,
                   height, maxSize);
        // A refused size also tears down the old target, leaving isValid false and the size 0 x 0
        // rather than a framebuffer of the old size.
        releaseGLObjects();
        _width = _height = 0;
        return false;
    }
    return build(width, height);
}

bool GLRenderTexture::build(int width, int height)
{
    _width = width;
    _height = height;

    // The caller's draw and read framebuffer bindings and its 2D texture binding are captured
    // before anything is bound, so build can put them back. The rectangle binding is captured only
    // when the target uses it.
    GLint drawBinding = 0, readBinding = 0, texture2D = 0, targetBinding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D);
    if (target == GL_TEXTURE_RECTANGLE)
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &targetBinding);

    // After releaseGLObjects deletes this name, the old name is kept only as a number to compare
    // with, so the successor lambda below can redirect a binding that still points at it.
    const GLuint oldFramebuffer = framebuffer;
    releaseGLObjects();

    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (ownsTexture) {
        glGenTextures(1, &texture);
        glBindTexture(target, texture);
        setLinearSampling(target, wrapS, wrapT);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Null data allocates width x height of storage without uploading any pixels.
        glTexImage2D(target, 0, internalFormat, width, height, 0, format, type, nullptr);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
    // A GL error from any step above, or a status other than complete, marks the target invalid.
    const GLenum error = CHECK_GL_ERROR("GLRenderTexture::resizeIfNecessary");
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    valid = error == GL_NO_ERROR && status == GL_FRAMEBUFFER_COMPLETE;
    if (!valid) {
        ULVO_TRACE("GLRenderTexture::resizeIfNecessary: %d x %d framebuffer not usable (status 0x%04X, error 0x%04X)\n",
                   width, height, status, error);
        releaseGLObjects();
        _width = _height = 0;
    }

    // A binding of the framebuffer just replaced (a resize while blitted)
    // goes to its successor, never to the deleted name.
    const auto successor = [&](GLint binding) {
        // For example, if blit had bound framebuffer 5 and this resize replaced it with 7, the
        // draw and read bindings of 5 become 7. If the rebuild failed, framebuffer is 0 and they
        // fall back to the default framebuffer.
        return oldFramebuffer != 0 && static_cast<GLuint>(binding) == oldFramebuffer ? framebuffer
                                                                                   : static_cast<GLuint>(binding);
    };
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, successor(drawBinding));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, successor(readBinding));
    // The rectangle binding is put back only when this call bound a rectangle texture itself. The
    // 2D binding is put back in every case.
    if (ownsTexture && target == GL_TEXTURE_RECTANGLE)
        glBindTexture(target, static_cast<GLuint>(targetBinding));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2D));
    // A GL error while restoring the bindings also voids a target that had just passed. The &&
    // keeps a second teardown from running when the target was already invalid.
    if (!GL_STEP_OK("GLRenderTexture::resizeIfNecessary") && valid) {
        releaseGLObjects();
        _width = _height = 0;
    }
    return valid;
}

int GLRenderTexture::copyPixelData(void* buffer, int offset)
{
    const int size = getPixelDataSize();
    // An invalid or empty target, a null buffer or a negative offset writes nothing and returns 0.
    // Otherwise the buffer must hold at least offset plus getPixelDataSize() bytes.
    if (!valid || _width < 1 || _height < 1 || size <= 0 || buffer == nullptr || offset < 0) {
        ULVO_TRACE("GLRenderTexture::copyPixelData() Error : _width = %d, _height = %d", _width, _height);
        return 0;
    }
    // The read-back is sized tightly packed: no row padding, no skips, and
    // into client memory even when a pixel-pack buffer is bound.
    GLint alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, packBuffer = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // blit binds GL_FRAMEBUFFER, which sets both the draw and read bindings, so a read between
    // blit and unblit reads this target.
    glReadPixels(0, 0, _width, _height, format, type, static_cast<std::uint8_t*>(buffer) + offset);
    const GLenum error = CHECK_GL_ERROR("GLRenderTexture::copyPixelData");

    // The caller's pack state and pack-buffer binding are put back whether or not the read raised
    // an error.
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    glFlush();
    return error == GL_NO_ERROR ? size : 0;
}

int GLRenderTexture::copyPixelDataFromPBO()
{
    ULVO_TRACE("GLRenderTexture::copyPixelDataFromPBO : success = %d", 0);
    return 0;
}

int GLRenderTexture::getPixelDataSize() const
{
    const long long bytes = pixelBytes(_width, _height, format, type);
    // A zero-sized target, or a byte count above INT_MAX, reports 0, the same value copyPixelData
    // returns on failure.
    return bytes > 0 && bytes <= INT_MAX ? static_cast<int>(bytes) : 0;
}

void GLRenderTexture::releaseGLObjects()
{
    // A caller's texture is left alone, while the framebuffer is always deleted. Both names go to
    // 0, so a second call deletes nothing more.
    if (ownsTexture && texture != 0) {
        glDeleteTextures(1, &texture);
        texture = 0;
    }
    if (framebuffer != 0) {
        glDeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
    }
    valid = false;
}
