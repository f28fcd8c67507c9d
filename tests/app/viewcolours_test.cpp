// The theme colours the patcher views draw with come with the program: the
// interface start-up defines each from the shipped colour file, with a
// second value where the views read one (a highlighted inlet or outlet,
// a placeholder's bands).
#include <gtest/gtest.h>

#include "app/appshell.h"
#include "graphics/colour/jcolor.h"
#include "kiv/boxcolor.h"
#include "kiv/jcolor.h"
#include "kiv/symbol.h"
#include "tests/shell/menus/menutest.h"

namespace {

class ViewColours : public testing::Test {
protected:
    void SetUp() override { kivtest::reset_menus(); }
    void TearDown() override { kivtest::reset_menus(); }
};

TEST_F(ViewColours, TheInterfaceStartUpDefinesEveryColourTheViewsDrawWith)
{
    interface_init();
    const struct {
        const char *id;
        bool two;
    } cases[] = {
        {"patcher_box_selection", false}, {"patcher_hot_inlet", true},     {"patcher_cool_inlet", true},
        {"patcher_outlet", true},         {"patcher_io_unconnected", false}, {"presentation_frame", false},
        {"object_bogus_color", true},     {"assistance_background", false}, {"assistance_text", false},
        {"box_selection_background", false},
    };
    for (const auto &c : cases) {
        const t_jrgba unset{-1, -1, -1, -1};
        t_jrgba on = unset, off = unset;
        ASSERT_EQ(jcolor_getcolor(gensym(c.id), &on, &off), 0) << c.id;
        EXPECT_GT(on.alpha, 0) << c.id;
        for (double v : {on.red, on.green, on.blue, on.alpha}) {
            EXPECT_GE(v, 0) << c.id;
            EXPECT_LE(v, 1) << c.id;
        }
        // A colour of one value leaves the second as it was.
        if (c.two) {
            EXPECT_GT(off.alpha, 0) << c.id;
            EXPECT_EQ(jrgba_compare(&on, &off), 0) << c.id << ": the second value differs";
        } else {
            EXPECT_EQ(off.alpha, -1) << c.id << " has one value";
        }
    }
}

// The colour file is read when a colour is first asked for, not by the
// start-up itself, and reads as it did at once: over the colours made
// before the start-up, under those made after it.
TEST_F(ViewColours, TheColourFileIsReadAtTheFirstAskAsIfReadAtOnce)
{
    const t_jrgba mine{0.25, 0.5, 0.75, 1};
    auto colour_of = [](const char *id) {
        t_jrgba on{-1, -1, -1, -1};
        jcolor_getcolor(gensym(id), &on, nullptr);
        return on;
    };
    jcolor_new(gensym("patcher_hot_inlet"), &mine, &mine, 0, "mine before", nullptr, nullptr);
    interface_init();
    // The first look at the colours after the start-up: the file's colours
    // first, then the new one.
    jcolor_new(gensym("patcher_outlet"), &mine, &mine, 0, "mine after", nullptr, nullptr);
    t_jrgba before = colour_of("patcher_hot_inlet");
    t_jrgba after = colour_of("patcher_outlet");
    EXPECT_FALSE(jrgba_compare(&before, &mine)) << "the file's colour replaces the one made before";
    EXPECT_GT(before.alpha, 0);
    EXPECT_TRUE(jrgba_compare(&after, &mine)) << "the one made after stays";
    EXPECT_EQ(jcolor_lookup_label(gensym("mine before")), nullptr);
    EXPECT_NE(jcolor_lookup_label(gensym("mine after")), nullptr);
    // Read once: a theme's change after it stays.
    jcolor_setcolor(gensym("patcher_hot_inlet"), &mine, nullptr);
    before = colour_of("patcher_hot_inlet");
    EXPECT_TRUE(jrgba_compare(&before, &mine));
    // A start-up again reads the file again, at its own first ask.
    interface_init();
    before = colour_of("patcher_hot_inlet");
    EXPECT_FALSE(jrgba_compare(&before, &mine));
}

}  // namespace
