// The remote-object server as the application object's messages reach
// it: "startkivserver" makes the one server and starts it, "stopkivserver"
// frees it. Main thread.
#ifndef KIV_APP_REMOTE_KIVSERVER_H
#define KIV_APP_REMOTE_KIVSERVER_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

// Registers the server's classes (once).
void kivserver_init();
// Makes the server (there is one at most: null when it exists already or
// cannot be made).
t_object *kivserver_new();
// "start": listens on a port (the first atom an integer) or on the local
// socket, at low priority on the main thread; always -1 (the listener
// reports its own result).
long kivserver_start(t_object *server, t_symbol *s, long ac, t_atom *av);
// The process's server, or null.
t_object *kivserver_instance();

// The application object's messages: "startkivserver" does nothing while a
// server exists; "stopkivserver" frees it (nothing without one).
void kivserver_startkivserver(long ac, t_atom *av);
void kivserver_stopkivserver();

// Test-only: how long a peer may take (ms) to send its whole request, to
// take the next bytes of its reply and to close once answered; a value
// below 1 restores that time's own default.
void kivserver_test_settimes(int request, int reply, int close);

#endif
