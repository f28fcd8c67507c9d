// User gestures: the span of one continuous user action (from the first
// mouse-down on a box to the release of the last button or finger). Each
// thread has at most one open gesture; code running inside it may ask
// whether it is open, and a client (the partner host's undo) may ask to be
// called once when it ends.
#include <mutex>

#include "kernel/object/classbuild.h"
#include "kiv/linklist.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

struct _usergesture {
    int64_t token;
    t_linklist *subscribers;  // null until the first subscription
};

namespace {

struct GestureSubscriber {
    usergesture_fn fn;
    void *arg;
};

struct GestureState {
    std::once_flag once;
    t_systhread_key key{};
    bool ready = false;
};
GestureState s_gesture;

// The process-wide key, made by whichever gesture call comes first.
bool gesture_key()
{
    std::call_once(s_gesture.once, [] { s_gesture.ready = systhread_key_create(&s_gesture.key, nullptr) == 0; });
    return s_gesture.ready;
}

t_usergesture *current() { return gesture_key() ? static_cast<t_usergesture *>(systhread_getspecific(s_gesture.key)) : nullptr; }

}  // namespace

extern "C" long usergesture_subscribercompare(void *a, void *b) noexcept
{
    auto *x = static_cast<GestureSubscriber *>(a);
    auto *y = static_cast<GestureSubscriber *>(b);
    return x && y && x->fn == y->fn && x->arg == y->arg ? 1 : 0;
}

extern "C" void usergesture_end_subscriber(void *subscriber, void *) noexcept
{
    auto *s = static_cast<GestureSubscriber *>(subscriber);
    if (s && s->fn)
        s->fn(s->arg);
}

extern "C" t_usergesture *usergesture_begin(int64_t token) noexcept
{
    if (!gesture_key())
        return nullptr;
    auto *g = reinterpret_cast<t_usergesture *>(sysmem_newptrclear(sizeof(t_usergesture)));
    if (!g)
        return nullptr;
    g->token = token;
    // An open gesture is replaced as it stands (openers ask
    // usergesture_isopen first): its subscribers go uncalled, with it.
    t_usergesture *replaced = current();
    systhread_setspecific(s_gesture.key, g);
    if (replaced) {
        if (replaced->subscribers)
            object_free(replaced->subscribers);
        sysmem_freeptr(replaced);
    }
    return g;
}

extern "C" long usergesture_end(void) noexcept
{
    if (!gesture_key())
        return -1;
    t_usergesture *g = current();
    long result = systhread_setspecific(s_gesture.key, nullptr);
    if (!g)
        return result;
    if (g->subscribers) {
        linklist_funall_typed<usergesture_end_subscriber>(g->subscribers, nullptr);
        object_free(g->subscribers);
    }
    sysmem_freeptr(g);
    return result;
}

extern "C" long usergesture_isopen(int64_t token) noexcept
{
    t_usergesture *g = current();
    return g && g->token == token ? 1 : 0;
}

extern "C" long usergesture_add_vell_undo_subscriber(usergesture_fn fn, void *arg) noexcept
{
    t_usergesture *g = current();
    if (!g)
        return 0;
    GestureSubscriber probe{fn, arg};
    void *found = nullptr;
    if (g->subscribers &&
        linklist_findfirst(g->subscribers, &found, reinterpret_cast<t_cmpfn>(usergesture_subscribercompare), &probe) >= 0)
        return 0;
    if (!g->subscribers) {
        g->subscribers = linklist_new();
        if (!g->subscribers)
            return 0;
        linklist_flags(g->subscribers, LINKLIST_FLAG_MEMORY);
    }
    auto *s = reinterpret_cast<GestureSubscriber *>(sysmem_newptrclear(sizeof(GestureSubscriber)));
    if (!s)
        return 0;
    *s = probe;
    if (linklist_append(g->subscribers, s) < 0) {
        sysmem_freeptr(s);
        return 0;
    }
    return 1;
}
