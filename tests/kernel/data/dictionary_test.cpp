// Dictionaries: insertion order and replacement in place (beside a model),
// ownership by storage flags, string values that become symbols, the fetch
// family's conversions and outputs, key listings, removal, "::" key paths,
// allocation failure, and threads sharing a read-only dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/base/systhread_internal.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::ConsoleSink;
using kivtest::SyslogCapture;

t_symbol *sym(const char *text) { return gensym(text); }

// An object that counts its frees; its class can be clonable or not.
struct Probe {
    // The object header has to come first, because the tests pass the address of ob as the object
    // and cast that same pointer back to a Probe.
    t_object ob;
    long id;
};

// Shared by both probe classes, since they use the same free function. It is a plain int, so
// probes should be freed only on the test's own thread. The fixture sets it to zero before each
// test.
int g_probe_frees = 0;

void probe_free(Probe *) { ++g_probe_frees; }

Probe *probe_new(long id);

// Adding 100 to the id makes a clone recognisable: a source with id 1 gives a clone with id 101.
Probe *probe_clone(Probe *x) { return probe_new(x->id + 100); }

// The local static builds and registers the class once, on first use, and each later call returns
// the same pointer. Registering the object_clone method is what sets this class apart from the one
// made by plain_class.
t_kivclass *probe_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("dt_probe", nullptr, dispatch_as_method(probe_free), sizeof(Probe), nullptr, 0);
        class_addmethod(k, dispatch_as_method(probe_clone), "object_clone", A_CANT, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

// The same layout and free function as probe_class but with no object_clone method, so that a
// store asking for a clone has an object it cannot clone.
t_kivclass *plain_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("dt_plain", nullptr, dispatch_as_method(probe_free), sizeof(Probe), nullptr, 0);
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

Probe *probe_new(long id)
{
    auto *p = static_cast<Probe *>(object_alloc(probe_class()));
    p->id = id;
    return p;
}

Probe *plain_new(long id)
{
    auto *p = static_cast<Probe *>(object_alloc(plain_class()));
    p->id = id;
    return p;
}

// The names are copied into strings before the key array is given back, so the result stays valid
// after the dictionary changes or is freed. An empty dictionary gives a null array and a count of
// 0, and the loop is skipped.
std::vector<std::string> ordered_keys(t_dictionary *d)
{
    long n = 0;
    t_symbol **keys = nullptr;
    EXPECT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        out.emplace_back(keys[i]->s_name);
    dictionary_freekeys(d, n, keys);
    return out;
}

// The dictionary as the JSON writer writes it.
std::string json_text(t_dictionary *d)
{
    t_jsonwriter *w = jsonwriter_new();
    // An ASSERT contains a plain return and does not compile in a function that returns a value,
    // hence the EXPECT followed by an explicit return.
    EXPECT_NE(w, nullptr);
    if (!w)
        return std::string();
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    // A handle is a pointer to the text pointer, so both levels are checked before the text is
    // read. It is copied into a string before the writer is freed.
    std::string text = h && *h ? std::string(*h) : std::string();
    object_free(w);
    return text;
}

class Dictionary : public ::testing::Test {
protected:
    void SetUp() override { g_probe_frees = 0; }
    void TearDown() override { sysmem_test_failnth(0); }
};

// ---- order, replacement and ownership ---------------------------------------------------

TEST_F(Dictionary, ReplacingAValueKeepsItsPlaceFreesTheOldOneAndNotifies)
{
    // A client of the hash table hears every store.
    static std::vector<std::pair<std::string, void *>> heard;
    // The vector is static so that the handler below can use it without a capture: only a lambda
    // that captures nothing converts to the plain function pointer a method needs. Being static,
    // it must also be emptied by hand.
    heard.clear();
    t_kivclass *listener = class_new("dt_listener", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addmethod(listener,
                    dispatch_as_method(+[](t_object *, t_symbol *, t_symbol *msg, void *, void *data) -> void * {
                        heard.emplace_back(msg->s_name, data);
                        return nullptr;
                    }),
                    "notify", A_CANT, 0);
    class_register(sym("nobox"), listener);
    auto *client = static_cast<t_object *>(object_alloc(listener));

    t_dictionary *d = dictionary_new();
    // The client attaches to the key table inside the dictionary, not to the dictionary object,
    // because the store message checked below is sent by the table.
    ASSERT_EQ(object_attach_byptr_register(client, d->d_hashtab, sym("nobox")), 0);
    EXPECT_EQ(dictionary_appendobject(d, sym("a"), &probe_new(1)->ob), 0);
    EXPECT_EQ(dictionary_appendlong(d, sym("b"), 2), 0);
    EXPECT_EQ(dictionary_appendlong(d, sym("c"), 3), 0);
    // Drops what the three setup stores reported, so the size of 1 checked below counts the
    // replacement alone.
    heard.clear();
    EXPECT_EQ(dictionary_appendsym(d, sym("a"), sym("x")), 0);
    // Probe 1 belonged to the entry "a", so storing a symbol over it frees it at once. The entry
    // keeps its first place: the order stays a, b, c and the count stays 3.
    EXPECT_EQ(g_probe_frees, 1) << "the owned value went with its replacement";
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, "hashtab_entry_new");
    EXPECT_EQ(heard[0].second, sym("a"));
    EXPECT_EQ(dictionary_getentrycount(d), 3);

    // Storing the object an entry already holds must not free it.
    Probe *p = probe_new(2);
    // The second store passes the pointer that the entry already owns. Freeing the old value as in
    // an ordinary replacement would leave the entry pointing at a dead object, so the free count
    // has to stay at 1 until the dictionary itself goes.
    dictionary_appendobject(d, sym("p"), &p->ob);
    dictionary_appendobject(d, sym("p"), &p->ob);
    EXPECT_EQ(g_probe_frees, 1);
    t_object *got = nullptr;
    EXPECT_EQ(dictionary_getobject(d, sym("p"), &got), 0);
    EXPECT_EQ(got, &p->ob);
    object_free(d);
    EXPECT_EQ(g_probe_frees, 2);
    object_free(client);
}

TEST_F(Dictionary, StorageFlagsDecideWhoFreesAValue)
{
    // One value is stored for each kind of ownership. Freeing the dictionary frees only the owned
    // probe, giving a count of 1, and the two others are then freed by hand, giving 3. The raw
    // memory block is not an object, so the count says nothing about it.
    Probe *owned = probe_new(1), *ref = probe_new(2), *data = probe_new(3);
    t_dictionary *d = dictionary_new();
    dictionary_appendobject(d, sym("owned"), &owned->ob);
    dictionary_appendobject_flags(d, sym("ref"), &ref->ob, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendobject_flags(d, sym("data"), &data->ob, DICTIONARY_FLAG_DATA);
    char *block = sysmem_newptr(16);
    dictionary_appendobject_flags(d, sym("block"), reinterpret_cast<t_object *>(block), DICTIONARY_FLAG_MEMORY);
    object_free(d);
    EXPECT_EQ(g_probe_frees, 1);
    object_free(ref);
    object_free(data);
    EXPECT_EQ(g_probe_frees, 3);
}

TEST_F(Dictionary, CloneOnStoreKeepsACloneOrARefusedObjectAsAReference)
{
    t_dictionary *d = dictionary_new();
    Probe *source = probe_new(1);
    t_atom a = aobj(source);
    EXPECT_EQ(dictionary_appendatom_flags(d, sym("c"), &a, DICTIONARY_FLAG_CLONE), 0);
    t_object *got = nullptr;
    dictionary_getobject(d, sym("c"), &got);
    ASSERT_NE(got, &source->ob);
    // 101 is the source's id 1 plus the 100 added by probe_clone, so the stored object really came
    // from the clone method.
    EXPECT_EQ(reinterpret_cast<Probe *>(got)->id, 101);

    SyslogCapture log;
    Probe *plain = plain_new(2);
    t_atom b = aobj(plain);
    // The store succeeds although no clone can be made. The dictionary keeps the caller's own
    // object without taking ownership, and the log names the class. That is why both source and
    // plain are still freed by hand at the end.
    EXPECT_EQ(dictionary_appendatom_flags(d, sym("p"), &b, DICTIONARY_FLAG_CLONE), 0);
    EXPECT_TRUE(log.contains("dictionary_appendatom_flags: non-clonable object; class is dt_plain"));
    dictionary_getobject(d, sym("p"), &got);
    EXPECT_EQ(got, &plain->ob);

    object_free(d);
    EXPECT_EQ(g_probe_frees, 1) << "only the clone was the dictionary's";
    object_free(source);
    object_free(plain);
}

TEST_F(Dictionary, AtomListsBecomeAtomArraysThatOwnTheirObjects)
{
    t_dictionary *d = dictionary_new();
    // A list of one atom is stored as an atom array too, not as a bare long. The class name check
    // further down confirms it.
    t_atom one = along(7);
    EXPECT_EQ(dictionary_appendatoms(d, sym("one"), 1, &one), 0);
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("one")), 1);
    t_atom got;
    EXPECT_EQ(dictionary_getatom(d, sym("one"), &got), 0);
    EXPECT_EQ(got.a_type, A_OBJ);
    EXPECT_EQ(object_classname(got.a_w.w_obj), sym("atomarray"));

    // The probe in this list passes to the dictionary along with the array. The one stored below
    // with the reference flag stays the caller's, so freeing the dictionary brings the count to 1
    // and not 2.
    t_atom list[2] = {aobj(probe_new(1)), along(2)};
    dictionary_appendatoms(d, sym("owned"), 2, list);
    Probe *kept = probe_new(2);
    t_atom refs[1] = {aobj(kept)};
    dictionary_appendatoms_flags(d, sym("refs"), 1, refs, DICTIONARY_FLAG_REFERENCE);
    // A count of 0 with a null pointer is a valid empty list and makes an entry whose fetch
    // succeeds with count 0. A count of 2 with a null pointer is refused.
    EXPECT_EQ(dictionary_appendatoms(d, sym("none"), 0, nullptr), 0);
    long ac = -1;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_getatoms(d, sym("none"), &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(dictionary_appendatoms(d, sym("bad"), 2, nullptr), -1);
    object_free(d);
    EXPECT_EQ(g_probe_frees, 1);
    object_free(kept);
}

TEST_F(Dictionary, TypedAppendsRefuseTheWrongClass)
{
    t_dictionary *d = dictionary_new();
    Probe *p = probe_new(1);
    // A refused append takes no ownership and makes no entry, so p is still the caller's and is
    // freed at the end. The inner dictionary below is accepted, and from then on it is freed with
    // d.
    EXPECT_EQ(dictionary_appendatomarray(d, sym("a"), &p->ob), -1);
    EXPECT_EQ(dictionary_appenddictionary(d, sym("a"), &p->ob), -1);
    EXPECT_EQ(dictionary_appendatomarray(d, sym("a"), nullptr), -1);
    EXPECT_EQ(dictionary_hasentry(d, sym("a")), 0);
    t_dictionary *inner = dictionary_new();
    EXPECT_EQ(dictionary_appenddictionary(d, sym("d"), &inner->d_ob), 0);
    EXPECT_EQ(dictionary_entryisdictionary(d, sym("d")), 1);
    // Something that is not a dictionary is refused, not written into.
    EXPECT_EQ(dictionary_appendlong(reinterpret_cast<t_dictionary *>(p), sym("x"), 1), -1);
    EXPECT_EQ(dictionary_appendlong(nullptr, sym("x"), 1), -1);
    EXPECT_EQ(dictionary_appendatom(d, sym("x"), nullptr), -1);
    object_free(d);
    object_free(p);
}

TEST_F(Dictionary, AStringValueTurnsIntoASymbolOnItsFirstConvertingFetch)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(dictionary_appendstring(d, sym("s"), "hello there"), 0);
    EXPECT_EQ(dictionary_entryisstring(d, sym("s")), 1);
    const char *text = nullptr;
    EXPECT_EQ(dictionary_getstring(d, sym("s"), &text), 0);
    EXPECT_STREQ(text, "hello there");
    EXPECT_EQ(dictionary_entryisstring(d, sym("s")), 1) << "getstring does not convert";
    t_atom a;
    // This fetch swaps the string object for a symbol inside the entry. The text borrowed from
    // getstring above belongs to that string object, so it must not be used from here on.
    EXPECT_EQ(dictionary_getatom(d, sym("s"), &a), 0);
    EXPECT_EQ(a.a_type, A_SYM);
    EXPECT_EQ(a.a_w.w_sym, sym("hello there"));
    EXPECT_EQ(dictionary_entryisstring(d, sym("s")), 0);

    // Inside an atom array, the converting fetch turns every string.
    t_atom list[2] = {aobj(string_new("one")), aobj(string_new("two"))};
    dictionary_appendatoms(d, sym("l"), 2, list);
    long ac = 0;
    t_atom *av = nullptr;
    // The extended fetch with 0 as its third argument hands out the atoms as stored, still string
    // objects. The plain getatoms after it converts them, so the two calls have to stay in this
    // order.
    EXPECT_EQ(dictionary_getatoms_ext(d, sym("l"), 0, &ac, &av), 0);
    EXPECT_EQ(av[0].a_type, A_OBJ);
    EXPECT_EQ(dictionary_getatoms(d, sym("l"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(av[1].a_w.w_sym, sym("two"));
    object_free(d);
}

// A fetch of one atom converts the entry's own value only: the string
// objects inside an atom array are data to whoever fetched the array
// (packed binary data keeps its text in one) and stay string objects.
TEST_F(Dictionary, FetchingAnArrayLeavesTheStringsInsideIt)
{
    // The formula wraps at 256: index 37 gives 262, stored as 6. Since 7 is odd, the first 256
    // indices produce each byte value once, zero included, so the packing is tried on bytes that
    // ordinary text could not carry.
    std::vector<unsigned char> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(binarydata_appendtodictionary(bytes.data(), static_cast<t_atom_long>(bytes.size()), sym("blob"),
                                            sym("raw"), reinterpret_cast<t_object *>(d)),
              0);
    // Decodes the array and compares it with the source bytes. The length is tested before memcmp
    // runs, so the comparison cannot read past a shorter result. The decoded block is freed
    // whether or not it matched.
    auto decodes = [&](t_object *array) {
        char *out = nullptr;
        t_atom_long n = 0;
        t_symbol *type = nullptr;
        bool same = atomarray_decodebinarydata(array, &out, &n, &type) == 0 && n == t_atom_long(bytes.size()) &&
                    type == sym("raw") && std::memcmp(out, bytes.data(), bytes.size()) == 0;
        sysmem_freeptr(out);
        return same;
    };
    // Every converting fetch of the one atom, in turn, and again after each.
    t_object *array = nullptr;
    // Each fetch is followed by a decode, since a fetch that turned the packed text into a symbol
    // would make the next decode fail. The array pointer is borrowed from d and is decoded again
    // after the later calls.
    ASSERT_EQ(dictionary_getatomarray(d, sym("blob"), &array), 0);
    EXPECT_TRUE(decodes(array)) << "getatomarray";
    t_object *object = nullptr;
    ASSERT_EQ(dictionary_getobject(d, sym("blob"), &object), 0);
    EXPECT_TRUE(decodes(object)) << "getobject";
    t_atom a;
    ASSERT_EQ(dictionary_getatom(d, sym("blob"), &a), 0);
    EXPECT_TRUE(decodes(a.a_w.w_obj)) << "getatom";
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("blob")), 1);
    EXPECT_TRUE(decodes(array)) << "entryisatomarray";

    // The same data through JSON text and back: the reader makes the
    // packed text a string object again.
    t_handle text = nullptr;
    ASSERT_EQ(dictionary_serializeblob(d, &text), 0);
    t_dictionary *back = dictionary_new();
    ASSERT_EQ(dictionary_deserializeblob(back, 0, *text), 0);
    sysmem_freehandle(text);
    // array is fetched anew from back here. The pointer it held before belongs to d, so decoding
    // that one again would say nothing about the trip through JSON.
    ASSERT_EQ(dictionary_getatomarray(back, sym("blob"), &array), 0);
    EXPECT_TRUE(decodes(array)) << "after JSON";
    object_free(back);
    object_free(d);
}

TEST_F(Dictionary, StringsOfAJsonArrayStayStringsUntilEachIsConverted)
{
    t_jsonreader *reader = jsonreader_new();
    t_atom out;
    ASSERT_EQ(jsonreader_parse(reader, "{\"names\":[\"first one\",\"second\",\"third\"]}", &out), 0);
    // The parsed dictionary does not depend on the reader, which can go before the result is used.
    // From here on the test owns the dictionary and frees it at the end.
    object_free(reader);
    auto *d = reinterpret_cast<t_dictionary *>(out.a_w.w_obj);
    t_object *array = nullptr;
    ASSERT_EQ(dictionary_getatomarray(d, sym("names"), &array), 0);
    t_atom got;
    // The atom itself is not examined. The call is here because it is a converting fetch, and the
    // loop below checks that it left the strings inside the array alone.
    EXPECT_EQ(dictionary_getatom(d, sym("names"), &got), 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    for (long i = 0; i < ac; ++i)
        EXPECT_EQ(atomisstring(av + i), 1) << i;

    // One element converted on its own leaves the others alone.
    string_toatom(av + 1);
    // The conversion writes the symbol into the array's own storage, since av points at the stored
    // atoms and not at a copy. The neighbours at 0 and 2 must remain string objects until the
    // getatoms call.
    EXPECT_EQ(av[1].a_type, A_SYM);
    EXPECT_EQ(av[1].a_w.w_sym, sym("second"));
    EXPECT_EQ(atomisstring(av + 0), 1);
    EXPECT_EQ(atomisstring(av + 2), 1);
    // A fetch of the atoms converts all that are left.
    ASSERT_EQ(dictionary_getatoms(d, sym("names"), &ac, &av), 0);
    EXPECT_EQ(av[0].a_w.w_sym, sym("first one"));
    EXPECT_EQ(av[2].a_w.w_sym, sym("third"));
    object_free(d);
}

// ---- fetching -------------------------------------------------------------------------------

TEST_F(Dictionary, GetStringReadsEveryAtomKind)
{
    t_dictionary *d = dictionary_new();
    // Builds an atom from a raw type and a long, for kinds that have no append function of their
    // own. The A_DOLLSYM atom is made separately below because its value is a symbol.
    auto put = [&](const char *key, short type, t_atom_long v) {
        t_atom a;
        a.a_type = type;
        a.a_w.w_long = v;
        dictionary_appendatom(d, sym(key), &a);
    };
    dictionary_appendlong(d, sym("int"), 5);
    dictionary_appendfloat(d, sym("float"), 1.5);
    dictionary_appendsym(d, sym("sym"), sym("foo"));
    put("semi", A_SEMI, 0);
    put("comma", A_COMMA, 0);
    put("dollar3", A_DOLLAR, 3);
    put("dollar12", A_DOLLAR, 12);
    put("nothing", A_NOTHING, 0);
    t_atom ds;
    ds.a_type = A_DOLLSYM;
    ds.a_w.w_sym = sym("1x");
    dictionary_appendatom(d, sym("dollsym"), &ds);
    dictionary_appendobject(d, sym("obj"), &probe_new(1)->ob);
    // Each kind succeeds, though numbers, objects and A_NOTHING give only an empty string. A
    // dollar argument keeps a single digit: 3 reads as "$3", while 12 reads as "$0".
    const struct {
        const char *key;
        const char *text;
    } cases[] = {{"int", ""},      {"float", ""},      {"sym", "foo"},     {"semi", ";"},
                 {"comma", ","},   {"dollar3", "$3"},  {"dollar12", "$0"}, {"nothing", ""},
                 {"dollsym", "$1x"}, {"obj", ""}};
    for (const auto &c : cases) {
        // Starting from "untouched" separates a fetch that wrote an empty string from one that
        // wrote nothing. The missing key below is the case where the output stays as it was.
        const char *text = "untouched";
        EXPECT_EQ(dictionary_getstring(d, sym(c.key), &text), 0) << c.key;
        EXPECT_STREQ(text, c.text) << c.key;
    }
    const char *text = "untouched";
    EXPECT_EQ(dictionary_getstring(d, sym("missing"), &text), -1);
    EXPECT_STREQ(text, "untouched");
    // The default is written, yet the result is still -1, so a caller can tell a default from a
    // stored value.
    EXPECT_EQ(dictionary_getdefstring(d, sym("missing"), &text, "def"), -1);
    EXPECT_STREQ(text, "def");
    object_free(d);
}

TEST_F(Dictionary, NumericGettersConvertAndMissingKeysLeaveOutputsAlone)
{
    ConsoleSink console;
    t_dictionary *d = dictionary_new();
    dictionary_appendfloat(d, sym("f"), -2.9);
    dictionary_appendlong(d, sym("l"), 42);
    dictionary_appendsym(d, sym("num"), sym("3.14159265358979"));
    dictionary_appendsym(d, sym("word"), sym("abc"));
    dictionary_appendobject(d, sym("o"), &probe_new(1)->ob);

    t_atom_long l = 0;
    double f = 0;
    EXPECT_EQ(dictionary_getlong(d, sym("f"), &l), 0);
    // The conversion cuts the fraction off toward zero, so -2.9 becomes -2 and not -3.
    EXPECT_EQ(l, -2);
    EXPECT_EQ(dictionary_getfloat(d, sym("l"), &f), 0);
    EXPECT_EQ(f, 42.0);
    EXPECT_EQ(dictionary_getfloat(d, sym("num"), &f), 0);
    EXPECT_EQ(f, static_cast<double>(3.14159265358979f)) << "symbol text passes through single precision";
    // Text that is no number still counts as a successful fetch: the result is 0 and the value is
    // 0, and only the console message tells of the problem. An object value gives 0 in the same
    // way.
    EXPECT_EQ(dictionary_getlong(d, sym("word"), &l), 0);
    EXPECT_EQ(l, 0);
    EXPECT_TRUE(console.contains("abc: bad number"));
    EXPECT_EQ(dictionary_getlong(d, sym("o"), &l), 0);
    EXPECT_EQ(l, 0);

    // These odd starting values show that a fetch of a missing key leaves its output alone. The
    // getters with a default overwrite them in the same situation and still return -1.
    l = 77;
    f = 7.5;
    EXPECT_EQ(dictionary_getlong(d, sym("missing"), &l), -1);
    EXPECT_EQ(dictionary_getfloat(d, sym("missing"), &f), -1);
    EXPECT_EQ(l, 77);
    EXPECT_EQ(f, 7.5);
    EXPECT_EQ(dictionary_getdeflong(d, sym("missing"), &l, 9), -1);
    EXPECT_EQ(l, 9);
    EXPECT_EQ(dictionary_getdeffloat(d, sym("missing"), &f, 0.25), -1);
    EXPECT_EQ(f, 0.25);
    EXPECT_EQ(dictionary_getdeflong(d, sym("l"), &l, 9), 0);
    EXPECT_EQ(l, 42);
    object_free(d);
}

TEST_F(Dictionary, TypedGettersFollowTheirOutputRules)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, sym("l"), 1);
    dictionary_appendsym(d, sym("s"), sym("x"));
    Probe *p = probe_new(1);
    dictionary_appendobject(d, sym("p"), &p->ob);
    t_atom two[2] = {along(1), along(2)};
    dictionary_appendatoms(d, sym("a"), 2, two);

    t_symbol *s = sym("before");
    // A key that exists with the wrong type sets the output to the empty symbol, whereas a missing
    // key leaves it untouched. The variant with a default writes the default for the wrong type
    // too.
    EXPECT_EQ(dictionary_getsym(d, sym("l"), &s), -1);
    EXPECT_EQ(s, sym(""));
    s = sym("before");
    EXPECT_EQ(dictionary_getsym(d, sym("missing"), &s), -1);
    EXPECT_EQ(s, sym("before"));
    EXPECT_EQ(dictionary_getdefsym(d, sym("l"), &s, sym("def")), -1);
    EXPECT_EQ(s, sym("def"));
    EXPECT_EQ(dictionary_getdefsym(d, sym("s"), &s, sym("def")), 0);
    EXPECT_EQ(s, sym("x"));

    t_object *o = &p->ob;
    EXPECT_EQ(dictionary_getobject(d, sym("l"), &o), -1);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(dictionary_getobject(d, sym("l"), nullptr), -1);
    // o is null after the fetch above, so finding the probe in it proves that the call stored the
    // object before refusing it for its class. Callers must go by the result and not by a non-null
    // output.
    EXPECT_EQ(dictionary_getatomarray(d, sym("p"), &o), -1);
    EXPECT_EQ(o, &p->ob) << "the output keeps an object of another class";
    EXPECT_EQ(dictionary_getatomarray(d, sym("a"), &o), 0);
    t_object *kept = &p->ob;
    EXPECT_EQ(dictionary_getdictionary(d, sym("l"), &kept), -1);
    EXPECT_EQ(kept, &p->ob) << "untouched for a non-object value";
    EXPECT_EQ(dictionary_getdictionary(d, sym("p"), &kept), -1);
    EXPECT_EQ(kept, &p->ob);

    t_atom def = along(5), got;
    EXPECT_EQ(dictionary_getdefatom(d, sym("missing"), &got, &def), -1);
    EXPECT_EQ(atom_getlong(&got), 5);
    // The preset count of 3 is still there afterwards, so a caller relying on the default list has
    // to set the count itself.
    long ac = 3;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_getdefatoms(d, sym("missing"), &ac, &av, &def), -1);
    EXPECT_EQ(ac, 3) << "only the pointer takes the default";
    EXPECT_EQ(av, &def);
    EXPECT_EQ(dictionary_copydefatoms(d, sym("a"), &ac, &av, &def), 0);
    EXPECT_EQ(ac, 2);
    object_free(d);
}

TEST_F(Dictionary, CopyAtomsFillsTheCallersStorageOrANewBlock)
{
    t_dictionary *d = dictionary_new();
    t_atom three[3] = {along(1), along(2), along(3)};
    dictionary_appendatoms(d, sym("a"), 3, three);
    dictionary_appendlong(d, sym("one"), 9);
    dictionary_appendatoms(d, sym("none"), 0, nullptr);

    // A non-zero count with a non-null pointer offers the caller's own storage. There is room for
    // two atoms, so the stored three are cut to two and the pointer does not change.
    t_atom mine[2];
    long ac = 2;
    t_atom *av = mine;
    EXPECT_EQ(dictionary_copyatoms(d, sym("a"), &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(atom_getlong(&mine[1]), 2);

    // A count of 0 with a null pointer asks for a new block, which the caller must release with
    // sysmem_freeptr. Both variables are reset before each such call, or the leftovers would be
    // taken for offered storage.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(dictionary_copyatoms(d, sym("a"), &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getlong(&av[2]), 3);
    sysmem_freeptr(av);

    ac = 0;
    av = nullptr;
    EXPECT_EQ(dictionary_copyatoms(d, sym("one"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 9);
    sysmem_freeptr(av);

    ac = 0;
    av = nullptr;
    // Copying an empty list is reported as a failure and gives no block, so there is nothing to
    // free. A plain getatoms on an empty list succeeds instead.
    EXPECT_EQ(dictionary_copyatoms(d, sym("none"), &ac, &av), -1);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(dictionary_copyatoms(d, sym("a"), nullptr, &av), -1);
    object_free(d);
}

TEST_F(Dictionary, BinbufsStoreTheirAtoms)
{
    t_dictionary *d = dictionary_new();
    void *b = binbuf_new();
    // An empty binbuf is refused and leaves no entry behind. Once it holds atoms the same call
    // stores them as a list, and the binbuf remains the caller's to free.
    EXPECT_EQ(dictionary_appendbinbuf(d, sym("b"), b), -1);
    EXPECT_EQ(dictionary_hasentry(d, sym("b")), 0);
    t_atom atoms[3] = {asym("set"), along(1), afloat(2.5)};
    binbuf_append(b, nullptr, 3, atoms);
    EXPECT_EQ(dictionary_appendbinbuf(d, sym("b"), b), 0);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_getatoms(d, sym("b"), &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(av[0].a_w.w_sym, sym("set"));
    EXPECT_EQ(av[2].a_w.w_float, 2.5);
    object_free(b);
    object_free(d);
}

// ---- keys and removal --------------------------------------------------------------------------

TEST_F(Dictionary, KeyListingsOfAnEmptyDictionary)
{
    t_dictionary *d = dictionary_new();
    long n = 5;
    // A non-null start value proves that an empty dictionary sets the array to null instead of
    // leaving it alone. The value is never dereferenced.
    t_symbol **keys = reinterpret_cast<t_symbol **>(1);
    EXPECT_EQ(dictionary_getkeys(d, &n, &keys), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(dictionary_getkeys(d, nullptr, &keys), -1);
    dictionary_appendlong(d, sym("k1"), 1);
    dictionary_appendlong(d, sym("k2"), 2);
    EXPECT_EQ(dictionary_getkeys(d, &n, &keys), 0);
    ASSERT_EQ(n, 2);
    std::vector<std::string> names{keys[0]->s_name, keys[1]->s_name};
    // Sorted before the comparison because order is tested only for the ordered listing, and this
    // call is the other one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"k1", "k2"}));
    dictionary_freekeys(d, n, keys);
    object_free(d);
}

// The readers that take a record's keys once get them in insertion order,
// on the stack for a few keys and in a block past the stack's room, the
// same as the ordered listing; the room is not written when too small.
TEST_F(Dictionary, KeysTakenOnceComeInInsertionOrderWhateverTheirCount)
{
    for (int n : {0, 1, 31, 32, 33, 80}) {
        t_dictionary *d = dictionary_new();
        std::vector<t_symbol *> want;
        // The keys are stored from the highest number down, so a listing sorted by name or number
        // would not match want. For 33 keys the first one is key32.
        for (int i = n - 1; i >= 0; --i) {
            t_symbol *k = sym(("key" + std::to_string(i)).c_str());
            dictionary_appendlong(d, k, i);
            want.push_back(k);
        }
        {
            // The inner scope ends the life of the key list before the dictionary is used further
            // and freed.
            DictionaryKeys keys(d);
            EXPECT_EQ(std::vector<t_symbol *>(keys.begin(), keys.end()), want) << n;
        }
        t_symbol *room[2] = {nullptr, nullptr};
        // The result is the full key count even when the room is too small, so a caller can learn
        // what size it needs. With 1 key the room is filled; with 31 keys and room for 2 it must
        // stay null.
        EXPECT_EQ(dictionary_keys_into(d, room, 2), n) << n;
        EXPECT_EQ(room[0], n >= 1 && n <= 2 ? want[0] : nullptr) << n;
        object_free(d);
    }
    EXPECT_EQ(dictionary_keys_into(nullptr, nullptr, 0), -1);
}

TEST_F(Dictionary, ChuckingAnEntryHandsItsValueToTheCaller)
{
    t_dictionary *d = dictionary_new();
    Probe *p = probe_new(1);
    dictionary_appendobject(d, sym("p"), &p->ob);
    dictionary_appendobject(d, sym("q"), &probe_new(2)->ob);
    // Chucking removes the entry but not its value, so the count stays 0 and p can still be read.
    // Deleting "q" frees its probe. From here p is the test's own and is freed last, giving 2.
    EXPECT_EQ(dictionary_chuckentry(d, sym("p")), 0);
    EXPECT_EQ(g_probe_frees, 0);
    EXPECT_EQ(p->id, 1);
    EXPECT_EQ(dictionary_deleteentry(d, sym("q")), 0);
    EXPECT_EQ(g_probe_frees, 1);
    EXPECT_EQ(dictionary_deleteentry(d, sym("q")), -1);
    EXPECT_EQ(dictionary_chuckentry(d, sym("q")), -1);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
    object_free(p);
    EXPECT_EQ(g_probe_frees, 2);
}

TEST_F(Dictionary, ClearingFreesEverythingAndGoesBackTo59Slots)
{
    // The requested size only holds until the first clear: the table starts with 557 slots and
    // comes back with 59. The append afterwards shows that the cleared dictionary is still usable.
    t_dictionary *d = dictionary_new_hashsize(557);
    EXPECT_EQ(d->d_hashtab->slotcount, 557);
    dictionary_appendobject(d, sym("p"), &probe_new(1)->ob);
    EXPECT_EQ(dictionary_clear(d), 0);
    EXPECT_EQ(g_probe_frees, 1);
    EXPECT_EQ(d->d_hashtab->slotcount, 59);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    dictionary_appendlong(d, sym("after"), 1);
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"after"}));
    object_free(d);
}

TEST_F(Dictionary, FunallVisitsEntriesInInsertionOrderAndMayChangeTheDictionary)
{
    t_dictionary *d = dictionary_new();
    for (const char *k : {"z", "a", "m"})
        dictionary_appendlong(d, sym(k), 1);
    // The walk passes a single pointer to its callback, so this struct carries both the dictionary
    // to change and the list of keys seen.
    struct Walk {
        t_dictionary *d;
        std::vector<std::string> seen;
    } walk{d, {}};
    dictionary_funall(d, dispatch_as_method(+[](t_dictionary_entry *e, Walk *w) {
                          w->seen.emplace_back(dictionary_entry_getkey(e)->s_name);
                          // The same thread may use the dictionary: the mutex is recursive.
                          dictionary_appendlong(w->d, dictionary_entry_getkey(e), 2);
                          // On the first visit, to "z", the last key "m" is deleted before the
                          // walk reaches it, so only z and a are seen. The store just above
                          // replaces an existing key in place and so adds nothing to the walk.
                          if (w->seen.size() == 1)
                              dictionary_deleteentry(w->d, sym("m"));
                      }),
                      &walk);
    EXPECT_EQ(walk.seen, (std::vector<std::string>{"z", "a"}));
    t_atom_long v = 0;
    dictionary_getlong(d, sym("a"), &v);
    EXPECT_EQ(v, 2);
    object_free(d);
}

// Entries handed to a walk are objects of the entry class that answer its
// messages, whether the dictionary was built key by key or read whole, with
// few keys or with enough for an index.
TEST_F(Dictionary, EntriesHandedOutAreEntryObjectsWithTheirMethods)
{
    // The JSON text grows beside the built dictionary with the same 12 keys, so the one stored key
    // by key and the one read whole must behave alike. The third dictionary has only two keys, to
    // cover the small case.
    std::string json = "{";
    t_dictionary *built = dictionary_new();
    for (int i = 0; i < 12; ++i) {
        std::string key = "k" + std::to_string(i);
        dictionary_appendlong(built, sym(key.c_str()), i);
        json += (i ? "," : "") + std::string("\"") + key + "\":" + std::to_string(i);
    }
    t_dictionary *read = dictionary_fromjson((json + "}").c_str());
    t_dictionary *small = dictionary_fromjson("{\"a\":1,\"b\":\"x\"}");
    ASSERT_NE(read, nullptr);
    ASSERT_NE(small, nullptr);
    struct Walk {
        std::vector<std::string> keys;
        // Starts true and is only ever combined with &&, so one bad entry is enough to fail the
        // check after the walk.
        bool objects = true;
    };
    for (t_dictionary *d : {built, read, small}) {
        Walk walk;
        dictionary_funall(d, dispatch_as_method(+[](t_dictionary_entry *e, Walk *w) {
                              w->objects = w->objects && object_classname(e) == gensym("dictionary_entry") &&
                                           object_method(e, gensym("getkey")) == e->e_key;
                              t_atom value;
                              object_method(e, gensym("getvalue"), &value);
                              w->objects = w->objects && value.a_type == e->e_value.a_type;
                              w->keys.emplace_back(e->e_key->s_name);
                          }),
                          &walk);
        EXPECT_TRUE(walk.objects);
        EXPECT_EQ(walk.keys, ordered_keys(d));
        // The two larger dictionaries hold k0 to k11 in that order. The small one has the keys a
        // and b, so it is left out of this loop.
        for (size_t i = 0; i < walk.keys.size() && d != small; ++i)
            EXPECT_EQ(walk.keys[i], "k" + std::to_string(i));
        t_atom_long v = -1;
        EXPECT_EQ(dictionary_getlong(d, sym(d == small ? "a" : "k11"), &v), 0);
        EXPECT_EQ(v, d == small ? 1 : 11);
        object_free(d);
    }
}

// A walk whose callback clears the dictionary goes on with what is stored
// afterwards; nothing is freed twice.
TEST_F(Dictionary, ClearingDuringAWalkLeavesItWhole)
{
    t_dictionary *d = dictionary_new();
    dictionary_appendobject(d, sym("z"), &probe_new(1)->ob);
    dictionary_appendobject(d, sym("a"), &probe_new(2)->ob);
    struct Walk {
        t_dictionary *d;
        std::vector<std::string> seen;
    } walk{d, {}};
    dictionary_funall(d, dispatch_as_method(+[](t_dictionary_entry *e, Walk *w) {
                          // The name is copied before the clear, because clearing removes the very
                          // entry that e points at. Nothing in the callback touches e after that.
                          w->seen.emplace_back(e->e_key->s_name);
                          // The size test makes the clear happen once, on the visit to "z". "a"
                          // goes before it is reached, and the new key "n" is visited next. By
                          // then two keys have been seen, so nothing more is cleared.
                          if (w->seen.size() == 1) {
                              dictionary_clear(w->d);
                              dictionary_appendlong(w->d, gensym("n"), 1);
                          }
                      }),
                      &walk);
    EXPECT_EQ(walk.seen, (std::vector<std::string>{"z", "n"}));
    EXPECT_EQ(g_probe_frees, 2);
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"n"}));
    object_free(d);
}

// A global, because the handler that fills it has no captures. All hearers write to the same list,
// so it tells which messages were sent but not which client received them.
std::vector<std::string> g_heard;

t_object *hearer_new()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("dt_hearer", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(k, dispatch_as_method(+[](t_object *, t_symbol *, t_symbol *msg, void *, void *) -> void * {
                            g_heard.emplace_back(msg->s_name);
                            return nullptr;
                        }),
                        "notify", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// Values that others listen to are freed the long way, so that their
// listeners hear of it; so is a key table with listeners.
TEST_F(Dictionary, ValuesAndTablesWithListenersAnnounceTheirEnd)
{
    // The inner dictionary nests an array, a string and a further dictionary, so that its release
    // has to go through several kinds of value.
    t_dictionary *d = dictionary_fromjson("{\"inner\":{\"a\":[1,\"s\",{\"b\":2}]}}");
    ASSERT_NE(d, nullptr);
    t_object *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, sym("inner"), &inner), 0);
    t_object *valueclient = hearer_new(), *tableclient = hearer_new();
    ASSERT_EQ(object_attach_byptr_register(valueclient, inner, sym("nobox")), 0);
    ASSERT_EQ(object_attach_byptr_register(tableclient, d->d_hashtab, sym("nobox")), 0);
    // Emptied right before the free, so that messages from attaching cannot satisfy the searches
    // below. These look for one message each and do not fix the order or the full list.
    g_heard.clear();
    object_free(d);
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "free"), g_heard.end());
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "hashtab_free"), g_heard.end());
    object_free(valueclient);
    object_free(tableclient);
}

// A model-based walk: random stores, replacements, deletes, chucks and
// clears beside a vector of (key, value) in insertion order.
TEST_F(Dictionary, BehavesLikeAnOrderedMapUnderRandomEdits)
{
    // The fixed seed makes each run perform the same edits, so a failing step number can be
    // reproduced.
    std::mt19937 rng(20240611);
    std::vector<std::pair<std::string, t_atom_long>> model;
    // Only 7 slots are asked for while up to 40 different keys are in play, so keys have to share
    // slots or the table has to grow.
    t_dictionary *d = dictionary_new_hashsize(7);
    auto find = [&](const std::string &k) {
        return std::find_if(model.begin(), model.end(), [&](const auto &e) { return e.first == k; });
    };
    for (int step = 0; step < 3000; ++step) {
        std::string key = "k" + std::to_string(rng() % 40);
        int op = static_cast<int>(rng() % 20);
        // Of 20 values, 12 store, 4 delete and 3 chuck. The last one clears only one time in ten,
        // so about one step in 200 empties the dictionary and it has time to fill up between
        // clears.
        if (op < 12) {
            t_atom_long v = static_cast<t_atom_long>(rng());
            ASSERT_EQ(dictionary_appendlong(d, sym(key.c_str()), v), 0);
            auto it = find(key);
            // A new key goes to the end of the model and an existing one only changes its value,
            // which is the order rule the dictionary is held to.
            if (it == model.end())
                model.emplace_back(key, v);
            else
                it->second = v;
        } else if (op < 16) {
            auto it = find(key);
            ASSERT_EQ(dictionary_deleteentry(d, sym(key.c_str())), it == model.end() ? -1 : 0);
            if (it != model.end())
                model.erase(it);
        } else if (op < 19) {
            auto it = find(key);
            ASSERT_EQ(dictionary_chuckentry(d, sym(key.c_str())), it == model.end() ? -1 : 0);
            if (it != model.end())
                model.erase(it);
        } else if (rng() % 10 == 0) {
            dictionary_clear(d);
            model.clear();
        }
        std::vector<std::string> keys;
        for (const auto &e : model)
            keys.push_back(e.first);
        // The whole content is compared after each step and not just at the end, so the first edit
        // that goes wrong is the one reported.
        ASSERT_EQ(ordered_keys(d), keys) << "step " << step;
        ASSERT_EQ(dictionary_getentrycount(d), static_cast<t_atom_long>(model.size()));
        for (const auto &e : model) {
            t_atom_long v = 0;
            ASSERT_EQ(dictionary_getlong(d, sym(e.first.c_str()), &v), 0);
            ASSERT_EQ(v, e.second);
        }
    }
    object_free(d);
}

// ---- key paths -------------------------------------------------------------------------------------

class KeyPaths : public Dictionary {
protected:
    void SetUp() override
    {
        Dictionary::SetUp();
        // a = { b = [ 5, { c = 42 } ], list = [ 1, 2, 3 ] }
        top = dictionary_new();
        // Ownership moves upward as the tree is built: inner goes into the list under "b", a goes
        // into top. TearDown therefore frees top alone.
        t_dictionary *a = dictionary_new();
        t_dictionary *inner = dictionary_new();
        dictionary_appendlong(inner, sym("c"), 42);
        t_atom b[2] = {along(5), aobj(inner)};
        dictionary_appendatoms(a, sym("b"), 2, b);
        t_atom list[3] = {along(1), along(2), along(3)};
        dictionary_appendatoms(a, sym("list"), 3, list);
        dictionary_appenddictionary(top, sym("a"), &a->d_ob);
        dictionary_appendlong(top, sym("n"), 7);
    }
    void TearDown() override
    {
        object_free(top);
        Dictionary::TearDown();
    }

    // The result, the count and the first atom's long (or -1) of a path.
    std::tuple<t_kiv_err, long, t_atom_long> get(const char *path, char *error = nullptr)
    {
        // A count of 0 and a null pointer to start with make "succeeded but wrote nothing"
        // visible: the helper then returns a count of 0 and -1 in place of a value.
        long ac = 0;
        t_atom *av = nullptr;
        t_kiv_err err = dictionary_get_ex(top, sym(path), &ac, &av, error);
        return {err, ac, ac > 0 && av ? atom_getlong(av) : -1};
    }

    t_dictionary *top = nullptr;
};

TEST_F(KeyPaths, DescendThroughDictionariesAndIndices)
{
    // The path goes from top to a, takes element 1 of the list b, which is the inner dictionary,
    // and reads c there. Indices count from 0, so list[1] below is 2.
    EXPECT_EQ(get("a::b[1]::c"), std::make_tuple(0L, 1L, t_atom_long(42)));
    EXPECT_EQ(get("n"), std::make_tuple(0L, 1L, t_atom_long(7)));
    EXPECT_EQ(get("a::list[1]"), std::make_tuple(0L, 1L, t_atom_long(2)));
    // The list has the indices 0 to 2. An index past the end in the last part of a path succeeds
    // with count 0, while in the middle of a path it is an error, as the failing cases in the next
    // test show.
    EXPECT_EQ(get("a::list[3]"), std::make_tuple(0L, 0L, t_atom_long(-1)));
    EXPECT_EQ(get("a::list"), std::make_tuple(0L, 3L, t_atom_long(1)));
    // A missing final key succeeds with the caller's count untouched.
    EXPECT_EQ(get("a::missing"), std::make_tuple(0L, 0L, t_atom_long(-1)));
}

TEST_F(KeyPaths, FailingDescentsWriteTheirTexts)
{
    // The texts name only the part where the descent stopped, so "a::b[5]::c" complains of b and
    // not of a. Index 0 of b holds the long 5 and index 2 of list the long 3, and neither can be
    // entered with "::c".
    const struct {
        const char *path;
        const char *error;
    } cases[] = {
        {"nope::c", "no dictionary named nope, cannot get value"},
        {"n::c", "no dictionary named n, cannot get value"},
        {"a::b[5]::c", "index 5 out of range for dictionary named b"},
        {"a::b[0]::c", "index 0 for dictionary named b is not itself a dictionary"},
        {"a::list[2]::c", "index 2 for dictionary named list is not itself a dictionary"},
        {"a::zz[0]::c", "no dictionary named zz, cannot get value"},
    };
    for (const auto &c : cases) {
        char error[DICTIONARY_ERRORTEXT_SIZE] = "";
        EXPECT_EQ(std::get<0>(get(c.path, error)), -1) << c.path;
        EXPECT_STREQ(error, c.error) << c.path;
    }
    EXPECT_EQ(std::get<0>(get("nope::c")), -1) << "no error buffer";
}

TEST_F(KeyPaths, LongNamesAreCutToFitTheErrorBuffer)
{
    std::string name(1500, 'x');
    name[150] = '\xC3';  // a two-byte sequence across the cut
    name[151] = '\xA9';
    std::string path = name + "[9]::c";
    // The vector is 64 bytes longer than the size the callee may use and is filled with a marker.
    // The first byte past the permitted size must still be the marker after the call.
    std::vector<char> error(DICTIONARY_ERRORTEXT_SIZE + 64, '#');
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(dictionary_get_ex(top, sym(path.c_str()), &ac, &av, error.data()), -1);
    // The measured length is below the buffer size only if a terminating zero was written inside
    // it, so the comparison checks termination as well as the cut.
    size_t len = std::strlen(error.data());
    EXPECT_LT(len, static_cast<size_t>(DICTIONARY_ERRORTEXT_SIZE));
    EXPECT_EQ(error[DICTIONARY_ERRORTEXT_SIZE], '#') << "nothing written past the buffer";
    EXPECT_EQ(std::string(error.data()).rfind("no dictionary named xxx", 0), 0u);
}

// ---- attributes --------------------------------------------------------------------------------------

struct Gadget {
    // The class reaches the fields below by their byte offsets. For the array, nsteps holds how
    // many values are in use, while 4 is the most that steps can take, and that number must agree
    // with the one given to the attribute.
    t_object ob;
    t_atom_long size;
    long nsteps;
    t_atom_long steps[4];
};

t_kivclass *gadget_class()
{
    static t_kivclass *c = [] {
        t_kivclass *k = class_new("dt_gadget", nullptr, nullptr, sizeof(Gadget), nullptr, 0);
        // The offset ties the attribute directly to the field: with no getter or setter passed,
        // reading and writing the attribute go straight to size. Changing the field's type means
        // changing the type symbol here as well.
        class_addattr(k, attr_offset_new("size", sym("long"), 0, nullptr, nullptr, offsetof(Gadget, size)));
        class_addattr(k, attr_offset_array_new("steps", sym("long"), 4, 0, nullptr, nullptr,
                                               offsetof(Gadget, nsteps), offsetof(Gadget, steps)));
        class_register(sym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Dictionary, AttributesGoInAndComeBackOut)
{
    auto *g = static_cast<Gadget *>(object_alloc(gadget_class()));
    g->size = 12;
    // A single step is set on purpose. An array attribute with one value must still be stored as
    // an atom array, while the plain size attribute is stored as a bare value.
    g->nsteps = 1;
    g->steps[0] = 3;
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(dictionary_appendattribute(d, sym("size"), sym("size"), &g->ob), 0);
    EXPECT_EQ(dictionary_appendattribute(d, sym("steps"), sym("steps"), &g->ob), 0);
    EXPECT_EQ(dictionary_appendattribute(d, sym("x"), sym("nosuch"), &g->ob), -1);
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("size")), 0);
    EXPECT_EQ(dictionary_entryisatomarray(d, sym("steps")), 1) << "array attributes always store arrays";

    dictionary_appendlong(d, sym("size"), 99);
    EXPECT_EQ(dictionary_getattribute(d, sym("size"), sym("size"), &g->ob), 0);
    EXPECT_EQ(g->size, 99);

    // A key missing from the dictionary is looked for in the class prototype.
    t_dictionary *prototype = dictionary_new();
    dictionary_appendlong(prototype, sym("size"), 5);
    // The class keeps this pointer, so the prototype is not freed here and must outlive the
    // class's use of it. The later change from 5 to 6 is seen by the next fetch, which shows that
    // the stored dictionary itself is consulted.
    class_extra_store(gadget_class(), sym("prototype"), &prototype->d_ob);
    EXPECT_EQ(dictionary_getattribute(nullptr, sym("size"), sym("size"), &g->ob), 0);
    EXPECT_EQ(g->size, 5);
    dictionary_appendlong(prototype, sym("size"), 6);
    // An empty dictionary and a null one are separate cases, and both fall back to the prototype.
    // The key "nowhere" below is in neither place, so that fetch fails.
    t_dictionary *empty = dictionary_new();
    EXPECT_EQ(dictionary_getattribute(empty, sym("size"), sym("size"), &g->ob), 0);
    EXPECT_EQ(g->size, 6);
    object_free(empty);
    EXPECT_EQ(dictionary_getattribute(d, sym("nowhere"), sym("size"), &g->ob), -1);
    EXPECT_EQ(dictionary_getattribute(d, sym("size"), sym("size"), nullptr), -1);
    object_free(d);
    object_free(g);
}

// ---- failure and threads ----------------------------------------------------------------------------

// Every allocation of a store, failing in turn: the dictionary either has
// the new entry in full or not at all, and nothing leaks (the sanitizer
// build checks the leaks).
TEST_F(Dictionary, AllocationFailuresLeaveTheDictionaryWhole)
{
    for (int n = 1; n <= 12; ++n) {
        t_dictionary *d = dictionary_new();
        ASSERT_NE(d, nullptr);
        // Stored before the failure is armed, so "first" belongs to the expected list in every
        // round, whatever happens to the two later stores.
        dictionary_appendlong(d, sym("first"), 1);
        sysmem_test_failnth(n);
        t_kiv_err err = dictionary_appendstring(d, sym("second"), "text");
        t_atom list[2] = {along(1), along(2)};
        t_kiv_err err2 = dictionary_appendatoms(d, sym("third"), 2, list);
        sysmem_test_failnth(0);
        // The expectation is built from the two results: a store that reported success must be
        // visible and one that reported failure must not. The key lookup and the entry count are
        // checked beside the listing, so the three views must agree.
        std::vector<std::string> expect{"first"};
        if (err == 0)
            expect.emplace_back("second");
        if (err2 == 0)
            expect.emplace_back("third");
        EXPECT_EQ(ordered_keys(d), expect) << "failing allocation " << n;
        EXPECT_EQ(dictionary_hasentry(d, sym("second")), err == 0 ? 1 : 0);
        EXPECT_EQ(dictionary_getentrycount(d), static_cast<t_atom_long>(expect.size()));
        object_free(d);
    }
    // Here the making of the dictionary itself is hit. Either a dictionary or null is acceptable,
    // so nothing is expected of the pointer; the rounds are there to run the clean-up of a
    // half-made one.
    for (int n = 1; n <= 6; ++n) {
        sysmem_test_failnth(n);
        t_dictionary *d = dictionary_new();
        sysmem_test_failnth(0);
        if (d)
            object_free(d);
    }
}

// A copy whose clearing of the destination runs out of memory fails, and
// neither dictionary is left held (the transaction's end still finds the
// destination's mutex once it has lost its table).
TEST_F(Dictionary, ACopyThatRunsOutOfMemoryLeavesNoDictionaryHeld)
{
    t_dictionary *src = dictionary_new();
    dictionary_appendlong(src, sym("a"), 1);
    int failed = 0;
    for (int n = 1; n <= 8; ++n) {
        // A fresh destination for each round, because a copy that failed may leave the previous
        // one without its table. The source is shared and must come through each failure unheld.
        t_dictionary *dst = dictionary_new();
        ASSERT_NE(dst, nullptr);
        sysmem_test_failnth(n);
        t_kiv_err err = dictionary_clone_to_existing(src, dst);
        sysmem_test_failnth(0);
        failed += err != 0;
        EXPECT_FALSE(systhread_lock_heldbyself(src->d_mutex)) << "failing allocation " << n;
        EXPECT_FALSE(systhread_lock_heldbyself(dst->d_mutex)) << "failing allocation " << n;
        object_free(dst);
    }
    // Guards the test against passing idly: if no round made the copy fail, the lock checks would
    // have covered nothing but the successful path.
    EXPECT_GT(failed, 0);
    object_free(src);
}

TEST_F(Dictionary, ReadOnlyModeTakesNoLockAndCanBeLeft)
{
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(d->d_locking, 1);
    EXPECT_EQ(dictionary_readonly(d, 1), 0);
    EXPECT_EQ(d->d_locking, 0);
    EXPECT_NE(d->d_hashtab->readonly, 0);
    dictionary_appendlong(d, sym("a"), 1);
    // While another thread holds the mutex, plain reads still go through.
    dictionary_transaction_lock(d);
    std::thread reader([d] {
        t_atom_long v = 0;
        EXPECT_EQ(dictionary_getlong(d, sym("a"), &v), 0);
        EXPECT_EQ(v, 1);
    });
    reader.join();
    dictionary_transaction_unlock(d);
    EXPECT_EQ(dictionary_readonly(d, 0), 0);
    EXPECT_EQ(d->d_locking, 1);
    dictionary_appendlong(d, sym("b"), 2);
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"a", "b"}));
    object_free(d);
}

// The save's own records: read-only from the start, with no mutex until a
// string fetch needs one.
TEST_F(Dictionary, AnUnlockedDictionaryStartsReadOnlyWithoutAMutex)
{
    t_dictionary *d = dictionary_new_unlocked();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->d_locking, 0);
    EXPECT_NE(d->d_hashtab->readonly, 0);
    dictionary_appendlong(d, sym("n"), 3);
    dictionary_appendstring(d, sym("s"), "text");
    // Plain appends, that of a string included, have not made a mutex. The fetch that follows has
    // to turn the string into a symbol, which is why it comes after this check.
    EXPECT_EQ(d->d_mutex, nullptr);
    t_symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(d, sym("s"), &s), 0);
    EXPECT_EQ(s, sym("text"));
    EXPECT_EQ(ordered_keys(d), (std::vector<std::string>{"n", "s"}));
    object_free(d);
}

// One made filled holds what the same appends in a row give, in the same
// mode, and takes further appends and deletions as any other.
TEST_F(Dictionary, AnUnlockedDictionaryMadeFilledHoldsWhatItsAppendsGive)
{
    for (long n : {0L, 1L, 3L, 9L, 40L}) {
        SCOPED_TRACE(n);
        // Keys and values alternate in one flat array, so pair i has its key at 2i and its value
        // at 2i + 1. For 9 pairs that makes 18 atoms.
        std::vector<t_atom> pairs(static_cast<size_t>(2 * n));
        t_dictionary *appended = dictionary_new_unlocked();
        for (long i = 0; i < n; ++i) {
            t_atom *key = &pairs[static_cast<size_t>(2 * i)], *value = key + 1;
            // 7 and 41 have no common factor, so up to 40 pairs get different keys in a scrambled
            // order: k0, k7, k14 and so on, with i = 6 giving 42 mod 41, which is k1. The
            // insertion order thus differs from any sorted one.
            atom_setsym(key, sym(("k" + std::to_string((i * 7) % 41)).c_str()));
            if (i % 4 == 0) {
                atom_setlong(value, i);
            } else if (i % 4 == 1) {
                atom_setfloat(value, i + 0.5);
            } else if (i % 4 == 2) {
                atom_setsym(value, sym("s"));
            } else {
                t_dictionary *inner = dictionary_new_unlocked();
                dictionary_appendlong(inner, sym("i"), i);
                atom_setobj(value, inner);
                // Each outer dictionary owns the dictionaries stored in it, so the two cannot
                // share one. The twin has the same content and goes to the appended side, while
                // inner waits in pairs for the filled side.
                t_dictionary *twin = dictionary_new_unlocked();
                dictionary_appendlong(twin, sym("i"), i);
                dictionary_appenddictionary(appended, atom_getsym(key), &twin->d_ob);
                continue;
            }
            dictionary_appendatom(appended, atom_getsym(key), value);
        }
        t_dictionary *filled = dictionary_new_unlocked_filled(pairs.data(), n);
        ASSERT_NE(filled, nullptr);
        EXPECT_EQ(filled->d_locking, 0);
        EXPECT_NE(filled->d_hashtab->readonly, 0);
        EXPECT_EQ(filled->d_mutex, nullptr);
        EXPECT_EQ(ordered_keys(filled), ordered_keys(appended));
        EXPECT_EQ(json_text(filled), json_text(appended));
        for (long i = 0; i < n; i += 5) {
            t_atom a;
            EXPECT_EQ(dictionary_getatom(filled, atom_getsym(&pairs[static_cast<size_t>(2 * i)]), &a), 0) << i;
        }
        // From here both dictionaries get the same edits. They must still give the same text
        // afterwards, so one made filled is shown to accept changes at its end and at its first
        // entry.
        dictionary_appendlong(filled, sym("more"), 1);
        dictionary_appendlong(appended, sym("more"), 1);
        if (n > 0) {
            dictionary_deleteentry(filled, atom_getsym(&pairs[0]));
            dictionary_deleteentry(appended, atom_getsym(&pairs[0]));
        }
        EXPECT_EQ(json_text(filled), json_text(appended));
        object_free(filled);
        object_free(appended);
    }
    // A null array with a positive count and a negative count are both refused with null. A count
    // of 0, the first round above, gives an ordinary empty dictionary.
    EXPECT_EQ(dictionary_new_unlocked_filled(nullptr, 2), nullptr);
    t_atom one[2];
    atom_setsym(one, sym("a"));
    atom_setlong(one + 1, 1);
    EXPECT_EQ(dictionary_new_unlocked_filled(one, -1), nullptr);
}

// A dictionary made filled finds every key it holds and no other through
// each kind of key index it may have (none, entry numbers kept in its own
// block, a pointer index): when made, with a key added and taken out again,
// while keys are deleted one by one
// (each removal moves later keys back in the index), after appends make
// the index anew, and in the dictionary its entries were swapped into.
TEST_F(Dictionary, AFilledDictionaryFindsEveryKeyItHoldsThroughEveryChange)
{
    for (long n : {8L, 9L, 14L, 100L, 255L, 256L, 300L}) {
        SCOPED_TRACE(n);
        // One repeated key: it keeps its first place and the later value.
        std::vector<t_atom> pairs(static_cast<size_t>(2 * n));
        std::map<t_symbol *, t_atom_long> model;
        for (long i = 0; i < n; ++i) {
            // The last pair repeats the key of the first. With n = 8 there are seven different
            // keys, and filled0 ends with the value 7 while keeping its place at the front.
            long k = i == n - 1 ? 0 : i;
            t_symbol *key = sym(("filled" + std::to_string(k)).c_str());
            atom_setsym(&pairs[static_cast<size_t>(2 * i)], key);
            atom_setlong(&pairs[static_cast<size_t>(2 * i + 1)], i);
            model[key] = i;
        }
        // Compares the count, then looks up each key the model holds, then 40 keys that were never
        // stored. The last part matters because a damaged index can find strangers or search
        // without end even while the known keys are found.
        auto check = [](t_dictionary *d, const std::map<t_symbol *, t_atom_long> &held, const char *when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(dictionary_getentrycount(d), static_cast<t_atom_long>(held.size()));
            for (auto &[key, value] : held) {
                t_atom_long got = -1;
                EXPECT_EQ(dictionary_getlong(d, key, &got), 0) << key->s_name;
                EXPECT_EQ(got, value) << key->s_name;
            }
            for (long i = 0; i < 40; ++i)
                EXPECT_EQ(dictionary_hasentry(d, sym(("absent" + std::to_string(i)).c_str())), 0);
        };
        t_dictionary *d = dictionary_new_unlocked_filled(pairs.data(), n);
        ASSERT_NE(d, nullptr);
        check(d, model, "made");
        EXPECT_EQ(ordered_keys(d).front(), "filled0");
        // A key added for a while, as making a box adds its patcher's (in
        // the record the repeated key left over, then in a new one).
        for (int round = 0; round < 2; ++round) {
            dictionary_appendlong(d, sym("#P"), round);
            model[sym("#P")] = round;
            check(d, model, "a key added");
            // Only the first round adds a second key, so two keys sit at the end of the dictionary
            // at once and are taken out in reverse order. All the values are longs, so a chucked
            // entry leaves nothing to free.
            if (round == 0) {
                dictionary_appendlong(d, sym("#Q"), round);
                model[sym("#Q")] = round;
                check(d, model, "two keys added");
                EXPECT_EQ(dictionary_chuckentry(d, sym("#Q")), 0);
                model.erase(sym("#Q"));
            }
            EXPECT_EQ(dictionary_chuckentry(d, sym("#P")), 0);
            model.erase(sym("#P"));
        }
        // The keys are copied out first because the loop below erases from the model, which must
        // not happen while it is being iterated. The map is ordered by symbol address, so the
        // deletions do not follow insertion order.
        std::vector<t_symbol *> keys;
        for (auto &kv : model)
            keys.push_back(kv.first);
        for (size_t i = 0; i < keys.size(); i += 3) {
            ASSERT_EQ(dictionary_deleteentry(d, keys[i]), 0);
            model.erase(keys[i]);
            EXPECT_EQ(dictionary_hasentry(d, keys[i]), 0);
            // All remaining keys are looked up after each single deletion, so a removal that loses
            // a neighbouring key is caught at once and the message names the deletion that did it.
            for (auto &kv : model)
                ASSERT_NE(dictionary_hasentry(d, kv.first), 0) << "after deleting " << keys[i]->s_name;
        }
        check(d, model, "after deletions");
        // The first appends take the records deletions freed, the later
        // ones new records, then a new index.
        for (long i = 0; i < 20; ++i) {
            t_symbol *key = sym(("added" + std::to_string(i)).c_str());
            dictionary_appendlong(d, key, 1000 + i);
            model[key] = 1000 + i;
            for (auto &kv : model)
                ASSERT_NE(dictionary_hasentry(d, kv.first), 0) << "after adding " << key->s_name;
        }
        check(d, model, "after appends");
        object_free(d);

        // The same pairs can fill a second dictionary because their values are plain longs, with
        // no object that the first one, now freed, could have owned.
        t_dictionary *filled = dictionary_new_unlocked_filled(pairs.data(), n);
        t_dictionary *other = dictionary_new();
        ASSERT_NE(filled, nullptr);
        dictionary_appendlong(other, sym("elsewhere"), 1);
        ASSERT_TRUE(dictionary_swapentries(filled, other));
        // filled is freed before the check, so the swapped entries must not depend on the
        // dictionary they came from. The entry count in check also shows that "elsewhere" has left
        // the other one.
        object_free(filled);
        std::map<t_symbol *, t_atom_long> all;
        for (long i = 0; i < n; ++i)
            all[atom_getsym(&pairs[static_cast<size_t>(2 * i)])] = i;
        check(other, all, "swapped");
        object_free(other);
    }
}

// A document's records are read-only and read once by one thread: no fetch
// makes them a mutex, converting ones included. Once another family has
// locked a dictionary whole, its fetches take the mutex it made.
TEST_F(Dictionary, ReadOnlyFetchesMakeNoMutexUntilTheDictionaryIsLockedWhole)
{
    for (bool lockedbefore : {false, true}) {
        t_dictionary *d = dictionary_new_readonly(0);
        ASSERT_NE(d, nullptr);
        t_dictionary *inner = dictionary_new_readonly(0);
        dictionary_appendlong(inner, sym("n"), 1);
        dictionary_appenddictionary(d, sym("record"), reinterpret_cast<t_object *>(inner));
        t_atom numbers[2] = {along(3), afloat(4.5)};
        dictionary_appendatoms(d, sym("numbers"), 2, numbers);
        t_atom strings[2] = {aobj(string_new("obj-1")), along(0)};
        dictionary_appendatoms(d, sym("strings"), 2, strings);
        dictionary_appendstring(d, sym("text"), "+ 1");
        if (lockedbefore) {
            ASSERT_EQ(dictionary_transaction_lock(d), 0);
            dictionary_transaction_unlock(d);
        }
        // Remembers the mutex pointer as it stands before any fetch. The fetches below must leave
        // it exactly so: still null in the first pass, the same mutex in the second.
        t_systhread_mutex mutex = d->d_mutex;
        EXPECT_EQ(mutex != nullptr, lockedbefore);
        // Covers a nested record, plain numbers, a list holding a string object, and a lone
        // string. The last two are the ones a fetch has to convert, and there the first atom must
        // come back as the given symbol.
        const struct {
            const char *key;
            t_symbol *first;  // the first atom's symbol after the fetch, if any
        } cases[] = {{"record", nullptr}, {"numbers", nullptr}, {"strings", sym("obj-1")}, {"text", sym("+ 1")}};
        for (const auto &c : cases) {
            long ac = 0;
            t_atom *av = nullptr;
            EXPECT_EQ(dictionary_getatoms(d, sym(c.key), &ac, &av), 0) << c.key;
            ASSERT_GE(ac, 1) << c.key;
            EXPECT_EQ(d->d_mutex, mutex) << c.key;
            if (c.first) {
                EXPECT_EQ(av[0].a_type, A_SYM) << c.key;
                EXPECT_EQ(av[0].a_w.w_sym, c.first) << c.key;
            }
        }
        t_object *o = nullptr;
        EXPECT_EQ(dictionary_getdictionary(d, sym("record"), &o), 0);
        EXPECT_EQ(o, reinterpret_cast<t_object *>(inner));
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(dictionary_getatoms(d, sym("numbers"), &ac, &av), 0);
        ASSERT_EQ(ac, 2);
        EXPECT_EQ(atom_getlong(av), 3);
        EXPECT_EQ(atom_getfloat(av + 1), 4.5);
        object_free(d);
    }
}

// Threads copying a read-only dictionary whole while others convert its
// strings by fetching them: each copy holds every value's text, as a string
// or as a symbol, and no string is read after a conversion freed it (the
// sanitizer builds would show that).
TEST_F(Dictionary, CopiesOfAReadOnlyDictionaryRaceConvertingFetchesSafely)
{
    // Whether a conversion meets a copy depends on timing, so the race is tried 20 times, each
    // with a new dictionary whose strings are all still unconverted.
    for (int round = 0; round < 20; ++round) {
        t_dictionary *d = dictionary_new_readonly(0);
        for (int i = 0; i < 40; ++i)
            dictionary_appendstring(d, sym(("key" + std::to_string(i)).c_str()), ("value" + std::to_string(i)).c_str());
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the threads are running.
            // What is captured by reference lives until after the joins.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    // The threads begin 11 keys apart, at 0, 11, 22 and 33, and wrap at 40. They
                    // work on different keys at first and later come to ones that another thread
                    // has already been through.
                    int k = (i + t * 11) % 40;
                    std::string expected = "value" + std::to_string(k);
                    // Threads 1 and 3 fetch symbols and so convert the strings, while threads 0
                    // and 2 clone the whole dictionary and read the text from their own copy. That
                    // copy is freed only after the comparison, since the text belongs to it.
                    if (t % 2) {
                        t_symbol *s = nullptr;
                        if (dictionary_getsym(d, sym(("key" + std::to_string(k)).c_str()), &s) != 0 ||
                            s != sym(expected.c_str()))
                            ++wrong;
                        continue;
                    }
                    t_dictionary *copy = dictionary_clone(d);
                    const char *text = nullptr;
                    if (!copy || dictionary_getstring(copy, sym(("key" + std::to_string(k)).c_str()), &text) != 0 ||
                        !text || expected != text)
                        ++wrong;
                    object_free(copy);
                }
            });
        }
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        object_free(d);
    }
}

// Threads sharing a read-only dictionary all fetch its string values: each
// string object is turned into a symbol and freed exactly once (a double
// free would show under the sanitizer build), and all see the same symbol.
TEST_F(Dictionary, ThreadsSharingAReadOnlyDictionaryConvertEachStringOnce)
{
    for (int round = 0; round < 20; ++round) {
        t_dictionary *d = dictionary_new_readonly(0);
        std::vector<std::string> keys;
        for (int i = 0; i < 50; ++i) {
            keys.push_back("key" + std::to_string(i));
            dictionary_appendstring(d, sym(keys.back().c_str()), ("value" + std::to_string(i)).c_str());
        }
        t_atom list[2] = {aobj(string_new("l0")), aobj(string_new("l1"))};
        dictionary_appendatoms(d, sym("list"), 2, list);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    // With steps of 13 the threads start at the keys 0, 13, 26 and 39 and wrap at
                    // 50. Each goes through all the keys, so each string is asked for four times
                    // but may be converted only once.
                    int k = (i + t * 13) % 50;
                    t_symbol *s = nullptr;
                    if (dictionary_getsym(d, sym(keys[k].c_str()), &s) != 0 ||
                        s != sym(("value" + std::to_string(k)).c_str()))
                        ++wrong;
                    long ac = 0;
                    t_atom *av = nullptr;
                    // The list is fetched again in each of the 50 steps, so all threads reach it
                    // at once at the start. Its second atom must be a symbol whichever thread did
                    // the conversion.
                    if (dictionary_getatoms(d, sym("list"), &ac, &av) != 0 || ac != 2 ||
                        av[1].a_type != A_SYM)
                        ++wrong;
                }
            });
        }
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        object_free(d);
    }
}

// The same through the entries themselves: threads walk one read-only
// dictionary and convert each entry with the entry's own accessor (as the
// text forms do) while others fetch the values through the dictionary.
// (A borrowed string text is not used here: a conversion ends it by
// design.)
TEST_F(Dictionary, ThreadsConvertingEntriesOfAReadOnlyDictionaryFreeEachStringOnce)
{
    struct Walk {
        // Both walking threads share one Walk, so it holds only a pointer to the atomic counter
        // and nothing that the callbacks would have to change without protection.
        std::atomic<int> *wrong;
    };
    // The lambda captures nothing, so the + at its use turns it into the plain function pointer
    // that the walk calls. The counter reaches it through the walk argument instead.
    auto visit = [](t_dictionary_entry *e, Walk *walk) {
        long ac = 0;
        t_atom *av = nullptr;
        dictionary_entry_getvalues(e, &ac, &av);
        for (long i = 0; i < ac; ++i)
            if (av[i].a_type != A_SYM)
                ++*walk->wrong;
    };
    for (int round = 0; round < 20; ++round) {
        t_dictionary *d = dictionary_new_readonly(0);
        for (int i = 0; i < 40; ++i)
            dictionary_appendstring(d, sym(("k" + std::to_string(i)).c_str()), ("v" + std::to_string(i)).c_str());
        t_atom list[2] = {aobj(string_new("l0")), aobj(string_new("l1"))};
        dictionary_appendatoms(d, sym("list"), 2, list);
        std::atomic<int> wrong{0};
        Walk walk{&wrong};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                if (t % 2 == 0) {
                    dictionary_funall(d, dispatch_as_method(+visit), &walk);
                    return;
                }
                // The walks go from k0 upward and these fetches from k39 downward, so the two
                // kinds of access start at opposite ends and cross on the way. The two-string list
                // is converted by the walking threads alone.
                for (int i = 39; i >= 0; --i) {
                    t_symbol *s = nullptr;
                    if (dictionary_getsym(d, sym(("k" + std::to_string(i)).c_str()), &s) != 0 ||
                        s != sym(("v" + std::to_string(i)).c_str()))
                        ++wrong;
                }
            });
        }
        // All threads must be joined before the counter is read and the dictionary freed, since
        // they use both until they end.
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        object_free(d);
    }
}

}  // namespace
