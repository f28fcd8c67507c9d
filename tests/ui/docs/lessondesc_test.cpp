// The lesson description panel's sizes, places and titles: the completion
// panel's 385 x 142, the introduction's picture and its place centred 30
// below the view's top, a step's height from its lines, and a drag moving
// the next panel with it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <limits>

#include "kiv/jpatcherapi.h"
#include "ui/docs/lessondesc.h"

namespace {

class LessonDesc : public testing::Test {
protected:
    void SetUp() override { lessondesc_reset(); }
    void TearDown() override { lessondesc_reset(); }
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F(LessonDesc, SizesByNumber)
{
    const t_size picture{300, 200};
    t_size s = lessondesc_size(kLessonPanelCompleted, "ignored", picture);
    EXPECT_DOUBLE_EQ(s.width, 385);
    EXPECT_DOUBLE_EQ(s.height, 142);
    s = lessondesc_size(kLessonPanelIntro, "", picture);
    EXPECT_DOUBLE_EQ(s.width, 320);
    EXPECT_DOUBLE_EQ(s.height, 246);
    s = lessondesc_size(kLessonPanelIntro, "", t_size{std::numeric_limits<double>::quiet_NaN(), -5});
    EXPECT_DOUBLE_EQ(s.width, 20) << "no picture: the frame alone";
    EXPECT_DOUBLE_EQ(s.height, 46);

    // A step's height follows its lines at 204 wide.
    const char *family = systemfontname();
    const juce::Font font(juce::String::fromUTF8(family ? family : ""), 12.0f, juce::Font::plain);
    const double line = std::round(font.getHeight());
    const t_size one = lessondesc_size(2, "Short.", picture);
    EXPECT_DOUBLE_EQ(one.width, 220);
    EXPECT_DOUBLE_EQ(one.height, 2 * line + 32);
    const t_size three = lessondesc_size(2, "first line\nsecond line\nthird line", picture);
    EXPECT_DOUBLE_EQ(three.height, 4 * line + 32);
    EXPECT_DOUBLE_EQ(lessondesc_size(2, nullptr, picture).height, lessondesc_size(2, "", picture).height);
}

TEST_F(LessonDesc, PanelsOpenBesideTheViewAndFollowTheLastDrag)
{
    const t_rect owner{100, 50, 800, 600};
    const double offset = 800;
    const t_pt intro = lessondesc_place(kLessonPanelIntro, owner, offset, t_size{320, 246});
    EXPECT_DOUBLE_EQ(intro.x, 100 + 800 - 160);
    EXPECT_DOUBLE_EQ(intro.y, 80);
    const t_size size{220, 100};
    const t_pt first = lessondesc_place(3, owner, offset, size);
    EXPECT_DOUBLE_EQ(first.x, 100 + 800 + 20 - 220);
    EXPECT_DOUBLE_EQ(first.y, 60);
    // Dragged 50 to the left and 30 down: the next opens there too.
    lessondesc_dragged(t_rect{first.x - 50, first.y + 30, size.width, size.height}, owner, offset);
    const t_pt next = lessondesc_place(4, owner, offset, size);
    EXPECT_DOUBLE_EQ(next.x, first.x - 50);
    EXPECT_DOUBLE_EQ(next.y, first.y + 30);
}

TEST_F(LessonDesc, Titles)
{
    EXPECT_EQ(lessondesc_title(kLessonPanelCompleted), "Lesson Completed");
    EXPECT_EQ(lessondesc_title(kLessonPanelIntro), "How to Use Lessons");
    EXPECT_EQ(lessondesc_title(3), "Step 3");
}

}  // namespace
