// The patcher canvases' look: scroll bars by the "setscrollbarmode"
// preference of the application object (here a stand-in bound where the
// program binds its own), read at every call; one shared instance that the
// toolkit's shut-down deletes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "graphics/display/display.h"
#include "graphics/menu/patcherlookandfeel.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

struct StandInApp {
    t_object ob;
    t_atom_long setscrollbarmode;
};

t_kivclass *standin_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<StandInApp>::make<nullptr, nullptr>("patcherlafapp");
        class_addattr(b.klass(), attr_offset_new("setscrollbarmode", gensym("long"), 0, nullptr, nullptr,
                                                 offsetof(StandInApp, setscrollbarmode)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

class PatcherLook : public testing::Test {
protected:
    void SetUp() override
    {
        toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        kivapp_guarddisplay();
        before = gensym("kiv")->s_thing;
        app = static_cast<StandInApp *>(object_alloc(standin_class()));
        gensym("kiv")->s_thing = &app->ob;
    }
    void TearDown() override
    {
        gensym("kiv")->s_thing = before;
        object_free(app);
        toolkit.reset();
    }
    void mode(t_atom_long m) { object_attr_setlong(app, gensym("setscrollbarmode"), m); }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
    t_object *before = nullptr;
    StandInApp *app = nullptr;
};

TEST_F(PatcherLook, ScrollBarsFollowThePreferenceAtEveryCall)
{
    PatcherLookAndFeel *look = PatcherLookAndFeel::getInstance();
    ASSERT_NE(look, nullptr);
    const struct {
        t_atom_long mode;
        int fade, width;
    } cases[] = {
        {0, 700, 11},  // "Dynamically"
        {1, 0, 15},    // "Always"
        {2, 0, 15},    // "System Default": this system keeps its bars
        {0, 700, 11},  // and back: nothing is kept from an earlier read
        {-1, 0, 15},
        {7, 0, 15},
    };
    juce::Viewport viewport;
    viewport.setLookAndFeel(look);
    for (const auto &c : cases) {
        mode(c.mode);
        EXPECT_EQ(look->getScrollbarFadeOutTime(), c.fade) << c.mode;
        EXPECT_EQ(look->getDefaultScrollbarWidth(), c.width) << c.mode;
        // A viewport takes its bars' width when its look changes.
        viewport.sendLookAndFeelChange();
        EXPECT_EQ(viewport.getScrollBarThickness(), c.width) << c.mode;
    }
    viewport.setLookAndFeel(nullptr);
    // Without an application object the preferences read as 0.
    gensym("kiv")->s_thing = nullptr;
    EXPECT_EQ(look->getScrollbarFadeOutTime(), 700);
}

TEST_F(PatcherLook, OneInstanceServesEveryCanvasUntilTheToolkitShutsDown)
{
    PatcherLookAndFeel *look = PatcherLookAndFeel::getInstance();
    EXPECT_EQ(PatcherLookAndFeel::getInstance(), look);
    EXPECT_EQ(PatcherLookAndFeel::instance, look);
    EXPECT_NE(dynamic_cast<KivLookAndFeel *>(look), nullptr) << "the program's look, its scroll bars aside";
    toolkit.reset();
    EXPECT_EQ(PatcherLookAndFeel::instance, nullptr);
}

}  // namespace
