// The "setclock" box: a named time base whose time advances only as its
// mode says, with a client list of other objects' clocks that fire when
// that time reaches theirs.
//
// A client list is a clock heap of the setclock's own (ordered by the
// clients' times, first set first fired among equals). Every change to a
// client list is made under the global scheduler's list mutex, the lock
// that setting and unsetting clocks of the global scheduler take, and the
// global list of setclocks has a mutex of its own, always taken first.
// Client functions run with no lock held.
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "kernel/base/kernel_symbols.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/sched/sched_internal.h"
#include "kernel/sched/setclock_internal.h"
#include "kiv/atom.h"
#include "kiv/clock.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/setclock.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"

namespace {

enum SetclockMode : long {
    MODE_NONE = 0,
    MODE_PASS = 1,
    MODE_ADD = 2,
    MODE_EXT = 4,
    MODE_INTERP = 5,
    MODE_MUL = 6,
    MODE_SMPTE = 7
};

constexpr double kDefaultInterval = 5.0;
constexpr double kMinInterval = 0.001;
constexpr double kMaxInterval = 50000.0;
constexpr double kExtJump = 500.0;
constexpr double kInterpUnit = 1024.0;

struct t_setclock {
    t_object ob;
    void *outlet;          // the float outlet (through the io seam)
    t_clock *clock;        // its own clock; masters only
    clockheap clients;     // other objects' clocks, by their times
    t_symbol *name;
    long mode;             // SetclockMode
    double time;
    double prevtime;       // interp: system time of the last input; mul: before the last tick
    double factor;
    double interval;
    double rate;
    double accum;          // interp: position in 1/1024 units
    double lastinput;
    double lastbase;
    t_setclock *driver;    // the setclock whose client list holds its own clock
    t_setclock *next;      // the global list, newest first
    t_setclock *master;    // the one it forwards to
    t_symbol *modesym;
};

void default_floatin(t_object *, long) {}
void *default_outlet_new(t_object *) { return nullptr; }
void default_outlet_float(void *, double) {}

constexpr setclock_io_seams kDefaultIo{default_floatin, default_outlet_new, default_outlet_float};

struct SetclockState {
    // The class, built by the first creation (main thread).
    t_messlist *ident = nullptr;
    // Guards head and every instance's next, master and driver fields.
    std::mutex lock;
    t_setclock *head = nullptr;
    // Installed at start-up, read afterwards.
    setclock_io_seams io = kDefaultIo;
};

SetclockState s_setclock;

// The global scheduler's list mutex, held while a client list changes.
class HeapLock {
public:
    HeapLock() : eff_(scheduler_lockeffective(nullptr)) {}
    ~HeapLock()
    {
        if (eff_)
            scheduler_unlock(eff_);
    }
    HeapLock(const HeapLock &) = delete;
    HeapLock &operator=(const HeapLock &) = delete;

private:
    scheduler_record *eff_;
};

clockheap *clock_listof(const t_clock *c)
{
    return std::atomic_ref<clockheap *>(const_cast<t_clock *>(c)->c_list).load(std::memory_order_acquire);
}

void clock_forgetlist(t_clock *c) { std::atomic_ref<clockheap *>(c->c_list).store(nullptr, std::memory_order_release); }

bool is_setclock(const void *x)
{
    return !object_isnogood(const_cast<void *>(x)) &&
           object_classname(const_cast<void *>(x)) == gensym("setclock");
}

t_setclock *as_setclock(void *x) { return is_setclock(x) ? static_cast<t_setclock *>(x) : nullptr; }

t_setclock *target(t_setclock *x) { return x->master ? x->master : x; }

bool mode_ticks(long mode) { return mode == MODE_EXT || mode == MODE_INTERP || mode == MODE_MUL || mode == MODE_SMPTE; }

bool accept_all(const t_clock *, void *) { return true; }

bool owned_by(const t_clock *c, void *owner) { return c->c_purgeowner == owner; }

// ---- Client lists --------------------------------------------------------------

// Takes the clock off whichever setclock's client list holds it; false when
// it is on none.
bool client_detach(t_clock *c)
{
    std::lock_guard<std::mutex> g(s_setclock.lock);
    clockheap *h = clock_listof(c);
    if (!h)
        return false;
    for (t_setclock *s = s_setclock.head; s; s = s->next) {
        if (&s->clients != h)
            continue;
        HeapLock lock;
        if (clockheap_contains(h, c))
            clockheap_remove(h, c);
        clock_forgetlist(c);
        return true;
    }
    return false;
}

// Unsets the clock wherever it is set.
void clock_unset_anywhere(t_clock *c)
{
    client_detach(c);
    clock_unset(c);
}

void client_link(t_setclock *x, t_clock *c, double delay)
{
    HeapLock lock;
    c->c_logicaltime = x->time + delay;
    c->c_firetime = c->c_logicaltime;
    clockheap_insert(&x->clients, c);
}

// Moves every client by d, keeping their order.
void clients_shift(t_setclock *x, double d)
{
    HeapLock lock;
    t_clock *c = clockheap_extract_if(&x->clients, accept_all, nullptr);
    while (c) {
        t_clock *next = c->c_next;
        c->c_logicaltime += d;
        c->c_firetime += d;
        clockheap_insert(&x->clients, c);
        c = next;
    }
}

// Calls every client due by `until`, the time showing each one's own while
// it runs, then shows `until`.
void clients_fire(t_setclock *x, double until)
{
    for (;;) {
        t_clock *c = nullptr;
        {
            HeapLock lock;
            t_clock *first = x->clients.root;
            if (first && first->c_logicaltime <= until)
                c = clockheap_pop(&x->clients);
        }
        if (!c)
            break;
        x->time = c->c_logicaltime;
        if (c->c_fn)
            dispatch_call<void>(c->c_fn, c->c_owner);
    }
    x->time = until;
}

// Sets its own clock delay ms ahead: on the driver's client list when it
// has one, else on the scheduler.
void own_set(t_setclock *x, double delay)
{
    if (!x->clock)
        return;
    if (x->driver) {
        setclock_fdelay(&x->driver->ob, x->clock, delay);
        return;
    }
    client_detach(x->clock);
    clock_fdelay(x->clock, delay);
}

// ---- Ticks and inputs -------------------------------------------------------------

double source_time(const t_setclock *x)
{
    switch (x->mode) {
    case MODE_PASS:
    case MODE_ADD:
    case MODE_MUL:
        return x->time;
    case MODE_EXT:
    case MODE_SMPTE:
        return 0;
    default:
        return clock_returntime();
    }
}

// The new time from the source time, by mode.
double update(t_setclock *x, double source)
{
    switch (x->mode) {
    case MODE_PASS:
        return source;
    case MODE_EXT:
    case MODE_SMPTE:
        if (std::fabs(source - x->time) > kExtJump)
            clients_shift(x, source - x->time);
        return source;
    case MODE_INTERP:
        x->accum += x->rate;
        return std::fmin(x->lastbase + x->lastinput - 1, x->accum / kInterpUnit);
    case MODE_MUL:
        x->prevtime = source;
        return x->time + x->rate;
    default:
        return x->time;
    }
}

void setclock_tick(t_setclock *x)
{
    double now = update(x, source_time(x));
    x->time = now;
    clients_fire(x, now);
    if (mode_ticks(x->mode))
        own_set(x, x->interval);
}

// interp: a new stretch of x ms begins now.
void interp_input(t_setclock *x, double v)
{
    double a = x->lastbase + x->lastinput - 1;
    x->time = a;
    clients_fire(x, a);
    x->time = a + 1;
    x->lastinput = v;
    double now = clock_returntime();
    double elapsed = now - x->prevtime;
    x->rate = v * x->interval * kInterpUnit / (elapsed > 0 ? elapsed : 1.0);
    x->accum = kInterpUnit * x->time;
    x->prevtime = now;
    x->lastbase = x->time;
    own_set(x, 0);
}

void setclock_float(t_setclock *x, double v)
{
    x = target(x);
    switch (x->mode) {
    case MODE_PASS:
        x->time = v;
        setclock_tick(x);
        break;
    case MODE_ADD:
        x->time += v;
        setclock_tick(x);
        break;
    case MODE_MUL:
        if (v != 0) {
            x->rate = x->interval / v;
            x->accum = 0;
            x->factor = v;
        }
        own_set(x, 0);
        break;
    case MODE_INTERP:
        interp_input(x, v);
        break;
    default:
        break;
    }
}

void setclock_int(t_setclock *x, t_atom_long n) { setclock_float(x, static_cast<double>(n)); }

void setclock_ft1(t_setclock *x, double v)
{
    x = target(x);
    x->interval = std::fmin(std::fmax(v, kMinInterval), kMaxInterval);
    if (x->mode == MODE_MUL) {
        x->factor = x->factor != 0 ? x->factor : 1.0;
        x->rate = x->interval / x->factor;
        x->accum = 0;
    }
}

void setclock_set(t_setclock *x, double v)
{
    x = target(x);
    if (x->mode == MODE_PASS || x->mode == MODE_ADD)
        x->time = v;
    else
        x->time += v;
    setclock_tick(x);
}

void setclock_bang(t_setclock *x)
{
    t_setclock *t = target(x);
    if (t->mode != MODE_NONE)
        s_setclock.io.outlet_float(x->outlet, t->time);
}

void setclock_reset(t_setclock *x, double v)
{
    x = target(x);
    if (x->mode != MODE_INTERP)
        return;
    x->accum = v * kInterpUnit;
    x->lastbase = x->time = x->prevtime = v;
}

void setclock_clock(t_setclock *x, t_symbol *name)
{
    if (x->mode == MODE_NONE)
        return;
    t_setclock *driver = nullptr;
    if (name && name != ps_) {
        driver = as_setclock(symbol_object(name));
        if (!driver) {
            object_error(&x->ob, "%s not a setclock", name->s_name);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> g(s_setclock.lock);
        x->driver = driver;
    }
    if (!mode_ticks(x->mode) || !x->clock)
        return;
    clock_unset_anywhere(x->clock);
    if (driver)
        setclock_fdelay(&driver->ob, x->clock, 0);
}

struct ClientLine {
    double time;
    method fn;
    void *owner;
};

void setclock_print(t_setclock *x)
{
    object_post(&x->ob, "setclock %s at %.4f:", x->name ? x->name->s_name : "", x->time);
    // The clients in firing order, read under the lock and posted after.
    std::vector<ClientLine> lines;
    try {
        HeapLock lock;
        // Room for every client first: nothing may fail once they are out.
        lines.reserve(static_cast<size_t>(x->clients.count > 0 ? x->clients.count : 0));
        t_clock *c = clockheap_extract_if(&x->clients, accept_all, nullptr);
        while (c) {
            t_clock *next = c->c_next;
            lines.push_back({c->c_logicaltime, c->c_fn, c->c_owner});
            clockheap_insert(&x->clients, c);
            c = next;
        }
    } catch (const std::exception &) {
    }
    long i = 0;
    for (const ClientLine &l : lines) {
        const char *owner = object_isnogood(l.owner) ? "" : object_classname(l.owner)->s_name;
        object_post(&x->ob, " %ld time %.4f fun %lx owner %s", i++, l.time,
                    static_cast<unsigned long>(reinterpret_cast<t_ptr_uint>(l.fn)), owner);
    }
}

void setclock_assist(t_setclock *, void *, long m, long a, char *s)
{
    const char *text = nullptr;
    if (m == 1)
        text = a == 0 ? " Time Values or Adjustments" : a == 1 ? " Time Update Interval" : nullptr;
    else if (m == 2 && a == 0)
        text = " Current Time of Clock (bang Message)";
    if (text && s)
        std::memcpy(s, text, std::strlen(text) + 1);
}

// ---- Creation and freeing ------------------------------------------------------------

long setclock_symtomode(t_setclock *x, t_symbol *s)
{
    static const struct {
        const char *name;
        long mode;
    } modes[] = {{"pass", MODE_PASS}, {"add", MODE_ADD},   {"ext", MODE_EXT},
                 {"interp", MODE_INTERP}, {"mul", MODE_MUL}, {"smpte", MODE_SMPTE}};
    if (!s || s == ps_)
        return MODE_PASS;
    for (const auto &m : modes)
        if (s == gensym(m.name))
            return m.mode;
    object_error(&x->ob, "setclock: no mode %s", s->s_name);
    return MODE_NONE;
}

// Makes the instance the master of its name.
void setclock_setup(t_setclock *x)
{
    x->clock = clock_new_typed<setclock_tick>(x);
    x->name->s_thing = &x->ob;
    x->mode = setclock_symtomode(x, x->modesym);
    if (x->mode == MODE_EXT || x->mode == MODE_SMPTE) {
        x->time = x->prevtime = 0;
    } else if (x->mode == MODE_MUL) {
        x->time = x->prevtime = clock_returntime();
        x->factor = x->factor != 0 ? x->factor : 1.0;
        x->rate = x->interval / x->factor;
        x->accum = 0;
    }
    if (mode_ticks(x->mode) && x->mode != MODE_INTERP)
        own_set(x, 0);
}

void setclock_free(t_setclock *x)
{
    {
        HeapLock lock;
        clock_chain_forget(clockheap_extract_if(&x->clients, accept_all, nullptr));
    }
    if (x->clock) {
        client_detach(x->clock);
        object_free(x->clock);
        x->clock = nullptr;
    }
    t_setclock *heir = nullptr;
    {
        std::lock_guard<std::mutex> g(s_setclock.lock);
        for (t_setclock **p = &s_setclock.head; *p;) {
            t_setclock *s = *p;
            if (s == x) {
                *p = s->next;
                continue;
            }
            // Driven by the freed one: its own clock was just dropped, and
            // the driver must not be reached again.
            if (s->driver == x)
                s->driver = nullptr;
            if (s->master == x) {
                s->master = heir;
                if (!heir)
                    heir = s;
            }
            p = &s->next;
        }
    }
    if (heir)
        setclock_setup(heir);
    else if (x->name && x->name->s_thing == &x->ob)
        x->name->s_thing = nullptr;
}

void c_setclock()
{
    using build = classbuild<t_setclock>;
    build::c_new<setclock_free>(gensym("setclock"), 0, 0);
    build::c_addmess<setclock_int, A_LONG>(ps_int);
    build::c_addmess<setclock_float, A_FLOAT>(ps_float);
    build::c_addmess<setclock_ft1, A_FLOAT>(ps_ft1);
    build::c_addmess<setclock_set, A_FLOAT>(ps_set);
    build::c_addmess<setclock_bang>(ps_bang);
    build::c_addmess<setclock_reset, A_DEFFLOAT>(gensym("reset"));
    build::c_addmess<setclock_clock, A_DEFSYM>(gensym("clock"));
    build::c_addmess<setclock_delay, A_CANT>(gensym("delay"));
    build::c_addmess<setclock_fdelay, A_CANT>(gensym("fdelay"));
    build::c_addmess<setclock_unset, A_CANT>(gensym("unset"));
    build::c_addmess<setclock_print, A_CANT>(ps_dblclick);
    build::c_addmess<setclock_assist, A_CANT>(ps_assist);
}

// The box being made (bound to "#B"), for creation errors.
t_object *box_being_made()
{
    t_object *box = gensym("#B")->s_thing;
    return object_isnogood(box) ? nullptr : box;
}

}  // namespace

// ---- Exported ------------------------------------------------------------------------

extern "C" void *setclock_new(t_symbol *, long argc, t_atom *argv) noexcept
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM) {
        object_error(box_being_made(), "setclock: bad arguments");
        return nullptr;
    }
    auto *x = static_cast<t_setclock *>(box_obj_new(&s_setclock.ident, classbuild_callback<c_setclock, void>()));
    if (!x)
        return nullptr;
    s_setclock.io.floatin(&x->ob, 1);
    x->outlet = s_setclock.io.outlet_new(&x->ob);
    x->interval = kDefaultInterval;
    double factor = argc > 2 ? atom_getfloat(argv + 2) : 0;
    x->factor = factor != 0 ? factor : 1.0;
    x->name = atom_getsym(argv);
    x->modesym = argc > 1 && atom_gettype(argv + 1) == A_SYM ? atom_getsym(argv + 1) : ps_;
    t_object *thing = x->name->s_thing;
    t_object *object = symbol_object(x->name);
    bool setup = false;
    if (object && is_setclock(object))
        x->master = static_cast<t_setclock *>(static_cast<void *>(thing));
    else if (thing)
        object_error(&x->ob, "%s in use", x->name->s_name);
    else
        setup = true;
    {
        // Every instance is listed (also an inert one), so that a clock on
        // any client list can always be found and taken off.
        std::lock_guard<std::mutex> g(s_setclock.lock);
        x->next = s_setclock.head;
        s_setclock.head = x;
    }
    if (setup)
        setclock_setup(x);
    return x;
}

extern "C" void setclock_fdelay(t_object *x, t_clock *c, double delay) noexcept
{
    if (!c)
        return;
    t_setclock *s = as_setclock(x);
    clock_unset_anywhere(c);
    if (!s) {
        clock_fdelay(c, delay);
        return;
    }
    client_link(s, c, delay);
}

extern "C" void setclock_delay(t_object *x, t_clock *c, long delay) noexcept
{
    setclock_fdelay(x, c, static_cast<double>(delay));
}

extern "C" void setclock_unset(t_object *, t_clock *c) noexcept
{
    if (c)
        clock_unset_anywhere(c);
}

extern "C" double setclock_fgettime(t_object *x) noexcept
{
    t_setclock *s = as_setclock(x);
    if (!s)
        return clock_returntime();
    switch (s->mode) {
    case MODE_PASS:
    case MODE_ADD:
    case MODE_MUL:
        return s->time;
    case MODE_EXT:
    case MODE_SMPTE:
        return 0;
    default:
        return clock_returntime();
    }
}

extern "C" long setclock_gettime(t_object *x) noexcept { return static_cast<long>(setclock_fgettime(x)); }

extern "C" void setclock_getftime(t_object *x, double *time) noexcept
{
    if (time)
        *time = setclock_fgettime(x);
}

// ---- Internal -----------------------------------------------------------------------------

void setclock_set_io_seams(const setclock_io_seams *seams)
{
    s_setclock.io = seams_merge<&setclock_io_seams::floatin, &setclock_io_seams::outlet_new,
                                &setclock_io_seams::outlet_float>(kDefaultIo, seams);
}

void setclock_purgeowner(t_object *owner)
{
    if (!owner)
        return;
    std::lock_guard<std::mutex> g(s_setclock.lock);
    HeapLock lock;
    for (t_setclock *s = s_setclock.head; s; s = s->next)
        clock_chain_forget(clockheap_extract_if(&s->clients, owned_by, owner));
}

long setclock_test_mode(t_object *x)
{
    t_setclock *s = as_setclock(x);
    return s ? s->mode : -1;
}

double setclock_test_interval(t_object *x)
{
    t_setclock *s = as_setclock(x);
    return s ? s->interval : 0;
}
