// Classes registered on first use: every way a pending set-up is made to run
// (exact look-ups, registering a listed name, whole name spaces, the object
// maker's names and words, the forced run of all), that it runs once and
// only for a listed name, nested set-ups, and look-ups from other threads,
// which wait for the main thread to run the set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/lockrank.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/classdefer.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"

namespace {

// One deferred family of the tests: the names its set-up registers (one
// class per name; "#N" names are not classes) and what its runs saw.
struct Family {
    Family(const class_deferred_name *n, long c, void (*d)()) : names(n), count(c), during(d) {}
    const class_deferred_name *names;
    long count;
    void (*during)();  // called in the middle of the set-up, or null
    std::atomic<int> runs{0};
    std::thread::id thread;
};

void *thing_new() { return nullptr; }

void register_name(const class_deferred_name &n)
{
    if (std::string(n.name_space) == "#N")
        return;
    t_kivclass *c = class_new(n.name, dispatch_as_method(thing_new), nullptr, sizeof(t_object), nullptr, 0);
    class_register(gensym(n.name_space), c);
}

std::vector<int> &run_order()
{
    static auto *order = new std::vector<int>;
    return *order;
}

Family &family(int n);

template <int N>
void build()
{
    Family &f = family(N);
    f.thread = std::this_thread::get_id();
    f.runs++;
    run_order().push_back(N);
    long half = f.count / 2;
    for (long i = 0; i < f.count; ++i) {
        if (i == half && f.during)
            f.during();
        register_name(f.names[i]);
    }
    if (f.count == 0 && f.during)
        f.during();
}

// ---- The families --------------------------------------------------------------------

constexpr class_deferred_name kExact[] = {{"box", "cd_exact"}, {"box", "cd_exact_alias"}};
constexpr class_deferred_name kNobox[] = {{"nobox", "cd_nobox"}};
constexpr class_deferred_name kStore[] = {{"box", "cd_store"}};
constexpr class_deferred_name kAlias[] = {{"box", "cd_aliased"}};
constexpr class_deferred_name kSpaceA[] = {{"cd_space", "cd_space_a"}};
constexpr class_deferred_name kSpaceB[] = {{"cd_space", "cd_space_b"}, {"box", "cd_space_box"}};
constexpr class_deferred_name kOther[] = {{"cd_other", "cd_other_a"}};
constexpr class_deferred_name kMaker[] = {{"#N", "cd_makerword"}};
constexpr class_deferred_name kOuter[] = {{"box", "cd_outer_a"}, {"box", "cd_outer_b"}};
constexpr class_deferred_name kInner[] = {{"box", "cd_inner"}};
constexpr class_deferred_name kThreaded[] = {{"box", "cd_threaded"}};
constexpr class_deferred_name kSlow[] = {{"box", "cd_slow_a"}, {"box", "cd_slow_b"}};
constexpr class_deferred_name kCase[] = {{"box", "cd_MixedCase"}};
constexpr class_deferred_name kAllA[] = {{"cd_all", "cd_all_a"}};
constexpr class_deferred_name kAllB[] = {{"cd_all", "cd_all_b"}};
constexpr class_deferred_name kWord[] = {{"#N", "vtable"}};
constexpr class_deferred_name kWarm[] = {{"box", "cd_warm"}};
constexpr class_deferred_name kCounted[] = {{"box", "cd_counted_a"}, {"box", "cd_counted_b"}, {"box", "cd_counted_c"}};
constexpr class_deferred_name kOnce[] = {{"box", "cd_once"}, {"nobox", "cd_once_part"}};
constexpr class_deferred_name kBare[] = {{"box", "cd_bare"}};
constexpr class_deferred_name kPolled[] = {{"nobox", "cd_polled"}};

// The outer family finds its own first name and the inner family's name
// while it runs.
void outer_during()
{
    EXPECT_NE(class_findbyname(gensym("box"), gensym("cd_outer_a")), nullptr);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("cd_outer_b")), nullptr);
    EXPECT_NE(class_findbyname(gensym("box"), gensym("cd_inner")), nullptr);
}

void slow_during();

t_object s_vtable_made = {};
void *vtable_made(t_symbol *, long, t_atom *) { return &s_vtable_made; }

void word_during()
{
    objectmaker_words w{};
    w.vtable = vtable_made;
    objectmaker_set_words(&w);
}

enum {
    kExactN, kNoboxN, kStoreN, kAliasN, kSpaceAN, kSpaceBN, kOtherN, kMakerN, kOuterN, kInnerN,
    kThreadedN, kSlowN, kCaseN, kAllAN, kAllBN, kWordN, kCountedN, kWarmN, kOnceN, kBareN, kPolledN, kFamilies
};

Family &family(int n)
{
    static Family all[kFamilies] = {
        {kExact, 2, nullptr},  {kNobox, 1, nullptr},  {kStore, 1, nullptr},      {kAlias, 1, nullptr},
        {kSpaceA, 1, nullptr}, {kSpaceB, 2, nullptr}, {kOther, 1, nullptr},      {kMaker, 1, nullptr},
        {kOuter, 2, outer_during}, {kInner, 1, nullptr}, {kThreaded, 1, nullptr}, {kSlow, 2, slow_during},
        {kCase, 1, nullptr},   {kAllA, 1, nullptr},   {kAllB, 1, nullptr},       {kWord, 1, word_during},
        {kCounted, 3, nullptr}, {kWarm, 1, nullptr},  {kOnce, 2, nullptr},        {kBare, 1, nullptr},
        {kPolled, 1, nullptr},
    };
    return all[n];
}

template <int N>
void defer()
{
    class_defer_build("classdefer_test", family(N).names, family(N).count, build<N>);
}

bool registered(const char *name_space, const char *name)
{
    void *c = nullptr;
    t_hashtab *table = class_namespace_table(gensym(name_space));
    return table && hashtab_lookup(table, gensym(name), &c) == 0 && c;
}

// ---- Look-ups ------------------------------------------------------------------------

// A look-up of an unlisted name runs nothing; the first exact look-up of a
// listed one runs the set-up once, and the class is there when it answers.
TEST(ClassDefer, ExactLookupsRunTheFamilyOnceAndOnlyForItsNames)
{
    defer<kExactN>();
    defer<kNoboxN>();
    long pending = class_deferred_pending();
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("cd_unlisted")), nullptr);
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("cd_unlisted")), nullptr);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("cd_exact")), nullptr) << "listed in box only";
    EXPECT_EQ(class_deferred_pending(), pending);
    EXPECT_EQ(family(kExactN).runs, 0);

    t_kivclass *c = class_getifloaded(gensym("box"), gensym("cd_exact_alias"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->c_sym, gensym("cd_exact_alias"));
    EXPECT_EQ(family(kExactN).runs, 1);
    EXPECT_EQ(class_deferred_pending(), pending - 1);
    EXPECT_NE(class_findbyname(gensym("box"), gensym("cd_exact")), nullptr);
    EXPECT_EQ(family(kExactN).runs, 1);

    // A null name space is "nobox".
    EXPECT_NE(class_findbyname(nullptr, gensym("cd_nobox")), nullptr);
    EXPECT_EQ(family(kNoboxN).runs, 1);
}

// Ignoring letter case, for the plug-in part's look-ups.
TEST(ClassDefer, RunByNameIgnoringCase)
{
    defer<kCaseN>();
    EXPECT_FALSE(class_deferred_run_name(gensym("box"), gensym("CD_MIXEDCASE"), false));
    EXPECT_FALSE(class_deferred_run_name(gensym("nobox"), gensym("cd_mixedcase"), true));
    EXPECT_EQ(family(kCaseN).runs, 0);
    EXPECT_TRUE(class_deferred_run_name(gensym("box"), gensym("CD_MIXEDCASE"), true));
    EXPECT_EQ(family(kCaseN).runs, 1);
    EXPECT_TRUE(registered("box", "cd_MixedCase"));
    EXPECT_FALSE(class_deferred_run_name(gensym("box"), gensym("cd_mixedcase"), true)) << "nothing left to run";
}

// ---- Registering a listed name ------------------------------------------------------------

// Another class registered under a listed name: the set-up runs first and
// keeps the name, as it would have at start-up; an alias likewise.
TEST(ClassDefer, RegisteringAListedNameRunsTheFamilyFirst)
{
    defer<kStoreN>();
    defer<kAliasN>();
    t_kivclass *late = class_new("cd_store", dispatch_as_method(thing_new), nullptr, sizeof(t_object), nullptr, 0);
    EXPECT_EQ(class_register(gensym("box"), late), -3);
    EXPECT_EQ(family(kStoreN).runs, 1);
    t_kivclass *c = class_findbyname(gensym("box"), gensym("cd_store"));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, late);
    class_free(late);  // never registered: the test's own

    EXPECT_EQ(class_alias(c, gensym("cd_aliased")), -3);
    EXPECT_EQ(family(kAliasN).runs, 1);
    t_kivclass *aliased = class_findbyname(gensym("box"), gensym("cd_aliased"));
    ASSERT_NE(aliased, nullptr);
    EXPECT_NE(aliased->c_newmess, c->c_newmess);
}

// ---- Whole name spaces -------------------------------------------------------------------------

// The exported calls that hand out a whole name space run every set-up
// listing a name in it, and no other.
TEST(ClassDefer, HandingOutANameSpaceRunsItsFamilies)
{
    defer<kSpaceAN>();
    defer<kSpaceBN>();
    defer<kOtherN>();
    long count = 0;
    t_symbol **names = nullptr;
    EXPECT_EQ(class_namespace_getclassnames(gensym("cd_space"), &count, &names), 0);
    std::vector<std::string> got;
    for (long i = 0; i < count; ++i)
        got.push_back(names[i]->s_name);
    sysmem_freeptr(names);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"cd_space_a", "cd_space_b"}));
    EXPECT_EQ(family(kSpaceAN).runs, 1);
    EXPECT_EQ(family(kSpaceBN).runs, 1);
    EXPECT_TRUE(registered("box", "cd_space_box")) << "the whole set-up ran";
    EXPECT_EQ(family(kOtherN).runs, 0);

    t_hashtab *other = class_namespace_fromsym(gensym("cd_other"));
    EXPECT_EQ(family(kOtherN).runs, 1);
    void *c = nullptr;
    EXPECT_EQ(hashtab_lookup(other, gensym("cd_other_a"), &c), 0);
}

// ---- The object maker --------------------------------------------------------------------------

TEST(ClassDefer, TheObjectMakersNamesAndWordsRunTheirFamilies)
{
    defer<kMakerN>();
    defer<kWordN>();
    EXPECT_EQ(objectmaker_find(gensym("cd_makerword")), nullptr);
    EXPECT_EQ(family(kMakerN).runs, 1);

    // A send of a legacy word reaches the creator the set-up installs.
    EXPECT_EQ(family(kWordN).runs, 0);
    t_object *made = static_cast<t_object *>(typedmess(&g_kiv_qnewobj, gensym("vtable"), 0, nullptr));
    EXPECT_EQ(made, &s_vtable_made);
    EXPECT_EQ(family(kWordN).runs, 1);
    objectmaker_set_words(nullptr);
}

// ---- Order, nesting, all at once ------------------------------------------------------------------

// A set-up finds its own classes without starting over, and runs another
// pending set-up it needs; running all keeps the order of deferring.
TEST(ClassDefer, NestedSetUpsAndRunningAllInOrder)
{
    defer<kOuterN>();
    defer<kInnerN>();
    run_order().clear();
    ASSERT_NE(class_findbyname(gensym("box"), gensym("cd_outer_b")), nullptr);
    EXPECT_EQ(family(kOuterN).runs, 1);
    EXPECT_EQ(family(kInnerN).runs, 1);
    EXPECT_EQ(run_order(), (std::vector<int>{kOuterN, kInnerN}));

    defer<kAllBN>();
    defer<kAllAN>();
    run_order().clear();
    class_deferred_run_all();
    EXPECT_EQ(class_deferred_pending(), 0);
    EXPECT_EQ(run_order(), (std::vector<int>{kAllBN, kAllAN}));
    EXPECT_TRUE(registered("cd_all", "cd_all_a"));
    EXPECT_TRUE(registered("cd_all", "cd_all_b"));
    class_deferred_run_all();
    EXPECT_EQ(family(kAllAN).runs, 1);
}

// A test failing the n-th allocation of what it does is not failing the
// registration of classes that would have been registered at start-up.
TEST(ClassDefer, SetUpsRunOutsideTheAllocationFailureCountdown)
{
    // A first set-up makes what running any set-up needs.
    defer<kWarmN>();
    ASSERT_NE(class_findbyname(gensym("box"), gensym("cd_warm")), nullptr);
    defer<kCountedN>();
    t_symbol *box = gensym("box");
    t_symbol *name = gensym("cd_counted_c");
    for (int n = 1; n <= 3; ++n) {
        sysmem_test_failnth(n);
        class_findbyname(box, name);
        sysmem_test_failnth(0);
    }
    EXPECT_EQ(family(kCountedN).runs, 1);
    for (const class_deferred_name &c : kCounted)
        EXPECT_TRUE(registered(c.name_space, c.name)) << c.name;
}

// ---- Threads ---------------------------------------------------------------------------------------

// Other threads that look up a pending name wait for the main thread, which
// runs the set-up once from its queue; all of them find the class.
TEST(ClassDefer, LookupsFromOtherThreadsWaitForTheMainThread)
{
    defer<kThreadedN>();
    std::atomic<int> answered{0};
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (class_findbyname(gensym("box"), gensym("cd_threaded")))
                found++;
            answered++;
        });
    while (answered < 4)
        sched_dequeue();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(found, 4);
    EXPECT_EQ(family(kThreadedN).runs, 1);
    EXPECT_EQ(family(kThreadedN).thread, std::this_thread::get_id());
}

// While the main thread runs a set-up, a look-up of one of its names on
// another thread waits for it and never sees it half done.
std::thread *s_reader = nullptr;
std::atomic<bool> s_reader_answered{false};
t_kivclass *s_reader_saw = nullptr;

void slow_during()
{
    EXPECT_TRUE(registered("box", "cd_slow_a"));
    EXPECT_FALSE(registered("box", "cd_slow_b")) << "the set-up is half way";
    s_reader = new std::thread([] {
        s_reader_saw = class_findbyname(gensym("box"), gensym("cd_slow_b"));
        s_reader_answered = true;
    });
    // The reader cannot answer until the set-up is done; give it time to
    // try (the check holds however long it takes).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(s_reader_answered);
}

TEST(ClassDefer, ALookupWaitsForTheSetUpTheMainThreadRuns)
{
    defer<kSlowN>();
    EXPECT_NE(class_findbyname(gensym("box"), gensym("cd_slow_a")), nullptr);
    ASSERT_NE(s_reader, nullptr);
    s_reader->join();
    delete s_reader;
    EXPECT_TRUE(s_reader_answered);
    EXPECT_NE(s_reader_saw, nullptr);
    EXPECT_EQ(family(kSlowN).runs, 1);
}

// ---- Deferred from a start-up step ------------------------------------------------------

// A family's build as a start-up step's family has it: it returns at once
// when its classes stand.
template <int N>
void guarded_build()
{
    if (!registered(family(N).names[0].name_space, family(N).names[0].name))
        build<N>();
}

// A host started again defers its steps' families again: each is recorded
// once, and once built it is not deferred anew. A caller that needs the
// classes at once runs the pending set-up, or the build itself when
// nothing was deferred; either way the family is built once.
TEST(ClassDefer, AStepsFamilyIsDeferredOnceAndBuiltOnceWhenNeeded)
{
    long pending = class_deferred_pending();
    class_defer_build_once("classdefer_test", kOnce, 2, guarded_build<kOnceN>);
    class_defer_build_once("classdefer_test", kOnce, 2, guarded_build<kOnceN>);
    EXPECT_EQ(class_deferred_pending(), pending + 1);
    EXPECT_FALSE(registered("box", "cd_once"));
    class_deferred_ensure(kOnce, 2, guarded_build<kOnceN>);
    EXPECT_TRUE(registered("box", "cd_once"));
    EXPECT_TRUE(registered("nobox", "cd_once_part"));
    EXPECT_EQ(class_deferred_pending(), pending);
    class_deferred_ensure(kOnce, 2, guarded_build<kOnceN>);
    class_defer_build_once("classdefer_test", kOnce, 2, guarded_build<kOnceN>);
    EXPECT_EQ(class_deferred_pending(), pending) << "a family built already is not deferred again";
    EXPECT_EQ(family(kOnceN).runs, 1);

    class_deferred_ensure(kBare, 1, guarded_build<kBareN>);
    EXPECT_TRUE(registered("box", "cd_bare")) << "nothing deferred: the build runs now";
    class_deferred_ensure(kBare, 1, guarded_build<kBareN>);
    EXPECT_EQ(family(kBareN).runs, 1);
}

// A clock function runs holding its scheduler's poll lock, a lock the
// lock order puts after the build lock: a family first asked for there
// runs all the same (the checked build stopped the program).
TEST(ClassDefer, AFamilyFirstAskedForUnderAPollLockRuns)
{
    t_systhread_mutex poll = nullptr;
    ASSERT_EQ(systhread_mutex_newlock_ranked(&poll, 0, LOCKRANK_POLL), 0);
    defer<kPolledN>();
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("cd_polled")), nullptr);
    EXPECT_EQ(family(kPolledN).runs, 1);
    systhread_mutex_unlock(poll);
    systhread_mutex_free(poll);
}

}  // namespace
