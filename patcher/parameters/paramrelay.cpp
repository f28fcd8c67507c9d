// The parameters attached to one object, the patcher that holds them or
// the hub they found, hear it through one listener of that object, its
// relay, rather than each as a client of its own. Of such an object's
// notices a parameter acts on two only, "free" and "loadbang_parameter":
// the relay hands those to each of its parameters, in the order they
// joined, and lets every other go by. A patcher's notices go out for every
// box made, named or deleted in it, and its clients table is looked up for
// every client that attaches or detaches: with each parameter a client of
// its own, a patcher of 10,000 parameters told all of them of each box,
// and each join or leave searched them all. Through the relay both cost
// the same however many parameters the patcher holds.
//
// Threads: a relay's members change under one lock, held for a few
// container operations and never across a call out, so a parameter may
// join or leave on any thread. A notice is handed to a member only while
// it is one, checked just before: a parameter freed or moved by an earlier
// member's answer is not told.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

struct t_param_relay {
    t_object ob;
    t_hashtab *obex;
    t_object *server;
    // Whether the relay is a client of its server: cleared when the server
    // lets its clients go ("free"), so that the next member attaches it again.
    bool listening;
    uint64_t next;  // the serial of the next member
    // The members in the order they joined (serial to member), and each
    // member's serial.
    std::map<uint64_t, t_param_object *> *order;
    std::unordered_map<t_param_object *, uint64_t> *serials;
};

struct RelayState {
    t_kivclass *relay_class = nullptr;  // set once at start-up, main thread
    std::mutex lock;                    // every relay's members and listening flag
};
RelayState s_relay;

t_symbol *relay_key() { return gensym("_parameter_relay"); }

// A member as it was when the notice came.
struct listed_member {
    t_param_object *param;
    uint64_t serial;
};

// Whether the parameter is still the member listed. Under the lock.
bool still_member(t_param_relay *r, const listed_member &m)
{
    auto at = r->serials->find(m.param);
    return at != r->serials->end() && at->second == m.serial;
}

// Hands the notice to every member, in join order; a "free" of the server
// then empties the relay, whose server lets it go.
t_kiv_err param_relay_notify(t_param_relay *r, t_symbol *name, t_symbol *msg, void *sender, void *data)
{
    const param_symbols &s = param_syms();
    if (sender != r->server || (msg != s.free && msg != s.loadbang_parameter))
        return KIV_ERR_NONE;
    std::vector<listed_member> members;
    {
        std::lock_guard<std::mutex> hold(s_relay.lock);
        members.reserve(r->order->size());
        for (const auto &[serial, param] : *r->order)
            members.push_back({param, serial});
    }
    t_obex_notification n = {msg, name, sender, data};
    for (const listed_member &m : members) {
        {
            std::lock_guard<std::mutex> hold(s_relay.lock);
            if (!still_member(r, m))
                continue;
        }
        object_obex_notify_fn(m.param, &n);
    }
    if (msg == s.free) {
        std::lock_guard<std::mutex> hold(s_relay.lock);
        r->order->clear();
        r->serials->clear();
        r->listening = false;
    }
    return KIV_ERR_NONE;
}

// Goes with its server's extra table, after the server's clients heard it
// go: nobody reaches it any more.
void param_relay_free(t_param_relay *r)
{
    delete r->order;
    delete r->serials;
}

// The server's relay; made and kept in the server's extra table when make
// is set and there is none. Null without memory or extra table.
t_param_relay *relay_of(t_object *server, bool make)
{
    t_object *found = nullptr;
    if (object_obex_lookup(server, relay_key(), &found) == 0 && found)
        return reinterpret_cast<t_param_relay *>(found);
    if (!make || !s_relay.relay_class)
        return nullptr;
    auto *r = static_cast<t_param_relay *>(object_alloc(s_relay.relay_class));
    if (!r)
        return nullptr;
    r->server = server;
    r->order = new (std::nothrow) std::map<uint64_t, t_param_object *>();
    r->serials = new (std::nothrow) std::unordered_map<t_param_object *, uint64_t>();
    if (!r->order || !r->serials) {
        object_free(r);
        return nullptr;
    }
    // Two parameters of one server joining at once on two threads: the
    // first relay stored is the server's.
    {
        std::lock_guard<std::mutex> hold(s_relay.lock);
        if (object_obex_lookup(server, relay_key(), &found) != 0 || !found) {
            if (object_obex_store(server, relay_key(), &r->ob) == KIV_ERR_NONE)
                return r;
            found = nullptr;
        }
    }
    object_free(r);
    return reinterpret_cast<t_param_relay *>(found);
}

}  // namespace

void param_relay_initclass()
{
    auto b = classbuild<t_param_relay>::make<nullptr, param_relay_free>("param_relay");
    class_obexoffset_set(b.klass(), static_cast<long>(offsetof(t_param_relay, obex)));
    b.addmethod<param_relay_notify, A_CANT>("notify");
    b.registerclass("nobox");
    s_relay.relay_class = b.klass();
}

t_kiv_err param_relay_join(t_param_object *x, t_object *server)
{
    t_param_relay *r = x && server ? relay_of(server, true) : nullptr;
    if (!r)
        return KIV_ERR_GENERIC;
    bool listening = false;
    {
        std::lock_guard<std::mutex> hold(s_relay.lock);
        listening = r->listening;
    }
    // As a parameter of its own would, the relay registers a server that
    // is not yet registered, so that it can listen.
    if (!listening && object_attach_byptr_register(r, server, param_syms().nobox) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    std::lock_guard<std::mutex> hold(s_relay.lock);
    r->listening = true;
    if (r->serials->emplace(x, r->next).second)
        r->order->emplace(r->next++, x);
    return KIV_ERR_NONE;
}

void param_relay_leave(t_param_object *x, t_object *server)
{
    t_param_relay *r = x && server ? relay_of(server, false) : nullptr;
    if (!r)
        return;
    std::lock_guard<std::mutex> hold(s_relay.lock);
    auto at = r->serials->find(x);
    if (at == r->serials->end())
        return;
    r->order->erase(at->second);
    r->serials->erase(at);
}
