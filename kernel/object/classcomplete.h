// A class registered at start-up with only part of its messages, the rest
// added the first time they may be needed. A class with hundreds of
// messages that a run may never send (the application's own) is
// registered in its place in the start-up, with its attributes and every
// message added elsewhere (registration hooks), and its own families of
// messages are added by its completion:
// - on the main thread, when a search by name finds nothing (message
//   sending, object_method and its kin, getfn, class_method, class_mess,
//   method objects by name), or when the class's method table is asked for
//   (class_extra_lookup of "methods": the listings); the kernel's own
//   probes for the class-wide attribute accessors ("attr_get",
//   "attr_gettarget", "attr_getnames") do not complete it, and their
//   answers are asked again once it is complete;
// - on any other thread, before the first search or look-up of the class's
//   tables of any kind: the thread asks the main thread through its queue
//   and waits, holding no ranked lock, as a class registered on first use
//   does (see class_seams.h). So no other thread reads the tables while
//   they change, and the main thread's own searches read tables only it
//   writes.
// A completion runs once, on the main thread, under the class build lock,
// and adds messages as while the class was being built (the messages'
// sticky attributes are put off, the message list grows in steps); the
// list the instances point into is kept. Attributes are never added by a
// completion. A subclass of an incomplete class completes it first.
#ifndef KIV_KERNEL_OBJECT_CLASSCOMPLETE_H
#define KIV_KERNEL_OBJECT_CLASSCOMPLETE_H

#include "kiv/class.h"
#include "kiv/symbol.h"

// Puts off `complete`, which adds the rest of the messages of the
// registered class c. Main thread, at start-up. At most eight classes
// wait for their completion at once; past that, c is completed now.
void class_complete_later(t_kivclass *c, const char *label, void (*complete)());
// True while c's completion has not run. Any thread.
bool class_completion_pending(const t_kivclass *c) noexcept;
// Runs c's completion if it is pending (see above for threads). Any thread.
void class_complete(t_kivclass *c) noexcept;

#endif
