/*
 * Keeps the component of one box in step with its box object and with the view's zoom, lock and
 * presentation. A paint opens a drawing context on the view, lays down the cached background
 * layer, lets the object draw itself and closes the context again. The notify_ methods bring in
 * changes of the model and answer by discarding layers, updating bounds or alerting the text
 * component. Rectangles are kept in canvas units and become pixels through the zoom factor, taken
 * as 1 when there is no zoom controller. Layers are made on demand in a table the component owns
 * and frees when it is destroyed.
 */
#include "ui/view/BoxComponent.h"

#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jboxlayer.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "kernel/object/classbuild.h"
#include "plugins/classhooks.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxImageCache.h"
#include "ui/view/TextfieldComponent.h"

namespace {

// The slots of a box's table of layers.
constexpr long kLayerSlots = 3;

// The names the component uses at every paint, made once.
struct BoxSyms {
    t_symbol *framelayer = gensym("#framelayer");
    t_symbol *bglayer = gensym("#bglayer");
    t_symbol *gethintdelay = gensym("gethintdelay");
    t_symbol *boxmousemove = gensym("boxmousemove");
    t_symbol *boxmouseenter = gensym("boxmouseenter");
    t_symbol *boxmouseleave = gensym("boxmouseleave");
    t_symbol *paintoverchildren = gensym("paintoverchildren");
    t_symbol *wantsunlockedinteraction = gensym("wantsunlockedinteraction");
    t_symbol *cornersize = gensym("cornersize");
    t_symbol *paint = gensym("paint");
    t_symbol *box = gensym("box");
    t_symbol *boxlayer = gensym("boxlayer");
    t_symbol *nobox = gensym("nobox");
    t_symbol *invalidate = gensym("invalidate");
    t_symbol *opaque = gensym("opaque");
    t_symbol *useimagebuffer = gensym("useimagebuffer");
    t_symbol *editwhenunlocked = gensym("editwhenunlocked");
    t_symbol *notify_locked = gensym("patcherview_notify_locked");
    t_symbol *notify_presentation = gensym("patcherview_notify_presentation");
    t_symbol *freepatcherview = gensym("freepatcherview");
    t_symbol *focuslost = gensym("focuslost");
    t_symbol *focusgained = gensym("focusgained");
};

// The names are made at the first call rather than with the program's globals, whose order of
// construction across source files is not fixed.
const BoxSyms &bsyms()
{
    static const BoxSyms made;
    return made;
}

}  // namespace

bool BoxComponent::objectHasMethod(t_object *x, t_symbol *s)
{
    return x && (object_getmethod_object(x, s) || zgetfn(x, s));
}

// Compares exactly, with no tolerance, so the smallest change of a channel counts as a new colour.
bool BoxComponent::sameColour(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

long BoxComponent::s_maxbuffertoimagesize = 4096;

BoxComponent::BoxComponent(PatcherComponent *canvas, t_object *b) : SelectableComponent(canvas), box(b)
{
    (void)bsyms();
    t_jbox *jb = getJBox();
    if (jb->opaque)
        setOpaque(true);
    // This applies the buffering rule for the first time; resized applies it again whenever the
    // component's size changes.
    if (jb->useimagebuffer)
        setBufferedToImage(true);
    getProperties().set(PatcherComponent::PROP_SELECTED, false);
    static const juce::Identifier boxComponentProperty("BoxComponent");
    getProperties().set(boxComponentProperty, true);
    if (t_object *tf = jbox_get_textfield(box)) {
        const bool editable = object_attr_getlong(tf, bsyms().editwhenunlocked) != 0;
        textfieldComponent = std::make_unique<TextfieldComponent>(this);
        textfieldComponent->setEditableWhenUnlocked(editable);
        addAndMakeVisible(textfieldComponent.get());
        textfieldComponent->updateComponentBounds();
    }
    // Runs after the text component is made, so that its mouse interception is set as well. A
    // missing canvas counts as unlocked. Being called from the constructor, this reaches
    // BoxComponent's own notify_locked even when a subclass overrides it.
    notify_locked(canvas && canvas->getLocked());
    boxListenerRelay = std::make_unique<BoxComponentMouseListener>(this, nullptr, true);
}

BoxComponent::~BoxComponent()
{
    // Editing ends before anything is taken down, since endEdit still uses the text component and
    // the canvas.
    if (textfieldComponent && textfieldComponent->isEditing())
        endEdit();
    t_object *view = getView();
    jbox_invalidate_layer(box, view, bsyms().framelayer);
    jbox_invalidate_layer(box, view, bsyms().bglayer);
    if (layers) {
        // The table frees the layer objects it holds.
        object_free(layers);
        layers = nullptr;
    }
    if (view && zgetfn(box, bsyms().freepatcherview))
        object_method(box, bsyms().freepatcherview, view);
    // The pointer turns null by itself when the component is deleted elsewhere, for instance by
    // the object while it handles freepatcherview, so nothing is deleted twice.
    if (juce::Component *contained = containedComponent.getComponent())
        delete contained;
    if (patcherComponent)
        patcherComponent->notifyBoxComponentIsAboutToDie(this, box);
    // The text component was made with a pointer to this box, so it goes now, before the other
    // members are destroyed.
    textfieldComponent.reset();
}

t_object *BoxComponent::getView() const { return patcherComponent ? patcherComponent->getView() : nullptr; }

t_symbol *BoxComponent::getType() { return bsyms().box; }

bool BoxComponent::canSelect()
{
    // A component that displays a patcher view can be selected even while its text component is
    // editing.
    return !textfieldComponent || doesDisplayPatcherView() || !textfieldComponent->isEditing();
}

// In auto-lock-unselected mode a box that is not selected behaves as in a
// locked patcher: its object holds the focus only while unselected.
void BoxComponent::selectionStatusChanged(bool selected)
{
    t_object *view = getView();
    if (selected) {
        if (objectHasFocus)
            object_method(box, bsyms().focuslost, view);
        return;
    }
    const bool autolock = view && object_attr_getlong(view, gensym("autolockunselected")) &&
                          patcherComponent && !patcherComponent->getLocked();
    // The false leaves out child components: focus inside the box's text editor does not count as
    // focus of the object.
    if (autolock && hasKeyboardFocus(false)) {
        objectHasFocus = true;
        object_method(box, bsyms().focusgained, view);
    }
}

// ---- Geometry ---------------------------------------------------------------------------

t_rect BoxComponent::getBoxRect() const
{
    t_rect r{};
    if (jbox_get_presentation(box))
        jbox_get_rect_for_view(box, getView(), &r);
    else
        jbox_get_patching_rect(box, &r);
    // A side that is not a number counts as 0 on its own: summed with the
    // others first, it would make the box's far edges 0 too, and the box
    // would vanish instead of standing at 0.
    for (double *v : {&r.x, &r.y, &r.width, &r.height})
        if (std::isnan(*v))
            *v = 0;
    return r;
}

void BoxComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    // With the margin of 7, a box at (100, 50) measuring 60 by 22 gives (93, 43) and 74 by 36.
    const t_rect r = getBoxRect();
    x = r.x - kMargin;
    y = r.y - kMargin;
    width = r.width + 2 * kMargin;
    height = r.height + 2 * kMargin;
}

int BoxComponent::getMarginForScreen() const
{
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    // The drawing context, the clip in paint and the progress bar take their margin from here, so
    // they agree on the pixel where the box starts. At zoom 2 the value converted is 14.
    return canvasToPixel(kMargin * zoom);
}

void BoxComponent::repaintCanvasInset(double inset)
{
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    // The clamp comes before the cast because converting a double outside int's range is undefined
    // in C++. The cast drops the fraction: an inset of 3 at zoom 1.5 is 4.5 and counts as 4, so
    // the repainted area errs on the large side.
    const int border = static_cast<int>(canvasClamp(inset * zoom)) + getMarginForScreen();
    repaint(getLocalBounds().reduced(border));
}

// ---- Layers -----------------------------------------------------------------------------

t_object *BoxComponent::getLayer(t_symbol *name, bool create)
{
    // The table is made with the first layer, and small: a box draws a
    // handful of layers, and a zoom step asks every box for all of its.
    if (!layers && create && name)
        layers = hashtab_new(kLayerSlots);
    if (!layers || !name)
        return nullptr;
    t_object *layer = nullptr;
    if (hashtab_lookup(layers, name, reinterpret_cast<void **>(&layer)) == 0 && layer)
        return layer;
    if (!create)
        return nullptr;
    // The table owns the new layer and frees it when the component is destroyed; callers only
    // borrow the pointer. If the layer cannot be made nothing is stored, and the next call with
    // create set tries again.
    layer = static_cast<t_object *>(object_new(bsyms().nobox, bsyms().boxlayer, name));
    if (layer)
        hashtab_store(layers, name, layer);
    return layer;
}

long BoxComponent::removeLayer(t_symbol *name)
{
    if (!layers)
        return -1;
    // The result of the deletion is not passed on: 0 means that a table exists, even if it held no
    // layer of this name.
    hashtab_delete(layers, name);
    return 0;
}

long BoxComponent::invalidateLayer(t_symbol *name)
{
    // Looked up without create, so discarding a layer that was never drawn does not make one; the
    // answer is then -1.
    t_object *layer = getLayer(name, false);
    if (!layer)
        return -1;
    object_method(layer, bsyms().invalidate);
    return 0;
}

void BoxComponent::invalidateAllLayers()
{
    if (!layers)
        return;
    long count = 0;
    t_symbol **keys = nullptr;
    if (hashtab_getkeys(layers, &count, &keys) != 0 || !keys)
        return;
    for (long i = 0; i < count; ++i)
        invalidateLayer(keys[i]);
    // hashtab_getkeys allocates the array of keys, and it is the caller's to free. The layers
    // themselves stay in the table, since only their pictures are discarded.
    sysmem_freeptr(keys);
}

void BoxComponent::invalidateFrame()
{
    // The layers are this component's own: asked through the box, the view
    // would look the component up for each (every box of a zoom step).
    if (getView()) {
        invalidateLayer(bsyms().framelayer);
        invalidateLayer(bsyms().bglayer);
        return;
    }
    jbox_invalidate_layer(box, nullptr, bsyms().framelayer);
    jbox_invalidate_layer(box, nullptr, bsyms().bglayer);
}

// ---- Painting ---------------------------------------------------------------------------

void BoxComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform)
{
    t_object *view = getView();
    const int m = getMarginForScreen();
    const t_rect rect = getBoxRect();
    t_jboxdrawparams params{};
    jbox_getdrawparams(getJBox(), view, &params);

    const double w = canvasClamp(rect.width), h = canvasClamp(rect.height);
    t_jgraphics *ctx = beginBoxContext(g, transform);
    if (!ctx)
        return;

    if (getJBox()->drawbackground && params.d_boxfillcolor.alpha > 0) {
        // backgroundParams holds the colour and corner size the layer was last drawn with, and a
        // change of either discards the picture. It starts out all zero, so the first visible
        // fill, with an alpha above 0, always differs from it. A change of size discards the layer
        // through resized.
        if (!sameColour(params.d_boxfillcolor, backgroundParams.d_boxfillcolor) ||
            params.d_cornersize != backgroundParams.d_cornersize) {
            jbox_invalidate_layer(box, view, bsyms().bglayer);
            backgroundParams.d_boxfillcolor = params.d_boxfillcolor;
            backgroundParams.d_cornersize = params.d_cornersize;
        }
        // No context comes back while the layer's picture is still good, and the drawing is
        // skipped. The layer includes the margin: a 60 by 22 box gets one of 74 by 36, painted at
        // (-7, -7) so that its point (7, 7) falls on the box's corner.
        if (t_jgraphics *layer = jbox_start_layer(box, view, bsyms().bglayer, w + 2 * kMargin, h + 2 * kMargin)) {
            jgraphics_translate(layer, kMargin, kMargin);
            const double t = params.d_borderthickness;
            // The fill is drawn in by half the border's thickness on every side, so its edge lies
            // under the middle of the border. With a border of 2, a 60 by 22 box is filled from
            // (1, 1) at 58 by 20.
            jgraphics_rectangle_rounded(layer, t / 2, t / 2, w - t, h - t, params.d_cornersize, params.d_cornersize);
            jgraphics_set_source_jrgba(layer, &params.d_boxfillcolor);
            jgraphics_fill(layer);
            jbox_end_layer(box, view, bsyms().bglayer);
        }
        jbox_paint_layer(box, view, bsyms().bglayer, -kMargin, -kMargin);
    }

    if (objectHasMethod(box, bsyms().paint)) {
        jgraphics_save(ctx);
        // Keeps the object's drawing out of the margin, with one pixel to spare at the right and
        // bottom. A component 74 pixels wide with a margin of 7 is clipped from 7 on, over 61
        // pixels.
        g.reduceClipRegion(m, m, getWidth() - 2 * m + 1, getHeight() - 2 * m + 1);
        // The path is cleared before and after the call, so the object does not add to a leftover
        // path and leaves none of its own behind.
        jgraphics_new_path(ctx);
        object_method(box, bsyms().paint, view);
        jgraphics_new_path(ctx);
        jgraphics_restore(ctx);
    }

    endBoxContext(ctx);
}

t_jgraphics *BoxComponent::beginBoxContext(juce::Graphics &g, const juce::AffineTransform &transform)
{
    const int m = getMarginForScreen();
    const t_rect rect = getBoxRect();
    const double w = canvasClamp(rect.width), h = canvasClamp(rect.height);
    // The shift by the pixel margin puts the origin on the box's corner, so the object draws from
    // (0, 0) although the component starts further up and left.
    t_jgraphics *ctx = jgraphics_create_internal(
        g, transform.translated(static_cast<float>(m), static_cast<float>(m)), static_cast<float>(w + 2 * kMargin),
        static_cast<float>(h + 2 * kMargin));
    // The object's paint is given only the view, so the view must hold the context for the length
    // of the call. Each context obtained here has to be handed to endBoxContext.
    if (ctx && getView())
        patcherview_set_jgraphics(getView(), ctx);
    return ctx;
}

void BoxComponent::endBoxContext(t_jgraphics *ctx)
{
    // The view lets go of the context before it is destroyed, so it never holds a dead one.
    if (getView())
        patcherview_set_jgraphics(getView(), nullptr);
    jgraphics_destroy(ctx);
}

void BoxComponent::setBufferedToImage(bool wanted)
{
    if (wanted == wantsImageBuffer)
        return;
    // Only the wish is kept here. It outlasts a zoom or size that rules buffering out, and counts
    // again the next time the rule is applied. JUCE's own function of this name is hidden by this
    // one and would install a different cache.
    wantsImageBuffer = wanted;
    applyBufferingRule();
}

bool BoxComponent::holdsBufferedPicture() const
{
    juce::CachedComponentImage *cached = getCachedComponentImage();
    // A BoxImageCache may be installed and still be empty, so it is asked; a cache of another kind
    // counts as holding a picture.
    if (auto *kept = dynamic_cast<BoxImageCache *>(cached))
        return kept->holdsPicture();
    return cached != nullptr;
}

void BoxComponent::applyBufferingRule()
{
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    // Zoom 4 still buffers, but a side equal to the limit does not: with 4096, a side of 4095
    // pixels passes and one of 4096 fails.
    const bool on = wantsImageBuffer && zoom <= 4.0 && getWidth() < s_maxbuffertoimagesize &&
                    getHeight() < s_maxbuffertoimagesize;
    // Acts only when the answer changes, because installing a new cache would throw away the
    // picture already held. The component takes ownership of the cache it is given, and null
    // removes the old one.
    if (on != (getCachedComponentImage() != nullptr))
        setCachedComponentImage(on ? new BoxImageCache(*this) : nullptr);
}

void BoxComponent::resized()
{
    applyBufferingRule();
    invalidateFrame();
    // A walk over all the canvas's components reaches the text field next,
    // as a child of this box: placed here too, it would be placed twice.
    const bool walked = getZoomController() && getZoomController()->isUpdatingAllChildren() &&
                        textfieldComponent && textfieldComponent->getParentComponent() == this;
    if (textfieldComponent && !walked)
        textfieldComponent->updateComponentBounds();
    // JUCE calls moved only when the position changes. After a change of size alone, the embedded
    // component and the progress bar would keep their old bounds without this call.
    moved();
}

void BoxComponent::moved()
{
    const int m = getMarginForScreen();
    if (juce::Component *contained = containedComponent.getComponent()) {
        // A zooming component keeps its bounds in canvas units and is scaled by the transform; the
        // other kind gets pixel bounds and no transform, so its contents keep their size. For a 60
        // by 22 box at zoom 2 the bounds are 60 by 22 in the first case and about 120 by 44 in the
        // second.
        if (containedComponentZooms && getZoomController()) {
            double x = 0, y = 0, w = 0, h = 0;
            getBoundsCanvasRelative(x, y, w, h);
            contained->setTransform(getZoomController()->getTransform());
            contained->setBounds(canvasToPixel(kMargin), canvasToPixel(kMargin), canvasToPixel(w - 2 * kMargin),
                                 canvasToPixel(h - 2 * kMargin));
        } else {
            contained->setTransform({});
            contained->setBounds(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
        }
    }
    // Box progress: the bar lies inside the pixel margin.
    if (progressBar)
        progressBar->setBounds(m, m, getWidth() - 2 * m, getHeight() - 2 * m);
}

// ---- Notifications ----------------------------------------------------------------------

void BoxComponent::setFocusWishes(bool locked)
{
    // In an unlocked patcher every box takes the keyboard focus; in a locked one, only a box whose
    // object can be highlighted.
    const bool wants = !locked || jbox_get_canhilite(box);
    setWantsKeyboardFocus(wants);
    setMouseClickGrabsKeyboardFocus(wants);
}

void BoxComponent::notify_locked(bool locked)
{
    setFocusWishes(locked);
    invalidateFrame();
    t_object *view = getView();
    if (zgetfn(box, bsyms().notify_locked))
        object_method(box, bsyms().notify_locked, view);
    // While unlocked, clicks pass through the embedded component to the box, so it can be selected
    // and moved. Locking gives back the settings that setContainedComponent recorded.
    if (juce::Component *contained = containedComponent.getComponent()) {
        if (locked)
            contained->setInterceptsMouseClicks(containedClicksSelf, containedClicksChildren);
        else
            contained->setInterceptsMouseClicks(false, false);
    }
    if (textfieldComponent && !doesDisplayPatcherView()) {
        if (locked && textfieldComponent->isEditing())
            endEdit();
        textfieldComponent->updateMouseInterception();
    }
}

void BoxComponent::notify_canhilite(bool locked) { setFocusWishes(locked); }

void BoxComponent::notify_rect() { updateComponentBounds(); }

void BoxComponent::notify_presentation_rect()
{
    invalidateFrame();
    updateComponentBounds();
}

void BoxComponent::notify_presentation()
{
    t_object *view = getView();
    if (zgetfn(box, bsyms().notify_presentation))
        object_method(box, bsyms().notify_presentation, view);
    // The canvas reads its view's lock and presentation from the view's
    // record, as the canvas's box notices do (a view being made shows each
    // of its boxes this way).
    const t_jbox *b = getJBox();
    // A box marked hidden disappears only while the canvas is locked, so it can still be edited
    // when unlocked. In presentation mode a box outside the presentation disappears whether locked
    // or not. With a canvas but no view, nothing is hidden.
    const bool hidden = patcherComponent ? view && b &&
                                               ((b->hidden && patcherComponent->getLocked()) ||
                                                (patcherComponent->getPresentation() && !b->presentation))
                                         : jbox_hiddenforview(getJBox(), view) != 0;
    setVisible(!hidden);
    setAlpha(1.0f);
    invalidateFrame();
    repaint();
}

void BoxComponent::notify_textchanged()
{
    if (textfieldComponent)
        textfieldComponent->somethingChanged();
}
// This and the notices below pass no value on: the text component is only told that something
// changed.
void BoxComponent::notify_textcolor() { notify_textchanged(); }
void BoxComponent::notify_readonly() { notify_textchanged(); }
void BoxComponent::notify_wordwrap() { notify_textchanged(); }
void BoxComponent::notify_useellipsis() { notify_textchanged(); }
void BoxComponent::notify_autoscroll() { notify_textchanged(); }
void BoxComponent::notify_wantsreturn() { notify_textchanged(); }
void BoxComponent::notify_wantstab() { notify_textchanged(); }

void BoxComponent::notify_textmargins()
{
    // Margins alter where the text component lies rather than what it shows, so its bounds are
    // worked out again.
    if (textfieldComponent)
        textfieldComponent->updateComponentBounds();
}

void BoxComponent::notify_editonclick()
{
    if (textfieldComponent)
        textfieldComponent->updateMouseInterception();
}

// ---- Embedded component -------------------------------------------------------------------

void BoxComponent::setContainedComponent(juce::Component *component, bool zooms)
{
    containedComponent = component;
    containedComponentZooms = zooms;
    if (!component)
        return;
    // The component's own click settings must be read before they are switched off below;
    // otherwise locking the patcher would bring back the switched-off state.
    component->getInterceptsMouseClicks(containedClicksSelf, containedClicksChildren);
    addAndMakeVisible(component);
    if (patcherComponent && !patcherComponent->getLocked())
        component->setInterceptsMouseClicks(false, false);
    resized();
}

// ---- Text ---------------------------------------------------------------------------------

void BoxComponent::endEdit()
{
    if (!textfieldComponent || doesDisplayPatcherView())
        return;
    // Committing the text can run code that deletes this component. After the call no member may
    // be touched until self has been tested, which is why it comes first in the condition.
    juce::Component::SafePointer<BoxComponent> self(this);
    setFocusWishes(patcherComponent && patcherComponent->getLocked());
    const bool kept = textfieldComponent->endEdit();
    // A commit that made the box anew freed the box this component shows.
    if (!self || !kept)
        return;
    if (patcherComponent)
        patcherComponent->boxnotify_zorder(box);
}

void BoxComponent::setHilitedInletOutlet(int index, bool outlet)
{
    int &which = outlet ? hilitedOutlet : hilitedInlet;
    // Repeated calls with the same index, as while the mouse rests on one inlet, cost no repaint.
    if (which == index)
        return;
    which = index;
    // The highlight is part of the frame layer's picture, so the layer is discarded before the
    // repaint.
    invalidateFrame();
    repaint();
}

namespace {

// The application's "maxbuffertoimagesize": the largest side in pixels
// of a box drawn through an image buffer.
void kiv_maxbuffertoimagesize(t_object *, t_atom_long pixels) { BoxComponent::setMaxBufferToImageSize(static_cast<long>(pixels)); }

// A new limit is only stored: a box already on screen follows it when its buffering rule is next
// applied, for example on its next change of size.
void kiv_add_viewsettings(t_kivclass *c) { classbuild<t_object>(c).addmethod<kiv_maxbuffertoimagesize>("maxbuffertoimagesize"); }

// Messages only: added with the application's own when its class is
// completed (see app/kivobject.cpp).
[[maybe_unused]] const bool s_viewsettings =
    (register_class_registration_hook("kiv messages", KIV_CLASSHOOK_KIV_VIEWS, kiv_add_viewsettings), true);

}  // namespace
