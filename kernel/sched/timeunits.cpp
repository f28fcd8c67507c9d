// Time values: the note-value table, parsing atoms into ticks and
// milliseconds, formatting stored values back into atoms, and the
// arithmetic between milliseconds, ticks, samples and bars, beats and
// units. Milliseconds and ticks convert at 480 ticks per quarter note;
// bars, beats, units and note values follow the resolution.
//
// Bars and beats are only counted with signatures whose beat is at least
// one tick long (the setters refuse others), so no division here can meet
// a zero beat or bar.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/sched/itm_internal.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

constexpr double kTicksPerQuarter = 480.0;  // ms <-> ticks, whatever the resolution

// The note values at 480 ticks per quarter note, by falling tick count.
struct NoteRow {
    const char *name;
    long ticks;
};

constexpr NoteRow kNoteRows[] = {
    {"1nd", 2880}, {"1n", 1920},  {"2nd", 1440},  {"1nt", 1280},  {"2n", 960},   {"4nd", 720},
    {"2nt", 640},  {"4n", 480},   {"8nd", 360},   {"4nt", 320},   {"8n", 240},   {"16nd", 180},
    {"8nt", 160},  {"16n", 120},  {"32nd", 90},   {"16nt", 80},   {"32n", 60},   {"64nd", 45},
    {"32nt", 40},  {"64n", 30},   {"128nd", 22},  {"128n", 15},
};
constexpr int kNoteCount = sizeof(kNoteRows) / sizeof(kNoteRows[0]);

// The note-value table: made once, read from any thread afterwards.
struct NoteTable {
    t_symbol *names[kNoteCount];
    NoteTable()
    {
        for (int i = 0; i < kNoteCount; i++)
            names[i] = gensym(kNoteRows[i].name);
    }
};

const NoteTable &notetable()
{
    static const NoteTable table;
    return table;
}

// Exact lookup by name: the row's index, or -1.
int note_byname(t_symbol *s)
{
    const NoteTable &t = notetable();
    for (int i = 0; i < kNoteCount; i++) {
        if (t.names[i] == s)
            return i;
    }
    return -1;
}

// The row with the smallest tick count not less than the wanted count; -1
// when the count exceeds the largest.
int note_bycount(long wanted)
{
    for (int i = kNoteCount - 1; i >= 0; i--) {
        if (kNoteRows[i].ticks >= wanted)
            return i;
    }
    return -1;
}

// ---- What a conversion reads from the transport -----------------------------------------

struct Sig {
    double n;   // numerator
    double q;   // ticks of a beat
    double b;   // ticks of a bar
    double res;
};

Sig sig_of(long num, long denom)
{
    double res = itm_resolution();
    double q = (4.0 / static_cast<double>(denom)) * res;
    return Sig{static_cast<double>(num), q, static_cast<double>(num) * q, res};
}

Sig sig_of(t_itm *x)
{
    long num = 4, denom = 4;
    if (x)
        itm_source_timesig(x, &num, &denom);
    return sig_of(num, denom);
}

double tempo_of(t_itm *x) { return x ? itm_source_tempo(x) : 120.0; }
double sr_of(t_itm *x) { return x ? itm_source_sr(x) : 44100.0; }

// The integer remainder of trunc(a) by trunc(b), b at least 1.
double imod(double a, double b) { return std::fmod(std::trunc(a), std::trunc(b)); }

bool sig_bad(long num, long denom)
{
    if (itm_timesig_usable(num, denom ? denom : 1, itm_resolution()))
        return false;
    error("itm: bad time signature %ld/%ld", num, denom);
    return true;
}

// ---- Ticks and bars, beats, units -----------------------------------------------------------

void tobbu_plain(const Sig &s, double x, bool fromone, long *bars, long *beats, double *units)
{
    double whole = std::trunc(x / s.b);
    double add = fromone ? 1 : 0;
    double bt;
    double u;
    if (x >= 0) {
        bt = std::trunc((x - s.b * whole) / s.q + add);
        u = imod(x, s.q);
    } else {
        bt = std::trunc(s.n - (std::fabs(x) - s.b * std::fabs(whole)) / s.q + add);
        double r = imod(std::fabs(x), s.q);
        u = r != 0 ? s.q - r : 0;
    }
    if (fromone)
        whole += x >= 0 ? 1 : -1;
    *bars = itm_tolong(whole);
    *beats = itm_tolong(bt);
    *units = u;
}

void tobbu_origin(t_itm *x, const Sig &s, double ticks, long *bars, long *beats, double *units)
{
    double t0 = x ? x->origintick : 0, u0 = x ? x->originunits : 0;
    long b0 = x ? x->originbar : 1, k0 = x ? x->originbeat : 1;
    double y = ticks - t0;
    double o = std::trunc(y / s.b);
    double u, t;
    if (y < 0) {
        double r = imod(std::fabs(y), s.q);
        u = r != 0 ? s.q - r : 0;
        t = s.n - (std::fabs(y) - s.b * std::fabs(o)) / s.q;
    } else {
        u = imod(y, s.q);
        t = (y - s.b * o) / s.q;
    }
    double v = u + u0 + (y - std::trunc(y));
    long carry = 0;
    if (v >= s.res) {
        v -= s.res;
        carry = 1;
    }
    // Beats past the end of the bar carry into the bars (in doubles, so no
    // value from outside can overflow).
    double bt = std::trunc(t) + static_cast<double>(k0) + carry;
    double br = o;
    if (bt > s.n) {
        double extra = std::floor((bt - 1) / s.n);
        bt -= extra * s.n;
        br += extra;
    }
    *bars = itm_tolong(br + static_cast<double>(b0));
    *beats = itm_tolong(bt);
    *units = v;
}

// Bars counted backwards from 0 (negative) take |bars| whole bars back and
// the beats still missing to the end of a bar.
double toticks_plain(const Sig &s, bool negative, double absbars, double beats, double units)
{
    if (!negative)
        return absbars * s.b + beats * s.q + units;
    double mid = s.n - beats;
    return -absbars * s.b - (mid < 0 ? 0 : mid * s.q) + units;
}

double toticks_plain(const Sig &s, double bars, double beats, double units)
{
    return toticks_plain(s, bars < 0, std::fabs(bars), beats, units);
}

double toticks_origin(t_itm *x, const Sig &s, long bars, long beats, double units)
{
    double t0 = x ? x->origintick : 0, u0 = x ? x->originunits : 0;
    long b0 = x ? x->originbar : 1, k0 = x ? x->originbeat : 1;
    // In doubles: bars and beats come from outside and may be extreme.
    double db = static_cast<double>(bars), dk = static_cast<double>(beats);
    double c = db - static_cast<double>(b0);
    double e = bars ? db - 1 : 0;
    double k = beats ? dk - 1 : 0;
    double absolute;
    if (bars >= 0) {
        absolute = e * s.b + k * s.q + units;
    } else {
        double mid = s.n - k;
        absolute = -(std::fabs(db) - 1) * s.b - (mid < 0 ? 0 : mid * s.q) + units;
    }
    if (c < 0)
        return absolute;
    double w = units - u0;
    double o = w < 0 ? w + s.res : w;
    double r = dk - static_cast<double>(k0) - (w < 0 ? 1 : 0);
    double v;
    if (r >= 0)
        v = c * s.b + r * s.q + o;
    else if (c >= 1)
        v = (c - 1) * s.b + (r + s.n) * s.q + o;
    else
        v = -s.b - std::fabs(r) * s.q + o;
    return v >= 0 ? v + t0 : absolute;
}

// The triple of a tick count (origin form with TIMEVAL_FROM_ORIGIN), units
// cut to an integer.
void triple_from(t_itm *x, long flags, double ticks, t_bbu *triple)
{
    long bars = 0, beats = 0;
    double units = 0;
    Sig s = sig_of(x);
    if (flags & TIMEVAL_FROM_ORIGIN)
        tobbu_origin(x, s, ticks, &bars, &beats, &units);
    else
        tobbu_plain(s, ticks, false, &bars, &beats, &units);
    if (triple) {
        triple->bars = bars;
        triple->beats = beats;
        triple->units = itm_tolong(units);
    }
}

double ticks_from(t_itm *x, long flags, long bars, long beats, double units)
{
    Sig s = sig_of(x);
    if (flags & TIMEVAL_FROM_ORIGIN)
        return toticks_origin(x, s, bars, beats, units);
    return toticks_plain(s, static_cast<double>(bars), static_cast<double>(beats), units);
}

// ---- Parsing ----------------------------------------------------------------------------------

// Where a parse writes.
struct ParseOut {
    double *ticks;
    double *ms;
    t_symbol **unit;
    t_bbu *triple;
    char *tripleflag;

    void setunit(t_symbol *u) const
    {
        if (unit)
            *unit = u;
    }
    void settriple(long bars, long beats, long units) const
    {
        if (triple) {
            triple->bars = bars;
            triple->beats = beats;
            triple->units = units;
        }
        if (tripleflag)
            *tripleflag = 1;
    }
    void tripleticks(t_itm *x, long flags, double v) const
    {
        t_bbu t{};
        triple_from(x, flags, v, &t);
        settriple(static_cast<long>(t.bars), static_cast<long>(t.beats), static_cast<long>(t.units));
    }
};

bool isnumber(const t_atom *a) { return a->a_type == A_LONG || a->a_type == A_FLOAT; }

// Reads up to n signed integers separated by seps[0], seps[1], ... the way
// a scanf format of "%ld" conversions and those separators would: reading
// stops at the first mismatch and the fields not read stay 0.
void scan_fields(const char *text, const char *seps, long *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = 0;
    const char *p = text;
    for (int i = 0; i < n; i++) {
        char *end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p)
            return;
        out[i] = v;
        p = end;
        if (i + 1 < n) {
            if (*p != seps[i])
                return;
            p++;
        }
    }
}

double ms_from_ticks(t_itm *x, double ticks) { return ticks / kTicksPerQuarter * (60000.0 / tempo_of(x)); }
double ticks_from_ms(t_itm *x, double ms) { return ms * tempo_of(x) / 60000.0 * kTicksPerQuarter; }

// The text of a symbol read as a note value, a clock time or a bar
// position: the value x and the unit it was given in; false for none.
bool symbol_read(t_itm *x, long flags, const char *text, t_symbol *sym, const ParseOut &out, double *value,
                 t_symbol **found)
{
    const itm_units &u = itm_unitsyms();
    if (std::strchr(text, 'n')) {
        int row = note_byname(sym);
        *value = row < 0 ? 0 : itm_resolution() / kTicksPerQuarter * static_cast<double>(kNoteRows[row].ticks);
        *found = u.notevalues;
    } else if (std::strchr(text, ':')) {
        long f[4];
        scan_fields(text, "::.", f, 4);
        *value = static_cast<double>(f[0]) * 3600000.0 + static_cast<double>(f[1]) * 60000.0 +
                 static_cast<double>(f[2]) * 1000.0 + static_cast<double>(f[3]);
        *found = u.hhmmss;
    } else if (std::strchr(text, '.')) {
        long f[3];
        scan_fields(text, "..", f, 3);
        out.settriple(f[0], f[1], f[2]);
        *value = ticks_from(x, flags, f[0], f[1], static_cast<double>(f[2]));
        *found = u.bbu;
    } else {
        return false;
    }
    return true;
}

t_kiv_err parse_symbol(t_itm *x, long flags, t_symbol *sym, t_symbol *explicitunit, const ParseOut &out)
{
    const itm_units &u = itm_unitsyms();
    double v = 0;
    t_symbol *r = nullptr;
    if (!symbol_read(x, flags, sym->s_name, sym, out, &v, &r))
        return KIV_ERR_GENERIC;
    if (explicitunit)
        r = explicitunit;
    bool bbu = itm_isbbuunit(r);
    if (flags & TIMEVAL_FIXED_UNITS) {
        if (r == u.hhmmss) {
            *out.ms = v;
            out.setunit(u.hhmmss);
        } else {
            *out.ms = (r == u.notevalues || bbu) ? ms_from_ticks(x, v) : 0;
            out.setunit(u.ms);
        }
    } else if (flags & TIMEVAL_TEMPO_UNITS) {
        if (r == u.hhmmss) {
            *out.ticks = ticks_from_ms(x, v);
            out.setunit(u.ticks);
        } else {
            if (bbu)
                out.tripleticks(x, flags, v);
            *out.ticks = v;
            out.setunit(r);
        }
    } else {
        if (r == u.ms || r == u.hz || r == u.samples) {
            *out.ms = ms_from_ticks(x, v);
        } else if (r == u.hhmmss) {
            *out.ms = v;
        } else {
            if (bbu)
                out.tripleticks(x, flags, v);
            *out.ticks = v;
        }
        out.setunit(r);
    }
    return KIV_ERR_NONE;
}

t_kiv_err parse_numberlist(t_itm *x, long flags, long argc, const t_atom *argv, t_symbol *explicitunit,
                           const ParseOut &out)
{
    const itm_units &u = itm_unitsyms();
    long n = argc < 4 ? argc : 4;
    double a[4] = {0, 0, 0, 0};
    for (long i = 0; i < n; i++) {
        if (!isnumber(&argv[i]))
            return KIV_ERR_GENERIC;
        a[i] = static_cast<double>(atom_getlong(&argv[i]));
    }
    if ((flags & TIMEVAL_FIXED_UNITS) || (explicitunit && itm_isunitfixed(explicitunit))) {
        double ms;
        if (n == 1)
            ms = a[0] * 1000.0;
        else if (n == 2)
            ms = a[0] * 60000.0 + a[1] * 1000.0;
        else
            ms = a[0] * 3600000.0 + a[1] * 60000.0 + a[2] * 1000.0 + (n == 4 ? a[3] : 0);
        *out.ms = ms;
        bool keep = explicitunit && itm_isunitfixed(explicitunit);
        out.setunit(keep ? explicitunit : u.hhmmss);
        return KIV_ERR_NONE;
    }
    double bars = n >= 3 ? a[0] : 0;
    double beats = n >= 3 ? a[1] : (n == 2 ? a[0] : 0);
    double units = n >= 3 ? a[2] : (n == 2 ? a[1] : a[0]);
    auto lb = static_cast<long>(bars), lk = static_cast<long>(beats), lu = static_cast<long>(units);
    out.settriple(lb, lk, lu);
    *out.ticks = ticks_from(x, flags, lb, lk, units);
    out.setunit(explicitunit ? explicitunit : u.barsbeatsunits);
    return KIV_ERR_NONE;
}

// A number with a unit symbol.
void parse_numberunit(t_itm *x, long flags, double v, t_symbol *unit, const ParseOut &out)
{
    const itm_units &u = itm_unitsyms();
    bool tempo = flags & TIMEVAL_TEMPO_UNITS;
    bool fixed = !tempo && (flags & TIMEVAL_FIXED_UNITS);
    double ms = 0;
    if (unit == u.ms || unit == u.hhmmss)
        ms = v;
    else if (unit == u.hz)
        ms = v != 0 ? 1000.0 / v : 0;
    else if (unit == u.samples)
        ms = v / (sr_of(x) * 0.001);
    if (itm_isunitfixed(unit)) {
        if (tempo) {
            *out.ticks = ticks_from_ms(x, ms);
            out.setunit(u.ticks);
        } else {
            *out.ms = ms;
            out.setunit(unit);
        }
        return;
    }
    if (fixed) {
        *out.ms = unit == u.ticks ? v / kTicksPerQuarter * (60000.0 / tempo_of(x)) : v;
        out.setunit(u.ms);
        return;
    }
    if (unit == u.notevalues) {
        int row = note_bycount(itm_tolong(v));
        *out.ticks = row < 0 ? 0 : static_cast<double>(kNoteRows[row].ticks);
    } else {
        if (itm_isbbuunit(unit))
            out.tripleticks(x, flags, v);
        *out.ticks = v;
    }
    out.setunit(unit);
}

// Two or more atoms whose last is a unit symbol.
t_kiv_err parse_withunit(t_itm *x, long flags, long argc, const t_atom *argv, t_symbol *unit, const ParseOut &out)
{
    const itm_units &u = itm_unitsyms();
    if (argv[0].a_type == A_SYM) {
        t_symbol *produced = nullptr;
        ParseOut inner = out;
        inner.unit = &produced;
        parse_symbol(x, flags, argv[0].a_w.w_sym, unit, inner);
        if (itm_isunitfixed(unit)) {
            out.setunit((flags & TIMEVAL_TEMPO_UNITS) ? u.ticks : unit);
        } else if (unit != produced) {
            out.setunit(unit);
            if (itm_isbbuunit(unit))
                out.tripleticks(x, flags, *out.ticks);
        } else {
            out.setunit(produced);
        }
        return KIV_ERR_NONE;
    }
    if (argc == 2 && isnumber(&argv[0])) {
        parse_numberunit(x, flags, atom_getfloat(&argv[0]), unit, out);
        return KIV_ERR_NONE;
    }
    return parse_numberlist(x, flags, argc - 1, argv, unit, out);
}

t_symbol *unit_of_atom(const t_atom *a)
{
    if (a->a_type != A_SYM)
        return nullptr;
    t_symbol *s = a->a_w.w_sym;
    const itm_units &u = itm_unitsyms();
    const t_symbol *all[] = {u.ms, u.hhmmss, u.ticks, u.bbu, u.barsbeatsunits, u.notevalues, u.hz, u.samples};
    for (const t_symbol *k : all) {
        if (k == s)
            return s;
    }
    return nullptr;
}

// ---- Formatting -------------------------------------------------------------------------------

void format_hhmmss(double ms, t_atom *av)
{
    double h = std::trunc(ms / 3600000.0);
    double rest = ms - h * 3600000.0;
    double m = std::trunc(rest / 60000.0);
    rest -= m * 60000.0;
    double s = std::trunc(rest / 1000.0);
    rest -= s * 1000.0;
    atom_setlong(&av[0], itm_tolong(h));
    atom_setlong(&av[1], itm_tolong(m));
    atom_setlong(&av[2], itm_tolong(s));
    atom_setlong(&av[3], itm_tolong(rest));
}

void format_value(t_itm *x, long flags, t_symbol *unit, double ms, double ticks, t_atom *av)
{
    const itm_units &u = itm_unitsyms();
    if (unit == u.hhmmss) {
        format_hhmmss(ms, av);
    } else if (itm_isbbuunit(unit)) {
        long bars = 0, beats = 0;
        double units = 0;
        itm_tickstobarbeatunits(x, &bars, &beats, &units, (flags & TIMEVAL_FROM_ORIGIN) ? 1 : 0, ticks);
        atom_setlong(&av[0], bars);
        atom_setlong(&av[1], beats);
        atom_setlong(&av[2], itm_tolong(units));
    } else if (unit == u.ms) {
        atom_setfloat(av, ms);
    } else if (unit == u.ticks) {
        atom_setfloat(av, ticks);
    } else if (unit == u.hz) {
        // A period of 0 has no frequency; 0 stands for it rather than infinity.
        atom_setfloat(av, ms != 0 ? 1000.0 / ms : 0);
    } else if (unit == u.samples) {
        atom_setfloat(av, sr_of(x) * ms * 0.001);
    } else if (unit == u.notevalues) {
        int row = note_bycount(itm_tolong(ticks));
        if (row < 0)
            atom_setfloat(av, 0);
        else
            atom_setsym(av, notetable().names[row]);
    }
}

}  // namespace

// ---- Shared -----------------------------------------------------------------------------------

const itm_units &itm_unitsyms()
{
    static const itm_units units{gensym("ms"),  gensym("hh:mm:ss"),   gensym("ticks"), gensym("bbu"),
                                 gensym("bars.beats.units"), gensym("notevalues"), gensym("hz"), gensym("samples")};
    return units;
}

bool itm_isbbuunit(t_symbol *unit)
{
    const itm_units &u = itm_unitsyms();
    return unit == u.bbu || unit == u.barsbeatsunits;
}

void itm_notetable_init() { notetable(); }

double itm_barbeatunitstoticks_relative(t_itm *x, long bars, long beats, double units)
{
    x = itm_orglobal(x);
    return toticks_origin(x, sig_of(x), bars, beats, units);
}

// ---- Exported -----------------------------------------------------------------------------------

extern "C" t_kiv_err itm_parse(t_itm *x, long argc, t_atom *argv, long flags, double *ticks, double *ms,
                               t_symbol **unit, t_bbu *triple, char *tripleflag) noexcept
{
    double dummyticks = 0, dummyms = 0;
    ParseOut out{ticks ? ticks : &dummyticks, ms ? ms : &dummyms, unit, triple, tripleflag};
    *out.ticks = 0;
    *out.ms = 0;
    if (tripleflag)
        *tripleflag = 0;
    if (argc <= 0 || !argv)
        return KIV_ERR_GENERIC;
    x = itm_orglobal(x);
    const itm_units &u = itm_unitsyms();
    t_kiv_err err = KIV_ERR_NONE;
    if (argc == 1) {
        if (argv[0].a_type == A_SYM) {
            err = parse_symbol(x, flags, argv[0].a_w.w_sym, nullptr, out);
        } else if (isnumber(&argv[0])) {
            bool tempo = flags & TIMEVAL_TEMPO_UNITS;
            *(tempo ? out.ticks : out.ms) = atom_getfloat(&argv[0]);
            out.setunit(tempo ? u.ticks : u.ms);
        } else {
            err = KIV_ERR_GENERIC;
        }
    } else if (t_symbol *last = unit_of_atom(&argv[argc - 1])) {
        err = parse_withunit(x, flags, argc, argv, last, out);
    } else {
        err = parse_numberlist(x, flags, argc, argv, nullptr, out);
    }
    if (flags & TIMEVAL_NOT_NEGATIVE) {
        if (*out.ticks < 0)
            *out.ticks = 0;
        if (*out.ms < 0)
            *out.ms = 0;
    }
    return err;
}

extern "C" t_kiv_err itm_format(t_itm *x, long flags, t_symbol *unit, double ms, double ticks, long *argc,
                                t_atom **argv) noexcept
{
    if (!argc || !argv)
        return KIV_ERR_INVALID_PTR;
    x = itm_orglobal(x);
    const itm_units &u = itm_unitsyms();
    if (!unit)
        unit = gensym("");
    long values = unit == u.hhmmss ? 4 : itm_isbbuunit(unit) ? 3 : 1;
    bool nounit = flags & TIMEVAL_NO_UNIT;
    long count = values + (nounit ? 0 : 1);
    if (*argc > 0 && *argv && *argc < count)
        return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc_array(count, argc, argv, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    t_atom *av = *argv;
    for (long i = 0; i < values; i++)
        atom_setlong(&av[i], 0);
    format_value(x, flags, unit, ms, ticks, av);
    if (!nounit)
        atom_setsym(&av[values], unit);
    *argc = count;
    return KIV_ERR_NONE;
}

extern "C" long itm_isunitfixed(t_symbol *unit) noexcept
{
    const itm_units &u = itm_unitsyms();
    return unit && (unit == u.ms || unit == u.hhmmss || unit == u.hz || unit == u.samples) ? 1 : 0;
}

extern "C" double itm_mstoticks(t_itm *x, double ms) noexcept { return ticks_from_ms(itm_orglobal(x), ms); }

extern "C" double itm_tickstoms(t_itm *x, double ticks) noexcept
{
    return 60000.0 / tempo_of(itm_orglobal(x)) * (ticks / kTicksPerQuarter);
}

extern "C" double itm_mstosamps(t_itm *x, double ms) noexcept { return sr_of(itm_orglobal(x)) * ms * 0.001; }

extern "C" double itm_sampstoms(t_itm *x, double samples) noexcept { return samples / (sr_of(itm_orglobal(x)) * 0.001); }

extern "C" void itm_tickstobarbeatunits(t_itm *x, long *bars, long *beats, double *units, long position,
                                        double ticks) noexcept
{
    long br = 0, bt = 0;
    double un = 0;
    x = itm_orglobal(x);
    Sig s = sig_of(x);
    if (position)
        tobbu_origin(x, s, ticks, &br, &bt, &un);
    else
        tobbu_plain(s, ticks, false, &br, &bt, &un);
    if (bars)
        *bars = br;
    if (beats)
        *beats = bt;
    if (units)
        *units = un;
}

extern "C" void itm_barbeatunitstoticks(t_itm *x, long bars, long beats, double *ticks, long position,
                                        double units) noexcept
{
    x = itm_orglobal(x);
    double t = position ? toticks_origin(x, sig_of(x), bars, beats, units)
                        : toticks_plain(sig_of(x), static_cast<double>(bars), static_cast<double>(beats), units);
    if (ticks)
        *ticks = t;
}

extern "C" void itm_tickstobarbeatunits_timesig(long num, long denom, long *bars, long *beats, double *units,
                                                long position, double ticks) noexcept
{
    long br = 0, bt = 0;
    double un = 0;
    if (!sig_bad(num, denom))
        tobbu_plain(sig_of(num, denom ? denom : 1), ticks, position != 0, &br, &bt, &un);
    if (bars)
        *bars = br;
    if (beats)
        *beats = bt;
    if (units)
        *units = un;
}

extern "C" void itm_barbeatunitstoticks_timesig(long num, long denom, long bars, long beats, double *ticks,
                                                long position, double units) noexcept
{
    double t = 0;
    if (!sig_bad(num, denom)) {
        double absbars = std::fabs(static_cast<double>(bars)), bt = static_cast<double>(beats);
        if (position) {
            absbars = absbars > 0 ? absbars - 1 : 0;
            bt = beats ? bt - 1 : 0;
        }
        t = toticks_plain(sig_of(num, denom ? denom : 1), bars < 0, absbars, bt, units);
    }
    if (ticks)
        *ticks = t;
}
