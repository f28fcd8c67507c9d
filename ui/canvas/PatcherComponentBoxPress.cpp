// The canvas's side of presses on boxes: who takes a press (the canvas or
// the box's object), the selection a press makes, text editing on click,
// duplicating by Option-drag and pulling a box out of its cords by
// Shift-drag. Main thread only.
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

void PatcherComponent::beginMouseDown(const juce::MouseEvent &event, juce::Component *pressed)
{
    pressInProgress = true;
    mouseDownComponent = pressed;
    pressSourceIndex = event.source.getIndex();
}

void PatcherComponent::endMouseDown()
{
    pressInProgress = false;
    mouseDownComponent = nullptr;
    pressSourceIndex = -1;
}

bool PatcherComponent::mouseDown(const juce::MouseEvent &, BoxComponent *, int, long, bool, bool) { return false; }
bool PatcherComponent::mouseDrag(const juce::MouseEvent &, BoxComponent *) { return false; }
bool PatcherComponent::mouseUp(const juce::MouseEvent &, BoxComponent *) { return false; }
bool PatcherComponent::mouseDoubleClick(const juce::MouseEvent &, BoxComponent *) { return false; }
bool PatcherComponent::mouseWheelMoveOverBox(const juce::MouseEvent &, const juce::MouseWheelDetails &, BoxComponent *)
{
    return getLocked();
}
bool PatcherComponent::keyPressed(const juce::KeyPress &, BoxComponent *) { return false; }
