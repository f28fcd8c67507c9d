/*
 * dll.h: doubly linked node objects.
 *
 * A dll node is an object of the class "dll" (made at start-up, in no name
 * space) with links to its neighbours and two payload words for its user;
 * outlets chain their connections with them. Freeing a node (object_free)
 * always unlinks it from its neighbours.
 *
 * Threads: nodes have no lock; the chain's owner serialises every use.
 */
#ifndef KIV_DLL_H
#define KIV_DLL_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _dll {
    t_object ob;
    struct _dll *prev;
    struct _dll *next;
    void *data1;        /* filled by the node's user */
    void *data2;
    t_ptr_int extra;    /* 0 when made */
} t_dll;

KIV_STATIC_ASSERT(offsetof(t_dll, prev) == 32, "links follow the object header");
KIV_STATIC_ASSERT(offsetof(t_dll, data1) == 48, "payload after the links");
KIV_STATIC_ASSERT(sizeof(t_dll) == 72, "header and five words");

/* A new node linked in as prev's next (prev may be null), its next null.
 * A node that followed prev before is no longer reached from prev. Null
 * when the node cannot be made. The caller owns it (object_free). */
KIV_EXPORT t_dll *dll_new(t_dll *prev) KIV_NOEXCEPT;
/* The class's free method: links the node's neighbours to each other;
 * gives its prev. */
KIV_EXPORT t_dll *dll_free(t_dll *x) KIV_NOEXCEPT;

KIV_END_C

#endif
