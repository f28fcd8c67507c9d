// Style attributes. A read walks: the object's own value; its named style
// and that style's parents (found without a patcher); then whatever the
// object's "style_getparent" names (a box's patcher, a patcher's style
// override or the global style), each followed the same way. A write keeps
// an own value only when it differs from what the object inherits.
#include "graphics/style/styleattr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "graphics/style/fill.h"
#include "graphics/style/style.h"
#include "graphics/style/stylepatcher.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/dynamiccolor.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxlayer.h"
#include "kiv/jboxtext.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/syslog.h"
#include "kiv/translate.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// A chain of styles naming each other in a circle would walk for ever: a
// read gives up after this many steps.
constexpr int kMaxSteps = 256;

// Where the last reads found their values. A walk looks an object's flags,
// named styles, style tables and patchers up step by step, many times the
// cost of a plain attribute read; a box is painted far more often than its
// styles change, so each read remembers the object that held the value
// and the key it held it under. The generation counts every change that can
// move a value (style_cache_invalidate); a remembered place of an older
// generation, or of an object since moved to another patcher, is walked
// again. Only objects with an inheritance table are remembered: freeing
// one frees its table, which ends the generation.
std::atomic<uint64_t> s_generation{1};

struct FoundAt {
    t_object *object = nullptr;
    t_symbol *name = nullptr;
    uint64_t generation = 0;
    t_object *patcher = nullptr;  // the object's "#P" when found
    t_object *holder = nullptr;
    t_symbol *key = nullptr;
};

constexpr size_t kFoundSlots = 512;

FoundAt &found_slot(t_object *x, t_symbol *name)
{
    // On the heap, once a thread: a table this size in the library's own
    // thread storage leaves a program that loads the library no room for
    // it. Without memory every read shares one slot, which only misses.
    thread_local std::unique_ptr<FoundAt[]> slots;
    thread_local FoundAt spare;
    if (!slots)
        slots.reset(new (std::nothrow) FoundAt[kFoundSlots]);
    if (!slots)
        return spare;
    const auto a = reinterpret_cast<uintptr_t>(x) >> 4;
    const auto b = reinterpret_cast<uintptr_t>(name) >> 3;
    return slots[(a * 31 + b) % kFoundSlots];
}

t_object *patcher_of(t_object *x)
{
    static t_symbol *const ps_patcher = KIV_SYM("#P");
    t_object *p = nullptr;
    object_obex_lookup(x, ps_patcher, &p);
    return p;
}

t_kivclass *style_class()
{
    static t_kivclass *c = class_findbyname(KIV_SYM("nobox"), KIV_SYM("style"));
    return c;
}

bool is_style(t_object *x) { return x && object_class(x) == style_class(); }

// The accessor saved on the class attribute under which ("get", "set"),
// or null.
method saved_accessor(t_object *x, t_symbol *name, t_symbol *which)
{
    long ac = 0;
    t_atom *av = nullptr;
    method m = nullptr;
    if (object_attr_attr_getvalueof(x, name, which, &ac, &av) == 0 && ac > 0 && atom_gettype(av) == A_OBJ)
        m = reinterpret_cast<method>(atom_getobj(av));
    sysmem_freeptr(av);
    return m;
}

method default_accessor(t_object *attr, const char *which)
{
    return reinterpret_cast<method>(object_method(attr, sym(which)));
}

bool has_attrattr(t_object *x, t_symbol *name, const char *attrattr)
{
    return object_attr_attr_get(x, name, sym(attrattr)) != nullptr;
}

t_kiv_err get_namedstyle(t_object *x, t_object *, long *ac, t_atom **av);

// The style an object names: a style's parent, the name a style attribute
// keeps in the object's obex, or the value of another "style" attribute
// (a patcher's). Reads walk this often, so the common cases skip the
// attribute call.
t_symbol *named_style(t_object *x)
{
    static t_symbol *const ps_style = KIV_SYM("style");
    t_symbol *s = nullptr;
    if (is_style(x)) {
        s = reinterpret_cast<t_style *>(x)->parentstyle;
    } else if (object_obex_lookupsym(x, ps_style, &s) != 0) {
        t_object *attr = object_attr_get(x, ps_style);
        if (!attr || attr_getmethod(attr, KIV_SYM("get")) == classbuild<t_object>::getter<get_namedstyle>())
            return nullptr;
        s = object_attr_getsym(x, ps_style);
    }
    return (s && *s->s_name) ? s : nullptr;
}

// Whether current holds a value of key for a read of object's attribute.
bool contains_value(t_object *current, t_object *object, t_symbol *key)
{
    if (!is_style(current))
        return (inheritab_getflags(current, key) & 1) != 0;
    auto *st = reinterpret_cast<t_style *>(current);
    if (st == style_getglobal())
        return true;
    if (!(inheritab_getflags(current, key) & 1))
        return false;
    t_object *sub = nullptr;
    if (dictionary_getdictionary(st->values, key, &sub) != 0 || !sub)
        return false;
    return !st->multi || dictionary_hasentry(reinterpret_cast<t_dictionary *>(sub), object_classname(object));
}

t_kiv_err produce(t_object *current, t_object *object, t_symbol *key, t_symbol *name, long *ac, t_atom **av)
{
    if (is_style(current))
        return style_getvalueof(reinterpret_cast<t_style *>(current), key, name, object_classname(object), ac, av,
                                object);
    t_object *attr = object_attr_get(current, key);
    if (has_attrattr(current, key, "fill"))
        return object_style_fill_getvalueof(current, key, ac, av);
    method get = saved_accessor(current, key, KIV_SYM("get"));
    return attr_call_getter(get ? get : default_accessor(attr, "get_default"), current, attr, ac, av);
}

// The setter's exact type: methods are kept variadic.
t_kiv_err call_setter(method m, t_object *x, t_object *attr, long ac, t_atom *av)
{
    using Exact = t_kiv_err (*)(t_object *, t_object *, long, t_atom *);
    return reinterpret_cast<Exact>(reinterpret_cast<void (*)()>(m))(x, attr, ac, av);
}

// Exact agreement, atom by atom.
bool same_values(long na, t_atom *a, long nb, t_atom *b)
{
    if (na != nb)
        return false;
    for (long i = 0; i < na; ++i)
        if (!atom_equal(a + i, b + i))
            return false;
    return true;
}

void style_setter_defer(t_object *x, t_symbol *name, long ac, t_atom *av)
{
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return;
    // A theme colour's name given to a colour that can follow one.
    if (object_attr_dynamiccolor_setsym_setup(x, name, ac, av))
        return;
    if (has_attrattr(x, name, "fill")) {
        object_style_fill_setvalueof(x, name, ac, av);
        return;
    }
    if (inheritab_getflags(x, name) & 1) {
        object_attr_invoke_setter(x, attr, ac, av, 1);
        return;
    }
    long n = 0;
    t_atom *present = nullptr;
    object_attr_getvalueof(x, name, &n, &present);
    const bool unchanged = same_values(ac, av, n, present);
    sysmem_freeptr(present);
    object_attr_invoke_setter(x, attr, ac, av, 1);
    if (!unchanged)
        inheritab_setflag(x, name, 1, 1, 0);
}

void style_setter_defer_owned(t_object *x, t_symbol *name, long ac, t_atom *av)
{
    style_setter_defer(x, name, ac, av);
    if (ac == 1 && atom_gettype(av) == A_OBJ)
        object_free(static_cast<t_object *>(atom_getobj(av)));
}

t_hashtab *class_subtable(t_kivclass *c, const char *key)
{
    auto *t = static_cast<t_hashtab *>(class_extra_lookup(c, sym(key)));
    if (!t) {
        t = hashtab_new(0);
        hashtab_flags(t, HASHTAB_FLAG_DATA);
        hashtab_readonly(t, 1);
        class_extra_store(c, sym(key), reinterpret_cast<t_object *>(t));
    }
    return t;
}

// Keeps the accessor the class attribute has under which when it is not
// the attribute's default, so a style read or write still reaches it.
void override_custom_accessor(t_kivclass *c, t_symbol *name, const char *which)
{
    t_object *attr = class_attr_get(c, name);
    if (!attr || object_attr_get(attr, sym(which)))
        return;
    if (object_method(attr, KIV_SYM("get_filterset")))
        return;
    method current = attr_getmethod(attr, sym(which));
    const char *def = which[0] == 'g' ? "get_default" : "set_default";
    if (!current || current == default_accessor(attr, def))
        return;
    t_atom a;
    atom_setobj(&a, reinterpret_cast<void *>(current));
    class_attr_addattr_atoms(c, name->s_name, which, KIV_SYM("pointer"), 0, 1, &a);
}

// ---- "style" and "parentstyle" ----------------------------------------------------------------

t_kiv_err get_namedstyle(t_object *x, t_object *, long *ac, t_atom **av)
{
    t_symbol *s = nullptr;
    object_obex_lookupsym(x, KIV_SYM("style"), &s);
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setsym(*av, s ? s : KIV_SYM(""));
    return 0;
}

t_kiv_err set_namedstyle(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *s = (ac > 0 && atom_gettype(av) == A_SYM) ? atom_getsym(av) : KIV_SYM("");
    t_symbol *old = nullptr;
    object_obex_lookupsym(x, KIV_SYM("style"), &old);
    if (s == KIV_SYM("") && (!old || old == KIV_SYM("")))
        return 0;
    // A style can change the box's font: the box is sized for its text again.
    const bool box = class_is_box(object_class(x)) != 0;
    if (box)
        jbox_prepareforfontchanges(reinterpret_cast<t_jbox *>(x));
    object_obex_storeflags(x, KIV_SYM("style"), reinterpret_cast<t_object *>(s), HASHTAB_FLAG_DATA);
    style_cache_invalidate();
    object_updateinherited_forstyle(x);
    inheritab_setflag(x, KIV_SYM("style"), 1, 1, 1);
    object_notify(x, KIV_SYM("attr_modified"), attr);
    if (box)
        jbox_updatesizeafterfontchanges(reinterpret_cast<t_jbox *>(x));
    if (object_classname(x) == KIV_SYM("jpatcher"))
        jpatcher_style_redraw(x);
    return 0;
}

t_kiv_err get_parentstyle(t_object *x, t_object *, long *ac, t_atom **av)
{
    t_symbol *name = named_style(x);
    t_symbol *out = KIV_SYM("");
    if (name) {
        t_style *st = style_lookup(x, name);
        out = st ? st->parentstyle : name;
    }
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setsym(*av, out);
    return 0;
}

t_kiv_err alias_get(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *target = object_attr_attr_getsym(x, attr_getname(attr), KIV_SYM("stylealias"));
    return target ? object_attr_getvalueof(x, target, ac, av) : -1;
}

t_kiv_err alias_set(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr_getname(attr);
    t_symbol *target = object_attr_attr_getsym(x, name, KIV_SYM("stylealias"));
    const bool legacyonly = object_attr_attr_getlong(x, name, KIV_SYM("aliaslegacy")) &&
                            jpatcher_dictionary_modernui(nullptr) > 0 &&
                            object_attr_attr_getlong(x, name, KIV_SYM("setlegacyonly"));
    if (target && !legacyonly)
        object_attr_setvalueof(x, target, ac, av);
    return 0;
}

void each_stylename(t_object *x, bool skipstyle, void (*fn)(t_object *, t_symbol *, void *), void *data)
{
    auto *names = static_cast<t_hashtab *>(class_extra_lookup(object_class(x), KIV_SYM("stylenames")));
    if (!names)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(names, &n, &keys);
    std::sort(keys, keys + n, [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    for (long i = 0; i < n; ++i)
        if (!skipstyle || (keys[i] != KIV_SYM("style") && keys[i] != KIV_SYM("parentstyle")))
            fn(x, keys[i], data);
    sysmem_freeptr(keys);
}

// ---- Diagnostics ----------------------------------------------------------------------------------

std::vector<t_symbol *> sorted_keys(t_hashtab *t)
{
    std::vector<t_symbol *> out;
    long n = 0;
    t_symbol **keys = nullptr;
    if (t && hashtab_getkeys(t, &n, &keys) == 0)
        out.assign(keys, keys + n);
    sysmem_freeptr(keys);
    std::sort(out.begin(), out.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    return out;
}

// "dumpstyle": the style the object names, and for each style attribute
// either the style's own values or that it inherits them.
void dumpstyle(t_object *x)
{
    t_symbol *named = named_style(x);
    t_style *st = named ? style_lookup(x, named) : nullptr;
    if (!st)
        return;
    cpost("style object %s:\n", st->name ? st->name->s_name : "");
    if (st->parentstyle && *st->parentstyle->s_name)
        cpost(" parent style %s\n", st->parentstyle->s_name);
    // The style class is no box class and so has no table of its own: the
    // object's class says which attributes take part.
    auto *names = static_cast<t_hashtab *>(class_extra_lookup(object_class(&st->ob), KIV_SYM("stylenames")));
    if (!names)
        names = static_cast<t_hashtab *>(class_extra_lookup(object_class(x), KIV_SYM("stylenames")));
    if (!names)
        return;
    for (t_symbol *name : sorted_keys(names)) {
        t_object *sub = nullptr;
        if (dictionary_getdictionary(st->values, name, &sub) == 0 && sub) {
            cpost("%s: style value:\n", name->s_name);
            dictionary_dump(reinterpret_cast<t_dictionary *>(sub), 1, 1);
        } else {
            cpost(" %s: <inherited>\n", name->s_name);
        }
    }
}

// A box's colour attributes ("style" "rgba"), by name.
std::vector<t_symbol *> colour_attributes(t_object *x)
{
    std::vector<t_symbol *> out;
    long n = 0;
    t_symbol **names = nullptr;
    if (object_attr_getnames(x, &n, &names) != 0)
        return out;
    for (long i = 0; i < n; ++i)
        if (object_attr_attr_getsym(x, names[i], KIV_SYM("style")) == KIV_SYM("rgba"))
            out.push_back(names[i]);
    sysmem_freeptr(names);
    std::sort(out.begin(), out.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    // One box lists at most 100.
    if (out.size() > 100)
        out.resize(100);
    return out;
}

// "dumpcolors": for every box of the object's patcher, a line of its colour
// attributes' names and one of their labels, each after the class name and
// a comma; into the named file in the default folder, else to the console.
void dumpcolors(t_object *x, t_symbol *file)
{
    t_object *patcher = nullptr;
    object_obex_lookup(x, KIV_SYM("#P"), &patcher);
    if (!patcher)
        return;
    t_filehandle fh = nullptr;
    const bool tofile = file && *file->s_name;
    if (tofile && path_createsysfile(file->s_name, path_getdefault(), fileformat_fourcc("TEXT"), &fh) != 0) {
        object_error(x, "dumpcolors: can't create %s", file->s_name);
        return;
    }
    auto emit = [&](std::string line) {
        if (tofile) {
            line += '\n';
            t_ptr_size count = line.size();
            sysfile_write(fh, &count, line.data());
        } else {
            post("%s", line.c_str());
        }
    };
    for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box)) {
        t_object *o = jbox_get_object(box);
        if (!o)
            continue;
        const std::string classname = object_classname(o)->s_name;
        std::string names = classname, labels = classname;
        for (t_symbol *name : colour_attributes(o)) {
            t_symbol *label = object_attr_attr_getsym(o, name, KIV_SYM("label"));
            names += std::string(",") + name->s_name;
            labels += std::string(",") + (label ? label->s_name : name->s_name);
        }
        emit(names);
        emit(labels);
    }
    if (tofile)
        sysfile_close(fh);
}

void mark_undocumented(t_kivclass *c, const char *name)
{
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, KIV_SYM("methods")));
    void *mo = nullptr;
    if (methods && hashtab_lookup(methods, sym(name), &mo) == 0 && mo)
        object_addattr_parse(static_cast<t_object *>(mo), "undocumented", KIV_SYM("long"), 0, "1");
}

}  // namespace

// ---- Declaring -----------------------------------------------------------------------------------

extern "C" void class_addstyleattr(t_kivclass *c) noexcept
{
    using B = classbuild<t_object>;
    t_object *style = attr_offset_new("style", KIV_SYM("symbol"), 0, B::getter<get_namedstyle>(),
                                      B::setter<set_namedstyle>(), 0);
    class_addattr(c, style);
    class_attr_addattr_parse(c, "style", "style", KIV_SYM("symbol"), 0, "style");
    class_attr_addattr_parse(c, "style", "paint", KIV_SYM("long"), 0, "1");
    class_attr_addattr_format(c, "style", "label", KIV_SYM("symbol"), 0, "s", symbol_tr(KIV_SYM("Style")));
    class_attr_addattr_format(c, "style", "category", KIV_SYM("symbol"), 0, "s", symbol_tr(KIV_SYM("Appearance")));
    class_attr_addattr_parse(c, "style", "save", KIV_SYM("long"), 0, "1");
    class_attr_addattr_parse(c, "style", "default", KIV_SYM("symbol"), 0, "\"\"");
    t_object *parent = attr_offset_new("parentstyle", KIV_SYM("symbol"), 0x302, B::getter<get_parentstyle>(), nullptr, 0);
    class_addattr(c, parent);
    class_attr_addattr_format(c, "parentstyle", "category", KIV_SYM("symbol"), 0, "s",
                              symbol_tr(KIV_SYM("Appearance")));
    class_attr_addattr_parse(c, "parentstyle", "paint", KIV_SYM("long"), 0, "1");
    class_attr_addattr_format(c, "parentstyle", "label", KIV_SYM("symbol"), 0, "s", symbol_tr(KIV_SYM("Parent Style")));
    const classbuild<t_object> b(c);
    b.addmethod<dumpcolors, A_DEFSYM>("dumpcolors");
    b.addmethod<dumpstyle>("dumpstyle");
    mark_undocumented(c, "dumpcolors");
    mark_undocumented(c, "dumpstyle");
    if (class_nameget(c) == KIV_SYM("jpatcher")) {
        b.addmethod<object_style_attrlookup, A_CANT>("style_attrlookup");
        b.addmethod<jpatcher_style_getparent, A_CANT>("style_getparent");
    } else {
        b.addmethod<object_style_attrlookup, A_CANT>("style_attrlookup");
        b.addmethod<object_style_getparent, A_CANT>("style_getparent");
    }
}

extern "C" void class_attr_setstyle(t_kivclass *c, const char *name) noexcept
{
    t_symbol *s = sym(name);
    t_object *attr = class_attr_get(c, s);
    if (!attr)
        return;
    override_custom_accessor(c, s, "get");
    override_custom_accessor(c, s, "set");
    using B = classbuild<t_object>;
    attr_setmethod(attr, KIV_SYM("get"), B::getter<object_style_getter>());
    attr_setmethod(attr, KIV_SYM("set"), B::setter<object_style_setter>());
    class_attr_addattr_parse(c, name, "paint", KIV_SYM("long"), 0, "1");
    if (!object_attr_get(attr, KIV_SYM("save")))
        class_attr_addattr_parse(c, name, "save", KIV_SYM("long"), 0, "1");
    if (!class_attr_get(c, KIV_SYM("style")))
        class_addstyleattr(c);
    // A class that keeps its style's name in its own record.
    class_attr_invalidates_styles(c, "style");
    style_cache_invalidate();
}

extern "C" void class_attr_stylemap(t_kivclass *c, const char *name, const char *key) noexcept
{
    if (!class_attr_get(c, sym(name)))
        return;
    class_attr_addattr_format(c, name, "stylemap", KIV_SYM("symbol"), 0, "s", sym(key));
    hashtab_store(class_subtable(c, "stylemaptab"), sym(key), reinterpret_cast<t_object *>(sym(name)));
    style_cache_invalidate();
}

extern "C" void class_attr_style_alias(t_kivclass *c, const char *target, const char *alias, long legacy) noexcept
{
    using B = classbuild<t_object>;
    t_object *attr = attr_offset_new(alias, KIV_SYM("atom"), 0, B::getter<alias_get>(), B::setter<alias_set>(), 0);
    if (class_addattr(c, attr) != 0)
        return;
    class_attr_addattr_format(c, alias, "stylealias", KIV_SYM("symbol"), 0, "s", sym(target));
    if (legacy)
        class_attr_addattr_parse(c, alias, "aliaslegacy", KIV_SYM("long"), 0, "1");
}

// ---- Accessors -----------------------------------------------------------------------------------

t_kiv_err object_style_getter(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *name = attr_getname(attr);
    const uint64_t generation = s_generation.load(std::memory_order_acquire);
    FoundAt &found = found_slot(x, name);
    if (found.object == x && found.name == name && found.generation == generation && found.patcher == patcher_of(x))
        return produce(found.holder, x, found.key, name, ac, av);
    t_symbol *key = name;
    if (!(inheritab_getflags(x, name) & 1))
        if (t_symbol *mapped = object_attr_attr_getsym(x, name, KIV_SYM("stylemap")))
            key = mapped;
    t_object *current = x;
    t_object *asker = x;
    for (int step = 0; step < kMaxSteps; ++step) {
        if (object_attr_get(current, key) && contains_value(current, x, key)) {
            if (object_hasstyle(x))
                found = FoundAt{x, name, generation, patcher_of(x), current, key};
            return produce(current, x, key, name, ac, av);
        }
        if (t_symbol *named = named_style(current)) {
            if (t_style *st = style_lookup(current, named)) {
                if (&st->ob != current) {
                    current = &st->ob;
                    continue;
                }
            }
        }
        t_object *next = nullptr;
        auto err = reinterpret_cast<t_ptr_int>(object_method(asker, KIV_SYM("style_getparent"), x, &next));
        if (err != 0 || !next)
            return err ? static_cast<t_kiv_err>(err) : -1;
        current = asker = next;
    }
    return -1;
}

void style_cache_invalidate() { s_generation.fetch_add(1, std::memory_order_acq_rel); }

namespace {

t_kiv_err style_invalidating_setter(t_object *x, t_object *attr, long ac, t_atom *av)
{
    const t_kiv_err err = call_setter(default_accessor(attr, "set_default"), x, attr, ac, av);
    style_cache_invalidate();
    // A patcher keeps its style's name in its own record: what it draws
    // from the style is drawn again.
    if (err == 0 && attr_getname(attr) == KIV_SYM("style") && object_classname(x) == KIV_SYM("jpatcher"))
        jpatcher_style_redraw(x);
    return err;
}

}  // namespace

void class_attr_invalidates_styles(t_kivclass *c, const char *name)
{
    t_object *attr = class_attr_get(c, sym(name));
    if (!attr)
        return;
    const method current = attr_getmethod(attr, KIV_SYM("set"));
    if (current && current != default_accessor(attr, "set_default"))
        return;
    attr_setmethod(attr, KIV_SYM("set"), classbuild<t_object>::setter<style_invalidating_setter>());
}

t_kiv_err object_style_setter(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr_getname(attr);
    if (ac == 1 && atom_gettype(av) == A_OBJ) {
        t_atom clone;
        atom_setobj(&clone, object_clone(static_cast<t_object *>(atom_getobj(av))));
        defer(x, defer_callback<style_setter_defer_owned>(), name, 1, &clone);
        return 0;
    }
    defer(x, defer_callback<style_setter_defer>(), name, static_cast<short>(ac), av);
    return 0;
}

void object_attr_invoke_setter(t_object *x, t_object *attr, long ac, t_atom *av, long usedefault)
{
    method set = saved_accessor(x, attr_getname(attr), KIV_SYM("set"));
    if (!set && usedefault)
        set = default_accessor(attr, "set_default");
    if (set)
        call_setter(set, x, attr, ac, av);
}

// ---- Queries -------------------------------------------------------------------------------------

extern "C" long attribute_isstyleattr(t_object *attr)
{
    if (!attr)
        return 0;
    using B = classbuild<t_object>;
    const method get = attr_getmethod(attr, KIV_SYM("get"));
    return (get == B::getter<object_style_getter>() || fill_is_dictionary_getter(get)) ? 1 : 0;
}

extern "C" long object_attr_isstyleattr(t_object *x, t_symbol *name) noexcept
{
    if (!x || !name || name == KIV_SYM("style") || name == KIV_SYM("parentstyle"))
        return 0;
    return attribute_isstyleattr(object_attr_get(x, name));
}

t_symbol *object_attr_stylemapname(t_object *x, t_symbol *name) { return object_attr_attr_getsym(x, name, KIV_SYM("stylemap")); }

t_symbol *object_attr_attrname_forstylemap(t_object *x, t_symbol *key)
{
    auto *t = static_cast<t_hashtab *>(class_extra_lookup(object_class(x), KIV_SYM("stylemaptab")));
    t_object *name = nullptr;
    if (t && hashtab_lookup(t, key, reinterpret_cast<void **>(&name)) == 0 && name)
        return reinterpret_cast<t_symbol *>(name);
    return key;
}

t_object *object_style_attrlookup(t_object *x, t_symbol *name)
{
    if (inheritab_getflags(x, name) & 1)
        return object_attr_get(x, name) ? x : nullptr;
    t_symbol *named = named_style(x);
    t_style *st = named ? style_lookup(x, named) : nullptr;
    return st ? &st->ob : nullptr;
}

t_kiv_err object_style_getparent(t_object *x, t_object *, t_object **parent)
{
    *parent = nullptr;
    object_obex_lookup(x, KIV_SYM("#P"), parent);
    return *parent ? 0 : -1;
}

t_kiv_err jpatcher_style_getparent(t_object *patcher, t_object *, t_object **parent)
{
    *parent = nullptr;
    for (t_object *p = patcher; p && !*parent; p = jpatcher_get_parentpatcher(p))
        object_obex_lookup(p, KIV_SYM("styleoverride"), parent);
    if (!*parent)
        *parent = &style_getglobal()->ob;
    return 0;
}

// ---- Other operations ----------------------------------------------------------------------------

bool style_atoms_match(long na, t_atom *a, long nb, t_atom *b)
{
    if (na != nb)
        return false;
    for (long i = 0; i < na; ++i) {
        if (atom_gettype(a + i) == A_FLOAT && atom_gettype(b + i) == A_FLOAT) {
            if (std::fabs(atom_getfloat(a + i) - atom_getfloat(b + i)) >= 0.001)
                return false;
        } else if (!atom_equal(a + i, b + i)) {
            return false;
        }
    }
    return true;
}

void object_updateinherited_forstyle(t_object *x)
{
    t_symbol *named = named_style(x);
    if (!named || !style_lookup(x, named))
        return;
    each_stylename(x, false,
                   [](t_object *o, t_symbol *n, void *) {
                       inheritab_setflag(o, n, 1, 0, 1);
                       object_notify(o, KIV_SYM("attr_modified"), object_attr_get(o, n));
                   },
                   nullptr);
}

void object_attr_style_process(t_object *x, t_dictionary *d)
{
    if (x && d && object_attr_get(x, KIV_SYM("style")) && dictionary_hasentry(d, KIV_SYM("style")))
        dictionary_getattribute(d, KIV_SYM("style"), KIV_SYM("style"), x);
}

namespace {

struct Differences {
    t_symbol *unique;
    t_symbol *stylename;
};

void setstyle(t_object *x, t_symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    object_attr_setvalueof(x, KIV_SYM("style"), 1, &a);
}

void apply_one(t_object *x, t_symbol *name, void *data)
{
    auto *d = static_cast<Differences *>(data);
    t_object *attr = object_attr_get(x, name);
    if (!attr || !attribute_isstyleattr(attr))
        return;
    long na = 0, nb = 0;
    t_atom *a = nullptr, *b = nullptr;
    setstyle(x, d->unique);
    object_attr_getvalueof(x, name, &na, &a);
    setstyle(x, d->stylename);
    object_attr_getvalueof(x, name, &nb, &b);
    if (!style_atoms_match(na, a, nb, b))
        object_attr_setvalueof(x, name, na, a);
    sysmem_freeptr(a);
    sysmem_freeptr(b);
}

}  // namespace

void style_applydifferences(t_object *patcher, t_object *x, t_symbol *stylename, t_dictionary *styledict)
{
    if (!patcher || !x || !stylename || !styledict)
        return;
    t_style *temp = style_fromdictionary(styledict);
    if (!temp)
        return;
    Differences d{symbol_unique(), stylename};
    style_store(patcher, d.unique, temp);
    each_stylename(x, true, apply_one, &d);
    style_remove(patcher, d.unique, 0);
    object_free(&temp->ob);
}
