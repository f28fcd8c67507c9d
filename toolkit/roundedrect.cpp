// The toolkit's rounded-rectangle path as the geometry tests' judge of a
// point in a rounded corner, so hit tests and drawing agree on its edge.
#include <juce_graphics/juce_graphics.h>

#include "kernel/host.h"
#include "kiv/jgraphicsgeom.h"

namespace {

long roundedrect_contains(double x, double y, double cx, double cy, const t_rect *r)
{
    juce::Path path;
    path.addRoundedRectangle(static_cast<float>(r->x), static_cast<float>(r->y), static_cast<float>(r->width),
                             static_cast<float>(r->height), static_cast<float>(cx), static_cast<float>(cy));
    return path.contains(static_cast<float>(x), static_cast<float>(y), 1.0f) ? 1 : 0;
}

void roundedrect_install() { jgraphics_set_roundedrect_contains(roundedrect_contains); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_TOOLKIT + 1, roundedrect_install);
