// The "symobject" class: an object wrapping one symbol, so that symbols can
// be kept in containers that hold objects (and found there with
// symobject_linklist_match).
#include "kernel/object/classbuild.h"
#include "kernel/object/object_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

t_kivclass *s_symobject_class = nullptr;  // set once by obex_init, read after

}  // namespace

extern "C" t_object *symobject_new(t_symbol *sym) noexcept
{
    auto *x = static_cast<symobject *>(object_alloc(s_symobject_class));
    if (x)
        x->sym = sym ? sym : ps_;
    return reinterpret_cast<t_object *>(x);
}

extern "C" long symobject_linklist_match(void *a, void *b) noexcept
{
    auto *x = static_cast<symobject *>(a);
    return x && x->sym == static_cast<t_symbol *>(b) ? 1 : 0;
}

void symobject_initclass()
{
    if (s_symobject_class)
        return;
    auto b = classbuild<symobject>::make<symobject_new, nullptr, A_DEFSYM>("symobject");
    t_kivclass *c = b.klass();
    if (c && class_register(gensym("nobox"), c) == 0)
        s_symobject_class = c;
}
