#pragma once
// Waiting on the toolkit's event loop, apart from uitest.h so that tests on
// a real X display can use it without uitest.h's offscreen environment.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace uitest {

// Runs the event loop until done() or the time is up; the default is what
// a loaded machine may need.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace uitest
