// The developer test classes "obex_tester" and "obex_tester_subclass".
#ifndef KIV_KERNEL_OBJECT_OBEXTESTER_INTERNAL_H
#define KIV_KERNEL_OBJECT_OBEXTESTER_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

struct class_deferred_name;

// Leaves both classes to be made and registered (nobox) when first asked
// for: obex_init, main thread.
void obex_tester_defer();
// Every (name space, name) that build registers (a static table), and
// whether it ran (tests).
const class_deferred_name *obex_tester_names(long *count);
bool obex_tester_built();

extern "C" {
// Makes and registers (nobox) both classes now unless they are: on the main
// thread, where another thread after obex_init waits for them to be made.
// A second call does nothing.
KIV_EXPORT void obex_tester_init(void) KIV_NOEXCEPT;
// The constructors (creation dictionary as the first atom, class flag 0x4):
// null unless av[0] holds a dictionary. The subclass's runs the tester's and
// sets "anotherattrint" to 93. The caller owns the object.
KIV_EXPORT void *obex_tester_new(t_symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT void *obex_tester_subclass_new(t_symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
}

#endif
