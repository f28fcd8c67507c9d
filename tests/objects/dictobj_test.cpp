// The dict box and dictwrap: shared named dictionaries, the messages that
// set, append, remove and report values along key paths, the coll
// exchange, embedding in the patcher, and the scripting class.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/kivstring.h"
#include "tests/objects/dict_fixture.h"

namespace {

using dicttest::canon;
using dicttest::dict_of;
using dicttest::json_of;
using dicttest::name_of;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;

using Texts = std::vector<std::string>;

// Tests the boxes as a patch would use them: messages go in, and outlets, listeners and the
// console are compared afterwards. Dictionary names are shared by the whole process, so each test
// picks names of its own.
class DictObject : public dicttest::DictTest {};

TEST_F(DictObject, TwoDictsOfOneNameShareTheDictionaryAndHearEveryChange)
{
    t_object *one = dict("shared_foo");
    t_object *two = dict("shared_foo");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(dict_of(one), dict_of(two));
    dicttest::Listener *l1 = attach(one);
    dicttest::Listener *l2 = attach(two);
    // Outlet 1 carries values, with the key in front. Storing through one box and asking through
    // the other shows that there is a single dictionary behind both.
    Texts &values = listen(two, 1);
    send(one, "set", "greeting hello");
    send(two, "get", "greeting");
    EXPECT_EQ(values, Texts{"greeting hello"});
    EXPECT_EQ(l1->modified, 1);
    EXPECT_EQ(l2->modified, 1);
    // Each box tells its own listeners and names itself as the sender, even when the change came
    // in through the other box.
    EXPECT_EQ(l2->sender, two);

    // Renaming joins another dictionary and lets go of the old one, which
    // goes with its last holder.
    t_dictionary *old = dict_of(one);
    object_attr_setsym(two, gensym("name"), gensym("shared_bar"));
    // The address comparison is sound because the first box still holds the old dictionary here,
    // so its memory cannot have been reused.
    EXPECT_NE(dict_of(two), old);
    object_attr_setsym(one, gensym("name"), gensym("shared_bar"));
    EXPECT_EQ(dict_of(one), dict_of(two));
    // The second rename took away the last holder, and with it the registration of the old name.
    EXPECT_EQ(object_findregistered(gensym("dictionary"), gensym("shared_foo")), nullptr);
}

// A generated name is left out of "getnames" unless the message carries a 1. The names are
// searched for in the text rather than compared whole, so other registered dictionaries do not
// disturb the test.
TEST_F(DictObject, UnnamedDictsGetUniqueNamesThatGetnamesLeavesOut)
{
    t_object *unnamed = dict();
    t_object *named = dict("getnames_visible");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_TRUE(symbol_is_unique(name_of(unnamed))) << name_of(unnamed)->s_name;
    Texts &names = listen(named, 3);
    send(named, "getnames");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].find(name_of(unnamed)->s_name), std::string::npos);
    EXPECT_NE(names[0].find("getnames_visible"), std::string::npos);
    send(named, "getnames", "1");
    EXPECT_NE(names[1].find(name_of(unnamed)->s_name), std::string::npos);
}

// No value stores an empty string, one value is stored as it is, and several become an array. The
// word dictionary with a registered name is the exception and stores a copy; with an unknown name
// it stays an array of two symbols.
TEST_F(DictObject, SetStoresByTheNumberOfValues)
{
    t_object *source = dict("set_source");
    send(source, "set", "inner 1");
    t_object *x = dict("set_target");
    send(x, "set", "empty");
    send(x, "set", "list 1 2 3");
    send(x, "set", "copy dictionary set_source");
    send(x, "set", "notcopy dictionary set_nobody");
    send(x, "set", "float 2.5");
    EXPECT_EQ(json_of(dict_of(x)),
              canon(R"({"empty": "", "list": [1, 2, 3], "copy": {"inner": 1},
                        "notcopy": ["dictionary", "set_nobody"], "float": 2.5})"));
    t_object *copied = nullptr;
    dictionary_getdictionary(dict_of(x), gensym("copy"), &copied);
    EXPECT_NE(copied, &dict_of(source)->d_ob) << "a copy, not the registered dictionary";
    // One value now replaces an array of three, so the entry becomes the plain number 4 and not an
    // array of one.
    send(x, "set", "list 4");
    EXPECT_EQ(json_of(dict_of(x)),
              canon(R"({"empty": "", "list": 4, "copy": {"inner": 1},
                        "notcopy": ["dictionary", "set_nobody"], "float": 2.5})"))
        << "the key keeps its place";
    EXPECT_TRUE(errors().empty());
}

// Indices count from 0: a[1] in 1 2 3 is the 2, which gives 1 5 3. One member takes exactly one
// value, and an index past the end is an error, not a way to grow the array.
TEST_F(DictObject, SetIntoAnArrayMemberReplacesItInPlace)
{
    t_object *x = dict("set_index");
    dicttest::Listener *l = attach(x);
    send(x, "set", "a 1 2 3");
    send(x, "set", "a[1] 5");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": [1, 5, 3]})"));
    // One notification for storing the array and one for the member.
    EXPECT_EQ(l->modified, 2);
    send(x, "set", "a[1] 5 6");
    send(x, "set", "a[7] 5");
    EXPECT_EQ(errors(), (Texts{"wrong number of values for setting array member a[1]",
                               "index out of range for key a[7]"}));
    EXPECT_EQ(l->modified, 2) << "nothing changed, nothing told";
    send(x, "set", "one 1");
    // A key with a plain value accepts index 0 as that value. The result is again a plain value,
    // not an array.
    send(x, "set", "one[0] replaced");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": [1, 5, 3], "one": "replaced"})"));

    // Quiet silences the out-of-range post only.
    object_attr_setlong(x, gensym("quiet"), 1);
    console_.clear();
    send(x, "set", "a[7] 5");
    send(x, "set", "a[0] 5 6");
    EXPECT_EQ(errors(), Texts{"wrong number of values for setting array member a[0]"});
}

// "set" needs the whole path up to the last key to exist and otherwise leaves the dictionary
// empty. After "replace" has made x, the same kind of "set" goes through.
TEST_F(DictObject, PathsAreCreatedByReplaceOnly)
{
    t_object *x = dict("set_paths");
    send(x, "set", "x::y 1");
    EXPECT_EQ(errors(), Texts{"no dictionary named x, cannot access values"});
    EXPECT_EQ(json_of(dict_of(x)), canon("{}"));
    send(x, "replace", "x::y 1");
    send(x, "set", "x::z 2");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"x": {"y": 1, "z": 2}})"));
    dicttest::Listener *whole = attach(x);
    t_object *sub = nullptr;
    dictionary_getdictionary(dict_of(x), gensym("x"), &sub);
    // Attached to the sub-dictionary itself. This works because "set" changes it in place and does
    // not put a new one there.
    dicttest::Listener *inner = attach(sub);
    send(x, "set", "x::y 3");
    EXPECT_EQ(inner->modified, 1) << "the sub-dictionary that changed";
    EXPECT_EQ(whole->modified, 1);
}

// Traces "append" from each starting point: a goes from 1 to an array with 4 and then gains two
// more, b did not exist and gets the plain value 4, and n::m has its path made on the way.
TEST_F(DictObject, AppendMakesArrays)
{
    t_object *x = dict("append_test");
    send(x, "set", "a 1");
    send(x, "append", "a 4");
    send(x, "append", "b 4");
    send(x, "append", "a 5 six");
    send(x, "replace", "c::d 1");
    // The index does not choose a position: 2 is put after the 1, which also turns the plain value
    // into an array.
    send(x, "append", "c::d[0] 2");
    send(x, "append", "n::m 7");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": [1, 4, 5, "six"], "b": 4, "c": {"d": [1, 2]}, "n": {"m": 7}})"));
    send_atoms(x, "append", {along(1), along(2)});
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": [1, 4, 5, "six"], "b": 4, "c": {"d": [1, 2]}, "n": {"m": 7}})"))
        << "a number is no key to append to";

    // A dictionary value joins the new array as a copy.
    send(x, "replace", "sub::k 1");
    send(x, "append", "sub 2");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": [1, 4, 5, "six"], "b": 4, "c": {"d": [1, 2]}, "n": {"m": 7},
                                            "sub": [{"k": 1}, 2]})"));
}

TEST_F(DictObject, GetSendsValuesWithTheKeyAndDictionariesByName)
{
    t_object *x = dict("get_test");
    Texts &values = listen(x, 1);
    // Sent as one symbol atom so that the JSON reaches "parse" whole.
    send_atoms(x, "parse", {asym(R"({"k": {"inner": 1}, "n": null, "arr": [1, 2, 3], "5": "five"})")});
    send(x, "get", "arr");
    send(x, "get", "arr[2]");
    send(x, "get", "n");
    // The number 5 finds the entry whose key is the text "5", and the reply shows the key in front
    // as usual.
    send_atoms(x, "get", {along(5)});
    send(x, "get", "k");
    // Must hold before the checks that index into values, the last of which reads values[4].
    ASSERT_EQ(values.size(), 5u);
    // An indexed key is repeated as it was asked, so the reply is "arr[2] 3" and not "arr 3". A
    // null goes out as 0.
    EXPECT_EQ(Texts(values.begin(), values.begin() + 4), (Texts{"arr 1 2 3", "arr[2] 3", "n 0", "5 five"}));
    t_object *sub = nullptr;
    dictionary_getdictionary(dict_of(x), gensym("k"), &sub);
    t_symbol *subname = dictobj_namefromptr(reinterpret_cast<t_dictionary *>(sub));
    ASSERT_NE(subname, nullptr) << "registered for the send";
    EXPECT_TRUE(symbol_is_unique(subname));
    // The sub-dictionary had no name until it was asked for. Its generated name travels in the
    // message, so a receiver can look it up.
    EXPECT_EQ(values[4], std::string("k dictionary ") + subname->s_name);

    send(x, "get", "missing");
    send(x, "get", "nope::deeper");
    EXPECT_EQ(errors(), (Texts{"index out of range for key missing", "no dictionary named nope, cannot get value"}));
    object_attr_setlong(x, gensym("quiet"), 1);
    console_.clear();
    send(x, "get", "missing");
    send(x, "get", "nope::deeper");
    EXPECT_TRUE(errors().empty());
}

TEST_F(DictObject, KeysTypesSizesAndContains)
{
    t_object *x = dict("inspect_test");
    Texts &values = listen(x, 1);
    Texts &keys = listen(x, 2);
    send(x, "getkeys");
    EXPECT_TRUE(keys.empty()) << "an empty dictionary sends nothing";
    send_atoms(x, "parse", {asym(R"({"b": [1, 2], "a": [7], "c": {"x": 1, "y": 2}, "s": "text", "f": 1.5, "n": null})")});
    send(x, "getkeys");
    send(x, "getkeys", "1");
    // The plain request gives the keys in the order they were stored; with a 1 they come sorted.
    EXPECT_EQ(keys, (Texts{"b a c s f n", "a b c f n s"}));
    for (const char *key : {"b", "a", "c", "s", "f", "n", "b[1]", "missing"})
        send(x, "gettype", key);
    // An array of one element reports the type of that element, so a is int while b is array.
    // Eight keys were asked and seven answers came: a missing key gets none.
    EXPECT_EQ(values, (Texts{"b array", "a int", "c dictionary", "s symbol", "f float", "n null", "b[1] int"}));
    values.clear();
    for (const char *key : {"b", "c", "c[0]", "b[0]", "missing"})
        send(x, "getsize", key);
    // Unlike the type, the size is answered for a missing key too, with 0. A dictionary counts as
    // one value, so c gives 1, while c[0] looks into it and counts its 2 entries. The number at
    // b[0] has nothing inside and gives 0.
    EXPECT_EQ(values, (Texts{"b 2", "c 1", "c[0] 2", "b[0] 0", "missing 0"}));
    keys.clear();
    for (const char *key : {"a", "c::x", "c::z", "zz::x"})
        send(x, "contains", key);
    // The answers leave by the key outlet as 1 or 0. A missing path such as zz::x is a plain 0 as
    // well.
    EXPECT_EQ(keys, (Texts{"int 1", "int 1", "int 0", "int 0"}));
    EXPECT_TRUE(errors().empty()) << "contains parses silently";
}

TEST_F(DictObject, RemoveClearAndClone)
{
    t_object *x = dict("remove_test");
    dicttest::Listener *l = attach(x);
    send(x, "parse", "a : 1 b : { c : 2 }");
    send(x, "remove", "b::c");
    send(x, "remove", "zz");
    // Removing the last entry of b leaves b behind as an empty dictionary.
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": 1, "b": {}})"));
    EXPECT_EQ(errors(), Texts{"failed to remove key named 'zz'"});
    // Earlier messages have already been counted, so the check below compares the difference and
    // not a fixed number.
    long before = l->modified;
    object_attr_setlong(x, gensym("quiet"), 1);
    send(x, "remove", "zz");
    EXPECT_EQ(l->modified, before + 1) << "quiet: told instead of posting";
    EXPECT_EQ(errors().size(), 1u);

    t_object *other = dict("remove_other");
    send(other, "set", "o 1");
    send(x, "clone", "remove_other");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"o": 1})"));
    // Cloning clears or replaces content, so the box's own name is refused with a warning. The
    // content from remove_other is still there two lines on.
    send(x, "clone", "remove_test");
    EXPECT_EQ(warnings(), Texts{"cannot clone dictionary 'remove_test' to itself."});
    send(x, "clone", "remove_nobody");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"o": 1})"));
    send(x, "clear");
    EXPECT_EQ(json_of(dict_of(x)), canon("{}"));
}

// The last argument is the inlet. Both inlets copy the named dictionary, but the message to inlet
// 1 stays silent while the one to inlet 0 also sends the result.
TEST_F(DictObject, DictionaryMessagesCopyAndSendOnlyFromTheLeftInlet)
{
    t_object *src = dict("dm_source");
    send(src, "set", "v 1");
    t_object *x = dict("dm_target");
    Texts &out = listen(x, 0);
    send(x, "dictionary", "dm_source", 1);
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"v": 1})"));
    EXPECT_TRUE(out.empty());
    // Changes the source, so the second message has something new to bring and a copy that was
    // skipped would show.
    send(src, "set", "v 2");
    send(x, "dictionary", "dm_source", 0);
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"v": 2})"));
    send(x, "bang");
    // One entry is from the left inlet and one from the bang. Both carry the box's own name, not
    // that of the source it copied.
    EXPECT_EQ(out, (Texts{"dictionary dm_target", "dictionary dm_target"}));
}

TEST_F(DictObject, SetparseAndParseTakeSyntaxOrJson)
{
    t_object *x = dict("parse_test");
    send(x, "parse", "a : 1 b : { c : x }");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": 1, "b": {"c": "x"}})"));
    // The first atom is the path and the rest is parsed as a dictionary of its own. b gains d
    // beside c, which stays, and the two words after f become an array.
    send(x, "setparse", "b::d e : 5 f : g h");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": 1, "b": {"c": "x", "d": {"e": 5, "f": ["g", "h"]}}})"));
    // A path with nothing to parse, and then an empty text for "parse", must both leave the
    // dictionary as it was.
    send(x, "setparse", "new");
    send(x, "parse", "");
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"a": 1, "b": {"c": "x", "d": {"e": 5, "f": ["g", "h"]}}})"));
}

TEST_F(DictObject, ANameCanComeAsAStringOrADictionary)
{
    t_string *text = string_new("arg_named");
    t_object *x = keep(object_new_typed(gensym("box"), gensym("dict"), 1, std::vector<t_atom>{aobj(text)}.data()));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(name_of(x), gensym("arg_named"));
    // The atom holds the registered dictionary itself. The box made from it finds the name and
    // shares the dictionary instead of copying it.
    t_atom d = aobj(dict_of(x));
    t_object *joined = keep(object_new_typed(gensym("box"), gensym("dict"), 1, &d));
    EXPECT_EQ(dict_of(joined), dict_of(x));
    t_object *attr = dict("@name arg_attr @quiet 1");
    EXPECT_EQ(name_of(attr), gensym("arg_attr"));
    EXPECT_EQ(object_attr_getlong(attr, gensym("quiet")), 1);
    object_free(text);
}

TEST_F(DictObject, TheValueInterfaceHandsOutAndTakesInTheDictionary)
{
    t_object *x = dict("value_test");
    Texts &out = listen(x, 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_getvalueof(x, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].a_w.w_obj, &dict_of(x)->d_ob);
    // The atom array was allocated for the caller and is freed here, but the dictionary inside it
    // still belongs to the box.
    sysmem_freeptr(av);
    t_dictionary *d = dictionary_fromjson(R"({"from": "outside"})");
    t_atom a = aobj(d);
    dicttest::Listener *l = attach(x);
    // The content is copied in, so d remains the test's to free. The outlet reports the new value,
    // while the listener count below stays at 0.
    EXPECT_EQ(object_setvalueof(x, 1, &a), 0);
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"from": "outside"})"));
    EXPECT_EQ(out, Texts{"dictionary value_test"});
    EXPECT_EQ(l->modified, 0);
    object_free(d);
}

// ---- Embedding --------------------------------------------------------------------------

struct FakePatcher {
    // Must come first, as the object is handed on through its t_object pointer.
    t_object ob;
    t_atom_long dirty;
};

// This patcher shows "dirty" as an attribute, the other one further down as a message, so the two
// classes cover both ways a dict can mark its patcher.
t_kivclass *fake_patcher_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FakePatcher>::make<nullptr, nullptr>("dict_test_patcher");
        class_addattr(b.klass(), attr_offset_new("dirty", gensym("long"), 0, nullptr, nullptr,
                                                 offsetof(FakePatcher, dirty)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

// A patcher that is told "dirty" as a message.
void fake_patcher_dirty(FakePatcher *x) { x->dirty++; }

t_kivclass *message_patcher_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FakePatcher>::make<nullptr, nullptr>("dict_test_message_patcher");
        b.addmethod<fake_patcher_dirty>("dirty");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

TEST_F(DictObject, AnEmbeddedDictionaryIsSavedRestoredAndMarksThePatcherDirty)
{
    t_object *x = dict("embed_test @embed 1");
    send(x, "set", "kept 1");
    t_dictionary *box = dictionary_new();
    object_method(x, gensym("appendtodictionary"), box);
    t_object *data = nullptr;
    // Asserted, because data stays null if the entry is missing and the next line would read
    // through it.
    ASSERT_EQ(dictionary_getdictionary(box, gensym("data"), &data), 0);
    EXPECT_EQ(json_of(reinterpret_cast<t_dictionary *>(data)), canon(R"({"kept": 1})"));

    // Made again while "#D" is the box's dictionary.
    send(x, "clear");
    bind(gensym("#D"), &box->d_ob);
    t_object *again = dict("embed_restored");
    // Unbound by hand as soon as the box exists. Otherwise the next dict made in this test would
    // restore from the same dictionary.
    gensym("#D")->s_thing = nullptr;
    EXPECT_EQ(json_of(dict_of(again)), canon(R"({"kept": 1})"));

    auto *patcher = static_cast<FakePatcher *>(object_alloc(fake_patcher_class()));
    keep(patcher);
    // Storing an object under "#P" makes it the patcher of x. The second dict gets no patcher, so
    // a mark on this one proves that the change reached x through the shared name.
    object_obex_store(x, gensym("#P"), &patcher->ob);
    t_object *quiet = dict("embed_test");
    send(quiet, "set", "more 2");
    EXPECT_EQ(patcher->dirty, 1) << "a change through another dict of the name";
    auto *told = static_cast<FakePatcher *>(object_alloc(message_patcher_class()));
    keep(told);
    // Takes the place of the first patcher, so the next change is reported to this one, as a
    // message.
    object_obex_store(x, gensym("#P"), &told->ob);
    send(quiet, "set", "more 3");
    EXPECT_EQ(told->dirty, 1);
    object_attr_setlong(x, gensym("embed"), 0);
    t_dictionary *unsaved = dictionary_new();
    object_method(x, gensym("appendtodictionary"), unsaved);
    // With embed off the box must save no entry at all, not even an empty "data".
    EXPECT_EQ(dictionary_getentrycount(unsaved), 0);
    object_free(unsaved);
    object_free(box);
}

// ---- The coll exchange ------------------------------------------------------------------

// A coll as the exchange reads it, and its "store" messages by name.
struct FakeColl {
    // Has to be the first member: the exchange reads the bound object as a t_dictobj_coll.
    t_dictobj_coll c;
    t_dictobj_colllist list;
};

// Keyed by the name of the coll. Looking a name up with [] adds an empty entry, so a test that
// wants to find the map empty must clear it first and look nothing up in between.
std::map<std::string, Texts> &stored()
{
    static std::map<std::string, Texts> by_name;
    return by_name;
}

// The class is looked up once, at the first object, so it must be registered by then. c_list
// points at the list inside the same object, which saves a separate allocation.
void *fakecoll_new(t_symbol *name, t_atom_long)
{
    static t_kivclass *c = class_findbyname(gensym("box"), gensym("coll"));
    auto *x = static_cast<FakeColl *>(object_alloc(c));
    x->c.c_name = name;
    x->c.c_list = &x->list;
    return x;
}

void fakecoll_store(FakeColl *x, t_symbol *, long ac, t_atom *av)
{
    stored()[x->c.c_name->s_name].push_back(dicttest::atoms_text(ac, av));
}

// Registered under "box", the namespace in which both bound_coll and fakecoll_new look for it.
t_kivclass *fake_coll_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<FakeColl>::make<fakecoll_new, nullptr>("coll");
        b.addmethod<fakecoll_store>("store");
        b.registerclass("box");
        return b.klass();
    }();
    return c;
}

// A coll of the name (made as push_to_coll makes one), bound to where.
FakeColl *bound_coll(dicttest::DictTest &t, const char *name, const char *where)
{
    // The class has to exist before an object is made from it by name below.
    fake_coll_class();
    std::vector<t_atom> args = {asym(name), along(1)};
    auto *coll = static_cast<FakeColl *>(object_new_typed(gensym("box"), gensym("coll"), 2, args.data()));
    t.keep(coll);
    // The name given to the coll and the symbol it is bound to are separate arguments, so a test
    // can make the two disagree.
    t.bind(gensym(where), &coll->c.c_ob);
    return coll;
}

TEST_F(DictObject, TheCollExchangeRefusesAnythingButACollBoundToTheName)
{
    t_object *x = dict("coll_refuse");
    send(x, "pull_from_coll", "coll_unbound");
    // A relay bound to the name: its fields are no coll's.
    t_object *relay = dict("coll_relay_lookalike");
    bind(gensym("coll_relay"), relay);
    send(x, "pull_from_coll", "coll_relay");
    send(x, "push_to_coll", "coll_relay");
    // A symbol with nothing bound to it and a symbol bound to the wrong kind of object give
    // different messages. The second kind is refused in both directions, before any field is read.
    EXPECT_EQ(errors(), (Texts{"coll_unbound is not an object reference", "coll_relay is not a valid coll reference",
                               "coll_relay is not a valid coll reference"}));
    // A coll of another name bound here.
    bound_coll(*this, "coll_other", "coll_misbound");
    console_.clear();
    // The class is right this time, but the coll calls itself coll_other, and that mismatch alone
    // has to be enough for the refusal.
    send(x, "pull_from_coll", "coll_misbound");
    EXPECT_EQ(errors(), Texts{"coll_misbound is not a valid coll reference"});
}

TEST_F(DictObject, TheCollExchangeCopiesElementsBothWays)
{
    FakeColl *coll = bound_coll(*this, "coll_data", "coll_data");
    t_atom one[2] = {along(10), asym("ten")};
    t_atom two[1] = {along(20)};
    // The elements are declared from last to first so that each can point to the next one, giving
    // the list e1, e2, e3. e1 carries the number 7 and e2 the symbol sym; e3 has 0 in its second
    // field and leaves nothing in the dictionary.
    t_dictobj_collelem e3 = {nullptr, 0, 0, nullptr, 1, two};
    t_dictobj_collelem e2 = {&e3, 2, 0, gensym("sym"), 1, two};
    t_dictobj_collelem e1 = {&e2, 1, 7, nullptr, 2, one};
    coll->list.l_head = &e1;

    t_object *x = dict("coll_exchange");
    dicttest::Listener *l = attach(x);
    send(x, "set", "sym old");
    // Forgets the "set" above, so the 1 below means that the whole pull is told once and not once
    // for each element.
    l->modified = 0;
    send(x, "pull_from_coll", "coll_data");
    // The old value of sym is replaced. Its single atom arrives as an array of one, where "set"
    // would have stored a plain 20.
    EXPECT_EQ(json_of(dict_of(x)), canon(R"({"7": [10, "ten"], "sym": [20]})"));
    EXPECT_EQ(l->modified, 1);

    send(x, "replace", "sub::k 1");
    t_object *sub = nullptr;
    dictionary_getdictionary(dict_of(x), gensym("sub"), &sub);
    t_symbol *subname = gensym("coll_subdict");
    // Gives the sub-dictionary a name to be pushed under. The one stored under anon stays
    // unregistered, and its message therefore ends after the word dictionary.
    dictobj_register(reinterpret_cast<t_dictionary *>(sub), &subname);
    send(x, "set", "anon dictionary placeholder");
    t_dictionary *anon = dictionary_new();
    dictionary_appenddictionary(dict_of(x), gensym("anon"), &anon->d_ob);
    stored().clear();
    send(x, "push_to_coll", "coll_data");
    EXPECT_EQ(stored()["coll_data"],
              (Texts{"7 10 ten", "sym 20", "sub dictionary coll_subdict", "anon dictionary"}));
    // Simulates a coll that has no list to store into, which must stop the push before the first
    // message.
    coll->c.c_list = nullptr;
    stored().clear();
    send(x, "push_to_coll", "coll_data");
    EXPECT_TRUE(stored().empty()) << "a coll without an element list gets nothing";
    // Takes back the registration made by hand, while the sub-dictionary still exists inside x.
    dictobj_unregister(reinterpret_cast<t_dictionary *>(sub));
}

// ---- dictwrap ----------------------------------------------------------------------------

TEST_F(DictObject, DictwrapAnswersWithResultAtoms)
{
    // Where the dict box sends through outlets, dictwrap returns its answer as an atom and reports
    // failure through err. Answers that are objects belong to the caller, apart from the string of
    // "stringify".
    t_object *w = wrap("wrap_test");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(object_class(w)->c_flags & 0x2, 0x2);
    t_object *mo = class_getmethod_object(object_class(w), gensym("setparse"));
    ASSERT_NE(mo, nullptr);
    EXPECT_EQ(object_attr_getlong(mo, gensym("atomex")), 1);

    t_kiv_err err = 0;
    call(w, "parse", {asym("a : 1 2 3 b : x c : { d : 1 } e : 5")});
    t_atom r = call(w, "get", {asym("a")}, &err);
    EXPECT_EQ(err, 0);
    ASSERT_TRUE(atomisatomarray(&r));
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(r.a_w.w_obj)), 3);
    // The array was made for this answer, so the caller frees it. A single value, as for a[1]
    // below, comes back directly in the atom.
    object_free(r.a_w.w_obj);
    r = call(w, "get", {asym("a[1]")});
    EXPECT_EQ(r.a_w.w_long, 2);
    r = call(w, "get", {asym("c")});
    ASSERT_EQ(object_classname(r.a_w.w_obj), gensym("dictwrap"));
    auto *inner = r.a_w.w_obj;
    EXPECT_EQ(json_of(dict_of(inner)), canon(R"({"d": 1})"));
    EXPECT_NE(dict_of(inner), nullptr);
    // A dictionary comes back wrapped in a new dictwrap under a generated name, so it can be used
    // as an object in its own right.
    EXPECT_TRUE(symbol_is_unique(name_of(inner)));

    // A dictwrap among set's values is stored as a copy of its dictionary.
    call(w, "set", {asym("copied"), aobj(inner)});
    // Freed before the copy is read, so the value 1 found under copied::d cannot come from the
    // wrapper.
    object_free(inner);
    r = call(w, "get", {asym("copied::d")});
    EXPECT_EQ(r.a_w.w_long, 1);
    call(w, "get", {asym("a[9]")}, &err);
    EXPECT_EQ(err, -1);
    call(w, "get", {asym("missing")}, &err);
    EXPECT_EQ(err, -1);

    r = call(w, "contains", {asym("e")});
    EXPECT_EQ(r.a_w.w_long, 1);
    r = call(w, "getsize", {asym("a")});
    EXPECT_EQ(r.a_w.w_long, 3);
    r = call(w, "getsize", {asym("missing")});
    EXPECT_EQ(r.a_w.w_long, 0);
    r = call(w, "gettype", {asym("b")});
    EXPECT_EQ(r.a_w.w_sym, gensym("symbol"));
    r = call(w, "gettype", {asym("missing")});
    // A missing key has no type name to return, so the atom holds a number instead of a symbol,
    // and that is how a caller tells the two apart.
    EXPECT_EQ(r.a_type, A_LONG);
    r = call(w, "getkeys", {along(1)});
    ASSERT_TRUE(atomisatomarray(&r));
    long n = 0;
    t_atom *keys = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(r.a_w.w_obj), &n, &keys);
    // The 1 passed above asks for sorted keys. The text is compared before the free below, because
    // keys points into the array.
    EXPECT_EQ(dicttest::atoms_text(n, keys), "a b c copied e");
    object_free(r.a_w.w_obj);

    r = call(w, "stringify", {});
    ASSERT_TRUE(atomisstring(&r));
    EXPECT_EQ(canon(string_getptr(reinterpret_cast<t_string *>(r.a_w.w_obj))), json_of(dict_of(w)));
    t_atom again = call(w, "stringify", {});
    // The string stays with the dictwrap and is handed out again at each call. For that reason it
    // is not freed here, unlike the arrays above.
    EXPECT_EQ(again.a_w.w_obj, r.a_w.w_obj) << "the instance keeps one string";

    call(w, "clear", {});
    call(w, "getkeys", {}, &err);
    // An empty dictionary gives no keys and reports that as an error, not as an empty array.
    EXPECT_EQ(err, -1);
}

}  // namespace
