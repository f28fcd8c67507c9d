// Fuzz target for the windows' state read from outside: any bytes as the
// Watchpoints window's column-widths preferences file (JSON) and as the
// Parameter Objects window's state file, made safe, and as the numbers of
// the "tapwindow_rect" preference. Beside the sanitizers'
// checks it asserts what the window promises: only its seven columns,
// every width inside its column's limits (0 only for one that hides), a
// sort kept only with a direction of 0 or 1, and a kept rectangle of four
// finite numbers with a size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/panels/paramwindow.h"
#include "app/panels/tapwindow.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Limits {
    const char *name;
    long min, max;
    bool hides;
};
const Limits kLimits[] = {{"number", 22, 22, false}, {"action", 40, 100, true},   {"classname", 50, 150, true},
                          {"patchername", 50, 150, true}, {"value", 50, 250, false}, {"count", 30, 100, true},
                          {"history", 30, 350, true}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (t_dictionary *d = dictionary_fromjson(text.substr(0, text.find('\0')).c_str())) {
        t_dictionary *clean = tapviewer_cleanwidths(d);
        if (!clean)
            kivfuzz::fail("tapwindow_state_fuzz", "no widths for a dictionary", text);
        long known = 0;
        for (const Limits &l : kLimits) {
            t_atom_long w = -1;
            if (dictionary_getlong(clean, gensym(l.name), &w) != 0)
                continue;
            ++known;
            if (!(w == 0 && l.hides) && (w < l.min || w > l.max))
                kivfuzz::fail("tapwindow_state_fuzz", "a width outside its column's limits", text);
        }
        if (dictionary_getentrycount(clean) != known)
            kivfuzz::fail("tapwindow_state_fuzz", "a width of no column", text);
        object_free(clean);
        // The same bytes as the Parameter Objects window's state file.
        if (t_dictionary *state = paramwindow_cleanstate(d)) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(state, gensym("rect"), &ac, &av) == 0)
                for (long i = 0; i < ac; ++i)
                    if (!std::isfinite(atom_getfloat(av + i)) || (i >= 2 && !(atom_getfloat(av + i) > 0)))
                        kivfuzz::fail("tapwindow_state_fuzz", "a state rectangle that is none", text);
            // A sort kept names a column with a direction of 0 or 1.
            t_atom sorted{}, direction{};
            const bool hassort = dictionary_getatom(state, gensym("sortcolumn"), &sorted) == 0;
            const bool hasdirection = dictionary_getatom(state, gensym("sortdirection"), &direction) == 0;
            const bool sound = atom_gettype(&sorted) == A_SYM && atom_gettype(&direction) == A_LONG &&
                               (atom_getlong(&direction) == 0 || atom_getlong(&direction) == 1);
            if (hassort != hasdirection || (hassort && !sound))
                kivfuzz::fail("tapwindow_state_fuzz", "a sort that is none", text);
            object_free(state);
        }
        object_free(d);
    }
    // The bytes as up to eight numbers for the rectangle.
    t_atom av[8];
    long ac = 0;
    for (size_t i = 0; i + 8 <= size && ac < 8; i += 8, ++ac) {
        double v = 0;
        std::memcpy(&v, data + i, sizeof v);
        atom_setfloat(av + ac, v);
    }
    tapcontroller_setdefrect(ac, av);
    t_rect r = tapcontroller_defrect();
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !(r.width > 0) || !(r.height > 0) ||
        !std::isfinite(r.width) || !std::isfinite(r.height))
        kivfuzz::fail("tapwindow_state_fuzz", "a kept rectangle that is none", text);
    return 0;
}
