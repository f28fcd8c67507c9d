// Box frames without a display: the selection outline, the border, the
// inlets and outlets (half discs, half rings, rings) and the marks over
// the children, drawn by box components into images at the zooms a user
// picks; the frame layer drawn again when what it shows changes; where
// the box hit test lets the mouse reach a box; and pictures of a patcher's
// boxes at zoom 0.5, 1 and 2 against frozen references (made once by this
// code and looked at). KIV_FREEZE_REFERENCES=1 writes them anew.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolor.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uireference.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivtest::sym;

const std::string kDir = std::string(KIV_TESTS_DIR) + "/ui/view/boxframe/";

// ---- A box with a corner, a border, one inlet and one outlet ----------------------------

struct FrameBox {
    t_jbox box;
    double cornersize;
    t_atom_long aware;  // answers "selection_aware" with this
    void *outlet;
};

long framebox_aware(FrameBox *x) { return static_cast<long>(x->aware); }

void *framebox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<FrameBox *>(object_alloc(class_getifloaded(sym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_DRAWFIRSTIN, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    x->outlet = outlet_new(x, nullptr);
    jbox_ready(&x->box);
    return x;
}

void framebox_free(FrameBox *x) { jbox_free(&x->box); }

t_kivclass *framebox_class()
{
    static t_kivclass *made = [] {
        auto b = classbuild<FrameBox>::make<framebox_new, framebox_free>("uitest_framebox");
        t_kivclass *c = b.klass();
        jbox_initclass(c, JBOX_FLAG_DRAWFIRSTIN);
        b.addmethod<framebox_aware>("selection_aware");
        class_addattr(c, attr_offset_new("cornersize", sym("float64"), 0, nullptr, nullptr,
                                         offsetof(FrameBox, cornersize)));
        b.registerclass("box");
        return c;
    }();
    return made;
}

// The view's format palette aims at the box in this global.
t_object *g_palette_target = nullptr;
long view_palette_istarget(t_object *, t_object *box) { return box && box == g_palette_target; }

void answer_palette_targets()
{
    static bool added = false;
    if (added || !patcherview_class())
        return;
    added = true;
    class_addmethod(patcherview_class(), classbuild<t_object>::entry<view_palette_istarget, A_CANT>().fn,
                    "formatpalette_istarget", A_CANT, 0);
}

// ---- Colours and pixels -------------------------------------------------------------------------

t_jrgba theme(const char *id, bool second = false)
{
    t_jrgba on{}, off{};
    jcolor_getcolor(gensym(id), &on, &off);
    return second ? off : on;
}

juce::Colour colour_of(const t_jrgba &c)
{
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// Same colour within a few steps a channel (alpha included).
bool near(juce::Colour got, juce::Colour want, int tolerance = 4)
{
    auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    return close(got.getRed(), want.getRed()) && close(got.getGreen(), want.getGreen()) &&
           close(got.getBlue(), want.getBlue()) && close(got.getAlpha(), want.getAlpha());
}

// Nearer to the first colour than to the second (edges are antialiased).
bool nearer(juce::Colour got, juce::Colour want, juce::Colour other)
{
    auto distance = [got](juce::Colour c) {
        return std::abs(got.getRed() - c.getRed()) + std::abs(got.getGreen() - c.getGreen()) +
               std::abs(got.getBlue() - c.getBlue()) + std::abs(got.getAlpha() - c.getAlpha());
    };
    return distance(want) < distance(other);
}

// A box component drawn alone on a clear image of its size, and its
// pixels found by box coordinates (canvas units from the box's corner).
struct Drawn {
    juce::Image image;
    int margin = 0;
    double zoom = 1;
    juce::Colour at(double x, double y) const
    {
        return image.getPixelAt(static_cast<int>(std::floor(margin + x * zoom)),
                                static_cast<int>(std::floor(margin + y * zoom)));
    }
};

Drawn draw(BoxComponent *c)
{
    Drawn d;
    d.image = juce::Image(juce::Image::ARGB, c->getWidth(), c->getHeight(), true);
    d.margin = c->getMarginForScreen();
    d.zoom = c->getZoomController()->getZoomFactor();
    juce::Graphics g(d.image);
    c->paintEntireComponent(g, true);
    return d;
}

// The centre of an inlet's or outlet's 7-unit cell, in box coordinates.
juce::Point<double> io_centre(BoxComponent *c, long n, bool outlet)
{
    t_rect r{};
    EXPECT_EQ(jbox_ioplacement(c->getJBox(), nullptr, n, &r, nullptr, outlet ? 1 : 0), 0);
    return {r.x + 3.5, r.y + 4};
}

class Frames : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        kivtest::load_shipped_theme_colours();
        answer_palette_targets();
        framebox_class();
        g_palette_target = nullptr;
    }
    void TearDown() override
    {
        g_palette_target = nullptr;
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
    }
    // Two object boxes, a's outlet feeding b's left inlet, and a frame box.
    void open(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {})
    {
        patcher = kivtest::ui_patcher(kivtest::ui_document(boxes, lines));
        ASSERT_NE(patcher, nullptr);
        view = kivtest::ui_bareview(patcher);
        object_attr_setlong(view, sym("locked"), 0);
        canvas = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
        ASSERT_NE(canvas, nullptr);
    }
    void openPair()
    {
        open({kivtest::ui_box("a", "+ 1", 30, 30, 60, 22), kivtest::ui_box("b", "+ 1", 30, 100, 60, 22)},
             {kivtest::ui_line("a", 0, "b", 0)});
    }
    BoxComponent *component(const char *id)
    {
        for (t_object *box = jpatcher_get_firstobject(patcher); box; box = jbox_get_nextobject(box))
            if (jbox_get_id(box) == sym(id))
                return canvas->boxComponentFromBox(box);
        return nullptr;
    }
    BoxComponent *frameBox(double x, double y, double w, double h, double corner = 0)
    {
        t_atom av;
        atom_setobj(&av, patcher);
        auto *b = static_cast<FrameBox *>(object_new_typed(sym("box"), sym("uitest_framebox"), 1, &av));
        EXPECT_NE(b, nullptr);
        if (!b)
            return nullptr;
        b->cornersize = corner;
        t_rect r{x, y, w, h};
        jbox_set_patching_rect(reinterpret_cast<t_object *>(b), &r);
        return canvas->boxComponentFromBox(reinterpret_cast<t_object *>(b));
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
};

// Unconnected inlets and outlets of an object box (which shows them when
// locked too) are half discs in the unconnected colour; connected ones
// are half rings in the connected colours, the inner half in the toolbar
// colour; the halves lie inside the box, the other halves stay clear.
// (At zooms where a unit is at least two pixels: the rings' edges lie
// between pixels at zoom 1.)
TEST_F(Frames, InletsAndOutletsShowWhetherTheyAreConnected)
{
    openPair();
    const juce::Colour clear(0x00000000), inner = colour_of(theme("toolbar_background_active"));
    const juce::Colour hot = colour_of(theme("patcher_hot_inlet")), out = colour_of(theme("patcher_outlet"));
    const juce::Colour unconnected = colour_of(theme("patcher_io_unconnected"));
    struct Case {
        const char *box;
        long n;
        bool outlet;
        double dy;  // from the cell's centre, downwards
        juce::Colour want;
    } cases[] = {
        {"b", 0, false, 3, hot},         {"b", 0, false, 1, inner},       {"b", 0, false, -2, clear},
        {"a", 0, true, -3, out},         {"a", 0, true, -1, inner},       {"a", 0, true, 2, clear},
        {"a", 0, false, 2, unconnected}, {"a", 0, false, -2, clear},      {"a", 1, false, 2, unconnected},
        {"b", 0, true, -2, unconnected}, {"b", 0, true, 1.5, clear},
    };
    for (double zoom : {2.0, 3.0}) {
        ASSERT_TRUE(canvas->ZoomTo(zoom));
        for (const Case &k : cases) {
            BoxComponent *c = component(k.box);
            ASSERT_NE(c, nullptr);
            const Drawn d = draw(c);
            const juce::Point<double> p = io_centre(c, k.n, k.outlet);
            const juce::Colour got = d.at(p.x, p.y + k.dy);
            EXPECT_TRUE(near(got, k.want, 8)) << "zoom " << zoom << ", " << k.box << (k.outlet ? " outlet " : " inlet ")
                                           << k.n << " at " << k.dy << ": " << got.toDisplayString(true)
                                           << " where " << k.want.toDisplayString(true) << " was wanted";
        }
    }
}

// A cord freed or made between boxes already drawn has both ends' frames
// drawn again: the outlet and the inlet show whether they are connected.
TEST_F(Frames, ACordMadeOrFreedBetweenDrawnBoxesRedrawsBothEnds)
{
    openPair();
    ASSERT_TRUE(canvas->ZoomTo(2.0));
    BoxComponent *a = component("a");
    BoxComponent *b = component("b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const juce::Colour unconnected = colour_of(theme("patcher_io_unconnected"));
    const juce::Colour hot = colour_of(theme("patcher_hot_inlet")), out = colour_of(theme("patcher_outlet"));
    // The outlet's lower half and the inlet's upper half are drawn only
    // when connected (as the rings' outer halves).
    auto shows = [&](bool connected) {
        const Drawn da = draw(a), db = draw(b);
        const juce::Point<double> o = io_centre(a, 0, true), i = io_centre(b, 0, false);
        const juce::Colour outlet = da.at(o.x, o.y - 3), inlet = db.at(i.x, i.y + 3);
        EXPECT_TRUE(near(outlet, connected ? out : unconnected, 8)) << connected << ": " << outlet.toDisplayString(true);
        EXPECT_TRUE(near(inlet, connected ? hot : unconnected, 8)) << connected << ": " << inlet.toDisplayString(true);
    };
    shows(true);
    t_object *line = jpatcher_get_firstline(patcher);
    ASSERT_NE(line, nullptr);
    object_free(line);
    shows(false);
    ASSERT_NE(kivtest::connect(patcher, a->getBox(), 0, b->getBox(), 0), nullptr);
    shows(true);
}

// A highlighted inlet is a ring, 11 units across up to zoom 1.5 and 7
// beyond; the box's other inlets and outlets then show as whole discs
// (connected ones as rings).
TEST_F(Frames, AHighlightedInletIsARingSizedByTheZoom)
{
    openPair();
    const juce::Colour cool = colour_of(theme("patcher_cool_inlet", true));
    const juce::Colour inner = colour_of(theme("toolbar_background_active"));
    const juce::Colour unconnected = colour_of(theme("patcher_io_unconnected"));
    BoxComponent *a = component("a");
    ASSERT_NE(a, nullptr);
    a->setHilitedInletOutlet(1, false);
    const double zooms[] = {1.0, 1.5, 1.51, 2.0};
    for (double zoom : zooms) {
        ASSERT_TRUE(canvas->ZoomTo(zoom));
        const bool big = zoom <= 1.5;
        const Drawn d = draw(a);
        const juce::Point<double> p = io_centre(a, 1, false);
        // 4.5 from the centre lies in the big ring only; 1.5 inside both.
        EXPECT_EQ(near(d.at(p.x, p.y + 4.5), cool, 8), big) << zoom;
        EXPECT_TRUE(nearer(d.at(p.x, p.y + 1.5), inner, cool)) << zoom;
        if (!big) {
            EXPECT_TRUE(nearer(d.at(p.x, p.y + 3), cool, inner)) << zoom << ": the small ring";
        }
        const juce::Point<double> q = io_centre(a, 0, false);
        EXPECT_TRUE(near(d.at(q.x, q.y - 2), unconnected, 8)) << zoom << ": the left inlet's upper half";
        const juce::Point<double> o = io_centre(a, 0, true);
        if (zoom >= 1.5) {
            EXPECT_TRUE(near(d.at(o.x, o.y + 3), colour_of(theme("patcher_outlet")), 16))
                << zoom << ": the connected outlet's lower half";
        }
    }
}

// In a locked view a box without the flag that shows inlets and outlets
// when locked shows none, but a highlighted inlet still draws the
// connected ones as whole rings; presentation mode shows none at all, nor
// the presentation mark, while the border stays.
TEST_F(Frames, LockedAndPresentationViewsHideInletsAndOutlets)
{
    openPair();
    BoxComponent *b = component("b");
    ASSERT_NE(b, nullptr);
    b->getJBox()->drawiolocked = 0;
    object_attr_setlong(view, sym("locked"), 1);
    ASSERT_TRUE(canvas->ZoomTo(2));
    const juce::Colour hot = colour_of(theme("patcher_hot_inlet"));
    const juce::Colour unconnected = colour_of(theme("patcher_io_unconnected"));
    const juce::Point<double> connected = io_centre(b, 0, false), cold = io_centre(b, 1, false);
    const juce::Point<double> outlet = io_centre(b, 0, true);
    Drawn d = draw(b);
    EXPECT_FALSE(near(d.at(connected.x, connected.y + 3), hot, 40)) << "no inlet while nothing is highlighted";
    EXPECT_FALSE(near(d.at(cold.x, cold.y + 2), unconnected, 40));
    b->setHilitedInletOutlet(1, false);
    d = draw(b);
    EXPECT_TRUE(near(d.at(connected.x, connected.y - 3), hot, 8)) << "a whole ring: its upper half too";
    EXPECT_TRUE(near(d.at(connected.x, connected.y), colour_of(theme("toolbar_background_active")), 8));
    EXPECT_TRUE(near(d.at(cold.x, cold.y - 3), colour_of(theme("patcher_cool_inlet", true)), 8))
        << "the highlighted inlet";
    EXPECT_FALSE(near(d.at(outlet.x, outlet.y - 2), unconnected, 40)) << "unconnected: still hidden";
    ASSERT_TRUE(canvas->ZoomTo(1));

    // Presentation: a bordered box in the presentation keeps its border only.
    object_attr_setlong(view, sym("locked"), 0);
    BoxComponent *f = frameBox(200, 100, 50, 30);
    ASSERT_NE(f, nullptr);
    t_jboxdrawparams params{};
    jbox_getdrawparams(f->getJBox(), view, &params);
    ASSERT_GT(params.d_borderthickness, 0);
    const juce::Colour border = colour_of(params.d_bordercolor);
    const juce::Colour mark = colour_of(theme("presentation_frame"));
    const juce::Colour contrast = juce::Colours::white.withAlpha(0.21f);  // of a box without a fill
    const juce::Point<double> in = io_centre(f, 0, false);
    d = draw(f);
    EXPECT_TRUE(near(d.at(in.x, in.y + 2), contrast, 6)) << "patching mode: the inlet";
    EXPECT_EQ(d.at(-2, 15).getAlpha(), 0) << "not in the presentation: no mark";
    object_attr_setlong(f->getBox(), sym("presentation"), 1);
    t_rect pr{200, 100, 50, 30};
    jbox_set_presentation_rect(f->getBox(), &pr);
    d = draw(f);
    EXPECT_TRUE(near(d.at(-2, 15), mark, 6)) << "patching mode: the presentation mark";
    object_attr_setlong(view, sym("presentation"), 1);
    d = draw(f);
    EXPECT_EQ(d.at(-2, 15).getAlpha(), 0) << "no presentation mark";
    EXPECT_TRUE(near(d.at(params.d_borderthickness / 2, 15), border, 6)) << "the border";
    EXPECT_EQ(d.at(in.x, in.y + 2).getAlpha(), 0) << "no inlet";
}

// A selected box's outline lies wholly outside it, 2 units wide: square
// for a box without corners, rounded (corner 3 more than the box's) for
// one with; an object that draws its own selection gets none, unless the
// format palette aims at it.
TEST_F(Frames, TheSelectionOutlineFollowsTheCornerAndTheObject)
{
    open({});
    t_jrgba want = theme("patcher_box_selection");
    want.alpha = 0.8;
    const juce::Colour outline = colour_of(want);
    struct Case {
        double corner;
        bool aware, palette;
        bool edge, corneredge;
    } cases[] = {
        {0, false, false, true, true},
        {4, false, false, true, false},
        {0, true, false, false, false},
        {0, true, true, true, true},
    };
    double y = 20;
    for (const Case &k : cases) {
        BoxComponent *c = frameBox(40, y, 60, 30, k.corner);
        ASSERT_NE(c, nullptr);
        y += 60;
        reinterpret_cast<FrameBox *>(c->getBox())->aware = k.aware;
        g_palette_target = k.palette ? c->getBox() : nullptr;
        canvas->getBoxSelection().addToSelection(c);
        const Drawn d = draw(c);
        const std::string what = "corner " + std::to_string(k.corner) + (k.aware ? " aware" : "") +
                                 (k.palette ? " palette" : "");
        EXPECT_EQ(near(d.at(-1, 15), outline, 6), k.edge) << what << ": " << d.at(-1, 15).toDisplayString(true);
        EXPECT_EQ(near(d.at(-1.5, -1.5), outline, 6), k.corneredge) << what;
        EXPECT_EQ(d.at(-2.5, 15).getAlpha(), 0) << what << ": nothing beyond 2 units";
        canvas->getBoxSelection().deselectAll();
    }
}

// The marks over the children: a drag over the box, the box used in an
// unlocked view and an annotation; in a locked view only the drag's.
TEST_F(Frames, TheMarksOverTheChildrenFollowTheLock)
{
    open({});
    BoxComponent *c = frameBox(40, 40, 60, 30);
    ASSERT_NE(c, nullptr);
    const juce::Colour drop = juce::Colours::mediumblue.withAlpha(0.25f);
    const juce::Colour use = juce::Colour::fromFloatRGBA(0.03f, 0.86f, 0.24f, 0.15f);
    const juce::Colour note = juce::Colours::palegoldenrod.withAlpha(0.7f);
    for (bool locked : {false, true}) {
        object_attr_setlong(view, sym("locked"), locked);
        c->getJBox()->draghover = 1;
        Drawn d = draw(c);
        EXPECT_TRUE(near(d.at(4, 15), drop, 8)) << locked << ": " << d.at(4, 15).toDisplayString(true);
        c->getJBox()->draghover = 0;
        canvas->setCurrentUseBox(c);
        d = draw(c);
        EXPECT_EQ(near(d.at(-3, 15), use, 8), !locked) << locked << ": " << d.at(-3, 15).toDisplayString(true);
        canvas->setCurrentUseBox(nullptr);
        jbox_set_annotation(c->getBox(), "what it does");
        d = draw(c);
        EXPECT_EQ(near(d.at(54, 6), note, 8), !locked) << locked << ": " << d.at(54, 6).toDisplayString(true);
        jbox_set_annotation(c->getBox(), "");
    }
}

// The frame is drawn into its layer once and blitted after: selecting the
// box, highlighting an inlet, adding and removing a cord draw it again.
TEST_F(Frames, TheFrameLayerFollowsWhatItShows)
{
    open({});
    BoxComponent *src = frameBox(40, 30, 60, 30);
    BoxComponent *dst = frameBox(40, 120, 60, 30);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    object_attr_setlong(dst->getBox(), sym("presentation"), 1);
    ASSERT_TRUE(canvas->ZoomTo(2));
    const juce::Colour mark = colour_of(theme("presentation_frame"));
    const juce::Colour hot = colour_of(theme("patcher_hot_inlet"));
    const juce::Point<double> in = io_centre(dst, 0, false);
    EXPECT_TRUE(near(draw(dst).at(-2, 15), mark, 6));
    EXPECT_NE(dst->getLayer(gensym("#framelayer"), false), nullptr) << "a bordered box draws its frame in a layer";
    canvas->getBoxSelection().addToSelection(dst);
    // (Just beyond the selection outline.)
    EXPECT_EQ(draw(dst).at(-2.3, 15).getAlpha(), 0) << "selected: no presentation mark";
    canvas->getBoxSelection().deselectAll();
    EXPECT_TRUE(near(draw(dst).at(-2, 15), mark, 6));

    ASSERT_EQ(jpatchercontroller_doconnectobj(patcher, src->getBox(), 0, dst->getBox(), 0, nullptr, 0, 0), 0);
    EXPECT_TRUE(near(draw(dst).at(in.x, in.y + 3), hot, 8)) << "connected: a half ring";
    t_object *line = jpatcher_get_firstline(patcher);
    ASSERT_NE(line, nullptr);
    object_free(line);
    EXPECT_FALSE(near(draw(dst).at(in.x, in.y + 3), hot, 40)) << "the cord gone";
    dst->setHilitedInletOutlet(0, false);
    EXPECT_TRUE(near(draw(dst).at(in.x, in.y + 3), colour_of(theme("patcher_hot_inlet", true)), 16))
        << "highlighted";
}

// Where the mouse reaches a box: its inside in an unlocked view, and the
// edge zone of 3 units around it only while it is selected; nothing in the
// margin otherwise.
TEST_F(Frames, TheMouseReachesABoxWhereItsHitTestFindsAPart)
{
    open({});
    BoxComponent *c = frameBox(40, 40, 60, 30);
    ASSERT_NE(c, nullptr);
    for (double zoom : {1.0, 2.0}) {
        ASSERT_TRUE(canvas->ZoomTo(zoom));
        const int m = c->getMarginForScreen();
        auto px = [&](double u) { return static_cast<int>(std::lround(m + u * zoom)); };
        struct Case {
            double x, y;
            bool selected, hit;
        } cases[] = {{30, 15, false, true},  {30, 15, true, true},  {-2, 15, false, false},
                     {-2, 15, true, true},   {-5, 15, true, false}, {62, 28, true, true},
                     {30, 33, false, false}, {30, 32, true, true}};
        for (const Case &k : cases) {
            if (k.selected)
                canvas->getBoxSelection().addToSelection(c);
            else
                canvas->getBoxSelection().deselectAll();
            EXPECT_EQ(c->hitTest(px(k.x), px(k.y)), k.hit)
                << "zoom " << zoom << " at " << k.x << ", " << k.y << (k.selected ? " selected" : "");
        }
        canvas->getBoxSelection().deselectAll();
    }
}

TEST_F(Frames, ABoxIsSelectedInAViewThroughItsCanvas)
{
    open({});
    BoxComponent *c = frameBox(40, 40, 60, 30);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(jbox_is_selected_in_view(c->getBox(), view));
    canvas->getBoxSelection().addToSelection(c);
    EXPECT_TRUE(jbox_is_selected_in_view(c->getBox(), view));
    g_palette_target = c->getBox();
    EXPECT_FALSE(jbox_is_selected_in_view(c->getBox(), view)) << "the format palette's target";
    g_palette_target = nullptr;
    object_attr_setlong(view, sym("locked"), 1);
    EXPECT_FALSE(jbox_is_selected_in_view(c->getBox(), view)) << "locked";
    EXPECT_FALSE(jbox_is_selected_in_view(c->getBox(), nullptr));
}

// ---- Pictures -------------------------------------------------------------------------------------

// Object boxes joined by a cord, one selected, one with a highlighted
// cold inlet, and a bordered box in the presentation, at three zooms.
TEST_F(Frames, PicturesAtThreeZooms)
{
    open({kivtest::ui_box("a", "+ 1", 20, 20, 60, 22), kivtest::ui_box("b", "+ 1", 20, 80, 60, 22),
          kivtest::ui_box("c", "pack 0 0 0", 110, 80, 80, 22)},
         {kivtest::ui_line("a", 0, "b", 0)});
    BoxComponent *f = frameBox(110, 20, 50, 30, 4);
    ASSERT_NE(f, nullptr);
    object_attr_setlong(f->getBox(), sym("presentation"), 1);
    canvas->getBoxSelection().addToSelection(component("b"));
    component("c")->setHilitedInletOutlet(1, false);
    for (double zoom : {0.5, 1.0, 2.0}) {
        ASSERT_TRUE(canvas->ZoomTo(zoom));
        canvas->setSize(static_cast<int>(220 * zoom), static_cast<int>(120 * zoom));
        juce::Component *content = canvas->getContentComponent();
        juce::Image image(juce::Image::ARGB, canvas->getWidth(), canvas->getHeight(), true);
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colour(0xFFE6E6E6));
            content->paintEntireComponent(g, true);
        }
        kivtest::ui_against_reference(kDir + (zoom == 0.5 ? "frames_zoom05" : zoom == 1.0 ? "frames_zoom1" : "frames_zoom2"),
                                      image);
    }
}

}  // namespace
