/*
 * Shows a lesson's step, introduction or completion as a floating panel and remembers where the
 * user drags it. A panel object owns a patcher of boxes and shows it through a popup view. The
 * title bar box covers the whole panel, so it paints the background and takes the drags, which it
 * writes to offsets shared by later panels. Button presses come back as notifications, and the
 * work they ask for is deferred until the mouse event is over. Freeing the patcher, closing the
 * view or pressing the close button each ends in freeing the panel object.
 */
#include "ui/docs/lessondesc.h"

#include <algorithm>
#include <cmath>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/classfactory.h"
#include "kiv/desktop.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolor.h"
#include "kiv/jcolorattr.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jsvg.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/textfield.h"
#include "kiv/translate.h"
#include "ui/docs/helpover_internal.h"
#include "ui/docs/lessonwindow.h"

namespace {

// Where the user last dropped a panel: its right edge's distance from
// the owner view's right edge, and its top's from the view's top.
struct PanelOffsets {
    double xoffset = 20;
    double yoffset = 10;
};

// Shared by all panels. The introduction ignores these when it opens, but dragging it still writes
// them, so they place the step panel that follows.
PanelOffsets s_desc;

// Keeps a NaN or infinite input from spreading through the sums that place and size a panel.
double or_zero(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

t_size lessondesc_size(long number, const char *text, t_size intro)
{
    // Fixed, because make_completion puts its buttons and notes at fixed coordinates; change both
    // together, and kFoot in white_note with them.
    if (number == kLessonPanelCompleted)
        return {385, 142};
    // The picture box stands at (10, 36), so 20 is a margin of 10 on each side and 46 is the 36
    // above plus 10 below. A picture whose size could not be read gives 20 x 46.
    if (number == kLessonPanelIntro)
        return {std::max(0.0, or_zero(intro.width)) + 20, std::max(0.0, or_zero(intro.height)) + 46};
    const char *family = systemfontname();
    const juce::Font font(juce::String::fromUTF8(family ? family : ""), 12.0f, juce::Font::plain);
    juce::AttributedString s;
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(juce::String::fromUTF8(text ? text : ""), font);
    juce::TextLayout layout;
    // 204 is the panel's 220 less the markup box's border of 8 on each side, so the lines counted
    // here wrap as they will in the box.
    layout.createLayout(s, 204.0f);
    const int lines = layout.getNumLines();
    // One line more than the text needs is allowed for: 3 lines at a rounded font height of 14
    // give (3 + 1) * 14 + 32 = 88.
    return {220, (lines + 1) * std::round(font.getHeight()) + 32};
}

t_pt lessondesc_place(long number, t_rect owner, double offset, t_size size)
{
    // Centred on the view's right edge: an owner at x 100 with offset 600 has that edge at 700, so
    // a panel 300 wide opens at 550.
    if (number == kLessonPanelIntro)
        return {or_zero(owner.x) + or_zero(offset) - 0.5 * size.width, or_zero(owner.y) + 30};
    // The offset fixes the panel's right edge, not its left. With the view's edge at 700 and
    // xoffset 20, a panel 220 wide opens at 500 and ends at 720.
    return {or_zero(owner.x) + or_zero(offset) + s_desc.xoffset - size.width, or_zero(owner.y) + s_desc.yoffset};
}

// The inverse of lessondesc_place for steps and the completion. A 220 wide panel dropped at x 450
// beside an edge at 700 stores 670 - 700 = -30; a 385 wide one then opens at 285 and ends at 670
// again.
void lessondesc_dragged(t_rect panel, t_rect owner, double offset)
{
    KIV_ASSERT_MAIN_THREAD();
    // The view's right edge is where the lesson window's offset puts it.
    s_desc.xoffset = or_zero(panel.x + panel.width - (owner.x + offset));
    s_desc.yoffset = or_zero(panel.y - owner.y);
}

std::string lessondesc_title(long number)
{
    if (number == kLessonPanelCompleted)
        return str_tr("Lesson Completed");
    if (number == kLessonPanelIntro)
        return str_tr("How to Use Lessons");
    return std::string(str_tr("Step")) + " " + std::to_string(number);
}

void lessondesc_reset() { s_desc = PanelOffsets{}; }

// ---- The panel and its title bar ------------------------------------------------------------

struct t_lessondesc {
    // Must stay first: panel_of casts a t_object pointer straight to this struct, and
    // lessondesc_new hands out the address of this field.
    t_object ob;
    t_object *patcher;  // owned
    t_object *view;     // the popup's, freed with its holder
    // Borrowed, like the lesson window below: lessondesc_free releases neither.
    t_object *ownerview;
    t_object *window;  // the lesson window
    t_atom_long step;
    t_symbol *text;
    double offset;
    t_size size;
    // The title, markup and close fields hold the object inside the box, but picture holds the box
    // itself and goes through object_of before it is reported. The three buttons below hold inner
    // objects too.
    t_object *title, *markup, *close, *picture;
    t_object *save, *closework, *replay;
};

struct t_lessondescui {
    // Must stay first, since the object is used as a t_jbox and as a t_object.
    t_jbox box;
    t_atom_long stepnumber;
    // The panel, borrowed and set by make_boxes through the attribute; each use goes through
    // panel_of, which checks its class.
    t_object *parent;
    int pressx, pressy;  // the pointer at the press (screen)
    t_rect pressrect;    // the popup view's rectangle at the press
};

namespace {

struct LessonDescClasses {
    // Null until registration succeeds, which lessondesc_initclass uses to tell whether its work
    // is done.
    t_kivclass *panel = nullptr;
    t_kivclass *title = nullptr;
    t_size intro{};  // the introduction picture's size, read once
};
LessonDescClasses s_classes;

t_symbol *sym(const char *s) { return gensym(s); }

const char *font_name()
{
    const char *f = systemfontname();
    return f ? f : "Arial";
}

// Starts from opaque black, so a lookup that leaves the colour untouched still gives something to
// paint with.
t_jrgba theme_colour(const char *name, bool opaque)
{
    t_jrgba c{0, 0, 0, 1}, off{};
    jcolor_getcolor(gensym(name), &c, &off);
    if (opaque)
        c.alpha = 1;
    return c;
}

t_object *object_of(t_object *box) { return box ? jbox_get_object(box) : nullptr; }

// The panel keeps inner objects, not boxes, so the box is found by walking the patcher. An object
// that is not there changes nothing.
void bring_to_front(t_object *patcher, t_object *object)
{
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (jbox_get_object(b) == object) {
            jbox_bringtofront(reinterpret_cast<t_jbox *>(b));
            return;
        }
}

void read_intro_size()
{
    // A failed read leaves both sizes at 0, so the next panel tries again.
    if (s_classes.intro.width > 0 || s_classes.intro.height > 0)
        return;
    char name[KIV_PATH_CHARS] = "lessonintro.svg";
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
        return;
    if (t_jsvg *svg = jsvg_create_from_file(name, path)) {
        jsvg_get_size(svg, &s_classes.intro.width, &s_classes.intro.height);
        // Only the size is wanted here; the picture box loads the file by its name.
        jsvg_destroy(svg);
    }
}

// Whether the box class is here: the buttons are other parts' (or a
// bundle's), and a box of a missing class would stand as a placeholder.
bool have(const char *kivclass) { return class_findbyname(sym("box"), sym(kivclass)) != nullptr; }

// Null when the class is missing or the box cannot be made; the panel's field then stays null and
// the loops over the buttons skip it.
t_object *text_button(t_object *patcher, double x, const char *text)
{
    if (!have("textbutton"))
        return nullptr;
    return object_of(newobject_sprintf(patcher,
                                       "@kivclass textbutton @patching_rect %.1f 42 99 26 @fontsize 13 "
                                       "@fontname \"%s\" @text \"%s\"",
                                       x, font_name(), str_tr(text)));
}

// A note under a completion button: its words wrap within its width, and
// it grows down from its two lines' 38 when its lines need more (a system
// font wider than the panel's measures was drawn for), so no line is cut
// off; it ends above the panel's foot.
void white_note(t_object *patcher, double x, double w, const char *text)
{
    // The buttons end at 42 + 26 = 68, so a note starts 7 below them. The foot is 4 above the
    // completion panel's 142, which leaves a note at most 138 - 75 = 63.
    constexpr double kTop = 75, kLines = 38, kFoot = 142 - 4;
    const char *shown = str_tr(text);
    auto *box = reinterpret_cast<t_jbox *>(
        newobject_sprintf(patcher,
                          "@kivclass comment @patching_rect %.1f %.1f %.1f %.1f @fontname \"%s\" @fontsize 12 "
                          "@textcolor 1. 1. 1. 1. @textjustification 1 @text \"%s\"",
                          x, kTop, w, kLines, font_name(), shown));
    if (!box || !box->textfield)
        return;
    // The field's own layout, as it will draw the lines.
    double width = w, height = kLines, minwidth = 0, minheight = 0;
    long lines = 0;
    textfield_getlayoutinfo(reinterpret_cast<t_textfield *>(box->textfield), 0, &width, &height, &lines, &minwidth,
                            &minheight);
    // Rounded up so that part of a line is not lost: 50.4 becomes 51, while 80 is cut to 63 below.
    // A note never shrinks under its first 38.
    const double need = std::ceil(std::max(height, minheight));
    if (std::isfinite(need) && need > kLines)
        jbox_setrect(box, sym("patching_rect"), x, kTop, w, std::min(need, kFoot - kTop));
}

void make_completion(t_lessondesc *x)
{
    // Buttons 99 wide stand 120 apart, leaving gaps of 21; the last ends at 365 in a panel 385
    // wide.
    x->save = text_button(x->patcher, 26, "Save");
    x->closework = text_button(x->patcher, 146, "Close");
    x->replay = text_button(x->patcher, 266, "Replay");
    white_note(x->patcher, 27, 97, "your work in a new file");
    white_note(x->patcher, 146, 99, "without saving your patcher");
    white_note(x->patcher, 281, 90, "the lesson video");
}

// Fills the patcher, then settles what lies on top: the text or picture is raised over the title
// bar, and the buttons last, so that they get their own clicks. Needs the size, step and text
// already set.
void make_boxes(t_lessondesc *x)
{
    const double w = x->size.width, h = x->size.height;
    if (x->step == kLessonPanelCompleted)
        make_completion(x);
    else if (x->step == kLessonPanelIntro)
        x->picture = newobject_sprintf(x->patcher,
                                       "@kivclass svgcolor @patching_rect 10 36 %.1f %.1f @draggable 0 "
                                       "@filename lessonintro.svg",
                                       s_classes.intro.width, s_classes.intro.height);
    // Leaves 6 to the right of its 13: in a panel 220 wide it stands at 201.
    if (have("closebutton"))
        x->close = object_of(newobject_sprintf(x->patcher, "@kivclass closebutton @patching_rect %.1f 5 13 13", w - 19));
    t_object *title = newobject_sprintf(x->patcher, "@kivclass lessondescui @patching_rect 0 0 %.1f %.1f", w, h);
    x->title = object_of(title);
    if (x->title) {
        object_attr_setlong(x->title, sym("stepnumber"), x->step);
        // Gives the title bar the way back to its panel; without it a drag moves nothing.
        object_attr_setobj(x->title, sym("parent"), &x->ob);
    }
    t_object *markup = newobject_sprintf(x->patcher,
                                         "@kivclass markup @patching_rect 0 24 %.1f %.1f @border 8 @fontname \"%s\" "
                                         "@fontsize 12 @textcolor 1. 1. 1. 1.",
                                         w, h - 16, font_name());
    x->markup = object_of(markup);
    // The text is never null here, since lessondesc_new turns a null one into the empty symbol.
    if (x->step != kLessonPanelIntro && x->step != kLessonPanelCompleted && markup) {
        jbox_bringtofront(reinterpret_cast<t_jbox *>(markup));
        object_method(x->markup, sym("prepend2"), const_cast<char *>(x->text->s_name));
    } else if (x->picture) {
        jbox_bringtofront(reinterpret_cast<t_jbox *>(x->picture));
    }
    // The buttons stand over the title bar that covers the panel.
    for (t_object *o : {x->close, x->save, x->closework, x->replay})
        if (o) {
            bring_to_front(x->patcher, o);
            // Makes the panel hear the button's mousedown in lessondesc_notify. lessondesc_free
            // detaches the same four, so a button added here must be added there.
            object_attach_byptr_register(x, o, sym("box"));
        }
}

// Opens the popup, replacing one already there. It can end without a view, when the patcher is
// gone or the dictionary cannot be made.
void lessondesc_vis(t_lessondesc *x)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x->patcher)
        return;
    if (t_object *old = x->view) {
        // Cleared before the free, so that code running during it does not find the old view
        // through the panel.
        x->view = nullptr;
        object_free(old);
    }
    t_dictionary *d = dictionary_sprintf("@autodismiss 0 @followownerview 1 @borderthickness 0. "
                                         "@bordercornersize 2. @candragbackground 1");
    if (!d)
        return;
    if (x->ownerview)
        dictionary_appendobject(d, sym("ownerview"), x->ownerview);
    // Stays all zeros without an owner view, and the panel is then placed from the screen's
    // origin.
    t_rect owner{};
    if (x->ownerview)
        patcherview_get_rect(x->ownerview, &owner);
    const t_pt at = lessondesc_place(x->step, owner, x->offset, x->size);
    x->view = docs_popupview(&x->ob, x->patcher, x->ownerview, d, {at.x, at.y, x->size.width, x->size.height});
}

void free_later(t_lessondesc *x, t_symbol *, long, t_atom *) { object_free(x); }

// Losing the popup ends the panel. The free is deferred because this call comes from the view,
// which goes with the patcher the panel owns.
void lessondesc_invis(t_lessondesc *x, t_object *) { defer_low_typed<free_later>(x, nullptr, 0, nullptr); }

long lessondesc_isvisible(t_lessondesc *x)
{
    return x->view && object_attr_getlong(x->view, sym("visible")) ? 1 : 0;
}

// These three are deferred on the lesson window, not on the panel, so they do not touch a panel
// that may be gone when they run.
void run_save(t_object *w, t_symbol *, long, t_atom *) { lessonwindow_saveworkpatcher(w); }
void run_close(t_object *w, t_symbol *, long, t_atom *) { lessonwindow_closeworkpatcher(w); }
void run_replay(t_object *w, t_symbol *, long, t_atom *) { lessonwindow_replaylessonvideo(w); }

t_kiv_err lessondesc_notify(t_lessondesc *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    // The patcher is being freed by someone else. Both fields are cleared first so that
    // lessondesc_free does not free it a second time; the panel must not be touched after
    // object_free.
    if (msg == sym("free") && sender && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->view = nullptr;
        object_free(x);
    } else if (msg == sym("mousedown") && sender) {
        if (sender == x->close)
            defer_low_typed<free_later>(x, nullptr, 0, nullptr);
        else if (sender == x->save && x->window)
            defer_low_typed<run_save>(x->window, nullptr, 0, nullptr);
        else if (sender == x->closework && x->window)
            defer_low_typed<run_close>(x->window, nullptr, 0, nullptr);
        else if (sender == x->replay && x->window)
            defer_low_typed<run_replay>(x->window, nullptr, 0, nullptr);
    }
    return KIV_ERR_NONE;
}

void lessondesc_free(t_lessondesc *x)
{
    // Done before the patcher goes, so that the buttons freed with it no longer notify a panel
    // that is being freed.
    for (t_object *o : {x->close, x->save, x->closework, x->replay})
        if (o)
            object_detach_byptr(x, o);
    if (t_object *p = x->patcher) {
        // Cleared and detached before the free: otherwise the patcher's "free" message would reach
        // lessondesc_notify and free this panel again.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        // Its views (the popup's) go with it.
        object_free(p);
    }
}

// The title bar.

void title_paint(t_lessondescui *x, t_object *view)
{
    t_jgraphics *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&x->box.ob, view, &r) != 0)
        return;
    const std::string title = lessondesc_title(x->stepnumber);
    jgraphics_select_font_face(g, font_name(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD);
    jgraphics_set_font_size(g, 12);
    // The title's width as its glyphs are laid out to be drawn, which the
    // band must cover: the font's own measure of the string can come out
    // narrower.
    double tw = 0, th = 0;
    jgraphics_text_measure(g, title.c_str(), &tw, &th);
    jgraphics_new_path(g);
    jgraphics_move_to(g, 0, 0);
    jgraphics_text_path(g, title.c_str());
    double endx = 0, endy = 0;
    jgraphics_get_current_point(g, &endx, &endy);
    // The path was laid out only to read where it ends, so it is dropped before it can be filled
    // with the shapes below.
    jgraphics_new_path(g);
    if (std::isfinite(endx))
        tw = std::max(tw, endx);
    // The height is held to at least 1 because the band is divided by it.
    const double w = r.width, h = std::max(1.0, r.height);
    // The title bar's share of the height: text 14 high in a panel of 88 gives 22 / 88 = 0.25.
    const double band = std::clamp((th + 8) / h, 0.0, 1.0);
    t_jpattern *gradient = jgraphics_pattern_create_linear(0, 0, 0, h);
    // Two stops at the same place make a hard edge, with the flat title bar above and the gradient
    // below. Their order decides which colour lies on which side.
    const struct {
        double at;
        const char *colour;
    } stops[] = {{0, "lesson_step_titlebar"},
                 {band, "lesson_step_titlebar"},
                 {band, "lesson_step_topgradient"},
                 {1, "lesson_step_bottomgradient"}};
    for (const auto &s : stops) {
        const t_jrgba c = theme_colour(s.colour, true);
        jgraphics_pattern_add_color_stop_rgba(gradient, s.at, c.red, c.green, c.blue, 1);
    }
    jgraphics_rectangle_rounded(g, 0, 0, w, h, 20, 20);
    jgraphics_set_source(g, gradient);
    // Keeps the rounded outline for the border's stroke; a plain fill would drop it.
    jgraphics_fill_preserve(g);
    jgraphics_pattern_destroy(gradient);
    const t_jrgba border = theme_colour("lesson_step_border", true);
    jgraphics_set_source_jrgba(g, &border);
    jgraphics_set_line_width(g, 1);
    jgraphics_stroke(g);
    const t_jrgba circle = theme_colour("lesson_step_circle", true);
    // The rounded patch behind the title, with 8 on either side of the text: a title of 60 x 14
    // gets 76 x 22, its baseline at 16.
    jgraphics_rectangle_rounded(g, 0, 0, tw + 16, th + 8, 20, 20);
    jgraphics_set_source_jrgba(g, &circle);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    jgraphics_move_to(g, 8, th + 2);
    jgraphics_show_text(g, title.c_str());
}

// Null for a null object, one of another class, or before the panel class is registered, so
// callers need only this one test.
t_lessondesc *panel_of(t_object *o)
{
    return o && s_classes.panel && object_class(o) == s_classes.panel ? reinterpret_cast<t_lessondesc *>(o) : nullptr;
}

void title_mousedown(t_lessondescui *x, t_object *, t_pt, long)
{
    // Taken on the screen, since the popup moves under the pointer and a position within it would
    // shift with the drag.
    jmouse_getposition_global(&x->pressx, &x->pressy);
    x->pressrect = {};
    if (t_lessondesc *panel = panel_of(x->parent); panel && panel->view)
        patcherview_get_rect(panel->view, &x->pressrect);
}

void title_move(t_lessondescui *x)
{
    t_lessondesc *panel = panel_of(x->parent);
    if (!panel || !panel->view)
        return;
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);
    // Worked out afresh from the press, so rounding does not add up over a drag. Pressed at (300,
    // 200) with the view at (500, 100), a pointer at (340, 190) puts it at (540, 90).
    t_rect r = x->pressrect;
    r.x += mx - x->pressx;
    r.y += my - x->pressy;
    patcherview_set_rect(panel->view, &r);
    t_rect owner{};
    if (panel->ownerview)
        patcherview_get_rect(panel->ownerview, &owner);
    // Stored on every move, so the offsets are current even if the panel closes during the drag.
    lessondesc_dragged(r, owner, panel->offset);
}

void title_mousedrag(t_lessondescui *x, t_object *, t_pt, long) { title_move(x); }
// Moves once more, to catch the last position; a press without a drag therefore records where the
// panel already stands.
void title_mouseup(t_lessondescui *x, t_object *, t_pt, long) { title_move(x); }

constexpr long kTitleFlags = JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH;

void *title_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_classes.title)
        return nullptr;
    auto *x = static_cast<t_lessondescui *>(object_alloc(s_classes.title));
    if (!x)
        return nullptr;
    // Takes the same flags as jbox_initclass in title_class, so keep the shared constant.
    if (jbox_new(&x->box, kTitleFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    // The object is its own box, so asking the box for its object gives this same instance. This
    // and the attributes come before jbox_ready, which ends the setup.
    x->box.object = &x->box.ob;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void title_free(t_lessondescui *x) { jbox_free(&x->box); }

void title_class()
{
    auto b = classbuild<t_lessondescui>::make<title_new, title_free>("lessondescui");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kTitleFlags);
    b.addmethod<title_paint, A_CANT>("paint");
    b.addmethod<title_mousedown, A_CANT>("mousedown");
    b.addmethod<title_mousedrag, A_CANT>("mousedrag");
    b.addmethod<title_mouseup, A_CANT>("mouseup");
    class_addattr(c, attr_offset_new("stepnumber", sym("long"), 0, nullptr, nullptr, offsetof(t_lessondescui, stepnumber)));
    class_addattr(c, attr_offset_new("parent", sym("object"), 0, nullptr, nullptr,
                                     offsetof(t_lessondescui, parent)));
    // Published only once registered; until then title_new refuses to make anything.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_classes.title = c;
}

t_object *make_patcher()
{
    t_dictionary *d = dictionary_sprintf(
        "@defrect 0 0 1000 1000 @bgcolor 1. 1. 1. 0. @presentation 0 @boxfadetime 0 @noedit 1 @toolbarid \"\"");
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 1, &a));
    // Freed whether or not the patcher was made, since this function made it.
    object_free(d);
    if (!p)
        return nullptr;
    object_attr_setlong(p, sym("enablehscroll"), 0);
    object_attr_setlong(p, sym("enablevscroll"), 0);
    return p;
}

}  // namespace

void lessondesc_initclass()
{
    KIV_ASSERT_MAIN_THREAD();
    // A registration that failed leaves this null, so the next call tries again.
    if (s_classes.panel)
        return;
    // Comes first so that the title bar's class is there before a panel can be made.
    title_class();
    auto b = classbuild<t_lessondesc>::make<nullptr, lessondesc_free>("lessondesc");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<lessondesc_vis>("vis");
    b.addmethod<lessondesc_invis, A_CANT>("patcherview_invis");
    b.addmethod<lessondesc_isvisible, A_CANT>("isvisible");
    b.addmethod<lessondesc_notify, A_CANT>("notify");
    class_addattr(c, attr_offset_new("step", sym("long"), 0, nullptr, nullptr, offsetof(t_lessondesc, step)));
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_classes.panel = c;
}

t_object *lessondesc_new(t_object *ownerview, t_object *window, long number, const char *text, double offset)
{
    KIV_ASSERT_MAIN_THREAD();
    lessondesc_initclass();
    if (!s_classes.panel)
        return nullptr;
    // Must come before lessondesc_size, which takes the introduction's size from it.
    read_intro_size();
    auto *x = static_cast<t_lessondesc *>(object_alloc(s_classes.panel));
    if (!x)
        return nullptr;
    x->ownerview = ownerview;
    x->window = window;
    x->step = number;
    // Interning keeps the text alive for the panel's whole life, whatever the caller does with its
    // string.
    x->text = gensym(text ? text : "");
    x->offset = std::isfinite(offset) ? offset : 0;
    x->size = lessondesc_size(number, x->text->s_name, s_classes.intro);
    x->patcher = make_patcher();
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    // Lets lessondesc_notify hear when the patcher is freed from outside.
    object_attach_byptr_register(x, x->patcher, sym("nobox"));
    make_boxes(x);
    // Its outcome is not checked: a panel whose popup could not be opened is still returned, with
    // a null view.
    lessondesc_vis(x);
    return &x->ob;
}

LessonDescState lessondesc_state(t_object *o)
{
    LessonDescState s;
    t_lessondesc *x = panel_of(o);
    if (!x)
        return s;
    s.patcher = x->patcher;
    s.view = x->view;
    s.title = x->title;
    s.markup = x->markup;
    s.close = x->close;
    s.save = x->save;
    s.closework = x->closework;
    s.replay = x->replay;
    s.picture = object_of(x->picture);
    s.size = x->size;
    return s;
}
