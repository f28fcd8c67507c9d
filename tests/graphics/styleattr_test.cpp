// Style attributes: a read walks own value -> named style -> its parents
// (found without a patcher) -> the patcher's style -> the global style; a
// write keeps an own value only when it differs; choosing a style gives up
// own values; a custom getter kept aside still serves; pasted differences.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/json.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/support/syslog_capture.h"

namespace {

// The object header has to be the first member, because the tests cast between t_object and
// t_stylebox pointers.
struct t_stylebox {
    t_object ob;
    t_object *patcher;
    double bgcolor[4];
    double knobcolor[4];
};

// Counts calls of knob_get, which tells a read of the own value from one answered by a style.
// SetUp puts it back to 0.
long g_custom_gets = 0;

// A class's own getter, which a style attribute must keep calling.
t_kiv_err knob_get(t_stylebox *x, t_object *, long *ac, t_atom **av)
{
    // The count goes up before anything else, so even a read whose result is ignored is noticed.
    // The atoms are for the caller to free, as red() does.
    ++g_custom_gets;
    char alloc = 0;
    atom_alloc_array(4, ac, av, &alloc);
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, x->knobcolor[i]);
    return 0;
}

t_kivclass *stylebox_class()
{
    // The static initializer runs once, on the first call, so the class is registered a single
    // time however many boxes and fixtures are made.
    static t_kivclass *c = [] {
        using B = classbuild<t_stylebox>;
        auto b = B::make<nullptr, nullptr>("styleattrbox");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr,
                                         offsetof(t_stylebox, patcher)));
        class_addattr(k, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(t_stylebox, bgcolor)));
        // This attribute comes with a getter of its own, which must be in place before
        // class_attr_setstyle turns it into a style attribute: own values are still read through
        // that getter.
        class_addattr(k, attr_offset_array_new("knobcolor", gensym("float64"), 4, 0, B::getter<knob_get>(),
                                               nullptr, 0, offsetof(t_stylebox, knobcolor)));
        class_attr_setstyle(k, "bgcolor");
        class_attr_setstyle(k, "knobcolor");
        // In a style, knobcolor is looked up under the key elementcolor.
        class_attr_stylemap(k, "knobcolor", "elementcolor");
        class_attr_style_alias(k, "bgcolor", "oldbgcolor", 1);
        // Of the two aliases of bgcolor just this one is marked, so a test can compare a
        // legacy-only alias with a plain one.
        class_attr_addattr_parse(k, "oldbgcolor", "setlegacyonly", gensym("long"), 0, "1");
        class_attr_style_alias(k, "bgcolor", "otherbgcolor", 1);
        b.registerclass("nobox");
        // Box classes list their style attributes when registered; this
        // test class lists them itself.
        auto *names = hashtab_new(0);
        // The stored 1 is a mere marker and not an address, so the entries are flagged as data and
        // must not be handled as objects.
        hashtab_flags(names, HASHTAB_FLAG_DATA);
        for (const char *n : {"bgcolor", "knobcolor"})
            hashtab_storeflags(names, gensym(n), reinterpret_cast<t_object *>(1), HASHTAB_FLAG_DATA);
        class_extra_store(k, gensym("stylenames"), reinterpret_cast<t_object *>(names));
        return k;
    }();
    return c;
}

t_object *new_box()
{
    // object_alloc gives the bare object and nothing more, so the inheritance table has to be made
    // by object_style_init before the box is used. The caller also sets the patcher if the box
    // needs one, and frees the box.
    auto *x = static_cast<t_object *>(object_alloc(stylebox_class()));
    object_style_init(x);
    return x;
}

double red(t_object *x, const char *attr)
{
    // Null asks the attribute to allocate. The array is freed on both ways out, and -1 stands for
    // a failed or empty read, since no colour has it.
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, gensym(attr), &ac, &av) != 0 || ac < 1) {
        sysmem_freeptr(av);
        return -1;
    }
    const double r = atom_getfloat(av);
    sysmem_freeptr(av);
    return r;
}

// Writes r as red, with green and blue 0 and alpha 1. It goes through the attribute's setter, so
// the rule that decides whether an own value is kept applies.
void set_red(t_object *x, const char *attr, double r)
{
    t_atom av[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, i == 0 ? r : i == 3 ? 1 : 0);
    object_attr_setvalueof(x, gensym(attr), 4, av);
}

void set_style(t_object *x, const char *name) { object_attr_setsym(x, gensym("style"), gensym(name)); }

// Bit 1 of an attribute's flag word marks an own value. Other bits are masked off, so they can't
// be taken for one.
bool own(t_object *x, const char *attr) { return (inheritab_getflags(x, gensym(attr)) & 1) != 0; }

// Gives null when the text doesn't parse. The dictionary is freed here, and the style belongs to
// the caller until it is put in a table.
t_style *style_with(const char *json)
{
    t_dictionary *d = dictionary_fromjson(json);
    t_style *s = d ? style_fromdictionary(d) : nullptr;
    if (d)
        object_free(d);
    return s;
}

class StyleAttr : public ::testing::Test {
public:  // the table of cases below reaches the fixture from its lambdas
    void SetUp() override
    {
        ASSERT_NE(stylebox_class(), nullptr);
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher, nullptr);
        box = new_box();
        ASSERT_NE(box, nullptr);
        // The box refers to its patcher in two places, the field behind the patcher attribute and
        // the #P entry. Both must name the same patcher, here and wherever a box is moved.
        reinterpret_cast<t_stylebox *>(box)->patcher = patcher;
        object_obex_store(box, gensym("#P"), patcher);
        g_custom_gets = 0;
    }
    void TearDown() override
    {
        // Patcher styles are keyed by the patcher's address, so they are taken out while the
        // patcher still exists. A later patcher at the same address could otherwise find them.
        for (const char *name : {"Warm", "Base", "PatchStyle"}) {
            t_style *s = style_lookup(patcher, gensym(name));
            style_remove(patcher, gensym(name), 0);
            // A style that the library's table holds under this name is not freed here, as it
            // doesn't belong to the patcher.
            if (s && s != style_lookup(nullptr, gensym(name)))
                object_free(&s->ob);
        }
        style_remove(nullptr, gensym("Base"), 0);
        object_free(box);
        object_free(patcher);
    }
    // A patcher style with bgcolor and elementcolor reds, and a parent.
    void define(t_object *context, const char *name, const char *parent, double bg, double element)
    {
        // A negative red leaves its key out, so the style doesn't define that attribute and a read
        // has to go on to the next place; 0 would define black. With both negative the style is
        // empty. A null context stores it in the library.
        std::string json = std::string(R"({"name": ")") + name + R"(", "parentstyle": ")" + parent +
                           R"(", "default": {)";
        bool first = true;
        if (bg >= 0) {
            // std::to_string writes six decimals, 0.3 as 0.300000, which is why values from such
            // styles are compared within 1e-6.
            json += R"("bgcolor": [)" + std::to_string(bg) + ", 0, 0, 1]";
            first = false;
        }
        // The comma is needed just when bgcolor was written before.
        if (element >= 0)
            json += std::string(first ? "" : ", ") + R"("elementcolor": [)" + std::to_string(element) + ", 0, 0, 1]";
        json += "}}";
        t_style *s = style_with(json.c_str());
        ASSERT_NE(s, nullptr) << json;
        style_store(context, gensym(name), s);
    }
    t_object *patcher = nullptr;
    t_object *box = nullptr;
    t_object *other = nullptr;  // a second patcher, when a case makes one
    t_style *pending = nullptr;  // a style a case stores later
};

TEST_F(StyleAttr, ReadsWalkOwnStyleParentsPatcherGlobal)
{
    const double global_bg = 74 / 255.0;
    EXPECT_NEAR(red(box, "bgcolor"), global_bg, 1e-9) << "nothing set: the global style";

    // Each step adds a nearer source and leaves the farther ones defined. The expected value goes
    // from 74/255 to 0.3, 0.6 and 0.1, so a wrong order would bring back an earlier number.
    define(patcher, "PatchStyle", "", 0.3, -1);
    set_style(patcher, "PatchStyle");
    EXPECT_NEAR(red(box, "bgcolor"), 0.3, 1e-6) << "the patcher's style";

    define(patcher, "Warm", "", 0.6, 0.7);
    set_style(box, "Warm");
    EXPECT_NEAR(red(box, "bgcolor"), 0.6, 1e-6) << "the box's style";

    set_red(box, "bgcolor", 0.1);
    EXPECT_TRUE(own(box, "bgcolor"));
    EXPECT_NEAR(red(box, "bgcolor"), 0.1, 1e-9) << "the box's own value";
}

TEST_F(StyleAttr, AParentIsFoundWithoutThePatcher)
{
    // Warm has no bgcolor and names Base, which so far is in the patcher's table alone. The parent
    // lookup misses it, so the read passes over 0.9 and arrives at the patcher's own style with
    // 0.3. Warm may be stored before its parent, since the parent is found by name when it is
    // needed.
    define(patcher, "Warm", "Base", -1, 0.7);
    define(patcher, "Base", "", 0.9, -1);  // only in the patcher's table
    define(patcher, "PatchStyle", "", 0.3, -1);
    set_style(patcher, "PatchStyle");
    set_style(box, "Warm");
    EXPECT_NEAR(red(box, "bgcolor"), 0.3, 1e-6) << "a patcher-only parent is not used";

    // Now the parent lookup succeeds, and 0.8 wins over the patcher's 0.3, because a style's
    // parents come before the patcher's style.
    define(nullptr, "Base", "", 0.8, -1);
    EXPECT_NEAR(red(box, "bgcolor"), 0.8, 1e-6) << "the library's Base is";
}

TEST_F(StyleAttr, AStyleMapReadsTheMappedKeyUntilSetAndKeepsTheClassGetter)
{
    // Warm defines elementcolor and no knobcolor, so 0.7 can arrive only through the map.
    define(patcher, "Warm", "", -1, 0.7);
    set_style(box, "Warm");
    EXPECT_NEAR(red(box, "knobcolor"), 0.7, 1e-6) << "knobcolor reads Warm's elementcolor";
    // The inherited value was not read through the class's getter, which would have returned the
    // box's own field.
    EXPECT_EQ(g_custom_gets, 0);
    set_red(box, "knobcolor", 0.2);
    EXPECT_TRUE(own(box, "knobcolor"));
    EXPECT_NEAR(red(box, "knobcolor"), 0.2, 1e-9);
    EXPECT_GT(g_custom_gets, 0) << "the class's own getter reads the own value";

    // The attribute that names the style is not itself a style attribute, nor is an ordinary one
    // such as patcher.
    EXPECT_EQ(object_attr_isstyleattr(box, gensym("knobcolor")), 1);
    EXPECT_EQ(object_attr_isstyleattr(box, gensym("style")), 0);
    EXPECT_EQ(object_attr_isstyleattr(box, gensym("patcher")), 0);
    // The map also works backwards, from the key in the style to the attribute that reads it.
    EXPECT_EQ(object_attr_attrname_forstylemap(box, gensym("elementcolor")), gensym("knobcolor"));
}

TEST_F(StyleAttr, SettingTheInheritedValueKeepsItInherited)
{
    long ac = 0;
    t_atom *inherited = nullptr;
    // These atoms are used for two writes, so they are freed after the second.
    ASSERT_EQ(object_attr_getvalueof(box, gensym("bgcolor"), &ac, &inherited), 0);
    object_attr_setvalueof(box, gensym("bgcolor"), ac, inherited);
    EXPECT_FALSE(own(box, "bgcolor")) << "the very colour it inherits";
    set_red(box, "bgcolor", 0.5);
    EXPECT_TRUE(own(box, "bgcolor"));
    // The same inherited colour as before, but now the box has an own value. The comparison that
    // drops an equal value applies only while there is none, so the flag stays set.
    object_attr_setvalueof(box, gensym("bgcolor"), ac, inherited);
    sysmem_freeptr(inherited);
    EXPECT_TRUE(own(box, "bgcolor")) << "an own value stays own";
}

TEST_F(StyleAttr, ChoosingAStyleGivesUpOwnValuesOnlyWhenItExists)
{
    set_red(box, "bgcolor", 0.5);
    // The name is accepted though no style has it yet. Own values are given up when a style is
    // found, so a mistyped name doesn't lose the 0.5.
    set_style(box, "Nowhere");
    EXPECT_TRUE(own(box, "bgcolor")) << "a name that finds nothing keeps own values";
    define(patcher, "Warm", "", 0.6, -1);
    set_style(box, "Warm");
    EXPECT_FALSE(own(box, "bgcolor"));
    EXPECT_NEAR(red(box, "bgcolor"), 0.6, 1e-6);
    EXPECT_EQ(object_attr_getsym(box, gensym("parentstyle")), gensym(""));

    t_object *fresh = new_box();
    // This box has no patcher, so clearing the style must work without one, and it must not mark
    // the style attribute as set.
    set_style(fresh, "");
    EXPECT_FALSE(own(fresh, "style")) << "clearing a style that is not set does nothing";
    object_free(fresh);
}

TEST_F(StyleAttr, PastingGivesOwnValuesExactlyWhereWarmDiffers)
{
    define(patcher, "Warm", "", 0.6, 0.7);
    set_style(box, "Warm");
    // The pasted bgcolor is off by 0.6004 - 0.6 = 0.0004, below the limit of 0.001, so the box
    // goes on inheriting. elementcolor differs by 0.5, and the map makes it an own value of
    // knobcolor.
    t_dictionary *pasted =
        dictionary_fromjson(R"({"name": "Warm", "default": {"bgcolor": [0.6004, 0, 0, 1], "elementcolor": [0.2, 0, 0, 1]}})");
    ASSERT_NE(pasted, nullptr);
    style_applydifferences(patcher, box, gensym("Warm"), pasted);
    object_free(pasted);
    EXPECT_FALSE(own(box, "bgcolor")) << "closer than 0.001: the same";
    EXPECT_TRUE(own(box, "knobcolor"));
    EXPECT_NEAR(red(box, "knobcolor"), 0.2, 1e-6);
    // Reading 0.6 and not 0.6004 shows that the pasted colour was dropped.
    EXPECT_NEAR(red(box, "bgcolor"), 0.6, 1e-6);
}

TEST_F(StyleAttr, AStyleChainInACircleEnds)
{
    // Base is its own parent, and Warm leads to it. Neither defines a colour, so the walk must
    // notice the circle and go on to the global style. If it didn't, the test would hang and not
    // fail.
    define(nullptr, "Base", "Base", -1, -1);
    define(patcher, "Warm", "Base", -1, -1);
    set_style(box, "Warm");
    EXPECT_NEAR(red(box, "bgcolor"), 74 / 255.0, 1e-9);
}

TEST_F(StyleAttr, ALegacyOnlyAliasIgnoresValuesOutsideAnOldPatcher)
{
    // The plain alias writes 0.25 to bgcolor itself, and both names then read it. The write
    // through oldbgcolor is ignored, so the value doesn't move to 0.75.
    set_red(box, "otherbgcolor", 0.25);
    EXPECT_NEAR(red(box, "bgcolor"), 0.25, 1e-9) << "a plain alias passes values on";
    EXPECT_NEAR(red(box, "oldbgcolor"), 0.25, 1e-9) << "and reads its target";
    set_red(box, "oldbgcolor", 0.75);
    EXPECT_NEAR(red(box, "bgcolor"), 0.25, 1e-9) << "no old patcher is being read";
}

TEST_F(StyleAttr, DumpstyleNamesTheStyleItsParentAndWhatItInherits)
{
    define(nullptr, "Base", "", 0.9, -1);
    define(patcher, "Warm", "Base", 0.6, -1);
    // The first dump has to write nothing, so that what is captured at the end comes from the
    // second dump alone.
    kivtest::SyslogCapture log;
    object_method(box, gensym("dumpstyle"));
    EXPECT_TRUE(log.lines().empty()) << "no style named: nothing";

    set_style(box, "Warm");
    object_method(box, gensym("dumpstyle"));
    // The lines are joined so that the expected text may run across them.
    std::string all;
    for (const std::string &line : log.lines())
        all += line;
    // rfind with position 0 can match at the start alone, so this checks how the dump begins.
    // bgcolor comes from Warm itself, hence the style value; knobcolor is in neither Warm nor
    // Base, hence inherited.
    EXPECT_EQ(all.rfind("style object Warm:\n parent style Base\nbgcolor: style value:\n", 0), 0u) << all;
    EXPECT_NE(all.find(" knobcolor: <inherited>\n"), std::string::npos) << all;
}

// A read remembers where it found its value; each change below moves the
// value after a first read, and the next read must see it.
TEST_F(StyleAttr, EveryChangeThatMovesAValueReachesTheNextRead)
{
    // The functions get the fixture as an argument, because patcher and box are made anew for
    // every case and must be looked up when the function runs. An empty before means that the
    // fixture is used as it is.
    struct Case {
        const char *what;
        std::function<void(StyleAttr &)> before;  // then a first read
        double first;
        std::function<void(StyleAttr &)> change;
        double expected;
    };
    const double global = 74 / 255.0;
    const Case cases[] = {
        {"a value given to the box's style", [](StyleAttr &t) { t.define(t.patcher, "Warm", "", -1, 0.7); set_style(t.box, "Warm"); },
         global,
         [](StyleAttr &t) { set_red(&style_lookup(t.patcher, gensym("Warm"))->ob, "bgcolor", 0.45); }, 0.45},
        {"a parent given to the box's style through its attribute",
         [](StyleAttr &t) {
             // Base is in the library from the start, but Warm doesn't name it, so the first read
             // ends at the global value. What changes is the link, not a table.
             t.define(t.patcher, "Warm", "", -1, 0.7);
             t.define(nullptr, "Base", "", 0.9, -1);
             set_style(t.box, "Warm");
         },
         global,
         [](StyleAttr &t) {
             object_attr_setsym(&style_lookup(t.patcher, gensym("Warm"))->ob, gensym("parentstyle"), gensym("Base"));
         },
         0.9},
        {"the box's style taken out of the patcher's table",
         [](StyleAttr &t) { t.define(t.patcher, "Warm", "", 0.6, -1); set_style(t.box, "Warm"); },
         0.6,
         [](StyleAttr &t) {
             // The pointer is fetched first, because after the removal the name finds nothing. The
             // style is then freed, so a read that still used the remembered place would touch
             // freed memory.
             t_style *s = style_lookup(t.patcher, gensym("Warm"));
             style_remove(t.patcher, gensym("Warm"), 0);
             object_free(&s->ob);
         },
         global},
        {"a library style its parent's name comes to find",
         [](StyleAttr &t) { t.define(t.patcher, "Warm", "Base", -1, -1); set_style(t.box, "Warm"); },
         global,
         [](StyleAttr &t) { t.define(nullptr, "Base", "", 0.8, -1); }, 0.8},
        {"a factory style stored straight into its table",
         [](StyleAttr &t) {
             // The box names a style that no table holds yet, so the first read gives the global
             // value. The style waits in pending until the change stores it with hashtab_store,
             // without going through style_store.
             t.pending = style_with(R"({"name": "FactoryOnly", "default": {"bgcolor": [0.35, 0, 0, 1]}})");
             set_style(t.box, "FactoryOnly");
         },
         global,
         [](StyleAttr &t) { hashtab_store(style_factorytab(), gensym("FactoryOnly"), std::exchange(t.pending, nullptr)); },
         0.35},
        {"the patcher's style chosen",
         [](StyleAttr &t) { t.define(t.patcher, "PatchStyle", "", 0.3, -1); },
         global,
         [](StyleAttr &t) { set_style(t.patcher, "PatchStyle"); }, 0.3},
        {"the patcher's own value",
         nullptr, global, [](StyleAttr &t) { set_red(t.patcher, "bgcolor", 0.15); }, 0.15},
        {"the global value", nullptr, global,
         [](StyleAttr &) {
             // This changes the global style, which all cases share. The reset at the end of the
             // loop takes it back.
             t_atom av[4];
             for (int i = 0; i < 4; ++i)
                 atom_setfloat(av + i, i == 0 ? 0.55 : 1);
             style_setdefaultvalue(gensym("bgcolor"), 4, av);
         },
         0.55},
        {"an own value given up", [](StyleAttr &t) { set_red(t.box, "bgcolor", 0.05); }, 0.05,
         [](StyleAttr &t) { object_attr_setinherited(t.box, gensym("bgcolor"), 1, 0); }, global},
        {"the box moved to another patcher",
         [](StyleAttr &t) {
             // The second patcher has a style of its own from the start, so moving the box is the
             // one thing that changes the result, from the global value to 0.65.
             t.other = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
             t.define(t.other, "PatchStyle", "", 0.65, -1);
             set_style(t.other, "PatchStyle");
         },
         global,
         [](StyleAttr &t) {
             reinterpret_cast<t_stylebox *>(t.box)->patcher = t.other;
             object_obex_store(t.box, gensym("#P"), t.other);
         },
         0.65},
    };
    // The test framework has already called SetUp once, so each round begins by taking the old
    // fixture down. The last round's fixture is left for the framework's own TearDown.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        if (c.before)
            c.before(*this);
        EXPECT_NEAR(red(box, "bgcolor"), c.first, 1e-6) << "before the change";
        // The second read is answered from what the first one remembered. It makes sure there is
        // something to go stale before the change is made.
        EXPECT_NEAR(red(box, "bgcolor"), c.first, 1e-6) << "read again, from what the first read found";
        c.change(*this);
        EXPECT_NEAR(red(box, "bgcolor"), c.expected, 1e-6) << "after the change";
        EXPECT_NEAR(red(box, "bgcolor"), c.expected, 1e-6) << "read again";
        // Storing the factory style passed its ownership to no one who would free it here, so it
        // is taken out of the table and then freed. The other cases find no entry and skip this.
        void *factory = nullptr;
        if (hashtab_lookup(style_factorytab(), gensym("FactoryOnly"), &factory) == 0) {
            hashtab_chuckkey(style_factorytab(), gensym("FactoryOnly"));
            object_free(static_cast<t_object *>(factory));
        }
        // Still set only if the case didn't hand the style over. std::exchange clears the member,
        // so the next round can't free it again.
        if (pending)
            object_free(&std::exchange(pending, nullptr)->ob);
        // The style leaves the table before its patcher is freed, since its key is made from the
        // patcher's address.
        if (other) {
            t_style *s = style_lookup(other, gensym("PatchStyle"));
            style_remove(other, gensym("PatchStyle"), 0);
            if (s)
                object_free(&s->ob);
            object_free(std::exchange(other, nullptr));
        }
        // Undoes a changed global value, so that the next case starts from 74/255.
        style_resetdefault();
    }
}

// A box freed and another made, very likely at the same address: the new
// box reads its own chain, not what the freed one found.
TEST_F(StyleAttr, ANewBoxDoesNotReadWhatAFreedOneFound)
{
    define(patcher, "Warm", "", 0.6, -1);
    // Reuse of an address is likely but not certain, so the pair is made eight times.
    for (int i = 0; i < 8; ++i) {
        t_object *styled = new_box();
        reinterpret_cast<t_stylebox *>(styled)->patcher = patcher;
        object_obex_store(styled, gensym("#P"), patcher);
        set_style(styled, "Warm");
        EXPECT_NEAR(red(styled, "bgcolor"), 0.6, 1e-6);
        object_free(styled);
        // Made without an inheritance table: making it changes no style.
        t_object *plain = static_cast<t_object *>(object_alloc(stylebox_class()));
        reinterpret_cast<t_stylebox *>(plain)->patcher = patcher;
        object_obex_store(plain, gensym("#P"), patcher);
        // The plain box names no style and its patcher has none chosen, so the global value is
        // due. Reading 0.6 would mean that the freed box's remembered place was used.
        EXPECT_NEAR(red(plain, "bgcolor"), 74 / 255.0, 1e-9) << "round " << i;
        object_free(plain);
    }
}

}  // namespace
