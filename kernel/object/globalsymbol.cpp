// Global symbol bindings: an object binds itself to a name for its class,
// and clients that reference the name for that class are attached to one
// shared record, registered under a unique name, that tells them when
// objects bind and unbind.
//
// The table and the records' fields change under the globalsymbol region
// (recursive; taken before the registry mutex). Attaching, detaching and
// freeing a record happen after the region is left; a record is taken out
// of the table first, so nobody finds it while it goes.
#include <cstdio>

#include "kernel/base/lockrank.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/registry_internal.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace {

constexpr long kTableSlots = 59;
constexpr size_t kKeyChars = 1023;

struct globalsymbol {
    t_object ob;
    t_symbol *name;
    t_symbol *classname;
    t_atom_long refcount;  // references outstanding
    void *reserved;        // always null
    t_object *object;      // the bound object, or null
};

struct GlobalSymbolState {
    // Made by globalsymbol_initclass on the main thread at start-up; until
    // then the global region stands in and nothing can be bound.
    t_critical region = nullptr;
    // Key ("%s_%s" of name and class name) to record; the table only
    // points at its records. Under the region.
    t_hashtab *table = nullptr;
    t_kivclass *cls = nullptr;
};

GlobalSymbolState s_globalsymbol;

struct GlobalSymbolSyms {
    t_symbol *nobox = gensym("nobox");
    t_symbol *binding = gensym("globalsymbol_binding");
    t_symbol *unbinding = gensym("globalsymbol_unbinding");
};

const GlobalSymbolSyms &syms()
{
    static const GlobalSymbolSyms made;
    return made;
}

class RegionLock {
public:
    RegionLock() { critical_enter(s_globalsymbol.region); }
    ~RegionLock() { critical_exit(s_globalsymbol.region); }
    RegionLock(const RegionLock &) = delete;
    RegionLock &operator=(const RegionLock &) = delete;
};

t_symbol *key_of(t_symbol *name, t_symbol *classname)
{
    char text[kKeyChars + 1];
    std::snprintf(text, sizeof text, "%s_%s", name->s_name, classname->s_name);
    return gensym(text);
}

globalsymbol *lookup(t_symbol *key)
{
    void *rec = nullptr;
    if (!s_globalsymbol.table || hashtab_lookup(s_globalsymbol.table, key, &rec) != 0)
        return nullptr;
    return static_cast<globalsymbol *>(rec);
}

bool is_named(const char *name) { return name && name[0]; }

t_symbol *sym_or_empty(const char *text) { return gensym(text ? text : ""); }

// Takes the record out of the table so that nobody finds it any more.
void unlist(globalsymbol *rec)
{
    t_symbol *key = key_of(rec->name, rec->classname);
    if (lookup(key) == rec)
        hashtab_chuckkey(s_globalsymbol.table, key);
}

}  // namespace

extern "C" void globalsymbol_initclass(void) noexcept
{
    if (s_globalsymbol.cls)
        return;
    critical_new(&s_globalsymbol.region);
    systhread_mutex_setrank(s_globalsymbol.region, LOCKRANK_GLOBALSYMBOL);
    s_globalsymbol.table = hashtab_new(kTableSlots);
    syms();
    // Made, but entered in no class registry.
    auto b = classbuild<globalsymbol>::make<nullptr, globalsymbol_free>("globalsymbol");
    t_kivclass *c = b.klass();
    if (c)
        b.addmethod<globalsymbol_getname, A_CANT>("getname");
    s_globalsymbol.cls = c;
}

extern "C" t_object *globalsymbol_new(t_symbol *name, t_symbol *classname, void *x) noexcept
{
    if (!name || !classname || !s_globalsymbol.table)
        return nullptr;
    auto *rec = static_cast<globalsymbol *>(object_alloc(s_globalsymbol.cls));
    if (!rec)
        return nullptr;
    rec->name = name;
    rec->classname = classname;
    rec->refcount = 0;
    rec->reserved = nullptr;
    rec->object = static_cast<t_object *>(x);
    if (!object_register(syms().nobox, nullptr, rec)) {
        freeobject(&rec->ob);
        return nullptr;
    }
    RegionLock hold;
    hashtab_storeflags(s_globalsymbol.table, key_of(name, classname), rec, HASHTAB_FLAG_KEEP);
    return &rec->ob;
}

extern "C" void globalsymbol_free(t_object *x) noexcept
{
    RegionLock hold;
    unlist(reinterpret_cast<globalsymbol *>(x));
}

extern "C" t_symbol *globalsymbol_getname(t_object *x) noexcept
{
    return x ? reinterpret_cast<globalsymbol *>(x)->name : nullptr;
}

extern "C" void *globalsymbol_reference(void *client, const char *name, const char *classname) noexcept
{
    if (!is_named(name))
        return nullptr;
    t_symbol *key = key_of(gensym(name), sym_or_empty(classname));
    globalsymbol *rec = nullptr;
    t_object *bound = nullptr;
    {
        RegionLock hold;
        rec = lookup(key);
        if (!rec)
            rec = reinterpret_cast<globalsymbol *>(globalsymbol_new(gensym(name), sym_or_empty(classname), nullptr));
        if (!rec)
            return nullptr;
        ++rec->refcount;
        bound = rec->object;
    }
    object_attach_byptr(client, rec);
    return bound;
}

extern "C" void globalsymbol_dereference(void *client, const char *name, const char *classname) noexcept
{
    if (!is_named(name))
        return;
    t_symbol *cname = sym_or_empty(classname);
    globalsymbol *rec = nullptr;
    bool last = false;
    {
        RegionLock hold;
        rec = lookup(key_of(gensym(name), cname));
        if (!rec || rec->classname != cname)
            return;
        last = rec->refcount == 1 && !rec->object;
        if (rec->refcount > 0)
            --rec->refcount;
        if (last)
            unlist(rec);
    }
    // The last reference of an unbound record takes it along; its clients
    // hear "free" and are detached with it.
    if (last)
        freeobject(&rec->ob);
    else
        object_detach_byptr(client, rec);
}

extern "C" t_kiv_err globalsymbol_bind(void *xv, const char *name) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    if (!is_named(name) || !object_isvalid(x))
        return KIV_ERR_GENERIC;
    t_symbol *cname = object_classname(x);
    RegionLock hold;
    globalsymbol *rec = lookup(key_of(gensym(name), cname));
    if (!rec)
        return globalsymbol_new(gensym(name), cname, x) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    if (rec->classname != cname) {
        object_error(x, "%s: already bound to a %s", name, rec->classname->s_name);
        return KIV_ERR_GENERIC;
    }
    rec->object = x;
    object_notify(rec, syms().binding, x);
    return KIV_ERR_NONE;
}

extern "C" void globalsymbol_unbind(void *xv, const char *name) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    if (!is_named(name) || !object_isvalid(x))
        return;
    t_symbol *cname = object_classname(x);
    globalsymbol *rec = nullptr;
    bool unused = false;
    {
        RegionLock hold;
        rec = lookup(key_of(gensym(name), cname));
        if (!rec || rec->classname != cname)
            return;
        object_notify(rec, syms().unbinding, x);
        rec->object = nullptr;
        unused = rec->refcount <= 0;
        if (unused)
            unlist(rec);
    }
    if (unused)
        freeobject(&rec->ob);
}

extern "C" void globalsymbol_notify(void *xv, const char *name, t_symbol *msg, void *data) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    if (!is_named(name) || !object_isvalid(x))
        return;
    globalsymbol *rec = nullptr;
    {
        // Only the look-up: a table slot must not be read while it is made.
        RegionLock hold;
        rec = lookup(key_of(gensym(name), object_classname(x)));
    }
    if (rec)
        object_notify(rec, msg, data);
}
