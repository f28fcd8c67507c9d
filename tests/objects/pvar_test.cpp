// pvar in a patcher: messages to the named box's object, that object's
// outlets paired with the pvar's by position, following the name as boxes
// get and lose it, and a target freed under a connected pvar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "tests/objects/patch.h"
#include "tests/support/patcher_testutil.h"

namespace {

using objtest::Log;
using kivtest::TestBox;

class Pvars : public objtest::Patch {
protected:
    void SetUp() override
    {
        Patch::SetUp();
        kivtest::testbox_class("pvartest_box", 0);
    }

    void TearDown() override
    {
        // The objects go before the patcher: its boxes must not point at
        // them when the patcher's free walks its boxes.
        for (TestBox *b : boxes_)
            b->box.object = nullptr;
        Patch::TearDown();
        p_.free();
    }

    // A box of the patcher holding the object, named when a name is given.
    TestBox *box(t_object *object, const char *name = nullptr)
    {
        TestBox *b = kivtest::testbox_new("pvartest_box", p_);
        boxes_.push_back(b);
        b->box.object = object;
        if (name)
            jbox_setname(&b->box, gensym(name));
        return b;
    }

    // What the patcher tells its pvars when a box gets or loses the name.
    void named(TestBox *b, const char *name)
    {
        jbox_setname(&b->box, gensym(name));
        jpatcher_varname_set(p_, gensym(name));
    }
    void unnamed(TestBox *b)
    {
        t_symbol *old = b->box.varname;
        jbox_setname(&b->box, gensym(""));
        jpatcher_varname_unset(p_, old);
    }

    // A pvar made in the patcher.
    t_object *pvar(const char *args)
    {
        t_symbol *p = gensym("#P");
        t_object *was = p->s_thing;
        p->s_thing = p_;
        t_object *x = heard("pvar", args);
        p->s_thing = was;
        return x;
    }

    kivtest::Patcher p_;
    std::vector<TestBox *> boxes_;  // the boxes made, all in p_
};

TEST_F(Pvars, OneOutletPassesTheTargetsLeftmost)
{
    t_object *t = make("trigger", "i i i");
    box(t, "target");
    t_object *x = pvar("target");
    EXPECT_EQ(outlet_count(x), 1);
    send(x, "5");
    EXPECT_EQ(heard_now(), Log{"0: int 5"});
    send(x, "2.5");
    EXPECT_EQ(heard_now(), Log{"0: int 2"});
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object target (Connected)");
    EXPECT_EQ(assist(x, 2, 0), "Object target (Connected) output 1 (In Use)");
}

TEST_F(Pvars, ExtraOutletsStayUnused)
{
    t_object *t = make("trigger", "i i");
    box(t, "two");
    t_object *x = pvar("two 4");
    EXPECT_EQ(outlet_count(x), 4);
    send(x, "3");
    EXPECT_EQ(heard_now(), (Log{"1: int 3", "0: int 3"}));
    for (long i = 0; i < 4; ++i)
        EXPECT_EQ(assist(x, 2, i), "Object two (Connected) output " + std::to_string(i + 1) +
                                       (i < 2 ? " (In Use)" : " (Not In Use)"));
}

TEST_F(Pvars, APendingPvarConnectsAtLoadbangOrWhenTheNameArrives)
{
    t_object *x = pvar("later");
    t_object *t = make("trigger", "i");
    TestBox *b = box(t, "later");
    send(x, "1");  // messages look the box up every time
    EXPECT_EQ(heard_now(), Log{});  // but the outlets are not connected yet
    typedmess(x, gensym("loadbang"), 0, nullptr);
    send(x, "2");
    EXPECT_EQ(heard_now(), Log{"0: int 2"});

    t_object *y = pvar("other");
    t_object *u = make("trigger", "i");
    named(box(u), "other");
    send(y, "3");
    EXPECT_EQ(heard_now(), Log{"0: int 3"});
    (void)b;
}

TEST_F(Pvars, RenamingTheTargetMovesTheConnection)
{
    t_object *t = make("trigger", "i");
    TestBox *b = box(t, "moving");
    t_object *x = pvar("moving");
    unnamed(b);
    EXPECT_EQ(assist(x, 2, 0), "Object moving (Disconnected) output 1 (Not In Use)");
    typedmess(t, gensym("int"), 0, nullptr);
    send(x, "4");
    EXPECT_EQ(heard_now(), Log{});
    t_object *u = make("trigger", "i");
    named(box(u), "moving");
    send(x, "5");
    outlet_int(outlet_nth(u, 0), 6);
    EXPECT_EQ(heard_now(), (Log{"0: int 5", "0: int 6"}));
}

TEST_F(Pvars, SetnameFollowsAnotherNameOrNone)
{
    t_object *a = make("trigger", "i");
    t_object *b = make("trigger", "i");
    box(a, "a");
    box(b, "b");
    t_object *x = pvar("a");
    typedmess(x, gensym("setname"), 0, nullptr);
    send(x, "1");
    EXPECT_EQ(heard_now(), Log{});
    t_atom name;
    atom_setsym(&name, gensym("b"));
    typedmess(x, gensym("setname"), 1, &name);
    send(x, "2");
    EXPECT_EQ(heard_now(), Log{"0: int 2"});
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object b (Connected)");
}

TEST_F(Pvars, ItsOwnBoxNameConnectsNothing)
{
    t_object *x = pvar("self");
    box(x, "self");
    typedmess(x, gensym("loadbang"), 0, nullptr);
    send(x, "1");  // dropped, not sent to itself
    EXPECT_EQ(heard_now(), Log{});
    EXPECT_EQ(assist(x, 1, 0), "Messages for Object self (Disconnected)");
}

TEST_F(Pvars, CountsAndTheirErrors)
{
    t_object *t = make("trigger", "i");
    box(t, "counted");
    t_object *none = pvar("counted 0");
    EXPECT_EQ(outlet_count(none), 0);
    t_object *bad = pvar("counted -2");
    EXPECT_EQ(outlet_count(bad), 0);
    EXPECT_EQ(console.texts(1), std::vector<std::string>{"pvar: bad outlet count argument"});
    EXPECT_EQ(outlet_count(pvar("3")), 3);
    // Without outlets messages still reach the target.
    listen(t);
    send(none, "7");
    EXPECT_EQ(heard_now(), Log{"0: int 7"});
}

// The patcher keeps its pvars from creation to freeing: a freed pvar is
// told nothing more.
TEST_F(Pvars, FreedPvarsLeaveThePatchersList)
{
    t_object *t = make("trigger", "i");
    TestBox *b = box(t);
    t_object *x = pvar("listed");
    free_now(x);
    named(b, "listed");  // would reach the freed pvar if it were still listed
    send(t, "1");
    EXPECT_EQ(heard_now(), Log{});
}

// A target freed while connected takes its cords to the pvar with it; the
// pvar freed later touches nothing of it.
TEST_F(Pvars, ATargetFreedUnderAConnectedPvar)
{
    t_object *t = make("trigger", "i");
    TestBox *b = box(t, "short");
    t_object *x = pvar("short");
    free_now(t);
    b->box.object = nullptr;
    free_now(x);
    unnamed(b);
}

}  // namespace
