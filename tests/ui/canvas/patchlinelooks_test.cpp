// The five looks of patch cords at zoom 0.5, 1 and 2 beside pictures made
// once by this code and looked at; and a style change that recolours the
// cords drawn in the patcher's cord colour.
// KIV_FREEZE_REFERENCES=1 writes the pictures anew instead of comparing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "kiv/registry.h"
#include "tests/support/imagecompare.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvas/cordtestutil.h"
#include "ui/canvas/patchlinepaint.h"

namespace {

using namespace cordtest;

const std::string kDir = std::string(KIV_TESTS_DIR) + "/ui/canvas/cords/";

// Our drawing beside the frozen picture of the name.
void against(const std::string &name, const Drawing &d)
{
    const std::string file = kDir + name + ".png";
    if (std::getenv("KIV_FREEZE_REFERENCES")) {
        juce::File out(file);
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat().writeImageToStream(d.surface->image, stream);
    }
    const juce::Image reference = juce::ImageFileFormat::loadFrom(juce::File(file));
    ASSERT_TRUE(reference.isValid()) << file;
    const juce::Image ours = d.surface->image.convertedToFormat(juce::Image::ARGB);
    const juce::Image theirs = reference.convertedToFormat(juce::Image::ARGB);
    juce::Image::BitmapData a(ours, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData b(theirs, juce::Image::BitmapData::readOnly);
    EXPECT_TRUE(kivtest::images_match({a.data, a.width, a.height, a.lineStride},
                                      {b.data, b.width, b.height, b.lineStride}))
        << file;
}

}  // namespace

// A message cord, a signal, a multichannel signal, a matrix and a texture
// cord, curving down to the right, and a message cord with two bends.
TEST(CordLooks, TheFiveLooksAtThreeZooms)
{
    kivtest::Patcher p;
    kivtest::TestView *view = kivtest::view_new(p);
    const char *types[] = {"", "signal", "multichannelsignal", "zin_matrix", "zin_gl_texture", ""};
    std::vector<t_object *> cords;
    for (int i = 0; i < 6; ++i) {
        const std::string id = "obj-" + std::to_string(i);
        t_object *a = typedbox(p, (id + "a").c_str(), 10 + 70 * i, 10, types[i]);
        t_object *b = typedbox(p, (id + "b").c_str(), 40 + 70 * i, 95, types[i]);
        cords.push_back(jpatcher_doconnectobj(p, a, 0, b, 0));
        ASSERT_NE(cords.back(), nullptr) << i;
    }
    ASSERT_EQ(kivtest::set_text(cords[5], "midpoints", "370 55 420 55"), 0);
    for (double zoom : {0.5, 1.0, 2.0}) {
        const int width = static_cast<int>(std::ceil(450 * zoom)), height = static_cast<int>(std::ceil(125 * zoom));
        Drawing d(width, height, zoom, [&](t_jgraphics *g) {
            for (t_object *cord : cords)
                jpatchline_paintinto(cord, &view->ob, g, false, false);
        });
        char name[32];
        std::snprintf(name, sizeof name, "looks_zoom%g", zoom);
        against(name, d);
    }
    kivtest::view_free(view, p);
}

// Choosing a style with another cord colour, and a change of the cord
// colour the patcher is told of (as the controller tells it), reach the
// views for every cord drawn in the patcher's colour, and the cords are
// drawn in the new colour.
TEST(CordLooks, AStyleChangeRecoloursTheCords)
{
    t_dictionary *d = kivtest::dict_from_json(
        R"({"styles":[{"name":"Red","default":{"patchlinecolor":[0.8,0.1,0.1,1]}}]})");
    kivtest::Patcher p(d);
    object_free(d);
    ASSERT_NE(p.get(), nullptr);
    t_object *cord = jpatcher_doconnectobj(p, typedbox(p, "obj-1", 10, 10), 0, typedbox(p, "obj-2", 10, 80), 0);
    kivtest::TestView *view = kivtest::view_new(p);
    auto heard = [&] {
        long n = 0;
        for (const kivtest::ViewCall &call : *view->calls)
            n += call.msg == "linenotify" && call.what == "linechanged" && call.x == cord;
        return n;
    };
    // The middle of the cord (x 19.5) at zoom 2.
    auto middle = [&] {
        Drawing drawn(60, 120, 2, [&](t_jgraphics *g) { jpatchline_paintinto(cord, &view->ob, g, false, false); });
        return drawn.at(39, 100);
    };
    const juce::Colour before = middle();
    EXPECT_NEAR(before.getRed(), before.getBlue(), 4) << "grey: " << before.toString();

    object_attr_setsym(p, sym("style"), sym("Red"));
    EXPECT_EQ(heard(), 1);
    const juce::Colour red = middle();
    EXPECT_GT(red.getRed(), red.getBlue() + 100) << red.toString();

    kivtest::set_text(p, "patchlinecolor", "0.1 0.1 0.8 1");
    const long byset = heard();
    EXPECT_EQ(byset, 2) << "its setter tells the cords";
    object_notify(p, sym("patcherattrchange"), sym("patchlinecolor"));
    EXPECT_EQ(heard(), byset + 1);
    object_notify(p, sym("patcherattrchange"), sym("fontsize"));
    EXPECT_EQ(heard(), byset + 1) << "cords have no text";
    const juce::Colour blue = middle();
    EXPECT_GT(blue.getBlue(), blue.getRed() + 100) << blue.toString();
    kivtest::view_free(view, p);
}
