// Bpatchers on a canvas: the view holder component they get, its frame in
// locked and unlocked views, which clicks reach the contained canvas and
// which pass through a click-through bpatcher to what lies behind it, and
// the drops a bpatcher offers and takes as one "dragpatcher" step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jboxgeom.h"
#include "kiv/jboxview.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/qelem.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/canvas/boxgesture.h"
#include "tests/ui/canvas/roleitems.h"
#include "ui/bpatcher/ViewHolderBoxComponent.h"
#include "ui/drag/jdrag_internal.h"

namespace {

using kivtest::gbox;

// Symbols are interned: equal names give the same pointer, so EXPECT_EQ on two symbols compares
// their names.
t_symbol *sym(const char *text) { return gensym(text); }

// An embedded bpatcher at (100, 100), 200 by 120, holding one box at
// (20, 20) of its patcher; the keys added to its record.
std::string bpatcher(const std::string &id, const std::string &keys = "")
{
    // The added keys go in directly after "embed": 1, so a non-empty string has to open with its
    // own comma, as in , "border": 1. An empty one leaves the record as it is.
    return R"({"box": {"kivclass": "bpatcher", "id": ")" + id +
           R"(", "numinlets": 0, "numoutlets": 0, "patching_rect": [100.0, 100.0, 200.0, 120.0], "embed": 1)" + keys +
           R"(, "patcher": {"fileversion": 1, "rect": [0.0, 0.0, 200.0, 120.0], "boxes": [)" +
           R"({"box": {"kivclass": "newobj", "text": "t b", "id": "inner", "numinlets": 1, "numoutlets": 1, "patching_rect": [20.0, 20.0, 60.0, 30.0]}})" +
           R"(], "lines": []}}})";
}

using kivtest::Items;

class BpatcherHolder : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        kivtest::gesturebox_class();
    }
    // Null both for a box without a component and for one with some other kind of component, so
    // tests assert on it before they use it.
    ViewHolderBoxComponent *holder(const char *id) const { return dynamic_cast<ViewHolderBoxComponent *>(comp(id)); }
    // The component a click at the canvas point reaches.
    juce::Component *reached(double x, double y) const
    {
        // getComponentAt wants a point in the content component's own pixels, so the canvas point
        // goes through the zoom first. It returns the deepest component that accepts the point,
        // which is how a real click finds its target.
        const juce::Point<int> at = c->getZoomController()->canvasToContent(x, y);
        return c->getContentComponent()->getComponentAt(at);
    }
    static bool within(juce::Component *inner, juce::Component *outer)
    {
        // isParentOf holds for any depth of nesting but not for the component itself, hence the
        // separate test for equality. A null on either side counts as outside.
        return inner && outer && (inner == outer || outer->isParentOf(inner));
    }
    kivtest::TempTree tree{"kivbpholder"};
};

TEST_F(BpatcherHolder, ABpatcherGetsTheHolderComponentShowingItsPatcher)
{
    ASSERT_NE(open({bpatcher("bp"), gbox("plain", 10, 10)}), nullptr);
    ViewHolderBoxComponent *h = holder("bp");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(holder("plain"), nullptr) << "other boxes keep the plain component";
    EXPECT_TRUE(h->doesDisplayPatcherView());
    EXPECT_EQ(object_attr_getlong(box(p, "bp"), sym("growboth")), 1);
    EXPECT_NE(jboxview_find_containedview(box(p, "bp"), v), nullptr) << "a contained view for this view";
    EXPECT_GT(h->getNumChildComponents(), 0) << "the contained canvas is the holder's child";
}

TEST_F(BpatcherHolder, TheFrameIsBlackWithABorderElseLightBlueWhileUnlocked)
{
    struct Case {
        bool border, locked;
        juce::Colour colour;
    };
    // A border decides alone and is black whatever the lock. Without one the lock decides: light
    // blue while unlocked, nothing drawn while locked.
    const Case cases[] = {
        {false, false, juce::Colour(173, 216, 230)},
        {false, true, juce::Colours::transparentBlack},
        {true, false, juce::Colours::black},
        {true, true, juce::Colours::black},
    };
    for (const Case &k : cases) {
        ASSERT_NE(open({bpatcher("bp", k.border ? R"(, "border": 1)" : "")}), nullptr);
        object_attr_setlong(v, sym("locked"), k.locked ? 1 : 0);
        ViewHolderBoxComponent *h = holder("bp");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->frameColour(), k.colour) << "border " << k.border << " locked " << k.locked;
        // The frame runs along the box's edge: its top-left pixel there.
        const juce::Point<int> corner = c->getZoomController()->canvasToContent(100, 100);
        // The image starts two pixels left of and above the box's corner, so its pixel (2, 5) lies
        // in the column of the box's left edge, three pixels below the corner.
        const juce::Image image = drawn(c, {corner.x - 2, corner.y - 2, 8, 8});
        const juce::Colour seen = image.getPixelAt(2, 5);
        if (!k.colour.isTransparent()) {
            EXPECT_EQ(seen.getARGB(), k.colour.getARGB()) << "border " << k.border << " locked " << k.locked;
        } else {
            // A transparent frame lets what lies beneath show through, and that colour is not
            // fixed here. All that can be asked is that no black frame was drawn.
            EXPECT_NE(seen.getARGB(), juce::Colours::black.getARGB());
        }
    }
}

TEST_F(BpatcherHolder, ALockedClickThroughBpatcherPassesClicksOnEmptyAreas)
{
    struct Case {
        const char *title;
        std::string keys;
        bool emptyPassesThrough;
    };
    const Case cases[] = {
        {"click-through", R"(, "clickthrough": 1)", true},
        {"not click-through", "", false},
    };
    for (const Case &k : cases) {
        // A box behind an empty area of the bpatcher (an object box keeps
        // the width of its text).
        ASSERT_NE(open({R"({"box": {"kivclass": "newobj", "text": "t b", "id": "behind", "numinlets": 1, "numoutlets": 1, "patching_rect": [240.0, 185.0, 60.0, 22.0]}})",
                        bpatcher("bp", k.keys)}),
                  nullptr);
        // The bpatcher in front of the box behind it.
        jbox_bringtofront(reinterpret_cast<t_jbox *>(box(p, "bp")));
        object_attr_setlong(v, sym("locked"), 1);
        ViewHolderBoxComponent *h = holder("bp");
        ASSERT_NE(h, nullptr);
        BoxComponent *behind = comp("behind");
        // Among siblings the higher index is drawn later and asked first for a click. Without this
        // order the hits below would say nothing about passing through.
        ASSERT_GT(h->getParentComponent()->getIndexOfChildComponent(h),
                  behind->getParentComponent()->getIndexOfChildComponent(behind));
        // An empty area of the contained patcher.
        juce::Component *empty = reached(250, 190);
        if (k.emptyPassesThrough) {
            EXPECT_TRUE(within(empty, behind)) << k.title;
        } else {
            EXPECT_TRUE(within(empty, h)) << k.title;
        }
        // The inner box at (20, 20) of the contained patcher.
        EXPECT_TRUE(within(reached(130, 130), h)) << k.title << ": the inner box";
        // The check before also holds when the holder itself takes the click. This one demands
        // that the click gets further, to a component inside it.
        EXPECT_NE(reached(130, 130), h) << k.title << ": the inner box's own component";
    }
}

TEST_F(BpatcherHolder, SetPatcherIsOfferedWhenEveryItemSharesAPatcherRole)
{
    ASSERT_NE(open({bpatcher("bp")}), nullptr);
    t_object *bp = box(p, "bp");
    struct Case {
        // Pairs of an item's role and its file name.
        std::vector<std::pair<std::string, std::string>> items;
        long accepts;
    };
    // One shared role is what counts, not the number of items: two patchers are accepted, while a
    // patcher with a help file is refused although each would do alone. No items at all are
    // refused too.
    const Case cases[] = {
        {{{"patcher", "a.kivpat"}}, 1},
        {{{"patcher", "a.kivpat"}, {"patcher", "b.kivpat"}}, 1},
        {{{"helpfile", "h.kivhelp"}}, 1},
        {{{"clipping", "c.kivpat"}}, 1},
        {{{"patcher", "a.kivpat"}, {"helpfile", "h.kivhelp"}}, 0},
        {{{"audiofile", "x.wav"}}, 0},
        {{}, 0},
    };
    for (const Case &k : cases) {
        // Made anew for each case, so that actions added to one drag are not counted in the next.
        Items items(k.items);
        EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(bp, sym("acceptsdrag_unlocked"), items.ob(), v)),
                  k.accepts);
        // The answer and the number of actions have to agree: one action when accepted, none when
        // refused. It is an assertion because action 0 is read next.
        ASSERT_EQ(jdrag_actioncount(items.ob()), k.accepts);
        if (k.accepts) {
            EXPECT_EQ(jdrag_getaction(items.ob(), 0)->description, "Set Patcher");
        }
    }
}

TEST_F(BpatcherHolder, APatcherDroppedSetsTheFileInOneUndoableStep)
{
    kivtest::ConsoleSink console;
    ASSERT_NE(open({bpatcher("bp")}), nullptr);
    t_object *bp = box(p, "bp");
    // The record made by bpatcher() has embed set to 1; this test starts from a box with it off.
    object_attr_setlong(bp, sym("embed"), 0);
    // The file holds two boxes and the bpatcher's own patcher one, so a count of 2 shows that the
    // file's content has come in.
    const std::string file = tree.write("other.kivpat",
                                        R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 100.0, 100.0], "boxes": [)" +
                                            gbox("a", 10, 10) + ", " + gbox("b", 10, 60) + R"(], "lines": []}})");
    Items items({{"patcher", file}});
    object_method(bp, sym("drag_replace"), items.ob(), 0L, v, nullptr);
    // The step is there as soon as the call returns. A dropped clipping, in the next test, has
    // none until the queue is served.
    EXPECT_EQ(undo_name(), "dragpatcher");
    EXPECT_EQ(jpatcher_get_count(jbox_get_object(bp)), 2) << console.texts().size();
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(object_attr_getsym(bp, sym("name")), sym("<none>"));
    // Undo takes the file's name away but leaves the box with a patcher to show, not with a null
    // one.
    EXPECT_NE(jbox_get_object(bp), nullptr);
    jpatchercontroller_redo(c->getController());
    EXPECT_EQ(jpatcher_get_count(jbox_get_object(bp)), 2);
}

TEST_F(BpatcherHolder, AClippingDroppedReplacesTheBoxAfterTheDrop)
{
    kivtest::ConsoleSink console;
    struct Case {
        const char *title;
        std::string clipping;
        long innerboxes;  // in the new box's patcher
    };
    // A plain box comes before the bpatcher, so taking simply the first box of the clipping would
    // fail. The clipped bpatcher holds a single inner box, hence the 1 expected.
    const std::string withBpatcher =
        R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 100.0, 100.0], "boxes": [)" + gbox("first", 0, 0) + ", " +
        bpatcher("clipped") + R"(], "lines": []}})";
    // With no bpatcher among its boxes the clipping goes in whole, so both boxes are counted in
    // the new patcher.
    const std::string plain =
        R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 100.0, 100.0], "boxes": [)" + gbox("only", 0, 0) + ", " +
        gbox("two", 0, 50) + R"(], "lines": []}})";
    const Case cases[] = {
        {"its first bpatcher", withBpatcher, 1},
        {"an embedded bpatcher named after it, holding its content", plain, 2},
    };
    for (const Case &k : cases) {
        ASSERT_NE(open({bpatcher("bp")}), nullptr);
        const std::string file = tree.write("clip.kivpat", k.clipping);
        {
            // The items live only in this block. By the time the queue is served below they are
            // gone, so the replacement has to work without them.
            Items items({{"clipping", file}});
            object_method(box(p, "bp"), sym("drag_replace"), items.ob(), 0L, v, nullptr);
            EXPECT_EQ(undo_name(), "") << k.title << ": not before the drop has ended";
        }
        // The replacement waits in the main thread's queue (the new box
        // may take the old one's place in memory: the step tells).
        ASSERT_TRUE(kivtest::serve_until([&] {
            sched_dequeue();
            return undo_name() == "dragpatcher";
        })) << k.title << "\n"
                                                                        << testing::PrintToString(console.texts());
        // Looked up again by id: the replacement took over the id "bp", while a pointer from
        // before the drop would no longer be good.
        t_object *now = box(p, "bp");
        EXPECT_EQ(object_classname(now), sym("bpatcher")) << k.title;
        EXPECT_EQ(jpatcher_get_count(jbox_get_object(now)), k.innerboxes) << k.title;
        // Two inner boxes mark the case of the plain clipping. Only there are the file's name and
        // embedding checked.
        if (k.innerboxes == 2) {
            EXPECT_EQ(object_attr_getsym(now, sym("name")), sym("clip.kivpat")) << k.title;
            EXPECT_EQ(object_attr_getlong(now, sym("embed")), 1) << k.title;
        }
    }
}

// The views onto a patcher.
long views_of(t_object *patcher)
{
    // Contained views on the list count as well as windows, so a caller compares with an earlier
    // count and does not expect a fixed number.
    long n = 0;
    for (t_object *view = jpatcher_get_firstview(patcher); view; view = patcherview_get_nextview(view))
        ++n;
    return n;
}

TEST_F(BpatcherHolder, ADoubleClickOverNothingInsideOpensAWindowOntoThePatcher)
{
    ASSERT_NE(open({bpatcher("bp")}), nullptr);
    t_object *bp = box(p, "bp");
    t_object *inner = jbox_get_object(bp);
    using Fn = void (*)(t_object *, t_object *, t_pt, long);
    // The look-up gives an untyped function, which is called here with the parameters listed in
    // Fn. They must match the method's own, or the call is undefined.
    auto dblclick = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(zgetfn(bp, sym("mousedoubleclick"))));
    ASSERT_NE(dblclick, nullptr);
    const long before = views_of(inner);
    dblclick(bp, v, t_pt{40, 30}, 0);  // on the inner box at (20, 20)
    EXPECT_EQ(views_of(inner), before) << "over a box inside";
    // The points are relative to the box. (150, 100) is still within its 200 by 120 but past the
    // inner box, which ends at (80, 50).
    dblclick(bp, v, t_pt{150, 100}, 0);
    EXPECT_EQ(views_of(inner), before + 1) << "over nothing inside";
    for (t_object *view = jpatcher_get_firstview(inner); view;) {
        // The next view is read before this one may be freed, since a freed view can no longer
        // lead on.
        t_object *next = patcherview_get_nextview(view);
        // Only a view that is its own top view is freed, which is the window just opened. The
        // contained view belongs to the bpatcher's canvas and has to stay.
        if (patcherview_get_topview(view) == view)
            object_free(view);
        view = next;
    }
}

// Marks that the main thread's queue has come to it (it runs in order).
bool s_queue_reached = false;
void queue_reached(t_object *, t_symbol *, long, t_atom *) { s_queue_reached = true; }

TEST_F(BpatcherHolder, AClippingDroppedOnABoxDeletedMeanwhileReplacesNothing)
{
    // The second box outlives the deletion and serves as the target of the marker queued below.
    ASSERT_NE(open({bpatcher("bp"), gbox("other", 10, 10)}), nullptr);
    const std::string file = tree.write("clip.kivpat", R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 100.0, 100.0], "boxes": [)" +
                                                           gbox("only", 0, 0) + R"(], "lines": []}})");
    {
        Items items({{"clipping", file}});
        object_method(box(p, "bp"), sym("drag_replace"), items.ob(), 0L, v, nullptr);
    }
    // The queue has not been served since the drop, so the replacement is still waiting when its
    // box goes.
    jpatcher_deleteobj(p, box(p, "bp"));
    // The flag outlives a test, so a repeated run in the same process would otherwise start with
    // it set.
    s_queue_reached = false;
    // Queued after the replacement and therefore run after it. Once the marker is reached the
    // replacement has had its turn, and only then does finding nothing changed prove anything.
    ASSERT_NE(defer_low_typed<queue_reached>(box(p, "other"), nullptr, 0, nullptr), nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] {
        sched_dequeue();
        return s_queue_reached;
    }));
    EXPECT_EQ(box(p, "bp"), nullptr) << "no box took its place";
    EXPECT_EQ(undo_name(), "");
    // The remaining box is "other".
    EXPECT_EQ(jpatcher_get_count(p), 1);
}

}  // namespace
