// Box components without a display: a box's own "paint" runs with the
// view's drawing context set and its drawing cut to the box, the
// background layer is drawn only for a visible fill, and image buffering
// follows the zoom and the size limit.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"

namespace {

using kivtest::sym;

// What the test box's paint saw: the view's context while it ran.
struct PaintLog {
    int calls = 0;
    bool hadcontext = false;
};
PaintLog g_paint;

// Paints its whole component red, far beyond the box.
void paintbox_paint(kivtest::TestBox *, t_object *view)
{
    ++g_paint.calls;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    g_paint.hadcontext = g != nullptr;
    if (!g)
        return;
    jgraphics_set_source_rgba(g, 1, 0, 0, 1);
    jgraphics_rectangle(g, -50, -50, 500, 500);
    jgraphics_fill(g);
}

t_kivclass *paintbox_class(const char *name, long flags)
{
    static std::vector<std::string> painting;
    t_kivclass *c = kivtest::testbox_class(name, flags);
    if (std::find(painting.begin(), painting.end(), name) == painting.end()) {
        painting.push_back(name);
        classbuild<kivtest::TestBox>(c).addmethod<paintbox_paint, A_CANT>("paint");
    }
    return c;
}

class Boxes : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        g_paint = {};
        patcher = kivtest::ui_patcher(kivtest::ui_document({}));
        view = kivtest::ui_bareview(patcher);
        object_attr_setlong(view, sym("locked"), 0);
        canvas = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
    }
    void TearDown() override
    {
        object_free(view);
        object_free(patcher);
        BoxComponent::setMaxBufferToImageSize(4096);
    }
    BoxComponent *make(const char *classname, long flags, double x, double y, double w, double h)
    {
        paintbox_class(classname, flags);
        kivtest::TestBox *b = kivtest::testbox_new(classname, patcher);
        EXPECT_NE(b, nullptr);
        t_rect r{x, y, w, h};
        jbox_set_patching_rect(kivtest::ob(b), &r);
        return canvas->boxComponentFromBox(kivtest::ob(b));
    }
    // The component drawn alone into an image of its size.
    juce::Image draw(BoxComponent *c)
    {
        juce::Image image(juce::Image::ARGB, c->getWidth(), c->getHeight(), true);
        juce::Graphics g(image);
        c->paintEntireComponent(g, true);
        return image;
    }

    juce::ScopedJuceInitialiser_GUI toolkit;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
    PatcherComponent *canvas = nullptr;
};

TEST_F(Boxes, APaintRunsWithTheViewsContextAndStaysInsideTheBox)
{
    // Without a border: the frame would draw over the box's corners.
    BoxComponent *c = make("uitest_unframedbox", JBOX_FLAG_NOBORDER, 20, 30, 40, 20);
    ASSERT_NE(c, nullptr);
    const juce::Image image = draw(c);
    EXPECT_EQ(g_paint.calls, 1);
    EXPECT_TRUE(g_paint.hadcontext);
    EXPECT_EQ(patcherview_get_jgraphics(view), nullptr) << "cleared after the paint";
    // The clip is the box, one pixel more to the right and down: (7, 7,
    // 41, 21) in a component of 54 by 34.
    ASSERT_EQ(image.getWidth(), 54);
    ASSERT_EQ(image.getHeight(), 34);
    struct Case {
        int x, y;
        bool red;
    } cases[] = {{7, 7, true}, {47, 27, true}, {6, 7, false}, {7, 6, false}, {48, 20, false}, {20, 28, false},
                 {0, 0, false}};
    // (The toolkit's fill leaves the clip's far edges at 253 of 255.)
    auto red = [&](int x, int y) {
        const juce::Colour c = image.getPixelAt(x, y);
        return c.getRed() == 255 && c.getGreen() == 0 && c.getAlpha() >= 250;
    };
    for (const Case &k : cases)
        EXPECT_EQ(red(k.x, k.y), k.red) << k.x << ", " << k.y << ": " << image.getPixelAt(k.x, k.y).toDisplayString(true);
}

// A patcher's boxes are filled by their own paint (the patcher's fill is
// clear): no box draws a background layer then, whether it asks for a
// background or not.
TEST_F(Boxes, NoBackgroundLayerIsDrawnForAClearFill)
{
    BoxComponent *plain = make("uitest_plainbox", 0, 10, 10, 40, 20);
    BoxComponent *filled = make("uitest_filledbox", JBOX_FLAG_DRAWBACKGROUND, 10, 50, 40, 20);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(filled, nullptr);
    t_jboxdrawparams params{};
    jbox_getdrawparams(filled->getJBox(), view, &params);
    ASSERT_EQ(params.d_boxfillcolor.alpha, 0);
    draw(plain);
    draw(filled);
    EXPECT_EQ(plain->getLayer(gensym("#bglayer"), false), nullptr);
    EXPECT_EQ(filled->getLayer(gensym("#bglayer"), false), nullptr);
    // The layers the view keeps for a box are made on asking.
    t_object *layer = reinterpret_cast<t_object *>(object_method(view, gensym("getboxlayer"), filled->getBox(), gensym("#mine")));
    EXPECT_NE(layer, nullptr);
    EXPECT_EQ(filled->getLayer(gensym("#mine"), false), layer);
    EXPECT_EQ(filled->invalidateLayer(gensym("#mine")), 0);
    EXPECT_EQ(filled->removeLayer(gensym("#mine")), 0);
    EXPECT_EQ(filled->invalidateLayer(gensym("#mine")), -1);
}

TEST_F(Boxes, BufferingIsRefusedAboveZoomFourAndAtTheSizeLimit)
{
    BoxComponent *c = make("uitest_paintbox", 0, 10, 10, 100, 20);
    ASSERT_NE(c, nullptr);
    c->setBufferedToImage(true);
    EXPECT_NE(c->getCachedComponentImage(), nullptr);
    c->setBufferedToImage(true);
    EXPECT_NE(c->getCachedComponentImage(), nullptr) << "asked twice, still once";
    ASSERT_TRUE(canvas->ZoomTo(4.5));
    EXPECT_EQ(c->getCachedComponentImage(), nullptr);
    ASSERT_TRUE(canvas->ZoomTo(1.0));
    EXPECT_NE(c->getCachedComponentImage(), nullptr);
    BoxComponent::setMaxBufferToImageSize(c->getWidth());
    c->resized();
    EXPECT_EQ(c->getCachedComponentImage(), nullptr) << "a side at the limit is not buffered";
    BoxComponent::setMaxBufferToImageSize(4096);
    c->resized();
    EXPECT_NE(c->getCachedComponentImage(), nullptr);
    c->setBufferedToImage(false);
    EXPECT_EQ(c->getCachedComponentImage(), nullptr);
    // The application's message sets the limit.
    t_object *app = gensym("kiv")->s_thing;
    if (app && zgetfn(app, gensym("maxbuffertoimagesize"))) {
        object_method(app, gensym("maxbuffertoimagesize"), reinterpret_cast<void *>(static_cast<t_ptr_int>(512)));
        EXPECT_EQ(BoxComponent::getMaxBufferToImageSize(), 512);
    }
}

// A canvas that stops showing frees the pictures its boxes keep, and
// draws the same once shown again; a box never painted keeps none to free.
TEST_F(Boxes, AHiddenCanvasFreesItsBoxesPicturesAndDrawsThemAgain)
{
    BoxComponent *painted = make("uitest_paintbox", 0, 10, 10, 40, 20);
    BoxComponent *away = make("uitest_paintbox", 0, 900, 900, 40, 20);
    ASSERT_NE(painted, nullptr);
    ASSERT_NE(away, nullptr);
    for (BoxComponent *c : {painted, away}) {
        object_attr_setlong(c->getBox(), sym("useimagebuffer"), 1);
        ASSERT_NE(c->getCachedComponentImage(), nullptr);
        EXPECT_FALSE(c->holdsBufferedPicture()) << "nothing drawn yet";
    }
    canvas->setSize(300, 200);
    canvas->setVisible(true);
    auto frame = [&] {
        juce::Image image(juce::Image::ARGB, 300, 200, true);
        juce::Graphics g(image);
        canvas->paintEntireComponent(g, false);
        return image;
    };
    const juce::Image first = frame();
    EXPECT_TRUE(painted->holdsBufferedPicture());
    EXPECT_FALSE(away->holdsBufferedPicture()) << "outside the frame";
    canvas->setVisible(false);
    EXPECT_FALSE(painted->holdsBufferedPicture()) << "freed when hidden";
    EXPECT_NE(painted->getCachedComponentImage(), nullptr) << "still buffered";
    canvas->setVisible(true);
    const juce::Image again = frame();
    EXPECT_TRUE(painted->holdsBufferedPicture());
    bool same = first.getWidth() == again.getWidth();
    for (int y = 0; same && y < first.getHeight(); ++y)
        for (int x = 0; same && x < first.getWidth(); ++x)
            same = first.getPixelAt(x, y) == again.getPixelAt(x, y);
    EXPECT_TRUE(same);
    EXPECT_EQ(g_paint.calls, 2) << "the box drew itself anew once";
}

TEST_F(Boxes, ABoxInThePresentationUsesItsPresentationRectangleOnlyThere)
{
    BoxComponent *c = make("uitest_paintbox", 0, 10, 10, 40, 20);
    ASSERT_NE(c, nullptr);
    t_object *box = c->getBox();
    object_attr_setlong(box, sym("presentation"), 1);
    t_rect p{100, 200, 30, 10};
    jbox_set_presentation_rect(box, &p);
    double x = 0, y = 0, w = 0, h = 0;
    c->getBoundsCanvasRelative(x, y, w, h);
    EXPECT_EQ(std::vector<double>({x, y, w, h}), std::vector<double>({3, 3, 54, 34})) << "a patching view";
    object_attr_setlong(view, sym("presentation"), 1);
    c->getBoundsCanvasRelative(x, y, w, h);
    EXPECT_EQ(std::vector<double>({x, y, w, h}), std::vector<double>({93, 193, 44, 24}));
    object_attr_setlong(view, sym("presentation"), 0);
}

TEST_F(Boxes, RectanglesOfAnySizeGiveBoundedPixels)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y, w, h;
    } cases[] = {{1e300, -1e300, -5, 1e308}, {nan, nan, nan, nan}, {-1e12, 10, 20, 20}};
    for (const Case &k : cases) {
        BoxComponent *c = make("uitest_paintbox", 0, 10, 10, 40, 20);
        ASSERT_NE(c, nullptr);
        t_jbox *b = c->getJBox();
        b->patching_rect = t_rect{k.x, k.y, k.w, k.h};
        c->notify_rect();
        const juce::Rectangle<int> bounds = c->getBounds();
        EXPECT_LE(std::abs(static_cast<long long>(bounds.getX())), 1LL << 30) << k.x;
        EXPECT_LE(std::abs(static_cast<long long>(bounds.getY())), 1LL << 30) << k.y;
        EXPECT_GE(bounds.getWidth(), 0);
        EXPECT_GE(bounds.getHeight(), 0);
        if (bounds.getWidth() < 4096 && bounds.getHeight() < 4096)
            draw(c);
    }
}

}  // namespace
