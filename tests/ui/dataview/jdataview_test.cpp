// The data-view model without views: its defaults, the column registry and
// its ids, sorting (textual, numeric, the client's own), type-ahead, rows
// and sections with their bad input (ids added twice, negative and large
// insert indices, ids in no section), copying rows as text and restoring
// column widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jcolorattr.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/ui/dataview/dvclient.h"

namespace {

using kivtest::rowid;
using kivtest::rownum;

// Gives each test a fresh model wired to a fresh client. A row is an id made by rowid from a small
// number, and the client's maps hold the cells under that same number, so expectations can be
// written as plain lists of numbers.
class DataViewModel : public testing::Test {
protected:
    void SetUp() override
    {
        client = kivtest::dvclient_make();
        ASSERT_NE(client, nullptr);
        dv = jdataview_new();
        ASSERT_NE(dv, nullptr);
        jdataview_setclient(dv, &client->ob);
    }
    void TearDown() override
    {
        // The model goes first because it was given the client in SetUp and must not outlive it.
        object_free(dv);
        object_free(client);
    }
    // Numbers the rows from 1 in the order given: {"b", 40}, {"A", 30} makes row 1 hold b and 40,
    // row 2 hold A and 30. Each cell is stored before its row is added, so the client can already
    // answer for it. A second call in the same test would start at 1 again and overwrite the
    // earlier cells.
    void rows(std::initializer_list<std::pair<const char *, double>> cells)
    {
        uintptr_t n = 1;
        for (auto &[name, value] : cells) {
            (*client->names)[n] = name;
            (*client->values)[n] = value;
            jdataview_addrow(dv, rowid(n++));
        }
    }
    // Reads the order back through the model, position by position, and turns each id into its
    // number. Null stands for the first section.
    std::vector<uintptr_t> order(t_jdv_section *s = nullptr)
    {
        if (!s)
            s = jdataview_getnthsection(dv, 0);
        std::vector<uintptr_t> out;
        for (long i = 0; i < jdataview_section_getnumrows(dv, s); ++i)
            out.push_back(rownum(jdataview_id2row(dv, s, i)));
        return out;
    }
    // Static, so dv here is the parameter and hides the fixture's member of the same name.
    static std::vector<std::string> column_names(t_jdataview *dv)
    {
        std::vector<std::string> out;
        for (long i = 0; i < jdataview_getnumcolumns(dv); ++i)
            out.push_back(jcolumn_getname(jdataview_getnthcolumn(dv, i))->s_name);
        return out;
    }

    // Both pointers start as null because gtest runs TearDown even after a fatal failure in SetUp,
    // when dv may not have been set yet.
    kivtest::DvClient *client = nullptr;
    t_jdataview *dv = nullptr;
};

TEST_F(DataViewModel, NewModelDefaults)
{
    EXPECT_EQ(jdataview_numsections(dv), 1);
    t_jdv_section *s = jdataview_getnthsection(dv, 0);
    EXPECT_STREQ(jdataview_section_getname(dv, s)->s_name, "default");
    EXPECT_EQ(jdataview_section_isopen(dv, s), 1);
    EXPECT_EQ(jdataview_section_headervisible(dv, s), 0);
    // An index past the last section gives null and is not clamped to a valid one.
    EXPECT_EQ(jdataview_getnthsection(dv, 1), nullptr);
    EXPECT_EQ(jdataview_getheight(dv), 18);
    // The message returns the height as an integer carried in the pointer, hence the cast of 18.
    EXPECT_EQ(object_method(dv, gensym("getheight")), reinterpret_cast<void *>(18));
    EXPECT_EQ(jdataview_getfontsize(dv), 14.0);
    EXPECT_EQ(jdataview_getcolumnheaderheight(dv), 22.0);
    EXPECT_EQ(dv->drawgrid, 1);
    EXPECT_EQ(dv->keyfocusable, 1);
    EXPECT_EQ(jdataview_getcancopy(dv), 0);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(jdataview_getnumcolumns(dv), 0);
    // The colour attributes read what the setters store.
    t_jrgba c{0.25, 0.5, 0.75, 1};
    jdataview_setrowcolor2(dv, &c);
    t_jrgba back{};
    ASSERT_EQ(object_attr_getjrgba(&dv->ob, gensym("rowcolor2"), &back), 0);
    // 0.5 differs from the zero that back starts with, so a getter that wrote nothing would fail
    // here.
    EXPECT_DOUBLE_EQ(back.green, 0.5);
}

TEST_F(DataViewModel, ColumnIdsKeepIncreasingAcrossModelsAndBeforeNamesPlaceColumns)
{
    t_jcolumn *a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    // A second model shows that the ids come from one counter shared by all models: if a gets n, b
    // gets n + 1, and the a added again after its deletion gets n + 2.
    t_jdataview *other = jdataview_new();
    t_jcolumn *b = jdataview_addcolumn(other, gensym("b"), nullptr);
    EXPECT_GT(jcolumn_getid(a), 0);
    EXPECT_EQ(jcolumn_getid(b), jcolumn_getid(a) + 1);
    jdataview_deletecolumn(dv, a);
    t_jcolumn *again = jdataview_addcolumn(dv, gensym("a"), nullptr);
    EXPECT_EQ(jcolumn_getid(again), jcolumn_getid(b) + 1) << "an id is never reused";
    object_free(other);

    // A before-name that matches no column appends, giving a, c. The next call finds c and puts b
    // in front of it, giving a, b, c, and the hidden d still takes its place at the end.
    jdataview_addcolumn(dv, gensym("c"), gensym("nosuch"));
    jdataview_addcolumn(dv, gensym("b"), gensym("c"));
    jdataview_addcolumn_hidden(dv, gensym("d"), nullptr);
    EXPECT_EQ(column_names(dv), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(jcolumn_getvisible(jdataview_getnamedcolumn(dv, gensym("d"))), 0);
    EXPECT_EQ(jdataview_colname2id(dv, gensym("nosuch")), -1);
    EXPECT_EQ(jdataview_colname2index(dv, gensym("c")), 2);
    EXPECT_EQ(jdataview_id2colname(dv, jcolumn_getid(again)), gensym("a"));
    EXPECT_EQ(jdataview_colname_getvisible(dv, gensym("d")), 1);
    EXPECT_EQ(jdataview_colname_getvisible(dv, gensym("nosuch")), 1);

    kivtest::ConsoleSink console;
    jdataview_colname_delete(dv, gensym("nosuch"));
    EXPECT_TRUE(console.contains("jdataview: no column nosuch to delete"));
    EXPECT_EQ(jdataview_getnumcolumns(dv), 4);
    // A deleted column stays readable until its model goes.
    jdataview_colname_delete(dv, gensym("b"));
    EXPECT_EQ(jdataview_getnumcolumns(dv), 3);
    EXPECT_EQ(jdataview_getnamedcolumn(dv, gensym("b")), nullptr);
}

TEST_F(DataViewModel, ColumnSettersAndCheckBoxes)
{
    t_jcolumn *col = jdataview_addcolumn(dv, gensym("name"), nullptr);
    EXPECT_EQ(jcolumn_getwidth(col), 50);
    // Setting a check box message also makes the column numeric, and setting null undoes both.
    EXPECT_EQ(jcolumn_setcheckbox(col, gensym("value")), 1);
    EXPECT_EQ(jcolumn_getnumeric(col), 1);
    EXPECT_EQ(jcolumn_setcheckbox(col, nullptr), 0);
    EXPECT_EQ(jcolumn_getnumeric(col), 0);
    EXPECT_EQ(col->checkbox, 0);
    EXPECT_EQ(col->valuemsg, nullptr);
    int tag = 0;
    jcolumn_setreference(col, &tag);
    EXPECT_EQ(jcolumn_getreference(col), &tag);
}

TEST_F(DataViewModel, SortsTextNumbersAndByTheClient)
{
    // The cases share one model, so each sort starts from the order the previous one left. By
    // name, A (2) and a (3) are equal and come before b (1) and c (4). Backwards gives 4, 1, 2, 3
    // and not 4, 1, 3, 2, because equals keep their order in both directions. The last case must
    // stay last: the checks after the loop rely on its order and its direction 0.
    struct Case {
        const char *what;
        const char *column;
        long forwards;
        std::vector<uintptr_t> expected;
    } cases[] = {
        {"textual, case-insensitive, equals kept in order", "name", 1, {2, 3, 1, 4}},
        {"textual backwards", "name", 0, {4, 1, 2, 3}},
        {"numeric forwards", "num", 1, {4, 3, 2, 1}},
        {"numeric backwards", "num", 0, {1, 2, 3, 4}},
    };
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    jcolumn_setnumeric(jdataview_addcolumn(dv, gensym("num"), nullptr), 1);
    rows({{"b", 40}, {"A", 30}, {"a", 20}, {"c", 10}});
    for (const Case &c : cases) {
        jdataview_sort(dv, gensym(c.column), c.forwards);
        EXPECT_EQ(order(), c.expected) << c.what;
        EXPECT_EQ(jcolumn_getsortdirection(jdataview_getnamedcolumn(dv, gensym(c.column))), c.forwards) << c.what;
    }
    // Not sortable: nothing moves and the direction stays.
    t_jcolumn *num = jdataview_getnamedcolumn(dv, gensym("num"));
    jcolumn_setsortable(num, 0);
    // The rows stand at 40, 30, 20, 10, so a forwards sort that did run would give 4, 3, 2, 1.
    jdataview_sort(dv, gensym("num"), 1);
    EXPECT_EQ(order(), (std::vector<uintptr_t>{1, 2, 3, 4}));
    EXPECT_EQ(jcolumn_getsortdirection(num), 0);
    jdataview_sort(dv, gensym("nosuch"), 1);
    EXPECT_EQ(order(), (std::vector<uintptr_t>{1, 2, 3, 4}));
}

TEST_F(DataViewModel, TheClientsOwnSortIsBracketedBySortData)
{
    t_jcolumn *col = jdataview_addcolumn(dv, gensym("name"), nullptr);
    rows({{"x", 0}, {"y", 0}, {"z", 0}});
    // The custom sort is named by the message the client answers. All numeric cells are 0 and the
    // names are already in order, so 3, 2, 1 can only come from that message.
    jcolumn_setcustomsort(col, gensym("bydescendingid"));
    jdataview_sort(dv, gensym("name"), 1);
    EXPECT_EQ(order(), (std::vector<uintptr_t>{3, 2, 1}));
    // The client hears sortdata with a record first and with null last, which lets it prepare and
    // drop whatever its comparisons need.
    EXPECT_EQ(*client->heard, (std::vector<std::string>{"sortdata name record", "sortdata name null"}));
    client->heard->clear();
    // With the override set, a sort still sends the sortdata pair but the model moves nothing. Row
    // 9 then goes to the end and causes no further message, so the count stays at two.
    jcolumn_setoverridesort(col, 1);
    jdataview_sort(dv, gensym("name"), 1);
    jdataview_addrow(dv, rowid(9));
    EXPECT_EQ(order(), (std::vector<uintptr_t>{3, 2, 1, 9})) << "the client sorts: the model keeps the order";
    EXPECT_EQ(client->heard->size(), 2u);
    // A sort message the client lacks skips the sort altogether.
    client->heard->clear();
    jcolumn_setcustomsort(col, gensym("nosuchsort"));
    jdataview_sort(dv, gensym("name"), 1);
    // Not even the sortdata pair is sent.
    EXPECT_TRUE(client->heard->empty());
}

TEST_F(DataViewModel, TypeAheadFindsTheBestEntry)
{
    t_jcolumn *col = jdataview_addcolumn(dv, gensym("name"), nullptr);
    rows({{"boat", 0}, {"apple", 0}, {"Banana", 0}});
    jdataview_setsearchcolumn(dv, col);
    // In order the entries are apple (2), Banana (3), boat (1), with case ignored. b therefore
    // selects Banana ahead of boat. z lies past the end and gives the last entry, 0 lies before
    // the start and gives the first, and apx matches nothing in full and gives apple, with which
    // it shares ap.
    struct Case {
        const char *typed;
        const char *selected;
    } cases[] = {
        {"b", "selected name 3"}, {"ba", "selected name 3"}, {"bo", "selected name 1"},
        {"z", "selected name 1"}, {"0", "selected name 2"},  {"apx", "selected name 2"},
    };
    for (const Case &c : cases) {
        client->heard->clear();
        // Empty text ends the previous burst and tells the client nothing, so the single message
        // counted below comes from the typed text.
        jdataview_keynavigate(dv, "");
        jdataview_keynavigate(dv, c.typed);
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_EQ(client->heard->size(), 1u) << c.typed;
        EXPECT_EQ(client->heard->front(), c.selected) << c.typed;
    }
    // The cache is kept through a burst: a row added meanwhile is not seen
    // until the text is cleared.
    (*client->names)[7] = "cherry";
    jdataview_addrow(dv, rowid(7));
    client->heard->clear();
    jdataview_keynavigate(dv, "ch");
    // Among the three cached entries ch lies past boat, so the last one is selected. Once the text
    // is cleared, the same letters find cherry.
    EXPECT_EQ(client->heard->back(), "selected name 1");
    jdataview_keynavigate(dv, "");
    jdataview_keynavigate(dv, "ch");
    EXPECT_EQ(client->heard->back(), "selected name 7");
}

TEST_F(DataViewModel, RowsAddedTwiceInsertedOutOfRangeOrInNoSection)
{
    rows({{"a", 0}, {"b", 0}, {"c", 0}});
    jdataview_addrow(dv, rowid(2));
    void *again[] = {rowid(1), rowid(3)};
    jdataview_addrows(dv, 2, again);
    EXPECT_EQ(order(), (std::vector<uintptr_t>{1, 2, 3})) << "ids already there are not added again";
    // Indices are clamped to the section. 99 appends to the three rows, giving 1, 2, 3, 4; -5 goes
    // to the front, giving 5, 1, 2, 3, 4; and 1 puts row 6 in second place.
    jdataview_insertrow(dv, 99, rowid(4));
    jdataview_insertrow(dv, -5, rowid(5));
    jdataview_insertrow(dv, 1, rowid(6));
    EXPECT_EQ(order(), (std::vector<uintptr_t>{5, 6, 1, 2, 3, 4}));
    jdataview_deleterow(dv, rowid(2));
    EXPECT_EQ(order(), (std::vector<uintptr_t>{5, 6, 1, 3, 4}));
    // Deleting an id that is already gone, or null, changes nothing.
    jdataview_deleterow(dv, rowid(2));
    jdataview_deleterow(dv, nullptr);
    EXPECT_EQ(order().size(), 5u);

    t_jdv_section *second = jdataview_newsection(dv, "second", nullptr, nullptr, 1, 1);
    jdataview_addrowtosection(dv, second, rowid(2));
    t_jdv_section *found = nullptr;
    // The position counts within the row's own section, which comes back through the last
    // argument. Row 2 is the first of the second section, hence 0, while row 4 is the fifth of the
    // first, hence 4.
    EXPECT_EQ(jdataview_row2id(dv, rowid(2), &found), 0);
    EXPECT_EQ(found, second);
    EXPECT_EQ(jdataview_row2id(dv, rowid(4), &found), 4);
    EXPECT_EQ(found, jdataview_getnthsection(dv, 0));
    // The number alone does not show that an id is absent, since 0 is also the position of a first
    // row.
    EXPECT_EQ(jdataview_row2id(dv, rowid(77), &found), 0) << "an id in no section";
    EXPECT_EQ(found, jdataview_getnthsection(dv, 0));
    // Five rows in the first section and one in the second.
    EXPECT_EQ(jdataview_getnumrows(dv), 6);
    // A section pointer the model does not hold is refused, not read.
    t_jdv_section *stranger = reinterpret_cast<t_jdv_section *>(&found);
    jdataview_addrowtosection(dv, stranger, rowid(8));
    EXPECT_EQ(jdataview_section_getnumrows(dv, stranger), 0);
    EXPECT_EQ(jdataview_getnumrows(dv), 6);
    // Without a view there is no selection and no row block.
    EXPECT_EQ(jdataview_getallrows(dv), nullptr);
    EXPECT_EQ(jdataview_getselectedrows(dv), nullptr);
    EXPECT_EQ(jdataview_selectedrowcount(dv), 0);
    jdataview_deleteselectedrows(dv);
    // Clearing empties both sections and removes the added one, leaving a single section as in a
    // new model.
    jdataview_clear(dv);
    EXPECT_EQ(jdataview_getnumrows(dv), 0);
    EXPECT_EQ(jdataview_numsections(dv), 1);
}

TEST_F(DataViewModel, SectionOpenness)
{
    jdataview_newsection(dv, "two", nullptr, nullptr, 0, 1);
    jdataview_newsection(dv, "three", nullptr, nullptr, 1, 1);
    char *state = nullptr;
    jdataview_getsectionopenness(dv, &state);
    ASSERT_NE(state, nullptr);
    // One byte for each of the three sections and a closing zero. The bytes are the values 0 and
    // 1, not digits, so a closed section looks like the end: the length has to come from the
    // section count, not from strlen.
    EXPECT_EQ(sysmem_ptrsize(state), 4u);
    EXPECT_EQ(std::vector<char>(state, state + 4), (std::vector<char>{1, 0, 1, 0}));
    // One byte for each section in order, with no closing zero. The default section closes and
    // "two" opens.
    char flip[] = {0, 1, 1};
    jdataview_setsectionopenness(dv, flip);
    EXPECT_EQ(jdataview_section_isopen(dv, jdataview_getnthsection(dv, 0)), 0);
    EXPECT_EQ(jdataview_section_isopen(dv, jdataview_getnthsection(dv, 1)), 1);
    // The caller owns the returned block.
    sysmem_freeptr(state);
}

TEST_F(DataViewModel, RowsAsText)
{
    jdataview_addcolumn(dv, gensym("x"), nullptr);
    jdataview_addcolumn(dv, gensym("y"), nullptr);
    jdataview_addcolumn(dv, gensym("z"), nullptr);
    (*client->texts)["x"][1] = "a";
    (*client->texts)["z"][1] = "c";
    (*client->texts)["y"][3] = "only";
    rows({{"", 0}, {"", 0}, {"", 0}});
    // Cells without text are skipped along with their separator, so row 1, with nothing in y,
    // gives a and c with one tab between. Lines follow the order of the ids passed, not the
    // model's, and each ends in a carriage return. Row 2 has no text at all and adds no line, and
    // if no line results the caller's pointer is not touched.
    struct Case {
        std::vector<uintptr_t> rows;
        const char *separator;
        const char *expected;  // null: the pointer is left as it was
    } cases[] = {
        {{1, 2}, "\t", "a\tc\r"},
        {{2, 3, 1}, ", ", "only\ra, c\r"},
        {{2}, "\t", nullptr},
        {{}, "\t", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<void *> ids;
        for (uintptr_t n : c.rows)
            ids.push_back(rowid(n));
        // The ids end at a null, so the empty case passes just that null.
        ids.push_back(nullptr);
        char untouched[] = "untouched";
        char *text = untouched;
        jdataview_gettextinrows(dv, ids.data(), c.separator, &text);
        if (!c.expected) {
            EXPECT_EQ(text, untouched);
            continue;
        }
        // Fatal, because the block is freed below and the local array must never reach
        // sysmem_freeptr.
        ASSERT_NE(text, untouched);
        EXPECT_STREQ(text, c.expected);
        sysmem_freeptr(text);
    }
}

TEST_F(DataViewModel, RestoringWidthsHidesZeroesAndKeepsTheirWidth)
{
    t_jcolumn *a = jdataview_addcolumn(dv, gensym("a"), nullptr);
    t_jcolumn *b = jdataview_addcolumn_hidden(dv, gensym("b"), nullptr);
    // 70 differs from the default of 50, so a kept width can be told from a reset one.
    jcolumn_setwidth(a, 70);
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 0);
    dictionary_appendlong(d, gensym("b"), 120);
    dictionary_appendlong(d, gensym("nosuch"), 5);
    // A second append under the same key replaces the entry, so the 0 for a is gone before the
    // restore.
    dictionary_appendsym(d, gensym("a"), gensym("wide"));
    jdataview_restorecolumnwidths(dv, d);
    EXPECT_EQ(jcolumn_getvisible(a), 1) << "the later entry of a is no number: not a width";
    object_free(d);
    d = dictionary_new();
    dictionary_appendlong(d, gensym("a"), 0);
    dictionary_appendlong(d, gensym("b"), 120);
    jdataview_restorecolumnwidths(dv, d);
    EXPECT_EQ(jcolumn_getvisible(a), 0);
    // A saved 0 only hides the column. Its own width survives for when it is shown again, while a
    // positive width both sets the width and shows the column, as with b.
    EXPECT_EQ(jcolumn_getwidth(a), 70);
    EXPECT_EQ(jcolumn_getvisible(b), 1);
    EXPECT_EQ(jcolumn_getwidth(b), 120);
    object_free(d);
    // Without a view the saved widths are an empty dictionary.
    t_dictionary *saved = nullptr;
    jdataview_savecolumnwidths(dv, &saved);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(dictionary_getentrycount(saved), 0);
    // The call made this dictionary, and the caller has to free it.
    object_free(saved);
}

}  // namespace

namespace {

// What the views take from the data services: a dictionary's keys come in
// the order they were added (the saved widths' order is the header's),
// and parsing no text gives no atoms.
TEST(DataServicesForViews, KeysInInsertionOrderAndNothingParsed)
{
    t_dictionary *d = dictionary_new();
    for (const char *key : {"zeta", "alpha", "mid", "beta"})
        dictionary_appendlong(d, gensym(key), 1);
    // Appending alpha again replaces its value but keeps its place, so there are still four keys
    // and alpha stays second.
    dictionary_appendlong(d, gensym("alpha"), 2);
    long n = 0;
    t_symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i)
        names.push_back(keys[i]->s_name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "mid", "beta"}));
    // Only the array of keys belongs to the caller; the symbols in it are not freed.
    sysmem_freeptr(keys);
    object_free(d);
    for (const char *text : {"", "   "}) {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text);
        EXPECT_EQ(ac, 0) << '"' << text << '"';
        // No atom array is allocated when nothing is parsed, so there is nothing to free here.
        EXPECT_EQ(av, nullptr) << '"' << text << '"';
    }
}

}  // namespace
