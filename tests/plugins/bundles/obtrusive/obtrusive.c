/* A box that reports trouble the way that wants to be seen: a bang calls
 * object_error_obtrusive for the box ("trouble in the patcher") once its
 * patcher shows in a visible view (looked for every 50 ms, for at most a
 * minute), then posts "obtrusive: reported"; made as [obtrusive outside],
 * it reports at once for no object at all ("trouble outside"). */
#include "../common/testbundle.h"
#include "kiv/objectreveal.h"

typedef struct {
    t_object ob;
    long outside;
    long tries;
    void *clock;
} t_obtrusive;

static t_kivclass *obtrusive_class;

static void obtrusive_tick(t_obtrusive *x)
{
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : NULL;
    if (!(view && patcherview_get_visible(view)) && ++x->tries < 1200) {
        clock_delay(x->clock, 50);
        return;
    }
    object_error_obtrusive(&x->ob, "trouble %s", "in the patcher");
    post("obtrusive: reported");
}

static void *obtrusive_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_obtrusive *x = (t_obtrusive *)object_alloc(obtrusive_class);
    if (x) {
        x->outside = ac > 0 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("outside");
        x->clock = clock_new(x, TESTBUNDLE_METHOD(obtrusive_tick));
    }
    return x;
}

static void obtrusive_free(t_obtrusive *x)
{
    if (x->clock)
        object_free(x->clock);
}

static void obtrusive_bang(t_obtrusive *x)
{
    if (x->outside)
        object_error_obtrusive(NULL, "trouble %s", "outside");
    else
        clock_delay(x->clock, 0);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("obtrusive", TESTBUNDLE_METHOD(obtrusive_new), TESTBUNDLE_METHOD(obtrusive_free), sizeof(t_obtrusive), NULL,
                              A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(obtrusive_bang), "bang", 0);
    class_register(gensym("box"), c);
    obtrusive_class = c;
}
