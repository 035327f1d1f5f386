/*
 * Renders a toolkit window into an ARGB32 image and, if asked, into a PNG file; a layout message
 * is delivered first, so the grab shows the window's current layout.
 */
#include "platform/ui/render.h"

#include "platform/ui/detail.h"
#include "platform/ui/hostwidget.h"
#include "platform/win32/trace.h"

#include <QImage>
#include <QPixmap>

namespace ulvo::ui {

QImage RenderWindow(HWND hwnd)
{
    HostWidget* host = detail::HostOf(hwnd);
    if (!host) {
        ULVO_TRACE("RenderWindow: %p is not a window of the UI thread", static_cast<void*>(hwnd));
        return QImage();
    }
    host->DeliverMessage(detail::kMsgLayoutNow, 0, 0);
    // Delivering the message runs window code that may destroy the window, so the host is looked
    // up again instead of reused.
    host = detail::HostOf(hwnd);
    if (!host)
        return QImage();
    return host->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

bool RenderWindowToPng(HWND hwnd, const std::string& path)
{
    const QImage image = RenderWindow(hwnd);
    if (image.isNull())
        return false;
    if (!image.save(QString::fromStdString(path), "PNG")) {
        ULVO_TRACE("RenderWindowToPng: cannot write '%s'", path.c_str());
        return false;
    }
    return true;
}

} // namespace ulvo::ui
