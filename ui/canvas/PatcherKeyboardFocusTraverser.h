// The keyboard focus order of a canvas: Tab from a box whose object names
// the next box ("nextfocus", a scripting name or a box id) goes to that box
// while the view is locked, Shift-Tab likewise with "prevfocus"; otherwise
// Tab goes to the canvas's content component and Shift-Tab to the canvas.
// Main thread only.
#ifndef KIV_UI_CANVAS_PATCHERKEYBOARDFOCUSTRAVERSER_H
#define KIV_UI_CANVAS_PATCHERKEYBOARDFOCUSTRAVERSER_H

#include <juce_gui_basics/juce_gui_basics.h>

class PatcherComponent;

class PatcherKeyboardFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    explicit PatcherKeyboardFocusTraverser(PatcherComponent *canvas) : canvas(canvas) {}

    juce::Component *getNextComponent(juce::Component *current) override;
    juce::Component *getPreviousComponent(juce::Component *current) override;
    juce::Component *getDefaultComponent(juce::Component *) override { return nullptr; }

private:
    // The component of the box the current box's object names in the
    // attribute, when it is of this canvas and wants the focus.
    juce::Component *namedBoxComponent(juce::Component *current, const char *attribute) const;

    PatcherComponent *canvas;
};

#endif
