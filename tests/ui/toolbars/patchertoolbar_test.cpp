// The four toolbars of a patcher window on the test display: where their
// pinned state comes from, the pin's place and its clicks (Alt for all),
// the window growing and shrinking round the still patcher, sliding an
// unpinned toolbar in and out, the items' refresh, the edit menu's removal
// and addition kept in the document, and the progress strip.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/object.h"
#include "graphics/menu/lookandfeel.h"
#include "graphics/text/jsvg_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "shell/menus/jmenubar.h"
#include "tests/ui/toolbars/toolbardefinition.h"
#include "tests/graphics/themecolours.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/toolbars/iconfolder.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "ui/toolbars/toolbarcontrols.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/jpopupholder.h"

namespace {

using kivtest::FrameTest;
using kivtest::serve_until;
using kivtest::ShownFrame;
using T = PatcherToolbarComponent;

t_symbol *S(const char *s) { return gensym(s); }

void define(const char *id, const std::vector<std::string> &names) { kivtest::define_toolbar(id, names); }

// The pinnable editor's toolbar group, four toolbars of plain items.
void define_toolbars()
{
    // The spacer tokens count as items: this definition has four, with the flexible spacer at
    // index 2 and tbt_c at index 3. Tests below rely on these indexes and on tbt_b having the id
    // 2.
    define("tbt_bottom", {"tbt_a", "tbt_b", "--", "tbt_c"});
    define("tbt_top", {"tbt_d", " ", "tbt_e"});
    define("tbt_left", {"tbt_f", "tbt_g"});
    define("tbt_right", {"tbt_h"});
    // The group's name must equal the toolbarid that document() writes. It refers to the four
    // definitions by id, so a fixture can define one of those ids again afterwards and windows
    // shown later get the new items.
    jtoolbargroup_new(S("velleditor9"), S("tbt_bottom"), S("tbt_top"), S("tbt_left"), S("tbt_right"));
}

std::string document(const std::string &settings = "")
{
    // Extra settings are pasted in as raw JSON members after these two, so a caller passes text
    // such as "lefttoolbarpinned": 2 without a leading comma.
    std::string s = "\"rect\": [200, 150, 400, 300], \"toolbarid\": \"velleditor9\"";
    if (!settings.empty())
        s += ", " + settings;
    return kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 40, 40)}, {}, s);
}

// The theme colours and the toolbar definitions are loaded before a test shows a window, because a
// frame builds its toolbars from what is defined by then. Without a display session the setup
// stops early, and derived fixtures test the same flag before they touch anything of their own.
class Toolbars : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (!session)
            return;
        kivtest::load_shipped_theme_colours();
        define_toolbars();
    }

    // Toolbars and window move by animation, so screen positions are compared only once this has
    // returned true. It gives the wait's result back, so that a test can assert on it.
    bool settled(PatcherFrameComponent *f)
    {
        return serve_until([&] { return !kivtest::animating(f); });
    }
};

TEST_F(Toolbars, PinnedStateComesFromTheAttributeOrTheBitsOfTheLastSave)
{
    // The saved bits are 1 for left, 2 for top, 4 for right and 8 for bottom; 14 = 2 + 4 + 8
    // therefore leaves only the left one pinned. A side's own attribute wins over its bit, with 1
    // for pinned and 2 for unpinned: in the last row 15 unpins all four, and the top's attribute
    // pins it again.
    struct Case {
        const char *settings;
        bool pinned[4];  // bottom, top, left, right
    } cases[] = {
        {"", {true, true, true, true}},
        {"\"lefttoolbarpinned\": 2", {true, true, false, true}},
        {"\"toolbars_unpinned_last_save\": 1", {true, true, false, true}},
        {"\"toolbars_unpinned_last_save\": 14", {false, false, true, false}},
        {"\"toolbars_unpinned_last_save\": 15, \"toptoolbarpinned\": 1, \"bottomtoolbarpinned\": 2",
         {false, true, false, false}},
    };
    for (const Case &c : cases) {
        ShownFrame s = show(document(c.settings));
        ASSERT_NE(s.frame, nullptr) << c.settings;
        for (T::Side side : {T::bottom, T::top, T::left, T::right}) {
            // The side's enum value indexes the expected array, so the order of the values in each
            // row has to stay the order of the enum.
            EXPECT_EQ(s.frame->toolbar(side)->isPinned(), c.pinned[side]) << c.settings << " side " << side;
            EXPECT_TRUE(s.frame->toolbar(side)->isVisible());
        }
        object_free(s.patcher);
    }
}

TEST_F(Toolbars, PinnedToolbarsTakeRoomAndThePinStandsOnTheEdgeFacingThePatcher)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    EXPECT_EQ(s.frame->getToolbarMode(), T::pinnable);
    T *bottom = s.frame->toolbar(T::bottom), *top = s.frame->toolbar(T::top);
    T *left = s.frame->toolbar(T::left), *right = s.frame->toolbar(T::right);
    EXPECT_EQ(bottom->getNumItems(), 4);
    EXPECT_EQ(left->getNumItems(), 4) << "two items between the margins";
    // The canvas sits inside the four toolbars.
    const juce::Rectangle<int> canvas = s.frame->getLocalArea(s.canvas->getParentComponent(), s.canvas->getBounds());
    // The canvas rectangle was converted to the frame's coordinates, so each gap between it and a
    // frame edge is the room one pinned toolbar takes.
    EXPECT_EQ(canvas.getX(), T::thickness);
    EXPECT_EQ(canvas.getY(), T::thickness);
    EXPECT_EQ(s.frame->getWidth() - canvas.getRight(), T::thickness);
    EXPECT_EQ(s.frame->getHeight() - canvas.getBottom(), T::thickness);
    ASSERT_NE(bottom->pin, nullptr);
    ASSERT_NE(left->pin, nullptr);
    // A pin is 14 long and 7 deep. It starts 7 before the midpoint to be centred there, and its
    // other coordinate puts it on the inner edge: y = 0 for the bottom toolbar, height - 7 for the
    // top, width - 7 for the left and x = 0 for the right.
    EXPECT_EQ(bottom->pin->getBounds(), juce::Rectangle<int>(bottom->findMidpointSpaceBetweenIcons() - 7, 0, 14, 7));
    EXPECT_EQ(top->pin->getBounds(),
              juce::Rectangle<int>(top->findMidpointSpaceBetweenIcons() - 7, top->getHeight() - 7, 14, 7));
    EXPECT_EQ(left->pin->getBounds(),
              juce::Rectangle<int>(left->getWidth() - 7, left->findMidpointSpaceBetweenIcons() - 7, 7, 14));
    EXPECT_EQ(right->pin->getBounds(), juce::Rectangle<int>(0, right->findMidpointSpaceBetweenIcons() - 7, 7, 14));
    // The bottom toolbar's middle is a flexible spacer: the pin takes the
    // toolbar's middle.
    EXPECT_EQ(bottom->findMidpointSpaceBetweenIcons(), bottom->getWidth() / 2);
    EXPECT_EQ(bottom->getLength(), bottom->getWidth() - 16);
    object_free(s.patcher);
}

TEST_F(Toolbars, AltClickOnAPinUnpinsAllAndTheWindowShrinksRoundTheStillPatcher)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    // Both rectangles are taken in screen coordinates before the click. The window moves and
    // shrinks afterwards, so coordinates relative to the frame could not show that the canvas
    // stayed still.
    const juce::Rectangle<int> canvasBefore = s.canvas->getScreenBounds();
    const juce::Rectangle<int> windowBefore = s.frame->getTopLevelComponent()->getScreenBounds();
    T *left = s.frame->toolbar(T::left);
    const juce::Point<int> pin = left->pin->getScreenBounds().getCentre();
    input().move(pin.x, pin.y);
    // Input travels through the display and arrives later, so the click waits until the pin has
    // noticed the pointer.
    ASSERT_TRUE(serve_until([&] { return left->pin->isMouseOver(); }));
    // Alt is pressed before the click and released only after it, so that the click carries the
    // modifier; without it the click would not speak for all four toolbars.
    input().key_down("alt");
    input().click();
    input().key_up("alt");
    ASSERT_TRUE(serve_until([&] {
        for (T::Side side : {T::bottom, T::top, T::left, T::right})
            if (s.frame->toolbar(side)->isPinned())
                return false;
        return true;
    }));
    // The end of the animation is not enough by itself, as the window's new size is read back from
    // the screen. Left and right each give up one thickness, so the width falls by two.
    ASSERT_TRUE(serve_until([&] {
        return !kivtest::animating(s.frame) &&
               s.frame->getTopLevelComponent()->getScreenBounds().getWidth() == windowBefore.getWidth() - 2 * T::thickness;
    }));
    ASSERT_TRUE(serve_until([&] { return s.canvas->getScreenBounds() == canvasBefore; }))
        << "the patcher stays where it was on the screen";
    EXPECT_EQ(s.frame->getTopLevelComponent()->getScreenBounds().getHeight(), windowBefore.getHeight() - 2 * T::thickness);
    // A plain click on a retracted toolbar's pin is out of reach; pinning
    // one toolbar again grows only its side.
    s.frame->toolbar(T::left)->setPinned(true);
    // The width is still measured against the fully pinned window. Left is back and right is still
    // out, so exactly one thickness is missing.
    ASSERT_TRUE(serve_until([&] {
        return !kivtest::animating(s.frame) &&
               s.frame->getTopLevelComponent()->getScreenBounds().getWidth() == windowBefore.getWidth() - T::thickness;
    }));
    EXPECT_TRUE(s.frame->toolbar(T::left)->isPinned());
    EXPECT_FALSE(s.frame->toolbar(T::right)->isPinned());
    object_free(s.patcher);
}

TEST_F(Toolbars, AnUnpinnedToolbarSlidesInNearItsEdgeAndOutAfterThePointerLeaves)
{
    ShownFrame s = show(document("\"lefttoolbarpinned\": 2"));
    ASSERT_NE(s.frame, nullptr);
    T *left = s.frame->toolbar(T::left);
    ASSERT_FALSE(left->isPinned());
    ASSERT_FALSE(left->isShown());
    auto *listener = left->autoShowListener.get();
    // This rectangle is the reference for everything below: the slid-in toolbar begins at its left
    // edge and the retracted one ends there. The edge point lies 2 pixels inside it, the middle
    // point far from any side.
    const juce::Rectangle<int> patcher = s.frame->localAreaToGlobal(s.frame->getBoundsForPatcherAndVisibleBars());
    const juce::Point<int> edge(patcher.getX() + 2, patcher.getCentreY());
    const juce::Point<int> middle = patcher.getCentre();
    EXPECT_TRUE(listener->isScreenPositionInActivationArea(edge));
    EXPECT_FALSE(listener->isScreenPositionInActivationArea(middle));
    // With the left button held nothing is scheduled.
    listener->activate(edge, true);
    // The call above passed true for the held button, so even a point inside the activation area
    // must leave no pending show behind.
    EXPECT_FALSE(listener->pendingShow());
    // The real pointer at the edge: the toolbar comes after its pause.
    input().activate(s.window);
    // Activating the window takes effect later, so the test waits for the toolbar's own check to
    // agree before it moves the pointer.
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(left); }));
    input().move(edge.x, edge.y);
    ASSERT_TRUE(serve_until([&] { return left->isShown(); }));
    // A toolbar can count as shown while it is still sliding, so its position is read only after
    // the animation has ended.
    ASSERT_TRUE(settled(s.frame));
    EXPECT_EQ(left->getScreenBounds().getX(), patcher.getX()) << "it lies over the patcher's edge";
    // Back in the middle: a pending hide, cancelled by coming back.
    input().move(middle.x, middle.y);
    // On a slow run the hide may already have happened by the time this looks, so either state
    // ends the wait.
    ASSERT_TRUE(serve_until([&] { return listener->pendingHide() || !left->isShown(); }));
    // Cancelling can be tested only while the toolbar is still in. The pointer then returns to 12
    // pixels inside the patcher's left edge, the pending hide must vanish, and the pointer leaves
    // again so that both paths reach the wait below.
    if (left->isShown()) {
        input().move(edge.x + 10, edge.y);
        ASSERT_TRUE(serve_until([&] { return !listener->pendingHide(); }));
        EXPECT_TRUE(left->isShown());
        input().move(middle.x, middle.y);
    }
    ASSERT_TRUE(serve_until([&] { return !left->isShown(); }));
    ASSERT_TRUE(settled(s.frame));
    EXPECT_EQ(left->getScreenBounds().getRight(), patcher.getX());
    // Slid in again, it goes when the drawer's divider is dragged, and when
    // an undoable transaction of the patcher begins.
    left->showDynamicToolbar(false);
    ASSERT_TRUE(left->isShown());
    // The event loop is not served between this call and the check, so the toolbar has to give up
    // its shown state within the call itself.
    s.frame->dividerBarDragStart();
    EXPECT_FALSE(left->isShown());
    left->showDynamicToolbar(false);
    ASSERT_TRUE(left->isShown());
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(s.patcher));
    ASSERT_NE(controller, nullptr);
    // The timer's work is called by hand, so the check doesn't depend on when a real timer would
    // fire. It first runs with no transaction open, to show that the transaction is what makes the
    // difference.
    left->updateTimer();
    EXPECT_TRUE(left->isShown()) << "no transaction in an active window: nothing happens";
    jpatchercontroller_begintransaction(controller, "Toolbar Test");
    left->updateTimer();
    EXPECT_FALSE(left->isShown());
    // The transaction is closed here so that the next begin starts a new one instead of nesting in
    // this one.
    jpatchercontroller_endtransaction(controller);
    // The view hears of the transaction itself: beginning one retracts
    // the slid-in toolbar with no other call.
    left->showDynamicToolbar(false);
    ASSERT_TRUE(left->isShown());
    jpatchercontroller_begintransaction(controller, "Toolbar Test");
    EXPECT_FALSE(left->isShown()) << "the view did not restart the toolbars' timers";
    jpatchercontroller_endtransaction(controller);
    object_free(s.patcher);
}

// The patcher's rectangle is its canvas's: the window is the frame that
// gives the canvas that rectangle, the toolbars around it, and the
// rectangle read back (and saved) is the document's.
TEST_F(Toolbars, TheCanvasKeepsTheDocumentsRectangleInsideThePinnedToolbars)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    EXPECT_EQ(s.canvas->getWidth(), 400);
    EXPECT_EQ(s.canvas->getHeight(), 300);
    // The frame is computed outwards from the canvas: 400 wide plus one toolbar on each side, and
    // 300 high plus one above and one below.
    EXPECT_EQ(s.frame->getWidth(), 400 + 2 * T::thickness);
    EXPECT_EQ(s.frame->getHeight(), 300 + 2 * T::thickness);
    t_rect r{};
    // The rectangle is polled until it has the document's size. The last answer stays in r, and
    // its x and y are used again below so that the new rectangle changes only the size.
    ASSERT_TRUE(serve_until([&] {
        object_method(s.view, S("getsaverect"), &r);
        return r.width == 400 && r.height == 300;
    })) << r.x << " " << r.y << " " << r.width << " " << r.height;
    // Setting the view's rectangle sizes the canvas, not the frame.
    t_atom rect[4];
    atom_setfloat(rect, r.x);
    atom_setfloat(rect + 1, r.y);
    atom_setfloat(rect + 2, 300);
    atom_setfloat(rect + 3, 200);
    object_attr_setvalueof(s.view, S("rect"), 4, rect);
    // The new 300 by 200 must arrive at the canvas; the frame then has to be larger by two
    // toolbars, just as it was after opening.
    ASSERT_TRUE(serve_until([&] { return s.canvas->getWidth() == 300 && s.canvas->getHeight() == 200; }))
        << s.canvas->getWidth() << " x " << s.canvas->getHeight();
    EXPECT_EQ(s.frame->getWidth(), 300 + 2 * T::thickness);
    object_free(s.patcher);
}

// The patcher keeps which toolbars were unpinned: hiding its view and
// saving it write the bits of the toolbars that are not pinned.
TEST_F(Toolbars, TheUnpinnedToolbarsAreKeptInTheBitsOfTheLastSave)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    EXPECT_EQ(object_attr_getlong(s.patcher, S("toolbars_unpinned_last_save")), 0);
    s.frame->toolbar(T::left)->setPinned(false);
    s.frame->toolbar(T::bottom)->setPinned(false);
    // Saves the patcher into a fresh dictionary and reads the bits from its "patcher" record. The
    // -1 stays when the record or the key is absent, which no set of bits can equal. Only the
    // outer dictionary is freed, since the record belongs to it.
    auto saved_bits = [&] {
        t_dictionary *d = dictionary_new();
        t_atom_long bits = -1;
        t_dictionary *record = nullptr;
        if (jpatcher_appendtodictionary(s.patcher, d) == KIV_ERR_NONE &&
            dictionary_getdictionary(d, S("patcher"), reinterpret_cast<t_object **>(&record)) == KIV_ERR_NONE && record)
            dictionary_getlong(record, S("toolbars_unpinned_last_save"), &bits);
        object_free(d);
        return bits;
    };
    EXPECT_EQ(saved_bits(), 1 + 8) << "left and bottom";
    s.frame->toolbar(T::left)->setPinned(true);
    s.frame->toolbar(T::right)->setPinned(false);
    // This message brings the attribute up to date without a save. Left is pinned again and right
    // is not, so the bits go from 1 + 8 to 4 + 8.
    object_method(s.view, S("update_jpatcher_toolbars_unpinned_last_save_attr"));
    EXPECT_EQ(object_attr_getlong(s.patcher, S("toolbars_unpinned_last_save")), 4 + 8);
    s.frame->toolbar(T::top)->setPinned(false);
    // Hiding the view must write the bits by itself: nothing else is called between unpinning the
    // top toolbar and reading 2 + 4 + 8.
    object_attr_setlong(s.view, S("visible"), 0);
    EXPECT_EQ(object_attr_getlong(s.patcher, S("toolbars_unpinned_last_save")), 2 + 4 + 8) << "hiding the view";
    object_free(s.patcher);
}

TEST_F(Toolbars, TheDynamicLayoutLiesOverThePatcherOrJustOutsideIt)
{
    ShownFrame s = show(document("\"toolbars_unpinned_last_save\": 15"));
    ASSERT_NE(s.frame, nullptr);
    const juce::Rectangle<int> b = s.frame->getBoundsForPatcherAndVisibleBars();
    const int t = T::thickness;
    // For each side the shown rectangle lies just inside the patcher's edge and the retracted one
    // just outside, so they differ by one thickness along one axis. With an edge at x = 100 and a
    // thickness of 34, the left toolbar goes from 66 to 100.
    struct Case {
        T::Side side;
        juce::Rectangle<int> shown, retracted;
    } cases[] = {
        {T::bottom, {b.getX(), b.getBottom() - t, b.getWidth(), t}, {b.getX(), b.getBottom(), b.getWidth(), t}},
        {T::top, {b.getX(), b.getY(), b.getWidth(), t}, {b.getX(), b.getY() - t, b.getWidth(), t}},
        {T::left, {b.getX(), b.getY(), t, b.getHeight()}, {b.getX() - t, b.getY(), t, b.getHeight()}},
        {T::right, {b.getRight() - t, b.getY(), t, b.getHeight()}, {b.getRight(), b.getY(), t, b.getHeight()}},
    };
    for (const Case &c : cases) {
        T *bar = s.frame->toolbar(c.side);
        ASSERT_FALSE(bar->isShown());
        EXPECT_EQ(bar->getBoundsForDynamicLayout(), c.retracted) << c.side;
        // The flag is set directly, which tests the layout calculation without starting a slide.
        // It is put back below so that each side is measured with the other three retracted.
        bar->shown = true;
        EXPECT_EQ(bar->getBoundsForDynamicLayout(), c.shown) << c.side;
        bar->shown = false;
    }
    object_free(s.patcher);
}

TEST_F(Toolbars, ItemsAreEnabledOnlyInAnActiveWindow)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    T *bottom = s.frame->toolbar(T::bottom);
    auto *item = dynamic_cast<PatcherToolbarItemComponent *>(bottom->getItemComponent(0));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getName(), S("tbt_a"));
    // Component indexes start at 0 and include the spacer, so tbt_c is found at 3.
    EXPECT_EQ(s.frame->getToolbarItemForCommand(S("tbt_c")), bottom->getItemComponent(3));
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(bottom); }));
    // The refresh is called by hand once the window is active, so the enabled state is checked
    // without waiting for the toolbar's own update.
    bottom->factory->updateToolbar();
    EXPECT_TRUE(item->isEnabled());
    // A window of another patcher comes to the front.
    ShownFrame other = show(document());
    ASSERT_NE(other.frame, nullptr);
    input().activate(other.window);
    // The second window uses the same document and the same toolbars, so only losing the active
    // state can disable the first window's item.
    ASSERT_TRUE(serve_until([&] { return !toolbar_windowisactive(bottom); }));
    bottom->factory->updateToolbar();
    EXPECT_FALSE(item->isEnabled());
    object_free(other.patcher);
    object_free(s.patcher);
}

TEST_F(Toolbars, TheEditMenuRemovesAndAddsItemsAndTheDocumentKeepsTheLists)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    T *bottom = s.frame->toolbar(T::bottom);
    auto *b = dynamic_cast<PatcherToolbarItemComponent *>(bottom->getItemForCommand(S("tbt_b")));
    ASSERT_NE(b, nullptr);
    auto entries = bottom->editMenuEntries(b);
    ASSERT_EQ(entries.size(), 1u) << "nothing to add yet";
    EXPECT_EQ(entries[0].id, T::kEditRemove);
    EXPECT_EQ(entries[0].text, "Remove tbt_b from Toolbar");
    // No item (a click beside them) and nothing hidden: no menu; an item of
    // the group "permanent" cannot be removed.
    EXPECT_TRUE(bottom->editMenuEntries(nullptr).empty());
    t_atom permanent;
    atom_setsym(&permanent, S("tbt_a"));
    jcommandgroup_new(S("permanent"), 1, &permanent);
    EXPECT_TRUE(bottom->editMenuEntries(dynamic_cast<PatcherToolbarItemComponent *>(bottom->getItemComponent(0))).empty());
    // The group is emptied again so that its one entry does not reach into the steps that follow.
    jcommandgroup_new(S("permanent"), 0, nullptr);
    // The choice is passed in directly with the item it was made for, so no popup menu has to be
    // opened.
    bottom->editMenuChosen(T::kEditRemove, b);
    EXPECT_EQ(bottom->getItemForCommand(S("tbt_b")), nullptr);
    // Here tbt_b had the index 1 and the id 2. Whatever takes that place now is fine, as long as
    // it is not a visible component with that id.
    EXPECT_FALSE(bottom->getItemComponent(1) && bottom->getItemComponent(1)->isVisible() &&
                 bottom->getItemComponent(1)->getItemId() == 2);
    // The exclusion is saved with the patcher and read back.
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(s.patcher, d), KIV_ERR_NONE);
    std::string saved;
    long ac = 0;
    t_atom *av = nullptr;
    t_dictionary *record = nullptr;
    dictionary_getdictionary(d, S("patcher"), reinterpret_cast<t_object **>(&record));
    ASSERT_NE(record, nullptr);
    // The names are copied into a string before the dictionary is freed, and each is followed by a
    // blank, so a single exclusion reads "tbt_b ".
    dictionary_getatoms(record, S("toolbarexclusions"), &ac, &av);
    for (long i = 0; i < ac; ++i)
        saved += std::string(atom_getsym(&av[i])->s_name) + " ";
    object_free(d);
    EXPECT_EQ(saved, "tbt_b ");
    // Now it can be added back, and adding restores it.
    entries = bottom->editMenuEntries(nullptr);
    ASSERT_EQ(entries.size(), 1u);
    // Entries for adding are numbered from 1, which leaves 0 for a menu closed without a choice.
    // With one hidden item only 1 is valid, so 7 stands for an entry that is no longer there.
    EXPECT_EQ(entries[0].id, 1);
    EXPECT_EQ(entries[0].text, "Add tbt_b");
    bottom->editMenuChosen(0, nullptr);
    bottom->editMenuChosen(7, nullptr);
    EXPECT_EQ(bottom->getItemForCommand(S("tbt_b")), nullptr) << "a dismissed menu or a stale entry does nothing";
    bottom->editMenuChosen(1, nullptr);
    EXPECT_NE(bottom->getItemForCommand(S("tbt_b")), nullptr);
    // A new toolbar id gives new items; "refreshtoolbars" rebuilds them.
    define("tbt_other", {"tbt_x"});
    // This id names a plain definition and not a group, so the bottom toolbar takes it and the
    // others become empty.
    object_attr_setsym(s.view, S("toolbarid"), S("tbt_other"));
    EXPECT_NE(bottom->getItemForCommand(S("tbt_x")), nullptr);
    EXPECT_EQ(s.frame->toolbar(T::top)->getNumItems(), 0) << "no group: only the bottom toolbar has a definition";
    define("tbt_other", {"tbt_x", "tbt_y"});
    // Defining the id again leaves a toolbar that is already built with its old items, so tbt_y
    // appears only after this message.
    object_method(s.view, S("refreshtoolbars"));
    EXPECT_NE(bottom->getItemForCommand(S("tbt_y")), nullptr);
    object_free(s.patcher);
    // A document with the list opens without the item.
    ShownFrame reopened = show(document("\"toolbarexclusions\": [\"tbt_b\"]"));
    ASSERT_NE(reopened.frame, nullptr);
    EXPECT_EQ(reopened.frame->toolbar(T::bottom)->getItemForCommand(S("tbt_b")), nullptr);
    EXPECT_NE(reopened.frame->toolbar(T::bottom)->getItemForCommand(S("tbt_a")), nullptr);
    object_free(reopened.patcher);
}

TEST_F(Toolbars, TheProgressStripRunsAlongTheBottomToolbar)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    T *bottom = s.frame->toolbar(T::bottom);
    EXPECT_EQ(s.frame->toolbar(T::top)->progress, nullptr) << "the bottom toolbar's alone";
    ToolbarProgressComponent *p = bottom->progress.get();
    ASSERT_NE(p, nullptr);
    // The strip is 3 high and leaves one toolbar height free at each end: a toolbar 500 wide and
    // 34 high gives x = 34 and a width of 432. The maximum with 0 covers a toolbar shorter than
    // twice its height.
    EXPECT_EQ(p->getBounds(), juce::Rectangle<int>(bottom->getHeight(), 0,
                                                   std::max(0, bottom->getWidth() - 2 * bottom->getHeight()), 3));
    // The order of the rows matters, since each result says whether the value differs from the one
    // the row before left. 2.0 is held to 1 and -1.0 to 0, and the NaN then leaves that 0 in place
    // and reports no change.
    const struct {
        double in;
        float out;
        bool changed;
    } cases[] = {{0.5, 0.5f, true}, {0.5, 0.5f, false}, {2.0, 1.0f, true}, {-1.0, 0.0f, true},
                 {std::numeric_limits<double>::quiet_NaN(), 0.0f, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(p->setValue(c.in), c.changed) << c.in;
        EXPECT_EQ(p->value, c.out) << c.in;
    }
    EXPECT_TRUE(p->setColourName(S("yellowpin")));
    EXPECT_FALSE(p->setColourName(S("yellowpin")));
    // The view's messages reach the strip: the value from the view's
    // message, called through its function (it takes a double), and from
    // the patcher's, which passes it to every view.
    using SetProgress = void (*)(t_object *, double);
    // The method pointer goes through a plain function type and is then cast to its real
    // signature, so that the call passes the number as a double.
    reinterpret_cast<SetProgress>(reinterpret_cast<void (*)()>(zgetfn(s.view, S("setprogress"))))(s.view, 0.25);
    EXPECT_EQ(p->value, 0.25f);
    reinterpret_cast<SetProgress>(reinterpret_cast<void (*)()>(zgetfn(s.patcher, S("setprogress"))))(s.patcher, 0.75);
    EXPECT_EQ(p->value, 0.75f) << "the patcher's value reaches its view's strip";
    // The colour is a symbol and so a pointer, which the ordinary message call can pass; the
    // progress value above could not go that way.
    object_method(s.view, S("setprogresscolor"), S("toolbar_enabled_on"));
    EXPECT_EQ(p->colourName, S("toolbar_enabled_on"));
    object_free(s.patcher);
}

TEST_F(Toolbars, TheViewTellsWhereACommandsItemStandsAndOnWhichSide)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    ASSERT_TRUE(settled(s.frame));
    const struct {
        const char *command;
        long bar;  // -1: no item, the bar untouched
    } cases[] = {{"tbt_b", 0}, {"tbt_e", 1}, {"tbt_g", 2}, {"tbt_h", 3}, {"tbt_none", -1}};
    // The rectangle starts at -1 and the bar at 99, which tells what the view wrote from what it
    // left alone. For the unknown command it writes an empty rectangle at 0, 0 and the bar keeps
    // its 99.
    for (const auto &c : cases) {
        t_rect r{-1, -1, -1, -1};
        long bar = 99;
        object_method(s.view, S("gettoolbaritemscreenboundsandbar"), S(c.command), &r, &bar);
        juce::Component *item = s.frame->getToolbarItemForCommand(S(c.command));
        const juce::Rectangle<int> want = item ? item->getScreenBounds() : juce::Rectangle<int>();
        EXPECT_EQ(juce::Rectangle<double>(r.x, r.y, r.width, r.height), want.toDouble()) << c.command;
        EXPECT_EQ(bar, c.bar < 0 ? 99 : c.bar) << c.command;
        if (item) {
            EXPECT_FALSE(want.isEmpty()) << c.command << ": the item is on screen";
        }
        // Without a bar to fill, the same rectangle.
        t_rect plain{-1, -1, -1, -1};
        object_method(s.view, S("gettoolbaritemscreenbounds"), S(c.command), &plain);
        EXPECT_EQ(juce::Rectangle<double>(plain.x, plain.y, plain.width, plain.height), want.toDouble()) << c.command;
    }
    object_free(s.patcher);
}

// The real popover for an item of the window's toolbars: asked through the
// view, it points at the item's middle from the side facing into the
// window, shows there, and a click outside closes it.
TEST_F(Toolbars, APopoverForAToolbarItemPointsAtItsMiddleAndAClickOutsideClosesIt)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    ASSERT_TRUE(settled(s.frame));
    // The holder's class has to be registered before the view below asks for a "jpopupholder" by
    // name.
    jpopupholder_initclass();
    t_object *inner = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("p", "t b", 10, 10)}, {},
                                                               "\"rect\": [0, 0, 120, 60]"));
    ASSERT_NE(inner, nullptr);
    t_dictionary *d = dictionary_new();
    long ac = 0;
    t_atom *av = nullptr;
    // The parser allocates the atoms, so they are released with sysmem_freeptr as soon as the
    // dictionary has taken the attributes from them.
    atom_setparse(&ac, &av, "@drawarrow 1 @autodismiss 1 @positioninsidetoolbar 1 @toolbaroffset 3 @toolbarcmd tbt_b");
    attr_args_dictionary(d, static_cast<short>(ac), av);
    sysmem_freeptr(av);
    t_atom more[2];
    atom_setsym(more, S("jpopupholder"));
    atom_setobj(more + 1, d);
    // The dictionary travels as an atom right after the symbol it belongs to, so it must live
    // until the view has been made and is freed only then.
    t_object *popview = kivtest::ui_view(inner, {more[0], more[1]});
    object_free(d);
    ASSERT_NE(popview, nullptr);
    t_object *w = nullptr;
    object_method(popview, S("getholder"), &w);
    JPopupHolderComponent *c = jpopupholder_getcomponent(w);
    ASSERT_NE(c, nullptr);
    t_atom owner;
    atom_setobj(&owner, s.view);
    // The owner view leads to the window whose toolbars hold tbt_b, so it is set before the
    // popover is asked to place itself.
    object_attr_setvalueof(w, S("ownerview"), 1, &owner);
    juce::Component *item = s.frame->getToolbarItemForCommand(S("tbt_b"));
    ASSERT_NE(item, nullptr);
    c->positionNearToolbarButton();
    object_method(popview, S("vis"));
    // Being shown is not enough: the popover must also stand at its place on the display, because
    // the checks below compare screen coordinates and read real pixels.
    ASSERT_TRUE(serve_until([&] { return c->isShowing() && kivtest::stands_where_shown(input(), *c); }));
    // An item of the bottom toolbar: the popover opens above it, its
    // arrow's tip at the middle of the item's top edge.
    const juce::Rectangle<int> b = item->getScreenBounds();
    EXPECT_EQ(c->arrowTip, juce::Point<int>(b.getCentreX(), b.getY()));
    EXPECT_LE(c->getScreenBounds().getBottom(), b.getY());
    kivtest::Pixels px;
    ASSERT_TRUE(serve_until([&] {
        // Read where the popover stands now: a loaded run may still be
        // laying it out, and the picture is indexed by its own size.
        const juce::Rectangle<int> at = c->getScreenBounds();
        px = kivtest::screenshot(input(), {at.getX(), at.getY(), at.getWidth(), at.getHeight()});
        // The tip is in screen coordinates and the picture starts at the popover's corner, or at 0
        // where that corner is off the screen. A popover at x = -5 with its tip at 20 has the tip
        // in column 20 of the picture, not 25.
        const juce::Point<int> tip = c->arrowTip - juce::Point<int>(std::max(at.getX(), 0), std::max(at.getY(), 0));
        // The pixel is taken two rows above the tip, inside the arrow, and at most in the last
        // row. An empty picture has height 0, which makes y at most -1, and the test for y >= 0
        // then stops before the pixels are indexed.
        const int y = std::min(px.height - 1, tip.y - 2);
        return tip.x >= 0 && tip.x < px.width && y >= 0 &&
               juce::Colour(px.argb[static_cast<size_t>(y * px.width + tip.x)]) == juce::Colour(c->borderColour);
    })) << "the arrow's tip is not drawn over the item";
    kivtest::write_png(kivtest::screenshot(input(), {s.frame->getScreenX(), c->getScreenY(), s.frame->getWidth(),
                                                     b.getBottom() - c->getScreenY()}),
                       kivtest::screenshot_path("kiv_toolbar_popover"));
    // A click on the canvas, outside the popover, closes it.
    const juce::Point<int> away = s.frame->getScreenBounds().getTopLeft() + juce::Point<int>(60, 60);
    input().move(away.x, away.y);
    input().click();
    // The popover must also leave the modal state, or it would be gone from view and still hold
    // back input to the window.
    ASSERT_TRUE(serve_until([&] { return !c->isVisible() && !c->isCurrentlyModal(); }));
    // The popover's view is freed before the patcher it shows, and the window it pointed into goes
    // last.
    object_free(popview);
    object_free(inner);
    object_free(s.patcher);
}

// ---- Command items --------------------------------------------------------------------------------

struct RunTarget {
    // The object header has to stay the first member: the same address is used both as a RunTarget
    // and as a plain object.
    t_object ob;
    long runs;
};

void runtarget_run(RunTarget *x, t_atom_long) { ++x->runs; }

// The picture is one solid black square, so the pixel at an item's middle shows its colour, and
// any other colour than black there comes from recolouring.
const char *const kIcon = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                          "<rect width='16' height='16' fill='#000000'/></svg>";

class CommandItems : public Toolbars {
protected:
    void SetUp() override
    {
        Toolbars::SetUp();
        if (!session)
            return;
        // The class is made in a static initialiser because the setup runs for each test, while a
        // class should be registered once per process.
        static t_kivclass *made = [] {
            auto b = classbuild<RunTarget>::make<nullptr, nullptr>("tbt_runtarget");
            b.addmethod<runtarget_run, A_LONG>("tbt_run");
            b.registerclass("nobox");
            return b.klass();
        }();
        target = reinterpret_cast<RunTarget *>(object_alloc(made));
        target->runs = 0;
        // The commands name their target by symbol, and binding the object to that symbol is what
        // lets a click reach it. The binding must last as long as a command can run.
        S("tbt_target")->s_thing = &target->ob;
        kivtest::use_icon_folder(tree, "tbt_icon.svg", kIcon);
        kivtest::load_interface(R"({"interface": {"commands": [
            {"message": "tbt_run", "label": "Run", "caption": "Run it", "target": "tbt_target", "icon": "tbt_icon.svg"},
            {"message": "tbt_next", "label": "Next", "target": "tbt_target", "icon": "tbt_icon.svg"}]}})");
        // This replaces the plain items the base fixture gave the bottom toolbar. The group refers
        // to the id, so windows shown from here on get the two commands.
        define("tbt_bottom", {"tbt_run", "tbt_next", "--", "tbt_c"});
    }
    void TearDown() override
    {
        if (session) {
            // The symbol lets go of the target before the target is freed, so that it never points
            // at freed memory.
            S("tbt_target")->s_thing = nullptr;
            object_free(&target->ob);
            // The SVG cache finds pictures by name, so the entry is dropped with the folder;
            // otherwise a later test asking for this name could get the old picture.
            jsvg_uncache_drawable(S("tbt_icon.svg"));
            path_setdefault(0, 0);
        }
        Toolbars::TearDown();
        kivtest::reset_menus();  // the commands the interface text made
    }
    RunTarget *target = nullptr;
    kivtest::TempTree tree{"kivtoolbaricons"};
};

TEST_F(CommandItems, AnIconInTheOffColourCaptionsAlongTheToolbarAndAClickRunsTheCommand)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    T *bottom = s.frame->toolbar(T::bottom);
    auto *run = dynamic_cast<PatcherToolbarItemComponent *>(bottom->getItemForCommand(S("tbt_run")));
    auto *next = dynamic_cast<PatcherToolbarItemComponent *>(bottom->getItemForCommand(S("tbt_next")));
    ASSERT_NE(run, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(run->hasIcon());
    EXPECT_EQ(run->getWidth(), 34) << "the first item is wider";
    EXPECT_EQ(next->getWidth(), 29);
    EXPECT_EQ(run->getCaption(), "Run it");
    EXPECT_EQ(next->getCaption(), "Next") << "the label without a caption";
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(bottom); }));
    bottom->factory->updateToolbar();
    ASSERT_TRUE(run->isEnabled());
    // The icon's black shows in the theme's off colour.
    const juce::Colour off = KivLookAndFeel::themeColour("toolbar_enabled_off").withAlpha(1.0f);
    // If the theme were not loaded and the colour came out black, an icon that was not recoloured
    // would match it too, and the pixel check below would prove nothing.
    ASSERT_NE(off, juce::Colours::black) << "the shipped theme is read";
    const juce::Point<int> c = run->getScreenBounds().getCentre();
    juce::Colour seen;
    ASSERT_TRUE(serve_until([&] {
        const kivtest::Pixels px = kivtest::screenshot(input(), kivtest::ScreenRect{c.x, c.y, 1, 1});
        // An empty picture gives a transparent colour, which cannot equal the opaque one wanted,
        // so the wait goes on. The alpha is forced to 1 on both sides so that only the colour is
        // compared.
        seen = px.argb.empty() ? juce::Colour() : juce::Colour(px.argb[0]).withAlpha(1.0f);
        return seen == off;
    })) << seen.toString() << " wanted " << off.toString();
    // Hovering: the caption after its pause, the neighbour's at once.
    input().move(c.x, c.y);
    // The caption exists as a component before it is placed on the desktop, which makes the pause
    // visible: first it is there but not on the desktop, and then it is.
    ASSERT_TRUE(serve_until([&] { return run->getCaptionComponent() != nullptr; }));
    EXPECT_FALSE(run->getCaptionComponent()->isOnDesktop()) << "not before the pause";
    ASSERT_TRUE(serve_until([&] { return run->getCaptionComponent() && run->getCaptionComponent()->isOnDesktop(); }));
    EXPECT_EQ(run->getCaptionComponent()->getText(), "Run it");
    const juce::Point<int> n = next->getScreenBounds().getCentre();
    input().move(n.x, n.y);
    // For the neighbour the caption must already be on the desktop when it first exists. The first
    // item's caption has to be gone by then, so only one is up at a time.
    ASSERT_TRUE(serve_until([&] { return next->getCaptionComponent() != nullptr; }));
    EXPECT_TRUE(next->getCaptionComponent()->isOnDesktop()) << "moving along the toolbar shows it at once";
    EXPECT_EQ(run->getCaptionComponent(), nullptr);
    // A click runs the command once.
    input().move(c.x, c.y);
    input().click();
    ASSERT_TRUE(serve_until([&] { return target->runs == 1; }));
    object_free(s.patcher);
}

// ---- Control items --------------------------------------------------------------------------------

class ControlItems : public Toolbars {
protected:
    void SetUp() override
    {
        Toolbars::SetUp();
        if (!session)
            return;
        // Both control classes must be registered before a toolbar is built, because an item
        // creates its control from the class name in the definition.
        toolbartitle_initclass();
        viewzoommenu_initclass();
        // Besides two usual controls there are three odd ones: a class that does not exist, a
        // negative length and a length of a billion. They share the top toolbar with the usual
        // ones, so a failure on one of them would disturb the others as well.
        kivtest::load_interface(R"({"interface": {"controls": [
            {"id": "tbt_title", "classname": "toolbartitle", "length": 160, "minlength": 60},
            {"id": "tbt_zoom", "classname": "viewzoommenu", "length": 70, "minlength": 70},
            {"id": "tbt_nothing", "classname": "tbt_noclass", "length": 40},
            {"id": "tbt_negative", "classname": "toolbartitle", "length": -5, "minlength": -5},
            {"id": "tbt_huge", "classname": "toolbartitle", "length": 1000000000, "minlength": 1000000000}]}})");
        define("tbt_top", {"tbt_title", "tbt_zoom", "tbt_nothing", "tbt_negative", "tbt_huge"});
    }
    void TearDown() override
    {
        Toolbars::TearDown();
        kivtest::reset_menus();  // the controls the interface text made
    }
};

TEST_F(ControlItems, TheTitleSplitsAfterItsLastBlank)
{
    const struct {
        const char *title, *bold, *light;
    } cases[] = {{"two words", "two ", "words"}, {"alone", "alone", ""}, {"a b c", "a b ", "c"}, {"", "", ""},
                 {"trailing ", "trailing ", ""}};
    // The blank stays with the bold part, so the two parts joined give the title back: "a b c"
    // becomes "a b " and "c". Without a blank the whole title is bold, and with the blank at the
    // end the light part is empty.
    for (const auto &c : cases) {
        const auto [bold, light] = ToolbarTitleComponent::split(c.title);
        EXPECT_EQ(bold, c.bold) << c.title;
        EXPECT_EQ(light, c.light) << c.title;
    }
}

TEST_F(ControlItems, TitleAndZoomItemsShowAndTheZoomMenusChoiceZoomsTheCanvas)
{
    ShownFrame s = show(document());
    ASSERT_NE(s.frame, nullptr);
    T *top = s.frame->toolbar(T::top);
    auto item = [&](const char *name) {
        return dynamic_cast<PatcherToolbarItemComponent *>(top->getItemForCommand(S(name)));
    };
    ASSERT_NE(item("tbt_title"), nullptr);
    ASSERT_NE(item("tbt_zoom"), nullptr);
    auto *title = dynamic_cast<ToolbarTitleComponent *>(item("tbt_title")->getControlComponent());
    auto *zoom = dynamic_cast<ToolbarViewZoomMenuComponent *>(item("tbt_zoom")->getControlComponent());
    ASSERT_NE(title, nullptr);
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(title->getBounds(), item("tbt_title")->getLocalBounds()) << "the control fills its item";
    // A class that makes nothing leaves an empty item; lengths out of reason
    // are held, and nothing breaks.
    if (auto *nothing = item("tbt_nothing")) {
        EXPECT_EQ(nothing->getControlComponent(), nullptr);
    }
    // The toolbar may leave these items out altogether; only one that is present must have a width
    // that is not negative.
    for (const char *odd : {"tbt_negative", "tbt_huge"}) {
        if (auto *c = item(odd)) {
            EXPECT_GE(c->getWidth(), 0) << odd;
        }
    }
    // The title's text is drawn: its area is not all background.
    object_attr_setsym(s.view, S("title"), S("Hello World"));
    title->repaint();
    input().activate(s.window);
    ASSERT_TRUE(serve_until([&] { return toolbar_windowisactive(top); }));
    const juce::Rectangle<int> area = title->getScreenBounds();
    ASSERT_TRUE(serve_until([&] {
        const kivtest::Pixels px = kivtest::screenshot(input(), {area.getX(), area.getY(), area.getWidth(), area.getHeight()});
        if (px.argb.empty())
            return false;
        // The corner pixel stands for the background, and every pixel that differs from it is
        // counted. Asking for more than 20 keeps a few stray pixels from passing as text.
        const juce::Colour bg = juce::Colour(px.argb[0]);
        int differing = 0;
        for (uint32_t v : px.argb)
            differing += juce::Colour(v) != bg;
        return differing > 20;
    }));
    const juce::Rectangle<int> whole = s.frame->getScreenBounds();
    kivtest::write_png(kivtest::screenshot(input(), {whole.getX(), whole.getY(), whole.getWidth(), whole.getHeight()}),
                       kivtest::screenshot_path("kiv_toolbars_controls"));
    // The zoom menu: 100% to start, 0.9 shows "90%" with nothing selected,
    // choosing 150% zooms the canvas to 1.5 and the menu follows.
    EXPECT_EQ(zoom->shownText(), "100%");
    zoom->setZoomFactor(0.9);
    EXPECT_EQ(zoom->shownText(), "90%");
    // 0.9 is not one of the menu's values, so the text follows the factor while the selection
    // becomes -1, the mark for none.
    EXPECT_EQ(zoom->getSelected(), -1);
    // Indexes in the menu start at 0 while the ids of its choices start at 1, since JUCE reports 0
    // for a menu that was dismissed. That is why 1 is added below.
    const int item150 = zoom->indexOfValue(1.5);
    ASSERT_GE(item150, 0);
    zoom->menuChosen(item150 + 1, nullptr);
    EXPECT_DOUBLE_EQ(patcherview_get_zoomfactor(s.view), 1.5);
    // The canvas takes the new factor within the call, but the menu's text is waited for, as it
    // follows the view's change.
    ASSERT_TRUE(serve_until([&] { return zoom->shownText() == "150%"; }));
    object_free(s.patcher);
}

}  // namespace
