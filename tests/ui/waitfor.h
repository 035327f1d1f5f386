#pragma once
// Waiting on the toolkit's event loop, apart from uitest.h so that tests on
// a real X display can use it without uitest.h's offscreen environment.

#include "support/hanglimit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace uitest {

// Runs the event loop until done() or the time is up. A test waits for
// done(); the default limit only ends a hang.
inline bool WaitFor(const std::function<bool()>& done, int ms = static_cast<int>(testsupport::kHangLimit.count()))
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
