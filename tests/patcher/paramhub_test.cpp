// The parameter hub: parameters joining it under unique names, gathering
// and host indices, the host's queries, automation and the tick, saving and
// restoring values as a dictionary, JSON text or blob, the restore bracket,
// the document's "parameters" entry, and host threads against the main
// thread's gathering.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kiv/dictutil.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/scheduler.h"
#include "kiv/parameter.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramhub_internal.h"
#include "tests/support/console_sink.h"
#include "tests/support/parameter_testutil.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// A parameter's settings as the tests give them.
struct Dial {
    const char *name;
    int32_t type = PARAM_TYPE_FLOAT;
    char invisible = 0;
    const char *items = nullptr;  // Enum items
};

class ParamHub : public testing::Test {
protected:
    void SetUp() override { paramdial_class("hubdial"); }

    t_param_object *make(const Dial &d, t_object *in = nullptr)
    {
        t_object *box = objectbox(in ? in : patcher_.get(), "hubdial");
        t_object *o = box ? jbox_get_object(box) : nullptr;
        if (!o)
            return nullptr;
        object_attr_setlong(o, sym("parameter_enable"), 1);
        auto *p = param_object_cast(object_parameter_getparameter(o));
        if (!p)
            return nullptr;
        object_attr_setlong(p, sym("parameter_type"), d.type);
        if (d.items)
            set_text(reinterpret_cast<t_object *>(p), "parameter_enum", d.items);
        object_attr_setlong(p, sym("parameter_invisible"), d.invisible);
        object_attr_setfloat(p, sym("parameter_speedlim"), 0);
        object_attr_setsym(p, sym("parameter_longname"), sym(d.name));
        return p;
    }
    t_param_hub *hub() { return param_hub_cast(jpatcher_gethub(patcher_.get(), 0)); }
    static std::string name(t_param_object *p) { return p->longname->s_name; }
    static double value(t_param_object *p) { return reinterpret_cast<ParamDial *>(p->owner)->value; }

    ConsoleSink sink_;
    Patcher patcher_;
};

// The value of a ramp from `from` at `start`, `slope` a millisecond, as a
// tick after `before` finds it (logical time runs on meanwhile).
void expect_on_ramp(t_param_object *p, double from, double slope, double start, double before)
{
    double after = 0;
    object_getftime(reinterpret_cast<t_object *>(p), &after);
    double a = from + slope * (before - start);
    double b = from + slope * (after - start);
    EXPECT_GE(p->automation_value, std::min(a, b) - 1e-9);
    EXPECT_LE(p->automation_value, std::max(a, b) + 1e-9);
}

template <typename R, typename... A>
R call(t_param_hub *x, const char *message, A... args)
{
    // A direct message is called at the type its function was registered with.
    method m = object_method_direct_getmethod(&x->ob, gensym(message));
    auto fn = reinterpret_cast<R (*)(t_param_hub *, A...)>(reinterpret_cast<void (*)()>(m));
    return fn(x, args...);
}

TEST_F(ParamHub, EqualNamesGetNumbersOnTheirStem)
{
    t_param_object *a = make({"gain"});
    t_param_object *b = make({"gain"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(name(a), "gain");
    EXPECT_EQ(name(b), "gain[1]");
    t_param_object *c = make({"gain[1]"});
    EXPECT_EQ(name(c), "gain[2]") << "a bracketed number is replaced on its stem, never gain[1][1]";
    // gain, gain[1] to gain[3] taken among ten names: the halving search
    // looks at 6, 3, 5 and 4 and settles on gain[4].
    make({"gain[3]"});
    for (const char *other : {"o1", "o2", "o3", "o4", "o5"})
        make({other});
    t_param_object *d = make({"gain"});
    EXPECT_EQ(name(d), "gain[4]");
    ASSERT_NE(hub(), nullptr);
}

// A long name is taken as it is written: no quoting or escaping of the
// characters a message's text would quote or escape.
TEST_F(ParamHub, ALongNameKeepsEveryCharacterItIsGiven)
{
    for (const char *asked : {"a,b", "x;y", "$1 level", "say \"hi\"", "back\\slash", "{[(]})"}) {
        t_param_object *p = make({asked});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->longname, sym(asked)) << asked;
    }
}

// The search keeps the numbered names of the last stem it met: stems taking
// turns must each count on from their own names.
TEST_F(ParamHub, StemsTakingTurnsEachCountOnTheirOwn)
{
    const char *asked[] = {"gain", "vol", "gain", "vol", "gain", "pan", "vol[7]", "gain"};
    const char *given[] = {"gain", "vol", "gain[1]", "vol[1]", "gain[2]", "pan", "vol[7]", "gain[3]"};
    for (size_t i = 0; i < std::size(asked); ++i) {
        t_param_object *p = make({asked[i]});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(name(p), given[i]) << "parameter " << i << " asking for " << asked[i];
    }
}

// A numbered name holds at most 255 characters: a stem too long for its
// number gives way, so each parameter still gets a name of its own.
TEST_F(ParamHub, ALongStemIsCutToKeepItsNumbers)
{
    const std::string stem(260, 'a');
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        t_param_object *p = make({stem.c_str()});
        ASSERT_NE(p, nullptr);
        names.push_back(name(p));
    }
    for (size_t i = 1; i < names.size(); ++i) {
        const std::string tail = "[" + std::to_string(i) + "]";
        EXPECT_EQ(names[i].size(), 255u);
        EXPECT_EQ(names[i].substr(255 - tail.size()), tail);
        EXPECT_EQ(names[i].find_first_not_of('a'), 255 - tail.size());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "two parameters share a name";
}

TEST_F(ParamHub, AParameterReloadingUnderItsOwnNameOnlyCountsAsLoaded)
{
    t_param_object *a = make({"cutoff"});
    ASSERT_NE(a, nullptr);
    a->loaded = 0;
    param_object_loadfn(a);
    EXPECT_EQ(name(a), "cutoff");
    EXPECT_EQ(a->loaded, 1);
}

// A client of a parameter that writes down its renames ("rename OLD") and
// the touches of its names ("touched ATTRIBUTE"), in the order heard.
struct RenameHeard {
    t_object ob;
    std::vector<std::string> *heard;
};

void rename_heard_notify(RenameHeard *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    if (msg == sym("rename")) {
        x->heard->push_back(std::string("rename ") + static_cast<t_symbol *>(data)->s_name);
    } else if (msg == sym("attr_modified") && data) {
        t_symbol *attr = attr_getname(static_cast<t_object *>(data));
        if (attr == sym("parameter_longname") || attr == sym("parameter_shortname"))
            x->heard->push_back(std::string("touched ") + attr->s_name);
    }
}

void rename_heard_free(RenameHeard *x) { delete x->heard; }

t_kivclass *rename_heard_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<RenameHeard>::make<nullptr, rename_heard_free>("hubrenameheard");
        b.addmethod<rename_heard_notify, A_CANT>("notify");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// A load announces a rename once, after its own touch of the name (the
// long-name setter touches it again when the load is done), with the name
// the parameter had before it was asked for the new one: a rename that
// changes nothing announces nothing, and the next one tells the name kept
// since.
TEST_F(ParamHub, ALoadAnnouncesARenameOnceWithTheNameBefore)
{
    t_param_object *p = make({"gain"});
    ASSERT_NE(p, nullptr);
    auto *client = static_cast<RenameHeard *>(object_alloc(rename_heard_class()));
    ASSERT_NE(client, nullptr);
    client->heard = new std::vector<std::string>;
    ASSERT_EQ(object_attach_byptr(client, p), 0);
    using Heard = std::vector<std::string>;
    const struct {
        const char *what;
        std::function<void()> step;
        const char *name;
        Heard heard;
    } steps[] = {
        {"a free name", [&] { object_attr_setsym(p, sym("parameter_longname"), sym("level")); }, "level",
         {"rename gain", "touched parameter_longname"}},
        {"its own name again", [&] { object_attr_setsym(p, sym("parameter_longname"), sym("level")); }, "level",
         {"touched parameter_longname"}},
        {"the first name back", [&] { object_attr_setsym(p, sym("parameter_longname"), sym("gain")); }, "gain",
         {"rename level", "touched parameter_longname"}},
        {"a name another holds",
         [&] {
             ASSERT_NE(make({"other"}), nullptr);
             object_attr_setsym(p, sym("parameter_longname"), sym("other"));
         },
         "other[1]", {"touched parameter_longname", "rename gain", "touched parameter_longname"}},
        {"a reload under the name it has", [&] { p->loaded = 0, param_object_loadfn(p); }, "other[1]", {}},
    };
    for (const auto &s : steps) {
        client->heard->clear();
        s.step();
        EXPECT_EQ(name(p), s.name) << s.what;
        EXPECT_EQ(*client->heard, s.heard) << s.what;
    }
    object_detach_byptr(client, p);
    object_free(client);
}

TEST_F(ParamHub, HostIndicesGoOnlyToAutomatedNumbers)
{
    const Dial dials[] = {
        {"f", PARAM_TYPE_FLOAT, 0}, {"i", PARAM_TYPE_INT, 0},  {"e", PARAM_TYPE_ENUM, 0, "a b c"},
        {"b", PARAM_TYPE_BLOB, 1},  {"file", PARAM_TYPE_FILE, 1}, {"fs", PARAM_TYPE_FLOAT, 1},
        {"fh", PARAM_TYPE_FLOAT, 2}, {"ih", PARAM_TYPE_INT, 2}};
    std::vector<t_param_object *> made;
    for (const Dial &d : dials)
        made.push_back(make(d));
    t_param_hub *x = hub();
    ASSERT_NE(x, nullptr);
    t_atom_long count = -5;
    EXPECT_EQ(call<long>(x, "getparamcount", &count), 0);
    EXPECT_EQ(count, 3);
    // Sorted by order then by name in byte order: e, f, i.
    const char *expected[] = {"e", "f", "i"};
    for (t_atom_long i = 0; i < 3; ++i) {
        const char *text = nullptr;
        EXPECT_EQ(call<long>(x, "getparamname", i, &text), 0);
        EXPECT_STREQ(text, expected[i]);
    }
    for (size_t k = 3; k < made.size(); ++k)
        EXPECT_EQ(made[k]->index, -1) << made[k]->longname->s_name;

    char **names = nullptr;
    int32_t n = -1;
    EXPECT_EQ(call<long>(x, "getparamenumnames", t_atom_long{0}, &names, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[2], "c");
    EXPECT_EQ(call<long>(x, "getparamenumnames", t_atom_long{1}, &names, &n), -1);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(n, 0);

    int32_t type = 7;
    EXPECT_EQ(call<long>(x, "getparamtype", t_atom_long{3}, &type), -1);
    EXPECT_EQ(type, -1) << "an index past the count answers the first value";
    EXPECT_EQ(call<long>(x, "getparamtype", t_atom_long{2}, &type), 0);
    EXPECT_EQ(type, PARAM_TYPE_INT);
}

TEST_F(ParamHub, ModulationModeAndDefaultFollowTheType)
{
    t_param_object *i = make({"i", PARAM_TYPE_INT});
    t_param_object *f = make({"f", PARAM_TYPE_FLOAT});
    t_param_hub *x = hub();
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(count, 2);
    struct Row {
        t_param_object *p;
        long mode;
        int32_t expected;
    };
    for (const Row &r : {Row{i, 3, 0}, Row{i, 4, 4}, Row{f, 3, 3}}) {
        object_attr_setlong(r.p, sym("parameter_modmode"), r.mode);
        int32_t mode = -1;
        call<long>(x, "getparammodmode", r.p->index, &mode);
        EXPECT_EQ(mode, r.expected) << name(r.p) << " mode " << r.mode;
    }
    float def = -1;
    int32_t flag = 0;
    EXPECT_EQ(call<long>(x, "getparamdefault", f->index, &def, &flag), 0);
    EXPECT_EQ(flag, 1);
}

TEST_F(ParamHub, AutomationAppliesAtOnceOrRampsOverTicks)
{
    t_param_object *p = make({"level"});
    t_param_hub *x = hub();
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(count, 1);
    // The present as the hub will read it: read again before each call,
    // since logical time moves on in steps of a few milliseconds while a
    // slow build on a loaded machine works through a call.
    double now = 0;
    auto present = [&] {
        object_getftime(reinterpret_cast<t_object *>(p), &now);
        return now;
    };
    call<long>(x, "setautomationvalue", t_atom_long{0}, 64.0, present(), 0.0, 0.0);
    EXPECT_DOUBLE_EQ(p->automation_value, 64.0) << "a ramp of 0 at the present applies before any tick";
    EXPECT_DOUBLE_EQ(value(p), 64.0);

    call<long>(x, "setautomationvalue", t_atom_long{0}, 200.0, present(), 0.0, 0.0);
    EXPECT_DOUBLE_EQ(p->automation_value, 127.0) << "clipped to the range";

    // A ramp started 10 ms ago over 20 ms: a tick at the present is half way.
    call<long>(x, "setautomationvalue", t_atom_long{0}, 27.0, now - 10, 20.0, 0.0);
    call<long>(x, "setautomationvalue", t_atom_long{0}, 27.0, now - 10, 20.0, 0.0);
    EXPECT_EQ(x->curpending->count, 1) << "marked once however often the host sets it";
    call<long>(x, "tick");
    expect_on_ramp(p, 127, -5, now - 10, now);
    EXPECT_EQ(x->curpending->count, 1) << "a running ramp stays marked";
}

TEST_F(ParamHub, SavedValuesComeBackThroughDictionaryJsonAndBlob)
{
    t_param_object *f = make({"f"});
    t_param_object *s = make({"s", PARAM_TYPE_FLOAT, 1});
    t_param_hub *x = hub();
    object_parameter_value_set(f->owner, 1, nullptr, std::array<double, 1>{42}.data(), 0);
    reinterpret_cast<ParamDial *>(s->owner)->value = 9;
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(call<long>(x, "saveparamstodictionary", d), 0);
    char *json = nullptr;
    EXPECT_EQ(call<long>(x, "saveparamstojson", &json), 0);
    ASSERT_NE(json, nullptr);
    EXPECT_NE(std::string(json).find("\"f\""), std::string::npos);
    char *block = nullptr;
    t_atom_long size = 0;
    EXPECT_EQ(call<long>(x, "getblob", &block, &size), 0);
    std::string blob(block, static_cast<size_t>(size));

    object_parameter_value_set(f->owner, 1, nullptr, std::array<double, 1>{1}.data(), 0);
    reinterpret_cast<ParamDial *>(s->owner)->value = 0;
    EXPECT_EQ(call<long>(x, "restoreparamsfromdictionary", d), 0);
    EXPECT_DOUBLE_EQ(value(f), 42);
    EXPECT_DOUBLE_EQ(value(s), 9);

    object_parameter_value_set(f->owner, 1, nullptr, std::array<double, 1>{1}.data(), 0);
    EXPECT_EQ(call<long>(x, "restoreparamsfromjson", static_cast<const char *>(json)), 0);
    EXPECT_DOUBLE_EQ(value(f), 42);

    reinterpret_cast<ParamDial *>(s->owner)->value = 0;
    EXPECT_EQ(call<long>(x, "setblob", blob.data(), static_cast<t_atom_long>(blob.size())), 0);
    EXPECT_DOUBLE_EQ(value(s), 9);
    sysmem_freeptr(json);
    object_free(d);
}

TEST_F(ParamHub, IntBlobValuesRoundHalfAwayFromZero)
{
    t_param_object *i = make({"i", PARAM_TYPE_INT, 1});
    object_attr_setfloat(i, sym("parameter_mmin"), -10);
    t_param_hub *x = hub();
    call<long>(x, "gather", t_atom_long{0});
    call<long>(x, "swap");
    for (auto [given, expected] : {std::pair{2.5, 3.0}, std::pair{-2.5, -3.0}}) {
        std::string text = "{ \"i\" : " + std::to_string(given) + " }";
        call<long>(x, "setblob", text.c_str(), static_cast<t_atom_long>(text.size()));
        EXPECT_DOUBLE_EQ(value(i), expected) << given;
    }
}

TEST_F(ParamHub, DamagedInputRestoresNothing)
{
    t_param_object *f = make({"f"});
    t_param_hub *x = hub();
    object_parameter_value_set(f->owner, 1, nullptr, std::array<double, 1>{5}.data(), 0);
    const char *texts[] = {"", "{", "[1,2]", "{\"f\": [", "\x01\xff{}"};
    for (const char *t : texts) {
        EXPECT_EQ(call<long>(x, "restoreparamsfromjson", t), -1) << t;
        EXPECT_EQ(call<long>(x, "setblob", t, static_cast<t_atom_long>(std::strlen(t))), 0);
    }
    EXPECT_DOUBLE_EQ(value(f), 5);

    SyslogCapture log;
    call<void>(x, "endrestore");
    EXPECT_TRUE(log.contains("param_hub_endrestore called without begin: THIS IS BAD\n"));
    EXPECT_DOUBLE_EQ(value(f), 5);
}

TEST_F(ParamHub, ANestedBeginGivesOneSecondPassAndAThirdIsRefused)
{
    make({"f"});
    t_param_hub *x = hub();
    call<long>(x, "getparamcount", std::array<t_atom_long, 1>{}.data());
    SyslogCapture log;
    call<void>(x, "beginrestore");
    call<void>(x, "beginrestore");
    EXPECT_EQ(x->recursion, 1);
    call<void>(x, "endrestore");
    EXPECT_EQ(x->recursion, 0);
    EXPECT_EQ(x->restore, nullptr);
    EXPECT_FALSE(log.contains("param hub restore -- recursive restore: THIS IS BAD\n"));
}

TEST_F(ParamHub, TheParametersEntrySortsPathKeysByBytes)
{
    EXPECT_LT(jpatcher_string_cmpfn("box10", "box2"), 0);
    EXPECT_LT(jpatcher_string_cmpfn("box", "box2"), 0);
    EXPECT_EQ(jpatcher_string_cmpfn("a", "a"), 0);
    EXPECT_LT(jpatcher_string_cmpfn("B", "a"), 0);
}

TEST_F(ParamHub, HostThreadsAutomateWhileTheMainThreadGathers)
{
    std::vector<t_param_object *> made;
    for (int k = 0; k < 8; ++k)
        made.push_back(make({("p" + std::to_string(k)).c_str()}));
    t_param_hub *x = hub();
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(count, 8);
    std::atomic<bool> stop{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t)
        hosts.emplace_back([&, t] {
            for (int n = 0; !stop.load(); ++n) {
                param_hub_set_automation_value_imp(x, (n + t) % 8, 1, n % 128, 0, n % 3, 0);
                param_hub_setmodulationvalue(x, (n + t) % 8, 0, 0, 0, 0);
            }
        });
    std::thread ticker([&] {
        while (!stop.load())
            param_hub_tick(x);
    });
    // The main thread gathers and swaps meanwhile: each swap retires the
    // set the hosts were reading.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until)
        param_hub_gather_and_swap(x);
    stop.store(true);
    for (std::thread &h : hosts)
        h.join();
    ticker.join();
    // Afterwards a ramp still lands where it says.
    double now = 0;
    object_getftime(reinterpret_cast<t_object *>(made[0]), &now);
    call<long>(x, "setautomationvalue", made[0]->index, 100.0, now, 0.0, 0.0);
    call<long>(x, "tick");
    EXPECT_DOUBLE_EQ(made[0]->automation_value, 100.0);
    object_getftime(reinterpret_cast<t_object *>(made[0]), &now);
    call<long>(x, "setautomationvalue", made[0]->index, 50.0, now - 5, 10.0, 0.0);
    call<long>(x, "tick");
    expect_on_ramp(made[0], 100, -5, now - 5, now);
    for (t_param_object *p : made)
        EXPECT_GE(p->index, 0);
}

TEST_F(ParamHub, AFullGatherIndexesOnlyWhatItCounted)
{
    // A host's device: the hub waits for the host's own swap after a
    // "pupdate" and leaves out parameters the top level added meanwhile.
    t_object *device = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
    object_obex_storeflags(patcher_.get(), sym("##plugdevice##"), device, HASHTAB_FLAG_DATA);
    make({"a"});
    t_param_hub *x = hub();
    x->plugdevice = device;
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(count, 1);
    t_param_object *added = make({"b"});
    ASSERT_EQ(added->index, -1);
    object_notify(patcher_.get(), sym("pupdate"), nullptr);
    call<long>(x, "getparamcount", &count);
    EXPECT_EQ(count, 1) << "nothing changes for the host before its swap";
    call<void>(x, "swap");
    call<long>(x, "getparamcount", &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(added->index, -1) << "the swap indexes exactly what the gather counted";
    x->plugdevice = nullptr;
    object_obex_chuck(patcher_.get(), sym("##plugdevice##"));
    object_free(device);
}

TEST_F(ParamHub, TheParametersEntryHoldsNamesByPathInByteOrder)
{
    std::vector<t_param_object *> made;
    for (int k = 0; k < 11; ++k)
        made.push_back(make({("n" + std::to_string(k)).c_str()}));
    t_param_hub *x = hub();
    t_dictionary *d = dictionary_new();
    call<long>(x, "appendtodictionary", d);
    t_dictionary *entry = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("parameters"), reinterpret_cast<t_object **>(&entry)), 0);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(entry, &n, &keys);
    ASSERT_EQ(n, 12);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i)
        names.push_back(keys[i]->s_name);
    dictionary_freekeys(entry, n, keys);
    EXPECT_EQ(names.back(), "inherited_shortname");
    names.pop_back();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << names[0] << " " << names[1];
    EXPECT_NE(std::find(names.begin(), names.end(), "obj-10"), names.end());

    // Read back as a load would: each box's names once, short names empty.
    call<long>(x, "restorefromdictionary", entry);
    t_dictionary *overrides = nullptr;
    auto *first = call<t_atomarray *>(x, "getcachedvalsforboxpath", sym("obj-10"), &overrides);
    ASSERT_NE(first, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(first, &ac, &av);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getsym(av + 1), sym(""));
    EXPECT_EQ(call<t_atomarray *>(x, "getcachedvalsforboxpath", sym("obj-10"), &overrides), nullptr);
    object_free(first);
    object_free(d);
}

TEST_F(ParamHub, AReplacementInUseIsReportedAndTakesTheIndex)
{
    t_param_object *a = make({"a"});
    t_param_hub *x = hub();
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(a->index, 0);
    // A second parameter put into the registry under the same name, the
    // entry's first holder kept alive.
    t_param_object *b = make({"b"});
    t_hashtab *reg = param_hub_registry(x);
    hashtab_chuckkey(reg, b->longname);
    b->longname = a->longname;
    hashtab_store_safe(reg, a->longname, b);
    EXPECT_EQ(b->index, 0);
    EXPECT_EQ(sink_.texts(1), std::vector<std::string>{"attempting to replace a non-bogus object in param_hub_add_parameter!"});
    const char *text = nullptr;
    call<long>(x, "getparamname", t_atom_long{0}, &text);
    hashtab_chuckkey(reg, a->longname);
}

// The hub finds a member by name without reading every member: a member
// renamed behind the registry's back must still be found by its new name.
TEST_F(ParamHub, AMemberRenamedInPlaceIsFoundByItsNewName)
{
    t_param_object *a = make({"a"});
    t_param_object *b = make({"b"});
    t_param_hub *x = hub();
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(a->index, 0);
    make({"c"});  // the hub reads its members' names once more
    param_object_set_longname(a, sym("z"));
    t_hashtab *reg = param_hub_registry(x);
    hashtab_chuckkey(reg, b->longname);
    param_object_set_longname(b, sym("z"));
    hashtab_store_safe(reg, sym("z"), b);
    EXPECT_EQ(b->index, 0) << "b took the place of the member it found";
    EXPECT_EQ(sink_.texts(1), std::vector<std::string>{"attempting to replace a non-bogus object in param_hub_add_parameter!"});
    hashtab_chuckkey(reg, sym("z"));
    hashtab_chuckkey(reg, sym("a"));
}

// A fake host reads a document's parameters headless: five types, three
// visibilities.
TEST_F(ParamHub, AHostReadsALoadedDocumentByIndex)
{
    std::ifstream in(std::filesystem::path(KIV_TESTS_DIR) / "patcher" / "documents" / "param_types.kivpat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    TempTree tree("kivparamhub");
    std::string full = tree.write("param_types.kivpat", text);
    short path = 0;
    char filename[KIV_PATH_CHARS] = {};
    ASSERT_EQ(path_frompathname(full.c_str(), &path, filename), 0);
    t_object *p = fileload(filename, path);
    ASSERT_NE(p, nullptr);
    t_param_hub *x = param_hub_cast(jpatcher_gethub(p, 0));
    ASSERT_NE(x, nullptr);
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(count, 3);
    struct Row {
        const char *name;
        int32_t type;
        float lo, hi;
    };
    const Row rows[] = {{"e", PARAM_TYPE_ENUM, 0, 2}, {"f", PARAM_TYPE_FLOAT, 0, 127}, {"i", PARAM_TYPE_INT, 0, 127}};
    for (t_atom_long k = 0; k < 3; ++k) {
        const char *name = nullptr;
        int32_t type = -1;
        float lo = -1, hi = -1, def = -1;
        int32_t flag = 0;
        call<long>(x, "getparamname", k, &name);
        call<long>(x, "getparamtype", k, &type);
        call<long>(x, "getparamvaluerange", k, &lo, &hi);
        call<long>(x, "getparamdefault", k, &def, &flag);
        EXPECT_STREQ(name, rows[k].name);
        EXPECT_EQ(type, rows[k].type) << name;
        EXPECT_EQ(lo, rows[k].lo) << name;
        EXPECT_EQ(hi, rows[k].hi) << name;
        EXPECT_EQ(def, 0.0f) << name;
        EXPECT_EQ(flag, 1) << name;
    }
    char **names = nullptr;
    int32_t n = 0;
    EXPECT_EQ(call<long>(x, "getparamenumnames", t_atom_long{0}, &names, &n), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::vector<std::string>(names, names + 3), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(call<long>(x, "getparamenumnames", t_atom_long{1}, &names, &n), -1);
    EXPECT_EQ(call<t_atom_long>(x, "api_getparamcount"), 6) << "Float, Int and Enum, whatever their visibility";
    object_free(p);
}

// Values set through the hub as the parameter family's own rules say.
TEST_F(ParamHub, ValuesReachTheHubAndTheObjectAsTheParameterShapesThem)
{
    t_param_object *curve = make({"curve"});
    object_attr_setfloat(curve, sym("parameter_mmax"), 1);
    object_attr_setfloat(curve, sym("parameter_exponent"), 2);
    t_param_object *steps = make({"steps", PARAM_TYPE_INT});
    object_attr_setfloat(steps, sym("parameter_mmax"), 10);
    t_param_object *mod = make({"mod"});
    object_attr_setlong(mod, sym("parameter_modmode"), PARAM_MOD_ABSOLUTE);
    t_param_hub *x = hub();
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(count, 3);

    double v = 0.25;
    object_parameter_value_set(curve->owner, 1, nullptr, &v, 0);
    EXPECT_DOUBLE_EQ(curve->automation_value, 0.5);
    EXPECT_DOUBLE_EQ(value(curve), 0.25);

    double normalised = 0.55;
    object_parameter_value_set(steps->owner, 0, &normalised, nullptr, 0);
    EXPECT_DOUBLE_EQ(value(steps), 6);

    v = 10;
    object_parameter_value_set(mod->owner, 1, nullptr, &v, 0);
    double now = 0;
    object_getftime(reinterpret_cast<t_object *>(mod), &now);
    call<long>(x, "setmodulationvalue", mod->index, 0.5, now, 0.0, 0.0);
    call<long>(x, "tick");
    EXPECT_DOUBLE_EQ(value(mod), 10.5);
}

// An object that replaces a placeholder of state 2 outside a load takes
// back its saved state; a created object gets its initial value.
TEST_F(ParamHub, APlaceholderHandsItsStateToItsReplacement)
{
    t_param_object *old = make({"shape", PARAM_TYPE_ENUM, 0, "x y z"});
    ASSERT_NE(old, nullptr);
    t_param_hub *x = hub();
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    t_object *box = param_owner_box(old->owner);
    object_free(box);
    ASSERT_EQ(old->bogus, 2);
    t_param_object *again = make({"shape"});
    EXPECT_EQ(name(again), "shape");
    EXPECT_EQ(again->type, PARAM_TYPE_ENUM);
    EXPECT_EQ(again->enum_count, 3);
    call<long>(x, "getparamcount", &count);
    EXPECT_EQ(count, 1);

    t_object *fresh = jbox_get_object(objectbox(patcher_.get(), "hubdial"));
    object_attr_setlong(fresh, sym("parameter_enable"), 1);
    auto *p = param_object_cast(object_parameter_getparameter(fresh));
    // Switched on in a running patcher, it has joined its hub already:
    // enabling its initial value takes the current value, which the value
    // given next replaces; its next load (a new name) applies it.
    object_attr_setfloat(p, sym("parameter_speedlim"), 0);
    object_attr_setlong(p, sym("parameter_initial_enable"), 1);
    set_text(reinterpret_cast<t_object *>(p), "parameter_initial", "33");
    object_attr_setsym(p, sym("parameter_longname"), sym("fresh"));
    EXPECT_DOUBLE_EQ(reinterpret_cast<ParamDial *>(fresh)->value, 33);
}

// A host's device that records what the hub tells it.
struct FakeDevice {
    t_object ob;
    std::vector<std::string> *heard;
};

void fakedevice_focus(FakeDevice *x, t_atom_long index) { x->heard->push_back("focus " + std::to_string(index)); }
void fakedevice_selected(FakeDevice *x, t_atom_long index)
{
    x->heard->push_back("deviceselected " + std::to_string(index));
}
t_kiv_err fakedevice_state(FakeDevice *, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac == 1 && rv)
        atom_setlong(rv, 10 + atom_getlong(av));
    return 0;
}
t_kiv_err fakedevice_fileref(FakeDevice *x, t_symbol *, long ac, t_atom *av, t_atom *)
{
    x->heard->push_back("fileref_changed " + atoms_text(ac, av));
    return 0;
}
void *fakedevice_new()
{
    auto *x = static_cast<FakeDevice *>(object_alloc(class_getifloaded(gensym("nobox"), gensym("hubfakedevice"))));
    if (x)
        x->heard = new std::vector<std::string>;
    return x;
}
void fakedevice_free(FakeDevice *x) { delete x->heard; }

FakeDevice *fakedevice()
{
    if (!class_getifloaded(gensym("nobox"), gensym("hubfakedevice"))) {
        auto b = classbuild<FakeDevice>::make<fakedevice_new, fakedevice_free, A_CANT>("hubfakedevice");
        b.addmethod<fakedevice_focus, A_CANT>("focus");
        b.addmethod<fakedevice_selected, A_CANT>("deviceselected");
        b.addmethod<fakedevice_state>("getparameterstate");
        b.addmethod<fakedevice_fileref>("fileref_changed");
        b.registerclass("nobox");
    }
    return static_cast<FakeDevice *>(object_new(gensym("nobox"), gensym("hubfakedevice")));
}

// What the hub answers and tells when there is nothing to find.
TEST_F(ParamHub, QueriesWithoutAMatchAnswerTheirFirstValues)
{
    t_param_object *hidden = make({"h", PARAM_TYPE_FLOAT, 2});
    t_param_object *shown = make({"s"});
    t_param_hub *x = hub();
    FakeDevice *device = fakedevice();
    x->plugdevice = &device->ob;
    t_atom_long count = 0;
    call<long>(x, "getparamcount", &count);
    call<long>(x, "swap");
    ASSERT_EQ(shown->index, 0);

    call<void>(x, "wantsfocus", hidden);
    call<void>(x, "wantsfocus", shown);
    EXPECT_EQ(*device->heard, (std::vector<std::string>{"deviceselected 0", "focus 0"}));
    EXPECT_EQ(hidden->focus, 0) << "the focus moved on";

    t_atom_long index = 7;
    EXPECT_EQ(call<long>(x, "getremoteindex", sym("obj-99"), &index), 0);
    EXPECT_EQ(index, -1);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(call<long>(x, "getparaminfobyname", sym("nothing"), &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(call<long>(x, "getparaminfobyname", sym("s"), &ac, &av), 0);
    EXPECT_EQ(atoms_text(ac, av), "min 0. max 127. units ");
    sysmem_freeptr(av);
    double v = -1;
    EXPECT_EQ(call<long>(x, "getparamvaluebyname", sym("h"), &v), -1) << "a hidden parameter has no host index";
    x->plugdevice = nullptr;
    object_free(device);
}

// A File parameter given a new path tells the host of the hub's device,
// once, with its long name and the path; other parameters and a hub
// without a device tell nothing.
TEST_F(ParamHub, ANewFilePathIsToldToTheDevicesHost)
{
    t_param_object *file = make({"sample", PARAM_TYPE_FILE});
    t_param_object *blob = make({"state", PARAM_TYPE_BLOB});
    t_param_hub *x = hub();
    param_hub_gather_and_swap(x);
    FakeDevice *device = fakedevice();
    auto set_path = [](t_param_object *p, const char *path) {
        object_attr_setsym(p, sym("parameter_fileref_path"), sym(path));
    };
    set_path(file, "/no/device.wav");
    x->plugdevice = &device->ob;
    set_path(file, "/sounds/a.wav");
    set_path(blob, "/sounds/b.wav");
    EXPECT_EQ(*device->heard, std::vector<std::string>{"fileref_changed sample /sounds/a.wav"});
    EXPECT_EQ(file->fileref_path, sym("/sounds/a.wav"));
    x->plugdevice = nullptr;
    object_free(device);
}

TEST_F(ParamHub, ATickWithoutHostParametersDoesNothing)
{
    t_param_object *stored = make({"st", PARAM_TYPE_FLOAT, 1});
    t_param_hub *x = hub();
    t_atom_long count = -1;
    call<long>(x, "getparamcount", &count);
    ASSERT_EQ(count, 0);
    stored->automation_ramp = param_ramp{1, 0, 100};
    x->curpending->entries[stored->position.load()] = param_hub_pending_entry{stored, 1};
    x->curpending->count = 1;
    double before = stored->automation_value;
    call<long>(x, "tick");
    EXPECT_EQ(stored->automation_value, before);
    EXPECT_EQ(x->curpending->count, 1);
}

TEST_F(ParamHub, AfterASwapTheDeviceGivesEachHostParameterItsAutomationState)
{
    FakeDevice *device = fakedevice();
    object_obex_storeflags(patcher_.get(), sym("##plugdevice##"), &device->ob, HASHTAB_FLAG_DATA);
    t_param_object *a = make({"a"});
    t_param_object *b = make({"b"});
    t_param_hub *x = hub();
    x->plugdevice = &device->ob;
    a->device_cached = b->device_cached = 0;
    param_hub_gather_and_swap(x);
    param_hub_gather_automation_state(x);
    EXPECT_EQ(a->automation_state, 10);
    EXPECT_EQ(b->automation_state, 11);
    x->plugdevice = nullptr;
    object_obex_chuck(patcher_.get(), sym("##plugdevice##"));
    object_free(device);
}

// A host parameter that loads again (renamed) asks the partner device its
// hub holder keeps for its automation state, and keeps that device for the
// host calls.
TEST_F(ParamHub, ALoadAsksTheHoldersDeviceForTheAutomationState)
{
    FakeDevice *device = fakedevice();
    object_obex_storeflags(patcher_.get(), sym("##plugdevice##"), &device->ob, HASHTAB_FLAG_DATA);
    t_param_object *a = make({"a"});
    t_param_hub *x = hub();
    param_hub_gather_and_swap(x);
    ASSERT_EQ(a->index, 0);
    a->device_cached = 0;
    a->device = nullptr;
    a->automation_state = 0;
    object_attr_setsym(a, sym("parameter_longname"), sym("a2"));
    EXPECT_EQ(a->automation_state, 10);
    EXPECT_EQ(param_object_get_plugdevice(a), &device->ob);
    object_obex_chuck(patcher_.get(), sym("##plugdevice##"));
    object_free(device);
}

TEST_F(ParamHub, PruningRemovesOnlyTheRecordsOfDeletedObjects)
{
    t_param_object *kept = make({"kept"});
    t_param_object *gone = make({"gone"});
    t_param_object *off = make({"off"});
    t_param_hub *x = hub();
    object_attr_setlong(off->owner, sym("parameter_enable"), 0);
    ASSERT_EQ(off->bogus, 1);
    object_free(param_owner_box(gone->owner));
    ASSERT_EQ(gone->bogus, 2);
    t_hashtab *reg = param_hub_registry(x);
    EXPECT_EQ(hashtab_getsize(reg), 3);
    // The reverse table keys each parameter by its address as "%p" writes
    // it: the key the load stored is the one a freed parameter takes out.
    auto *reverse = reinterpret_cast<t_hashtab *>(param_object_patcher_to_hashtab_name(patcher_.get())->s_thing);
    ASSERT_NE(reverse, nullptr);
    auto key_of = [](t_param_object *p) {
        char key[40];
        std::snprintf(key, sizeof key, "%p", static_cast<void *>(p));
        return sym(key);
    };
    t_symbol *gone_key = key_of(gone);
    t_symbol *held = nullptr;
    EXPECT_EQ(hashtab_lookupsym(reverse, key_of(kept), &held), 0);
    EXPECT_EQ(held, sym("kept"));
    EXPECT_EQ(hashtab_lookupsym(reverse, gone_key, &held), 0);
    call<void>(x, "gather", t_atom_long{0});
    call<void>(x, "swap");
    void *v = nullptr;
    EXPECT_EQ(hashtab_getsize(reg), 2);
    EXPECT_NE(hashtab_lookup(reg, sym("gone"), &v), 0) << "the deleted object's record was pruned (and freed)";
    EXPECT_NE(hashtab_lookupsym(reverse, gone_key, &held), 0) << "the freed parameter's reverse key went with it";
    EXPECT_EQ(hashtab_lookup(reg, sym("off"), &v), 0) << "a parameter switched off stays";
    EXPECT_EQ(call<t_atom_long>(x, "hasparameters"), 1);
    EXPECT_EQ(kept->bogus, 0);
}

// The hub counts its registry's names for the loads' search instead of
// walking every slot; whatever changes the registry, by a load or by
// anyone else, the count must stay the table's.
TEST_F(ParamHub, TheHubsCountOfNamesFollowsEveryChangeOfItsRegistry)
{
    t_param_object *first = make({"gain"});
    ASSERT_NE(first, nullptr);
    t_param_hub *x = hub();
    ASSERT_NE(x, nullptr);
    t_hashtab *reg = param_hub_registry(x);
    ASSERT_NE(reg, nullptr);
    std::vector<t_param_object *> made{first};
    auto dial = [&](const char *name) {
        made.push_back(make({name}));
        return made.back();
    };
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"loads of one stem", [&] { dial("gain"), dial("gain"), dial("gain[1]"); }},
        {"a rename", [&] { object_attr_setsym(made[1], sym("parameter_longname"), sym("renamed")); }},
        {"a reload under its own name", [&] { made[2]->loaded = 0, param_object_loadfn(made[2]); }},
        {"a box deleted, its placeholder kept", [&] { object_free(param_owner_box(made[3]->owner)); }},
        {"the placeholder's replacement", [&] { dial("gain[2]"); }},
        {"a parameter switched off", [&] { object_attr_setlong(made[0]->owner, sym("parameter_enable"), 0); }},
        {"pruning", [&] { call<void>(x, "gather", t_atom_long{0}), call<void>(x, "swap"); }},
        {"a store of a new key by someone else", [&] { hashtab_storeflags(reg, sym("stranger"), nullptr, HASHTAB_FLAG_DATA); }},
        {"a load after it", [&] { dial("gain"); }},
        {"a store over a key held", [&] { hashtab_storeflags(reg, sym("stranger"), sym("x"), HASHTAB_FLAG_DATA); }},
        {"a removal by someone else", [&] { hashtab_chuckkey(reg, sym("stranger")); }},
        {"more loads", [&] { dial("gain"), dial("vol"), dial("gain"); }},
    };
    for (const auto &[what, step] : steps) {
        step();
        EXPECT_EQ(param_hub_registry_size(x, reg), hashtab_getsize(reg)) << "after " << what;
    }
    std::vector<std::string> names;
    std::string all;
    for (size_t i = 0; i < made.size(); ++i)
        // made[3], the placeholder, went when its replacement loaded.
        if (i != 3 && made[i] && made[i]->bogus == 0)
            names.push_back(name(made[i])), all += name(made[i]) + " ";
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "two parameters share a name: " << all;
}

TEST_F(ParamHub, TheHubHolderRemovesHubsMadeInItsSubpatchers)
{
    t_object *sub = jbox_get_object(objectbox(patcher_.get(), "p inner"));
    ASSERT_NE(sub, nullptr);
    t_param_hub *inner = parameter_get_hub_for_patcher(sub, 1);
    ASSERT_NE(inner, nullptr) << "a hub made for a subpatcher, as a load may";
    t_param_hub *top = param_hub_cast(jpatcher_gethub(sub, 1));
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top, inner) << "a subpatcher's parameters go to the holder's hub";
    // As if the holder's hub had been made while its file loaded.
    top->created_outside_load = 0;
    object_notify(patcher_.get(), sym("loadbang_start"), nullptr);
    t_object *left = nullptr;
    EXPECT_NE(object_obex_lookup(sub, sym("_parameter_hub"), &left), 0);
    EXPECT_EQ(param_hub_cast(jpatcher_gethub(patcher_.get(), 0)), top) << "the holder's hub stays";
}

// A subpatcher that becomes a device's patcher holds the hub of its own
// parameters: a parameter loaded again there leaves the hub it joined, and
// its hub and device are the new holder's.
TEST_F(ParamHub, AParameterWhosePatcherMovesUnderAnotherHolderFollowsIt)
{
    t_object *sub = jbox_get_object(objectbox(patcher_.get(), "p inner"));
    ASSERT_NE(sub, nullptr);
    t_param_object *q = make({"q"}, sub);
    ASSERT_NE(q, nullptr);
    t_param_hub *top = hub();
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(param_object_get_hub(q), &top->ob);
    EXPECT_EQ(param_object_get_plugdevice(q), nullptr);

    FakeDevice *device = fakedevice();
    object_obex_storeflags(sub, sym("##plugdevice##"), &device->ob, HASHTAB_FLAG_DATA);
    ASSERT_EQ(jpatcher_get_hubholder(sub), sub);
    // The next preparation of the tree (which tells each patcher, the
    // holder the parameter is attached to among them).
    object_notify(sub, sym("loadbang_parameter"), nullptr);
    object_notify(patcher_.get(), sym("loadbang_parameter"), nullptr);
    t_param_hub *own = param_hub_cast(jpatcher_gethub(sub, 0));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, top);
    EXPECT_EQ(param_object_get_hub(q), &own->ob);
    EXPECT_EQ(param_object_get_plugdevice(q), &device->ob);
    void *held = nullptr;
    EXPECT_EQ(hashtab_lookup(param_hub_registry(own), sym("q"), &held), 0);
    EXPECT_EQ(held, q);
    EXPECT_NE(hashtab_lookup(param_hub_registry(top), sym("q"), &held), 0) << "the old hub lists it no more";
    object_obex_chuck(sub, sym("##plugdevice##"));
    object_free(device);
}

TEST_F(ParamHub, ARampMovesOnlyWithTimeAndEndsOnItsTarget)
{
    t_param_object *p = make({"r"});
    p->automation_value = 0;
    p->automation_ramp = param_ramp{2, 10, 20};  // 0 to 40 from 10 ms to 30 ms
    struct Row {
        double at, expected;
    };
    for (const Row &r : {Row{10, 0}, Row{5, 0}, Row{15, 10}, Row{15, 10}, Row{30, 40}, Row{50, 40}}) {
        param_object_tick(p, 0, r.at);
        EXPECT_DOUBLE_EQ(p->automation_value, r.expected) << "at " << r.at;
    }
    EXPECT_EQ(p->automation_ramp.increment, 0) << "the ramp ended";
}

// A step within the speed limit of the last one waits for the parameter's
// clock; a parameter freed with its clock set leaves nothing to fire.
TEST_F(ParamHub, ASpeedLimitHoldsAStepBackUntilItsClockFires)
{
    t_param_object *p = make({"slow"});
    t_param_object *gone = make({"gone"});
    for (t_param_object *q : {p, gone})
        object_attr_setfloat(q, sym("parameter_speedlim"), 50);
    double now = 0;
    scheduler_gettime(nullptr, &now);
    for (t_param_object *q : {p, gone}) {
        q->automation_value = 0;
        q->last_finish = now - 100;
        q->automation_ramp = param_ramp{64, now, 0};
        param_object_tick(q, 0, now);
        ASSERT_DOUBLE_EQ(value(q), 64.0) << "past the limit: at once";
        q->automation_ramp = param_ramp{-32, now + 10, 0};
        param_object_tick(q, 0, now + 10);
        EXPECT_DOUBLE_EQ(q->automation_value, 32.0);
        EXPECT_DOUBLE_EQ(value(q), 64.0) << "within the limit: held back";
    }
    poll_at(now + 30);
    EXPECT_DOUBLE_EQ(value(p), 64.0) << "the clock waits out the rest of the limit";
    object_free(param_owner_box(gone->owner));
    ASSERT_EQ(gone->bogus, 2);
    call<void>(hub(), "gather", t_atom_long{0});
    call<void>(hub(), "swap");
    void *v = nullptr;
    ASSERT_NE(hashtab_lookup(param_hub_registry(hub()), sym("gone"), &v), 0) << "pruned and freed";
    poll_at(now + 200);
    EXPECT_DOUBLE_EQ(value(p), 32.0) << "the held step arrives when the clock fires";
}

}  // namespace
