#include "platform/ui/qthost.h"

#include "platform/ui/detail.h"
#include "platform/ui/hostwidget.h"
#include "platform/win32/trace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QThread>

#include <mutex>

namespace ulvo::ui {
namespace {

// The application that message boxes of worker threads are posted to;
// cleared before it goes away.
std::mutex g_appMutex;
QApplication* g_liveApp = nullptr;

void forgetLiveApp()
{
    std::lock_guard lock(g_appMutex);
    g_liveApp = nullptr;
}

int presentFromAnyThread(const win32::MessageBoxRequest& request)
{
    {
        std::lock_guard lock(g_appMutex);
        if (!g_liveApp)
            return win32::QuietMessageBoxAnswer(request.type);
        if (QThread::currentThread() != g_liveApp->thread()) {
            // Never keep a worker waiting for the user: the box is shown
            // later on the UI thread. Taking the lock there orders the
            // request's copy, made under it here, before its use in a way
            // ThreadSanitizer sees (Qt's event queue is not instrumented).
            QMetaObject::invokeMethod(
                g_liveApp,
                [request] {
                    { std::lock_guard handedOver(g_appMutex); }
                    detail::PresentMessageBox(request);
                },
                Qt::QueuedConnection);
            return win32::QuietMessageBoxAnswer(request.type);
        }
    }
    return detail::PresentMessageBox(request);
}

void installPresenter(QApplication* app)
{
    {
        std::lock_guard lock(g_appMutex);
        if (g_liveApp == app)
            return;
        g_liveApp = app;
    }
    qAddPostRoutine(forgetLiveApp);
    win32::SetMessageBoxPresenter(presentFromAnyThread);
}

} // namespace

bool EnsureApplication()
{
    if (QCoreApplication* core = QCoreApplication::instance()) {
        auto* app = qobject_cast<QApplication*>(core);
        if (!app) {
            ULVO_TRACE("a non-widget Qt application exists; windows cannot be made");
            return false;
        }
        installPresenter(app);
        return true;
    }
    // Kept for the life of the process (and reachable from here): deleting
    // it among the static destructors would run after Qt's own.
    static int argc = 1;
    static char arg0[] = "PelkoCamera";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    installPresenter(app);
    return true;
}

bool IsUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QWidget* WidgetOf(HWND hwnd) { return detail::HostOf(hwnd); }

void ProcessEvents()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::uintptr_t PrepareNativeSurface(HWND hwnd)
{
    HostWidget* host = detail::HostOf(hwnd);
    if (!host) {
        ULVO_TRACE("PrepareNativeSurface: %p is no window of the UI thread", static_cast<void*>(hwnd));
        return 0;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        ULVO_TRACE("PrepareNativeSurface: Qt runs on \"%s\", not on X11; no native surface",
                   QGuiApplication::platformName().toUtf8().constData());
        return 0;
    }
    const std::uintptr_t id = host->makeNativeSurface();
    // The window must exist on the X server before another connection uses it.
    QGuiApplication::sync();
    if (!id)
        ULVO_TRACE("PrepareNativeSurface: window %p has no X11 window", static_cast<void*>(hwnd));
    return id;
}

} // namespace ulvo::ui
