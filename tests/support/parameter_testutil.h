// Test helpers of parameter objects: a dial class with a value and a range
// of its own (a parameter class) for tests, fuzz targets and benchmarks.
// Its parameter set-up is the patcher's, which the host start-up registers.
#ifndef KIV_TESTS_SUPPORT_PARAMETER_TESTUTIL_H
#define KIV_TESTS_SUPPORT_PARAMETER_TESTUTIL_H

#include <atomic>
#include <cstddef>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/parameter.h"

namespace kivtest {

// The dial: its value through getvalueof and setvalueof (counted), and
// "##parameter_hasminmax##" 1. Mapped events set it from the scheduler
// thread while a test reads it on the main thread: value and count are
// atomic.
struct ParamDial {
    t_object ob;
    std::atomic<double> value;
    std::atomic<t_atom_long> sets;
    t_atom_long hasminmax;
};

inline void *paramdial_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<ParamDial *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    x->hasminmax = 1;
    x->value = ac > 0 && av ? atom_getfloat(av) : 0;
    return x;
}

inline t_kiv_err paramdial_getvalueof(ParamDial *x, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setfloat(*av, x->value);
    return 0;
}

inline t_kiv_err paramdial_setvalueof(ParamDial *x, long ac, t_atom *av)
{
    if (ac > 0 && av) {
        x->value = atom_getfloat(av);
        ++x->sets;
    }
    return 0;
}

// The dial class of the name, registered once.
inline t_kivclass *paramdial_class(const char *name)
{
    if (t_kivclass *c = class_getifloaded(gensym("box"), gensym(name)))
        return c;
    auto b = classbuild<ParamDial>::make<paramdial_new, nullptr>(name);
    b.addmethod<paramdial_getvalueof, A_CANT>("getvalueof");
    b.addmethod<paramdial_setvalueof, A_CANT>("setvalueof");
    class_addattr(b.klass(), attr_offset_new("##parameter_hasminmax##", gensym("long"), 0x300, nullptr, nullptr,
                                             offsetof(ParamDial, hasminmax)));
    b.registerclass("box");
    return b.klass();
}

}  // namespace kivtest

#endif
