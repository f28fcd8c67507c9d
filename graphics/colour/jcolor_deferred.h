// The theme colours' first reading, deferred until a colour is first asked
// for: a run that draws nothing never reads them. Main thread.
#ifndef KIV_GRAPHICS_COLOUR_JCOLOR_DEFERRED_H
#define KIV_GRAPHICS_COLOUR_JCOLOR_DEFERRED_H

// Sets the reading that the next look at the colours (a look-up, a new
// record, the id table asked for) runs first, once; null drops a reading
// not yet run. Colours made before this call are read over by it, as the
// reading had run at once.
void jcolor_defer_reading(void (*read)(void));

// Runs the deferred reading now, if one is waiting.
void jcolor_read_deferred(void);

#endif
