// Class and object attributes: declaring and finding attributes (instance
// attributes hide class ones, the accessor for a message, all names, the
// class's own lookup and target methods), attributes of attributes and
// sticky ones, adding, deleting and localising instance attributes, and the
// per-object state: the attribute lock, disabled, hidden and frozen
// attributes, enabled enumeration items and the predicates.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/attr_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace
{

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;
using kivtest::ConsoleSink;

// The header has to stay first: the pointer from object_alloc is used both as a Thing and as a
// t_object. The classes in these tests are given sizeof(Thing) as their size, and their attributes
// read and write through offsetof, so a field added or moved here needs no other change.
struct Thing {
    t_object ob;
    t_atom_long a;
    t_atom_long b;
    int32_t i;
    double f;
    t_atom_long arr[2];
    Thing *other;  // holds the values when the class serves a target
};

// What the things hear of their own attribute notifications.
std::vector<std::string> g_heard;

// Records one line per notification. A message whose name starts with "attr_" carries the
// attribute object in data, so its name is appended: a change to a is heard as "attr_modified a".
// Other messages, or a null data, leave just the message name, since data is not then known to be
// an attribute.
void *thing_notify(Thing *, t_symbol *, t_symbol *msg, void *, void *data)
{
    std::string what = msg->s_name;
    // rfind with position 0 can match just at the start of the string, so this is a prefix test.
    if (std::string(msg->s_name).rfind("attr_", 0) == 0 && data)
        what += std::string(" ") + attr_getname(static_cast<t_object *>(data))->s_name;
    g_heard.push_back(what);
    return nullptr;
}

// The tests call this repeatedly and compare the attributes they find by pointer, so each call has
// to give the same class. Adding an attribute here also changes what every Thing lists and finds.
t_kivclass *thing_class()
{
    return kivtest::nobox_class("ca_thing", sizeof(Thing), [](t_kivclass *k) {
        class_addmethod(k, dispatch_as_method(thing_notify), "notify", A_CANT, 0);
        class_addattr(k, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
        class_addattr(k, attr_offset_new("b", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, b)));
        class_addattr(k, attr_offset_new("i", gensym("int32"), 0, nullptr, nullptr, offsetof(Thing, i)));
        class_addattr(k, attr_offset_new("f", gensym("float64"), 0, nullptr, nullptr, offsetof(Thing, f)));
        class_addattr(
            k, attr_offset_array_new("arr", gensym("long"), 2, 0, nullptr, nullptr, 0, offsetof(Thing, arr)));
        // Shares the storage of a under a second name with the user-set flag. A refused set can
        // then be seen from outside: x->a keeps its value.
        class_addattr(k, attr_offset_new("hidden", gensym("long"), KIV_ATTR_FLAG_USER_NOSET, nullptr, nullptr,
                                         offsetof(Thing, a)));
    });
}

// Objects are handed to made_ as they are created and freed after the test body, so a failing
// ASSERT that leaves a test early does not leak them. The notification record is global and has to
// be emptied before each test.
class ClassAttrTest : public testing::Test
{
protected:
    void SetUp() override { g_heard.clear(); }
    void TearDown() override
    {
        for (t_object *x : made_)
            object_free(x);
    }
    // Gives a Thing owned by the fixture. With hearself the object receives its own notifications,
    // which is what fills g_heard; pass false for a bystander whose messages must not mix in.
    // Tests read fields they never set and expect 0, so they count on zeroed memory from
    // object_alloc.
    Thing *thing(bool hearself = true)
    {
        auto *x = static_cast<Thing *>(object_alloc(thing_class()));
        made_.push_back(&x->ob);
        if (hearself)
            object_obex_autostimulate_set(x, 1);
        return x;
    }
    // Passes ownership to the fixture, which frees in the order of recording. An object kept here
    // must not also be freed by the test, nor belong to a class or another object that frees it.
    t_object *keep(t_object *x)
    {
        made_.push_back(x);
        return x;
    }

private:
    std::vector<t_object *> made_;
};

// Shows that two lookups disagree on purpose. Finding by name gives the instance attribute, which
// holds its own 7 and leaves the field x->b at 3, while the accessor for a message is taken from
// the class attribute.
TEST_F(ClassAttrTest, AnInstanceAttributeHidesTheClassAttribute)
{
    Thing *x = thing();
    x->b = 3;
    t_object *classattr = class_attr_get(thing_class(), gensym("b"));
    ASSERT_NE(classattr, nullptr);
    t_atom seven = along(7);
    ASSERT_EQ(object_addattr_atoms(x, "b", gensym("long"), 0, 1, &seven), 0);
    EXPECT_EQ(g_heard, std::vector<std::string>{"attr_added b"});
    t_object *found = object_attr_get(x, gensym("b"));
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, classattr);
    EXPECT_EQ(object_attr_getlong(x, gensym("b")), 7);
    EXPECT_EQ(x->b, 3);

    // Messages still reach the class attribute first.
    t_object *attr = nullptr;
    // Starts at -1 so that the 0 expected below proves the call wrote it. It reports 0 for a plain
    // name, which means set, and 1 for a name with the "get" prefix.
    long get = -1;
    method m = object_attr_method(x, gensym("b"), &attr, &get);
    EXPECT_EQ(attr, classattr);
    EXPECT_EQ(get, 0);
    EXPECT_EQ(m, dispatch_as_method(attr_offset_set));
    m = object_attr_method(x, gensym("getb"), &attr, &get);
    EXPECT_EQ(get, 1);
    EXPECT_EQ(m, dispatch_as_method(attr_offset_get));

    // Another instance still sees the class attribute.
    EXPECT_EQ(object_attr_get(thing(), gensym("b")), classattr);
}

// An attribute that exists just on the instance keeps its value in itself, so its setter is
// attribute_method_set and not the offset setter that field-backed class attributes use.
TEST_F(ClassAttrTest, MessagesFindInstanceOnlyAttributesAndNeverTheEmptyName)
{
    Thing *x = thing();
    t_atom one = along(1);
    object_addattr_atoms(x, "c", gensym("long"), 0, 1, &one);
    t_object *attr = nullptr;
    long get = 0;
    EXPECT_EQ(object_attr_method(x, gensym("c"), &attr, &get), dispatch_as_method(attribute_method_set));
    EXPECT_EQ(attr, object_attr_get(x, gensym("c")));
    // Once the prefix is taken off "get" nothing is left as a name. The attribute pointer from the
    // earlier lookup is reset to null, but the get flag is still raised to 1, so a caller has to
    // test the returned method and not the flag.
    EXPECT_EQ(object_attr_method(x, gensym("get"), &attr, &get), nullptr);
    EXPECT_EQ(attr, nullptr);
    EXPECT_EQ(get, 1);
    EXPECT_EQ(object_attr_method(x, gensym("nothing"), &attr, &get), nullptr);
}

// The expected list is built from the class's own names with "c" appended. The instance's "b"
// hides a class attribute, so it must not show up a second time. Both name arrays belong to the
// caller and are released with sysmem_freeptr.
TEST_F(ClassAttrTest, NamesListClassAttributesThenInstanceOnlyOnes)
{
    Thing *x = thing();
    t_atom one = along(1);
    object_addattr_atoms(x, "b", gensym("long"), 0, 1, &one);
    object_addattr_atoms(x, "c", gensym("long"), 0, 1, &one);
    long kc = 0;
    t_symbol **kv = nullptr;
    class_attr_getnames(thing_class(), &kc, &kv);
    std::vector<t_symbol *> expected(kv, kv + kc);
    sysmem_freeptr(kv);
    expected.push_back(gensym("c"));

    long n = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(object_attr_getnames(x, &n, &names), 0);
    EXPECT_EQ(std::vector<t_symbol *>(names, names + n), expected);
    sysmem_freeptr(names);
}

// A class given thousands of attributes (as the application's is, one for
// each key of a large preferences file) outgrows its table on the way:
// each attribute is found by its name, listed once, and given again it is
// kept, not freed.
TEST_F(ClassAttrTest, AClassOfThousandsOfAttributesFindsAndListsEachOnce)
{
    constexpr long kMany = 5000;
    t_kivclass *c = class_new("ca_many", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    std::vector<t_object *> attrs;
    for (long i = 0; i < kMany; ++i) {
        const std::string name = "many_" + std::to_string(i);
        // Every attribute points at the same field, because just the names matter here; no values
        // are read.
        attrs.push_back(attr_offset_new(name.c_str(), gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
        ASSERT_EQ(class_addattr(c, attrs.back()), 0) << name;
    }
    class_register(gensym("nobox"), c);
    EXPECT_GT(c->c_attributes->slotcount, 101) << "the table grew on the way";
    for (long i = 0; i < kMany; ++i)
        ASSERT_EQ(class_attr_get(c, gensym(("many_" + std::to_string(i)).c_str())), attrs[i]) << i;
    EXPECT_EQ(class_addattr(c, attrs[7]), 0);
    EXPECT_EQ(class_attr_get(c, gensym("many_7")), attrs[7]);
    t_object *x = keep(static_cast<t_object *>(object_alloc(c)));
    long n = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(object_attr_getnames(x, &n, &names), 0);
    // The array length and the size of the set are checked separately: a name listed twice would
    // keep n at or above 5000 while the set came out smaller than n.
    std::set<t_symbol *> listed(names, names + n);
    sysmem_freeptr(names);
    EXPECT_EQ(n, kMany);
    EXPECT_EQ(listed.size(), static_cast<size_t>(kMany));
}

// Class attributes found by name are kept per thread: a name asked before
// its attribute was added is found once added, an attribute put in the
// place of another is the one found, through the class and an instance,
// and each of two classes answers with its own attribute of a name.
TEST_F(ClassAttrTest, AClassAnswersWithItsAttributesAsTheyAreNow)
{
    t_kivclass *c = class_new("ca_now", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    t_kivclass *d = class_new("ca_now_other", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    auto made = [](const char *name) {
        return attr_offset_new(name, gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a));
    };
    t_object *first = made("first");
    ASSERT_EQ(class_addattr(c, first), 0);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    t_object *x = keep(static_cast<t_object *>(object_alloc(c)));
    EXPECT_EQ(class_attr_get(c, gensym("first")), first);
    // Asks for "later" through the instance and through the class before it exists, so that a miss
    // has the chance to be remembered. The lookups after class_addattr fail if such a miss
    // outlives the change.
    EXPECT_EQ(object_attr_get(x, gensym("later")), nullptr);
    EXPECT_EQ(class_attr_get(c, gensym("later")), nullptr);
    t_object *later = made("later");
    ASSERT_EQ(class_addattr(c, later), 0);
    EXPECT_EQ(class_attr_get(c, gensym("later")), later);
    EXPECT_EQ(object_attr_get(x, gensym("later")), later);
    // A second attribute of the same name replaces the first, even though the class is registered
    // and has a living instance. From here on the pointer in first is no longer used; lookups have
    // to give instead.
    t_object *instead = made("first");
    ASSERT_EQ(class_addattr(c, instead), 0);
    EXPECT_EQ(class_attr_get(c, gensym("first")), instead);
    EXPECT_EQ(object_attr_get(x, gensym("first")), instead);
    t_object *others = made("first");
    ASSERT_EQ(class_addattr(d, others), 0);
    // The two classes are asked for the same name in turn, twice over. The second round catches an
    // answer remembered by name alone, since the last lookup of "first" was then made on the other
    // class.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(class_attr_get(c, gensym("first")), instead);
        EXPECT_EQ(class_attr_get(d, gensym("first")), others);
        EXPECT_EQ(class_attr_get(d, gensym("later")), nullptr);
    }
}

// With the flag set, the attribute "a" is in the class but gives no accessor for a message.
TEST_F(ClassAttrTest, ClassesWithoutAttributeMessagesAnswerNothing)
{
    t_kivclass *c = class_new("ca_noattrs", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    class_addattr(c, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    c->c_flags |= KIV_CLASS_FLAG_NOATTRIBUTES;
    class_register(gensym("nobox"), c);
    t_object *x = keep(static_cast<t_object *>(object_alloc(c)));
    t_object *attr = nullptr;
    long get = 0;
    EXPECT_EQ(object_attr_method(x, gensym("a"), &attr, &get), nullptr);
    // The 77 is a marker: listing the names writes neither the count nor the array for such a
    // class. A caller therefore has to initialise both before the call, or it would read garbage.
    long n = 77;
    t_symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    EXPECT_EQ(n, 77);
    EXPECT_EQ(names, nullptr);
}

// A class that keeps one attribute elsewhere and its values in another
// object.
t_object *g_served = nullptr;
// A null answer is not final: the lookup goes on to the class's own table, which is how the
// ordinary attributes of a class with this method are still found. The attribute in g_served is
// borrowed, as the fixture frees it, so each test that relies on it sets it anew.
t_object *served_attr(Thing *, t_symbol *name) { return name == gensym("served") ? g_served : nullptr; }
// Redirects every attribute, whatever its name, to the other Thing. There is no null check, so
// other has to be set before any attribute value of such an object is read or written.
t_object *value_target(Thing *x, t_symbol *) { return &x->other->ob; }

// Both hooks work together here: the attribute comes from served_attr and the storage from
// value_target. Setting "served" on x to 4 uses the offset of b, but on the target, so it is
// x->other->b that becomes 4.
TEST_F(ClassAttrTest, ClassesMayServeAttributesAndTargets)
{
    t_kivclass *c = class_new("ca_serving", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    class_addmethod(c, dispatch_as_method(served_attr), "attr_get", A_CANT, 0);
    class_addmethod(c, dispatch_as_method(value_target), "attr_gettarget", A_CANT, 0);
    class_addattr(c, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    class_register(gensym("nobox"), c);
    g_served = keep(attr_offset_new("served", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, b)));
    auto *x = static_cast<Thing *>(object_alloc(c));
    keep(&x->ob);
    x->other = thing();
    EXPECT_EQ(object_attr_get(x, gensym("served")), g_served);
    EXPECT_EQ(object_attr_get(x, gensym("missing")), nullptr);
    EXPECT_EQ(object_attr_gettarget(x, gensym("a")), &x->other->ob);
    // A Thing of the ordinary class has no target method and so is its own target.
    EXPECT_EQ(object_attr_gettarget(x->other, gensym("a")), &x->other->ob);
    object_attr_setlong(x, gensym("a"), 12);
    EXPECT_EQ(x->other->a, 12);
    EXPECT_EQ(x->a, 0);
    // Given the attribute already found, the getter still runs on the
    // target, as finding it by name does; no attribute, no value.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof_found(x, gensym("a"), class_attr_get(c, gensym("a")), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 12);
    sysmem_freeptr(av);
    // Without an attribute the call reports -1. The earlier av has already been freed and is not
    // read again.
    EXPECT_EQ(object_attr_getvalueof_found(x, gensym("a"), nullptr, &ac, &av), -1);
    EXPECT_EQ(object_attr_getlong(x, gensym("served")), 0);
    object_attr_setlong(x, gensym("served"), 4);
    EXPECT_EQ(x->other->b, 4);
}

// A set through the attribute already found does all a set by name does:
// the value on the attribute's target, the attribute marked modified, the
// object and the target each told once; without an attribute, nothing.
TEST_F(ClassAttrTest, ASetThroughTheFoundAttributeDoesWhatASetByNameDoes)
{
    // The set by name comes first and serves as the measure: what it makes the object hear is
    // saved and then compared with what the set through the found attribute makes it hear.
    Thing *x = thing();
    t_object *attr = object_attr_get(x, gensym("a"));
    ASSERT_NE(attr, nullptr);
    object_attr_setlong(x, gensym("a"), 5);
    std::vector<std::string> byname = g_heard;
    EXPECT_EQ(byname, std::vector<std::string>{"attr_modified a"});
    // The first set has already marked a as modified. Without this the check for the dirty flag
    // further down would pass even if the second set never marked it.
    object_attr_cleanall(x);
    g_heard.clear();
    t_atom nine = along(9);
    EXPECT_EQ(object_attr_setvalueof_found(x, gensym("a"), attr, 1, &nine), 0);
    EXPECT_EQ(x->a, 9);
    EXPECT_EQ(g_heard, byname);
    EXPECT_EQ(object_attr_getdirty(x, gensym("a")), 1);
    EXPECT_EQ(object_attr_setvalueof_found(x, gensym("a"), nullptr, 1, &nine), -1);
    EXPECT_EQ(object_attr_setvalueof_found(nullptr, gensym("a"), attr, 1, &nine), -1);

    // A class that sends values to another object: the value lands there,
    // as a set by name puts it.
    t_kivclass *c = class_new("ca_found_target", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    class_addmethod(c, dispatch_as_method(value_target), "attr_gettarget", A_CANT, 0);
    class_addattr(c, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    class_register(gensym("nobox"), c);
    auto *y = static_cast<Thing *>(object_alloc(c));
    keep(&y->ob);
    y->other = thing();
    // The class of y has no notify method, so y itself cannot add to the record. The single
    // "attr_modified a" expected below must come from y->other, the target that took the value.
    g_heard.clear();
    ASSERT_EQ(object_attr_setvalueof_found(y, gensym("a"), class_attr_get(c, gensym("a")), 1, &nine), 0);
    EXPECT_EQ(y->other->a, 9);
    EXPECT_EQ(y->a, 0);
    EXPECT_EQ(g_heard, std::vector<std::string>{"attr_modified a"});
}

// ---- Attributes of attributes --------------------------------------------------------------

TEST_F(ClassAttrTest, AttributesOfClassAttributes)
{
    // Works on the class before it is registered. Adding to an attribute the class does not have
    // gives -1, and the settings are then read back both through the class and through an
    // instance.
    t_kivclass *c = class_new("ca_labelled", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    class_addattr(c, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    t_atom label = asym("Amount");
    ASSERT_EQ(class_attr_addattr_atoms(c, "a", "label", gensym("symbol"), 0, 1, &label), 0);
    EXPECT_EQ(class_attr_addattr_atoms(c, "none", "label", gensym("symbol"), 0, 1, &label), -1);
    t_atom low = along(0);
    ASSERT_EQ(class_attr_addattr_atoms(c, "a", "default", gensym("long"), 0, 1, &low), 0);
    EXPECT_NE(class_attr_attr_get(c, gensym("a"), gensym("label")), nullptr);
    t_atom cat = asym("Behaviour");
    // Setting a value does not create the setting: "a" exists but has no "category" yet, so this
    // fails just as it does for an unknown attribute.
    EXPECT_EQ(class_attr_attr_setvalueof(c, gensym("a"), gensym("category"), 1, &cat), -1);
    EXPECT_EQ(class_attr_attr_setvalueof(c, gensym("none"), gensym("label"), 1, &cat), -1);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("a"), gensym("label"), &ac, &av), 0);
    EXPECT_EQ(atom_getsym(av), gensym("Amount"));
    sysmem_freeptr(av);
    class_register(gensym("nobox"), c);
    t_object *x = keep(static_cast<t_object *>(object_alloc(c)));
    EXPECT_EQ(object_attr_attr_getsym(x, gensym("a"), gensym("label")), gensym("Amount"));
    // What counts is that a "default" setting exists, not what it holds; the one added above is 0.
    EXPECT_EQ(object_attr_hasdefault(x, gensym("a")), 1);
}

// An attribute given many settings of its own finds each by name, lists
// each once, and keeps the others when one is deleted or replaced.
TEST_F(ClassAttrTest, AnAttributesOwnSettingsStayApartHoweverMany)
{
    // This attribute object stands alone, outside any class, so the fixture has to free it. It
    // shows that an attribute can carry attributes like any other object.
    t_object *attr = keep(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    constexpr long kSettings = 12;
    auto name = [](long i) { return gensym(("setting" + std::to_string(i)).c_str()); };
    // Setting i holds i * 3, so setting 7 reads 21. Setting 3 is then replaced by 99 and setting 5
    // is deleted, which gives the loop below a replaced, a missing and ten untouched entries to
    // tell apart.
    for (long i = 0; i < kSettings; ++i)
        ASSERT_EQ(object_addattr_parse(attr, name(i)->s_name, gensym("long"), 0, std::to_string(i * 3).c_str()), 0);
    t_atom changed = along(99);
    ASSERT_EQ(object_addattr_atoms(attr, name(3)->s_name, gensym("long"), 0, 1, &changed), 0);
    EXPECT_EQ(object_deleteattr(attr, name(5)), 0);
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(object_attr_getnames(attr, &count, &names), 0);
    // A multiset, so that a setting listed twice counts as 2 and fails; a plain set would hide it.
    std::multiset<t_symbol *> listed(names, names + count);
    sysmem_freeptr(names);
    for (long i = 0; i < kSettings; ++i) {
        SCOPED_TRACE(name(i)->s_name);
        bool gone = i == 5;
        EXPECT_EQ(listed.count(name(i)), gone ? 0u : 1u);
        EXPECT_EQ(object_attr_get(attr, name(i)) == nullptr, gone);
        if (!gone) {
            EXPECT_EQ(object_attr_getlong(attr, name(i)), i == 3 ? 99 : i * 3);
        }
    }
}

// The quick integer read a box makes of the attribute that changed ("paint")
// answers as the general one does, whatever the attribute holds or lacks,
// on the attribute object and on an object serving attributes by method.
TEST_F(ClassAttrTest, TheQuickIntegerReadAnswersAsTheGeneralOne)
{
    t_kivclass *c = class_new("ca_quickread", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    class_addmethod(c, dispatch_as_method(served_attr), "attr_get", A_CANT, 0);
    for (const char *name : {"painted", "unpainted", "plain", "labelled", "scaled"})
        class_addattr(c, attr_offset_new(name, gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    t_atom one = along(1), zero = along(0), label = asym("Amount");
    t_atom scale;
    // Tells truncation from rounding down: -2.75 is read as the integer -2, where rounding down
    // would give -3.
    atom_setfloat(&scale, -2.75);
    ASSERT_EQ(class_attr_addattr_atoms(c, "painted", "paint", gensym("long"), 0, 1, &one), 0);
    ASSERT_EQ(class_attr_addattr_atoms(c, "unpainted", "paint", gensym("long"), 0, 1, &zero), 0);
    ASSERT_EQ(class_attr_addattr_atoms(c, "labelled", "paint", gensym("symbol"), 0, 1, &label), 0);
    ASSERT_EQ(class_attr_addattr_atoms(c, "scaled", "paint", gensym("float64"), 0, 1, &scale), 0);
    class_register(gensym("nobox"), c);
    g_served = keep(attr_offset_new("served", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, b)));
    auto *x = static_cast<Thing *>(object_alloc(c));
    keep(&x->ob);
    x->other = thing();
    x->b = 9;
    t_symbol *paint = gensym("paint");
    // A setting of 0, a missing setting and one holding a symbol all read as 0, so a 0 from the
    // quick read does not say whether the attribute has the setting.
    const struct {
        const char *attr;
        t_atom_long want;
    } cases[] = {{"painted", 1}, {"unpainted", 0}, {"plain", 0}, {"labelled", 0}, {"scaled", -2}};
    for (const auto &k : cases) {
        t_object *attr = object_attr_get(x, gensym(k.attr));
        ASSERT_NE(attr, nullptr) << k.attr;
        EXPECT_EQ(object_attr_getlong_found(attr, paint), k.want) << k.attr;
        EXPECT_EQ(object_attr_getlong_found(attr, paint), object_attr_getlong(attr, paint)) << k.attr;
        // The answer 1 is a promise that the setting is not there, so it must be 0 wherever one is
        // held. For "plain" the test asks for neither answer at this point. The std::string makes
        // this a comparison of text and not of pointers.
        if (k.attr != std::string("plain")) {
            EXPECT_EQ(object_attr_surely_absent(attr, paint), 0) << k.attr;
        }
    }
    // An attribute added to the attribute object later is read at once.
    t_object *plain = object_attr_get(x, gensym("plain"));
    ASSERT_EQ(object_addattr(plain, attribute_new_atoms("paint", gensym("long"), 0, 1, &one)), 0);
    EXPECT_EQ(object_attr_surely_absent(plain, paint), 0);
    EXPECT_EQ(object_attr_getlong_found(plain, paint), 1);
    // The short answer: an attribute that never held one is surely without,
    // until it is given one.
    t_object *bare = keep(attr_offset_new("bare", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    // The promise holds for an attribute that has never been given any setting, and is withdrawn
    // as soon as one is added. Code that remembers this answer has to ask again after an addition.
    EXPECT_EQ(object_attr_surely_absent(bare, paint), 1);
    EXPECT_EQ(object_attr_getlong_found(bare, paint), 0);
    ASSERT_EQ(object_addattr(bare, attribute_new_atoms("paint", gensym("long"), 0, 1, &one)), 0);
    EXPECT_EQ(object_attr_surely_absent(bare, paint), 0);
    EXPECT_EQ(object_attr_getlong_found(bare, paint), 1);
    // A class that serves attributes by method may have any name.
    EXPECT_EQ(object_attr_surely_absent(x, gensym("missing")), 0);
    EXPECT_EQ(object_attr_surely_absent(x, gensym("served")), 0);
    // The object itself: an attribute served by its class's method, one it
    // lacks, and nothing to ask.
    EXPECT_EQ(object_attr_getlong_found(x, gensym("served")), 9);
    EXPECT_EQ(object_attr_getlong_found(x, gensym("served")), object_attr_getlong(x, gensym("served")));
    EXPECT_EQ(object_attr_getlong_found(x, gensym("missing")), 0);
    EXPECT_EQ(object_attr_getlong_found(nullptr, paint), 0);
    EXPECT_EQ(object_attr_getlong_found(x, nullptr), 0);
}

// An attribute the class's table cannot take (no memory for its slot)
// is refused and stays the caller's, who may free it; the class is as
// before and takes it once there is memory.
TEST_F(ClassAttrTest, AnAttributeThatCannotBeStoredStaysTheCallers)
{
    t_kivclass *c = class_new("ca_nostore", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    ASSERT_EQ(class_addattr(c, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a))), 0);
    // Made before the failure is armed, because creating it needs memory too and the failure is
    // meant for the class's table.
    t_object *b = attr_offset_new("b", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, b));
    ASSERT_NE(b, nullptr);
    sysmem_test_failnth(1);
    EXPECT_EQ(class_addattr(c, b), -1);
    // The failure has to be switched off before the retry and before the test ends, or later
    // allocations could be hit by it.
    sysmem_test_failnth(0);
    EXPECT_EQ(class_attr_get(c, gensym("b")), nullptr);
    EXPECT_NE(class_attr_get(c, gensym("a")), nullptr);
    EXPECT_EQ(class_addattr(c, b), 0);
    EXPECT_EQ(class_attr_get(c, gensym("b")), b);
    class_register(gensym("nobox"), c);
}

TEST_F(ClassAttrTest, StickyAttributesOfAttributesGoToEveryNewClassAttribute)
{
    t_kivclass *c = class_new("ca_sticky", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    t_atom cat = asym("Colour");
    // Has to come before the attributes are added, as it is the adding that gives each one the
    // setting. The two end up with separate objects of equal value, so changing the category of
    // one does not touch the other.
    class_sticky(c, gensym("sticky_attr"), gensym("category"),
                 attribute_new_atoms("category", gensym("symbol"), 0, 1, &cat));
    class_addattr(c, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    class_addattr(c, attr_offset_new("b", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, b)));
    t_object *ca = class_attr_attr_get(c, gensym("a"), gensym("category"));
    t_object *cb = class_attr_attr_get(c, gensym("b"), gensym("category"));
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    EXPECT_NE(ca, cb);
    EXPECT_EQ(object_attr_getsym(class_attr_get(c, gensym("b")), gensym("category")), gensym("Colour"));
    class_register(gensym("nobox"), c);
}

// Adding a setting to an attribute of one object must not reach the class attribute, which other
// instances share. The attribute is therefore copied to the instance first, and y, which still
// uses the shared one, has no "invisible".
TEST_F(ClassAttrTest, AddingToAnAttributeMakesItLocalFirst)
{
    Thing *x = thing();
    Thing *y = thing(false);
    t_atom inv = along(1);
    ASSERT_EQ(object_attr_addattr_atoms(x, "a", "invisible", gensym("char"), 0, 1, &inv), 0);
    // One message, for the local copy of a that was added to x. The addition of "invisible" to
    // that copy is not reported to x.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"attr_added a"}));
    EXPECT_NE(object_attr_get(x, gensym("a")), class_attr_get(thing_class(), gensym("a")));
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("a"), gensym("invisible")), 1);
    EXPECT_EQ(object_attr_attr_get(y, gensym("a"), gensym("invisible")), nullptr);
    // The local copy still writes the object's own field.
    object_attr_setlong(x, gensym("a"), 5);
    EXPECT_EQ(x->a, 5);
    EXPECT_EQ(object_attr_addattr_atoms(x, "none", "invisible", gensym("char"), 0, 1, &inv), -1);
}

TEST_F(ClassAttrTest, EnforcingAMissingAttributeSaysSo)
{
    // Must exist before the failing call, since it is what collects the error text compared below.
    ConsoleSink sink;
    Thing *x = thing();
    EXPECT_EQ(object_attr_enforcelocal(x, gensym("zz")), -1);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              std::vector<std::string>{"object_attr_enforcelocal: could not enforce zz in ca_thing"});
    EXPECT_EQ(object_attr_enforcelocal(x, gensym("a")), 0);
    t_object *local = object_attr_get(x, gensym("a"));
    // A second call finds the local copy already there, reports success and keeps it, so pointers
    // to that copy stay good.
    EXPECT_EQ(object_attr_enforcelocal(x, gensym("a")), 0);
    EXPECT_EQ(object_attr_get(x, gensym("a")), local);
}

// ---- Adding and removing instance attributes ----------------------------------------------

TEST_F(ClassAttrTest, DeletingAndChuckingInstanceAttributes)
{
    // The return values need care. Without an instance table the result is -1, but once there is
    // one, a name that is not in it gives 0 with no message. A 0 therefore does not prove that
    // anything was deleted.
    Thing *x = thing();
    EXPECT_EQ(object_deleteattr(x, gensym("a")), -1);  // no instance table yet
    t_atom one = along(1);
    object_addattr_atoms(x, "c", gensym("long"), 0, 1, &one);
    object_addattr_atoms(x, "d", gensym("long"), 0, 1, &one);
    g_heard.clear();
    EXPECT_EQ(object_deleteattr(x, gensym("a")), 0);  // a class attribute: nothing happens
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(object_deleteattr(x, gensym("c")), 0);
    EXPECT_EQ(g_heard, std::vector<std::string>{"attr_deleted c"});
    EXPECT_EQ(object_attr_get(x, gensym("c")), nullptr);
    t_object *d = object_attr_get(x, gensym("d"));
    // Unlike deleting, this takes the attribute off the object without freeing it. The caller owns
    // it from here, so it is handed to the fixture below.
    EXPECT_EQ(object_chuckattr(x, gensym("d")), 0);
    EXPECT_EQ(object_attr_get(x, gensym("d")), nullptr);
    EXPECT_EQ(object_isnogood(d), 0);
    keep(d);
    EXPECT_EQ(object_deleteattr(nullptr, gensym("c")), -2);
    EXPECT_EQ(object_addattr(x, nullptr), -2);
    // An attribute without a name is refused with -2, as a null one is. The refused attribute
    // still belongs to the caller, who frees it.
    t_object *nameless = attribute_new(nullptr, gensym("long"), 0, nullptr, nullptr);
    EXPECT_EQ(object_addattr(x, nameless), -2);
    object_free(nameless);
}

TEST_F(ClassAttrTest, ApplyingATableAddsClones)
{
    Thing *x = thing();
    t_hashtab *table = hashtab_new(0);
    t_atom one = along(3);
    hashtab_store(table, gensym("p"), attribute_new_atoms("p", gensym("long"), 0, 1, &one));
    hashtab_store(table, gensym("q"), attribute_new_atoms("q", gensym("long"), 0, 1, &one));
    // The object gets attributes of its own rather than the ones in the table, which is why the
    // table can be freed at the end while x lives on. The value 3 comes across with the copy.
    EXPECT_EQ(object_attrhash_apply(x, table), 0);
    void *p = nullptr;
    hashtab_lookup(table, gensym("p"), &p);
    EXPECT_NE(object_attr_get(x, gensym("p")), p);
    EXPECT_EQ(object_attr_getlong(x, gensym("q")), 3);
    object_free(table);
}

// ---- The attribute lock ---------------------------------------------------------------------

TEST_F(ClassAttrTest, TheAttributeLockIsRecursiveAndMadeOnce)
{
    Thing *x = thing();
    // No lock has been made yet, and unlocking does not make one.
    EXPECT_EQ(object_attr_unlock(x), -1);
    std::vector<std::thread> racers;
    // The first lock call of each thread may find no lock yet, so the four compete to create it.
    // Each takes it twice before letting go twice: a lock that is not recursive would hang on the
    // second call, and two separately created locks could leave the pairs unbalanced.
    for (int i = 0; i < 4; ++i)
        racers.emplace_back([x] {
            for (int k = 0; k < 200; ++k) {
                object_attr_lock(x);
                object_attr_lock(x);
                object_attr_unlock(x);
                object_attr_unlock(x);
            }
        });
    for (std::thread &t : racers)
        t.join();
    t_object *lock = nullptr;
    ASSERT_EQ(object_obex_lookup(x, gensym("attr_lock"), &lock), 0);
    EXPECT_EQ(object_classname(lock), gensym("mutex_object"));
    EXPECT_NE(class_getifloaded(gensym("nobox"), gensym("mutex_object")), nullptr);
    EXPECT_EQ(object_attr_lock(x), 0);
    EXPECT_EQ(object_attr_unlock(x), 0);
}

// ---- Disabled, hidden and frozen --------------------------------------------------------------

TEST_F(ClassAttrTest, DisabledTableOverridesTheAttributeOfAttribute)
{
    // The setting on the attribute says 1, and then the object's own record says 0. The record
    // wins even when it is 0, so "recorded as enabled" has to be kept apart from "not recorded",
    // where the setting decides.
    Thing *x = thing();
    t_atom one = along(1);
    object_attr_addattr_atoms(x, "a", "disabled", gensym("long"), 0, 1, &one);
    EXPECT_EQ(object_attr_getdisabled(x, gensym("a")), 1);
    g_heard.clear();
    EXPECT_EQ(object_attr_setdisabled(x, gensym("a"), 0), 0);
    EXPECT_EQ(g_heard, std::vector<std::string>{"attr_setdisabled a"});
    EXPECT_EQ(object_attr_getdisabled(x, gensym("a")), 0);
    object_attr_setdisabled(x, gensym("b"), 1);
    EXPECT_EQ(object_attr_disabled(x, gensym("b")), 1);
    EXPECT_EQ(object_attr_getdisabled(x, gensym("i")), 0);
    EXPECT_EQ(object_attr_setdisabled(x, gensym("zz"), 1), -1);
}

TEST_F(ClassAttrTest, HidingAnAttributeTakesItFromTheInspector)
{
    Thing *x = thing();
    EXPECT_EQ(object_attr_inspectable(x, gensym("a")), 1);
    EXPECT_EQ(object_attr_setinvisible(x, gensym("a"), 1), 0);
    EXPECT_EQ(object_attr_inspectable(x, gensym("a")), 0);
    EXPECT_EQ(g_heard.back(), "attr_setinvisible a");
    object_attr_setinvisible(x, gensym("a"), 0);
    EXPECT_EQ(object_attr_inspectable(x, gensym("a")), 1);
    // An attribute that is an alias of another is kept out of the inspector, although nothing has
    // marked it invisible.
    t_atom alias = asym("b");
    object_attr_addattr_atoms(x, "b", "alias", gensym("symbol"), 0, 1, &alias);
    EXPECT_EQ(object_attr_inspectable(x, gensym("b")), 0);
    EXPECT_EQ(object_attr_inspectable(x, gensym("zz")), 0);
    EXPECT_EQ(object_attr_setinvisible(x, gensym("zz"), 1), -1);
}

TEST_F(ClassAttrTest, ThawingNeedsAFreezeFirst)
{
    // Follows one value through: 4 is frozen, the field then becomes 9, and thawing leaves
    // freezevalue at 4. Thawing does not put the old value back either, as the next freeze records
    // 9 with no write to the field in between.
    Thing *x = thing();
    x->a = 4;
    EXPECT_EQ(object_attr_freeze(x, gensym("a"), 0), -1);
    EXPECT_EQ(object_attr_freeze(x, gensym("a"), 1), 0);
    EXPECT_EQ(g_heard.back(), "attr_freeze a");
    EXPECT_EQ(object_attr_frozen(x, gensym("a")), 1);
    x->a = 9;
    EXPECT_EQ(object_attr_freeze(x, gensym("a"), 0), 0);
    EXPECT_EQ(object_attr_frozen(x, gensym("a")), 0);
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("a"), gensym("freezevalue")), 4);
    // Freezing again records the value of now.
    object_attr_freeze(x, gensym("a"), 1);
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("a"), gensym("freezevalue")), 9);
    EXPECT_EQ(object_attr_freeze(x, gensym("zz"), 1), -1);
}

// A frozen value is the object's own: freezing one instance must leave the
// class attribute, and so every other instance, as it was.
TEST_F(ClassAttrTest, FreezingOneInstanceLeavesTheOthersAlone)
{
    t_kivclass *c = class_new("ca_freezable", nullptr, nullptr, sizeof(Thing), nullptr, 0);
    class_addattr(c, attr_offset_new("a", gensym("long"), 0, nullptr, nullptr, offsetof(Thing, a)));
    t_atom zero = along(0);
    // The class attribute itself carries both settings, so x finds them there before it has a copy
    // of its own. A freeze that wrote to whatever it found would freeze y as well; it has to make
    // a local copy first.
    class_attr_addattr_atoms(c, "a", "frozen", gensym("char"), 0, 1, &zero);
    class_attr_addattr_atoms(c, "a", "freezevalue", gensym("atom"), 0, 1, &zero);
    class_register(gensym("nobox"), c);
    auto *x = static_cast<Thing *>(object_alloc(c));
    auto *y = static_cast<Thing *>(object_alloc(c));
    keep(&x->ob);
    keep(&y->ob);
    x->a = 11;
    ASSERT_EQ(object_attr_freeze(x, gensym("a"), 1), 0);
    EXPECT_EQ(object_attr_frozen(x, gensym("a")), 1);
    EXPECT_EQ(object_attr_frozen(y, gensym("a")), 0);
    EXPECT_EQ(class_attr_attr_get(c, gensym("a"), gensym("frozen")) != nullptr, true);
    long ac = 0;
    t_atom *av = nullptr;
    class_attr_attr_getvalueof(c, gensym("a"), gensym("frozen"), &ac, &av);
    EXPECT_EQ(atom_getlong(av), 0);
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_attr_getlong(x, gensym("a"), gensym("freezevalue")), 11);
    EXPECT_EQ(object_attr_attr_getlong(y, gensym("a"), gensym("freezevalue")), 0);
}

// ---- Enumerations and predicates ------------------------------------------------------------------

TEST_F(ClassAttrTest, EnabledEnumerationItemsAreRecordedPerAttribute)
{
    // Until items have been recorded the answer is -1 and not an empty list. What is read back is
    // a separate array that the caller frees, in the order it was given.
    Thing *x = thing();
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_attr_getenumenabled(x, gensym("a"), &ac, &av), -1);
    t_atom items[2] = {asym("one"), asym("two")};
    EXPECT_EQ(object_attr_setenumenabled(x, gensym("a"), 2, items), 0);
    ASSERT_EQ(object_attr_getenumenabled(x, gensym("a"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(&av[0]), gensym("one"));
    EXPECT_EQ(atom_getsym(&av[1]), gensym("two"));
    sysmem_freeptr(av);
}

// The numeric answer is a kind and not a yes or no: 1 for long and 2 for float64. An int32, an
// array of longs and a missing attribute all give 0, so a 0 does not mean that the attribute holds
// no numbers.
TEST_F(ClassAttrTest, NumericUniqueAndOtherPredicates)
{
    Thing *x = thing();
    EXPECT_EQ(object_attr_numeric(x, gensym("a")), 1);
    EXPECT_EQ(object_attr_numeric(x, gensym("f")), 2);
    EXPECT_EQ(object_attr_numeric(x, gensym("i")), 0);
    EXPECT_EQ(object_attr_numeric(x, gensym("arr")), 0);
    EXPECT_EQ(object_attr_numeric(x, gensym("zz")), 0);
    t_atom one = along(1);
    EXPECT_EQ(object_attr_unique(x, gensym("a")), 0);
    object_attr_addattr_atoms(x, "a", "unique", gensym("long"), 0, 1, &one);
    object_attr_addattr_atoms(x, "a", "instanceattr", gensym("long"), 0, 1, &one);
    object_attr_addattr_atoms(x, "a", "jboxattr", gensym("long"), 0, 1, &one);
    EXPECT_EQ(object_attr_unique(x, gensym("a")), 1);
    EXPECT_EQ(object_attr_instanceattr(x, gensym("a")), 1);
    EXPECT_EQ(object_attr_jboxattr(x, gensym("a")), 1);
    EXPECT_EQ(object_attr_hasdefault(x, gensym("a")), 0);
    EXPECT_EQ(object_attr_usercanset(x, gensym("hidden")), 0);
    EXPECT_EQ(object_attr_usercanget(x, gensym("hidden")), 1);
    EXPECT_EQ(object_attr_usercanget(x, gensym("zz")), 0);
    // A null list is accepted and gives 0.
    EXPECT_EQ(objectlist_attr_isparam(nullptr, gensym("a")), 0);
}

TEST_F(ClassAttrTest, UserMessagesRespectTheUserFlags)
{
    ConsoleSink sink;
    Thing *x = thing();
    t_atom five = along(5);
    typedmess(&x->ob, gensym("b"), 1, &five);
    EXPECT_EQ(x->b, 5);
    // The attribute exists, but a message may not set it, and the sender is told the same as for
    // an unknown message. As "hidden" writes the field a, the 0 checked next shows that the 5
    // never got through.
    typedmess(&x->ob, gensym("hidden"), 1, &five);
    EXPECT_EQ(x->a, 0);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR), std::vector<std::string>{"doesn't understand \"hidden\""});
}

}  // namespace
