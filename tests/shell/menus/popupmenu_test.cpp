// Popup menus made from menus of the menu system (separators, headers,
// items numbered by their place in the native menu with its texts and
// check marks, the one text colour of a conversion), and the display
// rectangle of a point without a display.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <string>
#include <vector>

#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jpopupmenu_jmenu.h"
#include "graphics/menu/jpopupmenu_internal.h"
#include "kiv/desktop.h"
#include "kiv/jmenu.h"
#include "kiv/object.h"
#include "tests/shell/menus/menutest.h"

namespace {

// A description of each item: "-" a separator, "# text" a header, else
// "id text" and "ticked", "disabled", "#rrggbbaa" when so.
std::vector<std::string> described(const juce::PopupMenu &menu)
{
    std::vector<std::string> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto &item = it.getItem();
        if (item.isSeparator) {
            out.push_back("-");
            continue;
        }
        if (item.isSectionHeader) {
            out.push_back("# " + item.text.toStdString());
            continue;
        }
        std::string d = std::to_string(item.itemID) + " " + item.text.toStdString();
        if (item.isTicked)
            d += " ticked";
        if (!item.isEnabled)
            d += " disabled";
        if (item.colour != juce::Colour())
            d += " #" + item.colour.toString().toStdString();
        out.push_back(d);
    }
    return out;
}

class PopupFromMenu : public testing::Test {
protected:
    void SetUp() override
    {
        kivtest::reset_menus();
        jmenu = jmenu_new(gensym("popuptest"), gensym("Popup"), nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0, 0, 0, nullptr);
        ASSERT_NE(jmenu, nullptr);
        add("Open", true);
        jmenu_addseparator(jmenu);
        add("Section", true);
        add("Saved", true);
        add("Greyed", false);
        t_jm *native = jmenu->native;
        jm_item(native, 3)->header = true;
        sysmenu_checkitem(native, 4, 1);
    }
    void TearDown() override { kivtest::reset_menus(); }

    void add(const char *text, bool enabled)
    {
        auto *item = new t_jmenuitem;
        item->kind = JMENUITEM_COMMAND;
        item->enabled = enabled ? 1 : 0;
        jmenu_appenditem(jmenu, item, text);
    }

    t_jmenu *jmenu = nullptr;
};

TEST_F(PopupFromMenu, EachItemKeepsItsPlaceTextCheckAndState)
{
    struct Case {
        t_jrgba *text;
        t_jrgba *header;
        std::vector<std::string> items;
        juce::uint32 headercolour;
    };
    t_jrgba red = {1, 0, 0, 1}, blue = {0, 0, 1, 1}, none = {1, 1, 1, 0};
    const std::vector<Case> cases{
        {nullptr, nullptr, {"1 Open", "-", "# Section", "4 Saved ticked", "5 Greyed disabled"}, 0},
        {&red, &blue, {"1 Open #ffff0000", "-", "# Section", "4 Saved ticked #ffff0000", "5 Greyed disabled #ffff0000"},
         0xFF0000FF},
        // A text colour of alpha 0 is none.
        {&none, nullptr, {"1 Open", "-", "# Section", "4 Saved ticked", "5 Greyed disabled"}, 0},
    };
    for (const auto &c : cases) {
        t_jpopupmenu *popup = jpopupmenu_makefromjmenu(jmenu, c.text, c.header);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(described(popup->menu), c.items);
        if (c.headercolour) {
            EXPECT_EQ(popup->lookandfeel.findColour(juce::PopupMenu::headerTextColourId).getARGB(), c.headercolour);
        }
        jpopupmenu_destroy(popup);
    }
    // The last conversion's colour stays, without one its alpha is 0.
    EXPECT_EQ(s_jpopupmenu_ctextcolor.alpha, 0);
}

TEST(DisplayForPoint, WithoutADisplayTheRectangleIsAllZeros)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (t_pt p : {t_pt{10, 10}, t_pt{nan, nan}, t_pt{1e300, -1e300}}) {
        for (long workarea : {0L, 1L}) {
            t_rect r = {1, 2, 3, 4};
            jmonitor_getdisplayrect_forpoint(workarea, p, &r);
            EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), std::vector<double>({0, 0, 0, 0}));
        }
    }
    jmonitor_getdisplayrect_forpoint(0, {0, 0}, nullptr);  // ignored
}

}  // namespace
