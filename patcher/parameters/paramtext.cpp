// Parameter values as text: the display text shown to hosts, the
// parameter window and the inspector (-6.0 dB, 440 Hz, C3, 12L), the
// plainer text put into an edit field, and the two parsers that turn typed
// or host-sent text back into a linear value. An owner may replace any of
// the four with a method of its own ("valuetostring", "valuetoeditstring",
// "stringtovalue", "editstringtovalue").
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

// Unit styles of the display tables.
enum : int32_t {
    STYLE_INT = 0,
    STYLE_FLOAT = 1,
    STYLE_TIME = 2,
    STYLE_FREQUENCY = 3,
    STYLE_LOUDNESS = 4,
    STYLE_PERCENT = 5,
    STYLE_PAN = 6,
    STYLE_SEMITONE = 7
};

constexpr size_t kTextSize = 256;
constexpr size_t kSprintfBuffer = 4096;
const char *const kNativeError = "error in native unit style resolution";
const char *const kNotePattern = "([0-9]*[A-G,a-g]?#?) *([\\+|-]?\\d|)";
const char *const kValuePattern = "([-+]?[0-9]*\\.?[0-9]+|-INF|) *(ST|HZ|KHZ|DB|S|MS|%|L|R|)";

typedef t_kiv_err (*totext_fn)(t_object *owner, char *buffer, long size, double value);
typedef t_kiv_err (*fromtext_fn)(t_object *owner, double *value, const char *text);

// Enum parameters always show their items; Custom shows its number as
// Native does; Native is Float or Int for those types.
int32_t effective_style(const t_param_object *p)
{
    if (p->type == PARAM_TYPE_ENUM)
        return PARAM_UNIT_NATIVE;
    int32_t style = p->unitstyle == PARAM_UNIT_CUSTOM ? PARAM_UNIT_NATIVE : p->unitstyle;
    if (style == PARAM_UNIT_NATIVE && p->type == PARAM_TYPE_FLOAT)
        return STYLE_FLOAT;
    if (style == PARAM_UNIT_NATIVE && p->type == PARAM_TYPE_INT)
        return STYLE_INT;
    return style;
}

long rounded(double x) { return static_cast<long>(param_clip(param_round(x), -9.2e18, 9.2e18)); }
long truncated(double x) { return static_cast<long>(param_clip(std::trunc(x), -9.2e18, 9.2e18)); }

// "%.2f / %.1f / %.0f" by magnitude, then a second unit a thousand times
// larger (ms and s, Hz and kHz).
void scaled(char *out, double m, const char *unit, const char *big)
{
    double t = std::fabs(m);
    if (t < 10)
        std::snprintf(out, kTextSize, "%.2f %s", m, unit);
    else if (t < 100)
        std::snprintf(out, kTextSize, "%.1f %s", m, unit);
    else if (t < 1000)
        std::snprintf(out, kTextSize, "%.0f %s", m, unit);
    else if (t < 10000)
        std::snprintf(out, kTextSize, "%.2f %s", m * 0.001, big);
    else
        std::snprintf(out, kTextSize, "%.1f %s", m * 0.001, big);
}

void note_name(char *out, double m)
{
    static const char *const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    long n = rounded(m);
    if (n < 0) {
        std::snprintf(out, kTextSize, "-");
        return;
    }
    if (n >= 128) {
        std::snprintf(out, kTextSize, "+");
        return;
    }
    long octave = n / 12 - 2;
    if (octave >= 0)
        std::snprintf(out, kTextSize, "%s%c", names[n % 12], static_cast<char>('0' + octave));
    else
        std::snprintf(out, kTextSize, "%s-%c", names[n % 12], static_cast<char>('0' - octave));
}

// The text of one enumeration item as it is shown and matched.
std::string item_text(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a)->s_name;
    t_atom copy = *a;
    return param_atoms_to_symbol(1, &copy)->s_name;
}

// The display text of real value m in out (at most 255 characters).
void display_text(t_param_object *p, double m, char *out)
{
    double t = std::fabs(m);
    switch (effective_style(p)) {
    case STYLE_INT:
        std::snprintf(out, kTextSize, "%ld", rounded(m));
        break;
    case STYLE_FLOAT:
        std::snprintf(out, kTextSize, "%.2f", m);
        break;
    case STYLE_TIME:
        scaled(out, m, "ms", "s");
        break;
    case STYLE_FREQUENCY:
        scaled(out, m, "Hz", "kHz");
        break;
    case STYLE_LOUDNESS:
        if (t < 10)
            std::snprintf(out, kTextSize, "%.1f dB", m);
        else if (m > -70)
            std::snprintf(out, kTextSize, "%.0f dB", m);
        else
            std::snprintf(out, kTextSize, "-inf dB");
        break;
    case STYLE_PERCENT:
        if (p->type == PARAM_TYPE_INT)
            std::snprintf(out, kTextSize, "%ld %%", truncated(m));
        else if (t < 10)
            std::snprintf(out, kTextSize, "%.2f %%", m);
        else if (t < 100)
            std::snprintf(out, kTextSize, "%.1f %%", m);
        else
            std::snprintf(out, kTextSize, "%.0f %%", m);
        break;
    case STYLE_PAN: {
        long n = truncated(t + 0.5);
        if (n == 0)
            std::snprintf(out, kTextSize, "C");
        else if (m < 0)
            std::snprintf(out, kTextSize, "%ldL", n);
        else
            std::snprintf(out, kTextSize, "%ldR", truncated(m + 0.5));
        break;
    }
    case STYLE_SEMITONE:
        if (m < 0)
            std::snprintf(out, kTextSize, "%ld st", truncated(m - 0.5));
        else if (m == 0)
            std::snprintf(out, kTextSize, "0 st");
        else
            std::snprintf(out, kTextSize, "+%ld st", truncated(m + 0.5));
        break;
    case PARAM_UNIT_MIDINOTE:
        note_name(out, m);
        break;
    case PARAM_UNIT_NATIVE:
        if (p->type == PARAM_TYPE_ENUM) {
            long i = rounded(m);
            if (i >= 0 && i < p->enum_count && p->enum_items)
                std::snprintf(out, kTextSize, "%s", item_text(p->enum_items + i).c_str());
            else
                out[0] = 0;
        } else {
            object_error(p->owner, "%s", kNativeError);
        }
        break;
    default:
        out[0] = 0;
        break;
    }
}

// A Custom units text refines the display text: a "sprintf" box formats
// the value with the units as its format; without one the units are
// appended after a blank.
void custom_units(t_param_object *p, double m, char *out)
{
    t_symbol *units = p->units;
    t_kivclass *c = class_findbyname(gensym("box"), gensym("sprintf"));
    t_object *formatter = nullptr;
    if (c) {
        t_atom arg;
        atom_setsym(&arg, units);
        formatter = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("sprintf"), 1, &arg));
    }
    long count = 0;
    t_atom *atoms = nullptr;
    if (formatter)
        object_method(formatter, gensym("getargs"), &count, &atoms);
    if (count > 0 && atoms) {
        std::string shown = out;
        for (long i = 0; i < count; ++i) {
            if (atom_gettype(atoms + i) == A_SYM)
                atom_setsym(atoms + i, gensym(shown.c_str()));
            else if (atom_gettype(atoms + i) == A_FLOAT)
                atom_setfloat(atoms + i, m);
            else if (atom_gettype(atoms + i) == A_LONG)
                atom_setlong(atoms + i, rounded(m));
        }
        char *buffer = reinterpret_cast<char *>(sysmem_newptrclear(kSprintfBuffer));
        if (buffer) {
            object_method(formatter, gensym("eval"), buffer, reinterpret_cast<void *>(count), atoms);
            buffer[kSprintfBuffer - 1] = 0;
            std::snprintf(out, kTextSize, "%s", buffer);
            sysmem_freeptr(buffer);
        }
    } else {
        std::string shown = out;
        std::snprintf(out, kTextSize, "%s %s", shown.c_str(), units->s_name);
    }
    sysmem_freeptr(atoms);
    if (formatter)
        object_free(formatter);
}

void edit_text(t_param_object *p, double m, char *out)
{
    double t = std::fabs(m);
    int32_t style = effective_style(p);
    if (style == STYLE_PERCENT && p->type == PARAM_TYPE_INT) {
        std::snprintf(out, kTextSize, "%ld", truncated(m));
        return;
    }
    switch (style) {
    case STYLE_INT:
    case STYLE_PAN:
    case STYLE_SEMITONE:
    case PARAM_UNIT_MIDINOTE:
        std::snprintf(out, kTextSize, "%ld", rounded(m));
        break;
    case STYLE_FLOAT:
        std::snprintf(out, kTextSize, "%.2f", m);
        break;
    case STYLE_TIME:
    case STYLE_FREQUENCY:
    case STYLE_PERCENT:
        if (t < 10)
            std::snprintf(out, kTextSize, "%.2f", m);
        else if (t < 100)
            std::snprintf(out, kTextSize, "%.1f", m);
        else
            std::snprintf(out, kTextSize, "%ld", rounded(m));
        break;
    case STYLE_LOUDNESS:
        if (t < 10)
            std::snprintf(out, kTextSize, "%.1f", m);
        else if (m > -70)
            std::snprintf(out, kTextSize, "%ld", rounded(m));
        else
            std::snprintf(out, kTextSize, "-140");
        break;
    case PARAM_UNIT_NATIVE:
        if (p->type == PARAM_TYPE_ENUM)
            std::snprintf(out, kTextSize, "%ld", rounded(m));
        else
            object_error(p->owner, "%s", kNativeError);
        break;
    default:
        out[0] = 0;
        break;
    }
}

// Where a text goes: a new block when the caller asks for one, else the
// companion's buffer. Null when the block cannot be had.
char *destination(t_param_object *p, char **text)
{
    if (!text)
        return p->display;
    *text = reinterpret_cast<char *>(sysmem_newptrclear(kTextSize));
    return *text;
}

method owner_method(t_param_object *p, const char *name) { return zgetfn(p->owner, gensym(name)); }

// The two patterns, compiled once for the run: compiling one costs more
// than the match itself. An instance serves one thread at a time.
struct PatternCache {
    std::mutex lock;
    t_object *note = nullptr;
    t_object *value = nullptr;
};
PatternCache s_patterns;

// The groups of the first match of the pattern in the text (an atom array
// the caller frees through *whole; null for no match).
t_atomarray *first_groups(const char *pattern, t_object **slot, const char *text, t_atomarray **whole)
{
    *whole = nullptr;
    t_atomarray *result = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_patterns.lock);
        if (!*slot)
            *slot = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivpcre"), pattern, nullptr));
        if (!*slot)
            return nullptr;
        object_method(*slot, gensym("execute"), text, &result, nullptr);
    }
    if (!result)
        return nullptr;
    t_atom_long count = 0;
    t_atom *av = nullptr;
    atomarray_getatoms64(result, &count, &av);
    if (count < 2 || atom_gettype(av + 1) != A_OBJ) {
        object_free(result);
        return nullptr;
    }
    *whole = result;
    return static_cast<t_atomarray *>(atom_getobj(av + 1));
}

const t_atom *group(t_atomarray *groups, t_atom_long i)
{
    t_atom_long count = 0;
    t_atom *av = nullptr;
    atomarray_getatoms64(groups, &count, &av);
    return i < count ? av + i : nullptr;
}

// A note name ("C3", "c#3", "C-2") or number ("60") as a MIDI note; -1
// when the text has neither.
double parse_note(const char *text)
{
    t_atomarray *whole = nullptr;
    t_atomarray *groups = first_groups(kNotePattern, &s_patterns.note, text, &whole);
    if (!groups)
        return -1;
    static const struct {
        const char *name;
        long note;
    } names[] = {{"C", 24},  {"C#", 25}, {"D", 26},  {"D#", 27}, {"E", 28},  {"F", 29},
                 {"F#", 30}, {"G", 31},  {"G#", 32}, {"A", 33},  {"A#", 34}, {"B", 35}};
    double note = -1, octave = 0;
    if (const t_atom *a = group(groups, 0)) {
        if (atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT) {
            note = atom_getfloat(a);
        } else if (atom_gettype(a) == A_SYM) {
            std::string name(atom_getsym(a)->s_name, 0, 2);
            for (char &ch : name)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            for (const auto &n : names)
                if (name == n.name)
                    note = static_cast<double>(n.note);
        }
    }
    if (const t_atom *a = group(groups, 1)) {
        if (atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT)
            octave = atom_getfloat(a);
        else if (atom_gettype(a) == A_SYM && atom_getsym(a)->s_name[0])
            octave = static_cast<double>(std::strtol(atom_getsym(a)->s_name, nullptr, 10));
    }
    object_free(whole);
    return note + 12 * octave;
}

// Reads the number and unit of an upper-cased text; false when it holds
// no number.
bool parse_number(const char *upper, double *number, std::string *unit)
{
    t_atomarray *whole = nullptr;
    t_atomarray *groups = first_groups(kValuePattern, &s_patterns.value, upper, &whole);
    if (!groups)
        return false;
    bool found = false;
    if (const t_atom *a = group(groups, 0)) {
        if (atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT) {
            *number = atom_getfloat(a);
            found = true;
        } else if (atom_gettype(a) == A_SYM && atom_getsym(a)->s_name[0]) {
            *number = std::strtod(atom_getsym(a)->s_name, nullptr);
            found = true;
        }
    }
    if (const t_atom *a = group(groups, 1))
        if (atom_gettype(a) == A_SYM)
            *unit = std::string(atom_getsym(a)->s_name, 0, 3);
    object_free(whole);
    return found;
}

// The index of the first item shown as the text, -1 for none. The text is
// compared as typed: items differing only in case stay apart.
double enum_index(t_param_object *p, const char *text)
{
    for (t_atom_long i = 0; p->enum_items && i < p->enum_count; ++i)
        if (item_text(p->enum_items + i) == text)
            return static_cast<double>(i);
    return -1;
}

}  // namespace

void param_text_free()
{
    std::lock_guard<std::mutex> hold(s_patterns.lock);
    for (t_object **slot : {&s_patterns.note, &s_patterns.value}) {
        if (*slot)
            object_free(*slot);
        *slot = nullptr;
    }
}

namespace {

// Where a text goes, made ready; the owner's own conversion, when it has
// one, writes it and sets *done. Null when there is nowhere to write.
char *begin_text(t_param_object *p, char **text, const char *override_name, double value, bool *done)
{
    *done = false;
    if (text)
        *text = nullptr;
    char *out = p && p->owner ? destination(p, text) : nullptr;
    if (!out)
        return nullptr;
    out[0] = 0;
    if (method m = owner_method(p, override_name)) {
        reinterpret_cast<totext_fn>(reinterpret_cast<void *>(m))(p->owner, out, static_cast<long>(kTextSize), value);
        out[kTextSize - 1] = 0;
        *done = true;
    }
    return out;
}

// The owner's own parser, when it has one: true with *value set.
bool owner_parses(t_param_object *p, const char *override_name, const char *text, double *value)
{
    method m = owner_method(p, override_name);
    if (m)
        reinterpret_cast<fromtext_fn>(reinterpret_cast<void *>(m))(p->owner, value, text);
    return m != nullptr;
}

}  // namespace

const char *param_object_parameter_string_get(t_param_object *p, char **text, double value)
{
    bool done = false;
    char *out = begin_text(p, text, "valuetostring", value, &done);
    if (!out)
        return gensym("")->s_name;
    if (done)
        return out;
    double real = param_object_linear2real(p, value);
    display_text(p, real, out);
    if (p->unitstyle == PARAM_UNIT_CUSTOM && p->units && p->units->s_name[0])
        custom_units(p, real, out);
    return out;
}

const char *param_object_parameter_editstring_get(t_param_object *p, char **text, double value)
{
    bool done = false;
    char *out = begin_text(p, text, "valuetoeditstring", value, &done);
    if (!out)
        return gensym("")->s_name;
    if (!done)
        edit_text(p, param_object_linear2real(p, value), out);
    return out;
}

void param_object_parameter_stringtovalue(t_param_object *p, double *value, const char *text)
{
    if (!p || !value || !text)
        return;
    int32_t style = effective_style(p);
    if (p->unitstyle == PARAM_UNIT_MIDINOTE && p->type != PARAM_TYPE_ENUM) {
        *value = parse_note(text);
        return;
    }
    // Native styles use no number: an Enum names its item, other types
    // have no native text.
    if (style == PARAM_UNIT_NATIVE) {
        if (p->type == PARAM_TYPE_ENUM)
            *value = enum_index(p, text);
        else
            object_error(p->owner, "%s", kNativeError);
        return;
    }
    // The caller's text may be a symbol's name or a constant: the
    // upper-cased form is a copy of its own.
    std::string upper(text);
    for (char &ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    double v = *value;
    std::string unit;
    bool number = parse_number(upper.c_str(), &v, &unit);
    if (!number) {
        // A centred pan is typed as its letter alone.
        if (style == STYLE_PAN && upper == "C")
            *value = 0;
        return;
    }
    switch (style) {
    case STYLE_INT:
        v = std::trunc(param_clip(v, -2147483648.0, 2147483647.0));
        break;
    case STYLE_TIME:
        if (unit == "S")
            v *= 1000;
        break;
    case STYLE_FREQUENCY:
        if (unit == "KHZ")
            v *= 1000;
        break;
    case STYLE_PAN:
        if (unit == "L")
            v = -std::trunc(std::fabs(v) + 0.5);
        else if (unit == "R")
            v = std::fabs(v);
        break;
    default:
        break;
    }
    *value = v;
}

double param_object_parameter_value_get(t_param_object *p, const char *text)
{
    double value = 0;
    if (!p || !p->owner || !text)
        return 0;
    if (!owner_parses(p, "stringtovalue", text, &value))
        param_object_parameter_stringtovalue(p, &value, text);
    return value;
}

double param_object_parameter_value_get_editstring(t_param_object *p, const char *text)
{
    double value = 0;
    if (!p || !p->owner || !text)
        return 0;
    if (owner_parses(p, "editstringtovalue", text, &value))
        return value;
    if (std::sscanf(text, "%lf", &value) != 1)
        return 0;
    double lo = param_object_parameter_do_mmin_get(p), hi = param_object_parameter_do_mmax_get(p);
    value = param_object_real2linear(p, param_clip(value, lo, hi));
    return p->type == PARAM_TYPE_FLOAT ? value : param_round(value);
}

extern "C" t_kiv_err object_parameter_string_get(t_object *x, char **text, double value) noexcept
{
    if (!x)
        return 0;
    t_param_object *p = param_object_cast(object_parameter_getparameter(x));
    if (!p || !object_attr_getlong(x, param_syms().parameter_enable))
        return -1;
    param_object_parameter_string_get(p, text, value);
    return 0;
}

extern "C" t_kiv_err object_parameter_stringtovalue(t_object *x, double *value, const char *text) noexcept
{
    t_param_object *p = x ? param_object_cast(object_parameter_getparameter(x)) : nullptr;
    if (!p || !object_attr_getlong(x, param_syms().parameter_enable))
        return -1;
    param_object_parameter_stringtovalue(p, value, text);
    return 0;
}
