// The "valueof" attribute class: an attribute that carries the owner's
// value and whose own attributes are the inspector category "Parameter",
// each forwarding to the owner's companion, saved with the box.
#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

using Build = classbuild<t_attr_param>;

// Guards the building of the class, which attr_param_init runs through call_once. Until then klass
// is null, so code that reads klass directly, as attr_param_owner and attr_param_clone do, doesn't
// build it.
struct AttrParamState {
    std::once_flag once;
    t_kivclass *klass = nullptr;  // set once, when first asked for
};
AttrParamState s_attrparam;

// Looks the companion up from the owner on each call instead of keeping a pointer, so the
// accessors follow whatever companion the owner has at that moment. Null without an attribute or
// an owner; the accessors below test the result before using it.
t_param_object *companion(t_attr_param *x)
{
    return x && x->owner ? param_object_cast(object_parameter_getparameter(x->owner)) : nullptr;
}

// ---- Field and forwarding accessors ---------------------------------------------------

struct field_row {
    // Points at the member of param_symbols, not at the symbol itself, so the table needs no
    // symbol to exist when it is set up; field_of reads the symbol at lookup time.
    t_symbol *param_symbols::*name;
    // Picks the cast in field_get and the setter in field_set. It must match the field's declared
    // type in t_param_object, since the offset alone carries no type: an 'l' on a 32-bit field
    // would read eight bytes.
    char kind;  // 'l' 64-bit, 'i' 32-bit, 'c' byte, 'd' double, 's' symbol
    size_t offset;
};

#define FIELD(n, k, f) {&param_symbols::n, k, offsetof(t_param_object, f)}
// A row here is what lets field_get and field_set serve an attribute. An attribute declared in
// add_rows with those accessors but absent from this table would read no field and ignore sets.
const field_row kFields[] = {
    FIELD(parameter_order, 'l', order),
    FIELD(parameter_index, 'l', index),
    FIELD(parameter_lmin, 'd', lmin),
    FIELD(parameter_lmax, 'd', lmax),
    FIELD(parameter_modmin, 'd', modmin),
    FIELD(parameter_modmax, 'd', modmax),
    FIELD(parameter_initial_enable, 'c', initial_enable),
    FIELD(parameter_unitstyle, 'i', unitstyle),
    FIELD(parameter_exponent, 'd', exponent),
    FIELD(parameter_steps, 'l', steps),
    FIELD(parameter_speedlim, 'd', speedlim),
    FIELD(parameter_defer, 'c', defer),
    FIELD(parameter_info, 's', info),
    FIELD(parameter_annotation_name, 's', annotation_name),
    FIELD(parameter_invisible, 'c', invisible),
    FIELD(parameter_mapping_index, 'l', mapping_index),
};
#undef FIELD

// Compares symbol pointers, which works because symbols are interned: equal names are the same
// pointer. A name outside the table gives null, and both callers then leave the companion alone.
const field_row *field_of(t_symbol *name)
{
    const param_symbols &s = param_syms();
    for (const field_row &r : kFields)
        if (s.*r.name == name)
            return &r;
    return nullptr;
}

// One getter for the whole table: the attribute's own name selects the row, and the row's offset
// and kind say where and how to read. For parameter_unitstyle it reads an int32_t at the offset of
// unitstyle and answers a long.
t_kiv_err field_get(t_attr_param *x, t_object *attr, long *ac, t_atom **av)
{
    // Has to succeed before *av is written, as it readies the answer for one atom. The getters
    // that make their own one-atom answer start the same way and pass a failure on as -1.
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_param_object *p = companion(x);
    const field_row *r = field_of(attr_getname(attr));
    if (!p || !r)
        return 0;
    // The offset counts bytes, so it is added to a char pointer before the cast to the field's
    // type.
    const char *base = reinterpret_cast<const char *>(p) + r->offset;
    switch (r->kind) {
    case 'l': atom_setlong(*av, *reinterpret_cast<const t_atom_long *>(base)); break;
    case 'i': atom_setlong(*av, *reinterpret_cast<const int32_t *>(base)); break;
    case 'c': atom_setlong(*av, *base); break;
    case 'd': atom_setfloat(*av, *reinterpret_cast<const double *>(base)); break;
    default: atom_setsym(*av, *reinterpret_cast<t_symbol *const *>(base)); break;
    }
    return 0;
}

// Reading goes straight to memory, but writing goes through the companion's attribute setters by
// name, so kind only selects the conversion here: 'd' sets a float, 's' hands the atom over, and
// 'l', 'i' and 'c' set a long. No companion, no row or no atom is a quiet 0.
t_kiv_err field_set(t_attr_param *x, t_object *attr, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    const field_row *r = field_of(attr_getname(attr));
    if (!p || !r || ac < 1 || !av)
        return 0;
    t_symbol *name = attr_getname(attr);
    if (r->kind == 'd')
        param_setfloat(p, name, atom_getfloat(av));
    else if (r->kind == 's')
        object_attr_setvalueof(p, name, 1, av);
    else
        param_setlong(p, name, atom_getlong(av));
    return 0;
}

// For attributes the companion answers itself. ac and av pass through untouched, so an answer may
// have many atoms, as parameter_enum needs; without a companion they stay as the caller gave them
// and the result is still 0.
t_kiv_err forward_get(t_attr_param *x, t_object *attr, long *ac, t_atom **av)
{
    t_param_object *p = companion(x);
    return p ? object_attr_getvalueof(p, attr_getname(attr), ac, av) : 0;
}

t_kiv_err forward_set(t_attr_param *x, t_object *attr, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    return p ? object_attr_setvalueof(p, attr_getname(attr), ac, av) : 0;
}

// ---- Accessors of their own ----------------------------------------------------------------

t_kiv_err linknames_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_param_object *p = companion(x);
    atom_setlong(*av, p ? p->linknames : 0);
    return 0;
}

// Turning the link on makes the two names agree at once. The scripting name wins when there is
// one: with scripting name "cutoff" and long name "Freq" the long name becomes "cutoff". With an
// empty scripting name the long name is copied the other way. Turning it off changes neither name.
t_kiv_err linknames_set(t_attr_param *x, t_object *, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    if (!p || ac < 1 || !av)
        return 0;
    const param_symbols &s = param_syms();
    // Stored before the names are touched, because scriptname_set reads this flag to decide
    // whether the long name has to follow.
    p->linknames = atom_getlong(av) != 0 ? 1 : 0;
    if (!p->linknames)
        return 0;
    t_symbol *script = object_attr_getsym(x, s.parameter_scriptname);
    if (!script || script == gensym(""))
        object_attr_setsym(x, s.parameter_scriptname, object_attr_getsym(x, s.parameter_longname));
    else
        object_attr_setsym(x, s.parameter_longname, script);
    return 0;
}

// The box containing the patcher, or the box of the object the patcher is
// associated with (then `assoc` is set).
t_object *containing_box(t_object *p, t_object **assoc)
{
    *assoc = nullptr;
    if (t_object *box = jpatcher_get_box(p))
        return box;
    t_object *o = nullptr;
    // The patcher is asked only if it has the method; the answer comes back through o, which stays
    // null otherwise.
    if (zgetfn(p, param_syms().getassoc))
        object_method(p, param_syms().getassoc, &o);
    t_object *box = nullptr;
    // assoc is set only together with a box that was found, so path_get can take a non-null assoc
    // to mean that the patcher hangs on an object and may have an index within it.
    if (o && object_obex_lookup(o, param_syms().B, &box) == 0 && box) {
        *assoc = o;
        return box;
    }
    return nullptr;
}

// The path of ids from the top patcher down to the owner's box.
t_kiv_err path_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    // Built from the inside outwards: the text starts as the id of the owner's box, and each round
    // puts the id of the enclosing box in front. An owner in "obj-3" inside a patcher whose box is
    // "obj-7" gives "obj-7::obj-3".
    const param_symbols &s = param_syms();
    std::string text;
    t_object *box = nullptr;
    if (x->owner && object_obex_lookup(x->owner, s.B, &box) == 0 && box)
        if (t_symbol *id = jbox_get_id(box))
            text = id->s_name;
    t_object *p = x->owner ? param_owner_patcher(x->owner) : nullptr;
    constexpr size_t kMax = 2047;
    // Ends normally at the top patcher, for which containing_box finds no box. The two error exits
    // leave text as it was after the last good round, so the answer is then the inner part of the
    // path and the call still returns 0.
    while (p) {
        t_object *assoc = nullptr;
        t_object *outer = containing_box(p, &assoc);
        if (!outer)
            break;
        t_symbol *id = jbox_get_id(outer);
        if (!id || !*id->s_name) {
            object_error(x->owner, "error constructing path for parameter object");
            break;
        }
        long n = 0;
        // Only a patcher reached through an associated object has an index. Index 2 turns "obj-7"
        // into "obj-7.2"; 0 or less adds no suffix.
        if (assoc && zgetfn(assoc, s.getindex))
            n = static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(assoc, s.getindex, assoc, p)));
        std::string next = std::string(id->s_name) + (n > 0 ? "." + std::to_string(n) : std::string()) + "::" + text;
        // Tested on the finished candidate, before text is replaced, so text itself doesn't grow
        // past kMax through this loop.
        if (next.size() > kMax) {
            object_error(x->owner, "error constructing path for parameter object");
            break;
        }
        text = next;
        p = jpatcher_get_parentpatcher(p);
    }
    atom_setsym(*av, gensym(text.c_str()));
    return 0;
}

// The path is derived from box ids when read, so a set is accepted and dropped without an error.
t_kiv_err path_set(t_attr_param *, t_object *, long, t_atom *) { return 0; }

t_kiv_err type_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_param_object *p = companion(x);
    atom_setlong(*av, p ? p->type : 0);
    return 0;
}

// The type may be changed only while type_enable is 1 or 2, and at 1 nothing above PARAM_TYPE_ENUM
// gets through, in line with the shorter value list type_enable_set installs. A refused type
// returns 0, so the caller sees no error.
t_kiv_err type_set(t_attr_param *x, t_object *, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    if (!p || ac < 1 || !av || (p->type_enable != 1 && p->type_enable != 2))
        return 0;
    t_atom_long t = atom_getlong(av);
    if (p->type_enable == 1 && t > PARAM_TYPE_ENUM)
        return 0;
    param_setlong(p, param_syms().parameter_type, t);
    return 0;
}

t_kiv_err type_enable_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_param_object *p = companion(x);
    // Without a companion the answer is 2, the setting under which type_set has no upper limit on
    // the type.
    atom_setlong(*av, p ? p->type_enable : 2);
    return 0;
}

// Sets how the owner's _parameter_type attribute appears: shown for 1 and 2, hidden otherwise,
// with Blob among its values from 2 up. The tests use the value as given and only the stored one
// is clamped to 0..3: 5 hides the attribute, offers Blob and is stored as 3, while -1 hides it,
// leaves Blob out and is stored as 0.
t_kiv_err type_enable_set(t_attr_param *x, t_object *, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    if (!p || ac < 1 || !av)
        return 0;
    const param_symbols &s = param_syms();
    t_atom_long v = atom_getlong(av);
    t_object *owner = x->owner;
    bool visible = v == 1 || v == 2;
    // The old visibility and width must be read here, before the calls below overwrite the
    // invisible flag and type_enable; later the comparison would find no change.
    bool was_visible = object_attr_attr_getlong(owner, s._parameter_type, s.invisible) == 0;
    bool was_wide = p->type_enable >= 2;
    t_atom flag;
    atom_setlong(&flag, visible ? 0 : 1);
    object_attr_attr_setvalueof(owner, s._parameter_type, s.invisible, 1, &flag);
    long ec = 0;
    t_atom *ev = nullptr;
    // With ec and ev empty, atom_setparse allocates the atoms, so they are freed here once the
    // attribute has been given them.
    atom_setparse(&ec, &ev, v < 2 ? "Float Int Enum" : "Float Int Enum Blob");
    object_attr_attr_setvalueof(owner, s._parameter_type, s.enumvals, ec, ev);
    sysmem_freeptr(ev);
    // The disabled state is rewritten only when visibility or width changes. Going from 1 to 2
    // keeps the attribute visible but widens the list, so it is enabled again; setting 1 twice
    // leaves a disabled state set elsewhere alone.
    if (visible != was_visible || (v >= 2) != was_wide)
        object_attr_setdisabled(owner, s._parameter_type, visible ? 0 : 1);
    p->type_enable = static_cast<char>(v < 0 ? 0 : v > 3 ? 3 : v);
    // The field was written directly, not through the attribute, so the touch is what tells
    // listeners of the change.
    object_attr_touch(p, s.parameter_type_enable);
    return 0;
}

// Goes past the companion to the owner's own "valueof", so parameter_kivval reads and sets the
// same value as the owner's attribute.
t_kiv_err kivval_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    return x->owner ? object_attr_getvalueof(x->owner, param_syms().valueof, ac, av) : 0;
}

t_kiv_err kivval_set(t_attr_param *x, t_object *, long ac, t_atom *av)
{
    return x->owner ? object_attr_setvalueof(x->owner, param_syms().valueof, ac, av) : 0;
}

t_kiv_err vellval_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_param_object *p = companion(x);
    atom_setfloat(*av, p ? p->vellval : 0.0);
    return 0;
}

// Calls the companion's setter function directly instead of setting the attribute, so the
// notifications are sent by hand. The second one names parameter_kivval, so that whatever displays
// that attribute refreshes along with this one.
t_kiv_err vellval_set(t_attr_param *x, t_object *attr, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    if (!p || ac < 1 || !av)
        return 0;
    param_object_parameter_vellval_setter(p, atom_getfloat(av));
    object_notify(p, param_syms().attr_modified, attr);
    object_notify(p, param_syms().attr_modified, object_attr_get(p, param_syms().parameter_kivval));
    return 0;
}

t_kiv_err initial_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    t_param_object *p = companion(x);
    return p ? object_attr_getvalueof(p, param_syms().parameter_initial, ac, av) : 0;
}

// Setting an initial value also switches initial_enable: atoms turn it on, an empty list turns it
// off. If the companion refuses the atoms, the switch stays as it was.
t_kiv_err initial_set(t_attr_param *x, t_object *, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    if (!p)
        return 0;
    const param_symbols &s = param_syms();
    if (object_attr_setvalueof(p, s.parameter_initial, ac, av) != 0)
        return 0;
    char before = p->initial_enable;
    if (ac > 0 && !p->initial_enable)
        p->initial_enable = 1;
    else if (ac < 1 && p->initial_enable)
        p->initial_enable = 0;
    // Announced only on a real change: the first value given while initial_enable is 0 makes it 1
    // and touches it, and a second value leaves it at 1 without a touch.
    if (before != p->initial_enable)
        object_attr_touch(p, s.parameter_initial_enable);
    return 0;
}

// There is no field behind this one. The state is the "inspector" attribute of this object's
// parameter_initial, and 1 is answered when that attribute is absent.
t_kiv_err initial_editable_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    const param_symbols &s = param_syms();
    bool has = object_attr_attr_get(x, s.parameter_initial, s.inspector) != nullptr;
    atom_setlong(*av, has ? object_attr_attr_getlong(x, s.parameter_initial, s.inspector) : 1);
    return 0;
}

// Keeps two opposite flags in step: "inspector" on this object's parameter_initial and "invisible"
// on the owner's _parameter_initial. The owner's flag is written only when the two disagree:
// editable with invisible 1 sets it to 0, not editable with invisible 0 sets it to 1.
t_kiv_err initial_editable_set(t_attr_param *x, t_object *, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    if (!p || !p->owner || ac < 1 || !av)
        return 0;
    const param_symbols &s = param_syms();
    t_atom_long a = atom_getlong(av);
    t_atom v;
    atom_setlong(&v, a);
    object_attr_attr_setvalueof(x, s.parameter_initial, s.inspector, 1, &v);
    t_atom_long b = object_attr_attr_getlong(p->owner, s._parameter_initial, s.invisible);
    if (a && b) {
        atom_setlong(&v, 0);
        object_attr_attr_setvalueof(p->owner, s._parameter_initial, s.invisible, 1, &v);
    } else if (!a && !b) {
        atom_setlong(&v, 1);
        object_attr_attr_setvalueof(p->owner, s._parameter_initial, s.invisible, 1, &v);
    }
    return 0;
}

// Null when there is no owner or the owner has no box registered; scriptname_get then answers an
// empty symbol and scriptname_set fails.
t_object *owner_box(t_attr_param *x)
{
    t_object *box = nullptr;
    if (x->owner && object_obex_lookup(x->owner, param_syms().B, &box) == 0)
        return box;
    return nullptr;
}

// The scripting name lives on the box, not in the companion, so it is read from there each time,
// and an unnamed box answers the empty symbol instead of null.
t_kiv_err scriptname_get(t_attr_param *x, t_object *, long *ac, t_atom **av)
{
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    t_object *box = owner_box(x);
    t_symbol *name = box ? jbox_get_varname(box) : nullptr;
    atom_setsym(*av, name ? name : gensym(""));
    return 0;
}

// The base of a new scripting name: the box's class, or for an object box
// the object's help name (its class name without one).
t_symbol *scriptname_base(t_attr_param *x, t_object *box)
{
    const param_symbols &s = param_syms();
    t_symbol *boxclass = object_classname(box);
    // Boxes of class newobj share that one class whatever object they hold, so its name would tell
    // nothing about the object; other box classes serve as the base directly.
    if (boxclass != s.newobj)
        return boxclass;
    if (zgetfn(x->owner, s.helpname)) {
        // Zeroed first, so a method that writes nothing leaves an empty text and the class name is
        // used. The last byte is reset after the call, which ends the string at 256 characters at
        // most.
        char text[257] = {0};
        object_method(x->owner, s.helpname, text);
        text[256] = 0;
        if (*text)
            return gensym(text);
    }
    return object_classname(x->owner);
}

// A symbol names the box, unless it already has that name. No atoms at all names an unnamed box
// with a unique name built from scriptname_base, and leaves a named box as it is. An atom of
// another type changes nothing. Unlike most setters here, it returns -1 without a companion or a
// box.
t_kiv_err scriptname_set(t_attr_param *x, t_object *, long ac, t_atom *av)
{
    t_param_object *p = companion(x);
    t_object *box = owner_box(x);
    if (!p || !box)
        return -1;
    t_symbol *current = jbox_get_varname(box);
    bool unnamed = !current || current == gensym("");
    if (ac > 0 && av && atom_gettype(av) == A_SYM) {
        if (atom_getsym(av) != current)
            jbox_set_varname(box, atom_getsym(av));
    } else if (ac < 1 && unnamed) {
        t_object *patcher = param_owner_patcher(x->owner);
        if (patcher)
            jbox_set_varname(box, jpatcher_uniqueboxname(patcher, scriptname_base(x, box)));
    }
    // Setting the link to 1 again runs linknames_set, which finds the new scripting name and
    // copies it to the long name.
    if (p->linknames)
        object_attr_setlong(x, param_syms().parameter_linknames, 1);
    return 0;
}

#define GET(fn) Build::getter<fn>()
#define SET(fn) Build::setter<fn>()
constexpr long C = ATTRDECL_COMPUTED;
// The position in this list, counted from 0, is the value parameter_unitstyle holds, so inserting
// or moving an entry changes the meaning of saved values. "Native (Type)" is entry 10, the default
// given in add_rows. Names with spaces need their quotes to stay one entry.
constexpr const char *kUnitStyles =
    "Int Float \"Time (ms)\" \"Frequency (Hz)\" \"Loudness (dB)\" \"Percent (%)\" Pan Semitone \"Midi Note\" Custom "
    "\"Native (Type)\"";

// Releases the attribute's own parts. The owner is only pointed at and is left alone.
t_kiv_err attr_param_free(t_attr_param *x)
{
    attr_object_delete(reinterpret_cast<t_object *>(x));
    return 0;
}

// The class's constructor passes straight on to attr_param_new, so an object made through the
// class gets the same attribute attributes as one made by a direct call.
void *attr_param_new_method(t_object *owner, t_symbol *name, t_symbol *type, long flags, method get, method set)
{
    return attr_param_new(owner, name, type, flags, get, set);
}

// Allocates a bare object instead of calling attr_param_new, since the name, type, accessors and
// attributes are to come from the original. The clone keeps the same owner and so forwards to the
// same companion.
t_object *attr_param_clone(t_attr_param *x)
{
    auto *made = static_cast<t_attr_param *>(object_alloc(s_attrparam.klass));
    if (!made)
        return nullptr;
    // Copies from name to the end of t_attr and so spares the object header before it, which
    // object_alloc has already filled in for the new object. The owner lies outside t_attr and is
    // copied separately.
    std::memcpy(&made->attr.name, &x->attr.name, sizeof(t_attr) - offsetof(t_attr, name));
    made->owner = x->owner;
    attr_object_clone(reinterpret_cast<t_object *>(x), reinterpret_cast<t_object *>(made));
    return reinterpret_cast<t_object *>(made);
}

// Declares the attributes of the attribute itself. The accessor pair follows from where the value
// lives: field_get and field_set need a row of the same name in kFields, forward_get and
// forward_set need the companion to have the attribute, and the others use accessors of their own.
void add_rows(t_kivclass *c)
{
    // Kept in a local string because the unit style row holds only its c_str(); it has to live
    // until the loop below has added the rows.
    const std::string units = std::string("label Unit Style|order 90|disabled 0|style enumindex|enumvals ") +
                              kUnitStyles + "|basic|save|default 10";
    const attrdecl rows[] = {
        {"parameter_order", "long", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Order|order 15|disabled 0|showforblob 1|showforfile 1|save|default 0"},
        {"parameter_linknames", "char", ATTRDECL_RW, C, 0, GET(linknames_get), SET(linknames_set),
         "label Link to Scripting Name|order 20|disabled 0|style onoff|save|default 0"},
        {"parameter_longname", "symbol", ATTRDECL_RW, C, 0, GET(forward_get), SET(forward_set),
         "label Long Name|order 25|disabled 0|showforblob 1|showforfile 1|basic|save"},
        {"parameter_shortname", "symbol", ATTRDECL_RW, C, 0, GET(forward_get), SET(forward_set),
         "label Short Name|order 30|disabled 0|showforblob 1|basic|save"},
        {"parameter_index", "long", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set), ""},
        {"parameter_path", "symbol", ATTRDECL_RW, C, 0, GET(path_get), SET(path_set), ""},
        {"parameter_type", "long", ATTRDECL_RW, C, 0, GET(type_get), SET(type_set),
         "label Type|order 35|style enumindex|enumvals Float Int Enum|basic|save"},
        {"parameter_type_enable", "char", ATTRDECL_RW, C, 0, GET(type_enable_get), SET(type_enable_set),
         "invisible|default 1"},
        {"parameter_mmin", "float64", ATTRDECL_RW, C, 0, GET(forward_get), SET(forward_set),
         "label Min|order 40|disabled 0|invisible|save|default 0"},
        {"parameter_mmax", "float64", ATTRDECL_RW, C, 0, GET(forward_get), SET(forward_set),
         "label Max|order 45|disabled 0|invisible|save|default 127"},
        {"parameter_kivval", "atom", ATTRDECL_RW, C, 256, GET(kivval_get), SET(kivval_set), ""},
        {"parameter_enum", "atom", ATTRDECL_RW, C, 256, GET(forward_get), SET(forward_set),
         "label Enumeration Values|invisible|save"},
        {"parameter_range", "atom", ATTRDECL_RW, C, 256, GET(forward_get), SET(forward_set),
         "label Range/Enum|order 50|inspector 1|disabled 0|basic"},
        {"parameter_enum_icons", "atom", ATTRDECL_RW, C, 256, GET(forward_get), SET(forward_set),
         "label Enumeration Icons|order 55|disabled 1|save"},
        {"parameter_lmin", "float64", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set), ""},
        {"parameter_lmax", "float64", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set), ""},
        {"parameter_vellval", "float64", ATTRDECL_RW, C, 0, GET(vellval_get), SET(vellval_set), ""},
        {"parameter_modmode", "long", ATTRDECL_RW, C, 0, GET(forward_get), SET(forward_set),
         "label Modulation Mode|order 60|disabled 0|style enumindex|enumvals None Unipolar Bipolar Additive "
         "Absolute|save|default 0"},
        {"parameter_modmin", "float64", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Modulation Min|order 65|disabled 0|invisible|save|default 0"},
        {"parameter_modmax", "float64", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Modulation Max|order 70|disabled 0|invisible|save|default 127"},
        {"parameter_modrange", "atom", ATTRDECL_RW, C, 2, GET(forward_get), SET(forward_set),
         "label Modulation Range|order 75|inspector 1|disabled 1"},
        {"parameter_initial_enable", "char", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Initial Enable|order 80|disabled 0|style onoff|showforblob 1|showforfile 1|basic|save|default 0"},
        {"parameter_initial", "atom", ATTRDECL_RW, C, 256, GET(initial_get), SET(initial_set),
         "label Initial Value|order 85|showforblob 1|showforfile 1|inspector 1|basic|save"},
        {"parameter_initial_editable", "char", ATTRDECL_RW, C, 0, GET(initial_editable_get),
         SET(initial_editable_set), "inspector 0|default 1"},
        {"parameter_unitstyle", "long", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set), units.c_str()},
        {"parameter_units", "symbol", ATTRDECL_RW, C, 0, GET(forward_get), SET(forward_set),
         "label Custom Units|order 95|disabled 0|save|default \"\""},
        {"parameter_exponent", "float64", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Exponent|order 100|disabled 0|save|default 1"},
        {"parameter_steps", "long", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Steps|order 105|disabled 0|save|default 0"},
        {"parameter_speedlim", "float64", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Update Limit (ms)|order 110|disabled 0|save|default 1"},
        {"parameter_defer", "char", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Defer Automation Output|order 115|disabled 0|style onoff|save|default 0"},
        {"parameter_invisible", "char", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Parameter Visibility|order 125|disabled 0|style enumindex|enumvals \"Automated and Stored\" "
         "\"Stored Only\" \"Hidden\"|showforblob 1|save|default 0"},
        {"parameter_info", "symbol", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Info View Text|order 120|disabled 0|invisible|save|default \"\""},
        {"parameter_annotation_name", "symbol", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Info View Title|order 0|disabled 0|invisible|save|default \"\""},
        {"parameter_scriptname", "symbol", ATTRDECL_RW, C, 0, GET(scriptname_get), SET(scriptname_set),
         "invisible"},
        {"parameter_mapping_index", "long", ATTRDECL_RW, C, 0, GET(field_get), SET(field_set),
         "label Automapping Index|order 130|disabled 0|showonlyinVell9 1|save|default 0"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
}

}  // namespace

// The class is built when a class first declares parameter attributes or
// an object first switches to parameter mode: a start-up that does
// neither does not build it.
long attr_param_init()
{
    // Threads arriving together wait until one has finished the build. klass is assigned last,
    // after the methods and rows are added and the class is registered.
    std::call_once(s_attrparam.once, [] {
        auto b = Build::make<attr_param_new_method, attr_param_free, A_CANT>("attr_param");
        attr_setup_class(b.klass());
        b.addmethod<attr_param_clone, A_CANT>("object_clone");
        add_rows(b.klass());
        b.registerclass("nobox");
        s_attrparam.klass = b.klass();
    });
    return 0;
}

t_kivclass *attr_param_class()
{
    attr_param_init();
    return s_attrparam.klass;
}

// The cast is valid only for objects of exactly this class, hence the class test first; null or
// another kind of attribute gives null. It reads klass without building the class, as no such
// attribute can exist before it is built.
t_object *attr_param_owner(t_object *attr)
{
    return attr && object_class(attr) == s_attrparam.klass ? reinterpret_cast<t_attr_param *>(attr)->owner : nullptr;
}

// The attribute attributes every "valueof" carries: not listed itself, not
// saved as a value, its own saved attributes saved with the box.
t_object *attr_param_new(t_object *owner, t_symbol *name, t_symbol *type, long flags, method get, method set)
{
    if (!attr_param_class())
        return nullptr;
    auto *x = static_cast<t_attr_param *>(object_alloc(s_attrparam.klass));
    if (!x)
        return nullptr;
    attr_object_setup(reinterpret_cast<t_object *>(x), name ? name->s_name : "", type, flags, get, set);
    // A plain pointer, not owned; every forwarding accessor starts from it.
    x->owner = owner;
    t_object *o = reinterpret_cast<t_object *>(x);
    // Made from atoms held ready: every switch to parameter mode makes one,
    // and reading the values from text cost as much as the rest of it.
    struct attrattr_row {
        const char *name;
        t_symbol *type;
        t_atom value;
    };
    // Filled on the first call and shared by later ones. The initialisation of a function-local
    // static is thread-safe in C++, so it needs no lock of its own.
    static const std::array<attrattr_row, 6> rows = [] {
        t_symbol *l = gensym("long");
        t_symbol *sym = gensym("symbol");
        std::array<attrattr_row, 6> r{{{"invisible", l, {}},
                                       {"label", sym, {}},
                                       {"save", l, {}},
                                       {"category", sym, {}},
                                       {"default", l, {}},
                                       {"attr_attr_save", l, {}}}};
        // The indices follow the row order above: r[1] is "label", r[3] is "category". A row
        // inserted in the middle shifts them, and the type given in each row must match the setter
        // used here.
        atom_setlong(&r[0].value, 1);
        atom_setsym(&r[1].value, gensym("Parameter Value"));
        atom_setlong(&r[2].value, 0);
        atom_setsym(&r[3].value, gensym("Parameter"));
        atom_setlong(&r[4].value, 0);
        atom_setlong(&r[5].value, 1);
        return r;
    }();
    for (const attrattr_row &row : rows) {
        // The shared rows are const, while the call takes a pointer to a modifiable atom, so each
        // attribute is made from a copy.
        t_atom a = row.value;
        object_addattr_atoms(o, row.name, row.type, 0, 1, &a);
    }
    return o;
}
