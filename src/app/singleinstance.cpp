/*
 * Keeps one running instance per user by pairing an exclusive non-blocking flock on the lock file
 * with a local socket that only the lock holder opens. IsAnotherInstanceRunning takes the lock and
 * keeps its descriptor open in lockFd_. Listen, allowed only while that descriptor is held,
 * answers each "raise" line with "ok". AskFirstToRaise retries askOnce until an answer comes or
 * time runs out. Release and the destructor close the server before giving up the lock.
 */
#include "app/singleinstance.h"

#include "platform/win32/trace.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ulvo::app {

namespace {

// Sent and compared without the terminating NUL (sizeof - 1), so the request is the 6 bytes of
// "raise" plus a newline, and the newline lets the server read it as one line.
constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaiseAnswer[] = "ok\n";

// Asks once; true when the first instance answered.
bool askOnce(const std::filesystem::path& socketPath, int timeoutMs)
{
    // SOCK_CLOEXEC keeps the descriptor out of any child program this process starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    bool answered = false;
    // The path and its NUL must fit in sun_path; a path too long for it gets no connection attempt
    // and counts as no answer.
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // MSG_NOSIGNAL turns a peer that closed mid-send into a failed send instead of a SIGPIPE.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, kRaiseRequest, sizeof kRaiseRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRaiseRequest - 1)) {
            pollfd p{fd, POLLIN, 0};
            // Zeroed, with recv taking at most 7 bytes, so the reply stays NUL-terminated; only
            // its first 3 bytes are compared.
            char reply[8] = {};
            // A timeout or poll error leaves answered false.
            if (::poll(&p, 1, timeoutMs) == 1) {
                const ssize_t n = ::recv(fd, reply, sizeof reply - 1, 0);
                answered = n > 0 && std::strncmp(reply, kRaiseAnswer, sizeof kRaiseAnswer - 1) == 0;
            }
        }
    }
    ::close(fd);
    return answered;
}

} // namespace

SingleInstance::SingleInstance(std::string guid, std::string windowTitle)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR is treated like an unset one.
    if (runtime && *runtime) {
        lockPath_ = std::filesystem::path(runtime) / (guid + ".lock");
        socketPath_ = std::filesystem::path(runtime) / (windowTitle + ".socket");
    } else {
        // /tmp is shared: each user has an instance of their own.
        const std::string user = std::to_string(::getuid());
        lockPath_ = std::filesystem::path("/tmp") / (guid + "-" + user + ".lock");
        socketPath_ = std::filesystem::path("/tmp") / (windowTitle + "-" + user + ".socket");
    }
}

SingleInstance::~SingleInstance() { Release(); }

bool SingleInstance::IsAnotherInstanceRunning()
{
    // Once the lock is held, later calls report no other instance and open nothing.
    if (lockFd_ >= 0)
        return false;
    const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ULVO_TRACE("single instance: lock file %s: %s", lockPath_.c_str(), std::strerror(errno));
        return false;
    }
    // flock's lock belongs to this open descriptor and lasts until it is closed or the process
    // ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lockFd_ = fd;
        return false;
    }
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    // Only EWOULDBLOCK means another process holds the lock; other failures fall through and run
    // without it.
    if (error == EWOULDBLOCK)
        return true;
    ULVO_TRACE("single instance: lock %s: %s", lockPath_.c_str(), std::strerror(error));
    return false;
}

bool SingleInstance::AskFirstToRaise(int timeoutMs) const
{
    using clock = std::chrono::steady_clock;
    // Example: with timeoutMs 1000 and no server yet, connect fails at once, the loop sleeps 100
    // ms, then retries with about 900 ms left.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            return false;
        // The time still left is also the poll limit, so one slow attempt cannot pass the
        // deadline.
        if (askOnce(socketPath_, static_cast<int>(left)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(100, left)));
    }
}

bool SingleInstance::Listen(std::function<void()> raise)
{
    // Without the lock, the removeServer call below could delete the socket of the instance that
    // holds it.
    if (lockFd_ < 0) {
        ULVO_TRACE("single instance: not listening: this instance runs without the lock");
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    // Limits connections to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(socketPath_.string());
    // Holding the lock, any socket file left there is a dead instance's.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        ULVO_TRACE("single instance: socket %s: %s", socketPath_.c_str(), server_->errorString().toUtf8().constData());
        server_.reset();
        return false;
    }
    ULVO_TRACE("single instance: listening on %s", socketPath_.c_str());
    QLocalServer* server = server_.get();
    // The server is the context object, so the handler is dropped along with the server.
    QObject::connect(server, &QLocalServer::newConnection, server, [server, raise = std::move(raise)] {
        // Takes every pending connection, since one signal may stand for several.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, raise] {
                // A partial line stays buffered until a later readyRead completes it.
                if (!socket->canReadLine())
                    return;
                // Any other line closes the connection with no answer, which the asker sees as no
                // "ok".
                if (socket->readLine().trimmed() != "raise")
                    return socket->disconnectFromServer();
                ULVO_TRACE("single instance: raising the window for a second instance");
                if (raise)
                    raise();
                socket->write(kRaiseAnswer, sizeof kRaiseAnswer - 1);
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

void SingleInstance::Release()
{
    // The socket stops answering before the lock becomes free for another instance.
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

} // namespace ulvo::app
