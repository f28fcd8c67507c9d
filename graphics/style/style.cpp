// Style records and the tables they are found in. In memory a style's
// values nest attribute -> class key -> value; the saved form inverts that
// to class key -> attribute -> value.
#include "graphics/style/style.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "graphics/colour/jcolor.h"
#include "graphics/style/fill.h"
#include "graphics/style/styleattr.h"
#include "graphics/style/stylelibrary.h"
#include "kernel/files/fileerror.h"
#include "kernel/host.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/attr.h"
#include "kiv/boxcolor.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "plugins/classhooks.h"

// Keeps styles, which are named sets of attribute values, and settles which style a name means and
// what value it gives. Library, factory and hidden factory styles sit in three tables, while a
// patcher may carry a table of its own. Values enter through style_setvalueof or
// style_fromdictionary and leave through style_getvalueof, which answers only for attributes whose
// inheritab flag is set, so storing and flagging belong together. Code that changes a table or a
// value already readable calls style_cache_invalidate. style_initclass has to run first: style_new
// returns null until the class is recorded, and the global style is made last.
void inheritab_initclass();

// Brings a component counted in 255ths into the 0 to 1 range: 74 * k255 is about 0.29.
constexpr double k255 = 1.0 / 255.0;

// The row with the null name ends the table and must stay last, since the loops here run until
// row->name is null. A new row becomes both an attribute of the class, in add_attributes, and a
// value of the global style, in style_resetdefault.
const style_defaultcolor s_style_defaultcolors[] = {
    {"bgcolor", "Object Background Color", "rect_fill", {74 * k255, 79 * k255, 77 * k255, 1}},
    {"color", "Object Color", nullptr, {205 * k255, 229 * k255, 232 * k255, 1}},
    {"elementcolor", "Object Element Color", "circle_frame", {96 * k255, 98 * k255, 102 * k255, 1}},
    {"accentcolor", "Object Accent Color", "horizontal_lines", {125 * k255, 127 * k255, 132 * k255, 1}},
    {"selectioncolor", "Object Selection Color", "rect_fill", {208 * k255, 219 * k255, 89 * k255, 1}},
    {"textcolor", "Comment Text Color", "text_letter", {0, 0, 0, 1}},
    {"darkcolor", "Dark Color", nullptr, {0, 0, 0, 1}},
    {"textcolor_inverse", "Object Text Color", "text_letter", {235 * k255, 234 * k255, 238 * k255, 1}},
    {"lightcolor", "Light Color", nullptr, {235 * k255, 234 * k255, 238 * k255, 1}},
    {"patchlinecolor", "Patchline Color", "diagonal_line", {0.65, 0.65, 0.65, 0.9}},
    {"clearcolor", "Comment Background Color", "rect_fill", {1, 1, 1, 0}},
    {"locked_bgcolor", "Locked Patcher Background Color", "rect_fill", {0.88, 0.88, 0.86, 1}},
    {"stripecolor", "Background Stripe Color", "rect_fill", {79 * k255, 81 * k255, 79 * k255, 1}},
    {"editing_bgcolor", "Unlocked Patcher Background Color", "rect_fill", {0.88, 0.88, 0.86, 1}},
    {nullptr, nullptr, nullptr, {0, 0, 0, 0}}};

namespace {

// Same numbers as the bgcolor row above, but a separate copy: changing that row does not change
// the default gradient, which is built from this constant and the next.
constexpr t_jrgba kDefaultBgcolor = {74 * k255, 79 * k255, 77 * k255, 1};
constexpr t_jrgba kDefaultElementcolor = {96 * k255, 98 * k255, 102 * k255, 1};

// Main thread; made once at start-up, kept for the run.
struct StyleModule {
    t_kivclass *klass = nullptr;
    t_hashtab *library = nullptr;    // library styles under their names
    t_hashtab *factory = nullptr;    // factory styles under their names
    t_hashtab *greenroom = nullptr;  // hidden factory styles
    // Null until the end of style_initclass, so also while the library is being loaded; the
    // functions that write defaults return early in that time.
    t_style *global = nullptr;
};

StyleModule s_style;

t_symbol *sym(const char *s) { return gensym(s); }
t_symbol *ps_default() { return KIV_SYM("default"); }
t_symbol *ps_styletab() { return KIV_SYM("__styletab__"); }

// The result is borrowed and stays owned by d. Null stands for a missing key as well as for an
// entry that is not a dictionary, which lets style_fromdictionary tell class keys from plain
// entries such as name.
t_dictionary *subdictionary(t_dictionary *d, t_symbol *key)
{
    t_object *sub = nullptr;
    if (dictionary_getdictionary(d, key, &sub) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

// The single dictionary a value holds, or null.
t_dictionary *single_dictionary(long ac, t_atom *av)
{
    if (ac != 1 || atom_gettype(av) != A_OBJ)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(atom_getobj(av));
}

// One atom is kept as a plain value, several as an array: so they save.
void append_atoms(t_dictionary *d, t_symbol *key, long ac, t_atom *av)
{
    if (ac == 1)
        dictionary_appendatom(d, key, av);
    else
        dictionary_appendatoms(d, key, ac, av);
}

void store_value(t_dictionary *sub, t_symbol *slot, long ac, t_atom *av)
{
    // A fill is cloned because the receiving dictionary takes ownership of what is appended. The
    // caller still owns the one it passed in, which is why set_global_fill frees its fill after
    // storing it.
    if (t_dictionary *fill = single_dictionary(ac, av))
        dictionary_appenddictionary(sub, slot, object_clone(reinterpret_cast<t_object *>(fill)));
    else
        append_atoms(sub, slot, ac, av);
}

// With make false a missing attribute gives null and leaves the style untouched; with make true an
// empty dictionary is added first. Either way the result belongs to x->values and must not be
// freed.
t_dictionary *values_for(t_style *x, t_symbol *attr, bool make)
{
    t_dictionary *sub = subdictionary(x->values, attr);
    if (!sub && make) {
        sub = dictionary_new();
        dictionary_appenddictionary(x->values, attr, reinterpret_cast<t_object *>(sub));
    }
    return sub;
}

void fill_append_colour(t_dictionary *d, const char *key, t_jrgba c)
{
    t_atom av[4];
    jrgba_to_atoms(&c, av);
    dictionary_appendatoms(d, sym(key), 4, av);
}

// Asks whether the object's attribute itself carries an attribute called "fill" with at least one
// value. style_getvalueof uses this to decide between handing over the whole fill and only its
// colour.
bool has_fill_attrattr(t_object *obj, t_symbol *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    const bool has = object_attr_attr_getvalueof(obj, attr, KIV_SYM("fill"), &ac, &av) == 0 && ac > 0;
    sysmem_freeptr(av);
    return has;
}

// The colour entry of a fill into the caller's four atoms.
void fill_colour_into(t_dictionary *fill, t_atom *out)
{
    long ac = 0;
    t_atom *av = nullptr;
    dictionary_getatoms(fill, KIV_SYM("color"), &ac, &av);
    // Missing components become 0, and a missing alpha becomes 1. An entry of three atoms 0.2 0.4
    // 0.6 gives 0.2 0.4 0.6 1, and an empty one gives opaque black.
    for (long i = 0; i < 4; ++i)
        atom_setfloat(out + i, i < ac ? atom_getfloat(av + i) : (i == 3 ? 1.0 : 0.0));
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------

t_style *style_new(t_symbol *name)
{
    // The class pointer is set by style_initclass only after the three tables exist, so no style
    // can be made before there is somewhere to put it.
    if (!s_style.klass)
        return nullptr;
    auto *x = static_cast<t_style *>(object_alloc(s_style.klass));
    if (!x)
        return nullptr;
    x->name = name ? name : KIV_SYM("");
    x->parentstyle = KIV_SYM("");
    x->classname = ps_default();
    x->values = dictionary_new();
    object_style_init(&x->ob);
    return x;
}

// Stores the value but does not set the attribute's inheritab flag. set_global and style_value_set
// set it right afterwards, as style_getvalueof refuses an attribute without it.
void style_setvalueof(t_style *x, t_symbol *attr, t_symbol *classkey, long ac, t_atom *av)
{
    if (!x || !attr || !classkey)
        return;
    t_dictionary *sub = values_for(x, attr, true);
    // A style that is not multi keeps one value per attribute under "default" and only remembers
    // the class key in classname. Setting color for "slider" stores color -> default -> value and
    // makes classname "slider"; a multi style would store color -> slider -> value.
    store_value(sub, x->multi ? classkey : ps_default(), ac, av);
    if (!x->multi)
        x->classname = classkey;
    style_cache_invalidate();
}

t_kiv_err style_getvalueof(t_style *x, t_symbol *key, t_symbol *name, t_symbol *classkey, long *ac, t_atom **av,
                           t_object *obj)
{
    // Bit 1 of the flags marks an attribute as set in this style. Without it the call fails even
    // if a value is stored, and the caller can go on to a parent.
    if (!x || !key || !ac || !av || !(inheritab_getflags(&x->ob, key) & 1))
        return -1;
    t_dictionary *sub = values_for(x, key, false);
    if (!sub)
        return -1;
    long n = 0;
    t_atom *found = nullptr;
    if (dictionary_getatoms(sub, classkey, &n, &found) != 0 || n < 1) {
        long count = 0;
        t_symbol **keys = nullptr;
        // A multi style must hold the asked class key itself. Any other style falls back to its
        // first entry, so a value stored under "default" is still found when asked for as
        // "slider".
        if (x->multi || dictionary_getkeys_ordered(sub, &count, &keys) != 0 || count < 1 ||
            dictionary_getatoms(sub, keys[0], &n, &found) != 0) {
            sysmem_freeptr(keys);
            return -1;
        }
        sysmem_freeptr(keys);
    }
    if (t_dictionary *fill = single_dictionary(n, found)) {
        // A caller that passes its own four atoms wants a colour, so a fill is reduced to its
        // "color" entry and nothing is allocated.
        if (*ac == 4 && *av) {
            fill_colour_into(fill, *av);
            return 0;
        }
        // The whole fill goes to callers without an object and to objects whose attribute is
        // marked for fills, under either name. Other objects get four floats, which a plain colour
        // attribute can take.
        if (!obj || has_fill_attrattr(obj, key) || has_fill_attrattr(obj, name)) {
            char alloc = 0;
            if (atom_alloc(ac, av, &alloc) != 0)
                return -1;
            // The atom points at the style's own dictionary, not at a clone. The caller frees the
            // atom array but not the dictionary, and must not keep the pointer past a change to
            // the style.
            atom_setobj(*av, fill);
            return 0;
        }
        char alloc = 0;
        if (atom_alloc_array(4, ac, av, &alloc) != 0)
            return -1;
        fill_colour_into(fill, *av);
        return 0;
    }
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != 0)
        return -1;
    // Copies no more than the room *ac reports, so a caller's shorter array gets the leading atoms
    // only. Copying nothing counts as failure.
    const long copied = std::min(n, *ac);
    for (long i = 0; i < copied; ++i)
        (*av)[i] = found[i];
    return copied > 0 ? 0 : -1;
}

// ---- Saved form ---------------------------------------------------------------------------

void style_appendtodictionary(t_style *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    long count = 0;
    t_symbol **attrs = nullptr;
    dictionary_getkeys(x->values, &count, &attrs);
    // Sorting the attribute names makes the order in the saved form independent of the order in
    // which values were set.
    if (count > 0)
        symbolarray_sort(count, attrs);
    for (long i = 0; i < count; ++i) {
        // These entries are left out of the saved form. The parent, which the "style" attribute
        // also refers to, is written below as parentstyle.
        if (std::strstr(attrs[i]->s_name, "_dictionary") || attrs[i] == KIV_SYM("style"))
            continue;
        t_dictionary *sub = values_for(x, attrs[i], false);
        long nkeys = 0;
        t_symbol **classkeys = nullptr;
        if (!sub || dictionary_getkeys_ordered(sub, &nkeys, &classkeys) != 0)
            continue;
        for (long k = 0; k < nkeys; ++k) {
            // Several attributes can share a class key, so its dictionary is made at the first one
            // and reused after that. With color and textcolor both under "default", the result is
            // one "default" dictionary holding the two.
            t_dictionary *dest = subdictionary(d, classkeys[k]);
            if (!dest) {
                dest = dictionary_new();
                dictionary_appenddictionary(d, classkeys[k], reinterpret_cast<t_object *>(dest));
            }
            long ac = 0;
            t_atom *av = nullptr;
            dictionary_getatoms(sub, classkeys[k], &ac, &av);
            store_value(dest, attrs[i], ac, av);
        }
        sysmem_freeptr(classkeys);
    }
    sysmem_freeptr(attrs);
    // These three sit beside the class keys at the top level. They are not dictionaries, so the
    // loop in style_fromdictionary passes over them.
    dictionary_appendsym(d, KIV_SYM("parentstyle"), x->parentstyle);
    dictionary_appendsym(d, KIV_SYM("name"), x->name);
    dictionary_appendlong(d, KIV_SYM("multi"), x->multi);
}

t_style *style_fromdictionary(t_dictionary *d)
{
    if (!d)
        return nullptr;
    t_symbol *name = nullptr;
    // A missing or empty name is replaced by a unique one, so that two unnamed styles cannot land
    // on the same table key.
    if (dictionary_getsym(d, KIV_SYM("name"), &name) != 0 || !name || !*name->s_name)
        name = symbol_unique();
    t_style *x = style_new(name);
    if (!x)
        return nullptr;
    dictionary_getlong(d, KIV_SYM("multi"), &x->multi);
    if (dictionary_getsym(d, KIV_SYM("classname"), &x->classname) != 0 || !*x->classname->s_name)
        x->classname = ps_default();
    long count = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    for (long i = 0; i < count; ++i) {
        // Only entries that are dictionaries are taken as class keys.
        t_dictionary *perclass = subdictionary(d, keys[i]);
        long nattrs = 0;
        t_symbol **attrs = nullptr;
        if (!perclass || dictionary_getkeys_ordered(perclass, &nattrs, &attrs) != 0)
            continue;
        for (long a = 0; a < nattrs; ++a) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(perclass, attrs[a], &ac, &av) != 0 || ac < 1)
                continue;
            // Goes to store_value directly, since style_setvalueof would move the value of a style
            // that is not multi to "default" and overwrite classname. The cache needs no reset
            // here: the new style is in no table yet.
            store_value(values_for(x, attrs[a], true), keys[i], ac, av);
            inheritab_setflag(&x->ob, attrs[a], 1, 1, 0);
        }
        sysmem_freeptr(attrs);
    }
    sysmem_freeptr(keys);
    t_symbol *parent = nullptr;
    x->parentstyle = dictionary_getsym(d, KIV_SYM("parentstyle"), &parent) == 0 && parent ? parent : KIV_SYM("");
    return x;
}

// ---- Tables --------------------------------------------------------------------------------

t_object *style_context(t_object *x)
{
    // Reduces whatever the caller has at hand to the patcher whose table counts: a patcher stands
    // for itself, a style for the context it records, and anything else is treated as a box.
    if (!x)
        return nullptr;
    if (object_classname(x) == KIV_SYM("jpatcher"))
        return x;
    if (object_classname(x) == KIV_SYM("style"))
        return reinterpret_cast<t_style *>(x)->context;
    return jbox_get_patcher(x);
}

t_symbol *style_hash(t_object *context, t_symbol *name)
{
    // Without a patcher the plain name is the key, as in the library, factory and greenroom
    // tables. For a patcher at 0x7f10 and the name "blue" the key is "0x7f10|||blue".
    // style_getnames takes this form apart again, so the two must change together.
    t_object *patcher = context ? style_context(context) : nullptr;
    if (!patcher || !name)
        return name;
    // "%p|||%s" without the formatter, which reads take on every step of a
    // walk; no fixed-size buffer: a long name makes a long key, not a cut one.
    char hex[2 * sizeof(void *) + 2];
    char *end = hex + sizeof(hex);
    char *p = end;
    // Digits are written from the end of the buffer backwards, lowest first, with no leading
    // zeros. The buffer has two digits for each pointer byte plus two places for "0x", so the
    // longest address just fits.
    for (auto v = reinterpret_cast<uintptr_t>(patcher); v; v >>= 4)
        *--p = "0123456789abcdef"[v & 15];
    *--p = 'x';
    *--p = '0';
    std::string key(p, end);
    key += "|||";
    key += name->s_name;
    return gensym(key.c_str());
}

namespace {

// Finds the patcher's table without creating one and without resetting the cache. Lookups
// therefore use this and not style_gethashtab, which drops the cache on each call.
t_hashtab *own_table(t_object *patcher)
{
    t_object *t = nullptr;
    if (!patcher || object_obex_lookup(patcher, ps_styletab(), &t) != 0)
        return nullptr;
    return reinterpret_cast<t_hashtab *>(t);
}

t_style *find(t_hashtab *t, t_symbol *key)
{
    void *v = nullptr;
    if (!t || !key || hashtab_lookup(t, key, &v) != 0)
        return nullptr;
    return static_cast<t_style *>(v);
}

}  // namespace

t_hashtab *style_gethashtab(t_object *context, long create)
{
    // The caller may change the table it gets.
    style_cache_invalidate();
    if (!context)
        return s_style.library;
    t_object *patcher = style_context(context);
    if (t_hashtab *t = own_table(patcher))
        return t;
    // With create 0, a patcher that has no table yields the library table, so the result is not
    // necessarily the patcher's own. Pass a nonzero create before storing under a patcher.
    if (!create || !patcher)
        return s_style.library;
    t_hashtab *t = hashtab_new(0);
    object_obex_store(patcher, ps_styletab(), reinterpret_cast<t_object *>(t));
    return t;
}

t_style *style_lookup(t_object *context, t_symbol *name)
{
    if (!name)
        return nullptr;
    t_hashtab *t = s_style.library;
    t_symbol *key = name;
    // With a patcher the key carries its address, so a library style under its plain name does not
    // match here. The library answers when there is no context, or when the context leads to no
    // patcher.
    if (context) {
        t_hashtab *own = own_table(style_context(context));
        t = own ? own : s_style.library;
        key = style_hash(context, name);
    }
    if (t_style *hit = find(t, key))
        return hit;
    // Factory styles, and then the hidden ones, are stored under plain names whatever the context,
    // so the search goes on with name and not with key. A patcher's style thus hides a factory
    // style of the same name.
    if (t_style *hit = find(s_style.factory, name))
        return hit;
    return find(s_style.greenroom, name);
}

void style_store(t_object *context, t_symbol *name, t_style *style)
{
    if (!name || !style)
        return;
    if (!context)
        hashtab_store(s_style.library, name, style);
    else
        hashtab_store(style_gethashtab(context, 1), style_hash(context, name), style);
    style_cache_invalidate();
}

void style_remove(t_object *context, t_symbol *name, long deletefile)
{
    if (!name)
        return;
    // With a context only the patcher's entry is dropped: the record is not freed here and
    // deletefile has no effect.
    if (context) {
        hashtab_chuckkey(style_gethashtab(context, 0), style_hash(context, name));
        style_cache_invalidate();
        return;
    }
    // The library owns its styles for the run: one taken out is freed here,
    // as nothing else holds it.
    t_style *gone = find(s_style.library, name);
    hashtab_chuckkey(s_style.library, name);
    style_cache_invalidate();
    if (gone)
        object_free(&gone->ob);
    // A style's name comes from its file: one naming another folder must
    // not make the delete reach outside the style folder.
    if (!deletefile || !*name->s_name || std::strchr(name->s_name, '/') || std::strcmp(name->s_name, ".") == 0 ||
        std::strcmp(name->s_name, "..") == 0)
        return;
    const short folder = style_getlibrarypath();
    if (!folder)
        return;
    const std::string file = std::string(name->s_name) + ".kivstyle";
    if (t_kiv_err err = path_deletefile(file.c_str(), folder))
        error("error %d deleting style %s%s", static_cast<int>(err), name->s_name, fileerror_suffix(err));
}

namespace {

void give_sorted(std::vector<t_symbol *> &found, long *count, t_symbol ***names)
{
    *count = static_cast<long>(found.size());
    *names = nullptr;
    if (found.empty())
        return;
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(found.size() * sizeof(t_symbol *))));
    // When memory runs out the caller gets a count of 0 and a null array, the same as for an empty
    // list. Otherwise the array is the caller's, to be released with sysmem_freeptr.
    if (!*names) {
        *count = 0;
        return;
    }
    std::copy(found.begin(), found.end(), *names);
    symbolarray_sort(*count, *names);
}

}  // namespace

void style_getnames(t_object *context, long *count, t_symbol ***names)
{
    if (!count || !names)
        return;
    // With a patcher, only its own styles are listed. If it has no table, the library is scanned
    // but its plain keys are skipped, so the list comes out empty.
    t_object *patcher = context ? style_context(context) : nullptr;
    t_hashtab *t = own_table(patcher);
    if (!t)
        t = s_style.library;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(t, &n, &keys);
    std::vector<t_symbol *> found;
    for (long i = 0; i < n; ++i) {
        const char *bars = std::strstr(keys[i]->s_name, "|||");
        if (!bars) {
            if (!patcher)
                found.push_back(keys[i]);
            continue;
        }
        void *owner = nullptr;
        // Reads the address back from the front of the key and compares it with the patcher. The
        // name is whatever follows the first three bars, so "0x7f10|||blue" gives "blue".
        if (patcher && std::sscanf(keys[i]->s_name, "%p", &owner) == 1 && owner == patcher)
            found.push_back(gensym(bars + 3));
    }
    sysmem_freeptr(keys);
    give_sorted(found, count, names);
}

void style_getfactorynames(long *count, t_symbol ***names)
{
    if (!count || !names)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(s_style.factory, &n, &keys);
    std::vector<t_symbol *> found(keys, keys + n);
    sysmem_freeptr(keys);
    give_sorted(found, count, names);
}

// The caller may change the table it gets.
t_hashtab *style_factorytab()
{
    style_cache_invalidate();
    return s_style.factory;
}

t_hashtab *style_greenroomtab()
{
    style_cache_invalidate();
    return s_style.greenroom;
}
t_style *style_getglobal() { return s_style.global; }

// Returns 0 as soon as a parent is named, even if no style of that name is found, so callers have
// to test *parent as well. The pointer is cleared first and must not be null.
t_kiv_err style_getparent(t_style *x, t_object *obj, t_style **parent)
{
    *parent = nullptr;
    if (!x || !x->parentstyle || !*x->parentstyle->s_name)
        return -1;
    *parent = x->parentstyle == KIV_SYM("global") ? s_style.global : style_lookup(obj, x->parentstyle);
    return 0;
}

// ---- Copy, equality, merge ---------------------------------------------------------------

namespace {

// Copying whole dictionaries brings in values but no flags, and style_getvalueof would not report
// them. This sets the flag for each attribute now in x->values.
void flag_every_attribute(t_style *x)
{
    long n = 0;
    t_symbol **attrs = nullptr;
    dictionary_getkeys(x->values, &n, &attrs);
    for (long i = 0; i < n; ++i)
        inheritab_setflag(&x->ob, attrs[i], 1, 1, 0);
    sysmem_freeptr(attrs);
}

// Colours agree when their components agree in 255ths.
bool values_equal(long na, t_atom *a, long nb, t_atom *b)
{
    if (na != nb)
        return false;
    if (na == 4) {
        // Rounding hides small differences from saving and converting: 0.5 gives 127.5 and 0.501
        // gives 127.755, both rounded to 128, so they agree. 0.49 rounds to 125 and differs.
        for (long i = 0; i < 4; ++i)
            if (std::lround(atom_getfloat(a + i) * 255) != std::lround(atom_getfloat(b + i) * 255))
                return false;
        return true;
    }
    return na == 0 || atom_equal(a, b);
}

bool attribute_equal(t_style *a, t_style *b, t_symbol *attr)
{
    t_dictionary *sa = values_for(a, attr, false), *sb = values_for(b, attr, false);
    long ka = 0, kb = 0;
    t_symbol **keysa = nullptr, **keysb = nullptr;
    dictionary_getkeys(sa, &ka, &keysa);
    dictionary_getkeys(sb, &kb, &keysb);
    bool equal = ka == kb;
    if (equal && ka > 0) {
        symbolarray_sort(ka, keysa);
        symbolarray_sort(kb, keysb);
    }
    for (long k = 0; equal && k < ka; ++k) {
        t_atom va[4], vb[4];
        long na = 4, nb = 4;
        // The pointers start at stack buffers, so each is freed below only if the call has put
        // another block in its place.
        t_atom *pa = va, *pb = vb;
        const bool gota = style_getvalueof(a, attr, attr, keysa[k], &na, &pa, nullptr) == 0;
        const bool gotb = style_getvalueof(b, attr, attr, keysb[k], &nb, &pb, nullptr) == 0;
        equal = gota == gotb && (!gota || values_equal(na, pa, nb, pb));
        if (pa != va)
            sysmem_freeptr(pa);
        if (pb != vb)
            sysmem_freeptr(pb);
    }
    sysmem_freeptr(keysa);
    sysmem_freeptr(keysb);
    return equal;
}

}  // namespace

void style_copy(t_object *context, t_style *src, t_style *dst)
{
    // src and dst must be different records, because dst's values are cleared before src's are
    // read. Only values and flags are copied: dst keeps its name, parentstyle, classname and
    // multi.
    if (!src || !dst)
        return;
    dictionary_clear(dst->values);
    dictionary_clone_to_existing(src->values, dst->values);
    flag_every_attribute(dst);
    // Parents' values fill in what the copy lacks; a loop of parents ends
    // when a style is met again.
    std::vector<t_style *> seen{src};
    // Without a context the parents are not followed and dst holds src's own values only.
    for (t_style *s = src; context && s && s->parentstyle && *s->parentstyle->s_name;) {
        t_style *parent = s->parentstyle == KIV_SYM("global") ? s_style.global : style_lookup(context, s->parentstyle);
        if (!parent || std::find(seen.begin(), seen.end(), parent) != seen.end())
            break;
        seen.push_back(parent);
        // Adds only what is not there yet, so the nearest style wins. If src has color and its
        // parent has color and textcolor, the copy keeps src's color and gains the parent's
        // textcolor.
        dictionary_copyunique(dst->values, parent->values);
        flag_every_attribute(dst);
        s = parent;
    }
    style_cache_invalidate();
}

long style_equal(t_style *a, t_style *b)
{
    if (!a || !b || a->multi != b->multi)
        return 0;
    long na = 0, nb = 0;
    t_symbol **attrsa = nullptr, **attrsb = nullptr;
    dictionary_getkeys(a->values, &na, &attrsa);
    dictionary_getkeys(b->values, &nb, &attrsb);
    bool equal = na == nb;
    if (equal && na > 0) {
        symbolarray_sort(na, attrsa);
        symbolarray_sort(nb, attrsb);
    }
    // The lists are sorted, so equal sets of attributes match position by position.
    // attribute_equal runs only once the names agree, which means both styles have the attribute
    // it looks up.
    for (long i = 0; equal && i < na; ++i)
        equal = attrsa[i] == attrsb[i] && attribute_equal(a, b, attrsa[i]);
    sysmem_freeptr(attrsa);
    sysmem_freeptr(attrsb);
    return equal ? 1 : 0;
}

void style_mergetopatcher(t_object *patcher, t_dictionary *d, char *conflict)
{
    // Builds a style from the saved form and owns it until it is either freed as a duplicate or
    // handed to the patcher's table.
    t_style *made = style_fromdictionary(d);
    if (!made)
        return;
    // The style already found keeps its place, and this includes a factory style of that name.
    // *conflict is set to 1 when the two differ and is never cleared here, so a caller can start
    // it at 0 and use it across several merges.
    if (t_style *existing = style_lookup(patcher, made->name)) {
        if (!style_equal(existing, made) && conflict)
            *conflict = 1;
        object_free(made);
        return;
    }
    hashtab_store(style_gethashtab(patcher, 1), style_hash(patcher, made->name), made);
    style_cache_invalidate();
}

// ---- The global style -------------------------------------------------------------------

t_dictionary *style_default_gradient()
{
    // The caller owns the result. "color" repeats color2 because it is the entry read when a fill
    // has to serve as a single colour.
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, KIV_SYM("type"), KIV_SYM("gradient"));
    fill_append_colour(d, "color1", kDefaultElementcolor);
    fill_append_colour(d, "color2", kDefaultBgcolor);
    fill_append_colour(d, "color", kDefaultBgcolor);
    dictionary_appendfloat(d, KIV_SYM("angle"), 270);
    dictionary_appendfloat(d, KIV_SYM("proportion"), 0.39);
    return d;
}

namespace {

void set_global(const char *attr, long ac, t_atom *av, bool flag)
{
    style_setvalueof(s_style.global, sym(attr), ps_default(), ac, av);
    if (flag)
        inheritab_setflag(&s_style.global->ob, sym(attr), 1, 1, 0);
}

void set_global_colour(const char *attr, t_jrgba c)
{
    t_atom av[4];
    jrgba_to_atoms(&c, av);
    set_global(attr, 4, av, true);
}

void set_global_fill(t_dictionary *fill)
{
    // Takes ownership of fill, so callers must not use it after this.
    t_atom a;
    atom_setobj(&a, fill);
    set_global("bgfillcolor", 1, &a, true);  // stores a clone
    object_free(fill);
}

}  // namespace

void style_resetdefault()
{
    if (!s_style.global)
        return;
    // One atom is reused for the settings that follow, as each call stores its value before the
    // next overwrites it. Attributes not named in this function or in the colour table keep what
    // they had.
    t_atom a;
    atom_setsym(&a, interface_preferences_getdefaultfontname());
    set_global("fontname", 1, &a, true);
    atom_setfloat(&a, interface_preferences_getdefaultfontsize());
    set_global("fontsize", 1, &a, true);
    atom_setlong(&a, 0);
    set_global("fontface", 1, &a, true);
    set_global("textjustification", 1, &a, true);
    atom_setlong(&a, 1);
    set_global("centerjust", 1, &a, true);
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row)
        set_global_colour(row->name, row->color);
    set_global_fill(style_default_gradient());
}

void style_setdefaultvalue(t_symbol *attr, long ac, t_atom *av)
{
    if (!s_style.global || !attr)
        return;
    // The list form is the word gradient, four components of color1, four of color2, then an
    // optional angle and proportion. Nine atoms are therefore the least that qualifies; a shorter
    // list is stored as it stands.
    if (ac > 8 && atom_gettype(av) == A_SYM && atom_getsym(av) == KIV_SYM("gradient")) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, KIV_SYM("type"), KIV_SYM("gradient"));
        dictionary_appendatoms(d, KIV_SYM("color1"), 4, av + 1);
        dictionary_appendatoms(d, KIV_SYM("color2"), 4, av + 5);
        dictionary_appendatoms(d, KIV_SYM("color"), 4, av + 5);
        // With 9 atoms both defaults apply, with 10 the angle is av[9] and the proportion 0.39,
        // and with 11 both come from the list.
        dictionary_appendfloat(d, KIV_SYM("angle"), ac >= 10 ? atom_getfloat(av + 9) : 270);
        dictionary_appendfloat(d, KIV_SYM("proportion"), ac >= 11 ? atom_getfloat(av + 10) : 0.39);
        t_atom a;
        atom_setobj(&a, d);
        style_setvalueof(s_style.global, attr, ps_default(), 1, &a);
        object_free(d);
        return;
    }
    style_setvalueof(s_style.global, attr, ps_default(), ac, av);
}

void style_defaultcolors_appendtodictionary(t_dictionary *d)
{
    if (!d || !s_style.global)
        return;
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row) {
        long ac = 0;
        t_atom *av = nullptr;
        // Starting with ac 0 and av null makes style_getvalueof allocate, so the atoms are freed
        // after each row.
        if (style_getvalueof(s_style.global, sym(row->name), sym(row->name), ps_default(), &ac, &av, nullptr) == 0)
            dictionary_appendatoms(d, sym(row->name), ac, av);
        sysmem_freeptr(av);
    }
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *fillname = KIV_SYM("bgfillcolor");
    // With no object given, the fill arrives as the style's own dictionary inside one atom.
    // Freeing av below releases the atom and leaves the dictionary to the style.
    if (style_getvalueof(s_style.global, fillname, fillname, ps_default(), &ac, &av, nullptr) == 0) {
        fill_appendtodictionary(single_dictionary(ac, av), fillname, d);
    }
    sysmem_freeptr(av);
}

namespace {

// These two rows are written out with the others but not taken from a loaded dictionary, so they
// keep their current values and get no theme colour.
bool themed_colour(const char *name)
{
    return std::strcmp(name, "darkcolor") != 0 && std::strcmp(name, "lightcolor") != 0;
}

// Copies under a new key and keeps single atoms plain. With a null fallback a missing entry is
// simply left out.
void copy_entry_or(t_dictionary *from, const char *key, t_dictionary *to, const char *as, const t_atom *fallback)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(from, sym(key), &ac, &av) == 0 && ac > 0)
        append_atoms(to, sym(as), ac, av);
    else if (fallback)
        dictionary_appendatom(to, sym(as), fallback);
}

}  // namespace

void style_defaultcolors_fromdictionary(t_dictionary *d)
{
    if (!d || !s_style.global)
        return;
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row) {
        long ac = 0;
        t_atom *av = nullptr;
        // A colour missing from d keeps its present value, so a partial dictionary changes only
        // what it names.
        if (!themed_colour(row->name) || dictionary_getatoms(d, sym(row->name), &ac, &av) != 0 || ac < 1)
            continue;
        // No flag has to be set here, as style_resetdefault has already flagged the attribute of
        // each table row.
        style_setvalueof(s_style.global, sym(row->name), ps_default(), ac, av);
        t_jrgba c{};
        atomstojrgba(ac, av, &c);
        // For the bgcolor row the id is "theme_bgcolor".
        const std::string id = std::string("theme_") + row->name;
        jcolor_newnotify(gensym(id.c_str()), &c, &c, JCOLOR_FLAG_SINGLE, row->label, "Kiv Theme Colors",
                         "essential");
    }
    t_dictionary *fill = dictionary_new();
    t_atom gradient, angle, proportion;
    atom_setsym(&gradient, KIV_SYM("gradient"));
    atom_setfloat(&angle, 270);
    atom_setfloat(&proportion, 0.39);
    const char *type = nullptr;
    if (dictionary_getstring(d, KIV_SYM("bgfillcolor_type"), &type) == 0 && type && *type)
        dictionary_appendsym(fill, KIV_SYM("type"), gensym(type));
    else
        dictionary_appendatom(fill, KIV_SYM("type"), &gradient);
    copy_entry_or(d, "bgfillcolor_color1", fill, "color1", nullptr);
    copy_entry_or(d, "bgfillcolor_color2", fill, "color2", nullptr);
    // color2 is stored twice, the second time as the flat colour, in line with
    // style_default_gradient.
    copy_entry_or(d, "bgfillcolor_color2", fill, "color", nullptr);
    copy_entry_or(d, "bgfillcolor_angle", fill, "angle", &angle);
    copy_entry_or(d, "bgfillcolor_proportion", fill, "proportion", &proportion);
    set_global_fill(fill);
}

// ---- The class ------------------------------------------------------------------------------

namespace {

void style_free(t_style *x)
{
    if (x->values)
        object_free(x->values);
    style_cache_invalidate();
}

t_kiv_err style_notify(t_style *, t_symbol *, t_symbol *, void *, void *) { return 0; }

void style_appendtodictionary_method(t_style *x, t_dictionary *d) { style_appendtodictionary(x, d); }

t_style *style_attrlookup(t_style *x, t_symbol *attr) { return (inheritab_getflags(&x->ob, attr) & 1) ? x : nullptr; }

t_kiv_err style_getparent_method(t_style *x, t_object *obj, t_style **parent) { return style_getparent(x, obj, parent); }

void style_setvalueof_method(t_style *x, t_symbol *attr, t_symbol *classkey, long ac, t_atom *av)
{
    style_setvalueof(x, attr, classkey, ac, av);
}

// The value attributes keep nothing in the record: they read and write
// the style's own values, under its class key.
t_kiv_err style_value_get(t_style *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *name = attr_getname(attr);
    // An attribute that is not set reads as an empty value and not as an error, since the call
    // still returns 0.
    if (style_getvalueof(x, name, name, x->classname, ac, av, &x->ob) != 0)
        *ac = 0;
    return 0;
}

t_kiv_err style_value_set(t_style *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr_getname(attr);
    style_setvalueof(x, name, x->classname, ac, av);
    // Needed after the store: without the flag the value just written would read back as empty.
    inheritab_setflag(&x->ob, name, 1, 1, 0);
    return 0;
}

void add_value_attribute(t_kivclass *c, const char *name, const char *type, long size, bool colour)
{
    using B = classbuild<t_style>;
    t_object *attr =
        size > 1 ? attr_offset_array_new(name, sym(type), size, 0, B::getter<style_value_get>(),
                                         B::setter<style_value_set>(), 0, offsetof(t_style, values))
                 : attr_offset_new(name, sym(type), 0, B::getter<style_value_get>(), B::setter<style_value_set>(),
                                   offsetof(t_style, values));
    // If the class does not take the attribute, it is still owned here and has to be freed. The
    // "paint" mark is then skipped, as there is nothing to attach it to.
    if (!attr || class_addattr(c, attr) != 0) {
        if (attr)
            object_free(attr);
        return;
    }
    if (colour)
        class_attr_addattr_parse(c, name, "paint", KIV_SYM("long"), 0, "1");
}

// The five names here still become colour attributes with the "paint" mark, but add_attributes
// does not give them the "rgba" style.
bool plain_colour(const char *name)
{
    for (const char *n : {"clearcolor", "locked_bgcolor", "editing_bgcolor", "lightcolor", "darkcolor"})
        if (std::strcmp(n, name) == 0)
            return false;
    return true;
}

void add_attributes(t_kivclass *c)
{
    add_value_attribute(c, "fontname", "symbol", 1, false);
    add_value_attribute(c, "fontsize", "float64", 1, false);
    add_value_attribute(c, "fontface", "char", 1, false);
    add_value_attribute(c, "textjustification", "char", 1, false);
    add_value_attribute(c, "centerjust", "char", 1, false);
    for (const style_defaultcolor *row = s_style_defaultcolors; row->name; ++row) {
        add_value_attribute(c, row->name, "float64", 4, true);
        if (plain_colour(row->name))
            class_attr_addattr_parse(c, row->name, "style", KIV_SYM("symbol"), 0, "rgba");
    }
    for (const char *name : {"bgfillcolor", "gradientcolor", "bordercolor"}) {
        add_value_attribute(c, name, "float64", 4, true);
        class_attr_addattr_parse(c, name, "style", KIV_SYM("symbol"), 0, "rgba");
    }
    // parentstyle and style are two names for one field, so setting either changes the parent that
    // style_getparent reads.
    class_addattr(c, attr_offset_new("parentstyle", KIV_SYM("symbol"), 0x200, nullptr, nullptr,
                                     offsetof(t_style, parentstyle)));
    class_addattr(c, attr_offset_new("style", KIV_SYM("symbol"), 0, nullptr, nullptr, offsetof(t_style, parentstyle)));
    // Both attributes write the field without a setter from this code, so nothing here could reset
    // the cache for them. Marking them on the class covers a change of parent.
    class_attr_invalidates_styles(c, "parentstyle");
    class_attr_invalidates_styles(c, "style");
}

}  // namespace

void style_initclass()
{
    if (s_style.klass)
        return;
    inheritab_initclass();
    auto b = classbuild<t_style>::make<nullptr, style_free>("style");
    b.addmethod<style_notify, A_CANT>("notify");
    b.addmethod<style_appendtodictionary_method, A_CANT>("appendtodictionary");
    b.addmethod<style_attrlookup, A_CANT>("style_attrlookup");
    b.addmethod<style_getparent_method, A_CANT>("style_getparent");
    b.addmethod<style_setvalueof_method, A_CANT>("style_setvalueof");
    add_attributes(b.klass());
    s_style.library = hashtab_new(0);
    s_style.factory = hashtab_new(0);
    s_style.greenroom = hashtab_new(0);
    b.registerclass("nobox");
    // Must come before run_class_registration, because styles loaded there are made with
    // style_new, which returns null while this is unset.
    s_style.klass = b.klass();
    // The library's hook loads the style folders, which needs the class
    // and the tables but not the global style.
    run_class_registration(b.klass());
    s_style.global = style_new(KIV_SYM("global"));
    style_resetdefault();
}

// Styles serve the patcher layer's loading: after the patcher's start, and
// after the theme colours they make records in.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS_COLOURS + 2, style_initclass);
