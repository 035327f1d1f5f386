/*
 * Shares one EGL display on Mesa's surfaceless platform across the process by counting holds. The
 * first acquire opens and initialises it and pins the loaded driver module. The last release
 * terminates it, and a mutex in a never-destroyed static guards the display and the count.
 * Alongside this sit an exact-token extension search, readable error names, and EglBinding, which
 * records a thread's current API, context and surfaces and later makes them current again.
 */
#include "platform/gl/egldisplay.h"

#include "platform/win32/trace.h"

#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <string_view>

namespace ulvo::gl {

namespace {

EGLDisplay openSurfacelessDisplay()
{
    // Client extensions are queried with EGL_NO_DISPLAY, and a null result ends the attempt.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions) {
        ULVO_TRACE("EGL: no client extensions (%s)\n", eglErrorName(eglGetError()));
        return EGL_NO_DISPLAY;
    }
    if (!hasExtension(clientExtensions, "EGL_EXT_platform_base")
        || !hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        ULVO_TRACE("EGL: the surfaceless platform is not available (client extensions: %s)\n", clientExtensions);
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        ULVO_TRACE("EGL: eglGetPlatformDisplayEXT failed (%s)\n", eglErrorName(eglGetError()));
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        ULVO_TRACE("EGL: eglInitialize failed (%s)\n", eglErrorName(eglGetError()));
        return EGL_NO_DISPLAY;
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // Contexts without surfaces need this extension. Without it the display just initialised is
    // terminated again.
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
        ULVO_TRACE("EGL %d.%d: EGL_KHR_surfaceless_context missing\n", major, minor);
        eglTerminate(display);
        return EGL_NO_DISPLAY;
    }
    return display;
}

} // namespace

namespace {

// Called for each loaded object. A name ending in _dri.so is reopened with RTLD_NOLOAD, so nothing
// new is loaded, and with RTLD_NODELETE, so it stays mapped even though the handle is dropped.
// Returning 0 continues the walk.
int pinDriverModule(dl_phdr_info* info, size_t, void*)
{
    const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
    if (name.size() > 7 && name.substr(name.size() - 7) == "_dri.so")
        (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

// Mesa unloads its driver when the display is terminated and loads it again
// at the next initialisation. Kept loaded, it is loaded once, and what it
// keeps for the process's life stays attributable to it.
void pinDriver()
{
    dl_iterate_phdr(pinDriverModule, nullptr);
}

// display is valid only while holds is above zero, and both are used only under mutex.
struct DisplayHolds {
    std::mutex mutex;
    EGLDisplay display = EGL_NO_DISPLAY;
    long holds = 0;
};

DisplayHolds& displayHolds()
{
    // Never destroyed: a context may be released while the process exits.
    static auto* holds = new DisplayHolds;
    return *holds;
}

} // namespace

EGLDisplay acquireSurfacelessDisplay()
{
    DisplayHolds& state = displayHolds();
    std::lock_guard lock(state.mutex);
    // The first hold opens the display. On failure holds stays 0, so the next acquire tries again.
    if (state.holds == 0) {
        state.display = openSurfacelessDisplay();
        if (state.display == EGL_NO_DISPLAY)
            return EGL_NO_DISPLAY;
        // eglInitialize has loaded the driver by now, so the walk can find it.
        pinDriver();
    }
    ++state.holds;
    return state.display;
}

void releaseSurfacelessDisplay()
{
    DisplayHolds& state = displayHolds();
    std::lock_guard lock(state.mutex);
    // An unmatched release is traced and ignored, so holds never goes negative.
    if (state.holds <= 0) {
        ULVO_TRACE("EGL: the surfaceless display was released more often than acquired\n");
        return;
    }
    if (--state.holds > 0)
        return;
    // Nothing of ours lives on it any more. Terminating ends llvmpipe's
    // rasterizer and compute threads and frees its screen; the handle stays
    // valid for the next eglInitialize.
    if (!eglTerminate(state.display))
        ULVO_TRACE("EGL: eglTerminate failed (%s)\n", eglErrorName(eglGetError()));
    // Cleared so the next first acquire opens and initialises a display again.
    state.display = EGL_NO_DISPLAY;
}

bool hasExtension(const char* extensionList, const char* name)
{
    if (!extensionList || !name || !*name)
        return false;
    const std::string_view list(extensionList), wanted(name);
    // Splits on single spaces and compares whole tokens, so a prefix of a listed name does not
    // match. With "A B" and "B", the token "A" ends at 1, the next starts at 2 and runs to the
    // end, and it matches. Empty tokens from doubled spaces never match, since an empty name was
    // refused.
    for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find(' ', pos);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(pos, end - pos) == wanted)
            return true;
        pos = end + 1;
    }
    return false;
}

const char* eglErrorName(EGLint error)
{
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
    }
}

EglBinding EglBinding::current()
{
    EglBinding binding;
    binding.api = eglQueryAPI();
    binding.context = eglGetCurrentContext();
    // Display and surfaces are queried only when a context is current, and otherwise keep their
    // EGL_NO_ defaults.
    if (binding.context != EGL_NO_CONTEXT) {
        binding.display = eglGetCurrentDisplay();
        binding.draw = eglGetCurrentSurface(EGL_DRAW);
        binding.read = eglGetCurrentSurface(EGL_READ);
    }
    return binding;
}

bool EglBinding::restore(EGLDisplay fallbackDisplay) const
{
    // ok carries the make-current result into the final step. There eglBindAPI is written first in
    // its &&, so it runs even after a failure.
    bool ok = true;
    if (context != EGL_NO_CONTEXT) {
        ok = eglMakeCurrent(display, draw, read, context) == EGL_TRUE;
    } else if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
        // Nothing was current before but something is now. It is released on its own display, or
        // on fallbackDisplay when EGL reports none.
        const EGLDisplay current = eglGetCurrentDisplay();
        const EGLDisplay releaseOn = current != EGL_NO_DISPLAY ? current : fallbackDisplay;
        ok = eglMakeCurrent(releaseOn, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
    }
    // The bound API is per thread state too; put it back last.
    ok = eglBindAPI(api) == EGL_TRUE && ok;
    if (!ok)
        ULVO_TRACE("EGL: restoring the thread's previous context failed (%s)\n", eglErrorName(eglGetError()));
    return ok;
}

} // namespace ulvo::gl
