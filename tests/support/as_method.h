// Any function stored as a `method`, for tests that hand the kernel
// functions of their own shapes on purpose (a walk's step that records, a
// method registered by the older calls, a callback of the wrong shape to
// see it refused). The program stores its callbacks through the typed
// forms of kernel/object/classbuild.h, which check the function against
// its call; this unchecked door is the tests' alone.
#ifndef KIV_TESTS_SUPPORT_AS_METHOD_H
#define KIV_TESTS_SUPPORT_AS_METHOD_H

#include "kernel/object/classbuild.h"

template <typename Fn>
inline method dispatch_as_method(Fn *fn)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(fn));
}

#endif
