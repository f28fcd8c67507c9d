// What an object box answers the completion while the user types: class
// names that fit the text (known object names, a name space's own classes,
// the file database's queries), the recency of names typed before, the part
// of the text being typed, the text with a chosen name, and the class
// information handed in by a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jnewobj.h"
#include "kiv/json.h"
#include "kiv/nametab.h"
#include "kiv/sysmem.h"
#include "patcher/boxes/jnewobj_internal.h"
#include "patcher/editing/userhistory.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

using Names = std::vector<std::string>;

// Sends an object box the messages that completion uses and turns the arrays, tables and
// out-parameters it fills into plain strings that can be compared. query() frees what the box
// hands back once it has copied it, so an Answer stays valid on its own. The fixture gives each
// test a patcher with one "testadd 1" box and resets the user history and the class information,
// which are shared by the process. Names put in the name table are not taken out again, so tests
// use prefixes of their own, such as "qz", or compare with what the table itself answers.
struct Answer {
    Names names;
    Names kinds;
    std::vector<std::pair<std::string, t_atom_long>> history;  // of the names asked for
    char sortflag = 0;
};

// Type 0 asks for names beginning with the text and type 1 for names holding it further in. Names
// in historyof are looked up in the returned history table; one that is missing there is left out
// of the answer.
Answer query(t_object *box, const char *text, long type, const Names &historyof = {})
{
    long n = -1;
    t_symbol **names = nullptr, **kinds = nullptr;
    // Starts as an address no table can have: the box must store a table or null itself, because
    // the code below uses and frees whatever is here.
    t_hashtab *history = reinterpret_cast<t_hashtab *>(1);
    Answer a;
    object_method(box, gensym("autocompletion_query"), text, reinterpret_cast<void *>(type), &n, &names, &kinds,
                  &history, &a.sortflag);
    for (long i = 0; i < n; ++i) {
        a.names.push_back(names[i]->s_name);
        a.kinds.push_back(kinds[i]->s_name);
    }
    for (const std::string &h : historyof) {
        t_atom_long date = -1;
        if (history && hashtab_lookuplong(history, gensym(h.c_str()), &date) == 0)
            a.history.emplace_back(h, date);
    }
    if (history)
        object_free(history);
    // Only the arrays belong to the caller; the symbols in them are shared and stay.
    sysmem_freeptr(names);
    sysmem_freeptr(kinds);
    return a;
}

// Gives the table's own answer in its own order, used as the expected value: mode 1 corresponds to
// query type 0, and mode -1 to type 1.
Names table_matches(const char *text, long mode)
{
    long n = 0;
    t_symbol **names = nullptr;
    nametab_getmatches(text, &n, &names, mode);
    Names out;
    for (long i = 0; i < n; ++i)
        out.push_back(names[i]->s_name);
    sysmem_freeptr(names);
    return out;
}

// The class information the tests hand in.
t_dictionary *&info_of()
{
    // Returned by reference so that a test can assign the dictionary and TearDown can free it and
    // set it back to null.
    static t_dictionary *d = nullptr;
    return d;
}

// Knows the single name "cmplinfo" and gives null for others, which is how the test for an unknown
// class gets its empty answer. The dictionary stays owned by the tests.
t_dictionary *classinfo(t_symbol *, t_symbol *name) { return name == gensym("cmplinfo") ? info_of() : nullptr; }

// A file database that answers every query with the rows its "_name"
// pattern is given, and counts the queries.
class FakeDatabase final : public interface_kivdb {
public:
    // The "_name" pattern of each search in order of arrival; a search without one is noted as an
    // empty string.
    std::vector<std::string> patterns;
    // From here to kivdb_getlistener the members only complete the interface: they do nothing, or
    // answer with failure, zero or null.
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
    void kivdb_tag(const char *, t_symbol *, t_symbol *) override {}
    t_object *kivdb_getlistener() override { return nullptr; }
    // The rows are chosen by pattern: three for "qz%", two for "%.qz%" and none otherwise. They
    // include names that differ only in case, and one that begins with the text although it was
    // asked for as an inner match.
    t_kiv_err kivdb_search(_dictionary *answer, const _dictionary *query) override
    {
        t_symbol *name = nullptr;
        dictionary_getsym(const_cast<t_dictionary *>(query), gensym("_name"), &name);
        patterns.push_back(name ? name->s_name : "");
        const char *rows = !name                                    ? "[]"
                           : std::string(name->s_name) == "qz%"     ? R"([ { "_name" : "Qzend", "_kind" : "object" },
                                                                      { "_name" : "qzend", "_kind" : "object" },
                                                                      { "_name" : "qzpatch", "_kind" : "patcher" } ])"
                           : std::string(name->s_name) == "%.qz%"   ? R"([ { "_name" : "QZbest", "_kind" : "object" },
                                                                      { "_name" : "x.qz", "_kind" : "object" } ])"
                                                                    : "[]";
        t_dictionary *d = dictionary_fromjson(("{ \"results\" : " + std::string(rows) + " }").c_str());
        t_object *array = nullptr;
        if (d && dictionary_getatomarray(d, gensym("results"), &array) == 0 && array) {
            // Takes the array out of the dictionary without freeing it, so it can move into the
            // answer and outlive the dictionary freed below.
            dictionary_chuckentry(d, gensym("results"));
            dictionary_appendatomarray(answer, gensym("results"), array);
        }
        if (d)
            object_free(d);
        return 0;
    }
};

class Completion : public testing::Test {
protected:
    void SetUp() override
    {
        // The class has to exist before the box is made, since the text of the box names it.
        adder_class("testadd");
        box_ = objectbox(patcher_, "testadd 1");
        ASSERT_NE(box_, nullptr);
        userhistory_test_reset();
    }
    void TearDown() override
    {
        userhistory_test_reset();
        // The callback goes first, so it cannot be asked for a dictionary that is already freed.
        jnewobj_set_classinfo(nullptr);
        if (info_of())
            object_free(info_of());
        info_of() = nullptr;
    }
    Patcher patcher_;
    // Stands in patcher_, so TearDown does not free it separately.
    t_object *box_ = nullptr;
};

TEST_F(Completion, KnownNamesNeedTwoCharactersAndComeInTableOrder)
{
    for (int i = 0; i < 500; ++i) {
        // Odd numbers give "te1" to "te499" and even ones "xte0" to "xte498", 250 names of each
        // kind. The check below asks for at least 250 because names from elsewhere may begin with
        // "te" too.
        std::string name = (i % 2 ? "te" : "xte") + std::to_string(i);
        nametab_add(gensym(name.c_str()), gensym("cmplfile"), nullptr, nullptr);
    }
    Answer begins = query(box_, "te", 0);
    EXPECT_EQ(begins.names, table_matches("te", 1));
    EXPECT_GE(begins.names.size(), 250u);
    EXPECT_EQ(begins.kinds, Names(begins.names.size(), "object"));
    EXPECT_EQ(begins.sortflag, 1);
    EXPECT_TRUE(query(box_, "t", 0).names.empty());
    EXPECT_TRUE(query(box_, "TE", 0).names.empty()) << "known names match with their letter case";
    Names inside = query(box_, "te", 1).names;
    EXPECT_EQ(inside, table_matches("te", -1));
    EXPECT_NE(std::find(inside.begin(), inside.end(), "xte0"), inside.end());
    // Type 2 takes nothing from the known names, even for a text long enough for the other types.
    EXPECT_TRUE(query(box_, "te", 2).names.empty());
}

TEST_F(Completion, DatabaseRowsComeFirstThenKnownNamesEachOnceIgnoringCase)
{
    for (const char *name : {"qzend", "qzyond", "aqzm", "Qzupper"})
        nametab_add(gensym(name), gensym("cmplfile"), nullptr, nullptr);
    FakeDatabase db;
    set_kivdb_interface(&db);
    Answer begins = query(box_, "qz", 0);
    Answer inside = query(box_, "qz", 1);
    // The database lives on this test's stack, so it is taken out before the checks and before it
    // goes out of scope.
    set_kivdb_interface(nullptr);
    // The database gives "Qzend", "qzend" and "qzpatch", and the table adds "qzend" and "qzyond".
    // Both later spellings of "qzend" are dropped, so three names remain and the first spelling
    // seen is kept.
    EXPECT_EQ(begins.names, (Names{"Qzend", "qzpatch", "qzyond"})) << "\"qzend\" twice ignoring case; \"Qzupper\" has "
                                                                     "another case";
    EXPECT_EQ(begins.kinds, (Names{"object", "patcher", "object"}));
    // "QZbest" begins with the text when case is ignored and is dropped; "x.qz" stays, and "aqzm"
    // comes from the name table.
    EXPECT_EQ(inside.names, (Names{"x.qz", "aqzm"})) << "names beginning with the text belong to the first list";
    // The first query searches once. The second searches for the prefix again and then for names
    // with the text after a dot.
    EXPECT_EQ(db.patterns, (std::vector<std::string>{"qz%", "qz%", "%.qz%"}));
}

TEST_F(Completion, HistoryGivesTheRecencyOfNamesHoldingTheText)
{
    userhistory_add(gensym("newobj"), gensym("metro"), gensym("object"), nullptr);
    userhistory_add(gensym("newobj"), gensym("tempo"), gensym("object"), nullptr);
    userhistory_add(gensym("newobj"), gensym("Metro"), gensym("object"), nullptr);
    Answer a = query(box_, "etr", 0, {"metro", "Metro", "tempo"});
    // The values count the additions: "metro" is 1, "tempo" 2 and "Metro" 3. "tempo" does not hold
    // "etr" and is missing, and the two spellings of "metro" are kept apart.
    EXPECT_EQ(a.history, (std::vector<std::pair<std::string, t_atom_long>>{{"metro", 1}, {"Metro", 3}}));
}

TEST_F(Completion, ANameSpacesOwnClassesAnswerInItsPatchers)
{
    for (const char *name : {"Tone", "tap", "zeta"}) {
        t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(gensym("dsp.test"), c);
    }
    object_method(patcher_, gensym("setclassnamespace"), gensym("dsp.test"));
    // Here a single character is enough and case is ignored, unlike with the known names.
    EXPECT_EQ(query(box_, "t", 0).names, (Names{"Tone", "tap"}));
    EXPECT_TRUE(query(box_, "t", 1).names.empty()) << "a short text gives only the first list";
    EXPECT_EQ(query(box_, "ta", 0).names, (Names{"tap"}));
    EXPECT_EQ(query(box_, "et", 1).names, (Names{"zeta"}));
    EXPECT_TRUE(query(box_, "et", 3).names.empty());
    Answer a = query(box_, "T", 0);
    EXPECT_EQ(a.kinds, (Names{"object", "object"}));
}

TEST_F(Completion, DatabaseQueriesKeepTheirExactForms)
{
    // The strings are compared whole, runs of blanks included, and the text goes into the pattern
    // as it stands. Type 0 gives one query for objects and one for patchers tagged as
    // abstractions.
    Names zero = jnewobj_completion_queries("me[_]t", 0);
    EXPECT_EQ(zero, (Names{"@_name me[_]t% @_kind object  @_status \"\"    @select _name _kind    @distinct 1",
                           "@_name me[_]t% @_kind patcher @_status \"\" @_tags %abstraction% "}));
    EXPECT_EQ(jnewobj_completion_queries("ab", 1),
              (Names{"@_name %.ab% @_kind object  @_status \"\"    @select _name _kind    @distinct 1"}));
    // For type 3 the set of queries grows with the text: the prefix forms for "a", two for "ab"
    // and six for "abc", where a search by tag joins in.
    EXPECT_EQ(jnewobj_completion_queries("a", 3), jnewobj_completion_queries("a", 0)) << "one character: the prefix forms";
    EXPECT_EQ(jnewobj_completion_queries("ab", 3).size(), 2u);
    Names three = jnewobj_completion_queries("abc", 3);
    ASSERT_EQ(three.size(), 6u);
    EXPECT_EQ(three[3], "@_tags %abc% %abstraction% @_kind patcher @_status \"\"");
    EXPECT_EQ(jnewobj_completion_queries("abc", 2).size(), 5u);
}

// Mode 0 is the name, 1 the arguments and 2 the attributes. In "metro 500 @active 1" cursor 5,
// right behind the name, is still 0, while cursor 7 inside "500" is already 2; without an
// attribute, cursor 8 in "metro 500" gives 1. Cursors count leading blanks, so 6 in "  metro 500"
// still lies in the name.
TEST_F(Completion, TokenModeTellsNameArgumentsAndAttributes)
{
    struct Case {
        const char *text;
        long cursor;
        long mode;
    } cases[] = {
        {"metro 500 @active 1", 3, 0}, {"metro 500 @active 1", 5, 0},  {"metro 500 @active 1", 7, 2},
        {"metro 500 @active 1", 19, 2}, {"metro 500", 8, 1},           {"  metro 500", 6, 0},
        {"  metro 500", 8, 1},          {"metro", 5, 0},               {"", 0, 0},
    };
    for (const Case &k : cases) {
        const char *start = nullptr;
        long mode = reinterpret_cast<t_atom_long>(
            object_method(box_, gensym("tokenmode"), k.text, reinterpret_cast<void *>(k.cursor), &start));
        EXPECT_EQ(mode, k.mode) << k.text << " @" << k.cursor;
        // Pointers are compared, so the result must point into the text passed in and not into a
        // copy; for "  metro 500" that is two characters on.
        EXPECT_EQ(start, k.text + std::strspn(k.text, " ")) << "the text without its leading blanks";
    }
}

TEST_F(Completion, ReplacingTheNameKeepsTheRestOfTheText)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {{"  met 500 @active 1", "delay 500 @active 1"}, {"met", "delay"}, {"", "delay"}};
    for (const Case &k : cases) {
        char *out = nullptr;
        long start = -1, end = -1;
        object_method(box_, gensym("replacenametext"), gensym("delay"), k.text, nullptr, &out, &start, &end);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, k.expected);
        // Start and end both lie right behind "delay", five characters in, so nothing is selected.
        // The leading blanks of the first text are dropped and do not shift them.
        EXPECT_EQ(start, 5);
        EXPECT_EQ(end, 5);
        sysmem_freeptr(out);
    }
}

TEST_F(Completion, ClassInformationComesFromTheHandedInDictionary)
{
    const char *description = nullptr;
    object_method(box_, gensym("getdescription"), gensym("cmplinfo"), nullptr, &description);
    EXPECT_EQ(description, nullptr) << "no class information service";
    info_of() = dictionary_fromjson(R"({ "description" : "plain", "description_xml" : "<b>rich</b>", "digest" : "Short",
        "objargs" : { "rate" : { "fullname" : "Rate", "type" : "float", "digest" : "d", "description" : "D",
                                 "optional" : 0 },
                      "odd" : 5 },
        "attributes" : { "size" : { "type" : "long", "description" : "S", "digest" : "s", "size" : 1,
                                    "default_value" : "4" },
                         "fixed" : { "set" : 0, "type" : "long" } } })");
    jnewobj_set_classinfo(classinfo);
    object_method(box_, gensym("getdescription"), gensym("cmplinfo"), nullptr, &description);
    // With both forms present, "description_xml" wins over the plain "description".
    EXPECT_STREQ(description, "<b>rich</b>");
    const char *digest = nullptr;
    // Preset to a value no icon can have, so the null below must have been written by the box.
    t_object *icon = reinterpret_cast<t_object *>(1);
    object_method(box_, gensym("getnametextandicon"), gensym("cmplinfo"), gensym("object"), &digest, &icon);
    EXPECT_STREQ(digest, "Short");
    EXPECT_EQ(icon, nullptr);

    long n = -1;
    t_jnewobj_argumentinfo *args = nullptr;
    object_method(box_, gensym("getargumentinfo"), gensym("cmplinfo"), &n, &args);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(args[0].name->s_name, "rate");
    EXPECT_STREQ(args[0].fullname, "Rate");
    EXPECT_STREQ(args[0].type, "float");
    EXPECT_EQ(args[0].optional, 0);
    // The entry "odd" holds a number where a dictionary is usual: it is still listed by name,
    // without a full name, and counts as optional, whereas "rate" says 0 itself.
    EXPECT_STREQ(args[1].name->s_name, "odd");
    EXPECT_EQ(args[1].fullname, nullptr);
    EXPECT_EQ(args[1].optional, 1);
    sysmem_freeptr(args);

    t_jnewobj_attributeinfo *attrs = nullptr;
    object_method(box_, gensym("getattributeinfo"), gensym("cmplinfo"), &n, &attrs);
    // "fixed" carries "set" : 0 and is dropped, which leaves "size" alone.
    ASSERT_EQ(n, 1) << "attributes that cannot be set are left out";
    EXPECT_STREQ(attrs[0].name->s_name, "size");
    EXPECT_EQ(attrs[0].size, 1);
    EXPECT_STREQ(attrs[0].defaultvalue, "4");
    EXPECT_EQ(attrs[0].flag, 0);
    sysmem_freeptr(attrs);

    // n still holds 1 and args points at the array freed above, so the box must overwrite both
    // even when it knows nothing about the class.
    object_method(box_, gensym("getargumentinfo"), gensym("unknown"), &n, &args);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(args, nullptr);
    EXPECT_EQ(object_method(box_, gensym("autocompletion")), box_);
}

}  // namespace
