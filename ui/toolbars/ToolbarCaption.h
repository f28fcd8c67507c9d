// The caption of a toolbar item or pin: a small window beside it with the
// item's label and key, shown after a pause (or at once while the mouse
// moves along a toolbar) and gone when the mouse leaves what it describes.
// Main thread.
#ifndef KIV_UI_TOOLBARS_TOOLBARCAPTION_H
#define KIV_UI_TOOLBARS_TOOLBARCAPTION_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ToolbarCaptionComponent;

// Owns at most one caption: replacing, hiding or going deletes it.
class ToolbarCaptionContainer {
public:
    virtual ~ToolbarCaptionContainer();
    virtual void hideCaption();
    // Takes the caption (the one before is deleted).
    void setCaption(std::unique_ptr<ToolbarCaptionComponent> caption);
    ToolbarCaptionComponent *getCaptionComponent() const { return caption.get(); }

private:
    std::unique_ptr<ToolbarCaptionComponent> caption;
};

// The positions of the toolbars: where a caption stands beside its anchor.
enum ToolbarPosition : int { TOOLBAR_BOTTOM = 0, TOOLBAR_TOP = 1, TOOLBAR_LEFT = 2, TOOLBAR_RIGHT = 3 };

// "label", or "label  (<thin blank>key<thin blank>)" when there is a key.
juce::String toolbar_captiontext(const juce::String &label, const juce::String &key);

class ToolbarCaptionComponent final : public juce::Component, public juce::Timer {
public:
    static constexpr int kHeight = 26;
    static constexpr int kPendingMs = 500;
    static constexpr int kCheckMs = 250;

    // The anchor and the bounds are screen rectangles: the caption stands
    // beside the anchor by the position, then is moved inside the bounds.
    ToolbarCaptionComponent(ToolbarCaptionContainer *container, const juce::String &text,
                            juce::Rectangle<int> anchor, int position, juce::Rectangle<int> bounds,
                            juce::Colour textColour, juce::Colour backgroundColour, bool sideLines);
    ~ToolbarCaptionComponent() override;

    void setText(const juce::String &text);
    const juce::String &getText() const { return text; }
    // Now: on the desktop at once; otherwise after the pause.
    void show(bool now);
    bool isPending() const { return !isOnDesktop() && isTimerRunning(); }

    // Where the mouse is, for the check (the desktop's pointer unless a
    // test gives its own).
    std::function<juce::Point<int>()> mousePosition;

    void paint(juce::Graphics &g) override;
    void timerCallback() override;

private:
    void appear();
    int widthFor(const juce::String &s) const;

    ToolbarCaptionContainer *container;
    juce::String text;
    juce::Font font;
    juce::Rectangle<int> anchor;
    int position;
    juce::Colour textColour, backgroundColour;
    bool sideLines;

    JUCE_DECLARE_NON_COPYABLE(ToolbarCaptionComponent)
};

#endif
