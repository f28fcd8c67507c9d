/* An object that edits its own patcher the way the interface does: a bang
 * sets its box's hint through the patcher's controller, an undoable step.
 * It then watches the default folder, where the step's undo log is kept,
 * and posts "undo logs: <n>" once a log is there (or after about twenty
 * seconds without one). */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    void *clock;
    long polls;
    short folder;
} t_undoer;

static t_kivclass *undoer_class;

static long undoer_countlogs(short folder)
{
    t_folderstate *state = path_openfolder(folder);
    if (!state)
        return 0;
    long n = 0;
    char name[KIV_PATH_CHARS];
    t_fourcc type = 0;
    while (path_foldernextfile(state, &type, name, 0))
        if (strncmp(name, "stack-", 6) == 0)
            ++n;
    path_closefolder(state);
    return n;
}

static void undoer_tick(t_undoer *x)
{
    long n = undoer_countlogs(x->folder);
    if (n > 0 || ++x->polls >= 2000) {
        post("undo logs: %ld", n);
        return;
    }
    clock_delay(x->clock, 10);
}

static void undoer_bang(t_undoer *x)
{
    t_object *box = NULL, *patcher = NULL;
    object_obex_lookup(x, gensym("#B"), &box);
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_jpatchercontroller *c = (t_jpatchercontroller *)jpatcher_get_controller(patcher);
    t_atom target, hint;
    atom_setobj(&target, box);
    atom_setsym(&hint, gensym("set by undoer"));
    if (jpatchercontroller_setattr(c, 1, &target, gensym("hint"), -1, 1, &hint) != 0) {
        post("undoer: no controller");
        return;
    }
    x->folder = path_getdefault();
    x->polls = 0;
    clock_delay(x->clock, 0);
}

static void *undoer_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_undoer *x = (t_undoer *)object_alloc(undoer_class);
    if (x)
        x->clock = clock_new(x, TESTBUNDLE_METHOD(undoer_tick));
    return x;
}

static void undoer_free(t_undoer *x)
{
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("undoer", TESTBUNDLE_METHOD(undoer_new), TESTBUNDLE_METHOD(undoer_free),
                              sizeof(t_undoer), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(undoer_bang), "bang", 0);
    class_register(gensym("box"), c);
    undoer_class = c;
}
