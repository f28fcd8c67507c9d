// "param.api": reports a named parameter's description (long and short
// name, type, range) as a dictionary out of its outlet. It lives with the
// built-in objects because it hands the description on as a named
// dictionary.
#include <atomic>

#include "kernel/object/classbuild.h"
#include "kiv/dictobj.h"
#include "kiv/outlet.h"
#include "kiv/parameter.h"
#include "kiv/post.h"

namespace {

struct t_param_api {
    t_object ob;
    void *outlet;
    t_symbol *name;      // the creation argument, empty without one
    t_object *patcher;   // the patcher it was made in
};

struct ParamApiState {
    t_kivclass *klass = nullptr;      // set once at start-up, main thread
    std::atomic<bool> warned{false};  // the first instance of a run warns
};
ParamApiState s_paramapi;

void *param_api_new(t_symbol *, long ac, t_atom *av)
{
    if (!s_paramapi.warned.exchange(true))
        object_warn(nullptr, "the param.api object is unsupported and subject to change.");
    auto *x = static_cast<t_param_api *>(object_alloc(s_paramapi.klass));
    if (!x)
        return nullptr;
    x->outlet = outlet_new(x, nullptr);
    x->name = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym("");
    x->patcher = gensym("#P")->s_thing;
    return x;
}

void param_api_getinfo(t_param_api *x, t_symbol *, long ac, t_atom *av)
{
    t_symbol *empty = gensym("");
    t_symbol *name = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : empty;
    if (name == empty)
        name = x->name;
    t_param_hub_apiinfo info{};
    if (!name || name == empty || parameter_api_getinfo(x->patcher, name, &info) != 0 || !info.owner)
        return;
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    dictionary_appendstring(d, gensym("longname"), info.longname ? info.longname->s_name : "");
    dictionary_appendstring(d, gensym("shortname"), info.shortname ? info.shortname->s_name : "");
    dictionary_appendlong(d, gensym("type"), info.type);
    dictionary_appendfloat(d, gensym("min"), info.mmin);
    dictionary_appendfloat(d, gensym("max"), info.mmax);
    t_symbol *registered = nullptr;
    t_dictionary *held = dictobj_register(d, &registered);
    if (!held || !registered) {
        object_free(d);
        return;
    }
    t_atom a;
    atom_setsym(&a, registered);
    outlet_anything(x->outlet, gensym("dictionary"), 1, &a);
    dictobj_unregister(held);
}

void param_api_initclass()
{
    auto b = classbuild<t_param_api>::make<param_api_new, nullptr>("param.api");
    b.addmethod<param_api_getinfo>("getinfo");
    b.registerclass("box");
    s_paramapi.klass = b.klass();
}

constexpr class_deferred_name kParamApiNames[] = {{"box", "param.api"}};

}  // namespace

KIV_BUILTIN_FAMILY("param.api", 340, param_api_initclass, kParamApiNames);
