// The canvas's tips (only the hints of boxes, and only while locked: an
// unlocked canvas is for editing) and the marks its content draws over the
// layers.
#include "graphics/display/display.h"
#include "kiv/jpatcherapi.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

// The frontmost box component of the layer under the screen point whose box
// has a hint and shows in the mode.
BoxComponent *hinted_box_at(juce::Component *layer, juce::Point<float> screen, bool presentation)
{
    for (int i = layer->getNumChildComponents(); --i >= 0;) {
        auto *box = dynamic_cast<BoxComponent *>(layer->getChildComponent(i));
        if (!box)
            continue;
        const juce::Point<float> p = box->getLocalPoint(nullptr, screen);
        if (p.x < 0 || p.y < 0 || p.x >= box->getWidth() || p.y >= box->getHeight())
            continue;
        t_symbol *hint = jbox_get_hint(box->getBox());
        if (!hint || !hint->s_name[0] || (presentation && !jbox_get_presentation(box->getBox())))
            continue;
        return box;
    }
    return nullptr;
}

}  // namespace

juce::TooltipClient *PatcherComponent::getTooltipClientForHintObjectUnderMouse()
{
    if (!getLocked() || !kivapp_hasdisplay())
        return nullptr;
    const juce::Point<float> mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    const bool presentation = getPresentation();
    if (BoxComponent *box = hinted_box_at(boxLayer.get(), mouse, presentation))
        return box;
    return hinted_box_at(backgroundBoxLayer.get(), mouse, presentation);
}

juce::String PatcherComponent::getTooltip()
{
    juce::TooltipClient *client = getTooltipClientForHintObjectUnderMouse();
    return client ? client->getTooltip() : juce::String();
}

void PatcherComponent::updateTooltipBounds(const juce::String &tip, juce::Point<int> position,
                                           juce::Rectangle<int> parentArea, juce::Rectangle<int> &bounds)
{
    if (juce::TooltipClient *client = getTooltipClientForHintObjectUnderMouse())
        client->updateTooltipBounds(tip, position, parentArea, bounds);
}

int PatcherComponent::getDelayBeforeTipAppears()
{
    juce::TooltipClient *client = getTooltipClientForHintObjectUnderMouse();
    return client ? client->getDelayBeforeTipAppears() : 0;
}

void PatcherComponent::setRubberBand(bool shown, juce::Rectangle<int> area)
{
    if (shown == rubberBandShown && area == rubberBand)
        return;
    const juce::Rectangle<int> before = rubberBandShown ? rubberBand : juce::Rectangle<int>();
    const juce::Rectangle<int> after = shown ? area : juce::Rectangle<int>();
    rubberBandShown = shown;
    rubberBand = area;
    // Within both bands' insides the band's wash lies over the same
    // pixels before and after (a box whose selection changes there draws
    // itself again): only the rest of the two bands, their edges with it,
    // is drawn again, not the whole band at every move of the mouse.
    juce::RectangleList<int> changed;
    for (const juce::Rectangle<int> &band : {before, after})
        if (!band.isEmpty())
            changed.add(band.expanded(1));
    changed.subtract(before.reduced(1).getIntersection(after.reduced(1)));
    for (const juce::Rectangle<int> &r : changed)
        content->repaint(r);
}

void PatcherComponent::setDragActive(bool active)
{
    if (active == dragActive)
        return;
    dragActive = active;
    content->repaint();
}
