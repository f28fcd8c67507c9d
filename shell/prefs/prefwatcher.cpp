// The watchers of the two preference files: each is attached to what its
// file holds and, told of a change, queues one write of the file on the
// main thread. Setting a queued element again does nothing, so any number
// of changes before the queue runs give one write.
#include "shell/prefs/preferences_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"

namespace {

void prefs_watcher_run(t_prefs_watcher *x)
{
    if (x->writefile)
        x->writefile();
}

}  // namespace

void prefs_watcher_free(t_prefs_watcher *x) { qelem_free(x->write); }

void prefs_watcher_queue(t_prefs_watcher *x) { qelem_set(x->write); }

t_prefs_watcher *prefs_watcher_new(t_kivclass *c, t_object *server, void (*writefile)())
{
    if (!c || !server)
        return nullptr;
    auto *x = static_cast<t_prefs_watcher *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->writefile = writefile;
    x->server = server;
    x->write = qelem_new_typed<prefs_watcher_run>(x);
    if (!x->write || object_attach_byptr_register(x, server, gensym("nobox")) != 0) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void prefs_watcher_release(t_prefs_watcher *x)
{
    if (!x)
        return;
    object_detach_byptr(x, x->server);
    object_free(x);
}
