/* An object that sends its patcher messages, as a message box wired to a
 * thispatcher does: [patchscript window flags float | window exec] sends
 * each message between the bars 100 ms after a bang, by its own clock,
 * then posts "patchscript: sent N". */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    void *clock;
    long count;
    t_atom atoms[64];
} t_patchscript;

static t_kivclass *patchscript_class;

static void patchscript_tick(t_patchscript *x)
{
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    if (!patcher)
        return;
    long sent = 0;
    for (long i = 0; i < x->count;) {
        long end = i;
        while (end < x->count && !(atom_gettype(x->atoms + end) == A_SYM && atom_getsym(x->atoms + end) == gensym("|")))
            ++end;
        if (end > i && atom_gettype(x->atoms + i) == A_SYM) {
            object_method_typed(patcher, atom_getsym(x->atoms + i), end - i - 1, x->atoms + i + 1, NULL);
            ++sent;
        }
        i = end + 1;
    }
    post("patchscript: sent %ld", sent);
}

static void patchscript_bang(t_patchscript *x) { clock_delay(x->clock, 100); }

static void *patchscript_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_patchscript *x = (t_patchscript *)object_alloc(patchscript_class);
    if (!x)
        return NULL;
    x->clock = clock_new(x, TESTBUNDLE_METHOD(patchscript_tick));
    for (long i = 0; i < ac && x->count < 64; ++i)
        x->atoms[x->count++] = av[i];
    return x;
}

static void patchscript_free(t_patchscript *x)
{
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("patchscript", TESTBUNDLE_METHOD(patchscript_new),
                              TESTBUNDLE_METHOD(patchscript_free), sizeof(t_patchscript), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(patchscript_bang), "bang", 0);
    class_register(gensym("box"), c);
    patchscript_class = c;
}
