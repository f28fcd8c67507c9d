/* The window probe's class and its modes (see winprobe.h). */
#include "winprobe.h"

#include "../common/testbundle.h"

/* Runs one probe mode per box: the box's first argument picks a row of the table below, and a
   repeating clock calls that row's tick function with the box. */
typedef void (*winprobe_tickfn)(t_winprobe *x);

static const struct {
    const char *mode;
    winprobe_tickfn tick;
} winprobe_modes[] = {
    {"fonts", winprobe_fonts_tick},
    {"record", winprobe_record_tick},
    {"restore", winprobe_restore_tick},
    {"snapshots", winprobe_snapshots_tick},
    {"params", winprobe_params_tick},
    {"banks", winprobe_banks_tick},
};

static t_kivclass *winprobe_class;

t_object *winprobe_patcher(t_winprobe *x)
{
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    return patcher;
}

/* Zero stands for no result: no patcher, an empty file path or a path that does not resolve. */
short winprobe_folder(t_winprobe *x)
{
    t_object *patcher = winprobe_patcher(x);
    t_symbol *file = patcher ? jpatcher_get_filepath(patcher) : NULL;
    char name[KIV_PATH_CHARS];
    short folder = 0;
    if (!file || !file->s_name[0] || path_frompathname(file->s_name, &folder, name) != 0)
        return 0;
    return folder;
}

static void winprobe_tick(t_winprobe *x)
{
    /* Symbols are unique per name, so comparing pointers compares names; an unknown mode matches
       no row and its ticks do nothing. */
    for (size_t i = 0; i < sizeof winprobe_modes / sizeof winprobe_modes[0]; ++i)
        if (x->mode == gensym(winprobe_modes[i].mode))
            winprobe_modes[i].tick(x);
    /* A clock fires once per clock_delay, so each tick arms the next, 100 ms after the mode's work
       returns. */
    clock_delay(x->clock, 100);
}

static void *winprobe_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_winprobe *x = (t_winprobe *)object_alloc(winprobe_class);
    if (!x)
        return NULL;
    x->mode = ac > 0 ? atom_getsym(av) : gensym("");
    /* Keeps at most eight arguments after the mode and drops the rest; "record a b" adds a, then
       b. */
    for (long i = 1; i < ac && x->argc < 8; ++i)
        x->argv[x->argc++] = av[i];
    x->clock = clock_new(x, TESTBUNDLE_METHOD(winprobe_tick));
    clock_delay(x->clock, 300);
    return x;
}

/* What the object a mode watches tells it. */
static void *winprobe_notify(t_winprobe *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    (void)s;
    (void)data;
    if (x->mode == gensym("fonts"))
        winprobe_fonts_notify(x, msg, sender);
    return NULL;
}

static void winprobe_free(t_winprobe *x)
{
    /* Detached first, so that the watched object cannot notify a freed box. */
    if (x->watched)
        object_detach_byptr(x, x->watched);
    if (x->clock)
        object_free(x->clock);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("winprobe", TESTBUNDLE_METHOD(winprobe_new), TESTBUNDLE_METHOD(winprobe_free),
                              sizeof(t_winprobe), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(winprobe_notify), "notify", A_CANT, 0);
    class_register(gensym("box"), c);
    winprobe_class = c;
}
