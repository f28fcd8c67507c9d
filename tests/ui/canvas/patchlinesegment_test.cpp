// Dragging one segment of a cord through the controller, as the canvas
// does: the steps of a drag are one undoable step, undone and redone to
// the document's bytes before and after it.
#include <gtest/gtest.h>

#include <string>

#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "tests/patcher/undo_testutil.h"

using namespace kivtest;

namespace {

std::string iobox_record(const char *id, double x, double y)
{
    return R"({ "box" : { "id" : ")" + std::string(id) + R"(", "kivclass" : "iobox", "patching_rect" : [ )" +
           std::to_string(x) + ", " + std::to_string(y) + ", 40, 20 ] } }";
}

class SegmentDrags : public UndoDocuments {
protected:
    void SetUp() override
    {
        UndoDocuments::SetUp();
        iobox_class();
        p_ = open("drag.kivpat", undodocument({iobox_record("obj-1", 10, 10), iobox_record("obj-2", 200, 300)}));
        ASSERT_NE(p_, nullptr);
        c_ = controller_of(p_);
        cord_ = connect(p_, box(p_, "obj-1"), 0, box(p_, "obj-2"), 0);
        ASSERT_NE(cord_, nullptr);
        // Four bends at right angles; the first and last take their ends'
        // x as they are set.
        ASSERT_EQ(set_text(cord_, "midpoints", "30 100 150 100 150 200 215 200"), 0);
        ASSERT_EQ(attr_text(cord_, "midpoints"), "19.5 100. 150. 100. 150. 200. 209.5 200.");
        atom_setobj(&a_, cord_);
        clock_.later();
    }
    long steps() { return static_cast<long>(linklist_getsize(c_->undomanager->undostack)); }
    std::string bends() { return attr_text(cord_, "midpoints"); }

    t_object *p_ = nullptr;
    t_jpatchercontroller *c_ = nullptr;
    t_object *cord_ = nullptr;
    t_atom a_{};
};

}  // namespace

TEST_F(SegmentDrags, ADragIsOneStepUndoneAndRedone)
{
    const std::string before = save_text(p_);
    const long was = steps();
    // The canvas keeps a transaction open around the drag.
    jpatchercontroller_begintransaction_localized(c_, gensym("movesegment"));
    EXPECT_EQ(jpatchercontroller_movesegment(c_, &a_, 1, 2, 3, 5), 0);
    EXPECT_EQ(jpatchercontroller_movesegment(c_, &a_, 0, 2, 4, -2), 0);
    jpatchercontroller_endtransaction(c_);
    // The vertical segment between bends 2 and 3 went sideways only.
    const std::string moved = "19.5 100. 157. 100. 157. 200. 209.5 200.";
    EXPECT_EQ(bends(), moved);
    EXPECT_EQ(steps(), was + 1);
    const std::string after = save_text(p_);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(bends(), "19.5 100. 150. 100. 150. 200. 209.5 200.");
    EXPECT_EQ(save_text(p_), before);
    jpatchercontroller_redo(c_);
    EXPECT_EQ(bends(), moved);
    EXPECT_EQ(save_text(p_), after);
}

// Without the canvas's transaction the steps of a drag merge by time; a
// later drag is a step of its own.
TEST_F(SegmentDrags, StepsOfADragMergeAndLaterDragsDoNot)
{
    const long was = steps();
    EXPECT_EQ(jpatchercontroller_movesegment(c_, &a_, 1, 1, 9, 6), 0);
    EXPECT_EQ(jpatchercontroller_movesegment(c_, &a_, 0, 1, 9, 6), 0);
    EXPECT_EQ(bends(), "19.5 112. 150. 112. 150. 200. 209.5 200.") << "horizontal: up and down only";
    EXPECT_EQ(steps(), was + 1);
    clock_.later();
    EXPECT_EQ(jpatchercontroller_movesegment(c_, &a_, 1, 3, 10, 10), 0);
    EXPECT_EQ(steps(), was + 2);
    jpatchercontroller_undo(c_);
    EXPECT_EQ(bends(), "19.5 112. 150. 112. 150. 200. 209.5 200.");
    jpatchercontroller_undo(c_);
    EXPECT_EQ(bends(), "19.5 100. 150. 100. 150. 200. 209.5 200.");
}

// A segment the cord does not have, or no cord, changes nothing and leaves
// no step.
TEST_F(SegmentDrags, ASegmentThatIsNotThereIsRefused)
{
    const long was = steps();
    const std::string before = bends();
    for (long index : {0L, 4L, -3L})
        EXPECT_EQ(jpatchercontroller_movesegment(c_, &a_, 1, index, 5, 5), -1) << index;
    t_atom box;
    atom_setobj(&box, jpatcher_getboxfromid(p_, gensym("obj-1")));
    EXPECT_EQ(jpatchercontroller_movesegment(c_, &box, 1, 1, 5, 5), -1);
    EXPECT_EQ(jpatchercontroller_movesegment(c_, nullptr, 1, 1, 5, 5), -1);
    EXPECT_EQ(bends(), before);
    EXPECT_EQ(steps(), was);
}
