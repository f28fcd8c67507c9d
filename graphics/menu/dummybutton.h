// A button that is there only to take a place: it draws nothing and
// ignores the mouse, so a click on it does nothing (the toolbars' missing
// items button, which the program's toolbars never show).
#ifndef KIV_GRAPHICS_MENU_DUMMYBUTTON_H
#define KIV_GRAPHICS_MENU_DUMMYBUTTON_H

#include <juce_gui_basics/juce_gui_basics.h>

class DummyButton : public juce::Button {
public:
    explicit DummyButton(const juce::String &name) : juce::Button(name) {}

    void paintButton(juce::Graphics &, bool, bool) override {}
    void clicked() override {}
    void mouseDown(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDoubleClick(const juce::MouseEvent &) override {}
};

#endif
