// Cross-file internals of dll nodes: the class set-up that obex_init runs.
#ifndef KIV_KERNEL_BASE_DLL_INTERNAL_H
#define KIV_KERNEL_BASE_DLL_INTERNAL_H

#include "kiv/dll.h"

// Makes the class "dll", registered in no name space. Called once by
// obex_init, on the main thread; a later call does nothing.
void dll_initclass();

// Frees a node dll_new made, unlinking it as dll_free does. A plain node
// (one nothing ever registered, attached to or retained) gives its memory
// back at once: object_free's rounds through the registry, the scheduler
// and the notifications would find nothing to do, and every patch cord
// made or undone frees one. Any other node goes through object_free.
void dll_release(t_dll *x);

#endif
