// The boxes a tour's stop patchers hold: masks (holes in the overlay that
// may run a command), buttons (which move the tour), a box that scripts
// the tour window, and one that hears of the stop's cords. Masks and
// buttons show only while the stop is edited. Main thread only.
#include <cstddef>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/desktop.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolorattr.h"
#include "kiv/jfont.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "patcher/attrdecl.h"
#include "ui/docs/tourguide_internal.h"

// Defines four small box classes that link a stop patcher to its tour. Masks and buttons pass
// clicks on as notifications carrying their command or identifier, and leave the action to whoever
// is attached. The scripting box and the cord listener instead find their tour when they are made,
// through guide_now: one forwards messages to a thispatcher made for the tour window, the other
// registers with the guide and sends cord changes out of its outlet. tourboxes_initclass must run
// first, because the constructors give null while their class pointer is unset.
struct t_tourmask {
    t_jbox box;
    t_symbol *command;
    char clickenabled;
};

struct t_tourbutton {
    t_jbox box;
    t_symbol *identifier;
    char unlockedclick;
    char listening;  // a box listener of its patcher
};

// The target stays null when no tour window was found, and messages are then dropped.
struct t_tourpatcher {
    t_object ob;
    t_object *target;  // a thispatcher of the tour window, owned
};

// The guide is remembered from creation, so that the listener is removed from the same guide it
// was added to.
struct t_tourlistener {
    t_object ob;
    t_object *guide;
    void *outlet;
};

namespace {

constexpr long kBoxFlags = JBOX_FLAG_NOBORDER | JBOX_FLAG_GROWBOTH;
// Pointing hand and arrow.
constexpr long kHandCursor = 6, kArrowCursor = 1;

t_kivclass *s_mask = nullptr;
t_kivclass *s_button = nullptr;
t_kivclass *s_patcher = nullptr;
t_kivclass *s_listener = nullptr;

t_symbol *empty() { return KIV_SYM(""); }
bool blank(const t_symbol *s) { return !s || !*s->s_name; }

// A null view counts as unlocked.
bool locked(t_object *view) { return view && patcherview_get_locked(view); }

// A dashed black frame with the text centred in it, as the stop's author
// sees masks and buttons while editing.
void paint_outline(t_jbox *box, t_object *view, double dash, t_symbol *text)
{
    t_jgraphics *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&box->ob, view, &r) != 0)
        return;
    double dashes[2] = {dash, dash};
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_line_width(g, 1);
    jgraphics_set_dash(g, dashes, 2, 0);
    // The half-pixel inset centres the one-unit line on whole pixels and keeps it inside the box:
    // a box 50 wide is framed from 0.5 to 49.5.
    jgraphics_rectangle(g, 0.5, 0.5, r.width - 1, r.height - 1);
    jgraphics_stroke(g);
    // Takes the dash pattern off again, so it does not carry over to later strokes in this
    // context.
    jgraphics_set_dash(g, nullptr, 0, 0);
    if (blank(text))
        return;
    const char *font = systemfontname();
    jgraphics_select_font_face(g, font ? font : "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL);
    jgraphics_set_font_size(g, 11);
    double w = 0, h = 0;
    jgraphics_text_measure(g, text->s_name, &w, &h);
    // Text is placed by its baseline, which is raised from the bottom of the centred text by a
    // fifth of its height. In a 50 by 50 box, text measuring 20 by 12 starts at x 15, y 28.6.
    jgraphics_move_to(g, (r.width - w) / 2, (r.height + h) / 2 - h * 0.2);
    jgraphics_show_text(g, text->s_name);
}

t_object *self(t_jbox *b) { return &b->ob; }

// ---- Masks ---------------------------------------------------------------------------------

void tourmask_paint(t_tourmask *x, t_object *view)
{
    if (!locked(view))
        paint_outline(&x->box, view, 4, x->command);
}

void tell_command(t_tourmask *x) { object_notify(x, KIV_SYM("tourmask_mousedown"), x->command ? x->command : empty()); }

// Tells the command only in a locked view, with clicks enabled and a command set, so a press while
// editing does not set it off.
void tourmask_mousedown(t_tourmask *x, t_object *view, t_pt, long)
{
    if (locked(view) && x->clickenabled && !blank(x->command))
        tell_command(x);
}

void tourmask_toolbarmousedown(t_tourmask *x)
{
    if (!blank(x->command) || x->clickenabled)
        tell_command(x);
}

void *tourmask_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_mask)
        return nullptr;
    auto *x = static_cast<t_tourmask *>(object_alloc(s_mask));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kBoxFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = self(&x->box);
    // Set before the saved attributes are read, so a mask without a saved command holds the empty
    // symbol and not null.
    x->command = empty();
    attr_dictionary_process(x, d);
    // Comes last, when the attributes from the dictionary are already in place.
    jbox_ready(&x->box);
    return x;
}

void tourmask_free(t_tourmask *x) { jbox_free(&x->box); }

// ---- Buttons -------------------------------------------------------------------------------

void tourbutton_paint(t_tourbutton *x, t_object *view)
{
    // A button with unlocked clicks draws no outline, even while the stop is edited.
    if (!locked(view) && !x->unlockedclick)
        paint_outline(&x->box, view, 2, x->identifier);
}

void tell(t_tourbutton *x, const char *what)
{
    object_notify(x, gensym(what), x->identifier ? x->identifier : empty());
}

// Handles presses in a locked view. Those in an unlocked view go through tourbutton_boxmousedown,
// and the opposite lock tests keep one press from being told twice.
void tourbutton_mousedown(t_tourbutton *x, t_object *view, t_pt, long)
{
    if (locked(view))
        tell(x, "tour_mousedown");
}

void tourbutton_mouseup(t_tourbutton *x, t_object *view, t_pt, long)
{
    if (locked(view))
        tell(x, "tour_mouseup");
}

void tourbutton_mouseenter(t_tourbutton *x, t_object *view, t_pt, long)
{
    jmouse_setcursor(view, self(&x->box), kHandCursor);
}

void tourbutton_mouseleave(t_tourbutton *x, t_object *view, t_pt, long)
{
    jmouse_setcursor(view, self(&x->box), kArrowCursor);
}

// A box listener hears presses on every box: only its own count, and in a
// locked view its own press already told.
void tourbutton_boxmousedown(t_tourbutton *x, t_object *box, t_object *view, t_pt *, long)
{
    if (box == self(&x->box) && x->unlockedclick && !locked(view))
        tell(x, "tour_mousedown");
}

void tourbutton_boxmouseup(t_tourbutton *x, t_object *box, t_object *view, t_pt *, long)
{
    if (box == self(&x->box) && x->unlockedclick && !locked(view))
        tell(x, "tour_mouseup");
}

// Brings the registration with the patcher in line with the wanted state. Asking for the state it
// already has does nothing, so additions and removals stay paired. Without a patcher nothing is
// registered and the flag is left as it was.
void listen(t_tourbutton *x, bool on)
{
    t_object *patcher = x->box.patcher;
    if (!patcher || on == (x->listening != 0))
        return;
    if (on)
        jpatcher_addboxlistener(patcher, self(&x->box));
    else
        jpatcher_removeboxlistener(patcher, self(&x->box));
    x->listening = on ? 1 : 0;
}

// Stores any nonzero number as 1 and then updates the box listener. Writing the field directly
// would skip that second step, and the button would go on hearing, or not hearing, presses as
// before. An empty value changes nothing.
t_kiv_err unlockedclick_set(t_tourbutton *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->unlockedclick = atom_getlong(av) ? 1 : 0;
    listen(x, x->unlockedclick != 0);
    return KIV_ERR_NONE;
}

void *tourbutton_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_button)
        return nullptr;
    auto *x = static_cast<t_tourbutton *>(object_alloc(s_button));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kBoxFlags, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = self(&x->box);
    x->identifier = empty();
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void tourbutton_free(t_tourbutton *x)
{
    // Must come before jbox_free, because listen reads the patcher from the box and the patcher
    // must not keep a listener that is being freed.
    listen(x, false);
    jbox_free(&x->box);
}

// ---- Scripting the tour window -------------------------------------------------------------

// The tour of the patcher loading now, or of a patcher shown in a tour.
t_object *guide_now(t_object *patcher)
{
    t_object *guide = nullptr;
    // Starts at the patcher itself and climbs through its parents, stopping at the first one with
    // a "__tourguide__" entry. If none has it, the object bound to that symbol is used, which may
    // be null.
    if (patcher)
        for (t_object *p = patcher; p && !guide; p = jpatcher_get_parentpatcher(p))
            object_obex_lookup(p, KIV_SYM("__tourguide__"), &guide);
    if (!guide)
        guide = static_cast<t_object *>(KIV_SYM("__tourguide__")->s_thing);
    return guide;
}

t_object *current_patcher() { return static_cast<t_object *>(KIV_SYM("#P")->s_thing); }

void *tourpatcher_new(t_symbol *, long, t_atom *)
{
    if (!s_patcher)
        return nullptr;
    auto *x = static_cast<t_tourpatcher *>(object_alloc(s_patcher));
    if (!x)
        return nullptr;
    t_object *window = tourguide_window(guide_now(current_patcher()));
    // The box is still made when there is no tour window, so the stop patcher loads as usual.
    if (!window)
        return x;
    // The thispatcher takes the current patcher as its own.
    t_symbol *P = KIV_SYM("#P");
    // Saved and put back around the creation. If "#P" were left bound to the tour window, whatever
    // reads it next would take that window for the patcher being loaded.
    void *before = P->s_thing;
    P->s_thing = window;
    x->target = static_cast<t_object *>(object_new_typed(KIV_SYM("box"), KIV_SYM("thispatcher"), 0, nullptr));
    P->s_thing = static_cast<t_object *>(before);
    return x;
}

void tourpatcher_free(t_tourpatcher *x)
{
    if (x->target)
        object_free(x->target);
    x->target = nullptr;
}

// Passes on whatever message arrives, with its arguments unchanged, and discards the result.
void tourpatcher_anything(t_tourpatcher *x, t_symbol *s, long ac, t_atom *av)
{
    if (x->target && s)
        object_method_typed(x->target, s, ac, av, nullptr);
}

// ---- Hearing of cords ----------------------------------------------------------------------

t_symbol *name_of(t_object *box)
{
    // A scripting name identifies one box, so it is preferred. The class name stands in when there
    // is none, and boxes of the same class then read alike.
    t_symbol *name = jbox_get_varname(box);
    if (!blank(name))
        return name;
    t_object *o = jbox_get_object(box);
    return o ? object_classname(o) : empty();
}

void listener_out(t_tourlistener *x, t_symbol *s, long ac, t_atom *av) { outlet_anything(x->outlet, s, ac, av); }

void tell_cord(t_tourlistener *x, t_symbol *msg, t_object *box1, t_object *box2)
{
    if (!box1 || !box2)
        return;
    t_atom av[2];
    // The names are worked out now, not in listener_out, so the delayed output does not depend on
    // either box still being there.
    atom_setsym(av, name_of(box1));
    atom_setsym(av + 1, name_of(box2));
    // The output is put off so that whatever is attached to the outlet does not run in the middle
    // of the cord change.
    defer_low_typed<listener_out>(x, msg, 2, av);
}

void tourlistener_connected(t_tourlistener *x, t_object *box1, t_object *box2)
{
    tell_cord(x, KIV_SYM("lineconnected"), box1, box2);
}

void tourlistener_disconnected(t_tourlistener *x, t_object *box1, t_object *box2)
{
    tell_cord(x, KIV_SYM("linedisconnected"), box1, box2);
}

void *tourlistener_new(t_symbol *, long, t_atom *)
{
    if (!s_listener)
        return nullptr;
    auto *x = static_cast<t_tourlistener *>(object_alloc(s_listener));
    if (!x)
        return nullptr;
    x->outlet = outlet_new(x, nullptr);
    // Looked up once, while "#P" still names the patcher being loaded. With no guide the box is
    // made all the same but is not registered to hear of cords.
    x->guide = guide_now(current_patcher());
    if (x->guide)
        tourguide_addlistener(x->guide, &x->ob);
    return x;
}

void tourlistener_free(t_tourlistener *x)
{
    // Taken off the guide's list before the object goes, so the guide does not call a freed
    // listener.
    if (x->guide)
        tourguide_removelistener(x->guide, &x->ob);
    x->guide = nullptr;
}

// ---- Classes -------------------------------------------------------------------------------

template <typename T>
void box_class(classbuild<T> &b)
{
    // Shared set-up for the two drawn classes. Callers check that the class exists before coming
    // here, and register it afterwards.
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(b.klass(), kBoxFlags);
    class_attr_addattr_parse(b.klass(), "patching_rect", "default", gensym("float64"), 0, "0. 0. 50. 50.");
}

void mask_class()
{
    using Build = classbuild<t_tourmask>;
    auto b = Build::make<tourmask_new, tourmask_free>("tourmask");
    if (!b.klass())
        return;
    box_class(b);
    b.addmethod<tourmask_paint, A_CANT>("paint");
    b.addmethod<tourmask_mousedown, A_CANT>("mousedown");
    b.addmethod<tourmask_toolbarmousedown, A_CANT>("toolbarmousedown");
    // Each row ties an attribute to a field by its offset. Neither has a setter, so a new value is
    // stored without further action.
    const attrdecl rows[] = {
        {"command", "symbol", ATTRDECL_RW, static_cast<long>(offsetof(t_tourmask, command)), 0, nullptr, nullptr,
         "save|paint|label Command"},
        {"clickenabled", "char", ATTRDECL_RW, static_cast<long>(offsetof(t_tourmask, clickenabled)), 0, nullptr,
         nullptr, "save|style onoff|label Click Enabled"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(b.klass(), row);
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_mask = b.klass();
}

void button_class()
{
    using Build = classbuild<t_tourbutton>;
    auto b = Build::make<tourbutton_new, tourbutton_free>("tourbutton");
    if (!b.klass())
        return;
    box_class(b);
    b.addmethod<tourbutton_paint, A_CANT>("paint");
    b.addmethod<tourbutton_mousedown, A_CANT>("mousedown");
    b.addmethod<tourbutton_mouseup, A_CANT>("mouseup");
    b.addmethod<tourbutton_mouseenter, A_CANT>("mouseenter");
    b.addmethod<tourbutton_mouseleave, A_CANT>("mouseleave");
    b.addmethod<tourbutton_boxmousedown, A_CANT>("boxmousedown");
    b.addmethod<tourbutton_boxmouseup, A_CANT>("boxmouseup");
    // Unlike "identifier", "unlockedclick" has a setter, because a change to it must also add or
    // remove the box listener.
    const attrdecl rows[] = {
        {"identifier", "symbol", ATTRDECL_RW, static_cast<long>(offsetof(t_tourbutton, identifier)), 0, nullptr,
         nullptr, "save|paint|label Identifier"},
        {"unlockedclick", "char", ATTRDECL_RW, static_cast<long>(offsetof(t_tourbutton, unlockedclick)), 0, nullptr,
         Build::setter<unlockedclick_set>(), "save|paint|style onoff|label Unlocked Click|default 0"},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(b.klass(), row);
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_button = b.klass();
}

// This class and the listener's are plain objects with no drawing of their own, so they skip
// box_class though they register under "box" too.
void patcher_class()
{
    auto b = classbuild<t_tourpatcher>::make<tourpatcher_new, tourpatcher_free>("tourpatcher");
    b.addmethod<tourpatcher_anything>("anything");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_patcher = b.klass();
}

void listener_class()
{
    auto b = classbuild<t_tourlistener>::make<tourlistener_new, tourlistener_free>("tourlistener");
    b.addmethod<tourlistener_connected, A_CANT>("lineconnected");
    b.addmethod<tourlistener_disconnected, A_CANT>("linedisconnected");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_listener = b.klass();
}

}  // namespace

void tourboxes_initclass()
{
    // Each class is tested by itself, so a repeated call leaves the registered ones alone and
    // tries again only those that failed.
    if (!s_mask)
        mask_class();
    if (!s_button)
        button_class();
    if (!s_patcher)
        patcher_class();
    if (!s_listener)
        listener_class();
}
