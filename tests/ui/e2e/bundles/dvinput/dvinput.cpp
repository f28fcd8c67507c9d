// A table that answers the mouse, loaded by the program as a plug-in is,
// and doubles of the colour well box ("colorwell") and the colour popup
// ("colorpopup") that the program does not have yet.
//
//   dvinput  a box showing a data view of three rows (ids 1 to 3), 24
//            pixels high, and five columns:
//     "clue"    "gain" in every row, with a cell clue (headline "Gain",
//               text "The level in dB", a user text);
//     "info"    empty texts, the info button shown over its cells, its
//               bubble the same clue;
//     "menu"    "choose": a click pops "first", a separator and "second"
//               (ids 1 and 3);
//     "colour"  swatches: red, (0, 0.5, 1) and, in the third row, a colour
//               that may be bound to a theme colour (not bound yet);
//     "fit"     "ab", fitted to its texts by a double click on its edge.
//            The clue and menu columns' headers are cut short and have
//            captions ("Clues of each row", "A menu of two
//            choices in each row"). Every message its cells send is posted
//            as "dvinput: <message> <column> <row> <atoms>" (atoms typed L,
//            F or S), each clue asked for as "dvinput: clue <column>
//            <row>", and after each "selected" the fit column's width as
//            "dvinput: width fit <w>". "choose <theme colour name>", sent
//            to its inlet, picks that theme colour in the open popup.
//   colorwell, colorpopup  the doubles: they post what they are told as
//            "colorwell: ..." and "colorpopup: ...", and notify as the real
//            ones do (the popup tells its well "popuphiding" when it goes,
//            which the well passes on to its listeners; a theme colour
//            chosen reaches them as "colorchange_dynamic").
//
// The columns' menus, info buttons, fitting and the header captions are
// set by the program's own clients, not through the exported calls: this
// stand-in of such a client writes those fields of the model's records as
// the program it is built with lays them out, and calls nothing but the
// exported interface.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kiv/kiv.h"
#include "ui/dataview/jdataview_internal.h"

#define DVINPUT_EXPORT extern "C" __attribute__((visibility("default")))
// A function as the message-list method type, through void (*)(void).
#define DVINPUT_METHOD(f) ((method)(void (*)(void))(f))

namespace {

constexpr long kRows = 3;
constexpr long kColourAtoms = 11;

struct t_dvinput {
    t_jbox box;
    t_jdataview *dv;
    t_atom colours[kRows][kColourAtoms];
    long counts[kRows];
};

struct t_welldouble {
    t_jbox box;
    double color[4];
    long dynamiccolor_on;
    long isfillattr;
    t_symbol *colorattrname;
};

struct t_popupdouble {
    t_object ob;
    t_object *well;
    long flags;
};

t_kivclass *s_dvinputclass;
t_kivclass *s_wellclass;
t_kivclass *s_popupclass;
t_popupdouble *s_popup;  // the one popup open

long row_number(void *row) { return static_cast<long>(reinterpret_cast<uintptr_t>(row)); }
const char *name_of(t_symbol *s) { return s && s->s_name ? s->s_name : ""; }

void atoms_text(char *line, size_t size, long ac, const t_atom *av)
{
    for (long i = 0; i < ac; i++) {
        const size_t used = std::strlen(line);
        if (used + 1 >= size)
            return;
        switch (atom_gettype(av + i)) {
        case A_LONG:
            std::snprintf(line + used, size - used, " L%ld", static_cast<long>(atom_getlong(av + i)));
            break;
        case A_FLOAT:
            std::snprintf(line + used, size - used, " F%g", atom_getfloat(av + i));
            break;
        case A_SYM:
            std::snprintf(line + used, size - used, " S%s", name_of(atom_getsym(av + i)));
            break;
        default:
            std::snprintf(line + used, size - used, " ?");
        }
    }
}

void report(const char *msg, t_symbol *col, void *row, long ac = 0, const t_atom *av = nullptr)
{
    char line[512];
    std::snprintf(line, sizeof line, "dvinput: %s %s %ld", msg, name_of(col), row_number(row));
    atoms_text(line, sizeof line, ac, av);
    post("%s", line);
}

// ---- The table's answers ----------------------------------------------------------------------------

void dvinput_getcelltext(t_dvinput *, t_symbol *col, void *, char *text, long size)
{
    if (!text || size < 1)
        return;
    const char *shown = col == gensym("clue") ? "gain" : col == gensym("menu") ? "choose" : col == gensym("fit") ? "ab" : "";
    std::snprintf(text, static_cast<size_t>(size), "%s", shown);
}

void dvinput_rowcomponent(t_dvinput *, t_symbol *col, void *, long *kind, long *options, t_symbol **)
{
    *kind = col == gensym("colour") ? 4 : 0;
    *options = 0;
}

void dvinput_getcellvalue(t_dvinput *x, t_symbol *col, void *row, long *count, t_atom *av)
{
    const long r = row_number(row) - 1;
    long n = 0;
    if (col == gensym("colour") && r >= 0 && r < kRows && count && av)
        for (; n < x->counts[r] && n < *count; n++)
            av[n] = x->colours[r][n];
    if (count)
        *count = n;
}

void dvinput_value(t_dvinput *x, t_symbol *col, void *row, long ac, t_atom *av)
{
    report("value", col, row, ac, av);
    const long r = row_number(row) - 1;
    if (col != gensym("colour") || r < 0 || r >= kRows)
        return;
    // The colour (and a theme colour's name and on) over the kept form.
    for (long i = 0; i < ac && i < 6 && i < kColourAtoms; i++)
        x->colours[r][i] = av[i];
    if (x->counts[r] < 4)
        x->counts[r] = 4;
    jdataview_redrawrow(x->dv, row);
}

void dvinput_begin(t_dvinput *, t_symbol *col, void *row) { report("begin", col, row); }
void dvinput_end(t_dvinput *, t_symbol *col, void *row) { report("end", col, row); }

void dvinput_selected(t_dvinput *x, t_symbol *col, void *row)
{
    report("selected", col, row);
    t_dictionary *d = nullptr;
    jdataview_savecolumnwidths(x->dv, &d);
    t_atom_long width = -1;
    if (d) {
        dictionary_getlong(d, gensym("fit"), &width);
        object_free(d);
    }
    post("dvinput: width fit %ld", static_cast<long>(width));
}

void dvinput_doubleclick(t_dvinput *, t_symbol *col, void *row) { report("doubleclick", col, row); }

void dvinput_clue(t_dvinput *, t_symbol *col, void *row, const char **headline, const char **text, char *ismessage,
                  char *isuser)
{
    report("clue", col, row);
    // The view keeps no copy: the strings are the client's.
    *headline = "Gain";
    *text = "The level in dB";
    *ismessage = 0;
    *isuser = 1;
}

void dvinput_headerclue(t_dvinput *, t_jcolumn *col, void *, const char **text, const char **second, char *ismessage)
{
    t_symbol *name = jcolumn_getname(col);
    *text = name == gensym("clue") ? "Clues of each row"
            : name == gensym("menu") ? "A menu of two choices in each row"
                                     : nullptr;
    *second = nullptr;
    *ismessage = 0;
}

void dvinput_cellmenu(t_dvinput *, t_symbol *col, void *row, long *count, t_atom **items, char **enables)
{
    report("cellmenu", col, row);
    // The view reads the arrays and frees neither: they are the client's.
    static t_atom menu[3];
    static char on[3] = {1, 1, 1};
    atom_setsym(menu, gensym("first"));
    atom_setsym(menu + 1, gensym("-"));
    atom_setsym(menu + 2, gensym("second"));
    *count = 3;
    *items = menu;
    *enables = on;
}

void dvinput_menuresult(t_dvinput *, t_symbol *col, void *row, void *chosen)
{
    t_atom a;
    atom_setlong(&a, static_cast<t_atom_long>(reinterpret_cast<intptr_t>(chosen)));
    report("menuresult", col, row, 1, &a);
}

// A theme colour picked in the open popup reaches the well's listeners.
void dvinput_choose(t_dvinput *, t_symbol *name)
{
    if (!s_popup || !s_popup->well) {
        post("dvinput: choose %s without a popup", name_of(name));
        return;
    }
    post("dvinput: choose %s", name_of(name));
    object_notify(s_popup->well, gensym("colorchange_dynamic"), name);
}

void dvinput_newpatcherview(t_dvinput *x, t_object *view) { jdataview_patchervis(x->dv, view, (t_object *)x); }
void dvinput_freepatcherview(t_dvinput *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

t_jcolumn *add_column(t_jdataview *dv, const char *name, const char *label, long width)
{
    t_jcolumn *col = jdataview_addcolumn(dv, gensym(name), nullptr);
    jcolumn_setlabel(col, gensym(label));
    jcolumn_setwidth(col, width);
    jcolumn_setminwidth(col, 10);
    jcolumn_setmaxwidth(col, 1000);
    return col;
}

void *dvinput_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_dvinput *>(object_alloc(s_dvinputclass));
    if (!x)
        return nullptr;
    // Its one inlet takes "choose".
    if (jbox_new(&x->box, JBOX_FLAG_DRAWFIRSTIN, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = (t_object *)x;
    const double plain[2][4] = {{1, 0, 0, 1}, {0, 0.5, 1, 1}};
    for (long r = 0; r < 2; r++) {
        for (long i = 0; i < 4; i++)
            atom_setfloat(x->colours[r] + i, plain[r][i]);
        x->counts[r] = 4;
    }
    // The third: (0.2, 0.6, 0.2), "patcher_box_selection" not bound, its
    // colour, its label.
    const double green[4] = {0.2, 0.6, 0.2, 1};
    for (long i = 0; i < 4; i++) {
        atom_setfloat(x->colours[2] + i, green[i]);
        atom_setfloat(x->colours[2] + 6 + i, green[i]);
    }
    atom_setsym(x->colours[2] + 4, gensym("patcher_box_selection"));
    atom_setlong(x->colours[2] + 5, 0);
    atom_setsym(x->colours[2] + 10, gensym("Selection"));
    x->counts[2] = kColourAtoms;

    x->dv = jdataview_new();
    jdataview_setclient(x->dv, (t_object *)x);
    jdataview_setheight(x->dv, 24);
    t_jcolumn *clue = add_column(x->dv, "clue", "gain clues of rows", 90);
    jcolumn_setcellcluemsg(clue, gensym("clue"));
    t_jcolumn *info = add_column(x->dv, "info", "info", 90);
    jcolumn_setcellcluemsg(info, gensym("clue"));
    info->showinfobutton = 1;
    t_jcolumn *menu = add_column(x->dv, "menu", "menus of two choices", 90);
    menu->menumsg = gensym("cellmenu");
    menu->menuresultmsg = gensym("menuresult");
    t_jcolumn *colour = add_column(x->dv, "colour", "colour", 70);
    jcolumn_setrowcomponentmsg(colour, gensym("rowcomponent"));
    jcolumn_setvaluemsg(colour, gensym("value"), gensym("begin"), gensym("end"));
    t_jcolumn *fit = add_column(x->dv, "fit", "fit", 150);
    fit->autosize = 1;
    jdataview_setcolumnheadercluemsg(x->dv, gensym("headerclue"));
    x->dv->showcolumnheadercaptions = 1;
    for (long r = 1; r <= kRows; r++)
        jdataview_addrow(x->dv, reinterpret_cast<void *>(static_cast<uintptr_t>(r)));
    jbox_ready(&x->box);
    return x;
}

void dvinput_free(t_dvinput *x)
{
    jbox_free(&x->box);
    object_free(x->dv);
}

// ---- The colour well's double: a box ------------------------------------------------------------------

void *well_new(t_symbol *, long ac, t_atom *av)
{
    // Made by its patcher with (patcher, box dictionary).
    t_dictionary *d = ac > 1 && atomisdictionary(av + 1) ? static_cast<t_dictionary *>(atom_getobj(av + 1)) : nullptr;
    if (!d)
        return nullptr;
    auto *x = static_cast<t_welldouble *>(object_alloc(s_wellclass));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = (t_object *)x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    post("colorwell: new %s isfillattr %ld", name_of(x->colorattrname), x->isfillattr);
    return x;
}

void well_free(t_welldouble *x)
{
    post("colorwell: freed");
    jbox_free(&x->box);
}

void well_set(t_welldouble *, void *, long flag) { post("colorwell: set %ld", flag); }

void well_dynamiccolor(t_welldouble *, long ac, t_atom *av)
{
    char line[256];
    std::snprintf(line, sizeof line, "colorwell: dynamiccolor");
    atoms_text(line, sizeof line, ac, av);
    post("%s", line);
}

void well_enabledynamiccolor(t_welldouble *, t_symbol *name, long on)
{
    post("colorwell: enabledynamiccolor %s %ld", name_of(name), on);
}

// ---- The colour popup's double --------------------------------------------------------------------------

void *popup_new(t_object *well, long flags)
{
    auto *x = static_cast<t_popupdouble *>(object_alloc(s_popupclass));
    if (!x)
        return nullptr;
    x->well = well;
    x->flags = flags;
    s_popup = x;
    post("colorpopup: new %ld", flags);
    return x;
}

void popup_free(t_popupdouble *x)
{
    post("colorpopup: freed");
    if (s_popup == x)
        s_popup = nullptr;
    // The real popup tells its well, which passes it on to its listeners.
    object_notify(x->well, gensym("popuphiding"), nullptr);
}

void popup_show(t_popupdouble *, void *, t_object *view, t_rect *r)
{
    post("colorpopup: show%s%s", view ? " view" : "", r && r->width > 0 ? " rect" : "");
}

void popup_update_dynamic(t_popupdouble *) { post("colorpopup: update_dynamic"); }

}  // namespace

DVINPUT_EXPORT void ext_main(void *)
{
    t_kivclass *c = class_new("dvinput", DVINPUT_METHOD(dvinput_new), DVINPUT_METHOD(dvinput_free),
                              sizeof(t_dvinput), nullptr, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_getcelltext), "getcelltext", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_rowcomponent), "rowcomponent", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_getcellvalue), "getcellvalue", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_value), "value", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_begin), "begin", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_end), "end", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_selected), "selected", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_doubleclick), "doubleclick", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_clue), "clue", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_headerclue), "headerclue", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_cellmenu), "cellmenu", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_menuresult), "menuresult", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_choose), "choose", A_SYM, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_newpatcherview), "newpatcherview", A_CANT, 0);
    class_addmethod(c, DVINPUT_METHOD(dvinput_freepatcherview), "freepatcherview", A_CANT, 0);
    class_register(gensym("box"), c);
    s_dvinputclass = c;

    t_kivclass *w = class_new("colorwell", DVINPUT_METHOD(well_new), DVINPUT_METHOD(well_free),
                              sizeof(t_welldouble), nullptr, A_GIMME, 0);
    jbox_initclass(w, 0);
    class_addmethod(w, DVINPUT_METHOD(well_set), "set", A_CANT, 0);
    class_addmethod(w, DVINPUT_METHOD(well_dynamiccolor), "dynamiccolor", A_CANT, 0);
    class_addmethod(w, DVINPUT_METHOD(well_enabledynamiccolor), "enabledynamiccolor", A_CANT, 0);
    class_addattr(w, attr_offset_array_new("color", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(t_welldouble, color)));
    class_addattr(w, attr_offset_new("dynamiccolor_on", gensym("long"), 0, nullptr, nullptr,
                                     offsetof(t_welldouble, dynamiccolor_on)));
    class_addattr(w, attr_offset_new("isfillattr", gensym("long"), 0, nullptr, nullptr,
                                     offsetof(t_welldouble, isfillattr)));
    class_addattr(w, attr_offset_new("colorattrname", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_welldouble, colorattrname)));
    class_register(gensym("box"), w);
    s_wellclass = w;

    t_kivclass *p = class_new("colorpopup", DVINPUT_METHOD(popup_new), DVINPUT_METHOD(popup_free),
                              sizeof(t_popupdouble), nullptr, A_CANT, 0);
    class_addmethod(p, DVINPUT_METHOD(popup_show), "show", A_CANT, 0);
    class_addmethod(p, DVINPUT_METHOD(popup_update_dynamic), "update_dynamic", A_CANT, 0);
    class_register(gensym("nobox"), p);
    s_popupclass = p;
}
