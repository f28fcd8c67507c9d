// The canvas's edit commands: who a command is for (the box being edited,
// a focused object, the selection), Duplicate repeating the displacement
// of the last copy while the selection stays, Paste Here at the last mouse point also zoomed, Reference,
// and the selection's counts for the menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/ui/canvas/boxgesture.h"
#include "ui/view/patcherview_internal.h"

namespace {

using kivtest::gbox;
using kivtest::ui_box;
using kivtest::ui_line;

// The application object, counting the reference browsers it is asked for.
long g_browsers = 0;
void app_showunibrowser(t_object *) { ++g_browsers; }

// The function-local static runs its initializer on the first call only, so the class is built and
// registered once and later calls return the same pointer.
t_kivclass *app_class()
{
    static t_kivclass *made = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("editcommands_app");
        b.addmethod<app_showunibrowser>("showunibrowser");
        b.registerclass("nobox");
        return b.klass();
    }();
    return made;
}

// The tests work through three inherited handles: p is the patcher, v its view and c the view's
// canvas. Commands are called on c directly, and their effect is read back from the boxes, the
// selection and the undo history.
class EditCommands : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        // Called before a test body runs, so the gesture box class exists by the time a patcher
        // with gbox entries is opened.
        kivtest::gesturebox_class();
    }
    // The selected box that is not among the boxes given.
    t_object *newest(const std::vector<t_object *> &old) const
    {
        // Finds a copy only because Duplicate and Paste leave the new box selected. Give every box
        // that might still be selected; with several unknown ones, the first in selection order
        // wins.
        for (t_object *b : selected())
            if (std::find(old.begin(), old.end(), b) == old.end())
                return b;
        // Null means nothing new was selected, so callers assert on the result before they pass it
        // to rect_of.
        return nullptr;
    }
    // Moves the selection through the begin, move, end sequence on the canvas instead of writing
    // rectangles, so that the controller sees a real move. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void moveSelectionBy(double dx, double dy)
    {
        long n = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(c->getSelectedBoxes(&n, &av), 0);
        c->beginMoveBoxes(n, av, "Move", false);
        c->moveBoxes(dx, dy);
        c->endMoveBoxes();
        // The atom array was allocated by getSelectedBoxes for the caller, and must outlive
        // beginMoveBoxes, which is given it.
        sysmem_freeptr(av);
    }
};

TEST_F(EditCommands, DuplicateRepeatsTheLastDisplacementWhileTheSelectionStays)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40)}), nullptr);
    t_object *a = box(p, "obj-1");
    select(v, {a});
    c->menu_dup();
    t_object *first = newest({a});
    ASSERT_NE(first, nullptr);
    // The first copy lands at the controller's own offset.
    EXPECT_DOUBLE_EQ(rect_of(first).x, 55);
    EXPECT_DOUBLE_EQ(rect_of(first).y, 55);
    // Moved by (30, 0), the next Duplicate repeats the whole displacement.
    moveSelectionBy(30, 0);
    c->menu_dup();
    t_object *second = newest({a, first});
    ASSERT_NE(second, nullptr);
    // The displacement counts from the original: 15 + 30 = 45 across and 15 + 0 = 15 down. The
    // first copy now stands at (85, 55), so the second is expected at (130, 70).
    EXPECT_DOUBLE_EQ(rect_of(second).x, rect_of(first).x + 45);
    EXPECT_DOUBLE_EQ(rect_of(second).y, rect_of(first).y + 15);
    // A change of the selection forgets it: the default offset again.
    select(v, {a});
    // A zero width marks that no displacement is remembered.
    EXPECT_DOUBLE_EQ(c->getLastDuplicateRect().width, 0);
    c->menu_dup();
    t_object *third = newest({a, first, second});
    ASSERT_NE(third, nullptr);
    EXPECT_DOUBLE_EQ(rect_of(third).x, 55);
    EXPECT_DOUBLE_EQ(rect_of(third).y, 55);
    // Each Duplicate is one undoable step.
    jpatchercontroller_undo(c->getController());
    // Four boxes stood here, the original and three copies; one undo takes away the last copy
    // only.
    EXPECT_EQ(boxes(), 3);
}

TEST_F(EditCommands, DuplicateDoesNothingLockedOrWithOnlyCordsSelected)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 40, 200)},
                   {ui_line("obj-1", 0, "obj-2", 0)}),
              nullptr);
    t_atom cord;
    atom_setobj(&cord, jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-2"), 0));
    // Selects the cord alone, through the view's attribute. No box is selected at this point, so
    // Duplicate has nothing to copy.
    object_attr_setvalueof(v, gensym("selectedlines"), 1, &cord);
    c->menu_dup();
    EXPECT_EQ(boxes(), 2);
    // Now a box is selected, which leaves the lock as the only reason for Duplicate to do nothing.
    select(v, {box(p, "obj-1")});
    object_attr_setlong(v, gensym("locked"), 1);
    c->menu_dup();
    EXPECT_EQ(boxes(), 2);
    // Neither refused Duplicate may leave an empty step on the undo history.
    EXPECT_FALSE(jpatchercontroller_canundo(c->getController()));
}

TEST_F(EditCommands, WhileABoxIsEditedTheCommandsAreTheTextsNotTheSelections)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 200, 40)}), nullptr);
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    // Both boxes stay selected while obj-2 is edited, so a Clear or Cut that wrongly reached for
    // the selection would show as a drop from 2 boxes.
    c->setCurrentEditBox(comp("obj-2"));
    c->menu_clear();
    c->menu_cut();
    EXPECT_EQ(boxes(), 2);
    c->setCurrentEditBox(nullptr);
    // With the editing ended, the same command acts on the selection again, and a single undo
    // brings both boxes back.
    c->menu_clear();
    EXPECT_EQ(boxes(), 0);
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(boxes(), 2);
}

TEST_F(EditCommands, PasteHerePastesAtTheLastMousePointAlsoZoomed)
{
    kivtest::MemoryClipboard clipboard;
    for (double zoom : {1.0, 2.0}) {
        SCOPED_TRACE(zoom);
        ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40)}), nullptr);
        ASSERT_TRUE(c->ZoomTo(zoom));
        select(v, {box(p, "obj-1")});
        c->menu_copy(false);
        // The mouse last rested on canvas point (150, 120).
        c->setLastMousePosition(c->getZoomController()->canvasToContent(150, 120));
        // The mouse point is kept in content coordinates, so the paste has to take the zoom out
        // again. At zoom 1.0 a forgotten conversion could go unnoticed, which is why the loop also
        // runs at 2.0.
        c->menu_paste(true);
        ASSERT_EQ(boxes(), 2);
        t_object *pasted = newest({box(p, "obj-1")});
        ASSERT_NE(pasted, nullptr);
        // One unit of slack, because the point goes to content coordinates and back.
        EXPECT_NEAR(rect_of(pasted).x, 150, 1);
        EXPECT_NEAR(rect_of(pasted).y, 120, 1);
        // A plain Paste after a Copy lands 15 right of and below.
        c->menu_paste(false);
        EXPECT_EQ(boxes(), 3);
        // Each round opens its own patcher, so its view is freed before the next one is opened.
        object_free(v);
    }
}

TEST_F(EditCommands, AFocusedObjectGetsCopyOnlyLockedOrClaimingTheFocus)
{
    p = patcher({gbox("obj-1", 40, 40)});
    // Keyboard focus needs a component that is showing on screen, so this test puts the view in a
    // window and fills p, v and c by hand.
    v = in_window(p);
    ASSERT_NE(v, nullptr);
    c = canvas(v);
    object_attr_setlong(v, gensym("locked"), 0);
    // The cast gives direct access to the test box's fields: copies counts the Copy commands it
    // received, and continuous is the claim to the focus.
    auto *x = reinterpret_cast<kivtest::GestureBox *>(box(p, "obj-1"));
    BoxComponent *b = comp("obj-1");
    ASSERT_NE(b, nullptr);
    b->setWantsKeyboardFocus(true);
    b->grabKeyboardFocus();
    // The focus may arrive only after messages are handled, hence the waiting. The argument true
    // also accepts focus held by a child of the box.
    ASSERT_TRUE(kivtest::serve_until([&] { return b->hasKeyboardFocus(true); }));
    struct Case {
        bool locked;
        long continuous;
        long copies;
    };
    // Unlocked, the box gets Copy only when it claims the focus (0, then 1 copies); locked, it
    // gets it without the claim.
    const Case cases[] = {{false, 0, 0}, {false, 1, 1}, {true, 0, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.locked << " " << k.continuous);
        x->copies = 0;
        x->continuous = k.continuous;
        object_attr_setlong(v, gensym("locked"), k.locked);
        // Focus is requested again after the lock is set, so each case is known to start from a
        // focused box.
        b->setWantsKeyboardFocus(true);
        b->grabKeyboardFocus();
        ASSERT_TRUE(kivtest::serve_until([&] { return b->hasKeyboardFocus(true); }));
        c->menu_copy(false);
        EXPECT_EQ(x->copies, k.copies);
    }
}

TEST_F(EditCommands, ReferenceGoesToTheSelectedBoxesElseTheApplication)
{
    ASSERT_NE(open({gbox("obj-1", 40, 40), gbox("obj-2", 200, 40)}), nullptr);
    auto *a = reinterpret_cast<kivtest::GestureBox *>(box(p, "obj-1"));
    auto *b2 = reinterpret_cast<kivtest::GestureBox *>(box(p, "obj-2"));
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    c->menu_reference();
    // With several boxes selected, each is asked exactly once.
    EXPECT_EQ(a->references, 1);
    EXPECT_EQ(b2->references, 1);
    // Nothing selected, nothing edited: the application shows its browser.
    t_object *fake = static_cast<t_object *>(object_alloc(app_class()));
    t_object *was = gensym("kiv")->s_thing;
    gensym("kiv")->s_thing = fake;
    select(v, {});
    c->menu_reference();
    // The symbol is restored before the fake is freed, so it never points at a freed object.
    gensym("kiv")->s_thing = was;
    object_free(fake);
    EXPECT_EQ(g_browsers, 1);
    EXPECT_EQ(a->references, 1);
}

TEST_F(EditCommands, SelectionInfoCountsTheSelection)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 40, 200),
                    gbox("obj-3", 200, 40), ui_box("obj-4", "t b", 200, 200, 60, 22, ", \"hidden\": 1")},
                   {ui_line("obj-1", 0, "obj-2", 0)}),
              nullptr);
    auto info = [&] {
        t_pvselinfo s{};
        // A value that no count in this small patcher could produce, so any write to the slot
        // shows.
        s.counters[8] = 77;
        c->menu_selectioninfo(&s);
        EXPECT_EQ(s.counters[8], 77);  // the reserved counter is not written
        return s;
    };
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    t_pvselinfo s = info();
    EXPECT_EQ(s.counters[0], 2);
    EXPECT_EQ(s.counters[1], 0);
    EXPECT_EQ(s.counters[4], 2);
    // Counter 17 is 1 although no cord is selected (counter 1 is 0): both boxes at the cord's ends
    // are. In the next selection obj-2 is missing and it falls to 0; with the cord itself selected
    // it is 1 again.
    EXPECT_EQ(s.counters[17], 1);
    EXPECT_EQ(s.counters[18], 0);

    select(v, {box(p, "obj-1"), box(p, "obj-3"), box(p, "obj-4")});
    s = info();
    EXPECT_EQ(s.counters[0], 3);
    EXPECT_EQ(s.counters[2], 1);
    EXPECT_EQ(s.counters[17], 0);

    select(v, {});
    t_atom cord;
    atom_setobj(&cord, jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-2"), 0));
    object_attr_setvalueof(v, gensym("selectedlines"), 1, &cord);
    s = info();
    EXPECT_EQ(s.counters[0], 0);
    EXPECT_EQ(s.counters[1], 1);
    EXPECT_EQ(s.counters[17], 1);

    c->setCurrentEditBox(comp("obj-1"));
    // Counter 18 was 0 above with no box being edited, and is 1 while one is.
    EXPECT_EQ(info().counters[18], 1);
    c->setCurrentEditBox(nullptr);
}

}  // namespace
