// The drawable remapper's colour pairs: exact matches only, alpha
// included, the first pair for a source winning, gradient stops and image
// pixels mapped alike, and what the picture never showed (an absent fill or
// outline) left unshown whatever the pairs say.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "graphics/menu/drawableremapper.h"

namespace {

juce::DrawablePath *path_of(juce::Drawable &d, int index)
{
    return dynamic_cast<juce::DrawablePath *>(d.getChildComponent(index));
}

TEST(DrawableRemapperPairs, OnlyExactColoursChangeAndAbsentOnesStayAbsent)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    juce::DrawableComposite picture;
    juce::Path square;
    square.addRectangle(0, 0, 10, 10);
    auto add = [&](juce::FillType fill, juce::FillType stroke) {
        auto *p = new juce::DrawablePath();
        p->setPath(square);
        p->setFill(fill);
        p->setStrokeFill(stroke);
        picture.addAndMakeVisible(p);
    };
    const juce::Colour black(0, 0, 0), red(255, 0, 0), green(0, 255, 0), halfblack(juce::uint8(0), 0, 0, juce::uint8(128));
    add(black, juce::FillType(juce::Colours::transparentBlack));   // no outline
    add(halfblack, black);
    add(juce::FillType(juce::ColourGradient(black, 0, 0, juce::Colours::white, 10, 0, false)), juce::FillType());

    DrawableRemapper remapper(picture);
    remapper.addColorMap(black, red);
    remapper.addColorMap(black, green);  // the first pair for black wins
    remapper.addColorMap(juce::Colours::transparentBlack, green);
    EXPECT_EQ(remapper.getNumColorMaps(), 3);
    std::unique_ptr<juce::Drawable> copy(remapper.createRemappedCopy());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->getNumChildComponents(), 3);

    EXPECT_EQ(path_of(*copy, 0)->getFill().colour, red);
    EXPECT_TRUE(path_of(*copy, 0)->getStrokeFill().isInvisible()) << "an absent outline is not mapped";
    EXPECT_EQ(path_of(*copy, 1)->getFill().colour, halfblack) << "alpha differs: no match";
    EXPECT_EQ(path_of(*copy, 1)->getStrokeFill().colour, red);
    const juce::FillType gradient = path_of(*copy, 2)->getFill();
    ASSERT_TRUE(gradient.isGradient());
    EXPECT_EQ(gradient.gradient->getColour(0), red);
    EXPECT_EQ(gradient.gradient->getColour(1), juce::Colours::white);

    // Emptied, the copy is the picture unchanged.
    remapper.clearColorMaps();
    std::unique_ptr<juce::Drawable> plain(remapper.createRemappedCopy());
    EXPECT_EQ(path_of(*plain, 0)->getFill().colour, black);
}

}  // namespace
