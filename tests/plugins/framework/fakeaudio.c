/* A stand-in of the signal framework for the tests of its loading: its
 * entry point only counts its calls and keeps the last argument. Built
 * twice: with FAKEAUDIO_NOINIT it has no entry point at all. */
#include "kiv/kiv_export.h"

#ifndef FAKEAUDIO_NOINIT
static long s_calls = 0;
static long s_flags = -1;

KIV_EXPORT void z_sysinit(long flags)
{
    s_calls++;
    s_flags = flags;
}

KIV_EXPORT long fakeaudio_calls(long *flags)
{
    *flags = s_flags;
    return s_calls;
}
#else
KIV_EXPORT int fakeaudio_noinit = 1;
#endif
