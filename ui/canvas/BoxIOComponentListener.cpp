/*
 * Passes the canvas's hover events on to the box under the mouse, as the index of the inlet or
 * outlet to highlight.
 */
#include "ui/canvas/BoxIOComponentListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

// The hover target's box: its inlet or outlet highlighted (entering) or
// none (leaving, whatever the keys).
void highlight(PatcherComponent *canvas, bool outlet, bool entering)
{
    auto *box = canvas ? dynamic_cast<BoxComponent *>(canvas->getHoverComponent()) : nullptr;
    // Leaving also relies on the canvas still reporting the box as hovered; otherwise nothing is
    // cleared.
    if (!box)
        return;
    if (entering && juce::ModifierKeys::currentModifiers.isCommandDown())
        return;
    // An index of -1 takes the highlight away, for the outlets or the inlets as the flag says.
    box->setHilitedInletOutlet(entering ? static_cast<int>(canvas->getHoverIndex()) : -1, outlet);
}

}  // namespace

void BoxIOComponentListener::mouseEnterOutletArea(PatcherComponent *canvas) { highlight(canvas, true, true); }
void BoxIOComponentListener::mouseExitOutletArea(PatcherComponent *canvas) { highlight(canvas, true, false); }
void BoxIOComponentListener::mouseEnterInletArea(PatcherComponent *canvas) { highlight(canvas, false, true); }
void BoxIOComponentListener::mouseExitInletArea(PatcherComponent *canvas) { highlight(canvas, false, false); }
