/*
 * patcherdomain.h: processing graphs of plug-in classes inside patchers.
 *
 * A domain is a family of classes whose objects form a dependency graph of
 * their own, one per patcher and domain name: each object is a node, each
 * patch cord between two of them an edge carrying the cord, and a cord that
 * would close a loop is refused. A domain object answers three direct
 * messages: "patcherdomain_getdomain" (1, outlet number) -> the domain
 * symbol of the outlet; "patcherdomain_getmultinode" (domain, 1 for an
 * outlet or 0 for an inlet, number) -> its node or null;
 * "patcherdomain_getmultigraph" (domain) -> its graph. Also: arrays of proxy
 * inlets and outlets that can be made and resized, and class namespaces of
 * their own whose boxes a class factory makes. Main thread.
 */
#ifndef KIV_PATCHERDOMAIN_H
#define KIV_PATCHERDOMAIN_H

#include "kiv/graph.h"
#include "kiv/kiv_export.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct kivclass;

/* Kinds of patcherdomain_simple_patchlineupdate. */
enum { PATCHERDOMAIN_DISCONNECTED = 0, PATCHERDOMAIN_CONNECTED = 1, PATCHERDOMAIN_ORDERCHANGED = 2 };

/* A node with the numbers of inputs and outputs for the object, added to
 * the graph of its patcher ("#P" in its obex) and the domain, which is
 * made and registered (the patcher as the name space, the domain as the
 * name) for the first node. *graph (may be null) gets the graph. Null (and
 * *graph null) when the node cannot be made. */
KIV_EXPORT t_multinode *patcherdomain_node_new(t_object *x, struct symbol *domain, long inputs, long outputs,
                                               t_multigraph **graph) KIV_NOEXCEPT;
/* Takes the node and its edges out of the graph, frees the graph with its
 * last node, then frees the node: 0. */
KIV_EXPORT long patcherdomain_node_free(t_object *x, struct symbol *domain, t_multinode *node) KIV_NOEXCEPT;
/* A "connectionaccept" handler: 1 when both objects have nodes behind the
 * outlet and inlet and the source's cannot be reached from the
 * destination's; else 0. */
KIV_EXPORT long patcherdomain_simple_connectionaccept(t_object *src, t_object *dst, long outlet,
                                                      long inlet) KIV_NOEXCEPT;
/* A "patchlineupdate" handler, acting when x is the cord's source: type 1
 * connects the nodes with the cord (-1 when the inlet is 0 and the
 * destination's node has no inputs; a refusal posts "infinite loop
 * connecting outlet <outlet> to (<class>) inlet <inlet>" and gives the
 * graph's error), 2 re-sorts the outlet's edges (right to left, then bottom
 * to top by the cords' ends), 0 disconnects them. Else 0. */
KIV_EXPORT long patcherdomain_simple_patchlineupdate(t_object *x, t_object *patchline, long updatetype,
                                                     t_object *src, long outlet, t_object *dst,
                                                     long inlet) KIV_NOEXCEPT;

/* count - 1 proxies numbered count - 1 down to 1 (the highest first) in a
 * new array ending with null, into *inlets; a count below 2 makes none and
 * sets *inlets to null. 0. */
KIV_EXPORT long patcherdomain_makeinlets(t_object *x, long count, void ***inlets, long *location) KIV_NOEXCEPT;
/* count outlets of the type in a new array ending with null (entry i the
 * outlet i from the left), into *outlets; a count below 1 makes none. 0. */
KIV_EXPORT long patcherdomain_makeoutlets(t_object *x, long count, void ***outlets, const char *type) KIV_NOEXCEPT;
/* Resizes an array made above (the automatic leftmost inlet of a class
 * that has one is not counted): proxies appended numbered by index, or the
 * last ones deleted; a new array replaces the old. 0. */
KIV_EXPORT long patcherdomain_inlets_resize(t_object *x, long count, void ***inlets, long oldcount) KIV_NOEXCEPT;
/* The same for outlets (appended at the right, deleted from the right); a
 * count below 1 deletes them all and leaves no array. 0. */
KIV_EXPORT long patcherdomain_outlets_resize(t_object *x, long count, void ***outlets, long oldcount,
                                             const char *type) KIV_NOEXCEPT;
/* Frees the proxies and the array (an empty array is left alone): 0. */
KIV_EXPORT long patcherdomain_freeinlets(t_object *x, void **inlets) KIV_NOEXCEPT;
/* Frees the array only; the outlets stay the object's: 0. */
KIV_EXPORT long patcherdomain_freeoutlets(t_object *x, void **outlets) KIV_NOEXCEPT;

/* A class namespace: with factory data (a t_classfactory_fn) and no factory
 * registered for it yet, a factory is made and registered; object boxes and
 * comments are copied from "box" when it has no "newobj". The namespace's
 * "newobj" class, or null when it could not be copied. */
KIV_EXPORT struct kivclass *patcherdomain_namespace_init(struct symbol *name_space, void *factorydata) KIV_NOEXCEPT;
/* Registers the class in the namespace, not as a box class: the
 * registration's result. */
KIV_EXPORT long patcherdomain_class_register(struct symbol *name_space, struct kivclass *c) KIV_NOEXCEPT;

KIV_END_C

#endif
