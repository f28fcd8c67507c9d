// The hash table: slot counts and hashing, the store-call flags and
// collisions, release and notification flags, walks whose callbacks change
// the table, the printed statistics, a model-based random run beside
// std::multimap, and allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/registry.h"
#include "kiv/object.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

// ---- Values: small objects that record their own release ---------------

struct value {
    // The object header comes first, so a value and its header share one address. The tests rely
    // on this: they store either v or &v->ob and cast what a lookup gives straight back to value.
    t_object ob;
    long id;
};

// Holds the ids in the order of release, one for each call of value_free, so a value freed twice
// would show up twice. The fixture empties it before each test; tests that loop over cases empty
// it themselves between rounds.
std::vector<long> g_freed;
std::vector<std::string> g_pings;

// The class calls this when a value is freed. The id is copied out here because the object cannot
// be read afterwards.
void value_free(value *x) { g_freed.push_back(x->id); }

// Writes the receiver's id and the pointer argument as a number, so a ping sent to value 1 with
// argument 8 is recorded as "1:8".
void *value_ping(value *x, void *arg)
{
    g_pings.push_back(std::to_string(x->id) + ":" + std::to_string(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

// The function's static makes the class on the first call and hands the same one out from then on,
// so the class is registered once however many tests ask for it.
t_kivclass *value_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("hashtab_test_value", nullptr, dispatch_as_method(value_free),
                                  static_cast<long>(sizeof(value)), nullptr, 0);
        class_addmethod(k, dispatch_as_method(value_ping), "ping", A_CANT, 0);
        return k;
    }();
    return c;
}

// The caller owns the new value until a store succeeds. After that the table's and the entry's
// flags decide who frees it, so a test that stores with a keeping flag has to free the value
// itself.
value *make_value(long id)
{
    auto *x = static_cast<value *>(object_alloc(value_class()));
    x->id = id;
    return x;
}

// Interned symbols make the pointer stand for the text: calling key twice with the same text finds
// the same entry.
t_symbol *key(const std::string &text) { return gensym(text.c_str()); }

// Notifications as "message key" lines ("hashtab_free" alone).
std::vector<std::string> g_notes;

// The data pointer is taken to be the entry's key. It is null for messages about the whole table,
// and then the line is the message alone.
void record_note(t_object *, t_symbol *message, void *data)
{
    std::string line = message->s_name;
    if (data)
        line += std::string(" ") + static_cast<t_symbol *>(data)->s_name;
    g_notes.push_back(line);
}

using Visit = std::function<void(t_hashtab_entry *)>;

// The table takes a plain function and one context pointer, which cannot carry a lambda's
// captures. The context therefore points to a Visit, and this function calls it with the entry.
void *visit_trampoline(void *entry, void *context)
{
    (*static_cast<Visit *>(context))(static_cast<t_hashtab_entry *>(entry));
    return nullptr;
}

// The walk gets the address of the parameter v, which stays valid because the walk is over before
// funall returns.
void funall(t_hashtab *x, Visit v) { hashtab_funall(x, dispatch_as_method(visit_trampoline), &v); }

// Shared ground for the table tests. SetUp empties the global records and installs the
// notification hook; TearDown undoes what a test may have left switched on and then fails the test
// if the console received a "bad object" message.
class HashTab : public testing::Test {
protected:
    void SetUp() override
    {
        g_freed.clear();
        g_pings.clear();
        g_notes.clear();
        value_class();  // made before the hook listens: making it stores into tables
        hashtab_set_notify_hook(record_note);
    }
    void TearDown() override
    {
        hashtab_set_notify_hook(nullptr);
        // An ASSERT that fails returns from the test early, perhaps with an allocation failure
        // still pending. Switching it off here keeps it from hitting the next test.
        sysmem_test_failnth(0);
        for (const std::string &text : console_.texts())
            EXPECT_EQ(text.find("bad object"), std::string::npos) << text;
    }
    kivtest::ConsoleSink console_;
};

// ---- Slots -----------------------------------------------------------------

TEST_F(HashTab, SlotCountIsAlwaysOdd)
{
    struct Case {
        // Zero and negative requests give the default of 59, an even request goes up by one (2
        // gives 3, 60 gives 61), and an odd one is taken as it is.
        long asked, made;
    } cases[] = {{0, 59}, {-5, 59}, {1, 1}, {2, 3}, {60, 61}, {61, 61}, {3499, 3499}};
    for (const Case &c : cases) {
        t_hashtab *x = hashtab_new(c.asked);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->slotcount, c.made) << c.asked;
        freeobject(&x->ob);
    }
}

// Small tables keep their slots in the table's own block, larger ones in a
// block of their own: at every size around that limit the slots start empty,
// every slot holds its keys apart from its neighbours', and the table frees
// cleanly (the sanitizer build checks the blocks).
TEST_F(HashTab, EverySlotWorksOnBothSidesOfTheInlineLimit)
{
    for (long slots : {1L, 3L, 7L, 13L, 15L, 17L, 59L}) {
        SCOPED_TRACE(slots);
        t_hashtab *x = hashtab_new(slots);
        ASSERT_NE(x, nullptr);
        for (long i = 0; i < slots; ++i)
            EXPECT_EQ(x->slots[i], nullptr) << i;
        std::vector<t_symbol *> keys;
        // Three times as many keys as slots means that some slot must hold at least three,
        // wherever the symbol addresses happen to fall. With one slot, all three keys share it.
        for (long i = 0; i < 3 * slots; ++i) {
            keys.push_back(key("edge" + std::to_string(slots) + "_" + std::to_string(i)));
            ASSERT_EQ(hashtab_store(x, keys.back(), &make_value(i)->ob), 0);
        }
        EXPECT_EQ(hashtab_getsize(x), 3 * slots);
        for (long i = 0; i < 3 * slots; ++i) {
            void *found = nullptr;
            ASSERT_EQ(hashtab_lookup(x, keys[static_cast<size_t>(i)], &found), 0);
            EXPECT_EQ(static_cast<value *>(found)->id, i);
        }
        // Deleting one key frees value 0 now and the table frees the others below, so the total is
        // still 3 * slots. A value released by both would push the total over.
        EXPECT_EQ(hashtab_delete(x, keys[0]), 0);
        freeobject(&x->ob);
        EXPECT_EQ(static_cast<long>(g_freed.size()), 3 * slots);
        g_freed.clear();
    }
}

// A table made with room for its owner (an obex) has no slot array of its
// own until its first store: until then every reading finds it empty, and
// no store into one such table shows in another, nor in its owner's room;
// a first store that cannot get the array stores nothing and leaves the
// value with the caller; from then on it is a table like any other.
TEST_F(HashTab, ATableWithRoomGetsItsSlotsOnItsFirstStore)
{
    void *room = nullptr, *otherroom = nullptr;
    t_hashtab *x = hashtab_new_extra(7, 4 * sizeof(t_atom_long), &room);
    t_hashtab *other = hashtab_new_extra(7, 4 * sizeof(t_atom_long), &otherroom);
    ASSERT_TRUE(x && other && room && otherroom);
    EXPECT_EQ(x->slotcount, 7);
    auto *mine = static_cast<t_atom_long *>(room);
    // Fills the owner's room with a pattern of all ones. A slot array laid over the room would
    // write nulls or list pointers there, and the check after the stores would see the change.
    for (int i = 0; i < 4; ++i)
        mine[i] = -1;
    void *found = nullptr;
    long count = 0;
    t_symbol **keys = nullptr;
    EXPECT_EQ(hashtab_getsize(x), 0);
    EXPECT_EQ(hashtab_lookup(x, key("lazy0"), &found), -1);
    EXPECT_EQ(hashtab_getkeys(x, &count, &keys), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hashtab_delete(x, key("lazy0")), -1);
    EXPECT_EQ(hashtab_findfirst(x, &found, [](void *, void *) -> long { return 1; }, nullptr), -1);
    funall(x, [](t_hashtab_entry *) { ADD_FAILURE() << "an empty table has nothing to visit"; });

    value *v = make_value(100);
    // Armed after make_value, so that the value's own allocation does not use up the failure. The
    // symbol exists already from the lookups above, which leaves the store's first allocation to
    // fail.
    sysmem_test_failnth(1);
    EXPECT_EQ(hashtab_store(x, key("lazy0"), &v->ob), -1);
    sysmem_test_failnth(0);
    EXPECT_EQ(hashtab_getsize(x), 0);
    EXPECT_TRUE(g_freed.empty());
    // The same value is stored again. This is sound because the failed store neither kept nor
    // freed it, as the two checks above show.
    EXPECT_EQ(hashtab_store(x, key("lazy0"), &v->ob), 0);
    for (long i = 1; i < 21; ++i)
        ASSERT_EQ(hashtab_store(x, key("lazy" + std::to_string(i)), &make_value(100 + i)->ob), 0);
    EXPECT_EQ(hashtab_getsize(x), 21);
    EXPECT_EQ(hashtab_getsize(other), 0) << "the tables shared no slots";
    EXPECT_EQ(hashtab_lookup(other, key("lazy0"), &found), -1);
    for (long i = 0; i < 21; ++i) {
        ASSERT_EQ(hashtab_lookup(x, key("lazy" + std::to_string(i)), &found), 0);
        EXPECT_EQ(static_cast<value *>(found)->id, 100 + i);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(mine[i], -1) << "the owner's room is apart from the slots";
    // The room lies inside the table's own block, so it goes when the table is freed and is never
    // freed on its own. The pattern has to be read before that.
    EXPECT_TRUE(hashtab_in_block(x, room));
    freeobject(&x->ob);
    freeobject(&other->ob);
    EXPECT_EQ(g_freed.size(), 21u);
}

// Two threads storing the first keys of such a table at once: one slot
// array is kept, and both keys are in it.
TEST_F(HashTab, FirstStoresOnTwoThreadsKeepBothKeys)
{
    // record_note appends to a plain vector without a lock, so two storing threads must not reach
    // it. The hook is taken out before either thread starts.
    hashtab_set_notify_hook(nullptr);
    t_symbol *a = key("firsta"), *b = key("firstb");
    // Each table has just one first store to race for, so every round makes a new table to give
    // the two threads another chance to meet.
    for (int round = 0; round < 200; ++round) {
        void *room = nullptr;
        t_hashtab *x = hashtab_new_extra(7, 8, &room);
        ASSERT_NE(x, nullptr);
        std::thread other([&] { hashtab_storelong(x, b, 2); });
        hashtab_storelong(x, a, 1);
        // Waiting for the other thread ends all writing, so the lookups below read a settled table
        // and the table can be freed at the end of the round.
        other.join();
        t_atom_long va = 0, vb = 0;
        EXPECT_EQ(hashtab_lookuplong(x, a, &va), 0) << round;
        EXPECT_EQ(hashtab_lookuplong(x, b, &vb), 0) << round;
        // The values are 1 and 2. A lost key would leave its variable at 0 and the sum under 3.
        EXPECT_EQ(va + vb, 3);
        freeobject(&x->ob);
    }
}

// A subclass's instance made through the table's new method: its own
// fields after the table's stay its own, whatever the slot count.
struct subtable {
    // The table must be the first field: the instance is used as a hashtab through this address.
    t_hashtab table;
    t_atom_long mine[4];
};

// The class is given the size of the whole subtable and is then tied to the hashtab class, so that
// an instance has room for the table's fields and for its own array behind them.
t_kivclass *subtable_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k =
            class_new("hashtab_test_sub", nullptr, nullptr, static_cast<long>(sizeof(subtable)), nullptr, 0);
        class_subclass(hashtab_class(), k);
        return k;
    }();
    return c;
}

TEST_F(HashTab, SubclassFieldsStayApartFromTheSlots)
{
    for (long slots : {1L, 15L, 59L}) {
        SCOPED_TRACE(slots);
        // The construct call takes one pointer-sized argument, and the slot count travels in it as
        // an integer.
        auto *x = static_cast<subtable *>(
            class_super_construct(subtable_class(), reinterpret_cast<void *>(static_cast<intptr_t>(slots))));
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(object_classname(&x->table.ob), gensym("hashtab_test_sub"));
        EXPECT_EQ(x->table.slotcount, slots);
        for (t_atom_long &m : x->mine)
            m = -1;
        // Two keys per slot on average make the table write slots, lists and entries, while the
        // array behind it must keep its -1 pattern.
        for (long i = 0; i < 2 * slots; ++i)
            hashtab_storelong(&x->table, key("sub" + std::to_string(i)), i);
        for (t_atom_long m : x->mine)
            EXPECT_EQ(m, -1);
        for (long i = 0; i < 2 * slots; ++i) {
            t_atom_long v = -1;
            EXPECT_EQ(hashtab_lookuplong(&x->table, key("sub" + std::to_string(i)), &v), 0);
            EXPECT_EQ(v, i);
        }
        freeobject(&x->table.ob);
    }
}

TEST_F(HashTab, KeysGoToTheSlotOfTheirAddress)
{
    t_hashtab *x = hashtab_new(7);
    t_symbol *k = key("slot probe");
    hashtab_storelong(x, k, 5);
    hashtab_storelong(x, nullptr, 6);
    // The slot is the key's address modulo the slot count. A null key counts as address 0, and 0 %
    // 7 is 0, so it needs no special slot.
    EXPECT_NE(x->slots[reinterpret_cast<uintptr_t>(k) % 7], nullptr);
    EXPECT_NE(x->slots[0], nullptr) << "a null key goes to slot 0";
    t_atom_long v = 0;
    EXPECT_EQ(hashtab_lookuplong(x, nullptr, &v), 0);
    EXPECT_EQ(v, 6);
    freeobject(&x->ob);
}

TEST_F(HashTab, CollidingKeysInOneSlotStayApart)
{
    t_hashtab *x = hashtab_new(1);  // every key collides
    for (int i = 0; i < 20; ++i)
        hashtab_storelong(x, key("c" + std::to_string(i)), i);
    EXPECT_EQ(hashtab_getsize(x), 20);
    EXPECT_EQ(hashtab_delete(x, key("c7")), 0);
    for (int i = 0; i < 20; ++i) {
        // Starts at -1 to tell two results apart: a lookup that misses must write 0, so the
        // deleted key 7 gives 0 and not the old -1.
        t_atom_long v = -1;
        EXPECT_EQ(hashtab_lookuplong(x, key("c" + std::to_string(i)), &v), i == 7 ? -1 : 0) << i;
        EXPECT_EQ(v, i == 7 ? 0 : i);
    }
    freeobject(&x->ob);
}

// ---- Storing -----------------------------------------------------------------

TEST_F(HashTab, ReplacingFreesTheOldObjectAndAnnouncesBothStores)
{
    t_hashtab *x = hashtab_new(0);
    value *a = make_value(1), *b = make_value(2);
    EXPECT_EQ(hashtab_store(x, key("k"), a), 0);
    EXPECT_EQ(hashtab_store(x, key("k"), b), 0);
    // The replaced value is released as part of the second store, while the table still holds one
    // entry. The store reports "hashtab_entry_new" for a replacement just as for a new key.
    EXPECT_EQ(g_freed, std::vector<long>{1});
    EXPECT_EQ(hashtab_getsize(x), 1);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"hashtab_entry_new k", "hashtab_entry_new k"}));

    // Storing the value it already holds keeps it alive.
    EXPECT_EQ(hashtab_store(x, key("k"), b), 0);
    EXPECT_EQ(g_freed, std::vector<long>{1});
    void *found = nullptr;
    EXPECT_EQ(hashtab_lookup(x, key("k"), &found), 0);
    EXPECT_EQ(found, b);
    freeobject(&x->ob);
    // The table owned b through all three stores and frees it once, which adds a single 2 to the
    // list.
    EXPECT_EQ(g_freed, (std::vector<long>{1, 2}));
    EXPECT_EQ(g_notes.back(), "hashtab_free");
}

TEST_F(HashTab, StoreCallFlags)
{
    kivtest::SyslogCapture log;
    t_hashtab *x = hashtab_new(0);
    value *first = make_value(1), *second = make_value(2), *refused = make_value(3);
    hashtab_store(x, key("dup"), first);
    // The duplicate flag adds a second entry under the same key instead of replacing the first.
    // The extra bit 0x100 belongs to that second entry, so the flags read for the key are still 0
    // until the first entry is gone.
    EXPECT_EQ(hashtab_storeflags(x, key("dup"), second, HASHTAB_STORE_DUPLICATE | 0x100), 0);
    EXPECT_EQ(hashtab_getsize(x), 2);
    void *found = nullptr;
    hashtab_lookup(x, key("dup"), &found);
    EXPECT_EQ(found, first) << "lookups find the entry stored first";
    EXPECT_EQ(hashtab_getkeyflags(x, key("dup")), 0u);

    // A refused store leaves the value with the caller. That is why the same object can be stored
    // under another key further down.
    EXPECT_EQ(hashtab_storeflags(x, key("dup"), refused, HASHTAB_STORE_NOREPLACE), -1);
    EXPECT_TRUE(log.contains("hashtab_storeflags: collison (dup)\n"));
    hashtab_lookup(x, key("dup"), &found);
    EXPECT_EQ(found, first);
    EXPECT_TRUE(g_freed.empty());

    // Absent key: the refusing flag stores, and is not kept in the entry.
    EXPECT_EQ(hashtab_storeflags(x, key("new"), refused, HASHTAB_STORE_NOREPLACE | 0x4000), 0);
    EXPECT_EQ(hashtab_getkeyflags(x, key("new")), 0x4000u);

    // Deleting the key takes the first entry; the duplicate then answers.
    EXPECT_EQ(hashtab_delete(x, key("dup")), 0);
    EXPECT_EQ(g_freed, std::vector<long>{1});
    hashtab_lookup(x, key("dup"), &found);
    EXPECT_EQ(found, second);
    EXPECT_EQ(hashtab_getkeyflags(x, key("dup")), 0x100u);
    freeobject(&x->ob);
    // The three are first, freed by the delete, and second and refused, freed with the table.
    EXPECT_EQ(g_freed.size(), 3u);
}

TEST_F(HashTab, DataValuesAreNeverFreed)
{
    t_hashtab *x = hashtab_new(0);
    // The number sits where an object pointer would be, so the entry must be marked as data.
    // Reading 12345 as an address on delete, clear or free would touch memory that is not ours.
    hashtab_storelong(x, key("n"), 12345);
    hashtab_storesym(x, key("s"), key("text"));
    hashtab_storelong(x, key("m"), -1);
    t_symbol *s = nullptr;
    EXPECT_EQ(hashtab_lookupsym(x, key("s"), &s), 0);
    EXPECT_EQ(s, key("text"));
    EXPECT_EQ(hashtab_delete(x, key("n")), 0);
    EXPECT_EQ(hashtab_clear(x), -1) << "clear answers -1 in every case";
    EXPECT_EQ(hashtab_getsize(x), 0);
    hashtab_storelong(x, key("n"), 7);
    freeobject(&x->ob);
    // Any attempt to free 12345 as an object or a block would have posted
    // or crashed.
}

TEST_F(HashTab, ReleaseFollowsEntryAndTableFlags)
{
    struct Case {
        // Flags count from either side: 1 or 2 on the entry or on the table keeps the value, while
        // 0x100 on the entry has no say in the release.
        long tableflags, entryflags;
        bool freed_on_delete;
    } cases[] = {
        {0, 0, true}, {0, 1, false}, {0, 2, false}, {1, 0, false}, {2, 0, false}, {0, 0x100, true},
    };
    for (const Case &c : cases) {
        g_freed.clear();
        t_hashtab *x = hashtab_new(0);
        hashtab_flags(x, c.tableflags);
        value *v = make_value(1);
        hashtab_storeflags(x, key("k"), v, c.entryflags);
        EXPECT_EQ(hashtab_delete(x, key("k")), 0);
        EXPECT_EQ(!g_freed.empty(), c.freed_on_delete) << c.tableflags << "/" << c.entryflags;
        // When the delete leaves the value alone it belongs to the test again and has to be freed
        // here, or it would leak. In the other cases it is gone and must not be touched.
        if (!c.freed_on_delete)
            freeobject(&v->ob);
        freeobject(&x->ob);
    }

    // Memory blocks, from the entry's flag or the table's (LeakSanitizer
    // and the bad-object check watch these).
    t_hashtab *blocks = hashtab_new(0);
    hashtab_storeflags(blocks, key("a"), sysmem_newptr(16), HASHTAB_FLAG_MEMORY);
    hashtab_storeflags(blocks, key("a"), sysmem_newptr(16), HASHTAB_FLAG_MEMORY);  // replaced: freed
    hashtab_delete(blocks, key("a"));
    hashtab_flags(blocks, HASHTAB_FLAG_MEMORY);
    // This entry carries no flag of its own. The table's memory flag alone decides that the block
    // is freed as memory and not as an object.
    hashtab_store(blocks, key("b"), sysmem_newptr(16));
    freeobject(&blocks->ob);

    // 0x4 with 0x1: kept when replaced, released when the entry is freed.
    t_hashtab *both = hashtab_new(0);
    t_ptr kept = sysmem_newptr(16);
    hashtab_storeflags(both, key("k"), kept, HASHTAB_FLAG_MEMORY | HASHTAB_FLAG_KEEP);
    hashtab_storeflags(both, key("k"), sysmem_newptr(16), HASHTAB_FLAG_MEMORY | HASHTAB_FLAG_KEEP);
    sysmem_freeptr(kept);  // still ours: the replacement did not free it
    freeobject(&both->ob);  // frees the second block
}

TEST_F(HashTab, StoreSafeNeverReleasesAndKeepsFlags)
{
    t_hashtab *x = hashtab_new(0);
    value *a = make_value(1), *b = make_value(2);
    // The 0x8 is there to be found again: the safe store swaps the value and keeps the entry's
    // flags.
    hashtab_storeflags(x, key("k"), a, 0x8);
    EXPECT_EQ(hashtab_store_safe(x, key("k"), b), 0);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(hashtab_getkeyflags(x, key("k")), 0x8u);
    EXPECT_EQ(hashtab_store_safe(nullptr, key("k"), b), -1);
    // One note for each successful store. The safe store notifies like the plain one, and the call
    // on a null table adds nothing.
    EXPECT_EQ(g_notes.size(), 2u);
    freeobject(&x->ob);
    EXPECT_EQ(g_freed, std::vector<long>{2});
    // The safe store dropped a without freeing it, so a is the test's to free; the table has freed
    // b.
    freeobject(&a->ob);
}

// ---- Looking up -----------------------------------------------------------------

TEST_F(HashTab, LookupsClearTheirPlaces)
{
    t_hashtab *x = hashtab_new(0);
    hashtab_storeflags(x, key("k"), key("v"), 0x2);
    // A value that is not null, so that the failed lookup below can be seen to clear it.
    void *v = key("junk");
    // With no place for the result the lookup fails even though the key is present, so -1 does not
    // by itself mean that the key is absent.
    EXPECT_EQ(hashtab_lookup(x, key("k"), nullptr), -1);
    EXPECT_EQ(hashtab_lookup(x, key("absent"), &v), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(hashtab_lookup(nullptr, key("k"), &v), -1);

    // Another marker: a hit replaces the 9 with the entry's flags and a miss sets it to 0.
    t_ptr_uint flags = 9;
    EXPECT_EQ(hashtab_lookupflags(x, key("k"), &v, nullptr), -1);
    EXPECT_EQ(hashtab_lookupflags(x, key("k"), &v, &flags), 0);
    EXPECT_EQ(v, key("v"));
    EXPECT_EQ(flags, 2u);
    EXPECT_EQ(hashtab_lookupflags(x, key("absent"), &v, &flags), -1);
    EXPECT_EQ(flags, 0u);

    t_hashtab_entry *e = nullptr;
    EXPECT_EQ(hashtab_lookupentry(x, key("k"), &e), 0);
    EXPECT_EQ(e->key, key("k"));
    EXPECT_EQ(e->owner, x);
    EXPECT_EQ(hashtab_lookupentry(x, key("absent"), &e), -1);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(hashtab_getkeyflags(x, key("absent")), 0u);
    EXPECT_EQ(hashtab_keyflags(x, key("absent"), 1), -1);

    // Has no captures, so it converts to the plain function pointer that findfirst takes. The
    // wanted value comes in through arg, and a nonzero result stops the search.
    auto is_v = [](void *value, void *arg) -> long { return value == arg; };
    EXPECT_EQ(hashtab_findfirst(x, &v, is_v, key("v")), 0);
    EXPECT_EQ(v, key("v"));
    EXPECT_EQ(hashtab_findfirst(x, &v, is_v, key("w")), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(hashtab_findfirst(x, nullptr, is_v, key("v")), -1);
    freeobject(&x->ob);
}

TEST_F(HashTab, KeyFlagsOnTheSlotElementKeepTheEntry)
{
    t_hashtab *x = hashtab_new(0);
    value *v = make_value(1);
    hashtab_store(x, key("k"), v);
    t_hashtab_entry *e = nullptr;
    hashtab_lookupentry(x, key("k"), &e);
    // This sets the keep flag on the entry's place in the slot and not just on its value. The
    // delete then takes the entry out of the table but does not free it, so e can still be read
    // below.
    EXPECT_EQ(hashtab_keyflags(x, key("k"), HASHTAB_FLAG_KEEP), 0);
    EXPECT_EQ(hashtab_delete(x, key("k")), 0);
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(e->value, nullptr) << "the kept entry lost its value, the value survives";
    EXPECT_EQ(hashtab_getsize(x), 0);
    // The entry has left the table and nothing else will free it. Its value pointer is already
    // null, so freeing it leaves v alive for the next store.
    freeobject(&e->ob);

    // Clearing the flags again lets removal free entry and value.
    hashtab_store(x, key("k"), v);
    hashtab_keyflags(x, key("k"), HASHTAB_FLAG_DATA);
    // Setting 0 replaces the data flag instead of adding to it. If the flag stayed, the delete
    // below would leave the value alive and g_freed empty.
    hashtab_keyflags(x, key("k"), 0);
    hashtab_delete(x, key("k"));
    EXPECT_EQ(g_freed, std::vector<long>{1});
    freeobject(&x->ob);
}

TEST_F(HashTab, GetKeysAllocatesOrFillsTheCallersArray)
{
    t_hashtab *x = hashtab_new(0);
    long count = 0;
    // An invalid pointer used as a marker: with a count of 0 it is not taken for a caller's array,
    // and an empty table sets it to null.
    t_symbol **keys = reinterpret_cast<t_symbol **>(1);
    EXPECT_EQ(hashtab_getkeys(x, &count, &keys), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, nullptr);
    t_symbol *own[2];
    keys = own;
    count = 2;
    EXPECT_EQ(hashtab_getkeys(x, &count, &keys), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, own) << "a caller's own array is never lost";

    for (const char *k : {"one", "two", "three"})
        hashtab_storelong(x, key(k), 1);
    // The count is 0 after the last call although keys still points to own. A capacity of 0 asks
    // the call to allocate, so keys is replaced by a new block of three pointers, which the test
    // must free.
    EXPECT_EQ(hashtab_getkeys(x, &count, &keys), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(sysmem_ptrsize(keys), 3 * sizeof(t_symbol *));
    std::vector<std::string> names;
    for (long i = 0; i < count; ++i)
        names.push_back(keys[i]->s_name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "three", "two"}));
    sysmem_freeptr(keys);

    t_symbol *mine[2] = {};
    keys = mine;
    // Here the count goes in as the capacity and comes out as the number of keys copied: three
    // keys in the table, room for two, so two are written and the array stays the caller's.
    count = 2;
    EXPECT_EQ(hashtab_getkeys(x, &count, &keys), 0);
    EXPECT_EQ(count, 2) << "the caller's capacity bounds the copy";
    EXPECT_EQ(keys, mine);
    EXPECT_NE(mine[1], nullptr);
    EXPECT_EQ(hashtab_getkeys(x, nullptr, &keys), -1);
    freeobject(&x->ob);
}

// The copy of keys and values reads as listing the keys and looking each
// up: slot order, and a key stored twice gives its first value each time.
TEST_F(HashTab, PairsReadAsKeysLookedUp)
{
    // Starts with one pair in it to show that the call empties the vector first, even for a null
    // table.
    std::vector<hashtab_pair> pairs{{nullptr, nullptr}};
    EXPECT_TRUE(hashtab_pairs(nullptr, pairs));
    EXPECT_TRUE(pairs.empty());
    for (long slots : {1L, 0L}) {
        t_hashtab *x = hashtab_new(slots);
        for (int i = 0; i < 6; ++i)
            hashtab_storelong(x, key("p" + std::to_string(i)), i);
        // Adds a second p2 with value 20. Both p2 rows must show 2, the first value, as a lookup
        // would. Six keys plus this one less p4 leave six pairs.
        hashtab_storeflags(x, key("p2"), reinterpret_cast<void *>(20), HASHTAB_FLAG_DATA | HASHTAB_STORE_DUPLICATE);
        hashtab_delete(x, key("p4"));
        ASSERT_TRUE(hashtab_pairs(x, pairs));
        long kc = 0;
        t_symbol **kv = nullptr;
        hashtab_getkeys(x, &kc, &kv);
        ASSERT_EQ(pairs.size(), static_cast<size_t>(kc)) << slots;
        for (long i = 0; i < kc; ++i) {
            void *value = nullptr;
            hashtab_lookup(x, kv[i], &value);
            EXPECT_EQ(pairs[i].key, kv[i]) << slots << " " << i;
            EXPECT_EQ(pairs[i].value, value) << slots << " " << kv[i]->s_name;
        }
        // The copy into a caller's array is the same while it has room.
        hashtab_pair few[8];
        ASSERT_EQ(hashtab_pairs_into(x, few, 8), kc) << slots;
        for (long i = 0; i < kc; ++i) {
            EXPECT_EQ(few[i].key, pairs[i].key) << slots << " " << i;
            EXPECT_EQ(few[i].value, pairs[i].value) << slots << " " << i;
        }
        // One place too few gives -1 and not a shortened copy. A caller can take that as the sign
        // to fall back on the growing version.
        EXPECT_EQ(hashtab_pairs_into(x, few, kc - 1), -1) << slots;
        EXPECT_EQ(hashtab_pairs_into(x, few, 0), -1) << slots;
        sysmem_freeptr(kv);
        freeobject(&x->ob);
    }
    hashtab_pair none[1];
    EXPECT_EQ(hashtab_pairs_into(nullptr, none, 1), 0);
    t_hashtab *empty = hashtab_new(0);
    // No room is enough when there is nothing to copy: an empty table answers 0, where a filled
    // one with the same capacity answers -1.
    EXPECT_EQ(hashtab_pairs_into(empty, none, 0), 0);
    freeobject(&empty->ob);
}

TEST_F(HashTab, ConversionsToLists)
{
    t_hashtab *x = hashtab_new(0);
    EXPECT_EQ(hashtab_tolinklist(x, nullptr), nullptr);
    hashtab_storelong(x, key("a"), 1);
    hashtab_storelong(x, key("b"), 2);
    // A null list asks for a new one, which an empty table did not give above. The next call
    // passes this list in and gets it back with the entries added behind the two values, so index
    // 2 is the first entry.
    t_linklist *values = hashtab_tolinklist(x, nullptr);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(linklist_getsize(values), 2);
    t_linklist *entries = hashtab_entriestolinklist(x, values);
    EXPECT_EQ(entries, values);
    EXPECT_EQ(linklist_getsize(values), 4);
    EXPECT_EQ(static_cast<t_hashtab_entry *>(linklist_getindex(values, 2))->owner, x);
    // The list holds the numbers 1 and 2 and two entries the table still owns. Chucking drops the
    // list and leaves all four alone; the table frees its entries next.
    linklist_chuck(values);
    freeobject(&x->ob);
}

// ---- Removing and freeing ------------------------------------------------------------

TEST_F(HashTab, NotificationsAndTheSilentFlag)
{
    t_hashtab *x = hashtab_new(0);
    hashtab_storelong(x, key("a"), 1);
    EXPECT_EQ(hashtab_delete(x, key("absent")), -1);
    EXPECT_EQ(hashtab_chuckkey(x, key("absent")), -1);
    hashtab_delete(x, key("a"));
    hashtab_storeflags(x, key("quiet"), nullptr, 0x102);
    hashtab_delete(x, key("quiet"));
    // The table is already empty, yet the clear still sends "hashtab_free". That is the last note
    // expected below, and the table itself lives on after it.
    hashtab_clear(x);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"hashtab_entry_new a", "hashtab_entry_free a", "hashtab_free"}));

    g_notes.clear();
    // Set on the table, the flag silences the stores, the delete, the clear and the final free, so
    // not one note may arrive after this.
    hashtab_flags(x, HASHTAB_FLAG_SILENT);
    hashtab_storelong(x, key("a"), 1);
    hashtab_delete(x, key("a"));
    hashtab_storelong(x, key("a"), 1);
    hashtab_clear(x);
    freeobject(&x->ob);
    EXPECT_TRUE(g_notes.empty());
}

// Freeing a table frees its slot lists and entries as the table's own:
// each value goes by its flags, once.
TEST_F(HashTab, FreeingTheTableReleasesEachValueByItsFlags)
{
    t_hashtab *x = hashtab_new(0);
    for (long id = 1; id <= 40; ++id)  // enough keys to share slots
        hashtab_store(x, key("v" + std::to_string(id)), make_value(id));
    value *kept = make_value(100);
    hashtab_storeflags(x, key("kept"), kept, HASHTAB_FLAG_KEEP);
    // A number, a block and a kept object sit among the plain values. A release that mixed up
    // their flags would free a number as an object or the block in the wrong way.
    hashtab_storelong(x, key("n"), 12345);
    hashtab_storeflags(x, key("block"), sysmem_newptr(16), HASHTAB_FLAG_MEMORY);
    freeobject(&x->ob);
    std::vector<long> freed = g_freed;
    // The table is freed in slot order, which depends on symbol addresses, so the ids are sorted
    // before they are compared.
    std::sort(freed.begin(), freed.end());
    std::vector<long> expected;
    for (long id = 1; id <= 40; ++id)
        expected.push_back(id);
    EXPECT_EQ(freed, expected) << "each value once; the kept one stays";
    freeobject(&kept->ob);
}

// An entry that outlives its table, kept by a flag on its slot element or
// retained by someone, releases its value by its own and the table's flags
// when it goes, without reading the table freed before it
// (AddressSanitizer watches that read).
TEST_F(HashTab, AnEntryOutlivingItsTableReleasesItsValueByTheTablesFlags)
{
    struct Case {
        long tableflags;
        bool pinned;  // kept by the slot element's flag, else retained
        bool freed;
    } cases[] = {
        {0, false, true},
        {HASHTAB_FLAG_KEEP, false, false},
        {HASHTAB_FLAG_DATA, false, false},
        {0, true, false},  // the keep flag is the entry's own too
        {HASHTAB_FLAG_KEEP, true, false},
    };
    for (const Case &c : cases) {
        g_freed.clear();
        t_hashtab *x = hashtab_new(0);
        hashtab_flags(x, c.tableflags);
        value *v = make_value(7);
        hashtab_store(x, key("k"), v);
        // Taken while the table still holds the entry. It stays usable after the table is freed
        // because the entry is either pinned in its slot or retained.
        t_hashtab_entry *e = nullptr;
        hashtab_lookupentry(x, key("k"), &e);
        if (c.pinned)
            EXPECT_EQ(hashtab_keyflags(x, key("k"), HASHTAB_FLAG_KEEP), 0);
        else
            EXPECT_EQ(object_retain(e), 0);
        // The table goes first. It must let go of the entry without freeing it, and the value may
        // not be released yet in any of the cases.
        freeobject(&x->ob);
        EXPECT_TRUE(g_freed.empty()) << "the entry stays, and its value with it";
        EXPECT_EQ(object_isnogood(e), 0);
        // The link to the table is cut, so the entry cannot ask it for flags later. For the cases
        // with a flag on the table, the value's fate must by now be known to the entry itself.
        EXPECT_EQ(e->owner, nullptr);
        // The two ways of keeping an entry end differently: a pinned one is freed directly, a
        // retained one by giving back the reference taken above.
        if (c.pinned)
            freeobject(&e->ob);
        else
            object_release(e);
        EXPECT_EQ(g_freed, c.freed ? std::vector<long>{7} : std::vector<long>{}) << c.tableflags << "/" << c.pinned;
        if (!c.freed)
            freeobject(&v->ob);
    }
}

TEST_F(HashTab, ChuckingKeepsValues)
{
    t_hashtab *x = hashtab_new(0);
    value *a = make_value(1), *b = make_value(2);
    hashtab_store(x, key("a"), a);
    hashtab_store(x, key("b"), b);
    // Drops the notes from the two stores so that the lists below hold the chucking alone.
    g_notes.clear();
    EXPECT_EQ(hashtab_chuckkey(x, key("a")), 0);
    EXPECT_EQ(g_notes, std::vector<std::string>{"hashtab_entry_free a"});
    EXPECT_EQ(hashtab_chuck(x), -1);
    EXPECT_TRUE(g_freed.empty());
    // Chucking one key announces that entry. Chucking the whole table sends "hashtab_free" twice
    // and says nothing about b, which was still inside.
    EXPECT_EQ(g_notes, (std::vector<std::string>{"hashtab_entry_free a", "hashtab_free", "hashtab_free"}));
    freeobject(&a->ob);
    freeobject(&b->ob);
}

TEST_F(HashTab, EntriesOnTheirOwn)
{
    value *v = make_value(1);
    t_hashtab_entry *e = hashtab_entry_new(key("k"), v);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->owner, nullptr);
    EXPECT_EQ(e->flags, 0);
    // Empties the entry without freeing the value, so v can be put back by hand and is then freed
    // once, together with the entry.
    hashtab_entry_null(e);
    EXPECT_EQ(e->value, nullptr);
    e->value = v;
    freeobject(&e->ob);  // an entry without owner releases its object value
    EXPECT_EQ(g_freed, std::vector<long>{1});
}

// ---- Walks ------------------------------------------------------------------------------

TEST_F(HashTab, WalkCallbacksMayDeleteAndStore)
{
    t_hashtab *x = hashtab_new(1);  // one slot: the walk sees every entry in order
    for (long i = 0; i < 6; ++i)
        hashtab_store(x, key("w" + std::to_string(i)), make_value(i));
    std::vector<long> visited;
    funall(x, [&](t_hashtab_entry *e) {
        // Read before anything is deleted: when the callback removes its own entry, the value is
        // freed and its id can no longer be read.
        long id = static_cast<value *>(e->value)->id;
        visited.push_back(id);
        if (id == 1)
            hashtab_delete(x, key("w1"));  // itself
        if (id == 2)
            hashtab_delete(x, key("w4"));  // ahead
        if (id == 3)
            hashtab_store(x, key("w9"), make_value(9));
    });
    // w4 was removed before the walk reached it, so 4 is missing. w9 was added at the end of the
    // same slot while the walk was on 3, so the walk still gets to it. Six entries less two plus
    // one leave five.
    EXPECT_EQ(visited, (std::vector<long>{0, 1, 2, 3, 5, 9}));
    EXPECT_EQ(g_freed, (std::vector<long>{1, 4}));
    EXPECT_EQ(hashtab_getsize(x), 5);

    // Clearing from inside a walk empties the slot being walked instead of
    // freeing it under the walk.
    std::vector<long> after_clear;
    funall(x, [&](t_hashtab_entry *e) {
        after_clear.push_back(static_cast<value *>(e->value)->id);
        hashtab_clear(x);
    });
    // The first callback clears all five entries, so the walk finds nothing after id 0. With the
    // two freed earlier, that makes seven values released.
    EXPECT_EQ(after_clear, std::vector<long>{0});
    EXPECT_EQ(hashtab_getsize(x), 0);
    EXPECT_EQ(g_freed.size(), 7u);
    freeobject(&x->ob);
}

TEST_F(HashTab, ObjectWalksAndMessagesSkipData)
{
    t_hashtab *x = hashtab_new(0);
    hashtab_store(x, key("obj"), make_value(1));
    hashtab_storelong(x, key("num"), 5);
    hashtab_storeflags(x, key("kept"), make_value(2), HASHTAB_FLAG_KEEP);
    value *as_data = make_value(3);
    hashtab_storeflags(x, key("data"), as_data, HASHTAB_FLAG_DATA);

    std::vector<long> seen;
    std::function<void(void *)> each = [&](void *v) { seen.push_back(static_cast<value *>(v)->id); };
    // One adapter serves both walks below: it passes its first argument on to the function in ctx.
    // The object walk gives it values and the sorted walk gives it entries, so each function must
    // cast to its own kind.
    auto step = [](void *v, void *ctx) -> void * {
        (*static_cast<std::function<void(void *)> *>(ctx))(v);
        return nullptr;
    };
    // The plus sign turns the lambda into a function pointer, the form that dispatch_as_method
    // accepts.
    hashtab_objfunall(x, dispatch_as_method(+step), &each);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<long>{1, 2})) << "values flagged as data are never read as objects";

    // Value 2 is stored with the keep flag and still gets the message: keeping concerns the
    // release only. The number and the value marked as data are passed over.
    hashtab_methodall(x, gensym("ping"), reinterpret_cast<void *>(8));
    std::sort(g_pings.begin(), g_pings.end());
    EXPECT_EQ(g_pings, (std::vector<std::string>{"1:8", "2:8"})) << "no message to values flagged as data";

    // Sorted walk by key text.
    std::vector<std::string> order;
    std::function<void(void *)> names = [&](void *e) {
        order.push_back(static_cast<t_hashtab_entry *>(e)->key->s_name);
    };
    auto by_key = [](void *a, void *b) -> long {
        return symbol_compare(static_cast<t_hashtab_entry *>(a)->key, static_cast<t_hashtab_entry *>(b)->key);
    };
    EXPECT_EQ(hashtab_funall_sorted(x, dispatch_as_method(+step), &names, by_key), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"data", "kept", "num", "obj"}));

    t_hashtab_entry *kept = nullptr;
    hashtab_lookupentry(x, key("kept"), &kept);
    // The value pointer is copied out now because the entry holding it goes with the table. The
    // keep flag leaves the value itself for the test to free.
    value *kept_value = static_cast<value *>(kept->value);
    freeobject(&x->ob);
    EXPECT_EQ(g_freed, std::vector<long>{1});
    freeobject(&kept_value->ob);
    freeobject(&as_data->ob);
}

// ---- Printing --------------------------------------------------------------------------

TEST_F(HashTab, PrintPostsTheSlotStatistics)
{
    // With one slot the figures are certain: three entries in one used slot give an average of
    // 3.000000 and a maximum of 3. More slots would make them depend on symbol addresses.
    t_hashtab *x = hashtab_new(1);
    for (const char *k : {"a", "b", "c"})
        hashtab_storelong(x, key(k), 1);
    console_.clear();
    hashtab_print(x);
    EXPECT_EQ(console_.texts(), (std::vector<std::string>{
                                    "slot[0] contains 3 entries",
                                    "total size is 3 entries",
                                    "using 1 out of 1 slots",
                                    "average entries per non-empty slot is 3.000000",
                                    "maximum entries in a slot is 3",
                                }));
    freeobject(&x->ob);

    t_hashtab *empty = hashtab_new(5);
    console_.clear();
    // No slot is in use, so no slot line is printed, and the average is given as 0 where a plain
    // division would be by zero.
    hashtab_print(empty);
    EXPECT_EQ(console_.texts(), (std::vector<std::string>{
                                    "total size is 0 entries",
                                    "using 0 out of 5 slots",
                                    "average entries per non-empty slot is 0.000000",
                                    "maximum entries in a slot is 0",
                                }));
    freeobject(&empty->ob);
}

TEST_F(HashTab, SymbolArraySortIsStableByteOrder)
{
    // Repeats, an empty text and capitals. In byte order this becomes "", Apple, Zed, apple,
    // apple, fig, pear, pear: capitals come before small letters, and the repeats stay.
    std::vector<std::string> texts = {"pear", "Apple", "", "apple", "pear", "fig", "Zed", "apple"};
    std::vector<t_symbol *> syms;
    for (const std::string &t : texts)
        syms.push_back(key(t));
    std::vector<t_symbol *> expected = syms;
    std::stable_sort(expected.begin(), expected.end(),
                     [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    EXPECT_EQ(symbolarray_sort(static_cast<long>(syms.size()), syms.data()), 0);
    EXPECT_EQ(syms, expected);
    EXPECT_EQ(symbolarray_sort(0, nullptr), 0);
    EXPECT_EQ(symbolarray_sort(2, nullptr), -1);

    std::vector<t_symbol *> untouched = {key("b"), key("a")};
    // Sorting needs memory. When it cannot get any it must answer -1 with the array as it was. The
    // failure is left as set, and TearDown switches it off.
    sysmem_test_failnth(1);
    EXPECT_EQ(symbolarray_sort(2, untouched.data()), -1);
    EXPECT_EQ(untouched[0], key("b"));
}

TEST_F(HashTab, ReadOnlyTablesHaveUnlockedSlots)
{
    t_hashtab *x = hashtab_new(3);
    hashtab_storelong(x, key("a"), 1);
    hashtab_readonly(x, 1);
    // Stored after the switch, so a slot list made now has to be read-only from the start, just as
    // the existing list was changed by the call above.
    hashtab_storelong(x, key("b"), 2);
    for (long i = 0; i < x->slotcount; ++i) {
        // A slot that never received a key has no list, so a null pointer here is normal.
        if (x->slots[i]) {
            EXPECT_EQ(x->slots[i]->l_readonly, 1) << i;
        }
    }
    hashtab_readonly(x, 0);
    for (long i = 0; i < x->slotcount; ++i) {
        if (x->slots[i]) {
            // Going back to writable must give each list a lock again, or later stores from
            // several threads would have nothing to hold.
            EXPECT_NE(x->slots[i]->l_lock, nullptr) << i;
        }
    }
    EXPECT_EQ(hashtab_getsize(x), 2);
    freeobject(&x->ob);
}

// ---- Model-based random run --------------------------------------------------------------

TEST_F(HashTab, ModelRandomOperationsMatchStdMultimap)
{
    // Keys from a small pool so that keys repeat and slots collide; values
    // are data. The model keeps entries in insertion order per key (a
    // multimap keeps equal keys in insertion order); hashtab_getkeys must
    // give slot order, then insertion order within a slot.
    std::mt19937 rng(777);
    // Five slots for 24 keys: some slot must serve at least five of them, so collisions are
    // certain.
    t_hashtab *x = hashtab_new(5);
    std::multimap<t_symbol *, intptr_t> model;
    // The multimap orders by key and so loses the order of storing between different keys. This
    // list keeps it, and the slot order check is built from it.
    std::vector<std::pair<t_symbol *, long>> sequence;  // insertion order of live entries
    long serial = 0;
    std::vector<t_symbol *> pool;
    for (int i = 0; i < 24; ++i)
        pool.push_back(key("model" + std::to_string(i)));
    // Finds the entry that a lookup, a replacement or a delete must act on when a key was stored
    // more than once.
    auto first = [&](t_symbol *k) {
        auto it = model.lower_bound(k);  // the earliest stored of equal keys
        return it != model.end() && it->first == k ? it : model.end();
    };
    auto forget_first = [&](t_symbol *k) {
        for (auto it = sequence.begin(); it != sequence.end(); ++it)
            if (it->first == k) {
                sequence.erase(it);
                return;
            }
    };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        t_symbol *k = pool[rng() % pool.size()];
        // Runs from 1 to 1000 and is never 0, so a 0 from a lookup can only mean that the key is
        // absent.
        intptr_t v = static_cast<intptr_t>(rng() % 1000) + 1;
        switch (rng() % 7) {
        case 0:
        case 1:
            EXPECT_EQ(hashtab_storeflags(x, k, reinterpret_cast<void *>(v), HASHTAB_FLAG_DATA), 0);
            if (first(k) != model.end()) {
                // Only the value changes. The entry keeps its place in the slot, so the sequence
                // must not be touched, or the order check would expect the key at the end.
                first(k)->second = v;
            } else {
                model.emplace(k, v);
                sequence.emplace_back(k, serial++);
            }
            break;
        case 2:
            EXPECT_EQ(hashtab_storeflags(x, k, reinterpret_cast<void *>(v),
                                         HASHTAB_FLAG_DATA | HASHTAB_STORE_DUPLICATE),
                      0);
            model.emplace(k, v);
            sequence.emplace_back(k, serial++);
            break;
        case 3: {
            bool present = first(k) != model.end();
            EXPECT_EQ(hashtab_storeflags(x, k, reinterpret_cast<void *>(v),
                                         HASHTAB_FLAG_DATA | HASHTAB_STORE_NOREPLACE),
                      present ? -1 : 0);
            if (!present) {
                model.emplace(k, v);
                sequence.emplace_back(k, serial++);
            }
            break;
        }
        case 4:
        case 5: {
            bool present = first(k) != model.end();
            // Deleting and chucking differ in whether they release the value. These values are
            // data and are never released, so both must match the same model step.
            EXPECT_EQ(rng() % 2 ? hashtab_delete(x, k) : hashtab_chuckkey(x, k), present ? 0 : -1);
            if (present) {
                model.erase(first(k));
                forget_first(k);
            }
            break;
        }
        default: {
            t_atom_long got = 0;
            auto it = first(k);
            EXPECT_EQ(hashtab_lookuplong(x, k, &got), it == model.end() ? -1 : 0);
            EXPECT_EQ(got, it == model.end() ? 0 : it->second);
            break;
        }
        }
        ASSERT_EQ(hashtab_getsize(x), static_cast<t_atom_long>(model.size()));
        // Comparing the full order is costly, so it is done on every fiftieth step, 80 times in
        // the run. The size is compared after each step.
        if (step % 50 == 0) {
            std::vector<std::pair<t_symbol *, long>> expected = sequence;
            // Sorting by slot number alone with a stable sort keeps the insertion order inside
            // each slot. Keys stored as k1 in slot 3, k2 in slot 0 and k3 in slot 3 come out as
            // k2, k1, k3.
            std::stable_sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) {
                return reinterpret_cast<uintptr_t>(a.first) % 5 < reinterpret_cast<uintptr_t>(b.first) % 5;
            });
            long count = 0;
            t_symbol **keys = nullptr;
            hashtab_getkeys(x, &count, &keys);
            ASSERT_EQ(count, static_cast<long>(expected.size()));
            for (long i = 0; i < count; ++i)
                ASSERT_EQ(keys[i], expected[static_cast<size_t>(i)].first) << i;
            sysmem_freeptr(keys);
        }
    }
    freeobject(&x->ob);
}

// ---- Key filters ---------------------------------------------------------------------------

// A filtered table answers "absent" from its filter for keys it never held,
// and must otherwise answer exactly as a plain table does. The pool is
// larger than the filter's 512 bits, so keys share bits and a removed key
// keeps its bit: every path is reached, the filter's "maybe" included. The
// table's data flag is set through hashtab_flags, which must not take the
// filter's mark away, and a clear in the middle keeps the filter's bits.
TEST_F(HashTab, AKeyFilteredTableAnswersAsAPlainOne)
{
    t_hashtab *filtered = hashtab_new_keyfiltered(7, false);
    t_hashtab *plain = hashtab_new(7);
    ASSERT_TRUE(filtered && plain);
    EXPECT_EQ(hashtab_flags(filtered, HASHTAB_FLAG_DATA), 0);
    EXPECT_EQ(hashtab_flags(plain, HASHTAB_FLAG_DATA), 0);
    EXPECT_EQ(hashtab_getflags(filtered), HASHTAB_FLAG_DATA) << "the mark is not the caller's to see";
    std::vector<t_symbol *> pool;
    for (int i = 0; i < 700; ++i)
        pool.push_back(key("filtered" + std::to_string(i)));
    std::mt19937 rng(4242);
    // Asks both tables the same question and compares error, value and flags, so a wrong "absent"
    // from the filter shows as a difference from the plain table.
    auto same_answer = [&](t_symbol *k) {
        t_atom_long a = 0, b = 0;
        t_kiv_err ea = hashtab_lookuplong(filtered, k, &a), eb = hashtab_lookuplong(plain, k, &b);
        EXPECT_EQ(ea, eb) << k->s_name;
        EXPECT_EQ(a, b) << k->s_name;
        EXPECT_EQ(hashtab_getkeyflags(filtered, k), hashtab_getkeyflags(plain, k)) << k->s_name;
    };
    for (int step = 0; step < 12000; ++step) {
        // The first 6000 steps use keys 0 to 149, which therefore come back often. After that a
        // second draw spreads them up to index 698, bringing in keys the filter has not seen.
        t_symbol *k = pool[rng() % 150 + (step < 6000 ? 0 : rng() % 550)];
        auto v = reinterpret_cast<void *>(static_cast<intptr_t>(rng() % 1000) + 1);
        switch (rng() % 6) {
        case 0:
            EXPECT_EQ(hashtab_store(filtered, k, v), hashtab_store(plain, k, v));
            break;
        case 1:
            EXPECT_EQ(hashtab_store_safe(filtered, k, v), hashtab_store_safe(plain, k, v));
            break;
        case 2:
            EXPECT_EQ(hashtab_delete(filtered, k), hashtab_delete(plain, k));
            break;
        case 3:
            EXPECT_EQ(hashtab_chuckkey(filtered, k), hashtab_chuckkey(plain, k));
            break;
        default:
            same_answer(k);
            break;
        }
        // Both tables are emptied together. Keys from the first half still have their bits in the
        // filter, so the filtered table must search for them and find nothing.
        if (step == 6000) {
            hashtab_clear(filtered);
            hashtab_clear(plain);
        }
        ASSERT_EQ(hashtab_getsize(filtered), hashtab_getsize(plain)) << step;
    }
    // Covers the whole pool, including keys that were deleted, cleared or never stored; the last
    // one, index 699, is never drawn in the loop above.
    for (t_symbol *k : pool)
        same_answer(k);
    EXPECT_EQ(hashtab_getflags(filtered), HASHTAB_FLAG_DATA);
    freeobject(&filtered->ob);
    freeobject(&plain->ob);

    // The second argument asks for a read-only table, and a slot count of 0 still has to give an
    // odd default.
    t_hashtab *fixed = hashtab_new_keyfiltered(0, true);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->readonly, 1);
    EXPECT_EQ(fixed->slotcount % 2, 1);
    freeobject(&fixed->ob);
}

// ---- Allocation failure ------------------------------------------------------------------

TEST_F(HashTab, AllocationFailuresNeitherCrashNorLeak)
{
    kivtest::SyslogCapture log;
    // The table object, then its slot array.
    for (int n = 1; n <= 2; ++n) {
        sysmem_test_failnth(n);
        EXPECT_EQ(hashtab_new(0), nullptr) << n;
        sysmem_test_failnth(0);
    }
    EXPECT_TRUE(g_notes.empty()) << "a half-made table announces nothing";

    // A first store makes a slot list (object, mutex), an entry and an
    // element: failing any of them stores nothing, reports -1 and leaves
    // the value with the caller.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        t_hashtab *x = hashtab_new(0);
        // Made before the failure is armed, so that n counts the store's allocations and not the
        // value's own.
        value *v = make_value(n);
        g_notes.clear();
        sysmem_test_failnth(n);
        EXPECT_EQ(hashtab_store(x, key("k"), v), -1);
        sysmem_test_failnth(0);
        EXPECT_EQ(hashtab_getsize(x), 0);
        EXPECT_TRUE(g_notes.empty());
        EXPECT_TRUE(g_freed.empty());
        EXPECT_EQ(hashtab_store(x, key("k"), v), 0) << "the table still works";
        freeobject(&x->ob);
        // The value appears once: the failed store did not release it, and the table did so after
        // the second store took it.
        EXPECT_EQ(g_freed, std::vector<long>{n});
        g_freed.clear();
    }

    // Allocating key arrays and lists.
    t_hashtab *x = hashtab_new(0);
    hashtab_storelong(x, key("a"), 1);
    long count = 0;
    t_symbol **keys = nullptr;
    sysmem_test_failnth(1);
    EXPECT_EQ(hashtab_getkeys(x, &count, &keys), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys, nullptr);
    for (int n = 1; n <= 3; ++n) {
        sysmem_test_failnth(n);
        // The result is not checked, since a failure may fall before or after the list is made.
        // What counts is that each of the three points passes without a crash or a leak.
        t_linklist *l = hashtab_tolinklist(x, nullptr);
        sysmem_test_failnth(0);
        linklist_chuck(l);
        auto step = [](void *, void *) -> void * { return nullptr; };
        sysmem_test_failnth(n);
        hashtab_funall_sorted(x, dispatch_as_method(+step), nullptr,
                              [](void *, void *) -> long { return 1; });
        sysmem_test_failnth(0);
    }
    freeobject(&x->ob);
}

}  // namespace

// The in-place walk of a read-only table visits what a counted walk visits,
// in the same order, and changes nothing; a writable table is left to the
// counted walk (false, nothing visited), and stays writable.
TEST_F(HashTab, AReadOnlyWalkVisitsWhatFunallVisitsAndLeavesAWritableTableAlone)
{
    for (bool readonly : {true, false}) {
        SCOPED_TRACE(readonly);
        t_hashtab *x = readonly ? hashtab_new_readonly(7) : hashtab_new(7);
        for (int i = 0; i < 40; ++i)
            hashtab_storelong(x, key("rw" + std::to_string(i)), i);
        std::vector<t_symbol *> counted;
        // The counted walk gives the expected order. Comparing against it avoids working out slot
        // numbers from symbol addresses here.
        funall(x, [&](t_hashtab_entry *e) { counted.push_back(e->key); });
        std::vector<t_symbol *> walked;
        // The in-place walk takes a plain function, so the vector to fill comes in through the
        // second argument.
        void (*take)(t_hashtab_entry *, void *) = [](t_hashtab_entry *e, void *to) {
            static_cast<std::vector<t_symbol *> *>(to)->push_back(e->key);
        };
        EXPECT_EQ(hashtab_readonly_walk(x, take, &walked), readonly);
        // A refused walk must not have visited even one entry before it returned false, so the
        // caller can start the counted walk without seeing any entry twice.
        EXPECT_EQ(walked, readonly ? counted : std::vector<t_symbol *>{});
        EXPECT_EQ(x->readonly, readonly ? 1 : 0);
        freeobject(&x->ob);
    }
}
