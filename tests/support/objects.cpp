/*
 * Builds bare test classes, looked up by name first, and unwires objects.
 */
#include "tests/support/objects.h"

#include "kiv/outlet.h"
#include "kiv/symbol.h"

namespace kivtest {

t_kivclass *nobox_class(const char *name, long size, void (*add)(t_kivclass *))
{
    // On a hit, size and add are ignored: the first call for a name settles both.
    if (t_kivclass *c = class_getifloaded(gensym("nobox"), gensym(name)))
        return c;
    t_kivclass *c = class_new(name, nullptr, nullptr, size, nullptr, 0);
    if (add)
        add(c);
    class_register(gensym("nobox"), c);
    return c;
}

void disconnect_all(t_object *x)
{
    for (long i = 0; i < outlet_count(x); i++) {
        void *o = outlet_nth(x, i);
        // Asks afresh after each removal, until outlet_get gives null.
        while (void *r = outlet_get(o))
            outlet_rm(o, r);
    }
}

}  // namespace kivtest
