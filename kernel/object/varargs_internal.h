// The variadic method calls (object_method, linklist_methodall, ...) pass
// their arguments on to an "_imp" form that takes eight pointer-sized words.
// This is the one place those words are read.
#ifndef KIV_KERNEL_OBJECT_VARARGS_INTERNAL_H
#define KIV_KERNEL_OBJECT_VARARGS_INTERNAL_H

#include <cstdarg>

// Calls imp(lead..., w0, ..., w7) with eight words read from args. All eight
// are read whatever the caller passed: a method takes at most eight words
// and ignores the ones it does not name. The caller owns va_start/va_end.
template <typename Imp, typename... Lead>
inline auto varargs_forward(Imp imp, va_list args, Lead... lead)
{
    void *w[8];
    for (void *&word : w)
        word = va_arg(args, void *);
    return imp(lead..., w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
}

#endif
