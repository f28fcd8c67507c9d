// Subclassing, methods of one object, transforms and commands: four
// extensions of the class model.
//
// A subclass copies its superclass's messages and attributes when it is
// made; superclass construction passes the subclass down through this
// thread's inheritance slot so that the superclass's object_alloc makes a
// subclass instance. While a superclass method runs, the object's
// "class_stack" attribute (one value per thread) names the class whose
// methods are running, so that superclass calls on different threads do
// not disturb one another.
#include "kiv/subclass.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classcomplete_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/object/varargs_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr long kObjectTableSlots = 7;
constexpr long kCommandSlots = 59;
constexpr int kMaxCodes = 7;

// The transform text is attribute-style text ("@key value ..."); it is
// never used as a format, so a "%" in it stays a "%".
struct _dictionary *subclass_default_sprintf(const char *text) { return dictionary_sprintf("%s", text); }

struct SubclassState {
    // Serialises giving an object its "class_stack" attribute and its
    // "methods" and sticky tables, so that two threads never both make one.
    std::mutex makelock;
    // The dictionary family's maker of dictionaries from transform texts;
    // replaced (by tests) on the main thread.
    subclass_dictionary_sprintf_fn dictionary_sprintf = subclass_default_sprintf;
};

SubclassState s_subclass;

struct SubclassSyms {
    t_symbol *class_stack = gensym("class_stack");
    t_symbol *invisible = gensym("invisible");
    t_symbol *methods = gensym("methods");
    t_symbol *sticky_method = gensym("sticky_method");
    t_symbol *attributes = gensym("attributes");
    t_symbol *derived = gensym("derived");
    t_symbol *originalfreefun = gensym("originalfreefun");
    t_symbol *name_space = gensym("namespace");
    t_symbol *all = gensym("all");
    t_symbol *transform = gensym("transform");
    t_symbol *transformlabel = gensym("transformlabel");
    t_symbol *transformenabler = gensym("transformenabler");
    t_symbol *commandtab = gensym("commandtab");
    t_symbol *enablertab = gensym("enablertab");
    t_symbol *type_long = gensym("long");
    t_symbol *type_symbol = gensym("symbol");
};

const SubclassSyms &syms()
{
    static const SubclassSyms made;
    return made;
}

// ---- Class stack ---------------------------------------------------------------

// The object's "class_stack" attribute, given to it when make is set and
// it has none. Looked for and made under makelock: the first one may also
// make the object's obex, which other threads must not read half made.
t_object *class_stack_attr(t_object *x, bool make)
{
    std::lock_guard<std::mutex> hold(s_subclass.makelock);
    t_object *attr = object_attr_get(x, syms().class_stack);
    if (attr || !make)
        return attr;
    attr = attribute_threadspecific_new("class_stack", syms().type_long, KIV_ATTR_FLAG_USER_NOSET, nullptr, nullptr);
    if (!attr)
        return nullptr;
    t_atom one;
    atom_setlong(&one, 1);
    object_addattr_atoms(attr, "invisible", syms().type_long, 0, 1, &one);
    if (object_addattr(x, attr) != 0) {
        freeobject(attr);
        return nullptr;
    }
    return attr;
}

// The class whose methods run for the object on this thread.
t_kivclass *running_class(t_object *x)
{
    t_kivclass *c = nullptr;
    if (class_stack_attr(x, false))
        c = reinterpret_cast<t_kivclass *>(object_attr_getlong(x, syms().class_stack));
    return c ? c : object_class(x);
}

// The class-stack value of this thread (0: none).
t_atom_long class_stack_value(t_object *x)
{
    return class_stack_attr(x, false) ? object_attr_getlong(x, syms().class_stack) : 0;
}

// The method object of a class's method table, or null.
t_object *method_table_lookup(t_kivclass *c, t_symbol *s) { return c ? class_getmethod_object(c, s) : nullptr; }

// The method objects a class keeps while it is being built.
t_object *method_object_of(t_kivclass *c, t_symbol *s)
{
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, syms().methods));
    void *mo = nullptr;
    if (methods && hashtab_lookup(methods, s, &mo) == 0)
        return static_cast<t_object *>(mo);
    return method_table_lookup(c, s);
}

// ---- Subclassing -------------------------------------------------------------------

// Step 4 of class_subclass for one message of the superclass.
void inherit_message(t_kivclass *super, t_kivclass *sub, const t_messlist *m)
{
    class_addmethod_internal(sub, m->m_fun, m->m_sym, m->m_type);
    t_object *mine = method_object_of(sub, m->m_sym);
    if (!mine)
        return;
    t_object *theirs = method_object_of(super, m->m_sym);
    t_object *attrs = nullptr;
    if (theirs && object_obex_lookup(theirs, syms().attributes, &attrs) == 0 && attrs)
        object_attrhash_apply(mine, reinterpret_cast<t_hashtab *>(attrs));
    t_atom name;
    atom_setsym(&name, super->c_sym);
    object_addattr_atoms(mine, "derived", syms().type_symbol, 0, 1, &name);
}

// Step 5: a clone of every attribute of the superclass.
void inherit_attributes(t_kivclass *super, t_kivclass *sub)
{
    if (!super->c_attributes)
        return;
    long kc = 0;
    t_symbol **kv = nullptr;
    hashtab_getkeys(super->c_attributes, &kc, &kv);
    for (long i = 0; i < kc; ++i) {
        void *attr = nullptr;
        if (hashtab_lookup(super->c_attributes, kv[i], &attr) != 0 || !object_isvalid(attr))
            continue;
        if (t_object *clone = object_clone(static_cast<t_object *>(attr)))
            class_addattr(sub, clone);
    }
    sysmem_freeptr(kv);
}

// ---- Tables in an object's obex --------------------------------------------------------

// The obex table of the key, made with 7 slots when absent and make is
// set; null when there is none or it cannot be made.
t_hashtab *object_table(t_object *x, t_symbol *key, bool make)
{
    t_object *found = nullptr;
    if (object_obex_lookup(x, key, &found) == 0 && found)
        return reinterpret_cast<t_hashtab *>(found);
    if (!make)
        return nullptr;
    std::lock_guard<std::mutex> hold(s_subclass.makelock);
    if (object_obex_lookup(x, key, &found) == 0 && found)
        return reinterpret_cast<t_hashtab *>(found);
    t_hashtab *table = hashtab_new(kObjectTableSlots);
    if (table && object_obex_store(x, key, &table->ob) != 0) {
        freeobject(&table->ob);
        table = nullptr;
    }
    return table;
}

// A command or enabler table of the class, made read-only with 59 slots.
t_hashtab *command_table(t_kivclass *c, t_symbol *key, bool make)
{
    auto *table = static_cast<t_hashtab *>(class_extra_lookup(c, key));
    if (table || !make)
        return table;
    table = hashtab_new(kCommandSlots);
    if (!table)
        return nullptr;
    hashtab_readonly(table, 1);
    if (class_extra_store(c, key, &table->ob) != 0) {
        freeobject(&table->ob);
        return nullptr;
    }
    return table;
}

method command_lookup(t_object *x, t_symbol *key, t_symbol *name)
{
    t_kivclass *c = object_isvalid(x) ? object_class(x) : nullptr;
    auto *table = c ? static_cast<t_hashtab *>(class_extra_lookup(c, key)) : nullptr;
    void *fn = nullptr;
    if (!table || hashtab_lookup(table, name, &fn) != 0)
        return nullptr;
    return reinterpret_cast<method>(fn);
}

// A transform text or label as one symbol: a text quoted as a whole (and
// holding no other quote) loses its quotes.
t_symbol *transform_text(const char *text)
{
    size_t n = std::strlen(text);
    if (n >= 2 && text[0] == '"' && text[n - 1] == '"' && !std::memchr(text + 1, '"', n - 2)) {
        try {
            return gensym(std::string(text + 1, n - 2).c_str());
        } catch (const std::bad_alloc &) {
            return nullptr;  // no memory: the attribute is not added
        }
    }
    return gensym(text);
}

void add_symbol_attr(t_object *mo, const char *name, t_symbol *value)
{
    t_atom a;
    atom_setsym(&a, value);
    object_addattr_atoms(mo, name, syms().type_symbol, 0, 1, &a);
}

}  // namespace

void subclass_set_dictionary_sprintf(subclass_dictionary_sprintf_fn fn)
{
    s_subclass.dictionary_sprintf = fn ? fn : subclass_default_sprintf;
}

// ---- Subclassing -------------------------------------------------------------------------

extern "C" t_kiv_err class_subclass(t_kivclass *super, t_kivclass *sub) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!super || !sub)
        return KIV_ERR_INVALID_PTR;
    // The subclass inherits every message of its superclass.
    class_complete(super);
    sub->c_superclass = super;
    sub->c_tiny = super->c_tiny;
    sub->c_noinlet = super->c_noinlet;
    sub->c_flags = super->c_flags;
    sub->c_obexoffset = super->c_obexoffset;
    if (sub->c_newmess && !sub->c_newmess->m_fun && super->c_newmess)
        sub->c_newmess->m_fun = super->c_newmess->m_fun;
    if (!sub->c_freefun)
        sub->c_freefun = super->c_freefun;
    // A function pointer, never the subclass's to release.
    if (void *original = class_extra_lookup(super, syms().originalfreefun))
        class_extra_storeflags(sub, syms().originalfreefun, static_cast<t_object *>(original), HASHTAB_FLAG_DATA);
    // Entries 0 and 1 are the class and "classname"; the last is the end.
    for (long i = 2; super->c_messlist && i < super->c_messcount - 1; ++i) {
        t_messlist m = super->c_messlist[i];
        if (m.m_sym)
            inherit_message(super, sub, &m);
    }
    inherit_attributes(super, sub);
    return KIV_ERR_NONE;
}

extern "C" void *class_super_construct_imp(t_kivclass *c, void *p1, void *p2, void *p3, void *p4, void *p5,
                                           void *p6, void *p7, void *p8) noexcept
{
    if (!c || !c->c_superclass)
        return nullptr;
    t_kivclass *before = object_inheritance_get();
    // A deeper construction keeps the most derived class in the slot.
    if (!(before && before->c_superclass == c))
        object_inheritance_set(c);
    t_kivclass *super = c->c_superclass;
    auto *name_space = static_cast<t_symbol *>(class_extra_lookup(super, syms().name_space));
    t_kivclass *found = class_findbyname(name_space, super->c_sym);
    void *x = nullptr;
    if (found && found->c_newmess && found->c_newmess->m_fun)
        x = dispatch_call(found->c_newmess->m_fun, p1, p2, p3, p4, p5, p6, p7, p8);
    object_inheritance_set(before);
    return x;
}

extern "C" void *(class_super_construct)(t_kivclass *c, ...) noexcept
{
    va_list args;
    va_start(args, c);
    auto result = varargs_forward(class_super_construct_imp, args, c);
    va_end(args);
    return result;
}

extern "C" t_kiv_err object_class_stack_set(t_object *x, t_kivclass *c) noexcept
{
    if (!object_isvalid(x) || !class_stack_attr(x, true))
        return KIV_ERR_GENERIC;
    return object_attr_setlong(x, syms().class_stack, reinterpret_cast<t_atom_long>(c));
}

extern "C" void *object_super_method_imp(t_object *x, t_symbol *s, void *p1, void *p2, void *p3, void *p4,
                                         void *p5, void *p6, void *p7, void *p8) noexcept
{
    t_kivclass *super = object_isvalid(x) && s ? running_class(x)->c_superclass : nullptr;
    t_object *mo = method_table_lookup(super, s);
    method m = mo ? method_object_getmethod(mo) : nullptr;
    if (!m) {
        error("object_super_method: no super class or method for %s", s ? s->s_name : "");
        return nullptr;
    }
    t_atom_long before = class_stack_value(x);
    object_class_stack_set(x, super);
    void *r = dispatch_call(m, static_cast<void *>(x), p1, p2, p3, p4, p5, p6, p7, p8);
    object_class_stack_set(x, reinterpret_cast<t_kivclass *>(before));
    return r;
}

extern "C" void *(object_super_method)(t_object *x, t_symbol *s, ...) noexcept
{
    va_list args;
    va_start(args, s);
    auto result = varargs_forward(object_super_method_imp, args, x, s);
    va_end(args);
    return result;
}

extern "C" void *object_this_method_imp(t_object *x, t_symbol *s, void *p1, void *p2, void *p3, void *p4,
                                        void *p5, void *p6, void *p7, void *p8) noexcept
{
    t_object *mo = object_isvalid(x) && s ? method_table_lookup(running_class(x), s) : nullptr;
    method m = mo ? method_object_getmethod(mo) : nullptr;
    if (!m) {
        error("object_this_method: no method for %s", s ? s->s_name : "");
        return nullptr;
    }
    return dispatch_call(m, static_cast<void *>(x), p1, p2, p3, p4, p5, p6, p7, p8);
}

extern "C" void *(object_this_method)(t_object *x, t_symbol *s, ...) noexcept
{
    va_list args;
    va_start(args, s);
    auto result = varargs_forward(object_this_method_imp, args, x, s);
    va_end(args);
    return result;
}

// ---- Methods of one object ---------------------------------------------------------------

extern "C" t_kiv_err object_addmethod(t_object *x, method m, const char *name, ...) noexcept
{
    if (!x)
        return KIV_ERR_INVALID_PTR;
    t_kivclass *c = object_isvalid(x) ? object_class(x) : nullptr;
    if (!c || !name)
        return KIV_ERR_GENERIC;
    t_messlist entry = {gensym(name), m, {0}};
    va_list args;
    va_start(args, name);
    for (int i = 0; i < kMaxCodes; ++i) {
        int code = va_arg(args, int);
        if (code == 0)
            break;
        entry.m_type[i] = static_cast<char>(code);
    }
    va_end(args);
    t_object *mo = method_object_new_messlist(&entry);
    if (!mo)
        return KIV_ERR_GENERIC;
    if (t_hashtab *sticky = object_table(x, syms().sticky_method, false))
        object_attrhash_apply(mo, sticky);
    t_hashtab *methods = object_table(x, syms().methods, true);
    if (!methods || hashtab_store(methods, entry.m_sym, mo) != 0) {
        freeobject(mo);
        return KIV_ERR_GENERIC;
    }
    // Lookups read the flag on any thread.
    std::atomic_ref<long>(c->c_flags).fetch_or(KIV_CLASS_FLAG_OBJECTMETHODS, std::memory_order_acq_rel);
    // Entries that callers keep from the class's cache no longer answer.
    methodcache_clear(c);
    return KIV_ERR_NONE;
}

namespace {

t_kiv_err remove_method(t_object *x, t_symbol *name, bool release)
{
    if (!x || !name)
        return KIV_ERR_INVALID_PTR;
    t_hashtab *methods = object_isvalid(x) ? object_table(x, syms().methods, false) : nullptr;
    if (!methods)
        return KIV_ERR_GENERIC;
    return release ? hashtab_delete(methods, name) : hashtab_chuckkey(methods, name);
}

}  // namespace

extern "C" t_kiv_err object_deletemethod(t_object *x, t_symbol *name) noexcept { return remove_method(x, name, true); }

extern "C" t_kiv_err object_chuckmethod(t_object *x, t_symbol *name) noexcept { return remove_method(x, name, false); }

extern "C" t_kiv_err object_sticky(t_object *x, t_symbol *table_key, t_symbol *item_key, t_object *item) noexcept
{
    if (!x || !table_key || !item_key || !item)
        return KIV_ERR_INVALID_PTR;
    t_hashtab *table = object_isvalid(x) ? object_table(x, table_key, true) : nullptr;
    if (!table)
        return KIV_ERR_GENERIC;
    // Not stored (no memory): the item stays the caller's.
    return hashtab_store(table, item_key, item) == 0 ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

extern "C" t_kiv_err object_sticky_clear(t_object *x, t_symbol *table_key, t_symbol *item_key) noexcept
{
    if (!table_key)
        return KIV_ERR_INVALID_PTR;
    if (!object_isvalid(x))
        return KIV_ERR_GENERIC;
    if (item_key && item_key != syms().all) {
        t_hashtab *table = object_table(x, table_key, false);
        if (!table)
            return KIV_ERR_GENERIC;
        return hashtab_delete(table, item_key);
    }
    t_hashtab *obex = object_obex_get(x);
    if (!obex)
        return KIV_ERR_GENERIC;
    return hashtab_delete(obex, table_key);
}

// ---- Transforms ------------------------------------------------------------------------------

extern "C" t_kiv_err class_addtransform(t_kivclass *c, method m, const char *name, const char *enabler,
                                        const char *label, const char *transform) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c || !name)
        return KIV_ERR_INVALID_PTR;
    if (m)
        class_addmethod(c, m, name, A_CANT, 0);
    else
        classbuild<t_object>(c).addmethod<object_transform_parse, A_CANT>(name);
    t_object *mo = method_object_of(c, gensym(name));
    if (!mo)
        return KIV_ERR_NONE;
    if (t_symbol *text = transform ? transform_text(transform) : nullptr)
        add_symbol_attr(mo, "transform", text);
    if (t_symbol *text = label ? transform_text(label) : nullptr)
        add_symbol_attr(mo, "transformlabel", text);
    if (enabler)
        add_symbol_attr(mo, "transformenabler", gensym(enabler));
    return KIV_ERR_NONE;
}

extern "C" struct _dictionary *object_transform_parse(t_object *x, t_symbol *name, struct _dictionary **out) noexcept
{
    if (out)
        *out = nullptr;
    t_object *mo = object_isvalid(x) && name ? method_object_of(object_class(x), name) : nullptr;
    t_symbol *text = mo ? object_attr_getsym(mo, syms().transform) : nullptr;
    if (!text || !text->s_name[0] || !s_subclass.dictionary_sprintf)
        return nullptr;
    struct _dictionary *d = s_subclass.dictionary_sprintf(text->s_name);
    if (out)
        *out = d;
    return d;
}

// ---- Commands ---------------------------------------------------------------------------------

extern "C" t_kiv_err class_addcommand(t_kivclass *c, method cmd, method enabler, method handler, const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    method m = handler ? handler : cmd;
    if (!c || !name || !m)
        return KIV_ERR_INVALID_PTR;
    t_hashtab *commands = command_table(c, syms().commandtab, true);
    t_hashtab *enablers = command_table(c, syms().enablertab, true);
    if (!commands || !enablers)
        return KIV_ERR_GENERIC;
    class_addmethod(c, m, name, A_GIMMEBACK, 0);
    t_symbol *s = gensym(name);
    // Functions, never released by the tables.
    if (cmd)
        hashtab_storeflags(commands, s, reinterpret_cast<void *>(cmd), HASHTAB_FLAG_DATA);
    if (enabler)
        hashtab_storeflags(enablers, s, reinterpret_cast<void *>(enabler), HASHTAB_FLAG_DATA);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_getcommand(t_object *x, t_symbol *name, method *out) noexcept
{
    method fn = out ? command_lookup(x, syms().commandtab, name) : nullptr;
    if (!fn)
        return KIV_ERR_GENERIC;
    *out = fn;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err object_getenabler(t_object *x, t_symbol *name, method *out) noexcept
{
    method fn = out ? command_lookup(x, syms().enablertab, name) : nullptr;
    if (!fn)
        return KIV_ERR_GENERIC;
    *out = fn;
    return KIV_ERR_NONE;
}

extern "C" long object_commandenabled(t_object *x, t_symbol *name) noexcept
{
    method fn = command_lookup(x, syms().enablertab, name);
    return fn ? dispatch_call<long>(fn, x, name) : 0;
}

extern "C" t_kiv_err object_handlecommand(t_object *x, t_symbol *name, long ac, t_atom *av, t_atom *rv) noexcept
{
    method fn = command_lookup(x, syms().commandtab, name);
    if (!fn)
        return KIV_ERR_NONE;
    return dispatch_call<t_kiv_err>(fn, x, name, ac, av, rv);
}
