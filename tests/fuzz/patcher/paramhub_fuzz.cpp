// Fuzz target for the parameter hub's restores from outside data: the first
// byte chooses the way (even: the bytes as a host's blob through "setblob",
// odd: the rest as JSON text through "restoreparamsfromjson"), into a hub
// holding a Float, an Int, an Enum and a stored parameter. Then the values
// are saved to a dictionary and a blob and read back, and every parameter's
// value lies within its range.
#include <cstdint>
#include <string>

#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

t_param_object *dial(t_object *patcher, const char *name, long type, long invisible)
{
    t_object *box = objectbox(patcher, "hubfuzzdial");
    t_object *o = box ? jbox_get_object(box) : nullptr;
    if (!o)
        return nullptr;
    object_attr_setlong(o, gensym("parameter_enable"), 1);
    t_param_object *p = param_object_cast(object_parameter_getparameter(o));
    if (!p)
        return nullptr;
    object_attr_setlong(p, gensym("parameter_type"), type);
    object_attr_setlong(p, gensym("parameter_invisible"), invisible);
    object_attr_setsym(p, gensym("parameter_longname"), gensym(name));
    return p;
}

void check(t_param_object *p)
{
    if (!p || p->type > PARAM_TYPE_ENUM)
        return;
    double v = reinterpret_cast<ParamDial *>(p->owner)->value;
    double lo = p->type == PARAM_TYPE_ENUM ? 0 : p->mmin;
    double hi = p->type == PARAM_TYPE_ENUM ? static_cast<double>(p->enum_count - 1) : p->mmax;
    if (p->invisible == 0 && (v < lo || v > hi))
        kivfuzz::fail("paramhub_fuzz", "a restored value outside its range", std::to_string(v));
}

template <typename R, typename... A>
R call(t_param_hub *x, const char *message, A... args)
{
    method m = object_method_direct_getmethod(&x->ob, gensym(message));
    auto fn = reinterpret_cast<R (*)(t_param_hub *, A...)>(reinterpret_cast<void (*)()>(m));
    return fn(x, args...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    paramdial_class("hubfuzzdial");
    auto *patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    t_param_object *params[] = {dial(patcher, "f", PARAM_TYPE_FLOAT, 0), dial(patcher, "i", PARAM_TYPE_INT, 0),
                                dial(patcher, "e", PARAM_TYPE_ENUM, 0), dial(patcher, "s", PARAM_TYPE_INT, 1)};
    t_param_hub *x = param_hub_cast(jpatcher_gethub(patcher, 0));
    if (x && size > 0) {
        param_hub_gather_and_swap(x);
        const char *bytes = reinterpret_cast<const char *>(data);
        if (data[0] % 2 == 0) {
            call<long>(x, "setblob", bytes, static_cast<t_atom_long>(size));
        } else {
            std::string text(bytes + 1, size - 1);
            call<long>(x, "restoreparamsfromjson", text.c_str());
        }
        for (t_param_object *p : params)
            check(p);
        t_dictionary *d = dictionary_new();
        call<long>(x, "saveparamstodictionary", d);
        call<long>(x, "restoreparamsfromdictionary", d);
        object_free(d);
        char *block = nullptr;
        t_atom_long length = 0;
        if (call<long>(x, "getblob", &block, &length) == 0 && block) {
            std::string copy(block, static_cast<size_t>(length));
            call<long>(x, "setblob", copy.data(), static_cast<t_atom_long>(copy.size()));
        }
        for (t_param_object *p : params)
            check(p);
    }
    object_free(patcher);
    return 0;
}
