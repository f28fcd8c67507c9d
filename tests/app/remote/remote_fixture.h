// What the remote-object tests share: a private runtime folder of the
// test's own, serving the main thread while another thread talks, and a
// peer written with raw sockets (no Kiv code) that sends a request and
// reads one reply.
#ifndef KIV_TESTS_APP_REMOTE_REMOTE_FIXTURE_H
#define KIV_TESTS_APP_REMOTE_REMOTE_FIXTURE_H

#include <arpa/inet.h>
#include <juce_events/juce_events.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <future>
#include <string>
#include <thread>

#include "kernel/host.h"
#include "kiv/systimer.h"

namespace kivtest {

// $XDG_RUNTIME_DIR pointed at a fresh folder for the life of the record,
// so the private socket folder is the test's own.
class PrivateRuntime {
public:
    PrivateRuntime()
    {
        char folder[] = "/tmp/kivremote.XXXXXX";
        if (mkdtemp(folder))
            root_ = folder;
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    }
    ~PrivateRuntime()
    {
        if (had_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        std::filesystem::permissions(folder(), std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string &root() const { return root_; }
    std::string folder() const { return root_ + "/kiv"; }

private:
    std::string root_, old_;
    bool had_ = false;
};

// Whether a TCP port on the loopback address can be bound just now.
inline bool port_is_free(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

// A TCP port nothing listens on just now, whose next port is free too: a
// server's partner listens on the port after the server's, and a test that
// took a port whose neighbour another process holds waited for a partner
// that could never listen. The ports are drawn from below the range the
// system gives outgoing connections: on a machine making many short
// connections nearly every port of that range has a neighbour held by one,
// and no pair was found there.
inline int free_port()
{
    int outgoing = 32768;  // the first port the system gives outgoing connections
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d", &outgoing) != 1)
            outgoing = 32768;
        std::fclose(f);
    }
    const int first = 10000;
    const int last = std::max(first + 2, std::min(outgoing, 65535) - 2);
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    for (int tries = 0; tries < 1000; tries++) {
        const int port = first + static_cast<int>(random() % static_cast<unsigned>(last - first));
        if (port_is_free(port) && port_is_free(port + 1))
            return port;
    }
    return 0;
}

// Serves Kiv's main thread (its queues and the toolkit's messages) until
// done() holds (true) or the time runs out (false). The deadline is
// generous: a request through a local server took over 20 s under the
// thread sanitizer on a loaded machine.
inline bool serve_until(const std::function<bool()> &done, int timeout_ms = 60000)
{
    const double until = systimer_gettime() + timeout_ms;
    while (!done()) {
        if (systimer_gettime() > until)
            return false;
        kiv_host_serve(1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return true;
}

// The local address of the listening TCP socket on the port, as
// /proc/net/tcp shows it ("0100007F" for 127.0.0.1, "00000000" for every
// interface); empty when nothing listens there.
inline std::string listening_address(int port)
{
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line)) {
        char local[64] = {}, remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x", local, remote, &state) != 3 || state != 0x0A)
            continue;
        std::string l = local;
        size_t colon = l.find(':');
        if (colon != std::string::npos && l.substr(colon + 1) == wanted)
            return l.substr(0, colon);
    }
    return "";
}

// ---- A peer of raw sockets -------------------------------------------------------------------

// A peer on the loopback port; with receivebuffer set, its receive window
// is made that small before it connects (a peer that reads slowly, so
// that what it is sent waits on the sender's side).
inline int connect_tcp(int port, int receivebuffer = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receivebuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receivebuffer, sizeof receivebuffer);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int connect_local(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One reply: its line up to LF and, when it announces content, the
// content and its CR LF. What came, whole or not.
inline std::string read_reply(int fd)
{
    std::string got;
    char c = 0;
    while (recv(fd, &c, 1, 0) == 1) {
        got += c;
        if (c == '\n')
            break;
    }
    size_t at = got.find("content-length ");
    if (at != std::string::npos) {
        long more = std::atol(got.c_str() + at + 15) + 2;
        while (more-- > 0 && recv(fd, &c, 1, 0) == 1)
            got += c;
    }
    return got;
}

// Sends the request on a connection of its own, reads the reply, closes.
inline std::string exchange_fd(int fd, const std::string &request)
{
    if (fd < 0)
        return "no connection";
    std::string reply = send_all(fd, request) ? read_reply(fd) : "send failed";
    close(fd);
    return reply;
}

// The exchange on another thread while this (main) thread serves Kiv.
inline std::string served_exchange(std::function<int()> open, const std::string &request)
{
    auto reply = std::async(std::launch::async, [open, request] { return exchange_fd(open(), request); });
    serve_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return reply.get();
}

}  // namespace kivtest

#endif
