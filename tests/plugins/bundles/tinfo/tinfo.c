/* An object box class that comes with its own class information, built on
 * the exported interface alone:
 *   tinfo [rate] [@size n]  keeps its rate ("float" sets it) and its size.
 * Loaded for "tinfo", which a document makes first, it installs the class
 * information the boxes answer from, as the documentation does for the
 * program's classes: one argument and two settable attributes, so that
 * typing "tinfo " shows them in the completion list. It also puts "tinfo"
 * into the table of known object names. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    double rate;
    t_atom_long size;
    t_atom_long mode;
    void *out;
} t_tinfo;

static t_kivclass *tinfo_class;
static t_dictionary *tinfo_info;

static void *tinfo_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_tinfo *x = (t_tinfo *)object_alloc(tinfo_class);
    if (!x)
        return NULL;
    x->rate = 1;
    x->size = 4;
    x->out = outlet_new(x, NULL);
    long plain = attr_args_offset((short)ac, av);
    if (plain > 0)
        x->rate = atom_getfloat(av);
    attr_args_process(x, (short)ac, av);
    return x;
}

static void tinfo_float(t_tinfo *x, double f) { x->rate = f; }

static t_dictionary *tinfo_classinfo(t_symbol *name_space, t_symbol *classname)
{
    if (name_space != gensym("box") || classname != gensym("tinfo"))
        return NULL;
    return tinfo_info;
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("tinfo", TESTBUNDLE_METHOD(tinfo_new), NULL, sizeof(t_tinfo), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(tinfo_float), "float", A_FLOAT, 0);
    class_addattr(c, attr_offset_new("size", gensym("long"), 0, NULL, NULL, offsetof(t_tinfo, size)));
    class_addattr(c, attr_offset_new("mode", gensym("long"), 0, NULL, NULL, offsetof(t_tinfo, mode)));
    class_register(gensym("box"), c);
    tinfo_class = c;
    nametab_add(gensym("tinfo"), gensym("tinfo"), NULL, NULL);

    tinfo_info = dictionary_fromjson(
        "{ \"digest\" : \"Keeps a rate\","
        "  \"objargs\" : { \"rate\" : { \"fullname\" : \"Rate\", \"type\" : \"float\","
        "                               \"digest\" : \"Initial rate\", \"optional\" : 1 } },"
        "  \"attributes\" : { \"size\" : { \"type\" : \"long\", \"digest\" : \"Slots kept\", \"size\" : 1,"
        "                                  \"default_value\" : \"4\" },"
        "                     \"mode\" : { \"type\" : \"long\", \"digest\" : \"How it counts\", \"size\" : 1,"
        "                                  \"default_value\" : \"0\" } } }");
    jnewobj_set_classinfo(tinfo_classinfo);
}
