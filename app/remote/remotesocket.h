// The stream socket under the remote-object connections: the toolkit's
// StreamingSocket for TCP, and the local-socket operations it lacks
// (connect to a socket path with a time-out, listen on a path, wake and
// remove a closing listener) beside it with the same calls.
//
// Reads are buffered: the protocol reads its lines a byte at a time, and a
// system call per byte would cost an exchange more than the rest of it.
// Writes never raise SIGPIPE: a peer that has gone makes them fail.
//
// One thread uses a connected socket at a time; a listener is closed by
// another thread while its accept loop waits, which wakes the loop.
#ifndef KIV_APP_REMOTE_REMOTESOCKET_H
#define KIV_APP_REMOTE_REMOTESOCKET_H

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

class RemoteSocket {
public:
    RemoteSocket() = default;
    ~RemoteSocket();
    RemoteSocket(const RemoteSocket &) = delete;
    RemoteSocket &operator=(const RemoteSocket &) = delete;

    // TCP through the toolkit: connects within the time-out.
    bool connect(const juce::String &host, int port, int timeoutMs);
    // A local socket: fails at once on a listener and for a path longer than
    // 103 bytes; closes a connected socket first; connects without blocking
    // and waits up to the time-out for the connection; then blocks again,
    // with 65536-byte buffers.
    bool connectLocal(const juce::String &host, const std::string &path, int timeoutMs);

    // Listens on the TCP port at the local address (empty: every interface).
    bool createListener(int port, const juce::String &localHost);
    // Listens on the socket path: a path longer than 103 bytes, or whose
    // folder part holds no "/", fails; the folder is made (one level) when
    // missing; a stale socket file at the path is removed (any other kind
    // of file there makes it fail); the socket file gets mode 0600; backlog
    // 128.
    bool createLocalListener(const std::string &path);

    // The next accepted peer (the caller owns it), or null on an error or
    // when the listener was closed.
    RemoteSocket *waitForNextConnection();

    // Up to count bytes, at least one, waiting without limit; with all set,
    // exactly count. The number read; -1 when nothing could be read (the
    // stream ended or failed) or the socket is not connected.
    int read(void *buffer, int count, bool all);
    // Every byte, blocking: the number written (fewer when the peer went
    // meanwhile), -1 when nothing could be written or it is not connected.
    int write(const void *data, int count);

    // Closes the socket; a listener is woken first, and a local listener's
    // socket file is removed.
    void close();
    bool isConnected() const;
    bool isLocal() const { return localHandle >= 0 || !path.empty(); }
    // The descriptor to wait on until a read would find bytes: -1 when the
    // socket is not connected or holds bytes already read ahead (a read
    // would not wait then).
    int waitHandle() const;
    // Copies up to count bytes that a read would find now, without taking
    // them and without waiting: the number copied (0 when none are there),
    // -1 when the socket is not connected.
    int peek(char *buffer, int count);
    // Shuts the connection down both ways without closing it: a read
    // waiting on another thread returns. Safe beside that read.
    void wake();

private:
    int handle() const;
    void closeLocal();

    std::unique_ptr<juce::StreamingSocket> tcp;
    std::atomic<int> localHandle{-1};
    std::atomic<bool> localConnected{false};
    std::atomic<bool> localListener{false};  // read by the accept loop while another thread closes
    std::string path;  // a local socket's path, for its listener's wake-up and removal
    dev_t boundDevice = 0;
    ino_t boundInode = 0;

    char pending[4096];
    int pendingStart = 0, pendingEnd = 0;
};

#endif
