// The typed-text history: most recent first and unique by text, the file
// it keeps in the preferences folder across runs (renumbered on reading,
// never rewritten by a run that added nothing), and its search.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "patcher/editing/userhistory.h"

namespace {

// Drives the typed-text history through its public calls and checks both what a search returns and
// what ends up in the preferences file. The fixture gives each test a missing file and an empty
// memory, and removes both traces afterwards. Tests either add entries or plant a file first; the
// next search or add then works on that state. A restart saves and then drops the memory, so
// whatever is found later must have come through the file. Entries are compared as text and date
// pairs, in list order.
struct Entry {
    std::string text;
    t_atom_long date;
    bool operator==(const Entry &o) const { return text == o.text && date == o.date; }
};

// Lets a failed comparison print entries as text@date; it sits in the namespace of Entry so that
// gtest finds it.
std::ostream &operator<<(std::ostream &os, const Entry &e) { return os << e.text << "@" << e.date; }

class UserHistory : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(preferences_path("", 1, &folder_), 0);
        char name[KIV_PATH_CHARS] = {};
        ASSERT_EQ(path_toabsolutesystempath(folder_, "userhistory.kivpref", name), 0);
        file_ = name;
        // Both the file and the memory must go: a leftover file would be read on first use, and
        // leftover entries would shift the dates the tests expect.
        std::remove(file_.c_str());
        userhistory_test_reset();
    }
    void TearDown() override
    {
        userhistory_test_reset();
        std::remove(file_.c_str());
    }

    // A new run: the history is read again on first use.
    void restart()
    {
        // Saving has to come before the reset, which would otherwise discard entries not yet on
        // disk.
        userhistory_save();
        userhistory_test_reset();
    }

    static std::vector<Entry> search(const char *category, const char *text)
    {
        // With -1 the copy loop runs zero times if the search leaves the count untouched.
        long n = -1;
        t_historyentry *found = nullptr;
        userhistory_search(gensym(category), text, &n, &found);
        std::vector<Entry> out;
        for (long i = 0; i < n; ++i)
            out.push_back({found[i].text->s_name, found[i].date});
        sysmem_freeptr(found);
        return out;
    }

    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next call.
    void write_file(const std::string &text) { std::ofstream(file_, std::ios::binary) << text; }
    std::string read_file() const
    {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return in ? s.str() : std::string("<none>");
    }
    void add(const char *text, const char *category = "newobj", const char *other = nullptr)
    {
        userhistory_add(gensym(category), gensym(text), gensym("object"), other ? gensym(other) : nullptr);
    }

    short folder_ = 0;
    std::string file_;
};

TEST_F(UserHistory, AddingAgainMovesToTheFrontWithANewDate)
{
    add("metro");
    add("counter");
    add("metro");
    // Three additions give dates 1, 2 and 3; the repeated text takes 3 and its entry dated 1 is
    // gone.
    EXPECT_EQ(search("newobj", ""), (std::vector<Entry>{{"metro", 3}, {"counter", 2}}));
    EXPECT_TRUE(search("other", "").empty());
}

TEST_F(UserHistory, SearchIsACaseSensitiveSubstringMatchInListOrder)
{
    for (const char *t : {"makenote", "Make", "notein", "remake"})
        add(t);
    EXPECT_EQ(search("newobj", "ake"), (std::vector<Entry>{{"remake", 4}, {"Make", 2}, {"makenote", 1}}));
    EXPECT_EQ(search("newobj", "make"), (std::vector<Entry>{{"remake", 4}, {"makenote", 1}}));
    EXPECT_TRUE(search("newobj", "MAKE").empty());
}

TEST_F(UserHistory, FileHoldsEachCategoryMostRecentFirst)
{
    add("metro");
    add("counter", "newobj", "a comment");
    add("x", "other");
    restart();
    t_dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("userhistory.kivpref", folder_, &d), 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("newobj"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    // The array runs from newest to oldest, so index 0 is "counter", the one added with a second
    // text.
    auto *first = static_cast<t_dictionary *>(atom_getobj(av));
    auto *second = static_cast<t_dictionary *>(atom_getobj(av + 1));
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(first, &n, &keys);
    std::vector<std::string> order;
    for (long i = 0; i < n; ++i)
        order.push_back(keys[i]->s_name);
    dictionary_freekeys(first, n, keys);
    EXPECT_EQ(order, (std::vector<std::string>{"kind", "othertext", "date", "text"}));
    // The key is left out, not stored empty, when no second text was given.
    EXPECT_FALSE(dictionary_hasentry(second, gensym("othertext")));
    t_symbol *text = nullptr;
    dictionary_getsym(second, gensym("text"), &text);
    EXPECT_STREQ(text->s_name, "metro");
    EXPECT_TRUE(dictionary_hasentry(d, gensym("other")));
    object_free(d);
}

TEST_F(UserHistory, RestartRenumbersFromTheArrayLength)
{
    write_file(R"({ "newobj" : [ { "kind" : "object", "date" : 90, "text" : "b" },
                                 { "kind" : "object", "date" : 7, "text" : "a" },
                                 { "kind" : "object", "date" : 500, "text" : "c" } ] })");
    // Stored dates are ignored: of three entries the first gets 3 and the last 1, so the next
    // addition gets 4.
    EXPECT_EQ(search("newobj", ""), (std::vector<Entry>{{"b", 3}, {"a", 2}, {"c", 1}}));
    add("d");
    EXPECT_EQ(search("newobj", "d"), (std::vector<Entry>{{"d", 4}}));
}

TEST_F(UserHistory, TwoTextsSurviveARestartWithDatesTwoAndOne)
{
    add("first");
    add("second");
    restart();
    t_dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("userhistory.kivpref", folder_, &d), 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("newobj"), &ac, &av), 0);
    std::vector<Entry> stored;
    for (long i = 0; i < ac; ++i) {
        auto *e = static_cast<t_dictionary *>(atom_getobj(av + i));
        t_symbol *text = nullptr;
        t_atom_long date = 0;
        dictionary_getsym(e, gensym("text"), &text);
        dictionary_getlong(e, gensym("date"), &date);
        stored.push_back({text ? text->s_name : "?", date});
    }
    object_free(d);
    EXPECT_EQ(stored, (std::vector<Entry>{{"second", 2}, {"first", 1}}));
    // Renumbering two entries by position gives 2 and 1 again, matching the dates just read from
    // the file.
    EXPECT_EQ(search("newobj", ""), stored);
}

TEST_F(UserHistory, ARunThatAddsNothingWritesNothing)
{
    // The search makes this run use the history, so the save in the restart is tested after a
    // read, not on an untouched state.
    EXPECT_TRUE(search("newobj", "").empty());
    restart();
    EXPECT_EQ(read_file(), "<none>");
}

TEST_F(UserHistory, DamagedFileRestoresNothingAndStaysUntilATextIsEntered)
{
    for (std::string damaged : {"{ \"newobj\" : [ { \"text\" : ", "[ 1, 2 ]", "{ \"newobj\" : 5, \"x\" : [ 3, \"y\" ] }"}) {
        SCOPED_TRACE(damaged);
        write_file(damaged);
        EXPECT_TRUE(search("newobj", "").empty());
        restart();
        EXPECT_EQ(read_file(), damaged);
        add("metro");
        restart();
        EXPECT_EQ(search("newobj", ""), (std::vector<Entry>{{"metro", 1}}));
        // Drops "metro" from memory so that the next damaged text is really read.
        userhistory_test_reset();
    }
}

}  // namespace
