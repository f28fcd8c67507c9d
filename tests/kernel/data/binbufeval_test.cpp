// Message evaluation: receivers by bound symbol, separators, "$" arguments
// and dollar symbols, the "$0" serial number, every error text, the flat
// evaluator of atom buffers, and a receiver that grows the binbuf it is
// evaluated from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/data/binbuf_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atombuf.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "tests/kernel/data/binbuf_testutil.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::Binbuf;
using kivtest::ConsoleSink;
using kivtest::describe;
using kivtest::settext;

// What a receiver heard: "name: selector atoms".
std::vector<std::string> g_heard;
// Set only by the test that sends "grow"; r_grow uses it without a check.
void *g_grow = nullptr;  // the binbuf a "grow" message appends to

// The object header comes first, so a Receiver pointer and the address of its ob are the same
// address. Binding &foo_->ob to a symbol and casting back to Receiver in the handlers both depend
// on that.
struct Receiver {
    t_object ob;
    const char *name;
};

void heard(Receiver *x, const std::string &what) { g_heard.push_back(std::string(x->name) + ": " + what); }

void *r_int(Receiver *x, t_atom_long n)
{
    heard(x, "int " + std::to_string(n));
    return x;
}

void *r_float(Receiver *x, double f)
{
    // Goes through an atom so that floats are recorded in the same form as in lists, as "float
    // F:2.5", while r_int writes the bare number.
    t_atom a = afloat(f);
    heard(x, "float " + describe(a));
    return x;
}

void *r_anything(Receiver *x, t_symbol *s, long ac, t_atom *av)
{
    std::string atoms = describe(ac, av);
    heard(x, s->s_name + (atoms.empty() ? "" : " " + atoms));
    return x;
}

// Records the message before it appends, so "grow" stands ahead of "grown" in g_heard.
void *r_grow(Receiver *x, t_symbol *s, long ac, t_atom *av)
{
    r_anything(x, s, ac, av);
    t_atom more[] = {asym("evfoo"), asym("grown"), kivtest::asemi()};
    binbuf_append(g_grow, nullptr, 3, more);
    return x;
}

// "list" and "anything" share one handler, and the recorded selector tells them apart: "1 2" is
// heard as "list L:1 L:2", while "x 1.5" is heard as "x F:1.5".
t_kivclass *receiver_class()
{
    return kivtest::nobox_class("binbufeval_receiver", sizeof(Receiver), [](t_kivclass *made) {
        class_addmethod(made, dispatch_as_method(r_int), "int", A_LONG, 0);
        class_addmethod(made, dispatch_as_method(r_float), "float", A_FLOAT, 0);
        class_addmethod(made, dispatch_as_method(r_anything), "list", A_GIMME, 0);
        class_addmethod(made, dispatch_as_method(r_anything), "anything", A_GIMME, 0);
        class_addmethod(made, dispatch_as_method(r_grow), "grow", A_GIMME, 0);
    });
}

class BinbufEval : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_heard.clear();
        // The serial number test expects its first "$0" to be 1000 whatever ran before it, so each
        // test has to begin from the reset state.
        binbuf_test_reset();
        foo_ = make("foo");
        to_ = make("to");
        // Only foo_ is reachable by name. to_ is never bound and hears a message only when it is
        // passed as the target.
        gensym("evfoo")->s_thing = &foo_->ob;
    }
    void TearDown() override
    {
        // Symbols outlive the test, so the bindings go before the objects do; otherwise a later
        // message to "evfoo" would reach freed memory. "x-r" is bound by one test only, but
        // clearing it here also covers a test that stops early.
        gensym("evfoo")->s_thing = nullptr;
        gensym("x-r")->s_thing = nullptr;
        object_free(foo_);
        object_free(to_);
        binbuf_test_reset();
    }
    Receiver *make(const char *name)
    {
        auto *x = static_cast<Receiver *>(object_alloc(receiver_class()));
        x->name = name;
        return x;
    }
    // Each call replaces the text in b_, so a test can call this repeatedly. Without target, the
    // first message has to name its own receiver.
    void *eval(const std::string &text, std::vector<t_atom> args = {}, bool target = false)
    {
        settext(b_, text);
        return binbuf_eval(b_, static_cast<long>(args.size()), args.data(), target ? to_ : nullptr);
    }

    Binbuf b_;
    Receiver *foo_ = nullptr;
    Receiver *to_ = nullptr;
};

TEST_F(BinbufEval, SymbolsNameTheirBoundReceivers)
{
    ConsoleSink sink;
    EXPECT_EQ(eval("evfoo bar 1;"), foo_);
    EXPECT_EQ(g_heard, std::vector<std::string>{"foo: bar L:1"});
    g_heard.clear();
    // Nothing is bound to "evnobody", so its message is dropped with an error. Evaluation goes on
    // after the semicolon, and the result comes from the message that was delivered.
    EXPECT_EQ(eval("evnobody bar 1; evfoo 2"), foo_);
    EXPECT_EQ(g_heard, std::vector<std::string>{"foo: int 2"});
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"evnobody: no such object"});
    EXPECT_EQ(sink.rows()[0].object, nullptr);
}

TEST_F(BinbufEval, CommasKeepTheReceiverAndSemicolonsClearIt)
{
    // The target hears "set 1" and, after the comma, "bang". The semicolon drops it, so "evfoo" is
    // then read as a receiver and not as a selector. After the last semicolon the commas keep foo
    // for both "1 2" and "x 1.5", which therefore need no name.
    eval("set 1, bang; evfoo 2; evfoo 2.5, 1 2, x 1.5", {}, true);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"to: set L:1", "to: bang", "foo: int 2", "foo: float F:2.5",
                                                 "foo: list L:1 L:2", "foo: x F:1.5"}));
    // An empty message sends nothing; leading separators are skipped.
    g_heard.clear();
    // "evfoo;" names a receiver but has nothing to send. In "evfoo, y" the part before the comma
    // is just as empty, yet the receiver is kept, so foo hears only "y".
    eval(", ; ;evfoo; evfoo, y", {}, false);
    EXPECT_EQ(g_heard, std::vector<std::string>{"foo: y"});
}

TEST_F(BinbufEval, DollarArguments)
{
    struct Case {
        const char *text;
        std::vector<t_atom> args;
        const char *heard;
    };
    // An argument can also supply the selector, as "hello" does. "$2" with one argument gives 0
    // because the list is padded. Inside a symbol a float is written with two decimals, so 2.5
    // makes "2.50-foo". "$9" picks the ninth of ten arguments.
    const Case cases[] = {
        {"$1", {along(5)}, "to: int 5"},
        {"$1", {asym("hello")}, "to: hello"},
        {"m $2", {along(5)}, "to: m L:0"},
        {"m $1-foo", {along(7)}, "to: m S:7-foo"},
        {"m $1-foo", {afloat(2.5)}, "to: m S:2.50-foo"},
        {"m $9 $1", {along(1), along(2), along(3), along(4), along(5), along(6), along(7), along(8), along(9),
                     along(10)},
         "to: m L:9 L:1"},
        {"m $1", {aobj(nullptr)}, "to: m O:null"},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        eval(c.text, c.args, true);
        EXPECT_EQ(g_heard, std::vector<std::string>{c.heard}) << c.text;
    }
}

TEST_F(BinbufEval, DollarZeroIsANewSerialNumberEachEvaluation)
{
    eval("m $0-x", {}, true);
    eval("m $0-x", {}, true);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"to: m S:1000-x", "to: m S:1001-x"}));
    t_atom args[10];
    short count = 0;
    t_atom given[] = {asym("a")};
    // The padded list holds the serial number in slot 0, the given arguments from slot 1 and zeros
    // up to ten. The two evaluations above used 1000 and 1001, so this call takes 1002 and leaves
    // 1003 as the next.
    argpad(1, given, &count, args);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(describe(std::vector<t_atom>(args, args + 10)), "L:1002 S:a L:0 L:0 L:0 L:0 L:0 L:0 L:0 L:0");
    EXPECT_EQ(binbuf_dollzero_peek(), 1003);
}

TEST_F(BinbufEval, BadDollarsAreReportedAndSentAsSymbols)
{
    ConsoleSink sink;
    // A lone "$0" is not replaced: it is reported and sent as the symbol "$0", although "$0-x"
    // inside a symbol works.
    eval("m $0 $1-x", {}, true);
    settext(b_, "m $3 $5x");
    t_atom two[] = {along(0), along(1)};
    // binbuf_make does not pad, so with two atoms both "$3" and "$5x" are out of range. The first
    // stays "$3" and the second loses its dollar sign, which with the "$0" above makes three
    // errors.
    binbuf_make(b_, 2, two, to_);
    // binbuf_eval always has ten arguments: "$1" is the integer 0 there.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"to: m S:$0 S:0-x", "to: m S:$3 S:5x"}));
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>(3, "\"$\" variable out of range"));
}

TEST_F(BinbufEval, ReceiverErrorsSkipTheirMessage)
{
    ConsoleSink sink;
    gensym("x-r")->s_thing = &foo_->ob;
    // With "x" and 5 as arguments, "$1" names the unbound x, "$2" is a number, and "$1-r" becomes
    // the bound "x-r", so foo hears "c". The literal 1 is no symbol either, and "$3-r" becomes
    // "0-r" from the padding.
    eval("$1 a; $2 b; $1-r c; 1 d; $3-r e; evfoo f", {asym("x"), along(5)});
    settext(b_, "$1 g; $1-r h; evfoo i");
    // With no arguments and no padding, "$1" is out of range here where binbuf_eval would have
    // read 0. Both bad messages are skipped and "i" still arrives.
    binbuf_make(b_, 0, nullptr, nullptr);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              (std::vector<std::string>{"x: no such object", "5: not a symbol", "1: not a symbol",
                                        "0-r: no such object", "$1: argument out of range",
                                        "$1-r: argument out of range"}));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"foo: c", "foo: f", "foo: i"}));
    // After a bad receiver a comma does not keep it: the next message
    // names its own.
    g_heard.clear();
    eval("evnobody 1, evfoo 2");
    EXPECT_EQ(g_heard, std::vector<std::string>{"foo: int 2"});
}

TEST_F(BinbufEval, BadlyFormedMessagesAndBadArguments)
{
    ConsoleSink sink;
    // The first message has an object where its selector should be, the second has one among its
    // arguments, and each gives a different error. The third has no closing semicolon and is sent
    // all the same.
    t_atom atoms[] = {asym("evfoo"), aobj(to_), along(1), kivtest::asemi(), asym("evfoo"), asym("m"), aobj(to_),
                      kivtest::asemi(), asym("evfoo"), asym("ok")};
    binbuf_append(b_, nullptr, 10, atoms);
    EXPECT_EQ(binbuf_eval(b_, 0, nullptr, nullptr), foo_);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              (std::vector<std::string>{"badly formed message", "binbufeval_receiver: bad argument"}));
    EXPECT_EQ(g_heard, std::vector<std::string>{"foo: ok"});
}

TEST_F(BinbufEval, MessagesLongerThanTheBufferAreNotSent)
{
    ConsoleSink sink;
    // The selector counts toward the limit: "m" with 4095 numbers is still sent, and one more atom
    // stops the whole message instead of cutting it short.
    for (long length : {4096L, 4097L}) {
        g_heard.clear();
        std::vector<t_atom> atoms(static_cast<size_t>(length), along(1));
        atoms[0] = asym("m");
        binbuf_set(b_, nullptr, length, atoms.data());
        binbuf_eval(b_, 0, nullptr, to_);
        EXPECT_EQ(g_heard.size(), length == 4096 ? 1u : 0u);
    }
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"Message stack overflow"});
    // A capacity of 0 sizes the buffer from the binbuf.
    g_heard.clear();
    // b_ still holds the 4097 atoms of the last round, the very message that was refused above.
    EXPECT_EQ(binbuf_eval_dynamic(b_, 0, nullptr, to_, 0), to_);
    EXPECT_EQ(g_heard.size(), 1u);
}

TEST_F(BinbufEval, AReceiverMayGrowTheBinbufBeingEvaluated)
{
    g_grow = b_;
    // The text holds one message. While it is being delivered, r_grow adds "evfoo grown;" to the
    // same binbuf, and the same evaluation reaches it. The evaluator therefore can't rely on an
    // atom pointer or count taken before the send.
    eval("evfoo grow;");
    EXPECT_EQ(g_heard, (std::vector<std::string>{"foo: grow", "foo: grown"}));
    g_grow = nullptr;
}

bool refuse_sending() { return false; }

TEST_F(BinbufEval, TheSendGuardStopsEvaluation)
{
    binbuf_set_sendguard(refuse_sending);
    EXPECT_EQ(eval("evfoo a; evfoo b"), nullptr);
    EXPECT_TRUE(g_heard.empty());
    // The guard is not tied to one binbuf, so it has to be removed before anything else is sent.
    binbuf_set_sendguard(nullptr);
    eval("evfoo a");
    EXPECT_EQ(g_heard.size(), 1u);
}

TEST_F(BinbufEval, LoadevalGivesOnlyTheNewestObject)
{
    settext(b_, "table 1 2 3");
    EXPECT_EQ(binbuf_loadeval(b_, 0, nullptr, nullptr), nullptr);
    settext(b_, "evfoo a");
    // With no newest object the result is null even though foo hears the message. The final count
    // of two shows that both "evfoo a" evaluations were delivered, whatever was returned.
    g_kiv_newest = nullptr;
    EXPECT_EQ(binbuf_loadeval(b_, 0, nullptr, nullptr), nullptr);
    g_kiv_newest = &foo_->ob;
    EXPECT_EQ(binbuf_loadeval(b_, 0, nullptr, nullptr), foo_);
    g_kiv_newest = nullptr;
    EXPECT_EQ(g_heard.size(), 2u);
}

// Typed sending from text, binbufs and formats carries their atoms.
TEST_F(BinbufEval, SendingFromTextBinbufsAndFormats)
{
    // These atoms are passed on as arguments and are not evaluated: the comma does not split the
    // message and "$1" arrives as a dollar atom.
    settext(b_, "x 2, $1");
    EXPECT_EQ(object_method_parse(foo_, gensym("m"), "1 two", nullptr), 0);
    EXPECT_EQ(object_method_binbuf(foo_, gensym("m"), b_, nullptr), 0);
    EXPECT_EQ(object_method_format(foo_, gensym("m"), nullptr, "lsf", 3, gensym("s"), 0.5), 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"foo: m L:1 S:two", "foo: m S:x L:2 , $1",
                                                 "foo: m L:3 S:s F:0.5"}));
}

TEST_F(BinbufEval, AtombufEvaluation)
{
    ConsoleSink sink;
    // "#i1" becomes the integer 0 and "#f9" the float 0, while "#i0" stays a symbol. With one
    // argument "$1" and "1-y" are filled in. "$5" and "7-x" are out of range, and each posts its
    // own error text.
    t_atom atoms[] = {asym("m"), asym("#i1"), asym("#f9"), asym("#i0"), kivtest::adollar(1),
                      kivtest::adollar(5), kivtest::adollsym("7-x"), kivtest::adollsym("1-y")};
    t_atombuf *x = atombuf_new(8, atoms);
    t_atom args[] = {asym("arg")};
    EXPECT_EQ(atombuf_eval(x, 1, args, to_), to_);
    EXPECT_EQ(g_heard, std::vector<std::string>{"to: m L:0 F:0 S:#i0 S:arg S:$5 S:7-x S:arg-y"});
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), (std::vector<std::string>{"\"$\" variable out of range (5)",
                                                                     "\"$\" symbol variable out of range"}));
    // Without arguments every dollar is out of range; more than 18 are
    // dropped.
    g_heard.clear();
    atombuf_eval(x, 0, nullptr, to_);
    std::vector<t_atom> many(30, along(3));
    atombuf_eval(x, 30, many.data(), to_);
    EXPECT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[0], "to: m L:0 F:0 S:#i0 S:$1 S:$5 S:7-x S:1-y");
    atombuf_free(x);

    sink.clear();
    // Without a target the first atom of each message must be a symbol. The object spoils the
    // first message and the leading 1 the second, so each gives one error.
    t_atom bad[] = {asym("evfoo"), asym("m"), aobj(to_), kivtest::asemi(), along(1), asym("n")};
    x = atombuf_new(6, bad);
    atombuf_eval(x, 0, nullptr, nullptr);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), (std::vector<std::string>{"bad argument (4)", "1: not a symbol"}));
    atombuf_free(x);
}

}  // namespace
