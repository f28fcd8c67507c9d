/*
 * Builds one filter row from small boxes placed straight into a patcher: labels, minus and plus
 * icons, a panel and a line, with invisible click areas over the parts that respond. The row
 * object owns no window; it holds the box pointers and a controller to report to. Clicks go from a
 * click area to the row, which turns the box into an area number and calls the controller's
 * "searchrow_click". Boxes start off screen, so searchrow_resized has to place them before they
 * show, and searchrow_settexts should follow it because texts are cut to the label widths then in
 * force.
 */
#include "ui/console/searchrow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/textfield.h"
#include "kiv/translate.h"
#include "ui/toolbars/svgcolor.h"
#include "ui/widgets/clickscreen.h"
#include "ui/widgets/comment.h"
#include "ui/widgets/panel.h"
#include "ui/widgets/vellline.h"

namespace {

// The boxes of a row, in the order they are kept.
enum Part {
    // These index the boxes array; kParts is its length and has to stay last.
    kCriterionLabel, kCriterionArea, kIsLabel, kValueLabel, kValueArea, kMinusIcon, kMinusArea,
    kPlusIcon, kPlusArea, kPanel, kLine, kParts
};

}  // namespace

// The object header comes first because row_of and the method calls convert between the row and a
// t_object by address alone. Freeing the row frees the boxes still listed but leaves the
// controller untouched.
struct t_searchrow {
    t_object ob;
    t_object *controller;
    t_object *boxes[kParts];
};

namespace {

t_kivclass *s_class = nullptr;

// Gate for the public functions that take a row: null, an object of another class, or a call
// before the class is registered gives null, and the caller then does nothing or returns an empty
// result.
t_searchrow *row_of(t_object *o)
{
    return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_searchrow *>(o) : nullptr;
}

// The font name goes in quotes since it may contain blanks. The 1 by 1 rectangle at -100 keeps the
// box out of sight until the row is laid out.
t_object *label_box(t_object *patcher, const char *text)
{
    const char *font = systemfontname();
    t_object *box = newobject_sprintf(patcher,
                                      "@kivclass comment @patching_rect -100 -100 1 1 @fontname \"%s\" "
                                      "@fontsize 12 @fontface 1 @text \"%s\"",
                                      font && *font ? font : "Arial", text);
    if (!box)
        return nullptr;
    jcolor_linkcolor(box, KIV_SYM("kivwindow_posttext"), KIV_SYM("textcolor"));
    // The row's widths are the texts' own: "is" in its 12 pixels, each
    // label on one line from its left edge.
    if (t_object *tf = jbox_get_textfield(box)) {
        textfield_set_textmargins(tf, 0, 3, 0, 3);
        textfield_set_wordwrap(tf, 0);
    }
    return box;
}

t_object *area_box(t_object *patcher, t_searchrow *x)
{
    // The listener is what brings the box's presses and releases back to this row as
    // "clickscreen_mousedown" and "clickscreen_mouseup".
    t_object *box = newobject_sprintf(patcher, "@kivclass clickscreen @patching_rect -100 -100 1 1");
    if (box)
        object_attr_setobj(box, KIV_SYM("listener"), &x->ob);
    return box;
}

// Sends one colour replacement as eight floats: red, green, blue and alpha of the colour to
// replace, then the same four of its substitute.
void remap(t_object *icon, const char *message, const t_jrgba &from, const t_jrgba &to)
{
    t_atom av[8];
    const double values[8] = {from.red, from.green, from.blue, from.alpha, to.red, to.green, to.blue, to.alpha};
    for (int i = 0; i < 8; ++i)
        atom_setfloat(av + i, values[i]);
    object_method_typed(icon, gensym(message), 8, av, nullptr);
}

// The icon's black takes the console's text colour and its white goes.
t_object *icon_box(t_object *patcher, const char *file)
{
    t_object *box = newobject_sprintf(patcher, "@kivclass svgcolor @patching_rect -100 -100 1 1 @filename %s "
                                               "@draggable 0",
                                      file);
    if (!box)
        return nullptr;
    const t_jrgba white{1, 1, 1, 1}, clear{1, 1, 1, 0}, black{0, 0, 0, 1}, grey{0.9, 0.9, 0.9, 1};
    remap(box, "remap_global", white, clear);
    remap(box, "remap_off", black, grey);
    remap(box, "remap_mouseover", black, grey);
    // These links tie the replacement colours of both states to the console's text colour, so grey
    // is only what the remaps above begin with.
    jcolor_linkcolor(box, KIV_SYM("kivwindow_posttext"), KIV_SYM("off_remap"));
    jcolor_linkcolor(box, KIV_SYM("kivwindow_posttext"), KIV_SYM("mouseover_remap"));
    return box;
}

// Made front to back: a new box goes behind those made before it, so the
// click areas stand over their labels and the panel behind them all.
bool make_boxes(t_searchrow *x, t_object *patcher)
{
    t_object **b = x->boxes;
    b[kCriterionArea] = area_box(patcher, x);
    b[kValueArea] = area_box(patcher, x);
    b[kMinusArea] = area_box(patcher, x);
    b[kPlusArea] = area_box(patcher, x);
    b[kCriterionLabel] = label_box(patcher, "");
    b[kIsLabel] = label_box(patcher, str_tr("is"));
    b[kValueLabel] = label_box(patcher, "");
    b[kMinusIcon] = icon_box(patcher, "minus.svg");
    b[kPlusIcon] = icon_box(patcher, "plus.svg");
    // The line is made before the panel so that it lies in front of it.
    b[kLine] = newobject_sprintf(patcher, "@kivclass vell.line @patching_rect -100 -100 1 1 "
                                          "@linecolor 0.5 0.5 0.5 1.");
    b[kPanel] = newobject_sprintf(patcher, "@kivclass panel @patching_rect -100 -100 1 1 @rounded 0");
    if (b[kPanel])
        jcolor_linkcolor(b[kPanel], KIV_SYM("inspector_background"), KIV_SYM("bgcolor"));
    // Creation does not stop at the first failure; one missing box makes the whole row fail, and
    // searchrow_new then frees those that were made.
    for (t_object *box : x->boxes)
        if (!box)
            return false;
    return true;
}

void free_boxes(t_searchrow *x)
{
    // Each pointer is cleared after its box is freed, so a second pass finds nothing to free.
    for (t_object *&box : x->boxes) {
        if (box)
            object_free(box);
        box = nullptr;
    }
}

// Only the four click areas have a number; 0 for another box means that no report is made.
long area_of(t_searchrow *x, t_object *box)
{
    if (box == x->boxes[kCriterionArea])
        return SEARCHROW_CRITERION;
    if (box == x->boxes[kValueArea])
        return SEARCHROW_VALUE;
    if (box == x->boxes[kMinusArea])
        return SEARCHROW_MINUS;
    if (box == x->boxes[kPlusArea])
        return SEARCHROW_PLUS;
    return 0;
}

using ClickFn = void (*)(t_object *, t_object *, long, t_object *);

// A missing controller, or one without the method, means the click is dropped. Both mouse handlers
// make this call last, so nothing reads the row after the controller returns.
void tell_controller(t_searchrow *x, long area, t_object *view)
{
    method m = x->controller ? my_object_getmethod(x->controller, KIV_SYM("searchrow_click")) : nullptr;
    // The controller's method is declared for direct calls in this form.
    if (m && area)
        reinterpret_cast<ClickFn>(reinterpret_cast<void (*)()>(m))(x->controller, &x->ob, area, view);
}

// Menus open on the press; minus and plus act on the release.
void searchrow_mousedown(t_searchrow *x, t_object *area, t_object *view, t_pt, t_atom_long)
{
    const long which = area_of(x, area);
    if (which == SEARCHROW_CRITERION || which == SEARCHROW_VALUE)
        tell_controller(x, which, view);
}

void searchrow_mouseup(t_searchrow *x, t_object *area, t_object *view, t_pt, t_atom_long)
{
    const long which = area_of(x, area);
    if (which == SEARCHROW_MINUS || which == SEARCHROW_PLUS)
        tell_controller(x, which, view);
}

void searchrow_free(t_searchrow *x) { free_boxes(x); }

void place(t_object *box, double x, double y, double w, double h)
{
    t_rect r = {x, y, w, h};
    if (box)
        jbox_set_patching_rect(box, &r);
}

// Numbers 5 to 9 reach the parts that have no click area constant. The criterion and value labels
// are not reachable here; searchrow_label gives those.
t_object *box_of(t_searchrow *x, long part)
{
    switch (part) {
    case SEARCHROW_CRITERION: return x->boxes[kCriterionArea];
    case SEARCHROW_VALUE: return x->boxes[kValueArea];
    case SEARCHROW_MINUS: return x->boxes[kMinusArea];
    case SEARCHROW_PLUS: return x->boxes[kPlusArea];
    case 5: return x->boxes[kIsLabel];
    case 6: return x->boxes[kPanel];
    case 7: return x->boxes[kLine];
    case 8: return x->boxes[kMinusIcon];
    case 9: return x->boxes[kPlusIcon];
    default: return nullptr;
    }
}

void show(t_object *label, const char *text)
{
    if (!label)
        return;
    t_rect r = {};
    jbox_get_patching_rect(label, &r);
    t_atom av[3];
    atom_setsym(av, gensym(text ? text : ""));
    // The text gets the label's current width less 4: a label 100 wide passes 96. A label never
    // laid out is 1 wide and would pass -3.
    atom_setfloat(av + 1, r.width - 4);
    atom_setsym(av + 2, gensym("  \xE2\x96\xBE"));
    object_method_typed(label, KIV_SYM("setwithtruncation"), 3, av, nullptr);
}

}  // namespace

void searchrow_initclass()
{
    // Safe to repeat: searchrow_new calls this each time. If registration fails s_class stays
    // null, so the next call tries again.
    if (s_class)
        return;
    // The box classes come first because the row makes its boxes by class name.
    comment_initclass();
    panel_initclass();
    vellline_initclass();
    clickscreen_initclass();
    svgcolor_initclass();
    auto b = classbuild<t_searchrow>::make<nullptr, searchrow_free>("searchrow");
    b.addmethod<searchrow_mousedown, A_CANT>("clickscreen_mousedown");
    b.addmethod<searchrow_mouseup, A_CANT>("clickscreen_mouseup");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_class = b.klass();
}

t_object *searchrow_new(t_object *controller, t_object *patcher)
{
    KIV_ASSERT_MAIN_THREAD();
    searchrow_initclass();
    if (!s_class || !patcher)
        return nullptr;
    auto *x = static_cast<t_searchrow *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->controller = controller;
    // The pointers are cleared before any box is made, so that freeing a half-built row meets only
    // real boxes or nulls.
    for (t_object *&box : x->boxes)
        box = nullptr;
    if (!make_boxes(x, patcher)) {
        object_free(x);
        return nullptr;
    }
    return &x->ob;
}

// Drops the pointers without freeing the boxes, for when something else disposes of them; freeing
// the row afterwards then leaves them alone.
void searchrow_forgetboxes(t_object *row)
{
    if (t_searchrow *x = row_of(row))
        for (t_object *&box : x->boxes)
            box = nullptr;
}

void searchrow_resized(t_object *row, long index, double width)
{
    t_searchrow *x = row_of(row);
    if (!x)
        return;
    // Rows stack downwards from the patcher's top, so a change of index moves the whole row.
    const double y = kSearchrowHeight * static_cast<double>(index);
    place(x->boxes[kPanel], 0, y, width, kSearchrowHeight);
    place(x->boxes[kLine], 0, y + kSearchrowHeight - 1, width, 1);
    // Without the partner host the criterion label may shrink to 100.
    juce::StretchableObjectResizer fit;
    // Each item is a preferred, least and greatest width. Even positions are boxes, odd ones the
    // gaps between them; the sixth item is the wide gap that takes nearly all the extra room and
    // keeps minus and plus at the right.
    const double items[][3] = {{100, 100, 150}, {5, 5, 5},     {12, 12, 12}, {5, 5, 5},  {100, 50, 150},
                               {25, 4, 32768},  {14, 14, 14},  {8, 8, 8},    {14, 14, 14}};
    for (const auto &item : items)
        fit.addItem(item[0], item[1], item[2]);
    // Five pixels stay free on either side. At width 293 the target is 283, the sum of the
    // preferred widths, so the value label starts at 127, minus at 252 and plus at 274, ending at
    // 288. Below width 222 the items stay at their least widths, 212 in all, and no longer follow
    // the row.
    fit.resizeToFit(width - 10);
    double at[9];
    double left = 5;
    for (int i = 0; i < 9; ++i) {
        at[i] = left;
        left += fit.getItemSize(i);
    }
    const double top = y + 4;
    // Label and click area share one rectangle, so the whole label responds.
    place(x->boxes[kCriterionLabel], at[0], top, fit.getItemSize(0), 20);
    place(x->boxes[kCriterionArea], at[0], top, fit.getItemSize(0), 20);
    place(x->boxes[kIsLabel], at[2], top, fit.getItemSize(2), 20);
    place(x->boxes[kValueLabel], at[4], top, fit.getItemSize(4), 20);
    place(x->boxes[kValueArea], at[4], top, fit.getItemSize(4), 20);
    place(x->boxes[kMinusIcon], at[6], y + 8, 14, 14);
    place(x->boxes[kMinusArea], at[6], y + 8, 14, 14);
    place(x->boxes[kPlusIcon], at[8], y + 8, 14, 14);
    place(x->boxes[kPlusArea], at[8], y + 8, 14, 14);
}

void searchrow_settexts(t_object *row, const char *criterion, const char *value)
{
    if (t_searchrow *x = row_of(row)) {
        show(x->boxes[kCriterionLabel], criterion);
        show(x->boxes[kValueLabel], value);
    }
}

std::string searchrow_shown(t_object *row, long area)
{
    return comment_text(searchrow_label(row, area));
}

t_object *searchrow_box(t_object *row, long part)
{
    t_searchrow *x = row_of(row);
    return x ? box_of(x, part) : nullptr;
}

// A row or part that is not there gives an all-zero rectangle.
t_rect searchrow_rect(t_object *row, long part)
{
    t_rect r = {};
    if (t_object *box = searchrow_box(row, part))
        jbox_get_patching_rect(box, &r);
    return r;
}

t_object *searchrow_label(t_object *row, long area)
{
    t_searchrow *x = row_of(row);
    if (!x)
        return nullptr;
    return area == SEARCHROW_CRITERION ? x->boxes[kCriterionLabel]
           : area == SEARCHROW_VALUE   ? x->boxes[kValueLabel]
                                       : nullptr;
}
