// Sticky method attributes of a class being built: a method object is
// decorated only when its obex is first read or changed, and must then
// report exactly what decorating it at once would have given (values,
// order, read-only and frozen tables), whatever happened to the sticky
// table meanwhile, from any thread, and must free cleanly without ever
// being decorated.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"

namespace {

struct Thing {
    t_object ob;
    t_atom_long value;
};

void *thing_new() { return nullptr; }
void *m_any(t_object *) { return nullptr; }

t_symbol *sticky_key() { return gensym("sticky_method"); }

t_kivclass *make_class(const std::string &name)
{
    return class_new(name.c_str(), dispatch_as_method(thing_new), nullptr, sizeof(Thing), nullptr, 0);
}

void add(t_kivclass *c, const std::string &name) { class_addmethod(c, dispatch_as_method(m_any), name.c_str(), 0); }

t_object *mark(const char *name, long value) { return attribute_new_parse(name, gensym("long"), 0, std::to_string(value).c_str()); }

void stick(t_kivclass *c, const char *name, long value) { ASSERT_EQ(class_sticky(c, sticky_key(), gensym(name), mark(name, value)), 0); }

t_hashtab *attributes_of(t_object *mo)
{
    t_object *table = nullptr;
    if (object_obex_lookup(mo, gensym("attributes"), &table) != 0)
        return nullptr;
    return reinterpret_cast<t_hashtab *>(table);
}

// The method object's attributes as (name, value) in the table's order.
std::vector<std::pair<std::string, t_atom_long>> reported(t_object *mo)
{
    std::vector<std::pair<std::string, t_atom_long>> out;
    t_hashtab *table = attributes_of(mo);
    if (!table)
        return out;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(table, &n, &keys);
    for (long i = 0; i < n; ++i)
        out.emplace_back(keys[i]->s_name, object_attr_getlong(mo, keys[i]));
    sysmem_freeptr(keys);
    return out;
}

// One step of building a class: a change of its sticky table, then a method.
struct Step {
    const char *method;
    void (*change)(t_kivclass *c);
    std::vector<std::pair<std::string, t_atom_long>> expect;  // in any order
};

void apply(t_kivclass *c, const Step &s, const std::string &prefix = "")
{
    if (s.change)
        s.change(c);
    add(c, prefix + s.method);
}

const std::vector<Step> &steps()
{
    static const std::vector<Step> all = {
        {"first", [](t_kivclass *c) { stick(c, "alpha", 1); }, {{"alpha", 1}}},
        {"shares", nullptr, {{"alpha", 1}}},
        {"second", [](t_kivclass *c) { stick(c, "beta", 2); }, {{"alpha", 1}, {"beta", 2}}},
        {"replaced", [](t_kivclass *c) { stick(c, "alpha", 5); }, {{"alpha", 5}, {"beta", 2}}},
        {"cleared", [](t_kivclass *c) { class_sticky_clear(c, sticky_key(), gensym("alpha")); }, {{"beta", 2}}},
        {"none", [](t_kivclass *c) { class_sticky_clear(c, sticky_key(), nullptr); }, {}},
        {"again", [](t_kivclass *c) { stick(c, "gamma", 3); }, {{"gamma", 3}}},
    };
    return all;
}

std::map<std::string, t_atom_long> as_map(const std::vector<std::pair<std::string, t_atom_long>> &v)
{
    return {v.begin(), v.end()};
}

// The method object, also of a class not registered (whose method table is
// not published yet).
t_object *method_of(t_kivclass *c, const std::string &name)
{
    void *mo = nullptr;
    auto *methods = static_cast<t_hashtab *>(class_extra_lookup(c, gensym("methods")));
    if (!methods || hashtab_lookup(methods, gensym(name.c_str()), &mo) != 0)
        return nullptr;
    return static_cast<t_object *>(mo);
}

// Each method reports the sticky state it was added under, read only after
// the table has changed again and its items have been freed, exactly as a
// twin added to the published class under the same state (which is
// decorated at once): the same attributes in the same order with the same
// values. The built class's tables are read-only, as registration makes
// them; the twin's are not.
TEST(MethodSticky, EachMethodReportsTheStateItWasAddedUnder)
{
    t_kivclass *c = make_class("msk_states");
    for (const Step &s : steps())
        apply(c, s);
    class_sticky_clear(c, sticky_key(), nullptr);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    for (const Step &s : steps())
        apply(c, s, "twin_");
    for (const Step &s : steps()) {
        SCOPED_TRACE(s.method);
        t_object *mo = method_of(c, s.method);
        t_object *twin = method_of(c, std::string("twin_") + s.method);
        ASSERT_NE(mo, nullptr);
        ASSERT_NE(twin, nullptr);
        std::vector<std::pair<std::string, t_atom_long>> got = reported(mo);
        EXPECT_EQ(as_map(got), as_map(s.expect));
        EXPECT_EQ(got, reported(twin));
        t_hashtab *attrs = attributes_of(mo);
        if (s.expect.empty()) {
            EXPECT_EQ(attrs, nullptr);
            EXPECT_EQ(object_obex_get(mo), nullptr);
            continue;
        }
        ASSERT_NE(attrs, nullptr);
        EXPECT_EQ(attrs->readonly, 1);
        EXPECT_EQ(object_obex_get(mo)->readonly, 1);
        EXPECT_EQ(attributes_of(twin)->readonly, 0);
        // Every method has clones of its own.
        for (const auto &[name, value] : s.expect)
            EXPECT_NE(object_attr_get(mo, gensym(name.c_str())), object_attr_get(twin, gensym(name.c_str())));
    }
}

// Registration freezes what the methods' tables hold, the sticky
// attributes' own attributes included; a method decorated after it is
// frozen as registration would have left it, one added after it is not.
TEST(MethodSticky, AMethodDecoratedAfterRegistrationIsFrozenAsItWouldHaveBeen)
{
    t_kivclass *c = make_class("msk_frozen");
    t_object *item = mark("labelled", 4);
    ASSERT_EQ(object_addattr_parse(item, "label", gensym("symbol"), 0, "hello"), 0);
    ASSERT_EQ(class_sticky(c, sticky_key(), gensym("labelled"), item), 0);
    add(c, "before");
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    add(c, "after");
    for (const auto &[method, frozen] : {std::pair<const char *, long>{"before", 1}, {"after", 0}}) {
        SCOPED_TRACE(method);
        t_object *clone = object_attr_get(method_of(c, method), gensym("labelled"));
        ASSERT_NE(clone, nullptr);
        EXPECT_NE(clone, item);
        EXPECT_EQ(object_attr_getlong(method_of(c, method), gensym("labelled")), 4);
        EXPECT_EQ(object_attr_getsym(clone, gensym("label")), gensym("hello"));
        ASSERT_NE(object_obex_get(clone), nullptr);
        EXPECT_EQ(object_obex_get(clone)->readonly, frozen);
        EXPECT_EQ(attributes_of(clone)->readonly, frozen);
    }
}

// A clone of a method not yet read (cloning reads the source's attributes,
// which decorates it, and clones them onto the copy) has attributes of its
// own, and freeing either leaves the other whole.
TEST(MethodSticky, ACloneOfAMethodNotYetReadHasItsOwnAttributes)
{
    t_kivclass *c = make_class("msk_clone");
    stick(c, "alpha", 8);
    add(c, "m");
    add(c, "other");
    class_sticky_clear(c, sticky_key(), nullptr);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    t_object *mo = method_of(c, "m");
    t_object *copy = object_clone(mo);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(reported(copy), (std::vector<std::pair<std::string, t_atom_long>>{{"alpha", 8}}));
    EXPECT_NE(object_attr_get(copy, gensym("alpha")), object_attr_get(mo, gensym("alpha")));
    freeobject(copy);
    EXPECT_EQ(reported(mo), (std::vector<std::pair<std::string, t_atom_long>>{{"alpha", 8}}));
    EXPECT_EQ(reported(method_of(c, "other")), reported(mo));
}

// A method that overrides its superclass's takes the sticky attributes and
// what the one it replaces had, and is marked overridden; a method of its
// own takes the sticky attributes only.
TEST(MethodSticky, AnOverridingMethodStillInherits)
{
    t_kivclass *super = make_class("msk_super");
    stick(super, "origin", 9);
    add(super, "shared");
    class_sticky_clear(super, sticky_key(), nullptr);
    ASSERT_EQ(class_register(gensym("nobox"), super), 0);
    t_kivclass *sub = make_class("msk_sub");
    ASSERT_EQ(class_subclass(super, sub), 0);
    stick(sub, "mark", 6);
    add(sub, "shared");
    add(sub, "own");
    class_sticky_clear(sub, sticky_key(), nullptr);
    ASSERT_EQ(class_register(gensym("nobox"), sub), 0);
    t_object *shared = method_of(sub, "shared");
    ASSERT_NE(shared, method_of(super, "shared"));
    EXPECT_EQ(object_attr_getlong(shared, gensym("mark")), 6);
    EXPECT_EQ(object_attr_getlong(shared, gensym("overridden")), 1);
    EXPECT_EQ(object_attr_getlong(shared, gensym("origin")), 9);
    EXPECT_EQ(attributes_of(shared)->readonly, 1);
    t_object *own = method_of(sub, "own");
    EXPECT_EQ(object_attr_getlong(own, gensym("mark")), 6);
    EXPECT_EQ(object_attr_get(own, gensym("overridden")), nullptr);
    EXPECT_EQ(object_attr_get(own, gensym("origin")), nullptr);
    EXPECT_EQ(attributes_of(own)->readonly, 1);
}

// Many threads reading the methods of a published class at once, each
// method first read by whichever thread comes first: every thread sees
// every method fully decorated, and each is decorated once.
TEST(MethodSticky, ThreadsReadingAPublishedClassSeeEveryMethodWhole)
{
    constexpr int kMethods = 64;
    constexpr int kThreads = 8;
    t_kivclass *c = make_class("msk_threads");
    stick(c, "alpha", 1);
    stick(c, "beta", 2);
    for (int i = 0; i < kMethods; ++i)
        add(c, "m" + std::to_string(i));
    class_sticky_clear(c, sticky_key(), nullptr);
    ASSERT_EQ(class_register(gensym("nobox"), c), 0);
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int k = 0; k < kMethods; ++k) {
                // Each thread starts elsewhere, so that first reads race.
                t_object *mo = method_of(c, "m" + std::to_string((k + t * 7) % kMethods));
                t_hashtab *attrs = attributes_of(mo);
                if (!attrs || hashtab_getsize(attrs) != 2 || object_attr_getlong(mo, gensym("alpha")) != 1 ||
                    object_attr_getlong(mo, gensym("beta")) != 2)
                    wrong.fetch_add(1);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- Freeing -----------------------------------------------------------------

// An item that counts the copies of it alive.
struct Counted {
    t_object ob;
    t_symbol *name;
};

std::atomic<int> g_counted_alive{0};
std::atomic<int> g_counted_made{0};
t_kivclass *g_counted_class = nullptr;

void counted_free(Counted *) { g_counted_alive.fetch_sub(1); }
t_symbol *counted_getname(Counted *x) { return x->name; }

Counted *counted_new(t_symbol *name)
{
    auto *x = static_cast<Counted *>(object_alloc(g_counted_class));
    if (x) {
        x->name = name;
        g_counted_alive.fetch_add(1);
        g_counted_made.fetch_add(1);
    }
    return x;
}

t_object *counted_clone(Counted *x) { return &counted_new(x->name)->ob; }

t_kivclass *counted_class()
{
    if (!g_counted_class) {
        g_counted_class = class_new("msk_counted", nullptr, dispatch_as_method(counted_free), sizeof(Counted), nullptr, 0);
        class_addmethod(g_counted_class, dispatch_as_method(counted_clone), "object_clone", A_CANT, 0);
        class_addmethod(g_counted_class, dispatch_as_method(counted_getname), "getname", A_CANT, 0);
        class_register(gensym("nobox"), g_counted_class);
    }
    return g_counted_class;
}

// Methods that share one sticky state cost one copy of its items between
// them until read; a method read gets a copy of its own. Freeing the class
// frees every copy, whether its methods were ever read or not, and the
// item itself once the table is cleared, without decorating a method on
// the way.
TEST(MethodSticky, FreeingMethodsNeverDecoratedLeavesNoCopies)
{
    counted_class();
    for (int read : {0, 1, 5}) {
        SCOPED_TRACE(read);
        int before = g_counted_alive.load();
        int made = g_counted_made.load();
        t_kivclass *c = make_class("msk_free" + std::to_string(read));
        ASSERT_EQ(class_sticky(c, sticky_key(), gensym("counted"), &counted_new(gensym("counted"))->ob), 0);
        for (int i = 0; i < 10; ++i)
            add(c, "m" + std::to_string(i));
        EXPECT_EQ(g_counted_alive.load(), before + 2) << "the item, and one copy for all the methods";
        for (int i = 0; i < read; ++i) {
            void *copy = nullptr;
            t_hashtab *attrs = attributes_of(method_of(c, "m" + std::to_string(i)));
            ASSERT_NE(attrs, nullptr);
            EXPECT_EQ(hashtab_lookup(attrs, gensym("counted"), &copy), 0);
            EXPECT_EQ(object_classname(copy), gensym("msk_counted"));
        }
        EXPECT_EQ(g_counted_alive.load(), before + 2 + read);
        class_sticky_clear(c, sticky_key(), nullptr);
        EXPECT_EQ(g_counted_alive.load(), before + 1 + read) << "the item freed, its copies kept";
        class_free(c);
        EXPECT_EQ(g_counted_alive.load(), before);
        EXPECT_EQ(g_counted_made.load(), made + 2 + read) << "no method decorated only to be freed";
    }
}

}  // namespace
