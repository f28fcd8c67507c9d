// The row index map: growth, renumbering on insert and delete, the
// one-pass multiple delete, sorting through the kernel list's merge sort,
// clearing, a second add of an id already present, and a random walk of
// every operation against a plain vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kiv/object.h"
#include "patcher/editing/indexmap.h"

namespace {

// Drives the map with small integers cast to pointers; the tests cast them back and do not
// dereference them. Each test gets a fresh map, changes it, and compares the result of rows(),
// which reads every position and looks each id up again, so one comparison covers both directions.
// The last test mirrors random operations in a vector. Ids start at 1 because a null id is not
// added.
void *id(uintptr_t n) { return reinterpret_cast<void *>(n); }

class IndexMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before every test in the same process, so repeated calls have to be harmless.
        indexmap_initclass();
        map = indexmap_new();
        ASSERT_NE(map, nullptr);
    }
    void TearDown() override { object_free(map); }

    // Appends in the order given and passes repeated ids on to the map, which the duplicate test
    // relies on.
    void fill(std::initializer_list<uintptr_t> ids)
    {
        for (uintptr_t n : ids)
            indexmap_append(map, id(n));
    }
    // The ids in position order, each checked against the reverse lookup.
    std::vector<uintptr_t> rows()
    {
        std::vector<uintptr_t> out;
        for (t_atom_long i = 0; i < indexmap_getsize(map); ++i) {
            void *row = indexmap_datafromindex(map, i);
            // No row can have position -5, so a lookup that reports success without writing the
            // position is caught.
            t_atom_long at = -5;
            EXPECT_EQ(indexmap_indexfromdata(map, row, &at), 0);
            EXPECT_EQ(at, i) << "position of row " << reinterpret_cast<uintptr_t>(row);
            out.push_back(reinterpret_cast<uintptr_t>(row));
        }
        return out;
    }

    t_indexmap *map = nullptr;
};

TEST_F(IndexMap, EmptyMapAndOutOfRangeLookups)
{
    EXPECT_EQ(indexmap_getsize(map), 0);
    EXPECT_EQ(indexmap_datafromindex(map, 0), nullptr);
    // With one row, 0 is the valid position, and -1 and 1 are its nearest neighbours outside.
    fill({7});
    EXPECT_EQ(indexmap_datafromindex(map, -1), nullptr);
    EXPECT_EQ(indexmap_datafromindex(map, 1), nullptr);
    t_atom_long at = 42;
    EXPECT_NE(indexmap_indexfromdata(map, id(8), &at), 0);
    EXPECT_EQ(at, 42) << "an absent id leaves the position untouched";
    // Deleting an absent id reports -1 and must leave the rows alone.
    EXPECT_EQ(indexmap_delete(map, id(8)), -1);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{7}));
}

TEST_F(IndexMap, GrowsByHundredsAndKeepsThePositions)
{
    for (uintptr_t n = 1; n <= 100; ++n)
        indexmap_append(map, id(n));
    // A hundred rows fill the capacity exactly; the append of row 101 is what makes it grow.
    EXPECT_EQ(indexmap_getcapacity(map), 100);
    indexmap_append(map, id(101));
    EXPECT_EQ(indexmap_getcapacity(map), 200);
    std::vector<uintptr_t> expected(101);
    for (uintptr_t n = 0; n < 101; ++n)
        expected[n] = n + 1;
    EXPECT_EQ(rows(), expected);
    // Inserts grow one step earlier: the count plus one reaching the
    // capacity.
    for (uintptr_t n = 102; n <= 199; ++n)
        indexmap_insert(map, 0, id(n));
    // The 98 inserts bring 101 rows to 199. The last of them started from 198, and 198 + 1 stays
    // below 200. The next starts from 199, reaches 200 and so grows the map to 300 while one slot
    // is still free.
    EXPECT_EQ(indexmap_getsize(map), 199);
    EXPECT_EQ(indexmap_getcapacity(map), 200);
    indexmap_insert(map, 0, id(200));
    EXPECT_EQ(indexmap_getcapacity(map), 300);
}

// Rows are read back after every step because a single change shifts all rows behind it: deleting
// the first renumbers the whole map, deleting the last renumbers nothing.
TEST_F(IndexMap, InsertAndDeleteRenumber)
{
    fill({1, 2, 3});
    indexmap_insert(map, 0, id(9));
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{9, 1, 2, 3})) << "insert at 0";
    indexmap_insert(map, 99, id(8));
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{9, 1, 2, 3, 8})) << "a position past the end appends";
    indexmap_insert(map, -4, id(7));
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{7, 9, 1, 2, 3, 8})) << "a negative position inserts at 0";
    EXPECT_EQ(indexmap_delete(map, id(8)), 0);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{7, 9, 1, 2, 3})) << "delete the last";
    EXPECT_EQ(indexmap_delete(map, id(7)), 0);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{9, 1, 2, 3})) << "delete the first";
    EXPECT_EQ(indexmap_delete(map, id(2)), 0);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{9, 1, 3})) << "delete in the middle";
}

// An id added twice used to leave an entry that no lookup reached: never
// found again, never deleted, never freed.
TEST_F(IndexMap, ASecondAddOfAnIdIsIgnored)
{
    fill({1, 2, 1});
    // Position 0 is ignored along with the id: row 2 stays second instead of moving to the front.
    indexmap_insert(map, 0, id(2));
    indexmap_append(map, nullptr);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(indexmap_delete(map, id(1)), 0);
    // The -1 shows that the first delete removed the one entry there was.
    EXPECT_EQ(indexmap_delete(map, id(1)), -1);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{2}));
}

TEST_F(IndexMap, MultipleDeleteSkipsAbsentAndRepeatedIds)
{
    fill({1, 2, 3});
    // The count covers the absent and the repeated id as well; three entries remove one row and
    // the result is still 0.
    void *gone[] = {id(2), id(99), id(2)};
    EXPECT_EQ(indexmap_delete_multi(map, 3, gone), 0);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{1, 3}));
    // Given against the position order, so the result must not depend on the order of the array.
    void *all[] = {id(3), id(1)};
    EXPECT_EQ(indexmap_delete_multi(map, 2, all), 0);
    EXPECT_EQ(indexmap_getsize(map), 0);
    // A null array is accepted when the count is 0.
    EXPECT_EQ(indexmap_delete_multi(map, 0, nullptr), 0);
}

// Nonzero means that a goes before b. Being strict is enough here, as the map holds no equal ids.
long ascending(void *a, void *b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); }
// Compares only the tens, so that rows with equal tens show the order the
// merge sort gives equal rows.
long by_tens_at_most(void *a, void *b)
{
    return reinterpret_cast<uintptr_t>(a) / 10 <= reinterpret_cast<uintptr_t>(b) / 10;
}

TEST_F(IndexMap, SortRenumbersEveryRow)
{
    fill({30, 10, 20, 11, 31});
    indexmap_sort(map, ascending);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{10, 11, 20, 30, 31}));
    indexmap_clear(map);
    // The tens are 2, 1, 2, 1. Row 12 stands before 11 and must stay there, although a sort by the
    // full number would swap them.
    fill({21, 12, 22, 11});
    indexmap_sort(map, by_tens_at_most);
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{12, 11, 21, 22})) << "a comparison true for equals keeps their order";
}

TEST_F(IndexMap, ClearStartsAgainAtCapacityHundred)
{
    for (uintptr_t n = 1; n <= 250; ++n)
        indexmap_append(map, id(n));
    // The 250 appends grew the map to 300, so a capacity of 100 afterwards shows that clearing
    // shrinks it.
    indexmap_clear(map);
    EXPECT_EQ(indexmap_getsize(map), 0);
    EXPECT_EQ(indexmap_getcapacity(map), 100);
    // The position pointer may be null when just the presence of an id is asked.
    EXPECT_NE(indexmap_indexfromdata(map, id(5), nullptr), 0);
    // Had the reverse lookup kept the old 5, this append would be ignored as a repeat.
    fill({5});
    EXPECT_EQ(rows(), (std::vector<uintptr_t>{5}));
}

TEST_F(IndexMap, RandomOperationsMatchAVector)
{
    // A fixed seed gives the same walk in every run, so a failing step can be reached again.
    std::mt19937 rng(114);
    std::vector<uintptr_t> model;
    for (int step = 0; step < 4000; ++step) {
        // Ids run from 1 to 300, which keeps null out and makes repeats and hits on present ids
        // frequent.
        const uintptr_t n = 1 + rng() % 300;
        // Worked out before the map changes, since the cases below need the state before the
        // operation.
        const bool present = std::find(model.begin(), model.end(), n) != model.end();
        switch (rng() % 7) {
        case 0:
        case 1:
            indexmap_append(map, id(n));
            if (!present)
                model.push_back(n);
            break;
        case 2: {
            // Gives -1 up to the size plus 1, so both clamped ends occur: with 4 rows the range is
            // -1 to 5. The model clamps explicitly because a vector iterator outside its range is
            // undefined.
            const long at = static_cast<long>(rng() % (model.size() + 3)) - 1;
            indexmap_insert(map, at, id(n));
            if (!present)
                model.insert(model.begin() + std::clamp<long>(at, 0, static_cast<long>(model.size())), n);
            break;
        }
        case 3:
            EXPECT_EQ(indexmap_delete(map, id(n)), present ? 0 : -1);
            model.erase(std::remove(model.begin(), model.end(), n), model.end());
            break;
        case 4: {
            // Holds n twice on purpose, and n + 1 may be absent, such as 301, which is not drawn
            // as an id.
            void *some[] = {id(n), id(n + 1), id(n)};
            indexmap_delete_multi(map, 3, some);
            model.erase(std::remove_if(model.begin(), model.end(), [&](uintptr_t v) { return v == n || v == n + 1; }),
                        model.end());
            break;
        }
        case 5:
            // The second draw keeps sorting to about one step in 70, so that inserted orders live
            // long enough to matter.
            if (rng() % 10 == 0) {
                indexmap_sort(map, ascending);
                std::sort(model.begin(), model.end());
            }
            break;
        default:
            // Clearing comes about once in 350 steps, which lets the map fill up in between.
            if (rng() % 50 == 0) {
                indexmap_clear(map);
                model.clear();
            }
        }
        // Stops at the first step where the sizes differ. The order of the rows is compared once,
        // after the walk.
        ASSERT_EQ(indexmap_getsize(map), static_cast<t_atom_long>(model.size())) << "step " << step;
    }
    EXPECT_EQ(rows(), model);
}

}  // namespace
