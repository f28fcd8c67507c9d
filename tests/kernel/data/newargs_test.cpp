// Creation dictionaries: class prototypes, the dictionary a class made
// from dictionaries receives (from its arguments, a patcher's overridden
// prototype or the class prototype, with "stdargs" and attribute
// arguments), object creation by name with such a class, and the
// substitution of placeholders in dictionary values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/object/dispatch_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/kernel/data/dictionary_testutil.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::keys_of;

t_symbol *sym(const char *text) { return gensym(text); }

// Joins the atoms with single spaces: integers in decimal, symbols by name, other types as "?".
// Floats go through std::to_string, which prints six decimals, so 2.5 reads "2.500000" in the
// expected texts below.
std::string text_of(long ac, const t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; ++i) {
        if (i)
            out += " ";
        if (av[i].a_type == A_LONG)
            out += std::to_string(av[i].a_w.w_long);
        else if (av[i].a_type == A_SYM)
            out += av[i].a_w.w_sym->s_name;
        else if (av[i].a_type == A_FLOAT)
            out += std::to_string(av[i].a_w.w_float);
        else
            out += "?";
    }
    return out;
}

// An absent key gives "(missing)", so a test can tell it from an entry that holds no atoms, which
// gives an empty text.
std::string entry_text(t_dictionary *d, const char *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym(key), &ac, &av) != 0)
        return "(missing)";
    return text_of(ac, av);
}

// ---- A class made from dictionaries ------------------------------------------------------

struct Made {
    // The header has to come first: object functions take the instance as a t_object, so both must
    // have the same address.
    t_object ob;
};

// What the new method saw, and what "stdargs" got.
std::vector<std::string> g_seen;
// Kept to compare addresses with the dictionary a test passed in. It is not owned and is not to be
// read once the creation is over.
t_dictionary *g_dictionary = nullptr;

// Makes no object unless the first argument is a dictionary. Records each entry as "key=value" in
// the order keys_of gives, then allocates by the class name received, so one function serves all
// the classes that made_class registers.
void *made_new(t_symbol *classname, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d)
        return nullptr;
    g_dictionary = d;
    for (const std::string &key : keys_of(d))
        g_seen.push_back(key + "=" + entry_text(d, key.c_str()));
    return object_alloc(class_findbyname(sym("nobox"), classname));
}

// Logs the argument count and text, then stores the first argument under "first". The place of
// that key among the others shows when this ran relative to the merging of the attribute
// arguments.
t_kiv_err made_stdargs(t_dictionary *d, t_symbol *classname, long ac, t_atom *av)
{
    g_seen.push_back(std::string("stdargs ") + classname->s_name + " " + std::to_string(ac) + ": " +
                     text_of(ac, av));
    if (ac > 0)
        dictionary_appendatom(d, sym("first"), av);
    return 0;
}

// Classes stay registered from one test to the next, so a name already known returns the class as
// it was first made, and stdargs and flags are then ignored. Each combination of the two therefore
// needs a name of its own, as na_plain, na_std and na_stdall have.
t_kivclass *made_class(const char *name, bool stdargs, long flags = 0)
{
    if (t_kivclass *c = class_findbyname(sym("nobox"), sym(name)))
        return c;
    t_kivclass *c = class_new(name, dispatch_as_method(made_new), nullptr, sizeof(Made), nullptr, A_GIMME, 0);
    c->c_flags |= KIV_CLASS_FLAG_NEWDICTIONARY | flags;
    if (stdargs)
        class_addmethod(c, dispatch_as_method(made_stdargs), "stdargs", A_CANT, 0);
    class_register(sym("nobox"), c);
    return c;
}

// A patcher that may offer an overridden prototype.
struct Patcher {
    t_object ob;
    // Borrowed: the test that made the dictionary frees it. Null means that the patcher offers no
    // prototype.
    t_dictionary *overridden;
};

void *patcher_overridden(Patcher *x, t_kivclass *) { return x->overridden; }

Patcher *patcher_new(t_dictionary *overridden)
{
    // The static initializer runs once per process, so the class is registered a single time
    // however many patchers the tests make.
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("na_patcher", nullptr, nullptr, sizeof(Patcher), nullptr, 0);
        class_addmethod(k, dispatch_as_method(patcher_overridden), "getoverriddenprototype", A_CANT, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    auto *p = static_cast<Patcher *>(object_alloc(c));
    p->overridden = overridden;
    return p;
}

class Newargs : public ::testing::Test {
protected:
    // The new and stdargs methods report through globals, which outlive a test, so what an earlier
    // test recorded has to go first.
    void SetUp() override
    {
        g_seen.clear();
        g_dictionary = nullptr;
    }
};

// ---- prototypes --------------------------------------------------------------------------

TEST_F(Newargs, APrototypeIsMadeOnceReadOnlyAndKeptByTheClass)
{
    t_kivclass *c = made_class("na_proto", false);
    t_dictionary *p = dictionary_prototypefromclass(c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dictionary_prototypefromclass(c), p);
    EXPECT_EQ(p->d_locking, 0) << "read-only";
    EXPECT_EQ(class_extra_lookup(c, sym("prototype")), p);
    EXPECT_EQ(dictionary_prototypefromclass(nullptr), nullptr);
}

TEST_F(Newargs, TheDictionaryArgumentIsFoundOnlyInFirstPlace)
{
    t_dictionary *d = dictionary_new();
    // An object of another class, to show that being an object atom is not enough: the object has
    // to be a dictionary.
    t_object *other = &atomarray_new(0, nullptr)->ob;
    t_atom first[2] = {aobj(d), along(1)};
    t_atom second[2] = {along(1), aobj(d)};
    t_atom notdict[1] = {aobj(other)};
    EXPECT_EQ(object_dictionaryarg(2, first), d);
    EXPECT_EQ(object_dictionaryarg(2, second), nullptr);
    EXPECT_EQ(object_dictionaryarg(1, notdict), nullptr);
    // The count decides: with 0 arguments the dictionary in the array is not looked at. The next
    // line is the reverse, a count of 1 with no array.
    EXPECT_EQ(object_dictionaryarg(0, first), nullptr);
    EXPECT_EQ(object_dictionaryarg(1, nullptr), nullptr);
    object_free(d);
    object_free(other);
}

// ---- creation dictionaries ----------------------------------------------------------------

TEST_F(Newargs, AttributeArgumentsOverrideTheClassPrototype)
{
    t_kivclass *c = made_class("na_plain", false);
    t_dictionary *p = dictionary_prototypefromclass(c);
    dictionary_appendlong(p, sym("size"), 1);
    dictionary_appendsym(p, sym("color"), sym("red"));
    // The leading 10 stands before any "@" name and this class has no stdargs method, so it leaves
    // no trace in the result. "@size" takes the two atoms up to the end, and 3 4 replaces the
    // prototype's 1 while the key keeps its place before "color".
    t_atom args[4] = {along(10), asym("@size"), along(3), along(4)};
    long created = 0;
    t_dictionary *d = object_dictionary_fromnewargs(nullptr, c, 4, args, 0, &created);
    ASSERT_NE(d, nullptr);
    // The flag tells who owns the result: 1 means that a new dictionary was made and the caller
    // has to free it, 0 that the caller's own came back.
    EXPECT_EQ(created, 1);
    EXPECT_NE(d, p);
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"size", "color"}));
    EXPECT_EQ(entry_text(d, "size"), "3 4");
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("size")), 1);
    EXPECT_EQ(entry_text(p, "size"), "1") << "the prototype is not changed";
    object_free(d);
    // Other tests use na_plain too, and its prototype lives on with the class. Entries left here
    // would turn up in the dictionaries those tests compare key by key.
    dictionary_clear(p);
}

TEST_F(Newargs, ADictionaryArgumentIsUsedItselfAndStaysTheCallers)
{
    t_kivclass *c = made_class("na_plain", false);
    t_dictionary *given = dictionary_new();
    dictionary_appendlong(given, sym("a"), 1);
    t_atom args[3] = {aobj(given), asym("@b"), along(2)};
    long created = 0;
    // The attribute arguments after the dictionary are written into the caller's own dictionary,
    // so "b" joins "a" there and no copy is made.
    EXPECT_EQ(object_dictionary_fromnewargs(nullptr, c, 3, args, 0, &created), given);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(keys_of(given), (std::vector<std::string>{"a", "b"}));
    object_free(given);
    EXPECT_EQ(object_dictionary_fromnewargs(nullptr, nullptr, 0, nullptr, 0, &created), nullptr);
}

TEST_F(Newargs, APatchersOverriddenPrototypeIsCopiedElseThePatcherIsNoted)
{
    t_kivclass *c = made_class("na_plain", false);
    t_dictionary *overridden = dictionary_new();
    dictionary_appendlong(overridden, sym("size"), 9);
    Patcher *offering = patcher_new(overridden);
    long created = 0;
    t_dictionary *d = object_dictionary_fromnewargs(&offering->ob, c, 0, nullptr, 0, &created);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, overridden);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(entry_text(d, "size"), "9");
    // The patcher is noted under "#P" when it offers no prototype, as the second half shows; here
    // it offered one.
    EXPECT_EQ(dictionary_hasentry(d, sym("#P")), 0);
    object_free(d);

    Patcher *plain = patcher_new(nullptr);
    d = object_dictionary_fromnewargs(&plain->ob, c, 0, nullptr, 0, &created);
    ASSERT_NE(d, nullptr);
    t_object *noted = nullptr;
    EXPECT_EQ(dictionary_getobject(d, sym("#P"), &noted), 0);
    EXPECT_EQ(noted, &plain->ob);
    object_free(d);  // the patcher is only referred to: it lives on
    EXPECT_EQ(object_classname(&plain->ob), sym("na_patcher"));
    object_free(&plain->ob);
    object_free(&offering->ob);
    object_free(overridden);
}

TEST_F(Newargs, StdargsGetsTheLeadingArgumentsOrAllOfThem)
{
    t_kivclass *c = made_class("na_std", true);
    // Two arguments precede the first "@" name, so stdargs is given 5 and x. "first" then comes
    // ahead of "size" in the keys, because stdargs runs before the attribute arguments are merged.
    t_atom args[4] = {along(5), asym("x"), asym("@size"), along(2)};
    long created = 0;
    t_dictionary *d = object_dictionary_fromnewargs(nullptr, c, 4, args, 0, &created);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"stdargs na_std 2: 5 x"}));
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"first", "size"}));
    object_free(d);

    g_seen.clear();
    // A fifth argument of 1 hands stdargs all four atoms, "@size" and its value included. The
    // class flag used further down does the same with that argument at 0.
    d = object_dictionary_fromnewargs(nullptr, c, 4, args, 1, &created);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"stdargs na_std 4: 5 x @size 2"}));
    object_free(d);

    g_seen.clear();
    t_kivclass *all = made_class("na_stdall", true, KIV_CLASS_FLAG_STDARGS_ALL);
    d = object_dictionary_fromnewargs(nullptr, all, 4, args, 0, &created);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"stdargs na_stdall 4: 5 x @size 2"}));
    object_free(d);
}

TEST_F(Newargs, AClassMadeFromDictionariesIsMadeByNameFromAttributeText)
{
    made_class("na_plain", false);
    // Each "@" name collects the atoms up to the next one: size gets 10 20 and name gets foo. The
    // dictionary built from them is what made_new records.
    t_atom args[5] = {asym("@size"), along(10), along(20), asym("@name"), asym("foo")};
    auto *x = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("na_plain"), 5, args));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"size=10 20", "name=foo"}));
    object_free(x);

    // Its new method sees the dictionary given as the first argument.
    g_seen.clear();
    t_dictionary *given = dictionary_fromtext("@width 3");
    t_atom one = aobj(given);
    x = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("na_plain"), 1, &one));
    ASSERT_NE(x, nullptr);
    // The same address, not an equal copy: the new method works on the caller's dictionary, which
    // therefore has to outlive the creation.
    EXPECT_EQ(g_dictionary, given);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"width=3"}));
    object_free(x);
    EXPECT_EQ(dictionary_getentrycount(given), 1) << "still the caller's";
    object_free(given);
}

// ---- placeholders -------------------------------------------------------------------------

TEST_F(Newargs, PlaceholdersAreReplacedAndTheEarlierValuesHandedBack)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, sym("text"), sym("#1"));
    dictionary_appendstring(d, sym("string"), "#2");
    t_atom list[3] = {asym("#1"), along(7), asym("#2-suffix")};
    dictionary_appendatoms(d, sym("list"), 3, list);
    dictionary_appendsym(d, sym("plain"), sym("none"));
    // The number in a placeholder is the index into this array, so "#1" is foo and "#2" is 2.5,
    // while "zero" in place 0 is used by none of the entries.
    t_atom args[3] = {asym("zero"), asym("foo"), afloat(2.5)};

    // Starts at a value no call would give, so the count of 1 checked below must have been written
    // by the call.
    long ac = -1;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_replaceargs(d, sym("text"), 3, args, '#', 0, &ac, &av), 1);
    EXPECT_EQ(entry_text(d, "text"), "foo");
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(text_of(ac, av), "#1");
    // The earlier values come back in an array that now belongs to the caller, so each successful
    // replacement is followed by a free.
    sysmem_freeptr(av);

    EXPECT_EQ(dictionary_replaceargs(d, sym("string"), 3, args, '#', 0, &ac, &av), 1);
    EXPECT_EQ(text_of(ac, av), "#2") << "the string value handed back as a symbol";
    // A placeholder that makes up the whole string is replaced by the argument with its own type,
    // so the entry turns from a string into a float.
    EXPECT_EQ(dictionary_entryisstring(d, sym("string")), 0);
    EXPECT_EQ(entry_text(d, "string"), "2.500000");
    sysmem_freeptr(av);

    EXPECT_EQ(dictionary_replaceargs(d, sym("list"), 3, args, '#', 0, &ac, &av), 1);
    EXPECT_EQ(text_of(ac, av), "#1 7 #2-suffix");
    // Within longer text the float is formatted with two decimals, so "#2-suffix" becomes
    // "2.50-suffix". The 7 is no placeholder and stays as it is.
    EXPECT_EQ(entry_text(d, "list"), "foo 7 2.50-suffix");
    sysmem_freeptr(av);

    // Both outputs start out as values that are clearly wrong, so the checks prove that an entry
    // without placeholders resets them to 0 and null. The made-up address is never read.
    ac = 5;
    av = reinterpret_cast<t_atom *>(&ac);
    EXPECT_EQ(dictionary_replaceargs(d, sym("plain"), 3, args, '#', 0, &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    ac = 5;
    EXPECT_EQ(dictionary_replaceargs(d, sym("missing"), 3, args, '#', 0, &ac, &av), 0);
    EXPECT_EQ(ac, 5) << "a missing key leaves the outputs alone";
    EXPECT_EQ(dictionary_replaceargs(d, sym("text"), 3, args, '#', 0, nullptr, &av), 0);
    object_free(d);
}

// The text made for a placeholder followed by more text is the entry's own
// (a checked build reports it when it leaks).
TEST_F(Newargs, TextAroundAPlaceholderInAStringStaysTheEntrys)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendstring(d, sym("suffixed"), "#1-x");
    t_atom args[2] = {asym("zero"), asym("foo")};
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_replaceargs(d, sym("suffixed"), 2, args, '#', 0, &ac, &av), 1);
    EXPECT_EQ(text_of(ac, av), "#1-x");
    sysmem_freeptr(av);
    // With text after the placeholder the result is still text, so the entry stays a string,
    // unlike a lone "#2", which took the argument's type.
    EXPECT_EQ(dictionary_entryisstring(d, sym("suffixed")), 1);
    EXPECT_EQ(entry_text(d, "suffixed"), "foo-x");
    object_free(d);
}

TEST_F(Newargs, AnObjectArgumentIsStoredAsTheDictionarysOwnClone)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, sym("thing"), sym("#1"));
    t_dictionary *arg = dictionary_fromtext("@inner 1");
    t_atom args[2] = {asym("zero"), aobj(arg)};
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_replaceargs(d, sym("thing"), 2, args, '#', 0, &ac, &av), 1);
    sysmem_freeptr(av);
    t_object *stored = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("thing"), &stored), 0);
    // A different address with equal contents, which the next line checks, is what makes it a
    // clone.
    EXPECT_NE(stored, &arg->d_ob);
    EXPECT_EQ(dictionary_compare(arg, reinterpret_cast<t_dictionary *>(stored)), 0);
    object_free(d);  // frees the clone, not the argument
    // Had the argument itself been stored, freeing d would have freed it too. Its one entry is
    // still there, and the test frees it separately.
    EXPECT_EQ(dictionary_getentrycount(arg), 1);
    object_free(arg);
}

}  // namespace
