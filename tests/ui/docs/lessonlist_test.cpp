// The lesson list and its bubble drawn into images: rows in alternating
// colours, the button on the hovered row brighter under the pointer and
// absent while a lesson downloads, the hover followed and cleared, a
// release telling the owner; the bubble's size and its minutes line.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/jcolor.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/screenshot.h"
#include "ui/docs/LessonListComponent.h"
#include "ui/docs/lesson.h"

namespace {

// Paints the lesson list and its bubble into images and samples pixels, with a small owner object
// supplying the rows. The list asks the owner for its count and items, which come from statuses(),
// and reports releases to it, which land in clicks(). Both vectors are shared by the tests, so a
// test fills statuses() before it makes a list and empties clicks() before it counts. Painting
// tests set the hover fields directly, while the pointer test reaches them through handleMouse and
// mouseUp.
struct Owner {
    t_object ob;
};
std::vector<long> &statuses()
{
    static std::vector<long> s;
    return s;
}
std::vector<std::string> &clicks()
{
    static std::vector<std::string> c;
    return c;
}
// The number of statuses is the number of rows, so a test sizes the list by assigning that vector.
void owner_count(Owner *, long *count) { *count = static_cast<long>(statuses().size()); }
// Rows differ in their status only, so a difference between two painted rows comes from the
// status, the row's place or the hover. The row is used as an index unchecked and must be below
// the count. The title and description point at literals, which outlive the call.
void owner_item(Owner *, long row, t_jsurface **cover, const char **title, const char **description,
                const char **statustext, const char **date, long *status, long *isnew)
{
    *cover = nullptr;
    *title = "A lesson";
    *description = "What it teaches";
    *statustext = lesson_statustext(statuses()[size_t(row)]);
    *date = "";
    *status = statuses()[size_t(row)];
    *isnew = 0;
}
// Keeps row and position as one text, such as "1 450 160", so a single comparison covers the three
// values and the number of calls.
void owner_clicked(Owner *, long row, long x, long y)
{
    clicks().push_back(std::to_string(row) + " " + std::to_string(x) + " " + std::to_string(y));
}
// The class is registered once, on the first call; later calls only make another object, which the
// fixture frees after its test.
t_object *make_owner()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Owner>::make<nullptr, nullptr>("lessonlisttestowner");
        b.addmethod<owner_count, A_CANT>("getitemcount");
        b.addmethod<owner_item, A_CANT>("getitem");
        b.addmethod<owner_clicked, A_CANT>("itemclicked");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

class LessonListTest : public testing::Test {
protected:
    // The theme's colours are loaded before a test looks them up by name or paints with them.
    void SetUp() override
    {
        kivtest::load_shipped_theme_colours();
        owner = make_owner();
    }
    void TearDown() override { object_free(owner); }
    // Starts from a cleared image as high as one row and paints without selection, so what is
    // sampled comes from the row itself.
    juce::Image row(LessonList &m, int r, int w = 500)
    {
        juce::Image image(juce::Image::ARGB, w, 100, true);
        juce::Graphics g(image);
        m.paintListBoxItem(r, g, w, 100, false);
        return image;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    t_object *owner = nullptr;
};

// Only the first of the two colours the lookup fills in is used.
juce::Colour theme(const char *name)
{
    t_jrgba on{}, off{};
    jcolor_getcolor(gensym(name), &on, &off);
    return juce::Colour::fromFloatRGBA(float(on.red), float(on.green), float(on.blue), float(on.alpha));
}

// Allows a difference of 2 in each channel for rounding between float and 8-bit colours. Alpha is
// not compared.
bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 2 && std::abs(a.getGreen() - b.getGreen()) <= 2 &&
           std::abs(a.getBlue() - b.getBlue()) <= 2;
}

TEST_F(LessonListTest, RowsAlternateAndTheHoveredRowShowsItsButton)
{
    // Row 2 has status 5, the download, and is the one that must lack a button; status 4 in row 3
    // must still show it.
    statuses() = {0, 2, 5, 4};
    LessonList m(owner);
    EXPECT_EQ(m.getNumRows(), 4);
    // Rows count from 0 but the colour names from 1 the other way round: row 0 takes the row2
    // colour and row 1 the row1 colour.
    const juce::Colour even = theme("lessonbrowser_row2_background"), odd = theme("lessonbrowser_row1_background");
    EXPECT_TRUE(near(row(m, 0).getPixelAt(5, 95), even));
    EXPECT_TRUE(near(row(m, 1).getPixelAt(5, 95), odd));
    // The circle's inside, clear of its outline and triangle.
    const int cx = 500 - 64, cy = 32;
    // Row 2 is given the pointer over its button as well, so its missing button is due to the
    // status and not to the hover.
    const struct {
        int row;
        bool over;
        bool button;
    } cases[] = {{0, false, true}, {1, true, true}, {2, true, false}, {3, false, true}};
    for (const auto &c : cases) {
        m.hovered = c.row;
        m.overButton = c.over;
        const juce::Colour bg = c.row % 2 == 0 ? even : odd;
        const juce::Colour at = row(m, c.row).getPixelAt(cx, cy);
        // A button is recognised by the sampled point no longer matching the background, which is
        // why the right one of the two backgrounds is picked for the row.
        EXPECT_EQ(!near(at, bg), c.button) << "row " << c.row;
    }
    m.hovered = 1;
    m.overButton = false;
    const float dim = row(m, 1).getPixelAt(cx, cy).getBrightness();
    m.overButton = true;
    EXPECT_GT(row(m, 1).getPixelAt(cx, cy).getBrightness(), dim) << "brighter under the pointer";
    {
        juce::File file(kivtest::screenshot_path("lesson_row"));
        // A JUCE file stream adds to the end of an existing file, so an old picture has to go
        // first.
        file.deleteFile();
        if (auto out = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream(row(m, 1), *out);
    }
    m.hovered = 0;
    EXPECT_TRUE(near(row(m, 1).getPixelAt(cx, cy), odd)) << "only the hovered row has one";
}

TEST_F(LessonListTest, TheHoverFollowsThePointerAndAReleaseTellsTheOwner)
{
    statuses() = {0, 1, 2};
    LessonListComponent list(owner);
    list.setSize(500, 300);
    LessonList &m = list.getModel();
    // Nothing is painted in this test, so the width of the rows is set by hand.
    m.lastWidth = 500;
    // Rows are 100 high, so y 150 is row 1 and 230 is row 2. At x 440 the pointer is on the button
    // 50 down in its row but not 10 down, and at x 470 it is past the button. Below the last row,
    // at y 320, or left of the list, the hover becomes -1.
    const struct {
        int x, y;
        int hovered;
        bool over;
    } cases[] = {
        {100, 50, 0, false},   {500 - 60, 150 + 0, 1, true}, {500 - 60, 100 + 10, 1, false},
        {500 - 30, 230, 2, false}, {100, 320, -1, false}, {-5, 50, -1, false},
    };
    for (const auto &c : cases) {
        list.handleMouse({c.x, c.y}, false);
        EXPECT_EQ(m.hovered, c.hovered) << c.x << ", " << c.y;
        EXPECT_EQ(m.overButton, c.over) << c.x << ", " << c.y;
    }
    clicks().clear();
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    // The last move above left no row hovered, so the row must come from the release's own
    // position: y 160 is row 1.
    const juce::MouseEvent up(mouse, {450, 160}, juce::ModifierKeys(), 0, 0, 0, 0, 0, &list.getListBox(),
                              &list.getListBox(), juce::Time::getCurrentTime(), {450, 160},
                              juce::Time::getCurrentTime(), 1, false);
    list.mouseUp(up);
    // The owner gets the position in the list, not in the row: y stays 160 and does not become 60.
    EXPECT_EQ(clicks(), std::vector<std::string>{"1 450 160"});
}

TEST_F(LessonListTest, TheBubbleFitsItsTitleAndShowsMinutesOnlyWhenKnown)
{
    t_dictionary *d = dictionary_fromjson(R"({"metadata": {"title": "Short", "estimated_time": 15}})");
    t_lesson *timed = lesson_new(gensym("a.kivlesson"), 0);
    lesson_fromdictionary(timed, d, false);
    object_free(d);
    d = dictionary_fromjson(R"({"metadata": {"title": "A much longer title than the bubble's least width"}})");
    t_lesson *untimed = lesson_new(gensym("b.kivlesson"), 0);
    lesson_fromdictionary(untimed, d, false);
    object_free(d);
    int w = 0, h = 0;
    LessonBubble(timed).getContentSize(w, h);
    // The short title needs less than the bubble's least width, so 130 is used; the long title
    // below must push it wider.
    EXPECT_EQ(w, 130);
    EXPECT_EQ(h, 78);
    LessonBubble(untimed).getContentSize(w, h);
    EXPECT_GT(w, 130);
    // The minutes line: something drawn in its band, or nothing.
    auto band = [](t_lesson *x) {
        juce::Image image(juce::Image::ARGB, 200, 78, true);
        juce::Graphics g(image);
        LessonBubble(x).paintContent(g, 200, 78);
        int drawn = 0;
        for (int y = 45; y < 60; ++y)
            for (int x = 0; x < 200; ++x)
                drawn += image.getPixelAt(x, y).getAlpha() > 0;
        return drawn;
    };
    EXPECT_GT(band(timed), 0);
    EXPECT_EQ(band(untimed), 0);
    object_free(timed);
    object_free(untimed);
}

}  // namespace
