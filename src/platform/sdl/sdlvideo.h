#pragma once
// SDL2 inside the window toolkit.
//
// SDL's video is shared by everything that draws with SDL (the video
// player, the photo viewer): each user starts it with AcquireSdlVideo and
// stops it with ReleaseSdlVideo; the last release ends it with
// SDL_QuitSubSystem, never SDL_Quit, which would end SDL for everybody.
// SDL never takes the process's signals (SDL_HINT_NO_SIGNAL_HANDLERS).
//
// SDL_CreateWindowWithFlagsFrom makes an SDL window on an existing toolkit
// window (the HWND), which it turns into a native X11 surface first. It
// runs on the UI thread; it fails (traced) when SDL's video is not started
// or the toolkit has no X11 window to give (Qt offscreen, Wayland).

#include "platform/win32/windef.h"

#include <SDL2/SDL.h>

namespace ulvo::sdl {

// Starts SDL's video on X11 for one more user; false (traced) when it
// cannot start (no X server), and then nothing is to be released.
[[nodiscard]] bool AcquireSdlVideo();
// Ends one user's share; the last one stops SDL's video.
void ReleaseSdlVideo();
// Users holding SDL's video now.
int SdlVideoUsers();

// An SDL renderer of the driver with this name ("opengl", "software"), or
// null (traced). Debian's driver order puts OpenGL ES before OpenGL's
// second entry, so drivers are never chosen by index.
SDL_Renderer* CreateRendererByName(SDL_Window* window, const char* driverName, Uint32 flags);

// The pixel format the player's and the photo viewer's windows draw in:
// 5-5-5 colour, 16-bit depth, double-buffered, accelerated. Asked for
// before the window's context is made.
void RequestViewerGLAttributes();

// Makes a window's GL context current so that the objects it holds can be
// released. When the window's X window is gone (its toolkit window was
// destroyed first), the context is made current without a drawable, which
// Mesa allows. False (traced) when neither works; then the objects must be
// left to the context, without a GL call. ReleaseContext undoes either.
[[nodiscard]] bool MakeContextCurrentForRelease(SDL_Window* window, SDL_GLContext context);
void ReleaseContext(SDL_Window* window);

} // namespace ulvo::sdl

// flags: SDL_WINDOW_OPENGL asks for an OpenGL surface; other flags are
// ignored (the toolkit owns the window). Null (traced) on failure.
SDL_Window* SDL_CreateWindowWithFlagsFrom(HWND hwnd, Uint32 flags);
