// What a box component draws over its children: the object's own
// "paintoverchildren" drawing, the selection outline, the frame (border,
// inlets, outlets, presentation mark), the drop-target mark, the mark of
// the box used in an unlocked patcher and the annotation mark; and the
// component's hit test, which asks the box what lies under the mouse.
#include <cmath>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/hittest.h"
#include "kiv/jboxlayer.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "shell/shell.h"
#include "ui/canvas/CanvasRounding.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/boxpaint.h"
#include "ui/view/keptshapes.h"

namespace {

// Draws the layers above a box's children and answers whether the mouse is over the box.
// paintOverChildren opens one drawing context and paints in a fixed order, so later marks cover
// earlier ones: object drawing, selection outline, frame, drop mark, use mark, annotation mark.
// The frame is costly, so a bordered one is kept in a layer that paintFrameLayer throws away when
// the drawing settings or the state key differ from those last seen. The outline's path is kept in
// the same spirit. Each shape starts from an empty path, because the helpers that fill or stroke
// leave none behind.
constexpr double kPi = 3.14159265358979323846;

// Symbols are looked up once and then compared by pointer, which spares a name lookup at each
// paint.
struct FrameSyms {
    t_symbol *framelayer = gensym("#framelayer");
    t_symbol *bglayer = gensym("#bglayer");
    t_symbol *paintoverchildren = gensym("paintoverchildren");
    t_symbol *cornersize = gensym("cornersize");
    t_symbol *selection_aware = gensym("selection_aware");
    t_symbol *formatpalette_istarget = gensym("formatpalette_istarget");
    t_symbol *bgcolor = gensym("bgcolor");
    t_symbol *presentation = gensym("presentation");
    t_symbol *patchercomponent = gensym("patchercomponent");
    t_symbol *assist = gensym("assist");
};

// The table is built on the first call rather than at program start, so gensym is not run during
// static initialisation.
const FrameSyms &fsyms()
{
    static const FrameSyms made;
    return made;
}

// A message the object may not understand: 0 when it has no such method.
long ask(t_object *x, t_symbol *s, t_object *arg = nullptr)
{
    if (!BoxComponent::objectHasMethod(x, s))
        return 0;
    // The argument is passed on only when there is one, so a method without arguments is called
    // with none.
    return reinterpret_cast<long>(arg ? object_method(x, s, arg) : object_method(x, s));
}

// Byte channels are scaled to the range 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
t_jrgba toolkit_colour(juce::Colour c)
{
    return {c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0};
}

// The marks' fixed colours.
const t_jrgba kUseMark{0.03, 0.86, 0.24, 0.15};
t_jrgba drop_target_colour() { return toolkit_colour(juce::Colours::mediumblue.withAlpha(0.25f)); }
t_jrgba annotation_colour() { return toolkit_colour(juce::Colours::palegoldenrod.withAlpha(0.7f)); }

// The theme's colours of the frame, read at every frame drawn (a theme
// change shows at the next).
struct FrameColours {
    t_jrgba hotConnected, hotHilited, coolConnected, coolHilited, outletConnected, outletHilited, unconnected, inner;
};

// The brace list fills FrameColours by position, so a field added or moved there needs the same
// change here.
FrameColours frame_colours()
{
    const t_jrgba grey{0.6, 0.6, 0.6, 1}, dark{0.3, 0.3, 0.3, 1}, light{0.87, 0.87, 0.87, 1};
    return {boxpaint_themecolor("patcher_hot_inlet", false, dark),  boxpaint_themecolor("patcher_hot_inlet", true, dark),
            boxpaint_themecolor("patcher_cool_inlet", false, dark), boxpaint_themecolor("patcher_cool_inlet", true, dark),
            boxpaint_themecolor("patcher_outlet", false, dark),     boxpaint_themecolor("patcher_outlet", true, dark),
            boxpaint_themecolor("patcher_io_unconnected", false, grey),
            boxpaint_themecolor("toolbar_background_active", false, light)};
}

void fill(t_jgraphics *g, const t_jrgba &c)
{
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_fill(g);
}

void fill_disc(t_jgraphics *g, double x, double y, double d, const t_jrgba &c)
{
    jgraphics_ellipse(g, x, y, d, d);
    fill(g, c);
}

// The half disc of the 7-unit cell at (x, y), inset by k: below the
// cell's centre for an inlet, above it for an outlet, with its straight
// sub-path. Every box of a size has its inlets and outlets at the same
// places in its picture: the discs are kept shapes.
void build_half_disc(t_jgraphics *g, const KeptShapeName &name)
{
    // The name's values are the only input, so two equal names give the same shape. With x and y 0
    // and k 1, the radius is 2.5 about (3.5, 3.5) and the straight line runs from x 1 to 6, at y
    // 3.5 for an inlet and y 1 for an outlet.
    const double x = name.values[0], y = name.values[1], k = name.values[2];
    const bool outlet = name.values[3] != 0;
    const double cx = x + 3.5, cy = y + 3.5, r = 3.5 - k;
    const double line = outlet ? y + k : y + 2.5 + k;
    if (outlet)
        jgraphics_arc(g, cx, cy, r, kPi, 0);
    else
        jgraphics_arc(g, cx, cy, r, 0, kPi);
    jgraphics_move_to(g, x + k, line);
    jgraphics_line_to(g, x + 7 - k, line);
}

void fill_half_disc(t_jgraphics *g, double x, double y, double k, bool outlet, const t_jrgba &c)
{
    // The colour is set apart from the shape's name, so one kept shape serves every colour.
    jgraphics_set_source_jrgba(g, &c);
    keptshape_fill(g, KeptShapeName{kKeptHalfDisc, {x, y, k, outlet ? 1.0 : 0.0, 0, 0}}, build_half_disc);
}

void stroke(t_jgraphics *g, double width, const t_jrgba &c)
{
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_set_line_width(g, width);
    // The stroke keeps the path, so it is dropped explicitly; otherwise the next shape would be
    // joined to this one. A caller that wants to keep the path must copy it before this call.
    jgraphics_stroke_preserve(g);
    jgraphics_new_path(g);
}

// How one inlet or outlet is drawn.
struct IoLook {
    // The flag hilited concerns this inlet or outlet, while anyHilite is true when any one of the
    // box is highlighted and changes how its neighbours look.
    bool hilited, connected, anyHilite, showIo, drawsIoLocked;
    t_jrgba hilitedColour, connectedColour;
};

// Three cases in order of priority: highlighted, connected, unconnected. Only the last depends on
// showIo, so a connected inlet is drawn even when the plain ones are hidden.
void draw_io(t_jgraphics *g, const t_rect &r, bool outlet, const IoLook &look, double zoom, const FrameColours &fc,
             const t_jrgba &contrast)
{
    const double x = r.x, y = r.y;
    if (look.hilited) {
        const bool big = zoom <= 1.5;
        // Both sizes share the centre (x + 3.5, y + 4): 11 / 2 - 2 is 3.5 across and 11 / 2 - 1.5
        // is 4 down, the same as 7 / 2 and 7 / 2 + 0.5. The inner disc leaves a ring 2 units wide
        // on the big mark and 1 on the small one.
        const double d = big ? 11 : 7, dx = big ? x - 2 : x, dy = big ? y - 1.5 : y + 0.5, inset = big ? 2 : 1;
        fill_disc(g, dx, dy, d, look.hilitedColour);
        fill_disc(g, dx + inset, dy + inset, d - 2 * inset, fc.inner);
        return;
    }
    const double cy = y + 0.5;
    if (look.connected) {
        // While something on the box is highlighted, its other inlets and outlets are drawn as
        // full discs instead of half discs.
        if (look.anyHilite) {
            fill_disc(g, x, cy, 7, look.connectedColour);
            fill_disc(g, x + 1, cy + 1, 5, fc.inner);
        } else {
            fill_half_disc(g, x, cy, 0, outlet, look.connectedColour);
            fill_half_disc(g, x, cy, 1, outlet, fc.inner);
        }
        return;
    }
    if (!look.showIo)
        return;
    // The theme's unconnected colour is used when inlets show in a locked patcher or when
    // something is highlighted; otherwise the colour is taken from the box's own background so
    // that it stands out.
    const t_jrgba &c = look.drawsIoLocked || look.anyHilite ? fc.unconnected : contrast;
    if (look.anyHilite)
        fill_disc(g, x, cy, 7, c);
    else
        fill_half_disc(g, x, cy, 0, outlet, c);
}

// The box's "bgcolor" made a toolkit colour and its contrast taken.
t_jrgba contrast_colour(t_object *box)
{
    float c[4] = {0, 0, 0, 0};
    object_attr_getfloat_array(box, fsyms().bgcolor, 4, c);
    auto byte = [](float v) {
        // NaN would pass through the limit unchanged and has no defined rounding, so it is turned
        // into 0 first. A channel of 0.5 gives 127.5, which rounds to 128.
        const double clamped = std::isnan(v) ? 0.0 : juce::jlimit(0.0, 1.0, static_cast<double>(v));
        return static_cast<juce::uint8>(std::lround(clamped * 255));
    };
    const juce::Colour bg(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3]));
    return toolkit_colour(bg.contrasting(0.21f));
}

// A size as the context may take it.
double held(double v) { return canvasClamp(v); }

}  // namespace

// False for a null box or view, for a locked view, and for a box the view names as its format
// palette target, even if that box is selected.
bool jbox_is_selected_in_view(t_object *box, t_object *view)
{
    if (!box || !view || patcherview_get_locked(view) || ask(view, fsyms().formatpalette_istarget, box))
        return false;
    void *canvas = nullptr;
    if (!BoxComponent::objectHasMethod(view, fsyms().patchercomponent))
        return false;
    // The view writes its canvas through the pointer, which starts as null, so a view that writes
    // nothing ends in false.
    object_method(view, fsyms().patchercomponent, &canvas);
    BoxComponent *component = canvas ? static_cast<PatcherComponent *>(canvas)->boxComponentFromBox(box) : nullptr;
    return component && component->isSelected();
}

// ---- Over the children ---------------------------------------------------------------------

void BoxComponent::paintOverChildren(juce::Graphics &g, const juce::AffineTransform &transform)
{
    t_object *view = getView();
    const FrameSyms &s = fsyms();
    const bool paintsOver = object_attr_getchar(box, s.paintoverchildren) != 0;
    const bool locked = patcherComponent && patcherComponent->getLocked();
    t_jboxdrawparams params{};
    jbox_getdrawparams(getJBox(), view, &params);
    const double c = object_attr_getfloat(box, s.cornersize);
    const t_rect rect = getBoxRect();
    const double w = held(rect.width), h = held(rect.height);
    const int m = getMarginForScreen();
    // From here on each path must reach endBoxContext; a null context means nothing was opened, so
    // the early return needs no closing call.
    t_jgraphics *ctx = beginBoxContext(g, transform);
    if (!ctx)
        return;

    if (paintsOver && objectHasMethod(box, s.paintoverchildren)) {
        jgraphics_save(ctx);
        // The object may draw only inside the component's margin: a component 100 wide with a
        // margin of 5 gives a clip from 5 with width 91.
        g.reduceClipRegion(m, m, getWidth() - 2 * m + 1, getHeight() - 2 * m + 1);
        // The path is emptied on both sides of the call, so neither the object nor the marks after
        // it inherit a half-built shape.
        jgraphics_new_path(ctx);
        object_method(box, s.paintoverchildren, view);
        jgraphics_new_path(ctx);
        jgraphics_restore(ctx);
    }
    paintSelectionOutline(ctx, c, w, h);
    paintFrameLayer(ctx, &params);
    if (getJBox()->draghover) {
        // The inset of 3 is half the line width of 6, so the mark covers the outer 6 units of the
        // box and does not spill outside it.
        jgraphics_rectangle_rounded(ctx, 3, 3, w - 6, h - 6, c, c);
        stroke(ctx, 6, drop_target_colour());
    }
    if (!locked && patcherComponent) {
        if (patcherComponent->getCurrentUseBox() == this) {
            // There is no inset here, so half of the 7-unit line lies outside the box's edge and
            // half inside.
            jgraphics_rectangle_rounded(ctx, 0, 0, w, h, c, c);
            stroke(ctx, 7, kUseMark);
        }
        const char *annotation = jbox_get_annotation(box);
        if (annotation && *annotation) {
            // A square of 6 units, 3 from the top and 3 from the right edge: on a box 100 wide it
            // spans 91 to 97.
            jgraphics_rectangle(ctx, w - 9, 3, 6, 6);
            fill(ctx, annotation_colour());
        }
    }

    endBoxContext(ctx);
}

// An object that handles its own selection gets no outline from the box, unless the view names the
// box as its format palette target; then the outline is drawn after all.
bool BoxComponent::drawsOwnSelection() const
{
    t_object *view = getView();
    return ask(box, fsyms().selection_aware) && !(view && ask(view, fsyms().formatpalette_istarget, box));
}

void BoxComponent::paintSelectionOutline(t_jgraphics *ctx, double c, double w, double h)
{
    // The outline is left out while boxes are being moved or sized, and below also while the text
    // is edited.
    if (drawsOwnSelection() || (patcherComponent && patcherComponent->isMovingOrSizingBoxes()))
        return;
    if (textfieldComponent && textfieldComponent->isEditing())
        return;
    const bool autolock = patcherComponent && patcherComponent->getAutoLockUnselected(nullptr);
    // An unselected box still gets an outline under auto-lock when it is hovered or its inspector
    // button is shown.
    if (!isSelected() && !(autolock && (hoverHighlight || inspectorButtonShown)))
        return;
    // Hovering gives a line twice as wide at half the opacity: 4 units at 0.4 against 2 units at
    // 0.8.
    const bool wide = autolock && hoverHighlight;
    const double L = wide ? 4 : 2;
    t_jrgba colour = boxpaint_themecolor("patcher_box_selection", false, t_jrgba{0.2, 0.45, 0.85, 1});
    colour.alpha = wide ? 0.4 : 0.8;
    // The key holds what shapes the path: offset, corner and size. Colour is left out because it
    // is applied at the stroke and may change without a new path.
    const SelectionOutlineKey key{-L, c, w, h};
    if (selectionOutline && key == selectionOutlineKey) {
        jgraphics_append_path(ctx, selectionOutline.get());
    } else {
        // The rectangle is pushed out by half the line width, so the line lies just outside the
        // box: with a width of 2 it covers -2 to 0 at the left edge.
        if (c != 0)
            jgraphics_rectangle_rounded(ctx, -L / 2, -L / 2, w + L, h + L, c + 3, c + 3);
        else
            jgraphics_rectangle(ctx, -L / 2, -L / 2, w + L, h + L);
        // The copy must be taken before the stroke, which empties the path.
        selectionOutline.reset(jgraphics_copy_path(ctx));
        selectionOutlineKey = key;
    }
    stroke(ctx, L, colour);
}

// The frame is drawn once into its layer and blitted after, as long as
// nothing it shows has changed: its drawing settings, and what decides
// which inlets and outlets show and how (modes, selection, highlights).
void BoxComponent::paintFrameLayer(t_jgraphics *ctx, t_jboxdrawparams *params)
{
    t_object *view = getView();
    const FrameSyms &s = fsyms();
    // These settings also void the background layer, unlike the state key below, which concerns
    // the frame alone. The new values are stored at once, or the layers would be thrown away at
    // each paint.
    if (!sameColour(params->d_bordercolor, frameParams.d_bordercolor) ||
        params->d_borderthickness != frameParams.d_borderthickness ||
        params->d_cornersize != frameParams.d_cornersize) {
        jbox_invalidate_layer(box, view, s.framelayer);
        jbox_invalidate_layer(box, view, s.bglayer);
        frameParams.d_bordercolor = params->d_bordercolor;
        frameParams.d_borderthickness = params->d_borderthickness;
        frameParams.d_cornersize = params->d_cornersize;
    }
    const FrameLayerKey key = currentFrameLayerKey();
    if (!(key == frameLayerKey)) {
        jbox_invalidate_layer(box, view, s.framelayer);
        frameLayerKey = key;
    }
    // Only a visible border is worth a layer; without one the inlets, outlets and marks are drawn
    // straight into the context.
    if (params->d_borderthickness > 0 && params->d_bordercolor.alpha > 0) {
        const t_rect rect = getBoxRect();
        const double w = held(rect.width), h = held(rect.height);
        // The layer is larger than the box by kMargin on each side, so parts that stick out are
        // not cut off. A null result means the kept picture is still valid, and it is painted
        // below without drawing anew.
        if (t_jgraphics *layer = jbox_start_layer(box, view, s.framelayer, w + 2 * kMargin, h + 2 * kMargin)) {
            jgraphics_translate(layer, kMargin, kMargin);
            paintFrame(layer, params);
            jbox_end_layer(box, view, s.framelayer);
        }
        // The offset undoes the translation: the box's corner was drawn at (kMargin, kMargin) and
        // lands at (0, 0) again.
        jbox_paint_layer(box, view, s.framelayer, -kMargin, -kMargin);
    } else {
        paintFrame(ctx, params);
    }
}

// Gathers the state that decides how the frame looks. When paintFrame comes to depend on further
// box or patcher state, that state needs a field here, or a kept layer can go on showing the old
// picture.
BoxComponent::FrameLayerKey BoxComponent::currentFrameLayerKey() const
{
    FrameLayerKey key;
    key.hilitedInlet = hilitedInlet;
    key.hilitedOutlet = hilitedOutlet;
    key.selected = isSelected();
    key.hover = hoverHighlight;
    key.inspector = inspectorButtonShown;
    key.locked = patcherComponent && patcherComponent->getLocked();
    key.presentationView = patcherComponent && patcherComponent->getPresentation();
    key.inPresentation = object_attr_getlong(box, fsyms().presentation) != 0;
    key.autolock = patcherComponent && patcherComponent->getAutoLockUnselected(const_cast<BoxComponent *>(this));
    return key;
}

// ---- The frame ------------------------------------------------------------------------------

bool BoxComponent::showsInletsAndOutlets() const
{
    // In a locked patcher, inlets and outlets show only for a box that has drawiolocked set.
    const bool locked = patcherComponent && patcherComponent->getLocked();
    if (locked && !getJBox()->drawiolocked)
        return false;
    // An auto-locked box that is neither selected nor hovered nor showing its inspector button
    // hides them too, unless an inlet or an outlet is highlighted; -1 means none is.
    if (patcherComponent && patcherComponent->getAutoLockUnselected(const_cast<BoxComponent *>(this)) && !isSelected() &&
        !hoverHighlight && !inspectorButtonShown && hilitedInlet == -1)
        return hilitedOutlet != -1;
    return true;
}

void BoxComponent::paintFrame(t_jgraphics *g, t_jboxdrawparams *params)
{
    const bool locked = patcherComponent && patcherComponent->getLocked();
    const bool presentation = patcherComponent && patcherComponent->getPresentation();
    const bool drawsIoLocked = getJBox()->drawiolocked != 0;
    // Without a zoom controller the factor is 1.0, which selects the big highlight mark in
    // draw_io.
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    const bool showIo = showsInletsAndOutlets();
    const t_rect rect = getBoxRect();
    const double w = held(rect.width), h = held(rect.height);

    const double t = params->d_borderthickness;
    if (t > 0 && params->d_bordercolor.alpha > 0) {
        // The border is drawn half its thickness inside the edge, so it stays within the box: with
        // t 2 and a width of 100 the path runs from 1 to 99 and the line covers 0 to 100.
        jgraphics_rectangle_rounded(g, t / 2, t / 2, w - t, h - t, params->d_cornersize, params->d_cornersize);
        stroke(g, std::fabs(t), params->d_bordercolor);
    }
    // A presentation view shows the border alone: no inlets, no outlets and no presentation mark.
    if (presentation)
        return;
    const bool anyHilite = hilitedInlet != -1 || hilitedOutlet != -1;
    // A highlight opens this block even when showIo is false; draw_io then still leaves out the
    // plain unconnected ones.
    if (showIo || anyHilite) {
        const t_jrgba contrast = contrast_colour(box);
        const FrameColours fc = frame_colours();
        t_jbox *b = getJBox();
        const long inlets = jbox_numinlets(b), outlets = jbox_numoutlets(b);
        // Only an object's own assistance tells a cold inlet: the text
        // made for any other is not drawn, and made for each inlet of each
        // box it was a tenth of what drawing the frame cost.
        t_object *object = jbox_getobject(b);
        const bool assists = object && my_object_getmethod(object, fsyms().assist);
        for (long i = 0; i < inlets; ++i) {
            // Zero means hot, so an inlet of an object without its own assistance takes the hot
            // colours. The text buffer is only there for the call; the flag is what gets used.
            char cold = 0;
            if (assists) {
                char text[512] = "";
                assist_getstring(b, ASSIST_INLET, i, text, &cold);
            }
            t_rect r{};
            // A non-zero result means there is no place to draw at, so this inlet is skipped and
            // the rest go on.
            if (jbox_ioplacement(b, nullptr, i, &r, nullptr, 0) != 0)
                continue;
            const IoLook look{i == hilitedInlet,
                              jbox_io_isconnected(b, i, 0) != 0,
                              anyHilite,
                              showIo,
                              drawsIoLocked,
                              cold ? fc.coolHilited : fc.hotHilited,
                              cold ? fc.coolConnected : fc.hotConnected};
            draw_io(g, r, false, look, zoom, fc, contrast);
        }
        for (long i = 0; i < outlets; ++i) {
            t_rect r{};
            if (jbox_ioplacement(b, nullptr, i, &r, nullptr, 1) != 0)
                continue;
            // Outlets have no hot and cold kinds, so one pair of colours serves them all.
            const IoLook look{i == hilitedOutlet,   jbox_io_isconnected(b, i, 1) != 0, anyHilite, showIo, drawsIoLocked,
                              fc.outletHilited, fc.outletConnected};
            draw_io(g, r, true, look, zoom, fc, contrast);
        }
    }
    // This test stands outside the block above, so the mark appears even when inlets and outlets
    // are hidden; a selected box shows its outline instead.
    if (!locked && !isSelected())
        paintPresentationFrame(g, params, rect);
}

// Marks a box that belongs to the presentation, as seen from the ordinary unlocked view;
// paintFrame has already returned if the view is the presentation itself.
void BoxComponent::paintPresentationFrame(t_jgraphics *g, t_jboxdrawparams *params, t_rect rect)
{
    if (!object_attr_getlong(box, fsyms().presentation))
        return;
    jgraphics_rectangle_rounded(g, 0, 0, held(rect.width), held(rect.height), params->d_cornersize,
                                params->d_cornersize);
    stroke(g, 5, boxpaint_themecolor("presentation_frame", false, t_jrgba{0.95, 0.65, 0.15, 1}));
}

void BoxComponent::setInspectorButtonShown(bool shown)
{
    // An unchanged value returns early, which spares a repaint. A changed one also alters the
    // frame's key, so the next paint draws the layer anew.
    if (shown == inspectorButtonShown)
        return;
    inspectorButtonShown = shown;
    repaint();
}

// ---- What lies under the mouse ----------------------------------------------------------------

bool BoxComponent::hitTest(int x, int y)
{
    // The component's own test comes first and can refuse the point before the object is asked;
    // without a patcher the point cannot be converted, so nothing is hit.
    if (!juce::Component::hitTest(x, y) || !patcherComponent)
        return false;
    const juce::Point<double> p = patcherComponent->componentPositionToCanvas(this, x, y);
    // The code starts as HitNothing, so a test that leaves it alone counts as a miss. The index is
    // needed for the call, but only the code decides the answer.
    unsigned code = HitNothing;
    long index = 0;
    jbox_hittest(box, getView(), OptionKeyDown() ? 8 : 0, &code, &index, p.x, p.y);
    return code != HitNothing;
}
