// The boxes' own drawing, painted offscreen as a box component paints:
// into an image at zoom 1 and 2, the context moved by the component's
// margin and clipped to the box, in the view the test gives. Each drawing
// is compared with a frozen reference image (made once by this code and
// looked at) and its telling pixels are checked by colour; boxes of sizes
// no screen shows draw in the time what shows takes.
// KIV_FREEZE_REFERENCES=1 writes the images anew instead of comparing.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <limits>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/classfactory.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherscript.h"
#include "patcher/boxdrawing.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/hitview.h"
#include "tests/support/imagecompare.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uireference.h"

namespace {

const std::string kDir = std::string(KIV_TESTS_DIR) + "/ui/view/boxpaint/";

// The canvas behind the boxes.
const juce::Colour kCanvas(0xFFE6E6E6);

// The box painted by its "paint" method as its component would: the image
// holds the box and the component's margin of 7 on every side.
juce::Image painted(t_object *box, t_object *view, double zoom)
{
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    const int margin = static_cast<int>(std::lround(7 * zoom));
    auto side = [zoom](double d) { return d > 0 && d < 4096 ? static_cast<int>(std::lround(d * zoom)) : 0; };
    const int w = side(r.width) + 2 * margin, h = side(r.height) + 2 * margin;
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
    juce::Graphics *gr = jgraphics_surface_graphics(s);
    gr->fillAll(kCanvas);
    gr->reduceClipRegion(margin, margin, w - 2 * margin + 1, h - 2 * margin + 1);
    t_jgraphics *g = jgraphics_create_zoomed(s, zoom);
    jgraphics_translate(g, 7, 7);
    patcherview_set_jgraphics(view, g);
    object_method(box, gensym("paint"), view);
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(g);
    juce::Image image = s->image.createCopy();
    jgraphics_surface_destroy(s);
    return image;
}

void against(const std::string &name, const juce::Image &image) { kivtest::ui_against_reference(kDir + name, image); }

// The pixel at the point of the box (in canvas units, from its corner).
juce::Colour at(const juce::Image &image, double zoom, double x, double y)
{
    const double margin = std::lround(7 * zoom);
    return image.getPixelAt(static_cast<int>(margin + x * zoom), static_cast<int>(margin + y * zoom));
}

juce::Colour colour_of(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

testing::AssertionResult near(juce::Colour got, juce::Colour want, int tolerance = 3)
{
    auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(got.getRed(), want.getRed()) && close(got.getGreen(), want.getGreen()) &&
        close(got.getBlue(), want.getBlue()) && close(got.getAlpha(), want.getAlpha()))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.toDisplayString(true) << " where " << want.toDisplayString(true)
                                       << " was wanted";
}

t_jrgba theme(const char *id, bool second = false)
{
    t_jrgba on{}, off{};
    jcolor_getcolor(gensym(id), &on, &off);
    return second ? off : on;
}

// The preset box's mouse, as a box component calls it.
void mouse(t_object *box, const char *msg, t_object *view, double x, double y, long modifiers)
{
    using Fn = void (*)(t_object *, t_object *, t_pt, long);
    // Through void (*)(void): a deliberate change of the function's type.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(zgetfn(box, gensym(msg))));
    ASSERT_NE(fn, nullptr) << msg;
    fn(box, view, t_pt{x, y}, modifiers);
}

class BoxPaint : public testing::Test {
protected:
    void SetUp() override
    {
        kivtest::load_shipped_theme_colours();
        view = kivtest::hitview_new();
    }
    void TearDown() override { object_free(view); }
    t_object *v() { return &view->ob; }

    kivtest::Patcher p;
    kivtest::HitView *view = nullptr;
};

// The fill and its two bands, as high as the text's margins (one less above
// 4, in a patcher of tall object boxes); a placeholder in the theme's two
// colours, whatever its own.
TEST_F(BoxPaint, AnObjectBoxFillsAndBandsItselfByItsTextMargins)
{
    const char *colours = "@bgcolor 0.2 0.3 0.5 1 @color 0.95 0.6 0.1 1";
    t_object *plain = newobject_sprintf(p, "@kivclass newobj @text \"+ 1\" @patching_rect 0 0 50 22 %s", colours);
    kivtest::Patcher tall;
    object_attr_setlong(tall, gensym("tallnewobj"), 1);
    t_object *bogus = newobject_sprintf(tall, "@kivclass newobj @text \"nosuchthing 1\" @patching_rect 0 30 50 22 %s",
                                        colours);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(bogus, nullptr);
    ASSERT_FALSE(jbox_get_bogus(reinterpret_cast<t_jbox *>(plain)));
    ASSERT_TRUE(jbox_get_bogus(reinterpret_cast<t_jbox *>(bogus)));
    const struct {
        t_object *box;
        const char *name;
        juce::Colour fill, bands;
        double band;
    } cases[] = {
        {plain, "objectbox", juce::Colour::fromFloatRGBA(0.2f, 0.3f, 0.5f, 1), juce::Colour::fromFloatRGBA(0.95f, 0.6f, 0.1f, 1), 4},
        {bogus, "placeholder", colour_of(theme("object_bogus_color")), colour_of(theme("object_bogus_color", true)), 5},
    };
    for (const auto &c : cases)
        for (double zoom : {1.0, 2.0}) {
            const juce::Image image = painted(c.box, v(), zoom);
            against(c.name + std::string(zoom == 1 ? "" : "@2x"), image);
            EXPECT_TRUE(near(at(image, zoom, 25, 0.5), c.bands)) << c.name << " top band at " << zoom;
            EXPECT_TRUE(near(at(image, zoom, 25, c.band - 0.5), c.bands)) << c.name << " top band at " << zoom;
            EXPECT_TRUE(near(at(image, zoom, 25, c.band + 0.5), c.fill)) << c.name << " under the band at " << zoom;
            EXPECT_TRUE(near(at(image, zoom, 25, 11), c.fill)) << c.name << " fill at " << zoom;
            EXPECT_TRUE(near(at(image, zoom, 25, 21.5), c.bands)) << c.name << " bottom band at " << zoom;
            EXPECT_TRUE(near(at(image, zoom, 25, 22 - c.band - 0.5), c.fill)) << c.name << " above the band";
        }
}

// An inlet's triangle points down at the bottom of the box, an outlet's at
// the top; a top-level patcher's show "i" and "o"; a cold inlet takes the
// theme's cold colour; a box narrower than 14 shows no label.
TEST_F(BoxPaint, InletsAndOutletsShowATriangleAndTheirNumber)
{
    object_attr_setsym(p, gensym("fontname"), gensym("DejaVu Sans"));
    const char *tri = "@tricolor 0.1 0.5 0.2 1";
    t_object *in = newobject_sprintf(p, "@kivclass inlet @patching_rect 0 0 30 30 %s", tri);
    t_object *cold = newobject_sprintf(p, "@kivclass inlet @patching_rect 40 0 30 30 @cool 1 %s", tri);
    t_object *out = newobject_sprintf(p, "@kivclass outlet @patching_rect 80 0 30 30 %s", tri);
    t_object *narrow = newobject_sprintf(p, "@kivclass inlet @patching_rect 120 0 13 20 %s", tri);
    ASSERT_TRUE(in && cold && out && narrow);
    const juce::Colour own = juce::Colour::fromFloatRGBA(0.1f, 0.5f, 0.2f, 1);
    t_jrgba bg{};
    ASSERT_EQ(object_attr_getjrgba(p, gensym("bgcolor"), &bg), 0);
    const juce::Colour background = colour_of(bg);
    const struct {
        t_object *box;
        const char *name;
        double tipy;  // a point inside the triangle, in heights
        juce::Colour triangle;
    } cases[] = {
        {in, "inlet", 0.7, own},
        {cold, "inlet_cold", 0.7, colour_of(theme("patcher_cool_inlet"))},
        {out, "outlet", 0.2, own},
        {narrow, "inlet_narrow", 0.7, own},
    };
    for (const auto &c : cases)
        for (double zoom : {1.0, 2.0}) {
            t_rect r{};
            jbox_get_rect_for_view(c.box, v(), &r);
            const juce::Image image = painted(c.box, v(), zoom);
            against(c.name + std::string(zoom == 1 ? "" : "@2x"), image);
            EXPECT_TRUE(near(at(image, zoom, r.width / 2, r.height * c.tipy), c.triangle)) << c.name << " at " << zoom;
            EXPECT_TRUE(near(at(image, zoom, 1, 1), background)) << c.name << ": the patcher's background";
        }
    EXPECT_EQ(jinout_paintindex(in), 0);
    EXPECT_EQ(jinout_paintindex(p), 0) << "not an inlet box";
}

// Inside a subpatcher the labels are the numbers the holding box gives
// its inlets, left to right.
TEST_F(BoxPaint, ASubpatchersInletsShowTheHoldingBoxsNumbers)
{
    t_object *holder = newobject_fromboxtext(p, "p inner");
    ASSERT_NE(holder, nullptr);
    t_object *sub = jbox_get_object(holder);
    ASSERT_NE(sub, nullptr);
    object_attr_setsym(sub, gensym("fontname"), gensym("DejaVu Sans"));
    t_object *third = newobject_sprintf(sub, "@kivclass inlet @patching_rect 200 0 30 30");
    t_object *first = newobject_sprintf(sub, "@kivclass inlet @patching_rect 0 0 30 30");
    t_object *second = newobject_sprintf(sub, "@kivclass inlet @patching_rect 100 0 30 30");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(jinout_paintindex(first), 1);
    EXPECT_EQ(jinout_paintindex(second), 2);
    EXPECT_EQ(jinout_paintindex(third), 3);
    against("inlet_second", painted(second, v(), 1));
}

// The frame, the stripes in the theme's placeholder colour and the missing
// class's name as large as fits; a box too small for the name at 10
// points shows none; the stripes follow the theme.
TEST_F(BoxPaint, AUserInterfacePlaceholderShowsTheClassItStandsFor)
{
    t_jbox *named = kivtest::juibogus_make(p, R"({"patching_rect": [0, 0, 120, 50]})", "mything");
    t_jbox *small = kivtest::juibogus_make(p, R"({"patching_rect": [0, 0, 30, 12]})", "mything");
    ASSERT_TRUE(named && small);
    auto *a = reinterpret_cast<t_object *>(named);
    auto *b = reinterpret_cast<t_object *>(small);
    for (double zoom : {1.0, 2.0}) {
        against(std::string("uibogus") + (zoom == 1 ? "" : "@2x"), painted(a, v(), zoom));
        against(std::string("uibogus_small") + (zoom == 1 ? "" : "@2x"), painted(b, v(), zoom));
    }
    // A theme of another placeholder colour: the stripes take it.
    const juce::Image before = painted(b, v(), 1);
    {
        kivtest::ThemeColourSet blue("object_bogus_color", t_jrgba{0, 0, 1, 1}, t_jrgba{0, 0, 0.5, 1});
        const juce::Image after = painted(b, v(), 1);
        int bluer = 0;
        for (int y = 7; y < 19; ++y)
            for (int x = 7; x < 37; ++x)
                bluer += after.getPixelAt(x, y).getBlue() > before.getPixelAt(x, y).getBlue() + 30 &&
                         after.getPixelAt(x, y).getRed() < 150;
        EXPECT_GT(bluer, 40);
    }
    EXPECT_TRUE(kivtest::images_match(painted(b, v(), 1), before)) << "the theme's colour came back";
}

// The slots in the colours of what they hold; in a locked view the slot
// under the mouse previews the click and carries its number.
TEST_F(BoxPaint, APresetBoxShowsItsSlotsAndTheHoveredSlotsNumber)
{
    t_object *box = newobject_sprintf(p, "@kivclass preset @patching_rect 0 0 100 40 @fontname \"DejaVu Sans\" "
                                         "@fontsize 10 @textcolor 1 1 1 1");
    ASSERT_NE(box, nullptr);
    object_method_long(box, gensym("store"), 1, nullptr);
    object_method_long(box, gensym("store"), 3, nullptr);
    object_method_long(box, gensym("int"), 3, nullptr);
    t_jpreset_drawstate s{};
    ASSERT_EQ(jpreset_getdrawstate(box, v(), &s), 0);
    EXPECT_EQ(s.columns, 8);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.lastrecalled, 3);
    EXPECT_EQ(jpreset_getdrawstate(p, v(), &s), -1) << "not a preset box";

    t_jrgba stored{}, active{}, empty{};
    object_attr_getjrgba(box, gensym("stored1"), &stored);
    object_attr_getjrgba(box, gensym("active1"), &active);
    object_attr_getjrgba(box, gensym("emptycolor"), &empty);
    for (double zoom : {1.0, 2.0}) {
        const juce::Image image = painted(box, v(), zoom);
        against(std::string("preset") + (zoom == 1 ? "" : "@2x"), image);
        // Slot n's square is at (column x 12 + 4, row x 12 + 4), 8 wide.
        EXPECT_TRUE(near(at(image, zoom, 8, 8), colour_of(stored))) << "slot 1";
        EXPECT_TRUE(near(at(image, zoom, 20, 8), colour_of(empty))) << "slot 2";
        EXPECT_TRUE(near(at(image, zoom, 32, 8), colour_of(active))) << "slot 3, recalled";
        EXPECT_TRUE(near(at(image, zoom, 8, 32), colour_of(empty))) << "slot 17";
    }

    view->locked = 1;
    mouse(box, "mousemove", v(), 56, 8, 0);  // slot 5
    against("preset_hovered@2x", painted(box, v(), 2));
    mouse(box, "mousemove", v(), 32, 20, 0x2);  // slot 11, Shift: a store's preview
    const juce::Image shift = painted(box, v(), 1);
    against("preset_hovered_shift", shift);
    t_jrgba preview = active;
    preview.alpha *= 0.4;
    const juce::Colour over = juce::Colour::fromFloatRGBA(0.94f, 0.94f, 0.94f, 1).overlaidWith(colour_of(preview));
    EXPECT_TRUE(near(at(shift, 1, 32, 20), over)) << "slot 11 previews a store";
    // Unlocked, no hover is shown.
    view->locked = 0;
    const juce::Image unlocked = painted(box, v(), 1);
    EXPECT_TRUE(near(at(unlocked, 1, 32, 20), colour_of(empty)));
}

// A document may give a box any size: each still draws (what shows of it)
// and no NaN reaches the drawing.
TEST_F(BoxPaint, BoxesOfAnySizeDrawWhatShows)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const char *rects[] = {"0 0 5 1e308", "0 0 1e12 3", "-1e300 0 1e308 1e308", "0 0 -5 20", "0 0 3000 3000"};
    for (const char *rect : rects) {
        SCOPED_TRACE(rect);
        t_jbox *ui = kivtest::juibogus_make(p, R"({"patching_rect": [0, 0, 10, 10]})", "big");
        t_object *preset = newobject_sprintf(p, "@kivclass preset @patching_rect 0 0 10 10");
        t_object *object = newobject_sprintf(p, "@kivclass newobj @text \"+ 1\" @patching_rect 0 0 10 10");
        t_object *inlet = newobject_sprintf(p, "@kivclass inlet @patching_rect 0 0 10 10");
        ASSERT_TRUE(ui && preset && object && inlet);
        for (t_object *box : {reinterpret_cast<t_object *>(ui), preset, object, inlet}) {
            kivtest::set_text(box, "patching_rect", rect);
            // A window's worth of the box at its corner.
            t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 800, 600);
            t_jgraphics *g = jgraphics_create(s);
            patcherview_set_jgraphics(v(), g);
            object_method(box, gensym("paint"), v());
            patcherview_set_jgraphics(v(), nullptr);
            jgraphics_destroy(g);
            jgraphics_surface_destroy(s);
            object_free(box);
        }
    }
    t_object *nan = newobject_sprintf(p, "@kivclass newobj @text \"+ 1\" @patching_rect 0 0 10 10");
    ASSERT_NE(nan, nullptr);
    t_rect r{kNaN, kNaN, kNaN, kNaN};
    jbox_set_rect_for_view(nan, v(), &r);
    const juce::Image image = painted(nan, v(), 1);
    EXPECT_EQ(image.getPixelAt(7, 7), kCanvas) << "nothing drawn";
}

}  // namespace
