/*
 * [winprobe params]: stands in for the menu that opens a patcher's
 * Parameter Objects window. Its first tick sends "show_window" to the hub
 * of the first dial's parameter; every tick after that says the dials'
 * long names and visibility codes when they changed:
 * "winprobe: params NAME/VISIBILITY ..." in the patcher's order.
 */
#include "winprobe.h"

/* The hidden attribute's text, "-" without a value. */
static void winprobe_attrtext(t_object *o, const char *name, char *out, long size)
{
    long ac = 0;
    t_atom *av = NULL;
    out[0] = 0;
    if (object_attr_getvalueof(o, gensym(name), &ac, &av) == 0 && ac > 0 && av) {
        char *text = out;
        long textsize = size;
        atom_gettext(ac, av, &textsize, &text, 0);
    }
    if (!out[0])
        snprintf(out, (size_t)size, "-");
    if (av)
        sysmem_freeptr(av);
}

void winprobe_params_tick(t_winprobe *x)
{
    t_object *patcher = winprobe_patcher(x);
    if (!patcher)
        return;
    char line[512];
    int used = snprintf(line, sizeof line, "winprobe: params");
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_get_object(b);
        if (object_classname(o) != gensym("paramdial"))
            continue;
        if (!x->done) {
            t_object *hub = object_parameter_get_hub(o);
            if (!hub)
                return;
            object_method(hub, gensym("show_window"));
            x->done = 1;
        }
        char name[256], visibility[64];
        winprobe_attrtext(o, "_parameter_longname", name, sizeof name);
        winprobe_attrtext(o, "_parameter_invisible", visibility, sizeof visibility);
        if (used > 0 && (size_t)used < sizeof line)
            used += snprintf(line + used, sizeof line - (size_t)used, " %s/%s", name, visibility);
    }
    if (x->done && strcmp(line, x->last) != 0) {
        snprintf(x->last, sizeof x->last, "%s", line);
        post("%s", line);
    }
}
