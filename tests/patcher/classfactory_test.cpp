// Class factories, the object maker's creators ("anything" through
// newload, "vpatcher"), old-format creation arguments and prototypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/classfactory.h"
#include "kiv/newload.h"
#include "kiv/registry.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Makes objects by name along several routes (a name space's class factory, the object bound to
// "#N", a box record) and checks how old-format arguments and class prototypes end up as class
// names, atoms and dictionaries. Small Made classes are registered on demand and store the
// argument count they were given, so a test can see that its atoms arrived. The tests work on
// process-wide state: the class registry, g_kiv_newest, and the objects bound to symbols such as
// "#P", "#PD" and "_preset". Bindings that a test changes must be put back or cleared, or later
// tests would meet patchers and dictionaries already freed.
struct Made {
    t_object ob;
    long ac;
};

// Declared ahead because made_class needs its address as a template argument.
void *made_new(t_symbol *s, long ac, t_atom *);

// A class registered in the name space (once).
t_kivclass *made_class(const char *name, const char *name_space)
{
    // Looking first lets several tests ask for the same name and share one class instead of
    // registering it again.
    if (t_kivclass *c = class_getifloaded(gensym(name_space), gensym(name)))
        return c;
    auto b = classbuild<Made>::make<made_new, nullptr>(name);
    b.registerclass(name_space);
    return b.klass();
}

// One creator serves each Made class and is given only a name, so it searches the name spaces in
// this order and takes the first hit. A class that made_class registers in another name space
// would not be found and creation would give null; add the name space to this list as well.
void *made_new(t_symbol *s, long ac, t_atom *)
{
    t_kivclass *c = nullptr;
    for (const char *name_space : {"cf_space", "box", "nobox"})
        if (!c)
            c = class_getifloaded(gensym(name_space), s);
    auto *x = c ? static_cast<Made *>(object_alloc(c)) : nullptr;
    if (x)
        x->ac = ac;
    return x;
}

// Registers the class only when called and then creates by the name it was handed, so getting a
// "cf_fromfn" object shows that the factory ran this function.
t_object *factory_fn(t_symbol *, t_symbol *classname, long ac, t_atom *av)
{
    made_class("cf_fromfn", "cf_space");
    return static_cast<t_object *>(object_new_typed(gensym("cf_space"), classname, ac, av));
}

// Objects are written as a fixed mark because their addresses differ from run to run: an object
// atom followed by 5 and 6 reads "<obj> 5 6", while a dictionary atom would read "<dict>".
std::string atoms_of_prepared(long ac, t_atom *av)
{
    std::string out;
    for (long i = 0; i < ac; ++i) {
        if (!out.empty())
            out += " ";
        if (atom_gettype(av + i) == A_OBJ)
            out += atomisdictionary(av + i) ? "<dict>" : "<obj>";
        else
            out += atoms_text(1, av + i);
    }
    return out;
}

}  // namespace

TEST(ClassFactory, OneFactoryPerNameSpaceAndTheObjectMakerForBox)
{
    Patcher a, b, plain;
    // One patcher gets its name space by function and the other by message; both routes must lead
    // to the same factory.
    jpatcher_setclassnamespace(a, gensym("cf_space"));
    object_method(b, gensym("setclassnamespace"), gensym("cf_space"));
    EXPECT_EQ(object_attr_getsym(b, gensym("classnamespace")), gensym("cf_space"));
    t_object *fa = jpatcher_getclassfactory(a);
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(fa, jpatcher_getclassfactory(b));
    EXPECT_EQ(object_classname(fa), gensym("jpatcher_classfactory"));
    EXPECT_EQ(object_findregistered(gensym("jpatcher_classfactory"), gensym("cf_space")), fa);
    // A patcher left without a name space of its own, and a null patcher too, fall back to the
    // object bound to "#N".
    EXPECT_EQ(jpatcher_getclassfactory(plain), gensym("#N")->s_thing);
    EXPECT_EQ(jpatcher_getclassfactory(nullptr), gensym("#N")->s_thing);
    // The factory makes the class of its name space by typed creation, and
    // that object is the newest one.
    made_class("cf_thing", "cf_space");
    t_atom av[2];
    atom_setlong(av, 1);
    atom_setlong(av + 1, 2);
    auto *x = static_cast<t_object *>(typedmess(fa, gensym("cf_thing"), 2, av));
    ASSERT_NE(x, nullptr);
    // The cast holds because Made begins with its t_object; the creator stored the number of atoms
    // sent, here 2.
    EXPECT_EQ(reinterpret_cast<Made *>(x)->ac, 2);
    EXPECT_EQ(g_kiv_newest, x);
    object_free(x);
    EXPECT_EQ(typedmess(fa, gensym("cf_nothing"), 0, nullptr), nullptr);
    // The failed creation must leave null here, since the previous newest object has just been
    // freed.
    EXPECT_EQ(g_kiv_newest, nullptr);
    // A factory with its own function.
    t_object *own = jpatcher_classfactory_new(gensym("cf_space"), factory_fn);
    x = jpatcher_classfactory_anything(own, gensym("cf_fromfn"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("cf_fromfn"));
    object_free(x);
    object_free(own);
    // Cleared by hand so that nothing later can read a pointer to the object freed above.
    g_kiv_newest = nullptr;
    // Boxes of the name space are made by its factory.
    t_dictionary *record = dict_from_json(R"({"text": "cf_thing 1 2 3"})");
    // The patcher goes in by reference: the record is freed below, while the patcher still belongs
    // to this test.
    dictionary_appendobject_flags(record, gensym("#P"), a, DICTIONARY_FLAG_REFERENCE);
    t_atom arg;
    atom_setobj(&arg, record);
    auto *box = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("newobj"), 1, &arg));
    object_free(record);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(jbox_get_object(box), nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(box)), gensym("cf_thing"));
    // The first word of the text names the class and is not counted; 1, 2 and 3 remain, hence 3.
    EXPECT_EQ(reinterpret_cast<Made *>(jbox_get_object(box))->ac, 3);
    object_free(box);
}

TEST(ClassFactory, NewloadFindsLoadedBoxClassesInAnyCase)
{
    ConsoleSink sink;
    made_class("cf_boxclass", "box");
    t_object *maker = gensym("#N")->s_thing;
    // Registered in lower case and asked for in mixed case; the object must still report the
    // registered spelling.
    auto *x = static_cast<t_object *>(typedmess(maker, gensym("CF_BoxClass"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("cf_boxclass"));
    object_free(x);
    // An unknown name gives null and a console message, and a null name must give null as well.
    EXPECT_EQ(newload(gensym("cf_nosuchthing"), 0, nullptr), nullptr);
    EXPECT_TRUE(sink.contains("cf_nosuchthing: No such object"));
    EXPECT_EQ(newload(nullptr, 0, nullptr), nullptr);
}

TEST(ClassFactory, VpatcherMakesAPatcherOrGivesThePastedOne)
{
    t_symbol *P = gensym("#P");
    t_object *boundP = P->s_thing;
    t_atom av[4];
    for (long i = 0; i < 4; ++i)
        atom_setlong(av + i, std::vector<t_atom_long>{10, 20, 410, 320}[static_cast<size_t>(i)]);
    auto *p = static_cast<t_object *>(typedmess(gensym("#N")->s_thing, gensym("vpatcher"), 4, av));
    P->s_thing = boundP;  // old-format text keeps the new patcher bound until "pop"
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_classname(p), gensym("jpatcher"));
    // The four numbers sent are left, top, right and bottom, while the attribute holds a size: 410
    // - 10 = 400 wide and 320 - 20 = 300 high.
    EXPECT_EQ(attr_text(p, "defrect"), "10. 20. 400. 300.");
    EXPECT_EQ(object_attr_getlong(p, gensym("locked")), 1);
    object_free(p);
    // While old-format text is pasted into a patcher, that one is given.
    Patcher into;
    // A patcher bound here is handed out in place of a new one, and taking it clears the binding,
    // so it serves for one call.
    gensym("#PO")->s_thing = into;
    EXPECT_EQ(vpatcher_new(0, 0, 100, 100), into.get());
    EXPECT_EQ(gensym("#PO")->s_thing, nullptr);
    P->s_thing = boundP;
}

TEST(ClassFactory, OldFormatArgumentsAreRewritten)
{
    Patcher p;
    t_symbol *P = gensym("#P");
    t_object *boundP = P->s_thing;
    struct Case {
        const char *msg;
        std::vector<t_atom_long> numbers;
        const char *word;  // a symbol after the numbers, or null
        t_kiv_err err;
        // Null marks a row that must fail; its class name and arguments are then not compared.
        const char *cls;
        std::string args;
    };
    auto sym_atom = [](const char *s) {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    };
    // "user" takes its class from the word that follows: "com" gives "comment" with
    // "twobytecomment" behind the record, and no word at all is an error. "vpicture" is renamed to
    // "fpic", while "button" keeps its name; in both the numbers stay behind the record.
    const Case cases[] = {
        {"user", {}, "com", 0, "comment", "<obj> twobytecomment"},
        {"user", {}, nullptr, -1, nullptr, ""},
        {"vpicture", {5, 6}, nullptr, 0, "fpic", "<obj> 5 6"},
        {"button", {5, 6}, nullptr, 0, "button", "<obj> 5 6"},
    };
    for (const Case &c : cases) {
        std::vector<t_atom> av;
        if (c.word)
            av.push_back(sym_atom(c.word));
        for (t_atom_long n : c.numbers) {
            t_atom a;
            atom_setlong(&a, n);
            av.push_back(a);
        }
        t_symbol *s = gensym(c.msg);
        // Preset to zero and null because the failing row need not fill them. The symbol is passed
        // by address too, since the call replaces the message name with the class name.
        long outac = 0;
        t_atom *outav = nullptr;
        EXPECT_EQ(jpatcher_newinstance_prepareargs(p, &s, static_cast<long>(av.size()), av.data(), &outac, &outav),
                  c.err)
            << c.msg;
        if (c.cls) {
            EXPECT_EQ(s, gensym(c.cls)) << c.msg;
            EXPECT_EQ(atoms_of_prepared(outac, outav), c.args) << c.msg;
            EXPECT_EQ(P->s_thing, p.get());
        }
        sysmem_freeptr(outav);
        // A successful call leaves "#P" bound to the patcher, so the old binding is put back
        // before the next row.
        P->s_thing = boundP;
    }
    // "preset" is refused while "_preset" is bound.
    Patcher other;
    gensym("_preset")->s_thing = other;
    t_symbol *s = gensym("preset");
    long outac = 0;
    t_atom *outav = nullptr;
    EXPECT_EQ(jpatcher_newinstance_prepareargs(p, &s, 0, nullptr, &outac, &outav), -1);
    // The refusal must also hold when the message is sent to the patcher itself, which then gives
    // null.
    EXPECT_EQ(typedmess(p, gensym("preset"), 0, nullptr), nullptr);
    gensym("_preset")->s_thing = nullptr;
    // "newex": a box record from the position, width, font and text.
    t_dictionary *d = dictionary_new();
    dictionary_appendobject_flags(d, gensym("#P"), p, DICTIONARY_FLAG_REFERENCE);
    long ac = 0;
    t_atom *av = nullptr;
    // 20 30 is the position, 80 the width and 0 the font; what remains, "pack 1 2", becomes the
    // text.
    atom_setparse(&ac, &av, "20 30 80 0 pack 1 2");
    jnewobj_stdargs(d, gensym("newobj"), ac, av);
    sysmem_freeptr(av);
    t_symbol *text = nullptr;
    dictionary_getsym(d, gensym("text"), &text);
    EXPECT_EQ(text, gensym("pack 1 2"));
    t_atom_long donewobj = 0;
    dictionary_getlong(d, gensym("donewobj"), &donewobj);
    EXPECT_EQ(donewobj, 1);
    long rc = 0;
    t_atom *rect = nullptr;
    dictionary_getatoms(d, gensym("patching_rect"), &rc, &rect);
    EXPECT_EQ(atoms_text(rc, rect), "20. 30. 80. 0.");
    object_free(d);
}

namespace {

struct Proto {
    t_object ob;
    // Both the "size" and the "plain" attribute are laid over this field.
    t_atom_long size;
    t_symbol *shape;
    t_object *thing;
};

// Built once, on first use. The prototype is made last because it collects the attribute defaults,
// which have to be in place by then.
t_kivclass *proto_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Proto>::make<nullptr, nullptr>("cf_protoclass");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr, offsetof(Proto, size)));
        // Two different numbers, 7 and 3, let a test tell which of the defaults was taken.
        class_attr_addattr_parse(k, "size", "default", gensym("long"), 0, "7");
        class_attr_addattr_parse(k, "size", "legacydefault", gensym("long"), 0, "3");
        class_addattr(k, attr_offset_new("shape", gensym("symbol"), 0, nullptr, nullptr, offsetof(Proto, shape)));
        class_attr_addattr_parse(k, "shape", "defaultname", gensym("symbol"), 0, "round");
        // Has no default, so it must stay out of the prototype; the key check in the test below
        // relies on that.
        class_addattr(k, attr_offset_new("plain", gensym("long"), 0, nullptr, nullptr, offsetof(Proto, size)));
        b.registerclass("nobox");
        class_buildprototype(k);
        return k;
    }();
    return c;
}

}  // namespace

TEST(Prototypes, RecordsTakeWhatTheyLackFromThePrototype)
{
    t_kivclass *c = proto_class();
    t_dictionary *copy = class_cloneprototype(c);
    ASSERT_NE(copy, nullptr);
    std::vector<std::string> keys = keys_of(copy);
    // Sorted because the order of the keys is not what is being tested.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"shape", "size"})) << "only attributes with a default";
    object_free(copy);
    // Modern documents (or none being read): the prototype's values; a key
    // the record has keeps its value.
    t_dictionary *d = dict_from_json(R"({"shape": "square"})");
    EXPECT_EQ(dictionary_copyunique_defaults(d, c), 0);
    t_atom_long size = 0;
    t_symbol *shape = nullptr;
    dictionary_getlong(d, gensym("size"), &size);
    dictionary_getsym(d, gensym("shape"), &shape);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(shape, gensym("square"));
    object_free(d);
    // A document written before the modern look: the legacy default.
    struct Doc {
        const char *json;
        t_atom_long size;
    };
    // The documents differ only in "modernui": major 8 alone still gives the legacy 3, and with
    // the flag the size is 7. "shape" has no legacy default and stays "round" in both.
    for (Doc doc : {Doc{R"({"patcher": {"appversion": {"major": 8}}})", 3},
                    Doc{R"({"patcher": {"appversion": {"major": 8, "modernui": 1}}})", 7}}) {
        t_dictionary *reading = dict_from_json(doc.json);
        // This binding tells the defaults code which document is being read. It is cleared before
        // the dictionary is freed, so it never points at a dead one.
        gensym("#PD")->s_thing = reinterpret_cast<t_object *>(reading);
        d = dictionary_new();
        dictionary_copyunique_defaults(d, c);
        // The variable holds 7 before the first round and 3 before the second, so the lookup has
        // to store a new value each time to pass.
        dictionary_getlong(d, gensym("size"), &size);
        EXPECT_EQ(size, doc.size) << doc.json;
        dictionary_getsym(d, gensym("shape"), &shape);
        EXPECT_EQ(shape, gensym("round")) << doc.json;
        object_free(d);
        gensym("#PD")->s_thing = nullptr;
        object_free(reading);
    }
}

TEST(Prototypes, ObjectValuesAreCopiedOrReported)
{
    t_kivclass *c = made_class("cf_objproto", "nobox");
    // This is the class's own prototype and not a clone: what is added here reaches the records
    // filled from the class below, and the test must not free it.
    t_dictionary *prototype = dictionary_prototypefromclass(c);
    ASSERT_NE(prototype, nullptr);
    t_dictionary *inner = dict_from_json(R"({"a": 1})");
    dictionary_appenddictionary(prototype, gensym("table"), reinterpret_cast<t_object *>(inner));
    // A plain object cannot be cloned as a dictionary can, which brings on the console message
    // checked below.
    dictionary_appendobject(prototype, gensym("thing"), static_cast<t_object *>(object_alloc(c)));
    ConsoleSink sink;
    t_dictionary *d = dictionary_new();
    dictionary_copyunique_defaults(d, c);
    t_object *table = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("table"), &table), 0);
    EXPECT_NE(table, reinterpret_cast<t_object *>(inner)) << "a copy";
    EXPECT_EQ(json_of(reinterpret_cast<t_dictionary *>(table)), json_of(inner));
    EXPECT_TRUE(sink.contains("dictionary_copyunique_defaults_cb: non-clonable entity for key thing; class is cf_objproto"));
    // Starts as a pointer no object can have, so reading null afterwards shows that the lookup
    // wrote it.
    t_object *thing = reinterpret_cast<t_object *>(1);
    dictionary_getobject(d, gensym("thing"), &thing);
    EXPECT_EQ(thing, nullptr);
    object_free(d);
}
