// The developer debug values: one process-wide "kivdebug" object collects
// named values (counts of boxes, patchers and views, their memory) while
// its "enabledebug" is on. Until the debug panel first makes the object a
// report costs one test and records nothing.
#include <cstdarg>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/jpatchereditor.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

struct t_kivdebug {
    t_object ob;
    char enabledebug;
};

// The class and the one instance; both made and used on the main thread.
// The instance pointer is also read by kivdebug_isenabled from any thread.
struct DebugState {
    t_kivclass *klass = nullptr;
    t_kivdebug *instance = nullptr;
};
DebugState s_debug;

void kivdebug_free(t_kivdebug *x)
{
    if (s_debug.instance == x)
        s_debug.instance = nullptr;
}

void *kivdebug_alloc(t_symbol *, long, t_atom *)
{
    return s_debug.klass ? object_alloc(s_debug.klass) : nullptr;
}

void kivdebug_initclass()
{
    if (s_debug.klass)
        return;
    auto b = classbuild<t_kivdebug>::make<kivdebug_alloc, kivdebug_free>("kivdebug");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    attrdecl_add(c, attrdecl{"enabledebug", "char", ATTRDECL_RW, static_cast<long>(offsetof(t_kivdebug, enabledebug)), 0,
                             nullptr, nullptr, "style onoff"});
    if (b.registerclass("nobox") == 0)
        s_debug.klass = c;
}

t_kivdebug *instance()
{
    if (!s_debug.instance)
        kivdebug_new();
    return s_debug.instance;
}

}  // namespace

extern "C" t_object *kivdebug_new(void) noexcept
{
    kivdebug_initclass();
    auto *x = s_debug.klass ? static_cast<t_kivdebug *>(object_alloc(s_debug.klass)) : nullptr;
    if (!x)
        return nullptr;
    x->enabledebug = 0;
    if (s_debug.instance)
        object_free(s_debug.instance);
    s_debug.instance = x;
    object_register_unique(sym("nobox"), symbol_unique(), x);
    sym("kivdebug")->s_thing = &x->ob;
    return &x->ob;
}

extern "C" long kivdebug_isenabled(void) noexcept { return s_debug.instance ? s_debug.instance->enabledebug : 0; }

extern "C" t_kiv_err kivdebug_setatoms(t_symbol *name, long ac, t_atom *av) noexcept
{
    if (!s_debug.klass || !name)
        return KIV_ERR_GENERIC;
    t_kivdebug *x = instance();
    if (!x || !x->enabledebug)
        return KIV_ERR_GENERIC;
    if (!object_attr_get(x, name)) {
        t_kiv_err err = object_addattr_atoms(x, name->s_name, sym("atom"), 0, ac, av);
        if (err != KIV_ERR_NONE)
            return err;
    }
    return object_attr_setvalueof(x, name, ac, av);
}

extern "C" t_kiv_err kivdebug_setformat(t_symbol *name, const char *fmt, ...) noexcept
{
    if (!s_debug.klass)
        return KIV_ERR_NONE;
    t_kivdebug *x = instance();
    if (!x || !x->enabledebug)
        return KIV_ERR_NONE;
    long ac = 0;
    t_atom *av = nullptr;
    va_list args;
    va_start(args, fmt);
    t_kiv_err err = atom_setformat_va(&ac, &av, fmt, args);
    va_end(args);
    if (err != KIV_ERR_NONE)
        return err;
    err = kivdebug_setatoms(name, ac, av);
    sysmem_freeptr(av);
    return err;
}
