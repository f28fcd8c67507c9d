// The console's ways from a row or an object to the patcher that holds it
// (beside the exported ones in kiv/objectreveal.h), and the hook through
// which the window frame selects a view's tab. Main thread only.
#ifndef KIV_UI_CONSOLE_CONSOLEREVEAL_H
#define KIV_UI_CONSOLE_CONSOLEREVEAL_H

#include <cstdarg>

#include "kiv/objectreveal.h"
#include "ui/console/postrow.h"

// As object_show, but only where the patcher already has a view: opens
// nothing.
void object_show_ifvisible(long count, t_object **objects, t_atom *texts);
// Reveals the first object, unlocks its view and selects its box.
void object_select(void *ignored, t_object **objects);
// The application's core interface reaches these by their C names.
extern "C" {
// object_error_obtrusive with an argument list (the core interface's
// entry).
void object_error_obtrusive_va(t_object *x, const char *fmt, va_list args);
// Nothing to purge: rows of freed objects are never looked at again.
void object_consolepurge(t_object *x);
// Opens the object's patcher's sidebar console filtered to the object.
void kivwindow_showoutput(t_object *x);
}
// Reveals a row's object (its "postreference" when it names one) and
// highlights it with the row's text; selects its box.
void postrow_reveal(const Postrow *row);
void postrow_select(const Postrow *row);


// The most objects one highlight passes on.
constexpr long kObjectShowMax = 256;

#endif
