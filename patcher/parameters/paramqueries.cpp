// Exported questions about an object's parameter that objects, plug-ins
// and the partner host's integration ask without touching the companion:
// information by code, order, loaded, automated, inside a "kiv~" device,
// focus requests; and the hooks through which the box context menu and
// the help display talk to the partner device.
#include "kernel/services/interfaces.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

// Information codes answered here rather than from an attribute.
constexpr t_atom_long kCodeDeviceState = 35;  // '#'
constexpr t_atom_long kCodeCurved = 40;       // '('
constexpr t_atom_long kCodeNormalised = 41;   // ')'
constexpr t_atom_long kCodeCurrent = 42;      // '*'

// Accepts null, and passes whatever the object returns through param_object_cast, so callers see
// either a companion or null and need only the one test.
t_param_object *parameter_of(t_object *x) { return x ? param_object_cast(object_parameter_getparameter(x)) : nullptr; }

// The attribute must exist on the object before its value is read; an object without it counts as
// not enabled, as does null.
bool enabled(t_object *x)
{
    t_symbol *pe = param_syms().parameter_enable;
    return x && object_attr_get(x, pe) && object_attr_getlong(x, pe) != 0;
}

// The partner device of an object's parameter, cached after the first look.
t_object *device_of(t_param_object *p)
{
    // The flag is tested rather than the pointer, so a cached null stands as an answer and the
    // lookup is not repeated. Null in gives null out.
    return p ? (p->device_cached ? p->device : param_object_get_plugdevice(p)) : nullptr;
}

t_kiv_err answer_float(long *ac, t_atom **av, double v)
{
    // The answer must have room for one atom before *av is written; on failure neither the atom
    // nor the count is set here.
    if (attrdecl_answer(ac, av, 1) != 0)
        return -4;
    atom_setfloat(*av, v);
    *ac = 1;
    return 0;
}

}  // namespace

extern "C" t_kiv_err object_parameter_getinfo(t_object *x, t_atom_long code, long *ac, t_atom **av) noexcept
{
    if (code == kCodeDeviceState) {
        // A patcher is asked about itself, any other object about the patcher that holds it. This
        // code needs no parameter, hence its place before the companion is looked up.
        t_object *patcher = x && object_classname(x) == gensym("jpatcher") ? x : x ? param_owner_patcher(x) : nullptr;
        t_object *hub = patcher ? jpatcher_gethub(patcher, 0) : nullptr;
        if (!hub || !ac || !av)
            return -1;
        if (attrdecl_answer(ac, av, 1) != 0)
            return -4;
        atom_setlong(*av, reinterpret_cast<t_atom_long>(object_method(hub, param_syms().getdevicestate)));
        *ac = 1;
        return 0;
    }
    t_param_object *p = parameter_of(x);
    if (!p || !ac || !av)
        return -1;
    // These three come from the companion's own fields and range, ahead of the enabled test, so
    // they are answered for a parameter that is not enabled too.
    if (code == kCodeCurrent || code == kCodeNormalised || code == kCodeCurved) {
        double lo = param_object_parameter_do_mmin_get(p), hi = param_object_parameter_do_mmax_get(p);
        double v = param_clip(p->vellval, lo, hi);
        // The current value goes out unclipped: with a range of 0 to 100 and a vellval of 130 this
        // gives 130, while the other two codes work from 100.
        if (code == kCodeCurrent)
            return answer_float(ac, av, p->vellval);
        // The position in the range: 45 in 20 to 120 gives 25 / 100 = 0.25. An empty range gives 0
        // instead of a division by zero.
        if (code == kCodeNormalised)
            return answer_float(ac, av, hi != lo ? (v - lo) / (hi - lo) : 0.0);
        return answer_float(ac, av, param_object_linear2real(p, v));
    }
    if (!enabled(x))
        return -1;
    t_symbol *name = parameter_info_name(code);
    if (!name || name == gensym(""))
        return -1;
    // The attribute is read from the companion, not from x, and every failure is reported as the
    // same -1.
    return object_attr_getvalueof(p, name, ac, av) == 0 ? 0 : -1;
}

extern "C" long object_parameter_is_initialized(t_object *x) noexcept
{
    t_param_object *p = parameter_of(x);
    return p && enabled(x) && p->loaded ? 1 : 0;
}

extern "C" long object_parameter_is_in_kivtilde(t_object *x) noexcept
{
    t_object *device = device_of(parameter_of(x));
    return device && object_classname(device) == gensym("kivtilde_plugdevice") ? 1 : 0;
}

extern "C" t_atom_long object_parameter_get_order(t_object *x) noexcept
{
    // 0 also stands for no parameter or one not enabled, so a caller cannot tell these from an
    // order of 0.
    t_param_object *p = parameter_of(x);
    return p && enabled(x) ? p->order : 0;
}

extern "C" long object_parameter_is_automated(t_object *x) noexcept
{
    t_param_object *p = parameter_of(x);
    return p && enabled(x) && param_object_is_automated(p) ? 1 : 0;
}

extern "C" t_kiv_err object_parameter_wants_focus(t_object *x) noexcept
{
    t_param_object *p = parameter_of(x);
    t_object *hub = p && enabled(x) ? param_object_get_hub(p) : nullptr;
    if (!hub)
        return -1;
    object_method(hub, gensym("wantsfocus"), p);
    return 0;
}

extern "C" void object_parameter_getcontextmenuitems(t_object *x, long *count, void *r1, void *r2, void *r3) noexcept
{
    // Cleared before any test, so that each early return leaves the caller with no items.
    if (count)
        *count = 0;
    t_param_object *p = parameter_of(x);
    t_object *device = device_of(p);
    if (!device || !enabled(x) || !param_object_is_automated(p))
        return;
    object_method(device, gensym("contextmenu_items"), reinterpret_cast<void *>(p->index), count, r1, r2, r3);
}

extern "C" void object_parameter_contextaction(t_object *x, void *action) noexcept
{
    t_param_object *p = parameter_of(x);
    t_object *device = device_of(p);
    // A device implies a companion, since device_of gives null for null, so p->index can be read
    // without a test of its own.
    if (device)
        object_method(device, gensym("contextmenu_action"), reinterpret_cast<void *>(p->index), action);
}

extern "C" void *object_parameter_vellinfo_clear(void) noexcept
{
    t_symbol *kernel_name = gensym("kfv_kernel");
    t_object *kernel = kernel_name->s_thing;
    // Without a kernel object bound to the symbol, the symbol itself is returned, so a result that
    // is not null does not show that the message was sent.
    if (!kernel)
        return kernel_name;
    t_object *under = kivpatcher_jmouse_getobject();
    t_object *device = nullptr;
    // Over a patcher the device is looked up on the holder of its hub; over another object it
    // comes from that object's parameter. With neither, the kernel is still called, with a null
    // device.
    if (under && object_classname(under) == gensym("jpatcher")) {
        t_object *holder = jpatcher_get_hubholder(under);
        if (holder)
            object_obex_lookup(holder, gensym("##plugdevice##"), &device);
    } else if (under) {
        device = device_of(parameter_of(under));
    }
    return object_method(kernel, gensym("clearhelptext"), device);
}
