// Calling a method with converted atoms as native arguments.
//
// On x86-64 System V, word arguments (integers and pointers) and doubles
// travel in two separate register sequences, so a method declared (object,
// long, double, symbol) receives exactly what a call through a pointer typed
// (object, word, word, double) passes. The table below is therefore indexed
// by the number of words and the number of doubles only: words keep their
// order among themselves, doubles theirs. Up to four atoms every mix fits in
// registers; beyond that only words are carried, the extra ones on the stack
// in order, which is again what any all-word declaration expects.
#include <cstddef>
#include <utility>

#include "kernel/object/dispatch_internal.h"
#include "kiv/post.h"

namespace {

using mword = t_ptr_int;
using Caller = void *(*)(method fn, void *x, const mword *w, const double *d);

constexpr long kMaxWords = 8;
constexpr long kMaxMixed = 4;

// One native call: the object first when WithObject, then NW words, then ND
// doubles.
template <bool WithObject, size_t NW, size_t ND>
void *call_native(method fn, void *x, const mword *w, const double *d)
{
    (void)x;
    (void)w;
    (void)d;
    return [&]<size_t... WI, size_t... DI>(std::index_sequence<WI...>, std::index_sequence<DI...>) {
        if constexpr (WithObject)
            return dispatch_call<void *>(fn, x, w[WI]..., d[DI]...);
        else
            return dispatch_call<void *>(fn, w[WI]..., d[DI]...);
    }(std::make_index_sequence<NW>{}, std::make_index_sequence<ND>{});
}

// [words][doubles]; null where the combination is not supported.
template <bool O>
constexpr Caller kCallers[kMaxWords + 1][kMaxMixed + 1] = {
    {call_native<O, 0, 0>, call_native<O, 0, 1>, call_native<O, 0, 2>, call_native<O, 0, 3>,
     call_native<O, 0, 4>},
    {call_native<O, 1, 0>, call_native<O, 1, 1>, call_native<O, 1, 2>, call_native<O, 1, 3>, nullptr},
    {call_native<O, 2, 0>, call_native<O, 2, 1>, call_native<O, 2, 2>, nullptr, nullptr},
    {call_native<O, 3, 0>, call_native<O, 3, 1>, nullptr, nullptr, nullptr},
    {call_native<O, 4, 0>, nullptr, nullptr, nullptr, nullptr},
    {call_native<O, 5, 0>, nullptr, nullptr, nullptr, nullptr},
    {call_native<O, 6, 0>, nullptr, nullptr, nullptr, nullptr},
    {call_native<O, 7, 0>, nullptr, nullptr, nullptr, nullptr},
    {call_native<O, 8, 0>, nullptr, nullptr, nullptr, nullptr},
};

// The number the error names: one hexadecimal digit per atom, atom 0 in the
// lowest, 2 for a float and 1 for anything else. Atoms past the sixteenth
// cannot be shown and are left out.
long signature_number(long ac, const t_atom *av)
{
    unsigned long sig = 0;
    for (long i = 0; i < ac && i < 16; i++)
        sig |= (av[i].a_type == A_FLOAT ? 2UL : 1UL) << (4 * i);
    return static_cast<long>(sig);
}

// A converted atom as one machine word.
mword atom_word(const t_atom &a)
{
    switch (a.a_type) {
    case A_SYM:
        return reinterpret_cast<mword>(a.a_w.w_sym);
    case A_OBJ:
        return reinterpret_cast<mword>(a.a_w.w_obj);
    default:
        return static_cast<mword>(a.a_w.w_long);
    }
}

}  // namespace

void *dispatch_funcall(method fn, bool with_object, void *x, t_symbol *s, long ac, const t_atom *av,
                       bool *refused)
{
    if (ac < 0 || !av)
        ac = 0;
    mword words[kMaxWords];
    double doubles[kMaxMixed];
    long nw = 0;
    long nd = 0;
    bool fits = ac <= kMaxWords;
    for (long i = 0; fits && i < ac; i++) {
        if (av[i].a_type == A_FLOAT) {
            if (nd == kMaxMixed)
                fits = false;
            else
                doubles[nd++] = av[i].a_w.w_float;
        } else {
            words[nw++] = atom_word(av[i]);
        }
    }
    Caller call = fits ? (with_object ? kCallers<true> : kCallers<false>)[nw][nd] : nullptr;
    if (!call) {
        error("%s: %ld: unknown argument combination", s ? s->s_name : "(null)", signature_number(ac, av));
        if (refused)
            *refused = true;
        return nullptr;
    }
    return call(fn, x, words, doubles);
}

extern "C" void *funcall(method fun, t_symbol *s, long ac, t_atom *av) noexcept
{
    return dispatch_funcall(fun, false, nullptr, s, ac, av, nullptr);
}

extern "C" void *ob_funcall(method fun, void *x, t_symbol *s, long ac, t_atom *av) noexcept
{
    return dispatch_funcall(fun, true, x, s, ac, av, nullptr);
}
