// A hyperlink button that opens its address only when it is a web address
// (its scheme begins with "http", or its domain with "x-apple."); every
// click is reported to its listeners, which handle the other addresses.
// Main thread only.
#ifndef KIV_UI_WIDGETS_KIVHYPERLINKBUTTON_H
#define KIV_UI_WIDGETS_KIVHYPERLINKBUTTON_H

#include <juce_gui_basics/juce_gui_basics.h>

class KivHyperlinkButton : public juce::HyperlinkButton {
public:
    // An empty address makes the text the address.
    KivHyperlinkButton(const juce::String &text, const juce::String &address);
    void clicked() override;
    // Whether a click opens the address itself.
    static bool opensItself(const juce::URL &address);
    const juce::String &getAddressText() const { return addressText; }

private:
    juce::String addressText;
};

#endif
