// What the console's posting shares with the model beside the model's own
// interface.
#ifndef KIV_UI_CONSOLE_KIVWINDOW_INTERNAL_H
#define KIV_UI_CONSOLE_KIVWINDOW_INTERNAL_H

#include <cstddef>

#include "ui/console/kivwindow.h"

// The global model's side of one post, with the shown name the posting
// made; held when the kernel does not stand yet. Any thread.
void console_post(t_object *o, long kind, long flags, const char *text, size_t n, t_symbol *name);
// Models may be made from now on (the kernel stands). Main thread.
void kivwindow_allow();
console_outputhook console_outputhook_get();
console_dispatchhook console_dispatchhook_get();

#endif
