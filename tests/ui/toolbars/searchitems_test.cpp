// The toolbar's search field, calendar icon and autosave check box in a
// patcher window: typed text reaches the view's owner as it is typed, or,
// without an owner that searches, the documentation browser on Return with
// the text encoded; the calendar draws this month in dots from the column
// of its first day, today apart; the check box follows the owner's autosave
// state and a click sets it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/datetime.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "tests/ui/toolbars/controlitems.h"
#include "ui/docs/unibrowser_internal.h"
#include "ui/toolbars/calendarservices.h"
#include "ui/toolbars/toolbarsearchbar.h"

namespace {

using kivtest::serve_until;
using kivtest::ShownFrame;

// The first two tests check plain functions, the address encoding and the calendar's geometry,
// without a window. The others show real toolbar items through the SearchItems fixture, whose
// items look for their partner in the view's "owner" attribute. Owner stands in for that partner
// and notes the searches and state changes it receives, while record_browser notes each
// documentation address asked for. Input arrives through the event loop, so a test activates the
// window and waits with serve_until before it checks a result. An owner is taken off the view
// before it is freed.
t_symbol *S(const char *s) { return gensym(s); }

TEST(SearchAddress, EveryByteIsEncodedInTheRoomItNeeds)
{
    // Each of the 300 percent signs becomes "%25", so the encoded part is 900 characters, three
    // times the input.
    const std::string escapes(300, '%');
    std::string escaped;
    for (int i = 0; i < 300; ++i)
        escaped += "%25";
    // Encoding works on bytes, not characters: the accented letter is the two UTF-8 bytes C3 A9
    // and becomes "%C3%A9", while the plain t between stays as it is.
    const struct {
        std::string text, address;
    } cases[] = {{"", "#search/"},
                 {"metro", "#search/metro"},
                 {"a b", "#search/a%20b"},
                 {"\xC3\xA9t\xC3\xA9", "#search/%C3%A9t%C3%A9"},
                 // Every byte takes three: the whole room is needed.
                 {escapes, "#search/" + escaped}};
    for (const auto &c : cases)
        EXPECT_EQ(toolbarsearchbar_address(c.text.c_str()), c.address) << c.text;
    // A null text gives the same address as an empty one.
    EXPECT_EQ(toolbarsearchbar_address(nullptr), "#search/");
}

TEST(CalendarIcon, DaysLieFromTheFirstDaysColumnRowByRow)
{
    // firstday counts from Sunday as 0. With Sunday first it is the column itself; with Monday
    // first the expected values follow (firstday + 6) % 7, so Sunday, 0, goes to column 6 and
    // Wednesday, 3, to column 2.
    const struct {
        long firstday;
        bool monday;
        int column;
    } columns[] = {{0, false, 0}, {0, true, 6}, {3, false, 3}, {3, true, 2}, {6, true, 5}, {1, true, 0}};
    for (const auto &c : columns)
        EXPECT_EQ(ToolbarCalendarComponent::firstColumn(c.firstday, c.monday), c.column)
            << c.firstday << (c.monday ? " Monday first" : " Sunday first");
    // In a 40 x 30 item the centre is at 20, 15.
    const struct {
        // Columns are 3 pixels apart and rows 4, starting at 10, 6. Day 31 in a month starting in
        // column 6 is cell 6 + 30 = 36, which is row 5, column 1, hence x = 10 + 3 and y = 6 + 20.
        int day, first;
        juce::Point<int> at;
    } dots[] = {{1, 0, {10, 6}}, {7, 0, {28, 6}}, {8, 0, {10, 10}}, {1, 6, {28, 6}}, {2, 6, {10, 10}},
                {31, 6, {13, 26}}};
    for (const auto &d : dots)
        EXPECT_EQ(ToolbarCalendarComponent::dotOf(d.day, d.first, 40, 30), d.at) << d.day << " from " << d.first;
    // December 2026 starts on a Tuesday, the third column.
    long first = -1;
    calendargrid_firstdayofmonth(2026, 12, &first, nullptr, nullptr);
    EXPECT_EQ(ToolbarCalendarComponent::firstColumn(first, false), 2);
    EXPECT_EQ(ToolbarCalendarComponent::firstColumn(first, true), 1);
}

// The owner of a view that searches and keeps an autosave state.
struct Owner {
    // Stays first, so that a pointer to the object is also a pointer to the Owner: tests hand out
    // &owner->ob and the methods get an Owner * back.
    t_object ob;
    // The vectors are held by pointer: owner_new creates them after object_alloc, and owner_free
    // deletes them.
    std::vector<std::string> *searches;
    long state;
    std::vector<long> *sets;
};

// A null text is noted as an empty one, since a std::string can't be made from a null pointer.
void owner_performsearch(Owner *x, const char *text) { x->searches->push_back(text ? text : ""); }
t_atom_long owner_getstate(Owner *x) { return x->state; }
void owner_setstate(Owner *x, t_atom_long n)
{
    // The call is noted as well as applied, so a test can tell a state that was set through the
    // method from one it wrote into the field itself.
    x->sets->push_back(static_cast<long>(n));
    x->state = static_cast<long>(n);
}
void owner_free(Owner *x)
{
    delete x->searches;
    delete x->sets;
}

Owner *owner_new()
{
    // The class is built and registered once, on the first call; later owners reuse it.
    static t_kivclass *made = [] {
        auto b = classbuild<Owner>::make<nullptr, owner_free>("kivtest_searchowner");
        b.addmethod<owner_performsearch, A_CANT>("performsearch");
        b.addmethod<owner_getstate, A_CANT>("getautosavesnapshotstate");
        b.addmethod<owner_setstate, A_CANT>("setautosavesnapshotstate");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *x = static_cast<Owner *>(object_alloc(made));
    x->searches = new std::vector<std::string>;
    x->sets = new std::vector<long>;
    x->state = 0;
    return x;
}

// The maker is a plain function with no place for test data, so its record lives in a static. It
// outlasts a test, which is why SetUp clears it.
std::vector<std::string> &browsers()
{
    static std::vector<std::string> made;
    return made;
}

void *record_browser(t_symbol *, long ac, t_atom *av)
{
    // A call without a leading symbol is noted as "?", so it fails the comparison instead of
    // reading a wrong atom.
    browsers().push_back(ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av)->s_name : "?");
    return nullptr;
}

class SearchItems : public kivtest::ControlItemsTest {
protected:
    void SetUp() override
    {
        ControlItemsTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so this one
        // has to check for the session itself.
        if (!session)
            return;
        toolbarsearchbar_initclass();
        toolbarcalendar_initclass();
        toolbarautosavesnapshot_initclass();
        unibrowser_initclass();
        // From here on Return in the search field adds to browsers() and no browser is made.
        unibrowser_setmaker_for_tests(record_browser);
        browsers().clear();
        define_items({{"tbs_search", "toolbarsearchbar"},
                      {"tbs_calendar", "toolbarcalendar"},
                      {"tbs_autosave", "toolbarautosavesnapshot"}},
                     160);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp returned early. The recorder is removed so that it doesn't
        // stay in place for later tests.
        unibrowser_setmaker_for_tests(nullptr);
        ControlItemsTest::TearDown();
    }
};

TEST_F(SearchItems, TypingSearchesTheOwnerLiveAndWithoutOneReturnOpensTheDocumentationSearch)
{
    ShownFrame s = show_items("", 700);
    ASSERT_NE(s.frame, nullptr);
    auto *c = control<ToolbarSearchBarComponent>(s, "tbs_search");
    ASSERT_NE(c, nullptr);
    // The field is 22 high and centred: in an item 30 high it starts at 15 - 11 = 4.
    EXPECT_EQ(c->getField().getBounds(), juce::Rectangle<int>(0, c->getHeight() / 2 - 11, c->getWidth(), 22));
    juce::TextEditor &editor = c->getField().getEditor();
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(c); }));
    EXPECT_TRUE(serve_until([&] { return object_attr_getlong(s.view, S("active")) != 0; }));
    // Items are enabled in an active window.
    ASSERT_TRUE(serve_until([&] { return editor.isEnabled(); }));
    kivtest::click_on(input(), editor);
    ASSERT_TRUE(serve_until([&] { return editor.hasKeyboardFocus(true); })) << "a click gives the field the keys";

    // No owner: typing searches nothing, Return opens the browser.
    input().type("a b");
    // The text has to arrive before the next check, which would otherwise pass simply because no
    // key had been handled yet.
    ASSERT_TRUE(serve_until([&] { return editor.getText() == "a b"; }));
    EXPECT_TRUE(browsers().empty()) << "no live search without an owner";
    input().key("Return");
    ASSERT_TRUE(serve_until([&] { return !browsers().empty(); }));
    EXPECT_EQ(browsers(), std::vector<std::string>{"#search/a%20b"});

    // An owner that searches hears every change, and Return too.
    Owner *owner = owner_new();
    object_attr_setobj(s.view, S("owner"), &owner->ob);
    t_object *target = nullptr;
    method fn = nullptr;
    // The method answers through two out parameters, the object to search and the function to
    // call.
    object_method(c->control, S("wantslivesearch"), &target, &fn);
    EXPECT_EQ(target, &owner->ob);
    EXPECT_NE(fn, nullptr);
    input().type("c");
    // The field still holds "a b", so one more key makes "a bc". That is one search, and Return
    // adds the second.
    ASSERT_TRUE(serve_until([&] { return !owner->searches->empty(); }));
    EXPECT_EQ(owner->searches->back(), "a bc");
    input().key("Return");
    ASSERT_TRUE(serve_until([&] { return owner->searches->size() == 2; }));
    EXPECT_EQ(owner->searches->back(), "a bc");
    EXPECT_EQ(browsers().size(), 1u) << "the owner searches in place of the browser";

    // The view fills the field at the caret, replacing the selection.
    editor.setHighlightedRegion({0, 1});
    object_method(c->control, S("setsearchtext"), const_cast<char *>("X"));
    EXPECT_EQ(editor.getText(), "X bc");

    object_attr_setobj(s.view, S("owner"), nullptr);
    // target and fn still hold the earlier answer, so finding them null shows that the method
    // clears both when there is no owner.
    object_method(c->control, S("wantslivesearch"), &target, &fn);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(fn, nullptr);
    object_free(&owner->ob);
    editor.giveAwayKeyboardFocus();
    object_free(s.patcher);
}

TEST_F(SearchItems, TheCalendarDrawsThisMonthWithTodayApart)
{
    ShownFrame s = show_items("", 700);
    ASSERT_NE(s.frame, nullptr);
    auto *c = control<ToolbarCalendarComponent>(s, "tbs_calendar");
    ASSERT_NE(c, nullptr);
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(c); }));
    juce::Colour on, off;
    c->getEnabledColors(on, off);
    t_datetime now{};
    systime_datetime(&now);
    long firstday = 0, days = 0;
    calendargrid_firstdayofmonth(now.year, now.month, &firstday, nullptr, &days);
    const int first = ToolbarCalendarComponent::firstColumn(firstday, sysdateformat_getfirstweekday() == 2);

    const juce::Image shown = snapshot(*c);
    kivtest::save_png(shown.rescaled(shown.getWidth() * 4, shown.getHeight() * 4), "kiv_toolbar_calendar");
    // One flag for each pixel, row by row: in an image 40 wide, the pixel at 10, 6 has index 6 *
    // 40 + 10 = 250.
    std::vector<bool> dotted(static_cast<size_t>(shown.getWidth() * shown.getHeight()), false);
    for (int day = 1; day <= days; ++day) {
        const juce::Point<int> p = ToolbarCalendarComponent::dotOf(day, first, c->getWidth(), c->getHeight());
        // dotOf gives the top left corner of a dot 2 wide and 3 high, which leaves one clear pixel
        // between neighbours in both directions.
        for (int dx = 0; dx < 2; ++dx)
            for (int dy = 0; dy < 3; ++dy) {
                dotted[static_cast<size_t>((p.y + dy) * shown.getWidth() + p.x + dx)] = true;
                const juce::Colour px = shown.getPixelAt(p.x + dx, p.y + dy);
                if (day == static_cast<int>(now.day)) {
                    // Today has the same colour at 0.8 opacity. The channels get a small tolerance
                    // because reading a translucent pixel back involves rounding.
                    EXPECT_NEAR(px.getFloatAlpha(), 0.8f, 0.01f) << "today";
                    EXPECT_NEAR(px.getRed(), off.getRed(), 2) << "today";
                    EXPECT_NEAR(px.getGreen(), off.getGreen(), 2) << "today";
                    EXPECT_NEAR(px.getBlue(), off.getBlue(), 2) << "today";
                } else {
                    EXPECT_EQ(px, off) << "day " << day;
                }
            }
    }
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x) {
            if (!dotted[static_cast<size_t>(y * shown.getWidth() + x)]) {
                // An assertion rather than an expectation, so that a painted background stops the
                // test at its first pixel instead of reporting thousands.
                ASSERT_EQ(shown.getPixelAt(x, y).getAlpha(), 0) << "nothing but the days, at " << x << ", " << y;
            }
        }

    // A click, special or not, breaks nothing (the calendar window opens
    // nothing yet).
    kivtest::click_on(input(), *c);
    c->mouseDown(kivtest::mouse_event(*c, {5, 5}, juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ(calendarwindow_isshowing(s.view), 0);
    object_free(s.patcher);
}

TEST_F(SearchItems, TheAutosaveBoxFollowsTheOwnersStateAndAClickSetsIt)
{
    ShownFrame s = show_items("", 700);
    ASSERT_NE(s.frame, nullptr);
    auto *c = control<ToolbarAutosavesnapshotComponent>(s, "tbs_autosave");
    ASSERT_NE(c, nullptr);
    CheckBoxToggleButton &box = c->getButton();
    EXPECT_EQ(box.getButtonText(), "Autosave Snapshot");
    EXPECT_FALSE(box.getWantsKeyboardFocus());
    EXPECT_EQ(box.getPosition(), juce::Point<int>(2, 2));
    EXPECT_EQ(box.getHeight(), c->getHeight() - 4);
    // Position and height leave a margin of 2 on each side, but the width follows the text and
    // doesn't fill the item.
    EXPECT_LT(box.getWidth(), c->getWidth() - 4) << "as wide as its text";
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(c) && box.isEnabled(); }));

    // Without an owner it shows off, and a click reaches nobody.
    EXPECT_FALSE(box.getToggleState());
    kivtest::click_on(input(), box);
    // The box is left on here, so the owner's state 0 below has to change it visibly.
    ASSERT_TRUE(serve_until([&] { return box.getToggleState(); }));

    Owner *owner = owner_new();
    owner->state = 0;
    object_attr_setobj(s.view, S("owner"), &owner->ob);
    ASSERT_TRUE(serve_until([&] { return !box.getToggleState(); })) << "the new owner's state shows";
    // Showing a state must not send it back to the owner as if the user had clicked.
    EXPECT_TRUE(owner->sets->empty()) << "showing the state sets nothing";

    kivtest::click_on(input(), box);
    ASSERT_TRUE(serve_until([&] { return !owner->sets->empty(); }));
    EXPECT_EQ(*owner->sets, std::vector<long>{1});
    EXPECT_TRUE(box.getToggleState());

    // The owner's own change shows when it says so.
    owner->state = 0;
    // Writing the field tells nobody; the notification makes the box read the state again, and the
    // result is checked at once, without waiting.
    object_notify(&owner->ob, S("updateautosavesnapshotstate"), nullptr);
    EXPECT_FALSE(box.getToggleState());
    EXPECT_EQ(owner->sets->size(), 1u);

    object_attr_setobj(s.view, S("owner"), nullptr);
    object_free(&owner->ob);
    object_free(s.patcher);
}

}  // namespace
