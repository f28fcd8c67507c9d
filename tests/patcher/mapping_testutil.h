// Helpers of the mapping tests: a mapping record as a test writes it, a
// dial box whose parameter a mapping drives, and a mapping made directly
// (not as an undoable step) from a record.
#ifndef KIV_TESTS_PATCHER_MAPPING_TESTUTIL_H
#define KIV_TESTS_PATCHER_MAPPING_TESTUTIL_H

#include <cmath>
#include <cstring>

#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/mapping_set.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

namespace kivtest {

// A record of the given source and range with the settings' defaults:
// exponent 1, active, no flags.
inline parameter_mapinfo mapping_record(t_object *patcher, const char *srcname, const char *dstname, double min = 0,
                                        double max = 1, const char *srctype = "midi")
{
    parameter_mapinfo r{};
    r.patcher = patcher;
    r.srctype = gensym(srctype);
    r.srcname = gensym(srcname);
    r.dstname = gensym(dstname);
    r.min = min;
    r.max = max;
    r.scale = 1;
    r.active = 1;
    return r;
}

// The flags learning gives a source: a key is a switch, a note a switch
// from MIDI, anything else from MIDI only.
inline int32_t mapping_learned_flags(const char *srcname, const char *srctype)
{
    if (std::strcmp(srctype, "key") == 0)
        return PARAMETER_MAP_FLAG_SWITCH;
    return std::strstr(srcname, ".note.") ? PARAMETER_MAP_FLAG_SWITCH | PARAMETER_MAP_FLAG_MIDI
                                          : PARAMETER_MAP_FLAG_MIDI;
}

// Stores the record in its patcher's set at once, replacing the
// parameter's mapping of its type.
inline t_kiv_err mapping_create(t_object *patcher, const parameter_mapinfo &r)
{
    t_dictionary *d = dictionary_new();
    parameter_mapinfo_todictionary(&r, d, true);
    t_kiv_err err = parameter_map_docreate_direct(patcher, d);
    object_free(d);
    return err;
}

// A box of a parameter class (one of paramdial_class's) in parameter mode,
// its parameter named `name`, of the type and range given, without speed
// limit; null when any of it is refused. `box` receives the box.
inline t_param_object *mapping_dial(t_object *patcher, const char *cls, const char *name, double lo, double hi,
                                    long type = 0, t_object **box = nullptr)
{
    t_object *b = objectbox(patcher, cls);
    t_object *o = b ? jbox_get_object(b) : nullptr;
    if (!o)
        return nullptr;
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    auto *p = param_object_cast(object_parameter_getparameter(o));
    if (!p)
        return nullptr;
    object_attr_setfloat(p, gensym("parameter_speedlim"), 0);
    object_attr_setlong(p, gensym("parameter_type"), type);
    object_attr_setsym(p, gensym("parameter_longname"), gensym(name));
    t_atom range[2];
    atom_setfloat(range, lo);
    atom_setfloat(range + 1, hi);
    object_attr_setvalueof(p, gensym("parameter_range"), 2, range);
    if (box)
        *box = b;
    return p;
}

// The source type whose mapping mode is on in the patcher's set, or null.
inline t_symbol *mapping_mode(t_object *patcher)
{
    t_parameter_map *m = parameter_map_get(patcher, false);
    return m && m->mappingmode ? m->mappingsrctype : nullptr;
}

// Whether a dial of paramdial_class (a float parameter's; other types
// always pass) holds a value inside its parameter's range, the bounds in
// either order.
inline bool mapping_dial_in_range(const t_param_object *p)
{
    if (!p || p->type != PARAM_TYPE_FLOAT)
        return true;
    double v = reinterpret_cast<const ParamDial *>(p->owner)->value;
    double lo = std::fmin(p->mmin, p->mmax), hi = std::fmax(p->mmin, p->mmax);
    return !std::isnan(v) && v >= lo - 1e-9 && v <= hi + 1e-9;
}

}  // namespace kivtest

#endif
