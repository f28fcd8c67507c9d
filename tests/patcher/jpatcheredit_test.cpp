// The patcher's editing operations by message: boxes from records
// (placeholders for unknown classes, restored replaced arguments) and from
// formatted attribute text, cords by "connect", "fasten" and "lcolor",
// refusals while the message debugger is stopped, "remove" from any
// thread, "imbed".
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "kiv/classfactory.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/msgstack.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// The cast goes through the pointer-sized integer type first, so a code such as -1 that was
// returned as a void pointer comes back as -1.
t_atom_long result_of(void *rv) { return static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(rv)); }

// Sends the message with the atoms; its result code.
t_atom_long send(t_object *p, const char *msg, std::vector<t_atom> av)
{
    return result_of(typedmess(p, gensym(msg), static_cast<short>(av.size()), av.data()));
}

// The whole chain is walked into a vector before anything is returned, so a caller may free cords
// while looping over the result. The vector is a snapshot: after a cord is made or freed, the
// tests call this again.
std::vector<t_object *> lines_of(t_object *p)
{
    std::vector<t_object *> lines;
    for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
        lines.push_back(l);
    return lines;
}

// "newobject" with the record text; the result code and the box.
t_atom_long newobject(t_object *p, const std::string &json, t_object **box)
{
    t_dictionary *d = dict_from_json(json);
    t_atom a = aobj(d), rv;
    // Starting from a null object makes the box null when the message refuses the record and
    // leaves the atom alone.
    atom_setobj(&rv, nullptr);
    t_atom_long err = object_method_typed(p, gensym("newobject"), 1, &a, &rv);
    *box = static_cast<t_object *>(atom_getobj(&rv));
    // The record stays the caller's, so it is freed here whether or not a box was made.
    object_free(d);
    return err;
}

// A dictionary-made box class whose creation replaces the record's "value"
// by 99 and leaves the value read under "replaced_args", as a class that
// substitutes the patcher's arguments does.
void *replacing_new(t_symbol *s, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (d) {
        // A record without a "value" leaves this at 0, and 0 is then what goes under
        // "replaced_args".
        t_atom_long value = 0;
        dictionary_getlong(d, gensym("value"), &value);
        t_dictionary *replaced = dictionary_new();
        dictionary_appendlong(replaced, gensym("value"), value);
        // The old value must be read before 99 overwrites it. For a record with value 5, the
        // record now holds value 99 and a nested dictionary with value 5. The nested dictionary is
        // not freed here, because the record holds it from now on.
        dictionary_appenddictionary(d, gensym("replaced_args"), reinterpret_cast<t_object *>(replaced));
        dictionary_appendlong(d, gensym("value"), 99);
    }
    return testbox_new_method(s, ac, av);
}

// The class is registered on the first call. Later calls find the loaded class and return it, so
// the name is not registered twice.
t_kivclass *replacing_class()
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym("replacingbox")))
        return c;
    auto b = classbuild<TestBox>::make<replacing_new, testbox_free>("replacingbox");
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(b.klass(), 0);
    // The attribute is laid over the value field of TestBox, so a test can read the struct field
    // directly to see which value the creation used.
    class_addattr(b.klass(), attr_offset_new("value", sym("long"), 0, nullptr, nullptr, offsetof(TestBox, value)));
    b.registerclass("box");
    return b.klass();
}

// Each test starts with two boxes of two inlets and two outlets in a fresh patcher. Two outlets
// allow a second cord between the same boxes that is not a duplicate of the first, and the ids let
// a test name a box by symbol.
class Editing : public testing::Test {
protected:
    void SetUp() override
    {
        a_ = ob(iobox_make(p_, R"({"id":"obj-1","numinlets":2,"numoutlets":2,"patching_rect":[10,10,40,20]})"));
        b_ = ob(iobox_make(p_, R"({"id":"obj-2","numinlets":2,"numoutlets":2,"patching_rect":[10,100,40,20]})"));
        // A fatal failure in SetUp keeps the test body from running, so the tests use both boxes
        // without checking them again.
        ASSERT_TRUE(a_ && b_);
    }
    Patcher p_;
    t_object *a_ = nullptr;
    t_object *b_ = nullptr;
};

}  // namespace

TEST_F(Editing, UnknownClassesLeaveAPlaceholderAtTheirPosition)
{
    ConsoleSink sink;
    t_object *box = nullptr;
    EXPECT_EQ(newobject(p_, R"({"box": {"kivclass": "nosuchclass", "patching_position": [30, 40]}})", &box), 0);
    ASSERT_NE(box, nullptr);
    t_jbox *b = reinterpret_cast<t_jbox *>(box);
    EXPECT_EQ(b->bogus, 1);
    // The record gives a position but no size, so 30 and 40 come from it while 100 by 20 is the
    // placeholder's own size.
    EXPECT_EQ(attr_text(box, "patching_rect"), "30. 40. 100. 20.");
    bool posted = false;
    // A row counts only if it has both the text and the placeholder as its object, so a message
    // posted without the box would not pass.
    for (const PostRow &row : sink.rows())
        posted = posted || (row.text == "nosuchclass: no such object" && row.object == box);
    EXPECT_TRUE(posted);
    // No record, or a record without a class: nothing is made.
    EXPECT_EQ(newobject(p_, R"({"box": {"patching_position": [1, 2]}})", &box), -1);
    EXPECT_EQ(box, nullptr);
    // The single atom is a number instead of a dictionary, and the caller passes no result atom.
    t_atom three = along(3);
    EXPECT_EQ(object_method_typed(p_, gensym("newobject"), 1, &three, nullptr), -1);
}

TEST_F(Editing, FormattedAttributeTextMakesABox)
{
    testbox_class("sprintfbox", 0, true);
    // The text is filled in like printf: 5 and 6 become the position and 7 the value. The escaped
    // quotes keep "two words" together as one symbol.
    t_object *box = newobject_sprintf(p_, "@kivclass sprintfbox @patching_rect %d %d 40 20 @value %d @label \"%s\"", 5,
                                      6, 7, "two words");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(box), gensym("sprintfbox"));
    EXPECT_EQ(attr_text(box, "patching_rect"), "5. 6. 40. 20.");
    EXPECT_EQ(object_attr_getlong(box, gensym("value")), 7);
    EXPECT_EQ(object_attr_getsym(box, gensym("label")), gensym("two words"));
    // No class in the text, or no patcher: nothing.
    EXPECT_EQ(newobject_sprintf(p_, "@patching_rect %d 0 10 10", 1), nullptr);
    EXPECT_EQ(newobject_sprintf(nullptr, "@kivclass sprintfbox"), nullptr);
}

TEST_F(Editing, ReplacedArgumentsGoBackIntoTheRecord)
{
    replacing_class();
    // The class name is in capitals here, yet the object made is of class "replacingbox".
    t_dictionary *d = dict_from_json(R"({"box": {"kivclass": "REPLACINGBOX", "value": 5}})");
    t_object *record = nullptr;
    // The inner record is borrowed from the outer dictionary, so the checks on it must come before
    // that dictionary is freed at the end.
    dictionary_getdictionary(d, gensym("box"), &record);
    t_atom a = aobj(d), rv;
    EXPECT_EQ(object_method_typed(p_, gensym("newobject"), 1, &a, &rv), 0);
    auto *box = static_cast<TestBox *>(atom_getobj(&rv));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(ob(box)), gensym("replacingbox"));
    EXPECT_EQ(box->value, 99) << "the object was made from the replaced value";
    // The object keeps 99 while the caller's record is back at 5, and the helper key
    // "replaced_args" has gone from it.
    auto *r = reinterpret_cast<t_dictionary *>(record);
    t_atom_long value = 0;
    dictionary_getlong(r, gensym("value"), &value);
    EXPECT_EQ(value, 5) ;
    EXPECT_FALSE(dictionary_hasentry(r, gensym("replaced_args")));
    EXPECT_FALSE(dictionary_hasentry(r, gensym("#P")));
    object_free(d);
}

TEST_F(Editing, ConnectTakesBoxesByPlaceOnceAndHidesOnNegativeCodes)
{
    ConsoleSink sink;
    // The test does not assume which of the two boxes is first in the patcher. It asks, because
    // place 0 in the next message means that first box.
    t_object *first = jpatcher_get_firstobject(p_);
    t_object *other = first == a_ ? b_ : a_;
    EXPECT_EQ(send(p_, "connect", {along(0), along(0), aobj(other), along(0)}), 0);
    ASSERT_EQ(lines_of(p_).size(), 1u);
    EXPECT_EQ(jpatchline_get_box1(lines_of(p_)[0]), first);
    // The first cord was named by place and this one by object, so a duplicate is recognised by
    // the box found and not by how it was named.
    EXPECT_EQ(send(p_, "connect", {aobj(first), along(0), aobj(other), along(0)}), -1) << "the same ends again";
    EXPECT_EQ(lines_of(p_).size(), 1u);
    // With "hidenew" at 0, a hidden cord can only come from the fifth atom, -1, in the next
    // message.
    EXPECT_EQ(object_attr_getlong(p_, gensym("hidenew")), 0);
    EXPECT_EQ(send(p_, "connect", {aobj(first), along(1), aobj(other), along(1), along(-1)}), 0);
    ASSERT_EQ(lines_of(p_).size(), 2u);
    // The cords are told apart by outlet number, so their order in the list does not matter: the
    // one from outlet 1 is hidden, the one from outlet 0 is not.
    for (t_object *line : lines_of(p_))
        EXPECT_EQ(jpatchline_get_hidden(line), jpatchline_get_outletnum(line) == 1 ? 1 : 0);
    // Any other shape.
    const std::vector<std::vector<t_atom>> bad = {{along(0), along(0), along(1)},
                                                  {asym("a"), along(0), along(1), along(0)},
                                                  {along(0), asym("x"), along(1), along(0)},
                                                  {along(0), along(0), along(1), along(0), asym("red")}};
    for (const std::vector<t_atom> &shape : bad) {
        // Clearing the sink for each shape makes each one post its own message; otherwise the
        // first would satisfy them all.
        sink.clear();
        EXPECT_EQ(send(p_, "connect", shape), -1);
        EXPECT_TRUE(sink.contains("patcher: connect: invalid arguments"));
    }
    // A place with no box.
    EXPECT_EQ(send(p_, "connect", {along(0), along(0), along(7), along(0)}), -1);
}

TEST_F(Editing, FastenSetsMidpointsInPairs)
{
    struct Case {
        long count;
        long midpoints;
    };
    // The count includes the four atoms for the ends. Nine atoms leave five coordinates, which
    // make two midpoints and one left over that is dropped; eight also give two, six give one and
    // four give none.
    for (Case c : {Case{9, 2}, Case{8, 2}, Case{6, 1}, Case{4, 0}}) {
        // The cord of the previous case has the same ends and would make the next "fasten" a
        // refused duplicate.
        for (t_object *l : lines_of(p_))
            object_free(l);
        std::vector<t_atom> av = {aobj(a_), along(0), aobj(b_), along(0)};
        for (long i = 4; i < c.count; ++i)
            av.push_back(along(50 + i));
        EXPECT_EQ(send(p_, "fasten", av), 0) << c.count;
        ASSERT_EQ(lines_of(p_).size(), 1u);
        EXPECT_EQ(jpatchline_get_nummidpoints(lines_of(p_)[0]), c.midpoints) << c.count;
    }
    // The cord from the last case, with four atoms, still exists. New coordinates for the same
    // ends do not make it a different cord.
    EXPECT_EQ(send(p_, "fasten", {aobj(a_), along(0), aobj(b_), along(0), along(1), along(2)}), -1) << "no new cord";
}

TEST_F(Editing, LcolorColoursTheLastCord)
{
    ASSERT_EQ(send(p_, "connect", {aobj(a_), along(0), aobj(b_), along(0)}), 0);
    t_object *line = lines_of(p_)[0];
    struct Case {
        t_atom_long code;
        t_jrgba want;
    };
    t_jrgba plain{};
    long ac = 0;
    t_atom *av = nullptr;
    // The default colour is read from the patcher, so the cases for 0 and -3 hold whatever that
    // default is. The call allocates the atoms, and they are freed once copied.
    ASSERT_EQ(object_attr_getvalueof(p_, gensym("default_plcolor"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    plain = t_jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    sysmem_freeptr(av);
    // The hexadecimal channels are 16-bit values scaled to 0 to 1: 0xaaaa / 65535 is 0.6667 and
    // 0xcccc / 65535 is 0.8. The codes 0 and -3 run last on the same cord, so they must put the
    // default back over an earlier colour.
    for (Case c : {Case{17, {0xaaaa / 65535., 0xaaaa / 65535., 0xaaaa / 65535., 1}},
                   Case{2, {0xcccc / 65535., 0x9c28 / 65535., 0x6147 / 65535., 1}},
                   Case{1, {0.6667, 0.6667, 0.6667, 1}}, Case{0, plain}, Case{-3, plain}}) {
        object_method(p_, gensym("lcolor"), reinterpret_cast<void *>(c.code));
        t_jrgba got{};
        jpatchline_get_color(line, &got);
        EXPECT_NEAR(got.red, c.want.red, 1e-4) << c.code;
        EXPECT_NEAR(got.green, c.want.green, 1e-4) << c.code;
        EXPECT_NEAR(got.blue, c.want.blue, 1e-4) << c.code;
        EXPECT_NEAR(got.alpha, c.want.alpha, 1e-4) << c.code;
    }
}

namespace {

// The application's nested event loop, run by the message debugger's stop
// loop: it tries the cord and box messages while stopped.
struct StopProbe {
    t_object ob;
};
// The probe's method receives nothing but the probe, so the patcher and the cord ends reach it
// through these globals and the result codes come back the same way.
t_object *g_stop_patcher = nullptr;
std::vector<t_atom> g_stop_ends;
std::vector<t_atom_long> g_stop_results;

// Nothing is checked here. The codes are collected in order and compared after the stop loop has
// returned.
void stopprobe_run(StopProbe *)
{
    g_stop_results.push_back(send(g_stop_patcher, "disconnect", g_stop_ends));
    std::vector<t_atom> send_ends = g_stop_ends;
    send_ends.push_back(asym("color"));
    g_stop_results.push_back(send(g_stop_patcher, "sendpatchline", send_ends));
    g_stop_results.push_back(send(g_stop_patcher, "remove", {g_stop_ends[0]}));
}

}  // namespace

TEST_F(Editing, CordAndBoxRemovalWaitWhileTheDebuggerIsStopped)
{
    static t_kivclass *c = [] {
        auto b = classbuild<StopProbe>::make<nullptr, nullptr>("jpatcheredit_stopprobe");
        b.addmethod<stopprobe_run, A_CANT>("run");
        b.registerclass("nobox");
        return b.klass();
    }();
    ASSERT_EQ(send(p_, "connect", {aobj(a_), along(0), aobj(b_), along(0)}), 0);
    auto *app = static_cast<t_object *>(object_alloc(c));
    // The application object is swapped for the probe, so the stop loop calls the probe's "run".
    // The old object and the target flags are saved and put back so that later tests find them
    // unchanged.
    t_object *was = gensym("kivapplication")->s_thing;
    gensym("kivapplication")->s_thing = app;
    long flags = g_kiv_target_flags;
    g_kiv_target_flags |= KIV_TARGET_RECORD_OUTLETS;
    t_msg_stack *stack = msg_stack_new();
    g_stop_patcher = p_;
    g_stop_ends = {aobj(a_), along(0), aobj(b_), along(0)};
    g_stop_results.clear();
    msg_stack_traceloop(stack);
    g_kiv_target_flags = flags;
    gensym("kivapplication")->s_thing = was;
    object_free(stack);
    object_free(app);
    // All three messages are refused, and the cord and both boxes are still there.
    EXPECT_EQ(g_stop_results, (std::vector<t_atom_long>{-1, -1, -1}));
    EXPECT_EQ(lines_of(p_).size(), 1u);
    EXPECT_EQ(jpatcher_get_count(p_), 2);
    // Afterwards they work.
    EXPECT_EQ(send(p_, "disconnect", g_stop_ends), 0);
    EXPECT_TRUE(lines_of(p_).empty());
    EXPECT_EQ(send(p_, "disconnect", g_stop_ends), -1) << "no such cord";
}

TEST_F(Editing, RemoveFreesNamedBoxesOnTheMainThread)
{
    TestView *view = static_cast<TestView *>(object_alloc(view_class()));
    view->calls = new std::vector<ViewCall>;
    jpatcher_linkview(p_, &view->ob);
    ASSERT_EQ(send(p_, "connect", {aobj(a_), along(0), aobj(b_), along(0)}), 0);
    // Named by id and twice, with a name that finds nothing.
    EXPECT_EQ(send(p_, "remove", {asym("obj-1"), aobj(a_), asym("nobody")}), 0);
    // The first box is named by id and again by object, yet the count drops by just one, from 2 to
    // 1, and its cord goes with it.
    EXPECT_EQ(jpatcher_get_count(p_), 1);
    EXPECT_TRUE(lines_of(p_).empty());
    bool told = false;
    for (const ViewCall &call : *view->calls)
        told = told || (call.msg == "boxnotify" && call.what == "free" && call.x == a_ && call.mainthread);
    EXPECT_TRUE(told);
    // From another thread the removal waits for the main thread.
    view->calls->clear();
    std::thread other([&] { EXPECT_EQ(send(p_, "remove", {asym("obj-2")}), 0); });
    other.join();
    // The message was accepted with 0 and its thread has ended, but the box stays until this
    // thread serves the queued work.
    EXPECT_EQ(jpatcher_get_count(p_), 1);
    kiv_host_serve(-1);
    EXPECT_EQ(jpatcher_get_count(p_), 0);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(view->calls->empty());
    for (const ViewCall &call : *view->calls)
        EXPECT_TRUE(call.mainthread) << call.msg << " " << call.what;
    EXPECT_EQ(send(p_, "remove", {}), -1);
    // The view is unlinked before it is freed, so the patcher does not keep a pointer to it.
    jpatcher_unlinkview(p_, &view->ob);
    object_free(view);
}

TEST_F(Editing, ImbedKeepsTheFirstBox)
{
    ConsoleSink sink;
    Patcher inner;
    object_method(inner, gensym("imbed"), a_);
    EXPECT_EQ(jpatcher_get_box(inner), a_);
    EXPECT_FALSE(sink.contains("patcher: already in a box"));
    // The second box is refused with a console message, and the first one stays in place.
    object_method(inner, gensym("imbed"), b_);
    EXPECT_TRUE(sink.contains("patcher: already in a box"));
    EXPECT_EQ(jpatcher_get_box(inner), a_);
    object_method(inner, gensym("imbed"), nullptr);
}

TEST_F(Editing, OldFormatCreationMakesBoxesAndPlaceholders)
{
    ConsoleSink sink;
    // "newex" x y width font-word text...: an object box from its text.
    std::vector<t_atom> av = {along(20), along(30), along(80), along(0), asym("nosuch"), along(1)};
    auto *box = static_cast<t_object *>(
        typedmess(p_, gensym("newex"), static_cast<short>(av.size()), av.data()));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(object_classname(box), gensym("newobj"));
    // Just the first eight characters, the position, are compared, so the check does not depend on
    // the size the box gets.
    EXPECT_EQ(attr_text(box, "patching_rect").substr(0, 8), "20. 30. ");
    EXPECT_TRUE(sink.contains("nosuch: No such object"));
    // A class with no box class: a placeholder 100 by 20 at the position.
    av = {aobj(p_), along(40), along(50)};
    // The count of 2 and the offset of 1 skip the patcher atom, so the message receives 40 and 50.
    box = static_cast<t_object *>(typedmess(p_, gensym("button"), 2, av.data() + 1));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(reinterpret_cast<t_jbox *>(box)->bogus, 1);
    EXPECT_EQ(attr_text(box, "patching_rect"), "40. 50. 100. 20.");
    // Through "newobject" with the message as atoms.
    std::vector<t_atom> msg = {asym("toggle"), along(5), along(6)};
    t_atom rv;
    // The class symbol goes first and its old-format arguments follow, in place of a dictionary.
    EXPECT_EQ(object_method_typed(p_, gensym("newobject"), 3, msg.data(), &rv), 0);
    EXPECT_NE(atom_getobj(&rv), nullptr);
    // "user" without a class is refused.
    EXPECT_EQ(typedmess(p_, gensym("user"), 0, nullptr), nullptr);
}
