// The connections under the remote objects: where local sockets live and
// when that folder is refused, socket files (their mode, a stale one, one
// that is not ours, their removal), TCP on the loopback address unless the
// user allows other hosts, lines read from a socket, a named pipe's first
// byte, and the bare named pipe's own lines.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/remote/remote_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/remote.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "tests/app/remote/remote_fixture.h"

// Drives the connection classes by message name over real sockets and pipes, each test with a
// runtime object of its own. A listener is given a handler object with startlistening; when a
// client connects, the handler's method stores the new connection in one atomic slot and the test
// polls that slot. The slot is shared by the tests and holds one pointer, so a connection must be
// taken out before the next arrives or it is overwritten. This flag is global as well: 1 lets a
// TCP listener bind beyond loopback, and the fixture puts it back to 0 after each test.
extern "C" char g_kivremote_allinterfaces;

namespace {

using namespace std::string_literals;

// Keeps the last connection handed to it; the test frees it.
struct t_handler {
    // The header comes first, so a pointer to this struct is also a t_object pointer, which the
    // cast in handler() counts on.
    t_object ob;
};
// accepted() only sleeps while it waits, so the store has to come from another thread; hence the
// atomic.
std::atomic<t_object *> g_accepted{nullptr};
t_kivclass *g_handlerclass = nullptr;

void *handler_new() { return object_alloc(g_handlerclass); }
long handler_handleconnection(t_handler *, t_object *connection)
{
    // A plain store: a connection still waiting in the slot would be dropped without being freed.
    g_accepted = connection;
    return 0;
}

t_object *handler()
{
    // The class is registered on the first call only and then serves the later tests of the same
    // process.
    if (!g_handlerclass) {
        auto b = classbuild<t_handler>::make<handler_new, nullptr>("kivtest_remotehandler");
        // A_CANT because the argument is a raw object pointer, which a typed message with checked
        // atoms could not carry.
        b.addmethod<handler_handleconnection, A_CANT>("handleconnection");
        b.registerclass("nobox");
        g_handlerclass = b.klass();
    }
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivtest_remotehandler")));
}

// Untyped methods answer in a pointer; going through the pointer-sized integer brings -1 back as
// -1.
long as_long(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

t_object *connection(const char *cls = "tcpconnection")
{
    return static_cast<t_object *>(object_new(gensym("nobox"), gensym(cls)));
}

// The first atom picks the kind of listener: a symbol names a local socket or pipe, a long is a
// TCP port. The handler always travels as the second atom. The answer is 0 on success and -1 when
// listening is refused.
long listen_on(t_object *c, t_atom first, t_object *h)
{
    t_atom args[2] = {first, {}};
    atom_setobj(args + 1, h);
    return as_long(typedmess(c, gensym("startlistening"), 2, args));
}

t_atom sym_atom(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}
t_atom long_atom(long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

long connect_to(t_object *c, const std::string &address)
{
    return as_long(object_method(c, gensym("connect"), gensym(address.c_str())));
}

// The connection the listener handed over, waited for.
t_object *accepted()
{
    // The clock counts milliseconds, so the wait ends after 20 seconds. The result is then null,
    // which is why callers test it before using it.
    const double until = systimer_gettime() + 20000;
    while (!g_accepted && systimer_gettime() < until)
        systhread_sleep(1);
    // Emptying the slot in the same step keeps the next call from returning this connection again;
    // the caller now has to free it.
    return g_accepted.exchange(nullptr);
}

mode_t mode_of(const std::string &path)
{
    // lstat reports a link itself, not its target. A path that does not exist gives 0, which no
    // existing file does because its type bits are set, so 0 serves the tests as "gone".
    struct stat info = {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// A socket file nobody listens on any more, as a crashed listener leaves.
void leave_stale_socket(const std::string &path)
{
    // bind creates the file and close does not remove it, so what stays behind is a socket file
    // with no listener.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The struct is zeroed and the last byte is left out of the copy, so the path stays
    // zero-terminated; a longer one would be cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(fd);
}

// Holds one listener, one client and the accepted peer. Member order matters: runtime is declared
// first, so it exists before the handler and the connections are made and is destroyed after
// TearDown has freed them. A test that frees one of these pointers itself must put another object,
// or null, in its place.
class RemoteTransport : public testing::Test {
protected:
    void TearDown() override
    {
        for (t_object *o : {listener, client, peer})
            if (o)
                object_free(o);
        for (t_object *o : extra)
            object_free(o);
        // Freed after the connections, since a listener may still hold the handler it was given.
        object_free(h);
        g_kivremote_allinterfaces = 0;
    }

    // A new client, freed with the test.
    t_object *fresh()
    {
        // Listed before it is returned, so it is freed even when an ASSERT ends the test early.
        extra.push_back(connection());
        return extra.back();
    }

    kivtest::PrivateRuntime runtime;
    std::vector<t_object *> extra;
    t_object *h = handler();
    t_object *listener = connection();
    t_object *client = connection();
    t_object *peer = nullptr;
};

TEST_F(RemoteTransport, LocalSocketsLiveInAPrivateFolder)
{
    ASSERT_EQ(listen_on(listener, sym_atom("abc"), h), 0);
    const std::string path = runtime.folder() + "/abc";
    // Nothing in the test makes this folder, so its mode is the listener's doing. The mask 07777
    // takes in the set-id and sticky bits too, so 0700 has to match exactly.
    EXPECT_EQ(mode_of(runtime.folder()) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(mode_of(path)));
    EXPECT_EQ(mode_of(path) & 0777, 0600u);
    EXPECT_EQ(connect_to(client, "abc"), 0);
    peer = accepted();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(as_long(object_method(client, gensym("isconnected"))), 1);
    EXPECT_EQ(as_long(object_method(listener, gensym("stoplistening"))), 0);
    EXPECT_EQ(mode_of(path), 0u) << "stopping removes the socket file";
    // A fresh client is used because the first one has already been connected.
    EXPECT_EQ(connect_to(fresh(), "abc"), -1);
}

TEST_F(RemoteTransport, AStaleSocketIsReplacedAndAnyOtherFileKept)
{
    // Made by hand, because the stale file must be in place before any listener could create the
    // folder.
    ASSERT_EQ(mkdir(runtime.folder().c_str(), 0700), 0);
    const std::string stale = runtime.folder() + "/stale";
    leave_stale_socket(stale);
    // Guards the setup: without a real socket file here, the listen below would succeed with
    // nothing to replace.
    ASSERT_TRUE(S_ISSOCK(mode_of(stale)));
    EXPECT_EQ(listen_on(listener, sym_atom("stale"), h), 0);
    EXPECT_EQ(connect_to(client, "stale"), 0);
    peer = accepted();
    EXPECT_NE(peer, nullptr);

    const std::string notes = runtime.folder() + "/notes";
    std::ofstream(notes) << "mine";
    t_object *other = connection();
    // A second object, as the first is still listening on "stale".
    EXPECT_EQ(listen_on(other, sym_atom("notes"), h), -1);
    EXPECT_TRUE(S_ISREG(mode_of(notes))) << "a file that is not a socket stays";
    object_free(other);
}

TEST_F(RemoteTransport, AFolderThatIsNotPrivateIsRefused)
{
    struct Case {
        const char *name;
        void (*make)(const std::string &folder, const std::string &root);
    };
    const Case cases[] = {
        {"open to everyone", [](const std::string &f, const std::string &) {
             mkdir(f.c_str(), 0700);
             // mkdir's mode is reduced by the umask, chmod's is not, so the exact bits are set in
             // a second step.
             chmod(f.c_str(), 0777);
         }},
        {"readable by its group", [](const std::string &f, const std::string &) {
             mkdir(f.c_str(), 0700);
             chmod(f.c_str(), 0750);
         }},
        {"a link to a private folder", [](const std::string &f, const std::string &root) {
             // The target itself is 0700 and would pass, so only noticing the link can bring the
             // refusal.
             mkdir((root + "/elsewhere").c_str(), 0700);
             symlink((root + "/elsewhere").c_str(), f.c_str());
         }},
        {"not a folder", [](const std::string &f, const std::string &) { std::ofstream(f) << "x"; }},
    };
    for (const Case &c : cases) {
        kivtest::PrivateRuntime own;
        c.make(own.folder(), own.root());
        t_object *l = connection();
        EXPECT_EQ(listen_on(l, sym_atom("abc"), h), -1) << c.name;
        EXPECT_EQ(connect_to(l, "abc"), -1) << c.name;
        object_free(l);
        // Removes the link or the plain file. On a real folder unlink fails, and the result is
        // ignored.
        unlink(own.folder().c_str());
    }
    // Only root can give a folder away. Root is also not stopped by permission bits, so the -1
    // must come from a check of the owner.
    if (geteuid() == 0) {
        kivtest::PrivateRuntime own;
        mkdir(own.folder().c_str(), 0700);
        ASSERT_EQ(chown(own.folder().c_str(), 1, 1), 0);
        EXPECT_EQ(listen_on(listener, sym_atom("abc"), h), -1) << "a folder of another owner";
    }
}

TEST_F(RemoteTransport, SocketPathsAndNames)
{
    // 103 bytes is the longest path a local socket takes.
    const size_t room = 103 - (runtime.folder().size() + 1);
    // With a folder path of 40 bytes, room is 103 - 41 = 62: a 62-letter name makes a path of 103
    // bytes and is taken, 63 letters make 104 and are refused. The refused try comes first and
    // leaves the listener usable.
    EXPECT_EQ(listen_on(listener, sym_atom(std::string(room + 1, 'n').c_str()), h), -1);
    EXPECT_EQ(listen_on(listener, sym_atom(std::string(room, 'n').c_str()), h), 0);
    object_method(listener, gensym("stoplistening"));

    // Without the prefix a name is a path of its own, which needs a folder.
    object_attr_setlong(listener, gensym("wantsprefix"), 0);
    EXPECT_EQ(listen_on(listener, sym_atom("bare"), h), -1);
    // The test does not create "own", so the success below shows that startlistening makes the
    // missing folder.
    const std::string own = runtime.root() + "/own/sock";
    EXPECT_EQ(listen_on(listener, sym_atom(own.c_str()), h), 0);
    // Both ends need the same setting, or the client would look for this path under the runtime
    // folder.
    object_attr_setlong(client, gensym("wantsprefix"), 0);
    EXPECT_EQ(connect_to(client, own), 0);
    peer = accepted();
    EXPECT_NE(peer, nullptr);
    EXPECT_EQ(connect_to(fresh(), "kivremote://" + runtime.root() + "/nobody"), -1);
}

TEST_F(RemoteTransport, TcpListensOnTheLoopbackAddressUnlessAllowed)
{
    for (char everyone : {0, 1}) {
        g_kivremote_allinterfaces = everyone;
        const int port = kivtest::free_port();
        t_object *l = connection();
        ASSERT_EQ(listen_on(l, long_atom(port), h), 0);
        EXPECT_EQ(kivtest::listening_address(port), everyone ? "00000000" : "0100007F");
        t_object *c = connection();
        EXPECT_EQ(connect_to(c, "kivremote://127.0.0.1:" + std::to_string(port)), 0);
        t_object *p = accepted();
        EXPECT_NE(p, nullptr);
        object_free(c);
        object_free(p);
        object_free(l);
        EXPECT_EQ(kivtest::listening_address(port), "") << "freeing the listener closes it";
    }
}

TEST_F(RemoteTransport, LinesReadFromASocket)
{
    const int port = kivtest::free_port();
    // Set before listening starts; the peer is fetched below before the raw client has sent a
    // single byte.
    object_attr_setlong(listener, gensym("handleimmediate"), 1);
    ASSERT_EQ(listen_on(listener, long_atom(port), h), 0);
    const int fd = kivtest::connect_tcp(port);
    ASSERT_GE(fd, 0);
    peer = accepted();
    ASSERT_NE(peer, nullptr);
    // One send carries three ended lines and an unfinished one. The s suffix keeps the zero byte
    // inside: as a plain C string the text would stop after "rem".
    kivtest::send_all(fd, "remote message x\r\n\r\nrem\0ote\r\npartial"s);
    struct Expected {
        long err;
        std::string line;
    };
    for (const Expected &e : {Expected{0, "remote message x"}, Expected{0, ""}, Expected{0, "rem\0ote"s}}) {
        char *line = nullptr;
        long length = -1;
        EXPECT_EQ(as_long(object_method(peer, gensym("readline"), &line, &length)), e.err);
        // The length, not the terminator, bounds the line: "rem\0ote" has length 7, and line[7] is
        // the extra zero that follows it. The buffer is the caller's to free.
        EXPECT_EQ(std::string(line, static_cast<size_t>(length)), e.line);
        EXPECT_EQ(line[length], 0);
        sysmem_freeptr(line);
    }
    close(fd);
    char *line = nullptr;
    long length = -1;
    // "partial" never got its line end, so the result is -1, yet the seven bytes read so far are
    // handed over and must be freed as well.
    EXPECT_EQ(as_long(object_method(peer, gensym("readline"), &line, &length)), -1) << "the peer closed inside it";
    EXPECT_EQ(std::string(line, static_cast<size_t>(length)), "partial");
    sysmem_freeptr(line);
}

// A message leaves as one write where it fits, else in parts: either way
// the reader gets every byte, in order, with the content whole.
TEST_F(RemoteTransport, MessagesOfEverySizeCrossASocketWhole)
{
    const int port = kivtest::free_port();
    object_attr_setlong(listener, gensym("handleimmediate"), 1);
    ASSERT_EQ(listen_on(listener, long_atom(port), h), 0);
    ASSERT_EQ(connect_to(client, "kivremote://127.0.0.1:" + std::to_string(port)), 0);
    peer = accepted();
    ASSERT_NE(peer, nullptr);
    // No content; a little; content that fits beside the head, and just
    // past it; content many times the size of what is held back.
    for (size_t size : {0u, 5u, 4000u, 4100u, 20000u}) {
        std::string content(size, 'c');
        // The letters repeat every 26 bytes, so a lost or swapped part shows: byte 4000 must be
        // 'a' + 22, a 'w'.
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + i % 26);
        // The size also travels as an argument, which ties each head to its own content when both
        // are checked.
        t_atom args[2] = {long_atom(static_cast<long>(size)), sym_atom("x")};
        ASSERT_EQ(kivremote_sendmessage(client, gensym("object_method_typed"), 2, args, 0,
                                        static_cast<long>(size), size ? content.data() : nullptr),
                  0)
            << size;
        t_symbol *s = nullptr;
        long ac = 0, flags = 0, length = -1;
        t_atom *av = nullptr;
        char *got = nullptr;
        ASSERT_EQ(kivremote_doreadmessage(peer, &s, &ac, &av, &flags, &length, &got), 0) << size;
        EXPECT_EQ(s, gensym("object_method_typed")) << size;
        ASSERT_EQ(ac, 2) << size;
        EXPECT_EQ(atom_getlong(av), static_cast<t_atom_long>(size));
        EXPECT_EQ(length, static_cast<long>(size));
        // With size 0 the buffer may be null, and the length must still be set from -1 to 0.
        EXPECT_EQ(got ? std::string(got, static_cast<size_t>(length)) : "", content) << size;
        sysmem_freeptr(av);
        sysmem_freeptr(got);
    }
}

TEST_F(RemoteTransport, ANamedPipeClientsFirstByteComesFirst)
{
    // The comma frees the old object before the new one takes its place, so TearDown frees only
    // the new one.
    listener = (object_free(listener), connection("namedpipeconnection"));
    client = (object_free(client), connection("namedpipeconnection"));
    ASSERT_EQ(listen_on(listener, sym_atom("pipe"), h), 0);
    // The listener makes its pipe on its own thread.
    const double until = systimer_gettime() + 20000;
    while (connect_to(client, "pipe") != 0 && systimer_gettime() < until)
        systhread_sleep(2);
    EXPECT_EQ(namedpipeconnection_isconnected(client), 1);
    const std::string text = "remote message x\r\n";
    EXPECT_EQ(as_long(object_method(client, gensym("write"), const_cast<char *>(text.data()),
                                    reinterpret_cast<void *>(static_cast<t_ptr_int>(text.size())))),
              static_cast<long>(text.size()));
    // Should the listener use up a byte to notice its client, that byte must still lead the line;
    // losing it would give "emote message x".
    peer = accepted();
    ASSERT_NE(peer, nullptr);
    char *line = nullptr;
    long length = 0;
    EXPECT_EQ(as_long(object_method(peer, gensym("readline"), &line, &length)), 0);
    EXPECT_EQ(std::string(line ? line : ""), "remote message x");
    sysmem_freeptr(line);
    // Null and an object of another class are both answered with 0.
    EXPECT_EQ(namedpipeconnection_isconnected(nullptr), 0);
    EXPECT_EQ(namedpipeconnection_isconnected(h), 0);
}

// The bare pipe: either end opens by name, a zero byte ends a line as a
// line feed does, and a read that times out with nothing is tried again.
TEST_F(RemoteTransport, ANamedPipeWrapperReadsLinesInItsTimeOutSlices)
{
    t_object *server = connection("namedpipewrapper");
    t_object *other = connection("namedpipewrapper");
    extra.push_back(server);
    extra.push_back(other);
    auto call = [](t_object *o, const char *what, auto... args) {
        return as_long(object_method(o, gensym(what), args...));
    };
    // Widens a number to the pointer-sized word an untyped argument is passed in.
    auto word = [](long n) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(n)); };
    EXPECT_EQ(call(server, "isopen"), 0);
    EXPECT_EQ(call(server, "close"), -1);
    // Has to run before createnewpipe, since opening only finds a pipe that exists.
    EXPECT_EQ(call(other, "openexisting", gensym("wrapped")), -1) << "nobody made it yet";
    ASSERT_EQ(call(server, "createnewpipe", gensym("wrapped")), 0);
    ASSERT_EQ(call(other, "openexisting", gensym("wrapped")), 0);
    EXPECT_EQ(call(other, "isopen"), 1);
    char byte = 0;
    // The pipe is open by now, so the -1 answers the negative byte count.
    EXPECT_EQ(call(server, "read", &byte, word(-1), word(10)), -1);

    // The reader starts first, so its one-millisecond slices run out
    // before the bytes come.
    std::vector<std::string> lines;
    std::vector<long> results;
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i) {
            char *line = nullptr;
            long length = -1;
            results.push_back(call(server, "readline", &line, &length, word(1)));
            // A null buffer becomes text, so a failed read shows up in the comparison below.
            lines.push_back(line ? std::string(line, static_cast<size_t>(length)) : "(null)");
            sysmem_freeptr(line);
        }
    });
    // Three endings in one write: the zero byte closes "ab", the CR LF pair closes "cd" with the
    // CR dropped, and a lone line feed closes "ef".
    const std::string text = "ab\0cd\r\nef\n"s;
    EXPECT_EQ(call(other, "write", const_cast<char *>(text.data()), word(static_cast<long>(text.size())), word(20000)),
              static_cast<long>(text.size()));
    // The reader fills both vectors without a lock, so they may be read only after this join.
    reader.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd", "ef"}));
    EXPECT_EQ(results, (std::vector<long>{0, 0, 0}));

    EXPECT_EQ(call(server, "close"), 0);
    EXPECT_EQ(call(server, "isopen"), 0);
    char *line = nullptr;
    long length = -1;
    EXPECT_EQ(call(server, "readline", &line, &length, word(1)), -1);
    EXPECT_EQ(line, nullptr);
}

}  // namespace
