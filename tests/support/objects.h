// Test objects: plain nobox classes and unwiring an object's outlets.
#ifndef KIV_TESTS_SUPPORT_OBJECTS_H
#define KIV_TESTS_SUPPORT_OBJECTS_H

#include "kiv/class.h"
#include "kiv/object.h"

namespace kivtest {

// A class of test objects with no new or free method, made and registered
// under "nobox" on the first call (add, when given, gives it its methods
// and attributes first); the registered class on every later call.
t_kivclass *nobox_class(const char *name, long size, void (*add)(t_kivclass *) = nullptr);

// Removes every connection of the object's outlets.
void disconnect_all(t_object *x);

}  // namespace kivtest

#endif
