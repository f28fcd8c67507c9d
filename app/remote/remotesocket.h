// The stream socket under the remote-object connections: TCP and local
// sockets through the system's calls, with the same operations for both
// (connect within a time-out, listen, accept, read, write, wake, close).
//
// Every call here is a system call on the path of each exchange, so the
// socket does no more of them than the exchange needs: reads are buffered
// (the protocol reads its lines a byte at a time), bytes a caller marks as
// followed at once by more leave with that next write (a message goes out
// as one packet, which its reader then finds whole), a new socket is made
// non-blocking and close-on-exec in the call that makes it, and nothing
// sets an option the connection does not need.
// Writes never raise SIGPIPE: a peer that has gone makes them fail. A TCP
// connection that writes twice in a row sends small writes at once from
// then on (no coalescing delay).
//
// One thread uses a connected socket at a time; a listener is closed by
// another thread while its accept loop waits, which wakes the loop.
#ifndef KIV_APP_REMOTE_REMOTESOCKET_H
#define KIV_APP_REMOTE_REMOTESOCKET_H

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <string>

class RemoteSocket {
public:
    // The buffers are left unset: a socket is made for every exchange.
    RemoteSocket() {}
    ~RemoteSocket();
    RemoteSocket(const RemoteSocket &) = delete;
    RemoteSocket &operator=(const RemoteSocket &) = delete;

    // TCP to the host (a numeric address or a name) and port: closes a
    // connected socket first; connects within the time-out.
    bool connect(const std::string &host, int port, int timeoutMs);
    // A local socket: fails at once on a listener and for a path longer than
    // 103 bytes; closes a connected socket first; connects without blocking
    // and waits up to the time-out for the connection; 65536-byte buffers.
    // (A connected socket's reads and writes wait as a blocking socket's
    // would.)
    bool connectLocal(const std::string &path, int timeoutMs);

    // Listens on the TCP port at the local address (empty: every interface).
    bool createListener(int port, const std::string &localHost);
    // Listens on the socket path: a path longer than 103 bytes, or whose
    // folder part holds no "/", fails; the folder is made (one level) when
    // missing; a stale socket file at the path is removed (a socket a
    // listener still answers on, or any other kind of file there, makes it
    // fail); the socket file gets mode 0600; backlog 128. On failure errno
    // says why.
    bool createLocalListener(const std::string &path);

    // The next accepted peer (the caller owns it), or null on an error or
    // when the listener was closed.
    RemoteSocket *waitForNextConnection();
    // The same without waiting: null when no peer is waiting (or another
    // thread took it first).
    RemoteSocket *tryNextConnection();
    // A listener's descriptor, readable while a peer waits to be accepted;
    // -1 for a socket that does not listen.
    int listenHandle() const { return listener && connected ? handle.load() : -1; }

    // Up to count bytes, at least one, waiting without limit; with all set,
    // exactly count. The number read; -1 when nothing could be read (the
    // stream ended or failed) or the socket is not connected.
    int read(void *buffer, int count, bool all);
    // Every byte, blocking: the number written (fewer when the peer went
    // meanwhile), -1 when nothing could be written or it is not connected.
    // With more set the caller writes again at once: bytes that fit are
    // held (and counted as written) to leave with that write, whose result
    // then covers them too (its own bytes are counted as sent only after
    // the held ones).
    int write(const void *data, int count, bool more = false);

    // Takes whatever the peer has sent, without waiting: 1 once the peer
    // has closed (or the socket failed or is not connected), 0 when the
    // next byte or the close is still to come.
    int drain();
    // Closes the socket; a listener is woken first (see wake), and a local
    // listener's socket file is removed.
    void close();
    bool isConnected() const { return connected.load(); }
    // The descriptor to wait on until a read would find bytes: -1 when the
    // socket is not connected or holds bytes already read ahead (a read
    // would not wait then).
    int waitHandle() const;
    // Copies up to count bytes that a read would find now, without taking
    // them and without waiting: the number copied (0 when none are there),
    // -1 when the socket is not connected.
    int peek(char *buffer, int count);
    // Shuts the connection down both ways without closing it: a read
    // waiting on another thread returns. Safe beside that read. A listener
    // stops taking peers, and its accept loop returns.
    void wake();

    // ---- For a server that must never wait on a peer ----
    //
    // The descriptor, for a thread that waits on many sockets at once; -1
    // when not connected.
    int descriptor() const { return isConnected() ? handle.load() : -1; }
    // From now on a read that would wait fails instead (-1, or the bytes it
    // had): a peer that sends less than it announced never holds a thread.
    void neverWait() { noWait = true; }
    // Up to count bytes that are there now, without waiting: the number
    // taken, 0 when none are there yet, -1 once the peer has closed or the
    // socket failed.
    int readSome(char *buffer, int count);
    // The bytes go back in front of whatever is buffered: the next reads
    // find them first.
    void unread(std::string bytes);
    // Sends what the socket takes now, without waiting: the number sent
    // (0 when it takes nothing yet), -1 when the peer has gone.
    int sendSome(const char *data, int count);
    // From now on writes are kept (up to limit bytes) instead of sent; the
    // caller sends them itself (takeWrites). A write that would pass the
    // limit fails, and so does every later one.
    void collectWrites(size_t limit);
    // The writes kept since collectWrites, which ends: false when one of
    // them failed for the limit (out is then empty).
    bool takeWrites(std::string &out);

private:
    bool adopt(int fd, bool local);
    RemoteSocket *nextConnection(bool wait);
    bool flushHeld();
    int sendNow(const char *data, int count);

    std::atomic<int> handle{-1};
    std::atomic<bool> connected{false};
    std::atomic<bool> listener{false};  // read by the accept loop while another thread closes
    bool local = false;
    bool lastWrote = false;   // the last call that moved bytes wrote them
    bool noDelaySet = false;  // TCP sends every write at once
    std::string path;  // a local listener's path, for its removal
    sockaddr_storage bound = {};  // a listener's own address, for the knock that wakes it
    socklen_t boundSize = 0;
    dev_t boundDevice = 0;
    ino_t boundInode = 0;

    char pending[4096];
    int pendingStart = 0, pendingEnd = 0;
    char held[4096];  // bytes written with more set, not yet sent
    int heldCount = 0;

    // Bytes given back by unread, read before pending: those from aheadAt
    // on (a message is read from them a byte at a time, so they are not
    // moved up at each read). Empty once all are read.
    std::string ahead;
    size_t aheadAt = 0;
    bool noWait = false;     // reads never wait (neverWait)
    bool collecting = false; // writes are kept in collected (collectWrites)
    bool overflowed = false; // a kept write passed collectLimit
    size_t collectLimit = 0;
    std::string collected;
};

#endif
