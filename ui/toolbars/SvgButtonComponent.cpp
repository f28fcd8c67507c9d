/*
 * Draws an SVG picture as a button whose colours are replaced according to its mouse and value
 * state. Loading copies the picture and builds a remapper on the copy; paint collects the owner's
 * colour pairs for the current state and makes a recoloured copy only when those pairs differ from
 * the last ones used. Mouse handlers repaint and notify the owner, whose reaction may delete the
 * button, so nothing may touch members after a notification without a check. Hover and tooltips
 * are passed to the enclosing box, and a drag carries a text description of the owner.
 */
#include "ui/toolbars/SvgButtonComponent.h"

#include <algorithm>
#include <cmath>

#include "kernel/base/symcache.h"
#include "graphics/text/jsvg_internal.h"
#include "kiv/registry.h"
#include "ui/drag/jdrag_internal.h"
#include "ui/view/BoxComponent.h"

namespace {

// Components are clamped to 0..1 before scaling, so an out-of-range value cannot wrap in the byte:
// 0.5 gives 128, 1.3 gives 255.
juce::Colour to_colour(const t_jrgba &c)
{
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

// Appends source then target, so the vector always grows by two and paint can read it in steps of
// two.
void add_table(std::vector<juce::uint32> &pairs, const t_svgremaptable &table)
{
    for (long i = 0; i < table.count && i < kSvgRemapPairs; ++i) {
        pairs.push_back(to_colour(table.source[i]).getARGB());
        pairs.push_back(to_colour(table.target[i]).getARGB());
    }
}

}  // namespace

SvgButtonComponent::SvgButtonComponent(t_svgcolor *o, t_object *v, t_symbol *name) : owner(o), view(v), filename(name)
{
    setMouseClickGrabsKeyboardFocus(false);
    loadFile(name);
}

SvgButtonComponent::~SvgButtonComponent() { stopTimer(); }

void SvgButtonComponent::loadFile(t_symbol *name)
{
    if (!name)
        return;
    juce::Drawable *cached = nullptr;
    if (name != KIV_SYM(""))
        jsvg_load_drawable(name, &cached);
    filename = name;
    // When nothing was loaded the previous picture stays on show, although filename already holds
    // the new name.
    if (!cached)
        return;
    // The remapper was built on the old drawable, so it and its output go before that drawable is
    // replaced.
    remapped.reset();
    remapper.reset();
    drawable = cached->createCopy();
    if (drawable)
        remapper = std::make_unique<DrawableRemapper>(*drawable);
}

void SvgButtonComponent::dropPicture()
{
    remapped.reset();
    remapper.reset();
    drawable.reset();
}

// Returns whether the value changed; an equal value costs no repaint. The owner is not notified.
bool SvgButtonComponent::setValue(int v)
{
    if (v == value)
        return false;
    value = v;
    repaint();
    return true;
}

void SvgButtonComponent::setDrawContentArea(bool on)
{
    drawContentArea = on;
    repaint();
}

// Switching either way restarts from full opacity, so a stopped button is never left half faded.
void SvgButtonComponent::setPulsate(bool on)
{
    opacity = 1.0f;
    pulseStep = 0.05f;
    if (on)
        startTimer(50);
    else
        stopTimer();
    repaint();
}

void SvgButtonComponent::timerCallback()
{
    opacity -= pulseStep;
    // Kept on the steps of 0.05 from 1.0, so that the turns come at 0.5
    // and 1.0 exactly however long it pulsates.
    opacity = std::round(opacity * 20.0f) / 20.0f;
    // Reversing the step at both ends makes a triangle wave: ten ticks of 50 ms from 1.0 down to
    // 0.5, ten back up.
    if (opacity <= 0.5f || opacity >= 1.0f)
        pulseStep = -pulseStep;
    repaint();
}

int SvgButtonComponent::chosenState() const
{
    const t_svgremaptable *tables = svgcolor_table(owner, 0);
    if (!tables)
        return SVGREMAP_OFF;
    return svgcolor_choosestate(tables, isMouseButtonDown(), isMouseOver(), value != 0);
}

// Global pairs come first, then those of the chosen state. The order matters, as paint compares
// whole vectors and adds the maps in this sequence.
std::vector<juce::uint32> SvgButtonComponent::currentPairs() const
{
    std::vector<juce::uint32> pairs;
    if (const t_svgremaptable *global = svgcolor_table(owner, SVGREMAP_GLOBAL))
        add_table(pairs, *global);
    if (const t_svgremaptable *state = svgcolor_table(owner, chosenState()))
        add_table(pairs, *state);
    return pairs;
}

// A 40 by 24 button with border 2 gives 36 by 20, or 20 by 20 when kept square. A border too wide
// for the button gives zero size, and paint then draws nothing.
juce::Rectangle<float> SvgButtonComponent::targetArea() const
{
    const float b = static_cast<float>(svgcolor_bordersize(owner));
    float w = std::max(0.0f, static_cast<float>(getWidth()) - 2 * b);
    float h = std::max(0.0f, static_cast<float>(getHeight()) - 2 * b);
    if (keepSquare)
        w = h = std::min(w, h);
    return {b, b, w, h};
}

void SvgButtonComponent::paint(juce::Graphics &g)
{
    if (!drawable || !remapper)
        return;
    juce::Rectangle<float> bounds = drawable->getDrawableBounds();
    auto *composite = dynamic_cast<juce::DrawableComposite *>(drawable.get());
    const bool content = drawContentArea && composite && !composite->getContentArea().isEmpty();
    if (content)
        bounds = composite->getContentArea();
    const juce::Rectangle<float> area = targetArea();
    if (bounds.isEmpty() || area.isEmpty())
        return;
    std::vector<juce::uint32> pairs = currentPairs();
    // Pulsating changes only the opacity, so its repaints reuse the recoloured copy. The remapper
    // outlives a single paint, hence the clearing of the earlier maps first.
    if (!remapped || pairs != remappedWith) {
        remapper->clearColorMaps();
        for (size_t i = 0; i + 1 < pairs.size(); i += 2)
            remapper->addColorMap(juce::Colour(pairs[i]), juce::Colour(pairs[i + 1]));
        remapped.reset(remapper->createRemappedCopy());
        remappedWith = std::move(pairs);
    }
    juce::Drawable *copy = remapped.get();
    if (!copy)
        return;
    const juce::RectanglePlacement placement(juce::RectanglePlacement::centred);
    if (content) {
        juce::Graphics::ScopedSaveState saved(g);
        g.addTransform(placement.getTransformToFit(bounds, area));
        // Clipping follows the transform, so the rectangle is in the drawable's own coordinates
        // and hides whatever lies outside the content area.
        g.reduceClipRegion(bounds.getSmallestIntegerContainer());
        copy->draw(g, opacity);
    } else {
        copy->drawWithin(g, area, placement, opacity);
    }
}

// ---- The mouse -----------------------------------------------------------------------------

// The box shows its hover state for the mouse over the button too.
void SvgButtonComponent::passOn(const juce::MouseEvent &e, bool enter)
{
    auto *box = findParentComponentOfClass<BoxComponent>();
    if (!box)
        return;
    const juce::MouseEvent relative = e.getEventRelativeTo(box);
    if (enter)
        box->mouseEnter(relative);
    else
        box->mouseExit(relative);
}

void SvgButtonComponent::mouseEnter(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<SvgButtonComponent> self(this);
    object_notify(owner, KIV_SYM("mouseenter"), nullptr);
    // The owner's handler may have deleted this button; only the local safe pointer can tell.
    if (!self)
        return;
    repaint();
    passOn(e, true);
}

void SvgButtonComponent::mouseExit(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<SvgButtonComponent> self(this);
    // Repaints before notifying, so that only the hand-over to the box needs the check.
    repaint();
    object_notify(owner, KIV_SYM("mouseleave"), nullptr);
    if (self)
        passOn(e, false);
}

void SvgButtonComponent::mouseDown(const juce::MouseEvent &)
{
    repaint();
    object_notify(owner, KIV_SYM("mousedown"), nullptr);
}

void SvgButtonComponent::mouseUp(const juce::MouseEvent &e)
{
    // The value flips before the notification, so a handler that reads it gets the new state.
    if (toggleMode)
        value = value ? 0 : 1;
    repaint();
    if (!e.mouseWasDraggedSinceMouseDown())
        object_notify(owner, KIV_SYM("mouseup"), nullptr);
}

// An empty string means there is nothing to drag, and mouseDrag then starts no drag.
juce::String SvgButtonComponent::dragDescription() const
{
    if (!svgcolor_draggable(owner))
        return {};
    t_jdrag *drag = jdrag_new();
    if (!drag)
        return {};
    jdrag_addsource(drag, reinterpret_cast<t_object *>(owner), nullptr);
    const char *text = jdrag_tostring(drag);
    return text ? juce::String::fromUTF8(text) : juce::String();
}

juce::Image SvgButtonComponent::dragImage()
{
    // An image needs at least one pixel each way, even for a button of zero size.
    juce::Image image(juce::Image::ARGB, std::max(1, getWidth()), std::max(1, getHeight()), true);
    {
        juce::Graphics g(image);
        // The backing fill shows through the transparent parts of the picture; the alpha reduction
        // afterwards fades both together.
        g.fillAll(juce::Colour(83, 88, 95));
        paintEntireComponent(g, false);
    }
    image.multiplyAllAlphas(0.9f);
    return image;
}

void SvgButtonComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (!e.mouseWasDraggedSinceMouseDown())
        return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // Drag events keep arriving while a drag runs, so an active one must not be started again.
    if (!container || container->isDragAndDropActive())
        return;
    const juce::String description = dragDescription();
    if (description.isEmpty())
        return;
    // The offset runs from the mouse to the image's corner: a grab at (10, 4) gives (-10, -4),
    // which keeps the image under the pointer where the button was held.
    const juce::Point<int> offset = -e.getPosition();
    container->startDragging(description, this, juce::ScaledImage(dragImage()), true, &offset, &e.source);
}

// ---- Tips: the box's ------------------------------------------------------------------------

juce::String SvgButtonComponent::getTooltip()
{
    auto *box = findParentComponentOfClass<BoxComponent>();
    return box ? box->getTooltip() : juce::String();
}

int SvgButtonComponent::getDelayBeforeTipAppears()
{
    auto *box = findParentComponentOfClass<BoxComponent>();
    return box ? box->getDelayBeforeTipAppears() : 0;
}

// Without an enclosing box the bounds stay as the caller set them.
void SvgButtonComponent::updateTooltipBounds(const juce::String &tip, juce::Point<int> position,
                                             juce::Rectangle<int> area, juce::Rectangle<int> &bounds)
{
    if (auto *box = findParentComponentOfClass<BoxComponent>())
        box->updateTooltipBounds(tip, position, area, bounds);
}
