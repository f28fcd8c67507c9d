#include "ui/canvas/PatcherContentComponent.h"

#include <cmath>

#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"

PatcherContentComponent::PatcherContentComponent(PatcherComponent *c) : canvas(c)
{
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setFocusContainerType(FocusContainerType::focusContainer);
}

// The view's "bgcolor": the patcher's locked or editing background as the
// view is locked or not; white when the view gives none.
void PatcherContentComponent::paint(juce::Graphics &g)
{
    juce::Colour colour = juce::Colours::white;
    if (canvas && canvas->getView()) {
        double rgba[4] = {1, 1, 1, 1};
        auto channel = [](double v) { return std::isnan(v) ? 0.0f : static_cast<float>(juce::jlimit(0.0, 1.0, v)); };
        if (object_attr_getdouble_array(canvas->getView(), gensym("bgcolor"), 4, rgba) == 4)
            colour = juce::Colour::fromFloatRGBA(channel(rgba[0]), channel(rgba[1]), channel(rgba[2]), 1.0f);
    }
    g.fillAll(colour);
}

// The layers always cover the whole content.
void PatcherContentComponent::resized()
{
    for (juce::Component *layer : getChildren())
        layer->setBounds(getLocalBounds());
}

void PatcherContentComponent::mouseMove(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseMove(e);
}

void PatcherContentComponent::mouseEnter(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseEnter(e);
}

void PatcherContentComponent::mouseExit(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseExit(e);
}

void PatcherContentComponent::mouseDown(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseDown(e);
}

void PatcherContentComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseDrag(e);
}

void PatcherContentComponent::mouseUp(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseUp(e);
}

void PatcherContentComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    if (canvas)
        canvas->mouseDoubleClick(e);
}
