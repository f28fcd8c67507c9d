// The canvas's own mouse handlers: presses, drags and releases on the
// empty canvas and on patch cords (selection, rubber band, cord segments,
// the opening rectangle's edges, scrolling while dragging).
#include "ui/canvas/PatcherComponent.h"

void PatcherComponent::beginMouseDown(const juce::MouseEvent &e, juce::Component *pressed)
{
    gesture.pressInProgress = true;
    mouseDownComponent = pressed;
    gesture.sourceType = e.source.getType();
    gesture.sourceIndex = e.source.getIndex();
}

bool PatcherComponent::isEventFromPressSource(const juce::MouseEvent &e) const
{
    return gesture.pressInProgress && e.source.getType() == gesture.sourceType &&
           e.source.getIndex() == gesture.sourceIndex;
}

void PatcherComponent::endPress()
{
    mouseDownComponent = nullptr;
    gesture.pressInProgress = false;
    gesture.sourceIndex = -1;
}

void PatcherComponent::grabKeyboardFocus() {}
void PatcherComponent::mouseDown(const juce::MouseEvent &) {}
void PatcherComponent::mouseDrag(const juce::MouseEvent &) {}
void PatcherComponent::mouseUp(const juce::MouseEvent &) {}
void PatcherComponent::mouseEnter(const juce::MouseEvent &) {}
void PatcherComponent::mouseMagnify(const juce::MouseEvent &, float) {}
bool PatcherComponent::canSizeOpenRect(const juce::MouseEvent &, bool &widthEdge, bool &heightEdge, bool &device)
{
    widthEdge = heightEdge = device = false;
    return false;
}
void PatcherComponent::handleClickOnPatchline(const juce::MouseEvent &, PatchlineComponent *, long) {}
void PatcherComponent::handleDragPatchline(const juce::MouseEvent &) {}
void PatcherComponent::handleDragScroll(const juce::MouseEvent &) {}
void PatcherComponent::handleDragAutoScroll(const juce::MouseEvent &) {}
void PatcherComponent::selectWithin(bool, bool, const juce::Rectangle<int> *, bool) {}
void PatcherComponent::showObjectPalette(const juce::MouseEvent &) {}
void PatcherComponent::beginGestureTransaction(const char *) {}
void PatcherComponent::endGestureTransaction() {}
