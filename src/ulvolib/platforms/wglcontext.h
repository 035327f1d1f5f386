#pragma once
// The off-screen GL context of a rendering thread, with a framebuffer of the
// output size that makeCurrent binds. On Linux it is an EGL context on
// Mesa's surfaceless platform; the window argument is ignored.

#include "platform/win32/windef.h"

#include <epoxy/gl.h>

class WGLContext {
public:
    // Creates the context and its framebuffer and returns with the thread's
    // previous context current again. isValid() tells whether it worked.
    WGLContext(HWND window, int width, int height);
    virtual ~WGLContext();
    WGLContext(const WGLContext&) = delete;
    WGLContext& operator=(const WGLContext&) = delete;

    bool isValid() const;
    // Makes the context current on this thread and binds its framebuffer.
    [[nodiscard]] bool makeCurrent();
    void flush();
    // Frees everything; safe to call twice. The last context to go takes
    // the renderer's threads and caches with it.
    void release();

    GLuint getFramebuffer() const { return framebuffer; }
    GLuint getColorTexture() const { return colorTexture; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    void* display = nullptr;       // EGLDisplay
    void* renderContext = nullptr; // EGLContext
    GLuint framebuffer = 0;
    GLuint colorTexture = 0;
    int width = 0;
    int height = 0;
};
