#include "ui/canvas/PatcherViewport.h"

#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "ui/canvas/PatcherComponent.h"

PatcherViewport::PatcherViewport(PatcherComponent *c) : canvas(c) {}

PatcherViewport::~PatcherViewport() { setViewedComponent(nullptr, false); }

// The view's clients follow its visible area ("visiblecanvasrect").
void PatcherViewport::visibleAreaChanged(const juce::Rectangle<int> &)
{
    if (canvas && canvas->getView())
        object_method(canvas->getView(), gensym("visiblecanvasrectnotify"));
}
