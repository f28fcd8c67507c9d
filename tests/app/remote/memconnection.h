// A remote-object connection in memory, for the protocol's tests and its
// fuzz target: "read" and "readline" take the bytes given, "write" keeps
// what is written, and the reads asked for are counted, so a test can
// tell that a read never reached the stream.
#ifndef KIV_TESTS_APP_REMOTE_MEMCONNECTION_H
#define KIV_TESTS_APP_REMOTE_MEMCONNECTION_H

#include <cstring>
#include <string>

#include "app/remote/remote_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/object.h"

namespace kivtest {

struct t_memconnection {
    t_object ob;
    std::string *input;   // what the peer sent
    size_t at;            // read position in it
    std::string *output;  // what was written
    long reads;           // "read" calls that reached the stream
};

inline t_kivclass *&memconnection_class()
{
    static t_kivclass *c = nullptr;
    return c;
}

inline void *memconnection_new()
{
    auto *x = static_cast<t_memconnection *>(object_alloc(memconnection_class()));
    if (x) {
        x->input = new std::string();
        x->output = new std::string();
    }
    return x;
}

inline void memconnection_free(t_memconnection *x)
{
    delete x->input;
    delete x->output;
}

inline long memconnection_write(t_memconnection *x, const char *data, long count)
{
    x->output->append(data, static_cast<size_t>(count));
    return count;
}

inline long memconnection_read(t_memconnection *x, char *buffer, long count)
{
    ++x->reads;
    if (count < 0 || x->input->size() - x->at < static_cast<size_t>(count))
        return -1;
    std::memcpy(buffer, x->input->data() + x->at, static_cast<size_t>(count));
    x->at += static_cast<size_t>(count);
    return count;
}

inline int memconnection_getbyte(void *source, char *byte)
{
    auto *x = static_cast<t_memconnection *>(source);
    if (x->at >= x->input->size())
        return -1;
    *byte = (*x->input)[x->at++];
    return 1;
}

inline long memconnection_readline(t_memconnection *x, char **line, long *length)
{
    return kivremote_readline_from(memconnection_getbyte, x, line, length);
}

inline long memconnection_isconnected(t_memconnection *x) { return x->at < x->input->size() ? 1 : 0; }

// A new connection whose peer sent the bytes; the caller frees it.
inline t_memconnection *memconnection_make(const std::string &bytes = "")
{
    if (!memconnection_class()) {
        auto b = classbuild<t_memconnection>::make<memconnection_new, memconnection_free>("kivtest_memconnection");
        b.addmethod<memconnection_write, A_CANT>("write");
        b.addmethod<memconnection_read, A_CANT>("read");
        b.addmethod<memconnection_readline, A_CANT>("readline");
        b.addmethod<memconnection_isconnected, A_CANT>("isconnected");
        b.registerclass("nobox");
        memconnection_class() = b.klass();
    }
    auto *x = static_cast<t_memconnection *>(object_new(gensym("nobox"), gensym("kivtest_memconnection")));
    if (x)
        *x->input = bytes;
    return x;
}

}  // namespace kivtest

#endif
