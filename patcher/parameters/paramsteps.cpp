// Automation steps and placeholders: a step advances the ramps, combines
// automation and modulation and hands the result to the current-value
// setter at most once per speed-limit interval (on the main thread when
// asked); a companion whose owner goes away stays as a placeholder that
// keeps the owner's value for a replacement.
#include <cmath>
#include <cstring>

#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/localize.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

// One ramp step; true when the value moved. A change of duration 0 carries
// the whole change as its increment; a running ramp moves only with the
// time that passed, so a step at the same moment (or before the ramp's
// start) adds nothing and the ramp ends exactly on its target.
bool advance(param_ramp &r, double &value, double now)
{
    // An increment of zero marks an idle ramp. The branches below clear it on arrival, so a
    // finished ramp costs one test per tick and can't move the value again.
    if (r.increment == 0)
        return false;
    if (r.remaining <= 0) {
        value += r.increment;
        r.increment = 0;
        r.last = now;
        return true;
    }
    double dt = now - r.last;
    // Written as a negated comparison so that a NaN difference is turned away along with zero and
    // negative ones.
    if (!(dt > 0))
        return false;
    // The increment is a rate per unit of time here. With increment 0.5, remaining 4 and 10 units
    // passed, the step is cut to 4, the value gains 2, and the ramp goes idle instead of
    // overshooting by 3.
    double step = dt < r.remaining ? dt : r.remaining;
    value += r.increment * step;
    r.remaining -= step;
    r.last = now;
    if (r.remaining <= 0)
        r.increment = 0;
    return true;
}

void arm_speedlim(t_param_object *x, uint16_t flags, double delay)
{
    auto *clock = reinterpret_cast<t_param_data *>(x->speedlim_clock);
    if (!clock) {
        // The hub's load makes the clock on its scheduler; a step before
        // that finishes at once.
        param_object_tick_finish(x, x->last_finish + delay);
        return;
    }
    clock->data = flags;
    clock_fdelay(clock->clock, delay);
}

void arm_defer(t_param_object *x, uint16_t flags)
{
    if (!x->defer_qelem)
        x->defer_qelem = reinterpret_cast<t_object *>(param_dataqelem_new(x, param_object_defer_qfn));
    auto *q = reinterpret_cast<t_param_data *>(x->defer_qelem);
    if (!q)
        return;
    // The flags must be in place before the element is set, because param_object_defer_qfn reads
    // them when it runs. Arming again before then overwrites them, so the latest step's flags win.
    q->data = flags;
    qelem_set(q->qelem);
}

// The owner's value as the placeholder keeps it.
void keep_owner_value(t_param_object *x, t_object *owner)
{
    // The earlier copy goes first, so a failed or empty read leaves no saved value rather than an
    // outdated one.
    param_free_saved(x);
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, param_syms().parameter_kivval, &ac, &av) != 0 || ac < 1 || !av) {
        sysmem_freeptr(av);
        return;
    }
    auto *kept = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * ac));
    if (kept) {
        for (long i = 0; i < ac; ++i)
            parameter_atom_fix_objects(av + i, kept + i, 0);
        x->saved_atoms = kept;
        x->saved_count = ac;
    }
    sysmem_freeptr(av);
    (void)owner;
}

}  // namespace

// Returns 0 on every path. A step that is limited or deferred still advances the ramps here; the
// later callback only delivers the values they have reached. The busy test turns away a tick
// raised from inside the setter call in param_object_tick_finish.
long param_object_tick(t_param_object *x, long force, double now)
{
    if (!x || !x->loaded || x->busy.load() != 0)
        return 0;
    double elapsed = now - x->last_finish;
    if (std::trunc(elapsed) < 0)
        x->last_finish = 0;
    if (x->speedlim_clock)
        clock_unset(reinterpret_cast<t_param_data *>(x->speedlim_clock)->clock);
    // Two separate statements, because joining the calls with || would skip the modulation ramp
    // whenever automation moved.
    bool automation = advance(x->automation_ramp, x->automation_value, now);
    bool modulation = advance(x->modulation_ramp, x->modulation_value, now);
    // Remembers a movement that has not been delivered. If a ramp ends while the speed limit holds
    // its value back, the next tick sees no movement and has already unset the clock; this flag
    // makes it carry on to delivery.
    if (automation || modulation)
        x->pending_finish = 1;
    if (!automation && !modulation && !force && !x->pending_finish)
        return 0;
    t_eventcontext *c = param_context_find(x);
    // A context that doesn't notify gets its value at once, without speed limit or deferral.
    if (c && !param_context_notifies(c)) {
        param_object_tick_finish(x, now);
        return 0;
    }
    // Two flags packed in one word: param_object_defer_qfn passes the high byte as the first
    // argument of param_begin_setting_state and the low byte as the second.
    uint16_t flags = param_context_mode(c) == 1 ? 0x101 : 1;
    if (elapsed != 0) {
        // With a speedlim of 10 and 4 passed since the last finish, the clock is armed for the
        // remaining 6.
        if (elapsed < x->speedlim) {
            arm_speedlim(x, flags, x->speedlim - elapsed);
            return 0;
        }
        if (!systhread_ismainthread() && x->defer) {
            arm_defer(x, flags);
            return 0;
        }
    }
    param_object_tick_finish(x, now);
    return 0;
}

void param_object_tick_finish(t_param_object *x, double now)
{
    x->last_finish = now;
    double v = x->automation_value, lo = x->lmin, hi = x->lmax, m = x->modulation_value;
    switch (x->modmode) {
    case PARAM_MOD_UNIPOLAR:
        // Scales between the minimum and the automation value: m = 1 gives v, m = -1 gives lo, and
        // m = 0 the midpoint. With lo 20 and v 100, m = 0 gives 50 + 10 = 60.
        v = v * (m * 0.5 + 0.5) + lo * (0.5 - m * 0.5);
        break;
    case PARAM_MOD_BIPOLAR:
        // The swing is the distance to the nearer end. In a range of 0 to 100 with m = 0.5, 30
        // becomes 45 and 80 becomes 90.
        v = param_clip(v + m * (v <= (lo + hi) / 2 ? v - lo : hi - v), lo, hi);
        break;
    case PARAM_MOD_ADDITIVE:
        // Full modulation shifts by half the range, wherever v lies: 30 in 0 to 100 with m = 0.5
        // becomes 55.
        v = param_clip(v + (hi - lo) * 0.5 * m, lo, hi);
        break;
    case PARAM_MOD_ABSOLUTE:
        v = param_clip(v + m, lo, hi);
        break;
    default:
        break;
    }
    // Held up around the setter so that a tick it triggers returns early instead of nesting.
    ++x->busy;
    if (x->owner && x->loaded)
        param_object_parameter_vellval_setter(x, v);
    --x->busy;
    x->pending_finish = 0;
}

void param_object_speedlim_cfn(t_param_object *x, uint16_t *data)
{
    if (x->defer) {
        arm_defer(x, *data);
        return;
    }
    param_object_defer_qfn(x, data);
}

// Ramps are not advanced here. The time is read afresh, so the next speed-limit interval counts
// from the actual delivery and not from the tick that armed it.
void param_object_defer_qfn(t_param_object *x, uint16_t *data)
{
    double now = 0;
    object_getftime(reinterpret_cast<t_object *>(x), &now);
    param_begin_setting_state(reinterpret_cast<t_object *>(x), (*data >> 8) ? 1 : 0, (*data & 0xff) ? 1 : 0);
    param_object_tick_finish(x, now);
    param_end_setting_state();
}

// Gives 3 when the running transaction's name contains the localized label of one of the keys,
// else 2, also when no transaction is open. Empty labels are passed over because strstr finds an
// empty string in any name.
long param_object_bogusify_testtransactions(t_object *patcher, long count, const char *const *keys)
{
    t_object *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(c);
    if (!controller || !jpatchercontroller_insidetransaction(controller) || !controller->command)
        return 2;
    const char *name = controller->command->name;
    for (long i = 0; i < count; ++i) {
        const char *label = nullptr;
        if (localize_lookupstring(param_syms().transactions, gensym(keys[i]), &label) == 0 && label && *label &&
            std::strstr(name, label))
            return 3;
    }
    return 2;
}

void param_object_bogusify(t_param_object *x, t_object *owner)
{
    const param_symbols &s = param_syms();
    if (owner)
        object_detach_byptr(x, owner);
    if (!x->patcher) {
        x->owner = nullptr;
        return;
    }
    // Must come before the patcher pointer is cleared, since the call needs it.
    param_relay_leave(x, x->patcher);
    x->patcher = nullptr;
    int32_t state = 2;
    if (owner) {
        t_object *box = nullptr;
        if (object_obex_lookup(owner, s.B, &box) == 0 && box)
            x->boxpath = jbox_get_boxpath(reinterpret_cast<t_jbox *>(box));
        object_detach_byptr(owner, x);
        if (t_object *p = param_owner_patcher(owner)) {
            static const char *const replacing[] = {"replace", "Prototype", "Encapsulate"};
            static const char *const parent[] = {"De-encapsulate"};
            state = static_cast<int32_t>(param_object_bogusify_testtransactions(p, 3, replacing));
            // The parent patcher is asked only when the owner's own patcher gave no match.
            if (state == 2)
                state = static_cast<int32_t>(param_object_bogusify_testtransactions(jpatcher_get_parentpatcher(p),
                                                                                    1, parent));
        }
        // The value is read while x->owner is still set; the next line ends that link.
        keep_owner_value(x, owner);
        x->owner = nullptr;
    }
    // A placeholder acts on nothing its hub says until a hub finds it again.
    if (x->hub_cached && x->hub)
        param_relay_leave(x, x->hub);
    x->hub = nullptr;
    x->hub_cached = 0;
    x->nohub_epoch = 0;
    x->device = nullptr;
    x->device_cached = 0;
    x->valueof = nullptr;
    x->valueof_cached = 0;
    // Set last, once owner, hub, device and valueof are cleared. Either state, 2 or 3, is nonzero,
    // so param_object_display_enabled then answers 0 for every name.
    param_setlong(x, s.parameter_bogus, state);
}

long param_object_display_enabled(t_param_object *x, t_symbol *name)
{
    const param_symbols &s = param_syms();
    if (!x || x->bogus != 0 || name == s.parameter_mapping_index)
        return 0;
    // Both tests rely on the numeric order of the type constants, so a new type's position decides
    // which attributes it shows.
    bool number = x->type <= PARAM_TYPE_INT;
    bool listed = x->type <= PARAM_TYPE_ENUM;
    if (name == s.parameter_type)
        return x->type_enable == 1 || x->type_enable == 2 ? 1 : 0;
    if (name == s.parameter_modmode)
        return number ? 1 : 0;
    if (name == s.parameter_info || name == s.parameter_annotation_name)
        return listed ? 1 : 0;
    if (name == s.parameter_units)
        return number || (x->type == PARAM_TYPE_ENUM && x->unitstyle == PARAM_UNIT_CUSTOM) ? 1 : 0;
    // The valueof object can hide an attribute by marking it invisible, disabling it, or carrying
    // an inspector attribute of 0. A missing inspector attribute hides nothing.
    if (t_object *valueof = param_object_get_valueof(x)) {
        if (object_attr_get(valueof, name) &&
            (object_attr_attr_getlong(valueof, name, s.invisible) ||
             (object_attr_attr_get(valueof, name, s.inspector) &&
              object_attr_attr_getlong(valueof, name, s.inspector) == 0) ||
             object_attr_getdisabled(valueof, name)))
            return 0;
    }
    if (listed)
        return 1;
    // Pointers to members let the tables stay constant while the symbols themselves are read from
    // s at each call.
    static t_symbol *param_symbols::*const file_cells[] = {
        &param_symbols::parameter_longname,        &param_symbols::parameter_order,
        &param_symbols::parameter_linknames,       &param_symbols::parameter_kivval,
        &param_symbols::parameter_initial_enable,  &param_symbols::parameter_initial};
    static t_symbol *param_symbols::*const blob_cells[] = {
        &param_symbols::parameter_shortname, &param_symbols::parameter_longname,
        &param_symbols::parameter_order,     &param_symbols::parameter_linknames,
        &param_symbols::parameter_kivval,    &param_symbols::parameter_invisible,
        &param_symbols::parameter_initial_enable, &param_symbols::parameter_initial,
        &param_symbols::parameter_path};
    bool found = false;
    if (x->type == PARAM_TYPE_FILE) {
        for (auto cell : file_cells)
            found = found || s.*cell == name;
    } else {
        for (auto cell : blob_cells)
            found = found || s.*cell == name;
    }
    if (!found)
        return 0;
    // These two names depend on their content: a value whose first atom is an object can't be
    // edited, while an empty or unreadable one still can.
    if (name != s.parameter_initial && name != s.parameter_kivval)
        return 1;
    long ac = 0;
    t_atom *av = nullptr;
    long editable = 1;
    if (object_attr_getvalueof(x, name, &ac, &av) == 0 && ac > 0 && av && atom_gettype(av) == A_OBJ)
        editable = 0;
    sysmem_freeptr(av);
    return editable;
}
