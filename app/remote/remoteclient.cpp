// The client side of the remote objects: the proxy class "remoteobject"
// and the exported calls, each one exchange on a connection of its own.
#include <cstring>
#include <vector>

#include "app/remote/remote_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/remote.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

// A nonzero id means the proxy stands for an object at the partner. With id 0 the calls below
// refuse it and freeing it sends nothing.
struct t_remoteobject {
    t_object ob;
    t_symbol *address;  // the partner's server
    long id;            // the partner's id for the object; 0 for none
};

t_kivclass *s_remoteobject_class = nullptr;  // set once at registration

const kivremote_symbols &syms() { return kivremote_syms(); }

// A reply as read, freed with the record.
struct Reply {
    t_symbol *s = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    long flags = 0;
    long contentlength = 0;
    char *content = nullptr;

    Reply() = default;
    // A copy would free the same two blocks a second time.
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply()
    {
        // Both blocks are the caller's to free after kivremote_readmessage; doing it here covers
        // every early return of the calls below.
        if (av)
            sysmem_freeptr(av);
        if (content)
            sysmem_freeptr(content);
    }
    // The reply's error when it answers the request, else null.
    const t_atom *error(t_symbol *response) const { return s == response && ac >= 1 && av ? av : nullptr; }
};

t_atom long_atom(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

t_atom sym_atom(t_symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    return a;
}

// Sends the request and reads the reply on a connection of its own: 0, or
// the failing step's error.
long exchange(t_symbol *address, t_symbol *request, std::vector<t_atom> atoms, long flags, long contentlength,
              const char *content, Reply &reply)
{
    // A call from the main thread to this process's own server is read
    // and served by the call's own wait (see kivserver_callbegin).
    const bool parks = systhread_ismainthread() && contentlength <= kRemoteCallParkContentMax;
    // Content of up to 4096 bytes takes this way on the main thread; 4097 does not. The decision
    // is kept in parks so that begin and end stay paired.
    if (parks)
        kivserver_callbegin();
    // Stays -1 when no connection can be opened.
    long err = -1;
    if (t_object *c = kivremote_conn_open(address)) {
        err = kivremote_sendmessage(c, request, static_cast<long>(atoms.size()), atoms.data(), flags, contentlength,
                                    content);
        if (err == 0)
            err = kivremote_readmessage(c, &reply.s, &reply.ac, &reply.av, &reply.flags, &reply.contentlength,
                                        &reply.content);
        // One connection serves one request and its reply, and goes whether or not they succeeded.
        object_free(c);
    }
    // Reached on failure too: calls nest, so each begin needs its end.
    if (parks)
        kivserver_callend();
    return err;
}

// Puts the caller's atoms after the fixed ones: an id and a selector with two arguments make four
// atoms. A null av adds none, whatever ac says.
std::vector<t_atom> with(std::vector<t_atom> head, long ac, t_atom *av)
{
    for (long i = 0; av && i < ac; ++i)
        head.push_back(av[i]);
    return head;
}

// Null for a null proxy or one with id 0. The class is not checked, so x must be null or a
// "remoteobject".
t_remoteobject *proxy_of(t_object *x)
{
    auto *p = reinterpret_cast<t_remoteobject *>(x);
    return p && p->id != 0 ? p : nullptr;
}

// ---- The proxy ------------------------------------------------------------------------------------

void *remoteobject_new() { return object_alloc(s_remoteobject_class); }

// Tells the partner to free its object, and waits for the reply on the freeing thread. A proxy
// that got no id, or was detached, has nothing to release.
void remoteobject_free(t_remoteobject *x)
{
    if (x->id == 0)
        return;
    // The partner's answer changes nothing here: the proxy goes anyway.
    Reply reply;
    exchange(x->address, syms().object_free, {long_atom(x->id)}, 0, 0, nullptr, reply);
}

// Cuts the proxy loose: later calls through it give -1, and freeing it leaves the partner's object
// alone.
void remoteobject_detach(t_remoteobject *x) { x->id = 0; }

// Shared by the "new" and "get" calls, which differ only in request, response and atoms. Gives a
// proxy with a nonzero id, or null.
t_object *proxy_new(const char *address, t_symbol *request, t_symbol *response, std::vector<t_atom> atoms,
                    long flags, long contentlength, const char *content)
{
    if (!address)
        return nullptr;
    // Made before the request is sent, so that a failure here leaves no object at the partner
    // without a proxy to free it.
    auto *x = static_cast<t_remoteobject *>(object_new(syms().nobox, gensym("remoteobject")));
    if (!x)
        return nullptr;
    x->address = gensym(address);
    // Until the partner has answered, freeing the proxy must send nothing.
    x->id = 0;
    Reply reply;
    if (exchange(x->address, request, std::move(atoms), flags, contentlength, content, reply) == 0) {
        const t_atom *err = reply.error(response);
        // Success is a first atom of 0 followed by the id: 0 and 12 give id 12. A nonzero first
        // atom, a missing second one or a reply of another name leaves the id at 0.
        if (err && reply.ac >= 2 && atom_getlong(err) == 0)
            x->id = static_cast<long>(atom_getlong(err + 1));
    }
    if (x->id != 0)
        return &x->ob;
    // With id 0 remoteobject_free returns at once, so no request goes out for an object that was
    // not obtained.
    object_free(x);
    return nullptr;
}

}  // namespace

void remoteobject_initclass()
{
    auto b = classbuild<t_remoteobject>::make<remoteobject_new, remoteobject_free>("remoteobject");
    b.addmethod<remoteobject_detach>("detach");
    b.registerclass("nobox");
    s_remoteobject_class = b.klass();
}

t_object *kivremote_conn_open(t_symbol *address)
{
    auto *c = static_cast<t_object *>(object_new(syms().nobox, syms().tcpconnection));
    if (!c)
        return nullptr;
    kivremote_cpost(0, "remoteobject_createconnection: calling connect\n");
    // The method's long result comes back in object_method's pointer; anything but 0 is a failed
    // connect.
    if (reinterpret_cast<t_ptr_int>(object_method(c, syms().connect, address)) != 0) {
        object_free(c);
        return nullptr;
    }
    return c;
}

// ---- Exported -----------------------------------------------------------------------------------------

extern "C" t_object *remote_object_new_typed_flags(const char *address, t_symbol *name_space, t_symbol *classname,
                                                   long ac, t_atom *av, long flags, long contentlength,
                                                   const char *content) noexcept
{
    // A null address is refused later, by proxy_new.
    if (!name_space || !classname)
        return nullptr;
    return proxy_new(address, syms().object_new_typed, syms().object_new_typed_response,
                     with({sym_atom(name_space), sym_atom(classname)}, ac, av), flags, contentlength, content);
}

extern "C" t_object *remote_object_new_typed(const char *address, t_symbol *name_space, t_symbol *classname,
                                             long ac, t_atom *av, long contentlength, const char *content) noexcept
{
    // With flags 0, bit 0 is clear, so the server may serve the request even from within a
    // main-thread read.
    return remote_object_new_typed_flags(address, name_space, classname, ac, av, 0, contentlength, content);
}

extern "C" t_object *remote_object_get_flags(const char *address, t_symbol *name, long flags, long contentlength,
                                             const char *content) noexcept
{
    if (!name)
        return nullptr;
    // The proxy is of the same kind as one from "new": freeing it sends the same free request for
    // the id found.
    return proxy_new(address, syms().object_get, syms().object_get_response, {sym_atom(name)}, flags,
                     contentlength, content);
}

extern "C" t_object *remote_object_get(const char *address, t_symbol *name, long contentlength,
                                       const char *content) noexcept
{
    return remote_object_get_flags(address, name, 0, contentlength, content);
}

namespace {

// The object a method returned, made here from its class name and content.
t_kiv_err returned_object(const Reply &reply, t_atom *rv)
{
    // The caller has checked that the reply has at least two atoms. Without a class name there is
    // no object to make, which is not an error: rv stays empty.
    t_symbol *classname = atom_getsym(reply.av + 1);
    if (!classname || classname == syms().empty)
        return 0;
    auto *o = static_cast<t_object *>(object_new(syms().nobox, classname));
    // A class that cannot be made here also leaves rv empty, and the method's own result stands.
    if (!o)
        return 0;
    // The length travels as a pointer-sized argument beside the content.
    auto err = static_cast<t_kiv_err>(reinterpret_cast<t_ptr_int>(object_method(
        o, syms().deserializeblob, reinterpret_cast<void *>(static_cast<t_ptr_int>(reply.contentlength)),
        reply.content)));
    if (err != 0) {
        object_free(o);
        return err;
    }
    // No reference is kept here; the object is the caller's.
    atom_setobj(rv, o);
    return 0;
}

}  // namespace

extern "C" t_kiv_err remote_object_method_typed_flags(t_object *proxy, t_symbol *s, long ac, t_atom *av, t_atom *rv,
                                                      long flags, long contentlength, const char *content) noexcept
{
    // Cleared before anything can fail, so that on every error rv reads as A_NOTHING.
    if (rv) {
        rv->a_type = A_NOTHING;
        rv->a_w.w_long = 0;
    }
    t_remoteobject *x = proxy_of(proxy);
    if (!x || !s)
        return -1;
    Reply reply;
    long err = exchange(x->address, syms().object_method_typed, with({long_atom(x->id), sym_atom(s)}, ac, av),
                        flags, contentlength, content, reply);
    const t_atom *answer = reply.error(syms().object_method_typed_response);
    // No matching reply: the exchange's error, or -1 when a reply came but under another name or
    // without atoms.
    if (!answer)
        return err ? err : -1;
    auto result = static_cast<t_kiv_err>(atom_getlong(answer));
    if (rv && reply.ac >= 2) {
        // The second atom has two meanings. With content it is the class name of an object to
        // rebuild; without, it is the return value itself.
        if (reply.content && reply.contentlength > 0) {
            t_kiv_err made = returned_object(reply, rv);
            // A failed rebuild replaces the method's result, even a successful one, since the
            // caller gets no object.
            if (made != 0)
                result = made;
        } else {
            *rv = reply.av[1];
        }
    }
    return result;
}

extern "C" t_kiv_err remote_object_method_typed(t_object *proxy, t_symbol *s, long ac, t_atom *av, t_atom *rv,
                                                long contentlength, const char *content) noexcept
{
    return remote_object_method_typed_flags(proxy, s, ac, av, rv, 0, contentlength, content);
}

extern "C" t_kiv_err remote_object_attr_setvalueof_flags(t_object *proxy, t_symbol *name, long ac, t_atom *av,
                                                         long flags, long contentlength, const char *content) noexcept
{
    t_remoteobject *x = proxy_of(proxy);
    if (!x || !name)
        return -1;
    Reply reply;
    long err = exchange(x->address, syms().object_attr_setvalueof, with({long_atom(x->id), sym_atom(name)}, ac, av),
                        flags, contentlength, content, reply);
    const t_atom *answer = reply.error(syms().object_attr_setvalueof_response);
    // Only the first atom of the reply counts, as the partner's result; without a matching reply
    // the rule is that of the method call.
    return answer ? static_cast<t_kiv_err>(atom_getlong(answer)) : (err ? err : -1);
}

extern "C" t_kiv_err remote_object_attr_setvalueof(t_object *proxy, t_symbol *name, long ac, t_atom *av,
                                                   long contentlength, const char *content) noexcept
{
    return remote_object_attr_setvalueof_flags(proxy, name, ac, av, 0, contentlength, content);
}

// On success *av is a new block that the caller frees with sysmem_freeptr. When no values came,
// *ac is 0 and *av null.
extern "C" t_kiv_err remote_object_attr_getvalueof_flags(t_object *proxy, t_symbol *name, long *ac, t_atom **av,
                                                         long flags, long contentlength, const char *content) noexcept
{
    if (!ac || !av)
        return -1;
    *ac = 0;
    *av = nullptr;
    t_remoteobject *x = proxy_of(proxy);
    if (!x || !name)
        return -1;
    Reply reply;
    long err = exchange(x->address, syms().object_attr_getvalueof, {long_atom(x->id), sym_atom(name)}, flags,
                        contentlength, content, reply);
    const t_atom *answer = reply.error(syms().object_attr_getvalueof_response);
    if (!answer)
        return err ? err : -1;
    // The first atom is the result, the rest are the values: a reply of 4 atoms has 3. error()
    // asks for at least one atom, so the count is not negative.
    const long count = reply.ac - 1;
    if (count > 0) {
        // The values are copied because the reply frees its atoms on return, and a pointer to its
        // second atom could not be freed by the caller.
        auto *values = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
        if (!values)
            return -1;
        std::memcpy(values, reply.av + 1, static_cast<size_t>(count) * sizeof(t_atom));
        *ac = count;
        *av = values;
    }
    // Values are handed over whatever this result is, so a caller that gets an error must still
    // free a non-null *av.
    return static_cast<t_kiv_err>(atom_getlong(answer));
}

extern "C" t_kiv_err remote_object_attr_getvalueof(t_object *proxy, t_symbol *name, long *ac, t_atom **av,
                                                   long contentlength, const char *content) noexcept
{
    return remote_object_attr_getvalueof_flags(proxy, name, ac, av, 0, contentlength, content);
}
