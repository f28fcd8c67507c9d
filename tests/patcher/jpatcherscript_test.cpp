// Editing a patcher by "script": making, naming, connecting, moving and
// deleting boxes by scripting name (deleting from the scheduler thread
// included), and name paths into nested patchers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/atomtext.h"
#include "kiv/classfactory.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherscript.h"
#include "kiv/jpatchline.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"

using namespace kivtest;

namespace {

// Sends "script" with the atoms of the message text.
void script(t_object *p, const char *text)
{
    // The parser hands back a newly allocated atom array, which this helper frees once the message
    // has been sent. The words after "script" travel as its arguments, so "delete a" arrives as
    // two symbols.
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    object_method_typed(p, gensym("script"), ac, av, nullptr);
    sysmem_freeptr(av);
}

// Looks the name up afresh on each call, so a test sees a rename, a replacement or a deletion.
// Null means that no box holds the name.
t_object *named(t_object *p, const char *name) { return jpatcher_getnamedbox(p, gensym(name)); }

// Starts from a zeroed rectangle and returns a copy, so a value taken before a move keeps the old
// numbers.
t_rect rect_of(t_object *box)
{
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    return r;
}

// Follows the patcher's linked list of cords from the first one, so it counts hidden cords as
// well.
long cord_count(t_object *p)
{
    long n = 0;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        ++n;
    return n;
}

// Reads the text atoms straight from the box record. A box without an atom buffer gives an empty
// string, so a failed comparison prints its texts instead of crashing.
std::string box_text(t_object *box)
{
    t_atombuf *ab = reinterpret_cast<t_jbox *>(box)->boxatoms;
    return ab ? atoms_text(static_cast<long>(ab->a_argc), ab->a_argv) : std::string();
}

// Each test gets a fresh patcher, so scripting names from one test can't be found in another. The
// class has to be registered before the first "newdefault" asks for it.
class Scripting : public testing::Test {
protected:
    void SetUp() override { adder_class("testclass"); }
    Patcher p_;
};

TEST_F(Scripting, NewdefaultMakesNamedBoxesWhereAsked)
{
    ConsoleSink sink;
    script(p_, "hidden newdefault foo 10 20 testclass 5");
    t_object *foo = named(p_, "foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(jbox_get_hidden(foo), 1);
    EXPECT_EQ(rect_of(foo).x, 10);
    EXPECT_EQ(rect_of(foo).y, 20);
    EXPECT_EQ(object_classname(jbox_get_object(foo)), gensym("testclass"));
    EXPECT_EQ(box_text(foo), "testclass 5");

    // Without "hidden" shown, floats as well, and without a position the
    // patcher places it.
    script(p_, "newdefault bar 30.5 40.5 testclass");
    // A null box here would make the two checks below read through it, so the test stops instead
    // of going on.
    ASSERT_NE(named(p_, "bar"), nullptr);
    EXPECT_EQ(jbox_get_hidden(named(p_, "bar")), 0);
    EXPECT_EQ(rect_of(named(p_, "bar")).x, 30.5);
    script(p_, "newdefault baz testclass");
    EXPECT_NE(named(p_, "baz"), nullptr);
    // Mixed number types fit no form: nothing is made.
    script(p_, "newdefault qux 10 20.5 testclass");
    EXPECT_EQ(named(p_, "qux"), nullptr);
    // Three are foo, bar and baz. The count shows that the refused message left no unnamed box
    // behind either, and the empty console that it was refused without a word.
    EXPECT_EQ(jpatcher_get_count(p_), 3);
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(Scripting, QuotesSurviveBoxText)
{
    // Once the C++ escapes are resolved, the text is testclass "a \"b\" c": one quoted argument
    // with escaped quotes inside it. The class must still be found, and the argument must still
    // reach the stored text.
    t_object *box = newobject_fromboxtext(p_, "testclass \"a \\\"b\\\" c\"");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(box)), gensym("testclass"));
    EXPECT_NE(box_text(box).find("b"), std::string::npos);
    EXPECT_EQ(newobject_fromboxtext(nullptr, "testclass"), nullptr);
    // The format is filled in first, giving @varname v and @text "testclass 3". The inner quotes
    // keep the two words together as one attribute value; the name then finds the box, and its
    // text is those two words.
    EXPECT_NE(newobject_sprintf(p_, "@kivclass newobj @varname %s @text \"testclass %d\"", "v", 3), nullptr);
    EXPECT_EQ(box_text(named(p_, "v")), "testclass 3");
}

TEST_F(Scripting, ConnectAndDisconnect)
{
    ConsoleSink sink;
    script(p_, "newdefault a 0 0 testclass");
    script(p_, "newdefault b 0 50 testclass");
    script(p_, "connect a 0 b 0");
    // Making the same connection again adds no second cord and posts nothing, which the count of 1
    // and the empty console show together.
    script(p_, "connect a 0 b 0");
    EXPECT_EQ(cord_count(p_), 1);
    EXPECT_TRUE(sink.texts().empty());

    // Both boxes exist but no such cord does, so this is reported. Clearing the sink after each
    // check keeps every later comparison to the lines of its own messages.
    script(p_, "disconnect a 0 b 5");
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"script disconnect: connection not found"});
    sink.clear();
    script(p_, "connect a 0 b 5");
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"script connect: can't make connection (a 0 -> b 5)"});
    sink.clear();
    // A bad outlet number between existing boxes is reported, while an unknown box name is passed
    // over silently. Two messages therefore leave exactly one line.
    script(p_, "connect a -1 b 0");
    script(p_, "connect a 0 nobody 0");  // no such box: nothing at all
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"script connect: can't make connection (a -1 -> b 0)"});
    EXPECT_EQ(cord_count(p_), 1);

    script(p_, "disconnect a 0 b 0");
    EXPECT_EQ(cord_count(p_), 0);
    // The prefix "hidden" comes before the verb, as it does for "newdefault". The old cord was
    // removed just above, so the first cord in the list is the new one.
    script(p_, "hidden connect a 0 b 1");
    ASSERT_EQ(cord_count(p_), 1);
    EXPECT_EQ(jpatchline_get_hidden(jpatcher_get_firstline(p_)), 1);
}

TEST_F(Scripting, ArrangingNamedBoxes)
{
    script(p_, "newdefault a 100 100 testclass");
    script(p_, "newdefault r 10 20 testclass");
    t_object *a = named(p_, "a");
    // The default size is read rather than written out as a number, since the first two cases
    // expect it unchanged.
    t_rect size0 = rect_of(a);
    struct Case {
        const char *msg;
        double x, y, w, h;
    };
    // No case moves r, so its rectangle can be read once and used in each expected position.
    const t_rect r = rect_of(named(p_, "r"));
    // The rows build on each other and must run in this order: "move" puts the box at 5, 6, and
    // "offset" by 10, -1 then gives 15, 5. For "offsetfrom", 0 measures from the top left corner
    // of r and 1 from its bottom right. With r at 10, 20, the offset 3, 4 gives 13, 24 in the
    // first case. The last two rows repeat the rectangle before them, because neither message may
    // change anything.
    const Case cases[] = {
        {"move a 5 6", 5, 6, size0.width, size0.height},
        {"offset a 10 -1", 15, 5, size0.width, size0.height},
        {"size a 70 30", 15, 5, 70, 30},
        {"offsetfrom a r 0 3 4", r.x + 3, r.y + 4, 70, 30},
        {"offsetfrom a r 1 3 4", r.x + r.width + 3, r.y + r.height + 4, 70, 30},
        {"size nobody 1 1", r.x + r.width + 3, r.y + r.height + 4, 70, 30},
        {"move a 1.5 2", r.x + r.width + 3, r.y + r.height + 4, 70, 30},  // floats fail the check
    };
    for (const Case &c : cases) {
        script(p_, c.msg);
        t_rect got = rect_of(a);
        EXPECT_EQ(got.x, c.x) << c.msg;
        EXPECT_EQ(got.y, c.y) << c.msg;
        EXPECT_EQ(got.width, c.w) << c.msg;
        EXPECT_EQ(got.height, c.h) << c.msg;
    }
    script(p_, "hide a");
    EXPECT_EQ(jbox_get_hidden(a), 1);
    script(p_, "show a");
    EXPECT_EQ(jbox_get_hidden(a), 0);
    script(p_, "ignoreclick a");
    EXPECT_EQ(jbox_get_ignoreclick(a), 1);
    // The box list runs from back to front, so the front box is the last object and the back box
    // the first.
    script(p_, "bringtofront a");
    EXPECT_EQ(jpatcher_get_lastobject(p_), a);
    script(p_, "sendtoback a");
    EXPECT_EQ(jpatcher_get_firstobject(p_), a);
    script(p_, "background a 1");
    EXPECT_EQ(jbox_get_background(a), 1);
}

TEST_F(Scripting, NamingTakesTheNameFromAnotherBox)
{
    script(p_, "newdefault x 0 0 testclass 1");
    t_object *first = named(p_, "x");
    t_object *second = objectbox(p_, "testclass 2");
    t_object *third = objectbox(p_, "testclass 2");
    ASSERT_TRUE(first && second && third);
    // "class": the first box with exactly that text.
    std::vector<t_object *> order;  // box-list order, backmost first
    for (t_object *b = jpatcher_get_firstobject(p_); b; b = jbox_get_nextobject(b))
        order.push_back(b);
    ASSERT_EQ(order.size(), 3u);
    // Just one of the three boxes has the text "testclass 1". If it stands first in the list, the
    // first "testclass 2" is at index 1, otherwise at index 0. Working it out this way avoids
    // assuming where new boxes are put in the list.
    t_object *firsttwo = box_text(order[0]) == "testclass 2" ? order[0] : order[1];
    // The name x moves to the box found, and the box that held it is left with the empty name, so
    // a name never leads to two boxes.
    script(p_, "class x testclass 2");
    EXPECT_EQ(named(p_, "x"), firsttwo);
    EXPECT_EQ(jbox_get_varname(first), gensym(""));
    // No box has this text, so the name y is given to nobody.
    script(p_, "class y testclass 3");
    EXPECT_EQ(named(p_, "y"), nullptr);
    // "nth": counted from 1 in box-list order.
    script(p_, "nth z testclass 3");
    EXPECT_EQ(named(p_, "z"), order[2]);
    // The last number is a position among the boxes of the class, not part of their text. With
    // three boxes, 3 finds the last one and 4 finds none.
    script(p_, "nth w testclass 4");
    EXPECT_EQ(named(p_, "w"), nullptr);
    // "new": an old-format creation message.
    script(p_, "new n newex 10 10 50 9 testclass 7");
    // The numbers of the creation message do not end up in the text: what remains is the class
    // name and its argument.
    t_object *n = named(p_, "n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(box_text(n), "testclass 7");
}

TEST_F(Scripting, SendReachesTheObject)
{
    // The 3 is the addend of a, which its right inlet can replace. The cord runs from the sum of a
    // to the right inlet of b, so the addend of b records what a last sent.
    script(p_, "newdefault a 0 0 testclass 3");
    script(p_, "newdefault b 0 50 testclass");
    script(p_, "connect a 0 b 1");
    script(p_, "send b 1");  // sets nothing visible: goes through the adder
    script(p_, "send a 4");  // 4 + 3 to b's right inlet
    // The adder is the object inside the box, not the box itself, so the cast must go through
    // jbox_get_object.
    auto *b = reinterpret_cast<Adder *>(jbox_get_object(named(p_, "b")));
    EXPECT_EQ(b->addend, 7);
    // Sets the addend of a to 10 without sending a sum. The following 1 then sends 1 + 10 = 11 to
    // b.
    script(p_, "send a in1 10");
    script(p_, "send a 1");
    EXPECT_EQ(b->addend, 11);
}

TEST_F(Scripting, DeleteClearsTheName)
{
    script(p_, "newdefault a 0 0 testclass");
    script(p_, "delete a");
    EXPECT_EQ(named(p_, "a"), nullptr);
    EXPECT_EQ(jpatcher_get_count(p_), 0);
    // A name that is already gone, an unknown verb and a message without atoms have nothing to act
    // on. No check follows: the test passes if the calls return.
    script(p_, "delete a");
    script(p_, "unknownthing a");
    script(p_, "");
}

TEST_F(Scripting, DeleteFromTheSchedulerThreadWaitsForTheMainThread)
{
    // The view is attached before the boxes are made, and its record is cleared after the setup.
    // What remains in it later comes from the deletion alone.
    TestView *view = view_new(p_);
    script(p_, "newdefault a 0 0 testclass");
    script(p_, "newdefault b 0 50 testclass");
    script(p_, "connect a 0 b 0");
    view->calls->clear();
    // The message is sent on the scheduler thread, and the checks wait until the host has been
    // served on the main thread, where the deletion is carried out.
    on_scheduler_thread([&] { script(p_, "delete a"); });
    kiv_host_serve(-1);
    EXPECT_EQ(named(p_, "a"), nullptr);
    // Box b is what remains. The cord has gone with a, although nothing disconnected it.
    EXPECT_EQ(jpatcher_get_count(p_), 1);
    EXPECT_EQ(cord_count(p_), 0);
    // Without this check the loop below would pass on an empty record and prove nothing about the
    // thread.
    ASSERT_FALSE(view->calls->empty());
    for (const ViewCall &call : *view->calls)
        EXPECT_TRUE(call.mainthread) << call.msg << " " << call.what;
    // The patcher belongs to the fixture and outlives the test body, so the view is released while
    // its patcher still exists.
    view_free(view, p_);
}

// A box class that counts the objects made of it: one inlet, one outlet.
struct Counted {
    // The object header must come first, because the code casts between pointers to Counted and
    // pointers to t_object.
    t_object ob;
    void *out;
};

// Returns a reference, so a test can reset the counter by assigning to the call.
long &counted_made()
{
    static long made = 0;
    return made;
}

// Finds the class by the symbol it is created under. The count goes up only after a successful
// allocation, so it stands for objects that really exist.
void *counted_new(t_symbol *s, long, t_atom *)
{
    auto *x = static_cast<Counted *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (x) {
        // The outlet gives "connect a 0 b 0" a place to hold on to. The replacement test expects
        // the cord to survive the change of class.
        x->out = outlet_new(x, nullptr);
        ++counted_made();
    }
    return x;
}

// The class registry outlasts a single test, so the lookup keeps a second call from registering
// the class again.
void counted_class()
{
    if (!class_getifloaded(gensym("box"), gensym("counted")))
        classbuild<Counted>::make<counted_new, nullptr>("counted").registerclass("box");
}

// Gives the source box of the first cord only, which is enough where the test has already checked
// that there is one cord.
t_object *cord_source(t_object *p)
{
    t_object *line = jpatcher_get_firstline(p);
    return line ? jpatchline_get_box1(line) : nullptr;
}

TEST_F(Scripting, ReplaceByAnOldFormatRecordMakesOneBoxInThePlace)
{
    counted_class();
    ConsoleSink sink;
    script(p_, "newdefault a 30 40 testclass 1");
    script(p_, "newdefault b 30 100 testclass");
    script(p_, "connect a 0 b 0");
    t_object *old = named(p_, "a");
    // The id is kept from the first box, and each replacement in turn must carry it on.
    t_symbol *id = jbox_get_id(old);
    const struct {
        const char *msg;
        const char *text;
        long made;  // objects of the class made: the old-format "newobj" makes none
    } cases[] = {
        {"replace a newex 0 0 40 9 counted 9", "counted 9", 1},
        {"replace a newobj 0 0 40 9 counted 8", "counted 8", 0},
        {"replace a newex 0 0 40 9 counted 7", "counted 7", 1},
    };
    // The cases run one after another on the same name, each replacing the box the last one made.
    // The position written in the records is 0 0, yet the box must stay at 30, 40: the place comes
    // from the box replaced, not from the record.
    for (const auto &c : cases) {
        counted_made() = 0;
        script(p_, c.msg);
        t_object *a = named(p_, "a");
        ASSERT_NE(a, nullptr) << c.msg;
        // The record alone is pasted: no model box is made and freed.
        EXPECT_EQ(counted_made(), c.made) << c.msg;
        EXPECT_EQ(box_text(a), c.text) << c.msg;
        EXPECT_EQ(jbox_get_id(a), id) << c.msg;
        EXPECT_EQ(rect_of(a).x, 30) << c.msg;
        EXPECT_EQ(rect_of(a).y, 40) << c.msg;
        EXPECT_EQ(jpatcher_get_count(p_), 2) << c.msg;
        // The symbol #P must not be left bound to an object once the replacement is done.
        EXPECT_EQ(gensym("#P")->s_thing, nullptr) << c.msg;
        if (c.made) {
            EXPECT_EQ(object_classname(jbox_get_object(a)), gensym("counted")) << c.msg;
            EXPECT_EQ(cord_count(p_), 1) << c.msg;
            EXPECT_EQ(cord_source(p_), a) << c.msg;
        }
        if (!c.made) {
            // Without an object of its own the box holds its text only; it
            // never takes one made for another box.
            EXPECT_NE(jbox_get_object(a), jbox_get_object(named(p_, "b"))) << c.msg;
            // The next case expects exactly one cord, coming from a, so the cord is asked for
            // again here. If it is still there, the repeated connection adds none and posts
            // nothing.
            script(p_, "connect a 0 b 0");
        }
    }
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(sink.texts().empty()) << sink.texts().front();
    // Refused, unknown or aimed at nobody: the box stays as it is.
    t_object *a = named(p_, "a");
    // Comparing with the pointer taken before the loop shows that the box was not swapped for a
    // similar one, which comparing names or texts could not tell.
    for (const char *msg : {"replace a user 3", "replace a nosuchmessage 1", "replace nobody newex 0 0 40 9 counted",
                            "replace a 5 newex"}) {
        script(p_, msg);
        EXPECT_EQ(named(p_, "a"), a) << msg;
        EXPECT_EQ(jpatcher_get_count(p_), 2) << msg;
    }
}

TEST_F(Scripting, ReplaceByAModelBoxFreesTheModel)
{
    // A creation message whose class takes more than the record: the box
    // it makes is written out, freed, and its record takes the place.
    testbox_class("button", 0, true);
    ConsoleSink sink;
    script(p_, "newdefault a 30 40 testclass 1");
    script(p_, "newdefault b 30 100 testclass");
    t_object *old = named(p_, "a");
    t_symbol *id = jbox_get_id(old);
    // Cleared after the setup, so the log holds just what the replacement frees.
    freed_log().clear();
    script(p_, "replace a button 5 6");
    t_object *a = named(p_, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, old);
    // This class is a box class itself, so the class name is asked of the box and not of an object
    // inside it.
    EXPECT_EQ(object_classname(a), gensym("button"));
    EXPECT_EQ(jbox_get_id(a), id);
    EXPECT_EQ(rect_of(a).x, 30);
    EXPECT_EQ(jpatcher_get_count(p_), 2);
    // The model went; no other box holds the name.
    EXPECT_EQ(freed_log().size(), 1u);
    EXPECT_TRUE(sink.texts().empty()) << sink.texts().front();
    // The boxes are walked because a lookup by name returns a single box and would not reveal a
    // second one with the same name. Each match adds 1.
    long named_a = 0;
    for (t_object *b = jpatcher_get_firstobject(p_); b; b = jbox_get_nextobject(b))
        named_a += jbox_get_varname(b) == gensym("a");
    EXPECT_EQ(named_a, 1);
}

// ---- Name paths --------------------------------------------------------------------------------

TEST(NamePath, PartsAndLimits)
{
    struct Case {
        const char *path;
        std::vector<std::string> parts;
    };
    // A run of colons counts as one separator however long it is, so a:b:::c has three parts, and
    // one at the end adds no empty part. A separator at the start puts "global" in front, and this
    // holds for "::" alone.
    const Case cases[] = {
        {"a", {"a"}},
        {"sub::x", {"sub", "x"}},
        {"a:b:::c", {"a", "b", "c"}},
        {"::g::osc", {"global", "g", "osc"}},
        {"a::", {"a"}},
        {"", {}},
        {"::", {"global"}},
    };
    for (const Case &c : cases) {
        t_symbol **parts = nullptr;
        long n = jpatcher_namepath_symarray_new(gensym(c.path), &parts);
        std::vector<std::string> got;
        for (long i = 0; i < n; ++i)
            got.push_back(parts[i]->s_name);
        EXPECT_EQ(got, c.parts) << c.path;
        // The array ends with a null entry after its n parts. That entry is read only when there
        // are parts, since an empty path need not give an array.
        if (n) {
            EXPECT_EQ(parts[n], nullptr);
        }
        sysmem_freeptr(parts);
    }
    // Past the limits: nothing.
    std::string many;
    // Builds a path of 256 parts, which is too many; the string below is a single part of 512
    // characters, which is too long.
    for (int i = 0; i < 256; ++i)
        many += "a::";
    std::string longpart(512, 'x');
    for (const std::string &path : {many, longpart}) {
        // Starts from a pointer that is neither null nor usable, so the null found afterwards must
        // have been written by the call. It must not be read or freed.
        t_symbol **parts = reinterpret_cast<t_symbol **>(1);
        EXPECT_EQ(jpatcher_namepath_symarray_new(gensym(path.c_str()), &parts), 0);
        EXPECT_EQ(parts, nullptr);
    }
}

class NamePaths : public testing::Test {
protected:
    void SetUp() override
    {
        adder_class("testclass");
        testbox_class("pathbox", 0);
        // top: box "sub" holding inner (box "x"), box "osc" in a patcher
        // named globally "g", box "plain" without subpatcher.
        sub_ = testbox_new("pathbox", top_);
        jbox_set_varname(ob(sub_), gensym("sub"));
        // Sets the patcher that the test box answers with when a path goes through it. The box
        // "plain" gets none, which is what makes the word after it an attribute name.
        sub_->sub = inner_;
        script(inner_, "newdefault x 0 0 testclass");
        script(global_, "newdefault osc 0 0 testclass");
        object_attr_setsym(global_, gensym("globalpatchername"), gensym("g"));
        plain_ = testbox_new("pathbox", top_);
        jbox_set_varname(ob(plain_), gensym("plain"));
        object_attr_setsym(inner_, gensym("title"), gensym("inner"));
    }
    // Members are destroyed in reverse order, so inner_ goes before top_. Without this line the
    // box in top_ would still point at a freed patcher while top_ is being torn down.
    void TearDown() override { sub_->sub = nullptr; }
    Patcher top_, inner_, global_;
    TestBox *sub_ = nullptr;
    TestBox *plain_ = nullptr;
};

TEST_F(NamePaths, ReachBoxesInNestedPatchers)
{
    // Set to a symbol first, so the null below proves that the call clears the attribute when the
    // path ends at a box.
    t_symbol *attr = gensym("unset");
    t_object *reached = nullptr;
    EXPECT_EQ(jpatcher_resolvebox_ex(top_, gensym("sub::x"), &attr, &reached), named(inner_, "x"));
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(reached, inner_.get());
    EXPECT_EQ(jpatcher_resolveobj(top_, gensym("sub::x"), nullptr), jbox_get_object(named(inner_, "x")));
    EXPECT_EQ(jpatcher_resolvebox(top_, gensym("::g::osc"), nullptr), named(global_, "osc"));
    // The same box is reached from another starting patcher and with single colons: a global path
    // does not depend on where the search begins.
    EXPECT_EQ(jpatcher_resolvebox(inner_, gensym(":g:osc"), nullptr), named(global_, "osc"));
    // The attribute tail: a box whose object has the attribute.
    EXPECT_EQ(jpatcher_resolvebox_ex(top_, gensym("plain::value"), &attr, &reached), ob(plain_));
    // Here "value" is no box but the attribute at the end of the path, so the patcher reached is
    // the one that holds "plain".
    EXPECT_EQ(attr, gensym("value"));
    EXPECT_EQ(reached, top_.get());
    // Misses.
    for (const char *miss : {"sub::y", "nobody::x", "plain::nosuchattr", "::h::osc", "sub::x::more", ""})
        EXPECT_EQ(jpatcher_resolvebox(top_, gensym(miss), nullptr), nullptr) << miss;
    // A global name alone gives the patcher through the patcher out.
    EXPECT_EQ(jpatcher_resolvebox_ex(top_, gensym("::g"), nullptr, &reached), nullptr);
    EXPECT_EQ(reached, global_.get());
    // The last part names a box, but the answer is the patcher inside it rather than the one
    // around it.
    EXPECT_EQ(jpatcher_resolvepatcher(top_, gensym("sub")), inner_.get());
    EXPECT_EQ(jpatcher_resolvepatcher(top_, gensym("::g")), global_.get());
}

TEST_F(NamePaths, BoxIdPaths)
{
    t_object *x = named(inner_, "x");
    // The path is put together from the ids the boxes really have, so the test does not depend on
    // how ids are given out.
    std::string path = std::string(jbox_get_id(ob(sub_))->s_name) + "::" + jbox_get_id(x)->s_name;
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top_, gensym(path.c_str())), x);
    EXPECT_EQ(jpatcher_resolveobj_boxpath(top_, gensym(path.c_str())), jbox_get_object(x));
    // A path of one id finds a box in the starting patcher itself.
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top_, jbox_get_id(ob(plain_))), ob(plain_));
    EXPECT_EQ(jpatcher_resolvebox_boxpath(top_, gensym("obj-99::obj-1")), nullptr);
}

}  // namespace
