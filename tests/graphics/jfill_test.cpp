// Fills drawn from fill specifications and fill attributes beside cairo's
// gradients (the tolerance of reference.h), the colour changes in their
// order, rectangles filled in place, and the toolkit fill type.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <cstddef>
#include <functional>

#include "graphics/draw/jfill.h"
#include "graphics/draw/jgraphics_internal.h"
#include "graphics/style/style.h"
#include "graphics/style/styleattr.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/json.h"
#include "tests/graphics/reference.h"

namespace {

// The side of the square surfaces that against_cairo compares. The gradient end points in the
// tests are written out for 64 (32 for its middle, 64 for its far edge), so a change here means
// changing them too.
constexpr int kSide = 64;

// The object stands first so that a pointer to the box is also a pointer to its t_object, which is
// how the fixture holds it. The four doubles are the storage behind the fill attribute.
struct t_fillbox {
    t_object ob;
    double bgfillcolor[4];
};

t_kivclass *fillbox_class()
{
    // A static local is initialised once, so the class is built and registered at the first call
    // and later calls hand back the same pointer.
    static t_kivclass *c = [] {
        auto b = classbuild<t_fillbox>::make<nullptr, nullptr>("jfilltestbox");
        t_kivclass *k = b.klass();
        // The type, the count of 4 and the offset must agree with the bgfillcolor field of
        // t_fillbox, since nothing else ties the attribute to it.
        class_addattr(k, attr_offset_array_new("bgfillcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(t_fillbox, bgfillcolor)));
        class_attr_setstyle(k, "bgfillcolor");
        class_attr_setfill(k, "bgfillcolor", 0);
        b.registerclass("nobox");
        return k;
    }();
    return c;
}

t_jrgba rgba(double r, double g, double b, double a) { return t_jrgba{r, g, b, a}; }

// The empty braces zero what is not set here: no autogradient, no explicit points, both points at
// the origin. A test then changes just the field it is about. A proportion of 0.5 keeps the blend
// even, as cairo's two stops are.
t_fillspec gradient(t_jrgba c1, t_jrgba c2, double angle)
{
    t_fillspec f{};
    f.type = 1;
    f.color1 = c1;
    f.color2 = c2;
    f.angle = angle;
    f.proportion = 0.5;
    return f;
}

// Ours beside cairo's linear gradient from (x1, y1) to (x2, y2) with the
// two colours, each filling the rectangle.
void against_cairo(const char *name, const std::function<void(t_jgraphics *)> &ours, t_rect r, double x1, double y1,
                   double x2, double y2, t_jrgba c1, t_jrgba c2)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, kSide, kSide);
    t_jgraphics *g = jgraphics_create(s);
    ours(g);
    jgraphics_destroy(g);
    cairo_surface_t *cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t *cr = cairo_create(cs);
    cairo_pattern_t *p = cairo_pattern_create_linear(x1, y1, x2, y2);
    cairo_pattern_add_color_stop_rgba(p, 0, c1.red, c1.green, c1.blue, c1.alpha);
    cairo_pattern_add_color_stop_rgba(p, 1, c2.red, c2.green, c2.blue, c2.alpha);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    cairo_surface_flush(cs);
    reference_compare(name, s, cs);
    cairo_surface_destroy(cs);
    jgraphics_surface_destroy(s);
}

// Fills the whole surface from the fill specification.
std::function<void(t_jgraphics *)> fill_whole(t_fillspec f)
{
    // The specification is captured by value, because the function returned runs after fill_whole
    // and its argument are gone.
    return [f](t_jgraphics *g) {
        const t_rect r{0, 0, kSide, kSide};
        t_jpattern *p = jgraphics_setfill_fromfillspec(g, &f, &r);
        // A fatal assertion leaves this lambda only: against_cairo still goes on to compare a
        // surface on which nothing was drawn.
        ASSERT_NE(p, nullptr);
        jgraphics_rectangle(g, 0, 0, kSide, kSide);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(p);
    };
}

// A juce::Colour holds 8 bits a channel, so an expected colour worked out with it has to be given
// to cairo from those bytes: a red of 204 becomes 204 / 255 = 0.8.
t_jrgba quantised(juce::Colour c)
{
    return rgba(c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0);
}

class AttributeFills : public ::testing::Test {
protected:
    void SetUp() override
    {
        patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher, nullptr);
        box = static_cast<t_object *>(object_alloc(fillbox_class()));
        object_style_init(box);
        // The box refers to the patcher under this name, so TearDown frees the box first, while
        // the patcher still exists.
        object_obex_store(box, gensym("#P"), patcher);
    }
    void TearDown() override
    {
        object_free(box);
        object_free(patcher);
    }
    // Takes the fill as JSON and passes it as one atom holding a dictionary, which stays this
    // function's to free. A second call on the same box gives the attribute another fill.
    void set_fill(const char *json)
    {
        t_dictionary *d = dictionary_fromjson(json);
        ASSERT_NE(d, nullptr) << json;
        t_atom a;
        atom_setobj(&a, d);
        object_style_fill_setvalueof(box, gensym("bgfillcolor"), 1, &a);
        object_free(d);
    }
    t_object *patcher = nullptr;
    t_object *box = nullptr;
};

TEST(FillGradients, AnglePointsAndAutogradientMatchCairo)
{
    const t_jrgba red = rgba(1, 0, 0, 1), blue = rgba(0, 0, 1, 1);
    // 270 runs from top to bottom, and so does -90 (the angle keeps its sign
    // through the remainder); 0 runs from left to right, 90 upwards.
    against_cairo("angle 270", fill_whole(gradient(red, blue, 270)), {0, 0, 64, 64}, 32, 0, 32, 64, red, blue);
    against_cairo("angle -90", fill_whole(gradient(red, blue, -90)), {0, 0, 64, 64}, 32, 0, 32, 64, red, blue);
    against_cairo("angle 0", fill_whole(gradient(red, blue, 0)), {0, 0, 64, 64}, 0, 32, 64, 32, red, blue);
    // 450 leaves 90 after the remainder by 360, so red starts at the bottom, y = 64, and blue ends
    // at the top, y = 0.
    against_cairo("angle 450", fill_whole(gradient(red, blue, 450)), {0, 0, 64, 64}, 32, 64, 32, 0, red, blue);

    // The green is there to be ignored: with an autogradient the second colour comes from the
    // first, its channels times 0.5 (0.8, 0.6, 0.4 to 0.4, 0.3, 0.2) and its alpha kept.
    t_fillspec autog = gradient(rgba(0.8, 0.6, 0.4, 1), rgba(0, 1, 0, 1), 270);
    autog.autogradient = 0.5;
    against_cairo("autogradient 0.5", fill_whole(autog), {0, 0, 64, 64}, 32, 0, 32, 64, rgba(0.8, 0.6, 0.4, 1),
                  rgba(0.4, 0.3, 0.2, 1));

    // The points are fractions of the rectangle, so (1, 1) lands on (64, 64). The angle of 270
    // would give a vertical gradient; the diagonal expected shows that the points win.
    t_fillspec explicitpts = gradient(red, blue, 270);
    explicitpts.explicitpoints = 1;
    explicitpts.pt1 = t_pt{0, 0};
    explicitpts.pt2 = t_pt{1, 1};
    against_cairo("explicit points", fill_whole(explicitpts), {0, 0, 64, 64}, 0, 0, 64, 64, red, blue);
}

TEST(FillGradients, ColourFillsSetTheSourceAndGradientsNeedAContext)
{
    t_fillspec solid{};
    solid.color = rgba(0, 0.5, 1, 1);
    EXPECT_EQ(jgraphics_setfill_fromfillspec(nullptr, &solid, nullptr), nullptr);
    t_fillspec g = gradient(rgba(1, 0, 0, 1), rgba(0, 0, 1, 1), 0);
    const t_rect r{0, 0, 10, 10};
    EXPECT_EQ(jgraphics_setfill_fromfillspec(nullptr, &g, &r), nullptr) << "no context: no pattern to leak";

    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
    t_jgraphics *ctx = jgraphics_create(s);
    // Null is no failure here: a plain colour becomes the context's source and leaves no pattern
    // to destroy. The fill on the next line draws with that source.
    EXPECT_EQ(jgraphics_setfill_fromfillspec(ctx, &solid, &r), nullptr);
    jgraphics_rectangle_fill_fast(ctx, 0, 0, 4, 4);
    jgraphics_destroy(ctx);
    t_jrgba px{};
    jgraphics_image_surface_get_pixel(s, 1, 1, &px);
    // 0.5 * 255 is 127.5, stored as the byte 128. The narrow tolerance therefore checks for that
    // very byte, not for 0.5.
    EXPECT_NEAR(px.green, 128 / 255.0, 1e-9);
    EXPECT_NEAR(px.blue, 1, 1e-9);
    jgraphics_surface_destroy(s);
}

TEST_F(AttributeFills, ColourChangesApplyToBothGradientColoursInTheirOrder)
{
    set_fill(R"({"type": "gradient", "color1": [0.8, 0.2, 0.2, 1.0], "color2": [0.2, 0.2, 0.8, 1.0],
                 "angle": 270.0, "proportion": 0.5})");
    const t_rect whole{0, 0, kSide, kSide};
    // Makes a drawing function for against_cairo from changes given as JSON. The text is kept as a
    // bare pointer, so it must outlive the call, as a string literal does.
    auto transformed = [this, whole](const char *changes) {
        return [this, whole, changes](t_jgraphics *g) {
            t_dictionary *d = dictionary_fromjson(changes);
            t_jpattern *p = jgraphics_attr_setfill_transformed(box, g, gensym("bgfillcolor"), &whole, d);
            object_free(d);
            ASSERT_NE(p, nullptr);
            jgraphics_rectangle(g, 0, 0, kSide, kSide);
            jgraphics_fill(g);
            jgraphics_pattern_destroy(p);
        };
    };
    const juce::Colour c1 = juce::Colour::fromFloatRGBA(0.8f, 0.2f, 0.2f, 1);
    const juce::Colour c2 = juce::Colour::fromFloatRGBA(0.2f, 0.2f, 0.8f, 1);
    against_cairo("darker 0.5", transformed(R"({"darker": 0.5})"), whole, 32, 0, 32, 64, quantised(c1.darker(0.5f)),
                  quantised(c2.darker(0.5f)));
    against_cairo("withalpha 0.3", transformed(R"({"withalpha": 0.3})"), whole, 32, 0, 32, 64,
                  rgba(0.8, 0.2, 0.2, 0.3), rgba(0.2, 0.2, 0.8, 0.3));
    // An overlay comes before the alpha: the alpha given is the one kept.
    const juce::Colour over = juce::Colour::fromFloatRGBA(0, 1, 0, 0.5f);
    // The JSON names withalpha first, yet the overlay is expected first, so the order of the keys
    // does not decide. Taken the other way, half-opaque green over an alpha of 0.3 would end near
    // 0.5 + 0.5 * 0.3 = 0.65 instead of 0.3.
    t_jrgba o1 = quantised(c1.overlaidWith(over)), o2 = quantised(c2.overlaidWith(over));
    o1.alpha = o2.alpha = 0.3;
    against_cairo("overlay, then withalpha", transformed(R"({"withalpha": 0.3, "overlay": [0.0, 1.0, 0.0, 0.5]})"),
                  whole, 32, 0, 32, 64, o1, o2);

    t_fillspec after{};
    ASSERT_EQ(object_attr_getfillspec(box, gensym("bgfillcolor"), &after), 0);
    EXPECT_NEAR(after.color1.alpha, 1.0, 1e-9) << "the attribute keeps its colours";
}

TEST_F(AttributeFills, FillrectFillsInPlaceAndRestoresTheTransform)
{
    set_fill(R"({"type": "gradient", "color1": [1.0, 0.0, 0.0, 1.0], "color2": [0.0, 0.0, 1.0, 1.0],
                 "angle": 270.0, "proportion": 0.5})");
    // Set away from the origin and not square, so the gradient must follow the rectangle: x = 16 +
    // 32 / 2 = 32, y from 8 to 8 + 48 = 56.
    const t_rect r{16, 8, 32, 48};
    t_jgraphics_matrix before{}, after{};
    against_cairo("gradient rectangle", [&](t_jgraphics *g) {
        jgraphics_get_matrix(g, &before);
        jgraphics_attr_fillrect(box, g, gensym("bgfillcolor"), &r);
        jgraphics_get_matrix(g, &after);
    }, r, 32, 8, 32, 56, rgba(1, 0, 0, 1), rgba(0, 0, 1, 1));
    // Compared byte for byte, so a transform undone by arithmetic that leaves a tiny rounding
    // error would fail as well.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);

    set_fill(R"({"type": "color", "color": [0.0, 0.5, 0.0, 1.0]})");
    const t_rect solid{10, 20, 40, 30};
    auto fill_solid = [&](t_jgraphics *g) { jgraphics_attr_fillrect(box, g, gensym("bgfillcolor"), &solid); };
    // Both stops have the same colour, which makes cairo's gradient a flat fill whatever its end
    // points.
    against_cairo("colour rectangle", fill_solid, solid, 0, 0, 64, 0, rgba(0, 0.5, 0, 1), rgba(0, 0.5, 0, 1));

    // An object without the fill draws nothing and leaves the transform.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 8, 8);
    t_jgraphics *g = jgraphics_create(s);
    jgraphics_attr_fillrect(box, g, gensym("nosuchfill"), &solid);
    jgraphics_get_matrix(g, &after);
    EXPECT_EQ(after.x0, 0);
    t_jrgba px{};
    jgraphics_image_surface_get_pixel(s, 4, 4, &px);
    EXPECT_EQ(px.alpha, 0);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}

TEST(FillTypes, GradientsAlwaysUseTheirPointsAndSecondColour)
{
    t_fillspec f = gradient(rgba(1, 0, 0, 1), rgba(0, 0, 1, 1), 0);  // the angle is not looked at
    // Used although explicitpoints is still 0. Scaled to the rectangle at (10, 20) of 100 by 50
    // they become x = 10 + 0.5 * 100 = 60, with y = 20 and y = 20 + 50 = 70.
    f.pt1 = t_pt{0.5, 0};
    f.pt2 = t_pt{0.5, 1};
    f.autogradient = 0.5;  // nor the autogradient
    juce::FillType t;
    jgraphics_filltype_from_fillspec(&f, 10, 20, 100, 50, t);
    ASSERT_TRUE(t.isGradient());
    EXPECT_EQ(t.gradient->point1, juce::Point<float>(60, 20));
    EXPECT_EQ(t.gradient->point2, juce::Point<float>(60, 70));
    EXPECT_EQ(t.gradient->getNumColours(), 2);
    // Blue is the second colour as given; an autogradient would have put a darker red here.
    EXPECT_EQ(t.gradient->getColour(1), juce::Colour(0, 0, 255));

    // A proportion other than 0.5 adds a stop, the even mix of the two colours, at that position.
    // Index 1 is now this middle stop and no longer the second colour.
    f.proportion = 0.25;
    jgraphics_filltype_from_fillspec(&f, 0, 0, 10, 10, t);
    ASSERT_EQ(t.gradient->getNumColours(), 3);
    EXPECT_NEAR(t.gradient->getColourPosition(1), 0.25, 1e-9);
    EXPECT_EQ(t.gradient->getColour(1), juce::Colour(255, 0, 0).interpolatedWith(juce::Colour(0, 0, 255), 0.5f));

    t_fillspec solid{};
    solid.color = rgba(0, 1, 0, 0.5);
    // The same fill type still holds the gradient from above, so the conversion has to replace it
    // and not just set a colour beside it.
    jgraphics_filltype_from_fillspec(&solid, 0, 0, 10, 10, t);
    ASSERT_TRUE(t.isColour());
    EXPECT_EQ(t.colour, juce::Colour(0, 255, 0).withAlpha(static_cast<juce::uint8>(128)));
}

}  // namespace
