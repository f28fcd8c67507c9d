/*
 * localize.h: interface labels.
 *
 * Named elements of a group (the undoable edits of the group
 * "transactions", the parts of dates of "datenames", a box class's own
 * elements under the class's name) have user-visible labels, read once at
 * start-up from "kivelements.json" in the "interfaces" folder and passed
 * through the interface translation (symbol_tr), so they follow the
 * interface language. A label outlives every caller.
 *
 * Threads: main thread (the table is read there at start-up and never
 * changes afterwards).
 */
#ifndef KIV_LOCALIZE_H
#define KIV_LOCALIZE_H

#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* Sets *text to the label of the element in the group and gives 0; when
 * the group or the element is unknown, or the element has no label, sets
 * *text to the element's own name and gives -1 (the empty text for a null
 * element). Nothing is set for a null text pointer. */
KIV_EXPORT long localize_lookupstring(t_symbol *group, t_symbol *element, const char **text) KIV_NOEXCEPT;

KIV_END_C

#endif
