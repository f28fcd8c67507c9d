// The box record: key order, rebuilding to the same bytes (here and in a
// second process), argument substitution and freezing, defaults, instance
// attributes and the saved attribute attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <cstring>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/savedattr.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

// Of these flags, JBOX_FLAG_BOXATOMS decides whether a box has a boxatoms buffer at all: the tests
// expect null there for a class made with JBOX_FLAG_COLOR alone.
constexpr long kRichBox = JBOX_FLAG_COLOR | JBOX_FLAG_BOXATOMS | JBOX_FLAG_FONTATTR | JBOX_FLAG_TEXTJUSTIFICATION;

// A patcher with arguments, as a document gives them.
t_dictionary *patcher_with_arguments(const char *args)
{
    // The caller owns the dictionary returned. The tests free it last, after the Patcher built on
    // it has been used.
    t_dictionary *d = dictionary_new();
    // A zero count and a null pointer leave the array to be allocated by the parse, so it is
    // released here with sysmem_freeptr.
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, args);
    dictionary_appendatoms(d, sym("arguments"), ac, av);
    sysmem_freeptr(av);
    return d;
}

// A box of the rich class rebuilt from JSON text, and its record again.
std::string rebuild(t_object *patcher, const std::string &json)
{
    // The record is freed only after the box has been written out again. A box that could not be
    // made gives the text "<no box>", so that a comparison fails readably instead of reading
    // through a null pointer.
    t_dictionary *d = dict_from_json(json);
    TestBox *x = testbox_new("richbox", patcher, d);
    std::string out = x ? record_json(jb(x)) : "<no box>";
    object_free(d);
    return out;
}

// The keys stand in another order than the one a box writes, with "varname" before "hint" for
// example, so order in the output cannot come from the input. Attributes such as "fontname" and
// "numinlets" are absent here but appear in the written record.
const char *kRecord = R"({
	"kivclass" : "richbox",
	"varname" : "knob",
	"hint" : "turn it",
	"annotation" : "a note",
	"text" : "set 1 2 3",
	"presentation" : 1,
	"presentation_rect" : [ 5.0, 6.0, 70.0, 80.0 ],
	"patching_rect" : [ 10.0, 20.0, 30.0, 40.5 ],
	"color" : [ 0.5, 0.25, 0.125, 1.0 ],
	"fontface" : 2,
	"fontsize" : 13.0,
	"value" : 7,
	"label" : "loud",
	"hidden" : 1,
	"id" : "obj-12"
}
)";

// A rich box whose "value" the user froze at 5 and then set to 9.
TestBox *frozen_at_five(t_object *patcher)
{
    // The freeze must stand between the two settings. Since the frozen value 5 and the later 9
    // differ, a written "value" shows which of the two was saved.
    TestBox *x = testbox_new("richbox", patcher);
    set_text(ob(x), "value", "5");
    object_attr_freeze(ob(x), sym("value"), 1);
    set_text(ob(x), "value", "9");
    return x;
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened gives an empty string, not an error, so callers notice a
    // missing file only by comparing the contents.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(BoxRecord, KeysComeInTheirOrderWithSavedAttributesByName)
{
    // Each test registers the classes it uses, because a test may run alone in its process, as the
    // child test below does.
    testbox_class("richbox", kRichBox);
    Patcher p;
    t_dictionary *rec = dict_from_json(kRecord);
    TestBox *x = testbox_new("richbox", p, rec);
    // The record is gone before the box is written, so everything in the new dictionary has to
    // come from the box's own state.
    object_free(rec);
    ASSERT_NE(x, nullptr);
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(jb(x), d);
    // The keys from "kivclass" to "presentation_rect" keep a fixed place, and those from "color"
    // to "value" follow by name. That is why "presentation_rect" comes long before "presentation".
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"kivclass", "hint", "annotation", "varname", "text",
                                                    "presentation_rect", "color", "fontface", "fontname",
                                                    "fontsize", "hidden", "id", "label", "numinlets", "numoutlets",
                                                    "patching_rect", "presentation", "textjustification",
                                                    "value"}));
    object_free(d);
}

// A record of many keys, most of them no attribute's and coming first,
// still gives the box each attribute it holds and nothing it lacks: the
// box's attributes then share their places among the record's keys with
// others found before them.
TEST(BoxRecord, ARecordOfManyKeysGivesEachAttributeItHolds)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    std::string json = "{ ";
    // Each entry ends in a comma, as in "other0" : 0, so the real attributes can be joined on
    // directly after the loop.
    for (int i = 0; i < 300; ++i)
        json += "\"other" + std::to_string(i) + "\" : " + std::to_string(i) + ", ";
    json += R"("hint" : "many", "hidden" : 1, "fontsize" : 15.0, "fontface" : 1, )"
            R"("varname" : "crowded", "patching_rect" : [ 5, 6, 70, 20 ] })";
    t_dictionary *rec = dict_from_json(json.c_str());
    ASSERT_NE(rec, nullptr);
    TestBox *x = testbox_new("richbox", p, rec);
    object_free(rec);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(attr_text(ob(x), "hint"), "many");
    EXPECT_EQ(attr_text(ob(x), "hidden"), "1");
    EXPECT_EQ(attr_text(ob(x), "fontsize"), "15.");
    EXPECT_EQ(attr_text(ob(x), "fontface"), "1");
    EXPECT_EQ(attr_text(ob(x), "varname"), "crowded");
    // The whole numbers of the record come back as floats: 5 reads as "5." because the rectangle
    // holds floating-point values.
    EXPECT_EQ(attr_text(ob(x), "patching_rect"), "5. 6. 70. 20.");
    // These two keys are not in the record. They must read as empty and 0, and not pick up the
    // value of some other key.
    EXPECT_EQ(attr_text(ob(x), "annotation"), "");
    EXPECT_EQ(attr_text(ob(x), "background"), "0");
}

TEST(BoxRecord, RebuildingWritesTheSameBytes)
{
    testbox_class("richbox", kRichBox);
    // Two patchers keep the second box apart from the first, so its record cannot be affected by a
    // box already standing beside it.
    Patcher a, b;
    std::string first = rebuild(a, kRecord);
    // The second pass reads the output of the first, not kRecord. The first pass may reorder keys
    // and add attributes, and only from then on must the bytes stay fixed.
    std::string second = rebuild(b, first);
    EXPECT_EQ(first, second);
    // Two failed rebuilds would both give "<no box>" and compare equal. Looking for the id and the
    // text makes sure a real record was written.
    EXPECT_NE(first.find("\"id\" : \"obj-12\""), std::string::npos);
    EXPECT_NE(first.find("\"text\" : \"set 1 2 3\""), std::string::npos);
}

// The same record rebuilt in another process, where symbols live at other
// addresses, writes the same bytes.
TEST(BoxRecord, ASecondProcessWritesTheSameBytes)
{
    testbox_class("richbox", kRichBox);
    Patcher a;
    std::string first = rebuild(a, kRecord);
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/kivrecordXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/in.json", out = std::string(dir) + "/out.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child process reads it.
    std::ofstream(in) << first;
    char self[4096];
    // readlink does not end the path with a zero byte. One byte is held back for it: at most 4095
    // are read, so self[n] stays inside the 4096.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // Not the share of the program ctest runs this one in: the child runs
    // the one test it is asked for.
    std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX KIV_RECORD_IN='" + in +
                          "' KIV_RECORD_OUT='" + out + "' '" + self +
                          "' --gtest_filter=BoxRecordChild.* >/dev/null 2>&1";
    // A skipped test also exits with 0, so this alone does not show that the child rebuilt
    // anything. The comparison of the output file does, since a file never written reads as empty.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(out), first);
    std::remove(in.c_str());
    std::remove(out.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
}

TEST(BoxRecordChild, RebuildFromFile)
{
    // The parent test passes both paths through the environment. In an ordinary run of the whole
    // program they are unset, and the test skips itself.
    const char *in = std::getenv("KIV_RECORD_IN");
    const char *out = std::getenv("KIV_RECORD_OUT");
    if (!in || !out)
        GTEST_SKIP() << "run by BoxRecord.ASecondProcessWritesTheSameBytes";
    // Symbols made first in another order than the parent's.
    for (int i = 0; i < 1000; ++i)
        gensym(("pad" + std::to_string(i)).c_str());
    testbox_class("richbox", kRichBox);
    Patcher p;
    // The child rebuilds from the record the parent already wrote once, so its output must equal
    // its input byte for byte.
    std::ofstream(out) << rebuild(p, read_file(in));
}

TEST(BoxRecord, ArgumentsAreReplacedAndTheirFormIsSavedAgain)
{
    testbox_class("richbox", kRichBox);
    // Arguments count from 0: "#0" stands first, as the loader stores them.
    t_dictionary *pd = patcher_with_arguments("1001 440 foo");
    Patcher p(pd);
    // With the arguments "1001 440 foo", "#0" is 1001, "#1" is 440 and "#2" is foo. The text
    // therefore becomes "cycle~ 440" and the label foo.
    t_dictionary *rec = dict_from_json(R"({ "kivclass" : "richbox", "text" : "cycle~ #1", "label" : "#2" })");
    TestBox *x = testbox_new("richbox", p, rec);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(atoms_text(static_cast<long>(x->box.boxatoms->a_argc), x->box.boxatoms->a_argv), "cycle~ 440");
    EXPECT_EQ(x->label, sym("foo"));
    t_object *replaced = nullptr;
    // The JSON held no "replaced_args", so making the box added this entry to the record. The
    // record has to stay alive until it has been looked at.
    ASSERT_EQ(dictionary_getdictionary(rec, sym("replaced_args"), &replaced), 0);
    // Only the label is listed, although an argument in the text was replaced too.
    EXPECT_EQ(keys_of(reinterpret_cast<t_dictionary *>(replaced)), std::vector<std::string>{"label"});
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(jb(x), d);
    const char *text = nullptr;
    dictionary_getstring(d, sym("text"), &text);
    // The box works with 440 and foo but writes "#1" and "#2" back, so a patcher opened later with
    // other arguments can substitute them afresh.
    EXPECT_STREQ(text, "cycle~ #1");
    t_symbol *label = nullptr;
    dictionary_getsym(d, sym("label"), &label);
    EXPECT_EQ(label, sym("#2"));
    EXPECT_FALSE(dictionary_hasentry(d, sym("frozen_box_attributes"))) << "frozen by substitution, not the user";
    object_free(d);
    // Without "save_frozen_text" the replaced atoms are saved.
    object_attr_setlong(p, sym("save_frozen_text"), 0);
    // A fresh dictionary is filled here, so the text found in it cannot be left over from the
    // first writing.
    d = dictionary_new();
    jbox_appendtodictionary(jb(x), d);
    dictionary_getstring(d, sym("text"), &text);
    EXPECT_STREQ(text, "cycle~ 440");
    object_free(d);
    object_free(rec);
    object_free(pd);
}

// A box class that keeps atoms has them once made, from a record with a
// text, one without, or none at all; a class that keeps none has none.
TEST(BoxRecord, ABoxKeepingAtomsHasThemWithOrWithoutARecordText)
{
    testbox_class("richbox", kRichBox);
    testbox_class("plainbox", JBOX_FLAG_COLOR);
    Patcher p;
    struct Case {
        const char *cls;
        const char *json;  // null: made without a record
        long atoms;        // -1: none kept
    };
    // The "text" of the first case parses into three atoms: a, b and 3. An empty text, a record
    // without one and no record at all must each give a buffer that exists and counts 0.
    const Case cases[] = {
        {"richbox", R"({ "text" : "a b 3" })", 3},
        {"richbox", R"({ "text" : "" })", 0},
        {"richbox", R"({ "patching_rect" : [ 1, 2, 3, 4 ] })", 0},
        {"richbox", nullptr, 0},
        {"plainbox", R"({ "text" : "a b 3" })", -1},
    };
    for (const Case &c : cases) {
        t_dictionary *rec = c.json ? dict_from_json(c.json) : nullptr;
        TestBox *x = testbox_new(c.cls, p, rec);
        const std::string what = std::string(c.cls) + " " + (c.json ? c.json : "no record");
        ASSERT_NE(x, nullptr) << what;
        t_atombuf *atoms = x->box.boxatoms;
        // A null buffer is turned into -1, so a class that keeps no atoms is told apart from a box
        // whose buffer is merely empty.
        EXPECT_EQ(atoms ? static_cast<long>(atoms->a_argc) : -1, c.atoms) << what;
        object_free(rec);
    }
}

// An argument is replaced wherever the record holds one: alone, inside a
// list or at the start of a longer text; a record holding none is read as
// it stands.
TEST(BoxRecord, ArgumentsAreFoundInAnyValueOfTheRecord)
{
    testbox_class("richbox", kRichBox);
    t_dictionary *pd = patcher_with_arguments("1001 440 foo");
    Patcher p(pd);
    struct Case {
        const char *entries;
        // The keys expected under "replaced_args", which name the whole entry even when the
        // argument is one element of a list or part of a longer text.
        std::vector<std::string> replaced;
        const char *patching;
    };
    // In the second case "#1" stands inside a list and gives 440 as the second coordinate. In the
    // last, neither "# 1" with its space nor "##2" counts as an argument.
    const Case cases[] = {
        {R"("label" : "#2")", {"label"}, "10. 20. 30. 40."},
        {R"("patching_rect" : [ 10, "#1", 30, 40 ])", {"patching_rect"}, "10. 440. 30. 40."},
        {R"("hint" : "#2 and more")", {"hint"}, "10. 20. 30. 40."},
        {R"("label" : "plain", "hint" : "# 1 ##2")", {}, "10. 20. 30. 40."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        std::string json = std::string(R"({ "kivclass" : "richbox", "text" : "cycle~", )") + c.entries;
        // The usual rectangle is added only where the case brings none of its own, so the key
        // never occurs twice in the JSON.
        if (!std::strstr(c.entries, "patching_rect"))
            json += R"(, "patching_rect" : [ 10, 20, 30, 40 ])";
        t_dictionary *rec = dict_from_json(json + " }");
        TestBox *x = testbox_new("richbox", p, rec);
        ASSERT_NE(x, nullptr);
        t_object *replaced = nullptr;
        std::vector<std::string> keys;
        // Where nothing was replaced the lookup fails and the list stays empty, which is what the
        // last case expects.
        if (dictionary_getdictionary(rec, sym("replaced_args"), &replaced) == 0)
            keys = keys_of(reinterpret_cast<t_dictionary *>(replaced));
        EXPECT_EQ(keys, c.replaced);
        long ac = 0;
        t_atom *av = nullptr;
        // Given a zero count and a null pointer, the call supplies the atom array, and the test
        // releases it after the comparison.
        object_attr_getvalueof(x, sym("patching_rect"), &ac, &av);
        EXPECT_EQ(atoms_text(ac, av), c.patching);
        sysmem_freeptr(av);
        object_free(rec);
    }
    object_free(pd);
}

TEST(BoxRecord, RectanglesFromTheRecord)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    struct Case {
        const char *json;
        const char *patching;
        const char *presentation;
    };
    // "rect" sets the patching rectangle only while "patching_rect" is absent: with both given, 5
    // 6 7 8 wins over 1 2 3 4. A presentation rectangle alone leaves the patching one at zero.
    const Case cases[] = {
        {R"({ "rect" : [ 1, 2, 3, 4 ] })", "1. 2. 3. 4.", "0. 0. 0. 0."},
        {R"({ "rect" : [ 1, 2, 3, 4 ], "patching_rect" : [ 5, 6, 7, 8 ] })", "5. 6. 7. 8.", "0. 0. 0. 0."},
        {R"({ "presentation_rect" : [ 0, 0, 0, 0 ], "patching_rect" : [ 5, 6, 7, 8 ] })", "5. 6. 7. 8.",
         "0. 0. 0. 0."},
        {R"({ "presentation_rect" : [ 1, 1, 9, 9 ] })", "0. 0. 0. 0.", "1. 1. 9. 9."},
    };
    for (const Case &c : cases) {
        t_dictionary *rec = dict_from_json(c.json);
        TestBox *x = testbox_new("richbox", p, rec);
        EXPECT_EQ(attr_text(ob(x), "patching_rect"), c.patching) << c.json;
        // Only the width is compared. Skipping six characters of "1. 1. 9. 9." lands on the third
        // number, 9, and atof stops at the space after it. The first two numbers of each case must
        // therefore stay one digit long.
        EXPECT_EQ(jb(x)->presentation_rect.width, atof(c.presentation + 6)) << c.json;
        object_free(rec);
    }
}

TEST(BoxRecord, DefaultsAreLeftOutUnlessThePatcherImprints)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    TestBox *x = testbox_new("richbox", p);
    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(jb(x), d);
    // Nothing was set on this box, so both attributes still have their defaults and are left out.
    EXPECT_FALSE(dictionary_hasentry(d, sym("hidden")));
    EXPECT_FALSE(dictionary_hasentry(d, sym("value")));
    object_free(d);
    set_text(ob(x), "hidden", "1");
    object_attr_setlong(p, sym("imprint"), 1);
    d = dictionary_new();
    jbox_appendtodictionary(jb(x), d);
    EXPECT_TRUE(dictionary_hasentry(d, sym("hidden")));
    // "hidden" was set to 1 and would be written in any case. "value" is still at its default, so
    // it is the one that shows the effect of imprinting.
    EXPECT_TRUE(dictionary_hasentry(d, sym("value"))) << "imprinting writes defaults too";
    EXPECT_TRUE(dictionary_hasentry(d, sym("background")));
    object_free(d);
}

TEST(BoxRecord, UserFrozenAttributesAreListedAndFrozenAgain)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    TestBox *x = frozen_at_five(p);
    std::string json = record_json(jb(x));
    // The box was set to 9 after the freeze, yet the record carries the frozen 5.
    EXPECT_NE(json.find("\"value\" : 5"), std::string::npos);
    EXPECT_NE(json.find("\"frozen_box_attributes\" : [ \"value\" ]"), std::string::npos);
    Patcher q;
    t_dictionary *rec = dict_from_json(json);
    TestBox *y = testbox_new("richbox", q, rec);
    object_free(rec);
    // The second box only ever saw 5 and the list of names. It has to freeze the attribute again
    // on its own, or the list would be missing when it is written.
    EXPECT_EQ(object_attr_frozen(ob(y), sym("value")), 1);
    EXPECT_EQ(record_json(jb(y)), json);
}

// A patcher's record reads its boxes' class attributes once for all boxes:
// a box whose own attribute is frozen, or is not saved, still writes what
// its own record writes.
TEST(BoxRecord, APatchersRecordWritesEachBoxAsItsOwnRecordDoes)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    TestBox *frozen = frozen_at_five(p);
    TestBox *unsaved = testbox_new("richbox", p);
    set_text(ob(unsaved), "hidden", "1");
    // The attribute is made the box's own before its "save" is turned off. Otherwise the change
    // could reach the class, and the plain box below would lose its "hidden" as well.
    ASSERT_EQ(object_attr_enforcelocal(ob(unsaved), sym("hidden")), 0);
    t_atom zero;
    atom_setlong(&zero, 0);
    object_attr_attr_setvalueof(ob(unsaved), sym("hidden"), sym("save"), 1, &zero);
    TestBox *plain = testbox_new("richbox", p);
    set_text(ob(plain), "hidden", "1");
    std::vector<std::string> own;
    // Each box is first written alone. The checks that follow make sure the three really differ:
    // one lists a frozen attribute, one omits "hidden" and one writes it.
    for (TestBox *x : {frozen, unsaved, plain})
        own.push_back(record_json(jb(x)));
    EXPECT_NE(own[0].find("\"frozen_box_attributes\" : [ \"value\" ]"), std::string::npos);
    EXPECT_EQ(own[1].find("\"hidden\""), std::string::npos);
    EXPECT_NE(own[2].find("\"hidden\" : 1"), std::string::npos);

    t_dictionary *d = dictionary_new();
    ASSERT_EQ(jpatcher_appendtodictionary(p, d), 0);
    t_object *patcher = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("patcher"), &patcher), 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<t_dictionary *>(patcher), sym("boxes"), &ac, &av), 0);
    std::vector<std::string> written;
    for (long i = 0; i < ac; ++i) {
        t_object *record = nullptr;
        // Each element of "boxes" is a dictionary whose entry "box" holds the record proper, so
        // two steps lead to it.
        auto *wrapper = static_cast<t_dictionary *>(atom_getobj(av + i));
        ASSERT_EQ(dictionary_getdictionary(wrapper, sym("box"), &record), 0);
        written.push_back(json_of(reinterpret_cast<t_dictionary *>(record)));
    }
    // The records were reached through this dictionary, so they are turned into text before it is
    // freed.
    object_free(d);
    // Both lists are sorted because the order of boxes in the patcher's record is not what this
    // test is about.
    std::sort(own.begin(), own.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, own);
}

TEST(BoxRecord, InstanceAttributesTravelInTheirOwnDictionary)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    TestBox *x = testbox_new("richbox", p);
    object_addattr_parse(ob(x), "zeta", sym("long"), 0, "3");
    // Marking the attribute with "instanceattr" is what gets it written. "private" below is added
    // in the same way without the mark and must not appear in the record.
    object_attr_addattr_parse(ob(x), "zeta", "instanceattr", sym("long"), 0, "1");
    object_addattr_parse(ob(x), "alpha", sym("symbol"), 0, "hello");
    object_attr_addattr_parse(ob(x), "alpha", "instanceattr", sym("long"), 0, "1");
    object_addattr_parse(ob(x), "private", sym("long"), 0, "8");
    std::string json = record_json(jb(x));
    t_dictionary *written = dict_from_json(json);
    t_object *inst = nullptr;
    ASSERT_EQ(dictionary_getdictionary(written, sym("instance_attributes"), &inst), 0) << json;
    // "zeta" was added first, but the names are written in alphabetical order.
    EXPECT_EQ(keys_of(reinterpret_cast<t_dictionary *>(inst)), (std::vector<std::string>{"alpha", "zeta"}));
    object_free(written);
    EXPECT_EQ(json.find("private"), std::string::npos);
    Patcher q;
    t_dictionary *rec = dict_from_json(json);
    TestBox *y = testbox_new("richbox", q, rec);
    object_free(rec);
    EXPECT_EQ(attr_text(ob(y), "zeta"), "3");
    // Equal bytes also show that reading the record restored the marks, since an unmarked
    // attribute would not have been written again.
    EXPECT_EQ(record_json(jb(y)), json);
}

// A nested value outlives the record it came from, and a record cannot
// hide an attribute the class declares behind an instance attribute.
TEST(BoxRecord, InstanceAttributesOwnTheirValuesAndNeverHideClassAttributes)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    const char *json =
        R"({ "instance_attributes" : { "nested" : { "q" : 3 }, "hidden" : 1 }, "hidden" : 0 })";
    t_dictionary *rec = dict_from_json(json);
    TestBox *x = testbox_new("richbox", p, rec);
    // Freeing the record before writing is the point: "q" can only be found below if the box holds
    // the nested dictionary independently of it.
    object_free(rec);
    ASSERT_NE(x, nullptr);
    // This compares the attribute objects themselves, not their values. An instance attribute
    // named "hidden" would make the box's lookup return a different object from the class's.
    EXPECT_EQ(object_attr_get(ob(x), sym("hidden")), class_attr_get(object_class(ob(x)), sym("hidden")));
    std::string written = record_json(jb(x));
    EXPECT_NE(written.find("\"q\" : 3"), std::string::npos) << written;
    Patcher q;
    t_dictionary *again = dict_from_json(written);
    TestBox *y = testbox_new("richbox", q, again);
    object_free(again);
    EXPECT_EQ(record_json(jb(y)), written);
}

// ---- Saved attribute attributes and the default test -------------------------------------

namespace {

// A class whose "value" offers its "units" (default "ms") for saving.
t_kivclass *units_class()
{
    // The class is looked up first, so a second call in the same process returns the one already
    // registered.
    t_kivclass *c = class_getifloaded(sym("box"), sym("unitsbox"));
    if (c)
        return c;
    c = testbox_class("unitsbox", 0);
    return c;
}

void offer_units(t_object *x)
{
    // Saving takes marks on two levels: "attr_attr_save" on "value" itself, and "save" on its
    // "units". The "units" must exist before "save" and "default" can be attached to it, so these
    // calls keep their order.
    object_attr_addattr_parse(x, "value", "attr_attr_save", sym("long"), 0, "1");
    object_attr_addattr_parse(x, "value", "units", sym("symbol"), 0, "ms");
    t_object *attr = object_attr_get(x, sym("value"));
    object_attr_addattr_parse(attr, "units", "save", sym("long"), 0, "1");
    object_attr_addattr_parse(attr, "units", "default", sym("symbol"), 0, "ms");
}

}  // namespace

TEST(SavedAttributes, OnlyChangedAttributeAttributesAreSaved)
{
    units_class();
    Patcher p;
    TestBox *x = testbox_new("unitsbox", p);
    offer_units(ob(x));
    // "units" is still "ms", the same as its "default", so not even the enclosing dictionary is
    // written.
    EXPECT_EQ(record_json(jb(x)).find("saved_attribute_attributes"), std::string::npos);
    t_atom a;
    atom_setsym(&a, sym("hz"));
    object_attr_attr_setvalueof(ob(x), sym("value"), sym("units"), 1, &a);
    std::string json = record_json(jb(x));
    t_dictionary *written = dict_from_json(json);
    long ac = 0;
    t_atom *av = nullptr;
    // The "::" in the key steps through nested dictionaries, from "saved_attribute_attributes" to
    // "value" to "units".
    EXPECT_EQ(dictionary_get_ex(written, sym("saved_attribute_attributes::value::units"), &ac, &av, nullptr), 0);
    EXPECT_EQ(atoms_text(ac, av), "hz") << json;
    EXPECT_NE(json.find("\"units\" : \"hz\""), std::string::npos) << "one value stands alone";
    object_free(written);
    // Read back into a box whose attribute offers the same.
    Patcher q;
    t_dictionary *rec = dict_from_json(json);
    TestBox *y = testbox_new("unitsbox", q, rec);
    EXPECT_EQ(object_attr_attr_getsym(ob(y), sym("value"), sym("units")), sym("hz"));
    // Back to the default: nothing saved.
    atom_setsym(&a, sym("ms"));
    object_attr_attr_setvalueof(ob(x), sym("value"), sym("units"), 1, &a);
    EXPECT_EQ(record_json(jb(x)).find("saved_attribute_attributes"), std::string::npos);
    // An attribute the object does not have is skipped without a word.
    ConsoleSink sink;
    t_dictionary *odd = dict_from_json(R"({ "saved_attribute_attributes" : { "nosuch" : { "units" : "s" } } })");
    // The sink already exists when this call is made, so a message about the unknown "nosuch"
    // would be caught in it.
    object_process_saved_attr_attributes(ob(y), odd);
    EXPECT_TRUE(sink.texts().empty());
    object_free(odd);
    object_free(rec);
}

TEST(SavedAttributes, TheDefaultTest)
{
    testbox_class("richbox", kRichBox);
    Patcher p;
    TestBox *x = testbox_new("richbox", p);
    struct Case {
        const char *name;
        long expected;
    };
    // A result of 0 does not have to mean a changed value: "color" gives 0 on an untouched box,
    // and so does a name that is no attribute.
    const Case fresh[] = {{"value", 1}, {"label", 1}, {"hidden", 1}, {"color", 0}, {"nosuch", 0}};
    for (const Case &c : fresh)
        EXPECT_EQ(object_isdefaultattribute(ob(x), sym(c.name)), c.expected) << c.name;
    set_text(ob(x), "value", "3");
    set_text(ob(x), "label", "other");
    EXPECT_EQ(jbox_isdefaultattribute(jb(x), sym("value")), 0);
    EXPECT_EQ(jbox_isdefaultattribute(jb(x), sym("label")), 0);
    // Removing defaults from a dictionary of values.
    t_dictionary *d = dict_from_json(R"({ "value" : 3, "hidden" : 0, "label" : "other" })");
    // The box and the dictionary now hold the same three values. "hidden" was set explicitly, but
    // to its default of 0, so it still counts as default and is removed.
    set_text(ob(x), "hidden", "0");
    object_removedefaultattributes(ob(x), d);
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"value", "label"}));
    object_free(d);
}

// A key the record lacks is read from the class prototype, in the box's
// first reading and when its text is applied; a key in neither leaves the
// attribute as the box was made.
TEST(BoxRecord, KeysTheRecordLacksComeFromTheClassPrototype)
{
    // This test has a class of its own because the prototype belongs to the class. Changing that
    // of "richbox" would alter the boxes of other tests run in the same process.
    t_kivclass *c = testbox_class("protorecordbox", kRichBox);
    t_dictionary *proto = dictionary_prototypefromclass(c);
    ASSERT_NE(proto, nullptr);
    // The prototype is filled before any box is made, with values unlike the usual ones, such as
    // 17 for the font size, so their source is plain in the results.
    dictionary_appendsym(proto, sym("hint"), sym("from the prototype"));
    dictionary_appendlong(proto, sym("hidden"), 1);
    dictionary_appendfloat(proto, sym("fontsize"), 17.0);
    dictionary_appendlong(proto, sym("textjustification"), 2);
    Patcher p;
    struct Case {
        const char *json;
        const char *hint;
        const char *hidden;
        const char *fontsize;
        const char *justification;
    };
    // The second case gives "hidden" as 0 against 1 in the prototype: a zero in the record counts
    // as present and wins. The first hint is expected in quotes because it contains spaces, while
    // "own" stands bare.
    const Case cases[] = {
        {R"({ "patching_rect" : [ 1, 2, 3, 4 ] })", "\"from the prototype\"", "1", "17.", "2"},
        {R"({ "hint" : "own", "hidden" : 0, "fontsize" : 13.0, "textjustification" : 1 })", "own", "0", "13.",
         "1"},
    };
    for (const Case &k : cases) {
        t_dictionary *rec = dict_from_json(k.json);
        TestBox *x = testbox_new("protorecordbox", p, rec);
        ASSERT_NE(x, nullptr) << k.json;
        EXPECT_EQ(attr_text(ob(x), "hint"), k.hint) << k.json;
        EXPECT_EQ(attr_text(ob(x), "hidden"), k.hidden) << k.json;
        EXPECT_EQ(attr_text(ob(x), "fontsize"), k.fontsize) << k.json;
        EXPECT_EQ(attr_text(ob(x), "textjustification"), k.justification) << k.json;
        // In neither: as made.
        EXPECT_EQ(attr_text(ob(x), "annotation"), "") << k.json;
        EXPECT_EQ(attr_text(ob(x), "varname"), "") << k.json;
        object_free(rec);
    }
}
