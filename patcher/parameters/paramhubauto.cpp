// The hub's automation, modulation and tick: host threads turn values into
// ramp state on a parameter and mark it in the current pending buffer; the
// tick swaps the buffers and advances what was marked. Changes made inside
// the patcher go back to the host as automation records.
#include <cstring>

#include "kernel/object/classbuild.h"
#include "kiv/eventcontext.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

// What param_automate and param_modulate hand to the parameter's clients.
struct param_event {
    // Milliseconds on the clock object_getftime answers, since start_ramp compares the two.
    double time;
    t_atom_long index;
    // Narrowed from the double that set the ramp, so a client may see a slightly rounded target.
    float value;
    double ramp;
    double fifth;
};

// The record written to the host's parameter buffer.
struct param_automation_record {
    // Stays 0 when the plug interface answers no audio buffer to ask for the scheduler time.
    int64_t schedtime;
    t_atom_long index;
    float value;
    int32_t zero1;
    int64_t zero2;
};

// Stands in the index field of gesture records, where the value tells begin (1) from end (0).
constexpr t_atom_long kGestureIndex = 999999;

// mark for a caller that holds the hub's mutex already (the tick holds it
// throughout: taking the recursive lock again per ramp was pure cost).
void mark_held(t_param_hub *x, t_param_object *p, t_atom_long notify)
{
    // A parameter's slot is its position, so one buffer holds it at most once. The first mark
    // since the last tick wins: a second one finds the slot taken, and its notify is dropped. A
    // position outside the capacity, or a null buffer after param_hub_pending_free, drops the mark
    // silently.
    param_hub_pending *buffer = x->curpending;
    t_atom_long at = p->position.load(std::memory_order_relaxed);
    if (buffer && at >= 0 && at < buffer->capacity && !buffer->entries[at].param) {
        buffer->entries[at].param = p;
        buffer->entries[at].notify = notify;
        // Counted for a newly filled slot only, so count is the number of used slots and the tick
        // can skip an empty buffer.
        ++buffer->count;
    }
}

// Marks the parameter once in the current pending buffer. Any thread.
void mark(t_param_hub *x, t_param_object *p, t_atom_long notify)
{
    // Automation and modulation call this with the mutex already held, which works because it is
    // recursive.
    systhread_mutex_lock(x->pmutex);
    mark_held(x, p, notify);
    systhread_mutex_unlock(x->pmutex);
}

void store_restore_value(t_param_hub *x, t_param_object *p, const t_atom *value)
{
    // While the hub collects a restore, a host value is kept under the parameter's long name
    // instead of being applied.
    t_atomarray *a = atomarray_new(1, const_cast<t_atom *>(value));
    if (!a)
        return;
    atomarray_flags(a, 1);
    hashtab_store(x->restore, p->longname, a);
}

void notify_event(t_param_object *p, t_symbol *message, param_event *event)
{
    // The event lives on the caller's stack, so a client must copy what it needs before it
    // returns.
    if (p->autoclients > 0)
        object_notify(p, message, event);
}

// Sets a ramp from the current value to the value over ramp ms from time;
// true when it applies at once (no ramp, and not in the parameter's past).
bool start_ramp(t_param_object *p, param_ramp &r, double current, double value, double time, double ramp)
{
    double now = 0;
    object_getftime(&p->ob, &now);
    // The increment is per millisecond when there is a ramp, and the whole step when there is
    // none. From 0.2 to 0.7 over 100 ms it is 0.005; with ramp 0 it is 0.5. The test below also
    // keeps a zero ramp from being divided by.
    double increment = value - current;
    if (increment != 0 && ramp != 0)
        increment /= ramp;
    // Replaces a ramp still running; the new one starts from the current value the caller passed
    // in.
    r = param_ramp{increment, time, ramp};
    return ramp == 0 && time >= now;
}

// The host's value for the parameter, under the pending mutex so that the
// tick never sees half a ramp.
void automate(t_param_hub *x, t_param_object *p, t_atom_long index, long notify, double value, double time,
              double ramp, double fifth)
{
    systhread_mutex_lock(x->pmutex);
    bool at_once = start_ramp(p, p->automation_ramp, p->automation_value, value, time, ramp);
    // Read before the setting state is opened, so the mark below carries the state in force when
    // the host called, and the tick later runs under that same state.
    t_atom_long state = param_get_notify_state(&p->ob);
    if (at_once) {
        param_begin_setting_state(&p->ob, notify, state);
        // Applies the ramp just stored, inside the setting state. A value with a ramp, or with a
        // time other than now or later, waits for the hub's tick.
        param_object_tick(p, 0, time);
        param_end_setting_state();
    }
    param_event event{time, index, static_cast<float>(value), ramp, fifth};
    notify_event(p, param_syms().param_automate, &event);
    // Marked even when the value was applied at once, so the next tick visits the parameter too.
    mark(x, p, state);
    systhread_mutex_unlock(x->pmutex);
}

// Sends one automation record to the host's parameter buffer.
long write_record(t_param_hub *x, t_atom_long index, float value)
{
    if (!x->pluginterface)
        return -1;
    auto *buffer = static_cast<t_object *>(object_method(x->pluginterface, gensym("automationoutput")));
    if (!buffer)
        return -1;
    // Value-initialised, so the two zero fields and an unasked schedtime go out as 0.
    param_automation_record record{};
    if (auto *audio = static_cast<t_object *>(object_method(x->pluginterface, gensym("audiobuffer"))))
        record.schedtime = static_cast<int64_t>(reinterpret_cast<t_ptr_int>(object_method(audio, gensym("server_getschedtime"))));
    record.index = index;
    record.value = value;
    // A zero answer means the record was not taken; it is dropped, with no retry.
    if (!object_method(buffer, gensym("write"), reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), &record)) {
        cpost("create_param_automation: parambuffer is full!\n");
        return -1;
    }
    return 0;
}

void write_back(t_param_hub *x, t_param_object *p)
{
    t_param_hub_data *cur = x->current.load();
    // Only a visible host parameter is reported, and not while a restore is applied. The index is
    // checked against the current set, whose hostcount of -1 before the first gather rejects every
    // index. The value sent is the automation value, without modulation.
    if (p->index >= 0 && !x->inrestore && cur && p->index < cur->hostcount && param_object_is_visible(p) &&
        x->pluginterface)
        param_hub_write_param_automation(x, p->index, static_cast<float>(p->automation_value));
}

long msg_setautomationvalue(t_param_hub *x, t_atom_long index, double value, double time, double ramp, double fifth)
{
    // A host call notifies (1); param_object_set_automation_value takes the same path with 0.
    return param_hub_set_automation_value_imp(x, index, 1, value, time, ramp, fifth);
}

void gesture(t_param_hub *x, float value)
{
    if (!x->pluginterface || !x->owner)
        return;
    t_object *device = nullptr;
    // The owner writes its device through the pointer; device stays null when it writes nothing.
    object_method(x->owner, gensym("getplugdevice"), &device);
    if (param_plugdevice_is_Vell(device))
        param_hub_write_param_automation(x, kGestureIndex, value);
}

void msg_begingesture(t_param_hub *x) { gesture(x, 1); }
void msg_endgesture(t_param_hub *x) { gesture(x, 0); }

t_atom_long msg_setparamvaluebyname(t_param_hub *x, t_symbol *name, double value)
{
    t_param_hub_data *cur = x->current.load();
    if (!cur || cur->hostcount == -1)
        param_hub_gather_and_swap(x);
    // Loaded again, because the gather above puts another set in place.
    cur = x->current.load();
    for (t_atom_long i = 0; cur && cur->host && i < cur->hostcount; ++i) {
        t_param_object *p = cur->host[i];
        // The value goes through the owner's own setter rather than into a ramp. A match without
        // an owner is passed over, and -1 means that no host parameter took the value.
        if (p && p->longname == name && p->owner)
            return object_parameter_value_set(p->owner, 1, nullptr, &value, 1);
    }
    return -1;
}

}  // namespace

// ---- Pending buffers -------------------------------------------------------------------------

void param_hub_pending_replace(t_param_hub *x, t_atom_long capacity)
{
    // At least one entry is allocated, so the request is never for zero bytes. The recorded
    // capacity stays 0 in that case, and mark_held then refuses every position.
    long bytes = static_cast<long>(capacity > 0 ? capacity : 1) * static_cast<long>(sizeof(param_hub_pending_entry));
    auto *a = reinterpret_cast<param_hub_pending_entry *>(sysmem_newptrclear(bytes));
    auto *b = reinterpret_cast<param_hub_pending_entry *>(sysmem_newptrclear(bytes));
    // The two buffers come as a pair: if either allocation fails the hub goes on with capacity 0,
    // where marks are dropped but nothing is written out of bounds.
    if (!a || !b) {
        sysmem_freeptr(a);
        sysmem_freeptr(b);
        a = b = nullptr;
        capacity = 0;
    }
    // Allocation comes before the lock and freeing after it, so host threads wait for a few
    // assignments only. Marks in the old buffers are not carried over.
    systhread_mutex_lock(x->pmutex);
    param_hub_pending old_a = x->pa, old_b = x->pb;
    x->pa = param_hub_pending{0, capacity, a};
    x->pb = param_hub_pending{0, capacity, b};
    x->curpending = &x->pa;
    systhread_mutex_unlock(x->pmutex);
    sysmem_freeptr(old_a.entries);
    sysmem_freeptr(old_b.entries);
}

void param_hub_pending_free(t_param_hub *x)
{
    // Takes no mutex, so no tick or host call may be running. Later marks find curpending null and
    // do nothing.
    sysmem_freeptr(x->pa.entries);
    sysmem_freeptr(x->pb.entries);
    x->pa = x->pb = param_hub_pending{};
    x->curpending = nullptr;
}

void param_hub_pending_forget(t_param_hub *x, t_param_object *p)
{
    systhread_mutex_lock(x->pmutex);
    // Both buffers are searched in full, not just the slot at the parameter's position, so a mark
    // made under an earlier position is found as well.
    for (param_hub_pending *buffer : {&x->pa, &x->pb})
        for (t_atom_long i = 0; buffer->entries && i < buffer->capacity; ++i)
            if (buffer->entries[i].param == p) {
                // Clearing the slot and lowering the count go together; the tick relies on the
                // count to decide whether to look at the buffer.
                buffer->entries[i] = param_hub_pending_entry{};
                --buffer->count;
            }
    systhread_mutex_unlock(x->pmutex);
}

// ---- Host calls ------------------------------------------------------------------------------

long param_hub_set_automation_value_imp(t_param_hub *x, t_atom_long index, long notify, double value, double time,
                                        double ramp, double fifth)
{
    if (!x)
        return 0;
    // The set stays held until the leave below, which keeps the parameter from being retired while
    // it is used.
    t_param_hub_data *set = param_hub_host_enter(x);
    t_param_object *p = param_hub_host_param(set, index);
    if (p) {
        // Clipped before the choice below, so a collected value has had the same treatment as an
        // applied one.
        value = param_object_clip_and_step(p, value);
        // While collecting, time, ramp and notify are ignored and no client is told.
        if (x->restore) {
            t_atom a;
            atom_setfloat(&a, value);
            store_restore_value(x, p, &a);
        } else {
            automate(x, p, index, notify, value, time, ramp, fifth);
        }
    }
    param_hub_host_leave(set);
    return 0;
}

long param_hub_setmodulationvalue(t_param_hub *x, t_atom_long index, double value, double time, double ramp,
                                  double fifth)
{
    // Modulation is dropped while a restore is collected, whereas automation is stored for it.
    if (!x || x->restore)
        return 0;
    t_param_hub_data *set = param_hub_host_enter(x);
    if (t_param_object *p = param_hub_host_param(set, index)) {
        systhread_mutex_lock(x->pmutex);
        // The modulation value is not clipped here, and its ramp is kept apart from the automation
        // ramp, so both can run at once.
        if (start_ramp(p, p->modulation_ramp, p->modulation_value, value, time, ramp))
            param_object_tick(p, 0, time);
        param_event event{time, index, static_cast<float>(value), ramp, fifth};
        notify_event(p, param_syms().param_modulate, &event);
        mark(x, p, param_get_notify_state(&p->ob));
        systhread_mutex_unlock(x->pmutex);
    }
    param_hub_host_leave(set);
    return 0;
}

long param_hub_tick(t_param_hub *x)
{
    if (!x)
        return 0;
    t_param_hub_data *set = param_hub_host_enter(x);
    if (!set || set->hostcount <= 0) {
        param_hub_host_leave(set);
        return 0;
    }
    systhread_mutex_lock(x->pmutex);
    param_hub_pending *old = x->curpending;
    if (old && old->count > 0) {
        // The buffers change places before the walk, so a ramp that goes on is marked in the other
        // one. With slot 3 marked in pa, curpending becomes pb, the unfinished ramp marks slot 3
        // of pb, and pa is cleared. Without the swap that new mark would be wiped by the memset
        // below.
        x->curpending = old == &x->pa ? &x->pb : &x->pa;
        double now = 0;
        // Used slots lie scattered by position, so the walk covers the capacity, not the count.
        for (t_atom_long i = 0; i < old->capacity; ++i) {
            param_hub_pending_entry e = old->entries[i];
            if (!e.param || e.param->valid.load() != PARAM_VALID)
                continue;
            // One logical time for the whole tick.
            if (now == 0)
                object_getftime(&e.param->ob, &now);
            param_begin_setting_state(&e.param->ob, 1, e.notify);
            param_object_tick(e.param, 0, now);
            // The mark's notify is passed on, so a long ramp keeps the state it started with until
            // both increments are 0.
            if (e.param->automation_ramp.increment != 0 || e.param->modulation_ramp.increment != 0)
                mark_held(x, e.param, e.notify);
            param_end_setting_state();
        }
        old->count = 0;
        // Restores the zeroed state mark_held needs, as it takes a non-null param for an existing
        // mark.
        std::memset(old->entries, 0, static_cast<size_t>(old->capacity) * sizeof(param_hub_pending_entry));
    }
    systhread_mutex_unlock(x->pmutex);
    param_hub_host_leave(set);
    return 0;
}

long param_hub_write_param_automation(t_param_hub *x, t_atom_long index, float value)
{
    return x ? write_record(x, index, value) : -1;
}

// ---- Changes made inside the patcher ---------------------------------------------------------

namespace {

// The innermost time scope open on this thread, or null.
thread_local ParamEventTime *t_event_time = nullptr;

}  // namespace

// Scopes form a chain through m_outer, so they must end in reverse order of their making.
ParamEventTime::ParamEventTime() : m_outer(t_event_time) { t_event_time = this; }

ParamEventTime::~ParamEventTime() { t_event_time = m_outer; }

double ParamEventTime::now(const void *hub, t_param_object *param)
{
    ParamEventTime *scope = t_event_time;
    // The first question about a hub fixes the time for the rest of the scope, so several
    // parameters set together share one start time. The scope remembers one hub: asking for A, B,
    // then A reads the clock three times.
    if (scope && scope->m_hub && scope->m_hub == hub)
        return scope->m_now;
    double now = 0;
    object_getftime(&param->ob, &now);
    if (scope) {
        scope->m_hub = hub;
        scope->m_now = now;
    }
    return now;
}


long param_object_set_automation_value(t_param_object *p, double value)
{
    t_param_hub *x = param_hub_cast(p ? param_object_get_hub(p) : nullptr);
    if (!x)
        return 0;
    // During a restore a change is ignored unless the parameter is flagged restored or its
    // invisible is 2.
    if (param_hub_restoring(x) && !p->restored && p->invisible != 2)
        return 0;
    value = param_object_clip_and_step(p, value);
    double now = ParamEventTime::now(x, p);
    // A parameter without a host index has no ramp to wait for: the value is set directly, with a
    // zero increment, and ticked at once.
    if (p->index < 0) {
        p->automation_value = value;
        p->automation_ramp = param_ramp{0, now, 0};
        param_object_tick(p, 1, now);
    } else {
        // This looks the parameter up again by index in the current set, and while a restore is
        // collected it stores the value there instead.
        param_hub_set_automation_value_imp(x, p->index, 0, value, now, 0, 0);
        param_object_tick(p, 0, now);
    }
    write_back(x, p);
    return 0;
}

void param_hub_update_values_for_param(t_object *hub, t_param_object *p)
{
    t_param_hub *x = param_hub_cast(hub);
    if (!x || !p)
        return;
    p->last_notifies = static_cast<char>(param_get_notify_state(&p->ob));
    // A busy parameter is not echoed to the host, though the notifications below still go out.
    if (p->busy.load() == 0)
        write_back(x, p);
    // The blob is announced from a queue element, not here, and only for a change that notifies,
    // outside a restore, with a device present and no blob being set.
    if (param_hub_is_stored_param(p) && !param_hub_restoring(x) && p->last_notifies && x->plugdevice &&
        !x->settingblob)
        qelem_set(x->blobq);
    object_notify(x, param_syms().parameter_valuemodified, p->longname);
    // Controllers with motorised faders follow the value.
    parameter_map_valueof_set(x->owner, p->longname);
    // Raised before the queue element is set, so the run it causes finds the flag.
    if (param_object_is_visible(p))
        x->visible_changed.store(1);
    qelem_set(x->valueq);
}

void param_hub_blobchanged_qfn(t_param_hub *x)
{
    if (x->plugdevice)
        object_method(x->plugdevice, param_syms().blob_changed);
}

void param_hub_valuechanged_qfn(t_param_hub *x)
{
    // Read and cleared in one step: a change arriving during the notification raises the flag
    // again for the next run.
    char changed = x->visible_changed.exchange(0);
    object_notify(x, param_syms().param_valuechanged, reinterpret_cast<void *>(static_cast<t_ptr_int>(changed)));
}

void param_hub_auto_register(t_kivclass *c)
{
    classbuild<t_param_hub> b(c);
    // Registered through a wrapper because the message has no notify argument; the modulation and
    // tick functions fit as they are.
    b.addmethod<msg_setautomationvalue, A_CANT>("setautomationvalue");
    b.addmethod<param_hub_setmodulationvalue, A_CANT>("setmodulationvalue");
    b.addmethod<param_hub_tick, A_CANT>("tick");
    b.addmethod<msg_setparamvaluebyname, A_CANT>("setparamvaluebyname");
    b.addmethod<msg_begingesture, A_CANT>("begingesture");
    b.addmethod<msg_endgesture, A_CANT>("endgesture");
}
