// Named connections: one server and its clients under a name, inside the
// process. The record (an instance of the old-style class "connection")
// is bound to the name's first 247 bytes followed by ".connect"; it keeps
// no list of its own: the clients are chained through a link field inside
// each client, read by the clients' traverse function.
#include <cstring>
#include <string>

#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/connection.h"
#include "kiv/message.h"
#include "kiv/oldclass.h"

namespace {

struct t_connection {
    t_object ob;
    t_symbol *binding;
    t_object *server;              // null when none
    void *first;                   // the first client, null when none
    t_connection_traverse traverse;  // null until a client gives one
};

t_messlist *s_connection_ident = nullptr;  // the old-style class, made on first use (main thread)

void connection_free(t_connection *x)
{
    if (x->binding && x->binding->s_thing == &x->ob)
        x->binding->s_thing = nullptr;
}

void connection_define()
{
    classbuild<t_connection>::c_new<connection_free>(gensym("connection"), 0, 1);
}

t_symbol *binding_of(t_symbol *name)
{
    std::string text(name->s_name, strnlen(name->s_name, 247));
    return gensym((text + ".connect").c_str());
}

// The record bound to the name, or null (also when something else holds
// the binding).
t_connection *record_of(t_symbol *binding)
{
    t_object *thing = binding->s_thing;
    return thing && object_classname(thing) == gensym("connection") ? reinterpret_cast<t_connection *>(thing)
                                                                    : nullptr;
}

t_connection *record_new(t_symbol *binding)
{
    if (binding->s_thing)
        return nullptr;
    auto *x = static_cast<t_connection *>(obj_new(&s_connection_ident, classbuild_callback<connection_define, void>()));
    if (!x)
        return nullptr;
    x->binding = binding;
    x->server = nullptr;
    x->first = nullptr;
    x->traverse = nullptr;
    binding->s_thing = &x->ob;
    return x;
}

// Calls message(client, server, arg) on every client; the next client is
// read before each call, so a client may leave the chain as it hears.
void each_client(t_connection *x, t_symbol *message, t_object *server, void *arg)
{
    if (!x->traverse)
        return;
    void *client = x->first;
    while (client) {
        void *slot = nullptr;
        void *next = x->traverse(client, &slot);
        method m = getfn(static_cast<t_object *>(client), message);
        if (m)
            dispatch_call<void *>(m, client, server, arg);
        client = next;
    }
}

// Links the client after the last one; a client already in the chain is
// left where it is (linking it again would close the chain into a loop).
void append_client(t_connection *x, void *client)
{
    if (!x->first) {
        x->first = client;
        return;
    }
    if (!x->traverse)
        return;
    void *last = x->first;
    void *slot = nullptr;
    for (;;) {
        if (last == client)
            return;
        void *next = x->traverse(last, &slot);
        if (!next)
            break;
        last = next;
    }
    if (slot)
        *static_cast<void **>(slot) = client;
}

void remove_client(t_connection *x, void *client)
{
    void *previous_slot = nullptr;
    void *c = x->first;
    while (c) {
        void *slot = nullptr;
        void *next = x->traverse(c, &slot);
        if (c == client) {
            if (previous_slot)
                *static_cast<void **>(previous_slot) = next;
            else
                x->first = next;
            return;
        }
        previous_slot = slot;
        c = next;
    }
}

}  // namespace

extern "C" void connection_server(t_object *x, t_symbol *name) noexcept
{
    if (!x || !name)
        return;
    t_symbol *binding = binding_of(name);
    t_connection *r = record_of(binding);
    if (!r) {
        if ((r = record_new(binding)))
            r->server = x;
        return;
    }
    if (r->server)
        each_client(r, gensym("freeserver"), r->server, nullptr);
    r->server = x;
    each_client(r, gensym("newserver"), x, nullptr);
}

extern "C" t_object *connection_client(t_object *x, t_symbol *name, t_symbol *classname,
                                       t_connection_traverse traverse) noexcept
{
    if (!x || !name)
        return nullptr;
    t_symbol *binding = binding_of(name);
    t_connection *r = record_of(binding);
    if (r) {
        if (r->server && object_classname(r->server) != classname)
            return reinterpret_cast<t_object *>(-1);
    } else if (!(r = record_new(binding))) {
        return nullptr;
    }
    r->traverse = traverse;
    append_client(r, x);
    return r->server;
}

extern "C" void connection_send(t_object *x, t_symbol *name, t_symbol *message, void *arg) noexcept
{
    if (!x || !name || !message)
        return;
    t_connection *r = record_of(binding_of(name));
    if (r && r->server == x)
        each_client(r, message, x, arg);
}

extern "C" void connection_delete(t_object *x, t_symbol *name) noexcept
{
    if (!x || !name)
        return;
    t_connection *r = record_of(binding_of(name));
    if (!r)
        return;
    if (r->server == x) {
        if (!r->first) {
            object_free(r);
            return;
        }
        each_client(r, gensym("freeserver"), x, nullptr);
        r->server = nullptr;
        return;
    }
    if (r->traverse)
        remove_client(r, x);
}
