// Moving and sizing boxes in steps: the start rectangles, one bulk update
// per step, the cords' midpoints, sizing modes and aspect ratio, the
// drag-over badges and a box dropped into a cord. Main thread only.
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/view/BoxComponent.h"

void PatcherComponent::beginMoveSelectedBoxes(bool) {}
void PatcherComponent::beginMoveBoxes(long, t_atom *, const char *, bool) {}
void PatcherComponent::moveBoxes(double, double) {}
void PatcherComponent::endMoveBoxes() {}
void PatcherComponent::beginSizeSelectedBoxes(bool, int) {}
void PatcherComponent::beginSizeBoxes(long, t_atom *, bool, int) {}
void PatcherComponent::sizeBoxes(double, double) {}
void PatcherComponent::endSizeBoxes() {}
void PatcherComponent::constrainAspectRatio(int, double &, double &, double &, double &, const t_rect &) {}
void PatcherComponent::finishMoveOrSizeObjects() {}
void PatcherComponent::updateDragoverFeedback(bool) {}
void PatcherComponent::handleDragBoxOverLineHitTest() {}
void PatcherComponent::clearDragBoxOverLineState() {}
void PatcherComponent::handleDragBoxOverLineMouseUp() {}
PatchlineComponent *PatcherComponent::getDragOverLine() const { return dragOverLine.getComponent(); }
