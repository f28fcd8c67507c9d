// Hit testing, box queries, the next box by direction and snapping, on
// boxes of documents read from disk and a view with the settings they read.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "kiv/boxquery.h"
#include "kiv/hittest.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "patcher/jpatcher_internal.h"
#include "tests/patcher/hittest_testutil.h"
#include "tests/support/hitfuzz.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

// These checks pin the conventions the box searches rest on. A rectangle owns its left and top
// edges but not its right and bottom ones, and the rectangle tests answer -1 for true where the
// point tests answer 1, so callers must not compare the two kinds of result with each other.
TEST(Geometry, EdgesCornersAndSides)
{
    const t_rect r{10, 20, 30, 40};
    // The rectangle spans x 10 to 40 and y 20 to 60. Its corner (10, 20) is in, while x = 40 and y
    // = 60 are already out, so two boxes placed edge to edge never both claim a point.
    struct {
        double x, y;
        long in;
    } points[] = {{10, 20, 1}, {39.999, 59.999, 1}, {40, 30, 0}, {20, 60, 0}, {9.999, 30, 0}};
    for (const auto &p : points)
        EXPECT_EQ(jgraphics_ptinrect(p.x, p.y, r), p.in) << p.x << "," << p.y;

    // Rectangle b ends at x = 10 + 30 = 40, exactly where apart begins, so they share an edge and
    // no area. The one named overlapping starts at (39, 59) and covers just the last unit of b in
    // both directions.
    t_rect inside{15, 25, 0, 5}, b{10, 20, 30, 40}, apart{40, 20, 10, 10}, overlapping{39, 59, 100, 100};
    EXPECT_EQ(jgraphics_rectintersectsrect(&inside, &b), 0) << "a first rectangle of zero width never overlaps";
    EXPECT_EQ(jgraphics_rectintersectsrect(&apart, &b), 0) << "touching edges do not overlap";
    EXPECT_EQ(jgraphics_rectintersectsrect(&overlapping, &b), -1);

    // Containment, unlike overlap, accepts equal edges and empty rectangles. The failing rows
    // cross one edge at a time: left at 9.5, right at 15 + 25.5 = 40.5, top at 19, bottom at 25 +
    // 35.5 = 60.5; the last row lies wholly outside.
    struct {
        t_rect inner;
        long contained;
    } containment[] = {{{10, 20, 30, 40}, -1},  {{15, 25, 5, 5}, -1},   {{15, 25, 0, 0}, -1},
                       {{9.5, 25, 5, 5}, 0},    {{15, 25, 25.5, 5}, 0}, {{15, 19, 5, 5}, 0},
                       {{15, 25, 5, 35.5}, 0},  {{50, 70, 1, 1}, 0}};
    for (auto &c : containment)
        EXPECT_EQ(jgraphics_rectcontainsrect(&b, &c.inner), c.contained)
            << c.inner.x << "," << c.inner.y << " " << c.inner.width << "x" << c.inner.height;
    EXPECT_EQ(jgraphics_rectcontainsrect(nullptr, &b), 0);

    // The first two points are compared against the line through the last two, here the x axis
    // from (0, 0) to (10, 0). Their y values decide: 1 and 2 agree in sign, 1 and -2 do not, and 0
    // belongs to neither side.
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(0, 1, 5, 2, 0, 0, 10, 0), 1);
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(0, 1, 5, -2, 0, 0, 10, 0), 0);
    EXPECT_EQ(jgraphics_points_on_same_side_of_line(3, 0, 5, 2, 0, 0, 10, 0), 0) << "a point on the line";

    // Rounded corners: the middle bands are in whatever the radii; the
    // corner's very tip is out, a point inside the curve is in.
    const t_rect box{0, 0, 100, 50};
    EXPECT_EQ(jgraphics_ptinroundedrect(50, 0, 20, 20, box), 1);
    EXPECT_EQ(jgraphics_ptinroundedrect(0, 25, 20, 20, box), 1);
    // The two corner points are chosen well away from the curve: they give the same answers
    // whether 20 is read as the radius of the corner or as its full width, so this does not settle
    // which one it is.
    EXPECT_EQ(jgraphics_ptinroundedrect(0.5, 0.5, 20, 20, box), 0);
    EXPECT_EQ(jgraphics_ptinroundedrect(8, 8, 20, 20, box), 1);
    EXPECT_EQ(jgraphics_ptinroundedrect(100, 25, 20, 20, box), 0) << "outside the rectangle";
}

// Fixture for one patcher and one view. A test calls load() first, which sets p_, then changes
// flags or the selection on view_ and asks hit() again at the same points, so a changed answer
// comes from the changed state. State outside the fixture, such as hitbox_answer() and the
// application hooks, outlives a test and has to be put back.
class HitTests : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        // Both box classes are set up before any document that names them is loaded. Most tests
        // pair them because hitbox has a hittest and a mousedown of its own and iobox does not.
        hitbox_class();
        iobox_class();
        view_ = hitview_new();
        // Drops hooks an earlier test may have installed, since a preference they supply can
        // change what an inlet answers.
        patcher_set_app_hooks(nullptr);
    }
    void TearDown() override
    {
        object_free(view_);
        UndoDocuments::TearDown();
    }
    t_object *load(const std::vector<std::string> &boxes, const std::string &lines = "")
    {
        p_ = open("hits.kivpat", undodocument(boxes, lines));
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. A failed load is therefore reported and the test goes on with a null p_.
        EXPECT_NE(p_, nullptr);
        return p_;
    }
    t_object *v() { return &view_->ob; }
    // The code, box id and index that the patcher hit test gives.
    std::string hit(double x, double y)
    {
        // The code and index start at values that are no real answer, so an output left unwritten
        // shows up in the returned string instead of passing for a miss.
        unsigned code = 99;
        t_object *b = nullptr;
        long index = -5;
        EXPECT_EQ(jpatcher_hittest(p_, v(), &code, &b, &index, x, y), 0);
        std::string id = b ? jbox_get_id(b)->s_name : "-";
        // The index is added just for codes 2 (inlet) and 3 (outlet), giving strings such as "2 a
        // 0"; for the other codes it is left out and so not checked here.
        return std::to_string(code) + " " + id + (code == 2 || code == 3 ? " " + std::to_string(index) : "");
    }
    // The centre of inlet (outlet) i of the box in patcher coordinates.
    t_pt io_centre(const char *id, long i, bool outlet)
    {
        t_jbox *b = reinterpret_cast<t_jbox *>(box(p_, id));
        t_rect io{};
        EXPECT_EQ(jbox_ioplacement(b, nullptr, i, &io, nullptr, outlet ? 1 : 0), 0);
        // The placement is relative to the box's top left corner, so the patching rectangle's
        // origin is added. The result is right for the patching view and does not follow
        // presentation_rect.
        return t_pt{b->patching_rect.x + io.x + io.width / 2, b->patching_rect.y + io.y + io.height / 2};
    }
    HitView *view_ = nullptr;
    // The patcher of the latest load(); hit() and io_centre() use it without a check, so load()
    // must come first.
    t_object *p_ = nullptr;
};

// The same few points are asked under different view flags. Points in and out are centres of an
// inlet and an outlet of a, and (130, 115) and (330, 115) are the middles of the two boxes.
TEST_F(HitTests, InletsOutletsAndTheBoxItselfByViewState)
{
    load({hitrecord("hitbox", "a", 100, 100, 60, 30), hitrecord("iobox", "b", 300, 100, 60, 30)});
    t_pt in = io_centre("a", 0, false), out = io_centre("a", 0, true);
    EXPECT_EQ(hit(in.x, in.y), "2 a 0");
    EXPECT_EQ(hit(out.x, out.y), "3 a 0");
    EXPECT_EQ(hit(130, 115), "7 a") << "unlocked: the box to move";
    EXPECT_EQ(hit(500, 500), "0 -");

    view_->locked = 1;
    EXPECT_EQ(hit(in.x, in.y), "1 a") << "locked: no inlets, the object's own hittest";
    // This answer is shared by the hitbox objects and not reset by the fixture, so it is set back
    // to 1 before going on; otherwise later locked hit tests would be refused too.
    hitbox_answer() = 0;
    EXPECT_EQ(hit(130, 115), "0 -") << "the object's hittest refused; nothing else is under the point";
    hitbox_answer() = 1;
    EXPECT_EQ(hit(330, 115), "1 b") << "no hittest of its own: its rounded rectangle";
    view_->locked = 0;
    view_->unlockedinteraction = 1;
    EXPECT_EQ(hit(in.x, in.y), "1 a") << "unlocked interaction behaves as locked";
    view_->unlockedinteraction = 0;

    // Presentation: no inlets or outlets anywhere.
    t_object *a = box(p_, "a");
    object_attr_setlong(a, gensym("presentation"), 1);
    // The presentation rectangle equals the patching one, so the inlet's point still lies on the
    // box. What changes the answer from "2 a 0" to "7 a" is the view, not the position.
    ASSERT_EQ(set_text(a, "presentation_rect", "100 100 60 30"), 0);
    view_->presentation = 1;
    EXPECT_EQ(hit(in.x, in.y), "7 a");
    EXPECT_EQ(hit(330, 115), "0 -") << "b is not in the presentation";
}

// A box whose object is a patcher it holds (a subpatcher) answers for it
// in a locked view: the patcher's own "hittest" takes other arguments, and
// calling it as an object's ended the program.
TEST_F(HitTests, ABoxHoldingAPatcherAnswersForItWhenLocked)
{
    // Two ways to get such a box: p names its patcher in the text alone, q also carries the
    // patcher's contents in the record.
    load({hitrecord("newobj", "p", 100, 100, 60, 30, ", \"text\" : \"p inner\""),
          hitrecord("newobj", "q", 300, 100, 60, 30,
                    ", \"text\" : \"p held\", \"patcher\" : { \"boxes\" : [], \"lines\" : [] }")});
    // Guards the premise. If the object were not a patcher, the locked hit tests below could pass
    // without ever reaching the case in question.
    ASSERT_TRUE(jpatcher_is_patcher(jbox_get_object(box(p_, "p"))));
    view_->locked = 1;
    EXPECT_EQ(hit(130, 115), "1 p");
    EXPECT_EQ(hit(330, 115), "1 q");
}

TEST_F(HitTests, MarginsAutolockAndZoom)
{
    load({hitrecord("hitbox", "a", 100, 100, 60, 30), hitrecord("iobox", "b", 300, 100, 60, 30)});
    unsigned code = 99;
    // Unlocked: 3 units around a selected box, none around another.
    EXPECT_EQ(hit(97.5, 115), "0 -");
    hitview_select(view_, {box(p_, "a")});
    // Box a starts at x = 100. The point 97.5 is 2.5 units off and inside the margin of 3, while
    // 96.5 is 3.5 units off and outside it.
    EXPECT_EQ(hit(97.5, 115), "7 a");
    EXPECT_EQ(hit(96.5, 115), "0 -");
    hitview_select(view_, {});
    // Autolock: 6 units around any box; an unselected box that operates
    // with the mouse is operated and offers no inlets.
    view_->autolockunselected = 1;
    // Here 94.5 is 5.5 units left of the box, inside the wider margin of 6, with nothing selected.
    EXPECT_EQ(hit(94.5, 115), "7 a");
    EXPECT_EQ(hit(330, 115), "7 b") << "no mousedown: exempt, edited";
    t_pt in = io_centre("a", 0, false);
    // Asks the box directly rather than through the patcher, so no search among boxes takes part
    // and the code is the box's own answer. The index output may be null.
    jbox_hittest(box(p_, "a"), v(), 0, &code, nullptr, in.x, in.y + 1);
    EXPECT_EQ(code, 1u);
    hitview_select(view_, {box(p_, "a")});
    EXPECT_EQ(hit(in.x, in.y), "2 a 0") << "a selected one offers its inlets";
    // Autolock and the selection are both cleared so that their margins cannot blur the inlet
    // tolerance measured next.
    view_->autolockunselected = 0;
    hitview_select(view_, {});

    // The inlet's tolerance: 2 units either side at zoom 1, 1.5 at zoom 2.
    t_jbox *a = reinterpret_cast<t_jbox *>(box(p_, "a"));
    t_rect io{};
    jbox_ioplacement(a, nullptr, 0, &io, nullptr, 0);
    double right = a->patching_rect.x + io.x + io.width;
    double y = a->patching_rect.y + io.y + io.height / 2;
    // The probe at 1.9 lies between the two tolerances: within 2 at zoom 1, beyond 1.5 at zoom 2.
    // At zoom 2 a probe at 1.4 then shows that the tolerance has shrunk rather than vanished.
    jbox_hittest(box(p_, "a"), v(), 0, &code, nullptr, right + 1.9, y);
    EXPECT_EQ(code, 2u);
    view_->zoomfactor = 2;
    jbox_hittest(box(p_, "a"), v(), 0, &code, nullptr, right + 1.9, y);
    EXPECT_NE(code, 2u);
    jbox_hittest(box(p_, "a"), v(), 0, &code, nullptr, right + 1.4, y);
    EXPECT_EQ(code, 2u);
}

// Answers 1 for this one preference and 0 for other names, so whatever else the library asks for
// reads as off.
long prioritize_cords(const char *name) { return std::string(name) == "prioritizepatchlines" ? 1 : 0; }

TEST_F(HitTests, PrioritizedCordsTakeThePointAboveTheBox)
{
    load({hitrecord("hitbox", "a", 100, 100, 60, 30)});
    t_pt in = io_centre("a", 0, false);
    unsigned code = 0;
    // The box's top is at 100, so 99.5 is half a unit above it, where just the inlet's tolerance
    // can answer. That strip is what a cord arriving at the inlet competes for.
    jbox_hittest(box(p_, "a"), v(), 0, &code, nullptr, in.x, 99.5);
    EXPECT_EQ(code, 2u) << "the tolerance reaches above the box";
    patcher_app_hooks hooks{};
    hooks.preference_long = prioritize_cords;
    patcher_set_app_hooks(&hooks);
    jbox_hittest(box(p_, "a"), v(), 0, &code, nullptr, in.x, 99.5);
    // The code still holds 2 from the call before, so reading 0 proves that a miss is written out
    // and not left as it was.
    EXPECT_EQ(code, 0u);
    jbox_hittest(box(p_, "a"), v(), 0x8, &code, nullptr, in.x, 99.5);
    EXPECT_EQ(code, 2u) << "Option inverts the preference";
    // Taken out again at once: the model tests further down do not use this fixture, so its SetUp
    // would not clear the hooks for them.
    patcher_set_app_hooks(nullptr);
}

TEST_F(HitTests, WhichBoxIsTriedFirst)
{
    // A document lists its boxes front to back.
    load({hitrecord("iobox", "front", 150, 150, 100, 100), hitrecord("iobox", "back", 100, 100, 100, 100),
          hitrecord("iobox", "hidden", 400, 100, 50, 50, ", \"hidden\" : 1"),
          hitrecord("iobox", "deaf", 400, 300, 50, 50, ", \"ignoreclick\" : 1"),
          hitrecord("iobox", "bg", 600, 100, 50, 50, ", \"background\" : 1"),
          hitrecord("iobox", "left", 700, 300, 20, 20), hitrecord("iobox", "right", 740, 300, 20, 20)});
    // Selecting boxes gives them the 3 unit margin that the left and right checks below depend on.
    // The hidden, deaf and bg boxes stay unselected.
    hitview_select(view_, {box(p_, "back"), box(p_, "front"), box(p_, "left"), box(p_, "right")});
    // Front covers 150 to 250 and back covers 100 to 200 on both axes, so (175, 175) lies in both
    // and z-order has to decide.
    EXPECT_EQ(hit(175, 175), "7 front") << "frontmost first";
    EXPECT_EQ(hit(425, 125), "0 -") << "hidden boxes are never the answer";
    EXPECT_EQ(hit(425, 325), "0 -") << "nor those that ignore clicks";
    EXPECT_EQ(hit(625, 125), "7 bg");
    object_attr_setlong(p_, gensym("bglocked"), 1);
    EXPECT_EQ(hit(625, 125), "0 -") << "nor background boxes behind a locked background";
    // Between two selected boxes, 2 units from each margin: the nearest by
    // distance first, the backmost on a tie.
    EXPECT_EQ(hit(730, 310), "0 -");
    // Box left ends at 720 and right begins at 740. The points 722 and 738 are each 2 units from
    // one box and 18 from the other, while 730 is 10 from both and so beyond either margin.
    EXPECT_EQ(hit(722, 310), "7 left");
    EXPECT_EQ(hit(738, 310), "7 right");

    // Nearest box and z-order on their own.
    std::vector<t_atom> all(3);
    // The three are put in an order that is neither front to back nor back to front, so the sorts
    // below have to move something.
    atom_setobj(&all[0], box(p_, "front"));
    atom_setobj(&all[1], box(p_, "left"));
    atom_setobj(&all[2], box(p_, "back"));
    t_object *nearest = nullptr;
    EXPECT_EQ(jpatcher_nearestbox(p_, nullptr, 3, all.data(), &nearest, 160, 160), 0);
    EXPECT_EQ(nearest, box(p_, "front"));
    // The variable still holds front from the search before, so this also shows that a search
    // finding nothing clears the output.
    EXPECT_EQ(jpatcher_nearestbox(p_, nullptr, 3, all.data(), &nearest, 1e6, 1e6), 0);
    EXPECT_EQ(nearest, nullptr) << "nothing 1e5 units away";
    // With 0 the array is sorted in place from back to front, with 1 from front to back. The
    // document lists front, then back, then left, so back to front gives left, back, front.
    EXPECT_EQ(jpatcher_sortboxes_byzorder(p_, 0, 3, all.data()), 0);
    EXPECT_EQ(atom_getobj(&all[0]), box(p_, "left"));
    EXPECT_EQ(atom_getobj(&all[1]), box(p_, "back"));
    EXPECT_EQ(atom_getobj(&all[2]), box(p_, "front"));
    EXPECT_EQ(jpatcher_sortboxes_byzorder(p_, 1, 3, all.data()), 0);
    EXPECT_EQ(atom_getobj(&all[0]), box(p_, "front"));
    EXPECT_EQ(jpatcher_sortboxes_byzorder(nullptr, 0, 3, all.data()), -1);
    // Without a view there is no state to test against, and the call fails with -1 before any of
    // the null outputs matter.
    EXPECT_EQ(jpatcher_hittest(p_, nullptr, nullptr, nullptr, nullptr, 0, 0), -1);
}

// Boxes moved in z-order, moved away, deleted and made between hit tests.
TEST_F(HitTests, TheAnswerFollowsTheBoxList)
{
    // The steps build on one another and each is followed by a hit test at the same point. An
    // answer or box order kept from the previous hit test would show here as a stale id, so the
    // order of the steps matters.
    load({hitrecord("iobox", "front", 150, 150, 100, 100), hitrecord("iobox", "back", 100, 100, 100, 100)});
    EXPECT_EQ(hit(175, 175), "7 front");
    ASSERT_EQ(jbox_bringtofront(reinterpret_cast<t_jbox *>(box(p_, "back"))), 0);
    EXPECT_EQ(hit(175, 175), "7 back");
    t_rect away{500, 500, 40, 40};
    ASSERT_EQ(jbox_set_patching_rect(box(p_, "back"), &away), 0);
    EXPECT_EQ(hit(175, 175), "7 front");
    jpatcher_deleteobj(p_, box(p_, "front"));
    EXPECT_EQ(hit(175, 175), "0 -");
    ASSERT_NE(iobox_make(p_, R"({"id":"late","patching_rect":[160,160,40,40]})"), nullptr);
    EXPECT_EQ(hit(175, 175), "7 late");
    // The box moved earlier is still found at its new place after another was deleted and a new
    // one made.
    EXPECT_EQ(hit(520, 520), "7 back");
    // Into the presentation (at its patching rectangle) and out again.
    view_->presentation = 1;
    EXPECT_EQ(hit(175, 175), "0 -");
    object_attr_setlong(box(p_, "late"), gensym("presentation"), 1);
    EXPECT_EQ(hit(175, 175), "7 late");
    object_attr_setlong(box(p_, "late"), gensym("presentation"), 0);
    EXPECT_EQ(hit(175, 175), "0 -");
}

// A plug-in may write a box's rectangle fields itself, telling no one: the
// next hit test sees the box where it now is, in either view.
TEST_F(HitTests, ARectangleWrittenDirectlyIsHitAtItsNewPlace)
{
    // The setters are bypassed on purpose below. Whatever the hit test keeps between calls must
    // therefore be checked against the rectangle fields themselves, not renewed on notification
    // alone.
    load({hitrecord("iobox", "front", 150, 150, 100, 100), hitrecord("iobox", "back", 100, 100, 100, 100)});
    EXPECT_EQ(hit(175, 175), "7 front");
    EXPECT_EQ(hit(420, 420), "0 -");
    auto *front = reinterpret_cast<t_jbox *>(box(p_, "front"));
    front->patching_rect = t_rect{400, 400, 50, 50};
    EXPECT_EQ(hit(420, 420), "7 front") << "moved onto the point";
    EXPECT_EQ(hit(175, 175), "7 back") << "moved off the point it covered";
    // The box now spans x 400 to 410, so 405 stays in and 430, which was inside the former width
    // of 50, drops out.
    front->patching_rect.width = 10;
    EXPECT_EQ(hit(405, 420), "7 front");
    EXPECT_EQ(hit(430, 420), "0 -") << "narrowed";
    // Membership of the presentation is written directly as well, so neither the flag nor the
    // rectangle comes with a notification.
    front->presentation = 1;
    front->presentation_rect = t_rect{0, 0, 20, 20};
    view_->presentation = 1;
    EXPECT_EQ(hit(10, 10), "7 front");
    front->presentation_rect.x = 600;
    EXPECT_EQ(hit(10, 10), "0 -");
    EXPECT_EQ(hit(610, 10), "7 front");
}

TEST_F(HitTests, CordsAreAskedInCordListOrder)
{
    load({hitrecord("iobox", "a", 100, 100, 60, 30), hitrecord("iobox", "b", 100, 300, 60, 30)});
    ASSERT_NE(connect(p_, box(p_, "a"), 0, box(p_, "b"), 0), nullptr);
    // Line and value start with a wrong object and a nonzero number, so the checks show that both
    // are cleared when no cord answers. The point lies between the bottom of a at 130 and the top
    // of b at 300.
    t_object *line = box(p_, "a");
    long value = 7;
    EXPECT_EQ(jpatcher_hittest_line(p_, v(), &line, &value, 105, 200), 0);
    EXPECT_EQ(line, nullptr) << "cords that cannot answer are passed over";
    EXPECT_EQ(value, 0);
    EXPECT_EQ(jpatcher_windowalreadyopen("hits.kivpat", 0), nullptr);
}

// The queries filter an array of boxes in place: those that pass move to the front in their old
// order and n becomes their count. The array is spent after each query, which is why n =
// all(boxes) comes before the next one.
TEST_F(HitTests, QueriesKeepTheBoxesInOrder)
{
    load({hitrecord("iobox", "a", 100, 100, 60, 30, ", \"presentation\" : 1"), hitrecord("iobox", "b", 100, 300, 60, 30),
          hitrecord("hitbox", "c", 300, 100, 60, 30, ", \"presentation\" : 1")});
    // Joins the ids of the first n boxes, so one string compare checks both which boxes were kept
    // and their order.
    auto ids = [&](long n, t_atom *av) {
        std::string s;
        for (long i = 0; i < n; ++i)
            s += jbox_get_id(static_cast<t_object *>(atom_getobj(av + i)))->s_name;
        return s;
    };
    auto all = [&](std::vector<t_atom> &v) {
        v.resize(3);
        for (int i = 0; i < 3; ++i)
            atom_setobj(&v[i], box(p_, std::string(1, static_cast<char>('a' + i)).c_str()));
        return 3L;
    };
    std::vector<t_atom> boxes;
    long n = all(boxes);
    t_atom zero;
    atom_setlong(&zero, 0);
    // The arguments after the attribute are the operator and the negate flag. Operator 0 is
    // equality, so negating it against 0 keeps a and c, whose attribute is 1, and drops b.
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("presentation"), 0, 1, 1, &zero, &n, boxes.data()), 0);
    EXPECT_EQ(ids(n, boxes.data()), "ac") << "negated equality with 0: the boxes in the presentation";

    ConsoleSink console;
    n = all(boxes);
    t_atom rect[4];
    for (auto &a : rect)
        atom_setfloat(&a, 1000);
    // Four values match the four numbers of a rectangle, so the count check passes and the
    // ordering operator is reached. It cannot order arrays: it posts a message, keeps no box and
    // still returns 0.
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("patching_rect"), -1, 0, 4, rect, &n, boxes.data()), 0);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(console.contains("jpatcher_queryattr: can't test array attr in this way"));
    // Cleared so that the empty check after the next query sees that query's output alone.
    console.clear();
    n = all(boxes);
    // One value against four numbers is settled by the count before the operator is looked at,
    // hence no message this time.
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("patching_rect"), -1, 0, 1, rect, &n, boxes.data()), 0);
    EXPECT_EQ(n, 0) << "a count mismatch is false";
    EXPECT_TRUE(console.texts().empty());
    n = all(boxes);
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("patching_rect"), -1, 1, 1, rect, &n, boxes.data()), 0);
    EXPECT_EQ(n, 3) << "with negate a mismatch counts as true";
    n = all(boxes);
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("presentation"), 5, 0, 1, &zero, &n, boxes.data()), 0);
    EXPECT_TRUE(console.contains("jpatcher_queryattr: unknown attr_op"));
    t_atom one;
    atom_setlong(&one, 1);
    n = all(boxes);
    // Operator 1 keeps boxes whose value is at least the given one: 1 passes for a and c, 0 fails
    // for b.
    EXPECT_EQ(jpatcher_queryattr(p_, gensym("presentation"), 1, 0, 1, &one, &n, boxes.data()), 0);
    EXPECT_EQ(ids(n, boxes.data()), "ac") << "not less than 1";

    n = all(boxes);
    EXPECT_EQ(jpatcher_understands(p_, gensym("hittest"), &n, boxes.data()), 0);
    EXPECT_EQ(ids(n, boxes.data()), "c");
    n = all(boxes);
    EXPECT_EQ(jpatcher_boxverticalposition(p_, 1, 1, &n, boxes.data(), 200), 0);
    EXPECT_EQ(ids(n, boxes.data()), "ac");
    n = all(boxes);
    // The value 130 is exactly the bottom edge of a and c, which fixes the boundary case: touching
    // the line does not drop a box.
    EXPECT_EQ(jpatcher_boxverticalposition(p_, 0, 0, &n, boxes.data(), 130), 0);
    EXPECT_EQ(ids(n, boxes.data()), "abc") << "bottom 130 is not below 130";
    n = all(boxes);
    t_rect area{0, 0, 200, 200};
    EXPECT_EQ(jpatcher_rectintersectsboxrect(p_, &area, gensym("patching_rect"), &n, boxes.data()), 0);
    EXPECT_EQ(ids(n, boxes.data()), "a");
    n = all(boxes);
    EXPECT_EQ(jpatcher_outletcanconnect(p_, box(p_, "a"), 0, &n, boxes.data()), 0);
    EXPECT_EQ(ids(n, boxes.data()), "bc") << "not to itself";

    // Connectable inlets between two guide lines (a wedge opening down).
    n = all(boxes);
    // The guide lines run from (130, 150) to (0, 400) and to (260, 400). At the top of b, y = 300,
    // they are at x = 52 and x = 208, and b from 100 to 160 fits between them. Box c, at y 100 to
    // 130, lies above the wedge's tip.
    EXPECT_EQ(jpatcher_hasconnectableinletbetweenlines(p_, nullptr, box(p_, "a"), 0, &n, boxes.data(), 130, 400,
                                                       130, 150, 0, 400, 130, 150, 260, 400),
              0);
    EXPECT_EQ(ids(n, boxes.data()), "b");

    long none = 0;
    EXPECT_EQ(jpatcher_understands(nullptr, gensym("x"), &n, boxes.data()), -1);
    // An empty list is no error: the call succeeds and the count stays 0. A null patcher, by
    // contrast, gives -1.
    EXPECT_EQ(jpatcher_understands(p_, gensym("x"), &none, boxes.data()), 0);
    EXPECT_EQ(none, 0);
}

TEST_F(HitTests, TheNextBoxByDirection)
{
    // Box A spans x 200 to 300 and y 200 to 250. The others are placed so that the nearest box and
    // the right answer differ, which makes the rule for choosing visible.
    load({hitrecord("iobox", "A", 200, 200, 100, 50), hitrecord("iobox", "below_far", 220, 400, 50, 20),
          hitrecord("iobox", "below_near_aside", 400, 270, 50, 20), hitrecord("iobox", "up_near", 500, 150, 30, 20),
          hitrecord("iobox", "up_far", 320, 60, 30, 20), hitrecord("iobox", "beside", 320, 220, 30, 40)});
    auto next = [&](long d) {
        t_object *out = nullptr;
        EXPECT_EQ(jpatcher_findnextbox(p_, nullptr, box(p_, "A"), d, 0, nullptr, &out), 0);
        return out ? std::string(jbox_get_id(out)->s_name) : "-";
    };
    // Box below_near_aside is just 20 units under A but starts at x = 400, past A's right edge.
    // Box below_far is 150 units under A and spans 220 to 270, within A's width.
    EXPECT_EQ(next(JPATCHER_NEXT_DOWN), "below_far") << "overlapping horizontally wins over nearer";
    // Neither upper box overlaps A horizontally. The bottom of up_near is 30 units above A and
    // that of up_far 120, although up_far is much closer sideways.
    EXPECT_EQ(next(JPATCHER_NEXT_UP), "up_near") << "the smallest vertical distance, not the nearest sideways";
    EXPECT_EQ(next(JPATCHER_NEXT_RIGHT), "beside");
    EXPECT_EQ(next(JPATCHER_NEXT_LEFT), "-");
    // A box beside A reaching lower than A's bottom counts as below.
    ASSERT_EQ(set_text(box(p_, "below_far"), "patching_rect", "900 600 50 20"), 0);
    // The height grows from 40 to 60, so the box ends at 280, 30 units past A's bottom at 250,
    // though it starts above that bottom. The two real candidates are moved far off so that this
    // one can win.
    ASSERT_EQ(set_text(box(p_, "beside"), "patching_rect", "320 220 30 60"), 0);
    ASSERT_EQ(set_text(box(p_, "below_near_aside"), "patching_rect", "900 900 10 10"), 0);
    EXPECT_EQ(next(JPATCHER_NEXT_DOWN), "beside");
}

TEST_F(HitTests, SnappingToGridBoxesAndCords)
{
    load({hitrecord("iobox", "a", 100, 100, 60, 30), hitrecord("iobox", "b", 103, 300, 60, 30),
          hitrecord("iobox", "far", 2000, 100, 60, 30), hitrecord("iobox", "c", 300, 100, 60, 30, ", \"numinlets\" : 3"),
          hitrecord("iobox", "d", 300, 400, 60, 30), hitrecord("iobox", "e", 300, 50, 60, 30)});
    jpatcher_set_gridsize(p_, 15, 15);
    reinterpret_cast<t_jpatcher *>(p_)->gridsize[1] = 0;  // the attribute keeps steps above 1
    // Halves round away from zero on both sides: 7.5 / 15 = 0.5 goes up to 15 and -7.5 goes down
    // to -15, while 22.4 is 1.49 steps and falls back to 15.
    struct {
        double in, out;
    } grid[] = {{7.4, 0}, {7.5, 15}, {-7.5, -15}, {22.4, 15}};
    for (const auto &g : grid) {
        double x = g.in, y = 3.3;
        jpatcher_snappointtogrid(p_, &x, &y);
        EXPECT_EQ(x, g.out) << g.in;
        EXPECT_EQ(y, 3.3) << "a step of 0 leaves the coordinate";
    }

    // Returns the id of the box snapped to, or "-", and leaves the resulting coordinate in *x. The
    // coordinate is set anew on each call, so one snap does not feed the next.
    auto snap = [&](double x0, long type, double tolerance, double *x) {
        double y = 200;
        *x = x0;
        t_object *b = jpatcher_snappointtoobject(p_, v(), x, &y, 0, nullptr, tolerance, 0, nullptr, type);
        return b ? std::string(jbox_get_id(b)->s_name) : "-";
    };
    double x = 0;
    // The tolerance includes its limit: 97 is exactly 3 from a's left edge at 100 and snaps, 96.99
    // is 3.01 away and does not, and then the coordinate is left alone.
    EXPECT_EQ(snap(97, JPATCHER_SNAP_LEFT, 3, &x), "a");
    EXPECT_EQ(x, 100);
    EXPECT_EQ(snap(96.99, JPATCHER_SNAP_LEFT, 3, &x), "-");
    EXPECT_EQ(x, 96.99);
    // The box's left edge at 2000 is 3 units away, well inside the tolerance of 5, so distance is
    // not what rules it out.
    EXPECT_EQ(snap(2003, JPATCHER_SNAP_LEFT, 5, &x), "-") << "a box outside the visible canvas never attracts";
    // The centre of a is 100 + 60 / 2 = 130 and that of b is 133. Both are within 3 units, and the
    // closer one is taken.
    EXPECT_EQ(snap(130, JPATCHER_SNAP_HCENTER, 3, &x), "a");
    // A type that names no edge or centre finds nothing, even with a tolerance wide enough to
    // reach several boxes.
    EXPECT_EQ(snap(0, 9, 1000, &x), "-");

    // Cords: c's inlets 1 and 2 from d below would run upward; from e above
    // downward and straight.
    t_object *up = connect(p_, box(p_, "d"), 0, box(p_, "c"), 1);
    t_object *c1 = connect(p_, box(p_, "e"), 0, box(p_, "c"), 1);
    t_object *c2 = connect(p_, box(p_, "e"), 0, box(p_, "c"), 2);
    t_object *c0 = connect(p_, box(p_, "e"), 0, box(p_, "c"), 0);
    ASSERT_TRUE(up && c1 && c2 && c0);
    long end = 5, dest = 5;
    double nx = 0, ny = 0, fx = 0, fy = 0;
    // The tolerance of 1000 takes distance out of the question, so the rules about direction,
    // index, exclusion and midpoints decide alone.
    jpatcher_snapobjecttoconnection(p_, box(p_, "c"), 0, nullptr, 3, 0, 1000, &end, &nx, &ny, &dest, &fx, &fy);
    EXPECT_EQ(end, 2) << "the larger index wins; index 0 never under rule 3";
    EXPECT_EQ(dest, 1);
    t_atom ex;
    atom_setobj(&ex, box(p_, "e"));
    // Excluding e removes its three cords at once. What remains is the cord from d, which would
    // run upward, so no cord is left and end becomes -1.
    jpatcher_snapobjecttoconnection(p_, box(p_, "c"), 1, &ex, 3, 0, 1000, &end, &nx, &ny, &dest, &fx, &fy);
    EXPECT_EQ(end, -1) << "the other box excluded; the upward cord never";
    double sx = 0, sy = 0, ex2 = 0, ey = 0;
    jpatchline_get_startpoint(c2, &sx, &sy);
    jpatchline_get_endpoint(c2, &ex2, &ey);
    // The midpoints are made from the cord's own ends, 10 units in from each, so the cord hardly
    // changes its course. It is the presence of midpoints, not their shape, that takes it out and
    // leaves inlet 1 as the largest index.
    ASSERT_EQ(set_text(c2, "midpoints", (std::to_string(sx) + " " + std::to_string(sy + 10) + " " + std::to_string(ex2) +
                                         " " + std::to_string(ey - 10)).c_str()),
              0);
    jpatcher_snapobjecttoconnection(p_, box(p_, "c"), 0, nullptr, 3, 0, 1000, &end, &nx, &ny, &dest, &fx, &fy);
    EXPECT_EQ(end, 1) << "a cord with midpoints never snaps";
    // The start of c2 can stand for that of c1 here, since both cords leave the same outlet of e.
    EXPECT_EQ(fy, sy) << "the far end is the other box's outlet";
    jpatcher_snapobjecttoconnection(p_, box(p_, "c"), 0, nullptr, 3, 1, 1000, &end, &nx, &ny, &dest, &fx, &fy);
    EXPECT_EQ(end, 1) << "any end: inlet 0 may be taken but the larger index stays";
}

// Random patchers under random view states: every answer equals the slow
// reference, one nearest-box search per try.
TEST(HitTestModel, EqualsTheRepeatedNearestSearch)
{
    hitbox_class();
    // The fixed seed makes a failing round repeatable. All random choices draw from this one
    // sequence, so adding, removing or moving a pick() changes every patcher and point after it.
    std::mt19937 random(65);
    // Gives 0 to n - 1. The argument must be above 0, as it is the divisor of the remainder; the
    // callers below see to that with + 1 on the width and a check that made is not empty.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::map<unsigned, int> codes;
    for (int round = 0; round < 40; ++round) {
        Patcher p;
        object_attr_setlong(p, gensym("bglocked"), pick(2));
        HitView *view = hitview_new();
        std::vector<t_object *> made;
        view->locked = static_cast<char>(pick(2));
        view->autolockunselected = pick(2);
        view->presentation = static_cast<char>(pick(4) == 0);
        // Zoom runs from 0.5 to 2.25 in steps of 0.25, so the zoom-dependent tolerance of inlets
        // and outlets is tested on both sides of 1.
        view->zoomfactor = 0.5 + pick(8) * 0.25;
        for (int i = 0; i < 25; ++i) {
            // Boxes are crowded into a small area so that many overlap, and widths and heights may
            // be 0. Counts of inlets and outlets run from 0 to 3, which includes boxes that have
            // none.
            std::string r = "{\"id\":\"obj-" + std::to_string(i) + "\",\"patching_rect\":[" +
                            std::to_string(pick(300)) + "," + std::to_string(pick(300)) + "," +
                            std::to_string(pick(60)) + "," + std::to_string(pick(40)) + "],\"presentation_rect\":[" +
                            std::to_string(pick(300)) + "," + std::to_string(pick(300)) + ",40,20],\"hidden\":" +
                            std::to_string(pick(5) == 0) + ",\"ignoreclick\":" + std::to_string(pick(5) == 0) +
                            ",\"background\":" + std::to_string(pick(4) == 0) + ",\"presentation\":" +
                            std::to_string(pick(2)) + ",\"numinlets\":" + std::to_string(pick(4)) +
                            ",\"numoutlets\":" + std::to_string(pick(4)) + "}";
            t_object *b = reinterpret_cast<t_object *>(
                new_from_json("box", pick(2) ? "hitbox" : "iobox", p, r));
            if (b)
                made.push_back(b);
            // About one box in three is selected, by writing into the view's list directly.
            // Selection matters because it widens margins and decides whether autolock offers
            // inlets.
            if (b && pick(3) == 0)
                atom_setobj(view->boxes + view->nboxes++, b);
        }
        for (int k = 0; k < 60; ++k) {
            // Coordinates fall on half units from -20 to 329.5, so points land exactly on box
            // edges often and some lie outside the whole area.
            double x = pick(700) / 2.0 - 20, y = pick(700) / 2.0 - 20;
            // Two points in three about a box's top or bottom edge, where
            // its inlets and outlets are.
            if (k % 3 && !made.empty()) {
                const t_rect &r = reinterpret_cast<t_jbox *>(made[pick(static_cast<int>(made.size()))])->patching_rect;
                // Half steps along the width with both ends included: a width of 10 gives pick(21)
                // / 2, from 0 to 10. The y below stays within 2 units of the top edge when k % 3
                // is 1 and of the bottom edge when it is 2.
                x = r.x + pick(static_cast<int>(r.width) * 2 + 1) / 2.0;
                y = (k % 3 == 1 ? r.y : r.y + r.height) + pick(9) / 2.0 - 2;
            }
            unsigned code = 0, want = 0;
            t_object *box = nullptr, *wantbox = nullptr;
            long index = 0, wantindex = 0;
            ASSERT_EQ(jpatcher_hittest(p, &view->ob, &code, &box, &index, x, y), 0);
            // The reference gets the same patcher, view and point. Comparing the box and index as
            // well as the code catches a right kind of answer given for the wrong box.
            hittest_reference(p, &view->ob, x, y, &want, &wantbox, &wantindex);
            ASSERT_EQ(code, want) << "round " << round << " at " << x << "," << y;
            ASSERT_EQ(box, wantbox) << "round " << round << " at " << x << "," << y;
            ASSERT_EQ(index, wantindex) << "round " << round << " at " << x << "," << y;
            ++codes[code];
        }
        object_free(view);
    }
    // Guards the test itself. The 40 rounds of 60 points make 2400 answers; if a change to the
    // random ranges made some code rare, the comparison would still pass while hardly testing that
    // case, and this fails instead.
    for (unsigned code : {0u, 1u, 2u, 3u, 7u})
        EXPECT_GT(codes[code], 10) << "the points meet every kind of answer: " << code;
}

// Inputs the fuzz target stopped at, replayed through its own decoding.
TEST(HitTestModel, TheFuzzTargetsFindingsEqualTheReference)
{
    // Three boxes of negative width and height, the last two alike, in a
    // locked background, at zoom 0.28; among the points (-63, -63).
    const uint8_t negative_sizes[] = {
        0x70, 0x01, 0x03, 0x16, 0x16, 0x00, 0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x76, 0xff, 0x01, 0x53, 0x53, 0xff, 0x01, 0x53, 0x53,
        0x53, 0x79, 0x01, 0x03, 0x16, 0x16, 0x00, 0x1a, 0x00, 0x00, 0x10, 0x00, 0xc7, 0xc7, 0xc7, 0x30};
    // The run returns the points where the two searches disagree, so an empty result is a pass.
    // Each failure is recorded without stopping, which lists all of them in one go. The size in
    // bytes equals the element count because the elements are uint8_t.
    for (const hitfuzz_miss &m : hitfuzz_run(negative_sizes, sizeof negative_sizes))
        ADD_FAILURE() << "at " << m.x << "," << m.y << ": code " << m.code << " box " << m.box << " index "
                      << m.index << ", the reference " << m.want << " " << m.wantbox << " " << m.wantindex;
}

}  // namespace
