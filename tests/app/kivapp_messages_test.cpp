// The application object's messages as patches send them ("; kiv ..."):
// the answers a bound receiver gets and an unbound one does not, the
// scheduler and timing settings with their guards (the headless main loop
// follows them), overdrive locks, relaying, the exact posts and errors,
// the documentation marks, and the messages old patches send that do
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "kernel/host.h"
#include "kernel/services/appflags.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "tests/support/console_sink.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/objects.h"
#include "tests/support/sched_run.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/text_eval.h"

namespace {

// A receiver that writes down every message it gets as "name atoms...".
struct t_recorder {
    // The header is the first member, so the pointer from object_alloc can be stored as a t_object
    // * in a symbol and still reach the methods as a t_recorder *.
    t_object ob;
};

// Global because the recorder's methods are plain functions given as template arguments; the
// fixture clears it in SetUp and again in heard().
std::vector<std::string> g_heard;

// Gives one spelling per value so answers can be compared as strings: %.17g writes 30.0 as "30"
// and 2.5 as "2.5". A type other than long or float is read as a symbol, so the caller must pass
// one of those three.
std::string atom_text(const t_atom &a)
{
    char text[64];
    switch (atom_gettype(&a)) {
    case A_LONG:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(atom_getlong(&a)));
        return text;
    case A_FLOAT:
        std::snprintf(text, sizeof text, "%.17g", atom_getfloat(&a));
        return text;
    default:
        return atom_getsym(&a)->s_name;
    }
}

// Takes the selectors without a method of their own. The answer to "sendattr mixerlatency r"
// arrives as selector "mixerlatency" with one atom and is kept as "mixerlatency 30".
void recorder_anything(t_recorder *, t_symbol *s, long ac, t_atom *av)
{
    std::string text = s->s_name;
    for (long i = 0; i < ac; ++i)
        text += " " + atom_text(av[i]);
    g_heard.push_back(text);
}

void recorder_int(t_recorder *, t_atom_long n) { g_heard.push_back("int " + std::to_string(n)); }

// Goes through an atom so that a bare float is spelled exactly like a float inside a message.
void recorder_float(t_recorder *, double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    g_heard.push_back("float " + atom_text(a));
}

void recorder_methods(t_kivclass *c)
{
    classbuild<t_recorder> b(c);
    // "int" and "float" need their own entries because their methods take a bare number, not a
    // selector with atoms.
    b.addmethod<recorder_anything>("anything");
    b.addmethod<recorder_int>("int");
    b.addmethod<recorder_float>("float");
}

class KivMessages : public testing::Test {
protected:
    void SetUp() override
    {
        // TearDown does not free the application object, so a test that changes a setting has to
        // put it back, or the next test starts from a different value.
        kiv_app_object_init();
        app = gensym("kiv")->s_thing;
        ASSERT_NE(app, nullptr);
        t_kivclass *c = kivtest::nobox_class("kivtest_recorder", sizeof(t_recorder), recorder_methods);
        recorder = static_cast<t_object *>(object_alloc(c));
        // "r" is the receiver name that the test lines pass, as in "getslop r".
        gensym("r")->s_thing = recorder;
        g_heard.clear();
    }
    void TearDown() override
    {
        // Unbound before the free, so that the symbol does not point at a freed object.
        gensym("r")->s_thing = nullptr;
        object_free(recorder);
    }

    // Sends the line as a message box's "; kiv ..." line sends it.
    void send(const std::string &line) { kivtest::eval_text("kiv " + line + ";\n"); }
    // Clears before sending, so the result holds just what this line caused. This relies on the
    // answer arriving before send() returns.
    std::vector<std::string> heard(const std::string &line)
    {
        g_heard.clear();
        send(line);
        return g_heard;
    }

    t_object *app = nullptr;
    t_object *recorder = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(KivMessages, AnswersGoToTheBoundReceiver)
{
    // The answers are the settings at start-up, which is why the tests further down restore what
    // they change. The version is expected cut to a signed 16-bit value, and the last two rows
    // relay "getarch r" and "getruntime r" behind a condition that holds here.
    const struct {
        const char *message;
        Lines answer;
    } cases[] = {
        {"getsystem r", {"macintosh"}},
        {"getarch r", {"x64"}},
        {"getruntime r", {"int 1"}},
        {"getversion r", {"int " + std::to_string(static_cast<short>(kivversion()))}},
        {"geteventinterval r", {"int 2"}},
        {"getrefreshrate r", {"float 30"}},
        {"getslop r", {"float 25"}},
        {"getpollthrottle r", {"int 40"}},
        {"getqueuethrottle r", {"int 100"}},
        {"getsysqelemthrottle r", {"int 1000"}},
        {"checkpreempt r", {"int 0"}},
        {"getenablerefresh r", {"int 1"}},
        {"sendinterval r", {"float 1"}},
        {"sendattr mixerlatency r", {"mixerlatency 30"}},
        {"system macintosh getarch r", {"x64"}},
        {"runtime 1 getruntime r", {"int 1"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(heard(c.message), c.answer) << c.message;
    // The method returns a C string through object_method's pointer result; the std::string on the
    // other side makes this a comparison of text and not of addresses.
    EXPECT_EQ(reinterpret_cast<const char *>(object_method(app, gensym("getpattr_separator"))), std::string("::"));
    // gensym gives one symbol per name, so comparing pointers compares names.
    EXPECT_EQ(static_cast<t_symbol *>(object_method(app, gensym("getpbs"))), gensym("production"));
}

TEST_F(KivMessages, NothingReachesAnUnboundOrBogusReceiverOrAWrongRelay)
{
    kivtest::ConsoleSink sink;
    // The value 1 stands in s_thing without being an object's address; a message that used it as
    // an object without checking would crash here.
    gensym("kivtest_number")->s_thing = reinterpret_cast<t_object *>(1);
    // Covers a name with nothing bound, the bogus binding, a platform or runtime condition that
    // does not hold, a relay with nothing after it, and an unknown attribute.
    for (const char *line : {"getsystem nobody_here", "getruntime kivtest_number", "system windows getarch r",
                             "system macintosh", "runtime 0 getarch r", "sendtonamed nobody_here getarch r",
                             "sendtonamed kivtest_number bang", "sendattr no_such_attribute r"})
        EXPECT_EQ(heard(line), Lines{}) << line;
    gensym("kivtest_number")->s_thing = nullptr;
    // The sink was opened before the loop, so this shows that the lines were dropped without a
    // post as well as without an answer.
    EXPECT_EQ(sink.texts(), std::vector<std::string>{});
    // The relay does work for a bound name: the first atom after the name becomes the selector and
    // the rest its arguments.
    EXPECT_EQ(heard("sendtonamed r hello 1 2"), Lines{"hello 1 2"});
}

TEST_F(KivMessages, EventIntervalGuardsAndBothHandlersFollow)
{
    double queue = 0, poll = 0;
    // Zero is refused, so both the answer and the queue handler's interval stay at 2.
    send("seteventinterval 0");
    EXPECT_EQ(heard("geteventinterval r"), Lines{"int 2"});
    // A null pointer leaves out an interval that is not wanted, here the redraw one.
    kivtest::mainloop_intervals(&queue, nullptr, &poll);
    EXPECT_EQ(queue, 2.0);
    send("seteventinterval 5");
    EXPECT_EQ(heard("geteventinterval r"), Lines{"int 5"});
    kivtest::mainloop_intervals(&queue, nullptr, &poll);
    EXPECT_EQ(queue, 5.0);
    // One setting drives two handlers: after "seteventinterval 5" the queue and the poll interval
    // are both 5.
    EXPECT_EQ(poll, 5.0);
    send("seteventinterval 2");
}

// The rate is frames per second everywhere: the message, the preference,
// the redraw handler's interval and the answer agree.
TEST_F(KivMessages, RefreshRateIsHeldAsFramesPerSecond)
{
    send("refreshrate 60");
    double redraw = 0;
    kivtest::mainloop_intervals(nullptr, &redraw, nullptr);
    // 1000 ms divided by 60 frames is 16.666666666666668 in double precision; the exact comparison
    // shows that the interval is derived from the rate without a rounded step between.
    EXPECT_EQ(redraw, 16.666666666666668);
    EXPECT_EQ(heard("getrefreshrate r"), Lines{"float 60"});
    EXPECT_EQ(object_attr_getfloat(app, gensym("refreshrate")), 60.0);
    // A rate of 0 has no interval, since it would divide by zero; the message is refused and the
    // rate stays 60.
    send("refreshrate 0");
    EXPECT_EQ(heard("getrefreshrate r"), Lines{"float 60"});
    send("refreshrate 30");
}

TEST_F(KivMessages, TimerSlopAndThrottlesKeepTheirGuards)
{
    // The rows run in order and build on one another. "interval 0.5" and "interval 25" are refused
    // and leave 1, then "interval 20" is taken; "setslop 0.5" leaves 25 before "setslop 30"
    // changes it.
    const struct {
        const char *set;
        const char *get;
        const char *answer;
    } cases[] = {
        {"interval 0.5", "sendinterval r", "float 1"},     {"interval 25", "sendinterval r", "float 1"},
        {"interval 20", "sendinterval r", "float 20"},     {"setslop 0.5", "getslop r", "float 25"},
        {"setslop 30", "getslop r", "float 30"},           {"setpollthrottle 0", "getpollthrottle r", "int 40"},
        {"setpollthrottle 7", "getpollthrottle r", "int 7"}, {"setqueuethrottle -3", "getqueuethrottle r", "int 100"},
        {"setsysqelemthrottle 9", "getsysqelemthrottle r", "int 9"},
        {"enablerefresh 0", "getenablerefresh r", "int 0"},
    };
    for (const auto &c : cases) {
        send(c.set);
        EXPECT_EQ(heard(c.get), Lines{c.answer}) << c.set;
    }
    // The queue throttle is missing from this list because its one row, -3, was refused and left
    // it at 100.
    for (const char *restore : {"interval 1", "setslop 25", "setpollthrottle 40", "setsysqelemthrottle 1000",
                                "enablerefresh 1"})
        send(restore);
}

TEST_F(KivMessages, OverdriveLocksRestoreTheStateBeforeTheFirstLock)
{
    // Reads the attribute afresh at each call, so one lambda serves before and after a change.
    auto overdrive = [this] { return object_attr_getlong(app, gensym("overdrive")); };
    ASSERT_EQ(overdrive(), 0);
    // Locked twice on purpose: if the second lock saved the state again, it would save the 1 set
    // by the first, and the unlocks could not bring back 0.
    for (int i = 0; i < 2; ++i)
        object_method(app, gensym("lockoverdrive"), reinterpret_cast<void *>(1));
    EXPECT_EQ(overdrive(), 1);
    // The attribute and the global flag must move together; both are checked after the locks and
    // after the unlocks.
    EXPECT_EQ(g_kiv_preempt, 1);
    for (int i = 0; i < 2; ++i)
        object_method(app, gensym("unlockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(overdrive(), 0);
    EXPECT_EQ(g_kiv_preempt, 0);
    // An unlock without a lock leaves everything as it is, and a later
    // lock still saves the state then.
    send("preempt 1");
    object_method(app, gensym("unlockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(overdrive(), 1);
    // The lock's argument is the state to hold: 0 switches overdrive off although it was on.
    object_method(app, gensym("lockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(overdrive(), 0);
    // The argument is 0, yet overdrive returns to 1, so the restored value comes from the state
    // saved at the lock.
    object_method(app, gensym("unlockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(overdrive(), 1);
    EXPECT_EQ(heard("checkpreempt r"), Lines{"int 1"});
    send("preempt 0");
    EXPECT_EQ(g_kiv_preempt, 0);
}

TEST_F(KivMessages, PostsAndErrorsAreExact)
{
    kivtest::ConsoleSink sink;
    send("debugrepaints 1");
    send("coalescerepaintrectangles 1");
    send("triggerrepaintsfrommainthread 0");
    EXPECT_EQ(sink.texts(1),
              (std::vector<std::string>{"debugrepaints message is no longer supported!",
                                        "coalescerepaintrectangles message is no longer supported!",
                                        "triggerrepaintsfrommainthread message is no longer supported!"}));
    // Emptied so that the next comparison covers just the posts made from here on.
    sink.clear();
    send("debug 1");
    EXPECT_EQ(g_kiv_debug, 1);
    // Without an argument the message acts as "debug 0" and switches debugging off.
    send("debug");
    EXPECT_EQ(g_kiv_debug, 0);
    send("test2floats 1 2.5");
    send("test5floats 1 2 3 4 5");
    send("testdialog \"Name?\" nobody");
    send("goto 1 2 1904");
    // Six messages and six posts, in the order sent. Whole numbers given to the float tests are
    // converted, so 1 is printed as 1.000000.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{
                                "turning on debugging", "turning off debugging", "f1=1.000000, f2=2.500000",
                                "f1=1.000000, f2=2.000000, f3=3.000000, f4=4.000000, f5=5.000000", "result is 0",
                                "15180"}));
    sink.clear();
    // The value is printed in hexadecimal and decimal, 255 as "ff (255)", and not used as an
    // object, so any number will do here.
    gensym("kivtest_valued")->s_thing = reinterpret_cast<t_object *>(255);
    send("printsymvalue kivtest_valued");
    gensym("kivtest_valued")->s_thing = nullptr;
    send("size");
    // The symbol table's count posts its static part first.
    std::vector<std::string> texts = sink.texts();
    // An assertion and not an expectation, because the lines below index the three texts: one from
    // "printsymvalue" and two from "size".
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "kivtest_valued value ff (255)");
    EXPECT_EQ(texts[1], "1973 static symbols");
    // atoll reads the leading digits and stops at the words after them. Symbols made while running
    // come on top of the static ones, hence greater than 1973.
    EXPECT_GT(std::atoll(texts[2].c_str()), 1973);
    EXPECT_NE(texts[2].find(" symbols in memory"), std::string::npos);
}

// Old patches send these; each is taken without a word.
TEST_F(KivMessages, RetiredMessagesAreAcceptedSilently)
{
    kivtest::ConsoleSink sink;
    // "crash" and "debugbreak" are among these, so the test program has to live through them; some
    // messages come both with and without an argument.
    for (const char *line : {"v2 a b", "kiv", "zin 1", "dsp start", "int 3", "granularity 2", "write 1", "stop",
                             "start", "modifiers", "printthreads", "showdebugger", "refgen", "db.search x y",
                             "db.dump", "mempagealign 1", "mempagetest", "mempagealign", "safemode 0",
                             "setcontext 12", "usecontext 0", "debugipc 0", "dumpxpcolls 0", "notypeinfo 0",
                             "kivinwmenu 1", "testing_dialogsuppress", "enablefontfallback 1", "debugbreak",
                             "crash", "dspstatus", "testschedulepurge"})
        send(line);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{});
}

TEST_F(KivMessages, PurgedScheduledCallsNeverPrint)
{
    kivtest::SyslogCapture log;
    send("testschedulepurge");
    // Polls at a time far ahead of now, so a call left in the scheduler would be due and would
    // run.
    kivtest::poll_at(systimer_gettime() + 4000000.0);
    // Serves the queue too, in case a due call had passed its work on to it.
    kiv_host_serve(-1);
    for (const char *text : {"hello\n", "hello again\n", "again\n"})
        EXPECT_FALSE(log.contains(text)) << text;
}

TEST_F(KivMessages, PackageBuildStateTakesDevelopmentOrProduction)
{
    send("setpbs development");
    EXPECT_EQ(static_cast<t_symbol *>(object_method(app, gensym("getpbs"))), gensym("development"));
    // A name other than the two known ones does not keep "development" but falls back to
    // "production", which is also the state other tests expect.
    send("setpbs beta");
    EXPECT_EQ(static_cast<t_symbol *>(object_method(app, gensym("getpbs"))), gensym("production"));
}

// Messages are marked undocumented unless the table documents them; the
// ones added last carry no mark at all.
TEST_F(KivMessages, DocumentationMarks)
{
    // Answers -2 when there is no such message and -1 when it has no mark, so that a misspelled
    // name cannot pass as an unmarked message.
    auto mark = [this](const char *name) -> long {
        t_object *mo = object_getmethod_object(app, gensym(name));
        if (!mo)
            return -2;
        // Asked first because a missing attribute has to be told apart from one that holds 0,
        // which means documented.
        if (!object_attr_get(mo, gensym("undocumented")))
            return -1;
        return static_cast<long>(object_attr_getlong(mo, gensym("undocumented")));
    };
    for (const char *documented : {"interval", "getsystem", "seteventinterval", "debug", "externs", "paths", "midi"})
        EXPECT_EQ(mark(documented), 0) << documented;
    for (const char *undocumented : {"set", "lockoverdrive", "takedump", "makehkvd", "v2", "objectfile", "midilist"})
        EXPECT_EQ(mark(undocumented), 1) << undocumented;
    for (const char *unmarked : {"dspstatus", "sendtonamed", "purgemididevices"})
        EXPECT_EQ(mark(unmarked), -1) << unmarked;
}

// The class gets its messages from its own families and from the hooks of
// several parts, some at start-up and the rest when it is completed: a
// message of each is found by name, whichever part added it and whenever.
TEST_F(KivMessages, EveryPartsMessagesAreFound)
{
    struct Part {
        const char *part;
        const char *message;
    };
    const Part parts[] = {
        {"scheduler family", "setslop"},       {"late messages", "sendtonamed"},
        {"preferences", "inspector_rect"},     {"support information", "copysupportinfotoclipboard"},
        {"interface", "updatemenu"},           {"documentation", "docintro"},
        {"menu", "newpatcher"},                {"quit", "quitnow"},
        {"recent files", "sendrecentlist"},    {"defaults", "listskinfiles"},
        {"views", "maxbuffertoimagesize"},
    };
    // Both ways of finding a message are tried: the object that describes it and the function that
    // a send would call.
    for (const Part &p : parts) {
        EXPECT_NE(object_getmethod_object(app, gensym(p.message)), nullptr) << p.part;
        EXPECT_NE(zgetfn(app, gensym(p.message)), nullptr) << p.part;
    }
    // Added once each: the class lists no message twice.
    t_kivclass *c = object_class(app);
    std::vector<t_symbol *> names;
    // Entries are read from index 1, up to the count or the first one without a symbol, whichever
    // comes first.
    for (long i = 1; i < c->c_messcount && c->c_messlist[i].m_sym; ++i)
        names.push_back(c->c_messlist[i].m_sym);
    // adjacent_find sees equal neighbours only, so the list is sorted first; equal names are equal
    // pointers.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// Every attribute of the application object is hidden from the inspector
// by an "invisible" of type "long" holding 1; some declare a default.
TEST_F(KivMessages, OwnAttributesCarryTheirAttributesOfAttributes)
{
    t_kivclass *c = object_class(app);
    for (const char *name : {"eventinterval", "activewindow", "fontpanelfontsize", "locked", "kivurlproxy",
                             "disablevirtualmididestinations", "fontpanelfontcolor"}) {
        // The mark is reached through the class here and through the object further down; both
        // must lead to it.
        t_object *invisible = class_attr_attr_get(c, gensym(name), gensym("invisible"));
        ASSERT_NE(invisible, nullptr) << name;
        EXPECT_EQ(attr_gettype(invisible), gensym("long")) << name;
        EXPECT_EQ(object_attr_attr_getlong(app, gensym(name), gensym("invisible")), 1) << name;
    }
    const struct {
        const char *attr;
        const char *text;
    } defaults[] = {{"fontpanelfontsize", "12"}, {"fontpanelfontface", "0"}, {"quitting", "0"},
                    {"fontpanelfontcolor", "0. 0. 0. 1."}, {"fontpanelfontname", "Arial"}};
    for (const auto &d : defaults) {
        // Starting with zero and null lets the call supply the atoms, which are freed at the end
        // of the loop.
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(object_attr_attr_getvalueof(app, gensym(d.attr), gensym("default"), &ac, &av), 0) << d.attr;
        long want = 0;
        t_atom *wanted = nullptr;
        // Parsing the expected text gives atoms with types: "12" is one long and "0. 0. 0. 1." is
        // four floats, so a default stored with the wrong type fails.
        atom_setparse(&want, &wanted, d.text);
        ASSERT_EQ(ac, want) << d.attr;
        for (long i = 0; i < ac; ++i) {
            // With the type equal, comparing both the float and the symbol reading covers number
            // and symbol atoms without a switch.
            EXPECT_EQ(atom_gettype(av + i), atom_gettype(wanted + i)) << d.attr;
            EXPECT_EQ(atom_getfloat(av + i), atom_getfloat(wanted + i)) << d.attr;
            EXPECT_EQ(atom_getsym(av + i), atom_getsym(wanted + i)) << d.attr;
        }
        sysmem_freeptr(av);
        sysmem_freeptr(wanted);
    }
}

TEST_F(KivMessages, CreationBindsTheObjectsAndKeepsItsValues)
{
    t_symbol *name_space = nullptr;
    t_symbol *name = nullptr;
    EXPECT_EQ(object_findregisteredbyptr(&name_space, &name, app), 0);
    EXPECT_EQ(name_space, gensym("nobox"));
    EXPECT_NE(gensym("#N")->s_thing, nullptr);
    // This symbol holds the address of the global variable itself, not an object.
    EXPECT_EQ(gensym("g_kiv_newest")->s_thing, reinterpret_cast<t_object *>(&g_kiv_newest));
    ASSERT_NE(gensym("zindle")->s_thing, nullptr);
    EXPECT_EQ(gensym("zin")->s_thing, gensym("zindle")->s_thing);
    EXPECT_EQ(object_classname(gensym("zindle")->s_thing), gensym("zindledummy"));
    // Read as doubles so that integer and float attributes fit in one table. fontpanelfontsize is
    // 0 here although its declared default is 12.
    const struct {
        const char *attr;
        double value;
    } values[] = {{"eventinterval", 2},  {"mixerlatency", 30.0}, {"mixerramptime", 10.0}, {"locked", 1},
                  {"scrollbarmode", 2},  {"openkivzip", 1},     {"isruntime", 1},        {"quitting", 0},
                  {"fontpanelfontsize", 0}};
    for (const auto &v : values)
        EXPECT_EQ(object_attr_getfloat(app, gensym(v.attr)), v.value) << v.attr;
    // A declared default is the attribute's own, not a value given at
    // creation.
    EXPECT_EQ(object_attr_getsym(app, gensym("fontpanelfontname")), nullptr);
    EXPECT_EQ(object_attr_attr_getsym(app, gensym("fontpanelfontname"), gensym("default")), gensym("Arial"));
    // Without the video extension a message to it is dropped quietly.
    kivtest::ConsoleSink sink;
    typedmess(gensym("zindle")->s_thing, gensym("foo"), 0, nullptr);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{});
}

}  // namespace
