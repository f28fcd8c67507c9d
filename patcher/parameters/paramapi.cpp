// The parameter interface for other code: parameters found by long name
// through the hub of a patcher, and questions about a box.
#include <cmath>

#include "kiv/jbox.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/paramobject_internal.h"

namespace {

t_object *hub_of(t_object *patcher)
{
    t_symbol *gethub = param_syms().gethub;
    if (!patcher || !zgetfn(patcher, gethub))
        return nullptr;
    return static_cast<t_object *>(object_method(patcher, gethub, nullptr));
}

// The hub's description of the long name; false without one.
bool describe_in(t_object *hub, t_symbol *longname, t_param_hub_apiinfo *info)
{
    // A patcher's own hub is asked directly: sending the message cost more
    // than finding the answer, once for every value set by name.
    if (t_param_hub *own = param_hub_cast(hub)) {
        *info = t_param_hub_apiinfo{};
        return param_hub_api_getinfo(own, longname, info) == 0 && info->owner;
    }
    if (!hub || !zgetfn(hub, param_syms().api_getinfo))
        return false;
    *info = t_param_hub_apiinfo{};
    auto rc = reinterpret_cast<t_ptr_int>(object_method(hub, param_syms().api_getinfo, longname, info));
    return rc == 0 && info->owner;
}

bool describe(t_object *patcher, t_symbol *longname, t_param_hub_apiinfo *info)
{
    return describe_in(hub_of(patcher), longname, info);
}

t_object *object_of(t_object *box)
{
    if (!box)
        return nullptr;
    // An object box holds its object; a user-interface object is its box.
    if (object_classname(box) != param_syms().newobj)
        return box;
    return jbox_get_object(box);
}

t_param_object *number_parameter(t_object *o)
{
    t_param_object *p = o ? param_object_cast(object_parameter_getparameter(o)) : nullptr;
    return p && p->type <= PARAM_TYPE_ENUM && p->bogus == 0 ? p : nullptr;
}

bool could_become(t_object *o)
{
    const param_symbols &s = param_syms();
    return object_attr_get(o, s.parameter_enable) && object_attr_get(o, s.hasminmax) &&
           object_attr_getlong(o, s.hasminmax) != 0;
}

t_kiv_err getvalue(t_object *patcher, t_symbol *longname, long *ac, t_atom **av, bool normalised)
{
    t_param_hub_apiinfo info;
    if (!describe(patcher, longname, &info))
        return -1;
    double n = 0, v = 0;
    if (object_parameter_value_set(info.owner, PARAM_VALUESET_GET, &n, &v, 0) != 0)
        return -1;
    if (attrdecl_answer(ac, av, 1) != 0)
        return -1;
    atom_setfloat(*av, normalised ? n : v);
    return 0;
}

}  // namespace

extern "C" t_kiv_err parameter_api_getinfo(t_object *patcher, t_symbol *longname, t_param_hub_apiinfo *info) noexcept
{
    t_object *hub = hub_of(patcher);
    if (!hub || !info || !zgetfn(hub, param_syms().api_getinfo))
        return -1;
    return static_cast<t_kiv_err>(
        reinterpret_cast<t_ptr_int>(object_method(hub, param_syms().api_getinfo, longname, info)));
}

extern "C" t_symbol *parameter_api_verify_paramname(t_object *patcher, t_symbol *name) noexcept
{
    t_object *hub = hub_of(patcher);
    if (!hub || !zgetfn(hub, param_syms().api_verify_paramname))
        return nullptr;
    return static_cast<t_symbol *>(object_method(hub, param_syms().api_verify_paramname, name));
}

extern "C" t_object *parameter_api_box_fromparamname(t_object *patcher, t_symbol *longname) noexcept
{
    t_object *hub = hub_of(patcher);
    if (!hub || !zgetfn(hub, param_syms().api_box_fromparamname))
        return nullptr;
    return static_cast<t_object *>(object_method(hub, param_syms().api_box_fromparamname, longname));
}

// A count below 1 is refused: the value is the first atom, and without one
// there is nothing to read.
t_object *param_api_hub(t_object *patcher) { return hub_of(patcher); }

t_kiv_err param_api_setvalue_inhub(t_object *hub, t_symbol *longname, double x, int64_t *hint)
{
    // A patcher's own hub answers with the parameter itself. A parameter
    // in use with an owner is the companion its owner holds (the owner lets
    // it go only by freeing it or making it bogus), so the set starts from
    // it rather than finding it again through the owner.
    t_param_object *p = nullptr;
    t_object *owner = nullptr;
    t_param_hub_apiinfo info;
    if (t_param_hub *own = param_hub_cast(hub)) {
        p = param_hub_api_find(own, longname, hint);
        owner = p ? p->owner : nullptr;
    } else if (describe_in(hub, longname, &info)) {
        owner = info.owner;
    }
    if (!owner)
        return -1;
    double r = param_round(x);
    if (std::fabs(r - x) < 1.1920928955078125e-7)
        x = r;
    if (p)
        param_companion_set_noreadback(p, x, 0);
    else
        param_value_set_noreadback(owner, x, 0);
    return 0;
}

extern "C" t_kiv_err parameter_api_setvalue(t_object *patcher, t_symbol *longname, long ac, t_atom *av) noexcept
{
    if (ac < 1 || !av)
        return -1;
    return param_api_setvalue_inhub(hub_of(patcher), longname, atom_getfloat(av), nullptr);
}

extern "C" t_kiv_err parameter_api_getvalue(t_object *patcher, t_symbol *longname, long *ac, t_atom **av) noexcept
{
    return getvalue(patcher, longname, ac, av, false);
}

extern "C" t_kiv_err parameter_api_getnormalizedvalue(t_object *patcher, t_symbol *longname, long *ac,
                                                      t_atom **av) noexcept
{
    return getvalue(patcher, longname, ac, av, true);
}

extern "C" long parameter_api_objectisparameter(t_object *caller, t_object *box) noexcept
{
    return caller && box && number_parameter(object_of(box)) ? 1 : 0;
}

extern "C" long parameter_api_objectismappable(t_object *caller, t_object *box, long allowcandidates) noexcept
{
    t_object *o = object_of(box);
    if (!o)
        return 0;
    t_atom_long mappable = 1;
    if (object_obex_lookuplong(o, param_syms().parameter_mappable, &mappable) == 0 && mappable == 0)
        return 0;
    if (parameter_api_objectisparameter(caller, box))
        return 1;
    const param_symbols &s = param_syms();
    return allowcandidates && object_attr_get(o, s.parameter_enable) && object_attr_getlong(o, s.parameter_enable) == 0 &&
                   could_become(o)
               ? 1
               : 0;
}

extern "C" long parameter_api_getparameterenablestate(t_object *caller, t_object *box) noexcept
{
    t_object *o = object_of(box);
    if (!o)
        return 0;
    const param_symbols &s = param_syms();
    if (parameter_api_objectisparameter(caller, box))
        return object_attr_attr_getlong(o, s.parameter_enable, s.invisible) ? 1 : 3;
    return could_become(o) ? 2 : 0;
}

extern "C" t_symbol *parameter_api_getparamname(t_object *caller, t_object *box) noexcept
{
    t_param_object *p = caller && box ? number_parameter(object_of(box)) : nullptr;
    return p ? p->longname : nullptr;
}
