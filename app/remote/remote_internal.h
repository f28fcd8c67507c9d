// What the remote-object transports, protocol, server and client share
// inside the program: the module state stored at start-up, the remote
// trace, where local sockets and named pipes live, the line reader and the
// limits that keep a peer from making us allocate without end.
#ifndef KIV_APP_REMOTE_REMOTE_INTERNAL_H
#define KIV_APP_REMOTE_REMOTE_INTERNAL_H

#include <cstddef>
#include <string>

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

// A connect that does not complete within this many milliseconds fails.
constexpr int kRemoteConnectTimeout = 100;
// The longest local socket path the system takes (sun_path less its end).
constexpr size_t kRemoteSocketPathMax = 103;
// A line longer than this (1 MiB) or a content length above this
// (256 MiB) ends the read: a peer cannot make us allocate without end.
constexpr long kRemoteLineLimit = 1L << 20;
constexpr long kRemoteContentLimit = 256L << 20;
// The text of a head, and of a selector, is cut to this many bytes.
constexpr size_t kRemoteTextMax = 2047;

// ---- Module state ------------------------------------------------------------------------
//
// Stored once by kivremote_prepare at the main start-up (main thread),
// read on any thread afterwards.

// 1 for a partner process, 2 for the program (what it always stores).
long kivremote_mode();
// The command line saved at start-up ("" when none).
const char *kivremote_commandline();

// ---- The remote trace ----------------------------------------------------------------------

// While "debugipc" has switched the trace on, one line to the system log:
// "DLL" (mode 1) or "KIV", the time "(%d.%6d): ", two blanks per indent
// level and the text cut at 2048 bytes. Any thread.
void kivremote_cpost(int indent, const char *fmt, ...) KIV_PRINTF(2, 3);
// "main" or "secondary", for the traces that name the thread.
const char *kivremote_threadname();

// ---- Where local sockets and named pipes live ------------------------------------------------
//
// Each user's socket files and pipes live in a private folder: "kiv" in
// $XDG_RUNTIME_DIR, else "com.vantrel.<effective uid>" in the temporary
// folder ($TMPDIR, else /tmp). The folder is made (0700) when missing and
// used only when it is a real folder, not a link, owned by the effective
// user, with no access for group or others: a folder someone else made
// could hand our peers to a listener of theirs. The partner process uses
// the same rule. Any thread.

// The private folder: true and its path; false (an error posted with the
// path) when it cannot be made or is not private.
bool kivremote_privatefolder(std::string &out);
// The full path of a socket or pipe name: in the private folder with
// prefix set, the name itself without. False when the folder cannot be
// used.
bool kivremote_socketpath(const char *name, bool prefix, std::string &out);

// ---- Reading lines ---------------------------------------------------------------------------

// One byte for the line reader: 1 when a byte was stored, anything else
// when the stream ended or failed.
using kivremote_getbyte = int (*)(void *source, char *byte);

// Reads one line the way every connection's "readline" does: a buffer of
// 256 bytes (sysmem_newptr) doubled when full, carriage returns skipped,
// a line feed ends the line (not stored), every other byte stored, the
// zero byte included, and a zero byte after the last. 0 with the line
// and its length; -1 when the stream ends first (the partial line is
// still handed back, the caller frees it). A line that would pass
// kRemoteLineLimit, or a buffer that cannot grow, gives -1 with *line
// null and *length the count stored: nothing more is allocated.
long kivremote_readline_from(kivremote_getbyte getbyte, void *source, char **line, long *length);

// ---- Threads of their own ---------------------------------------------------------------------

// Runs entry(arg) on a thread of its own, as a detached thread would: a
// thread parked after an earlier job takes it, else a new one starts. The
// thread answers to name while the job runs (null: "kivremote", as when
// parked). 0, or the error of starting a thread (the job is not run). Any
// thread.
long kivremote_runthread(void (*entry)(void *), void *arg, const char *name);

// ---- Symbols ---------------------------------------------------------------------------------

struct kivremote_symbols {
    t_symbol *object_new_typed, *object_get, *object_free, *object_method_typed, *object_attr_setvalueof,
        *object_attr_getvalueof;
    t_symbol *object_new_typed_response, *object_get_response, *object_free_response,
        *object_method_typed_response, *object_attr_setvalueof_response, *object_attr_getvalueof_response;
    t_symbol *tcpconnection, *namedpipeconnection, *readline, *isconnected, *deserializeblob;
    // The rest of the connections' messages, and names the families share.
    t_symbol *connect, *disconnect, *read, *write, *waitforclientdisconnect, *startlistening, *stoplistening,
        *handleconnection, *serializeblob, *nobox, *empty;
};
// Made by kivremote_initsyms; any thread afterwards.
const kivremote_symbols &kivremote_syms();

// ---- Connections by message name ---------------------------------------------------------------
//
// The protocol and the server use a connection only through its messages,
// so any class that answers them carries the protocol (the fuzz target's
// memory connection does). Each gives the connection method's result.

long kivremote_conn_write(t_object *connection, const void *data, long count);
long kivremote_conn_read(t_object *connection, void *buffer, long count);
long kivremote_conn_readline(t_object *connection, char **line, long *length);
long kivremote_conn_isconnected(t_object *connection);
long kivremote_conn_waitforclientdisconnect(t_object *connection);
long kivremote_conn_disconnect(t_object *connection);
// A new client connection (tcpconnection) connected to the address, or
// null (the object freed) when no connection can be made.
t_object *kivremote_conn_open(t_symbol *address);
// The socket descriptor that a read of the connection would wait on, for a
// thread that waits on it beside other things; -1 for a connection of any
// other class, one not connected, or one whose next read would not wait.
int tcpconnection_waithandle(t_object *connection);
// Copies up to count bytes a read of the connection would find now,
// without taking them or waiting: the number copied, -1 for a connection
// of any other class or one not connected.
long tcpconnection_peek(t_object *connection, char *buffer, long count);
// Writes the bytes as the connection's "write" does, for a writer that
// writes again at once: a tcpconnection holds them (up to a small amount)
// to send them with that next write, so that a message leaves whole; any
// other class writes them now. The number written (held bytes count), or
// the write's error.
long tcpconnection_writemore(t_object *connection, const void *data, long count);
// A listening connection's descriptor, readable while a peer waits to be
// accepted; -1 for any other connection or one not listening.
int tcpconnection_listenhandle(t_object *listener);
// Accepts a waiting peer beside the listener's own accept loop, without
// waiting: a new connection (the caller owns it), or null when none waits
// or the loop took it first.
t_object *tcpconnection_tryaccept(t_object *listener);
// Takes whatever the peer has sent, without waiting: 1 once the peer has
// closed (or the connection failed), 0 while it is open, -1 for a
// connection of any other class.
int tcpconnection_drain(t_object *connection);
// Ends the connection's traffic both ways (its socket stays open): a
// thread blocked reading it returns. Nothing for another class. Any thread.
void tcpconnection_wake(t_object *connection);

// What a server that never waits on a peer needs of a tcpconnection (see
// RemoteSocket); each does nothing, or fails, for another class. The
// connection is used by one thread at a time.
// The descriptor to wait on, -1 when not connected.
int tcpconnection_descriptor(t_object *connection);
// Reads never wait from now on: a read that would fails.
void tcpconnection_neverwait(t_object *connection);
// Bytes there now: the number taken, 0 when none, -1 once closed.
long tcpconnection_readsome(t_object *connection, char *buffer, long count);
// The bytes are read again first.
void tcpconnection_unread(t_object *connection, std::string bytes);
// Sends what the socket takes now: the number sent, -1 when gone.
long tcpconnection_sendsome(t_object *connection, const char *data, long count);
// Writes are kept (up to limit bytes) instead of sent until taken; false
// from take when one passed the limit. False from collect for another
// class.
bool tcpconnection_collectwrites(t_object *connection, long limit);
bool tcpconnection_takewrites(t_object *connection, std::string &out);

// ---- The protocol ------------------------------------------------------------------------------

extern "C" {
// Writes one message: 0, or -1 when a write fell short or the head does
// not fit. Any thread.
long kivremote_sendmessage(t_object *connection, t_symbol *s, long ac, t_atom *av, long flags, long contentlength,
                           const char *content);
// Reads one message. On the main thread the server's queue is served while
// the reply is awaited: a socket connection's reply is read once its first
// bytes are there, any other connection's on a thread of its own. The atoms and the content are
// new blocks the caller frees (sysmem_freeptr). 0, the connection's error
// or -1.
long kivremote_readmessage(t_object *connection, t_symbol **s, long *ac, t_atom **av, long *flags,
                           long *contentlength, char **content);
// The same read on the calling thread, untraced.
long kivremote_doreadmessage(t_object *connection, t_symbol **s, long *ac, t_atom **av, long *flags,
                             long *contentlength, char **content);
// The number of bytes the first message in the bytes takes, up to the end
// of its content (the CR LF after the content is left to the next read,
// which passes it over as an empty line): 0 while its head line has not
// come whole; -1 when it can never be read within the limits (a line the
// line reader gives up on, content announced beyond contentlimit). Reading
// that many bytes with kivremote_doreadmessage never needs more. Any
// thread.
long kivremote_messagesize(const char *bytes, size_t count, long contentlimit);
// True when a whole message is waiting on the connection (a tcpconnection),
// so that reading it cannot wait on the peer: a thread that must not be
// held by a slow peer reads it only then. Any thread.
bool kivremote_haswholemessage(t_object *connection);
// The same, waiting up to the time-out for the message's first bytes when
// none are there yet (a client connects before it writes).
bool kivremote_awaitwholemessage(t_object *connection, int timeoutMs);
// Registers the remote-object classes once (nothing when "remoteobject"
// exists) and makes the symbols. Main thread.
void kivremote_init(void);
void kivremote_initsyms(void);
}

// Class registrations of the families (each once, main thread).
void tcpconnection_initclass();
void namedpipeconnection_initclass();
void kivserver_initclasses();
void remoteobject_initclass();

// ---- What a main-thread read needs of the server ------------------------------------------------

// Serves the server's queue on the main thread (nothing without a server):
// with fromread 0 every request in order; with fromread 1 every request
// whose flags lack bit 0, which waits for the next ordinary service. The
// number of requests served.
extern "C" long kivserver_serviceconnections(long fromread);
// A main-thread read waits here until *done is set (true) or a request it
// may serve is queued (false); the reading thread sets *done through
// kivserver_readdone, which wakes it. Both read and write *done under the
// server's lock.
bool kivserver_readwait(const long *done);
void kivserver_readdone(long *done);
// A main-thread call that has just sent its request takes the peer the
// listener parked for it (see kivserver_callbegin), else one still waiting
// at the listener: a call to this process's own server is then read and
// queued here (served by the wait that follows) with no hand-off between
// threads. True when a peer was taken. Main thread.
bool kivserver_acceptwaiting();
// Around a main-thread call whose request cannot fill a socket's buffer
// (nothing it writes waits for a reader): meanwhile the listener's thread
// parks the next peer for the call's wait instead of reading it. The end
// takes a peer still parked. Calls nest. Main thread.
void kivserver_callbegin();
void kivserver_callend();
// The most content such a call carries: its whole request fits a fresh
// socket's buffer.
constexpr long kRemoteCallParkContentMax = 4096;
// A main-thread read that waits on its socket itself (no reading thread):
// 1 once the descriptor is readable, 0 when a request it may serve is
// queued first, -1 when it cannot wait this way (the read then takes a
// thread). A request queued meanwhile wakes it through a descriptor of
// the server's.
int kivserver_readwait_handle(int fd);

#endif
