/* An object that moves a box of its patcher the way the interface does,
 * through the patcher's controller as one undoable step: [boxmover ID X Y]
 * (or [boxmover ID X Y W H]) moves the box of that id to X, Y (and gives it
 * W, H) 300 ms after a bang, by its own clock, then posts "boxmover: moved
 * ID". A number given as the word "nan" is NaN, as an object that computes
 * a rectangle badly would pass it. */
#include <math.h>

#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    void *clock;
    t_symbol *target;
    double values[4];
    long count;
} t_boxmover;

static t_kivclass *boxmover_class;

static t_object *boxmover_find(t_object *patcher, t_symbol *id)
{
    for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box))
        if (jbox_get_id(box) == id)
            return box;
    return NULL;
}

static void boxmover_tick(t_boxmover *x)
{
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_object *box = patcher ? boxmover_find(patcher, x->target) : NULL;
    t_jpatchercontroller *c = patcher ? (t_jpatchercontroller *)jpatcher_get_controller(patcher) : NULL;
    if (!box || !c) {
        post("boxmover: no box %s", x->target->s_name);
        return;
    }
    t_rect r;
    jbox_get_patching_rect(box, &r);
    r.x = x->values[0];
    r.y = x->values[1];
    if (x->count >= 4) {
        r.width = x->values[2];
        r.height = x->values[3];
    }
    t_atom target;
    atom_setobj(&target, box);
    jpatchercontroller_setboxrect(c, 1, &target, gensym("patching_rect"), &r);
    post("boxmover: moved %s", x->target->s_name);
}

static void boxmover_bang(t_boxmover *x) { clock_delay(x->clock, 300); }

static void *boxmover_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_boxmover *x = (t_boxmover *)object_alloc(boxmover_class);
    if (!x)
        return NULL;
    x->clock = clock_new(x, TESTBUNDLE_METHOD(boxmover_tick));
    x->target = ac > 0 ? atom_getsym(av) : gensym("");
    for (long i = 1; i < ac && x->count < 4; ++i) {
        const t_atom *a = av + i;
        x->values[x->count++] = atom_gettype(a) == A_SYM && atom_getsym(a) == gensym("nan") ? NAN : atom_getfloat(a);
    }
    return x;
}

static void boxmover_free(t_boxmover *x)
{
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("boxmover", TESTBUNDLE_METHOD(boxmover_new), TESTBUNDLE_METHOD(boxmover_free),
                              sizeof(t_boxmover), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(boxmover_bang), "bang", 0);
    class_register(gensym("box"), c);
    boxmover_class = c;
}
