/*
 * Puts into effect the Win32 window calls that need Qt. A registered desktop window reports the
 * primary screen's geometry. The cursor calls go to QCursor, but only on the UI thread.
 * Re-parenting and point mapping act on the HostWidget found for each handle.
 */
#include "platform/ui/windowcalls.h"

#include "platform/ui/detail.h"
#include "platform/ui/hostwidget.h"
#include "platform/ui/qthost.h"
#include "platform/win32/trace.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Target behind the desktop handle: it answers every queued message at once with 0, so no sender
// waits, and delivered messages return 0.
class DesktopTarget final : public ulvo::win32::WindowTarget {
public:
    bool QueueMessage(UINT, WPARAM, LPARAM, std::shared_ptr<ulvo::win32::SentMessage> reply) override
    {
        if (reply)
            reply->Complete(0);
        return true;
    }
    LRESULT DeliverMessage(UINT, WPARAM, LPARAM) override { return 0; }
    bool IsVisible() const override { return true; }
    bool GetWindowRect(RECT& rect) const override
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen there are no rectangles to report; the call fails and
        // GetClientRect fails too.
        if (!screen)
            return false;
        rect = ulvo::ui::detail::FromQRect(screen->geometry());
        return true;
    }
    bool GetClientRect(RECT& rect) const override
    {
        if (!GetWindowRect(rect))
            return false;
        // The client area is the screen's size placed at the origin, e.g. a screen at
        // (1920,0)-(3840,1080) gives (0,0)-(1920,1080).
        rect = RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top};
        return true;
    }
};

} // namespace

HWND GetDesktopWindow()
{
    // Lives as long as the process, like the screen it stands for.
    static DesktopTarget* target = new DesktopTarget;
    // Registered on the first call only; every later call returns the same handle.
    static const HWND desktop = ulvo::win32::RegisterWindow(target);
    return desktop;
}

BOOL GetCursorPos(LPPOINT point)
{
    // Off the UI thread the call fails rather than touch Qt's cursor.
    if (!point || !ulvo::ui::IsUiThread())
        return FALSE;
    const QPoint p = QCursor::pos();
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    if (!ulvo::ui::IsUiThread())
        return FALSE;
    QCursor::setPos(x, y);
    return TRUE;
}

HWND SetParent(HWND child, HWND parent)
{
    ulvo::ui::HostWidget* host = ulvo::ui::detail::HostOf(child);
    if (!host)
        return nullptr;
    // The desktop handle is turned into null, so reparent makes the window top-level with no
    // owner.
    if (parent == GetDesktopWindow())
        parent = nullptr;
    // A window can't become its own parent, and the new parent must be a toolkit window of this
    // thread.
    if (parent && (parent == child || !ulvo::ui::detail::HostOf(parent))) {
        ULVO_TRACE("SetParent: %p is no window of this thread", static_cast<void*>(parent));
        return nullptr;
    }
    const HWND previous = host->owner();
    host->reparent(parent);
    // A window that had no owner reports the desktop as its previous parent.
    return previous ? previous : GetDesktopWindow();
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point)
{
    ulvo::ui::HostWidget* host = ulvo::ui::detail::HostOf(hwnd);
    if (!host || !point)
        return FALSE;
    const QPoint p = host->mapFromGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point)
{
    ulvo::ui::HostWidget* host = ulvo::ui::detail::HostOf(hwnd);
    if (!host || !point)
        return FALSE;
    const QPoint p = host->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
}
