// Reading a tour file. Keys of the wrong kind, colours that are not four
// numbers, a size that is not two sensible integers and stops that are not
// dictionaries are passed over as if absent.
#include "ui/docs/tourfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kiv/atom.h"
#include "kiv/dictutil.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/translate.h"

namespace {

// A window larger than any display is of no use, and none can be empty.
constexpr long kLargestSide = 16384;

t_symbol *empty() { return KIV_SYM(""); }

bool number(const t_atom &a) { return atom_gettype(&a) == A_LONG || atom_gettype(&a) == A_FLOAT; }

// Only a symbol counts: a key that holds a number, or is absent, gives def unchanged.
t_symbol *symbol_of(t_dictionary *d, const char *key, t_symbol *def)
{
    t_atom a;
    if (dictionary_getatom(d, gensym(key), &a) != 0 || atom_gettype(&a) != A_SYM)
        return def;
    return atom_getsym(&a);
}

// Collapses a number to 0 or 1, so 0.5 and -3 both give 1. A symbol, NaN or infinity gives def.
long flag_of(t_dictionary *d, const char *key, long def)
{
    t_atom a;
    if (dictionary_getatom(d, gensym(key), &a) != 0 || !number(a))
        return def;
    const double v = atom_getfloat(&a);
    return std::isfinite(v) ? (v != 0 ? 1 : 0) : def;
}

// Four finite numbers, each kept within 0 to 1; otherwise the default.
void colour_of(t_dictionary *d, const char *key, double out[4])
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym(key), &ac, &av) != 0 || ac != 4 || !av)
        return;
    // Gathered apart from out, so a bad fourth number leaves the whole default in place rather
    // than three new values and one old. The list 2, -1, 0.5, 1 comes out as 1, 0, 0.5, 1.
    double c[4];
    for (int i = 0; i < 4; ++i) {
        if (!number(av[i]) || !std::isfinite(atom_getfloat(av + i)))
            return;
        c[i] = std::clamp(atom_getfloat(av + i), 0.0, 1.0);
    }
    std::copy(c, c + 4, out);
}

// Width and height change together or not at all: 900 with a height of 0 keeps the default for
// both.
void size_of(t_dictionary *d, TourFile &t)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("size"), &ac, &av) != 0 || ac != 2 || !av)
        return;
    long side[2];
    for (int i = 0; i < 2; ++i) {
        // NAN stands in for an atom that is not a number, so the one test below refuses it too.
        const double v = number(av[i]) ? atom_getfloat(av + i) : NAN;
        if (!std::isfinite(v) || v < 1 || v > kLargestSide)
            return;
        // The range was checked on the double, so the cast cannot overflow. It drops the fraction:
        // 800.9 gives 800.
        side[i] = static_cast<long>(v);
    }
    t.width = side[0];
    t.height = side[1];
}

TourStop stop_of(t_dictionary *d)
{
    TourStop s;
    s.id = symbol_of(d, "id", empty());
    s.patcher = symbol_of(d, "patcher", empty());
    s.subpatcher = symbol_of(d, "subpatcher", empty());
    s.locked = flag_of(d, "locked", 1);
    // Stored the other way round from its key: an absent "opaque" reads as 0 and so gives
    // notopaque 1.
    s.notopaque = flag_of(d, "opaque", 0) ? 0 : 1;
    s.lockedit = flag_of(d, "lockedit", 0);
    return s;
}

bool is_dictionary(t_object *o) { return o && object_classname(o) == KIV_SYM("dictionary"); }

void stops_of(t_dictionary *d, TourFile &t)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("stops"), &ac, &av) != 0 || !av)
        return;
    // Skipped entries leave no gap, so a stop's index counts kept stops only: a dictionary, a
    // number and a dictionary give stops 0 and 1.
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) != A_OBJ)
            continue;
        auto *o = static_cast<t_object *>(atom_getobj(av + i));
        // The class has to be known before the cast, since an object atom may hold an object of
        // another class.
        if (is_dictionary(o))
            t.stops.push_back(stop_of(reinterpret_cast<t_dictionary *>(o)));
    }
}

}  // namespace

TourFile tourfile_fromdictionary(t_dictionary *d)
{
    TourFile t;
    // Set ahead of the null test, so a tour made without a dictionary has a title as well.
    t.title = gensym_tr("Welcome");
    if (!d)
        return t;
    t.title = symbol_of(d, "title", t.title);
    t.locked = flag_of(d, "locked", 1);
    colour_of(d, "overlaycolor", t.overlay);
    colour_of(d, "bgcolor", t.bgcolor);
    size_of(d, t);
    stops_of(d, t);
    return t;
}

bool tourfile_locate(const char *name, char *found, short *path)
{
    if (!name || !found || !path)
        return false;
    // The length is tested before the copy: 255 bytes pass, 256 are refused.
    const size_t n = std::strlen(name);
    if (n == 0 || n > kTourNameBytes)
        return false;
    // The lookup gets a copy because it may rewrite the name. The caller's found is written only
    // once every test has passed.
    char buf[KIV_PATH_CHARS];
    std::memcpy(buf, name, n + 1);
    t_fourcc type = 0;
    if (locatefile_extended(buf, path, &type, nullptr, 0) != 0)
        return false;
    // The lookup may give back the name as found on disk; it must still fit.
    if (std::strlen(buf) > kTourNameBytes)
        return false;
    std::strcpy(found, buf);
    return true;
}

TourFile tourfile_read(const char *name)
{
    KIV_ASSERT_MAIN_THREAD();
    char found[kTourNameBytes + 1] = "";
    short path = 0;
    t_dictionary *d = nullptr;
    if (!tourfile_locate(name, found, &path) || dictionary_read(found, path, &d) != 0 || !d) {
        TourFile t = tourfile_fromdictionary(nullptr);
        return t;
    }
    TourFile t = tourfile_fromdictionary(d);
    // The result holds its own stops and numbers, so the dictionary can go before it is returned.
    object_free(d);
    return t;
}
