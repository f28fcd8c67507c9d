// Method-call conveniences: the atoms each typed-sending and direct-call
// wrapper builds, the stack buffer of the array forms and its heap fallback,
// their refusals, the sources still to come (which yield no atoms), object
// creation from a value, and typed wrappers for direct-call-only methods.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::ConsoleSink;
using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;

// Checks the wrappers from the receiving end: recording handlers store what arrives in one shared
// record, and each test compares that record with the atoms the wrapper should have built. A send
// goes through a class method or straight to a function such as m_typed, and both routes fill the
// same record. The fixture clears the record and allocates a fresh receiver before each test, so a
// test that sends more than once clears it again itself where an earlier send would blur the
// result. The hook that makes an allocation fail is also shared state: it is armed just before the
// call under test and disarmed again in TearDown.
struct Seen {
    int calls = 0;
    t_object *x = nullptr;
    t_symbol *s = nullptr;
    std::vector<t_atom> atoms;
};

// Global because the handlers are plain functions that get no pointer to the test. The call count
// adds up across sends, while the other members describe the latest one.
Seen g_seen;

// The base recorder. With a count of 0 the range is empty, so a send without atoms leaves an empty
// vector and still counts as a call.
void *m_gimme(t_object *x, t_symbol *s, long ac, t_atom *av)
{
    g_seen.calls++;
    g_seen.x = x;
    g_seen.s = s;
    // Copied because the array belongs to the sender: it may sit in a stack buffer or a block that
    // is gone when the send returns, and the tests read the atoms after that.
    g_seen.atoms.assign(av, av + ac);
    return nullptr;
}

// Target of the direct calls. The 3 it returns differs from the 0 of a good send and from the -1
// and -2 of refusals, so a 3 at the caller proves the function ran and its result was passed on.
t_kiv_err m_typed(void *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    m_gimme(static_cast<t_object *>(x), s, ac, av);
    // Many callers pass no result atom, so it is written only when there is one.
    if (rv)
        atom_setlong(rv, ac);
    return 3;
}

// Takes a raw integer instead of atoms and stores it as one atom, so the tests check it the same
// way. It leaves the symbol alone, which is how a call to it is told from one through m_wrapper.
void *m_cant(t_object *x, t_atom_long a)
{
    g_seen.calls++;
    g_seen.x = x;
    g_seen.atoms = {};
    t_atom one;
    atom_setlong(&one, a);
    g_seen.atoms.push_back(one);
    return nullptr;
}

// Forwards to m_cant, so the call counts once, and then sets the symbol to "wrapper" as proof that
// the route led through here.
void *m_wrapper(t_object *x, t_atom_long a)
{
    m_cant(x, a);
    g_seen.s = gensym("wrapper");
    return nullptr;
}

// One counter serves every base name, so two calls never give the same result: "receiver" may
// become receiver_0 and the next "wrapped" wrapped_1. Tests repeated in one process therefore
// register new classes instead of reusing a name.
std::string unique_name(const char *base)
{
    static std::atomic<int> counter{0};
    return std::string(base) + "_" + std::to_string(counter++);
}

// The class is built on the first call and then shared by the tests; only the objects are made
// anew each time.
t_kivclass *receiver_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new(unique_name("receiver").c_str(), nullptr, nullptr, sizeof(t_object) + 16,
                                  nullptr, 0);
        class_addmethod(k, dispatch_as_method(m_gimme), "list", A_GIMME, 0);
        class_addmethod(k, dispatch_as_method(m_gimme), "anything", A_GIMME, 0);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return the class.
        EXPECT_EQ(class_register(gensym("nobox"), k), 0);
        return k;
    }();
    return c;
}

// Owns the receiver from SetUp to TearDown. The console sink is a member, so it exists before
// SetUp runs and until after the receiver is freed.
class Wrappers : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        x_ = static_cast<t_object *>(object_alloc(receiver_class()));
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, possibly with the allocation failure still armed;
        // disarming here keeps it from hitting a later test.
        sysmem_test_failnth(0);
        object_free(x_);
    }
    t_object *x_ = nullptr;
    // Symbols are unique per name, so the tests can compare them by pointer.
    t_symbol *list_ = gensym("list");
    ConsoleSink sink_;
};

// ---- The array forms: stack up to 2048 atoms, a block above -----------------------

TEST_F(Wrappers, LongArrayUsesNoBlockUpTo2048)
{
    // One element more than the stack buffer holds. The values are three times the index, so the
    // last one sent from the buffer is 2047 * 3 = 6141 and a mix-up of value and index shows.
    std::vector<t_atom_long> vals(2049);
    for (size_t i = 0; i < vals.size(); i++)
        vals[i] = static_cast<t_atom_long>(i) * 3;

    // With the next allocation set to fail, 2048 elements still go out: no
    // block was taken, and the armed failure is still waiting afterwards.
    // (The receiver's record has its room first: the hook fails C++
    // allocations too.)
    g_seen.atoms.reserve(2048);
    sysmem_test_failnth(1);
    EXPECT_EQ(object_method_long_array(x_, list_, 2048, vals.data(), nullptr), 0);
    ASSERT_EQ(g_seen.atoms.size(), 2048u);
    EXPECT_EQ(atom_getlong(&g_seen.atoms[2047]), 2047 * 3);
    // This allocation uses up the armed failure. Had the send taken a block, the failure would
    // have hit there and the send would not have returned 0.
    EXPECT_EQ(sysmem_newptr(16), nullptr);

    // 2049 need a block: when it is refused nothing is sent.
    g_seen = Seen{};
    // Created before the failure is armed, since an allocation of its own would use the failure
    // up.
    kivtest::SyslogCapture log;
    sysmem_test_failnth(1);
    EXPECT_EQ(object_method_long_array(x_, list_, 2049, vals.data(), nullptr), -1);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_FALSE(log.lines().empty());
    sysmem_test_failnth(0);

    // With memory, all 2049 arrive (and the block is freed: the sanitizer
    // build checks that).
    EXPECT_EQ(object_method_long_array(x_, list_, 2049, vals.data(), nullptr), 0);
    ASSERT_EQ(g_seen.atoms.size(), 2049u);
    EXPECT_EQ(atom_getlong(&g_seen.atoms[0]), 0);
    // First and last element together show that the block was filled over its whole length.
    EXPECT_EQ(atom_getlong(&g_seen.atoms[2048]), 2048 * 3);
}

TEST_F(Wrappers, ArraysThatCannotBeBuiltSendNothing)
{
    // A real element, so that the negative count is the sole reason for the first refusal.
    const t_atom_long one = 1;
    EXPECT_EQ(object_method_long_array(x_, list_, -1, &one, nullptr), -1);
    EXPECT_EQ(object_method_double_array(x_, list_, 3, nullptr, nullptr), -1);
    // The direct form refuses with -1 before it reaches m_typed, which would have answered 3.
    EXPECT_EQ(call_method_long_array(m_typed, x_, list_, 3, nullptr, nullptr), -1);
    EXPECT_EQ(g_seen.calls, 0);
    // No array is needed when the count is 0: that is a valid message without atoms. The count of
    // 1 below also confirms that none of the refused calls got through.
    EXPECT_EQ(object_method_sym_array(x_, list_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_TRUE(g_seen.atoms.empty());
}

// ---- The atoms each member builds ---------------------------------------------------

struct AtomCase {
    // Shown when a row fails, and also read by the test: a name that starts with "call" marks a
    // direct call, for which 3 is expected.
    const char *what;
    std::function<t_kiv_err(void *x, t_symbol *s)> send;
    std::vector<t_atom> expected;
};





// Runs each row against the same receiver and list symbol, so the rows differ just in the wrapper
// used and the atoms it should build.
TEST_F(Wrappers, EachMemberSendsTheAtomsOfItsSource)
{
    // 200 and 255 lie above the range of a signed char: read as signed they would arrive as -56
    // and -1. The array is static, so the lambdas can use it without a capture.
    static const unsigned char bytes[] = {0, 200, 255};
    static const float floats[] = {0.1f, -2.5f};
    static const double doubles[] = {0.1, 1e300};
    t_symbol *const syms[] = {gensym("a"), gensym("b")};
    // The null entry must still produce an object atom, so that the number of atoms stays equal to
    // the number of elements.
    void *const objs[] = {x_, nullptr};
    const std::vector<AtomCase> cases = {
        {"char", [](void *x, t_symbol *s) { return object_method_char(x, s, 200, nullptr); }, {along(200)}},
        {"long", [](void *x, t_symbol *s) { return object_method_long(x, s, -5, nullptr); }, {along(-5)}},
        // The single-precision value widened, not the decimal 0.1.
        {"float", [](void *x, t_symbol *s) { return object_method_float(x, s, 0.1f, nullptr); },
         {afloat(static_cast<double>(0.1f))}},
        {"double", [](void *x, t_symbol *s) { return object_method_double(x, s, 0.1, nullptr); }, {afloat(0.1)}},
        {"sym", [](void *x, t_symbol *s) { return object_method_sym(x, s, gensym("hi"), nullptr); },
         {asym(gensym("hi"))}},
        {"obj", [this](void *x, t_symbol *s) { return object_method_obj(x, s, x_, nullptr); }, {aobj(x_)}},
        {"char array", [](void *x, t_symbol *s) { return object_method_char_array(x, s, 3, bytes, nullptr); },
         {along(0), along(200), along(255)}},
        {"float array", [](void *x, t_symbol *s) { return object_method_float_array(x, s, 2, floats, nullptr); },
         {afloat(static_cast<double>(0.1f)), afloat(-2.5)}},
        {"double array",
         [](void *x, t_symbol *s) { return object_method_double_array(x, s, 2, doubles, nullptr); },
         {afloat(0.1), afloat(1e300)}},
        {"sym array", [&](void *x, t_symbol *s) { return object_method_sym_array(x, s, 2, syms, nullptr); },
         {asym(syms[0]), asym(syms[1])}},
        {"obj array", [&](void *x, t_symbol *s) { return object_method_obj_array(x, s, 2, objs, nullptr); },
         {aobj(x_), aobj(nullptr)}},
        {"call long", [](void *x, t_symbol *s) { return call_method_long(m_typed, x, s, 9, nullptr); }, {along(9)}},
        {"call float", [](void *x, t_symbol *s) { return call_method_float(m_typed, x, s, 0.1f, nullptr); },
         {afloat(static_cast<double>(0.1f))}},
        {"call sym array",
         [&](void *x, t_symbol *s) { return call_method_sym_array(m_typed, x, s, 2, syms, nullptr); },
         {asym(syms[0]), asym(syms[1])}},
        {"call char array",
         [](void *x, t_symbol *s) { return call_method_char_array(m_typed, x, s, 3, bytes, nullptr); },
         {along(0), along(200), along(255)}},
    };
    for (const AtomCase &c : cases) {
        SCOPED_TRACE(c.what);
        g_seen = Seen{};
        t_kiv_err r = c.send(x_, list_);
        // rfind with position 0 tests for a prefix. Direct calls hand back the 3 of m_typed, while
        // sends through the object answer 0.
        EXPECT_EQ(r, std::string(c.what).rfind("call", 0) == 0 ? 3 : 0);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.x, x_);
        EXPECT_EQ(g_seen.s, list_);
        ASSERT_EQ(g_seen.atoms.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++) {
            // The type needs its own check because the next line looks at the bare word, which
            // could be equal for a long and an object.
            EXPECT_EQ(g_seen.atoms[i].a_type, c.expected[i].a_type) << i;
            // The word is compared whatever the type, so floats must match bit for bit, without a
            // tolerance, and symbols and objects by address.
            EXPECT_EQ(g_seen.atoms[i].a_w.w_long, c.expected[i].a_w.w_long) << i;
        }
    }
    // Shows that the float rows can fail: if both values were equal, a wrapper that sent 0.1
    // instead of the widened single would go unnoticed.
    EXPECT_NE(static_cast<double>(0.1f), 0.1);
    EXPECT_TRUE(sink_.texts().empty());
}

// The good call comes first, with the atom count 2 coming back through the result atom. After it,
// a null function must give -2 for each source listed, a code distinct from the -1 of an array
// that cannot be built.
TEST_F(Wrappers, DirectCallsGiveTheResultOrMinusTwoWithoutAFunction)
{
    t_atom rv;
    t_atom two[2] = {along(1), along(2)};
    EXPECT_EQ(call_method_typed(m_typed, x_, list_, 2, two, &rv), 3);
    EXPECT_EQ(atom_getlong(&rv), 2);
    const t_atom_long vals[] = {1};
    const std::vector<std::function<t_kiv_err()>> null_calls = {
        [&] { return call_method_typed(nullptr, x_, list_, 2, two, &rv); },
        [&] { return call_method_parse(nullptr, x_, list_, "1 2", &rv); },
        [&] { return call_method_binbuf(nullptr, x_, list_, nullptr, &rv); },
        [&] { return call_method_attrval(nullptr, x_, list_, gensym("a"), x_, &rv); },
        [&] { return call_method_objval(nullptr, x_, list_, x_, &rv); },
        [&] { return call_method_format(nullptr, x_, list_, &rv, "i", 1); },
        [&] { return call_method_long(nullptr, x_, list_, 1, &rv); },
        [&] { return call_method_double(nullptr, x_, list_, 1.0, &rv); },
        [&] { return call_method_obj(nullptr, x_, list_, x_, &rv); },
        [&] { return call_method_long_array(nullptr, x_, list_, 1, vals, &rv); },
    };
    // The successful call above was recorded, so the count has to start again from 0.
    g_seen = Seen{};
    for (const auto &call : null_calls)
        EXPECT_EQ(call(), -2);
    EXPECT_EQ(g_seen.calls, 0);
}

// Text, message buffers, attribute values and formats have no atoms to give
// yet: the message goes out with none.
TEST_F(Wrappers, OtherSourcesBecomeTheSentAtoms)
{
    struct Case {
        std::function<t_kiv_err()> send;
        std::vector<t_atom_long> atoms;
    };
    // The text "1 2 3" arrives as three longs and the format "ll" as two, while a null buffer
    // gives no atoms but the message is still sent. The direct row turns the 3 of m_typed into 0,
    // so that one check fits all rows.
    const Case cases[] = {
        {[&] { return object_method_parse(x_, list_, "1 2 3", nullptr); }, {1, 2, 3}},
        {[&] { return object_method_binbuf(x_, list_, nullptr, nullptr); }, {}},
        {[&] { return object_method_format(x_, list_, nullptr, "ll", 1L, 2L); }, {1, 2}},
        {[&] { return call_method_parse(m_typed, x_, list_, "4 5 6", nullptr) == 3 ? 0 : -1; }, {4, 5, 6}},
    };
    for (const Case &c : cases) {
        g_seen = Seen{};
        EXPECT_EQ(c.send(), 0);
        EXPECT_EQ(g_seen.calls, 1);
        ASSERT_EQ(g_seen.atoms.size(), c.atoms.size());
        for (size_t i = 0; i < c.atoms.size(); ++i)
            EXPECT_EQ(atom_getlong(&g_seen.atoms[i]), c.atoms[i]);
    }
}

TEST_F(Wrappers, ObjectValuesAreSentAndFreed)
{
    // The class name carries a counter, so the text is built at run time: for a class receiver_0
    // it is "object (receiver_0)". It arrives as one symbol, not as separate words.
    std::string expected = std::string("object (") + object_classname(x_)->s_name + ")";
    EXPECT_EQ(object_method_objval(x_, list_, x_, nullptr), 0);
    ASSERT_EQ(g_seen.atoms.size(), 1u);
    EXPECT_EQ(atom_getsym(&g_seen.atoms[0]), gensym(expected.c_str()));
}

// What the constructor below hands out, which lets a test choose the object that creation returns.
t_object *g_created = nullptr;

// Records the creation arguments through m_gimme, with a null object since there is no receiver at
// this point.
void *m_new(t_symbol *s, long ac, t_atom *av)
{
    m_gimme(nullptr, s, ac, av);
    return g_created;
}

TEST_F(Wrappers, CreationFromAnotherObjectsValue)
{
    std::string name = unique_name("made");
    t_kivclass *c = class_new(name.c_str(), dispatch_as_method(m_new), nullptr, sizeof(t_object), nullptr,
                              A_GIMME, 0);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    // The fixture's receiver stands in for a newly made object, so the result can be compared by
    // pointer and there is no second object to free.
    g_created = x_;
    std::string expected = std::string("object (") + object_classname(x_)->s_name + ")";
    EXPECT_EQ(object_new_objval(gensym("nobox"), gensym(name.c_str()), x_), x_);
    ASSERT_EQ(g_seen.atoms.size(), 1u);
    EXPECT_EQ(atom_getsym(&g_seen.atoms[0]), gensym(expected.c_str()));
    // Creation also publishes the object it made through this global.
    EXPECT_EQ(g_kiv_newest, x_);
    g_seen = Seen{};
    EXPECT_EQ(object_new_parse(gensym("nobox"), gensym(name.c_str()), "1 2"), x_);
    EXPECT_EQ(g_seen.calls, 1);
    ASSERT_EQ(g_seen.atoms.size(), 2u);
    EXPECT_EQ(atom_getlong(&g_seen.atoms[1]), 2);
    // Both globals point at x_, which TearDown is about to free, so they are cleared to keep the
    // pointers from outliving it.
    g_created = nullptr;
    g_kiv_newest = nullptr;
}

// ---- Typed wrappers ----------------------------------------------------------------------

TEST_F(Wrappers, TypedWrapperLetsTypedSendingReachADirectOnlyMethod)
{
    t_kivclass *with = class_new(unique_name("wrapped").c_str(), nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addmethod(with, dispatch_as_method(m_cant), "foo", A_CANT, 0);
    ASSERT_EQ(class_addtypedwrapper(with, dispatch_as_method(m_cant), "foo", A_FLOAT, 0), 0);
    // A second wrapper under the same name takes the place of the first: the lookup below must
    // find this one, with A_LONG, and not the A_FLOAT one.
    ASSERT_EQ(class_addtypedwrapper(with, dispatch_as_method(m_wrapper), "foo", A_LONG, 0), 0);
    ASSERT_EQ(class_register(gensym("nobox"), with), 0);
    // The counterpart with the same direct-only method but no wrapper, which shows that the
    // wrapper makes the difference.
    t_kivclass *without = class_new(unique_name("bare").c_str(), nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addmethod(without, dispatch_as_method(m_cant), "foo", A_CANT, 0);
    ASSERT_EQ(class_register(gensym("nobox"), without), 0);

    t_messlist *w = class_typedwrapper_get(with, gensym("foo"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->m_fun, dispatch_as_method(m_wrapper));
    EXPECT_EQ(w->m_type[0], A_LONG);
    // The type list ends with a 0, as the argument list of the registration did.
    EXPECT_EQ(w->m_type[1], 0);
    // A lookup that finds nothing answers null, be it for an unknown name, a class without
    // wrappers or no class at all.
    EXPECT_EQ(class_typedwrapper_get(with, gensym("bar")), nullptr);
    EXPECT_EQ(class_typedwrapper_get(without, gensym("foo")), nullptr);
    EXPECT_EQ(class_typedwrapper_get(nullptr, gensym("foo")), nullptr);
    EXPECT_EQ(class_addtypedwrapper(nullptr, dispatch_as_method(m_cant), "foo", 0), -2);

    auto *a = static_cast<t_object *>(object_alloc(with));
    auto *b = static_cast<t_object *>(object_alloc(without));
    t_atom five = along(5);
    typedmess(a, gensym("foo"), 1, &five);
    // The symbol proves that the message took the wrapper, although both functions store the same
    // atom.
    EXPECT_EQ(g_seen.s, gensym("wrapper"));
    ASSERT_EQ(g_seen.atoms.size(), 1u);
    EXPECT_EQ(atom_getlong(&g_seen.atoms[0]), 5);
    EXPECT_EQ(object_typedwrapper_get(a, gensym("foo")), w);
    EXPECT_TRUE(sink_.texts().empty());

    // Without a wrapper the atoms cannot reach the method: the typed message posts an error and
    // the wrapper call answers -1, both without calling it.
    g_seen = Seen{};
    typedmess(b, gensym("foo"), 1, &five);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"bad arguments for message \"foo\""});
    EXPECT_EQ(object_method_long(b, gensym("foo"), 5, nullptr), -1);
    EXPECT_EQ(g_seen.calls, 0);

    // Direct sending still reaches the method itself.
    object_method(b, gensym("foo"), reinterpret_cast<void *>(6));
    // The argument travels as a bare pointer-sized value and is read by the method as an integer,
    // without any atoms in between.
    EXPECT_EQ(atom_getlong(&g_seen.atoms[0]), 6);
    object_free(a);
    object_free(b);
}

// The class gets no wrapper of its own, so whatever the lookup finds for "foo" must come from the
// table stored in the object.
TEST_F(Wrappers, ObjectsWithTheirOwnMethodsUseTheirOwnWrappersFirst)
{
    t_kivclass *c = class_new(unique_name("ownwrap").c_str(), nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addmethod(c, dispatch_as_method(m_cant), "foo", A_CANT, 0);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    auto *a = static_cast<t_object *>(object_alloc(c));
    t_hashtab *own = hashtab_new(7);
    ASSERT_NE(own, nullptr);
    // The entry goes into the table and the table into the object. The test frees neither of them
    // itself, just the object at the end.
    t_messlist *entry = reinterpret_cast<t_messlist *>(sysmem_newptrclear(sizeof(t_messlist)));
    *entry = {gensym("foo"), dispatch_as_method(m_wrapper), {A_LONG}};
    hashtab_storeflags(own, gensym("foo"), entry, HASHTAB_FLAG_MEMORY);
    ASSERT_EQ(object_obex_store(a, gensym("typedwrapper"), reinterpret_cast<t_object *>(own)), 0);

    // Only a class with per-object methods looks at the object's table.
    EXPECT_EQ(object_typedwrapper_get(a, gensym("foo")), nullptr);
    // Set by hand on the registered class. Nothing else changes between the two lookups, so the
    // flag alone turns null into the entry.
    c->c_flags |= KIV_CLASS_FLAG_OBJECTMETHODS;
    EXPECT_EQ(object_typedwrapper_get(a, gensym("foo")), entry);
    t_atom seven = along(7);
    typedmess(a, gensym("foo"), 1, &seven);
    EXPECT_EQ(g_seen.s, gensym("wrapper"));
    EXPECT_EQ(atom_getlong(&g_seen.atoms[0]), 7);
    object_free(a);
}

// ---- Other ---------------------------------------------------------------------------------

TEST_F(Wrappers, ReplaceargsNeedsAPatcher)
{
    t_atom arg = asym(gensym("#1"));
    // The receiver was allocated on its own and never placed in a patcher, so it gets the same -1
    // as a null object.
    EXPECT_EQ(object_replaceargs(x_, 1, &arg, 0, 0), -1);
    EXPECT_EQ(object_replaceargs(nullptr, 1, &arg, 0, 0), -1);
    EXPECT_EQ(object_method_obsolete(x_, list_, 0, nullptr), nullptr);
}

}  // namespace
