// Kernel start-up: the fixed order in which the kernel's families start.
#ifndef KIV_KERNEL_OBJECT_COREINIT_H
#define KIV_KERNEL_OBJECT_COREINIT_H

#include "kiv/types.h"

extern "C" {
// Starts the kernel once, on the main thread, before anything else of the
// kernel is used; a second call does nothing. With g_kiv_startuplog set,
// every step is timed into the system log.
KIV_EXPORT void kiv_core_init(void);
}

#endif
