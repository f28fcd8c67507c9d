// What a data view does with the user's clicks, keys, hovering and drags
// in a patcher window on the test display: the column menus and the
// selection reports, Return and type-ahead, clues and the info button, the
// header captions, the click screen, rows dragged out, fitted columns, and
// the cut, copy and paste of an edited cell.
#include "tests/ui/dataview/cellfixture.h"
#include "ui/console/jclue.h"
#include "ui/dataview/DataViewCompanions.h"
#include "ui/drag/jdrag_internal.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

using kivtest::asym;
using kivtest::CellClient;
using kivtest::Lines;

// Each clue is flattened to "headline|text|usertext", so a test can compare whole lists. An
// emptied clue window is recorded as "||0".
std::vector<std::string> g_clues;
void record_clue(const ClueText &t) { g_clues.push_back(t.headline + "|" + t.text + "|" + std::to_string(t.usertext)); }

// Milliseconds as the view's key clock sees them. The tests advance this by hand, so pauses
// between keys are exact and no test has to sleep.
juce::uint32 g_now = 50000;
juce::uint32 test_clock() { return g_now; }
// The answer test_active gives for whatever component it is asked about, so a test can make the
// window count as inactive without touching the real focus.
bool g_active = true;
bool test_active(const juce::Component *) { return g_active; }

// A row's object in a drag: "candrag" answers its flag.
struct DragRow {
    // The object header has to come first: the pointer from object_new is used both as a t_object
    // and as a DragRow.
    t_object ob;
    long allow;
};
long dragrow_candrag(DragRow *x) { return x->allow; }
void *dragrow_new(t_symbol *, long, t_atom *)
{
    return object_alloc(class_findbyname(gensym("nobox"), gensym("uitest_dragrow")));
}
// Makes a row object whose "candrag" answers allow. The flag is stored after construction because
// the constructor ignores its arguments.
DragRow *dragrow_make(long allow)
{
    // The initialiser of a static local runs once per process, so the class is registered on the
    // first call and later calls go straight to object_new.
    static bool made = [] {
        auto b = classbuild<DragRow>::make<dragrow_new, nullptr>("uitest_dragrow");
        b.addmethod<dragrow_candrag, A_CANT>("candrag");
        b.registerclass("nobox");
        return true;
    }();
    (void)made;
    auto *x = static_cast<DragRow *>(object_new(gensym("nobox"), gensym("uitest_dragrow")));
    if (x)
        x->allow = allow;
    return x;
}

// The target of a click screen: counts "clickinscreen".
struct ScreenTarget {
    t_object ob;
    long clicks;
};
// Does nothing but count, so a test can tell one delivered click from none or from two.
void screentarget_click(ScreenTarget *x) { x->clicks++; }
void *screentarget_new(t_symbol *, long, t_atom *)
{
    return object_alloc(class_findbyname(gensym("nobox"), gensym("uitest_screentarget")));
}
// Registers its class on the first call in the same way as dragrow_make, then hands out a target
// whose count starts at zero. The caller owns the object.
ScreenTarget *screentarget_make()
{
    static bool made = [] {
        auto b = classbuild<ScreenTarget>::make<screentarget_new, nullptr>("uitest_screentarget");
        b.addmethod<screentarget_click, A_CANT>("clickinscreen");
        b.registerclass("nobox");
        return true;
    }();
    (void)made;
    auto *x = static_cast<ScreenTarget *>(object_new(gensym("nobox"), gensym("uitest_screentarget")));
    if (x)
        x->clicks = 0;
    return x;
}

// Adds to the cell fixture the hooks that make input repeatable: clues go to g_clues, key times
// come from g_now and window activity from g_active. The hooks are global to the process, so each
// one set in SetUp has to be taken back in TearDown.
class InputTest : public kivtest::CellViewTest {
protected:
    void SetUp() override
    {
        CellViewTest::SetUp();
        g_clues.clear();
        jclue_setwindowhook(record_clue);
        DataViewComponent::setKeyClock(test_clock);
        DataViewComponent::setWindowActiveTest(test_active);
        // A test may leave this false, and the variable outlives the fixture, so it is set again
        // for each test.
        g_active = true;
    }
    void TearDown() override
    {
        jclue_setwindowhook(nullptr);
        DataViewComponent::setKeyClock(nullptr);
        DataViewComponent::setWindowActiveTest(nullptr);
        CellViewTest::TearDown();
        // The objects are freed after the base class has torn down, because tests hand them to the
        // view as row objects, drag receivers or click targets.
        for (t_object *o : owned)
            object_free(o);
        owned.clear();
    }
    // Texts in the column "c" (a text column: no component).
    DataViewComponent *showTexts(std::vector<const char *> texts)
    {
        // Without a view there is nothing to fill. The null return lets the calling test stop at
        // its ASSERT_NE.
        if (!show(0, 0))
            return nullptr;
        // Drops the rows show() may have left, so that row ids run from 1 in the order of texts:
        // texts[0] is row 1, while its index within the section is 0.
        jdataview_clear(dv);
        for (size_t i = 0; i < texts.size(); ++i) {
            set(i + 1, {asym(texts[i])});
            jdataview_addrow(dv, kivtest::rowid(i + 1));
        }
        refresh();
        return view;
    }
    t_jdv_section *sec() { return jdataview_firstsection(dv); }
    juce::MouseEvent at(int x, int y)
    {
        return event(view->getList(), {x, y}, {x, y});
    }
    // Objects made by a test and freed in TearDown. Put an object here right after making it, so
    // that a failed assertion further on does not leak it.
    std::vector<t_object *> owned;
};

// Item ids are positions counted from 1, and a separator uses up a position although it is shown
// with id 0. So alpha, "-", beta get 1, 0, 3, and choosing beta sends "menuresult c 1 3": column,
// row id, item id.
TEST_F(InputTest, AColumnMenuOffersItsItemsAndSendsTheChosenIdWhateverTheClientGives)
{
    // Without a session there is no window to test in, so the test is skipped and does not fail.
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"one", "two", "three"}), nullptr);
    col->menumsg = gensym("colmenu");
    col->menuresultmsg = gensym("colmenuresult");
    struct Case {
        const char *name;
        std::vector<t_atom> items;
        // One flag for each item. With no flags at all the items are still shown, but disabled.
        std::vector<char> enables;
        // The client reports a count but hands over no array; the view has to treat this as an
        // empty menu.
        bool nullarray;
        int choose;
        Lines shown;
        std::vector<int> ids;
        std::vector<bool> enabled;
        Lines sent;
    } cases[] = {
        {"a symbol, a separator, a symbol", {asym("alpha"), asym("-"), asym("beta")}, {1, 1, 0}, false, 3,
         {"alpha", "-", "beta"}, {1, 0, 3}, {true, true, false}, {"menuresult c 1 3"}},
        {"no flags: nothing enabled", {asym("alpha")}, {}, false, 1, {"alpha"}, {1}, {false}, {"menuresult c 1 1"}},
        {"nothing chosen", {asym("alpha"), asym("beta")}, {1, 1}, false, 0, {"alpha", "beta"}, {1, 2}, {true, true}, {}},
        {"no items", {}, {}, false, 0, {}, {}, {}, {}},
        {"a count without an array", {}, {}, true, 0, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        st().colmenu = c.items;
        st().colmenuenables = c.enables;
        st().colmenunull = c.nullarray;
        // Starts the record afresh, so that the count of one menu shown holds for each case by
        // itself.
        menu = {};
        menu.choose = c.choose;
        clearlog();
        // An unselected row: the menu shows all the same, and no "selected".
        view->deselectAll();
        view->sectionCellClicked(sec(), 0, col->id, at(5, 5));
        EXPECT_EQ(menu.shown, 1);
        EXPECT_EQ(menu.items, c.shown);
        EXPECT_EQ(menu.ids, c.ids);
        EXPECT_EQ(menu.enabled, c.enabled);
        EXPECT_EQ(sent(), c.sent);
        // The flag must be down again once the menu has closed, also when nothing was chosen or
        // there were no items.
        EXPECT_FALSE(view->columnMenuShowing);
    }
}

TEST_F(InputTest, TheViewDeletedDuringAColumnMenuSendsNothing)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"one"}), nullptr);
    col->menumsg = gensym("colmenu");
    col->menuresultmsg = gensym("colmenuresult");
    st().colmenu = {asym("alpha")};
    st().colmenuenables = {1};
    menu.choose = 1;
    // The menu's runner stands for the nested loop in which the box goes.
    static t_object *s_box;
    // A static can be used in the runner's lambda without a capture.
    s_box = box;
    // Deletes the box while sectionCellClicked is still on the stack, then answers 1, the id of
    // "alpha". The view must notice that it is gone before it acts on that valid choice.
    cellmenu_setrunner([](juce::PopupMenu &, juce::Rectangle<int>, int) {
        jpatcher_deleteobj(jbox_get_patcher(s_box), s_box);
        return 1;
    });
    // A SafePointer turns null when its component is deleted, so it can be tested afterwards where
    // view itself would dangle.
    juce::Component::SafePointer<DataViewComponent> safe(view);
    // The row is selected because a click on a selected row is the case that reports "selected";
    // here even that must not be sent.
    view->selectRowId(kivtest::rowid(1));
    clearlog();
    view->sectionCellClicked(sec(), 0, col->id, at(5, 5));
    EXPECT_FALSE(safe);
    EXPECT_EQ(sent(), Lines{});
}

// Section rows are counted from 0 and row ids from 1, so a click on index 1 is reported as row 2.
// The click handler does not select the row; it only looks at whether it is selected.
TEST_F(InputTest, AClickOnASelectedRowSendsSelectedThenTheCellClickAndTheBackgroundDeselects)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"one", "two", "three"}), nullptr);
    col->cellclickmsg = gensym("click");
    clearlog();
    view->sectionCellClicked(sec(), 1, col->id, at(7, 9));
    EXPECT_EQ(sent(), Lines{}) << "an unselected row sends nothing";
    // Selection reports go to st().selections and not to sent(), so the log needs no clearing
    // before the next click.
    view->selectRowId(kivtest::rowid(2));
    EXPECT_EQ(st().selections, Lines{"selectedrow 2"});
    view->sectionCellClicked(sec(), 1, col->id, at(7, 9));
    EXPECT_EQ(sent(), (Lines{"selected c 2", "click c 2 7 9"}));
    clearlog();
    view->sectionCellDoubleClicked(sec(), 1, col->id, at(7, 9));
    EXPECT_EQ(sent(), Lines{"doubleclick c 2"});
    // Drops the "selectedrow 2" from before, leaving only what the background click causes.
    st().selections.clear();
    view->backgroundClicked(at(5, 150));
    EXPECT_EQ(view->selectedRowCount(), 0);
    EXPECT_EQ(st().selections, Lines{"unselected"});
}

// The steps share one running search. "b" finds banana, "o" 500 ms later makes "BO" and finds
// boat, and another "o" after 1001 ms begins a new search and finds olive. The rows' texts are
// read once per search and reused for the keys that extend it.
TEST_F(InputTest, TypeAheadSearchesTheTypedTextWithinASecondAndStartsAgainAfterAPause)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"apple", "banana", "boat", "olive"}), nullptr);
    jdataview_setsearchcolumn(dv, col);
    HierarchicalTableListBox *list = view->getList();
    struct Step {
        juce::uint32 after;  // milliseconds since the last key
        juce::KeyPress key;
        // What keyPressed returns. A character that moves the selection still returns false, while
        // a blank or a tab returns true, so the return value does not show whether a row was
        // found.
        bool handled;
        const char *selected;  // the row's text, or null for no change
        bool newcache;         // the rows' texts read again
    } steps[] = {
        {2000, juce::KeyPress('b', {}, 'b'), false, "banana", true},
        {500, juce::KeyPress('o', {}, 'o'), false, "boat", false},
        {1001, juce::KeyPress('o', {}, 'o'), false, "olive", true},
        {100, juce::KeyPress(' ', {}, ' '), true, nullptr, false},
        {100, juce::KeyPress(juce::KeyPress::tabKey), true, nullptr, false},
        // A second after the last typed character (blanks do not count) is
        // no pause yet: "OA".
        {800, juce::KeyPress('a', {}, 'a'), false, "olive", false},
        {2000, juce::KeyPress('0', {}, '0'), false, "apple", true},
    };
    // The first step comes 2000 ms after this, a long enough pause to begin a new search.
    g_now = 100000;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key.getTextDescription().toStdString() + " after " + std::to_string(s.after));
        g_now += s.after;
        // The counter is compared before and after the key, because the number of texts read is
        // not fixed, only whether any were.
        const int asked = st().textasks;
        const bool handled = list->keyPressed(s.key);
        EXPECT_EQ(handled, s.handled);
        EXPECT_EQ(st().textasks > asked, s.newcache);
        // The "oa" step stays on olive and "0" lands on apple although no text starts with either:
        // a search without an exact match still ends on a row.
        if (s.selected) {
            void **rows = jdataview_getselectedrows(dv);
            ASSERT_NE(rows, nullptr);
            EXPECT_EQ(atom_getsym(&kivtest::cell_value(client, gensym("c"), rows[0])[0])->s_name, std::string(s.selected));
            // The array of selected rows belongs to the caller and has to be freed here.
            sysmem_freeptr(rows);
        }
    }
    // The counter wrapping round still measures the pause.
    g_now = 0xfffffff0u;
    list->keyPressed(juce::KeyPress('b', {}, 'b'));
    // Unsigned subtraction gives 0x10 - 0xfffffff0 = 0x20, which is 32 ms, so this "o" extends the
    // "b". Comparing the two times directly would see the clock run backwards.
    g_now = 0x10u;
    list->keyPressed(juce::KeyPress('o', {}, 'o'));
    void **rows = jdataview_getselectedrows(dv);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(kivtest::rownum(rows[0]), 3u) << "BO";
    sysmem_freeptr(rows);
}

TEST_F(InputTest, BlanksReturnAndAViewThatTakesNoKeys)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"apple", "banana"}), nullptr);
    jdataview_setsearchcolumn(dv, col);
    HierarchicalTableListBox *list = view->getList();
    // Moves the clock well past the one-second limit, so nothing typed earlier can join this
    // search.
    g_now += 5000;
    // No row selected: a blank goes to type-ahead, which ignores it.
    EXPECT_FALSE(view->keyPressedWhenNothingSelected(juce::KeyPress(' ', {}, ' ')));
    EXPECT_EQ(view->selectedRowCount(), 0);
    EXPECT_FALSE(view->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(view->keyPressedWhenNothingSelected(juce::KeyPress(juce::KeyPress::tabKey)));
    // With key focus off the view ignores keys: the "b" below must select nothing, though the same
    // key selects banana once focus is back on.
    jdataview_setkeyfocusable(dv, 0);
    EXPECT_TRUE(view->ignoreAllKeyPresses());
    g_now += 5000;
    EXPECT_FALSE(list->keyPressed(juce::KeyPress('b', {}, 'b')));
    EXPECT_EQ(view->selectedRowCount(), 0);
    jdataview_setkeyfocusable(dv, 1);
    // The return value is false with and without key focus; the selection count on the next line
    // is what tells the two apart.
    EXPECT_FALSE(list->keyPressed(juce::KeyPress('b', {}, 'b')));
    EXPECT_EQ(view->selectedRowCount(), 1);
}

// Column "c" has no component to take the key, so Return passes on to "d", whose check box flips
// from 0 to 1 and reports the new value between its begin and end messages.
TEST_F(InputTest, ReturnWithoutAReturnColumnGoesToEachVisibleColumnUntilOneTakesIt)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(0, 0), nullptr);
    // A text column first (no component), then a check box.
    t_jcolumn *d = jdataview_addcolumn(dv, gensym("d"), nullptr);
    jcolumn_setrowcomponentmsg(d, gensym("rowcomponent"));
    jcolumn_setvaluemsg(d, gensym("value"), gensym("begin"), gensym("end"));
    st().kinds["d"] = {1, 0};
    st().values[{"d", 1}] = {kivtest::along(0)};
    refresh();
    view->selectRowId(kivtest::rowid(1));
    clearlog();
    view->returnKeyPressedInSection(sec(), 0);
    // The messages arrive through the message loop, so the test serves it until four are there.
    // The comparison below then checks their order and that there are no more.
    EXPECT_TRUE(kivtest::serve_until([&] { return sent().size() >= 4; }));
    EXPECT_EQ(sent(), (Lines{"begin d 1", "value d 1 L1", "end d 1", "selected d 1"}));
}

// The clue and the enter message are independent: a clue with a null headline or text shows
// nothing, yet "enter" is still sent.
TEST_F(InputTest, EnteringACellWritesItsClueOnceAndCallsTheCellMessages)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"one", "two"}), nullptr);
    col->cellcluemsg = gensym("clue");
    col->cellentermsg = gensym("enter");
    col->cellexitmsg = gensym("exit");
    col->cellmovedmsg = gensym("moved");
    struct Case {
        const char *headline, *text;
        // With ismessage set, the two strings are the key of a stored clue and not the words to
        // show: "commands" and "quit" turn into the clue for quitting. isuser appears as the last
        // field of the recorded clue.
        char ismessage, isuser;
        Lines clues;  // what the clue window was given
    } cases[] = {
        {"Gain", "The level in dB", 0, 0, {"Gain|The level in dB|0"}},
        {"Gain", "A box's own hint", 0, 1, {"Gain|A box's own hint|1"}},
        {nullptr, "no headline", 0, 0, {}},
        {"no text", nullptr, 0, 0, {}},
        // A stored clue is the clue file's; one it does not know shows nothing.
        {"commands", "quit", 1, 0, {"Quit Kiv|Closes every window, asking to save changed documents, and ends Kiv.|0"}},
        {"inspector", "nosuchelement", 1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        st().clueheadline = c.headline;
        st().cluetext = c.text;
        st().cluemessage = c.ismessage;
        st().clueuser = c.isuser;
        g_clues.clear();
        clearlog();
        view->mouseEnteredSectionCell(sec(), 0, col->id, at(3, 4));
        EXPECT_EQ(g_clues, c.clues);
        EXPECT_EQ(sent(), Lines{"enter c 1 3 4"});
        // Leaves the cell, so that the next case enters it anew. Without this the view would take
        // the cell as already hovered and ask for no clue.
        view->mouseExitedSectionCell(sec(), 0, col->id, at(3, 30));
    }
    st().clueheadline = "Gain";
    st().cluetext = "level";
    st().cluemessage = 0;
    st().clueasks = 0;
    clearlog();
    view->mouseEnteredSectionCell(sec(), 0, col->id, at(3, 4));
    view->mouseMovedInSectionCell(sec(), 0, col->id, at(8, 4));
    view->mouseMovedInSectionCell(sec(), 0, col->id, at(9, 5));
    EXPECT_EQ(st().clueasks, 1) << "moving within the cell asks nothing again";
    // A move into another row counts as entering it: the clue is asked for again, and the log
    // shows "enter c 2" followed by "moved c 2". No exit is sent for row 1.
    view->mouseMovedInSectionCell(sec(), 1, col->id, at(9, 20));
    EXPECT_EQ(st().clueasks, 2);
    g_clues.clear();
    view->mouseExitedSectionCell(sec(), 1, col->id, at(9, 40));
    EXPECT_EQ(g_clues, Lines{"||0"}) << "leaving clears the clue window";
    EXPECT_EQ(sent(), (Lines{"enter c 1 3 4", "moved c 1 8 4", "moved c 1 9 5", "enter c 2 9 20", "moved c 2 9 20",
                             "exit c 2 9 40"}));
    // -1 means that no row is under the pointer.
    EXPECT_EQ(view->hoveredrow, -1);
}

TEST_F(InputTest, TheInfoButtonStandsBesideTheTextAndComesAfterItsDelayOnlyInTheActiveWindow)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"a long enough text for the cell", "ab"}), nullptr);
    col->cellcluemsg = gensym("clue");
    jcolumn_setshowinfobutton(col, 1);
    st().clueheadline = "Gain";
    st().cluetext = "The level in dB";
    HierarchicalTableListBox *list = view->getList();
    struct Case {
        int row;
        bool active;
        bool shown;
    } cases[] = {{0, false, false}, {0, true, true}, {1, true, true}};
    // The first case ends without an exit, so the second enters the same cell again. Having been
    // refused a button in an inactive window must not keep the cell from getting one later.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        g_active = c.active;
        view->mouseEnteredSectionCell(sec(), c.row, col->id, at(3, 4));
        InfoButtonComponent *button = view->getInfoButton();
        ASSERT_EQ(button != nullptr, c.shown);
        if (!button)
            continue;
        // Rows are numbered per section, so the index is turned into the list's own row before its
        // position is asked for. The position is relative to the list, and the list's screen
        // origin is added below because the button is a desktop window.
        const juce::Rectangle<int> cell = list->getCellPosition(col->id, view->listRowOf(sec(), c.row), true);
        const juce::Point<int> origin = list->getScreenPosition();
        const int h = cell.getHeight();
        const int textx = static_cast<int>(view->getSectionCellTextWidth(sec(), c.row, col->id) + 7);
        // The button follows the text at a gap of 7 but is held inside the cell. In a cell 200
        // wide and 20 high the limit is 200 - (10 + 4) = 186: a text 30 wide puts it at 37, one
        // 300 wide at 186.
        const int x = std::min(textx, static_cast<int>(cell.getWidth() - (0.5 * h + 4)));
        EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(x + cell.getX() + origin.x + 2,
                                                            cell.getY() + static_cast<int>(0.2 * h) + origin.y + 2,
                                                            h / 2, h / 2));
        EXPECT_EQ(button->getFillColour(), view->getSectionCellTextColour(col, kivtest::rowid(c.row + 1)));
        // The button exists as soon as the cell is entered, but it goes on the desktop later. A
        // null check alone therefore says nothing about whether the user sees it.
        EXPECT_FALSE(button->isOnDesktop()) << "not before its delay";
        EXPECT_TRUE(kivtest::serve_until([&] { return button->isOnDesktop() && button->isVisible(); }));
        // Entering the same cell again keeps the button.
        view->mouseEnteredSectionCell(sec(), c.row, col->id, at(4, 4));
        EXPECT_EQ(view->getInfoButton(), button);
        button->showBubble();
        ASSERT_NE(button->getBubble(), nullptr);
        // The bubble holds the clue's text without its headline.
        EXPECT_EQ(button->getBubble()->text, juce::String("The level in dB"));
        view->mouseExitedSectionCell(sec(), c.row, col->id, at(3, 40));
        EXPECT_EQ(view->getInfoButton(), nullptr);
    }
    // A cell without clue text has the button and no bubble.
    st().cluetext = nullptr;
    view->mouseEnteredSectionCell(sec(), 0, col->id, at(3, 4));
    ASSERT_NE(view->getInfoButton(), nullptr);
    view->getInfoButton()->showBubble();
    EXPECT_EQ(view->getInfoButton()->getBubble(), nullptr);
}

// The list tells of a cell reached sideways, from its neighbour in the
// same row, only by a move: the info button comes all the same, and goes
// when the pointer moves on sideways to a column without buttons.
TEST_F(InputTest, TheInfoButtonComesForACellReachedSidewaysAndGoesWhenThePointerMovesOn)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"ab"}), nullptr);
    // A second column with neither a clue message nor an info button, to move from and to.
    t_jcolumn *plain = jdataview_addcolumn(dv, gensym("d"), nullptr);
    jcolumn_setwidth(plain, 100);
    refresh();
    col->cellcluemsg = gensym("clue");
    jcolumn_setshowinfobutton(col, 1);
    st().clueheadline = "Gain";
    st().cluetext = "The level in dB";
    view->mouseEnteredSectionCell(sec(), 0, plain->id, at(3, 4));
    EXPECT_EQ(view->getInfoButton(), nullptr);
    view->mouseMovedInSectionCell(sec(), 0, col->id, at(5, 4));
    ASSERT_NE(view->getInfoButton(), nullptr) << "no button for the cell reached by a move";
    EXPECT_EQ(view->getInfoButton()->columnid, static_cast<int>(col->id));
    // One request in all: the plain column has no clue message, so entering it asked nothing.
    EXPECT_EQ(st().clueasks, 1);
    view->mouseMovedInSectionCell(sec(), 0, plain->id, at(7, 4));
    EXPECT_EQ(view->getInfoButton(), nullptr) << "the button stayed over the cell left";
}

TEST_F(InputTest, HeaderCaptionsShowTheClientsFullTextAboveACutHeader)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"one"}), nullptr);
    t_jcolumn *d = jdataview_addcolumn(dv, gensym("d"), nullptr);
    jcolumn_setwidth(d, 100);
    // The label equals the text of the second case below, in which a caption would only repeat
    // what the header shows.
    jcolumn_setlabel(col, gensym("c"));
    refresh();
    jdataview_setcolumnheadercluemsg(dv, gensym("headerclue"));
    jdataview_setshowcolumnheadercaptions(dv, 1);
    TableHeaderCaptionTracker *tracker = view->getCaptionTracker();
    ASSERT_NE(tracker, nullptr);
    juce::TableHeaderComponent &header = view->getList()->getHeader();
    // Makes an event at x along the header. 20 and 40 fall in the first column, 250 in "d".
    auto over = [&](int x) { return event(&header, {x, 5}, {x, 5}); };
    struct Case {
        const char *text, *second;
        char ismessage;
        bool shown;
    } cases[] = {
        {"A caption longer than its column", nullptr, 0, true},
        {"c", nullptr, 0, false},  // the header shows it already
        {nullptr, nullptr, 0, false},
        {"", nullptr, 0, false},
        {"inspector", "nosuchelement", 1, false},  // an unknown stored clue
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        st().headertext = c.text;
        st().headersecond = c.second;
        st().headermessage = c.ismessage;
        tracker->mouseEnter(over(20));
        EXPECT_EQ(tracker->getCaption() != nullptr, c.shown);
        if (TableHeaderCaptionComponent *caption = tracker->getCaption()) {
            EXPECT_TRUE(caption->isOnDesktop());
            const juce::Rectangle<int> cell = header.getColumnPosition(0) + header.getScreenPosition();
            const int tw = TableHeaderCaptionComponent::captionFont().getStringWidth(c.text);
            // The caption is centred over its column and sits directly on top of it, 26 high, with
            // 7 of margin on each side of the text. For a column at 10, 200 wide, and a text of
            // 100: x = 10 + 100 - 50 - 7 = 53, width 114.
            EXPECT_EQ(caption->getBounds(),
                      juce::Rectangle<int>(cell.getX() + cell.getWidth() / 2 - tw / 2 - 7, cell.getY() - 26, tw + 14, 26));
        }
        tracker->mouseExit(over(20));
        EXPECT_EQ(tracker->getCaption(), nullptr);
    }
    // Along the header: the next column replaces the caption, moving within
    // one keeps it.
    st().headertext = "A caption longer than its column";
    st().headermessage = 0;
    tracker->mouseEnter(over(20));
    TableHeaderCaptionComponent *first = tracker->getCaption();
    ASSERT_NE(first, nullptr);
    // The same pointer is expected back, so the caption is kept and not rebuilt on each move.
    tracker->mouseMove(over(40));
    EXPECT_EQ(tracker->getCaption(), first);
    tracker->mouseMove(over(250));
    EXPECT_EQ(tracker->getColumnId(), d->id);
    ASSERT_NE(tracker->getCaption(), nullptr);
    // Captions off: none.
    tracker->mouseExit(over(250));
    // Switched off while no caption is up; the tracker has to look at the setting again on the
    // next enter.
    jdataview_setshowcolumnheadercaptions(dv, 0);
    tracker->mouseEnter(over(20));
    EXPECT_EQ(tracker->getCaption(), nullptr);
}

TEST_F(InputTest, TheClickScreenCoversTheViewTellsItsTargetAndStays)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"one"}), nullptr);
    ScreenTarget *target = screentarget_make();
    owned.push_back(&target->ob);
    view->addClickScreen(&target->ob);
    DataViewClickScreenComponent *screen = view->getClickScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->getBounds(), view->getLocalBounds());
    // Being topmost is what keeps clicks from the cells: a hit test inside the view must find the
    // screen and not the list.
    EXPECT_EQ(view->getComponentAt(10, 30), screen) << "above the cells";
    screen->mouseDown(event(screen, {10, 30}, {10, 30}));
    EXPECT_EQ(target->clicks, 1);
    EXPECT_EQ(view->getClickScreen(), screen);
    // A null target is allowed and still gives a screen. It is fetched again below, since adding
    // one may replace the component that screen points to.
    view->addClickScreen(nullptr);
    EXPECT_NE(view->getClickScreen(), nullptr);
    view->getClickScreen()->mouseDown(event(view->getClickScreen(), {10, 30}, {10, 30}));
    EXPECT_EQ(target->clicks, 1) << "a screen without a target swallows the click";
    view->deleteClickScreen();
    EXPECT_EQ(view->getClickScreen(), nullptr);
}

// Only an object whose "candrag" answers 0 is left out; one without the method may be dragged. Of
// the three rows the first and the third go, in row order.
TEST_F(InputTest, SelectedRowsDragOutAsOneDragOfTheObjectsThatAllowIt)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"one", "two", "three"}), nullptr);
    DragRow *yes = dragrow_make(1), *no = dragrow_make(0);
    CellClient *plain = kivtest::cellclient_make();  // no "candrag" at all
    owned.insert(owned.end(), {&yes->ob, &no->ob, &plain->ob});
    st().rowobjects = {{1, &yes->ob}, {2, &no->ob}, {3, &plain->ob}};
    juce::SparseSet<int> rows;
    // JUCE ranges exclude their end, so this is rows 0, 1 and 2.
    rows.addRange({0, 3});
    struct Case {
        bool enabled;
        juce::SparseSet<int> rows;
        long items;  // -1: no drag
    } cases[] = {{false, rows, -1}, {true, {}, -1}, {true, rows, 2}};
    for (const Case &c : cases) {
        jdataview_setdragenabled(dv, c.enabled);
        const juce::String text = view->getSectionDragSourceDescription(sec(), c.rows);
        if (c.items < 0) {
            EXPECT_TRUE(text.isEmpty());
            continue;
        }
        t_jdrag *drag = jdrag_fromstring(text.toRawUTF8());
        ASSERT_NE(drag, nullptr);
        // The text leads back to one shared drag object, which is reused from drag to drag. A
        // later drag therefore overwrites the contents of an earlier one.
        EXPECT_EQ(drag, jdrag_shared());
        EXPECT_EQ(jdrag_itemcount(&drag->ob), c.items);
        EXPECT_EQ(jdrag_getobject(&drag->ob, 0), &yes->ob);
        EXPECT_EQ(jdrag_getobject(&drag->ob, 1), &plain->ob);
    }
    // The next drag starts from an empty drag.
    juce::SparseSet<int> one;
    one.addRange({0, 1});
    const juce::String text = view->getSectionDragSourceDescription(sec(), one);
    // One item and not three: the two left from the drag before must have been removed first.
    EXPECT_EQ(jdrag_itemcount(&jdrag_fromstring(text.toRawUTF8())->ob), 1);
    st().receiver = &plain->ob;
    EXPECT_EQ(view->getDragReceiver(), &plain->ob);
    // Texts from other applications dropped on the table name no drag.
    for (const char *bad : {"0x10", "0xdeadbeef", "garbage"}) {
        // Two of the texts look like addresses and one is a plain word. Neither check may take a
        // text for a drag just because of its form.
        const juce::DragAndDropTarget::SourceDetails details(juce::String(bad), nullptr, {5, 5});
        EXPECT_FALSE(view->isInterestedInDragSource(details)) << bad;
        EXPECT_EQ(view->getDrag(bad), nullptr) << bad;
    }
    EXPECT_EQ(view->getDragReference(), view->getPatcherView());
}

TEST_F(InputTest, FittingAColumnTakesItsWidestTextOrKeepsItsWidth)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(showTexts({"ab", "", "abc"}), nullptr);
    const juce::Font &font = view->getCellFont();
    // The header counts as at least 32 wide, however short its label. With the 8 added for margin,
    // a fitted column is never narrower than 40.
    const int header = static_cast<int>(std::max(32.0f, font.getStringWidthFloat("c")));
    struct Case {
        bool autosize;
        long width;
        // Kind 5 needs 20 more than its text, as the third case shows against the second.
        long kind;
        std::vector<const char *> texts;
        double zoom;
        int expected;  // -1: the header's width + 8
    } cases[] = {
        {true, 200, 0, {"ab", "", "a"}, 1.0, header + 8},
        {true, 200, 0, {"a much longer text than the header"}, 1.0, -2},
        {true, 200, 5, {"a much longer text than the header"}, 1.0, -3},
        {false, 150, 0, {"anything"}, 1.0, 150},
        {false, 0, 0, {"anything"}, 1.0, 100},
        {false, 150, 0, {"anything"}, 2.0, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.autosize) + " " + std::to_string(c.width) + " " + std::to_string(c.kind));
        jcolumn_setautosize(col, c.autosize);
        col->width = c.width;
        st().kinds["c"] = {c.kind, 0};
        jdataview_clear(dv);
        for (size_t i = 0; i < c.texts.size(); ++i) {
            set(i + 1, {asym(c.texts[i])});
            jdataview_addrow(dv, kivtest::rowid(i + 1));
        }
        patcherview_set_zoomfactor(view->getPatcherView(), c.zoom);
        const double longest = font.getStringWidthFloat(c.texts[0]);
        // -2 stands for the first text's width + 8 and -3 for that width + 20 + 8, both rounded to
        // the nearest: 180.4 gives 188 and 208. Other values are compared as they stand. Without
        // autosize the column keeps its width, 0 counts as 100, and the zoom scales the result, so
        // 150 at zoom 2 gives 300.
        int expected = c.expected;
        if (expected == -2)
            expected = static_cast<int>(std::lround(longest + 8));
        if (expected == -3)
            expected = static_cast<int>(std::lround(longest + 20 + 8));
        EXPECT_EQ(view->getColumnAutoSizeWidthForSection(sec(), col->id), expected);
        EXPECT_GE(view->getColumnAutoSizeWidthForSection(sec(), col->id), c.autosize ? 40 : 100);
    }
    // The zoom belongs to the patcher view, not to the column, so it is put back to normal after
    // the last case.
    patcherview_set_zoomfactor(view->getPatcherView(), 1.0);
}

TEST_F(InputTest, CutCopyAndPasteActOnTheEditedCellsEditorOnly)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(show(2, 0), nullptr);
    set(1, {asym("hello")});
    refresh();
    EXPECT_FALSE(view->enableCellTextMenu(true)) << "no cell is edited";
    // With no editor open, cut and paste have nothing to act on; the point is that both calls
    // return harmlessly.
    view->cellCut();
    view->cellPaste();
    t_celldesc desc{0, col->id, sec(), 0};
    view->handleNotification(dv, gensym("editcell"), &desc);
    auto *label = cell<LabelCustomComponent>(1);
    ASSERT_NE(label, nullptr);
    // The editor opens through the message loop, some time after the notification, so it has to be
    // waited for before it is used.
    ASSERT_TRUE(kivtest::serve_until([&] { return view->editedCellEditor() != nullptr; }));
    juce::TextEditor *editor = view->editedCellEditor();
    editor->setHighlightedRegion({});
    // With true the question is only whether a cell is being edited, as paste needs; with false
    // some text must be highlighted too, as cut and copy need.
    EXPECT_TRUE(view->enableCellTextMenu(true));
    EXPECT_FALSE(view->enableCellTextMenu(false)) << "nothing selected to cut";
    editor->setHighlightedRegion({0, 2});
    EXPECT_TRUE(view->enableCellTextMenu(false));
    view->cellCut();
    EXPECT_EQ(editor->getText(), juce::String("llo"));
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), juce::String("he"));
    // An empty range puts the caret at 3, the end of "llo", so the paste appends "he" and replaces
    // nothing.
    editor->setHighlightedRegion({3, 3});
    view->cellPaste();
    EXPECT_EQ(editor->getText(), juce::String("llohe"));
    editor->setHighlightedRegion({0, 3});
    view->cellCopy();
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), juce::String("llo"));
    // True discards what was typed, so the editor closes without the changed text being taken over
    // as the cell's value.
    label->getLabel()->hideEditor(true);
}

}  // namespace
