// Where a view is and what it shows, in screen pixels, in its window and
// in canvas units (the patcher's own coordinates): its rectangles, its
// zoom, the conversions of its canvas, its scrolling, the window messages
// it passes to its window, and the selection calls other parts make. An
// owner may take the rectangles over. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/object.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "patcher/attrdecl.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/patcherframe_view.h"

namespace {

// Answers and applies a view's rectangles, zoom and scroll position, and hands window requests on
// to the window object. The rect and windowrect accessors ask the owner first, then turn to the
// canvas, its peer or the window object when the owner declines. Zoom, scrolling and coordinate
// conversion go straight to the canvas, which may be missing, so they look for it first and do
// nothing, fail or answer a fallback without it. patcherview_addgeometry binds the message
// functions to the class, while the exported selection calls take a plain object and check that it
// is a view before they use it.
t_symbol *sym(const char *name) { return gensym(name); }

// Null both for a null view and for a view that has no canvas at the moment, so one test covers
// the two cases.
PatcherComponent *canvas_of(t_patcherview *x) { return x ? x->patchercomponent : nullptr; }

// Shared by the rectangle getters. The atoms are written only after attrdecl_answer has succeeded
// for four of them; its error goes back to the caller unchanged.
t_kiv_err answer_rect(long *ac, t_atom **av, const t_rect &r)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 4))
        return err;
    atom_setfloat(*av, r.x);
    atom_setfloat(*av + 1, r.y);
    atom_setfloat(*av + 2, r.width);
    atom_setfloat(*av + 3, r.height);
    return 0;
}

// Reads x, y, width and height in that order. Fewer than four atoms fail and leave *r as it was;
// atoms after the fourth are ignored. Signs and finiteness are not checked here, so callers that
// need a usable size test it themselves.
bool rect_of(long ac, t_atom *av, t_rect *r)
{
    if (ac < 4 || !av)
        return false;
    *r = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    return true;
}

// Widens whole pixels to doubles, which hold every 32-bit integer exactly, so nothing is lost on
// the way out.
t_rect rect_from(juce::Rectangle<int> b)
{
    return {double(b.getX()), double(b.getY()), double(b.getWidth()), double(b.getHeight())};
}

// The owner takes a rectangle request over when it has the method and
// answers non-zero.
bool owner_takes(t_patcherview *x, const char *message, t_rect *r)
{
    // The same pointer serves both directions: a getter's owner fills *r, a setter's owner reads
    // the request from it. The method is looked up before it is called, and the call's pointer
    // result counts only as zero or non-zero. When the owner declines, the caller carries on with
    // *r as the owner left it.
    return x->owner && zgetfn(x->owner, sym(message)) && object_method(x->owner, sym(message), r) != nullptr;
}

// For messages without arguments. A view without a window, or a window without the method, is
// passed over silently.
void tell_window(t_patcherview *x, const char *message)
{
    if (x->wind && zgetfn(x->wind, sym(message)))
        object_method(x->wind, sym(message));
}

// The window's peer keeps the window object as the parameter of its event
// contexts; a window message may have made the peer anew.
void restore_peer_reference(t_patcherview *x)
{
    // The window is tested again here because callers come straight from a window message, which
    // may have changed x->wind.
    if (!x->wind || !zgetfn(x->wind, sym("getcomponentpeer")))
        return;
    // A window that has no peer answers null, and then there is nothing to restore.
    if (auto *peer = static_cast<juce::ComponentPeer *>(object_method(x->wind, sym("getcomponentpeer"))))
        peer->eventContextParam = x->wind;
}

// A window coordinate: held to the 32-bit range, NaN as 0.
int window_coordinate(double v)
{
    // NaN has to be caught before the limit, because its comparisons are all false and the cast of
    // NaN to int is undefined.
    if (std::isnan(v))
        return 0;
    // The limit comes before the cast, since converting a double outside the int range is
    // undefined. For example, 3e9 becomes 2147483647.
    return static_cast<int>(juce::jlimit<double>(INT_MIN, INT_MAX, v));
}

// ---- What the canvas shows ------------------------------------------------------------------------

// The part of the content no ancestor clips: its bounds cut by every
// ancestor's in turn, back in its own pixels, then in canvas units.
t_rect unclipped_canvas_rect(PatcherComponent *canvas)
{
    juce::Component *content = canvas->getContentComponent();
    // Starts from the whole content in its own pixels. As an example, take content of 500 by 400
    // placed at (-100, -50) in a parent of 300 by 200. In the parent's pixels the cut leaves (0,
    // 0, 300, 200), which is (100, 50, 300, 200) back in the content's own.
    juce::Rectangle<int> area = content->getLocalBounds();
    juce::Component *outermost = content;
    // On each pass area is in the pixels of c and leaves in those of the parent, so both sides of
    // the intersection share one coordinate system. outermost remembers whose pixels area ended up
    // in, for the way back.
    for (juce::Component *c = content; juce::Component *parent = c->getParentComponent(); c = parent) {
        area = parent->getLocalArea(c, area).getIntersection(parent->getLocalBounds());
        outermost = parent;
        // Once nothing is left, further ancestors cannot bring any of it back, so the walk stops
        // with a plain empty rectangle.
        if (area.isEmpty()) {
            area = {};
            break;
        }
    }
    // An empty area skips the way back and stays at the content's pixel (0, 0), so the result has
    // zero width and height.
    if (!area.isEmpty())
        area = content->getLocalArea(outermost, area);
    // Both corners are converted and then subtracted, so the size comes out in canvas units
    // without a separate division by the zoom.
    const juce::Point<double> a = canvas->worldToCanvas(area.getX(), area.getY());
    const juce::Point<double> b = canvas->worldToCanvas(area.getRight(), area.getBottom());
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

// The whole content in canvas units, whether or not ancestors clip it; unclipped_canvas_rect gives
// the part left after clipping. set_visible_canvas_rect compares its target with this span to tell
// whether content lies beyond it.
t_rect view_span(PatcherComponent *canvas)
{
    const juce::Component *content = canvas->getContentComponent();
    const juce::Point<double> a = canvas->worldToCanvas(0, 0);
    const juce::Point<double> b = canvas->worldToCanvas(content->getWidth(), content->getHeight());
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

// Zooms and scrolls so that the rectangle fills the viewport: the larger
// zoom that shows it whole, leaving room for the scroll bars the rest of
// the content then needs, and never below 1 when it would fit above 1.
bool set_visible_canvas_rect(t_patcherview *x, const t_rect &r)
{
    // The tests are written as !(width > 0) so that NaN fails them along with zero and negative
    // sizes. A refusal here happens before the zoom or scroll position is touched.
    PatcherComponent *canvas = canvas_of(x);
    if (!canvas || !(r.width > 0) || !(r.height > 0) || !std::isfinite(r.x) || !std::isfinite(r.y) ||
        !std::isfinite(r.width) || !std::isfinite(r.height))
        return false;
    PatcherViewport *viewport = canvas->getViewport();
    const double t = viewport->getScrollBarThickness();
    const double w = viewport->getWidth(), h = viewport->getHeight();
    // Taken before the zoom changes, as are the viewport's size and the state of its scroll bars;
    // the new zoom is worked out from these values alone.
    const t_rect span = view_span(canvas);
    double height = h;
    // The horizontal bar costs height only if it is shown now and content reaches past the
    // rectangle to the left or right. When the rectangle covers the full width, no room is held
    // back for it.
    if (viewport->isHorizontalScrollBarShown() && (r.x > span.x || span.x + span.width > r.x + r.width))
        height -= t;
    double widthratio = w / r.width;
    // The zoom that would fit if no scroll bar took any room; it is used only to decide on the
    // lower limit of 1 below.
    const double estimate = juce::jmin(h / r.height, w / r.width);
    if (viewport->isVerticalScrollBarShown() && (r.y > span.y || span.y + span.height > r.y + r.height))
        widthratio = (w - t) / r.width;
    // For a viewport of 800 by 600 with both bars shown, 10 pixels thick, and a 400 by 200
    // rectangle inside larger content, the ratios are 590 / 200 = 2.95 and 790 / 400 = 1.975. The
    // smaller, 1.975, shows the rectangle whole.
    double zoom = juce::jmin(height / r.height, widthratio);
    // In the same viewport a rectangle 795 wide and 100 high gives an estimate of 800 / 795, just
    // above 1, but 790 / 795 once the bar is counted. The zoom is then raised to 1 instead of
    // settling slightly below it.
    if (estimate > 1)
        zoom = juce::jmax(zoom, 1.0);
    // A zoom the canvas refuses ends the call before anything is scrolled.
    if (!canvas->ZoomTo(zoom))
        return false;
    // Has to follow ZoomTo, because the content pixel of a canvas point depends on the zoom. The
    // point is then moved from the content's pixels to those of the viewed component, in which the
    // viewport's position is measured.
    const juce::Point<int> at = canvas->getZoomController()->canvasToContent(r.x, r.y);
    viewport->setEffectiveViewPosition(viewport->getViewedComponent()->getLocalPoint(canvas->getContentComponent(), at));
    return true;
}

// ---- Messages -------------------------------------------------------------------------------------

void canvastoscreen_method(t_patcherview *x, double cx, double cy, long *sx, long *sy)
{
    // Without a canvas the outputs keep their old values, so a caller that cannot rule this out
    // should set them beforehand. Either output pointer may be null.
    if (!canvas_of(x))
        return;
    const juce::Point<int> p = x->patchercomponent->canvasToScreen(cx, cy);
    if (sx)
        *sx = p.x;
    if (sy)
        *sy = p.y;
}

void screentocanvas_method(t_patcherview *x, long sx, long sy, double *cx, double *cy)
{
    // The inverse direction of canvastoscreen, with the same rules: no canvas leaves the outputs
    // alone, and either pointer may be null. The results stay fractional.
    if (!canvas_of(x))
        return;
    const juce::Point<double> p = x->patchercomponent->screenToCanvas(static_cast<double>(sx), static_cast<double>(sy));
    if (cx)
        *cx = p.x;
    if (cy)
        *cy = p.y;
}

void getvisiblecanvasrect_method(t_patcherview *x, t_rect *r)
{
    // Leaves *r unwritten when there is no canvas, whereas the visiblecanvasrect attribute answers
    // four zeros in that case.
    if (r && canvas_of(x))
        *r = unclipped_canvas_rect(x->patchercomponent);
}

void scrollto_method(t_patcherview *x, t_pt *point, long animate)
{
    // The point is handed on without a null check of its own, unlike the rectangle in
    // scrollviewtoshow_method.
    if (canvas_of(x))
        x->patchercomponent->scrollViewportTo(point, animate != 0);
}

void scrollviewtoshow_method(t_patcherview *x, t_rect *r, long animate)
{
    if (r && canvas_of(x))
        x->patchercomponent->scrollViewportToShow(*r, animate != 0);
}

void scrollselectedobjectsintoview_method(t_patcherview *x, long animate)
{
    if (canvas_of(x))
        x->patchercomponent->scrollSelectedObjectsIntoView(animate != 0);
}

void updateoffset_method(t_patcherview *x, double ox, double oy)
{
    if (canvas_of(x))
        x->patchercomponent->updateOffset(ox, oy);
}

// The viewport builds its scroll bars again in the current mode.
void refreshscrollbarmode_method(t_patcherview *x)
{
    if (canvas_of(x))
        x->patchercomponent->getViewport()->sendLookAndFeelChange();
}

// The canvas tells the view's clients of its size and its visible area.
void resizenotify_method(t_patcherview *x)
{
    // The notification carries the attribute object and not the new rectangle; a client that wants
    // the values reads the attribute.
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("rect")));
}

void visiblecanvasrectnotify_method(t_patcherview *x)
{
    object_notify(x, sym("attr_modified"), object_attr_get(x, sym("visiblecanvasrect")));
}

void getdevicescalefactor_method(t_patcherview *x, double *out)
{
    // The scale is taken from the canvas's peer if it has one, else from the display under the
    // canvas's screen position, else it stays 1.
    double scale = 1.0;
    if (PatcherComponent *canvas = canvas_of(x)) {
        if (juce::ComponentPeer *peer = canvas->getPeer())
            scale = peer->getPlatformScaleFactor();
        else if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(
                     canvas->getScreenPosition()))
            scale = d->scale;
    }
    // Callers may divide by the result: zero or a negative scale is answered as 1.
    if (out)
        *out = scale > 0 ? scale : 1.0;
}

void getsaverect_method(t_patcherview *x, t_rect *r)
{
    if (r)
        patcherview_getsaverect(x, r);
}

// The window's drawer while it is open.
t_atom_long getdrawerwidth_method(t_patcherview *x) { return patcherframe_drawerwidth(&x->ob); }

// ---- Window messages ---------------------------------------------------------------------------------

void savewindow_method(t_patcherview *x, void *a, void *b)
{
    if (x->wind && zgetfn(x->wind, sym("savewindow")))
        object_method(x->wind, sym("savewindow"), a, b);
}

// "exec" runs a script in the window: the activation it causes tells no
// "active" object, and hiding meanwhile sends no "closebang".
void window_method(t_patcherview *x, t_symbol *, long argc, t_atom *argv)
{
    // An empty message or a view without a window changes no flags.
    if (argc < 1 || !argv || !x->wind)
        return;
    // Kept so that a nested call puts back what it found: a window message sent from within an
    // "exec" script returns with the flag still 1, and only the outer call clears it.
    const char before = x->inwindowmessage;
    // The flags are set before the message goes out because the script runs inside that call. A
    // view that is not visible sends the message without them.
    if (x->visible && atom_gettype(argv) == A_SYM && atom_getsym(argv) == sym("exec")) {
        x->skipactivation = 1;
        x->inwindowmessage = 1;
    }
    object_method_typed(x->wind, sym("window"), argc, argv, nullptr);
    // Also true when an outer "exec" is still running, so a nested message of another kind repairs
    // the peer's reference as well.
    if (x->inwindowmessage)
        restore_peer_reference(x);
    x->inwindowmessage = before;
}

void fullscreen_method(t_patcherview *x, t_object *o, long flag)
{
    if (!x->wind || !zgetfn(x->wind, sym("fullscreen")))
        return;
    // The flag is widened to pointer size before the cast, as it travels in an untyped pointer
    // argument.
    object_method(x->wind, sym("fullscreen"), o, reinterpret_cast<void *>(static_cast<t_ptr_int>(flag)));
    restore_peer_reference(x);
}

void topmost_method(t_patcherview *x, t_object *o, long flag)
{
    if (x->wind && zgetfn(x->wind, sym("topmost")))
        object_method(x->wind, sym("topmost"), o, reinterpret_cast<void *>(static_cast<t_ptr_int>(flag)));
}

void moveifoffdisplay_method(t_patcherview *x) { tell_window(x, "moveifoffdisplay"); }

t_atom_long ownerdrawsresizer_method(t_patcherview *x)
{
    // The owner's answer comes back in the pointer result and is read as an integer. No owner, or
    // an owner without the method, means 0.
    if (x->owner && zgetfn(x->owner, sym("drawsresizer")))
        return reinterpret_cast<t_ptr_int>(object_method(x->owner, sym("drawsresizer")));
    return 0;
}

}  // namespace

// ---- Rectangles -----------------------------------------------------------------------------------------

void patcherview_getrect(t_patcherview *x, t_rect *r)
{
    // The order of sources is the owner, then the canvas, then the patcher's default rectangle. If
    // none of them applies, *r is left unwritten, which is why patcherview_rect_get starts from
    // zeros.
    if (owner_takes(x, "getrect", r))
        return;
    if (PatcherComponent *canvas = canvas_of(x)) {
        juce::Rectangle<int> b = canvas->getBounds();
        // Screen bounds are asked for only when the canvas sits in a parent or on the desktop;
        // otherwise its plain bounds are used.
        if (canvas->getParentComponent() || canvas->isOnDesktop())
            b = canvas->getScreenBounds();
        *r = rect_from(b);
        return;
    }
    if (x->patcher)
        jpatcher_get_defrect(x->patcher, r);
}

// What the patcher saves as its window's rectangle: the view's, or the
// default rectangle of a full-screen window (which keeps its old size).
void patcherview_getsaverect(t_patcherview *x, t_rect *r)
{
    // The view itself is asked for "fullscreen" unless the window object supplies another object
    // through "getwind".
    t_object *window = &x->ob;
    if (x->wind)
        if (auto *w = static_cast<t_object *>(object_method(x->wind, sym("getwind"))))
            window = w;
    if (object_attr_getlong(window, sym("fullscreen")))
        jpatcher_get_defrect(x->patcher, r);
    else
        patcherview_getrect(x, r);
}

t_kiv_err patcherview_rect_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // Zeroed first, so a view with no owner, canvas or patcher answers four zeros instead of
    // indeterminate values.
    t_rect r{};
    patcherview_getrect(x, &r);
    return answer_rect(ac, av, r);
}

// Rounded (and held to the pixel range) before the window gets it.
t_kiv_err patcherview_rect_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    t_rect r{};
    if (!rect_of(ac, av, &r))
        return -1;
    // A view without a window accepts the request and returns success, but nothing is moved and
    // the rectangle is not kept here.
    if (owner_takes(x, "setrect", &r) || !x->wind)
        return 0;
    // The rectangle is the canvas's: the window shows the frame, grown by
    // the toolbars and bars that take room around it.
    const juce::Rectangle<int> b = patcherframe_boundsforcanvas(
        &x->ob, {canvasToPixel(r.x), canvasToPixel(r.y), canvasToPixel(r.width), canvasToPixel(r.height)});
    t_atom atoms[4];
    atom_setfloat(atoms, b.getX());
    atom_setfloat(atoms + 1, b.getY());
    atom_setfloat(atoms + 2, b.getWidth());
    atom_setfloat(atoms + 3, b.getHeight());
    object_method_typed(x->wind, sym("setrect"), 4, atoms, nullptr);
    return 0;
}

// The window's own rectangle: its peer's bounds on the screen, else the
// canvas's.
t_kiv_err patcherview_windowrect_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // Stays all zeros when the owner declines and there is no canvas.
    t_rect r{};
    if (!owner_takes(x, "getwindowrect", &r))
        if (PatcherComponent *canvas = canvas_of(x)) {
            juce::ComponentPeer *peer = canvas->getPeer();
            r = rect_from(peer ? peer->getBounds() : canvas->getScreenBounds());
        }
    return answer_rect(ac, av, r);
}

t_kiv_err patcherview_windowrect_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    t_rect r{};
    if (!rect_of(ac, av, &r))
        return -1;
    // An owner that takes the request over gets it alone: the window sees neither the will message
    // nor the did message.
    if (owner_takes(x, "setwindowrect", &r))
        return 0;
    // This and "didsetwindowrect" bracket the change. Every path from here on must reach the
    // second message, so an early return must not be added between them.
    tell_window(x, "willsetwindowrect");
    if (juce::ComponentPeer *peer = canvas_of(x) ? x->patchercomponent->getPeer() : nullptr) {
        // Edges are rounded outwards so the window covers the whole request. For x 10.5 and width
        // 100.2, left is 10, right is ceil(110.7) = 111, and the width is 101.
        const int left = window_coordinate(std::floor(r.x)), top = window_coordinate(std::floor(r.y));
        const int right = window_coordinate(std::ceil(r.x + r.width));
        const int bottom = window_coordinate(std::ceil(r.y + r.height));
        // The subtraction is done in 64 bits because edges at both ends of the int range differ by
        // 4294967295, which would overflow an int. A negative size becomes 0, and the result is
        // held to INT_MAX before the cast.
        const juce::int64 w = juce::jmax<juce::int64>(0, static_cast<juce::int64>(right) - left);
        const juce::int64 h = juce::jmax<juce::int64>(0, static_cast<juce::int64>(bottom) - top);
        peer->setBounds({left, top, static_cast<int>(juce::jmin<juce::int64>(w, INT_MAX)),
                         static_cast<int>(juce::jmin<juce::int64>(h, INT_MAX))},
                        false);
    } else if (x->wind) {
        // Without a peer the window object gets the rectangle as it was given, unrounded.
        t_atom atoms[4];
        atom_setfloat(atoms, r.x);
        atom_setfloat(atoms + 1, r.y);
        atom_setfloat(atoms + 2, r.width);
        atom_setfloat(atoms + 3, r.height);
        object_method_typed(x->wind, sym("setrect"), 4, atoms, nullptr);
    }
    tell_window(x, "didsetwindowrect");
    return 0;
}

t_kiv_err patcherview_viewspan_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // Answers four zeros when there is no canvas.
    return answer_rect(ac, av, canvas_of(x) ? view_span(x->patchercomponent) : t_rect{});
}

t_kiv_err patcherview_minimumviewspan_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    // Fails, instead of answering zeros, when there is no canvas or the canvas reports no minimum,
    // so a caller can tell "none" from a real rectangle.
    t_rect r{};
    if (!canvas_of(x) || !x->patchercomponent->getMinimumViewSpan(&r))
        return -1;
    return answer_rect(ac, av, r);
}

t_kiv_err patcherview_minimumviewspan_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    t_rect r{};
    // A missing canvas is an error here, since the minimum is kept by the canvas and there would
    // be nowhere to put it.
    if (!rect_of(ac, av, &r) || !canvas_of(x))
        return -1;
    x->patchercomponent->setMinimumViewSpan(&r);
    return 0;
}

t_kiv_err patcherview_visiblecanvasrect_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    return answer_rect(ac, av, canvas_of(x) ? unclipped_canvas_rect(x->patchercomponent) : t_rect{});
}

t_kiv_err patcherview_visiblecanvasrect_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    t_rect r{};
    if (!rect_of(ac, av, &r))
        return -1;
    // Too few atoms, an unusable rectangle, a missing canvas and a refused zoom all reach the
    // caller as -1.
    return set_visible_canvas_rect(x, r) ? 0 : -1;
}

// ---- Zoom -----------------------------------------------------------------------------------------------

t_kiv_err patcherview_zoomfactor_get(t_patcherview *x, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = attrdecl_answer(ac, av, 1))
        return err;
    // A view without a canvas reads as unzoomed.
    atom_setfloat(*av, canvas_of(x) ? x->patchercomponent->getZoomFactor() : 1.0);
    return 0;
}

// A factor that is not a finite number above 0 is refused: the canvas
// keeps its zoom.
t_kiv_err patcherview_zoomfactor_set(t_patcherview *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av || !canvas_of(x))
        return -1;
    // Symbols and objects are turned away before atom_getfloat reads them as a number.
    if (atom_gettype(av) != A_LONG && atom_gettype(av) != A_FLOAT)
        return -1;
    return x->patchercomponent->ZoomTo(atom_getfloat(av)) ? 0 : -1;
}

void patcherview_addgeometry(t_kivclass *c)
{
    // Only "updateoffset" and "window" are bound without A_CANT. Callers of the others must pass
    // exactly the C types in the function's signature, such as t_rect pointers and doubles.
    classbuild<t_patcherview> b(c);
    b.addmethod<canvastoscreen_method, A_CANT>("canvastoscreen");
    b.addmethod<screentocanvas_method, A_CANT>("screentocanvas");
    b.addmethod<getvisiblecanvasrect_method, A_CANT>("getvisiblecanvasrect");
    b.addmethod<scrollto_method, A_CANT>("scrollto");
    b.addmethod<scrollviewtoshow_method, A_CANT>("scrollviewtoshow");
    b.addmethod<scrollselectedobjectsintoview_method, A_CANT>("scrollselectedobjectsintoview");
    b.addmethod<updateoffset_method>("updateoffset");
    b.addmethod<refreshscrollbarmode_method, A_CANT>("refreshscrollbarmode");
    b.addmethod<resizenotify_method, A_CANT>("resizenotify");
    b.addmethod<visiblecanvasrectnotify_method, A_CANT>("visiblecanvasrectnotify");
    b.addmethod<getdevicescalefactor_method, A_CANT>("getdevicescalefactor");
    b.addmethod<getsaverect_method, A_CANT>("getsaverect");
    b.addmethod<getdrawerwidth_method, A_CANT>("getdrawerwidth");
    b.addmethod<savewindow_method, A_CANT>("savewindow");
    b.addmethod<window_method>("window");
    b.addmethod<fullscreen_method, A_CANT>("fullscreen");
    b.addmethod<topmost_method, A_CANT>("topmost");
    b.addmethod<moveifoffdisplay_method, A_CANT>("moveifoffdisplay");
    b.addmethod<ownerdrawsresizer_method, A_CANT>("ownerdrawsresizer");
}

// ---- The selection calls -----------------------------------------------------------------------------

namespace {

// The class is checked before the cast, so the exported calls can be given any object; a null or
// foreign one is treated like a view without a canvas.
PatcherComponent *view_canvas(t_object *pv)
{
    return pv && patcherview_is(pv) ? reinterpret_cast<t_patcherview *>(pv)->patchercomponent : nullptr;
}

}  // namespace

extern "C" char patcherview_isboxselected(t_object *pv, t_object *box) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    PatcherComponent *canvas = view_canvas(pv);
    // A box this canvas does not show has no component and so counts as not selected.
    BoxComponent *component = canvas && box ? canvas->boxComponentFromBox(box) : nullptr;
    return component && canvas->getBoxSelection().isSelected(component) ? 1 : 0;
}

extern "C" void patcherview_addboxestoselection(t_object *pv, long count, t_atom *boxes) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (PatcherComponent *canvas = view_canvas(pv))
        canvas->addBoxesToSelection(count, boxes);
}

extern "C" void patcherview_addlinestoselection(t_object *pv, long count, t_atom *lines) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    PatcherComponent *canvas = view_canvas(pv);
    // A count of zero or less is harmless too, as the loop below then does not run. Cords already
    // selected stay selected, because the call only adds.
    if (!canvas || !lines)
        return;
    // The patcher's box lookup knows no cords: an object atom names a cord
    // when the canvas shows it.
    for (long i = 0; i < count; ++i)
        if (atom_gettype(lines + i) == A_OBJ)
            if (PatchlineComponent *component =
                    canvas->patchlineComponentFromLine(static_cast<t_object *>(atom_getobj(lines + i))))
                canvas->getLineSelection().addToSelection(component);
}

extern "C" void patcherview_deselectall(t_object *pv) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (PatcherComponent *canvas = view_canvas(pv))
        canvas->deselectAll();
}
