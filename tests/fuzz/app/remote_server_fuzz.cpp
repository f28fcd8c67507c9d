// Fuzz target for the remote-object server's connection handling: a live
// server on a loopback port of the run's own, and each input as what one
// peer sends it. The first byte splits the rest into a few writes (a peer
// that sends a request in pieces), the input's end closes the peer's side,
// and the main thread is served until the server has let the peer go. Beside
// the sanitizers' checks it asserts what the server promises: the peer is
// always let go within the time limits (no hang), whatever came, and the
// server still answers a well-formed request afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/remote/kivserver.h"
#include "app/remote/remote_internal.h"
#include "kiv/atom.h"
#include "kiv/systimer.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" void kivremote_prepare(const char *commandline, long mode);

namespace {

// The server's port, found once: the system gives a free one to a probe
// socket, which is closed before the server takes it.
int server_port()
{
    static int port = 0;
    if (port)
        return port;
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    // The inputs' requests make files only in a folder of the run's own.
    char folder[] = "/tmp/kivfuzzserver.XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0)
        kivfuzz::fail("remote_server_fuzz", "no folder of its own");
    setenv("XDG_RUNTIME_DIR", folder, 1);
    kivremote_prepare("kiv", 2);
    // Peers that stop half-way are let go quickly.
    kivserver_test_settimes(50, 50, 50);
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (probe < 0 || bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        kivfuzz::fail("remote_server_fuzz", "no port");
    port = ntohs(a.sin_port);
    close(probe);
    t_atom p;
    atom_setlong(&p, port);
    kivserver_startkivserver(1, &p);
    return port;
}

int connect_peer(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Serves the main thread until the server closes the peer's connection
// (reading and dropping what it sends): false when that took longer than
// any time limit allows.
bool served_until_closed(int fd, double ms)
{
    const double until = systimer_gettime() + ms;
    char buffer[65536];
    while (systimer_gettime() < until) {
        kiv_host_serve(1);
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

// Waits until the server listens (the listener starts on the main thread).
int listening_peer(int port)
{
    for (int tries = 0; tries < 2000; ++tries) {
        const int fd = connect_peer(port);
        if (fd >= 0)
            return fd;
        kiv_host_serve(1);
    }
    kivfuzz::fail("remote_server_fuzz", "the server does not listen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int port = server_port();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const int fd = listening_peer(port);
    // The first byte: how many pieces the rest goes in.
    const size_t pieces = size ? 1 + data[0] % 4 : 1;
    const std::string bytes = size ? input.substr(1) : input;
    const size_t step = bytes.size() / pieces + 1;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t n = std::min(step, bytes.size() - at);
        if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) < 0)
            break;
        kiv_host_serve(1);
    }
    shutdown(fd, SHUT_WR);
    if (!served_until_closed(fd, 20000))
        kivfuzz::fail("remote_server_fuzz", "a peer was not let go", input);
    close(fd);
    // The server still answers.
    const int again = listening_peer(port);
    const std::string ask = std::string("remote message object_free 0 ") + '\0' + "\r\n";
    send(again, ask.data(), ask.size(), MSG_NOSIGNAL);
    shutdown(again, SHUT_WR);
    std::string reply;
    const double until = systimer_gettime() + 20000;
    char buffer[256];
    while (reply.find('\n') == std::string::npos && systimer_gettime() < until) {
        kiv_host_serve(1);
        pollfd p = {again, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0)
            continue;
        const ssize_t n = recv(again, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(again);
    if (reply.rfind("remote message object_free_response -1", 0) != 0)
        kivfuzz::fail("remote_server_fuzz", "the server no longer answers", input);
    return 0;
}
