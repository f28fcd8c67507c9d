// The caret of the program's text components: a line one pixel wide at
// the caret's place, as tall as the caret.
#ifndef KIV_GRAPHICS_MENU_KIVCARETCOMPONENT_H
#define KIV_GRAPHICS_MENU_KIVCARETCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

class KivCaretComponent : public juce::CaretComponent {
public:
    explicit KivCaretComponent(juce::Component *keyFocusOwner) : juce::CaretComponent(keyFocusOwner) {}

    void setCaretPosition(const juce::Rectangle<int> &characterArea) override
    {
        // The toolkit's caret restarts its blinking here and is two pixels
        // wide; only the width is ours.
        juce::CaretComponent::setCaretPosition(characterArea);
        setBounds(characterArea.withWidth(1));
    }
};

#endif
