// Time-valued attributes: the attribute a class gets from
// class_time_addattr and its companions ("lookahead", "defer",
// "transport", "eventlist"), parsing new values into time objects, the
// positive minimum, listening, the per-owner time interface, and how time
// objects follow their transport (tempo and signature changes).
#include <cmath>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/itm_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

// Lets a class expose time values such as "4n" or "500 ms" as ordinary attributes while the real
// state lives in time objects belonging to the instance. Reads and writes look the time object up
// by attribute name; new values pass through itm_object_setparse, which parses, checks the minimum
// and stores, before the value is rescheduled and a listening attribute refreshed. Companion
// attributes reach the same time object through a "timeobj" link, except the transport, which is
// kept once per owner in an itm_interface. Those interfaces can be made only after
// itm_interface_initclass has registered their class. Tempo and signature changes arrive through
// time_notify.
constexpr long kTimeAttrAtoms = 10;
constexpr long kPositiveMinimumAtoms = 64;
// One less than the buffer in time_setvalue, whose first slot is taken by the message symbol.
constexpr long kSetvalueAtoms = 63;

// Process-wide state of time interfaces: the class, made once by
// itm_initclass on the main thread.
struct TimeattrState {
    // Stays null until registration succeeds, and itm_interface_new then refuses to make
    // interfaces.
    t_kivclass *ifacecls = nullptr;
};

TimeattrState s_timeattr;

t_symbol *sym(const char *text) { return gensym(text); }

// ---- Attribute set-up ---------------------------------------------------------------------

void addattr_sym(t_kivclass *c, const char *attrname, const char *key, t_symbol *value)
{
    t_atom a;
    atom_setsym(&a, value);
    class_attr_addattr_atoms(c, attrname, key, sym("symbol"), 0, 1, &a);
}

void addattr_long(t_kivclass *c, const char *attrname, const char *key, long value)
{
    t_atom a;
    atom_setlong(&a, value);
    class_attr_addattr_atoms(c, attrname, key, sym("long"), 0, 1, &a);
}

// A list of unit names as one attribute-of-attribute of symbols.
void addattr_units(t_kivclass *c, const char *attrname, long flags)
{
    static const char *const tempo[] = {"ticks", "bars.beats.units", "notevalues"};
    static const char *const fixed[] = {"ms", "hh:mm:ss", "hz", "samples"};
    static const char *const all[] = {"ms", "hh:mm:ss", "ticks", "bars.beats.units", "notevalues", "hz", "samples"};
    const char *const *names = all;
    long n = 7;
    // Tempo units win when both flags are set; with neither flag all seven names are listed.
    if (flags & TIMEVAL_TEMPO_UNITS) {
        names = tempo;
        n = 3;
    } else if (flags & TIMEVAL_FIXED_UNITS) {
        names = fixed;
        n = 4;
    }
    // Sized for the longest of the three lists, so a unit added to `all` needs a larger array here
    // and a new count above.
    t_atom av[7];
    for (long i = 0; i < n; i++)
        atom_setsym(&av[i], sym(names[i]));
    class_attr_addattr_atoms(c, attrname, "units", sym("symbol"), 0, n, av);
}

// ---- Finding the time object of an attribute -----------------------------------------------

// The time-valued attribute a companion attribute belongs to.
t_timeobject *companion_time(void *owner, t_object *attr)
{
    // add_companion stored this link at class set-up. If "lookahead" was added for an attribute
    // named "interval", the lookup yields "interval" and then the owner's time object of that
    // name.
    t_symbol *timeobj = object_attr_getsym(attr, sym("timeobj"));
    return timeobj ? time_getnamed(static_cast<t_object *>(owner), timeobj) : nullptr;
}

// The value is passed untyped, so it must point to exactly what the fill function casts to: a
// double for fill_float, a long for fill_long, a symbol pointer for fill_sym.
t_kiv_err put_one(long *ac, t_atom **av, void (*fill)(t_atom *, const void *), const void *value)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    fill(*av, value);
    *ac = 1;
    return KIV_ERR_NONE;
}

void fill_float(t_atom *a, const void *v) { atom_setfloat(a, *static_cast<const double *>(v)); }
void fill_long(t_atom *a, const void *v) { atom_setlong(a, *static_cast<const long *>(v)); }
void fill_sym(t_atom *a, const void *v) { atom_setsym(a, *static_cast<t_symbol *const *>(v)); }

// Reschedules a timeline value, asking the owner first when the flags say
// so; false when the owner declines.
void reschedule_timeline(t_timeobject *x)
{
    if (!(x->flags & TIMEVAL_TIMELINE))
        return;
    // A null answer from the owner only skips the scheduling. The callers have stored the new
    // value by then, and it stays.
    if ((x->flags & TIMEVAL_ASK_OWNER) && !object_method(x->owner, sym("canschedule"), x->attrname))
        return;
    time_schedule(x, nullptr);
}

// Pushes the value in milliseconds into the owner's attribute chosen with time_listen; before that
// call there is no such attribute and nothing happens.
void update_listener(t_timeobject *x)
{
    if (x->listenattr)
        object_attr_setfloat(x->owner, x->listenattr, time_getms(x));
}

// ---- The time-valued attribute --------------------------------------------------------------

t_kiv_err timeattr_get(t_object *owner, t_object *attr, long *ac, t_atom **av)
{
    t_timeobject *x = time_getnamed(owner, attr_getname(attr));
    // A missing time object reads as an empty value without an error, so an attribute can be
    // queried before its time object exists.
    if (!x || !ac || !av) {
        if (ac)
            *ac = 0;
        return KIV_ERR_NONE;
    }
    t_itm *itm = time_getitm(x);
    double ticks = time_getticks(x);
    long n = 0;
    t_atom *made = nullptr;
    // The array handed back in `made` must be disposed of below: it is freed after copying into
    // the caller's storage, or passed on for the caller to free.
    t_kiv_err err = itm_format(itm, x->flags, x->unit, x->ms, ticks, &n, &made);
    if (err != KIV_ERR_NONE)
        return err;
    // The count works both ways: on entry the room available, on return the atoms delivered. With
    // room for 1 and a formatted value of 2 atoms, the first is copied and 1 is reported.
    if (*ac > 0 && *av) {
        // The caller's storage takes what fits.
        long count = n < *ac ? n : *ac;
        std::memcpy(*av, made, sizeof(t_atom) * static_cast<size_t>(count));
        sysmem_freeptr(made);
        *ac = count;
    } else {
        *ac = n;
        *av = made;
    }
    return KIV_ERR_NONE;
}

t_kiv_err timeattr_set(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    t_timeobject *x = time_getnamed(owner, attr_getname(attr));
    if (!x)
        return KIV_ERR_NONE;
    t_atom withunit[2];
    // A single bare number on an attribute with "sampledefault" is taken as samples: 441 is parsed
    // as the two atoms 441 and samples. A symbol, or a number that brings its own unit, goes
    // through unchanged.
    if (ac == 1 && av && (av[0].a_type == A_LONG || av[0].a_type == A_FLOAT) &&
        object_attr_getlong(attr, sym("sampledefault"))) {
        withunit[0] = av[0];
        atom_setsym(&withunit[1], itm_unitsyms().samples);
        ac = 2;
        av = withunit;
    }
    itm_object_setparse(time_getitm(x), x, ac, av);
    // Both this and the listener update read the stored value, so they have to follow the parse.
    reschedule_timeline(x);
    update_listener(x);
    return KIV_ERR_NONE;
}

// ---- Companion attributes ---------------------------------------------------------------------

t_kiv_err lookahead_get(t_object *owner, t_object *attr, long *ac, t_atom **av)
{
    t_timeobject *x = companion_time(owner, attr);
    // The lookahead is stored with its sign turned: setting 50 stores -50, and reading turns it
    // back to 50. Code that uses the field directly must expect the negative form.
    double v = x ? -x->lookahead : 0;
    return put_one(ac, av, fill_float, &v);
}

t_kiv_err lookahead_set(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    t_timeobject *x = companion_time(owner, attr);
    if (x && ac > 0 && av)
        x->lookahead = -atom_getfloat(av);
    return KIV_ERR_NONE;
}

t_kiv_err defer_get(t_object *owner, t_object *attr, long *ac, t_atom **av)
{
    t_timeobject *x = companion_time(owner, attr);
    // The field is a char, so the setter narrows what it is given; it is widened here because
    // fill_long reads a whole long.
    long v = x ? x->defer : 0;
    return put_one(ac, av, fill_long, &v);
}

t_kiv_err defer_set(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    t_timeobject *x = companion_time(owner, attr);
    if (x && ac > 0 && av)
        x->defer = static_cast<char>(atom_getlong(av));
    return KIV_ERR_NONE;
}

t_kiv_err eventlist_get(t_object *owner, t_object *attr, long *ac, t_atom **av)
{
    t_timeobject *x = companion_time(owner, attr);
    // An unset event list reads as the empty symbol, so the atom does not carry a null symbol
    // pointer.
    t_symbol *v = x && x->eventlist ? x->eventlist : sym("");
    return put_one(ac, av, fill_sym, &v);
}

t_kiv_err eventlist_set(t_object *owner, t_object *attr, long ac, t_atom *av)
{
    t_timeobject *x = companion_time(owner, attr);
    if (x && ac > 0 && av)
        x->eventlist = atom_getsym(av);
    return KIV_ERR_NONE;
}

t_kiv_err transport_get(t_object *owner, t_object *, long *ac, t_atom **av)
{
    // No "timeobj" lookup here: the transport belongs to the owner's interface, so one setting
    // covers all time objects in that interface.
    itm_interface *iface = time_interface(owner);
    t_symbol *v = sym("");
    if (iface && iface->transport) {
        v = itm_getname(iface->transport);
        // The internal name of the master clock is shown to users as "<default>".
        if (v == sym("__masterclock__"))
            v = sym("<default>");
    }
    return put_one(ac, av, fill_sym, &v);
}

// Moves a time object of an interface to the interface's new transport.
struct TransportMove {
    t_itm *from;
    t_itm *to;
};

// Runs for each entry of the interface's table during transport_set, after iface->transport has
// been switched. The old transport is still referenced then, so `from` can be used throughout.
void move_time(t_hashtab_entry *e, TransportMove *move)
{
    auto *x = static_cast<t_timeobject *>(e->value);
    if (!time_isvalid(x))
        return;
    // The clock is taken off before the move; the "reschedule" message at the end tells the owner
    // to set it again for the new transport.
    if (x->itmclock)
        itmclock_unset(x->itmclock);
    if (move->from != itm_getglobal())
        object_detach_byptr(x, move->from);
    object_attach_byptr(x, move->to);
    x->listenitm = move->to;
    object_method(x->owner, sym("reschedule"), x);
}

t_kiv_err transport_set(t_object *owner, t_object *, long ac, t_atom *av)
{
    t_symbol *name = ac > 0 && av ? atom_getsym(av) : sym("");
    // Resolved before anything is touched, so a name that gives no transport leaves the current
    // one in place.
    t_itm *t = itm_getfromarg(owner, name);
    if (!t)
        return KIV_ERR_GENERIC;
    itm_interface *iface = time_interface(owner);
    if (!iface) {
        // The first transport set on an owner creates its interface, which resolves the name again
        // and takes its own reference. Once stored under "time" it belongs to the owner; if
        // storing fails it is freed here.
        iface = itm_interface_new(owner, name);
        if (iface && object_obex_store(owner, sym("time"), &iface->ob) != 0) {
            object_free(iface);
            return KIV_ERR_GENERIC;
        }
        return iface ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    }
    // Setting the same transport again stops here, which spares the running clocks from being
    // unset and rescheduled.
    if (t == iface->transport)
        return KIV_ERR_NONE;
    // The new transport is referenced before it is stored, and the old one is released only after
    // every time object has been moved, because move_time still detaches from it.
    itm_reference(t);
    t_itm *old = iface->transport;
    iface->transport = t;
    if (old) {
        TransportMove move{old, t};
        hashtab_funall_typed<move_time>(iface->times, &move);
        itm_dereference(old);
    }
    return KIV_ERR_NONE;
}

template <auto Get, auto Set>
void add_companion(t_kivclass *c, const char *name, const char *type, const char *attrname, const char *label)
{
    using build = classbuild<t_object>;
    // The offset is 0 because the accessors find their data through the time object or the
    // interface, not in a field of the owner's struct.
    t_object *attr = attr_offset_new(name, sym(type), 0, build::getter<Get>(), build::setter<Set>(), 0);
    if (!attr)
        return;
    class_addattr(c, attr);
    addattr_sym(c, name, "timeobj", sym(attrname));
    addattr_sym(c, name, "label", gensym_tr(label));
}

// The companion names are fixed and not derived from attrname, so a second time attribute of the
// same class that passes the same flag registers the same name again.
void add_companions(t_kivclass *c, const char *attrname, long flags)
{
    t_symbol *timing = gensym_tr("Timing");
    if (flags & TIMEVAL_LOOKAHEAD_ATTR) {
        add_companion<lookahead_get, lookahead_set>(c, "lookahead", "float64", attrname, "Lookahead");
        addattr_long(c, "lookahead", "invisible", 1);
    }
    if (flags & TIMEVAL_DEFER_ATTR) {
        add_companion<defer_get, defer_set>(c, "defer", "float64", attrname, "Defer");
        addattr_sym(c, "defer", "style", sym("onoff"));
        addattr_sym(c, "defer", "category", timing);
    }
    if (flags & TIMEVAL_TRANSPORT_ATTR) {
        add_companion<transport_get, transport_set>(c, "transport", "symbol", attrname, "Transport");
        addattr_sym(c, "transport", "category", timing);
    }
    if (flags & TIMEVAL_EVENTLIST_ATTR) {
        add_companion<eventlist_get, eventlist_set>(c, "eventlist", "symbol", attrname, "Event List");
        addattr_sym(c, "eventlist", "category", timing);
    }
}

// ---- The "time" class's own messages and attribute ----------------------------------------------

void *time_getowner(t_timeobject *x) { return x->taskowner; }

// Reacts to three messages. A tempo change alters the milliseconds of a tempo-based value, so the
// listener is refreshed; a signature change recomputes bars and beats; "schedresumed" clears the
// pending mark. Others are ignored.
void *time_notify(t_timeobject *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    if (msg == sym("attr_modified")) {
        auto *attr = static_cast<t_object *>(data);
        // The attribute in `data` is checked before its name is read, and changes to attributes
        // other than the tempo are dropped.
        if (x->listenattr && attr && object_isvalid(attr) && attr_getname(attr) == sym("tempo"))
            update_listener(x);
    } else if (msg == sym("timesigchanged")) {
        time_updatetimesignature(x);
    } else if (msg == sym("schedresumed")) {
        x->pending = 0;
    }
    return nullptr;
}

t_kiv_err positiveminimum_get(t_timeobject *x, t_object *, long *ac, t_atom **av)
{
    // The field is declared as a plain object but holds an atom array, hence the casts wherever it
    // is used.
    auto *arr = reinterpret_cast<t_atomarray *>(x->positiveminimum);
    long n = arr ? static_cast<long>(arr->ac) : 0;
    // No minimum reads as 0, which matches the setter, where 0 removes the minimum.
    if (n <= 0) {
        double zero = 0;
        return put_one(ac, av, fill_float, &zero);
    }
    char alloc = 0;
    // The atoms stay the property of the stored array, so they are copied in both cases and not
    // handed over as timeattr_get does.
    if (*ac > 0 && *av) {
        long count = n < *ac ? n : *ac;
        std::memcpy(*av, arr->av, sizeof(t_atom) * static_cast<size_t>(count));
        *ac = count;
        return KIV_ERR_NONE;
    }
    if (atom_alloc_array(n, ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    std::memcpy(*av, arr->av, sizeof(t_atom) * static_cast<size_t>(n));
    *ac = n;
    return KIV_ERR_NONE;
}

t_kiv_err positiveminimum_set(t_timeobject *x, t_object *, long ac, t_atom *av)
{
    t_itm *itm = time_getitm(x);
    // A minimum is accepted just for time objects flagged as not negative, since
    // itm_object_setparse checks it under that flag alone.
    if (ac <= 0 || !av || !(x->flags & TIMEVAL_NOT_NEGATIVE) || !itm)
        return KIV_ERR_GENERIC;
    double ticks = 0, ms = 0;
    t_symbol *unit = x->unit;
    // Parsed into locals purely to check it and get its size; the time object's own value is not
    // changed by this.
    if (itm_parse(itm, ac, av, x->flags, &ticks, &ms, &unit, nullptr, nullptr) != 0)
        return KIV_ERR_GENERIC;
    // Fixed units are judged by their milliseconds, tempo units by their ticks.
    double amount = itm_isunitfixed(unit) ? ms : ticks;
    // Written as a negation so that a NaN also counts as no minimum. Setting 0 therefore removes
    // the minimum.
    if (!(amount > 0)) {
        if (x->positiveminimum)
            object_free(x->positiveminimum);
        x->positiveminimum = nullptr;
        return KIV_ERR_NONE;
    }
    // The atoms are kept as given, not as a number, so a tempo-based minimum is parsed afresh at
    // each check.
    if (x->positiveminimum)
        atomarray_setatoms(reinterpret_cast<t_atomarray *>(x->positiveminimum), ac, av);
    else
        x->positiveminimum = reinterpret_cast<t_object *>(atomarray_new(ac, av));
    long n = 0;
    t_atom *cur = nullptr;
    // The current value is turned back into atoms and sent through time_setvalue, so it meets the
    // new minimum check like any new input. The formatted array is ours to free.
    if (itm_format(itm, x->flags, x->unit, x->ms, x->ticks, &n, &cur) == 0) {
        time_setvalue(x, nullptr, n, cur);
        sysmem_freeptr(cur);
    }
    return KIV_ERR_NONE;
}

// The value of a positive minimum, parsed like the value itself.
bool parse_minimum(t_itm *itm, t_timeobject *x, itm_timevalue *out)
{
    auto *arr = reinterpret_cast<t_atomarray *>(x->positiveminimum);
    if (!arr || arr->ac <= 0)
        return false;
    // Starts from the time object's present unit, the same starting point positiveminimum_set used
    // when it accepted these atoms.
    out->unit = x->unit;
    return itm_parse(itm, static_cast<long>(arr->ac), arr->av, x->flags, &out->ticks, &out->ms, &out->unit, nullptr,
                     nullptr) == 0;
}

// Yields exactly 1, -1 or 0, and 0 for a NaN as well.
double sign_of(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

}  // namespace

// ---- Shared ------------------------------------------------------------------------------------

void time_addmessages(t_kivclass *c)
{
    classbuild<t_timeobject> b(c);
    // Answers with taskowner, a different field from owner, which receives the listener updates
    // and the scheduling questions.
    b.addmethod<time_getowner, A_CANT>("getowner");
    b.addmethod<time_notify, A_CANT>("notify");
    t_object *attr = attr_offset_array_new("positiveminimum", sym("atom"), kPositiveMinimumAtoms, 0,
                                           classbuild<t_timeobject>::getter<positiveminimum_get>(),
                                           classbuild<t_timeobject>::setter<positiveminimum_set>(), 0, 0);
    if (attr)
        class_addattr(c, attr);
}

void itm_interface_initclass()
{
    t_kivclass *c =
        classbuild<itm_interface>::make<itm_interface_new, itm_interface_free, A_CANT>("itm_interface").klass();
    // The class pointer is kept only after successful registration, so a failure here shows up
    // later as itm_interface_new returning null.
    if (c && class_register(gensym("nobox"), c) == 0)
        s_timeattr.ifacecls = c;
}

itm_interface *itm_interface_new(t_object *owner, t_symbol *name)
{
    if (!s_timeattr.ifacecls)
        return nullptr;
    auto *x = static_cast<itm_interface *>(object_alloc(s_timeattr.ifacecls));
    if (!x)
        return nullptr;
    x->times = hashtab_new(0);
    if (x->times)
        hashtab_flags(x->times, HASHTAB_FLAG_DATA);
    x->transport = itm_getfromarg(owner, name ? name : sym(""));
    if (!x->times || !x->transport) {
        object_free(x);
        return nullptr;
    }
    // This reference is given back by itm_interface_free, or by transport_set when it replaces the
    // transport.
    itm_reference(x->transport);
    return x;
}

// Either field can be null here, because itm_interface_new also frees an interface it could not
// complete.
void itm_interface_free(itm_interface *x)
{
    if (x->times)
        object_free(x->times);
    x->times = nullptr;
    if (x->transport)
        itm_dereference(x->transport);
    x->transport = nullptr;
}

// Works on copies and commits at the end: input that does not parse, or lies below the minimum,
// returns an error with the time object unchanged. Rescheduling and listener updates are left to
// the caller.
t_kiv_err itm_object_setparse(t_itm *x, t_timeobject *t, long argc, t_atom *argv)
{
    itm_timevalue v{t->ms, time_getticks(t), t->unit};
    t_bbu triple = t->triple;
    char tripleflag = 0;
    if (itm_parse(x, argc, argv, t->flags, &v.ticks, &v.ms, &v.unit, &triple, &tripleflag) != 0)
        return KIV_ERR_GENERIC;
    // A value equal to the minimum passes. With a minimum of 10 ms, 5 ms compares as -1 and is
    // refused, while 10 ms compares as 0 and is stored. A minimum that fails to parse refuses the
    // value too.
    if ((t->flags & TIMEVAL_NOT_NEGATIVE) && t->positiveminimum) {
        itm_timevalue min{};
        if (!parse_minimum(x, t, &min) || itm_compare_times(x, &v, &min) < 0)
            return KIV_ERR_GENERIC;
    }
    t->ticks = v.ticks;
    t->ms = v.ms;
    t->unit = v.unit;
    if (itm_isunitfixed(v.unit)) {
        t->flags |= TIMEVAL_FIXED_VALUE;
        // The sample count follows from the milliseconds: 10 ms at a rate of 44100 gives 10 *
        // 44100 * 0.001 = 441.
        if (v.unit == itm_unitsyms().samples)
            t->samples = v.ms * itm_getsr(x) * 0.001;
    } else {
        t->flags &= ~TIMEVAL_FIXED_VALUE;
    }
    // Remembers whether the value was given as bars, beats and units. Only then can
    // time_updatetimesignature recompute it, so the flag must be cleared for any other form or a
    // stale triple would overwrite the value.
    if (tripleflag) {
        t->flags |= TIMEVAL_BBU_GIVEN;
        t->triple = triple;
    } else {
        t->flags &= ~TIMEVAL_BBU_GIVEN;
    }
    return KIV_ERR_NONE;
}

// Compares the stored triple with the transport's current position, bars first, then beats, then
// units. The result is 1 when the triple lies ahead: 3 1 0 against 2 4 100 gives 1, decided by the
// bars alone.
long time_comparecounter(t_timeobject *x, t_itm *itm)
{
    long bars = 0, beats = 0;
    double units = 0;
    itm_tickstobarbeatunits(itm, &bars, &beats, &units, 1, itm_getticks(itm));
    if (x->triple.bars != bars)
        return x->triple.bars > bars ? 1 : -1;
    if (x->triple.beats != beats)
        return x->triple.beats > beats ? 1 : -1;
    // The sign is taken before the cast, because a difference of 0.5 units would otherwise be cut
    // to 0 and count as equal.
    return static_cast<long>(sign_of(static_cast<double>(x->triple.units) - units));
}

void time_updatetimesignature(t_timeobject *x)
{
    if (!(x->flags & TIMEVAL_BBU_GIVEN))
        return;
    t_itm *itm = time_getitm(x);
    // A position counted from the origin that the transport has already passed keeps its old
    // ticks; moving it would not bring it back.
    if ((x->flags & TIMEVAL_FROM_ORIGIN) && time_comparecounter(x, itm) < 0)
        return;
    double ticks = 0;
    itm_barbeatunitstoticks(itm, static_cast<long>(x->triple.bars), static_cast<long>(x->triple.beats), &ticks,
                            (x->flags & TIMEVAL_FROM_ORIGIN) ? 1 : 0, static_cast<double>(x->triple.units));
    x->ticks = ticks;
    // A quarter note is 480 ticks: 960 ticks at tempo 120 are 2 quarters of 500 ms, so 1000 ms.
    x->ms = ticks / 480.0 * (60000.0 / itm_gettempo(itm));
    if (itm_isunitfixed(x->unit))
        update_listener(x);
    else
        reschedule_timeline(x);
}

// Returns -1, 0 or 1. When one side is fixed and the other tempo-based, b is converted into a's
// kind at the current tempo, so that result can change with the tempo. For example, 500 ms against
// 480 ticks at tempo 120 is 500 against 500, giving 0.
long itm_compare_times(t_itm *x, const itm_timevalue *a, const itm_timevalue *b)
{
    bool afixed = itm_isunitfixed(a->unit), bfixed = itm_isunitfixed(b->unit);
    double lhs, rhs;
    if (a->unit == b->unit) {
        lhs = afixed ? a->ms : a->ticks;
        rhs = afixed ? b->ms : b->ticks;
    } else if (afixed) {
        lhs = a->ms;
        rhs = bfixed ? b->ms : b->ticks / 480.0 * 60000.0 / itm_gettempo(x);
    } else {
        lhs = a->ticks;
        rhs = bfixed ? b->ms * itm_gettempo(x) / 60000.0 * 480.0 : b->ticks;
    }
    return static_cast<long>(sign_of(lhs - rhs));
}

// ---- Exported ------------------------------------------------------------------------------------

extern "C" t_kiv_err class_time_addattr(t_kivclass *c, const char *attrname, const char *attrlabel, long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!c || !attrname)
        return KIV_ERR_GENERIC;
    using build = classbuild<t_object>;
    // The getter and setter do all the work through the time object, so no struct offset is
    // passed; kTimeAttrAtoms is the size declared for the value.
    t_object *attr = attr_offset_array_new(attrname, sym("atom"), kTimeAttrAtoms, 0, build::getter<timeattr_get>(),
                                           build::setter<timeattr_set>(), 0, 0);
    if (!attr)
        return KIV_ERR_GENERIC;
    // The attribute has to be in the class before the calls below, which find it by class and
    // name.
    class_addattr(c, attr);
    addattr_sym(c, attrname, "style", sym("time"));
    if (attrlabel)
        addattr_sym(c, attrname, "label", gensym_tr(attrlabel));
    addattr_units(c, attrname, flags);
    addattr_sym(c, attrname, "category", gensym_tr("Timing"));
    add_companions(c, attrname, flags);
    // Read back by timeattr_set, which then treats a bare number as samples.
    if (flags & TIMEVAL_SAMPLE_DEFAULT)
        addattr_long(c, attrname, "sampledefault", 1);
    return KIV_ERR_NONE;
}

extern "C" void time_setvalue(t_timeobject *x, t_symbol *s, long argc, t_atom *argv) noexcept
{
    // Without an interface on the owner the call does nothing at all, not even storing the value.
    if (!x || !time_interface(x->owner))
        return;
    t_atom buf[kSetvalueAtoms + 1];
    // A selector other than "list" is part of the value: the message "4n" arrives as a symbol with
    // no arguments and becomes a one-atom list. At most 63 arguments are kept after it.
    if (s && s != sym("list")) {
        long n = argc < kSetvalueAtoms ? argc : kSetvalueAtoms;
        atom_setsym(&buf[0], s);
        for (long i = 0; i < n && argv; i++)
            buf[i + 1] = argv[i];
        argc = n + 1;
        argv = buf;
    }
    itm_object_setparse(time_getitm(x), x, argc, argv);
    reschedule_timeline(x);
    update_listener(x);
    // The value was stored directly and not through the attribute's setter, so the owner's
    // attribute is touched to announce the change.
    if (x->attrname)
        object_attr_touch(x->owner, x->attrname);
}

extern "C" void time_listen(t_timeobject *x, t_symbol *attrname) noexcept
{
    t_itm *itm = x ? time_getitm(x) : nullptr;
    if (!attrname || !itm)
        return;
    x->listenattr = attrname;
    // The attachment is made once; a later call just switches the attribute being fed. The global
    // transport is not attached to here, though the object still counts as listening.
    if (!x->listening) {
        if (itm != itm_getglobal()) {
            object_attach_byptr(x, itm);
            x->listenitm = itm;
        }
        x->listening = 1;
    }
    // Fills the attribute at once, so it holds the right value before the first tempo notification
    // comes.
    update_listener(x);
}

extern "C" void time_enable_attributes(t_timeobject *x) noexcept
{
    if (!x)
        return;
    // A value in fixed units does not follow the tempo, so quantize and transport have no use and
    // are disabled. The flag is set by itm_object_setparse, so call this after the value has
    // changed.
    long fixed = (x->flags & TIMEVAL_FIXED_VALUE) ? 1 : 0;
    object_attr_setdisabled(x->owner, sym("quantize"), fixed);
    object_attr_setdisabled(x->owner, sym("transport"), fixed);
}
