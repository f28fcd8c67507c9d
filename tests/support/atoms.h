// One-line atom builders for tests.
#ifndef KIV_TESTS_SUPPORT_ATOMS_H
#define KIV_TESTS_SUPPORT_ATOMS_H

#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace kivtest {

// A floating argument converts to an integer on the way in, so along(2.7) holds 2; afloat keeps
// the fraction.
inline t_atom along(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

inline t_atom afloat(double v)
{
    t_atom a;
    atom_setfloat(&a, v);
    return a;
}

inline t_atom asym(t_symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    return a;
}

// gensym gives equal texts the same symbol, so such atoms compare equal by pointer.
inline t_atom asym(const char *text) { return asym(gensym(text)); }

// Taking void * lets a pointer to any object struct pass without a cast.
inline t_atom aobj(void *x)
{
    t_atom a;
    atom_setobj(&a, x);
    return a;
}

}  // namespace kivtest

#endif
