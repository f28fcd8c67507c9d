// Patcher documents on disk: the load-bang order, messages through cords
// and clocks after a load, saves that come back byte for byte, the
// self-load and parse-error texts, an abstraction used with different
// arguments, a save that cannot be written, sorted saves, load-bang holds,
// obtrusive errors, subpatcher inlet and outlet boxes and thispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "kernel/files/doctype.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/binbuf.h"
#include "kiv/inlet.h"
#include "kiv/jpatcherapi.h"
#include "kiv/atomarray.h"
#include "kiv/atombuf.h"
#include "kiv/attr.h"
#include "kiv/clock.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatchline.h"
#include "kiv/jpatcherquery.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/outlet.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/systimer.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/temp_tree.h"

using namespace kivtest;

namespace {

// What the test objects heard, in order.
std::vector<std::string> &heard()
{
    static std::vector<std::string> log;
    return log;
}

// "tlog": records every message with its first argument ("name arg").
struct TLog {
    t_object ob;
    t_symbol *name;
};

void *tlog_new(t_symbol *, long ac, t_atom *av);
void tlog_anything(TLog *x, t_symbol *s, long ac, t_atom *av)
{
    std::string text = std::string(x->name->s_name) + " " + s->s_name;
    if (ac > 0)
        text += std::string(" ") + (atom_gettype(av) == A_SYM ? atom_getsym(av)->s_name
                                                              : std::to_string(atom_getlong(av)));
    heard().push_back(text);
}
void tlog_bang(TLog *x) { heard().push_back(std::string(x->name->s_name) + " bang"); }
void tlog_int(TLog *x, t_atom_long n) { heard().push_back(std::string(x->name->s_name) + " int " + std::to_string(n)); }

t_kivclass *tlog_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TLog>::make<tlog_new, nullptr>("tlog");
        b.addmethod<tlog_anything>("anything");
        b.addmethod<tlog_bang>("bang");
        b.addmethod<tlog_int>("int");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *tlog_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<TLog *>(object_alloc(tlog_class()));
    if (x)
        x->name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : gensym("log");
    return x;
}

// "preset" and "tnum": record their load bang; "tnum" also outputs its
// number then.
struct TNum {
    t_object ob;
    t_atom_long n;
    void *out;
};

template <const char *Name>
struct Recorder {
    static void *make(t_symbol *, long ac, t_atom *av)
    {
        auto *x = static_cast<TNum *>(object_alloc(klass()));
        if (!x)
            return nullptr;
        x->out = outlet_new(x, nullptr);
        x->n = ac > 0 ? atom_getlong(av) : 0;
        return x;
    }
    static void freebang(TNum *x) { heard().push_back(std::string(Name) + " freebang " + std::to_string(x->n)); }
    static void loadbang(TNum *x)
    {
        heard().push_back(std::string(Name) + " loadbang");
        outlet_int(x->out, x->n);
    }
    static t_kivclass *klass()
    {
        static t_kivclass *c = [] {
            auto b = classbuild<TNum>::make<make, nullptr>(Name);
            b.template addmethod<loadbang>("loadbang");
            b.template addmethod<freebang, A_CANT>("freebang");
            b.registerclass("box");
            return b.klass();
        }();
        return c;
    }
};

constexpr char kTnum[] = "tnum";

// "tpulse": at its load bang starts a clock; when it fires, "pulse" out.
struct TPulse {
    t_object ob;
    void *out;
    t_clock *clock;
};

void tpulse_tick(TPulse *x) { outlet_anything(x->out, gensym("pulse"), 0, nullptr); }
void *tpulse_new(t_symbol *, long, t_atom *);
void tpulse_free(TPulse *x) { object_free(x->clock); }
void tpulse_loadbang(TPulse *x) { clock_fdelay(x->clock, 10); }

t_kivclass *tpulse_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TPulse>::make<tpulse_new, tpulse_free>("tpulse");
        b.addmethod<tpulse_loadbang>("loadbang");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *tpulse_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<TPulse *>(object_alloc(tpulse_class()));
    if (!x)
        return nullptr;
    x->out = outlet_new(x, nullptr);
    x->clock = clock_new_typed<tpulse_tick>(x);
    return x;
}

// ---- Documents ---------------------------------------------------------------------------------

std::string box(const std::string &id, const std::string &text, long outlets = 1)
{
    return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"newobj\", \"text\" : \"" + text +
           "\", \"numinlets\" : 1, \"numoutlets\" : " + std::to_string(outlets) +
           ", \"patching_rect\" : [ 10.0, 10.0, 50.0, 22.0 ] } }";
}

std::string line(const std::string &from, long outlet, const std::string &to, long inlet)
{
    return "{ \"patchline\" : { \"source\" : [ \"" + from + "\", " + std::to_string(outlet) +
           " ], \"destination\" : [ \"" + to + "\", " + std::to_string(inlet) + " ] } }";
}

std::string document(const std::vector<std::string> &boxes, const std::vector<std::string> &lines)
{
    std::string text = "{ \"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ ";
    for (size_t i = 0; i < boxes.size(); ++i)
        text += (i ? ", " : "") + boxes[i];
    text += " ], \"lines\" : [ ";
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? ", " : "") + lines[i];
    return text + " ] } }";
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "tkeep": while its box is saved, asks for another patcher's record and
// keeps it, as an object that takes a snapshot of a patcher would.
struct TKeep {
    t_object ob;
};
t_object *g_other = nullptr;
t_dictionary *g_kept = nullptr;

void tkeep_append(TKeep *, t_dictionary *)
{
    if (g_other && !g_kept && (g_kept = dictionary_new()))
        jpatcher_appendtodictionary(g_other, g_kept);
}

t_kivclass *tkeep_class();
void *tkeep_new(t_symbol *, long, t_atom *) { return object_alloc(tkeep_class()); }

t_kivclass *tkeep_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TKeep>::make<tkeep_new, nullptr>("tkeep");
        b.addmethod<tkeep_append, A_CANT>("appendtodictionary");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

// "tcount": counts the instances alive, so a test sees what a load left.
struct TCount {
    t_object ob;
    void *out;
};
long g_tcounts = 0;

t_kivclass *tcount_class();
void *tcount_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<TCount *>(object_alloc(tcount_class()));
    if (!x)
        return nullptr;
    intin(x, 1);
    x->out = intout(x);
    ++g_tcounts;
    return x;
}
void tcount_free(TCount *) { --g_tcounts; }
void tcount_int(TCount *x, t_atom_long n) { outlet_int(x->out, n + 1); }
// Its right inlet takes an int and keeps nothing: the chain feeds the left.
void tcount_in1(TCount *, t_atom_long) {}

t_kivclass *tcount_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TCount>::make<tcount_new, tcount_free>("tcount");
        b.addmethod<tcount_int>("int");
        b.addmethod<tcount_in1>("in1");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

// The first box's {"box": record} element and its record in a patcher's
// dictionary.
void first_box(t_dictionary *top, t_dictionary **wrapper, t_dictionary **record)
{
    t_object *patcher = nullptr, *boxes = nullptr, *box = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    *wrapper = *record = nullptr;
    if (dictionary_getdictionary(top, gensym("patcher"), &patcher) != 0 ||
        dictionary_getatomarray(reinterpret_cast<t_dictionary *>(patcher), gensym("boxes"), &boxes) != 0 ||
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(boxes), &ac, &av) != 0 || ac < 1)
        return;
    *wrapper = static_cast<t_dictionary *>(atom_getobj(av));
    if (dictionary_getdictionary(*wrapper, gensym("box"), &box) == 0)
        *record = reinterpret_cast<t_dictionary *>(box);
}

class Documents : public ::testing::Test {
protected:
    void SetUp() override
    {
        tlog_class();
        Recorder<kTnum>::klass();
        tpulse_class();
        heard().clear();
    }
    void TearDown() override
    {
        for (t_object *p : loaded_)
            object_free(p);
        heard().clear();
    }

    // The file's folder path id and name; the file written into the tree.
    short put(const std::string &name, const std::string &text, char *filename)
    {
        std::string full = tree_.write(name, text);
        short path = 0;
        EXPECT_EQ(path_frompathname(full.c_str(), &path, filename), 0);
        return path;
    }

    // Loads the file as the program does.
    t_object *open(const std::string &name, const std::string &text)
    {
        char filename[KIV_PATH_CHARS] = {};
        short path = put(name, text, filename);
        t_object *p = fileload(filename, path);
        if (p)
            loaded_.push_back(p);
        return p;
    }

    // The text of the record jpatcher_appendtodictionary gives callers.
    std::string record_text(t_object *p)
    {
        t_dictionary *given = dictionary_new();
        EXPECT_EQ(jpatcher_appendtodictionary(p, given), 0);
        std::string text = json_of(given);
        object_free(given);
        return text;
    }

    std::string save_text(t_object *p)
    {
        t_handle h = nullptr;
        EXPECT_EQ(jpatcher_savetohandle(p, &h), 0);
        if (!h)
            return "";
        std::string text(*h);
        sysmem_freehandle(h);
        return text;
    }

    // Loads the document with each allocation failing in turn (see the
    // tests that use it); the runs whose box or cord record could not be
    // made.
    int load_out_of_memory_at_each_allocation(const std::string &text)
    {
        tcount_class();
        char filename[KIV_PATH_CHARS] = {};
        short path = put("chain.kivpat", text, filename);
        // A first whole load makes what lives on for good (symbols, the file
        // type's rows), so the failing runs meet only what a load makes.
        t_object *whole = fileload(filename, path);
        EXPECT_NE(whole, nullptr);
        object_free(whole);
        // The run only loads: the failure loop counts every allocation made
        // in it, so the checks come after.
        t_object *p = nullptr;
        long alive = 0;
        int failing = 0, leftout = 0;
        kivtest::each_allocation_failing(
            [&] {
                console_.clear();
                ++failing;
                p = fileload(filename, path);
                alive = g_tcounts;
            },
            [&] {
                SCOPED_TRACE("failing allocation " + std::to_string(failing));
                // A load that gives nothing, or a patcher short of a box, says why.
                if (!p || alive < 51) {
                    EXPECT_FALSE(console_.texts(KIV_POST_ERROR).empty()) << alive << " alive";
                }
                if (console_.contains("patcher: out of memory, a box is left out") ||
                    console_.contains("patcher: out of memory, a cord is left out"))
                    ++leftout;
                object_free(p);
                p = nullptr;
                EXPECT_EQ(g_tcounts, 0) << alive << " alive before the free";
                g_tcounts = 0;
            },
            20000);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(alive, 51);
        object_free(p);
        return leftout;
    }

    TempTree tree_{"kivdocs"};
    ConsoleSink console_;
    std::vector<t_object *> loaded_;
};

}  // namespace

static void preset_loadbang_probe(t_object *, t_object *) { heard().push_back("preset loadbang"); }

TEST_F(Documents, LoadBangsGoPresetFirstThenEveryObjectThenLoadbangSubpatchersBeforeTheirParent)
{
    // Box list order is back to front: "loadbang" is written first (front)
    // and still hears last.
    std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                      "\"numinlets\" : 0, \"numoutlets\" : 0, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                      "\"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                      box("obj-1", "loadbang") + ", " + box("obj-2", "tlog inner", 0) + " ], \"lines\" : [ " +
                      line("obj-1", 0, "obj-2", 0) + " ] } } }";
    std::string preset = "{ \"box\" : { \"id\" : \"obj-3\", \"kivclass\" : \"preset\", "
                         "\"patching_rect\" : [ 10.0, 10.0, 100.0, 40.0 ] } }";
    std::string text = document({box("obj-1", "loadbang"), box("obj-2", "tnum 7"), preset,
                                 box("obj-4", "tlog outer", 0), sub},
                                {line("obj-1", 0, "obj-4", 0), line("obj-2", 0, "obj-4", 0)});
    // The preset box's own load bang, heard on its way.
    t_kivclass *c = class_findbyname(gensym("box"), gensym("preset"));
    ASSERT_NE(c, nullptr);
    method own = class_mess(c, gensym("loadbang"))->m_fun;
    classbuild<t_object>(c).addmethod<preset_loadbang_probe, A_CANT>("loadbang");
    t_object *p = open("order.kivpat", text);
    class_addmethod(c, own, "loadbang", A_CANT, 0);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> expected = {"inner bang", "preset loadbang", "tnum loadbang", "outer int 7",
                                         "outer bang"};
    EXPECT_EQ(heard(), expected);
}

TEST_F(Documents, MessagesRunThroughCordsAndClocksAfterTheLoad)
{
    std::string text = document({box("obj-1", "tpulse"), box("obj-2", "tlog clocked", 0)},
                                {line("obj-1", 0, "obj-2", 0)});
    ASSERT_NE(open("pulse.kivpat", text), nullptr);
    EXPECT_TRUE(heard().empty());
    // The main loop serves the clock; the bound only guards against a hang.
    systimer_start(0);
    for (int i = 0; i < 200 && heard().empty(); ++i)
        kiv_host_serve(10);
    systimer_stop();
    std::vector<std::string> expected = {"clocked pulse"};
    EXPECT_EQ(heard(), expected);
}

// A file of megabytes is read once and its text given back behind the
// reader as it goes: every box and its long hint arrive, the patch runs, and
// what it saves (itself megabytes) opens and saves to the same bytes.
TEST_F(Documents, ALargeFileLoadsWholeAndSavesTheSameBytesAgain)
{
    const int count = 200;
    std::vector<std::string> boxes;
    for (int i = 0; i < count; ++i) {
        std::string hint(16000, static_cast<char>('a' + i % 26));
        std::string one = box("obj-" + std::to_string(i + 1), "tnum " + std::to_string(i));
        one.insert(one.rfind(" } }"), ", \"hint\" : \"" + hint + std::to_string(i) + "\"");
        boxes.push_back(one);
    }
    boxes.push_back(box("obj-999", "tlog big", 0));
    std::string text = document(boxes, {line("obj-" + std::to_string(count), 0, "obj-999", 0)});
    ASSERT_GT(text.size(), size_t{3} << 20);
    t_object *first = open("large.kivpat", text);
    ASSERT_NE(first, nullptr);
    const std::vector<std::string> &said = heard();
    EXPECT_EQ(std::count(said.begin(), said.end(), "tnum loadbang"), count);
    EXPECT_EQ(std::count(said.begin(), said.end(), "big int " + std::to_string(count - 1)), 1);
    std::string saved = save_text(first);
    ASSERT_GT(saved.size(), size_t{3} << 20);
    for (int i : {0, count / 2, count - 1})
        EXPECT_NE(saved.find(std::string(16000, static_cast<char>('a' + i % 26)) + std::to_string(i) + "\""),
                  std::string::npos)
            << "box " << i;
    t_object *second = open("large-again.kivpat", saved);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(save_text(second), saved);
}

TEST_F(Documents, ASavedDocumentComesBackByteForByteWithItsCordsInOrder)
{
    std::string text = document({box("obj-1", "tnum 1"), box("obj-2", "tnum 2"), box("obj-3", "tlog a", 0)},
                                {line("obj-2", 0, "obj-3", 0), line("obj-1", 0, "obj-3", 0)});
    t_object *first = open("round.kivpat", text);
    ASSERT_NE(first, nullptr);
    std::string saved = save_text(first);
    ASSERT_FALSE(saved.empty());
    // The cords stay in the file's order.
    EXPECT_LT(saved.find("\"obj-2\", 0 ]"), saved.find("\"obj-1\", 0 ]"));
    t_object *second = open("again.kivpat", saved);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(save_text(second), saved);
    // And through the file: saving to its own file writes the same bytes.
    char name[KIV_PATH_CHARS] = {};
    short path = put("again.kivpat", saved, name);
    EXPECT_EQ(jpatcher_saveto(second, nullptr, name, path, 0), 0);
    EXPECT_EQ(read_file(tree_.path("again.kivpat")), saved);
}

// A save builds its records privately, without their locks: it writes
// the same bytes as the record handed to callers, and a record asked for
// during a save is an ordinary one, kept by whoever asked.
TEST_F(Documents, ASaveWritesTheRecordCallersGetAndRecordsAskedForMeanwhileAreOrdinary)
{
    tkeep_class();
    t_object *other = open("other.kivpat", document({box("obj-1", "tnum 5")}, {}));
    t_object *saving =
        open("saving.kivpat", document({box("obj-1", "tkeep"), box("obj-2", "tlog k", 0)}, {line("obj-1", 0, "obj-2", 0)}));
    ASSERT_NE(other, nullptr);
    ASSERT_NE(saving, nullptr);
    std::string expected = record_text(saving);
    g_other = other;
    std::string saved = save_text(saving);
    g_other = nullptr;
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved, expected);
    ASSERT_NE(g_kept, nullptr);
    t_dictionary *wrapper = nullptr, *record = nullptr;
    first_box(g_kept, &wrapper, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(wrapper->d_locking, 1);
    EXPECT_EQ(record->d_locking, 1);
    object_free(g_kept);
    g_kept = nullptr;
}

TEST_F(Documents, FloatsInABoxTextComeBackAsTheSameNumbers)
{
    const std::string typed = "tlog 0.0000152587890625 0.000000001 123456789.123 0.1 -0.5";
    const double values[] = {0.0000152587890625, 1e-9, 123456789.123, 0.1, -0.5};
    t_object *first = open("floats.kivpat", document({box("obj-1", typed)}, {}));
    ASSERT_NE(first, nullptr);
    std::string saved = save_text(first);
    size_t at = saved.find("\"text\" : \"");
    ASSERT_NE(at, std::string::npos) << saved;
    at += 10;
    std::string text = saved.substr(at, saved.find('"', at) - at);
    EXPECT_EQ(text, typed);
    t_atombuf *atoms = nullptr;
    char *p = text.data();
    atombuf_text_flags(&atoms, &p, static_cast<t_atom_long>(text.size()), 3);
    ASSERT_EQ(atombuf_count(atoms), 6);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(atoms->a_argv[1 + i].a_type, A_FLOAT);
        EXPECT_EQ(atoms->a_argv[1 + i].a_w.w_float, values[i]) << i;
    }
    atombuf_free(atoms);
    // Loaded and saved again: the same bytes.
    t_object *second = open("floats2.kivpat", saved);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(save_text(second), saved);
}

TEST_F(Documents, AFileThatHoldsItsOwnNameIsRefusedAndTheOuterPatcherStillLoads)
{
    std::string text = document({box("obj-1", "selfish"), box("obj-2", "tnum 3")}, {});
    ASSERT_NE(open("selfish.kivpat", text), nullptr);
    EXPECT_TRUE(console_.contains("patcher attempting to load itself: selfish.kivpat"));
    EXPECT_TRUE(console_.contains("perhaps you have mistakenly named a patcher file the same name as an object it "
                                  "contains. this is not permitted."));
    EXPECT_TRUE(console_.contains("selfish: No such object"));
    std::vector<std::string> expected = {"tnum loadbang"};
    EXPECT_EQ(heard(), expected);
}

TEST_F(Documents, ABrokenDocumentPostsTheParseErrorAndGivesNothing)
{
    EXPECT_EQ(open("broken.kivpat", "{ \"patcher\" : { \"boxes\" : [ }"), nullptr);
    EXPECT_TRUE(console_.contains("error parsing patcher file broken.kivpat"));
    EXPECT_EQ(open("empty.kivpat", "{ \"notpatcher\" : 1, \"patcher\" : 2 }"), nullptr);
    EXPECT_TRUE(console_.contains("patcher file empty.kivpat missing patcher!"));
}

// A chain of n "tcount" boxes, each feeding the next, with one subpatcher
// holding another.
std::string counted_chain(int n)
{
    std::vector<std::string> boxes, lines;
    for (int i = 1; i <= n; ++i) {
        boxes.push_back(box("obj-" + std::to_string(i), "tcount"));
        if (i > 1)
            lines.push_back(line("obj-" + std::to_string(i - 1), 0, "obj-" + std::to_string(i), 0));
    }
    boxes.push_back("{ \"box\" : { \"id\" : \"obj-sub\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                    "\"numinlets\" : 0, \"numoutlets\" : 0, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                    "\"patcher\" : " + document({box("obj-1", "tcount")}, {}).substr(14));
    boxes.back().pop_back();  // the outer document's closing brace
    boxes.back() += " } }";
    return document(boxes, lines);
}

TEST_F(Documents, ALoadedChainRunsAndSavesAsItWasRead)
{
    tcount_class();
    std::string text = counted_chain(50);
    t_object *first = open("chain.kivpat", text);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g_tcounts, 51);
    std::string saved = save_text(first);
    // The records the load freed as it went are all in the save: every box
    // and cord, the subpatcher's box inside it.
    for (const char *piece : {"\"obj-50\"", "\"obj-sub\"", "\"p inner\"", "[ \"obj-49\", 0 ]"})
        EXPECT_NE(saved.find(piece), std::string::npos) << piece;
    t_object *second = open("chain2.kivpat", saved);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(save_text(second), saved);
    object_free(first);
    object_free(second);
    loaded_.clear();
    EXPECT_EQ(g_tcounts, 0);
}

// A document that cannot be loaded says why and leaves nothing behind:
// cut short or nested too deep.
TEST_F(Documents, ADocumentThatCannotBeLoadedSaysWhyAndLeavesNothing)
{
    tcount_class();
    std::string whole = counted_chain(50);
    std::string deep = "{ \"patcher\" : { \"boxes\" : [ " + std::string(600, '[') + std::string(600, ']') + " ] } }";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {whole.substr(0, whole.size() / 2), "error parsing patcher file bad.kivpat"},
        {deep, "objects and arrays nested deeper than 512: line=1, char=539, text='..." + std::string(65, '[') + "'"},
    };
    for (const Case &c : cases) {
        console_.clear();
        EXPECT_EQ(open("bad.kivpat", c.text), nullptr);
        EXPECT_TRUE(console_.contains("error parsing patcher file bad.kivpat"));
        EXPECT_TRUE(console_.contains(c.error)) << testing::PrintToString(console_.texts());
        EXPECT_EQ(g_tcounts, 0);
    }
}

// Sets the size from which a load keeps its records compact, for a test.
class KeepRecordsFrom {
public:
    explicit KeepRecordsFrom(long bytes) : former_(loader_setkeeprecordsfrom(bytes)) {}
    ~KeepRecordsFrom() { loader_setkeeprecordsfrom(former_); }
    KeepRecordsFrom(const KeepRecordsFrom &) = delete;
    KeepRecordsFrom &operator=(const KeepRecordsFrom &) = delete;

private:
    long former_;
};

// Out of memory at each allocation of a load in turn: a load that gives
// nothing says why, and nothing the load made is left once what it gave
// is freed (the sanitizer build checks every block; the count of "tcount"
// objects alive checks the release build).
TEST_F(Documents, ALoadOutOfMemoryAtAnyAllocationSaysWhyAndLeavesNothing)
{
    KeepRecordsFrom never(LONG_MAX);  // parsed whole, as a file inside another is
    EXPECT_EQ(load_out_of_memory_at_each_allocation(counted_chain(50)), 0);
}

// The same with the box and cord records kept compact while the file is
// read: a record that cannot be made leaves its box or cord out, and says so.
TEST_F(Documents, ALoadKeepingItsRecordsOutOfMemoryAtAnyAllocationSaysWhyAndLeavesNothing)
{
    KeepRecordsFrom always(0);
    EXPECT_GT(load_out_of_memory_at_each_allocation(counted_chain(50)), 0);
}

// A document whose records are kept compact while it is read loads, runs
// and saves as the same document parsed whole: boxes of every kind of saved
// value, a subpatcher holding its own boxes, a box of no known class, cords
// in the file's order, and entries no built part reads.
TEST_F(Documents, ADocumentKeepingItsRecordsLoadsAndSavesAsOneParsedWhole)
{
    tcount_class();
    std::string odd = box("obj-7", "tnum 7");
    odd.insert(odd.rfind(" } }"), ", \"hint\" : \"\\u00e9;\\n\" , \"varname\" : \"v7\", \"fontsize\" : 10.3, "
                                  "\"presentation_rect\" : [ -0.0, 1e300, 5e-324, 29.5 ], \"unknown_key\" : "
                                  "{ \"a\" : [ null, true, false, \"$1\", \";\" ], \"b\" : {} }");
    std::string text = document(
        {box("obj-1", "tnum 1"), box("obj-2", "no_such_class 1 2"), box("obj-3", "tlog kept", 0), odd},
        {line("obj-7", 0, "obj-3", 0), line("obj-1", 0, "obj-3", 0)});
    text.insert(text.rfind("]") + 1, ", \"boxgroups\" : [ { \"boxes\" : [ \"obj-1\", \"obj-7\" ] } ] ");
    for (const std::string &doc : {text, counted_chain(20)}) {
        heard().clear();
        t_object *whole = nullptr;
        {
            KeepRecordsFrom never(LONG_MAX);
            whole = open("whole.kivpat", doc);
        }
        ASSERT_NE(whole, nullptr);
        std::vector<std::string> wholeheard = heard();
        std::string expected = save_text(whole);
        heard().clear();
        KeepRecordsFrom always(0);
        t_object *kept = open("kept.kivpat", doc);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(heard(), wholeheard);
        EXPECT_EQ(save_text(kept), expected);
    }
    std::string saved = save_text(loaded_[0]);
    for (const char *piece : {"\"no_such_class 1 2\"", "\"boxgroups\"", "\"fontsize\" : 10.3", "\"v7\""})
        EXPECT_NE(saved.find(piece), std::string::npos) << piece;
}

TEST_F(Documents, AnAbstractionUsedTwiceTakesEachBoxsOwnArguments)
{
    char name[KIV_PATH_CHARS] = {};
    put("twice.kivpat", document({box("obj-1", "tnum #1"), box("obj-2", "tlog #2", 0)}, {line("obj-1", 0, "obj-2", 0)}),
        name);
    std::string text = document({box("obj-1", "twice 5 first"), box("obj-2", "twice 6 second")}, {});
    long parses = loader_parsecount();
    ASSERT_NE(open("user.kivpat", text), nullptr);
    // One load parses the abstraction once, and each box still reads the
    // file's own text.
    EXPECT_EQ(loader_parsecount() - parses, 2);
    std::vector<std::string> got = heard();
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected = {"first int 5", "second int 6", "tnum loadbang", "tnum loadbang"};
    EXPECT_EQ(got, expected);
}

namespace {

// While it lives, the calling thread (only) has no power to pass over file
// permissions: the capabilities that let the superuser write into any
// folder leave its effective set, so a read-only folder refuses its writes
// as it refuses anyone's, also when the tests run as root. They stay
// permitted, and come back at the end. For anyone else nothing changes.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof lowered);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        ok_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (ok_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride &) = delete;
    WithoutPermissionOverride &operator=(const WithoutPermissionOverride &) = delete;
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

}  // namespace

TEST_F(Documents, ASaveThatCannotBeWrittenKeepsTheOldFileWhole)
{
    std::string text = document({box("obj-1", "tnum 1")}, {});
    tree_.make("keep");
    t_object *p = open("keep/kept.kivpat", text);
    ASSERT_NE(p, nullptr);
    char name[KIV_PATH_CHARS] = {};
    short path = put("keep/kept.kivpat", "old text", name);
    ::chmod(tree_.path("keep").c_str(), 0555);
    {
        WithoutPermissionOverride unprivileged;
        ASSERT_TRUE(unprivileged.ok()) << "the thread's capabilities could not be lowered";
        // The folder really is closed to this thread.
        int probe = ::open(tree_.path("keep/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        EXPECT_TRUE(probe < 0 && errno == EACCES) << "a file could be made in the read-only folder";
        if (probe >= 0)
            ::close(probe);
        EXPECT_NE(jpatcher_saveto(p, nullptr, name, path, 0), 0);
    }
    ::chmod(tree_.path("keep").c_str(), 0755);
    EXPECT_EQ(read_file(tree_.path("keep/kept.kivpat")), "old text");
    bool posted = false;
    for (const std::string &t : console_.texts())
        posted = posted || t.find("jpatcher_saveto: error ") == 0;
    EXPECT_TRUE(posted);
}

TEST_F(Documents, ASaveOverSomethingThatIsNoFilePostsTheErrorAndLeavesIt)
{
    tree_.make("dir");
    t_object *p = open("dir/doc.kivpat", document({box("obj-1", "tnum 1")}, {}));
    ASSERT_NE(p, nullptr);
    tree_.make("dir/taken.kivpat/inside");
    char name[KIV_PATH_CHARS] = {};
    short path = put("dir/other.txt", "x", name);
    console_.clear();
    EXPECT_NE(jpatcher_saveto(p, nullptr, "taken.kivpat", path, 0), 0);
    EXPECT_TRUE(console_.texts().size() == 1 && console_.texts()[0].find("jpatcher_saveto: error ") == 0 &&
                console_.texts()[0].find(" writing taken.kivpat") != std::string::npos);
    struct stat st = {};
    EXPECT_EQ(::stat(tree_.path("dir/taken.kivpat/inside").c_str(), &st), 0);
    // The failed save leaves the patcher with its own file.
    EXPECT_EQ(object_attr_getsym(p, gensym("filename")), gensym("doc.kivpat"));
}

namespace {

// The "lines" of a saved top-level dictionary as "source outlet > destination inlet".
std::vector<std::string> line_order(t_dictionary *top)
{
    std::vector<std::string> out;
    t_object *pd = nullptr, *array = nullptr;
    dictionary_getdictionary(top, gensym("patcher"), &pd);
    dictionary_getatomarray(reinterpret_cast<t_dictionary *>(pd), gensym("lines"), &array);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av);
    for (long i = 0; i < ac; ++i) {
        t_object *rec = nullptr;
        dictionary_getdictionary(static_cast<t_dictionary *>(atom_getobj(av + i)), gensym("patchline"), &rec);
        long n = 0;
        t_atom *v = nullptr;
        std::string text;
        dictionary_getatoms(reinterpret_cast<t_dictionary *>(rec), gensym("source"), &n, &v);
        text += std::string(atom_getsym(v)->s_name) + " " + std::to_string(atom_getlong(v + 1)) + " > ";
        dictionary_getatoms(reinterpret_cast<t_dictionary *>(rec), gensym("destination"), &n, &v);
        text += std::string(atom_getsym(v)->s_name) + " " + std::to_string(atom_getlong(v + 1));
        out.push_back(text);
    }
    return out;
}

}  // namespace

TEST(DocumentSorting, CordsGoBySourceThenDestinationWithOutletsDescendingAndRecordKeysSorted)
{
    std::string text = document(
        {},
        {line("obj-2", 0, "obj-5", 0), line("obj-2", 1, "obj-5", 0), line("obj-10", 0, "obj-5", 1),
         line("obj-2", 0, "obj-3", 0), "{ \"patchline\" : { \"source\" : [ \"obj-1\", 0 ] } }"});
    t_dictionary *d = dictionary_fromjson(text.c_str());
    ASSERT_NE(d, nullptr);
    jpatcher_sortdictionary(d);
    // The cord without a destination compares as before none; the others
    // keep the order of the rule among themselves.
    std::vector<std::string> got = line_order(d);
    ASSERT_EQ(got.size(), 5u);
    got.erase(std::remove_if(got.begin(), got.end(), [](const std::string &t) { return t.rfind("obj-1 ", 0) == 0; }),
              got.end());
    EXPECT_EQ(got,
              (std::vector<std::string>{"obj-10 0 > obj-5 1", "obj-2 0 > obj-3 0", "obj-2 1 > obj-5 0",
                                        "obj-2 0 > obj-5 0"}));
    EXPECT_EQ(jpatcher_sortnameddictionary(d, gensym("styles")), -1);
    object_free(d);
}

TEST(DocumentSorting, BoxRecordsTakeTheirKeysInByteOrderAndKeepTheirPlaces)
{
    t_dictionary *d = dictionary_fromjson(
        "{ \"patcher\" : { \"boxes\" : [ { \"box\" : { \"text\" : \"b\", \"id\" : \"obj-2\", "
        "\"Zed\" : 1 } }, { \"box\" : { \"id\" : \"obj-1\", \"patcher\" : { \"boxes\" : [ { \"box\" : "
        "{ \"z\" : 1, \"a\" : 2 } } ], \"lines\" : [ ] } } } ] } }");
    ASSERT_NE(d, nullptr);
    jpatcher_sortnameddictionary(d, gensym("boxes"));
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    std::string out = *h;
    object_free(w);
    object_free(d);
    EXPECT_LT(out.find("\"Zed\""), out.find("\"id\" : \"obj-2\""));
    EXPECT_LT(out.find("\"id\" : \"obj-2\""), out.find("\"text\""));
    EXPECT_LT(out.find("\"obj-2\""), out.find("\"obj-1\""));
    EXPECT_LT(out.find("\"a\" : 2"), out.find("\"z\" : 1"));
}

// A toolbar's pinned state is 0 (as last saved), 1 (pinned) or 2 (unpinned),
// and the last save's word holds a bit per toolbar: they come back as they
// were, not as 0 or 1.
TEST_F(Documents, ToolbarPinsAndTheLastSavesBitsComeBackAsTheyWere)
{
    const std::string text = "{ \"patcher\" : { \"lefttoolbarpinned\" : 2, \"toptoolbarpinned\" : 1, "
                             "\"toolbars_unpinned_last_save\" : 13, \"boxes\" : [ ], \"lines\" : [ ] } }";
    t_dictionary *d = dictionary_fromjson(text.c_str());
    t_object *p = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getlong(p, gensym("lefttoolbarpinned")), 2);
    EXPECT_EQ(object_attr_getlong(p, gensym("toptoolbarpinned")), 1);
    EXPECT_EQ(object_attr_getlong(p, gensym("righttoolbarpinned")), 0);
    EXPECT_EQ(object_attr_getlong(p, gensym("toolbars_unpinned_last_save")), 13);
    const std::string saved = save_text(p);
    EXPECT_NE(saved.find("\"lefttoolbarpinned\" : 2"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"toolbars_unpinned_last_save\" : 13"), std::string::npos) << saved;
    object_free(p);
    object_free(d);
}

TEST_F(Documents, TheWindowIsWrittenAsRectOpenrectOrBothAndMissingVersionsGetTheFallback)
{
    struct Case {
        const char *openrect;
        bool rect, open;
    } cases[] = {{"[ 0.0, 0.0, 0.0, 0.0 ]", true, false},
                 {"[ 100.0, 100.0, 0.0, 0.0 ]", true, true},
                 {"[ 10.0, 20.0, 300.0, 200.0 ]", false, true}};
    for (const Case &c : cases) {
        std::string text = std::string("{ \"patcher\" : { \"openrect\" : ") + c.openrect +
                           ", \"gridonopen\" : 2, \"boxes\" : [ ], \"lines\" : [ ] } }";
        t_dictionary *d = dictionary_fromjson(text.c_str());
        t_object *p = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
        ASSERT_NE(p, nullptr);
        std::string saved = save_text(p);
        EXPECT_EQ(saved.find("\"rect\"") != std::string::npos, c.rect) << c.openrect;
        EXPECT_EQ(saved.find("\"openrect\"") != std::string::npos, c.open) << c.openrect;
        EXPECT_NE(saved.find("\"gridonopen\" : 2"), std::string::npos);
        EXPECT_NE(saved.find("\"boxes\" : [  ]"), std::string::npos);
        // The pasted dictionary gained the fallback version.
        t_object *pd = nullptr, *version = nullptr;
        dictionary_getdictionary(d, gensym("patcher"), &pd);
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(pd), gensym("appversion"), &version);
        t_symbol *arch = nullptr;
        dictionary_getsym(reinterpret_cast<t_dictionary *>(version), gensym("architecture"), &arch);
        EXPECT_EQ(arch, gensym("x86"));
        object_free(p);
        object_free(d);
    }
}

TEST_F(Documents, HeldLoadBangsGoWhenTheOutermostHoldEnds)
{
    EXPECT_EQ(loadbang_suspend(), 1);
    EXPECT_EQ(loadbang_suspend(), 2);
    t_dictionary *d = dictionary_fromjson(document({box("obj-1", "tnum 4")}, {}).c_str());
    t_object *p = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(loadbang_resume(), 1);
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(loadbang_resume(), 0);
    EXPECT_EQ(heard(), std::vector<std::string>{"tnum loadbang"});
    // A second load bang in the same service does nothing.
    object_method(p, gensym("loadbang"));
    EXPECT_EQ(heard().size(), 1u);
    object_free(p);
    object_free(d);
}

// A patcher finished more than once waits for its load bang once: old text
// that finishes it again through its thispatcher ("#Q" names the newest
// object), or a running patch sending "pop", queued it again, and a patcher
// queued twice made the chain a loop that the end of the hold never left.
TEST_F(Documents, APatcherFinishedTwiceWaitsForItsLoadBangOnce)
{
    const std::string boxes = "#N vpatcher 10 10 400 300;\n#P newex 20 60 50 196617 tnum 1;\n"
                              "#P newex 20 20 50 196617 thispatcher;\n";
    for (const char *ending : {"#Q pop;\n#Q pop;\n#P pop;\n", "#Q pop;\n#Q pop;\n#Q pop;\n"}) {
        heard().clear();
        EXPECT_EQ(loadbang_suspend(), 1);
        t_object *p = open("twice.txt", boxes + ending);
        ASSERT_NE(p, nullptr) << ending;
        EXPECT_TRUE(heard().empty()) << ending;
        EXPECT_EQ(loadbang_resume(), 0);
        EXPECT_EQ(heard(), std::vector<std::string>{"tnum loadbang"}) << ending;
    }
    // Finished twice while running and held: the hold ends.
    EXPECT_EQ(loadbang_suspend(), 1);
    object_method(loaded_.front(), gensym("pop"));
    object_method(loaded_.front(), gensym("pop"));
    EXPECT_EQ(loadbang_resume(), 0);
}

namespace {

struct Owner {
    t_object ob;
    long dismissed;
};

void owner_dismissed(Owner *x, long param) { x->dismissed = param; }

t_kivclass *owner_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Owner>::make<nullptr, nullptr>("tobtrusiveowner");
        b.addmethod<owner_dismissed, A_CANT>("errordismissed");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

}  // namespace

TEST_F(Documents, AnObtrusiveErrorIsKeptOnceAndItsOwnerHearsTheDismissal)
{
    Patcher p;
    auto *owner = static_cast<Owner *>(object_alloc(owner_class()));
    owner->dismissed = 0;
    EXPECT_EQ(jpatcher_error_obtrusive_owner(p, nullptr, "it broke", &owner->ob, 42, "more", "kiv:pathtest", nullptr), 0);
    jpatcher_error_obtrusive(p, nullptr, "it broke", nullptr, nullptr, nullptr);
    t_atom words[2];
    atom_setsym(words, gensym("second"));
    atom_setsym(words + 1, gensym("one"));
    object_method_typed(p, gensym("error"), 2, words, nullptr);
    ASSERT_EQ(jpatcher_obtrusiveerror_count(p), 2);
    // Nobody sees an entry without a view: the console says it once.
    EXPECT_EQ(console_.texts(), (std::vector<std::string>{"it broke", "second one"}));
    t_object *obj = nullptr, *who = nullptr;
    const char *message = nullptr, *link = nullptr;
    long param = 0;
    ASSERT_EQ(jpatcher_get_obtrusiveerror(p, 0, &obj, &message, &who, &param, &link, nullptr, nullptr), 0);
    EXPECT_STREQ(message, "it broke");
    EXPECT_STREQ(link, "more");
    EXPECT_EQ(who, &owner->ob);
    EXPECT_EQ(param, 42);
    jpatcher_clear_obtrusiveerror(p, 0);
    EXPECT_EQ(owner->dismissed, 42);
    EXPECT_EQ(jpatcher_obtrusiveerror_count(p), 1);
    EXPECT_EQ(jpatcher_get_obtrusiveerror(p, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    object_free(owner);
}

TEST(DocumentFileTypes, TheNamespaceNamesTheType)
{
    Patcher p;
    EXPECT_EQ(jpatcher_getfiletype(p), gensym("JSON"));
    object_method(p, gensym("setclassnamespace"), gensym("dsp.xyz"));
    EXPECT_EQ(jpatcher_getfiletype(p), gensym("xDSP"));
}

TEST_F(Documents, FreeingADocumentSendsFreeBangsDeepestSubpatchersFirst)
{
    std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                      "\"numinlets\" : 0, \"numoutlets\" : 0, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                      "\"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                      box("obj-1", "tnum 2") + " ], \"lines\" : [ ] } } }";
    t_object *p = open("freed.kivpat", document({box("obj-1", "tnum 1"), sub}, {}));
    ASSERT_NE(p, nullptr);
    heard().clear();
    loaded_.clear();
    object_free(p);
    EXPECT_EQ(heard(), (std::vector<std::string>{"tnum freebang 2", "tnum freebang 1"}));
}

TEST_F(Documents, OldMessageTextLoadsAsADocumentAndUnfinishedTextLeavesNothingBehind)
{
    t_object *p = open("old.txt", "#N vpatcher 10 10 400 300;\n#P newex 20 20 50 196617 tnum 8;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_classname(p), gensym("jpatcher"));
    EXPECT_EQ(heard(), std::vector<std::string>{"tnum loadbang"});
    // A text that never closes its patchers still gives the outer one.
    t_object *q = open("open.txt", "#N vpatcher 10 10 400 300;\n#N vpatcher 10 10 200 200;\n#P newex 20 20 50 196617 "
                                   "tnum 9;\n");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(object_classname(q), gensym("jpatcher"));
}

// An old-format "newobj" takes the newest object as its own, and inside a
// patcher still being built that is the patcher itself (or one around the
// box). The box keeps a placeholder and its text, so the document saves
// whole, with no patcher inside itself, and is freed once (the sanitizer
// tree would report a second free).
TEST_F(Documents, AnOldFormatBoxNeverHoldsThePatcherItIsIn)
{
    t_object *p = open("self.txt", "#N vpatcher 10 10 400 300;\n#P newobj 20 20 50 196617 p sub;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(console_.contains("p sub: a box cannot hold the patcher it is in"));
    const std::string saved = save_text(p);
    EXPECT_NE(saved.find("\"text\" : \"p sub\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"patcher\""), saved.rfind("\"patcher\"")) << saved;
}

namespace {
std::vector<t_object *> boxes_of(t_object *p, const char *cls);
}  // namespace

// A patcher made to hold itself through the calls a plug-in has: a box two
// levels down given the outer patcher as its object. Saving writes the
// inner copy no further and says so, and freeing frees each patcher once
// (the sanitizer tree would report a second free; the other tree's
// console a bad object).
TEST_F(Documents, APatcherMadeToHoldItselfIsSavedAndFreedOnce)
{
    t_object *p = open("cycle.txt", "#N vpatcher 10 10 400 300;\n#N vpatcher 20 20 200 200;\n"
                                    "#N vpatcher 30 30 100 100;\n#P pop;\n#P newobj 20 20 50 196617 p deep;\n"
                                    "#P pop;\n#P newobj 20 20 50 196617 p sub;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    std::vector<t_object *> subs = boxes_of(p, "jpatcher");
    ASSERT_EQ(subs.size(), 1u);
    std::vector<t_object *> deep = boxes_of(jbox_get_object(subs[0]), "jpatcher");
    ASSERT_EQ(deep.size(), 1u);
    t_object *inner = jbox_get_object(deep[0]);
    jbox_setinlet(reinterpret_cast<t_jbox *>(deep[0]), p);
    object_free(inner);
    const std::string saved = save_text(p);
    EXPECT_TRUE(console_.contains("patcher holds itself: its inner copy is not saved"));
    size_t records = 0;
    for (size_t at = saved.find("\"patcher\" :"); at != std::string::npos; at = saved.find("\"patcher\" :", at + 1))
        ++records;
    EXPECT_EQ(records, 2u) << saved;
    loaded_.clear();
    object_free(p);
    for (const std::string &text : console_.texts())
        EXPECT_EQ(text.find("bad object"), std::string::npos) << text;
}

// An old-format "newobj" takes the newest object the text made. The boxes
// and cords the patcher makes for its messages are the patcher's, not the
// text's: a box that took the box before it deleted it, and one that took a
// cord held what the patcher frees before its boxes, so freeing the box read
// the cord and freed it again (the sanitizer tree reported a use after
// free). Such a box is left a placeholder with its text; a cord made
// between a subpatcher's "pop" and its box leaves the box its subpatcher.
TEST_F(Documents, AnOldFormatBoxNeverTakesTheCordBeforeIt)
{
    const struct {
        const char *what;
        const char *text;
        std::vector<std::string> objects;  // the classes of the boxes' objects, sorted
        size_t cords;
        const char *last;  // the text of the last box
    } rows[] = {
        {"two boxes, then a box",
         "#N vpatcher 10 10 400 300;\n#P newex 20 20 50 196617 tnum 1;\n#P newex 20 60 50 196617 tnum 2;\n"
         "#P newobj 20 100 50 196617 t b;\n#P pop;\n",
         {"jbogus", "tnum", "tnum"},
         0,
         "t b"},
        {"a cord, then a box",
         "#N vpatcher 10 10 400 300;\n#P newex 20 20 50 196617 tnum 1;\n#P newex 20 60 50 196617 tnum 2;\n"
         "#P connect 1 0 0 0;\n#P newobj 20 100 50 196617 t b;\n#P pop;\n",
         {"jbogus", "tnum", "tnum"},
         1,
         "t b"},
        {"a cord from a subpatcher's box, then a box, the text left open",
         "#N vpatcher 10 10 400 300;\n#N vpatcher 20 20 200 200;\n#P outlet 20 60 15 0;\n#P pop;\n"
         "#P newobj 20 20 50 196617 p sub;\n#P newex 20 60 50 196617 tnum 1;\n#P connect 1 0 0 0;\n"
         "#P newobj 20 100 50 196617 t b;\n",
         {"jbogus", "jpatcher", "tnum"},
         1,
         "t b"},
        {"an old cord with its midpoints, then a box",
         "#N vpatcher 10 10 400 300;\n#P newex 20 20 50 196617 tnum 1;\n#P newex 20 60 50 196617 tnum 2;\n"
         "#P fasten 0 0 1 0 30 40 30 50;\n#P newobj 20 100 50 196617 t b;\n#P pop;\n",
         {"jbogus", "tnum", "tnum"},
         1,
         "t b"},
        {"a cord between a subpatcher and its box",
         "#N vpatcher 10 10 400 300;\n#P newex 20 20 50 196617 tnum 1;\n#P newex 20 60 50 196617 tnum 2;\n"
         "#N vpatcher 20 20 200 200;\n#P pop;\n#P connect 0 0 1 0;\n#P newobj 20 100 50 196617 p sub;\n#P pop;\n",
         {"jpatcher", "tnum", "tnum"},
         1,
         "p sub"},
    };
    for (const auto &r : rows) {
        t_object *p = open("cord.txt", r.text);
        ASSERT_NE(p, nullptr) << r.what;
        std::vector<std::string> objects;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
            t_object *o = jbox_get_object(b);
            objects.push_back(o && o != b ? object_classname(o)->s_name : "");
        }
        std::sort(objects.begin(), objects.end());
        EXPECT_EQ(objects, r.objects) << r.what;
        size_t cords = 0;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            ++cords;
        EXPECT_EQ(cords, r.cords) << r.what;
        EXPECT_NE(save_text(p).find(std::string("\"text\" : \"") + r.last + "\""), std::string::npos) << r.what;
        loaded_.erase(std::find(loaded_.begin(), loaded_.end(), p));
        object_free(p);
    }
}

// A subpatcher passing its inlet straight to its outlet, its box corded to
// its own inlet: telling the outlets the new cord reaches went round the
// loop until the stack ran out. It loads with its cord.
TEST_F(Documents, ASubpatcherCordedToItsOwnInletLoads)
{
    t_object *p = open("loop.txt", "#N vpatcher 10 10 400 300;\n#N vpatcher 20 20 200 200;\n#P outlet 20 60 15 0;\n"
                                   "#P inlet 20 20 15 0;\n#P connect 0 0 1 0;\n#P pop;\n"
                                   "#P newobj 20 60 50 196617 p sub;\n#P connect 0 0 0 0;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    t_object *box = jpatcher_get_firstobject(p);
    ASSERT_NE(box, nullptr);
    t_object *cord = jpatcher_get_firstline(p);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(jpatchline_get_box1(cord), box);
    EXPECT_EQ(jpatchline_get_box2(cord), box);
}

TEST_F(Documents, ADocumentWithoutAVersionGivesItsOldBoxesTheOldDefaults)
{
    // No "appversion": the fallback marks the document as older than the
    // modern look, and a box that names an attribute of the old look gets
    // the old defaults of the others.
    std::string text = "{ \"patcher\" : { \"boxes\" : [ { \"box\" : { \"id\" : \"obj-1\", \"kivclass\" : \"newobj\", "
                       "\"text\" : \"tnum 1\", \"textcolor\" : [ 0.0, 0.0, 0.0, 1.0 ], \"patching_rect\" : "
                       "[ 10.0, 10.0, 50.0, 22.0 ] } } ], \"lines\" : [ ] } }";
    t_object *p = open("old.kivpat", text);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(save_text(p).find("\"bgcolor\" : [ 1.0, 1.0, 1.0, 1.0 ]"), std::string::npos);
}

namespace {

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

std::string device_block(const char *tag, const std::string &data)
{
    return std::string(tag, 4) + le32(static_cast<uint32_t>(data.size())) + data;
}

}  // namespace

// ---- Subpatcher inlets and thispatcher --------------------------------------------------------

namespace {

// The boxes of a patcher whose object's class is the one named.
std::vector<t_object *> boxes_of(t_object *p, const char *cls)
{
    std::vector<t_object *> out;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        t_object *o = jbox_get_object(b);
        if (o && object_classname(o) == gensym(cls))
            out.push_back(b);
    }
    return out;
}

std::string assist_of(t_object *x)
{
    char text[512] = "";
    object_method(x, gensym("assist"), nullptr, reinterpret_cast<void *>(1), reinterpret_cast<void *>(0), text);
    return text;
}

std::string inletbox(const std::string &id, const std::string &comment, int left)
{
    return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"inlet\", \"comment\" : \"" + comment +
           "\", \"numinlets\" : 0, \"numoutlets\" : 1, \"patching_rect\" : [ " + std::to_string(left) +
           ".0, 10.0, 30.0, 30.0 ] } }";
}

// A view that records "wclose" (the patcher closes its window through it).
struct CloseView {
    t_object ob;
    long closed;
};
void closeview_wclose(CloseView *v) { ++v->closed; }
t_kivclass *closeview_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<CloseView>::make<nullptr, nullptr>("closeview");
        b.addmethod<closeview_wclose>("wclose");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

}  // namespace

TEST_F(Documents, ADeviceFileLoadsItsPatcherWithItsLoadBangs)
{
    std::string patch = document({box("obj-1", "tnum 5")}, {});
    t_object *p = open("instrument.hkvd", device_block("hkpf", "iiii") + device_block("ptch", patch));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_classname(p), gensym("jpatcher"));
    EXPECT_EQ(heard(), std::vector<std::string>{"tnum loadbang"});
}

// What the user opens (a file dropped on the program or named on its
// command line) goes through the row of its type: a patcher, text or
// device file is loaded and shown; one that loads nothing failed; the
// code-generation patchers are left to their handlers.
TEST_F(Documents, TheUserOpensEachPatcherTypeThroughItsRow)
{
    const std::string patch = document({box("obj-1", "tnum 7")}, {});
    struct Case {
        const char *file;
        std::string text;
        t_fourcc type;
        long answer;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"opened.kivpat", patch, fileformat_fourcc("JSON"), DOCTYPE_OPENED, {"tnum loadbang"}},
        {"device.hkvd", device_block("hkpf", "aaaa") + device_block("ptch", patch), fileformat_fourcc("hkvd"), DOCTYPE_OPENED,
         {"tnum loadbang"}},
        {"broken.kivpat", "{ \"patcher\" : { \"boxes\" : [ }", fileformat_fourcc("JSON"), DOCTYPE_FAILED, {}},
        {"code.txt", patch, fileformat_fourcc("TyxX"), DOCTYPE_PASSED, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        heard().clear();
        char filename[KIV_PATH_CHARS] = {};
        short path = put(c.file, c.text, filename);
        const t_fourcc type = c.type;
        const doctype *row = doctype_find(type);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->open, nullptr);
        t_object *document = nullptr;
        EXPECT_EQ(row->open(filename, path, type, &document), c.answer);
        EXPECT_EQ(document != nullptr, c.answer == DOCTYPE_OPENED);
        if (document) {
            EXPECT_EQ(object_classname(document), gensym("jpatcher"));
            loaded_.push_back(document);
        }
        EXPECT_EQ(heard(), c.heard);
    }
}

TEST_F(Documents, InletBoxesGiveTheSubpatcherBoxItsInletsWithNumbersAndComments)
{
    std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                      "\"numinlets\" : 2, \"numoutlets\" : 0, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                      "\"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                      inletbox("obj-1", "first", 10) + ", " + inletbox("obj-2", "", 100) + ", " +
                      box("obj-3", "tlog left", 0) + ", " + box("obj-4", "tlog right", 0) + " ], \"lines\" : [ " +
                      line("obj-1", 0, "obj-3", 0) + ", " + line("obj-2", 0, "obj-4", 0) + " ] } } }";
    std::string text = document({box("obj-1", "loadbang"), box("obj-2", "tnum 7"), sub},
                                {line("obj-1", 0, "obj-9", 0), line("obj-2", 0, "obj-9", 1)});
    t_object *p = open("inlets.kivpat", text);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> got = heard();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"left bang", "right int 7", "tnum loadbang"}));
    std::vector<t_object *> subs = boxes_of(p, "jpatcher");
    ASSERT_EQ(subs.size(), 1u);
    t_object *inner = jbox_get_object(subs[0]);
    EXPECT_EQ(jbox_numinlets(reinterpret_cast<t_jbox *>(subs[0])), 2);
    std::vector<std::string> seen;
    for (t_object *b : boxes_of(inner, "inlet")) {
        auto index = reinterpret_cast<t_ptr_int>(object_method(b, gensym("getindex")));
        seen.push_back(std::to_string(index) + " " + assist_of(b));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"1 \"first\"", "2 Outputs Incoming Messages to Patcher"}));
    // Deleting an inlet box takes the parent box's inlet and its cord away.
    std::vector<t_object *> inlets = boxes_of(inner, "inlet");
    for (t_object *b : inlets)
        if (reinterpret_cast<t_ptr_int>(object_method(b, gensym("getindex"))) == 2)
            object_free(b);
    EXPECT_EQ(jbox_numinlets(reinterpret_cast<t_jbox *>(subs[0])), 1);
}

std::string outletbox(const std::string &id, const std::string &comment, int left)
{
    return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"outlet\", \"comment\" : \"" + comment +
           "\", \"numinlets\" : 1, \"numoutlets\" : 0, \"patching_rect\" : [ " + std::to_string(left) +
           ".0, 200.0, 30.0, 30.0 ] } }";
}

// What the logs heard, sorted; the tnum objects' load bangs left out.
std::vector<std::string> logged_sorted()
{
    std::vector<std::string> got;
    for (const std::string &h : heard())
        if (h.rfind("tnum", 0) != 0)
            got.push_back(h);
    std::sort(got.begin(), got.end());
    return got;
}

// "<number> <assistance>" of each outlet box of the patcher, sorted.
std::vector<std::string> outlets_numbered(t_object *patcher)
{
    std::vector<std::string> seen;
    for (t_object *b : boxes_of(patcher, "outlet"))
        seen.push_back(std::to_string(reinterpret_cast<t_ptr_int>(object_method(b, gensym("getindex")))) + " " +
                       assist_of(b));
    std::sort(seen.begin(), seen.end());
    return seen;
}

// Three outlet boxes written right, left, middle: the holding box's outlets
// follow their positions, each box's number and assistance too, and what
// reaches a box leaves by its outlet. Deleting the middle box takes its
// outlet and cord away, and the others are numbered 1 and 2.
TEST_F(Documents, OutletBoxesGiveTheSubpatcherBoxItsOutletsInTheOrderOfTheirPositions)
{
    std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                      "\"numinlets\" : 0, \"numoutlets\" : 3, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                      "\"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                      outletbox("obj-1", "right", 200) + ", " + outletbox("obj-2", "", 20) + ", " +
                      outletbox("obj-3", "middle", 100) + ", " + box("obj-4", "tnum 1") + ", " +
                      box("obj-5", "tnum 2") + ", " + box("obj-6", "tnum 3") + " ], \"lines\" : [ " +
                      line("obj-4", 0, "obj-2", 0) + ", " + line("obj-5", 0, "obj-3", 0) + ", " +
                      line("obj-6", 0, "obj-1", 0) + " ] } } }";
    std::string text = document({sub, box("obj-1", "tlog left", 0), box("obj-2", "tlog middle", 0),
                                 box("obj-3", "tlog right", 0)},
                                {line("obj-9", 0, "obj-1", 0), line("obj-9", 1, "obj-2", 0),
                                 line("obj-9", 2, "obj-3", 0)});
    t_object *p = open("outlets.kivpat", text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(logged_sorted(), (std::vector<std::string>{"left int 1", "middle int 2", "right int 3"}));
    std::vector<t_object *> subs = boxes_of(p, "jpatcher");
    ASSERT_EQ(subs.size(), 1u);
    auto *holder = reinterpret_cast<t_jbox *>(subs[0]);
    t_object *inner = jbox_get_object(subs[0]);
    EXPECT_EQ(jbox_numoutlets(holder), 3);
    auto index_of = [](t_object *b) { return reinterpret_cast<t_ptr_int>(object_method(b, gensym("getindex"))); };
    EXPECT_EQ(outlets_numbered(inner), (std::vector<std::string>{"1 Sends Messages Out Patcher's Outlet",
                                                                "2 \"middle\"", "3 \"right\""}));
    t_object *middle = nullptr;
    for (t_object *b : boxes_of(inner, "outlet"))
        if (index_of(b) == 2)
            middle = b;
    // The saved records carry the numbers; the document comes back the same.
    std::string saved = save_text(p);
    for (const char *index : {"\"index\" : 1", "\"index\" : 2", "\"index\" : 3"})
        EXPECT_NE(saved.find(index), std::string::npos) << index;
    t_object *again = open("outlets2.kivpat", saved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(save_text(again), saved);

    ASSERT_NE(middle, nullptr);
    long cords = 0;
    jpatcher_getboxconnectioncounts(p, subs[0], nullptr, &cords);
    EXPECT_EQ(cords, 3);
    object_free(middle);
    EXPECT_EQ(jbox_numoutlets(holder), 2);
    jpatcher_getboxconnectioncounts(p, subs[0], nullptr, &cords);
    EXPECT_EQ(cords, 2);
    EXPECT_EQ(outlets_numbered(inner),
              (std::vector<std::string>{"1 Sends Messages Out Patcher's Outlet", "2 \"right\""}));
    // What reaches the right box still leaves by its outlet, now the second.
    heard().clear();
    for (t_object *b : boxes_of(inner, "outlet"))
        if (index_of(b) == 2) {
            t_atom n;
            atom_setlong(&n, 9);
            object_method_typed(jbox_getinlet(reinterpret_cast<t_jbox *>(b), 0), gensym("int"), 1, &n, nullptr);
        }
    EXPECT_EQ(heard(), std::vector<std::string>{"right int 9"});
}

// Moving an outlet box moves its outlet among the holding box's outlets;
// in a patcher no box holds, an outlet box has no number.
TEST_F(Documents, MovingAnOutletBoxReordersTheOutletsAndATopLevelOneHasNoNumber)
{
    std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                      "\"numinlets\" : 0, \"numoutlets\" : 2, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                      "\"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                      outletbox("obj-1", "a", 20) + ", " + outletbox("obj-2", "b", 100) + " ], \"lines\" : [ ] } } }";
    t_object *p = open("moved.kivpat", document({sub, outletbox("obj-5", "", 10)}, {}));
    ASSERT_NE(p, nullptr);
    for (t_object *b : boxes_of(p, "outlet"))
        EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(b, gensym("getindex"))), 0);
    t_object *inner = jbox_get_object(boxes_of(p, "jpatcher")[0]);
    auto index_of = [&](const char *comment) {
        for (t_object *b : boxes_of(inner, "outlet"))
            if (std::string(object_attr_getsym(b, gensym("comment"))->s_name) == comment)
                return reinterpret_cast<t_ptr_int>(object_method(b, gensym("getindex")));
        return t_ptr_int{-1};
    };
    EXPECT_EQ(index_of("a"), 1);
    EXPECT_EQ(index_of("b"), 2);
    for (t_object *b : boxes_of(inner, "outlet"))
        if (std::string(object_attr_getsym(b, gensym("comment"))->s_name) == "a") {
            t_rect r = {300, 200, 30, 30};
            jbox_set_patching_rect(b, &r);
        }
    EXPECT_EQ(index_of("a"), 2);
    EXPECT_EQ(index_of("b"), 1);
}

// A save writes each box's and cord's record as it makes it: for every
// shape of patcher (none of either, boxes alone, a subpatcher with its own
// boxes and cords, many of both) the bytes are those of the whole record
// written at once.
TEST_F(Documents, ASaveWritesTheWholeRecordsBytesForEveryShapeOfPatcher)
{
    std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                      "\"numinlets\" : 1, \"numoutlets\" : 0, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                      "\"patcher\" : { \"fileversion\" : 1, \"boxes\" : [ " +
                      inletbox("obj-1", "in", 10) + ", " + box("obj-2", "tlog inner", 0) + " ], \"lines\" : [ " +
                      line("obj-1", 0, "obj-2", 0) + " ] } } }";
    // Every even box also feeds the box after next: outlets with two cords
    // save their order.
    std::vector<std::string> many, cords;
    for (int i = 1; i <= 40; ++i) {
        many.push_back(box("obj-" + std::to_string(i), "tnum " + std::to_string(i)));
        if (i > 1)
            cords.push_back(line("obj-" + std::to_string(i - 1), 0, "obj-" + std::to_string(i), 0));
        if (i % 2 == 0 && i + 2 <= 40)
            cords.push_back(line("obj-" + std::to_string(i), 0, "obj-" + std::to_string(i + 2), 0));
    }
    const struct {
        std::string text;
        bool dressed;  // the first cord hidden, disabled, coloured and bent
    } documents[] = {
        {document({}, {}), false},
        {document({box("obj-1", "tnum 1"), box("obj-2", "tlog a", 0)}, {}), false},
        {document({box("obj-1", "loadbang"), sub}, {line("obj-1", 0, "obj-9", 0)}), false},
        {document(many, cords), false},
        {document(many, cords), true},
    };
    for (const auto &[text, dressed] : documents) {
        t_object *p = open("shape.kivpat", text);
        ASSERT_NE(p, nullptr) << text;
        if (dressed) {
            t_object *cord = jpatcher_get_firstline(p);
            ASSERT_NE(cord, nullptr);
            t_jrgba red = {1.0, 0.0, 0.0, 1.0};
            jpatchline_set_hidden(cord, 1);
            jpatchline_set_color(cord, &red);
            object_attr_setlong(cord, gensym("disabled"), 1);
            t_atom bend[2];
            atom_setfloat(bend, 33.5);
            atom_setfloat(bend + 1, 1.0 / 3.0);
            object_attr_setvalueof(cord, gensym("midpoints"), 2, bend);
        }
        std::string expected = record_text(p);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(save_text(p), expected) << text;
        if (dressed) {
            for (const char *key : {"\"hidden\" : 1", "\"disabled\" : 1", "\"color\" : [ 1.0, 0.0, 0.0, 1.0 ]",
                                    "\"midpoints\" : [ 33.5, ", "\"order\" : "})
                EXPECT_NE(expected.find(key), std::string::npos) << key;
        }
    }
}

TEST_F(Documents, OldFormatTextMakesItsPatcherAndGivesTheCommentToTheNextInletOnly)
{
    t_object *p = open("oldinlets.txt", "#N vpatcher 10 20 410 320;\n#N comlet foo;\n#P inlet 20 20 15;\n"
                                        "#P inlet 40 20 15;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    t_rect r{};
    ASSERT_EQ(jpatcher_get_rect(p, &r), 0);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 300);
    std::vector<std::string> comments;
    for (t_object *b : boxes_of(p, "inlet")) {
        comments.push_back(object_attr_getsym(b, gensym("comment"))->s_name);
        // A top-level patcher is held by no box: no position.
        EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(b, gensym("getindex"))), 0);
    }
    std::sort(comments.begin(), comments.end());
    EXPECT_EQ(comments, (std::vector<std::string>{"", "foo"}));
}

// Old text: a pending comment goes to the next inlet or outlet box,
// whichever comes; a subpatcher's outlet boxes take their places and carry
// their numbers into a saved document, which loads back to the same bytes.
TEST_F(Documents, OldFormatOutletBoxesTakeTheirCommentsAndPlacesAndSaveAsADocument)
{
    // Connections count boxes from the newest (0).
    t_object *p = open("oldoutlets.txt", "#N vpatcher 10 20 410 320;\n"
                                         "#N vpatcher 20 20 400 300;\n"
                                         "#N comlet right;\n#P outlet 150 200 15;\n"
                                         "#P outlet 10 200 15;\n"
                                         "#P newex 10 100 40 196617 tnum 1;\n"
                                         "#P newex 150 100 40 196617 tnum 2;\n"
                                         "#P connect 1 0 2 0;\n#P connect 0 0 3 0;\n#P pop;\n"
                                         "#P newobj 20 100 60 196617 p sub;\n"
                                         "#P newex 20 140 60 196617 tlog left;\n"
                                         "#P newex 150 140 60 196617 tlog right;\n"
                                         "#P connect 2 0 1 0;\n#P connect 2 1 0 0;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(logged_sorted(), (std::vector<std::string>{"left int 1", "right int 2"}));
    t_object *inner = jbox_get_object(boxes_of(p, "jpatcher").at(0));
    EXPECT_EQ(outlets_numbered(inner),
              (std::vector<std::string>{"1 Sends Messages Out Patcher's Outlet", "2 \"right\""}));
    std::string saved = save_text(p);
    t_object *again = open("oldoutlets.kivpat", saved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(save_text(again), saved);
}

TEST_F(Documents, ThispatcherForwardsToItsPatcherAndRepliesThroughItsOwnOutlets)
{
    std::string text = document({box("obj-1", "thispatcher", 2), box("obj-2", "tlog path", 0)},
                                {line("obj-1", 1, "obj-2", 0)});
    t_object *p = open("scripted.kivpat", text);
    ASSERT_NE(p, nullptr);
    t_object *x = gensym("#Q")->s_thing;
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("thispatcher"));
    // "bgcolor" sets the locked colour.
    t_atom c[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(c + i, 0.25 * (i + 1));
    typedmess(x, gensym("bgcolor"), 4, c);
    long n = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(p, gensym("locked_bgcolor"), &n, &av), 0);
    ASSERT_EQ(n, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 1), 0.5);
    sysmem_freeptr(av);
    // "path" answers out of the right outlet of the object that asked.
    typedmess(x, gensym("path"), 0, nullptr);
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].rfind("path ", 0), 0u);
    EXPECT_EQ(heard()[0].back(), '/');
    // "wclose" waits until the sending message has returned.
    auto *v = static_cast<CloseView *>(object_alloc(closeview_class()));
    jpatcher_linkview(p, &v->ob);
    typedmess(x, gensym("wclose"), 0, nullptr);
    EXPECT_EQ(v->closed, 0);
    kiv_host_serve(-1);
    EXPECT_EQ(v->closed, 1);
    jpatcher_unlinkview(p, &v->ob);
    object_free(&v->ob);
}

TEST_F(Documents, ThispatcherSavesItsOldFormatLinesAndLeavesHashQWhenFreed)
{
    t_object *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("thispatcher"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(gensym("#Q")->s_thing, x);
    void *b = binbuf_new();
    object_method(x, gensym("save"), b);
    t_atom one;
    atom_setlong(&one, 1);
    typedmess(x, gensym("savewindow"), 1, &one);
    object_method(x, gensym("save"), b);
    t_handle h = sysmem_newhandle(0);
    t_atom_long size = 0;
    ASSERT_EQ(binbuf_totext(b, h, &size), 0);
    std::string saved(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    freeobject(static_cast<t_object *>(b));
    EXPECT_EQ(saved, "#N thispatcher;\r#Q end;\r#N thispatcher;\r#Q savewindow 1;\r#Q end;\r");
    typedmess(x, gensym("end"), 0, nullptr);
    EXPECT_EQ(gensym("#Q")->s_thing, nullptr);
    t_object *y = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("thispatcher"), 0, nullptr));
    EXPECT_EQ(gensym("#Q")->s_thing, y);
    object_free(y);
    EXPECT_EQ(gensym("#Q")->s_thing, nullptr);
    object_free(x);
}

// Only a top patcher keeps a snapshot list. A subpatcher's saved list is
// written back as it was read; a top patcher's list writes its own, so a
// list emptied by the user does not get its old entries back.
TEST_F(Documents, SnapshotEntriesOfASubpatcherSurviveASaveAndAnEmptiedListStaysEmpty)
{
    const std::string entries =
        "\"autosave\" : 1, \"snapshot\" : { \"filetype\" : \"VtlSnapshot\", \"version\" : 2, \"minorversion\" : 0, "
        "\"name\" : \"snapshotlist\", \"origin\" : \"jpatcher\", \"type\" : \"list\", \"subtype\" : \"Undefined\", "
        "\"embed\" : 1, \"snapshotlist\" : { \"current_snapshot\" : 0, \"entries\" : [ { \"filetype\" : "
        "\"VtlSnapshot\", \"version\" : 2, \"minorversion\" : 0, \"name\" : \"Kept\", \"origin\" : \"inner\", "
        "\"type\" : \"patcher\", \"subtype\" : \"Undefined\", \"embed\" : 1, \"snapshot\" : { \"valuedictionary\" : "
        "{ } } } ] } }, ";
    const std::string sub = "{ \"box\" : { \"id\" : \"obj-9\", \"kivclass\" : \"newobj\", \"text\" : \"p inner\", "
                            "\"numinlets\" : 0, \"numoutlets\" : 0, \"patching_rect\" : [ 0.0, 0.0, 50.0, 22.0 ], "
                            "\"patcher\" : { \"fileversion\" : 1, " +
                            entries + "\"boxes\" : [ " + box("obj-2", "tlog inner", 0) + " ], \"lines\" : [ ] } } }";
    t_object *p = open("sub.kivpat", document({sub}, {}));
    ASSERT_NE(p, nullptr);
    const std::string saved = save_text(p);
    for (const char *kept : {"\"autosave\" : 1", "\"name\" : \"Kept\"", "\"current_snapshot\" : 0"})
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
    t_object *again = open("again.kivpat", saved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(save_text(again), saved);

    std::string top = document({box("obj-1", "tlog a", 0)}, {});
    top.insert(top.find("\"boxes\""), entries);
    t_object *q = open("top.kivpat", top);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(save_text(q).find("\"name\" : \"Kept\""), std::string::npos) << "the list read its entry";
    t_atom first;
    atom_setlong(&first, 0);
    object_method_typed(q, gensym("deletesnapshot"), 1, &first, nullptr);
    EXPECT_EQ(save_text(q).find("\"name\" : \"Kept\""), std::string::npos) << save_text(q);
}

// A document opened through a link the user keeps ("current" naming the
// real file) is saved to the file the link names, replaced whole, and the
// link stays. Another file that is a link is still never written through.
TEST_F(Documents, ASaveToTheDocumentsOwnLinkedFileGoesToTheFileItNames)
{
    tree_.make("work");
    tree_.make("real");
    const std::string real = tree_.write("real/doc.kivpat", document({box("obj-1", "tnum 1")}, {}));
    const std::string victim = tree_.write("real/victim.txt", "theirs");
    ASSERT_TRUE(tree_.link(real, "work/current.kivpat"));
    ASSERT_TRUE(tree_.link(victim, "work/other.kivpat"));
    char scratch[KIV_PATH_CHARS] = {};
    const short path = put("work/notes.txt", "", scratch);
    const char *name = "current.kivpat";
    t_object *p = fileload(name, path);
    ASSERT_NE(p, nullptr);
    loaded_.push_back(p);
    tree_.write("real/doc.kivpat", "old text");

    console_.clear();
    EXPECT_EQ(jpatcher_saveto(p, nullptr, name, path, 0), 0);
    EXPECT_TRUE(console_.texts().empty());
    EXPECT_EQ(read_file(real), save_text(p));
    struct stat st = {};
    EXPECT_TRUE(::lstat(tree_.path("work/current.kivpat").c_str(), &st) == 0 && S_ISLNK(st.st_mode));

    EXPECT_NE(jpatcher_saveto(p, nullptr, "other.kivpat", path, 0), 0);
    EXPECT_EQ(console_.texts().size(), 2u);
    EXPECT_EQ(console_.texts()[0], "cannot write other.kivpat: it is a symbolic link");
    EXPECT_EQ(read_file(victim), "theirs");
    EXPECT_EQ(object_attr_getsym(p, gensym("filename")), gensym("current.kivpat"));
}
