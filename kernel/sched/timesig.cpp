// Time signatures and the origin of bar counting. The origin is the tick at
// which the current signature took effect and the bar, beat and units that
// tick had, so a change in the middle of a piece keeps the bar numbers of
// everything before it. A change waits (pending) for the next seek, which
// places the origin again for where the transport moved.
#include <cmath>
#include <cstdlib>

#include "kernel/sched/itm_internal.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"

namespace {

constexpr double kResetBarcountSlack = 240.0;  // units still counted as "on the beat"

void origin_set(t_itm *x, double tick, long bar, long beat, double units)
{
    x->origintick = tick;
    x->originbar = bar;
    x->originbeat = beat;
    x->originunits = units;
}

// Places the origin for a move from old to new: counted from tick 0 when
// the move goes backwards, from the current origin otherwise.
void origin_rule(t_itm *x, double oldticks, double newticks)
{
    if (!itm_clocksource_isinternal(x->source) || newticks < 0)
        return;
    double beat = (4.0 / static_cast<double>(x->denom)) * itm_resolution();
    double bar = static_cast<double>(x->num) * beat;
    if (oldticks > newticks) {
        double whole = std::trunc(newticks / bar);
        x->originbar = itm_tolong(whole + 1);
        if (x->resetbarcount) {
            x->originbeat = 1;
            x->originunits = 0;
        } else {
            x->originbeat = itm_tolong(std::trunc((newticks - bar * whole) / beat) + 1);
            x->originunits = std::fmod(std::trunc(std::fabs(newticks)), std::trunc(beat));
        }
    } else {
        long bars = 0, beats = 0;
        double units = 0;
        itm_tickstobarbeatunits(x, &bars, &beats, &units, 1, newticks);
        if (!x->resetbarcount)
            origin_set(x, x->origintick, bars, beats, units);
        else if (beats == 1 && units <= kResetBarcountSlack)
            origin_set(x, x->origintick, bars, 1, 0);
        else
            origin_set(x, x->origintick, bars + 1, 1, 0);
    }
    x->origintick = newticks;
}

}  // namespace

bool itm_timesig_usable(long num, long denom, double resolution)
{
    if (num < 1 || denom < 1)
        return false;
    return (4.0 / static_cast<double>(denom)) * resolution >= 1.0;
}

void itm_timesig_resetorigin(t_itm *x)
{
    origin_set(x, 0, 1, 1, 0);
    x->tspending = 0;
}

t_kiv_err itm_settimesignature_base(t_itm *x, long num, long denom, long originbar, double origintick)
{
    if (denom == 0)
        denom = 1;
    if (!itm_timesig_usable(num, denom, itm_resolution())) {
        object_error(&x->ob, "itm_settimesignature: bad time signature %ld/%ld", num, denom);
        return KIV_ERR_GENERIC;
    }
    if (origintick != -1 || originbar != -1)
        origin_set(x, origintick, originbar, 1, 0);
    else
        origin_rule(x, 0, itm_position(x));
    bool same = num == x->num && denom == x->denom;
    x->num = num;
    x->denom = denom;
    if (same)
        return KIV_ERR_NONE;
    object_notify(x, gensym("timesigchanged"), nullptr);
    itm_timesig_updatepermanent(x);
    x->tspending = 1;
    return KIV_ERR_NONE;
}

void itm_timesig_seek(t_itm *x, double oldticks, double newticks)
{
    if (x->origintick > newticks) {
        itm_timesig_resetorigin(x);
        return;
    }
    if (!x->tspending)
        return;
    origin_rule(x, oldticks, newticks);
    if (oldticks > newticks)
        itm_timesig_updatepermanent(x);
    x->tspending = 0;
}

void itm_timesig_updatepermanent(t_itm *x)
{
    // The updates reschedule, which may reorder the list: walk a copy.
    long n = x->permanent.count;
    if (n > 0) {
        auto *copy = reinterpret_cast<t_itmclock **>(sysmem_newptr(sizeof(t_itmclock *) * static_cast<size_t>(n)));
        if (copy) {
            long i = 0;
            for (t_itmclock *c = x->permanent.head; c && i < n; c = c->next)
                copy[i++] = c;
            for (long k = 0; k < i; k++) {
                if (time_isvalid(copy[k]->argument))
                    time_updatetimesignature(reinterpret_cast<t_timeobject *>(copy[k]->argument));
            }
            sysmem_freeptr(copy);
        }
    }
    t_itmclock *c = itmlist_firstfrom(&x->permanent, itm_position(x));
    if (!c)
        return;
    if (c == x->lastperm) {
        if (x->debug)
            post("about to poke and m_lastperm is %lx", reinterpret_cast<unsigned long>(x->lastperm));
        return;
    }
    itm_armpermanent(x, c->tick);
}

extern "C" t_kiv_err itm_settimesignature(t_itm *x, long num, long denom) noexcept
{
    x = itm_orglobal(x);
    if (!x)
        return KIV_ERR_GENERIC;
    return itm_settimesignature_base(x, num, denom, -1, -1);
}

extern "C" void itm_gettimesignature(t_itm *x, long *num, long *denom) noexcept
{
    x = itm_orglobal(x);
    long n = 4, d = 4;
    if (x)
        itm_source_timesig(x, &n, &d);
    if (num)
        *num = n;
    if (denom)
        *denom = d;
}
