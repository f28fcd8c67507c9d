/*
 * Draws a frame with eight handles around a set of boxes and turns mouse drags on it into moves or
 * scalings through the patcher controller. A press records the handle and the starting span, and
 * each drag step computes new rectangles from those start values, so rounding never builds up. The
 * first step with movement opens the gesture and mouseUp closes it. After each step the bounds are
 * updated, which measures the span again from the moved boxes and refreshes the displayed numbers.
 * The mode that moves everything below and to the right keeps a span of its own instead.
 */
#include "ui/canvas/BoxScalingComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kiv/attr.h"
#include "kiv/boxspan.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherquery.h"
#include "kiv/sysmem.h"
#include "ui/canvas/LayoutBubble.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// A property that was never set reads as 0, which scaleStep uses to tell that no font size was
// recorded.
double prop(const juce::Component *c, const juce::Identifier &id)
{
    const juce::var *v = c->getProperties().getVarPointer(id);
    return v ? static_cast<double>(*v) : 0.0;
}

// Halves to even, as the handles of odd sides are placed.
float round_even(float v) { return std::nearbyint(v); }

// A side of zero leaves that axis unscaled: a document may hold a box or a
// span of zero width or height, and dividing by it would write infinite or
// undefined rectangles.
double ratio(double now, double start) { return start != 0 ? now / start : 1.0; }

}  // namespace

// The boxes come from one of three sources: those below and right of the last press, the given
// atoms, or the current selection when no atoms are given. With add false the frame is not put on
// any layer, which is left to the caller, as for group frames.
BoxScalingComponent::BoxScalingComponent(PatcherComponent *c, Mode m, long count, t_atom *atoms, bool add)
    : ZoomableComponent(c ? c->getZoomController() : nullptr), canvas(c), mode(m)
{
    juce::Component *layer = nullptr;
    if (mode == MoveBelowAndRight) {
        if (c) {
            const juce::Point<double> at = c->getLastPressPoint();
            span = t_rect{at.x, at.y, 20, 20};
            selectObjectsBelowAndToTheRight();
            layer = c->getPatchingToolsLayer();
        }
    } else if (c && (count <= 0 || !atoms)) {
        // Around the selection.
        long n = 0;
        // The list is owned here. updateBoxes copies the atoms, so it can be freed right after.
        t_atom *selected = nullptr;
        if (c->getSelectedBoxes(&n, &selected) == 0)
            updateBoxes(n, selected);
        if (selected)
            sysmem_freeptr(selected);
        layer = c->getHideWhenDraggingLayer();
    } else {
        updateBoxes(count, atoms);
        layer = c ? c->getHideWhenDraggingLayer() : nullptr;
    }
    if (add && layer) {
        layer->addAndMakeVisible(this);
        updateComponentBounds();
    }
}

BoxScalingComponent::~BoxScalingComponent() { layout_bubble_remove(bubble); }

void BoxScalingComponent::updateBoxes(long count, t_atom *atoms)
{
    // In this mode the boxes were picked from the press point, and a new list must not replace
    // them.
    if (mode == MoveBelowAndRight)
        return;
    boxes.clear();
    for (long i = 0; atoms && i < count; ++i)
        if (atom_getobj(atoms + i))
            boxes.push_back(atoms[i]);
    // The cords among the boxes are looked for when a scaling first needs
    // their midpoints: a group's frame is told of every change of its
    // boxes, and most never scale.
    cords.clear();
    midpoints.clear();
    // Cords found for the old boxes would be wrong for the new ones, so the next scaling looks
    // again.
    midpointsRead = false;
    // Only reset here; the real span is measured when the bounds are next asked for.
    span = t_rect{};
    if (getParentComponent())
        updateComponentBounds();
}

void BoxScalingComponent::selectObjectsBelowAndToTheRight()
{
    PatcherComponent *c = canvas.getComponent();
    if (!c)
        return;
    boxes.clear();
    // Walks the boxes of the patcher and skips those that have no rectangle in this view.
    for (t_object *box = jpatcher_get_firstobject(c->getPatcher()); box; box = jbox_get_nextobject(box)) {
        t_rect r{};
        if (jbox_get_rect_for_view(box, c->getView(), &r) != 0)
            continue;
        // A box counts when the point two thirds into it is not left of or above the frame's
        // origin. With the frame at x 100, a box 100 wide at x 40 passes (106) and one at x 30
        // does not (96). Both axes must pass.
        if (span.x <= r.x + 0.66 * r.width && span.y <= r.y + 0.66 * r.height) {
            t_atom a;
            atom_setobj(&a, box);
            boxes.push_back(a);
        }
    }
    cords.clear();
    midpoints.clear();
    midpointsRead = false;
    // The canvas selection is made the same as the list, so what is highlighted is what will move.
    c->setSelectedBoxes(static_cast<long>(boxes.size()), boxes.data());
}

// Besides giving the bounds, this measures the span again and, during a gesture, shows the drag
// text. Bounds updates therefore drive the live feedback.
void BoxScalingComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height)
{
    PatcherComponent *c = canvas.getComponent();
    if (mode == MoveBelowAndRight) {
        x = span.x - kMargin;
        y = span.y - kMargin;
        width = span.width + 2 * kMargin;
        height = span.height + 2 * kMargin;
        return;
    }
    // Without boxes the frame shrinks to nothing, and the old span is left alone.
    if (!c || boxes.empty()) {
        x = y = width = height = 0;
        return;
    }
    jpatcher_boxspan(c->getPatcher(), c->getView(), static_cast<long>(boxes.size()), boxes.data(), &span);
    x = span.x - kMargin;
    y = span.y - kMargin;
    width = span.width + 2 * kMargin;
    height = span.height + 2 * kMargin;
    if (started)
        showDragText();
}

void BoxScalingComponent::showDragText()
{
    // Command swaps the two scaling modes: ScaleObjects scales sizes without it and only spacing
    // with it, and ScaleSpacing the other way round. scaleStep uses the same rule, and the two
    // must agree for the label to be true.
    const bool scaleSizes = (juce::ModifierKeys::currentModifiers.isCommandDown()) != (mode == ScaleObjects);
    char text[128];
    if (grabbed == 8)
        std::snprintf(text, sizeof text, "\xce\x94x=%.0f \xce\x94y=%.0f", span.x - startSpan.x, span.y - startSpan.y);
    else
        std::snprintf(text, sizeof text, "%s=%.1f%% %s=%.1f%%", juce::translate("width").toRawUTF8(),
                      ratio(span.width, startSpan.width) * 100, juce::translate("height").toRawUTF8(),
                      ratio(span.height, startSpan.height) * 100);
    dragText = juce::String::fromUTF8(text);
    if (layout_bubbles_on()) {
        const char *label = grabbed == 8 ? "move" : scaleSizes ? "scale" : "scale spacing";
        const juce::String shown = juce::translate(label) + ": " + dragText;
        showScaleAssistanceComponentAt(&span, shown.toRawUTF8());
        return;
    }
    const char *label = grabbed == 8 ? "Move Objects" : scaleSizes ? "Scale Objects" : "Scale Object Spacing";
    jclue_writetext(0, juce::translate(label).toRawUTF8(), text);
}

MyBubbleMessageComponent *BoxScalingComponent::getBubble() const { return bubble.getComponent(); }

void BoxScalingComponent::makeScaleAssistanceComponent() { layout_bubble_make(bubble); }

void BoxScalingComponent::showScaleAssistanceComponentAt(const t_rect *rect, const char *text)
{
    // The bubble is made on first use and kept until the gesture ends. A null rectangle only makes
    // it, without showing anything.
    if (!bubble)
        makeScaleAssistanceComponent();
    if (rect)
        layout_bubble_show(canvas.getComponent(), bubble.getComponent(), *rect, juce::String::fromUTF8(text));
}

// Handles are numbered clockwise from the top left corner, 0 to 7, with odd numbers on the sides.
// 8 is the inside, which moves, and 9 is nothing. The mouse, cursor, scaling and paint code share
// these numbers.
int BoxScalingComponent::sizingModeForPosition(int px, int py) const
{
    PatcherComponent *c = canvas.getComponent();
    const float zoom = c ? static_cast<float>(c->getZoomFactor()) : 1.0f;
    // Undoes the zoom and the margin, so that the span's top left corner is at 0, 0.
    const float X = static_cast<float>(px) / zoom - static_cast<float>(kMargin);
    const float Y = static_cast<float>(py) / zoom - static_cast<float>(kMargin);
    const float s = kHandleSize, o = s / 2;
    const float W = static_cast<float>(span.width), H = static_cast<float>(span.height);
    // The ranges are half open and the handles are tested in order, so where they overlap on a
    // tiny frame the lower number wins.
    auto in = [](float v, float a) { return v >= a && v < a + kHandleSize; };
    const float top = -o, bottom = H - o, left = -o, right = W - o;
    if (in(X, left) && in(Y, top))
        return 0;
    if (in(X, W / 2 - o) && in(Y, top))
        return 1;
    if (in(X, right) && in(Y, top))
        return 2;
    // Sides 3 and 5 round their middle while 1 and 7 do not, exactly as paint places them. For a
    // height of 25 the middle is 12, for 27 it is 14. A change here has to be made there too.
    if (in(X, right) && in(Y, round_even(H / 2) - o))
        return 3;
    if (in(X, right) && in(Y, bottom))
        return 4;
    if (in(X, round_even(W / 2) - o) && in(Y, bottom))
        return 5;
    if (in(X, left) && in(Y, bottom))
        return 6;
    if (in(X, left) && in(Y, H / 2 - o))
        return 7;
    // The move area is the whole component, margin included, since the handles were tested first.
    if (canMove && px >= 0 && px < getWidth() && py >= 0 && py < getHeight())
        return 8;
    return 9;
}

// Hidden handles take no mouse.
bool BoxScalingComponent::hitTest(int x, int y)
{
    const int m = sizingModeForPosition(x, y);
    return m != 9 && (showHandles || m == 8);
}

void BoxScalingComponent::mouseMove(const juce::MouseEvent &e)
{
    // Opposite corners and opposite sides share a cursor, as they resize along the same line.
    switch (sizingModeForPosition(e.x, e.y)) {
    case 0:
    case 4:
        setMouseCursor(juce::MouseCursor::TopLeftCornerResizeCursor);
        break;
    case 2:
    case 6:
        setMouseCursor(juce::MouseCursor::TopRightCornerResizeCursor);
        break;
    case 1:
    case 5:
        setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
        break;
    case 3:
    case 7:
        setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
        break;
    case 8:
        setMouseCursor(juce::MouseCursor::DraggingHandCursor);
        break;
    default:
        break;
    }
}

void BoxScalingComponent::mouseExit(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::NormalCursor); }

void BoxScalingComponent::mouseDown(const juce::MouseEvent &e)
{
    grabbed = sizingModeForPosition(e.x, e.y);
    // The reference for the whole gesture: ratios, distances and percentages are all taken from
    // this copy, while span itself changes with each step.
    startSpan = span;
    if (PatcherComponent *c = canvas.getComponent())
        c->beginMouseDown(e, this);
}

void BoxScalingComponent::mouseDrag(const juce::MouseEvent &e)
{
    PatcherComponent *c = canvas.getComponent();
    // A press without movement stops here, so a plain click begins no gesture.
    if (!c || grabbed == 9 || e.getOffsetFromDragStart().isOrigin())
        return;
    // Kept in screen coordinates, because the frame itself may move under the mouse; mouseUp
    // compares the release with it.
    lastStep = e.getScreenPosition();
    if (grabbed == 8 || mode == MoveBelowAndRight)
        moveStep(e);
    else
        scaleStep(e);
    updateComponentBounds();
}

void BoxScalingComponent::moveStep(const juce::MouseEvent &e)
{
    PatcherComponent *c = canvas.getComponent();
    // The gesture is begun once, at the first real step; the flag makes mouseUp end it.
    if (!started) {
        const char *verb = mode == MoveBelowAndRight ? "Move" : "Scale";
        c->beginMoveBoxes(static_cast<long>(boxes.size()), boxes.data(), juce::translate(verb).toRawUTF8(), true);
        started = true;
        repaint();
    }
    const double zoom = c->getZoomFactor();
    // These are distances since the press, not since the last step, in canvas units: 30 pixels at
    // zoom 2 are 15 units.
    const double dx = e.getDistanceFromDragStartX() / zoom, dy = e.getDistanceFromDragStartY() / zoom;
    c->moveBoxes(dx, dy);
    // In the other modes the span is measured from the boxes again, so nothing needs to be
    // adjusted here.
    if (mode != MoveBelowAndRight)
        return;
    // The frame goes with the boxes from its inside; a handle sizes it.
    if (grabbed == 8) {
        span.x = startSpan.x + dx;
        span.y = startSpan.y + dy;
    } else {
        span.width = startSpan.width + dx;
        span.height = startSpan.height + dy;
    }
}

void BoxScalingComponent::scaleStep(const juce::MouseEvent &e)
{
    PatcherComponent *c = canvas.getComponent();
    const bool presentation = c->getPresentation();
    t_symbol *kind = sym(presentation ? "presentation_rect" : "patching_rect");
    // Both points are converted to canvas coordinates from this component at its present place, so
    // the difference is free of zoom.
    const juce::Point<double> from = c->componentPositionToCanvas(this, e.getMouseDownX(), e.getMouseDownY());
    const juce::Point<double> to = c->componentPositionToCanvas(this, e.x, e.y);
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double x0 = startSpan.x, y0 = startSpan.y, w0 = startSpan.width, h0 = startSpan.height;
    double left = x0, top = y0, right = x0 + w0, bottom = y0 + h0;
    // Each handle moves only the edges it touches: 4 moves right and bottom, 7 only left. The
    // opposite edges stay fixed and act as the anchor.
    if (grabbed == 2 || grabbed == 3 || grabbed == 4)
        right += dx;
    if (grabbed == 0 || grabbed == 6 || grabbed == 7)
        left += dx;
    if (grabbed == 0 || grabbed == 1 || grabbed == 2)
        top += dy;
    if (grabbed == 4 || grabbed == 5 || grabbed == 6)
        bottom += dy;
    // Must come before the ratios are taken, since it changes the edges.
    if (e.mods.isShiftDown())
        PatcherComponent::constrainAspectRatio(grabbed, left, top, right, bottom, startSpan);
    if (!started) {
        c->beginMoveBoxes(static_cast<long>(boxes.size()), boxes.data(), juce::translate("Scale").toRawUTF8(), true);
        started = true;
        repaint();
    }
    const double nw = right - left, nh = bottom - top;
    // Dragging the right side of a span 200 wide by 100 gives 300 and a ratio of 1.5. An edge
    // dragged past its opposite gives a negative ratio.
    const double rx = ratio(nw, w0), ry = ratio(nh, h0);
    // True when sizes are to be scaled, false when only the spacing is.
    const bool spacingFlip = e.mods.isCommandDown() != (mode == ScaleObjects);
    t_jpatchercontroller *ctl = c->getController();
    // Groups the changes of the loop; each path through the loop must reach the matching finish
    // call below.
    jpatcher_beginbulkupdate(c->getPatcher());
    for (t_atom &a : boxes) {
        auto *box = static_cast<t_object *>(atom_getobj(&a));
        BoxComponent *bc = c->boxComponentFromBox(box);
        // A box without a component on this canvas has no start rectangle to scale from.
        if (!bc)
            continue;
        const double sx = prop(bc, PatcherComponent::PROP_START_X), sy = prop(bc, PatcherComponent::PROP_START_Y);
        const double sw = prop(bc, PatcherComponent::PROP_START_WIDTH);
        const double sh = prop(bc, PatcherComponent::PROP_START_HEIGHT);
        const bool growy = jbox_get_growy(box) != 0, growboth = jbox_get_growboth(box) != 0;
        const bool scaleSize = !jbox_get_nogrow(box) && spacingFlip;
        // Only boxes that keep their proportions have a font size to record. The property marks it
        // as done, so later steps don't overwrite the start size with a scaled one.
        if (scaleSize && !growy && !growboth) {
            if (!bc->getProperties().contains(PatcherComponent::PROP_START_FONTSIZE)) {
                bc->getProperties().set(PatcherComponent::PROP_START_FONTSIZE, jbox_get_fontsize(box));
                jpatchercontroller_saveattr(ctl, 0, 1, &a, sym("fontsize"));
            }
        } else if (const double font = prop(bc, PatcherComponent::PROP_START_FONTSIZE); font > 0) {
            // Reached when Command is pressed or released in mid drag and only the spacing scales
            // again: the font goes back to its size at the start.
            jbox_set_fontsize(box, font);
        }
        // The corner is mapped from the start span into the new one. With a start at 100 and a
        // ratio of 1.5, a box at 200 goes to 250. The size stays at its start value unless changed
        // below.
        t_rect r{(sx - x0) * rx + left, (sy - y0) * ry + top, sw, sh};
        if (scaleSize) {
            // The right edge is mapped the same way and the width is what lies between: a box from
            // 200 to 240 ends at 310 and becomes 60 wide.
            r.width = left + (sx + sw - x0) * rx - r.x;
            // A box with growy alone is kept square, one with growboth takes its height from the
            // vertical ratio, and any other keeps its proportions: 40 by 20 scaled to 60 wide
            // becomes 30 high.
            if (growy && !growboth)
                r.height = r.width;
            else if (growy || growboth)
                r.height = top + (sy + sh - y0) * ry - r.y;
            else
                r.height = sh * ratio(r.width, sw);
        }
        jpatchercontroller_setboxrect(ctl, scaleSize ? 3 : 1, &a, kind, &r);
    }
    jpatcher_finishbulkupdate(c->getPatcher());
    // Read once per gesture. The later steps scale these start values, so the bends don't drift.
    if (!midpointsRead)
        initMidpoints();
    if (!cords.empty()) {
        for (size_t i = 0; i < cords.size(); ++i) {
            std::vector<t_atom> &mp = midpoints[i];
            // A cord without a complete point has no bends to move.
            if (mp.size() < 2)
                continue;
            std::vector<t_atom> moved(mp.size());
            // The list alternates x and y, and the points are mapped like the corners of the
            // boxes.
            for (size_t k = 0; k + 1 < mp.size(); k += 2) {
                atom_setfloat(&moved[k], (atom_getfloat(&mp[k]) - x0) * rx + left);
                atom_setfloat(&moved[k + 1], (atom_getfloat(&mp[k + 1]) - y0) * ry + top);
            }
            jpatchercontroller_setattr(ctl, 1, &cords[i], sym("midpoints"), 0, static_cast<long>(moved.size()),
                                       moved.data());
        }
    }
}

void BoxScalingComponent::initMidpoints()
{
    // Set even when no cords are found, so that the search is not repeated at each step.
    midpointsRead = true;
    cords.clear();
    if (PatcherComponent *c = canvas.getComponent(); c && !boxes.empty()) {
        long n = 0;
        t_atom *lines = nullptr;
        if (jpatcher_getfullyconnectedlines(c->getPatcher(), static_cast<long>(boxes.size()), boxes.data(), &n,
                                            &lines) == 0 &&
            lines)
            cords.assign(lines, lines + n);
        if (lines)
            sysmem_freeptr(lines);
    }
    // Kept parallel to cords: entry i belongs to cord i and stays empty when its attribute can't
    // be read.
    midpoints.assign(cords.size(), {});
    for (size_t i = 0; i < cords.size(); ++i) {
        long n = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(atom_getobj(&cords[i]), sym("midpoints"), &n, &av) == 0 && av)
            midpoints[i].assign(av, av + n);
        if (av)
            sysmem_freeptr(av);
    }
}

void BoxScalingComponent::mouseUp(const juce::MouseEvent &e)
{
    PatcherComponent *c = canvas.getComponent();
    // The release may come from where no drag was told (the last motion
    // arrives with the button's release): the boxes end where the mouse
    // was let go.
    if (started && c && e.getScreenPosition() != lastStep)
        mouseDrag(e);
    if (started && c) {
        // The move ends before the transaction that encloses it.
        c->endMoveBoxes();
        c->endGestureTransaction();
    }
    // Done for a plain click too, since mouseDown told the canvas of the press whether or not a
    // drag followed.
    if (c)
        c->endPress();
    started = false;
    dragText.clear();
    layout_bubble_remove(bubble);
    // The next scaling starts from other positions, so the midpoints must be read afresh.
    midpoints.clear();
    midpointsRead = false;
    grabbed = 9;
    repaint();
}

juce::Colour BoxScalingComponent::contrastingColour() const
{
    // White stands in when there is no canvas.
    t_jrgba bg{1, 1, 1, 1};
    if (PatcherComponent *c = canvas.getComponent())
        jpatcher_get_editing_bgcolor(c->getPatcher(), &bg);
    // Clamped before the conversion, so components outside 0 to 1 can't wrap around in a byte; 0.5
    // becomes 128.
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return juce::Colour(byte(bg.red), byte(bg.green), byte(bg.blue), byte(bg.alpha)).contrasting(0.75f);
}

void BoxScalingComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    PatcherComponent *c = canvas.getComponent();
    if (!c)
        return;
    const float zoom = static_cast<float>(c->getZoomFactor());
    // During a drag in this layer only the grabbed handle is drawn. When the inside is dragged, no
    // handle matches 8 and nothing is drawn at all.
    const bool onlyGrabbed = started && getParentComponent() == c->getHideWhenDraggingLayer();
    g.setColour(fixedColourOn ? fixedColour : contrastingColour().withAlpha(0.75f));
    // Shifts by the margin first and zooms after, the reverse of the mapping in
    // sizingModeForPosition.
    const juce::AffineTransform xform = juce::AffineTransform::translation(static_cast<float>(kMargin) - 0.5f,
                                                                          static_cast<float>(kMargin) - 0.5f)
                                            .scaled(zoom);
    const float s = kHandleSize, o = s / 2;
    const float W = static_cast<float>(span.width), H = static_cast<float>(span.height);
    if (showHandles) {
        // The index is the handle number, so the order and the rounding must match
        // sizingModeForPosition, or the mouse would miss what is drawn.
        const juce::Point<float> corners[8] = {{-o, -o},
                                               {W / 2 - o, -o},
                                               {W - o, -o},
                                               {W - o, round_even(H / 2) - o},
                                               {W - o, H - o},
                                               {round_even(W / 2) - o, H - o},
                                               {-o, H - o},
                                               {-o, H / 2 - o}};
        for (int i = 0; i < 8; ++i) {
            if (onlyGrabbed && i != grabbed)
                continue;
            juce::Path p;
            p.addRectangle(corners[i].x, corners[i].y, s, s);
            g.strokePath(p, juce::PathStrokeType(1.0f), xform);
        }
    }
    if (!onlyGrabbed) {
        juce::Path frame;
        frame.addRectangle(0, 0, W, H);
        g.strokePath(frame, juce::PathStrokeType(1.0f), xform);
    }
}
