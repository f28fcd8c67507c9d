// Parameter mode: the class attributes that offer it, switching it on and
// off per object (making the companion from the class defaults, the saved
// attributes and the object's own range, and the "valueof" attribute the
// inspector reads), and the hidden "_parameter_" attributes through which
// files, the inspector and scripts reach the companion on the object.
#include <cstring>
#include <string>
#include <unordered_map>

#include "kernel/object/classbuild.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

using Build = classbuild<t_object>;

// A null dictionary or a missing key returns false before dictionary_getlong runs, so the value
// the caller preset in v stands, as the -1 in merged_sources does.
bool get_long(t_dictionary *d, t_symbol *key, t_atom_long *v)
{
    return d && dictionary_hasentry(d, key) && dictionary_getlong(d, key, v) == 0;
}

// Copies into `into` every entry of `from` it lacks.
void merge_missing(t_dictionary *into, t_dictionary *from)
{
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(from, &n, &keys) != 0)
        return;
    for (long i = 0; i < n; ++i) {
        // What is already in `into` wins, so the order of calls sets the precedence: a source
        // merged earlier overrules every later one.
        if (dictionary_hasentry(into, keys[i]))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        // The atoms are a private copy, released below whether or not they were appended. An entry
        // without atoms is not carried over.
        if (dictionary_copyatoms(from, keys[i], &ac, &av) == 0 && ac > 0)
            dictionary_appendatoms(into, keys[i], ac, av);
        sysmem_freeptr(av);
    }
    dictionary_freekeys(from, n, keys);
}

// The opposite of merge_missing: the entry of `from` wins. When `from` lacks the key or holds no
// atoms for it, the entry in `into` stays as it was.
void take_over(t_dictionary *into, t_dictionary *from, t_symbol *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_copyatoms(from, key, &ac, &av) == 0 && ac > 0) {
        dictionary_deleteentry(into, key);
        dictionary_appendatoms(into, key, ac, av);
    }
    sysmem_freeptr(av);
}

// The sources of a new companion merged in order: saved attributes, the
// class prototype's parameter entries, the object's initial information.
t_dictionary *merged_sources(t_object *x)
{
    // The caller owns the dictionary returned and frees it. The result is null when there are no
    // saved attributes and neither of the other two sources exists.
    const param_symbols &s = param_syms();
    t_dictionary *d = object_parameter_process_obex(x);
    t_object *proto = nullptr;
    t_kivclass *c = object_class(x);
    // The class's defaults of new parameters live in its prototype
    // dictionary, under their own key.
    t_object *classproto = c ? static_cast<t_object *>(class_extra_lookup(c, gensym("prototype"))) : nullptr;
    // The class name is checked before each cast, because both look-ups give a plain object that
    // need not be a dictionary.
    if (classproto && object_classname(classproto) == gensym("dictionary"))
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(classproto), s.prototype, &proto);
    if (proto && object_classname(proto) == gensym("dictionary")) {
        if (!d)
            d = dictionary_new();
        if (d)
            merge_missing(d, reinterpret_cast<t_dictionary *>(proto));
    }
    t_object *info = nullptr;
    if (object_obex_lookup(x, s._parameter_initinfo, &info) == 0 && info) {
        auto *initinfo = reinterpret_cast<t_dictionary *>(info);
        if (!d)
            d = dictionary_new();
        if (d) {
            merge_missing(d, initinfo);
            t_atom_long te = -1;
            // The initial information normally only fills gaps, but with a type enable of 0 or 3
            // it overrules the saved pair. Saved enable 1 with initial enable 0 ends as 0, and the
            // type follows if the initial information has one; with initial enable 2 the saved 1
            // stays.
            if (get_long(initinfo, s.parameter_type_enable, &te) && (te == 0 || te == 3)) {
                take_over(d, initinfo, s.parameter_type_enable);
                take_over(d, initinfo, s.parameter_type);
            }
        }
        // The initial information is used up here: it is taken off the object before it is freed,
        // so no dangling entry remains and a companion made later does not see it.
        object_obex_chuck(x, s._parameter_initinfo);
        object_free(info);
    }
    return d;
}

// Sets one entry of the dictionary on the companion and removes it.
bool apply_taken(t_param_object *p, t_dictionary *d, t_symbol *key)
{
    // True means that the dictionary held a value for the key, not that the companion accepted it:
    // the setter's result is not looked at. An entry without atoms counts as not given and stays
    // in the dictionary.
    long ac = 0;
    t_atom *av = nullptr;
    if (!d || dictionary_copyatoms(d, key, &ac, &av) != 0 || ac < 1) {
        sysmem_freeptr(av);
        return false;
    }
    object_attr_setvalueof(p, key, ac, av);
    sysmem_freeptr(av);
    // Removing the entry keeps the closing sweep in apply_rest from setting the same attribute a
    // second time, out of its intended order.
    dictionary_deleteentry(d, key);
    return true;
}

// Walks from the current event context out through the enclosing ones, so a mapping context counts
// even when others were opened inside it.
bool mapping_enable_open()
{
    for (t_eventcontext *c = eventcontext_get(); c; c = c->previous)
        if (c->kind == EVENTCONTEXT_KIND_MAPPING && c->variant == 0x1000)
            return true;
    return false;
}

// Copies the object's own range to the companion. It runs after the saved range was applied, so a
// valid "minmax" replaces the saved mmin and mmax.
void apply_minmax(t_object *x, t_param_object *p, bool typed)
{
    const param_symbols &s = param_syms();
    if (!object_attr_get(x, s.minmax))
        return;
    // Switching on from within a mapping context makes the object declare its range in use. The
    // test just below then passes, and make_companion later finds the same flag when it picks a
    // type for an untyped parameter.
    if (!typed && mapping_enable_open() && object_attr_get(x, s.hasminmax))
        object_attr_setlong(x, s.hasminmax, 1);
    if (!object_attr_get(x, s.hasminmax) || object_attr_getlong(x, s.hasminmax) == 0)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    // Only a pair is accepted. A "minmax" of 0 and 127 gives mmin and lmin 0, mmax and lmax 127;
    // any other count leaves all four fields alone.
    if (object_attr_getvalueof(x, s.minmax, &ac, &av) == 0 && ac == 2 && av) {
        p->mmin = p->lmin = atom_getfloat(av);
        p->mmax = p->lmax = atom_getfloat(av + 1);
    }
    sysmem_freeptr(av);
    // A mappable class's items come from its declared enumeration getter;
    // an object may also answer "enumgetter" itself.
    bool declared = object_attr_attr_get(x, s.minmax, s.enumgetter) != nullptr;
    // This reads the companion's type, so the type must have been applied before. If both sources
    // of items exist, the declared getter is the one used.
    if (p->type == PARAM_TYPE_ENUM && (declared || zgetfn(x, s.enumgetter))) {
        long ec = 0;
        t_atom *ev = nullptr;
        if (declared)
            object_parameter_range_from_minmax(x, PARAM_TYPE_ENUM, &ec, &ev);
        else
            object_method(x, s.enumgetter, &ec, &ev);
        if (ec > 0 && ev)
            object_attr_setvalueof(p, s.parameter_enum, ec, ev);
        sysmem_freeptr(ev);
    }
}

// Expects the type, range and exponent to be on the companion already, since the conversion of the
// stored value is given the companion. A null dictionary still sets the value, to 0.
void apply_rest(t_param_object *p, t_dictionary *d)
{
    const param_symbols &s = param_syms();
    double v = 0;
    if (d && dictionary_hasentry(d, s.parameter_kivval)) {
        t_atom a;
        if (dictionary_getatom(d, s.parameter_kivval, &a) == 0)
            v = param_object_real2linear(p, atom_getfloat(&a));
        dictionary_deleteentry(d, s.parameter_kivval);
    }
    // Both fields are written directly, so the attribute setter for the value does not run while
    // the companion is half built.
    p->vellval = p->automation_value = v;
    if (!d)
        return;
    t_symbol *longname = nullptr;
    // The name goes in through param_object_set_longname and not through the attribute, whose
    // setter also keeps the old name and starts a load. The entry is then deleted even if it held
    // no symbol, so the sweep below cannot reach that setter.
    if (dictionary_getsym(d, s.parameter_longname, &longname) == 0 && longname)
        param_object_set_longname(p, longname);
    dictionary_deleteentry(d, s.parameter_longname);
    // These two go ahead of the remaining entries, wherever they stand in the dictionary.
    apply_taken(p, d, s.parameter_linknames);
    apply_taken(p, d, s.parameter_initial_enable);
    long n = 0;
    t_symbol **keys = nullptr;
    // The keys are listed first and the list is walked, because apply_taken deletes entries from
    // the dictionary as it goes.
    if (dictionary_getkeys_ordered(d, &n, &keys) == 0) {
        for (long i = 0; i < n; ++i)
            apply_taken(p, d, keys[i]);
        dictionary_freekeys(d, n, keys);
    }
}

// Steps 1.2 to 1.9 of switching on: a new companion from the sources.
t_param_object *make_companion(t_object *x)
{
    const param_symbols &s = param_syms();
    t_param_object *p = param_object_new(x);
    if (!p) {
        object_error(x, "%s: could not create parameter object", object_classname(x)->s_name);
        return nullptr;
    }
    object_attach_byptr_register(p, x, s.box);
    // An object box's name and attributes are the box's: the companion
    // hears them from there.
    t_object *box = param_owner_box(x);
    // For an object that is not a user interface object the box is a separate object, so the
    // companion attaches to both. Where the box is the object itself, the attachment above is
    // enough.
    if (box && box != x && !(object_class(x)->c_flags & KIV_CLASS_FLAG_UI))
        object_attach_byptr_register(p, box, s.box);
    p->enabled = 1;
    // Stored on the object before any source is applied, so that code reached from the attribute
    // setters can already find the companion there.
    object_obex_storeflags(x, s._parameter, reinterpret_cast<t_object *>(p), HASHTAB_FLAG_KEEP);
    t_dictionary *d = merged_sources(x);
    // The order matters from here on: type enable and type, then range and exponent, then the
    // object's own range, which looks at the type, and last the value, which is converted with all
    // of them.
    apply_taken(p, d, s.parameter_type_enable);
    bool typed = apply_taken(p, d, s.parameter_type);
    apply_taken(p, d, s.parameter_mmin);
    apply_taken(p, d, s.parameter_mmax);
    apply_taken(p, d, s.parameter_exponent);
    apply_minmax(x, p, typed);
    apply_rest(p, d);
    if (d)
        object_free(d);
    // Without a type from any source, an object of a parameter class whose "hasminmax" is set
    // becomes a float parameter, and everything else a blob. The flag may have been set only just
    // now, by apply_minmax.
    if (!typed) {
        bool number = (object_class(x)->c_flags & KIV_CLASS_FLAG_PARAMETER) && object_attr_get(x, s.hasminmax) &&
                      object_attr_getlong(x, s.hasminmax) != 0;
        param_setlong(p, s.parameter_type, number ? PARAM_TYPE_FLOAT : PARAM_TYPE_BLOB);
    }
    return p;
}

// Gives the object its "valueof" attribute; false when it cannot.
bool add_valueof(t_object *x, t_param_object *p)
{
    const param_symbols &s = param_syms();
    // An attribute already there means the steps below were done before, so switching on twice
    // neither adds a second one nor attaches again.
    if (object_attr_get(x, s.valueof))
        return true;
    t_object *attr = attr_param_new(x, s.valueof, gensym("float64"), 0, Build::getter<object_valueof_get>(),
                                    Build::setter<object_valueof_set>());
    if (!attr)
        return false;
    if (object_addattr(x, attr) != 0) {
        // The attribute belongs to the object only once object_addattr succeeds; until then it has
        // to be freed here.
        object_free(attr);
        return false;
    }
    object_attach_byptr_register(x, attr, s.nobox);
    object_attr_setlong(attr, s.parameter_type_enable, p->type_enable);
    object_attr_setlong(attr, s.parameter_initial_editable, 1);
    p->valueof = attr;
    p->valueof_cached = 1;
    // An optional hook of the object's class. It comes after the standard settings, so it can
    // change them, and before the hidden attributes are shown, which read flags from this
    // attribute.
    if (zgetfn(x, s.parameter_attr_override))
        object_method(x, s.parameter_attr_override, attr);
    object_parameter_enable_dummy_attrs(x);
    return object_attr_get(x, s.valueof) != nullptr;
}

}  // namespace

extern "C" t_kiv_err object_parameter_enable_get(t_object *x, t_object *, long *ac, t_atom **av) noexcept
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    atom_setlong(*av, p ? p->enabled : 0);
    return 0;
}

// Turning on makes or revives the companion, gives the object its "valueof" attribute and then
// pushes the type and long name through the setters. Turning off marks the companion and hands it
// to object_parameter_free. A call without a value changes nothing.
extern "C" t_kiv_err object_parameter_enable_set(t_object *x, t_object *, long ac, t_atom *av) noexcept
{
    if (!x || ac < 1 || !av)
        return 0;
    const param_symbols &s = param_syms();
    t_atom_long a = atom_getlong(av);
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    if (!p) {
        // Switching off an object that has no companion must not create one. If making it fails,
        // make_companion has already posted the error.
        if (a == 0 || !(p = make_companion(x)))
            return 0;
    }
    p->enabled = a != 0 ? 1 : 0;
    if (a == 0) {
        param_setlong(p, s.parameter_bogus, 1);
        object_parameter_free(x);
        return 0;
    }
    p->owner = x;
    if (!add_valueof(x, p))
        return -1;
    // A bogus state of 1 is what switching off leaves behind, so this companion is being revived.
    // The state has to return to 0 before it can load: join_holder in paramload.cpp turns away an
    // unloaded companion whose state is not 0.
    if (p->bogus == 1) {
        object_attach_byptr_register(p, x, s.box);
        param_setlong(p, s.parameter_bogus, 0);
    }
    if (!p->loaded) {
        // Sets the type to the value it already has; the point is to run the attribute's setter,
        // which writing the field would not do.
        param_setlong(p, s.parameter_type, p->type);
        t_object *valueof = param_object_get_valueof(p);
        if (valueof) {
            object_attr_setvalueof(valueof, s.parameter_scriptname, 0, nullptr);
            // Hands the companion its own long name through the "valueof" attribute. Should a load
            // find that name empty, param_object_loadfn takes the box's varname or has a unique
            // name made.
            object_attr_setsym(valueof, s.parameter_longname, p->longname);
        }
    }
    return 0;
}

extern "C" t_kiv_err object_parameter_mappable_get(t_object *x, t_object *, long *ac, t_atom **av) noexcept
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_atom_long v = 1;
    // An object that never stored the setting counts as mappable. The value is set again here so
    // that a failed look-up cannot leave something else in it.
    if (object_obex_lookuplong(x, param_syms().parameter_mappable, &v) != 0)
        v = 1;
    atom_setlong(*av, v);
    return 0;
}

extern "C" t_kiv_err object_parameter_mappable_set(t_object *x, t_object *, long ac, t_atom *av) noexcept
{
    // Kept on the object and not on the companion, so it can be set while parameter mode is off. A
    // call without a value restores the default of 1.
    object_obex_storelong(x, param_syms().parameter_mappable, ac > 0 && av ? atom_getlong(av) : 1);
    return 0;
}

extern "C" t_kiv_err class_parameter_init(t_kivclass *c) noexcept
{
    if (!c)
        return 0;
    t_symbol *sticky = gensym("sticky_attr");
    t_atom cat;
    atom_setsym(&cat, gensym_tr("Parameter"));
    // The category sticks to the attributes added from here until class_sticky_clear. The object
    // is freed here only if the class did not take it.
    if (t_object *category = attribute_new_atoms("category", gensym("symbol"), 0, 1, &cat))
        if (class_sticky(c, sticky, gensym("category"), category) != 0)
            object_free(category);
    const attrdecl rows[] = {
        {"parameter_enable", "char", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, Build::getter<object_parameter_enable_get>(),
         Build::setter<object_parameter_enable_set>(), "style onoff|label Parameter Mode Enable|order 5|save"},
        {"parameter_mappable", "char", ATTRDECL_RW, ATTRDECL_COMPUTED, 0,
         Build::getter<object_parameter_mappable_get>(), Build::setter<object_parameter_mappable_set>(),
         "style onoff|label Visible to Mapping|order 10|default 1|save"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    // Has to come before the sticky category is cleared, so that the hidden attributes are added
    // under it as well.
    class_parameter_dummy_attr_init(c);
    class_sticky_clear(c, sticky, gensym("category"));
    return 0;
}

// ---- Hidden attributes ------------------------------------------------------------------------

namespace {

t_kiv_err annotation_name_get(t_object *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    atom_setsym(*av, p ? p->annotation_name : gensym(""));
    return 0;
}

t_kiv_err annotation_name_set(t_object *x, t_object *, long ac, t_atom *av)
{
    // The name lives on the companion. With parameter mode off there is nowhere to keep it, so it
    // is dropped and the call still succeeds.
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    if (p)
        p->annotation_name = param_atoms_to_symbol(ac, av);
    return 0;
}

// Answers for the value attribute of the same name without the leading underscore:
// "_parameter_steps" reads "parameter_steps". The 11 characters compared are the whole prefix
// "_parameter_". Without a "valueof" attribute there is nothing to read, hence -1.
t_kiv_err dummy_get(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    t_object *valueof = object_attr_get(x, param_syms().valueof);
    t_symbol *name = attr_getname(attr);
    if (!valueof || std::strncmp(name->s_name, "_parameter_", 11) != 0)
        return -1;
    return object_attr_getvalueof(valueof, gensym(name->s_name + 1), ac, av);
}

t_kiv_err dummy_set(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_object *valueof = object_attr_get(x, param_syms().valueof);
    t_symbol *name = attr_getname(attr);
    if (!valueof || std::strncmp(name->s_name, "_parameter_", 11) != 0)
        return -1;
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    // A change made while a patcher loads is the file's own state, so it does not mark the
    // parameter dirty. Neither does one to a parameter without an index (below 0) or outside the
    // host that param_in_vell tests for.
    if (p && !jpatcher_loading_eventcontext() && p->index >= 0 && param_in_vell(x))
        param_setlong(p, param_syms().parameter_dirty, 1);
    return object_attr_setvalueof(valueof, gensym(name->s_name + 1), ac, av);
}

// A long attribute attribute of a class attribute, 0 when absent.
long class_attrattr_long(t_kivclass *c, t_symbol *attr, t_symbol *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    long v = 0;
    if (class_attr_attr_get(c, attr, name) && class_attr_attr_getvalueof(c, attr, name, &ac, &av) == 0 && ac > 0 &&
        av)
        v = static_cast<long>(atom_getlong(av));
    sysmem_freeptr(av);
    return v;
}

// Returns 0 both when the twin was added and when the attribute does not qualify for one; -1 means
// a real failure.
long add_dummy_attr(t_kivclass *c, t_kivclass *ap, t_symbol *name)
{
    const param_symbols &s = param_syms();
    t_object *source = class_attr_get(ap, name);
    if (!source)
        return -1;
    bool inspector = class_attrattr_long(ap, name, s.inspector) != 0;
    // An attribute gets a twin if it is saved and visible, or if it is flagged for the inspector.
    // Saved but invisible without the inspector flag gives none; unsaved and invisible with that
    // flag still gives one.
    if ((!class_attrattr_long(ap, name, s.save) || class_attrattr_long(ap, name, s.invisible)) && !inspector)
        return 0;
    // Works on a clone, so that the new name, the forwarding methods and the removed save and
    // default settings do not touch the value attribute's own class.
    t_object *copy = object_clone(source);
    if (!copy)
        return -1;
    std::string dummy = std::string("_") + name->s_name;
    attr_setname(copy, gensym(dummy.c_str()));
    attr_setmethod(copy, gensym("get"), Build::getter<dummy_get>());
    attr_setmethod(copy, gensym("set"), Build::setter<dummy_set>());
    object_deleteattr(copy, s.save);
    object_deleteattr(copy, s.default_);
    if (class_addattr(c, copy) != 0) {
        object_free(copy);
        return -1;
    }
    // Twins start out invisible; object_parameter_enable_dummy_attrs reveals the fitting ones once
    // an object has a companion.
    attrdecl_addextras(c, dummy.c_str(), attr_gettype(copy)->s_name,
                       "invisible|category Parameter|hidefromquickref|nofreeze|dragdisabled");
    return 0;
}

void set_invisible(t_object *attr, long flag)
{
    t_atom a;
    atom_setlong(&a, flag);
    object_attr_setvalueof(attr, param_syms().invisible, 1, &a);
}

bool carries(t_object *valueof, t_symbol *name, t_symbol *flag)
{
    return object_attr_attr_get(valueof, name, flag) && object_attr_attr_getlong(valueof, name, flag) != 0;
}

// Whether the dummy of a "valueof" attribute is shown for this parameter.
bool shows_dummy(t_object *x, t_object *valueof, t_param_object *p, t_symbol *name)
{
    const param_symbols &s = param_syms();
    bool qualifies;
    // With type enable 1 or 2 every type up to blob qualifies by itself, while otherwise only
    // types up to enum do. A blob parameter and an attribute without "showforblob" therefore give
    // a visible twin at type enable 1 and a hidden one at 0.
    if (p->type_enable == 1 || p->type_enable == 2)
        qualifies = p->type <= PARAM_TYPE_BLOB || carries(valueof, name, s.showforfile);
    else
        qualifies = p->type <= PARAM_TYPE_ENUM || (p->type == PARAM_TYPE_BLOB && carries(valueof, name, s.showforblob)) ||
                    (p->type == PARAM_TYPE_FILE && carries(valueof, name, s.showforfile));
    return qualifies && (!carries(valueof, name, s.showonlyinVell9) || param_in_vell(x));
}

// The underscore twin of a value attribute's name ("parameter_steps" ->
// "_parameter_steps"): the names of the value attribute's class are made
// once, others as they come.
t_symbol *dummy_name(t_symbol *name)
{
    // Filled on the first call and constant afterwards. If the value attribute's class does not
    // exist yet at that moment the table stays empty for good, and each name is composed on
    // request, with the same result but more work.
    static const std::unordered_map<t_symbol *, t_symbol *> made = [] {
        std::unordered_map<t_symbol *, t_symbol *> m;
        long n = 0;
        t_symbol **names = nullptr;
        if (t_kivclass *ap = attr_param_class())
            class_attr_getnames(ap, &n, &names);
        for (long i = 0; i < n; ++i)
            m.emplace(names[i], gensym((std::string("_") + names[i]->s_name).c_str()));
        sysmem_freeptr(names);
        return m;
    }();
    auto it = made.find(name);
    return it != made.end() ? it->second : gensym((std::string("_") + name->s_name).c_str());
}

}  // namespace

long class_parameter_dummy_attr_init(t_kivclass *c)
{
    const param_symbols &s = param_syms();
    t_kivclass *ap = attr_param_class();
    if (!ap || !c)
        return -1;
    long n = 0;
    t_symbol **names = nullptr;
    class_attr_getnames(ap, &n, &names);
    // The result of each addition is ignored, so one attribute that cannot be copied does not keep
    // the others from getting their twins.
    for (long i = 0; i < n; ++i)
        if (std::strncmp(names[i]->s_name, "parameter_", 10) == 0 && names[i] != s.parameter_mapping_index)
            add_dummy_attr(c, ap, names[i]);
    sysmem_freeptr(names);
    // A class that declares its own "annotation_name" keeps it, and only the label below is added.
    // "annotation" is labelled where it exists but not created.
    if (!class_attr_get(c, s.annotation_name)) {
        const attrdecl row = {"annotation_name", "symbol", ATTRDECL_RW, ATTRDECL_COMPUTED, 0,
                              Build::getter<annotation_name_get>(), Build::setter<annotation_name_set>(),
                              "category Description|default \"\"|save|invisible"};
        attrdecl_add(c, row);
    }
    if (class_attr_get(c, s.annotation_name))
        attrdecl_addextras(c, "annotation_name", "symbol", "label Info View Title|basic");
    if (class_attr_get(c, s.annotation))
        attrdecl_addextras(c, "annotation", "symbol", "label Info View Text|basic");
    return 0;
}

// Needs the "valueof" attribute in place, which is why add_valueof calls it last. It only reveals;
// hiding again is left to object_parameter_disable_dummy_attrs.
void object_parameter_enable_dummy_attrs(t_object *x)
{
    const param_symbols &s = param_syms();
    t_object *valueof = object_attr_get(x, s.valueof);
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    if (valueof && p) {
        long n = 0;
        t_symbol **names = nullptr;
        object_attr_getnames(valueof, &n, &names);
        for (long i = 0; i < n; ++i) {
            t_symbol *name = names[i];
            // The twins of these three attributes are passed over and keep whatever visibility
            // they have.
            if (std::strncmp(name->s_name, "parameter_", 10) != 0 || name == s.parameter_type ||
                name == s.parameter_initial || name == s.parameter_mappable)
                continue;
            t_object *dummy = object_attr_get(x, dummy_name(name));
            if (dummy && shows_dummy(x, valueof, p, name))
                set_invisible(dummy, 0);
        }
        sysmem_freeptr(names);
    }
    // Stands outside the test above, so the annotation name is shown even without a companion or a
    // "valueof" attribute.
    if (t_object *annotation_name = object_attr_get(x, s.annotation_name))
        set_invisible(annotation_name, 0);
}

// Goes through the object's own attribute names and not those of "valueof", so it also works when
// that attribute is gone. It hides every twin, whatever the type of the parameter.
void object_parameter_disable_dummy_attrs(t_object *x)
{
    long n = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    for (long i = 0; i < n; ++i)
        if (names[i] == param_syms().annotation_name || std::strncmp(names[i]->s_name, "_parameter_", 11) == 0)
            if (t_object *attr = object_attr_get(x, names[i]))
                set_invisible(attr, 1);
    sysmem_freeptr(names);
}
