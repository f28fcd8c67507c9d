/* A box that shows a table, built on the exported interface alone: a
 * data-view client with 100 rows in two sections (rows 1 to 50 in the
 * first, 51 to 100 in "second", both headers shown) and three columns:
 * "name" ("row <n>"), "value" (numeric, (n * 37) mod 101) and "kind"
 * ("odd" or "even", hideable). Every message the data view sends it goes
 * out of its outlet as a message of the same name with the row number
 * (cell queries included), and the actions are posted as
 * "dvclient: <message> <column> <row>"; after each "selected" the widths
 * the first view shows are posted as "dvclient: widths name <w> value <w>
 * kind <w>" (0 for a hidden column), then the number of rows selected as
 * "dvclient: selection <n>". Several rows may be selected (the model's
 * attribute asks for it), and the section headers are coloured through the
 * model's colour attributes. */
#include <stdint.h>
#include <stdio.h>

#include "../common/testbundle.h"

typedef struct {
    t_jbox box;
    void *outlet;
    t_jdataview *dv;
} t_dvclient;

static t_kivclass *dvclient_class;

static long row_number(void *row) { return (long)(uintptr_t)row; }

static void report(t_dvclient *x, const char *msg, t_symbol *col, void *row)
{
    t_atom av[2];
    atom_setsym(av, col ? col : gensym(""));
    atom_setlong(av + 1, row_number(row));
    outlet_anything(x->outlet, gensym(msg), 2, av);
}

static void dvclient_getcelltext(t_dvclient *x, t_symbol *col, void *row, char *text, long size)
{
    const long n = row_number(row);
    report(x, "getcelltext", col, row);
    if (col == gensym("name"))
        snprintf(text, (size_t)size, "row %ld", n);
    else if (col == gensym("value"))
        snprintf(text, (size_t)size, "%ld", (n * 37) % 101);
    else if (col == gensym("kind"))
        snprintf(text, (size_t)size, "%s", n % 2 ? "odd" : "even");
}

static void dvclient_getcellvalue(t_dvclient *x, t_symbol *col, void *row, long *count, t_atom *av)
{
    report(x, "getcellvalue", col, row);
    if (!count || *count < 1 || !av)
        return;
    atom_setlong(av, (row_number(row) * 37) % 101);
    *count = 1;
}

static void post_widths(t_dvclient *x)
{
    t_dictionary *d = NULL;
    t_atom_long name = -1, value = -1, kind = -1;
    jdataview_savecolumnwidths(x->dv, &d);
    if (!d)
        return;
    dictionary_getlong(d, gensym("name"), &name);
    dictionary_getlong(d, gensym("value"), &value);
    dictionary_getlong(d, gensym("kind"), &kind);
    post("dvclient: widths name %ld value %ld kind %ld", (long)name, (long)value, (long)kind);
    object_free(d);
}

static void dvclient_selected(t_dvclient *x, t_symbol *col, void *row)
{
    report(x, "selected", col, row);
    post("dvclient: selected %s %ld", col ? col->s_name : "", row_number(row));
    post_widths(x);
    post("dvclient: selection %ld", (long)jdataview_selectedrowcount(x->dv));
}

static void dvclient_selectedrow(t_dvclient *x, void *row)
{
    report(x, "selectedrow", NULL, row);
    post("dvclient: selectedrow %ld", row_number(row));
}

static void dvclient_unselected(t_dvclient *x)
{
    outlet_anything(x->outlet, gensym("unselected"), 0, NULL);
    post("dvclient: unselected");
}

static void dvclient_doubleclick(t_dvclient *x, t_symbol *col, void *row)
{
    report(x, "doubleclick", col, row);
    post("dvclient: doubleclick %s %ld", col ? col->s_name : "", row_number(row));
}

static void dvclient_newpatcherview(t_dvclient *x, t_object *view)
{
    jdataview_patchervis(x->dv, view, (t_object *)x);
    post("dvclient: shown");
}

static void dvclient_freepatcherview(t_dvclient *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

static void add_column(t_jdataview *dv, const char *name, const char *label, long width)
{
    t_jcolumn *col = jdataview_addcolumn(dv, gensym(name), NULL);
    jcolumn_setlabel(col, gensym(label));
    jcolumn_setmaxwidth(col, 400);
    jcolumn_setminwidth(col, 20);
    jcolumn_setwidth(col, width);
}

static void set_colour(t_jdataview *dv, const char *name, double r, double g, double b)
{
    t_atom av[4];
    atom_setfloat(av, r);
    atom_setfloat(av + 1, g);
    atom_setfloat(av + 2, b);
    atom_setfloat(av + 3, 1.0);
    object_attr_setvalueof(dv, gensym(name), 4, av);
}

static void *dvclient_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_dvclient *x = (t_dvclient *)object_alloc(dvclient_class);
    if (!x)
        return NULL;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return NULL;
    }
    x->box.object = (t_object *)x;
    x->outlet = outlet_new(x, NULL);
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, (t_object *)x);
    object_attr_setlong(x->dv, gensym("canselectmultiple"), 1);
    add_column(x->dv, "name", "Name", 120);
    add_column(x->dv, "value", "Value", 80);
    jcolumn_setnumeric(jdataview_getnamedcolumn(x->dv, gensym("value")), 1);
    add_column(x->dv, "kind", "Kind", 80);
    jcolumn_sethideable(jdataview_getnamedcolumn(x->dv, gensym("kind")), 1);
    jdataview_section_setheadervisible(x->dv, jdataview_getnthsection(x->dv, 0), 1);
    /* The section headers' colours are the model's attributes. */
    set_colour(x->dv, "headerbgcolor", 0.75, 0.78, 0.85);
    set_colour(x->dv, "headertextcolor", 0.0, 0.0, 0.0);
    set_colour(x->dv, "headerlinecolor", 0.4, 0.4, 0.4);
    t_jdv_section *second = jdataview_newsection(x->dv, "second", NULL, NULL, 1, 1);
    for (uintptr_t n = 1; n <= 100; n++) {
        if (n <= 50)
            jdataview_addrow(x->dv, (void *)n);
        else
            jdataview_addrowtosection(x->dv, second, (void *)n);
    }
    jbox_ready(&x->box);
    return x;
}

static void dvclient_free(t_dvclient *x)
{
    jbox_free(&x->box);
    object_free(x->dv);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("dvclient", TESTBUNDLE_METHOD(dvclient_new), TESTBUNDLE_METHOD(dvclient_free),
                              sizeof(t_dvclient), NULL, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_getcelltext), "getcelltext", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_getcellvalue), "getcellvalue", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_selected), "selected", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_selectedrow), "selectedrow", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_unselected), "unselected", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_doubleclick), "doubleclick", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvclient_freepatcherview), "freepatcherview", A_CANT, 0);
    class_register(gensym("box"), c);
    dvclient_class = c;
}
