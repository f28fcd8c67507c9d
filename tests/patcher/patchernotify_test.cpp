// Notifications to views: the order of a rename and of a free, calls from a
// worker thread, redraws, the dirty climb, transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/jboxgeom.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

TEST(ViewNotifications, RenamingUnsetsThenSets)
{
    testbox_class("plainbox", 0);
    Patcher p;
    TestView *v = view_new(p);
    TestBox *x = testbox_new("plainbox", p);
    // The first naming has no earlier name to take back, so it sends a set alone; the second sends
    // an unset and then a set.
    object_attr_setsym(ob(x), sym("varname"), sym("a"));
    object_attr_setsym(ob(x), sym("varname"), sym("b"));
    std::vector<std::string> heard;
    // Keeps the notices that begin with "varname" and drops the others the view hears about the
    // box.
    for (const std::string &w : whats(v, "boxnotify"))
        if (w.rfind("varname", 0) == 0)
            heard.push_back(w);
    EXPECT_EQ(heard, (std::vector<std::string>{"varname_set", "varname_unset", "varname_set"}));
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("a")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("b")), ob(x));
    // The view goes while its patcher still exists, since p is only destroyed at the end of the
    // test.
    view_free(v, p);
}

namespace {

// What the model had done by the time the view heard "free".
struct AtFree {
    // Both start at values the test does not accept, so it also fails when the view never hears
    // "free".
    bool named = true;
    long logged = -1;
};

// Kept outside the view because the notification method has a fixed signature and the test reads
// the result after the box is gone. The patcher is passed to the method the same way.
AtFree s_atfree;
t_object *s_patcher = nullptr;

void watching_boxnotify(TestView *v, t_symbol *s, t_object *x)
{
    // Records the call as a usual test view does, then looks at the model while the notice is
    // still being delivered. Looking after object_free returned could not tell what happened
    // first.
    view_boxnotify(v, s, x);
    if (s == sym("free")) {
        s_atfree.named = jpatcher_getnamedbox(s_patcher, sym("doomed")) != nullptr;
        s_atfree.logged = jpatcher_getnewobjectssize(s_patcher);
    }
}

// A view that looks at the model when it hears "free".
TestView *watching_view_new(t_object *patcher)
{
    // The initializer of a static runs once, so the class is built and registered on the first
    // call and reused after that.
    static t_kivclass *c = [] {
        auto b = classbuild<TestView>::make<nullptr, view_free_method>("watchview");
        b.addmethod<watching_boxnotify>("boxnotify");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *v = static_cast<TestView *>(object_alloc(c));
    // Made before the view is linked, so there is a list to record into from the first notice on.
    v->calls = new std::vector<ViewCall>;
    jpatcher_linkview(patcher, &v->ob);
    return v;
}

}  // namespace

TEST(ViewNotifications, AFreedBoxLeavesTheNamesAndTheLogBeforeTheViewsHear)
{
    testbox_class("plainbox", 0);
    Patcher p;
    s_patcher = p;
    TestView *v = watching_view_new(p);
    TestBox *x = testbox_new("plainbox", p);
    object_attr_setsym(ob(x), sym("varname"), sym("doomed"));
    // Logging has to be on before the box is logged. The log then holds one box, and the 0 the
    // view reads proves that the box was taken out before "free" was sent.
    jpatcher_beginlognewobjects(p);
    jpatcher_lognewobject(jpatcher_of(p), ob(x));
    object_free(x);
    EXPECT_FALSE(s_atfree.named);
    EXPECT_EQ(s_atfree.logged, 0);
    std::vector<std::string> heard = whats(v, "boxnotify");
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "free");
    view_free(v, p);
}

TEST(ViewNotifications, CallsFromAWorkerArriveOnTheMainThreadInOrder)
{
    testbox_class("plainbox", 0);
    Patcher p;
    TestView *v = view_new(p);
    TestBox *x = testbox_new("plainbox", p);
    // Drops what making the box sent, so that only the worker's calls are counted.
    v->calls->clear();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            jpatcher_boxnotify(p, ob(x), sym(("step" + std::to_string(i)).c_str()));
            // True for 0, 10, 20, 30 and 40: five marks on top of the fifty steps, which makes the
            // 55 calls expected below.
            if (i % 10 == 0)
                jpatcher_patchernotify(p, sym(("mark" + std::to_string(i)).c_str()));
        }
    });
    // Joined before the queue is served, so the empty list shows that nothing was delivered on the
    // worker's own thread, and the list is read without a race.
    worker.join();
    EXPECT_TRUE(v->calls->empty()) << "queued until the main thread serves its queue";
    // The number of rounds is limited, so a lost notice fails the test and does not hang it.
    for (int i = 0; i < 20 && v->calls->size() < 55; ++i)
        sched_dequeue();
    ASSERT_EQ(v->calls->size(), 55u);
    // Box and patcher notices are compared as one sequence, so the order between the two kinds
    // counts too: step0, mark0, step1 and so on.
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back("step" + std::to_string(i));
        if (i % 10 == 0)
            expected.push_back("mark" + std::to_string(i));
    }
    std::vector<std::string> got;
    for (const ViewCall &c : *v->calls) {
        got.push_back(c.what);
        EXPECT_TRUE(c.mainthread);
    }
    EXPECT_EQ(got, expected);
    view_free(v, p);
}

TEST(ViewNotifications, RedrawsWaitForAVisibleViewAndAreSentOnce)
{
    testbox_class("plainbox", 0);
    Patcher p;
    TestView *v = view_new(p);
    TestBox *a = testbox_new("plainbox", p);
    TestBox *b = testbox_new("plainbox", p);
    v->calls->clear();
    // Box a asks for its contents only. Box b asks three times, and the whole-box request in the
    // middle wins over the narrower ones on both sides, so each box gets one notice.
    jbox_redrawcontents(jb(a));
    jbox_redrawcontents(jb(b));
    jbox_redraw(jb(b));
    jbox_redrawcontents(jb(b));  // a whole-box redraw is not narrowed
    // Calls the queue function directly, so the test need not wait for the queue to run it.
    jpatcher_redrawqfn(p);
    EXPECT_EQ(whats(v, "boxnotify"), (std::vector<std::string>{"redraw", "redrawcontents"}));
    // The first pass used up the requests, so this one adds nothing to the two calls.
    jpatcher_redrawpendingnow(p);
    EXPECT_EQ(v->calls->size(), 2u) << "nothing pending any more";
    jpatcher_redraw(p);
    EXPECT_EQ(whats(v, "patchernotify"), std::vector<std::string>{"redraw"});
    view_free(v, p);
}

// A patcher without a view keeps no redraws: the view made later paints
// every box whole anyway. Redraws asked once it has a view wait as above.
TEST(ViewNotifications, RedrawsAskedWithoutAViewAreNotKeptForALaterOne)
{
    testbox_class("plainbox", 0);
    Patcher p;
    TestBox *a = testbox_new("plainbox", p);
    TestBox *b = testbox_new("plainbox", p);
    jbox_redraw(jb(a));
    jbox_redrawcontents(jb(b));
    // Made after the requests, and its list is cleared, so a notice heard after the next call
    // could only be a request kept from before.
    TestView *v = view_new(p);
    v->calls->clear();
    jpatcher_redrawpendingnow(p);
    EXPECT_TRUE(whats(v, "boxnotify").empty()) << "nothing kept from before the view";
    jbox_redrawcontents(jb(b));
    jpatcher_redrawpendingnow(p);
    EXPECT_EQ(whats(v, "boxnotify"), std::vector<std::string>{"redrawcontents"});
    view_free(v, p);
}

TEST(ViewNotifications, DirtyClimbsToTheFirstPatcherWithAFile)
{
    testbox_class("holderbox", 0);
    Patcher top, middle, bottom;
    // Boxes holding the subpatchers make the parent chain.
    TestBox *hm = testbox_new("holderbox", top);
    TestBox *hb = testbox_new("holderbox", middle);
    // Links the patchers by hand: middle sits in a box of top, and bottom in a box of middle. The
    // climb follows these box pointers.
    jpatcher_of(middle)->box = ob(hm);
    jpatcher_of(bottom)->box = ob(hb);
    // Only top has a file at first, so a change in bottom marks all three patchers on its way up.
    jpatcher_of(top)->path = -5;
    TestView *vt = view_new(top), *vm = view_new(middle), *vb = view_new(bottom);
    jpatcher_updatedirty(bottom);
    EXPECT_EQ(whats(vb, "patchernotify"), std::vector<std::string>{"dirty"});
    EXPECT_EQ(whats(vm, "patchernotify"), std::vector<std::string>{"dirty"});
    EXPECT_EQ(whats(vt, "patchernotify"), std::vector<std::string>{"dirty"});
    // Now the climb from bottom ends at middle, and top must hear nothing.
    jpatcher_of(middle)->path = -6;
    vt->calls->clear();
    jpatcher_updatedirty(bottom);
    EXPECT_TRUE(whats(vt, "patchernotify").empty()) << "the middle patcher has a file of its own";
    // The top patcher is found by the chain of boxes alone: the file that stops the dirty climb at
    // middle does not stop this.
    EXPECT_EQ(object_attr_getobj(bottom, sym("toppatcher")), top.get());
    for (auto [v, p] : {std::pair{vt, top.get()}, std::pair{vm, middle.get()}, std::pair{vb, bottom.get()}})
        view_free(v, p);
    // Undoes the links before the destructors run, which take bottom, middle and top in that
    // order; no patcher is then destroyed while it points at a box of another.
    jpatcher_of(middle)->box = nullptr;
    jpatcher_of(bottom)->box = nullptr;
}

// Without a view every view hears a transaction notice; with one, those
// attached to that view hear it from the view.
TEST(ViewNotifications, TransactionsAndBoxListeners)
{
    Patcher p;
    TestView *a = view_new(p);
    TestView *b = view_new(p);
    // Linked to no patcher, so the notices it hears can come only through its attachment to b.
    TestView *client = view_new(nullptr);
    ASSERT_EQ(object_attach_byptr_register(&client->ob, &b->ob, sym("nobox")), 0);
    // No view is named, so a and b both hear the beginning while client does not.
    jpatcher_notifybegintransaction(p, nullptr);
    // Naming b sends the end to what is attached to b, and neither a nor b itself hears it.
    jpatcher_notifyendtransaction(p, &b->ob);
    EXPECT_EQ(whats(a, "notify"), std::vector<std::string>{"begintransaction"});
    EXPECT_EQ(whats(b, "notify"), std::vector<std::string>{"begintransaction"});
    EXPECT_EQ(whats(client, "notify"), std::vector<std::string>{"endtransaction"});
    // A single call confirms that the beginning did not reach the client through b.
    ASSERT_EQ(client->calls->size(), 1u);
    EXPECT_EQ(client->calls->back().x, &b->ob) << "the view is the sender";
    // Ends the attachment before either side is freed.
    object_detach_byptr(&client->ob, &b->ob);
    view_free(client, nullptr);
    jpatcher_addboxlistener(p, &a->ob);
    EXPECT_NE(jpatcher_of(p)->boxlisteners, nullptr);
    jpatcher_removeboxlistener(p, &a->ob);
    EXPECT_EQ(jpatcher_of(p)->boxlisteners, nullptr) << "the list goes with its last listener";
    view_free(a, p);
    view_free(b, p);
}

// A cord's notices reach the views there are when they are delivered: on
// the main thread at once (none are kept for a view linked later), from a
// worker when the main thread serves them, even when no view was linked
// at the time the worker sent them.
TEST(ViewNotifications, CordNoticesReachTheViewsThereAreOnDelivery)
{
    Patcher p;
    IoBox *a = iobox_make(p, R"({"id":"obj-1","numinlets":1,"numoutlets":1})");
    IoBox *b = iobox_make(p, R"({"id":"obj-2","numinlets":1,"numoutlets":1})");
    t_object *unseen = connect(p, ob(a), 0, ob(b), 0);
    ASSERT_NE(unseen, nullptr);
    TestView *v = view_new(p);
    EXPECT_TRUE(whats(v, "linenotify").empty()) << "a view hears nothing of what came before it";
    // Runs from b to a, the other way round from the first cord, so it is a new connection and not
    // a repeat.
    t_object *seen = connect(p, ob(b), 0, ob(a), 0);
    ASSERT_NE(seen, nullptr);
    object_free(seen);
    std::vector<std::string> heard = whats(v, "linenotify");
    // Checks only that these three were heard, in any order; the one fixed position is "free",
    // which must be last.
    for (const char *what : {"newobject", "lineconnected", "linedisconnected"})
        EXPECT_NE(std::find(heard.begin(), heard.end(), what), heard.end()) << what;
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "free");
    view_free(v, p);

    // The only view was freed just above, so the worker sends its notice while the patcher has
    // none. The late view is linked before the queue is served and must still receive it.
    std::thread worker([&] { jpatcher_linenotify(p, unseen, sym("fromworker")); });
    worker.join();
    TestView *late = view_new(p);
    for (int i = 0; i < 20 && late->calls->empty(); ++i)
        sched_dequeue();
    EXPECT_EQ(whats(late, "linenotify"), std::vector<std::string>{"fromworker"});
    view_free(late, p);
}

// Without any view the model still follows its boxes: names set and unset,
// and a freed box's cords go with it.
TEST(ViewNotifications, TheModelFollowsItsBoxesWithoutAnyView)
{
    Patcher p;
    IoBox *a = iobox_make(p, R"({"id":"obj-1","numinlets":1,"numoutlets":1})");
    IoBox *b = iobox_make(p, R"({"id":"obj-2","numinlets":1,"numoutlets":1})");
    object_attr_setsym(ob(a), sym("varname"), sym("first"));
    object_attr_setsym(ob(a), sym("varname"), sym("second"));
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("first")), nullptr);
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("second")), ob(a));
    ASSERT_NE(connect(p, ob(a), 0, ob(b), 0), nullptr);
    // Box b is the receiving end of the first cord and the source of this one, so freeing it must
    // remove cords of both directions.
    ASSERT_NE(connect(p, ob(b), 0, ob(a), 0), nullptr);
    EXPECT_EQ(linklist_getsize(jpatcher_of(p)->linelist), 2);
    object_free(ob(b));
    EXPECT_EQ(linklist_getsize(jpatcher_of(p)->linelist), 0);
    object_free(ob(a));
    // Freeing the box also takes its name out of the patcher, with no view there to prompt it.
    EXPECT_EQ(jpatcher_getnamedbox(p, sym("second")), nullptr);
}
