/* An object with one inlet and one outlet of the type its argument names,
 * as a signal or matrix object has: [typedout signal], [typedout zin_matrix];
 * without an argument a message outlet. A cord from the outlet takes the
 * look of that type; the inlet takes anything. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    void *out;
} t_typedout;

static t_kivclass *typedout_class;

static void *typedout_new(t_symbol *type)
{
    t_typedout *x = (t_typedout *)object_alloc(typedout_class);
    if (!x)
        return NULL;
    x->out = outlet_new(x, type && type != gensym("") ? type->s_name : NULL);
    return x;
}

static void typedout_bang(t_typedout *x) { outlet_bang(x->out); }

/* Its inlet takes anything, so that a cord of any type may end there. */
static void typedout_anything(t_typedout *x, t_symbol *s, long ac, t_atom *av)
{
    (void)x;
    (void)s;
    (void)ac;
    (void)av;
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("typedout", TESTBUNDLE_METHOD(typedout_new), NULL, sizeof(t_typedout), NULL,
                              A_DEFSYM, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(typedout_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(typedout_anything), "anything", A_GIMME, 0);
    class_register(gensym("box"), c);
    typedout_class = c;
}
