// The style layer's part of patchers: the "styles" of a patcher
// dictionary defined in the patcher, a box attribute its user set marked as
// the box's own, the patcher class's own style attributes (its colours,
// background fill and text justification), and those colours written into
// and read from the patcher's dictionary.
#include "graphics/style/stylepatcher.h"

#include <cstring>

#include "graphics/colour/dynamiccolor.h"
#include "graphics/style/fill.h"
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/boxcolor.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxlayer.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/jstyle.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/drawinghooks.h"
#include "plugins/classhooks.h"

namespace {

void stylepatcher_markset(t_object *box, t_symbol *attrname)
{
    if (object_hasstyle(box))
        inheritab_setflag(box, attrname, 1, 1, 0);
}

// Each dictionary of "styles" is merged; an element that is not one is
// passed over, so one damaged entry costs only itself.
void stylepatcher_definestyles(t_object *patcher, t_dictionary *d)
{
    t_object *array = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (!patcher || !d || dictionary_getatomarray(d, gensym("styles"), &array) != 0 || !array ||
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) != A_OBJ || object_classname(atom_getobj(av + i)) != gensym("dictionary"))
            continue;
        char conflict = 0;
        style_mergetopatcher(patcher, static_cast<t_dictionary *>(atom_getobj(av + i)), &conflict);
    }
}

// The styles the patcher defines, by name: each "name" first, then its saved
// form. A name whose style has gone gives nothing.
void stylepatcher_appendstyles(t_object *patcher, t_dictionary *d)
{
    long n = 0;
    t_symbol **names = nullptr;
    style_getnames(patcher, &n, &names);
    t_atomarray *array = nullptr;
    for (long i = 0; i < n; ++i) {
        t_style *st = style_lookup(patcher, names[i]);
        if (!st)
            continue;
        t_dictionary *one = dictionary_new();
        if (!one)
            continue;
        dictionary_appendsym(one, gensym("name"), names[i]);
        style_appendtodictionary(st, one);
        // The style keeps the name it was made with; the patcher's is the one
        // it is found under.
        dictionary_appendsym(one, gensym("name"), names[i]);
        if (!array && (array = atomarray_new(0, nullptr)) != nullptr)
            atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
        t_atom a;
        atom_setobj(&a, one);
        if (!array || atomarray_appendatom(array, &a) != 0)
            object_free(one);
    }
    sysmem_freeptr(names);
    if (array && dictionary_appendatomarray(d, gensym("styles"), reinterpret_cast<t_object *>(array)) != 0)
        object_free(array);
}

void stylepatcher_initbox(t_object *box, t_dictionary *d)
{
    object_style_init(box);
    if (d)
        object_attr_style_process(box, d);
}

long stylepatcher_inherited(t_object *x, t_object *attr, t_symbol *name)
{
    return attribute_isstyleattr(attr) && name != KIV_SYM("style") && name != KIV_SYM("parentstyle") &&
           !(inheritab_getflags(x, name) & 1);
}

// ---- The patcher's own colours ------------------------------------------------------------------
//
// Colours without a field in the patcher record keep the patcher's own
// value in a dictionary of its obex; a read finds it only while the
// patcher holds the colour (its inheritance flag), else the style walk
// goes on to its style override and the global style.

t_symbol *ps_owncolours() { return KIV_SYM("__stylecolours__"); }

t_dictionary *own_colours(t_object *patcher, bool make)
{
    t_object *found = nullptr;
    if (object_obex_lookup(patcher, ps_owncolours(), &found) == 0 && found)
        return reinterpret_cast<t_dictionary *>(found);
    if (!make)
        return nullptr;
    t_dictionary *d = dictionary_new();
    if (d && object_obex_store(patcher, ps_owncolours(), reinterpret_cast<t_object *>(d)) != 0) {
        object_free(d);
        return nullptr;
    }
    return d;
}

const style_defaultcolor *colour_row(t_symbol *name)
{
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row)
        if (name == gensym(row->name))
            return row;
    return nullptr;
}

t_kiv_err owncolour_get(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *name = attr_getname(attr);
    const style_defaultcolor *row = colour_row(name);
    t_jrgba c = row ? row->color : t_jrgba{0, 0, 0, 1};
    if (t_dictionary *d = own_colours(x, false)) {
        t_jrgba def = c;
        dictionary_getdefjrgba(d, name, &c, &def);
    }
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0 || *ac < 4)
        return -1;
    jrgba_to_atoms(&c, *av);
    return 0;
}

// As a colour setter takes them: no atoms is opaque black, missing
// components are 0 and a missing alpha 1.
t_kiv_err owncolour_set(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_jrgba c = {0, 0, 0, 1};
    double *parts[] = {&c.red, &c.green, &c.blue, &c.alpha};
    for (long i = 0; i < ac && i < 4; ++i)
        *parts[i] = atom_getfloat(av + i);
    t_dictionary *d = own_colours(x, true);
    if (!d)
        return -1;
    t_atom out[4];
    jrgba_to_atoms(&c, out);
    dictionary_appendatoms(d, attr_getname(attr), 4, out);
    object_notify(x, KIV_SYM("attr_modified"), attr);
    return 0;
}

void add_owncolour(t_kivclass *c, const char *name, long flags)
{
    using B = classbuild<t_object>;
    if (class_attr_get(c, gensym(name)))
        return;
    t_object *attr = attr_offset_array_new(name, KIV_SYM("float64"), 4, flags, B::getter<owncolour_get>(),
                                           B::setter<owncolour_set>(), 0, 0);
    if (attr && class_addattr(c, attr) != 0)
        object_free(attr);
}

void label_colour(t_kivclass *c, const style_defaultcolor *row)
{
    class_attr_addattr_parse(c, row->name, "style", KIV_SYM("symbol"), 0, "rgba");
    class_attr_addattr_format(c, row->name, "label", KIV_SYM("symbol"), 0, "s", symbol_tr(gensym(row->label)));
    class_attr_addattr_format(c, row->name, "category", KIV_SYM("symbol"), 0, "s", symbol_tr(KIV_SYM("Color")));
    if (row->preview)
        class_attr_addattr_format(c, row->name, "preview", KIV_SYM("symbol"), 0, "s", gensym(row->preview));
}

// The patcher writes its colours under their own keys: as attributes they
// are not saved again with a box holding the patcher.
void unsaved(t_kivclass *c, const char *name) { class_attr_addattr_parse(c, name, "save", KIV_SYM("long"), 0, "0"); }

bool hidden_colour(const char *name) { return std::strcmp(name, "darkcolor") == 0 || std::strcmp(name, "lightcolor") == 0; }

void declare_colours(t_kivclass *c)
{
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row) {
        // The shades always come from the styles: the user cannot set them.
        const bool hidden = hidden_colour(row->name);
        add_owncolour(c, row->name, hidden ? 0x200 : 0);
        class_attr_addattr_parse(c, row->name, "paint", KIV_SYM("long"), 0, "1");
        if (hidden)
            class_attr_addattr_parse(c, row->name, "invisible", KIV_SYM("long"), 0, "1");
        else
            label_colour(c, row);
        class_attr_setstyle(c, row->name);
        unsaved(c, row->name);
    }
    add_owncolour(c, "bgfillcolor", 0);
    class_attr_addattr_parse(c, "bgfillcolor", "paint", KIV_SYM("long"), 0, "1");
    class_attr_addattr_parse(c, "bgfillcolor", "style", KIV_SYM("symbol"), 0, "rgba");
    class_attr_addattr_format(c, "bgfillcolor", "label", KIV_SYM("symbol"), 0, "s",
                              symbol_tr(KIV_SYM("Object Background Gradient")));
    class_attr_addattr_format(c, "bgfillcolor", "category", KIV_SYM("symbol"), 0, "s", symbol_tr(KIV_SYM("Color")));
    class_attr_addattr_parse(c, "bgfillcolor", "preview", KIV_SYM("symbol"), 0, "rect_fill");
    class_attr_setstyle(c, "bgfillcolor");
    class_attr_setfill(c, "bgfillcolor", 0);
    unsaved(c, "bgfillcolor");
}

// The patcher's default font: its record keeps and saves it, so the patcher
// always holds its own; as style attributes, a change reaches its boxes.
const char *const kFontAttributes[] = {"fontname", "fontface", "fontsize"};

void declare_text(t_kivclass *c)
{
    for (const char *name : kFontAttributes) {
        if (!class_attr_get(c, gensym(name)))
            continue;
        class_attr_setstyle(c, name);
        unsaved(c, name);
    }
    if (!class_attr_get(c, KIV_SYM("textjustification")))
        return;
    class_attr_addattr_parse(c, "textjustification", "invisible", KIV_SYM("long"), 0, "0");
    class_attr_addattr_parse(c, "textjustification", "style", KIV_SYM("symbol"), 0, "enumindex");
    class_attr_addattr_format(c, "textjustification", "enumvals", KIV_SYM("symbol"), 0, "sss",
                              symbol_tr(KIV_SYM("left")), symbol_tr(KIV_SYM("center")), symbol_tr(KIV_SYM("right")));
    class_attr_addattr_format(c, "textjustification", "label", KIV_SYM("symbol"), 0, "s",
                              symbol_tr(KIV_SYM("Text Justification")));
    class_attr_addattr_format(c, "textjustification", "category", KIV_SYM("symbol"), 0, "s",
                              symbol_tr(KIV_SYM("Font")));
    class_attr_setstyle(c, "textjustification");
    unsaved(c, "textjustification");
}

// Whether the patcher's colour equals what the theme gives it; the theme
// colours install the real answer, until then no colour counts as default.
long (*s_equalsdefault)(t_object *, t_symbol *) = nullptr;

t_symbol *saved_key(const char *name)
{
    if (std::strcmp(name, "bgcolor") == 0)
        return KIV_SYM("default_bgcolor");
    if (std::strcmp(name, "locked_bgcolor") == 0)
        return KIV_SYM("bgcolor");
    return gensym(name);
}

void stylecolors_append(t_object *patcher, t_dictionary *d)
{
    if (!patcher || !d || !object_hasstyle(patcher))
        return;
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row) {
        t_symbol *name = gensym(row->name);
        if (!(inheritab_getflags(patcher, name) & 1) || (s_equalsdefault && s_equalsdefault(patcher, name)))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(patcher, name, &ac, &av) == 0 && ac >= 4)
            dictionary_appendatoms(d, saved_key(row->name), 4, av);
        sysmem_freeptr(av);
    }
    if (!(inheritab_getflags(patcher, KIV_SYM("bgfillcolor")) & 1))
        return;
    object_attr_lock(patcher);
    t_object *fill = nullptr;
    if (t_hashtab *fills = inheritab_filltable(patcher, 0); fills && hashtab_lookup(fills, KIV_SYM("bgfillcolor"), reinterpret_cast<void **>(&fill)) == 0)
        fill_appendtodictionary(reinterpret_cast<t_dictionary *>(fill), KIV_SYM("bgfillcolor"), d);
    object_attr_unlock(patcher);
}

void stylecolors_read(t_object *patcher, t_dictionary *d)
{
    if (!patcher || !d)
        return;
    // The dictionary is the whole of the patcher's colours: one it does not
    // name is inherited again, not kept from before the read.
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row) {
        t_symbol *key = saved_key(row->name);
        t_symbol *name = gensym(row->name);
        if (dictionary_hasentry(d, key))
            dictionary_getattribute(d, key, name, patcher);
        else if (inheritab_getflags(patcher, name) & 1)
            object_attr_setinherited(patcher, name, 1, 1);
    }
    fill_fromdictionary(patcher, KIV_SYM("bgfillcolor"), d, 1);
}

void stylepatcher_initstyle(t_object *patcher)
{
    object_style_init(patcher);
    for (const char *name : kFontAttributes)
        if (object_attr_get(patcher, gensym(name)))
            inheritab_setflag(patcher, gensym(name), 1, 1, 0);
}

bool font_attribute(t_symbol *name)
{
    return name == KIV_SYM("textjustification") || name == KIV_SYM("fontface") || name == KIV_SYM("fontsize") ||
           name == KIV_SYM("fontname");
}

void stylepatcher_attrchanged(t_object *patcher, t_symbol *name)
{
    if (patcher && name && object_attr_isstyleattr(patcher, name))
        jpatcher_style_attrchanged_boxes(patcher, name);
}

// A patcher ends a box's chain of styles with its style override, or the
// global style.
void stylepatcher_install()
{
    jpatcher_set_style_hooks(stylepatcher_markset, stylepatcher_definestyles);
    jpatcher_set_stylebox_hooks(stylepatcher_appendstyles, stylepatcher_inherited, stylepatcher_initbox);
    jpatcher_set_stylecolor_hooks(stylepatcher_initstyle, stylecolors_append, stylecolors_read,
                                  stylepatcher_attrchanged);
    stylepatcher_set_equalsdefault(object_attr_dynamiccolor_equalsdefault);
}

}  // namespace

// The patcher class's style attributes, declared while the class is built
// (the patcher classes are built when first needed, not at start-up).
void jpatcher_class_style_init(t_kivclass *c)
{
    declare_colours(c);
    declare_text(c);
    // A patcher keeps its style's name in its own record.
    class_attr_invalidates_styles(c, "style");
    classbuild<t_object>(c).addmethod<jpatcher_style_getparent, A_CANT>("style_getparent");
}

void jpatcher_style_attrchanged_boxes(t_object *patcher, t_symbol *name)
{
    const bool font = font_attribute(name);
    for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box)) {
        t_object *object = jbox_get_object(box);
        if (font && object && zgetfn(object, KIV_SYM("fontchanged")))
            object_method(object, KIV_SYM("fontchanged"), name);
        jbox_redraw(reinterpret_cast<t_jbox *>(box));
    }
    // The cords are drawn in the patcher's cord colour too.
    if (name == KIV_SYM("patchlinecolor"))
        jpatcher_updatelines(patcher);
}

void jpatcher_style_redraw(t_object *patcher)
{
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        jbox_invalidate_layer(b, nullptr, nullptr);
        jbox_redraw(reinterpret_cast<t_jbox *>(b));
    }
    for (t_object *line = jpatcher_get_firstline(patcher); line; line = jpatchline_get_nextline(line)) {
        auto *cord = reinterpret_cast<t_jpatchline *>(line);
        if (jpatchline_defaultattr(cord))
            jpatchline_notifychanged(cord);
    }
}

void stylepatcher_set_equalsdefault(long (*equalsdefault)(t_object *patcher, t_symbol *attr))
{
    s_equalsdefault = equalsdefault;
}

namespace {

// Object boxes name a style as user-interface boxes do ("style" in their
// record): the box class gets the style attributes, which no styled
// attribute of its own brings it.
void newobj_class_style_init(t_kivclass *c)
{
    if (c && c->c_sym == KIV_SYM("newobj") && !class_attr_get(c, KIV_SYM("style")))
        class_addstyleattr(c);
}

[[maybe_unused]] const bool s_hooked = [] {
    register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_STYLE, jpatcher_class_style_init);
    register_class_registration_hook("jbox", KIV_CLASSHOOK_JBOX_STYLE, newobj_class_style_init);
    return true;
}();

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_COLOURS + 3, stylepatcher_install);
