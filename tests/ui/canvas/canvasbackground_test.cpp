// What a canvas paints under and over its boxes, and its tips and focus
// order: locked, only the background colour; unlocked, the editing colour,
// the frame of the size the patcher opens at (in the mode it opens in) and
// the grid, as dots or lines from a cached tile of whole cells; the rubber
// band and the mark of a drag over the layers; hints as tips only while
// locked; Tab and Shift-Tab along the boxes' "nextfocus". And the pictures
// of a patcher on the display at three zooms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kiv/qelem.h"
#include "tests/ui/askedrepaints.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvastest.h"
#include "ui/canvas/PatcherKeyboardFocusTraverser.h"

namespace {

using kivtest::serve_until;
using kivtest::ui_box;

class CanvasBackground : public kivtest::CanvasTest {
protected:
    static void set_grid(t_object *p, double size)
    {
        t_atom av[2];
        atom_setfloat(av, size);
        atom_setfloat(av + 1, size);
        object_attr_setvalueof(p, gensym("gridsize"), 2, av);
    }
    static juce::Colour background(PatcherComponent *c) { return PatcherContentComponent::backgroundColour(c, false, false); }
    // Whether the pixel is the colour, within a step of rounding.
    static testing::AssertionResult near(juce::Colour got, juce::Colour want)
    {
        auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
        if (close(got.getRed(), want.getRed()) && close(got.getGreen(), want.getGreen()) &&
            close(got.getBlue(), want.getBlue()) && close(got.getAlpha(), want.getAlpha()))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << got.toDisplayString(true) << " is not " << want.toDisplayString(true);
    }
};

// Grid size 15: a tile of 34 cells at zoom 1; at zoom 1.5 23 cells of 22.5
// make 517.5 pixels, so the tile is 518 with a drift of 0.5. A cell of a
// tile or more is its own tile, rounded, the rounding its drift; cells
// beyond the largest tile are drawn line by line; cells under a pixel line
// every pixel.
TEST_F(CanvasBackground, TheGridTileHoldsWholeCellsAndKnowsItsDrift)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherContentComponent *content = canvas(v)->getContentComponent();
    struct Case {
        double grid, zoom;
        int tile;  // 0: no tile, the grid is drawn line by line
        double drift;
    };
    const Case cases[] = {
        {15, 1.0, 510, 0.0},   {15, 1.5, 518, 0.5},   {15, 2.0, 510, 0.0}, {15, 0.5, 510, 0.0},
        {15, 40.0, 600, 0.0},  {20.25, 30, 608, 0.5}, {7, 0.7, 510, 0.4}, {15, 1e-4, 512, 0.0},
        {1e6, 1.0, 0, 0.0},    {2000, 1.0, 2000, 0.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << k.grid << " at zoom " << k.zoom);
        set_grid(p, k.grid);
        ASSERT_EQ(patcherview_set_zoomfactor(v, k.zoom), 0);
        ASSERT_TRUE(content->makeGridBrushImageCurrent());
        if (k.tile == 0) {
            EXPECT_EQ(content->getGridBrush(), nullptr);
            continue;
        }
        ASSERT_NE(content->getGridBrush(), nullptr);
        EXPECT_EQ(content->getGridBrush()->getWidth(), k.tile);
        EXPECT_EQ(content->getGridBrush()->getHeight(), k.tile);
        EXPECT_NEAR(content->getWidthDrift(), k.drift, 1e-9);
        EXPECT_NEAR(content->getHeightDrift(), k.drift, 1e-9);
    }
    // The tile is made again only when what it was made for changes.
    set_grid(p, 15);
    ASSERT_EQ(patcherview_set_zoomfactor(v, 1.0), 0);
    ASSERT_TRUE(content->makeGridBrushImageCurrent());
    const juce::Image *tile = content->getGridBrush();
    ASSERT_TRUE(content->makeGridBrushImageCurrent());
    EXPECT_EQ(content->getGridBrush(), tile);
}

// "grid" off: dots at the cell corners; on: lines; both in the editing
// colour contrasted (dots more than lines).
TEST_F(CanvasBackground, TheGridIsDotsUnlessTheViewsGridIsOn)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    ASSERT_EQ(patcherview_set_locked(v, 0), 0);
    set_grid(p, 15);
    PatcherContentComponent *content = c->getContentComponent();
    const juce::Colour bg = background(c);
    ASSERT_TRUE(content->makeGridBrushImageCurrent());
    EXPECT_FALSE(content->getBrushLines());
    juce::Image dots = *content->getGridBrush();
    EXPECT_TRUE(near(dots.getPixelAt(0, 0), bg.contrasting(0.2f)));
    EXPECT_TRUE(near(dots.getPixelAt(15, 30), bg.contrasting(0.2f)));
    EXPECT_EQ(dots.getPixelAt(0, 1).getAlpha(), 0);
    EXPECT_EQ(dots.getPixelAt(7, 7).getAlpha(), 0);

    object_attr_setlong(v, gensym("grid"), 1);
    ASSERT_TRUE(content->makeGridBrushImageCurrent());
    EXPECT_TRUE(content->getBrushLines());
    juce::Image lines = *content->getGridBrush();
    for (int y : {0, 1, 7, 509})
        EXPECT_TRUE(near(lines.getPixelAt(15, y), bg.contrasting(0.1f))) << y;
    EXPECT_TRUE(near(lines.getPixelAt(7, 30), bg.contrasting(0.1f)));
    EXPECT_EQ(lines.getPixelAt(7, 7).getAlpha(), 0);

    // On the content: the grid's dots where cells meet, from canvas (0, 0).
    object_attr_setlong(v, gensym("grid"), 0);
    const juce::Image shown = drawn(c, {0, 0, 200, 200});
    EXPECT_TRUE(near(shown.getPixelAt(150, 165), bg.overlaidWith(bg.contrasting(0.2f))));
    EXPECT_TRUE(near(shown.getPixelAt(151, 165), bg));
}

TEST_F(CanvasBackground, ALockedViewPaintsOnlyItsBackground)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20)}, "\"openrect\": [100, 100, 400, 300]");
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    c->setSize(600, 450);
    set_grid(p, 15);
    ASSERT_EQ(patcherview_set_locked(v, 1), 0);
    const juce::Colour bg = background(c);
    const juce::Image shown = drawn(c, {200, 200, 300, 200});
    for (int y = 0; y < shown.getHeight(); y += 3)
        for (int x = 0; x < shown.getWidth(); x += 3)
            ASSERT_TRUE(near(shown.getPixelAt(x, y), bg)) << x << " " << y;
}

// "devicewidth" and "deviceheight" 0 and an opening rectangle of 400 x 300:
// in the mode the patcher opens in, a frame of 400 x 300 from canvas
// (0, 0), the area outside it slightly tinted, an outline just outside it;
// in the other mode none.
TEST_F(CanvasBackground, TheOpeningSizeIsFramedInTheModeThePatcherOpensIn)
{
    // The view opens at that size; the canvas is made larger to show what
    // lies outside the frame.
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20)},
                          "\"openrect\": [100, 100, 400, 300], \"devicewidth\": 0, \"deviceheight\": 0");
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    ASSERT_EQ(patcherview_set_locked(v, 0), 0);
    c->setSize(600, 450);
    set_grid(p, 15);
    const juce::Colour bg = background(c);
    juce::Image shown = drawn(c, {0, 0, 600, 450});
    kivtest::CanvasTest::keep(shown, "kiv_canvas_opening_frame");
    EXPECT_TRUE(near(shown.getPixelAt(202, 152), bg));
    EXPECT_TRUE(near(shown.getPixelAt(452, 352), bg.contrasting(0.05f)));
    EXPECT_TRUE(near(shown.getPixelAt(452, 152), bg.contrasting(0.05f)));
    EXPECT_TRUE(near(shown.getPixelAt(400, 152), bg.contrasting(0.7f))) << "the outline, one pixel outside";
    EXPECT_TRUE(near(shown.getPixelAt(202, 300), bg.contrasting(0.7f)));
    EXPECT_TRUE(near(shown.getPixelAt(398, 152), bg));

    ASSERT_EQ(object_attr_setlong(v, gensym("presentation"), 1), 0);
    shown = drawn(c, {0, 0, 600, 450});
    EXPECT_TRUE(near(shown.getPixelAt(452, 352), bg));
    EXPECT_TRUE(near(shown.getPixelAt(400, 152), bg));
}

TEST_F(CanvasBackground, TheRubberBandAndADragsMarkAreDrawnOverTheLayers)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 300, 250)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    const juce::Colour bg = background(c);
    c->setRubberBand(true, {50, 60, 100, 80});
    juce::Image shown = drawn(c, {0, 0, 400, 300});
    // The white outline lies under the band's fill.
    EXPECT_TRUE(near(shown.getPixelAt(50, 100),
                     juce::Colours::white.overlaidWith(PatcherComponent::getBoxSelectionColour())));
    EXPECT_TRUE(near(shown.getPixelAt(49, 100), bg));
    EXPECT_TRUE(near(shown.getPixelAt(100, 100), bg.overlaidWith(PatcherComponent::getBoxSelectionColour())));
    c->setRubberBand(false, {});
    c->setDragActive(true);
    shown = drawn(c, {0, 0, 400, 300});
    const juce::Colour mark = bg.overlaidWith(juce::Colours::mediumblue.withAlpha(0.25f));
    EXPECT_TRUE(near(shown.getPixelAt(2, 100), mark));
    EXPECT_TRUE(near(shown.getPixelAt(5, 100), mark));
    EXPECT_TRUE(near(shown.getPixelAt(7, 100), bg));
    EXPECT_TRUE(near(shown.getPixelAt(100, 100), bg));
    c->setDragActive(false);
}

// A band that moves asks only for what changes to be drawn again (not the
// whole band): each picture drawn over the last where the canvas asked,
// the rest of it kept, is the picture drawn whole.
TEST_F(CanvasBackground, AMovingRubberBandAsksForEveryPixelItChanges)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 60, 70), ui_box("obj-2", "int", 180, 150)},
                          "\"openrect\": [0, 0, 300, 220], \"devicewidth\": 0, \"deviceheight\": 0");
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    ASSERT_EQ(patcherview_set_locked(v, 0), 0);
    c->setSize(400, 300);
    set_grid(p, 15);
    juce::Component &content = *c->getContentComponent();
    auto whole = [&] {
        juce::Image image(juce::Image::ARGB, 400, 300, true);
        juce::Graphics g(image);
        content.paintEntireComponent(g, false);
        return image;
    };
    juce::Image kept = whole();
    struct Step {
        bool shown;
        juce::Rectangle<int> band;
        const char *what;
    };
    const Step steps[] = {
        {true, {50, 60, 100, 80}, "shown"},
        {true, {50, 60, 160, 120}, "grown right and down"},
        {true, {50, 60, 40, 30}, "shrunk"},
        {true, {20, 30, 60, 50}, "grown up and left"},
        {true, {250, 200, 90, 60}, "moved clear of where it was"},
        {true, {250, 200, 1, 1}, "a single pixel"},
        {true, {240, 190, 120, 90}, "grown around it"},
        {false, {}, "hidden"},
    };
    for (const Step &step : steps) {
        const juce::RectangleList<int> asked = kivtest::repaints_of(content, [&] { c->setRubberBand(step.shown, step.band); });
        for (const juce::Rectangle<int> &r : asked)
            kept.clear(r);
        {
            juce::Graphics g(kept);
            if (g.reduceClipRegion(asked))
                content.paintEntireComponent(g, false);
        }
        const juce::Image fresh = whole();
        int unlike = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                unlike += kept.getPixelAt(x, y) != fresh.getPixelAt(x, y);
        EXPECT_EQ(unlike, 0) << step.what;
    }
}

// Tab follows "nextfocus" (a scripting name or a box id) while locked; from
// a box naming none, or unlocked, it goes to the content; Shift-Tab without
// "prevfocus" goes to the canvas.
TEST_F(CanvasBackground, TabFollowsTheBoxesNextFocusWhileLocked)
{
    t_kivclass *c = kivtest::testbox_class("focusbox", 0, true);
    if (!class_attr_get(c, gensym("nextfocus")))
        class_addattr(c, attr_offset_new("nextfocus", gensym("symbol"), 0, nullptr, nullptr, offsetof(kivtest::TestBox, label)));
    auto focusbox = [](const char *id, const char *name, double x) {
        return "{\"box\": {\"kivclass\": \"focusbox\", \"id\": \"" + std::string(id) + "\", \"varname\": \"" + name +
               "\", \"patching_rect\": [" + std::to_string(x) + ", 20, 40, 20]}}";
    };
    t_object *p = patcher({focusbox("obj-1", "first", 20), focusbox("obj-2", "second", 80),
                           focusbox("obj-3", "third", 140)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *canvas_ = canvas(v);
    // A box's own attributes are read after its record: they are set here.
    object_attr_setsym(box(p, "obj-1"), gensym("nextfocus"), gensym("third"));
    object_attr_setsym(box(p, "obj-2"), gensym("nextfocus"), gensym("obj-1"));
    BoxComponent *first = canvas_->boxComponentFromBox(box(p, "obj-1"));
    BoxComponent *second = canvas_->boxComponentFromBox(box(p, "obj-2"));
    BoxComponent *third = canvas_->boxComponentFromBox(box(p, "obj-3"));
    ASSERT_TRUE(first && second && third);
    auto traverser = canvas_->getContentComponent()->createKeyboardFocusTraverser();
    ASSERT_NE(traverser, nullptr);
    ASSERT_EQ(patcherview_set_locked(v, 1), 0);
    EXPECT_EQ(traverser->getNextComponent(first), third) << "by scripting name";
    EXPECT_EQ(traverser->getNextComponent(second), first) << "by box id";
    EXPECT_EQ(traverser->getNextComponent(third), canvas_->getContentComponent());
    EXPECT_EQ(traverser->getPreviousComponent(first), canvas_);
    EXPECT_EQ(traverser->getDefaultComponent(canvas_->getContentComponent()), nullptr);
    ASSERT_EQ(patcherview_set_locked(v, 0), 0);
    EXPECT_EQ(traverser->getNextComponent(first), canvas_->getContentComponent());
}

// On the display: the pointer over a box with a hint gives the box as the
// tip's client only while locked; a box without a hint never.
TEST_F(CanvasBackground, OnlyHintsOfALockedViewAreTips)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 40, 40, 80, 22, ", \"hint\": \"starts it\""),
                           ui_box("obj-2", "loadbang", 40, 140, 80, 22)});
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    auto point_at_box = [&](const char *id) {
        BoxComponent *b = c->boxComponentFromBox(box(p, id));
        const juce::Point<int> at = b->getScreenBounds().getCentre();
        input().move(at.x, at.y);
        return serve_until([&] {
            return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == at;
        });
    };
    ASSERT_EQ(patcherview_set_locked(v, 0), 0);
    ASSERT_TRUE(point_at_box("obj-1"));
    EXPECT_EQ(c->getTooltipClientForHintObjectUnderMouse(), nullptr) << "unlocked";
    EXPECT_TRUE(c->getContentComponent()->getTooltip().isEmpty());
    ASSERT_EQ(patcherview_set_locked(v, 1), 0);
    EXPECT_EQ(c->getTooltipClientForHintObjectUnderMouse(),
              static_cast<juce::TooltipClient *>(c->boxComponentFromBox(box(p, "obj-1"))));
    ASSERT_TRUE(point_at_box("obj-2"));
    EXPECT_EQ(c->getTooltipClientForHintObjectUnderMouse(), nullptr) << "no hint";
    EXPECT_TRUE(c->getContentComponent()->getTooltip().isEmpty());
}

// The patcher in its window at zoom 0.5, 1 and 2, unlocked with the grid
// as lines and the opening frame: the screen shows what the canvas draws.
TEST_F(CanvasBackground, PicturesAtThreeZooms)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 30, 30, 90, 22), ui_box("obj-2", "print", 30, 120, 60, 22),
                           ui_box("obj-3", "loadbang", 210, 200, 90, 22)},
                          "\"rect\": [80, 80, 480, 360], \"openrect\": [80, 80, 320, 240], \"gridsize\": [15, 15]",
                          {kivtest::ui_line("obj-1", 0, "obj-2", 0)});
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    ASSERT_EQ(patcherview_set_locked(v, 0), 0);
    object_attr_setlong(v, gensym("grid"), 1);
    for (double z : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE(z);
        // As the program's loop would have, the redraw queue is served
        // before the zoom; then the view goes back to the top-left.
        sysqelem_dequeue();
        ASSERT_EQ(patcherview_set_zoomfactor(v, z), 0);
        t_pt home{0, 0};
        object_method(v, gensym("scrollto"), &home, nullptr);
        kivtest::Pixels shown;
        const bool same = serve_until([&] {
            sysqelem_dequeue();
            // The canvas's bounds follow the zoom from the queue and may move
            // the view again: it goes back to the top-left each time.
            object_method(v, gensym("scrollto"), &home, nullptr);
            // Where the canvas stands is asked each time: on a busy machine
            // the window manager may still move the window meanwhile.
            const juce::Rectangle<int> onscreen = c->getScreenBounds();
            const juce::Image image =
                c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f).convertedToFormat(juce::Image::ARGB);
            const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
            shown = kivtest::screenshot(input(), {onscreen.getX(), onscreen.getY(), onscreen.getWidth(),
                                                  onscreen.getHeight()});
            return kivtest::images_match(shown.view(),
                                         {pixels.data, image.getWidth(), image.getHeight(), pixels.lineStride});
        });
        const std::string name = "kiv_canvas_zoom_" + std::to_string(static_cast<int>(z * 100));
        kivtest::write_png(shown, kivtest::screenshot_path(name));
        EXPECT_TRUE(same) << "see " << kivtest::screenshot_path(name);
    }
}

}  // namespace
