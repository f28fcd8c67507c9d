// The console window as a client window of the font panel, as the program
// makes it: its controller carries the panel's client attributes and
// commands, shows the console font, and takes the font the panel applies
// to it (one of the panel's targets) into its viewer; a sidebar's console
// leaves the stored console font as it was.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/editing/fontpanel.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivviewerbox.h"
#include "ui/console/kivwindowcontroller.h"

namespace {

t_symbol *S(const char *s) { return gensym(s); }

class ConsoleFontPanel : public testing::Test {
protected:
    void TearDown() override
    {
        if (patcher)
            object_free(patcher);
        if (t_object *app = S("kiv")->s_thing)
            object_attr_setfloat(app, S("fontpanelfontsize"), size_before);
        fontpanel_test_reset();
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    double size_before = 0;
};

TEST_F(ConsoleFontPanel, TheConsoleIsAClientWindowAndTakesTheFontThePanelApplies)
{
    t_object *app = S("kiv")->s_thing;
    ASSERT_NE(app, nullptr);
    size_before = object_attr_getfloat(app, S("fontpanelfontsize"));
    const double console_size = kivwindowcontroller_fontsize();
    t_symbol *console_name = kivwindowcontroller_fontname();
    t_object *controller = kivwindowcontroller_make(true);
    ASSERT_NE(controller, nullptr);
    patcher = kivwindowcontroller_patcher(controller);
    ASSERT_NE(patcher, nullptr);
    t_kivviewerbox *viewer = kivviewerbox_of(jpatcher_getnamedbox(patcher, S("thekivviewer")));
    ASSERT_NE(viewer, nullptr);

    // A client window, its own target, showing the console font.
    EXPECT_EQ(object_attr_getlong(controller, S("fontpanel_isclientwindow")), 1);
    EXPECT_EQ(object_attr_getobj(controller, S("fonttarget")), controller);
    EXPECT_EQ(object_attr_getsym(controller, S("fontname")), console_name);
    EXPECT_EQ(object_attr_getfloat(controller, S("fontsize")), console_size);
    ASSERT_NE(zgetfn(controller, S("showfontpanel")), nullptr);
    ASSERT_NE(zgetfn(controller, S("hidefontpanel")), nullptr);

    // "showfontpanel" makes it the panel's client and only target; a size
    // chosen in the panel reaches the viewer's list.
    object_method(controller, S("showfontpanel"));
    t_object **targets = nullptr;
    ASSERT_EQ(fontpanel_test_targets(&targets), 1);
    EXPECT_EQ(targets[0], controller);
    EXPECT_EQ(fontpanel_test_client(), controller);
    const double chosen = console_size + 9;
    const float before = kivviewerbox_model(viewer)->getFont().getHeight();
    object_attr_setfloat(app, S("fontpanelfontsize"), chosen);
    EXPECT_EQ(object_attr_getfloat(controller, S("fontsize")), chosen);
    EXPECT_GT(kivviewerbox_model(viewer)->getFont().getHeight(), before) << "the viewer's list took the size";
    // A sidebar's console: the stored console font stays.
    EXPECT_EQ(kivwindowcontroller_fontsize(), console_size);
    EXPECT_EQ(kivwindowcontroller_fontname(), console_name);
}

}  // namespace
