#pragma once
// EGL plumbing shared by the off-screen contexts: the process's display on
// Mesa's surfaceless platform and the thread's current binding.

#include <epoxy/egl.h>

namespace ulvo::gl {

// The process's EGL display on the surfaceless platform, initialised while
// someone holds it (thread-safe). Mesa keeps its renderer's threads, shader
// caches and compiled code with the initialised display: the release of
// the last hold terminates it and gives them back, the next acquire
// initialises it again. EGL_NO_DISPLAY when the platform is not available
// (the reason is traced); any other result is released once, after the
// holder's contexts and surfaces on it are destroyed.
[[nodiscard]] EGLDisplay acquireSurfacelessDisplay();
void releaseSurfacelessDisplay();

// True when the space-separated extension list holds exactly this name.
bool hasExtension(const char* extensionList, const char* name);

// Readable name of an EGL error code ("EGL_BAD_ACCESS").
const char* eglErrorName(EGLint error);

// What a thread has current: its bound client API, display, surfaces and
// context. Restoring makes exactly that current again (or nothing).
struct EglBinding {
    EGLenum api = EGL_OPENGL_ES_API;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    static EglBinding current();
    // fallbackDisplay releases the thread's context when nothing was current
    // before (EGL needs a display for that). Returns false when EGL refused.
    bool restore(EGLDisplay fallbackDisplay) const;
};

} // namespace ulvo::gl
