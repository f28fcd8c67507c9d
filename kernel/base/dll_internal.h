// Cross-file internals of dll nodes: the class set-up that obex_init runs.
#ifndef KIV_KERNEL_BASE_DLL_INTERNAL_H
#define KIV_KERNEL_BASE_DLL_INTERNAL_H

#include "kiv/dll.h"

// Makes the class "dll", registered in no name space. Called once by
// obex_init, on the main thread; a later call does nothing.
void dll_initclass();

#endif
