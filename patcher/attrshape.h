// Composite values (rectangles, points, sizes, colours) read from and
// written to attributes as float atoms, with the result rules the accessor
// interface shares.
#ifndef KIV_PATCHER_ATTRSHAPE_H
#define KIV_PATCHER_ATTRSHAPE_H

#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

// Reads exactly n numbers (n at most 4): 0; -1 for a null argument, a
// larger n or another count (out untouched); else the attribute call's
// error.
t_kiv_err attrshape_get(t_object *o, t_symbol *name, long n, double *out);
// Sets n numbers: the setter's result; -1 for a null argument.
t_kiv_err attrshape_set(t_object *o, t_symbol *name, long n, const double *v);

// Calls a direct method at the type it is asked for with (the caller knows
// the method's signature; dispatch cannot pass doubles as words).
template <typename R, typename... A>
R attrshape_call(method m, A... args)
{
    return reinterpret_cast<R (*)(A...)>(reinterpret_cast<void (*)()>(m))(args...);
}

#endif
