/* An object that adds a box and a cord to its patcher the way the
 * interface does, through the patcher's controller as one undoable step:
 * [boxadder ID OUTLET X Y WORDS...] makes an object box of the words at X,
 * Y and joins outlet OUTLET of the box of that id to its first inlet, 300
 * ms after a bang, by its own clock, then posts "boxadder: added". The
 * clock hands the edit to the main thread's queue: a clock function runs
 * under the scheduler's lock, and making a box may register a class on
 * its first use, which must hold no lock. Once per
 * document: the box it made carries the scripting name "boxadder_added",
 * and a patcher that already holds one (a saved document opened again)
 * gets no other ("boxadder: already added"). */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    void *clock;
    t_symbol *source;
    long outlet;
    double x, y;
    char text[256];
} t_boxadder;

static t_kivclass *boxadder_class;

static t_object *boxadder_find(t_object *patcher, t_symbol *id, t_symbol *varname)
{
    for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box))
        if ((id && jbox_get_id(box) == id) || (varname && jbox_get_varname(box) == varname))
            return box;
    return NULL;
}

static void boxadder_add(t_boxadder *x, t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_jpatchercontroller *c = patcher ? (t_jpatchercontroller *)jpatcher_get_controller(patcher) : NULL;
    t_object *source = patcher ? boxadder_find(patcher, x->source, NULL) : NULL;
    if (!c || !source) {
        post("boxadder: no box %s", x->source->s_name);
        return;
    }
    if (boxadder_find(patcher, NULL, gensym("boxadder_added"))) {
        post("boxadder: already added");
        return;
    }
    t_dictionary *d = dictionary_new();
    t_atom rect[4];
    atom_setfloat(rect, x->x);
    atom_setfloat(rect + 1, x->y);
    atom_setfloat(rect + 2, 100);
    atom_setfloat(rect + 3, 22);
    dictionary_appendsym(d, gensym("kivclass"), gensym("newobj"));
    dictionary_appendstring(d, gensym("text"), x->text);
    dictionary_appendsym(d, gensym("varname"), gensym("boxadder_added"));
    dictionary_appendatoms(d, gensym("patching_rect"), 4, rect);
    jpatchercontroller_begintransaction(c, "add box and cord");
    t_object *made = jpatchercontroller_createobject(c, d, 0);
    if (made)
        jpatchercontroller_connectobjects(c, source, x->outlet, made, 0, NULL);
    jpatchercontroller_endtransaction(c);
    object_free(d);
    post(made ? "boxadder: added" : "boxadder: nothing made");
}

static void boxadder_tick(t_boxadder *x) { defer_low(x, TESTBUNDLE_METHOD(boxadder_add), NULL, 0, NULL); }

static void boxadder_bang(t_boxadder *x) { clock_delay(x->clock, 300); }

static void *boxadder_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_boxadder *x = (t_boxadder *)object_alloc(boxadder_class);
    if (!x)
        return NULL;
    x->clock = clock_new(x, TESTBUNDLE_METHOD(boxadder_tick));
    x->source = ac > 0 ? atom_getsym(av) : gensym("");
    x->outlet = ac > 1 ? (long)atom_getlong(av + 1) : 0;
    x->x = ac > 2 ? atom_getfloat(av + 2) : 0;
    x->y = ac > 3 ? atom_getfloat(av + 3) : 0;
    long size = sizeof x->text;
    char *text = x->text;
    if (ac > 4 && atom_gettext(ac - 4, av + 4, &size, &text, 0) != 0)
        x->text[0] = 0;
    return x;
}

static void boxadder_free(t_boxadder *x)
{
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("boxadder", TESTBUNDLE_METHOD(boxadder_new), TESTBUNDLE_METHOD(boxadder_free),
                              sizeof(t_boxadder), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(boxadder_bang), "bang", 0);
    class_register(gensym("box"), c);
    boxadder_class = c;
}
