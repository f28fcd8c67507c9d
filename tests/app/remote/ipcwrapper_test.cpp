// The interprocess link against a peer of raw sockets: the toolkit's
// framing byte for byte, messages arriving at the handler, and a new
// connection after the peer went away and came back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "tests/app/remote/remote_fixture.h"
#include "tests/support/syslog_capture.h"

namespace {

using namespace std::string_literals;

// Plays the remote side of an ipcwrapper object with plain sockets on the loopback address and
// checks the bytes in both directions. The object is given a port number; a test listens there,
// accepts the connection and reads what sendmessage wrote. Incoming frames reach g_messages
// through a handler object, and the test has to serve the main thread while it waits for them.
struct t_ipchandler {
    t_object ob;
};
std::vector<std::string> g_messages;
t_kivclass *g_ipchandlerclass = nullptr;

void *ipchandler_new() { return object_alloc(g_ipchandlerclass); }
void ipchandler_handlemessage(t_ipchandler *, t_object *, const char *bytes, long count)
{
    // Copies by count, not up to a zero byte, so the closing zero is kept: "hi" arrives as three
    // bytes.
    g_messages.emplace_back(bytes, static_cast<size_t>(count));
}

t_object *ipchandler()
{
    if (!g_ipchandlerclass) {
        auto b = classbuild<t_ipchandler>::make<ipchandler_new, nullptr>("kivtest_ipchandler");
        b.addmethod<ipchandler_handlemessage, A_CANT>("handlemessage");
        b.registerclass("nobox");
        g_ipchandlerclass = b.klass();
    }
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivtest_ipchandler")));
}

// Returns -1 when the port can't be had. SO_REUSEADDR matters because a test listens a second time
// on a port whose earlier connection has just closed.
int listen_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads single bytes so that nothing of a following frame is taken. A connection closed early
// gives a shorter string, which then fails the comparison.
std::string read_exactly(int fd, size_t n)
{
    std::string got;
    char c = 0;
    while (got.size() < n && recv(fd, &c, 1, 0) == 1)
        got += c;
    return got;
}

// Two 32-bit words in the machine's own byte order, then the bytes. The size counts a closing zero
// if the caller passes one: "hi" with its zero has size 3 and makes 11 bytes in all.
std::string framed(const std::string &bytes)
{
    const uint32_t magic = 0xf2b49e2c, size = static_cast<uint32_t>(bytes.size());
    std::string out(reinterpret_cast<const char *>(&magic), 4);
    out.append(reinterpret_cast<const char *>(&size), 4);
    return out + bytes;
}

void sendmessage(t_object *w, const char *text) { object_method(w, gensym("sendmessage"), const_cast<char *>(text)); }

TEST(IpcWrapper, FramesTextAndReconnectsAfterThePeerReturns)
{
    g_messages.clear();
    kivtest::SyslogCapture log;
    const int port = kivtest::free_port();
    int server = listen_loopback(port);
    ASSERT_GE(server, 0);
    t_object *handler = ipchandler();
    auto *w = static_cast<t_object *>(
        object_new(gensym("nobox"), gensym("ipcwrapper"), handler, reinterpret_cast<void *>(static_cast<t_ptr_int>(port))));
    ASSERT_NE(w, nullptr);
    // The link connects without waiting for a message to send; accept blocks until it has.
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    sendmessage(w, "abc");
    // The size is 4, three letters and the zero. The s suffix keeps the zero bytes inside the
    // literal, which a plain C string would end at.
    const std::string expected = "\x2c\x9e\xb4\xf2\x04\x00\x00\x00\x61\x62\x63\x00"s;
    EXPECT_EQ(read_exactly(peer, expected.size()), expected);

    // What the peer sends reaches the handler on the main thread.
    kivtest::send_all(peer, framed("hi\0"s));
    ASSERT_TRUE(kivtest::serve_until([] { return !g_messages.empty(); }));
    EXPECT_EQ(g_messages[0], "hi\0"s);

    // The peer goes (the link hears of it), and comes back on the same port.
    close(peer);
    close(server);
    // Without this wait the next message could still go into the old connection.
    ASSERT_TRUE(kivtest::serve_until([&] {
        for (const std::string &line : log.lines())
            if (line.find("KIV SIDE connection lost " + std::to_string(port)) != std::string::npos)
                return true;
        return false;
    }));
    server = listen_loopback(port);
    ASSERT_GE(server, 0);
    sendmessage(w, "again");
    peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // 14 is 8 bytes of header, five letters and the zero.
    EXPECT_EQ(read_exactly(peer, 14), framed("again\0"s));

    object_free(w);
    object_free(handler);
    close(peer);
    close(server);
}

TEST(IpcWrapper, NobodyListeningSendsNothing)
{
    const int port = kivtest::free_port();
    auto *w = static_cast<t_object *>(object_new(gensym("nobox"), gensym("ipcwrapper"), nullptr,
                                                 reinterpret_cast<void *>(static_cast<t_ptr_int>(port))));
    ASSERT_NE(w, nullptr);
    sendmessage(w, "lost");
    // A listener that comes later gets the next message, not the lost one.
    int server = listen_loopback(port);
    ASSERT_GE(server, 0);
    sendmessage(w, "found");
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // The first frame on the new connection is "found", so "lost" was not kept for later.
    EXPECT_EQ(read_exactly(peer, 14), framed("found\0"s));
    object_free(w);
    close(peer);
    close(server);
}

}  // namespace
