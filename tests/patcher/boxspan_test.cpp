// The span of boxes: their rectangles in patching coordinates or as a view
// shows them, the cords between them, and what a view hides.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/host.h"
#include "kiv/boxspan.h"
#include "kiv/classfactory.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatcherservices.h"
#include "kiv/sysmem.h"
#include "tests/patcher/undo_testutil.h"

using namespace kivtest;

namespace {

std::string iorecord(const char *id, double x, double y, double w, double h, bool hidden = false)
{
    return "{ \"box\" : { \"id\" : \"" + std::string(id) +
           "\", \"kivclass\" : \"iobox\", \"numinlets\" : 1, \"numoutlets\" : 1, \"patching_rect\" : [ " +
           std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) +
           " ], \"hidden\" : " + (hidden ? "1" : "0") + " } }";
}

class BoxSpan : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        iobox_class();
        p_ = open("span.kivpat", undodocument({iorecord("obj-1", 10, 10, 50, 20), iorecord("obj-2", 100, 40, 30, 20),
                                               iorecord("obj-3", 400, 400, 10, 10, true)}));
        ASSERT_NE(p_, nullptr);
    }
    t_rect span(t_object *view, std::initializer_list<const char *> ids)
    {
        std::vector<t_atom> boxes;
        for (const char *id : ids) {
            t_atom a;
            atom_setsym(&a, gensym(id));
            boxes.push_back(a);
        }
        t_rect r{-1, -1, -1, -1};
        EXPECT_EQ(jpatcher_boxspan(p_, view, static_cast<long>(boxes.size()), boxes.data(), &r), 0);
        return r;
    }
    static std::vector<double> v(const t_rect &r) { return {r.x, r.y, r.width, r.height}; }
    t_object *p_ = nullptr;
};

}  // namespace

TEST_F(BoxSpan, BoxesAndTheCordsBetweenThem)
{
    EXPECT_EQ(v(span(nullptr, {"obj-1", "obj-2"})), (std::vector<double>{10, 10, 120, 50}));
    t_object *cord = connect(p_, box(p_, "obj-1"), 0, box(p_, "obj-2"), 0);
    ASSERT_NE(cord, nullptr);
    ASSERT_EQ(set_text(cord, "midpoints", "20 200 300 200 300 250 110 250"), 0);
    EXPECT_EQ(v(span(nullptr, {"obj-1", "obj-2"})), (std::vector<double>{10, 10, 290, 240}))
        << "a bend outside the boxes widens the span";
    EXPECT_EQ(v(span(nullptr, {"obj-1"})), (std::vector<double>{10, 10, 50, 20})) << "only cords between the boxes";
    // A cord made, and freed, after a span was asked counts exactly while
    // it is there, whichever of its boxes is listed first and however
    // often.
    t_object *back = connect(p_, box(p_, "obj-2"), 0, box(p_, "obj-1"), 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(set_text(back, "midpoints", "0 0"), 0);
    EXPECT_EQ(v(span(nullptr, {"obj-2", "obj-1", "obj-2"})), (std::vector<double>{0, 0, 300, 250}));
    EXPECT_EQ(v(span(nullptr, {"obj-2"})), (std::vector<double>{100, 40, 30, 20}));
    object_free(back);
    EXPECT_EQ(v(span(nullptr, {"obj-2", "obj-1"})), (std::vector<double>{10, 10, 290, 240}));
    SelectView *view = selectview_new();
    EXPECT_EQ(v(span(&view->ob, {"obj-1", "obj-2"})), (std::vector<double>{10, 10, 290, 240}));
    jpatchline_set_hidden(cord, 1);
    EXPECT_EQ(v(span(&view->ob, {"obj-1", "obj-2"})), (std::vector<double>{10, 10, 290, 240}))
        << "an unlocked view shows hidden cords";
    view->locked = 1;
    EXPECT_EQ(v(span(&view->ob, {"obj-1", "obj-2"})), (std::vector<double>{10, 10, 120, 50}));
    view->locked = 0;
    jpatchline_set_hidden(cord, 0);
    // A presentation view shows the boxes' presentation rectangles, and no
    // cords; boxes outside the presentation do not count.
    for (const char *id : {"obj-1", "obj-2"})
        object_attr_setlong(box(p_, id), gensym("presentation"), 1);
    ASSERT_EQ(set_text(box(p_, "obj-1"), "presentation_rect", "0 0 20 20"), 0);
    ASSERT_EQ(set_text(box(p_, "obj-2"), "presentation_rect", "30 30 10 10"), 0);
    view->presentation = 1;
    EXPECT_EQ(v(span(&view->ob, {"obj-1", "obj-2", "obj-3"})), (std::vector<double>{0, 0, 40, 40}));
    object_free(view);
}

TEST_F(BoxSpan, HiddenBoxesCountOnlyInUnlockedViews)
{
    SelectView *view = selectview_new();
    EXPECT_EQ(v(span(&view->ob, {"obj-2", "obj-3"})), (std::vector<double>{100, 40, 310, 370}));
    view->locked = 1;
    EXPECT_EQ(v(span(&view->ob, {"obj-2", "obj-3"})), (std::vector<double>{100, 40, 30, 20}));
    EXPECT_EQ(v(span(&view->ob, {"obj-3"})), (std::vector<double>{0, 0, 0, 0})) << "nothing counted";
    object_free(view);
    // A count of 0: every box; an empty patcher spans nothing.
    t_rect all{};
    EXPECT_EQ(jpatcher_boxspan(p_, nullptr, 0, nullptr, &all), 0);
    EXPECT_EQ(v(all), (std::vector<double>{10, 10, 400, 400}));
    Patcher empty;
    t_rect none{1, 1, 1, 1};
    EXPECT_EQ(jpatcher_boxspan(empty, nullptr, 0, nullptr, &none), 0);
    EXPECT_EQ(v(none), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(jpatcher_boxspan(nullptr, nullptr, 0, nullptr, &none), -1);
    EXPECT_EQ(jpatcher_boxspan(p_, nullptr, 0, nullptr, nullptr), -1);
}

// The span of every box is kept from one asking to the next: after each
// change it still equals the span of all the boxes listed one by one, as
// each kind of view shows them.
TEST_F(BoxSpan, EveryBoxSpanFollowsEachChange)
{
    SelectView *unlocked = selectview_new();
    SelectView *locked = selectview_new();
    locked->locked = 1;
    SelectView *presenting = selectview_new();
    presenting->presentation = 1;
    t_object *cord = nullptr;
    auto check = [&](const char *step) {
        long count = 0;
        t_atom *listed = nullptr;
        ASSERT_EQ(jpatcher_getboxes(p_, &count, &listed), 0);
        for (t_object *view : {static_cast<t_object *>(nullptr), &unlocked->ob, &locked->ob, &presenting->ob}) {
            t_rect every{-1, -1, -1, -1}, each{-2, -2, -2, -2};
            EXPECT_EQ(jpatcher_boxspan(p_, view, 0, nullptr, &every), 0);
            EXPECT_EQ(jpatcher_boxspan(p_, view, count, listed, &each), 0);
            EXPECT_EQ(v(every), v(each)) << step << (!view                     ? ""
                                                     : view == &locked->ob     ? ", locked view"
                                                     : view == &presenting->ob ? ", presentation view"
                                                                               : ", view");
        }
        sysmem_freeptr(listed);
    };
    const std::vector<std::pair<const char *, std::function<void()>>> steps = {
        {"first asked", [] {}},
        {"a box moved inside", [&] { set_text(box(p_, "obj-1"), "patching_rect", "20 20 50 20"); }},
        {"the far box moved in: the span shrinks",
         [&] { set_text(box(p_, "obj-3"), "patching_rect", "200 150 10 10"); }},
        {"a box grown past the edge", [&] { set_text(box(p_, "obj-2"), "patching_rect", "100 40 300 20"); }},
        {"a box hidden", [&] { object_attr_setlong(box(p_, "obj-2"), gensym("hidden"), 1); }},
        {"a box in the presentation",
         [&] {
             object_attr_setlong(box(p_, "obj-1"), gensym("presentation"), 1);
             set_text(box(p_, "obj-1"), "presentation_rect", "5 6 7 8");
         }},
        {"its presentation rectangle moved", [&] { set_text(box(p_, "obj-1"), "presentation_rect", "50 60 7 8"); }},
        {"a cord made", [&] { cord = connect(p_, box(p_, "obj-1"), 0, box(p_, "obj-3"), 0); }},
        {"the cord bent far out", [&] { set_text(cord, "midpoints", "30 500 -40 500"); }},
        {"its box moved in a bulk update",
         [&] {
             jpatcher_beginbulkupdate(p_);
             set_text(box(p_, "obj-1"), "patching_rect", "-30 5 50 20");
             check("in the bulk update");
             jpatcher_finishbulkupdate(p_);
         }},
        {"the cord hidden", [&] { jpatchline_set_hidden(cord, 1); }},
        {"the cord freed", [&] { object_free(cord); }},
        {"a box added",
         [&] { ASSERT_NE(newobject_sprintf(p_, "@kivclass iobox @patching_rect 900 -50 10 10"), nullptr); }},
        {"a box freed", [&] { object_free(box(p_, "obj-2")); }},
    };
    for (const auto &[step, change] : steps) {
        change();
        check(step);
    }
    for (SelectView *view : {unlocked, locked, presenting})
        object_free(view);
}

// A change to most boxes of a large patcher (every box laid out or redrawn
// as its first view shows it) makes the kept span anew instead of renewing
// each box's part: the span still answers as the listed boxes' span, after
// a change to most boxes, to a few, and to all of them.
TEST_F(BoxSpan, ASpanFollowsAChangeOfMostBoxesAsOfAFew)
{
    std::vector<t_object *> boxes;
    for (int i = 0; i < 200; ++i) {
        t_object *b = newobject_sprintf(p_, "@kivclass iobox @patching_rect %d %d 20 10", 20 + (i % 20) * 30,
                                        20 + (i / 20) * 30);
        ASSERT_NE(b, nullptr);
        boxes.push_back(b);
    }
    for (size_t i = 0; i + 1 < boxes.size(); ++i)
        ASSERT_NE(connect(p_, boxes[i], 0, boxes[i + 1], 0), nullptr);
    SelectView *view = selectview_new();
    auto check = [&](const char *step) {
        long count = 0;
        t_atom *listed = nullptr;
        ASSERT_EQ(jpatcher_getboxes(p_, &count, &listed), 0);
        t_rect every{-1, -1, -1, -1}, each{-2, -2, -2, -2};
        EXPECT_EQ(jpatcher_boxspan(p_, &view->ob, 0, nullptr, &every), 0);
        EXPECT_EQ(jpatcher_boxspan(p_, &view->ob, count, listed, &each), 0);
        EXPECT_EQ(v(every), v(each)) << step;
        sysmem_freeptr(listed);
    };
    auto move = [&](size_t from, size_t to, int dx, int dy) {
        for (size_t i = from; i < to; ++i) {
            t_rect r{};
            jbox_get_patching_rect(boxes[i], &r);
            const std::string text = std::to_string(r.x + dx) + " " + std::to_string(r.y + dy) + " 20 10";
            set_text(boxes[i], "patching_rect", text.c_str());
        }
    };
    check("first asked");
    move(0, 150, -700, 0);
    check("most boxes moved out to the left");
    move(190, 195, 0, 900);
    check("a few moved down");
    move(0, boxes.size(), 2000, 2000);
    check("every box moved");
    object_free(view);
}
