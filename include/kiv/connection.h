/*
 * connection.h: named connections between objects of one process.
 *
 * One server and any number of clients meet under a name: clients learn
 * the current server, the server sends messages to all its clients, and
 * the clients hear "freeserver" and "newserver" (each called as
 * method(client, server, 0)) when the server goes or changes. The
 * connection keeps no list of its own: the clients are chained through a
 * link field inside each client, which the clients' traverse function
 * reads: traverse(client, &slot) gives the client after the given one
 * (null after the last) and stores in slot the address of the given
 * client's link field.
 *
 * A name is cut to its first 247 bytes: longer names that share those
 * bytes share one connection.
 *
 * Threads: the main thread (the connection record is not locked).
 */
#ifndef KIV_CONNECTION_H
#define KIV_CONNECTION_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* A client's traverse function (above). */
typedef void *(*t_connection_traverse)(void *client, void **linkslot);

/* Makes the object the name's server: the clients of an earlier server hear
 * "freeserver" with it, then every client hears "newserver" with the new
 * one. */
KIV_EXPORT void connection_server(t_object *x, struct symbol *name) KIV_NOEXCEPT;
/* Adds the object to the name's clients and gives the current server (null
 * while there is none), or (t_object *)-1 without adding it when the name's
 * server is not of the class named. The traverse function replaces the
 * one the name had. */
KIV_EXPORT t_object *connection_client(t_object *x, struct symbol *name, struct symbol *classname,
                                       t_connection_traverse traverse) KIV_NOEXCEPT;
/* When the object is the name's server, calls every client's method for
 * the message as method(client, server, arg), in chain order. */
KIV_EXPORT void connection_send(t_object *x, struct symbol *name, struct symbol *message, void *arg) KIV_NOEXCEPT;
/* Takes the object away from the name, as server (its clients hear
 * "freeserver" and keep the connection for the next server) or as client. */
KIV_EXPORT void connection_delete(t_object *x, struct symbol *name) KIV_NOEXCEPT;

KIV_END_C

#endif
