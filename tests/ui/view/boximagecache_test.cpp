// A box's kept picture drawn back over the part that holds anything: the
// frame it lands in must come out byte for byte as the toolkit's own
// buffer leaves it, at the scales and fades a screen and a fade give, and
// after the picture changed place within its component.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <vector>

#include "ui/view/BoxImageCache.h"

namespace {

// Draws a soft mark inside transparent margins, as a box inside its
// component's margin; an empty mark draws nothing at all.
class Marked : public juce::Component {
public:
    juce::Rectangle<float> mark{10.5f, 6.25f, 20.0f, 8.5f};

    void paint(juce::Graphics &g) override
    {
        if (mark.isEmpty())
            return;
        g.setColour(juce::Colour(0xc0204080));
        g.fillRoundedRectangle(mark, 3.0f);
        g.setColour(juce::Colours::white.withAlpha(0.7f));
        g.drawLine(mark.getX(), mark.getY(), mark.getRight(), mark.getBottom(), 1.5f);
    }
};

// A frame with something under the component to blend over.
juce::Image background()
{
    juce::Image image(juce::Image::ARGB, 120, 80, true);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffe0d0c0), 0, 0, juce::Colour(0x80102030), 120, 80, false));
    g.fillAll();
    return image;
}

// The frame with the component painted in it by its parent, as a canvas
// paints its boxes (the kept picture is drawn by the parent's painting).
juce::Image painted(Marked &c, float scale)
{
    juce::Component parent;
    parent.setBounds(0, 0, 60, 40);
    parent.addAndMakeVisible(c);
    c.setTopLeftPosition(4, 3);
    juce::Image frame = background();
    {
        juce::Graphics g(frame);
        g.addTransform(juce::AffineTransform::scale(scale).translated(3.0f, 2.0f));
        parent.paintEntireComponent(g, false);
    }
    parent.removeChildComponent(&c);
    return frame;
}

// The toolkit started for each test and stopped after it: showing a
// component reaches the toolkit's desktop, which connects to the display
// $DISPLAY names. Made with no start held, that desktop outlived the test,
// and a later window test started the toolkit over it: its windows went to
// that display, not to the test display the window test watches.
class BoxImageCache : public testing::Test {
    juce::ScopedJuceInitialiser_GUI toolkit;
};

bool same_pixels(const juce::Image &a, const juce::Image &b)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    if (da.width != db.width || da.height != db.height)
        return false;
    for (int y = 0; y < da.height; ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), static_cast<size_t>(da.lineStride)) != 0)
            return false;
    return true;
}

TEST_F(BoxImageCache, BlendsTheFrameAsTheToolkitsBufferDoes)
{
    struct Case {
        float scale, alpha;
        juce::Rectangle<float> mark, movedTo;
    };
    const Case cases[] = {
        {1.0f, 1.0f, {10.5f, 6.25f, 20.0f, 8.5f}, {0.0f, 0.0f, 6.0f, 4.0f}},
        {1.5f, 1.0f, {10.5f, 6.25f, 20.0f, 8.5f}, {30.0f, 16.0f, 10.0f, 8.0f}},
        {2.0f, 0.5f, {0.25f, 0.25f, 39.5f, 23.5f}, {12.0f, 9.0f, 3.0f, 2.0f}},
        {0.75f, 0.3f, {10.5f, 6.25f, 20.0f, 8.5f}, {}},
        {1.0f, 1.0f, {}, {5.0f, 5.0f, 8.0f, 8.0f}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << k.scale << ", alpha " << k.alpha);
        Marked stock, kept;
        for (Marked *c : {&stock, &kept}) {
            c->setSize(40, 24);
            c->setAlpha(k.alpha);
            c->mark = k.mark;
        }
        stock.setBufferedToImage(true);
        kept.setCachedComponentImage(new ::BoxImageCache(kept));
        EXPECT_TRUE(same_pixels(painted(stock, k.scale), painted(kept, k.scale)));
        // Drawn again from the kept picture, then after the mark moved.
        EXPECT_TRUE(same_pixels(painted(stock, k.scale), painted(kept, k.scale)));
        for (Marked *c : {&stock, &kept}) {
            c->mark = k.movedTo;
            c->repaint();
        }
        EXPECT_TRUE(same_pixels(painted(stock, k.scale), painted(kept, k.scale)));
    }
}

// A canvas that stops showing lets its boxes' pictures go this way: the
// next paint draws the box anew, though no repaint was asked since.
TEST_F(BoxImageCache, LetGoThePictureIsDrawnAnewAtTheNextPaint)
{
    Marked c;
    c.setSize(40, 24);
    juce::Component parent;
    parent.setBounds(0, 0, 60, 40);
    parent.addAndMakeVisible(c);
    c.setTopLeftPosition(4, 3);
    auto frame = [&] {
        juce::Image image = background();
        juce::Graphics g(image);
        parent.paintEntireComponent(g, false);
        return image;
    };
    c.setCachedComponentImage(new ::BoxImageCache(c));
    const juce::Image first = frame();
    c.mark = {2.0f, 3.0f, 30.0f, 15.0f};
    EXPECT_TRUE(same_pixels(frame(), first)) << "no repaint asked: the kept picture";
    c.getCachedComponentImage()->releaseResources();
    const juce::Image anew = frame();
    EXPECT_FALSE(same_pixels(anew, first));
    c.setCachedComponentImage(new ::BoxImageCache(c));
    EXPECT_TRUE(same_pixels(anew, frame())) << "the moved mark, as a new picture draws it";
}

TEST_F(BoxImageCache, DrawnAreaIsTheMarkNotTheMargins)
{
    Marked c;
    c.setSize(40, 24);
    auto *cache = new ::BoxImageCache(c);
    c.setCachedComponentImage(cache);
    painted(c, 1.0f);
    const juce::Rectangle<int> drawn = cache->getDrawnArea();
    EXPECT_TRUE(drawn.contains(c.mark.getSmallestIntegerContainer()));
    EXPECT_LE(drawn.getWidth(), 24);
    EXPECT_LE(drawn.getHeight(), 13);
    // An opaque component is drawn whole.
    c.setOpaque(true);
    c.setCachedComponentImage(nullptr);
    cache = new ::BoxImageCache(c);
    c.setCachedComponentImage(cache);
    painted(c, 1.0f);
    EXPECT_EQ(cache->getDrawnArea(), c.getLocalBounds());
}

// Draws whole-pixel rectangles, so the pixels the picture holds are known.
class Rects : public juce::Component {
public:
    std::vector<juce::Rectangle<int>> rects;

    void paint(juce::Graphics &g) override
    {
        g.setColour(juce::Colour(0x80204080));
        for (const auto &r : rects)
            g.fillRect(r);
    }
};

TEST_F(BoxImageCache, DrawnAreaHoldsEveryDrawnPixelWhereverItLies)
{
    struct Case {
        const char *name;
        std::vector<juce::Rectangle<int>> rects;
        juce::Rectangle<int> area;  // the drawn pixels, a unit wider, in the component
    };
    const Case cases[] = {
        {"one pixel", {{17, 9, 1, 1}}, {16, 8, 3, 3}},
        {"leftmost low, rightmost high", {{30, 2, 4, 2}, {3, 20, 2, 3}}, {2, 1, 33, 23}},
        {"leftmost and rightmost on rows between", {{20, 1, 1, 1}, {1, 10, 1, 1}, {38, 14, 1, 1}, {20, 22, 1, 1}},
         {0, 0, 40, 24}},
        {"opposite corners", {{0, 0, 1, 1}, {39, 23, 1, 1}}, {0, 0, 40, 24}},
        {"one row", {{5, 12, 30, 1}}, {4, 11, 32, 3}},
        {"nothing", {}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Rects c;
        c.setSize(40, 24);
        c.rects = k.rects;
        auto *cache = new ::BoxImageCache(c);
        c.setCachedComponentImage(cache);
        // Painted by its parent, which draws the kept picture.
        juce::Component parent;
        parent.setBounds(0, 0, 40, 24);
        parent.addAndMakeVisible(c);
        juce::Image frame(juce::Image::ARGB, 40, 24, true);
        {
            juce::Graphics g(frame);
            parent.paintEntireComponent(g, false);
        }
        parent.removeChildComponent(&c);
        EXPECT_EQ(cache->getDrawnArea(), k.area);
    }
}

}  // namespace
