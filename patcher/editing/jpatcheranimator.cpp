// The patcher animator: a small main-thread scheduler of timed animations,
// one per patcher, made on first use and kept in the patcher's obex. A
// target handed to it gets its "animate" method called about every 33 ms
// with the progress until its duration has passed; the patcher's views
// hear when the first task starts and when the last one ends.
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/clock.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchereditor.h"
#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "patcher/jpatcher_internal.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

constexpr double kTickMs = 33;

typedef void (*animate_fn)(t_object *target, void *data, long finished, double progress);

struct t_animtask {
    double start;
    animate_fn fn;
    t_object *target;
    void *data;
    double duration;
};

struct t_jpatcheranimator {
    t_object ob;
    t_object *patcher;   // not owned
    t_clock *clock;      // owned; a main-thread clock
    t_linklist *tasks;   // of t_animtask blocks, freed on removal
    double ticktime;
};

t_kivclass *s_class = nullptr;

void tick(t_jpatcheranimator *x)
{
    x->ticktime = systimer_gettime();
    // A called method may cancel tasks (its own or others'): walk by index
    // and look again after every call.
    long i = 0;
    while (i < static_cast<long>(linklist_getsize(x->tasks))) {
        auto *t = static_cast<t_animtask *>(linklist_getindex(x->tasks, i));
        if (!t || !t->fn) {
            linklist_deleteindex(x->tasks, i);
            continue;
        }
        double elapsed = x->ticktime - t->start;
        if (elapsed >= 0 && elapsed < t->duration) {
            t->fn(t->target, t->data, 0, elapsed / t->duration);
            ++i;
            continue;
        }
        // Finished, or begun in the future of this tick (a clock that ran
        // backwards): it ends now.
        animate_fn fn = t->fn;
        t_object *target = t->target;
        void *data = t->data;
        linklist_deleteindex(x->tasks, i);
        fn(target, data, 1, 1.0);
    }
    if (linklist_getsize(x->tasks) > 0)
        clock_fdelay(x->clock, kTickMs);
    else
        jpatcher_patchernotify(x->patcher, sym("jpatcheranimator_end"));
}

void animator_free(t_jpatcheranimator *x)
{
    if (x->clock)
        object_free(x->clock);
    if (x->tasks)
        object_free(x->tasks);
}

void animator_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_jpatcheranimator>::make<nullptr, animator_free>("jpatcheranimator");
    if (b.registerclass("nobox") == 0)
        s_class = b.klass();
}

t_jpatcheranimator *animator_new(t_object *patcher)
{
    animator_initclass();
    auto *x = s_class ? static_cast<t_jpatcheranimator *>(object_alloc(s_class)) : nullptr;
    if (!x)
        return nullptr;
    x->patcher = patcher;
    x->tasks = linklist_new_readonly(1);
    x->clock = clock_new(x, patcher_fn(tick));
    if (!x->tasks || !x->clock) {
        object_free(x);
        return nullptr;
    }
    linklist_flags(x->tasks, LINKLIST_FLAG_MEMORY);
    clock_set_mainthread(x->clock, 1);
    return x;
}

t_jpatcheranimator *of(t_object *animator)
{
    return animator && s_class && object_class(animator) == s_class ? reinterpret_cast<t_jpatcheranimator *>(animator)
                                                                   : nullptr;
}

}  // namespace

extern "C" t_object *jpatcheranimator_get(t_object *patcher) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!jpatcher_is(patcher))
        return nullptr;
    t_symbol *key = sym("##patcheranimator##");
    t_object *found = nullptr;
    if (object_obex_lookup(patcher, key, &found) == 0 && found)
        return found;
    t_jpatcheranimator *x = animator_new(patcher);
    if (!x)
        return nullptr;
    if (object_obex_store(patcher, key, &x->ob) != 0) {
        object_free(x);
        return nullptr;
    }
    return &x->ob;
}

extern "C" t_kiv_err jpatcheranimator_addtask(t_object *animator, t_object *target, void *data,
                                              double duration) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcheranimator *x = of(animator);
    if (!x || !target)
        return KIV_ERR_NONE;
    auto *t = reinterpret_cast<t_animtask *>(sysmem_newptrclear(sizeof(t_animtask)));
    if (!t)
        return KIV_ERR_NONE;
    t->start = systimer_gettime();
    // "animate" is a direct-call method of this exact type.
    t->fn = reinterpret_cast<animate_fn>(reinterpret_cast<void (*)()>(zgetfn(target, sym("animate"))));
    t->target = target;
    t->data = data;
    t->duration = duration;
    if (linklist_append(x->tasks, t) < 0) {
        sysmem_freeptr(t);
        return KIV_ERR_NONE;
    }
    if (linklist_getsize(x->tasks) == 1) {
        clock_fdelay(x->clock, 0);
        jpatcher_patchernotify(x->patcher, sym("jpatcheranimator_begin"));
    }
    return KIV_ERR_NONE;
}

extern "C" void jpatcheranimator_canceltasks(t_object *animator, t_object *target) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcheranimator *x = of(animator);
    if (!x)
        return;
    long i = 0;
    while (i < static_cast<long>(linklist_getsize(x->tasks))) {
        auto *t = static_cast<t_animtask *>(linklist_getindex(x->tasks, i));
        if (t && t->target == target)
            linklist_deleteindex(x->tasks, i);
        else
            ++i;
    }
}
