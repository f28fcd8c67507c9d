// The viewport that scrolls a canvas's content component. The canvas owns
// it; the content component is not owned by it. Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERVIEWPORT_H
#define KIV_UI_CANVAS_PATCHERVIEWPORT_H

#include <juce_gui_basics/juce_gui_basics.h>

class PatcherComponent;

class PatcherViewport : public juce::Viewport {
public:
    explicit PatcherViewport(PatcherComponent *canvas);
    ~PatcherViewport() override;

    PatcherComponent *getPatcherComponent() const { return canvas; }
    void visibleAreaChanged(const juce::Rectangle<int> &area) override;

private:
    PatcherComponent *canvas;
};

#endif
