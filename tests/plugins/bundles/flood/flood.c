/* A box that posts many rows at once: "flood [n]" posts "flood 0" ...
 * "flood n-1" (n: 20000 by default) with post() in its one bang method,
 * faster than any console drains them. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_atom_long count;
} t_flood;

static t_kivclass *flood_class;

static void *flood_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_flood *x = (t_flood *)object_alloc(flood_class);
    if (x)
        x->count = ac > 0 ? atom_getlong(av) : 20000;
    return x;
}

static void flood_bang(t_flood *x)
{
    for (t_atom_long i = 0; i < x->count; ++i)
        post("flood %lld", (long long)i);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("flood", TESTBUNDLE_METHOD(flood_new), NULL, sizeof(t_flood), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(flood_bang), "bang", 0);
    class_register(gensym("box"), c);
    flood_class = c;
}
