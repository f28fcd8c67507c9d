// The drawing test box: each of its 31 routines painted by the box in a
// view, against a frozen reference picture (made once by this code and
// looked at); the messages that build its pattern and transform, read off
// the pixels they paint; the routines whose surfaces are the box's pixels
// drawing nothing for a box less than a unit across; the files it reads.
// KIV_FREEZE_REFERENCES=1 writes the pictures anew instead of comparing.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "kernel/object/classbuild.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheredit.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/canvastest.h"
#include "tests/ui/uireference.h"
#include "ui/widgets/jgraphicstester.h"

// After the toolkit's headers, whose names the X headers' macros would take.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

const std::string kDir = std::string(KIV_TESTS_DIR) + "/ui/widgets/jgraphicstester/";

// A marker queued after a "read": once it ran, so had the read.
bool s_reached = false;
void reach(t_object *, t_symbol *, long, t_atom *) { s_reached = true; }

class GraphicsTester : public kivtest::CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        if (!session)
            return;
        jgraphics_tester_initclass();
        jgraphics_tester_resetscroll();
        p = patcher({R"({"box": {"kivclass": "jgraphics_tester", "id": "t", "patching_rect": [0, 0, 128, 128]}})"});
        t = p ? box(p, "t") : nullptr;
        view = bareview(p);
    }
    void TearDown() override
    {
        if (view)
            object_free(view);
        CanvasTest::TearDown();
    }
    // Sends the message the text spells.
    void send(const char *text)
    {
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(atom_setparse(&ac, &av, text), 0) << text;
        ASSERT_GT(ac, 0);
        object_method_typed(t, atom_getsym(av), ac - 1, av + 1, nullptr);
        sysmem_freeptr(av);
    }
    // The box painted by its "paint" method over white, as its component
    // would paint it in the view.
    juce::Image painted(int w = 128, int h = 128)
    {
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
        jgraphics_surface_graphics(s)->fillAll(juce::Colours::white);
        t_jgraphics *g = jgraphics_create(s);
        patcherview_set_jgraphics(view, g);
        object_method(t, gensym("paint"), view);
        patcherview_set_jgraphics(view, nullptr);
        jgraphics_destroy(g);
        juce::Image image = s->image.createCopy();
        jgraphics_surface_destroy(s);
        return image;
    }

    t_object *p = nullptr;
    t_object *t = nullptr;
    t_object *view = nullptr;
};

testing::AssertionResult near(juce::Colour got, juce::Colour want, int tolerance = 8)
{
    auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(got.getRed(), want.getRed()) && close(got.getGreen(), want.getGreen()) &&
        close(got.getBlue(), want.getBlue()))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.toDisplayString(true) << " where " << want.toDisplayString(true)
                                       << " was wanted";
}

const juce::Colour kWhite = juce::Colours::white, kBlack = juce::Colours::black;

TEST_F(GraphicsTester, EveryRoutineOfTheTablePaintsItsReferencePicture)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(jgraphics_tester_routinecount(), 31);
    EXPECT_TRUE(painted().getPixelAt(64, 64) == kWhite) << "no routine at first: nothing drawn";
    for (long n = 0; n < 31; ++n) {
        kivtest::ConsoleSink sink;
        send(("int " + std::to_string(n)).c_str());
        const juce::Image image = painted();
        char name[32];
        std::snprintf(name, sizeof name, "routine_%02ld", n);
        kivtest::ui_against_reference(kDir + name, image);
        // The two routines of the picture the program does not ship say so.
        const bool posted = sink.texts().size() == 1 && sink.texts()[0] == "can't find prototypes1.png";
        EXPECT_EQ(posted, n == 8 || n == 9) << n;
    }
}

// Each case: the messages, then pixels of the painted box and their colours.
TEST_F(GraphicsTester, PatternAndTransformMessagesShowInWhatIsPainted)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(t, nullptr);
    struct Pixel {
        int x, y;
        juce::Colour colour;
    };
    const juce::Colour red = juce::Colour(255, 0, 0), green = juce::Colour(51, 204, 0);
    const struct Case {
        const char *what;
        std::vector<const char *> messages;
        std::vector<Pixel> pixels;
    } cases[] = {
        {"a float pattern is opaque red", {"setpattern 1."}, {{5, 5, red}, {120, 120, red}}},
        {"an integer pattern removes the pattern", {"setpattern 1.", "setpattern 1"}, {{5, 5, kWhite}}},
        {"a symbol pattern removes it", {"setpattern 1.", "setpattern image"}, {{64, 64, kWhite}}},
        {"one stop makes no gradient", {"setpattern linear 0 0 0 128", "addcolorstop 0 0 0 0"}, {{64, 120, kWhite}}},
        {"two stops make the gradient",
         {"setpattern linear 0 0 0 128", "addcolorstop 0 0 0 0", "addcolorstop 1 1 1 1"},
         {{64, 2, kBlack}, {64, 125, kWhite}}},
        {"clearing the stops removes the gradient",
         {"setpattern linear 0 0 0 128", "addcolorstop 0 0 0 0", "addcolorstop 1 1 1 1", "clearcolorstops"},
         {{64, 2, kWhite}}},
        {"clearing the stops keeps a solid pattern", {"setpattern 0. 0. 1.", "clearcolorstops"},
         {{64, 64, juce::Colour(0, 0, 255)}}},
        {"a stop replaces a solid pattern",
         {"setpattern 1.", "setpattern linear 0 0 128 0", "addcolorstop 0 1 1 1", "setpattern 1.",
          "addcolorstop 1 0 0 0"},
         {{2, 64, kWhite}, {125, 64, kBlack}}},
        {"the gradient routine runs down the box", {"int 30"}, {{64, 3, kWhite}, {64, 124, kBlack}}},
        {"31 keeps the routine", {"int 30", "int 31"}, {{64, 124, kBlack}}},
        {"-1 keeps the routine", {"int 30", "int -1"}, {{64, 124, kBlack}}},
        {"any other method name clears it", {"int 30", "paintmeth circle"}, {{64, 124, kWhite}}},
        {"a quarter turn about the corner leaves the box", {"int 30", "rotate 90"}, {{64, 124, kWhite}, {64, 3, kWhite}}},
        {"a quarter turn about the centre turns the gradient across",
         {"int 30", "rotate 90 64 64"},
         {{124, 64, kWhite}, {3, 64, kBlack}}},
        {"identity undoes the turn", {"int 30", "rotate 90 64 64", "identity"}, {{64, 124, kBlack}}},
        {"a translation moves the drawing",
         {"int 30", "translate 0 64"},
         {{64, 30, kWhite}, {64, 66, kWhite}, {64, 124, juce::Colour(135, 135, 135)}}},
        {"the doughnut's overlap is empty", {"int 20"}, {{10, 10, green}, {64, 64, kWhite}, {120, 120, green}}},
        {"autoscale gives the routines the unit square", {"int 20", "autoscale 1"}, {{10, 10, kWhite}, {64, 64, kWhite}}},
    };
    for (const Case &c : cases) {
        // A fresh tester for each case.
        jpatcher_deleteobj(p, t);
        t = newobject_sprintf(p, "@kivclass jgraphics_tester @patching_rect 0 0 128 128");
        ASSERT_NE(t, nullptr);
        for (const char *m : c.messages)
            send(m);
        const juce::Image image = painted();
        for (const Pixel &px : c.pixels)
            EXPECT_TRUE(near(image.getPixelAt(px.x, px.y), px.colour)) << c.what << " at " << px.x << ", " << px.y;
    }
}

// With stripes every 12.5 / w and a limit of 2w / h, a box less than a
// unit high once striped for ever; its surfaces have no pixels either.
TEST_F(GraphicsTester, SurfaceRoutinesDrawNothingForABoxBelowAUnit)
{
    if (!session)
        GTEST_SKIP();
    const struct {
        double w, h;
    } sizes[] = {{100, 0.5}, {0.5, 100}, {100, 0}, {0, 0}, {100, -3}, {NAN, 100}};
    for (long routine : {19L, 21L, 25L})
        for (const auto &sz : sizes) {
            jgraphics_tester_resetscroll();
            t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 64, 64);
            t_jgraphics *g = jgraphics_create(s);
            jgraphics_tester_runroutine(routine, nullptr, g, sz.w, sz.h);
            jgraphics_destroy(g);
            EXPECT_TRUE(kivtest::area_is(s->image, {0, 0, 64, 64}, juce::Colours::transparentBlack))
                << routine << " at " << sz.w << " x " << sz.h;
            jgraphics_surface_destroy(s);
        }
    // "size 100 0" reaches the box; its paint then ends.
    send("int 21");
    send("size 100 0");
    const juce::Image image = painted();
    EXPECT_TRUE(image.isValid());
}

// "read" is queued to the main thread; an SVG name in any letter case is
// an SVG drawing, any other an image. Names no file has change nothing.
TEST_F(GraphicsTester, ReadTellsDrawingsByTheirSuffixAndIgnoresNamesItCannotFind)
{
    if (!session)
        GTEST_SKIP();
    ASSERT_NE(t, nullptr);
    kivtest::TempTree tree;
    const std::string svg = tree.write(
        "a.SVG", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#00ff00"/></svg>)");
    // A blue picture named as if it were an SVG drawing.
    {
        juce::Image blue(juce::Image::ARGB, 8, 8, false);
        blue.clear(blue.getBounds(), juce::Colour(0, 0, 255));
        juce::File file(tree.path("x.svg.png"));
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(blue, out);
    }
    auto read = [&](const std::string &name) {
        t_atom a;
        atom_setsym(&a, gensym(name.c_str()));
        object_method_typed(t, gensym("read"), 1, &a, nullptr);
        // Queued: nothing yet.
    };
    auto settle = [&] {
        s_reached = false;
        defer_low_typed<reach>(t, nullptr, 0, nullptr);
        return kivtest::serve_until([&] {
            sched_dequeue();
            return s_reached;
        });
    };
    read(tree.path("x.svg.png"));
    EXPECT_TRUE(painted().getPixelAt(64, 64) == kWhite) << "not read before the queue runs";
    ASSERT_TRUE(settle());
    EXPECT_TRUE(near(painted().getPixelAt(64, 64), juce::Colour(0, 0, 255))) << "an image stretched over the box";

    read(svg);
    ASSERT_TRUE(settle());
    const juce::Image drawn = painted();
    EXPECT_TRUE(near(drawn.getPixelAt(64, 64), juce::Colour(0, 255, 0))) << "an SVG drawing the box's height";

    // A missing file and a name longer than any file's keep the drawing.
    read(tree.path("missing.svg"));
    read(std::string(2048, 'a') + ".svg");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(near(painted().getPixelAt(64, 64), juce::Colour(0, 255, 0)));
}

}  // namespace

namespace {

// The cursor the server shows: its width and height (0 x 0 when none).
std::pair<int, int> server_cursor(const std::string &display)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return {0, 0};
    std::pair<int, int> size{0, 0};
    if (XFixesCursorImage *image = XFixesGetCursorImage(d)) {
        size = {image->width, image->height};
        XFree(image);
    }
    XCloseDisplay(d);
    return size;
}

// The box shown in a window on a white locked patcher: each routine, read
// back from the screen (the server's pixels of the box's area), is the
// reference picture its paint makes off the screen, within 8/255 on
// 99.5 % of the pixels. The box's frame, the view's one-pixel border over
// its edge, is left out of both.
TEST_F(GraphicsTester, EveryRoutineReadBackFromTheScreenIsItsReferencePicture)
{
    if (!session)
        GTEST_SKIP();
    t_object *shown = patcher({R"({"box": {"kivclass": "jgraphics_tester", "id": "s", "patching_rect": [40, 40, 128, 128]}})"},
                              "\"rect\": [140, 120, 260, 220], \"locked\": 1");
    ASSERT_NE(shown, nullptr);
    const double white[4] = {1, 1, 1, 1};
    object_attr_setdouble_array(shown, gensym("locked_bgcolor"), 4, const_cast<double *>(white));
    object_attr_setdouble_array(shown, gensym("editing_bgcolor"), 4, const_cast<double *>(white));
    t_object *v = in_window(shown);
    ASSERT_NE(v, nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    t_object *s = box(shown, "s");
    PatcherComponent *pc = canvas(v);
    ASSERT_NE(pc, nullptr);
    // The pointer away from the window: nothing hovers over the box.
    input().move(1, 1);
    // The box's own 128 x 128 on the screen (its patching rectangle in the
    // canvas's content) but for the frame.
    auto area = [&] {
        const juce::Point<int> at = pc->getContentComponent()->localPointToGlobal(juce::Point<int>(41, 41));
        return kivtest::ScreenRect{at.x, at.y, 126, 126};
    };
    auto inside = [](const kivtest::Pixels &p) {
        kivtest::Pixels cut;
        cut.width = p.width - 2;
        cut.height = p.height - 2;
        for (int y = 1; y <= cut.height; ++y)
            for (int x = 1; x <= cut.width; ++x)
                cut.argb.push_back(p.argb[size_t(y) * size_t(p.width) + size_t(x)]);
        return cut;
    };
    for (long n = 0; n < 31; ++n) {
        jgraphics_tester_resetscroll();
        kivtest::ConsoleSink sink;
        object_method_long(s, gensym("int"), n, nullptr);
        char name[32];
        std::snprintf(name, sizeof name, "routine_%02ld", n);
        const kivtest::Pixels reference = inside(kivtest::read_png(kDir + name + ".png"));
        ASSERT_EQ(reference.width, 126) << name;
        kivtest::Pixels seen;
        testing::AssertionResult agreed = testing::AssertionFailure();
        kivtest::serve_until([&] {
            // The box's redraw is asked of the patcher's redraw queue.
            sysqelem_dequeue();
            seen = kivtest::screenshot(input(), area());
            agreed = kivtest::images_agree(seen.view(), reference.view());
            return bool(agreed);
        }, 20000);
        kivtest::write_png(seen, kivtest::screenshot_path(std::string("screen_") + name));
        EXPECT_TRUE(agreed) << name << ": " << kivtest::screenshot_path(std::string("screen_") + name);
    }
}

// "setmouse -2": over the box in a window, the pointer becomes the box's
// own 32 x 32 disc; a standard number its cursor; -1 none of its own.
TEST_F(GraphicsTester, TheSelfDrawnCursorShowsOverTheBoxOnTheScreen)
{
    if (!session)
        GTEST_SKIP();
    t_object *shown = patcher({R"({"box": {"kivclass": "jgraphics_tester", "id": "c", "patching_rect": [40, 40, 128, 128]}})"},
                              "\"rect\": [120, 120, 320, 260]");
    t_object *v = in_window(shown);
    ASSERT_NE(v, nullptr);
    object_attr_setlong(v, gensym("locked"), 1);
    t_object *c = box(shown, "c");
    object_method_long(c, gensym("setmouse"), -2, nullptr);
    PatcherComponent *pc = canvas(v);
    BoxComponent *bc = pc->boxComponentFromBox(c);
    ASSERT_NE(bc, nullptr);
    // Aimed once the server has the window where the toolkit has it (a
    // loaded window manager puts a new window back at its place late).
    ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::stands_where_shown(input(), *pc->getTopLevelComponent()); }));
    // Outside first, then into the box, so that the box hears the pointer enter.
    const juce::Point<int> inside = bc->getScreenBounds().getCentre();
    const juce::Point<int> outside = pc->getScreenBounds().getTopLeft() + juce::Point<int>(5, 5);
    input().move(outside.x, outside.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return !bc->isMouseOver(); }));
    input().move(inside.x, inside.y);
    EXPECT_TRUE(kivtest::serve_until([&] { return server_cursor(session->display()) == std::pair<int, int>{32, 32}; }))
        << "the self-drawn cursor";
}

}  // namespace
