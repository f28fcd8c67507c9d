// The view's services other parts call by message: the drawing context of
// the paint in progress, its boxes' layers, its canvas and box components,
// and the finding of a view under a screen point.
#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/display/display.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/ParameterMappingOverlay.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/PatcherviewMouseListener.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/PatcherTabbedComponent.h"
#include "ui/windows/patcherframe_view.h"
#include "ui/toolbars/toolbarviewservices.h"

namespace {

// ---- Drawing ----------------------------------------------------------------------------------------

t_jgraphics *getjgraphics_method(t_patcherview *x) { return patcherview_get_jgraphics(&x->ob); }

BoxComponent *component_of(t_patcherview *x, t_object *box)
{
    return x->patchercomponent ? x->patchercomponent->boxComponentFromBox(box) : nullptr;
}

t_object *getboxlayer_method(t_patcherview *x, t_object *box, t_symbol *name)
{
    BoxComponent *c = component_of(x, box);
    return c ? c->getLayer(name, true) : nullptr;
}

t_atom_long invalidateboxlayer_method(t_patcherview *x, t_object *box, t_symbol *name)
{
    BoxComponent *c = component_of(x, box);
    return c ? c->invalidateLayer(name) : -1;
}

t_atom_long invalidateallboxlayers_method(t_patcherview *x, t_object *box)
{
    BoxComponent *c = component_of(x, box);
    if (!c)
        return -1;
    c->invalidateAllLayers();
    return 0;
}

t_atom_long removeboxlayer_method(t_patcherview *x, t_object *box, t_symbol *name)
{
    BoxComponent *c = component_of(x, box);
    return c ? c->removeLayer(name) : -1;
}

// ---- Components -----------------------------------------------------------------------------------

void *patchercomponent_method(t_patcherview *x, void **out)
{
    if (out)
        *out = x->patchercomponent;
    return x->patchercomponent;
}

void *patchercontentcomponent_method(t_patcherview *x, void **out)
{
    void *content = x->patchercomponent ? x->patchercomponent->getContentComponent() : nullptr;
    if (out)
        *out = content;
    return content;
}

void *boxcomponent_method(t_patcherview *x, t_object *box, void **out)
{
    void *c = component_of(x, box);
    if (out)
        *out = c;
    return c;
}

// The two views below are answered as the result and, for callers that
// pass a place for it, through the pointer too.
t_object *answer_view(t_object *view, t_object **out)
{
    if (out)
        *out = view;
    return view;
}

t_object *rootpatcherview_method(t_patcherview *x, t_object **out)
{
    return answer_view(&patcherview_rootview(x)->ob, out);
}

// ---- Component access for toolkit code of other parts ----

void *mappingoverlaycomponent_method(t_patcherview *x, void **out)
{
    PatcherViewport *viewport = x->patchercomponent ? x->patchercomponent->getViewport() : nullptr;
    void *overlay = viewport ? static_cast<juce::Component *>(viewport->getMappingOverlay()) : nullptr;
    if (out)
        *out = overlay;
    return overlay;
}

// The view whose canvas the window shows now: the view itself while its
// root view has no frame; the root while the frame has no tabs; else the
// current tab's view (null for a tab that shows none).
t_object *currenttabpatcherview_method(t_patcherview *x, t_object **out)
{
    t_patcherview *root = patcherview_rootview(x);
    if (!root || !root->framecomponent)
        return answer_view(&x->ob, out);
    if (PatcherTabbedComponent *tabs = root->framecomponent->tabs)
        return answer_view(tabs->getCurrentTabView(), out);
    return answer_view(&root->ob, out);
}

// A screen over the window's frame that reports clicks outside a popup to
// the object; the borders leave the toolbars on their sides uncovered.
void addclickscreen_method(t_patcherview *x, t_object *object, long top, long left, long bottom, long right)
{
    if (PatcherFrameComponent *frame = patcherframe_of(&x->ob))
        if (object)
            frame->addClickScreen(object, juce::BorderSize<int>(int(top != 0), int(left != 0), int(bottom != 0),
                                                                int(right != 0)));
}

void removeclickscreen_method(t_patcherview *x)
{
    if (PatcherFrameComponent *frame = patcherframe_of(&x->ob))
        frame->removeClickScreen();
}

void setchildcomponent_method(t_patcherview *x, juce::Component *component)
{
    if (x->patchercomponent && component)
        x->patchercomponent->addAndMakeVisible(component);
}

// A box's embedded component: mapped with the canvas's zoom, or not.
void setcontainedcomponent_method(t_patcherview *x, t_object *box, juce::Component *component)
{
    if (BoxComponent *c = component_of(x, box))
        c->setContainedComponent(component, true);
}

void setcontainedcomponentnotransform_method(t_patcherview *x, t_object *box, juce::Component *component)
{
    if (BoxComponent *c = component_of(x, box))
        c->setContainedComponent(component, false);
}

void *getcontainedcomponent_method(t_patcherview *x, t_object *box, void **out)
{
    BoxComponent *c = component_of(x, box);
    void *held = c ? c->getContainedComponent() : nullptr;
    if (out)
        *out = held;
    return held;
}

void forgetcontainedcomponent_method(t_patcherview *x, t_object *box)
{
    if (BoxComponent *c = component_of(x, box))
        c->forgetContainedComponent();
}

// Objects watching the mouse over the view.
t_ptr_int addmouselistener_method(t_patcherview *x, t_object *object)
{
    return patcherview_addmouselistener(&x->ob, object);
}
t_ptr_int removemouselistener_method(t_patcherview *x, t_object *object)
{
    return patcherview_removemouselistener(&x->ob, object);
}

}  // namespace

void patcherview_addservices(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<getjgraphics_method, A_CANT>("getjgraphics");
    b.addmethod<getboxlayer_method, A_CANT>("getboxlayer");
    b.addmethod<invalidateboxlayer_method, A_CANT>("invalidateboxlayer");
    b.addmethod<invalidateallboxlayers_method, A_CANT>("invalidateallboxlayers");
    b.addmethod<removeboxlayer_method, A_CANT>("removeboxlayer");
    b.addmethod<patchercomponent_method, A_CANT>("patchercomponent");
    b.addmethod<patchercontentcomponent_method, A_CANT>("patchercontentcomponent");
    b.addmethod<boxcomponent_method, A_CANT>("boxcomponent");
    b.addmethod<rootpatcherview_method, A_CANT>("rootpatcherview");
    b.addmethod<mappingoverlaycomponent_method, A_CANT>("mappingoverlaycomponent");
    b.addmethod<currenttabpatcherview_method, A_CANT>("currenttabpatcherview");
    b.addmethod<addclickscreen_method, A_CANT>("addclickscreen");
    b.addmethod<removeclickscreen_method, A_CANT>("removeclickscreen");
    b.addmethod<setchildcomponent_method, A_CANT>("setchildcomponent");
    b.addmethod<setcontainedcomponent_method, A_CANT>("setcontainedcomponent");
    b.addmethod<setcontainedcomponentnotransform_method, A_CANT>("setcontainedcomponentnotransform");
    b.addmethod<getcontainedcomponent_method, A_CANT>("getcontainedcomponent");
    b.addmethod<forgetcontainedcomponent_method, A_CANT>("forgetcontainedcomponent");
    // Objects watching the mouse over the view.
    b.addmethod<addmouselistener_method, A_CANT>("addmouselistener");
    b.addmethod<removemouselistener_method, A_CANT>("removemouselistener");
    // Box hints, progress and box menus.
    patcherview_addhintservices(c);
    // Toolbars: rebuilding them and the bottom toolbar's progress strip.
    toolbars_addviewservices(c);
}

// The view of the first canvas at the screen point or around the
// component there.
extern "C" t_object *patcherview_findpatcherview(long x, long y) noexcept
{
    if (!kivapp_hasdisplay())
        return nullptr;
    juce::Component *c = juce::Desktop::getInstance().findComponentAt(juce::Point<int>(int(x), int(y)));
    for (; c; c = c->getParentComponent())
        if (auto *canvas = dynamic_cast<PatcherComponent *>(c))
            return canvas->getView();
    return nullptr;
}
