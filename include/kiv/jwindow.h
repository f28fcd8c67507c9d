/*
 * jwindow.h: the program's window list and its "Untitled" names.
 *
 * The list holds the toolkit's top-level windows in their order; only the
 * patcher (and editor) windows have a window object. Main thread only;
 * without a display the list is empty.
 */
#ifndef KIV_JWINDOW_H
#define KIV_JWINDOW_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;

/* The number of top-level windows of any kind. */
KIV_EXPORT long jwind_getcount(void) KIV_NOEXCEPT;
/* The window object of the top-level window at the index; null past the
 * end or for a window that has none. */
KIV_EXPORT struct object *jwind_getat(long index) KIV_NOEXCEPT;
/* The window object of the active top-level window, or null. */
KIV_EXPORT struct object *jwind_getactive(void) KIV_NOEXCEPT;
/* 0 while any window is maximised ("zoomed"), else 1. */
KIV_EXPORT long jwind_canfullscreen(void) KIV_NOEXCEPT;
/* "Untitled" followed by the next untitled number, which it increments:
 * one counter for every new document of the process. */
KIV_EXPORT struct symbol *jwind_nextuntitled(void) KIV_NOEXCEPT;

KIV_END_C

#endif
