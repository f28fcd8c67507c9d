/*
 * [winprobe snapshots]: stands in for the sidebar's "Snapshots" tab. Its
 * first tick opens a snapshot window of its own on the probe's patcher;
 * every tick after that says the patcher's snapshots when they changed:
 * "winprobe: snapshots N current C: NAME/EMBED ..." in list order, and
 * whether the current one still holds the patcher's values when that
 * changed: "winprobe: snapshot valid V".
 */
#include "winprobe.h"

static t_atom_long winprobe_ask(t_object *o, const char *message, t_atom_long arg)
{
    return (t_atom_long)object_method(o, gensym(message), (void *)arg);
}

void winprobe_snapshots_tick(t_winprobe *x)
{
    t_object *patcher = winprobe_patcher(x);
    if (!patcher)
        return;
    if (!x->done) {
        /* The patcher's dials become parameters, so that it can take
         * snapshots. */
        for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
            if (object_classname(jbox_get_object(b)) == gensym("paramdial"))
                object_attr_setlong(jbox_get_object(b), gensym("parameter_enable"), 1);
        t_atom av[2];
        atom_setobj(av, patcher);
        atom_setobj(av + 1, NULL);
        x->watched = (t_object *)object_new_typed(gensym("nobox"), gensym("snapshotwindow"), 2, av);
        x->done = 1;
        x->valid = -1;
        if (!x->watched)
            post("winprobe: no snapshot window");
        return;
    }
    char line[512];
    const t_atom_long n = winprobe_ask(patcher, "getnumsnapshots", 0);
    int used = snprintf(line, sizeof line, "winprobe: snapshots %ld current %ld can %ld:", (long)n,
                        (long)winprobe_ask(patcher, "getcurrentsnapshot", 0),
                        (long)winprobe_ask(patcher, "cansnapshot", 0));
    for (t_atom_long i = 0; i < n && used > 0 && (size_t)used < sizeof line; ++i) {
        t_symbol *name = (t_symbol *)object_method(patcher, gensym("getsnapshotname"), (void *)i);
        used += snprintf(line + used, sizeof line - (size_t)used, " %s/%ld", name ? name->s_name : "?",
                         (long)winprobe_ask(patcher, "getembedsnapshot", i));
    }
    const long valid = (long)object_attr_getlong(patcher, gensym("snapshotvalid"));
    if (valid != x->valid) {
        x->valid = valid;
        post("winprobe: snapshot valid %ld", valid);
    }
    if (strcmp(line, x->last) != 0) {
        snprintf(x->last, sizeof x->last, "%s", line);
        post("%s", line);
    }
}
