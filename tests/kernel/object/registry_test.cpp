// The registry of named objects: registering (found-or-made sharing,
// class clashes, other name spaces, unique and single-symbol names, copies
// of objects that keep their old name), finding, retaining and releasing,
// generated unique names and their reuse, the debug texts, allocation
// failure, and registering, finding and releasing from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/object/registry_internal.h"
#include "kernel/services/appflags.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::ConsoleSink;

// Drives the registry with small Thing objects whose free method does nothing but count, so a test
// can tell from g_freed whether a call freed, shared or kept an object. Tests make objects with
// make(), register them under names, look them up by name or by pointer, and free them before they
// end, so that names are free again for the next test. Classes made by thing_class and
// make_listener stay registered for the whole process, while the fixture resets the counters
// before each test and the global switches after it. Listener clients add the messages they hear
// to g_heard.
struct Thing {
    t_object ob;
    t_atom_long value;
};

// Both counters are atomic because the threaded test makes and frees objects on several threads at
// once. They cover just the objects counted into g_made and those of classes freeing through
// thing_free, so listeners appear in neither.
std::atomic<long> g_made{0};
std::atomic<long> g_freed{0};

void thing_free(Thing *) { g_freed.fetch_add(1); }

// A class kept for the run, made once per process under its name.
t_kivclass *thing_class(const char *name, long obexoffset = 0)
{
    // Looking up first means obexoffset matters just for the call that makes the class; a later
    // call with the same name gets the class as it was first made. One class name must therefore
    // go with one offset. Nothing locks the step between looking and registering, so a class used
    // by several threads has to be made before they start.
    t_kivclass *c = class_getifloaded(gensym("nobox"), gensym(name));
    if (c)
        return c;
    c = class_new(name, nullptr, dispatch_as_method(thing_free), sizeof(Thing), nullptr, 0);
    c->c_obexoffset = obexoffset;
    class_register(gensym("nobox"), c);
    return c;
}

Thing *make(const char *classname = "rt_thing")
{
    g_made.fetch_add(1);
    return static_cast<Thing *>(object_alloc(thing_class(classname)));
}

t_symbol *sym(const char *text) { return gensym(text); }

// Answers -1 when there is no record, so a missing name cannot be mistaken for a count of 0. The
// count is read here without a lock, which suits the single-threaded tests that call this.
t_atom_long refcount_of(t_symbol *name_space, t_symbol *name)
{
    auto *rec = reinterpret_cast<t_reg_object *>(object_findregistered_regob(name_space, name));
    return rec ? rec->refcount : -1;
}

// A client that records what it hears.
struct Listener {
    t_object ob;
};

// Notifications can arrive on several threads, so listener_notify appends under this lock. The
// tests read the list directly, at points where no other thread is running.
std::mutex g_heard_lock;
std::vector<std::string> g_heard;

// Keeps just the message name, in order of arrival; the sender and the arguments are ignored, so
// tests compare the plain sequence of names.
void *listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *)
{
    std::lock_guard<std::mutex> hold(g_heard_lock);
    g_heard.push_back(msg->s_name);
    return nullptr;
}

Listener *make_listener()
{
    // The static's initializer runs once, even if several threads arrive together. The class has
    // no free method, so freeing a listener leaves g_freed alone.
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("rt_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
        class_addmethod(k, dispatch_as_method(listener_notify), "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<Listener *>(object_alloc(c));
}

class Registry : public testing::Test {
protected:
    void SetUp() override
    {
        g_made = 0;
        g_freed = 0;
        g_heard.clear();
    }
    // Runs even when an ASSERT leaves a test early, so neither the debug switch nor an armed
    // allocation failure can leak into the next test.
    void TearDown() override
    {
        g_kiv_debug = 0;
        sysmem_test_failnth(0);
    }
};

// ---- Registering -------------------------------------------------------------------

TEST_F(Registry, SameNameAndClassSharesOneObjectUntilTheLastReferenceGoes)
{
    Thing *a = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("shared"), a), a);
    Listener *client = make_listener();
    // The client attaches while the count is 1 and knows the object by name alone; the call hands
    // back the object it found. Whatever it hears from here on lands in g_heard.
    ASSERT_EQ(object_attach(sym("nobox"), sym("shared"), client), a);

    Thing *b = make();
    // The newcomer has the same class as the holder, so it is freed inside the call and the count
    // goes from 1 to 2. The caller has to go on with the returned pointer, since b is dead from
    // here on.
    EXPECT_EQ(object_register(sym("nobox"), sym("shared"), b), a);
    EXPECT_EQ(g_freed, 1) << "the newcomer is freed";
    EXPECT_EQ(refcount_of(sym("nobox"), sym("shared")), 2);
    // The record shows its count as a hidden attribute too.
    t_object *rec = object_findregistered_regob(sym("nobox"), sym("shared"));
    EXPECT_EQ(object_attr_getlong(rec, sym("refcount")), 2);

    // With two references, freeing gives back one: the count drops from 2 to 1, the object stays
    // alive, and a can still be used.
    freeobject(&a->ob);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("shared")), a);
    EXPECT_EQ(refcount_of(sym("nobox"), sym("shared")), 1);
    EXPECT_EQ(g_heard, std::vector<std::string>{}) << "nothing goes while a reference remains";

    // This gives back the last reference. The object goes, making g_freed 2 (b earlier, a now),
    // and its client hears "willfree" before "free".
    freeobject(&a->ob);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("shared")), nullptr);
    EXPECT_EQ(g_freed, 2);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"willfree", "free"}));
    // A dying object also takes itself off its clients' attach counts, so the client can be freed
    // afterwards with nothing left to detach.
    EXPECT_EQ(obex_reg(object_obex_fields(client))->attachcount, 0);
    freeobject(&client->ob);
}

TEST_F(Registry, AnotherClassUnderTheNameIsFreedAndRefused)
{
    Thing *a = make();
    ASSERT_EQ(object_register(sym("nobox"), sym("clash"), a), a);
    Thing *b = make("rt_other");
    // The result is null, yet the newcomer has already been freed (g_freed is 1), so the caller
    // must not free b again. The holder keeps its name and its count of 1.
    EXPECT_EQ(object_register(sym("nobox"), sym("clash"), b), nullptr);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("clash")), a);
    EXPECT_EQ(refcount_of(sym("nobox"), sym("clash")), 1);
    freeobject(&a->ob);
    EXPECT_EQ(g_freed, 2);
}

TEST_F(Registry, SameObjectAgainCountsAndAnotherNameSpaceIsRefused)
{
    ConsoleSink console;
    Thing *a = make();
    ASSERT_EQ(object_register(sym("box"), sym("again"), a), a);
    EXPECT_EQ(object_register(sym("box"), sym("again"), a), a);
    EXPECT_EQ(refcount_of(sym("box"), sym("again")), 2);
    // Unlike a class clash, this refusal leaves the object alive and its count at 2. That is why
    // two unregister calls follow: the first answers -1 because a reference remains, the second 0
    // because the name is gone.
    EXPECT_EQ(object_register(sym("rt_space"), sym("again"), a), nullptr);
    // The names come in the system's own order: asked for, then held.
    EXPECT_TRUE(console.contains("object_register: object already registered in rt_space, cannot reregister in box"));
    EXPECT_EQ(object_unregister(a), -1);
    EXPECT_EQ(object_findregistered(sym("box"), sym("again")), a);
    EXPECT_EQ(object_unregister(a), 0);
    EXPECT_EQ(object_findregistered(sym("box"), sym("again")), nullptr);
    EXPECT_EQ(g_freed, 0) << "unregistering does not free";
    // Unregistering took away the name and not the object, so the test still has to free it.
    freeobject(&a->ob);
}

TEST_F(Registry, NullNameGetsAUniqueNameAndTheEmptyNameUnregisters)
{
    Thing *a = make();
    // A null name space stands for "nobox", and a null name asks for a generated one. The lookup
    // by pointer below is how the caller learns which name was given.
    ASSERT_EQ(object_register(nullptr, nullptr, a), a);
    t_symbol *ns = nullptr;
    t_symbol *name = nullptr;
    ASSERT_EQ(object_findregisteredbyptr(&ns, &name, a), 0);
    EXPECT_EQ(ns, sym("nobox"));
    EXPECT_EQ(symbol_is_unique(name), 1) << name->s_name;
    // Either out pointer may be left null by a caller who needs just the other half of the answer.
    EXPECT_EQ(object_findregisteredbyptr(nullptr, &name, a), 0);

    // Registering under ps_ takes the current name away and still returns the object, which stays
    // alive until it is freed below.
    EXPECT_EQ(object_register(sym("nobox"), ps_, a), a);
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, a), -1);
    EXPECT_EQ(object_findregisteredbyptr(&ns, nullptr, a), -1);
    freeobject(&a->ob);
}

TEST_F(Registry, NamesAndNameSpacesThatNameNothing)
{
    Thing *a = make();
    // The refusal leaves the object with the caller, who uses it again below and frees it at the
    // end.
    EXPECT_EQ(object_register(ps_, sym("x"), a), nullptr);
    EXPECT_EQ(object_findregistered(sym("nobox"), nullptr), nullptr);
    EXPECT_EQ(object_findregistered(sym("nobox"), ps_), nullptr);
    EXPECT_EQ(object_findregistered(nullptr, sym("x")), nullptr);
    EXPECT_EQ(reg_object_namespace_fromsym(ps_), nullptr);
    EXPECT_EQ(reg_object_namespace_fromsym(nullptr), nullptr);
    // The lookup does not create a name space, while reg_object_namespace_fromsym makes one that
    // is missing. This check holds as long as nothing in the process ever makes "rt_never".
    EXPECT_EQ(reg_object_namespace_lookup(sym("rt_never")), nullptr);
    EXPECT_NE(reg_object_namespace_fromsym(sym("rt_made")), nullptr);
    EXPECT_NE(reg_object_namespace_lookup(sym("rt_made")), nullptr);
    EXPECT_EQ(object_register(sym("nobox"), sym("x"), nullptr), nullptr);
    // The answer 0 means that no registration remains, so a null object and one that was never
    // registered count as done and not as errors.
    EXPECT_EQ(object_unregister(nullptr), 0);
    EXPECT_EQ(object_unregister(a), 0) << "not registered";
    freeobject(&a->ob);
}

TEST_F(Registry, GetNamesListsTheNameSpace)
{
    Thing *a = make();
    Thing *b = make();
    object_register(sym("rt_names"), sym("one"), a);
    object_register(sym("rt_names"), sym("two"), b);
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(object_register_getnames(sym("rt_names"), &count, &names), 0);
    ASSERT_EQ(count, 2);
    std::vector<std::string> got{names[0]->s_name, names[1]->s_name};
    // The order in which the names come back is not part of the contract, so they are sorted
    // before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    // The caller owns the returned array and frees it; the symbols it points to are not the
    // caller's to free.
    sysmem_freeptr(names);
    EXPECT_EQ(object_register_getnames(ps_, &count, &names), -1);
    EXPECT_EQ(object_register_getnames(nullptr, &count, &names), -1);
    freeobject(&a->ob);
    freeobject(&b->ob);
}

TEST_F(Registry, RegisterUniqueTakesTheFirstFreeBracketName)
{
    Thing *held[3] = {make(), make(), make()};
    object_register(sym("rt_unique"), sym("buf"), held[0]);
    object_register(sym("rt_unique"), sym("buf[1]"), held[1]);
    object_register(sym("rt_unique"), sym("buf[7]"), held[2]);
    Thing *x = make();
    // "buf" and "buf[1]" are held, so the number goes up to 2. The held "buf[7]" does not push it
    // to 8: the lowest gap wins.
    EXPECT_EQ(object_register_unique(sym("rt_unique"), sym("buf"), x), sym("buf[2]"));
    EXPECT_EQ(object_findregistered(sym("rt_unique"), sym("buf[2]")), x);
    Thing *y = make();
    // A bracket number in the requested name is dropped before the search. The base is "buf"
    // again, and with 1, 2 and 7 held the next free number is 3.
    EXPECT_EQ(object_register_unique(sym("rt_unique"), sym("buf[7]"), y), sym("buf[3]"));
    Thing *z = make();
    EXPECT_EQ(object_register_unique(sym("rt_unique"), sym("fresh"), z), sym("fresh"));
    // Both refusals answer null and leave z registered as "fresh" from the call before, so it is
    // freed with the others below.
    EXPECT_EQ(object_register_unique(ps_, sym("buf"), z), nullptr);
    EXPECT_EQ(object_register_unique(sym("rt_unique"), nullptr, z), nullptr);
    for (Thing *t : {held[0], held[1], held[2], x, y, z})
        freeobject(&t->ob);
}

TEST_F(Registry, SingleSymbolFormNamesARegisteredObject)
{
    ConsoleSink console;
    Thing *a = make();
    object_register(sym("nobox"), sym("single"), a);
    // The single symbol is built just for a name that is registered; an unknown name gives null
    // and not a symbol that leads nowhere.
    EXPECT_EQ(reg_object_singlesym(sym("nobox"), sym("single")), sym("obj:nobox:single"));
    EXPECT_EQ(reg_object_singlesym(sym("nobox"), sym("nobody")), nullptr);
    t_symbol *ns = sym("stale");
    t_symbol *name = sym("stale");
    EXPECT_EQ(reg_object_singlesym_split(sym("obj:nobox:single"), &ns, &name), 0);
    EXPECT_EQ(ns, sym("nobox"));
    EXPECT_EQ(name, sym("single"));
    // Each text fails in its own way: an unregistered name, a missing name part, no prefix at all,
    // and an empty name space. Before the first round ns and name hold the results of the good
    // split, so finding them null shows that a failure clears them.
    for (const char *text : {"obj:nobox:nobody", "obj:nobox", "single", "obj::single"}) {
        EXPECT_EQ(reg_object_singlesym_split(sym(text), &ns, &name), -1) << text;
        EXPECT_EQ(ns, nullptr);
        EXPECT_EQ(name, nullptr);
    }
    // The ten characters of "obj:nobox:" and 2048 more make a symbol of 2058 characters. A name of
    // that length has to be refused with -1 like any other that is not registered.
    std::string longname = "obj:nobox:" + std::string(2048, 'n');
    EXPECT_EQ(reg_object_singlesym_split(sym(longname.c_str()), &ns, &name), -1);

    // Plain lookup accepts the single-symbol form too, but the name space inside it must agree
    // with the one passed in. With "box" the answer is null and a console message tells where the
    // object was found.
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("obj:nobox:single")), a);
    EXPECT_EQ(object_findregistered(sym("box"), sym("obj:nobox:single")), nullptr);
    EXPECT_TRUE(console.contains(
        "object_findregistered: looking for single sym registered object obj:nobox:single in namespace:box, but "
        "found in nobox"));

    Thing *b = make();
    // Getting b back does not prove a registration here: the call posts a complaint, and the
    // lookup by pointer below finds no name. The object stays with the caller.
    EXPECT_EQ(object_register(sym("nobox"), sym("obj:nobox:other"), b), b);
    EXPECT_TRUE(console.contains("object_register: trying to register object using single symbol registered "
                                 "object syntax obj:nobox:other"));
    EXPECT_EQ(object_findregisteredbyptr(&ns, &name, b), -1);
    freeobject(&a->ob);
    freeobject(&b->ob);
}

TEST_F(Registry, UniqueNamesHaveTheirShape)
{
    // The shape is a small "u" followed by exactly nine digits. Eight or ten digits, a capital
    // letter, another first letter or a letter among the digits each break it.
    const struct {
        const char *text;
        long unique;
    } cases[] = {{"u123456789", 1}, {"u000000000", 1}, {"u12345678", 0},  {"u1234567890", 0},
                 {"x123456789", 0}, {"u12345678a", 0}, {"U123456789", 0}, {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(symbol_is_unique(sym(c.text)), c.unique) << c.text;
    EXPECT_EQ(symbol_is_unique(nullptr), 0);
    t_symbol *a = symbol_unique();
    t_symbol *b = symbol_unique();
    EXPECT_NE(a, b);
    EXPECT_EQ(symbol_is_unique(a), 1);
}

TEST_F(Registry, ReleasedUniqueNamesAreReusedOnceMoreThanTenThousandWait)
{
    std::vector<t_symbol *> released;
    // Each round registers under a generated name and frees the object, which puts the name in the
    // queue for reuse. After 10001 rounds the queue is one over ten thousand.
    for (int i = 0; i < 10001; ++i) {
        Thing *t = make();
        object_register(sym("rt_pool"), nullptr, t);
        t_symbol *ns = nullptr;
        t_symbol *name = nullptr;
        object_findregisteredbyptr(&ns, &name, t);
        // The name has to be noted before the object is freed, since afterwards there is no
        // registered object left to ask.
        released.push_back(name);
        freeobject(&t->ob);
    }
    // The oldest waiting name comes back first, then the counter goes on.
    EXPECT_EQ(symbol_unique(), released.front());
    // Taking one name left ten thousand waiting, which is no longer more than the limit, so this
    // one is newly made and is not among the released names.
    t_symbol *fresh = symbol_unique();
    EXPECT_EQ(std::find(released.begin(), released.end(), fresh), released.end());
}

// ---- Finding, retaining, releasing -----------------------------------------------------

TEST_F(Registry, RetainKeepsAnObjectForOneMoreRelease)
{
    Thing *a = make();
    EXPECT_EQ(object_retain(a), 0);
    // A new object already stands for one reference and the retain made it two. This release
    // therefore leaves it alive, and the next one frees it.
    EXPECT_EQ(object_release(a), 0);
    EXPECT_EQ(g_freed, 0);
    EXPECT_EQ(object_isnogood(a), 0);
    EXPECT_EQ(object_release(a), 0);
    EXPECT_EQ(g_freed, 1);
    // On null, retain reports an error, release_canfree answers 1 as for an object with nothing
    // holding it, and the decrement answers 0.
    EXPECT_EQ(object_retain(nullptr), -1);
    EXPECT_EQ(object_release_canfree(nullptr), 1);
    EXPECT_EQ(object_decrement_registered(nullptr), 0);
}

// An object never registered counts its references without the registry's
// lock: retains and releases from several threads at once still free it
// once, at its last release, and a registered one still releases in step
// with its record (below).
TEST_F(Registry, AnUnregisteredObjectSharedByThreadsGoesAtItsLastRelease)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    Thing *a = make();
    long before = g_freed.load();
    // The references are taken before any thread starts, so no thread ever touches the object
    // without holding one. With the object's own that makes five; each thread ends by giving back
    // one, and its 5000 retain and release pairs cancel out.
    for (int t = 0; t < kThreads; ++t)
        object_retain(a);  // one for each thread, released as it ends
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([a] {
            for (int i = 0; i < kRounds; ++i) {
                object_retain(a);
                object_release(a);
            }
            object_release(a);
        });
    }
    for (std::thread &th : threads)
        th.join();
    // The object's own reference is still held after the join, so nothing may have been freed yet.
    // The release below is the last and frees it once.
    EXPECT_EQ(g_freed.load(), before);
    EXPECT_EQ(object_isnogood(a), 0);
    object_release(a);
    EXPECT_EQ(g_freed.load(), before + 1);
}

TEST_F(Registry, RetainedAndRegisteredReleasesInStep)
{
    Thing *a = make();
    object_register(sym("nobox"), sym("stepped"), a);
    object_retain(a);
    // The answer 0 tells the caller not to free: this call gave back the retain, and the
    // registration still holds the object. The freeobject below then ends both the object and its
    // name.
    EXPECT_EQ(object_release_canfree(a), 0);
    EXPECT_EQ(refcount_of(sym("nobox"), sym("stepped")), 1) << "the record never goes below 1 here";
    freeobject(&a->ob);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("stepped")), nullptr);
}

TEST_F(Registry, ObjectsKeepingTheirObexInsideRegisterToo)
{
    // The offset puts the obex pointer straight after the object header, in the memory where Thing
    // keeps value. Instances of this class must therefore leave value alone.
    auto *a = static_cast<Thing *>(object_alloc(thing_class("rt_inside", sizeof(t_object))));
    struct Inside {
        t_object ob;
        t_hashtab *obex;
    };
    // The registry will write a pointer at that offset, so the instance size given to class_new
    // must have room for it.
    static_assert(sizeof(Inside) <= sizeof(Thing));
    ASSERT_EQ(object_register(sym("nobox"), sym("inside"), a), a);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("inside")), a);
    freeobject(&a->ob);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("inside")), nullptr);
}

// An object being freed cannot be registered from its own free method.
void *g_registered_in_free = reinterpret_cast<void *>(1);

void free_registers(Thing *x)
{
    g_registered_in_free = object_register(sym("nobox"), sym("from_free"), x);
}

TEST_F(Registry, AnObjectBeingFreedIsNotRegistered)
{
    t_kivclass *c = class_new("rt_freeing", nullptr, dispatch_as_method(free_registers), sizeof(Thing), nullptr, 0);
    auto *x = static_cast<Thing *>(object_alloc(c));
    freeobject(&x->ob);
    // The variable started as 1, so null shows that the free method ran and was refused, and not
    // that it never ran.
    EXPECT_EQ(g_registered_in_free, nullptr);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("from_free")), nullptr);
    class_free(c);
}

// ---- Objects that keep their old name --------------------------------------------------

void *thing_newcopy(Thing *x)
{
    Thing *copy = make();
    // The added 1 marks the copy: 10 in the original becomes 11, which shows that this method made
    // the object that was registered.
    copy->value = x->value + 1;
    return copy;
}

TEST_F(Registry, AnObjectStillHeldUnderItsOldNameRegistersACopy)
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("rt_copying", nullptr, dispatch_as_method(thing_free), sizeof(Thing), nullptr, 0);
        class_addmethod(k, dispatch_as_method(thing_newcopy), "newcopy", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *a = static_cast<Thing *>(object_alloc(c));
    a->value = 10;
    object_register(sym("nobox"), sym("old"), a);
    object_register(sym("nobox"), sym("old"), a);
    // The object holds "old" twice, so it cannot simply move. The call asks its "newcopy" method
    // for another object and registers that one, and it gives up one of the two references on
    // "old".
    auto *copy = static_cast<Thing *>(object_register(sym("nobox"), sym("new"), a));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, a);
    EXPECT_EQ(copy->value, 11);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("old")), a);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("new")), copy);
    freeobject(&copy->ob);
    // One free is enough although "old" was registered twice, because the call for "new" already
    // used up one of those references.
    freeobject(&a->ob);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("old")), nullptr);
}

TEST_F(Registry, AnObjectMovesToAnotherNameWhenItHadOneRegistration)
{
    Thing *a = make();
    object_register(sym("nobox"), sym("first"), a);
    // With a single registration the old name can be given up completely, so the same object takes
    // the new name and no copy is made.
    EXPECT_EQ(object_register(sym("nobox"), sym("second"), a), a);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("first")), nullptr);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("second")), a);
    freeobject(&a->ob);
    EXPECT_EQ(g_freed, 1);
}

// ---- Debug texts and failures -----------------------------------------------------------

std::string with_address(const char *fmt, const char *name, const void *p, int n = -1)
{
    char text[256];
    // A negative n means that the format has no third conversion. A format with "%d" must come
    // with a count, or it would read an argument that was not passed.
    if (n < 0)
        std::snprintf(text, sizeof text, fmt, name, p);
    else
        std::snprintf(text, sizeof text, fmt, name, p, n);
    return text;
}

TEST_F(Registry, DebugSwitchPostsEveryStep)
{
    ConsoleSink console;
    g_kiv_debug = 1;
    Thing *a = make();
    t_symbol *ns = sym("rt_debug");
    object_register(ns, sym("dbg"), a);
    object_register(ns, sym("dbg"), a);
    object_retain(a);
    object_release(a);
    // Two registrations stand at this point, since the retain and the release cancelled out. This
    // call takes the count to 1 and is posted as a decrement; the next takes it to 0 and is posted
    // as the unregistering.
    object_unregister(a);
    object_unregister(a);
    // The address in the text is that of the name space symbol, not of the object. It goes through
    // the same "%p" because its printed form differs between platforms.
    EXPECT_TRUE(console.contains(with_address("registering: %s in %p", "dbg", ns)));
    EXPECT_TRUE(console.contains(with_address("decrementing: %s in %p. ref count now %d", "dbg", ns, 1)));
    EXPECT_TRUE(console.contains(with_address("unregistering: %s in %p. ref count now %d", "dbg", ns, 0)));

    console.clear();
    Thing *b = make();
    object_register(ns, nullptr, b);
    t_symbol *name = nullptr;
    object_findregisteredbyptr(&ns, &name, b);
    freeobject(&b->ob);
    EXPECT_TRUE(console.contains(std::string("object_unregister: slating unique sym ") + name->s_name + " for reuse"));
    g_kiv_debug = 0;
    // Registered twice and retained once, released and unregistered once
    // each: two references remain.
    freeobject(&a->ob);
    freeobject(&a->ob);
    EXPECT_EQ(g_freed, 2);
}

TEST_F(Registry, ObjectsThatCannotHaveAnObexStillGetARecord)
{
    ConsoleSink console;
    kivtest::SyslogCapture syslog;
    t_kivclass *c = class_new("rt_tiny", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    // A tiny class has no obex, so the object has nowhere to note its registration; the record in
    // the name space is the one link between the two.
    c->c_tiny = 1;
    auto *x = static_cast<Thing *>(object_alloc(c));
    EXPECT_EQ(object_register(sym("nobox"), sym("tiny"), x), x);
    EXPECT_TRUE(syslog.contains("trying to register object, but no obex pointer\n") ||
                syslog.contains("trying to register object, but no obex pointer"));
    EXPECT_TRUE(console.contains("reg_object_new: no mobex for tiny"));
    // Without an obex there is no place to keep a reference count, so a retain fails. Registering
    // again still works, because the name leads to the record and its count goes to 2.
    EXPECT_EQ(object_retain(x), -1);
    EXPECT_EQ(object_register(sym("nobox"), sym("tiny"), x), x);
    EXPECT_EQ(refcount_of(sym("nobox"), sym("tiny")), 2);
    // The record outlives an object that cannot know it is registered; the
    // name is taken back by hand before the object goes.
    auto *rec = reinterpret_cast<t_reg_object *>(object_findregistered_regob(sym("nobox"), sym("tiny")));
    ASSERT_NE(rec, nullptr);
    // The entry leaves the table first, so that no lookup can reach the record once it is freed on
    // the next line. The record pointer had to be fetched before this, through the same entry.
    hashtab_chuckkey(reg_object_namespace_lookup(sym("nobox")), sym("tiny"));
    freeobject(&rec->ob);
    freeobject(&x->ob);
    class_free(c);
}

TEST_F(Registry, AllocationFailureNeitherCrashesNorLeaks)
{
    for (int n = 1; n <= 12; ++n) {
        Thing *a = make();
        // The obex is made before the failure is armed, so that n counts the allocations of the
        // registration itself.
        object_obex_enforce(a);
        sysmem_test_failnth(n);
        void *r = object_register(sym("rt_fail"), sym("failing"), a);
        // Disarmed straight after the call, so that the checks and the clean-up below cannot be
        // the ones that fail.
        sysmem_test_failnth(0);
        // A null result is allowed when memory runs out, but a non-null one has to be a complete
        // registration. In both cases the object is still alive and is freed below.
        if (r) {
            EXPECT_EQ(r, a);
            EXPECT_EQ(object_findregistered(sym("rt_fail"), sym("failing")), a);
        }
        freeobject(&a->ob);
        // The name must be free after each round, whether or not it was registered, or a leftover
        // record would spoil the next round.
        EXPECT_EQ(object_findregistered(sym("rt_fail"), sym("failing")), nullptr) << n;
    }
}

// ---- Several threads -------------------------------------------------------------------

// Every thread registers its own new object under one shared name (getting
// the shared one, or making it), finds it, retains and releases it, and
// attaches and detaches a client of its own, many times over while the
// shared object comes and goes.
TEST_F(Registry, RegisteringFindingAndReleasingFromSeveralThreads)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Made on this thread first, because thing_class looks and then registers without a lock. The
    // make("rt_threaded") calls in the threads then just find it.
    t_kivclass *c = thing_class("rt_threaded");
    freeobject(&make_listener()->ob);  // its class is made here, on this thread
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes and then ends.
        // Everything else is captured by reference and lives until the threads are joined.
        threads.emplace_back([&, t] {
            Listener *client = make_listener();
            for (int i = 0; i < kRounds; ++i) {
                g_made.fetch_add(1);
                auto *mine = static_cast<Thing *>(object_alloc(c));
                // The new object may be freed inside this call if another thread's object holds
                // the name, so from here on the thread uses shared and never mine.
                auto *shared = static_cast<Thing *>(object_register(sym("nobox"), sym("threaded"), mine));
                if (!shared || object_class(shared) != c) {
                    wrong.fetch_add(1);
                    continue;
                }
                // While this thread holds its reference the name is held.
                if (!object_findregistered(sym("nobox"), sym("threaded")))
                    wrong.fetch_add(1);
                // The thread now holds two references, one from registering and one from this
                // retain, which is why two releases follow.
                object_retain(shared);
                // Attaches in one round out of four, shifted by thread: threads 0 and 4 do so in
                // rounds 0, 4, 8, threads 1 and 5 in rounds 1, 5, 9. Attaching and detaching both
                // happen while the reference is held.
                if (i % 4 == t % 4) {
                    object_attach_byptr(client, shared);
                    object_notify(shared, sym("rt_ping"), nullptr);
                    object_detach_byptr(client, shared);
                }
                object_release(shared);
                object_release(shared);
                // Runs in 125 of the 2000 rounds (0, 16, up to 1984) and makes the threads compete
                // for generated names as well.
                if (i % 16 == 0) {
                    Thing *own = make("rt_threaded");
                    object_register(sym("rt_threads"), nullptr, own);
                    freeobject(&own->ob);
                }
            }
            freeobject(&client->ob);
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(object_findregistered(sym("nobox"), sym("threaded")), nullptr);
    // With no round cut short, 8 threads make 2000 shared candidates and 125 objects of their own
    // each, 17000 in all. A double free or a leak would make the two counters differ.
    EXPECT_EQ(g_made.load(), g_freed.load()) << "every object made was freed exactly once";
}

}  // namespace
