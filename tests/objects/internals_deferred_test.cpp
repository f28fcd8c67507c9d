// The built-in families registered on first use: each place's list of names
// is exactly what its set-up registers (so the lists cannot drift from the
// code), what stays at start-up is there before any name is asked for, and
// the first use through each way of asking builds the family. A family
// stays registered for the life of the process, so each test runs in one
// of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/object/class_seams.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/nametab.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kernel/object/classbuild.h"
#include "tests/support/kernel_hooks.h"
#include "tests/support/own_process.h"

namespace {

using Names = std::multiset<std::string>;

std::string entry(const char *name_space, const std::string &name) { return std::string(name_space) + " " + name; }

// Every class name of the name spaces, and every object-maker name with
// the creator it reaches, read without running anything pending.
struct Registry {
    std::map<std::string, void *> items;

    static Registry now(const std::set<std::string> &spaces)
    {
        Registry r;
        for (const std::string &ns : spaces) {
            long n = 0;
            t_symbol **keys = nullptr;
            hashtab_getkeys(class_namespace_table(gensym(ns.c_str())), &n, &keys);
            for (long i = 0; i < n; ++i)
                r.items[entry(ns.c_str(), keys[i]->s_name)] = nullptr;
            sysmem_freeptr(keys);
        }
        for (const auto &[name, creator] : kivtest::objectmaker_creators())
            r.items[entry("#N", name)] = creator;
        return r;
    }

    // What is new or reaches another creator in `after`.
    static Names added(const Registry &before, const Registry &after)
    {
        Names added;
        for (const auto &[key, value] : after.items) {
            auto was = before.items.find(key);
            if (was == before.items.end() || was->second != value)
                added.insert(key);
        }
        return added;
    }
};

bool visible(const class_deferred_name &n)
{
    if (std::string(n.name_space) == "#N")
        return false;
    void *c = nullptr;
    t_hashtab *table = class_namespace_table(gensym(n.name_space));
    return table && hashtab_lookup(table, gensym(n.name), &c) == 0;
}

// The families of the built-in table left until first use.
std::vector<const classbuild_family *> deferred_places()
{
    long count = 0;
    const classbuild_family *const *families = classbuild_families(&count);
    std::vector<const classbuild_family *> all;
    for (long i = 0; i < count; ++i)
        if (families[i]->names)
            all.push_back(families[i]);
    return all;
}

// Each place in turn: nothing of it is there until one of its names is
// asked for; then exactly its list is.
TEST(InternalsDeferred, EachPlaceRegistersExactlyItsList)
{
    kivtest::in_own_process([&] {
        std::set<std::string> spaces = {"box", "nobox"};
        Names everything;
        for (const classbuild_family *d : deferred_places()) {
            ASSERT_GT(d->count, 0) << d->name;
            for (long i = 0; i < d->count; ++i) {
                spaces.insert(d->names[i].name_space);
                everything.insert(entry(d->names[i].name_space, d->names[i].name));
            }
        }
        spaces.erase("#N");
        for (const std::string &e : everything)
            EXPECT_EQ(everything.count(e), 1u) << e << " is listed twice";

        for (const classbuild_family *d : deferred_places()) {
            SCOPED_TRACE(d->name);
            for (long i = 0; i < d->count; ++i)
                ASSERT_FALSE(visible(d->names[i])) << d->names[i].name << " before first use";
            Registry before = Registry::now(spaces);
            long pending = class_deferred_pending();
            EXPECT_TRUE(class_deferred_run_name(gensym(d->names[0].name_space), gensym(d->names[0].name), false));
            EXPECT_EQ(class_deferred_pending(), pending - 1) << "one place, one set-up";
            Names listed;
            for (long i = 0; i < d->count; ++i)
                listed.insert(entry(d->names[i].name_space, d->names[i].name));
            // A class the parts below make on first use (the parameter
            // attribute class) comes with whichever family first needs it:
            // of the families' names, a place adds exactly its own.
            Names added;
            for (const std::string &e : Registry::added(before, Registry::now(spaces)))
                if (everything.count(e))
                    added.insert(e);
            EXPECT_EQ(added, listed);
        }
    });
}

// What stays at start-up is there before any name is asked for: the
// families kept whole, the operators' class-name table, the MIDI relays.
TEST(InternalsDeferred, WhatStaysAtStartUpIsThereBeforeFirstUse)
{
    kivtest::in_own_process([&] {
        for (const class_deferred_name n : {class_deferred_name{"nobox", "kivpcre"}, class_deferred_name{"nobox", "through"}})
            EXPECT_TRUE(visible(n)) << n.name;

        EXPECT_FALSE(visible({"box", "+"}));
        char file[512] = "";
        nametab_filename(file, gensym(">="));
        EXPECT_STREQ(file, "greaterthaneq");

        EXPECT_FALSE(visible({"box", "notein"}));
        for (const char *relay : {"##stdin_notein##", "##stdin_bendin##", "##midiin_midiin##", "##midiin_sysexin##"})
            EXPECT_NE(gensym(relay)->s_thing, nullptr) << relay;
    });
}

// The dict family waits like the others, and whichever of its names comes
// first registers both classes, the editor's messages from its
// class-registration hook among dict's.
TEST(InternalsDeferred, DictFamilyArrivesWholeThroughEitherName)
{
    kivtest::in_own_process([&] {
        ASSERT_FALSE(visible({"box", "dict"}));
        ASSERT_FALSE(visible({"nobox", "dictwrap"}));
        auto *wrap = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("dictwrap"), 0, nullptr));
        ASSERT_NE(wrap, nullptr);
        EXPECT_EQ(object_classname(wrap), gensym("dictwrap"));
        EXPECT_TRUE(visible({"box", "dict"}));
        object_free(wrap);

        auto *x = static_cast<t_object *>(newinstance(gensym("dict"), 0, nullptr));
        ASSERT_NE(x, nullptr);
        for (const char *editor : {"edit", "dblclick", "wclose", "edclose", "okclose", "getsyntax"})
            EXPECT_NE(zgetfn(x, gensym(editor)), nullptr) << editor;
        object_free(x);
    });
}

// The ways in: making an object by its class name or an alias, case-free,
// the object maker's legacy words, a whole name space.
TEST(InternalsDeferred, FirstUseBuildsTheFamily)
{
    kivtest::in_own_process([&] {
        t_object *x = static_cast<t_object *>(newinstance(gensym("t"), 0, nullptr));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(object_classname(x), gensym("trigger"));
        object_free(x);

        x = static_cast<t_object *>(newinstance(gensym("stripnote"), 0, nullptr));
        ASSERT_NE(x, nullptr) << "the maker's word";
        EXPECT_EQ(object_classname(x), gensym("stripnote"));
        object_free(x);

        // An if object holds an expr object: expr registers with it.
        t_atom av[3];
        atom_setlong(av, 1);
        atom_setsym(av + 1, gensym("then"));
        atom_setlong(av + 2, 2);
        x = static_cast<t_object *>(newinstance(gensym("if"), 3, av));
        ASSERT_NE(x, nullptr);
        EXPECT_TRUE(visible({"box", "expr"}));
        object_free(x);

        EXPECT_TRUE(class_deferred_run_name(gensym("box"), gensym("NOTEOUT"), true));
        EXPECT_TRUE(visible({"box", "ctlin"}));

        long n = 0;
        t_symbol **names = nullptr;
        class_namespace_getclassnames(gensym("box"), &n, &names);
        std::vector<t_symbol *> all(names, names + n);
        sysmem_freeptr(names);
        EXPECT_NE(std::find(all.begin(), all.end(), gensym("seq")), all.end());
        for (const classbuild_family *d : deferred_places())
            for (long i = 0; i < d->count; ++i)
                EXPECT_TRUE(std::string(d->names[i].name_space) == "#N" || visible(d->names[i])) << d->names[i].name;
    });
}

// A new family is its code and one registration beside it, at a place of
// its own: the built-in step defers it like the program's own, and its
// class stands once its name is asked for.
struct t_fixture {
    t_object ob;
};
t_kivclass *s_fixture_class = nullptr;
void *fixture_new() { return object_alloc(s_fixture_class); }
void fixture_initclass()
{
    auto b = classbuild<t_fixture>::make<fixture_new, nullptr>("internals_fixture");
    b.registerclass("box");
    s_fixture_class = b.klass();
}
constexpr class_deferred_name kFixtureNames[] = {{"box", "internals_fixture"}};
KIV_BUILTIN_FAMILY("test_fixture", 9990, fixture_initclass, kFixtureNames);

TEST(InternalsDeferred, ANewFamilyNeedsOnlyItsOwnRegistration)
{
    ASSERT_FALSE(visible({"box", "internals_fixture"}));
    long count = 0;
    const classbuild_family *const *families = classbuild_families(&count);
    ASSERT_GT(count, 0);
    EXPECT_STREQ(families[count - 1]->name, "test_fixture") << "last by its place";
    auto *x = static_cast<t_object *>(newinstance(gensym("internals_fixture"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("internals_fixture"));
    object_free(x);
}

}  // namespace
