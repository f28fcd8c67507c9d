// A start-up step's family of classes left until one of its names is first
// asked for (see class_seams.h for how deferred set-ups run): the step
// keeps its place in the start-up and only records the set-up.
#ifndef KIV_KERNEL_OBJECT_CLASSDEFER_H
#define KIV_KERNEL_OBJECT_CLASSDEFER_H

#include "kernel/object/class_seams.h"

// Defers `build` as class_defer_build does, once a process: a host started
// again finds the family deferred or built already. Main thread, at
// start-up.
void class_defer_build_once(const char *label, const class_deferred_name *names, long count, void (*build)());
// For a caller that needs the family at once (its classes by pointer):
// runs its pending set-up, or `build` itself when none is pending (a build
// returns at once when its classes stand). Main thread.
void class_deferred_ensure(const class_deferred_name *names, long count, void (*build)());

#endif
