#pragma once
// One running instance per user: the first instance holds a lock file
// named by the program's GUID and listens on a local socket named after
// its window title; a later instance finds the lock taken and asks the
// first, over the socket, to raise its window. Both live in
// $XDG_RUNTIME_DIR, else in /tmp with the user id in their names.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace ulvo::app {

class SingleInstance {
public:
    SingleInstance(std::string guid, std::string windowTitle);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock; true when another instance holds it. A lock file that
    // cannot be made or locked counts as no other instance (traced): this
    // one then runs without the lock.
    bool IsAnotherInstanceRunning();
    // Whether this instance holds the lock: no other instance holds it, but
    // one that could not take it (its runtime folder missing or not the
    // user's) may run beside this one.
    bool HoldsLock() const { return lockFd_ >= 0; }
    // A later instance: asks the first to raise its window, trying again
    // until it answers or timeoutMs have passed (it may still be starting).
    // True when it answered.
    bool AskFirstToRaise(int timeoutMs) const;
    // The first instance, on the UI thread once the Qt application exists:
    // raise() runs there for each request. False (traced) when the socket
    // cannot be opened; the program runs on without it.
    bool Listen(std::function<void()> raise);
    // Closes the socket and gives up the lock.
    void Release();

    const std::filesystem::path& LockPath() const { return lockPath_; }
    const std::filesystem::path& SocketPath() const { return socketPath_; }

private:
    std::filesystem::path lockPath_;
    std::filesystem::path socketPath_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace ulvo::app
