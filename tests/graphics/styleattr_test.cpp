// Style attributes: a read walks own value -> named style -> its parents
// (found without a patcher) -> the patcher's style -> the global style; a
// write keeps an own value only when it differs; choosing a style gives up
// own values; a custom getter kept aside still serves; pasted differences.
#include <gtest/gtest.h>

#include <string>

#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/json.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "tests/support/syslog_capture.h"

namespace {

struct t_stylebox {
    t_object ob;
    t_object *patcher;
    double bgcolor[4];
    double knobcolor[4];
};

long g_custom_gets = 0;

// A class's own getter, which a style attribute must keep calling.
t_kiv_err knob_get(t_stylebox *x, t_object *, long *ac, t_atom **av)
{
    ++g_custom_gets;
    char alloc = 0;
    atom_alloc_array(4, ac, av, &alloc);
    for (int i = 0; i < 4; ++i)
        atom_setfloat(*av + i, x->knobcolor[i]);
    return 0;
}

t_kivclass *stylebox_class()
{
    static t_kivclass *c = [] {
        using B = classbuild<t_stylebox>;
        auto b = B::make<nullptr, nullptr>("styleattrbox");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr,
                                         offsetof(t_stylebox, patcher)));
        class_addattr(k, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(t_stylebox, bgcolor)));
        class_addattr(k, attr_offset_array_new("knobcolor", gensym("float64"), 4, 0, B::getter<knob_get>(),
                                               nullptr, 0, offsetof(t_stylebox, knobcolor)));
        class_attr_setstyle(k, "bgcolor");
        class_attr_setstyle(k, "knobcolor");
        class_attr_stylemap(k, "knobcolor", "elementcolor");
        class_attr_style_alias(k, "bgcolor", "oldbgcolor", 1);
        class_attr_addattr_parse(k, "oldbgcolor", "setlegacyonly", gensym("long"), 0, "1");
        class_attr_style_alias(k, "bgcolor", "otherbgcolor", 1);
        b.registerclass("nobox");
        // Box classes list their style attributes when registered; this
        // test class lists them itself.
        auto *names = hashtab_new(0);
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
    auto *x = static_cast<t_object *>(object_alloc(stylebox_class()));
    object_style_init(x);
    return x;
}

double red(t_object *x, const char *attr)
{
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

void set_red(t_object *x, const char *attr, double r)
{
    t_atom av[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, i == 0 ? r : i == 3 ? 1 : 0);
    object_attr_setvalueof(x, gensym(attr), 4, av);
}

void set_style(t_object *x, const char *name) { object_attr_setsym(x, gensym("style"), gensym(name)); }

bool own(t_object *x, const char *attr) { return (inheritab_getflags(x, gensym(attr)) & 1) != 0; }

t_style *style_with(const char *json)
{
    t_dictionary *d = dictionary_fromjson(json);
    t_style *s = d ? style_fromdictionary(d) : nullptr;
    if (d)
        object_free(d);
    return s;
}

class StyleAttr : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(stylebox_class(), nullptr);
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher, nullptr);
        box = new_box();
        ASSERT_NE(box, nullptr);
        reinterpret_cast<t_stylebox *>(box)->patcher = patcher;
        object_obex_store(box, gensym("#P"), patcher);
        g_custom_gets = 0;
    }
    void TearDown() override
    {
        for (const char *name : {"Warm", "Base", "PatchStyle"}) {
            t_style *s = style_lookup(patcher, gensym(name));
            style_remove(patcher, gensym(name), 0);
            if (s && s != style_lookup(nullptr, gensym(name)))
                object_free(&s->ob);
        }
        if (t_style *lib = style_lookup(nullptr, gensym("Base"))) {
            style_remove(nullptr, gensym("Base"), 0);
            object_free(&lib->ob);
        }
        object_free(box);
        object_free(patcher);
    }
    // A patcher style with bgcolor and elementcolor reds, and a parent.
    void define(t_object *context, const char *name, const char *parent, double bg, double element)
    {
        std::string json = std::string(R"({"name": ")") + name + R"(", "parentstyle": ")" + parent +
                           R"(", "default": {)";
        bool first = true;
        if (bg >= 0) {
            json += R"("bgcolor": [)" + std::to_string(bg) + ", 0, 0, 1]";
            first = false;
        }
        if (element >= 0)
            json += std::string(first ? "" : ", ") + R"("elementcolor": [)" + std::to_string(element) + ", 0, 0, 1]";
        json += "}}";
        t_style *s = style_with(json.c_str());
        ASSERT_NE(s, nullptr) << json;
        style_store(context, gensym(name), s);
    }
    t_object *patcher = nullptr;
    t_object *box = nullptr;
};

TEST_F(StyleAttr, ReadsWalkOwnStyleParentsPatcherGlobal)
{
    const double global_bg = 74 / 255.0;
    EXPECT_NEAR(red(box, "bgcolor"), global_bg, 1e-9) << "nothing set: the global style";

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
    define(patcher, "Warm", "Base", -1, 0.7);
    define(patcher, "Base", "", 0.9, -1);  // only in the patcher's table
    define(patcher, "PatchStyle", "", 0.3, -1);
    set_style(patcher, "PatchStyle");
    set_style(box, "Warm");
    EXPECT_NEAR(red(box, "bgcolor"), 0.3, 1e-6) << "a patcher-only parent is not used";

    define(nullptr, "Base", "", 0.8, -1);
    EXPECT_NEAR(red(box, "bgcolor"), 0.8, 1e-6) << "the library's Base is";
}

TEST_F(StyleAttr, AStyleMapReadsTheMappedKeyUntilSetAndKeepsTheClassGetter)
{
    define(patcher, "Warm", "", -1, 0.7);
    set_style(box, "Warm");
    EXPECT_NEAR(red(box, "knobcolor"), 0.7, 1e-6) << "knobcolor reads Warm's elementcolor";
    EXPECT_EQ(g_custom_gets, 0);
    set_red(box, "knobcolor", 0.2);
    EXPECT_TRUE(own(box, "knobcolor"));
    EXPECT_NEAR(red(box, "knobcolor"), 0.2, 1e-9);
    EXPECT_GT(g_custom_gets, 0) << "the class's own getter reads the own value";

    EXPECT_EQ(object_attr_isstyleattr(box, gensym("knobcolor")), 1);
    EXPECT_EQ(object_attr_isstyleattr(box, gensym("style")), 0);
    EXPECT_EQ(object_attr_isstyleattr(box, gensym("patcher")), 0);
    EXPECT_EQ(object_attr_attrname_forstylemap(box, gensym("elementcolor")), gensym("knobcolor"));
}

TEST_F(StyleAttr, SettingTheInheritedValueKeepsItInherited)
{
    long ac = 0;
    t_atom *inherited = nullptr;
    ASSERT_EQ(object_attr_getvalueof(box, gensym("bgcolor"), &ac, &inherited), 0);
    object_attr_setvalueof(box, gensym("bgcolor"), ac, inherited);
    EXPECT_FALSE(own(box, "bgcolor")) << "the very colour it inherits";
    set_red(box, "bgcolor", 0.5);
    EXPECT_TRUE(own(box, "bgcolor"));
    object_attr_setvalueof(box, gensym("bgcolor"), ac, inherited);
    sysmem_freeptr(inherited);
    EXPECT_TRUE(own(box, "bgcolor")) << "an own value stays own";
}

TEST_F(StyleAttr, ChoosingAStyleGivesUpOwnValuesOnlyWhenItExists)
{
    set_red(box, "bgcolor", 0.5);
    set_style(box, "Nowhere");
    EXPECT_TRUE(own(box, "bgcolor")) << "a name that finds nothing keeps own values";
    define(patcher, "Warm", "", 0.6, -1);
    set_style(box, "Warm");
    EXPECT_FALSE(own(box, "bgcolor"));
    EXPECT_NEAR(red(box, "bgcolor"), 0.6, 1e-6);
    EXPECT_EQ(object_attr_getsym(box, gensym("parentstyle")), gensym(""));

    t_object *fresh = new_box();
    set_style(fresh, "");
    EXPECT_FALSE(own(fresh, "style")) << "clearing a style that is not set does nothing";
    object_free(fresh);
}

TEST_F(StyleAttr, PastingGivesOwnValuesExactlyWhereWarmDiffers)
{
    define(patcher, "Warm", "", 0.6, 0.7);
    set_style(box, "Warm");
    t_dictionary *pasted =
        dictionary_fromjson(R"({"name": "Warm", "default": {"bgcolor": [0.6004, 0, 0, 1], "elementcolor": [0.2, 0, 0, 1]}})");
    ASSERT_NE(pasted, nullptr);
    style_applydifferences(patcher, box, gensym("Warm"), pasted);
    object_free(pasted);
    EXPECT_FALSE(own(box, "bgcolor")) << "closer than 0.001: the same";
    EXPECT_TRUE(own(box, "knobcolor"));
    EXPECT_NEAR(red(box, "knobcolor"), 0.2, 1e-6);
    EXPECT_NEAR(red(box, "bgcolor"), 0.6, 1e-6);
}

TEST_F(StyleAttr, AStyleChainInACircleEnds)
{
    define(nullptr, "Base", "Base", -1, -1);
    define(patcher, "Warm", "Base", -1, -1);
    set_style(box, "Warm");
    EXPECT_NEAR(red(box, "bgcolor"), 74 / 255.0, 1e-9);
}

TEST_F(StyleAttr, ALegacyOnlyAliasIgnoresValuesOutsideAnOldPatcher)
{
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
    kivtest::SyslogCapture log;
    object_method(box, gensym("dumpstyle"));
    EXPECT_TRUE(log.lines().empty()) << "no style named: nothing";

    set_style(box, "Warm");
    object_method(box, gensym("dumpstyle"));
    std::string all;
    for (const std::string &line : log.lines())
        all += line;
    EXPECT_EQ(all.rfind("style object Warm:\n parent style Base\nbgcolor: style value:\n", 0), 0u) << all;
    EXPECT_NE(all.find(" knobcolor: <inherited>\n"), std::string::npos) << all;
}

}  // namespace
