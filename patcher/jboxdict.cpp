// The box record: the dictionary a box is saved as and made again from.
//
// Writing keeps a fixed key order; the saved, instance and placeholder
// attributes go in byte order of their names (the attribute table is a
// hash table keyed by symbol addresses, whose walk would change from run to
// run). Reading replaces the patcher's arguments ("#1" to "#9") in the text
// and in the values, and freezes what it replaced so the "#" form is what
// the box saves again.
#include <cstring>
#include <initializer_list>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atombuf.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/savedattr.h"
#include "kiv/services.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/savedattr_internal.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }
t_symbol *empty() { return gensym(""); }

// The patcher's arguments (its "arguments" attribute): a new block the
// caller frees, or none.
struct Arguments {
    // Both start empty, so with no patcher, or a patcher without the attribute, any() is false and
    // the destructor has nothing to free.
    long ac = 0;
    t_atom *av = nullptr;
    explicit Arguments(t_object *patcher)
    {
        // av goes in as null and comes back as a new block. On failure only the count is reset:
        // any() then says no, while the destructor still releases whatever av holds.
        if (patcher && object_attr_get(patcher, sym("arguments")) &&
            object_attr_getvalueof(patcher, sym("arguments"), &ac, &av) != 0)
            ac = 0;
    }
    ~Arguments() { sysmem_freeptr(av); }
    // Each instance frees its av, so a copy would free the same block twice.
    Arguments(const Arguments &) = delete;
    Arguments &operator=(const Arguments &) = delete;
    bool any() const { return ac > 0 && av; }
};

// Returns null when d is null, or when the key is missing or holds something other than a
// dictionary. The result still belongs to d, so callers must not free it.
t_dictionary *subdictionary(t_dictionary *d, const char *key)
{
    t_object *sub = nullptr;
    if (!d || !dictionary_entryisdictionary(d, sym(key)) || dictionary_getdictionary(d, sym(key), &sub) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

// Marks the box's attribute as frozen by argument substitution: it keeps
// saving the value it had before.
void autofreeze(t_jbox *b, t_symbol *name, long ac, t_atom *av)
{
    // Nothing is marked when the box has no attribute of this name or when enforcelocal fails, so
    // the three marks below are put on together or not at all.
    if (!object_attr_get(b, name) || object_attr_enforcelocal(b, name) != 0)
        return;
    t_atom one;
    atom_setlong(&one, 1);
    // The marks work together on the next save: "frozen" makes write_attribute write the frozen
    // value, "autofrozen" keeps the name out of "frozen_box_attributes", and "freezevalue" holds
    // the atoms from before the substitution. With 440 as first argument, a value "#1" acts as 440
    // in the box and is saved as "#1".
    object_attr_addattr_atoms(b, name->s_name, "frozen", sym("long"), 0, 1, &one);
    object_attr_addattr_atoms(b, name->s_name, "autofrozen", sym("long"), 0, 1, &one);
    object_attr_addattr_atoms(b, name->s_name, "freezevalue", sym("atom"), 0, ac, av);
}

// ---- Reading, step by step ----------------------------------------------------------------

// The text into the atoms, the patcher's arguments replaced; true when the
// text went into the atoms.
bool read_text(t_jbox *b, t_dictionary *d, const Arguments &args)
{
    const char *text = nullptr;
    // The record's own "text" wins; the one inside a "textfield" dictionary is only looked at when
    // the first is missing.
    if (dictionary_getstring(d, sym("text"), &text) != 0)
        if (t_dictionary *tf = subdictionary(d, "textfield"))
            dictionary_getstring(tf, sym("text"), &text);
    // Without box atoms the text is left in the record. Returning false tells the caller so, and
    // replace_arguments then treats "text" like any other key unless the class has the text field
    // flag.
    if (!text || !b->boxatoms)
        return false;
    t_symbol *cls = nullptr;
    // A record without "kivclass" leaves cls null, which never equals the "newobj" symbol, so the
    // box does not count as an object box.
    dictionary_getsym(d, sym("kivclass"), &cls);
    b->objectbox = cls == sym("newobj") ? 1 : 0;
    char *src = const_cast<char *>(text);
    atombuf_text_flags(&b->boxatoms, &src, -1, b->objectbox ? 3 : 0);
    // The typed text is kept only when a "#" argument was really replaced. For other boxes there
    // is no "frozen_text", and write_text builds the text from the atoms.
    if (args.any() && b->boxatoms && atombuf_replacepoundargs(b->boxatoms, args.ac, args.av)) {
        // The text as typed, to save again instead of the replaced atoms.
        t_atom a;
        atom_setobj(&a, string_new(text));
        // Once added, the string belongs to the attribute; it is freed here only when adding it
        // failed.
        if (object_addattr_atoms(b, "frozen_text", sym("object"), 0, 1, &a) == 0)
            object_attr_addattr_parse(b, "frozen_text", "invisible", sym("long"), 0, "1");
        else
            object_free(static_cast<t_object *>(atom_getobj(&a)));
    }
    return true;
}

void replace_arguments(t_jbox *b, t_dictionary *d, const Arguments &args, bool skiptext)
{
    long count = 0;
    t_symbol **keys = nullptr;
    // The keys are listed before the loop, so adding "replaced_args" to d further down does not
    // disturb the walk.
    dictionary_getkeys_ordered(d, &count, &keys);
    t_dictionary *replaced = nullptr;
    t_symbol *replacedkey = sym("replaced_args");
    for (long i = 0; i < count; ++i) {
        // "replaced_args" holds values in their "#" form, and substituting inside it would lose
        // just what it is there to keep. "text" is skipped when read_text has already dealt with
        // it or when it belongs to a text field.
        if (keys[i] == replacedkey || (skiptext && keys[i] == sym("text")))
            continue;
        long oac = 0;
        t_atom *oav = nullptr;
        // A zero result means nothing was replaced under this key. Otherwise d now holds the new
        // value and oav the old atoms, which are ours to free. With 12 as first argument, a
        // "fontsize" of "#1" becomes 12 in d and oav holds "#1".
        if (!dictionary_replaceargs(d, keys[i], args.ac, args.av, '#', 0, &oac, &oav))
            continue;
        // Made at the first replaced key, so a record without "#" values gains no empty entry. If
        // it can't be made or added, replaced stays null and the next replaced key tries again;
        // the attribute is frozen either way.
        if (!replaced && (replaced = dictionary_new())) {
            dictionary_readonly(replaced, 1);
            if (dictionary_appenddictionary(d, replacedkey, reinterpret_cast<t_object *>(replaced)) != 0) {
                object_free(replaced);
                replaced = nullptr;
            }
        }
        if (replaced)
            dictionary_appendatoms(replaced, keys[i], oac, oav);
        autofreeze(b, keys[i], oac, oav);
        sysmem_freeptr(oav);
    }
    dictionary_freekeys(d, count, keys);
}

// Sets the attribute from the record (the class prototype standing in for
// a key it lacks); a name the box has no attribute for is skipped.
void set_from(t_jbox *b, t_dictionary *d, const char *key)
{
    if (object_attr_get(b, sym(key)))
        dictionary_getattribute(d, sym(key), sym(key), jbox_obj(b));
}

// The prototype is asked only when the record lacks the key, so a bad rectangle in the record is
// not mended from the prototype. The third and fourth atoms are width and height, and both must be
// above zero: "10 20 0 22" fails, and "presentation_rect" is then not set at all.
bool has_area(t_dictionary *d, t_dictionary *proto, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym(key), &ac, &av) != 0 && dictionary_getatoms(proto, sym(key), &ac, &av) != 0)
        return false;
    return ac >= 4 && av && atom_getfloat(av + 2) > 0 && atom_getfloat(av + 3) > 0;
}

// A record with only "rect" means it as the patching rectangle.
void patching_rect_from_rect(t_jbox *b, t_dictionary *d, t_dictionary *proto, bool mutable_record)
{
    // Only the record is asked here. A "patching_rect" in the prototype does not keep the record's
    // own "rect" from being used.
    if (dictionary_hasentry(d, sym("patching_rect")))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym("rect"), &ac, &av) != 0 && dictionary_getatoms(proto, sym("rect"), &ac, &av) != 0)
        return;
    if (ac < 4 || !av)
        return;
    // A record of the box's own takes the rectangle as an entry, which read_geometry_and_look
    // picks up next. The shared prototype must not be changed, so in that case the value goes
    // straight to the box.
    if (mutable_record)
        dictionary_appendatoms(d, sym("patching_rect"), 4, av);
    else
        object_attr_setvalueof(b, sym("patching_rect"), 4, av);
}

void read_geometry_and_look(t_jbox *b, t_dictionary *d, t_dictionary *proto)
{
    set_from(b, d, "patching_rect");
    set_from(b, d, "patching_position");
    set_from(b, d, "presentation");
    if (has_area(d, proto, "presentation_rect"))
        set_from(b, d, "presentation_rect");
    for (const char *key : {"presentation_position", "hint", "hidden", "fontname", "fontface", "fontsize", "color",
                            "varname"})
        set_from(b, d, key);
}

void keep_layout(t_jbox *b, t_atom_long fixwidth, t_atom_long linecount, t_atom_long plinecount)
{
    // Whoever reads "boxtextinfo" depends on this order: the fixed width flag, the line count,
    // then the line count in presentation. Values 1, 3 and 2 are stored as the atoms "1 3 2".
    t_atom info[3];
    atom_setlong(info, fixwidth);
    atom_setlong(info + 1, linecount);
    atom_setlong(info + 2, plinecount);
    if (t_atomarray *a = atomarray_new(3, info))
        object_obex_store(b, sym("boxtextinfo"), reinterpret_cast<t_object *>(a));
}

void read_behaviour(t_jbox *b, t_dictionary *d, t_symbol **id, t_symbol **orderbefore, t_atom_long *orderfront)
{
    // The id and the two order values are only handed back here. The z-order is applied
    // separately, by jbox_dictionary_read_order. *id and *orderbefore are left as the caller set
    // them when their key is missing.
    t_symbol *s = nullptr;
    if (dictionary_getsym(d, sym("id"), &s) == 0)
        *id = s;
    for (const char *key : {"background", "ignoreclick", "boxalpha", "annotation", "hinttrack"})
        set_from(b, d, key);
    if (dictionary_getsym(d, sym("prototypename"), &s) == 0)
        b->prototypename = s;
    if (dictionary_getsym(d, sym("orderbefore"), &s) == 0)
        *orderbefore = s;
    t_atom_long fixwidth = 0, linecount = 0, plinecount = 0;
    dictionary_getlong(d, sym("orderfront"), orderfront);
    dictionary_getlong(d, sym("fixwidth"), &fixwidth);
    dictionary_getlong(d, sym("linecount"), &linecount);
    dictionary_getlong(d, sym("presentation_linecount"), &plinecount);
    set_from(b, d, "nextfocus");
    set_from(b, d, "prevfocus");
    // The saved line counts are kept only for a box whose layout is deferred; for other boxes they
    // are read and dropped.
    if (b->boxstate & JBOX_STATE_DEFERLAYOUT)
        keep_layout(b, fixwidth, linecount, plinecount);
}

// ---- Writing ---------------------------------------------------------------------------------

bool frozen(t_object *x, t_symbol *name) { return object_attr_attr_getlong(x, name, sym("frozen")) != 0; }
bool autofrozen(t_object *x, t_symbol *name) { return object_attr_attr_getlong(x, name, sym("autofrozen")) != 0; }

// Frozen: the frozen value whatever the rules; else a saved value unless it
// is the default (defaults too while the patcher imprints).
bool write_attribute(t_object *x, t_dictionary *d, t_symbol *name, bool needsave, bool imprint)
{
    // The result says whether the attribute is frozen, not whether something was written. Callers
    // use it to collect the names for "frozen_box_attributes".
    if (frozen(x, name)) {
        dictionary_appendattribute_frozen(d, name, name, 1, x);
        return true;
    }
    // Class attributes must carry the "save" mark to be written. Instance attributes pass needsave
    // as false and are written without it.
    if (needsave && !object_attr_attr_getlong(x, name, sym("save")))
        return false;
    if (!imprint && object_isdefaultattribute(x, name))
        return false;
    dictionary_appendattribute(d, name, name, x);
    return false;
}

// The names of the class's attributes, in byte order.
void class_names(t_object *x, long *count, t_symbol ***names)
{
    *count = 0;
    *names = nullptr;
    // The caller frees the name array with sysmem_freeptr; the symbols in it are not the caller's
    // to free.
    class_attr_getnames(object_class(x), count, names);
    savedattr_sortednames(*count, *names);
}

// The object's own attributes (its instance table), in byte order.
void instance_names(t_object *x, long *count, t_symbol ***names)
{
    *count = 0;
    *names = nullptr;
    // An object without its own table is normal. The count stays 0 and the names null, so the
    // callers' loops don't run.
    t_object *table = nullptr;
    if (object_obex_lookup(x, sym("attributes"), &table) != 0 || !table)
        return;
    hashtab_getkeys(reinterpret_cast<t_hashtab *>(table), count, names);
    savedattr_sortednames(*count, *names);
}

void write_class_attributes(t_jbox *b, t_dictionary *d, bool imprint, t_linklist *frozennames)
{
    long count = 0;
    t_symbol **names = nullptr;
    // An autofrozen attribute is written in its "#" form but not listed as frozen: on the next
    // read the substitution finds the "#" again and autofreeze marks it anew. Only attributes
    // frozen in another way need their name in the list.
    class_names(jbox_obj(b), &count, &names);
    for (long i = 0; i < count; ++i)
        if (write_attribute(jbox_obj(b), d, names[i], true, imprint) && !autofrozen(jbox_obj(b), names[i]))
            linklist_append(frozennames, names[i]);
    sysmem_freeptr(names);
}

void write_instance_attributes(t_object *o, t_dictionary *d, bool imprint, t_linklist *frozennames)
{
    long count = 0;
    t_symbol **names = nullptr;
    instance_names(o, &count, &names);
    t_dictionary *sub = nullptr;
    for (long i = 0; i < count; ++i) {
        // The object's table can also hold attributes that are not instance attributes, such as
        // "frozen_text" added by read_text; those don't belong in this part of the record.
        if (!object_attr_instanceattr(o, names[i]))
            continue;
        // Made at the first instance attribute, so a box without them gets no
        // "instance_attributes" entry. The entry may still be empty when all of them have their
        // default value.
        if (!sub) {
            if (!(sub = dictionary_new()))
                break;
            dictionary_readonly(sub, 1);
            // From here on d owns the dictionary, and it is filled in place. If it can't be added
            // it is freed here and no instance attribute is written.
            if (dictionary_appenddictionary(d, sym("instance_attributes"), reinterpret_cast<t_object *>(sub)) != 0) {
                object_free(sub);
                break;
            }
        }
        if (write_attribute(o, sub, names[i], false, imprint) && !autofrozen(o, names[i]))
            linklist_append(frozennames, names[i]);
    }
    sysmem_freeptr(names);
}

void write_placeholder_attributes(t_object *o, t_dictionary *d, bool imprint)
{
    long count = 0;
    t_symbol **names = nullptr;
    instance_names(o, &count, &names);
    // These go into the record itself, not into a dictionary of their own, and need no "save"
    // mark. Values equal to the default are left out unless the patcher imprints.
    for (long i = 0; i < count; ++i)
        if (object_attr_attr_getlong(o, names[i], sym("bogus")) && (imprint || !object_isdefaultattribute(o, names[i])))
            dictionary_appendattribute(d, names[i], names[i], o);
    sysmem_freeptr(names);
}

void write_frozen_names(t_dictionary *d, t_linklist *names)
{
    // No frozen names, no key. jbox_dictionary_read_late reads this list back, one symbol atom for
    // each name.
    long n = static_cast<long>(linklist_getsize(names));
    if (n <= 0)
        return;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!atoms)
        return;
    for (long i = 0; i < n; ++i)
        atom_setsym(atoms + i, static_cast<t_symbol *>(linklist_getindex(names, i)));
    dictionary_appendatoms(d, sym("frozen_box_attributes"), n, atoms);
    sysmem_freeptr(atoms);
}

// Key 7: the text as typed when it was kept for saving, else the atoms.
void write_text(t_jbox *b, t_dictionary *d)
{
    if (!b->boxatoms)
        return;
    // With 440 as first argument, a box typed as "cycle~ #1" is saved as typed when the patcher
    // has save_frozen_text set, and as "cycle~ 440" otherwise.
    t_object *typed = object_attr_get(b, sym("frozen_text")) ? object_attr_getobj(b, sym("frozen_text")) : nullptr;
    t_jpatcher *p = jpatcher_is(b->patcher) ? jpatcher_of(b->patcher) : nullptr;
    if (typed && p && p->save_frozen_text) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(typed));
        if (text && *text)
            dictionary_appendstring(d, sym("text"), text);
        return;
    }
    t_handle h = sysmem_newhandle(0);
    if (!h)
        return;
    t_atom_long size = 0;
    if (atombuf_totext_flags(b->boxatoms, h, &size, 0) == 0 && size > 0) {
        sysmem_resizehandle(h, size + 1);
        (*h)[size] = 0;
        dictionary_appendstring(d, sym("text"), *h);
    }
    sysmem_freehandle(h);
}

// Key 8: a text field's own text, when it saves it.
void write_textfield_text(t_jbox *b, t_dictionary *d)
{
    // A box with atoms has had its "text" handled by write_text, so at most one of the two
    // functions writes the key.
    if (!b->textfield || b->boxatoms || object_attr_getlong(b->textfield, sym("dontsave")))
        return;
    char *text = nullptr;
    long size = 0;
    object_method(b->textfield, sym("gettextptr"), &text, &size);
    if (text && *text)
        dictionary_appendstring(d, sym("text"), text);
}

void append_symbol_unless_empty(t_dictionary *d, const char *key, t_symbol *s)
{
    if (s && s != empty())
        dictionary_appendsym(d, sym(key), s);
}

}  // namespace

// ---- Reading (called by jbox_new) ------------------------------------------------------------

void jbox_dictionary_read_early(t_jbox *b, t_dictionary *d, t_dictionary *proto, t_symbol **id,
                                t_symbol **orderbefore, t_atom_long *orderfront)
{
    // The order of the steps matters. read_text needs the text with its "#" arguments still in
    // place, so it runs before replace_arguments changes the record, and its result tells that
    // step to leave "text" alone. The rectangle must be settled before the geometry is read.
    Arguments args(b->patcher);
    bool intoatoms = read_text(b, d, args);
    // The caller may pass the prototype as the record itself, when the box has no record of its
    // own.
    bool record = d != proto;
    t_kivclass *c = object_class(b);
    auto flags = reinterpret_cast<t_ptr_int>(class_extra_lookup(c, sym("jboxflags")));
    // The class prototype is shared by every box of the class: it is read,
    // never changed.
    if (record && args.any())
        replace_arguments(b, d, args, intoatoms || (flags & JBOX_FLAG_TEXTFIELD));
    patching_rect_from_rect(b, d, proto, record);
    read_geometry_and_look(b, d, proto);
    read_behaviour(b, d, id, orderbefore, orderfront);
}

void jbox_dictionary_read_late(t_jbox *b, t_dictionary *d, t_dictionary *)
{
    jbox_getinstanceattributes(b, d);
    long ac = 0;
    t_atom *av = nullptr;
    // Names are only collected on the box here. The freezing is done by
    // jbox_process_frozen_pendingattrs_cb, which skips names the box has no attribute for, so the
    // instance attributes are made first.
    if (dictionary_getatoms(d, sym("frozen_box_attributes"), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i)
            jbox_markattrfrozen_cb(av + i, b);
    jbox_cache_saved_attr_attributes(b, d);
    interface_jboxview_cachejboxviewattributes(reinterpret_cast<struct _jbox *>(b), d);
}

void jbox_dictionary_apply_text(t_jbox *b, t_dictionary *d, t_dictionary *proto)
{
    t_symbol *just = sym("textjustification");
    // The field gets the box's current setting only when neither the record nor the prototype
    // gives one; otherwise the call to set_from below sets it.
    if (b->textfield && !dictionary_hasentry(d, just) && !dictionary_hasentry(proto, just)) {
        // The text field's justification code: left 1, centre 4, right 2.
        static const long codes[] = {1, 4, 2};
        // The box counts left, centre and right as 0, 1 and 2, so a centred box picks codes[1],
        // which is 4. A value out of range is taken as left.
        long j = b->textjustification >= 0 && b->textjustification <= 2 ? b->textjustification : 0;
        object_attr_setlong(b->textfield, sym("justification"), codes[j]);
    }
    set_from(b, d, "textjustification");
    if (b->textfield)
        set_from(b, d, "textcolor");
    set_from(b, d, "jspainterfile");
}

void jbox_dictionary_read_order(t_jbox *b, t_symbol *orderbefore, t_atom_long orderfront)
{
    t_jpatcher *p = jpatcher_is(b->patcher) ? jpatcher_of(b->patcher) : nullptr;
    if (!p)
        return;
    // An id that no box in the patcher has gives null, and "orderfront" decides instead. With
    // neither, the box keeps its place in the list.
    t_object *other = orderbefore ? jpatcher_getboxfromid(b->patcher, orderbefore) : nullptr;
    // The box itself is ruled out, since it can't be moved in front of itself.
    if (other && other != jbox_obj(b)) {
        // The list is changed directly, so the patcher has to be told of the new "zorder" by the
        // call that follows.
        linklist_movebeforeobjptr(p->boxlist, b, other);
        jpatcher_boxnotify(b->patcher, jbox_obj(b), sym("zorder"));
    } else if (orderfront) {
        jbox_bringtofront(b);
    }
}

// ---- The exported record operations ---------------------------------------------------------------

extern "C" t_kiv_err jbox_appendtodictionary(t_jbox *b, t_dictionary *d)
{
    if (!b || !d)
        return KIV_ERR_GENERIC;
    // A non-empty "realclass" wins over the object's own class name, so the box is saved, and
    // later made again, under that class.
    t_symbol *cls = object_attr_get(b, sym("realclass")) ? object_attr_getsym(b, sym("realclass")) : nullptr;
    dictionary_appendsym(d, sym("kivclass"), cls && cls != empty() ? cls : object_classname(b));
    if (b->hint)
        dictionary_appendsym(d, sym("hint"), gensym(b->hint));
    if (b->annotation)
        dictionary_appendsym(d, sym("annotation"), gensym(b->annotation));
    append_symbol_unless_empty(d, "varname", b->varname);
    append_symbol_unless_empty(d, "prototypename", b->prototypename);
    jbox_append_boxview_attributes(b, d);
    write_text(b, d);
    write_textfield_text(b, d);
    // Written only for a box that is in the presentation.
    if (b->presentation)
        dictionary_appendattribute(d, sym("presentation_rect"), sym("presentation_rect"), jbox_obj(b));
    jbox_appendattributes(b, d);
    t_object *painter = nullptr;
    if (object_obex_lookup(b, sym("jspainter"), &painter) == 0 && painter)
        append_symbol_unless_empty(d, "jspainterfile", object_attr_getsym(painter, sym("filename")));
    // The class's own "jsave" runs last, on a record that already has the common keys. Classes
    // without the method, which zgetfn detects, are passed over.
    if (zgetfn(jbox_obj(b), sym("jsave")))
        object_method(b, sym("jsave"), d);
    return KIV_ERR_NONE;
}

extern "C" void jbox_appendattributes(t_jbox *b, t_dictionary *d)
{
    if (!b || !d)
        return;
    t_jpatcher *p = jpatcher_is(b->patcher) ? jpatcher_of(b->patcher) : nullptr;
    bool imprint = p && p->imprint;
    // Class attributes are taken from the box, while instance attributes, placeholders and
    // "valueof" are taken from the object jbox_getobject gives.
    t_object *o = jbox_getobject(b);
    t_linklist *frozennames = linklist_new_readonly(1);
    if (!frozennames)
        return;
    // The list holds symbols, which it doesn't own. With this flag, freeing the list leaves them
    // alone.
    linklist_flags(frozennames, LINKLIST_FLAG_DATA);
    write_class_attributes(b, d, imprint, frozennames);
    write_instance_attributes(o, d, imprint, frozennames);
    if (b->bogus)
        write_placeholder_attributes(o, d, imprint);
    write_frozen_names(d, frozennames);
    object_free(frozennames);
    if (object_attr_get(o, sym("valueof")) && object_attr_attr_getlong(o, sym("valueof"), sym("save")))
        dictionary_appendattribute(d, sym("valueof"), sym("valueof"), o);
    object_append_saved_attr_attributes(o, d);
}

extern "C" void jbox_append_boxview_attributes(t_jbox *b, t_dictionary *d)
{
    if (b && d && interface_jboxview_can_display_containingview(reinterpret_cast<struct _jbox *>(b)))
        interface_jboxview_dictionary_appendattributes(reinterpret_cast<struct _jbox *>(b), d);
}

extern "C" void jbox_getinstanceattributes(t_jbox *b, t_dictionary *d)
{
    t_dictionary *sub = b ? subdictionary(d, "instance_attributes") : nullptr;
    if (!sub)
        return;
    // Each key becomes a new hidden attribute on the object, with its value set afterwards. A key
    // whose attribute can't be made or added is skipped together with its value.
    t_object *o = jbox_getobject(b);
    long count = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(sub, &count, &keys);
    for (long i = 0; i < count; ++i) {
        t_object *attr = attribute_new(keys[i]->s_name, sym("atom"), ATTRDECL_HIDDEN, nullptr, nullptr);
        if (!attr)
            continue;
        if (object_addattr(o, attr) != 0) {
            object_free(attr);
            continue;
        }
        // This mark is what write_instance_attributes looks for; without it the attribute would be
        // missing from the next save.
        object_attr_addattr_parse(o, keys[i]->s_name, "instanceattr", sym("long"), 0, "1");
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(sub, keys[i], &ac, &av) == 0)
            object_attr_setvalueof(o, keys[i], ac, av);
    }
    dictionary_freekeys(sub, count, keys);
}

extern "C" void jbox_cache_saved_attr_attributes(t_jbox *b, t_dictionary *d)
{
    t_dictionary *saved = b ? subdictionary(d, "saved_attribute_attributes") : nullptr;
    if (!saved)
        return;
    // A copy is kept because the substitution below changes values, and the record has to keep its
    // "#" forms.
    t_dictionary *copy = dictionary_clone(saved);
    if (!copy)
        return;
    Arguments args(b->patcher);
    // Arguments are replaced only under "valueof"; the entries for other attributes stay as they
    // were saved. The old atoms are dropped, as nothing here is frozen.
    t_dictionary *valueof = args.any() ? subdictionary(copy, "valueof") : nullptr;
    if (valueof) {
        long count = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys_ordered(valueof, &count, &keys);
        for (long i = 0; i < count; ++i) {
            long oac = 0;
            t_atom *oav = nullptr;
            dictionary_replaceargs(valueof, keys[i], args.ac, args.av, '#', 0, &oac, &oav);
            sysmem_freeptr(oav);
        }
        dictionary_freekeys(valueof, count, keys);
    }
    object_obex_store(b, sym("saved_attribute_attributes"), reinterpret_cast<t_object *>(copy));
}

extern "C" void jbox_process_saved_attr_attributes(t_jbox *b)
{
    t_object *copy = nullptr;
    t_symbol *key = sym("saved_attribute_attributes");
    if (!b || object_obex_lookup(b, key, &copy) != 0 || !copy)
        return;
    // The entry is taken off the box without being freed, which is why the copy is freed below. A
    // second call finds nothing and does nothing.
    object_obex_chuck(b, key);
    savedattr_apply(b, reinterpret_cast<t_dictionary *>(copy));
    object_free(copy);
}

extern "C" void jbox_markattrfrozen_cb(t_atom *name, t_jbox *b)
{
    if (!name || !b)
        return;
    // A name may come as a symbol or as a string object. Atoms of another type and empty names are
    // ignored.
    t_symbol *s = nullptr;
    if (atom_gettype(name) == A_SYM)
        s = atom_getsym(name);
    else if (atomisstring(name))
        s = gensym(string_getptr(static_cast<t_string *>(atom_getobj(name))));
    if (!s || s == empty())
        return;
    t_symbol *key = sym("frozen_pendingattrs");
    t_object *list = nullptr;
    // The list is made when the first name arrives. Once stored it belongs to the box; if storing
    // fails it is freed and the name is dropped.
    if (object_obex_lookup(b, key, &list) != 0 || !list) {
        t_linklist *made = linklist_new_readonly(1);
        if (!made)
            return;
        linklist_flags(made, LINKLIST_FLAG_DATA);
        if (object_obex_store(b, key, reinterpret_cast<t_object *>(made)) != 0) {
            object_free(made);
            return;
        }
        list = reinterpret_cast<t_object *>(made);
    }
    linklist_append(reinterpret_cast<t_linklist *>(list), s);
}

extern "C" void jbox_process_frozen_pendingattrs_cb(t_symbol *name, t_jbox *b)
{
    if (!name || !b || !object_attr_get(b, name))
        return;
    // The value is fetched only to see whether there is one: an attribute without atoms is not
    // frozen. The fetched block is ours to free in both cases.
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(b, name, &ac, &av);
    if (ac > 0 && av)
        object_attr_freeze(b, name, 1);
    sysmem_freeptr(av);
}

extern "C" long jbox_isdefaultattribute(t_jbox *b, t_symbol *name) { return object_isdefaultattribute(b, name); }
