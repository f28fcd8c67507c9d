// The patcher part's classes are built when first asked for: the deferred
// build registers exactly the names it lists, nothing of the part is built
// before, every way of reaching a class (by name, through the part's own
// accessors, by the exported makers) finds it built, and a first look-up
// from another thread builds it there.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <utility>

#include "kernel/object/class_seams.h"
#include "kiv/class.h"
#include "kiv/classfactory.h"
#include "kiv/hashtab.h"
#include "kiv/jbogus.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"

namespace {

using Names = std::set<std::pair<std::string, std::string>>;

// The names of the classes registered in the spaces, read without running
// any pending build.
Names registered(std::initializer_list<const char *> spaces)
{
    Names out;
    for (const char *space : spaces) {
        t_hashtab *table = class_namespace_table(gensym(space));
        long n = 0;
        t_symbol **keys = nullptr;
        if (table)
            hashtab_getkeys(table, &n, &keys);
        for (long i = 0; i < n; ++i)
            out.insert({space, keys[i]->s_name});
        sysmem_freeptr(keys);
    }
    return out;
}

Names listed()
{
    long count = 0;
    const class_deferred_name *names = patcher_class_names(&count);
    Names out;
    for (long i = 0; i < count; ++i)
        out.insert({names[i].name_space, names[i].name});
    return out;
}

Names added(const Names &before, const Names &after)
{
    Names out;
    for (const auto &n : after)
        if (!before.count(n))
            out.insert(n);
    return out;
}

#define SKIP_IF_BUILT()                                                                   \
    do {                                                                                  \
        if (patcher_classes_built())                                                      \
            GTEST_SKIP() << "an earlier test of this process built the patcher classes"; \
    } while (0)

}  // namespace

TEST(PatcherClasses, TheBuildRegistersExactlyItsListOfNames)
{
    SKIP_IF_BUILT();
    Names before = registered({"box", "nobox"});
    for (const auto &n : listed())
        EXPECT_EQ(before.count(n), 0u) << n.first << " " << n.second << " is there before the build";
    patcher_classes_ensure();
    ASSERT_TRUE(patcher_classes_built());
    EXPECT_EQ(added(before, registered({"box", "nobox"})), listed());
}

// Each listed name, asked for first, builds the whole part; and each of the
// part's stored-pointer paths finds its class built.
TEST(PatcherClasses, EveryWayInBuildsTheClasses)
{
    struct Way {
        const char *what;
        bool (*reach)();
    };
    const Way ways[] = {
        {"the patcher class accessor", [] { return jpatcher_class() != nullptr; }},
        {"jbogus_new", [] {
             void *x = jbogus_new();
             if (x)
                 object_free(x);
             return x != nullptr;
         }},
        {"jpatcher_classfactory_new", [] {
             t_object *f = jpatcher_classfactory_new(gensym("box"), nullptr);
             if (f)
                 object_free(f);
             return f != nullptr;
         }},
        {"an exact look-up", [] { return class_getifloaded(gensym("box"), gensym("newex")) != nullptr; }},
        {"a look-up of a registered name", [] { return class_findbyname(gensym("box"), gensym("thispatcher")) != nullptr; }},
        {"making an object by name", [] {
             auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
             if (p)
                 object_free(p);
             return p != nullptr;
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        // Only the first way asked is the first use in a fresh process; the
        // rest check the same paths once built.
        EXPECT_TRUE(way.reach());
        EXPECT_TRUE(patcher_classes_built());
    }
    long count = 0;
    const class_deferred_name *names = patcher_class_names(&count);
    for (long i = 0; i < count; ++i)
        EXPECT_NE(class_getifloaded(gensym(names[i].name_space), gensym(names[i].name)), nullptr) << names[i].name;
}

TEST(PatcherClasses, AFirstLookUpFromAnotherThreadBuildsThemThere)
{
    SKIP_IF_BUILT();
    t_kivclass *found = nullptr;
    std::thread t([&found] { found = class_getifloaded(gensym("box"), gensym("newobj")); });
    t.join();
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(patcher_classes_built());
    // And the classes work on the main thread as built there.
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    object_free(p);
}
