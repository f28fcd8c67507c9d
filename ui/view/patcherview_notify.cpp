// How a view follows its patcher: the patcher's, boxes' and cords'
// notifications turned into work on the canvas and its components, and
// the notices of the objects the view is attached to. Work a burst of
// notifications would repeat is coalesced: the command update through the
// view's redraw-queue element, the search through its find queue element,
// the canvas size through the canvas's own element (held while the
// patcher animates).
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxview.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/toolbars/toolbarviewservices.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/patcherframe.h"

namespace {

// The names this file compares and sends, each looked up once where it is
// named: showing a document sends every box's notices, and each notice is
// compared with many names in turn.
#define sym(text) KIV_SYM(text)

// Turns notices about the patcher, a box or a cord into calls on the canvas, and handles the free,
// transaction, selection and console notices of attached objects. The first three come in through
// their own message methods, which check the atoms, drop the notice when the view has no canvas,
// and hand the symbol to on_patcher, on_box or on_line. Those compare it with the known names in
// turn, and an unknown name has no effect. The handlers use x->patchercomponent without a test of
// their own, so a new caller must make the same check first.
void repaint_content(t_patcherview *x)
{
    if (PatcherContentComponent *content = x->patchercomponent->getContentComponent())
        content->repaint();
}

// Sends the title attribute's object, not its text, to the view's clients, so they have to read
// the new title themselves. The patcher is told afterwards, provided it answers the message.
void notify_title(t_patcherview *x)
{
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("title")));
    if (zgetfn(x->patcher, sym("notifykivworkspacechange")))
        object_method(x->patcher, sym("notifykivworkspacechange"));
}

// ---- The patcher ---------------------------------------------------------------------------------

void set_from_patcher(t_patcherview *x, t_symbol *name)
{
    t_atom a;
    // The value travels as a long, which suits the on/off attributes passed here. The toolbarid
    // attribute holds a symbol, so on_patcher copies it separately.
    atom_setlong(&a, object_attr_getlong(x->patcher, name));
    object_attr_setvalueof(x, name, 1, &a);
}

void on_patcher(t_patcherview *x, t_symbol *s)
{
    PatcherComponent *canvas = x->patchercomponent;
    if (s == sym("redraw") || s == sym("snaptogrid")) {
        repaint_content(x);
    } else if (s == sym("title")) {
        notify_title(x);
    } else if (s == sym("dirty")) {
        // The window marks its title while the document is changed.
        object_notify(x, sym("attr_modified"), object_attr_get(x, sym("dirty")));
    } else if (s == sym("bgcolor") || s == sym("locked_bgcolor")) {
        repaint_content(x);
        // Either colour notice ends as a touch of bgcolor on the root view, so a change in a
        // nested view also reaches the view that stands for the window.
        object_attr_touch(patcherview_rootview(x), sym("bgcolor"));
    } else if (s == sym("free")) {
        // The view goes with its patcher. From here on x and its canvas are gone, so nothing that
        // uses them may be added after the chain of tests.
        object_free(x);
    } else if (s == sym("vis")) {
        patcherview_dovisible(x, 1);
    } else if (s == sym("invis")) {
        patcherview_invis(x);
    } else if (s == sym("bglocked")) {
        // A locked view lets background boxes take clicks whatever the patcher's flag says. An
        // unlocked one does so while the background is not locked: with locked 0 and bglocked 1,
        // clicks is false.
        const bool clicks = x->locked || !jpatcher_get_bglocked(x->patcher);
        // The first argument keeps the layer itself from taking the mouse, so a click between its
        // boxes reaches what lies beneath. The second decides for the boxes on the layer.
        canvas->getBackgroundBoxLayer()->setInterceptsMouseClicks(false, clicks);
    } else if (s == sym("jpatcheranimator_begin")) {
        canvas->setPatcherAnimating(true);
    } else if (s == sym("jpatcheranimator_end")) {
        canvas->setPatcherAnimating(false);
    } else if (s == sym("imbed")) {
        if (x->wind && zgetfn(x->wind, sym("imbed")))
            object_method(x->wind, sym("imbed"));
        // The title is announced after the window has heard of the change, and also when there is
        // no window to tell.
        notify_title(x);
    } else if (s == sym("toolbarvisible")) {
        set_from_patcher(x, s);
    } else if (s == sym("enablehscroll") || s == sym("enablevscroll")) {
        set_from_patcher(x, s);
        // The attribute is set first, so that the bounds update works from the new scrolling
        // state.
        canvas->triggerBoundsUpdate();
    } else if (s == sym("toolbarid")) {
        t_atom a;
        atom_setsym(&a, object_attr_getsym(x->patcher, s));
        object_attr_setvalueof(x, s, 1, &a);
    }
    // The window's frame: its message bar and its tabs.
    else if (s == sym("obtrusiveerror")) {
        patcherframe_updateobtrusiveerrors(&x->ob);
    } else if (s == sym("tabschanged")) {
        patcherframe_updatetabs(&x->ob);
    }
}

// ---- Boxes --------------------------------------------------------------------------------------

void rect_changed(t_patcherview *x, t_object *box)
{
    x->patchercomponent->triggerBoundsUpdate();
    // The notice goes out in the box's name with this view as its data, so the box's clients can
    // tell which view reports the move.
    object_notify(box, sym("moved_or_resized"), x);
}

// A box that shows a view inside itself has its component made anew; the
// selection is kept.
void rebuild_box(t_patcherview *x, t_object *box)
{
    PatcherComponent *canvas = x->patchercomponent;
    long count = 0;
    t_atom *atoms = nullptr;
    // In mapping mode no selection is gathered: count stays 0 and atoms null, and setSelectedBoxes
    // below is given an empty list.
    if (!x->ismappingenabled)
        canvas->getSelectedBoxes(&count, &atoms);
    // The selection must be read before this call, because the box's old component goes here. A
    // BoxComponent pointer for this box that was looked up earlier must not be used afterwards.
    canvas->boxnotify_free(box);
    canvas->boxnotify_newobject(box);
    jboxview_viewvisibilitychanged(reinterpret_cast<t_jbox *>(box));
    // The atoms name boxes and not components, so they still hold after the rebuild and lead to
    // the new component.
    canvas->setSelectedBoxes(count, atoms);
    sysmem_freeptr(atoms);
    canvas->resized();
    canvas->updateVisibilityOfContent(false);
}

bool box_notice(t_patcherview *x, t_symbol *s, t_object *box, BoxComponent *component);

// A message to an object that answers it (objects need not answer all).
void tell(t_object *o, const char *message, void *argument)
{
    // This is plain gensym and not the sym macro: the macro keeps the symbol it looked up first at
    // that place, while the name here differs from call to call.
    t_symbol *name = gensym(message);
    if (o && zgetfn(o, name))
        object_method(o, name, argument);
}

// True when the box answers the message with something other than zero. The method is looked for
// first, so a box without it counts as showing no view.
bool displays_view(t_object *box)
{
    return zgetfn(box, sym("displaycontainingview")) && object_method(box, sym("displaycontainingview"));
}

// The component is looked up before the notice is handled. It can therefore be null for a box that
// is just being added and dead once boxnotify_free has run, which is why those branches work with
// the box alone.
void on_box(t_patcherview *x, t_symbol *s, t_object *box)
{
    PatcherComponent *canvas = x->patchercomponent;
    BoxComponent *component = canvas->boxComponentFromBox(box);
    if (s == sym("patching_rect")) {
        // The component is told before rect_changed, so it has taken up its new place when the
        // bounds update is asked for and the box's clients hear of the move.
        if (component)
            component->notify_rect();
        rect_changed(x, box);
    } else if (s == sym("presentation_rect")) {
        if (component)
            component->notify_presentation_rect();
        rect_changed(x, box);
    } else if (s == sym("hidden")) {
        canvas->boxnotify_hidden(box);
    } else if (s == sym("background")) {
        // Joining or leaving the background is handled as a change of drawing order, by the same
        // call as the zorder notice.
        canvas->boxnotify_zorder(box);
        canvas->triggerBoundsUpdate();
    } else if (s == sym("newobject")) {
        canvas->boxnotify_newobject(box);
        // The canvas deals with the box before the view's clients hear of it. The free and zorder
        // branches keep the same order.
        object_notify(x, sym("boxnotify_newobject"), box);
        // A box that shows a view inside itself needs the same layout and visibility passes that
        // rebuild_box ends with. Other boxes are spared them.
        if (jboxview_display_containingview(box)) {
            jboxview_viewvisibilitychanged(reinterpret_cast<t_jbox *>(box));
            canvas->resized();
            canvas->updateVisibilityOfContent(false);
        }
        if (x->findqelem)
            qelem_set(x->findqelem);
        patcherview_commandupdate_set(x);
    } else if (s == sym("free")) {
        canvas->boxnotify_free(box);
        object_notify(x, sym("boxnotify_freeobject"), box);
        if (x->findqelem)
            qelem_set(x->findqelem);
    } else if (s == sym("zorder")) {
        canvas->boxnotify_zorder(box);
        object_notify(x, sym("boxnotify_zorder"), box);
    } else if (s == sym("freecontainedview")) {
        // The box is told first, with x naming the containing view concerned, and then x is told
        // to forget the component it held for that box.
        if (displays_view(box)) {
            tell(box, "freepatcherview", x);
            tell(&x->ob, "forgetcontainedcomponent", box);
        }
    } else if (s == sym("rebuildcontainedview")) {
        if (displays_view(box))
            tell(box, "internalnewpatcherview", x);
    } else if (s == sym("viewvisibilitychanged")) {
        if (jboxview_can_display_containingview(reinterpret_cast<t_jbox *>(box)))
            rebuild_box(x, box);
    } else if (s == sym("outline")) {
        jbox_redraw(reinterpret_cast<t_jbox *>(box));
    } else if (component) {
        box_notice(x, s, box, component);
    }
}

// The notices that concern only a box that has a component here.
bool box_notice(t_patcherview *x, t_symbol *s, t_object *box, BoxComponent *component)
{
    t_jbox *b = reinterpret_cast<t_jbox *>(box);
    if (s == sym("canhilite")) {
        component->notify_canhilite(x->locked);
    } else if (s == sym("ignoreclick")) {
        // In an unlocked view the notice changes nothing. In a locked one a set ignoreclick makes
        // takes false, and the mouse then passes through both the component and its children.
        if (x->locked) {
            const bool takes = !jbox_get_ignoreclick(box);
            component->setInterceptsMouseClicks(takes, takes);
        }
    } else if (s == sym("redraw") || s == sym("redrawcontents")) {
        // The structure is zeroed first, so a border thickness that the call leaves alone reads as
        // 0.
        t_jboxdrawparams params{};
        jbox_getdrawparams(b, &x->ob, &params);
        component->repaintCanvasInset(params.d_borderthickness);
    } else if (s == sym("color")) {
        component->repaint();
    } else if (s == sym("textmargins")) {
        component->notify_textmargins();
    } else if (s == sym("grabfocus")) {
        // The component held inside the box is given the focus when there is one, otherwise the
        // box's own component is.
        juce::Component *target = component->getContainedComponent() ? component->getContainedComponent() : component;
        // The true argument also counts focus held by a child, so focus that is already somewhere
        // inside the target is not pulled away from it.
        if (!target->hasKeyboardFocus(true))
            target->grabKeyboardFocus();
    } else if (s == sym("inletoutlet")) {
        component->invalidateFrame();
    } else if (s == sym("presentation")) {
        component->notify_presentation();
        // The component has settled its visibility by now. A box that has just disappeared leaves
        // the selection, so that commands on the selection do not act on something the user cannot
        // see.
        if (!component->isVisible())
            x->patchercomponent->getBoxSelection().deselect(component);
    } else if (s == sym("opaque")) {
        // The current value is read from the box, as the notice carries just the name. JUCE may
        // skip painting what lies behind an opaque component, so such a box has to fill its whole
        // area.
        component->setOpaque(object_attr_getlong(box, sym("opaque")) != 0);
    } else if (s == sym("useimagebuffer")) {
        component->setBufferedToImage(object_attr_getlong(box, sym("useimagebuffer")) != 0);
    } else if (s == sym("annotation")) {
        component->invalidateFrame();
        component->repaint();
    } else if (s == sym("textchanged")) {
        component->notify_textchanged();
    } else if (s == sym("textcolor")) {
        component->notify_textcolor();
    } else if (s == sym("readonly")) {
        component->notify_readonly();
    } else if (s == sym("wordwrap")) {
        component->notify_wordwrap();
    } else if (s == sym("useellipsis")) {
        component->notify_useellipsis();
    } else if (s == sym("autoscroll")) {
        component->notify_autoscroll();
    } else if (s == sym("wantsreturn")) {
        component->notify_wantsreturn();
    } else if (s == sym("wantstab")) {
        component->notify_wantstab();
    } else if (s == sym("editonclick")) {
        component->notify_editonclick();
    } else {
        return false;
    }
    return true;
}

// ---- Patch cords ------------------------------------------------------------------------------------

void on_line(t_patcherview *x, t_symbol *s, t_object *line)
{
    PatcherComponent *canvas = x->patchercomponent;
    PatchlineComponent *component = canvas->patchlineComponentFromLine(line);
    if (s == sym("linechanged")) {
        canvas->linenotify_linechanged(line);
    } else if (s == sym("color")) {
        if (component)
            component->repaint();
    } else if (s == sym("hidden")) {
        canvas->linenotify_hidden(line);
    } else if (s == sym("newobject")) {
        canvas->linenotify_newobject(line);
    } else if (s == sym("free")) {
        canvas->linenotify_free(line);
    } else if (s == sym("addwiretap") || s == sym("removewiretap")) {
        if (component)
            component->updateBadge();
    } else if (s == sym("watchpoint_gotmessage")) {
        canvas->notifyListeners(
            [canvas, component](PatcherComponentListener &l) { l.lineWatchpointGotMessage(canvas, component); });
    } else if (s == sym("lineconnected") || s == sym("linedisconnected")) {
        // The symbol is passed on as it came, so one branch serves both notices. They concern the
        // view's clients, and the canvas is not called.
        object_notify(x, s, line);
    }
}

// ---- The messages --------------------------------------------------------------------------------------

bool notice_of(long ac, t_atom *av, t_symbol **s, t_object **o)
{
    // Needs two atoms, the first a symbol. A second atom that is not an object still gives true,
    // with a null *o, so the callers test the object themselves: for "free 3" boxnotify_method
    // finds no box and returns.
    if (ac < 2 || !av || atom_gettype(av) != A_SYM)
        return false;
    *s = atom_getsym(av);
    *o = atom_gettype(av + 1) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + 1)) : nullptr;
    return true;
}

// One symbol is enough here and further atoms are ignored, which is why notice_of, with its demand
// for two atoms, is not used.
void patchernotify_method(t_patcherview *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || !x->patchercomponent)
        return;
    on_patcher(x, atom_getsym(av));
}

void boxnotify_method(t_patcherview *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *s = nullptr;
    t_object *box = nullptr;
    // A notice that comes while the view has no canvas is dropped, not kept for later.
    if (!notice_of(ac, av, &s, &box) || !box || !x->patchercomponent)
        return;
    on_box(x, s, box);
}

void linenotify_method(t_patcherview *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *s = nullptr;
    t_object *line = nullptr;
    if (!notice_of(ac, av, &s, &line) || !line || !x->patchercomponent)
        return;
    on_line(x, s, line);
}

// The console's "kivwindow_updated": 0 when it was cleared, -1 when rows
// came and its count of errors, warnings and bugs changed, 1 for other
// rows. The console icon reads the two flags.
void console_updated(t_patcherview *x, t_atom_long data)
{
    // Starting from 0 and 0, the value -1 sets both flags and asks for a command update. A
    // following 1 leaves both as they are and asks for none. Then 0 clears both and asks again.
    const char showing = data != 0 ? 1 : 0;
    char error = x->consoleerror;
    if (data == -1)
        error = 1;
    else if (data == 0)
        error = 0;
    // The comparison has to come before the two fields are overwritten.
    const bool changed = showing != x->consoleshowing || error != x->consoleerror;
    x->consoleshowing = showing;
    x->consoleerror = error;
    if (changed)
        patcherview_commandupdate_set(x);
}

// One sender may match several of the view's fields, so the free branch tests them separately and
// not as alternatives.
void notify_method(t_patcherview *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == sym("free")) {
        if (sender == x->explorertarget)
            x->explorertarget = nullptr;
        if (sender == x->sidebarconsole)
            x->sidebarconsole = nullptr;
        if (sender == x->sidebarreferenceview)
            x->sidebarreferenceview = nullptr;
        // The view made for the reference sidebar is forgotten along with it, even if no free
        // notice for that view has come.
        if (sender == x->sidebarreference)
            x->sidebarreference = x->sidebarreferenceview = nullptr;
        // This also covers attached objects the view keeps no field for. The view's own free
        // notice is left out, as it need not detach from itself.
        if (sender && sender != x)
            object_detach_byptr(x, sender);
    } else if (msg == sym("begintransaction")) {
        // The start of a transaction refreshes the toolbars alone. The command update waits for
        // the end, when the changes are complete.
        toolbars_transactionchanged(&x->ob);
    } else if (msg == sym("endtransaction")) {
        toolbars_transactionchanged(&x->ob);
        patcherview_commandupdate_set(x);
    } else if (msg == sym("attr_modified")) {
        // Here data is the attribute object, which is asked for its name. Without data the name is
        // null and matches neither test.
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, sym("getname"))) : nullptr;
        if (name == sym("selectedboxes") || name == sym("selectedlines"))
            patcherview_commandupdate_set(x);
    } else if (msg == sym("kivwindow_updated")) {
        // The number is carried in the pointer value itself, so data is converted and must not be
        // dereferenced.
        console_updated(x, static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(data)));
    }
}

}  // namespace

// The three patcher notices arrive as lists of atoms and are registered plainly. The notify method
// takes raw pointers, so it is registered with A_CANT.
void patcherview_addnotifications(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<patchernotify_method>("patchernotify");
    b.addmethod<boxnotify_method>("boxnotify");
    b.addmethod<linenotify_method>("linenotify");
    b.addmethod<notify_method, A_CANT>("notify");
}
