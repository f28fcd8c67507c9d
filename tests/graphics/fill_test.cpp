// Fills: decoding and encoding fill dictionaries, angle and end points, the
// colour at a position, a box's fill inherited from the global style and
// made its own by an entry, the older "bgcolor", and the flattened saved
// keys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "graphics/style/fill.h"
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/boxcolor.h"
#include "kiv/json.h"
#include "kiv/sysmem.h"

namespace {

// Declares a box class with one four-double colour attribute marked as both style and fill, and
// uses it to check how fills are decoded, resolved and saved. The FillSpec tests work on plain
// t_fillspec values and dictionaries, with no box involved. The Fills fixture makes a patcher and
// a box linked to it, so that a fill the box lacks can be found through the patcher, and spec()
// reads the resolved fill again after each change. The class is built once on first use, and boxes
// are freed before the patcher they refer to.
struct t_fillbox {
    t_object ob;
    double bgfillcolor[4];
};

t_kivclass *fillbox_class()
{
    // The lambda runs on the first call only, so the class is registered once however many boxes
    // the tests make.
    static t_kivclass *c = [] {
        auto b = classbuild<t_fillbox>::make<nullptr, nullptr>("filltestbox");
        t_kivclass *k = b.klass();
        class_addattr(k, attr_offset_array_new("bgfillcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(t_fillbox, bgfillcolor)));
        class_attr_setstyle(k, "bgfillcolor");
        // No entry attribute is added by hand here, yet the tests use suffixed names such as
        // "bgfillcolor_angle" and "bgfillcolor_dictionary". They rest on the attribute being
        // marked as a style and a fill, so both marks have to stay.
        class_attr_setfill(k, "bgfillcolor", 0);
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

// A box reads what it does not hold from its patcher's chain, which ends
// in the global style.
t_object *new_box(t_object *patcher)
{
    auto *x = static_cast<t_object *>(object_alloc(fillbox_class()));
    object_style_init(x);
    // Several boxes may hold the same patcher under this key. The fixture frees the patcher once,
    // after them.
    object_obex_store(x, gensym("#P"), patcher);
    return x;
}

// The caller owns the dictionary and frees it with object_free. A parse failure is recorded with
// the offending text, but the test goes on with the null result.
t_dictionary *json(const char *text)
{
    t_dictionary *d = dictionary_fromjson(text);
    EXPECT_NE(d, nullptr) << text;
    return d;
}

class Fills : public ::testing::Test {
protected:
    void SetUp() override
    {
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use both
        // pointers unchecked.
        ASSERT_NE(patcher, nullptr);
        box = new_box(patcher);
    }
    void TearDown() override
    {
        object_free(box);
        object_free(patcher);
    }
    t_fillspec spec() const
    {
        // A new zeroed struct on each call, so no field can carry over from an earlier read.
        t_fillspec f{};
        EXPECT_EQ(object_attr_getfillspec(box, gensym("bgfillcolor"), &f), 0);
        return f;
    }
    t_object *patcher = nullptr;
    t_object *box = nullptr;
};

// The default tolerance is far below one 8-bit step (1/255, about 0.0039), so a colour that is off
// by a single step fails.
void expect_colour(const t_jrgba &c, double r, double g, double b, double a, double tol = 1e-6)
{
    EXPECT_NEAR(c.red, r, tol);
    EXPECT_NEAR(c.green, g, tol);
    EXPECT_NEAR(c.blue, b, tol);
    EXPECT_NEAR(c.alpha, a, tol);
}

TEST(FillSpec, AnglesAndPointsAreInverse)
{
    struct Case {
        double x1, y1, x2, y2, angle;
    };
    // The cases fix the sense of the angle: y 0.05 to 0.95 is 270, the reverse is 90, and left to
    // right is 0. Only the direction counts, since the horizontal pair spans the full width while
    // the vertical ones stop 0.05 short.
    for (const Case &c : {Case{0.5, 0.05, 0.5, 0.95, 270}, Case{0, 0.5, 1, 0.5, 0}, Case{0.5, 0.95, 0.5, 0.05, 90}}) {
        double out = -1;
        // The angle comes back both as the result and through the pointer. Starting out at -1
        // makes a missing write visible, and the loop further down passes null for the pointer.
        EXPECT_NEAR(fillspec_anglefrompoints(&out, c.x1, c.y1, c.x2, c.y2), c.angle, 1e-9);
        EXPECT_NEAR(out, c.angle, 1e-9);
    }
    t_pt p1{}, p2{};
    fillspec_pointsfromangle(&p1, &p2, 270);
    EXPECT_NEAR(p1.x, 0.5, 1e-9);
    EXPECT_NEAR(p1.y, 0.05, 1e-9);
    EXPECT_NEAR(p2.x, 0.5, 1e-9);
    EXPECT_NEAR(p2.y, 0.95, 1e-9);
    // Going to points and back must give the same angle within 0..360, so 0 may not return as 360,
    // nor 300 as -60.
    for (double a : {0.0, 45.0, 123.0, 300.0}) {
        fillspec_pointsfromangle(&p1, &p2, a);
        EXPECT_NEAR(fillspec_anglefrompoints(nullptr, p1.x, p1.y, p2.x, p2.y), a, 1e-9);
    }
}

TEST(FillSpec, DecodingDefaultsAndEncodingBack)
{
    t_dictionary *empty = json("{}");
    t_fillspec f{};
    // The struct starts zeroed, so the angle of 270, the proportion of 0.5 and the opaque alpha
    // can only come from the decoder's defaults.
    fillspec_fromdictionary(empty, &f);
    EXPECT_EQ(f.type, 0);
    EXPECT_EQ(f.angle, 270);
    EXPECT_EQ(f.proportion, 0.5);
    expect_colour(f.color1, 0, 0, 0, 1);
    object_free(empty);

    // The integer type the "bgcolor" setter writes counts as missing: solid.
    t_dictionary *d = json(R"({"type": 0, "color": [1, 0.5], "pt1": [0, 0.5], "pt2": [1, 0.5]})");
    // The struct still holds the first decoding, including angle 270. The two-component colour [1,
    // 0.5] is completed with blue 0 and alpha 1.
    fillspec_fromdictionary(d, &f);
    EXPECT_EQ(f.type, 0);
    expect_colour(f.color, 1, 0.5, 0, 1);
    EXPECT_EQ(f.explicitpoints, 1);
    // The angle is derived from the given points: (0, 0.5) to (1, 0.5) runs left to right, which
    // is 0.
    EXPECT_NEAR(f.angle, 0, 1e-9);
    object_free(d);

    f.type = 1;
    t_dictionary *out = dictionary_new();
    // Type 1 surviving the round trip shows that the encoder writes the type in a form the decoder
    // accepts, unlike the integer in the JSON above.
    fillspec_setdictionary(&f, out);
    t_fillspec back{};
    fillspec_fromdictionary(out, &back);
    EXPECT_EQ(back.type, 1);
    EXPECT_EQ(back.explicitpoints, 1);
    expect_colour(back.color, 1, 0.5, 0, 1);
    object_free(out);
}

TEST(FillSpec, ColourAtAPosition)
{
    t_fillspec f{};
    f.type = 0;
    f.color = t_jrgba{0.2, 0.4, 0.6, 1};
    t_jrgba c{};
    // A solid fill gives the same colour wherever it is asked. The gradient colours are still zero
    // here, so reading them by mistake would give transparent black.
    fillspec_getfillcolor_atposition(&f, 0.7, &c);
    expect_colour(c, 0.2, 0.4, 0.6, 1);

    f.type = 1;
    f.color1 = t_jrgba{1, 0, 0, 1};
    f.color2 = t_jrgba{0, 0, 1, 1};
    fillspec_pointsfromangle(&f.pt1, &f.pt2, 270);
    fillspec_getfillcolor_atposition(&f, 0, &c);
    expect_colour(c, 1, 0, 0, 1);
    fillspec_getfillcolor_atposition(&f, 1, &c);
    expect_colour(c, 0, 0, 1, 1);
    fillspec_getfillcolor_atposition(&f, 0.5, &c);
    // Halfway from red to blue both components are 0.5. The tolerance is one 8-bit step, so a
    // result rounded to bytes, such as 127/255 (0.498) or 128/255 (0.502), passes.
    EXPECT_NEAR(c.red, 0.5, 1.0 / 255);
    EXPECT_NEAR(c.blue, 0.5, 1.0 / 255);
}

TEST_F(Fills, ABoxWithoutItsOwnFillReadsTheGlobalGradient)
{
    const t_fillspec f = spec();
    EXPECT_EQ(f.type, 1);
    expect_colour(f.color1, 96 / 255.0, 98 / 255.0, 102 / 255.0, 1);
    expect_colour(f.color2, 74 / 255.0, 79 / 255.0, 77 / 255.0, 1);
    // The solid colour of the global style equals its second gradient colour.
    expect_colour(f.color, 74 / 255.0, 79 / 255.0, 77 / 255.0, 1);
    EXPECT_EQ(f.angle, 270);
    // 0.39 differs from the decoder's own default of 0.5, so the value must have come from the
    // style and not from an empty dictionary.
    EXPECT_NEAR(f.proportion, 0.39, 1e-9);
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgfillcolor")), 1);
    EXPECT_EQ(object_attr_isstyleattr(box, gensym("bgfillcolor_dictionary")), 1);
}

TEST_F(Fills, SettingAnEntryMakesAnOwnCopyAndLeavesTheStyleAlone)
{
    // Writing one entry first gives the box a copy of the whole inherited fill and then changes
    // the angle in that copy.
    object_attr_setfloat(box, gensym("bgfillcolor_angle"), 90);
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgfillcolor")), 0);
    EXPECT_NEAR(spec().angle, 90, 1e-9);
    EXPECT_EQ(spec().type, 1) << "the rest of the inherited gradient came along";
    EXPECT_NEAR(object_attr_getfloat(box, gensym("bgfillcolor_angle")), 90, 1e-6);

    // A second box under the same patcher reads the shared gradient. Had the write above gone
    // through to it, this box would read 90.
    t_object *other = new_box(patcher);
    t_fillspec g{};
    ASSERT_EQ(object_attr_getfillspec(other, gensym("bgfillcolor"), &g), 0);
    EXPECT_EQ(g.angle, 270) << "the global style's gradient is unchanged";
    object_free(other);
}

TEST_F(Fills, ColourValuesMakeASolidFill)
{
    t_atom av[4];
    t_jrgba red{1, 0, 0, 1};
    jrgba_to_atoms(&red, av);
    // The class declares no "bgcolor". The name is still accepted, and its four values turn the
    // fill solid.
    object_attr_setvalueof(box, gensym("bgcolor"), 4, av);
    t_fillspec f = spec();
    EXPECT_EQ(f.type, 0);
    expect_colour(f.color, 1, 0, 0, 1);
    long ac = 0;
    t_atom *got = nullptr;
    ASSERT_EQ(object_attr_getvalueof(box, gensym("bgcolor"), &ac, &got), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(got), 1);
    // With a zero count and a null pointer the getter allocates the atoms, and the caller has to
    // free them.
    sysmem_freeptr(got);

    // Colour atoms on a box with no fill of its own start from the default
    // gradient: "type" becomes "color".
    t_object *fresh = new_box(patcher);
    t_jrgba blue{0, 0, 1, 1};
    jrgba_to_atoms(&blue, av);
    object_attr_setvalueof(fresh, gensym("bgfillcolor"), 4, av);
    t_fillspec g{};
    ASSERT_EQ(object_attr_getfillspec(fresh, gensym("bgfillcolor"), &g), 0);
    EXPECT_EQ(g.type, 0);
    expect_colour(g.color, 0, 0, 1, 1);
    // The other gradient entries stay in the box's own copy when the type becomes solid, here the
    // proportion from the global style.
    EXPECT_NEAR(g.proportion, 0.39, 1e-9);
    object_free(fresh);
}

TEST_F(Fills, SavedAsFlatKeysWithoutDynamicColourAndReadBackOnlyKnownKeys)
{
    t_dictionary *fill = json(R"({"type": "gradient", "color1": [1, 0, 0, 1], "angle": 45, "dynamiccolor": "x"})");
    t_dictionary *saved = dictionary_new();
    // Each entry is saved under the attribute's name, an underscore and the entry's name, so
    // "angle" becomes "bgfillcolor_angle".
    fill_appendtodictionary(fill, gensym("bgfillcolor"), saved);
    EXPECT_TRUE(dictionary_hasentry(saved, gensym("bgfillcolor_type")));
    EXPECT_TRUE(dictionary_hasentry(saved, gensym("bgfillcolor_color1")));
    EXPECT_TRUE(dictionary_hasentry(saved, gensym("bgfillcolor_angle")));
    EXPECT_FALSE(dictionary_hasentry(saved, gensym("bgfillcolor_dynamiccolor")));
    object_free(fill);

    dictionary_appendfloat(saved, gensym("bgfillcolor_nosuchentry"), 3);
    // Reading back strips the prefix again and drops entries it does not know. The saved
    // dictionary is freed right after, so the box must not depend on it.
    fill_fromdictionary(box, gensym("bgfillcolor"), saved, 0);
    object_free(saved);
    EXPECT_EQ(object_attr_getinherited(box, gensym("bgfillcolor")), 0);
    const t_fillspec f = spec();
    EXPECT_NEAR(f.angle, 45, 1e-9);
    expect_colour(f.color1, 1, 0, 0, 1);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(box, gensym("bgfillcolor_dictionary"), &ac, &av), 0);
    auto *own = static_cast<t_dictionary *>(atom_getobj(av));
    EXPECT_FALSE(dictionary_hasentry(own, gensym("nosuchentry")));
    // Only the atom array is the caller's. The dictionary inside it still belongs to the box and
    // must not be freed here.
    sysmem_freeptr(av);
}

TEST(FillSpec, TheOlderDefaultGradientIsRecognisedWithinTolerance)
{
    struct Case {
        const char *json;
        long expected;
    };
    // The first case is 0.005 off in proportion and still matches. Half a degree of angle, 0.0035
    // in one colour component (0.38 against 0.3765) or a solid type is each enough to fail.
    const Case cases[] = {
        {R"({"bgfillcolor_type": "gradient", "bgfillcolor_color1": [0.3765, 0.3843, 0.4, 1.0],
             "bgfillcolor_color2": [0.2902, 0.3098, 0.302, 1.0], "bgfillcolor_angle": 270.0,
             "bgfillcolor_proportion": 0.395})",
         1},
        {R"({"bgfillcolor_type": "gradient", "bgfillcolor_color1": [0.3765, 0.3843, 0.4, 1.0],
             "bgfillcolor_color2": [0.2902, 0.3098, 0.302, 1.0], "bgfillcolor_angle": 270.5,
             "bgfillcolor_proportion": 0.39})",
         0},
        {R"({"bgfillcolor_type": "color", "bgfillcolor_color1": [0.3765, 0.3843, 0.4, 1.0],
             "bgfillcolor_color2": [0.2902, 0.3098, 0.302, 1.0], "bgfillcolor_angle": 270.0,
             "bgfillcolor_proportion": 0.39})",
         0},
        {R"({"bgfillcolor_type": "gradient", "bgfillcolor_color1": [0.38, 0.3843, 0.4, 1.0],
             "bgfillcolor_color2": [0.2902, 0.3098, 0.302, 1.0], "bgfillcolor_angle": 270.0,
             "bgfillcolor_proportion": 0.39})",
         0},
    };
    for (const Case &c : cases) {
        t_dictionary *d = json(c.json);
        EXPECT_EQ(fill_iskiv7default(d), c.expected) << c.json;
        object_free(d);
    }
}

}  // namespace
