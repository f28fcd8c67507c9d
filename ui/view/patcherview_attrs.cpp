// The patcher view's attributes. Read-only ones carry 0x202 (neither code
// nor user is meant to set them, though the kernel's own setter does not
// check); none is saved with the patcher.
#include <cstdio>
#include <cstring>

#include "graphics/display/display.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/translate.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/toolbars/toolbarviewservices.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

using Build = classbuild<t_patcherview>;

// gensym gives one symbol per spelling, so the code below compares names by pointer (name ==
// sym("fonttarget")) instead of by text.
t_symbol *sym(const char *name) { return gensym(name); }

t_kiv_err answer_long(long *ac, t_atom **av, t_atom_long v)
{
    // attrdecl_answer readies the caller's ac and av for one atom. Its error goes straight back,
    // before *av is touched, so a getter that ends in this helper needs no checks of its own.
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setlong(*av, v);
    return 0;
}

t_kiv_err answer_obj(long *ac, t_atom **av, t_object *o)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setobj(*av, o);
    return 0;
}

t_kiv_err answer_sym(long *ac, t_atom **av, t_symbol *s)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    // A null symbol is answered as the empty symbol, so the atom handed out holds a real symbol
    // pointer.
    atom_setsym(*av, s ? s : sym(""));
    return 0;
}

// The view's address as a plain object, the form in which the patcher hands out its views;
// nextview_get depends on this to recognise itself.
t_object *self(t_patcherview *x) { return &x->ob; }

// Null while the view has no canvas, so callers test it and choose their own answer for that case.
PatcherComponent *canvas(t_patcherview *x) { return x->patchercomponent; }

// ---- Showing, locking, presentation ------------------------------------------------------------

t_kiv_err visible_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // Nothing is stored here, although the row has a field offset: both ways go through the view's
    // own show and hide functions.
    if (atom_getlong(av))
        patcherview_dovisible(x, 1);
    else
        patcherview_invis(x);
    return 0;
}

t_kiv_err locked_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // Any nonzero value counts as 1, so 5 locks the view as 1 does. The mode change is run even
    // when the value equals the stored one.
    patcherview_setlocked(x, atom_getlong(av) ? 1 : 0);
    return 0;
}

t_kiv_err presentation_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // The result is 0 even when the view has no patcher, in which case patcherview_setpresentation
    // leaves the mode as it was.
    patcherview_setpresentation(x, atom_getlong(av) ? 1 : 0);
    return 0;
}

// ---- Relations ---------------------------------------------------------------------------------------

t_kiv_err nextview_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // The patcher's views in order: the one after this.
    t_object *next = nullptr;
    const t_atom_long n = object_attr_getlong(x->patcher, sym("numviews"));
    // The loop stops one short of the end because the last view has no successor. With 3 views and
    // this one at index 1, the match comes at i = 1 and view 2 is answered. The last view, or one
    // the patcher doesn't list, keeps next at null. The index travels in a pointer-sized argument,
    // as object_method takes its arguments untyped.
    for (t_atom_long i = 0; i + 1 < n; ++i)
        if (object_method(x->patcher, sym("getnthview"), reinterpret_cast<void *>(static_cast<t_ptr_int>(i))) ==
            self(x)) {
            next = static_cast<t_object *>(
                object_method(x->patcher, sym("getnthview"), reinterpret_cast<void *>(static_cast<t_ptr_int>(i + 1))));
            break;
        }
    return answer_obj(ac, av, next);
}

t_kiv_err patcher_get(t_patcherview *x, t_object *, long *ac, t_atom **av) { return answer_obj(ac, av, x->patcher); }

t_kiv_err topview_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // A view without a canvas, or whose canvas names no outermost one, is its own top view, so the
    // answer is not null.
    t_object *top = self(x);
    if (PatcherComponent *c = canvas(x))
        if (PatcherComponent *outer = c->getOutermostPatcherComponent())
            top = outer->getView();
    return answer_obj(ac, av, top);
}

t_kiv_err viewownswindow_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // All three must hold: the ownership flag, a window, and that window being of class "jwind". A
    // view held by another kind of window answers 0 even with the flag set.
    return answer_long(ac, av, x->ownswind && x->wind && object_classname(x->wind) == sym("jwind") ? 1 : 0);
}

t_kiv_err owner_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    x->owner = static_cast<t_object *>(atom_getobj(av));
    // A real owner takes the place of transientobject, which the view frees here, clearing the
    // pointer so that it isn't used again. Setting a null owner leaves transientobject alone.
    if (x->owner && x->transientobject) {
        object_free(x->transientobject);
        x->transientobject = nullptr;
    }
    return 0;
}

// ---- Scroll bars ------------------------------------------------------------------------------------

void show_bars(t_patcherview *x)
{
    // Both flags go out in one call, vertical first, so a setter must store its own flag before
    // calling this. Without a canvas or viewport the flags are just kept.
    if (PatcherComponent *c = canvas(x))
        if (PatcherViewport *viewport = c->getViewport())
            viewport->setScrollBarsShown(x->enablevscroll, x->enablehscroll, false, false);
}

// The field is a template argument, so one body serves both directions. "hashorizscroll" and
// "hasvertscroll" are second names for the same two fields, and setting either name changes what
// the other reads.
template <char t_patcherview::*F>
t_kiv_err scroll_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    // Stricter than the other switches here: the atom must be an A_LONG, so a float 1.0 is refused
    // with -1 and the bars stay as they are.
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return -1;
    x->*F = atom_getlong(av) ? 1 : 0;
    show_bars(x);
    return 0;
}

// ---- Selection ---------------------------------------------------------------------------------------

bool in_mapping_mode(t_patcherview *x) { return x->ismappingenabled != 0; }

// The selection into the caller's storage or a new block; the count is
// always the selection's size.
t_kiv_err selection_answer(t_patcherview *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    // No canvas counts as nothing selected: the answer is then an empty list and not an error.
    PatcherComponent *c = canvas(x);
    const long n = c ? c->getBoxSelection().getNumSelected() : 0;
    // A zero count or a null pointer asks for a new block. Both are cleared first, so an empty
    // selection returns 0 with no block to free, and a failed allocation returns -4 with the
    // caller holding nothing.
    if (*ac == 0 || !*av) {
        *ac = 0;
        *av = nullptr;
        if (n == 0)
            return 0;
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * n));
        if (!*av)
            return -4;
    } else if (*ac < n) {
        // The caller's own storage must hold the whole selection. Room for 2 atoms with 3 boxes
        // selected gives -1, with no atom written and *ac still 2.
        return -1;
    }
    // c needs no test here: n is above 0 only when there is a canvas.
    for (long i = 0; i < n; ++i)
        atom_setobj(*av + i, c->getBoxSelection().getSelectedItem(static_cast<int>(i))->getObject());
    *ac = n;
    return 0;
}

t_kiv_err selection_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    // This getter also finishes the work of fonttarget_get, so the attribute's name decides how an
    // empty selection is answered. A missing or empty name is treated as "selectedboxes".
    t_symbol *name = attr ? attr_getname(attr) : sym("selectedboxes");
    if (!name || name == sym(""))
        name = sym("selectedboxes");
    const bool fonttarget = name == sym("fonttarget");
    // An owner with a "selectedboxes" attribute answers for both names, before mapping mode or the
    // view's own selection is looked at.
    if (x->owner && object_attr_get(x->owner, sym("selectedboxes")))
        return object_attr_getvalueof(x->owner, sym("selectedboxes"), ac, av);
    t_kiv_err result = 0;
    if (in_mapping_mode(x)) {
        result = -1;
        // While mapping is on, "selectedboxes" gives no boxes: the count is set to 0 and the call
        // fails.
        if (!fonttarget) {
            *ac = 0;
            return -1;
        }
    } else {
        result = selection_answer(x, ac, av);
        // "selectedboxes" is finished here, empty or not. "fonttarget" is finished only with at
        // least one box or on an error; with 0 boxes it goes on, and the patcher itself becomes
        // the single target.
        if (!fonttarget || *ac > 0 || result != 0)
            return result;
    }
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    atom_setobj(*av, x->patcher);
    return result;
}

t_kiv_err selectedboxes_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    // The atoms go to the canvas unchecked by this setter. Without a canvas the call does nothing
    // and still answers 0.
    if (canvas(x))
        canvas(x)->setSelectedBoxes(ac, av);
    return 0;
}

t_kiv_err fonttarget_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av)
{
    // A box whose text is being edited comes before the selection. It is looked for on the
    // outermost canvas, so an edit counts for the views nested in that canvas too.
    if (PatcherComponent *c = canvas(x))
        if (BoxComponent *editing = c->getOutermostPatcherComponent()->getCurrentEditBox())
            return answer_obj(ac, av, editing->getBox());
    // attr must be passed on: selection_get reads the name "fonttarget" from it, and without that
    // would answer an empty selection with no atoms instead of the patcher.
    return selection_get(x, attr, ac, av);
}

t_kiv_err selectedlines_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // Unlike the box selection, lines without a canvas are an error and not an empty list.
    if (!ac || !av || !canvas(x))
        return -1;
    return canvas(x)->getSelectedLines(ac, av);
}

t_kiv_err selectedlines_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (canvas(x))
        canvas(x)->setSelectedLines(ac, av);
    return 0;
}

t_kiv_err editbox_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    if (PatcherComponent *c = canvas(x))
        if (BoxComponent *editing = c->getOutermostPatcherComponent()->getCurrentEditBox())
            return answer_obj(ac, av, editing->getBox());
    // With no box being edited the call succeeds with a count of 0 and leaves *av as it was, so a
    // caller must look at the count before reading an atom.
    if (ac)
        *ac = 0;
    return 0;
}

// ---- Owner-first values ------------------------------------------------------------------------------

t_kiv_err dirty_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // An owner that has a "dirty" attribute speaks for the view; the patcher's own flag is read
    // only when there is no such owner.
    if (x->owner && object_attr_get(x->owner, sym("dirty")))
        return answer_long(ac, av, object_attr_getlong(x->owner, sym("dirty")));
    return answer_long(ac, av, object_attr_getlong(x->patcher, sym("dirty")));
}

t_kiv_err dirty_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    // Once the owner accepts the value the patcher is not touched. If the owner refuses it or has
    // no such attribute, the patcher gets the same atoms and its result is returned.
    if (x->owner && object_attr_setvalueof(x->owner, sym("dirty"), ac, av) == 0)
        return 0;
    return object_attr_setvalueof(x->patcher, sym("dirty"), ac, av);
}

// One getter for the names the owner may answer in the patcher's place. An owner that has the
// attribute decides even when its value is null, which answer_sym turns into the empty symbol.
template <const char *Name>
t_kiv_err ownerfirst_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    if (x->owner && object_attr_get(x->owner, sym(Name)))
        return answer_sym(ac, av, object_attr_getsym(x->owner, sym(Name)));
    return answer_sym(ac, av, object_attr_getsym(x->patcher, sym(Name)));
}

// These are named arrays because a string literal can't be a template argument; ownerfirst_get
// needs an object with a fixed address.
constexpr char kName[] = "name";
constexpr char kFilepath[] = "filepath";
constexpr char kSavefilepath[] = "savefilepath";
constexpr char kFilename[] = "filename";

// ---- The title -------------------------------------------------------------------------------------------

t_kiv_err title_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // The first source that applies wins: the owner's "title", then a title set on this view, then
    // one built from the patcher's window title.
    if (x->owner && object_attr_get(x->owner, sym("title")))
        return answer_sym(ac, av, object_attr_getsym(x->owner, sym("title")));
    if (x->title)
        return answer_sym(ac, av, x->title);
    long override = 0;
    t_symbol *wtitle = jpatcher_get_windowtitle(x->patcher, &override);
    // A missing or empty window title falls back to the translated "sub patch", so the built title
    // starts from some text.
    const char *title = wtitle && wtitle->s_name[0] ? wtitle->s_name : str_tr("sub patch");
    const bool inbox = jpatcher_get_box(x->patcher) != nullptr;
    const bool edited = object_attr_getlong(x->patcher, sym("editedabstraction")) != 0;
    char text[512];
    // Brackets mark a patcher that sits in a box, has no title override and is not an edited
    // abstraction: "foo" becomes "[foo]". The buffer holds 511 characters and the end mark, so a
    // longer title is cut.
    if (inbox && !override && !edited) {
        std::snprintf(text, sizeof text, "[%s]", title);
    } else {
        std::snprintf(text, sizeof text, "%s", title);
        // The text goes through debracket when the view is unlocked or in presentation. This makes
        // the title depend on the mode, which is why mode_changed announces "title".
        if (!x->locked || x->presentation)
            debracket(text);
    }
    return answer_sym(ac, av, sym(text));
}

t_kiv_err title_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    // Anything but a symbol, including no atoms at all, clears the stored title, and title_get
    // goes back to building one. The call doesn't fail.
    x->title = ac >= 1 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    return 0;
}

t_kiv_err titleoverride_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    long override = 0;
    jpatcher_get_windowtitle(x->patcher, &override);
    // The first two tests repeat the order of title_get, so a new title source there must be added
    // here too. The last is the patcher's own override flag.
    const bool on = (x->owner && object_attr_get(x->owner, sym("title"))) || x->title || override;
    return answer_long(ac, av, on ? 1 : 0);
}

// ---- Colours ------------------------------------------------------------------------------------------

t_kiv_err bgcolor_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // Opaque white stands if the patcher's call leaves c alone. The locked flag alone picks the
    // colour; presentation plays no part.
    t_jrgba c{1, 1, 1, 1};
    if (x->locked)
        jpatcher_get_locked_bgcolor(x->patcher, &c);
    else
        jpatcher_get_editing_bgcolor(x->patcher, &c);
    if (t_kiv_err err = attrdecl_answer(ac, av, 4))
        return err;
    attrdecl_jrgba_to_atoms(&c, *av);
    return 0;
}

// Used for "bgcolor", which is worked out from the patcher. The read-only flag doesn't stop the
// kernel's setter, so this function turns the write down itself.
t_kiv_err refuse_set(t_patcherview *, t_object *, long, t_atom *) { return -1; }

t_kiv_err transparentbg_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    return answer_long(ac, av, object_attr_getlong(x->patcher, sym("enabletransparentbgwithtitlebar")));
}

// ---- Stored values with side effects ---------------------------------------------------------------

t_kiv_err grid_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    const char v = atom_getlong(av) ? 1 : 0;
    // Values are brought to 0 or 1 before comparing, so setting 5 over a stored 1 is no change and
    // causes no repaint.
    if (v != x->grid) {
        x->grid = v;
        if (canvas(x))
            static_cast<juce::Component *>(canvas(x)->getContentComponent())->repaint();
    }
    return 0;
}

t_kiv_err toolbarid_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    t_symbol *was = x->toolbarid;
    // No atoms clears the id. The new id is stored before the toolbars are refreshed, so a refresh
    // that reads it back finds the new one; setting the same symbol again skips the refresh.
    x->toolbarid = ac >= 1 && av ? atom_getsym(av) : nullptr;
    // Toolbars: a new id gives the window's toolbars new items.
    if (x->toolbarid != was)
        toolbars_refresh(&x->ob);
    return 0;
}

t_kiv_err toolbarvisible_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return -1;
    x->toolbarvisible = atom_getlong(av) ? 1 : 0;
    return 0;
}

t_kiv_err explorertarget_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    t_object *target = ac >= 1 && av ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    t_object *old = x->explorertarget;
    x->explorertarget = target;
    // Attaching lets the view hear the target's notifications; the matching detach for the
    // previous target follows below.
    if (target)
        object_attach_byptr(x, target);
    // The field already holds the new target here, so the old box is redrawn with the view no
    // longer pointing at it. Setting the same target again skips both the detach and the redraw.
    if (old && old != target) {
        object_detach_byptr(x, old);
        t_object *box = nullptr;
        // "#B" is the entry under which an object keeps its box; an object without one has nothing
        // to redraw.
        if (object_obex_lookup(old, sym("#B"), &box) == 0 && box)
            jbox_redraw(reinterpret_cast<t_jbox *>(box));
    }
    return 0;
}

t_kiv_err fitinwindow_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    // Calling this with no atoms switches the flag off and is not an error.
    x->fitinwindow = ac >= 1 && av && atom_getlong(av) ? 1 : 0;
    return 0;
}

// The room right of the window on its display (less 40) for a window
// without a grow box, else the stored width.
t_kiv_err drawerwidth_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // The "hasgrow" question goes to the real window behind x->wind when "getwind" gives one, else
    // to the view itself.
    t_object *window = self(x);
    if (x->wind)
        if (auto *w = static_cast<t_object *>(object_method(x->wind, sym("getwind"))))
            window = w;
    if (!object_attr_getlong(window, sym("hasgrow")) && canvas(x)) {
        const juce::Rectangle<int> b = canvas(x)->getScreenBounds();
        // The canvas's own bounds stand in for the display until a real one is found, so no
        // display query is made when the program runs without one.
        juce::Rectangle<int> display = b;
        if (kivapp_hasdisplay())
            if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getDisplayForRect(b))
                display = d->totalArea;
        // Measured from the canvas's right edge and not clamped. On a display ending at 1920, a
        // canvas ending at 1500 gives 1920 - 1540 = 380; one ending at 1900 gives -20.
        return answer_long(ac, av, display.getRight() - (b.getRight() + 40));
    }
    return answer_long(ac, av, x->drawerwidth);
}

t_kiv_err patcherframe_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // The view's own frame comes first, then the one held by the window's root view; a view with
    // neither answers null.
    t_patcherview *root = patcherview_rootview(x);
    void *frame = x->framecomponent ? x->framecomponent : root ? root->framecomponent : nullptr;
    return answer_obj(ac, av, static_cast<t_object *>(frame));
}

// The byte offset lets a row reach its field straight in the struct, so the row's type text must
// match the field's C++ type: a "char" row over a wider field would touch only part of it.
#define OFF(field) static_cast<long>(offsetof(t_patcherview, field))
// GET and SET adapt functions that take a t_patcherview * to what a row expects. The function is a
// template argument, so it must be known at compile time.
#define GET(fn) Build::getter<fn>()
#define SET(fn) Build::setter<fn>()

void add_rows(t_kivclass *c)
{
    // C takes the place of an offset in rows with no field behind them; their value comes from the
    // getter alone.
    constexpr long RO = ATTRDECL_RO, RW = ATTRDECL_RW, C = ATTRDECL_COMPUTED;
    // Each row gives name, type, access, offset, count, getter and setter. A null getter or setter
    // beside a real offset leaves that side to the plain field, without side effects. The count is
    // 4 for rectangles, spans and colours, and 0 for single values and the selection lists.
    const attrdecl rows[] = {
        {"visible", "char", RW, OFF(visible), 0, nullptr, SET(visible_set), nullptr},
        {"locked", "char", RW, OFF(locked), 0, nullptr, SET(locked_set), nullptr},
        {"autolockunselected", "char", RW, OFF(autolockunselected), 0, nullptr, nullptr, nullptr},
        {"operateselected", "char", RW, OFF(operateselected), 0, nullptr, nullptr, nullptr},
        {"unlockedinteraction", "char", RW, OFF(unlockedinteraction), 0, nullptr, nullptr, nullptr},
        {"presentation", "char", RW, OFF(presentation), 0, nullptr, SET(presentation_set), nullptr},
        {"zoomfactor", "float64", RW, C, 0, GET(patcherview_zoomfactor_get), SET(patcherview_zoomfactor_set), nullptr},
        {"nextview", "object", RO, C, 0, GET(nextview_get), nullptr, nullptr},
        {"rect", "float64", RW, C, 4, GET(patcherview_rect_get), SET(patcherview_rect_set), nullptr},
        {"windowrect", "float64", RW, C, 4, GET(patcherview_windowrect_get), SET(patcherview_windowrect_set),
         nullptr},
        {"viewspan", "float64", RO, C, 4, GET(patcherview_viewspan_get), nullptr, nullptr},
        {"minimumviewspan", "float64", RW, C, 4, GET(patcherview_minimumviewspan_get),
         SET(patcherview_minimumviewspan_set), nullptr},
        {"visiblecanvasrect", "float64", RW, C, 4, GET(patcherview_visiblecanvasrect_get),
         SET(patcherview_visiblecanvasrect_set), nullptr},
        {"unclippedcanvasrect", "float64", RO, C, 4, GET(patcherview_visiblecanvasrect_get), nullptr, nullptr},
        {"patcher", "object", RO, C, 0, GET(patcher_get), nullptr, nullptr},
        {"topview", "object", RO, C, 0, GET(topview_get), nullptr, nullptr},
        {"viewownswindow", "long", RO, C, 0, GET(viewownswindow_get), nullptr, nullptr},
        {"owner", "object", RW, OFF(owner), 0, nullptr, SET(owner_set), nullptr},
        {"listwindow", "char", RW, OFF(listwindow), 0, nullptr, nullptr, nullptr},
        {"enablehscroll", "char", RW, OFF(enablehscroll), 0, nullptr, SET(scroll_set<&t_patcherview::enablehscroll>),
         nullptr},
        {"hashorizscroll", "char", RW, OFF(enablehscroll), 0, nullptr,
         SET(scroll_set<&t_patcherview::enablehscroll>), nullptr},
        {"enablevscroll", "char", RW, OFF(enablevscroll), 0, nullptr, SET(scroll_set<&t_patcherview::enablevscroll>),
         nullptr},
        {"hasvertscroll", "char", RW, OFF(enablevscroll), 0, nullptr, SET(scroll_set<&t_patcherview::enablevscroll>),
         nullptr},
        {"selectedboxes", "object", RW, C, 0, GET(selection_get), SET(selectedboxes_set), nullptr},
        {"fonttarget", "object", RO, C, 0, GET(fonttarget_get), nullptr, nullptr},
        {"selectedlines", "object", RW, C, 0, GET(selectedlines_get), SET(selectedlines_set), nullptr},
        {"editbox", "object", RO, C, 0, GET(editbox_get), nullptr, nullptr},
        {"dirty", "char", RW, C, 0, GET(dirty_get), SET(dirty_set), nullptr},
        {"title", "symbol", RW, OFF(title), 0, GET(title_get), SET(title_set), nullptr},
        {"titleoverride", "char", RO, C, 0, GET(titleoverride_get), nullptr, nullptr},
        {"name", "symbol", RO, C, 0, GET(ownerfirst_get<kName>), nullptr, nullptr},
        {"filepath", "symbol", RO, C, 0, GET(ownerfirst_get<kFilepath>), nullptr, nullptr},
        {"savefilepath", "symbol", RO, C, 0, GET(ownerfirst_get<kSavefilepath>), nullptr, nullptr},
        {"filename", "symbol", RO, C, 0, GET(ownerfirst_get<kFilename>), nullptr, nullptr},
        {"enabletransparentbgwithtitlebar", "char", RO, C, 0, GET(transparentbg_get), nullptr, nullptr},
        {"bgcolor", "float64", RO, C, 4, GET(bgcolor_get), SET(refuse_set), nullptr},
        {"active", "char", RW, OFF(active), 0, nullptr, nullptr, nullptr},
        {"showcpuusage", "char", RW, OFF(showcpuusage), 0, nullptr, nullptr, nullptr},
        {"grid", "char", RW, OFF(grid), 0, nullptr, SET(grid_set), nullptr},
        {"gridsnap", "char", RW, OFF(gridsnap), 0, nullptr, nullptr, nullptr},
        {"snaptoobjects", "char", RW, OFF(snaptoobjects), 0, nullptr, nullptr, nullptr},
        {"toolbarid", "symbol", RW, OFF(toolbarid), 0, nullptr, SET(toolbarid_set), nullptr},
        {"toolbarvisible", "char", RW, OFF(toolbarvisible), 0, nullptr, SET(toolbarvisible_set), nullptr},
        {"keydelegate", "object", RW, OFF(keydelegate), 0, nullptr, nullptr, nullptr},
        {"explorertarget", "object", RW, OFF(explorertarget), 0, nullptr, SET(explorertarget_set), nullptr},
        {"captionowner", "object", RW, OFF(captionowner), 0, nullptr, nullptr, nullptr},
        {"fitinwindow", "char", RW, OFF(fitinwindow), 0, nullptr, SET(fitinwindow_set), nullptr},
        {"drawerwidth", "long", RW, OFF(drawerwidth), 0, GET(drawerwidth_get), nullptr, nullptr},
        {"overridelockedcommandenable", "char", RW, OFF(overridelockedcommandenable), 0, nullptr, nullptr, nullptr},
        {"ismappingenabled", "char", RO, OFF(ismappingenabled), 0, nullptr, nullptr, nullptr},
        {"mapping_ctx_box", "object", RO, OFF(mapping_ctx_box), 0, nullptr, nullptr, nullptr},
        {"drawercontroller", "object", RW, OFF(drawercontroller), 0, nullptr, nullptr, nullptr},
        {"patcherframe", "object", RW, C, 0, GET(patcherframe_get), nullptr, nullptr},
        {"findmaster", "object", RW, OFF(findmaster), 0, nullptr, nullptr, nullptr},
    };
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
}

}  // namespace

// The way in for the class set-up; the table and its functions are local to this file.
void patcherview_addattributes(t_kivclass *c) { add_rows(c); }

// The window's "assoc" object is taken as the root only when it is a patcher view, since the cast
// below would be wrong for any other class. Without a window or such an object the view is its own
// root, so the result is never null for a valid x.
t_patcherview *patcherview_rootview(t_patcherview *x)
{
    if (x->wind)
        if (auto *assoc = static_cast<t_object *>(object_attr_getobj(x->wind, sym("assoc"))))
            if (patcherview_is(assoc))
                return reinterpret_cast<t_patcherview *>(assoc);
    return x;
}

// Locking and presentation change the view's mode alike: the canvas
// shows its content for the new state, the title changes, the patcher's
// workspace and the commands follow, and the patcher hears it (it counts
// itself locked when all its views are).
static void mode_changed(t_patcherview *x, t_symbol *which)
{
    // Callers store the new flag before coming here, because the steps below make others read it:
    // title_get, for one, depends on both locked and presentation.
    if (canvas(x))
        canvas(x)->updateVisibilityOfContent(true);
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("title")));
    // The patcher is asked for the method first, so one that lacks it is simply passed over.
    if (zgetfn(x->patcher, sym("notifykivworkspacechange")))
        object_method(x->patcher, sym("notifykivworkspacechange"));
    patcherview_commandupdate_set(x);
    // Comes last, once canvas, title and commands have been told; which names the attribute that
    // changed, "locked" or "presentation".
    jpatcher_viewnotify(x->patcher, self(x), which);
}

void patcherview_setlocked(t_patcherview *x, char locked)
{
    // The flag is stored as 0 or 1 before mode_changed runs. The setter of "locked" comes through
    // here too, so code that writes the field directly would skip the canvas update and the
    // notifications.
    x->locked = locked ? 1 : 0;
    mode_changed(x, sym("locked"));
}

void patcherview_setpresentation(t_patcherview *x, char presentation)
{
    // Without a patcher the call is dropped before the flag changes, since mode_changed sends its
    // messages to x->patcher.
    if (!x->patcher)
        return;
    x->presentation = presentation ? 1 : 0;
    mode_changed(x, sym("presentation"));
}
