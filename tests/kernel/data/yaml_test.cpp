// YAML files of dictionaries through the "yaml" class: the class found by
// name with its two methods, values written and read back as they were
// (symbols that look like numbers, floats without a fraction, nesting),
// the types of a hand-written file, and refusals of documents that are no
// dictionary, malformed, too deep or expanding without bound.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::SyslogCapture;

// Symbols are interned, one object for each name, so the tests compare them by pointer.
t_symbol *sym(const char *text) { return gensym(text); }

// Each test gets its own folder on disk. folder_ is the path id of the tree's root, and the tests
// pass it with a bare file name to both the reader and the writer.
class Yaml : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        char name[KIV_PATH_CHARS];
        // The call also needs a buffer for a name; only the folder id is used afterwards.
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &folder_, name), 0);
    }

    // Writes the text to a file, reads it back and checks the error code. A dictionary that comes
    // back belongs to the caller, who frees it. The checks are EXPECT because gtest's ASSERT
    // macros return without a value and so can't stand in a function that returns one.
    t_dictionary *read(const std::string &name, const std::string &text, t_kiv_err expected = 0)
    {
        tree_.write(name, text);
        // Starts as a pointer that is not null, its own address, so that the null check after a
        // refused read proves that the reader cleared it.
        t_dictionary *d = reinterpret_cast<t_dictionary *>(&d);
        EXPECT_EQ(dictionary_read_yaml(name.c_str(), folder_, &d), expected) << text;
        if (expected != 0) {
            EXPECT_EQ(d, nullptr);
        }
        return d;
    }

    kivtest::TempTree tree_{"kivyaml"};
    short folder_ = 0;
};

TEST_F(Yaml, TheYamlClassIsFoundByNameAndAnswersBothMessages)
{
    dictionary_yaml_init();
    t_kivclass *c = class_findbyname(sym("nobox"), sym("yaml"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(class_method(c, sym("dictionary_yamlread")), nullptr);
    EXPECT_NE(class_method(c, sym("dictionary_yamlwrite")), nullptr);
}

// The round trip is compared as a whole first. The types are then checked one by one, so the
// result doesn't rest on how strictly the comparison tells 3 from 3.0.
TEST_F(Yaml, WrittenValuesReadBackAsTheyWere)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("long"), -42);
    dictionary_appendfloat(d, sym("whole"), 3.0);
    dictionary_appendfloat(d, sym("tiny"), 1e-300);
    // A third has no finite binary or decimal form. Printed with six digits it would come back as
    // 0.333333 and fail the exact comparison below; a double can need 17 significant digits.
    dictionary_appendfloat(d, sym("third"), 1.0 / 3.0);
    // Written without quotes, most of these would come back as something else or break the syntax:
    // "1" as a number, "" as null, "#hash" as a comment. The s_ prefix gives each its own key.
    for (const char *text : {"true", "1", "", "null", "yes", "0x10", "1.5", "plain words", "a: b", "- dash",
                             "#hash", "caf\xC3\xA9"})
        dictionary_appendsym(d, sym((std::string("s_") + text).c_str()), sym(text));
    dictionary_appendstring(d, sym("string"), "from a string object");
    t_dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, sym("deep"), sym("value"));
    t_dictionary *element = dictionary_new();
    dictionary_appendlong(element, sym("e"), 1);
    // One list mixes a number, a symbol, a float and a dictionary, and sits in a dictionary inside
    // d. The test frees only d, not inner or element.
    t_atom list[4] = {along(1), asym("two"), afloat(3.5), aobj(element)};
    dictionary_appendatoms(inner, sym("list"), 4, list);
    dictionary_appenddictionary(d, sym("inner"), &inner->d_ob);
    // C++ has no arrays of length zero, so this holds one unset atom; the count of 0 says there is
    // nothing to read in it.
    t_atom empty[1];
    dictionary_appendatoms(d, sym("empty"), 0, empty);

    ASSERT_EQ(dictionary_write_yaml(d, "doc.yaml", folder_), 0);
    t_dictionary *back = nullptr;
    ASSERT_EQ(dictionary_read_yaml("doc.yaml", folder_, &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(dictionary_compare(d, back), 0);
    t_atom a;
    dictionary_getatom(back, sym("whole"), &a);
    EXPECT_EQ(a.a_type, A_FLOAT) << "a float stays a float";
    dictionary_getatom(back, sym("s_1"), &a);
    EXPECT_EQ(a.a_type, A_SYM) << "a symbol that looks like a number stays a symbol";
    dictionary_getatom(back, sym("third"), &a);
    EXPECT_EQ(a.a_w.w_float, 1.0 / 3.0) << "floats are written exactly";

    // The keys keep their order.
    long n1 = 0, n2 = 0;
    t_symbol **k1 = nullptr, **k2 = nullptr;
    dictionary_getkeys_ordered(d, &n1, &k1);
    dictionary_getkeys_ordered(back, &n2, &k2);
    // Fatal, because the loop indexes both key arrays with the one count.
    ASSERT_EQ(n1, n2);
    for (long i = 0; i < n1; ++i)
        EXPECT_EQ(k1[i], k2[i]);
    dictionary_freekeys(d, n1, k1);
    dictionary_freekeys(back, n2, k2);
    object_free(back);
    object_free(d);
}

TEST_F(Yaml, AHandWrittenFileGivesTheKernelsTypes)
{
    // The number in big is beyond the largest 64-bit integer, 9223372036854775807, so it is
    // expected as a float.
    t_dictionary *d = read("types.yaml", "# settings\n"
                                         "count: 12\n"
                                         "ratio: 0.25\n"
                                         "big: 99999999999999999999\n"
                                         "hex: 0x1F\n"
                                         "on: true\n"
                                         "off: False\n"
                                         "nothing: ~\n"
                                         "quoted: \"12\"\n"
                                         "word: hello\n"
                                         "inf: -.inf\n"
                                         "list: &l [1, two, 3.0]\n"
                                         "again: *l\n"
                                         "block:\n"
                                         "  - a\n"
                                         "  - {x: 1}\n"
                                         "map: {k: v}\n");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->d_locking, 0) << "read-only like a dictionary read from JSON";
    // Text values are string objects that a fetch makes symbols.
    struct {
        const char *key;
        short type;
    } types[] = {{"count", A_LONG}, {"ratio", A_FLOAT},      {"big", A_FLOAT},   {"hex", A_LONG},
                 {"on", A_LONG},    {"off", A_LONG},         {"nothing", A_NOTHING}, {"quoted", A_SYM},
                 {"word", A_SYM},   {"inf", A_FLOAT},        {"list", A_OBJ},    {"map", A_OBJ}};
    for (const auto &t : types) {
        // Asked before the value is fetched, since the fetch is what turns the text into a symbol.
        // A_SYM in the table therefore stands for both: a string as stored, a symbol as fetched.
        EXPECT_EQ(dictionary_entryisstring(d, sym(t.key)), t.type == A_SYM) << t.key;
        t_atom a;
        ASSERT_EQ(dictionary_getatom(d, sym(t.key), &a), 0) << t.key;
        EXPECT_EQ(a.a_type, t.type) << t.key;
    }
    t_atom_long v = 0;
    dictionary_getlong(d, sym("hex"), &v);
    // 0x1F is 1 * 16 + 15.
    EXPECT_EQ(v, 31);
    dictionary_getlong(d, sym("on"), &v);
    EXPECT_EQ(v, 1);
    t_symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, sym("quoted"), &s), 0);
    EXPECT_EQ(s, sym("12"));
    double f = 0;
    dictionary_getfloat(d, sym("inf"), &f);
    EXPECT_TRUE(std::isinf(f) && f < 0);
    EXPECT_EQ(dictionary_entryisdictionary(d, sym("map")), 1);
    long ac = 0;
    t_atom *av = nullptr;
    // The atoms are read while d is alive and are not freed here.
    ASSERT_EQ(dictionary_getatoms(d, sym("again"), &ac, &av), 0) << "an alias reads as its anchor's value";
    EXPECT_EQ(ac, 3);
    ASSERT_EQ(dictionary_getatoms(d, sym("block"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(av), sym("a"));
    EXPECT_TRUE(atomisdictionary(av + 1));
    object_free(d);

    // An empty file is accepted as a dictionary without entries, unlike a document whose top level
    // is a list.
    d = read("empty.yaml", "");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
}

TEST_F(Yaml, DocumentsThatAreNoDictionaryOrUnsafeAreRefused)
{
    SyslogCapture log;
    // Valid YAML, but a list at the top has no keys to make a dictionary from.
    read("list.yaml", "- 1\n- 2\n", -1);
    read("bad.yaml", "key: [unclosed\n", -1);
    EXPECT_FALSE(log.lines().empty());
    // rfind from position 0 tests for a prefix. The first line logged belongs to list.yaml because
    // that file was read first.
    EXPECT_EQ(log.lines()[0].rfind("dictionary_read_yaml error in list.yaml:\n", 0), 0u);

    std::string deep;
    for (int i = 0; i < 600; ++i)
        deep += "{a: ";
    deep += "1";
    // As many closing braces as opening ones keep the document well formed, which leaves its depth
    // as the reason to refuse it.
    for (int i = 0; i < 600; ++i)
        deep += "}";
    read("deep.yaml", "top: " + deep + "\n", -1);

    // Aliases that would expand to a billion values.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each line lists the one before it ten times: a holds 10 values, b 100, c 1000, and so on up
    // to j. The file stays at ten short lines, so its size gives no hint of what it expands to.
    for (char c = 'b'; c <= 'j'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        laughs += std::string(1, c) + ": &" + std::string(1, c) + " [*" + prev + ", *" + prev + ", *" + prev +
                  ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
                  prev + "]\n";
    }
    read("laughs.yaml", laughs, -1);
    // The alias stands inside the very list it names, so expanding it would have no end.
    read("cycle.yaml", "a: &a [1, *a]\n", -1);
    EXPECT_TRUE(log.contains("dictionary_read_yaml error in laughs.yaml:\ntoo many values\n"));

    t_dictionary *out = nullptr;
    EXPECT_EQ(dictionary_read_yaml("missing.yaml", folder_, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dictionary_write_yaml(nullptr, "x.yaml", folder_), -1);
}

TEST_F(Yaml, ADictionaryThatHoldsItselfIsNotWritten)
{
    SyslogCapture log;
    t_dictionary *d = dictionary_new();
    // The dictionary is its own entry, so a writer that follows it goes one level down each time.
    // The depth limit is what ends this, as the logged message shows.
    dictionary_appendobject_flags(d, sym("self"), &d->d_ob, DICTIONARY_FLAG_REFERENCE);
    EXPECT_EQ(dictionary_write_yaml(d, "self.yaml", folder_), -1);
    EXPECT_TRUE(log.contains("dictionary_write_yaml error in self.yaml:\nnesting too deep\n"));
    object_free(d);
}

// Each allocation failing in turn: writing and reading give their failure
// or their answer, never a half-made dictionary.
TEST_F(Yaml, EachAllocationFailingGivesTheFailureOrTheWholeDictionary)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("long"), -42);
    dictionary_appendsym(d, sym("words"), sym("plain words"));
    t_atom list[3] = {along(1), asym("two"), afloat(3.5)};
    dictionary_appendatoms(d, sym("list"), 3, list);
    ASSERT_EQ(dictionary_write_yaml(d, "doc.yaml", folder_), 0);
    // The failing writes go to another file, so doc.yaml stays whole for the reads below.
    kivtest::each_allocation_failing([&] { dictionary_write_yaml(d, "other.yaml", folder_); });
    t_dictionary *back = nullptr;
    t_kiv_err err = 0;
    // Judges one read by its error code, then frees the result. It shares err and back with the
    // reading lambda by reference.
    auto settle = [&] {
        if (err == 0) {
            EXPECT_EQ(dictionary_compare(d, back), 0);  // whole, or not at all
        } else {
            EXPECT_EQ(back, nullptr);
        }
        if (back)
            object_free(back);
        // Cleared so that the next round can't mistake the freed dictionary for its own result.
        back = nullptr;
    };
    kivtest::each_allocation_failing([&] { err = dictionary_read_yaml("doc.yaml", folder_, &back); }, settle);
    // Judges and frees what the last read left.
    settle();
    object_free(d);
}
}  // namespace
