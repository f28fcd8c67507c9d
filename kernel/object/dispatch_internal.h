// Cross-file internals of message dispatch: the static message entries, the
// class search shared with the class family, the one templated caller
// through which every method is called at its exact type, and the seams
// through which dispatch reaches families that come later (attributes, the
// registry of named objects, notification).
#ifndef KIV_KERNEL_OBJECT_DISPATCH_INTERNAL_H
#define KIV_KERNEL_OBJECT_DISPATCH_INTERNAL_H

#include "kernel/object/classbuild.h"
#include "kernel/object/methodcache_internal.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"

// ---- Static entries -------------------------------------------------------

// Names the static entries ("nonmethod", "free", "g_mess_attr_getdump",
// "g_mess_attr_setvalueof"). obex_init calls it once, on the main thread,
// before anything is sent; their methods and codes are fixed at load time,
// so they are usable (nameless) even earlier.
void dispatch_static_init();

// The entry of method_false that stands for "no method" in class and
// object queries.
t_messlist *dispatch_nonmethod_entry();
// The entry of object_free answered for the message "free".
t_messlist *dispatch_free_entry();
// The code-8 entries that typed sending answers for an attribute's get
// ("get" + name) and set (the attribute's name).
t_messlist *dispatch_attr_get_entry();
t_messlist *dispatch_attr_set_entry();

// ---- Class search ---------------------------------------------------------

// The entry of the class's message for the name, or null: a scan of the
// message list by symbol address while the class has no method table or 20
// entries or fewer, else the method table. Never answers "free" specially;
// per-object methods are not consulted. Null for a null class or list.
t_messlist *dispatch_class_search(t_kivclass *c, t_symbol *s);

// The class of a valid object (entry 0 of its message list holds it).
inline t_kivclass *dispatch_object_class(const t_object *x)
{
    return reinterpret_cast<t_kivclass *>(x->o_messlist[-1].m_sym);
}

// The entry the class search answers for the message of an object that
// has a message list, when the object's class has it cached; null when the
// caller must take its full way (nothing cached, or a class whose objects
// may carry methods of their own). "free" is never cached.
inline t_messlist *dispatch_cached(const t_object *x, const t_symbol *s)
{
    const t_kivclass *c = dispatch_object_class(x);
    if (!c || (c->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS))
        return nullptr;
    t_messlist *m = methodcache_find(c, s);
    return m && !methodcache_is_absent(m) ? m : nullptr;
}

// True when object_getmethod(x, s) is sure to answer method_false, found
// without its whole way: an object of a class that answers the name with
// no method and has no decorator, and whose class and own attribute tables
// never held the name. False when that way must answer (a method or
// decorator, a name an attribute table may hold, a "get" name, per-object
// methods, an older message list, attribute look-ups a test replaced).
// The value calls ask every object of a parameter for extended methods
// that hardly any class has. Any thread.
bool dispatch_surely_lacks(t_object *x, t_symbol *s);

// True when the object's message list was made by class_new (entry 0 holds
// the 'obex' mark); false for lists of the older class-building calls.
inline bool dispatch_is_obex_list(const t_object *x)
{
    long long mark = 0;
    __builtin_memcpy(&mark, x->o_messlist[-1].m_type, sizeof(mark));
    return mark == KIV_MESSLIST_OBEX_MARK;
}

// ---- Calling methods -------------------------------------------------------

// Calls a method at the exact type its arguments give. Methods are stored
// as the variadic `method` type; calling one through that type would pass
// floats the variadic way, so every call converts the pointer to the
// non-variadic type of the call first, here and nowhere else.
template <typename R = void *, typename... Args>
inline R dispatch_call(method fn, Args... args)
{
    using Exact = R (*)(Args...);
    // Through void(*)() so the compiler sees a deliberate change of type.
    return reinterpret_cast<Exact>(reinterpret_cast<void (*)()>(fn))(args...);
}


// ---- Seams -----------------------------------------------------------------
//
// Filled by later families; each default answers "nothing there".
struct dispatch_seams {
    // The attribute accessor for a message (object_attr_method): stores the
    // attribute and whether the message asks for its value ("get" + name);
    // null when the object has no such attribute. Default: the attribute
    // family itself.
    method (*attr_method)(t_object *x, t_symbol *s, t_object **attr, long *get);
    // The object registered under a name in a name space
    // (object_findregistered). Default: null.
    t_object *(*findregistered)(t_symbol *name_space, t_symbol *name);
    // Tells dependants of a change (object_notify). Default: nothing.
    void (*notify)(t_object *x, t_symbol *msg, void *data);
};

// Installs the seams (a null member keeps its default); null restores all
// defaults. Main thread, at start-up; tests restore the defaults after.
void dispatch_set_seams(const dispatch_seams *seams);

// ---- Native calls ------------------------------------------------------------

// funcall and ob_funcall; *refused (may be null) is set when the mix of
// atoms has no native call.
void *dispatch_funcall(method fn, bool with_object, void *x, t_symbol *s, long ac, const t_atom *av,
                       bool *refused);

#endif
