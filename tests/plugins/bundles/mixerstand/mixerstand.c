/* Stand-ins for the outside audio framework, which Linux lacks, for the
 * patcher window's audio items in the program: [mixerstand PEAK] makes a
 * mixer owner and keeps it in its top patcher's extra data under
 * "##mixerpatcherowner##", and registers the framework's three classes:
 *   mixerstandowner   "started", "exclusivepatcher", "uniquename"
 *                     ("mixerstand<n>") and the command "audiopower",
 *                     which sets "started" and posts
 *                     "mixerstand: audiopower <n>";
 *   mixer_global      posts "mixerstand: global patcher <atoms>";
 *   mixer_gaincontrol its "gain" posts "mixerstand: gain <g>" (%.6f);
 *   mixer_audiometer  posts "mixerstand: meter patcher <atoms>" and
 *                     answers "peakvalue" as PEAK dB on both sides. */
#include <stddef.h>

#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_atom_long started;
    t_atom_long exclusive;
    t_symbol *unique;
} t_mixerowner;

typedef struct {
    t_object ob;
    long npeaks;
    t_atom peaks[2];
    double gain;
} t_mixerpart;

typedef struct {
    t_object ob;
    t_mixerowner *owner;
    t_object *top;
} t_mixerstand;

static t_kivclass *owner_class, *global_class, *gain_class, *meter_class, *stand_class;
static double stand_peak = -200.0;
static long stand_count = 0;

static void post_atoms(const char *what, long ac, t_atom *av)
{
    char text[512];
    size_t used = (size_t)snprintf(text, sizeof text, "mixerstand: %s patcher", what);
    for (long i = 0; i < ac && used < sizeof text; i++)
        used += (size_t)snprintf(text + used, sizeof text - used, " %s",
                                 atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name : "?");
    post("%s", text);
}

static t_kiv_err owner_audiopower(t_mixerowner *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    (void)s;
    (void)rv;
    const t_atom_long on = ac > 0 ? atom_getlong(av) : 0;
    post("mixerstand: audiopower %ld", (long)on);
    object_attr_setlong(x, gensym("started"), on);
    return 0;
}

static t_kiv_err gain_set(t_mixerpart *x, void *attr, long ac, t_atom *av)
{
    (void)attr;
    if (ac > 0) {
        x->gain = atom_getfloat(av);
        post("mixerstand: gain %.6f", x->gain);
    }
    return 0;
}

static void part_patcher(t_mixerpart *x, t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    post_atoms(object_class(x) == meter_class ? "meter" : "global", ac, av);
}

static void *part_new(t_symbol *s, long ac, t_atom *av)
{
    (void)ac;
    (void)av;
    t_kivclass *c = s == gensym("mixer_global") ? global_class : s == gensym("mixer_gaincontrol") ? gain_class
                                                                                                   : meter_class;
    t_mixerpart *x = (t_mixerpart *)object_alloc(c);
    if (!x)
        return NULL;
    x->gain = 0;
    x->npeaks = 2;
    atom_setfloat(x->peaks, stand_peak);
    atom_setfloat(x->peaks + 1, stand_peak);
    return x;
}

static t_kivclass *part_class(const char *name)
{
    t_kivclass *c = class_new(name, TESTBUNDLE_METHOD(part_new), NULL, sizeof(t_mixerpart), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(part_patcher), "patcher", A_GIMME, 0);
    class_addattr(c, attr_offset_array_new("peakvalue", gensym("atom"), 2, 0, NULL, NULL,
                                           offsetof(t_mixerpart, npeaks), offsetof(t_mixerpart, peaks)));
    class_addattr(c, attr_offset_new("gain", gensym("float64"), 0, NULL, TESTBUNDLE_METHOD(gain_set),
                                     offsetof(t_mixerpart, gain)));
    class_register(gensym("nobox"), c);
    return c;
}

static void *stand_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_mixerstand *x = (t_mixerstand *)object_alloc(stand_class);
    if (!x)
        return NULL;
    if (ac > 0)
        stand_peak = atom_getfloat(av);
    t_object *patcher = (t_object *)gensym("#P")->s_thing;
    x->top = patcher ? jpatcher_get_toppatcher(patcher) : NULL;
    x->owner = (t_mixerowner *)object_alloc(owner_class);
    if (x->owner) {
        char name[64];
        snprintf(name, sizeof name, "mixerstand%ld", ++stand_count);
        x->owner->started = 0;
        x->owner->exclusive = 0;
        x->owner->unique = gensym(name);
        object_register(gensym("nobox"), symbol_unique(), x->owner);
        if (x->top)
            object_obex_store(x->top, gensym("##mixerpatcherowner##"), &x->owner->ob);
    }
    return x;
}

static void stand_free(t_mixerstand *x)
{
    /* The patcher's obex owns what it holds: replacing the owner frees it. */
    if (x->top && x->owner)
        object_obex_store(x->top, gensym("##mixerpatcherowner##"), NULL);
    else if (x->owner)
        object_free(x->owner);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *o = class_new("mixerstandowner", NULL, NULL, sizeof(t_mixerowner), NULL, 0, 0);
    class_addattr(o, attr_offset_new("started", gensym("long"), 0, NULL, NULL, offsetof(t_mixerowner, started)));
    class_addattr(o, attr_offset_new("exclusivepatcher", gensym("long"), 0, NULL, NULL,
                                     offsetof(t_mixerowner, exclusive)));
    class_addattr(o, attr_offset_new("uniquename", gensym("symbol"), 0, NULL, NULL, offsetof(t_mixerowner, unique)));
    class_addcommand(o, TESTBUNDLE_METHOD(owner_audiopower), NULL, NULL, "audiopower");
    class_register(gensym("nobox"), o);
    owner_class = o;
    global_class = part_class("mixer_global");
    gain_class = part_class("mixer_gaincontrol");
    meter_class = part_class("mixer_audiometer");

    t_kivclass *c = class_new("mixerstand", TESTBUNDLE_METHOD(stand_new), TESTBUNDLE_METHOD(stand_free),
                              sizeof(t_mixerstand), NULL, A_GIMME, 0);
    class_register(gensym("box"), c);
    stand_class = c;
}
