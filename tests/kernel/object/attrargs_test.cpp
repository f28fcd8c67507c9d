// Attribute arguments and dictionaries of attribute values: finding the
// first "@name", applying and collecting argument groups, applying a saved
// dictionary (atom arrays, strings, passed-over keys, parameter_enable,
// clean attributes afterwards), checking a dictionary against an object,
// and pasting one attribute from a dictionary with other keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "kernel/data/dictionary_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atomarray.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::ConsoleSink;

t_symbol *sym(const char *text) { return gensym(text); }

// The t_object header comes first, so the pointer from object_alloc can be cast to Thing and back.
// The remaining fields are plain storage that the class attributes reach by byte offset, which
// lets a test read the stored value directly as well as the log of setter calls.
struct Thing {
    t_object ob;
    t_atom_long min;
    t_atom_long max;
    t_atom_long locked;
    t_atom_long enable;
    t_atom_long toggle;
    t_atom_long bgfill;
    t_atom_long bgfill_angle;
    t_atom_long hidden;
    t_symbol *style;
    double color[4];
    // The number of entries of color in use. thing_class passes its offset ahead of the offset of
    // the values, and labels is paired with nlabels in the same way.
    t_atom_long ncolor;
    t_symbol *labels[2];
    t_atom_long nlabels;
    t_object *array;
};

// It is global because the setters are plain functions with no access to the fixture. SetUp
// empties it, and tests that loop over several cases empty it again for each case.
std::vector<std::string> g_sets;  // "name atoms..." of every set, in order

// Puts a space before each atom, so a set with no atoms logs the bare attribute name. Floats go
// through std::to_string and show six decimals, 1.5 as "1.500000". A long 12 and a symbol "12"
// give the same text, so the log does not tell those types apart. Objects become "obj", which
// keeps pointer values out of the expected strings.
std::string atoms_text(long ac, const t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; ++i) {
        out += " ";
        if (av[i].a_type == A_LONG)
            out += std::to_string(av[i].a_w.w_long);
        else if (av[i].a_type == A_SYM)
            out += av[i].a_w.w_sym->s_name;
        else if (av[i].a_type == A_FLOAT)
            out += std::to_string(av[i].a_w.w_float);
        else if (av[i].a_type == A_OBJ)
            out += "obj";
        else
            out += "?";
    }
    return out;
}

// Logs the atoms as they arrive, before the offset setter converts them to the field's type. A
// float sent to a long attribute is therefore logged as a float, and a call is logged whatever the
// store returns.
t_kiv_err logged_set(void *owner, t_object *attr, long ac, t_atom *av)
{
    g_sets.push_back(attr_getname(attr)->s_name + atoms_text(ac, av));
    return attr_offset_set(owner, attr, ac, av);
}

t_kiv_err logged_array_set(void *owner, t_object *attr, long ac, t_atom *av)
{
    g_sets.push_back(attr_getname(attr)->s_name + atoms_text(ac, av));
    return attr_offset_array_set(owner, attr, ac, av);
}

void add_long(t_kivclass *k, const char *name, size_t offset, long flags = 0)
{
    class_addattr(k, attr_offset_new(name, sym("long"), flags, nullptr, attr_setter_typed<logged_set>(),
                                     static_cast<long>(offset)));
}

// Builds the class whose attributes the tests address by name. All the setters log, so g_sets
// shows which attributes were reached, in what order and with which atoms. Changing a name, flag
// or piece of attribute metadata here changes what several tests expect.
t_kivclass *thing_class()
{
    return kivtest::nobox_class("aa_thing", sizeof(Thing), [](t_kivclass *k) {
        add_long(k, "min", offsetof(Thing, min));
        add_long(k, "max", offsetof(Thing, max));
        // The flag keeps saved dictionaries from setting this one: applying a record leaves the
        // field at 0, and checking a record reports the key as invalid.
        add_long(k, "locked", offsetof(Thing, locked), KIV_ATTR_FLAG_NODICTIONARY);
        add_long(k, "parameter_enable", offsetof(Thing, enable));
        add_long(k, "toggle", offsetof(Thing, toggle));
        add_long(k, "bgfill", offsetof(Thing, bgfill));
        add_long(k, "bgfill_angle", offsetof(Thing, bgfill_angle));
        // Attribute arguments may not set this one, so "@hidden 1" is reported in the same words
        // as a name the class does not have.
        add_long(k, "hidden", offsetof(Thing, hidden), KIV_ATTR_FLAG_USER_NOSET);
        class_addattr(k, attr_offset_new("style", sym("symbol"), 0, nullptr, attr_setter_typed<logged_set>(),
                                         offsetof(Thing, style)));
        class_addattr(k, attr_offset_array_new("color", sym("float64"), 4, 0, nullptr,
                                               attr_setter_typed<logged_array_set>(), offsetof(Thing, ncolor),
                                               offsetof(Thing, color)));
        class_addattr(k, attr_offset_array_new("labels", sym("symbol"), 2, 0, nullptr,
                                               attr_setter_typed<logged_array_set>(), offsetof(Thing, nlabels),
                                               offsetof(Thing, labels)));
        class_addattr(k, attr_offset_new("array", sym("object"), 0, nullptr, attr_setter_typed<logged_set>(),
                                         offsetof(Thing, array)));
        // These attributes of attributes describe what kind of value each one takes. The paste
        // test looks for entries that suit the color, toggle and bgfill attributes, and the
        // atomarray mark on "array" makes its setter receive the array object instead of the atoms
        // inside it.
        class_attr_addattr_parse(k, "color", "style", sym("symbol"), 0, "rgba");
        class_attr_addattr_parse(k, "toggle", "style", sym("symbol"), 0, "onoff");
        class_attr_addattr_parse(k, "bgfill", "fill", sym("long"), 0, "1");
        class_attr_addattr_parse(k, "array", "atomarray", sym("long"), 0, "1");
    });
}

class AttrArgs : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sets.clear();
        x = static_cast<Thing *>(object_alloc(thing_class()));
        x->ncolor = 4;
    }
    void TearDown() override
    {
        // The object goes before the dictionaries, since x->array may still point at an atom array
        // that one of them holds.
        object_free(x);
        for (t_object *o : made_)
            object_free(o);
    }
    // Hands the dictionary to the fixture, which frees it in TearDown, and returns it so that a
    // creating call can be wrapped in place. A test that frees a kept dictionary itself must also
    // take it out of made_, or it would be freed twice.
    t_dictionary *keep(t_dictionary *d)
    {
        made_.push_back(&d->d_ob);
        return d;
    }
    Thing *x = nullptr;
    std::vector<t_object *> made_;
};

// ---- attribute arguments ------------------------------------------------------------------

TEST_F(AttrArgs, TheFirstAttributeNameIsFound)
{
    t_atom a1[4] = {along(1), along(2), asym("@size"), along(3)};
    t_atom a2[2] = {along(1), along(2)};
    t_atom a3[2] = {asym("@"), along(3)};
    t_atom a4[1] = {asym("@x")};
    EXPECT_EQ(attr_args_offset(4, a1), 2);
    // With no name present the result is the count itself, so a caller can use the result as the
    // number of leading plain values in either case.
    EXPECT_EQ(attr_args_offset(2, a2), 2);
    EXPECT_EQ(attr_args_offset(2, a3), 2) << "a lone at sign is a value";
    EXPECT_EQ(attr_args_offset(1, a4), 0);
    EXPECT_EQ(attr_args_offset(0, a1), 0);
    // A negative count comes back unchanged, and a null array gives its count back as if it held
    // no names.
    EXPECT_EQ(attr_args_offset(-3, a1), -3);
    EXPECT_EQ(attr_args_offset(4, nullptr), 4);
}

TEST_F(AttrArgs, GroupsAreAppliedInOrderAndBadNamesReported)
{
    ConsoleSink sink;
    // The leading 5 belongs to no name and is dropped. "@min" appears twice and is set twice, so
    // the field ends at 2, not 0. "@color" ends the list without values, and its setter still runs
    // with zero atoms, which logs just "color".
    t_atom args[] = {along(5),      asym("@min"), along(0),      asym("@max"),  along(10), asym("@bogus"),
                     along(1),      asym("@min"), along(2),      asym("@hidden"), along(1), asym("@color")};
    attr_args_process(x, static_cast<short>(std::size(args)), args);
    EXPECT_EQ(g_sets, (std::vector<std::string>{"min 0", "max 10", "min 2", "color"}));
    EXPECT_EQ(x->min, 2);
    EXPECT_EQ(x->max, 10);
    EXPECT_EQ(sink.texts(1), (std::vector<std::string>{"aa_thing: \"bogus\" is not a valid attribute argument",
                                                       "aa_thing: \"hidden\" is not a valid attribute argument"}));
    // A null array with a positive count only has to return; there is no result to compare.
    attr_args_process(x, 2, nullptr);
}

TEST_F(AttrArgs, GroupsAreCollectedIntoADictionary)
{
    t_dictionary *d = keep(dictionary_new());
    // Traced through: 9 precedes any name and is not stored, "@b" has no values and makes no key,
    // "@c" has two and becomes an atom array, and the second "@a" puts the symbol x in place of
    // the 1. That leaves two keys, a before c.
    t_atom args[] = {along(9), asym("@a"), along(1), asym("@b"), asym("@c"), along(1), along(2), asym("@a"),
                     asym("x")};
    attr_args_dictionary(d, static_cast<short>(std::size(args)), args);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(keys[0], sym("a"));
    EXPECT_EQ(keys[1], sym("c"));
    // The key list is a separate allocation and has to be given back through the dictionary it
    // came from.
    dictionary_freekeys(d, n, keys);
    t_symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, sym("a"), &s), 0) << "a later group replaces an earlier one";
    EXPECT_EQ(s, sym("x"));
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("c")), 1);

    // Objects among the arguments stay the caller's.
    t_dictionary *owned = dictionary_new();
    // The same object is passed once as a single value and once inside a two-atom group, so both
    // ways of storing it are covered when the dictionary is freed.
    t_atom objs[] = {asym("@one"), aobj(owned), asym("@two"), aobj(owned), along(3)};
    attr_args_dictionary(d, static_cast<short>(std::size(objs)), objs);
    object_free(d);
    // The dictionary was just freed by hand and is the only entry in made_, so the list is emptied
    // to keep TearDown from freeing it again.
    made_.clear();
    // Reading the object after the dictionary is gone shows that it was not freed along with it.
    // The test still owns it and frees it once.
    EXPECT_EQ(dictionary_getentrycount(owned), 0);
    object_free(owned);
}

// ---- dictionaries of attribute values ------------------------------------------------------

TEST_F(AttrArgs, ASavedDictionaryIsAppliedAndLeavesNothingModified)
{
    ConsoleSink sink;
    t_dictionary *d = keep(dictionary_fromjson("{ \"min\" : 3, \"labels\" : [ \"left\", \"right\" ], "
                                               "\"style\" : \"fancy\", \"locked\" : 1, \"unknown\" : 5, "
                                               "\"max\" : \"12\", \"parameter_enable\" : 1 }"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(attr_dictionary_process(x, d), 0);
    // The order is that of the record with the passed-over keys left out: style, locked and
    // unknown never reach a setter.
    EXPECT_EQ(g_sets, (std::vector<std::string>{"min 3", "labels left right", "max 12", "parameter_enable 1"}));
    EXPECT_EQ(x->labels[0], sym("left"));
    EXPECT_EQ(x->locked, 0) << "not settable from dictionaries";
    EXPECT_EQ(x->style, nullptr) << "style is the styles layer's";
    EXPECT_EQ(x->enable, 1);
    // The array's strings are symbols now.
    long ac = 0;
    t_atom *av = nullptr;
    dictionary_getatoms_ext(d, sym("labels"), 0, &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(av[0].a_type, A_SYM);
    EXPECT_EQ(av[1].a_w.w_sym, sym("right"));
    // Applying a record counts as restoring state, not as an edit, so the attributes it set must
    // not be left marked dirty.
    for (const char *name : {"min", "max", "labels", "parameter_enable"})
        EXPECT_EQ(object_attr_getdirty(x, sym(name)), 0) << name;
    EXPECT_TRUE(sink.texts().empty()) << "unknown keys pass silently";
    EXPECT_EQ(attr_dictionary_process(x, nullptr), -1);
}

// The same record in each mode a dictionary can be in: the same values
// reach the object, an array's strings are symbols afterwards, a single
// string stays a string in the record, and a read-only record that had no
// mutex gets none (a document's records are applied this way, one per box).
TEST_F(AttrArgs, ARecordIsAppliedAlikeInEveryModeAndARecordWithoutAMutexGetsNone)
{
    enum Mode { kReadOnly, kReadOnlyLockedBefore, kLocking };
    for (Mode mode : {kReadOnly, kReadOnlyLockedBefore, kLocking}) {
        g_sets.clear();
        // The dictionaries of all three modes stay alive until TearDown, so the array pointer x
        // keeps from one pass stays valid while the next pass replaces it.
        t_dictionary *d = keep(mode == kLocking ? dictionary_new() : dictionary_new_readonly(0));
        dictionary_appendlong(d, sym("min"), 3);
        t_atom labels[2] = {aobj(string_new("left")), aobj(string_new("right"))};
        dictionary_appendatoms(d, sym("labels"), 2, labels);
        dictionary_appendstring(d, sym("max"), "12");
        t_atom values[2] = {along(1), along(2)};
        dictionary_appendatoms(d, sym("array"), 2, values);
        // Locking and unlocking once is enough to give a read-only record its mutex, and the
        // record keeps it afterwards. This makes the second mode differ from the first only in
        // having one.
        if (mode == kReadOnlyLockedBefore) {
            ASSERT_EQ(dictionary_transaction_lock(d), 0);
            dictionary_transaction_unlock(d);
        }
        // The array and the mutex are noted before the record is applied, so the later comparisons
        // show that the same array reached the object and that the mutex was neither made nor
        // exchanged.
        t_object *array = nullptr;
        dictionary_getatomarray(d, sym("array"), &array);
        t_systhread_mutex mutex = d->d_mutex;
        EXPECT_EQ(mutex != nullptr, mode != kReadOnly) << mode;
        EXPECT_EQ(attr_dictionary_process(x, d), 0) << mode;
        // The check runs before the log is compared, so the expected list, with each set appearing
        // once, also shows that checking calls no setter.
        EXPECT_EQ(attr_dictionary_check(x, d), 0) << mode;
        EXPECT_EQ(g_sets, (std::vector<std::string>{"min 3", "labels left right", "max 12", "array obj"})) << mode;
        EXPECT_EQ(x->labels[1], sym("right")) << mode;
        EXPECT_EQ(x->array, array) << mode;
        EXPECT_EQ(d->d_mutex, mutex) << mode;
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(dictionary_getatoms_ext(d, sym("labels"), 0, &ac, &av), 0) << mode;
        ASSERT_EQ(ac, 2) << mode;
        EXPECT_EQ(av[0].a_type, A_SYM) << mode;
        EXPECT_EQ(av[0].a_w.w_sym, sym("left")) << mode;
        t_dictionary_entry *max = dictionary_findentry(d, sym("max"));
        ASSERT_NE(max, nullptr) << mode;
        EXPECT_TRUE(atomisstring(&max->e_value)) << mode;
    }
}

// One thread applies read-only records while others copy them whole: the
// copies start making the record's mutex part way through the walk, and
// every copy holds each label's text, as a string or as a symbol (a
// string read after the walk's conversion freed it would show in the
// sanitizer builds).
TEST_F(AttrArgs, CopiesOfARecordRaceItsApplicationSafely)
{
    // How the threads interleave differs from run to run, so the race is repeated with a fresh,
    // unconverted record each round.
    for (int round = 0; round < 20; ++round) {
        g_sets.clear();
        t_dictionary *d = keep(dictionary_new_readonly(0));
        for (int i = 0; i < 20; ++i) {
            t_atom labels[2] = {aobj(string_new(("a" + std::to_string(i)).c_str())),
                                aobj(string_new(("b" + std::to_string(i)).c_str()))};
            // The first nineteen keys are other0 to other18 and the last is "labels", holding a19
            // and b19. The one key that is looked up thus sits at the end of the walk, behind 38
            // other strings to convert or copy. The temporary key text lives until the end of the
            // whole call, so c_str() stays valid for sym.
            dictionary_appendatoms(d, sym(i == 19 ? "labels" : ("other" + std::to_string(i)).c_str()), 2, labels);
        }
        // Both copier threads may add to this, so it is atomic. They count failures here and leave
        // the assertion to the main thread after the join.
        std::atomic<int> wrong{0};
        std::vector<std::thread> copiers;
        for (int t = 0; t < 2; ++t) {
            copiers.emplace_back([&] {
                for (int i = 0; i < 10; ++i) {
                    t_dictionary *copy = dictionary_clone(d);
                    long ac = 0;
                    t_atom *av = nullptr;
                    if (!copy || dictionary_getatoms(copy, sym("labels"), &ac, &av) != 0 || ac != 2 ||
                        atom_getsym(av + 1) != sym("b19"))
                        ++wrong;
                    object_free(copy);
                }
            });
        }
        EXPECT_EQ(attr_dictionary_process(x, d), 0);
        // The threads use the record and the counter by reference, so they must be finished before
        // the counter is read, the round ends or TearDown frees the record.
        for (auto &t : copiers)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(x->labels[0], sym("a19"));
    }
}

// A setter that gives the object attributes of its own: the keys after it
// in the record reach them, one the class lacks and one that hides a class
// attribute alike, though the walk found no own attributes before it.
t_kiv_err growing_set(void *owner, t_object *attr, long ac, t_atom *av)
{
    // Both new attributes start at 0, so a 7 or 12 read back later can only have come from the
    // keys that follow in the record.
    t_atom zero = along(0);
    object_addattr_atoms(owner, "later", sym("long"), 0, 1, &zero);
    object_addattr_atoms(owner, "max", sym("long"), 0, 1, &zero);
    return logged_set(owner, attr, ac, av);
}

TEST_F(AttrArgs, KeysAfterASetterReachTheAttributesItGaveTheObject)
{
    // A class of its own is needed because its "toggle" has the setter that adds attributes, while
    // the other tests rely on the plain logging one.
    t_kivclass *c = kivtest::nobox_class("aa_growing", sizeof(Thing), [](t_kivclass *k) {
        add_long(k, "min", offsetof(Thing, min));
        add_long(k, "max", offsetof(Thing, max));
        class_addattr(k, attr_offset_new("toggle", sym("long"), 0, nullptr, attr_setter_typed<growing_set>(),
                                         offsetof(Thing, toggle)));
    });
    auto *grown = static_cast<Thing *>(object_alloc(c));
    ASSERT_NE(grown, nullptr);
    made_.push_back(&grown->ob);
    t_dictionary *d = keep(
        dictionary_fromjson(R"({ "min" : 1, "toggle" : 1, "later" : 7, "max" : 12 })"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(attr_dictionary_process(grown, d), 0);
    EXPECT_EQ(grown->min, 1);
    EXPECT_EQ(grown->toggle, 1);
    EXPECT_EQ(object_attr_getlong(grown, sym("later")), 7);
    EXPECT_EQ(object_attr_getlong(grown, sym("max")), 12);
    EXPECT_EQ(grown->max, 0) << "the class attribute is hidden by the own one";
}

TEST_F(AttrArgs, AnAtomArrayAttributeGetsTheArrayItself)
{
    t_dictionary *d = keep(dictionary_new());
    t_atom vals[2] = {along(1), along(2)};
    dictionary_appendatoms(d, sym("array"), 2, vals);
    t_object *array = nullptr;
    dictionary_getatomarray(d, sym("array"), &array);
    attr_dictionary_process(x, d);
    EXPECT_EQ(x->array, array);
    // The setter got a single object atom. Spreading the array out would have logged "array 1 2".
    EXPECT_EQ(g_sets, (std::vector<std::string>{"array obj"}));
}

TEST_F(AttrArgs, CheckingReportsKeysTheObjectCannotTake)
{
    ConsoleSink sink;
    // The two keys containing "#" are no attributes of the class either, yet they are passed over
    // without a message. The result is 0 even though two other keys are reported.
    t_dictionary *d = keep(dictionary_fromtext("@min 1 @bogus 2 @locked 1 @#P 0 @##parameter_prototype## 1"));
    EXPECT_EQ(attr_dictionary_check(x, d), 0);
    EXPECT_EQ(sink.texts(1), (std::vector<std::string>{"invalid attribute bogus", "invalid attribute locked"}));
    ASSERT_FALSE(sink.rows().empty());
    EXPECT_EQ(sink.rows()[0].object, &x->ob);
    EXPECT_TRUE(g_sets.empty());
}

TEST_F(AttrArgs, ParameterEnableNeedsTheAttributeAndANonNullEntry)
{
    t_dictionary *d = keep(dictionary_new());
    object_attr_parameter_process(&x->ob, d);
    // An entry that exists but holds no value has to count as absent, just like the empty
    // dictionary in the call before.
    t_atom nothing;
    nothing.a_type = A_NOTHING;
    nothing.a_w.w_long = 0;
    dictionary_appendatom(d, sym("parameter_enable"), &nothing);
    object_attr_parameter_process(&x->ob, d);
    EXPECT_TRUE(g_sets.empty());
    dictionary_appendlong(d, sym("parameter_enable"), 1);
    object_attr_parameter_process(&x->ob, d);
    EXPECT_EQ(g_sets, (std::vector<std::string>{"parameter_enable 1"}));
    object_attr_parameter_process(&x->ob, nullptr);
}

// ---- pasting one attribute ------------------------------------------------------------------

TEST_F(AttrArgs, APastedValueFindsTheEntryThatFits)
{
    struct Case {
        const char *text;
        const char *attr;
        t_kiv_err result;
        std::vector<std::string> sets;
    };
    // An entry with the attribute's own name wins over an earlier one, so min takes 5, not 4.
    // Otherwise a value of a suitable kind is taken: max skips the symbol foo and uses 7, while
    // three numbers are too few for color. With "@bgfill_angle 45" two setters run, first the
    // attribute the key names and then bgfill itself with the same 45.
    const Case cases[] = {
        {"@max 4 @min 5", "min", 0, {"min 5"}},
        {"@bgcolor 0.1 0.2 0.3 1.", "color", 0, {"color 0.100000 0.200000 0.300000 1.000000"}},
        {"@bgcolor 0.1 0.2 0.3", "color", -1, {}},
        {"@other 5 @flag 1", "toggle", 0, {"toggle 1"}},
        {"@name foo @size 7", "max", 0, {"max 7"}},
        {"@size 1.5", "max", 0, {"max 1.500000"}},
        {"@name foo", "max", -1, {}},
        {"@bgfill_angle 45", "bgfill", 0, {"bgfill_angle 45", "bgfill 45"}},
    };
    for (const Case &c : cases) {
        g_sets.clear();
        t_dictionary *d = keep(dictionary_fromtext(c.text));
        EXPECT_EQ(dictionary_applyattributes(d, &x->ob, sym(c.attr)), c.result) << c.text;
        EXPECT_EQ(g_sets, c.sets) << c.text;
    }
    EXPECT_EQ(dictionary_applyattributes(keep(dictionary_new()), &x->ob, sym("nosuch")), -1);

    // A memory block is no value: it is passed over, never looked inside.
    g_sets.clear();
    t_dictionary *d = keep(dictionary_new());
    // Each name would otherwise be a candidate: "max" matches exactly, "bgfill_block" begins like
    // bgfill, and "parameter_enable" is what the last call looks for. The blocks hold three bytes,
    // too few for an object header, so treating one as an object would read past its end.
    for (const char *name : {"max", "bgfill_block", "parameter_enable"})
        dictionary_appendobject_flags(d, sym(name), reinterpret_cast<t_object *>(sysmem_newptr(3)),
                                      DICTIONARY_FLAG_MEMORY);
    dictionary_appendlong(d, sym("size"), 7);
    EXPECT_EQ(dictionary_applyattributes(d, &x->ob, sym("max")), 0);
    EXPECT_EQ(dictionary_applyattributes(d, &x->ob, sym("bgfill")), 0);
    object_attr_parameter_process(&x->ob, d);
    // Both pastes fell through to the 7 under "size", and parameter_enable is missing because its
    // entry is a memory block.
    EXPECT_EQ(g_sets, (std::vector<std::string>{"max 7", "bgfill 7"}));
}

}  // namespace
