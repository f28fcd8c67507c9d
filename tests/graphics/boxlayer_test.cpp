// Box layers against a stand-in view that keeps each box's layers by name
// as a view's box component does: the cached image is drawn again only
// when invalidated or resized, and painting it gives the pixels of drawing
// directly up to zoom 4.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "graphics/style/boxlayer.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/systimer.h"
#include "tests/support/ondisplay.h"
#include "tests/support/xvfb.h"

namespace {

// A small view class answers the messages by which the jbox layer calls find, invalidate and
// remove a box's cached images. A test starts a layer, draws if it is given a context, ends the
// layer, and then paints it into the context held in the view's g. That context must be set before
// painting and cleared when it is destroyed. The map of layers belongs to the fixture, and the
// view only points to it. The last test runs the same sequence from a JUCE component's paint in a
// real window.
struct t_testview {
    t_object ob;
    double zoomfactor;
    double devicescale;
    t_jgraphics *g;                                 // the context while "painting"
    std::map<std::string, t_object *> *layers;      // by name (one box)
    long invalidations;
};

t_object *testview_getboxlayer(t_testview *x, t_object *, t_symbol *name)
{
    // The reference is to the map's own slot, which starts null for a new name, so filling it
    // below stores the layer for later requests.
    t_object *&layer = (*x->layers)[name->s_name];
    if (!layer)
        layer = static_cast<t_object *>(object_new(gensym("nobox"), gensym("boxlayer"), name));
    return layer;
}

void testview_getdevicescalefactor(t_testview *x, double *d) { *d = x->devicescale; }
t_jgraphics *testview_getjgraphics(t_testview *x) { return x->g; }

t_ptr_int testview_invalidateboxlayer(t_testview *x, t_object *, t_symbol *name)
{
    // Using find rather than indexing keeps a request for an unknown name from adding an empty
    // entry; -1 reaches the caller of jbox_invalidate_layer.
    auto it = x->layers->find(name->s_name);
    if (it == x->layers->end())
        return -1;
    ++x->invalidations;
    object_method(it->second, gensym("invalidate"));
    return 0;
}

t_ptr_int testview_invalidateallboxlayers(t_testview *x, t_object *)
{
    for (auto &entry : *x->layers)
        object_method(entry.second, gensym("invalidate"));
    ++x->invalidations;
    return 0;
}

t_ptr_int testview_removeboxlayer(t_testview *x, t_object *, t_symbol *name)
{
    auto it = x->layers->find(name->s_name);
    if (it == x->layers->end())
        return -1;
    // The layer is freed while the iterator still leads to it, and the entry is then erased so
    // that the fixture's destructor does not free it a second time.
    object_free(it->second);
    x->layers->erase(it);
    return 0;
}

t_kivclass *testview_class()
{
    // The static initializer builds and registers the class on the first call alone; later
    // fixtures get the same class.
    static t_kivclass *c = [] {
        using B = classbuild<t_testview>;
        auto b = B::make<nullptr, nullptr>("boxlayertest_view");
        b.addmethod<testview_getboxlayer, A_CANT>("getboxlayer");
        b.addmethod<testview_getdevicescalefactor, A_CANT>("getdevicescalefactor");
        b.addmethod<testview_getjgraphics, A_CANT>("getjgraphics");
        b.addmethod<testview_invalidateboxlayer, A_CANT>("invalidateboxlayer");
        b.addmethod<testview_invalidateallboxlayers, A_CANT>("invalidateallboxlayers");
        b.addmethod<testview_removeboxlayer, A_CANT>("removeboxlayer");
        // The attribute reads the struct field by its offset, so a test changes the zoom simply by
        // assigning view->zoomfactor.
        class_addattr(b.klass(), attr_offset_new("zoomfactor", gensym("float64"), 0, nullptr, nullptr,
                                                 offsetof(t_testview, zoomfactor)));
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

struct Layers : ::testing::Test {
    std::map<std::string, t_object *> layers;
    t_testview *view = static_cast<t_testview *>(object_alloc(testview_class()));
    t_object box{};  // stands for the box: the view keys nothing on it
    t_symbol *name = gensym("#bglayer");

    Layers()
    {
        // Scale and zoom of 1 make one view unit one pixel, the base for the widths expected in
        // the tests.
        view->layers = &layers;
        view->zoomfactor = 1;
        view->devicescale = 1;
    }
    ~Layers() override
    {
        // Layers still in the map are freed here; those removed through the view have already left
        // it.
        for (auto &entry : layers)
            object_free(entry.second);
        object_free(view);
    }

    // The box's drawing: a rectangle and an antialiased circle, in view units.
    static void draw(t_jgraphics *g, double x, double y)
    {
        // Both shapes lie inside the 32 by 24 layer: the rectangle spans 2 to 22 by 3 to 11, the
        // circle 12.5 to 27.5 by 7.5 to 22.5. Nothing is clipped that direct drawing would show.
        // The circle is translucent and overlaps the rectangle, so blending is compared as well.
        jgraphics_set_source_rgba(g, 0.2, 0.4, 0.9, 1);
        jgraphics_rectangle(g, x + 2, y + 3, 20, 8);
        jgraphics_fill(g);
        jgraphics_set_source_rgba(g, 0.9, 0.1, 0.1, 0.8);
        jgraphics_arc(g, x + 20, y + 15, 7.5, 0, 6.283185307179586);
        jgraphics_fill(g);
    }

    // The view's image at this zoom, drawn through the layer at (10, 5).
    t_jsurface *through_layer(double zoom)
    {
        // The zoom is set before the layer is started because the size of the cached image follows
        // from it.
        view->zoomfactor = zoom;
        t_jsurface *target = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, long(60 * zoom), long(40 * zoom));
        view->g = jgraphics_create_zoomed(target, zoom);
        // A null result means the cached image is still valid, and drawing is skipped; painting
        // follows in either case.
        if (t_jgraphics *g = jbox_start_layer(&box, &view->ob, name, 32, 24)) {
            draw(g, 0, 0);
            EXPECT_EQ(jbox_end_layer(&box, &view->ob, name), 0);
        }
        EXPECT_EQ(jbox_paint_layer(&box, &view->ob, name, 10, 5), 0);
        jgraphics_destroy(view->g);
        // The context is gone, so the view must not go on handing it out. The surface stays alive
        // and is the caller's to destroy.
        view->g = nullptr;
        return target;
    }

    static t_jsurface *directly(double zoom)
    {
        t_jsurface *target = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, long(60 * zoom), long(40 * zoom));
        t_jgraphics *g = jgraphics_create_zoomed(target, zoom);
        // The offset equals the position at which through_layer paints, so the two images can be
        // compared pixel by pixel.
        draw(g, 10, 5);
        jgraphics_destroy(g);
        return target;
    }
};

TEST_F(Layers, PaintingTheLayerGivesThePixelsOfDrawingDirectly)
{
    // The second round reuses the fixture's layer: going from zoom 1 to 2 changes its size from 32
    // by 24 to 64 by 48 pixels, so it has to be drawn again.
    for (double zoom : {1.0, 2.0}) {
        t_jsurface *cached = through_layer(zoom);
        t_jsurface *direct = directly(zoom);
        EXPECT_TRUE(kivtest::images_match(cached->image, direct->image, kivtest::kSamePixels)) << "zoom " << zoom;
        jgraphics_surface_destroy(cached);
        jgraphics_surface_destroy(direct);
    }
}

TEST_F(Layers, AboveZoomFourTheZoomFourImageIsScaledUp)
{
    t_jsurface *cached = through_layer(8);
    // At zoom 8 the image would be 256 pixels wide; it stops at 128, four for each unit, and
    // painting doubles it.
    ASSERT_EQ(jgraphics_image_surface_get_width(
                  static_cast<t_jsurface *>(object_method(layers[name->s_name], gensym("getsurface")))),
              32 * 4);
    t_jsurface *direct = directly(8);
    // Away from the shapes' edges the upscaled image holds the same colours.
    for (auto [x, y] : {std::pair{(10 + 8) * 8, (5 + 6) * 8}, std::pair{(10 + 20) * 8, (5 + 15) * 8}}) {
        const juce::Colour p = cached->image.getPixelAt(x, y), q = direct->image.getPixelAt(x, y);
        EXPECT_NEAR(p.getRed(), q.getRed(), 2);
        EXPECT_NEAR(p.getBlue(), q.getBlue(), 2);
        EXPECT_NEAR(p.getAlpha(), q.getAlpha(), 2);
    }
    jgraphics_surface_destroy(cached);
    jgraphics_surface_destroy(direct);
}

TEST_F(Layers, AValidLayerIsNotDrawnAgainUntilInvalidatedOrResized)
{
    EXPECT_EQ(jbox_end_layer(&box, &view->ob, name), -1) << "no drawing in progress";
    ASSERT_NE(jbox_start_layer(&box, &view->ob, name, 30, 20), nullptr);
    EXPECT_EQ(jbox_end_layer(&box, &view->ob, name), 0);
    EXPECT_EQ(jbox_start_layer(&box, &view->ob, name, 30, 20), nullptr) << "still valid";
    EXPECT_EQ(jbox_invalidate_layer(&box, &view->ob, name), 0);
    ASSERT_NE(jbox_start_layer(&box, &view->ob, name, 30, 20), nullptr);
    jbox_end_layer(&box, &view->ob, name);
    // Nothing is invalidated here: the larger pixel size alone makes the valid 30 by 20 image out
    // of date.
    view->zoomfactor = 2;
    ASSERT_NE(jbox_start_layer(&box, &view->ob, name, 30, 20), nullptr) << "a new pixel size";
    jbox_end_layer(&box, &view->ob, name);
    auto *surface = static_cast<t_jsurface *>(object_method(layers[name->s_name], gensym("getsurface")));
    // 30 units at zoom 2 and device scale 1 make 60 pixels.
    EXPECT_EQ(jgraphics_image_surface_get_width(surface), 60);
}

TEST_F(Layers, NullsMissingLayersAndEmptySizes)
{
    EXPECT_EQ(jbox_start_layer(nullptr, &view->ob, name, 10, 10), nullptr);
    EXPECT_EQ(jbox_start_layer(&box, nullptr, name, 10, 10), nullptr);
    EXPECT_EQ(jbox_start_layer(&box, &view->ob, nullptr, 10, 10), nullptr);
    EXPECT_EQ(jbox_invalidate_layer(&box, &view->ob, gensym("none")), -1);
    EXPECT_EQ(jbox_invalidate_layer(&box, nullptr, nullptr), 0) << "no view, no patcher: nobody asked";
    // A layer of no pixels keeps no image: nothing to paint.
    EXPECT_EQ(jbox_start_layer(&box, &view->ob, name, 0.2, 10), nullptr);
    // With a context in place, the -1 from painting comes from the layer having no image, not from
    // having nowhere to paint.
    view->g = jgraphics_create(nullptr);
    EXPECT_EQ(jbox_paint_layer(&box, &view->ob, name, 0, 0), -1);
    jgraphics_destroy(view->g);
    // The layer object was created even though it got no image, so removal finds it and leaves the
    // map empty.
    EXPECT_EQ(jbox_remove_layer(&box, &view->ob, name), 0);
    EXPECT_TRUE(layers.empty());
}

// ---- In a real window -------------------------------------------------------------------

// A top-level component standing for a patcher view: its paint runs the
// box's paint routine through the layer, as a box component does.
class LayeredView final : public juce::Component {
public:
    // Both pointers are borrowed, so the view and the box must outlive the component.
    LayeredView(t_testview *view, t_object *box) : view_(view), box_(box) {}
    // This counts the times the layer asked for drawing, while painted counts successful copies to
    // the window; the difference between them shows the cache at work.
    int drawn = 0;
    int painted = 0;

    void paint(juce::Graphics &g) override
    {
        t_jgraphics *jg = jgraphics_create_internal(g, juce::AffineTransform(), getWidth(), getHeight());
        // The layer calls get their target from the view, so the context is set for the length of
        // this paint and cleared before it is destroyed.
        view_->g = jg;
        t_symbol *name = gensym("#bglayer");
        if (t_jgraphics *layer = jbox_start_layer(box_, &view_->ob, name, 40, 30)) {
            ++drawn;
            jgraphics_set_source_rgba(layer, 0, 0.5, 1, 1);
            jgraphics_rectangle(layer, 0, 0, 40, 30);
            jgraphics_fill(layer);
            jbox_end_layer(box_, &view_->ob, name);
        }
        if (jbox_paint_layer(box_, &view_->ob, name, 10, 10) == 0)
            ++painted;
        view_->g = nullptr;
        jgraphics_destroy(jg);
    }

private:
    t_testview *view_;
    t_object *box_;
};

// Painting happens in the message loop, so waiting has to dispatch messages; each turn runs the
// loop for 5 milliseconds and then asks again. The condition is tested before the time limit, so
// one that already holds returns true at once. False means that 60000 passed on the timer's clock.
bool serve_until(const std::function<bool()> &done)
{
    const double until = systimer_gettime() + 60000;
    while (!done()) {
        if (systimer_gettime() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

TEST_F(Layers, AWindowRepaintsFromTheCachedImageUntilInvalidated)
{
    std::string why;
    kivtest::XvfbSession *session = kivtest::XvfbSession::shared(&why);
    if (!session)
        GTEST_SKIP() << "no X server for window tests: " << why;
    const char *before = getenv("DISPLAY");
    // The value is copied because a later change to the environment may invalidate getenv's
    // pointer. The optional keeps an unset variable apart from an empty one, so that the right
    // state is put back at the end.
    const std::optional<std::string> display_before = before ? std::optional<std::string>(before) : std::nullopt;
    session->use();
    {
        // The toolkit is declared before the window and so outlives it, and the block closes both
        // before DISPLAY is put back.
        juce::ScopedJuceInitialiser_GUI toolkit;
        LayeredView window(view, &box);
        window.setBounds(100, 100, 120, 80);
        window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window.setVisible(true);
        ASSERT_TRUE(serve_until([&] { return window.painted > 0; })) << "the window was never painted";
        EXPECT_EQ(window.drawn, 1);
        window.repaint();
        // The wait is for more than one paint, not exactly two, since the window system may ask
        // for extra paints; the count of drawings must stay at 1 however many there were.
        ASSERT_TRUE(serve_until([&] { return window.painted > 1; }));
        EXPECT_EQ(window.drawn, 1) << "a valid layer is copied, not drawn again";
        EXPECT_EQ(jbox_invalidate_layer(&box, &view->ob, gensym("#bglayer")), 0);
        window.repaint();
        ASSERT_TRUE(serve_until([&] { return window.painted > 2; }));
        EXPECT_EQ(window.drawn, 2);
        // What the window shows is the layer's colour where it was painted,
        // and nothing beside it.
        const juce::Image shot = window.createComponentSnapshot({0, 0, 120, 80}, true, 1.0f);
        // Green 0.5 becomes 128 of 255. The area is the 40 by 30 layer at (10, 10); the next two
        // checks cover the strip above it and everything to the right from column 50.
        EXPECT_TRUE(kivtest::area_is(shot, {10, 10, 40, 30}, juce::Colour(0, 128, 255)));
        EXPECT_TRUE(kivtest::area_is(shot, {0, 0, 120, 10}, juce::Colours::transparentBlack));
        EXPECT_TRUE(kivtest::area_is(shot, {50, 10, 70, 70}, juce::Colours::transparentBlack));
        window.removeFromDesktop();
    }
    if (display_before)
        setenv("DISPLAY", display_before->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
