/*
 * Creates an off-screen desktop OpenGL context through EGL on a surfaceless display, with a
 * framebuffer whose colour attachment is an RGBA texture of the requested size. The constructor
 * takes a display reference, binds the OpenGL API, creates a compatibility context and makes it
 * current. It then checks the GL version and texture limit and builds the framebuffer, saving and
 * restoring the GL bindings it touches. On any failure it undoes each step it took and gives the
 * display reference back; on success it keeps that reference until release. Either way it returns
 * with the thread's previous EGL binding restored, and makeCurrent later rebinds the context and
 * framebuffer.
 */
#include "ulvolib/platforms/wglcontext.h"

#include "platform/gl/egldisplay.h"
#include "platform/win32/trace.h"
#include "ulvolib/openglhelper.h"

#include <epoxy/egl.h>

using ulvo::gl::EglBinding;
using ulvo::gl::eglErrorName;

namespace {

EGLContext createCompatibilityContext(EGLDisplay display)
{
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // With EGL_KHR_no_config_context, EGL_NO_CONFIG_KHR goes straight to eglCreateContext. Without
    // it, the first config that offers desktop GL, pbuffer surfaces and 8 bits per RGBA channel is
    // used.
    if (!ulvo::gl::hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
        const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                        EGL_NONE};
        EGLint count = 0;
        // count < 1 catches a call that succeeds but matches no config.
        if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
            ULVO_TRACE("WGLContext: no EGL config for desktop OpenGL (%s)\n", eglErrorName(eglGetError()));
            return EGL_NO_CONTEXT;
        }
    }
    // 3.0 is the floor; Mesa hands out the highest compatibility version it has.
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT)
        ULVO_TRACE("WGLContext: eglCreateContext failed (%s)\n", eglErrorName(eglGetError()));
    return context;
}

} // namespace

// Every early return leaves display and renderContext null, so isValid() is false; width and
// height are stored whatever happens.
WGLContext::WGLContext(HWND /*window*/, int width, int height)
    : width(width)
    , height(height)
{
    if (width <= 0 || height <= 0) {
        ULVO_TRACE("WGLContext: invalid size %d x %d\n", width, height);
        return;
    }
    // Held while the context lives: the last context to go terminates it.
    const EGLDisplay eglDisplay = ulvo::gl::acquireSurfacelessDisplay();
    if (eglDisplay == EGL_NO_DISPLAY) {
        ULVO_TRACE("WGLContext: no EGL display\n");
        return;
    }
    // Taken before eglBindAPI so that every path below can put back the thread's API and current
    // context.
    const EglBinding previous = EglBinding::current();
    if (!eglBindAPI(EGL_OPENGL_API)) {
        ULVO_TRACE("WGLContext: eglBindAPI(EGL_OPENGL_API) failed (%s)\n", eglErrorName(eglGetError()));
        previous.restore(eglDisplay);
        ulvo::gl::releaseSurfacelessDisplay();
        return;
    }
    const EGLContext context = createCompatibilityContext(eglDisplay);
    if (context == EGL_NO_CONTEXT) {
        previous.restore(eglDisplay);
        ulvo::gl::releaseSurfacelessDisplay();
        return;
    }
    if (!eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        ULVO_TRACE("WGLContext: eglMakeCurrent failed (%s)\n", eglErrorName(eglGetError()));
        eglDestroyContext(eglDisplay, context);
        previous.restore(eglDisplay);
        ulvo::gl::releaseSurfacelessDisplay();
        return;
    }
    // Stored only once the context is current, so the failure path below can null them again.
    display = eglDisplay;
    renderContext = context;

    bool ok = true;
    // epoxy_gl_version gives major * 10 + minor, e.g. 46 for 4.6, hence the / 10 and % 10 in the
    // trace.
    if (epoxy_gl_version() < 30) {
        ULVO_TRACE("WGLContext: OpenGL %d.%d is below 3.0\n", epoxy_gl_version() / 10, epoxy_gl_version() % 10);
        ok = false;
    }
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    // Skipped when the version check already failed. With a maximum of 8192, a 8192 x 4096 target
    // passes and an 8193-wide one fails.
    if (ok && (width > maxTextureSize || height > maxTextureSize)) {
        ULVO_TRACE("WGLContext: size %d x %d exceeds GL_MAX_TEXTURE_SIZE %d\n", width, height, maxTextureSize);
        ok = false;
    }

    if (ok) {
        // Saved so that the thread's GL bindings are left as found; makeCurrent binds the
        // framebuffer again.
        GLint savedFramebuffer = 0, savedRenderbuffer = 0, savedTexture = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &savedRenderbuffer);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);

        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenTextures(1, &colorTexture);
        glBindTexture(GL_TEXTURE_2D, colorTexture);
        setLinearSampling(GL_TEXTURE_2D, GL_REPEAT, GL_REPEAT);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // A null pointer allocates storage only; the contents stay undefined until something
        // renders into them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
        // A GL error or an incomplete framebuffer only sets ok, so the saved bindings below are
        // still restored before giving up.
        if (CHECK_GL_ERROR("WGLContext::WGLContext") != GL_NO_ERROR)
            ok = false;
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            ULVO_TRACE("\nError in framebuffer setup: %d\n", static_cast<int>(status));
            ok = false;
        }
        // A window's context starts with a viewport of the window's size;
        // this one has no window, so give it the framebuffer's.
        glViewport(0, 0, width, height);

        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(savedRenderbuffer));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
    }

    // Reached only with the context current; glDelete* ignore the name 0, so objects that were
    // never generated are harmless here.
    if (!ok) {
        glDeleteTextures(1, &colorTexture);
        glDeleteFramebuffers(1, &framebuffer);
        colorTexture = 0;
        framebuffer = 0;
        eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(eglDisplay, context);
        renderContext = nullptr;
        display = nullptr;
    }
    // Runs on success too, so the constructor leaves the thread's binding as it found it; only a
    // working context keeps the display reference.
    previous.restore(eglDisplay);
    if (!ok)
        ulvo::gl::releaseSurfacelessDisplay();
}

WGLContext::~WGLContext()
{
    release();
}

bool WGLContext::isValid() const
{
    return renderContext != nullptr && framebuffer != 0;
}

bool WGLContext::makeCurrent()
{
    if (!isValid())
        return false;
    // The API is bound again because the EGL API choice is per thread and another caller may have
    // switched it.
    if (!eglBindAPI(EGL_OPENGL_API) || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, renderContext)) {
        ULVO_TRACE("WGLContext::makeCurrent: eglMakeCurrent failed (%s)\n", eglErrorName(eglGetError()));
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return CHECK_GL_ERROR("WGLContext::makeCurrent") == GL_NO_ERROR;
}

void WGLContext::flush()
{
    // Nothing to hand over: the rendering lives in the framebuffer's texture.
}

void WGLContext::release()
{
    // Also true after a failed construction, which holds no display reference, so nothing is given
    // back twice.
    if (renderContext == nullptr)
        return; // released already: touch nothing, make nothing current
    // Read before our context is made current, so wasCurrent tells whether the caller had this
    // context current.
    const EglBinding previous = EglBinding::current();
    const bool wasCurrent = previous.context == renderContext;
    // The texture and framebuffer are deleted with this context current, since their names belong
    // to it.
    if (eglBindAPI(EGL_OPENGL_API) && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, renderContext)) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteTextures(1, &colorTexture);
        // The context goes with whatever error these leave.
        glDeleteFramebuffers(1, &framebuffer);
    } else {
        // Destroying the context frees its objects all the same.
        ULVO_TRACE("WGLContext::release: eglMakeCurrent failed (%s)\n", eglErrorName(eglGetError()));
    }
    colorTexture = 0;
    framebuffer = 0;
    // Unbound first, because EGL defers destroying a context while it is current.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (!eglDestroyContext(display, renderContext))
        ULVO_TRACE("WGLContext::release: eglDestroyContext failed (%s)\n", eglErrorName(eglGetError()));
    renderContext = nullptr;
    // Another context that was current stays current; ours leaves nothing behind.
    if (!wasCurrent)
        previous.restore(display);
    else
        eglBindAPI(previous.api);
    display = nullptr;
    // Gives back the reference the constructor took from acquireSurfacelessDisplay.
    ulvo::gl::releaseSurfacelessDisplay();
}
