// A resizable desktop window drawn as a rounded plate in the colour its
// subclass gives, with its corner resizer set in from the corner so that
// the rounding does not cut it. Main thread only.
#ifndef KIV_UI_WINDOWS_ROUNDEDRESIZABLEWINDOW_H
#define KIV_UI_WINDOWS_ROUNDEDRESIZABLEWINDOW_H

#include <juce_gui_basics/juce_gui_basics.h>

class RoundedResizableWindow : public juce::ResizableWindow {
public:
    static constexpr float kCornerSize = 15.0f;
    // The corner resizer's side, and how far its top-left corner stands in
    // from the window's bottom-right one.
    static constexpr int kResizerSize = 18;
    static constexpr int kResizerInset = 24;

    RoundedResizableWindow(const juce::String &name, juce::Colour background, bool addToDesktop)
        : juce::ResizableWindow(name, background, addToDesktop)
    {
    }

    // The plate's colour.
    virtual juce::Colour getBackgroundColor() = 0;

    void paint(juce::Graphics &g) override;
    void resized() override;

    // The corner resizer, when the window is resizable by its corner.
    juce::ResizableCornerComponent *getCornerResizer() const;
};

#endif
