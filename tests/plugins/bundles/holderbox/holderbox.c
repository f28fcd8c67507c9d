/* A patcher shown in a patcher holder steered by a controller: [holderbox],
 * 100 ms after a bang (by its own clock handed to the main thread), makes
 * a patcher of one box ("t b" at 40, 40 in a rectangle at 300, 200 of
 * 240 x 160 on the screen), shows it in a "jpatcherholder" view with
 * itself as the target and a controller, and posts "holderbox: shown".
 * The controller captions every box "Pick me", answers the first click on
 * a box with 1 (closing the holder) and later ones with 0, and posts
 * "holderbox: click <answer>" and "holderbox: invisaction"; after the first
 * close the holder is shown again 300 ms later. The box posts
 * "holderbox: showtarget" when the holder tells it. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    long clicks;
} t_holdercontroller;

typedef struct {
    t_object ob;
    void *clock;
    t_object *patcher;
    t_object *view;
    t_holdercontroller *controller;
    long shows;
} t_holderbox;

static t_kivclass *holderbox_class, *controller_class;
static t_holderbox *holderbox_last;

static t_kiv_err controller_trackaction(t_holdercontroller *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    (void)x;
    (void)s;
    (void)ac;
    (void)av;
    atom_setsym(rv, gensym("Pick me"));
    return 0;
}

static t_kiv_err controller_clickaction(t_holdercontroller *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    (void)s;
    (void)ac;
    (void)av;
    const long answer = x->clicks++ == 0 ? 1 : 0;
    post("holderbox: click %ld", answer);
    atom_setlong(rv, answer);
    return 0;
}

static t_kiv_err controller_invisaction(t_holdercontroller *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    (void)x;
    (void)s;
    (void)ac;
    (void)av;
    (void)rv;
    post("holderbox: invisaction");
    /* Shown again once, to be closed by a click outside. */
    if (holderbox_last && holderbox_last->shows == 1)
        clock_delay(holderbox_last->clock, 300);
    return 0;
}

static t_kiv_err holderbox_showtarget(t_holderbox *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    (void)x;
    (void)s;
    (void)ac;
    (void)av;
    (void)rv;
    post("holderbox: showtarget");
    return 0;
}

static void holderbox_open(t_holderbox *x, t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    if (!x->view) {
        x->patcher = (t_object *)object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, NULL);
        x->controller = (t_holdercontroller *)object_alloc(controller_class);
        if (!x->patcher || !x->controller) {
            post("holderbox: no patcher");
            return;
        }
        x->controller->clicks = 0;
        newobject_sprintf(x->patcher, "@kivclass newobj @text \"%s\" @patching_rect 40. 40. 60. 22.", "t b");
        t_rect r = {300, 200, 240, 160};
        jpatcher_set_rect(x->patcher, &r);
        t_atom args[4];
        atom_setobj(args, x->patcher);
        atom_setsym(args + 1, gensym("jpatcherholder"));
        atom_setobj(args + 2, x);
        atom_setobj(args + 3, x->controller);
        x->view = (t_object *)object_new_typed(gensym("nobox"), gensym("patcherview"), 4, args);
        if (!x->view) {
            post("holderbox: no holder");
            return;
        }
    }
    object_method(x->view, gensym("vis"));
    x->shows++;
    post("holderbox: shown");
}

static void holderbox_tick(t_holderbox *x) { defer_low(x, TESTBUNDLE_METHOD(holderbox_open), NULL, 0, NULL); }

static void holderbox_bang(t_holderbox *x) { clock_delay(x->clock, 100); }

static void *holderbox_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_holderbox *x = (t_holderbox *)object_alloc(holderbox_class);
    if (!x)
        return NULL;
    x->clock = clock_new(x, TESTBUNDLE_METHOD(holderbox_tick));
    x->patcher = NULL;
    x->view = NULL;
    x->controller = NULL;
    x->shows = 0;
    holderbox_last = x;
    return x;
}

static void holderbox_free(t_holderbox *x)
{
    if (holderbox_last == x)
        holderbox_last = NULL;
    if (x->view)
        object_free(x->view);
    if (x->patcher)
        object_free(x->patcher);
    if (x->controller)
        object_free(x->controller);
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *k = class_new("holderboxcontroller", NULL, NULL, sizeof(t_holdercontroller), NULL, 0, 0);
    class_addmethod(k, TESTBUNDLE_METHOD(controller_trackaction), "trackaction", A_GIMMEBACK, 0);
    class_addmethod(k, TESTBUNDLE_METHOD(controller_clickaction), "clickaction", A_GIMMEBACK, 0);
    class_addmethod(k, TESTBUNDLE_METHOD(controller_invisaction), "invisaction", A_GIMMEBACK, 0);
    class_register(gensym("nobox"), k);
    controller_class = k;

    t_kivclass *c = class_new("holderbox", TESTBUNDLE_METHOD(holderbox_new), TESTBUNDLE_METHOD(holderbox_free),
                              sizeof(t_holderbox), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(holderbox_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(holderbox_showtarget), "showtarget", A_GIMMEBACK, 0);
    class_register(gensym("box"), c);
    holderbox_class = c;
}
