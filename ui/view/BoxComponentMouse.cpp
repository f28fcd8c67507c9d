// The mouse over a box component: the canvas hears each event first and
// keeps its hover target; the component keeps its hover highlight. (What
// the box's object is sent of the mouse comes with the box's own mouse
// routing.)
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"

void BoxComponent::mouseEnter(const juce::MouseEvent &event)
{
    if (patcherComponent)
        patcherComponent->mouseEnter(event, this);
}

void BoxComponent::mouseMove(const juce::MouseEvent &event)
{
    if (!patcherComponent)
        return;
    juce::Component::SafePointer<BoxComponent> self(this);
    patcherComponent->mouseMove(event, this);
    if (!self || patcherComponent->getLocked())
        return;
    const bool hover = patcherComponent->getHoverKind() == HitBoxForEditing || event.mods.isShiftDown();
    if (hover != hoverHighlight) {
        hoverHighlight = hover;
        repaint();
    }
}

void BoxComponent::mouseExit(const juce::MouseEvent &event)
{
    jclue_clear();
    juce::Component::SafePointer<BoxComponent> self(this);
    if (patcherComponent)
        patcherComponent->mouseExit(event, this);
    if (self && hoverHighlight) {
        hoverHighlight = false;
        repaint();
    }
}

void BoxComponent::mouseDown(const juce::MouseEvent &) {}
void BoxComponent::mouseDrag(const juce::MouseEvent &) {}
void BoxComponent::mouseUp(const juce::MouseEvent &) {}
void BoxComponent::mouseDoubleClick(const juce::MouseEvent &) {}
void BoxComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w)
{
    juce::Component::mouseWheelMove(e, w);
}
juce::Point<double> BoxComponent::boxPointFromEvent(const juce::MouseEvent &) const { return {}; }
t_atom_long BoxComponent::sendMouseMessage(const juce::MouseEvent &, t_symbol *) { return 0; }
t_atom_long BoxComponent::sendMouseWheelMessage(const juce::MouseEvent &, double, double) { return 0; }
void BoxComponent::sendMultitouchMouseMessage(const juce::MouseEvent &, t_symbol *) {}
void BoxComponent::beginMouseDown(const juce::MouseEvent &) {}
bool BoxComponent::boxWantsDoubleClick() { return false; }
void BoxComponent::removeMouseDownSource(const MouseSource &) {}
void BoxComponent::dropReleasedMouseSources() {}
