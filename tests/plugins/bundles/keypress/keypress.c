/* Computer keys for documents run without a window: "down <character>
 * <code> [<modifiers> [<platform-independent code>]]" presses a key and
 * "up ..." releases it, as the toolkit tells the program of a key in a
 * patcher's window. "focus <box name>" makes the named box of the
 * patcher the learning focus of a view linked to it, as a patcher window
 * with that box selected would be for mapping mode. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_object *focus;
} t_keyview;

typedef struct {
    t_object ob;
    t_object *patcher;
    t_keyview *view;
} t_keypress;

static t_kivclass *keypress_class;
static t_kivclass *keyview_class;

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

/* The view's answers to the mappings. */
static void *keyview_focus(t_keyview *v) { return v->focus; }
static void keyview_setfocus(t_keyview *v, t_object *box)
{
    (void)v;
    (void)box;
}
static void keyview_enabled(t_keyview *v, long on, t_symbol *type, void *colour)
{
    (void)v;
    (void)on;
    (void)type;
    (void)colour;
}

/* The patcher's changes, which a window would redraw: nothing to draw. */
static void keyview_changed(t_keyview *v, t_symbol *s, void *a, void *b)
{
    (void)v;
    (void)s;
    (void)a;
    (void)b;
}

static void keypress_focus(t_keypress *x, t_symbol *name)
{
    if (!x->patcher && object_obex_lookup(x, gensym("#P"), &x->patcher) != 0)
        x->patcher = NULL;
    if (!x->patcher)
        return;
    if (!x->view) {
        x->view = (t_keyview *)object_alloc(keyview_class);
        if (!x->view)
            return;
        jpatcher_linkview(x->patcher, &x->view->ob);
    }
    x->view->focus = jpatcher_getnamedbox(x->patcher, name);
}

static void keypress_free(t_keypress *x)
{
    if (x->view) {
        jpatcher_unlinkview(x->patcher, &x->view->ob);
        object_free(x->view);
    }
}

static void *keypress_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_keypress *x = (t_keypress *)object_alloc(keypress_class);
    if (x) {
        x->patcher = NULL;
        x->view = NULL;
    }
    return x;
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *v = class_new("keypress_view", NULL, NULL, sizeof(t_keyview), NULL, 0);
    class_addmethod(v, TESTBUNDLE_METHOD(keyview_focus), "getlearningfocusbox", A_CANT, 0);
    class_addmethod(v, TESTBUNDLE_METHOD(keyview_setfocus), "setlearningfocusbox", A_CANT, 0);
    class_addmethod(v, TESTBUNDLE_METHOD(keyview_enabled), "mappingenabled", A_CANT, 0);
    class_addmethod(v, TESTBUNDLE_METHOD(keyview_changed), "patchernotify", A_CANT, 0);
    class_register(gensym("nobox"), v);
    keyview_class = v;

    t_kivclass *c = class_new("keypress", TESTBUNDLE_METHOD(keypress_new), TESTBUNDLE_METHOD(keypress_free),
                              sizeof(t_keypress), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(keypress_down), "down", A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(keypress_up), "up", A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(keypress_focus), "focus", A_SYM, 0);
    class_register(gensym("box"), c);
    keypress_class = c;
}
