// A view's geometry, zoom, scrolling and images, by its messages and
// attributes: exports draw at the whole number of screen resolutions in
// the dots per inch asked, of the rectangle, the selected boxes or the
// whole canvas, and a PNG export reads back at its size and resolution;
// zoom to fit shows the rectangle whole; a box's image is four times its
// size with the selection, zoom and scroll put back; screen and canvas
// points convert there and back; the window's rectangles; an offset view
// holds its span; the selection calls other parts make.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kiv/jpatchline.h"
#include "kiv/path.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/canvastest.h"

namespace {

using kivtest::serve_until;
using kivtest::ui_box;

class ViewGeometry : public kivtest::CanvasTest {
protected:
    // Two boxes spanning (20, 20) to (280, 122) and one far off.
    t_object *three_boxes()
    {
        return patcher({ui_box("obj-1", "loadbang", 20, 20, 60, 22), ui_box("obj-2", "loadbang", 200, 100, 80, 22),
                        ui_box("obj-3", "print", 500, 400, 60, 22)});
    }
    static juce::Point<long> size_of(t_jsurface *s)
    {
        return {jgraphics_image_surface_get_width(s), jgraphics_image_surface_get_height(s)};
    }
};

// 72 and 96 dpi draw at zoom 1, 150 at 2, 300 at 4: the zoom is the whole
// quotient, and never below 1.
TEST_F(ViewGeometry, ExportsDrawAtTheWholeNumberOfScreenResolutions)
{
    t_object *v = bareview(three_boxes());
    ASSERT_NE(v, nullptr);
    const t_rect area{10, 10, 100, 80};
    struct Case {
        long dpi;
        long zoom;
    };
    const Case cases[] = {{72, 1}, {96, 1}, {143, 1}, {144, 2}, {150, 2}, {216, 3}, {300, 4}, {50, 1}, {1, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dpi);
        t_jsurface *s = patcherview_getexportimagesurface_ex(v, k.dpi, 0, nullptr, 0, 0, &area);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(size_of(s), juce::Point<long>(100 * k.zoom, 80 * k.zoom));
        jgraphics_surface_destroy(s);
        EXPECT_DOUBLE_EQ(zoom(v), 1.0) << "the zoom is put back";
    }
    // The view's own image messages: at zoom 1, and at any zoom asked.
    t_rect r{0, 0, 50, 40};
    auto *s = static_cast<t_jsurface *>(object_method(v, gensym("getimage"), &r));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size_of(s), juce::Point<long>(50, 40));
    jgraphics_surface_destroy(s);
    t_atom args[2];
    atom_setobj(args, reinterpret_cast<t_object *>(&r));
    atom_setfloat(args + 1, 2.5);
    s = static_cast<t_jsurface *>(
        ob_funcall(object_getmethod(v, gensym("getzoomedimage")), v, gensym("getzoomedimage"), 2, args));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size_of(s), juce::Point<long>(125, 100));
    jgraphics_surface_destroy(s);
    EXPECT_DOUBLE_EQ(zoom(v), 1.0);
}

TEST_F(ViewGeometry, AnExportWithoutARectangleDrawsTheSelectedBoxesOrTheWholeCanvas)
{
    t_object *p = three_boxes();
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    t_jsurface *s = patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size_of(s), juce::Point<long>(260, 102));
    jgraphics_surface_destroy(s);
    s = patcherview_getexportimagesurface_ex(v, 150, 0, nullptr, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size_of(s), juce::Point<long>(520, 204));
    jgraphics_surface_destroy(s);
    EXPECT_EQ(c->getBoxSelection().getNumSelected(), 2) << "the selection is back";

    // A list of boxes is drawn by its own span.
    t_atom one;
    atom_setobj(&one, box(p, "obj-3"));
    s = patcherview_getexportimagesurface_ex(v, 72, 1, &one, 1, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size_of(s), juce::Point<long>(60, 22));
    jgraphics_surface_destroy(s);

    select(v, {});
    s = patcherview_getexportimagesurface_ex(v, 72, 0, nullptr, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    const juce::Component *content = c->getContentComponent();
    EXPECT_EQ(size_of(s), juce::Point<long>(content->getWidth(), content->getHeight()));
    jgraphics_surface_destroy(s);
}

// The PNG file holds the image at its size, its resolution recorded (150
// dots per inch: 5906 pixels a metre); an empty patcher writes nothing and
// says so; a name longer than a path may be writes nothing.
TEST_F(ViewGeometry, APngExportReadsBackAtItsSizeAndResolution)
{
    kivtest::TempTree tree("kivexport");
    ASSERT_TRUE(tree.ok());
    t_object *p = three_boxes();
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    const std::string file = tree.path("boxes.png");
    patcherview_doexportimage(v, gensym(file.c_str()), 150, nullptr);
    const juce::File written(file);
    ASSERT_TRUE(written.existsAsFile());
    const juce::Image read = juce::ImageFileFormat::loadFrom(written);
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.getWidth(), 520);
    EXPECT_EQ(read.getHeight(), 204);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t phys = bytes.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    auto word = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    EXPECT_EQ(word(phys + 4), 5906u);
    EXPECT_EQ(word(phys + 8), 5906u);
    // What the file shows is what the canvas draws there: the first box's
    // background at its middle.
    t_jsurface *s = patcherview_getexportimagesurface_ex(v, 150, 0, nullptr, 0, 0, nullptr);
    ASSERT_NE(s, nullptr);
    t_jrgba px{};
    jgraphics_image_surface_get_pixel(s, 60, 22, &px);
    const juce::Colour fromfile = read.getPixelAt(60, 22);
    EXPECT_NEAR(fromfile.getFloatRed(), px.red, 0.01);
    EXPECT_NEAR(fromfile.getFloatGreen(), px.green, 0.01);
    jgraphics_surface_destroy(s);

    kivtest::ConsoleSink console;
    t_object *empty = patcher({});
    t_object *ev = bareview(empty);
    ASSERT_NE(ev, nullptr);
    const std::string nothing = tree.path("empty.png");
    patcherview_doexportimage(ev, gensym(nothing.c_str()), 72, nullptr);
    EXPECT_TRUE(console.contains("export image: nothing to do since patcher is empty"));
    EXPECT_FALSE(juce::File(nothing).exists());

    // Folders that exist, named longer than an export takes: nothing is
    // written rather than a file of a cut name.
    std::string deep;
    for (int i = 0; i < 5; ++i)
        deep += (i ? "/" : "") + std::string(110, static_cast<char>('a' + i));
    const std::string longname = tree.make(deep) + "/boxes.png";
    ASSERT_GT(longname.size(), 511u);
    patcherview_doexportimage(v, gensym(longname.c_str()), 72, nullptr);
    EXPECT_FALSE(juce::File(longname).exists());
    EXPECT_FALSE(juce::File(longname.substr(0, 511)).exists());
}

// Four times the box's size, without the margin; afterwards the
// selection, the zoom and the scroll position are as they were.
TEST_F(ViewGeometry, ABoxsImageIsFourTimesItsSizeAndChangesNothing)
{
    t_object *p = three_boxes();
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    ASSERT_EQ(patcherview_set_zoomfactor(v, 1.5), 0);
    select(v, {box(p, "obj-2"), box(p, "obj-1")});
    c->getViewport()->setViewPosition(40, 30);
    const juce::Point<int> at = c->getViewport()->getViewPosition();
    t_rect r{0, 0, 80, 22};
    auto *s = static_cast<t_jsurface *>(object_method(v, gensym("getboximage"), box(p, "obj-2"), &r));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size_of(s), juce::Point<long>(320, 88));
    jgraphics_surface_destroy(s);
    EXPECT_DOUBLE_EQ(zoom(v), 1.5);
    EXPECT_EQ(c->getViewport()->getViewPosition(), at);
    ASSERT_EQ(c->getBoxSelection().getNumSelected(), 2);
    EXPECT_EQ(c->getBoxSelection().getSelectedItem(0)->getObject(), box(p, "obj-2")) << "in its order";
    EXPECT_EQ(c->getBoxSelection().getSelectedItem(1)->getObject(), box(p, "obj-1"));
    EXPECT_EQ(object_method(v, gensym("getboximage"), nullptr, &r), nullptr);
}

// A rectangle smaller than the viewport zooms in; a larger one zooms out,
// leaving room for the scroll bars the rest then needs: either way the
// whole rectangle is on screen.
TEST_F(ViewGeometry, SettingTheVisibleRectangleZoomsToShowItWhole)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 0, 0), ui_box("obj-2", "loadbang", 1500, 1200)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    struct Case {
        t_rect r;
        bool in;
    };
    const Case cases[] = {{{100, 100, 100, 75}, true}, {{300, 200, 1000, 600}, false}, {{0, 0, 1560, 1222}, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.r.width << " x " << k.r.height);
        ASSERT_EQ(set_rect_attr(v, "visiblecanvasrect", k.r), 0);
        if (k.in)
            EXPECT_GT(zoom(v), 1.0);
        else
            EXPECT_LT(zoom(v), 1.0);
        const t_rect shown = rect_attr(v, "visiblecanvasrect");
        const double slack = 1 / zoom(v);
        EXPECT_LE(shown.x, k.r.x + slack);
        EXPECT_LE(shown.y, k.r.y + slack);
        EXPECT_GE(shown.x + shown.width, k.r.x + k.r.width - slack);
        EXPECT_GE(shown.y + shown.height, k.r.y + k.r.height - slack);
    }
}

// Canvas to screen and back lands within one canvas pixel, at any zoom.
TEST_F(ViewGeometry, CanvasToScreenAndBackLandsWithinOnePixel)
{
    t_object *v = in_window(three_boxes());
    ASSERT_NE(v, nullptr);
    for (double z : {0.5, 1.0, 1.5, 3.0}) {
        ASSERT_EQ(patcherview_set_zoomfactor(v, z), 0);
        for (const t_pt &pt : {t_pt{0, 0}, t_pt{33.3, 71.9}, t_pt{-12.25, 400.5}, t_pt{1000.75, -3}}) {
            SCOPED_TRACE(testing::Message() << "zoom " << z << " at " << pt.x << " " << pt.y);
            long sx = 0, sy = 0;
            patcherview_canvas_to_screen(v, pt.x, pt.y, &sx, &sy);
            double cx = 0, cy = 0;
            patcherview_screen_to_canvas(v, sx, sy, &cx, &cy);
            EXPECT_LE(std::abs(cx - pt.x), 1 / z);
            EXPECT_LE(std::abs(cy - pt.y), 1 / z);
        }
    }
    // The screen point of canvas (0, 0) is where the content shows it.
    PatcherComponent *c = canvas(v);
    long sx = 0, sy = 0;
    patcherview_canvas_to_screen(v, 0, 0, &sx, &sy);
    const juce::Point<int> expected =
        c->getContentComponent()->localPointToGlobal(c->getZoomController()->canvasToContent(0, 0));
    EXPECT_EQ(juce::Point<int>(int(sx), int(sy)), expected);
}

// The view's rectangle is its canvas on the screen; the window's is its
// peer's; a full-screen window saves the patcher's default rectangle.
TEST_F(ViewGeometry, RectanglesOfTheViewAndItsWindow)
{
    t_object *p = three_boxes();
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(set_rect_attr(v, "rect", {150, 130, 420, 310}), 0);
    t_rect r{};
    EXPECT_TRUE(serve_until([&] {
        r = rect_attr(v, "rect");
        return r.x == 150 && r.y == 130 && r.width == 420 && r.height == 310;
    })) << r.x << " " << r.y << " " << r.width << " " << r.height;
    const juce::ComponentPeer *peer = canvas(v)->getPeer();
    ASSERT_NE(peer, nullptr);
    const t_rect w = rect_attr(v, "windowrect");
    EXPECT_EQ(juce::Rectangle<int>(int(w.x), int(w.y), int(w.width), int(w.height)), peer->getBounds());

    t_rect saved{};
    object_method(v, gensym("getsaverect"), &saved);
    EXPECT_EQ(saved.x, 150);
    EXPECT_EQ(saved.width, 420);
    t_object *wind = nullptr;
    object_method(v, gensym("getwind"), &wind);
    ASSERT_NE(wind, nullptr);
    ASSERT_EQ(object_attr_setlong(wind, gensym("fullscreen"), 1), 0);
    t_rect defrect{};
    jpatcher_get_defrect(p, &defrect);
    object_method(v, gensym("getsaverect"), &saved);
    EXPECT_EQ(saved.x, defrect.x);
    EXPECT_EQ(saved.y, defrect.y);
    EXPECT_EQ(saved.width, defrect.width);
    EXPECT_EQ(saved.height, defrect.height);
    object_attr_setlong(wind, gensym("fullscreen"), 0);
}

// "updateoffset" (the view inside a box) shows canvas (-x, -y) at the
// top-left and holds the canvas's size from there in the content; the
// minimum span it sets reads back.
TEST_F(ViewGeometry, AnOffsetViewShowsItsSpanFromTheOffset)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    double none[4] = {0, 0, 0, 0};
    EXPECT_NE(object_attr_getdouble_array(v, gensym("minimumviewspan"), 4, none), 4) << "none yet";
    t_atom xy[2];
    atom_setfloat(xy, -250);
    atom_setfloat(xy + 1, -120);
    ASSERT_EQ(object_method_typed(v, gensym("updateoffset"), 2, xy, nullptr), 0);
    const t_rect span = rect_attr(v, "minimumviewspan");
    EXPECT_DOUBLE_EQ(span.x, 250);
    EXPECT_DOUBLE_EQ(span.y, 120);
    EXPECT_DOUBLE_EQ(span.width, 400);
    EXPECT_DOUBLE_EQ(span.height, 300);
    const juce::Point<double> corner = c->worldToCanvas(c->getViewport()->getViewPositionX(),
                                                        c->getViewport()->getViewPositionY());
    EXPECT_DOUBLE_EQ(corner.x, 250);
    EXPECT_DOUBLE_EQ(corner.y, 120);
    EXPECT_GE(c->getContentComponent()->getWidth(), 650);
}

// The calls other parts make on a view's selection.
TEST_F(ViewGeometry, TheSelectionCalls)
{
    t_object *p = patcher({ui_box("obj-1", "loadbang", 20, 20), ui_box("obj-2", "print", 20, 120)},
                          "\"rect\": [100, 100, 400, 300]", {kivtest::ui_line("obj-1", 0, "obj-2", 0)});
    t_object *v = bareview(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    EXPECT_EQ(patcherview_isboxselected(v, box(p, "obj-1")), 0);
    t_atom av[3];
    atom_setobj(av, box(p, "obj-2"));
    atom_setobj(av + 1, box(p, "obj-1"));
    atom_setsym(av + 2, gensym("nothing"));
    patcherview_addboxestoselection(v, 3, av);
    EXPECT_EQ(patcherview_isboxselected(v, box(p, "obj-1")), 1);
    EXPECT_EQ(c->getBoxSelection().getNumSelected(), 2);
    t_atom line;
    atom_setobj(&line, jpatcher_get_firstline(p));
    patcherview_addlinestoselection(v, 1, &line);
    EXPECT_EQ(c->getLineSelection().getNumSelected(), 1);
    patcherview_deselectall(v);
    EXPECT_EQ(c->getBoxSelection().getNumSelected(), 0);
    EXPECT_EQ(c->getLineSelection().getNumSelected(), 0);
    EXPECT_EQ(patcherview_isboxselected(nullptr, box(p, "obj-1")), 0);
    EXPECT_EQ(patcherview_isboxselected(v, nullptr), 0);
}

}  // namespace
