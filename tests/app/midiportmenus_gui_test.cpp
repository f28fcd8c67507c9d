// The port popup of a MIDI object on a display (a private Xvfb with
// openbox), over the virtual driver with two pairs: a double-click opens it
// at the pointer, keys typed on the display choose, Escape chooses nothing.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>

#include "shell/menus/midiportmenus.h"
#include "kiv/attr.h"
#include "kiv/desktop.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "objects/midi/midicommon.h"
#include "objects/midi/sysmidi.h"
#include "tests/app/messageloop.h"
#include "tests/app/ondisplay.h"
#include "tests/support/boxtext.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"

extern "C" void virtualmidi_classinit(void);

namespace {

class PortPopupOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (!session)
            return;
        tree.emplace("kivportpopup");
        tree->isolate_for_program();
        tree->setenv("KIV_MIDI_VIRTUAL", "2");
        kivtest::path_reset();
        virtualmidi_classinit();
        auto *driver = static_cast<t_object *>(object_new(gensym("box"), gensym("virtual")));
        ASSERT_NE(driver, nullptr);
        object_method(driver, gensym("mididriverinfo"));
        object_method(sysmidi_getinstance(), gensym("adddriver"), gensym("virtual"), driver);
        ASSERT_NE(sysmidi_indextoport(1, 1), nullptr);
        input().move(400, 300);
    }
    void TearDown() override
    {
        if (!session)
            return;
        if (notein)
            object_free(notein);
        sysmidi_test_reset();
        sysmidi_createinstance();
        // The folders and search path of the environment the test found.
        tree.reset();
        kivtest::path_restart();
        kivtest::AppOnDisplayTest::TearDown();
    }

    // Double-clicks the object and types the keys into its popup once the
    // popup shows; where the popup stood.
    std::optional<int> dblclick(t_object *x, const char *keys)
    {
        std::optional<int> left;
        kivtest::ModalDriver driver(session->display());
        driver.run(
            [&] {
                object_method(x, gensym("dblclick"));
                return 0;
            },
            [&](kivtest::InputDriver &in) {
                unsigned long window = 0;
                if (!driver.wait([&] {
                        juce::Component *menu = kivtest::open_menu();
                        window = menu ? kivtest::window_of(*menu) : 0;
                        return window != 0;
                    }))
                    return;
                left = in.geometry(window).x;
                // The pointer leaves the popup, so that no item is
                // highlighted by where it happens to stand; the popup
                // does not take the display's focus: it is given it for
                // the keys.
                in.move(1, 1);
                in.focus(window);
                in.key(keys);
            },
            false);
        return left;
    }

    std::optional<kivtest::TempTree> tree;
    t_object *notein = nullptr;
};

TEST_F(PortPopupOnDisplay, TheChosenPortBecomesTheObjectsAndEscapeChangesNothing)
{
    notein = kivtest::make_box("notein", "");
    ASSERT_NE(notein, nullptr);
    auto *x = reinterpret_cast<t_midicommon *>(notein);
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);

    // None, All Devices by Channel, Virtual In 1, Virtual In 2.
    std::optional<int> left = dblclick(notein, "Down Down Down Down Return");
    ASSERT_TRUE(left.has_value()) << "no popup showed";
    EXPECT_NEAR(*left, mx - 50, 16) << "the popup opens left of the pointer";
    EXPECT_EQ(x->port, sysmidi_indextoport(1, 1));
    EXPECT_STREQ(object_attr_getsym(notein, gensym("name"))->s_name, "Virtual In 2");

    ASSERT_TRUE(dblclick(notein, "Escape").has_value());
    EXPECT_EQ(x->port, sysmidi_indextoport(1, 1)) << "Escape chooses nothing";

    ASSERT_TRUE(dblclick(notein, "Down Return").has_value());
    EXPECT_EQ(x->port, nullptr);
    EXPECT_EQ(x->portmode, MIDI_PORTMODE_ONE);
    EXPECT_STREQ(object_attr_getsym(notein, gensym("name"))->s_name, "none");
}

}  // namespace
