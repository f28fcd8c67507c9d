/* Objects for typing and clicking in a patcher window, built on the
 * exported interface alone:
 *   tmetro [interval]  an object box class whose name no other class
 *                      begins with, so that "tmet" completes to it; it
 *                      keeps its interval ("int" sets it) and has one
 *                      inlet and one outlet.
 *   tmetroclick        a user-interface box drawn as a dark square. A
 *                      press posts "tmetroclick: down X Y MODS" (the point
 *                      in the box and the modifier bits) and adds one to
 *                      its saved attribute "presses" through the patcher's
 *                      controller, as one undoable step.
 * The bundle is loaded for "tmetro", which a document makes first; it puts
 * "tmetro" into the table of known object names, as a start-up file does
 * for the objects of a package, so that typing completes it. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_atom_long interval;
    void *out;
} t_tmetro;

typedef struct {
    t_jbox box;
    t_atom_long presses;
} t_tmetroclick;

static t_kivclass *tmetro_class;
static t_kivclass *tmetroclick_class;

static void *tmetro_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_tmetro *x = (t_tmetro *)object_alloc(tmetro_class);
    if (!x)
        return NULL;
    x->interval = ac > 0 ? atom_getlong(av) : 5;
    x->out = outlet_new(x, NULL);
    return x;
}

static void tmetro_int(t_tmetro *x, t_atom_long n) { x->interval = n; }

static void *tmetroclick_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_tmetroclick *x = (t_tmetroclick *)object_alloc(tmetroclick_class);
    if (!x)
        return NULL;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return NULL;
    }
    x->box.object = (t_object *)x;
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, (t_dictionary *)atom_getobj(av + 1));
    jbox_ready(&x->box);
    return x;
}

static void tmetroclick_free(t_tmetroclick *x) { jbox_free(&x->box); }

static void tmetroclick_paint(t_tmetroclick *x, t_object *view)
{
    t_rect r;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g || jbox_get_rect_for_view((t_object *)x, view, &r) != 0)
        return;
    jgraphics_set_source_rgba(g, 0.2, 0.2, 0.3, 1.0);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

static void tmetroclick_mousedown(t_tmetroclick *x, t_object *view, t_pt pt, long modifiers)
{
    (void)view;
    post("tmetroclick: down %.0f %.0f %ld", pt.x, pt.y, modifiers);
    t_object *patcher = jbox_get_patcher((t_object *)x);
    t_jpatchercontroller *c = patcher ? (t_jpatchercontroller *)jpatcher_get_controller(patcher) : NULL;
    if (!c)
        return;
    t_atom target, value;
    atom_setobj(&target, x);
    atom_setlong(&value, x->presses + 1);
    jpatchercontroller_setattr(c, 1, &target, gensym("presses"), -1, 1, &value);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("tmetro", TESTBUNDLE_METHOD(tmetro_new), NULL, sizeof(t_tmetro), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(tmetro_int), "int", A_LONG, 0);
    class_register(gensym("box"), c);
    tmetro_class = c;
    nametab_add(gensym("tmetro"), gensym("tmetro"), NULL, NULL);

    c = class_new("tmetroclick", TESTBUNDLE_METHOD(tmetroclick_new), TESTBUNDLE_METHOD(tmetroclick_free),
                  sizeof(t_tmetroclick), NULL, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(tmetroclick_paint), "paint", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(tmetroclick_mousedown), "mousedown", A_CANT, 0);
    class_addattr(c, attr_offset_new("presses", gensym("long"), 0, NULL, NULL, offsetof(t_tmetroclick, presses)));
    class_attr_addattr_parse(c, "presses", "save", gensym("long"), 0, "1");
    class_register(gensym("box"), c);
    tmetroclick_class = c;
}
