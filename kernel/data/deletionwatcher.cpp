// The object deletion watcher: a client attached to one object that remembers
// hearing its "free" notification, so code that calls something which may
// free the object can ask afterwards whether it is still there.
#include <atomic>
#include <mutex>

#include "kernel/object/classbuild.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"

struct _objectdeletionwatcher {
    t_object w_ob;
    t_object *w_watched;
    // Set by the notification on the thread that frees the watched object,
    // read by the holder afterwards on its own.
    std::atomic<char> w_deleted;
};

namespace {

struct WatcherState {
    // Made once by the first watcher, then only read.
    std::once_flag once;
    t_kivclass *watcher_class = nullptr;
    t_symbol *free_symbol = nullptr;
};

WatcherState s_watcher;

void watcher_initclass()
{
    s_watcher.free_symbol = gensym("free");
    auto b = classbuild<t_objectdeletionwatcher>::make<objectdeletionwatcher_new, objectdeletionwatcher_free,
                                                       A_CANT>("objectdeletionwatcher");
    if (!b.klass())
        return;
    b.addmethod<objectdeletionwatcher_notify, A_CANT>("notify");
    // Registration fails only before obex_init; the class serves either way.
    b.registerclass("nobox");
    s_watcher.watcher_class = b.klass();
}

// The registry the watched object is registered in for attaching: its
// class's name space, "nobox" when it has none.
t_symbol *watched_namespace(t_object *x)
{
    t_symbol *name_space = class_namespace(object_class(x));
    if (!name_space || !name_space->s_name[0])
        name_space = gensym("nobox");
    return name_space;
}

}  // namespace

extern "C" t_objectdeletionwatcher *objectdeletionwatcher_new(t_object *x) noexcept
{
    std::call_once(s_watcher.once, watcher_initclass);
    if (!s_watcher.watcher_class)
        return nullptr;
    auto *w = static_cast<t_objectdeletionwatcher *>(object_alloc(s_watcher.watcher_class));
    if (!w)
        return nullptr;
    // Nothing (valid) to watch counts as gone: the holder must not use it.
    if (!x || object_isnogood(x)) {
        w->w_deleted.store(1, std::memory_order_release);
        return w;
    }
    w->w_watched = x;
    // A watcher that could not attach would report a freed object as alive.
    if (object_attach_byptr_register(w, x, watched_namespace(x)) != 0) {
        w->w_watched = nullptr;
        w->w_deleted.store(1, std::memory_order_release);
        object_free(w);
        return nullptr;
    }
    return w;
}

extern "C" void objectdeletionwatcher_free(t_objectdeletionwatcher *w) noexcept
{
    if (!w || !w->w_watched || w->w_deleted.load(std::memory_order_acquire))
        return;
    object_detach_byptr(w, w->w_watched);
}

extern "C" t_kiv_err objectdeletionwatcher_notify(t_objectdeletionwatcher *w, t_symbol *, t_symbol *msg, void *,
                                                  void *) noexcept
{
    if (w && msg == s_watcher.free_symbol)
        w->w_deleted.store(1, std::memory_order_release);
    return KIV_ERR_NONE;
}

extern "C" long objectdeletionwatcher_wasobjectdeleted(t_objectdeletionwatcher *w) noexcept
{
    return !w || w->w_deleted.load(std::memory_order_acquire) ? 1 : 0;
}
