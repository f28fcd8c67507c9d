/*
 * Draws a row of equally wide tabs and keeps track of the one that is chosen. Clicks, ints and
 * symbols are each turned into an index and meet in choose, which sets the "activetab" attribute;
 * its setter checks the range, stores the index and redraws. Painting and hit testing divide the
 * same width by the same count, so a click lands on the tab that is seen there. The class has to
 * be registered by tabbox_initclass first, since both making a box and finding a tab depend on
 * s_class.
 */
#include "ui/widgets/tabbox.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/atomtext.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolorattr.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "patcher/attrdecl.h"

namespace {

// More names than a row of tabs can show are not kept.
constexpr long kMaxTabs = 64;

}  // namespace

// Only the first ntabs entries of tabs hold names. The setters keep activetab between 0 and ntabs
// - 1, or at 0 when there are no tabs.
struct t_tabbox {
    // Has to stay the first member: tabbox_of casts an object pointer straight to this struct.
    t_jbox box;
    long ntabs;
    t_symbol *tabs[kMaxTabs];
    t_atom_long activetab;
    t_atom_long mode;
    t_atom_long valign;
    t_atom_long segmented;
    t_atom_long colorselectedtext;
    t_symbol *annotation_name;
    t_jrgba tabcolor;
    t_jrgba htabcolor;
    t_jrgba textcolor;
    t_jrgba htextcolor;
};

namespace {

t_kivclass *s_class = nullptr;

// Gives null for a null object, for one of another class and before the class is registered, so
// the cast is made only on a box of this class.
t_tabbox *tabbox_of(t_object *o)
{
    return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_tabbox *>(o) : nullptr;
}

void tabbox_redraw(t_tabbox *x) { jbox_redraw(&x->box); }

t_kiv_err tabs_get(t_tabbox *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    const long n = x->ntabs;
    // Room for one atom is asked for even when there are no tabs; the count handed back is set to
    // the true number further down, so an empty row answers 0 atoms.
    if (attrdecl_answer(ac, av, n > 0 ? n : 1) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    for (long i = 0; i < n; ++i)
        atom_setsym(*av + i, x->tabs[i]);
    *ac = n;
    return KIV_ERR_NONE;
}

// Names as symbols; numbers are named by their text.
t_kiv_err tabs_set(t_tabbox *x, t_object *, long ac, t_atom *av)
{
    // The new list replaces the old one whole. An empty list or a null av leaves no tabs, and
    // names past the 64th are dropped.
    x->ntabs = 0;
    for (long i = 0; av && i < ac && x->ntabs < kMaxTabs; ++i) {
        if (atom_gettype(av + i) == A_SYM) {
            x->tabs[x->ntabs++] = atom_getsym(av + i);
        } else {
            char text[64];
            char *p = text;
            long size = sizeof text;
            atom_gettext(1, av + i, &size, &p, 0);
            // The text becomes a symbol like any other name, so the number 12 and the symbol "12"
            // name the same tab and tabbox_symbol can find either by pointer.
            x->tabs[x->ntabs++] = gensym(text);
        }
    }
    // The chosen index must stay inside the new list: with tab 4 chosen, a list of three names
    // moves the choice to 2, and an empty list to 0.
    if (x->activetab >= x->ntabs)
        x->activetab = x->ntabs > 0 ? x->ntabs - 1 : 0;
    tabbox_redraw(x);
    return KIV_ERR_NONE;
}

t_kiv_err activetab_set(t_tabbox *x, t_object *, long ac, t_atom *av)
{
    // A symbol, an empty list or an index outside the row is refused with an error and the former
    // choice stays. A float is cut to a whole number, so 1.7 chooses tab 1.
    if (ac < 1 || !av || (atom_gettype(av) != A_LONG && atom_gettype(av) != A_FLOAT))
        return KIV_ERR_GENERIC;
    t_atom_long n = atom_getlong(av);
    if (n < 0 || n >= x->ntabs)
        return KIV_ERR_GENERIC;
    x->activetab = n;
    tabbox_redraw(x);
    return KIV_ERR_NONE;
}

t_kiv_err activetabname_get(t_tabbox *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av || attrdecl_answer(ac, av, 1) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    // A row without tabs answers the empty symbol, so a reader gets one symbol in either case.
    atom_setsym(*av, x->activetab >= 0 && x->activetab < x->ntabs ? x->tabs[x->activetab] : KIV_SYM(""));
    *ac = 1;
    return KIV_ERR_NONE;
}

// Chooses the tab through its attribute, so that the clients hear it; a
// tab already chosen is left alone.
void choose(t_tabbox *x, t_atom_long n)
{
    // Takes the -1 that tabbox_tabat gives for a miss, as well as any index from a message, so the
    // callers need no check of their own.
    if (n < 0 || n >= x->ntabs || n == x->activetab)
        return;
    // Goes through the attribute and so through activetab_set, which does the storing and the
    // redraw. Writing the field here would change the tab without the clients hearing of it.
    object_attr_setlong(x, KIV_SYM("activetab"), n);
}

void tabbox_int(t_tabbox *x, t_atom_long n) { choose(x, n); }

void tabbox_symbol(t_tabbox *x, t_symbol *s)
{
    // Symbols are unique for their text, so comparing pointers compares names. When two tabs share
    // a name the first one is chosen; a name that is not in the row changes nothing.
    for (long i = 0; s && i < x->ntabs; ++i)
        if (x->tabs[i] == s) {
            choose(x, i);
            return;
        }
}

void tabbox_paint(t_tabbox *x, t_object *view)
{
    t_rect r = {};
    jbox_get_rect_for_view(&x->box.ob, view, &r);
    auto *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    if (!g || r.width <= 0 || r.height <= 0 || x->ntabs <= 0)
        return;
    // With three tabs in a width of 300 each gets 100: the fill of tab 1 runs from 101 to 199 and
    // its text box from 102 to 198. The division is in floating point, so widths that don't divide
    // evenly leave no gap at the right end.
    const double w = r.width / static_cast<double>(x->ntabs);
    // The box's font, the system's while it has none.
    t_symbol *family = jbox_get_fontname(&x->box.ob);
    const double size = jbox_get_fontsize(&x->box.ob);
    t_jfont *font = jfont_create(family && *family->s_name ? family->s_name : systemfontname(),
                                 static_cast<t_jgraphics_font_slant>(jbox_get_font_slant(&x->box.ob)),
                                 static_cast<t_jgraphics_font_weight>(jbox_get_font_weight(&x->box.ob)),
                                 size > 0 ? size : 11.6);
    // One font and one layout serve all the tabs of a paint and are destroyed at its end. Without
    // them the tabs are still filled, just not labelled.
    t_jtextlayout *layout = font ? jtextlayout_create() : nullptr;
    for (long i = 0; i < x->ntabs; ++i) {
        const bool chosen = i == x->activetab;
        // Segments touch, each inset by a pixel from its neighbours.
        jgraphics_rectangle(g, i * w + 1, 1, w - 2, r.height - 2);
        jgraphics_set_source_jrgba(g, chosen ? &x->htabcolor : &x->tabcolor);
        jgraphics_fill(g);
        if (!layout)
            continue;
        jtextlayout_set(layout, x->tabs[i]->s_name, font, i * w + 2, 0, w - 4, r.height,
                        JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
        // The chosen tab has its own text colour only while colorselectedtext is on; otherwise its
        // fill alone tells it apart.
        jtextlayout_settextcolor(layout, chosen && x->colorselectedtext ? &x->htextcolor : &x->textcolor);
        jtextlayout_draw(layout, g);
    }
    if (layout)
        jtextlayout_destroy(layout);
    if (font)
        jfont_destroy(font);
}

t_atom_long tabbox_mousedown(t_tabbox *x, t_object *view, t_pt pt, t_atom_long)
{
    t_rect r = {};
    jbox_get_rect_for_view(&x->box.ob, view, &r);
    // Uses the width of the rectangle in this view, the same one tabbox_paint divides into tabs.
    choose(x, tabbox_tabat(&x->box.ob, pt.x, r.width));
    return 1;
}

void *tabbox_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_tabbox *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0x2, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    // Count and choice are set before the dictionary is read, because tabs_set compares the two
    // when the saved names arrive.
    x->ntabs = 0;
    x->activetab = 0;
    x->annotation_name = KIV_SYM("");
    x->tabcolor = {0.8, 0.8, 0.8, 1};
    x->htabcolor = {0.55, 0.6, 0.68, 1};
    x->textcolor = {0, 0, 0, 1};
    x->htextcolor = {1, 1, 1, 1};
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void tabbox_free(t_tabbox *x) { jbox_free(&x->box); }

}  // namespace

void tabbox_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_tabbox>::make<tabbox_new, tabbox_free>("tab");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0x2);
    b.addmethod<tabbox_paint, A_CANT>("paint");
    b.addmethod<tabbox_mousedown, A_CANT>("mousedown");
    b.addmethod<tabbox_int, A_LONG>("int");
    b.addmethod<tabbox_symbol, A_SYM>("symbol");
#define OFF(m) static_cast<long>(offsetof(t_tabbox, m))
    // "tabs" needs a getter and a setter because its length lives in a field of its own.
    // "activetab" is read straight from its field but written through a setter that checks the
    // range, and unlike "tabs" it is not marked to be saved.
    const attrdecl rows[] = {
        {"tabs", "symbol", ATTRDECL_RW, ATTRDECL_COMPUTED, 0, attr_getter_typed<tabs_get>(),
         attr_setter_typed<tabs_set>(), "save|paint"},
        {"activetab", "long", ATTRDECL_RW, OFF(activetab), 0, nullptr, attr_setter_typed<activetab_set>(), "paint"},
        {"activetabname", "symbol", ATTRDECL_RO, ATTRDECL_COMPUTED, 0, attr_getter_typed<activetabname_get>(),
         nullptr, ""},
        {"mode", "long", ATTRDECL_RW, OFF(mode), 0, nullptr, nullptr, "save"},
        {"valign", "long", ATTRDECL_RW, OFF(valign), 0, nullptr, nullptr, "save|paint"},
        {"segmented", "long", ATTRDECL_RW, OFF(segmented), 0, nullptr, nullptr, "save|paint"},
        {"colorselectedtext", "long", ATTRDECL_RW, OFF(colorselectedtext), 0, nullptr, nullptr, "save|paint"},
        {"annotation_name", "symbol", ATTRDECL_RW, OFF(annotation_name), 0, nullptr, nullptr, "save"},
        {"tabcolor", "float64", ATTRDECL_RW, OFF(tabcolor), 4, nullptr, nullptr, "save|paint|style rgba"},
        {"htabcolor", "float64", ATTRDECL_RW, OFF(htabcolor), 4, nullptr, nullptr, "save|paint|style rgba"},
        {"textcolor", "float64", ATTRDECL_RW, OFF(textcolor), 4, nullptr, nullptr, "save|paint|style rgba"},
        {"htextcolor", "float64", ATTRDECL_RW, OFF(htextcolor), 4, nullptr, nullptr, "save|paint|style rgba"},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

// In a width of 300 with three tabs, x = 150 gives 1 and x = 299 gives 2, while -1 and 300 are
// outside and give -1. A width of 0 is refused before it can become a divisor.
long tabbox_tabat(t_object *tab, double x, double width)
{
    t_tabbox *t = tabbox_of(tab);
    if (!t || t->ntabs <= 0 || width <= 0 || x < 0 || x >= width)
        return -1;
    const long n = static_cast<long>(x / (width / static_cast<double>(t->ntabs)));
    // Rounding in the division could carry an x just under the right edge up to the count itself;
    // such a point belongs to the last tab.
    return n < t->ntabs ? n : t->ntabs - 1;
}
