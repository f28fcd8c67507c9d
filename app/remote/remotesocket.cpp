#include "app/remote/remotesocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/remote/remote_internal.h"

namespace {

constexpr int kLocalBufferBytes = 65536;
constexpr int kLocalBacklog = 128;

bool fillAddress(const std::string &path, sockaddr_un &address)
{
    if (path.empty() || path.size() > kRemoteSocketPathMax)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool setBlocking(int fd, bool block)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = block ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// A connect that may still be in progress, completed within the time-out.
bool connectWithin(int fd, const sockaddr_un &address, int timeoutMs)
{
    if (!setBlocking(fd, false))
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return false;
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        int failure = 0;
        socklen_t size = sizeof failure;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
            return false;
    }
    return setBlocking(fd, true);
}

// Connects to the path and lets go at once: wakes a listener's accept.
void knock(const std::string &path)
{
    sockaddr_un address;
    if (!fillAddress(path, address))
        return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    connectWithin(fd, address, 1000);
    ::close(fd);
}

}  // namespace

RemoteSocket::~RemoteSocket() { close(); }

int RemoteSocket::handle() const
{
    if (tcp)
        return tcp->getRawSocketHandle();
    return localHandle.load();
}

bool RemoteSocket::isConnected() const { return tcp ? tcp->isConnected() : localConnected.load(); }

int RemoteSocket::waitHandle() const { return isConnected() && pendingStart == pendingEnd ? handle() : -1; }

bool RemoteSocket::connect(const juce::String &host, int port, int timeoutMs)
{
    close();
    tcp = std::make_unique<juce::StreamingSocket>();
    if (tcp->connect(host, port, timeoutMs))
        return true;
    tcp.reset();
    return false;
}

bool RemoteSocket::connectLocal(const juce::String &, const std::string &socketPath, int timeoutMs)
{
    if (localListener)
        return false;
    close();
    tcp.reset();
    sockaddr_un address;
    if (!fillAddress(socketPath, address))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (!connectWithin(fd, address, timeoutMs)) {
        ::close(fd);
        return false;
    }
    int size = kLocalBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    path = socketPath;
    localHandle = fd;
    localConnected = true;
    return true;
}

bool RemoteSocket::createListener(int port, const juce::String &localHost)
{
    close();
    tcp = std::make_unique<juce::StreamingSocket>();
    if (tcp->createListener(port, localHost))
        return true;
    tcp.reset();
    return false;
}

bool RemoteSocket::createLocalListener(const std::string &socketPath)
{
    close();
    tcp.reset();
    sockaddr_un address;
    if (!fillAddress(socketPath, address))
        return false;
    size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos || socketPath.substr(0, slash).find('/') == std::string::npos)
        return false;
    const std::string folder = socketPath.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    // Only a socket left by an earlier listener is replaced: a name that
    // happens to match someone's file never deletes it.
    struct stat existing = {};
    if (lstat(socketPath.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || unlink(socketPath.c_str()) != 0)
            return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The file is made private before anyone can connect: a connect finds
    // no listener until listen() below. (The process's file-creation mask is
    // left alone: other threads make files meanwhile.)
    struct stat bound = {};
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    if (chmod(socketPath.c_str(), 0600) != 0 || lstat(socketPath.c_str(), &bound) != 0 ||
        listen(fd, kLocalBacklog) != 0) {
        ::close(fd);
        unlink(socketPath.c_str());
        return false;
    }
    path = socketPath;
    boundDevice = bound.st_dev;
    boundInode = bound.st_ino;
    localListener = true;
    localHandle = fd;
    localConnected = true;
    return true;
}

RemoteSocket *RemoteSocket::waitForNextConnection()
{
    if (tcp) {
        juce::StreamingSocket *accepted = tcp->waitForNextConnection();
        if (!accepted)
            return nullptr;
        auto *peer = new RemoteSocket();
        peer->tcp.reset(accepted);
        return peer;
    }
    int fd = localHandle.load();
    if (!localListener || fd < 0 || !localConnected)
        return nullptr;
    int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0)
        return nullptr;
    // The knock of a closing listener, or a peer that came as it closed.
    if (!localConnected) {
        ::close(accepted);
        return nullptr;
    }
    auto *peer = new RemoteSocket();
    peer->localHandle = accepted;
    peer->localConnected = true;
    return peer;
}

int RemoteSocket::read(void *buffer, int count, bool all)
{
    if (!isConnected() || count < 0 || (count > 0 && !buffer))
        return -1;
    auto *out = static_cast<char *>(buffer);
    int done = 0;
    while (done < count) {
        if (pendingStart < pendingEnd) {
            int n = std::min(count - done, pendingEnd - pendingStart);
            std::memcpy(out + done, pending + pendingStart, static_cast<size_t>(n));
            pendingStart += n;
            done += n;
            if (!all)
                break;
            continue;
        }
        if (done > 0 && !all)
            break;
        // Large reads go straight to the caller; small ones fill the buffer.
        const bool direct = count - done >= static_cast<int>(sizeof pending);
        ssize_t got = ::recv(handle(), direct ? out + done : pending,
                             direct ? static_cast<size_t>(count - done) : sizeof pending, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return done > 0 ? done : -1;
        if (direct) {
            done += static_cast<int>(got);
        } else {
            pendingStart = 0;
            pendingEnd = static_cast<int>(got);
        }
    }
    return done;
}

int RemoteSocket::peek(char *buffer, int count)
{
    if (!isConnected() || count < 0 || (count > 0 && !buffer))
        return -1;
    int done = std::min(count, pendingEnd - pendingStart);
    std::memcpy(buffer, pending + pendingStart, static_cast<size_t>(done));
    while (done < count) {
        ssize_t got = ::recv(handle(), buffer + done, static_cast<size_t>(count - done), MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            done += static_cast<int>(got);
        break;
    }
    return done;
}

void RemoteSocket::wake()
{
    const int fd = handle();
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

int RemoteSocket::write(const void *data, int count)
{
    if (!isConnected() || count < 0)
        return -1;
    const auto *in = static_cast<const char *>(data);
    int done = 0;
    while (done < count) {
        ssize_t sent = ::send(handle(), in + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return done > 0 ? done : -1;
        done += static_cast<int>(sent);
    }
    return done;
}

void RemoteSocket::closeLocal()
{
    int fd = localHandle.exchange(-1);
    const bool wasConnected = localConnected.exchange(false);
    if (localListener && wasConnected)
        knock(path);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    // Our own socket file only: a later listener may have taken the name.
    struct stat now = {};
    if (localListener && lstat(path.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == boundDevice &&
        now.st_ino == boundInode)
        unlink(path.c_str());
    localListener = false;
    path.clear();
}

// The toolkit's socket object itself stays until the next connect or
// listen: an accept loop may still be inside it.
void RemoteSocket::close()
{
    if (tcp)
        tcp->close();
    closeLocal();
    pendingStart = pendingEnd = 0;
}
