/*
 * Sorts the boxes of a canvas by what mapping can do with each, paints a veil with openings from
 * that sorting, and turns clicks into a learning parameter, a context menu or a newly enabled
 * parameter. enableMapping stores the source and colour that paint reads, then fades or repaints.
 * The sorting is not kept: paint asks about each box afresh, so a repaint is enough to show a
 * change. Clicks go through boxUnder, which may find a box of a patcher nested in a holder, so
 * mouseDown works with that box's own canvas and patcher.
 */
#include "ui/canvas/ParameterMappingOverlay.h"

#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "patcher/mappingqueries.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/canvas/PatcherViewport.h"
#include "ui/canvas/ZoomableComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

// The event context a click that makes a box a parameter runs in.
constexpr long kMappingContextFlags = 0x1000;

// A negative amount shrinks, and the size stops at 0: a width of 100 by -3 becomes 94, while a
// width of 4 becomes 0 instead of -2.
juce::Rectangle<int> grown(juce::Rectangle<int> r, int by)
{
    return {r.getX() - by, r.getY() - by, juce::jmax(0, r.getWidth() + 2 * by), juce::jmax(0, r.getHeight() + 2 * by)};
}

// A box's object is a parameter whose name is mapped for the source.
bool box_mapped(t_object *patcher, t_object *box, t_symbol *source)
{
    if (!box || !source || source == sym(""))
        return false;
    t_symbol *name = parameter_api_getparamname(patcher, box);
    return name && name != sym("") && parameter_map_ismapped(patcher, source, name) != 0;
}

// Folds the different ways of having no name into null, so callers need a single test.
t_symbol *paramname(t_object *patcher, t_object *box)
{
    t_symbol *name = box ? parameter_api_getparamname(patcher, box) : nullptr;
    return name && name != sym("") ? name : nullptr;
}

}  // namespace

namespace {

// A patcher inside a hosted device: the host shows its mappings itself.
bool in_hosted_device(t_object *patcher)
{
    // The method is looked up before it is called, so a patcher without it simply counts as not
    // hosted.
    return patcher && zgetfn(patcher, sym("isinkivtilde")) && object_method(patcher, sym("isinkivtilde"));
}

}  // namespace

ParameterMappingOverlay::ParameterMappingOverlay(PatcherComponent *c)
    : canvas(c), source(sym("")), paints(!(c && in_hosted_device(c->getPatcher())))
{
    setOpaque(false);
}

void ParameterMappingOverlay::fadeIn()
{
    // The fade needs a positive time, a parent that is showing and an animator; if one is missing,
    // the overlay appears at once.
    const int ms = PatcherComponent::s_boxfadetime;
    if (ms > 0 && getParentComponent() && getParentComponent()->isShowing())
        if (juce::ComponentAnimator *animator = canvasAnimatorToStart()) {
            animator->fadeIn(this, ms);
            return;
        }
    setAlpha(1.0f);
    setVisible(true);
}

void ParameterMappingOverlay::fadeOut()
{
    // A fade-in still running is cancelled first, or it would go on changing the overlay. The
    // alpha returns to 1 so that a fade cut short leaves no half-transparent overlay behind.
    if (juce::ComponentAnimator *animator = canvasRunningAnimator())
        animator->cancelAnimation(this, false);
    setAlpha(1.0f);
    setVisible(false);
}

void ParameterMappingOverlay::enableMapping(bool on, t_symbol *type, const t_jrgba *c)
{
    // A null colour keeps the one from before. The given alpha is ignored, because paint chooses
    // its own for each layer.
    if (c)
        colour = juce::Colour::fromFloatRGBA(float(c->red), float(c->green), float(c->blue), 1.0f);
    if (on) {
        source = type ? type : sym("");
        if (!isVisible())
            fadeIn();
        else
            repaint();
    } else {
        source = sym("");
        if (isVisible())
            fadeOut();
        else
            repaint();
    }
}

void ParameterMappingOverlay::updateVisibility(bool visible)
{
    // Only the visibility changes here; source and colour stay, so the overlay returns with the
    // same mapping.
    if (visible && !isVisible())
        fadeIn();
    else if (!visible && isVisible())
        fadeOut();
    else
        repaint();
}

void ParameterMappingOverlay::paint(juce::Graphics &g)
{
    if (!paints || !canvas)
        return;
    t_object *patcher = canvas->getPatcher();
    t_object *view = canvas->getView();
    const double z = canvas->getZoomFactor();
    const bool presentation = canvas->getPresentation(), locked = canvas->getLocked();
    BoxComponent *focus = canvas->getLearningFocusBox();
    juce::RectangleList<int> clear, holes;
    std::vector<juce::Rectangle<int>> marks, candidates;
    juce::Rectangle<int> focusRect;
    int focusWidth = 0;
    for (BoxComponent *b : canvas->getBoxComponents()) {
        // Boxes the canvas does not show in its present mode are left out: those outside the
        // presentation, and hidden ones while locked.
        t_object *box = b->getBox();
        if (!box || (presentation && !jbox_get_presentation(box)) || (locked && jbox_get_hidden(box)))
            continue;
        const juce::Rectangle<int> r = getLocalArea(b, b->getLocalBounds());
        // The margin is scaled by the zoom and cut to whole pixels: a margin of 5 at zoom 1.5
        // takes 7 pixels off each side.
        const int m = static_cast<int>(b->getMargin() * z);
        const juce::Rectangle<int> inner(r.getX() + m, r.getY() + m, juce::jmax(0, r.getWidth() - 2 * m),
                                         juce::jmax(0, r.getHeight() - 2 * m));
        if (parameter_api_objectismappable(patcher, box, 0)) {
            if (b == focus) {
                // The learning box clears half its margin as well, which leaves room for the frame
                // drawn around it further down.
                clear.add(grown(r, static_cast<int>(b->getMargin() * z * 0.5)));
                focusRect = inner;
                focusWidth = static_cast<int>(b->getMargin() * z);
            } else {
                clear.add(inner);
            }
            // The mark sits in the top right corner: for a box from x 10 with width 40 it covers
            // 44 to 48, one pixel short of the right edge.
            if (box_mapped(patcher, box, source))
                marks.emplace_back(inner.getX() + inner.getWidth() - 6, inner.getY() + 1, 5, 5);
        } else if (parameter_api_objectismappable(patcher, box, 1)) {
            // Reached only when the stricter question with 0 was answered no, so a box that is
            // already mappable never gets the candidate outline.
            candidates.push_back(inner);
        } else if (b->doesDisplayPatcherView()) {
            t_symbol *cls = jbox_get_kivclass(box);
            // Holders of these two classes add no hole, so the veil covers them.
            if (cls != sym("kiv~") && cls != sym("hkvd~"))
                holes.add(inner);
        }
    }
    // The tint must be filled before the holes join this list, or nested patchers would be tinted
    // too.
    if (!clear.isEmpty()) {
        g.setColour(colour.withMultipliedSaturation(1.5f).withAlpha(0.2f));
        g.fillRectList(clear);
    }
    if (!candidates.empty()) {
        juce::Path outline;
        for (const juce::Rectangle<int> &r : candidates)
            outline.addRectangle(r.toFloat());
        const juce::Colour tint = colour.withMultipliedSaturation(1.5f);
        juce::Path stroked;
        // A fainter solid line goes under the dashes so that the outline stays visible in the
        // gaps. Dashes and gaps grow with the zoom, 10 pixels each at zoom 2, while the line stays
        // 4 thick.
        juce::PathStrokeType(4.0f).createStrokedPath(stroked, outline);
        g.setColour(tint.withAlpha(0.45f));
        g.fillPath(stroked);
        const float dash = float(5.0 * z);
        const float lengths[4] = {dash, dash, dash, dash};
        juce::Path dashed;
        juce::PathStrokeType(4.0f).createDashedStroke(dashed, outline, lengths, 4);
        g.setColour(tint.withAlpha(0.7f));
        g.fillPath(dashed);
    }
    // The rectangle is empty when no learning box was met in the loop. With a focusWidth of 10 the
    // frame is grown by 2 pixels and drawn 5 thick.
    if (focusRect.getWidth() > 0 && focusRect.getHeight() > 0) {
        const int by = static_cast<int>(0.25 * focusWidth);
        g.setColour(colour.withMultipliedSaturation(0.6f));
        g.drawRect(grown(focusRect, by).toFloat(), float(focusWidth * 0.5));
    }
    if (!marks.empty()) {
        g.setColour(colour.darker(0.4f).withAlpha(0.8f));
        for (const juce::Rectangle<int> &r : marks)
            g.fillRect(r);
    }
    // The veil leaves the clear boxes and the holders showing patchers
    // (whose own overlays veil them), and covers a candidate's outline.
    clear.clipTo(grown(getLocalBounds(), -3));
    clear.add(holes);
    // Growing by 2 takes in the outer half of the 4 pixel outline. Subtracting comes last, so a
    // candidate is veiled even where it overlaps a clear box.
    for (const juce::Rectangle<int> &r : candidates)
        clear.subtract(grown(r, 2));
    {
        // The exclusions last only for this scope; the frame below needs the full clip region
        // back.
        juce::Graphics::ScopedSaveState state(g);
        for (const juce::Rectangle<int> &r : clear)
            g.excludeClipRegion(r);
        g.setColour(juce::Colours::whitesmoke.withAlpha(0.5f));
        g.fillRect(getLocalBounds());
    }
    // Only the top view gets a frame, not the views nested in it. The stroke is centred on the
    // edge, so 3 of its 6 pixels fall inside, the same 3 that the clear region was kept away from.
    if (view && patcherview_get_topview(view) == view) {
        juce::Path frame;
        frame.addRectangle(getLocalBounds().toFloat());
        g.setColour(colour.withMultipliedSaturation(0.5f));
        g.strokePath(frame, juce::PathStrokeType(6.0f));
    }
}

BoxComponent *ParameterMappingOverlay::boxUnder(juce::Point<int> point)
{
    PatcherContentComponent *content = canvas ? canvas->getContentComponent() : nullptr;
    if (!content)
        return nullptr;
    // Overlays (this one, and those of patchers inside holders) stop
    // taking clicks while the point is looked up, and take them again.
    std::vector<juce::Component::SafePointer<ParameterMappingOverlay>> passed{this};
    // getComponentAt skips components that do not intercept clicks; without this the overlay would
    // find itself.
    setInterceptsMouseClicks(false, false);
    BoxComponent *found = nullptr;
    const juce::Point<int> at = content->getLocalPoint(this, point);
    // Each nested overlay that is hit is switched off and the lookup repeated, until something
    // else is hit. The bound keeps the loop finite; reaching it gives null.
    for (int depth = 0; depth < 64; ++depth) {
        juce::Component *hit = content->getComponentAt(at);
        if (auto *inner = dynamic_cast<ParameterMappingOverlay *>(hit)) {
            inner->setInterceptsMouseClicks(false, false);
            passed.emplace_back(inner);
            continue;
        }
        // The hit may be a child deep inside a box, so the search climbs to the nearest box
        // component. A box in a nested patcher is therefore found before its holder.
        for (juce::Component *c = hit; c && c != content; c = c->getParentComponent())
            if (auto *b = dynamic_cast<BoxComponent *>(c)) {
                // An empty place inside a holder maps nothing.
                found = b->doesDisplayPatcherView() ? nullptr : b;
                break;
            }
        break;
    }
    // Every overlay switched off above must be restored, or it would stay deaf to clicks.
    for (auto &o : passed)
        if (o)
            o->setInterceptsMouseClicks(true, true);
    return found;
}

void ParameterMappingOverlay::showContextMenu(BoxComponent *b, const juce::MouseEvent &e)
{
    PatcherComponent *owner = b ? b->findParentComponentOfClass<PatcherComponent>() : nullptr;
    t_object *view = owner ? owner->getView() : nullptr;
    t_jmenu *menu = jmenu_lookup(sym("boxmappingcontextmenu"));
    if (!view || !b->getBox() || !menu)
        return;
    // The view holds the clicked box only while the popup call runs, so that the menu's items can
    // tell which box they concern; it is cleared afterwards. The view is that of the box's own
    // canvas, which may be a nested one.
    object_attr_setobj(view, sym("mapping_ctx_box"), b->getBox());
    const juce::Point<int> screen = e.getScreenPosition();
    object_method(view, sym("popupmenu"), menu, reinterpret_cast<void *>(static_cast<t_ptr_int>(screen.x)),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(screen.y)));
    object_attr_setobj(view, sym("mapping_ctx_box"), nullptr);
}

void ParameterMappingOverlay::mouseDown(const juce::MouseEvent &e)
{
    // The menu and the calls below can lead to this overlay's deletion, so each later repaint
    // checks this pointer first.
    juce::Component::SafePointer<ParameterMappingOverlay> self(this);
    t_object *patcher = canvas ? canvas->getPatcher() : nullptr;
    BoxComponent *b = boxUnder(e.getPosition());
    if (e.mods.isPopupMenu()) {
        if (b)
            showContextMenu(b, e);
        if (self)
            repaint();
        return;
    }
    if (patcher && b) {
        t_object *box = b->getBox();
        PatcherComponent *owner = b->findParentComponentOfClass<PatcherComponent>();
        // A nested box belongs to another patcher than this canvas's, and its parameter name has
        // to be looked up there.
        t_object *boxPatcher = owner ? owner->getPatcher() : patcher;
        const juce::ModifierKeys m = e.mods;
        const bool none = !m.isShiftDown() && !m.isCtrlDown() && !m.isAltDown() && !m.isCommandDown();
        if (none) {
            // A plain click on a box without a parameter name does not return here; it goes on to
            // the context menu at the end.
            if (t_symbol *name = paramname(boxPatcher, box)) {
                parameter_map_setlearning_forparameter(boxPatcher, name);
                if (self)
                    repaint();
                return;
            }
        } else if (m.isCommandDown()) {
            if (parameter_api_objectismappable(boxPatcher, box, 1) && owner && owner->getController()) {
                t_object *object = jbox_get_object(box);
                // The attribute is set only while it is off, so a box that is already a parameter
                // goes straight to learning.
                if (object && object_attr_getlong(object, sym("parameter_enable")) == 0) {
                    t_atom target, value;
                    atom_setobj(&target, box);
                    atom_setlong(&value, 1);
                    eventcontext_begin(EVENTCONTEXT_KIND_MAPPING, kMappingContextFlags, 0, boxPatcher);
                    jpatchercontroller_setattr(owner->getController(), 1, &target, sym("parameter_enable"), -1, 1,
                                               &value);
                    eventcontext_end();
                }
                // The name is read after the attribute was set, since the box may have had none
                // before. If there is still none, the context menu opens instead.
                if (t_symbol *name = paramname(boxPatcher, box)) {
                    parameter_map_setlearning_forparameter(boxPatcher, name);
                    if (self)
                        repaint();
                    return;
                }
            }
        }
    }
    // What remains are boxes that no branch above handled, which get the menu, and empty ground,
    // which passes null in place of a learning parameter's name.
    if (b)
        showContextMenu(b, e);
    else if (patcher)
        parameter_map_setlearning_forparameter(patcher, nullptr);
    if (self)
        repaint();
}
