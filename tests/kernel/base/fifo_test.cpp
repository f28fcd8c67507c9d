// Fifos: the trimming rule at the bound (beside a std::deque model), moving
// items to the front, saving and rebuilding lists of symbols, and the
// release of items in delete mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/fifo.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"

namespace {

using kivtest::along;
using kivtest::aobj;
using kivtest::asym;

// Gives the names in index order, so the first string is the front of the fifo, where the newest
// item sits. Each item is cast to a symbol without a check: a fifo holding other objects, such as
// the delete mode test's, must not be passed here.
std::vector<std::string> names(t_fifo *x)
{
    std::vector<std::string> out;
    for (t_atom_long i = 0; i < fifo_getitemcount(x); ++i)
        out.push_back(static_cast<t_symbol *>(linklist_getindex(x->items, static_cast<long>(i)))->s_name);
    return out;
}

// Returns void * so that a symbol can be handed in as an item and compared with what
// fifo_add_unique gives back without casts. The same text gives the same symbol pointer, so
// comparing pointers compares names.
void *sym(const char *text) { return gensym(text); }

TEST(Fifo, TheItemBeforeTheOldestLeavesAtTheBound)
{
    t_fifo *x = fifo_new(3);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("fifo"));
    EXPECT_EQ(fifo_add_unique(x, sym("a")), nullptr);
    EXPECT_EQ(fifo_add_unique(x, sym("b")), nullptr);
    EXPECT_EQ(fifo_add_unique(x, sym("c")), nullptr);
    // The fourth item makes the list d, c, b, a. Index bound - 1 is 2, so b leaves and a, the
    // oldest, keeps its place at the end.
    EXPECT_EQ(fifo_add_unique(x, sym("d")), sym("b"));
    EXPECT_EQ(names(x), (std::vector<std::string>{"d", "c", "a"}));
    // c is already inside, so it moves instead of being added: the count stays at three and
    // nothing has to leave.
    EXPECT_EQ(fifo_add_unique(x, sym("c")), nullptr);
    EXPECT_EQ(names(x), (std::vector<std::string>{"c", "d", "a"}));
    EXPECT_EQ(fifo_add_unique(x, sym("c")), nullptr);
    EXPECT_EQ(names(x), (std::vector<std::string>{"c", "d", "a"}));
    EXPECT_EQ(fifo_contains(x, sym("a")), 1);
    EXPECT_EQ(fifo_contains(x, sym("b")), 0);
    fifo_clear(x);
    EXPECT_EQ(fifo_getitemcount(x), 0);
    EXPECT_EQ(fifo_add_unique(x, sym("e")), nullptr);
    EXPECT_EQ(names(x), (std::vector<std::string>{"e"}));
    object_free(x);
}

// The fifo's rules, restated on a deque: insert at the front; past the
// bound the element at bound - 1 leaves.
struct FifoModel {
    std::deque<void *> items;
    long bound;
    void *push_front(void *item)
    {
        items.push_front(item);
        if (static_cast<long>(items.size()) <= bound)
            return nullptr;
        // With bound 5 and six items this is index 4, the last but one. With bound 1 it is index
        // 0, the item just pushed, so the older one stays.
        void *gone = items[static_cast<size_t>(bound - 1)];
        items.erase(items.begin() + (bound - 1));
        return gone;
    }
    void *add_unique(void *item)
    {
        if (!items.empty() && items.front() == item)
            return nullptr;
        // Taking the old copy out first keeps the count at or under the bound, so the push that
        // follows returns null for an item that was already held.
        auto at = std::find(items.begin(), items.end(), item);
        if (at != items.end())
            items.erase(at);
        return push_front(item);
    }
};

TEST(Fifo, RandomUseMatchesADequeModel)
{
    // The fixed seed repeats the same operations in each run, so a step number in a failure
    // message can be reached again.
    std::mt19937 rng(1106);
    const char *pool[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"};
    for (long bound : {1L, 2L, 5L}) {
        t_fifo *x = fifo_new(bound);
        FifoModel model{{}, bound};
        for (int step = 0; step < 2000; ++step) {
            void *item = sym(pool[rng() % 10]);
            switch (rng() % 8) {
            case 0:
                if (rng() % 10 == 0) {
                    fifo_clear(x);
                    model.items.clear();
                }
                break;
            case 1: {
                t_atom atoms[3] = {asym(static_cast<t_symbol *>(item)), asym(pool[rng() % 10]), along(3)};
                long flags = static_cast<long>(rng() % 2) * FIFO_FLAG_UNIQUE;
                fifo_symbols_fromatoms(x, 3, atoms, flags);
                // Without the oldest-first flag the atoms go in from the last to the first, which
                // leaves atoms[0] at the front. The model has to walk down the same way, and the
                // number atom, which comes first here, counts as "kiv".
                for (int k = 2; k >= 0; --k) {
                    void *s = atoms[k].a_type == A_SYM ? atoms[k].a_w.w_sym : sym("kiv");
                    if (flags)
                        model.add_unique(s);
                    else
                        model.push_front(s);
                }
                break;
            }
            case 2:
                ASSERT_EQ(fifo_contains(x, item),
                          std::find(model.items.begin(), model.items.end(), item) != model.items.end());
                break;
            default:
                ASSERT_EQ(fifo_add_unique(x, item), model.add_unique(item)) << "step " << step;
                break;
            }
            ASSERT_EQ(fifo_getitemcount(x), static_cast<t_atom_long>(model.items.size()));
            for (size_t i = 0; i < model.items.size(); ++i)
                ASSERT_EQ(linklist_getindex(x->items, static_cast<long>(i)), model.items[i])
                    << "bound " << bound << " step " << step;
        }
        object_free(x);
    }
}

TEST(Fifo, SymbolListsSavedNewestFirstAreRebuiltInTheSameOrder)
{
    t_fifo *x = fifo_new(10);
    for (const char *s : {"old", "mid", "new"})
        fifo_add_unique(x, sym(s));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(fifo_symbols_toatoms_newestfirst(x, &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getsym(&av[0]), gensym("new"));
    EXPECT_EQ(atom_getsym(&av[2]), gensym("old"));

    t_fifo *y = fifo_new(10);
    fifo_symbols_fromatoms(y, ac, av, FIFO_FLAG_UNIQUE);
    EXPECT_EQ(names(y), (std::vector<std::string>{"new", "mid", "old"}));
    fifo_clear(y);
    // The array runs new, mid, old. Read from its start, new goes in first and ends up at the
    // back, so the list comes out reversed.
    fifo_symbols_fromatoms(y, ac, av, FIFO_FLAG_OLDESTFIRST);
    EXPECT_EQ(names(y), (std::vector<std::string>{"old", "mid", "new"}));
    sysmem_freeptr(av);

    // String objects give their text; anything else, and no atoms at all,
    // gives "kiv".
    t_string *s = string_new("from a string");
    t_atom mixed[3] = {aobj(s), along(5), asym("plain")};
    fifo_clear(y);
    fifo_symbols_fromatoms(y, 3, mixed, FIFO_FLAG_OLDESTFIRST);
    EXPECT_EQ(names(y), (std::vector<std::string>{"plain", "kiv", "from a string"}));
    fifo_clear(y);
    // Both "kiv" items stay because the unique flag is not given; with it the second would match
    // the front and be dropped.
    fifo_symbols_fromatoms(y, 2, nullptr, 0);
    EXPECT_EQ(names(y), (std::vector<std::string>{"kiv", "kiv"}));
    fifo_symbols_fromatoms(y, 0, mixed, 0);
    fifo_symbols_fromatoms(y, -4, mixed, 0);
    EXPECT_EQ(fifo_getitemcount(y), 2);

    fifo_clear(y);
    // The 7 is a marker: an empty fifo answers -1 and leaves the caller's count as it was.
    ac = 7;
    EXPECT_EQ(fifo_symbols_toatoms_newestfirst(y, &ac, &av), -1);
    EXPECT_EQ(ac, 7);
    object_free(s);
    object_free(x);
    object_free(y);
}

struct Item {
    t_object ob;
};

// Counts calls of item_free for the whole program, so the test sets it to zero before it starts.
int g_item_frees = 0;

void item_free(Item *) { ++g_item_frees; }

Item *item_new()
{
    static t_kivclass *c =
        class_new("fifoitem", nullptr, dispatch_as_method(item_free), sizeof(Item), nullptr, 0);
    return static_cast<Item *>(object_alloc(c));
}

TEST(Fifo, DeleteModeFreesItemsThatLeaveButNeverOneMovingToTheFront)
{
    g_item_frees = 0;
    t_fifo *x = fifo_new(2);
    // Zero turns delete mode on: from here the fifo owns its items and frees those that leave.
    x->chuck = 0;
    Item *a = item_new();
    Item *b = item_new();
    Item *c = item_new();
    fifo_add_unique(x, a);
    fifo_add_unique(x, b);
    fifo_add_unique(x, a);  // moves a to the front
    EXPECT_EQ(g_item_frees, 0);
    EXPECT_EQ(fifo_getitemcount(x), 2);
    // [c, a, b]: a, at index bound - 1, leaves and is freed.
    EXPECT_EQ(fifo_add_unique(x, c), a);
    EXPECT_EQ(g_item_frees, 1);
    // After c went in, the list is c, b. Freeing the fifo frees both, which brings the count from
    // 1 to 3.
    object_free(x);  // frees c and b
    EXPECT_EQ(g_item_frees, 3);
}

}  // namespace
