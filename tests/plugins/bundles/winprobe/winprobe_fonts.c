/* [winprobe fonts SIZE]: the font panel window's stand-in. It posts
 * "winprobe: sizes A B C" with the font sizes of the other boxes of its
 * patcher (in the order of their ids) whenever they change, and the first time a
 * drag in its patcher's view (a rubber band) ends with three boxes selected
 * it chooses SIZE as the panel window does, by the application's
 * "fontpanelfontsize", and posts "winprobe: chose SIZE". */
#include <stdlib.h>

#include "winprobe.h"

static int winprobe_byid(const void *a, const void *b)
{
    t_symbol *x = jbox_get_id(*(t_object *const *)a), *y = jbox_get_id(*(t_object *const *)b);
    return strcmp(x ? x->s_name : "", y ? y->s_name : "");
}

static long winprobe_selected(t_object *patcher)
{
    t_object *view = jpatcher_get_firstview(patcher);
    long ac = 0;
    t_atom *av = NULL;
    if (!view || object_attr_getvalueof(view, gensym("selectedboxes"), &ac, &av) != 0)
        return 0;
    if (av)
        sysmem_freeptr(av);
    return ac;
}

void winprobe_fonts_tick(t_winprobe *x)
{
    t_object *patcher = winprobe_patcher(x);
    if (!patcher)
        return;
    t_object *boxes[64];
    long n = 0;
    for (t_object *box = jpatcher_get_firstobject(patcher); box && n < 64; box = jbox_get_nextobject(box))
        if (jbox_get_object(box) != (t_object *)x)
            boxes[n++] = box;
    qsort(boxes, (size_t)n, sizeof boxes[0], winprobe_byid);
    char sizes[512] = "winprobe: sizes";
    for (long i = 0; i < n; ++i) {
        size_t used = strlen(sizes);
        snprintf(sizes + used, sizeof sizes - used, " %g", jbox_get_fontsize(boxes[i]));
    }
    if (strcmp(sizes, x->last) != 0) {
        snprintf(x->last, sizeof x->last, "%s", sizes);
        post("%s", sizes);
    }
    t_object *view = jpatcher_get_firstview(patcher);
    if (view && !x->watched && object_attach_byptr_register(x, view, gensym("nobox")) == 0)
        x->watched = view;
}

static void winprobe_choose(t_winprobe *x, t_symbol *s, short ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    double size = x->argc > 0 ? atom_getfloat(x->argv) : 18;
    object_attr_setfloat(gensym("kiv")->s_thing, gensym("fontpanelfontsize"), size);
    post("winprobe: chose %g", size);
}

void winprobe_fonts_notify(t_winprobe *x, t_symbol *msg, void *sender)
{
    t_object *patcher = winprobe_patcher(x);
    if (sender == x->watched && msg == gensym("free")) {
        x->watched = NULL;
        return;
    }
    if (x->done || sender != x->watched || msg != gensym("enddrag") || !patcher || winprobe_selected(patcher) != 3)
        return;
    x->done = 1;
    /* Once every listener of the view has heard the drag end. */
    defer_low(x, (method)(void (*)(void))winprobe_choose, NULL, 0, NULL);
}
