// Named dictionaries: registration, key paths, atoms that name or hold
// dictionaries, and sending them through outlets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/dictutil.h"
#include "kiv/kivstring.h"
#include "tests/objects/dict_fixture.h"

namespace {

using dicttest::canon;
using dicttest::json_of;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;

// Works on the registration functions directly. Every dictionary in registered_ stands for one
// reference that TearDown gives back, so a test that takes further references has to release those
// itself.
class DictNames : public dicttest::DictTest {
protected:
    // A dictionary registered under the name, freed with the test.
    t_dictionary *named(const char *name, const char *json = "{}")
    {
        t_dictionary *d = dictionary_fromjson(json);
        // Lifts the read-only state, so that tests can change a dictionary made from JSON.
        dictionary_readonly(d, 0);
        t_symbol *s = gensym(name);
        // Registration may answer with another dictionary when the name is already held. Getting d
        // itself back proves that the name was free.
        EXPECT_EQ(dictobj_register(d, &s), d);
        registered_.push_back(d);
        return d;
    }

    void TearDown() override
    {
        // Runs before the base class takes its own environment down, so the names are gone by
        // then.
        for (t_dictionary *d : registered_)
            dictobj_release(d);
        DictTest::TearDown();
    }

    std::vector<t_dictionary *> registered_;
};

// Sets the two ways of finding a name against each other: retain gives the registered dictionary
// itself and must be paired with a release, while clone gives an unnamed copy that the caller
// frees. An unknown name gives null from both.
TEST_F(DictNames, NamesFindRetainAndCopyTheRegisteredDictionary)
{
    t_dictionary *d = named("names_shared", R"({"v": 1})");
    EXPECT_EQ(dictobj_namefromptr(d), gensym("names_shared"));
    t_dictionary *again = dictobj_findregistered_retain(gensym("names_shared"));
    EXPECT_EQ(again, d);
    dictobj_release(again);
    t_dictionary *copy = dictobj_findregistered_clone(gensym("names_shared"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, d);
    EXPECT_EQ(json_of(copy), json_of(d));
    EXPECT_EQ(dictobj_namefromptr(copy), nullptr);
    object_free(copy);
    EXPECT_EQ(dictobj_findregistered_retain(gensym("names_nobody")), nullptr);
    EXPECT_EQ(dictobj_findregistered_clone(gensym("names_nobody")), nullptr);

    // A second dictionary under a held name gives the holder and is freed.
    t_dictionary *other = dictionary_new();
    t_symbol *name = gensym("names_shared");
    // After this call other must not be touched any more. The answer is d with one more reference,
    // which the release below gives back, so the fixture's own stays the last.
    EXPECT_EQ(dictobj_register(other, &name), d);
    dictobj_release(d);

    // A null name asks for a generated one, which is written back through the pointer.
    t_symbol *unique = nullptr;
    t_dictionary *fresh = dictionary_new();
    EXPECT_EQ(dictobj_register(fresh, &unique), fresh);
    ASSERT_NE(unique, nullptr);
    EXPECT_TRUE(symbol_is_unique(unique)) << unique->s_name;
    registered_.push_back(fresh);
}

// The edge cases of key paths.
TEST_F(DictNames, KeyPathsDescendCreateAndReadIndices)
{
    t_dictionary *d = dictionary_fromjson(R"({"a": {"other": 1}, "list": [0, 1, {"x": 5}], "num": [7, 8]})");
    dictionary_readonly(d, 0);
    t_dictionary *sub = nullptr;
    t_symbol *key = nullptr;
    t_atom path = asym("a::b::c");
    // The fourth argument says whether missing dictionaries may be made. With 0 the walk passes a,
    // finds no b and stops there; with 1 below, b is made and key becomes the last part, c.
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &path, 0, &sub, &key, nullptr), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"no dictionary named b, cannot access values"});
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &path, 1, &sub, &key, nullptr), 0);
    EXPECT_EQ(key, gensym("c"));
    t_object *a = nullptr;
    t_object *b = nullptr;
    dictionary_getdictionary(d, gensym("a"), &a);
    dictionary_getdictionary(reinterpret_cast<t_dictionary *>(a), gensym("b"), &b);
    EXPECT_EQ(sub, reinterpret_cast<t_dictionary *>(b)) << "b was made inside a";

    t_atom third = asym("list[2]::x");
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &third, 0, &sub, &key, nullptr), 0);
    long n = 0;
    t_atom *values = nullptr;
    dictionary_getatoms(d, gensym("list"), &n, &values);
    // Element 2 of the list is the dictionary itself and not a copy, so a caller that writes
    // through sub changes the array's own member.
    EXPECT_EQ(sub, reinterpret_cast<t_dictionary *>(values[2].a_w.w_obj));
    t_dictionary *literal = dictionary_new();
    // Puts an entry under the literal key "list[2]", so the same path now has two possible
    // meanings. The literal is not freed here, as it belongs to d afterwards.
    dictionary_appenddictionary(d, gensym("list[2]"), &literal->d_ob);
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &third, 0, &sub, &key, nullptr), 0);
    EXPECT_EQ(sub, literal) << "the literal key is taken first";

    // A value that is not a dictionary is no place to go.
    console_.clear();
    // Index 1 of num is the number 8, which exists but cannot be descended into.
    t_atom number = asym("num[1]::x");
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &number, 0, &sub, &key, nullptr), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"no dictionary named num[1], cannot access values"});

    // Set to a value no bracket could give, so a call that leaves the index alone can be told from
    // one that found 0.
    long index = -1;
    // The value of a is a dictionary and has no element 3, yet the parse succeeds. It splits the
    // text into key and index, and whether such a member exists is left for the caller to check.
    t_atom indexed = asym("a[3]");
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &indexed, 0, &sub, &key, &index), 0);
    EXPECT_EQ(key, gensym("a"));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(sub, d);
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &indexed, 0, &sub, &key, nullptr), 0);
    EXPECT_EQ(key, gensym("a[3]")) << "without an index asked for the key stays whole";
    index = -1;
    t_atom nobracket = asym("odd]");
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &nobracket, 0, &sub, &key, &index), 0);
    EXPECT_EQ(key, gensym("odd]"));
    EXPECT_EQ(index, -1);
    t_atom numeric = along(42);
    ASSERT_EQ(dictobj_key_parse(nullptr, d, &numeric, 0, &sub, &key, &index), 0);
    EXPECT_EQ(key, gensym("42"));
    // Integers are turned into keys, as 42 was above, but a float is refused.
    t_atom other = kivtest::afloat(1.5);
    EXPECT_EQ(dictobj_key_parse(nullptr, d, &other, 0, &sub, &key, &index), -1);
    object_free(d);
}

// Feeds in the forms a dictionary can take in an atom: a single symbol naming it, the object, and
// a dictwrap around it. Each must come out as a fresh plain dictionary; a string is copied too,
// and numbers and unknown names pass through.
TEST_F(DictNames, ConvertedAtomsHoldCopiesOfTheDictionariesTheyName)
{
    t_dictionary *d = named("names_convert", R"({"v": [1, 2]})");
    t_object *w = wrap("names_wrapped");
    call(w, "set", {asym("k"), along(9)});
    t_string *str = string_new("text");
    t_atom single = asym(reg_object_singlesym(gensym("dictionary"), gensym("names_convert"))->s_name);
    std::vector<t_atom> src = {single, aobj(d), aobj(w), aobj(str), along(3), asym("obj:dictionary:nobody")};
    std::vector<t_atom> dst(src.size());
    dictobj_convertatoms(static_cast<long>(src.size()), src.data(), 0, dst.data());
    for (int i : {0, 1}) {
        ASSERT_TRUE(atomisdictionary(&dst[i])) << i;
        EXPECT_NE(dst[i].a_w.w_obj, &d->d_ob);
        EXPECT_EQ(json_of(reinterpret_cast<t_dictionary *>(dst[i].a_w.w_obj)), json_of(d));
    }
    ASSERT_TRUE(atomisdictionary(&dst[2]));
    EXPECT_EQ(json_of(reinterpret_cast<t_dictionary *>(dst[2].a_w.w_obj)), canon(R"({"k": 9})"));
    ASSERT_TRUE(atomisstring(&dst[3]));
    EXPECT_NE(dst[3].a_w.w_obj, &str->ob);
    EXPECT_EQ(dst[4].a_w.w_long, 3);
    EXPECT_EQ(dst[5].a_w.w_sym, gensym("obj:dictionary:nobody")) << "an unregistered name stays a symbol";
    // The first four results are new objects owned by the caller. The number and the symbol after
    // them hold nothing to free, hence the bound of 4 and not dst.size().
    for (int i = 0; i < 4; ++i)
        object_free(dst[i].a_w.w_obj);
    object_free(str);
}

// Runs one table through both functions: one names the type of an atom, the other replaces objects
// by a placeholder symbol and answers 1 if it did so. Plain values keep their atom and give 0.
TEST_F(DictNames, ObjectsThatCannotTravelBecomePlaceholdersAndTypeNames)
{
    t_dictionary *d = dictionary_new();
    t_atomarray *array = atomarray_new(0, nullptr);
    t_string *str = string_new("x");
    struct Case {
        t_atom atom;
        const char *safe;   // after dictobj_atom_safety, null: unchanged
        const char *type;
    };
    t_atom nothing;
    nothing.a_type = A_NOTHING;
    nothing.a_w.w_long = 0;
    const Case cases[] = {
        {aobj(d), "<dictionary-object>", "dictionary"},
        {aobj(array), "<atomarray-object>", "array"},
        {aobj(str), "<string-object>", "string"},
        {aobj(dicttest::sink_class() ? object_alloc(dicttest::sink_class()) : nullptr), "<other-object>",
         "dict_test_sink"},
        {along(1), nullptr, "int"},
        {kivtest::afloat(1.5), nullptr, "float"},
        {asym("s"), nullptr, "symbol"},
        {nothing, nullptr, "null"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dictobj_atomtotype(&c.atom), gensym(c.type)) << c.type;
        // The call rewrites the atom in place. Working on a copy keeps the table intact, which
        // also keeps the pointer needed to free the sink object at the end.
        t_atom a = c.atom;
        EXPECT_EQ(dictobj_atom_safety(&a), c.safe ? 1 : 0) << c.type;
        if (c.safe) {
            EXPECT_EQ(a.a_w.w_sym, gensym(c.safe));
        }
    }
    EXPECT_EQ(dictobj_atomtotype(nullptr), gensym(""));
    // The table holds the one pointer to this object, since it was made inside the initializer.
    object_free(cases[3].atom.a_w.w_obj);
    object_free(str);
    object_free(array);
    object_free(d);
}

// One unnamed dictionary goes as "dictionary" and a fresh unique name and
// stays registered under it.
TEST_F(DictNames, OneDictionaryIsSentByAFreshName)
{
    t_object *x = dict("names_sender");
    std::vector<std::string> &out = listen(x, 1);
    t_dictionary *d = dictionary_fromjson(R"({"in": 1})");
    t_atom a = aobj(d);
    // The dict box merely lends an outlet here; d has nothing to do with the box's own dictionary.
    // The send has to register d first, as the outlet carries a name and not a pointer.
    dictobj_outlet_atoms_prefix(outlet_nth(x, 1), gensym("val"), 1, &a);
    t_symbol *name = dictobj_namefromptr(d);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(symbol_is_unique(name));
    EXPECT_EQ(out, std::vector<std::string>{std::string("val dictionary ") + name->s_name});
    dictobj_outlet_atoms(outlet_nth(x, 1), 1, &a);
    EXPECT_EQ(out.back(), std::string("dictionary ") + name->s_name) << "the same name again, no prefix";
    // The lookup took a reference, so it is released at once. After that the free below meets the
    // last one and must remove the name as well.
    EXPECT_EQ(dictobj_findregistered_retain(name), d);
    dictobj_release(d);
    object_free(d);
    EXPECT_EQ(object_findregistered(gensym("dictionary"), name), nullptr) << "freed with its name";
}

// Several atoms headed by a dictionary go as single symbols; the reference
// taken on a named one for the send is given back when it returns.
TEST_F(DictNames, SeveralAtomsGiveBackTheirReferences)
{
    t_object *x = dict("names_several");
    std::vector<std::string> &out = listen(x, 1);
    t_dictionary *d = dictionary_new();
    t_symbol *name = gensym("names_sent");
    ASSERT_EQ(dictobj_register(d, &name), d);
    std::vector<t_atom> atoms = {aobj(d), along(5)};
    dictobj_outlet_atoms_prefix(outlet_nth(x, 1), nullptr, 2, atoms.data());
    // With more than one atom the dictionary shrinks to one symbol, so the 5 keeps its place as
    // the second atom. The two-word form "dictionary name" would have shifted it.
    EXPECT_EQ(out, std::vector<std::string>{"obj:dictionary:names_sent 5"});
    // One release matches the one registration. If the send had kept its reference, the name would
    // still be found below.
    dictobj_release(d);
    EXPECT_EQ(object_findregistered(gensym("dictionary"), name), nullptr)
        << "the last reference was the registration's own";
}

}  // namespace
