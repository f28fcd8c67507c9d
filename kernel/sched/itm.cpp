// Transports: the "itm" class, the table of transports by name, the
// current position, arming the regular and permanent clocks, the two tick
// tasks that run transport clocks, seeking, starting and stopping, event
// lists and the tempo attribute.
//
// A transport runs on one scheduler and is used on that scheduler's
// thread; nothing here locks. Its position is anchored: while running it
// is (now - anchor time) x ticks per ms + anchor ticks, while stopped the
// anchor ticks; every tempo change, seek, start and stop re-anchors.
#include <cmath>
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/sched/itm_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kiv/symbolobject.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/sysmem.h"

namespace {

constexpr long kEventLimit = 300;
// In ticks, not ms. With the position at 477.5 a clock at 480 runs at once, while one at 481 is
// armed for later.
constexpr double kRegularEarly = 3.0;   // a regular clock this close runs now
// Also in ticks: a permanent tick armed for 480 that arrives at position 484 is run as if the
// position were 480.
constexpr double kPermanentCatch = 5.0; // a permanent tick this late keeps its tick

// Process-wide state of transports. Written on the main thread by
// itm_initclass and itm_setresolution; the table changes when transports
// are made and freed (on their schedulers' threads, in practice the main
// thread).
struct ItmState {
    bool inited = false;          // set once by itm_initclass
    t_kivclass *cls = nullptr;    // set once
    // Later transports of the same name get no entry of their own and are reached through the
    // first one's samename chain.
    t_hashtab *table = nullptr;   // name -> first transport made under it
    t_itm *global = nullptr;      // set once
    double resolution = 480.0;    // ticks per quarter note
};

ItmState s_itm;

t_symbol *sym_S()
{
    static t_symbol *const s = gensym("#S");
    return s;
}

t_symbol *sym_nobox()
{
    static t_symbol *const s = gensym("nobox");
    return s;
}

// ---- Same-name lists and the table -------------------------------------------------

void namelist_join(t_itm *x, itm_namelist *l)
{
    // Joins at the end, so the member that the table entry points to stays first. Walking the
    // address of each link means an empty list needs no special case.
    x->samename = l;
    t_itm **at = &l->first;
    while (*at)
        at = &(*at)->samenext;
    *at = x;
}

void namelist_leave(t_itm *x)
{
    // A transport whose building failed before table_enter has no record, and itm_free still comes
    // through here.
    itm_namelist *l = x->samename;
    if (!l)
        return;
    for (t_itm **at = &l->first; *at; at = &(*at)->samenext) {
        if (*at == x) {
            *at = x->samenext;
            break;
        }
    }
    x->samename = nullptr;
    x->samenext = nullptr;
    // The record has no other owner, so the last member to leave releases it.
    if (!l->first)
        sysmem_freeptr(l);
}

t_itm *table_lookup(t_symbol *name)
{
    void *v = nullptr;
    if (!s_itm.table || hashtab_lookup(s_itm.table, name, &v) != 0)
        return nullptr;
    return static_cast<t_itm *>(v);
}

// Makes the transport findable by name, either by joining the record of the transport already in
// the table or by making a new record and entry. False means the new record could not be
// allocated, and the table is then unchanged.
bool table_enter(t_itm *x)
{
    if (t_itm *first = table_lookup(x->name)) {
        namelist_join(x, first->samename);
        return true;
    }
    auto *l = reinterpret_cast<itm_namelist *>(sysmem_newptrclear(sizeof(itm_namelist)));
    if (!l)
        return false;
    namelist_join(x, l);
    hashtab_storeflags(s_itm.table, x->name, x, HASHTAB_FLAG_DATA);
    return true;
}

void table_leave(t_itm *x)
{
    // The first other member of the name takes the table entry over.
    t_itm *heir = nullptr;
    // The heir has to be found before namelist_leave, which clears this transport's links and may
    // free the record.
    for (t_itm *m = x->samename ? x->samename->first : nullptr; m && !heir; m = m->samenext) {
        if (m != x)
            heir = m;
    }
    namelist_leave(x);
    // A transport that joined an existing name, or that was never entered, does not hold the
    // entry, so the entry must stay as it is.
    if (table_lookup(x->name) != x)
        return;
    hashtab_chuckkey(s_itm.table, x->name);
    if (heir)
        hashtab_storeflags(s_itm.table, heir->name, heir, HASHTAB_FLAG_DATA);
}

// ---- Lists -------------------------------------------------------------------------

void list_forget(itmlist *l)
{
    // Uninstalls each clock without freeing it: with list and transport null, a clock that
    // outlives the list no longer points into it. The next link is read first because the loop
    // clears it.
    for (t_itmclock *c = l->head; c;) {
        t_itmclock *next = c->next;
        c->prev = c->next = nullptr;
        c->list = nullptr;
        c->transport = nullptr;
        c = next;
    }
    *l = itmlist{};
}

// Through link the caller gets the address of the pointer that leads to the record, or of the null
// pointer at the end. That lets itm_deleteeventlist unlink and itm_eventlist_find append without a
// second walk.
itm_eventlist *eventlist_find(t_itm *x, t_symbol *name, itm_eventlist ***link)
{
    itm_eventlist **at = &x->eventlists;
    for (; *at; at = &(*at)->next) {
        if ((*at)->name == name)
            break;
    }
    if (link)
        *link = at;
    return *at;
}

// Leaves x->current alone, though it may point into a freed record. A caller that keeps the
// transport has to set it again, as itm_test_reset does through itm_setdefaults.
void eventlists_free(t_itm *x)
{
    for (itm_eventlist *e = x->eventlists; e;) {
        itm_eventlist *next = e->next;
        list_forget(&e->list);
        sysmem_freeptr(e);
        e = next;
    }
    x->eventlists = nullptr;
}

// ---- Event bookkeeping ---------------------------------------------------------------

void post_clockline(t_itmclock *c)
{
    if (!c->owner)
        post("<no owner> %.2f", c->tick);
    else if (object_isvalid(c->owner))
        post("%s %.2f", object_classname(c->owner)->s_name, c->tick);
    else
        post("BAD OWNER -- this is not good");
}

void post_list(const itmlist *l)
{
    for (t_itmclock *c = l->head; c; c = c->next)
        post_clockline(c);
}

// ---- Tick tasks --------------------------------------------------------------------

void itm_regulartick(t_itm *x)
{
    // A tick that arrives after a stop does nothing and does not arm itself again; itm_resume arms
    // the clocks through itm_seek.
    if (!itm_source_state(x))
        return;
    // Cleared here so that a mark found in the loop comes from an event this tick ran, not from an
    // earlier seek.
    x->seekmark = 0;
    double p = itm_position(x);
    for (long i = 0; i < x->eventlimit; i++) {
        // The head is read afresh on each pass because the event just run may have inserted or
        // removed clocks.
        t_itmclock *c = x->regular.head;
        if (!c)
            break;
        if (c->tick > p + kRegularEarly) {
            itm_armregular(x, c->tick);
            break;
        }
        // Taken out before it runs, so the task can install the same clock again. Nothing touches
        // the clock after the call.
        itmlist_remove(x, &x->regular, c);
        c->transport = nullptr;
        itm_runevent(x, c);
        // The seek has already moved the regular clocks and armed them again, so the position read
        // at the start no longer applies.
        if (x->seekmark)
            break;
    }
}

// Clock: a later clock remains to be armed. End: the list ran out. Seek: an event moved the
// position, so the walk was given up.
enum class PermRun { Clock, End, Seek };

// Runs the permanent clocks due at position a; the clock to arm next comes
// back through next.
PermRun permanent_run(t_itm *x, double a, t_itmclock **next)
{
    // The old floor limits this run and a + 1 becomes the floor of the next. Example: a run at 480
    // executes a clock at 480.5 and leaves the floor at 481; a run at 481.4 then skips that clock
    // because 480.5 is below 481, although it is less than one tick behind.
    double floor = x->permfloor;
    x->permfloor = a + 1;
    x->seekmark = 0;
    *next = nullptr;
    // The walk goes on from x->walknext rather than c->next, because the event may remove clocks.
    // itmlist_remove moves walknext forward when the clock it points to goes away.
    for (t_itmclock *c = x->permanent.head; c; c = x->walknext) {
        x->walknext = c->next;
        // The list is sorted by tick, so the first clock beyond a + 1 ends the run and is the next
        // one to arm.
        if (c->tick > a + 1) {
            if (x->debug)
                post("task too late (%.2f) > %.2f", c->tick, a + 1);
            x->walknext = nullptr;
            *next = c;
            return PermRun::Clock;
        }
        // Clocks from a to a + 1 run. One before a still runs when it is at most one tick behind
        // and not below the floor; older ones are passed over and stay in the list.
        if (c->tick < a && (c->tick < a - 1 || c->tick < floor)) {
            if (x->debug)
                post("task too early (%.2f) < %.2f", c->tick, a);
            continue;
        }
        if (x->debug)
            post("-> executing task at %.2f", c->tick);
        x->lastperm = c;
        if (x->debug)
            post("assigning nextperm to %lx", reinterpret_cast<unsigned long>(c));
        itm_runevent(x, c);
        // After a seek the rest of the walk would be judged against the old position, so
        // itm_permtick looks for the next clock anew.
        if (x->seekmark) {
            if (x->debug)
                post("-- seek as a result of executing task");
            x->walknext = nullptr;
            return PermRun::Seek;
        }
    }
    x->walknext = nullptr;
    if (x->debug)
        post("reached END");
    return PermRun::End;
}

void itm_permtick(t_itm *x)
{
    if (!itm_source_state(x))
        return;
    x->lastperm = nullptr;
    double p = itm_position(x);
    double t = x->armedperm;
    if (x->debug)
        post("permtick cur %.2f sched %.2f\n", p, t);
    // Takes a slightly late tick back to the tick it was armed for. Armed for 480 and run at 484,
    // the clock at 480 would otherwise fall more than one tick behind and be skipped. The test on
    // t leaves out -1, which stands for never armed.
    if (t >= 0 && p - t >= 0 && p - t <= kPermanentCatch)
        p = t;
    t_itmclock *next = nullptr;
    PermRun run = permanent_run(x, p, &next);
    // An event may have stopped the transport, and then nothing may be armed.
    if (!itm_source_state(x))
        return;
    if (run == PermRun::Clock) {
        if (x->debug)
            post("poking nextperm %.2f", next->tick);
        itm_armpermanent(x, next->tick);
    } else if (run == PermRun::Seek) {
        // The search starts from the position after the seek. When no permanent clock lies at or
        // after it, nothing is armed here.
        if (t_itmclock *c = itmlist_firstfrom(&x->permanent, itm_position(x)))
            itm_armpermanent(x, c->tick);
    }
}

// ---- Seek --------------------------------------------------------------------------

double quantum_next(double pos, double q)
{
    // Rounds up to a multiple of q, keeping a position that is already on one: with q 480,
    // position 500 gives 960 and 480 stays 480.
    double m = q * std::trunc(pos / q);
    return pos > m ? m + q : m;
}

void seek_moveregular(t_itm *x, double oldticks, double newticks)
{
    for (t_itmclock *c = x->regular.head; c; c = c->next) {
        // A quantized clock stays on its grid. Seeking to 1000 with quantum 480 moves a clock at
        // 480 to 1440, but one at 998 is two ticks behind, which counts as due, and keeps its
        // tick.
        if (c->quantum) {
            double q = static_cast<double>(c->quantum);
            double behind = newticks - c->tick;
            if (behind > kRegularEarly || behind < 0)
                c->tick = quantum_next(newticks, q);
        } else if (!c->installedrunning && c->tick < oldticks) {
            // Installed while the transport was stopped and already behind the old position: it
            // becomes due at the new one.
            c->tick = newticks;
        } else {
            // Other clocks keep their distance from the position: at 1200 with a seek from 1000 to
            // 0, the clock moves to 200.
            c->tick = (c->tick - oldticks) + newticks;
        }
    }
    // The cases above move clocks by different amounts, which can break the tick order that
    // inserting and the tick tasks rely on.
    itmlist_resort(&x->regular);
}

// ---- Attributes of the class -------------------------------------------------------

t_kiv_err itm_tempo_get(t_itm *x, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    // Reports the source's tempo, which can differ from the stored attribute when the source is
    // not the internal one.
    atom_setfloat(*av, itm_source_tempo(x));
    return KIV_ERR_NONE;
}

t_kiv_err itm_tempo_set(t_itm *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_GENERIC;
    double v = atom_getfloat(av);
    // Written as a negated comparison so that NaN is refused too.
    if (!(v > 0)) {
        object_error(&x->ob, "cannot set master clock tempo negative or zero");
        return KIV_ERR_GENERIC;
    }
    if (v == x->tempo)
        return KIV_ERR_NONE;
    if (itm_clocksource_isinternal(x->source))
        x->internaltempo = v;
    // Must come before itm_setrates, so that the time already run is counted at the old rate. At
    // 120 and 480 ticks per quarter, 1000 ms make 960 ticks; counted at the new rate of 60 they
    // would make 480 and the position would jump back.
    itm_reanchor(x);
    itm_setrates(x);
    // The pending delays were worked out with the old ms per tick, so a running transport arms its
    // clocks again.
    if (itm_source_state(x))
        itm_repoke(x);
    x->tempo = v;
    return KIV_ERR_NONE;
}

t_kiv_err itm_sr_get(t_itm *x, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    atom_setfloat(*av, itm_source_sr(x));
    return KIV_ERR_NONE;
}

// The sample rate belongs to the clock source, so setting it is refused.
t_kiv_err itm_sr_set(t_itm *, void *, long, t_atom *) { return KIV_ERR_GENERIC; }

t_kiv_err itm_clocksource_set(t_itm *x, void *, long ac, t_atom *av)
{
    // A missing argument is passed on as the empty symbol instead of being refused.
    t_symbol *name = ac > 0 && av ? atom_getsym(av) : gensym("");
    return itm_clocksource_assign(x, name);
}

t_kiv_err itm_externalsync_get(t_itm *x, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    atom_setlong(*av, itm_clocksource_isinternal(x->source) ? 0 : 1);
    return KIV_ERR_NONE;
}

void addattr(t_kivclass *c, t_object *attr)
{
    if (attr)
        class_addattr(c, attr);
}

void itm_addattributes(t_kivclass *c)
{
    addattr(c, attr_offset_new("sr", gensym("float64"), 0, classbuild<t_itm>::getter<itm_sr_get>(),
                               classbuild<t_itm>::setter<itm_sr_set>(), 0));
    addattr(c, attr_offset_new("tempo", gensym("float64"), 0, classbuild<t_itm>::getter<itm_tempo_get>(),
                               classbuild<t_itm>::setter<itm_tempo_set>(), offsetof(t_itm, tempo)));
    addattr(c, attr_offset_new("clocksource", gensym("symbol"), 0, nullptr,
                               classbuild<t_itm>::setter<itm_clocksource_set>(), offsetof(t_itm, sourcename)));
    addattr(c, attr_offset_new("resetbarcount", gensym("char"), 0, nullptr, nullptr,
                               offsetof(t_itm, resetbarcount)));
    addattr(c, attr_offset_new("externalsync", gensym("char"), KIV_ATTR_FLAG_NOSET | KIV_ATTR_FLAG_USER_NOSET,
                               classbuild<t_itm>::getter<itm_externalsync_get>(), nullptr, 0));
}

void itm_free(t_itm *x);

// ---- Making a transport ------------------------------------------------------------

void itm_setdefaults(t_itm *x)
{
    x->eventlimit = kEventLimit;
    x->internaltempo = 120;
    x->tempo = 120;
    x->num = 4;
    x->denom = 4;
    x->current = &x->permanent;
    // Keeps itm_permtick from taking a position back to an armed tick before itm_armpermanent has
    // stored one.
    x->armedperm = -1;
    x->originbar = 1;
    x->originbeat = 1;
}

void itm_setsource(t_itm *x, t_symbol *clocksourcename)
{
    if (clocksourcename && clocksourcename != gensym("")) {
        x->source = itm_clocksource_getnamed(clocksourcename, 1);
        x->sourcename = clocksourcename;
    }
    // Covers both no name given and a name that yielded no source; sourcename is replaced too, so
    // that it matches the source in use.
    if (!x->source) {
        x->source = itm_clocksource_default();
        x->sourcename = itm_clocksource_defaultname();
    }
}

// The parts that can fail; false leaves a transport itm_free can release.
bool itm_build(t_itm *x, t_object *scheduler)
{
    x->scheduler = scheduler ? scheduler : scheduler_getglobal();
    object_obex_store(x, sym_S(), x->scheduler);
    x->regclock = clock_new_typed<itm_regulartick>(x);
    x->permclock = clock_new_typed<itm_permtick>(x);
    x->hostsync = itm_hostsync_new(x);
    if (!x->regclock || !x->permclock || !x->hostsync)
        return false;
    // Comes after the other steps that can fail, so a transport without its clocks or host record
    // is not entered under its name.
    if (!table_enter(x))
        return false;
    object_register(sym_nobox(), symbol_unique(), x);
    // The attachment to an outside source is undone by the matching detach in itm_free.
    if (!itm_clocksource_isinternal(x->source))
        object_attach_byptr(x, x->source);
    return true;
}

}  // namespace

// ---- Lists ---------------------------------------------------------------------------

void itmlist_insert(itmlist *l, t_itmclock *c)
{
    // Searches back from the tail and stops at an equal tick, which puts a new clock behind those
    // of the same tick. The clock must not be in a list already, since its links are overwritten.
    t_itmclock *after = l->tail;
    while (after && after->tick > c->tick)
        after = after->prev;
    c->prev = after;
    c->next = after ? after->next : l->head;
    if (c->next)
        c->next->prev = c;
    else
        l->tail = c;
    if (after)
        after->next = c;
    else
        l->head = c;
    c->list = l;
    l->count++;
}

void itmlist_remove(t_itm *x, itmlist *l, t_itmclock *c)
{
    // A clock in another list, or in none, is left alone, so removing it twice does no harm.
    if (c->list != l)
        return;
    // Keeps a permanent run in progress from stepping onto a clock that has just been unlinked. A
    // null transport skips this.
    if (x && x->walknext == c)
        x->walknext = c->next;
    if (c->prev)
        c->prev->next = c->next;
    else
        l->head = c->next;
    if (c->next)
        c->next->prev = c->prev;
    else
        l->tail = c->prev;
    c->prev = c->next = nullptr;
    c->list = nullptr;
    l->count--;
}

t_itmclock *itmlist_firstfrom(const itmlist *l, double tick)
{
    for (t_itmclock *c = l->head; c; c = c->next) {
        if (c->tick >= tick)
            return c;
    }
    return nullptr;
}

void itmlist_resort(itmlist *l)
{
    // Empties the list and inserts the clocks again in their old order, which also rebuilds the
    // count. Each next link is read before itmlist_insert overwrites it.
    t_itmclock *c = l->head;
    *l = itmlist{};
    while (c) {
        t_itmclock *next = c->next;
        itmlist_insert(l, c);
        c = next;
    }
}

itmlist *itm_eventlist_find(t_itm *x, t_symbol *name, bool create)
{
    itm_eventlist **link = nullptr;
    if (itm_eventlist *e = eventlist_find(x, name, &link))
        return &e->list;
    if (!create)
        return nullptr;
    auto *e = reinterpret_cast<itm_eventlist *>(sysmem_newptrclear(sizeof(itm_eventlist)));
    if (!e)
        return nullptr;
    // The link found by the failed search is the null pointer at the end, so the new list is
    // appended there.
    e->name = name;
    *link = e;
    return &e->list;
}

// ---- Transport steps -----------------------------------------------------------------

t_kivclass *itm_class() { return s_itm.cls; }

bool itm_isvalid(const void *x)
{
    // The order matters: the class is read unchecked, so object_isvalid has to pass first. Before
    // the class exists nothing counts as a transport.
    return s_itm.cls && object_isvalid(x) && object_class_unchecked(static_cast<const t_object *>(x)) == s_itm.cls;
}

t_itm *itm_orglobal(t_itm *x) { return x ? x : s_itm.global; }

double itm_resolution() { return s_itm.resolution; }

double itm_now(t_itm *x)
{
    double t = 0;
    scheduler_gettime(x ? x->scheduler : nullptr, &t);
    return t;
}

bool itm_inevent(t_itm *x)
{
    // Looks through the enclosing contexts as well, so a transport's event is still found when
    // another event runs inside it.
    for (t_eventcontext *e = eventcontext_get(); e; e = e->previous) {
        if (e->kind == EVENTCONTEXT_KIND_TRANSPORT && e->object == &x->ob && object_isvalid(x))
            return true;
    }
    return false;
}

double itm_position(t_itm *x)
{
    // During an event the position is the tick the clock was set for, not the slightly different
    // time at which it ran, so ticks computed from it do not drift. A tick of 0 counts as no
    // event.
    if (x->eventtick != 0 && itm_inevent(x))
        return x->eventtick;
    return itm_source_ticks(x);
}

void itm_runevent(t_itm *x, t_itmclock *c)
{
    eventcontext_begin(EVENTCONTEXT_KIND_TRANSPORT, 0, 0, &x->ob);
    // Copied before the call, because the task may change or free the clock.
    double tick = c->tick;
    x->eventtick = tick;
    dispatch_call<void>(c->task, c->owner, static_cast<long>(0), c->argument, tick);
    x->eventtick = 0;
    eventcontext_end();
}

void itm_setrates(t_itm *x)
{
    double tempo = itm_source_tempo(x);
    // At tempo 120 and resolution 480 this gives 0.96 ticks per ms and about 1.042 ms per tick.
    x->ticksperms = tempo * s_itm.resolution / 60000.0;
    x->mspertick = 60000.0 / (tempo * s_itm.resolution);
}

void itm_reanchor(t_itm *x)
{
    // Ticks before time: the position is reckoned from the old anchor time, and moving that first
    // would lose the ticks run since.
    x->anchorticks = itm_position(x);
    x->anchortime = itm_now(x);
}

double itm_futuretime(t_itm *x, double tick)
{
    // The internal source runs evenly from the anchor: with 960 ticks at 1000 ms, tick 1440 at
    // tempo 120 falls at 1500 ms. Other sources are reckoned from the position they report now.
    if (itm_clocksource_isinternal(x->source))
        return (tick - x->anchorticks) * x->mspertick + x->anchortime;
    return itm_now(x) + (tick - itm_position(x)) * x->mspertick;
}

void itm_armregular(t_itm *x, double tick)
{
    double delay = itm_futuretime(x, tick) - itm_now(x);
    // A tick already passed gives a negative delay and fires as soon as possible.
    clock_fdelay(x->regclock, delay < 0 ? 0 : delay);
}

void itm_armpermanent(t_itm *x, double tick)
{
    double delay = itm_futuretime(x, tick) - itm_now(x);
    if (delay < 0)
        delay = 0;
    if (x->debug)
        post("pokeperm %.2f ms (@ %.2f)", delay, tick);
    clock_fdelay(x->permclock, delay);
    // Kept for itm_permtick, which compares it with the position to tell how late the tick came.
    x->armedperm = tick;
}

void itm_repoke(t_itm *x)
{
    // A regular clock that is overdue is still armed and fires at once, while permanent clocks
    // behind the position are passed over.
    if (x->regular.head)
        itm_armregular(x, x->regular.head->tick);
    if (t_itmclock *c = itmlist_firstfrom(&x->permanent, itm_position(x)))
        itm_armpermanent(x, c->tick);
}

void itm_schednotify(t_symbol *msg)
{
    if (s_itm.global)
        object_notify(s_itm.global, msg, nullptr);
}

namespace {

void itm_free(t_itm *x)
{
    // Each step copes with a part that was not made, since itm_new frees a transport whose
    // building failed. The name goes first, so lookups stop finding the transport.
    table_leave(x);
    if (x->source && !itm_clocksource_isinternal(x->source))
        object_detach_byptr(x, x->source);
    if (x->regclock)
        object_free(x->regclock);
    if (x->permclock)
        object_free(x->permclock);
    x->regclock = x->permclock = nullptr;
    eventlists_free(x);
    if (x->hostsync)
        itm_hostsync_free(x->hostsync);
    x->hostsync = nullptr;
    // The clocks are not freed with the transport; they are left uninstalled.
    list_forget(&x->regular);
    list_forget(&x->permanent);
    // Afterwards itm_orglobal gives null, and the calls that take a null transport fall back to
    // their defaults.
    if (s_itm.global == x)
        s_itm.global = nullptr;
}

void itm_makeclass()
{
    // The class gets no constructor; transports are allocated and set up by itm_new.
    auto b = classbuild<t_itm>::make<nullptr, itm_free>("itm");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<itm_notify, A_CANT>("notify");
    itm_addattributes(c);
    class_register(sym_nobox(), c);
    s_itm.cls = c;
}

}  // namespace

// ---- Registration and lookup ---------------------------------------------------------

extern "C" void itm_initclass(void) noexcept
{
    if (s_itm.inited)
        return;
    // Set before the steps, so a call that comes back here while they run returns at once.
    s_itm.inited = true;
    itmclock_initclass();
    time_initclass();
    itm_interface_initclass();
    itm_makeclass();
    s_itm.table = hashtab_new(0);
    s_itm.resolution = 480.0;
    // The table and the sources must both exist before itm_new, which enters the name and falls
    // back to the default source.
    itm_clocksource_init();
    s_itm.global = itm_new(gensym("internal"), nullptr, nullptr);
    if (s_itm.global) {
        // The symbol is marked because its s_thing is about to hold the host record, which is not
        // an object.
        symbol_setnotobject(gensym("##plugsync_host##"));
        gensym("##plugsync_host##")->s_thing = reinterpret_cast<t_object *>(s_itm.global->hostsync);
        s_itm.global->refcount += 2;
    }
    sched_set_transportnotify(itm_schednotify);
}

extern "C" t_itm *itm_new(t_symbol *name, t_object *scheduler, t_symbol *clocksourcename) noexcept
{
    if (!s_itm.cls || !s_itm.table)
        return nullptr;
    auto *x = static_cast<t_itm *>(object_alloc(s_itm.cls));
    if (!x)
        return nullptr;
    x->name = name ? name : gensym("");
    // The order counts: the defaults supply the internal tempo, the source is chosen next, and the
    // rates are then worked out from the tempo that source reports.
    itm_setdefaults(x);
    itm_setsource(x, clocksourcename);
    itm_setrates(x);
    if (!itm_build(x, scheduler)) {
        // Runs itm_free through the class, which releases whatever parts were made.
        object_free(x);
        return nullptr;
    }
    itm_notetable_init();
    return x;
}

extern "C" t_itm *itm_getglobal(void) noexcept { return s_itm.global; }

extern "C" t_itm *itm_getnamed(t_symbol *name, t_object *scheduler, t_symbol *clocksourcename, long create) noexcept
{
    t_symbol *empty = gensym("");
    t_symbol *deflt = gensym("<default>");
    t_object *sched = scheduler ? scheduler : scheduler_getglobal();
    // Without a usable name the clock source's name is taken, and failing that "internal", so
    // callers that name the same source share one transport per scheduler.
    if (!name || name == empty || name == deflt) {
        bool named = clocksourcename && clocksourcename != empty && clocksourcename != deflt;
        name = named ? clocksourcename : gensym("internal");
    }
    if (t_itm *x = table_lookup(name)) {
        if (x->scheduler == sched)
            return x;
        // The table leads to the first transport of the name; the one for this scheduler may be
        // further down its chain.
        for (t_itm *m = x->samename ? x->samename->first : nullptr; m; m = m->samenext) {
            if (m->scheduler == sched)
                return m;
        }
    }
    return create ? itm_new(name, sched, clocksourcename) : nullptr;
}

extern "C" t_itm *itm_getfromarg(t_object *o, t_symbol *name) noexcept
{
    t_object *sched = scheduler_getglobal();
    t_object *own = scheduler_fromobject(o);
    scheduler_record *rec = scheduler_record_of(own);
    t_object *pi = nullptr;
    // The object's own scheduler is used when its owner's plug-in interface reports a plugcontext
    // of 1; otherwise the transport is sought on the global scheduler.
    if (rec && rec->owner && object_obex_lookup(rec->owner, gensym("##pluginterface##"), &pi) == 0 && pi &&
        object_attr_getlong(pi, gensym("plugcontext")) == 1)
        sched = own;
    t_symbol *csname = nullptr;
    t_object *patcher = nullptr;
    // The patcher may name a default clock source; without one csname stays null.
    if (o && object_obex_lookup(o, gensym("#P"), &patcher) == 0 && patcher)
        object_obex_lookupsym(patcher, gensym("##defaultclocksourcename##"), &csname);
    return itm_getnamed(name, sched, csname, 1);
}

extern "C" void itm_reference(t_itm *x) noexcept
{
    if (itm_isvalid(x))
        x->refcount++;
}

extern "C" void itm_dereference(t_itm *x) noexcept
{
    if (!itm_isvalid(x))
        return;
    // Frees when the count drops from 1 to 0. The global transport is kept whatever its count.
    if (x->refcount-- == 1 && x != s_itm.global)
        object_free(x);
}

extern "C" t_symbol *itm_getname(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    return x ? x->name : gensym("");
}

// ---- Queries -------------------------------------------------------------------------

extern "C" long itm_getstate(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    return x ? itm_source_state(x) : 0;
}

extern "C" double itm_getticks(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    return x ? itm_position(x) : 0;
}

extern "C" double itm_gettempo(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    return x ? itm_source_tempo(x) : 120.0;
}

extern "C" double itm_getsr(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    return x ? itm_source_sr(x) : 44100.0;
}

extern "C" double itm_gettime(t_itm *) noexcept
{
    double t = 0;
    clock_getftime(&t);
    return t;
}

extern "C" double itm_nextunit(t_itm *x, double unit) noexcept
{
    // Refuses zero, negative and NaN units before dividing.
    if (!(unit > 0))
        return 0;
    double p = itm_getticks(x);
    double q = p / unit;
    // Exactly on a boundary the distance is 0, not a whole unit. Off it, position 1200 with unit
    // 480 gives 480 x 2 + 480 - 1200 = 240 ticks.
    if (q == std::trunc(q))
        return 0;
    return unit * std::trunc(q) + unit - p;
}

extern "C" double itm_nextbeat(t_itm *x) noexcept
{
    long num = 4, denom = 4;
    itm_gettimesignature(x, &num, &denom);
    // The resolution counts ticks per quarter note, so at 480 a denominator of 8 makes a beat of
    // 240 ticks.
    return itm_nextunit(x, (4.0 / static_cast<double>(denom)) * s_itm.resolution);
}

// ---- Control -------------------------------------------------------------------------

extern "C" void itm_seek(t_itm *x, double oldticks, double newticks) noexcept
{
    x = itm_orglobal(x);
    if (!x)
        return;
    x->anchortime = itm_now(x);
    x->anchorticks = newticks;
    // Permanent clocks that lie before the new position are not to run in the next tick.
    x->permfloor = newticks;
    // Called from inside an event, the seek must show up in itm_position at once, both for the
    // rest of the event and for the re-arming below.
    if (itm_inevent(x))
        x->eventtick = newticks;
    itm_timesig_seek(x, oldticks, newticks);
    seek_moveregular(x, oldticks, newticks);
    if (itm_source_state(x)) {
        itm_repoke(x);
        // Tells a tick loop whose event made this seek to stop, as its position is out of date.
        x->seekmark = 1;
    }
}

extern "C" void itm_pause(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    if (!x || !itm_clocksource_isinternal(x->source))
        return;
    // Must come before running is cleared, because a stopped transport's position is its anchor
    // ticks.
    itm_reanchor(x);
    x->running = 0;
    // The permanent clock may stay armed; itm_permtick returns without running anything while the
    // source is stopped.
    clock_unset(x->regclock);
    object_notify(x, gensym("stop"), nullptr);
}

extern "C" void itm_resume(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    if (!x || !itm_clocksource_isinternal(x->source))
        return;
    // Done while still stopped: the ticks stay as they are and the anchor time moves to now, so
    // the time spent stopped is not counted.
    itm_reanchor(x);
    x->running = 1;
    double p = itm_position(x);
    // A seek to the same place arms both clocks, lets a waiting signature change take effect and
    // brings forward clocks installed behind the position while stopped.
    itm_seek(x, p, p);
    object_notify(x, gensym("start"), nullptr);
}

extern "C" void itm_sync(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    if (x)
        itm_reanchor(x);
}

extern "C" void itm_poke(t_itm *x, double tick) noexcept
{
    x = itm_orglobal(x);
    if (x)
        itm_armregular(x, tick);
}

extern "C" void itm_dump(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    if (!x)
        return;
    const char *name = x->name->s_name;
    post("%s regular list:", name);
    post_list(&x->regular);
    post("%s permanent list:", name);
    post_list(&x->permanent);
    if (x->current) {
        post("%s current eventlist:", name);
        post_list(x->current);
    }
}

// ---- Event lists ---------------------------------------------------------------------

extern "C" void itm_deleteeventlist(t_itm *x, t_symbol *eventlist) noexcept
{
    x = itm_orglobal(x);
    itm_eventlist **link = nullptr;
    itm_eventlist *e = x && eventlist ? eventlist_find(x, eventlist, &link) : nullptr;
    if (!e)
        return;
    *link = e->next;
    if (x->current == &e->list) {
        // The selection falls back to the permanent list so that current does not point into the
        // record freed below.
        x->current = &x->permanent;
        x->eventlistseek = 1;
    }
    list_forget(&e->list);
    sysmem_freeptr(e);
}

extern "C" void itm_switcheventlist(t_itm *x, t_symbol *eventlist) noexcept
{
    x = itm_orglobal(x);
    if (!x)
        return;
    // An unknown name selects no list: current becomes null and the change is not marked.
    x->current = eventlist ? itm_eventlist_find(x, eventlist, false) : &x->permanent;
    if (x->current)
        x->eventlistseek = 1;
}

extern "C" void itm_eventlistseek(t_itm *x) noexcept
{
    x = itm_orglobal(x);
    if (x)
        x->eventlistseek = 1;
}

extern "C" void itm_geteventlistnames(t_itm *x, long *count, t_symbol ***names) noexcept
{
    if (!count || !names)
        return;
    *count = 0;
    *names = nullptr;
    x = itm_orglobal(x);
    long n = 0;
    for (itm_eventlist *e = x ? x->eventlists : nullptr; e; e = e->next)
        n++;
    // A count above zero also proves that x is not null, which the second loop relies on.
    if (!n)
        return;
    auto *out = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *) * static_cast<size_t>(n)));
    if (!out)
        return;
    long i = 0;
    for (itm_eventlist *e = x->eventlists; e; e = e->next)
        out[i++] = e->name;
    *count = n;
    *names = out;
}

// ---- Resolution ----------------------------------------------------------------------

namespace {

// True when every live transport keeps a beat of at least one tick at the
// resolution.
struct ResolutionCheck {
    double res;
    bool fits;
};

void resolution_check_entry(t_hashtab_entry *e, ResolutionCheck *check)
{
    // An entry leads to the first transport of a name, so the chain is followed to reach those on
    // other schedulers. One that does not fit is enough to refuse the resolution.
    auto *first = static_cast<t_itm *>(e->value);
    for (t_itm *m = first && first->samename ? first->samename->first : first; m; m = m->samenext) {
        if (!itm_timesig_usable(m->num, m->denom, check->res))
            check->fits = false;
    }
}

bool resolution_fits(double res)
{
    ResolutionCheck check{res, true};
    if (s_itm.table)
        hashtab_funall_typed<resolution_check_entry>(s_itm.table, &check);
    return check.fits;
}

}  // namespace

extern "C" t_kiv_err itm_setresolution(double res) noexcept
{
    // The negated test catches NaN as well. At resolution 1 a transport in 4/4 still has a beat of
    // one tick, but one in 4/8 would have half a tick and makes the call fail, leaving the
    // resolution as it was.
    if (!(res >= 1) || !std::isfinite(res) || !resolution_fits(res)) {
        error("itm_setresolution: bad resolution %g", res);
        return KIV_ERR_GENERIC;
    }
    s_itm.resolution = res;
    return KIV_ERR_NONE;
}

extern "C" double itm_getresolution(void) noexcept { return s_itm.resolution; }

// ---- Tests ---------------------------------------------------------------------------

void itm_test_reset()
{
    s_itm.resolution = 480.0;
    sched_set_transportnotify(itm_schednotify);
    t_itm *x = s_itm.global;
    if (!x)
        return;
    // Both clocks are disarmed before the lists are emptied, so no pending tick is left from the
    // earlier state.
    clock_unset(x->regclock);
    clock_unset(x->permclock);
    list_forget(&x->regular);
    list_forget(&x->permanent);
    eventlists_free(x);
    // Has to happen before the source is replaced below, while x->source still names the one
    // attached to.
    if (!itm_clocksource_isinternal(x->source))
        object_detach_byptr(x, x->source);
    x->source = itm_clocksource_default();
    x->sourcename = itm_clocksource_defaultname();
    x->anchortime = x->anchorticks = x->eventtick = 0;
    x->running = 0;
    x->lastperm = nullptr;
    x->debug = 0;
    x->seekmark = x->eventlistseek = 0;
    x->resetbarcount = 0;
    x->tspending = 0;
    x->permfloor = 0;
    x->walknext = nullptr;
    // Also points current back at the permanent list after the event lists were freed.
    itm_setdefaults(x);
    itm_timesig_resetorigin(x);
    // Comes last because the rates depend on the source, tempo and resolution restored above.
    itm_setrates(x);
}
