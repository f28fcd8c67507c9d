// Cross-file internals of the linked list.
#ifndef KIV_KERNEL_BASE_LINKLIST_INTERNAL_H
#define KIV_KERNEL_BASE_LINKLIST_INTERNAL_H

#include "kiv/class.h"
#include "kiv/linklist.h"

extern "C" {
// Makes the nobox class "linklist" (instance body not zeroed, every method
// a direct call, code 9). Called once by obex_init, before the hash-table
// classes; registering the class is obex_init's step. Main thread.
KIV_EXPORT void linklist_initclass(void) KIV_NOEXCEPT;
}

// The class made by linklist_initclass; null before it ran. Any thread.
t_kivclass *linklist_class(void);

// Calls a walk function as fun(a, b): the one place where a function
// handed over as a `method` is called at its two-pointer type.
void *linklist_callfun(method fun, void *a, void *b);

// Calls fn(thing, index, context) for every non-null thing, head to tail
// (the index counts every element), while holding the list's read lock the
// whole time: fn must not use the list. Stops when fn answers true. Nothing
// for a null list.
typedef bool (*linklist_visit_fn)(void *thing, t_atom_long index, void *context);
void linklist_each_locked(t_linklist *x, linklist_visit_fn fn, void *context);

#endif
