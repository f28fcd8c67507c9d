// The canvas as a drop target: the dragged image snaps to the left and top
// edges of nearby boxes (showing a guide for each edge found) or to the
// grid, and drops reach the patcher in canvas coordinates with this view as
// the controller's view.
#include <cmath>

#include "kiv/hittest.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/drag/jdrag_internal.h"

namespace {

// Halves up, as the drop point is handed on.
int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace

void PatcherComponent::deleteDropGuides()
{
    AlignmentGuideComponent::remove(dropVerticalGuide, 0);
    AlignmentGuideComponent::remove(dropHorizontalGuide, 0);
}

void PatcherComponent::itemDragExit(const SourceDetails &details)
{
    DragRecipient::itemDragExit(details);
    deleteDropGuides();
}

// Rewrites imageTopLeft in place: from this component to the content, then to canvas units for
// snapping, then back the same way. The early returns leave it untouched.
void PatcherComponent::itemSnapDragPosition(const SourceDetails &details, juce::Point<int> &imageTopLeft)
{
    t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8());
    // Colours are dropped where the pointer is.
    if (drag && jdrag_matchdragrole(&drag->ob, gensym("color"), 0))
        return;
    // Guides go before the lock test, so a view that gets locked during a drag doesn't keep those
    // of the last position.
    deleteDropGuides();
    if (getLocked())
        return;
    const juce::Point<int> inContent = content->getLocalPoint(this, imageTopLeft);
    const juce::Point<double> canvasPoint = zoomController->contentToCanvas(inContent);
    double x = canvasPoint.x, y = canvasPoint.y;
    bool grid = false, objects = false;
    getEffectiveSnapSettings(grid, objects);
    // Objects win over the grid, which is used only when neither axis found an edge; with one edge
    // found, the other axis stays unsnapped.
    if (objects) {
        // Each axis is looked up on its own copy of the point.
        double sx = x, ignoredY = y, ignoredX = x, sy = y;
        t_object *foundX = jpatcher_snappointtoobject(patcher, view, &sx, &ignoredY, 0, nullptr, 3, 0, nullptr,
                                                      JPATCHER_SNAP_LEFT);
        t_object *foundY = jpatcher_snappointtoobject(patcher, view, &ignoredX, &sy, 0, nullptr, 3, 0, nullptr,
                                                      JPATCHER_SNAP_TOP);
        if (foundX) {
            t_rect r{};
            jbox_get_rect_for_view(foundX, view, &r);
            // The guide runs from the found box's top to the image's top, taking sy when that axis
            // will snap too: with r.y 40, y 103 and sy 100 it spans 40 to 100.
            dropVerticalGuide = std::make_unique<AlignmentGuideComponent>(
                this, juce::Point<double>(sx, std::min(r.y, foundY ? sy : y)),
                juce::Point<double>(sx, std::max(r.y, foundY ? sy : y)));
            x = sx;
        }
        if (foundY) {
            t_rect r{};
            jbox_get_rect_for_view(foundY, view, &r);
            // x already holds the snapped value if a left edge was found, so this guide meets the
            // corner where the image will end up. The two blocks must stay in this order.
            dropHorizontalGuide = std::make_unique<AlignmentGuideComponent>(
                this, juce::Point<double>(std::min(r.x, x), sy), juce::Point<double>(std::max(r.x, x), sy));
            y = sy;
        }
        if (!foundX && !foundY && grid)
            jpatcher_snappointtogrid(patcher, &x, &y);
    } else if (grid) {
        jpatcher_snappointtogrid(patcher, &x, &y);
    }
    const double zoom = zoomController->getZoomFactor();
    const juce::Point<int> origin = zoomController->getOrigin();
    // Canvas to content: at zoom 1.5 with origin 100, x 10.3 gives 15.45, rounded to 15, so 115.
    const juce::Point<int> snappedContent(roundHalfUp(x * zoom) + origin.x, roundHalfUp(y * zoom) + origin.y);
    imageTopLeft = getLocalPoint(content.get(), snappedContent);
}

void PatcherComponent::itemDropped(const SourceDetails &details)
{
    juce::Point<int> corner = details.localPosition - details.imageOffset;
    // Snapped once more so that the drop lands where the image was shown. This can make new
    // guides, hence the removal at the end.
    itemSnapDragPosition(details, corner);
    const juce::Point<int> screen = localPointToGlobal(corner);
    const juce::Point<double> canvasPoint = zoomController->contentToCanvas(content->getLocalPoint(this, corner));
    // The drag gets the screen position before dropItem runs, so whatever handles the drop can
    // already read it.
    if (t_jdrag *drag = jdrag_fromstring(details.description.toString().toRawUTF8()))
        object_method(drag, gensym("setglobalcoords"), reinterpret_cast<void *>(static_cast<intptr_t>(screen.x)),
                      reinterpret_cast<void *>(static_cast<intptr_t>(screen.y)));
    SourceDetails converted(details.description, details.sourceComponent.get(),
                            {static_cast<int>(canvasPoint.x), static_cast<int>(canvasPoint.y)});
    // The controller knows this view only while the drop is handled; it is set back to null
    // straight after.
    jpatchercontroller_setpatcherview(controller, view);
    dropItem(converted, false);
    jpatchercontroller_setpatcherview(controller, nullptr);
    deleteDropGuides();
}

void PatcherComponent::filesDropped(const juce::StringArray &files, int x, int y)
{
    // Files don't snap: the pointer's own position is converted, and its screen position goes
    // along separately.
    const juce::Point<double> canvasPoint = zoomController->contentToCanvas(content->getLocalPoint(this, juce::Point<int>(x, y)));
    dropFiles(files, roundHalfUp(canvasPoint.x), roundHalfUp(canvasPoint.y), localPointToGlobal(juce::Point<int>(x, y)));
}
