// The view's smaller services by message: showing boxes with a flash or by
// scrolling, the palette's drop target, the screens that cover the canvas,
// badges and progress bars painted over toolbar icons, popup menus in the
// view's window, windows tied to the view, and the documents of the
// reference sidebar. Each needs the canvas (or the window) and does
// nothing without it. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/menu/lookandfeel.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/boxspan.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheredit.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/translate.h"
#include "shell/menus/jmenu.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherComponentDisableScreen.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/view/viewservices.h"

namespace {

// Answers the view's display messages by passing them to the canvas, its screens, its viewport or
// the window object. The tinge message and the shared call patcherview_showboxes follow one path:
// atoms are resolved to boxes, the boxes are measured as one span, and the span is tinged or
// scrolled to. A tinge asked for with keep is returned as a component, which the caller can hand
// back through fadetinge. The icon painter reads the two console flags that the view's notify
// method maintains. The function objectinfo_open works from the sidebar item alone and needs no
// view.
t_symbol *sym(const char *name) { return gensym(name); }

// ---- Showing boxes ----

TingeComponent *tinge_method(t_patcherview *x, long count, t_atom *boxes, t_atom *args, long scroll, long animate,
                             long keep)
{
    // The fixed true asks for the flash, so here scroll chooses whether the canvas also scrolls,
    // not whether it scrolls instead.
    return patcherview_showboxes(x, count, boxes, args, scroll != 0, animate != 0, true, keep != 0);
}

// Takes back the component that the tinge message returned for a nonzero keep. The caller should
// drop its pointer after this, since the canvas fades and deletes it.
void fadetinge_method(t_patcherview *x, TingeComponent *tinge, long time)
{
    if (x->patchercomponent && tinge)
        x->patchercomponent->fadeTingeAndDelete(tinge, time);
}

void showtarget_method(t_patcherview *x, long show, double px, double py)
{
    if (!x->patchercomponent)
        return;
    // The coordinates matter when showing. Hiding ignores them, so a caller may pass anything.
    if (show)
        x->patchercomponent->showTarget(px, py);
    else
        x->patchercomponent->hideTarget();
}

// ---- Screens over the canvas ----

void disableui_method(t_patcherview *x, long flag)
{
    // The screen is tested apart from the canvas, since a canvas can be without one.
    if (x->patchercomponent && x->patchercomponent->getDisableUIScreen())
        x->patchercomponent->getDisableUIScreen()->setVisible(flag != 0);
}

// Only the device's state (kind 2) has a screen.
void devicestate_method(t_patcherview *x, long kind, long state)
{
    if (kind == 2 && x->patchercomponent && x->patchercomponent->getDeviceStateScreen())
        x->patchercomponent->getDeviceStateScreen()->setVisible(state != 0);
}

// The device-state screen takes the partner colours' freeze colour, faint.
void colors_changed_method(t_patcherview *x, void *)
{
    PatcherComponentDisableScreen *screen =
        x->patchercomponent ? x->patchercomponent->getDeviceStateScreen() : nullptr;
    if (!screen)
        return;
    // Opaque black is the starting value before the lookup fills in the colour.
    t_jrgba c{0, 0, 0, 1};
    vell_default_color_rgba(&c, 42);
    // The alpha from the lookup is not used: it is fixed at 100/255, about 0.39, so the canvas
    // stays visible through the screen.
    screen->setColour(juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), 100.0f / 255.0f));
    screen->repaint();
}

// ---- Toolbar icon overlays ----

void badge(juce::Graphics &g, double w, double h, juce::Colour colour)
{
    // The diameter is taken from the width for both sides, so the dot stays round on an icon that
    // is not square. On a 20 by 20 icon it starts at 12, 2 and measures 6.6.
    const juce::Rectangle<float> dot(float(0.6 * w), float(0.1 * h), float(0.33 * w), float(0.33 * w));
    g.setColour(colour);
    g.fillEllipse(dot);
    g.setColour(KivLookAndFeel::themeColour("toolbar_background_active"));
    g.drawEllipse(dot, 1.0f);
}

// Draws the whole track first and the done part over it. For a 40 by 40 icon the track starts at
// 4, 29 and is 32 wide, and 50 percent fills 16 of that. The percentage is not limited here, so
// the caller must keep it within 0 to 100.
void progressbar(juce::Graphics &g, double w, double h, double percent)
{
    const float x0 = float(0.1 * w), y0 = float(0.725 * h);
    g.setColour(juce::Colours::skyblue.withAlpha(0.8f));
    g.fillRoundedRectangle(x0, y0, float(0.8 * w), 4.0f, 2.0f);
    g.setColour(juce::Colours::cyan.withAlpha(0.9f));
    g.fillRoundedRectangle(x0, y0, float(percent / 100.0 * 0.8 * w), 4.0f, 2.0f);
}

// A percentage an object answers, negative when it has no such message.
double percent_of(t_object *o, const char *message)
{
    if (!o || !zgetfn(o, sym(message)))
        return -1;
    t_atom rv;
    // The result is preset to -1, so a method that leaves it untouched reads as having no
    // percentage, the same as an object without the message.
    atom_setlong(&rv, -1);
    object_method_typed(o, sym(message), 0, nullptr, &rv);
    return atom_getfloat(&rv);
}

// A disabled command gets no overlay, whatever state the console or the owner is in.
void paintovericon_method(t_patcherview *x, t_symbol *command, long enabled, long, juce::Graphics *g, double w,
                          double h)
{
    if (!enabled || !command || !g)
        return;
    if (command == sym("openkivwindowsidebar")) {
        // The console's own tab in the sidebar shows what the badge says.
        if (x->consoleshowing && !patcherview_drawershows(x, "Kiv"))
            badge(*g, w, h, KivLookAndFeel::themeColour(x->consoleerror ? "toolbar_badge" : "toolbar_enabled_off"));
    } else if (command == sym("quopremotebuild") || command == sym("quopstatus")) {
        const double p =
            percent_of(x->owner, command == sym("quopstatus") ? "getstatuspercent" : "getremotetargetpercent");
        // A negative value means there is no progress to show, while 0 still draws the empty
        // track. A value such as 130 is drawn as a full bar.
        if (p >= 0)
            progressbar(*g, w, h, std::min(p, 100.0));
    }
    // The package manager's updates and the file database's progress have
    // no source here: nothing is painted for them.
}

// ---- Windows and menus ----

void popupmenu_method(t_patcherview *x, t_jmenu *menu, long px, long py)
{
    if (!menu)
        return;
    // A view with a window asks it for the object the menu belongs to, and a null answer means no
    // menu. A view without a window stands in for it itself.
    t_object *window = x->wind ? static_cast<t_object *>(object_method(x->wind, sym("getwind"))) : &x->ob;
    if (window)
        jmenu_popup(menu, window, px, py, nullptr);
}

void addtempwindow_method(t_patcherview *x, t_object *window)
{
    if (!window)
        return;
    // The list is made when the first window is added, so a null list means that there has been
    // none. The remove method relies on this.
    if (!x->tempwindows)
        x->tempwindows = linklist_new();
    if (x->tempwindows)
        linklist_append(x->tempwindows, window);
}

void removetempwindow_method(t_patcherview *x, t_object *window)
{
    if (!x->tempwindows || !window)
        return;
    const long i = linklist_objptr2index(x->tempwindows, window);
    // A negative index means that the window is not in the list, and the call then changes
    // nothing.
    if (i >= 0)
        linklist_chuckindex(x->tempwindows, i);
}

// The window's peer names the window again as the context of its events.
void seteventcontextparam_method(t_patcherview *, t_object *window)
{
    if (!window || !zgetfn(window, sym("getcomponentpeer")))
        return;
    void *out = nullptr;
    if (auto *peer = static_cast<juce::ComponentPeer *>(object_method(window, sym("getcomponentpeer"), &out)))
        peer->eventContextParam = window;
}

void updatelookandfeel_method(t_patcherview *x)
{
    if (x->owner && zgetfn(x->owner, sym("updatelookandfeel")))
        object_method(x->owner, sym("updatelookandfeel"));
}

}  // namespace

// Shows the boxes named by the atoms, by a flash or by scrolling. When args is given it runs
// parallel to boxes and needs count entries. The result is null except for a tinge with keep, so
// null does not mean that nothing was shown.
TingeComponent *patcherview_showboxes(t_patcherview *x, long count, t_atom *boxes, t_atom *args, bool scroll,
                                      bool animate, bool tinge, bool keep)
{
    PatcherComponent *canvas = x ? x->patchercomponent : nullptr;
    if (!canvas || count <= 0 || !boxes)
        return nullptr;
    std::vector<t_atom> shown;
    for (long i = 0; i < count; ++i) {
        t_object *box = jpatcher_boxfromatom(x->patcher, boxes + i);
        // The console and the reveals name objects: their boxes are shown.
        if (!box && atom_gettype(boxes + i) == A_OBJ) {
            t_object *held = nullptr;
            auto *o = static_cast<t_object *>(atom_getobj(boxes + i));
            // The object is checked for being still valid before its obex is searched for the box
            // stored under #B.
            if (o && !object_isnogood(o) && object_obex_lookup(o, sym("#B"), &held) == 0 && held) {
                t_atom a;
                atom_setobj(&a, held);
                // The box found this way goes through the same lookup as one named directly, so it
                // must also resolve in this view's patcher.
                box = jpatcher_boxfromatom(x->patcher, &a);
            }
        }
        if (!box)
            continue;
        // A box may do its own flash. If it answers nonzero it is left out of the span, and when
        // every box does so there is nothing left to show.
        if (tinge && zgetfn(box, sym("tingeaction"))) {
            long answered = 0;
            object_method(box, sym("tingeaction"), args ? args + i : nullptr, &answered);
            if (answered)
                continue;
        }
        t_object *stored = nullptr;
        if (t_object *o = jbox_get_object(box))
            object_obex_lookup(o, sym("#B"), &stored);
        shown.emplace_back();
        atom_setobj(&shown.back(), stored ? stored : box);
    }
    if (shown.empty())
        return nullptr;
    t_rect span{0, 0, 0, 0};
    // An area with neither width nor height is refused, but a flat one, such as 0 by 20, still
    // counts.
    if (jpatcher_boxspan(x->patcher, &x->ob, static_cast<long>(shown.size()), shown.data(), &span) != 0 ||
        (span.width <= 0 && span.height <= 0))
        return nullptr;
    if (tinge) {
        TingeComponent *t = canvas->tinge(span, false, scroll, animate, keep);
        return keep ? t : nullptr;
    }
    // Without a tinge the canvas scrolls when the viewport shows both scroll bars. With one or
    // none it stays where it is.
    if (scroll)
        if (PatcherViewport *viewport = canvas->getViewport())
            if (viewport->isHorizontalScrollBarShown() && viewport->isVerticalScrollBarShown())
                canvas->scrollViewportToShow(span, animate);
    return nullptr;
}

// A document of the reference sidebar: tutorials and topics are shown by
// the program, an object's help patcher opens.
extern "C" void objectinfo_open(t_object *item) noexcept
{
    if (!item)
        return;
    t_symbol *kind = object_attr_getsym(item, sym("kind"));
    t_symbol *name = object_attr_getsym(item, sym("name"));
    if (!kind || !name)
        return;
    const char *suffix = kind == sym("tutorial")                          ? ".kivtut.xml"
                         : (kind == sym("vignette") || kind == sym("topic")) ? ".kivvig.xml"
                                                                              : nullptr;
    if (suffix) {
        // The name is cut to 511 characters before the suffix is added, so the suffix is kept
        // whole. A tutorial named "intro" gives "intro.kivtut.xml".
        std::string file = std::string(name->s_name).substr(0, 511) + suffix;
        if (t_object *app = gensym("kiv")->s_thing) {
            t_atom doc;
            atom_setsym(&doc, gensym(file.c_str()));
            object_method_typed(app, sym("showdoc"), 1, &doc, nullptr);
        }
        // A document kind ends here even when no program object is there to show it.
        return;
    }
    if (kind == sym("object")) {
        t_symbol *alt = object_attr_getsym(item, sym("altname"));
        // Help opens inside its own event context. The begin and end calls must stay paired, so no
        // return may be put between them.
        eventcontext_begin(EVENTCONTEXT_KIND_HELP, 0, 0, nullptr);
        // A nonempty altname wins over name. A missing or empty one falls back to name.
        classname_openhelp((alt && alt->s_name[0] ? alt : name)->s_name);
        eventcontext_end();
    }
}

// These methods take raw pointers, longs and doubles instead of atoms, so they are registered with
// A_CANT, and callers must pass exactly the argument types of the signatures above.
void patcherview_addscreens(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<tinge_method, A_CANT>("tinge");
    b.addmethod<fadetinge_method, A_CANT>("fadetinge");
    b.addmethod<showtarget_method, A_CANT>("showtarget");
    b.addmethod<disableui_method, A_CANT>("disableui");
    b.addmethod<devicestate_method, A_CANT>("devicestate");
    b.addmethod<colors_changed_method, A_CANT>("colors_changed");
    b.addmethod<paintovericon_method, A_CANT>("paintovericon");
    b.addmethod<popupmenu_method, A_CANT>("popupmenu");
    b.addmethod<addtempwindow_method, A_CANT>("addtempwindow");
    b.addmethod<removetempwindow_method, A_CANT>("removetempwindow");
    b.addmethod<seteventcontextparam_method, A_CANT>("seteventcontextparam");
    b.addmethod<updatelookandfeel_method, A_CANT>("updatelookandfeel");
}
