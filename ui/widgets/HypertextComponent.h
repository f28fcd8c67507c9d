// Runs of text in fonts and colours, some of them links, wrapped to the
// width they are given. A press and a release over the same link tell the
// listeners its action; the pointer over a link shows its tooltip and a
// pointing hand. Main thread only.
#ifndef KIV_UI_WIDGETS_HYPERTEXTCOMPONENT_H
#define KIV_UI_WIDGETS_HYPERTEXTCOMPONENT_H

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

class HypertextComponent : public juce::Component, public juce::SettableTooltipClient {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void linkClicked(HypertextComponent *hypertext, const juce::String &action) = 0;
        virtual void mouseOverLink(HypertextComponent *, const juce::String &) {}
    };

    struct Run {
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        int link = -1;  // index into the links, -1 for plain text
    };
    struct Link {
        juce::String action;
        juce::String tooltip;
    };
    // A word (or a line break) placed by the last layout.
    struct Placed {
        juce::Rectangle<float> bounds;
        float baseline = 0;
        int run = -1;
        juce::String text;
    };

    // The viewport (not owned, may be null) is the one the hypertext sizes
    // itself against.
    explicit HypertextComponent(juce::Viewport *viewport = nullptr);

    // Appends a run: a blank in the same font and colour goes first when the
    // last run ended in something other than a blank and the text begins
    // with neither a blank nor one of :;"'.,)!?/><&=; leading blanks are
    // dropped when nothing was appended yet or the last run ended in one.
    void appendText(const juce::String &text, const juce::Font &font, juce::Colour colour);
    // The same, recording a link over the characters appended.
    void appendLink(const juce::String &text, const juce::String &action, const juce::String &tooltip,
                    const juce::Font &font, juce::Colour colour);
    void setBorder(int horizontal, int vertical);
    void setJustification(juce::Justification justification);
    juce::Justification getJustification() const { return justification; }
    // Removes every run and link.
    void clear();
    // Lays the runs out for the viewport's width (or its own) less the
    // margins; with a viewport, takes its width and the text's height.
    void relayout();

    void addLinkListener(Listener *listener);
    void removeLinkListener(Listener *listener);

    const std::vector<Run> &getRuns() const { return runs; }
    const std::vector<Link> &getLinks() const { return links; }
    const std::vector<Placed> &getPlaced() const { return placed; }
    // The whole text of the runs.
    juce::String getText() const;
    // The height of the text as last laid out, margins not counted.
    float getTextHeight() const { return textHeight; }
    // The link under the point (component coordinates), or -1.
    int getLinkAt(juce::Point<float> point) const;
    // The area the link's first word takes, empty when it is not shown.
    juce::Rectangle<float> getLinkBounds(int link) const;

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

private:
    void append(const juce::String &text, const juce::Font &font, juce::Colour colour, int link);
    void layoutFor(float width);
    void hover(int link);

    juce::Viewport *viewport;
    std::vector<Run> runs;
    std::vector<Link> links;
    std::vector<Placed> placed;
    std::vector<Listener *> listeners;
    juce::Justification justification{juce::Justification::centredLeft};
    int borderX = 0, borderY = 0;
    float textHeight = 0;
    float laidOutWidth = -1;
    int pressedLink = -1;
    int hoveredLink = -1;
};

#endif
