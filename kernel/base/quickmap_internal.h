// Cross-file internals of quickmaps: the class set-up that obex_init runs.
#ifndef KIV_KERNEL_BASE_QUICKMAP_INTERNAL_H
#define KIV_KERNEL_BASE_QUICKMAP_INTERNAL_H

#include "kiv/quickmap.h"

extern "C" {
// Makes and registers the nobox class "quickmap". Called once by
// obex_init, on the main thread; a later call does nothing.
KIV_EXPORT void quickmap_initclass(void) KIV_NOEXCEPT;
}

#endif
