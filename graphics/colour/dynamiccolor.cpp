// Colour attributes that follow theme colours. Each object keeps its
// entries in a table in its obex ("dynamiccolor"): per marked attribute,
// null (no theme colour in this object) or an entry saying whether the
// attribute follows, which theme colour, and the fixed colour it holds
// otherwise. The object's own copy of a marked attribute carries
// "dynamiccolor" and "expression", through which the binding is saved,
// read back and edited like any other attribute-attribute.
#include "graphics/colour/dynamiccolor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphics/colour/defaults.h"
#include "graphics/colour/jcolor.h"
#include "graphics/style/fill.h"
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxcolor.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"

namespace {

struct Entry {
    char follows;
    t_symbol *name;  // the theme colour id; the empty symbol when none
    t_jrgba regular;
};

// A box keeps a few colour attributes: a small table lives in its own block.
constexpr long kTableSlots = 13;
constexpr const char *kPrefix = "themecolor.";
constexpr size_t kPrefixLength = 11;
// Colours read back count as the theme colour within one step of a
// single-precision mantissa: what a round trip through text may cost.
constexpr double kTolerance = 1.1920928955078125e-7;

t_symbol *empty() { return KIV_SYM(""); }
t_symbol *ps_default() { return KIV_SYM("dynamiccolor_default"); }
t_symbol *ps_owner() { return KIV_SYM("dynamiccolor_owner"); }
t_symbol *ps_expression() { return KIV_SYM("expression"); }
t_symbol *ps_vellonly() { return KIV_SYM("dynamiccolor_vellonly"); }
t_symbol *ps_dynamiccolor() { return KIV_SYM("dynamiccolor"); }

bool blank(const t_symbol *s) { return !s || !s->s_name || !*s->s_name; }

// The partner host's answers are not reachable from this layer: nothing
// runs inside it and it knows no legacy colour.
bool in_partner_host(t_object *) { return false; }
bool legacy_rgba(t_symbol *, t_jrgba *) { return false; }

t_kivclass *class_of(t_object *x) { return x && !object_isnogood(x) ? object_class(x) : nullptr; }

bool marked(t_object *x, t_symbol *attrname)
{
    t_kivclass *c = class_of(x);
    return c && attrname && class_attr_attr_get(c, attrname, ps_default());
}

// The class attribute's "dynamiccolor_default" from that own attribute of
// it (own), found by the caller: null when it has none.
t_symbol *default_of(t_object *attr, t_object *own)
{
    if (!own)
        return nullptr;
    // Only the first atom counts: it is read into the caller's room, with
    // no block of its own for each attribute of each box made.
    t_atom first[1];
    long ac = 1;
    t_atom *av = first;
    t_symbol *def = empty();
    // The attribute's own attribute, found above, is read without finding
    // it again: an attribute lends no other object's attributes.
    if (object_attr_getvalueof_found(attr, ps_default(), own, &ac, &av) == 0 && ac > 0 && av &&
        atom_gettype(av) == A_SYM)
        def = atom_getsym(av);
    if (av != first)
        sysmem_freeptr(av);
    return def;
}

// The same, asked of any attribute. Every attribute of every box made is
// asked, and few carry one: it is asked whether it has the default before
// the value is read.
t_symbol *attr_default(t_object *attr) { return default_of(attr, attr ? object_attr_get(attr, ps_default()) : nullptr); }

t_symbol *class_default(t_kivclass *c, t_symbol *attrname) { return attr_default(class_attr_get(c, attrname)); }

// Calls fn(name, attribute) for each attribute of the class, in the order
// of its names. A box's class attributes are taken from the table in one
// walk onto the stack, without a list of names or a look-up for each.
template <typename Fn>
void each_class_attr(t_kivclass *c, Fn &&fn)
{
    if (!c || (c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES) || !c->c_attributes)
        return;
    struct Near {
        struct {
            t_symbol *name;
            t_object *attr;
        } items[128];
        long n;
        bool over;
    } near;
    near.n = 0;
    near.over = false;
    constexpr auto take = [](t_hashtab_entry *e, Near *to) {
        if (to->n < static_cast<long>(std::size(to->items)))
            to->items[to->n++] = {e->key, static_cast<t_object *>(e->value)};
        else
            to->over = true;
    };
    hashtab_funall(c->c_attributes, classbuild_exact(+take), &near);
    if (!near.over) {
        for (long i = 0; i < near.n; ++i)
            fn(near.items[i].name, near.items[i].attr);
        return;
    }
    long n = 0;
    t_symbol **names = nullptr;
    class_attr_getnames(c, &n, &names);
    for (long i = 0; i < n; ++i)
        fn(names[i], class_attr_get(c, names[i]));
    sysmem_freeptr(names);
}

// The class attributes that carry "dynamiccolor_default", in the order of
// the class's table, kept per class: every box made asks, and few of a
// class's attributes carry one. They are the attributes and their own
// attributes as they were when the kernel's count of attribute-table
// changes last read what it reads now; once it moves they are taken again.
// The values are read at each use: they change without a table changing.
struct MarkedAttr {
    t_symbol *name;
    t_object *attr;
    t_object *own;  // the attribute's "dynamiccolor_default"
};
using MarkedList = std::vector<MarkedAttr>;

struct Marked {
    uint64_t changes = 0;
    std::shared_ptr<const MarkedList> attrs;
};

struct MarkedState {
    // Guards classes; held only to find, copy or store one entry, never
    // while calling out.
    std::mutex lock;
    std::unordered_map<t_kivclass *, Marked> classes;
};

MarkedState s_marked;

std::shared_ptr<const MarkedList> marked_attrs(t_kivclass *c)
{
    const uint64_t changes = attr_tables_changes();
    {
        std::lock_guard<std::mutex> hold(s_marked.lock);
        auto found = s_marked.classes.find(c);
        if (found != s_marked.classes.end() && found->second.changes == changes)
            return found->second.attrs;
    }
    auto made = std::make_shared<MarkedList>();
    each_class_attr(c, [&](t_symbol *name, t_object *attr) {
        if (t_object *own = attr ? object_attr_get(attr, ps_default()) : nullptr)
            made->push_back(MarkedAttr{name, attr, own});
    });
    std::lock_guard<std::mutex> hold(s_marked.lock);
    s_marked.classes[c] = Marked{changes, made};
    return made;
}

bool global_style_attr(t_symbol *name)
{
    t_style *g = style_getglobal();
    return g && !blank(name) && object_attr_get(&g->ob, name);
}

bool vellonly(t_kivclass *c, t_symbol *attrname)
{
    auto *table = static_cast<t_hashtab *>(class_extra_lookup(c, ps_vellonly()));
    t_atom_long v = 0;
    return table && hashtab_lookuplong(table, attrname, &v) == 0 && v;
}

// The default for the object, from the class attribute's own (def): null
// when unmarked; the empty symbol for a partner-only attribute outside the
// partner host or a default that names an attribute of the global style
// (that colour comes from the styles).
t_symbol *settle_default(t_kivclass *c, t_symbol *attrname, t_symbol *def, bool partner)
{
    if (!def)
        return nullptr;
    if (vellonly(c, attrname) && !partner)
        return empty();
    return global_style_attr(def) ? empty() : def;
}

t_symbol *effective_default(t_object *x, t_symbol *attrname, bool partner)
{
    t_kivclass *c = class_of(x);
    if (!c || !attrname)
        return nullptr;
    return settle_default(c, attrname, class_default(c, attrname), partner);
}

t_jrgba theme_colour(t_symbol *id)
{
    t_jrgba c{0, 0, 0, 0};
    dynamiccolor_rgba_from_colorname(&c, id);
    return c;
}

t_symbol *resolve(t_symbol *name)
{
    t_symbol *id = dynamiccolor_humanname_to_colorname(name);
    return id ? id : name;
}

t_hashtab *table_of(t_object *x)
{
    t_object *t = nullptr;
    return object_obex_lookup(x, ps_dynamiccolor(), &t) == 0 ? reinterpret_cast<t_hashtab *>(t) : nullptr;
}

void store_entry(t_hashtab *table, t_symbol *attrname, Entry *e)
{
    hashtab_storeflags(table, attrname, e, e ? HASHTAB_FLAG_MEMORY : HASHTAB_FLAG_DATA);
}

Entry *lookup(t_hashtab *table, t_symbol *attrname)
{
    void *e = nullptr;
    return table && hashtab_lookup(table, attrname, &e) == 0 ? static_cast<Entry *>(e) : nullptr;
}

bool has_key(t_hashtab *table, t_symbol *attrname)
{
    void *e = nullptr;
    return table && hashtab_lookup(table, attrname, &e) == 0;
}

Entry *new_entry(t_symbol *def)
{
    auto *e = reinterpret_cast<Entry *>(sysmem_newptrclear(sizeof(Entry)));
    if (!e)
        return nullptr;
    const bool follows = !blank(def);
    e->follows = follows ? 1 : 0;
    e->name = follows ? def : empty();
    e->regular = theme_colour(def);
    return e;
}

void attr_alloc(t_object *x, t_symbol *attrname);

// The object's table while it is being built: made and stored in the obex
// with its first entry (or at once when the caller needs one), so that an
// object with no colour entry (most boxes) holds no table at all.
struct Building {
    t_object *x;
    t_hashtab *table;
    t_hashtab *get()
    {
        if (table)
            return table;
        t_hashtab *t = hashtab_new(kTableSlots);
        if (!t)
            return nullptr;
        if (object_obex_store(x, ps_dynamiccolor(), reinterpret_cast<t_object *>(t)) != 0) {
            object_free(t);
            return nullptr;
        }
        return table = t;
    }
};

// Makes the attribute's entry, replacing any; none without a default.
Entry *add_entry(t_object *x, Building &table, t_symbol *attrname, bool allocate, bool partner)
{
    t_symbol *def = effective_default(x, attrname, partner);
    if (!def || !table.get())
        return nullptr;
    Entry *e = new_entry(def);
    if (!e)
        return nullptr;
    store_entry(table.table, attrname, e);
    if (allocate && !blank(def) && e->follows)
        attr_alloc(x, attrname);
    return e;
}

t_dictionary *saved_of(t_dictionary *d)
{
    t_object *sub = nullptr;
    if (!d || !dictionary_entryisdictionary(d, KIV_SYM("saved_attribute_attributes")) ||
        dictionary_getdictionary(d, KIV_SYM("saved_attribute_attributes"), &sub) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(sub);
}

template <typename Fn>
void each_key(t_dictionary *d, Fn &&fn)
{
    long n = 0;
    t_symbol **keys = nullptr;
    if (d && dictionary_getkeys(d, &n, &keys) == 0)
        for (long i = 0; i < n; ++i)
            fn(keys[i]);
    if (keys)
        dictionary_freekeys(d, n, keys);
}

void build_from_class(t_object *x, Building &table, t_dictionary *saved, bool partner)
{
    t_kivclass *c = class_of(x);
    if (!c || (c->c_flags & KIV_CLASS_FLAG_NOATTRIBUTES) || !c->c_attributes)
        return;
    // Only attributes with a default can make an entry.
    const std::shared_ptr<const MarkedList> marked = marked_attrs(c);
    for (const auto &[name, attr, own] : *marked) {
        t_symbol *def = settle_default(c, name, default_of(attr, own), partner);
        if (!def || has_key(table.table, name))
            continue;
        bool allocate = true;
        if (blank(def) || (vellonly(c, name) && !partner)) {
            // No entry: a look-up finds none as it would find an empty
            // one, and an entry made later (getinfo) is made the same way.
            if (!saved || !dictionary_hasentry(saved, name))
                continue;
            allocate = false;
        }
        add_entry(x, table, name, allocate, partner);
    }
}

// The table, built on first use from the class and the dictionary the
// object is read from (null when none). Null too when the build found no
// entry and the caller does not need the table made (need false): it is
// then left unmade, and a later call builds it as this one would have.
t_hashtab *runtimelist_get(t_object *x, t_dictionary *d, bool need = true)
{
    if (t_hashtab *t = table_of(x))
        return t;
    Building table{x, nullptr};
    if (need && !table.get())
        return nullptr;
    t_kivclass *c = class_of(x);
    t_dictionary *saved = saved_of(d);
    const bool partner = in_partner_host(x);
    if (!(c->c_flags & DYNAMICCOLOR_CLASS_ALWAYS) && (!d || (saved && dictionary_getentrycount(saved) > 0))) {
        each_key(saved, [&](t_symbol *key) {
            if (marked(x, key))
                add_entry(x, table, key, false, partner);
        });
        if (partner)
            if (auto *only = static_cast<t_hashtab *>(class_extra_lookup(c, ps_vellonly()))) {
                long n = 0;
                t_symbol **keys = nullptr;
                hashtab_getkeys(only, &n, &keys);
                for (long i = 0; i < n; ++i)
                    add_entry(x, table, keys[i], true, partner);
                sysmem_freeptr(keys);
            }
        return table.table;
    }
    if ((c->c_flags & DYNAMICCOLOR_CLASS_VELLONLY) && !partner)
        return table.table;
    build_from_class(x, table, saved, partner);
    return table.table;
}

Entry *getinfo(t_object *x, t_symbol *attrname, bool make)
{
    if (!marked(x, attrname))
        return nullptr;
    t_hashtab *table = make ? runtimelist_get(x, nullptr) : table_of(x);
    if (!table)
        return nullptr;
    if (Entry *e = lookup(table, attrname))
        return e;
    if (!make)
        return nullptr;
    t_symbol *def = effective_default(x, attrname, in_partner_host(x));
    if (!def)
        return nullptr;
    Entry *e = new_entry(def);
    if (e)
        store_entry(table, attrname, e);
    return e;
}

void rename_entry(t_object *x, t_symbol *attrname, Entry *e, t_symbol *name)
{
    t_symbol *id = resolve(name);
    if (e->name != id) {
        jcolor_unlinkcolor_fromdynamic(x, e->name, attrname);
        e->name = id;
    }
}

void regular_from_atoms(Entry *e, long ac, const t_atom *av)
{
    double c[4] = {0, 0, 0, 1};
    for (long i = 0; i < ac && i < 4; ++i)
        c[i] = atom_getfloat(av + i);
    e->regular = {c[0], c[1], c[2], c[3]};
}

void regular_to_atoms(const Entry *e, t_atom *av)
{
    atom_setfloat(av, e->regular.red);
    atom_setfloat(av + 1, e->regular.green);
    atom_setfloat(av + 2, e->regular.blue);
    atom_setfloat(av + 3, e->regular.alpha);
}

// Room for n atoms: the caller's array when it is large enough.
bool atoms_room(long n, long *ac, t_atom **av)
{
    if (!ac || !av)
        return false;
    if (*av && *ac >= n) {
        *ac = n;
        return true;
    }
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(t_atom) * n)));
    *ac = *av ? n : 0;
    return *av != nullptr;
}

// Sets the regular colour as the attribute's value: into the present fill
// for a fill attribute, else the four numbers.
void set_regular_value(t_object *x, t_symbol *attrname, Entry *e)
{
    t_atom av[4];
    regular_to_atoms(e, av);
    jcolor_unlinkcolor_fromdynamic(x, e->name, attrname);
    t_fillspec fill{};
    if (object_attr_getfill(x, attrname) && object_attr_getfillspec(x, attrname, &fill) == 0)
        object_style_setfillattribute(x, attrname, KIV_SYM("color"), 4, av);
    else
        object_attr_setvalueof(x, attrname, 4, av);
}

t_object *own_attr(t_object *x, t_symbol *attrname)
{
    t_object *attr = object_attr_get(x, attrname);
    return attr && object_attr_get(attr, ps_dynamiccolor()) ? attr : nullptr;
}

t_object *owner_of(t_object *attr)
{
    t_object *owner = nullptr;
    return attr && object_obex_lookup(attr, ps_owner(), &owner) == 0 ? owner : nullptr;
}

void apply(t_object *x, t_symbol *attrname)
{
    Entry *e = getinfo(x, attrname, false);
    if (!e)
        return;
    if (e->follows) {
        if (own_attr(x, attrname)) {
            t_atom a;
            atom_setsym(&a, e->name);
            object_attr_attr_setvalueof(x, attrname, ps_dynamiccolor(), 1, &a);
        } else {
            jcolor_linkcolor_fromdynamic(x, e->name, attrname);
        }
        return;
    }
    set_regular_value(x, attrname, e);
}

// ---- The per-object attribute-attributes --------------------------------------------------

t_kiv_err dynamiccolor_getattr(t_object *attr, t_object *aa, long *ac, t_atom **av)
{
    t_object *x = owner_of(attr);
    t_symbol *name = attr_getname(attr);
    if (!x)
        return -1;
    t_symbol *def = effective_default(x, name, in_partner_host(x));
    Entry *e = getinfo(x, name, false);
    if (e && e->follows) {
        long n = 0;
        t_atom *stored = nullptr;
        if (attribute_method_get(attr, aa, &n, &stored) != 0 || n < 1 || atom_gettype(stored) != A_SYM) {
            sysmem_freeptr(stored);
            return -1;
        }
        t_symbol *s = atom_getsym(stored);
        sysmem_freeptr(stored);
        // A binding to the default is never reported.
        if (s == def || !atoms_room(1, ac, av))
            return -1;
        atom_setsym(*av, s);
        return 0;
    }
    if (blank(def) || !atoms_room(1, ac, av))
        return -1;
    atom_setsym(*av, empty());
    return 0;
}

t_kiv_err dynamiccolor_setattr(t_object *attr, t_object *aa, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return 0;
    attribute_method_set(attr, aa, 1, av);
    t_object *x = owner_of(attr);
    t_symbol *name = attr_getname(attr);
    Entry *e = x ? getinfo(x, name, true) : nullptr;
    if (!e)
        return 0;
    t_symbol *s = atom_getsym(av);
    if (blank(s)) {
        e->follows = 0;
        return 0;
    }
    rename_entry(x, name, e, s);
    e->follows = 1;
    jcolor_linkcolor_fromdynamic(x, e->name, name);
    return 0;
}

t_kiv_err expression_getattr(t_object *attr, t_object *, long *ac, t_atom **av)
{
    long n = 0;
    t_atom *got = nullptr;
    t_object *aa = object_attr_get(attr, ps_dynamiccolor());
    if (!aa || dynamiccolor_getattr(attr, aa, &n, &got) != 0 || n < 1) {
        sysmem_freeptr(got);
        return -1;
    }
    t_symbol *s = atom_getsym(got);
    sysmem_freeptr(got);
    char text[512] = "";
    if (!blank(s))
        std::snprintf(text, sizeof text, "%s%s", kPrefix, s->s_name);
    if (!atoms_room(1, ac, av))
        return -4;
    atom_setsym(*av, gensym(text));
    return 0;
}

t_kiv_err expression_setattr(t_object *attr, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 0;
    t_symbol *s = atom_gettype(av) == A_SYM ? atom_getsym(av) : empty();
    t_atom name;
    if (s && std::strncmp(s->s_name, kPrefix, kPrefixLength) == 0) {
        if (!s->s_name[kPrefixLength])
            return -1;
        atom_setsym(&name, gensym(s->s_name + kPrefixLength));
    } else {
        atom_setsym(&name, empty());
    }
    t_object *aa = object_attr_get(attr, ps_dynamiccolor());
    return aa ? dynamiccolor_setattr(attr, aa, 1, &name) : 0;
}

void setter_override(t_object *x, t_symbol *s, long ac, t_atom *av)
{
    if (ac < 1 || !av || !marked(x, s))
        return;
    Entry *e = getinfo(x, s, true);
    if (!e)
        return;
    if (ac == 1 && atom_gettype(av) == A_SYM) {
        e->follows = 1;
        rename_entry(x, s, e, atom_getsym(av));
    } else {
        e->follows = 0;
        regular_from_atoms(e, ac, av);
    }
    apply(x, s);
}

t_object *symbol_attrattr(const char *name, method get, method set, t_symbol *initial, bool save)
{
    t_object *aa = attribute_new(name, KIV_SYM("symbol"), 0, get, set);
    if (!aa)
        return nullptr;
    t_atom a;
    atom_setsym(&a, initial);
    attribute_method_set(nullptr, aa, 1, &a);
    object_addattr_atoms(aa, "default", KIV_SYM("symbol"), 0, 1, &a);
    if (save)
        object_addattr_parse(aa, "save", KIV_SYM("long"), 0, "1");
    return aa;
}

void mark_undocumented(t_object *x, t_symbol *name)
{
    t_object *methods = nullptr;
    void *mo = nullptr;
    if (object_obex_lookup(x, KIV_SYM("methods"), &methods) == 0 && methods &&
        hashtab_lookup(reinterpret_cast<t_hashtab *>(methods), name, &mo) == 0 && mo)
        object_addattr_parse(mo, "undocumented", KIV_SYM("long"), 0, "1");
}

void attr_alloc(t_object *x, t_symbol *attrname)
{
    if (!x || object_attr_attr_get(x, attrname, ps_dynamiccolor()))
        return;
    t_symbol *def = effective_default(x, attrname, in_partner_host(x));
    if (!def)
        return;
    char text[512] = "";
    if (!blank(def))
        std::snprintf(text, sizeof text, "%s%s", kPrefix, def->s_name);
    using B = classbuild<t_object>;
    t_object *dc = symbol_attrattr("dynamiccolor", B::getter<dynamiccolor_getattr>(),
                                   B::setter<dynamiccolor_setattr>(), def, false);
    t_object *ex = symbol_attrattr("expression", B::getter<expression_getattr>(), B::setter<expression_setattr>(),
                                   gensym(text), true);
    if (!dc || !ex || object_attr_addattr(x, attrname, dc) != 0) {
        object_free(dc);
        object_free(ex);
        return;
    }
    if (object_attr_addattr(x, attrname, ex) != 0)
        object_free(ex);
    t_object *attr = object_attr_get(x, attrname);
    object_obex_storeflags(attr, ps_owner(), x, HASHTAB_FLAG_DATA);
    object_addmethod(x, classbuild<t_object>::entry<setter_override, A_GIMME>().fn, attrname->s_name, A_GIMME, 0);
    mark_undocumented(x, attrname);
}

// ---- Reading back ------------------------------------------------------------------------------

bool near(const t_jrgba &a, const t_jrgba &b)
{
    return std::fabs(a.red - b.red) < kTolerance && std::fabs(a.green - b.green) < kTolerance &&
           std::fabs(a.blue - b.blue) < kTolerance && std::fabs(a.alpha - b.alpha) < kTolerance;
}

t_symbol *dictionary_key(t_object *x, t_symbol *attrname)
{
    if (object_classname(x) != KIV_SYM("jpatcher"))
        return attrname;
    if (attrname == KIV_SYM("locked_bgcolor"))
        return KIV_SYM("bgcolor");
    if (attrname == KIV_SYM("bgcolor"))
        return KIV_SYM("default_bgcolor");
    return attrname;
}

bool read_atoms(t_dictionary *d, t_symbol *key, long *ac, t_atom **av)
{
    return dictionary_hasentry(d, key) && dictionary_getatoms(d, key, ac, av) == 0 && *ac > 0 && *av;
}

// Step 5 on: the saved colour decides whether the entry still follows.
void match_saved(t_object *x, t_symbol *attrname, Entry *e, const t_jrgba &theme, long ac, const t_atom *av)
{
    regular_from_atoms(e, ac, av);
    const bool has_default = object_attr_attr_get(x, attrname, KIV_SYM("default")) ||
                             object_attr_attr_get(x, attrname, KIV_SYM("defaultname"));
    if (has_default && defaults_comparevalue(x, attrname)) {
        e->regular = theme;
        return;
    }
    if (near(e->regular, theme))
        return;
    t_jrgba legacy{};
    const char *n = e->name ? e->name->s_name : "";
    if (std::strncmp(n, "vell_", 5) == 0 && legacy_rgba(gensym(n + 5), &legacy) && near(e->regular, legacy))
        return;
    e->follows = 0;
}

void postprocess_one(t_object *x, t_symbol *attrname, Entry *e, t_dictionary *d)
{
    const t_jrgba theme = theme_colour(e->name);
    long ac = 0;
    t_atom *av = nullptr;
    bool compare = read_atoms(d, dictionary_key(x, attrname), &ac, &av);
    if (!compare && attrname == KIV_SYM("bgfillcolor"))
        compare = read_atoms(d, KIV_SYM("bgcolor"), &ac, &av);
    if (!compare) {
        if (dictionary_hasentry(d, KIV_SYM("proportion")))
            e->follows = 0;
        t_fillspec fill{};
        if ((e->follows && !blank(e->name)) || !object_attr_getfill(x, attrname)) {
            e->regular = theme;
        } else if (object_attr_getfillspec(x, attrname, &fill) != 0 || fill.type != 0) {
            e->follows = 0;
        } else {
            t_atom colour[4];
            atom_setfloat(colour, fill.color.red);
            atom_setfloat(colour + 1, fill.color.green);
            atom_setfloat(colour + 2, fill.color.blue);
            atom_setfloat(colour + 3, fill.color.alpha);
            match_saved(x, attrname, e, theme, 4, colour);
        }
    } else {
        match_saved(x, attrname, e, theme, ac, av);
    }
    if (e->follows)
        jcolor_linkcolor_fromdynamic(x, e->name, attrname);
    if (e->follows && e->name != effective_default(x, attrname, in_partner_host(x)))
        apply(x, attrname);
}

}  // namespace

// ---- The core service's calls -------------------------------------------------------------

extern "C" void dynamiccolor_init(void)
{
    ps_default();
    ps_owner();
    ps_expression();
    ps_vellonly();
}

extern "C" t_kiv_err class_attr_dynamiccolor_init(t_kivclass *c, t_symbol *attrname, long flags) noexcept
{
    if (!c)
        return -1;
    c->c_flags |= DYNAMICCOLOR_CLASS_CAPABLE;
    if (flags & DYNAMICCOLOR_FLAGS_ALWAYS)
        c->c_flags |= DYNAMICCOLOR_CLASS_ALWAYS;
    if (flags & DYNAMICCOLOR_FLAGS_VELLONLY)
        c->c_flags |= DYNAMICCOLOR_CLASS_VELLONLY;
    t_object *attr = attrname ? class_attr_get(c, attrname) : nullptr;
    if (!attr)
        return -1;
    if (object_attr_get(attr, KIV_SYM("alias"))) {
        if (object_attr_get(attr, ps_default()))
            object_deleteattr(attr, ps_default());
        return -1;
    }
    using B = classbuild<t_object>;
    attr_setmethod(attr, KIV_SYM("get_ext"), B::getter<object_attr_dynamiccolor_getext>());
    attr_setmethod(attr, KIV_SYM("set_ext"), B::setter<object_attr_dynamiccolor_setext>());
    if (flags & DYNAMICCOLOR_FLAGS_VELLONLY) {
        auto *table = static_cast<t_hashtab *>(class_extra_lookup(c, ps_vellonly()));
        if (!table && (table = hashtab_new(0)) &&
            class_extra_store(c, ps_vellonly(), reinterpret_cast<t_object *>(table)) != 0) {
            object_free(table);
            table = nullptr;
        }
        if (table)
            hashtab_storelong(table, attrname, 1);
    }
    class_attr_addattr_parse(c, attrname->s_name, "attr_attr_save", KIV_SYM("long"), 0, "1");
    return 0;
}

extern "C" void object_dynamiccolor_postprocess(t_object *x, t_dictionary *d)
{
    t_kivclass *c = class_of(x);
    if (!c || !d || !(c->c_flags & DYNAMICCOLOR_CLASS_CAPABLE))
        return;
    t_hashtab *table = runtimelist_get(x, d, false);
    if (!table)
        return;
    // A box's few colour keys are copied onto the stack; a table of more
    // takes the copy on the heap.
    struct Near {
        t_symbol *keys[16];
        long n;
        bool over;
    } near{};
    constexpr auto take = [](t_hashtab_entry *e, Near *to) {
        if (to->n < static_cast<long>(std::size(to->keys)))
            to->keys[to->n++] = e->key;
        else
            to->over = true;
    };
    hashtab_funall(table, classbuild_exact(+take), &near);
    if (!near.over) {
        for (long i = 0; i < near.n; ++i)
            if (Entry *e = lookup(table, near.keys[i]))
                postprocess_one(x, near.keys[i], e, d);
        return;
    }
    long count = 0;
    t_symbol **keys = nullptr;
    if (hashtab_getkeys(table, &count, &keys) != 0)
        return;
    for (long i = 0; i < count; ++i)
        if (Entry *e = lookup(table, keys[i]))
            postprocess_one(x, keys[i], e, d);
    sysmem_freeptr(keys);
}

void dynamiccolor_process_saved_attr_attributes(t_object *x, t_dictionary *saved)
{
    t_kivclass *c = class_of(x);
    if (!c || !saved)
        return;
    t_object *target = x;
    if (!(c->c_flags & DYNAMICCOLOR_CLASS_CAPABLE)) {
        t_object *box = nullptr;
        if (object_obex_lookup(x, KIV_SYM("#B"), &box) != 0 || !box)
            return;
        target = object_classname(box) == KIV_SYM("newobj") ? box : x;
    }
    each_key(saved, [target](t_symbol *key) {
        if (marked(target, key))
            attr_alloc(target, key);
    });
}

// ---- Names ----------------------------------------------------------------------------------

t_symbol *dynamiccolor_humanname_to_colorname(t_symbol *label)
{
    const t_jcolor *c = jcolor_lookup_label(label);
    return c ? c->id : nullptr;
}

t_symbol *dynamiccolor_colorname_to_humanname(t_symbol *id)
{
    const t_jcolor *c = jcolor_lookup(id);
    if (!c)
        return nullptr;
    return c->label && *c->label ? gensym(c->label) : c->id;
}

void dynamiccolor_rgba_from_colorname(t_jrgba *out, t_symbol *id)
{
    if (!out)
        return;
    *out = {0, 0, 0, 0};
    jcolor_getcolor(id, out, nullptr);
}

t_symbol *object_attr_dynamiccolor_getdefault(t_object *x, t_symbol *attrname)
{
    return effective_default(x, attrname, in_partner_host(x));
}

// ---- Exported calls -------------------------------------------------------------------------

extern "C" long object_attr_dynamiccolor_supported(t_object *x, t_symbol *attrname) noexcept
{
    return marked(x, attrname) ? 1 : 0;
}

extern "C" t_symbol *object_attr_dynamiccolor_getname(t_object *x, t_symbol *attrname) noexcept
{
    Entry *e = getinfo(x, attrname, false);
    return e ? e->name : nullptr;
}

extern "C" t_kiv_err object_attr_dynamiccolor_setname(t_object *x, t_symbol *attrname, t_symbol *name) noexcept
{
    Entry *e = name ? getinfo(x, attrname, true) : nullptr;
    if (!e)
        return -1;
    rename_entry(x, attrname, e, name);
    return 0;
}

extern "C" long object_attr_dynamiccolor_geton(t_object *x, t_symbol *attrname) noexcept
{
    Entry *e = getinfo(x, attrname, false);
    return e ? e->follows : 0;
}

extern "C" t_kiv_err object_attr_dynamiccolor_seton(t_object *x, t_symbol *attrname, long on) noexcept
{
    Entry *e = getinfo(x, attrname, true);
    if (!e)
        return -1;
    e->follows = on ? 1 : 0;
    return 0;
}

extern "C" t_kiv_err object_attr_dynamiccolor_getregular(t_object *x, t_symbol *attrname, long *ac,
                                                         t_atom **av) noexcept
{
    Entry *e = getinfo(x, attrname, false);
    if (!e)
        return -1;
    // A fixed colour that the object takes from the global style is read
    // afresh: the style may have changed since the entry was made.
    if (!e->follows && object_attr_isstyleattr(x, attrname)) {
        t_symbol *key = object_attr_stylemapname(x, attrname);
        if (global_style_attr(key ? key : attrname) && object_attr_getinherited(x, attrname)) {
            t_jrgba now{};
            if (object_attr_getcolor(x, attrname, &now) == 0)
                e->regular = now;
        }
    }
    if (!atoms_room(4, ac, av))
        return -4;
    regular_to_atoms(e, *av);
    return 0;
}

extern "C" t_kiv_err object_attr_dynamiccolor_setregular(t_object *x, t_symbol *attrname, long ac,
                                                         t_atom *av) noexcept
{
    Entry *e = getinfo(x, attrname, true);
    if (!e)
        return -1;
    regular_from_atoms(e, av ? ac : 0, av);
    return 0;
}

extern "C" t_jrgba object_attr_dynamiccolor_getregularrgba(t_object *x, t_symbol *attrname) noexcept
{
    Entry *e = getinfo(x, attrname, false);
    return e ? e->regular : t_jrgba{0, 0, 0, 1};
}

extern "C" t_kiv_err object_attr_dynamiccolor_setregularrgba(t_object *x, t_symbol *attrname,
                                                             const t_jrgba *color) noexcept
{
    Entry *e = getinfo(x, attrname, true);
    if (!e)
        return -1;
    if (color) {
        e->regular = *color;
        object_attr_setinherited(x, attrname, 0, 0);
    }
    return 0;
}

extern "C" t_symbol *object_attr_dynamiccolor_gethumanname(t_object *x, t_symbol *attrname) noexcept
{
    Entry *e = getinfo(x, attrname, false);
    return e ? dynamiccolor_colorname_to_humanname(e->name) : nullptr;
}

extern "C" void object_attr_dynamiccolor_apply(t_object *x, t_symbol *attrname) noexcept { apply(x, attrname); }

extern "C" long object_attr_dynamiccolor_setsym_setup(t_object *x, t_symbol *attrname, long ac, t_atom *av) noexcept
{
    if (ac != 1 || !av || atom_gettype(av) != A_SYM || !marked(x, attrname) ||
        object_attr_attr_get(x, attrname, ps_dynamiccolor()))
        return 0;
    attr_alloc(x, attrname);
    if (!object_attr_attr_get(x, attrname, ps_dynamiccolor()))
        return 0;
    setter_override(x, attrname, ac, av);
    return 1;
}

// ---- Extended values and the inspector --------------------------------------------------------

t_kiv_err object_attr_dynamiccolor_getdefaultatoms(t_object *x, t_symbol *attrname, long *ac, t_atom **av)
{
    t_symbol *def = effective_default(x, attrname, in_partner_host(x));
    Entry *e = getinfo(x, attrname, false);
    if (blank(def))
        return -1;
    if (!atoms_room(6, ac, av))
        return -4;
    t_jrgba regular = e ? e->regular : theme_colour(def);
    jrgba_to_atoms(&regular, *av);
    atom_setsym(*av + 4, def);
    atom_setlong(*av + 5, 1);
    return 0;
}

t_kiv_err object_attr_dynamiccolor_getatomsforinspector(t_object *x, t_symbol *attrname, long *ac, t_atom **av)
{
    if (!marked(x, attrname))
        return object_attr_getvalueof(x, attrname, ac, av);
    Entry *e = getinfo(x, attrname, false);
    if (!own_attr(x, attrname) || !e) {
        if (object_attr_getfill(x, attrname)) {
            if (!atoms_room(1, ac, av))
                return -4;
            atom_setsym(*av, ps_dynamiccolor());
            return 0;
        }
        long n = 0;
        t_atom *value = nullptr;
        object_attr_getvalueof(x, attrname, &n, &value);
        if (!atoms_room(5, ac, av)) {
            sysmem_freeptr(value);
            return -4;
        }
        for (long i = 0; i < 4; ++i)
            atom_setfloat(*av + i, i < n && value ? atom_getfloat(value + i) : 0);
        atom_setsym(*av + 4, ps_dynamiccolor());
        sysmem_freeptr(value);
        return 0;
    }
    if (!atoms_room(11, ac, av))
        return -4;
    regular_to_atoms(e, *av);
    atom_setsym(*av + 4, e->name);
    atom_setlong(*av + 5, e->follows);
    t_jrgba theme = theme_colour(e->name);
    jrgba_to_atoms(&theme, *av + 6);
    t_symbol *label = dynamiccolor_colorname_to_humanname(e->name);
    atom_setsym(*av + 10, label ? label : empty());
    return 0;
}

long object_attr_dynamiccolor_equalsdefault(t_object *x, t_symbol *attrname)
{
    t_symbol *def = effective_default(x, attrname, in_partner_host(x));
    Entry *e = getinfo(x, attrname, false);
    return e && e->follows && !blank(def) && e->name == def ? 1 : 0;
}

t_kiv_err object_attr_dynamiccolor_getext(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *name = attr_getname(attr);
    if (!ac || !av)
        return -1;
    if (!own_attr(x, name))
        return object_attr_getvalueof(x, name, ac, av);
    Entry *e = getinfo(x, name, true);
    if (!e)
        return object_attr_getvalueof(x, name, ac, av);
    if (!atoms_room(6, ac, av))
        return -4;
    regular_to_atoms(e, *av);
    atom_setsym(*av + 4, e->name);
    atom_setlong(*av + 5, e->follows);
    return 0;
}

t_kiv_err object_attr_dynamiccolor_setext(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr_getname(attr);
    if (!own_attr(x, name)) {
        if (ac != 6)
            return object_attr_setvalueof(x, name, ac, av);
        attr_alloc(x, name);
    }
    if (ac <= 0 || !av)
        return -1;
    Entry *e = getinfo(x, name, true);
    if (!e)
        return -1;
    if (ac == 4) {
        regular_from_atoms(e, 4, av);
        e->follows = 0;
    } else if (ac == 6) {
        regular_from_atoms(e, 4, av);
        if (atom_gettype(av + 4) == A_SYM)
            rename_entry(x, name, e, atom_getsym(av + 4));
        e->follows = atom_getlong(av + 5) ? 1 : 0;
    } else {
        t_object *fill = atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
        if (!object_attr_getfill(x, name) || !fill || object_classname(fill) != KIV_SYM("dictionary"))
            return -1;
        t_fillspec spec{};
        fillspec_fromdictionary(reinterpret_cast<t_dictionary *>(fill), &spec);
        e->regular = spec.color;
        object_attr_setinherited(x, name, 0, 0);
        e->follows = 0;
        object_style_fill_setvalueof(x, name, ac, av);
    }
    apply(x, name);
    return 0;
}
