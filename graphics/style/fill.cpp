// Fills. An object's own fill dictionaries live in its inheritance table,
// owned there; setting always stores a clone. Every read and write of a fill
// holds the object's attribute lock.
#include "graphics/style/fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/boxcolor.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/syslog.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// class_attr_setfill makes one attribute per entry and picks its type from the name: the first
// entry becomes a symbol, a "color" prefix four doubles, a "pt" prefix two doubles, the rest a
// single float. So "type" has to stay first, and a new entry has to fit one of these patterns.
constexpr const char *kEntries[] = {"type", "color", "color1", "color2", "angle",
                                    "proportion", "autogradient", "pt1", "pt2"};
// Stands in for a colour the dictionary lacks, and for the three colours of a fill decoded without
// a dictionary.
constexpr t_jrgba kBlack = {0, 0, 0, 1};
// The older default gradient's colours.
constexpr t_jrgba kOldColor1 = {0.376471, 0.384314, 0.4, 1};
constexpr t_jrgba kOldColor2 = {0.290196, 0.309804, 0.301961, 1};

// Holds the object's attribute lock for a scope.
struct AttrLock {
    // Locks nest here: object_style_setfillattribute calls object_style_fill_setvalueof while
    // holding the lock, and that takes it again. The code therefore relies on a lock the same
    // thread can re-enter.
    explicit AttrLock(t_object *x) : x(x) { object_attr_lock(x); }
    ~AttrLock() { object_attr_unlock(x); }
    // A copy would unlock a second time when destroyed.
    AttrLock(const AttrLock &) = delete;
    AttrLock &operator=(const AttrLock &) = delete;
    t_object *x;
};

t_jrgba colour_of(t_dictionary *d, const char *key)
{
    // Both the result and the default start as opaque black, so black is the answer even if the
    // call writes nothing.
    t_jrgba c = kBlack;
    t_jrgba def = kBlack;
    dictionary_getdefjrgba(d, sym(key), &c, &def);
    return c;
}

// Takes integers as well as floats, so an angle stored as 270 reads as 270.0; a missing entry or a
// symbol gives def.
double float_of(t_dictionary *d, const char *key, double def)
{
    t_atom a;
    if (dictionary_getatom(d, sym(key), &a) != 0 || (atom_gettype(&a) != A_FLOAT && atom_gettype(&a) != A_LONG))
        return def;
    return atom_getfloat(&a);
}

// On false, pt keeps what the caller had in it. Atoms after the second are ignored.
bool point_of(t_dictionary *d, const char *key, t_pt *pt)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym(key), &ac, &av) != 0 || ac < 2)
        return false;
    pt->x = atom_getfloat(av);
    pt->y = atom_getfloat(av + 1);
    return true;
}

void put_colour(t_dictionary *d, const char *key, t_jrgba c)
{
    t_atom av[4];
    jrgba_to_atoms(&c, av);
    dictionary_appendatoms(d, sym(key), 4, av);
}

// One value is stored as a plain atom, several as an array. Both callers make sure ac is above 0
// first, since 0 would take the array path.
void put_atoms(t_dictionary *d, t_symbol *key, long ac, t_atom *av)
{
    if (ac == 1)
        dictionary_appendatom(d, key, av);
    else
        dictionary_appendatoms(d, key, ac, av);
}

// Null when the object has no inheritance table, whatever create says; without create, also null
// while no fill of its own has been stored.
t_hashtab *fills_of(t_object *x, bool create) { return inheritab_filltable(x, create ? 1 : 0); }

// Looks only at the object's own fills, not at inherited ones. The result still belongs to the
// table: use it under the lock, and not after store_fill has replaced it.
t_dictionary *own_fill(t_object *x, t_symbol *name)
{
    t_hashtab *t = fills_of(x, false);
    t_object *d = nullptr;
    if (!t || hashtab_lookup(t, name, reinterpret_cast<void **>(&d)) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(d);
}

// Stores the dictionary (the table owns it from now on), freeing the one
// it replaces.
void store_fill(t_object *x, t_symbol *name, t_dictionary *d)
{
    t_hashtab *t = fills_of(x, true);
    // Ownership passes to this function even here, so d is freed when there is no table to keep
    // it. A caller that goes on using d must have checked beforehand that the table exists.
    if (!t) {
        object_free(d);
        return;
    }
    hashtab_store(t, name, reinterpret_cast<t_object *>(d));
}

// The fill's present dictionary (own or inherited), not a copy; null when
// none can be read.
t_dictionary *present_fill(t_object *x, t_symbol *name)
{
    // Asks the attribute itself rather than the fill table, which is how an inherited fill is
    // found too. Callers hold the lock for as long as they use the result.
    long ac = 0;
    t_atom *av = nullptr;
    t_dictionary *d = nullptr;
    if (object_attr_getvalueof(x, name, &ac, &av) == 0 && ac == 1 && atom_gettype(av) == A_OBJ)
        d = static_cast<t_dictionary *>(atom_getobj(av));
    // Frees only the array of atoms made for this call; the dictionary it names has another owner.
    sysmem_freeptr(av);
    return d;
}

// "N_dictionary" -> N.
t_symbol *fill_name_of(t_object *attr)
{
    std::string name = attr_getname(attr)->s_name;
    const auto at = name.find("_dictionary");
    // A name without the suffix comes back as it is; "bgfillcolor_dictionary" gives "bgfillcolor".
    if (at != std::string::npos)
        name.erase(at, std::strlen("_dictionary"));
    return gensym(name.c_str());
}

// Whether a box is being made from a dictionary that has key, and the
// patcher being read was saved with the modern interface (modern) or not.
bool reading_box_with(t_symbol *key, bool modern)
{
    // The symbol's s_thing may be empty or hold something else, so it is checked to be a live
    // object of class "dictionary" before it is asked for the key.
    auto *d = static_cast<t_dictionary *>(KIV_SYM("#D")->s_thing ? static_cast<void *>(KIV_SYM("#D")->s_thing) : nullptr);
    if (!d || object_isnogood(d) ||
        object_classname(reinterpret_cast<t_object *>(d)) != KIV_SYM("dictionary") || !dictionary_hasentry(d, key))
        return false;
    return (jpatcher_dictionary_modernui(nullptr) != 0) == modern;
}

// Shared by the entry attributes of every fill: the two symbols class_attr_setfill attached to
// attr say which fill and which key to read. A missing fill or entry is not an error; it returns 0
// with ac and av as they came.
t_kiv_err dictattr_get(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    t_symbol *name = object_attr_getsym(attr, KIV_SYM("fill_dictattrname"));
    t_symbol *key = object_attr_getsym(attr, KIV_SYM("fill_dictentryname"));
    AttrLock lock(x);
    t_dictionary *d = name ? present_fill(x, name) : nullptr;
    long n = 0;
    t_atom *found = nullptr;
    if (!d || !key || dictionary_getatoms(d, key, &n, &found) != 0 || n < 1)
        return 0;
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != 0)
        return 0;
    // The caller may have brought its own array, so the copy stops at the smaller of the two
    // counts.
    std::copy(found, found + std::min(n, *ac), *av);
    return 0;
}

// Takes no lock of its own, because object_style_setfillattribute does.
t_kiv_err dictattr_set(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = object_attr_getsym(attr, KIV_SYM("fill_dictattrname"));
    t_symbol *key = object_attr_getsym(attr, KIV_SYM("fill_dictentryname"));
    if (name && key)
        object_style_setfillattribute(x, name, key, ac, av);
    return 0;
}

t_kiv_err getfilldictionary(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    long n = 0;
    t_atom *v = nullptr;
    // Reads the fill N behind N_dictionary, and hands on the dictionary that N returns, not a
    // clone. The caller must not free it.
    t_kiv_err err = object_attr_getvalueof(x, fill_name_of(attr), &n, &v);
    if (err != 0 || n != 1 || atom_gettype(v) != A_OBJ) {
        sysmem_freeptr(v);
        cpost("couldn't get a fill dictionary\n");
        // A read that succeeded but did not give exactly one object has err 0, so it is reported
        // as -1.
        return err ? err : -1;
    }
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) == 0)
        atom_setobj(*av, atom_getobj(v));
    sysmem_freeptr(v);
    return 0;
}

void setfilldictionary_check(t_object *x, t_symbol *attrname, long ac, t_atom *av)
{
    t_object *attr = object_attr_get(x, attrname);
    if (!attr || ac != 1 || atom_gettype(av) != A_OBJ)
        return;
    // A box being read from a patcher saved without the modern interface ignores its saved
    // dictionary entry and keeps the fill it has.
    if (reading_box_with(attrname, false))
        return;
    t_symbol *name = fill_name_of(attr);
    {
        AttrLock lock(x);
        // Tested before cloning, so an object without style inheritance leaves here with nothing
        // to free.
        if (!fills_of(x, true))
            return;
        store_fill(x, name, reinterpret_cast<t_dictionary *>(object_clone(static_cast<t_object *>(atom_getobj(av)))));
        // Bit 0 marks the fill as the object's own; without it object_style_setfillattribute would
        // still treat the fill as inherited.
        inheritab_setflag(x, name, 1, 1, 1);
    }
    // Sent after the scope above has released the lock, so this function does not hold it while
    // listeners run. It names the fill N, not N_dictionary, as what changed.
    object_notify(x, KIV_SYM("attr_modified"), object_attr_get(x, name));
}

// Uses the same test as setfilldictionary, so the clone made there is freed here whether or not
// the check accepted it; the table holds a clone of its own.
void setfilldictionary_deferred(t_object *x, t_symbol *attrname, long ac, t_atom *av)
{
    setfilldictionary_check(x, attrname, ac, av);
    if (ac == 1 && atom_gettype(av) == A_OBJ)
        object_free(static_cast<t_object *>(atom_getobj(av)));
}

// Anything but a single object is ignored. The return of 0 says nothing of the outcome, as
// setfilldictionary_check may still turn the value down.
t_kiv_err setfilldictionary(t_object *x, t_object *attr, long ac, t_atom *av)
{
    // The deferred call owns a clone, so the caller may free its own.
    if (ac == 1 && atom_gettype(av) == A_OBJ) {
        t_atom clone;
        atom_setobj(&clone, object_clone(static_cast<t_object *>(atom_getobj(av))));
        defer(x, defer_callback<setfilldictionary_deferred>(), attr_getname(attr), 1, &clone);
    }
    return 0;
}

// Presents the fill as one colour: a solid fill gives its colour, a gradient the colour halfway
// between color1 and color2, so black to white reads as mid grey.
t_kiv_err getbgcolor(t_object *x, t_object *, long *ac, t_atom **av)
{
    AttrLock lock(x);
    t_dictionary *d = present_fill(x, KIV_SYM("bgfillcolor"));
    if (!d)
        return 0;
    t_fillspec spec{};
    fillspec_fromdictionary(d, &spec);
    t_jrgba c{};
    fillspec_getfillcolor_atposition(&spec, 0.5, &c);
    char alloc = 0;
    // The count is checked again because four atoms are written and a caller's array may be
    // shorter.
    if (atom_alloc_array(4, ac, av, &alloc) == 0 && *ac >= 4)
        jrgba_to_atoms(&c, *av);
    return 0;
}

t_kiv_err setbgcolor(t_object *x, t_object *, long ac, t_atom *av)
{
    t_atom zero;
    // The type is written as the integer 0, not as a symbol. fillspec_fromdictionary accepts only
    // symbols as a type and takes anything else as solid, so the fill decodes as a solid colour.
    atom_setlong(&zero, 0);
    object_style_setfillattribute(x, KIV_SYM("bgfillcolor"), KIV_SYM("type"), 1, &zero);
    object_style_setfillattribute(x, KIV_SYM("bgfillcolor"), KIV_SYM("color"), ac, av);
    return 0;
}

void fill_jsave_method(t_object *x, t_dictionary *d) { fill_jsave(x, d); }

bool colour_matches(t_dictionary *d, const char *key, t_jrgba ref)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym(key), &ac, &av) != 0)
        return false;
    t_atom want[4];
    jrgba_to_atoms(&ref, want);
    return style_atoms_match(ac, av, 4, want);
}

}  // namespace

// ---- Decoding ----------------------------------------------------------------------------------

void fillspec_fromdictionary(t_dictionary *d, t_fillspec *fill)
{
    if (!fill)
        return;
    // Only explicitpoints and the colours are set in this case; the other fields keep the caller's
    // values, so the spec should be initialised before the call.
    if (!d) {
        fill->explicitpoints = 0;
        fill->color = fill->color1 = fill->color2 = kBlack;
        return;
    }
    t_symbol *type = nullptr;
    t_atom a;
    if (dictionary_getatom(d, KIV_SYM("type"), &a) == 0 && atom_gettype(&a) == A_SYM)
        type = atom_getsym(&a);
    // Any symbol other than "color" counts as a gradient; a missing type, or one that is not a
    // symbol, counts as solid.
    fill->type = (type && type != KIV_SYM("color")) ? 1 : 0;
    fill->color = colour_of(d, "color");
    fill->color1 = colour_of(d, "color1");
    fill->color2 = colour_of(d, "color2");
    // Explicit points win over a stored angle: the angle is then computed from them and the
    // "angle" entry is not read.
    if (dictionary_hasentry(d, KIV_SYM("pt1"))) {
        point_of(d, "pt1", &fill->pt1);
        if (point_of(d, "pt2", &fill->pt2)) {
            fillspec_anglefrompoints(&fill->angle, fill->pt1.x, fill->pt1.y, fill->pt2.x, fill->pt2.y);
            fill->explicitpoints = 1;
        }
    } else {
        fill->explicitpoints = 0;
        // The default of 270 runs from top to bottom: the points become (0.5, 0.05) and (0.5,
        // 0.95).
        fill->angle = float_of(d, "angle", 270);
        fillspec_pointsfromangle(&fill->pt1, &fill->pt2, fill->angle);
    }
    fill->autogradient = float_of(d, "autogradient", 0);
    fill->proportion = float_of(d, "proportion", 0.5);
}

void fillspec_setdictionary(const t_fillspec *fill, t_dictionary *d)
{
    if (!fill || !d)
        return;
    dictionary_appendsym(d, KIV_SYM("type"), sym(fill->type ? "gradient" : "color"));
    put_colour(d, "color", fill->color);
    put_colour(d, "color1", fill->color1);
    put_colour(d, "color2", fill->color2);
    dictionary_appendfloat(d, KIV_SYM("angle"), fill->angle);
    dictionary_appendfloat(d, KIV_SYM("proportion"), fill->proportion);
    dictionary_appendfloat(d, KIV_SYM("autogradient"), fill->autogradient);
    // Written only for explicit points, because the presence of "pt1" makes
    // fillspec_fromdictionary pass over "angle".
    if (fill->explicitpoints) {
        t_atom pt[2];
        atom_setfloat(pt, fill->pt1.x);
        atom_setfloat(pt + 1, fill->pt1.y);
        dictionary_appendatoms(d, KIV_SYM("pt1"), 2, pt);
        atom_setfloat(pt, fill->pt2.x);
        atom_setfloat(pt + 1, fill->pt2.y);
        dictionary_appendatoms(d, KIV_SYM("pt2"), 2, pt);
    }
}

double fillspec_anglefrompoints(double *angle, double x1, double y1, double x2, double y2)
{
    // y grows downwards, so the sign is flipped to make angles run counterclockwise. Adding 360
    // before the remainder keeps the result from 0 up to but not including 360. From (0.5, 0.05)
    // to (0.5, 0.95), atan2 gives 90 degrees, which becomes -90 + 360 = 270. Two equal points give
    // 0.
    const double a = std::fmod(std::atan2(y2 - y1, x2 - x1) * (-180.0 / M_PI) + 360.0, 360.0);
    if (angle)
        *angle = a;
    return a;
}

void fillspec_pointsfromangle(t_pt *pt1, t_pt *pt2, double angle)
{
    // Works in a unit square with both ends 0.45 from its centre, on opposite sides. Angle 0 gives
    // (0.05, 0.5) and (0.95, 0.5), left to right. fillspec_anglefrompoints undoes this, up to
    // rounding and whole turns.
    const double r = -angle * M_PI / 180.0;
    const double dx = 0.45 * std::cos(r);
    const double dy = 0.45 * std::sin(r);
    if (pt1)
        *pt1 = t_pt{0.5 - dx, 0.5 - dy};
    if (pt2)
        *pt2 = t_pt{0.5 + dx, 0.5 + dy};
}

extern "C" void fillspec_getfillcolor_atposition(_fillspec *fill, double position, _jrgba *out)
{
    if (!fill || !out)
        return;
    if (!fill->type) {
        *out = fill->color;
        return;
    }
    // Gradient colours pass through 8 bits per channel, so results come in steps of 1/255: 0.5
    // becomes 128 and returns as about 0.502. A solid colour returned above keeps its exact value.
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    auto colour = [&](const t_jrgba &c) { return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)); };
    juce::ColourGradient g(colour(fill->color1), static_cast<float>(fill->pt1.x), static_cast<float>(fill->pt1.y),
                           colour(fill->color2), static_cast<float>(fill->pt2.x), static_cast<float>(fill->pt2.y),
                           false);
    // Position runs from 0 at color1 to 1 at color2 along the gradient; the fill's proportion
    // plays no part in it.
    const juce::Colour c = g.getColourAtPosition(position);
    *out = t_jrgba{c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0};
}

// ---- Fill attributes ---------------------------------------------------------------------------

extern "C" t_kiv_err class_attr_setfill(t_kivclass *c, const char *name, long flags) noexcept
{
    using B = classbuild<t_object>;
    t_symbol *n = sym(name);
    // fill_jsave writes the fill as flattened keys, so an existing "save" on the attribute is
    // turned off.
    if (t_object *attr = class_attr_get(c, n)) {
        if (object_attr_get(attr, KIV_SYM("save")))
            class_attr_addattr_parse(c, name, "save", KIV_SYM("long"), 0, "0");
        class_attr_addattr_parse(c, name, "selfsave", KIV_SYM("long"), 0, "1");
    }
    // object_attr_getfill reads this mark, and fill_jsave picks the attributes to write by it.
    class_attr_addattr_parse(c, name, "fill", KIV_SYM("long"), 0, "1");

    const std::string dictname = std::string(name) + "_dictionary";
    if (t_object *existing = class_attr_get(c, sym(dictname.c_str()))) {
        // A setter of the class's own, one that is not the default, is kept as a pointer under
        // "set". This has to come before attr_setmethod below, which replaces it.
        if (method custom = attr_getmethod(existing, KIV_SYM("set")); custom &&
            custom != reinterpret_cast<method>(object_method(existing, KIV_SYM("set_default")))) {
            t_atom a;
            atom_setobj(&a, reinterpret_cast<void *>(custom));
            class_attr_addattr_atoms(c, dictname.c_str(), "set", KIV_SYM("pointer"), 0, 1, &a);
        }
        attr_setmethod(existing, KIV_SYM("get"), B::getter<getfilldictionary>());
        attr_setmethod(existing, KIV_SYM("set"), B::setter<setfilldictionary>());
    } else {
        class_addattr(c, attr_offset_new(dictname.c_str(), KIV_SYM("object"), 0, B::getter<getfilldictionary>(),
                                         B::setter<setfilldictionary>(), 0));
    }
    class_attr_addattr_parse(c, dictname.c_str(), "invisible", KIV_SYM("long"), 0, "1");
    class_attr_addattr_parse(c, dictname.c_str(), "paint", KIV_SYM("long"), 0, "1");

    if (flags & 1) {
        // The class's own jsave is kept under "jsave_internal" before the new one is added. In the
        // other order the lookup would find fill_jsave_method, and fill_jsave would end up calling
        // itself.
        if (t_object *jsave = class_getmethod_object(c, KIV_SYM("jsave")))
            class_addmethod(c, method_object_getmethod(jsave), "jsave_internal", A_CANT, 0);
        classbuild<t_object>(c).addmethod<fill_jsave_method, A_CANT>("jsave");
    }
    // A class without a bgcolor gets one that stores nothing itself: it reads and writes
    // bgfillcolor.
    if (n == KIV_SYM("bgfillcolor") && !class_attr_get(c, KIV_SYM("bgcolor"))) {
        class_addattr(c, attr_offset_new("bgcolor", KIV_SYM("atom"), 0, B::getter<getbgcolor>(), B::setter<setbgcolor>(), 0));
        class_attr_addattr_parse(c, "bgcolor", "invisible", KIV_SYM("long"), 0, "1");
    }
    for (const char *entry : kEntries) {
        const std::string ename = std::string(name) + "_" + entry;
        const bool colour = std::strncmp(entry, "color", 5) == 0;
        const bool point = entry[0] == 'p' && entry[1] == 't';
        // Comparing pointers works because the loop walks kEntries itself. For example "color1"
        // gives four float64, "pt1" two float64 and "angle" one float32.
        t_symbol *type = entry == kEntries[0] ? KIV_SYM("symbol") : (colour || point) ? KIV_SYM("float64") : KIV_SYM("float32");
        const long size = colour ? 4 : point ? 2 : 1;
        t_object *attr = size > 1 ? attr_offset_array_new(ename.c_str(), type, size, 0, B::getter<dictattr_get>(),
                                                         B::setter<dictattr_set>(), 0, 0)
                                  : attr_offset_new(ename.c_str(), type, 0, B::getter<dictattr_get>(),
                                                    B::setter<dictattr_set>(), 0);
        // An entry that cannot be added is skipped, and the remaining ones are still made.
        if (!attr || class_addattr(c, attr) != 0)
            continue;
        // These two symbols are what dictattr_get and dictattr_set look up to find their fill and
        // key; without them the getter returns nothing and the setter does nothing.
        class_attr_addattr_format(c, ename.c_str(), "fill_dictentryname", KIV_SYM("symbol"), 0, "s", sym(entry));
        class_attr_addattr_format(c, ename.c_str(), "fill_dictattrname", KIV_SYM("symbol"), 0, "s", n);
        class_attr_addattr_parse(c, ename.c_str(), "invisible", KIV_SYM("long"), 0, "1");
        class_attr_addattr_parse(c, ename.c_str(), "paint", KIV_SYM("long"), 0, "1");
    }
    return 0;
}

bool fill_is_dictionary_getter(method get) { return get && get == classbuild<t_object>::getter<getfilldictionary>(); }

extern "C" long object_attr_getfill(t_object *x, t_symbol *name) noexcept
{
    return static_cast<long>(object_attr_attr_getlong(x, name, KIV_SYM("fill")));
}

t_kiv_err object_attr_getfillspec(t_object *x, t_symbol *name, t_fillspec *out)
{
    // Held through the decoding, since the dictionary is not a copy. The spec holds plain values
    // and stays valid after the lock is released.
    AttrLock lock(x);
    t_dictionary *d = present_fill(x, name);
    if (!d)
        return -1;
    fillspec_fromdictionary(d, out);
    return 0;
}

extern "C" void object_attr_getfillcolor_atposition(t_object *x, const char *name, t_jrgba *out, double position) noexcept
{
    t_fillspec spec{};
    // When the fill cannot be read, out is left alone, so a caller can put a fallback colour in it
    // first.
    if (!out || object_attr_getfillspec(x, sym(name), &spec) != 0)
        return;
    fillspec_getfillcolor_atposition(&spec, position, out);
}

t_kiv_err object_style_fill_getvalueof(t_object *x, t_symbol *name, long *ac, t_atom **av)
{
    AttrLock lock(x);
    // Only the object's own fill counts here; an inherited one gives -1.
    t_dictionary *d = own_fill(x, name);
    if (!d) {
        cpost("no fill dictionary\n");
        return -1;
    }
    // A caller that brings exactly four atoms gets the "color" entry, even for a gradient;
    // otherwise the result is the table's own dictionary, not a clone.
    if (*ac == 4 && *av) {
        t_jrgba c = colour_of(d, "color");
        jrgba_to_atoms(&c, *av);
        return 0;
    }
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setobj(*av, d);
    return 0;
}

// Takes three forms: two atoms whose second is the name of a registered dictionary, one dictionary
// object, or the atoms of a solid colour.
void object_style_fill_setvalueof(t_object *x, t_symbol *name, long ac, t_atom *av)
{
    if (!x || !name || !fills_of(x, true))
        return;
    inheritab_setflag(x, name, 1, 1, 0);
    AttrLock lock(x);
    t_object *given = nullptr;
    if (ac == 2 && atom_gettype(av + 1) == A_SYM)
        given = static_cast<t_object *>(object_findregistered(KIV_SYM("dictionary"), atom_getsym(av + 1)));
    else if (ac == 1 && atom_gettype(av) == A_OBJ)
        given = static_cast<t_object *>(atom_getobj(av));
    if (given) {
        // object_style_setfillattribute may have edited the object's own dictionary in place and
        // passed it back here; its changes are already in the table, so there is nothing to clone
        // or store.
        if (given != reinterpret_cast<t_object *>(own_fill(x, name)))
            store_fill(x, name, reinterpret_cast<t_dictionary *>(object_clone(given)));
        return;
    }
    if (ac == 2 && atom_gettype(av + 1) == A_SYM)
        return;  // names no dictionary
    const std::string dictname = std::string(name->s_name) + "_dictionary";
    if (reading_box_with(gensym(dictname.c_str()), true))
        return;  // the fill's dictionary attribute will set it
    t_dictionary *d = own_fill(x, name);
    // Without a fill of its own the object starts from the default gradient, not from the
    // inherited fill. Only "type" and "color" change below, so gradient colours and angle stay for
    // a later switch back.
    if (!d) {
        d = style_default_gradient();
        // d can still be used after this, because the table was seen to exist at the top and
        // store_fill therefore does not free it.
        store_fill(x, name, d);
    }
    dictionary_appendsym(d, KIV_SYM("type"), KIV_SYM("color"));
    if (ac > 0)
        put_atoms(d, KIV_SYM("color"), ac, av);
}

extern "C" void object_style_setfillattribute(t_object *x, t_symbol *name, t_symbol *key, long ac, t_atom *av) noexcept
{
    if (!x || !name || !key || ac == 0)
        return;
    AttrLock lock(x);
    t_dictionary *present = present_fill(x, name);
    t_dictionary *d = present;
    // A fill without flag bit 0 is inherited, and its dictionary may serve other objects, so the
    // change goes into a clone. The object's own fill is edited in place, and with no fill at all
    // the default gradient is the start.
    if (!(inheritab_getflags(x, name) & 1) || !d)
        d = present ? reinterpret_cast<t_dictionary *>(object_clone(reinterpret_cast<t_object *>(present)))
                    : style_default_gradient();
    if (ac != 1) {
        dictionary_appendatoms(d, key, ac, av);
    } else {
        switch (atom_gettype(av)) {
        case A_SYM: dictionary_appendsym(d, key, atom_getsym(av)); break;
        case A_LONG: dictionary_appendlong(d, key, atom_getlong(av)); break;
        case A_FLOAT: dictionary_appendfloat(d, key, atom_getfloat(av)); break;
        // An atom of another type changes no entry, but the fill is still stored as the object's
        // own below.
        default: break;
        }
    }
    t_atom a;
    atom_setobj(&a, d);
    object_style_fill_setvalueof(x, name, 1, &a);
    // The call above stored a clone of d, so a working copy is freed here. When d is the present
    // dictionary it belongs to the table and must stay.
    if (d != present)
        object_free(reinterpret_cast<t_object *>(d));
}

// ---- Saved form --------------------------------------------------------------------------------

void fill_appendtodictionary(t_dictionary *fill, t_symbol *name, t_dictionary *dest)
{
    if (!fill || !name || !dest)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(fill, &n, &keys);
    for (long i = 0; i < n; ++i) {
        // This entry is left out of the saved form.
        if (keys[i] == KIV_SYM("dynamiccolor"))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(fill, keys[i], &ac, &av) != 0 || ac < 1)
            continue;
        // For the fill "bgfillcolor", the entry "angle" is saved as "bgfillcolor_angle";
        // fill_fromdictionary builds the same names when reading.
        const std::string key = std::string(name->s_name) + "_" + keys[i]->s_name;
        put_atoms(dest, gensym(key.c_str()), ac, av);
    }
    // Only the list of keys is freed, not the symbols in it.
    sysmem_freeptr(keys);
}

long fill_iskiv7default(t_dictionary *d)
{
    if (!d)
        return 0;
    t_atom a;
    // Works on the flattened keys of a saved box, not on a fill dictionary. The type, both
    // colours, angle and proportion must all match for a result of 1.
    if (dictionary_getatom(d, KIV_SYM("bgfillcolor_type"), &a) != 0 || atom_gettype(&a) != A_SYM ||
        atom_getsym(&a) != KIV_SYM("gradient"))
        return 0;
    if (!colour_matches(d, "bgfillcolor_color1", kOldColor1) || !colour_matches(d, "bgfillcolor_color2", kOldColor2))
        return 0;
    if (dictionary_getatom(d, KIV_SYM("bgfillcolor_angle"), &a) != 0 || atom_getfloat(&a) != 270)
        return 0;
    // The angle has to be exactly 270, but the proportion may be off by about 0.01: 0.385 passes
    // and 0.42 does not.
    return (dictionary_getatom(d, KIV_SYM("bgfillcolor_proportion"), &a) == 0 &&
            std::fabs(atom_getfloat(&a) - 0.39) <= 0.01)
               ? 1
               : 0;
}

void fill_fromdictionary(t_object *x, t_symbol *name, t_dictionary *d, long checkdefault)
{
    if (!x || !name || !d)
        return;
    if (checkdefault && name == KIV_SYM("bgfillcolor")) {
        t_symbol *tmpl = nullptr;
        t_atom a;
        if (dictionary_getatom(d, KIV_SYM("subpatcher_template"), &a) == 0 && atom_gettype(&a) == A_SYM)
            tmpl = atom_getsym(&a);
        // For a box with a subpatcher template, the older default gradient is not taken as a
        // choice of its own, so the fill is not marked as set by the object.
        if (tmpl && *tmpl->s_name && fill_iskiv7default(d))
            return;
    }
    AttrLock lock(x);
    t_dictionary *present = present_fill(x, name);
    if (!present)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(present, &n, &keys);
    // The keys come from the present fill, so a saved entry whose key it lacks is not read. They
    // are listed before the loop because the first set can give the object a new dictionary.
    const std::vector<t_symbol *> wanted(keys, keys + n);
    sysmem_freeptr(keys);
    for (t_symbol *key : wanted) {
        const std::string flat = std::string(name->s_name) + "_" + key->s_name;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, gensym(flat.c_str()), &ac, &av) != 0 || ac < 1)
            continue;
        std::vector<t_atom> copy(av, av + ac);  // the set may replace what av points into
        object_style_setfillattribute(x, name, key, ac, copy.data());
        inheritab_setflag(x, name, 1, 1, 0);
    }
}

void fill_jsave(t_object *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    // The class's own saving runs first, so the fill keys are added to what it wrote.
    object_method(x, KIV_SYM("jsave_internal"), d);
    long n = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    // Sorting by name makes the order in which fills are written independent of the order in which
    // the object lists its attributes.
    std::sort(names, names + n, [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    for (long i = 0; i < n; ++i) {
        // Attributes that are not fills, and fills still at their default, are not written.
        if (!object_attr_getfill(x, names[i]) || jbox_isdefaultattribute(reinterpret_cast<t_jbox *>(x), names[i]))
            continue;
        AttrLock lock(x);
        // A fill that cannot be read comes back null, which fill_appendtodictionary ignores.
        fill_appendtodictionary(present_fill(x, names[i]), names[i], d);
    }
    sysmem_freeptr(names);
}
