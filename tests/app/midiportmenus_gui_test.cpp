// The port popup of a MIDI object on a display (a private Xvfb with
// openbox), over the virtual driver with two pairs: a double-click opens it
// at the pointer, keys typed with xdotool choose, Escape chooses nothing.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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
#include "tests/support/xvfb.h"

extern "C" void virtualmidi_classinit(void);

namespace {

// Types the keys into the popup once its window (named "menu") shows, on
// a thread of its own, and notes where the window stood; a popup still up
// after a minute is dismissed, so that a failing test ends.
class Picker final : public juce::Timer {
public:
    Picker(const std::string &display, const std::string &keys)
    {
        startTimer(60000);
        typist = std::thread([this, display, keys] {
            std::string window;
            for (int tries = 0; tries < 600 && !left; ++tries) {
                std::string id = kivtest::run_x11_tool(display, "xdotool search --onlyvisible --name '^menu$'", {},
                                                       nullptr);
                if (id.empty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                id = id.substr(0, id.find('\n'));
                window = id;
                std::string g = kivtest::run_x11_tool(display, "xdotool getwindowgeometry " + id, {}, nullptr);
                size_t at = g.find("Position: ");
                left = at == std::string::npos ? -100000 : std::atoi(g.c_str() + at + 10);
            }
            // The pointer leaves the popup, so that no item is highlighted
            // by where it happens to stand; the popup does not take the
            // display's focus: the keys go to its window.
            kivtest::run_x11_tool(display, "xdotool mousemove 1 1", {}, nullptr);
            kivtest::run_x11_tool(display, "xdotool key --window " + window + " " + keys, {}, nullptr, 60000);
        });
    }
    ~Picker() override
    {
        stopTimer();
        if (typist.joinable())
            typist.join();
    }
    void timerCallback() override
    {
        stopTimer();
        juce::PopupMenu::dismissAllActiveMenus();
    }

    std::thread typist;
    std::atomic<std::optional<int>::value_type> left{0};
};

class PortPopupOnDisplay : public kivtest::AppOnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::AppOnDisplayTest::SetUp();
        if (!session)
            return;
        tree.emplace("kivportpopup");
        tree->isolate();
        tree->setenv("KIV_MIDI_VIRTUAL", "2");
        kivtest::path_reset();
        virtualmidi_classinit();
        auto *driver = static_cast<t_object *>(object_new(gensym("box"), gensym("virtual")));
        ASSERT_NE(driver, nullptr);
        object_method(driver, gensym("mididriverinfo"));
        object_method(sysmidi_getinstance(), gensym("adddriver"), gensym("virtual"), driver);
        ASSERT_NE(sysmidi_indextoport(1, 1), nullptr);
        kivtest::run_x11_tool(session->display(), "xdotool mousemove 400 300", {}, nullptr);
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

    // Double-clicks the object while the keys are typed into its popup;
    // where the popup stood.
    std::optional<int> dblclick(t_object *x, const char *keys)
    {
        Picker picker(session->display(), keys);
        object_method(x, gensym("dblclick"));
        picker.typist.join();
        int left = picker.left;
        return left ? std::optional<int>(left) : std::nullopt;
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
