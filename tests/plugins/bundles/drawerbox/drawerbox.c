/* An object that shows a patcher of its own in its window's drawer, as
 * the sidebar shows its tabs: [drawerbox WIDTH], 100 ms after a bang (or
 * any number), by
 * its own clock handed to the main thread, gives its patcher's view a
 * drawer controller whose "drawerwidth" is WIDTH and sends the view
 * "opendrawerwithpatcherview" with a view (without a window) of a new
 * patcher holding one box, then posts "drawerbox: opened". The
 * controller goes with the view, and takes the drawer's patcher (and so
 * its view) with it. A patcher without a view yet is tried again, at
 * most 50 times. [drawerbox open] gives no controller and no view: it
 * marks its patcher a help patcher, as opening it as help does, asks the
 * view to open its drawer on what the window offers, as a sidebar's
 * button would, and posts whether the drawer opened. */
#include <stddef.h>

#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_atom_long drawerwidth;
    t_object *activeview;
    t_symbol *activeviewname;
    t_object *patcher;
} t_drawerboxcontroller;

typedef struct {
    t_object ob;
    void *clock;
    t_atom_long width;
    long tries;
    char plain;
} t_drawerbox;

static t_kivclass *drawerbox_class;
static t_kivclass *drawerboxcontroller_class;

static void drawerboxcontroller_free(t_drawerboxcontroller *x)
{
    if (x->patcher)
        object_free(x->patcher);
    x->patcher = NULL;
    x->activeview = NULL;
}

static t_drawerboxcontroller *drawerboxcontroller_new(t_atom_long width)
{
    t_drawerboxcontroller *x = (t_drawerboxcontroller *)object_alloc(drawerboxcontroller_class);
    if (!x)
        return NULL;
    x->drawerwidth = width;
    x->activeview = NULL;
    x->activeviewname = gensym("");
    x->patcher = NULL;
    return x;
}

static void drawerbox_open(t_drawerbox *x, t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : NULL;
    if (!view) {
        if (++x->tries < 50)
            clock_delay(x->clock, 100);
        else
            post("drawerbox: no view");
        return;
    }
    if (x->plain) {
        object_attr_setlong(patcher, gensym("ishelpfile"), 1);
        object_method(view, gensym("opendrawerwithpatcherview"));
        post(object_attr_getlong(view, gensym("patcherdraweropen")) ? "drawerbox: opened" : "drawerbox: not opened");
        return;
    }
    t_drawerboxcontroller *c = drawerboxcontroller_new(x->width);
    if (!c) {
        post("drawerbox: no controller");
        return;
    }
    c->patcher = (t_object *)object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, NULL);
    if (c->patcher)
        newobject_sprintf(c->patcher, "@kivclass newobj @text \"%s\" @patching_rect 10. 10. 100. 22.", "print drawer");
    t_atom args[2];
    atom_setobj(args, c->patcher);
    atom_setsym(args + 1, gensym(""));
    t_object *drawerview =
        c->patcher ? (t_object *)object_new_typed(gensym("nobox"), gensym("patcherview"), 2, args) : NULL;
    object_attr_setobj(view, gensym("drawercontroller"), &c->ob);
    if (!drawerview) {
        post("drawerbox: no drawer view");
        return;
    }
    object_method(view, gensym("opendrawerwithpatcherview"), drawerview);
    post(object_attr_getlong(view, gensym("patcherdraweropen")) ? "drawerbox: opened" : "drawerbox: not opened");
}

static void drawerbox_tick(t_drawerbox *x) { defer_low(x, TESTBUNDLE_METHOD(drawerbox_open), NULL, 0, NULL); }

static void drawerbox_bang(t_drawerbox *x) { clock_delay(x->clock, 100); }

static void drawerbox_int(t_drawerbox *x, t_atom_long n)
{
    (void)n;
    drawerbox_bang(x);
}

static void *drawerbox_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_drawerbox *x = (t_drawerbox *)object_alloc(drawerbox_class);
    if (!x)
        return NULL;
    x->clock = clock_new(x, TESTBUNDLE_METHOD(drawerbox_tick));
    x->plain = ac > 0 && atom_gettype(av) == A_SYM && atom_getsym(av) == gensym("open");
    x->width = ac > 0 && !x->plain ? atom_getlong(av) : 200;
    x->tries = 0;
    return x;
}

static void drawerbox_free(t_drawerbox *x)
{
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *d = class_new("drawerboxcontroller", NULL, TESTBUNDLE_METHOD(drawerboxcontroller_free),
                              sizeof(t_drawerboxcontroller), NULL, 0, 0);
    class_addattr(d, attr_offset_new("drawerwidth", gensym("long"), 0, NULL, NULL,
                                     offsetof(t_drawerboxcontroller, drawerwidth)));
    class_addattr(d, attr_offset_new("activeview", gensym("object"), 0, NULL, NULL,
                                     offsetof(t_drawerboxcontroller, activeview)));
    class_addattr(d, attr_offset_new("activeviewname", gensym("symbol"), 0, NULL, NULL,
                                     offsetof(t_drawerboxcontroller, activeviewname)));
    class_register(gensym("nobox"), d);
    drawerboxcontroller_class = d;

    t_kivclass *c = class_new("drawerbox", TESTBUNDLE_METHOD(drawerbox_new), TESTBUNDLE_METHOD(drawerbox_free),
                              sizeof(t_drawerbox), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(drawerbox_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(drawerbox_int), "int", A_LONG, 0);
    class_register(gensym("box"), c);
    drawerbox_class = c;
}
