// The transform "Changed Attributes to Arguments" of the object box: the
// description of a box whose text carries, as "@name value" arguments,
// every attribute of the object the user changed from its default (or
// froze) and those already written in the text, at their current values.
// Main thread only.
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/atomtext.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "patcher/psyms.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// Objects of the 3-D family name their rotation three ways; the result
// keeps one.
enum Kind { kPlain = 0, kFamily = 1, kFamily3d = 2 };

Kind kind_of(const char *text)
{
    if (std::strncmp(text, "zin.gl.", 7) == 0)
        return kFamily3d;
    return std::strncmp(text, "zin.", 4) == 0 ? kFamily : kPlain;
}

bool skipped(t_object *o, t_symbol *name, Kind kind, t_dictionary *d)
{
    if (!object_attr_usercanset(o, name))
        return true;
    if (kind == kFamily3d && (name == sym("boundcalc") || name == sym("bounds")))
        return true;
    if (object_attr_attr_getlong(o, name, sym("invisible")))
        return true;
    return !dictionary_hasentry(d, name) && !object_attr_getdirty(o, name) && !object_attr_frozen(o, name);
}

// Puts the attribute's current value into the dictionary; a single empty
// symbol says nothing and is left out.
void put_value(t_object *o, t_symbol *name, t_dictionary *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(o, name, &ac, &av) != 0)
        return;
    if (ac >= 1 && !(ac == 1 && atom_gettype(av) == A_SYM && atom_getsym(av) == psyms().empty))
        dictionary_appendatoms(d, name, ac, av);
    sysmem_freeptr(av);
}

// " @name value" for every entry, in the dictionary's order.
void append_attributes(std::string &text, t_dictionary *d)
{
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        text += " @";
        text += keys[i]->s_name;
        text += ' ';
        if (dictionary_getatoms(d, keys[i], &ac, &av) != 0)
            continue;
        long size = 0;
        char *value = nullptr;
        if (atom_gettext(ac, av, &size, &value, 0) == 0 && value)
            text += value;
        sysmem_freeptr(value);
    }
    if (keys)
        dictionary_freekeys(d, n, keys);
}

}  // namespace

void ob3d_consolodate_rotation_attributes(t_object *o, t_dictionary *d)
{
    dictionary_deleteentry(d, sym("rotate"));
    dictionary_deleteentry(d, sym("quat"));
    if (!dictionary_hasentry(d, sym("rotatexyz")) && object_attr_get(o, sym("rotatexyz")))
        put_value(o, sym("rotatexyz"), d);
}

// The text is assembled without a limit of its own: a long box text or
// many attributes are carried whole.
void object_transform_changedattrs(t_jnewobj *x, void *, t_dictionary **out)
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *o = jnewobj_held(x);
    t_object *tf = x->box.textfield;
    const char *boxtext = tf ? textfield_getptr(reinterpret_cast<t_textfield *>(tf)) : nullptr;
    if (!o || !boxtext || !out)
        return;
    std::string text(boxtext);
    long ac = 0;
    t_atom *av = nullptr;
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    if (atom_setparse(&ac, &av, text.c_str()) == 0 && ac > 0)
        attr_args_dictionary(d, static_cast<short>(ac > 32767 ? 32767 : ac), av);
    sysmem_freeptr(av);
    Kind kind = kind_of(text.c_str());
    bool rotation = false;
    long n = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(o, &n, &names);
    for (long i = 0; i < n; ++i) {
        if (skipped(o, names[i], kind, d))
            continue;
        put_value(o, names[i], d);
        if (kind == kFamily3d)
            rotation = rotation || names[i] == sym("rotate") || names[i] == sym("rotatexyz") || names[i] == sym("quat");
    }
    sysmem_freeptr(names);
    if (rotation)
        ob3d_consolodate_rotation_attributes(o, d);
    std::string result = text.substr(0, text.find('@'));
    append_attributes(result, d);
    object_free(d);
    t_dictionary *r = dictionary_new();
    if (!r)
        return;
    dictionary_appendsym(r, psyms().kivclass, psyms().newobj);
    dictionary_appendstring(r, psyms().text, result.c_str());
    *out = r;
}

void jnewobj_class_addtransform(t_kivclass *c)
{
    class_addtransform(c, classbuild<t_jnewobj>::entry<object_transform_changedattrs, A_CANT>().fn,
                       "transform_changedattrs", "transform_changedattrs_enable", "Changed Attributes to Arguments",
                       nullptr);
}
