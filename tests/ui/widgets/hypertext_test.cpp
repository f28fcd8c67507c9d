// The hypertext's runs: where appending puts a blank between runs and
// where it drops leading blanks, links recorded over their characters,
// words wrapped to the width, and a press and release over one link
// telling the listeners, the last added first.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "ui/widgets/HypertextComponent.h"

namespace {

// Brackets each run's text, so a blank that is a run of its own, as in "[one][ ][two]", can be
// told from one kept inside a run, as in "[one][ two]".
std::string joined(const HypertextComponent &h)
{
    std::string s;
    for (const auto &r : h.getRuns())
        s += "[" + r.text.toStdString() + "]";
    return s;
}

class Hypertext : public testing::Test {
protected:
    // Declared before the font: members are built in this order and destroyed in reverse, so the
    // toolkit is up for as long as the font exists.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Font font{juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain};
};

TEST_F(Hypertext, AppendingPutsABlankBetweenWordsButNotBeforePunctuation)
{
    const struct {
        std::vector<const char *> pieces;
        const char *runs;
    } cases[] = {
        {{"one", "two"}, "[one][ ][two]"},
        {{"one", ", two"}, "[one][, two]"},
        {{"end", "."}, "[end][.]"},
        {{"a", ":b"}, "[a][:b]"},
        {{"a", "=b"}, "[a][=b]"},
        {{"one ", "  two"}, "[one ][two]"},
        {{"  lead"}, "[lead]"},
        {{"one", " two"}, "[one][ two]"},
        {{"line", "\r", "next"}, "[line][ ][\r][ ][next]"},
        {{"", "x"}, "[x]"},
    };
    for (const auto &c : cases) {
        // A new component for each case, since appending depends on the runs already there: "
        // two" after "one " loses its blanks and gives "[one ][two]", while " two" after "one"
        // keeps its blank.
        HypertextComponent h;
        for (const char *p : c.pieces)
            h.appendText(p, font, juce::Colours::black);
        EXPECT_EQ(joined(h), c.runs) << c.pieces.size();
    }
}

TEST_F(Hypertext, LinksWrapAndAPressAndReleaseOverOneTellTheListenersLastAddedFirst)
{
    HypertextComponent h;
    h.setSize(120, 200);
    h.appendText("see", font, juce::Colours::black);
    h.appendLink("the page", "open 3", "a tooltip", font, juce::Colours::blue);
    h.appendText("and many more words after it", font, juce::Colours::black);
    // Laid out after the last append, so the positions and link bounds read below cover all three
    // pieces.
    h.relayout();
    ASSERT_EQ(h.getLinks().size(), 1u);
    EXPECT_EQ(h.getLinks()[0].tooltip, "a tooltip");
    // The lowest baseline of any placed run; if it lies below the first run's, at least one run
    // went to a later line.
    float lastBaseline = 0;
    for (const auto &p : h.getPlaced())
        lastBaseline = std::max(lastBaseline, p.baseline);
    EXPECT_GT(lastBaseline, h.getPlaced().front().baseline) << "the words wrap at 120 pixels";
    // Half a pixel over the width of 120 is allowed for fractional text widths.
    for (const auto &p : h.getPlaced())
        EXPECT_LE(p.bounds.getRight(), 120.5f) << p.text;

    // Both listeners write to one shared list, so the order of its entries is the order of the
    // calls.
    struct Listener : HypertextComponent::Listener {
        std::vector<std::string> *heard;
        std::string name;
        void linkClicked(HypertextComponent *, const juce::String &action) override
        {
            heard->push_back(name + " " + action.toStdString());
        }
    };
    std::vector<std::string> heard;
    Listener first, second;
    first.heard = second.heard = &heard;
    first.name = "first";
    second.name = "second";
    h.addLinkListener(&first);
    h.addLinkListener(&second);
    const juce::Rectangle<float> link = h.getLinkBounds(0);
    // Stops here on an empty rectangle, whose centre would be no point over the link.
    ASSERT_FALSE(link.isEmpty());
    EXPECT_EQ(h.getLinkAt(link.getCentre()), 0);
    EXPECT_EQ(h.getLinkAt({1, 1}), -1) << "over \"see\"";
    // The event gives its own point as the press position too, so a release at (1, 1) carries no
    // trace of the press over the link; the component knows that only from the earlier mouseDown.
    auto event = [&](juce::Point<float> at) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0, 0, 0, 0, &h, &h,
                                juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
    };
    h.mouseDown(event(link.getCentre()));
    h.mouseUp(event(link.getCentre()));
    EXPECT_EQ(heard, (std::vector<std::string>{"second open 3", "first open 3"}));
    heard.clear();
    h.mouseDown(event(link.getCentre()));
    h.mouseUp(event({1, 1}));
    EXPECT_TRUE(heard.empty()) << "released elsewhere";
    // The listeners are declared after the component and so destroyed before it; removing them
    // keeps it from holding pointers to dead objects.
    h.removeLinkListener(&second);
    h.removeLinkListener(&first);
}

}  // namespace
