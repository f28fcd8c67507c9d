// A hyperlink button that opens web addresses only. Main thread only.
#include "ui/widgets/KivHyperlinkButton.h"

KivHyperlinkButton::KivHyperlinkButton(const juce::String &text, const juce::String &address)
    : juce::HyperlinkButton(text, juce::URL(address.isEmpty() ? text : address)),
      addressText(address.isEmpty() ? text : address)
{
}

bool KivHyperlinkButton::opensItself(const juce::URL &address)
{
    const juce::String text = address.toString(false);
    const juce::String scheme = text.upToFirstOccurrenceOf(":", false, false);
    return (text.containsChar(':') && scheme.startsWithIgnoreCase("http")) ||
           address.getDomain().startsWithIgnoreCase("x-apple.");
}

// The toolkit's click opens any address: only web ones open here; the
// listeners hear the click either way.
void KivHyperlinkButton::clicked()
{
    if (opensItself(getURL()))
        getURL().launchInDefaultBrowser();
}
