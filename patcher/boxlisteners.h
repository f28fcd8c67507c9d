// The patcher's box listeners (objects that joined with
// jpatcher_addboxlistener) as the views reach them: the views tell them of
// the mouse over the patcher's boxes. The house's calls, not exported.
// Main thread, as the mouse.
#ifndef KIV_PATCHER_BOXLISTENERS_H
#define KIV_PATCHER_BOXLISTENERS_H

#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

// Whether the patcher has box listeners (false for anything else).
bool jpatcher_hasboxlisteners(t_object *patcher);
// Sends the message to every box listener of the patcher with (box, view,
// pointer to the point in box coordinates, modifiers); nothing without
// listeners.
void jpatcher_tellboxlisteners(t_object *patcher, t_symbol *message, t_object *box, t_object *view, t_pt *pt,
                               long modifiers);

KIV_END_C

#endif
