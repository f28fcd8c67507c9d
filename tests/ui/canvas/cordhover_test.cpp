// What the canvas finds under the mouse, without a display: the cord the
// hit test answers, where the open ends of pending cords go, which inlet
// or outlet the search offers them, auto-lock, and the picture of the
// selection alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/sysmem.h"
#include "tests/ui/canvas/cordhoverutil.h"
#include "ui/canvas/mouseobject.h"

namespace {

using hovertest::block;
using hovertest::cord;
using hovertest::open_end;
using kivtest::sym;

class CordHover : public hovertest::CanvasTest {
protected:
    // The hover target after the open ends moved to the canvas point (zoom
    // 1, so canvas units are content pixels).
    struct Target {
        int kind;
        t_object *box;
        long index;
    };
    Target move_to(double x, double y)
    {
        canvas->updatePendingLinesEndpoint({static_cast<int>(x), static_cast<int>(y)});
        auto *b = dynamic_cast<BoxComponent *>(canvas->getHoverComponent());
        return {canvas->getHoverKind(), b ? b->getBox() : nullptr, canvas->getHoverIndex()};
    }
};

TEST_F(CordHover, ASelectedCordWinsOverTheOneItLiesOn)
{
    open();
    t_object *a1 = block(patcher, "obj-1", 50, 50, 60, 20);
    t_object *a2 = block(patcher, "obj-2", 50, 100, 60, 20);
    t_object *b = block(patcher, "obj-3", 50, 250, 60, 20);
    t_object *first = cord(patcher, a1, 0, b, 0), *second = cord(patcher, a2, 0, b, 0);
    place();
    const int x = static_cast<int>(jpatchline_getpath(first)->p.getBounds().getCentreX());
    long segment = -1;
    EXPECT_EQ(canvas->getPatchLineAt({x, 200}, &segment), component(first));
    canvas->getLineSelection().selectOnly(component(second));
    EXPECT_EQ(canvas->getPatchLineAt({x, 200}, &segment), component(second));
    EXPECT_EQ(segment, 0);
    // Hidden cords and a hidden cord layer are never hit.
    component(second)->setVisible(false);
    EXPECT_EQ(canvas->getPatchLineAt({x, 200}, &segment), component(first));
    canvas->getPatchlineLayer()->setVisible(false);
    EXPECT_EQ(canvas->getPatchLineAt({x, 200}, &segment), nullptr);
}

TEST_F(CordHover, GrabbedEndsSpreadByTheInletsOfTheBoxTheyAreOver)
{
    open();
    // Three cords into inlets 0, 1 and 2 of a box whose inlets lie 50
    // apart, grabbed at their inlet ends (by the cord into inlet 0).
    t_object *d = block(patcher, "obj-d", 50, 200, 119, 20, 3, 1);
    t_object *t = block(patcher, "obj-t", 300, 300, 79, 20, 3, 1);  // inlets 30 apart
    t_object *u = block(patcher, "obj-u", 300, 400, 60, 20, 1, 1);  // one inlet, one outlet
    std::vector<t_object *> lines;
    for (int i = 0; i < 3; ++i) {
        t_object *s = block(patcher, ("obj-s" + std::to_string(i)).c_str(), 50 + 100 * i, 50, 60, 20);
        t_object *line = add_pending(s, 0, true, 100, 250);
        ASSERT_NE(line, nullptr);
        canvas->getConnectionState().grabbedNumbers[line] = i;
        lines.push_back(line);
    }
    PatcherComponent::ConnectionState &state = canvas->getConnectionState();
    state.fromOutlet = true;
    state.dragStarted = true;
    state.grabbedBox = d;
    state.grabbedNumber = 0;
    struct Case {
        t_object *over;  // the box the hover target names, or none
        double spacing;
    } cases[] = {{t, 30}, {u, 40}, {nullptr, 50}};
    for (const Case &k : cases) {
        if (k.over)
            canvas->updateMouseNearParameters(HitInlet, component_of_box(k.over), 0);
        else
            canvas->clearHoverTarget();
        canvas->updatePendingLinesEndpoint({100, 250});
        EXPECT_DOUBLE_EQ(state.spacing, k.spacing);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(open_end(lines[i], true).x, 100 + i * k.spacing) << k.spacing << " " << i;
            EXPECT_DOUBLE_EQ(open_end(lines[i], true).y, 250) << k.spacing << " " << i;
        }
    }
    // Outside a cord-end drag the ends stay together.
    state.dragStarted = false;
    canvas->updatePendingLinesEndpoint({120, 260});
    for (t_object *line : lines)
        EXPECT_DOUBLE_EQ(open_end(line, true).x, 120);
}

TEST_F(CordHover, TheSourceBoxItselfOffersNothing)
{
    open();
    t_object *a = block(patcher, "obj-1", 50, 50, 60, 20);
    block(patcher, "obj-2", 50, 150, 60, 20);
    add_pending(a, 0, true, 80, 100);
    canvas->getConnectionState().fromOutlet = true;
    const Target over = move_to(80, 60);
    EXPECT_EQ(over.kind, HitBoxContent);
    EXPECT_EQ(over.box, a);
    EXPECT_EQ(over.index, 0);
    // The open end follows the mouse over its own box all the same.
    EXPECT_DOUBLE_EQ(open_end(canvas->getPendingLines()[0], true).y, 60);
}

TEST_F(CordHover, TheSearchOffersTheNearestInletOrOutletTheFixedEndCanTake)
{
    struct Case {
        const char *what;
        bool fromOutlet;
        bool segmented;
        bool background;  // the target box is in the background
        bool bglocked;
        double x, y;
        bool found;
    } cases[] = {
        {"near an inlet", true, false, false, false, 80, 195, true},
        {"segmented, five units off", true, true, false, false, 80, 195, false},
        {"segmented, on the box", true, true, false, false, 80, 201, true},
        {"a background box", true, false, true, false, 80, 195, true},
        {"a locked background box", true, false, true, true, 80, 195, false},
        {"from an inlet, near an outlet", false, false, false, false, 80, 75, true},
    };
    for (const Case &k : cases) {
        open(k.bglocked ? "\"rect\": [100, 100, 400, 300], \"bglocked\": 1" : "\"rect\": [100, 100, 400, 300]");
        t_object *a = block(patcher, "obj-1", 50, 50, 60, 20);
        t_object *b = block(patcher, "obj-2", 50, 200, 60, 20, 1, 1, k.background ? "\"background\":1" : "");
        canvas->setSegmented(k.segmented);
        canvas->getConnectionState().fromOutlet = k.fromOutlet;
        // From an inlet the cord starts at the lower box and looks up.
        add_pending(k.fromOutlet ? a : b, 0, k.fromOutlet, k.x, k.y);
        const Target t = move_to(k.x, k.y);
        if (k.found) {
            EXPECT_EQ(t.kind, k.fromOutlet ? HitInlet : HitOutlet) << k.what;
            EXPECT_EQ(t.box, k.fromOutlet ? b : a) << k.what;
            EXPECT_EQ(t.index, 0) << k.what;
        } else {
            EXPECT_EQ(t.box, nullptr) << k.what;
            EXPECT_EQ(t.index, -1) << k.what;
        }
        TearDown();
        pendings.clear();
        view = patcher = nullptr;
    }
}

TEST_F(CordHover, MovingTheMouseLeavesTheBoxesBehindItOut)
{
    open();
    t_object *a = block(patcher, "obj-a", 150, 50, 60, 20);
    t_object *behind = block(patcher, "obj-b", 100, 210, 60, 20);  // nearer, left of the mouse
    t_object *ahead = block(patcher, "obj-c", 280, 280, 60, 20);
    add_pending(a, 0, true, 200, 200);
    canvas->getConnectionState().fromOutlet = true;
    struct Case {
        std::vector<juce::Point<float>> history;  // oldest first
        t_object *found;
    } cases[] = {
        {{}, behind},
        {{{150, 200}, {200, 200}}, ahead},
        // Less than four units of way tell no direction.
        {{{197, 200}, {200, 200}}, behind},
        // Going left, the wedge holds the nearer box again.
        {{{260, 200}, {200, 200}}, behind},
    };
    for (const Case &k : cases) {
        for (int i = 0; i < 10; ++i)
            canvas->addCanvasPointToHistory(k.history.empty() ? juce::Point<float>(200, 200) : k.history.front());
        for (const juce::Point<float> &p : k.history)
            canvas->addCanvasPointToHistory(p);
        EXPECT_EQ(move_to(200, 200).box, k.found) << k.history.size();
    }
}

TEST_F(CordHover, OnlyBoxesOnTheMousesSideOfTheFixedEdgeServeButTheOneUnderTheMouse)
{
    open();
    t_object *a = block(patcher, "obj-a", 150, 50, 60, 20);           // bottom at 70
    t_object *below = block(patcher, "obj-b", 150, 130, 60, 20);      // nearer than beside
    t_object *beside = block(patcher, "obj-e", 270, 0, 60, 20);       // top above 70
    t_object *reaching = block(patcher, "obj-f", 300, 60, 60, 60);    // top above 70, reaching below
    add_pending(a, 0, true, 320, 30);
    canvas->getConnectionState().fromOutlet = true;
    // Above the fixed edge only boxes starting above it serve.
    EXPECT_EQ(move_to(180, 40).box, beside);
    // Below it the boxes starting below it, and the box under the mouse.
    EXPECT_EQ(move_to(180, 100).box, below);
    EXPECT_EQ(move_to(320, 110).box, reaching);
}

TEST_F(CordHover, TheMouseHistoryKeepsTheTenNewestFirst)
{
    open();
    for (int i = 0; i < 12; ++i)
        canvas->addCanvasPointToHistory({static_cast<float>(i), 0});
    const juce::Array<juce::Point<float>> &h = canvas->getMouseHistory();
    ASSERT_EQ(h.size(), 10);
    EXPECT_EQ(h.getFirst().x, 11);
    EXPECT_EQ(h.getLast().x, 2);
}

// The answer of the boxes that are asked whether they decline auto-lock.
long s_declines = 0;

void *declines(t_object *) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(s_declines)); }

TEST_F(CordHover, AutoLockUnselectedFollowsTheViewUnlessTheBoxDeclines)
{
    open();
    t_object *plain = block(patcher, "obj-1", 50, 50, 60, 20);
    t_object *deaf = block(patcher, "obj-2", 50, 100, 60, 20, 1, 1, "\"ignoreclick\":1");
    kivtest::IoBox *io = kivtest::iobox_make(patcher, R"({"id":"obj-3","patching_rect":[50,150,60,22]})");
    ASSERT_NE(io, nullptr);
    t_kivclass *c = class_getifloaded(sym("box"), sym("iobox"));
    ASSERT_NE(c, nullptr);
    if (!class_mess(c, sym("noautolockunselected")))
        class_addmethod(c, classbuild<t_object>::entry<declines, A_CANT>().fn, "noautolockunselected", A_CANT, 0);
    struct Case {
        long attr;
        BoxComponent *box;
        long declines;
        bool locks;
    } cases[] = {
        {0, component_of_box(plain), 0, false},
        {1, nullptr, 0, true},
        {1, component_of_box(plain), 0, true},
        {1, component_of_box(deaf), 0, false},
        {1, component_of_box(kivtest::ob(io)), 0, true},
        {1, component_of_box(kivtest::ob(io)), 1, false},
    };
    for (const Case &k : cases) {
        object_attr_setlong(view, sym("autolockunselected"), k.attr);
        s_declines = k.declines;
        EXPECT_EQ(canvas->getAutoLockUnselected(k.box), k.locks) << k.attr << " " << k.declines;
    }
}

TEST_F(CordHover, ThePictureOfTheSelectionAloneShowsItsBoxesAndTheirCordsAndChangesNothing)
{
    open();
    canvas->setSize(300, 300);
    t_object *a = block(patcher, "obj-1", 20, 20, 40, 20);
    t_object *b = block(patcher, "obj-2", 20, 100, 40, 20);
    t_object *c = block(patcher, "obj-3", 20, 180, 40, 20);
    t_object *ab = cord(patcher, a, 0, b, 0);
    t_object *bc = cord(patcher, b, 0, c, 0);
    ASSERT_NE(bc, nullptr);
    place();
    canvas->doUpdateBounds(true);
    object_attr_setlong(c, sym("hidden"), 1);
    t_atom sel[2];
    atom_setobj(sel, a);
    atom_setobj(sel + 1, b);
    canvas->setSelectedBoxes(2, sel);
    t_atom cords[1];
    atom_setobj(cords, ab);
    canvas->setSelectedLines(1, cords);
    const t_rect area{0, 0, 100, 220};
    const juce::Image all = canvas->createPatcherSnapshot(&area, false, true);
    const juce::Image alone = canvas->createPatcherSnapshot(&area, true, true);
    ASSERT_EQ(all.getWidth(), 100);
    ASSERT_EQ(alone.getHeight(), 220);
    // Something is drawn there: the pixel is not the background's (the
    // top right corner holds nothing).
    auto dark = [](const juce::Image &i, int x, int y) {
        const juce::Colour here = i.getPixelAt(x, y), ground = i.getPixelAt(i.getWidth() - 1, 0);
        return std::abs(here.getBrightness() - ground.getBrightness()) > 0.1f;
    };
    const int x = static_cast<int>(jpatchline_getpath(ab)->p.getBounds().getCentreX());
    // Boxes a, b, c at their middles; the cords between them half-way.
    EXPECT_TRUE(dark(all, 40, 30) && dark(all, 40, 110) && dark(all, 40, 190));
    EXPECT_TRUE(dark(all, x, 80) && dark(all, x, 160));
    EXPECT_TRUE(dark(alone, 40, 30) && dark(alone, 40, 110));
    EXPECT_TRUE(dark(alone, x, 80));
    EXPECT_FALSE(dark(alone, 40, 190));
    EXPECT_FALSE(dark(alone, x, 160));
    // Nothing changed: the selections, the hidden flags, what shows.
    EXPECT_EQ(canvas->getBoxSelection().getNumSelected(), 2);
    EXPECT_EQ(canvas->getLineSelection().getNumSelected(), 1);
    EXPECT_EQ(object_attr_getlong(a, sym("hidden")), 0);
    EXPECT_EQ(object_attr_getlong(b, sym("hidden")), 0);
    EXPECT_EQ(object_attr_getlong(c, sym("hidden")), 1);
    EXPECT_EQ(object_attr_getlong(bc, sym("hidden")), 0);
    EXPECT_TRUE(component_of_box(c)->isVisible());
    EXPECT_TRUE(component(bc)->isVisible());
    EXPECT_EQ(PatcherComponent::s_boxfadetime, 200);
}

TEST(MouseObject, WithoutADisplayThePointerIsOverNothing) { EXPECT_EQ(jmouse_getobject(), nullptr); }

}  // namespace
