// The patcher part's classes are built when first asked for: the deferred
// build registers exactly the names it lists, nothing of the part is built
// before, every way of reaching a class (by name, through the part's own
// accessors, by the exported makers) finds it built, and a first look-up
// from another thread waits while the main thread builds it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kernel/object/class_seams.h"
#include "kiv/class.h"
#include "kiv/classfactory.h"
#include "kiv/jbogus.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/deferred_names.h"

#define SKIP_IF_BUILT()                                                                   \
    do {                                                                                  \
        if (patcher_classes_built())                                                      \
            GTEST_SKIP() << "an earlier test of this process built the patcher classes"; \
    } while (0)

namespace {

struct Way {
    const char *what;
    bool (*reach)();
};

// Every way in: by name, through the part's accessor of a stored class, by
// the exported makers that use one.
const Way kWays[] = {
    {"the patcher class accessor", [] { return jpatcher_class() != nullptr; }},
    {"jbogus_new",
     [] {
         void *x = jbogus_new();
         if (x)
             object_free(x);
         return x != nullptr;
     }},
    {"juibogus_new without a record", [] { return juibogus_new(gensym("juibogus"), 0, nullptr) == nullptr; }},
    {"jpatcher_classfactory_new",
     [] {
         t_object *f = jpatcher_classfactory_new(gensym("box"), nullptr);
         if (f)
             object_free(f);
         return f != nullptr;
     }},
    {"an exact look-up of an alias", [] { return class_getifloaded(gensym("box"), gensym("newex")) != nullptr; }},
    {"class_findbyname", [] { return class_findbyname(gensym("box"), gensym("thispatcher")) != nullptr; }},
    {"listing the box space",
     [] {
         long n = 0;
         t_symbol **names = nullptr;
         class_namespace_getclassnames(gensym("box"), &n, &names);
         bool listed = false;
         for (long i = 0; i < n; ++i)
             listed = listed || names[i] == gensym("loadbang");
         sysmem_freeptr(names);
         return listed;
     }},
    {"making a patcher by name",
     [] {
         auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
         if (p)
             object_free(p);
         return p != nullptr;
     }},
};

}  // namespace

TEST(PatcherClasses, TheBuildRegistersExactlyItsListOfNames)
{
    SKIP_IF_BUILT();
    long count = 0;
    const class_deferred_name *names = patcher_class_names(&count);
    kivtest::ClassNames listed = kivtest::listed_names(names, count);
    kivtest::ClassNames before = kivtest::registered_names(listed);
    for (const auto &n : listed)
        EXPECT_EQ(before.count(n), 0u) << n.first << " " << n.second << " is there before the build";
    // The object maker's entries are read too (a build that added one would show it).
    ASSERT_FALSE(kivtest::maker_entries().empty());
    EXPECT_EQ(kivtest::names_registered_by(listed, patcher_classes_ensure), listed);
    EXPECT_TRUE(patcher_classes_built());
}

// Each way in, as the first use in a fresh process, builds the whole part.
TEST(PatcherClasses, EveryWayInBuildsTheClasses)
{
    // A fresh process for each way: the program again, started as usual.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Way &way : kWays) {
        SCOPED_TRACE(way.what);
        EXPECT_EXIT(
            {
                bool first = !patcher_classes_built();
                bool reached = way.reach();
                long count = 0;
                const class_deferred_name *names = patcher_class_names(&count);
                bool all = true;
                for (long i = 0; i < count; ++i)
                    all = all && class_getifloaded(gensym(names[i].name_space), gensym(names[i].name));
                std::fprintf(stderr, "first %d reached %d built %d all %d", first, reached, patcher_classes_built(),
                             all);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "first 1 reached 1 built 1 all 1");
    }
}

// A first look-up on another thread waits while the main thread builds the
// classes from its queue, and then finds them.
TEST(PatcherClasses, AFirstLookUpFromAnotherThreadWaitsForTheMainThreadToBuildThem)
{
    SKIP_IF_BUILT();
    std::atomic<t_kivclass *> found{nullptr};
    std::atomic<bool> answered{false};
    std::thread t([&] {
        found = class_getifloaded(gensym("box"), gensym("newobj"));
        answered = true;
    });
    while (!answered)
        sched_dequeue();
    t.join();
    ASSERT_NE(found.load(), nullptr);
    EXPECT_TRUE(patcher_classes_built());
    // And the classes work.
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    object_free(p);
}
