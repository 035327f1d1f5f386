#pragma once
// Rendering a window to an image without a display (it works with
// QT_QPA_PLATFORM=offscreen): the window is laid out and painted, native
// children (edit fields) included, whether it is shown or not.

#include "platform/win32/windef.h"

#include <string>

class QImage;

namespace ulvo::ui {

// The window's client area; a null image when hwnd is not a toolkit window
// of this thread.
QImage RenderWindow(HWND hwnd);
// Writes RenderWindow's image as PNG; false (traced) on failure.
[[nodiscard]] bool RenderWindowToPng(HWND hwnd, const std::string& path);

} // namespace ulvo::ui
