// The lesson window's scrub bar box ("scrubber"). Main thread only.
#ifndef KIV_UI_DOCS_SCRUBBER_H
#define KIV_UI_DOCS_SCRUBBER_H

#include "kiv/object.h"

// Registers the "box" class "scrubber"; once.
void scrubber_initclass();
// The bar's value (0 .. 1); 0 for another object.
double scrubber_valueof(t_object *scrubber);

#endif
