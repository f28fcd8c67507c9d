// Named tables: reached only by the messages of the outside class
// "tabledata", played here by a small stand-in class of that name.
#include <gtest/gtest.h>

#include "kernel/object/dispatch_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/table.h"
#include "tests/support/as_method.h"

namespace {

// Checks table_get, table_dirty and tabfromhandle against an object bound to a symbol's s_thing.
// FakeTable begins with its t_object, so the address of ob can stand for the whole object.
// fake_class puts the same three methods into a class of any given name, and the fixture binds a
// fresh four-word table before each test and unbinds it afterwards.
struct FakeTable {
    t_object ob;
    t_atom_long **handle;
    long size;
    long modified;
};

void fake_gettabhandle(FakeTable *x, t_atom_long ***hp) { *hp = x->handle; }
void fake_getsize(FakeTable *x, long *sp) { *sp = x->size; }
void fake_notify(FakeTable *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("modified"))
        ++x->modified;
}

t_kivclass *fake_class(const char *name)
{
    t_kivclass *c = class_new(name, nullptr, nullptr, sizeof(FakeTable), nullptr, 0);
    class_addmethod(c, dispatch_as_method(fake_gettabhandle), "gettabhandle", A_CANT, 0);
    class_addmethod(c, dispatch_as_method(fake_getsize), "getsize", A_CANT, 0);
    class_addmethod(c, dispatch_as_method(fake_notify), "notify", A_CANT, 0);
    return c;
}

class Table : public testing::Test {
protected:
    void SetUp() override
    {
        // Static because SetUp runs for each test, while the class is to be made once.
        static t_kivclass *tabledata = fake_class("tabledata");
        table_ = static_cast<FakeTable *>(object_alloc(tabledata));
        table_->handle = reinterpret_cast<t_atom_long **>(sysmem_newhandle(4 * sizeof(t_atom_long)));
        table_->size = 4;
        name_ = gensym("table_test_name");
        name_->s_thing = &table_->ob;
    }
    void TearDown() override
    {
        // The symbol outlives the test, so it is unbound before its object goes. The class has no
        // free function, so the handle is freed here.
        name_->s_thing = nullptr;
        sysmem_freehandle(reinterpret_cast<t_handle>(table_->handle));
        object_free(table_);
    }
    FakeTable *table_ = nullptr;
    t_symbol *name_ = nullptr;
};

TEST_F(Table, GetAsksTheNamedTableForItsHandleAndSize)
{
    t_atom_long **h = nullptr;
    long size = 0;
    EXPECT_EQ(table_get(name_, &h, &size), 0);
    EXPECT_EQ(h, table_->handle);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(table_get(name_, nullptr, &size), -1);
    EXPECT_EQ(tabfromhandle(h, size), nullptr);
}

TEST_F(Table, DirtyTellsTheTablesDependants)
{
    // No other object listens here, so the table is set to receive its own change notice, which
    // fake_notify counts.
    object_obex_autostimulate_set(table_, 1);
    EXPECT_EQ(table_dirty(name_), 0);
    EXPECT_EQ(table_->modified, 1);
}

TEST_F(Table, NamesWithoutATableAreRefused)
{
    static t_kivclass *other = fake_class("nottabledata");
    auto *impostor = static_cast<FakeTable *>(object_alloc(other));
    t_symbol *bound_other = gensym("table_test_other");
    bound_other->s_thing = &impostor->ob;
    t_atom_long **h = nullptr;
    // A refused call must leave both outputs as they were, hence a size no table would give.
    long size = -7;
    for (t_symbol *s : {gensym("table_test_unbound"), bound_other, static_cast<t_symbol *>(nullptr)}) {
        EXPECT_EQ(table_get(s, &h, &size), -1);
        EXPECT_EQ(table_dirty(s), -1);
    }
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(impostor->modified, 0);
    bound_other->s_thing = nullptr;
    object_free(impostor);
}

}  // namespace
