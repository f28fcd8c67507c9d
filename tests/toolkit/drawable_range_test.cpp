// Drawings whose coordinates lie beyond what an int holds: a document's
// numbers reach anywhere a float does, but the toolkit turns a drawing's
// extent into a component's int bounds and its clip into int rectangles.
// Those stay in range (each edge within half of it, the width taken between
// two such edges) and such drawings are drawn safely. (Not faithfully: the
// rasteriser's fixed-point coordinates reach some millions of pixels, and a
// float transform is exact to the pixel only within about 16 million.)
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace {

constexpr int kEdge = 1073741823;  // half the int range, less one
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ContainerCase {
    const char *what;
    juce::Rectangle<float> area;
    juce::Rectangle<int> expected;
};

const ContainerCase kContainers[] = {
    {"an ordinary rectangle, edges rounded outwards", {1.5f, 2.25f, 3.0f, 4.0f}, {1, 2, 4, 5}},
    {"whole numbers unchanged", {-7.0f, 3.0f, 10.0f, 2.0f}, {-7, 3, 10, 2}},
    {"wider than the int range", {-3e9f, 0.0f, 6e9f, 1.0f}, {-kEdge, 0, 2 * kEdge, 1}},
    {"taller than the int range", {0.0f, -3e9f, 1.0f, 6e9f}, {0, -kEdge, 1, 2 * kEdge}},
    {"wholly past the top of the range", {3e9f, 3e9f, 1e8f, 1e8f}, {kEdge, kEdge, 0, 0}},
    {"wholly past the bottom of the range", {-4e9f, -4e9f, 1e9f, 1e9f}, {-kEdge, -kEdge, 0, 0}},
    {"as far as a float goes", {-1e38f, -1e38f, 2e38f, 2e38f}, {-kEdge, -kEdge, 2 * kEdge, 2 * kEdge}},
    {"infinite", {-kInf, 0.0f, kInf, 1.0f}, {-kEdge, 0, 0, 1}},
    {"a NaN edge counts as the lowest", {kNaN, 5.0f, 10.0f, kNaN}, {-kEdge, 5, 0, 0}},
};

// Every rectangle the toolkit derives from these is summed and subtracted:
// its right and bottom edges must be ints too.
void expectInRange(juce::Rectangle<int> r)
{
    EXPECT_GE(r.getWidth(), 0);
    EXPECT_GE(r.getHeight(), 0);
    EXPECT_GE(r.getX(), -kEdge);
    EXPECT_GE(r.getY(), -kEdge);
    EXPECT_LE(std::int64_t{r.getX()} + r.getWidth(), kEdge);
    EXPECT_LE(std::int64_t{r.getY()} + r.getHeight(), kEdge);
}

TEST(DrawableRange, IntegerContainersKeepEveryEdgeWithinHalfTheRange)
{
    for (const ContainerCase &c : kContainers) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.area.getSmallestIntegerContainer(), c.expected);
        EXPECT_EQ(c.area.toDouble().getSmallestIntegerContainer(), c.expected);
        expectInRange(c.area.getSmallestIntegerContainer());
    }
    // An int rectangle scaled far (a group's transform, a fitting's inverse)
    // goes through the same container.
    const auto scaled = juce::Rectangle<int>(-3, -3, 6, 6).transformedBy(juce::AffineTransform::scale(1e9f));
    EXPECT_EQ(scaled, juce::Rectangle<int>(-kEdge, -kEdge, 2 * kEdge, 2 * kEdge));
    const auto shrunk = juce::Rectangle<int>(0, 0, 32, 32).transformedBy(juce::AffineTransform::scale(1e-9f).inverted());
    expectInRange(shrunk);
}

// Every drawable of a drawing, its own bounds and their sum with each of
// its parents' positions within range.
void expectDrawablesInRange(const juce::Component &c, std::int64_t parentsX, std::int64_t parentsY)
{
    const juce::Rectangle<int> b = c.getBounds();
    expectInRange(b);
    EXPECT_LE(std::abs(parentsX + b.getX()), std::int64_t{std::numeric_limits<int>::max()});
    EXPECT_LE(std::abs(parentsY + b.getY()), std::int64_t{std::numeric_limits<int>::max()});
    for (const juce::Component *child : c.getChildren())
        expectDrawablesInRange(*child, parentsX + b.getX(), parentsY + b.getY());
}

struct DrawingCase {
    const char *what;
    const char *body;  // inside a 16 by 16 document
};

const DrawingCase kDrawings[] = {
    // The path the SVG fuzz target found.
    {"a path wider than the int range", "<path d='M -3e9 0 L 3e9 1'/>"},
    {"the same path stroked", "<path d='M -3e9 8 L 3e9 8' stroke='#000' stroke-width='4'/>"},
    {"a path taller than the int range", "<path d='M 0 -3e9 L 1 3e9'/>"},
    {"a path wholly past the range", "<path d='M 3e9 3e9 L 3.1e9 3.1e9 L 3e9 3.1e9 z'/>"},
    {"a path as far as a float goes", "<path d='M -1e38 -1e38 L 1e38 1e38 L -1e38 1e38 z'/>"},
    {"a rectangle over the whole range", "<rect x='-3e9' y='-3e9' width='6e9' height='6e9'/>"},
    {"a stroke wider than the range", "<path d='M 8 8 L 9 9' stroke='#000' stroke-width='1e10'/>"},
    {"a group scaled past the range", "<g transform='scale(1e9)'><rect x='-1' y='-1' width='2' height='2'/></g>"},
    {"a shape scaled past the range", "<rect transform='scale(1e9)' x='-1' y='-1' width='2' height='2'/>"},
    {"a group moved past the range", "<g transform='translate(3e9 0)'><rect width='10' height='10'/></g>"},
    {"groups moved far both ways",
     "<g transform='translate(-2e9 0)'><rect width='1' height='1'/></g>"
     "<g transform='translate(2e9 0)'><rect width='1' height='1'/></g>"},
    {"nested groups reaching both ends", "<g><g><path d='M -2e9 -2e9 L 2e9 2e9 L -2e9 2e9 z'/></g><rect x='2e9' y='2e9' width='9' height='9'/></g>"},
    {"text placed past the range", "<text x='-3e9' y='3e9' font-size='10'>far</text>"},
};

juce::Image drawn(const std::function<void(juce::Graphics &)> &how)
{
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(image);
    how(g);
    return image;
}

TEST(DrawableRange, DrawingsPastTheIntRangeAreDrawnWithinIt)
{
    for (const DrawingCase &c : kDrawings) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>") +
                                 c.body + "</svg>";
        const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(juce::String(text));
        ASSERT_NE(xml, nullptr);
        const std::unique_ptr<juce::Drawable> d = juce::Drawable::createFromSVG(*xml);
        ASSERT_NE(d, nullptr);
        expectDrawablesInRange(*d, 0, 0);

        drawn([&](juce::Graphics &g) { d->draw(g, 1.0f); });
        // Fitted into a few pixels: the scale is tiny, so the clip seen from
        // the drawing is far larger than the int range.
        drawn([&](juce::Graphics &g) {
            d->drawWithin(g, {1.0f, 2.0f, 13.0f, 11.0f}, juce::RectanglePlacement::centred, 0.5f);
        });
        // Moved by a translation too far for the context's whole-pixel offset.
        drawn([&](juce::Graphics &g) { d->draw(g, 1.0f, juce::AffineTransform::translation(3e9f, -3e9f)); });
        const std::unique_ptr<juce::Drawable> copy = d->createCopy();
        expectDrawablesInRange(*copy, 0, 0);
    }
}

// Within the range kept, a drawing is as it was: a square beside a shape a
// million units wide is drawn where it stands.
TEST(DrawableRange, DrawingsWithinTheRangeKeptAreUnchanged)
{
    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(
        "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
        "<path d='M -1e6 -1e6 L 1e6 -1e6 L 1e6 -999999 z'/><rect x='6' y='6' width='4' height='4'/></svg>");
    ASSERT_NE(xml, nullptr);
    const std::unique_ptr<juce::Drawable> d = juce::Drawable::createFromSVG(*xml);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getBounds(), juce::Rectangle<int>(-1000000, -1000000, 2000000, 1000010));
    const juce::Image plain = drawn([&](juce::Graphics &g) { d->draw(g, 1.0f); });
    EXPECT_EQ(plain.getPixelAt(5, 8).getAlpha(), 0);
    EXPECT_EQ(plain.getPixelAt(6, 6).getAlpha(), 255);
    EXPECT_EQ(plain.getPixelAt(9, 9).getAlpha(), 255);
    EXPECT_EQ(plain.getPixelAt(10, 8).getAlpha(), 0);
}

}  // namespace
