/* An object that edits a box's text the way the text field does, through
 * the patcher's controller: a bang prepares the box "obj-3" for editing
 * and enters "testadd 2" into it. It posts "boxtyper: typed" when the
 * text was entered, else "boxtyper: failed". */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
} t_boxtyper;

static t_kivclass *boxtyper_class;

static void boxtyper_bang(t_boxtyper *x)
{
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_jpatchercontroller *c = (t_jpatchercontroller *)jpatcher_get_controller(patcher);
    t_atom box;
    atom_setsym(&box, gensym("obj-3"));
    if (!c) {
        post("boxtyper: failed");
        return;
    }
    jpatchercontroller_beginentertext(c, &box);
    post(jpatchercontroller_entertext(c, &box, 0, "testadd 2") == 0 ? "boxtyper: typed" : "boxtyper: failed");
}

static void *boxtyper_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return object_alloc(boxtyper_class);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("boxtyper", TESTBUNDLE_METHOD(boxtyper_new), NULL, sizeof(t_boxtyper), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(boxtyper_bang), "bang", 0);
    class_register(gensym("box"), c);
    boxtyper_class = c;
}
