// Connecting boxes with the mouse on a canvas without a window: cords
// drawn from outlets and inlets, fanned out with Shift, drawn corner by
// corner, abandoned, and existing cords' ends grabbed by their handles and
// plugged in elsewhere, each one undoable step; bad targets lose nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatchline.h"
#include "kiv/preferences.h"
#include "kiv/systimer.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"
#include "tests/toolkit/messageloop.h"
#include "tests/ui/canvas/gesturetestutil.h"
#include "ui/canvas/PatchlineComponent.h"
#include "ui/canvas/PatchlineHandleComponent.h"

namespace {

using gesturetest::event;
using gesturetest::io_point;
using gesturetest::left;
using gesturetest::undo_name;
using hovertest::block;
using hovertest::cord;
using kivtest::sym;
using Link = std::tuple<t_object *, long, t_object *, long>;

// Tuples compare box pointers first, so the order follows addresses and can't be written out by
// hand. An expected list of several cords must pass through here to match links(), which sorts the
// same way.
std::vector<Link> sorted(std::vector<Link> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Drives a canvas by synthetic mouse events and reads the result back from the patcher. A test
// opens the canvas, makes blocks, calls place(), starts a cord with press_io and ends it with
// click_io, then compares links(), cords() and the undo name.
class Connect : public hovertest::CanvasTest {
protected:
    void TearDown() override
    {
        // A failed ASSERT leaves a test with its cord still pending, so the cord is dropped before
        // the base class tears down. The canvas is null when the test never opened one.
        if (canvas)
            canvas->abandonPendingLine(true);
        hovertest::CanvasTest::TearDown();
    }
    // The patcher's plugged-in cords, sorted; and every cord, pending too.
    std::vector<Link> links() const
    {
        std::vector<Link> out;
        // A cord that is pending or lacks a box at either end is passed over, so a gesture under
        // way does not show up here.
        for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
            if (!jpatchline_get_pending(l) && jpatchline_get_box1(l) && jpatchline_get_box2(l))
                out.emplace_back(jpatchline_get_box1(l), jpatchline_get_outletnum(l), jpatchline_get_box2(l),
                                 jpatchline_get_inletnum(l));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Counts each line the patcher holds, whatever its state. A count above links().size()
    // therefore means a half cord is still there, pending or retracting.
    long cords() const
    {
        long n = 0;
        for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
            ++n;
        return n;
    }
    // Finds a cord by its ends, for use after a move or an undo, when a pointer taken earlier may
    // no longer be the patcher's cord. Returns null when no cord has these ends.
    t_object *line_of(const Link &k) const
    {
        for (t_object *l = jpatcher_get_firstline(patcher); l; l = jpatchline_get_nextline(l))
            if (Link(jpatchline_get_box1(l), jpatchline_get_outletnum(l), jpatchline_get_box2(l),
                     jpatchline_get_inletnum(l)) == k)
                return l;
        return nullptr;
    }
    // A press on a box's outlet (inlet) starts a cord, as the box press does.
    void press_io(t_object *box, long n, bool outlet, int mods = 0)
    {
        // The event's point is a plain (0, 0): the box, the number and the outlet flag say where
        // the cord starts.
        canvas->startConnectionFromBox(event(canvas, {0, 0}, left(mods)), box, n, outlet);
    }
    // A click on inlet (outlet) n of the box while cords are pending.
    void click_io(t_object *box, long n, bool inlet, int mods = 0)
    {
        // io_point answers for the cord now pending and gives a negative x when it finds no place,
        // so a cord must have been started first. The ASSERT only leaves this helper; the test
        // itself runs on and fails at its next check.
        const juce::Point<double> p = io_point(canvas, box, n, inlet);
        ASSERT_GE(p.x, 0) << "no place of " << n;
        canvas->pressWhilePending(event(canvas, p, left(mods)), component_of_box(box));
        // Moves time on after each click, so that cords completed one after another, as in the
        // fan-out test, stay separate undo steps.
        clock_.later();
    }
    // Steps made within the merge window of one another would merge.
    void undo()
    {
        clock_.later();
        jpatchercontroller_undo(canvas->getController());
    }
    void redo()
    {
        clock_.later();
        jpatchercontroller_redo(canvas->getController());
    }
    // As a member it is there before the test body starts and lasts through TearDown, so all steps
    // of a test are timed by the same clock.
    kivtest::HandClock clock_;
};

TEST_F(Connect, AClickOnAnOutletLeavesACordThatAClickOnAnInletCompletesInOneStep)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    // The last two numbers are the inlets and outlets. B gets two inlets because the cord is to
    // end in inlet 1, the second one.
    t_object *b = block(patcher, "B", 50, 200, 60, 20, 2, 1);
    place();
    press_io(a, 0, true);
    ASSERT_EQ(canvas->getPendingLines().size(), 1);
    // A spans y 50 to 70, so (60, 69) is at its bottom edge, by the outlet. Letting go there
    // without a drag is a click, which leaves the cord on the mouse.
    EXPECT_TRUE(canvas->releaseKeepsPending(event(canvas, {60, 69}, left())));
    click_io(b, 1, true);
    EXPECT_TRUE(canvas->getPendingLines().isEmpty());
    EXPECT_EQ(links(), (std::vector<Link>{{a, 0, b, 1}}));
    EXPECT_EQ(undo_name(canvas), "Connect");
    // The new cord is selected, and the gesture left nothing behind.
    EXPECT_EQ(canvas->getLineSelection().getNumSelected(), 1);
    EXPECT_FALSE(canvas->isInEditingGesture());
    undo();
    EXPECT_TRUE(links().empty());
    // Undo takes the cord itself out of the patcher; an unplugged leftover would be missed by
    // links() but counted here.
    EXPECT_EQ(cords(), 0);
    redo();
    EXPECT_EQ(links(), (std::vector<Link>{{a, 0, b, 1}}));
}

TEST_F(Connect, ShiftFansOneOutletOutToManyInletsEachItsOwnStep)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    std::vector<t_object *> to;
    for (int i = 0; i < 3; ++i)
        to.push_back(block(patcher, ("T" + std::to_string(i)).c_str(), 30 + 100 * i, 200, 60, 20));
    place();
    press_io(a, 0, true);
    // Shift on the completing click plugs the cord in and leaves a new one pending from the same
    // outlet, hence the one pending line below.
    click_io(to[0], 0, true, juce::ModifierKeys::shiftModifier);
    ASSERT_EQ(canvas->getPendingLines().size(), 1);
    EXPECT_TRUE(canvas->isConnectionContinued());
    // Even a drag's release keeps a continued cord pending.
    EXPECT_TRUE(canvas->releaseKeepsPending(event(canvas, {200, 150}, left(), {60, 69})));
    click_io(to[1], 0, true, juce::ModifierKeys::shiftModifier);
    // Without Shift the click completes the last cord and ends the fan.
    click_io(to[2], 0, true);
    EXPECT_TRUE(canvas->getPendingLines().isEmpty());
    EXPECT_FALSE(canvas->isConnectionContinued());
    EXPECT_EQ(links(), sorted({{a, 0, to[0], 0}, {a, 0, to[1], 0}, {a, 0, to[2], 0}}));
    // The test compares i before lowering it, so the body sees 2, 1 and 0: exactly the number of
    // cords left after each undo.
    for (int i = 3; i-- > 0;) {
        EXPECT_EQ(undo_name(canvas), "Connect");
        undo();
        EXPECT_EQ(links().size(), static_cast<size_t>(i));
    }
}

TEST_F(Connect, ThePreferenceAndShiftChooseCornerByCornerDrawing)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 250, 60, 20);
    place();
    // Both values of the preference when this program keeps preferences,
    // else the one it reads.
    const t_atom_long before = preferences_getlong("segpatchcords");
    struct Case {
        long pref;
        int mods;
    };
    std::vector<Case> cases;
    // A preference that can't be set is tried only at the value it already has, with any nonzero
    // value counting as 1. That gives four cases when both values can be set and two when neither
    // can, which is the minimum checked at the end.
    for (long pref : {0L, 1L})
        if (preferences_setlong("segpatchcords", pref) == 0 || pref == (before != 0))
            for (int mods : {0, static_cast<int>(juce::ModifierKeys::shiftModifier)})
                cases.push_back({pref, mods});
    for (const Case &k : cases) {
        preferences_setlong("segpatchcords", k.pref);
        // Shift reverses the preference: 0 with Shift and 1 without it draw corner by corner,
        // while 0 without Shift and 1 with it draw straight.
        const bool segmented = (k.pref != 0) != (k.mods != 0);
        press_io(a, 0, true, k.mods);
        ASSERT_EQ(canvas->getPendingLines().size(), 1);
        t_object *line = canvas->getPendingLines()[0];
        EXPECT_EQ(canvas->isSegmented(), segmented) << k.pref << " " << k.mods;
        EXPECT_DOUBLE_EQ(jpatchline_get_straightthresh(line), segmented ? 5 : 0);
        if (segmented) {
            // A press on the canvas adds a corner and leaves the cord pending;
            // an Option-press takes the last corner away again.
            canvas->mouseDown(event(canvas, {200, 150}, left()));
            canvas->mouseUp(event(canvas, {200, 150}, left()));
            EXPECT_EQ(canvas->getPendingLines().size(), 1);
            // The count is two after this single press, and the Option-press below lowers it by
            // one, not back to none.
            EXPECT_EQ(jpatchline_get_nummidpoints(line), 2);
            canvas->mouseDown(event(canvas, {200, 160}, left(juce::ModifierKeys::altModifier)));
            canvas->mouseUp(event(canvas, {200, 160}, left(juce::ModifierKeys::altModifier)));
            EXPECT_EQ(jpatchline_get_nummidpoints(line), 1);
            click_io(b, 0, true);
            EXPECT_EQ(links(), (std::vector<Link>{{a, 0, b, 0}}));
            // The next case expects its own cord to be the only one, so this one is taken out
            // again.
            undo();
        } else {
            canvas->abandonPendingLine(true);
        }
    }
    preferences_setlong("segpatchcords", before);
    EXPECT_GE(cases.size(), 2u);
}

TEST_F(Connect, APressOnAnInletDrawsBackwardsToAnOutlet)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20, 1, 2);
    t_object *b = block(patcher, "B", 50, 200, 60, 20, 2, 1);
    place();
    // The cord is fixed at B's inlet 1 and its source end is open, so only an outlet can complete
    // it.
    press_io(b, 1, false);
    ASSERT_EQ(canvas->getPendingLines().size(), 1);
    EXPECT_FALSE(canvas->isConnectionFromOutlet());
    // Inlets offer nothing to a cord whose open end is its source.
    EXPECT_LT(io_point(canvas, a, 0, true).x, 0);
    click_io(a, 1, false);
    // A link is listed outlet first whichever way it was drawn, so A stands before B although the
    // press was on B.
    EXPECT_EQ(links(), (std::vector<Link>{{a, 1, b, 1}}));
}

TEST_F(Connect, AbandonedCordsGoAtOnceWithCommandAndAfterRetractingOtherwise)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 200, 60, 20);
    place();
    // Kept to show at the end that neither abandoned cord added an undo step.
    const std::string before = undo_name(canvas);
    // Command-press on a box frees the cord without fading.
    press_io(a, 0, true);
    EXPECT_EQ(cords(), 1);
    canvas->pressWhilePending(event(canvas, {80, 210}, left(juce::ModifierKeys::commandModifier)),
                              component_of_box(b));
    // No timer has been served since the press, so the cord was freed within the call itself.
    EXPECT_EQ(cords(), 0);
    // A press on a box that cannot take it lets the cord retract first;
    // a save meanwhile writes no half cord.
    const std::string saved = kivtest::saved_text(patcher);
    // The text to compare with was saved just before this press, when the patcher held no cord.
    press_io(a, 0, true);
    canvas->pressWhilePending(event(canvas, {80, 60}, left()), component_of_box(a));
    // The canvas lets go of the cord at once, but the patcher keeps it until it has retracted, so
    // the two counts differ here.
    EXPECT_TRUE(canvas->getPendingLines().isEmpty());
    EXPECT_EQ(cords(), 1);
    EXPECT_EQ(kivtest::saved_text(patcher), saved);
    systimer_start(0);
    // Retracting needs the timers served. The loop stops as soon as the cord is gone, and its
    // limit turns a cord that never goes into a failure instead of a hang.
    for (int i = 0; i < 6000 && cords() != 0; ++i)
        kiv_host_serve(10);
    systimer_stop();
    EXPECT_EQ(cords(), 0);
    EXPECT_EQ(undo_name(canvas), before);
}

// ---- Cord ends grabbed by their handles ----

class CordEnds : public Connect {
protected:
    // Presses the inlet-end handle of the cord, drags it to the point and
    // releases there (Option held throughout when dup).
    void drag_inlet_end(t_object *line, const std::function<juce::Point<double>()> &to, bool dup = false)
    {
        PatchlineComponent *pc = component(line);
        ASSERT_NE(pc, nullptr);
        pc->updateHandleBounds();
        PatchlineHandleComponent *h = nullptr;
        // Handles are told apart by isStartHandle(), not by their index; the one that is not the
        // start handle sits at the inlet end.
        for (int i = 0; i < pc->getNumHandles(); ++i)
            if (!pc->getHandle(i)->isStartHandle())
                h = pc->getHandle(i);
        ASSERT_NE(h, nullptr);
        // The handle may be deleted while the cord is dragged. The safe pointer then turns null,
        // and the release below goes to the canvas instead.
        juce::Component::SafePointer<PatchlineHandleComponent> handle(h);
        const int mods = dup ? juce::ModifierKeys::altModifier : 0;
        double ex = 0, ey = 0;
        jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(line), &ex, &ey);
        const juce::MouseEvent down = event(canvas, {ex, ey}, left(mods));
        h->mouseEnter(down);
        h->mouseDown(down);
        // A first drag away from the end gets the gesture going before any target is asked for.
        canvas->mouseDrag(event(canvas, {ex + 30, ey + 30}, left(mods), {ex, ey}));
        // The target is a function because it must be worked out now: io_point finds places for a
        // pending cord, and there was none before the drag.
        const juce::Point<double> p = to();
        ASSERT_GE(p.x, 0);
        const juce::MouseEvent up = event(canvas, p, left(mods), {ex, ey});
        canvas->mouseDrag(up);
        if (handle)
            handle->mouseUp(up);
        else
            canvas->mouseUp(up);
    }
};

TEST_F(CordEnds, GrabbedCordsKeepTheirInletSpacingOnTheNewBox)
{
    open();
    t_object *d = block(patcher, "D", 50, 200, 200, 20, 5, 1);
    t_object *t = block(patcher, "T", 300, 300, 300, 20, 7, 1);
    std::vector<t_object *> s;
    std::vector<t_object *> lines;
    // Inlets 1, 2 and 4 leave a gap, so keeping the spacing gives a different result from filling
    // neighbouring inlets.
    const long into[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        s.push_back(block(patcher, ("S" + std::to_string(i)).c_str(), 50 + 100 * i, 50, 60, 20));
        lines.push_back(cord(patcher, s[i], 0, d, into[i]));
    }
    place();
    // All three cords are selected, so dragging the end of one takes the other two along.
    for (t_object *l : lines)
        canvas->getLineSelection().addToSelection(component(l));
    drag_inlet_end(lines[0], [&] { return io_point(canvas, t, 3, true); });
    EXPECT_TRUE(canvas->getPendingLines().isEmpty());
    // The grabbed cord goes from inlet 1 to 3, a shift of 2, so 2 becomes 4 and 4 becomes 6. T has
    // seven inlets, so 6 is its last.
    EXPECT_EQ(links(), sorted({{s[0], 0, t, 3}, {s[1], 0, t, 4}, {s[2], 0, t, 6}}));
    EXPECT_EQ(undo_name(canvas), "Move Patch Cords");
    undo();
    // One undo brings all three back, so the move was a single step.
    EXPECT_EQ(links(), sorted({{s[0], 0, d, 1}, {s[1], 0, d, 2}, {s[2], 0, d, 4}}));
}

TEST_F(CordEnds, AMovedEndKeepsCornersAndColourAndOptionDuplicates)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 250, 60, 20);
    t_object *c = block(patcher, "C", 250, 250, 60, 20);
    t_object *line = cord(patcher, a, 0, b, 0);
    t_atom mid[4];
    // The values are x and y pairs: two corners, at (150, 120) and (150, 180).
    atom_setfloat(mid, 150);
    atom_setfloat(mid + 1, 120);
    atom_setfloat(mid + 2, 150);
    atom_setfloat(mid + 3, 180);
    object_attr_setvalueof(line, sym("midpoints"), 4, mid);
    t_jrgba red{1, 0, 0, 1};
    jpatchline_set_color(line, &red);
    place();
    canvas->getLineSelection().addToSelection(component(line));
    drag_inlet_end(line, [&] { return io_point(canvas, c, 0, true); });
    ASSERT_EQ(links(), (std::vector<Link>{{a, 0, c, 0}}));
    t_object *moved = line_of({a, 0, c, 0});
    long ac = 0;
    t_atom *av = nullptr;
    // Starting from a zero count and a null pointer, the call supplies the array, which the test
    // owns and must free with sysmem_freeptr.
    ASSERT_EQ(object_attr_getvalueof(moved, sym("midpoints"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(av), 150);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 3), 180);
    sysmem_freeptr(av);
    t_jrgba got{};
    jpatchline_get_color(moved, &got);
    EXPECT_DOUBLE_EQ(got.red, 1);
    EXPECT_DOUBLE_EQ(got.green, 0);
    undo();
    EXPECT_EQ(links(), (std::vector<Link>{{a, 0, b, 0}}));
    // Option leaves the cord where it is and plugs a copy in.
    place();
    t_object *back = line_of({a, 0, b, 0});
    canvas->getLineSelection().deselectAll();
    canvas->getLineSelection().addToSelection(component(back));
    drag_inlet_end(back, [&] { return io_point(canvas, c, 0, true); }, true);
    // The original still ends in B, and the copy runs from the same outlet to C.
    EXPECT_EQ(links(), sorted({{a, 0, b, 0}, {a, 0, c, 0}}));
    EXPECT_EQ(undo_name(canvas), "dupconnection");
}

TEST_F(CordEnds, AnEndDroppedBackOnItsInletLeavesNoStepAndElsewhereIsARemoval)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 250, 60, 20);
    t_object *line = cord(patcher, a, 0, b, 0);
    place();
    const std::string before = undo_name(canvas);
    canvas->getLineSelection().addToSelection(component(line));
    // The target is the inlet the cord came from, so the gesture ends with nothing changed and the
    // undo name must stay as it was.
    drag_inlet_end(line, [&] { return io_point(canvas, b, 0, true); });
    EXPECT_EQ(links(), (std::vector<Link>{{a, 0, b, 0}}));
    EXPECT_EQ(undo_name(canvas), before);
    // Dropped on the empty canvas the cord goes, in a step of its own.
    place();
    t_object *again = line_of({a, 0, b, 0});
    canvas->getLineSelection().addToSelection(component(again));
    // (300, 150) is clear of both boxes, which span x 50 to 110, so there is no inlet to take the
    // end.
    drag_inlet_end(again, [] { return juce::Point<double>(300, 150); });
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(undo_name(canvas), "Delete Patch Cord");
    undo();
    EXPECT_EQ(links(), (std::vector<Link>{{a, 0, b, 0}}));
}

// ---- Bad input ----

TEST_F(Connect, ACordToAnInletTheBoxLacksIsRefusedAndNothingElseGoes)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 200, 60, 20);
    t_object *kept = block(patcher, "K", 200, 200, 60, 20);
    cord(patcher, a, 0, kept, 0);
    place();
    const std::string before = undo_name(canvas);
    kivtest::ConsoleSink console;
    press_io(a, 0, true);
    // A click can only aim at a place io_point finds, so the hover target is set by hand to inlet
    // 9, which B does not have.
    canvas->updateMouseNearParameters(HitInlet, component_of_box(b), 9);
    canvas->finishPendingLine(event(canvas, {60, 201}, left()));
    bool posted = false;
    // The message must also name B's object, so that the same text posted for another box does not
    // count.
    for (const kivtest::PostRow &r : console.rows())
        posted |= r.text == "patchcord inlet out of range: deleting patchcord" && r.object == jbox_get_object(b);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(canvas->getPendingLines().isEmpty());
    EXPECT_EQ(links(), (std::vector<Link>{{a, 0, kept, 0}}));
    // Only the cord to K is left: the refused one is gone from the patcher, not merely unplugged.
    EXPECT_EQ(cords(), 1);
    EXPECT_EQ(undo_name(canvas), before);
}

TEST_F(Connect, CompletingAPluggedInCordOrOneWithoutEndsIsRefusedWithItsText)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 200, 60, 20);
    t_object *line = cord(patcher, a, 0, b, 0);
    kivtest::ConsoleSink console;
    // Sends the message by name, as a caller outside the cord's code would. The number travels as
    // a pointer-sized argument, and the result is cast back to a signed integer so that -1 can be
    // compared.
    auto complete = [](t_object *l, t_object *box, long n) {
        return reinterpret_cast<t_ptr_int>(
            object_method(l, sym("completeconnection"), box, reinterpret_cast<void *>(static_cast<t_ptr_int>(n))));
    };
    // The box is null here as well, yet the text is about the completed connection, so that check
    // comes before the one for missing ends.
    EXPECT_EQ(complete(line, nullptr, 0), -1);
    EXPECT_TRUE(console.contains("jpatchline_completeconnection: connection already completed."));
    EXPECT_EQ(links(), (std::vector<Link>{{a, 0, b, 0}}));
    t_object *open_cord = hovertest::pending(patcher, a, 0, true, 100, 150);
    ASSERT_NE(open_cord, nullptr);
    // This cord has its outlet end only, and a null box does not supply the other.
    EXPECT_EQ(complete(open_cord, nullptr, 0), -1);
    EXPECT_TRUE(console.contains("jpatchline_completeeconnection: not enough information."));
    // A refused cord stays alive, so the test frees it; the count below is then the plugged-in
    // cord alone.
    object_free(open_cord);
    EXPECT_EQ(cords(), 1);
}

}  // namespace
