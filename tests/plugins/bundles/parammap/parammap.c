/* Classes that declare how their own range maps to their parameter's
 * (class_parameter_mappable), one per way of doing it:
 *   pmbit     value kind 1 (an Enum of 0 and 1)
 *   pmswitch  value kind 2 (an Enum of "off" and "on")
 *   pmcount   value kind 4 with a size attribute "size" (override kind 2)
 *   pmrange   value kind 6 with attributes "lo" and "hi" (override kind 1)
 *   pmfollow  value kind 6 with a range getter and no setter (override
 *             kind 3), re-read when "mode" changes: the parameter follows
 * A "parammap" box (no parameter) is there to load the bundle by its name
 * before the others are made. A bang runs each class's script: it changes the object's own range and
 * the parameter's range (object_parameter_setinfo, key 39) in turn and
 * posts "<class>: <step> param <range> object <lo> <hi>" after each. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    double value;
    double lo, hi;
    t_atom_long size;
    t_atom_long mode;
} t_pm;

static t_kivclass *pm_classes[5];

static t_kiv_err pm_getvalueof(t_pm *x, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setfloat(*av, x->value);
    return 0;
}

static t_kiv_err pm_setvalueof(t_pm *x, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->value = atom_getfloat(av);
    return 0;
}

static long pm_range_get(t_object *o, double *lo, double *hi)
{
    t_pm *x = (t_pm *)o;
    *lo = x->lo;
    *hi = x->hi * (double)(x->mode + 1);
    return 0;
}

static void pm_post(t_pm *x, const char *step)
{
    char range[256];
    long ac = 0;
    t_atom *av = NULL;
    range[0] = 0;
    if (object_attr_getvalueof(object_parameter_getparameter(&x->ob), gensym("parameter_range"), &ac, &av) == 0 &&
        ac > 0 && av) {
        char *text = range;
        long size = sizeof range;
        atom_gettext(ac, av, &size, &text, 0);
    }
    sysmem_freeptr(av);
    if (object_classname(x) == gensym("pmcount"))
        post("%s: %s param %s object size %ld", object_classname(x)->s_name, step, range, (long)x->size);
    else
        post("%s: %s param %s object %g %g", object_classname(x)->s_name, step, range, x->lo,
             x->hi * (double)(x->mode + 1));
}

static void pm_param_range(t_pm *x, double lo, double hi)
{
    t_atom a[2];
    atom_setfloat(a, lo);
    atom_setfloat(a + 1, hi);
    object_parameter_setinfo(&x->ob, 39, 2, a);
}

static void pm_bang(t_pm *x)
{
    t_symbol *name = object_classname(x);
    pm_post(x, "start");
    if (name == gensym("pmcount")) {
        object_attr_setlong(x, gensym("size"), 8);
        pm_post(x, "size 8");
        pm_param_range(x, 0, 15);
        pm_post(x, "range 0 15");
    } else if (name == gensym("pmrange")) {
        object_attr_setfloat(x, gensym("hi"), 80);
        pm_post(x, "hi 80");
        pm_param_range(x, 2, 50);
        pm_post(x, "range 2 50");
    } else if (name == gensym("pmfollow")) {
        pm_param_range(x, 3, 4);
        pm_post(x, "range 3 4");
        object_attr_setlong(x, gensym("mode"), 2);
        pm_post(x, "mode 2");
    } else {
        t_atom items[3];
        atom_setsym(items, gensym("x"));
        atom_setsym(items + 1, gensym("y"));
        atom_setsym(items + 2, gensym("z"));
        object_parameter_setinfo(&x->ob, 39, 3, items);
        pm_post(x, "items x y z");
    }
}

static void *pm_new(t_symbol *s, long ac, t_atom *av)
{
    (void)ac;
    (void)av;
    t_kivclass *c = class_findbyname(gensym("box"), s);
    t_pm *x = c ? (t_pm *)object_alloc(c) : NULL;
    if (x) {
        x->lo = 0;
        x->hi = 10;
        x->size = 4;
    }
    return x;
}

typedef struct {
    t_object ob;
} t_parammap;

static t_kivclass *parammap_class;

static void *parammap_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return object_alloc(parammap_class);
}

static t_kivclass *pm_class(const char *name, t_parameter_mappable_info *info)
{
    t_kivclass *c = class_new(name, TESTBUNDLE_METHOD(pm_new), NULL, sizeof(t_pm), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pm_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pm_setvalueof), "setvalueof", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pm_bang), "bang", 0);
    class_addattr(c, attr_offset_new("lo", gensym("float64"), 0, NULL, NULL, offsetof(t_pm, lo)));
    class_addattr(c, attr_offset_new("hi", gensym("float64"), 0, NULL, NULL, offsetof(t_pm, hi)));
    class_addattr(c, attr_offset_new("size", gensym("long"), 0, NULL, NULL, offsetof(t_pm, size)));
    class_addattr(c, attr_offset_new("mode", gensym("long"), 0, NULL, NULL, offsetof(t_pm, mode)));
    class_register(gensym("box"), c);
    /* A parameter class once registered: the declaration comes after. */
    class_parameter_mappable(c, info);
    return c;
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_parameter_mappable_info bit = {1, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL};
    t_parameter_mappable_info onoff = {2, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL};
    t_parameter_mappable_info count = {4 | PARAM_MAPPABLE_OVERRIDE, PARAM_MAPPABLE_SIZE, gensym("size"), NULL, NULL,
                                       NULL, NULL, NULL, NULL};
    t_parameter_mappable_info range = {6, PARAM_MAPPABLE_ATTRIBUTES, gensym("lo"), gensym("hi"), NULL,
                                       NULL, NULL, NULL, NULL};
    t_parameter_mappable_info follow = {6, PARAM_MAPPABLE_FUNCTIONS, (void *)pm_range_get, NULL, gensym("mode"),
                                        NULL, NULL, NULL, NULL};
    parammap_class = class_new("parammap", TESTBUNDLE_METHOD(parammap_new), NULL, sizeof(t_parammap), NULL, A_GIMME, 0);
    class_register(gensym("box"), parammap_class);
    pm_classes[0] = pm_class("pmbit", &bit);
    pm_classes[1] = pm_class("pmswitch", &onoff);
    pm_classes[2] = pm_class("pmcount", &count);
    pm_classes[3] = pm_class("pmrange", &range);
    pm_classes[4] = pm_class("pmfollow", &follow);
}
