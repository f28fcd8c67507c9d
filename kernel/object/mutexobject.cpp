// The "mutex_object" class: an object holding one mutex of its own, so that
// a lock can live in an obex and go with its owner. The class is made on
// first use.
#include <mutex>

#include "kernel/object/classbuild.h"
#include "kernel/object/object_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace {

struct MutexObjectState {
    // Made once, on the first mutex_object_new of any thread.
    std::once_flag once;
    t_kivclass *c = nullptr;
};

MutexObjectState s_mutexobject;

void mutex_object_makeclass()
{
    auto b = classbuild<mutex_object>::make<mutex_object_new, mutex_object_free, A_CANT>("mutex_object");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    // Registration fails only before obex_init; the class serves either way.
    class_register(gensym("nobox"), c);
    s_mutexobject.c = c;
}

}  // namespace

extern "C" t_object *mutex_object_new(long flags) noexcept
{
    std::call_once(s_mutexobject.once, mutex_object_makeclass);
    auto *x = static_cast<mutex_object *>(object_alloc(s_mutexobject.c));
    if (!x)
        return nullptr;
    if (systhread_mutex_new(&x->mutex, flags) != 0 || !x->mutex) {
        x->mutex = nullptr;
        freeobject(&x->ob);
        return nullptr;
    }
    return &x->ob;
}

extern "C" void mutex_object_free(t_object *x) noexcept
{
    auto *m = reinterpret_cast<mutex_object *>(x);
    if (m && m->mutex) {
        systhread_mutex_free(m->mutex);
        m->mutex = nullptr;
    }
}
