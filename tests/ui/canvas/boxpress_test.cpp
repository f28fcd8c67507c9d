// Presses on boxes in the canvas: who takes a press (the answer to the box
// and the view's "unlockedinteraction"), the selection a click and a
// Shift-click make at the press and the release, drags that move the
// selection (Shift locks an axis), Option-drags that duplicate it in one
// step, Shift-drags that pull a box out of its cords or put it into one,
// sizing handles, and an object that frees its box during the press.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/ui/canvas/boxgesture.h"
#include "ui/canvas/PatchlineComponent.h"

namespace {

using kivtest::ui_box;
using kivtest::ui_line;

class BoxPress : public kivtest::BoxGestureTest {};

// ---- Who takes a press ------------------------------------------------------------------------

TEST_F(BoxPress, TheObjectOrTheCanvasTakesThePressByViewKindAndModifiers)
{
    // The first four fields set up the box and the view, and the next two describe the press. The
    // answer column is checked three times: against what the press returns, against
    // unlockedinteraction while the button is down, and against what the release returns.
    struct Case {
        const char *what;
        bool locked, autolock, ignoreclick;
        int kind;
        juce::ModifierKeys mods;
        bool interactionStarts;
        bool answer;  // the object sees the press
    };
    const juce::ModifierKeys none, cmd = command(), sh = shift(), opt = alt();
    // The rows pin down precedence. A locked view hands even an inlet to the object. In an
    // unlocked view command does so for content only, not for a sizing handle, and ignoreclick
    // overrides it. Auto-lock acts like locking for an unselected box until shift or option is
    // held.
    const Case cases[] = {
        {"locked content", true, false, false, HitBoxContent, none, false, true},
        {"locked inlet", true, false, false, HitInlet, none, false, true},
        {"unlocked content", false, false, false, HitBoxContent, none, false, false},
        {"unlocked command-click", false, false, false, HitBoxContent, cmd, false, true},
        {"command-click on a box that ignores clicks", false, false, true, HitBoxContent, cmd, false, false},
        {"interaction starts", false, false, false, HitBoxContent, none, true, true},
        {"outlet", false, false, false, HitOutlet, none, false, false},
        {"editing zone", false, false, false, HitBoxForEditing, none, false, false},
        {"sizing handle with command", false, false, false, HitSizingHandle, cmd, false, false},
        {"auto-locked unselected", false, true, false, HitBoxContent, none, false, true},
        {"auto-locked with shift", false, true, false, HitBoxContent, sh, false, false},
        {"auto-locked with option", false, true, false, HitBoxContent, opt, false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The fragment begins with a comma because it is spliced in after the box's other keys.
        const std::string extra = k.ignoreclick ? ", \"ignoreclick\": 1" : "";
        ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40, 60, 22, extra)}), nullptr);
        // Both attributes are written in every pass, also when false, so the row decides the
        // outcome and not a default.
        object_attr_setlong(v, gensym("autolockunselected"), k.autolock);
        object_attr_setlong(v, gensym("locked"), k.locked);
        BoxComponent *b = comp("obj-1");
        ASSERT_NE(b, nullptr);
        // The point is the centre of the box: 40 + 60 / 2 = 70 and 40 + 22 / 2 = 51. The hit kind
        // is passed in separately, which is why the inlet, outlet and handle rows can use the same
        // point.
        EXPECT_EQ(press(b, k.kind, 70, 51, k.mods, 0, true, k.interactionStarts), k.answer);
        EXPECT_EQ(object_attr_getlong(v, gensym("unlockedinteraction")), k.answer ? 1 : 0);
        // The release the object took clears the interaction and answers
        // true to it; the canvas's release answers false.
        EXPECT_EQ(release(b, 70, 51, k.mods), k.answer);
        EXPECT_EQ(object_attr_getlong(v, gensym("unlockedinteraction")), 0);
        // Whoever took the press, the release has to end it, or the next press would count as a
        // second one and be refused.
        EXPECT_FALSE(c->getMouseGesture().pressInProgress);
        // Each row opens its own view and frees it here, so neither selection nor lock state
        // carries over to the next row.
        object_free(v);
    }
}

// With no press to belong to, a drag or release has no recorded taker, so the answer follows the
// view's locked attribute at that moment: false when unlocked, true when locked.
TEST_F(BoxPress, EventsOfNoPressAnswerByTheLockedState)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40)}), nullptr);
    BoxComponent *b = comp("obj-1");
    EXPECT_FALSE(drag(b, 80, 50));
    EXPECT_FALSE(release(b, 80, 50));
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_TRUE(drag(b, 80, 50));
    EXPECT_TRUE(release(b, 80, 50));
    EXPECT_TRUE(c->mouseWheelMoveOverBox(at(b, 80, 50), {}, b));
    // A second press while one is in progress changes nothing.
    object_attr_setlong(v, gensym("locked"), 0);
    // This press goes to the canvas and would answer false as well, so the false answer of the
    // second press proves little alone. The check of pressInProgress shows that the first press is
    // still the one being tracked.
    press(b, HitBoxContent, 70, 51);
    EXPECT_FALSE(press(b, HitBoxContent, 70, 51));
    EXPECT_TRUE(c->getMouseGesture().pressInProgress);
    release(b, 70, 51);
}

// ---- Selection ------------------------------------------------------------------------------------

TEST_F(BoxPress, ClicksAndShiftClicksSelectAtThePressAndTheRelease)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 200, 40)}), nullptr);
    // The selection is compared by box object, while presses go to the components, so both are
    // kept for each box.
    t_object *a = box(p, "obj-1"), *b2 = box(p, "obj-2");
    BoxComponent *ca = comp("obj-1"), *cb = comp("obj-2");
    using Sel = std::vector<t_object *>;

    press(ca, HitBoxContent, 70, 51);
    // Vector equality compares order too, so these expectations also fix the order in which boxes
    // joined the selection.
    EXPECT_EQ(selected(), Sel({a}));
    release(ca, 70, 51);
    EXPECT_EQ(selected(), Sel({a}));

    // Shift adds an unselected box at the press and keeps it at the release.
    press(cb, HitBoxContent, 230, 51, shift());
    EXPECT_EQ(selected(), Sel({a, b2}));
    release(cb, 230, 51, shift());
    EXPECT_EQ(selected(), Sel({a, b2}));

    // Shift on a selected box keeps it at the press, deselects at the release.
    press(ca, HitBoxContent, 70, 51, shift());
    EXPECT_EQ(selected(), Sel({a, b2}));
    release(ca, 70, 51, shift());
    EXPECT_EQ(selected(), Sel({b2}));

    // A plain click on an unselected box selects it alone; on a selected
    // one the selection stays.
    press(ca, HitBoxContent, 70, 51, shift());
    // The selection was down to obj-2. This shift-click adds obj-1 at the press, and the release
    // must not remove it again, because it was not selected before this press. It joins last,
    // hence the order obj-2, obj-1 below.
    release(ca, 70, 51, shift());
    press(cb, HitBoxContent, 230, 51);
    EXPECT_EQ(selected(), Sel({b2, a}));
    release(cb, 230, 51);
    // The release resets the drag mode to 0 but keeps the kind of the finished press in
    // previousDragMode.
    EXPECT_EQ(c->getMouseGesture().dragMode, 0);
    EXPECT_EQ(c->getMouseGesture().previousDragMode, HitBoxContent);
}

TEST_F(BoxPress, TheListenersHearThePressAndTheReleaseAndTheViewTheDrag)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40)}), nullptr);
    // Each callback appends one word to a shared log, so a single comparison checks which calls
    // came, how often and in what order.
    struct Heard : PatcherComponentListener {
        std::vector<std::string> *log;
        void mouseDownOverBox(PatcherComponent *) override { log->push_back("down"); }
        void mouseUpOverBox(PatcherComponent *) override { log->push_back("up"); }
        void moveBoxBegin(PatcherComponent *, bool byMouse) override
        {
            log->push_back(byMouse ? "move begin by mouse" : "move begin");
        }
        void movedBox(PatcherComponent *) override { log->push_back("moved"); }
        void moveBoxEnd(PatcherComponent *) override { log->push_back("move end"); }
    };
    std::vector<std::string> log;
    auto *l = new Heard;
    l->log = &log;
    c->addPatcherComponentListener(l);
    BoxComponent *b = comp("obj-1");
    press(b, HitBoxContent, 70, 51);
    drag(b, 90, 51);
    // The releases that end a real drag pass true as the last argument; those that end a plain
    // click leave it out.
    release(b, 90, 51, {}, true);
    // The move begins with the first drag and not with the press, so "down" stands alone before
    // it. One drag call gives one "moved", and the move is closed before the release is announced.
    EXPECT_EQ(log, (std::vector<std::string>{"down", "move begin by mouse", "moved", "move end", "up"}));
}

// ---- Moves ----------------------------------------------------------------------------------------

TEST_F(BoxPress, DragsMoveTheSelectionInOneStepAndShiftLocksAnAxisUnderTenUnits)
{
    // dx and dy are how far the mouse travels from the press, ex and ey how far the boxes should
    // end up from their start.
    struct Case {
        const char *what;
        double dx, dy;
        juce::ModifierKeys mods;
        double ex, ey;
    };
    // With shift, an axis that has travelled only a little is held: 9 down gives 0, and 6 across
    // gives 0. At 30 by 12 neither axis is held. Adding command lifts the lock, so 30 by 9 goes
    // through whole.
    const Case cases[] = {
        {"plain", 30, 9, {}, 30, 9},
        {"shift, 9 down", 30, 9, shift(), 30, 0},
        {"shift, 12 down", 30, 12, shift(), 30, 12},
        {"shift, mostly down", 6, 40, shift(), 0, 40},
        {"shift with command", 30, 9, shift().withFlags(juce::ModifierKeys::commandModifier), 30, 9},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 200, 40)}), nullptr);
        // Two boxes are selected and neither has a cord, so the shift rows test the axis lock and
        // not the pulling of a box out of its cords.
        select(v, {box(p, "obj-1"), box(p, "obj-2")});
        // A command press would go to the object: it only is held while
        // dragging.
        const juce::ModifierKeys pressMods = k.mods.withoutFlags(juce::ModifierKeys::commandModifier);
        press(comp("obj-1"), HitBoxContent, 70, 51, pressMods);
        // The drag goes in thirds, each point measured from the press. In the "12 down" row the
        // vertical travel is 4, 8, then 12, so the lock holds at first and must let go later: it
        // has to be worked out from the whole travel each time. Adding the steps up would also
        // fail, since 10 + 20 + 30 is 60 and not 30.
        for (int i = 1; i <= 3; ++i)
            drag(comp("obj-1"), 70 + k.dx * i / 3, 51 + k.dy * i / 3, k.mods);
        release(comp("obj-1"), 70 + k.dx, 51 + k.dy, k.mods, true);
        EXPECT_DOUBLE_EQ(rect_of("obj-1").x, 40 + k.ex);
        EXPECT_DOUBLE_EQ(rect_of("obj-1").y, 40 + k.ey);
        // Only obj-1 was pressed; obj-2 has to follow by the same locked offset.
        EXPECT_DOUBLE_EQ(rect_of("obj-2").x, 200 + k.ex);
        EXPECT_EQ(undo_name(), "Move boxes");
        EXPECT_FALSE(c->isMovingBoxes());
        EXPECT_FALSE(c->getMouseGesture().transactionOpen);
        // One undo must bring both boxes back, which shows that the three drags made a single
        // step.
        jpatchercontroller_undo(c->getController());
        EXPECT_DOUBLE_EQ(rect_of("obj-1").x, 40);
        EXPECT_DOUBLE_EQ(rect_of("obj-2").y, 40);
        object_free(v);
    }
}

TEST_F(BoxPress, MoveNamesCountTheBoxesAndStayWithinSixtyThreeBytes)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 200, 40)}), nullptr);
    // This test starts the move through the component's own calls, without a mouse, so that it can
    // choose the verb.
    t_atom one;
    atom_setobj(&one, box(p, "obj-1"));
    struct Case {
        std::string verb;
        std::string name;
    };
    // At 70 bytes the verb alone passes the limit, so the name is its first 63 bytes and the word
    // for the box finds no room.
    const std::string longVerb(70, 'v');
    // A verb of two-byte characters is cut between characters.
    std::string wide;
    // Forty characters of two bytes make 80 bytes. A cut at 63 would split the 32nd character, so
    // the name stops after 31 whole ones, at 62 bytes.
    for (int i = 0; i < 40; ++i)
        wide += "\xc3\xa9";
    const Case cases[] = {{"Move", "Move box"}, {longVerb, std::string(63, 'v')}, {wide, wide.substr(0, 62)}};
    for (const Case &k : cases) {
        c->beginMoveBoxes(1, &one, k.verb.c_str(), false);
        c->moveBoxes(5, 0);
        c->endMoveBoxes();
        EXPECT_EQ(undo_name(), k.name);
        EXPECT_LE(undo_name().size(), 63u);
    }
}

TEST_F(BoxPress, MidpointsOfCordsBetweenMovedBoxesMoveOnceAndUndoWithTheMove)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 40, 200), ui_box("obj-3", "t b", 300, 40)},
                   {ui_line("obj-1", 0, "obj-2", 0), ui_line("obj-1", 0, "obj-3", 0)}),
              nullptr);
    // Both ends of the inner cord are moved below, but only one end of the outer cord.
    t_object *inner = jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-2"), 0);
    t_object *outer = jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-3"), 0);
    ASSERT_TRUE(inner && outer);
    for (t_object *l : {inner, outer}) {
        t_atom mids[2];
        atom_setfloat(mids, 45);
        atom_setfloat(mids + 1, 120);
        object_attr_setvalueof(l, gensym("midpoints"), 2, mids);
    }
    // Reads the midpoints as a flat list of x and y values. The call allocates the atom array and
    // the caller owns it, so the values are copied out before it is freed.
    auto mid = [](t_object *l) {
        long n = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(l, gensym("midpoints"), &n, &av);
        std::vector<double> out;
        for (long i = 0; i < n; ++i)
            out.push_back(atom_getfloat(av + i));
        if (av)
            sysmem_freeptr(av);
        return out;
    };
    // The cords lay their midpoints out when they are set: start from that.
    const std::vector<double> innerAt = mid(inner), outerAt = mid(outer);
    // The expectation below indexes both values, so a wrong count has to stop the test here.
    ASSERT_EQ(innerAt.size(), 2u);
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    dragBy(comp("obj-1"), 70, 51, 20, 10);
    // Both boxes at the ends of this cord move. Shifting the midpoint once per box would give 40
    // and 20 instead of 20 and 10.
    EXPECT_EQ(mid(inner), (std::vector<double>{innerAt[0] + 20, innerAt[1] + 10}));
    EXPECT_EQ(mid(outer), outerAt);
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(mid(inner), innerAt);
    EXPECT_DOUBLE_EQ(rect_of("obj-2").y, 200);
}

TEST_F(BoxPress, InPresentationAMoveChangesOnlyPresentationRectangles)
{
    const std::string both = ", \"presentation\": 1, \"presentation_rect\": [10, 10, 60, 22]";
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40, 60, 22, both)}), nullptr);
    object_attr_setlong(v, gensym("presentation"), 1);
    BoxComponent *b = comp("obj-1");
    ASSERT_NE(b, nullptr);
    // The press lies at the centre of the presentation rectangle, 10 + 30 and 10 + 11, not at the
    // centre of the patching rectangle.
    dragBy(b, 40, 21, 20, 5);
    EXPECT_DOUBLE_EQ(rect_of("obj-1", "presentation_rect").x, 30);
    EXPECT_DOUBLE_EQ(rect_of("obj-1", "presentation_rect").y, 15);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").x, 40);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").y, 40);
}

// ---- Option-drag and Shift-drag ---------------------------------------------------------------------

TEST_F(BoxPress, OptionDragDuplicatesTheSelectionAndDragsTheCopiesInOneStep)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40)}), nullptr);
    BoxComponent *b = comp("obj-1");
    // An option-click without a drag changes nothing.
    press(b, HitBoxContent, 70, 51, alt());
    release(b, 70, 51, alt());
    EXPECT_EQ(boxes(), 1);
    EXPECT_FALSE(jpatchercontroller_canundo(c->getController()));

    dragBy(b, 70, 51, 50, 30, alt());
    ASSERT_EQ(boxes(), 2);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").x, 40);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").y, 40);
    // The selection has passed from the original to the copy, so the drag moved the copy and left
    // the original in place.
    ASSERT_EQ(selected().size(), 1u);
    t_object *copy = selected()[0];
    EXPECT_NE(copy, box(p, "obj-1"));
    // The controller's own offset was off: the copy lies exactly where the
    // mouse took it.
    EXPECT_DOUBLE_EQ(rect_of(copy).x, 90);
    EXPECT_DOUBLE_EQ(rect_of(copy).y, 70);
    EXPECT_EQ(undo_name(), jpatchercontroller_topundoname(c->getController()));
    // The name is read before the undo, so a failure below can still tell which step it was.
    const std::string step = undo_name();
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(boxes(), 1);
    // Nothing is left to undo, so the duplication and the move were recorded as one step and not
    // two.
    EXPECT_FALSE(jpatchercontroller_canundo(c->getController())) << step;
}

TEST_F(BoxPress, ShiftDraggingTheOnlySelectedConnectedBoxPullsItOutOfItsCords)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 40, 120), ui_box("obj-3", "t b", 40, 200)},
                   {ui_line("obj-1", 0, "obj-2", 0), ui_line("obj-2", 0, "obj-3", 0)}),
              nullptr);
    select(v, {box(p, "obj-2")});
    // obj-2 sits in the middle of a chain of three. Pulling it out joins its neighbours, so two
    // cords become one from obj-1 to obj-3, while the box itself moves 120 to the right.
    dragBy(comp("obj-2"), 70, 131, 120, 0, shift());
    EXPECT_EQ(cords(), 1);
    EXPECT_NE(jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-3"), 0), nullptr);
    EXPECT_DOUBLE_EQ(rect_of("obj-2").x, 160);
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(cords(), 2);
    EXPECT_DOUBLE_EQ(rect_of("obj-2").x, 40);
    EXPECT_NE(jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-2"), 0), nullptr);
}

TEST_F(BoxPress, AShiftDraggedBoxDroppedOnACordGoesIntoItKeepingColourAndMidpoints)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 40, 300), ui_box("obj-5", "t b", 300, 40)},
                   {ui_line("obj-1", 0, "obj-2", 0)}),
              nullptr);
    t_object *cord = jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-2"), 0);
    ASSERT_NE(cord, nullptr);
    // Midpoints (45, 100), (200, 100), (200, 200), (45, 200): segment 2
    // runs down x = 200.
    t_atom mids[8];
    const double xy[8] = {45, 100, 200, 100, 200, 200, 45, 200};
    for (int i = 0; i < 8; ++i)
        atom_setfloat(mids + i, xy[i]);
    object_attr_setvalueof(cord, gensym("midpoints"), 8, mids);
    const t_jrgba red{1, 0, 0, 1};
    object_attr_setjrgba(cord, gensym("patchlinecolor"), &red);
    const double before = boxes();
    select(v, {box(p, "obj-5")});
    // The centre of inlet 0 lies 9.5 units right of the box's left edge:
    // bring it onto x = 200.
    BoxComponent *e = comp("obj-5");
    press(e, HitBoxContent, 320, 51, shift());
    drag(e, 260, 120, shift());
    // The mouse has gone from 320 to 210.5, or 109.5 to the left, so the box's left edge is at
    // 190.5 and its inlet at 190.5 + 9.5 = 200. The top edge is at 40 + 100 = 140, between the
    // segment's ends at 100 and 200.
    drag(e, 210.5, 151, shift());
    ASSERT_NE(c->getDragOverLine(), nullptr);
    // Segments count from 0 at the outlet: 0 ends at the first midpoint, 1 at the second, and 2
    // joins the second to the third.
    EXPECT_EQ(c->getDragOverLineSegment(), 2);
    release(e, 210.5, 151, shift(), true);
    EXPECT_EQ(boxes(), before);
    EXPECT_EQ(cords(), 2);
    t_object *first = jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-5"), 0);
    t_object *second = jpatcher_getpatchline(p, box(p, "obj-5"), 0, box(p, "obj-2"), 0);
    ASSERT_TRUE(first && second);
    for (t_object *l : {first, second}) {
        t_jrgba got{};
        object_attr_getjrgba(l, gensym("patchlinecolor"), &got);
        EXPECT_DOUBLE_EQ(got.red, 1);
        EXPECT_DOUBLE_EQ(got.green, 0);
    }
    // The count is in points, not coordinates. The cord was split in segment 2, so the two
    // midpoints before it stay with the first half and the two after it go to the second.
    EXPECT_EQ(jpatchline_get_nummidpoints(first), 2);
    EXPECT_EQ(jpatchline_get_nummidpoints(second), 2);
    // Undo restores the cord and the box's place in one step.
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(cords(), 1);
    EXPECT_NE(jpatcher_getpatchline(p, box(p, "obj-1"), 0, box(p, "obj-2"), 0), nullptr);
    EXPECT_DOUBLE_EQ(rect_of("obj-5").x, 300);
    EXPECT_DOUBLE_EQ(rect_of("obj-5").y, 40);
}

// ---- Bad input ------------------------------------------------------------------------------------

// Frees the box it is given when the view tells of a drag's start.
struct BoxFreer {
    t_object ob;
    t_object *patcher;
    t_object *box;
};

void boxfreer_notify(BoxFreer *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("startdrag") && x->box) {
        jpatcher_deleteobj(x->patcher, x->box);
        x->box = nullptr;
    }
}

t_kivclass *boxfreer_class()
{
    // The test asks for the class in each of its two passes; the static local makes sure it is
    // built and registered only once.
    static t_kivclass *made = [] {
        auto b = classbuild<BoxFreer>::make<nullptr, nullptr>("boxpress_freer");
        b.addmethod<boxfreer_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return made;
}

TEST_F(BoxPress, AnObjectFreeingItsBoxDuringThePressGetsFalse)
{
    // In the locked pass the object would normally take the press and the answer would be true.
    // With its box gone during the press, the answer has to be false in both passes.
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        ASSERT_NE(open({ui_box("obj-1", "t b", 40, 40), ui_box("obj-2", "t b", 200, 40)}), nullptr);
        object_attr_setlong(v, gensym("locked"), locked);
        auto *freer = static_cast<BoxFreer *>(object_alloc(boxfreer_class()));
        // Both fields are filled in before attaching, so a notification never finds them unset.
        freer->patcher = p;
        freer->box = box(p, "obj-1");
        object_attach_byptr(freer, v);
        // The component is destroyed inside mouseDown. The safe pointer turns null at that point,
        // which lets the check below test for it without touching a dead component.
        juce::Component::SafePointer<BoxComponent> b(comp("obj-1"));
        const juce::MouseEvent e = at(b, 70, 51, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
        EXPECT_FALSE(c->mouseDown(e, b, HitBoxContent, 0, true, false));
        EXPECT_EQ(b.getComponent(), nullptr);
        EXPECT_EQ(box(p, "obj-1"), nullptr);
        // The press ended with the box: the next press on another box
        // selects it.
        EXPECT_FALSE(c->getMouseGesture().pressInProgress);
        EXPECT_EQ(object_attr_getlong(v, gensym("unlockedinteraction")), 0);
        // The locked pass needs this, since a locked view would give the press to the object and
        // select nothing.
        object_attr_setlong(v, gensym("locked"), 0);
        press(comp("obj-2"), HitBoxContent, 230, 51);
        release(comp("obj-2"), 230, 51);
        EXPECT_EQ(selected(), std::vector<t_object *>({box(p, "obj-2")}));
        // The listener is detached while both it and the view still exist, and only then are the
        // two freed.
        object_detach_byptr(freer, v);
        object_free(freer);
        object_free(v);
    }
}

}  // namespace
