// The remote-object server: the listener queues a request that came whole
// with its connection for the main thread itself, and hands any other
// connection to a thread of its own, which reads the request, queues it
// and waits; the main thread executes it against the object system and
// writes the reply; a thread then waits for the client to close. All
// requests execute on the main thread, one at a time, in queue order.
#include "app/remote/kivserver.h"

#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/remote.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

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
    std::mutex *lock;      // with cond and done: the request's completion
    std::condition_variable *cond;
    bool done;
    bool closer;           // no thread waits for the reply: its end starts one for the client's close
};

// Process-wide: at most one server. The lock and condition outlive every
// server, so a connection thread that meets a server being freed finds it
// gone under the lock instead of touching freed memory.
struct ServerState {
    std::mutex lock;               // guards server (writes), queue, and the done flags of main-thread reads
    std::condition_variable cond;  // a request was queued or a main-thread read finished
    t_kivserver *server = nullptr;  // main thread writes under lock; the main thread reads freely
    std::deque<t_kivservercontext *> queue;  // oldest first
    // Exchanges whose connection a thread of ours still uses: a server
    // going wakes them and waits until they have let go of it (and until
    // those ending are done). Under openlock; opencond tells of an end.
    std::mutex openlock;
    std::condition_variable opencond;
    std::vector<t_kivservercontext *> open;
    long ending = 0;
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

// ---- Contexts -------------------------------------------------------------------------------------------

void *context_new() { return object_alloc(s_server.contextclass); }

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
}

void context_free(t_kivservercontext *x)
{
    context_freerequest(x);
    if (x->connection)
        object_free(x->connection);
    delete x->cond;
    delete x->lock;
}

void context_release(t_object *x, t_symbol *, long, t_atom *) { object_free(x); }

void server_closewait(void *arg);

void exchange_open(t_kivservercontext *c)
{
    std::lock_guard<std::mutex> hold(s_server.openlock);
    s_server.open.push_back(c);
}

// The thread lets go of the exchange: the context is freed here (freeit)
// or its connection closed and the context released on the main thread.
// It leaves the open exchanges first, so that a server waking them never
// meets a connection being closed, and counts as ending until it is done
// (a server going waits for that too). The work itself is done outside the
// lock, which the main thread and the listener would otherwise wait on.
void exchange_end(t_kivservercontext *c, bool freeit)
{
    {
        std::lock_guard<std::mutex> hold(s_server.openlock);
        for (auto at = s_server.open.begin(); at != s_server.open.end(); ++at) {
            if (*at == c) {
                s_server.open.erase(at);
                break;
            }
        }
        ++s_server.ending;
    }
    if (freeit) {
        object_free(c);
    } else {
        kivremote_conn_disconnect(c->connection);
        defer_low_typed<context_release>(c, nullptr, 0, nullptr);
    }
    std::lock_guard<std::mutex> hold(s_server.openlock);
    --s_server.ending;
    s_server.opencond.notify_all();
}

bool closer_add(t_kivservercontext *c);

void context_finish(t_kivservercontext *x)
{
    if (x->closer) {
        // Without a thread the client's close is not waited for.
        exchange_open(x);
        if (!closer_add(x) && kivremote_runthread(server_closewait, x, nullptr) != 0)
            exchange_end(x, false);
        return;
    }
    std::lock_guard<std::mutex> hold(*x->lock);
    x->done = true;
    x->cond->notify_all();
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
    // Their connection threads go on to close their connections.
    for (t_kivservercontext *c : pending) {
        context_freerequest(c);
        context_finish(c);
    }
    // Exchanges still reading a request or waiting for their client's
    // close are woken and end: none outlives its server (nor the program).
    {
        std::unique_lock<std::mutex> hold(s_server.openlock);
        for (t_kivservercontext *c : s_server.open)
            tcpconnection_wake(c->connection);
        s_server.opencond.wait(hold, [] { return s_server.open.empty() && s_server.ending == 0; });
    }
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

// ---- One exchange (a connection's own thread) ------------------------------------------------------------

namespace {

// Reads the request and queues it for the main thread (a server that has
// gone meanwhile finishes it at once); false when no request could be
// read (the caller frees the context).
bool server_takerequest(t_kivservercontext *c)
{
    // The main thread reads only a request that came whole: it is read as
    // it stands (a main-thread read would serve the queue meanwhile).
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
    if (!queued) {
        context_freerequest(c);
        context_finish(c);
    }
    return true;
}

// The end of an exchange once its reply went: waits for the client to
// close.
void server_closewait(void *arg)
{
    auto *c = static_cast<t_kivservercontext *>(arg);
    kivremote_cpost(0, "kivserver_handleconnection: x=%p connection=%p msc=%p waitcompletion returned\n",
                    static_cast<void *>(c->server), static_cast<void *>(c->connection), static_cast<void *>(c));
    kivremote_conn_waitforclientdisconnect(c->connection);
    kivremote_cpost(0, "kivserver_handleconnection: x=%p connection=%p msc=%p waitforclientdisconnect returned\n",
                    static_cast<void *>(c->server), static_cast<void *>(c->connection), static_cast<void *>(c));
    // A context the main thread handed over whole (closer) is this
    // thread's alone and goes at once; one whose completion the main thread
    // signalled may still be in that signal's lock, and goes on the main
    // thread.
    exchange_end(c, c->closer);
}

// ---- Waiting for the clients' closes ----
//
// An exchange whose reply went waits for its client to close. The main
// thread hands a socket exchange to one thread that waits on all of them
// at once: handing it over is one system call, and no thread runs until a
// client closes (where a thread of its own for each would be woken to take
// it, then again at the close). Any other exchange gets a thread of its
// own (server_closewait).

struct Closer {
    std::mutex lock;   // guards the start
    int waiter = -1;   // the epoll descriptor, -1 until the thread runs
};
Closer s_closer;

// A child process has no closer thread: the next exchange starts one.
void closer_forked() { s_closer.waiter = -1; }

void *closer_thread(void *arg)
{
    const int waiter = static_cast<int>(reinterpret_cast<t_ptr_int>(arg));
    systhread_set_name("kivremote");
    epoll_event events[32];
    for (;;) {
        const int n = epoll_wait(waiter, events, 32, -1);
        if (n < 0 && errno != EINTR)
            return nullptr;
        for (int i = 0; i < n; ++i) {
            auto *c = static_cast<t_kivservercontext *>(events[i].data.ptr);
            // Bytes the client sends after its request are passed over.
            if (tcpconnection_drain(c->connection) == 0)
                continue;
            kivremote_cpost(0,
                            "kivserver_handleconnection: x=%p connection=%p msc=%p waitforclientdisconnect returned\n",
                            static_cast<void *>(c->server), static_cast<void *>(c->connection),
                            static_cast<void *>(c));
            // Its socket leaves the waiting set as it closes.
            exchange_end(c, true);
        }
    }
}

// Hands the exchange (its reply sent, open) to the closer thread: false
// when it cannot wait there (the caller then finds it a thread), true when
// it is the closer thread's, which may already have freed it.
bool closer_add(t_kivservercontext *c)
{
    const int fd = tcpconnection_waithandle(c->connection);
    if (fd < 0)
        return false;
    int waiter = -1;
    {
        std::lock_guard<std::mutex> hold(s_closer.lock);
        if (s_closer.waiter < 0) {
            static std::once_flag forkhandler;
            std::call_once(forkhandler, [] { pthread_atfork(nullptr, nullptr, closer_forked); });
            const int made = epoll_create1(EPOLL_CLOEXEC);
            if (made < 0)
                return false;
            if (systhread_create(closer_thread, reinterpret_cast<void *>(static_cast<t_ptr_int>(made)), 0, 0, 0,
                                 nullptr) != 0) {
                close(made);
                return false;
            }
            s_closer.waiter = made;
        }
        waiter = s_closer.waiter;
    }
    kivremote_cpost(0, "kivserver_handleconnection: x=%p connection=%p msc=%p waitcompletion returned\n",
                    static_cast<void *>(c->server), static_cast<void *>(c->connection), static_cast<void *>(c));
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = c;
    return epoll_ctl(waiter, EPOLL_CTL_ADD, fd, &event) == 0;
}

// A whole exchange on a thread of its own: reads the request, waits for
// the main thread's reply, then for the client's close.
void server_exchange(void *arg)
{
    auto *c = static_cast<t_kivservercontext *>(arg);
    if (!server_takerequest(c)) {
        exchange_end(c, true);
        return;
    }
    {
        std::unique_lock<std::mutex> hold(*c->lock);
        c->cond->wait(hold, [c] { return c->done; });
    }
    server_closewait(c);
}

// How long the listener waits for a new connection's first bytes (ms).
constexpr int kListenerWait = 20;

// On the listener's thread (or on the main thread, waiting for nothing,
// when a waiting call took the peer). A request that comes whole right after its
// connection (as a client's does: it writes as soon as it has connected)
// is queued from here at once: handing it to another thread first would
// add that thread's wake-up to every exchange. Anything slower is read on
// the exchange's own thread, so that a slow peer holds the listener for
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
    if (!kivremote_awaitwholemessage(connection, waitMs)) {
        exchange_open(c);
        if (kivremote_runthread(server_exchange, c, nullptr) != 0) {
            exchange_end(c, true);
            return -1;
        }
        return 0;
    }
    // No thread waits for the reply: the main thread starts one for the
    // client's close once it has replied.
    c->closer = true;
    if (server_takerequest(c))
        return 0;
    object_free(c);
    return -1;
}

long server_handleconnection(t_kivserver *x, t_object *connection)
{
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

void *context_alloc_extra(t_kivservercontext *c)
{
    c->lock = new (std::nothrow) std::mutex();
    c->cond = new (std::nothrow) std::condition_variable();
    if (!c->lock || !c->cond) {
        object_free(c);
        return nullptr;
    }
    return c;
}

void *context_make()
{
    auto *c = static_cast<t_kivservercontext *>(context_new());
    return c ? context_alloc_extra(c) : nullptr;
}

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
