/* A box that draws through a scriptable drawing object it owns, built on
 * the exported interface alone:
 *   mgdraw   owns a 200x100 ARGB image surface, a context on it and an
 *            "mgraphics" object made with the box as its owner, to which
 *            it hands the context and the size and whose relative
 *            coordinates it switches on. Every message but "write" goes
 *            on to the mgraphics object as it came, as a script host
 *            passes its script's drawing messages.
 *   write N  writes the surface as "mgdraw_<N>.png" into the current
 *            folder and posts "mgdraw: wrote <N>" (or "mgdraw: failed
 *            <N>"), then what the font map makes of "Geneva" ("mgdraw:
 *            Geneva maps to <name>", "(none)" without an entry), and
 *            clears the surface and the path for the next drawing. */
#include <limits.h>
#include <unistd.h>

#include "../common/testbundle.h"

enum { MGDRAW_WIDTH = 200, MGDRAW_HEIGHT = 100 };

typedef struct {
    t_object ob;
    t_jsurface *surface;
    t_jgraphics *context;
    t_object *mg;
} t_mgdraw;

static t_kivclass *mgdraw_class;

static void *mgdraw_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_mgdraw *x = (t_mgdraw *)object_alloc(mgdraw_class);
    if (!x)
        return NULL;
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, MGDRAW_WIDTH, MGDRAW_HEIGHT);
    x->context = x->surface ? jgraphics_create(x->surface) : NULL;
    t_atom owner;
    atom_setobj(&owner, x);
    x->mg = (t_object *)object_new_typed(gensym("nobox"), gensym("mgraphics"), 1, &owner);
    if (x->mg) {
        const t_atom_long size[2] = {MGDRAW_WIDTH, MGDRAW_HEIGHT};
        object_attr_setobj(x->mg, gensym("jgraphics"), x->context);
        object_attr_setlong_array(x->mg, gensym("size"), 2, size);
        object_attr_setlong(x->mg, gensym("relative_coords"), 1);
    } else {
        post("mgdraw: no mgraphics");
    }
    return x;
}

static void mgdraw_free(t_mgdraw *x)
{
    /* An owned mgraphics leaves the context and surface to its owner. */
    if (x->mg)
        object_free(x->mg);
    if (x->context)
        jgraphics_destroy(x->context);
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
}

static void mgdraw_anything(t_mgdraw *x, t_symbol *s, long ac, t_atom *av)
{
    if (x->mg)
        object_method_typed(x->mg, s, ac, av, NULL);
}

static void mgdraw_write(t_mgdraw *x, t_atom_long n)
{
    char folder[PATH_MAX - 32], name[PATH_MAX];
    long err = -1;
    if (x->surface && getcwd(folder, sizeof folder)) {
        snprintf(name, sizeof name, "%s/mgdraw_%ld.png", folder, (long)n);
        err = jgraphics_image_surface_writepng(x->surface, name, 0, 0);
    }
    post("mgdraw: %s %ld", err == 0 ? "wrote" : "failed", (long)n);
    char found = 0;
    t_symbol *mapped = fontmap_getmapping(gensym("Geneva"), &found);
    post("mgdraw: Geneva maps to %s", found && mapped ? mapped->s_name : "(none)");
    if (x->surface)
        jgraphics_image_surface_clear(x->surface, 0, 0, MGDRAW_WIDTH, MGDRAW_HEIGHT);
    if (x->mg)
        object_method_typed(x->mg, gensym("new_path"), 0, NULL, NULL);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("mgdraw", TESTBUNDLE_METHOD(mgdraw_new), TESTBUNDLE_METHOD(mgdraw_free),
                              sizeof(t_mgdraw), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(mgdraw_write), "write", A_LONG, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(mgdraw_anything), "anything", A_GIMME, 0);
    class_register(gensym("box"), c);
    mgdraw_class = c;
}
