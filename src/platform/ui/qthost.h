#pragma once
// The Qt side of the toolkit: the application object that hosts the
// windows, the UI thread, and the Qt widget of a window.

#include "platform/win32/windef.h"

class QWidget;

namespace ulvo::ui {

// Creates the QApplication when none exists (on the calling thread, which
// becomes the UI thread) and installs the toolkit's message-box presenter.
// False when a non-GUI Qt application exists already.
bool EnsureApplication();
// True on the thread of the QApplication.
bool IsUiThread();
// The widget of a toolkit window of this thread, or null.
QWidget* WidgetOf(HWND hwnd);
// Handles pending events (and deferred deletions) without waiting.
void ProcessEvents();

} // namespace ulvo::ui
