// Kernel start-up: the kernel's band of the host's step table
// (kernel/startup.cpp), in the fixed order in which its families start.
#ifndef KIV_KERNEL_OBJECT_COREINIT_H
#define KIV_KERNEL_OBJECT_COREINIT_H

#include "kiv/types.h"

extern "C" {
// Starts the kernel once, on the main thread, before anything else of the
// kernel is used; a second call does nothing. With g_kiv_startuplog set,
// every step is timed into the system log.
KIV_EXPORT void kiv_core_init(void) KIV_NOEXCEPT;
// The kernel's part of quitting, first in the application's shut-down: ends
// the background-task workers and frees the application's parameter data.
// Main thread; once.
KIV_EXPORT void obex_shutdown(void) KIV_NOEXCEPT;
// Binds the service functions of the matrix/video extension (the object
// bound to "zindle"): 1 when all of them are bound, 0 otherwise (no such
// object, or it lacks one). Once 1, later calls give 1 at once. Main thread.
KIV_EXPORT long obex_zin_init(void) KIV_NOEXCEPT;
}

#endif
