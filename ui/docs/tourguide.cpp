// The tour object: it reads a tour file, makes the tour window, loads each
// stop's patcher into a holder over the window and keeps the stop's masks
// (the holes in the dimmed overlay) and the commands they and the stop's
// buttons leave enabled. Every other command of the tour window is
// disabled while the tour runs. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classdefer.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchereditor.h"
#include "kiv/jpatchline.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/jmenubar.h"
#include "shell/shell.h"
#include "ui/docs/tourfile.h"
#include "ui/docs/tourguide_internal.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "ui/toolbars/PatcherToolbarItemFactory.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/patcherframe_view.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

// What a tour keeps beside its record: made with the record, deleted
// when it goes.
struct TourData {
    TourFile file;
    // Stop id to index in file.stops; stops with an empty id are not in it.
    std::map<t_symbol *, long> byid;
    // In the window frame's coordinates, whether the mask follows a toolbar item or its own box.
    std::vector<t_rect> maskrects;
    std::vector<t_object *> maskboxes;  // the same order; not owned
    // Filled by setup_masks and setup_buttons, emptied by unload, and looked up by
    // tourguide_updatecommand.
    std::set<t_symbol *> maskcommands, buttoncommands;
    std::vector<t_object *> listeners;  // not owned: each leaves when freed
};

}  // namespace

struct t_tourguide {
    t_object ob;
    t_symbol *name;
    TourData *data;
    // Indexes into file.stops. direction is the stop left minus the stop entered, so going forward
    // makes it negative.
    long current, previous, direction;
    t_object *patcher;  // the tour window's, owned
    t_object *view;
    // The view of shown, made by make_stopview; null when the tour has no window view or the stop
    // failed to load.
    t_object *stopview;
    // Either loaded itself or a subpatcher inside it, so it is never freed on its own.
    t_object *shown;
    t_object *loaded;  // owned until the stop goes
    t_object *holder;
    // Origin of the holder's patcher rectangle, added to the boxes' own positions to place their
    // masks.
    double offx, offy;
    char freeing;
    char selfowned;  // made by "showtour": it goes with its window; a box's stays
};

namespace {

t_kivclass *s_class = nullptr;

t_symbol *empty() { return KIV_SYM(""); }
bool blank(const t_symbol *s) { return !s || !*s->s_name; }
t_symbol *guidesym() { return KIV_SYM("__tourguide__"); }

// Every public function takes a plain object and comes through here. Null, an object of another
// class, or a call made before the class is built gives null.
t_tourguide *guide_of(t_object *o)
{
    return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_tourguide *>(o) : nullptr;
}

// ---- Stops ---------------------------------------------------------------------------------

// A dictionary of "@key value" text would read a title holding "@" or a
// quote as more settings: the title goes in as a value of its own.
t_object *make_window_patcher(t_tourguide *x)
{
    const TourFile &f = x->data->file;
    t_dictionary *d = dictionary_sprintf("@defrect 0. 0. %ld %ld @presentation 0", f.width, f.height);
    if (!d)
        return nullptr;
    dictionary_appendsym(d, KIV_SYM("title"), f.title ? f.title : empty());
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("jpatcher"), 1, &a));
    // Freed whether or not the patcher was made; p is all that the caller gets.
    object_free(d);
    return p;
}

void window_message(t_object *patcher, const char *first, const char *second)
{
    t_atom av[2];
    atom_setsym(av, gensym(first));
    long ac = 1;
    if (second) {
        atom_setsym(av + 1, gensym(second));
        ac = 2;
    }
    object_method_typed(patcher, KIV_SYM("window"), ac, av, nullptr);
}

// Has to run while the stop's boxes still exist, so before loaded is freed. Buttons have no list
// of their own and are found by walking the patcher again, just as setup_buttons did.
void detach_all(t_tourguide *x)
{
    for (t_object *box : x->data->maskboxes)
        object_detach_byptr(x, box);
    if (x->shown)
        for (t_object *b = jpatcher_get_firstobject(x->shown); b; b = jbox_get_nextobject(b))
            if (jbox_get_kivclass(b) == KIV_SYM("tourbutton"))
                object_detach_byptr(x, jbox_get_object(b));
    if (x->stopview)
        object_detach_byptr(x, x->stopview);
}

void unload(t_tourguide *x)
{
    detach_all(x);
    x->data->maskrects.clear();
    x->data->maskboxes.clear();
    x->data->maskcommands.clear();
    x->data->buttoncommands.clear();
    t_object *loaded = x->loaded;
    // Cleared before the free, so code that runs while the patcher is being freed finds a tour
    // with no stop instead of pointers into a dying one. shown and loaded are often the same
    // object; only loaded is freed.
    x->loaded = x->shown = x->stopview = x->holder = nullptr;
    if (loaded)
        object_free(loaded);
}

// The last top-level box whose subpatcher has that name or title.
t_object *find_subpatcher(t_object *patcher, t_symbol *name)
{
    t_object *found = nullptr;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_get_object(b);
        long index = 0;
        auto *sub = o ? static_cast<t_object *>(object_subpatcher(o, &index, nullptr)) : nullptr;
        if (sub && (jpatcher_get_name(sub) == name || jpatcher_get_title(sub) == name))
            found = sub;
    }
    return found;
}

// A stop that is not opaque lends the window its locked background, so
// the stop and the window around it read as one surface. The stop keeps
// its own colour rather than going transparent: the canvas of an opaque
// window paints a transparent colour as solid black.
void apply_colours(t_tourguide *x, const TourStop &stop)
{
    t_jrgba window{};
    if (stop.notopaque) {
        object_attr_getjrgba(x->shown, KIV_SYM("locked_bgcolor"), &window);
    } else {
        const double *c = x->data->file.bgcolor;
        window = t_jrgba{c[0], c[1], c[2], c[3]};
    }
    // Both colours are set, so the window looks the same locked and unlocked.
    object_attr_setjrgba(x->patcher, KIV_SYM("locked_bgcolor"), &window);
    object_attr_setjrgba(x->patcher, KIV_SYM("bgcolor"), &window);
}

PatcherFrameComponent *frame_of(t_tourguide *x) { return x->view ? patcherframe_of(x->view) : nullptr; }

// The toolbar item of the command in the window frame's coordinates.
bool command_rect(t_tourguide *x, t_symbol *command, t_rect *r)
{
    PatcherFrameComponent *frame = frame_of(x);
    juce::Component *item = frame ? frame->getToolbarItemForCommand(command) : nullptr;
    if (!item)
        return false;
    // Taking away the frame's own screen position turns screen into frame coordinates: an item at
    // x 130 in a frame at x 100 gives 30.
    const juce::Rectangle<int> b =
        item->getScreenBounds().translated(-frame->getScreenX(), -frame->getScreenY());
    *r = t_rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
    return true;
}

// tourguide_updatecommand matches only the exact name it is asked about. The control's enabler and
// the menu's default command are therefore recorded as well, or the item under the mask could stay
// disabled through them.
void record_command(t_tourguide *x, t_symbol *command)
{
    x->data->maskcommands.insert(command);
    if (t_jcontrol *control = jcontrol_lookup(command))
        if (!blank(control->enabler))
            x->data->maskcommands.insert(control->enabler);
    if (t_jmenu *menu = jmenu_lookup(command))
        if (!blank(menu->defaultcommand))
            x->data->maskcommands.insert(menu->defaultcommand);
}

// Adds a rectangle, a box and an attachment together for each usable mask, so index i means the
// same mask in both lists. It needs stopview and the offsets, which make_stopview sets.
void setup_masks(t_tourguide *x)
{
    for (t_object *b = jpatcher_get_firstobject(x->shown); b; b = jbox_get_nextobject(b)) {
        if (jbox_get_kivclass(b) != KIV_SYM("tourmask"))
            continue;
        t_object *mask = jbox_get_object(b);
        t_symbol *command = object_attr_getsym(mask, KIV_SYM("command"));
        t_rect r{};
        if (!blank(command)) {
            // A mask for a command the toolbar does not show is left out altogether: it makes no
            // hole, enables nothing and is not attached.
            if (!command_rect(x, command, &r))
                continue;
            record_command(x, command);
        } else {
            // Without a command the mask is a hole at its own box. The offsets move it from the
            // stop's view to the place the holder gives it: x 20 with an offset of 50 gives 70.
            jbox_get_rect_for_view(b, x->stopview, &r);
            r.x += x->offx;
            r.y += x->offy;
        }
        x->data->maskrects.push_back(r);
        x->data->maskboxes.push_back(mask);
        object_attach_byptr(x, mask);
    }
}

void setup_buttons(t_tourguide *x)
{
    for (t_object *b = jpatcher_get_firstobject(x->shown); b; b = jbox_get_nextobject(b)) {
        if (jbox_get_kivclass(b) != KIV_SYM("tourbutton"))
            continue;
        t_object *button = jbox_get_object(b);
        object_attach_byptr(x, button);
        t_symbol *id = object_attr_getsym(button, KIV_SYM("identifier"));
        // An identifier "pv_foo" enables the command "foo", the same name handle_identifier later
        // sends to the view. A bare "pv_" names nothing and is passed over.
        if (id && std::strncmp(id->s_name, "pv_", 3) == 0 && id->s_name[3])
            x->data->buttoncommands.insert(gensym(id->s_name + 3));
    }
}

void make_stopview(t_tourguide *x, const TourStop &stop)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    dictionary_appendobject(d, KIV_SYM("ownerview"), x->view);
    t_atom av[3];
    atom_setobj(av, x->shown);
    atom_setsym(av + 1, KIV_SYM("tourholder"));
    atom_setobj(av + 2, d);
    // The view class is looked up first; without it the stop has no view, and load stops before
    // masks and buttons.
    x->stopview = class_findbyname(KIV_SYM("nobox"), KIV_SYM("patcherview"))
                      ? static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("patcherview"), 3, av))
                      : nullptr;
    // The owner view is only named in the settings: it must not go with them.
    dictionary_chuckentry(d, KIV_SYM("ownerview"));
    object_free(d);
    if (!x->stopview)
        return;
    // The tour owns the stop's view as well as the window's, which is why tourguide_ofpatcher also
    // compares the patcher.
    object_attr_setobj(x->stopview, KIV_SYM("owner"), &x->ob);
    object_attr_setlong(x->shown, KIV_SYM("noedit"), stop.lockedit);
    object_attr_setlong(x->view, KIV_SYM("overridelockedcommandenable"), 1);
    object_method(x->stopview, KIV_SYM("getholder"), &x->holder);
    if (x->holder) {
        object_method(x->holder, KIV_SYM("setguide"), &x->ob);
        // Starts at zero, so the offsets are zero if the holder fills nothing in.
        t_rect pr{};
        object_method(x->holder, KIV_SYM("getpatcherrect"), &pr);
        x->offx = pr.x;
        x->offy = pr.y;
    }
}

// Expects the last stop to be unloaded already, since it overwrites loaded without freeing it.
// Each early return leaves a tour that still runs: with no stop when the file is missing or is not
// a patcher, or with a stop but no masks when there is no view.
void load(t_tourguide *x, const TourStop &stop)
{
    // Emptied before the file is loaded: done afterwards, it would drop listeners that were added
    // during the load.
    x->data->listeners.clear();
    char found[kTourNameBytes + 1] = "";
    short path = 0;
    if (!tourfile_locate(stop.patcher ? stop.patcher->s_name : "", found, &path))
        return;
    t_symbol *bound = guidesym();
    t_object *before = static_cast<t_object *>(bound->s_thing);
    // The tour is bound to the symbol only while the file loads, so boxes being made can find it
    // there. The earlier binding is put back at once, which lets one tour load inside another's.
    bound->s_thing = &x->ob;
    x->loaded = fileload(found, path);
    bound->s_thing = before;
    if (!x->loaded || !jpatcher_is_patcher(x->loaded)) {
        if (x->loaded)
            object_free(x->loaded);
        x->loaded = nullptr;
        return;
    }
    x->shown = x->loaded;
    if (!blank(stop.subpatcher))
        if (t_object *sub = find_subpatcher(x->loaded, stop.subpatcher))
            x->shown = sub;
    apply_colours(x, stop);
    // Kept, not owned: the stop goes before its tour.
    object_obex_storeflags(x->shown, guidesym(), &x->ob, 1);
    if (!x->view)
        return;
    make_stopview(x, stop);
    if (!x->stopview)
        return;
    // Comes after make_stopview because it uses the view and the offsets set there.
    setup_masks(x);
    setup_buttons(x);
    object_attach_byptr(x, x->stopview);
}

// The index is not checked here. Callers pass 0 when there are stops, a neighbour they have
// tested, or an index from byid.
void goto_index(t_tourguide *x, long index)
{
    const TourStop stop = x->data->file.stops[static_cast<size_t>(index)];
    // Worked out before previous is overwritten: from stop 2 to stop 3 gives -1, from 3 back to 2
    // gives 1.
    x->direction = x->previous - index;
    x->previous = x->current = index;
    if (x->patcher) {
        object_attr_setlong(x->patcher, KIV_SYM("locked"), stop.locked);
        object_attr_setlong(x->patcher, KIV_SYM("noedit"), stop.locked);
    }
    // The old stop goes first, since load writes over the pointers unload needs in order to detach
    // and free it.
    unload(x);
    load(x, stop);
    // Done after load, which sets shown. It stays null when the stop's file could not be loaded.
    if (x->shown)
        object_attr_setlong(x->shown, KIV_SYM("locked"), stop.locked);
    if (x->view)
        patcherview_set_locked(x->view, stop.locked ? 1 : 0);
    // The stop decides which of the window's commands are enabled: its
    // toolbars ask again, or they would show the last stop's until the
    // window is next activated.
    if (PatcherFrameComponent *frame = frame_of(x))
        for (const auto &bar : frame->toolbars)
            if (bar && bar->factory)
                bar->factory->updateToolbar();
}

// ---- Messages ------------------------------------------------------------------------------

void tourguide_bang(t_tourguide *x)
{
    KIV_ASSERT_MAIN_THREAD();
    // A tour with no stops makes no window, and a second bang while the window is open does
    // nothing.
    if (x->data->file.stops.empty() || x->patcher)
        return;
    x->patcher = make_window_patcher(x);
    if (!x->patcher)
        return;
    object_attr_setlong(x->patcher, KIV_SYM("locked"), x->data->file.locked);
    window_message(x->patcher, "flags", "nogrow");
    window_message(x->patcher, "exec", nullptr);
    // Attached before it is shown: the patcher's "free" notice is how the tour learns that its
    // window has gone.
    object_attach_byptr(x, x->patcher);
    object_method(x->patcher, KIV_SYM("vis"));
    // Asked for only after "vis". The view must be known before goto_index, because load makes no
    // stop view, masks or buttons without it.
    x->view = jpatcher_get_firstview(x->patcher);
    if (x->view) {
        object_attr_setobj(x->view, KIV_SYM("owner"), &x->ob);
        object_attr_setlong(x->view, KIV_SYM("drawer_cantresize"), 1);
        object_attach_byptr(x, x->view);
    }
    goto_index(x, 0);
    // Sets the application's startuptour to 0, and is reached only when this bang made a window.
    t_atom off;
    atom_setlong(&off, 0);
    if (t_object *app = static_cast<t_object *>(KIV_SYM("kiv")->s_thing))
        object_attr_setvalueof(app, KIV_SYM("startuptour"), 1, &off);
}

// Freeing the patcher comes back through tourguide_notify, which unloads the stop and frees a tour
// that is selfowned. x may be gone on return, so callers must not touch it afterwards.
void end_tour(t_tourguide *x)
{
    if (x->view)
        object_attr_setobj(x->view, KIV_SYM("owner"), nullptr);
    if (t_object *p = x->patcher)
        object_free(p);  // tells the tour, which goes with its window
}

// Fixed words are tried first and anything left over is taken as a stop's id. A stop whose id is
// "next" or "end" therefore cannot be reached from here by that id.
void handle_identifier(t_tourguide *x, t_symbol *id)
{
    if (!id)
        return;
    const long count = static_cast<long>(x->data->file.stops.size());
    const char *s = id->s_name;
    if (id == KIV_SYM("next")) {
        // Stays put at the end: with 3 stops and current 2, 3 < 3 fails. "prev" likewise does
        // nothing at stop 0.
        if (x->current + 1 < count)
            goto_index(x, x->current + 1);
    } else if (id == KIV_SYM("prev")) {
        if (x->current > 0)
            goto_index(x, x->current - 1);
    } else if (id == KIV_SYM("end")) {
        end_tour(x);
    } else if (id == KIV_SYM("unlock") || id == KIV_SYM("lock")) {
        // Only the window's view is set here; tourguide_notify carries the change on to the shown
        // patcher.
        if (x->view)
            patcherview_set_locked(x->view, id == KIV_SYM("lock") ? 1 : 0);
    } else if (id == KIV_SYM("presentation") || id == KIV_SYM("patching")) {
        t_atom a;
        atom_setlong(&a, id == KIV_SYM("presentation") ? 1 : 0);
        if (x->view)
            object_attr_setvalueof(x->view, KIV_SYM("presentation"), 1, &a);
    } else if (id == KIV_SYM("meta_lessons")) {
        if (t_object *p = jpatcher_newdefault())
            if (t_object *v = jpatcher_get_firstview(p))
                object_method(v, KIV_SYM("lessonbrowser"));
    } else if (id == KIV_SYM("meta_docs")) {
        if (t_object *app = static_cast<t_object *>(KIV_SYM("kiv")->s_thing))
            object_method_typed(app, KIV_SYM("showunibrowser"), 0, nullptr, nullptr);
    } else if (std::strncmp(s, "pv_", 3) == 0) {
        if (x->view && s[3]) {
            // The view runs a command only when it has somewhere to put its answer, so one is
            // passed and then ignored.
            t_atom answer;
            atom_setlong(&answer, 0);
            object_method_typed(x->view, gensym(s + 3), 0, nullptr, &answer);
        }
    } else {
        tourguide_goto(&x->ob, id);
    }
}

// Runs after the click has finished, since the identifier may unload the stop that holds the
// clicked button.
void mouseup_later(t_tourguide *x, t_symbol *, long ac, t_atom *av)
{
    if (ac > 0 && atom_gettype(av) == A_SYM)
        handle_identifier(x, atom_getsym(av));
}

// The holder is fitted to the new window size first, then the masks on toolbar items are measured
// again.
void refit_later(t_tourguide *x, t_symbol *, long, t_atom *)
{
    if (x->holder)
        object_method(x->holder, KIV_SYM("refit"));
    tourguide_refreshmasks(&x->ob);
}

// A command the window's toolbar has runs as a click on its item would
// (to the view, the window or the application, as the command says);
// another goes to the tour view, which runs its commands only when given
// somewhere to answer.
void send_command(t_tourguide *x, t_symbol *command)
{
    if (!x->view || blank(command))
        return;
    PatcherFrameComponent *frame = frame_of(x);
    if (auto *item = dynamic_cast<PatcherToolbarItemComponent *>(frame ? frame->getToolbarItemForCommand(command)
                                                                         : nullptr)) {
        // Clicked with no modifier keys, whatever the user is holding down.
        item->clicked(juce::ModifierKeys());
        return;
    }
    t_atom answer;
    atom_setlong(&answer, 0);
    object_method_typed(x->view, command, 0, nullptr, &answer);
}

void tell_listeners(t_tourguide *x, t_symbol *msg, t_object *line)
{
    // A line with an end missing is not reported: listeners are always given both boxes.
    t_object *box1 = line ? jpatchline_get_box1(line) : nullptr, *box2 = line ? jpatchline_get_box2(line) : nullptr;
    if (!box1 || !box2)
        return;
    // A copy, because a listener may add or remove listeners while it is being called, which would
    // upset a loop over the list itself.
    const std::vector<t_object *> listeners = x->data->listeners;
    for (t_object *l : listeners)
        object_method(l, msg, box1, box2);
}

// Takes notices from everything the tour attached to: its window's patcher and view, the stop's
// view, and the stop's masks and buttons. The sender is compared where the same message could come
// from more than one of them.
t_kiv_err tourguide_notify(t_tourguide *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    KIV_ASSERT_MAIN_THREAD();
    if (msg == KIV_SYM("free") && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        // The stop's view goes with the window: nothing of it is touched.
        unload(x);
        // Cleared before the tour itself is freed, so that tourguide_free does not free the
        // patcher a second time.
        x->patcher = nullptr;
        x->view = nullptr;
        if (x->selfowned)
            object_free(x);
    } else if (msg == KIV_SYM("tour_mouseup") && data) {
        t_atom a;
        atom_setsym(&a, static_cast<t_symbol *>(data));
        // The symbol travels in an atom, so nothing of the sender is needed when the deferred call
        // runs.
        defer_low_typed<mouseup_later>(x, nullptr, 1, &a);
    } else if (msg == KIV_SYM("tourmask_mousedown")) {
        // Sent at once, unlike a button's identifier, which waits for the click to end.
        send_command(x, static_cast<t_symbol *>(data));
    } else if (msg == KIV_SYM("attr_modified") && sender == x->view && x->view) {
        t_symbol *name = data ? attr_getname(static_cast<t_object *>(data)) : nullptr;
        // Deferred, so the window's size change is finished before the holder and the masks are
        // measured.
        if (name == KIV_SYM("rect"))
            defer_low_typed<refit_later>(x, nullptr, 0, nullptr);
        else if (name == KIV_SYM("locked") && x->shown)
            object_attr_setlong(x->shown, KIV_SYM("locked"), patcherview_get_locked(x->view));
    } else if ((msg == KIV_SYM("lineconnected") || msg == KIV_SYM("linedisconnected")) && sender == x->stopview) {
        tell_listeners(x, msg, static_cast<t_object *>(data));
    }
    return KIV_ERR_NONE;
}

// A command named by a mask or button gets handled 0, which leaves the decision to the usual code.
// For any other, handled 1 with a return of 0 makes the tour's answer final: disabled.
long tourguide_updatecommand(t_tourguide *x, t_symbol *command, long *handled)
{
    const bool named = x->data->buttoncommands.count(command) || x->data->maskcommands.count(command);
    if (handled)
        *handled = named ? 0 : 1;
    return 0;
}

// Puts a test patcher in place of the present stop. current is left alone, so "next" and "prev"
// still count from the stop that was replaced.
void tourguide_dblclick(t_tourguide *x)
{
    if (!x->patcher)
        return;
    TourStop tester;
    tester.patcher = KIV_SYM("tourtester.kivpat");
    tester.id = tester.subpatcher = empty();
    unload(x);
    load(x, tester);
}

// ---- Making and freeing --------------------------------------------------------------------

void *tourguide_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_tourguide *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : empty();
    x->data = new TourData;
    x->data->file = tourfile_read(x->name->s_name);
    const auto &stops = x->data->file.stops;
    // When stops share an id the last one wins: ids a, b, a map a to 2. The earlier one can still
    // be reached with "next" and "prev".
    for (size_t i = 0; i < stops.size(); ++i)
        if (!blank(stops[i].id))
            x->data->byid[stops[i].id] = static_cast<long>(i);
    return x;
}

void tourguide_free(t_tourguide *x)
{
    // Set before anything is taken down, so tourguide_freeing answers true to code that asks
    // during the teardown.
    x->freeing = 1;
    if (x->data)
        unload(x);
    if (x->view)
        object_detach_byptr(x, x->view);
    if (t_object *p = x->patcher) {
        // Forgotten and detached before it is freed. Otherwise its "free" notice would come back
        // to tourguide_notify, which would free a selfowned tour again while it is already going.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    delete x->data;
    x->data = nullptr;
}

void tourguide_build();
// Built when a tour or one of its boxes is first asked for by name, not at
// start: most runs show no tour.
constexpr class_deferred_name kClassNames[] = {{"box", "tourguide"},    {"nobox", "tourholder"},
                                               {"box", "tourmask"},     {"box", "tourbutton"},
                                               {"box", "tourpatcher"},  {"box", "tourlistener"}};
constexpr long kClassCount = long(sizeof kClassNames / sizeof kClassNames[0]);
// The start-up step only hands over the names and the build function; tourguide_initclass is for
// callers that need the classes now.
void tourguide_step() { class_defer_build_once("tourguide", kClassNames, kClassCount, tourguide_build); }

}  // namespace

// The patcher interface library's place for it, named in the start-up log.
[[maybe_unused]] const long s_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 97, "tourguide_initclass", nullptr, 0, tourguide_step);

void tourboxes_initclass();

void tourguide_initclass() { class_deferred_ensure(kClassNames, kClassCount, tourguide_build); }

namespace {

// s_class is set only when registration succeeds. Until then tourguide_new makes nothing and
// guide_of recognises no tour.
void tourguide_build()
{
    if (s_class)
        return;
    // The holder and box classes are built before the tour's own, because a stop needs them as
    // soon as a tour can be made.
    tourholder_initclass();
    tourboxes_initclass();
    auto b = classbuild<t_tourguide>::make<tourguide_new, tourguide_free>("tourguide");
    b.addmethod<tourguide_bang>("bang");
    b.addmethod<tourguide_notify, A_CANT>("notify");
    b.addmethod<tourguide_updatecommand, A_CANT>("updatecommand");
    b.addmethod<tourguide_dblclick>("dblclick");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = b.klass();
}

}  // namespace

t_object *tourguide_start(t_symbol *tour)
{
    KIV_ASSERT_MAIN_THREAD();
    if (blank(tour))
        return nullptr;
    tourguide_initclass();
    t_atom a;
    atom_setsym(&a, tour);
    auto *x = static_cast<t_object *>(object_new_typed(KIV_SYM("box"), KIV_SYM("tourguide"), 1, &a));
    if (!x)
        return nullptr;
    // Checked before any field is set, since the object is known to have this layout only if its
    // class matches.
    t_tourguide *g = guide_of(x);
    if (!g) {
        object_free(x);
        return nullptr;
    }
    // Set before the bang, so that a window closed at any time after it is made takes the tour
    // along.
    g->selfowned = 1;
    object_method(x, KIV_SYM("bang"));
    // A tour of nothing makes no window, and nothing would free it.
    if (!g->patcher) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void tourguide_show(t_symbol *tour) { tourguide_start(tour); }

// Hands back a copy, so the masks in it do not follow a later stop or resize. An object that is
// not a tour gives the default state.
TourGuideState tourguide_state(t_object *o)
{
    TourGuideState s;
    t_tourguide *x = guide_of(o);
    if (!x || !x->data)
        return s;
    s.stops = static_cast<long>(x->data->file.stops.size());
    s.current = x->current;
    s.direction = x->direction;
    s.patcher = x->patcher;
    s.view = x->view;
    s.stopview = x->stopview;
    s.shown = x->shown;
    s.holder = x->holder;
    s.masks = x->data->maskrects;
    std::copy(x->data->file.overlay, x->data->file.overlay + 4, s.overlay);
    s.freeing = x->freeing != 0;
    return s;
}

t_object *tourguide_ofpatcher(t_object *patcher)
{
    t_object *found = nullptr;
    if (!patcher || !s_class)
        return nullptr;
    t_object *view = jpatcher_get_firstview(patcher);
    t_object *owner = view ? object_attr_getobj(view, KIV_SYM("owner")) : nullptr;
    // A stop's own view also has the tour as its owner. Comparing the patcher makes this answer
    // for the tour window only and not for a stop shown in it.
    if (t_tourguide *x = guide_of(owner); x && x->patcher == patcher)
        found = owner;
    return found;
}

void tourguide_goto(t_object *o, t_symbol *id)
{
    t_tourguide *x = guide_of(o);
    if (!x || !id)
        return;
    auto it = x->data->byid.find(id);
    // An unknown id is reported and the present stop stays loaded.
    if (it == x->data->byid.end()) {
        error("no tour stop %s", id->s_name);
        return;
    }
    goto_index(x, it->second);
}

void tourguide_identifier(t_object *o, t_symbol *identifier)
{
    if (t_tourguide *x = guide_of(o))
        handle_identifier(x, identifier);
}

void tourguide_holderpress(t_object *o, double px, double py)
{
    t_tourguide *x = guide_of(o);
    if (!x)
        return;
    // A mask's command may move to another stop, which makes new lists.
    const std::vector<t_rect> rects = x->data->maskrects;
    const std::vector<t_object *> boxes = x->data->maskboxes;
    // Goes on only while the tour's boxes equal the copy, so once one mask's command has changed
    // the stop, the old stop's other boxes are not called. Overlapping masks under the press each
    // get it.
    for (size_t i = 0; i < rects.size() && guide_of(o) && x->data->maskboxes == boxes; ++i) {
        const t_rect &r = rects[i];
        // Left and top edges are inside, right and bottom are not: x 10 with width 20 takes 10 up
        // to but not including 30, so masks side by side never both answer.
        if (px >= r.x && py >= r.y && px < r.x + r.width && py < r.y + r.height)
            object_method(boxes[i], KIV_SYM("toolbarmousedown"));
    }
}

// Duplicates are kept, so a listener added twice is told twice; tourguide_removelistener takes out
// every copy.
void tourguide_addlistener(t_object *o, t_object *listener)
{
    if (t_tourguide *x = guide_of(o); x && listener)
        x->data->listeners.push_back(listener);
}

void tourguide_removelistener(t_object *o, t_object *listener)
{
    // data is null once tourguide_free has deleted it, hence the extra test.
    if (t_tourguide *x = guide_of(o); x && x->data) {
        auto &l = x->data->listeners;
        l.erase(std::remove(l.begin(), l.end(), listener), l.end());
    }
}

t_object *tourguide_window(t_object *o)
{
    t_tourguide *x = guide_of(o);
    return x ? x->patcher : nullptr;
}

bool tourguide_freeing(t_object *o)
{
    t_tourguide *x = guide_of(o);
    return x && x->freeing;
}

// Updates rectangles in place, so they still match maskboxes by index. Masks without a command
// keep the place setup_masks gave them, and one whose toolbar item is no longer found keeps its
// last rectangle.
void tourguide_refreshmasks(t_object *o)
{
    t_tourguide *x = guide_of(o);
    if (!x)
        return;
    for (size_t i = 0; i < x->data->maskboxes.size(); ++i) {
        t_symbol *command = object_attr_getsym(x->data->maskboxes[i], KIV_SYM("command"));
        t_rect r{};
        if (!blank(command) && command_rect(x, command, &r))
            x->data->maskrects[i] = r;
    }
}
