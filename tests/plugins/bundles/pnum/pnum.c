/* Objects for preset boxes, built on the exported interface alone:
 *   pnum [a]     holds a and b; "int" sets a, "b" sets b, "bang" posts
 *                "pnum: a b"; "preset" hands a over through preset_int
 *                and b through the slot record's "append".
 *   pdriver [n]  at a bang, plays script n: out of its left outlet to a
 *                preset box, out of its right one to a pnum.
 *                1: "store 2", pnum 9 and b 90, recall 2, bang.
 *                2: pnum 9 and b 90, recall 2, bang.
 *                3: script 1 from the low-priority queue, once what the
 *                load queued there (a storage link) is done.
 *   pdriver 4 f  "store 2", "write f", pnum 9 and b 90, "store 2" again,
 *                "read f" (slot 2 comes back from the file), recall 2,
 *                bang.
 *   pstore       a storage object holding slots 3 and 4: posts what it is
 *                asked ("pstore: store 2").
 * The bundle is loaded for "pnum", which a document makes first. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
    t_atom_long a;
    t_atom_long b;
} t_pnum;

typedef struct {
    t_object ob;
    void *topreset;
    void *tonum;
    t_atom_long script;
    t_symbol *file;
} t_pdriver;

static t_kivclass *pnum_class, *pdriver_class, *pstore_class;

static void *pnum_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_pnum *x = (t_pnum *)object_alloc(pnum_class);
    if (x && ac > 0)
        x->a = atom_getlong(av);
    return x;
}

static void pnum_int(t_pnum *x, t_atom_long n) { x->a = n; }
static void pnum_b(t_pnum *x, t_atom_long n) { x->b = n; }
static void pnum_bang(t_pnum *x) { post("pnum: %lld %lld", (long long)x->a, (long long)x->b); }

static void pnum_preset(t_pnum *x)
{
    preset_int(&x->ob, x->a);
    t_object *record = gensym("_presetobj")->s_thing;
    t_atom v;
    atom_setlong(&v, x->b);
    if (record)
        object_method(record, gensym("append"), x, gensym("b"), (void *)1, &v);
}

static void *pdriver_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_pdriver *x = (t_pdriver *)object_alloc(pdriver_class);
    if (!x)
        return NULL;
    x->tonum = outlet_new(x, NULL);
    x->topreset = outlet_new(x, NULL);
    x->script = ac > 0 ? atom_getlong(av) : 1;
    x->file = ac > 1 ? atom_getsym(av + 1) : gensym("");
    return x;
}

static void pdriver_file(t_pdriver *x, const char *message)
{
    t_atom f;
    atom_setsym(&f, x->file);
    outlet_anything(x->topreset, gensym(message), 1, &f);
}

static void pdriver_play(t_pdriver *x)
{
    t_atom a;
    if (x->script == 4) {
        atom_setlong(&a, 2);
        outlet_anything(x->topreset, gensym("store"), 1, &a);
        pdriver_file(x, "write");
        outlet_int(x->tonum, 9);
        atom_setlong(&a, 90);
        outlet_anything(x->tonum, gensym("b"), 1, &a);
        atom_setlong(&a, 2);
        outlet_anything(x->topreset, gensym("store"), 1, &a);
        pdriver_file(x, "read");
        outlet_int(x->topreset, 2);
        outlet_bang(x->tonum);
        return;
    }
    if (x->script != 2) {
        atom_setlong(&a, 2);
        outlet_anything(x->topreset, gensym("store"), 1, &a);
    }
    outlet_int(x->tonum, 9);
    atom_setlong(&a, 90);
    outlet_anything(x->tonum, gensym("b"), 1, &a);
    outlet_int(x->topreset, 2);
    outlet_bang(x->tonum);
}

static void pdriver_deferred(t_pdriver *x, t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    pdriver_play(x);
}

static void pdriver_bang(t_pdriver *x)
{
    if (x->script == 3)
        defer_low(x, TESTBUNDLE_METHOD(pdriver_deferred), NULL, 0, NULL);
    else
        pdriver_play(x);
}

static void *pstore_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return object_alloc(pstore_class);
}

static void pstore_anything(t_object *x, t_symbol *s, long ac, t_atom *av)
{
    (void)x;
    post("pstore: %s %lld", s->s_name, ac > 0 ? (long long)atom_getlong(av) : -1LL);
}

static t_kiv_err pstore_used(t_object *x, long *ac, t_atom **av)
{
    (void)x;
    *av = (t_atom *)sysmem_newptr(2 * sizeof(t_atom));
    if (!*av)
        return -4;
    atom_setlong(*av, 3);
    atom_setlong(*av + 1, 4);
    *ac = 2;
    return 0;
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("pnum", TESTBUNDLE_METHOD(pnum_new), NULL, sizeof(t_pnum), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pnum_int), "int", A_LONG, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pnum_b), "b", A_LONG, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pnum_bang), "bang", 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pnum_preset), "preset", 0);
    class_register(gensym("box"), c);
    pnum_class = c;
    c = class_new("pdriver", TESTBUNDLE_METHOD(pdriver_new), NULL, sizeof(t_pdriver), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pdriver_bang), "bang", 0);
    class_register(gensym("box"), c);
    pdriver_class = c;
    c = class_new("pstore", TESTBUNDLE_METHOD(pstore_new), NULL, sizeof(t_object), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pstore_anything), "store", A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pstore_anything), "int", A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(pstore_used), "usedslotlist", A_CANT, 0);
    class_register(gensym("box"), c);
    pstore_class = c;
}
