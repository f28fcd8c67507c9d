// The remote-object protocol: one text line ("remote ", optional "flags "
// and "content-length ", "message ", the selector and the atoms' text with
// its zero byte, then CR LF) followed by optional content and a second
// CR LF; how it is written and read, and how a read on the main thread
// keeps this process answering the requests its peer makes meanwhile.
#include <poll.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/remote/remote_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

kivremote_symbols s_syms;
// Numbers the traced reads; a plain process-wide counter.
std::atomic<int> s_readcount{0};

void *as_word(long n) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(n)); }
long result_of(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

}  // namespace

const kivremote_symbols &kivremote_syms() { return s_syms; }

extern "C" void kivremote_initsyms(void)
{
    kivremote_symbols &s = s_syms;
    s.object_new_typed = gensym("object_new_typed");
    s.object_get = gensym("object_get");
    s.object_free = gensym("object_free");
    s.object_method_typed = gensym("object_method_typed");
    s.object_attr_setvalueof = gensym("object_attr_setvalueof");
    s.object_attr_getvalueof = gensym("object_attr_getvalueof");
    s.object_new_typed_response = gensym("object_new_typed_response");
    s.object_get_response = gensym("object_get_response");
    s.object_free_response = gensym("object_free_response");
    s.object_method_typed_response = gensym("object_method_typed_response");
    s.object_attr_setvalueof_response = gensym("object_attr_setvalueof_response");
    s.object_attr_getvalueof_response = gensym("object_attr_getvalueof_response");
    s.tcpconnection = gensym("tcpconnection");
    s.namedpipeconnection = gensym("namedpipeconnection");
    s.readline = gensym("readline");
    s.isconnected = gensym("isconnected");
    s.deserializeblob = gensym("deserializeblob");
    s.connect = gensym("connect");
    s.disconnect = gensym("disconnect");
    s.read = gensym("read");
    s.write = gensym("write");
    s.waitforclientdisconnect = gensym("waitforclientdisconnect");
    s.startlistening = gensym("startlistening");
    s.stoplistening = gensym("stoplistening");
    s.handleconnection = gensym("handleconnection");
    s.serializeblob = gensym("serializeblob");
    s.nobox = gensym("nobox");
    s.empty = gensym("");
}

extern "C" void kivremote_init(void)
{
    if (class_getifloaded(gensym("nobox"), gensym("remoteobject")))
        return;
    kivremote_initsyms();
    kivserver_initclasses();
    remoteobject_initclass();
    tcpconnection_initclass();
    namedpipeconnection_initclass();
}

// ---- Connections by message ---------------------------------------------------------------------

long kivremote_conn_write(t_object *c, const void *data, long count)
{
    return result_of(object_method(c, s_syms.write, const_cast<void *>(data), as_word(count)));
}

long kivremote_conn_read(t_object *c, void *buffer, long count)
{
    return result_of(object_method(c, s_syms.read, buffer, as_word(count)));
}

long kivremote_conn_readline(t_object *c, char **line, long *length)
{
    return result_of(object_method(c, s_syms.readline, line, length));
}

long kivremote_conn_isconnected(t_object *c) { return result_of(object_method(c, s_syms.isconnected)); }

long kivremote_conn_waitforclientdisconnect(t_object *c)
{
    return result_of(object_method(c, s_syms.waitforclientdisconnect));
}

long kivremote_conn_disconnect(t_object *c) { return result_of(object_method(c, s_syms.disconnect)); }

// ---- Sending ------------------------------------------------------------------------------------

namespace {

// With more set another write follows at once: a socket connection sends
// both together, so that its reader finds the message whole.
bool write_all(t_object *connection, const void *data, long count, bool more = false)
{
    return (more ? tcpconnection_writemore(connection, data, count) : kivremote_conn_write(connection, data, count)) ==
           count;
}

}  // namespace

extern "C" long kivremote_sendmessage(t_object *connection, t_symbol *s, long ac, t_atom *av, long flags,
                                      long contentlength, const char *content)
{
    if (!connection || !s || contentlength < 0)
        return -1;
    const bool withcontent = contentlength != 0 && content;
    std::string head = "remote ";
    if (flags != 0)
        head += "flags " + std::to_string(flags) + " ";
    if (withcontent)
        head += "content-length " + std::to_string(contentlength) + " ";
    head += "message ";
    head += s->s_name;
    char *text = nullptr;
    long textsize = 0;
    if (ac > 0 && av) {
        if (atom_gettext(ac, av, &textsize, &text, ATOMTEXT_QUOTEALL) != 0 || !text)
            return -1;
        head += " ";
    }
    kivremote_cpost(0, "kivremote_sendmessage: (%s thread) [%s%s]\n", kivremote_threadname(), head.c_str(),
                    text ? text : "");
    long err = -1;
    if (head.size() <= kRemoteTextMax) {
        // The atoms' text travels with its zero byte.
        bool ok = write_all(connection, head.data(), static_cast<long>(head.size()), true) &&
                  (!text || write_all(connection, text, static_cast<long>(std::strlen(text)) + 1, true)) &&
                  write_all(connection, "\r\n", 2, withcontent);
        if (ok && withcontent)
            ok = write_all(connection, content, contentlength, true) && write_all(connection, "\r\n", 2);
        err = ok ? 0 : -1;
    }
    if (text)
        sysmem_freeptr(text);
    kivremote_cpost(0, "kivremote_sendmessage: out err=%d\n", static_cast<int>(err));
    return err;
}

// ---- Reading ------------------------------------------------------------------------------------

namespace {

// The next line that is not empty, or the connection's error.
long read_nonempty_line(t_object *connection, char **line)
{
    for (;;) {
        char *text = nullptr;
        long length = 0;
        long err = kivremote_conn_readline(connection, &text, &length);
        if (err != 0) {
            if (text)
                sysmem_freeptr(text);
            return err;
        }
        if (!text)
            return -1;
        if (length > 0) {
            *line = text;
            return 0;
        }
        sysmem_freeptr(text);
    }
}

// A content length; one out of range reads as just past the limit, which
// the caller refuses.
long read_length(const char *p)
{
    errno = 0;
    long long n = std::strtoll(p, nullptr, 10);
    if (errno == ERANGE || n > kRemoteContentLimit)
        return kRemoteContentLimit + 1;
    return static_cast<long>(n);
}

// The selector and atoms after "message "; 0, or -1 without "message ".
long parse_message(const char *from, t_symbol **s, long *ac, t_atom **av)
{
    const char *m = std::strstr(from, "message ");
    if (!m)
        return -1;
    m += 8;
    const char *blank = std::strchr(m, ' ');
    size_t length = blank ? static_cast<size_t>(blank - m) : std::strlen(m);
    *s = gensym(std::string(m, length < kRemoteTextMax ? length : kRemoteTextMax).c_str());
    if (blank && ac && av)
        atom_setparse(ac, av, blank + 1);
    return 0;
}

// Reads the announced content; the CR LF after it stays on the stream.
// A zero byte follows the content (not counted): its readers take text.
long read_content(t_object *connection, long length, long *contentlength, char **content)
{
    char *block = reinterpret_cast<char *>(sysmem_newptr(length + 1));
    if (!block)
        return -1;
    block[length] = 0;
    if (kivremote_conn_read(connection, block, length) != length) {
        sysmem_freeptr(block);
        return -1;
    }
    if (contentlength)
        *contentlength = length;
    if (content)
        *content = block;
    else
        sysmem_freeptr(block);
    return 0;
}

// What a head line announces: its flags, the length of the content after
// it, and where "message " is looked for; rest is null when the head is
// not one ("remote " missing, flags without a blank after them, a length
// the peer cannot mean), and then no content is read.
struct Head {
    long flags = 0;
    long length = 0;
    const char *rest = nullptr;
};

Head parse_head(const char *line)
{
    Head head;
    const char *p = std::strstr(line, "remote ");
    if (!p)
        return head;
    p += 7;
    if (std::strncmp(p, "flags ", 6) == 0) {
        const char *blank = std::strchr(p + 6, ' ');
        head.flags = std::strtol(p + 6, nullptr, 10);
        if (!blank)
            return head;
        p = blank + 1;
    }
    long length = 0;
    if (std::strncmp(p, "content-length ", 15) == 0) {
        length = read_length(p + 15);
        p += 15;
    }
    // A length the peer cannot mean ends the read before anything is
    // allocated for it.
    if (length < 0 || length > kRemoteContentLimit)
        return head;
    head.length = length;
    head.rest = p;
    return head;
}

}  // namespace

long kivremote_messagesize(const char *bytes, size_t count, long contentlimit)
{
    size_t start = 0;
    while (start < count) {
        const void *found = std::memchr(bytes + start, '\n', count - start);
        const size_t end = found ? static_cast<size_t>(static_cast<const char *>(found) - bytes) : count;
        // The line as the line reader keeps it: carriage returns left out.
        std::string line;
        line.reserve(end - start);
        for (size_t at = start; at < end; ++at)
            if (bytes[at] != '\r')
                line += bytes[at];
        // The line reader gives up on a line this long.
        if (static_cast<long>(line.size()) + 1 >= kRemoteLineLimit)
            return -1;
        if (!found)
            return 0;
        start = end + 1;
        if (line.empty())
            continue;
        const Head head = parse_head(line.c_str());
        if (head.rest && head.length > contentlimit)
            return -1;
        // A head the reader refuses ends the read after its line.
        return static_cast<long>(start) + (head.rest ? head.length : 0);
    }
    return 0;
}

extern "C" long kivremote_doreadmessage(t_object *connection, t_symbol **s, long *ac, t_atom **av, long *flags,
                                        long *contentlength, char **content)
{
    if (!connection || !s)
        return -1;
    *s = nullptr;
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    if (flags)
        *flags = 0;
    if (contentlength)
        *contentlength = 0;
    if (content)
        *content = nullptr;
    char *line = nullptr;
    long err = read_nonempty_line(connection, &line);
    if (err != 0)
        return err;
    const Head head = parse_head(line);
    if (flags)
        *flags = head.flags;
    long result = -1;
    if (head.rest) {
        result = parse_message(head.rest, s, ac, av);
        if (head.length != 0 && read_content(connection, head.length, contentlength, content) != 0)
            result = -1;
    }
    sysmem_freeptr(line);
    if (result != 0 && av && *av) {
        sysmem_freeptr(*av);
        *av = nullptr;
        if (ac)
            *ac = 0;
    }
    return result;
}

namespace {

enum class Waiting { none, part, whole, unknown };

// What a read of the connection would find now.
Waiting waiting_message(t_object *connection)
{
    // The messages that matter for speed are short; a longer one is left
    // to a read that may wait.
    char bytes[4096];
    const long count = tcpconnection_peek(connection, bytes, sizeof bytes);
    if (count < 0)
        return Waiting::unknown;
    long at = 0;
    while (at < count) {
        const char *end = static_cast<const char *>(std::memchr(bytes + at, '\n', static_cast<size_t>(count - at)));
        if (!end)
            break;
        // The line as the line reader hands it: carriage returns left out.
        std::string line;
        for (const char *b = bytes + at; b < end; ++b)
            if (*b != '\r')
                line += *b;
        at = end - bytes + 1;
        if (!line.empty()) {
            const Head head = parse_head(line.c_str());
            return count - at >= (head.rest ? head.length : 0) ? Waiting::whole : Waiting::part;
        }
    }
    return count == 0 ? Waiting::none : Waiting::part;
}

// A message whose first bytes are there: its writer sends the rest at
// once, so the rest is given a few turns of the processor to arrive.
bool settled_whole(t_object *connection, Waiting now)
{
    constexpr int kTurns = 64;
    for (int turn = 0; now == Waiting::part && turn < kTurns; ++turn) {
        sched_yield();
        now = waiting_message(connection);
    }
    return now == Waiting::whole;
}

}  // namespace

bool kivremote_haswholemessage(t_object *connection)
{
    return settled_whole(connection, waiting_message(connection));
}

bool kivremote_awaitwholemessage(t_object *connection, int timeoutMs)
{
    Waiting now = waiting_message(connection);
    if (now == Waiting::none) {
        const int fd = tcpconnection_waithandle(connection);
        if (fd < 0)
            return false;
        pollfd wait = {fd, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&wait, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready != 1)
            return false;
        now = waiting_message(connection);
    }
    return settled_whole(connection, now);
}

// ---- Reading on the main thread -------------------------------------------------------------------

namespace {

struct t_kivremote_clientcontext {
    t_object ob;
    t_object *connection;
    t_symbol **s;
    long *ac;
    t_atom **av;
    long *flags;
    long *contentlength;
    char **content;
    long result;
    long done;  // under the server's lock (kivserver_readdone)
};

t_kivclass *s_clientcontext_class = nullptr;  // registered at its first use, main thread

void *clientcontext_new() { return object_alloc(s_clientcontext_class); }

t_kivclass *clientcontext_class()
{
    if (!s_clientcontext_class) {
        auto b = classbuild<t_kivremote_clientcontext>::make<clientcontext_new, nullptr>("kivremote_clientcontext");
        b.registerclass("nobox");
        s_clientcontext_class = b.klass();
    }
    return s_clientcontext_class;
}

// Once the done flag is set the context is the main thread's again.
void clientcontext_thread(void *arg)
{
    auto *x = static_cast<t_kivremote_clientcontext *>(arg);
    x->result = kivremote_doreadmessage(x->connection, x->s, x->ac, x->av, x->flags, x->contentlength, x->content);
    kivserver_readdone(&x->done);
}

// A socket the main thread can wait on beside the request queue needs no
// reading thread: the main thread serves requests until the reply's bytes
// are there, then reads it itself when it came whole (a reply still
// arriving is left to a thread, so that a slow peer never holds the main
// thread). 1 and the read's result, or 0 when the read needs a thread.
int read_on_main(t_object *connection, t_symbol **s, long *ac, t_atom **av, long *flags, long *contentlength,
                 char **content, long *result)
{
    const int fd = tcpconnection_waithandle(connection);
    if (fd < 0)
        return 0;
    int ready = 0;
    Waiting now = Waiting::none;
    kivserver_acceptwaiting();
    while (ready == 0) {
        // A request served here may be the one whose reply is awaited (a
        // call to this process's own server): the reply is looked for
        // before waiting.
        if (kivserver_serviceconnections(1) > 0 && (now = waiting_message(connection)) != Waiting::none)
            break;
        ready = kivserver_readwait_handle(fd);
        if (ready > 0)
            now = waiting_message(connection);
    }
    if (ready < 0 || !settled_whole(connection, now))
        return 0;
    *result = kivremote_doreadmessage(connection, s, ac, av, flags, contentlength, content);
    return 1;
}

long read_beside_main(t_object *connection, t_symbol **s, long *ac, t_atom **av, long *flags, long *contentlength,
                      char **content)
{
    long result = -1;
    if (read_on_main(connection, s, ac, av, flags, contentlength, content, &result))
        return result;
    if (!clientcontext_class())
        return -1;
    auto *x = static_cast<t_kivremote_clientcontext *>(object_new(s_syms.nobox, gensym("kivremote_clientcontext")));
    if (!x)
        return -1;
    x->connection = connection;
    x->s = s;
    x->ac = ac;
    x->av = av;
    x->flags = flags;
    x->contentlength = contentlength;
    x->content = content;
    x->result = -1;
    x->done = 0;
    // Without a thread nothing is read: a failure, never a reply.
    if (kivremote_runthread(clientcontext_thread, x, nullptr) != 0) {
        object_free(x);
        return -1;
    }
    // Requests the peer makes while it serves ours are answered here;
    // those flagged not to run during a wait stay queued.
    for (;;) {
        kivserver_serviceconnections(1);
        if (kivserver_readwait(&x->done))
            break;
    }
    result = x->result;
    object_free(x);
    return result;
}

}  // namespace

extern "C" long kivremote_readmessage(t_object *connection, t_symbol **s, long *ac, t_atom **av, long *flags,
                                      long *contentlength, char **content)
{
    const int n = ++s_readcount;
    const bool main = systhread_ismainthread() != 0;
    kivremote_cpost(0, main ? "kivremote_readmessage in(%d): called on main thread\n"
                            : "kivremote_readmessage in(%d): called on secondary thread\n",
                    n);
    long err = main && s ? read_beside_main(connection, s, ac, av, flags, contentlength, content)
                         : kivremote_doreadmessage(connection, s, ac, av, flags, contentlength, content);
    kivremote_cpost(0, "kivremote_readmessage out(%d): err=%d s=%s argc=%d flags=%d contentlength=%d\n", n,
                    static_cast<int>(err), s && *s ? (*s)->s_name : "(null)", ac ? static_cast<int>(*ac) : 0,
                    flags ? static_cast<int>(*flags) : 0, contentlength ? static_cast<int>(*contentlength) : 0);
    return err;
}
