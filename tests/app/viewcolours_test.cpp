// The theme colours the patcher views draw with come with the program: the
// interface start-up defines each from the shipped colour file, with a
// second value where the views read one (a highlighted inlet or outlet,
// a placeholder's bands).
#include <gtest/gtest.h>

#include "app/appshell.h"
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

}  // namespace
