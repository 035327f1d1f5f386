/*
 * Shares SDL's video subsystem among several users through a mutex-guarded count, so that only the
 * first AcquireSdlVideo starts it and only the last ReleaseSdlVideo stops it.
 * SDL_CreateWindowWithFlagsFrom checks that count before wrapping a toolkit window's X11 surface
 * in an SDL window. CreateRendererByName looks drivers up by name. MakeContextCurrentForRelease
 * and ReleaseContext bind and unbind a GL context around teardown, falling back to GLX directly
 * when SDL cannot bind the context to its window.
 */
#include "platform/sdl/sdlvideo.h"

#include "platform/ui/qthost.h"
#include "platform/win32/trace.h"

#include <SDL2/SDL_syswm.h>
#include <epoxy/glx.h>

#include <cstring>
#include <string>
#include <mutex>

namespace ulvo::sdl {
namespace {

// Guards g_videoUsers; each function that reads or changes the count holds it.
std::mutex g_videoMutex;
// Successful AcquireSdlVideo calls not yet matched by ReleaseSdlVideo.
int g_videoUsers = 0;

} // namespace

bool AcquireSdlVideo()
{
    std::lock_guard lock(g_videoMutex);
    // Only the first user sets the hints and starts the subsystem; both hints must be in place
    // before SDL_InitSubSystem reads them.
    if (g_videoUsers == 0) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The toolkit's windows are X11 windows, whatever SDL would pick.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            ULVO_TRACE("SDL video cannot start: %s", SDL_GetError());
            // The count is left unchanged on failure, so a failed acquire needs no release.
            return false;
        }
    }
    ++g_videoUsers;
    return true;
}

void ReleaseSdlVideo()
{
    std::lock_guard lock(g_videoMutex);
    // Keeps the count from going negative on an unmatched release.
    if (g_videoUsers == 0) {
        ULVO_TRACE("ReleaseSdlVideo without a matching AcquireSdlVideo");
        return;
    }
    if (--g_videoUsers == 0)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

int SdlVideoUsers()
{
    std::lock_guard lock(g_videoMutex);
    return g_videoUsers;
}

SDL_Renderer* CreateRendererByName(SDL_Window* window, const char* driverName, Uint32 flags)
{
    const int count = SDL_GetNumRenderDrivers();
    for (int index = 0; index < count; ++index) {
        SDL_RendererInfo info{};
        // Skips drivers whose info cannot be read, has no name or has another name; the first
        // driver with the same name decides the result.
        if (SDL_GetRenderDriverInfo(index, &info) != 0 || !info.name || std::strcmp(info.name, driverName) != 0)
            continue;
        SDL_Renderer* renderer = SDL_CreateRenderer(window, index, flags);
        if (!renderer)
            ULVO_TRACE("Couldn't create renderer \"%s\": %s", driverName, SDL_GetError());
        // A matching driver that fails to create is not retried with a later entry of the same
        // name.
        return renderer;
    }
    ULVO_TRACE("Couldn't create renderer: SDL has no driver \"%s\"", driverName);
    return nullptr;
}

namespace {

// SDL's X connection of a window, or null.
Display* x11DisplayOf(SDL_Window* window)
{
    // SDL_GetWindowWMInfo requires the version field to be filled first, which SDL_VERSION does.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    return info.info.x11.display;
}

} // namespace

void RequestViewerGLAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
}

bool MakeContextCurrentForRelease(SDL_Window* window, SDL_GLContext context)
{
    if (!window || !context)
        return false;
    if (SDL_GL_MakeCurrent(window, context) == 0)
        return true;
    // Copied now because x11DisplayOf calls SDL again, and that call can replace the text
    // SDL_GetError returns.
    const std::string windowError = SDL_GetError();
    Display* display = x11DisplayOf(window);
    // SDL does not make a context current without a window on X11: GLX does.
    if (display && glXMakeCurrent(display, None, static_cast<GLXContext>(context)))
        return true;
    ULVO_TRACE("The GL context can be made current neither on its window (%s) nor without one", windowError.c_str());
    return false;
}

void ReleaseContext(SDL_Window* window)
{
    // A null context unbinds whatever SDL had made current on this thread.
    SDL_GL_MakeCurrent(window, nullptr);
    // A context made current by GLX alone is unknown to SDL.
    if (glXGetCurrentContext()) {
        if (Display* display = x11DisplayOf(window))
            glXMakeCurrent(display, None, nullptr);
    }
}

} // namespace ulvo::sdl

SDL_Window* SDL_CreateWindowWithFlagsFrom(HWND hwnd, Uint32 flags)
{
    // Creating the window needs a started video subsystem; the check does not acquire it.
    if (ulvo::sdl::SdlVideoUsers() == 0) {
        ULVO_TRACE("SDL_CreateWindowWithFlagsFrom: SDL's video is not started");
        return nullptr;
    }
    // Zero means the toolkit has no X11 window for this HWND.
    const std::uintptr_t xid = ulvo::ui::PrepareNativeSurface(hwnd);
    if (!xid)
        return nullptr;
    // Set just before SDL_CreateWindowFrom, which reads it to decide whether the foreign window is
    // prepared for OpenGL.
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, (flags & SDL_WINDOW_OPENGL) ? "1" : "0");
    SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(xid));
    if (!window)
        ULVO_TRACE("SDL_CreateWindowFrom(0x%lx) failed: %s", static_cast<unsigned long>(xid), SDL_GetError());
    return window;
}
