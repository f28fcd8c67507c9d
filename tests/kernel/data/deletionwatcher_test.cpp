// The object deletion watcher: what it reports, and that it leaves nothing
// attached behind.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/base/sysmem_internal.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"

namespace {

TEST(DeletionWatcher, NothingToWatchCountsAsDeleted)
{
    t_objectdeletionwatcher *w = objectdeletionwatcher_new(nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(w), 1);
    object_free(w);
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(nullptr), 1);
}

TEST(DeletionWatcher, SeesTheObjectFreedOnAnyThread)
{
    // A "nobox" container that nobody registered, and a registered one.
    t_object *plain = reinterpret_cast<t_object *>(linklist_new());
    t_object *named = reinterpret_cast<t_object *>(dictionary_new());
    ASSERT_NE(object_register(gensym("nobox"), gensym("watched_dictionary"), named), nullptr);
    for (t_object *x : {plain, named}) {
        t_objectdeletionwatcher *w = objectdeletionwatcher_new(x);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(w), 0);
        std::thread([x] { object_free(x); }).join();
        EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(w), 1);
        object_free(w);
    }
}

// A watcher freed first detaches, so freeing the object later notifies
// only the watchers still there (a freed client reached here is what the
// sanitizer build catches).
TEST(DeletionWatcher, FreeingTheWatcherFirstDetachesIt)
{
    t_object *x = reinterpret_cast<t_object *>(linklist_new());
    t_objectdeletionwatcher *first = objectdeletionwatcher_new(x);
    t_objectdeletionwatcher *second = objectdeletionwatcher_new(x);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    object_free(first);
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(second), 0);
    object_free(x);
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(second), 1);
    object_free(second);
}

TEST(DeletionWatcher, AllocationFailureGivesNullAndLeavesTheObjectAlone)
{
    t_object *x = reinterpret_cast<t_object *>(linklist_new());
    object_free(objectdeletionwatcher_new(nullptr));  // the class exists from here
    bool failed = false;
    for (int64_t n = 1; n <= 12; n++) {
        sysmem_test_failnth(n);
        t_objectdeletionwatcher *w = objectdeletionwatcher_new(x);
        sysmem_test_failnth(0);
        if (!w) {
            failed = true;
            continue;
        }
        EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(w), 0);
        object_free(w);
    }
    EXPECT_TRUE(failed);
    t_objectdeletionwatcher *w = objectdeletionwatcher_new(x);
    ASSERT_NE(w, nullptr);
    object_free(x);
    EXPECT_EQ(objectdeletionwatcher_wasobjectdeleted(w), 1);
    object_free(w);
}

}  // namespace
