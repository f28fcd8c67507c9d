// Objects and the obex: allocation (header, zeroing, box bindings, the too
// early message), creation by name (typed, direct, through a creation
// dictionary), freeing (order of free methods, retain count, the seams, bad
// pointers), the obex in each place a class can keep it, cloning, values,
// references, symobjects, mutex objects, box messages and start-up.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/hashtab_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::ConsoleSink;
using kivtest::SyslogCapture;

// An instance: header, then its own obex pointer (for classes that keep it
// inside), then a value.
struct Thing {
    // The header must come first: the tests cast freely between a Thing and its t_object.
    t_object ob;
    // Used when the class gives offsetof(Thing, obex) as its obex offset. With other offsets it
    // stays null, like the rest of the zeroed body.
    t_hashtab *obex;
    t_atom_long value;
};

// Written by the free methods below, in the order they run. SetUp empties it before each test.
std::vector<std::string> g_log;

void note(const std::string &what) { g_log.push_back(what); }

// Names the class of the object being freed, not the class that declared this method. Run for an
// instance of a subclass ot_sub, it logs "base ot_sub".
void free_base(t_object *x) { note("base " + std::string(object_classname(x)->s_name)); }
void free_sub(t_object *) { note("sub"); }
// Asks from inside the free method, the one moment at which the mark must be seen.
void free_checks_freemap(t_object *x) { note(object_isbeingfreed(x) ? "being freed" : "not marked"); }

// Classes a test made and did not register; freed after the test.
std::vector<t_kivclass *> g_classes;

// The offset says where instances keep their obex: a positive one names a place in the instance, 0
// leaves it to a container made when needed, and -1 means there is none. The class joins
// g_classes, so TearDown frees it unless the test registers it.
t_kivclass *make_class(const char *name, method freefun = nullptr, long offset = 0, long size = sizeof(Thing))
{
    t_kivclass *c = class_new(name, nullptr, freefun, size, nullptr, 0);
    // Must be set before the first instance is made, because allocation reads it to decide whether
    // to make an obex.
    c->c_obexoffset = offset;
    g_classes.push_back(c);
    return c;
}

// Allocates without running a new method, so value is 0 and the test fills in what it needs.
Thing *make(t_kivclass *c) { return static_cast<Thing *>(object_alloc(c)); }

// Gives each test an empty log and a ready object maker, and afterwards undoes the global state
// the test may have left: the seams and the classes.
class ObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Creation by name goes through the object maker, so it has to be there before any test
        // body runs.
        objectmaker_init();
        g_log.clear();
    }
    void TearDown() override
    {
        // The seam tables are local variables of the tests, so none may stay installed once its
        // test has returned.
        object_set_seams(nullptr);
        for (t_kivclass *c : g_classes) {
            // A class without a namespace was never registered and still belongs to the test.
            // Registered ones stay in the class registry and must not be freed here.
            if (class_namespace(c) == ps_)
                class_free(c);
        }
        g_classes.clear();
    }
};

// ---- Allocation --------------------------------------------------------------

TEST_F(ObjectTest, AllocSetsTheHeaderAndZeroesTheBody)
{
    t_kivclass *c = make_class("ot_alloc");
    Thing *x = make(c);
    ASSERT_NE(x, nullptr);
    // The object points one entry past the start of its class's message list, so the list's first
    // entry lies just before the place o_messlist points to.
    EXPECT_EQ(x->ob.o_messlist, c->c_messlist + 1);
    EXPECT_EQ(x->ob.o_magic, KIV_OBJECT_MAGIC);
    EXPECT_EQ(x->ob.o_inlet, nullptr);
    EXPECT_EQ(x->ob.o_outlet, nullptr);
    EXPECT_EQ(x->obex, nullptr);
    EXPECT_EQ(x->value, 0);
    EXPECT_EQ(object_class(x), c);
    EXPECT_EQ(object_classname(x), gensym("ot_alloc"));
    EXPECT_EQ(object_isnogood(x), 0);
    freeobject(&x->ob);
    // A null class and a class with instance size 0 both give null instead of an object.
    EXPECT_EQ(object_alloc(nullptr), nullptr);
    EXPECT_EQ(object_alloc(make_class("ot_size0", nullptr, 0, 0)), nullptr);
    // A class declaring less than a header still gets a whole one.
    auto *small = static_cast<t_object *>(object_alloc(make_class("ot_small", nullptr, 0, 8)));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->o_outlet, nullptr);
    freeobject(small);
}

TEST_F(ObjectTest, AllocBeforeStartUpSaysSoOnTheSystemLog)
{
    SyslogCapture log;
    t_kivclass *c = make_class("ot_early");
    // Makes the kernel look as if it had not started. The allocation still succeeds; the log line
    // is all that differs.
    obex_test_setflags(false, false);
    Thing *x = make(c);
    // Put back before the assertion, which would leave the test on failure and keep the flags down
    // for all later tests.
    obex_test_setflags(true, true);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"trying to do this too early"}));
    freeobject(&x->ob);
}

// A new box object finds its patcher and box through the global bindings of "#P" and "#B". The box
// is taken over if the fresh mark is set, and making the object clears that mark. A user-interface
// class learns no box here, even with the mark set.
TEST_F(ObjectTest, BoxObjectsLearnTheirPatcherAndBox)
{
    t_kivclass *box = make_class("ot_boxclass");
    box->c_flags |= KIV_CLASS_FLAG_BOX;
    t_kivclass *ui = make_class("ot_uiclass");
    ui->c_flags |= KIV_CLASS_FLAG_BOX | KIV_CLASS_FLAG_UI;
    t_object *patcher = symobject_new(gensym("patcher"));
    t_object *thebox = symobject_new(gensym("box"));
    gensym("#P")->s_thing = patcher;
    gensym("#B")->s_thing = thebox;
    gensym("##fresh_#B##")->s_thing = patcher;  // any non-null value
    Thing *x = make(box);
    EXPECT_EQ(gensym("##fresh_#B##")->s_thing, nullptr);
    // Set again, so that y's missing box is due to its class and not to a mark already used up.
    gensym("##fresh_#B##")->s_thing = patcher;
    Thing *y = make(ui);
    // The mark was set just before y was made, so z finding no box shows that y cleared it
    // although y took no box itself.
    Thing *z = make(box);  // no fresh box any more
    // These bindings are global. Left in place, they would be picked up by box objects made in
    // later tests.
    gensym("#P")->s_thing = nullptr;
    gensym("#B")->s_thing = nullptr;
    t_object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("#P"), &found), 0);
    EXPECT_EQ(found, patcher);
    EXPECT_EQ(object_obex_lookup(x, gensym("#B"), &found), 0);
    EXPECT_EQ(found, thebox);
    // The answer is 0 with a null value: the obex is there and its box slot is empty.
    EXPECT_EQ(object_obex_lookup(y, gensym("#B"), &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(object_obex_lookup(z, gensym("#B"), &found), 0);
    EXPECT_EQ(found, nullptr);
    // The obex only points at patcher and box; freeing it leaves them.
    for (Thing *t : {x, y, z})
        freeobject(&t->ob);
    EXPECT_EQ(object_isnogood(patcher), 0);
    freeobject(patcher);
    freeobject(thebox);
}

// ---- The obex -------------------------------------------------------------------

TEST_F(ObjectTest, ObexAtAPositiveOffsetIsMadeWithTheObject)
{
    // With a positive offset the obex exists from allocation on; no store is needed to bring it
    // about.
    t_kivclass *c = make_class("ot_offset", nullptr, offsetof(Thing, obex));
    Thing *x = make(c);
    ASSERT_NE(x->obex, nullptr);
    EXPECT_EQ(object_obex_get(x), x->obex);
    EXPECT_EQ(x->obex->slotcount, 7);
    obex_fields *f = object_obex_fields(x);
    ASSERT_NE(f, nullptr);
    // The count starts at 1 for the object itself, so a single free is enough for an object nobody
    // has retained.
    EXPECT_EQ(f->retain, 1);
    EXPECT_EQ(f->notify, obex_notify_unknown());
    EXPECT_EQ(f->flags, 0);
    freeobject(&x->ob);
}

// The kernel's obex keeps its fields in the table's own block; obex_free
// also takes a table whose extension is a block of its own, or none, and
// frees exactly what is separate (the sanitizer build checks both).
TEST_F(ObjectTest, ObexFreeReleasesTheFieldsWhereverTheyLie)
{
    Thing *x = make(make_class("ot_obexblock", nullptr, offsetof(Thing, obex)));
    obex_fields *f = object_obex_fields(x);
    ASSERT_NE(f, nullptr);
    // The obex fields share the table's allocation, so they must not be freed as a block of their
    // own.
    EXPECT_TRUE(hashtab_in_block(x->obex, f));
    EXPECT_FALSE(hashtab_in_block(x->obex, &x->obex->extension)) << "the table itself is not the room";
    // Stores and reads back an entry, to show that the table works as usual with the fields lying
    // in its block.
    EXPECT_EQ(object_obex_storelong(x, gensym("ot_n"), 5), 0);
    t_atom_long n = 0;
    EXPECT_EQ(object_obex_lookuplong(x, gensym("ot_n"), &n), 0);
    EXPECT_EQ(n, 5);
    freeobject(&x->ob);

    t_hashtab *apart = hashtab_new(7);
    ASSERT_NE(apart, nullptr);
    // Here the fields are a separate allocation. obex_free releases both it and the table, so the
    // test frees neither.
    apart->extension = sysmem_newptrclear(sizeof(obex_fields));
    EXPECT_FALSE(hashtab_in_block(apart, apart->extension));
    obex_free(apart);
    t_hashtab *none = hashtab_new(0);
    ASSERT_NE(none, nullptr);
    obex_free(none);
}

// Freeing an obex frees what it owns whether the table is plain or not; a
// table someone registered is not plain and still leaves the registry, and
// its clients still hear it go.
TEST_F(ObjectTest, AnObexFreesWhatItOwnsAndARegisteredOneLeavesTheRegistry)
{
    t_kivclass *kid = make_class("ot_obexkid", dispatch_as_method(free_base));
    t_kivclass *c = make_class("ot_obexowner", nullptr, offsetof(Thing, obex));
    // The same steps with and without registration; apart from object_isplain the outcome must be
    // identical.
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered table" : "plain table");
        g_log.clear();
        Thing *x = make(c);
        // The obex owns what is stored in it, so the kid is never freed by the test itself.
        ASSERT_EQ(object_obex_store(x, gensym("ot_kid"), &make(kid)->ob), 0);
        t_symbol *name = gensym("ot_obex_table");
        if (registered) {
            // Getting the same pointer back means that the table itself was registered and not
            // some other object already holding the name.
            ASSERT_EQ(object_register(gensym("nobox"), name, x->obex), x->obex);
        }
        EXPECT_EQ(object_isplain(&x->obex->ob), !registered);
        freeobject(&x->ob);
        // Exactly one entry: the kid is freed, and freed once, whichever way the table goes.
        EXPECT_EQ(g_log, std::vector<std::string>{"base ot_obexkid"});
        // This tells something in the registered pass, where the name did lead to the table before
        // the free.
        EXPECT_EQ(object_findregistered(gensym("nobox"), name), nullptr);
    }
}

TEST_F(ObjectTest, SmallHeaderObjectKeepsItsObexAtItsOffset)
{
    t_kivclass *kid = make_class("ot_smallkid", dispatch_as_method(free_base));
    t_kivclass *c = make_class("ot_smalloffset", nullptr, offsetof(Thing, obex));
    // Such an object has no room for a container, but a positive offset still gives it an obex in
    // its own body. The same mark with offset 0 leaves it without one, as a later test shows.
    c->c_tiny = 1;
    Thing *x = make(c);
    ASSERT_NE(x->obex, nullptr);
    EXPECT_EQ(object_obex_store(x, gensym("k"), &make(kid)->ob), 0);
    g_log.clear();
    freeobject(&x->ob);  // the obex and its value go with it
    EXPECT_EQ(g_log, std::vector<std::string>{"base ot_smallkid"});
}

TEST_F(ObjectTest, ObjectWithoutInletsKeepsItsObexInAContainer)
{
    t_kivclass *c = make_class("ot_container");
    Thing *x = make(c);
    t_object *found = nullptr;
    // Looking something up must not create an obex: the answer is -1 and there is still none
    // afterwards. The first store makes it.
    EXPECT_EQ(object_obex_lookup(x, gensym("k"), &found), -1);
    EXPECT_EQ(object_obex_get(x), nullptr);
    t_object *value = symobject_new(gensym("v"));
    EXPECT_EQ(object_obex_store(x, gensym("k"), value), 0);
    ASSERT_NE(x->ob.o_inlet, nullptr);
    // For an object without inlets the inlet field holds the container, an object of its own that
    // points back to its owner.
    auto *head = reinterpret_cast<t_object *>(x->ob.o_inlet);
    EXPECT_EQ(object_classname(head), gensym("obex_container"));
    EXPECT_EQ(reinterpret_cast<obex_container *>(head)->owner, &x->ob);
    EXPECT_EQ(object_obex_lookup(x, gensym("k"), &found), 0);
    EXPECT_EQ(found, value);
    // An obex but no box: 0 and null, not -1.
    EXPECT_EQ(object_obex_lookup(x, gensym("#B"), &found), 0);
    EXPECT_EQ(found, nullptr);
    freeobject(&x->ob);  // container, obex and value go with it
}

TEST_F(ObjectTest, ObjectsThatCannotHaveAnObexKeepNothing)
{
    // Three reasons for having no obex: a small header with no offset, an offset of -1, and an
    // offset beyond the end of the instance.
    t_kivclass *tiny = make_class("ot_tiny");
    tiny->c_tiny = 1;
    t_kivclass *none = make_class("ot_noobex", nullptr, -1);
    t_kivclass *outside = make_class("ot_outside", nullptr, 4096);  // past the instance
    for (t_kivclass *c : {tiny, none, outside}) {
        SCOPED_TRACE(c->c_sym->s_name);
        Thing *x = make(c);
        // Starts as a non-null value, so that finding null afterwards proves the failed lookup
        // wrote to it.
        t_object *found = reinterpret_cast<t_object *>(1);
        EXPECT_EQ(object_obex_store(x, gensym("k"), nullptr), -1);
        EXPECT_EQ(object_obex_lookup(x, gensym("#B"), &found), -1);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(object_obex_enforce(x), nullptr);
        EXPECT_EQ(object_obex_set(x, nullptr), -1);
        EXPECT_EQ(object_obex_needsschedpurge_set(x, 1), -1);
        freeobject(&x->ob);
    }
    // A null object is refused even when there is no place to write the result.
    EXPECT_EQ(object_obex_lookup(nullptr, gensym("k"), nullptr), -1);
}

TEST_F(ObjectTest, FastSlotsAndPlainValues)
{
    // The test covers three kinds of entry: "#P" has just a slot, "attributes" has a slot and a
    // table entry, and other names have just a table entry.
    Thing *x = make(make_class("ot_slots", nullptr, offsetof(Thing, obex)));
    t_object *patcher = symobject_new(gensym("p"));
    EXPECT_EQ(object_obex_store(x, gensym("#P"), patcher), 0);
    EXPECT_EQ(hashtab_getsize(x->obex), 0);  // "#P" lives in its slot only
    t_object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, gensym("#P"), &found), 0);
    EXPECT_EQ(found, patcher);
    // Stored under "attributes" it belongs to the obex, which is why it is not freed below as kept
    // and patcher are.
    t_hashtab *attrs = hashtab_new(0);
    EXPECT_EQ(object_obex_store(x, gensym("attributes"), &attrs->ob), 0);
    EXPECT_EQ(hashtab_getsize(x->obex), 1);  // slot and table
    EXPECT_EQ(object_obex_fields(x)->attributes, &attrs->ob);
    // Plain values are stored without an object around them and read back by the matching lookup;
    // a negative number survives.
    EXPECT_EQ(object_obex_storelong(x, gensym("n"), -5), 0);
    EXPECT_EQ(object_obex_storesym(x, gensym("s"), gensym("text")), 0);
    t_atom_long n = 0;
    t_symbol *s = nullptr;
    EXPECT_EQ(object_obex_lookuplong(x, gensym("n"), &n), 0);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(object_obex_lookupsym(x, gensym("s"), &s), 0);
    EXPECT_EQ(s, gensym("text"));
    t_object *kept = symobject_new(gensym("kept"));
    object_obex_store(x, gensym("kept"), kept);
    // Chucking takes the entry out and leaves the object alone, so the test owns it again. A
    // second try finds nothing and gives -1.
    EXPECT_EQ(object_obex_chuck(x, gensym("kept")), 0);
    EXPECT_EQ(object_obex_lookup(x, gensym("kept"), &found), -1);
    EXPECT_EQ(object_obex_chuck(x, gensym("kept")), -1);
    freeobject(&x->ob);
    // Neither object went with x: kept was chucked, and the "#P" slot merely points.
    EXPECT_EQ(object_isnogood(kept), 0);
    EXPECT_EQ(object_isnogood(patcher), 0);
    freeobject(kept);
    freeobject(patcher);
}

// The "time" slot answers alike before and after the record holding it is
// made: a lookup of an unset time is found and null, a stored one is in
// the slot and the table, a chucked one in neither. A store that cannot
// make the record fails whole: the table does not take the value either.
TEST_F(ObjectTest, TheTimeSlotAnswersAlikeWhereverItLies)
{
    kivtest::SyslogCapture log;
    t_kivclass *c = make_class("ot_timeslot", nullptr, offsetof(Thing, obex));
    t_symbol *key = gensym("time");
    t_object *time = symobject_new(gensym("t"));
    // Begins as the object itself, so the null found below must have been written by the lookup.
    t_object *found = time;
    Thing *x = make(c);
    object_obex_enforce(x);
    EXPECT_EQ(object_obex_lookup(x, key, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(object_obex_chuck(x, key), -1);
    // Makes the next allocation fail, the one the store needs for the record. Passing 0 afterwards
    // switches this off again before anything else allocates.
    sysmem_test_failnth(1);
    EXPECT_EQ(object_obex_store(x, key, time), -1);
    sysmem_test_failnth(0);
    // If the value had gone into the table before the record was made, the size would be 1 here
    // and slot and table would disagree.
    EXPECT_EQ(hashtab_getsize(x->obex), 0);
    EXPECT_EQ(object_obex_lookup(x, key, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(object_obex_store(x, key, time), 0);
    EXPECT_EQ(hashtab_getsize(x->obex), 1);
    EXPECT_EQ(object_obex_lookup(x, key, &found), 0);
    EXPECT_EQ(found, time);
    EXPECT_EQ(object_obex_chuck(x, key), 0);
    EXPECT_EQ(hashtab_getsize(x->obex), 0);
    EXPECT_EQ(object_obex_lookup(x, key, &found), 0);
    EXPECT_EQ(found, nullptr);
    // The time was chucked before this, so freeing the owner must leave it alive.
    freeobject(&x->ob);
    EXPECT_EQ(object_isnogood(time), 0);
    freeobject(time);
}

// The style inheritance record lives in a slot of its own, outside the
// table, and the slot owns it as a table entry owns its value: a record
// stored over another frees the other, the same record stored again stays,
// a chucked one is let go unfreed, and the owner's end frees the last.
TEST_F(ObjectTest, TheInheritanceSlotOwnsItsRecordAsATableEntryWould)
{
    // Its free method logs, so each entry in g_log means that one record was freed.
    t_kivclass *record = make_class("ot_inheritrecord", dispatch_as_method(free_base));
    t_kivclass *owner = make_class("ot_inheritowner", nullptr, offsetof(Thing, obex));
    t_symbol *key = gensym("inheritab");
    Thing *x = make(owner);
    Thing *first = make(record);
    ASSERT_EQ(object_obex_store(x, key, &first->ob), 0);
    EXPECT_EQ(hashtab_getsize(x->obex), 0);
    t_object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, key, &found), 0);
    EXPECT_EQ(found, &first->ob);
    // Storing the same record must not be treated as a replacement: freeing the old value would
    // free the one just stored.
    EXPECT_EQ(object_obex_store(x, key, &first->ob), 0);
    EXPECT_TRUE(g_log.empty()) << "stored again, the record stays";
    Thing *second = make(record);
    // The new record takes the slot and the first is freed at once, which gives the single log
    // entry.
    ASSERT_EQ(object_obex_store(x, key, &second->ob), 0);
    EXPECT_EQ(g_log, std::vector<std::string>{"base ot_inheritrecord"});
    EXPECT_EQ(object_obex_lookup(x, key, &found), 0);
    EXPECT_EQ(found, &second->ob);
    g_log.clear();
    EXPECT_EQ(object_obex_chuck(x, key), 0);
    EXPECT_EQ(object_obex_lookup(x, key, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(g_log.empty()) << "a chucked record is not freed";
    EXPECT_EQ(object_isnogood(&second->ob), 0);
    // Put back after the chuck, so that it is owned again when x ends. That is why the test does
    // not free it itself.
    ASSERT_EQ(object_obex_store(x, key, &second->ob), 0);
    freeobject(&x->ob);
    EXPECT_EQ(g_log, std::vector<std::string>{"base ot_inheritrecord"});
}

// An obex may be set once. Replacing it would lose the entries of the first, so a second one is
// refused with -1 and a console message.
TEST_F(ObjectTest, SneakySetRefusesASecondObex)
{
    ConsoleSink sink;
    Thing *x = make(make_class("ot_sneaky"));
    // Null is accepted and does nothing; in particular it makes no container.
    EXPECT_EQ(object_obex_set_sneaky(x, nullptr), 0);
    EXPECT_EQ(x->ob.o_inlet, nullptr);
    t_hashtab *obex = object_obex_enforce(x);
    ASSERT_NE(obex, nullptr);
    // Asking again gives the table already there, so enforcing is harmless to repeat.
    EXPECT_EQ(object_obex_enforce(x), obex);
    t_hashtab *other = hashtab_new(0);
    EXPECT_EQ(object_obex_set_sneaky(x, other), -1);
    EXPECT_EQ(sink.texts(),
              (std::vector<std::string>{"object_obex_set_sneaky: already existing outlet object hashtab for ot_sneaky"}));
    EXPECT_EQ(object_obex_get(x), obex);
    // The refused table was not taken over and still belongs to the test.
    freeobject(&other->ob);
    freeobject(&x->ob);
}

TEST_F(ObjectTest, DumpoutWithoutAnOutletGivesTheLookupResult)
{
    Thing *x = make(make_class("ot_dumpout", nullptr, offsetof(Thing, obex)));
    // No outlet was ever stored in the obex, so the failed lookup's -1 is what the caller gets.
    EXPECT_EQ(object_obex_dumpout(x, gensym("m"), 0, nullptr), -1);
    freeobject(&x->ob);
    ConsoleSink sink;
    // The call does nothing but post its warning, even for a null object.
    object_obex_quickref(nullptr);
    ASSERT_EQ(sink.rows().size(), 1u);
    EXPECT_EQ(sink.rows()[0].kind, KIV_POST_WARNING);
    EXPECT_EQ(sink.rows()[0].text, "object_obex_quickref obsolete");
}

TEST_F(ObjectTest, ABadObexIsRefusedWhenFreed)
{
    SyslogCapture log;
    Thing *x = make(make_class("ot_badobex", nullptr, offsetof(Thing, obex)));
    t_hashtab *obex = x->obex;
    // Breaks the table's magic number, the sign by which a live object is known. The free must
    // then log the address and leave the pointer in place, not touch the table.
    obex->ob.o_magic = 0;
    object_obex_free_internal(x);
    EXPECT_EQ(x->obex, obex);
    char line[96];
    std::snprintf(line, sizeof line, "object_obex_free: %lx: bad obex object", reinterpret_cast<unsigned long>(obex));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line}));
    // Made whole again, so that the real free below can release the table.
    obex->ob.o_magic = KIV_OBJECT_MAGIC;
    freeobject(&x->ob);
}

// ---- Freeing ------------------------------------------------------------------------

TEST_F(ObjectTest, FreeRunsTheSubclassFreeMethodThenEachSuperclass)
{
    t_kivclass *base = make_class("ot_base", dispatch_as_method(free_base));
    t_kivclass *middle = make_class("ot_middle", dispatch_as_method(free_base));  // inherited
    t_kivclass *sub = make_class("ot_sub", dispatch_as_method(free_sub));
    // The chain is tied by hand: sub, then middle, then base. middle carries the same free
    // function as base, the way a subclass does that has inherited it.
    middle->c_superclass = base;
    sub->c_superclass = middle;
    freeobject(&make(sub)->ob);
    // Two entries for three classes: the function shared by middle and base runs once, not once
    // for each. It names ot_sub, the class of the object.
    EXPECT_EQ(g_log, (std::vector<std::string>{"sub", "base ot_sub"}));
}

TEST_F(ObjectTest, RetainedObjectIsFreedByItsSecondFree)
{
    Thing *x = make(make_class("ot_retain", dispatch_as_method(free_base), offsetof(Thing, obex)));
    // Raises the count from 1 to 2. The first free brings it back to 1 and runs no free method;
    // the second does the real work.
    obex_retain_add(object_obex_fields(x), 1);
    freeobject(&x->ob);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(object_isnogood(x), 0);
    EXPECT_EQ(object_obex_fields(x)->retain, 1);
    EXPECT_EQ(object_free(x), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"base ot_retain"}));
}

TEST_F(ObjectTest, FreeingABadPointerChangesNothing)
{
    ConsoleSink sink;
    // All zero, so it has neither a magic number nor a message list.
    Thing fake{};
    freeobject(&fake.ob);
    freeobject(nullptr);
    char line[64];
    std::snprintf(line, sizeof line, "freeobject: %lx: bad object", reinterpret_cast<unsigned long>(&fake));
    // Two lines from two calls to freeobject. object_free, called further down, is checked by its
    // error code instead.
    ASSERT_EQ(sink.rows().size(), 2u);
    EXPECT_EQ(sink.rows()[0].kind, KIV_POST_ERROR);
    EXPECT_EQ(sink.rows()[0].text, line);
    EXPECT_EQ(sink.rows()[1].text, "freeobject: 0: bad object");
    EXPECT_EQ(object_free(nullptr), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(object_free(&fake), KIV_ERR_INVALID_PTR);  // no message list
}

TEST_F(ObjectTest, FreeMarksTheObjectAndUnbindsHashX)
{
    // The free method records whether its object is marked at that moment; outside the free the
    // mark must be off.
    Thing *x = make(make_class("ot_freemap", dispatch_as_method(free_checks_freemap)));
    // "#X" points at the object that is about to go. Freeing it has to clear the binding, or the
    // symbol would lead to released memory.
    gensym("#X")->s_thing = &x->ob;
    EXPECT_EQ(object_isbeingfreed(&x->ob), 0);
    freeobject(&x->ob);
    EXPECT_EQ(g_log, (std::vector<std::string>{"being freed"}));
    EXPECT_EQ(gensym("#X")->s_thing, nullptr);
}

// A tree of objects whose free methods free their children: while each is
// freed, it and every ancestor stay marked, and an object outside the tree
// never is, across many objects marked at once and many unmarked in between.
struct Node {
    // The header comes first, so that free_node can cast the object it is given back to a Node.
    t_object ob;
    t_hashtab *obex;
    Node *left;
    Node *right;
};

// The nodes whose free methods are running now, outermost first. It grows and shrinks with the
// recursion.
std::vector<Node *> g_freeing;
// Never part of the tree being freed, so it must stay unmarked throughout.
Node *g_outsider;
// Counts each wrong answer. The free methods add to it and the test checks it once at the end.
long g_marked_wrongly = 0;

// Checks the marks, frees both children through freeobject, which brings control back here for
// each child, and checks again. The node stays in g_freeing all that time, so deeper calls check
// it as an ancestor.
void free_node(t_object *x)
{
    auto *n = reinterpret_cast<Node *>(x);
    g_freeing.push_back(n);
    // The node itself was pushed just before, so it is checked together with its ancestors.
    for (Node *a : g_freeing)
        g_marked_wrongly += object_isbeingfreed(&a->ob) ? 0 : 1;
    g_marked_wrongly += object_isbeingfreed(&g_outsider->ob);
    if (n->left)
        freeobject(&n->left->ob);
    if (n->right)
        freeobject(&n->right->ob);
    // Checked a second time because whole subtrees have been marked and unmarked since. Taking
    // those marks out must not have lost the ones of the nodes still being freed.
    for (Node *a : g_freeing)
        g_marked_wrongly += object_isbeingfreed(&a->ob) ? 0 : 1;
    g_freeing.pop_back();
}

// Builds a full binary tree: depth 0 is a single node, depth 2 is 1 + 2 + 4 = 7 nodes. Each node
// owns its children through free_node, so freeing the root frees them all.
Node *make_tree(t_kivclass *c, int depth, std::vector<Node *> *all)
{
    auto *n = static_cast<Node *>(object_alloc(c));
    all->push_back(n);
    n->left = depth > 0 ? make_tree(c, depth - 1, all) : nullptr;
    n->right = depth > 0 ? make_tree(c, depth - 1, all) : nullptr;
    return n;
}

TEST_F(ObjectTest, NestedFreesStayMarkedUntilEachEnds)
{
    // The instance size has to be given, because the default is that of a Thing and a Node needs
    // room for two children.
    t_kivclass *c = make_class("ot_freetree", dispatch_as_method(free_node), 0, sizeof(Node));
    std::vector<Node *> all;
    g_outsider = make_tree(c, 0, &all);
    // Deep enough that the marks outgrow the map's first table.
    Node *root = make_tree(c, 2, &all);
    Node *tip = root;
    // Each round hangs a tree of seven nodes below the rightmost node. A tree adds three nodes to
    // that right edge, so the 151 trees make it 453 nodes long, and all of them are marked at once
    // when the last is freed.
    for (int i = 0; i < 150; ++i) {
        while (tip->right)
            tip = tip->right;
        tip->right = make_tree(c, 2, &all);
    }
    // The root's free alone is to be judged, so the count starts from 0 here.
    g_marked_wrongly = 0;
    freeobject(&root->ob);
    EXPECT_EQ(g_marked_wrongly, 0);
    EXPECT_TRUE(g_freeing.empty());
    EXPECT_EQ(object_isbeingfreed(&g_outsider->ob), 0);
    // Freed after the checks, since free_node would count the outsider as wrongly marked while it
    // is itself being freed.
    freeobject(&g_outsider->ob);
}

// What the seams saw while an object was freed.
// Freeing an object frees its obex and the obex's own parts too; only what
// concerns the object under test is recorded.
std::vector<std::string> g_seen;
// The object whose events go into g_seen. Set it just before the free, so that creation leaves
// nothing in the list.
t_object *g_watched;
// What the unregister seam answers for the watched object: 0 lets the free go on, -1 stops it.
long g_unregister = 0;

void seen(t_object *x, const std::string &what)
{
    if (x == g_watched)
        g_seen.push_back(what);
}
void seam_notify(t_object *x, t_symbol *msg, void *) { seen(x, std::string("notify ") + msg->s_name); }
// Other objects get 0, so the obex and its parts are freed normally even while the watched object
// is held back.
long seam_unregister(t_object *x)
{
    seen(x, "unregister");
    return x == g_watched ? g_unregister : 0;
}
// The object itself serves as the lock's token, which is how the unlock seam knows whose lock
// ends. Other objects get a null token, and that matches no watched object.
void *seam_lock(t_object *x)
{
    seen(x, "lock");
    return x == g_watched ? x : nullptr;
}
void seam_unlock(void *token) { seen(static_cast<t_object *>(token), "unlock"); }
void seam_purge(t_object *x, t_ptr_int flags) { seen(x, "purge " + std::to_string(flags)); }
void seam_outlets(t_object *x) { seen(x, "outlets"); }
void seam_inlets(t_object *x) { seen(x, "inlets"); }
void seam_contexts(t_object *x) { seen(x, "contexts"); }
void free_seen(t_object *x) { seen(x, "free method"); }

// Installs itself as the kernel's core interface for as long as it lives and removes itself at the
// end. It must be made before the free it is to observe.
class ConsolePurge final : public kivcore_interface {
public:
    ConsolePurge() { kivcore_set_interface(this); }
    ~ConsolePurge() { kivcore_set_interface(nullptr); }
    void object_poststring(t_object *, long, long, const char *) override {}
    void object_consolepurge(t_object *x) override { seen(x, "consolepurge"); }
};

TEST_F(ObjectTest, FreeingGoesThroughTheLaterFamiliesInOrder)
{
    ConsolePurge core;
    object_seams seams{};
    seams.notify = seam_notify;
    seams.unregister = seam_unregister;
    seams.sched_lock = seam_lock;
    seams.sched_unlock = seam_unlock;
    seams.sched_purge = seam_purge;
    seams.free_outlets = seam_outlets;
    seams.free_inlets = seam_inlets;
    seams.eventcontext_clear = seam_contexts;
    object_set_seams(&seams);
    t_kivclass *c = make_class("ot_seams", dispatch_as_method(free_seen), offsetof(Thing, obex));
    Thing *x = make(c);
    // Two parts of a free happen on request: the console purge asked for by this flag and the
    // scheduler purge asked for on the next line. The second object below asks for neither.
    object_obex_fields(x)->flags |= OBEX_FLAG_CONSOLEPURGE;
    EXPECT_EQ(object_obex_needsschedpurge_set(x, 1), 0);
    g_seen.clear();
    g_watched = &x->ob;
    g_unregister = 0;
    freeobject(&x->ob);
    // The notification goes out while the object is still whole, the free method runs under the
    // lock, and the outlets, inlets and event contexts go after the unlock.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"consolepurge", "notify willfree", "lock", "unregister",
                                                "free method", "purge 80", "unlock", "outlets", "inlets",
                                                "contexts"}));

    // Still registered elsewhere: freeing stops after unregistering.
    Thing *y = make(c);
    g_seen.clear();
    g_watched = &y->ob;
    g_unregister = -1;
    freeobject(&y->ob);
    // The lock is given back even though the free stops early. No free method has run and the
    // object is still good.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"notify willfree", "lock", "unregister", "unlock"}));
    EXPECT_EQ(object_isnogood(y), 0);
    // Without the seam that answers -1 the same object can now be freed to the end.
    object_set_seams(nullptr);
    freeobject(&y->ob);
}

// ---- Creation by name -------------------------------------------------------------

t_symbol *g_made_name;
// A copy of what the last new method received; the atoms passed to it belong to the caller.
std::vector<t_atom> g_made_atoms;
// What "#D" was bound to while the new method ran, since the binding may be gone by the time the
// test can look.
t_object *g_hash_d;

// Records how it was called and gives back a symobject rather than an instance of the registered
// class. The tests care about the call, not about what was made.
void *ot_gimme_new(t_symbol *s, long ac, t_atom *av)
{
    g_made_name = s;
    g_made_atoms.assign(av, av + ac);
    g_hash_d = gensym("#D")->s_thing;
    return symobject_new(s);
}

// Receives converted C values and packs them into atoms again, so that the tests can read them
// from g_made_atoms as they do for the other new method.
void *ot_typed_new(t_atom_long a, double b)
{
    g_made_atoms.clear();
    t_atom x, y;
    atom_setlong(&x, a);
    atom_setfloat(&y, b);
    g_made_atoms = {x, y};
    return symobject_new(gensym("typed"));
}

// Takes the second word if there is one, otherwise the first, so the symbol in the result tells
// which words arrived.
void *ot_words_new(void *a, void *b) { return symobject_new(static_cast<t_symbol *>(b ? b : a)); }

// The dictionary the seam hands out. Null stands for a failure to make one.
t_object *g_dictionary;
// Tells the caller whether the dictionary was made for this call, and so whether the caller must
// free it afterwards.
bool g_dictionary_made;

t_object *seam_dictionary(t_object *, t_kivclass *, long, t_atom *, long, bool *made)
{
    *made = g_dictionary_made;
    return g_dictionary;
}

// Registers the class at once and keeps it out of g_classes, because TearDown must not free a
// registered class. The flags are set before registration; the 0 after first_code ends the list of
// argument types.
t_kivclass *registered_class(const char *name, method mnew, long first_code, long flags = 0)
{
    t_kivclass *c = class_new(name, mnew, nullptr, sizeof(Thing), nullptr, first_code, 0);
    c->c_flags |= flags;
    EXPECT_EQ(class_register(gensym("nobox"), c), 0);
    return c;
}

TEST_F(ObjectTest, NewTypedCallsTheNewMethodThroughTheObjectMaker)
{
    registered_class("ot_gimme", dispatch_as_method(ot_gimme_new), A_GIMME);
    t_atom av[2];
    atom_setlong(&av[0], 3);
    atom_setsym(&av[1], gensym("z"));
    auto *x = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("ot_gimme"), 2, av));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(g_made_name, gensym("ot_gimme"));
    ASSERT_EQ(g_made_atoms.size(), 2u);
    EXPECT_EQ(atom_getlong(&g_made_atoms[0]), 3);
    // Creation by name records its result as the newest object, and freeing that object clears the
    // record.
    EXPECT_EQ(g_kiv_newest, x);
    freeobject(x);
    // Gone, it is no longer anyone's newest object.
    EXPECT_EQ(g_kiv_newest, nullptr);

    // Declares an integer and an optional float. Called with the single atom 3.7, it receives 3
    // and the default 0.0.
    t_kivclass *typed = class_new("ot_typed", dispatch_as_method(ot_typed_new), nullptr, sizeof(Thing), nullptr,
                                  A_LONG, A_DEFFLOAT, 0);
    class_register(gensym("nobox"), typed);
    atom_setfloat(&av[0], 3.7);
    // No namespace is given here, and the class registered under "nobox" is still found.
    x = static_cast<t_object *>(object_new_typed(nullptr, gensym("ot_typed"), 1, av));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(atom_getlong(&g_made_atoms[0]), 3);
    EXPECT_EQ(atom_getfloat(&g_made_atoms[1]), 0.0);
    freeobject(x);
    EXPECT_EQ(object_new_typed(nullptr, gensym("ot_nosuchclass"), 0, nullptr), nullptr);
}

// A class with the dictionary flag never sees the caller's atoms: three go in, and its new method
// gets one atom holding the dictionary.
TEST_F(ObjectTest, NewTypedWithACreationDictionaryPassesOneObjectAtom)
{
    t_kivclass *plain = registered_class("ot_dict", dispatch_as_method(ot_gimme_new), A_GIMME,
                                         KIV_CLASS_FLAG_NEWDICTIONARY);
    registered_class("ot_dictui", dispatch_as_method(ot_gimme_new), A_GIMME,
                     KIV_CLASS_FLAG_NEWDICTIONARY | KIV_CLASS_FLAG_UI);
    (void)plain;
    object_seams seams{};
    seams.dictionary_fromnewargs = seam_dictionary;
    object_set_seams(&seams);
    t_atom av[3];
    atom_setlong(&av[0], 1);
    atom_setlong(&av[1], 2);
    atom_setlong(&av[2], 3);

    // Without a dictionary nothing is made.
    g_dictionary = nullptr;
    EXPECT_EQ(object_new_typed(nullptr, gensym("ot_dict"), 3, av), nullptr);

    // A dictionary the caller keeps.
    g_dictionary = &make(make_class("ot_dictionary", dispatch_as_method(free_base)))->ob;
    // Not made for the call, so it is left alone and can be handed out again for the second class.
    g_dictionary_made = false;
    // An earlier binding of "#D". An ordinary class must see it unchanged, and a user-interface
    // class must find it restored after the call.
    t_object *saved = symobject_new(gensym("saved"));
    gensym("#D")->s_thing = saved;
    auto *x = static_cast<t_object *>(object_new_typed(nullptr, gensym("ot_dict"), 3, av));
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(g_made_atoms.size(), 1u);
    EXPECT_EQ(g_made_atoms[0].a_type, A_OBJ);
    EXPECT_EQ(g_made_atoms[0].a_w.w_obj, g_dictionary);
    EXPECT_EQ(g_hash_d, saved);  // not a user-interface class: "#D" untouched
    freeobject(x);

    // A user-interface class sees it bound to "#D"; one made for the call
    // is freed after it.
    g_dictionary_made = true;
    x = static_cast<t_object *>(object_new_typed(nullptr, gensym("ot_dictui"), 3, av));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(g_hash_d, g_dictionary);
    EXPECT_EQ(gensym("#D")->s_thing, saved);
    // The single entry comes from the second call: the first left the dictionary alive, and this
    // one was told to free it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"base ot_dictionary"}));
    gensym("#D")->s_thing = nullptr;
    freeobject(x);
    freeobject(saved);
}

TEST_F(ObjectTest, NewCallsTheNewMethodWithWords)
{
    registered_class("ot_words", dispatch_as_method(ot_words_new), A_CANT);
    // object_new reads eight words; callers pass all of them.
    auto *x = static_cast<t_object *>(object_new(gensym("nobox"), gensym("ot_words"), nullptr, gensym("w"), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    // The symbol was the second word and the first was null, so the words arrive in their places.
    EXPECT_EQ(reinterpret_cast<symobject *>(x)->sym, gensym("w"));
    freeobject(x);
    // An unknown class gives null on this path as well.
    EXPECT_EQ(object_new_imp(gensym("nobox"), gensym("ot_nosuchclass"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    // The object maker has no creator for names to be loaded yet.
    EXPECT_EQ(newinstance(gensym("ot_words"), 0, nullptr), nullptr);
}

// ---- Cloning, values, references ---------------------------------------------------

std::vector<t_object *> g_cloned_attrs;
// Stands in for copying an attribute and merely records which ones it was asked to copy.
void seam_addclone(t_object *, t_object *attr) { g_cloned_attrs.push_back(attr); }

// The instance is copied with its values, but the obex pointer lies inside that same body. The
// clone must get a table of its own, or both objects would free the same one.
TEST_F(ObjectTest, GenericCloneCopiesTheBodyButNotTheObex)
{
    object_seams seams{};
    seams.attr_addclone = seam_addclone;
    object_set_seams(&seams);
    t_kivclass *c = make_class("ot_clone", nullptr, offsetof(Thing, obex));
    Thing *x = make(c);
    x->value = 42;
    t_hashtab *attrs = hashtab_new(0);
    t_object *a1 = symobject_new(gensym("a1"));
    t_object *a2 = symobject_new(gensym("a2"));
    // The attribute table owns a1 and a2, and x's obex owns the table, so freeing x releases them
    // all.
    hashtab_store(attrs, gensym("one"), a1);
    hashtab_store(attrs, gensym("two"), a2);
    object_obex_store(x, gensym("attributes"), &attrs->ob);
    auto *y = reinterpret_cast<Thing *>(object_clone_generic(&x->ob));
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->value, 42);
    EXPECT_EQ(object_class(y), c);
    ASSERT_NE(y->obex, nullptr);
    EXPECT_NE(y->obex, x->obex);
    EXPECT_EQ(hashtab_getsize(y->obex), 0);
    // Each of the two attributes went through the seam once. The seam adds nothing to the clone,
    // which is why its table is empty above.
    EXPECT_EQ(g_cloned_attrs.size(), 2u);
    freeobject(&y->ob);
    freeobject(&x->ob);
    EXPECT_EQ(object_clone_generic(nullptr), nullptr);
    // The generic clone works when called directly, yet the class itself does not count as
    // clonable. A method object does.
    EXPECT_EQ(class_clonable(c), 0);
    t_object *mo = method_object_new(nullptr, nullptr);
    EXPECT_EQ(object_clonable(mo), 1);
    freeobject(mo);
}

TEST_F(ObjectTest, DefaultValueIsTheClassName)
{
    Thing *x = make(make_class("ot_value"));
    long ac = 0;
    t_atom *av = nullptr;
    // The class has no value method of its own, so the object answers with one symbol made from
    // its class name.
    EXPECT_EQ(object_getvalueof(x, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("object (ot_value)"));
    sysmem_freeptr(av);
    EXPECT_EQ(object_getvalueof(x, nullptr, &av), KIV_ERR_INVALID_PTR);
    EXPECT_EQ(object_setvalueof(nullptr, 0, av), KIV_ERR_INVALID_PTR);
    freeobject(&x->ob);
}

// An empty call stores -1, which keeps it apart from a call that sets 0.
t_kiv_err ot_setvalueof(Thing *x, long ac, t_atom *av)
{
    x->value = ac ? atom_getlong(av) : -1;
    return 0;
}

TEST_F(ObjectTest, SetValueSendsAndNotifies)
{
    object_seams seams{};
    seams.notify = seam_notify;
    object_set_seams(&seams);
    t_kivclass *c = make_class("ot_setvalue");
    class_addmethod(c, dispatch_as_method(ot_setvalueof), "setvalueof", A_CANT, 0);
    Thing *x = make(c);
    t_atom a;
    atom_setlong(&a, 9);
    g_seen.clear();
    g_watched = &x->ob;
    EXPECT_EQ(object_setvalueof(x, 1, &a), 0);
    EXPECT_EQ(x->value, 9);
    // The class has no extended setter, so this call falls back to the plain one. Its notification
    // has the same name.
    EXPECT_EQ(object_setvalueof_ext(x, 1, &a, nullptr), 0);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"notify setvalueof", "notify setvalueof"}));
    freeobject(&x->ob);
}

// The extended setter, wherever an object comes to answer it after a set
// went to the plain one: a class method, a class attribute, an attribute of
// the object's own, or a decorator that hands it to another object. Each
// way a route gives its own value: the plain setter -7, the extended method
// 107, an attribute of that name 7.
t_kiv_err ot_negating_setvalueof(Thing *x, long ac, t_atom *av)
{
    // The minus sign marks the plain route: setting 7 leaves -7.
    x->value = ac ? -atom_getlong(av) : 0;
    return 0;
}

t_kiv_err ot_setvalueof_ext(Thing *x, long ac, t_atom *av, void *)
{
    // The added 100 marks the extended route: setting 7 leaves 107.
    x->value = 100 + (ac ? atom_getlong(av) : 0);
    return 0;
}

Thing *g_decorated = nullptr;
// Redirects every message sent to its owner to the same other object.
t_object *ot_decorator(Thing *, t_symbol *) { return &g_decorated->ob; }

// Makes an attribute of the given name that stores straight into Thing's value field. Setting 7
// through it leaves 7, unlike either method.
t_object *ot_value_attr(const char *name)
{
    return attr_offset_new(name, gensym("long"), 0, nullptr, nullptr, offsetof(Thing, value));
}

TEST_F(ObjectTest, AnExtendedSetterAddedAfterASetIsCalledFromThen)
{
    t_kivclass *target_class = make_class("ot_ext_target");
    class_addmethod(target_class, dispatch_as_method(ot_setvalueof_ext), "setvalueof_ext", A_CANT, 0);
    g_decorated = make(target_class);
    // add installs the new route on the class or the object, reached tells which object the set
    // arrives at, and value is what must be found there.
    struct Case {
        const char *name;
        void (*add)(t_kivclass *, Thing *);
        Thing *(*reached)(Thing *);
        t_atom_long value;
    };
    auto self = [](Thing *x) { return x; };
    const Case cases[] = {
        {"ot_ext_method",
         [](t_kivclass *c, Thing *) {
             class_addmethod(c, dispatch_as_method(ot_setvalueof_ext), "setvalueof_ext", A_CANT, 0);
         },
         self, 107},
        {"ot_ext_classattr", [](t_kivclass *c, Thing *) { class_addattr(c, ot_value_attr("setvalueof_ext")); }, self,
         7},
        {"ot_ext_ownattr", [](t_kivclass *, Thing *x) { object_addattr(x, ot_value_attr("setvalueof_ext")); }, self, 7},
        {"ot_ext_decorated",
         [](t_kivclass *c, Thing *) { class_addmethod(c, dispatch_as_method(ot_decorator), "decorator", A_CANT, 0); },
         [](Thing *) { return g_decorated; }, 107},
    };
    t_atom seven;
    atom_setlong(&seven, 7);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        t_kivclass *c = make_class(k.name, nullptr, offsetof(Thing, obex));
        class_addmethod(c, dispatch_as_method(ot_negating_setvalueof), "setvalueof", A_CANT, 0);
        // Another attribute, so that the object has a table of its own.
        class_addattr(c, ot_value_attr("other"));
        Thing *x = make(c);
        // An attribute of the object's own, there before the first set, so that the later
        // additions meet an object that already has some.
        object_addattr(x, ot_value_attr("mine"));
        // Set twice, so that a repeated set is tested as well as the first, before the extended
        // setter exists and again after it is added.
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(object_setvalueof_ext(x, 1, &seven, nullptr), 0);
            EXPECT_EQ(x->value, -7);
        }
        // Done while the instance is alive and has already been set. The new route must count from
        // the very next call, not just for new instances.
        k.add(c, x);
        for (int twice = 0; twice < 2; ++twice) {
            // Cleared, so that a value left by the round before cannot pass for a new one.
            k.reached(x)->value = 0;
            EXPECT_EQ(object_setvalueof_ext(x, 1, &seven, nullptr), 0);
            EXPECT_EQ(k.reached(x)->value, k.value);
        }
        freeobject(&x->ob);
    }
    // One target serves all cases and outlives each decorated object, so it is freed after the
    // loop.
    freeobject(&g_decorated->ob);
    g_decorated = nullptr;
}

// A message sent to the reference arrives at the object behind it through the reference's
// decorator. The reference does not own that object: freeing it leaves x alive.
TEST_F(ObjectTest, ReferenceCarriesMessagesToItsObject)
{
    t_kivclass *c = make_class("ot_referenced");
    class_addmethod(c, dispatch_as_method(ot_setvalueof), "setvalueof", A_CANT, 0);
    Thing *x = make(c);
    t_object *ref = object_reference_new(&x->ob);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(object_classname(ref), gensym("object_reference"));
    EXPECT_EQ(object_reference_decorator(ref, nullptr), x);
    t_atom a;
    atom_setlong(&a, 5);
    // The count is written 1L because the method reads a long, and an untyped call converts
    // nothing.
    object_method(ref, gensym("setvalueof"), 1L, &a);
    EXPECT_EQ(x->value, 5);
    freeobject(ref);
    EXPECT_EQ(object_isnogood(x), 0);
    freeobject(&x->ob);
}

// ---- Small kernel classes ------------------------------------------------------------

TEST_F(ObjectTest, SymobjectWrapsASymbol)
{
    t_object *s = symobject_new(gensym("word"));
    t_object *empty = symobject_new(nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(object_classname(s), gensym("symobject"));
    EXPECT_EQ(symobject_linklist_match(s, gensym("word")), 1);
    EXPECT_EQ(symobject_linklist_match(s, gensym("other")), 0);
    // A null symbol is taken as the empty one, so such an object matches ps_.
    EXPECT_EQ(symobject_linklist_match(empty, ps_), 1);
    EXPECT_EQ(reinterpret_cast<symobject *>(s)->w1, nullptr);
    EXPECT_EQ(reinterpret_cast<symobject *>(s)->w2, nullptr);
    t_linklist *list = linklist_new();
    linklist_append(list, empty);
    linklist_append(list, s);
    void *found = nullptr;
    // The result is the position in the list. The empty object is at 0 and is passed over, so
    // "word" is found at 1.
    EXPECT_EQ(linklist_findfirst(list, &found, symobject_linklist_match, gensym("word")), 1);
    EXPECT_EQ(found, s);
    freeobject(&list->l_ob);  // frees both symobjects
}

TEST_F(ObjectTest, MutexObjectHoldsAMutexOfItsOwn)
{
    t_object *m = mutex_object_new(SYSTHREAD_MUTEX_RECURSIVE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(object_classname(m), gensym("mutex_object"));
    t_systhread_mutex mutex = reinterpret_cast<mutex_object *>(m)->mutex;
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(systhread_mutex_lock(mutex), 0);
    // The same thread locks again without waiting. Each lock needs its own unlock, and both are
    // done before the object and its mutex are freed.
    EXPECT_EQ(systhread_mutex_lock(mutex), 0);  // recursive
    systhread_mutex_unlock(mutex);
    systhread_mutex_unlock(mutex);
    // Making a mutex object is enough for its class to be found by name.
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("mutex_object")), object_class(m));
    EXPECT_EQ(object_free(m), 0);
}

// ---- Names, boxes and patchers ---------------------------------------------------------

TEST_F(ObjectTest, NameQueries)
{
    // Both are ordinary test classes with nothing but the name of a patcher class, which shows
    // that these questions are answered from the class name.
    Thing *x = make(make_class("jpatcher"));
    Thing *y = make(make_class("bpatcher"));
    EXPECT_EQ(ispatcher(&x->ob), 1);
    EXPECT_EQ(isbpatcher(&x->ob), 0);
    EXPECT_EQ(isbpatcher(&y->ob), 1);
    EXPECT_EQ(ispatcher(nullptr), 0);
    EXPECT_EQ(object_classname_compare(x, gensym("jpatcher")), 1);
    EXPECT_EQ(object_classname_compare(x, nullptr), 0);
    EXPECT_EQ(object_classname(nullptr), ps_);
    // A null object has the empty name, so it compares equal to ps_, while a null name above
    // matches nothing.
    EXPECT_EQ(object_classname_compare(nullptr, ps_), 1);
    // An unregistered class has the empty namespace; the symobject's class below is registered and
    // answers "nobox".
    EXPECT_EQ(object_namespace(&x->ob), ps_);
    t_object *s = symobject_new(nullptr);
    EXPECT_EQ(object_namespace(s), gensym("nobox"));
    EXPECT_EQ(object_namespace(nullptr), ps_);
    // Neither object stands in a patcher, and both lookups answer null rather than the object
    // itself.
    EXPECT_EQ(object_top_patcher(&x->ob), nullptr);
    EXPECT_EQ(object_top_patcher_with_fallback(&y->ob), nullptr);
    EXPECT_EQ(patcher_eachdo(nullptr, nullptr), 0);
    for (t_object *o : {&x->ob, &y->ob, s})
        freeobject(o);
    EXPECT_EQ(kivversion(), 0x822);
    kivversion_set(-2);
    EXPECT_EQ(kivversion(), -2);
    // The version is global, so the value the other tests expect is put back.
    kivversion_set(0x822);
    EXPECT_EQ(defvolume(), 0);
}

// The calls that really reached the box. Refused messages must leave no trace here.
std::vector<std::string> g_boxcalls;

void box_bang(Thing *) { g_boxcalls.push_back("bang"); }
void box_any(Thing *, t_symbol *s, long ac, t_atom *) { g_boxcalls.push_back(std::string(s->s_name) + " " + std::to_string(ac)); }
void box_cant(Thing *) { g_boxcalls.push_back("cant"); }

// The first atom names the message and the rest are its arguments: the atoms "any", 1, 2 reach the
// box as "any" with two arguments.
TEST_F(ObjectTest, SendboxForwardsToTheBoxOfTheObject)
{
    t_kivclass *boxclass = make_class("ot_thebox");
    class_addmethod(boxclass, dispatch_as_method(box_bang), "bang", 0);
    class_addmethod(boxclass, dispatch_as_method(box_any), "any", A_GIMME, 0);
    class_addmethod(boxclass, dispatch_as_method(box_cant), "cant", A_CANT, 0);
    Thing *box = make(boxclass);
    Thing *x = make(make_class("ot_inbox", nullptr, offsetof(Thing, obex)));
    t_atom av[3];
    atom_setsym(&av[0], gensym("bang"));
    EXPECT_EQ(object_sendbox(&x->ob, gensym("sendbox"), 1, av), -1);  // no box yet
    // The box slot merely points, so the box is freed separately at the end.
    object_obex_store(x, gensym("#B"), &box->ob);
    EXPECT_EQ(object_sendbox(&x->ob, gensym("sendbox"), 1, av), 0);
    atom_setsym(&av[0], gensym("any"));
    atom_setlong(&av[1], 1);
    atom_setlong(&av[2], 2);
    EXPECT_EQ(object_sendbox(&x->ob, gensym("sendbox"), 3, av), 0);
    atom_setsym(&av[0], gensym("cant"));
    // A direct-call message cannot be sent this way. The cases after it fail as well: an empty
    // name, a number in place of a name, and no atoms at all.
    EXPECT_EQ(object_sendbox(&x->ob, gensym("sendbox"), 1, av), -1);
    atom_setsym(&av[0], ps_);
    EXPECT_EQ(object_sendbox(&x->ob, gensym("sendbox"), 1, av), -1);
    atom_setlong(&av[0], 4);
    EXPECT_EQ(object_sendbox(&x->ob, gensym("sendbox"), 1, av), -1);
    EXPECT_EQ(object_sendbox(&x->ob, gensym("sendbox"), 0, av), -1);
    EXPECT_EQ(g_boxcalls, (std::vector<std::string>{"bang", "any 2"}));
    freeobject(&x->ob);
    freeobject(&box->ob);
}

// Chooses the type of its answer by the object's value: 1 gives an integer, 2 a symbol, anything
// else the float 0.
t_kiv_err newobj_understands(Thing *x, t_symbol *, long, t_atom *, t_atom *rv)
{
    if (x->value == 1)
        atom_setlong(rv, 1);
    else if (x->value == 2)
        atom_setsym(rv, gensym("abc"));
    else
        atom_setfloat(rv, 0.0);
    return 0;
}

// An answer of 1 becomes -1. The symbol "abc" is no number, so it is reported on the console and
// counts as 0, as does the float 0.
TEST_F(ObjectTest, NewexKnowsAsksTheObjectBox)
{
    ConsoleSink sink;
    t_kivclass *c = make_class("newobj");
    class_addmethod(c, dispatch_as_method(newobj_understands), "understands", A_GIMMEBACK, 0);
    Thing *box = make(c);
    box->value = 1;
    EXPECT_EQ(newex_knows(&box->ob, gensym("bang")), -1);
    box->value = 2;
    EXPECT_EQ(newex_knows(&box->ob, gensym("bang")), 0);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"abc: bad number"}));
    box->value = 3;
    EXPECT_EQ(newex_knows(&box->ob, gensym("bang")), 0);
    Thing *other = make(make_class("ot_notnewobj"));
    // This class has another name and no "understands" method, and the answer is simply 0.
    EXPECT_EQ(newex_knows(&other->ob, gensym("bang")), 0);
    freeobject(&box->ob);
    freeobject(&other->ob);
}

// Answers for indexes 0 and 1, and null ends the sequence.
void *sub_words(Thing *x, long index, void *) { return index < 2 ? &x->ob : nullptr; }

// The same question in typed form. It answers for index 0 alone; for other indexes it leaves the
// reply untouched and still reports success.
t_kiv_err sub_typed(Thing *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac == 1 && atom_getlong(av) == 0)
        atom_setobj(rv, &x->ob);
    return 0;
}

TEST_F(ObjectTest, SubpatcherAskedByIndex)
{
    t_kivclass *words = make_class("ot_subwords");
    class_addmethod(words, dispatch_as_method(sub_words), "subpatcher", A_CANT, 0);
    t_kivclass *typed = make_class("ot_subtyped");
    class_addmethod(typed, dispatch_as_method(sub_typed), "subpatcher", A_GIMMEBACK, 0);
    Thing *x = make(words);
    Thing *y = make(typed);
    // The caller's index moves on with each question, so the next call asks for the following
    // subpatcher: 1 gives x and becomes 2, and 2 gives null.
    long index = 1;
    EXPECT_EQ(object_subpatcher(&x->ob, &index, nullptr), x);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(object_subpatcher(&x->ob, &index, nullptr), nullptr);
    index = 0;
    EXPECT_EQ(object_subpatcher(&y->ob, &index, nullptr), y);
    EXPECT_EQ(object_subpatcher(&y->ob, &index, nullptr), nullptr);
    // Went from 0 to 1 with the answer y and from 1 to 2 with the answer null, so the index moves
    // on even when there is nothing there.
    EXPECT_EQ(index, 2);
    Thing *z = make(make_class("ot_nosub"));
    EXPECT_EQ(object_subpatcher(&z->ob, &index, nullptr), nullptr);
    for (Thing *t : {x, y, z})
        freeobject(&t->ob);
}

// ---- Start-up ------------------------------------------------------------------------------

TEST_F(ObjectTest, SecondStartChangesNothing)
{
    long before = 0;
    t_symbol **names = nullptr;
    class_namespace_getclassnames(nullptr, &before, &names);
    sysmem_freeptr(names);
    // The kernel is already running. Starting it again must succeed without registering any class
    // a second time, so the count of names stays the same.
    EXPECT_EQ(obex_init(), 0);
    long after = 0;
    class_namespace_getclassnames(nullptr, &after, &names);
    sysmem_freeptr(names);
    EXPECT_EQ(after, before);
    for (const char *name : {"linklist", "hashtab", "hashtab_entry", "method_object", "object_reference",
                             "symobject"})
        EXPECT_NE(class_getifloaded(nullptr, gensym(name)), nullptr) << name;
}

TEST_F(ObjectTest, RegisteredMethodObjectsGetReadOnlyObexes)
{
    t_kivclass *c = make_class("ot_readonly");
    class_addmethod(c, dispatch_as_method(box_bang), "bang", 0);
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, gensym("methods")));
    void *mo = nullptr;
    ASSERT_EQ(hashtab_lookup(methods, gensym("bang"), &mo), 0);
    // Storing a value gives the method object an obex, which registration can then freeze. It has
    // to happen before the class is registered.
    object_obex_storelong(mo, gensym("documentable"), 1);
    t_hashtab *obex = object_obex_get(mo);
    ASSERT_NE(obex, nullptr);
    EXPECT_EQ(obex->readonly, 0);
    // The obex is writable up to this call and read-only after it.
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    EXPECT_EQ(obex->readonly, 1);
}

// Every slot list of the table is read-only, not only the table's word.
bool all_slots_readonly(t_hashtab *t)
{
    // Slots that were never used have no list and are skipped; a list still writable makes the
    // whole table count as writable.
    for (t_atom_long i = 0; i < t->slotcount; ++i)
        if (t->slots[i] && t->slots[i]->l_readonly != 1)
            return false;
    return t->readonly == 1;
}

TEST_F(ObjectTest, RegistrationFreezesWhatTheMethodTablesReachAtAnyDepth)
{
    t_kivclass *c = make_class("ot_deepfreeze");
    class_addmethod(c, dispatch_as_method(box_bang), "bang", 0);
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, gensym("methods")));
    void *mo = nullptr;
    ASSERT_EQ(hashtab_lookup(methods, gensym("bang"), &mo), 0);
    // The method object's obex holds a table, which holds an object with
    // an obex of its own; a table stored with flags of its own is left.
    t_hashtab *inner = hashtab_new(5);
    t_hashtab *kept = hashtab_new(5);
    t_object *leaf = symobject_new(gensym("leaf"));
    ASSERT_TRUE(inner && kept && leaf);
    // Gives the leaf an obex of its own, the deepest table that registration has to reach.
    object_obex_storelong(leaf, gensym("depth"), 3);
    hashtab_store(inner, gensym("leaf"), leaf);
    hashtab_store(inner, gensym("other"), symobject_new(gensym("other")));
    // Stored without flags, so the obex owns the table and registration follows it inside. The one
    // stored next with the keep flag is neither owned nor frozen.
    object_obex_store(mo, gensym("inner"), &inner->ob);
    object_obex_storeflags(mo, gensym("kept"), &kept->ob, HASHTAB_FLAG_KEEP);
    hashtab_store(kept, gensym("k"), symobject_new(gensym("k")));
    // Shows that the table is writable beforehand; otherwise the checks after registration would
    // prove nothing.
    ASSERT_FALSE(all_slots_readonly(inner));

    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    EXPECT_TRUE(all_slots_readonly(methods));
    EXPECT_TRUE(all_slots_readonly(object_obex_get(mo)));
    EXPECT_TRUE(all_slots_readonly(inner));
    EXPECT_TRUE(all_slots_readonly(object_obex_get(leaf)));
    EXPECT_EQ(kept->readonly, 0);
    void *found = nullptr;
    // A frozen table still answers lookups.
    EXPECT_EQ(hashtab_lookup(inner, gensym("leaf"), &found), 0);
    EXPECT_EQ(found, leaf);
    object_obex_chuck(mo, gensym("kept"));
    object_free(&kept->ob);  // kept by the obex, so the test frees it
}

}  // namespace
