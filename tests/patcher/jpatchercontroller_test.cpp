// The patcher's controller: nested transactions, the notices the views
// hear, the discarding end, and the undo entry points that have
// no history yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

TestView *new_view()
{
    auto *v = static_cast<TestView *>(object_alloc(view_class()));
    v->calls = new std::vector<ViewCall>;
    return v;
}

// The transaction notices the view heard, in order.
std::vector<std::string> notices(TestView *view)
{
    std::vector<std::string> out;
    for (const ViewCall &c : *view->calls)
        if (c.msg == "notify")
            out.push_back(c.what);
    return out;
}

class Controller : public testing::Test {
protected:
    void SetUp() override
    {
        c_ = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p_));
        ASSERT_NE(c_, nullptr);
        for (TestView *&v : views_) {
            v = new_view();
            jpatcher_linkview(p_, &v->ob);
        }
    }
    void TearDown() override
    {
        for (TestView *v : views_) {
            jpatcher_unlinkview(p_, &v->ob);
            object_free(v);
        }
    }
    Patcher p_;
    t_jpatchercontroller *c_ = nullptr;
    TestView *views_[2] = {};
};

}  // namespace

TEST_F(Controller, IsMadeWithItsPatcher)
{
    EXPECT_EQ(object_classname(reinterpret_cast<t_object *>(c_)), gensym("jpatchercontroller"));
    Patcher other;
    EXPECT_NE(jpatcher_get_controller(other), reinterpret_cast<t_object *>(c_));
}

TEST_F(Controller, NestedBeginsNeedAsManyEnds)
{
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), -1);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 0), -1);
    EXPECT_EQ(jpatchercontroller_renametransaction_localized(c_, gensym("x")), -1);
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "outer"), 0);
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "inner"), 0);
    EXPECT_EQ(jpatchercontroller_renametransaction_localized(c_, gensym("renamed")), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1) << "one end closes only the inner level";
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_endtransaction(c_), -1);
    // Every view hears the outermost begin and end only.
    for (TestView *v : views_)
        EXPECT_EQ(notices(v), (std::vector<std::string>{"begintransaction", "endtransaction"}));
    // Cancelling nests the same way.
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "a"), 0);
    EXPECT_EQ(jpatchercontroller_begintransaction(c_, "b"), 0);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), 0);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_canceltransaction(c_, 1), -1);
}

TEST_F(Controller, ASetViewAloneHearsTheNotices)
{
    jpatchercontroller_setpatcherview(c_, &views_[1]->ob);
    jpatchercontroller_wrapper_begin(c_, gensym("move"));
    jpatchercontroller_wrapper_begin(c_, gensym("move"));
    jpatchercontroller_wrapper_end(c_, 1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 1);
    jpatchercontroller_wrapper_end(c_, 1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    jpatchercontroller_wrapper_end(c_, 1);  // none open: nothing happens
    jpatchercontroller_wrapper_end(c_, 0);
    jpatchercontroller_setpatcherview(c_, nullptr);
    EXPECT_TRUE(notices(views_[0]).empty());
    EXPECT_EQ(notices(views_[1]), (std::vector<std::string>{"begintransaction", "endtransaction"}));
}

TEST_F(Controller, UndoHasNoHistoryYet)
{
    jpatchercontroller_begintransaction(c_, "made");
    jpatchercontroller_endtransaction(c_);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    EXPECT_EQ(jpatchercontroller_canredo(c_), 0);
    EXPECT_STREQ(jpatchercontroller_topundoname(c_), "");
    EXPECT_STREQ(jpatchercontroller_topredoname(c_), "");
    EXPECT_EQ(jpatchercontroller_topundocategory(c_), gensym(""));
    EXPECT_EQ(jpatchercontroller_topredocategory(c_), gensym(""));
    jpatchercontroller_undo(c_);
    jpatchercontroller_redo(c_);
    t_dictionary *d = dict_from_json(R"({"undo": {}})");
    jpatchercontroller_restoreundofromdictionary(c_, d);
    object_free(d);
    EXPECT_EQ(jpatchercontroller_insidetransaction(c_), 0);
    EXPECT_EQ(jpatchercontroller_canundo(c_), 0);
    // A null or foreign controller is refused.
    EXPECT_EQ(jpatchercontroller_begintransaction(nullptr, "x"), -1);
    EXPECT_EQ(jpatchercontroller_begintransaction(reinterpret_cast<t_jpatchercontroller *>(p_.get()), "x"), -1);
    EXPECT_EQ(jpatchercontroller_insidetransaction(nullptr), 0);
}
