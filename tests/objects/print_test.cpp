// print and error: the lines print posts (their source names, kinds, time
// prefixes, float precisions and bubbles), and the error subscribers that
// hear every error row, with the bounds of one dispatched error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/inlet.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "objects/errorobj.h"
#include "tests/objects/patch.h"
#include "tests/support/sched_run.h"

namespace {

using objtest::Log;

// Sends messages into print objects and dispatches errors to error objects, then compares the
// results. Lines from print are read back from the fixture's console as rows of text, kind and
// posting object, while error objects answer through their outlets into the probe log. One test
// swaps in another console to record bubbles and must put the fixture's back before it ends.
// Dictionaries, error sources and subscribers are set up directly through the kernel's calls,
// without patch cords.
class Printing : public objtest::Patch {
protected:
    // The source name the console shows for a row.
    static std::string source(const kivtest::PostRow &r)
    {
        // The method answers through the pointer; a name left null reads as an empty string.
        t_symbol *name = nullptr;
        object_method(r.object, gensym("postname"), &name);
        return name ? name->s_name : "";
    }
    kivtest::PostRow last() const
    {
        // With nothing posted this gives a row of kind -1 and empty text, so an expectation fails
        // normally instead of calling back() on an empty vector.
        auto rows = console.rows();
        return rows.empty() ? kivtest::PostRow{nullptr, -1, 0, ""} : rows.back();
    }
};

TEST_F(Printing, EachInletPostsUnderItsName)
{
    t_object *p = make("print", "a b");
    EXPECT_EQ(inlet_count(p), 2);
    EXPECT_EQ(outlet_count(p), 0);
    send(p, 1, "abc 1 2");
    kivtest::PostRow r = last();
    EXPECT_EQ(r.text, "abc 1 2");
    EXPECT_EQ(source(r), "b");
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.flags, 7);
    send(p, "bang");
    EXPECT_EQ(last().text, "bang");
    EXPECT_EQ(source(last()), "a");
    // The companion answers for its owner and its patcher.
    t_object *owner = nullptr;
    object_method(last().object, gensym("postreference"), &owner);
    EXPECT_EQ(owner, p);
    t_object *unnamed = make("print");
    send(unnamed, "7");
    EXPECT_EQ(source(last()), "print");
    t_symbol *name = nullptr;
    // Asked directly, the print gives its first name; the number 12 has become the symbol "12".
    object_method(make("print", "12 x"), gensym("postname"), &name);
    EXPECT_EQ(name, gensym("12"));
}

TEST_F(Printing, LinesOfEveryMessage)
{
    struct Case {
        const char *args;
        const char *sent;
        double f;  // sent as a float when sent is null
        const char *line;
    };
    // The same value shows the precisions: 3.14159265358979 posts as 3.141593 by default, 3.14 at
    // 1 and 3.14159265359 at 2. Trailing zeros are not added, so 1.5 stays 1.5 at 2. A quoted
    // symbol is posted without its quotes.
    const Case cases[] = {
        {"", "bang", 0, "bang"},
        {"", "-42", 0, "-42"},
        {"", nullptr, 1.5, "1.5"},
        {"@floatprecision 2", nullptr, 1.5, "1.5"},
        {"", nullptr, 3.14159265358979, "3.141593"},
        {"@floatprecision 1", nullptr, 3.14159265358979, "3.14"},
        {"@floatprecision 2", nullptr, 3.14159265358979, "3.14159265359"},
        {"", "1 2.5 x", 0, "1 2.5 x"},
        {"", "abc 1 2", 0, "abc 1 2"},
        {"", "alone", 0, "alone"},
        {"", "\"two words\" 1", 0, "two words 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " / " + (c.sent ? c.sent : std::to_string(c.f)));
        t_object *p = make("print", c.args);
        if (c.sent)
            send(p, c.sent);
        else
            sendfloat(p, 0, c.f);
        EXPECT_EQ(last().text, c.line);
    }
}

TEST_F(Printing, LevelsPostTheirKinds)
{
    // Indexed by level: levels 1 and 2 post kinds 2 and 1, in swapped order, while 0 and 3 keep
    // their number.
    const long kinds[] = {0, 2, 1, 3};
    for (long level = 0; level < 4; ++level) {
        t_object *p = make("print", ("x @level " + std::to_string(level)).c_str());
        send(p, "hi");
        EXPECT_EQ(last().kind, kinds[level]) << level;
    }
}

TEST_F(Printing, TimePrefixesReadTheSchedulerTime)
{
    t_object *t = make("print", "@time 1");
    t_object *both = make("print", "@time 1 @deltatime 1");
    t_object *delta = make("print", "@deltatime 1");
    kivtest::run_at(1234.56, [&] {
        send(t, "go");
        send(both, "go");
    });
    // The absolute time comes before the delta. A first delta has no earlier message to count from
    // and shows the full time, so 1234.56 appears twice as 1234.6.
    EXPECT_EQ(console.texts(), (std::vector<std::string>{"1234.6 ms - go", "1234.6 ms 1234.6 ms - go"}));
    console.clear();
    kivtest::run_at(1300, [&] {
        send(both, "again");
        send(delta, "first");
    });
    kivtest::run_at(1310.25, [&] { send(delta, "second"); });
    // Each print keeps its own last time: for both, 1300 - 1234.56 = 65.44 gives 65.4, while delta
    // has posted nothing yet and shows 1300.0. Its second line is 1310.25 - 1300 = 10.25, shown as
    // 10.2.
    EXPECT_EQ(console.texts(),
              (std::vector<std::string>{"1300.0 ms 65.4 ms - again", "1300.0 ms - first", "10.2 ms - second"}));
}

TEST_F(Printing, DictionariesPostTheirNameThenTheirContents)
{
    t_object *p = make("print");
    t_atom name;
    atom_setsym(&name, gensym("nosuchdict"));
    typedmess(p, gensym("dictionary"), 1, &name);
    // A name with no dictionary behind it still posts its heading line, and nothing after it.
    EXPECT_EQ(console.texts(), std::vector<std::string>{"dictionary nosuchdict"});
    console.clear();
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 3);
    // The message carries only a symbol, so the dictionary has to be registered under that name
    // for print to find its contents.
    object_register(gensym("dictionary"), gensym("printed"), d);
    atom_setsym(&name, gensym("printed"));
    typedmess(p, gensym("dictionary"), 1, &name);
    auto texts = console.texts();
    // Asserted, since texts[1] is indexed below. Only the key is looked for, which leaves the
    // layout of the contents open.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "dictionary printed");
    EXPECT_NE(texts[1].find("k"), std::string::npos);
    // Unregistered first, so the name never leads to a freed dictionary.
    object_unregister(d);
    object_free(d);
}

TEST_F(Printing, HelpTexts)
{
    t_object *p = make("print", "print other 5");
    // Inlet 0, named "print", and inlet 2, made from the number 5, show no name in their help;
    // inlet 1 shows "other" in parentheses.
    EXPECT_EQ(assist(p, 1, 0), " Anything to be Printed in Kiv Window");
    EXPECT_EQ(assist(p, 1, 1), " Anything to be Printed in Kiv Window (other)");
    EXPECT_EQ(assist(p, 1, 2), " Anything to be Printed in Kiv Window");
    EXPECT_EQ(assist(p, 2, 0), "(none)");
}

// A console whose bubbles are recorded.
class BubbleConsole final : public kivcore_interface {
public:
    // Posted lines are dropped while this console is installed, so only the bubbles can be
    // checked.
    void object_poststring(t_object *, long, long, const char *) override {}
    t_object *popup_new() override
    {
        made++;
        return static_cast<t_object *>(object_alloc(kivtest::nobox_class("printtest_bubble", sizeof(t_object))));
    }
    void popup_free(t_object *popup) override
    {
        freed++;
        object_free(popup);
    }
    long popup_show(t_object *, t_object *, const char *text) override
    {
        shown.push_back(text);
        return 0;
    }
    int made = 0;
    int freed = 0;
    std::vector<std::string> shown;
};

TEST_F(Printing, BubblesComeAndGoWithPopup)
{
    BubbleConsole bubbles;
    kivcore_set_interface(&bubbles);
    t_object *p = make("print", "a b @popup 1 @time 1");
    // One bubble for each inlet, made as soon as the attribute is set.
    EXPECT_EQ(bubbles.made, 2);
    send(p, 1, "hello 1");
    send(p, "bye");
    // With several inlets the bubble starts with the inlet's name. The time prefix is left out
    // even though @time is 1.
    EXPECT_EQ(bubbles.shown, (std::vector<std::string>{"b: hello 1", "a: bye"}));
    object_attr_setlong(p, gensym("popup"), 1);  // no change: nothing made
    EXPECT_EQ(bubbles.made, 2);
    object_attr_setlong(p, gensym("popup"), 0);
    EXPECT_EQ(bubbles.freed, 2);
    send(p, "quiet");
    EXPECT_EQ(bubbles.shown.size(), 2u);
    object_attr_setlong(p, gensym("popup"), 1);
    t_object *one = make("print", "solo @popup 1");
    send(one, "x");
    EXPECT_EQ(bubbles.shown.back(), "x");  // one inlet: no name
    // Freed here rather than in TearDown, so that popup_free still reaches this console: 2 + 2 + 1
    // bubbles made, and as many freed.
    free_all();
    EXPECT_EQ(bubbles.freed, bubbles.made);
    // The recording console is a local, so the kernel must stop pointing at it before the test
    // returns.
    kivcore_set_interface(&console);
}

// ---- Error subscribers ------------------------------------------------------------------------

TEST_F(Printing, ListeningErrorObjectsHearEveryError)
{
    // Made without an argument, this one does not listen yet, so the first two errors are logged
    // once each, by e alone.
    t_object *quiet = heard("error");
    t_object *e = make("error", "1");
    listen(e);
    objtest::log().clear();
    t_object *source = make("print", "x");
    error_dispatch(source, "x", "hello 1");
    error_dispatch(nullptr, "", "no source");
    EXPECT_EQ(heard_now(), (Log{"0: error x: hello 1", "0: error no source"}));
    // Listening twice subscribes once; 0 stops it; 0 again does nothing.
    send(quiet, "1");
    send(quiet, "1");
    error_dispatch(nullptr, "", "once");
    // One line from quiet and one from e; a double subscription would have given three.
    EXPECT_EQ(heard_now(), (Log{"0: error once", "0: error once"}));
    send(quiet, "0");
    send(quiet, "0");
    // A float zero stops the listening just as the int does.
    send(e, "0.");
    error_dispatch(nullptr, "", "nobody");
    EXPECT_EQ(heard_now(), Log{});
    EXPECT_EQ(assist(e, 1, 0), " 1 Turns Error Listening On, 0 Turns It Off");
    EXPECT_EQ(assist(e, 2, 0), " Error Message Output");
}

TEST_F(Printing, AFreedErrorObjectHearsNothing)
{
    t_object *e = make("error", "1");
    t_object *keep = heard("error", "1");
    // Freed while still subscribed: freeing must take it off the list, or the dispatch below would
    // call into a freed object.
    free_now(e);
    error_dispatch(nullptr, "", "after");
    EXPECT_EQ(heard_now(), Log{"0: error after"});
    (void)keep;
}

// The name is cut to leave room for its colon; the words are cut after 255
// (256 without a source).
TEST_F(Printing, OneErrorHoldsAtMost256Atoms)
{
    heard("error", "1");
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "w ";
    std::string longname(600, 'n');
    t_object *source = make("print");
    error_dispatch(source, longname.c_str(), text.c_str());
    error_dispatch(nullptr, "", text.c_str());
    Log h = heard_now();
    ASSERT_EQ(h.size(), 2u);
    // 510 characters of the name plus the colon make 511.
    std::string name = longname.substr(0, 510) + ":";
    // The name takes one atom, so 255 words fit beside it to make 256; without a source all 256
    // are words. The 300 words sent exceed both limits.
    std::string words255, words256;
    for (int i = 0; i < 255; ++i)
        words255 += " w";
    words256 = words255 + " w";
    EXPECT_EQ(h[0], "0: error " + name + words255);
    EXPECT_EQ(h[1], "0: error" + words256);
}

// A subscriber that unsubscribes itself and the next one while it is told.
struct Leaver {
    t_object ob;
    t_object *other;
    int told;
};

void leaver_error(Leaver *x, t_symbol *, long, t_atom *)
{
    x->told++;
    // This changes the subscriber list while the dispatch is still going through it.
    error_unsubscribe(&x->ob);
    if (x->other)
        error_unsubscribe(x->other);
}

TEST_F(Printing, SubscribersMayLeaveWhileTold)
{
    t_kivclass *c = kivtest::nobox_class("printtest_leaver", sizeof(Leaver), [](t_kivclass *k) {
        classbuild<Leaver> b(k);
        b.addmethod<leaver_error>("error");
    });
    auto *a = static_cast<Leaver *>(object_alloc(c));
    auto *b = static_cast<Leaver *>(object_alloc(c));
    a->other = &b->ob;
    t_atom_long count = error_subscribe(&a->ob);
    // Subscribing returns the number of subscribers, so the second call gives one more than the
    // first.
    EXPECT_EQ(error_subscribe(&b->ob), count + 1);
    error_dispatch(nullptr, "", "one");
    int btold = b->told;
    // Whether b hears the first error depends on the order of telling, so both 0 and 1 are
    // accepted. By the second error both have left, and neither count may move.
    EXPECT_LE(btold, 1);
    error_dispatch(nullptr, "", "two");
    EXPECT_EQ(a->told, 1);
    EXPECT_EQ(b->told, btold);
    // These two were allocated directly and are not among the fixture's made objects, so TearDown
    // would not free them.
    object_free(a);
    object_free(b);
}

}  // namespace
