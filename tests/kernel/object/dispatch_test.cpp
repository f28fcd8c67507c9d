// Typed message dispatch: argument conversion, native calls of every
// supported signature, lookup order (own methods, class list or method
// table, attributes, registered names, "anything"), direct sending with its
// attribute, decorator, default "getvalueof" and object-box paths, and the
// method queries with their exact texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/services/kivcore.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace {

using kivtest::ConsoleSink;
using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;

// ---- What the methods saw -----------------------------------------------------

struct Seen {
    // Zero after a send means that no method was reached; the refusal tests rest on this count,
    // since a returned null alone could also come from a method.
    int calls = 0;
    std::string method;
    t_object *x = nullptr;
    // Integer and pointer arguments, cast to machine words, in parameter order. Floats go to
    // `doubles` instead, so a method with mixed parameters fills both lists.
    std::vector<t_atom_long> words;
    std::vector<double> doubles;
    t_symbol *s = nullptr;
    std::vector<t_atom> atoms;
};

// One record shared by the recording methods and creators here. `send` clears it first; a test
// that calls through another road clears it by hand when it must show that nothing was called.
Seen g_seen;

// Adds to the count and replaces the name and object, but leaves the argument lists alone. Without
// a reset, words or doubles of an earlier call stay behind and can be mistaken for those of the
// latest one.
void note(const char *name, t_object *x)
{
    g_seen.calls++;
    g_seen.method = name;
    g_seen.x = x;
}

void *m_bang(t_object *x)
{
    note("bang", x);
    return x;
}

void *m_long(t_object *x, t_atom_long a)
{
    note("long", x);
    g_seen.words = {a};
    // The added 1000 tells the method's own result from its argument and from the object: sending
    // 5 must come back as 1005.
    return reinterpret_cast<void *>(a + 1000);
}

void *m_float(t_object *x, double a)
{
    note("float", x);
    g_seen.doubles = {a};
    return x;
}

void *m_sym(t_object *x, t_symbol *s)
{
    note("sym", x);
    g_seen.s = s;
    return x;
}

void *m_obj(t_object *x, t_object *o)
{
    note("obj", x);
    g_seen.words = {reinterpret_cast<t_atom_long>(o)};
    return x;
}

void *m_long_float(t_object *x, t_atom_long a, double b)
{
    note("long_float", x);
    g_seen.words = {a};
    g_seen.doubles = {b};
    return x;
}

void *m_three(t_object *x, t_atom_long a, double b, t_atom_long c)
{
    note("three", x);
    g_seen.words = {a, c};
    g_seen.doubles = {b};
    return x;
}

// Floats and words alternate, so a caller that mixes up the two kinds or their order shows it:
// 1.5, 2, 3.5, 4 must arrive as words {2, 4} and doubles {1.5, 3.5}.
void *m_mixed4(t_object *x, double a, t_atom_long b, double c, t_atom_long d)
{
    note("mixed4", x);
    g_seen.words = {b, d};
    g_seen.doubles = {a, c};
    return x;
}

void *m_floats4(t_object *x, double a, double b, double c, double d)
{
    note("floats4", x);
    g_seen.doubles = {a, b, c, d};
    return x;
}

void *m_words8(t_object *x, t_atom_long a, t_atom_long b, t_atom_long c, t_atom_long d, t_atom_long e,
               t_atom_long f, t_atom_long g, t_atom_long h)
{
    note("words8", x);
    g_seen.words = {a, b, c, d, e, f, g, h};
    return x;
}

// Five arguments with a float among them are a shape the dispatcher refuses. The method records a
// call only so that the test can see there was none.
void *m_five_float(t_object *x, double, t_atom_long, t_atom_long, t_atom_long, t_atom_long)
{
    note("five_float", x);
    return x;
}

void *m_gimme(t_object *x, t_symbol *s, long ac, t_atom *av)
{
    note("gimme", x);
    g_seen.s = s;
    // The atoms are copied because `av` belongs to the sender: in `send` it points into a vector
    // that is gone when the test looks at the record.
    g_seen.atoms.assign(av, av + ac);
    return x;
}

// Answers on two roads at once: the return value 7 is the error code, and `rv` gets ten times the
// atom count, so two atoms give 20. A test can then tell which of the two the dispatcher passed
// back.
t_kiv_err m_gimmeback(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    note("gimmeback", x);
    g_seen.s = s;
    g_seen.atoms.assign(av, av + ac);
    atom_setlong(rv, ac * 10);
    return 7;
}

void *m_cant(t_object *x, t_atom_long a)
{
    note("cant", x);
    g_seen.words = {a};
    return x;
}

// Takes two raw words and returns 42. It is declared with A_CANT, so direct sending reaches it
// with the caller's words as they are, with no codes to convert by.
void *m_words2(t_object *x, void *a, void *b)
{
    note("words2", x);
    g_seen.words = {reinterpret_cast<t_atom_long>(a), reinterpret_cast<t_atom_long>(b)};
    return reinterpret_cast<void *>(42);
}

// ---- Classes and objects ---------------------------------------------------------

struct Probe {
    // Must stay the first member: the tests cast between Probe and t_object pointers, which works
    // only while both start at the same address.
    t_object ob;
    t_object *target;  // what the decorator answers
    long answer;       // what "usercanget"/"usercanset" answer
};

// One counter serves every base name, so a class made twice, as in a loop over sizes, gets a new
// name each time: "cached_4" and then "cached_5", for example. Tests that need the name in an
// expected text read it back from the class.
std::string unique_name(const char *base)
{
    static std::atomic<int> counter{0};
    return std::string(base) + "_" + std::to_string(counter++);
}

// Each instance gets the size of a Probe, so that an object of any class made here can be cast to
// Probe and its extra fields used. The class still has to go through `registered` when it is to be
// found by name.
t_kivclass *new_class(const char *base)
{
    return class_new(unique_name(base).c_str(), nullptr, nullptr, sizeof(Probe), nullptr, 0);
}

// Hands the class back so that registering can be chained, as in `make(registered(c))`.
t_kivclass *registered(t_kivclass *c)
{
    EXPECT_EQ(class_register(gensym("nobox"), c), 0);
    return c;
}

// Passes up to seven argument codes and a closing 0; codes left out are 0 and so end the list
// early. A failed ASSERT here leaves only this helper, not the calling test, which goes on without
// the method.
template <typename Fn>
void add(t_kivclass *c, Fn *fn, const char *name, int c1 = 0, int c2 = 0, int c3 = 0, int c4 = 0, int c5 = 0,
         int c6 = 0, int c7 = 0)
{
    ASSERT_EQ(class_addmethod(c, dispatch_as_method(fn), name, c1, c2, c3, c4, c5, c6, c7, 0), 0);
}

// The class most tests send to: one method per argument shape.
t_kivclass *signature_class()
{
    // Built once, on first use, and then shared by the tests for the rest of the process. A test
    // that adds or replaces methods therefore makes a class of its own.
    static t_kivclass *c = [] {
        t_kivclass *k = new_class("sigs");
        add(k, m_bang, "bang");
        add(k, m_long, "l", A_LONG);
        add(k, m_long, "dl", A_DEFLONG);
        add(k, m_float, "df", A_DEFFLOAT);
        add(k, m_sym, "ds", A_DEFSYM);
        add(k, m_float, "f", A_FLOAT);
        add(k, m_sym, "s", A_SYM);
        add(k, m_obj, "o", A_OBJ);
        add(k, m_long_float, "lf", A_LONG, A_FLOAT);
        add(k, m_three, "three", A_LONG, A_FLOAT, A_LONG);
        add(k, m_mixed4, "mixed4", A_FLOAT, A_LONG, A_FLOAT, A_LONG);
        add(k, m_floats4, "floats4", A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT);
        add(k, m_five_float, "five", A_FLOAT, A_LONG, A_LONG, A_LONG, A_LONG);
        add(k, m_gimme, "gimme", A_GIMME);
        add(k, m_gimmeback, "gimmeback", A_GIMMEBACK);
        add(k, m_cant, "cant", A_CANT);
        add(k, m_words2, "words2", A_CANT);
        return registered(k);
    }();
    return c;
}

struct ObjectDeleter {
    void operator()(t_object *x) const { object_free(x); }
};

t_object *make(t_kivclass *c)
{
    auto *x = static_cast<t_object *>(object_alloc(c));
    EXPECT_NE(x, nullptr);
    return x;
}





// Sends through the typed road and clears the record first, so that `calls` afterwards is 0 or 1
// for this message alone. The vector is taken by value because typedmess wants a pointer to atoms
// it may change.
void *send(t_object *x, const char *msg, std::vector<t_atom> atoms)
{
    g_seen = Seen{};
    return typedmess(x, gensym(msg), static_cast<short>(atoms.size()), atoms.data());
}

// Each test gets a fresh object of the shared signature class and a sink that gathers the posted
// texts. The sink is a member, so it is in place before SetUp runs and still there while TearDown
// frees the object.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen = Seen{};
        x_ = make(signature_class());
    }
    void TearDown() override
    {
        dispatch_set_seams(nullptr);
        object_free(x_);
    }
    t_object *x_ = nullptr;
    ConsoleSink sink_;
};

// ---- Argument conversion ------------------------------------------------------------

t_messlist entry_with(std::vector<int> codes)
{
    // Zeroed first, so fewer than eight codes end with a 0. Eight codes fill the array and leave
    // no closing 0, which is the case the converter has to stop at by count.
    t_messlist m{};
    for (size_t i = 0; i < codes.size() && i < 8; i++)
        m.m_type[i] = static_cast<char>(codes[i]);
    return m;
}

struct ConvertCase {
    const char *what;
    std::vector<int> codes;
    std::vector<t_atom> atoms;
    // The converter's answer: 0 when all went well, -1 for an atom of the wrong type, -2 for more
    // atoms than codes, -3 for a required atom that is missing.
    long result;
    // The number of atoms written, filled-in defaults included: one atom 5 for the codes A_LONG
    // and A_DEFLONG gives 2. It is compared only when the result is 0 or -2.
    long convac;
    // The first atoms expected in the output. An empty list means that the output is not compared,
    // as in the rows with eight codes, where only result and count matter.
    std::vector<t_atom> converted;
};

TEST(Convert, EachCodeConvertsAndFillsAsItsTableSays)
{
    // A real object is needed here, because the converter looks at what a symbol is bound to and
    // refuses a binding that is not an object.
    t_object *bound = make(signature_class());
    gensym("dispatch_bound")->s_thing = bound;
    const std::vector<ConvertCase> cases = {
        {"float truncated to long", {A_LONG}, {afloat(3.7)}, 0, 1, {along(3)}},
        {"negative float toward zero", {A_LONG}, {afloat(-3.7)}, 0, 1, {along(-3)}},
        {"long widened to float", {A_FLOAT}, {along(2)}, 0, 1, {afloat(2.0)}},
        {"argument symbol as long", {A_LONG}, {asym("#1")}, 0, 1, {along(0)}},
        {"argument symbol as float", {A_DEFFLOAT}, {asym("#2")}, 0, 1, {afloat(0.0)}},
        {"word symbol as long", {A_LONG}, {asym("foo")}, -1, 0, {}},
        {"long as symbol", {A_SYM}, {along(1)}, -1, 0, {}},
        {"symbol kept", {A_DEFSYM}, {asym("foo")}, 0, 1, {asym("foo")}},
        {"defaults filled", {A_DEFLONG, A_DEFFLOAT, A_DEFSYM}, {}, 0, 3, {along(0), afloat(0.0), asym("")}},
        {"default after given", {A_LONG, A_DEFLONG}, {along(5)}, 0, 2, {along(5), along(0)}},
        {"missing required", {A_LONG}, {}, -3, 0, {}},
        {"missing after defaults", {A_DEFLONG, A_LONG}, {}, -3, 0, {}},
        {"extra atoms", {A_LONG}, {along(1), along(2)}, -2, 1, {along(1)}},
        {"no codes, one atom", {}, {along(1)}, -2, 0, {}},
        {"object atom", {A_OBJ}, {aobj(bound)}, 0, 1, {aobj(bound)}},
        {"symbol bound to an object", {A_OBJ}, {asym("dispatch_bound")}, 0, 1, {aobj(bound)}},
        {"float as object", {A_OBJ}, {afloat(1.0)}, -1, 0, {}},
        {"eight codes without a final 0", {1, 1, 1, 1, 1, 1, 1, 1},
         {along(1), along(2), along(3), along(4), along(5), along(6), along(7), along(8)}, 0, 8, {}},
        {"nine atoms for eight codes", {1, 1, 1, 1, 1, 1, 1, 1},
         {along(1), along(2), along(3), along(4), along(5), along(6), along(7), along(8), along(9)}, -2, 8, {}},
    };
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.what);
        t_messlist m = entry_with(c.codes);
        // A copy, because the converter takes a pointer to atoms that are not const, while the
        // table is.
        std::vector<t_atom> in = c.atoms;
        t_atom out[8] = {};
        long convac = 0;
        EXPECT_EQ(typedmess_checkandconverttypes(&m, static_cast<long>(in.size()), in.data(), &convac, out),
                  c.result);
        // For -1 and -3 the count is left out of the comparison, so the zeros in those rows of the
        // table are only placeholders.
        if (c.result == 0 || c.result == -2) {
            EXPECT_EQ(convac, c.convac);
        }
        for (size_t i = 0; i < c.converted.size(); i++) {
            EXPECT_EQ(out[i].a_type, c.converted[i].a_type) << "atom " << i;
            // Compares the machine word all atom kinds share: symbols and objects match only by
            // the same pointer, and floats by their stored bits, without rounding.
            EXPECT_EQ(out[i].a_w.w_long, c.converted[i].a_w.w_long) << "atom " << i;
        }
        // Check-only mode agrees and writes nothing.
        EXPECT_EQ(typedmess_checkandconverttypes(&m, static_cast<long>(in.size()), in.data(), nullptr, nullptr),
                  c.result);
    }
    // The symbol outlives the test, so its binding is taken away before the object is freed;
    // otherwise the name would lead to freed memory.
    gensym("dispatch_bound")->s_thing = nullptr;
    object_free(bound);
}

TEST(Convert, BadObjectsAndCodesPostTheirTexts)
{
    ConsoleSink sink;
    t_atom out[8];
    long convac = 0;
    t_messlist obj = entry_with({A_OBJ});

    // A symbol with nothing bound to it is an ordinary error, while one bound to something that is
    // no object is posted as a bug; the two texts and levels differ.
    t_atom unbound = asym("dispatch_nothing_here");
    EXPECT_EQ(typedmess_checkandconverttypes(&obj, 1, &unbound, &convac, out), -1);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"dispatch_nothing_here: no such object"});

    // Names may be bound to plain numbers; those are never read as objects.
    sink.clear();
    t_symbol *numeric = gensym("dispatch_numeric_binding");
    numeric->s_thing = reinterpret_cast<t_object *>(1);
    t_atom garbage = asym("dispatch_numeric_binding");
    EXPECT_EQ(typedmess_checkandconverttypes(&obj, 1, &garbage, &convac, out), -1);
    EXPECT_EQ(sink.texts(KIV_POST_BUG), std::vector<std::string>{"dispatch_numeric_binding: garbage object"});
    numeric->s_thing = nullptr;

    // The sink gathers texts until it is cleared, and the garbage-object text above has the same
    // level as those counted below.
    sink.clear();
    // The first three codes describe how a whole method is called and cannot convert a single
    // atom; 65 and -3 are no known codes. Each must fail with -1 and post once, which makes the
    // five equal texts below.
    for (int code : std::vector<int>{A_GIMME, A_CANT, A_GIMMEBACK, 65, -3}) {
        t_messlist m = entry_with({code});
        t_atom one = along(1);
        EXPECT_EQ(typedmess_checkandconverttypes(&m, 1, &one, &convac, out), -1) << code;
    }
    EXPECT_EQ(sink.texts(KIV_POST_BUG), std::vector<std::string>(5, "unknown message argument type"));
}

// ---- Typed sending --------------------------------------------------------------------

TEST_F(Dispatch, ConvertedValuesReachTheMethodAtTheirNativeTypes)
{
    // Both atoms have the other type than their code: 3.7 is cut to the long 3 and the long 2
    // becomes 2.0, so the method sees values of the types it declares.
    send(x_, "lf", {afloat(3.7), along(2)});
    EXPECT_EQ(g_seen.method, "long_float");
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{3});
    EXPECT_EQ(g_seen.doubles, std::vector<double>{2.0});
    EXPECT_EQ(g_seen.x, x_);

    // The float stands between two words, so the third argument must still arrive as the second
    // word.
    send(x_, "three", {along(1), afloat(2.5), along(3)});
    EXPECT_EQ(g_seen.words, (std::vector<t_atom_long>{1, 3}));
    EXPECT_EQ(g_seen.doubles, std::vector<double>{2.5});

    send(x_, "mixed4", {afloat(1.5), along(2), afloat(3.5), along(4)});
    EXPECT_EQ(g_seen.words, (std::vector<t_atom_long>{2, 4}));
    EXPECT_EQ(g_seen.doubles, (std::vector<double>{1.5, 3.5}));

    send(x_, "floats4", {afloat(1), afloat(2), afloat(3), afloat(4)});
    EXPECT_EQ(g_seen.doubles, (std::vector<double>{1, 2, 3, 4}));

    send(x_, "s", {asym("hello")});
    EXPECT_EQ(g_seen.s, gensym("hello"));

    // The method's own return value comes back through typed sending: 5 + 1000.
    EXPECT_EQ(send(x_, "l", {along(5)}), reinterpret_cast<void *>(1005));
    EXPECT_TRUE(sink_.texts().empty());
}

TEST_F(Dispatch, MissingAtomsAreFilledOrRefused)
{
    send(x_, "dl", {});
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{0});
    send(x_, "df", {});
    EXPECT_EQ(g_seen.doubles, std::vector<double>{0.0});
    send(x_, "ds", {});
    EXPECT_EQ(g_seen.s, ps_);
    EXPECT_TRUE(sink_.texts().empty());

    // A_LONG has no default, unlike A_DEFLONG above, so the same empty message is refused: null
    // comes back, the method is not called and the error names the message.
    EXPECT_EQ(send(x_, "l", {}), nullptr);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"missing arguments for message \"l\""});
}

TEST_F(Dispatch, BadAndExtraArguments)
{
    // An ordinary word cannot become a number, and the call is refused. The symbol "#1" further
    // down is an argument placeholder and counts as 0 without a text.
    EXPECT_EQ(send(x_, "l", {asym("foo")}), nullptr);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"bad arguments for message \"l\""});

    sink_.clear();
    // Surplus atoms do not stop the call: the method runs with 7, the 8 is dropped, and a warning
    // is posted.
    send(x_, "l", {along(7), along(8)});
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{7});
    // The class name carries a number from the shared counter, so the expected text has to be
    // built from the object.
    std::string cls = object_classname(x_)->s_name;
    EXPECT_EQ(sink_.texts(KIV_POST_WARNING),
              std::vector<std::string>{cls + ": extra arguments for message \"l\""});

    sink_.clear();
    send(x_, "l", {asym("#1")});
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{0});
    EXPECT_TRUE(sink_.texts().empty());
}

TEST_F(Dispatch, FiveAtomsWithAFloatAreNotCalled)
{
    // The number in the text is the argument shape, with one hexadecimal digit for each atom and
    // the first atom lowest: 1 for a long, 2 for a float. A float and four longs give 0x11112,
    // which is 69906.
    EXPECT_EQ(send(x_, "five", {afloat(1), along(2), along(3), along(4), along(5)}), nullptr);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"five: 69906: unknown argument combination"});
}

TEST(Funcall, EightWordsAndEveryMixUpToFour)
{
    std::vector<t_atom> eight;
    // Multiples of eleven make every argument different, so a swapped or repeated one shows in the
    // comparison.
    for (int i = 1; i <= 8; i++)
        eight.push_back(along(i * 11));
    g_seen = Seen{};
    // A made-up address that is only recorded and compared. Nothing may read through it, so the
    // method called must not touch its object.
    t_object *self = reinterpret_cast<t_object *>(0x1000);
    ob_funcall(dispatch_as_method(m_words8), self, gensym("w"), 8, eight.data());
    EXPECT_EQ(g_seen.words, (std::vector<t_atom_long>{11, 22, 33, 44, 55, 66, 77, 88}));
    EXPECT_EQ(g_seen.x, self);

    // Without the object, the first atom takes its place.
    g_seen = Seen{};
    // With funcall the first atom, 9, stands where the object would, and 0.25 reaches `b`. No atom
    // is given for `a`, so the recorded words are not compared.
    std::vector<t_atom> lf = {along(9), afloat(0.25)};
    funcall(dispatch_as_method(m_long_float), gensym("lf"), 2, lf.data());
    EXPECT_EQ(g_seen.x, reinterpret_cast<t_object *>(9));
    EXPECT_EQ(g_seen.doubles, std::vector<double>{0.25});

    ConsoleSink sink;
    // Here the float comes last, so it fills the highest digit: 0x21111 is 135441. Five atoms with
    // a float are refused wherever the float stands.
    std::vector<t_atom> five = {along(1), along(1), along(1), along(1), afloat(1)};
    EXPECT_EQ(funcall(dispatch_as_method(m_bang), gensym("x"), 5, five.data()), nullptr);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"x: 135441: unknown argument combination"});
}

TEST_F(Dispatch, AnythingCatchesUnknownMessagesUnlessStrict)
{
    t_kivclass *c = new_class("anything");
    add(c, m_gimme, "anything", A_GIMME);
    t_object *y = make(registered(c));
    // The catch-all method gets the name that was sent, not "anything", together with all the
    // atoms, and no text is posted.
    send(y, "whatever", {along(1), along(2)});
    EXPECT_EQ(g_seen.method, "gimme");
    EXPECT_EQ(g_seen.s, gensym("whatever"));
    EXPECT_EQ(g_seen.atoms.size(), 2u);
    EXPECT_TRUE(sink_.texts().empty());

    // The last argument, 1, asks for a strict look-up: the catch-all is passed over, and the
    // message counts as not understood although the class could take it.
    EXPECT_EQ(typedmess_lookup(y, gensym("whatever"), 1), nullptr);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"doesn't understand \"whatever\""});

    sink_.clear();
    // The signature class has no "anything", so the plain send fails too. The row is checked for
    // its object as well, so that the error can be traced to its sender.
    EXPECT_EQ(send(x_, "whatever", {}), nullptr);
    ASSERT_EQ(sink_.rows().size(), 1u);
    EXPECT_EQ(sink_.rows()[0].text, "doesn't understand \"whatever\"");
    EXPECT_EQ(sink_.rows()[0].object, x_);
    object_free(y);
}

TEST_F(Dispatch, CorruptObjectsAreNamedAndNothingIsCalled)
{
    // The message list is a good one and only the magic number is wrong, so it is the magic that
    // must give the object away before its list is used.
    Probe fake{};
    fake.ob.o_messlist = signature_class()->c_messlist + 1;
    fake.ob.o_magic = 0;
    t_object *bad = &fake.ob;
    EXPECT_EQ(typedmess(bad, gensym("bang"), 0, nullptr), nullptr);
    EXPECT_EQ(typedmess(nullptr, gensym("bang"), 0, nullptr), nullptr);
    // For a corrupt object all three queries answer nullfn, a function that can be called. That
    // holds for zgetfn too, which answers null when a good object merely lacks the message.
    EXPECT_EQ(getfn(bad, gensym("bang")), dispatch_as_method(nullfn));
    EXPECT_EQ(zgetfn(bad, gensym("bang")), dispatch_as_method(nullfn));
    EXPECT_EQ(egetfn(nullptr, gensym("bang")), dispatch_as_method(nullfn));
    EXPECT_EQ(g_seen.calls, 0);
    // One text for each query, in call order, each naming the function that was asked. A null
    // object and a bad magic number give the same wording.
    EXPECT_EQ(sink_.texts(KIV_POST_BUG),
              (std::vector<std::string>{"typedmess: bang: corrupt object", "typedmess: bang: corrupt object",
                                        "getfn (bang): corrupt object", "zgetfn (bang): corrupt object",
                                        "egetfn (bang): corrupt object"}));
}

TEST_F(Dispatch, MethodQueries)
{
    // The three queries differ only when the message is missing: zgetfn answers null, egetfn and
    // getfn answer nullfn, and getfn alone posts an error. The check for an empty sink therefore
    // has to come before getfn is asked for "nope".
    EXPECT_EQ(getfn(x_, gensym("bang")), dispatch_as_method(m_bang));
    EXPECT_EQ(zgetfn(x_, gensym("nope")), nullptr);
    EXPECT_EQ(egetfn(x_, gensym("nope")), dispatch_as_method(nullfn));
    EXPECT_TRUE(sink_.texts().empty());
    EXPECT_EQ(getfn(x_, gensym("nope")), dispatch_as_method(nullfn));
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"doesn't understand \"nope\""});

    EXPECT_EQ(dispatch_nonmethod_entry()->m_sym, gensym("nonmethod"));
    EXPECT_EQ(dispatch_free_entry()->m_sym, gensym("free"));
    EXPECT_EQ(dispatch_attr_get_entry()->m_sym, gensym("g_mess_attr_getdump"));
    EXPECT_EQ(dispatch_attr_set_entry()->m_sym, gensym("g_mess_attr_setvalueof"));
    // A null object gets the "nonmethod" entry, whose function is method_false, while a good
    // object that lacks the message gets null. Callers have to handle both.
    EXPECT_EQ(object_mess(nullptr, gensym("bang")), dispatch_nonmethod_entry());
    EXPECT_EQ(object_mess(nullptr, gensym("bang"))->m_fun, dispatch_as_method(method_false));
    // The class declares no "free", yet the query answers with a fixed entry that leads to
    // object_free.
    EXPECT_EQ(object_mess(x_, gensym("free")), dispatch_free_entry());
    EXPECT_EQ(object_mess(x_, gensym("free"))->m_fun, dispatch_as_method(object_free));
    EXPECT_EQ(object_mess(x_, gensym("nope")), nullptr);
    EXPECT_EQ(object_mess(x_, gensym("l"))->m_fun, dispatch_as_method(m_long));

    EXPECT_EQ(object_getmethod(x_, gensym("l")), dispatch_as_method(m_long));
    EXPECT_EQ(object_getmethod(x_, gensym("free")), dispatch_as_method(object_free));
    // object_getmethod never shows a missing method as null here but as method_false;
    // my_object_getmethod, asked the same, answers null.
    EXPECT_EQ(object_getmethod(x_, gensym("nope")), dispatch_as_method(method_false));
    EXPECT_EQ(object_getmethod(nullptr, gensym("l")), dispatch_as_method(method_false));
    EXPECT_EQ(my_object_getmethod(x_, gensym("nope")), nullptr);
    EXPECT_EQ(object_method_direct_getmethod(x_, gensym("l")), dispatch_as_method(m_long));
    EXPECT_EQ(object_method_direct_getobject(x_, gensym("l")), x_);
}

// ---- Linear scan and method table --------------------------------------------------------

// Adds n messages named m0 ... m(n-1), cycling through four shapes.
void add_numbered(t_kivclass *c, int n)
{
    // Message i gets shape i % 4: m0 takes a long, m1 a long and a float, m2 any atoms, m3 a
    // symbol with a default, and m4 starts again. The send loop of the large-class test picks its
    // atoms by the same rule, so both must change together.
    for (int i = 0; i < n; i++) {
        std::string name = "m" + std::to_string(i);
        switch (i % 4) {
        case 0:
            add(c, m_long, name.c_str(), A_LONG);
            break;
        case 1:
            add(c, m_long_float, name.c_str(), A_LONG, A_FLOAT);
            break;
        case 2:
            add(c, m_gimme, name.c_str(), A_GIMME);
            break;
        default:
            add(c, m_sym, name.c_str(), A_DEFSYM);
        }
    }
}

// A method kept only as a method object (flag 0x8) is found through the
// method table and never by the scan of the message list.
void add_table_only(t_kivclass *c)
{
    // The flag is raised for this one method and lowered again, so that methods added before or
    // after still go into the message list.
    c->c_flags |= KIV_CLASS_FLAG_METHODOBJECTS;
    add(c, m_bang, "tableonly");
    c->c_flags &= ~KIV_CLASS_FLAG_METHODOBJECTS;
}

TEST_F(Dispatch, LargeClassesUseTheMethodTableWithTheSameResults)
{
    t_kivclass *small = new_class("small");
    add_numbered(small, 17);
    add_table_only(small);
    t_kivclass *large = new_class("large");
    add_numbered(large, 30);
    add_table_only(large);
    registered(small);
    registered(large);
    // A new class starts with a count of 3, and seventeen messages bring it to 20, the largest
    // class still searched by scan; the table-only method adds nothing. Thirty messages put the
    // other class over that limit.
    ASSERT_EQ(small->c_messcount, 20);
    ASSERT_GT(large->c_messcount, 20);
    ASSERT_NE(large->c_methods, nullptr);

    t_object *a = make(small);
    t_object *b = make(large);
    for (int i = 0; i < 17; i++) {
        std::string name = "m" + std::to_string(i);
        SCOPED_TRACE(name);
        std::vector<t_atom> atoms = {along(i), afloat(i + 0.5)};
        // Trims the atoms to the shape: one for a long, none for the symbol with a default, two
        // for the rest. Message m5 thus gets 5 and 5.5.
        atoms.resize(i % 4 == 0 ? 1 : i % 4 == 3 ? 0 : 2);
        send(a, name.c_str(), atoms);
        // Copied at once, because the next send clears the record.
        Seen via_scan = g_seen;
        send(b, name.c_str(), atoms);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.method, via_scan.method);
        EXPECT_EQ(g_seen.words, via_scan.words);
        EXPECT_EQ(g_seen.doubles, via_scan.doubles);
        EXPECT_EQ(g_seen.atoms.size(), via_scan.atoms.size());
        // The table's entry is the method object's copy of the list entry.
        t_messlist *listed = nullptr;
        // Entry 0 holds the class and not a message, so the walk starts at 1; it ends at the entry
        // without a symbol.
        for (t_messlist *m = large->c_messlist + 1; m->m_sym; m++)
            if (m->m_sym == gensym(name.c_str()))
                listed = m;
        t_messlist *found = typedmess_lookup(b, gensym(name.c_str()), 1);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->m_fun, listed->m_fun);
        // The found entry is a copy at another address, so the function and the eight codes are
        // compared, not the pointers.
        EXPECT_EQ(std::memcmp(found->m_type, listed->m_type, 8), 0);
    }
    EXPECT_TRUE(sink_.texts().empty());

    // The large class finds the method through its table. The small one has it just as well but is
    // searched by its list, where it does not appear, so the same send is refused.
    send(b, "tableonly", {});
    EXPECT_EQ(g_seen.method, "bang");
    send(a, "tableonly", {});
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"doesn't understand \"tableonly\""});
    object_free(a);
    object_free(b);
}

TEST_F(Dispatch, PerObjectMethodsComeFirstAndStayWithTheirObject)
{
    t_kivclass *c = new_class("own");
    add(c, m_long, "l", A_LONG);
    add(c, m_long, "shared", A_LONG);
    registered(c);
    t_object *a = make(c);
    t_object *b = make(c);
    t_hashtab *own = hashtab_new(7);
    ASSERT_NE(own, nullptr);
    // The object's own "l" takes a float where the class's takes a long, so the record tells which
    // was called: 3 arrives as the double 3.0 from the one and as the word 3 from the other.
    hashtab_store(own, gensym("l"), method_object_new(dispatch_as_method(m_float), "l", A_FLOAT, 0));
    hashtab_store(own, gensym("extra"), method_object_new(dispatch_as_method(m_sym), "extra", A_SYM, 0));
    ASSERT_EQ(object_obex_store(a, gensym("methods"), reinterpret_cast<t_object *>(own)), 0);
    // The flag belongs to the class and so holds for `b` too, which has no table of its own.
    // Look-ups on `b` must then go on to the class's methods.
    c->c_flags |= KIV_CLASS_FLAG_OBJECTMETHODS;

    send(a, "l", {along(3)});
    EXPECT_EQ(g_seen.doubles, std::vector<double>{3.0});
    send(a, "extra", {asym("e")});
    EXPECT_EQ(g_seen.s, gensym("e"));
    // The object's own table does not have this message, so the search has to continue in the
    // class.
    send(a, "shared", {along(4)});
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{4});
    send(b, "l", {along(5)});
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{5});
    EXPECT_TRUE(sink_.texts().empty());
    send(b, "extra", {asym("e")});
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"doesn't understand \"extra\""});
    EXPECT_EQ(object_getmethod_object(b, gensym("nope")), nullptr);
    object_free(a);
    object_free(b);
}

// ---- Attributes and registered names through their seams ------------------------------------

void *m_usercan(Probe *attr) { return reinterpret_cast<void *>(attr->answer); }

// An accessor gets the attribute as an extra argument between the object and the caller's two
// words. All three are recorded, and the 5 shows that its result is passed back.
void *m_accessor(t_object *x, t_object *attr, void *a, void *b)
{
    note("accessor", x);
    g_seen.words = {reinterpret_cast<t_atom_long>(attr), reinterpret_cast<t_atom_long>(a),
                    reinterpret_cast<t_atom_long>(b)};
    return reinterpret_cast<void *>(5);
}

Probe *g_size_attr = nullptr;
std::vector<std::string> g_notified;

// "size" sets and "getsize" gets the attribute in g_size_attr.
method fake_attr_method(t_object *, t_symbol *s, t_object **attr, long *get)
{
    // On a match it fills in the attribute and whether it is being read, and answers the accessor.
    // On any other name it answers null and leaves both outputs untouched, which means there is no
    // such attribute.
    if (s == gensym("size") || s == gensym("getsize")) {
        *attr = &g_size_attr->ob;
        *get = s == gensym("getsize");
        return dispatch_as_method(m_accessor);
    }
    return nullptr;
}

void fake_notify(t_object *, t_symbol *msg, void *) { g_notified.push_back(msg->s_name); }

class Attributes : public Dispatch {
protected:
    void SetUp() override
    {
        Dispatch::SetUp();
        static t_kivclass *attr_class = [] {
            t_kivclass *k = new_class("fakeattr");
            add(k, m_usercan, "usercanget", A_CANT);
            add(k, m_usercan, "usercanset", A_CANT);
            return registered(k);
        }();
        attr_ = reinterpret_cast<Probe *>(make(attr_class));
        attr_->answer = 1;
        g_size_attr = attr_;
        g_notified.clear();
        // The three seams are the attribute look-up, the look-up of registered names and the
        // notification; one left null is not replaced.
        dispatch_seams seams{fake_attr_method, nullptr, fake_notify};
        dispatch_set_seams(&seams);
    }
    void TearDown() override
    {
        Dispatch::TearDown();
        object_free(&attr_->ob);
    }
    Probe *attr_ = nullptr;
};

TEST_F(Attributes, MessagesNamedAfterAnAttributeReachItsEntries)
{
    // Messages named after an attribute do not lead to the accessor itself but to one of two
    // shared entries, one for setting and one for getting. The get entry is found in strict mode
    // as well.
    EXPECT_EQ(typedmess_lookup(x_, gensym("size"), 0), dispatch_attr_set_entry());
    EXPECT_EQ(typedmess_lookup(x_, gensym("getsize"), 1), dispatch_attr_get_entry());
    EXPECT_EQ(dispatch_attr_set_entry()->m_type[0], A_GIMME);

    // A method of the same name is chosen first.
    t_kivclass *c = new_class("sized");
    add(c, m_long, "size", A_LONG);
    add(c, m_gimme, "anything", A_GIMME);
    t_object *y = make(registered(c));
    EXPECT_EQ(typedmess_lookup(y, gensym("size"), 0)->m_fun, dispatch_as_method(m_long));

    // An attribute the user may not set falls through, and no longer strictly.
    attr_->answer = 0;
    // The look-up is strict, yet it ends at the catch-all: once an attribute is refused to the
    // user, the strict rule no longer applies. An object without a catch-all gets null and an
    // error, as the next line shows.
    EXPECT_EQ(typedmess_lookup(y, gensym("getsize"), 1)->m_fun, dispatch_as_method(m_gimme));
    EXPECT_EQ(typedmess_lookup(x_, gensym("getsize"), 1), nullptr);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"doesn't understand \"getsize\""});

    // A class without attributes never asks.
    attr_->answer = 1;
    // The attribute is allowed again here, so only the class flag can be what sends the look-up
    // past it to the catch-all.
    c->c_flags |= KIV_CLASS_FLAG_NOATTRIBUTES;
    EXPECT_EQ(typedmess_lookup(y, gensym("getsize"), 0)->m_fun, dispatch_as_method(m_gimme));
    object_free(y);
}

TEST_F(Attributes, DirectSendingCallsTheAccessorAndNotifiesSets)
{
    void *a = reinterpret_cast<void *>(11);
    void *b = reinterpret_cast<void *>(12);
    EXPECT_EQ(object_method(x_, gensym("size"), a, b), reinterpret_cast<void *>(5));
    // The attribute is put in front of the caller's own words, 11 and 12, which arrive unchanged.
    EXPECT_EQ(g_seen.words, (std::vector<t_atom_long>{reinterpret_cast<t_atom_long>(attr_), 11, 12}));
    EXPECT_EQ(g_notified, std::vector<std::string>{"attr_modified"});
    object_method(x_, gensym("getsize"), a, b);
    // Still one notification: setting tells the listeners, and reading adds nothing.
    EXPECT_EQ(g_notified.size(), 1u);

    // object_getmethod hands out the accessor, while the query for direct calls refuses it,
    // answering nullfn and a warning. The matching object query still answers the object.
    EXPECT_EQ(object_getmethod(x_, gensym("size")), dispatch_as_method(m_accessor));
    EXPECT_EQ(object_method_direct_getmethod(x_, gensym("size")), dispatch_as_method(nullfn));
    EXPECT_EQ(object_method_direct_getobject(x_, gensym("size")), x_);
    EXPECT_EQ(sink_.texts(KIV_POST_WARNING),
              std::vector<std::string>{"not allowed to get attr method size with object_method_get"});
}

t_object *g_registered = nullptr;

// Knows a single pair, "box" and "thing"; null for any other stands for a name that is not
// registered.
t_object *fake_findregistered(t_symbol *name_space, t_symbol *name)
{
    return name_space == gensym("box") && name == gensym("thing") ? g_registered : nullptr;
}

TEST_F(Dispatch, RegisteredNamesReachTheMethodNamedAfterTheirClass)
{
    t_kivclass *target_class = new_class("regtarget");
    t_object *target = make(registered(target_class));
    g_registered = target;
    dispatch_seams seams{nullptr, fake_findregistered, nullptr};
    dispatch_set_seams(&seams);

    t_kivclass *c = new_class("regreceiver");
    // The receiver's method carries the name of the target's class. The look-up finds the
    // registered object first, takes its class name and then searches the receiver for a method
    // called that.
    add(c, m_sym, target_class->c_sym->s_name, A_SYM);
    t_object *y = make(registered(c));
    // "obj:box:thing" is taken apart into the name space "box" and the name "thing". The method is
    // given only the last part, as its symbol.
    send(y, "obj:box:thing", {});
    EXPECT_EQ(g_seen.method, "sym");
    EXPECT_EQ(g_seen.s, gensym("thing"));
    EXPECT_TRUE(sink_.texts().empty());

    // This road is closed to strict look-ups, even for a name that is registered. The second
    // look-up is not strict but asks for an unknown name, so each of the two posts one error.
    EXPECT_EQ(typedmess_lookup(y, gensym("obj:box:thing"), 1), nullptr);
    EXPECT_EQ(typedmess_lookup(y, gensym("obj:box:other"), 0), nullptr);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR).size(), 2u);
    object_free(y);
    object_free(target);
}

// ---- Direct sending --------------------------------------------------------------------

TEST_F(Dispatch, DirectSendingPassesWordsUnchanged)
{
    void *a = reinterpret_cast<void *>(3);
    void *b = reinterpret_cast<void *>(4);
    EXPECT_EQ(object_method(x_, gensym("words2"), a, b), reinterpret_cast<void *>(42));
    EXPECT_EQ(g_seen.words, (std::vector<t_atom_long>{3, 4}));
    // object_method does not go through `send`, so the record has to be cleared here for the zero
    // count below to mean anything.
    g_seen = Seen{};
    // A missing message ends silently with null in direct sending, where typed sending would post
    // "doesn't understand".
    EXPECT_EQ(object_method(x_, gensym("nope"), a), nullptr);
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_TRUE(sink_.texts().empty());

    EXPECT_EQ(object_method(x_, nullptr), nullptr);
    EXPECT_EQ(object_method(nullptr, gensym("bang")), nullptr);
    EXPECT_EQ(sink_.texts(KIV_POST_WARNING),
              (std::vector<std::string>{"trying to call NULL method", "method bang called on invalid object"}));
    EXPECT_EQ(object_method_direct_getmethod(nullptr, gensym("bang")), dispatch_as_method(nullfn));
}

// Direct sending carries machine words only: all eight reach the method in
// order, and a floating-point argument never takes a word's place.
TEST_F(Dispatch, DirectSendingCarriesEightWordsAndSkipsFloats)
{
    t_kivclass *c = new_class("words");
    add(c, m_words8, "w8", A_CANT);
    registered(c);
    t_object *x = make(c);
    // The second round repeats the call when the method has already been found once, so that a
    // remembered look-up must carry all eight words too.
    for (int round = 0; round < 2; round++) {
        g_seen = Seen{};
        object_method(x, gensym("w8"), reinterpret_cast<void *>(1), reinterpret_cast<void *>(2),
                      reinterpret_cast<void *>(3), reinterpret_cast<void *>(4), reinterpret_cast<void *>(5),
                      reinterpret_cast<void *>(6), reinterpret_cast<void *>(7), reinterpret_cast<void *>(8));
        EXPECT_EQ(g_seen.words, (std::vector<t_atom_long>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    g_seen = Seen{};
    // If the 2.5 were counted as a word, it would take the place of 3, and 3 would move on to the
    // second parameter.
    object_method(x_, gensym("words2"), 2.5, reinterpret_cast<void *>(3), reinterpret_cast<void *>(4));
    EXPECT_EQ(g_seen.words, (std::vector<t_atom_long>{3, 4}));
    object_free(x);
}

TEST_F(Dispatch, DefaultGetvalueofAnswersTheClassName)
{
    std::string expected = std::string("object (") + object_classname(x_)->s_name + ")";
    // A zero count and a null pointer ask the default method to allocate the answer. The caller
    // then owns the memory and gives it back with sysmem_freeptr.
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_method(x_, gensym("getvalueof"), &ac, &av), nullptr);
    ASSERT_EQ(ac, 1);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(atom_getsym(av), gensym(expected.c_str()));
    sysmem_freeptr(av);

    // Here the caller brings room for two atoms. The array is used in place, the pointer stays the
    // same and the count goes from 2, the room, to 1, the atoms written.
    t_atom mine[2] = {along(1), along(2)};
    t_atom *mine_ptr = mine;
    long room = 2;
    object_method(x_, gensym("getvalueof"), &room, &mine_ptr);
    EXPECT_EQ(mine_ptr, mine);
    EXPECT_EQ(room, 1);
    EXPECT_EQ(atom_getsym(mine), gensym(expected.c_str()));

    // The default answer works only by sending the message: asking for its function gives nullfn
    // and a warning.
    EXPECT_EQ(object_method_direct_getmethod(x_, gensym("getvalueof")), dispatch_as_method(nullfn));
    EXPECT_EQ(sink_.texts(KIV_POST_WARNING),
              std::vector<std::string>{"not allowed to get getvalueof method getvalueof with object_method_get"});
}

// Answers whatever the test has put in `target`: another object, the decorator itself or null.
t_object *m_decorator(Probe *x, t_symbol *) { return x->target; }

TEST_F(Dispatch, DecoratorsPassDirectCallsOn)
{
    t_kivclass *c = new_class("decorated");
    add(c, m_decorator, "decorator", A_CANT);
    add(c, m_bang, "own");
    registered(c);
    auto *d = reinterpret_cast<Probe *>(make(c));
    d->target = x_;

    void *a = reinterpret_cast<void *>(8);
    EXPECT_EQ(object_method(&d->ob, gensym("words2"), a, a), reinterpret_cast<void *>(42));
    EXPECT_EQ(g_seen.x, x_);
    // The query follows the decorator to the object that would really be called. A message the
    // decorator has itself, such as "own", stays with it.
    EXPECT_EQ(object_method_direct_getobject(&d->ob, gensym("words2")), x_);
    EXPECT_EQ(object_method_direct_getobject(&d->ob, gensym("own")), &d->ob);
    EXPECT_EQ(object_method_direct_getmethod(&d->ob, gensym("words2")), dispatch_as_method(m_words2));
    EXPECT_EQ(object_getmethod(&d->ob, gensym("words2")), dispatch_as_method(m_words2));

    // A decorator that answers with its own object ends the call.
    d->target = &d->ob;
    g_seen = Seen{};
    EXPECT_EQ(object_method(&d->ob, gensym("words2"), a, a), nullptr);
    // With no object to pass the call on to, the result is null as well, and the method is not
    // called.
    d->target = nullptr;
    EXPECT_EQ(object_method(&d->ob, gensym("words2"), a, a), nullptr);
    EXPECT_EQ(g_seen.calls, 0);
    object_free(&d->ob);
}

TEST_F(Dispatch, TypedCallsByCode)
{
    // Starts with a value, so that the A_NOTHING checked below can only have been written by the
    // call.
    t_atom rv = along(99);
    std::vector<t_atom> atoms = {along(1), along(2)};
    EXPECT_EQ(object_method_typed(x_, gensym("gimme"), 2, atoms.data(), &rv), 0);
    EXPECT_EQ(g_seen.atoms.size(), 2u);
    EXPECT_EQ(rv.a_type, A_NOTHING);

    // Both answers come through apart: 7 is the method's return value, and 20 is its two atoms
    // times ten in the result atom.
    EXPECT_EQ(object_method_typed(x_, gensym("gimmeback"), 2, atoms.data(), &rv), 7);
    EXPECT_EQ(atom_getlong(&rv), 20);
    g_seen = Seen{};
    // This kind of method writes into the result atom, so without one it is refused before it is
    // called. A method declared A_CANT is refused too, since it has no types to convert by.
    EXPECT_EQ(object_method_typed(x_, gensym("gimmeback"), 2, atoms.data(), nullptr), -1);
    EXPECT_EQ(object_method_typed(x_, gensym("cant"), 1, atoms.data(), &rv), -1);
    EXPECT_EQ(g_seen.calls, 0);

    EXPECT_EQ(object_method_typed(x_, gensym("l"), 1, atoms.data(), &rv), 0);
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{1});
    // Refused arguments are a failure, not a success.
    EXPECT_EQ(object_method_typed(x_, gensym("l"), 0, nullptr, &rv), -1);
    EXPECT_EQ(object_method_typed(x_, gensym("nope"), 0, nullptr, &rv), -1);
    EXPECT_EQ(object_method_typed(nullptr, gensym("l"), 0, nullptr, &rv), -1);
    EXPECT_EQ(object_method_typedfun(x_, nullptr, gensym("l"), 0, nullptr, &rv), -1);

    // A null message is taken from a first symbol atom, else it is "list".
    t_kivclass *c = new_class("listy");
    add(c, m_gimme, "list", A_GIMME);
    add(c, m_long, "l", A_LONG);
    t_object *y = make(registered(c));
    // The symbol is used up as the message name, so "l" gets only the 6.
    std::vector<t_atom> named = {asym("l"), along(6)};
    EXPECT_EQ(object_method_typed(y, nullptr, 2, named.data(), nullptr), 0);
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{6});
    // The first atom is a number, so the message becomes "list" and both atoms are kept. With no
    // atoms at all there is nothing to name a message, and the call fails.
    EXPECT_EQ(object_method_typed(y, nullptr, 2, atoms.data(), nullptr), 0);
    EXPECT_EQ(g_seen.s, gensym("list"));
    EXPECT_EQ(g_seen.atoms.size(), 2u);
    EXPECT_EQ(object_method_typed(y, nullptr, 0, nullptr, nullptr), -1);
    object_free(y);
}

// ---- The object maker ------------------------------------------------------------------

Probe g_made;

// Has no object parameter: the converted atoms start at its first argument. It answers one static
// object, so the tests can compare addresses and nothing needs freeing.
t_object *creator_long(t_atom_long n)
{
    note("creator_long", nullptr);
    g_seen.words = {n};
    return &g_made.ob;
}

t_object *creator_gimme(t_symbol *s, long ac, t_atom *)
{
    note("creator_gimme", nullptr);
    g_seen.s = s;
    g_seen.words = {ac};
    return &g_made.ob;
}

// Creators take no object, and what they make is the newest object.
TEST_F(Dispatch, ObjectMakerCreatorsMakeTheNewestObject)
{
    // Entries written by hand, with name, function and codes; the codes not given are zero and end
    // the list.
    t_messlist typed{gensym("maker_long"), dispatch_as_method(creator_long), {A_LONG}};
    t_messlist gimme{gensym("maker_gimme"), dispatch_as_method(creator_gimme), {A_GIMME}};
    std::vector<t_atom> atoms = {afloat(4.5), along(2)};
    g_kiv_newest = nullptr;
    // Sending to g_kiv_qnewobj is what makes this a creation: the function is called without an
    // object, and its result is stored as the newest. The count is 1, so only 4.5 is passed on,
    // cut to 4.
    EXPECT_EQ(typedmess_fun(&g_kiv_qnewobj, &typed, typed.m_sym, 1, atoms.data()), &g_made.ob);
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{4});
    EXPECT_EQ(g_kiv_newest, &g_made.ob);

    g_kiv_newest = nullptr;
    EXPECT_EQ(typedmess_fun(&g_kiv_qnewobj, &gimme, gensym("thing"), 2, atoms.data()), &g_made.ob);
    EXPECT_EQ(g_seen.s, gensym("thing"));
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{2});
    EXPECT_EQ(g_kiv_newest, &g_made.ob);

    // A refused creation leaves the newest object alone.
    EXPECT_EQ(typedmess_fun(&g_kiv_qnewobj, &typed, typed.m_sym, 0, nullptr), nullptr);
    EXPECT_EQ(g_kiv_newest, &g_made.ob);
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"missing arguments for message \"maker_long\""});
    // The newest object is a global, so it is cleared rather than left pointing at this file's
    // static object.
    g_kiv_newest = nullptr;
}

// ---- The older message list and object boxes ---------------------------------------------

// An object box (older message list, no "words2") that holds another object.
class BoxCore final : public kivcore_interface {
public:
    void object_poststring(t_object *, long, long, const char *) override {}
    // Marks exactly one object as a box; a direct call that this object does not understand is
    // then passed on to what jbox_get_object answers.
    short isnewex(t_object *x) override { return x == box ? 1 : 0; }
    t_object *jbox_get_object(t_object *x) override { return x == box ? held : nullptr; }
    t_object *box = nullptr;
    t_object *held = nullptr;
};

TEST_F(Dispatch, OlderListsAndObjectBoxes)
{
    // An older list: entry 0 holds the class without the 'obex' mark.
    t_kivclass *c = new_class("older");
    // Kept so that the class can have its own list back before class_free; the list put in its
    // place lives on the stack and must not be freed.
    t_messlist *own_list = c->c_messlist;
    t_messlist older[4] = {};
    c->c_messlist = older;
    // Four entries: the class, two messages and the zeroed one that ends the list.
    c->c_messcount = 4;
    older[0].m_sym = reinterpret_cast<t_symbol *>(c);
    older[1] = {gensym("l"), dispatch_as_method(m_long), {A_LONG}};
    older[2] = {gensym("bang"), dispatch_as_method(m_bang), {0}};
    Probe box{};
    // An object points at the first message, one past the entry that holds the class, so the class
    // can be found by stepping back one.
    box.ob.o_messlist = older + 1;
    box.ob.o_magic = KIV_OBJECT_MAGIC;
    t_object *bx = &box.ob;
    ASSERT_FALSE(dispatch_is_obex_list(bx));

    send(bx, "l", {along(4)});
    EXPECT_EQ(g_seen.words, std::vector<t_atom_long>{4});
    object_method(bx, gensym("bang"));
    EXPECT_EQ(g_seen.method, "bang");
    EXPECT_EQ(object_getmethod(bx, gensym("l")), dispatch_as_method(m_long));
    EXPECT_EQ(object_method_direct_getmethod(bx, gensym("l")), dispatch_as_method(m_long));

    BoxCore core;
    core.box = bx;
    core.held = x_;
    // Takes the place of the sink until the end of the test, so texts posted in between go to
    // BoxCore, which drops them.
    kivcore_set_interface(&core);
    void *a = reinterpret_cast<void *>(1);
    g_seen = Seen{};
    EXPECT_EQ(object_method(bx, gensym("words2"), a, a), reinterpret_cast<void *>(42));
    EXPECT_EQ(g_seen.x, x_);
    // A box that holds itself would pass the call to itself without end; the call has to stop with
    // null.
    core.held = bx;
    g_seen = Seen{};
    EXPECT_EQ(object_method(bx, gensym("words2"), a, a), nullptr);
    EXPECT_EQ(g_seen.calls, 0);
    kivcore_set_interface(&sink_);
    c->c_messlist = own_list;
    // The count a new class starts with; it has to match the list just put back.
    c->c_messcount = 3;
    class_free(c);
}

// ---- The method cache ---------------------------------------------------------------------
//
// Every road to a method asks the class search, which remembers what it
// found; whatever changes the class's messages must show on every road at
// once, on small classes (searched by scan) and large ones (by table) alike.

// What typed sending reaches for "a" (one long, 7) or "b" (one symbol):
// the method's name as g_seen records it, "" when nothing was called.
std::string called() { return g_seen.calls ? g_seen.method : std::string(); }

// Picks the atom by the first letter. The 7 also suits "a" after its method has been replaced by
// one taking a float, because a long is widened.
t_atom arg_for(const char *msg) { return msg[0] == 'b' ? asym("s") : along(7); }

std::string via_typedmess(t_object *x, const char *msg)
{
    send(x, msg, {arg_for(msg)});
    return called();
}

std::string via_method_typed(t_object *x, const char *msg)
{
    g_seen = Seen{};
    t_atom a = arg_for(msg);
    object_method_typed(x, gensym(msg), 1, &a, nullptr);
    return called();
}

// The function each query answers for the message (null: none).
method reached_fn(t_object *x, const char *msg)
{
    t_messlist *m = object_mess(x, gensym(msg));
    EXPECT_EQ(zgetfn(x, gensym(msg)), m ? m->m_fun : nullptr);
    EXPECT_EQ(class_method(object_class(x), gensym(msg)),
              m ? m->m_fun : dispatch_as_method(method_false));
    return m ? m->m_fun : nullptr;
}

TEST_F(Dispatch, MethodsAddedOrReplacedAfterFirstUseReachEveryRoad)
{
    // One size for each way of searching: with the starting count of 3 and the message "a", two
    // fillers give 6, found by scan, and twenty-five give 29, found by table.
    for (int filler : {2, 25}) {
        SCOPED_TRACE(filler);
        t_kivclass *c = new_class("cached");
        add_numbered(c, filler);
        add(c, m_long, "a", A_LONG);
        registered(c);
        ASSERT_EQ(c->c_messcount > 20, filler > 20);
        t_object *x = make(c);
        // The first round looks the method up, and the second must get the same answer once it is
        // remembered.
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(via_typedmess(x, "a"), "long");
            EXPECT_EQ(via_method_typed(x, "a"), "long");
            EXPECT_EQ(reached_fn(x, "a"), dispatch_as_method(m_long));
        }
        ASSERT_EQ(class_replacemethod(c, dispatch_as_method(m_float), "a", A_FLOAT, 0), 0);
        EXPECT_EQ(via_typedmess(x, "a"), "float");
        EXPECT_EQ(via_method_typed(x, "a"), "float");
        EXPECT_EQ(reached_fn(x, "a"), dispatch_as_method(m_float));
        g_seen = Seen{};
        // Direct sending hands over a raw word although the new method takes a double, so only the
        // method's name is checked, not its argument.
        object_method(x, gensym("a"), reinterpret_cast<void *>(1));
        EXPECT_EQ(called(), "float");

        // A message first asked for in vain (again and again: the class
        // remembers that it lacks it), then added.
        for (int again = 0; again < 3; again++) {
            EXPECT_EQ(reached_fn(x, "b"), nullptr);
            EXPECT_EQ(object_getmethod(x, gensym("b")), dispatch_as_method(method_false));
            EXPECT_EQ(class_method(c, gensym("b")), dispatch_as_method(method_false));
        }
        // The only step in the loop that posts a text; the queries above fail silently. Run for
        // two class sizes, it gives the two errors expected at the end.
        EXPECT_EQ(via_typedmess(x, "b"), "");
        // Added after the class has been registered and after the message was found missing, so a
        // remembered "not there" must be forgotten at once.
        add(c, m_sym, "b", A_SYM);
        EXPECT_EQ(object_getmethod(x, gensym("b")), dispatch_as_method(m_sym));
        EXPECT_EQ(class_method(c, gensym("b")), dispatch_as_method(m_sym));
        EXPECT_EQ(via_typedmess(x, "b"), "sym");
        EXPECT_EQ(via_method_typed(x, "b"), "sym");
        EXPECT_EQ(reached_fn(x, "b"), dispatch_as_method(m_sym));

        // Adding an existing message again replaces it too.
        add(c, m_long, "a", A_LONG);
        EXPECT_EQ(via_typedmess(x, "a"), "long");
        EXPECT_EQ(reached_fn(x, "a"), dispatch_as_method(m_long));
        object_free(x);
    }
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR),
              (std::vector<std::string>{"doesn't understand \"b\"", "doesn't understand \"b\""}));
}

TEST_F(Dispatch, DroppingTheMethodTableAfterUseSendsLookUpsBackToTheList)
{
    t_kivclass *c = new_class("dropped");
    add_numbered(c, 25);
    add_table_only(c);
    registered(c);
    t_object *x = make(c);
    send(x, "tableonly", {});
    EXPECT_EQ(called(), "bang");
    send(x, "m0", {along(3)});
    EXPECT_EQ(called(), "long");
    // Takes the method table away after it has been used for both messages. The methods that are
    // also in the message list must still be found, although the class is large enough to be
    // searched by table.
    ASSERT_EQ(class_sticky_clear(c, gensym("methods"), nullptr), 0);
    ASSERT_EQ(c->c_methods, nullptr);
    // Only the table had it.
    send(x, "tableonly", {});
    EXPECT_EQ(called(), "");
    send(x, "m0", {along(3)});
    EXPECT_EQ(called(), "long");
    EXPECT_EQ(sink_.texts(KIV_POST_ERROR), std::vector<std::string>{"doesn't understand \"tableonly\""});
    object_free(x);
}

// "free" sent directly always frees, even after typed sending has reached a
// "free" message of the class.
std::vector<std::string> g_freed;
// Given to the class as its free function, so an entry here means that the object was really
// freed.
void note_freed(t_object *) { g_freed.push_back("freed"); }

TEST_F(Dispatch, DirectFreeStillFreesAfterAFreeMessageWasSent)
{
    t_kivclass *c = class_new(unique_name("freeing").c_str(), nullptr, dispatch_as_method(note_freed),
                              sizeof(Probe), nullptr, 0);
    add(c, m_bang, "free");
    registered(c);
    t_object *x = make(c);
    g_freed.clear();
    // Typed sending reaches the class's own "free" method, which only records the call. It is sent
    // twice so that the look-up is also answered from memory, and the object must still be alive
    // afterwards.
    send(x, "free", {});
    send(x, "free", {});
    EXPECT_EQ(called(), "bang");
    EXPECT_TRUE(g_freed.empty());
    // This frees the object, so the test must not call object_free on it again.
    object_method(x, gensym("free"));
    EXPECT_EQ(g_freed, std::vector<std::string>{"freed"});
}

// An alias shares its class's tables but answers class queries from its
// own record: a message the class gained later is not the alias's.
TEST_F(Dispatch, AnAliasAnswersFromItsOwnRecord)
{
    t_kivclass *c = new_class("aliased");
    add(c, m_long, "a", A_LONG);
    registered(c);
    std::string alias = unique_name("alias");
    ASSERT_EQ(class_alias(c, gensym(alias.c_str())), 0);
    t_kivclass *copy = class_findbyname(gensym("nobox"), gensym(alias.c_str()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(class_method(c, gensym("a")), dispatch_as_method(m_long));
    // The alias is asked before the class gains "b", so both records have been used once when the
    // change comes.
    EXPECT_EQ(class_method(copy, gensym("a")), dispatch_as_method(m_long));
    add(c, m_sym, "b", A_SYM);
    EXPECT_EQ(class_method(c, gensym("b")), dispatch_as_method(m_sym));
    EXPECT_EQ(class_method(copy, gensym("b")), dispatch_as_method(method_false));
    // Asked once more after the alias said no: the alias's answer must not replace what the class
    // itself remembers.
    EXPECT_EQ(class_method(c, gensym("b")), dispatch_as_method(m_sym));
}

// A subclass that had answered a message from its own method answers the
// one subclassing leaves in its list.
TEST_F(Dispatch, SubclassingAfterUseAnswersTheInheritedList)
{
    t_kivclass *super = new_class("super");
    add(super, m_float, "a", A_FLOAT);
    add(super, m_sym, "b", A_SYM);
    registered(super);
    t_kivclass *sub = new_class("sub");
    add(sub, m_long, "a", A_LONG);
    // Both questions come before subclassing, so that there is an old answer to go wrong: its own
    // method for "a" and a missing one for "b".
    EXPECT_EQ(class_method(sub, gensym("a")), dispatch_as_method(m_long));
    EXPECT_EQ(class_method(sub, gensym("b")), dispatch_as_method(method_false));
    ASSERT_EQ(class_subclass(super, sub), 0);
    // Whatever subclassing left in the list is the measure: every message in it must be answered
    // with the function that stands beside it, and not with one remembered from before.
    for (t_messlist *m = sub->c_messlist + 1; m->m_sym; m++) {
        SCOPED_TRACE(m->m_sym->s_name);
        EXPECT_EQ(class_method(sub, m->m_sym), m->m_fun);
    }
    EXPECT_EQ(class_method(sub, gensym("b")), dispatch_as_method(m_sym));
    registered(sub);
}

}  // namespace
