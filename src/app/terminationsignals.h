#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in a terminal)
// end the program the way its close button does, not in the middle of a
// file: the handler only writes the signal's number into a pipe, and the
// UI thread's loop reads it and calls back there. The crash log's handlers
// of the fatal signals are left alone.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ulvo::app {

class TerminationSignals {
public:
    TerminationSignals();
    // Stops calling back; the handlers stay, so that a signal that comes
    // while the program winds down does not cut that short.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Installs the handlers and calls onSignal(signal) on the calling
    // thread, from its event loop, for each signal that arrives. UI thread
    // only; false (traced) when the pipe or a handler cannot be set up.
    [[nodiscard]] bool Install(std::function<void(int)> onSignal);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(int)> m_onSignal;
};

// Closes the dialogs and message boxes open on the UI thread as their
// Cancel would: a program ending on a signal asks nothing.
void DismissOpenDialogs();

} // namespace ulvo::app
