// Styles: named sets of attribute values that boxes and patchers take
// when they hold no value of their own, the tables they are found in (one
// per patcher, the library, the factory and the hidden greenroom), the
// global style that ends every chain, and the per-object inheritance flags
// that say which values an object holds itself. Main thread only.
#ifndef KIV_GRAPHICS_STYLE_STYLE_H
#define KIV_GRAPHICS_STYLE_STYLE_H

#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"

struct t_style {
    t_object ob;
    t_atom_long multi;      // 0: one set of values under "default" for every class
    t_symbol *name;
    t_symbol *parentstyle;  // empty: none; "global": the global style
    t_symbol *classname;    // single-class: the class key last given
    t_object *context;      // always null: lookups from a style have no patcher
    t_dictionary *values;   // attribute -> (class key -> atoms or a fill dictionary)
};

// One row of the default colours, in the order other code walks them.
struct style_defaultcolor {
    const char *name;
    const char *label;
    const char *preview;  // null: none
    t_jrgba color;
};
// The 14 rows, ended by a row with a null name.
extern const style_defaultcolor s_style_defaultcolors[];

void style_initclass();
t_style *style_new(t_symbol *name);
t_style *style_fromdictionary(t_dictionary *d);
void style_appendtodictionary(t_style *x, t_dictionary *d);
void style_setvalueof(t_style *x, t_symbol *attr, t_symbol *classkey, long ac, t_atom *av);
t_kiv_err style_getvalueof(t_style *x, t_symbol *key, t_symbol *name, t_symbol *classkey, long *ac, t_atom **av,
                           t_object *obj);
t_style *style_lookup(t_object *context, t_symbol *name);
t_symbol *style_hash(t_object *context, t_symbol *name);
t_object *style_context(t_object *x);
t_hashtab *style_gethashtab(t_object *context, long create);
void style_store(t_object *context, t_symbol *name, t_style *style);
void style_remove(t_object *context, t_symbol *name, long deletefile);
void style_getnames(t_object *context, long *count, t_symbol ***names);
void style_getfactorynames(long *count, t_symbol ***names);
void style_copy(t_object *context, t_style *src, t_style *dst);
long style_equal(t_style *a, t_style *b);
void style_mergetopatcher(t_object *patcher, t_dictionary *d, char *conflict);
t_style *style_getglobal();
// The parent of the style for a read of obj's attribute: 0 and the parent
// (null when not found), -1 and null without a parent.
t_kiv_err style_getparent(t_style *x, t_object *obj, t_style **parent);
void style_resetdefault();
void style_setdefaultvalue(t_symbol *attr, long ac, t_atom *av);
void style_defaultcolors_appendtodictionary(t_dictionary *d);
void style_defaultcolors_fromdictionary(t_dictionary *d);
// The factory and greenroom tables (filled by the style library).
t_hashtab *style_factorytab();
t_hashtab *style_greenroomtab();
// A new default gradient fill dictionary.
t_dictionary *style_default_gradient();

// Style attribute reads remember where they found each value; anything that
// can change where a read finds it (an inheritance flag, a style's values,
// parent or table, an object's named style, an object with styles freed)
// calls this after the change, and every remembered place is dropped.
void style_cache_invalidate();

// Inheritance flags: bit 0 set = the object holds its own value.
t_atom_long inheritab_getflags(t_object *x, t_symbol *attr);
void inheritab_setflag(t_object *x, t_symbol *attr, t_atom_long bits, long set, long notify);
long object_attr_getinherited(t_object *x, t_symbol *attr);
void object_attr_setinherited(t_object *x, t_symbol *attr, long inherited, long notify);
long object_hasstyle(t_object *x);
void object_style_init(t_object *x);
// The object's own fill dictionaries (attribute -> dictionary, owned), made
// when create is set; null without an inheritance table.
t_hashtab *inheritab_filltable(t_object *x, long create);

#endif
