// Bpatcher boxes in the model: what a record makes (embedded, from a file,
// named by the box text, bad "patcher" values, too many arguments), the old
// positional arguments, the "patcherdictionary" attribute, replacing the
// file with the cords kept, embedding and un-embedding with undo, extract
// mode and the hit test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/jpatchline.h"
#include "kiv/sysmem.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jboxgeom.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/paralleltask.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kernel/services/interfaces.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

// Gives the interned symbol for the text. Equal texts yield the same pointer, which is why the
// tests below compare ids, class names and attributes with == and not by their characters.
t_symbol *sym(const char *text) { return gensym(text); }

// Splices its arguments into JSON text as they stand, with no escaping. The keys are raw members
// without a leading comma; an empty string adds nothing. Keys that hold a "patching_rect" of their
// own repeat the one written here, and the later one counts: the extract test passes 30, 40 and
// reads those back, not 10, 10.
std::string box(const std::string &cls, const std::string &id, const std::string &keys)
{
    return R"({"box": {"kivclass": ")" + cls + R"(", "id": ")" + id +
           R"(", "numinlets": 1, "numoutlets": 1, "patching_rect": [10.0, 10.0, 200.0, 100.0])" +
           (keys.empty() ? "" : ", " + keys) + "}}";
}

// The text goes between quotes unescaped, so a quote inside it would have to come with its
// backslash already.
std::string newobj(const std::string &id, const std::string &text)
{
    return box("newobj", id, R"("text": ")" + text + R"(")");
}

// Gives the bare patcher object, so the same text serves as the value of a bpatcher's "patcher"
// key and, wrapped by document(), as a whole file. Boxes are joined here, but the cords must come
// already joined by commas.
std::string patcher(const std::vector<std::string> &boxes, const std::string &lines = "")
{
    std::string all;
    for (const std::string &b : boxes)
        all += (all.empty() ? "" : ", ") + b;
    return R"({"fileversion": 1, "rect": [0.0, 0.0, 400.0, 300.0], "boxes": [)" + all + R"(], "lines": [)" + lines +
           "]}";
}

std::string document(const std::vector<std::string> &boxes, const std::string &lines = "")
{
    return R"({"patcher": )" + patcher(boxes, lines) + "}";
}

// Joins outlet 0 to inlet 0, which is enough because box() gives its boxes one of each. A caller
// with several cords puts ", " between them.
std::string cord(const std::string &from, const std::string &to)
{
    return R"({"patchline": {"source": [")" + from + R"(", 0], "destination": [")" + to + R"(", 0]}})";
}

// Files beside the documents: one of three boxes with an inlet and an
// outlet, one of two with both, and one holding an embedded bpatcher.
const std::string kInner = document({box("inlet", "i", ""), newobj("m", "t b"), box("outlet", "o", "")});
// Two boxes against three in kInner, so the number of boxes held tells which of the two files was
// loaded. The inlet and outlet match those of kInner, which lets outer cords survive a change from
// one to the other.
const std::string kOther = document({box("inlet", "i", ""), box("outlet", "o", "")});

// The record's entries in order, as "key: values; ".
std::string record_text(t_dictionary *d)
{
    std::string out;
    long n = 0;
    t_symbol **keys = nullptr;
    // The order of the keys is part of what is compared, so a record with the right entries in
    // another order fails the test.
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        dictionary_getatoms(d, keys[i], &ac, &av);
        // Starting from a null pointer and a size of zero makes atom_gettext allocate the text
        // itself; it is freed below in each round.
        char *text = nullptr;
        long size = 0;
        atom_gettext(ac, av, &size, &text, 0);
        out += std::string(keys[i]->s_name) + ": " + (text ? text : "") + "; ";
        sysmem_freeptr(text);
    }
    if (keys)
        dictionary_freekeys(d, n, keys);
    return out;
}

// Each test gets a fresh folder holding the three files, a console that can be searched, and a
// list of the patchers it loaded. Whatever is put in loaded_ is freed at the end, so a test must
// not free such a patcher itself.
class Bpatchers : public testing::Test {
protected:
    void SetUp() override
    {
        write("inner.kivpat", kInner);
        write("other.kivpat", kOther);
        // The embedded bpatcher comes second, after an ordinary box, so extract has to search for
        // it. Its patcher has an inlet, which the wrapper itself lacks, and its rectangle is 200
        // by 100; the extract test relies on both.
        write("wrapper.kivpat",
              document({newobj("a", "t b"),
                        box("bpatcher", "bp", R"("embed": 1, "patching_rect": [0.0, 0.0, 200.0, 100.0], "patcher": )" +
                                                  patcher({newobj("x", "t b"), box("inlet", "y", "")}))}));
    }
    // Runs before the members are destroyed, so the folder and the console still exist while the
    // patchers are being freed.
    void TearDown() override
    {
        for (t_object *p : loaded_)
            object_free(p);
    }

    void write(const std::string &name, const std::string &text) { tree_.write(name, text); }

    // The document written beside the files and loaded as the program does.
    t_object *open(const std::string &text)
    {
        // The file name is the same for each call, so a loop over cases overwrites the document of
        // the case before. Patchers loaded earlier remain in loaded_ until the test ends.
        const std::string full = tree_.write("doc.kivpat", text);
        char filename[KIV_PATH_CHARS] = {};
        short path = 0;
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_EQ(path_frompathname(full.c_str(), &path, filename), 0);
        t_object *p = fileload(filename, path);
        // A failed load is passed on as null and not recorded; the caller checks for it.
        if (p)
            loaded_.push_back(p);
        return p;
    }

    // Looks through the boxes directly in p and does not descend into the patchers they hold. A
    // box inside a bpatcher is reached by find(held(bp), id).
    static t_object *find(t_object *p, const char *id)
    {
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
            if (jbox_get_id(b) == sym(id))
                return b;
        return nullptr;
    }

    // The patcher the box holds, null when it holds none.
    static t_object *held(t_object *bp)
    {
        t_object *o = jbox_get_object(bp);
        // Three things count as holding nothing: no object, the box being its own object, and an
        // object of another class.
        return o && o != bp && object_classname(o) == sym("jpatcher") ? o : nullptr;
    }

    // Gives -1 for a null patcher, so that holding none stays distinct from holding an empty one,
    // which gives 0.
    static long boxes_in(t_object *p) { return p ? jpatcher_get_count(p) : -1; }

    static long cords_in(t_object *p)
    {
        long n = 0;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            ++n;
        return n;
    }

    kivtest::TempTree tree_{"kivbpatcher"};
    std::vector<t_object *> loaded_;
    kivtest::ConsoleSink console_;
};

// Each record goes through a full round: loaded from a file, checked, written to a dictionary,
// loaded from that and checked again.
TEST_F(Bpatchers, ARecordMakesTheBoxItDescribes)
{
    struct Case {
        const char *title;
        std::string keys;
        long boxes;        // in the held patcher, -1 when none is held
        const char *name;  // the "name" attribute
        long argc;
    };
    const std::string embedded = R"("embed": 1, "patcher": )" + patcher({newobj("x", "t b"), newobj("y", "t b")});
    // A count of 0 means an empty patcher is held: "embed" alone brings one about, even when
    // "patcher" is missing or no dictionary. Without "embed" the same bad value leaves the box
    // with none, hence -1. The expected name is that of the file found, so "inner" reads back as
    // "inner.kivpat", while "nosuch", which finds nothing, keeps the text it was given.
    const std::vector<Case> cases = {
        {"embedded", embedded, 2, "<none>", 0},
        {"embedded, no patcher", R"("embed": 1)", 0, "<none>", 0},
        {"embedded, patcher a number", R"("embed": 1, "patcher": 5)", 0, "<none>", 0},
        {"embedded, patcher an array", R"("embed": 1, "patcher": [1, 2])", 0, "<none>", 0},
        {"not embedded, patcher a number", R"("patcher": 5)", -1, "<none>", 0},
        {"file", R"("name": "inner.kivpat")", 3, "inner.kivpat", 0},
        {"file without suffix", R"("name": "inner")", 3, "inner.kivpat", 0},
        {"box text names the file", R"("boxtext": "bpatcher other.kivpat")", 2, "other.kivpat", 0},
        {"quoted in box text", R"("boxtext": "bpatcher \"other.kivpat\"")", 2, "other.kivpat", 0},
        {"the name attribute wins", R"("boxtext": "bpatcher other.kivpat", "name": "inner.kivpat")", 3,
         "inner.kivpat", 0},
        {"an attribute is no name", R"("boxtext": "bpatcher @embed 1")", -1, "<none>", 0},
        {"no such file", R"("name": "nosuch")", -1, "nosuch", 0},
        {"300 arguments keep 256", R"("name": "inner.kivpat", "args": [)" + [] {
             // Writes the numbers 0 to 299 and the closing bracket as the array's text. As each
             // value equals its position, the last one kept shows which end was cut.
             std::string a;
             for (int i = 0; i < 300; ++i)
                 a += (i ? ", " : "") + std::to_string(i);
             return a + "]";
         }(),
         3, "inner.kivpat", 256},
    };
    for (const Case &c : cases) {
        t_object *p = open(document({box("bpatcher", "bp", c.keys)}));
        ASSERT_NE(p, nullptr) << c.title;
        t_object *bp = find(p, "bp");
        ASSERT_NE(bp, nullptr) << c.title;
        EXPECT_EQ(object_classname(bp), sym("bpatcher")) << c.title;
        EXPECT_EQ(boxes_in(held(bp)), c.boxes) << c.title;
        EXPECT_EQ(object_attr_getsym(bp, sym("name")), sym(c.name)) << c.title;
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(bp, sym("args"), &ac, &av);
        EXPECT_EQ(ac, c.argc) << c.title;
        if (ac == 256) {
            // With 256 of the 300 kept, the atom at index 255 being 255 shows that the first ones
            // stay and 256 to 299 are dropped.
            EXPECT_EQ(atom_getlong(av + 255), 255);
        }
        sysmem_freeptr(av);
        // Saved and loaded again, it makes the same.
        t_dictionary *d = dictionary_new();
        ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
        t_object *again = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
        // Freed before the checks, so the second patcher has to stand without the dictionary it
        // was built from.
        object_free(d);
        ASSERT_NE(again, nullptr) << c.title;
        loaded_.push_back(again);
        // The count after saving is compared for boxes that hold a patcher without naming a file,
        // since there the content has to come out of the saved record. For the others the name is
        // compared.
        if (c.boxes >= 0 && std::string(c.name) == "<none>") {
            EXPECT_EQ(boxes_in(held(find(again, "bp"))), c.boxes) << c.title << ": saved embedded content";
        }
        EXPECT_EQ(object_attr_getsym(find(again, "bp"), sym("name")), sym(c.name)) << c.title;
    }
    // Posted during the "no such file" case; the console is not cleared between the cases, so it
    // can be looked for once the loop is done.
    EXPECT_TRUE(console_.contains("bpatcher: error loading patcher nosuch"));
}

TEST_F(Bpatchers, OldPositionalArgumentsBecomeTheRecord)
{
    // The handler is looked up on the class, not on a box, because it works on a dictionary before
    // any box exists.
    method stdargs = class_method(class_findbyname(sym("box"), sym("bpatcher")), sym("stdargs"));
    ASSERT_NE(stdargs, nullptr);
    // The atoms are taken by value because the handler wants a pointer to atoms it could change.
    // The cast must name the handler's real signature, as calling a function through a different
    // type is undefined.
    auto call = [&](t_dictionary *d, std::vector<t_atom> av) {
        using Fn = t_kiv_err (*)(void *, t_symbol *, long, t_atom *);
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(stdargs))(d, sym("bpatcher"), static_cast<long>(av.size()), av.data());
    };
    auto L = [](t_atom_long v) { t_atom a; atom_setlong(&a, v); return a; };
    auto F = [](double v) { t_atom a; atom_setfloat(&a, v); return a; };
    auto S = [](const char *s) { t_atom a; atom_setsym(&a, gensym(s)); return a; };
    struct Case {
        const char *title;
        std::vector<t_atom> av;
        t_kiv_err result;
        std::string record;  // the record made: "key: values; ..."
    };
    // Four numbers give the rectangle and two the offset. A symbol in seventh place is the name, a
    // number after it the flags, and what follows the arguments. The flags are bits: 1 border, 2
    // embed, 4 noscroll. So 2 gives border 0, embed 1, noscroll 0, and 5, being 1 + 4, gives
    // border 1, embed 0, noscroll 1. If the seventh is no symbol, as with 1.5, there are neither
    // name nor flags and it is an argument already. Five atoms are one short of rectangle and
    // offset.
    const std::vector<Case> cases = {
        {"all of them", {L(10), L(20), L(100), L(50), L(0), L(0), S("file"), L(2), S("a"), L(3)}, 0,
         "patching_rect: 10 20 100 50; offset: 0 0; name: file; border: 0; embed: 1; noscroll: 0; args: a 3; "},
        {"numbers taken as integers, flags of border and noscroll",
         {F(10.7), L(20), L(100), L(50), L(-5), L(6), S("f"), L(5)}, 0,
         "patching_rect: 10 20 100 50; offset: -5 6; name: f; border: 1; embed: 0; noscroll: 1; "},
        {"no name, the rest are arguments", {L(1), L(2), L(3), L(4), L(0), L(0), F(1.5)}, 0,
         "patching_rect: 1 2 3 4; offset: 0 0; args: 1.5; "},
        {"too few", {L(1), L(2), L(3), L(4), L(5)}, -1, ""},
    };
    for (const Case &c : cases) {
        t_dictionary *d = dictionary_new();
        EXPECT_EQ(call(d, c.av), c.result) << c.title;
        // Checked for the failing case too: the record must still be empty, so nothing is written
        // before the count is found to be enough.
        EXPECT_EQ(record_text(d), c.record) << c.title;
        object_free(d);
    }
    // Six atoms would be enough, so the failure comes from the missing dictionary alone.
    EXPECT_EQ(call(nullptr, {L(1), L(2), L(3), L(4), L(5), L(6)}), -1) << "no dictionary";
}

// Values of the wrong kind must be refused with an error and leave the held patcher untouched,
// down to the same pointer.
TEST_F(Bpatchers, ThePatcherDictionaryTakesOnlyADictionary)
{
    t_object *p = open(document({box("bpatcher", "bp", R"("name": "inner.kivpat")"), box("bpatcher", "e", "")}));
    ASSERT_NE(p, nullptr);
    t_object *bp = find(p, "bp");
    t_object *before = held(bp);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(object_attr_setlong(bp, sym("patcherdictionary"), 5), -1);
    EXPECT_EQ(object_attr_setsym(bp, sym("patcherdictionary"), sym("x")), -1);
    t_atom a;
    atom_setobj(&a, p);  // an object, but no dictionary
    EXPECT_EQ(object_attr_setvalueof(bp, sym("patcherdictionary"), 1, &a), -1);
    EXPECT_EQ(held(bp), before) << "nothing replaced";

    // What the getter gives the setter builds again; an empty box gives
    // an empty dictionary. The box keeps what it answered (freed with it).
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(find(p, "e"), sym("patcherdictionary"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    auto *empty = static_cast<t_dictionary *>(atom_getobj(av));
    EXPECT_EQ(dictionary_getentrycount(empty), 0);
    // Frees the array of atoms and not the dictionary its atom points to, which belongs to the
    // box.
    sysmem_freeptr(av);
    // The array was just freed, so the pointer goes back to null to have the next call allocate a
    // new one.
    ac = 0, av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(bp, sym("patcherdictionary"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    // Moves the content of one box into another: the dictionary read from "bp" builds the three
    // boxes of inner.kivpat in "e", which held nothing. The atoms are freed after this call
    // because it still reads them.
    EXPECT_EQ(object_attr_setvalueof(find(p, "e"), sym("patcherdictionary"), 1, av), 0);
    EXPECT_EQ(boxes_in(held(find(p, "e"))), 3);
    sysmem_freeptr(av);
}

TEST_F(Bpatchers, RenamingReloadsAndKeepsTheCords)
{
    t_object *p = open(document({newobj("src", "t b"), box("bpatcher", "bp", R"("name": "inner.kivpat")"),
                                 newobj("dst", "t b")},
                                cord("src", "bp") + ", " + cord("bp", "dst")));
    ASSERT_NE(p, nullptr);
    t_object *bp = find(p, "bp");
    ASSERT_EQ(boxes_in(held(bp)), 3);
    ASSERT_EQ(cords_in(p), 2);
    // The held patcher is replaced, so a pointer taken from held(bp) earlier must not be used
    // after this; the checks ask for it anew each time.
    EXPECT_EQ(object_attr_setsym(bp, sym("name"), sym("other.kivpat")), 0);
    EXPECT_EQ(boxes_in(held(bp)), 2);
    EXPECT_EQ(cords_in(p), 2) << "the new patcher has the inlet and outlet the cords need";
    // A name that finds no file is still accepted with 0. The failure shows in the box instead,
    // which holds no patcher and is marked bogus until a name that can be found is set.
    EXPECT_EQ(object_attr_setsym(bp, sym("name"), sym("nosuch")), 0);
    EXPECT_EQ(held(bp), nullptr);
    EXPECT_TRUE(jbox_get_bogus(reinterpret_cast<t_jbox *>(bp)));
    EXPECT_EQ(object_attr_setsym(bp, sym("name"), sym("inner")), 0);
    EXPECT_EQ(boxes_in(held(bp)), 3);
    EXPECT_FALSE(jbox_get_bogus(reinterpret_cast<t_jbox *>(bp)));
}

// The box shows its patcher's inlets and outlets: when they go (an inner
// inlet box deleted, the patcher replaced by one without any, the box
// freed) the box reads none of the freed ones.
TEST_F(Bpatchers, TheBoxLetsGoOfTheInletsAndOutletsItsPatcherFrees)
{
    write("bare.kivpat", document({newobj("m", "t b")}));
    t_object *p = open(document({newobj("src", "t b"), box("bpatcher", "bp", R"("name": "inner.kivpat")"),
                                 newobj("dst", "t b")},
                                cord("src", "bp") + ", " + cord("bp", "dst")));
    ASSERT_NE(p, nullptr);
    t_object *bp = find(p, "bp");
    auto *b = reinterpret_cast<t_jbox *>(bp);
    ASSERT_EQ(jbox_numinlets(b), 1);
    ASSERT_EQ(jbox_numoutlets(b), 1);
    ASSERT_EQ(cords_in(p), 2);

    // The inlet box is deleted inside the held patcher, yet the outer box loses its inlet and the
    // outer patcher the cord that ended there. The outlet and its cord are left alone.
    jpatcher_deleteobj(held(bp), find(held(bp), "i"));
    EXPECT_EQ(jbox_numinlets(b), 0);
    // Index 0 is out of range now and must give null, not the inlet that was there.
    EXPECT_EQ(jbox_getinlet(b, 0), nullptr);
    EXPECT_EQ(jbox_numoutlets(b), 1);
    EXPECT_EQ(cords_in(p), 1) << "the cord to the freed inlet goes with it";

    // This patcher has neither inlet nor outlet, so the remaining outlet goes and takes the last
    // cord with it.
    EXPECT_EQ(object_attr_setsym(bp, sym("name"), sym("bare.kivpat")), 0);
    EXPECT_EQ(boxes_in(held(bp)), 1);
    EXPECT_EQ(jbox_numinlets(b), 0);
    EXPECT_EQ(jbox_numoutlets(b), 0);
    EXPECT_EQ(jbox_getoutlet(b, 0), nullptr);
    EXPECT_EQ(cords_in(p), 0);

    // Gives the box an inlet and an outlet again, so that deleting it next happens while it shows
    // live ones of its patcher.
    EXPECT_EQ(object_attr_setsym(bp, sym("name"), sym("other.kivpat")), 0);
    EXPECT_EQ(jbox_numinlets(b), 1);
    EXPECT_EQ(jbox_numoutlets(b), 1);
    jpatcher_deleteobj(p, bp);
    EXPECT_EQ(find(p, "bp"), nullptr);
}

// The held patcher hears that its file changed (as its file's watch tells
// it): a file instance loads the file again, keeping the cords it can; an
// embedded box keeps its content.
TEST_F(Bpatchers, AChangedFileIsLoadedAgainByItsInstances)
{
    struct Case {
        const char *title;
        std::string keys;
        std::string changed;  // the file's new text, empty: the file removed
        long boxes;           // in the held patcher afterwards, -1 none
        long cords;
        const char *said;     // posted, or null
    };
    const std::string twoboxes = document({box("inlet", "i", ""), box("outlet", "o", "")});
    // The cords count src to bp and bp to dst. A new file with both ends keeps 2, one with an
    // inlet alone keeps 1, and a missing file leaves 0. The embedded case also names the file but
    // stays at its own three boxes, though the file now has two: "embed" decides, not the name.
    const std::vector<Case> cases = {
        {"an instance", R"("name": "inner.kivpat")", twoboxes, 2, 2, nullptr},
        {"an instance whose new file has no outlet", R"("name": "inner.kivpat")",
         document({box("inlet", "i", "")}), 1, 1, nullptr},
        {"an instance whose file has gone", R"("name": "inner.kivpat")", "", -1, 0,
         "bpatcher: error loading patcher inner.kivpat"},
        {"an embedded box", R"("name": "inner.kivpat", "embed": 1, "patcher": )" + patcher({box("inlet", "i", ""), box("outlet", "o", ""), newobj("m", "t b")}),
         twoboxes, 3, 2, nullptr},
    };
    for (const Case &c : cases) {
        // The case before has rewritten or removed this file, so it is put back before the next
        // document is loaded.
        write("inner.kivpat", kInner);
        t_object *p = open(document({newobj("src", "t b"), box("bpatcher", "bp", c.keys), newobj("dst", "t b")},
                                    cord("src", "bp") + ", " + cord("bp", "dst")));
        ASSERT_NE(p, nullptr) << c.title;
        t_object *bp = find(p, "bp");
        ASSERT_EQ(boxes_in(held(bp)), 3) << c.title;
        ASSERT_EQ(cords_in(p), 2) << c.title;
        if (c.changed.empty())
            std::remove(tree_.path("inner.kivpat").c_str());
        else
            write("inner.kivpat", c.changed);
        // Cleared here so that a message found below comes from the reload and not from loading
        // the document.
        console_.clear();
        // Sent by hand to the held patcher, so the test does not wait for a file watch. The
        // message may replace the very patcher it is sent to, which is why held(bp) is asked again
        // afterwards.
        object_method(held(bp), sym("filechanged"));
        EXPECT_EQ(boxes_in(held(bp)), c.boxes) << c.title;
        EXPECT_EQ(cords_in(p), c.cords) << c.title;
        if (c.said) {
            EXPECT_TRUE(console_.contains(c.said)) << c.title;
        }
    }
}

TEST_F(Bpatchers, EmbeddingKeepsThePatcherAndUnembeddingReloadsItUndoably)
{
    t_object *p = open(document({box("bpatcher", "bp", R"("name": "inner.kivpat")")}));
    ASSERT_NE(p, nullptr);
    t_object *bp = find(p, "bp");
    t_object *instance = held(bp);
    ASSERT_EQ(boxes_in(instance), 3);
    // The edits go through the controller because they must be undoable; setting the attribute
    // directly on the box would bypass the calls that undo and redo are tested with.
    auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    ASSERT_NE(c, nullptr);
    t_atom target, on, off;
    atom_setobj(&target, bp);
    atom_setlong(&on, 1);
    atom_setlong(&off, 0);

    ASSERT_EQ(jpatchercontroller_setattr(c, 1, &target, sym("embed"), -1, 1, &on), 0);
    // The same pointer, not just equal content: switching "embed" on does not rebuild the patcher.
    EXPECT_EQ(held(bp), instance) << "embedding keeps the patcher";
    EXPECT_EQ(object_attr_getlong(bp, sym("embed")), 1);
    // The embedded content changes: a box more.
    t_dictionary *extra = dictionary_fromjson(R"({"box": {"kivclass": "newobj", "text": "t b", "id": "n",
        "patching_rect": [50.0, 50.0, 40.0, 22.0]}})");
    t_object *record = nullptr;
    dictionary_getdictionary(extra, sym("box"), &record);
    // Takes the embedded patcher from 3 boxes to 4, so that it differs from the file and the
    // counts below can tell them apart. The record is part of the dictionary around it and must be
    // used before that is freed.
    EXPECT_NE(newobject_fromdictionary(instance, reinterpret_cast<t_dictionary *>(record)), nullptr);
    object_free(extra);
    ASSERT_EQ(boxes_in(held(bp)), 4);

    // A step of its own (two quick edits of one attribute are one step).
    jpatchercontroller_begintransaction(c, "unembed");
    ASSERT_EQ(jpatchercontroller_setattr(c, 1, &target, sym("embed"), -1, 1, &off), 0);
    jpatchercontroller_endtransaction(c);
    EXPECT_EQ(object_attr_getlong(bp, sym("embed")), 0);
    EXPECT_EQ(boxes_in(held(bp)), 3) << "un-embedding reloads the file";

    // The count follows 4, 3, 4, 3 through un-embedding, undo and redo. Undo must bring back the
    // content as it was just before un-embedding, with the added box; loading the file again would
    // give 3.
    jpatchercontroller_undo(c);
    EXPECT_EQ(object_attr_getlong(bp, sym("embed")), 1);
    EXPECT_EQ(boxes_in(held(bp)), 4) << "undo gives back the embedded content";
    jpatchercontroller_redo(c);
    EXPECT_EQ(object_attr_getlong(bp, sym("embed")), 0);
    EXPECT_EQ(boxes_in(held(bp)), 3);
}

TEST_F(Bpatchers, ExtractShowsTheFilesFirstEmbeddedBpatcherAtItsSize)
{
    t_object *p = open(document({box("bpatcher", "bp",
                                     R"("name": "wrapper.kivpat", "extract": 1, "patching_rect": [30.0, 40.0, 50.0, 60.0])")}));
    ASSERT_NE(p, nullptr);
    t_object *bp = find(p, "bp");
    EXPECT_EQ(boxes_in(held(bp)), 2) << "the inner patcher";
    // The position comes from the outer box, 30 and 40, and the size from the embedded bpatcher in
    // the file, 200 by 100, in place of the 50 by 60 of the record.
    t_rect r{};
    object_attr_get_rect(bp, sym("patching_rect"), &r);
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 100);

    // The inner patcher is this box's, with its inlet; the box frees it
    // (and the wrapper it came from) when it lets go, by a new file or by
    // going itself.
    for (const char *how : {"renamed", "deleted"}) {
        // Asked for in each round, since the first one frees the patcher and ends by loading the
        // wrapper again.
        t_object *inner = held(bp);
        ASSERT_NE(inner, nullptr) << how;
        EXPECT_EQ(jpatcher_get_box(inner), bp) << how;
        // The inlet can come from nowhere but the inner patcher, as the wrapper's own boxes are a
        // newobj and a bpatcher.
        EXPECT_EQ(jbox_numinlets(reinterpret_cast<t_jbox *>(bp)), 1) << how;
        // Set before the patcher goes, so its end can be asked about later without touching freed
        // memory. The watcher is a separate object that the test frees itself.
        t_objectdeletionwatcher *watch = objectdeletionwatcher_new(inner);
        ASSERT_NE(watch, nullptr);
        if (std::string(how) == "renamed") {
            EXPECT_EQ(object_attr_setsym(bp, sym("name"), sym("other.kivpat")), 0);
            EXPECT_EQ(boxes_in(held(bp)), 2) << "other has no embedded bpatcher: all of it is shown";
            // Returns to the wrapper so the second round again starts with an extracted patcher.
            EXPECT_EQ(object_attr_setsym(bp, sym("name"), sym("wrapper.kivpat")), 0);
        } else {
            jpatcher_deleteobj(p, bp);
        }
        EXPECT_TRUE(objectdeletionwatcher_wasobjectdeleted(watch)) << how;
        object_free(reinterpret_cast<t_object *>(watch));
    }
}

// "Bpatcher to Patcher" gives the record of the box that takes the box's
// place, which builds a box of the same content.
TEST_F(Bpatchers, BpatcherToPatcherGivesABoxOfTheSameContent)
{
    struct Case {
        const char *title;
        std::string keys;
        const char *kivclass;
        const char *text;  // null: none
        long boxes;        // in the patcher the record builds, -1 none
    };
    const std::string embedded = R"("embed": 1, "patcher": )" + patcher({newobj("x", "t b"), newobj("y", "t b")});
    // An embedded patcher becomes "patcher" followed by its arguments, a file its name followed by
    // them: 7 and 8 give "inner.kivpat 7 8". An empty bpatcher has no content to carry over and
    // gives a box of class "patcher" without text.
    const std::vector<Case> cases = {
        {"empty", "", "patcher", nullptr, -1},
        {"embedded", embedded, "newobj", "patcher", 2},
        {"embedded with arguments", embedded + R"(, "args": [1, "two"])", "newobj", "patcher 1 two", 2},
        {"a file", R"("name": "inner.kivpat")", "newobj", "inner.kivpat", 3},
        {"a file with arguments", R"("name": "inner.kivpat", "args": [7, 8])", "newobj", "inner.kivpat 7 8", 3},
    };
    for (const Case &c : cases) {
        t_object *p = open(document({box("bpatcher", "bp", c.keys)}));
        ASSERT_NE(p, nullptr) << c.title;
        t_dictionary *d = nullptr;
        // The handler puts a new dictionary in d, which the test owns and frees at the end of the
        // round. The text read from it is used before that.
        object_method(find(p, "bp"), sym("transform_topatcher"), nullptr, &d);
        ASSERT_NE(d, nullptr) << c.title;
        t_symbol *kivclass = nullptr;
        dictionary_getsym(d, sym("kivclass"), &kivclass);
        EXPECT_EQ(kivclass, sym(c.kivclass)) << c.title;
        const char *text = nullptr;
        if (c.text) {
            EXPECT_EQ(dictionary_getstring(d, sym("text"), &text), 0) << c.title;
            EXPECT_STREQ(text, c.text) << c.title;
        }
        if (c.boxes >= 0) {
            // Built in the same document as the bpatcher, so it is freed along with p.
            t_object *made = newobject_fromdictionary(p, d);
            ASSERT_NE(made, nullptr) << c.title;
            t_object *inner = jbox_get_object(made);
            ASSERT_NE(inner, nullptr) << c.title;
            EXPECT_EQ(object_classname(inner), sym("jpatcher")) << c.title;
            EXPECT_EQ(boxes_in(inner), c.boxes) << c.title;
        }
        object_free(d);
    }
}

TEST_F(Bpatchers, TheContextMenuNamesTheFileOrTheEmbeddedPatcher)
{
    struct Case {
        const char *title;
        std::string keys;
        long count;
        const char *first, *second;
    };
    // The wording follows what is shown: with "embed" on, the entries speak of the embedded
    // patcher even though a file is named. A name that finds no file offers as little as no name.
    const std::vector<Case> cases = {
        {"empty", "", 0, "", ""},
        {"no such file", R"("name": "nosuch")", 0, "", ""},
        {"embedded", R"("embed": 1, "name": "inner.kivpat", "patcher": )" + patcher({newobj("x", "t b")}), 2,
         "New Patcher With Contents of Embedded Patcher", "New View of Embedded Patcher"},
        {"a file", R"("name": "inner.kivpat")", 2, "Open Original inner.kivpat", "New View of inner.kivpat"},
    };
    for (const Case &c : cases) {
        t_object *p = open(document({box("bpatcher", "bp", c.keys)}));
        ASSERT_NE(p, nullptr) << c.title;
        long id = 0;
        t_symbol *first = sym(""), *second = sym("");
        // The handler answers through the three pointers: the number of entries, then their two
        // texts.
        object_method(find(p, "bp"), sym("contextmenu"), &id, &first, &second);
        EXPECT_EQ(id, c.count) << c.title;
        EXPECT_STREQ(first->s_name, c.first) << c.title;
        EXPECT_STREQ(second->s_name, c.second) << c.title;
    }
}

TEST_F(Bpatchers, TheBoxTakesAClickUnlessItIsEmptyAndClicksThrough)
{
    t_object *p = open(document({box("bpatcher", "full", R"("name": "inner.kivpat", "clickthrough": 1)"),
                                 box("bpatcher", "empty", R"("clickthrough": 1)"), box("bpatcher", "plain", "")}));
    ASSERT_NE(p, nullptr);
    struct Case {
        const char *id;
        long hit;
    };
    // A click passes through when both conditions hold: "clickthrough" is on and no patcher is
    // held. "full" fails the second and "plain" the first, so both take the click.
    for (const Case &c : {Case{"full", 1}, Case{"empty", 0}, Case{"plain", 1}}) {
        t_object *b = find(p, c.id);
        using Fn = long (*)(t_object *, t_object *, t_pt);
        auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(zgetfn(b, sym("hittest"))));
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn(b, nullptr, t_pt{1, 1}), c.hit) << c.id;
    }
    // With a file the box goes by the file's name, and without one by its class name.
    EXPECT_STREQ(static_cast<t_symbol *>(object_method(find(p, "full"), sym("pname")))->s_name, "inner.kivpat");
    EXPECT_STREQ(static_cast<t_symbol *>(object_method(find(p, "plain"), sym("pname")))->s_name, "bpatcher");
}

// A file database that keeps the tags it is given.
class TagRecorder final : public interface_kivdb {
public:
    std::vector<std::string> tags;
    // Keeps each call as one string, "file tag value", so the number of calls and their order can
    // be compared at once.
    void kivdb_tag(const char *file, t_symbol *tag, t_symbol *value) override
    {
        tags.push_back(std::string(file) + " " + tag->s_name + " " + value->s_name);
    }
    // From here on the members answer failure, zero, null or nothing, and leave the recorded tags
    // alone.
    t_kiv_err kivdb_addfile(const char *, long *) override { return -1; }
    void kivdb_addfolder(short) override {}
    void kivdb_enablenotifications(long) override {}
    void kivdb_pathname_conform(const char *, char *) override {}
    t_kiv_err kivdb_removefile(const char *) override { return -1; }
    void kivdb_removefolder(short) override {}
    void kivdb_transaction_start() override {}
    void kivdb_transaction_end() override {}
    void kivdb_update_setready(long) override {}
    void kivdb_user_singleton_import(t_atomarray *) override {}
    void kivdb_user_singleton_add(const char *) override {}
    void kivdb_user_singleton_remove(const char *) override {}
    long kivdb_user_singleton_exists(const char *) override { return 0; }
    t_atomarray *kivdb_user_singleton_getall() override { return nullptr; }
    t_object *kivdb_getlistener() override { return nullptr; }
    t_kiv_err kivdb_search(_dictionary *, const _dictionary *) override { return -1; }
};

// The file database hears of each file a bpatcher shows once a run, by its
// name with or without the suffix; a name that finds no file, or an
// embedded patcher, tells it nothing. (The names are this test's alone:
// the run remembers the others' files.)
TEST_F(Bpatchers, TheFileDatabaseTagsEachShownFileOnceARun)
{
    write("tagged_one.kivpat", kInner);
    write("tagged_two.kivpat", kInner);
    TagRecorder db;
    // Must be in place before the document is opened, since the tags are sent while the boxes
    // load.
    set_kivdb_interface(&db);
    t_object *p = open(document({box("bpatcher", "a", R"("name": "tagged_one.kivpat")"),
                                 box("bpatcher", "b", R"("name": "tagged_one")"),
                                 box("bpatcher", "c", R"("name": "tagged_two.kivpat")"),
                                 box("bpatcher", "d", R"("name": "tagged_none")"),
                                 box("bpatcher", "e", R"("embed": 1, "patcher": )" + patcher({newobj("x", "t b")}))}));
    // An EXPECT here and below, because an ASSERT would leave the test before the interface is
    // reset, and the program would keep a pointer to a recorder that has gone out of scope.
    EXPECT_NE(p, nullptr);
    // Loading the same document again tags nothing more.
    t_object *again = open(document({box("bpatcher", "a", R"("name": "tagged_two")")}));
    EXPECT_NE(again, nullptr);
    // Done before the recorder goes out of scope; the patchers are freed later, in TearDown, when
    // it no longer exists.
    set_kivdb_interface(nullptr);
    // Boxes a and b name one file and give one tag, c gives the second, d finds no file and e is
    // embedded. The second document shows tagged_two again, now without its suffix, so the list
    // stays at two, with the full file name in each.
    EXPECT_EQ(db.tags, (std::vector<std::string>{"tagged_one.kivpat patcher bpatcher",
                                                 "tagged_two.kivpat patcher bpatcher"}));
}

}  // namespace
