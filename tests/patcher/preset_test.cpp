// Preset boxes: capturing objects' states into slots, recalling them, the
// slots' saved and old forms, documents and preset files, and the storage
// link.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/classfactory.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherservices.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/preset.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/editing/presetbox_internal.h"
#include "tests/support/boxtext.h"
#include "tests/support/console_sink.h"
#include "tests/support/own_process.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/sched_run.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::sym;

// "tpnum": an object box holding a and b. Its "preset" hands a over through
// preset_int and b through the slot record's "append" ("b" and its value).
struct TPNum {
    t_object ob;
    t_atom_long a;
    t_atom_long b;
};

t_kivclass *tpnum_class();

void *tpnum_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<TPNum *>(object_alloc(tpnum_class()));
    if (x)
        x->a = ac > 0 ? atom_getlong(av) : 0;
    return x;
}

// While set, "b" asks this preset box to store, clear and recall, as an
// object that answers a recall by sending to the box.
t_object *&reentered()
{
    static t_object *box = nullptr;
    return box;
}

void tpnum_int(TPNum *x, t_atom_long n) { x->a = n; }
void tpnum_b(TPNum *x, t_atom_long n)
{
    x->b = n;
    if (t_object *box = reentered()) {
        t_atom a;
        atom_setlong(&a, 5);
        object_method_typed(box, sym("store"), 1, &a, nullptr);
        object_method_typed(box, sym("clear"), 1, &a, nullptr);
        atom_setlong(&a, 1);
        object_method_typed(box, sym("int"), 1, &a, nullptr);
    }
}

void tpnum_preset(TPNum *x)
{
    preset_int(&x->ob, x->a);
    t_object *record = sym("_presetobj")->s_thing;
    t_atom v;
    atom_setlong(&v, x->b);
    if (record)
        object_method(record, sym("append"), x, sym("b"), reinterpret_cast<void *>(1), &v);
}

t_kivclass *tpnum_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TPNum>::make<tpnum_new, nullptr>("tpnum");
        b.addmethod<tpnum_int>("int");
        b.addmethod<tpnum_b>("b");
        b.addmethod<tpnum_preset>("preset");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

// "tpui": a user-interface box whose "preset" hands its value over through
// preset_set.
void tpui_preset(kivtest::TestBox *x) { preset_set(kivtest::ob(x), x->value); }
void tpui_set(kivtest::TestBox *x, t_atom_long n) { x->value = n; }

t_kivclass *tpui_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = kivtest::testbox_class("tpui", JBOX_FLAG_DRAWFIRSTIN, true);
        classbuild<kivtest::TestBox> b(k);
        b.addmethod<tpui_preset>("preset");
        b.addmethod<tpui_set>("set");
        return k;
    }();
    return c;
}

std::string newobj(const std::string &id, const std::string &text)
{
    return "{\"box\": {\"id\": \"" + id + "\", \"kivclass\": \"newobj\", \"text\": \"" + text +
           "\", \"numinlets\": 1, \"numoutlets\": 0, \"patching_rect\": [10.0, 10.0, 50.0, 22.0]}}";
}

std::string uibox(const std::string &id, const std::string &cls, const std::string &extra = "")
{
    return "{\"box\": {\"id\": \"" + id + "\", \"kivclass\": \"" + cls +
           "\", \"patching_rect\": [10.0, 100.0, 100.0, 40.0]" + extra + "}}";
}

std::string cord(const std::string &from, long outlet, const std::string &to)
{
    return "{\"patchline\": {\"source\": [\"" + from + "\", " + std::to_string(outlet) + "], \"destination\": [\"" +
           to + "\", 0]}}";
}

std::string doc(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {})
{
    std::string text = "{\"patcher\": {\"fileversion\": 1, \"boxes\": [";
    for (size_t i = 0; i < boxes.size(); ++i)
        text += (i ? ", " : "") + boxes[i];
    text += "], \"lines\": [";
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? ", " : "") + lines[i];
    return text + "]}}";
}

t_object *boxobj(t_object *p, const char *id) { return jbox_get_object(jpatcher_getboxfromid(p, sym(id))); }
TPNum *num(t_object *p, const char *id) { return reinterpret_cast<TPNum *>(boxobj(p, id)); }
t_jpreset *preset(t_object *p, const char *id) { return reinterpret_cast<t_jpreset *>(boxobj(p, id)); }

void send_long(void *x, const char *msg, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    object_method_typed(x, sym(msg), 1, &a, nullptr);
}

// The message of the selector and the arguments' text.
void send_text(void *x, const char *msg, const std::string &args)
{
    kivtest::send_text(static_cast<t_object *>(x), (std::string(msg) + " " + args).c_str());
}

// The mouse methods are called at their own type, as the box's view calls
// them.
void mouse(t_jpreset *x, const char *msg, double px, double py, long modifiers)
{
    using Fn = void (*)(t_jpreset *, t_object *, t_pt, long);
    // Through void (*)(void): a deliberate change of the function's type.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(zgetfn(&x->box.ob, sym(msg))));
    fn(x, nullptr, t_pt{px, py}, modifiers);
}

std::string slot_text(t_jpreset *x, long n)
{
    t_preobj *r = presetslots_get(&x->slots, n);
    long ac = 0;
    t_atom *av = nullptr;
    if (!r || atomarray_getatoms(r->data, &ac, &av) != 0)
        return "<none>";
    return kivtest::atoms_text(ac, av);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Presets : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpnum_class();
        tpui_class();
    }
    void TearDown() override
    {
        for (t_object *p : loaded_)
            object_free(p);
    }

    t_object *load(const std::string &text)
    {
        t_dictionary *d = dictionary_fromjson(text.c_str());
        EXPECT_NE(d, nullptr);
        t_object *p = d ? jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr) : nullptr;
        if (d)
            object_free(d);
        if (p)
            loaded_.push_back(p);
        return p;
    }

    // The patcher saved as a document and loaded again.
    t_object *reload(t_object *p)
    {
        t_dictionary *d = dictionary_new();
        EXPECT_EQ(jpatcher_appendtodictionary(p, d), 0);
        t_object *again = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
        object_free(d);
        if (again)
            loaded_.push_back(again);
        return again;
    }

    std::vector<t_object *> loaded_;
    kivtest::ConsoleSink console_;
};

}  // namespace

// ---- Buffers --------------------------------------------------------------------------------

TEST(PresetForms, ABufferBecomesLengthLedRecords)
{
    struct Case {
        const char *text;
        long single;
        const char *expected;
    } cases[] = {
        {"a b c; d e;", 0, "4 a b c 3 d e"},
        {"a b c; d e;", 1, "4 a b c"},
        {"", 0, ""},
        {"a; ; b c;", 0, "2 a 3 b c"},      // an empty message makes no record
        {"a b; c d", 0, "3 a b"},           // nor do atoms after the last semicolon
    };
    for (const Case &c : cases) {
        void *buffer = binbuf_new();
        char *text = const_cast<char *>(c.text);
        binbuf_text(buffer, &text, static_cast<t_atom_long>(std::strlen(c.text)));
        long ac = 0;
        t_atom *av = nullptr;
        jpreset_convertbinbuf(buffer, &ac, &av, c.single);
        EXPECT_EQ(kivtest::atoms_text(ac, av), c.expected) << c.text;
        sysmem_freeptr(av);
        object_free(buffer);
    }
}

TEST(PresetForms, OutsideACaptureTheProtocolDoesNothing)
{
    EXPECT_EQ(sym("_preset")->s_thing, nullptr);
    preset_int(nullptr, 3);
    preset_store("sl", sym("x"), 4);
    EXPECT_EQ(sym("_presetobj")->s_thing, nullptr);
}

// The preset box's class waits, like the other classes a document may
// not use, until it is first asked for.
TEST(PresetForms, TheBoxClassIsBuiltOnFirstUseNotAtStartUp)
{
    kivtest::in_own_process([] {
        void *c = nullptr;
        EXPECT_NE(hashtab_lookup(class_namespace_table(sym("box")), sym("preset"), &c), 0);
        EXPECT_NE(class_findbyname(sym("box"), sym("preset")), nullptr);
        EXPECT_EQ(hashtab_lookup(class_namespace_table(sym("box")), sym("preset"), &c), 0);
    });
}

// ---- Storing and recalling -----------------------------------------------------------------

// Connected to the include outlet, both numbers of each object are taken,
// two records an object, and come back in the order they were appended.
TEST_F(Presets, IncludedObjectsAreStoredAndRecalled)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5"), newobj("obj-3", "tpnum 6")},
                           {cord("obj-1", 0, "obj-2"), cord("obj-1", 0, "obj-3")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    num(p, "obj-2")->b = 50;
    send_long(x, "store", 2);
    EXPECT_EQ(slot_text(x, 2).substr(0, 2), "5 ");
    num(p, "obj-2")->a = num(p, "obj-3")->a = num(p, "obj-2")->b = 0;
    send_long(x, "int", 2);
    EXPECT_EQ(num(p, "obj-2")->a, 5);
    EXPECT_EQ(num(p, "obj-2")->b, 50);
    EXPECT_EQ(num(p, "obj-3")->a, 6);
    EXPECT_EQ(x->lastrecalled, 2);
}

// Without an included object, the user-interface boxes are taken, but
// those connected to the exclude outlet; object boxes never.
TEST_F(Presets, BoxModeTakesInterfaceBoxesButTheExcluded)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), uibox("obj-2", "tpui", ", \"value\": 3"),
                            uibox("obj-3", "tpui", ", \"value\": 4"), newobj("obj-4", "tpnum 9")},
                           {cord("obj-1", 2, "obj-3")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    EXPECT_TRUE(outlet_connected(x->excludeout, boxobj(p, "obj-3")));
    send_long(x, "store", 1);
    auto *two = reinterpret_cast<kivtest::TestBox *>(boxobj(p, "obj-2"));
    auto *three = reinterpret_cast<kivtest::TestBox *>(boxobj(p, "obj-3"));
    two->value = three->value = 0;
    num(p, "obj-4")->a = 0;
    send_long(x, "int", 1);
    EXPECT_EQ(two->value, 3);
    EXPECT_EQ(three->value, 0);
    EXPECT_EQ(num(p, "obj-4")->a, 0);
}

// The limits of store and clear, and what "int", "bang" and "clear" do
// with empty and cleared slots.
TEST_F(Presets, StoreClearAndRecallKeepTheirLimits)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5")}, {cord("obj-1", 0, "obj-2")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    for (t_atom_long n : {2049LL, -1LL, -5LL})
        send_long(x, "store", n);
    EXPECT_EQ(x->slots.count, 0);
    send_long(x, "store", 0);  // nothing recalled yet: slot 1, which becomes the last recalled
    EXPECT_EQ(x->lastrecalled, 1);
    EXPECT_TRUE(presetslots_get(&x->slots, 1)->stored);
    send_long(x, "store", 2048);
    EXPECT_EQ(x->slots.count, 2048);
    num(p, "obj-2")->a = 7;
    send_long(x, "int", 3);  // empty: nothing
    EXPECT_EQ(num(p, "obj-2")->a, 7);
    EXPECT_EQ(x->lastrecalled, 1);
    send_long(x, "clear", 2049);
    EXPECT_TRUE(presetslots_get(&x->slots, 2048)->stored);
    send_long(x, "clear", 0);  // the last recalled slot
    EXPECT_FALSE(presetslots_get(&x->slots, 1)->stored);
    EXPECT_EQ(x->lastrecalled, 0);
    object_method(x, sym("bang"));
    EXPECT_EQ(num(p, "obj-2")->a, 7);
    send_long(x, "clear", -1);
    EXPECT_FALSE(presetslots_get(&x->slots, 2048)->stored);
}

// A recall sends only to objects that still exist: a freed object's
// records recall nothing and save as "<invalid>".
TEST_F(Presets, AFreedObjectIsNeitherRecalledNorSaved)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5"), newobj("obj-3", "tpnum 6")},
                           {cord("obj-1", 0, "obj-2"), cord("obj-1", 0, "obj-3")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    send_long(x, "store", 1);
    object_method(p, sym("deleteobj"), jpatcher_getboxfromid(p, sym("obj-2")));
    num(p, "obj-3")->a = 0;
    send_long(x, "int", 1);
    EXPECT_EQ(num(p, "obj-3")->a, 6);
    t_dictionary *d = dictionary_new();
    jpreset_jsave(x, d);
    std::string saved = kivtest::json_of(d);
    object_free(d);
    EXPECT_NE(saved.find("<invalid>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("obj-3"), std::string::npos) << saved;
}

// Timed objects store and recall from the scheduler's thread.
TEST_F(Presets, StoreAndRecallRunOnTheSchedulerThread)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5")}, {cord("obj-1", 0, "obj-2")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    kivtest::on_scheduler_thread([x, p] {
        send_long(x, "store", 4);
        num(p, "obj-2")->a = 0;
        send_long(x, "int", 4);
    });
    EXPECT_EQ(num(p, "obj-2")->a, 5);
    kiv_host_serve(-1);
}

// What a recalled object sends back to the box during the walk is ignored.
TEST_F(Presets, ARecallRefusesWhatItsObjectsAskOfTheBox)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5")}, {cord("obj-1", 0, "obj-2")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    send_long(x, "store", 1);
    reentered() = &x->box.ob;
    send_long(x, "int", 1);
    reentered() = nullptr;
    EXPECT_EQ(x->slots.count, 1);
    EXPECT_TRUE(presetslots_get(&x->slots, 1)->stored);
    EXPECT_EQ(x->recalling, 0);
}

// Every point of the box maps to a slot: the margin and the gaps to the
// nearest, a box smaller than one pitch to slot 1. Shift stores at the
// mouse-up the slot pressed, Shift and Option clear, a plain click recalls.
TEST_F(Presets, TheMouseFindsASlotEverywhereAndStoresAtMouseUp)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5")}, {cord("obj-1", 0, "obj-2")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    // 100 x 40, pitch 12, margin 4: 8 columns, 3 rows.
    struct Case {
        double px, py;
        long slot;
    } cases[] = {{0, 0, 1}, {5, 5, 1}, {16.5, 5, 2}, {99, 5, 8}, {5, 17, 9}, {99, 39, 24}, {500, 500, 24}, {-3, 20, 9}};
    for (const Case &c : cases) {
        mouse(x, "mousemove", c.px, c.py, 0L);
        EXPECT_EQ(x->hovered, c.slot) << c.px << " " << c.py;
    }
    mouse(x, "mousedown", 17, 5, 0x2L);
    EXPECT_TRUE(x->storepending);
    EXPECT_EQ(x->slots.count, 0);
    mouse(x, "mouseup", 90, 30, 0L);  // dragged away: still slot 2
    EXPECT_TRUE(presetslots_get(&x->slots, 2)->stored);
    num(p, "obj-2")->a = 0;
    mouse(x, "mousedown", 17, 5, 0L);
    mouse(x, "mouseup", 17, 5, 0L);
    EXPECT_EQ(num(p, "obj-2")->a, 5);
    EXPECT_EQ(x->lastrecalled, 2);
    mouse(x, "mousedown", 17, 5, 0xAL);
    EXPECT_FALSE(presetslots_get(&x->slots, 2)->stored);
    EXPECT_EQ(x->lastrecalled, 0);
    kivtest::set_text(&x->box.ob, "patching_rect", "0. 0. 5. 5.");
    mouse(x, "mousemove", 4, 4, 0L);
    EXPECT_EQ(x->hovered, 1);
}

// ---- Documents ---------------------------------------------------------------------------------

// Saved with the document, the slots name boxes by id; a reload recalls
// into the new objects.
TEST_F(Presets, SlotsTravelWithTheDocument)
{
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5")}, {cord("obj-1", 0, "obj-2")}));
    ASSERT_NE(p, nullptr);
    send_long(preset(p, "obj-1"), "store", 3);
    t_object *again = reload(p);
    ASSERT_NE(again, nullptr);
    num(again, "obj-2")->a = 0;
    send_long(preset(again, "obj-1"), "int", 3);
    EXPECT_EQ(num(again, "obj-2")->a, 5);
}

// Damaged entries are left out (numbers out of range, no data), and a
// record that breaks the layout ends the walk there.
TEST_F(Presets, DamagedPresetDataIsSkippedWithoutHarm)
{
    std::string data = ", \"preset_data\": ["
                       "{\"number\": 0, \"data\": [5, \"obj-2\", \"tpnum\", \"int\", 1]},"
                       "{\"number\": -3, \"data\": [5, \"obj-2\", \"tpnum\", \"int\", 1]},"
                       "{\"number\": 70000, \"data\": [5, \"obj-2\", \"tpnum\", \"int\", 1]},"
                       "{\"number\": 2},"
                       "{\"number\": 1, \"data\": [5, \"obj-2\", \"tpnum\", \"int\", 8, 0, \"obj-2\", \"tpnum\", \"int\", 9]},"
                       "{\"number\": 3, \"data\": [5, \"obj-2\", \"tpnum\", \"int\", 4, 90, \"obj-2\"]},"
                       "{\"number\": 4, \"data\": [5, \"nobody\", \"tpnum\", \"int\", 4]}"
                       "]";
    t_object *p = load(doc({uibox("obj-1", "preset", data), newobj("obj-2", "tpnum 5")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    EXPECT_EQ(x->slots.count, 4);
    EXPECT_FALSE(presetslots_get(&x->slots, 2)->stored);
    send_long(x, "int", 1);
    EXPECT_EQ(num(p, "obj-2")->a, 8);
    send_long(x, "int", 3);
    EXPECT_EQ(num(p, "obj-2")->a, 4);
    num(p, "obj-2")->a = 1;
    send_long(x, "int", 4);  // an id no box has
    EXPECT_EQ(num(p, "obj-2")->a, 1);
}

// Old-format slot lines fill a holder that the next preset box adopts;
// the three atoms after the box index are dropped, and a box index past
// the boxes recalls nothing.
TEST_F(Presets, OldFormatSlotsAreAdopted)
{
    t_object *p = load(doc({newobj("obj-2", "tpnum 5")}));
    ASSERT_NE(p, nullptr);
    t_atom zero;
    atom_setlong(&zero, 0);
    auto *holder = static_cast<t_object *>(typedmess(sym("#N")->s_thing, sym("vpreset"), 1, &zero));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(sym("#X")->s_thing, holder);
    // The new box goes into the box list too: obj-2's place is counted
    // with it there.
    std::string lines = "2 0 9 1 2 3 int 12 ; 9 1 2 3 b 13 ; 7 1 2 3 int 99 ;";
    send_text(holder, "append", lines);
    t_dictionary *d = dictionary_fromjson("{\"box\": {\"id\": \"obj-1\", \"kivclass\": \"preset\", \"patching_rect\": [0.0, 0.0, 100.0, 40.0]}}");
    t_object *box = newobject_fromdictionary(p, d);
    object_free(d);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(sym("#X")->s_thing, nullptr);
    auto *x = reinterpret_cast<t_jpreset *>(box);
    EXPECT_TRUE(x->legacypending);
    long place = jpatcher_getnthobject(p, 0) == jpatcher_getboxfromid(p, sym("obj-2")) ? 0 : 1;
    // Slot 2's lines name obj-2's place.
    t_preobj *r = presetslots_get(&x->slots, 2);
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(r->data, &ac, &av);
    atom_setlong(av, place);
    atom_setlong(av + 7, place);
    send_long(x, "int", 2);
    EXPECT_EQ(num(p, "obj-2")->a, 12);
    EXPECT_EQ(num(p, "obj-2")->b, 13);
    std::string converted = slot_text(x, 2);
    EXPECT_EQ(converted.substr(converted.size() - 16), "<invalid> int 99") << converted;
}

// ---- Files -------------------------------------------------------------------------------------

TEST_F(Presets, PresetFilesRoundTripAndKeepUnnamedSlots)
{
    kivtest::TempTree tree("kivpresets");
    std::string file = tree.path("p.kivpresets");
    t_object *p = load(doc({uibox("obj-1", "preset"), newobj("obj-2", "tpnum 5")}, {cord("obj-1", 0, "obj-2")}));
    ASSERT_NE(p, nullptr);
    t_jpreset *x = preset(p, "obj-1");
    send_long(x, "store", 1);
    num(p, "obj-2")->a = 6;
    send_long(x, "store", 2);
    send_text(x, "write", "1 " + file);
    kiv_host_serve(-1);
    std::string written = read_file(file);
    EXPECT_NE(written.find("\"number\" : 1"), std::string::npos) << written;
    EXPECT_EQ(written.find("\"number\" : 2"), std::string::npos) << written;
    // Slot 2 is not in the file and keeps its contents.
    send_long(x, "clear", 1);
    send_text(x, "read", file);
    kiv_host_serve(-1);
    num(p, "obj-2")->a = 0;
    send_long(x, "int", 1);
    EXPECT_EQ(num(p, "obj-2")->a, 5) << ::testing::PrintToString(console_.texts());
    send_long(x, "int", 2);
    EXPECT_EQ(num(p, "obj-2")->a, 6);

    send_text(x, "read", "no-such-presets.json");
    kiv_host_serve(-1);
    EXPECT_TRUE(console_.contains("preset: file no-such-presets.json not found"));
    std::string text = tree.write("old.txt", "max v2;");
    send_text(x, "read", text);
    kiv_host_serve(-1);
    EXPECT_TRUE(console_.contains("importing old preset files not implemented"));

    // The content decides, not the suffix: the same presets under other
    // names read back; old text named ".json" is still old text.
    const std::string saved = read_file(file);
    for (const char *other : {"p.json", "p.txt"}) {
        SCOPED_TRACE(other);
        send_long(x, "clear", 1);
        send_text(x, "read", tree.write(other, "\xEF\xBB\xBF \n" + saved));
        kiv_host_serve(-1);
        num(p, "obj-2")->a = 0;
        send_long(x, "int", 1);
        EXPECT_EQ(num(p, "obj-2")->a, 5);
    }
    console_.clear();
    send_text(x, "read", tree.write("old.json", "max v2;"));
    kiv_host_serve(-1);
    EXPECT_TRUE(console_.contains("importing old preset files not implemented"));
}

// ---- Capturing ------------------------------------------------------------------------------

// Captures on different threads never see each other's buffers.
struct TPSlow {
    t_object ob;
    std::atomic<int> *mixed;
};

void tpslow_preset(TPSlow *x)
{
    t_object *mine = sym("_presetobj")->s_thing;
    std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
        if (sym("_presetobj")->s_thing != mine)
            ++*x->mixed;
        std::this_thread::yield();
    }
    preset_store("ol", x, 1);
}

TEST(PresetCapture, CapturesOnTwoThreadsRunOneAtATime)
{
    static t_kivclass *c = [] {
        auto b = classbuild<TPSlow>::make<nullptr, nullptr>("tpslow");
        b.addmethod<tpslow_preset>("preset");
        return b.klass();
    }();
    std::atomic<int> mixed{0};
    auto *o = static_cast<TPSlow *>(object_alloc(c));
    o->mixed = &mixed;
    t_preobj *r1 = preobj_new(), *r2 = preobj_new();
    t_object *objects[] = {&o->ob, &o->ob, &o->ob};
    std::thread other([&] { preset_capture_objects(r2, objects, 3); });
    preset_capture_objects(r1, objects, 3);
    other.join();
    EXPECT_EQ(mixed.load(), 0);
    object_free(r1);
    object_free(r2);
    object_free(o);
}

// ---- The storage link ---------------------------------------------------------------------

// "tpstore": a storage object that logs what it is asked and holds slots
// 2 and 5.
struct TPStore {
    t_object ob;
};

std::vector<std::string> &store_log()
{
    static std::vector<std::string> log;
    return log;
}

void tpstore_any(TPStore *, t_symbol *s, long ac, t_atom *av)
{
    store_log().push_back(std::string(s->s_name) + (ac ? " " + kivtest::atoms_text(ac, av) : ""));
}

t_kiv_err tpstore_used(TPStore *, long *ac, t_atom **av)
{
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(2 * sizeof(t_atom)));
    atom_setlong(*av, 2);
    atom_setlong(*av + 1, 5);
    *ac = 2;
    return KIV_ERR_NONE;
}

void *tpstore_new(t_symbol *, long, t_atom *);

t_kivclass *tpstore_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<TPStore>::make<tpstore_new, nullptr>("tpstore");
        for (const char *m : {"store", "int", "delete", "read", "write"})
            b.addmethod<tpstore_any>(m);
        b.addmethod<tpstore_used, A_CANT>("usedslotlist");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

void *tpstore_new(t_symbol *, long, t_atom *) { return object_alloc(tpstore_class()); }

TEST_F(Presets, ALinkedStorageObjectTakesTheWork)
{
    tpstore_class();
    store_log().clear();
    std::string storebox = "{\"box\": {\"id\": \"obj-3\", \"kivclass\": \"newobj\", \"text\": \"tpstore\", "
                           "\"varname\": \"keeper\", \"patching_rect\": [10.0, 200.0, 50.0, 22.0]}}";
    t_object *p = load(doc({uibox("obj-1", "preset", ", \"pattrstorage\": \"keeper\""), newobj("obj-2", "tpnum 5"),
                            storebox},
                           {cord("obj-1", 0, "obj-2")}));
    ASSERT_NE(p, nullptr);
    kiv_host_serve(-1);
    t_jpreset *x = preset(p, "obj-1");
    EXPECT_EQ(x->pattrstorage, sym("keeper"));
    EXPECT_TRUE(presetslots_get(&x->slots, 5)->stored);
    send_long(x, "store", 3);
    send_long(x, "int", 5);
    send_long(x, "clear", 2);
    send_text(x, "write", "3 somewhere.json");
    EXPECT_EQ(store_log(), (std::vector<std::string>{"store 3", "int 5", "delete 2", "write 3 somewhere.json"}));
    t_dictionary *d = dictionary_new();
    jpreset_jsave(x, d);
    EXPECT_EQ(kivtest::json_of(d).find("preset_data"), std::string::npos);
    EXPECT_NE(kivtest::json_of(d).find("keeper"), std::string::npos);
    object_free(d);
    // A name no box has leaves the link empty and the local slots cleared.
    kivtest::set_text(&x->box.ob, "pattrstorage", "nobody");
    kiv_host_serve(-1);
    EXPECT_EQ(x->pattrstorage, sym(""));
    EXPECT_FALSE(presetslots_get(&x->slots, 5)->stored);
}
