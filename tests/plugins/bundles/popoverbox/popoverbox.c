/* A patcher shown as a popover for an item of its window's toolbars:
 * [popoverbox COMMAND INSIDE], 100 ms after a bang (by its own clock handed
 * to the main thread), makes a patcher of one box ("print inside", 160 x
 * 80), shows it in a "jpopupholder" view with an arrow, closed by a click
 * outside, following its window's right and bottom edges and opening from
 * the item of COMMAND of its own patcher's view: into the window when
 * INSIDE is 1 or missing, away from it when INSIDE is 0; and posts where
 * the item stands ("popoverbox: item X Y W H on bar B") and then
 * "popoverbox: shown". When the popover closes it posts
 * "popoverbox: closed". A patcher without a view yet is tried again, at
 * most 50 times. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    void *clock;
    t_symbol *command;
    t_object *patcher;
    t_object *view;
    long tries;
    long shown;
    long inside;
} t_popoverbox;

static t_kivclass *popoverbox_class;

static void popoverbox_open(t_popoverbox *x, t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_object *owner = patcher ? jpatcher_get_firstview(patcher) : NULL;
    if (!owner) {
        if (++x->tries < 50)
            clock_delay(x->clock, 100);
        else
            post("popoverbox: no view");
        return;
    }
    if (!x->patcher) {
        x->patcher = (t_object *)object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, NULL);
        if (!x->patcher) {
            post("popoverbox: no patcher");
            return;
        }
        newobject_sprintf(x->patcher, "@kivclass newobj @text \"%s\" @patching_rect 10. 10. 100. 22.", "print inside");
        t_rect r = {0, 0, 160, 80};
        jpatcher_set_rect(x->patcher, &r);
    }
    if (!x->view) {
        char settings[256];
        snprintf(settings, sizeof settings,
                 "@drawarrow 1 @autodismiss 1 @followownerview 1 @followedges 10 @positioninsidetoolbar %ld "
                 "@toolbaroffset 3 @toolbarcmd %s",
                 x->inside, x->command->s_name);
        t_dictionary *d = dictionary_new();
        long n = 0;
        t_atom *parsed = NULL;
        atom_setparse(&n, &parsed, settings);
        attr_args_dictionary(d, (short)n, parsed);
        sysmem_freeptr(parsed);
        /* The owner's view goes with the settings, held by reference. */
        dictionary_appendobject_flags(d, gensym("ownerview"), owner, 1);
        t_atom args[3];
        atom_setobj(args, x->patcher);
        atom_setsym(args + 1, gensym("jpopupholder"));
        atom_setobj(args + 2, d);
        x->view = (t_object *)object_new_typed(gensym("nobox"), gensym("patcherview"), 3, args);
        object_free(d);
        if (!x->view) {
            post("popoverbox: no popover");
            return;
        }
        object_attach_byptr_register(x, x->view, gensym("nobox"));
    }
    object_method(x->view, gensym("vis"));
    x->shown = object_attr_getlong(x->view, gensym("visible")) != 0;
    /* Where the item stands on the screen, as the popover was told. */
    t_rect item = {0, 0, 0, 0};
    long bar = -1;
    object_method(owner, gensym("gettoolbaritemscreenboundsandbar"), x->command, &item, &bar);
    post("popoverbox: item %ld %ld %ld %ld on bar %ld", (long)item.x, (long)item.y, (long)item.width,
         (long)item.height, bar);
    post(x->shown ? "popoverbox: shown" : "popoverbox: not shown");
}

static t_kiv_err popoverbox_notify(t_popoverbox *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    (void)s;
    (void)data;
    if (sender == x->view && msg == gensym("attr_modified") && x->shown &&
        !object_attr_getlong(x->view, gensym("visible"))) {
        x->shown = 0;
        post("popoverbox: closed");
    }
    return 0;
}

static void popoverbox_tick(t_popoverbox *x) { defer_low(x, TESTBUNDLE_METHOD(popoverbox_open), NULL, 0, NULL); }

static void popoverbox_bang(t_popoverbox *x) { clock_delay(x->clock, 100); }

static void *popoverbox_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_popoverbox *x = (t_popoverbox *)object_alloc(popoverbox_class);
    if (!x)
        return NULL;
    x->clock = clock_new(x, TESTBUNDLE_METHOD(popoverbox_tick));
    x->command = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym("audiopower");
    x->inside = ac > 1 && atom_gettype(av + 1) == A_LONG ? (atom_getlong(av + 1) != 0) : 1;
    x->patcher = NULL;
    x->view = NULL;
    x->tries = 0;
    x->shown = 0;
    return x;
}

static void popoverbox_free(t_popoverbox *x)
{
    if (x->view) {
        object_detach_byptr(x, x->view);
        object_free(x->view);
    }
    if (x->patcher)
        object_free(x->patcher);
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("popoverbox", TESTBUNDLE_METHOD(popoverbox_new), TESTBUNDLE_METHOD(popoverbox_free),
                              sizeof(t_popoverbox), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(popoverbox_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(popoverbox_notify), "notify", A_CANT, 0);
    class_register(gensym("box"), c);
    popoverbox_class = c;
}
