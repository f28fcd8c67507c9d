// Parameter values: the road between the value an object holds (its
// "valueof" attribute, through its own getvalueof and setvalueof) and the
// companion's view of it (current, automation and stored values). The
// change context on the calling thread tells nested calls which part of
// the road they are on, so that no change loops back into itself.
#include <cmath>

#include "kernel/object/classbuild.h"
#include "kiv/eventcontext.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

struct ValuesState {
    t_kivclass *dataclock = nullptr;  // set once at start-up, main thread
    t_kivclass *dataqelem = nullptr;
};
ValuesState s_values;

// The parameter's range ends as value setting reads them.
void range_of(t_param_object *p, double *lo, double *hi)
{
    *lo = param_object_parameter_do_mmin_get(p);
    *hi = param_object_parameter_do_mmax_get(p);
}

double uncurve_clip(t_param_object *p, double v) { return param_object_real2linear(p, v); }

double normalised(double v, double lo, double hi) { return hi != lo ? (v - lo) / (hi - lo) : 0.0; }

t_param_object *parameter_of(t_object *x) { return param_object_cast(object_parameter_getparameter(x)); }

// A partner-host gesture begins: "begingesture" to the device, on the
// main thread only.
void start_gesture(t_param_object *p)
{
    t_object *device = p->device_cached ? p->device : (p->owner ? param_object_get_plugdevice(p) : nullptr);
    if (!param_plugdevice_is_Vell(device))
        return;
    if (systhread_ismainthread())
        object_method(device, param_syms().begingesture);
    else
        qelem_set(p->gesture_qelem);
}

double valueof_float(t_object *x)
{
    long ac = 0;
    t_atom *av = nullptr;
    double v = 0;
    if (object_attr_getvalueof(x, param_syms().valueof, &ac, &av) == 0 && ac > 0 && av)
        v = atom_getfloat(av);
    sysmem_freeptr(av);
    return v;
}

void set_valueof_float(t_object *x, double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    object_attr_setvalueof(x, param_syms().valueof, 1, &a);
}

// A number set from outside the road (an object after changing its own
// value, a script, the parameter window) reaches the object through its
// "valueof" with the busy count raised, so the owner's notice tells the
// hub nothing: the hub is told here, as a value it set itself would tell
// it, so that its windows, the mappings' feedback and the patcher's
// current snapshot hear of the change. The busy count is held meanwhile:
// the automation entry has already written the value to the host. Not
// during a restore, whose values are the hub's own.
void tell_hub(t_param_object *p)
{
    t_object *hub = param_object_get_hub(p);
    if (!hub || !p->loaded || p->busy.load() != 0 || param_hub_is_restoring(hub))
        return;
    ++p->busy;
    param_hub_update_values_for_param(hub, p);
    --p->busy;
}

// Steps 4 to 8 of a value set, inside its context; the result. read_back:
// a set value is read back from the object into *value (the object may have
// limited or stepped it); a caller that has no use for it saves the read.
t_kiv_err value_set_in_context(t_object *x, t_param_object *p, long type, long mode, double *n, double *value,
                               bool read_back)
{
    double lo, hi;
    if (p->type >= PARAM_TYPE_BLOB) {
        if (type > 4)
            return 0;
        if (type == 0 || type == 3)
            return -1;
        if (type == 1 || type == 4) {
            if (mode != 4 && value)
                set_valueof_float(x, *value);
        } else if (value) {
            *value = valueof_float(x);
        }
        if (n)
            *n = 0.0;
        return 0;
    }
    if (type > 4)
        return 0;
    range_of(p, &lo, &hi);
    double a = 0;
    if (type == 0 || type == 3) {
        double given = n ? *n : 0;
        double c = given > 0 ? (given < 1.0 ? given : 1.0) : 0.0;
        double v = param_object_linear2real(p, param_clip(lo + c * (hi - lo), lo, hi));
        if (p->type != PARAM_TYPE_FLOAT)
            v = param_round(v);
        if (mode == 4) {
            if (value)
                *value = v;
            return -1;
        }
        a = uncurve_clip(p, v);
    } else if (type == 1 || type == 4) {
        double given = value ? *value : 0;
        if (mode == 4) {
            if (n)
                *n = normalised(uncurve_clip(p, given), lo, hi);
            return -1;
        }
        a = uncurve_clip(p, given);
    } else {
        double v = valueof_float(x);
        if (value)
            *value = v;
        if (n)
            *n = normalised(uncurve_clip(p, v), lo, hi);
        return 0;
    }
    param_object_set_automation_value(p, a);
    if (value && read_back)
        *value = valueof_float(x);
    if (n)
        *n = normalised(p->vellval, lo, hi);
    return 0;
}

void dataclock_cfn(t_param_data *x)
{
    if (x->callback)
        x->callback(x->owner, &x->data);
}

void param_data_free(t_param_data *x)
{
    if (x->clock)
        object_free(x->clock);
    if (x->qelem)
        qelem_free(x->qelem);
}

t_param_data *param_data_new(t_kivclass *c, t_param_object *owner, param_data_fn callback)
{
    if (!c)
        return nullptr;
    auto *x = static_cast<t_param_data *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->owner = owner;
    x->callback = callback;
    x->data = 0;
    return x;
}

}  // namespace

t_param_data *param_dataclock_new(t_param_object *owner, param_data_fn callback)
{
    t_param_data *x = param_data_new(s_values.dataclock, owner, callback);
    if (x && !(x->clock = clock_new_typed<dataclock_cfn>(x))) {
        object_free(x);
        return nullptr;
    }
    return x;
}

t_param_data *param_dataqelem_new(t_param_object *owner, param_data_fn callback)
{
    t_param_data *x = param_data_new(s_values.dataqelem, owner, callback);
    if (x && !(x->qelem = qelem_new_typed<dataclock_cfn>(x))) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void param_values_initclasses()
{
    auto c = classbuild<t_param_data>::make<nullptr, param_data_free>("dataclock");
    // Small-header records, as the scheduler's own clock owners are: every
    // parameter that loads makes one, and a full header made its clock
    // build the record an extra table only to mark it for purging when it
    // goes, while its free method frees the clock itself.
    if (c.klass())
        c.klass()->c_tiny = 1;
    c.registerclass("nobox");
    s_values.dataclock = c.klass();
    auto q = classbuild<t_param_data>::make<nullptr, param_data_free>("dataqelem");
    q.registerclass("nobox");
    s_values.dataqelem = q.klass();
}

void param_object_vell_gesture_begin_qfn(t_param_object *p)
{
    t_object *device = param_object_get_plugdevice(p);
    if (device)
        object_method(device, param_syms().begingesture);
}

// ---- The exported value calls -----------------------------------------------------------------

namespace {

// A value set of x through p, its companion.
t_kiv_err value_set_of(t_object *x, t_param_object *p, long type, double *n, double *value, char gesture,
                       bool read_back)
{
    // The companion keeps its owner's "valueof" attribute once found.
    t_object *valueof = !p ? nullptr
                        : p->owner == x ? param_object_get_valueof(p)
                                        : object_attr_get(x, param_syms().valueof);
    if (!valueof || !p)
        return 0;
    t_eventcontext *c = param_context_find(p);
    long mode = param_context_mode(c);
    if (mode == 3)
        return -1;
    const bool fresh = mode != 0 && mode != 1 && mode != 2 && mode != 4;
    if (fresh) {
        mode = 0;
        start_gesture(p);
    }
    param_begin_setting_state(reinterpret_cast<t_object *>(p), mode, type != 3 && type != 4);
    p->user_change = gesture;
    t_kiv_err result = value_set_in_context(x, p, type, mode, n, value, read_back);
    param_end_setting_state();
    if (fresh && result == 0 && (type == 0 || type == 1) && p->type <= PARAM_TYPE_ENUM)
        tell_hub(p);
    return result;
}

t_kiv_err value_set(t_object *x, long type, double *n, double *value, char gesture, bool read_back)
{
    return value_set_of(x, x ? parameter_of(x) : nullptr, type, n, value, gesture, read_back);
}

}  // namespace

extern "C" t_kiv_err object_parameter_value_set(t_object *x, long type, double *n, double *value, char gesture) noexcept
{
    return value_set(x, type, n, value, gesture, true);
}

t_kiv_err param_value_set_noreadback(t_object *x, double value, char gesture)
{
    return value_set(x, PARAM_VALUESET_VALUE, nullptr, &value, gesture, false);
}

t_kiv_err param_companion_set_noreadback(t_param_object *p, double value, char gesture)
{
    return value_set_of(p->owner, p, PARAM_VALUESET_VALUE, nullptr, &value, gesture, false);
}

extern "C" t_kiv_err object_parameter_value_get(t_object *x, long source, long form, double *value) noexcept
{
    if (!value)
        return 0;
    t_param_object *p = x ? parameter_of(x) : nullptr;
    if (!p) {
        *value = 0.0;
        return 0;
    }
    double v;
    if (source == 1) {
        v = p->type == PARAM_TYPE_INT ? param_round(p->automation_value) : p->automation_value;
    } else if (source == 2) {
        return 0;
    } else {
        t_object *valueof = object_attr_get(x, param_syms().valueof);
        v = valueof ? object_attr_getfloat(valueof, param_syms().parameter_vellval) : 0.0;
    }
    double lo, hi;
    range_of(p, &lo, &hi);
    if (form == 0)
        v = normalised(v, lo, hi);
    else if (form == 2)
        v = param_object_linear2real(p, param_clip(v, lo, hi));
    *value = v;
    return 0;
}

extern "C" t_kiv_err object_parameter_value_getvalueof(t_object *x, long *ac, t_atom **av) noexcept
{
    return x ? object_attr_getvalueof(x, param_syms().valueof, ac, av) : 0;
}

extern "C" t_kiv_err object_parameter_value_setvalueof(t_object *x, long ac, t_atom *av, char gesture) noexcept
{
    t_param_object *p = x ? parameter_of(x) : nullptr;
    if (!p)
        return 0;
    p->user_change = gesture;
    if (p->type <= PARAM_TYPE_ENUM && ac > 0 && av) {
        double v = atom_getfloat(av);
        return object_parameter_value_set(x, PARAM_VALUESET_VALUE, nullptr, &v, gesture);
    }
    return object_attr_setvalueof(x, param_syms().valueof, ac, av);
}

extern "C" t_kiv_err object_parameter_value_setvalueof_nonotify(t_object *x, long ac, t_atom *av, char gesture) noexcept
{
    t_param_object *p = x ? parameter_of(x) : nullptr;
    if (!p)
        return 0;
    long mode = param_context_mode(param_context_find(p));
    param_begin_setting_state(reinterpret_cast<t_object *>(p), mode >= 1 && mode <= 4 ? mode : 0, 0);
    p->user_change = gesture;
    t_kiv_err result;
    if (p->type <= PARAM_TYPE_ENUM && ac > 0 && av) {
        double v = atom_getfloat(av);
        result = object_parameter_value_set(x, PARAM_VALUESET_VALUE_SILENT, nullptr, &v, gesture);
    } else {
        result = object_attr_setvalueof(x, param_syms().valueof, ac, av);
    }
    param_end_setting_state();
    return result;
}

namespace {

void do_value_changed(t_object *x, bool nonotify, char gesture)
{
    t_param_object *p = parameter_of(x);
    if (!p)
        return;
    if ((p->type == PARAM_TYPE_FILE && param_in_vell(x)) || p->type > PARAM_TYPE_FILE) {
        t_object *valueof = object_attr_get(x, param_syms().valueof);
        if (!valueof)
            return;
        p->user_change = gesture;
        object_notify(p, param_syms().attr_modified, valueof);
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, param_syms().valueof, &ac, &av) != 0 || ac < 1 || !av) {
        sysmem_freeptr(av);
        return;
    }
    t_object *device = param_object_get_plugdevice(p);
    if (p->loaded && device && !object_parameter_is_in_endrestorepreset(device))
        start_gesture(p);
    if (nonotify)
        object_parameter_value_setvalueof_nonotify(x, ac, av, gesture);
    else
        object_parameter_value_setvalueof(x, ac, av, gesture);
    sysmem_freeptr(av);
}

}  // namespace

extern "C" t_kiv_err object_parameter_value_changed(t_object *x, char gesture) noexcept
{
    do_value_changed(x, false, gesture);
    return 0;
}

extern "C" t_kiv_err object_parameter_value_changed_nonotify(t_object *x, char gesture) noexcept
{
    do_value_changed(x, true, gesture);
    return 0;
}

extern "C" t_kiv_err object_parameter_current_to_initial(t_object *x) noexcept
{
    if (!x)
        return 0;
    const param_symbols &s = param_syms();
    if (!object_attr_get(x, s.parameter_enable) || object_attr_getlong(x, s.parameter_enable) == 0)
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, s.valueof, &ac, &av) == 0 && ac > 0 && av) {
        if (t_object *valueof = object_attr_get(x, s.valueof))
            object_attr_setvalueof(valueof, s.parameter_initial, ac, av);
        object_attr_touch(x, s._parameter_initial);
    }
    sysmem_freeptr(av);
    return 0;
}

// ---- The "valueof" attribute -------------------------------------------------------------

namespace {

// Blob and File values, and values passed straight to the object.
t_kiv_err valueof_set_atoms(t_object *x, t_object *attr, t_param_object *p, t_eventcontext *c, long ac, t_atom *av)
{
    if (!p->loaded)
        return 0;
    param_object_parameter_setblobval(p, ac, av);
    if (p->type == PARAM_TYPE_FILE) {
        if (atom_gettype(av) != A_SYM)
            return 0;
        ac = 1;
    }
    t_kiv_err result = 0;
    if (!c || param_context_notifies(c)) {
        ++p->busy;
        result = object_setvalueof_ext(x, ac, av, p);
        --p->busy;
    }
    object_notify(p, param_syms().attr_modified, attr);
    return result;
}

// The companion of x and its innermost change context (*c, null when
// none). The companion writes its owner's value from inside its own
// setting state, through the attribute it keeps: that state, innermost of
// its kind, then names it, and finding it by name in the owner's obex
// cost as much again as the rest of the write. A context names a live
// object or none (freeing an object clears the contexts naming it), and
// the companion is taken from there only while it still belongs to x and
// keeps attr (not null) as its attribute; any other call finds it by
// name.
t_param_object *valueof_companion(t_object *x, t_object *attr, t_eventcontext **c)
{
    for (t_eventcontext *e = eventcontext_get(); e; e = e->previous) {
        if (e->kind != EVENTCONTEXT_KIND_PARAMETER)
            continue;
        t_param_object *t = param_object_cast(e->object);
        if (t && t->owner == x && t->valueof_cached && t->valueof == attr) {
            *c = e;
            return t;
        }
        break;
    }
    t_param_object *p = parameter_of(x);
    *c = p ? param_context_find(p) : nullptr;
    return p;
}

}  // namespace

extern "C" t_kiv_err object_valueof_set(t_object *x, t_object *attr, long ac, t_atom *av) noexcept
{
    t_eventcontext *c = nullptr;
    t_param_object *p = x ? valueof_companion(x, attr, &c) : nullptr;
    if (ac < 1 || !av || !p)
        return 0;
    long mode = param_context_mode(c);
    if (mode == 4)
        return 0;
    if (p->type > PARAM_TYPE_ENUM || mode == 1)
        return valueof_set_atoms(x, attr, p, c, ac, av);
    double v = atom_getfloat(av);
    if (mode == 3) {
        p->pending_object_value = v;
        if (param_context_notifies(c)) {
            t_atom a;
            atom_setfloat(&a, v);
            param_begin_setting_state(reinterpret_cast<t_object *>(p), 4, 1);
            object_setvalueof_ext(x, 1, &a, p);
            param_end_setting_state();
        }
        param_object_parameter_setblobval(p, ac, av);
        return 0;
    }
    if (mode == 2)
        return 0;
    param_begin_setting_state(reinterpret_cast<t_object *>(p), 2, c ? param_context_notifies(c) : 1);
    param_object_set_automation_value(p, uncurve_clip(p, v));
    param_end_setting_state();
    param_object_parameter_setblobval(p, ac, av);
    object_notify(p, param_syms().attr_modified, attr);
    return 0;
}

extern "C" t_kiv_err object_valueof_get(t_object *x, t_object *, long *ac, t_atom **av) noexcept
{
    if (!ac || !av)
        return 0;
    t_param_object *p = x ? parameter_of(x) : nullptr;
    if (!p || p->type >= PARAM_TYPE_BLOB)
        return object_getvalueof(x, ac, av);
    t_eventcontext *c = param_context_find(p);
    double v;
    if (c && !param_context_notifies(c)) {
        v = p->pending_object_value;
    } else {
        long n = 0;
        t_atom *got = nullptr;
        v = object_getvalueof(x, &n, &got) == 0 && n > 0 && got ? atom_getfloat(got) : 0.0;
        sysmem_freeptr(got);
    }
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setfloat(*av, p->type == PARAM_TYPE_FLOAT ? v : std::floor(v));
    return 0;
}
