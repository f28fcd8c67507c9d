// The view's services other parts call by message: its rectangles and the
// coordinates of its canvas, the drawing context of the paint in progress,
// its boxes' layers, its canvas and box components, and the finding of a
// view under a screen point.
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
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// ---- Coordinates ------------------------------------------------------------------------------------

void canvastoscreen_method(t_patcherview *x, double cx, double cy, long *sx, long *sy)
{
    PatcherComponent *canvas = x->patchercomponent;
    if (!canvas)
        return;
    juce::Point<int> p = canvas->getZoomController()->canvasToContent(cx, cy);
    juce::Component *content = canvas->getContentComponent();
    p = content->localPointToGlobal(p);
    if (sx)
        *sx = p.x;
    if (sy)
        *sy = p.y;
}

void screentocanvas_method(t_patcherview *x, long sx, long sy, double *cx, double *cy)
{
    PatcherComponent *canvas = x->patchercomponent;
    if (!canvas)
        return;
    juce::Component *content = canvas->getContentComponent();
    const juce::Point<int> local = content->getLocalPoint(
        nullptr, juce::Point<int>(canvasToPixel(static_cast<double>(sx)), canvasToPixel(static_cast<double>(sy))));
    const juce::Point<double> p = canvas->getZoomController()->contentToCanvas(local);
    if (cx)
        *cx = p.x;
    if (cy)
        *cy = p.y;
}

void getsaverect_method(t_patcherview *x, t_rect *r)
{
    if (r)
        patcherview_getsaverect(x, r);
}

// The canvas tells the view's clients of its size and its visible area.
void resizenotify_method(t_patcherview *x)
{
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("rect")));
}

void visiblecanvasrectnotify_method(t_patcherview *x)
{
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("visiblecanvasrect")));
}

void getdevicescalefactor_method(t_patcherview *x, double *out)
{
    double scale = 1.0;
    if (juce::ComponentPeer *peer = x->patchercomponent ? x->patchercomponent->getPeer() : nullptr)
        scale = peer->getPlatformScaleFactor();
    if (out)
        *out = scale > 0 ? scale : 1.0;
}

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

t_object *rootpatcherview_method(t_patcherview *x) { return &patcherview_rootview(x)->ob; }

}  // namespace

void patcherview_getrect(t_patcherview *x, t_rect *r)
{
    if (x->owner && zgetfn(x->owner, sym("getrect")) && object_method(x->owner, sym("getrect"), r))
        return;
    if (PatcherComponent *canvas = x->patchercomponent) {
        juce::Rectangle<int> b = canvas->getBounds();
        if (canvas->getParentComponent() || canvas->isOnDesktop())
            b = canvas->getScreenBounds();
        *r = t_rect{double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
        return;
    }
    jpatcher_get_defrect(x->patcher, r);
}

// What the patcher saves as its window's rectangle: the view's, or the
// default rectangle of a full-screen window (which keeps its old size).
void patcherview_getsaverect(t_patcherview *x, t_rect *r)
{
    t_object *window = &x->ob;
    if (x->wind)
        if (auto *w = static_cast<t_object *>(object_method(x->wind, sym("getwind"))))
            window = w;
    if (object_attr_getlong(window, sym("fullscreen")))
        jpatcher_get_defrect(x->patcher, r);
    else
        patcherview_getrect(x, r);
}

void patcherview_addservices(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<canvastoscreen_method, A_CANT>("canvastoscreen");
    b.addmethod<screentocanvas_method, A_CANT>("screentocanvas");
    b.addmethod<getsaverect_method, A_CANT>("getsaverect");
    b.addmethod<resizenotify_method, A_CANT>("resizenotify");
    b.addmethod<visiblecanvasrectnotify_method, A_CANT>("visiblecanvasrectnotify");
    b.addmethod<getdevicescalefactor_method, A_CANT>("getdevicescalefactor");
    b.addmethod<getjgraphics_method, A_CANT>("getjgraphics");
    b.addmethod<getboxlayer_method, A_CANT>("getboxlayer");
    b.addmethod<invalidateboxlayer_method, A_CANT>("invalidateboxlayer");
    b.addmethod<invalidateallboxlayers_method, A_CANT>("invalidateallboxlayers");
    b.addmethod<removeboxlayer_method, A_CANT>("removeboxlayer");
    b.addmethod<patchercomponent_method, A_CANT>("patchercomponent");
    b.addmethod<patchercontentcomponent_method, A_CANT>("patchercontentcomponent");
    b.addmethod<boxcomponent_method, A_CANT>("boxcomponent");
    b.addmethod<rootpatcherview_method, A_CANT>("rootpatcherview");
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
