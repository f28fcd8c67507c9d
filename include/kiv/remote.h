/*
 * remote.h: objects of a partner process, and this process's objects as
 * the partner reaches them.
 *
 * A partner process on the same machine (a device hosted in another
 * application, say) and this program create, look up, call, set, query
 * and free each other's objects. Every call opens a connection of its own
 * to the partner's server, over TCP on the loopback address
 * ("kivremote://127.0.0.1:<port>") or over a local socket named by a bare
 * name, writes one request, reads one reply and closes. A connection that
 * cannot be made within 100 ms fails the call.
 *
 * A proxy (a "remoteobject", nobox) stands for one object of the partner.
 * Freeing a proxy frees the partner's object too, unless "detach" was sent
 * to it first. The caller owns every proxy it is given.
 *
 * Calls with "_flags" carry flags (bit 0: the partner must not run the
 * request while its main thread waits for a reply of its own) and content,
 * bytes sent after the request that the partner's code reads with
 * kivserver_getcontent; the others pass flags 0.
 *
 * Results are 0 for success and -1, or the partner's error, otherwise.
 * Threads: any thread; on the main thread the reply is read on a thread
 * of its own while the main thread goes on serving this process's own
 * server, so a partner that calls back while it serves the request is
 * answered.
 */
#ifndef KIV_REMOTE_H
#define KIV_REMOTE_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* A proxy for a new object of the class in the partner's registry (such as
 * "box" or "nobox"), made with the atoms; null when nothing was made. */
KIV_EXPORT t_object *remote_object_new_typed_flags(const char *address, struct symbol *name_space,
                                                   struct symbol *classname, long ac, t_atom *av, long flags,
                                                   long contentlength, const char *content) KIV_NOEXCEPT;
KIV_EXPORT t_object *remote_object_new_typed(const char *address, struct symbol *name_space,
                                             struct symbol *classname, long ac, t_atom *av, long contentlength,
                                             const char *content) KIV_NOEXCEPT;
/* A proxy for the partner's object bound to the name; null when none is.
 * Freeing it leaves that object alone. */
KIV_EXPORT t_object *remote_object_get_flags(const char *address, struct symbol *name, long flags,
                                             long contentlength, const char *content) KIV_NOEXCEPT;
KIV_EXPORT t_object *remote_object_get(const char *address, struct symbol *name, long contentlength,
                                       const char *content) KIV_NOEXCEPT;
/* Calls the method with the atoms. The returned atom (rv may be null) is
 * the method's own; an object the method returned arrives as a new object
 * of its class, filled from its serialised form, which the caller frees
 * (an object that cannot be serialised arrives as the integer 0). */
KIV_EXPORT t_kiv_err remote_object_method_typed_flags(t_object *proxy, struct symbol *s, long ac, t_atom *av,
                                                      t_atom *rv, long flags, long contentlength,
                                                      const char *content) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err remote_object_method_typed(t_object *proxy, struct symbol *s, long ac, t_atom *av,
                                                t_atom *rv, long contentlength, const char *content) KIV_NOEXCEPT;
/* Sets the attribute to the atoms. */
KIV_EXPORT t_kiv_err remote_object_attr_setvalueof_flags(t_object *proxy, struct symbol *name, long ac,
                                                         t_atom *av, long flags, long contentlength,
                                                         const char *content) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err remote_object_attr_setvalueof(t_object *proxy, struct symbol *name, long ac, t_atom *av,
                                                   long contentlength, const char *content) KIV_NOEXCEPT;
/* The attribute's values: *ac and a new array in *av (null when there are
 * none) that the caller frees with sysmem_freeptr. -1 when ac or av is
 * null. */
KIV_EXPORT t_kiv_err remote_object_attr_getvalueof_flags(t_object *proxy, struct symbol *name, long *ac,
                                                         t_atom **av, long flags, long contentlength,
                                                         const char *content) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err remote_object_attr_getvalueof(t_object *proxy, struct symbol *name, long *ac, t_atom **av,
                                                   long contentlength, const char *content) KIV_NOEXCEPT;

/* ---- This process's server ------------------------------------------------
 * Started by the application object's "startkivserver" (a port, or nothing
 * for the local socket); the partner's requests run on the main thread. */

/* The content that came with the request being executed: 0. It belongs to
 * the request and is valid only while it executes. -1 when an argument is
 * null (nothing is set), and -1 with both cleared when no request is being
 * executed. Main thread. */
KIV_EXPORT t_kiv_err kivserver_getcontent(long *contentlength, char **content) KIV_NOEXCEPT;
/* The partner's address, for the calls above: the server's; without a
 * server, one is started on the port given after "/sms " on the command
 * line and its address given; null without either. Main thread. */
KIV_EXPORT struct symbol *kivserver_getremoteurl(void) KIV_NOEXCEPT;

/* 1 when the "namedpipeconnection" has its pipe open, else 0 (also for
 * null). Any thread. */
KIV_EXPORT long namedpipeconnection_isconnected(t_object *x) KIV_NOEXCEPT;

KIV_END_C

#endif
