/*
 * [winprobe parameters]: stands in for the menu that opens a patcher's
 * Parameter Objects window. Its first tick makes the patcher's dials
 * parameters and shows the window of the patcher's parameter hub.
 */
#include "winprobe.h"

void winprobe_parameters_tick(t_winprobe *x)
{
    t_object *patcher = winprobe_patcher(x);
    if (!patcher || x->done)
        return;
    x->done = 1;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == gensym("paramdial"))
            object_attr_setlong(jbox_get_object(b), gensym("parameter_enable"), 1);
    t_object *hub = (t_object *)object_method(patcher, gensym("gethub"), (void *)1);
    if (!hub) {
        post("winprobe: no parameter hub");
        return;
    }
    object_method(hub, gensym("gather"));
    object_method(hub, gensym("show_window"));
    post("winprobe: parameters shown");
}
