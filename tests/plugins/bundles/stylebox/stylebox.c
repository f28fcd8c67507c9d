/* A box with style attributes and a driver, built on the exported interface
 * alone:
 *   stylebox     a box with the style attributes "bgcolor", "knobcolor"
 *                (read from the styles' "elementcolor" while the box holds
 *                no value of its own) and the fill "bgfillcolor";
 *   styledriver  at a bang, posts for every stylebox of its patcher (by
 *                scripting name, in the patcher's order)
 *                "<name>: bg r g b a knob r g b a fill <type> r g b a",
 *                then edits them: the box named "warm" is given the
 *                "bgcolor" it already shows, the box named "plain" a
 *                "knobcolor" and a fill angle of its own, the box named
 *                "chooser" the style "Warm"; and marks the patcher edited
 *                so that it is saved. */
#include "../common/testbundle.h"

typedef struct {
    t_jbox box;
    long bgcount, knobcount, fillcount;
    double bg[4];
    double knob[4];
    double fill[4];
} t_stylebox;

static t_kivclass *stylebox_class;
static t_kivclass *styledriver_class;

static void *stylebox_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_stylebox *x = (t_stylebox *)object_alloc(stylebox_class);
    if (!x)
        return NULL;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return NULL;
    }
    x->box.object = (t_object *)x;
    x->bgcount = x->knobcount = x->fillcount = 4;
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, (t_dictionary *)atom_getobj(av + 1));
    jbox_ready(&x->box);
    return x;
}

static void stylebox_free(t_stylebox *x) { jbox_free(&x->box); }

typedef struct {
    t_object ob;
    t_object *patcher;
} t_styledriver;

static void *styledriver_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    t_styledriver *x = (t_styledriver *)object_alloc(styledriver_class);
    if (x)
        object_obex_lookup(x, gensym("#P"), &x->patcher);
    return x;
}

/* Appends " <label>" and the attribute's atoms, two decimals. */
static void append_value(char *line, size_t size, t_object *o, const char *label, const char *attr)
{
    long ac = 0;
    t_atom *av = NULL;
    size_t used = strlen(line);
    snprintf(line + used, size - used, " %s", label);
    if (object_attr_getvalueof(o, gensym(attr), &ac, &av) != 0)
        ac = 0;
    for (long i = 0; i < ac; i++) {
        used = strlen(line);
        if (atom_gettype(av + i) == A_SYM)
            snprintf(line + used, size - used, " %s", atom_getsym(av + i)->s_name);
        else
            snprintf(line + used, size - used, " %.2f", atom_getfloat(av + i));
    }
    sysmem_freeptr(av);
}

static t_object *named_box(t_styledriver *x, const char *name)
{
    for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b))
        if (jbox_get_varname(b) == gensym(name))
            return jbox_get_object(b);
    return NULL;
}

static void styledriver_bang(t_styledriver *x)
{
    for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_get_object(b);
        t_symbol *name = jbox_get_varname(b);
        if (!o || object_classname(o) != gensym("stylebox") || !name)
            continue;
        char line[512];
        snprintf(line, sizeof line, "%s:", name->s_name);
        append_value(line, sizeof line, o, "bg", "bgcolor");
        append_value(line, sizeof line, o, "knob", "knobcolor");
        append_value(line, sizeof line, o, "fill", "bgfillcolor_type");
        append_value(line, sizeof line, o, "", "bgfillcolor_color1");
        post("%s", line);
    }
    t_object *warm = named_box(x, "warm");
    if (warm) {
        long ac = 0;
        t_atom *av = NULL;
        if (object_attr_getvalueof(warm, gensym("bgcolor"), &ac, &av) == 0)
            object_attr_setvalueof(warm, gensym("bgcolor"), ac, av);
        sysmem_freeptr(av);
    }
    t_object *plain = named_box(x, "plain");
    if (plain) {
        t_atom av[4];
        atom_setfloat(av, 0.1);
        atom_setfloat(av + 1, 0.2);
        atom_setfloat(av + 2, 0.3);
        atom_setfloat(av + 3, 1.0);
        object_attr_setvalueof(plain, gensym("knobcolor"), 4, av);
        atom_setfloat(av, 45.0);
        object_style_setfillattribute(plain, gensym("bgfillcolor"), gensym("angle"), 1, av);
    }
    t_object *chooser = named_box(x, "chooser");
    if (chooser)
        object_attr_setsym(chooser, gensym("style"), gensym("Warm"));
    jpatcher_set_dirty(x->patcher, 1);
}

static void colour_attribute(t_kivclass *c, const char *name, long countoffset, long valueoffset)
{
    class_addattr(c, attr_offset_array_new(name, gensym("float64"), 4, 0, NULL, NULL, countoffset, valueoffset));
    class_attr_addattr_parse(c, name, "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "save", gensym("long"), 0, "1");
    class_attr_setstyle(c, name);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("stylebox", TESTBUNDLE_METHOD(stylebox_new), TESTBUNDLE_METHOD(stylebox_free),
                              sizeof(t_stylebox), NULL, A_GIMME, 0);
    jbox_initclass(c, 0);
    colour_attribute(c, "bgcolor", offsetof(t_stylebox, bgcount), offsetof(t_stylebox, bg));
    colour_attribute(c, "knobcolor", offsetof(t_stylebox, knobcount), offsetof(t_stylebox, knob));
    class_attr_stylemap(c, "knobcolor", "elementcolor");
    colour_attribute(c, "bgfillcolor", offsetof(t_stylebox, fillcount), offsetof(t_stylebox, fill));
    class_attr_setfill(c, "bgfillcolor", 1);
    class_register(gensym("box"), c);
    stylebox_class = c;

    c = class_new("styledriver", TESTBUNDLE_METHOD(styledriver_new), NULL, sizeof(t_styledriver), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(styledriver_bang), "bang", 0);
    class_register(gensym("box"), c);
    styledriver_class = c;
}
