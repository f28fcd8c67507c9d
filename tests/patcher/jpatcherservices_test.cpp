// What a patcher answers: showing without a view class, titles, the
// search of boxes, descriptions, hosting questions (hub holder, signal
// chain, accessors), and the arrangement of sets of boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/hashtab.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherfile.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherscript.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "kiv/textfield.h"
#include "patcher/drawinghooks.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Turns symbols into their names and other atoms into decimal text, so a list that mixes ids and
// counts can be compared as strings.
std::vector<std::string> syms_of(long ac, t_atom *av)
{
    std::vector<std::string> out;
    for (long i = 0; i < ac; ++i)
        out.push_back(atom_gettype(av + i) == A_SYM ? atom_getsym(av + i)->s_name
                                                    : std::to_string(atom_getlong(av + i)));
    return out;
}

// The box list holds ids. The patcher list holds pairs, a patcher id followed by the number of
// matches in it, so its length is twice the number of patchers.
struct Found {
    std::vector<std::string> boxes, patchers;
};

// The caller owns both arrays the search returns. They are copied into strings before being freed,
// so the result does not depend on them.
Found find(t_object *p, const char *pattern, long flags)
{
    long n = 0, pn = 0;
    t_atom *boxes = nullptr, *patchers = nullptr;
    EXPECT_EQ(jpatcher_find(p, pattern, flags, &n, &boxes, &pn, &patchers), 0);
    Found f{syms_of(n, boxes), syms_of(pn, patchers)};
    sysmem_freeptr(boxes);
    sysmem_freeptr(patchers);
    return f;
}

std::string id_of(t_object *box) { return jbox_get_id(box)->s_name; }

class Services : public testing::Test {
protected:
    void SetUp() override
    {
        // Three of the names contain "find" in differing case and the fourth does not, which lets
        // the search tests tell folded, exact and whole matches apart.
        for (const char *c : {"testfind", "TestFindX", "findme", "testadd"})
            adder_class(c);
    }
    Patcher p_;
};

TEST_F(Services, ShowingWithoutAViewClassDoesNothing)
{
    ConsoleSink sink;
    for (const char *msg : {"vis", "front", "frontnocheck"})
        object_method_typed(p_, gensym(msg), 0, nullptr, nullptr);
    t_atom one = along(1);
    for (const char *msg : {"fullscreen", "topmost"})
        object_method_typed(p_, gensym(msg), 1, &one, nullptr);
    t_atom av[2] = {asym("title"), along(1)};
    object_method_typed(p_, gensym("view"), 2, av, nullptr);
    // Gives work put off to the main thread its chance to run first. Otherwise a window opened
    // late could slip past the checks below.
    kiv_host_serve(-1);
    EXPECT_EQ(jpatcher_getfirstview(p_), nullptr);
    EXPECT_EQ(jpatcher_getview(p_, 4), nullptr);
    EXPECT_EQ(object_method(p_, gensym("makeview"), nullptr), nullptr);
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(Services, WindowTitleNamesAndColours)
{
    // Starts at -1, so the 0 and the 1 checked below must both have been written by the call.
    long fromtitle = -1;
    object_method(p_, gensym("setname"), gensym("named"));
    EXPECT_EQ(jpatcher_get_windowtitle(p_, &fromtitle), gensym("named"));
    EXPECT_EQ(fromtitle, 0);
    // Once set, the title takes precedence over the name. The inspector title below is still built
    // from the name, which is why it reads "named inspector".
    object_method(p_, gensym("settitle"), gensym("Titled"));
    EXPECT_EQ(jpatcher_get_windowtitle(p_, &fromtitle), gensym("Titled"));
    EXPECT_EQ(fromtitle, 1);
    t_symbol *title = nullptr;
    object_method(p_, gensym("inspector_title"), &title);
    EXPECT_EQ(title, gensym("named inspector"));

    // Values from 0 to 255 are scaled to the range 0 to 1: 255 gives 1 and 51 / 255 gives 0.2. The
    // blue that is not given becomes 0, and the alpha is 1.
    t_atom rgb[2] = {along(255), along(51)};
    object_method_typed(p_, gensym("brgb"), 2, rgb, nullptr);
    EXPECT_EQ(attr_text(p_, "locked_bgcolor"), "1. 0.2 0. 1.");
    t_jrgba c{};
    ASSERT_EQ(object_attr_getcolor(p_, gensym("locked_bgcolor"), &c), 0);
    EXPECT_DOUBLE_EQ(c.green, 0.2);
    EXPECT_NE(object_attr_getcolor(p_, gensym("name"), &c), 0) << "not four values";
    // Three values are refused as a whole. The green of 0.2 read earlier must survive, so nothing
    // may be stored before the count has been checked.
    t_atom three[3] = {afloat(0.5), afloat(0.5), afloat(0.5)};
    EXPECT_EQ(jrgba_attr_set(&c, 3, three), -1);
    EXPECT_DOUBLE_EQ(c.green, 0.2) << "unchanged";
    t_jrgba grey{0.5, 0.5, 0.5, 1};
    ASSERT_EQ(object_attr_setcolor(p_, gensym("locked_bgcolor"), &grey), 0);
    EXPECT_EQ(attr_text(p_, "locked_bgcolor"), "0.5 0.5 0.5 1.");
}

TEST_F(Services, FindByClassTextAndName)
{
    t_object *a = objectbox(p_, "testfind 1");
    t_object *b = objectbox(p_, "TestFindX 2");
    t_object *c = objectbox(p_, "findme 3");
    // Texts past the ASCII letters match byte for byte, folded or not; a
    // text is searched in its first 2,048 bytes.
    t_object *d = objectbox(p_, "testadd \xc3\x9c" "ber END");
    // The class name and its space take 8 bytes and the run of x another 2,100, so "tail" begins
    // beyond the 2,048 bytes searched, while "xxxx" lies within them.
    t_object *e = objectbox(p_, ("testadd " + std::string(2100, 'x') + " tail").c_str());
    jbox_set_varname(a, gensym("Seeker"));
    struct Case {
        const char *pattern;
        long flags;
        std::vector<t_object *> expect;
    };
    // In the flags, 1 searches class names, 2 texts and 4 scripting names; 0x10000 makes case
    // count, and 0x20000 asks for the whole string instead of a part. So "find" with 0x20000 | 1
    // finds nothing, as no class has just that name. An empty pattern matches nothing even with 1,
    // 2 and 4 together. The literals are split after the hex escapes because a following b or B
    // would be read as one more hex digit.
    const Case cases[] = {
        {"FIND", 1, {a, b, c}},
        {"Find", 1 | 0x10000, {b}},
        {"TestFindX", 1 | 0x10000 | 0x20000, {b}},
        {"FINDME", 1 | 0x20000, {c}},
        {"find", 0x20000 | 1, {}},
        {"seek", 4, {a}},
        {"me 3", 2, {c}},
        {"me 3", 1, {}},
        {"", 7, {}},
        {"BER end", 2, {d}},
        {"\xc3\x9c" "BER", 2, {d}},
        {"\xc3\xbc" "ber", 2, {}},
        {"end", 2 | 0x10000, {}},
        {"testadd \xc3\x9c" "ber end", 2 | 0x20000, {d}},
        {"xxxx", 2, {e}},
        {"tail", 2, {}},
    };
    // A search reads each box's text and keeps the layout the box has
    // made of it.
    static long discarded;
    // The counter is static so that the hook, a lambda without captures, can reach it. It is set
    // here because a static keeps its value if the test is repeated in one process.
    discarded = 0;
    textfield_set_discard_hook([](t_object *) { ++discarded; });
    // Both lists are sorted before they are compared, so the test fixes which boxes are found and
    // not in what order.
    for (const Case &k : cases) {
        std::vector<std::string> expect;
        for (t_object *box : {a, b, c, d, e})
            if (std::find(k.expect.begin(), k.expect.end(), box) != k.expect.end())
                expect.push_back(id_of(box));
        Found f = find(p_, k.pattern, k.flags);
        std::sort(f.boxes.begin(), f.boxes.end());
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(f.boxes, expect) << k.pattern << " " << k.flags;
    }
    // The hook is not tied to this patcher, so it is taken out before the test ends.
    textfield_set_discard_hook(nullptr);
    EXPECT_EQ(discarded, 0) << "a search dropped the boxes' text layouts";
    long n = 0;
    t_atom *out = nullptr;
    // A null pattern is an error, unlike the empty one above, which is a valid search without
    // results.
    EXPECT_EQ(jpatcher_find(p_, nullptr, 1, &n, &out, &n, &out), -1);
}

TEST_F(Services, FindCountsSubpatcherMatchesOnce)
{
    t_object *box = objectbox(p_, "p inner");
    // For a "p" box, the object inside it is the subpatcher, so boxes can be made in it directly.
    t_object *sub = jbox_get_object(box);
    ASSERT_NE(sub, nullptr);
    objectbox(sub, "findme 1");
    objectbox(sub, "findme 2");
    objectbox(p_, "findme 0");
    Found f = find(p_, "findme", 1);
    // Only the match in the patcher searched is listed as a box. The two in the subpatcher appear
    // as one pair, its id and the count "2", so the patcher list has two entries for one patcher.
    EXPECT_EQ(f.boxes.size(), 1u);
    ASSERT_EQ(f.patchers.size(), 2u);
    EXPECT_EQ(jpatcher_frompatcherid(gensym(f.patchers[0].c_str())), sub);
    EXPECT_EQ(f.patchers[1], "2");
}

// A user-interface class as plug-ins write one: the box record alone, its
// object field never set (the box is its own object).
struct Dial {
    // The box record comes first, so a pointer to a Dial can be used as a pointer to its box and
    // as an object.
    t_jbox box;
};

// The order matters: the box part is set up before the box is announced as ready. If the setup
// fails, the object is freed and null is returned, so no half-made box gets out. A failed
// allocation skips both steps and returns null as well.
void *dial_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<Dial *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (x && jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    if (x)
        jbox_ready(&x->box);
    return x;
}

void dial_free(Dial *x) { jbox_free(&x->box); }

t_object *dial_make(t_object *patcher, const char *id)
{
    // Registers the class on first use. The box attributes and methods are added to the class
    // before it is registered under "box".
    if (!class_getifloaded(gensym("box"), gensym("finddial"))) {
        auto b = classbuild<Dial>::make<dial_new, dial_free>("finddial");
        jbox_initclass(b.klass(), 0);
        b.registerclass("box");
    }
    // The id is given in the dictionary, for example {"id":"obj-ui"}, so the tests can compare the
    // results with a fixed string.
    return static_cast<t_object *>(
        new_from_json("box", "finddial", patcher, std::string(R"({"id":")") + id + R"("})"));
}

// Such a box is searched like an object box, by its class name and its
// scripting name, in the patcher and below it.
TEST_F(Services, FindVisitsUserInterfaceBoxesThatAreTheirOwnObject)
{
    t_object *ui = dial_make(p_, "obj-ui");
    ASSERT_NE(ui, nullptr);
    // Checks the condition the test rests on: the box record names no object. If it did, the
    // search would take the ordinary path and the test would show nothing new.
    ASSERT_EQ(reinterpret_cast<t_jbox *>(ui)->object, nullptr);
    jbox_set_varname(ui, gensym("level"));
    t_object *sub = jbox_get_object(objectbox(p_, "p inner"));
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(dial_make(sub, "obj-1"), nullptr);
    // The pattern is in capitals and the class name is not, so this match also relies on case
    // being folded.
    Found byclass = find(p_, "FINDDIAL", 1);
    EXPECT_EQ(byclass.boxes, std::vector<std::string>{"obj-ui"});
    // One pair for the subpatcher: its id and the count "1". The size is asserted because the
    // lines below index into the list.
    ASSERT_EQ(byclass.patchers.size(), 2u);
    EXPECT_EQ(jpatcher_frompatcherid(gensym(byclass.patchers[0].c_str())), sub);
    EXPECT_EQ(byclass.patchers[1], "1");
    // The flags ask for the whole scripting name, so "level" must match from end to end.
    EXPECT_EQ(find(p_, "level", 4 | 0x20000).boxes, std::vector<std::string>{"obj-ui"});
}

TEST_F(Services, DescriptionsOfSubpatchersAndAbstractions)
{
    t_object *sub = jbox_get_object(objectbox(p_, "p word"));
    char text[512];
    // Without a file name the patcher is described by its own name. Giving it one, as the next
    // step does, turns the same patcher into an abstraction described by its file.
    jpatcher_getdescription(sub, text, sizeof text);
    EXPECT_STREQ(text, "subpatcher word");
    jpatcher_filename(sub, "abs.kivpat", -1);
    jpatcher_getdescription(sub, text, sizeof text);
    EXPECT_STREQ(text, "abstraction abs.kivpat");
    // The size includes the terminator: 5 bytes leave room for four characters, "abst".
    jpatcher_getdescription(sub, text, 5);
    EXPECT_STREQ(text, "abst");
    // The buffer still holds "abst" at this point, so the empty string shows that the call writes
    // its answer for a top patcher too.
    jpatcher_getdescription(p_, text, sizeof text);
    EXPECT_STREQ(text, "");
}

// ---- Hosting -----------------------------------------------------------------------------------

struct Chain {
    // The log belongs to the test, and the object just points to it. It has to be set right after
    // the allocation, since the class has no constructor to do so.
    t_object ob;
    std::vector<std::string> *log;
};

void chain_ref(Chain *x, t_object *) { x->log->push_back("ref"); }
void chain_deref(Chain *x, t_object *) { x->log->push_back("deref"); }

// The static is filled by a lambda that runs once, so the class is registered a single time
// however many tests ask for it.
t_kivclass *chain_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Chain>::make<nullptr, nullptr>("testchain");
        b.addmethod<chain_ref, A_CANT>("refpatcher");
        b.addmethod<chain_deref, A_CANT>("derefpatcher");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

TEST_F(Services, SignalChainAndHubHolder)
{
    // Nests three levels, p_ around mid around low, so that the questions below have parents to
    // climb.
    t_object *mid = jbox_get_object(objectbox(p_, "p mid"));
    t_object *low = jbox_get_object(objectbox(mid, "p low"));
    std::vector<std::string> log;
    auto *chain = static_cast<Chain *>(object_alloc(chain_class()));
    chain->log = &log;
    EXPECT_EQ(jpatcher_getdspchain(low), nullptr);
    // Setting the chain that is already set takes no second reference, so the log holds one "ref"
    // for the two calls and the later "deref" balances it.
    jpatcher_setdspchain(p_, &chain->ob);
    jpatcher_setdspchain(p_, &chain->ob);
    EXPECT_EQ(log, std::vector<std::string>{"ref"});
    // The chain was set at the top only. The innermost patcher finds it through the patchers
    // around it.
    EXPECT_EQ(jpatcher_getdspchain(low), &chain->ob);
    jpatcher_setdspchain(p_, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"ref", "deref"}));
    // Setting null gave back the reference but did not free the chain. The test made the object
    // and frees it here.
    object_free(chain);

    // No device: the top patcher. Mid and low share one device: mid.
    EXPECT_EQ(jpatcher_get_hubholder(low), p_.get());
    Patcher device;
    // Stored without handing it over: the device is the test's.
    object_obex_storeflags(mid, gensym("##plugdevice##"), device, HASHTAB_FLAG_KEEP);
    object_obex_storeflags(low, gensym("##plugdevice##"), device, HASHTAB_FLAG_KEEP);
    // The holder is the outermost patcher with the same device. The climb stops at mid because p_
    // has no device of its own.
    EXPECT_EQ(jpatcher_get_hubholder(low), mid);
    t_object *got = nullptr;
    object_method(low, gensym("getplugdevice"), &got);
    EXPECT_EQ(got, device.get());
    // The device is a local and is destroyed at the end of the test, before the fixture's
    // patchers. The entries are emptied first so that neither patcher is left pointing at it.
    object_obex_storeflags(mid, gensym("##plugdevice##"), nullptr, HASHTAB_FLAG_KEEP);
    object_obex_storeflags(low, gensym("##plugdevice##"), nullptr, HASHTAB_FLAG_KEEP);
}

TEST_F(Services, Accessors)
{
    // Filled with a letter, so the empty string below must come from the call.
    char text[16] = "x";
    // The size travels as a pointer-sized argument. The extension has 7 characters and needs 8
    // bytes with its terminator, so with 7 nothing is written but an empty string, rather than a
    // cut-off one.
    object_method(p_, gensym("extension"), text, reinterpret_cast<void *>(7));
    EXPECT_STREQ(text, "");
    object_method(p_, gensym("extension"), text, reinterpret_cast<void *>(8));
    EXPECT_STREQ(text, ".kivpat");
    jpatcher_set_locked(p_, 1);
    // Starts at 1, so the 0 must have been written by the call. The answer is 0 even though the
    // patcher was set to locked just before.
    char locked = 1;
    object_method(p_, gensym("getlocked"), &locked);
    EXPECT_EQ(locked, 0);
    t_object *a = objectbox(p_, "testadd");
    t_object *b = objectbox(p_, "testadd");
    long n = 0;
    t_atom *boxes = nullptr;
    // The array lists the boxes in the order of the numbered lookup, and the caller frees it. An
    // index equal to the count gives null.
    ASSERT_EQ(jpatcher_getboxes(p_, &n, &boxes), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getobj(boxes), jpatcher_getnthobject(p_, 0));
    EXPECT_EQ(atom_getobj(boxes + 1), jpatcher_getnthobject(p_, 1));
    EXPECT_EQ(jpatcher_getnthobject(p_, 2), nullptr);
    sysmem_freeptr(boxes);
    // Starts as a real box, so the null afterwards shows that the call sets its answer even when
    // there is nothing to report.
    t_object *vnew = a;
    object_method(p_, gensym("getvnewobj"), &vnew);
    EXPECT_EQ(vnew, nullptr);
    EXPECT_EQ(jpatcher_getjboxfromobj(p_, jbox_get_object(b)), b);
}

// A recorded message that notes when it is invoked and when it goes.
struct Recorded {
    // The object header comes first because the record is handed out and stored as a t_object.
    t_object ob;
    long label;
};

// A static outside the objects, since the entry written when a message is freed must outlive that
// message.
std::vector<std::string> &recorded_log()
{
    static std::vector<std::string> log;
    return log;
}

void recorded_invoke(Recorded *x) { recorded_log().push_back("invoke " + std::to_string(x->label)); }
void recorded_free(Recorded *x) { recorded_log().push_back("free " + std::to_string(x->label)); }

// The object returned is owned by whoever takes it. In the test it goes into the list of held
// messages, and showing the patcher frees it.
t_object *recorded_new(long label)
{
    static t_kivclass *c = [] {
        auto b = classbuild<Recorded>::make<nullptr, recorded_free>("testrecorded");
        b.addmethod<recorded_invoke>("invoke");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *x = static_cast<Recorded *>(object_alloc(c));
    x->label = label;
    return &x->ob;
}

TEST_F(Services, WindowMessagesHeldBeforeAViewAreHeardWhenShown)
{
    recorded_log().clear();
    // The patcher record is opened directly to plant the held messages by hand, in place of window
    // messages arriving before there is a view.
    auto *p = reinterpret_cast<t_jpatcher *>(p_.get());
    p->pendingwindow = linklist_new();
    for (long label : {1, 2, 3})
        linklist_append(p->pendingwindow, recorded_new(label));
    object_method(p_, gensym("vis"));
    EXPECT_EQ(recorded_log(),
              (std::vector<std::string>{"invoke 1", "invoke 2", "invoke 3", "free 1", "free 2", "free 3"}));
    // The list itself is gone as well, so the next "vis" finds nothing to replay.
    EXPECT_EQ(p->pendingwindow, nullptr);
    // Heard once: showing again replays nothing.
    recorded_log().clear();
    object_method(p_, gensym("vis"));
    EXPECT_TRUE(recorded_log().empty());
}

// The object defaults' update, recorded.
std::vector<std::string> &updated()
{
    static std::vector<std::string> log;
    return log;
}

// Stands in for the real update and notes the class name and the attribute, for example "defbox
// label". It changes nothing in the object.
t_kiv_err record_update(t_object *x, t_defaults_change *change)
{
    updated().push_back(std::string(object_classname(x)->s_name) + " " + change->attrname->s_name);
    return KIV_ERR_NONE;
}

TEST_F(Services, DefaultChangesReachBoxesOfTheClassWithANamedDefault)
{
    testbox_class("defbox", 0);
    t_kivclass *c = class_getifloaded(gensym("box"), gensym("defbox"));
    // Gives the class an attribute that carries a "defaultname". Together with the matching class
    // name, this is what lets a change through below.
    class_attr_addattr_parse(c, "label", "defaultname", gensym("symbol"), 0, "none");
    TestBox *box = testbox_new("defbox", p_);
    t_object *adder = objectbox(p_, "testadd");
    ASSERT_TRUE(box && adder);
    t_defaults_change change{};
    change.classname = gensym("defbox");
    change.attrname = gensym("label");
    updated().clear();
    // Nothing is applied until the object defaults install their update.
    jpatcher_box_updatedefaultvalue(&change, ob(box));
    EXPECT_TRUE(updated().empty());
    // From here on the same call that did nothing above reaches the recorder.
    jpatcher_set_defaults_hook(record_update);
    jpatcher_box_updatedefaultvalue(&change, ob(box));
    change.attrname = gensym("value");  // "default", not "defaultname"
    jpatcher_box_updatedefaultvalue(&change, ob(box));
    change.attrname = gensym("label");
    jpatcher_box_updatedefaultvalue(&change, adder);  // another class
    jpatcher_box_updatedefaultvalue(&change, nullptr);
    jpatcher_box_updatedefaultvalue(nullptr, ob(box));
    // The box and the class name now agree, but the attribute is still "label", which the adder's
    // class lacks.
    change.classname = gensym("testadd");
    jpatcher_box_updatedefaultvalue(&change, adder);  // the class has no such attribute
    // Out of the seven calls in this test, just one meets every condition: a hook installed, a
    // change and a box given, the class of the box, and an attribute with a named default.
    EXPECT_EQ(updated(), std::vector<std::string>{"defbox label"});
    // The hook is set without reference to a patcher, so it would still be in place for later
    // tests if it were not removed.
    jpatcher_set_defaults_hook(nullptr);
}

// ---- Arrangement --------------------------------------------------------------------------------

class Arranging : public testing::Test {
protected:
    void SetUp() override { iobox_class(); }
    // Makes a box 40 wide and 20 high at the given place, with one inlet and one outlet, so that
    // boxes can be chained by cords 0 to 0.
    t_object *box(double x, double y)
    {
        char json[200];
        std::snprintf(json, sizeof json, R"({"numinlets":1,"numoutlets":1,"patching_rect":[%g,%g,40,20]})", x, y);
        return ob(iobox_make(p_, json));
    }
    t_rect rect(t_object *b)
    {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        return r;
    }
    Patcher p_;
};

TEST_F(Arranging, MoveBoxesMovesTheBendsBetweenMovedBoxesOnce)
{
    t_object *a = box(0, 0), *b = box(0, 100), *c = box(100, 100);
    t_object *ab = connect(p_, a, 0, b, 0), *ac = connect(p_, a, 0, c, 0);
    set_text(ab, "midpoints", "10 50 20 50");
    set_text(ac, "midpoints", "10 60 20 60");
    // The cord layer keeps the ends straight: the points as they stand.
    ASSERT_EQ(attr_text(ab, "midpoints"), "9.5 50. 9.5 50.");
    ASSERT_EQ(attr_text(ac, "midpoints"), "9.5 60. 109.5 60.");
    // The atoms are the name of the rectangle, the two distances, then the boxes to move. Box c is
    // left out, so the cord from a to c has one moved end and one that stays.
    std::vector<t_atom> av = {asym("patching_rect"), along(10), along(0), aobj(a), aobj(b)};
    // The message returns its error code in a pointer-sized result, so it is cast to an integer
    // before it is compared.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(typedmess(p_, gensym("moveboxes"), 5, av.data())), 0);
    EXPECT_EQ(rect(a).x, 10);
    EXPECT_EQ(rect(b).x, 10);
    EXPECT_EQ(rect(c).x, 100);
    // The bends moved by 10 once, from 9.5 to 19.5. If each moved box carried them along, the cord
    // with two moved ends would show 29.5.
    EXPECT_EQ(attr_text(ab, "midpoints"), "19.5 50. 19.5 50.");
    // Only the end at the moved box follows (the cord layer's straight end).
    EXPECT_EQ(attr_text(ac, "midpoints"), "19.5 60. 109.5 60.");
    // Three atoms: refused, nothing moves.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(typedmess(p_, gensym("moveboxes"), 3, av.data())), -1);
    // The refused message had the same leading atoms but no box, and a is still where the first
    // move left it.
    EXPECT_EQ(rect(a).x, 10);
    // For sizes the two numbers are added to the width and the height: 40 + 5 and 20 + 1.
    std::vector<t_atom> sz = {asym("patching_rect"), along(5), along(1), aobj(c)};
    EXPECT_EQ(object_method_typed(p_, gensym("sizeboxes"), 4, sz.data(), nullptr), 0);
    EXPECT_EQ(rect(c).width, 45);
    EXPECT_EQ(rect(c).height, 21);
}

// How many times the view was told of a change to the cord.
long linenotifies(TestView *v, t_object *cord)
{
    // Compares the cord by its address alone and adds 1 for each matching call, so it counts
    // notices sent since the record was last cleared.
    long n = 0;
    for (const ViewCall &call : *v->calls)
        n += call.msg == "linenotify" && call.x == cord;
    return n;
}

// A moved selection is one batch for the views: each cord of a moved box
// is updated once at the end, however many of its boxes moved, and a move
// inside a caller's bulk update leaves the updates to the caller's finish.
TEST_F(Arranging, AMovedSelectionUpdatesEachOfItsCordsOnce)
{
    t_object *a = box(0, 0), *b = box(0, 100), *c = box(0, 200), *d = box(100, 200);
    t_object *ab = connect(p_, a, 0, b, 0), *bc = connect(p_, b, 0, c, 0), *cd = connect(p_, c, 0, d, 0);
    TestView *v = view_new(p_);
    const auto updates = [&](t_object *cord) { return linenotifies(v, cord); };
    std::vector<t_atom> av = {asym("patching_rect"), along(10), along(0), aobj(a), aobj(b), aobj(c)};
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(typedmess(p_, gensym("moveboxes"), 6, av.data())), 0);
    // The cord from b to c has both ends in the selection and the one from c to d has only one.
    // Each must be reported once, not once for each moved end.
    EXPECT_EQ(updates(ab), 1);
    EXPECT_EQ(updates(bc), 1);
    EXPECT_EQ(updates(cd), 1) << "a cord to a box left in place follows its moved end";
    EXPECT_EQ(rect(c).x, 10);

    // Cleared so that the notices of the first move are not counted again. The same message then
    // has to stay silent until the outer bulk update is finished.
    v->calls->clear();
    jpatcher_beginbulkupdate(p_);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(typedmess(p_, gensym("moveboxes"), 6, av.data())), 0);
    EXPECT_EQ(updates(ab) + updates(bc) + updates(cd), 0) << "the caller's bulk update gathers them";
    jpatcher_finishbulkupdate(p_);
    EXPECT_EQ(updates(ab), 1);
    EXPECT_EQ(updates(bc), 1);
    EXPECT_EQ(updates(cd), 1);
    view_free(v, p_);
}

// A cord follows when either of its ends moved, whether most of the
// boxes moved (the cords are then walked once) or few.
TEST_F(Arranging, ABulkUpdateUpdatesTheCordsOfEitherMovedEnd)
{
    t_object *a = box(0, 0), *b = box(0, 100), *c = box(0, 200), *d = box(100, 200);
    t_object *into = connect(p_, d, 0, c, 0), *from = connect(p_, c, 0, a, 0), *apart = connect(p_, b, 0, d, 0);
    TestView *v = view_new(p_);
    const auto updates = [&](t_object *cord) { return linenotifies(v, cord); };
    // The first round moves three of the four boxes and the second moves one, to cover both ways
    // of finding the cords.
    const std::vector<std::vector<t_object *>> moves = {{a, b, c}, {c}};
    for (const std::vector<t_object *> &moved : moves) {
        v->calls->clear();
        jpatcher_beginbulkupdate(p_);
        for (t_object *x : moved) {
            // Each box is moved by a message of its own, so it is the surrounding bulk update that
            // has to bring the cords down to one notice each.
            std::vector<t_atom> av = {asym("patching_rect"), along(5), along(0), aobj(x)};
            EXPECT_EQ(reinterpret_cast<t_ptr_int>(typedmess(p_, gensym("moveboxes"), 4, av.data())), 0);
        }
        jpatcher_finishbulkupdate(p_);
        EXPECT_EQ(updates(into), 1) << moved.size() << " moved: its destination moved";
        EXPECT_EQ(updates(from), 1) << moved.size() << " moved: its source moved";
        // This cord runs from b to d. Since b moves in the first round only and d in neither, it
        // is reported there and must stay silent in the second.
        EXPECT_EQ(updates(apart), moved.size() == 3 ? 1 : 0) << moved.size() << " moved";
    }
    view_free(v, p_);
}

// The boxes a bulk update gathers: a box freed before its finish is
// forgotten with its cords, and an update opened inside another finishes
// only what moved inside it.
TEST_F(Arranging, ABulkUpdateForgetsAFreedBoxAndNestsByItsOwnMoves)
{
    t_object *a = box(0, 0), *b = box(0, 100), *c = box(0, 200), *d = box(100, 200);
    t_object *ab = connect(p_, a, 0, b, 0), *cd = connect(p_, c, 0, d, 0);
    TestView *v = view_new(p_);
    const auto updates = [&](t_object *cord) { return linenotifies(v, cord); };
    const auto move = [&](t_object *x) {
        std::vector<t_atom> av = {asym("patching_rect"), along(5), along(0), aobj(x)};
        EXPECT_EQ(reinterpret_cast<t_ptr_int>(typedmess(p_, gensym("moveboxes"), 4, av.data())), 0);
    };
    jpatcher_beginbulkupdate(p_);
    move(a);
    jpatcher_beginbulkupdate(p_);
    move(c);
    // Cleared just before the inner finish, so the counts show what that finish alone sends out.
    v->calls->clear();
    jpatcher_finishbulkupdate(p_);
    EXPECT_EQ(updates(cd), 1) << "the inner update finishes its own move";
    EXPECT_EQ(updates(ab), 0) << "the outer update's move waits for the outer finish";
    // A second inner update, still inside the outer one. Its one moved box is freed before it
    // finishes, so the finish must not touch that box.
    jpatcher_beginbulkupdate(p_);
    move(b);
    object_free(b);
    v->calls->clear();
    // The first call closes the inner update and the second the outer one. Each begin needs its
    // own finish.
    jpatcher_finishbulkupdate(p_);
    jpatcher_finishbulkupdate(p_);
    // The move of c was already dealt with by the first inner finish, so the outer one must not
    // report its cord again. The cord from a to b went with b, so its pointer is not used any
    // more.
    EXPECT_EQ(updates(cd), 0);
    EXPECT_EQ(linklist_getsize(jpatcher_of(p_)->linelist), 1) << "the freed box took its cord";
    EXPECT_EQ(rect(a).x, 5);
    view_free(v, p_);
}

TEST_F(Arranging, ScaleIsClampedAndRelative)
{
    t_object *a = box(10, 20);
    t_rect first = rect(a);
    // The message takes a double, which a variadic call cannot pass
    // reliably: it is called through its function, as a caller must.
    const auto scale = [&](double f) {
        auto fn = reinterpret_cast<void (*)(t_object *, double)>(
            reinterpret_cast<void (*)()>(object_method_direct_getmethod(p_, gensym("scale"))));
        // In a lambda a failed ASSERT returns from the lambda only. That is still enough to keep
        // the null function from being called.
        ASSERT_NE(fn, nullptr);
        fn(p_, f);
    };
    // Factors below 1 are raised to 1, so the box stays where it was.
    scale(0.5);
    EXPECT_EQ(rect(a).x, first.x);
    // Each factor applies to the unscaled box and not to the last result: 2 and then 3 give 3
    // times the start, so x is 30 and not 60, and the width is 120. A factor of 1 therefore leads
    // back to the first size.
    scale(2.0);
    scale(3.0);
    EXPECT_DOUBLE_EQ(rect(a).x, first.x * 3);
    EXPECT_DOUBLE_EQ(rect(a).width, first.width * 3);
    scale(1.0);
    EXPECT_DOUBLE_EQ(rect(a).width, first.width);
}

TEST_F(Arranging, ZOrderOfNamedBoxes)
{
    t_object *a = box(0, 0), *b = box(0, 0), *c = box(0, 0), *d = box(0, 0);
    (void)b;
    (void)c;
    auto order = [&] {
        std::vector<t_object *> out;
        for (t_object *x = jpatcher_get_firstobject(p_); x; x = jbox_get_nextobject(x))
            out.push_back(x);
        return out;
    };
    // Compares positions in the list. A box that is missing counts as standing at the end, so the
    // size of the list is checked first.
    auto before = [&](const std::vector<t_object *> &o, t_object *x, t_object *y) {
        return std::find(o.begin(), o.end(), x) < std::find(o.begin(), o.end(), y);
    };
    // The starting order is read instead of assumed, so the test does not depend on where new
    // boxes enter the list.
    std::vector<t_object *> was = order();
    std::vector<t_atom> av = {aobj(a), aobj(c)};
    object_method_typed(p_, gensym("bringtofront"), 2, av.data(), nullptr);
    std::vector<t_object *> now = order();
    ASSERT_EQ(now.size(), 4u);
    // a and c in front of the others, in their former order.
    EXPECT_TRUE((now[2] == a && now[3] == c) || (now[2] == c && now[3] == a));
    EXPECT_EQ(before(now, a, c), before(was, a, c));
    was = now;
    // The boxes are named as d, then c, but this does not set their order at the back: they keep
    // the order they had before the message.
    std::vector<t_atom> back = {aobj(d), aobj(c)};
    object_method_typed(p_, gensym("sendtoback"), 2, back.data(), nullptr);
    now = order();
    EXPECT_TRUE((now[0] == d && now[1] == c) || (now[0] == c && now[1] == d));
    EXPECT_EQ(before(now, d, c), before(was, d, c));
}

TEST_F(Arranging, SortingKeepsTiesAscending)
{
    // Boxes a and b share x = 10, which makes the tie, and y differs for all three: 0, 5 and 9.
    t_object *a = box(10, 0), *b = box(10, 5), *c = box(5, 9);
    std::vector<t_atom> av = {aobj(a), aobj(b), aobj(c)};
    // Ascending by x puts c first with 5. The tie between a and b is settled with a first, as they
    // stood in the input.
    ASSERT_EQ(jpatcher_sortboxes_byxpos_sym(p_, gensym("patching_rect"), 1, 3, av.data()), 0);
    EXPECT_EQ(atom_getobj(&av[0]), c);
    EXPECT_EQ(atom_getobj(&av[1]), a);
    EXPECT_EQ(atom_getobj(&av[2]), b);
    // With 0 the order is descending. By y that is c at 9, b at 5 and a at 0, and the array is
    // sorted in place.
    ASSERT_EQ(jpatcher_sortboxes_byypos_sym(p_, gensym("patching_rect"), 0, 3, av.data()), 0);
    EXPECT_EQ(atom_getobj(&av[0]), c);
    // A single box is refused with an error rather than taken as already sorted.
    EXPECT_EQ(jpatcher_sortboxes(p_, 1, av.data(), jbox_cmpfn_patching_rect_leftright), -1);
    // Exclusion keeps the others in order.
    long count = 3;
    std::vector<t_atom> names = {aobj(a)};
    // Works in place: the array c, b, a loses a, the rest close up as c, b, and the count falls
    // from 3 to 2.
    ASSERT_EQ(jpatcher_excludeboxes(p_, 1, names.data(), &count, av.data()), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(atom_getobj(&av[0]), c);
    EXPECT_EQ(atom_getobj(&av[1]), b);
    // A second exclusion opens a fresh level: the box the first one marked
    // is no longer excluded.
    std::vector<t_atom> all = {aobj(a), aobj(b), aobj(c)};
    // The count was lowered by the first call, so it has to be set again to match the three atoms
    // in the new array.
    count = 3;
    names = {aobj(c)};
    ASSERT_EQ(jpatcher_excludeboxes(p_, 1, names.data(), &count, all.data()), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(atom_getobj(&all[0]), a);
    EXPECT_EQ(atom_getobj(&all[1]), b);
}

TEST_F(Arranging, NearestInletPrefersTheEarlierBox)
{
    // Both boxes lie in the same place, so their inlets are equally near. What decides is the
    // order of the atoms, where b comes first although a was made first.
    t_object *a = box(0, 100), *b = box(0, 100);
    std::vector<t_atom> av = {aobj(b), aobj(a)};
    t_object *found = nullptr;
    // Starts at a number no inlet here has, so the 0 below must have been written by the call.
    long index = 7;
    ASSERT_EQ(jpatcher_nearestinlet(p_, nullptr, 2, av.data(), &found, &index, 0, 100), 0);
    EXPECT_EQ(found, b);
    EXPECT_EQ(index, 0);
    // An empty set is no error: the call succeeds and reports no box and the index -1, replacing
    // the answer of the previous search. A null array with a count of 2 is refused.
    ASSERT_EQ(jpatcher_nearestoutlet(p_, nullptr, 0, av.data(), &found, &index, 0, 0), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(jpatcher_nearestinlet(p_, nullptr, 2, nullptr, &found, &index, 0, 0), -1);
}

}  // namespace
