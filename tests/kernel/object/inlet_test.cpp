// Inlets: typed inlets renaming and converting what arrives (intin, floatin,
// inlet_new with a message), general inlets forwarding by name, the order
// and numbering of inlets, the connection check, stdlist spreading a list
// over the inlets, the obex riding on the inlet list, deleting inlets, and
// the feeding-outlet bookkeeping with its exact texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/inlet_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;
using kivtest::ConsoleSink;

t_symbol *sym(const char *text) { return gensym(text); }

// Shared by the receiver methods and read by the tests. It outlives a single test, so SetUp clears
// it, and a test with several phases clears it again before the next phase.
std::vector<std::string> g_log;

// A call with text alone picks this overload over the template below, so the text is stored as it
// stands and is not read as a format.
void note(const char *text) { g_log.push_back(text); }

template <typename... Args>
void note(const char *fmt, Args... args)
{
    // snprintf cuts a longer line to 127 characters rather than overrunning the buffer.
    char line[128];
    std::snprintf(line, sizeof line, fmt, args...);
    g_log.push_back(line);
}

struct Receiver {
    // The object header has to come first, because the same address is used both as a t_object and
    // as a Receiver.
    t_object ob;
};

// Each N gives a separate function, so the log tells which numbered method an inlet called:
// m_in<3> with 7 logs "in3 7".
template <int N>
void m_in(Receiver *, t_atom_long v)
{
    note("in%d %lld", N, static_cast<long long>(v));
}

template <int N>
void m_ft(Receiver *, double f)
{
    note("ft%d %g", N, f);
}

void m_bang(Receiver *) { note("bang"); }
void m_int(Receiver *, t_atom_long v) { note("int %lld", static_cast<long long>(v)); }
void m_float(Receiver *, double f) { note("float %g", f); }
void m_fixfix(Receiver *, long a, long b) { note("fixfix %ld %ld", a, b); }

// Logs the selector that arrived rather than a fixed word, which lets m_list reuse it. Atoms are
// read as integers, so set with 1 and 2 gives "set 1 2".
void m_set(Receiver *, t_symbol *s, long ac, t_atom *av)
{
    std::string line = s->s_name;
    for (long i = 0; i < ac; i++)
        line += " " + std::to_string(atom_getlong(&av[i]));
    g_log.push_back(line);
}

// Leaves two entries for one message, "list:" and then the line from m_set, so a list that reached
// this method cannot be mistaken for one that was spread.
void m_list(Receiver *x, t_symbol *s, long ac, t_atom *av)
{
    g_log.push_back("list:");
    m_set(x, s, ac, av);
}

// A result of 1 refuses the connection and 0 accepts it, so this class turns away "float" and
// takes the rest.
long m_checkin(Receiver *, t_symbol *type) { return type == gensym("float") ? 1 : 0; }

// Expands over 0 to 8 and adds one, which registers in1 to in9 and then ft1 to ft9. The fold runs
// left to right, so each name is written into the buffer just before the call that uses it.
template <int... N>
void add_numbered(t_kivclass *c, std::integer_sequence<int, N...>)
{
    char name[8];
    ((std::snprintf(name, sizeof name, "in%d", N + 1),
      class_addmethod(c, dispatch_as_method(m_in<N + 1>), name, A_LONG, 0)),
     ...);
    ((std::snprintf(name, sizeof name, "ft%d", N + 1),
      class_addmethod(c, dispatch_as_method(m_ft<N + 1>), name, A_FLOAT, 0)),
     ...);
}

// The test classes, made once per process. "in_receiver" answers everything
// an inlet can forward; "in_lister" also has "list" and "checkin";
// "in_noinlet" has the no-inlet byte.
t_kivclass *receiver_class(const char *name)
{
    // A class already registered under this name is reused, so class_new and the method table
    // below run once for each name.
    if (t_kivclass *c = class_getifloaded(sym("nobox"), sym(name)))
        return c;
    t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(Receiver), nullptr, 0);
    add_numbered(c, std::make_integer_sequence<int, 9>{});
    class_addmethod(c, dispatch_as_method(m_bang), "bang", 0);
    class_addmethod(c, dispatch_as_method(m_int), "int", A_LONG, 0);
    class_addmethod(c, dispatch_as_method(m_float), "float", A_FLOAT, 0);
    class_addmethod(c, dispatch_as_method(m_fixfix), "fixfix", A_LONG, A_LONG, 0);
    class_addmethod(c, dispatch_as_method(m_set), "set", A_GIMME, 0);
    // "list" is kept to this one class because stdlist hands the whole list to such a method; on
    // the other classes the list must be spread over the inlets instead.
    if (std::string(name) == "in_lister") {
        class_addmethod(c, dispatch_as_method(m_list), "list", A_GIMME, 0);
        class_addmethod(c, dispatch_as_method(m_checkin), "checkin", A_CANT, 0);
    }
    // With this byte set, inlet_count leaves out the object's own inlet: two added inlets count as
    // 2, not 3.
    if (std::string(name) == "in_noinlet")
        c->c_noinlet = 1;
    // Registration comes last, after the methods and the no-inlet byte are in place, and it is
    // what lets the lookup at the top find the class next time.
    class_register(sym("nobox"), c);
    return c;
}

t_object *make(const char *classname = "in_receiver")
{
    return static_cast<t_object *>(object_alloc(receiver_class(classname)));
}

// Owns the objects made through owner() and frees them after the test body. Whatever a test makes
// in another way, such as an ownerless inlet or a patcher, it has to free itself.
class Inlets : public testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    void TearDown() override
    {
        for (t_object *x : made_)
            object_free(x);
    }
    // The fixture keeps the object and frees it in TearDown, so a test must not free what it gets
    // from here.
    t_object *owner(const char *classname = "in_receiver")
    {
        made_.push_back(make(classname));
        return made_.back();
    }
    std::vector<t_object *> made_;
};

// Sends a typed message to an inlet object, as an outlet would.
void send(void *inlet, const char *msg, std::vector<t_atom> atoms)
{
    // The atoms were taken by value, so the inlet gets a writable array that lives until the call
    // returns. A message without arguments passes a count of 0.
    typedmess(static_cast<t_object *>(inlet), sym(msg), static_cast<short>(atoms.size()), atoms.data());
}

// ---- Typed inlets ------------------------------------------------------------------------

TEST_F(Inlets, IntinAndFloatinRenameAndConvert)
{
    struct Case {
        bool isint;
        short n;
        const char *msg;
        t_atom value;
        const char *expected;
    };
    // Floats are cut toward zero for an int inlet, so 2.9 gives 2 and -2.9 gives -2, and a value
    // beyond the integer range, 1e300, stops at the largest 64-bit integer. An integer sent to a
    // float inlet arrives as a double, which %g prints as 5.
    const Case cases[] = {
        {true, 3, "int", along(7), "in3 7"},
        {true, 3, "float", afloat(2.9), "in3 2"},
        {true, 3, "float", afloat(-2.9), "in3 -2"},
        {true, 9, "float", afloat(1e300), "in9 9223372036854775807"},
        {false, 1, "int", along(5), "ft1 5"},
        {false, 9, "float", afloat(0.25), "ft9 0.25"},
    };
    for (const Case &c : cases) {
        g_log.clear();
        // A new owner for each case keeps the inlets of earlier cases out of the picture.
        t_object *x = owner();
        void *in = c.isint ? intin(x, c.n) : floatin(x, c.n);
        ASSERT_NE(in, nullptr);
        send(in, c.msg, {c.value});
        EXPECT_EQ(g_log, std::vector<std::string>{c.expected}) << c.expected;
    }
}

TEST_F(Inlets, NumberedInletsOutOfRangeAreRefused)
{
    t_object *x = owner();
    // The values lie just outside the accepted range of 1 to 9 on both sides, plus a negative one.
    for (short n : {0, 10, -1}) {
        ConsoleSink sink;
        EXPECT_EQ(intin(x, n), nullptr);
        EXPECT_EQ(floatin(x, n), nullptr);
        std::string range = "inlet " + std::to_string(n) + " out of range";
        // Each refusal posts two rows, a heading and the range text. Two refused calls therefore
        // make four rows.
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{"- external object error:", range,
                                                          "- external object error:", range}));
    }
    // Only the object's own inlet is counted, so the refused calls left no record on the list.
    EXPECT_EQ(inlet_count(x), 1);
}

TEST_F(Inlets, AnInletForOneMessageRefusesTheOthersOnItsOwner)
{
    t_object *x = owner();
    // The inlet is tied to "set", so the six other messages below must end as console errors and
    // leave nothing in the log.
    void *in = inlet_new(x, "set");
    ConsoleSink sink;
    send(in, "set", {along(1), along(2)});
    send(in, "bang", {});
    send(in, "int", {along(3)});
    send(in, "float", {afloat(3.5)});
    send(in, "fixfix", {along(1), along(2)});
    send(in, "list", {along(1), along(2)});
    send(in, "other", {});
    EXPECT_EQ(g_log, std::vector<std::string>{"set 1 2"});
    // The texts differ by message: bang, int, float and fixfix end with the inlet's own message,
    // "set", while list and an unknown message leave it out.
    EXPECT_EQ(sink.texts(1), (std::vector<std::string>{
                                 "inlet: bang: wrong message set",
                                 "inlet: int: wrong message or type set",
                                 "inlet: float: wrong message or type set",
                                 "inlet: fixfix: wrong message or type set",
                                 "inlet: list: wrong message or type",
                                 "inlet: wrong message or type",
                             }));
    // The errors are posted on the owner, not on the inlet object that found them.
    for (const kivtest::PostRow &row : sink.rows())
        EXPECT_EQ(row.object, x);
}

TEST_F(Inlets, AGeneralInletForwardsEveryMessageByName)
{
    t_object *x = owner();
    void *in = inlet_new(x, nullptr);
    send(in, "bang", {});
    send(in, "int", {along(4)});
    send(in, "float", {afloat(1.5)});
    send(in, "fixfix", {along(8), along(9)});
    send(in, "set", {along(6)});
    EXPECT_EQ(g_log, (std::vector<std::string>{"bang", "int 4", "float 1.5", "fixfix 8 9", "set 6"}));

    // To another target; a null target takes nothing.
    t_object *y = owner("in_lister");
    // The inlet sits on x but sends to y. The list must therefore show up through the list method,
    // which y's class has and x's lacks.
    void *other = inlet4(x, y, nullptr, nullptr);
    g_log.clear();
    send(other, "list", {along(1), along(2)});
    EXPECT_EQ(g_log, (std::vector<std::string>{"list:", "list 1 2"}));
    inlet_to(static_cast<t_inlet *>(other), nullptr);
    ConsoleSink sink;
    send(other, "int", {along(1)});
    send(other, "bang", {});
    EXPECT_TRUE(sink.texts().empty());
}

// ---- Order and numbering ----------------------------------------------------------------

TEST_F(Inlets, InletsAreNumberedFromTheHeadOfTheList)
{
    t_object *x = owner();
    // inlet_new puts each inlet at the head, so making a, b, c leaves the list as c, b, a. Number
    // 0 is the object itself and the list starts at 1, which makes the count 4 and number 4 the
    // first one out of range.
    void *a = inlet_new(x, nullptr);
    void *b = inlet_new(x, nullptr);
    void *c = inlet_new(x, nullptr);
    EXPECT_EQ(inlet_count(x), 4);
    EXPECT_EQ(inlet_nth(x, 0), x);
    EXPECT_EQ(inlet_nth(x, 1), c);
    EXPECT_EQ(inlet_nth(x, 2), b);
    EXPECT_EQ(inlet_nth(x, 3), a);
    EXPECT_EQ(inlet_nth(x, 4), nullptr);
    EXPECT_EQ(inlet_nth(x, -1), nullptr);

    t_object *y = owner();
    // inlet_append adds at the tail, so these three keep the order they were made in.
    void *p = inlet_append(y, y, nullptr, nullptr);
    void *q = inlet_append(y, y, nullptr, nullptr);
    void *r = inlet_append(y, y, nullptr, nullptr);
    // An inlet given as the last argument is the one to insert behind; null means the head. From
    // p, q, r the two calls lead to front, p, between, q, r.
    void *between = inlet_insert_after(y, y, nullptr, nullptr, static_cast<t_inlet *>(p));
    void *front = inlet_insert_after(y, y, nullptr, nullptr, nullptr);
    std::vector<void *> order;
    // Starts at 1 to skip the object itself, which is number 0.
    for (long n = 1; n < inlet_count(y); n++)
        order.push_back(inlet_nth(y, n));
    EXPECT_EQ(order, (std::vector<void *>{front, p, between, q, r}));
}

TEST_F(Inlets, TheNoInletByteLeavesOnlyTheRecordsCounted)
{
    t_object *x = owner("in_noinlet");
    inlet_new(x, nullptr);
    inlet_new(x, nullptr);
    EXPECT_EQ(inlet_count(x), 2);
    // A null object is accepted and counts as having no inlets.
    EXPECT_EQ(inlet_count(nullptr), 0);
}

TEST_F(Inlets, SmallHeaderObjectsHaveOnlyTheirOwnInlet)
{
    void *in = inlet_new(nullptr, nullptr);  // an inlet object: small header
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(inlet_count(static_cast<t_object *>(in)), 1);
    EXPECT_EQ(inlet_nth(static_cast<t_object *>(in), 1), nullptr);
    // It cannot own inlets: there is no room for the list.
    EXPECT_EQ(inlet_new(in, nullptr), nullptr);
    EXPECT_EQ(intin(in, 1), nullptr);
    // This inlet has no owner and did not come from owner(), so the test frees it.
    object_free(in);
}

// ---- Connection check -------------------------------------------------------------------

TEST_F(Inlets, TheConnectionCheckFollowsTheInletsType)
{
    t_object *x = owner();
    struct Case {
        const char *inlettype;
        const char *outlettype;
        long refused;
    };
    // An int or float inlet takes int, float and list alike and refuses other names. The remaining
    // typed inlets take just their own name, so "list" refuses "int".
    const Case cases[] = {
        {"int", "int", 0},    {"int", "float", 0},   {"int", "list", 0},   {"int", "bang", 1},
        {"float", "float", 0}, {"float", "int", 0},  {"float", "list", 0}, {"float", "set", 1},
        {"set", "set", 0},    {"set", "int", 1},     {"list", "list", 0},  {"list", "int", 1},
        {"bang", "bang", 0},  {"bang", "list", 1},
    };
    for (const Case &c : cases) {
        auto *in = static_cast<t_inlet *>(inlet4(x, x, c.inlettype, c.inlettype));
        EXPECT_EQ(inlet_checkin(in, sym(c.outlettype)), c.refused) << c.inlettype << " <- " << c.outlettype;
    }
    // A general inlet asks its target, or accepts.
    t_object *lister = owner("in_lister");
    // The target's checkin method decides here: m_checkin returns 0 for "int" and 1 for "float",
    // and the inlet passes that on.
    auto *asks = static_cast<t_inlet *>(inlet4(x, lister, nullptr, nullptr));
    EXPECT_EQ(inlet_checkin(asks, sym("int")), 0);
    EXPECT_EQ(inlet_checkin(asks, sym("float")), 1);
    // The target is now x, whose class has no checkin method, so any name is accepted.
    auto *general = static_cast<t_inlet *>(inlet_new(x, nullptr));
    EXPECT_EQ(inlet_checkin(general, sym("anything")), 0);
}

// ---- Spreading a list -------------------------------------------------------------------

TEST_F(Inlets, StdlistSpreadsOverTheInletsThenSendsTheFirstAtom)
{
    t_object *x = owner();
    // Made in falling order because each new inlet goes to the head: the list then reads in1, in2,
    // in3 from the left.
    intin(x, 3);
    intin(x, 2);
    intin(x, 1);
    // The first atom belongs to the object itself and the rest to inlets 1, 2 and 3. 2.5 reaches
    // in1 as 2, the symbol for in2 is skipped, 4 reaches in3, and the object's own 1 is sent last.
    t_atom av[] = {along(1), afloat(2.5), asym("set"), along(4)};
    stdlist(x, sym("list"), 4, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"in1 2", "in3 4", "int 1"}));

    // More atoms than inlets; a float first; a general and a float inlet.
    t_object *y = owner();
    // The general inlet is made second and so comes first: it takes 7 and the float inlet takes 8.
    // No inlet is left for 9, which is dropped, and 0.5 goes to the object at the end.
    floatin(y, 2);
    inlet_new(y, nullptr);
    g_log.clear();
    t_atom bv[] = {afloat(0.5), along(7), along(8), along(9)};
    stdlist(y, sym("list"), 4, bv);
    EXPECT_EQ(g_log, (std::vector<std::string>{"int 7", "ft2 8", "float 0.5"}));

    // A symbol first is not sent; an empty list does nothing.
    g_log.clear();
    // The 3 goes to the general inlet, and the float inlet has no atom and stays silent. The
    // second call, with a count of 0, adds nothing to the log.
    t_atom cv[] = {asym("x"), along(3)};
    stdlist(y, sym("list"), 2, cv);
    stdlist(y, sym("list"), 0, cv);
    EXPECT_EQ(g_log, (std::vector<std::string>{"int 3"}));
}

TEST_F(Inlets, StdlistGivesTheWholeListToAListMethod)
{
    t_object *x = owner("in_lister");
    // Present to show that it gets nothing: if the list were spread, the 2 would appear as "in1
    // 2".
    intin(x, 1);
    t_atom av[] = {along(1), along(2)};
    stdlist(x, sym("list"), 2, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"list:", "list 1 2"}));

    // An inlet object (small header) is served through its own "list".
    g_log.clear();
    // The inlet passes the list on to its owner x, so the same two entries are logged as for a
    // direct call.
    void *in = inlet_new(x, nullptr);
    stdlist(static_cast<t_object *>(in), sym("list"), 2, av);
    EXPECT_EQ(g_log, (std::vector<std::string>{"list:", "list 1 2"}));
}

TEST_F(Inlets, StdfloatTruncatesAndStdinletinfoReportsColdInlets)
{
    t_object *x = owner();
    // The class has a float method too, yet the value arrives as an int, cut toward zero from
    // -3.75 to -3.
    stdfloat(x, -3.75);
    EXPECT_EQ(g_log, std::vector<std::string>{"int -3"});
    char cold = 0;
    // Inlet 0 is hot and leaves 0; inlet 2 is reported as cold with 1. The object has no added
    // inlets at this point.
    stdinletinfo(x, nullptr, 0, &cold);
    EXPECT_EQ(cold, 0);
    stdinletinfo(x, nullptr, 2, &cold);
    EXPECT_EQ(cold, 1);
}

// ---- The obex on the inlet list --------------------------------------------------------

TEST_F(Inlets, TheObexMovesToTheHeadRecord)
{
    t_object *x = owner();
    // Storing a value before there is any inlet puts a container record on the inlet list to hold
    // the obex. While it stands there alone, the object counts no inlets, not even its own.
    ASSERT_EQ(object_obex_storelong(x, sym("kept"), 42), 0);
    ASSERT_TRUE(inlet_isobexcontainer(x->o_inlet));
    EXPECT_EQ(inlet_count(x), 0);
    EXPECT_EQ(inlet_nth(x, 0), nullptr);

    // The first real inlet takes the obex; the container goes.
    void *a = inlet_append(x, x, nullptr, nullptr);
    // The appended inlet has become the head, not the second record, which shows that the
    // container was taken off the list.
    EXPECT_EQ(reinterpret_cast<void *>(x->o_inlet), a);
    EXPECT_EQ(inlet_count(x), 2);
    // A new head takes it again.
    void *b = inlet_new(x, nullptr);
    // The obex sits on the head record alone, so putting b in front of a must clear a's pointer as
    // well as set b's.
    EXPECT_EQ(static_cast<t_inlet *>(a)->i_obex, nullptr);
    EXPECT_NE(static_cast<t_inlet *>(b)->i_obex, nullptr);
    // Set to 0 first so that the 42 can only come from the lookup.
    t_atom_long kept = 0;
    EXPECT_EQ(object_obex_lookuplong(x, sym("kept"), &kept), 0);
    EXPECT_EQ(kept, 42);

    // Deleting the head passes it on; deleting the last leaves a container.
    inlet_delete(static_cast<t_inlet *>(b));
    EXPECT_EQ(reinterpret_cast<void *>(x->o_inlet), a);
    // With the last inlet gone the values still need a place, so a container comes back and the 42
    // can still be read.
    inlet_delete(static_cast<t_inlet *>(a));
    EXPECT_TRUE(inlet_isobexcontainer(x->o_inlet));
    kept = 0;
    EXPECT_EQ(object_obex_lookuplong(x, sym("kept"), &kept), 0);
    EXPECT_EQ(kept, 42);
}

TEST_F(Inlets, AppendingAfterAMisplacedContainerKeepsTheOtherRecords)
{
    t_object *x = owner();
    void *a = inlet_new(x, nullptr);
    // A container that is not alone at the head is a fault: reported, freed,
    // and the records behind it stay.
    t_object *container = obex_container_new(x);
    // Links the container in by hand ahead of a, a state in which it shares the list with a real
    // inlet.
    reinterpret_cast<t_inlet *>(container)->i_next = x->o_inlet;
    x->o_inlet = reinterpret_cast<t_inlet *>(container);
    ConsoleSink sink;
    void *b = inlet_append(x, x, nullptr, nullptr);
    EXPECT_EQ(sink.texts(1), std::vector<std::string>{"in_receiver: inlet obex_container should be only inlet, "
                                                      "but is not"});
    // With the container gone, a is the first record again and b has been added behind it.
    EXPECT_EQ(inlet_nth(x, 1), a);
    EXPECT_EQ(inlet_nth(x, 2), b);
}

// ---- Deleting --------------------------------------------------------------------------

struct Patcher {
    t_object ob;
};

// Pairs of box and inlet, in the order the patcher was asked to drop their cords. It is global
// because the method that fills it has no access to the test's locals.
std::vector<std::pair<void *, void *>> g_freelines;

void patcher_freelines(Patcher *, void *box, long flag, void *io)
{
    EXPECT_EQ(flag, 0);
    g_freelines.emplace_back(box, io);
}

TEST_F(Inlets, DeletingAnInletAsksThePatcherToDropItsCords)
{
    t_kivclass *c = class_getifloaded(sym("nobox"), sym("in_patcher"));
    if (!c) {
        c = class_new("in_patcher", nullptr, nullptr, sizeof(Patcher), nullptr, 0);
        class_addmethod(c, dispatch_as_method(patcher_freelines), "freelinesconnectedto", A_CANT, 0);
        class_register(sym("nobox"), c);
    }
    // Made directly rather than through owner(), which knows the receiver classes only, so this
    // test frees it at the end.
    auto *patcher = static_cast<t_object *>(object_alloc(c));
    t_object *box = owner();
    t_object *x = owner();
    void *keep = inlet_new(x, nullptr);
    void *gone = inlet_new(x, nullptr);
    // inlet_delete finds the patcher under "#P" and the box under "#B" in the owner's obex. The
    // box is a separate object here, so the recorded pair proves that it is the box, not x, that
    // gets passed on.
    object_obex_store(x, sym("#P"), patcher);
    object_obex_store(x, sym("#B"), box);
    g_freelines.clear();
    inlet_delete(static_cast<t_inlet *>(gone));
    EXPECT_EQ(g_freelines, (std::vector<std::pair<void *, void *>>{{box, gone}}));
    // The two are x itself and keep.
    EXPECT_EQ(inlet_count(x), 2);
    EXPECT_EQ(inlet_nth(x, 1), keep);
    object_free(patcher);
}

TEST_F(Inlets, AnInletMissingFromItsOwnersListIsReported)
{
    t_object *x = owner();
    auto *in = static_cast<t_inlet *>(inlet_new(x, nullptr));
    // The inlet still knows its owner, but the owner's list no longer leads to it. Freeing it
    // makes the search through that list fail, which is what gets reported.
    x->o_inlet = in->i_next;  // lost from the list
    ConsoleSink sink;
    object_free(in);
    EXPECT_EQ(sink.texts(3), std::vector<std::string>{"inlet: in_receiver: didn't find it"});
}

// ---- Feeding outlets -------------------------------------------------------------------

TEST_F(Inlets, InletsKeepTheirFeedingOutletsAndReportMistakes)
{
    t_object *x = owner();
    t_object *src = owner();
    auto *in = static_cast<t_inlet *>(inlet_new(x, nullptr));
    void *out1 = outlet_new(src, nullptr);
    void *out2 = outlet_new(src, nullptr);
    ConsoleSink sink;
    // src is a plain object, so it is refused; the address of sink merely serves as a connection
    // that is not null.
    inlet_notify(in, src, &sink);  // not an outlet
    EXPECT_EQ(sink.texts(1), std::vector<std::string>{"inlet: can only be connected to outlets"});
    sink.clear();

    int conn1 = 0, conn2 = 0;
    // A connection that is not null adds the outlet to the inlet's table, and null removes it. The
    // two ints are there for their addresses alone, which stand for the connections.
    inlet_notify(in, out1, &conn1);
    inlet_notify(in, out2, &conn2);
    // Adding the same outlet again is reported.
    inlet_notify(in, out2, &conn2);
    EXPECT_EQ(sink.texts(3), std::vector<std::string>{"inlet_notify: already in table"});
    ASSERT_NE(in->i_connections, nullptr);
    EXPECT_EQ(in->i_connections->data2, out2);  // newest first
    EXPECT_EQ(in->i_connections->data1, &conn2);

    // Three removals answer the three adds above, after which the table must be empty.
    inlet_notify(in, out2, nullptr);
    inlet_notify(in, out2, nullptr);
    inlet_notify(in, out1, nullptr);
    EXPECT_EQ(in->i_connections, nullptr);
    sink.clear();
    // The table is already empty, so this removal is reported, in two rows of different kinds.
    inlet_notify(in, out1, nullptr);
    EXPECT_EQ(sink.texts(3), std::vector<std::string>{"disconnect: not in inlet"});
    EXPECT_EQ(sink.texts(0), std::vector<std::string>{"inlet:"});
}

TEST_F(Inlets, ANumberTravelsFromAnOutletThroughAnIntinToItsOwner)
{
    t_object *x = owner();
    t_object *src = owner();
    void *in = intin(x, 1);
    void *out = outlet_new(src, nullptr);
    // The connection is made from the outlet's side, and 0 means success.
    ASSERT_EQ(outlet_add(out, in), 0);
    ConsoleSink sink;
    outlet_int(out, 12);
    // The intin cuts 3.9 to 3 before calling in1.
    outlet_float(out, 3.9);
    t_atom av[] = {along(5)};
    // A list is refused even when it holds a single integer; the 5 is not taken out and sent on.
    outlet_list(out, sym("list"), 1, av);
    outlet_bang(out);
    EXPECT_EQ(g_log, (std::vector<std::string>{"in1 12", "in1 3"}));
    EXPECT_EQ(sink.texts(1), (std::vector<std::string>{"inlet: list: wrong message or type",
                                                       "inlet: bang: wrong message int"}));
    outlet_rm(out, in);
    EXPECT_EQ(static_cast<t_inlet *>(in)->i_connections, nullptr);
}

TEST_F(Inlets, AnInletThatCannotBeMadeLeavesTheListAsItWas)
{
    t_object *x = owner();
    void *a = inlet_new(x, nullptr);
    // Makes the next allocation fail. It is armed again before each of the three calls, so that
    // each way of adding an inlet meets the failure.
    sysmem_test_failnth(1);
    EXPECT_EQ(inlet_new(x, nullptr), nullptr);
    sysmem_test_failnth(1);
    EXPECT_EQ(inlet_append(x, x, nullptr, nullptr), nullptr);
    sysmem_test_failnth(1);
    EXPECT_EQ(inlet_insert_after(x, x, nullptr, nullptr, static_cast<t_inlet *>(a)), nullptr);
    // Switches the failures off before the checks, so that TearDown and later tests allocate
    // normally.
    sysmem_test_failnth(0);
    // The object and a are all that is left, so none of the failed calls linked in a half-made
    // record.
    EXPECT_EQ(inlet_count(x), 2);
    EXPECT_EQ(inlet_nth(x, 1), a);
}

// ---- The older interface ----------------------------------------------------------------

TEST_F(Inlets, NewobjectMakesAnInstanceOrRefusesWithoutADefinition)
{
    // Without a definition there is nothing to make an instance of, so the result is null.
    EXPECT_EQ(newobject(nullptr), nullptr);
    t_kivclass *c = receiver_class("in_receiver");
    // The older call takes the class's message list instead of the class; the class name checked
    // below shows that the right class was found from it.
    void *x = newobject(c->c_messlist);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), sym("in_receiver"));
    object_free(x);
}

}  // namespace
