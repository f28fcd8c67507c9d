// The Object Defaults: a class attribute whose default is named registers
// with the global store; changing it there moves the boxes of every
// patcher still holding the old value, at once or at the end of an update
// transaction; "defaultdefaults" restores the class's own defaults; and a
// patcher with a store of its own hears only that store about the defaults
// it defines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/colour/defaults.h"
#include "kiv/classfactory.h"
#include "kiv/registry.h"
#include "tests/support/patcher_testutil.h"

namespace {

using kivtest::sym;

// The t_jbox has to stay the first member: the code casts a LevelBox pointer to t_object and hands
// &x->box to the jbox calls, so both must be the same address.
struct LevelBox {
    t_jbox box;
    t_atom_long level;
};

void *levelbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<LevelBox *>(object_alloc(class_getifloaded(sym("box"), s)));
    if (!x || jbox_new(&x->box, 0, ac, av) != 0) {
        // object_free is called only if the allocation worked; a failed jbox_new leaves an object
        // that still has to be given back.
        if (x)
            object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    // The same 5 that the class names as its default. The constructor does not ask a store, so a
    // new box follows the default only while the store also says 5.
    x->level = 5;
    jbox_ready(&x->box);
    return x;
}

void levelbox_free(LevelBox *x) { jbox_free(&x->box); }

// "level" names its default (5), "plain" has a fixed one.
t_kivclass *levelbox_class()
{
    // Built on the first call and kept, so the class is registered once however many tests ask for
    // it.
    static t_kivclass *c = [] {
        auto b = classbuild<LevelBox>::make<levelbox_new, levelbox_free>("deftestbox");
        jbox_initclass(b.klass(), 0);
        class_addattr(b.klass(), attr_offset_new("level", sym("long"), 0, nullptr, nullptr, offsetof(LevelBox, level)));
        // Naming the default is what puts the attribute in the store, under the class name, an
        // underscore and the attribute name: deftestbox_level.
        class_attr_addattr_parse(b.klass(), "level", "defaultname", sym("long"), 0, "5");
        class_attr_addattr_parse(b.klass(), "level", "label", sym("symbol"), 0, "Level");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

t_object *store() { return defaults_getinstance(); }
t_symbol *attrname() { return sym("deftestbox_level"); }

// Works on the global store and on a patcher's own alike; setting the store's attribute is what
// sends the change on to the boxes.
void set_default(t_object *s, t_atom_long v) { object_attr_setlong(s, attrname(), v); }

// A level of 5 is not set at all, since the constructor has already left it there; any other value
// goes through the attribute. Null is returned if the box could not be made.
t_object *levelbox(t_object *patcher, t_atom_long level)
{
    t_atom a;
    atom_setobj(&a, patcher);
    auto *x = static_cast<t_object *>(object_new_typed(sym("box"), sym("deftestbox"), 1, &a));
    if (x && level != 5)
        object_attr_setlong(x, sym("level"), level);
    return x;
}

t_atom_long level(t_object *x) { return object_attr_getlong(x, sym("level")); }

class ObjectDefaults : public testing::Test {
protected:
    // The class comes first, because the store has no deftestbox_level until it is registered. The
    // store is shared by all tests, so its value is put back to 5 on both sides of each one.
    void SetUp() override
    {
        levelbox_class();
        set_default(store(), 5);
    }
    void TearDown() override { set_default(store(), 5); }

    kivtest::Patcher patcher;
};

TEST_F(ObjectDefaults, TheStoreDescribesEachDefault)
{
    t_object *d = defaults_class_attr_get(store(), sym("deftestbox"), sym("level"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(attr_getname(d), attrname());
    EXPECT_EQ(object_attr_getsym(d, sym("classname")), sym("deftestbox"));
    EXPECT_EQ(object_attr_getsym(d, sym("attrname")), sym("level"));
    EXPECT_EQ(object_attr_getsym(d, sym("category")), sym("deftestbox"));
    EXPECT_EQ(object_attr_getsym(d, sym("label")), sym("Level"));
    EXPECT_EQ(object_attr_getlong(store(), attrname()), 5);
    EXPECT_EQ(static_cast<t_symbol *>(object_method(store(), sym("inspector_title"))), sym("Object Defaults"));
    EXPECT_EQ(static_cast<t_symbol *>(object_method(store(), sym("inspector_tabextras"))),
              sym("@scrollmode 1 @tabcolor 0.9 0.9 0.9 1."));
    EXPECT_EQ(defaults_class_attr_get(nullptr, sym("deftestbox"), sym("level")), nullptr);
    EXPECT_EQ(defaults_class_attr_get(store(), sym("deftestbox"), sym("nosuch")), nullptr);
}

TEST_F(ObjectDefaults, AChangeMovesOnlyBoxesHoldingTheOldValue)
{
    t_object *following = levelbox(patcher, 5);
    t_object *own = levelbox(patcher, 9);
    ASSERT_TRUE(following && own);
    // 1 means that the box's value equals the store's current one: 5 against 5 here, 9 against 5
    // below.
    EXPECT_EQ(defaults_comparevalue(following, sym("level")), 1);
    EXPECT_EQ(defaults_comparevalue(own, sym("level")), 0);
    set_default(store(), 7);
    EXPECT_EQ(level(following), 7);
    EXPECT_EQ(level(own), 9);
    // The store goes from 7 to 9. The box at 7 moves, and the one set to 9 by hand now matches by
    // coincidence, which the next change cannot tell apart.
    set_default(store(), 9);
    EXPECT_EQ(level(following), 9);
    EXPECT_EQ(level(own), 9);
    // Both now hold the default: both move.
    set_default(store(), 4);
    EXPECT_EQ(level(following), 4);
    EXPECT_EQ(level(own), 4);
}

TEST_F(ObjectDefaults, ATransactionMovesBoxesFromTheValueBeforeItsFirstChange)
{
    t_object *following = levelbox(patcher, 5);
    // Given 8 because the transaction passes through 8 on its way from 5 to 11.
    t_object *between = levelbox(patcher, 8);
    ASSERT_TRUE(following && between);
    defaults_update_transaction_begin(store());
    set_default(store(), 8);
    set_default(store(), 11);
    EXPECT_EQ(level(following), 5) << "nothing moves before the end";
    defaults_update_transaction_end(store());
    EXPECT_EQ(level(following), 11);
    EXPECT_EQ(level(between), 8) << "it held the passing value, not the one before";
    // Closed: the next change notifies at once again.
    set_default(store(), 12);
    EXPECT_EQ(level(following), 12);
    // Null stores are passed over.
    defaults_update_transaction_begin(nullptr);
    defaults_update_transaction_end(nullptr);
}

TEST_F(ObjectDefaults, DefaultDefaultsRestoresTheClassDefault)
{
    t_object *following = levelbox(patcher, 5);
    ASSERT_NE(following, nullptr);
    set_default(store(), 3);
    ASSERT_EQ(level(following), 3);
    object_method(store(), sym("defaultdefaults"));
    EXPECT_EQ(object_attr_getlong(store(), attrname()), 5);
    EXPECT_EQ(level(following), 5);
}

TEST_F(ObjectDefaults, APatcherStoreHidesGlobalChangesOfItsOwnDefaults)
{
    kivtest::Patcher other;
    t_object *own = defaults_new();
    ASSERT_NE(own, nullptr);
    object_method(own, sym("initnameddefault"), sym("deftestbox"), sym("level"));
    ASSERT_NE(defaults_class_attr_get(own, sym("deftestbox"), sym("level")), nullptr);
    // The patcher keeps the store under "defaults" and is also attached to it, so that it hears
    // the store's changes.
    object_obex_store(other.get(), sym("defaults"), own);
    object_attach_byptr_register(other.get(), own, sym("nobox"));
    t_object *mine = levelbox(other, 5);
    t_object *theirs = levelbox(patcher, 5);
    ASSERT_TRUE(mine && theirs);

    set_default(store(), 6);
    EXPECT_EQ(level(theirs), 6);
    EXPECT_EQ(level(mine), 5) << "the patcher's own store defines it";
    // Brings the other box back to 5, so that both boxes start the transaction from the same
    // value.
    set_default(store(), 5);
    EXPECT_EQ(level(theirs), 5);
    // Both hold the value before the transaction; only the box of the
    // patcher without a store of its own hears its end.
    defaults_update_transaction_begin(store());
    set_default(store(), 7);
    defaults_update_transaction_end(store());
    EXPECT_EQ(level(theirs), 7);
    EXPECT_EQ(level(mine), 5) << "another store's transaction";

    set_default(own, 2);
    EXPECT_EQ(level(mine), 2);
    EXPECT_EQ(level(theirs), 7) << "another patcher's store";
    // Detached while both the patcher and the store still exist.
    object_detach_byptr(other.get(), own);
    other.free();
}

TEST_F(ObjectDefaults, UserDefaultsOverrideTheClassPrototype)
{
    set_default(store(), 13);
    // The dictionary belongs to the caller, who frees it below. It holds 13 from the store, not
    // the class's 5.
    t_dictionary *d = defaults_createoverriddenprototype(store(), levelbox_class());
    ASSERT_NE(d, nullptr);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(d, sym("level"), &v), 0);
    EXPECT_EQ(v, 13);
    object_free(d);
    long ac = 0;
    t_atom *av = nullptr;
    char owned = 0;
    t_object *x = levelbox(patcher, 13);
    ASSERT_EQ(defaults_attr_getvalueof(x, sym("level"), &ac, &av, &owned), 0);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 13);
    // The call reports through this flag whether the atoms are the caller's to free.
    if (owned)
        sysmem_freeptr(av);
    EXPECT_EQ(defaults_attr_getvalueof(x, sym("nosuch"), &ac, &av, &owned), -1);
}

}  // namespace
