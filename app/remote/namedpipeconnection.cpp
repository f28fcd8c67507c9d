// The connections over the toolkit's named pipes: "namedpipeconnection",
// with the message set of "tcpconnection", and "namedpipewrapper", a bare
// pipe with explicit time-outs (both nobox, used by message name). A pipe
// name is a file in the private folder of remote objects (a full path is
// taken as it is).
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "app/remote/remote_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/remote.h"
#include "kiv/systhread.h"

namespace {

// A listener's peers share one pair of pipe files, so a listener waits
// for the peer it handed a pipe to before it listens again: a pipe made
// meanwhile would read the peer's bytes.
struct PipeTurn {
    std::mutex lock;
    std::condition_variable cond;
    bool busy = false;  // under lock
};

// One record plays three parts: a client after npc_connect, a listener after npc_startlistening,
// or a peer that npc_listenthread fills in and hands to the handler. A non-null listenthread marks
// the listener, and npc_disconnect relies on that to decide whether the turn is given back.
struct t_namedpipeconnection {
    t_object ob;
    juce::NamedPipe *pipe;              // owned (a listener: the pipe waiting for its first byte)
    t_systhread listenthread;           // null when not listening
    std::recursive_mutex *pipelock;     // the replacing and closing of a listener's pipe
    std::atomic<bool> stop;
    t_object *handler;
    t_symbol *listenname;
    char peeked;                        // a new peer's first byte, handed out first
    char haspeeked;
    char handleimmediate;               // attribute
    // Each holder has its own shared_ptr to the same PipeTurn, so listener and peer may be freed
    // in either order.
    std::shared_ptr<PipeTurn> *turn;    // a listener's turn, or the one a peer gives back
};

struct t_namedpipewrapper {
    t_object ob;
    juce::NamedPipe *pipe;  // owned
};

// Carries the three values through the single argument of a thread entry; npc_peerthread deletes
// it.
struct PeerStart {
    method handle;
    t_object *handler;
    t_namedpipeconnection *connection;
};

t_kivclass *s_connection_class = nullptr;  // set once at registration
t_kivclass *s_wrapper_class = nullptr;

t_symbol *sym(const char *text) { return gensym(text); }

// Refuses a null or empty name. "abc" is placed in the private folder, while "/tmp/abc" starts
// with a slash and so is passed on without the prefix.
bool pipe_path(t_symbol *name, std::string &path)
{
    if (!name || !name->s_name[0])
        return false;
    return kivremote_socketpath(name->s_name, name->s_name[0] != '/', path);
}

// ---- namedpipeconnection ------------------------------------------------------------------------------

void *npc_new()
{
    auto *x = static_cast<t_namedpipeconnection *>(object_alloc(s_connection_class));
    if (!x)
        return nullptr;
    x->pipelock = new (std::nothrow) std::recursive_mutex();
    if (!x->pipelock) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// A peer's pipe goes: its listener may listen again.
void npc_giveturn(t_namedpipeconnection *x)
{
    if (!x->turn)
        return;
    {
        // busy changes under the lock that npc_waitturn holds while testing it, so the listener
        // cannot miss the change between its test and its sleep.
        std::lock_guard<std::mutex> hold((*x->turn)->lock);
        (*x->turn)->busy = false;
    }
    (*x->turn)->cond.notify_all();
    // Only this holder's share goes; the PipeTurn lives on while another holder has one.
    delete x->turn;
    x->turn = nullptr;
}

long npc_stoplistening(t_namedpipeconnection *x)
{
    if (!x->listenthread)
        return 0;
    // Set before the pipe is closed: the read that the close ends must find stop set, or the
    // thread would go round and make another pipe.
    x->stop = true;
    {
        std::lock_guard<std::recursive_mutex> hold(*x->pipelock);
        if (x->pipe)
            x->pipe->close();
    }
    if (x->turn)
        (*x->turn)->cond.notify_all();
    // Once joined, the thread no longer uses x. With handleimmediate the handler runs on that
    // thread, so the join waits for the handler too.
    systhread_join(x->listenthread, nullptr);
    x->listenthread = nullptr;
    return 0;
}

// Gives -1 when there was no pipe. The pointer is taken out under the lock and the pipe deleted
// after it is released.
long npc_disconnect(t_namedpipeconnection *x)
{
    juce::NamedPipe *pipe = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(*x->pipelock);
        pipe = x->pipe;
        x->pipe = nullptr;
    }
    if (!pipe)
        return -1;
    delete pipe;
    // The held byte came from the pipe just deleted and must not turn up in a later connection's
    // data.
    x->haspeeked = 0;
    // A peer has no listening thread, so its turn goes back here and the listener can make its
    // next pipe. A listener keeps its turn for the peers to come.
    if (!x->listenthread)
        npc_giveturn(x);
    return 0;
}

void npc_free(t_namedpipeconnection *x)
{
    // npc_new frees the object when the lock cannot be made; nothing else has been set up by then.
    if (!x->pipelock)
        return;
    // The thread ends first, since it may still be reading the pipe that npc_disconnect deletes.
    npc_stoplistening(x);
    npc_disconnect(x);
    // Still set for a listener that had no pipe: npc_disconnect returned before reaching the turn.
    if (x->listenthread == nullptr && x->turn) {
        delete x->turn;
        x->turn = nullptr;
    }
    delete x->pipelock;
}

long npc_connect(t_namedpipeconnection *x, t_symbol *name)
{
    std::string path;
    if (!pipe_path(name, path))
        return -1;
    // A name that gives no path leaves the present connection as it was; from here on the old pipe
    // is gone, even when the new one fails to open.
    npc_disconnect(x);
    auto *pipe = new (std::nothrow) juce::NamedPipe();
    if (!pipe || !pipe->openExisting(path)) {
        delete pipe;
        return -1;
    }
    std::lock_guard<std::recursive_mutex> hold(*x->pipelock);
    x->pipe = pipe;
    return 0;
}

long npc_isconnected(t_namedpipeconnection *x) { return x->pipe && x->pipe->isOpen() ? 1 : 0; }

void npc_peerthread(void *arg)
{
    auto *start = static_cast<PeerStart *>(arg);
    start->handle(start->handler, start->connection);
    // Only the record is deleted. The connection belongs to the handler from the call on.
    delete start;
}

// With handleimmediate the handler runs on the listening thread, so no further peer is taken until
// it returns. Otherwise it gets a thread of its own and the listener goes back to wait for the
// turn.
void npc_handoff(t_namedpipeconnection *x, t_namedpipeconnection *peer)
{
    method handle = object_getmethod(x->handler, sym("handleconnection"));
    if (x->handleimmediate) {
        handle(x->handler, peer);
        return;
    }
    auto *start = new (std::nothrow) PeerStart{handle, x->handler, peer};
    // When no thread can be started the job has not run, so the record and the peer are still ours
    // to free.
    if (!start || kivremote_runthread(npc_peerthread, start, "namedpipeconnection_handleconnectionthread") != 0) {
        delete start;
        // Freeing the peer deletes its pipe and, through npc_disconnect, gives the turn back;
        // without that the listener would wait for it until stopped.
        object_free(peer);
    }
}

// Waits for the turn of the next peer; false when stopping.
bool npc_waitturn(t_namedpipeconnection *x)
{
    PipeTurn &turn = **x->turn;
    std::unique_lock<std::mutex> hold(turn.lock);
    // stop is part of the condition, so a listener can be ended while a peer still holds the turn;
    // it also wins when the turn is free.
    turn.cond.wait(hold, [&] { return !turn.busy || x->stop; });
    return !x->stop;
}

// A pipe has no accept step, so the first byte to arrive is the sign of a peer. Each round waits
// for the turn, makes a pipe, blocks for that byte, then moves pipe and byte into a fresh
// connection object for the handler.
void *npc_listenthread(void *arg)
{
    auto *x = static_cast<t_namedpipeconnection *>(arg);
    systhread_set_name("namedpipeconnection_listenthread");
    std::string path;
    pipe_path(x->listenname, path);
    while (npc_waitturn(x)) {
        auto *pipe = new (std::nothrow) juce::NamedPipe();
        if (!pipe || !pipe->createNewPipe(path, false)) {
            delete pipe;
            // Keeps the loop from spinning while the pipe cannot be made.
            systhread_sleep(5);
            continue;
        }
        // Made before any byte is read, so that running out of memory here costs no peer its data.
        auto *peer = static_cast<t_namedpipeconnection *>(object_new(sym("nobox"), sym("namedpipeconnection")));
        if (!peer) {
            delete pipe;
            continue;
        }
        peer->handler = x->handler;
        {
            std::lock_guard<std::recursive_mutex> hold(*x->pipelock);
            // After a read that brought nothing, the previous round's pipe is still in x->pipe; it
            // is deleted here.
            delete x->pipe;
            x->pipe = pipe;
        }
        char byte = 0;
        // A time-out of -1 waits without limit; npc_stoplistening ends the wait by closing the
        // pipe.
        const bool arrived = pipe->read(&byte, 1, -1) == 1 && !x->stop;
        if (!arrived) {
            // This peer has neither pipe nor turn yet, so freeing it touches neither; the pipe
            // stays with the listener.
            object_free(peer);
            continue;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(*x->pipelock);
            // From here the pipe is the peer's: a stop or disconnect of the listener no longer
            // finds it.
            x->pipe = nullptr;
        }
        peer->pipe = pipe;
        // The byte is part of the peer's message, so it is kept for the peer's first read.
        peer->peeked = byte;
        peer->haspeeked = 1;
        {
            // Must come before the hand-off: the peer may finish on its own thread at once, and
            // setting busy after its give-back would leave the turn taken for good.
            std::lock_guard<std::mutex> hold((*x->turn)->lock);
            (*x->turn)->busy = true;
        }
        peer->turn = new (std::nothrow) std::shared_ptr<PipeTurn>(*x->turn);
        // Without a share the peer could not give the turn back, so it is released now.
        if (!peer->turn) {
            std::lock_guard<std::mutex> hold((*x->turn)->lock);
            (*x->turn)->busy = false;
        }
        npc_handoff(x, peer);
    }
    return nullptr;
}

long npc_startlistening(t_namedpipeconnection *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av || atom_gettype(av) != A_SYM)
        return -1;
    // Ends an earlier listening even when the new name or handler is then refused.
    npc_stoplistening(x);
    std::string path;
    if (!pipe_path(atom_getsym(av), path))
        return -1;
    // Still true after an earlier stop; the new thread would end at its first npc_waitturn.
    x->stop = false;
    x->listenname = atom_getsym(av);
    x->handler = static_cast<t_object *>(atom_getobj(av + 1));
    if (!x->handler)
        return -1;
    // A turn from an earlier listening is kept on purpose: a peer of that time may still hold it,
    // and the new thread then waits for that peer.
    if (!x->turn)
        x->turn = new (std::nothrow) std::shared_ptr<PipeTurn>(std::make_shared<PipeTurn>());
    if (!x->turn)
        return -1;
    return systhread_create(npc_listenthread, x, 0, 0, 0, &x->listenthread);
}

long npc_write(t_namedpipeconnection *x, const char *data, long count)
{
    if (!x->pipe || !data)
        return 0;
    return x->pipe->write(data, static_cast<int>(count), -1);
}

// Hands out the held byte first. The rest is then read with a time-out of 1 ms, not without limit,
// since that byte may be all the peer sent.
long npc_read(t_namedpipeconnection *x, char *buffer, long count)
{
    if (!x->pipe || !buffer || count <= 0)
        return 0;
    if (!x->haspeeked)
        return x->pipe->read(buffer, static_cast<int>(count), -1);
    buffer[0] = x->peeked;
    x->haspeeked = 0;
    if (count == 1)
        return 1;
    int more = x->pipe->read(buffer + 1, static_cast<int>(count - 1), 1);
    // Counts the held byte: 4 more bytes give 5. When the second read fails or finds nothing the
    // result is 1, and the failure is left for the next read to meet.
    return more > 0 ? more + 1 : 1;
}

int npc_getbyte(void *source, char *byte)
{
    auto *x = static_cast<t_namedpipeconnection *>(source);
    if (x->haspeeked) {
        *byte = x->peeked;
        x->haspeeked = 0;
        return 1;
    }
    return x->pipe ? x->pipe->read(byte, 1, -1) : -1;
}

long npc_readline(t_namedpipeconnection *x, char **line, long *length)
{
    if (!line || !length)
        return -1;
    *line = nullptr;
    *length = 0;
    if (!x->pipe || !x->pipe->isOpen())
        return -1;
    return kivremote_readline_from(npc_getbyte, x, line, length);
}

// Reads and drops bytes until the stream ends or fails, with no time limit.
long npc_waitforclientdisconnect(t_namedpipeconnection *x)
{
    char byte = 0;
    while (x->pipe && npc_getbyte(x, &byte) == 1) {
    }
    return 0;
}

// ---- namedpipewrapper ---------------------------------------------------------------------------------

void *npw_new() { return object_alloc(s_wrapper_class); }

long npw_close(t_namedpipewrapper *x)
{
    if (!x->pipe)
        return -1;
    delete x->pipe;
    x->pipe = nullptr;
    return 0;
}

void npw_free(t_namedpipewrapper *x) { npw_close(x); }

// Unlike npc_connect, closes the old pipe before looking at the name, so after any failure the
// wrapper has no pipe.
long npw_open(t_namedpipewrapper *x, t_symbol *name, bool create)
{
    npw_close(x);
    std::string path;
    if (!pipe_path(name, path))
        return -1;
    auto *pipe = new (std::nothrow) juce::NamedPipe();
    if (!pipe || !(create ? pipe->createNewPipe(path, false) : pipe->openExisting(path))) {
        delete pipe;
        return -1;
    }
    x->pipe = pipe;
    return 0;
}

long npw_createnewpipe(t_namedpipewrapper *x, t_symbol *name) { return npw_open(x, name, true); }
long npw_openexisting(t_namedpipewrapper *x, t_symbol *name) { return npw_open(x, name, false); }
long npw_isopen(t_namedpipewrapper *x) { return x->pipe && x->pipe->isOpen() ? 1 : 0; }

long npw_write(t_namedpipewrapper *x, const char *data, long count, long timeout)
{
    if (!x->pipe || !data || count < 0)
        return -1;
    return x->pipe->write(data, static_cast<int>(count), static_cast<int>(timeout));
}

long npw_read(t_namedpipewrapper *x, char *buffer, long count, long timeout)
{
    if (!x->pipe || !buffer || count < 0)
        return -1;
    return x->pipe->read(buffer, static_cast<int>(count), static_cast<int>(timeout));
}

// The line reader passes its source as one pointer, so the wrapper and its time-out travel
// together.
struct WrapperRead {
    t_namedpipewrapper *x;
    int timeout;
};

// A byte, waiting in the caller's time-out slices for as long as the pipe
// is open; a zero byte ends the line as a line feed does.
int npw_getbyte(void *source, char *byte)
{
    auto *r = static_cast<WrapperRead *>(source);
    while (r->x->pipe && r->x->pipe->isOpen()) {
        if (r->x->pipe->read(byte, 1, r->timeout) == 1) {
            // The line reader would store a zero byte as text. Turned into a line feed it ends the
            // line: 'a', 'b', 0 gives "ab" with length 2.
            if (*byte == 0)
                *byte = '\n';
            return 1;
        }
    }
    return -1;
}

long npw_readline(t_namedpipewrapper *x, char **line, long *length, long timeout)
{
    if (!line || !length)
        return -1;
    *line = nullptr;
    *length = 0;
    if (!x->pipe)
        return -1;
    WrapperRead r{x, static_cast<int>(timeout)};
    return kivremote_readline_from(npw_getbyte, &r, line, length);
}

}  // namespace

void namedpipeconnection_initclass()
{
    auto b = classbuild<t_namedpipeconnection>::make<npc_new, npc_free>("namedpipeconnection");
    b.addmethod<npc_connect, A_CANT>("connect");
    b.addmethod<npc_disconnect, A_CANT>("disconnect");
    b.addmethod<npc_startlistening>("startlistening");
    b.addmethod<npc_stoplistening, A_CANT>("stoplistening");
    b.addmethod<npc_isconnected, A_CANT>("isconnected");
    b.addmethod<npc_write, A_CANT>("write");
    b.addmethod<npc_read, A_CANT>("read");
    b.addmethod<npc_readline, A_CANT>("readline");
    b.addmethod<npc_waitforclientdisconnect, A_CANT>("waitforclientdisconnect");
    // npc_handoff reads the attribute for each peer, so a change holds from the next peer on.
    class_addattr(b.klass(), attr_offset_new("handleimmediate", sym("char"), 0, nullptr, nullptr,
                                             offsetof(t_namedpipeconnection, handleimmediate)));
    b.registerclass("nobox");
    s_connection_class = b.klass();

    auto w = classbuild<t_namedpipewrapper>::make<npw_new, npw_free>("namedpipewrapper");
    w.addmethod<npw_createnewpipe, A_CANT>("createnewpipe");
    w.addmethod<npw_openexisting, A_CANT>("openexisting");
    w.addmethod<npw_isopen, A_CANT>("isopen");
    w.addmethod<npw_close, A_CANT>("close");
    w.addmethod<npw_write, A_CANT>("write");
    w.addmethod<npw_read, A_CANT>("read");
    w.addmethod<npw_readline, A_CANT>("readline");
    w.registerclass("nobox");
    s_wrapper_class = w.klass();
}

extern "C" long namedpipeconnection_isconnected(t_object *x) noexcept
{
    // The class is checked before the cast: another class has a different record behind its
    // t_object.
    if (!x || object_classname(x) != sym("namedpipeconnection"))
        return 0;
    return npc_isconnected(reinterpret_cast<t_namedpipeconnection *>(x));
}
