/* Computer keys for documents run without a window: "down <character>
 * <code> [<modifiers> [<platform-independent code>]]" presses a key and
 * "up ..." releases it, as the toolkit tells the program of a key in a
 * patcher's window. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
} t_keypress;

static t_kivclass *keypress_class;

static t_atom_long keypress_arg(long ac, t_atom *av, long i) { return i < ac && av ? atom_getlong(av + i) : 0; }

static void keypress_down(t_keypress *x, t_symbol *s, long ac, t_atom *av)
{
    (void)x;
    (void)s;
    kiv_unicodekeydown(keypress_arg(ac, av, 0), keypress_arg(ac, av, 1), keypress_arg(ac, av, 2),
                       keypress_arg(ac, av, 3));
}

static void keypress_up(t_keypress *x, t_symbol *s, long ac, t_atom *av)
{
    (void)x;
    (void)s;
    kiv_unicodekeyup(keypress_arg(ac, av, 0), keypress_arg(ac, av, 1), keypress_arg(ac, av, 2),
                     keypress_arg(ac, av, 3));
}

static void *keypress_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return object_alloc(keypress_class);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("keypress", TESTBUNDLE_METHOD(keypress_new), NULL, sizeof(t_keypress), NULL, A_GIMME,
                              0);
    class_addmethod(c, TESTBUNDLE_METHOD(keypress_down), "down", A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(keypress_up), "up", A_GIMME, 0);
    class_register(gensym("box"), c);
    keypress_class = c;
}
