// The frame's calls by view, and the view's making of its frame. Main
// thread only.
#include "ui/windows/patcherframe.h"

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/rect.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/PatcherTabbedComponent.h"
#include "ui/windows/patcherframe_view.h"

namespace {

PatcherFindBarFactory s_findbarfactory = nullptr;

t_patcherview *record(t_object *view) { return reinterpret_cast<t_patcherview *>(view); }

}  // namespace

// Looks first at the view's own frame and then at its root view's, so a nested view without a
// frame still reaches the one its window shows. A null or foreign object gives null.
PatcherFrameComponent *patcherframe_of(t_object *view)
{
    if (!view || !patcherview_is(view))
        return nullptr;
    t_patcherview *x = record(view);
    if (x->framecomponent)
        return x->framecomponent;
    t_patcherview *root = patcherview_rootview(x);
    return root ? root->framecomponent : nullptr;
}

PatcherFrameComponent *patcherframe_make(t_object *view)
{
    // Unlike patcherframe_of, this does not check the view's type: the caller must pass a patcher
    // view. A second call returns the frame already made, and a view being freed gets no new one.
    t_patcherview *x = record(view);
    if (x->framecomponent || !x->ownswind || !x->wind || !x->patchercomponent || x->freeing)
        return x->framecomponent;
    // Symbols are interned, so comparing pointers compares names. Windows of other classes get no
    // frame.
    t_symbol *cls = object_classname(x->wind);
    if (cls != gensym("jwind") && cls != gensym("vellwind"))
        return nullptr;
    // The pointer is stored before updateTabs runs, so a lookup by view during that call already
    // finds this frame.
    x->framecomponent = new PatcherFrameComponent(view);
    x->framecomponent->updateTabs();
    // The window was placed round the canvas before the frame was made:
    // it grows by the room of the frame's toolbars and bars, so that the
    // canvas keeps the patcher's rectangle.
    t_rect r{};
    if (object_method(x->wind, gensym("getrect"), &r)) {
        // The casts drop fractions, and the grown rectangle is compared with the truncated one. A
        // window at x 100.6 counts as 100; if the frame adds nothing, no "setrect" is sent and the
        // window stays at 100.6.
        const juce::Rectangle<int> content(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                                           static_cast<int>(r.height));
        const juce::Rectangle<int> grown = x->framecomponent->getBoundsForPatcherComponentBounds(content);
        if (grown != content) {
            t_atom atoms[4];
            atom_setfloat(atoms, grown.getX());
            atom_setfloat(atoms + 1, grown.getY());
            atom_setfloat(atoms + 2, grown.getWidth());
            atom_setfloat(atoms + 3, grown.getHeight());
            object_method_typed(x->wind, gensym("setrect"), 4, atoms, nullptr);
        }
    }
    return x->framecomponent;
}

PatcherFrameComponent *patcherframe_makeindrawer(t_object *view)
{
    t_patcherview *x = record(view);
    // The test on ownswind is the reverse of the one in patcherframe_make, so only one of the two
    // can make a given view's frame. No window is resized here.
    if (x->framecomponent || x->ownswind || !x->patchercomponent || x->freeing)
        return x->framecomponent;
    x->framecomponent = new PatcherFrameComponent(view);
    x->framecomponent->updateTabs();
    return x->framecomponent;
}

void patcherframe_free(t_object *view)
{
    t_patcherview *x = record(view);
    PatcherFrameComponent *frame = x->framecomponent;
    // Cleared before the delete, so a call that arrives while the frame is being destroyed does
    // not find it through this view. Deleting null does nothing, so a view without a frame may be
    // passed.
    x->framecomponent = nullptr;
    delete frame;
}

juce::Rectangle<int> patcherframe_boundsforcanvas(t_object *view, juce::Rectangle<int> canvas)
{
    // Only the view's own frame counts here; the root view's is not consulted, so a nested view
    // gets its canvas rectangle back unchanged.
    t_patcherview *x = view && patcherview_is(view) ? record(view) : nullptr;
    if (!x || !x->framecomponent)
        return canvas;
    return x->framecomponent->getBoundsForPatcherComponentBounds(canvas);
}

// Callers of the header see only a forward declaration and cannot convert the pointer to its base
// themselves; here the class is complete.
juce::Component *patcherframe_component(PatcherFrameComponent *frame) { return frame; }

void patcherframe_setfindbarfactory(PatcherFindBarFactory factory) { s_findbarfactory = factory; }

PatcherFindBarFactory patcherframe_getfindbarfactory() { return s_findbarfactory; }

long patcherframe_setfindvisible(t_object *view, bool show, bool selectAllVisible)
{
    // The bar is asked for even when hiding, so a frame that yields none answers -1 for both.
    PatcherFrameComponent *frame = patcherframe_of(view);
    if (!frame || !frame->getFindBar())
        return -1;
    frame->setFindVisible(show, selectAllVisible);
    return 0;
}

juce::Component *patcherframe_getfindbar(t_object *view)
{
    PatcherFrameComponent *frame = patcherframe_of(view);
    // Reads the member directly instead of calling getFindBar(), so the answer is what the frame
    // holds now.
    return frame ? frame->findBar.get() : nullptr;
}

bool patcherframe_findvisible(t_object *view)
{
    PatcherFrameComponent *frame = patcherframe_of(view);
    return frame && frame->isFindVisible();
}

void patcherframe_updateobtrusiveerrors(t_object *view)
{
    // Acts on the view's own frame only: a nested view's call leaves its root view's message bar
    // alone.
    if (PatcherFrameComponent *frame = view && patcherview_is(view) ? record(view)->framecomponent : nullptr)
        frame->updateObtrusiveErrors();
}

void patcherframe_updatetabs(t_object *view)
{
    if (PatcherFrameComponent *frame = view && patcherview_is(view) ? record(view)->framecomponent : nullptr)
        frame->updateTabs();
}

long patcherframe_opendrawer(t_object *view, juce::Component *content)
{
    PatcherFrameComponent *frame = patcherframe_of(view);
    if (!frame)
        return -1;
    frame->openDrawer(content);
    return 0;
}

long patcherframe_closedrawer(t_object *view)
{
    PatcherFrameComponent *frame = patcherframe_of(view);
    if (!frame)
        return -1;
    frame->closeDrawer();
    return 0;
}

long patcherframe_drawerwidth(t_object *view)
{
    PatcherFrameComponent *frame = patcherframe_of(view);
    return frame ? frame->getDrawerWidth() : 0;
}

t_object *patcherframe_currentview(t_object *view)
{
    PatcherFrameComponent *frame = patcherframe_of(view);
    return frame ? frame->getCurrentView() : nullptr;
}

long patcherview_showtab(t_object *view)
{
    if (!view || !patcherview_is(view))
        return -1;
    t_patcherview *x = record(view);
    if (!x->wind)
        return -1;
    // The window's "assoc" names the view at its top, whose frame holds the tabs. If it is missing
    // or no patcher view, the view itself stands in.
    auto *top = reinterpret_cast<t_patcherview *>(object_attr_getobj(x->wind, gensym("assoc")));
    if (!top || !patcherview_is(&top->ob))
        top = x;
    // The window is shown before the frame is read, because a frame is made when its window first
    // asks for its content. A result of -1 can therefore still leave the window visible.
    patcherview_dovisible(top, 1);
    PatcherFrameComponent *frame = top->framecomponent;
    if (!frame || !frame->tabs)
        return -1;
    return frame->tabs->selectTabOfView(view) ? 0 : -1;
}
