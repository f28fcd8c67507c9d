// Dll nodes: objects linked to their neighbours, from which outlets build
// their connection chains. Freeing a node always unlinks it.
#include "kiv/dll.h"

#include "kernel/base/dll_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/object_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"

namespace {

struct DllState {
    // Set once by dll_initclass on the main thread during start-up; read
    // afterwards from any thread.
    t_kivclass *klass = nullptr;
};

DllState s_dll;

}  // namespace

void dll_initclass()
{
    if (!s_dll.klass)
        s_dll.klass = classbuild<t_dll>::make<dll_new, dll_free, A_CANT>("dll").klass();
}

extern "C" t_dll *dll_new(t_dll *prev) noexcept
{
    auto *x = static_cast<t_dll *>(object_alloc(s_dll.klass));
    if (!x)
        return nullptr;
    x->prev = prev;
    x->next = nullptr;
    x->extra = 0;
    if (prev)
        prev->next = x;
    return x;
}

extern "C" t_dll *dll_free(t_dll *x) noexcept
{
    if (!x)
        return nullptr;
    if (x->prev)
        x->prev->next = x->next;
    if (x->next)
        x->next->prev = x->prev;
    t_dll *prev = x->prev;
    x->prev = x->next = nullptr;
    return prev;
}

void dll_release(t_dll *x)
{
    auto *o = reinterpret_cast<t_object *>(x);
    if (!object_isvalid(o))
        return;
    if (object_class_unchecked(o) != s_dll.klass || !object_isplain(o)) {
        freeobject(o);
        return;
    }
    dll_free(x);
    object_free_plain(o);
}
