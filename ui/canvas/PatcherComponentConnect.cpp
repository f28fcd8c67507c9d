// Connecting boxes with the mouse: pending cords that follow the mouse
// until an inlet (or outlet) takes them, and the re-plugging of existing
// cords' ends grabbed by their handles.
#include "ui/canvas/PatcherComponent.h"

t_object *PatcherComponent::startConnecting(t_object *, long, bool fromOutlet)
{
    connection.fromOutlet = fromOutlet;
    return nullptr;
}

void PatcherComponent::finishPendingLine(const juce::MouseEvent &) { abandonPendingLine(false); }

void PatcherComponent::abandonPendingLine(bool)
{
    gesture.connectionEnded = true;
    if (pendingLines.isEmpty())
        return;
    pendingLines.clear();
    notifyListeners([this](PatcherComponentListener &l) { l.mouseConnectEnd(this); });
}

void PatcherComponent::addPendingCorner(juce::Point<double>) {}
void PatcherComponent::handleDragConnection(const juce::MouseEvent &) {}
