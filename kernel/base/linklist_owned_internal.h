// Freeing a list that its owner alone can reach, such as a table's slot
// list, without the steps an object others may know of needs.
#ifndef KIV_KERNEL_BASE_LINKLIST_OWNED_INTERNAL_H
#define KIV_KERNEL_BASE_LINKLIST_OWNED_INTERNAL_H

#include "kiv/linklist.h"

// Frees a plain list of the kernel's list class that no walk is going
// through and that nothing but its owner points at: its element records,
// its lock and its memory, as freeing it would, but without the rounds
// freeobject makes for an object that could be registered, listened to or
// asked about (a plain list can be none of these). Each thing the list
// does not keep is handed to release (a memory block to sysmem_freeptr)
// once the list's lock is given back; each thing it keeps goes to kept
// (unless null) under the lock, which it must not take again. False, with
// nothing done, for any other list.
bool linklist_free_owned(t_linklist *x, void (*release)(void *thing), void (*kept)(void *thing));

#endif
