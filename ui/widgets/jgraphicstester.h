// [jgraphics_tester]: a box that paints a background pattern and one of a
// fixed table of drawing routines (or an image or SVG file it has read)
// under a transform built by messages, to exercise the drawing interface
// from a patcher. The table is open to the tests and the benchmark, which
// run each routine into a context of their own.
#ifndef KIV_UI_WIDGETS_JGRAPHICSTESTER_H
#define KIV_UI_WIDGETS_JGRAPHICSTESTER_H

#include "kiv/jgraphics.h"
#include "kiv/object.h"

// The number of routines of the table (31).
long jgraphics_tester_routinecount();
// Runs routine n (0 to count - 1; others do nothing) into the context as
// the box would for the tester (null: a tester without image, drawing or
// text of its own). Main thread.
void jgraphics_tester_runroutine(long n, t_object *tester, t_jgraphics *g, double w, double h);
// Forgets the scroll routine's shared surface and counter (tests).
void jgraphics_tester_resetscroll();
// Builds the class when it is not yet (tests call it before asking for boxes).
void jgraphics_tester_initclass();

#endif
