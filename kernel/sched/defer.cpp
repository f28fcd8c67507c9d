// Deferred calls: a target, a function, a symbol and a copy of atom
// arguments, run later on the main thread through the main-thread queue (or
// the redraw queue). Objects running on the scheduler or another thread use
// them to touch files and the user interface, which only the main thread
// may do.
//
// A deferred call never outlives its target: the element is owned for purge
// by the target, so freeing the target drops the call and frees its record
// before the target's memory goes (see qelem_purgeowner). The test of the
// target's magic word in defer_exec remains for targets that cannot carry
// the purge mark (objects with the small header).
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/queue_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

struct DeferState {
    // Made by defer_init on the main thread at start-up, kept for the run.
    t_kivclass *cls = nullptr;
    t_symbol *idlepriority = nullptr;
};

DeferState s_defer;

void defer_exec_sys(t_object *record, t_object *) { defer_exec(record); }

// The system queue calls its elements with the owner and the element.
method exec_sys_method() { return classbuild_callback<defer_exec_sys, void, void *, void *>(); }

// A record holding a copy of the call and a new element of its own; null
// when any part cannot be had (nothing is left allocated then).
defer_record *defer_record_new(void *target, method fn, t_symbol *s, short argc, t_atom *argv,
                               bool sys)
{
    if (!s_defer.cls)
        return nullptr;
    auto *r = static_cast<defer_record *>(object_alloc(s_defer.cls));
    if (!r)
        return nullptr;
    r->target = target;
    r->sym = s;
    r->fn = fn;
    if (argc > 0 && argv) {
        auto bytes = static_cast<t_ptr_size>(argc) * sizeof(t_atom);
        r->argv = reinterpret_cast<t_atom *>(sysmem_newptr(bytes));
        if (!r->argv) {
            freeobject(reinterpret_cast<t_object *>(r));
            return nullptr;
        }
        std::memcpy(r->argv, argv, static_cast<size_t>(argc) * sizeof(t_atom));
        r->argc = argc;
    }
    r->sys = sys ? 1 : 0;
    if (sys)
        r->element = sysqelem_new(r, exec_sys_method(), nullptr, nullptr);
    else
        r->element = qelem_new_typed<defer_exec>(r);
    if (!r->element) {
        freeobject(reinterpret_cast<t_object *>(r));
        return nullptr;
    }
    return r;
}

// The element's purge owner is the target, also for idle-priority calls:
// an idle call left queued past its target's end would test freed memory,
// and could run on another object made at the same address.
void defer_ownedby_target(defer_record *r)
{
    qelem_setowner(static_cast<t_qelem *>(r->element), static_cast<t_object *>(r->target));
}

bool defer_redraw_accept(sysqelem_record *e, void *target)
{
    if (e->fn != exec_sys_method() || !defer_isrecord(e->owner))
        return false;
    return static_cast<defer_record *>(e->owner)->target == target;
}

void defer_redraw_dispose(sysqelem_record *e) { freeobject(static_cast<t_object *>(e->owner)); }

}  // namespace

// ---- Shared with the family -------------------------------------------------------

bool defer_isrecord(const void *x)
{
    if (!object_isvalid(x))
        return false;
    t_kivclass *c = object_class_unchecked(static_cast<const t_object *>(x));
    return c && c->c_freefun == classbuild<defer_record>::freemethod<defer_free>();
}

void defer_purgeredraw(t_object *x) { sysqelem_purge_if(defer_redraw_accept, x, defer_redraw_dispose); }

// ---- Exported --------------------------------------------------------------------------

extern "C" void defer_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_defer.cls)
        return;
    s_defer.idlepriority = gensym("idlepriority");
    // A nameless class of small-header records: they are never found by
    // name, only recognised by their free method.
    t_kivclass *c = classbuild<defer_record>::make<nullptr, defer_free>("").klass();
    if (!c)
        return;
    c->c_tiny = 1;
    s_defer.cls = c;
    schedule_init();
}

extern "C" void *defer(void *target, method fn, t_symbol *s, short argc, t_atom *argv) noexcept
{
    if (systhread_ismainthread()) {
        if (fn)
            dispatch_call<void>(fn, target, s, static_cast<long>(argc), argv);
        return nullptr;
    }
    return defer_low(target, fn, s, argc, argv);
}

extern "C" void *defer_medium(void *target, method fn, t_symbol *s, short argc, t_atom *argv) noexcept
{
    return defer(target, fn, s, argc, argv);
}

extern "C" void *defer_low(void *target, method fn, t_symbol *s, short argc, t_atom *argv) noexcept
{
    defer_record *r = defer_record_new(target, fn, s, argc, argv, false);
    if (!r)
        return nullptr;
    defer_ownedby_target(r);
    qelem_set(static_cast<t_qelem *>(r->element));
    return r;
}

extern "C" void *defer_front(void *target, method fn, t_symbol *s, short argc, t_atom *argv) noexcept
{
    defer_record *r = defer_record_new(target, fn, s, argc, argv, false);
    if (!r)
        return nullptr;
    defer_ownedby_target(r);
    if (s && s == s_defer.idlepriority) {
        r->idle = 1;
        qelem_idlefront(static_cast<t_qelem *>(r->element));
    } else {
        qelem_front(static_cast<t_qelem *>(r->element));
    }
    return r;
}

extern "C" void *defer_sys_low(void *target, method fn, t_symbol *s, short argc, t_atom *argv) noexcept
{
    defer_record *r = defer_record_new(target, fn, s, argc, argv, true);
    if (!r)
        return nullptr;
    r->idle = s && s == s_defer.idlepriority ? 1 : 0;
    // Freeing the target then drops this call from the redraw queue too.
    qelem_markpurgeowner(static_cast<t_object *>(target));
    sysqelem_set(static_cast<t_object *>(r->element));
    return r;
}

extern "C" void defer_exec(t_object *record) noexcept
{
    if (!defer_isrecord(record))
        return;
    auto *r = reinterpret_cast<defer_record *>(record);
    if (r->fn && (!r->target || object_isvalid(r->target))) {
        queue_eventcontext_retarget(r, r->target);
        dispatch_call<void>(r->fn, r->target, r->sym, static_cast<long>(r->argc), r->argv);
    }
    freeobject(record);
}

extern "C" void defer_free(t_object *record) noexcept
{
    auto *r = reinterpret_cast<defer_record *>(record);
    if (r->argv)
        sysmem_freeptr(reinterpret_cast<t_ptr>(r->argv));
    r->argv = nullptr;
    r->argc = 0;
    if (r->sys)
        object_free(r->element);
    else if (r->idle)
        qelem_idlefree(static_cast<t_qelem *>(r->element));
    else
        qelem_free(static_cast<t_qelem *>(r->element));
    r->element = nullptr;
}
