/* A box that draws, built on the exported interface alone:
 *   jdraw   at a bang, draws each case below on a 64x64 ARGB image
 *           surface and writes it as "jdraw_<n>.png" into the current
 *           folder, posting "jdraw: wrote <n>" (or "jdraw: failed <n>").
 *           0: a dashed line under zoom 2 and scale 3; 1: an arc from 0
 *           to 3 pi; 2: a translated linear gradient; 3: an oval under
 *           scale 0.5 (which the scale does not shrink); 4: an oval and
 *           an ellipse under scale 0.5 (the ellipse shrinks); 5: a
 *           bubble with an arrow on the right, one with no side (a
 *           rounded rectangle) and one 1 wide (nothing); 6: fills
 *           clipped under a 45 degree rotation, which maps only the
 *           clip's two corners (a square's clip is empty).
 * The program's tests draw the same with cairo and compare the files.
 * Groups are not exported, so no bundle draws them; the graphics tests
 * compare them in process. */
#include <limits.h>
#include <unistd.h>

#include "../common/testbundle.h"

static t_kivclass *jdraw_class;

static void *jdraw_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return object_alloc(jdraw_class);
}

static void draw_dashes(t_jgraphics *g)
{
    t_jgraphics *z = jgraphics_create_zoomed(jgraphics_get_target(g), 2);
    double dashes[] = {2, 1};
    jgraphics_scale(z, 3, 3);
    jgraphics_set_dash(z, dashes, 2, 0);
    jgraphics_move_to(z, 0, 2);
    jgraphics_line_to(z, 10, 2);
    jgraphics_stroke(z);
    jgraphics_destroy(z);
}

static void draw_arc(t_jgraphics *g)
{
    jgraphics_set_line_width(g, 3);
    jgraphics_arc(g, 32, 32, 20, 0, 3 * 3.14159265358979323846);
    jgraphics_stroke(g);
}

static void draw_gradient(t_jgraphics *g)
{
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 64, 0);
    jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
    jgraphics_pattern_translate(p, 16, 0);
    jgraphics_set_source(g, p);
    jgraphics_rectangle(g, 0, 0, 64, 64);
    jgraphics_fill(g);
    jgraphics_pattern_destroy(p);
}

static void draw_oval(t_jgraphics *g)
{
    jgraphics_scale(g, 0.5, 0.5);
    jgraphics_oval(g, 10, 10, 40, 40);
    jgraphics_fill(g);
}

static void draw_oval_ellipse(t_jgraphics *g)
{
    jgraphics_scale(g, 0.5, 0.5);
    jgraphics_oval(g, 4, 4, 24, 24);
    jgraphics_ellipse(g, 64, 64, 56, 40);
    jgraphics_fill(g);
}

static void draw_bubbles(t_jgraphics *g)
{
    jgraphics_bubble(g, 4, 4, 36, 20, 6, 58, 20, JGRAPHICS_BUBBLE_SIDE_RIGHT, 0.5, 4);
    jgraphics_bubble(g, 4, 36, 40, 24, 8, 0, 0, (t_jgraphics_bubble_side)4, 0.5, 8);
    jgraphics_bubble(g, 50, 36, 1, 24, 0, 60, 60, JGRAPHICS_BUBBLE_SIDE_BOTTOM, 0.5, 8);
    jgraphics_fill(g);
}

static void draw_rotated_clip(t_jgraphics *g)
{
    const double quarter = 3.14159265358979323846 / 4;
    jgraphics_save(g);
    jgraphics_translate(g, 32, 8);
    jgraphics_rotate(g, quarter);
    jgraphics_clip(g, 0, 0, 10, 10);
    jgraphics_rectangle(g, -64, -64, 128, 128);
    jgraphics_fill(g);
    jgraphics_restore(g);
    jgraphics_translate(g, 32, 8);
    jgraphics_rotate(g, quarter);
    jgraphics_clip(g, 0, 0, 40, 10);
    jgraphics_rectangle(g, 0, 0, 40, 10);
    jgraphics_fill(g);
}

static void jdraw_bang(t_object *x)
{
    (void)x;
    void (*cases[])(t_jgraphics *) = {draw_dashes, draw_arc, draw_gradient, draw_oval, draw_oval_ellipse,
                                      draw_bubbles, draw_rotated_clip};
    char folder[PATH_MAX - 32];
    if (!getcwd(folder, sizeof folder)) {
        post("jdraw: no folder");
        return;
    }
    for (int n = 0; n < (int)(sizeof cases / sizeof cases[0]); n++) {
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 64, 64);
        t_jgraphics *g = s ? jgraphics_create(s) : NULL;
        char name[PATH_MAX];
        long err = -1;
        if (g) {
            cases[n](g);
            jgraphics_destroy(g);
            snprintf(name, sizeof name, "%s/jdraw_%d.png", folder, n);
            err = jgraphics_image_surface_writepng(s, name, 0, 0);
        }
        if (s)
            jgraphics_surface_destroy(s);
        post("jdraw: %s %d", err == 0 ? "wrote" : "failed", n);
    }
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("jdraw", TESTBUNDLE_METHOD(jdraw_new), NULL, sizeof(t_object), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(jdraw_bang), "bang", 0);
    class_register(gensym("box"), c);
    jdraw_class = c;
}
