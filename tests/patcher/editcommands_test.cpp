// The controller's attribute and geometry commands on documents read from
// disk: each edit undone and redone saves the document's bytes as they
// were before and after it; line-up, align and distribute place boxes as
// their rules say; repeated changes within a step keep the first value to
// undo and the last to redo; bends, font sizes and defaults.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/jpatchline.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

t_atom obj_atom(t_object *o)
{
    t_atom a;
    atom_setobj(&a, o);
    return a;
}

// A box record of another class at the rectangle.
std::string record(const char *cls, const char *id, double x, double y, double w = 40, double h = 20)
{
    return "{ \"box\" : { \"id\" : \"" + std::string(id) + "\", \"kivclass\" : \"" + cls +
           "\", \"numinlets\" : 1, \"numoutlets\" : 1, \"patching_rect\" : [ " + std::to_string(x) + ", " +
           std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) + " ] } }";
}

// "fitbox": a box that fits its width to 77 in the rectangle its
// "bfixwidth" names.
void fitbox_fixwidth(TestBox *x, t_symbol *, long ac, t_atom *av)
{
    t_symbol *kind = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym("patching_rect");
    t_rect r{};
    jbox_get_rect_for_sym(ob(x), kind, &r);
    r.width = 77;
    jbox_set_rect_for_sym(ob(x), kind, &r);
}

t_kivclass *fitbox_class()
{
    if (t_kivclass *c = class_getifloaded(gensym("box"), gensym("fitbox")))
        return c;
    auto b = classbuild<TestBox>::make<testbox_new_method, testbox_free>("fitbox");
    jbox_initclass(b.klass(), 0);
    b.addmethod<fitbox_fixwidth>("bfixwidth");
    b.registerclass("box");
    return b.klass();
}

class EditCommands : public UndoDocuments {
protected:
    t_object *load(const std::vector<std::string> &boxes, const std::string &lines = "")
    {
        p_ = open("e" + std::to_string(++files_) + ".kivpat", undodocument(boxes, lines));
        c_ = p_ ? controller_of(p_) : nullptr;
        return p_;
    }

    // Sends the controller the list message: name, then the words, then
    // the boxes.
    void send(const char *msg, std::vector<t_atom> words, const std::vector<const char *> &ids)
    {
        for (const char *id : ids)
            words.push_back(obj_atom(box(p_, id)));
        object_method_typed(&c_->ob, gensym(msg), static_cast<long>(words.size()), words.data(), nullptr);
    }
    static t_atom word(const char *s)
    {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    }

    // As the canvas moves a selection by the keyboard: the starts read, one
    // move of them all, each box's start and end handed over in one step.
    void move(const std::vector<const char *> &ids, double dx, double dy)
    {
        std::vector<t_atom> boxes;
        std::vector<t_rect> starts;
        for (const char *id : ids) {
            boxes.push_back(obj_atom(box(p_, id)));
            starts.push_back(rect(id));
        }
        t_symbol *which = gensym("patching_rect");
        jpatchercontroller_begintransaction(c_, "Move");
        jpatchercontroller_moveboxes(c_, static_cast<long>(boxes.size()), boxes.data(), which, dx, dy);
        for (size_t i = 0; i < boxes.size(); ++i)
            jpatchercontroller_finishmoveorsizebox(c_, box(p_, ids[i]), which, &starts[i], 0);
        jpatchercontroller_endtransaction(c_);
    }
    // The top step's lists as its dictionary form writes them.
    std::string written_lists()
    {
        t_dictionary *d = dictionary_new();
        std::string out;
        if (undomanager_appendtodictionary(c_->undomanager, d, 1) == 0) {
            t_dictionary *undo = nullptr;
            long n = 0;
            t_atom *steps = nullptr;
            dictionary_getdictionary(d, gensym("undo"), reinterpret_cast<t_object **>(&undo));
            if (undo && dictionary_getatoms(undo, gensym("undostack"), &n, &steps) == 0 && n > 0) {
                auto *top = static_cast<t_dictionary *>(atom_getobj(steps));
                dictionary_deleteentry(top, gensym("name"));
                dictionary_deleteentry(top, gensym("serialnumber"));
                out = json_of(top);
            }
        }
        object_free(d);
        return out;
    }

    t_rect rect(const char *id)
    {
        t_rect r{};
        jbox_get_rect_for_sym(box(p_, id), gensym("patching_rect"), &r);
        return r;
    }
    std::vector<double> xs(const std::vector<const char *> &ids, bool y = false)
    {
        std::vector<double> out;
        for (const char *id : ids)
            out.push_back(y ? rect(id).y : rect(id).x);
        return out;
    }
    long steps() { return static_cast<long>(linklist_getsize(c_->undomanager->undostack)); }
    t_undoable_command *top() { return undomanager_topundo(c_->undomanager); }
    // The numbers of the invocation atoms after the first three (a
    // rectangle of "setboxrect", a value of "setattr").
    static std::vector<double> numbers(t_linklist *list, long index)
    {
        std::vector<double> out;
        auto *inv = static_cast<t_invocation *>(linklist_getindex(list, index));
        for (long i = 3; inv && i < inv->count; ++i)
            if (atom_gettype(inv->atoms + i) == A_FLOAT || atom_gettype(inv->atoms + i) == A_LONG)
                out.push_back(atom_getfloat(inv->atoms + i));
        return out;
    }

    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
    int files_ = 0;
};

}  // namespace

// Each edit of a document read from disk, undone and redone: the saved
// bytes come back as they were before it, then as they were after it.
TEST_F(EditCommands, EachEditUndoneAndRedoneSavesTheBytesBeforeAndAfterIt)
{
    const struct {
        const char *name;
        std::function<void()> edit;
    } edits[] = {
        {"setattr",
         [this] {
             t_atom target = obj_atom(box(p_, "obj-2")), v;
             atom_setlong(&v, 42);
             jpatchercontroller_setattr(c_, 1, &target, gensym("value"), -1, 1, &v);
         }},
        {"setboxrect",
         [this] {
             t_atom target = obj_atom(box(p_, "obj-3"));
             t_rect r{222, 111, 70, 30};
             jpatchercontroller_setboxrect(c_, 1, &target, gensym("patching_rect"), &r);
         }},
        {"move", [this] { move({"obj-1", "obj-2", "obj-3"}, 7.5, -3); }},
        // Two presses of an arrow key within the merge window: one step,
        // undone to where the first started.
        {"move twice",
         [this] {
             move({"obj-1", "obj-2", "obj-3"}, 7.5, -3);
             move({"obj-3", "obj-1"}, 0, 10);
         }},
        {"line-up", [this] { send("alignboxes", {word("patching_rect")}, {"obj-1", "obj-2", "obj-3"}); }},
        {"align",
         [this] {
             send("alignboxes_specific", {word("patching_rect"), word("align_bottom")}, {"obj-1", "obj-2", "obj-3"});
         }},
        {"distribute",
         [this] {
             send("distribute", {word("patching_rect"), word("distribute_vertically")}, {"obj-1", "obj-2", "obj-3"});
         }},
    };
    for (const auto &e : edits) {
        // obj-3's record carries a line count: a box made from its record
        // keeps that layout for its first showing; an explicit rectangle
        // cancels it.
        std::string third = undobox("obj-3", 400, 260, 30, 24, 3);
        third.insert(third.find("\"id\""), "\"linecount\" : 2, ");
        ASSERT_NE(load({undobox("obj-1", 10, 50, 40, 20, 1), undobox("obj-2", 200, 80, 50, 22, 2), third}), nullptr);
        const std::string before = save_text(p_);
        t_object *info = nullptr;
        const bool rect = std::string(e.name) == "setboxrect";
        EXPECT_TRUE(!rect || object_obex_lookup(box(p_, "obj-3"), gensym("boxtextinfo"), &info) == 0);
        e.edit();
        EXPECT_TRUE(!rect || object_obex_lookup(box(p_, "obj-3"), gensym("boxtextinfo"), &info) != 0);
        const std::string after = save_text(p_);
        EXPECT_NE(after, before) << e.name;
        EXPECT_EQ(steps(), 1) << e.name;
        jpatchercontroller_undo(c_);
        EXPECT_EQ(save_text(p_), before) << e.name;
        jpatchercontroller_redo(c_);
        EXPECT_EQ(save_text(p_), after) << e.name;
        // And through the file.
        ASSERT_EQ(save(p_, "e" + std::to_string(files_) + ".kivpat"), 0) << e.name;
        jpatchercontroller_undo(c_);
        EXPECT_EQ(save_text(p_), before) << e.name;
        close(p_);
    }
}

// Line-up, align and distribute: where boxes go.
TEST_F(EditCommands, BoxesGoWhereTheArrangementRulesPutThem)
{
    using Rects = std::vector<std::vector<double>>;  // x, y, width of each box
    const struct {
        const char *what;
        const char *msg;
        std::vector<const char *> words;
        Rects boxes;
        std::vector<double> xs, ys;
    } cases[] = {
        // The horizontal extent 390 is longer: all take the y of the leftmost.
        {"row", "alignboxes", {}, {{10, 50, 40}, {200, 80, 40}, {400, 60, 40}}, {10, 200, 400}, {50, 50, 50}},
        // Equal extents: the x of the topmost, the first given among equals.
        {"square", "alignboxes", {}, {{0, 10, 40}, {10, 0, 40}}, {10, 10}, {10, 0}},
        {"column", "alignboxes", {}, {{30, 5, 40}, {10, 5, 40}, {0, 40, 40}}, {30, 30, 30}, {5, 5, 40}},
        {"centre", "alignboxes_specific", {"align_center"}, {{0, 0, 100}, {300, 9, 50}}, {125, 150}, {0, 9}},
        {"left", "alignboxes_specific", {"align_left"}, {{20, 0, 10}, {300, 9, 50}}, {20, 20}, {0, 9}},
        {"right", "alignboxes_specific", {"align_right"}, {{20, 0, 10}, {300, 9, 50}}, {340, 300}, {0, 9}},
        {"top", "alignboxes_specific", {"align_top"}, {{0, 30, 10}, {5, 10, 10}}, {0, 5}, {10, 10}},
        {"middle", "alignboxes_specific", {"align_middle"}, {{0, 0, 10}, {5, 100, 10}}, {0, 5}, {50, 50}},
        {"bottom", "alignboxes_specific", {"align_bottom"}, {{0, 0, 10}, {5, 100, 10}}, {0, 5}, {100, 100}},
        {"spread", "distribute", {"distribute_horizontally"}, {{300, 0, 50}, {0, 0, 50}, {60, 0, 50}},
         {300, 0, 150}, {0, 0, 0}},
        // Wider than the span: edge to edge from the first.
        {"abutting", "distribute", {"distribute_horizontally"}, {{0, 0, 100}, {50, 0, 100}, {120, 0, 100}},
         {0, 100, 200}, {0, 0, 0}},
        {"stacked", "distribute", {"distribute_vertically"}, {{0, 0, 10}, {0, 100, 10}, {0, 30, 10}}, {0, 0, 0},
         {0, 100, 50}},
        // Another mode stacks them as given, with no gap.
        {"other", "distribute", {"nosuchmode"}, {{0, 0, 10}, {0, 100, 10}, {0, 30, 10}}, {0, 0, 0}, {0, 20, 40}},
    };
    for (const auto &t : cases) {
        std::vector<std::string> records;
        std::vector<const char *> ids = {"obj-1", "obj-2", "obj-3"};
        ids.resize(t.boxes.size());
        for (size_t i = 0; i < t.boxes.size(); ++i)
            records.push_back(undobox(ids[i], t.boxes[i][0], t.boxes[i][1], t.boxes[i][2], 20));
        ASSERT_NE(load(records), nullptr) << t.what;
        std::vector<t_atom> words{word("patching_rect")};
        for (const char *w : t.words)
            words.push_back(word(w));
        send(t.msg, words, ids);
        EXPECT_EQ(xs(ids), t.xs) << t.what;
        EXPECT_EQ(xs(ids, true), t.ys) << t.what;
        close(p_);
    }
}

// Too few boxes: nothing moves and no step is left.
TEST_F(EditCommands, TooFewBoxesLeaveNoStep)
{
    ASSERT_NE(load({undobox("obj-1", 0, 0), undobox("obj-2", 50, 70)}), nullptr);
    send("distribute", {word("patching_rect"), word("distribute_horizontally")}, {"obj-1", "obj-2"});
    send("alignboxes", {word("patching_rect")}, {"obj-1"});
    send("alignboxes_specific", {word("patching_rect"), word("align_left")}, {"obj-1"});
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(xs({"obj-1", "obj-2"}), (std::vector<double>{0, 50}));
    // Short lists: -1 from the messages that answer, nothing recorded.
    t_atom a[2] = {word("patching_rect"), obj_atom(box(p_, "obj-1"))};
    for (const char *msg : {"setboxrect", "moveboxes", "sizeboxes"})
        EXPECT_EQ(reinterpret_cast<t_atom_long>(typedmess(&c_->ob, gensym(msg), 2, a)), -1) << msg;
    for (const char *msg : {"fixwidth", "alignboxes", "alignboxes_specific", "distribute"})
        EXPECT_EQ(reinterpret_cast<t_atom_long>(typedmess(&c_->ob, gensym(msg), 1, a)), 0) << msg;
    EXPECT_EQ(steps(), 0);
}

// Twenty rectangle changes of one box in one step keep the rectangle
// before the first to undo and that of the last to redo; the same for
// twenty attribute changes.
TEST_F(EditCommands, RepeatedChangesInOneStepKeepTheFirstAndTheLast)
{
    ASSERT_NE(load({undobox("obj-1", 10, 10, 40, 20, 1)}), nullptr);
    t_atom target = obj_atom(box(p_, "obj-1"));
    jpatchercontroller_begintransaction(c_, "drag");
    for (int i = 1; i <= 20; ++i) {
        t_rect r{10.0 + i, 10.0 + 2 * i, 40, 20};
        jpatchercontroller_setboxrect(c_, 1, &target, gensym("patching_rect"), &r);
        t_atom v;
        atom_setlong(&v, 100 + i);
        jpatchercontroller_setattr(c_, 1, &target, gensym("value"), -1, 1, &v);
    }
    jpatchercontroller_endtransaction(c_);
    ASSERT_EQ(steps(), 1);
    ASSERT_EQ(linklist_getsize(top()->undolist), 2);
    ASSERT_EQ(linklist_getsize(top()->dolist), 2);
    EXPECT_EQ(numbers(top()->undolist, 0), (std::vector<double>{1})) << "the value before the first change";
    EXPECT_EQ(numbers(top()->undolist, 1), (std::vector<double>{10, 10, 40, 20}));
    EXPECT_EQ(numbers(top()->dolist, 0), (std::vector<double>{30, 50, 40, 20}));
    EXPECT_EQ(numbers(top()->dolist, 1), (std::vector<double>{120}));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(xs({"obj-1"}, true), std::vector<double>{10});
    EXPECT_EQ(object_attr_getlong(box(p_, "obj-1"), gensym("value")), 1);
}

// A move records of each box what a rectangle change of its own would:
// its step, written out, holds the records that placing the same boxes
// one by one with "setboxrect" leaves, in the same order.
TEST_F(EditCommands, AMoveIsWrittenAsEachBoxsOwnRectangleRecords)
{
    const std::vector<std::string> boxes = {undobox("obj-1", 10, 50), undobox("obj-2", 200, 80, 50, 22),
                                            undobox("obj-3", 400, 260)};
    const std::vector<const char *> order = {"obj-2", "obj-1", "obj-3"};
    ASSERT_NE(load(boxes), nullptr);
    move(order, 7.5, -3);
    const std::string moved = written_lists();
    close(p_);
    ASSERT_NE(load(boxes), nullptr);
    jpatchercontroller_begintransaction(c_, "Move");
    for (const char *id : order) {
        t_rect r = rect(id);
        r.x += 7.5;
        r.y -= 3;
        t_atom a = obj_atom(box(p_, id));
        jpatchercontroller_setboxrect(c_, 1, &a, gensym("patching_rect"), &r);
    }
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(written_lists(), moved);
    EXPECT_NE(moved.find("obj-3"), std::string::npos) << moved;
}

// Any allocation of a move's recording failing: no crash and nothing
// leaked, and undo and redo put no box anywhere but its start or its end.
TEST_F(EditCommands, EachAllocationOfAMovesRecordingMayFail)
{
    std::vector<std::string> boxes;
    const std::vector<const char *> ids = {"obj-1", "obj-2", "obj-3", "obj-4", "obj-5", "obj-6"};
    for (size_t i = 0; i < ids.size(); ++i)
        boxes.push_back(undobox(ids[i], 10.0 + 50 * static_cast<double>(i), 10));
    ASSERT_NE(load(boxes), nullptr);
    std::vector<t_object *> objects;
    std::vector<t_rect> ends, starts;
    for (const char *id : ids) {
        objects.push_back(box(p_, id));
        ends.push_back(rect(id));
        starts.push_back(rect(id));
        starts.back().x -= 5;
    }
    t_symbol *which = gensym("patching_rect");
    auto at_start_or_end = [&](const char *when) {
        for (size_t i = 0; i < ids.size(); ++i) {
            double x = rect(ids[i]).x;
            EXPECT_TRUE(x == starts[i].x || x == ends[i].x) << when << " " << ids[i] << " at " << x;
        }
    };
    each_allocation_failing(
        [&] {
            jpatchercontroller_begintransaction(c_, "Move");
            for (size_t i = 0; i < objects.size(); ++i)
                jpatchercontroller_finishmoveorsizebox(c_, objects[i], which, &starts[i], 0);
            jpatchercontroller_endtransaction(c_);
        },
        [&] {
            jpatchercontroller_undo(c_);
            at_start_or_end("undone");
            jpatchercontroller_redo(c_);
            at_start_or_end("redone");
            for (size_t i = 0; i < objects.size(); ++i)
                jbox_set_rect_for_sym(objects[i], which, &ends[i]);
            clock_.later();
        });
}

// The end of a resize records rectangles, and the font size only when it
// changed; undo restores both.
TEST_F(EditCommands, AResizeRecordsTheFontSizeOnlyWhenItChanged)
{
    testbox_class("undofontbox", JBOX_FLAG_FONTATTR | JBOX_FLAG_TEXTFIELD);
    ASSERT_NE(load({record("undofontbox", "obj-1", 10, 10)}), nullptr);
    t_object *b = box(p_, "obj-1");
    t_rect start = rect("obj-1");
    double size = jbox_get_fontsize(b);
    EXPECT_EQ(jpatchercontroller_finishmoveorsizebox(c_, b, gensym("patching_rect"), &start, size), -1);
    for (bool scaled : {false, true}) {
        jpatchercontroller_begintransaction(c_, "resize");
        t_rect now{10, 10, 80, 40};
        jbox_set_rect_for_sym(b, gensym("patching_rect"), &now);
        if (scaled)
            object_attr_setfloat(b, gensym("fontsize"), size * 2);
        EXPECT_EQ(jpatchercontroller_finishmoveorsizebox(c_, b, gensym("patching_rect"), &start, size), 0);
        jpatchercontroller_endtransaction(c_);
        EXPECT_EQ(linklist_getsize(top()->undolist), scaled ? 2 : 1) << scaled;
        EXPECT_EQ(linklist_getsize(top()->dolist), scaled ? 2 : 1) << scaled;
        jpatchercontroller_undo(c_);
        EXPECT_EQ(rect("obj-1").width, 40) << scaled;
        EXPECT_EQ(jbox_get_fontsize(b), size) << scaled;
        jpatchercontroller_redo(c_);
        EXPECT_EQ(rect("obj-1").width, 80) << scaled;
        EXPECT_EQ(jbox_get_fontsize(b), scaled ? size * 2 : size) << scaled;
        jpatchercontroller_undo(c_);
        clock_.later();
    }
}

// Undoing a line-up selects the boxes it moves back; the same replay while
// the undo log is restored selects nothing.
TEST_F(EditCommands, UndoSelectsTheBoxesExceptWhileRestoring)
{
    ASSERT_NE(load({undobox("obj-1", 10, 50), undobox("obj-2", 200, 80), undobox("obj-3", 400, 60)}), nullptr);
    SelectView *view = selectview_new();
    jpatchercontroller_setpatcherview(c_, &view->ob);
    send("alignboxes", {word("patching_rect")}, {"obj-1", "obj-2", "obj-3"});
    for (bool restoring : {false, true}) {
        c_->undomanager->restoring = restoring;
        jpatchercontroller_undo(c_);
        // The undo list runs backwards through the recording.
        std::vector<t_object *> expected;
        if (!restoring)
            expected = {box(p_, "obj-3"), box(p_, "obj-2"), box(p_, "obj-1")};
        EXPECT_EQ(selected(view), expected) << restoring;
        jpatchercontroller_redo(c_);
    }
    c_->undomanager->restoring = 0;
    jpatchercontroller_setpatcherview(c_, nullptr);
    object_free(view);
}

// Fixing widths records the rectangles around the change; moving boxes
// only asks the patcher.
TEST_F(EditCommands, FixWidthIsAStepAndMoveboxesIsNot)
{
    fitbox_class();
    ASSERT_NE(load({record("fitbox", "obj-1", 10, 10), undobox("obj-2", 60, 10, 40, 20)}), nullptr);
    t_atom move[3] = {word("patching_rect")};
    atom_setfloat(move + 1, 5);
    atom_setlong(move + 2, 7);
    send("moveboxes", {move[0], move[1], move[2]}, {"obj-1", "obj-2"});
    EXPECT_EQ(xs({"obj-1", "obj-2"}), (std::vector<double>{15, 65}));
    EXPECT_EQ(xs({"obj-1", "obj-2"}, true), (std::vector<double>{17, 17}));
    t_atom one = obj_atom(box(p_, "obj-1"));
    EXPECT_EQ(jpatchercontroller_moveboxes(c_, 1, &one, gensym("patching_rect"), -5, -7), 0);
    EXPECT_EQ(jpatchercontroller_moveboxes(c_, 0, &one, gensym("patching_rect"), 1, 1), -1);
    EXPECT_EQ(xs({"obj-1"}), std::vector<double>{10});
    EXPECT_EQ(steps(), 0);
    send("fixwidth", {word("patching_rect")}, {"obj-1", "obj-2"});
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(rect("obj-1").width, 77);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(rect("obj-1").width, 40);
    jpatchercontroller_redo(c_);
    EXPECT_EQ(rect("obj-1").width, 77);
    // A view stands for the rectangle it shows.
    SelectView *view = selectview_new();
    view->presentation = 1;
    clock_.later();
    send("fixwidth", {obj_atom(&view->ob)}, {"obj-1"});
    t_rect pres{};
    jbox_get_rect_for_sym(box(p_, "obj-1"), gensym("presentation_rect"), &pres);
    EXPECT_EQ(pres.width, 77);
    EXPECT_EQ(rect("obj-1").width, 77);
    object_free(view);
}

// The bends of cords: straightened, moved and cut, each undone.
TEST_F(EditCommands, CordBendsAreRecordedAsTheirMidpoints)
{
    iobox_class();
    ASSERT_NE(load({record("iobox", "obj-1", 10, 10), record("iobox", "obj-2", 200, 300)}), nullptr);
    t_object *cord = connect(p_, box(p_, "obj-1"), 0, box(p_, "obj-2"), 0);
    ASSERT_NE(cord, nullptr);
    ASSERT_EQ(set_text(cord, "midpoints", "50 100 150 200"), 0);
    t_atom a = obj_atom(cord);
    object_method_typed(&c_->ob, gensym("alignlines"), 1, &a, nullptr);
    const std::string straightened = attr_text(cord, "midpoints");
    EXPECT_NE(straightened, "50. 100. 150. 200.");
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "") << "the menu command has no label here";
    jpatchercontroller_undo(c_);
    EXPECT_EQ(attr_text(cord, "midpoints"), "50. 100. 150. 200.");
    clock_.later();
    EXPECT_EQ(jpatchercontroller_movelines(c_, 1, 1, &a, 5, 5), 0);
    EXPECT_EQ(jpatchercontroller_movelines(c_, 0, 1, &a, 5, 5), 0);
    EXPECT_EQ(attr_text(cord, "midpoints"), "60. 110. 160. 210.");
    EXPECT_EQ(steps(), 1) << "the steps of one drag merge";
    jpatchercontroller_undo(c_);
    EXPECT_EQ(attr_text(cord, "midpoints"), "50. 100. 150. 200.");
    clock_.later();
    EXPECT_EQ(jpatchercontroller_removesegment(c_, &a, 0), 0);
    EXPECT_EQ(attr_text(cord, "midpoints"), "150. 200.");
    jpatchercontroller_undo(c_);
    EXPECT_EQ(attr_text(cord, "midpoints"), "50. 100. 150. 200.");
    t_atom nothing = word("obj-7");
    EXPECT_EQ(jpatchercontroller_removesegment(c_, &nothing, 0), -1);
    EXPECT_EQ(jpatchercontroller_movesegment(c_, &a, 1, 0, 5, 5), -1);
}

// Straightening the cords between new boxes moves boxes so that outlets
// sit above inlets; a box that served as anchor is never moved again.
TEST_F(EditCommands, AligningConnectionsNeverMovesAnAnchor)
{
    iobox_class();
    ASSERT_NE(load({record("iobox", "obj-1", 100, 10), record("iobox", "obj-2", 10, 100),
                    record("iobox", "obj-3", 300, 200)}),
              nullptr);
    // The newest cord comes first: obj-1 anchors obj-2, then obj-3's cord
    // into obj-1 moves nothing.
    ASSERT_NE(connect(p_, box(p_, "obj-3"), 0, box(p_, "obj-1"), 0), nullptr);
    ASSERT_NE(connect(p_, box(p_, "obj-1"), 0, box(p_, "obj-2"), 0), nullptr);
    t_atom boxes[3] = {obj_atom(box(p_, "obj-1")), obj_atom(box(p_, "obj-2")), obj_atom(box(p_, "obj-3"))};
    EXPECT_EQ(jpatchercontroller_alignconnections_imp(c_, nullptr, 3, boxes), 0);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(xs({"obj-1", "obj-2", "obj-3"}), (std::vector<double>{100, 100, 300}));
    jpatchercontroller_undo(c_);
    EXPECT_EQ(xs({"obj-1", "obj-2", "obj-3"}), (std::vector<double>{100, 10, 300}));
}
