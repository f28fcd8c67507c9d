// Dictionary utilities: deep copies (references, owned values, memory
// blocks, objects that cannot be cloned), the copy variants and their
// refusals, equality by key set and the float rule, posting, the
// attribute-style text form, JSON blobs, the dictionary class's messages,
// and copies racing converting fetches of a read-only dictionary.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/lockrank.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/kernel/data/dictionary_testutil.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::keys_of;
using kivtest::ConsoleSink;
using kivtest::SyslogCapture;

// Builds small dictionaries, by appending entries or from JSON text, and checks what copying,
// comparing, posting and reparsing them gives. Tests hand the dictionaries they own to the
// fixture's keep(), and TearDown frees them; a dictionary appended to another as an owned value
// goes with its holder and must not be kept as well. Two small object classes stand in for values:
// one has no clone method, the other records the locks held while it is cloned. Both report
// through globals, so these have to be reset before a test reads them.
t_symbol *sym(const char *text) { return gensym(text); }

// Objects of a class that cannot be cloned, counting their frees.
struct Plain {
    t_object ob;
};
// Goes up by one each time a Plain is freed; SetUp puts it back to zero, so a test sees its own
// frees alone.
int g_plain_frees = 0;
void plain_free(Plain *) { ++g_plain_frees; }

t_object *plain_new()
{
    // The static's initialiser runs on the first call alone, so the class is made and registered
    // once however many objects the tests ask for. No object_clone method is added, which is what
    // makes these objects impossible to clone.
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("du_plain", nullptr, dispatch_as_method(plain_free), sizeof(Plain), nullptr, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

#if KIV_CHECKS
// Objects whose clone notes the dictionary locks its thread holds then.
struct LockProbe {
    t_object ob;
};
// One inner list for each probe cloned, in the order of the clones; each holds the dictionary
// locks in the order the thread's list has them.
std::vector<std::vector<const void *>> g_held_at_clone;

// Declared ahead because the two functions need each other: the clone method makes a new probe,
// and making a probe names the clone method for its class.
LockProbe *lockprobe_new();

// Copies the lock addresses out at once, because the thread's list changes as soon as the clone
// under way lets a lock go. Other ranks are passed over, so locks taken for other purposes cannot
// upset the expected lists. A fresh probe is returned, so the clone counts as successful.
LockProbe *lockprobe_clone(LockProbe *)
{
    std::vector<const void *> held;
    const lockrank_list &list = t_lockrank_held;
    for (int i = 0; i < list.count; ++i)
        if (list.ranks[i] == LOCKRANK_DICTIONARY)
            held.push_back(list.locks[i]);
    g_held_at_clone.push_back(held);
    return lockprobe_new();
}

LockProbe *lockprobe_new()
{
    t_kivclass *c = kivtest::nobox_class("du_lockprobe", sizeof(LockProbe), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(lockprobe_clone), "object_clone", A_CANT, 0);
    });
    return static_cast<LockProbe *>(object_alloc(c));
}
#endif

// Uses EXPECT_NE because a failing ASSERT returns without a value, which a function returning a
// pointer cannot do. The text is printed on failure to show which JSON was refused.
t_dictionary *parse(const char *json)
{
    t_dictionary *d = dictionary_fromjson(json);
    EXPECT_NE(d, nullptr) << json;
    return d;
}

// The size of the hash table, not the number of entries.
t_atom_long slots_of(t_dictionary *d) { return d->d_hashtab->slotcount; }

class DictUtil : public ::testing::Test {
protected:
    void SetUp() override { g_plain_frees = 0; }
    // Frees whatever is still listed. A test that frees a kept dictionary itself has to take it
    // off made_ first, or it would be freed a second time here.
    void TearDown() override
    {
        for (t_object *x : made_)
            object_free(x);
    }
    // Takes over the dictionary and returns it, so that the call can be wrapped around the
    // expression that makes it.
    t_dictionary *keep(t_dictionary *d)
    {
        made_.push_back(&d->d_ob);
        return d;
    }
    std::vector<t_object *> made_;
};

// ---- copying ----------------------------------------------------------------------------

TEST_F(DictUtil, CloneCopiesOwnedValuesDeeplyAndKeepsReferences)
{
    // A slot count given at creation, so that finding 101 in the copy shows it was taken from the
    // source.
    t_dictionary *src = keep(dictionary_new_hashsize(101));
    t_object *shared = plain_new();
    t_dictionary *inner = dictionary_new();
    dictionary_appendlong(inner, sym("x"), 1);
    // From here inner belongs to src and is freed with it, which is why it is not kept.
    dictionary_appenddictionary(src, sym("inner"), &inner->d_ob);
    // The reference flag leaves ownership with the test: neither src nor its copy may free this
    // object.
    dictionary_appendobject_flags(src, sym("ref"), shared, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendstring(src, sym("text"), "hello");
    t_atom list[2] = {along(1), asym("two")};
    dictionary_appendatoms(src, sym("list"), 2, list);
    // Five bytes hold the four letters and the terminating zero, so the copied block can be read
    // as a string below. The cast merely fits the block into an object parameter; the memory flag
    // marks it as raw memory.
    char *block = sysmem_newptr(5);
    std::memcpy(block, "blob", 5);
    dictionary_appendobject_flags(src, sym("block"), reinterpret_cast<t_object *>(block), DICTIONARY_FLAG_MEMORY);

    t_dictionary *copy = keep(dictionary_clone(src));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(slots_of(copy), 101);
    // A mode of 1 means the dictionary locks; those read from JSON have 0.
    EXPECT_EQ(copy->d_locking, 1);
    EXPECT_EQ(keys_of(copy), keys_of(src));

    t_object *got = nullptr;
    ASSERT_EQ(dictionary_getobject(copy, sym("ref"), &got), 0);
    EXPECT_EQ(got, shared) << "a reference stays the same object";
    t_object *copiedinner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(copy, sym("inner"), &copiedinner), 0);
    EXPECT_NE(copiedinner, &inner->d_ob) << "an owned dictionary is copied";
    EXPECT_EQ(dictionary_compare(inner, reinterpret_cast<t_dictionary *>(copiedinner)), 0);
    t_atom a;
    // Fetched as a plain atom, since the value is raw memory and no object whose class could be
    // asked for.
    dictionary_getatom(copy, sym("block"), &a);
    ASSERT_NE(a.a_w.w_obj, reinterpret_cast<t_object *>(block)) << "a memory block gets its own copy";
    EXPECT_STREQ(reinterpret_cast<char *>(a.a_w.w_obj), "blob");
    // Equality must hold although the inner dictionary and the memory block now lie at other
    // addresses.
    EXPECT_EQ(dictionary_compare(src, copy), 0);

    // Freeing both leaves the referenced object alone.
    object_free(copy);
    // The copy was kept last and src before it, so freeing and popping in this order removes just
    // the entry that was freed.
    made_.pop_back();
    object_free(src);
    made_.pop_back();
    // Still zero after both dictionaries are gone; the free that follows is the test's own.
    EXPECT_EQ(g_plain_frees, 0);
    object_free(shared);
}

#if KIV_CHECKS
// A clone is no one else's while it is filled, so making one holds only
// its source (and, inside it, each dictionary being cloned in turn). Held
// too, the new dictionary was ordered against its source by address, and
// once nested in another dictionary against that one by nesting: a kept
// record cloned into an undo record that is later copied from the kept
// record again closed a cycle the thread checker reports.
TEST_F(DictUtil, ACloneHoldsOnlyTheDictionariesItCopiesFrom)
{
    t_dictionary *src = keep(dictionary_new());
    t_dictionary *inner = dictionary_new();
    // One probe sits in each dictionary, and inner is appended to src before src's own probe, so
    // the inner probe is cloned first.
    dictionary_appendobject(inner, sym("probe"), &lockprobe_new()->ob);
    dictionary_appenddictionary(src, sym("inner"), &inner->d_ob);
    dictionary_appendobject(src, sym("probe"), &lockprobe_new()->ob);
    g_held_at_clone.clear();
    t_dictionary *copy = keep(dictionary_clone(src));
    ASSERT_NE(copy, nullptr);
    // The first probe is cloned with src and inside it inner locked, the second after inner was
    // let go, with src alone. The new dictionaries' mutexes may appear in neither list.
    const std::vector<std::vector<const void *>> expected = {{src->d_mutex, inner->d_mutex}, {src->d_mutex}};
    EXPECT_EQ(g_held_at_clone, expected);
    // Once made it locks as any dictionary made to lock does.
    EXPECT_EQ(copy->d_locking, 1);
    // Checked before the transaction calls, because the lock query below is made with this mutex.
    ASSERT_NE(copy->d_mutex, nullptr);
    EXPECT_EQ(dictionary_transaction_lock(copy), 0);
    EXPECT_TRUE(lockrank_holds(copy->d_mutex));
    EXPECT_EQ(dictionary_transaction_unlock(copy), 0);
    EXPECT_EQ(keys_of(copy), keys_of(src));
}
#endif

// The key survives with an object atom whose pointer is null: one value that cannot be cloned
// neither fails the whole copy nor drops its entry.
TEST_F(DictUtil, AnObjectThatCannotBeClonedBecomesANullObjectAndIsLogged)
{
    SyslogCapture log;
    t_dictionary *src = keep(dictionary_new());
    dictionary_appendobject(src, sym("thing"), plain_new());
    t_dictionary *copy = keep(dictionary_clone(src));
    t_atom a;
    ASSERT_EQ(dictionary_getatom(copy, sym("thing"), &a), 0);
    EXPECT_EQ(a.a_type, A_OBJ);
    EXPECT_EQ(a.a_w.w_obj, nullptr);
    EXPECT_TRUE(log.contains("dictionary_clone_cb: non-clonable entity for key thing; class is du_plain"));

    t_dictionary *dst = keep(dictionary_new());
    // The destination is empty, so the key is missing there and a copy is tried. The message names
    // another callback than the clone's, so the earlier line in the same log cannot satisfy this
    // check.
    dictionary_copyunique(dst, src);
    EXPECT_TRUE(log.contains("dictionary_copyunique_cb: non-clonable entity for key thing; class is du_plain"));
}

TEST_F(DictUtil, TheCopyVariantsChooseTheirKeys)
{
    // Source and destination are built anew for each variant, since the calls change their
    // destination. The key b is in both with different values, 2 and 20, so its value tells
    // whether it was overwritten.
    auto source = [this] { return keep(parse("{ \"a\" : 1, \"b\" : 2 }")); };
    auto destination = [this] { return keep(parse("{ \"b\" : 20, \"c\" : 30 }")); };
    // Gives -1 when the key is missing, a value neither dictionary holds.
    auto value = [](t_dictionary *d, const char *key) {
        t_atom_long v = -1;
        dictionary_getlong(d, sym(key), &v);
        return v;
    };

    t_dictionary *dst = destination();
    // The destination comes first here; the other copy calls in this test take the source first.
    EXPECT_EQ(dictionary_copyunique(dst, source()), 0);
    EXPECT_EQ(keys_of(dst), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(value(dst, "b"), 20) << "copyunique copies only missing keys";

    dst = destination();
    // Only keys present on both sides are touched: b turns from 20 into 2, a is not added and c is
    // left.
    EXPECT_EQ(dictionary_copy_nonunique_to_existing(source(), dst), 0);
    EXPECT_EQ(keys_of(dst), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(value(dst, "b"), 2);

    dst = destination();
    EXPECT_EQ(dictionary_merge_to_existing(source(), dst), 0);
    // The overwritten b keeps its place at the front, and the new key a goes to the end.
    EXPECT_EQ(keys_of(dst), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(value(dst, "b"), 2);
    EXPECT_EQ(value(dst, "c"), 30);

    dst = destination();
    // The list of keys ends at the null pointer. The source has no zz, which is skipped without
    // failing the call, and b is not listed, so it keeps 20.
    t_symbol *some[] = {sym("a"), sym("zz"), nullptr};
    EXPECT_EQ(dictionary_copyentries(source(), dst, some), 0);
    EXPECT_EQ(keys_of(dst), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(value(dst, "b"), 20);

    // Refusals: onto itself, from or to nothing.
    EXPECT_EQ(dictionary_copy_to_existing(dst, dst), -1);
    EXPECT_EQ(dictionary_clone_to_existing(dst, dst), -1);
    EXPECT_EQ(dictionary_copy_nonunique_to_existing(nullptr, dst), -1);
    EXPECT_EQ(dictionary_merge_to_existing(dst, nullptr), -1);
    // Unlike the two calls above, copying onto itself is reported as success here.
    EXPECT_EQ(dictionary_copyunique(dst, dst), 0);
    EXPECT_EQ(dictionary_clone(nullptr), nullptr);
}

TEST_F(DictUtil, CloneToExistingReplacesEverythingAndTakesTheSlotCount)
{
    // The two slot counts differ, so 557 in the destination shows that it got a table of the
    // source's size and did not merely refill its own.
    t_dictionary *src = keep(dictionary_new_hashsize(557));
    dictionary_appendlong(src, sym("one"), 1);
    t_dictionary *dst = keep(dictionary_new_hashsize(59));
    dictionary_appendlong(dst, sym("old"), 0);
    ASSERT_EQ(dictionary_clone_to_existing(src, dst), 0);
    EXPECT_EQ(slots_of(dst), 557);
    EXPECT_EQ(keys_of(dst), (std::vector<std::string>{"one"}));
    dictionary_appendlong(dst, sym("two"), 2);
    EXPECT_EQ(dictionary_getentrycount(dst), 2) << "the new table works";

    // A read-only destination stays read-only.
    t_dictionary *ro = keep(parse("{ \"z\" : 0 }"));
    // src locks and ro does not; the contents are replaced but the destination's mode is its own.
    ASSERT_EQ(dictionary_clone_to_existing(src, ro), 0);
    EXPECT_EQ(ro->d_locking, 0);
    EXPECT_EQ(keys_of(ro), (std::vector<std::string>{"one"}));
}

// Copies of a shared read-only dictionary hold its mutex, so a converting
// fetch on another thread never frees a string object while it is copied.
TEST_F(DictUtil, CopiesOfAReadOnlyDictionaryRaceConvertingFetches)
{
    // A converting fetch uses up the string objects it finds, so each round parses a new
    // dictionary to give the two threads something to collide on. Fifty rounds make an unlucky
    // interleaving likelier.
    for (int round = 0; round < 50; ++round) {
        t_dictionary *src = parse("{ \"a\" : \"x\", \"b\" : [ \"y\", \"z\" ], \"c\" : \"w\" }");
        // Holds the fetcher back until the main thread is about to clone, so that the time spent
        // starting a thread does not keep the two apart.
        std::atomic<bool> go{false};
        std::thread fetcher([&] {
            while (!go.load())
                std::this_thread::yield();
            for (const char *key : {"a", "b", "c"}) {
                long ac = 0;
                t_atom *av = nullptr;
                dictionary_getatoms(src, sym(key), &ac, &av);
            }
        });
        go.store(true);
        t_dictionary *copy = dictionary_clone(src);
        // Joined before the comparison, so that nobody else touches src from here on. Whether a
        // string was copied before or after its conversion does not matter, since a string equals
        // the symbol of its text.
        fetcher.join();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(dictionary_compare(src, copy), 0);
        object_free(copy);
        object_free(src);
    }
}

// ---- comparing ----------------------------------------------------------------------------

TEST_F(DictUtil, EqualityIsByKeySetNotByOrderOrHashSize)
{
    // Five keys in three slots must share some of them, while 557 slots spread them widely; a
    // comparison that walked the tables side by side would fail here.
    t_dictionary *a = keep(dictionary_new_hashsize(3));
    t_dictionary *b = keep(dictionary_new_hashsize(557));
    for (const char *key : {"k1", "k2", "k3", "k4", "k5"})
        dictionary_appendsym(a, sym(key), sym(key));
    for (const char *key : {"k5", "k3", "k1", "k2", "k4"})
        dictionary_appendsym(b, sym(key), sym(key));
    EXPECT_EQ(dictionary_compare(a, b), 0);
    EXPECT_EQ(dictionary_compare(a, keep(dictionary_clone(a))), 0);

    // Appending under a key already there replaces its value, so b still has five entries and
    // differs in the value alone.
    dictionary_appendsym(b, sym("k4"), sym("other"));
    EXPECT_EQ(dictionary_compare(a, b), 1) << "a different value";
    dictionary_appendsym(b, sym("k4"), sym("k4"));
    dictionary_appendlong(b, sym("k6"), 6);
    EXPECT_EQ(dictionary_compare(a, b), 1) << "an extra key";
    dictionary_deleteentry(b, sym("k6"));
    dictionary_deleteentry(b, sym("k5"));
    // Both have five entries again, but b has k9 in place of k5. It carries the value k5 had, so
    // only a lookup by key can tell them apart.
    dictionary_appendsym(b, sym("k9"), sym("k5"));
    EXPECT_EQ(dictionary_compare(a, b), 1) << "same count, other key";

    // A string value equals the symbol of its text.
    t_dictionary *s1 = keep(parse("{ \"t\" : \"hi\", \"n\" : { \"v\" : [ 1, 2.5 ] } }"));
    t_dictionary *s2 = keep(dictionary_new());
    t_dictionary *n = dictionary_new();
    t_atom v[2] = {along(1), afloat(2.5)};
    dictionary_appendatoms(n, sym("v"), 2, v);
    dictionary_appenddictionary(s2, sym("n"), &n->d_ob);
    dictionary_appendsym(s2, sym("t"), sym("hi"));
    EXPECT_EQ(dictionary_compare(s1, s2), 0);
    EXPECT_EQ(dictionary_compare(s1, nullptr), 1);
}

// Each dictionary refers to itself under the same key. Comparing two such dictionaries gives
// different instead of descending for ever, though their shapes match; one compared with itself is
// equal.
TEST_F(DictUtil, DictionariesThatHoldThemselvesCompareWithoutEndlessRecursion)
{
    t_dictionary *a = keep(dictionary_new());
    t_dictionary *b = keep(dictionary_new());
    // Held as a reference, so that freeing the dictionary does not lead back to freeing itself.
    dictionary_appendobject_flags(a, sym("self"), &a->d_ob, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendobject_flags(b, sym("self"), &b->d_ob, DICTIONARY_FLAG_REFERENCE);
    EXPECT_EQ(dictionary_compare(a, b), 1);
    EXPECT_EQ(dictionary_compare(a, a), 0);
    ConsoleSink sink;
    // Asks for recursion into a dictionary that holds itself; the call has to return at all, and
    // what it posts is left open.
    EXPECT_EQ(dictionary_dump(a, 1, 0), 0);
    EXPECT_FALSE(sink.texts().empty());
}

TEST_F(DictUtil, AtomListsCompareByTypeAndValue)
{
    t_object *p1 = plain_new();
    t_object *p2 = plain_new();
    t_string *s1 = string_new("same");
    t_string *s2 = string_new("same");
    t_string *s3 = string_new("other");
    t_atomarray *x1 = atomarray_new(0, nullptr);
    t_atomarray *x2 = atomarray_new(0, nullptr);
    t_atom one = along(1);
    atomarray_appendatom(x1, &one);
    atomarray_appendatom(x2, &one);
    t_atom semi;
    semi.a_type = A_SEMI;
    semi.a_w.w_long = 0;
    // In the expected column 0 means equal and 1 different. 1.0000001 is 1e-7 away from 1, less
    // than the step between floats just above 1 (about 1.19e-7), while 1.001 is far outside it;
    // 1e-46 lies under the smallest positive float, about 1.4e-45. Infinity needs care because its
    // difference with itself is NaN.
    const struct {
        t_atom a, b;
        long expected;
        const char *what;
    } cases[] = {
        {afloat(1.0), afloat(1.0000001), 0, "within single precision"},
        {afloat(1.0), afloat(1.001), 1, "beyond it"},
        {afloat(0.0), afloat(1e-46), 0, "below the smallest float"},
        {afloat(NAN), afloat(NAN), 1, "NaN"},
        {afloat(INFINITY), afloat(INFINITY), 0, "infinity"},
        {along(3), along(3), 0, "integers"},
        {along(3), afloat(3.0), 1, "types differ"},
        {asym("a"), asym("a"), 0, "symbols"},
        {semi, semi, 1, "semicolons never equal"},
        {aobj(p1), aobj(p2), 0, "other classes are equal"},
        {aobj(p1), aobj(nullptr), 1, "one null"},
        {aobj(nullptr), aobj(nullptr), 0, "both null"},
        {aobj(s1), aobj(s2), 0, "string texts"},
        {aobj(s1), aobj(s3), 1, "string texts differ"},
        {aobj(x1), aobj(x2), 0, "atom arrays"},
        {aobj(x1), aobj(s1), 1, "classes differ"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dictionary_atoms_compare(1, &c.a, 1, &c.b), c.expected) << c.what;
    // The same array serves both sides, so the first atoms agree and the length alone makes the
    // lists differ.
    t_atom two[2] = {along(1), along(2)};
    EXPECT_EQ(dictionary_atoms_compare(2, two, 1, two), 1);
    EXPECT_EQ(dictionary_atoms_compare(0, nullptr, 0, nullptr), 0);
    // The table holds pointers without owning them, so the objects are freed only after the last
    // comparison.
    for (t_object *x : {p1, p2, &s1->ob, &s2->ob, &s3->ob, &x1->ob, &x2->ob})
        object_free(x);
}

// ---- posting ------------------------------------------------------------------------------

TEST_F(DictUtil, DumpPostsEveryEntryAndRecursesWhenAsked)
{
    t_dictionary *d = keep(dictionary_new());
    dictionary_appendlong(d, sym("n"), 7);
    dictionary_appendstring(d, sym("s"), "text");
    dictionary_appendstring(d, sym("e"), "");
    t_dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, sym("x"), sym("y"));
    t_dictionary *deep = dictionary_new();
    dictionary_appendlong(deep, sym("z"), 1);
    // The list takes deep over, as inner does the list and d does inner, so keeping d is enough to
    // free them all.
    t_atom list[2] = {along(3), aobj(deep)};
    dictionary_appendatoms(inner, sym("l"), 2, list);
    dictionary_appenddictionary(d, sym("in"), &inner->d_ob);
    {
        ConsoleSink sink;
        // The second argument asks for recursion and the third sends the lines to the system log
        // instead of the console. With both zero the nested dictionary is one line, and its
        // contents are not shown.
        EXPECT_EQ(dictionary_dump(d, 0, 0), 0);
        EXPECT_EQ(sink.texts(), (std::vector<std::string>{
                                    "key: n, type 1, value 7",
                                    "key: s, type 4, value string: text",
                                    "key: e, type 4, value string: (empty)",
                                    "key: in, type 4, value dictionary",
                                }));
    }
    SyslogCapture log;
    EXPECT_EQ(dictionary_dump(d, 1, 1), 0);
    // Contents follow the line of their entry, depth first, between begin and end marks, and list
    // items are numbered from 0. The last two end marks close deep and then inner. Lines in the
    // system log carry their own newline.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "key: n, type 1, value 7\n",
                               "key: s, type 4, value string: text\n",
                               "key: e, type 4, value string: (empty)\n",
                               "key: in, type 4, value dictionary\n",
                               "--begin--\n",
                               "key: x, type 3, value y\n",
                               "key: l, type 4, value atomarray\n",
                               "-> atomarray (2 items)\n",
                               "0: 3\n",
                               "1: dictionary\n",
                               "--begin--\n",
                               "key: z, type 1, value 1\n",
                               "--end--\n",
                               "--end--\n",
                           }));
    EXPECT_EQ(dictionary_dump(nullptr, 0, 0), -1);
}

// ---- text forms ---------------------------------------------------------------------------

TEST_F(DictUtil, AttributeStyleTextBecomesEntries)
{
    t_dictionary *d = keep(dictionary_fromtext("@size 10 20 @name foo @none @one 1.5"));
    ASSERT_NE(d, nullptr);
    // A name with no values after it makes no entry, so none is missing from the keys.
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"size", "name", "one"}));
    t_object *array = nullptr;
    // Several values after a name are stored together as one atom array; a single one, as for
    // name, can be fetched directly.
    ASSERT_EQ(dictionary_getatomarray(d, sym("size"), &array), 0);
    long ac = 0;
    t_atom *av = nullptr;
    dictionary_getatoms(d, sym("size"), &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(av), 10);
    EXPECT_EQ(atom_getlong(av + 1), 20);
    t_symbol *name = nullptr;
    EXPECT_EQ(dictionary_getsym(d, sym("name"), &name), 0);
    EXPECT_EQ(name, sym("foo"));

    // Words before the first @ name belong to no key and are dropped. The result is an empty
    // dictionary, not null, and the same goes for a null text.
    EXPECT_EQ(dictionary_getentrycount(keep(dictionary_fromtext("no names here 1 2"))), 0);
    EXPECT_EQ(dictionary_getentrycount(keep(dictionary_fromtext(nullptr))), 0);

    // The quotes keep a b together as one symbol; unquoted it would be two values.
    d = keep(dictionary_sprintf("@%s %d @label \"%s\"", "width", 42, "a b"));
    t_atom_long width = 0;
    EXPECT_EQ(dictionary_getlong(d, sym("width"), &width), 0);
    EXPECT_EQ(width, 42);
    EXPECT_EQ(dictionary_getsym(d, sym("label"), &name), 0);
    EXPECT_EQ(name, sym("a b"));

    // Formatted text is cut at 4,095 bytes.
    std::string longtext(5000, 'x');
    d = keep(dictionary_sprintf("@long %s", longtext.c_str()));
    EXPECT_EQ(dictionary_getsym(d, sym("long"), &name), 0);
    // Of the 4,095 bytes kept, six are the characters "@long ", which leaves 4,089 of the 5,000
    // x's.
    EXPECT_EQ(std::strlen(name->s_name), static_cast<size_t>(DICTIONARY_SPRINTF_SIZE - 1 - 6));
}

TEST_F(DictUtil, BlobsCarryAWholeDictionaryAndABadTextChangesNothing)
{
    t_dictionary *d = keep(parse("{ \"a\" : 1, \"b\" : [ 1, \"two\" ], \"c\" : { \"d\" : 2.5 } }"));
    t_handle blob = nullptr;
    ASSERT_EQ(dictionary_serializeblob(d, &blob), 0);
    ASSERT_NE(blob, nullptr);
    t_dictionary *back = keep(dictionary_new());
    // An entry that must be gone afterwards: reading a blob replaces the contents and does not
    // merge into them.
    dictionary_appendlong(back, sym("old"), 1);
    // Noted beforehand, so that the check can tell the same mutex from a newly made one.
    t_systhread_mutex mutex = back->d_mutex;
    EXPECT_EQ(dictionary_deserializeblob(back, 0, *blob), 0);
    EXPECT_EQ(dictionary_compare(d, back), 0);
    EXPECT_EQ(keys_of(back), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(back->d_mutex, mutex) << "the dictionary keeps its mutex";
    EXPECT_EQ(back->d_locking, 1) << "and its mode";
    dictionary_appendlong(back, sym("more"), 3);
    EXPECT_EQ(dictionary_getentrycount(back), 4);
    // The handle belongs to the caller, and the dictionary read from it does not depend on it any
    // longer.
    sysmem_freehandle(blob);

    EXPECT_EQ(dictionary_deserializeblob(back, 0, "{ \"broken\" : "), -1);
    // Three entries from the blob and the one appended since: the failed read has removed nothing.
    EXPECT_EQ(dictionary_getentrycount(back), 4);
    EXPECT_EQ(dictionary_deserializeblob(back, 0, "[ 1, 2 ]"), -1) << "an array is no dictionary";
    EXPECT_EQ(dictionary_getentrycount(back), 4);
    EXPECT_EQ(dictionary_serializeblob(nullptr, &blob), -1);
    EXPECT_EQ(dictionary_serializeblob(d, nullptr), -1);
}

TEST_F(DictUtil, TheDictionaryClassAnswersTheUtilityMessages)
{
    t_dictionary *d = keep(parse("{ \"a\" : 1, \"b\" : 2 }"));
    auto *clone = reinterpret_cast<t_dictionary *>(object_clone(&d->d_ob));
    ASSERT_NE(clone, nullptr);
    keep(clone);
    EXPECT_EQ(dictionary_compare(d, clone), 0);
    auto *copy = static_cast<t_dictionary *>(object_method(d, sym("newcopy")));
    ASSERT_NE(copy, nullptr);
    keep(copy);
    // A message's result comes back as a pointer, so the comparison's 0 for equal is read by
    // turning it into an integer of that size.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(d, sym("compare"), copy)), 0);
    t_dictionary *other = keep(parse("{ \"c\" : 3 }"));
    // The receiver is the destination here, so other keeps c in front and gains a and b from d.
    object_method(other, sym("copyunique"), d);
    EXPECT_EQ(keys_of(other), (std::vector<std::string>{"c", "a", "b"}));
}

}  // namespace
