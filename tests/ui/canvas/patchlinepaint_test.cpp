// Patch cords drawn: the drawing side the cord class gets, the look chosen
// by the connection type, the colours, the bounds and hit test a canvas
// asks for, a dragged segment, the free-end dot and the selection, and the
// five looks at three zooms beside their frozen pictures.
// KIV_FREEZE_REFERENCES=1 writes the pictures anew instead of comparing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "tests/support/imagecompare.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvas/cordtestutil.h"
#include "ui/canvas/patchlinepaint.h"

namespace {

using kivtest::sym;
using namespace cordtest;

// A patcher with a view that records what it hears.
class Cords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(p_.get(), nullptr);
        view_ = kivtest::view_new(p_);
    }
    void TearDown() override
    {
        kivtest::view_free(view_, p_);
        p_.free();
    }
    t_object *view() const { return &view_->ob; }
    t_object *connect(t_object *a, t_object *b) { return jpatcher_doconnectobj(p_, a, 0, b, 0); }
    long linechanged(t_object *cord) const
    {
        long n = 0;
        for (const kivtest::ViewCall &call : *view_->calls)
            n += call.msg == "linenotify" && call.what == "linechanged" && call.x == cord;
        return n;
    }
    void paint(t_jgraphics *g, t_object *cord, bool selected = false)
    {
        jpatchline_paintinto(cord, view(), g, selected, false);
    }

    kivtest::Patcher p_;
    kivtest::TestView *view_ = nullptr;
};

}  // namespace

// Every cord class gets its drawing side, display or not.
TEST_F(Cords, TheCordClassDrawsItself)
{
    t_object *cord = connect(typedbox(p_, "obj-1", 10, 10), typedbox(p_, "obj-2", 10, 80));
    ASSERT_NE(cord, nullptr);
    for (const char *msg : {"initpaintmethod", "getbounds", "paint", "hittest", "movesegment"})
        EXPECT_NE(zgetfn(cord, sym(msg)), nullptr) << msg;
    for (const char *attr : {"paintcolor", "defpaintmethod"})
        EXPECT_NE(object_attr_get(cord, sym(attr)), nullptr) << attr;
    t_atom a[4];
    for (t_atom &one : a)
        atom_setfloat(&one, 0.5);
    const std::vector<double> painted = attr_colour(cord, "paintcolor");
    EXPECT_NE(object_attr_setvalueof(cord, sym("paintcolor"), 4, a), 0) << "read-only";
    EXPECT_EQ(attr_colour(cord, "paintcolor"), painted);
}

// The look follows the type the outlet sends, else "defpaintmethod"; the
// colour painted ("paintcolor") is the cord's own, else its type's.
TEST_F(Cords, TheLookFollowsTheConnectionType)
{
    // The defaults of the patcher class for signal, multichannel and
    // matrix cords.
    const std::vector<double> sig{0.854, 1, 0.514, 1}, multi{0.43, 0.85, 1, 1}, matrix{0.5, 0.9, 0.5, 1};
    const std::vector<double> texture{142 / 255.0, 198 / 255.0, 243 / 255.0, 1}, plain = attr_colour(p_, "patchlinecolor");
    const struct {
        const char *outlet;
        const char *defpaintmethod;
        bool signal, multichannel;
        std::vector<double> colour;
    } cases[] = {
        {"", "", false, false, plain},
        {"signal", "", true, false, sig},
        {"multichannelsignal", "", true, true, multi},
        {"zin_matrix", "", false, false, matrix},
        {"zin_gl_texture", "", false, false, texture},
        {"", "signal", true, false, sig},
        {"zin_matrix", "signal", false, false, matrix},
        {"", "nosuchtype", false, false, plain},
    };
    double x = 10;
    for (const auto &c : cases) {
        std::string id = "obj-" + std::to_string(static_cast<int>(x));
        t_object *cord = connect(typedbox(p_, (id + "a").c_str(), x, 10, c.outlet),
                                 typedbox(p_, (id + "b").c_str(), x, 80));
        x += 50;
        ASSERT_NE(cord, nullptr) << c.outlet;
        if (*c.defpaintmethod)
            object_attr_setsym(cord, sym("defpaintmethod"), sym(c.defpaintmethod));
        const std::string name = std::string(c.outlet) + "/" + c.defpaintmethod;
        EXPECT_EQ(jpatchline_issignaltype(cord), c.signal) << name;
        EXPECT_EQ(jpatchline_ismultichannelsignal(cord), c.multichannel) << name;
        ASSERT_EQ(c.colour.size(), 4u) << name;
        EXPECT_EQ(attr_colour(cord, "paintcolor"), c.colour) << name;
        t_jrgba own{0.25, 0.5, 0.75, 1};
        jpatchline_set_color(cord, &own);
        EXPECT_EQ(attr_colour(cord, "paintcolor"), rgba(own)) << name << ": its own colour";
    }
}

// A painter added for a type draws the cords connected after it; cords
// that chose the one before keep drawing with it, even when it was
// replaced.
TEST_F(Cords, APainterAddedForATypeDrawsTheCordsConnectedAfterIt)
{
    static int painted = 0;
    painted = 0;
    const t_jpatchline_paintmethod counting = [](t_jpatchline *, t_object *, long, long) { ++painted; };
    t_object *before = connect(typedbox(p_, "obj-1", 10, 10, "signal"), typedbox(p_, "obj-2", 10, 80));
    t_object *plain = connect(typedbox(p_, "obj-3", 60, 10, "kivtest_type"), typedbox(p_, "obj-4", 60, 80));
    jpatchline_addpaintmethod(sym("signal"), counting, 1, 2);
    jpatchline_addpaintmethod(sym("kivtest_type"), counting, 1, 2);
    t_object *after = connect(typedbox(p_, "obj-5", 110, 10, "signal"), typedbox(p_, "obj-6", 110, 80));
    Drawing d(200, 120, 1, [&](t_jgraphics *g) {
        for (t_object *cord : {before, plain, after})
            paint(g, cord);
    });
    EXPECT_EQ(painted, 1) << "only the cord connected after";
    EXPECT_TRUE(jpatchline_issignaltype(before)) << "the built-in look it chose";
    EXPECT_FALSE(jpatchline_issignaltype(after));
    // The type's painter is chosen again when "defpaintmethod" is set.
    object_attr_setsym(plain, sym("defpaintmethod"), sym("x"));
    Drawing again(200, 120, 1, [&](t_jgraphics *g) { paint(g, plain); });
    EXPECT_EQ(painted, 2);
    jpatchline_addpaintmethod(sym("signal"), jpatchline_paint_signal, 3, 3);
    jpatchline_addpaintmethod(sym("kivtest_type"), nullptr, 0, 0);
    object_attr_setsym(plain, sym("defpaintmethod"), sym("x"));
    EXPECT_EQ(patchlinepaint_entry(plain), nullptr) << "a null painter removes the type's";
}

// The bounds are the centre line's with a margin; the hit test answers
// only for a built path, and the model's changes drop it.
TEST_F(Cords, BoundsAndTheHitTestThroughMessages)
{
    t_object *cord = connect(typedbox(p_, "obj-1", 10, 10), typedbox(p_, "obj-2", 10, 100));
    ASSERT_NE(cord, nullptr);
    t_atom av[4], rv;
    // The cord runs down from (19.5, 30.5).
    const double r[] = {16, 60, 8, 8};
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, r[i]);
    jpatchline_notifychanged(cord_of(cord));
    EXPECT_EQ(object_method_typed(cord, sym("hittest"), 4, av, &rv), -1) << "no path built yet";
    t_rect b{};
    object_method(cord, sym("getbounds"), &b);
    const t_rect direct = jpatchline_getbounds(cord);
    EXPECT_EQ(b.x, direct.x);
    EXPECT_EQ(b.height, direct.height);
    EXPECT_GT(b.height, 70);
    EXPECT_LT(b.width, 10) << "a vertical cord";
    ASSERT_EQ(object_method_typed(cord, sym("hittest"), 4, av, &rv), 0);
    EXPECT_EQ(atom_getlong(&rv), 0);
    EXPECT_EQ(object_method_typed(cord, sym("hittest"), 3, av, &rv), -1) << "three numbers";
    long segment = -2;
    EXPECT_TRUE(jpatchline_hitsrect(cord, t_rect{16, 60, 8, 8}, &segment));
    EXPECT_EQ(segment, 0);
    EXPECT_FALSE(jpatchline_hitsrect(cord, t_rect{100, 60, 8, 8}, &segment));
    EXPECT_EQ(segment, -1);
    // Moving the destination box drops the path.
    t_rect moved{200, 200, 40, 20};
    jbox_set_rect_for_sym(jpatchline_get_box2(cord), sym("patching_rect"), &moved);
    EXPECT_FALSE(jpatchline_hitsrect(cord, t_rect{16, 60, 8, 8}, &segment));
    EXPECT_GT(jpatchline_getbounds(cord).width, 100) << "built again where the box went";

    // The hit square: round(3.5 x zoom) pixels, at least 1.
    const struct {
        double zoom, side;
    } squares[] = {{1, 4}, {0.25, 4}, {2, 3.5}, {0.5, 4}};
    for (const auto &s : squares)
        EXPECT_DOUBLE_EQ(jpatchline_hitsquare(50, 50, s.zoom).width, s.side) << s.zoom;
}

// A dragged segment moves its two bends as they are (no snapping), the
// views hear of it, and a segment that is not there is refused.
TEST_F(Cords, MovingASegment)
{
    t_object *cord = connect(typedbox(p_, "obj-1", 10, 10), typedbox(p_, "obj-2", 200, 150));
    // Set as the editing calls set bends: the ends straightened.
    ASSERT_EQ(kivtest::set_text(cord, "midpoints", "30 60 120 60 120 100 215 100"), 0);
    const std::string before = kivtest::attr_text(cord, "midpoints");
    ASSERT_EQ(before, "19.5 60. 120. 60. 120. 100. 209.5 100.");
    const long heard = linechanged(cord);
    const struct {
        std::vector<double> atoms;
        t_kiv_err result;
        const char *midpoints;
    } cases[] = {
        {{2, 3, 40}, 0, "19.5 60. 123. 60. 123. 100. 209.5 100."},
        {{1, 3, 2}, 0, "19.5 62. 123. 62. 123. 100. 209.5 100."},
        {{1, 3, 2, 1}, 0, "22.5 64. 126. 64. 123. 100. 209.5 100."},
        {{0, 3, 2}, -1, nullptr},
        {{4, 3, 2}, -1, nullptr},
        {{1, 3}, -1, nullptr},
    };
    for (const auto &c : cases) {
        std::vector<t_atom> av(c.atoms.size());
        for (size_t i = 0; i < av.size(); ++i)
            atom_setfloat(&av[i], c.atoms[i]);
        const std::string was = kivtest::attr_text(cord, "midpoints");
        t_atom rv;
        EXPECT_EQ(object_method_typed(cord, sym("movesegment"), static_cast<long>(av.size()), av.data(), &rv),
                  c.result);
        EXPECT_EQ(kivtest::attr_text(cord, "midpoints"), c.midpoints ? c.midpoints : was);
    }
    EXPECT_EQ(linechanged(cord), heard + 3) << "once per move";
    EXPECT_NE(kivtest::attr_text(cord, "midpoints"), before);
}

// The dot at a cord's free end, the selection's wash, and none while the
// cord is edited.
TEST_F(Cords, TheFreeEndAndTheSelection)
{
    t_object *src = typedbox(p_, "obj-1", 10, 10);
    t_atom av[3];
    atom_setobj(av, p_);
    atom_setobj(av + 1, src);
    atom_setlong(av + 2, 0);
    auto *pending = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatchline"), 3, av));
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(kivtest::set_text(pending, "midpoints", "60 70"), 0);
    Drawing dot(120, 100, 1, [&](t_jgraphics *g) { paint(g, pending); });
    // A grey disc of diameter 6 at the last bend, the free end.
    for (const auto &[x, y] : {std::pair{60, 70}, std::pair{61, 71}, std::pair{58, 70}})
        EXPECT_NEAR(dot.at(x, y).getRed(), 0.7 * 255, 1) << x << "," << y;
    EXPECT_EQ(dot.at(64, 70), juce::Colours::white);
    EXPECT_EQ(dot.at(60, 74), juce::Colours::white);

    t_object *cord = connect(src, typedbox(p_, "obj-2", 10, 80));
    auto drawn = [&](bool selected) {
        return std::make_unique<Drawing>(60, 120, 2, [&](t_jgraphics *g) { paint(g, cord, selected); });
    };
    auto plain = drawn(false), selected = drawn(true);
    EXPECT_FALSE(plain->same(*selected));
    // Beside the cord (x 19.5, pixel 39), inside the wash 5 wide.
    const juce::Colour wash = selected->at(35, 100);
    EXPECT_EQ(plain->at(35, 100), juce::Colours::white);
    EXPECT_GT(wash.getBlue(), wash.getRed() + 50) << wash.toString();
    object_attr_setchar(cord, sym("editactive"), 1);
    EXPECT_TRUE(plain->same(*drawn(true))) << "no wash while it is edited";
    object_attr_setchar(cord, sym("editactive"), 0);
    object_free(pending);
}

// A signal cord's dashes march with the probe's counter; a counter that is
// a whole turn (16) starts with the shortest dash, not none.
TEST_F(Cords, TheDashesOfASignalCordMarch)
{
    t_object *cord = connect(typedbox(p_, "obj-1", 10, 10, "signal"), typedbox(p_, "obj-2", 10, 100));
    auto drawn = [&](long counter) {
        jpatchline_setdashcounter(cord, counter);
        return std::make_unique<Drawing>(40, 120, 1, [&](t_jgraphics *g) { paint(g, cord); });
    };
    auto rest = drawn(0), one = drawn(1), sixteen = drawn(16), thirtytwo = drawn(32);
    EXPECT_FALSE(rest->same(*one));
    EXPECT_FALSE(rest->same(*sixteen)) << "16 is 0.01 of a dash, not the plain dashes";
    EXPECT_TRUE(rest->same(*thirtytwo)) << "the counter goes 0 to 31";
    jpatchline_setdashcounter(cord, 0);
}

// A cord keeps the stroke of its edge, and the tables of its outline's
// and its edge's fills, from one paint to the next. Painted again, moved,
// bent, or painted at another zoom, it paints as a cord never painted
// before, made where it is then.
TEST_F(Cords, AKeptEdgePaintsAsAFreshOne)
{
    int made = 0;
    auto id = [&] { return "obj-" + std::to_string(++made); };
    for (const char *look : {"", "signal", "zin_matrix"}) {
        double bx = 50, by = 90;
        std::string bends;
        t_object *a = typedbox(p_, id().c_str(), 20, 10, look);
        t_object *b = typedbox(p_, id().c_str(), bx, by);
        t_object *cord = connect(a, b);
        ASSERT_NE(cord, nullptr) << look;
        auto fresh = [&](double zoom) {
            t_object *twin = connect(typedbox(p_, id().c_str(), 20, 10, look), typedbox(p_, id().c_str(), bx, by));
            if (!bends.empty())
                kivtest::set_text(twin, "midpoints", bends.c_str());
            return std::make_unique<Drawing>(240, 240, zoom, [&](t_jgraphics *g) { paint(g, twin); });
        };
        { Drawing first(240, 240, 1, [&](t_jgraphics *g) { paint(g, cord); }); }
        const struct {
            const char *step;
            double zoom;
            std::function<void()> change;
        } steps[] = {
            {"painted again", 1, [] {}},
            {"its box moved",
             1,
             [&] {
                 bx = 75;
                 by = 95;
                 t_rect r{bx, by, 40, 20};
                 jbox_set_rect_for_sym(b, sym("patching_rect"), &r);
             }},
            {"zoomed in", 2, [] {}},
            {"bent", 2,
             [&] {
                 bends = "40 50 100 50";
                 kivtest::set_text(cord, "midpoints", bends.c_str());
             }},
            {"zoomed out", 0.5, [] {}},
        };
        for (const auto &s : steps) {
            s.change();
            Drawing kept(240, 240, s.zoom, [&](t_jgraphics *g) { paint(g, cord); });
            EXPECT_TRUE(kept.same(*fresh(s.zoom))) << look << ": " << s.step;
        }
    }
}

// The curved setting redraws every cord straight, and back.
TEST_F(Cords, TheCurvedSettingRedrawsTheCords)
{
    t_object *cord = connect(typedbox(p_, "obj-1", 10, 10), typedbox(p_, "obj-2", 100, 150));
    // What the cord's path is made of after a paint.
    auto curves = [&] {
        Drawing d(10, 10, 1, [&](t_jgraphics *g) { paint(g, cord); });
        int n = 0;
        for (juce::Path::Iterator it(jpatchline_getpath(cord)->p); it.next();)
            n += it.elementType == juce::Path::Iterator::cubicTo;
        return n;
    };
    EXPECT_EQ(curves(), 1);
    jpatchline_setcurved(0);
    EXPECT_EQ(curves(), 0);
    jpatchline_setcurved(1);
    EXPECT_EQ(curves(), 1);
}

// A cord keeps its path from one paint to the next, a nearly flat one
// (built with less than the patcher's curve factor) as a curved one; a
// move of an end lets it go, to be built anew.
TEST_F(Cords, ACordKeepsItsPathFromOnePaintToTheNext)
{
    const struct {
        const char *name;
        double x, y;  // the destination box
    } cases[] = {{"curved", 100, 150}, {"nearly flat", 160, 15}};
    int made = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *a = typedbox(p_, ("obj-" + std::to_string(++made)).c_str(), 10, 10);
        t_object *b = typedbox(p_, ("obj-" + std::to_string(++made)).c_str(), c.x, c.y);
        t_object *cord = connect(a, b);
        ASSERT_NE(cord, nullptr);
        { Drawing d(200, 200, 1, [&](t_jgraphics *g) { paint(g, cord); }); }
        t_jpath *path = jpatchline_getcachedpath(cord);
        ASSERT_NE(path, nullptr);
        // A mark a path built again would not carry.
        path->p.setUsingNonZeroWinding(false);
        { Drawing d(200, 200, 1, [&](t_jgraphics *g) { paint(g, cord); }); }
        ASSERT_NE(jpatchline_getcachedpath(cord), nullptr);
        EXPECT_FALSE(jpatchline_getcachedpath(cord)->p.isUsingNonZeroWinding());
        t_rect r{c.x + 5, c.y, 40, 20};
        jbox_set_rect_for_sym(b, sym("patching_rect"), &r);
        EXPECT_EQ(jpatchline_getcachedpath(cord), nullptr);
    }
}

// Bad numbers from a document or a plug-in: odd or NaN bends, boxes far
// away. The cord is drawn (held to +-2^30), hit tested and moved without a
// fault.
TEST_F(Cords, BadNumbersAreDrawnOrRefused)
{
    t_object *a = typedbox(p_, "obj-1", -1e12, 10);
    t_object *b = typedbox(p_, "obj-2", 1e300, std::numeric_limits<double>::quiet_NaN());
    t_object *cord = connect(a, b);
    ASSERT_NE(cord, nullptr);
    // Dashed looks too: a cord 2^30 long is not cut into dashes by the
    // hundred million.
    const char *looks[] = {"", "signal", "zin_matrix", "multichannelsignal"};
    int look = 0;
    for (const char *bends : {"nan nan 1e300 -1e300 5", "1 2 3", "", "inf -inf nan 7 8 9"}) {
        object_attr_setsym(cord, sym("defpaintmethod"), sym(looks[look++]));
        kivtest::set_text(cord, "midpoints", bends);
        const t_rect r = jpatchline_getbounds(cord);
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height))
            << bends;
        EXPECT_LE(std::fabs(r.x), 1073741824.0 + 16) << bends;
        for (double zoom : {0.5, 1.0, 2.0})
            Drawing d(64, 64, zoom, [&](t_jgraphics *g) { paint(g, cord, true); });
        long segment = 0;
        jpatchline_hitsrect(cord, t_rect{0, 0, 1e300, std::numeric_limits<double>::quiet_NaN()}, &segment);
        t_atom av[3];
        atom_setlong(av, 1);
        atom_setfloat(av + 1, std::numeric_limits<double>::quiet_NaN());
        atom_setfloat(av + 2, 1e308);
        t_atom rv;
        object_method_typed(cord, sym("movesegment"), 3, av, &rv);
    }
}
