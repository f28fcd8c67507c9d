// A bubble showing a text message: one line in the system font at 13
// points, bold, or, when that line would be 251 pixels or wider, lines of
// balanced lengths at most 250 wide (the message's own line breaks kept).
// An activity indicator, when its owner installs one, lights up at each
// show. Main thread only.
#ifndef KIV_UI_WIDGETS_MYBUBBLEMESSAGECOMPONENT_H
#define KIV_UI_WIDGETS_MYBUBBLEMESSAGECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/widgets/ActivityIndicator.h"
#include "ui/widgets/MyBubbleContentComponent.h"

class MyBubbleMessageComponent : public MyBubbleContentComponent {
public:
    // The text colour is the theme's console text colour, read now.
    MyBubbleMessageComponent();
    ~MyBubbleMessageComponent() override;

    // Takes the message: its line feeds as blanks for one line, kept for
    // the wide layout.
    void updateTextLayout(const juce::String &message);
    // Near the point beside the rectangle, or beside the rectangle: the
    // message shown at once there (fading in), no display time, no target.
    void showAt(int x, int y, juce::Rectangle<int> target, const juce::String &message);
    void showAt(juce::Rectangle<int> target, const juce::String &message);
    // Beside the component, following it: the message updated and shown
    // where it is when the bubble already follows that component.
    void showAt(juce::Component *target, const juce::String &message);

    void getContentSize(int &width, int &height) override;
    void paintContent(juce::Graphics &g, int width, int height) override;
    // Drawn after the text; nothing here.
    virtual void paintExtraContent(juce::Graphics &g);

    // The message at which the balanced layout takes over, and its width.
    static constexpr int wideFrom = 251;
    static constexpr int wideWidth = 250;

    juce::Colour textColour;
    juce::Font font;
    juce::String text;
    int singleLineWidth = 0;
    std::unique_ptr<ActivityIndicator> activityIndicator;
    juce::TextLayout textLayout;

private:
    // Lights the indicator, when there is one.
    void flash();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MyBubbleMessageComponent)
};

#endif
