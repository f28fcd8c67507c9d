// Box geometry: inlet and outlet placement, the size rules, the
// right-to-left order of an outlet's connections, connection tests,
// z-order inside layers and the box path.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/jboxgeom.h"
#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/outlet.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/console_sink.h"
#include "tests/patcher/noprototypes.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Printing with %g makes the comparison textual: whole numbers lose their decimals (7.0 gives
// "7"), 0.8 stays "0.8", and differences past six significant digits vanish.
std::string rect_text(const t_rect &r)
{
    char text[128];
    std::snprintf(text, sizeof text, "%g %g %g %g", r.x, r.y, r.width, r.height);
    return text;
}

// The record is cut off at 255 characters by snprintf rather than overrunning the buffer, so ids
// passed here have to stay short or the JSON ends up broken.
std::string box_json(const char *id, double x, double y, double w, double h, long ins, long outs)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  R"({"id":"%s","numinlets":%ld,"numoutlets":%ld,"patching_rect":[%g,%g,%g,%g]})", id, ins, outs,
                  x, y, w, h);
    return text;
}

// The walk starts at the patcher's first object, which is the backmost box, so the ids come out
// back to front. An empty patcher gives an empty vector.
std::vector<std::string> ids_in_order(t_object *p)
{
    std::vector<std::string> ids;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        ids.push_back(jbox_of(b)->id->s_name);
    return ids;
}

// The counter lives as long as the program and is never reset, so a test has to take its value
// beforehand and compare against that.
long &oksize_calls()
{
    static long calls = 0;
    return calls;
}

// Accepts every size and counts the calls.
long oksize(TestBox *, t_rect *, t_symbol *)
{
    ++oksize_calls();
    return 0;
}

// The static initialiser registers the class on the first call only; later calls find it made and
// do nothing. The cast to void keeps the otherwise unread variable from raising a warning.
void oksize_class()
{
    static bool made = [] {
        classbuild<TestBox>(testbox_class("oksizebox", 0)).addmethod<oksize, A_CANT>("oksize");
        return true;
    }();
    (void)made;
}

}  // namespace

TEST(BoxPlacement, InletsAndOutletsSitWhereTheRulesPutThem)
{
    struct Case {
        double width;
        long ins, outs, n;
        bool outlet;
        const char *expected;  // left top width height
    };
    // For a box 100 wide with four inlets the insets of 6 and the inlet width of 7 leave 100 - 12
    // - 7 = 81, so the left edges step by 81 / 3 = 27: 6, 33, 60, 87. Each inlet or outlet is 8
    // high and centred on its edge, hence top -4 for inlets and 22 - 4 = 18 for outlets. In the
    // narrow boxes the inset and width shrink, and eight outlets 4 wide overlap in 30.
    const Case cases[] = {
        {100, 1, 0, 0, false, "6 -4 7 8"},
        {100, 4, 0, 0, false, "6 -4 7 8"},
        {100, 4, 0, 1, false, "33 -4 7 8"},
        {100, 4, 0, 2, false, "60 -4 7 8"},
        {100, 4, 0, 3, false, "87 -4 7 8"},
        {12, 1, 0, 0, false, "3 -4 6 8"},
        {8, 1, 0, 0, false, "0.8 -4 6 8"},
        {30, 1, 8, 0, true, "0 18 4 8"},
        {30, 1, 8, 1, true, "3 18 4 8"},
        {30, 1, 8, 7, true, "27 18 4 8"},
    };
    Patcher p;
    for (const Case &c : cases) {
        // Every round uses the same id, and the box is freed at the end of the round before the
        // next one is made.
        IoBox *x = iobox_make(p, box_json("obj-9", 0, 0, c.width, 22, c.ins, c.outs));
        t_rect r{};
        ASSERT_EQ(jbox_ioplacement(jb(x), nullptr, c.n, &r, nullptr, c.outlet), 0);
        EXPECT_EQ(rect_text(r), c.expected) << c.width << " wide, number " << c.n;
        object_free(x);
    }
    IoBox *x = iobox_make(p, box_json("obj-9", 0, 0, 100, 22, 2, 1));
    // The rectangle starts with recognisable values, so that a refused call can be seen to leave
    // it untouched.
    t_rect r{1, 2, 3, 4};
    double radius = 0;
    // Two inlets are numbered 0 and 1, which makes 2 the first number out of range.
    EXPECT_EQ(jbox_ioplacement(jb(x), nullptr, 2, &r, &radius, 0), -1) << "beyond the inlets";
    EXPECT_EQ(rect_text(r), "1 2 3 4");
    EXPECT_EQ(jbox_ioplacement(jb(x), nullptr, 0, &r, &radius, 1), 0);
    EXPECT_EQ(radius, 3.0);
    // Each extra inlet keeps its left edge for the connection order.
    EXPECT_EQ(static_cast<t_inlet *>(jbox_getinlet(jb(x), 1))->i_offset, 87);
}

// The limits a class gives its boxes' "patching_size" bound every size
// set, each one alone or both, and a limit of more numbers than two
// bounds by its first two.
TEST(BoxSize, TheClassesLimitsBoundEverySize)
{
    // The width and height are bounded separately: 5 by 100 under "limitsboth" becomes 20 by 40,
    // the width raised and the height lowered. With only a maximum, the width of 5 still rises to
    // 10, the general minimum for boxes. In "limitslong" 5 by 500 becomes 30 by 60, and the
    // trailing numbers have no effect.
    const struct {
        const char *name, *min, *max;
        double w, h;
        const char *expected;
    } cases[] = {
        {"limitsboth", "20. 15.", "50. 40.", 5, 100, "0 0 20 40"},
        {"limitsboth", "20. 15.", "50. 40.", 80, 30, "0 0 50 30"},
        {"limitsmax", nullptr, "50. 40.", 5, 100, "0 0 10 40"},
        {"limitsmin", "30. 25.", nullptr, 300, 5, "0 0 300 25"},
        {"limitslong", "30. 25. 7. 8.", "60. 60. 1. 1.", 5, 500, "0 0 30 60"},
    };
    Patcher p;
    TestView *v = view_new(p);
    jpatcher_of(p)->visviews = 1;  // boxes lay out at once
    for (const auto &c : cases) {
        // Classes stay registered, and the first two rows share one, so it is built only when not
        // found. A null limit means the class gets no such setting at all.
        if (!class_getifloaded(gensym("box"), gensym(c.name))) {
            t_kivclass *k = testbox_class(c.name, 0);
            if (c.min)
                class_attr_addattr_parse(k, "patching_size", "min", gensym("float64"), 0, c.min);
            if (c.max)
                class_attr_addattr_parse(k, "patching_size", "max", gensym("float64"), 0, c.max);
        }
        TestBox *x = testbox_new(c.name, p);
        ASSERT_NE(x, nullptr) << c.name;
        // A size outside the limits is not an error: the call returns 0 and the bounded size shows
        // only when the rectangle is read back.
        EXPECT_EQ(jbox_setrect(jb(x), gensym("patching_rect"), 0, 0, c.w, c.h), 0);
        t_rect r{};
        jbox_getrect(jb(x), gensym("patching_rect"), &r);
        EXPECT_EQ(rect_text(r), c.expected) << c.name << " " << c.w << " x " << c.h;
        object_free(x);
    }
    view_free(v, p);
}

TEST(BoxSize, MinimumSizeAndPureMovesOfReadyBoxes)
{
    Patcher p;
    TestView *v = view_new(p);
    jpatcher_of(p)->visviews = 1;  // boxes lay out at once
    // The record asks for 5 by 3, so the minimum has to be applied while the box is being made,
    // before any call sets its size.
    IoBox *x = iobox_make(p, box_json("obj-1", 10, 10, 5, 3, 1, 1));
    t_rect r{};
    jbox_getrect(jb(x), gensym("patching_rect"), &r);
    EXPECT_EQ(rect_text(r), "10 10 10 10") << "raised to the minimum of 10 by 10";
    EXPECT_EQ(jbox_setrect(jb(x), gensym("patching_rect"), 40, 50, 30, 20), 0);
    jbox_getrect(jb(x), gensym("patching_rect"), &r);
    EXPECT_EQ(rect_text(r), "40 50 30 20");
    EXPECT_EQ(jbox_setrect(jb(x), gensym("rect"), 0, 0, 1, 1), -1) << "another kind does nothing";
    // The left and top edges belong to the box and the right edge does not: it covers x from 40 up
    // to, but not including, 40 + 30 = 70.
    EXPECT_EQ(jbox_intersectspt(jb(x), gensym("patching_rect"), t_pt{40, 50}), 1);
    EXPECT_EQ(jbox_intersectspt(jb(x), gensym("patching_rect"), t_pt{70, 50}), 0);
    // A pure move of a ready box never asks the class; a new size does.
    oksize_class();
    TestBox *t = testbox_new("oksizebox", p);
    // This settles the size at 40 by 40 before the counter is read; without it the next call might
    // change the size as well as the position.
    jbox_setrect(jb(t), gensym("patching_rect"), 0, 0, 40, 40);
    long before = oksize_calls();
    jbox_setrect(jb(t), gensym("patching_rect"), 30, 30, 40, 40);
    EXPECT_EQ(oksize_calls(), before);
    jbox_setrect(jb(t), gensym("patching_rect"), 30, 30, 50, 40);
    EXPECT_EQ(oksize_calls(), before + 1);
    t_rect got{};
    jbox_getrect(jb(t), gensym("patching_rect"), &got);
    EXPECT_EQ(rect_text(got), "30 30 50 40");
    jpatcher_of(p)->visviews = 0;
    view_free(v, p);
}

TEST(BoxOrder, AnOutletServesRightToLeftThenLowerFirst)
{
    // The log is shared between tests, so entries left by earlier ones have to go before the exact
    // comparison below.
    io_log().clear();
    Patcher p;
    IoBox *src = iobox_make(p, box_json("obj-1", 0, 0, 60, 22, 1, 1));
    IoBox *left = iobox_make(p, box_json("obj-2", 50, 100, 60, 22, 1, 1));
    IoBox *right = iobox_make(p, box_json("obj-3", 200, 100, 60, 22, 1, 1));
    IoBox *upper = iobox_make(p, box_json("obj-4", 300, 100, 60, 22, 2, 1));
    // This box has the same left edge and inlet count as the one above it, and both are connected
    // at inlet 1, so only the height on the page (180 against 100) can decide between them.
    IoBox *lower = iobox_make(p, box_json("obj-5", 300, 180, 60, 22, 2, 1));
    // Unsorted, the connection made last would be served first.
    ASSERT_NE(connect(p, ob(src), 0, ob(upper), 1), nullptr);
    ASSERT_NE(connect(p, ob(src), 0, ob(right), 0), nullptr);
    ASSERT_NE(connect(p, ob(src), 0, ob(lower), 1), nullptr);
    ASSERT_NE(connect(p, ob(src), 0, ob(left), 0), nullptr);
    outlet_int(jbox_getoutlet(jb(src), 0), 7);
    // Each entry reads as box id, inlet and value. The receiving inlets run from right to left,
    // with the tie at x 300 going to the lower box. Serving the newest connection first would have
    // given obj-2, obj-5, obj-3, obj-4 instead.
    EXPECT_EQ(io_log(), (std::vector<std::string>{"obj-5:1:7", "obj-4:1:7", "obj-3:0:7", "obj-2:0:7"}));
    // Moving a receiver re-sorts its source outlet.
    t_atom pos[2];
    // At x 500 the box that was leftmost lies to the right of the pair at 300, so it has to be
    // served first without any reconnecting.
    atom_setfloat(pos, 500);
    atom_setfloat(pos + 1, 100);
    object_attr_setvalueof(ob(left), gensym("patching_position"), 2, pos);
    io_log().clear();
    outlet_int(jbox_getoutlet(jb(src), 0), 1);
    EXPECT_EQ(io_log().front(), "obj-2:0:1");
}

TEST(BoxConnections, TestsOfOutletsAndInlets)
{
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 60, 22, 2, 2));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 50, 60, 22, 3, 0));
    struct Case {
        IoBox *dest, *src;
        long outlet, inlet, expected;
    };
    // Each row names the destination first, then the source. A -1 leaves that end unspecified,
    // which is accepted for one end but not for both. Valid numbers are outlets 0 and 1 of a and
    // inlets 0 to 2 of b. A box may not connect to itself, and b has no outlets to connect from.
    const Case cases[] = {
        {b, a, 0, 0, 1}, {b, a, 1, 2, 1}, {b, a, -1, -1, 0}, {b, a, 2, 0, 0}, {b, a, 0, 3, 0},
        {b, a, 0, -1, 1}, {b, a, -1, 1, 1}, {a, a, 0, 0, 0}, {a, b, 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jbox_outletcanconnecttoinlet(jb(c.dest), jb(c.src), c.outlet, c.inlet), c.expected)
            << c.outlet << " to " << c.inlet;
}

TEST(BoxZOrder, BoxesStayInTheirLayer)
{
    testbox_class("zbox", 0);
    {
        // The inner block ends this object's life as soon as the class is registered, before any
        // box is made.
        kivtest::NoPrototypes flags_alone;
        testbox_class("zbackbox", JBOX_FLAG_BACKGROUND);
    }
    Patcher p;
    // New boxes go first (to the back): the list is made back to front.
    TestBox *a = testbox_new("zbox", p);
    TestBox *g = testbox_new("zbackbox", p);
    TestBox *b = testbox_new("zbox", p);
    // The ids follow creation, so a is obj-1, g is obj-2 and b is obj-3. With g at the back, b
    // still precedes a because it was made later.
    jbox_sendtoback(jb(g));
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-2", "obj-3", "obj-1"}));
    EXPECT_EQ(jbox_sendtoback(jb(a)), 0);
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-2", "obj-1", "obj-3"})) << "behind the others only";
    EXPECT_EQ(jbox_canmovebackward(jb(a)), 0);
    // Being at the back of its layer already is not an error here: the call returns 0 and the
    // order stays. The increment and decrement calls further down return -1 in the same position.
    EXPECT_EQ(jbox_sendbackward(jb(a)), 0);
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-2", "obj-1", "obj-3"}));
    EXPECT_EQ(jbox_bringtofront(jb(g)), 0);
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-2", "obj-1", "obj-3"})) << "front of its layer";
    EXPECT_EQ(jbox_canmoveforward(jb(g)), 0);
    EXPECT_EQ(jbox_bringtofront(jb(a)), 0);
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-2", "obj-3", "obj-1"}));
    // This puts b directly in front of a, undoing the effect of the previous move.
    EXPECT_EQ(jbox_orderafter(jb(b), jb(a)), 0);
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-2", "obj-1", "obj-3"}));
    EXPECT_EQ(jbox_orderincrement(jb(b)), -1) << "already frontmost";
    EXPECT_EQ(jbox_orderdecrement(jb(g)), -1) << "already backmost";
    Patcher other;
    TestBox *c = testbox_new("zbox", other);
    EXPECT_EQ(jbox_orderbefore(jb(a), jb(c)), -1) << "another patcher";
}

TEST(BoxZOrder, MovesAskedForDuringAWalkWaitForTheQueue)
{
    testbox_class("zwalkbox", 0);
    Patcher p;
    TestBox *a = testbox_new("zwalkbox", p);
    testbox_new("zwalkbox", p);
    t_linklist *list = jpatcher_of(p)->boxlist;
    // Starting from -1 makes the later check for 0 fail if the callback never reaches the box.
    t_kiv_err during = -1;
    patcher_each<t_jbox>(list, [&](t_jbox *b) {
        if (b == jb(a))
            during = jbox_sendtoback(b);
    });
    EXPECT_EQ(during, 0);
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-2", "obj-1"})) << "not moved under the walker";
    // Serving the host runs the queued move, and only then does obj-1 come first.
    kiv_host_serve(-1);
    EXPECT_EQ(ids_in_order(p), (std::vector<std::string>{"obj-1", "obj-2"}));
}

TEST(BoxPath, IdsJoinedFromTheOutermostBox)
{
    testbox_class("pathbox", 0);
    Patcher top, sub;
    testbox_new("pathbox", top);
    TestBox *holder = testbox_new("pathbox", top);
    // The four extra boxes push the inner box's id to obj-5, so the two parts of the path cannot
    // be mistaken for each other.
    for (int i = 0; i < 4; ++i)
        testbox_new("pathbox", sub);
    TestBox *inner = testbox_new("pathbox", sub);
    // The link from a subpatcher to the box holding it is what the path follows upwards. The top
    // patcher has none, so the holder's own path is just its id.
    jpatcher_of(sub)->box = ob(holder);
    EXPECT_EQ(std::string(jbox_get_boxpath(jb(inner))->s_name), "obj-2::obj-5");
    EXPECT_EQ(std::string(jbox_get_boxpath(jb(holder))->s_name), "obj-2");
    // The link is taken away by hand before the patchers are destroyed, so that neither goes down
    // with it in place.
    jpatcher_of(sub)->box = nullptr;
}

TEST(BoxDrawParams, BorderFollowsTheBoxAndTheRestThePatcher)
{
    testbox_class("drawbox", 0);
    testbox_class("drawbox_noborder", JBOX_FLAG_NOBORDER);
    Patcher p;
    t_jboxdrawparams params{};
    jbox_getdrawparams(jb(testbox_new("drawbox", p)), nullptr, &params);
    EXPECT_EQ(params.d_inletheight, 8.0f);
    EXPECT_EQ(params.d_borderthickness, 1.0f);
    EXPECT_EQ(params.d_bordercolor.red, 146.0 / 255.0);
    // The same structure is passed again and still holds a thickness of 1 from the first box, so
    // the 0 below shows that the field is written and not merely skipped.
    jbox_getdrawparams(jb(testbox_new("drawbox_noborder", p)), nullptr, &params);
    EXPECT_EQ(params.d_borderthickness, 0.0f);
}
