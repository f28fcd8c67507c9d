/*
 * msgstack.h: the message stack and the message debugger.
 *
 * While message tracing is on, every send through an outlet leaves a node
 * on the sending thread's message stack (which object sent what message
 * with which atoms through which outlet, and which object receives it now)
 * and offers the debugger a stop before each receiver. A stop runs the
 * application's event loop inside the send (the stop loop) until the user
 * steps, continues or aborts. Viewers attach to a stack and read its nodes
 * through the methods and attributes of its classes.
 *
 * Threads: each thread pushes and pops only its own stack; the stack's
 * lock guards the node links because viewers on the main thread read them
 * meanwhile. The debugger's commands run on the main thread; its states
 * are plain bytes that the senders of every thread read.
 */
#ifndef KIV_MSGSTACK_H
#define KIV_MSGSTACK_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct atom;

/* The most atoms a node keeps of one send. */
#define MSG_STACK_MAXATOMS 256

/* One send on a message stack (nobox class "msg_stack_node"). */
typedef struct msg_stack_node {
    t_object ob;
    struct msg_stack_node *older;   /* added before; null for the base */
    struct msg_stack_node *newer;   /* added after; null for the top */
    struct symbol *message;
    long count;                     /* atoms kept, at most 256 */
    struct atom *atoms;             /* memory block of copies; null when count is 0 */
    t_object *source;               /* owner of the sending outlet */
    t_object *destination;          /* receiver now (an inlet's owner for an inlet) */
    long outletnum;                 /* position of the sending outlet */
    long inletnum;                  /* 0; handed to the patcher when shown */
    long watchpoint;                /* watchpoint number on the cord, 0 when none */
} t_msg_stack_node;

KIV_STATIC_ASSERT(offsetof(t_msg_stack_node, older) == 32, "links follow the header");
KIV_STATIC_ASSERT(offsetof(t_msg_stack_node, source) == 72, "source sixth field");
KIV_STATIC_ASSERT(sizeof(t_msg_stack_node) == 112, "header and ten words");

/* A thread's message stack (nobox class "msg_stack"). */
typedef struct msg_stack {
    t_object ob;
    void *thread;                   /* the owning thread (t_systhread) */
    long clients;                   /* attached viewers */
    t_msg_stack_node *base;         /* the outermost send, or null */
    t_msg_stack_node *top;          /* the innermost send, or null */
    void *lock;                     /* t_systhread_mutex guarding the links */
} t_msg_stack;

KIV_STATIC_ASSERT(offsetof(t_msg_stack, base) == 48, "base third field");
KIV_STATIC_ASSERT(sizeof(t_msg_stack) == 72, "header and five words");

/* ---- Stacks and nodes -------------------------------------------------- */

/* Makes the classes "msg_stack", "msg_stack_node" and "msg_stack_stats",
 * the stack table, and binds "__MSG_STACK_CURRENT__" to msg_stack_current.
 * Kernel start-up (or the first msg_stack_current); later calls do nothing. */
KIV_EXPORT void msg_stack_init(void) KIV_NOEXCEPT;
/* The calling thread's stack, made (and registered in the name space
 * "stack" under a unique name) on first use; null without memory. */
KIV_EXPORT t_msg_stack *msg_stack_current(void) KIV_NOEXCEPT;
/* A new empty stack; null without memory. Free with object_free. */
KIV_EXPORT t_msg_stack *msg_stack_new(void) KIV_NOEXCEPT;
KIV_EXPORT void msg_stack_free(t_msg_stack *x) KIV_NOEXCEPT;
/* Adds a node on top: destination (an inlet replaced by its owner; may be
 * null), message, count cut to 256, atoms copied. Registered in "stack"
 * when the stack has clients. The node, or null without memory. Owning
 * thread only. */
KIV_EXPORT t_msg_stack_node *msg_stack_push(t_msg_stack *x, t_object *destination,
                                            struct symbol *message, long ac, struct atom *av) KIV_NOEXCEPT;
/* A node filled the same way, linked nowhere. Free with object_free. */
KIV_EXPORT t_msg_stack_node *msg_stack_node_new(t_object *destination, struct symbol *message,
                                                long ac, struct atom *av) KIV_NOEXCEPT;
KIV_EXPORT void msg_stack_node_free(t_msg_stack_node *x) KIV_NOEXCEPT;
/* Viewer count up / down by one; 0. */
KIV_EXPORT long msg_stack_addclient(t_msg_stack *x) KIV_NOEXCEPT;
KIV_EXPORT long msg_stack_removeclient(t_msg_stack *x) KIV_NOEXCEPT;

/* ---- The senders' calls ----------------------------------------------------- */

/* Before each receiver: records it in the top node, tells the viewers and
 * stops (the stop loop) at a break connection or while stepping. 0. */
KIV_EXPORT long message_debug_outlet_target(t_msg_stack *x, void *ignored, void *connection) KIV_NOEXCEPT;
/* After the last receiver: removes and frees the top node; an empty stack
 * ends stepping, an abort and an automatic continue. 0. */
KIV_EXPORT long message_debug_pop_outlet(t_msg_stack *x, void *outlet) KIV_NOEXCEPT;
/* The stop loop: runs the application's event loop until a debugger
 * command ends it. Returns at once unless target flag 0x1 is set and the
 * caller is the main thread. */
KIV_EXPORT void msg_stack_traceloop(t_msg_stack *x) KIV_NOEXCEPT;
/* Shows the node's patch cord (the patcher's "linefromobjects", then
 * "pulsate"); the cord or null. Main thread. */
KIV_EXPORT t_object *msg_stack_node_hilite(t_msg_stack_node *x) KIV_NOEXCEPT;

/* ---- Queries of the calling thread's stack ------------------------------------- */

/* 1 when the object is the source or destination of the base node, or the
 * destination of another node; else 0. */
KIV_EXPORT long msg_stack_contains_object(t_object *x) KIV_NOEXCEPT;
/* The number of nodes. */
KIV_EXPORT long msg_stack_objectcount(void) KIV_NOEXCEPT;

/* ---- Debugger commands: main thread -------------------------------------------- */

KIV_EXPORT void msg_debug_step(void) KIV_NOEXCEPT;
KIV_EXPORT void msg_debug_continue(void) KIV_NOEXCEPT;
KIV_EXPORT void msg_debug_autocontinue(void) KIV_NOEXCEPT;
KIV_EXPORT void msg_debug_abort(void) KIV_NOEXCEPT;
KIV_EXPORT void msg_debug_pause(void) KIV_NOEXCEPT;
KIV_EXPORT void msg_debug_setautostep(long on) KIV_NOEXCEPT;
/* 1 while stopped in the stop loop with stepping on. */
KIV_EXPORT long msg_debug_canstep(void) KIV_NOEXCEPT;
/* 1 when tracing is on and the calling thread's stack has a node. */
KIV_EXPORT long msg_debug_canpause(void) KIV_NOEXCEPT;
/* The poll element's function: steps by itself when auto-step is due. */
KIV_EXPORT void msg_debug_pollautostep(void *stack, t_object *element) KIV_NOEXCEPT;

KIV_END_C

#endif
