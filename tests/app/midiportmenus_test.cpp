// The MIDI objects' port menus over the virtual driver with two pairs: the
// popup a double-click builds (its items, the checked one, its place) and
// what each choice does to the object, a port that goes while the popup is
// up, and the context-menu items and their choices.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/menus/midiportmenus.h"
#include "kiv/attr.h"
#include "kiv/desktop.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/sysmidi.h"
#include "objects/midi/midicommon.h"
#include "objects/midi/sysmidi.h"
#include "tests/support/boxtext.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/temp_tree.h"

// Instead of opening a real popup, these tests have the menu code call show, which copies the menu
// into g_shown and returns the choice the test left there. A test therefore sets its pick first,
// sends dblclick, then reads g_shown for what was offered and the object's port fields for what
// the choice did. Context-menu items take another path: they are listed through
// sysmidi_listportitems or the object itself and chosen by index, without the hook. The fixture
// builds the MIDI system with its virtual driver before each test and puts a fresh one in place
// afterwards.
extern "C" void virtualmidi_classinit(void);

namespace {

using Texts = std::vector<std::string>;

// What the last popup showed, and the position the "user" picks.
struct Shown {
    // Separators are kept as "-" entries and take up a position like other items.
    Texts items;
    long checked = 0;
    t_pt at = {0, 0};
    // Counts from 1, separators included, and 0 means dismissed: in notein's popup of six, 6 is
    // "Virtual In 2".
    long pick = 0;
    std::function<void()> meanwhile;  // runs while the popup is up
};

// show receives only the menu, so the pick has to reach it through this global; SetUp replaces it
// so that no pick or callback carries over between tests.
Shown g_shown;

long show(const PortMenu &m)
{
    g_shown.items.clear();
    long checked = 0;
    for (size_t i = 0; i < m.items.size(); ++i) {
        g_shown.items.push_back(m.items[i].text);
        if (m.items[i].checked)
            checked = static_cast<long>(i) + 1;
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function must return a long.
    EXPECT_EQ(checked, m.checked) << "one item is checked, the one named";
    g_shown.checked = m.checked;
    g_shown.at = m.at;
    // Runs after the items are copied and before the pick is returned, so a test can change the
    // ports between the building of the menu and the use of the choice.
    if (g_shown.meanwhile)
        g_shown.meanwhile();
    return g_shown.pick;
}

class PortMenus : public testing::Test {
protected:
    void SetUp() override
    {
        tree.emplace("kivportmenus");
        tree->isolate();
        tree->setenv("KIV_MIDI_VIRTUAL", "2");
        kivtest::path_reset();
        virtualmidi_classinit();
        driver = static_cast<t_object *>(object_new(gensym("box"), gensym("virtual")));
        ASSERT_NE(driver, nullptr);
        object_method(driver, gensym("mididriverinfo"));
        object_method(sysmidi_getinstance(), gensym("adddriver"), gensym("virtual"), driver);
        // Indices count from 0, so this asks for the second input and proves both pairs are there.
        // If it fails, gtest skips the test body but still runs TearDown.
        ASSERT_NE(sysmidi_indextoport(1, 1), nullptr);
        sysmidi_ui_setshowhook(show);
        g_shown = Shown{};
    }

    // The objects are freed first, while the MIDI system whose ports they point to still stands;
    // only then is that system reset and created anew.
    void TearDown() override
    {
        for (t_object *x : made)
            object_free(x);
        sysmidi_ui_setshowhook(nullptr);
        sysmidi_test_reset();
        sysmidi_createinstance();
        // The folders and search path of the environment the test found.
        tree.reset();
        kivtest::path_restart();
    }

    // Objects made here belong to the fixture, which frees them in TearDown; a test must not free
    // them itself. The result can be null, and null is not recorded.
    t_object *make(const char *name, const char *args = "")
    {
        t_object *x = kivtest::make_box(name, args);
        if (x)
            made.push_back(x);
        return x;
    }

    // Holds only for objects whose memory begins with a t_midicommon, so use it on the MIDI
    // objects alone.
    static t_midicommon *common(t_object *x) { return reinterpret_cast<t_midicommon *>(x); }

    static std::string portname(t_object *x) { return object_attr_getsym(x, gensym("name"))->s_name; }

    // Double-clicks the object with the user picking the position.
    static void dblclick(t_object *x, long pick)
    {
        // Must come before the message, since show reads the pick while object_method is still
        // running.
        g_shown.pick = pick;
        object_method(x, gensym("dblclick"));
    }

    static Texts items(long flags, t_midiportinfo *current, long isinput)
    {
        // If the call leaves its outputs alone, the count of -1 keeps the loop from running and
        // the result is empty.
        long count = -1;
        t_symbol **block = nullptr;
        sysmidi_listportitems(flags, current, isinput, &count, &block);
        Texts out;
        for (long i = 0; i < count; ++i)
            out.push_back(block[i]->s_name);
        // The array is the caller's to free, the symbols in it are not; their names have been
        // copied by now.
        sysmem_freeptr(block);
        return out;
    }

    std::optional<kivtest::TempTree> tree;
    t_object *driver = nullptr;
    std::vector<t_object *> made;
};

TEST_F(PortMenus, TheClassesGetThePortMenus)
{
    for (const char *name : {"bendin", "bendout", "ctlin", "ctlout", "midiin", "xmidiin", "notein", "noteout",
                             "midiout", "pgmin", "pgmout", "polyin", "polyout", "rtin", "sysexin", "touchin",
                             "touchout"}) {
        t_object *x = make(name);
        ASSERT_NE(x, nullptr) << name;
        // Cleared for each class, or the items of the previous popup would pass for this one's.
        g_shown.items.clear();
        dblclick(x, 0);
        EXPECT_FALSE(g_shown.items.empty()) << name << " opened no popup";
    }
}

TEST_F(PortMenus, ADoubleClickOffersThePortsOfTheObjectsDirection)
{
    struct Case {
        // A class name, optionally followed by a colon and the port to set first: "noteout:Virtual
        // Out 2" makes a noteout and sets its name to "Virtual Out 2".
        const char *name;
        Texts items;
        long checked;
    };
    const Case cases[] = {
        {"notein", {"None", "-", "All Devices by Channel", "-", "Virtual In 1", "Virtual In 2"}, 3},
        {"sysexin", {"None", "-", "All Devices", "-", "Virtual In 1", "Virtual In 2"}, 3},
        {"xmidiin", {"None", "-", "All Devices", "-", "Virtual In 1", "Virtual In 2"}, 3},
        {"noteout:Virtual Out 2", {"None", "-", "Virtual Out 1", "Virtual Out 2"}, 4},
        {"notein:Virtual In 1", {"None", "-", "All Devices by Channel", "-", "Virtual In 1", "Virtual In 2"}, 5},
    };
    for (const Case &c : cases) {
        std::string text = c.name;
        // Without a colon find gives npos, and substr then takes the whole text.
        std::string name = text.substr(0, text.find(':'));
        t_object *x = make(name.c_str());
        ASSERT_NE(x, nullptr) << c.name;
        if (text.find(':') != std::string::npos)
            object_attr_setsym(x, gensym("name"), gensym(text.substr(text.find(':') + 1).c_str()));
        dblclick(x, 0);
        EXPECT_EQ(g_shown.items, c.items) << c.name;
        EXPECT_EQ(g_shown.checked, c.checked) << c.name;
    }
}

TEST_F(PortMenus, EachChoiceSetsThePortAndNothingChosenChangesNothing)
{
    t_object *x = make("notein");
    t_midiportinfo *second = sysmidi_indextoport(1, 1);
    dblclick(x, 6);
    EXPECT_EQ(common(x)->port, second);
    EXPECT_EQ(common(x)->portnumber, second->id + 1);
    EXPECT_EQ(common(x)->abbrev, second->abbrev);
    EXPECT_EQ(portname(x), "Virtual In 2");
    // Now the port is checked, and the popup stands so that it is under
    // the pointer: 12 pixels an item.
    int mx = 0, my = 0;
    // Read once and used for the later popups too, so the pointer must stay put during the test.
    jmouse_getposition_global(&mx, &my);
    dblclick(x, 0);
    EXPECT_EQ(g_shown.checked, 6);
    EXPECT_EQ(g_shown.at.x, mx - 50);
    EXPECT_EQ(g_shown.at.y, my - 24);
    EXPECT_EQ(common(x)->port, second) << "dismissed: unchanged";

    dblclick(x, 1);
    EXPECT_EQ(common(x)->port, nullptr);
    EXPECT_EQ(common(x)->portmode, MIDI_PORTMODE_ONE);
    EXPECT_EQ(portname(x), "none");
    dblclick(x, 0);
    EXPECT_EQ(g_shown.checked, 1) << "None is the current choice";

    // None and all devices both leave the port null; portmode is what tells them apart.
    dblclick(x, 3);
    EXPECT_EQ(common(x)->port, nullptr);
    EXPECT_EQ(common(x)->portmode, MIDI_PORTMODE_ALL);
    EXPECT_EQ(portname(x), "all");

    // A raw input has no all-devices item: its ports start at 3.
    t_object *raw = make("midiin");
    // The all-devices item and its separator are missing here, so "Virtual In 2" moves from
    // position 6 to 4.
    dblclick(raw, 4);
    EXPECT_EQ(common(raw)->port, second);
    dblclick(raw, 0);
    EXPECT_EQ(g_shown.items, (Texts{"None", "-", "Virtual In 1", "Virtual In 2"}));
    EXPECT_EQ(g_shown.at.y, my - 12) << "without the all-devices item: 12 pixels an item above";
    dblclick(raw, 1);
    EXPECT_EQ(common(raw)->port, nullptr);
}

TEST_F(PortMenus, APortThatGoesWhileThePopupIsUpIsNotTaken)
{
    t_object *x = make("notein");
    object_attr_setsym(x, gensym("name"), gensym("Virtual In 1"));
    t_midiportinfo *first = common(x)->port;
    ASSERT_NE(first, nullptr);
    t_midiportinfo *second = sysmidi_indextoport(1, 1);
    g_shown.meanwhile = [second] {
        second->deletemarked = 1;
        sysmidi_deletemarked(1);
    };
    long before = common(x)->portnumber;
    // Position 6 is "Virtual In 2" in the menu as built, but that port is removed before the pick
    // comes back.
    dblclick(x, 6);
    EXPECT_EQ(common(x)->port, first) << "the choice named a port that went";
    EXPECT_EQ(common(x)->portnumber, before);
    // Left in place, the callback would run again on the port already removed.
    g_shown.meanwhile = nullptr;
    dblclick(x, 0);
    EXPECT_EQ(g_shown.items, (Texts{"None", "-", "All Devices by Channel", "-", "Virtual In 1"}));
}

TEST_F(PortMenus, TheContextItemsMarkTheCurrentChoice)
{
    t_midiportinfo *first = sysmidi_indextoport(0, 1);
    t_midiportinfo *second = sysmidi_indextoport(1, 1);
    EXPECT_EQ(items(2, nullptr, 1), (Texts{"-", "None", "-", "!All Devices by Channel", "-", "Virtual In 1",
                                           "Virtual In 2"}));
    // With no current port, adding 4 moves the "!" mark from all devices to None; in the next
    // call, adding 1 drops the all-devices item and its separator.
    EXPECT_EQ(items(2 | 4, nullptr, 1),
              (Texts{"-", "!None", "-", "All Devices by Channel", "-", "Virtual In 1", "Virtual In 2"}));
    EXPECT_EQ(items(2 | 1, first, 1), (Texts{"-", "None", "-", "!Virtual In 1", "Virtual In 2"}));
    second->enabled = 0;
    EXPECT_EQ(items(2, second, 1),
              (Texts{"-", "None", "-", "All Devices by Channel", "-", "Virtual In 1", "!Virtual In 2 (disabled)"}));
    second->enabled = 1;

    // No ports in the direction: both outputs untouched.
    sysmidi_test_reset();
    // The new instance has had no driver added, so there are no ports to list; first and second
    // must not be used from here on.
    sysmidi_createinstance();
    long count = 77;
    // An arbitrary non-null value, only compared and never followed, so that any write to the
    // output would show.
    t_symbol **block = reinterpret_cast<t_symbol **>(this);
    sysmidi_listportitems(2, nullptr, 1, &count, &block);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(block, reinterpret_cast<t_symbol **>(this));
    t_midiportinfo *port = nullptr;
    EXPECT_EQ(sysmidi_inputdialog(gensym("notein"), 2, &port), 0);
}

TEST_F(PortMenus, AChosenContextItemSetsThePort)
{
    struct Case {
        const char *name;
        // Counts from 0 in a list that opens with a separator, so the numbers agree with the
        // popup's positions: 6 is "Virtual In 2" for notein, 3 is "Virtual In 1" for midiin.
        long index;
        long port;  // the visible port's index, -1 for none
        // MIDI_PORTMODE_CHANNEL in this table stands for "as it was before the choice"; the check
        // then compares with the saved mode.
        signed char portmode;
    };
    const Case cases[] = {
        {"notein", 1, -1, MIDI_PORTMODE_ONE}, {"notein", 3, -1, MIDI_PORTMODE_ALL},
        {"notein", 6, 1, MIDI_PORTMODE_CHANNEL}, {"midiin", 1, -1, MIDI_PORTMODE_ONE},
        {"midiin", 3, 0, MIDI_PORTMODE_ONE},
    };
    for (const Case &c : cases) {
        t_object *x = make(c.name);
        signed char was = common(x)->portmode;
        object_method(x, gensym("objectspecific_itemchosen"), reinterpret_cast<void *>(c.index));
        t_midiportinfo *want = c.port >= 0 ? sysmidi_indextoport(c.port, 1) : nullptr;
        EXPECT_EQ(common(x)->port, want) << c.name << " " << c.index;
        EXPECT_EQ(common(x)->portnumber, want ? want->id + 1 : 0) << c.name << " " << c.index;
        EXPECT_EQ(common(x)->portmode, c.portmode == MIDI_PORTMODE_CHANNEL ? was : c.portmode)
            << c.name << " " << c.index;
    }
    // The object's own items.
    t_object *x = make("notein");
    long count = 0;
    t_symbol **block = nullptr;
    object_method(x, gensym("objectspecific_enumerate"), &count, &block);
    // Fatal on a mismatch, because block[3] is read next.
    ASSERT_EQ(count, 7);
    EXPECT_STREQ(block[3]->s_name, "!All Devices by Channel");
    sysmem_freeptr(block);
}

}  // namespace
