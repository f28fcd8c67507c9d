// Random mouse gestures from fixed seeds over random patches: presses on
// the empty canvas, on boxes (content, inlets, outlets), drags and
// releases with random modifiers. After every gesture nothing is left
// pending and no step is left open, and undoing every step gives back the
// patcher's saved text byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kiv/jboxgeom.h"
#include "kiv/jpatchercontroller.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvas/gesturetestutil.h"

namespace {

using gesturetest::event;
using hovertest::block;

// Checks canvas gestures against the undo history: the patcher's text is saved once its boxes are
// placed, and must come back after undoing until no step is left. Presses on the canvas go through
// gesturetest::event and presses on a box through box_event, both from canvas points. One
// generator per seed feeds the layout and then the gestures, so adding or moving a draw shifts the
// ones after it. Each seed opens and tears down its own patcher inside the one test.
class RandomGestures : public hovertest::CanvasTest {
protected:
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        // Null after a run that finished, since the test body clears it before the framework calls
        // this again.
        if (canvas)
            canvas->abandonPendingLine(true);
        hovertest::CanvasTest::TearDown();
    }
    // An event for the box component at the canvas point.
    juce::MouseEvent box_event(BoxComponent *b, juce::Point<double> at, juce::ModifierKeys mods,
                               juce::Point<double> down, bool dragged) const
    {
        // From canvas units to content pixels by the zoom, then into the box's own space, as the
        // event names the box as its component.
        auto local = [&](juce::Point<double> p) {
            return b->getLocalPoint(canvas->getContentComponent(), canvas->getZoomController()->canvasToContent(p.x, p.y))
                .toFloat();
        };
        // Code that asks the toolkit for the current modifiers, not the event, must see the same
        // keys.
        juce::ModifierKeys::currentModifiers = mods;
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), local(at), mods, 1, 0, 0, 0, 0, b,
                                b, now, local(down), now, 1, dragged);
    }
    juce::ModifierKeys random_mods(std::mt19937 &rng) const
    {
        static const int choices[] = {0,
                                      juce::ModifierKeys::shiftModifier,
                                      juce::ModifierKeys::altModifier,
                                      juce::ModifierKeys::commandModifier,
                                      juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier};
        // The left button is always held, so choice 0 is a plain press.
        return juce::ModifierKeys(choices[rng() % 5] | juce::ModifierKeys::leftButtonModifier);
    }
    bool open_step() const { return jpatchercontroller_insidetransaction(canvas->getController()) != 0; }

    kivtest::HandClock clock_;
};

TEST_F(RandomGestures, LeaveNothingPendingOrOpenAndUndoToTheSameBytes)
{
    for (unsigned seed : {7u, 21u, 1234u}) {
        std::mt19937 rng(seed);
        open("\"rect\": [100, 100, 640, 480]");
        std::vector<t_object *> boxes;
        const int n = 4 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i)
            boxes.push_back(block(patcher, ("b" + std::to_string(i)).c_str(), 20 + rng() % 500, 20 + rng() % 380,
                                  40 + rng() % 40, 20, 1 + rng() % 3, 1 + rng() % 3));
        // Cords join boxes in pairs: with n = 5 these are 0-1 and 2-3, and box 4 stays free.
        for (int i = 0; i + 1 < n; i += 2)
            hovertest::cord(patcher, boxes[i], 0, boxes[i + 1], 0);
        place();
        const std::string original = kivtest::saved_text(patcher);
        ASSERT_FALSE(original.empty());
        for (int g = 0; g < 60; ++g) {
            const juce::ModifierKeys mods = random_mods(rng);
            const juce::Point<double> from(rng() % 620, rng() % 460);
            std::vector<juce::Point<double>> path;
            const int steps = static_cast<int>(rng() % 5);
            // Whole-number arithmetic, with a reach that grows along the path: a draw of 30 at s =
            // 1 of 4 steps gives -50 * 1 / 4 = -12. With 0 steps the path stays empty and the
            // gesture is a click.
            for (int s = 1; s <= steps; ++s)
                path.push_back({from.x + (static_cast<int>(rng() % 160) - 80) * s / steps,
                                from.y + (static_cast<int>(rng() % 160) - 80) * s / steps});
            const juce::Point<double> to = path.empty() ? from : path.back();
            t_object *hit = boxes[rng() % boxes.size()];
            BoxComponent *b = component_of_box(hit);
            if (b && rng() % 2) {
                // A press on a box: its content, an inlet or an outlet.
                t_rect r{};
                jbox_get_patching_rect(hit, &r);
                const int kind = 1 + static_cast<int>(rng() % 3);
                // The remainder needs a count above zero; the boxes were made with 1 to 3 of each.
                const long number =
                    kind == HitInlet ? rng() % jbox_numinlets(reinterpret_cast<t_jbox *>(hit))
                    : kind == HitOutlet ? rng() % jbox_numoutlets(reinterpret_cast<t_jbox *>(hit)) : 0;
                const juce::Point<double> at(r.x + r.width / 2, kind == HitOutlet ? r.y + r.height - 1 : r.y + 1);
                canvas->mouseDown(box_event(b, at, mods, at, false), b, kind, number, true, false);
                // The path was laid around `from`, not around the box, so the first drag can jump
                // far from the press.
                for (const juce::Point<double> &p : path)
                    canvas->mouseDrag(box_event(b, p, mods, at, true), b);
                canvas->mouseUp(box_event(b, path.empty() ? at : to, mods, at, !path.empty()), b);
            } else {
                // Set here because event(), unlike box_event(), leaves the toolkit's modifiers
                // alone.
                juce::ModifierKeys::currentModifiers = mods;
                canvas->mouseDown(event(canvas, from, mods));
                for (const juce::Point<double> &p : path)
                    canvas->mouseDrag(event(canvas, p, mods, from));
                canvas->mouseUp(event(canvas, to, mods, from));
            }
            // A cord kept pending (a click, corners, a fan-out) goes with a
            // Command-click on the empty canvas.
            if (canvas->hasPendingLines()) {
                const juce::ModifierKeys command(juce::ModifierKeys::commandModifier |
                                                 juce::ModifierKeys::leftButtonModifier);
                // Outside the range of the random press points and of the boxes as first laid out,
                // which end by (598, 419).
                canvas->mouseDown(event(canvas, {630, 470}, command));
                canvas->mouseUp(event(canvas, {630, 470}, command));
            }
            juce::ModifierKeys::currentModifiers = {};
            ASSERT_FALSE(canvas->hasPendingLines()) << "seed " << seed << " gesture " << g;
            ASSERT_FALSE(open_step()) << "seed " << seed << " gesture " << g;
            ASSERT_FALSE(canvas->getPressedComponent()) << "seed " << seed << " gesture " << g;
            ASSERT_FALSE(canvas->isInEditingGesture()) << "seed " << seed << " gesture " << g;
            clock_.later();
        }
        int undone = 0;
        // The limit ends the loop should a step never leave the history.
        while (jpatchercontroller_canundo(canvas->getController()) && undone < 1000) {
            jpatchercontroller_undo(canvas->getController());
            ++undone;
        }
        // Without an edit the text comparison below would hold trivially.
        EXPECT_GT(undone, 0) << "seed " << seed << ": the gestures edited nothing";
        EXPECT_EQ(kivtest::saved_text(patcher), original) << "seed " << seed << " after " << undone << " undos";
        TearDown();
        // Cleared so that the framework's own TearDown, after the last seed, doesn't meet this
        // patcher again.
        view = patcher = nullptr;
        canvas = nullptr;
    }
}

}  // namespace
