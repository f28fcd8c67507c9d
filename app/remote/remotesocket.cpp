#include "app/remote/remotesocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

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

// Only a socket left by an earlier listener is replaced: a name that
// happens to match someone's file never deletes it (EEXIST), and the socket
// of a listener still there is its own (EADDRINUSE): taking its name would
// leave it listening where no peer can find it. True when the path is free.
bool removeStaleSocket(const std::string &path, const sockaddr_un &address)
{
    struct stat existing = {};
    if (lstat(path.c_str(), &existing) != 0)
        return true;
    if (!S_ISSOCK(existing.st_mode)) {
        errno = EEXIST;
        return false;
    }
    // A listener takes the probe at once, or refuses it only for a full
    // backlog; a file no one listens on refuses it.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        int result = 0;
        do {
            result = ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } while (result != 0 && errno == EINTR);
        const bool answered = result == 0 || errno == EAGAIN;
        ::close(probe);
        if (answered) {
            errno = EADDRINUSE;
            return false;
        }
    }
    return unlink(path.c_str()) == 0;
}

// A connect on a non-blocking socket, completed within the time-out.
bool connectWithin(int fd, const sockaddr *address, socklen_t size, int timeoutMs)
{
    int result = 0;
    do {
        result = ::connect(fd, address, size);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd p = {fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // A connect that failed reports an error (or a hang-up) beside the
    // write readiness; one that completed, readiness alone.
    return ready == 1 && (p.revents & (POLLERR | POLLHUP)) == 0 && (p.revents & POLLOUT) != 0;
}

// A new socket of the family connected to the address within the time-out,
// or -1. It stays non-blocking: the socket's reads and writes wait in poll
// when it would block, which saves switching it back on every connection.
int connectedSocket(int family, const sockaddr *address, socklen_t size, int timeoutMs)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!connectWithin(fd, address, size, timeoutMs)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits without limit until the socket is ready for the events (or has
// failed or been shut down, which the next call then reports).
void waitFor(int fd, short events)
{
    pollfd p = {fd, events, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

void noDelay(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The addresses a TCP host stands for, each with the port: a numeric
// address at once, a name through the resolver.
std::vector<sockaddr_storage> tcpAddresses(const std::string &host, int port)
{
    std::vector<sockaddr_storage> out;
    sockaddr_storage one = {};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&one);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&one);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        out.push_back(one);
        return out;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        out.push_back(one);
        return out;
    }
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return out;
    for (addrinfo *i = list; i; i = i->ai_next) {
        if ((i->ai_family != AF_INET && i->ai_family != AF_INET6) || i->ai_addrlen > sizeof one)
            continue;
        sockaddr_storage a = {};
        std::memcpy(&a, i->ai_addr, i->ai_addrlen);
        if (a.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(&a)->sin_port = htons(static_cast<uint16_t>(port));
        else
            reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port = htons(static_cast<uint16_t>(port));
        out.push_back(a);
    }
    freeaddrinfo(list);
    return out;
}

socklen_t sizeOf(const sockaddr_storage &a)
{
    switch (a.ss_family) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        return sizeof(sockaddr_un);
    }
}

// Connects to the address and lets go at once: wakes a listener's accept.
void knock(const sockaddr_storage &address, socklen_t size)
{
    if (size == 0)
        return;
    const int fd = connectedSocket(address.ss_family, reinterpret_cast<const sockaddr *>(&address), size, 1000);
    if (fd >= 0)
        ::close(fd);
}

// Every byte, or as many as went before the peer failed: the number sent,
// -1 when none could be.
int sendAll(int fd, const char *data, int count)
{
    int done = 0;
    while (done < count) {
        ssize_t sent = ::send(fd, data + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(fd, POLLOUT);
            continue;
        }
        if (sent <= 0)
            return done > 0 ? done : -1;
        done += static_cast<int>(sent);
    }
    return done;
}

}  // namespace

RemoteSocket::~RemoteSocket() { close(); }

bool RemoteSocket::adopt(int fd, bool isLocal)
{
    local = isLocal;
    noDelaySet = false;
    lastWrote = false;
    pendingStart = pendingEnd = 0;
    heldCount = 0;
    handle = fd;
    connected = true;
    return true;
}

int RemoteSocket::waitHandle() const
{
    return isConnected() && pendingStart == pendingEnd && ahead.empty() ? handle.load() : -1;
}

bool RemoteSocket::connect(const std::string &host, int port, int timeoutMs)
{
    if (listener)
        return false;
    close();
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    for (const sockaddr_storage &a : tcpAddresses(host, port)) {
        const int fd = connectedSocket(a.ss_family, reinterpret_cast<const sockaddr *>(&a), sizeOf(a), timeoutMs);
        if (fd >= 0)
            return adopt(fd, false);
    }
    return false;
}

bool RemoteSocket::connectLocal(const std::string &socketPath, int timeoutMs)
{
    if (listener)
        return false;
    close();
    sockaddr_un address;
    if (!fillAddress(socketPath, address))
        return false;
    // The buffers are sized before the connect: the caller writes as soon
    // as it returns, and the listener, woken by the connect, then finds the
    // bytes there.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int size = kLocalBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!connectWithin(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address, timeoutMs)) {
        ::close(fd);
        return false;
    }
    return adopt(fd, true);
}

bool RemoteSocket::createListener(int port, const std::string &localHost)
{
    close();
    if (port < 0 || port > 65535)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (localHost.empty())
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (inet_pton(AF_INET, localHost.c_str(), &address.sin_addr) != 1)
        return false;
    // Non-blocking: the accept loop waits in poll, and another thread may
    // take a peer as well (tryNextConnection) without ever blocking.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        // The caller tells the user why, from errno.
        const int failure = errno;
        ::close(fd);
        errno = failure;
        return false;
    }
    // The knock that wakes the accept loop goes to the loopback address
    // when the listener takes every interface.
    if (address.sin_addr.s_addr == htonl(INADDR_ANY))
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&bound, &address, sizeof address);
    boundSize = sizeof address;
    listener = true;
    return adopt(fd, false);
}

bool RemoteSocket::createLocalListener(const std::string &socketPath)
{
    // Every failure leaves its reason in errno: the caller tells the user.
    close();
    sockaddr_un address;
    if (!fillAddress(socketPath, address)) {
        errno = socketPath.empty() ? EINVAL : ENAMETOOLONG;
        return false;
    }
    size_t slash = socketPath.rfind('/');
    if (slash == std::string::npos || socketPath.substr(0, slash).find('/') == std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string folder = socketPath.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    if (!removeStaleSocket(socketPath, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The file is made private before anyone can connect: a connect finds
    // no listener until listen() below. (The process's file-creation mask is
    // left alone: other threads make files meanwhile.)
    struct stat made = {};
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int failure = errno;
        ::close(fd);
        errno = failure;
        return false;
    }
    if (chmod(socketPath.c_str(), 0600) != 0 || lstat(socketPath.c_str(), &made) != 0 ||
        listen(fd, kLocalBacklog) != 0) {
        const int failure = errno;
        ::close(fd);
        unlink(socketPath.c_str());
        errno = failure;
        return false;
    }
    path = socketPath;
    boundDevice = made.st_dev;
    boundInode = made.st_ino;
    std::memcpy(&bound, &address, sizeof address);
    boundSize = sizeof address;
    listener = true;
    return adopt(fd, true);
}

RemoteSocket *RemoteSocket::waitForNextConnection() { return nextConnection(true); }

RemoteSocket *RemoteSocket::tryNextConnection() { return nextConnection(false); }

RemoteSocket *RemoteSocket::nextConnection(bool wait)
{
    const int fd = handle.load();
    if (!listener || fd < 0 || !connected)
        return nullptr;
    int accepted = -1;
    for (;;) {
        accepted = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted >= 0 || !connected)
            break;
        if (errno == EINTR)
            continue;
        // Another thread took the peer, or none has come yet.
        if (wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(fd, POLLIN);
            continue;
        }
        break;
    }
    if (accepted < 0)
        return nullptr;
    // The knock of a closing listener, or a peer that came as it closed.
    if (!connected) {
        ::close(accepted);
        return nullptr;
    }
    auto *peer = new (std::nothrow) RemoteSocket();
    if (!peer) {
        ::close(accepted);
        return nullptr;
    }
    peer->adopt(accepted, local);
    return peer;
}

int RemoteSocket::read(void *buffer, int count, bool all)
{
    if (!isConnected() || count < 0 || (count > 0 && !buffer))
        return -1;
    // A reader may wait for the answer to bytes still held: they go first.
    if (!flushHeld())
        return -1;
    auto *out = static_cast<char *>(buffer);
    int done = 0;
    if (!ahead.empty() && count > 0) {
        const int n = std::min(count, static_cast<int>(ahead.size() - aheadAt));
        std::memcpy(out, ahead.data() + aheadAt, static_cast<size_t>(n));
        aheadAt += static_cast<size_t>(n);
        if (aheadAt == ahead.size()) {
            ahead.clear();
            aheadAt = 0;
        }
        done = n;
        if (!all)
            return done;
    }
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
        const int fd = handle.load();
        ssize_t got = ::recv(fd, direct ? out + done : pending,
                             direct ? static_cast<size_t>(count - done) : sizeof pending, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (noWait)
                return done > 0 ? done : -1;
            waitFor(fd, POLLIN);
            continue;
        }
        if (got <= 0)
            return done > 0 ? done : -1;
        lastWrote = false;
        if (direct) {
            done += static_cast<int>(got);
        } else {
            pendingStart = 0;
            pendingEnd = static_cast<int>(got);
        }
    }
    return done;
}

// The bytes are taken into the read buffer (a later read finds them there
// without another system call) and copied from it.
int RemoteSocket::peek(char *buffer, int count)
{
    if (!isConnected() || count < 0 || (count > 0 && !buffer))
        return -1;
    // Bytes given back come first; what follows them is not looked for.
    if (!ahead.empty()) {
        const int n = std::min(count, static_cast<int>(ahead.size() - aheadAt));
        std::memcpy(buffer, ahead.data() + aheadAt, static_cast<size_t>(n));
        return n;
    }
    if (pendingEnd - pendingStart < count && pendingEnd < static_cast<int>(sizeof pending)) {
        if (pendingStart > 0) {
            std::memmove(pending, pending + pendingStart, static_cast<size_t>(pendingEnd - pendingStart));
            pendingEnd -= pendingStart;
            pendingStart = 0;
        }
        for (;;) {
            ssize_t got = ::recv(handle.load(), pending + pendingEnd, sizeof pending - static_cast<size_t>(pendingEnd),
                                 MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                pendingEnd += static_cast<int>(got);
                lastWrote = false;
            }
            break;
        }
    }
    const int done = std::min(count, pendingEnd - pendingStart);
    std::memcpy(buffer, pending + pendingStart, static_cast<size_t>(done));
    return done;
}

// A listener stops taking peers: its accept loop is woken (by a knock, and
// by the shutdown where the system wakes an accept that way), and the
// descriptor stays open until close, so that the loop never meets a number
// the system has handed to something else.
void RemoteSocket::wake()
{
    const int fd = handle.load();
    if (listener && connected.exchange(false))
        knock(bound, boundSize);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

int RemoteSocket::readSome(char *buffer, int count)
{
    if (!isConnected() || count <= 0 || !buffer)
        return -1;
    if (!ahead.empty() || pendingStart < pendingEnd) {
        const bool wait = noWait;
        noWait = true;
        const int n = read(buffer, count, false);
        noWait = wait;
        return n;
    }
    for (;;) {
        ssize_t got = ::recv(handle.load(), buffer, static_cast<size_t>(count), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (got <= 0)
            return -1;
        lastWrote = false;
        return static_cast<int>(got);
    }
}

void RemoteSocket::unread(std::string bytes)
{
    if (pendingStart < pendingEnd) {
        bytes.append(pending + pendingStart, static_cast<size_t>(pendingEnd - pendingStart));
        pendingStart = pendingEnd = 0;
    }
    ahead.erase(0, aheadAt);
    aheadAt = 0;
    ahead.insert(0, bytes);
}

int RemoteSocket::sendSome(const char *data, int count)
{
    if (!isConnected() || count < 0 || (count > 0 && !data))
        return -1;
    for (;;) {
        ssize_t sent = ::send(handle.load(), data, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (sent < 0)
            return -1;
        lastWrote = true;
        return static_cast<int>(sent);
    }
}

void RemoteSocket::collectWrites(size_t limit)
{
    collecting = true;
    overflowed = false;
    collectLimit = limit;
    collected.clear();
}

bool RemoteSocket::takeWrites(std::string &out)
{
    collecting = false;
    out.clear();
    if (overflowed) {
        collected.clear();
        collected.shrink_to_fit();
        return false;
    }
    out.swap(collected);
    return true;
}

bool RemoteSocket::flushHeld()
{
    const int count = heldCount;
    heldCount = 0;
    return count == 0 || sendNow(held, count) == count;
}

// A TCP write right after another would wait for the peer's
// acknowledgement of the first before it leaves (the system coalesces
// small writes that way), which stalls a peer waiting for the whole: such
// a connection sends every write at once from then on. A connection that
// writes once and then reads (an exchange) never needs it.
int RemoteSocket::sendNow(const char *data, int count)
{
    const int fd = handle.load();
    if (!local && lastWrote && !noDelaySet) {
        noDelay(fd);
        noDelaySet = true;
    }
    lastWrote = true;
    return sendAll(fd, data, count);
}

int RemoteSocket::write(const void *data, int count, bool more)
{
    if (!isConnected() || count < 0 || (count > 0 && !data))
        return -1;
    if (collecting) {
        if (overflowed || collected.size() + static_cast<size_t>(count) > collectLimit) {
            overflowed = true;
            return -1;
        }
        try {
            collected.append(static_cast<const char *>(data), static_cast<size_t>(count));
        } catch (const std::bad_alloc &) {
            overflowed = true;
            return -1;
        }
        return count;
    }
    const auto *in = static_cast<const char *>(data);
    const int room = static_cast<int>(sizeof held) - heldCount;
    if (count <= room && (more || heldCount > 0)) {
        if (count > 0)
            std::memcpy(held + heldCount, in, static_cast<size_t>(count));
        heldCount += count;
        if (more)
            return count;
        // The held bytes and these leave as one: these count as sent only
        // past the held ones.
        const int before = heldCount - count;
        const int total = heldCount;
        heldCount = 0;
        const int sent = sendNow(held, total);
        if (count == 0)
            return sent == total ? 0 : -1;
        return sent > before ? sent - before : -1;
    }
    if (!flushHeld())
        return -1;
    if (more && count <= static_cast<int>(sizeof held))
        return write(data, count, true);
    return count == 0 ? 0 : sendNow(in, count);
}

int RemoteSocket::drain()
{
    if (!isConnected())
        return 1;
    pendingStart = pendingEnd = 0;
    ahead.clear();
    aheadAt = 0;
    for (;;) {
        ssize_t got = ::recv(handle.load(), pending, sizeof pending, MSG_DONTWAIT);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : 1;
    }
}

// A connection is closed alone: a thread that may be reading it is woken
// first by its owner (wake).
void RemoteSocket::close()
{
    if (listener)
        wake();
    const int fd = handle.exchange(-1);
    connected = false;
    if (fd >= 0)
        ::close(fd);
    // Our own socket file only: a later listener may have taken the name.
    struct stat now = {};
    if (listener && !path.empty() && lstat(path.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) &&
        now.st_dev == boundDevice && now.st_ino == boundInode)
        unlink(path.c_str());
    listener = false;
    path.clear();
    boundSize = 0;
    pendingStart = pendingEnd = 0;
    heldCount = 0;
    ahead.clear();
    aheadAt = 0;
    collected.clear();
    collecting = false;
}
