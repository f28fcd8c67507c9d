// Object lists: membership, common attributes, setting attributes on every
// member, removal, and the attribute layer reaching a list's first member.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/objectlist.h"
#include "tests/support/atoms.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Runs one of the list's name getters and copies the result into strings, so a test can compare
// names after the getter's array is gone. The getter must return 0, and its array belongs to the
// caller.
std::vector<std::string> names(t_kiv_err (*fn)(t_objectlist *, long *, t_symbol ***), t_objectlist *x)
{
    long n = -1;
    // Both outputs start with values that an empty result must replace: -1 would fail the
    // emptiness checks less clearly, and the non-null pointer lets the check below prove that the
    // getter wrote nullptr itself.
    t_symbol **out = reinterpret_cast<t_symbol **>(1);
    EXPECT_EQ(fn(x, &n, &out), 0);
    std::vector<std::string> v;
    for (long i = 0; i < n; ++i)
        v.push_back(out[i]->s_name);
    if (n == 0) {
        EXPECT_EQ(out, nullptr);
    }
    // Freed only after the loop, since the strings are copied out of the symbols the array points
    // to. An empty result reaches this call with nullptr.
    sysmem_freeptr(out);
    return v;
}

bool has(const std::vector<std::string> &v, const char *name) { return std::find(v.begin(), v.end(), name) != v.end(); }

class ObjectLists : public testing::Test {
protected:
    void SetUp() override
    {
        testbox_class("listbox_a", 0);
        testbox_class("listbox_b", 0);
    }
    Patcher p_;
};

TEST_F(ObjectLists, EmptyList)
{
    t_objectlist *x = objectlist_new(0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(objectlist_count(x), 0);
    EXPECT_EQ(objectlist_getfirst(x), nullptr);
    EXPECT_EQ(objectlist_classname(x), nullptr);
    EXPECT_EQ(objectlist_sameclass(x), 0);
    EXPECT_TRUE(names(objectlist_getcommonboxattributes, x).empty());
    EXPECT_TRUE(names(objectlist_getcommonobjattributes, x).empty());
    EXPECT_EQ(objectlist_matchlist(x, 0, nullptr), 1);
    // With no members, "all" holds vacuously while "any" does not, so the two style queries give
    // opposite answers.
    EXPECT_EQ(objectlist_allhavestyle(x), 1);
    EXPECT_EQ(objectlist_anyhasstyle(x), 0);
    EXPECT_EQ(objectlist_contains(nullptr, p_), 0);
    object_free(x);
}

TEST_F(ObjectLists, OnePatcher)
{
    t_object *member = p_;
    t_objectlist *x = objectlist_new(1, &member);
    EXPECT_TRUE(names(objectlist_getcommonobjattributes, x).empty());
    std::vector<std::string> box = names(objectlist_getcommonboxattributes, x);
    EXPECT_FALSE(box.empty());
    // Each name reported for a one-member list has to be inspectable on that member; a failure
    // prints the name.
    for (const std::string &n : box)
        EXPECT_TRUE(object_attr_inspectable(p_, gensym(n.c_str()))) << n;
    object_free(x);
}

TEST_F(ObjectLists, TwoClassesShareOnlyCommonAttributes)
{
    t_object *a = ob(testbox_new("listbox_a", p_));
    t_object *b = ob(testbox_new("listbox_b", p_));
    t_atom av[2] = {aobj(a), aobj(b)};
    t_objectlist *x = objectlist_new_fromatoms(2, av, 0);
    EXPECT_EQ(objectlist_atom_sameobjects(x, 2, av), 1);
    EXPECT_EQ(objectlist_classname(x), nullptr);
    EXPECT_TRUE(names(objectlist_getcommonobjattributes, x).empty());
    std::vector<std::string> common = names(objectlist_getcommonboxattributes, x);
    EXPECT_TRUE(has(common, "value"));
    EXPECT_FALSE(has(common, "varname")) << "unique: not shared by several";

    // Set on every member; the attribute layer reads the first member.
    t_atom seven = along(7);
    // One atom is given for two members, and both must read back 7, so the value is applied to
    // each member rather than spread across them.
    objectlist_setattr(x, gensym("value"), nullptr, 1, &seven);
    EXPECT_EQ(object_attr_getlong(a, gensym("value")), 7);
    EXPECT_EQ(object_attr_getlong(b, gensym("value")), 7);
    t_atom zero = along(0);
    ASSERT_NE(objectlist_addattr(x, gensym("parameter_enable"), gensym("long"), 0, 1, &zero), nullptr);
    // Checked on b, the second member, to show that adding through the list reaches past the first
    // one.
    EXPECT_EQ(object_attr_attr_getlong(b, gensym("parameter_enable"), gensym("instanceattr")), 1);
    // The category goes on a alone, so the list query below can return 1 without b carrying it.
    object_attr_addattr_parse(a, "value", "category", gensym("symbol"), 0, "Parameter");
    EXPECT_EQ(objectlist_params_purgeable(reinterpret_cast<t_object *>(x), gensym("value")), 1);
    objectlist_deleteattr(x, gensym("parameter_enable"));
    EXPECT_EQ(object_attr_get(b, gensym("parameter_enable")), nullptr);

    t_objectlist *objs = objectlist_fromboxobjectlist(x);
    EXPECT_EQ(objectlist_same(objs, x), 1) << "a test box is its own object";
    object_free(objs);
    object_free(x);
}

TEST_F(ObjectLists, RemoveTakesTheLastOccurrence)
{
    t_object *a = ob(testbox_new("listbox_a", p_));
    t_object *b = ob(testbox_new("listbox_a", p_));
    t_object *members[] = {a, b, a, b};
    t_objectlist *x = objectlist_new(4, members);
    EXPECT_EQ(objectlist_sameclass(x), 1);
    objectlist_remove(x, a);
    // Removing a from {a, b, a, b} drops index 2 and leaves {a, b, b}; dropping the first
    // occurrence would have left {b, a, b}.
    t_object *left[] = {a, b, b};
    ASSERT_EQ(objectlist_count(x), 3);
    for (long i = 0; i < 3; ++i)
        EXPECT_EQ(x->members[i], left[i]);
    // The patcher is not a member, so removing it must leave the count at 3.
    objectlist_remove(x, p_);
    EXPECT_EQ(objectlist_count(x), 3);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(objectlist_toatoms(x, &ac, &av), 0);
    EXPECT_EQ(ac, 3);
    EXPECT_EQ(atom_getobj(av + 2), b);
    sysmem_freeptr(av);
    // Empties the list but leaves the object itself valid, which is why the count can still be
    // read before object_free releases it.
    objectlist_free(x);
    EXPECT_EQ(objectlist_count(x), 0);
    object_free(x);
}

}  // namespace
