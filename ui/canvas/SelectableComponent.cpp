/*
 * Takes its zoom controller from the canvas, if there is one, and reads selection from a property,
 * false until set.
 */
#include "ui/canvas/SelectableComponent.h"

#include "ui/canvas/PatcherComponent.h"

SelectableComponent::SelectableComponent(PatcherComponent *canvas)
    : ZoomableComponent(canvas ? canvas->getZoomController() : nullptr), patcherComponent(canvas)
{
}

bool SelectableComponent::isSelected() const
{
    return static_cast<bool>(getProperties().getWithDefault(PatcherComponent::PROP_SELECTED, false));
}
