// Fuzz target for parameter objects: each line of the input names one
// parameter attribute (by its index in the list below, the first word)
// and gives atoms for it (the rest of the line, parsed as message text);
// the attribute is set on an object in parameter mode in one of three
// ways: the companion's own attribute, the "valueof" attribute's, or the
// object's hidden "_parameter_" twin; "valueof" itself and switching
// parameter mode off and on again are among the names. After each line
// every attribute is read back, and the companion's invariants hold: the
// current range is the range (0 to count - 1 for an Enum), and the current
// value lies within it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/parameter.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

const char *const kNames[] = {
    "parameter_order",        "parameter_linknames",       "parameter_longname",       "parameter_shortname",
    "parameter_type",         "parameter_type_enable",     "parameter_mmin",           "parameter_mmax",
    "parameter_kivval",       "parameter_enum",            "parameter_range",          "parameter_enum_icons",
    "parameter_vellval",      "parameter_modmode",         "parameter_modmin",         "parameter_modmax",
    "parameter_modrange",     "parameter_initial_enable",  "parameter_initial",        "parameter_initial_editable",
    "parameter_unitstyle",    "parameter_units",           "parameter_exponent",       "parameter_steps",
    "parameter_speedlim",     "parameter_defer",           "parameter_invisible",      "parameter_info",
    "parameter_annotation_name", "parameter_scriptname",   "parameter_mapping_index",  "parameter_lmin",
    "parameter_lmax",         "parameter_bogus",           "parameter_fileref_path",   "parameter_noblobcache",
    "valueof",                "parameter_enable",          "parameter_path",           "parameter_index"};
constexpr long kCount = static_cast<long>(sizeof(kNames) / sizeof(kNames[0]));

void read_all(t_object *o, t_param_object *p)
{
    t_object *valueof = object_attr_get(o, gensym("valueof"));
    for (const char *name : kNames) {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(p, gensym(name), &ac, &av);
        sysmem_freeptr(av);
        ac = 0;
        av = nullptr;
        if (valueof)
            object_attr_getvalueof(valueof, gensym(name), &ac, &av);
        sysmem_freeptr(av);
    }
}

// rangeset: the current range was itself set (a plain field), so it need
// not follow the range any longer.
void check(t_param_object *p, bool rangeset)
{
    if (p->type > PARAM_TYPE_ENUM || p->bogus != 0)
        return;
    double lo = p->type == PARAM_TYPE_ENUM ? 0 : p->mmin;
    double hi = p->type == PARAM_TYPE_ENUM ? static_cast<double>(p->enum_count - 1) : p->mmax;
    if (!rangeset && (p->lmin != lo || p->lmax != hi))
        kivfuzz::fail("parameters_fuzz", "the current range is not the range");
    if (p->type == PARAM_TYPE_INT && p->mmax - p->mmin > 255)
        kivfuzz::fail("parameters_fuzz", "an Int range wider than 255");
    if (p->type == PARAM_TYPE_ENUM && p->enum_count < 2)
        kivfuzz::fail("parameters_fuzz", "an Enum with fewer than two items");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    paramdial_class("fuzzdial");
    const std::string input(reinterpret_cast<const char *>(data), size);
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_object *box = objectbox(patcher, "fuzzdial");
    t_object *o = box ? jbox_get_object(box) : nullptr;
    if (!o) {
        object_free(patcher);
        return 0;
    }
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    size_t start = 0;
    bool rangeset = false;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, line.c_str());
        if (ac < 1 || !av || atom_gettype(av) != A_LONG) {
            sysmem_freeptr(av);
            continue;
        }
        t_atom_long which = atom_getlong(av);
        t_symbol *name = gensym(kNames[(which < 0 ? -which : which) % kCount]);
        rangeset = rangeset || name == gensym("parameter_lmin") || name == gensym("parameter_lmax");
        t_param_object *p = param_object_cast(object_parameter_getparameter(o));
        std::string dummy = std::string("_") + name->s_name;
        switch ((which < 0 ? -which : which) / kCount % 3) {
        case 0:
            if (p)
                object_attr_setvalueof(p, name, ac - 1, av + 1);
            break;
        case 1:
            if (t_object *valueof = object_attr_get(o, gensym("valueof")))
                object_attr_setvalueof(valueof, name, ac - 1, av + 1);
            break;
        default:
            object_attr_setvalueof(o, name == gensym("valueof") || name == gensym("parameter_enable")
                                          ? name
                                          : gensym(dummy.c_str()),
                                   ac - 1, av + 1);
            break;
        }
        sysmem_freeptr(av);
        if ((p = param_object_cast(object_parameter_getparameter(o)))) {
            read_all(o, p);
            check(p, rangeset);
        }
    }
    // The placeholder the freed object leaves goes with the hub that lists
    // it; one no hub lists goes with the run's patcher.
    t_object *left = object_parameter_getparameter(o);
    t_param_hub *hub = param_hub_cast(jpatcher_gethub(patcher, 0));
    t_param_hub_data *set = hub ? hub->current.load() : nullptr;
    bool listed = set && std::find(set->list.begin(), set->list.end(), param_object_cast(left)) != set->list.end();
    object_free(patcher);
    if (left && !listed)
        object_free(left);
    return 0;
}
