// The settings of the main-thread handlers that serve the kernel's queues:
// the minimum interval of the queue and poll handlers, the redraw rate and
// overdrive. Until the application's own handlers run on the toolkit's
// message loop, the headless main loop is the one that serves them.
#include "shell/appstate.h"
#include "kernel/sched/mainloop.h"

void kivapp_handlers_seteventinterval(t_atom_long ms) { mainloop_seteventinterval(static_cast<double>(ms)); }

void kivapp_handlers_setrefreshrate(double fps) { mainloop_setrefreshrate(fps); }

void kivapp_handlers_setoverdrive(bool on) { mainloop_setoverdrive(on ? 1 : 0); }
