// Inlets: the inlet record and its class, making, ordering, counting and
// freeing inlets, what each kind of inlet does with each message, the
// connection check, and the default list and float methods that spread a
// list over an object's inlets.
//
// Inlets are made and freed by their owner and called on the sending
// thread; the list of an owner is changed only by the thread that owns it
// (its new and free methods, or the patcher editing it on the main thread).
#include "kiv/inlet.h"

#include <cmath>
#include <cstdint>
#include <mutex>

#include "kernel/base/dll_internal.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/dll.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

struct InletState {
    // The "inlet" class's message list, made once on first use by any
    // thread (the older class calls keep an unlocked record stack, hence
    // the once flag).
    std::once_flag class_once;
    t_messlist *messlist = nullptr;
};

InletState s_inlet;

t_symbol *sym(const char *text) { return gensym(text); }

// Class and message names compared with on every message, made once.
struct InletSymbols {
    t_symbol *inlet = gensym("inlet");
    t_symbol *outlet = gensym("outlet");
    t_symbol *container = gensym("obex_container");
    t_symbol *bang = gensym("bang");
    t_symbol *intsym = gensym("int");
    t_symbol *floatsym = gensym("float");
    t_symbol *fixfix = gensym("fixfix");
    t_symbol *list = gensym("list");
};

const InletSymbols &names()
{
    static const InletSymbols n;
    return n;
}

const char *name_of(t_symbol *s) { return s ? s->s_name : ""; }

// A float truncated toward zero; NaN gives 0 and values beyond the 64-bit
// range saturate, since a patch can hold either.
t_atom_long truncate_float(double f)
{
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(f))
        return 0;
    if (f >= kLimit)
        return INT64_MAX;
    if (f < -kLimit)
        return INT64_MIN;
    return static_cast<t_atom_long>(f);
}

// ---- The class --------------------------------------------------------------

// The definition of the class "inlet" for the older class calls.
void c_inlet()
{
    using build = classbuild<t_inlet>;
    build::c_new<inlet_free>(sym("inlet"), 1, 0);
    build::c_addmess<inlet_bang>(sym("bang"));
    build::c_addmess<inlet_int, A_LONG>(sym("int"));
    build::c_addmess<inlet_float, A_FLOAT>(sym("float"));
    build::c_addmess<inlet_fixfix, A_LONG, A_LONG>(sym("fixfix"));
    build::c_addmess<inlet_list, A_GIMME>(sym("list"));
    build::c_addmess<inlet_anything, A_GIMME>(sym("anything"));
    // Asked by outlets with their type when they connect: a direct call.
    // Sent as a typed message with no codes it would read a type that was
    // never passed.
    build::c_addmess<inlet_checkin, A_CANT>(sym("checkin"));
}

void inlet_makeclass()
{
    c_setup(nullptr, nullptr, 0, nullptr);
    c_inlet();
    c_install(&s_inlet.messlist);
}

t_kivclass *inlet_class()
{
    std::call_once(s_inlet.class_once, inlet_makeclass);
    return s_inlet.messlist ? reinterpret_cast<t_kivclass *>(s_inlet.messlist[0].m_sym) : nullptr;
}

// The owner's inlet records may be read: it has the full header.
bool has_inlet_list(t_object *x)
{
    t_kivclass *c = object_isvalid(x) ? object_class_unchecked(x) : nullptr;
    return c && !c->c_tiny;
}

// A new record, linked nowhere: target, owner, type and method set.
t_inlet *inlet_record_new(t_object *owner, t_object *target, t_symbol *type, t_symbol *msg)
{
    // An owner without the full header has no inlet list to hold it: the
    // record would be written past the owner's two words.
    if (owner && !has_inlet_list(owner))
        return nullptr;
    t_kivclass *c = inlet_class();
    auto *x = c ? static_cast<t_inlet *>(object_alloc(c)) : nullptr;
    if (!x)
        return nullptr;
    x->i_target = target;
    x->i_owner = owner;
    x->i_type = type;
    x->i_fn = msg ? getfn(target, msg) : nullfn;
    x->i_flag = 0;
    x->i_offset = 0;
    return x;
}

// The first inlet record of the object: null when it has none or an obex
// container heads its list.
t_inlet *first_record(t_object *x)
{
    if (!has_inlet_list(x))
        return nullptr;
    t_inlet *head = x->o_inlet;
    return inlet_isobexcontainer(head) ? nullptr : head;
}

// Takes an obex container off the head of the owner's list and frees it;
// its obex (if any) goes to the record given.
void take_container(t_object *owner, t_inlet *taker)
{
    t_inlet *head = owner->o_inlet;
    if (!inlet_isobexcontainer(head))
        return;
    taker->i_obex = head->i_obex;
    head->i_obex = nullptr;
    // Freeing the container unlinks it (inlet_free); the records after a
    // misplaced container stay in the list.
    object_free(head);
}

// ---- What arrives ------------------------------------------------------------

void wrong_type(t_inlet *x, const char *what)
{
    object_error(x->i_owner, "inlet: %s: wrong message or type %s", what, name_of(x->i_type));
}

// A long arriving at an inlet (from inlet_int or a spread list).
void inlet_deliver_long(t_inlet *x, t_atom_long v)
{
    if (!x->i_type) {
        if (x->i_target)
            dispatch_call<void>(getfn(x->i_target, names().intsym), x->i_target, v);
    } else if (x->i_type == names().intsym) {
        dispatch_call<void>(x->i_fn, x->i_target, v);
    } else if (x->i_type == names().floatsym) {
        dispatch_call<void>(x->i_fn, x->i_target, static_cast<double>(v));
    } else {
        wrong_type(x, "int");
    }
}

// A float arriving at an inlet.
void inlet_deliver_float(t_inlet *x, double f)
{
    if (!x->i_type) {
        if (x->i_target)
            dispatch_call<void>(getfn(x->i_target, names().floatsym), x->i_target, f);
    } else if (x->i_type == names().floatsym) {
        dispatch_call<void>(x->i_fn, x->i_target, f);
    } else if (x->i_type == names().intsym) {
        dispatch_call<void>(x->i_fn, x->i_target, truncate_float(f));
    } else {
        wrong_type(x, "float");
    }
}

// A message by name to the target, as typed sending does it.
void send_typed(t_object *target, t_symbol *s, long ac, t_atom *av)
{
    if (!target)
        return;
    if (t_messlist *entry = typedmess_lookup(target, s, 0))
        typedmess_fun(target, entry, s, ac, av);
}

// ---- Spreading a list ----------------------------------------------------------

void stdlist_spread(t_object *x, short ac, t_atom *av)
{
    t_inlet *rec = first_record(x);
    for (short i = 1; i < ac && rec; i++, rec = rec->i_next) {
        if (av[i].a_type == A_LONG)
            inlet_deliver_long(rec, av[i].a_w.w_long);
        else if (av[i].a_type == A_FLOAT)
            inlet_deliver_float(rec, av[i].a_w.w_float);
    }
}

void stdlist_first(t_object *x, t_atom *a)
{
    if (a->a_type == A_LONG)
        dispatch_call<void>(getfn(x, names().intsym), x, a->a_w.w_long);
    else if (a->a_type == A_FLOAT)
        dispatch_call<void>(getfn(x, names().floatsym), x, a->a_w.w_float);
}

// ---- Connections --------------------------------------------------------------

void inlet_connect(t_inlet *x, void *outlet, void *connection)
{
    if (!object_isvalid(outlet) || object_classname(outlet) != names().outlet) {
        error("inlet: can only be connected to outlets");
        return;
    }
    for (t_dll *n = x->i_connections; n; n = n->next)
        if (n->data2 == outlet)
            bug("inlet_notify: already in table");
    t_dll *node = dll_new(nullptr);
    if (!node)
        return;
    node->data1 = connection;
    node->data2 = outlet;
    node->next = x->i_connections;
    if (x->i_connections)
        x->i_connections->prev = node;
    x->i_connections = node;
}

void inlet_disconnect(t_inlet *x, void *outlet)
{
    for (t_dll *n = x->i_connections; n; n = n->next) {
        if (n->data2 != outlet)
            continue;
        if (x->i_connections == n)
            x->i_connections = n->next;
        dll_release(n);
        return;
    }
    bug("disconnect: not in inlet");
    post("inlet:");
    for (t_dll *n = x->i_connections; n; n = n->next) {
        post(" ");
        post("%s", object_classname(n->data2)->s_name);
    }
}

// An inlet that goes is first disconnected from the outlets that still
// feed it, so that no send reaches it afterwards (outlet_rm forgets the
// node through inlet_notify); a node the outlet does not know is dropped.
void inlet_disconnect_all(t_inlet *x)
{
    while (t_dll *n = x->i_connections) {
        if (object_isvalid(n->data2))
            outlet_rm(n->data2, x);
        if (x->i_connections == n) {
            x->i_connections = n->next;
            dll_release(n);
        }
    }
}

}  // namespace

// ---- Internals shared with the object layer ----------------------------------

bool inlet_isinlet(const void *x)
{
    return object_isvalid(x) && object_classname(const_cast<void *>(x)) == names().inlet;
}

bool inlet_isobexcontainer(const void *x)
{
    return object_isvalid(x) && object_classname(const_cast<void *>(x)) == names().container;
}

t_object *inlet_resolve_owner(t_object *x)
{
    return inlet_isinlet(x) ? reinterpret_cast<t_inlet *>(x)->i_owner : x;
}

t_inlet *c_inlet_new(t_object *owner, t_object *target, t_symbol *type, t_symbol *msg)
{
    t_inlet *x = inlet_record_new(owner, target, type, msg);
    if (!x || !owner)
        return x;
    t_inlet *head = owner->o_inlet;
    if (inlet_isobexcontainer(head)) {
        // A container only stands in while there is no inlet record.
        take_container(owner, x);
    } else if (head && head->i_obex) {
        x->i_obex = head->i_obex;
        head->i_obex = nullptr;
    }
    x->i_next = owner->o_inlet;
    owner->o_inlet = x;
    return x;
}

void inlet_freeall(t_object *x)
{
    while (t_inlet *head = x->o_inlet) {
        x->o_inlet = head->i_next;
        // Already out of the list: inlet_free has nothing left to unlink.
        head->i_owner = nullptr;
        object_free(head);
    }
}

// ---- Making inlets ------------------------------------------------------------

extern "C" void *inlet_new(void *owner, const char *msg) noexcept
{
    t_object *o = static_cast<t_object *>(owner);
    if (!msg)
        return c_inlet_new(o, o, nullptr, nullptr);
    t_symbol *s = gensym(msg);
    return c_inlet_new(o, o, s, s);
}

extern "C" void *inlet4(void *owner, void *target, const char *type, const char *msg) noexcept
{
    return c_inlet_new(static_cast<t_object *>(owner), static_cast<t_object *>(target),
                       type ? gensym(type) : nullptr, msg ? gensym(msg) : nullptr);
}

static void *typed_numbered_inlet(void *owner, short n, t_symbol *type, const char (&prefix)[3])
{
    if (n < 1 || n > 9) {
        error("- external object error:");
        error("inlet %ld out of range", static_cast<long>(n));
        return nullptr;
    }
    // The message is the prefix and the one digit ("in1"), interned once
    // for the run: every object of such a class makes its inlets so.
    struct Names {
        t_symbol *in[10];
        t_symbol *ft[10];
    };
    static const Names names = [] {
        Names made{};
        for (int i = 1; i <= 9; ++i) {
            const char in[4] = {'i', 'n', static_cast<char>('0' + i), 0};
            const char ft[4] = {'f', 't', static_cast<char>('0' + i), 0};
            made.in[i] = gensym(in);
            made.ft[i] = gensym(ft);
        }
        return made;
    }();
    // The prefix is "in" or "ft".
    t_symbol *msg = prefix[0] == 'i' ? names.in[n] : names.ft[n];
    t_object *o = static_cast<t_object *>(owner);
    return c_inlet_new(o, o, type, msg);
}

extern "C" void *intin(void *owner, short n) noexcept { return typed_numbered_inlet(owner, n, KIV_SYM("int"), "in"); }

extern "C" void *floatin(void *owner, short n) noexcept
{
    return typed_numbered_inlet(owner, n, KIV_SYM("float"), "ft");
}

extern "C" void *inlet_append(t_object *owner, void *target, t_symbol *type, t_symbol *msg) noexcept
{
    t_inlet *x = inlet_record_new(owner, static_cast<t_object *>(target), type, msg);
    if (!x || !owner)
        return x;
    t_inlet *head = owner->o_inlet;
    if (inlet_isobexcontainer(head)) {
        if (head->i_next)
            error("%s: inlet obex_container should be only inlet, but is not",
                  object_classname(owner)->s_name);
        take_container(owner, x);
    }
    t_inlet **link = &owner->o_inlet;
    while (*link)
        link = &(*link)->i_next;
    *link = x;
    return x;
}

extern "C" void *inlet_insert_after(t_object *owner, void *target, t_symbol *type, t_symbol *msg,
                                    t_inlet *previous) noexcept
{
    if (!previous || !owner)
        return c_inlet_new(owner, static_cast<t_object *>(target), type, msg);
    bool inlist = false;
    for (t_inlet *r = owner->o_inlet; r && !inlist; r = r->i_next)
        inlist = r == previous;
    // A previous inlet of another list cannot be cut there: the new one
    // goes to the end of the owner's own list.
    if (!inlist)
        return inlet_append(owner, target, type, msg);
    t_inlet *rest = previous->i_next;
    previous->i_next = nullptr;
    auto *x = static_cast<t_inlet *>(inlet_append(owner, target, type, msg));
    if (x)
        x->i_next = rest;
    else
        previous->i_next = rest;
    return x;
}

void inlet_chain(t_inlet *x)
{
    if (x && outlet_isoutlet(x->i_target))
        reinterpret_cast<t_outlet *>(x->i_target)->o_chainedinlet = reinterpret_cast<t_object *>(x);
}

extern "C" void inlet_to(t_inlet *x, void *target) noexcept
{
    if (x)
        x->i_target = static_cast<t_object *>(target);
}

// ---- Queries ------------------------------------------------------------------

extern "C" long inlet_count(t_object *x) noexcept
{
    if (!object_isvalid(x))
        return 0;
    t_kivclass *c = object_class_unchecked(x);
    long n = (c && c->c_noinlet) ? 0 : 1;
    if (!has_inlet_list(x))
        return n;
    if (inlet_isobexcontainer(x->o_inlet))
        return 0;
    for (t_inlet *r = x->o_inlet; r; r = r->i_next)
        n++;
    return n;
}

extern "C" void *inlet_nth(t_object *x, long n) noexcept
{
    if (!object_isvalid(x) || n < 0)
        return nullptr;
    if (has_inlet_list(x) && inlet_isobexcontainer(x->o_inlet))
        return nullptr;
    if (n == 0)
        return x;
    t_inlet *r = first_record(x);
    for (long k = 1; r && k < n; k++)
        r = r->i_next;
    return r;
}

// ---- Freeing ----------------------------------------------------------------

extern "C" void inlet_free(t_inlet *x) noexcept
{
    if (!x)
        return;
    if (x->i_obex) {
        obex_free(x->i_obex);
        x->i_obex = nullptr;
    }
    inlet_disconnect_all(x);
    t_object *owner = x->i_owner;
    if (!owner)
        return;
    for (t_inlet **link = &owner->o_inlet; *link; link = &(*link)->i_next) {
        if (*link == x) {
            *link = x->i_next;
            return;
        }
    }
    bug("inlet: %s: didn't find it", object_classname(owner)->s_name);
}

extern "C" void inlet_delete(t_inlet *x) noexcept
{
    if (!inlet_isinlet(x))
        return;
    t_object *owner = x->i_owner;
    t_object *patcher = nullptr;
    t_object *box = nullptr;
    if (owner) {
        object_obex_lookup(owner, sym("#P"), &patcher);
        object_obex_lookup(owner, sym("#B"), &box);
    }
    if (patcher && box)
        object_method(patcher, sym("freelinesconnectedto"), box, nullptr, x);
    if (x->i_obex && owner) {
        if (!x->i_next) {
            auto *container = reinterpret_cast<t_inlet *>(obex_container_new(owner));
            if (container)
                x->i_next = container;
        }
        // Without a container the obex stays and goes with the record.
        if (x->i_next) {
            x->i_next->i_obex = x->i_obex;
            x->i_obex = nullptr;
        }
    }
    object_free(x);
}

// ---- Connections ------------------------------------------------------------

extern "C" void inlet_notify(t_inlet *x, void *outlet, void *connection) noexcept
{
    if (!x)
        return;
    if (connection)
        inlet_connect(x, outlet, connection);
    else
        inlet_disconnect(x, outlet);
}

extern "C" long inlet_checkin(t_inlet *x, t_symbol *type) noexcept
{
    if (!x)
        return 1;
    const InletSymbols &n = names();
    t_symbol *t = x->i_type;
    if (t) {
        // A number inlet accepts connections of either number and of lists.
        bool number = t == n.intsym || t == n.floatsym;
        bool fits = type == n.intsym || type == n.floatsym || type == n.list;
        return t == type || (number && fits) ? 0 : 1;
    }
    if (!object_isvalid(x->i_target) || !zgetfn(x->i_target, sym("checkin")))
        return 0;
    return reinterpret_cast<t_ptr_int>(object_method(x->i_target, sym("checkin"), type));
}

// ---- The class's methods --------------------------------------------------------

extern "C" void inlet_bang(t_inlet *x) noexcept
{
    if (!x->i_type) {
        if (x->i_target)
            dispatch_call<void>(getfn(x->i_target, names().bang), x->i_target);
    } else if (x->i_type == names().bang) {
        dispatch_call<void>(x->i_fn, x->i_target);
    } else {
        object_error(x->i_owner, "inlet: bang: wrong message %s", name_of(x->i_type));
    }
}

extern "C" void inlet_int(t_inlet *x, t_atom_long v) noexcept { inlet_deliver_long(x, v); }

extern "C" void inlet_float(t_inlet *x, double f) noexcept { inlet_deliver_float(x, f); }

extern "C" void inlet_fixfix(t_inlet *x, long a, long b) noexcept
{
    if (!x->i_type) {
        if (x->i_target)
            dispatch_call<void>(getfn(x->i_target, names().fixfix), x->i_target, a, b);
    } else if (x->i_type == names().fixfix) {
        dispatch_call<void>(x->i_fn, x->i_target, a, b);
    } else {
        wrong_type(x, "fixfix");
    }
}

extern "C" void inlet_list(t_inlet *x, t_symbol *, long ac, t_atom *av) noexcept
{
    if (!x->i_type)
        send_typed(x->i_target, names().list, ac, av);
    else if (x->i_type == names().list)
        dispatch_call<void>(x->i_fn, x->i_target, names().list, ac, av);
    else
        object_error(x->i_owner, "inlet: list: wrong message or type");
}

extern "C" void inlet_anything(t_inlet *x, t_symbol *s, long ac, t_atom *av) noexcept
{
    if (!x->i_type)
        send_typed(x->i_target, s, ac, av);
    else if (x->i_type == s)
        dispatch_call<void>(x->i_fn, x->i_target, s, ac, av);
    else
        object_error(x->i_owner, "inlet: wrong message or type");
}

// ---- Default receiving methods ------------------------------------------------

extern "C" void stdlist(t_object *x, t_symbol *s, short ac, t_atom *av) noexcept
{
    if (ac <= 0 || !av || !object_isvalid(x))
        return;
    t_kivclass *c = object_class_unchecked(x);
    if (c && c->c_tiny) {
        dispatch_call<void>(getfn(x, names().list), x, s, static_cast<long>(ac), av);
        return;
    }
    if (method m = zgetfn(x, names().list)) {
        dispatch_call<void>(m, x, s, static_cast<long>(ac), av);
        return;
    }
    stdlist_spread(x, ac, av);
    stdlist_first(x, &av[0]);
}

extern "C" void stdfloat(t_object *x, double f) noexcept
{
    dispatch_call<void>(egetfn(x, names().intsym), x, truncate_float(f));
}

extern "C" void stdinletinfo(t_object *, void *, long index, char *cold) noexcept
{
    if (index != 0 && cold)
        *cold = 1;
}

extern "C" void *newobject(t_messlist *m) noexcept
{
    if (!m) {
        // Only a definition under way can be installed and used; with none
        // current, c_install leaves the list null.
        t_messlist *installed = nullptr;
        c_install(&installed);
        m = installed;
    }
    return m ? c_newobject(m) : nullptr;
}
