// The stream connection of the remote objects ("tcpconnection", nobox): a
// client that connects, writes and reads, or a listener whose accept loop
// hands every peer, as a new connection, to its handler. Used only by
// message name.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/remote/remote_internal.h"
#include "app/remote/remotesocket.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"
#include "plugins/classhooks.h"
#include "shell/prefs/preferences_internal.h"

// The preference "remoteserverallinterfaces": a listener on a port takes
// connections from other hosts only while the user has turned it on (in the
// preferences, never by a document's or a peer's message);
// otherwise it listens on the loopback address alone, since any peer that
// reaches it may create objects and call their methods.
extern "C" char g_kivremote_allinterfaces;
char g_kivremote_allinterfaces = 0;

namespace {

struct t_tcpconnection {
    t_object ob;
    RemoteSocket *socket;        // owned; made empty with the object
    t_systhread listenthread;    // null when not listening
    std::atomic<bool> stop;      // read once per accept
    t_object *handler;           // receives "handleconnection"
    char handleimmediate;        // attribute: the accept loop runs the handler itself
    char wantsprefix;            // attribute: bare names live in the private folder
};

// What a per-peer thread needs: the handler's method was found by the
// accept loop, while the handler was surely alive (its owner stops the
// listener before it goes).
struct PeerStart {
    method handle;
    t_object *handler;
    t_tcpconnection *connection;
};

t_kivclass *s_tcpconnection_class = nullptr;  // set once at registration

t_symbol *sym(const char *text) { return gensym(text); }

void *tcpconnection_new()
{
    auto *x = static_cast<t_tcpconnection *>(object_alloc(s_tcpconnection_class));
    if (!x)
        return nullptr;
    x->socket = new (std::nothrow) RemoteSocket();
    x->listenthread = nullptr;
    x->stop = false;
    x->handler = nullptr;
    x->handleimmediate = 0;
    x->wantsprefix = 1;
    return x;
}

long tcpconnection_stoplistening(t_tcpconnection *x)
{
    if (x->listenthread) {
        x->stop = true;
        // The accept loop is woken and has ended before the socket closes.
        if (x->socket)
            x->socket->wake();
        systhread_join(x->listenthread, nullptr);
        x->listenthread = nullptr;
        if (x->socket)
            x->socket->close();
    }
    return 0;
}

void tcpconnection_free(t_tcpconnection *x)
{
    tcpconnection_stoplistening(x);
    delete x->socket;
    x->socket = nullptr;
}

// ---- Addresses --------------------------------------------------------------------------------

struct Address {
    std::string host;  // empty for a local socket name
    std::string name;
    int port = 0;
};

// A leading scheme ("kivremote://") is skipped; "host:port" is TCP, a bare
// name a local socket.
Address tcpconnection_grokurl(const char *text)
{
    Address a;
    std::string rest = text ? text : "";
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    if (rest.size() > kRemoteTextMax)
        rest.resize(kRemoteTextMax);
    size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        a.name = rest;
        return a;
    }
    a.host = rest.substr(0, colon);
    a.port = static_cast<int>(std::strtol(rest.c_str() + colon + 1, nullptr, 10));
    return a;
}

long tcpconnection_connect(t_tcpconnection *x, t_symbol *address)
{
    if (!x->socket || !address)
        return -1;
    Address a = tcpconnection_grokurl(address->s_name);
    if (!a.host.empty() || a.name.empty())
        return x->socket->connect(a.host, a.port, kRemoteConnectTimeout) ? 0 : -1;
    std::string path;
    if (!kivremote_socketpath(a.name.c_str(), x->wantsprefix != 0, path))
        return -1;
    kivremote_cpost(0, "tcpconnection_connect: calling connect\n");
    bool connected = x->socket->connectLocal(path, kRemoteConnectTimeout);
    kivremote_cpost(0, connected ? "tcpconnection_connect: succeeded\n" : "tcpconnection_connect: failed!\n");
    return connected ? 0 : -1;
}

long tcpconnection_disconnect(t_tcpconnection *x)
{
    if (!x->socket)
        return -1;
    x->socket->close();
    return 0;
}

long tcpconnection_isconnected(t_tcpconnection *x) { return x->socket && x->socket->isConnected() ? 1 : 0; }

// ---- Listening --------------------------------------------------------------------------------

void tcpconnection_peerthread(void *arg)
{
    auto *start = static_cast<PeerStart *>(arg);
    start->handle(start->handler, start->connection);
    delete start;
}

// A connection object for an accepted peer (which it owns from then on),
// or null (the peer closed).
t_tcpconnection *tcpconnection_peer(t_tcpconnection *x, RemoteSocket *peer)
{
    auto *c = static_cast<t_tcpconnection *>(object_new(sym("nobox"), sym("tcpconnection")));
    if (!c) {
        delete peer;
        return nullptr;
    }
    delete c->socket;
    c->socket = peer;
    c->handler = x->handler;
    return c;
}

// Hands one accepted peer to the handler, on this thread or a thread of
// its own.
void tcpconnection_handoff(t_tcpconnection *x, RemoteSocket *peer)
{
    t_tcpconnection *c = tcpconnection_peer(x, peer);
    if (!c)
        return;
    method handle = object_getmethod(x->handler, sym("handleconnection"));
    if (x->handleimmediate) {
        kivremote_cpost(0, "tcpconnection_listenthread: calling handleconnection\n");
        handle(x->handler, c);
        return;
    }
    kivremote_cpost(0, "tcpconnection_listenthread: calling systhread_create\n");
    auto *start = new (std::nothrow) PeerStart{handle, x->handler, c};
    long err = start ? kivremote_runthread(tcpconnection_peerthread, start, nullptr) : -1;
    if (err != 0) {
        kivremote_cpost(0, "tcpconnection_listenthread: systhread_create returned error %x\n",
                        static_cast<unsigned>(err));
        delete start;
        object_free(c);
    }
}

void *tcpconnection_listenthread(void *arg)
{
    auto *x = static_cast<t_tcpconnection *>(arg);
    systhread_set_name("tcp_listener");
    while (!x->stop) {
        RemoteSocket *peer = x->socket->waitForNextConnection();
        kivremote_cpost(0, "tcpconnection_listenthread: returned %p from waitForNextConnection\n",
                        static_cast<void *>(peer));
        if (!peer) {
            if (!x->stop)
                systhread_sleep(5);
            continue;
        }
        if (x->stop) {
            delete peer;
            break;
        }
        tcpconnection_handoff(x, peer);
    }
    return nullptr;
}

// A port or socket another program (or another Kiv) holds is the usual
// cause: without this line the server would simply never answer.
bool tcpconnection_listenfailed(const std::string &where, const char *otherwise)
{
    const int failure = errno;
    error("remote-object server: cannot listen on %s: %s", where.c_str(), failure ? std::strerror(failure) : otherwise);
    return false;
}

bool tcpconnection_listen(t_tcpconnection *x, t_atom *what)
{
    t_symbol *name = atom_gettype(what) == A_SYM ? atom_getsym(what) : nullptr;
    if (name && name != sym("")) {
        std::string path;
        // The path's own failure (no private folder) is posted where it is found.
        if (!kivremote_socketpath(name->s_name, x->wantsprefix != 0, path))
            return false;
        errno = 0;
        return x->socket->createLocalListener(path) ||
               tcpconnection_listenfailed("socket " + path, "not a socket path");
    }
    const int port = static_cast<int>(atom_getlong(what));
    errno = 0;
    return x->socket->createListener(port, g_kivremote_allinterfaces ? std::string() : std::string("127.0.0.1")) ||
           tcpconnection_listenfailed("port " + std::to_string(port), "not a port number");
}

long tcpconnection_startlistening(t_tcpconnection *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av || !x->socket)
        return -1;
    tcpconnection_stoplistening(x);
    x->stop = false;
    x->handler = static_cast<t_object *>(atom_getobj(av + 1));
    if (!x->handler || !tcpconnection_listen(x, av))
        return -1;
    return systhread_create(tcpconnection_listenthread, x, 0, 0, 0, &x->listenthread);
}

// ---- Reading and writing ------------------------------------------------------------------------

long tcpconnection_write(t_tcpconnection *x, const char *data, long count)
{
    if (!x->socket || !data)
        return 0;
    if (!x->socket->isConnected())
        return -1;
    return x->socket->write(data, static_cast<int>(count));
}

long tcpconnection_read(t_tcpconnection *x, char *buffer, long count)
{
    if (!x->socket || !buffer || count < 0)
        return -1;
    return x->socket->read(buffer, static_cast<int>(count), true);
}

int tcpconnection_getbyte(void *source, char *byte)
{
    return static_cast<RemoteSocket *>(source)->read(byte, 1, false);
}

long tcpconnection_readline(t_tcpconnection *x, char **line, long *length)
{
    if (!line || !length)
        return -1;
    *line = nullptr;
    *length = 0;
    if (!x->socket || !x->socket->isConnected())
        return -1;
    return kivremote_readline_from(tcpconnection_getbyte, x->socket, line, length);
}

long tcpconnection_waitforclientdisconnect(t_tcpconnection *x)
{
    char byte = 0;
    while (x->socket && x->socket->isConnected() && x->socket->read(&byte, 1, false) == 1) {
    }
    return 0;
}

void tcpconnection_preference(t_kivclass *c)
{
    preferences_class_defineoption(c, "remoteserverallinterfaces", "Remote Object Server Accepts Other Hosts",
                                   "Interface", &g_kivremote_allinterfaces, nullptr, 0);
    // Opening the server to the network is the user's choice alone.
    preferences_setuseronly(c, "remoteserverallinterfaces");
}

[[maybe_unused]] const bool s_hooked = [] {
    register_class_registration_hook("kiv", KIV_CLASSHOOK_KIV_REMOTE, tcpconnection_preference);
    return true;
}();

}  // namespace

namespace {

// The socket of a connection of this class; null for any other.
RemoteSocket *tcpconnection_socket(t_object *connection)
{
    if (!connection || !s_tcpconnection_class || object_class(connection) != s_tcpconnection_class)
        return nullptr;
    return reinterpret_cast<t_tcpconnection *>(connection)->socket;
}

}  // namespace

int tcpconnection_waithandle(t_object *connection)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    return socket ? socket->waitHandle() : -1;
}

long tcpconnection_peek(t_object *connection, char *buffer, long count)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    return socket ? socket->peek(buffer, static_cast<int>(count)) : -1;
}

long tcpconnection_writemore(t_object *connection, const void *data, long count)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    if (!socket)
        return kivremote_conn_write(connection, data, count);
    if (!data)
        return 0;
    return socket->write(data, static_cast<int>(count), true);
}

int tcpconnection_drain(t_object *connection)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    return socket ? socket->drain() : -1;
}

int tcpconnection_listenhandle(t_object *listener)
{
    RemoteSocket *socket = tcpconnection_socket(listener);
    auto *x = reinterpret_cast<t_tcpconnection *>(listener);
    return socket && x->listenthread && !x->stop ? socket->listenHandle() : -1;
}

t_object *tcpconnection_tryaccept(t_object *listener)
{
    RemoteSocket *socket = tcpconnection_socket(listener);
    auto *x = reinterpret_cast<t_tcpconnection *>(listener);
    if (!socket || !x->listenthread || x->stop)
        return nullptr;
    RemoteSocket *peer = socket->tryNextConnection();
    if (!peer)
        return nullptr;
    t_tcpconnection *c = tcpconnection_peer(x, peer);
    return c ? &c->ob : nullptr;
}

void tcpconnection_wake(t_object *connection)
{
    if (RemoteSocket *socket = tcpconnection_socket(connection))
        socket->wake();
}

int tcpconnection_descriptor(t_object *connection)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    return socket ? socket->descriptor() : -1;
}

void tcpconnection_neverwait(t_object *connection)
{
    if (RemoteSocket *socket = tcpconnection_socket(connection))
        socket->neverWait();
}

long tcpconnection_readsome(t_object *connection, char *buffer, long count)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    return socket ? socket->readSome(buffer, static_cast<int>(count)) : -1;
}

void tcpconnection_unread(t_object *connection, std::string bytes)
{
    if (RemoteSocket *socket = tcpconnection_socket(connection))
        socket->unread(std::move(bytes));
}

long tcpconnection_sendsome(t_object *connection, const char *data, long count)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    return socket ? socket->sendSome(data, static_cast<int>(count)) : -1;
}

bool tcpconnection_collectwrites(t_object *connection, long limit)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    if (!socket)
        return false;
    socket->collectWrites(static_cast<size_t>(limit));
    return true;
}

bool tcpconnection_takewrites(t_object *connection, std::string &out)
{
    RemoteSocket *socket = tcpconnection_socket(connection);
    return socket && socket->takeWrites(out);
}

void tcpconnection_initclass()
{
    auto b = classbuild<t_tcpconnection>::make<tcpconnection_new, tcpconnection_free>("tcpconnection");
    b.addmethod<tcpconnection_connect, A_CANT>("connect");
    b.addmethod<tcpconnection_disconnect, A_CANT>("disconnect");
    b.addmethod<tcpconnection_startlistening>("startlistening");
    b.addmethod<tcpconnection_stoplistening, A_CANT>("stoplistening");
    b.addmethod<tcpconnection_isconnected, A_CANT>("isconnected");
    b.addmethod<tcpconnection_write, A_CANT>("write");
    b.addmethod<tcpconnection_read, A_CANT>("read");
    b.addmethod<tcpconnection_readline, A_CANT>("readline");
    b.addmethod<tcpconnection_waitforclientdisconnect, A_CANT>("waitforclientdisconnect");
    class_addattr(b.klass(), attr_offset_new("handleimmediate", sym("char"), 0, nullptr, nullptr,
                                             offsetof(t_tcpconnection, handleimmediate)));
    class_addattr(b.klass(), attr_offset_new("wantsprefix", sym("char"), 0, nullptr, nullptr,
                                             offsetof(t_tcpconnection, wantsprefix)));
    b.registerclass("nobox");
    s_tcpconnection_class = b.klass();
}
