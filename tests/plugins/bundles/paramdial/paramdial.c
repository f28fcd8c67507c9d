/* A dial with a value and a range of its own: getvalueof and setvalueof
 * make its class a parameter class. A bang posts its parameter settings
 * as its hidden parameter attributes give them:
 * "<long name>: type <t> range <...> unitstyle <u> initial <...>" (an Enum
 * gives its items as its range). A number sets its value; "value" posts
 * "<long name> = <value>". */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    double value;
    t_atom_long hasminmax;
} t_paramdial;

static t_kivclass *paramdial_class;

static t_kiv_err paramdial_getvalueof(t_paramdial *x, long *ac, t_atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -4;
    atom_setfloat(*av, x->value);
    return 0;
}

static t_kiv_err paramdial_setvalueof(t_paramdial *x, long ac, t_atom *av)
{
    if (ac > 0 && av)
        x->value = atom_getfloat(av);
    return 0;
}

/* One hidden attribute as text, "-" when it has no value. */
static void paramdial_text(t_paramdial *x, const char *name, char *out, long size)
{
    long ac = 0;
    t_atom *av = NULL;
    out[0] = 0;
    if (object_attr_getvalueof(x, gensym(name), &ac, &av) == 0 && ac > 0 && av) {
        char *text = out;
        long textsize = size;
        atom_gettext(ac, av, &textsize, &text, 0);
    }
    if (!out[0])
        snprintf(out, (size_t)size, "-");
    sysmem_freeptr(av);
}

static void paramdial_bang(t_paramdial *x)
{
    char name[256], type[64], range[256], style[64], initial[256];
    paramdial_text(x, "_parameter_longname", name, sizeof name);
    paramdial_text(x, "_parameter_type", type, sizeof type);
    paramdial_text(x, "_parameter_range", range, sizeof range);
    paramdial_text(x, "_parameter_unitstyle", style, sizeof style);
    paramdial_text(x, "_parameter_initial", initial, sizeof initial);
    post("%s: type %s range %s unitstyle %s initial %s", name, type, range, style, initial);
}

static void paramdial_float(t_paramdial *x, double f)
{
    x->value = f;
    object_parameter_value_changed((t_object *)x, 0);
}

static void paramdial_value(t_paramdial *x)
{
    char name[256];
    paramdial_text(x, "_parameter_longname", name, sizeof name);
    post("%s = %g", name, x->value);
}

static void *paramdial_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_paramdial *x = (t_paramdial *)object_alloc(paramdial_class);
    if (x) {
        x->hasminmax = 1;
        x->value = ac > 0 && av ? atom_getfloat(av) : 0;
    }
    return x;
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("paramdial", TESTBUNDLE_METHOD(paramdial_new), NULL, sizeof(t_paramdial), NULL,
                              A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(paramdial_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(paramdial_setvalueof), "setvalueof", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(paramdial_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(paramdial_float), "float", A_FLOAT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(paramdial_value), "value", 0);
    class_addattr(c, attr_offset_new("##parameter_hasminmax##", gensym("long"), 0x300, NULL, NULL,
                                     offsetof(t_paramdial, hasminmax)));
    class_register(gensym("box"), c);
    paramdial_class = c;
}
