// The linked list: indices and reordering, release flags, walks whose
// callbacks change the list (under every kind of lock), a model-based
// random run beside std::list, threads, and allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/linklist_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/class.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/random.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "kiv/systhread.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

// ---- Things: small objects that record their own release ----------------

struct thing {
    // Must stay the first member: the address of a thing is also used as the address of its
    // object, by the class functions and by the list.
    t_object ob;
    long id;
};

std::vector<long> g_freed;       // ids of things whose free method ran, in order
std::vector<std::string> g_pings;  // "id:argument" of every "ping" received

// A list being cleared, whose lock the things' free method tries (null:
// none), and whether each try found it free.
t_linklist *g_clearing = nullptr;
std::vector<bool> g_lockfree;

// Runs as the class's free method, so g_freed shows which things were released and in what order.
// The id is recorded before the lock is looked at, so both vectors follow the same order.
void thing_free(thing *x)
{
    g_freed.push_back(x->id);
    if (!g_clearing)
        return;
    // Only tries the lock: if the clear still held it, the test would get a false entry here
    // instead of waiting for itself.
    bool free = systhread_mutex_trylock(g_clearing->l_lock) == 0;
    if (free)
        systhread_mutex_unlock(g_clearing->l_lock);
    g_lockfree.push_back(free);
}

// Returns id + 100, so a result tells which thing answered: thing 1 gives 101.
void *thing_ping(thing *x, void *arg)
{
    g_pings.push_back(std::to_string(x->id) + ":" + std::to_string(reinterpret_cast<intptr_t>(arg)));
    return reinterpret_cast<void *>(x->id + 100);
}

t_kivclass *thing_class()
{
    // The static local registers the class on first use only. Later calls share it, so each thing
    // in the run has the same free and ping methods.
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("linklist_test_thing", nullptr, dispatch_as_method(thing_free),
                                  static_cast<long>(sizeof(thing)), nullptr, 0);
        class_addmethod(k, dispatch_as_method(thing_ping), "ping", A_CANT, 0);
        return k;
    }();
    return c;
}

// The caller owns the thing until it is put into a list whose flags let the list release it.
thing *make_thing(long id)
{
    auto *x = static_cast<thing *>(object_alloc(thing_class()));
    x->id = id;
    return x;
}

// Looks the id up in the release record, not in the thing, so it can be asked after the thing is
// gone, even inside a walk.
bool freed(long id) { return std::find(g_freed.begin(), g_freed.end(), id) != g_freed.end(); }

// Dresses a plain number up as a thing pointer. It must not be followed or released, so lists of
// such values need LINKLIST_FLAG_DATA, and 0 makes a null thing.
void *data(intptr_t v) { return reinterpret_cast<void *>(v); }

// A list of things with ids first..last-1 (flags 0: the list owns them).
t_linklist *list_of_things(long count, long kind = LINKLIST_LOCK_MUTEX)
{
    // -2 is a code of these tests for a read-only list and isn't passed on as a lock kind.
    t_linklist *x = kind == -2 ? linklist_new_readonly(1) : linklist_new_locktype(kind);
    for (long i = 0; i < count; ++i)
        linklist_append(x, make_thing(i));
    return x;
}

// A list of plain values (flags 2: never released).
t_linklist *list_of_values(std::initializer_list<intptr_t> values)
{
    t_linklist *x = linklist_new();
    // Set before the first value goes in: freeing the list also clears it, and without the flag
    // the numbers would be released as objects.
    linklist_flags(x, LINKLIST_FLAG_DATA);
    for (intptr_t v : values)
        linklist_append(x, data(v));
    return x;
}

// The ids (things) of a list, head to tail; -1 for a null thing.
std::vector<long> ids(t_linklist *x)
{
    // Follows the links directly, without the list's lock, and reads each thing that isn't null.
    // Call it only when no other thread changes the list and its things are still alive.
    std::vector<long> out;
    for (t_llelem *e = x->l_head; e; e = e->next)
        out.push_back(e->thing ? static_cast<thing *>(e->thing)->id : -1);
    return out;
}

// Like ids(), but reads only the pointers, so it also works for plain numbers. A null thing
// appears as 0.
std::vector<intptr_t> values(t_linklist *x)
{
    std::vector<intptr_t> out;
    for (t_llelem *e = x->l_head; e; e = e->next)
        out.push_back(reinterpret_cast<intptr_t>(e->thing));
    return out;
}

// Every prev link mirrors a next link, the ends are right and the count is
// the chain's length.
void expect_links(t_linklist *x)
{
    t_llelem *prev = nullptr;
    t_atom_long n = 0;
    for (t_llelem *e = x->l_head; e; e = e->next, ++n) {
        // A fatal check, which leaves this function at the first wrong link; the checks of the
        // tail and the count would only repeat the fault.
        ASSERT_EQ(e->prev, prev) << "at " << n;
        prev = e;
    }
    // For an empty list the loop doesn't run, and prev is still null, which is what the tail must
    // be.
    EXPECT_EQ(x->l_tail, prev);
    EXPECT_EQ(linklist_getsize(x), n);
}

// Walk callbacks as C++ lambdas.
using Visit = std::function<long(void *thing)>;

// The list functions take a plain function and a context pointer, so the context carries the
// address of the Visit. Its long result travels back as a pointer; nonzero is what stops a
// breaking walk or selects an element for pruning.
void *visit_trampoline(void *thing, void *context)
{
    return reinterpret_cast<void *>((*static_cast<Visit *>(context))(thing));
}

// The callback is held by value for the length of the call, so its address stays valid until the
// walk has returned.
t_kiv_err walk(t_linklist *x, Visit v) { return linklist_funall(x, dispatch_as_method(visit_trampoline), &v); }

long idof(void *t) { return static_cast<thing *>(t)->id; }

// Compares tens only, so 10 and 11 count as equal and give 1 in either order. Returning 1 for
// equals is what tells the sort to leave them in their present order.
long less_or_equal(void *a, void *b)
{
    return reinterpret_cast<intptr_t>(a) / 10 <= reinterpret_cast<intptr_t>(b) / 10 ? 1 : 0;
}

class LinkList : public testing::Test {
protected:
    void SetUp() override
    {
        // The records are globals shared by the tests, so each test starts them empty. g_lockfree
        // isn't reset here; the test that uses it does so itself.
        g_freed.clear();
        g_pings.clear();
    }
    void TearDown() override
    {
        sysmem_test_failnth(0);
        // Releasing something that isn't an object posts "bad object" and goes on, so it would
        // pass unnoticed without this look through the console texts.
        for (const std::string &text : console_.texts())
            EXPECT_EQ(text.find("bad object"), std::string::npos) << text;
    }
    kivtest::ConsoleSink console_;
};

// ---- Basics and null lists --------------------------------------------------

TEST_F(LinkList, NullListIsRefusedQuietly)
{
    // Starts non-null, so the check below shows that a failed search on a null list still clears
    // the caller's pointer.
    void *place = data(1);
    EXPECT_EQ(linklist_getsize(nullptr), 0);
    EXPECT_EQ(linklist_append(nullptr, data(1)), -1);
    EXPECT_EQ(linklist_insertindex(nullptr, data(1), 0), -1);
    EXPECT_EQ(linklist_getindex(nullptr, 0), nullptr);
    EXPECT_EQ(linklist_objptr2index(nullptr, data(1)), -1);
    EXPECT_EQ(linklist_deleteindex(nullptr, 0), -1);
    EXPECT_EQ(linklist_findfirst(nullptr, &place, linklist_match, data(1)), -1);
    EXPECT_EQ(place, nullptr);
    // A list that isn't there counts as sorted.
    EXPECT_EQ(linklist_issorted(nullptr, less_or_equal), 1);
    EXPECT_EQ(linklist_funall_break(nullptr, dispatch_as_method(visit_trampoline), nullptr), 0);
    linklist_clear(nullptr);
    linklist_sort(nullptr, less_or_equal);
    linklist_rotate(nullptr, 1);
    linklist_free(nullptr);
    linklist_chuck(nullptr);
}

// Append returns the new count, not the index: the first value gives 1 and sits at index 0. A null
// thing takes a place and is counted, but a search by pointer doesn't find it.
TEST_F(LinkList, AppendAndIndexCountEveryElementIncludingNullThings)
{
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_FLAG_DATA);
    EXPECT_EQ(linklist_append(x, data(7)), 1);
    EXPECT_EQ(linklist_getindex(x, 0), data(7));
    EXPECT_EQ(linklist_append(x, nullptr), 2);
    EXPECT_EQ(linklist_append(x, data(9)), 3);
    EXPECT_EQ(linklist_getindex(x, 2), data(9));
    EXPECT_EQ(linklist_getindex(x, 3), nullptr);
    EXPECT_EQ(linklist_getindex(x, -1), nullptr);
    EXPECT_EQ(linklist_objptr2index(x, data(9)), 2);
    EXPECT_EQ(linklist_objptr2index(x, nullptr), -1) << "null things never match";
    EXPECT_EQ(linklist_objptr2nodeptr(x, nullptr), nullptr);
    freeobject(&x->l_ob);
}

// With three elements, index 2 inserts before the last one, while 3 and 10 insert behind it. These
// all return 2, so the result alone doesn't tell where the thing went. Negative indices insert at
// the head and return 0.
TEST_F(LinkList, InsertIndexFollowsTheStepRule)
{
    struct Case {
        long index;
        t_atom_long result;
        std::vector<intptr_t> after;
    } cases[] = {
        {10, 2, {1, 2, 3, 99}}, {3, 2, {1, 2, 3, 99}}, {2, 2, {1, 2, 99, 3}},
        {1, 1, {1, 99, 2, 3}},  {0, 0, {99, 1, 2, 3}}, {-5, 0, {99, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        t_linklist *x = list_of_values({1, 2, 3});
        EXPECT_EQ(linklist_insertindex(x, data(99), c.index), c.result) << c.index;
        EXPECT_EQ(values(x), c.after) << c.index;
        expect_links(x);
        freeobject(&x->l_ob);
    }
    t_linklist *empty = list_of_values({});
    // An empty list takes any index and reports 0.
    EXPECT_EQ(linklist_insertindex(empty, data(5), 4), 0);
    EXPECT_EQ(values(empty), std::vector<intptr_t>{5});
    freeobject(&empty->l_ob);
}

TEST_F(LinkList, InsertNearAndMoveNearObjects)
{
    t_linklist *x = list_of_values({1, 2, 3});
    EXPECT_EQ(linklist_insertafterobjptr(x, data(4), data(3))->thing, data(4));  // behind the tail
    EXPECT_NE(linklist_insertbeforeobjptr(x, data(9), data(1)), nullptr);       // before the head
    // Without the neighbour, whether absent or null, nothing is inserted and the result is null.
    EXPECT_EQ(linklist_insertafterobjptr(x, data(5), data(42)), nullptr);
    EXPECT_EQ(linklist_insertafterobjptr(x, data(5), nullptr), nullptr);
    EXPECT_EQ(values(x), (std::vector<intptr_t>{9, 1, 2, 3, 4}));

    // From 9 1 2 3 4, moving 9 behind 4 gives 1 2 3 4 9, and moving 3 before 1 then gives 3 1 2 4
    // 9. The four refused moves that follow must leave this order alone.
    EXPECT_EQ(linklist_moveafterobjptr(x, data(9), data(4))->thing, data(9));  // becomes the tail
    EXPECT_NE(linklist_movebeforeobjptr(x, data(3), data(1)), nullptr);        // becomes the head
    EXPECT_EQ(linklist_moveafterobjptr(x, data(2), data(2)), nullptr);
    EXPECT_EQ(linklist_moveafterobjptr(x, data(2), data(42)), nullptr);
    EXPECT_EQ(linklist_moveafterobjptr(x, data(42), data(2)), nullptr);
    EXPECT_EQ(linklist_moveafterobjptr(x, nullptr, data(2)), nullptr);
    EXPECT_EQ(values(x), (std::vector<intptr_t>{3, 1, 2, 4, 9}));
    expect_links(x);

    // 2 is already there and is skipped, while 8 is added. Null things match nothing, so both of
    // them are appended and show up as two zeros.
    linklist_append_unique(x, data(2));
    linklist_append_unique(x, data(8));
    linklist_append_unique(x, nullptr);
    linklist_append_unique(x, nullptr);
    EXPECT_EQ(values(x), (std::vector<intptr_t>{3, 1, 2, 4, 9, 8, 0, 0}));

    // The new thing takes over the element of the old one, so 40 is found at index 3, where 4
    // stood.
    EXPECT_EQ(linklist_substitute(x, data(4), data(40)), 0);
    EXPECT_EQ(linklist_objptr2index(x, data(40)), 3);
    EXPECT_EQ(linklist_objptrflags(x, data(40), 2), 0);
    EXPECT_EQ(linklist_getobjptrflags(x, data(40)), 2);
    // An absent thing reads as 0, the same as an element without flags.
    EXPECT_EQ(linklist_getobjptrflags(x, data(77)), 0);
    freeobject(&x->l_ob);
}

TEST_F(LinkList, CursorWalksWithNextPrevAndLast)
{
    t_linklist *x = list_of_values({1, 2, 3});
    void *p = data(5);
    EXPECT_EQ(linklist_last(x, &p), 0);
    EXPECT_EQ(p, data(3));
    // The cursor remembers the element last reached. Stepping off the head clears both the cursor
    // and the caller's pointer.
    EXPECT_EQ(x->l_cursor, x->l_tail);
    linklist_prev(x, p, &p);
    EXPECT_EQ(p, data(2));
    linklist_prev(x, p, &p);
    EXPECT_EQ(p, data(1));
    linklist_prev(x, p, &p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(x->l_cursor, nullptr);
    // The cursor is null at this point, so the step has to find its start from the thing passed
    // in.
    linklist_next(x, data(1), &p);
    EXPECT_EQ(p, data(2));
    linklist_next(x, data(42), &p);
    EXPECT_EQ(p, nullptr) << "absent thing";

    // Deleting the cursor's element clears the cursor.
    linklist_next(x, data(1), &p);
    // The step above left the cursor on thing 2, at index 1. A cursor kept past this delete would
    // point to a released element.
    linklist_deleteindex(x, 1);
    EXPECT_EQ(x->l_cursor, nullptr);
    freeobject(&x->l_ob);

    t_linklist *empty = list_of_values({});
    p = data(5);
    EXPECT_EQ(linklist_last(empty, &p), 0);
    EXPECT_EQ(p, nullptr);
    freeobject(&empty->l_ob);
}

TEST_F(LinkList, FindAndCopy)
{
    t_linklist *x = list_of_values({10, 21, 12, 23});
    linklist_insertindex(x, nullptr, 1);  // null things are skipped by searches
    auto odd_tens = [](void *thing, void *arg) -> long {
        return reinterpret_cast<intptr_t>(thing) % 2 == reinterpret_cast<intptr_t>(arg);
    };
    void *found = data(1);
    // The list is now 10, null, 21, 12, 23. The null thing isn't shown to the callback but still
    // counts as a place, so 21 is found at index 2.
    EXPECT_EQ(linklist_findfirst(x, &found, odd_tens, data(1)), 2);
    EXPECT_EQ(found, data(21));
    EXPECT_EQ(linklist_findfirst(x, &found, odd_tens, data(7)), -1);
    EXPECT_EQ(found, nullptr);

    t_linklist *all = nullptr;
    linklist_findall(x, &all, odd_tens, data(0));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(values(all), (std::vector<intptr_t>{10, 12}));
    // The matches are the same plain numbers as in x, so the result list is dropped without
    // releasing its things.
    linklist_chuck(all);
    // The variable still holds the address of the dropped list; finding nothing must overwrite it
    // with null.
    linklist_findall(x, &all, odd_tens, data(7));
    EXPECT_EQ(all, nullptr);

    void *array[3] = {};
    // Copies no more than the three places offered, out of five, and the null thing takes one of
    // them.
    EXPECT_EQ(linklist_makearray(x, array, 3), 3);
    EXPECT_EQ(array[1], nullptr);
    EXPECT_EQ(array[2], data(21));
    EXPECT_EQ(linklist_makearray(x, nullptr, 3), -1);
    t_atom atoms[8];
    // There is room for 8 atoms but only 5 elements, and the result is the number written.
    EXPECT_EQ(linklist_makeatomarray(x, 8, atoms), 5);
    EXPECT_EQ(atoms[4].a_type, A_OBJ);
    EXPECT_EQ(atoms[4].a_w.w_obj, data(23));

    void *funindex_arg = nullptr;
    Visit v = [&](void *t) { return reinterpret_cast<intptr_t>(t) + 1; };
    EXPECT_EQ(linklist_funindex(x, 3, dispatch_as_method(visit_trampoline), &v), data(13));
    // The callback would have returned 0 + 1, so a null result shows that it isn't called for a
    // null thing.
    EXPECT_EQ(linklist_funindex(x, 1, dispatch_as_method(visit_trampoline), &v), funindex_arg);
    freeobject(&x->l_ob);

    t_linklist *empty = list_of_values({});
    // An empty list gives -1 here, not a count of 0.
    EXPECT_EQ(linklist_makearray(empty, array, 3), -1);
    freeobject(&empty->l_ob);
}

// ---- Reordering ------------------------------------------------------------------

TEST_F(LinkList, RotateMovesEndsWithoutReducingTheMeaning)
{
    // A positive step moves the tail to the head, a negative one the head to the tail. With three
    // elements 4 acts like 1, and LONG_MAX leaves remainder 1. LONG_MIN leaves -2, and two steps
    // back equal one step forward. LONG_MIN also has no positive counterpart in a long, so it
    // can't simply be negated.
    struct Case {
        long n;
        std::vector<intptr_t> after;
    } cases[] = {
        {1, {3, 1, 2}},  {-1, {2, 3, 1}},  {4, {3, 1, 2}},         {-4, {2, 3, 1}},
        {0, {1, 2, 3}},  {3, {1, 2, 3}},   {LONG_MAX, {3, 1, 2}},  {LONG_MIN, {3, 1, 2}},
    };
    for (const Case &c : cases) {
        t_linklist *x = list_of_values({1, 2, 3});
        linklist_rotate(x, c.n);
        EXPECT_EQ(values(x), c.after) << c.n;
        expect_links(x);
        freeobject(&x->l_ob);
    }
    t_linklist *one = list_of_values({1});
    linklist_rotate(one, 5);
    EXPECT_EQ(values(one), std::vector<intptr_t>{1});
    freeobject(&one->l_ob);
}

TEST_F(LinkList, SwapExchangesThingsButNotElementFlags)
{
    t_linklist *x = list_of_values({1, 2, 3});
    linklist_objptrflags(x, data(1), LINKLIST_FLAG_KEEP);
    // Only the thing pointers change places. The flag set for thing 1 therefore stays on the head
    // element and now applies to thing 3.
    linklist_swap(x, 0, 2);
    EXPECT_EQ(values(x), (std::vector<intptr_t>{3, 2, 1}));
    EXPECT_EQ(x->l_head->flags, t_ptr_uint{LINKLIST_FLAG_KEEP}) << "flags stay with the element";
    // If either index is out of range the swap does nothing at all.
    linklist_swap(x, 0, 3);
    linklist_swap(x, -1, 1);
    EXPECT_EQ(values(x), (std::vector<intptr_t>{3, 2, 1}));

    linklist_reverse(x);
    EXPECT_EQ(values(x), (std::vector<intptr_t>{1, 2, 3}));
    expect_links(x);

    // The fixed seed makes the shuffle repeatable. The resulting order isn't checked, only that no
    // value is lost or doubled and the links hold.
    rand_setseed(77);
    linklist_shuffle(x);
    std::vector<intptr_t> shuffled = values(x);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, (std::vector<intptr_t>{1, 2, 3}));
    expect_links(x);
    freeobject(&x->l_ob);
}

TEST_F(LinkList, SortIsStableAndRebuildsTheLinks)
{
    // Values are key * 10 + tag; the comparison looks at the key only.
    t_linklist *x = list_of_values({30, 10, 20, 11});
    // The keys are 3 1 2 1. Since 10 and 11 share key 1, they must come out in the order they went
    // in.
    EXPECT_EQ(linklist_issorted(x, less_or_equal), 0);
    linklist_sort(x, less_or_equal);
    EXPECT_EQ(values(x), (std::vector<intptr_t>{10, 11, 20, 30}));
    EXPECT_EQ(linklist_issorted(x, less_or_equal), 1);
    expect_links(x);
    freeobject(&x->l_ob);

    // Longer runs of every length against std::stable_sort.
    std::mt19937 rng(2024);
    // Besides empty and single lists, the lengths include 64, a power of two, and its uneven
    // neighbours in size, such as 100 and 257, which don't split into equal runs.
    for (int n : {0, 1, 2, 3, 5, 8, 13, 64, 100, 257}) {
        std::vector<intptr_t> model;
        t_linklist *y = list_of_values({});
        for (int i = 0; i < n; ++i) {
            // The key is 0 to 6 and the tag i + 1 stays below 10000, so values are distinct,
            // nonzero and rich in equal keys. With i = 4 and key 3 the value is 30005.
            intptr_t v = static_cast<intptr_t>(rng() % 7) * 10000 + i + 1;
            model.push_back(v);
            linklist_append(y, data(v));
        }
        std::stable_sort(model.begin(), model.end(), [](intptr_t a, intptr_t b) { return a / 10000 < b / 10000; });
        // The list wants "not after" (<=), while std::stable_sort wants "before" (<). Both
        // describe the same stable order.
        auto key_order = [](void *a, void *b) -> long {
            return reinterpret_cast<intptr_t>(a) / 10000 <= reinterpret_cast<intptr_t>(b) / 10000;
        };
        linklist_sort(y, key_order);
        EXPECT_EQ(values(y), model) << n;
        expect_links(y);
        freeobject(&y->l_ob);
    }
}

TEST_F(LinkList, SortAndInsertSortedWithSymbolOrder)
{
    auto by_text = [](void *a, void *b) -> long {
        return symbol_compare(static_cast<t_symbol *>(a), static_cast<t_symbol *>(b));
    };
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_FLAG_DATA);
    for (const char *s : {"pear", "Apple", "fig", "apple"})
        linklist_append(x, gensym(s));
    linklist_sort(x, by_text);
    // The sorted list is Apple, apple, fig, pear, so banana goes in at index 2. zebra then lands
    // behind five elements and reports 5: the true index, unlike linklist_insertindex at the end.
    EXPECT_EQ(linklist_insert_sorted(x, gensym("banana"), by_text), 2);
    EXPECT_EQ(linklist_insert_sorted(x, gensym("zebra"), by_text), 5);
    std::vector<std::string> names;
    for (t_llelem *e = x->l_head; e; e = e->next)
        names.push_back(static_cast<t_symbol *>(e->thing)->s_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "apple", "banana", "fig", "pear", "zebra"}));
    freeobject(&x->l_ob);
}

// ---- Release flags ------------------------------------------------------------------

TEST_F(LinkList, ClearReleasesThingsAsTheFlagsSay)
{
    // Only flags 0 let the clear release the things. Either of the low two bits, or both, keeps
    // them.
    for (long flags : {0L, 1L, 2L, 3L}) {
        g_freed.clear();
        t_linklist *x = list_of_things(3);
        linklist_flags(x, flags);
        std::vector<thing *> held;
        // The pointers are saved first, because after the clear the list no longer leads to the
        // things it kept, and the test has to free those.
        for (t_llelem *e = x->l_head; e; e = e->next)
            held.push_back(static_cast<thing *>(e->thing));
        linklist_clear(x);
        EXPECT_EQ(linklist_getsize(x), 0);
        EXPECT_EQ(x->l_head, nullptr);
        EXPECT_EQ(g_freed.size(), flags == 0 ? 3u : 0u) << flags;
        if (flags != 0)
            for (thing *t : held)
                freeobject(&t->ob);
        freeobject(&x->l_ob);
    }

    // Flag 0x4: memory blocks (ASan reports a leak or a bad free otherwise;
    // freeobject would post "bad object").
    t_linklist *blocks = linklist_new();
    linklist_flags(blocks, LINKLIST_FLAG_MEMORY);
    for (int i = 0; i < 3; ++i)
        linklist_append(blocks, sysmem_newptr(24));
    linklist_clear(blocks);
    freeobject(&blocks->l_ob);

    // An element's own keep flag protects its thing alone.
    g_freed.clear();
    t_linklist *x = list_of_things(3);
    thing *kept = static_cast<thing *>(linklist_getindex(x, 1));
    // The flag sits on the element of thing 1 while the list's own flags are still 0, so things 0
    // and 2 are released and thing 1 is left to the test.
    linklist_objptrflags(x, kept, LINKLIST_FLAG_KEEP);
    freeobject(&x->l_ob);  // the free method clears the list
    EXPECT_EQ(g_freed, (std::vector<long>{0, 2}));
    freeobject(&kept->ob);
}

// Freeing an object takes other locks (a box's scheduler region), which
// other threads hold while they use the list: a clear releases its things
// with the list's lock given back, or the two orders meet.
TEST_F(LinkList, ClearReleasesThingsWithTheListsLockGivenBack)
{
    g_freed.clear();
    g_lockfree.clear();
    t_linklist *x = list_of_things(3);
    g_clearing = x;
    linklist_clear(x);
    // Reset before the list is freed, so no later free method reaches for the lock of a list that
    // no longer exists.
    g_clearing = nullptr;
    EXPECT_EQ(g_freed, (std::vector<long>{0, 1, 2}));
    // One entry per thing: the lock was free at each release, not just at the last one.
    EXPECT_EQ(g_lockfree, (std::vector<bool>{true, true, true}));
    freeobject(&x->l_ob);
}

TEST_F(LinkList, ChuckingNeverReleasesDeletingDoes)
{
    t_linklist *x = list_of_things(4);
    // Chucked things belong to the test again, so their pointers are kept from the start.
    thing *t[4];
    for (long i = 0; i < 4; ++i)
        t[i] = static_cast<thing *>(linklist_getindex(x, i));
    // Trace of the ids: 0 1 2 3, then 1 2 3 after this chuck, 1 3 after chucking index 1, and 3
    // after deleting index 0. Only the delete releases its thing.
    EXPECT_EQ(linklist_chuckobject(x, t[0]), 0);
    EXPECT_EQ(linklist_chuckobject(x, t[0]), -1);
    EXPECT_EQ(linklist_chuckindex(x, 1), 1);  // thing 2, now at index 1
    EXPECT_EQ(linklist_chuckindex(x, 5), -1);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(linklist_deleteindex(x, 0), 0);  // thing 1
    EXPECT_EQ(g_freed, std::vector<long>{1});
    // Thing 0 is no longer in the list, so deleting it fails and must not release it.
    EXPECT_EQ(linklist_deleteobject(x, t[0]), -1);
    EXPECT_EQ(ids(x), std::vector<long>{3});
    linklist_chuck(x);  // the list goes, thing 3 stays
    EXPECT_EQ(g_freed, std::vector<long>{1});

    // Memory flags: chucking still releases nothing.
    t_linklist *blocks = linklist_new();
    linklist_flags(blocks, LINKLIST_FLAG_MEMORY);
    t_ptr block = sysmem_newptr(8);
    linklist_append(blocks, block);
    EXPECT_EQ(linklist_chuckobject(blocks, block), 0);
    freeobject(&blocks->l_ob);
    // The chucked block is the test's again, although the list's flag would have let a clear free
    // it.
    sysmem_freeptr(block);
    // Thing 1 was released by the delete above and must not be freed a second time.
    for (long i : {0, 2, 3})
        freeobject(&t[i]->ob);
}

// ---- Messages --------------------------------------------------------------------------

TEST_F(LinkList, MethodAllSendsOnlyToObjects)
{
    t_linklist *x = list_of_things(3);
    // The list is now 0, null, 1, 2: the message skips the null thing, and index 2 is thing 1,
    // whose ping returns 101.
    linklist_insertindex(x, nullptr, 1);
    t_symbol *ping = gensym("ping");
    EXPECT_EQ(linklist_methodall(x, ping, data(5)), 0);
    EXPECT_EQ(g_pings, (std::vector<std::string>{"0:5", "1:5", "2:5"}));
    EXPECT_EQ(linklist_methodindex(x, 2, ping, data(6)), data(101));
    EXPECT_EQ(linklist_methodindex(x, 1, ping, data(6)), nullptr) << "null thing";
    EXPECT_EQ(linklist_methodindex(x, 9, ping, data(6)), nullptr);

    // Under these flags the things count as plain data or memory, so no message may be sent even
    // though they really are objects.
    for (long flags : {LINKLIST_FLAG_DATA, LINKLIST_FLAG_MEMORY}) {
        g_pings.clear();
        linklist_flags(x, flags);
        linklist_methodall(x, ping, data(7));
        EXPECT_EQ(linklist_methodindex(x, 0, ping, data(7)), nullptr);
        EXPECT_TRUE(g_pings.empty()) << flags;
    }
    // The loop ends with the memory flag set. Back at 0, the things are released as the objects
    // they are.
    linklist_flags(x, 0);
    freeobject(&x->l_ob);
}

// ---- Walks -------------------------------------------------------------------------------
// Each walk test runs under every kind of lock: a mutex, a reader-writer
// lock, no lock (kind 2) and a read-only list (no lock taken).

class LinkListWalk : public LinkList, public testing::WithParamInterface<long> {};

// The parameter is passed to list_of_things, where -2 stands for a read-only list. googletest
// accepts only letters, digits and underscores in these names, so a raw -2 wouldn't do.
INSTANTIATE_TEST_SUITE_P(Locks, LinkListWalk, testing::Values(0L, 1L, 2L, -2L),
                         [](const testing::TestParamInfo<long> &info) {
                             switch (info.param) {
                             case 0: return std::string("Mutex");
                             case 1: return std::string("RwLock");
                             case 2: return std::string("NoLock");
                             default: return std::string("ReadOnly");
                             }
                         });

// The visited element can be unlinked at once: the size is 4 while the walk still runs. The walk
// must already know its way on from there and reach 3 and 4.
TEST_P(LinkListWalk, DeletingTheVisitedElementReleasesItAtOnce)
{
    t_linklist *x = list_of_things(5, GetParam());
    std::vector<long> visited;
    bool freed_at_once = false;
    t_atom_long size_after = 0;
    walk(x, [&](void *t) {
        visited.push_back(idof(t));
        if (idof(t) == 2) {
            EXPECT_EQ(linklist_isiterating(x), 1);
            EXPECT_EQ(linklist_deleteobject(x, t), 0);
            // Read inside the callback, since after the walk it would no longer show when the
            // release happened.
            freed_at_once = freed(2);
            size_after = linklist_getsize(x);
        }
        return 0L;
    });
    EXPECT_EQ(visited, (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(freed_at_once);
    EXPECT_EQ(size_after, 4);
    EXPECT_EQ(ids(x), (std::vector<long>{0, 1, 3, 4}));
    EXPECT_EQ(linklist_isiterating(x), 0);
    expect_links(x);
    freeobject(&x->l_ob);
}

TEST_P(LinkListWalk, DeletingALaterElementDefersItUntilTheWalkEnds)
{
    t_linklist *x = list_of_things(5, GetParam());
    // Fetched before the walk, because chucking leaves thing 4 to the test, which frees it at the
    // end.
    auto *four = static_cast<thing *>(linklist_getindex(x, 4));
    std::vector<long> visited;
    walk(x, [&](void *t) {
        visited.push_back(idof(t));
        if (idof(t) == 1) {
            // The walk is at 1, so index 3 lies ahead. The -1 here doesn't mean that nothing
            // happened: the thing is released, but its element stays in place with a null thing,
            // and indices and count don't shift yet.
            EXPECT_EQ(linklist_deleteindex(x, 3), -1);
            EXPECT_TRUE(freed(3)) << "the thing goes at once";
            EXPECT_EQ(linklist_getsize(x), 5) << "the element stays until the walk ends";
            EXPECT_EQ(linklist_getindex(x, 3), nullptr);
            EXPECT_EQ(linklist_chuckindex(x, 4), -1);
        }
        return 0L;
    });
    // Neither dead place is shown to the callback, so the walk ends after 2.
    EXPECT_EQ(visited, (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(ids(x), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(g_freed, std::vector<long>{3}) << "chucked thing 4 is not released";
    expect_links(x);
    freeobject(&x->l_ob);
    freeobject(&four->ob);
}

TEST_P(LinkListWalk, ReorderingDuringAWalkKeepsDeferredPlacesDead)
{
    t_linklist *x = list_of_things(5, GetParam());
    walk(x, [&](void *t) {
        if (idof(t) == 0) {
            // The places are now 0, 1, dead, 3, 4. The swap makes them 0, 1, 3, dead, 4, and the
            // two reversals restore that order. The mark of a dead place has to move along with
            // the swap, or the sweep after the walk would remove thing 3.
            EXPECT_EQ(linklist_deleteindex(x, 2), -1);
            linklist_swap(x, 2, 3);  // thing 3 moves into the dead place's element
            linklist_reverse(x);
            linklist_reverse(x);
        }
        return 0L;
    });
    EXPECT_EQ(ids(x), (std::vector<long>{0, 1, 3, 4}));
    EXPECT_EQ(g_freed, std::vector<long>{2}) << "the swapped thing must survive the sweep";
    expect_links(x);
    freeobject(&x->l_ob);
}

TEST_P(LinkListWalk, ClearingDuringAWalkEndsItSafely)
{
    t_linklist *x = list_of_things(5, GetParam());
    std::vector<long> visited;
    walk(x, [&](void *t) {
        visited.push_back(idof(t));
        if (idof(t) == 1) {
            // Releases the visited thing as well, so t must not be used after this call. The size
            // is 0 at once, even with the walk still running.
            linklist_clear(x);
            EXPECT_EQ(linklist_getsize(x), 0);
            linklist_append(x, make_thing(9));
        }
        return 0L;
    });
    // Thing 9 was added after the clear and stays in the list, but the running walk ends without
    // visiting it.
    EXPECT_EQ(visited, (std::vector<long>{0, 1}));
    EXPECT_EQ(g_freed, (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ids(x), std::vector<long>{9});
    expect_links(x);
    freeobject(&x->l_ob);
}

TEST_P(LinkListWalk, NestedWalksSurviveRemovalsByTheInnerOne)
{
    t_linklist *x = list_of_things(5, GetParam());
    auto *two = static_cast<thing *>(linklist_getindex(x, 2));
    std::vector<long> outer, inner;
    walk(x, [&](void *t) {
        outer.push_back(idof(t));
        // Only the visit to thing 1 starts an inner walk, so that walk runs once, with the outer
        // one standing at 1.
        if (idof(t) != 1)
            return 0L;
        walk(x, [&](void *u) {
            inner.push_back(idof(u));
            // The value is a depth, not a yes or no: two walks are open here.
            EXPECT_EQ(linklist_isiterating(x), 2);
            if (idof(u) == 0)
                linklist_deleteobject(x, linklist_getindex(x, 3));  // ahead of both walks
            // Thing 2 is the inner walk's present element and the next one of the outer walk. Both
            // have to move on to 4: thing 3 is gone already, deleted when the inner walk was at 0.
            if (idof(u) == 2)
                linklist_chuckptr(x, linklist_objptr2nodeptr(x, u));  // the outer walk's next
            return 0L;
        });
        return 0L;
    });
    EXPECT_EQ(inner, (std::vector<long>{0, 1, 2, 4}));
    EXPECT_EQ(outer, (std::vector<long>{0, 1, 4}));
    EXPECT_EQ(ids(x), (std::vector<long>{0, 1, 4}));
    EXPECT_EQ(g_freed, std::vector<long>{3}) << "a chucked thing is not released";
    expect_links(x);
    freeobject(&x->l_ob);
    // Freeing the list releases 0, 1 and 4, which with thing 3 makes four. The chucked thing 2
    // remains for the test.
    EXPECT_EQ(g_freed.size(), 4u);
    freeobject(&two->ob);
}

TEST_P(LinkListWalk, BreakAndPrune)
{
    t_linklist *x = list_of_things(5, GetParam());
    std::vector<long> visited;
    Visit stop_at_two = [&](void *t) {
        visited.push_back(idof(t));
        return idof(t) == 2 ? 1L : 0L;
    };
    // The result 1 says only that the callback stopped the walk; it isn't the index, which was 2.
    EXPECT_EQ(linklist_funall_break(x, dispatch_as_method(visit_trampoline), &stop_at_two), 1);
    EXPECT_EQ(visited, (std::vector<long>{0, 1, 2}));
    Visit never = [](void *) { return 0L; };
    EXPECT_EQ(linklist_funall_break(x, dispatch_as_method(visit_trampoline), &never), 0);

    Visit even = [](void *t) { return idof(t) % 2 == 0 ? 1L : 0L; };
    // A nonzero answer removes the element. In mode 0 its thing is released too, so 0, 2 and 4 go
    // and 1 and 3 stay.
    EXPECT_EQ(linklist_prune(x, dispatch_as_method(visit_trampoline), &even, 0), 0);
    EXPECT_EQ(ids(x), (std::vector<long>{1, 3}));
    EXPECT_EQ(g_freed, (std::vector<long>{0, 2, 4}));

    // Mode 0x1: the elements go, the things stay.
    auto *t1 = static_cast<thing *>(linklist_getindex(x, 0));
    auto *t3 = static_cast<thing *>(linklist_getindex(x, 1));
    Visit all = [](void *) { return 1L; };
    linklist_prune(x, dispatch_as_method(visit_trampoline), &all, 1);
    EXPECT_EQ(linklist_getsize(x), 0);
    EXPECT_EQ(g_freed.size(), 3u);
    freeobject(&x->l_ob);
    freeobject(&t1->ob);
    freeobject(&t3->ob);
    EXPECT_EQ(g_freed.size(), 5u);
}

TEST_P(LinkListWalk, ModelRandomWalksWithChangesInTheCallbacks)
{
    // Callbacks delete other things, themselves, and insert new ones, while
    // a std::list mirrors the list by thing. After each walk both agree, no
    // walk ever met a thing that was already deleted, and none met a thing
    // twice.
    std::mt19937 rng(4242);
    t_linklist *x = GetParam() == -2 ? linklist_new_readonly(1) : linklist_new_locktype(GetParam());
    linklist_flags(x, LINKLIST_FLAG_DATA);
    std::list<intptr_t> model;
    intptr_t next_value = 1;
    for (int i = 0; i < 20; ++i) {
        model.push_back(next_value);
        linklist_append(x, data(next_value++));
    }
    // Kept across the rounds. Values only count up and aren't reused, so meeting one of these
    // again is always an error.
    std::set<intptr_t> deleted;
    for (int round = 0; round < 60; ++round) {
        std::set<intptr_t> seen;
        walk(x, [&](void *t) {
            auto v = reinterpret_cast<intptr_t>(t);
            EXPECT_FALSE(deleted.count(v)) << "visited a deleted thing " << v;
            EXPECT_TRUE(seen.insert(v).second) << "visited twice " << v;
            // One change at most per visit: 0 deletes a random thing, 1 chucks the visited one, 2
            // inserts behind it, 3 appends, and 4 and 5 leave the list alone.
            switch (rng() % 6) {
            case 0:
                if (!model.empty()) {
                    auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
                    // The thing may lie before, at or after the walk's place. Deleting by pointer
                    // returns 0 even when the element itself has to wait, unlike
                    // linklist_deleteindex.
                    EXPECT_EQ(linklist_deleteobject(x, data(*it)), 0);
                    deleted.insert(*it);
                    model.erase(it);
                }
                break;
            case 1:
                EXPECT_EQ(linklist_chuckobject(x, t), 0);
                deleted.insert(v);
                model.remove(v);
                break;
            case 2: {
                // Found for certain: a visited thing is still alive, and this callback has changed
                // nothing yet.
                auto it = std::find(model.begin(), model.end(), v);
                linklist_insertafterobjptr(x, data(next_value), t);
                model.insert(std::next(it), next_value++);
                break;
            }
            case 3:
                linklist_append(x, data(next_value));
                model.push_back(next_value++);
                break;
            default:
                break;
            }
            return 0L;
        });
        // Compared only after the walk, when dead places have been swept; during it the list may
        // hold null things that the model lacks.
        ASSERT_EQ(values(x), std::vector<intptr_t>(model.begin(), model.end())) << "round " << round;
        expect_links(x);
        // Refills a short list, so later rounds still have something to walk and change.
        if (model.size() < 5)
            for (int i = 0; i < 10; ++i) {
                model.push_back(next_value);
                linklist_append(x, data(next_value++));
            }
    }
    freeobject(&x->l_ob);
}

// ---- Model-based random run -----------------------------------------------------------

TEST_F(LinkList, ModelRandomOperationsMatchStdList)
{
    // With a fixed seed a failing step can be repeated, and the trace below gives its number.
    std::mt19937 rng(12345);
    t_linklist *x = list_of_values({});
    std::list<intptr_t> model;
    intptr_t next_value = 1;
    auto at = [&](long i) { return std::next(model.begin(), i); };
    // Yields -1 up to size + extra - 2, so bad indices on both sides come up too. With 3 elements
    // and extra 4 that is -1 to 5. An extra of at least 1 keeps the modulus from being zero on an
    // empty model.
    auto index_in = [&](long extra) { return static_cast<long>(rng() % (model.size() + extra)) - 1; };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        long n = static_cast<long>(model.size());
        switch (rng() % 12) {
        case 0:
        case 1:
            EXPECT_EQ(linklist_append(x, data(next_value)), n + 1);
            model.push_back(next_value++);
            break;
        case 2: {
            long i = index_in(4);
            // At or past the end the thing goes behind the tail, but the old last index is
            // returned: with n = 3 and i = 4 the result is 2, while the model inserts at its end.
            t_atom_long expected = n == 0 ? 0 : (i <= 0 ? 0 : (i < n ? i : n - 1));
            EXPECT_EQ(linklist_insertindex(x, data(next_value), i), expected);
            model.insert(i <= 0 ? model.begin() : (i < n ? at(i) : model.end()), next_value++);
            break;
        }
        case 3: {
            long i = index_in(3);
            EXPECT_EQ(linklist_deleteindex(x, i), i >= 0 && i < n ? i : -1);
            if (i >= 0 && i < n)
                model.erase(at(i));
            break;
        }
        case 4:
            if (n > 0) {
                intptr_t v = *at(static_cast<long>(rng() % n));
                EXPECT_EQ(linklist_chuckobject(x, data(v)), 0);
                model.remove(v);
            }
            break;
        case 5: {
            // Steps from -7 to 7, so short lists are rotated by more than their length, in both
            // directions. Below two elements the model has nothing to do.
            long r = static_cast<long>(rng() % 15) - 7;
            linklist_rotate(x, r);
            if (n >= 2) {
                // The remainder keeps the sign of r in C++, so n is added and reduced again. For r
                // = -1 and n = 3, k is 2 and the rotation starts at index 1: 1 2 3 becomes 2 3 1.
                long k = ((r % n) + n) % n;  // moving the tail to the head k times
                std::rotate(model.begin(), at(n - k), model.end());
            }
            break;
        }
        case 6:
            linklist_reverse(x);
            model.reverse();
            break;
        case 7: {
            // Either index may be -1 or n, and then neither side changes.
            long a = index_in(2), b = index_in(2);
            linklist_swap(x, a, b);
            if (a >= 0 && b >= 0 && a < n && b < n)
                std::iter_swap(at(a), at(b));
            break;
        }
        case 8:
            if (rng() % 4 == 0) {
                linklist_sort(x, less_or_equal);
                model.sort([](intptr_t a, intptr_t b) { return a / 10 < b / 10; });  // stable
            }
            break;
        case 9:
            if (n >= 2) {
                // The two picks can be the same thing. Such a move must return null and change
                // nothing.
                intptr_t a = *at(static_cast<long>(rng() % n)), b = *at(static_cast<long>(rng() % n));
                bool after = rng() % 2;
                t_llelem *moved = after ? linklist_moveafterobjptr(x, data(a), data(b))
                                        : linklist_movebeforeobjptr(x, data(a), data(b));
                EXPECT_EQ(moved != nullptr, a != b);
                if (a != b) {
                    // Remove first and search afterwards, so that b's place is the one it has once
                    // a is gone.
                    model.remove(a);
                    auto it = std::find(model.begin(), model.end(), b);
                    model.insert(after ? std::next(it) : it, a);
                }
            }
            break;
        case 10:
            if (n > 0) {
                intptr_t v = *at(static_cast<long>(rng() % n));
                void *p = nullptr;
                // The step starts from a given thing, so a random one can be used without walking
                // there first. Past either end the result is null.
                linklist_next(x, data(v), &p);
                auto it = std::next(std::find(model.begin(), model.end(), v));
                EXPECT_EQ(p, it == model.end() ? nullptr : data(*it));
                linklist_prev(x, data(v), &p);
                it = std::find(model.begin(), model.end(), v);
                EXPECT_EQ(p, it == model.begin() ? nullptr : data(*std::prev(it)));
            }
            break;
        default:
            if (n > 0) {
                long i = static_cast<long>(rng() % n);
                EXPECT_EQ(linklist_getindex(x, i), data(*at(i)));
                EXPECT_EQ(linklist_objptr2index(x, data(*at(i))), i);
            }
            break;
        }
        // Compared after each step, so a difference is reported at the operation that caused it.
        ASSERT_EQ(values(x), std::vector<intptr_t>(model.begin(), model.end()));
        expect_links(x);
    }
    freeobject(&x->l_ob);
}

// ---- Threads and locks -------------------------------------------------------------------

TEST_F(LinkList, ReadOnlySwitchMakesTheLockWhenNeeded)
{
    t_linklist *x = linklist_new_readonly(1);
    EXPECT_EQ(x->l_lock, nullptr);
    // Read-only here is about locking: the list still accepts new elements, but takes no lock for
    // them.
    linklist_append(x, data(1));
    linklist_readonly(x, 0);
    EXPECT_NE(x->l_lock, nullptr);
    linklist_readonly(x, 1);
    EXPECT_EQ(x->l_readonly, 1);
    // The list holds a plain number by now, so the flag has to be set before the list is freed.
    linklist_flags(x, LINKLIST_FLAG_DATA);
    EXPECT_EQ(linklist_getflags(x), LINKLIST_FLAG_DATA);
    freeobject(&x->l_ob);

    // A kind without a lock stays without one: turning such a list writable must not create a
    // mutex, as it does for the read-only list above.
    t_linklist *none = linklist_new_locktype(5);
    EXPECT_EQ(none->l_lock, nullptr);
    linklist_readonly(none, 0);
    EXPECT_EQ(none->l_lock, nullptr) << "other kinds have no lock";
    freeobject(&none->l_ob);
}

TEST_F(LinkList, ThreadsAddRemoveAndWalkAtOnce)
{
    for (long kind : {LINKLIST_LOCK_MUTEX, LINKLIST_LOCK_RWLOCK}) {
        t_linklist *x = linklist_new_locktype(kind);
        linklist_flags(x, LINKLIST_FLAG_DATA);
        constexpr int kThreads = 4, kEach = 400;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value, since the loop goes on while the thread runs. Each thread
            // uses numbers of its own range, t * 100000 + 1 to + 400, so no thread deletes
            // another's value.
            threads.emplace_back([x, t] {
                for (int i = 1; i <= kEach; ++i)
                    linklist_append(x, data(t * 100000 + i));
                for (int i = 1; i <= kEach; i += 2)
                    linklist_deleteobject(x, data(t * 100000 + i));
            });
        }
        // Walks run while the others add and remove, so some removals may meet an open walk and
        // have their elements swept later.
        threads.emplace_back([x] {
            for (int i = 0; i < 20; ++i) {
                Visit count = [](void *) { return 0L; };
                walk(x, count);
            }
        });
        // The checks below follow the links without a lock, so the threads must have finished.
        for (std::thread &th : threads)
            th.join();
        // Each thread deletes its odd numbers, 200 of 400, which leaves 4 * 400 / 2 = 800.
        EXPECT_EQ(linklist_getsize(x), kThreads * kEach / 2) << kind;
        expect_links(x);
        freeobject(&x->l_ob);
    }
}

// ---- Allocation failure ---------------------------------------------------------------------

TEST_F(LinkList, ElementAllocationFailureLeavesTheListUnchanged)
{
    kivtest::SyslogCapture log;
    t_linklist *x = list_of_values({1, 2});
    auto unchanged = [&] { EXPECT_EQ(values(x), (std::vector<intptr_t>{1, 2})); };
    // Armed for a single allocation, so it has to be set again before each call that is meant to
    // fail.
    sysmem_test_failnth(1);
    EXPECT_EQ(linklist_append(x, data(3)), -1);
    // The 40 bytes are the block for one list element, so this number changes with the element's
    // layout.
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 40!\n"));
    unchanged();
    sysmem_test_failnth(1);
    EXPECT_EQ(linklist_insertindex(x, data(3), 1), -1);
    sysmem_test_failnth(1);
    EXPECT_EQ(linklist_insert_sorted(x, data(3), less_or_equal), -1);
    sysmem_test_failnth(1);
    // Functions that return an element report the failure as null, those that return an index or
    // count as -1. linklist_append_unique returns nothing the test could check, so only the
    // unchanged list shows the failure.
    EXPECT_EQ(linklist_insertafterobjptr(x, data(3), data(1)), nullptr);
    sysmem_test_failnth(1);
    linklist_append_unique(x, data(3));
    unchanged();
    freeobject(&x->l_ob);
}

TEST_F(LinkList, EveryAllocationFailingOnceNeitherCrashesNorLeaks)
{
    kivtest::SyslogCapture log;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // Moves the failing allocation forward by one each round. The count runs on through both
        // lists, so a higher n can strike in the second.
        sysmem_test_failnth(n);
        for (long kind : {0L, 1L}) {
            t_linklist *x = linklist_new_locktype(kind);
            // The failure may hit the creation of the list itself, which then returns null.
            if (!x)
                continue;
            linklist_flags(x, LINKLIST_FLAG_DATA);
            linklist_append(x, data(1));
            linklist_append(x, data(2));
            t_linklist *all = nullptr;
            linklist_findall(x, &all, [](void *, void *) -> long { return 1; }, nullptr);
            // If the search could not make its result list, all is still null, which
            // linklist_chuck accepts.
            linklist_chuck(all);
            freeobject(&x->l_ob);
        }
        // A high n may not have been reached; left armed, it would strike somewhere in the next
        // round.
        sysmem_test_failnth(0);
    }
    // A list whose lock cannot be made when it turns writable stays usable.
    t_linklist *ro = linklist_new_readonly(1);
    sysmem_test_failnth(1);
    linklist_readonly(ro, 0);
    // The failed allocation was used up by the lock, so the thing and its element can be made. The
    // list owns the thing, and freeing the list releases it.
    EXPECT_EQ(linklist_append(ro, make_thing(1)), 1);
    freeobject(&ro->l_ob);
    EXPECT_EQ(g_freed, std::vector<long>{1});
}

}  // namespace
