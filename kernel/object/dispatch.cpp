// Typed message dispatch: finding the method for a message and calling it,
// either with atoms converted to the entry's argument codes (typed sending)
// or with machine words as they are (direct sending).
//
// Nothing here locks or allocates on the way to a method: class tables are
// read-only once registered, converted arguments live in a fixed buffer on
// the stack, and the only allocation is the one-atom answer of the default
// "getvalueof".
#include <cstdio>
#include <cstring>

#include "kernel/base/atom_internal.h"
#include "kernel/base/hashtab_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classcomplete_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"

t_object *g_kiv_newest = nullptr;

namespace {

// A class whose message count is above this is searched through its method
// table; at or below it a scan by address is faster than hashing.
constexpr long kLinearSearchMax = 20;
// Converted arguments: 7 codes and the final 0 fit an entry, but the older
// class-building calls can fill all 8 type bytes.
constexpr long kMaxConverted = 8;

// Symbols dispatch compares against, made once on first use (any thread).
struct DispatchSyms {
    t_symbol *free = gensym("free");
    t_symbol *anything = gensym("anything");
    t_symbol *decorator = gensym("decorator");
    t_symbol *getvalueof = gensym("getvalueof");
    t_symbol *usercanget = gensym("usercanget");
    t_symbol *usercanset = gensym("usercanset");
    t_symbol *attr_modified = gensym("attr_modified");
    t_symbol *methods = gensym("methods");
    t_symbol *list = gensym("list");
};

const DispatchSyms &syms()
{
    static const DispatchSyms made;
    return made;
}

// ---- Seam defaults: filled in by later families ----------------------------

// Attributes are the real thing (object_attr_method); tests may still put
// their own in place.
method seam_attr_method(t_object *x, t_symbol *s, t_object **attr, long *get)
{
    return object_attr_method(x, s, attr, get);
}

// The registry of named objects and notification are the real thing;
// tests may still put their own in place.
t_object *seam_findregistered(t_symbol *name_space, t_symbol *name)
{
    return static_cast<t_object *>(object_findregistered(name_space, name));
}

void seam_notify(t_object *x, t_symbol *msg, void *data) { object_notify(x, msg, data); }

// A static entry: no name, a method with its codes.
t_messlist static_entry(const classbuild_method &m)
{
    t_messlist e{nullptr, m.fn, {0}};
    std::memcpy(e.m_type, m.codes, sizeof e.m_type);
    return e;
}

constexpr dispatch_seams kDefaultSeams{seam_attr_method, seam_findregistered, seam_notify};

// Process-wide state of dispatch. The static entries' methods and codes are
// fixed at load time; their names are set once by dispatch_static_init on
// the main thread during start-up. The seams are set on the main thread at
// start-up (or by a test) and read without a lock afterwards.
struct DispatchState {
    t_messlist nonmethod{nullptr, method_false, {0}};
    t_messlist free_entry = static_entry(classbuild<t_object>::entry<object_free>());
    // "get" + name replies through dumpout; a message named after an
    // attribute sets it.
    t_messlist attr_get = static_entry(classbuild<t_object>::entry<object_attr_getdump>());
    t_messlist attr_set = static_entry(classbuild<t_object>::entry<object_attr_setvalueof>());
    dispatch_seams seams = kDefaultSeams;
};

DispatchState s_dispatch;

const char *name_of(const t_symbol *s) { return s && s->s_name ? s->s_name : "(null)"; }

bool starts_with_obj(const t_symbol *s)
{
    return s && s->s_name && std::strncmp(s->s_name, "obj:", 4) == 0;
}

// The entry an object answers for a message: for a class with per-object
// methods, the method objects (the object's own, then the class's table);
// otherwise the class search.
t_messlist *object_entry(t_object *x, t_kivclass *c, t_symbol *s)
{
    if (c->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS) {
        t_object *mo = object_getmethod_object(x, s);
        return mo ? method_object_getmesslist(mo) : nullptr;
    }
    return dispatch_class_search(c, s);
}

bool object_header_ok(const t_object *x)
{
    return x && x->o_magic == KIV_OBJECT_MAGIC && x->o_messlist;
}

// The class of an object that may lack a message list (null then).
t_kivclass *class_of(const t_object *x)
{
    return x && x->o_messlist ? dispatch_object_class(x) : nullptr;
}

// The object named by a message "obj:" namespace ":" name, and the name.
t_object *registered_from_message(t_symbol *s, t_symbol **name_out)
{
    const char *rest = s->s_name + 4;
    const char *colon = std::strchr(rest, ':');
    if (!colon)
        return nullptr;
    char name_space[256];
    size_t len = static_cast<size_t>(colon - rest);
    if (len >= sizeof(name_space))
        return nullptr;
    std::memcpy(name_space, rest, len);
    name_space[len] = 0;
    t_symbol *name = gensym(colon + 1);
    if (name_out)
        *name_out = name;
    return s_dispatch.seams.findregistered(gensym(name_space), name);
}

// The attribute accessor for a message, unless the class has no attributes.
method attr_accessor(t_object *x, t_symbol *s, t_object **attr, long *get)
{
    *attr = nullptr;
    *get = 0;
    if (dispatch_object_class(x)->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES)
        return nullptr;
    return s_dispatch.seams.attr_method(x, s, attr, get);
}

// After the methods: an attribute of the message's name that the user
// may reach. A found attribute turns the strict flag off.
t_messlist *lookup_attribute(t_object *x, t_symbol *s, long *strict)
{
    t_object *attr = nullptr;
    long get = 0;
    attr_accessor(x, s, &attr, &get);
    if (!attr)
        return nullptr;
    *strict = 0;
    if (!object_method(attr, get ? syms().usercanget : syms().usercanset))
        return nullptr;
    return get ? &s_dispatch.attr_get : &s_dispatch.attr_set;
}

t_messlist *lookup_steps(t_object *x, t_symbol *s, long strict, bool follow_registered);

// After attributes: a message naming a registered object is served by the
// method named like that object's class. The inner lookup does not follow
// "obj:" names again, so a name that leads back to itself cannot loop.
bool lookup_registered(t_object *x, t_kivclass *c, t_symbol *s, t_messlist **found)
{
    t_object *reg = registered_from_message(s, nullptr);
    if (!reg)
        return false;
    t_messlist *m = lookup_steps(x, object_classname(reg), 0, false);
    if (m == dispatch_class_search(c, syms().anything))
        return false;
    *found = m;
    return true;
}

t_messlist *lookup_steps(t_object *x, t_symbol *s, long strict, bool follow_registered)
{
    t_kivclass *c = dispatch_object_class(x);
    if (c->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS) {
        if (t_object *mo = object_getmethod_object(x, s)) {
            t_messlist *m = method_object_getmesslist(mo);
            return m && m->m_type[0] == A_CANT ? object_typedwrapper_get(x, s) : m;
        }
    } else if (t_messlist *m = dispatch_class_search(c, s)) {
        t_messlist *w = m->m_type[0] == A_CANT ? class_typedwrapper_get(c, s) : nullptr;
        return w ? w : m;
    }
    if (t_messlist *m = lookup_attribute(x, s, &strict))
        return m;
    t_messlist *m = nullptr;
    if (!strict && follow_registered && starts_with_obj(s) && lookup_registered(x, c, s, &m))
        return m;
    if (!strict && (m = dispatch_class_search(c, syms().anything)))
        return m;
    object_error(x, "doesn't understand \"%s\"", name_of(s));
    return nullptr;
}

// Looks a method up for getfn, zgetfn and egetfn; who names the caller in
// the corrupt-object message.
method lookup_fn(t_object *x, t_symbol *s, const char *who, bool *corrupt)
{
    if (!object_header_ok(x)) {
        bug("%s (%s): corrupt object", who, name_of(s));
        *corrupt = true;
        return nullfn;
    }
    *corrupt = false;
    t_messlist *m = object_entry(x, dispatch_object_class(x), s);
    return m ? m->m_fun : nullptr;
}

}  // namespace

// ---- Internals shared with the class family ---------------------------------

void dispatch_static_init()
{
    s_dispatch.nonmethod.m_sym = gensym("nonmethod");
    s_dispatch.free_entry.m_sym = syms().free;
    s_dispatch.attr_get.m_sym = gensym("g_mess_attr_getdump");
    s_dispatch.attr_set.m_sym = gensym("g_mess_attr_setvalueof");
}

t_messlist *dispatch_nonmethod_entry() { return &s_dispatch.nonmethod; }
t_messlist *dispatch_free_entry() { return &s_dispatch.free_entry; }
t_messlist *dispatch_attr_get_entry() { return &s_dispatch.attr_get; }
t_messlist *dispatch_attr_set_entry() { return &s_dispatch.attr_set; }

namespace {

// The search itself, behind the class's method cache.
t_messlist *class_search_uncached(t_kivclass *c, t_symbol *s)
{
    if (c->c_methods && c->c_messcount > kLinearSearchMax) {
        void *mo = nullptr;
        if (hashtab_lookup(c->c_methods, s, &mo) != 0 || !mo)
            return nullptr;
        return method_object_getmesslist(static_cast<t_object *>(mo));
    }
    // Entry 0 holds the class, never a symbol, so the scan starts at 1.
    for (t_messlist *m = c->c_messlist + 1; m->m_sym; m++)
        if (m->m_sym == s)
            return m;
    return nullptr;
}

// "free" is never cached: the direct paths answer it before any search, so
// a probe that finds nothing for it sends them down their own way.
[[gnu::noinline]] t_messlist *class_search_and_cache(t_kivclass *c, t_symbol *s)
{
    if (class_completion_any())
        class_complete_for_read(c, false);
    uint64_t generation = methodcache_generation();
    t_messlist *m = class_search_uncached(c, s);
    if (!m && class_completion_any() && class_complete_for_search(c, s, false)) {
        generation = methodcache_generation();
        m = class_search_uncached(c, s);
    }
    if (s != syms().free)
        methodcache_add(c, s, m, generation);
    return m;
}

}  // namespace

t_messlist *dispatch_class_search(t_kivclass *c, t_symbol *s)
{
    if (!c || !class_messlist_now(c) || !s)
        return nullptr;
    if (t_messlist *m = methodcache_find(c, s))
        return methodcache_is_absent(m) ? nullptr : m;
    return class_search_and_cache(c, s);
}

void dispatch_set_seams(const dispatch_seams *seams)
{
    s_dispatch.seams = seams_merge<&dispatch_seams::attr_method, &dispatch_seams::findregistered,
                                   &dispatch_seams::notify>(kDefaultSeams, seams);
}

// ---- Typed sending -------------------------------------------------------------

extern "C" t_messlist *typedmess_lookup(t_object *x, t_symbol *s, long strict) noexcept
{
    if (!object_header_ok(x)) {
        bug("typedmess: %s: corrupt object", name_of(s));
        return nullptr;
    }
    if (!s) {
        object_error(x, "doesn't understand \"%s\"", name_of(s));
        return nullptr;
    }
    return lookup_steps(x, s, strict, true);
}

namespace {

void *dispatch_typedmess_fun(t_object *x, t_messlist *mess, t_symbol *s, long ac, t_atom *av, bool *refused);

// The entry typed sending finds for an ordinary object (not the object
// maker, a class without per-object methods) when its class has it cached
// and it is not a direct-call entry; null when the full look-up must
// answer.
inline t_messlist *typed_cached(t_object *x, t_symbol *s)
{
    if (!object_header_ok(x) || !s || x == &g_kiv_qnewobj)
        return nullptr;
    t_messlist *m = dispatch_cached(x, s);
    return m && m->m_fun && m->m_type[0] != A_CANT ? m : nullptr;
}

// The typed call of an ordinary object's entry when the atoms need no
// conversion: one atom of exactly the entry's one code (long, float or
// symbol), or an entry taking the message's atoms as they are. The call is
// the one conversion would make. False (nothing called) otherwise.
inline bool typed_call_exact(t_object *x, t_messlist *m, t_symbol *s, long ac, t_atom *av, void **result)
{
    if (ac < 0 || !av)
        ac = 0;
    char code = m->m_type[0];
    // Without atoms, an "obj:" message may be renamed before the call.
    if (ac == 0)
        return false;
    if (code == A_GIMME) {
        *result = dispatch_call(m->m_fun, x, s, ac, av);
        return true;
    }
    if (ac != 1 || m->m_type[1] != 0 || av[0].a_type != code)
        return false;
    switch (code) {
    case A_LONG:
        *result = dispatch_call(m->m_fun, x, av[0].a_w.w_long);
        return true;
    case A_FLOAT:
        *result = dispatch_call(m->m_fun, x, av[0].a_w.w_float);
        return true;
    case A_SYM:
        *result = dispatch_call(m->m_fun, x, av[0].a_w.w_sym);
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" void *typedmess(t_object *x, t_symbol *s, short ac, t_atom *av) noexcept
{
    void *result = nullptr;
    if (t_messlist *m = typed_cached(x, s)) {
        if (typed_call_exact(x, m, s, ac, av, &result))
            return result;
        bool refused = false;
        return dispatch_typedmess_fun(x, m, s, ac, av, &refused);
    }
    t_messlist *m = typedmess_lookup(x, s, 0);
    return m ? typedmess_fun(x, m, s, ac, av) : nullptr;
}

namespace {

// The object maker's creators take no object and their result is the
// newest object.
bool is_object_maker(const t_object *x) { return x == &g_kiv_qnewobj; }

// Before the call: an "obj:" message without atoms, served by a
// method other than "anything", becomes that method's own message with the
// registered name as its one atom.
void rewrite_registered(t_object *x, t_messlist *mess, t_symbol **s, long *ac, t_atom **av, t_atom *one)
{
    if (*ac != 0 || !starts_with_obj(*s))
        return;
    if (mess == dispatch_class_search(class_of(x), syms().anything))
        return;
    t_symbol *name = nullptr;
    if (!registered_from_message(*s, &name))
        return;
    *s = mess->m_sym;
    atom_setsym(one, name);
    *ac = 1;
    *av = one;
}

// Converts the atoms for a typed call and posts what went wrong. False when
// the call must not happen.
bool convert_for_call(t_object *x, t_messlist *mess, t_symbol *s, long ac, t_atom *av, long *convac,
                      t_atom *conv)
{
    switch (typedmess_checkandconverttypes(mess, ac, av, convac, conv)) {
    case 0:
        return true;
    case -2: {
        t_kivclass *c = class_of(x);
        object_warn(x, "%s: extra arguments for message \"%s\"", name_of(c ? c->c_sym : nullptr), name_of(s));
        return true;
    }
    case -3:
        object_error(x, "missing arguments for message \"%s\"", name_of(s));
        return false;
    default:
        object_error(x, "bad arguments for message \"%s\"", name_of(s));
        return false;
    }
}

// typedmess_fun, also telling whether the arguments were refused (missing
// or bad atoms, or a mix the native call cannot carry), so that typed
// sending can report failure while a method's null result stays a success.
void *dispatch_typedmess_fun(t_object *x, t_messlist *mess, t_symbol *s, long ac, t_atom *av, bool *refused)
{
    *refused = false;
    bool maker = is_object_maker(x);
    // The object maker's creators never see their receiver, so it need not
    // be a complete object.
    if (!mess || !mess->m_fun || (!maker && !object_header_ok(x))) {
        *refused = true;
        return nullptr;
    }
    if (ac < 0 || !av)
        ac = 0;
    t_atom one;
    rewrite_registered(x, mess, &s, &ac, &av, &one);
    if (mess->m_type[0] == A_GIMME) {
        if (!maker)
            return dispatch_call(mess->m_fun, x, s, ac, av);
        g_kiv_newest = dispatch_call<t_object *>(mess->m_fun, s, ac, av);
        return g_kiv_newest;
    }
    t_atom conv[kMaxConverted];
    long convac = 0;
    if (!convert_for_call(x, mess, s, ac, av, &convac, conv)) {
        *refused = true;
        return nullptr;
    }
    void *r = dispatch_funcall(mess->m_fun, !maker, x, s, convac, conv, refused);
    if (maker && !*refused)
        g_kiv_newest = static_cast<t_object *>(r);
    return r;
}

}  // namespace

extern "C" void *typedmess_fun(t_object *x, t_messlist *mess, t_symbol *s, long ac, t_atom *av) noexcept
{
    bool refused = false;
    return dispatch_typedmess_fun(x, mess, s, ac, av, &refused);
}

// ---- Argument conversion ----------------------------------------------------------

namespace {

bool is_argument_symbol(const t_atom &a)
{
    return a.a_type == A_SYM && a.a_w.w_sym && a.a_w.w_sym->s_name && a.a_w.w_sym->s_name[0] == '#';
}

// A symbol's bound thing may be any word (some names are bound to small
// numbers), so only an aligned address past the first pages is read.
bool plausible_object(const void *p)
{
    auto bits = reinterpret_cast<t_ptr_uint>(p);
    return bits >= 65536 && (bits & 7) == 0 && atom_object_isvalid(static_cast<const t_object *>(p));
}

long convert_object(const t_atom &a, t_atom *out)
{
    if (a.a_type == A_OBJ) {
        if (out)
            atom_setobj(out, a.a_w.w_obj);
        return 0;
    }
    if (a.a_type != A_SYM || !a.a_w.w_sym)
        return -1;
    t_object *thing = symbol_object(a.a_w.w_sym);
    if (!thing) {
        error("%s: no such object", name_of(a.a_w.w_sym));
        return -1;
    }
    if (!plausible_object(thing)) {
        bug("%s: garbage object", name_of(a.a_w.w_sym));
        return -1;
    }
    if (out)
        atom_setobj(out, thing);
    return 0;
}

// One atom for the code c (1 to 7); 0 or -1.
long convert_atom(char c, const t_atom &a, t_atom *out)
{
    switch (c) {
    case A_LONG:
    case A_DEFLONG:
        if (a.a_type != A_LONG && a.a_type != A_FLOAT && !is_argument_symbol(a))
            return -1;
        if (out)
            atom_setlong(out, a.a_type == A_SYM ? 0 : atom_toint(&a));
        return 0;
    case A_FLOAT:
    case A_DEFFLOAT:
        if (a.a_type != A_LONG && a.a_type != A_FLOAT && !is_argument_symbol(a))
            return -1;
        if (out)
            atom_setfloat(out, a.a_type == A_SYM ? 0.0 : atom_tofloat(&a));
        return 0;
    case A_SYM:
    case A_DEFSYM:
        if (a.a_type != A_SYM)
            return -1;
        if (out)
            atom_setsym(out, a.a_w.w_sym);
        return 0;
    default:
        return convert_object(a, out);
    }
}

// The default for a missing atom of code c; false when c has none.
bool fill_default(char c, t_atom *out)
{
    switch (c) {
    case A_DEFLONG:
        if (out)
            atom_setlong(out, 0);
        return true;
    case A_DEFFLOAT:
        if (out)
            atom_setfloat(out, 0.0);
        return true;
    case A_DEFSYM:
        if (out)
            atom_setsym(out, ps_);
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" long typedmess_checkandconverttypes(t_messlist *mess, long ac, t_atom *av, long *convac,
                                               t_atom *convav) noexcept
{
    if (!mess)
        return -1;
    if (ac < 0 || !av)
        ac = 0;
    // The 8 type bytes end the codes even without a final 0.
    auto code = [mess](long i) -> char { return i < kMaxConverted ? mess->m_type[i] : 0; };
    long i = 0;
    for (; i < ac; i++) {
        char c = code(i);
        if (c == 0) {
            if (convac)
                *convac = i;
            return -2;
        }
        if (c < 0 || c > A_DEFSYM) {
            bug("unknown message argument type");
            return -1;
        }
        if (convert_atom(c, av[i], convav ? convav + i : nullptr) != 0)
            return -1;
    }
    for (; code(i) != 0; i++)
        if (!fill_default(code(i), convav ? convav + i : nullptr))
            return -3;
    if (convac)
        *convac = i;
    return 0;
}

// ---- Method queries ---------------------------------------------------------------

extern "C" method getfn(t_object *x, t_symbol *s) noexcept
{
    bool corrupt = false;
    method m = lookup_fn(x, s, "getfn", &corrupt);
    if (m || corrupt)
        return m;
    object_error(x, "doesn't understand \"%s\"", name_of(s));
    return nullfn;
}

extern "C" method zgetfn(t_object *x, t_symbol *s) noexcept
{
    bool corrupt = false;
    return lookup_fn(x, s, "zgetfn", &corrupt);
}

extern "C" method egetfn(t_object *x, t_symbol *s) noexcept
{
    bool corrupt = false;
    method m = lookup_fn(x, s, "egetfn", &corrupt);
    return m ? m : nullfn;
}

extern "C" t_messlist *object_mess(t_object *x, t_symbol *s) noexcept
{
    if (!x || !x->o_messlist)
        return &s_dispatch.nonmethod;
    t_kivclass *c = dispatch_object_class(x);
    if (!c || !class_messlist_now(c))
        return &s_dispatch.nonmethod;
    if (s == syms().free)
        return &s_dispatch.free_entry;
    return object_entry(x, c, s);
}

extern "C" t_object *object_getmethod_object(t_object *x, t_symbol *s) noexcept
{
    if (!x || !x->o_messlist || !s)
        return nullptr;
    t_object *own = nullptr;
    void *mo = nullptr;
    if (object_obex_lookup(x, syms().methods, &own) == 0 && own &&
        hashtab_lookup(reinterpret_cast<t_hashtab *>(own), s, &mo) == 0 && mo)
        return static_cast<t_object *>(mo);
    t_kivclass *c = dispatch_object_class(x);
    return c ? class_getmethod_object(c, s) : nullptr;
}


// ---- Direct sending -----------------------------------------------------------------

namespace {

struct Words {
    void *p[8];
};

void *call_words(method fn, t_object *x, const Words &w)
{
    return dispatch_call(fn, static_cast<void *>(x), w.p[0], w.p[1], w.p[2], w.p[3], w.p[4], w.p[5], w.p[6],
                         w.p[7]);
}

// The object a "decorator" method hands the message on to; null when the
// object has no decorator or it answers null.
t_object *decorated(t_object *x, t_symbol *s, bool *has_decorator)
{
    t_messlist *m = object_entry(x, dispatch_object_class(x), syms().decorator);
    *has_decorator = m && m->m_fun;
    return *has_decorator ? dispatch_call<t_object *>(m->m_fun, x, s) : nullptr;
}

// The answer of an object without a "getvalueof" method: one symbol atom
// "object (classname)", in a block the caller owns unless it gave room.
void default_getvalueof(t_object *x, long *ac, t_atom **av)
{
    if (*ac == 0 || !*av) {
        auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!a) {
            *ac = 0;
            return;
        }
        *av = a;
    }
    char text[512];
    std::snprintf(text, sizeof(text), "object (%s)", name_of(object_classname(x)));
    *ac = 1;
    atom_setsym(*av, gensym(text));
}

// Direct sending to an object whose message list was made by class_new.
void *direct_obex(t_object *x, t_symbol *s, const Words &w)
{
    if (t_messlist *m = object_mess(x, s))
        return m->m_fun ? call_words(m->m_fun, x, w) : nullptr;
    t_object *attr = nullptr;
    long get = 0;
    if (method acc = attr_accessor(x, s, &attr, &get); acc && attr) {
        void *r = dispatch_call(acc, static_cast<void *>(x), static_cast<void *>(attr), w.p[0], w.p[1], w.p[2],
                                w.p[3], w.p[4], w.p[5], w.p[6], w.p[7]);
        if (!get)
            s_dispatch.seams.notify(x, syms().attr_modified, attr);
        return r;
    }
    bool has_decorator = false;
    t_object *target = decorated(x, s, &has_decorator);
    if (has_decorator) {
        // A decorator answering with its own object would send forever.
        if (!target || target == x)
            return nullptr;
        return object_method_imp(target, s, w.p[0], w.p[1], w.p[2], w.p[3], w.p[4], w.p[5], w.p[6], w.p[7]);
    }
    if (s == syms().getvalueof && w.p[0] && w.p[1])
        default_getvalueof(x, static_cast<long *>(w.p[0]), static_cast<t_atom **>(w.p[1]));
    return nullptr;
}

}  // namespace

namespace {

// The entry a direct send to an object reaches when its class has it
// cached: an object whose message list was made by class_new, of a class
// without per-object methods. Null when the full way must answer ("free"
// is never cached, so it always goes that way).
inline t_messlist *direct_cached(const t_object *x, const t_symbol *s)
{
    if (!x || !s || !x->o_messlist || !dispatch_is_obex_list(x))
        return nullptr;
    return dispatch_cached(x, s);
}

}  // namespace

extern "C" void *object_method_imp(void *xv, void *sv, void *p1, void *p2, void *p3, void *p4, void *p5,
                                   void *p6, void *p7, void *p8) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    auto *s = static_cast<t_symbol *>(sv);
    if (t_messlist *m = direct_cached(x, s)) {
        if (!m->m_fun)
            return nullptr;
        return dispatch_call(m->m_fun, xv, p1, p2, p3, p4, p5, p6, p7, p8);
    }
    if (!s) {
        warn("trying to call NULL method");
        return nullptr;
    }
    const Words w{{p1, p2, p3, p4, p5, p6, p7, p8}};
    for (;;) {
        if (!x || !x->o_messlist) {
            warn("method %s called on invalid object", name_of(s));
            return nullptr;
        }
        if (dispatch_is_obex_list(x))
            return direct_obex(x, s, w);
        if (s == syms().free) {
            freeobject(x);
            return nullptr;
        }
        if (method fn = zgetfn(x, s))
            return call_words(fn, x, w);
        // An object box hands the message to the object it holds.
        if (!kivcore_isnewex(x))
            return nullptr;
        t_object *held = kivcore_jbox_get_object(x);
        if (!held || held == x)
            return nullptr;
        x = held;
    }
}

#if (defined(__x86_64__) && !defined(_WIN32)) || (defined(__aarch64__) && defined(__linux__))
// On these ABIs a variadic call passes its word arguments in exactly the
// registers and stack slots where a call of object_method_imp with the
// same words receives them (a float argument travels apart, in a vector
// register, where reading the words skips it just as va_arg(void *) would).
// So object_method is object_method_imp under its variadic name, and a
// direct send pays for no argument copying.
#if defined(__clang__)
extern "C" void *(object_method)(void *x, t_symbol *s, ...) noexcept __attribute__((alias("object_method_imp")));
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"
extern "C" void *(object_method)(void *x, t_symbol *s, ...) noexcept __attribute__((alias("object_method_imp")));
#pragma GCC diagnostic pop
#endif
#else
extern "C" void *(object_method)(void *x, t_symbol *s, ...) noexcept
{
    va_list args;
    va_start(args, s);
    void *p[8];
    for (void *&word : p)
        word = va_arg(args, void *);
    va_end(args);
    return object_method_imp(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}
#endif

extern "C" t_kiv_err object_method_typedfun(void *xv, t_messlist *mp, t_symbol *s, long ac, t_atom *av,
                                            t_atom *rv) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    if (!mp || !mp->m_fun)
        return -1;
    if (!x || !x->o_messlist) {
        warn("method %s called on invalid object", name_of(s));
        return -1;
    }
    switch (mp->m_type[0]) {
    case A_GIMME:
    case 65:
    case 66:
    case 67:
    case 68:
        dispatch_call(mp->m_fun, x, s, ac, av);
        return 0;
    case A_CANT:
        return -1;
    case A_GIMMEBACK:
        return rv ? dispatch_call<t_kiv_err>(mp->m_fun, x, s, ac, av, rv) : -1;
    default: {
        bool refused = false;
        dispatch_typedmess_fun(x, mp, s, ac, av, &refused);
        return refused ? -1 : 0;
    }
    }
}

extern "C" t_kiv_err object_method_typed(void *xv, t_symbol *s, long ac, t_atom *av, t_atom *rv) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    if (ac < 0 || !av)
        ac = 0;
    if (rv) {
        rv->a_type = A_NOTHING;
        rv->a_w.w_long = 0;
    }
    if (!s) {
        // Nothing may be looked up under a null name: with no atoms there is
        // no message at all.
        if (ac == 0)
            return -1;
        if (av[0].a_type == A_SYM) {
            s = av[0].a_w.w_sym;
            av++;
            ac--;
        } else {
            s = syms().list;
        }
    }
    if (!x || !x->o_messlist) {
        warn("method %s called on invalid object", name_of(s));
        return -1;
    }
    t_messlist *m = typedmess_lookup(x, s, 0);
    return m ? object_method_typedfun(x, m, s, ac, av, rv) : -1;
}

// ---- Functions a direct call would run -------------------------------------------------

namespace
{

// True when the class search's cached answer for the name is "no".
bool cached_absent(const t_kivclass *c, const t_symbol *s)
{
    const t_messlist *m = methodcache_find(c, s);
    return m && methodcache_is_absent(m);
}

// True when the class's cached answer for "decorator" is "no"; noted for
// the class once found, as every asking of dispatch_surely_lacks needs it.
bool lacks_decorator(t_kivclass *c, t_symbol *decorator)
{
    if (methodcache_notes(c) & METHODCACHE_NOTE_NO_DECORATOR)
        return true;
    uint64_t generation = methodcache_generation();
    if (!cached_absent(c, decorator))
        return false;
    methodcache_note(c, METHODCACHE_NOTE_NO_DECORATOR, generation);
    return true;
}

}  // namespace

bool dispatch_surely_lacks(t_object *x, t_symbol *s)
{
    if (!x || !s || !x->o_messlist || !dispatch_is_obex_list(x))
        return false;
    const DispatchSyms &sy = syms();
    if (s == sy.free)
        return false;
    t_kivclass *c = dispatch_object_class(x);
    if (!c || (c->c_flags & KIV_CLASS_FLAG_OBJECTMETHODS) || s_dispatch.seams.attr_method != seam_attr_method)
        return false;
    // Only the class search's cached "no" is taken here; a name it has not
    // asked yet goes the whole way, which caches the answer.
    if (!class_messlist_now(c) || !cached_absent(c, s) || !lacks_decorator(c, sy.decorator))
        return false;
    if (c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES)
        return true;
    // The attribute look-up takes a "get" name as the getter of the rest.
    const char *text = s->s_name;
    if (!text || (text[0] == 'g' && text[1] == 'e' && text[2] == 't'))
        return false;
    if (c->c_attributes && hashtab_may_hold(c->c_attributes, s))
        return false;
    t_hashtab *own = attr_instance_table(x);
    return !own || !hashtab_may_hold(own, s);
}

extern "C" method object_getmethod(void *xv, t_symbol *s) noexcept
{
    auto *x = static_cast<t_object *>(xv);
    method none = method_false;
    if (!x || !x->o_messlist)
        return none;
    if (!dispatch_is_obex_list(x)) {
        method fn = s == syms().free ? classbuild<t_object>::freemethod<freeobject>() : zgetfn(x, s);
        return fn ? fn : none;
    }
    if (s == syms().free)
        return s_dispatch.free_entry.m_fun;
    t_messlist *m = dispatch_class_search(dispatch_object_class(x), s);
    if (m && m->m_fun && m->m_fun != none)
        return m->m_fun;
    t_object *attr = nullptr;
    long get = 0;
    if (method acc = attr_accessor(x, s, &attr, &get))
        return acc;
    bool has_decorator = false;
    t_object *target = decorated(x, s, &has_decorator);
    if (target && target != x)
        return egetfn(target, s);
    return none;
}

extern "C" method my_object_getmethod(void *x, t_symbol *s) noexcept
{
    method fn = object_getmethod(x, s);
    return fn == method_false ? nullptr : fn;
}

extern "C" method object_method_direct_getmethod(t_object *x, t_symbol *s) noexcept
{
    method none = nullfn;
    if (!s) {
        warn("trying to call NULL method");
        return none;
    }
    if (!x || !x->o_messlist) {
        warn("method %s called on invalid object", name_of(s));
        return none;
    }
    if (!dispatch_is_obex_list(x))
        return egetfn(x, s);
    if (t_messlist *m = object_mess(x, s))
        return m->m_fun ? m->m_fun : none;
    t_object *attr = nullptr;
    long get = 0;
    if (attr_accessor(x, s, &attr, &get) && attr) {
        warn("not allowed to get attr method %s with object_method_get", name_of(s));
        return none;
    }
    bool has_decorator = false;
    t_object *target = decorated(x, s, &has_decorator);
    if (has_decorator)
        return target && target != x ? egetfn(target, s) : none;
    if (s == syms().getvalueof)
        warn("not allowed to get getvalueof method %s with object_method_get", name_of(s));
    return none;
}

extern "C" void *object_method_direct_getobject(t_object *x, t_symbol *s) noexcept
{
    if (!x || !x->o_messlist || !s || !dispatch_is_obex_list(x))
        return x;
    if (object_mess(x, s))
        return x;
    t_object *attr = nullptr;
    long get = 0;
    if (attr_accessor(x, s, &attr, &get) && attr)
        return x;
    bool has_decorator = false;
    t_object *target = decorated(x, s, &has_decorator);
    return has_decorator ? target : x;
}
