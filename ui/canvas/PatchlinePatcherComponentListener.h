// The listener of a canvas that gives patch cords their hover look: the
// cord the canvas's hover target names draws its shadow (and a
// multichannel cord its temporary badge) until the mouse leaves it or
// reaches a box, an inlet or an outlet, or the cord goes. Over a bend's
// segment the content's cursor tells which way the segment drags. Main
// thread only.
#ifndef KIV_UI_CANVAS_PATCHLINEPATCHERCOMPONENTLISTENER_H
#define KIV_UI_CANVAS_PATCHLINEPATCHERCOMPONENTLISTENER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatcherComponentListener.h"

class PatchlinePatcherComponentListener : public PatcherComponentListener {
public:
    explicit PatchlinePatcherComponentListener(PatcherComponent *canvas) : canvas(canvas) {}

    PatchlineComponent *getHoveredLine() const { return hovered.getComponent(); }

    void mouseEnterLine(PatcherComponent *) override;
    void mouseExitLine(PatcherComponent *) override;
    void mouseEnterOutletArea(PatcherComponent *) override { endHover(); }
    void mouseEnterInletArea(PatcherComponent *) override { endHover(); }
    void mouseEnterBox(BoxComponent *) override { endHover(); }
    void freeingLine(PatcherComponent *, PatchlineComponent *line) override;

private:
    void endHover();

    PatcherComponent *canvas;
    juce::Component::SafePointer<PatchlineComponent> hovered;
};

#endif
