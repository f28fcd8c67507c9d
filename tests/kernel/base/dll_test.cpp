// Dll nodes: linking in behind a node, and freeing that always unlinks.
#include <gtest/gtest.h>

#include "kiv/dll.h"

#include "kernel/base/dll_internal.h"
#include "kiv/registry.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace {

TEST(Dll, NodesLinkInBehindTheirPrevAndUnlinkWhenFreed)
{
    t_dll *a = dll_new(nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(object_classname(a), gensym("dll"));
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->extra, 0);
    t_dll *b = dll_new(a);
    t_dll *c = dll_new(b);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->prev, b);
    b->data1 = a;
    b->data2 = c;

    // Freeing the middle node joins its neighbours.
    object_free(b);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    // The ends leave cleanly too.
    object_free(a);
    EXPECT_EQ(c->prev, nullptr);
    t_dll *d = dll_new(c);
    EXPECT_EQ(dll_free(d), c);
    EXPECT_EQ(c->next, nullptr);
    object_free(d);
    object_free(c);
}

// Releasing a node unlinks it as freeing does, whether or not it is plain.
// A node someone registered is not plain: it still leaves the registry as
// object_free would take it out.
TEST(Dll, ReleasedNodesUnlinkAndARegisteredOneLeavesTheRegistry)
{
    t_dll *a = dll_new(nullptr);
    t_dll *b = dll_new(a);
    t_dll *c = dll_new(b);
    t_dll *named = dll_new(c);
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(object_register(gensym("nobox"), gensym("dll_release_test"), named), named);
    ASSERT_EQ(object_findregistered(gensym("nobox"), gensym("dll_release_test")), named);

    dll_release(b);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->prev, a);
    dll_release(named);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("dll_release_test")), nullptr);
    dll_release(a);
    EXPECT_EQ(c->prev, nullptr);
    dll_release(c);
    dll_release(nullptr);
}

}  // namespace
