/* A table of editable cells, built on the exported interface alone: a
 * data-view client of one row (row id 1) whose columns each hold a cell
 * component of their own kind and options:
 *   "drag"    a text cell whose number drags in whole steps (0x200), 7 at
 *             first;
 *   "frac"    one that drags in fractional steps (0x100), 1.25 at first;
 *   "typed"   a text cell whose typed values are sent as the parsed atoms;
 *   "symbol"  the same as one symbol (0x1);
 *   "string"  the same as one string object (0x4000);
 *   "filter"  the same with the filter (0x2000) refusing "/" and ":";
 *   "check"   a check box;
 *   "index"   a menu of "red", "green" and "blue" sending the index (0x1);
 *   "unit"    a number with its unit from a menu of "Hz" and "kHz"
 *             (0x8000), 440 Hz at first;
 *   "slider"  a slider from 0 to 1 without a text box (options 0x3);
 *   "choice"  a text cell with a choice list of the menu's items (0x800);
 *   "clear"   a text cell with a "set"/"clear" button (0x8 | 0x10000),
 *             "file.txt" at first;
 *   "font"    a font menu (0x2);
 *   "style"   a style menu (0x40);
 *   "choose"  a text cell with a "choose" button (0x8 | 0x10) that picks a
 *             file through the file panel, "none" at first.
 * Every message a cell sends its client is posted as one line
 * "dvcells: <message> <column> <atoms>", the atoms typed as L (long),
 * F (float), S (symbol) or T (the text of a string object), a read of a
 * value as "dvcells: get <column>". Each value kept is redrawn. */
#include <stdint.h>
#include <stdio.h>

#include "../common/testbundle.h"

#define DVCELLS_COLUMNS 15
#define DVCELLS_ATOMS 16

typedef struct {
    const char *name;
    long kind;
    long options;
} t_dvcells_column;

static const t_dvcells_column dvcells_columns[DVCELLS_COLUMNS] = {
    {"drag", 2, 0x200},  {"frac", 2, 0x100},    {"typed", 2, 0},     {"symbol", 2, 0x1},    {"string", 2, 0x4000},
    {"filter", 2, 0x2000}, {"check", 1, 0},       {"index", 5, 0x1},   {"unit", 2, 0x8000},   {"slider", 3, 0x3},
    {"choice", 2, 0x800},  {"clear", 2, 0x10008}, {"font", 5, 0x2},    {"style", 5, 0x40},   {"choose", 2, 0x18},
};

typedef struct {
    t_jbox box;
    t_jdataview *dv;
    long count[DVCELLS_COLUMNS];
    t_atom values[DVCELLS_COLUMNS][DVCELLS_ATOMS];
} t_dvcells;

static t_kivclass *dvcells_class;

static int column_of(t_symbol *col)
{
    for (int i = 0; i < DVCELLS_COLUMNS; i++)
        if (col == gensym(dvcells_columns[i].name))
            return i;
    return -1;
}

static void atoms_text(char *line, size_t size, long ac, t_atom *av)
{
    for (long i = 0; i < ac; i++) {
        size_t used = strlen(line);
        if (used + 1 >= size)
            return;
        switch (atom_gettype(av + i)) {
        case A_LONG:
            snprintf(line + used, size - used, " L%ld", (long)atom_getlong(av + i));
            break;
        case A_FLOAT:
            snprintf(line + used, size - used, " F%g", atom_getfloat(av + i));
            break;
        case A_SYM:
            snprintf(line + used, size - used, " S%s", atom_getsym(av + i)->s_name);
            break;
        case A_OBJ: {
            t_object *o = (t_object *)atom_getobj(av + i);
            if (o && object_classname(o) == gensym("string"))
                snprintf(line + used, size - used, " T%s", string_getptr((t_string *)o));
            else
                snprintf(line + used, size - used, " O");
            break;
        }
        default:
            snprintf(line + used, size - used, " ?");
        }
    }
}

static void dvcells_rowcomponent(t_dvcells *x, t_symbol *col, void *row, long *kind, long *options, t_symbol **arg)
{
    (void)x;
    (void)row;
    (void)arg;
    const int c = column_of(col);
    *kind = c < 0 ? 0 : dvcells_columns[c].kind;
    *options = c < 0 ? 0 : dvcells_columns[c].options;
}

static void dvcells_getcellvalue(t_dvcells *x, t_symbol *col, void *row, long *count, t_atom *av)
{
    (void)row;
    const int c = column_of(col);
    post("dvcells: get %s", col ? col->s_name : "");
    long n = 0;
    if (c >= 0 && count && av)
        for (; n < x->count[c] && n < *count; n++)
            av[n] = x->values[c][n];
    if (count)
        *count = n;
}

static void dvcells_getcelltext(t_dvcells *x, t_symbol *col, void *row, char *text, long size)
{
    (void)row;
    const int c = column_of(col);
    if (!text || size < 1)
        return;
    text[0] = 0;
    if (c < 0 || !x->count[c])
        return;
    char *out = text;
    long outsize = size;
    atom_gettext(x->count[c], x->values[c], &outsize, &out, ATOMTEXT_NOQUOTE);
}

static void dvcells_value(t_dvcells *x, t_symbol *col, void *row, long ac, t_atom *av)
{
    (void)row;
    char line[512];
    snprintf(line, sizeof line, "dvcells: value %s", col ? col->s_name : "");
    atoms_text(line, sizeof line, ac, av);
    post("%s", line);
    const int c = column_of(col);
    long n = 0;
    for (long i = 0; i < ac; i++) {
        t_atom a = av[i];
        /* A string object is the client's: kept as its text. */
        if (atom_gettype(av + i) == A_OBJ) {
            t_object *o = (t_object *)atom_getobj(av + i);
            const int text = o && object_classname(o) == gensym("string");
            atom_setsym(&a, gensym(text ? string_getptr((t_string *)o) : ""));
            if (text)
                object_free(o);
        }
        if (c >= 0 && n < DVCELLS_ATOMS)
            x->values[c][n++] = a;
    }
    if (c >= 0) {
        x->count[c] = n;
        /* Shown as kept, as a client that owns its values does. */
        jdataview_redrawrow(x->dv, row);
    }
}

static void dvcells_begin(t_dvcells *x, t_symbol *col, void *row)
{
    (void)x;
    (void)row;
    post("dvcells: begin %s", col ? col->s_name : "");
}

static void dvcells_end(t_dvcells *x, t_symbol *col, void *row)
{
    (void)x;
    (void)row;
    post("dvcells: end %s", col ? col->s_name : "");
}

static void dvcells_selected(t_dvcells *x, t_symbol *col, void *row)
{
    (void)x;
    (void)row;
    post("dvcells: selected %s", col ? col->s_name : "");
}

static void dvcells_getcellmenu(t_dvcells *x, t_symbol *col, void *row, long *count, t_atom *av, char **enables,
                                long *current)
{
    (void)x;
    (void)col;
    (void)row;
    static const char *items[] = {"red", "green", "blue"};
    /* The count is the room when given, else the array holds 128. */
    const long room = *count > 0 ? *count : 128;
    long n = 0;
    for (; n < 3 && n < room; n++)
        atom_setsym(av + n, gensym(items[n]));
    *count = n;
    *enables = NULL;
    *current = 0;
}

static void dvcells_getcellunitsyms(t_dvcells *x, t_symbol *col, void *row, long *count, t_atom **av)
{
    (void)x;
    (void)col;
    (void)row;
    *av = (t_atom *)sysmem_newptr(2 * sizeof(t_atom));
    *count = *av ? 2 : 0;
    if (*av) {
        atom_setsym(*av, gensym("Hz"));
        atom_setsym(*av + 1, gensym("kHz"));
    }
}

static long dvcells_getcelleditable(t_dvcells *x, t_symbol *col, void *row)
{
    (void)x;
    (void)col;
    (void)row;
    return 1;
}

static t_symbol *dvcells_getcellfilterval(t_dvcells *x, t_symbol *col, void *row)
{
    (void)x;
    (void)row;
    return col == gensym("filter") ? gensym("/:") : NULL;
}

static void dvcells_newpatcherview(t_dvcells *x, t_object *view) { jdataview_patchervis(x->dv, view, (t_object *)x); }

static void dvcells_freepatcherview(t_dvcells *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

static void *dvcells_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_dvcells *x = (t_dvcells *)object_alloc(dvcells_class);
    if (!x)
        return NULL;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return NULL;
    }
    x->box.object = (t_object *)x;
    for (int c = 0; c < DVCELLS_COLUMNS; c++) {
        x->count[c] = 1;
        atom_setlong(x->values[c], 0);
    }
    atom_setlong(x->values[0], 7);
    atom_setfloat(x->values[1], 1.25);
    x->count[8] = 2;
    atom_setlong(x->values[8], 440);
    atom_setsym(x->values[8] + 1, gensym("Hz"));
    atom_setfloat(x->values[9], 0.5);
    atom_setsym(x->values[10], gensym("red"));
    atom_setsym(x->values[11], gensym("file.txt"));
    atom_setsym(x->values[14], gensym("none"));
    x->dv = jdataview_new();
    jdataview_setclient(x->dv, (t_object *)x);
    for (int c = 0; c < DVCELLS_COLUMNS; c++) {
        t_jcolumn *col = jdataview_addcolumn(x->dv, gensym(dvcells_columns[c].name), NULL);
        jcolumn_setlabel(col, gensym(dvcells_columns[c].name));
        jcolumn_setwidth(col, 64);
        jcolumn_setrowcomponentmsg(col, gensym("rowcomponent"));
        jcolumn_setvaluemsg(col, gensym("value"), gensym("begin"), gensym("end"));
    }
    jdataview_addrow(x->dv, (void *)(uintptr_t)1);
    jbox_ready(&x->box);
    return x;
}

static void dvcells_free(t_dvcells *x)
{
    jbox_free(&x->box);
    object_free(x->dv);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("dvcells", TESTBUNDLE_METHOD(dvcells_new), TESTBUNDLE_METHOD(dvcells_free),
                              sizeof(t_dvcells), NULL, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_rowcomponent), "rowcomponent", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_getcellvalue), "getcellvalue", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_getcelltext), "getcelltext", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_value), "value", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_begin), "begin", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_end), "end", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_selected), "selected", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_getcellmenu), "getcellmenu", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_getcellunitsyms), "getcellunitsyms", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_getcelleditable), "getcelleditable", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_getcellfilterval), "getcellfilterval", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(dvcells_freepatcherview), "freepatcherview", A_CANT, 0);
    class_register(gensym("box"), c);
    dvcells_class = c;
}
