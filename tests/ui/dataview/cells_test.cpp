// The data view's cell components in a patcher window on the test display:
// which kind makes which component, what check boxes, text cells (typed
// values, units, choices, filters, number drags), menus and sliders send
// the client and in what order, a cell deleted while its number is being
// dragged, and clients that answer badly.
#include <functional>
#include <string>
#include <vector>

#include "kiv/inputstate.h"
#include "tests/ui/dataview/cellfixture.h"
#include "ui/dataview/ColorCustomComponent.h"

namespace {

using kivtest::CellClient;
using kivtest::Lines;
using kivtest::along;
using kivtest::afloat;
using kivtest::asym;

// Works real cell components and compares the lines their client logged with the expected ones. A
// test shows a view of one kind of cell, stores values in the client's state, refreshes, finds a
// cell by its row and then clicks, drags, types or answers a menu. A stored value reaches its
// component only when that reads the client again, at a refresh or a setState. The log is mostly
// cleared right before the step being checked, and sent() leaves the value reads out of it.
// Whatever needs the window is skipped when there is no session.
class CellsTest : public kivtest::CellViewTest {};

// Walks through the kinds by changing the column's kind and replacing the only row, then asks the
// list for the component it made.
TEST_F(CellsTest, EachKindMakesItsComponentDisabledByOption0x1000AndAnyOtherKindNone)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(1, 0), nullptr);
    struct Case {
        long kind, options;
        const char *cls;  // null: no component
    } cases[] = {
        {0, 0, nullptr},         {1, 0, "check"}, {2, 0, "label"},     {3, 0, "slider"}, {4, 0, "colour"},
        {5, 0, "menu"},          {6, 0, nullptr}, {7, 0, nullptr},     {-1, 0, nullptr}, {1, 0x1000, "check"},
        {2, 0x1000, "label"},
    };
    for (const Case &c : cases) {
        st().kinds["c"] = {c.kind, c.options};
        // A new row id each time: a component showing the same row is kept.
        jdataview_clear(dv);
        // The position in the table gives the id, from 10 for the first case to 20 for the last.
        jdataview_addrow(dv, kivtest::rowid(static_cast<uintptr_t>(10 + (&c - cases))));
        refresh();
        const int listrow = view->listRowOf(jdataview_firstsection(dv), 0);
        juce::Component *made = view->getList()->getCellComponent(col->id, listrow);
        SCOPED_TRACE(c.kind);
        // The cast gives null both for no component and for one that is no data cell.
        auto *dt = dynamic_cast<DataTableComponent *>(made);
        if (!c.cls) {
            EXPECT_EQ(dt, nullptr);
            continue;
        }
        ASSERT_NE(dt, nullptr);
        const std::string cls = c.cls;
        // Comparing each cast with the expected name also proves that the component is none of the
        // other four.
        EXPECT_EQ(dynamic_cast<CheckBoxCustomComponent *>(dt) != nullptr, cls == "check");
        EXPECT_EQ(dynamic_cast<LabelCustomComponent *>(dt) != nullptr, cls == "label");
        EXPECT_EQ(dynamic_cast<SliderCustomComponent *>(dt) != nullptr, cls == "slider");
        EXPECT_EQ(dynamic_cast<MenuCustomComponent *>(dt) != nullptr, cls == "menu");
        EXPECT_EQ(dynamic_cast<ColorCustomComponent *>(dt) != nullptr, cls == "colour");
        // Only bit 0x1000 decides this, so the check holds for the cases without it too.
        EXPECT_EQ(dt->isEnabled(), (c.options & 0x1000) == 0);
    }
}

TEST_F(CellsTest, ARefreshKeepsTheComponentOfTheSameRow)
{
    if (!session)
        GTEST_SKIP();
    // The rows are shown before the value is stored; the first refresh brings it to the cell, and
    // the second finds nothing new.
    ASSERT_NE(show(2, 0), nullptr);
    set(1, {asym("abc")});
    refresh();
    auto *first = cell<LabelCustomComponent>(1);
    ASSERT_NE(first, nullptr);
    refresh();
    EXPECT_EQ(cell<LabelCustomComponent>(1), first);
}

// Rows coming into view (here: the rows replaced by others) take the
// components their list rows had when kind and options match, set as new
// ones are: the new row's value, enabled again after the row before was
// disabled, and sending for the new row. Other options make a new one.
TEST_F(CellsTest, ARowComingIntoViewTakesTheComponentItsListRowHadSetAsANewOne)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(1, 0), nullptr);
    // The two values must show differently, or a component left with its old value would pass. The
    // expected lines name row 21, the first of the rows that come in.
    struct Case {
        long kind, options;
        std::vector<t_atom> before, after;
        std::function<std::string(DataTableComponent *)> shows;
        std::function<void(DataTableComponent *)> use;  // sends the cell's value
        Lines sends;
    } cases[] = {
        {2, 0x1, {asym("old")}, {asym("new")},
         [](DataTableComponent *c) {
             // The case's kind fixes the component's class, so a static cast will do in these
             // functions.
             return static_cast<LabelCustomComponent *>(c)->getLabel()->getText().toStdString();
         },
         [](DataTableComponent *c) { static_cast<LabelCustomComponent *>(c)->changeValue("typed"); },
         {"value c 21 Styped"}},
        {5, 0x1, {along(0)}, {along(2)},
         [](DataTableComponent *c) {
             return std::to_string(static_cast<MenuCustomComponent *>(c)->getCurrentIndex());
         },
         [this](DataTableComponent *c) {
             // Menu ids count from 1 and the sent index from 0: choosing id 2 sends L1.
             menu.choose = 2;
             static_cast<MenuCustomComponent *>(c)->popupMenu();
         },
         {"begin c 21", "value c 21 L1", "end c 21"}},
        {1, 0, {along(0)}, {along(1)},
         [](DataTableComponent *c) {
             return static_cast<CheckBoxCustomComponent *>(c)->getToggle().getToggleState() ? "on" : "off";
         },
         [](DataTableComponent *c) {
             // The new row's value 1 has switched the box on, so switching it off is a real change
             // and sends L0.
             static_cast<CheckBoxCustomComponent *>(c)->getToggle().setToggleState(false, juce::sendNotification);
         },
         {"begin c 21", "value c 21 L0", "end c 21", "selected c 21"}},
    };
    // The list's rows stay as the three rows are followed by three others:
    // what a scroll by three rows does to them.
    const auto take_rows = [&](uintptr_t first, uintptr_t old) {
        // The new rows are added before the old ones are deleted, and the refresh follows both, so
        // the list is not refreshed empty in between. renew() does the opposite to get rid of the
        // components.
        for (uintptr_t r = first; r < first + 3; ++r)
            jdataview_addrow(dv, kivtest::rowid(r));
        void *gone[] = {kivtest::rowid(old), kivtest::rowid(old + 1), kivtest::rowid(old + 2)};
        jdataview_deleterows(dv, 3, gone);
        refresh();
    };
    // Three items, so that the index 2 stored for the new row is a valid one.
    st().menu = {asym("a"), asym("b"), asym("c")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Drops the components of the case before, so that this case starts with one of its own
        // kind.
        renew(c.kind, c.options);
        set(1, c.before);
        refresh();
        // Becomes null when the component is deleted, which lets the test tell a kept component
        // from a replaced one without touching freed memory.
        juce::Component::SafePointer<DataTableComponent> first(cell<DataTableComponent>(1));
        ASSERT_NE(first.getComponent(), nullptr);
        const std::string shown = c.shows(first);
        // Disables the old row, so that finding the component enabled later shows that the state
        // was set again for the new row.
        jdataview_enablerow(dv, kivtest::rowid(1), 0);
        serve();
        ASSERT_FALSE(first->isEnabled());

        set(21, c.after);
        // The value of row 21 is already stored, so it is there when the component first reads for
        // that row.
        take_rows(21, 1);
        ASSERT_EQ(cell<DataTableComponent>(1), first.getComponent()) << "the component is kept";
        EXPECT_NE(c.shows(first), shown);
        EXPECT_TRUE(first->isEnabled());
        // From here on the log holds only what using the cell sends.
        clearlog();
        c.use(first);
        EXPECT_EQ(sent(), c.sends);

        // Other options: a new component, disabled as they ask.
        st().kinds["c"] = {c.kind, c.options | 0x1000};
        // Rows 31 to 33 replace 21 to 23. The kind is the same, but the added 0x1000 makes the
        // options differ, so the old component is not taken over.
        take_rows(31, 21);
        EXPECT_EQ(first.getComponent(), nullptr);
        ASSERT_NE(cell<DataTableComponent>(1), nullptr);
        EXPECT_FALSE(cell<DataTableComponent>(1)->isEnabled());
    }
}

namespace {
// The menu runner is a plain function and can capture nothing, so the test hands it its action
// through this variable.
std::function<void()> s_whilemenu;  // run inside the cell's menu
// The action runs before the choice is returned, so the cell gets its answer when the rows are
// already different.
int menu_then_runner(juce::PopupMenu &menu, juce::Rectangle<int> area, int itemheight)
{
    // Calling an empty std::function would throw, so the runner also works with no action set.
    if (s_whilemenu)
        s_whilemenu();
    return kivtest::test_runner(menu, area, itemheight);
}
}  // namespace

// The rows change while a cell's menu is open: the cell is not handed to
// the row that came in its place, and the choice goes to no row.
TEST_F(CellsTest, AChoiceMadeWhileTheRowsChangedUnderTheMenuGoesToNoRow)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(5, 0), nullptr);
    // Two ways to a menu: a menu cell, and a text cell with the choice list of option 0x800.
    struct Case {
        long kind, options;
        std::function<void(DataTableComponent *)> open;
    } cases[] = {
        {5, 0, [](DataTableComponent *c) { static_cast<MenuCustomComponent *>(c)->popupMenu(); }},
        {2, 0x800, [](DataTableComponent *c) { static_cast<LabelCustomComponent *>(c)->doMouseDown(true); }},
    };
    // The rows hold "sine" and the test chooses id 2, "saw", so a choice delivered to the wrong
    // row would show as a changed value.
    st().menu = {asym("sine"), asym("saw")};
    st().menucurrent = 0;
    // Takes the place of the fixture's runner; TearDown removes whichever is set.
    cellmenu_setrunner(menu_then_runner);
    // The cases use the ids 40 to 42 and 43 to 45, so no stored value is left over from the case
    // before.
    uintptr_t next = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        renew(c.kind, c.options);
        set(1, {asym("sine")});
        refresh();
        juce::Component::SafePointer<DataTableComponent> opened(cell<DataTableComponent>(1));
        ASSERT_NE(opened.getComponent(), nullptr);
        // The action captures by reference and runs after next has moved on, so the first id needs
        // a constant of its own.
        const uintptr_t first = next;
        // Three rows in place of the three shown, the list's rows kept.
        s_whilemenu = [&] {
            for (uintptr_t r = first; r < first + 3; ++r) {
                jdataview_addrow(dv, kivtest::rowid(r));
                set(r, {asym("sine")});
            }
            void *gone[] = {kivtest::rowid(1), kivtest::rowid(2), kivtest::rowid(3)};
            jdataview_deleterows(dv, 3, gone);
            refresh();
        };
        next += 3;
        menu.choose = 2;
        clearlog();
        c.open(opened);
        // The action refers to locals of this pass of the loop and must not outlive it.
        s_whilemenu = nullptr;
        EXPECT_EQ(opened.getComponent(), nullptr) << "the opened cell went with its row";
        // Lines such as "begin" or "selected" are allowed; only a line starting with "value" would
        // mean that the choice reached a row.
        for (const std::string &line : sent())
            EXPECT_EQ(line.rfind("value", 0), std::string::npos) << line;
        // The row now standing where the opened cell was must still hold its single atom.
        const std::vector<t_atom> &kept = st().values[std::make_pair(std::string("c"), first)];
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_STREQ(atom_getsym(kept.data())->s_name, "sine");
    }
}

// Uses one check box for three things: hovering, a change that sends, and a client value that must
// not be echoed.
TEST_F(CellsTest, ACheckBoxClickSendsBeginValueEndThenSelectedAndHoveringSendsNothing)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(1, 0), nullptr);
    set(1, {along(0)});
    refresh();
    auto *c = cell<CheckBoxCustomComponent>(1);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->getToggle().getToggleState());
    clearlog();
    // setState changes only the button's hover and pressed look, not its toggle state.
    c->getToggle().setState(juce::Button::buttonOver);
    c->getToggle().setState(juce::Button::buttonNormal);
    EXPECT_EQ(sent(), Lines{});
    // What a click does: the click message, then the state change.
    c->getToggle().setToggleState(true, juce::sendNotification);
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 L1", "end c 1", "selected c 1"}));
    // A client value of 0 turns it off without sending.
    set(1, {along(0)});
    // Cleared before the refresh, so that an echo sent during it would be caught.
    clearlog();
    refresh();
    // The box was on after the change above, so finding it off proves that the refresh applied the
    // client's 0.
    EXPECT_FALSE(cell<CheckBoxCustomComponent>(1)->getToggle().getToggleState());
    EXPECT_EQ(sent(), Lines{});
}

// The options decide how "12 34" is sent: without any as two longs, with 0x1 as one symbol, with
// 0x4000 as one string object. Escape, or Return on the unchanged "old", must leave the log empty.
TEST_F(CellsTest, TypedTextIsSentAsParsedAtomsOneSymbolOrOneStringAndEscapeOrNoChangeSendsNothing)
{
    if (!session)
        GTEST_SKIP();
    struct Case {
        long options;
        const char *typed;
        int key;
        Lines expected;
    } cases[] = {
        {0, "12 34", juce::KeyPress::returnKey, {"begin c 1", "value c 1 L12 L34", "end c 1"}},
        {0x1, "12 34", juce::KeyPress::returnKey, {"begin c 1", "value c 1 S12 34", "end c 1"}},
        {0x4000, "12 34", juce::KeyPress::returnKey, {"begin c 1", "value c 1 T12 34", "end c 1"}},
        {0, "12 34", juce::KeyPress::escapeKey, {}},
        {0, "old", juce::KeyPress::returnKey, {}},
    };
    ASSERT_NE(show(2, 0), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.options));
        // Set before the row is replaced, because a component that is already there keeps the
        // options it was made with.
        st().kinds["c"] = {2, c.options};
        set(1, {asym("old")});
        jdataview_clear(dv);
        jdataview_addrow(dv, kivtest::rowid(1));
        refresh();
        auto *label = cell<LabelCustomComponent>(1);
        ASSERT_NE(label, nullptr);
        // Makes sure that the cell starts from "old", which the case without a change depends on.
        EXPECT_EQ(label->getLabel()->getText(), "old");
        clearlog();
        type(label->getLabel(), c.typed, c.key);
        EXPECT_EQ(sent(), c.expected);
        EXPECT_FALSE(label->isEditing());
        // The view's record of the edited row must be back at -1, which stands for none.
        EXPECT_EQ(view->editedrow, -1);
    }
}

TEST_F(CellsTest, TheFilterStripsItsCharactersFromTypedAndPastedText)
{
    struct Case {
        const char *filter, *text, *kept;
    } cases[] = {
        {"/:", "a/b:c", "abc"}, {"/:", "//::", ""}, {"", "a/b", "a/b"}, {"x", "a/b", "a/b"},
    };
    // strip is a static function and needs no window, so this half runs even without a session.
    for (const Case &c : cases)
        EXPECT_EQ(BoxyLabel::DisallowedCharactersInputFilter::strip(c.text, c.filter), juce::String(c.kept))
            << c.filter << " " << c.text;
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x2000), nullptr);
    // Set after the cell was made and without a refresh; the filter still has to apply to the
    // editor opened below.
    st().filter = "/:";
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    label->getLabel()->showEditor();
    juce::TextEditor *ed = label->getLabel()->getCurrentTextEditor();
    ASSERT_NE(ed, nullptr);
    // The typed part comes out as "usrlocal", and the pasted "x/y:z" adds "xyz" behind it.
    ed->insertTextAtCaret("/usr:local");
    // paste() reads the system clipboard, so the text has to be put there first.
    juce::SystemClipboard::copyTextToClipboard("x/y:z");
    ed->paste();
    EXPECT_EQ(ed->getText(), "usrlocalxyz");
    clearlog();
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // Return is handled from the message loop, so the log is complete only once the editor has
    // closed.
    EXPECT_TRUE(kivtest::serve_until([&] { return !label->isEditing(); }));
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 Susrlocalxyz", "end c 1"}));
}

// Checks the rule that turns the pressed place into a step size. It needs only a font and a text,
// so there is no session check.
TEST_F(CellsTest, TheStepOfAFractionalDragFollowsThePressedDigit)
{
    const juce::Font font(14.0f);
    auto at = [&](const juce::String &text, int index) {
        // The middle of the character at index, the text starting at 4.
        return 4 + static_cast<int>(font.getStringWidthFloat(text.substring(0, index)) +
                                    font.getStringWidthFloat(text.substring(index, index + 1)) / 2);
    };
    // For "1.25" a press on the whole part or left of the text steps by 1, on the point or the
    // first decimal by 0.1, on the second decimal by 0.05. The third decimal of "1.234" gives
    // 1/30. Right of the text, in an empty text and on the "12" without a point the step is 0.01.
    struct Case {
        const char *text;
        int index;  // -1: left of the text, 99: right of it
        double step;
    } cases[] = {
        {"1.25", 0, 1}, {"1.25", 1, 0.1}, {"1.25", 2, 0.1}, {"1.25", 3, 0.05}, {"12", 1, 0.01},
        {"1.234", 4, 1.0 / 30}, {"1.25", -1, 1}, {"1.25", 99, 0.01}, {"", 0, 0.01}, {"3.", 1, 0.1},
    };
    for (const Case &c : cases) {
        const juce::String text(c.text);
        // The text starts at 4, so 2 lies left of it; the place on the right is 5 pixels past its
        // end.
        const int x = c.index < 0 ? 2 : c.index == 99 ? 4 + static_cast<int>(font.getStringWidthFloat(text)) + 5
                                                      : at(text, c.index);
        EXPECT_DOUBLE_EQ(BoxyLabel::determineIncrement(text, font, 4, x), c.step) << c.text << " at " << c.index;
    }
}

TEST_F(CellsTest, AWholeStepDragSendsOneValuePerEventEachReadBackAndEndsWhereTheClientClipped)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x200), nullptr);
    set(1, {along(7)});
    refresh();
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    clearlog();
    // One drag event for each of the 30 pixels, each raising the value by 1, from 7 to 37.
    drag(label->getLabel(), 10, 30);
    // A reference to the live log with its reads, since sent() would hide the "get" lines looked
    // for below. It must be used up before the log is cleared.
    const Lines &log = st().log;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(sent()[0], "selected c 1");
    EXPECT_EQ(sent()[1], "begin c 1");
    EXPECT_EQ(sent().back(), "end c 1");
    long values = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind("value ", 0) == 0) {
            ++values;
            ASSERT_LT(i + 1, log.size());
            // The read has to be the very next line, which shows that the cell takes up the
            // client's version before the next step.
            EXPECT_EQ(log[i + 1], "get c 1") << "each value is read back";
        }
    EXPECT_EQ(values, 30);
    // The last line is "end", so the final value is the one before it.
    EXPECT_EQ(sent()[sent().size() - 2], "value c 1 L37");
    EXPECT_FALSE(label->getLabel()->isDragging());
    // A client that clips at 40: the drag goes on from what it kept.
    st().onvalue = [&] {
        // The hook runs once the value is stored, so what it puts here is what the cell reads
        // back.
        auto &v = st().values[{"c", 1}];
        if (!v.empty() && atom_getlong(&v[0]) > 40)
            v = {along(40)};
    };
    clearlog();
    // Starts at 37 and sends 38, 39, 40 and 41, which the client cuts to 40, so the fifth step
    // sends 41 again. A drag that counted on from its own number would end at 42.
    drag(label->getLabel(), 10, 5);
    EXPECT_EQ(sent()[sent().size() - 2], "value c 1 L41");
    EXPECT_EQ(atom_getlong(&st().values[{"c", 1}][0]), 40);
}

// A label paints with colours it found once: each later change of a colour
// of the label, or of its look, is painted at the next paint.
TEST_F(CellsTest, ALabelPaintsEachColourChangedAfterItsLastPaint)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0), nullptr);
    set(1, {asym("WWWW")});
    refresh();
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    BoxyLabel *l = label->getLabel();
    // Too small a label would leave no room for the text between the edges, and the colour search
    // would prove nothing.
    ASSERT_GT(l->getWidth(), 8);
    ASSERT_GT(l->getHeight(), 8);
    // Paints the label into a new transparent image, so the result does not depend on when the
    // window repaints.
    auto painted = [&] {
        juce::Image image(juce::Image::ARGB, l->getWidth(), l->getHeight(), true);
        juce::Graphics g(image);
        l->paintEntireComponent(g, false);
        return image;
    };
    // Looks for an exact match, so at least one pixel must be fully covered by the colour; the
    // broad letters of "WWWW" provide that.
    auto has = [](const juce::Image &image, juce::Colour c) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y) == c)
                    return true;
        return false;
    };
    // This look lives only as long as the test body, while the label lives on until TearDown.
    BoxyLabelLookAndFeel other;
    other.setColour(juce::Label::backgroundColourId, juce::Colours::yellow);
    const juce::Colour red = juce::Colours::red, green(0xff00c000), blue = juce::Colours::blue;
    // The changes add up: the corner stays red in the "text" case because the background was set
    // before it, and the text stays green in the "outline" case.
    struct Case {
        const char *what;
        std::function<void()> change;
        juce::Colour corner;           // at (0, 0): the outline, or the background without one
        juce::Colour inside;           // somewhere, the text or the background
    } cases[] = {
        {"background", [&] { l->setColour(juce::Label::backgroundColourId, red); }, red, red},
        {"text", [&] { l->setColour(juce::Label::textColourId, green); }, red, green},
        {"outline", [&] { l->setColour(juce::Label::outlineColourId, blue); }, blue, green},
        {"text set again by the cell", [&] { l->setTextColour(red); }, blue, red},
        {"outline removed", [&] { l->removeColour(juce::Label::outlineColourId); }, red, red},
        {"background removed, another look",
         [&] {
             l->removeColour(juce::Label::backgroundColourId);
             l->setLookAndFeel(&other);
         },
         juce::Colours::yellow, juce::Colours::yellow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this paint the label might have no colours found yet, and a stale one could not
        // show up.
        painted();  // the colours found before the change
        c.change();
        const juce::Image image = painted();
        EXPECT_EQ(image.getPixelAt(0, 0), c.corner);
        EXPECT_TRUE(has(image, c.inside));
    }
    // Puts the shared look back before the local one is destroyed, so the label is not left
    // pointing to it.
    l->setLookAndFeel(&BoxyLabelLookAndFeel::shared());
}

TEST_F(CellsTest, AFractionalDragStepsByThePressedDigit)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x100), nullptr);
    set(1, {afloat(1.25)});
    refresh();
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    BoxyLabel *l = label->getLabel();
    // The positions below are measured on this very text, so it has to be what the label shows.
    ASSERT_EQ(l->getText(), "1.25");
    const juce::Font f = l->getFont();
    // The text is drawn from the label's left inset: the middle of the
    // "5" drawn there, and the "2" just left of the "5".
    const int x0 = l->getBorderSize().getLeft();
    // The width of "1.2" plus half a "5" is the middle of the last digit, where a pixel is worth
    // 0.05.
    const int onfive = x0 + static_cast<int>(f.getStringWidthFloat("1.2") + f.getStringWidthFloat("5") / 2);
    clearlog();
    // Two pixels take 1.25 to 1.3 and then to 1.35.
    drag(l, onfive, 2);
    EXPECT_EQ(sent(), (Lines{"selected c 1", "begin c 1", "value c 1 F1.3", "value c 1 F1.35", "end c 1"}));
    // One pixel left of the last digit is the first decimal. The value is now 1.35, so one step of
    // 0.1 gives 1.45.
    const int ontwo = x0 + static_cast<int>(f.getStringWidthFloat("1.2")) - 1;
    clearlog();
    drag(l, ontwo, 1);
    EXPECT_EQ(sent(), (Lines{"selected c 1", "begin c 1", "value c 1 F1.45", "end c 1"}));
}

TEST_F(CellsTest, ACellDeletedMidDragEndsTheChangeAndShowsTheCursorAgain)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x200), nullptr);
    set(1, {along(7)});
    refresh();
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    // The client drops the cell's component as the values arrive; the row
    // is refreshed while the button is still down.
    st().onvalue = [&] {
        // Kind 0 has no component, so the redraw of the row makes the list drop the cell that is
        // being dragged.
        st().kinds["c"] = {0, 0};
        jdataview_redrawrow(dv, kivtest::rowid(1));
    };
    clearlog();
    // The button is not released, so an "end" in the log can only come from the cell's removal.
    drag(label->getLabel(), 10, 3, false);
    // The label may be deleted by now, so the cell is looked up by its row and the old pointer is
    // left alone.
    ASSERT_TRUE(kivtest::serve_until([&] { return cell<LabelCustomComponent>(1) == nullptr; }));
    // Three steps were asked for, but only the first one, 7 to 8, is sent before the cell is gone.
    EXPECT_EQ(sent(), (Lines{"selected c 1", "begin c 1", "value c 1 L8", "end c 1"}));
}

TEST_F(CellsTest, AUnitCellShowsTheNumberSendsTypedNumbersWithTheUnitAndSwapsTheUnitFromItsMenu)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x8000), nullptr);
    // The value is a number followed by its unit; the cell shows the number alone and offers these
    // units in its menu.
    st().units = {asym("Hz"), asym("kHz"), asym("ms")};
    set(1, {along(440), asym("Hz")});
    refresh();
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getLabel()->getText(), "440");
    clearlog();
    // The typed text has no unit, so the one in the client's value, Hz, is added to what is sent.
    type(label->getLabel(), "220");
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 L220 SHz", "end c 1"}));

    set(1, {along(440), asym("Hz")});
    // Makes the cell read the client again without a refresh of the list.
    label->setState();
    clearlog();
    // Id 2 is "kHz". Only the unit changes; the number stays 440 and is not converted.
    menu.choose = 2;
    label->doMouseDown(true);
    EXPECT_EQ(menu.items, (Lines{"*Hz", "kHz", "ms"}));
    // The current unit lies over the cell.
    EXPECT_EQ(menu.area.getY(), label->getScreenY() - 2);
    EXPECT_EQ(sent(), (Lines{"selected c 1", "begin c 1", "value c 1 L440 SkHz", "end c 1"}));

    // Bad answers: a value without atoms, and forty typed atoms.
    set(1, {});
    clearlog();
    label->doMouseDown(true);
    // The click still selects the row, but without atoms there is no unit to exchange, so no
    // change is begun.
    EXPECT_EQ(sent(), Lines{"selected c 1"});
    clearlog();
    type(label->getLabel(), "5");
    // With no unit in the client's value the typed number is sent by itself.
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 L5", "end c 1"}));
    set(1, {along(1), asym("Hz")});
    label->setState();
    juce::String forty;
    std::string expected = "value c 1";
    // Builds the typed text and the expected line together; with the unit 41 atoms must arrive,
    // none of them cut off.
    for (int i = 0; i < 40; ++i) {
        forty << i << " ";
        expected += " L" + std::to_string(i);
    }
    clearlog();
    type(label->getLabel(), forty.trim());
    EXPECT_EQ(sent(), (Lines{"begin c 1", expected + " SHz", "end c 1"}));
}

TEST_F(CellsTest, AChoiceListTicksOtherWithoutACurrentChoiceAndOtherOpensTheEditor)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x800), nullptr);
    st().menu = {asym("sine"), asym("saw")};
    set(1, {asym("sine")});
    refresh();
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    st().menucurrent = -1;
    // The cell adds "Other..." behind the client's two choices, so its id is 3.
    menu.choose = 3;
    label->doMouseDown(true);
    EXPECT_EQ(menu.items, (Lines{"sine", "saw", "*Other..."}));
    EXPECT_TRUE(label->isEditing());
    // Closes the editor again, so that the next click starts from a cell that is not being edited.
    label->getLabel()->hideEditor(true);
    // menucurrent counts from 0 and the chosen id from 1, so "sine" is ticked here while "saw" is
    // chosen.
    st().menucurrent = 0;
    menu.choose = 2;
    clearlog();
    label->doMouseDown(true);
    EXPECT_EQ(menu.items, (Lines{"*sine", "saw", "Other..."}));
    EXPECT_EQ(sent(), (Lines{"selected c 1", "begin c 1", "value c 1 Ssaw", "end c 1"}));
    // A client with no choices shows nothing.
    st().menu.clear();
    // The counter is reset so that it tells whether the runner was called at all.
    menu.shown = 0;
    label->doMouseDown(true);
    EXPECT_EQ(menu.shown, 0);
}

TEST_F(CellsTest, AClientThatForbidsEditingGetsNoEditorAndNoDragButTheRowIsSelected)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x200), nullptr);
    set(1, {along(3)});
    refresh();
    // Changed after the cell was made, so the cell has to ask the client when it is used.
    st().editable = false;
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    clearlog();
    label->edit();
    EXPECT_FALSE(label->isEditing());
    drag(label->getLabel(), 10, 5);
    // The drag's press selects the row once; neither the call to edit() nor the five moves add a
    // line.
    EXPECT_EQ(sent(), Lines{"selected c 1"});
}

TEST_F(CellsTest, ANegativeOrZeroTextLengthReadsAsAnEmptyText)
{
    if (!session)
        GTEST_SKIP();
    // The third argument picks the client class that also answers "getcelltextlength".
    ASSERT_NE(show(2, 0, true), nullptr);
    set(1, {asym("hello")});
    // The length 3 turns "hello" into "hel", which shows that the client's answer is really used;
    // -5 and 0 must both give an empty text.
    for (long length : {-5L, 0L, 3L}) {
        st().textlength = length;
        cell<LabelCustomComponent>(1)->setState();
        EXPECT_EQ(cell<LabelCustomComponent>(1)->getLabel()->getText(), length == 3 ? "hel" : "") << length;
    }
}

TEST_F(CellsTest, AMenuCellSendsTheChosenAtomOrIndexAndShowsNoMenuOfFewerThanTwoItems)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(5, 0), nullptr);
    // The separator takes a place in the list, so the index 2 means "high".
    st().menu = {asym("low"), asym("-"), asym("high")};
    st().menucurrent = 2;
    set(1, {asym("high")});
    refresh();
    auto *m = cell<MenuCustomComponent>(1);
    ASSERT_NE(m, nullptr);
    clearlog();
    menu.choose = 1;
    m->popupMenu();
    EXPECT_EQ(menu.items, (Lines{"low", "-", "*high"}));
    // The menu is moved up by one item height for each entry above the current one, here two, so
    // that "high" lies over the cell.
    EXPECT_EQ(menu.area.getY(), m->getScreenY() - 2 * cellmenu_itemheight() - 2);
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 Slow", "end c 1"}));

    // With a single item there is nothing to choose, so the runner must not be called and nothing
    // may be sent.
    st().menu = {asym("one")};
    menu.shown = 0;
    clearlog();
    m->popupMenu();
    EXPECT_EQ(menu.shown, 0);
    EXPECT_EQ(sent(), Lines{});

    // Index mode: the value 1 shows the second item; the first sends 0.
    renew(5, 0x1);
    st().menu = {asym("a"), asym("b"), asym("c")};
    set(2, {along(1)});
    refresh();
    auto *indexed = cell<MenuCustomComponent>(2);
    ASSERT_NE(indexed, nullptr);
    // menucurrent is still 2 from the first part, so the 1 can only come from the cell's value.
    EXPECT_EQ(indexed->getCurrentIndex(), 1);
    clearlog();
    menu.choose = 1;
    indexed->popupMenu();
    EXPECT_EQ(sent(), (Lines{"begin c 2", "value c 2 L0", "end c 2"}));

    // A font menu with "Clear": the empty symbol.
    renew(5, 0x2 | 0x20);
    set(3, {asym("Arial")});
    refresh();
    auto *font = cell<MenuCustomComponent>(3);
    ASSERT_NE(font, nullptr);
    clearlog();
    // Id 2 is "Clear", which sends the empty symbol; it appears in the log as an "S" with nothing
    // after it.
    menu.choose = 2;
    font->popupMenu();
    EXPECT_EQ(menu.items, (Lines{"Show Fonts", "Clear", "Add Arial to Favorites"}));
    EXPECT_EQ(sent(), (Lines{"fontmenu_row 3", "begin c 3", "value c 3 S", "end c 3"}));
    menu.choose = 2000;
    clearlog();
    font->popupMenu();
    // This id sets no value, yet "begin" and "end" are still sent as a pair.
    EXPECT_EQ(sent(), (Lines{"fontmenu_row 3", "begin c 3", "end c 3"}));

    // Disabled: no menu at all.
    st().kinds["c"] = {5, 0x1000};
    jdataview_clear(dv);
    jdataview_addrow(dv, kivtest::rowid(9));
    st().menu = {asym("a"), asym("b")};
    refresh();
    menu.shown = 0;
    // cell() takes the position counted from 1 and not the row id, so 1 finds the row with id 9.
    ASSERT_NE(cell<MenuCustomComponent>(1), nullptr);
    cell<MenuCustomComponent>(1)->popupMenu();
    EXPECT_EQ(menu.shown, 0);
}

TEST_F(CellsTest, ASliderSendsEveryMoveAndEchoesAClientValueOnce)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(3, 0x2), nullptr);
    set(1, {afloat(0.25)});
    // Cleared before the refresh and not after it, because the echo of the client's value is what
    // is being looked for.
    clearlog();
    refresh();
    auto *s = cell<SliderCustomComponent>(1);
    ASSERT_NE(s, nullptr);
    // The echo is not expected at once, so the message loop runs until it is there. The serve()
    // after it gives a second, unwanted echo the time to appear.
    ASSERT_TRUE(kivtest::serve_until([&] { return !sent().empty(); }));
    serve();
    EXPECT_EQ(sent(), Lines{"value c 1 F0.25"});
    clearlog();
    // The synchronous notification reaches the listeners before setValue returns, so the log can
    // be read without waiting.
    s->getSlider().setValue(0.75, juce::sendNotificationSync);
    EXPECT_EQ(sent(), Lines{"value c 1 F0.75"});
}

TEST_F(CellsTest, EditcellOpensTheEditorReturnTogglesTheReturnColumnsCheckBoxAndARightClickIsAClickThenContextual)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0), nullptr);
    set(2, {asym("two")});
    refresh();
    // The model's "editcell" notice, as it reaches the view.
    t_celldesc desc{1, col->id, jdataview_firstsection(dv), 0};
    // The descriptor counts rows from 0 and cell() from 1: its row 1 is the one holding "two".
    view->handleNotification(dv, gensym("editcell"), &desc);
    EXPECT_TRUE(cell<LabelCustomComponent>(2)->isEditing());
    EXPECT_EQ(view->editedrow, 1);
    // Leaves editing before the right clicks below, which go to another row.
    cell<LabelCustomComponent>(2)->getLabel()->hideEditor(true);

    clearlog();
    BoxyLabel *label = cell<LabelCustomComponent>(1)->getLabel();
    const juce::Point<int> at(5, 5);
    label->mouseDown(event(label, at, at, juce::ModifierKeys::rightButtonModifier));
    label->mouseUp(event(label, at, at, juce::ModifierKeys::rightButtonModifier));
    // The row is selected first, so the client knows the clicked row when the contextual click
    // arrives.
    EXPECT_EQ(sent(), (Lines{"selected c 1", "contextualclick c 1"}));
    // A cell the client forbids editing gets only the click.
    st().editable = false;
    clearlog();
    label->mouseDown(event(label, at, at, juce::ModifierKeys::rightButtonModifier));
    label->mouseUp(event(label, at, at, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(sent(), Lines{"selected c 1"});

    // Return is tried on check boxes, so the cells are made again as kind 1.
    renew(1, 0);
    set(3, {along(0)});
    refresh();
    jdataview_setreturnkeycolumn(dv, col);
    clearlog();
    // Return reaches only a selected row.
    view->returnKeyPressedInSection(jdataview_firstsection(dv), 2);
    // The index 2 is the row with id 3. It is not selected yet, so the key must do nothing.
    EXPECT_EQ(sent(), Lines{});
    view->selectRowId(kivtest::rowid(3));
    clearlog();
    view->returnKeyPressedInSection(jdataview_firstsection(dv), 2);
    // The toggle may come through the message loop, so the test waits for all four lines before
    // comparing them.
    EXPECT_TRUE(kivtest::serve_until([&] { return sent().size() >= 4; }));
    EXPECT_EQ(sent(), (Lines{"begin c 3", "value c 3 L1", "end c 3", "selected c 3"}));
}

}  // namespace

// A click in a cell selects its row by the keys held on the keyboard, read
// from the server as the click arrives, never from the event: with several
// rows allowed, Command flips the row (and sends nothing when it ends
// deselected) and Shift adds it to the others; with one row allowed every
// click selects its row alone.
TEST_F(CellsTest, CommandAndShiftHeldOnTheKeyboardFlipOrAddTheClickedRow)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0x400), nullptr);
    for (uintptr_t r = 1; r <= 3; ++r)
        set(r, {along(static_cast<long>(r))});
    refresh();
    // Gives the selected rows as digits counted from 1: rows 1 and 3 read "13".
    auto selected_rows = [&] {
        std::string out;
        for (long r = 0; r < 3; ++r)
            if (view->getList()->isRowSelected(view->listRowOf(jdataview_firstsection(dv), r)))
                out += std::to_string(r + 1);
        return out;
    };
    struct Case {
        const char *held;  // the key held through the click, or none
        uintptr_t row;
        bool multiple;
        juce::ModifierKeys eventmods;
        const char *rows;  // selected afterwards
        Lines sent;
    };
    const juce::ModifierKeys left = juce::ModifierKeys::leftButtonModifier;
    const juce::ModifierKeys leftctrl(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    // Each case starts from the selection the one before it left: "1", then "12", then "2", where
    // row 1 is flipped off and nothing is sent, then "23". The last two cases allow one row only,
    // so the held key no longer matters.
    const Case cases[] = {
        {nullptr, 1, true, left, "1", {"selected c 1"}},
        {"Control_L", 2, true, left, "12", {"selected c 2"}},
        {"Control_L", 1, true, left, "2", {}},
        {"Shift_L", 3, true, left, "23", {"selected c 3"}},
        // The event's modifiers alone are not the keyboard's.
        {nullptr, 1, true, leftctrl, "1", {"selected c 1"}},
        {"Control_L", 3, true, left, "13", {"selected c 3"}},
        {"Control_L", 2, false, left, "2", {"selected c 2"}},
        {"Shift_L", 3, false, left, "3", {"selected c 3"}},
    };
    for (const Case &c : cases) {
        // Set for each case, since the last two turn it off; serve() lets the view take the change
        // in before the click.
        object_attr_setlong(dv, gensym("canselectmultiple"), c.multiple ? 1 : 0);
        serve();
        if (c.held) {
            input().key_down(c.held);
            // Makes sure that the key has really arrived, as the click is judged by it. The first
            // letter tells Shift_L from Control_L, which counts as Command here.
            EXPECT_TRUE(c.held[0] == 'S' ? ShiftKeyDown() != 0 : CmdKeyDown() != 0) << c.held;
        }
        clearlog();
        BoxyLabel *label = cell<LabelCustomComponent>(c.row)->getLabel();
        const juce::Point<int> at(5, 5);
        // Press and release both happen while the key is down.
        label->mouseDown(event(label, at, at, c.eventmods));
        label->mouseUp(event(label, at, at, c.eventmods));
        if (c.held)
            input().key_up(c.held);
        serve();
        EXPECT_EQ(selected_rows(), c.rows) << (c.held ? c.held : "-") << " on row " << c.row;
        EXPECT_EQ(sent(), c.sent) << (c.held ? c.held : "-") << " on row " << c.row;
    }
    // No key may stay down, or it would change the clicks of later tests.
    EXPECT_EQ(CmdKeyDown(), 0);
}

// The client refreshing the row while its text cell is edited (its own
// redraw, a selection that updates the row) leaves the editor open with
// what was typed: only Return, Escape, a lost focus or a click elsewhere
// end it.
TEST_F(CellsTest, ARefreshWhileEditingKeepsTheEditorAndTheTypedText)
{
    if (!session)
        GTEST_SKIP();
    // Option 0x1 sends the text as one symbol, so the expected line at the end reads "Styped".
    ASSERT_NE(show(2, 0x1), nullptr);
    set(1, {asym("old")});
    refresh();
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    label->getLabel()->showEditor();
    juce::TextEditor *ed = label->getLabel()->getCurrentTextEditor();
    ASSERT_NE(ed, nullptr);
    // Empties the editor first, so that it holds exactly the typed text and "old" is gone.
    ed->setText({}, false);
    ed->insertTextAtCaret("typed");
    clearlog();
    // Redraws the row as a client would and then updates the whole list, so both ways of
    // refreshing meet the open editor.
    jdataview_redrawrow(dv, kivtest::rowid(1));
    refresh();
    serve();
    // Asserted, so that the test stops here and does not go on to use a label that was replaced.
    ASSERT_EQ(cell<LabelCustomComponent>(1), label) << "the same row's component is kept";
    ASSERT_TRUE(label->isEditing());
    // The same holds for the editor: ed is used again below and must still be the open one.
    ASSERT_EQ(label->getLabel()->getCurrentTextEditor(), ed) << "the same editor";
    EXPECT_EQ(ed->getText(), "typed");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(kivtest::serve_until([&] { return !label->isEditing(); }));
    // The edit is sent once, by Return; the refreshes in between must not have committed it early.
    EXPECT_EQ(sent(), (Lines{"begin c 1", "value c 1 Styped", "end c 1"}));
}
