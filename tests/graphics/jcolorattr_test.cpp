// Colour attributes: the setter's argument counts, its hand-over to the
// theme colours and to a styled attribute an "alias" names, the getter's
// storage rules, and the older 0..255 attributes feeding newer ones.
#include <gtest/gtest.h>

#include <cstddef>

#include "graphics/draw/jcolorattr.h"
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/sysmem.h"

namespace {

// Declares a box class with five four-double colour attributes that share one getter but are wired
// differently, and checks where a value written to each ends up. A write may be taken by the
// theme-colour hook, passed on to the attribute an alias names, or stored in the struct's own
// field. The fixture links a box to a patcher and gives the tests set(), which writes through the
// normal attribute call. A last test, apart from the box, covers the drawing context a patcher
// view holds.
struct t_colourbox {
    t_object ob;
    double color[4];    // plain colour attribute
    double bgcolor[4];  // styled
    double tint[4];     // "alias" bgcolor
    double rgb[4];      // 0..255, "stylealias" color
    double oldrgb[4];   // 0..255, "stylealias" attrname: stores itself
};

using B = classbuild<t_colourbox>;

// The shared accessors find the field through the offset registered here, so one getter can serve
// all the attributes and only the setter varies.
void colour_attr(t_kivclass *k, const char *name, long offset, method set)
{
    class_addattr(k, attr_offset_array_new(name, gensym("float64"), 4, 0, B::getter<jgraphics_attr_getrgba>(), set,
                                           0, offset));
}

t_kivclass *colourbox_class()
{
    static t_kivclass *c = [] {
        auto b = B::make<nullptr, nullptr>("colourattrtestbox");
        t_kivclass *k = b.klass();
        // This setter stores components as they are given. The alias setter below expects 0..255
        // integers and scales them first.
        method rgba = B::setter<jgraphics_attr_setrgba>();
        method alias = B::setter<jgraphics_attr_setrgb_alias>();
        colour_attr(k, "color", offsetof(t_colourbox, color), rgba);
        colour_attr(k, "bgcolor", offsetof(t_colourbox, bgcolor), rgba);
        // Follows the line that adds "bgcolor", since it marks an attribute by name. Of the five,
        // only this one is styled.
        class_attr_setstyle(k, "bgcolor");
        colour_attr(k, "tint", offsetof(t_colourbox, tint), rgba);
        // The alias names the styled attribute, so writes to "tint" are handed on to it.
        class_attr_addattr_parse(k, "tint", "alias", gensym("symbol"), 0, "bgcolor");
        colour_attr(k, "rgb", offsetof(t_colourbox, rgb), alias);
        class_attr_addattr_parse(k, "rgb", "stylealias", gensym("symbol"), 0, "color");
        colour_attr(k, "oldrgb", offsetof(t_colourbox, oldrgb), alias);
        class_attr_addattr_parse(k, "oldrgb", "stylealias", gensym("symbol"), 0, "attrname");
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

struct Rgba {
    double r, g, b, a;
};

// Checks the components one by one with the same label, so a failure shows both the value and the
// place it was read from.
void expect_rgba(const double *c, Rgba want, const char *what)
{
    EXPECT_NEAR(c[0], want.r, 1e-6) << what;
    EXPECT_NEAR(c[1], want.g, 1e-6) << what;
    EXPECT_NEAR(c[2], want.b, 1e-6) << what;
    EXPECT_NEAR(c[3], want.a, 1e-6) << what;
}

class ColourAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher, nullptr);
        box = reinterpret_cast<t_colourbox *>(object_alloc(colourbox_class()));
        object_style_init(&box->ob);
        object_obex_store(&box->ob, gensym("#P"), patcher);
    }
    void TearDown() override
    {
        object_free(box);
        object_free(patcher);
    }
    // The array holds eight atoms and the count is not checked, so a caller may pass at most eight
    // values. The longest list used here has five.
    t_kiv_err set(const char *name, std::initializer_list<double> values)
    {
        t_atom av[8];
        long ac = 0;
        for (double v : values)
            atom_setfloat(av + ac++, v);
        return object_attr_setvalueof(box, gensym(name), ac, av);
    }
    t_object *patcher = nullptr;
    t_colourbox *box = nullptr;
};

TEST_F(ColourAttributes, ArgumentCountFillsInBlackAndFullAlphaWithoutClamping)
{
    // Missing colour components become 0 and a missing alpha 1, so an empty list means opaque
    // black. A fifth value is dropped, and values outside 0..1 are kept as they are.
    const struct {
        std::initializer_list<double> given;
        Rgba stored;
    } cases[] = {
        {{}, {0, 0, 0, 1}},
        {{0.2}, {0.2, 0, 0, 1}},
        {{0.2, 0.4}, {0.2, 0.4, 0, 1}},
        {{0.2, 0.4, 0.6}, {0.2, 0.4, 0.6, 1}},
        {{0.2, 0.4, 0.6, 0.5}, {0.2, 0.4, 0.6, 0.5}},
        {{1.5, -0.5, 2, 3, 0.7}, {1.5, -0.5, 2, 3}},
    };
    for (const auto &c : cases) {
        // The filler 9.0 makes a component the setter skipped stand out from one it set to 0.
        std::fill(box->color, box->color + 4, 9.0);
        EXPECT_EQ(set("color", c.given), 0);
        expect_rgba(box->color, c.stored, "stored");
        t_jrgba read{7, 7, 7, 7};
        ASSERT_EQ(object_attr_getjrgba(&box->ob, gensym("color"), &read), 0);
        const double back[4] = {read.red, read.green, read.blue, read.alpha};
        expect_rgba(back, c.stored, "read back");
    }
    // Reading an unknown attribute fails and leaves the caller's colour as it was.
    t_jrgba untouched{7, 7, 7, 7};
    EXPECT_NE(object_attr_getjrgba(&box->ob, gensym("nosuchcolour"), &untouched), 0);
    EXPECT_EQ(untouched.red, 7);
}

TEST_F(ColourAttributes, GetterUsesCallerStorageOnlyWhenItHoldsFour)
{
    set("color", {0.1, 0.2, 0.3, 0.4});
    // The getter is called directly with the attribute object, because the test has to control the
    // count and the pointer passed in.
    t_object *attr = object_attr_get(box, gensym("color"));
    t_atom four[4], two[2];
    long ac = 4;
    t_atom *av = four;
    ASSERT_EQ(jgraphics_attr_getrgba(&box->ob, attr, &ac, &av), 0);
    EXPECT_EQ(av, four);
    EXPECT_EQ(ac, 4);
    EXPECT_NEAR(atom_getfloat(four + 3), 0.4, 1e-9);
    ac = 2;
    av = two;
    EXPECT_EQ(jgraphics_attr_getrgba(&box->ob, attr, &ac, &av), -1) << "two atoms cannot hold a colour";
    // A zero count and a null pointer ask the getter to allocate. It returns four atoms, which the
    // caller frees.
    ac = 0;
    av = nullptr;
    ASSERT_EQ(jgraphics_attr_getrgba(&box->ob, attr, &ac, &av), 0);
    EXPECT_EQ(ac, 4);
    EXPECT_NEAR(atom_getfloat(av + 2), 0.3, 1e-9);
    sysmem_freeptr(av);
    ac = 0;
    av = nullptr;
    // Without an attribute the getter fails, as there is no offset to read from, while the setter
    // below still reports success.
    EXPECT_EQ(jgraphics_attr_getrgba(&box->ob, nullptr, &ac, &av), -1);
    EXPECT_EQ(jgraphics_attr_setrgba(&box->ob, nullptr, 0, nullptr), 0) << "no offset: nothing stored";
}

TEST_F(ColourAttributes, AnAliasOfAStyledAttributeSetsThatAttribute)
{
    std::fill(box->tint, box->tint + 4, 9.0);
    EXPECT_EQ(set("tint", {1, 0, 0}), 0);
    t_jrgba styled{};
    ASSERT_EQ(object_attr_getjrgba(&box->ob, gensym("bgcolor"), &styled), 0);
    // The alpha of 1 was not in the three values written; it was filled in on the way to the
    // styled attribute.
    const double got[4] = {styled.red, styled.green, styled.blue, styled.alpha};
    expect_rgba(got, {1, 0, 0, 1}, "the styled attribute took it");
    expect_rgba(box->tint, {9, 9, 9, 9}, "the alias stores nothing of its own");
}

TEST_F(ColourAttributes, ThemeColoursTakeWhatTheyWantFirst)
{
    // Static so that the lambda can write to it without a capture, as only a captureless lambda
    // converts to a plain function pointer. It is reset by hand because it keeps its value between
    // runs of the test.
    static t_symbol *taken = nullptr;
    taken = nullptr;
    auto symbols_only = [](t_object *, t_symbol *name, long ac, t_atom *av) -> long {
        if (ac != 1 || atom_gettype(av) != A_SYM)
            return 0;
        taken = name;
        return 1;
    };
    // Installing a hook returns the one before it. The hook is shared by the whole process, so the
    // last line puts the earlier one back for the tests that follow.
    t_jgraphics_dynamiccolor_fn before = jgraphics_attr_set_dynamiccolor_hook(symbols_only);
    std::fill(box->color, box->color + 4, 9.0);
    t_atom id;
    atom_setsym(&id, gensym("live_control_fg"));
    EXPECT_EQ(object_attr_setvalueof(box, gensym("color"), 1, &id), 0);
    EXPECT_EQ(taken, gensym("color"));
    expect_rgba(box->color, {9, 9, 9, 9}, "taken: nothing stored");
    set("color", {0.5, 0.5});
    expect_rgba(box->color, {0.5, 0.5, 0, 1}, "numbers are declined and stored");
    jgraphics_attr_set_dynamiccolor_hook(before);
}

TEST_F(ColourAttributes, OlderIntegerColoursAreScaledClampedAndForwarded)
{
    // Components are cut to integers, held in 0..255 and divided by 255: 300 gives 1, -5 gives 0
    // and 12.9 gives 12/255. The alpha is stored as 1 even when 0.2 is given.
    const struct {
        std::initializer_list<double> given;
        Rgba stored;
    } cases[] = {
        {{255, 128}, {1, 128 / 255.0, 0, 1}},
        {{300, -5, 64}, {1, 0, 64 / 255.0, 1}},
        {{}, {0, 0, 0, 1}},
        {{12.9, 0, 0, 0.2}, {12 / 255.0, 0, 0, 1}},
    };
    // Each list goes through both older attributes, one forwarding to "color" and one keeping the
    // value, and the result must be the same.
    for (const auto &c : cases) {
        std::fill(box->rgb, box->rgb + 4, 9.0);
        EXPECT_EQ(set("rgb", c.given), 0);
        expect_rgba(box->color, c.stored, "forwarded to the stylealias");
        expect_rgba(box->rgb, {9, 9, 9, 9}, "the older attribute keeps nothing");
        EXPECT_EQ(set("oldrgb", c.given), 0);
        expect_rgba(box->oldrgb, c.stored, "\"attrname\" stores in place");
    }
}

TEST(ViewGraphics, AViewHasAContextOnlyWhilePainting)
{
    t_object *view = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    // The small surface is there only because a context needs something to draw on; nothing is
    // painted.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
    t_jgraphics *g = jgraphics_create(s);
    EXPECT_EQ(patcherview_get_jgraphics(view), nullptr);
    patcherview_set_jgraphics(view, g);
    EXPECT_EQ(patcherview_get_jgraphics(view), g);
    EXPECT_EQ(patcherview_get_jgraphics(nullptr), nullptr);
    // The view is cleared before the context is destroyed, so it never hands out a context that is
    // gone.
    patcherview_set_jgraphics(view, nullptr);
    EXPECT_EQ(patcherview_get_jgraphics(view), nullptr);
    // The context goes before the surface it was created on.
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
    object_free(view);
}

}  // namespace
