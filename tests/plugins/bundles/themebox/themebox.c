/* A theme-capable box and a driver, built on the exported interface alone:
 *   themebox     a box whose "bgcolor" follows the theme colour
 *                "themebox_bg" by default (a name given to the colour binds
 *                it to that theme colour, numbers fix it);
 *   themedriver  at a bang, posts for every themebox of its patcher (by
 *                scripting name) "<name>: on <0|1> <theme colour id>", then
 *                sends the box named "other" "bgcolor themebox_other", the
 *                box named "fixed" "bgcolor 0.9 0.1 0.1", and marks the
 *                patcher edited so that it is saved; at "colours", posts
 *                for every themebox "<name>: r g b a" of its "bgcolor",
 *                two decimals. */
#include "../common/testbundle.h"

typedef struct {
    t_jbox box;
    long bgcount;
    double bg[4];
} t_themebox;

static t_kivclass *themebox_class;
static t_kivclass *themedriver_class;

static t_kiv_err themebox_setcolor(t_themebox *x, t_object *attr, long ac, t_atom *av)
{
    if (object_attr_dynamiccolor_setsym_setup((t_object *)x, attr_getname(attr), ac, av))
        return 0;
    if (ac < 3 || !av)
        return -1;
    for (long i = 0; i < 4; i++)
        x->bg[i] = i < ac ? atom_getfloat(av + i) : 1.0;
    return 0;
}

static void *themebox_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_themebox *x = (t_themebox *)object_alloc(themebox_class);
    if (!x)
        return NULL;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return NULL;
    }
    x->box.object = (t_object *)x;
    x->bgcount = 4;
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, (t_dictionary *)atom_getobj(av + 1));
    jbox_ready(&x->box);
    return x;
}

static void themebox_free(t_themebox *x) { jbox_free(&x->box); }

typedef struct {
    t_object ob;
    t_object *patcher;
} t_themedriver;

static void *themedriver_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_themedriver *x = (t_themedriver *)object_alloc(themedriver_class);
    if (x)
        object_obex_lookup(x, gensym("#P"), &x->patcher);
    return x;
}

static void themedriver_bang(t_themedriver *x)
{
    t_symbol *bg = gensym("bgcolor");
    t_object *other = NULL, *fixed = NULL;
    for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_get_object(b);
        t_symbol *name = jbox_get_varname(b);
        if (!o || object_classname(o) != gensym("themebox") || !name)
            continue;
        t_symbol *id = object_attr_dynamiccolor_getname(o, bg);
        post("%s: on %ld %s", name->s_name, object_attr_dynamiccolor_geton(o, bg), id ? id->s_name : "none");
        if (name == gensym("other"))
            other = o;
        else if (name == gensym("fixed"))
            fixed = o;
    }
    t_atom av[3];
    if (other) {
        atom_setsym(av, gensym("themebox_other"));
        object_method_typed(other, bg, 1, av, NULL);
    }
    if (fixed) {
        atom_setfloat(av, 0.9);
        atom_setfloat(av + 1, 0.1);
        atom_setfloat(av + 2, 0.1);
        object_method_typed(fixed, bg, 3, av, NULL);
    }
    jpatcher_set_dirty(x->patcher, 1);
}

static void themedriver_colours(t_themedriver *x)
{
    for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_get_object(b);
        t_symbol *name = jbox_get_varname(b);
        if (!o || object_classname(o) != gensym("themebox") || !name)
            continue;
        const double *c = ((t_themebox *)o)->bg;
        post("%s: %.2f %.2f %.2f %.2f", name->s_name, c[0], c[1], c[2], c[3]);
    }
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("themebox", TESTBUNDLE_METHOD(themebox_new), TESTBUNDLE_METHOD(themebox_free),
                              sizeof(t_themebox), NULL, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, NULL,
                                           TESTBUNDLE_METHOD(themebox_setcolor), offsetof(t_themebox, bgcount),
                                           offsetof(t_themebox, bg)));
    class_attr_addattr_parse(c, "bgcolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, "bgcolor", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "bgcolor", "dynamiccolor_default", gensym("symbol"), 0, "themebox_bg");
    class_attr_dynamiccolor_init(c, gensym("bgcolor"), DYNAMICCOLOR_FLAGS_NONE);
    class_register(gensym("box"), c);
    themebox_class = c;

    c = class_new("themedriver", TESTBUNDLE_METHOD(themedriver_new), NULL, sizeof(t_themedriver), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(themedriver_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(themedriver_colours), "colours", 0);
    class_register(gensym("box"), c);
    themedriver_class = c;
}
