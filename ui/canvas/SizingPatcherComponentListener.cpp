// Snapping moved and sized boxes, the guides and the readout (see the
// header).
#include "ui/canvas/SizingPatcherComponentListener.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "graphics/display/display.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxquery.h"
#include "kiv/boxspan.h"
#include "kiv/jgraphicsgeom.h"
#include "kiv/hittest.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxtext.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "ui/canvas/LayoutBubble.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/ZoomController.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

// The name of the rectangle that the canvas's present mode shows. snapBoxes uses it both to
// compare boxes and to write the result, so snapping in presentation works on the presentation
// rectangle.
t_symbol *rectKind(PatcherComponent *canvas)
{
    return gensym(canvas->getPresentation() ? "presentation_rect" : "patching_rect");
}

// A component without the property counts as having started at 0, so its readout shows the whole
// coordinate as the change.
double startOf(const juce::Component *c, const juce::Identifier &id)
{
    const juce::var *v = c->getProperties().getVarPointer(id);
    return v ? static_cast<double>(*v) : 0.0;
}

// The moving boxes as atoms, and the box of the canvas's hover target when
// that is a box component.
std::vector<t_atom> movingAtoms(PatcherComponent *canvas)
{
    // The canvas's order is kept, since movedBox takes the first atom as its reference when the
    // step comes from a key.
    std::vector<t_atom> atoms;
    for (BoxComponent *c : canvas->getMovingBoxes()) {
        t_atom a;
        atom_setobj(&a, c->getBox());
        atoms.push_back(a);
    }
    return atoms;
}

// Null when nothing is hovered or the target is another kind of component, such as a patch cord.
BoxComponent *hoverBox(PatcherComponent *canvas) { return dynamic_cast<BoxComponent *>(canvas->getHoverComponent()); }

juce::String descriptionOf(t_object *box)
{
    t_symbol *d = object_attr_getsym(box, gensym("description"));
    return d ? juce::String::fromUTF8(d->s_name) : juce::String();
}

juce::String format(const char *pattern, ...)
{
    // Text beyond 511 bytes is cut by vsnprintf. The result is decoded as UTF-8 because the
    // patterns hold the Δ sign and descriptions may hold other such characters.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return juce::String::fromUTF8(text);
}

}  // namespace

// Modes run clockwise from the top left corner: 0 top left, 1 top, 2 top right, 3 right, 4 bottom
// right, 5 bottom, 6 bottom left, 7 left. A corner gives two flags, so mode 4 yields SnapRight and
// SnapBottom, and a number outside 0 to 7 yields none. SnapWhole is never returned, which is how
// snapBoxes tells sizing from moving.
int SizingPatcherComponentListener::snapFlagsForSizingMode(int mode)
{
    int flags = 0;
    if (mode == 0 || mode == 6 || mode == 7)
        flags |= SnapLeft;
    if (mode == 0 || mode == 1 || mode == 2)
        flags |= SnapTop;
    if (mode == 2 || mode == 3 || mode == 4)
        flags |= SnapRight;
    if (mode == 4 || mode == 5 || mode == 6)
        flags |= SnapBottom;
    return flags;
}

SizingPatcherComponentListener::~SizingPatcherComponentListener()
{
    // The timer stops first, so its callback cannot run on guides that are being taken down. A
    // time of 0 skips the fade that endGesture gives them.
    stopTimer();
    removeBubble();
    AlignmentGuideComponent::remove(verticalGuide, 0);
    AlignmentGuideComponent::remove(horizontalGuide, 0);
}

MyBubbleMessageComponent *SizingPatcherComponentListener::getBubble() const { return bubble.getComponent(); }

void SizingPatcherComponentListener::removeBubble() { layout_bubble_remove(bubble); }

void SizingPatcherComponentListener::makeAssistanceComponent() { layout_bubble_make(bubble); }

// Common start of moving and sizing. The timer may still be running from an earlier key step, and
// if left alone it would fire during this gesture and remove the new guides. The mouse flag stored
// here governs the rest of the gesture: the snap distance, whether boxes are really shifted, and
// how the guides leave.
void SizingPatcherComponentListener::beginGesture(PatcherComponent *c, bool mouse)
{
    canvas = c;
    stopTimer();
    AlignmentGuideComponent::remove(verticalGuide, 0);
    AlignmentGuideComponent::remove(horizontalGuide, 0);
    byMouse = mouse;
    if (layout_bubbles_on())
        makeAssistanceComponent();
}

void SizingPatcherComponentListener::moveBoxBegin(PatcherComponent *c, bool mouse)
{
    // Option held as a drag of boxes begins duplicates them: it inverts no
    // snapping until it is released.
    if (mouse)
        c->setOptionLatch(true);
    beginGesture(c, mouse);
    moving = true;
}

void SizingPatcherComponentListener::sizeBoxBegin(PatcherComponent *c, bool mouse)
{
    beginGesture(c, mouse);
    sizing = true;
}

// Leaves the guides, the timer and the mouse flag alone, because sizedOpenRect does no snapping
// and draws no guides.
void SizingPatcherComponentListener::sizeOpenRectBegin(PatcherComponent *c)
{
    canvas = c;
    if (layout_bubbles_on())
        makeAssistanceComponent();
}

void SizingPatcherComponentListener::readout(PatcherComponent *c, const juce::String &text, const char *title,
                                             bool bubbleAllowed, const t_rect &span)
{
    // Kept whichever way the text is shown. If the bubble is not allowed, switched off or already
    // gone, the text goes to the clue instead, and only there is the title used.
    lastReadout = text;
    if (bubbleAllowed && layout_bubbles_on() && bubble) {
        showAt(c, span, text);
        return;
    }
    jclue_writetext(0, juce::translate(title).toRawUTF8(), text.toRawUTF8());
}

// Runs after the boxes have been moved: picks one reference box, lets snapBoxes correct all moving
// boxes by that box's shift, then reports how far the reference has come since the gesture began.
void SizingPatcherComponentListener::movedBox(PatcherComponent *c)
{
    std::vector<t_atom> atoms = movingAtoms(c);
    if (atoms.empty())
        return;
    t_object *view = c->getView(), *patcher = c->getPatcher();
    const long count = static_cast<long>(atoms.size());
    // The span places the readout and finds the nearest box, both only for
    // the mouse: a key's step is told in the last readout alone.
    t_rect span{};
    if (byMouse)
        jpatcher_boxspan(patcher, view, count, atoms.data(), &span);
    t_object *reference = nullptr;
    if (byMouse) {
        // A mouse move needs a box under the hover target, or there is neither snapping nor
        // readout. When that box is not selected, the moving box nearest to the span's origin
        // stands in for it.
        BoxComponent *hovered = hoverBox(c);
        if (!hovered)
            return;
        if (hovered->isSelected())
            reference = hovered->getBox();
        else
            jpatcher_nearestbox(patcher, view, count, atoms.data(), &reference, span.x, span.y);
    } else {
        reference = static_cast<t_object *>(atom_getobj(atoms.data()));
    }
    if (!reference)
        return;
    snapBoxes(c, count, atoms.data(), reference, SnapMove);

    BoxComponent *rc = c->boxComponentFromBox(reference);
    t_rect r{};
    // Read after snapBoxes, so the figures include the snap. A box that started at x 100, was
    // dragged to 148 and snapped to 150 reports Δx 50. The casts drop fractions towards zero, so
    // 49.6 shows as 49.
    jbox_get_rect_for_view(reference, view, &r);
    const int dx = static_cast<int>(r.x - (rc ? startOf(rc, PatcherComponent::PROP_START_X) : 0));
    const int dy = static_cast<int>(r.y - (rc ? startOf(rc, PatcherComponent::PROP_START_Y) : 0));
    const juce::String text = count == 1 ? format("%s\nΔx: %d Δy: %d, x: %d y: %d",
                                                  descriptionOf(reference).toRawUTF8(), dx, dy, static_cast<int>(r.x),
                                                  static_cast<int>(r.y))
                                         : format("Δx: %d Δy: %d", dx, dy);
    if (byMouse)
        readout(c, text, count > 1 ? "Move Objects" : "Move Object", true, span);
    else
        lastReadout = text;
}

// Works like movedBox, except that without a hovered box only the snapping is skipped and the
// readout still appears.
void SizingPatcherComponentListener::sizedBox(PatcherComponent *c)
{
    std::vector<t_atom> atoms = movingAtoms(c);
    if (atoms.empty())
        return;
    t_object *view = c->getView(), *patcher = c->getPatcher();
    const long count = static_cast<long>(atoms.size());
    t_rect span{};
    jpatcher_boxspan(patcher, view, count, atoms.data(), &span);
    BoxComponent *hovered = hoverBox(c);
    if (hovered)
        snapBoxes(c, count, atoms.data(), hovered->getBox(), snapFlagsForSizingMode(c->getSizingMode()));

    // The atoms were not empty, so there is a first moving box. Its change of size speaks for all
    // of them when several are sized.
    BoxComponent *first = c->getMovingBoxes().getFirst();
    t_object *box = first->getBox();
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    const int dw = static_cast<int>(r.width - startOf(first, PatcherComponent::PROP_START_WIDTH));
    const int dh = static_cast<int>(r.height - startOf(first, PatcherComponent::PROP_START_HEIGHT));
    const std::string description = descriptionOf(box).toStdString();
    juce::String text;
    // Δh is told for several boxes or for one that grows both ways. Any other single box shows
    // just Δw with its resulting width and height.
    if (count > 1)
        text = format("Δw: %d Δh: %d", dw, dh);
    else if (jbox_get_growboth(box))
        text = format("%s\nΔw: %d Δh: %d, w: %d h: %d", description.c_str(), dw, dh, static_cast<int>(r.width),
                      static_cast<int>(r.height));
    else
        text = format("%s\nΔw: %d, w: %d h: %d", description.c_str(), dw, static_cast<int>(r.width),
                      static_cast<int>(r.height));
    readout(c, text, count > 1 ? "Size Objects" : "Size Object", true, span);
}

void SizingPatcherComponentListener::sizedOpenRect(PatcherComponent *c)
{
    t_object *patcher = c->getPatcher();
    double rect[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(patcher, gensym("openrect"), 4, rect);
    const auto &g = c->getMouseGesture();
    double w = rect[2];
    const double h = rect[3];
    // While the device width is being dragged, it replaces the width of the open rectangle in the
    // figures, and the start value in startRect is subtracted from it.
    if (g.sizeDevice)
        w = object_attr_getfloat(patcher, gensym("devicewidth"));
    const int dw = static_cast<int>(w - g.startRect[2]), dh = static_cast<int>(h - g.startRect[3]);
    juce::String text;
    if (g.sizeWidth && g.sizeHeight)
        text = format("Δw: %d Δh: %d, w: %d h: %d", dw, dh, static_cast<int>(w), static_cast<int>(h));
    else if (g.sizeWidth && g.sizeDevice)
        text = format("Δw: %d, w: %d", dw, static_cast<int>(w));
    else if (g.sizeWidth)
        text = format("Δw: %d, w: %d h: %d", dw, static_cast<int>(w), static_cast<int>(h));
    else
        text = format("Δh: %d, w: %d h: %d", dh, static_cast<int>(w), static_cast<int>(h));
    // Places the readout at the bottom right corner of the rectangle, in an area of at most 100 by
    // 100. For 640 by 480 that is x 540, y 380, 100 wide and 100 high; a width of 80 gives x 0 and
    // width 80.
    const t_rect at{w > 100 ? w - 100 : 0, h > 100 ? h - 100 : 0, w > 100 ? 100 : w, h > 100 ? 100 : h};
    readout(c, text, "Initial Window Size", true, at);
}

void SizingPatcherComponentListener::endGesture(PatcherComponent *)
{
    if (layout_bubbles_on())
        removeBubble();
    else
        jclue_clear();
    // After a mouse gesture the guides fade at once. After a key step they stay for guideTime and
    // timerCallback fades them, unless beginGesture stops the timer because another gesture came
    // first.
    if (byMouse) {
        AlignmentGuideComponent::remove(verticalGuide, PatcherComponent::s_boxfadetime);
        AlignmentGuideComponent::remove(horizontalGuide, PatcherComponent::s_boxfadetime);
    } else {
        startTimer(guideTime);
    }
}

void SizingPatcherComponentListener::moveBoxEnd(PatcherComponent *c)
{
    endGesture(c);
    moving = false;
}

void SizingPatcherComponentListener::sizeBoxEnd(PatcherComponent *c)
{
    endGesture(c);
    sizing = false;
}

void SizingPatcherComponentListener::sizeOpenRectEnd(PatcherComponent *)
{
    if (layout_bubbles_on())
        removeBubble();
    else
        jclue_clear();
}

void SizingPatcherComponentListener::timerCallback()
{
    // A JUCE timer repeats until it is stopped, and this one is meant to fire once per key step.
    stopTimer();
    AlignmentGuideComponent::remove(verticalGuide, PatcherComponent::s_boxfadetime);
    AlignmentGuideComponent::remove(horizontalGuide, PatcherComponent::s_boxfadetime);
}

void SizingPatcherComponentListener::showAt(PatcherComponent *c, const t_rect &rect, const juce::String &text)
{
    layout_bubble_show(c, bubble.getComponent(), rect, text);
}

// Works on the four edges of the reference box. The object rules and then the grid adjust L, T, R
// and B; the differences from the starting edges, limited by the flags, become the shifts dL, dT,
// dR and dB. Guides are drawn from these, and for the mouse the same shifts are applied to each
// moving box, so a group keeps its arrangement when moved.
void SizingPatcherComponentListener::snapBoxes(PatcherComponent *c, long count, t_atom *boxes, t_object *reference,
                                               int flags)
{
    // The distance handed to each search. A key step passes 0, since it shows what lines up but
    // shifts no box.
    const double t = byMouse ? 3 : 0;
    const double m = static_cast<double>(PatcherComponent::s_boxsnapmargin);
    bool grid = false, objects = false;
    c->getEffectiveSnapSettings(grid, objects);
    // The last step's guides go before the settings are tested, so switching snapping off in the
    // middle of a drag also clears them.
    AlignmentGuideComponent::remove(verticalGuide, 0);
    AlignmentGuideComponent::remove(horizontalGuide, 0);
    if (!grid && !objects)
        return;
    t_object *patcher = c->getPatcher(), *view = c->getView();
    t_symbol *kind = rectKind(c);
    t_rect r{};
    jbox_get_rect_for_view(reference, view, &r);
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    double L = x, T = y, R = x + w, B = y + h;
    // Set for a move, where an edge that snaps takes the opposite edge with it and the size stays.
    // When sizing, only the dragged edge follows.
    const bool whole = (flags & SnapWhole) != 0;
    t_object *foundH = nullptr, *foundV = nullptr;
    double snapX = 0, snapY = 0;
    long connection = -1;
    long isDest = 0;
    double nearX = 0, nearY = 0, farX = 0, farY = 0;

    if (objects) {
        // One pass over the boxes: the neighbours (meeting the reference
        // grown by 10), and the candidates, every box not moving that may
        // lie in the visible area (the snapping keeps only those), so each
        // search below looks at what is in sight and not at the whole
        // patcher.
        std::vector<t_atom> neighbours, candidates;
        {
            t_rect own{};
            jbox_get_rect_for_sym(reference, kind, &own);
            t_rect grown{own.x - 10, own.y - 10, own.width + 20, own.height + 20};
            double vis[4] = {0, 0, 0, 0};
            object_attr_getdouble_array(view, gensym("visiblecanvasrect"), 4, vis);
            // One unit wider than the view on each side: a visible area of 0, 0, 800, 600 becomes
            // -1, -1, 802, 602.
            t_rect sight{vis[0] - 1, vis[1] - 1, vis[2] + 2, vis[3] + 2};
            long n = 0;
            t_atom *all = nullptr;
            // With a count of 0 the call supplies the block of atoms itself, and it has to be
            // freed below.
            if (jpatcher_getboxes(patcher, &n, &all) == 0 && all && n > 0) {
                // A set, so that testing each box of the patcher does not scan the whole list of
                // moving boxes.
                std::unordered_set<t_object *> movingSet;
                for (long j = 0; j < count; ++j)
                    movingSet.insert(static_cast<t_object *>(atom_getobj(boxes + j)));
                for (long i = 0; i < n; ++i) {
                    t_object *b = static_cast<t_object *>(atom_getobj(all + i));
                    t_rect br{};
                    if (!b || movingSet.count(b) || jbox_get_rect_for_sym(b, kind, &br) != 0)
                        continue;
                    if (jgraphics_rectintersectsrect(&br, &grown))
                        neighbours.push_back(all[i]);
                    if (jgraphics_rectintersectsrect(&br, &sight))
                        candidates.push_back(all[i]);
                }
            }
            // The two lists hold copies of the atoms, so they stay usable after the block is gone.
            sysmem_freeptr(all);
        }
        // Looks in one of the two lists for a box whose edge or centre of the given type lies near
        // the point. On a hit the coordinate passed in is moved onto that edge and the box
        // returned; otherwise the result is null and the next rule gets its turn.
        auto snapPoint = [&](double &px, double &py, bool toNeighbours, long type) -> t_object * {
            const std::vector<t_atom> &among = toNeighbours ? neighbours : candidates;
            // None to look at: none found (a count of 0 would mean all).
            if (among.empty())
                return nullptr;
            // The moving boxes are left out of both lists already: naming
            // them to be left out again had each search look up every one
            // (a thousand at a nudge of a large selection) by name.
            return jpatcher_snappointtoobject(patcher, view, &px, &py, long(among.size()),
                                              const_cast<t_atom *>(among.data()), t, 0, nullptr, type);
        };

        // Horizontally, the first rule that finds a box ends the search.
        if (!c->getPresentation()) {
            // Tried first, and not in presentation: if a patch cord of the reference can be made
            // straight, its result takes the place of all horizontal searches and of the grid on
            // that axis.
            jpatcher_snapobjecttoconnection(patcher, reference, count, boxes, (flags & SnapRight) ? 3 : 1,
                                            whole ? 1 : 0, t, &connection, &nearX, &nearY, &isDest, &farX, &farY);
            if (connection >= 0) {
                // How far the reference's end of the cord must travel sideways to stand in line
                // with the other end.
                const double d = farX - nearX;
                const long ins = jbox_numinlets(reinterpret_cast<t_jbox *>(reference));
                const long outs = jbox_numoutlets(reinterpret_cast<t_jbox *>(reference));
                const double cnt = static_cast<double>(isDest ? ins : outs);
                const double k = static_cast<double>(connection);
                // A move shifts both edges by d. Sizing has to account for evenly spread inlets or
                // outlets: number k of cnt sits at k / (cnt - 1) of the width. With 5 inlets, k 2
                // and d 3, the right edge moves 3 * 4 / 2 = 6, and the middle inlet moves half of
                // that, 3. Number 0 sits on the left edge and cannot be moved this way.
                if (whole) {
                    L += d;
                    R += d;
                } else if (flags & SnapRight) {
                    // A zero divisor snaps nothing on this axis.
                    if (k != 0)
                        R += d * (cnt - 1) / k;
                } else if (cnt - 1 - k != 0) {
                    // From the left side the share is reversed: with 5 inlets, k 1 and d 3, the
                    // left edge moves 3 * 4 / 3 = 4 and inlet 1 follows by three quarters of it,
                    // 3. The last inlet sits on the fixed right edge, which is the zero divisor
                    // excluded above.
                    L += d * (cnt - 1) / (cnt - 1 - k);
                }
            }
        }
        double py = T;
        if (connection < 0 && (flags & SnapLeft)) {
            double px = L;
            if (t_object *b = snapPoint(px, py, false, JPATCHER_SNAP_LEFT)) {
                foundH = b;
                snapX = px;
                // The other edge is shifted before L is overwritten, because the shift is measured
                // from the old L. With L 98, R 198 and a left edge found at 100, R becomes 200 and
                // then L 100.
                if (whole)
                    R += px - L;
                L = px;
            } else {
                // Centres are compared only when no left edge was found. In a move from 100 to 200
                // the centre is 150, and one found at 152 shifts both edges by 2.
                double cx = L + (R - L) / 2;
                const double before = cx;
                if (t_object *b2 = snapPoint(cx, py, false, JPATCHER_SNAP_HCENTER)) {
                    foundH = b2;
                    snapX = cx;
                    L += cx - before;
                    if (whole)
                        R += cx - before;
                }
            }
        }
        if (connection < 0 && !foundH) {
            double px = R;
            if (t_object *b = snapPoint(px, py, false, JPATCHER_SNAP_RIGHT)) {
                foundH = b;
                snapX = px;
                if (whole)
                    L += px - R;
                R = px;
            }
        }
        // Sets the box to the right of a neighbour with a gap of s_boxsnapmargin. The guide still
        // uses snapX, the neighbour's own edge, and not the edge of the moved box.
        if (connection < 0 && !foundH && !neighbours.empty() && (flags & SnapLeft)) {
            double px = L;
            if (t_object *b = snapPoint(px, py, true, JPATCHER_SNAP_RIGHT)) {
                foundH = b;
                snapX = px;
                const double nl = px + m;
                if (whole)
                    R += nl - L;
                L = nl;
            }
        }
        if (connection < 0 && !foundH) {
            double px = R;
            // The mirror case, stopping the margin short of another box's left edge. It looks
            // among the neighbours if there are any, and otherwise among all candidates in sight.
            if (t_object *b = snapPoint(px, py, !neighbours.empty(), JPATCHER_SNAP_LEFT)) {
                foundH = b;
                snapX = px;
                const double nr = px - m;
                if (whole)
                    L += nr - R;
                R = nr;
            }
        }

        // Vertically the same, without the connection rule.
        double px = L;
        // Same order as above: top edges, then centres, then bottom edges, and last the gaps to
        // other boxes. The x passed along is the L already settled by the horizontal rules.
        if (flags & SnapTop) {
            double qy = T;
            if (t_object *b = snapPoint(px, qy, false, JPATCHER_SNAP_TOP)) {
                foundV = b;
                snapY = qy;
                if (whole)
                    B += qy - T;
                T = qy;
            } else {
                double cy = T + (B - T) / 2;
                const double before = cy;
                if (t_object *b2 = snapPoint(px, cy, false, JPATCHER_SNAP_VCENTER)) {
                    foundV = b2;
                    snapY = cy;
                    T += cy - before;
                    if (whole)
                        B += cy - before;
                }
            }
        }
        if (!foundV) {
            double qy = B;
            if (t_object *b = snapPoint(px, qy, false, JPATCHER_SNAP_BOTTOM)) {
                foundV = b;
                snapY = qy;
                if (whole)
                    T += qy - B;
                B = qy;
            }
        }
        // Sets the box below a neighbour, with the margin between that neighbour's bottom and T.
        if (!foundV && !neighbours.empty() && (flags & SnapTop)) {
            double qy = T;
            if (t_object *b = snapPoint(px, qy, true, JPATCHER_SNAP_BOTTOM)) {
                foundV = b;
                snapY = qy;
                const double nt = qy + m;
                if (whole)
                    B += nt - T;
                T = nt;
            }
        }
        if (!foundV) {
            double qy = B;
            // Sets the box above another one, again choosing the neighbours before the candidates.
            if (t_object *b = snapPoint(px, qy, !neighbours.empty(), JPATCHER_SNAP_TOP)) {
                foundV = b;
                snapY = qy;
                const double nb = qy - m;
                if (whole)
                    T += nb - B;
                B = nb;
            }
        }
    }

    if (grid) {
        // Both corners are put on the grid in copies, and each axis is taken over only if no
        // object or cord has settled it. With a box found vertically and none horizontally, L and
        // R come from the grid while T and B stay.
        double lx = L, ty = T, rx = R, by = B;
        jpatcher_snappointtogrid(patcher, &lx, &ty);
        jpatcher_snappointtogrid(patcher, &rx, &by);
        if (!foundH && connection < 0) {
            L = lx;
            R = rx;
        }
        if (!foundV) {
            T = ty;
            B = by;
        }
    }

    // An edge that the flags do not name gets no shift, even if a search above changed it.
    double dL = (flags & SnapLeft) ? L - x : 0;
    double dT = (flags & SnapTop) ? T - y : 0;
    double dR = (flags & SnapRight) ? R - (x + w) : 0;
    double dB = (flags & SnapBottom) ? B - (y + h) : 0;
    // Keeps the size in a move. The grid may shift the two corners differently, say 2 for the left
    // edge and -3 for the right; both then move by 2.
    if (whole) {
        dR = dL;
        dB = dT;
    }

    // Guides.
    if (connection >= 0) {
        // The guide of a straightened cord runs down from the outlet's end to the inlet's, leaving
        // out i at each end. For ends at 100 and 140 the gap is 40, i is 4 and the line goes from
        // 104 to 136. A gap of 10 gives i 2, and one of 6 or less gives 0. If the inlet's end is
        // not below the outlet's, no line is drawn.
        const double gx = farX + 4;
        const double g = std::fabs(nearY - farY);
        const double i = g >= 14 ? 4 : std::max(0.0, (g - 6) / 2);
        const double y0 = isDest ? farY + i : nearY + dT + i;
        const double y1 = isDest ? nearY + dT - i : farY - i;
        if (y1 - y0 > 0)
            verticalGuide = std::make_unique<AlignmentGuideComponent>(c, juce::Point<double>(gx, y0),
                                                                      juce::Point<double>(gx, y1));
    }
    auto rectOf = [&](t_object *b) {
        t_rect fr{};
        jbox_get_rect_for_view(b, view, &fr);
        return fr;
    };
    if (foundH) {
        const t_rect fr = rectOf(foundH);
        AlignmentGuideComponent::remove(verticalGuide, 0);
        // Long enough to span both boxes, with the reference at its snapped place. A box found at
        // y 50 and a reference at y 120, both 20 high and dT 0, give a line from 50 to 140.
        verticalGuide = std::make_unique<AlignmentGuideComponent>(
            c, juce::Point<double>(snapX, std::min(fr.y, y + dT)),
            juce::Point<double>(snapX, std::max(fr.y + fr.height, y + h + dB)));
    }
    if (foundV) {
        const t_rect fr = rectOf(foundV);
        horizontalGuide = std::make_unique<AlignmentGuideComponent>(
            c, juce::Point<double>(std::min(fr.x, x + dL), snapY),
            juce::Point<double>(std::max(fr.x + fr.width, x + w + dR), snapY));
    }

    // Applying: by mouse only.
    if (!byMouse || std::fabs(dL) + std::fabs(dT) + std::fabs(dR) + std::fabs(dB) <= 0.5)
        return;
    // The changes of size, both 0 in a move because opposite edges shift alike. Dragging the left
    // edge by -3 gives dW 3, so x goes 3 to the left and the width grows by 3.
    const double dW = dR - dL, dH = dB - dT;
    for (long i = 0; i < count; ++i) {
        t_object *b = static_cast<t_object *>(atom_getobj(boxes + i));
        t_rect br{};
        if (!b || jbox_get_rect_for_view(b, view, &br) != 0)
            continue;
        br.x += dL;
        br.y += dT;
        // A box that may not grow keeps its size, one that grows both ways takes both changes, one
        // with growy keeps its proportions, and the rest change in width only. A growy box of zero
        // width or height also takes the last way, which avoids a division by zero.
        if (!jbox_get_nogrow(b)) {
            if (jbox_get_growboth(b)) {
                br.width += dW;
                br.height += dH;
            } else if (jbox_get_growy(b) && br.width > 0 && br.height > 0) {
                // The larger change leads and the other side follows. A box of 100 by 50 with dW
                // 10 and dH 0 becomes 110 wide and 110 * 50 / 100 = 55 high. The following side is
                // computed first, since it needs the old value of the leading one.
                if (std::fabs(dW) > std::fabs(dH)) {
                    const double nw = br.width + dW;
                    br.height = nw * br.height / br.width;
                    br.width = nw;
                } else {
                    const double nh = br.height + dH;
                    br.width = nh * br.width / br.height;
                    br.height = nh;
                }
            } else {
                br.width += dW;
            }
        }
        // A box whose component holds a start font size has its font scaled along with the
        // rectangle; for others, and for a box without a component, just the rectangle is set.
        BoxComponent *bc = c->boxComponentFromBox(b);
        if (bc && bc->getProperties().contains(PatcherComponent::PROP_START_FONTSIZE))
            jbox_setrect_scalefontsize(reinterpret_cast<t_jbox *>(b), kind, &br);
        else
            jbox_set_rect_for_sym(b, kind, &br);
    }
}
