// The yellow bar that shows a patcher's first obtrusive error under the
// top toolbar: the raising object's class, the message, an optional link,
// an optional "Don't show again" check box and a round clear button; and
// the check box it uses, which other views use too. Main thread only.
#ifndef KIV_UI_WINDOWS_MESSAGEBARCOMPONENT_H
#define KIV_UI_WINDOWS_MESSAGEBARCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "kiv/object.h"
#include "kiv/symbol.h"

class KivHyperlinkButton;

// A check box drawn as a square outline with a cross, its text and box in
// one theme colour (halved in alpha while disabled).
class CheckBoxToggleButton : public juce::ToggleButton {
public:
    explicit CheckBoxToggleButton(const juce::String &text = {});
    void paintButton(juce::Graphics &, bool highlighted, bool down) override;
    void setFont(const juce::Font &f) { font = f; }
    const juce::Font &getFont() const { return font; }
    void setColourName(t_symbol *name) { colourName = name; }

    juce::Font font;
    t_symbol *colourName;
};

class MessageBarComponent;

class MessageBarComponentListener {
public:
    virtual ~MessageBarComponentListener() = default;
    virtual void messageBarClicked(MessageBarComponent *) = 0;
    virtual void messageBarClearButtonClicked(MessageBarComponent *) = 0;
    virtual void messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *) = 0;
};

class MessageBarComponent final : public juce::Component, public juce::TooltipClient, public juce::Button::Listener {
public:
    static constexpr int barHeight = 26;

    MessageBarComponent();
    ~MessageBarComponent() override;

    void addListener(MessageBarComponentListener *l);
    void removeListener(MessageBarComponentListener *l);

    // True when there is nothing to show: an empty message, or one whose
    // key holds a non-zero long in the simple preferences.
    bool setMessage(const juce::String &title, const juce::String &message, const juce::String &linkText,
                    const juce::String &linkUrl, t_symbol *dontShowKey, const juce::String &dontShowText);
    void setDontShowAgain(t_symbol *key, const juce::String &text);
    void addHyperLink(const juce::String &text, const juce::String &url);
    int hyperLinkWidth() const;

    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void paint(juce::Graphics &) override;
    void resized() override;
    juce::String getTooltip() override { return {}; }
    void buttonClicked(juce::Button *) override;

    const juce::String &getTitle() const { return title; }
    const juce::String &getMessage() const { return message; }
    KivHyperlinkButton *getLink() const { return link.get(); }
    CheckBoxToggleButton *getDontShowAgain() const { return dontShowAgain.get(); }
    t_symbol *getDontShowKey() const { return dontShowKey; }
    bool isClearPressed() const { return clearPressed; }
    bool isClearHover() const { return clearHover; }
    // Where the message starts, and whether there is room to draw it.
    int messageX() const;
    bool messageDrawn() const { return getWidth() - messageX() >= 23; }

private:
    bool inClearSquare(juce::Point<int> p) const;

    std::vector<MessageBarComponentListener *> listeners;
    juce::String title;
    juce::String message;
    juce::Font font;
    bool clearPressed = false, clearHover = false;
    std::unique_ptr<juce::URL> url;
    std::unique_ptr<KivHyperlinkButton> link;
    std::unique_ptr<CheckBoxToggleButton> dontShowAgain;
    t_symbol *dontShowKey = nullptr;
};

// The toolkit string of the text's translation (the text itself when the
// translation table has none).
juce::String String_tr(const char *text);
// The text of bytes that should be UTF-8; a broken sequence shows as a
// replacement character. Null gives the empty text.
juce::String String_fromBytes(const char *bytes);

#endif
