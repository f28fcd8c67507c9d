// Watchpoints on patch cords: what they record while tracing is on, their
// ids, their histories, and how documents keep them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatchline.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/outlet.h"
#include "kiv/sysmem.h"
#include "patcher/editing/wiretap.h"
#include "tests/support/boxtext.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"

namespace {

using kivtest::sym;

// "tpsend": passes every message out of its outlet. "tprecv" takes any.
struct TPSend {
    t_object ob;
    void *out;
};

t_kivclass *tpsend_class();

void *tpsend_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<TPSend *>(object_alloc(tpsend_class()));
    if (x)
        x->out = outlet_new(x, nullptr);
    return x;
}

void tpsend_anything(TPSend *x, t_symbol *s, long ac, t_atom *av)
{
    outlet_anything(x->out, s, static_cast<short>(ac), av);
}
void tpsend_int(TPSend *x, t_atom_long n) { outlet_int(x->out, n); }
void tpsend_bang(TPSend *x) { outlet_bang(x->out); }
void tpsend_list(TPSend *x, t_symbol *, long ac, t_atom *av) { outlet_list(x->out, nullptr, static_cast<short>(ac), av); }

t_kivclass *tpsend_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TPSend>::make<tpsend_new, nullptr>("tpsend");
        b.addmethod<tpsend_int>("int");
        b.addmethod<tpsend_bang>("bang");
        b.addmethod<tpsend_list>("list");
        b.addmethod<tpsend_anything>("anything");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void ignore_any(t_object *, t_symbol *, long, t_atom *) {}
void ignore_int(t_object *, t_atom_long) {}
void ignore_bang(t_object *) {}
void *tprecv_new(t_symbol *, long, t_atom *);

t_kivclass *tprecv_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<t_object>::make<tprecv_new, nullptr>("tprecv");
        b.addmethod<ignore_int>("int");
        b.addmethod<ignore_bang>("bang");
        b.addmethod<ignore_any>("list");
        b.addmethod<ignore_any>("anything");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *tprecv_new(t_symbol *, long, t_atom *) { return object_alloc(tprecv_class()); }

std::string newobj(const std::string &id, const std::string &text)
{
    return "{\"box\": {\"id\": \"" + id + "\", \"kivclass\": \"newobj\", \"text\": \"" + text +
           "\", \"numinlets\": 1, \"numoutlets\": 1, \"patching_rect\": [10.0, 10.0, 50.0, 22.0]}}";
}

// n senders, each joined to its receiver by a cord with the given extra
// record keys.
std::string pairs(int n, const std::string &cordkeys = "")
{
    std::string boxes, lines;
    for (int i = 1; i <= n; ++i) {
        std::string s = "s" + std::to_string(i), r = "r" + std::to_string(i);
        boxes += std::string(i > 1 ? ", " : "") + newobj(s, "tpsend") + ", " + newobj(r, "tprecv");
        lines += std::string(i > 1 ? ", " : "") + "{\"patchline\": {\"source\": [\"" + s +
                 "\", 0], \"destination\": [\"" + r + "\", 0]" + cordkeys + "}}";
    }
    return "{\"patcher\": {\"fileversion\": 1, \"boxes\": [" + boxes + "], \"lines\": [" + lines + "]}}";
}

class Watchpoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpsend_class();
        tprecv_class();
        was_ = g_kiv_trace;
    }
    void TearDown() override
    {
        if (p_)
            object_free(p_);
        g_kiv_trace = was_;
    }

    void load(const std::string &text)
    {
        t_dictionary *d = dictionary_fromjson(text.c_str());
        p_ = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
        object_free(d);
        ASSERT_NE(p_, nullptr);
    }

    t_object *sender(int i) { return jbox_get_object(jpatcher_getboxfromid(p_, sym(("s" + std::to_string(i)).c_str()))); }

    // The cord out of sender i.
    t_object *line(int i)
    {
        t_object *box = jpatcher_getboxfromid(p_, sym(("s" + std::to_string(i)).c_str()));
        for (t_object *l = jpatcher_get_firstline(p_); l; l = jpatchline_get_nextline(l))
            if (jpatchline_get_box1(l) == box)
                return l;
        return nullptr;
    }

    t_object *tap(int i) { return object_attr_getobj(line(i), sym("wiretap")); }

    void watch(int i, const char *idflags) { kivtest::set_text(line(i), "wiretap_info", idflags); }

    t_object *p_ = nullptr;
    char was_ = 0;
    kivtest::ConsoleSink console_;
};

// The message of the selector and the arguments' text.
void send_text(void *x, const char *msg, const std::string &args)
{
    kivtest::send_text(static_cast<t_object *>(x), (std::string(msg) + " " + args).c_str());
}

}  // namespace

// While tracing is on a watched cord keeps each message as it classifies
// it, counts it, records its atoms and, with the print bit, posts it as a
// watchpoint row.
TEST_F(Watchpoints, AWatchedCordRecordsCountsAndPostsWhileTracing)
{
    load(pairs(1));
    watch(1, "0 5");
    ASSERT_NE(tap(1), nullptr);
    g_kiv_trace = 1;
    wiretap_redraw();
    struct Case {
        const char *msg, *args, *last, *post;
    } cases[] = {
        {"list", "1 2 3", "1 2 3", "(to tprecv)  1 2 3"},
        {"int", "5", "5", "(to tprecv)  5"},
        {"bang", "", "bang", "(to tprecv) bang "},
        {"foo", "1 two", "foo 1 two", "(to tprecv) foo 1 two"},
        {"list", "x 2", "list x 2", "(to tprecv)  x 2"},  // a list keeps its selector, the post never
        // No dictionary text without the objects layer: the name.
        {"dictionary", "nowhere", "dictionary nowhere", "(to tprecv) dictionary nowhere"},
    };
    long n = 0;
    for (const Case &c : cases) {
        console_.clear();
        send_text(sender(1), c.msg, c.args);
        EXPECT_EQ(kivtest::attr_text(tap(1), "lastmessage"), c.last) << c.msg;
        EXPECT_EQ(object_attr_getlong(tap(1), sym("count")), ++n);
        EXPECT_EQ(console_.texts(4), std::vector<std::string>{c.post}) << c.msg;
    }
    char *text = history_totext_count(wiretap_history(tap(1)), 0, 0, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1 2 3 5 bang foo 1 two list x 2 dictionary nowhere");
    sysmem_freeptr(text);
}

TEST_F(Watchpoints, NothingIsRecordedWhileTracingIsOff)
{
    load(pairs(1));
    watch(1, "0 5");
    g_kiv_trace = 0;
    send_text(sender(1), "int", "5");
    EXPECT_EQ(object_attr_getlong(tap(1), sym("count")), 0);
    EXPECT_EQ(kivtest::attr_text(tap(1), "lastmessage"), "");
    EXPECT_TRUE(console_.texts(4).empty());
}

// The id asked for when free, else the lowest free one; a freed id is
// taken again; removing the last watchpoint ends tracing.
TEST_F(Watchpoints, IdsAreReusedAndTheLastToGoEndsTracing)
{
    load(pairs(4));
    watch(1, "0 1");
    watch(2, "0 1");
    watch(3, "7 1");
    EXPECT_EQ(kivtest::attr_text(line(1), "wiretap_info"), "1 1");
    EXPECT_EQ(kivtest::attr_text(line(2), "wiretap_info"), "2 1");
    EXPECT_EQ(kivtest::attr_text(line(3), "wiretap_info"), "7 1");
    watch(2, "0 0");
    EXPECT_EQ(tap(2), nullptr);
    watch(4, "7 3");  // 7 is taken: the lowest free
    EXPECT_EQ(kivtest::attr_text(line(4), "wiretap_info"), "2 3");
    kivtest::set_text(line(4), "wiretap_info", "5");  // one value: ignored
    EXPECT_EQ(kivtest::attr_text(line(4), "wiretap_info"), "2 3");
    watch(4, "2 5");  // a change of flags keeps the watchpoint
    EXPECT_EQ(kivtest::attr_text(line(4), "wiretap_info"), "2 5");
    EXPECT_EQ(wiretap_count(), 3);
    g_kiv_trace = 1;
    wiretap_redraw();
    watch(1, "0 0");
    watch(3, "0 0");
    EXPECT_EQ(g_kiv_trace, 1);
    watch(4, "0 0");
    EXPECT_EQ(g_kiv_trace, 0);
}

// Past a thousand watchpoints the rest share id 0, and freeing one of them
// frees no other id.
TEST(WatchpointIds, BeyondAThousandTheRestShareIdZero)
{
    std::vector<t_object *> taps;
    for (int i = 0; i < 1001; ++i)
        taps.push_back(wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(wiretap_get_id(taps[999]), 1000);
    EXPECT_EQ(wiretap_get_id(taps[1000]), 0);
    object_free(taps[1000]);
    taps.pop_back();
    t_object *next = wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(wiretap_get_id(next), 0);
    object_free(next);
    object_free(taps[4]);
    next = wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(wiretap_get_id(next), 5);
    taps[4] = next;
    for (t_object *t : taps)
        object_free(t);
    EXPECT_EQ(wiretap_count(), 0);
}

// The history keeps the newest 2048 atoms, oldest first.
TEST_F(Watchpoints, TheHistoryKeepsTheNewestAtoms)
{
    load(pairs(1));
    watch(1, "0 1");
    g_kiv_trace = 1;
    wiretap_redraw();
    t_atom a;
    for (int i = 1; i <= 2049; ++i) {
        atom_setlong(&a, i);
        object_method_typed(sender(1), sym("int"), 1, &a, nullptr);
    }
    char *text = history_totext_count(wiretap_history(tap(1)), 0, 0, 0);
    ASSERT_NE(text, nullptr);
    std::string s(text);
    sysmem_freeptr(text);
    EXPECT_EQ(s.substr(0, 6), "2 3 4 ");
    EXPECT_EQ(s.substr(s.size() - 10), " 2048 2049");
}

// A saved cord keeps its watchpoint; a cord without one keeps no keys.
TEST_F(Watchpoints, DocumentsKeepTheirWatchpoints)
{
    load(pairs(2));
    watch(1, "4 5");
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p_, d), 0);
    std::string saved = kivtest::json_of(d);
    EXPECT_NE(saved.find("\"watchpoint_id\" : 4"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"watchpoint_flags\" : 5"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("watchpoint_id"), saved.rfind("watchpoint_id")) << saved;
    object_free(p_);
    p_ = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    object_free(d);
    ASSERT_NE(p_, nullptr);
    EXPECT_EQ(kivtest::attr_text(line(1), "wiretap_info"), "4 5");
    EXPECT_EQ(tap(2), nullptr);
}

// The sender's thread replaces the last message while the main thread
// reads it: the reader always gets a whole message.
TEST_F(Watchpoints, TheLastMessageIsReadWholeWhileAnotherThreadSends)
{
    load(pairs(1));
    watch(1, "0 1");
    g_kiv_trace = 1;
    wiretap_redraw();
    t_object *from = sender(1);
    kivtest::SchedulerThread other([from] {
        t_atom av[3];
        for (int i = 0; i < 3000; ++i) {
            long n = 1 + i % 3;
            for (long k = 0; k < n; ++k)
                atom_setlong(av + k, n);
            object_method_typed(from, sym("list"), n, av, nullptr);
        }
    });
    for (int i = 0; i < 3000; ++i) {
        std::string last = kivtest::attr_text(tap(1), "lastmessage");
        EXPECT_TRUE(last == "" || last == "1" || last == "2 2" || last == "3 3 3") << last;
    }
    other.join();
    EXPECT_EQ(object_attr_getlong(tap(1), sym("count")), 3000);
}
