#pragma once
// The Qt side of the toolkit: the application object that hosts the
// windows, the UI thread, and the Qt widget of a window.

#include "platform/win32/windef.h"

#include <cstdint>

class QWidget;

namespace ulvo::ui {

// Creates the QApplication when none exists (on the calling thread, which
// becomes the UI thread) and installs the toolkit's message-box presenter.
// False when a non-GUI Qt application exists already.
[[nodiscard]] bool EnsureApplication();
// True on the thread of the QApplication.
bool IsUiThread();
// The widget of a toolkit window of this thread, or null.
QWidget* WidgetOf(HWND hwnd);
// Handles pending events (and deferred deletions) without waiting.
void ProcessEvents();

// Turns a toolkit window into a surface that another library draws on
// (SDL, OpenGL): a native X11 window that Qt never paints over, and returns
// its X11 window id. UI thread only. 0 (traced) for an unknown window or
// when Qt does not run on X11 (offscreen, Wayland without XWayland), where
// the id would not name an X window.
std::uintptr_t PrepareNativeSurface(HWND hwnd);

} // namespace ulvo::ui
