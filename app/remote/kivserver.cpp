// The remote-object server: the listener queues a request that came whole
// with its connection for the main thread itself, and hands any other
// connection to the server's network thread, which reads requests, sends
// what is left of replies and waits for the peers' closes for every peer at
// once, never waiting on any one of them; the main thread executes each
// request against the object system and keeps its reply, which it sends as
// far as the socket takes it at once. All requests execute on the main
// thread, one at a time, in queue order.
//
// No peer can stall or exhaust the program: the main thread never writes
// more than the socket takes, a peer that does not send its request or read
// its reply within a time limit is disconnected, a request or reply beyond
// its limit is refused before anything is allocated for it, the bytes the
// server holds for all peers together are capped, and so is the number of
// peers; no peer holds a thread of its own.
#include "app/remote/kivserver.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/audioload.h"
#include "app/remote/remote_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/remote.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"

namespace {

struct t_serverobject {
    t_object ob;
    t_symbol *name;  // the served object is whatever is bound here
    long id;
    long owns;       // 1: made for the client, freed with the entry
};

struct t_kivserver {
    t_object ob;
    std::unordered_map<long, t_serverobject *> *ids;  // main thread
    t_object *listener;       // the listening tcpconnection, null when stopped
    long nextid;              // ids start at 1 and are never reused
    t_atom startparam;        // attribute: the listen parameter in use
    t_symbol *remoteaddress;  // the partner's server
    t_qelem *service;         // serves the request queue
    t_qelem *starter;         // starts the listener, after the work queued before it
    t_atom listenparam;       // what the listener listens on
};

struct t_kivservercontext {
    t_object ob;
    t_object *connection;  // owned
    t_kivserver *server;   // the server it came to; only compared
    t_symbol *s;
    long ac;
    t_atom *av;            // owned
    long flags;
    long contentlength;
    char *content;         // owned
    long charged;          // bytes of the request counted against the server's budget
    bool collecting;       // the connection keeps the reply's writes for context_finish
};

// Process-wide: at most one server. The lock and condition outlive every
// server, so a connection thread that meets a server being freed finds it
// gone under the lock instead of touching freed memory.
struct ServerState {
    std::mutex lock;               // guards server (writes), queue, and the done flags of main-thread reads
    std::condition_variable cond;  // a request was queued or a main-thread read finished
    t_kivserver *server = nullptr;  // main thread writes under lock; the main thread reads freely
    std::deque<t_kivservercontext *> queue;  // oldest first
    t_kivservercontext *current = nullptr;  // the request being executed; main thread
    long entercount = 0;                    // nested services; main thread
    // A main-thread read waiting on its socket sleeps in poll, not on cond:
    // while polling is set, queueing a request also counts up wakefd (made
    // at the first such wait, kept for the process). Both under lock.
    bool polling = false;
    int wakefd = -1;
    // While the main thread makes a call (calls nest: a count), the peer
    // that reaches the listener meanwhile is most likely that call's own
    // request to this server: the listener's thread parks it here, unread,
    // and the call's wait takes it on the main thread, which then reads and
    // serves it with no hand-off between threads. One peer at a time; any
    // other takes the ordinary way. Both under lock.
    long calling = 0;
    t_object *parked = nullptr;
    t_kivclass *serverclass = nullptr, *contextclass = nullptr, *serverobjectclass = nullptr;
};

ServerState s_server;

const kivremote_symbols &syms() { return kivremote_syms(); }
t_symbol *sym(const char *text) { return gensym(text); }

// ---- Served objects --------------------------------------------------------------------------------

void *serverobject_new() { return object_alloc(s_server.serverobjectclass); }

void serverobject_free(t_serverobject *x)
{
    if (!x->owns || !x->name || !x->name->s_thing)
        return;
    t_object *served = x->name->s_thing;
    x->name->s_thing = nullptr;
    object_free(served);
}

t_serverobject *serverobject_make(t_symbol *name, long id, long owns)
{
    auto *x = static_cast<t_serverobject *>(object_new(syms().nobox, sym("serverobject")));
    if (x) {
        x->name = name;
        x->id = id;
        x->owns = owns;
    }
    return x;
}

// The id's entry takes the next id; 0 and the id, or -1.
long server_store(t_kivserver *x, t_symbol *name, long owns, long *id)
{
    *id = 0;
    t_serverobject *so = serverobject_make(name, x->nextid, owns);
    if (!so)
        return -1;
    *id = x->nextid++;
    (*x->ids)[*id] = so;
    return 0;
}

t_object *server_object(t_kivserver *x, long id)
{
    auto found = x ? x->ids->find(id) : std::unordered_map<long, t_serverobject *>::iterator();
    if (!x || found == x->ids->end() || !found->second->name || !found->second->name->s_thing) {
        t_serverobject *so = x && found != x->ids->end() ? found->second : nullptr;
        kivremote_cpost(0, "kivserver_getobjectfromid: NULL object: so=%p bound_symbol=%s\n",
                        static_cast<void *>(so), so && so->name ? so->name->s_name : "(null)");
        return nullptr;
    }
    return found->second->name->s_thing;
}

// ---- Replies ------------------------------------------------------------------------------------------

long reply(t_kivservercontext *x, t_symbol *s, std::vector<t_atom> atoms, long contentlength = 0,
           const char *content = nullptr)
{
    return kivremote_sendmessage(x->connection, s, static_cast<long>(atoms.size()), atoms.data(), 0, contentlength,
                                 content);
}

t_atom long_atom(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

t_kiv_err answer(t_atom *rv, t_kiv_err err)
{
    if (rv)
        atom_setlong(rv, err);
    return err;
}

bool nonempty_symbol(const t_atom *a) { return atom_gettype(a) == A_SYM && atom_getsym(a) != syms().empty; }

// ---- The six requests ----------------------------------------------------------------------------------

// A class the signal framework would bring: the framework is loaded (as
// start-up loads it) and a "cycle~" made and freed, then it is tried again.
t_object *new_object(t_symbol *ns, t_symbol *cls, long ac, t_atom *av)
{
    auto *o = static_cast<t_object *>(object_new_typed(ns, cls, ac, av));
    if (o)
        return o;
    cpost("loading audio lib!\n");
    if (!sym("dsp")->s_thing) {
        ad_load_orv();
        if (auto *probe = static_cast<t_object *>(newinstance(sym("cycle~"), 0, nullptr)))
            object_free(probe);
    }
    return static_cast<t_object *>(object_new_typed(ns, cls, ac, av));
}

t_kiv_err context_object_new_typed(t_kivservercontext *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long err = -1, id = 0;
    t_kivserver *server = s_server.server;
    if (server && ac >= 2 && nonempty_symbol(av) && nonempty_symbol(av + 1)) {
        if (t_object *o = new_object(atom_getsym(av), atom_getsym(av + 1), ac - 2, av + 2)) {
            t_symbol *name = symbol_unique();
            name->s_thing = o;
            err = server_store(server, name, 1, &id);
            if (err != 0) {
                name->s_thing = nullptr;
                object_free(o);
            }
        }
    }
    reply(x, syms().object_new_typed_response, {long_atom(err), long_atom(id)});
    return answer(rv, err);
}

t_kiv_err context_object_get(t_kivservercontext *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long err = -1, id = 0;
    t_kivserver *server = s_server.server;
    if (server && ac >= 1 && nonempty_symbol(av) && atom_getsym(av)->s_thing)
        err = server_store(server, atom_getsym(av), 0, &id);
    reply(x, syms().object_get_response, {long_atom(err), long_atom(id)});
    return answer(rv, err);
}

t_kiv_err context_object_free(t_kivservercontext *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long err = -1;
    t_kivserver *server = s_server.server;
    if (server && ac >= 1) {
        auto found = server->ids->find(static_cast<long>(atom_getlong(av)));
        if (found != server->ids->end()) {
            t_serverobject *so = found->second;
            server->ids->erase(found);
            object_free(so);
            err = 0;
        }
    }
    reply(x, syms().object_free_response, {long_atom(err)});
    return answer(rv, err);
}

// An object handed back by a method travels as its class name and its
// serialised form; the object itself stays here and is freed.
void returned_object(t_atom *ret, t_handle *blob)
{
    auto *o = static_cast<t_object *>(atom_getobj(ret));
    if (!o)
        return;
    if (zgetfn(o, syms().serializeblob)) {
        atom_setsym(ret, object_classname(o));
        object_method(o, syms().serializeblob, blob);
    } else {
        cpost("kivservercontext_object_method_typed: object atom but no serializeblob\n");
        atom_setlong(ret, 0);
    }
    object_free(o);
}

t_kiv_err context_object_method_typed(t_kivservercontext *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    t_object *o = ac >= 2 && atom_gettype(av + 1) == A_SYM ? server_object(s_server.server, atom_getlong(av))
                                                            : nullptr;
    if (!o) {
        reply(x, syms().object_method_typed_response, {long_atom(-1)});
        return answer(rv, -1);
    }
    t_symbol *selector = atom_getsym(av + 1);
    kivremote_cpost(0, "kivservercontext_object_method_typed: calling %s method on %p\n", selector->s_name,
                    static_cast<void *>(o));
    t_atom ret;
    ret.a_type = A_NOTHING;
    ret.a_w.w_long = 0;
    t_kiv_err err = object_method_typed(o, selector, ac - 2, av + 2, &ret);
    t_handle blob = nullptr;
    if (atom_gettype(&ret) == A_OBJ)
        returned_object(&ret, &blob);
    if (blob && *blob)
        reply(x, syms().object_method_typed_response, {long_atom(err), ret},
              static_cast<long>(sysmem_handlesize(blob)), *blob);
    else
        reply(x, syms().object_method_typed_response, {long_atom(err), ret});
    if (blob)
        sysmem_freehandle(blob);
    return answer(rv, err);
}

t_kiv_err context_object_attr_setvalueof(t_kivservercontext *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long err = -1;
    if (ac > 1 && atom_gettype(av + 1) == A_SYM) {
        t_symbol *name = atom_getsym(av + 1);
        t_object *o = server_object(s_server.server, atom_getlong(av));
        kivremote_cpost(0, "kivservercontext_object_attr_setvalueof: attrname=%s and obj=%p\n", name->s_name,
                        static_cast<void *>(o));
        if (o)
            err = object_attr_setvalueof(o, name, ac - 2, av + 2);
    }
    reply(x, syms().object_attr_setvalueof_response, {long_atom(err)});
    return answer(rv, err);
}

t_kiv_err context_object_attr_getvalueof(t_kivservercontext *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    long err = -1;
    long count = 0;
    t_atom *values = nullptr;
    if (ac >= 2 && atom_gettype(av + 1) == A_SYM) {
        t_symbol *name = atom_getsym(av + 1);
        t_object *o = server_object(s_server.server, atom_getlong(av));
        kivremote_cpost(0, "kivservercontext_object_attr_getvalueof: attrname=%s obj=%p\n", name->s_name,
                        static_cast<void *>(o));
        if (o)
            err = object_attr_getvalueof(o, name, &count, &values);
    }
    std::vector<t_atom> atoms{long_atom(err)};
    for (long i = 0; values && i < count; ++i)
        atoms.push_back(values[i]);
    reply(x, syms().object_attr_getvalueof_response, atoms);
    if (values)
        sysmem_freeptr(values);
    return answer(rv, err);
}

// ---- Limits ---------------------------------------------------------------------------------------------
//
// What the server holds for its peers is bounded, so that no peer (nor
// many together) can make the program run out of memory, threads or
// descriptors, and no peer can hold the main thread.

// The content one request may announce; a larger one is refused before
// anything is read or allocated for it.
constexpr long kRequestMax = 16L << 20;
// The bytes one request may take on the wire: its head line and content.
constexpr long kRequestBytesMax = kRemoteLineLimit + kRequestMax;
// The largest reply one peer is sent; a larger one is not sent and the
// peer is disconnected.
constexpr long kReplyMax = 32L << 20;
// Everything the server holds for all its peers together: requests being
// read or waiting to run, replies being sent.
constexpr long kBufferedMax = 128L << 20;
// Peers connected at once; the next one is refused at once.
constexpr long kPeersMax = 256;

// How long a peer may take (ms): to send its whole request once connected,
// to take the next bytes of its reply, and to close once answered.
struct ServerTimes {
    int request = 10000;
    int reply = 10000;
    int close = 30000;
};

// Process-wide, beside the server: the peers and bytes held, the times.
struct ServerBudget {
    std::atomic<long> bytes{0};     // counted against kBufferedMax
    std::atomic<long> contexts{0};  // peers connected (contexts alive)
    std::atomic<bool> refusing{false};  // a refusal was told; cleared by the next peer taken
    std::atomic<int> request{ServerTimes{}.request}, reply{ServerTimes{}.reply}, close{ServerTimes{}.close};
};

ServerBudget s_budget;

// Counts n more bytes held, unless that would pass the cap: false then.
bool budget_take(long n)
{
    if (n <= 0)
        return true;
    if (s_budget.bytes.fetch_add(n) + n > kBufferedMax) {
        s_budget.bytes.fetch_sub(n);
        return false;
    }
    return true;
}

void budget_give(long n)
{
    if (n > 0)
        s_budget.bytes.fetch_sub(n);
}

// ---- Contexts -------------------------------------------------------------------------------------------

void *context_new()
{
    auto *x = static_cast<t_kivservercontext *>(object_alloc(s_server.contextclass));
    if (x)
        ++s_budget.contexts;
    return x;
}

void context_freerequest(t_kivservercontext *x)
{
    if (x->av)
        sysmem_freeptr(x->av);
    if (x->content)
        sysmem_freeptr(x->content);
    x->av = nullptr;
    x->content = nullptr;
    x->ac = 0;
    x->contentlength = 0;
    budget_give(x->charged);
    x->charged = 0;
}

void context_free(t_kivservercontext *x)
{
    context_freerequest(x);
    if (x->connection)
        object_free(x->connection);
    --s_budget.contexts;
}

enum class Phase { request, reply, close };

bool net_hand(t_kivservercontext *c, Phase phase, std::string out);

// The request has run: its reply (kept by the connection) goes out as far
// as the socket takes it now, the rest and the wait for the peer's close
// are the network thread's. A reply beyond its limit is not sent at all.
void context_finish(t_kivservercontext *x)
{
    std::string bytes;
    if (x->collecting) {
        x->collecting = false;
        if (!tcpconnection_takewrites(x->connection, bytes)) {
            error("remote objects: a reply of more than %ld bytes was not sent; the peer was disconnected",
                  kReplyMax);
            object_free(x);
            return;
        }
    }
    if (!bytes.empty()) {
        const long sent = tcpconnection_sendsome(x->connection, bytes.data(), static_cast<long>(bytes.size()));
        if (sent < 0) {
            object_free(x);
            return;
        }
        bytes.erase(0, static_cast<size_t>(sent));
    }
    const Phase next = bytes.empty() ? Phase::close : Phase::reply;
    if (!net_hand(x, next, std::move(bytes)))
        object_free(x);
}

// Only the six requests reach the context's methods: any other selector
// (such as "free") would otherwise find the context's own methods.
bool is_request(t_symbol *s)
{
    const kivremote_symbols &y = syms();
    return s == y.object_new_typed || s == y.object_get || s == y.object_free || s == y.object_method_typed ||
           s == y.object_attr_setvalueof || s == y.object_attr_getvalueof;
}

void context_execute(t_kivservercontext *x)
{
    t_kivservercontext *previous = s_server.current;
    s_server.current = x;
    // The reply is kept, not written: the main thread never waits on a
    // peer that does not read.
    x->collecting = tcpconnection_collectwrites(x->connection, kReplyMax);
    if (is_request(x->s)) {
        t_atom ret;
        object_method_typed(x, x->s, x->ac, x->av, &ret);
    } else {
        // A request nobody answers would leave both ends waiting.
        reply(x, sym((std::string(x->s->s_name) + "_response").c_str()), {long_atom(-1)});
    }
    s_server.current = previous;
    context_freerequest(x);
    context_finish(x);
}

// ---- The server -----------------------------------------------------------------------------------------

void server_service(t_kivserver *) { kivserver_serviceconnections(0); }

// The listener starts at low priority on the main thread. A queue element
// of the server's own carries it, not a deferred call to the listener: a
// server stopped or started again meanwhile takes the element out, where a
// deferred call would reach a listener already freed.
void server_starter(t_kivserver *x)
{
    if (!x->listener)
        return;
    t_atom args[2] = {x->listenparam, {}};
    atom_setobj(args + 1, x);
    // The server hands each exchange to a thread itself (see
    // server_handleconnection).
    object_attr_setchar(x->listener, sym("handleimmediate"), 1);
    typedmess(x->listener, syms().startlistening, 2, args);
}

void server_quit(t_object *x) { object_free(x); }

void net_stop();

void *server_new()
{
    auto *x = static_cast<t_kivserver *>(object_alloc(s_server.serverclass));
    if (!x)
        return nullptr;
    x->ids = new (std::nothrow) std::unordered_map<long, t_serverobject *>();
    x->listener = nullptr;
    x->nextid = 1;
    atom_setlong(&x->startparam, 0);
    x->remoteaddress = nullptr;
    x->service = qelem_new_typed<server_service>(x);
    x->starter = qelem_new_typed<server_starter>(x);
    if (!x->ids || !x->service || !x->starter) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void server_stoplistener(t_kivserver *x)
{
    if (!x->listener)
        return;
    object_method(x->listener, syms().stoplistening);
    object_free(x->listener);
    x->listener = nullptr;
}

void server_free(t_kivserver *x)
{
    quittask_remove2(qelem_callback<server_quit>(), x);
    qelem_free(x->starter);
    x->starter = nullptr;
    server_stoplistener(x);
    std::deque<t_kivservercontext *> pending;
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        if (s_server.server == x) {
            s_server.server = nullptr;
            pending.swap(s_server.queue);
        }
    }
    t_object *parked = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        parked = s_server.parked;
        s_server.parked = nullptr;
    }
    if (parked)
        object_free(parked);
    // Requests that will not run now: their peers are let go.
    for (t_kivservercontext *c : pending)
        object_free(c);
    // The peers still reading a request, being answered or closing go
    // with the network thread: none outlives its server (nor the program).
    net_stop();
    if (sym("s_kivserver_instance")->s_thing == &x->ob)
        sym("s_kivserver_instance")->s_thing = nullptr;
    // The objects made for the partner stay: something may hold them.
    if (x->ids) {
        for (auto &entry : *x->ids) {
            entry.second->owns = 0;
            object_free(entry.second);
        }
        delete x->ids;
    }
    qelem_free(x->service);
}

long server_stop(t_kivserver *x)
{
    if (!x->listener)
        return -1;
    long result = reinterpret_cast<t_ptr_int>(object_method(x->listener, syms().stoplistening));
    object_free(x->listener);
    x->listener = nullptr;
    return result;
}

long server_handleconnection(t_kivserver *x, t_object *connection);
long server_takeconnection(t_kivserver *x, t_object *connection, int waitMs);

long server_start(t_kivserver *x, t_symbol *s, long ac, t_atom *av)
{
    return kivserver_start(&x->ob, s, ac, av);
}

}  // namespace

// ---- Serving the queue --------------------------------------------------------------------------------

extern "C" long kivserver_serviceconnections(long fromread)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_server.server)
        return 0;
    long served = 0;
    ++s_server.entercount;
    kivremote_cpost(0, "kivserver_serviceconnections: fromread=%s entercount=%d\n", fromread ? "true" : "false",
                    static_cast<int>(s_server.entercount));
    size_t at = 0;
    for (;;) {
        t_kivservercontext *next = nullptr;
        {
            std::lock_guard<std::mutex> hold(s_server.lock);
            std::deque<t_kivservercontext *> &q = s_server.queue;
            // A read in progress passes over the requests flagged to wait
            // for the ordinary service.
            while (fromread && at < q.size() && (q[at]->flags & 1))
                ++at;
            if (at < q.size()) {
                next = q[at];
                q.erase(q.begin() + static_cast<long>(at));
            }
        }
        if (!next)
            break;
        context_execute(next);
        ++served;
    }
    --s_server.entercount;
    return served;
}

namespace {

// Takes the peer the listener parked for a main-thread call, if any: read
// and queued like one the call accepts itself. Main thread.
bool take_parked()
{
    t_object *connection = nullptr;
    t_kivserver *server = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        connection = s_server.parked;
        s_server.parked = nullptr;
        server = s_server.server;
    }
    if (!connection)
        return false;
    if (!server) {
        object_free(connection);
        return false;
    }
    return server_takeconnection(server, connection, 0) == 0;
}

// A request that a main-thread read may serve is queued. Lock held.
bool servable()
{
    if (!s_server.server)
        return false;
    for (t_kivservercontext *c : s_server.queue)
        if (!(c->flags & 1))
            return true;
    return false;
}

}  // namespace

bool kivserver_readwait(const long *done)
{
    std::unique_lock<std::mutex> hold(s_server.lock);
    // Without a server nothing is queued: the wait ends with the read.
    s_server.cond.wait(hold, [&] { return *done || servable() || s_server.parked; });
    const bool finished = *done != 0;
    hold.unlock();
    take_parked();
    return finished;
}

int kivserver_readwait_handle(int fd)
{
    KIV_ASSERT_MAIN_THREAD();
    {
        std::unique_lock<std::mutex> hold(s_server.lock);
        if (s_server.parked) {
            hold.unlock();
            take_parked();
            return 0;
        }
        if (servable())
            return 0;
        if (s_server.wakefd < 0)
            s_server.wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (s_server.wakefd < 0)
            return -1;
        s_server.polling = true;
    }
    // The listener's own socket too: a peer that connects while the call
    // waits (such as this process's call to its own server) is taken here
    // at once, which spares the request the listener thread's turn and the
    // wake that follows it.
    t_kivserver *server = s_server.server;
    const int listenfd = server && server->listener ? tcpconnection_listenhandle(server->listener) : -1;
    pollfd waits[3] = {{fd, POLLIN, 0}, {s_server.wakefd, POLLIN, 0}, {listenfd, POLLIN, 0}};
    int ready = 0;
    do {
        ready = poll(waits, 3, -1);
    } while (ready < 0 && errno == EINTR);
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        s_server.polling = false;
        // A wake that came after the poll ended is taken by the next wait.
        eventfd_t count = 0;
        if (waits[1].revents)
            eventfd_read(s_server.wakefd, &count);
    }
    take_parked();
    // A failed wait leaves the rest to the read, which then fails itself.
    if (ready < 0 || waits[0].revents != 0)
        return 1;
    // The request is queued like the listener's (or the listener took the
    // peer first): the caller serves the queue and waits again.
    if (listenfd >= 0 && waits[2].revents != 0) {
        if (t_object *connection = tcpconnection_tryaccept(server->listener))
            server_takeconnection(server, connection, 0);
    }
    return 0;
}

void kivserver_callbegin()
{
    KIV_ASSERT_MAIN_THREAD();
    std::lock_guard<std::mutex> hold(s_server.lock);
    ++s_server.calling;
}

void kivserver_callend()
{
    KIV_ASSERT_MAIN_THREAD();
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        --s_server.calling;
    }
    take_parked();
}

bool kivserver_acceptwaiting()
{
    KIV_ASSERT_MAIN_THREAD();
    if (take_parked())
        return true;
    t_kivserver *server = s_server.server;
    if (!server || !server->listener || tcpconnection_listenhandle(server->listener) < 0)
        return false;
    t_object *connection = tcpconnection_tryaccept(server->listener);
    return connection && server_takeconnection(server, connection, 0) == 0;
}

void kivserver_readdone(long *done)
{
    std::lock_guard<std::mutex> hold(s_server.lock);
    *done = 1;
    s_server.cond.notify_all();
}

// ---- Taking requests ------------------------------------------------------------------------------------

namespace {

// Reads the request, which has come whole, and queues it for the main
// thread (a server that has gone meanwhile lets the peer go at once);
// false when no request could be read (the caller frees the context).
bool server_takerequest(t_kivservercontext *c)
{
    // On the main thread the request is read as it stands (a main-thread
    // read would serve the queue meanwhile). It is there whole: no read
    // waits for the peer.
    const long err = systhread_ismainthread()
                         ? kivremote_doreadmessage(c->connection, &c->s, &c->ac, &c->av, &c->flags,
                                                   &c->contentlength, &c->content)
                         : kivremote_readmessage(c->connection, &c->s, &c->ac, &c->av, &c->flags,
                                                 &c->contentlength, &c->content);
    if (err != 0 || !c->s)
        return false;
    bool queued = false;
    int wake = -1;
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        // The handler is only compared: the server may have gone.
        if (s_server.server == c->server) {
            s_server.queue.push_back(c);
            qelem_set(s_server.server->service);
            s_server.cond.notify_all();
            if (s_server.polling)
                wake = s_server.wakefd;
            queued = true;
        }
    }
    // After the lock, which the woken main thread takes at once. (A wake
    // that comes after its wait has ended is taken by its next wait.)
    if (wake >= 0)
        eventfd_write(wake, 1);
    if (!queued)
        object_free(c);
    return true;
}

// ---- The network thread ----
//
// One thread serves every peer that is not being answered on the main
// thread: it reads requests that did not come whole with their connection,
// sends what the main thread could not send of replies, and waits for the
// peers' closes, all at once through one epoll set and never waiting on
// any one peer. It starts with the first peer handed to it and stops with
// the server, freeing the peers it still holds.

struct Peer {
    t_kivservercontext *c;
    Phase phase;
    std::string bytes;  // a request read so far, or a reply still to send
    size_t sent = 0;    // of a reply's bytes
    long charged = 0;   // bytes counted against the budget
    double deadline = 0;
    long needed = 0;    // a request's whole size, once its head has come
};

struct ServerNet {
    std::mutex lock;           // guards everything below; a leaf
    std::vector<Peer *> peers;  // the thread's; read and written by others only under the lock
    // Peers handed over since the thread last looked: a request's first
    // bytes may be buffered already (the listener looked at them), where
    // the socket alone would never tell of them.
    std::vector<Peer *> fresh;
    int epollfd = -1;
    int wakefd = -1;            // eventfd: a peer was handed over, or the thread is to stop
    t_systhread thread = nullptr;
    bool stopping = false;
};

ServerNet s_net;

// A child process has none of its parent's threads: the next peer starts
// a thread of its own (the parent's records are left as they are).
void net_forked()
{
    s_net.thread = nullptr;
    s_net.epollfd = s_net.wakefd = -1;
    s_net.stopping = false;
    s_net.peers.clear();
    s_net.fresh.clear();
}

double net_now() { return systimer_gettime(); }

void net_forget(Peer *p)
{
    std::lock_guard<std::mutex> hold(s_net.lock);
    for (std::vector<Peer *> *list : {&s_net.peers, &s_net.fresh}) {
        for (auto at = list->begin(); at != list->end(); ++at) {
            if (*at == p) {
                list->erase(at);
                break;
            }
        }
    }
}

// The peer leaves the thread: its socket leaves the set, its bytes are
// given back. With drop the peer is let go (its context freed).
void net_release(Peer *p, bool drop)
{
    net_forget(p);
    const int fd = tcpconnection_descriptor(p->c->connection);
    if (fd >= 0)
        epoll_ctl(s_net.epollfd, EPOLL_CTL_DEL, fd, nullptr);
    budget_give(p->charged);
    if (drop)
        object_free(p->c);
    delete p;
}

void net_watch(Peer *p, uint32_t events)
{
    epoll_event e = {};
    e.events = events;
    e.data.ptr = p;
    const int fd = tcpconnection_descriptor(p->c->connection);
    if (fd < 0 || epoll_ctl(s_net.epollfd, EPOLL_CTL_MOD, fd, &e) != 0)
        net_release(p, true);
}

// Takes what the peer has sent; once the request is whole it is read and
// queued for the main thread, and the peer leaves the thread.
void net_readrequest(Peer *p)
{
    char chunk[65536];
    for (;;) {
        const long n = tcpconnection_readsome(p->c->connection, chunk, sizeof chunk);
        if (n < 0) {
            net_release(p, true);  // gone before its request was whole
            return;
        }
        if (n == 0)
            break;
        if (static_cast<long>(p->bytes.size()) + n > kRequestBytesMax || !budget_take(n)) {
            error("remote objects: a peer sent a request of more than %ld bytes; it was disconnected",
                  static_cast<long>(p->bytes.size()) + n);
            net_release(p, true);
            return;
        }
        p->charged += n;
        try {
            p->bytes.append(chunk, static_cast<size_t>(n));
        } catch (const std::bad_alloc &) {
            net_release(p, true);
            return;
        }
    }
    // The head is looked at until it has come; then only the count.
    long size = p->needed;
    if (size == 0) {
        try {
            size = kivremote_messagesize(p->bytes.data(), p->bytes.size(), kRequestMax);
        } catch (const std::bad_alloc &) {
            size = -1;
        }
        p->needed = size;
    }
    if (size < 0) {
        error("remote objects: a request beyond the limits (lines of %ld bytes, content of %ld) was refused; "
              "the peer was disconnected",
              kRemoteLineLimit, kRequestMax);
        net_release(p, true);
        return;
    }
    if (size == 0 || static_cast<long>(p->bytes.size()) < size)
        return;
    t_kivservercontext *c = p->c;
    // The bytes stay counted while the request waits for the main thread.
    c->charged = p->charged;
    p->charged = 0;
    tcpconnection_unread(c->connection, std::move(p->bytes));
    net_release(p, false);
    if (!server_takerequest(c))
        object_free(c);
}

// Sends what the socket takes of the reply; once it is all sent the
// peer's close is waited for.
void net_sendreply(Peer *p)
{
    while (p->sent < p->bytes.size()) {
        const long n = tcpconnection_sendsome(p->c->connection, p->bytes.data() + p->sent,
                                              static_cast<long>(p->bytes.size() - p->sent));
        if (n < 0) {
            net_release(p, true);
            return;
        }
        if (n == 0)
            return;
        p->sent += static_cast<size_t>(n);
        p->deadline = net_now() + s_budget.reply.load();
    }
    budget_give(p->charged);
    p->charged = 0;
    std::string().swap(p->bytes);
    p->phase = Phase::close;
    p->deadline = net_now() + s_budget.close.load();
    net_watch(p, EPOLLIN | EPOLLRDHUP);
}

void net_serve(Peer *p)
{
    switch (p->phase) {
    case Phase::request:
        net_readrequest(p);
        break;
    case Phase::reply:
        net_sendreply(p);
        break;
    case Phase::close:
        // Bytes the peer sends after its request are passed over.
        if (tcpconnection_drain(p->c->connection) != 0)
            net_release(p, true);
        break;
    }
}

// Lets go of the peers whose time is up; the time until the next one is
// (ms, -1 for none).
int net_expire()
{
    const double now = net_now();
    std::vector<Peer *> late;
    double next = -1;
    {
        std::lock_guard<std::mutex> hold(s_net.lock);
        for (Peer *p : s_net.peers) {
            if (p->deadline <= now)
                late.push_back(p);
            else if (next < 0 || p->deadline < next)
                next = p->deadline;
        }
    }
    for (Peer *p : late) {
        if (p->phase == Phase::request)
            error("remote objects: a peer sent no whole request within %d ms; it was disconnected",
                  s_budget.request.load());
        else if (p->phase == Phase::reply)
            error("remote objects: a peer did not read its reply within %d ms; it was disconnected",
                  s_budget.reply.load());
        net_release(p, true);
    }
    return next < 0 ? -1 : static_cast<int>(next - now) + 1;
}

void *net_thread(void *)
{
    systhread_set_name("kivremote");
    epoll_event events[64];
    for (;;) {
        // Served before the wait, so that no event of the wait below can
        // name a peer let go here.
        std::vector<Peer *> fresh;
        {
            std::lock_guard<std::mutex> hold(s_net.lock);
            fresh.swap(s_net.fresh);
        }
        for (Peer *p : fresh)
            net_serve(p);
        const int timeout = net_expire();
        const int n = epoll_wait(s_net.epollfd, events, 64, timeout);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (!events[i].data.ptr) {
                eventfd_t count = 0;
                eventfd_read(s_net.wakefd, &count);
                continue;
            }
            net_serve(static_cast<Peer *>(events[i].data.ptr));
        }
        std::lock_guard<std::mutex> hold(s_net.lock);
        if (s_net.stopping)
            break;
    }
    std::vector<Peer *> left;
    {
        std::lock_guard<std::mutex> hold(s_net.lock);
        left = s_net.peers;
    }
    for (Peer *p : left)
        net_release(p, true);
    return nullptr;
}

// Starts the thread when it is not running. Lock held.
bool net_start()
{
    if (s_net.thread)
        return !s_net.stopping;
    static std::once_flag forkhandler;
    std::call_once(forkhandler, [] { pthread_atfork(nullptr, nullptr, net_forked); });
    s_net.epollfd = epoll_create1(EPOLL_CLOEXEC);
    s_net.wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.ptr = nullptr;
    if (s_net.epollfd < 0 || s_net.wakefd < 0 || epoll_ctl(s_net.epollfd, EPOLL_CTL_ADD, s_net.wakefd, &wake) != 0 ||
        systhread_create(net_thread, nullptr, 0, 0, 0, &s_net.thread) != 0) {
        if (s_net.epollfd >= 0)
            close(s_net.epollfd);
        if (s_net.wakefd >= 0)
            close(s_net.wakefd);
        s_net.epollfd = s_net.wakefd = -1;
        s_net.thread = nullptr;
        return false;
    }
    return true;
}

// Hands the peer to the network thread for the phase (out: the reply's
// bytes still to send): false when it cannot be served (the caller lets it
// go), true when it is the thread's, which may already have freed it. Any
// thread.
bool net_hand(t_kivservercontext *c, Phase phase, std::string out)
{
    const int fd = tcpconnection_descriptor(c->connection);
    if (fd < 0)
        return false;
    const long size = static_cast<long>(out.size());
    if (!budget_take(size)) {
        error("remote objects: the server holds too much for its peers to keep a reply of %ld bytes; the peer "
              "was disconnected",
              size);
        return false;
    }
    auto *p = new (std::nothrow) Peer{c, phase, std::string(), 0, size, 0, 0};
    if (!p) {
        budget_give(size);
        return false;
    }
    p->bytes = std::move(out);
    const int limit = phase == Phase::request ? s_budget.request.load()
                      : phase == Phase::reply ? s_budget.reply.load()
                                              : s_budget.close.load();
    p->deadline = net_now() + limit;
    epoll_event e = {};
    e.events = phase == Phase::reply ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
    e.data.ptr = p;
    int wake = -1;
    {
        std::lock_guard<std::mutex> hold(s_net.lock);
        if (net_start()) {
            s_net.peers.push_back(p);
            if (epoll_ctl(s_net.epollfd, EPOLL_CTL_ADD, fd, &e) == 0) {
                // The thread's wait learns of the new deadline, and a
                // request is looked at once.
                if (phase == Phase::request)
                    s_net.fresh.push_back(p);
                wake = s_net.wakefd;
            } else {
                s_net.peers.pop_back();
            }
        }
    }
    if (wake < 0) {
        budget_give(size);
        delete p;
        return false;
    }
    eventfd_write(wake, 1);
    return true;
}

void net_stop()
{
    t_systhread thread = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_net.lock);
        if (!s_net.thread)
            return;
        s_net.stopping = true;
        thread = s_net.thread;
        eventfd_write(s_net.wakefd, 1);
    }
    systhread_join(thread, nullptr);
    std::lock_guard<std::mutex> hold(s_net.lock);
    close(s_net.epollfd);
    close(s_net.wakefd);
    s_net.epollfd = s_net.wakefd = -1;
    s_net.thread = nullptr;
    s_net.stopping = false;
}

// How long the listener waits for a new connection's first bytes (ms).
constexpr int kListenerWait = 20;

// On the listener's thread (or on the main thread, waiting for nothing,
// when a waiting call took the peer). A request that comes whole right after its
// connection (as a client's does: it writes as soon as it has connected)
// is queued from here at once: handing it to another thread first would
// add that thread's wake-up to every exchange. Anything slower is the
// network thread's, so that a slow peer holds the listener for
// kListenerWait at most.
long server_takeconnection(t_kivserver *x, t_object *connection, int waitMs)
{
    kivremote_cpost(0, "kivserver_handleconnection: x=%p connection=%p\n", static_cast<void *>(x),
                    static_cast<void *>(connection));
    // The request goes into a context made first, which owns what the read
    // hands out (and the connection) from then on.
    auto *c = static_cast<t_kivservercontext *>(object_new(syms().nobox, sym("kivservercontext")));
    if (!c) {
        object_free(connection);
        return -1;
    }
    c->connection = connection;
    c->server = x;
    // No read of the server's ever waits for a peer.
    tcpconnection_neverwait(connection);
    if (!kivremote_awaitwholemessage(connection, waitMs)) {
        if (net_hand(c, Phase::request, std::string()))
            return 0;
        object_free(c);
        return -1;
    }
    if (server_takerequest(c))
        return 0;
    object_free(c);
    return -1;
}

// Whether another peer may be taken; the first refusal of a run of them
// is told.
bool server_hasroom(t_object *connection)
{
    if (s_budget.contexts.load() < kPeersMax) {
        s_budget.refusing = false;
        return true;
    }
    if (!s_budget.refusing.exchange(true))
        error("remote objects: %ld peers are connected; more are refused until some have gone", kPeersMax);
    object_free(connection);
    return false;
}

long server_handleconnection(t_kivserver *x, t_object *connection)
{
    if (!server_hasroom(connection))
        return -1;
    int wake = -1;
    bool parked = false;
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        if (s_server.server == x && s_server.calling > 0 && !s_server.parked) {
            s_server.parked = connection;
            parked = true;
            s_server.cond.notify_all();
            if (s_server.polling)
                wake = s_server.wakefd;
        }
    }
    if (parked) {
        if (wake >= 0)
            eventfd_write(wake, 1);
        return 0;
    }
    return server_takeconnection(x, connection, kListenerWait);
}

void *context_make() { return context_new(); }

}  // namespace

// ---- Classes and the application's messages -------------------------------------------------------------

void kivserver_init()
{
    if (s_server.serverclass)
        return;
    auto server = classbuild<t_kivserver>::make<server_new, server_free>("kivserver");
    server.addmethod<server_start, A_CANT>("start");
    server.addmethod<server_stop, A_CANT>("stop");
    server.addmethod<server_handleconnection, A_CANT>("handleconnection");
    class_addattr(server.klass(),
                  attr_offset_new("startparam", sym("atom"), 0, nullptr, nullptr, offsetof(t_kivserver, startparam)));
    server.registerclass("nobox");
    s_server.serverclass = server.klass();

    auto context = classbuild<t_kivservercontext>::make<context_make, context_free>("kivservercontext");
    context.addmethod<context_object_new_typed>("object_new_typed");
    context.addmethod<context_object_get>("object_get");
    context.addmethod<context_object_free>("object_free");
    context.addmethod<context_object_method_typed>("object_method_typed");
    context.addmethod<context_object_attr_setvalueof>("object_attr_setvalueof");
    context.addmethod<context_object_attr_getvalueof>("object_attr_getvalueof");
    context.registerclass("nobox");
    s_server.contextclass = context.klass();

    auto so = classbuild<t_serverobject>::make<serverobject_new, serverobject_free>("serverobject");
    so.registerclass("nobox");
    s_server.serverobjectclass = so.klass();
}

void kivserver_initclasses() { kivserver_init(); }

t_object *kivserver_instance() { return s_server.server ? &s_server.server->ob : nullptr; }

t_object *kivserver_new()
{
    KIV_ASSERT_MAIN_THREAD();
    kivserver_init();
    if (s_server.server)
        return nullptr;
    auto *x = static_cast<t_kivserver *>(object_new(syms().nobox, sym("kivserver")));
    if (!x)
        return nullptr;
    {
        std::lock_guard<std::mutex> hold(s_server.lock);
        s_server.server = x;
    }
    sym("s_kivserver_instance")->s_thing = &x->ob;
    quittask_install_typed<server_quit>(x);
    return &x->ob;
}

long kivserver_start(t_object *server, t_symbol *, long ac, t_atom *av)
{
    auto *x = reinterpret_cast<t_kivserver *>(server);
    if (!x)
        return -1;
    server_stoplistener(x);
    const bool port = ac >= 1 && av && atom_gettype(av) == A_LONG;
    t_atom param;
    std::string remote;
    if (port) {
        const long p = static_cast<long>(atom_getlong(av));
        x->startparam = *av;
        param = *av;
        // A partner (mode 1) listens on the port after ours.
        const long listen = kivremote_mode() == 1 ? p + 1 : p;
        remote = "kivremote://127.0.0.1:" + std::to_string(kivremote_mode() == 1 ? p : p + 1);
        atom_setlong(&param, listen);
    } else {
        // The name as the partner spells it, macro names and all.
        const std::string name = "kfv64_KIV_VERSION_MAJORKIV_VERSION_MINORKIV_VERSION_REV";
        const std::string listener = name + "_LS";
        const bool pair = kivremote_mode() == 1 || kivremote_mode() == 2;
        atom_setsym(&x->startparam, sym(name.c_str()));
        atom_setsym(&param, sym(pair ? listener.c_str() : name.c_str()));
        remote = pair ? name : listener;
    }
    x->listener = static_cast<t_object *>(object_new(syms().nobox, syms().tcpconnection));
    if (!x->listener)
        return -1;
    x->remoteaddress = sym(remote.c_str());
    x->listenparam = param;
    qelem_set(x->starter);
    return -1;
}

void kivserver_startkivserver(long ac, t_atom *av)
{
    if (s_server.server)
        return;
    kivserver_init();
    if (t_object *x = kivserver_new())
        kivserver_start(x, sym("start"), ac, av);
}

void kivserver_stopkivserver()
{
    if (s_server.server)
        object_free(s_server.server);
}

void kivserver_test_settimes(int request, int reply, int close)
{
    const ServerTimes defaults;
    s_budget.request = request > 0 ? request : defaults.request;
    s_budget.reply = reply > 0 ? reply : defaults.reply;
    s_budget.close = close > 0 ? close : defaults.close;
}

// ---- Exported ----------------------------------------------------------------------------------------------

extern "C" t_kiv_err kivserver_getcontent(long *contentlength, char **content) noexcept
{
    if (!contentlength || !content)
        return -1;
    t_kivservercontext *c = s_server.current;
    if (!c) {
        *contentlength = 0;
        *content = nullptr;
        return -1;
    }
    *contentlength = c->contentlength;
    *content = c->content;
    return 0;
}

extern "C" t_symbol *kivserver_getremoteurl(void) noexcept
{
    if (s_server.server)
        return s_server.server->remoteaddress;
    const char *option = std::strstr(kivremote_commandline(), "/sms ");
    if (!option)
        return nullptr;
    std::vector<char> token(32768);
    char *text = const_cast<char *>(option + 5);
    t_atom_long at = 0;
    t_atom port;
    if (!readatom(token.data(), &text, &at, static_cast<t_atom_long>(std::strlen(text)), &port))
        return nullptr;
    if (t_object *kiv = sym("kiv")->s_thing)
        typedmess(kiv, sym("startkivserver"), 1, &port);
    return s_server.server ? s_server.server->remoteaddress : nullptr;
}
