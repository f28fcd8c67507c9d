// Attribute filters: installing get and set filters on an attribute,
// running an attribute's accessors through them, the two kernel filter
// classes ("attr_filter_clip" scales and clips, "attr_filter_proc" calls a
// function), the conveniences that build and install them, and the typed
// setter that hands a value to a method object.
//
// Filters hold no locks and run on the caller's thread. The set path never
// allocates: the atoms a set filter edits are a copy in a fixed buffer on
// the stack.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernel/object/attr_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace
{

// At most this many atoms reach a set filter and the set behind it.
constexpr long kFilterAtoms = 256;

// The clip filter: scale first, then clip.
struct attr_filter_clip {
    // Must stay the first member: as_clip turns a t_object pointer into this struct by a plain
    // cast, and attr_filter_clip_new hands out the address of ob as the filter object.
    t_object ob;
    // The name of the filtered attribute's value type. clip_path picks from it whether results are
    // written back as integers or floats, or the atoms are left alone.
    t_symbol *type;
    double scale;
    double min;
    double max;
    // The three switches are tested for nonzero. They are declared to the class as type_char, so
    // their width and that declaration have to change together.
    char usescale;
    char usemin;
    char usemax;
};

// The callback filter.
struct attr_filter_proc {
    // First member for the same reason as in the clip filter: as_proc casts between the two
    // pointer types.
    t_object ob;
    method proc;
};

// The classes that the two constructors allocate from. Both pointers are null until
// attr_filter_initclasses has run, so that call has to come before a filter is made.
struct FilterState {
    // Set once by attr_init on the main thread; read from any thread.
    t_kivclass *clip = nullptr;
    t_kivclass *proc = nullptr;
};

FilterState s_filter;

attr_filter_clip *as_clip(t_object *x) { return reinterpret_cast<attr_filter_clip *>(x); }
attr_filter_proc *as_proc(t_object *x) { return reinterpret_cast<attr_filter_proc *>(x); }

// Sends "filter" (the ignored first argument, count, atoms, owner, attribute).
void run_filter(t_object *filter, long ac, t_atom *av, void *owner, t_object *attr)
{
    // The symbol goes out twice, as the message name and as the first argument, which the filter
    // methods here take as an unused pointer.
    t_symbol *s = attr_syms().filter;
    // The count is widened to pointer size because message arguments travel as pointers. The
    // filter's result is dropped, so a filter that returns an error does not stop the get or set
    // around it.
    object_method(filter, s, s, reinterpret_cast<void *>(static_cast<t_ptr_int>(ac)), av, owner, attr);
}

// The precondition of both install functions. A message that the object lacks is recognised by
// method_false, not by null.
bool answers_filter(t_object *filter)
{
    return object_getmethod(filter, attr_syms().filter) != method_false;
}

// The stack copy a set filter edits: the first min(ac, 256) atoms.
long copy_for_filter(long ac, const t_atom *av, t_atom *buf)
{
    // A null array or a negative count gives 0 and leaves buf unwritten; 300 atoms give 256, and
    // the rest do not reach the setter.
    long n = av ? std::clamp(ac, 0L, kFilterAtoms) : 0;
    if (n > 0)
        std::memcpy(buf, av, static_cast<size_t>(n) * sizeof(t_atom));
    return n;
}

}  // namespace

// ---- Installing filters ----------------------------------------------------------

extern "C" t_kiv_err attr_filterget(t_object *attr, t_object *filter) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    // A null filter skips this test and is stored as it is, which takes filtering off the
    // attribute.
    if (filter && !answers_filter(filter))
        return KIV_ERR_GENERIC;
    attr_record(attr)->filterget = filter;
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_filterset(t_object *attr, t_object *filter) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    // Tested before the old filter is touched, so a refused filter leaves the installed one
    // working.
    if (filter && !answers_filter(filter))
        return KIV_ERR_GENERIC;
    // The attribute owns its set filter: replacing it, or passing null, frees the previous one. A
    // caller must not free a filter it has installed here.
    t_attr *a = attr_record(attr);
    // Installing the filter that is already there must not free it.
    if (a->filterset != filter && object_isvalid(a->filterset))
        object_free(a->filterset);
    a->filterset = filter;
    return KIV_ERR_NONE;
}

extern "C" t_object *attr_get_filterset(t_object *attr) noexcept
{
    // Borrowed: the pointer stays the attribute's and dies when attr_filterset installs a
    // different filter or null.
    return attr ? attr_record(attr)->filterset : nullptr;
}

// ---- Accessors through the filters --------------------------------------------------

extern "C" t_kiv_err attr_getter(t_object *attr, void *owner, long *ac, t_atom **av) noexcept
{
    if (!attr)
        return KIV_ERR_NONE;
    t_attr *a = attr_record(attr);
    // The getter's own result is dropped; callers that need it use attr_filterget_wrap. Without a
    // getter the filter still runs, over whatever atoms the caller passed in.
    if (a->get)
        dispatch_call<t_kiv_err>(a->get, owner, attr, ac, av);
    // The filter edits the atoms in place, so it has to run after the getter has filled *ac and
    // *av.
    if (a->filterget && ac && av)
        run_filter(a->filterget, *ac, *av, owner, attr);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err attr_setter(t_object *attr, void *owner, long ac, t_atom *av) noexcept
{
    if (!attr)
        return KIV_ERR_NONE;
    t_attr *a = attr_record(attr);
    if (!a->set)
        return KIV_ERR_NONE;
    // Without a filter the caller's atoms go to the setter directly and in full; the 256 atom
    // limit applies only to the filtered path.
    if (!a->filterset) {
        dispatch_call<t_kiv_err>(a->set, owner, attr, ac, av);
        return KIV_ERR_NONE;
    }
    t_atom buf[kFilterAtoms];
    long n = copy_for_filter(ac, av, buf);
    // The filter gets the count by value: it can change the atoms in buf but not how many of them
    // the setter receives.
    run_filter(a->filterset, n, buf, owner, attr);
    dispatch_call<t_kiv_err>(a->set, owner, attr, n, buf);
    return KIV_ERR_NONE;
}

// Stricter than attr_getter: it needs both a getter and a filter, and it returns the getter's
// error. The owner comes first here, as in the accessors themselves, while attr_getter takes the
// attribute first.
extern "C" t_kiv_err attr_filterget_wrap(void *owner, t_object *attr, long *ac, t_atom **av) noexcept
{
    t_attr *a = attr ? attr_record(attr) : nullptr;
    if (!a || !a->filterget || !a->get)
        return KIV_ERR_INVALID_PTR;
    // The error is kept until the end, because the filter runs whether or not the getter reported
    // one.
    t_kiv_err err = dispatch_call<t_kiv_err>(a->get, owner, attr, ac, av);
    if (ac && av)
        run_filter(a->filterget, *ac, *av, owner, attr);
    return err;
}

// Runs the set filter in front of a method the caller chooses, so the attribute's own setter is
// not involved. Unlike attr_setter it returns what that method returns, and it refuses an
// attribute without a set filter instead of setting unfiltered.
extern "C" t_kiv_err attr_filterset_wrap_method(void *owner, t_object *attr, long ac, t_atom *av, method m) noexcept
{
    t_attr *a = attr ? attr_record(attr) : nullptr;
    if (!a || !a->filterset || !m)
        return KIV_ERR_INVALID_PTR;
    t_atom buf[kFilterAtoms];
    long n = copy_for_filter(ac, av, buf);
    run_filter(a->filterset, n, buf, owner, attr);
    return dispatch_call<t_kiv_err>(m, owner, attr, n, buf);
}

extern "C" t_kiv_err attr_filterset_wrap(void *owner, t_object *attr, long ac, t_atom *av) noexcept
{
    t_attr *a = attr ? attr_record(attr) : nullptr;
    if (!a || !a->filterset)
        return KIV_ERR_INVALID_PTR;
    // An attribute without a setter passes null here, which the callee turns into
    // KIV_ERR_INVALID_PTR.
    return attr_filterset_wrap_method(owner, attr, ac, av, a->set);
}

// ---- The clip filter ------------------------------------------------------------------

extern "C" t_object *attr_filter_clip_new(void) noexcept
{
    auto *x = static_cast<attr_filter_clip *>(object_alloc(s_filter.clip));
    if (!x)
        return nullptr;
    // The defaults clip doubles to 0 to 1 without scaling: 2.5 becomes 1.0 and -0.3 becomes 0.0.
    // add_clip overwrites the type and the bounds after construction.
    x->type = attr_syms().type_float64;
    x->scale = 1.0;
    x->min = 0.0;
    x->max = 1.0;
    x->usescale = 0;
    x->usemin = 1;
    x->usemax = 1;
    return &x->ob;
}

// Nothing to release: the fields are numbers, flags and a symbol, which the symbol table owns.
extern "C" void attr_filter_clip_free(t_object *) noexcept {}

namespace
{

enum class ClipPath { none, integer, real };

ClipPath clip_path(t_symbol *type)
{
    const AttrSyms &s = attr_syms();
    if (type == s.type_char || type == s.type_long || type == s.type_int32 || type == s.type_atom_long)
        return ClipPath::integer;
    if (type == s.type_float32 || type == s.type_float64)
        return ClipPath::real;
    // Other types, such as symbols, must not go through the number conversion in
    // attr_filter_clip_filter, which would overwrite their atoms with numbers.
    return ClipPath::none;
}

// One value through the filter. The bound stands left of the minimum test
// and the value left of the maximum test, so NaN passes both unchanged.
double clip_value(const attr_filter_clip *x, double v)
{
    // Scaling comes first, so the bounds are in scaled units: with scale 2 and bounds 0 and 1, 0.7
    // becomes 1.4 and is clipped to 1.0.
    if (x->usescale)
        v *= x->scale;
    if (x->usemin && x->min > v)
        v = x->min;
    // Tested last, so the maximum wins when the bounds are crossed: with minimum 5 and maximum 1,
    // a value of 3 is raised to 5 and then cut to 1.
    if (x->usemax && v > x->max)
        v = x->max;
    return v;
}

}  // namespace

extern "C" t_kiv_err attr_filter_clip_filter(t_object *filter, void *, long ac, t_atom *av) noexcept
{
    if (!filter)
        return KIV_ERR_INVALID_PTR;
    attr_filter_clip *x = as_clip(filter);
    ClipPath path = clip_path(x->type);
    // attr_getter passes on the getter's array without looking at it, so a null one has to be
    // accepted here.
    if (path == ClipPath::none || !av)
        return KIV_ERR_NONE;
    for (long i = 0; i < ac; ++i) {
        double v = clip_value(x, atom_getfloat(av + i));
        if (path == ClipPath::integer) {
            // Truncated toward zero by the atom layer's own rule.
            t_atom f;
            atom_setfloat(&f, v);
            // Clipping has already happened on the real value: with a maximum of 2.5, an input of
            // 9 becomes 2.5 and is stored as 2. The atom ends up a long even if it came in as a
            // float.
            atom_setlong(av + i, atom_getlong(&f));
        } else {
            atom_setfloat(av + i, v);
        }
    }
    return KIV_ERR_NONE;
}

// ---- The callback filter -------------------------------------------------------------------

extern "C" t_object *attr_filter_proc_new(method proc) noexcept
{
    auto *x = static_cast<attr_filter_proc *>(object_alloc(s_filter.proc));
    if (x)
        x->proc = proc;
    return x ? &x->ob : nullptr;
}

extern "C" void attr_filter_proc_free(t_object *) noexcept {}

extern "C" t_kiv_err attr_filter_proc_filter(t_object *filter, void *, long ac, t_atom *av, void *owner,
                                             t_object *attr) noexcept
{
    // A filter made or left without a function stops here, so the atoms go on unchanged.
    if (!filter || !attr || !owner || !as_proc(filter)->proc)
        return KIV_ERR_INVALID_PTR;
    // The function is called like a set accessor, with owner, attribute, count and atoms. It works
    // by editing the atoms in place; on the set path these are the stack copy that the setter
    // receives next.
    return dispatch_call<t_kiv_err>(as_proc(filter)->proc, owner, attr, ac, av);
}

extern "C" t_kiv_err attr_filter_proc_setproc(t_object *filter, method proc) noexcept
{
    if (!filter)
        return KIV_ERR_INVALID_PTR;
    // Takes effect at the filter's next run; null switches the function off while the filter stays
    // installed.
    as_proc(filter)->proc = proc;
    return KIV_ERR_NONE;
}

extern "C" method attr_filter_proc_getproc(t_object *filter) noexcept
{
    return filter ? as_proc(filter)->proc : nullptr;
}

// ---- Building and installing filters ------------------------------------------------------------

namespace
{

struct ClipSettings {
    // When false, scale is not sent and the filter keeps its own default of 1.0 with scaling off.
    bool scaled;
    double scale;
    double min;
    double max;
    long usemin;
    long usemax;
};

// The new method of a registered filter class, or null.
method filter_maker(const char *classname)
{
    // Finds the class by its registered name, so it yields null until attr_filter_initclasses has
    // registered it; add_clip and add_proc then report KIV_ERR_GENERIC.
    t_kivclass *c = class_getifloaded(attr_syms().nobox, gensym(classname));
    return c && c->c_newmess ? c->c_newmess->m_fun : nullptr;
}

t_kiv_err add_clip(t_object *attr, bool set, const ClipSettings &cs)
{
    if (!attr)
        return KIV_ERR_GENERIC;
    method make = filter_maker("attr_filter_clip");
    t_object *f = make ? dispatch_call<t_object *>(make) : nullptr;
    if (!f)
        return KIV_ERR_GENERIC;
    // The filter takes the attribute's own type, so integer attributes get truncated results, and
    // an attribute of a non-numeric type gets a filter that changes nothing.
    object_attr_setsym(f, gensym("type"), attr_type_of(attr));
    if (cs.scaled)
        object_attr_setfloat(f, gensym("scale"), cs.scale);
    object_attr_setfloat(f, gensym("min"), cs.min);
    object_attr_setfloat(f, gensym("max"), cs.max);
    object_attr_setlong(f, gensym("usemin"), cs.usemin);
    object_attr_setlong(f, gensym("usemax"), cs.usemax);
    if (cs.scaled)
        object_attr_setlong(f, gensym("usescale"), 1);
    // Installed by message, after the settings are complete, so the attribute does not run a
    // half-configured filter.
    object_method(attr, set ? attr_syms().filterset : attr_syms().filterget, f);
    return KIV_ERR_NONE;
}

t_kiv_err add_proc(t_object *attr, bool set, method proc)
{
    if (!attr)
        return KIV_ERR_GENERIC;
    method make = filter_maker("attr_filter_proc");
    // The function goes to the constructor directly, so unlike the clip filter this one needs no
    // settings before it is installed.
    t_object *f = make ? dispatch_call<t_object *>(make, proc) : nullptr;
    if (!f)
        return KIV_ERR_GENERIC;
    object_method(attr, set ? attr_syms().filterset : attr_syms().filterget, f);
    return KIV_ERR_NONE;
}

}  // namespace

extern "C" t_kiv_err attr_addfilterset_clip(t_object *attr, double min, double max, long usemin, long usemax) noexcept
{
    return add_clip(attr, true, {false, 1.0, min, max, usemin, usemax});
}

extern "C" t_kiv_err attr_addfilterget_clip(t_object *attr, double min, double max, long usemin, long usemax) noexcept
{
    return add_clip(attr, false, {false, 1.0, min, max, usemin, usemax});
}

extern "C" t_kiv_err attr_addfilterset_clip_scale(t_object *attr, double scale, double min, double max,
                                                  long usemin, long usemax) noexcept
{
    return add_clip(attr, true, {true, scale, min, max, usemin, usemax});
}

extern "C" t_kiv_err attr_addfilterget_clip_scale(t_object *attr, double scale, double min, double max,
                                                  long usemin, long usemax) noexcept
{
    return add_clip(attr, false, {true, scale, min, max, usemin, usemax});
}

extern "C" t_kiv_err attr_addfilter_clip(t_object *attr, double min, double max, long usemin, long usemax) noexcept
{
    // Only the set side is filtered: a value clipped on its way in needs no second clipping when
    // it is read.
    return attr_addfilterset_clip(attr, min, max, usemin, usemax);
}

// The value is stored scaled and read back divided by the same factor.
extern "C" t_kiv_err attr_addfilter_clip_scale(t_object *attr, double scale, double min, double max,
                                               long usemin, long usemax) noexcept
{
    // The bounds apply to the stored, scaled value. With scale 100 and a maximum of 40, setting
    // 0.5 gives 50, is stored as 40 and reads back as 0.4.
    t_kiv_err err = attr_addfilterset_clip_scale(attr, scale, min, max, usemin, usemax);
    // The get filter only undoes the scale. Its bounds of 0 are ignored because both use flags are
    // 0; with the flags on, each read would give 0.
    if (err == KIV_ERR_NONE)
        err = add_clip(attr, false, {true, 1.0 / scale, 0.0, 0.0, 0, 0});
    return err;
}

extern "C" t_kiv_err attr_addfilterset_proc(t_object *attr, method proc) noexcept
{
    return add_proc(attr, true, proc);
}
extern "C" t_kiv_err attr_addfilterget_proc(t_object *attr, method proc) noexcept
{
    return add_proc(attr, false, proc);
}

// ---- The typed setter ---------------------------------------------------------------------------

extern "C" t_kiv_err attr_typedfun_set(void *owner, t_object *attr, long ac, t_atom *av) noexcept
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    t_atom a;
    atom_setlong(&a, 0);
    long n = 1;
    // Count and pointer are preset to the stack atom, so the value is expected in a itself and
    // there is nothing to free. The initial long 0 makes the A_OBJ test fail if the fetch leaves
    // the atom alone.
    t_atom *p = &a;
    t_object *mo = nullptr;
    if (object_attr_getvalueof(attr, gensym("typedfun"), &n, &p) == 0 && n >= 1 && a.a_type == A_OBJ)
        mo = a.a_w.w_obj;
    // Validity is checked before the entry is read, since mo is null when the attribute has no
    // typedfun object.
    t_messlist *entry = object_isvalid(mo) ? method_object_getmesslist(mo) : nullptr;
    if (!entry || !entry->m_fun) {
        error("attr_typedfun_set: no method object");
        return KIV_ERR_NONE;
    }
    // The first argument code decides the call. A_GIMME and codes 65 to 68 take symbol, count and
    // atoms as they are; other codes go through typedmess_fun, which fits the atoms to the
    // declared argument types. A_CANT and A_GIMMEBACK methods are not called, and the result is
    // still KIV_ERR_NONE.
    char code = entry->m_type[0];
    if (code == A_GIMME || (code >= 65 && code <= 68))
        dispatch_call(entry->m_fun, owner, entry->m_sym, ac, av);
    else if (code != A_CANT && code != A_GIMMEBACK)
        typedmess_fun(static_cast<t_object *>(owner), entry, entry->m_sym, ac, av);
    return KIV_ERR_NONE;
}

// ---- Classes ---------------------------------------------------------------------------------

namespace
{

// With null accessors the value is read and written straight at the given offset, so type must
// match the C type of the field there.
void clip_addattr(t_kivclass *c, const char *name, t_symbol *type, size_t offset)
{
    class_addattr(c, attr_offset_new(name, type, 0, nullptr, nullptr, static_cast<long>(offset)));
}

void clip_makeclass()
{
    const AttrSyms &s = attr_syms();
    auto b = classbuild<attr_filter_clip>::make<attr_filter_clip_new, attr_filter_clip_free, A_CANT>(
        "attr_filter_clip");
    t_kivclass *c = b.klass();
    // s_filter.clip stays null on failure, so a later attr_filter_initclasses tries again.
    if (!c)
        return;
    // The message answers_filter looks for; without it the filter could not be installed. A_CANT
    // because the arguments are raw pointers passed from C, not atoms to be type-checked.
    b.addmethod<attr_filter_clip_filter, A_CANT>("filter");
    b.addmethod<object_clone_generic, A_CANT>("object_clone");
    clip_addattr(c, "type", s.type_symbol, offsetof(attr_filter_clip, type));
    clip_addattr(c, "scale", s.type_float64, offsetof(attr_filter_clip, scale));
    clip_addattr(c, "min", s.type_float64, offsetof(attr_filter_clip, min));
    clip_addattr(c, "max", s.type_float64, offsetof(attr_filter_clip, max));
    clip_addattr(c, "usescale", s.type_char, offsetof(attr_filter_clip, usescale));
    clip_addattr(c, "usemin", s.type_char, offsetof(attr_filter_clip, usemin));
    clip_addattr(c, "usemax", s.type_char, offsetof(attr_filter_clip, usemax));
    class_register(s.nobox, c);
    // Stored last, when the methods and attributes are in place, because a non-null pointer marks
    // the class as built.
    s_filter.clip = c;
}

void proc_makeclass()
{
    auto b = classbuild<attr_filter_proc>::make<attr_filter_proc_new, attr_filter_proc_free, A_CANT>(
        "attr_filter_proc");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<attr_filter_proc_filter, A_CANT>("filter");
    // These two let C code reach the function of an existing filter by message.
    b.addmethod<attr_filter_proc_setproc, A_CANT>("setproc");
    b.addmethod<attr_filter_proc_getproc, A_CANT>("getproc");
    b.addmethod<object_clone_generic, A_CANT>("object_clone");
    class_register(attr_syms().nobox, c);
    s_filter.proc = c;
}

}  // namespace

void attr_filter_initclasses()
{
    // Each class is tested on its own, so a repeated call builds only what is still absent and
    // does not register a class twice.
    if (!s_filter.clip)
        clip_makeclass();
    if (!s_filter.proc)
        proc_makeclass();
}
