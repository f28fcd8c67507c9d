// Toolbar captions without a display: their text, where they stand beside
// what they describe and inside the frame, how a new text keeps their side,
// the pause before they show and their going when the mouse leaves, and
// what they paint.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ui/toolbars/ToolbarCaption.h"

namespace {

// Captions are built against one container, which is destroyed before the toolkit because it is
// declared after it. A caption from make() belongs to the test until setCaption() takes it over.
// The default empty bounds set no frame, so such a caption stands exactly where its anchor puts
// it.
class Caption : public testing::Test {
protected:
    std::unique_ptr<ToolbarCaptionComponent> make(const juce::String &text, juce::Rectangle<int> anchor, int position,
                                                  juce::Rectangle<int> bounds = {}, bool lines = false)
    {
        return std::make_unique<ToolbarCaptionComponent>(&container, text, anchor, position, bounds,
                                                         juce::Colours::black, juce::Colours::yellow, lines);
    }
    juce::ScopedJuceInitialiser_GUI toolkit;
    ToolbarCaptionContainer container;
};

TEST_F(Caption, TheTextIsTheLabelAndItsKeyBetweenThinBlanks)
{
    EXPECT_EQ(toolbar_captiontext("Lock", ""), juce::String("Lock"));
    // A key adds two blanks and brackets, with a thin space (U+2009) inside each bracket. Without
    // a key none of this appears.
    EXPECT_EQ(toolbar_captiontext("Lock", "Ctrl+E").toStdString(), "Lock  (\u2009Ctrl+E\u2009)");
    EXPECT_EQ(toolbar_captiontext("", "").toStdString(), "");
}

TEST_F(Caption, ItStandsBesideItsAnchorByTheToolbarsPosition)
{
    const juce::Rectangle<int> anchor(100, 200, 30, 34);
    // The width depends on the font, so x is worked out from the caption's real width while y is
    // fixed.
    struct Case {
        int position;
        int x, y;  // with the caption's width w: x as an offset from these
        int xfrom;  // 0: x is fixed; 1: centred on the anchor; 2: right edge at the anchor's left
    };
    // The caption stands on the side away from the toolbar's edge. For a bottom toolbar it ends
    // where the anchor begins, y = 200 - 26 = 174; for a top one it starts below it, at 200 + 34 =
    // 234. Beside a left or right toolbar it is centred on the anchor's height, y = 204.
    const Case cases[] = {
        {TOOLBAR_BOTTOM, 115, 200 - 26, 1},
        {TOOLBAR_TOP, 115, 234, 1},
        {TOOLBAR_LEFT, 130, 200 + (34 - 26) / 2, 0},
        {TOOLBAR_RIGHT, 100, 200 + (34 - 26) / 2, 2},
    };
    for (const Case &c : cases) {
        auto caption = make("Zoom In", anchor, c.position);
        const int w = caption->getWidth();
        // The margins of 7 on both sides already make 14, so the text must add something.
        EXPECT_GT(w, 14) << c.position;
        EXPECT_EQ(caption->getHeight(), 26) << c.position;
        const int x = c.xfrom == 1 ? c.x - w / 2 : c.xfrom == 2 ? c.x - w : c.x;
        EXPECT_EQ(caption->getPosition(), juce::Point<int>(x, c.y)) << c.position;
    }
}

TEST_F(Caption, ItIsKeptInsideTheFrame)
{
    const juce::Rectangle<int> frame(0, 0, 400, 300);
    struct Case {
        juce::Rectangle<int> anchor;
        int position;
        // A flag that is set demands that the caption touch that edge of the frame. One that is
        // not set demands nothing.
        bool leftEdge, rightEdge, topEdge, bottomEdge;
    };
    // In the third case the caption would start at y = 0 - 26 = -26 and is moved to 0. In the
    // fourth it would start at 300 and end at 326, so it is moved up to end at 300.
    const Case cases[] = {
        {{390, 10, 10, 30}, TOOLBAR_TOP, false, true, false, false},     // near the right: moved left
        {{0, 10, 10, 30}, TOOLBAR_TOP, true, false, false, false},       // near the left: moved right
        {{200, 0, 30, 10}, TOOLBAR_BOTTOM, false, false, true, false},   // above the top: moved down
        {{200, 290, 30, 10}, TOOLBAR_TOP, false, false, false, true},    // below the bottom: moved up
        {{360, 100, 34, 30}, TOOLBAR_LEFT, false, true, false, false},
    };
    for (const Case &c : cases) {
        auto caption = make("A caption of some length", c.anchor, c.position, frame);
        const auto r = caption->getBounds();
        EXPECT_TRUE(frame.contains(r)) << r.toString();
        EXPECT_TRUE(!c.leftEdge || r.getX() == 0) << r.toString();
        EXPECT_TRUE(!c.rightEdge || r.getRight() == 400) << r.toString();
        EXPECT_TRUE(!c.topEdge || r.getY() == 0) << r.toString();
        EXPECT_TRUE(!c.bottomEdge || r.getBottom() == 300) << r.toString();
    }
}

TEST_F(Caption, ANewTextKeepsTheSideTowardsItsAnchor)
{
    const juce::Rectangle<int> anchor(100, 200, 30, 34);
    for (int position : {TOOLBAR_BOTTOM, TOOLBAR_TOP, TOOLBAR_LEFT, TOOLBAR_RIGHT}) {
        auto caption = make("Go", anchor, position);
        const auto before = caption->getBounds();
        caption->setText("A much longer caption than before");
        const auto after = caption->getBounds();
        EXPECT_GT(after.getWidth(), before.getWidth()) << position;
        EXPECT_EQ(after.getHeight(), 26);
        EXPECT_EQ(after.getY(), before.getY());
        if (position == TOOLBAR_LEFT) {
            EXPECT_EQ(after.getX(), before.getX());
        } else if (position == TOOLBAR_RIGHT) {
            EXPECT_EQ(after.getRight(), before.getRight());
        } else {
            // Halving an odd width rounds, so the centre may shift by one pixel.
            EXPECT_NEAR(after.getCentreX(), before.getCentreX(), 1) << position;
        }
    }
}

TEST_F(Caption, ItShowsAfterThePauseAndGoesWhenTheMouseLeavesItsAnchor)
{
    const juce::Rectangle<int> anchor(100, 200, 30, 34);
    juce::Point<int> mouse(110, 210);
    auto owned = make("Lock", anchor, TOOLBAR_TOP);
    // A plain pointer for use after the container has taken ownership. It dangles once the
    // container drops the caption, so from then on only the container is asked.
    ToolbarCaptionComponent *caption = owned.get();
    // Replaces the real mouse position. The variable is captured by reference, so assigning to it
    // moves the mouse for the next callback.
    caption->mousePosition = [&] { return mouse; };
    container.setCaption(std::move(owned));

    caption->show(false);
    EXPECT_TRUE(caption->isPending());
    // One timer does two jobs: 500 ms for the pause, then every 250 ms to check where the mouse
    // is. Calling the callback by hand spares the test the waiting.
    EXPECT_EQ(caption->getTimerInterval(), 500);
    EXPECT_FALSE(caption->isVisible());
    caption->timerCallback();  // the pause is over
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(caption->getTimerInterval(), 250);
    caption->timerCallback();  // the mouse is still over the anchor
    EXPECT_EQ(container.getCaptionComponent(), caption);
    // Outside the anchor, which covers x from 100 to 130 and y from 200 to 234.
    mouse = {10, 10};
    caption->timerCallback();
    EXPECT_EQ(container.getCaptionComponent(), nullptr) << "the container let it go";

    // At once: visible without the pause.
    container.setCaption(make("Lock", anchor, TOOLBAR_TOP));
    container.getCaptionComponent()->show(true);
    EXPECT_TRUE(container.getCaptionComponent()->isVisible());
    EXPECT_EQ(container.getCaptionComponent()->getTimerInterval(), 250);
    container.hideCaption();
    EXPECT_EQ(container.getCaptionComponent(), nullptr);
}

TEST_F(Caption, ItPaintsItsBackgroundTextAndSideLines)
{
    auto caption = make("Lock", {100, 200, 30, 34}, TOOLBAR_TOP, {}, true);
    const juce::Image image =
        caption->createComponentSnapshot(caption->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
    const int w = image.getWidth();
    EXPECT_EQ(image.getPixelAt(0, 13), juce::Colours::white);
    EXPECT_EQ(image.getPixelAt(w - 1, 13), juce::Colours::white);
    // Between the side line at 0 and the text at 7, so only the background can be here.
    EXPECT_EQ(image.getPixelAt(3, 13), juce::Colours::yellow);
    // The text starts at 7 and is dark.
    bool dark = false;
    // Which pixels the letters cover depends on the font, so the whole text area is searched.
    // Yellow has full brightness, so a value below 0.3 can only come from the black text.
    for (int x = 7; x < w - 7 && !dark; ++x)
        for (int y = 0; y < 26 && !dark; ++y)
            dark = image.getPixelAt(x, y).getBrightness() < 0.3f;
    EXPECT_TRUE(dark);
}

}  // namespace
