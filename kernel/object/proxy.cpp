// Proxies: objects behind general inlets that forward to their owner and
// tell it, through a per-thread record, which inlet a message came in by.
//
// Proxies are made and deleted by their owner; they forward on the sending
// thread. The active proxy and its number are thread-local, so two threads
// forwarding through proxies of one owner each see their own number; the
// owner's location word is plain memory, written without a lock.
#include <mutex>

#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/outlet_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

[[gnu::tls_model("initial-exec")]] thread_local t_proxy *t_active_proxy = nullptr;

namespace {

struct ProxyState {
    // The "proxy" class, made by kernel start-up (or the first proxy).
    std::once_flag class_once;
    t_kivclass *proxyclass = nullptr;
};

ProxyState s_proxy;

// The proxy's number on this thread now (0 when none); t_active_proxy
// (inlet_internal.h) is the proxy. Both are saved and restored around every
// forwarding call.
thread_local long t_active_number = 0;

t_symbol *sym(const char *text) { return gensym(text); }

void proxy_makeclass()
{
    auto b = classbuild<t_proxy>::make<proxy_new, proxy_free, A_CANT>("proxy");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<proxy_bang>("bang");
    b.addmethod<proxy_int, A_LONG>("int");
    b.addmethod<proxy_float, A_FLOAT>("float");
    b.addmethod<proxy_list, A_GIMME>("list");
    b.addmethod<proxy_anything, A_GIMME>("anything");
    b.addmethod<proxy_anythingmap, A_CANT>("anythingmap");
    b.addmethod<proxy_checkin, A_CANT>("checkin");
    class_register(sym("nobox"), c);
    s_proxy.proxyclass = c;
}

t_kivclass *proxy_class()
{
    std::call_once(s_proxy.class_once, proxy_makeclass);
    return s_proxy.proxyclass;
}

t_proxy *as_proxy(void *x) { return static_cast<t_proxy *>(x); }

// True when the proxy is the target of one of the owner's inlet records.
bool proxy_isinletof(t_object *owner, t_proxy *p)
{
    if (!p || !object_isvalid(owner))
        return false;
    t_kivclass *c = object_class_unchecked(owner);
    if (!c || c->c_tiny)
        return false;
    for (t_inlet *r = owner->o_inlet; r; r = r->i_next)
        if (r->i_target == &p->ob)
            return true;
    return false;
}

// The state one forwarding call changes, put back when it returns.
class Forwarding {
public:
    explicit Forwarding(t_proxy *p)
        : p_(p), saved_location_(p->location ? *p->location : 0), saved_proxy_(t_active_proxy),
          saved_number_(t_active_number)
    {
        if (p->location)
            *p->location = p->number;
        t_active_proxy = p;
        t_active_number = p->number;
    }
    ~Forwarding()
    {
        t_active_proxy = saved_proxy_;
        t_active_number = saved_number_;
        if (p_->location)
            *p_->location = saved_location_;
    }
    Forwarding(const Forwarding &) = delete;
    Forwarding &operator=(const Forwarding &) = delete;

private:
    t_proxy *p_;
    long saved_location_;
    t_proxy *saved_proxy_;
    long saved_number_;
};

void not_understood(t_proxy *p, const char *msg)
{
    error("%s doesn't understand \"%s\"", object_classname(p->owner)->s_name, msg);
}

// A proxy with an inlet made by the given call; null when either fails.
template <typename MakeInlet>
void *proxy_with_inlet(void *owner, long number, long *location, MakeInlet make)
{
    t_proxy *p = as_proxy(proxy_construct(owner, number, location));
    if (!p)
        return nullptr;
    p->inlet = static_cast<t_inlet *>(make(p));
    if (!p->inlet) {
        object_free(p);
        return nullptr;
    }
    return p;
}

// Forwards a number or bang to the owner's own method for it, which the
// proxy looked up when it was made.
template <typename... Args>
void forward_cached(void *proxy, method t_proxy::*fn, const char *msg, Args... args)
{
    t_proxy *p = as_proxy(proxy);
    Forwarding f(p);
    if (p->*fn)
        dispatch_call<void>(p->*fn, p->owner, args...);
    else
        not_understood(p, msg);
}

}  // namespace

void proxy_test_reset()
{
    t_active_proxy = nullptr;
    t_active_number = 0;
}

// ---- Set-up and making ------------------------------------------------------------

extern "C" void proxy_initclass(void) noexcept { proxy_class(); }

extern "C" void *proxy_construct(void *owner, long number, long *location) noexcept
{
    t_kivclass *c = proxy_class();
    t_proxy *p = c ? static_cast<t_proxy *>(object_alloc(c)) : nullptr;
    if (!p)
        return nullptr;
    auto *o = static_cast<t_object *>(owner);
    p->location = location;
    p->owner = o;
    p->number = number;
    p->fn_int = zgetfn(o, sym("int"));
    p->fn_bang = zgetfn(o, sym("bang"));
    p->fn_float = zgetfn(o, sym("float"));
    p->fn_list = zgetfn(o, sym("list"));
    p->anythingmap = nullptr;
    p->inlet = nullptr;
    if (location)
        *location = 0;
    if (t_kivclass *oc = object_isvalid(o) ? object_class_unchecked(o) : nullptr) {
        oc->c_flags |= KIV_CLASS_FLAG_OUTLETS_PROXY;
        // Outlets the owner made before its first proxy send through it too.
        outlet_refresh_sendflags(o);
    }
    return p;
}

extern "C" void *proxy_new(void *owner, long number, long *location) noexcept
{
    return proxy_with_inlet(owner, number, location,
                            [owner](t_proxy *p) { return inlet4(owner, p, nullptr, nullptr); });
}

extern "C" void *proxy_append(void *owner, long number, long *location) noexcept
{
    return proxy_with_inlet(owner, number, location, [owner](t_proxy *p) {
        return inlet_append(static_cast<t_object *>(owner), p, nullptr, nullptr);
    });
}

extern "C" void *proxy_insert(void *owner, long number, long *location, void *previous) noexcept
{
    t_inlet *after = previous ? as_proxy(previous)->inlet : nullptr;
    return proxy_with_inlet(owner, number, location, [owner, after](t_proxy *p) {
        return inlet_insert_after(static_cast<t_object *>(owner), p, nullptr, nullptr, after);
    });
}

extern "C" void *proxy_new_forinlet(void *owner, long number, long *location, void *inlet) noexcept
{
    void *p = proxy_construct(owner, number, location);
    if (p)
        proxy_setinletptr(p, inlet);
    return p;
}

extern "C" void *proxy_setinletptr(void *proxy, void *inlet) noexcept
{
    t_proxy *p = as_proxy(proxy);
    if (!p)
        return nullptr;
    t_inlet *former = p->inlet;
    if (former)
        former->i_target = p->owner;
    p->inlet = static_cast<t_inlet *>(inlet);
    if (p->inlet)
        p->inlet->i_target = &p->ob;
    return former;
}

extern "C" void *proxy_getinletptr(void *proxy) noexcept { return proxy ? as_proxy(proxy)->inlet : nullptr; }

extern "C" void proxy_delete(void *proxy) noexcept
{
    t_proxy *p = as_proxy(proxy);
    if (!object_isvalid(p))
        return;
    if (p->inlet)
        inlet_delete(p->inlet);
    p->inlet = nullptr;
    object_free(p);
}

extern "C" void proxy_free(void *) noexcept {}

extern "C" void proxy_anythingmap(void *proxy, t_symbol *s) noexcept
{
    if (proxy)
        as_proxy(proxy)->anythingmap = s;
}

// ---- Forwarding ------------------------------------------------------------------

extern "C" void proxy_bang(void *proxy) noexcept { forward_cached(proxy, &t_proxy::fn_bang, "bang"); }

extern "C" void proxy_int(void *proxy, t_atom_long v) noexcept { forward_cached(proxy, &t_proxy::fn_int, "int", v); }

extern "C" void proxy_float(void *proxy, double x) noexcept { forward_cached(proxy, &t_proxy::fn_float, "float", x); }

extern "C" void proxy_list(void *proxy, t_symbol *s, long ac, t_atom *av) noexcept
{
    t_proxy *p = as_proxy(proxy);
    Forwarding f(p);
    if (p->fn_list)
        dispatch_call<void>(p->fn_list, p->owner, s, ac, av);
    else
        typedmess(p->owner, s, static_cast<short>(ac), av);
}

extern "C" void proxy_anything(void *proxy, t_symbol *s, long ac, t_atom *av) noexcept
{
    t_proxy *p = as_proxy(proxy);
    Forwarding f(p);
    if (p->anythingmap)
        object_method(p->owner, p->anythingmap, s, reinterpret_cast<void *>(ac), av);
    else
        typedmess(p->owner, s, static_cast<short>(ac), av);
}

extern "C" long proxy_checkin(void *proxy, t_symbol *type) noexcept
{
    t_proxy *p = as_proxy(proxy);
    if (!p || !object_isvalid(p->owner))
        return 1;
    t_object *o = p->owner;
    auto nothing = nullfn;
    if ((type && egetfn(o, type) != nothing) || egetfn(o, sym("anything")) != nothing)
        return 0;
    bool number = type == sym("list") || type == sym("float") || type == sym("int");
    if (number && (zgetfn(o, sym("int")) || zgetfn(o, sym("float"))))
        return 0;
    return 1;
}

// ---- Which inlet ----------------------------------------------------------------

extern "C" long proxy_getinlet(t_object *owner) noexcept
{
    return proxy_isinletof(owner, t_active_proxy) ? t_active_number : 0;
}

extern "C" long proxy_enteroutlet_formaster(t_object *owner) noexcept
{
    if (!proxy_isinletof(owner, t_active_proxy) || t_active_number == 0)
        return 0;
    long saved = t_active_number;
    t_active_number = 0;
    return saved;
}

extern "C" void proxy_exitoutlet_formaster(t_object *owner, long saved) noexcept
{
    if (saved != 0 && t_active_proxy && t_active_proxy->owner == owner)
        t_active_number = saved;
}
