// Sizing boxes by their handles (which edges each mode moves, the aspect
// ratio, a size the box corrects, font scaling with Shift, the box being
// edited sized alone) and the drag-over badges of boxes that react to a
// dragged box, also with more reacting boxes moving than a fixed table
// could hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/outlet.h"
#include "kiv/registry.h"
#include "tests/ui/canvas/boxgesture.h"

namespace {

using kivtest::ui_box;

// ---- A box that grows both ways, at most 100 wide, and reacts to others ------------

struct GestureBox {
    t_jbox box;
    void *outlet;
};

// Every box of the class reacts to every other box dragged over it.
long gesturebox_testdragover(GestureBox *, t_object *other) { return other ? 1 : 0; }

// A size proposal wider than 100 is corrected (the limits then apply).
long gesturebox_oksize(GestureBox *, t_rect *r, t_symbol *)
{
    if (r->width <= 100)
        return 0;
    r->width = 100;
    return 1;
}

void *gesturebox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<GestureBox *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_GROWBOTH, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    x->outlet = outlet_new(x, nullptr);
    jbox_ready(&x->box);
    return x;
}

void gesturebox_free(GestureBox *x) { jbox_free(&x->box); }

void gesturebox_class()
{
    static bool made = [] {
        auto b = classbuild<GestureBox>::make<gesturebox_new, gesturebox_free>("uitest_gesturebox");
        jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
        b.addmethod<gesturebox_testdragover, A_CANT>("testdragoverfeedback");
        b.addmethod<gesturebox_oksize, A_CANT>("oksize");
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

std::string gbox(const std::string &id, double x, double y, double w = 60, double h = 40)
{
    return "{\"box\": {\"kivclass\": \"uitest_gesturebox\", \"id\": \"" + id + "\", \"patching_rect\": [" +
           std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) +
           "], \"numinlets\": 1, \"numoutlets\": 1}}";
}

class BoxSize : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        gesturebox_class();
    }
    // A drag of the handle of the mode from (x, y) by (dx, dy), with the
    // modifiers while dragging.
    void sizeBy(BoxComponent *b, int mode, double x, double y, double dx, double dy, juce::ModifierKeys mods = {})
    {
        dragBy(b, x, y, dx, dy, mods, HitSizingHandle, mode);
    }
    int badges() const
    {
        int n = 0;
        for (juce::Component *child : c->getPatchingToolsLayer()->getChildren())
            n += child->getComponentID().endsWith("_dofbadge") ? 1 : 0;
        return n;
    }
};

TEST(AspectRatio, EdgesFollowTheStartingRatioAboutTheCentreOrTheOppositeCorner)
{
    // Start (100, 100, 40, 20): ratio 2:1.
    const t_rect start{100, 100, 40, 20};
    struct Case {
        const char *what;
        int mode;
        double left, top, right, bottom;     // proposed
        double eleft, etop, eright, ebottom;  // kept ratio
    };
    const Case cases[] = {
        {"right edge: height about the centre", 3, 100, 100, 160, 120, 100, 95, 160, 125},
        {"left edge", 7, 80, 100, 140, 120, 80, 95, 140, 125},
        {"bottom edge: width about the centre", 5, 100, 100, 140, 130, 90, 100, 150, 130},
        {"top edge", 1, 100, 90, 140, 120, 90, 90, 150, 120},
        {"bottom-right, wider: height follows", 4, 100, 100, 180, 125, 100, 100, 180, 140},
        {"bottom-right, taller: width follows", 4, 100, 100, 150, 150, 100, 100, 200, 150},
        {"bottom-right, tie: height follows", 4, 100, 100, 160, 130, 100, 100, 160, 130},
        {"top-left, wider: top moves", 0, 60, 95, 140, 120, 60, 80, 140, 120},
        {"bottom-left, taller: left moves", 6, 90, 100, 140, 160, 20, 100, 140, 160},
        {"inside: nothing", 8, 90, 90, 150, 150, 90, 90, 150, 150},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        double l = k.left, t = k.top, r = k.right, b = k.bottom;
        PatcherComponent::constrainAspectRatio(k.mode, l, t, r, b, start);
        EXPECT_DOUBLE_EQ(l, k.eleft);
        EXPECT_DOUBLE_EQ(t, k.etop);
        EXPECT_DOUBLE_EQ(r, k.eright);
        EXPECT_DOUBLE_EQ(b, k.ebottom);
    }
}

TEST_F(BoxSize, EachModeMovesItsEdgesAndTheStepUndoes)
{
    struct Case {
        int mode;
        t_rect expected;  // after a drag by (20, 10) of a box at (100, 100, 60, 40)
    };
    const Case cases[] = {
        {0, {120, 110, 40, 30}}, {1, {100, 110, 60, 30}}, {2, {100, 110, 80, 30}}, {3, {100, 100, 80, 40}},
        {4, {100, 100, 80, 50}}, {5, {100, 100, 60, 50}}, {6, {120, 100, 40, 50}}, {7, {120, 100, 40, 40}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        ASSERT_NE(open({gbox("obj-1", 100, 100)}), nullptr);
        select(v, {box(p, "obj-1")});
        sizeBy(comp("obj-1"), k.mode, 130, 120, 20, 10);
        const t_rect r = rect_of("obj-1");
        EXPECT_DOUBLE_EQ(r.x, k.expected.x);
        EXPECT_DOUBLE_EQ(r.y, k.expected.y);
        EXPECT_DOUBLE_EQ(r.width, k.expected.width);
        EXPECT_DOUBLE_EQ(r.height, k.expected.height);
        EXPECT_EQ(c->getSizingMode(), PatcherComponent::SizeNone);
        EXPECT_FALSE(c->getMouseGesture().transactionOpen);
        jpatchercontroller_undo(c->getController());
        EXPECT_DOUBLE_EQ(rect_of("obj-1").width, 60);
        EXPECT_DOUBLE_EQ(rect_of("obj-1").x, 100);
        object_free(v);
    }
}

TEST_F(BoxSize, ShiftOnTheRightEdgeGrowsAboutTheVerticalCentre)
{
    ASSERT_NE(open({gbox("obj-1", 100, 100, 60, 40)}), nullptr);
    select(v, {box(p, "obj-1")});
    sizeBy(comp("obj-1"), PatcherComponent::SizeRight, 160, 120, 30, 0, shift());
    const t_rect r = rect_of("obj-1");
    EXPECT_DOUBLE_EQ(r.width, 90);
    EXPECT_DOUBLE_EQ(r.height, 60);
    EXPECT_DOUBLE_EQ(r.y, 90);
    EXPECT_DOUBLE_EQ(r.x, 100);
}

TEST_F(BoxSize, AWidthTheBoxCorrectsKeepsTheEdgeNotDragged)
{
    struct Case {
        int mode;
        double dx;
        double x, width;
    };
    // The box takes at most 100 units of width.
    const Case cases[] = {{PatcherComponent::SizeLeft, -80, 60, 100}, {PatcherComponent::SizeRight, 80, 100, 100}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        ASSERT_NE(open({gbox("obj-1", 100, 100, 60, 40)}), nullptr);
        select(v, {box(p, "obj-1")});
        sizeBy(comp("obj-1"), k.mode, 130, 120, k.dx, 0);
        EXPECT_DOUBLE_EQ(rect_of("obj-1").x, k.x);
        EXPECT_DOUBLE_EQ(rect_of("obj-1").width, k.width);
        object_free(v);
    }
}

TEST_F(BoxSize, ATextBoxSizesInWidthOnlyAndShiftScalesItsFontUntilShiftIsReleased)
{
    ASSERT_NE(open({ui_box("obj-1", "t b", 100, 100, 60, 22)}), nullptr);
    select(v, {box(p, "obj-1")});
    BoxComponent *b = comp("obj-1");
    const double font = jbox_get_fontsize(box(p, "obj-1"));
    const double height = rect_of("obj-1").height;
    ASSERT_GT(font, 0);

    sizeBy(b, PatcherComponent::SizeBottomRight, 160, 122, 30, 40);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").width, 90);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").height, height);
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(box(p, "obj-1")), font);

    // With Shift the height follows and the font with it; letting Shift go
    // during the same drag gives the starting font back.
    press(b, HitSizingHandle, 190, 122, {}, PatcherComponent::SizeBottomRight);
    drag(b, 250, 150, shift());
    const double scaled = jbox_get_fontsize(box(p, "obj-1"));
    EXPECT_GT(scaled, font);
    drag(b, 255, 150, {});
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(box(p, "obj-1")), font);
    release(b, 255, 150, {}, true);
}

TEST_F(BoxSize, TheHandleOfTheBoxBeingEditedSizesThatBoxAlone)
{
    ASSERT_NE(open({gbox("obj-1", 100, 100), gbox("obj-2", 300, 100)}), nullptr);
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    c->setCurrentEditBox(comp("obj-1"));
    sizeBy(comp("obj-1"), PatcherComponent::SizeRight, 160, 120, 20, 0);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").width, 80);
    EXPECT_DOUBLE_EQ(rect_of("obj-2").width, 60);
    c->setCurrentEditBox(nullptr);
    // Without an edit both sizes go in one step.
    sizeBy(comp("obj-1"), PatcherComponent::SizeRight, 180, 120, 10, 0);
    EXPECT_DOUBLE_EQ(rect_of("obj-1").width, 90);
    EXPECT_DOUBLE_EQ(rect_of("obj-2").width, 70);
    jpatchercontroller_undo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("obj-1").width, 80);
    EXPECT_DOUBLE_EQ(rect_of("obj-2").width, 60);
}

// ---- Drag-over badges ------------------------------------------------------------------------

TEST_F(BoxSize, BoxesReactingToADraggedBoxShowBadgesUntilTheRelease)
{
    ASSERT_NE(open({gbox("obj-1", 100, 100), gbox("obj-2", 300, 100)}), nullptr);
    select(v, {box(p, "obj-2")});
    BoxComponent *m = comp("obj-2");
    press(m, HitBoxContent, 330, 120);
    drag(m, 200, 120);
    EXPECT_EQ(badges(), 0);
    // Over obj-1: obj-1 reacts to it (the dragged box's badge) and it, a
    // candidate itself, reacts to obj-1 (obj-1's badge).
    drag(m, 150, 130);
    EXPECT_EQ(badges(), 2);
    drag(m, 400, 130);
    EXPECT_EQ(badges(), 0);
    drag(m, 150, 130);
    EXPECT_EQ(badges(), 2);
    release(m, 150, 130, {}, true);
    EXPECT_EQ(badges(), 0);
}

TEST_F(BoxSize, ThreeHundredReactingBoxesDraggedTogetherOverOthers)
{
    std::vector<std::string> records;
    for (int i = 0; i < 300; ++i)
        records.push_back(gbox("m-" + std::to_string(i), 100 + (i % 20), 100 + (i / 20), 60, 40));
    records.push_back(gbox("still", 400, 100));
    ASSERT_NE(open(records), nullptr);
    std::vector<t_object *> moving;
    for (int i = 0; i < 300; ++i)
        moving.push_back(box(p, ("m-" + std::to_string(i)).c_str()));
    select(v, moving);
    BoxComponent *m = comp("m-0");
    press(m, HitBoxContent, 130, 120);
    drag(m, 420, 120);
    // Every moving box now lies over the still one and over the others:
    // each has its badge, and so has the still box.
    EXPECT_EQ(badges(), 301);
    release(m, 420, 120, {}, true);
    EXPECT_EQ(badges(), 0);
    EXPECT_DOUBLE_EQ(rect_of("m-299").x, 100 + 19 + 290);
}

}  // namespace
