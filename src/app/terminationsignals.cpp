#include "app/terminationsignals.h"

#include "platform/win32/trace.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ulvo::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Made once and never closed: a handler may run on any thread at any time,
// also while the program winds down.
int g_pipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

bool makePipe()
{
    if (g_pipe[0] >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        ULVO_TRACE("TerminationSignals: no pipe: %s", std::strerror(errno));
        return false;
    }
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
    return true;
}

} // namespace

TerminationSignals::TerminationSignals() = default;

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::Install(std::function<void(int)> onSignal)
{
    if (!makePipe())
        return false;
    m_onSignal = std::move(onSignal);
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        unsigned char numbers[64];
        const ssize_t n = ::read(g_pipe[0], numbers, sizeof numbers);
        for (ssize_t i = 0; i < n; ++i)
            if (m_onSignal)
                m_onSignal(numbers[i]);
    });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    // Interrupted system calls of other threads go on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        // A signal the program was started to ignore (nohup, a background
        // job's Ctrl+C) stays ignored.
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &action, nullptr) != 0) {
            ULVO_TRACE("TerminationSignals: sigaction(%d): %s", signal, std::strerror(errno));
            return false;
        }
    }
    return true;
}

void DismissOpenDialogs()
{
    // Closing one may close or open another: take the list first.
    QList<QPointer<QDialog>> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialogs.append(dialog);
    for (const QPointer<QDialog>& dialog : dialogs)
        if (dialog)
            dialog->reject();
}

} // namespace ulvo::app
