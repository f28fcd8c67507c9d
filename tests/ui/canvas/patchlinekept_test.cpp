// Message cords drawn from the tables one shape's cords share: a cord
// painted where a twin made the tables paints as a cord never painted
// before, and cords that differ only by whole pixels share them.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <string>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatchline.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/canvas/cordtestutil.h"
#include "ui/canvas/patchlinekept.h"
#include "ui/canvas/patchlinepaint.h"

namespace {

using namespace cordtest;

// Where a cord is painted: the renderer's origin (whole pixels), the
// drawing's zoom and shift (its base transform, as a canvas gives it), and
// a clip (empty: the whole picture).
struct Placing {
    int ox = 0, oy = 0;
    double zoom = 1;
    float sx = 0, sy = 0;
    juce::Rectangle<int> clip;
};

Placing at(int ox, int oy, double zoom = 1, float sx = 0, float sy = 0, juce::Rectangle<int> clip = {})
{
    Placing p;
    p.ox = ox;
    p.oy = oy;
    p.zoom = zoom;
    p.sx = sx;
    p.sy = sy;
    p.clip = clip;
    return p;
}

juce::Image picture(t_object *cord, t_object *view, const Placing &where)
{
    juce::Image image(juce::Image::ARGB, 320, 300, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    if (!where.clip.isEmpty())
        g.reduceClipRegion(where.clip);
    g.setOrigin({where.ox, where.oy});
    const auto base = juce::AffineTransform::scale(static_cast<float>(where.zoom)).translated(where.sx, where.sy);
    t_jgraphics *ctx = jgraphics_create_internal(g, base, 320, 300);
    jpatchline_paintinto(cord, view, ctx, false, false);
    jgraphics_destroy(ctx);
    return image;
}

bool same_bytes(const juce::Image &a, const juce::Image &b)
{
    juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), static_cast<size_t>(a.getWidth()) * 4) != 0)
            return false;
    return true;
}

bool drew_something(const juce::Image &a)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != juce::Colours::white)
                return true;
    return false;
}

class KeptCords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(p_.get(), nullptr);
        view_ = kivtest::view_new(p_);
        patchlinekept_forget_all();
    }
    void TearDown() override
    {
        patchlinekept_forget_all();
        kivtest::view_free(view_, p_);
        p_.free();
    }
    t_object *view() const { return &view_->ob; }
    // A cord of the look from a box at (x, y) down and to the right,
    // optionally bent.
    t_object *cord(double x, double y, const char *bends = nullptr, const char *look = "")
    {
        t_object *a = typedbox(p_, id().c_str(), x, y, look);
        t_object *b = typedbox(p_, id().c_str(), x + 50, y + 80, look);
        t_object *made = jpatcher_doconnectobj(p_, a, 0, b, 0);
        if (made && bends)
            kivtest::set_text(made, "midpoints", bends);
        return made;
    }
    std::string id() { return "obj-" + std::to_string(++made_); }

    kivtest::Patcher p_;
    kivtest::TestView *view_ = nullptr;
    int made_ = 0;
};

}  // namespace

// Each case paints a first cord, which makes the tables, then a second
// one (its twin or itself, placed as the case says), and compares the
// second with the same cord painted with nothing kept. Where the two
// differ only by whole pixels the second finds the first's tables. Every
// look is drawn so.
TEST_F(KeptCords, ACordPaintedFromATwinsTablesPaintsAsAFreshOne)
{
  for (const char *look : {"", "signal", "multichannelsignal", "zin_matrix", "zin_gl_texture"}) {
    SCOPED_TRACE(look);
    const Placing plain = at(0, 0);
    const struct {
        const char *name;
        double dx, dy;  // the twin's boxes moved by (patcher units); 0, 0: the cord itself
        const char *bends;
        const char *colour;  // the twin's own colour, or null
        Placing first, second;
        bool shares;
    } cases[] = {
        {"painted again", 0, 0, nullptr, nullptr, plain, plain, true},
        {"a twin whole pixels away", 40, 30, nullptr, nullptr, plain, plain, true},
        {"a bent twin", 40, 30, "50 80 110 80", nullptr, plain, plain, true},
        {"a twin of its own colour", 40, 30, nullptr, "0.9 0.1 0.2 1", plain, plain, true},
        {"the renderer moved by whole pixels", 0, 0, nullptr, nullptr, plain, at(7, -5), true},
        {"the view shifted by part of a pixel", 0, 0, nullptr, nullptr, plain, at(0, 0, 1, 0.25f, 0.5f), false},
        {"at another zoom", 0, 0, nullptr, nullptr, plain, at(0, 0, 2), false},
        {"zoomed out, twin", 40, 30, nullptr, nullptr, at(0, 0, 0.5), at(0, 0, 0.5), true},
        {"zoomed, shifted, twin", 40, 30, nullptr, nullptr, at(3, 4, 1.5, 0.3f, 0.7f), at(3, 4, 1.5, 0.3f, 0.7f), true},
        {"clipped across the cord", 0, 0, nullptr, nullptr, plain, at(0, 0, 1, 0, 0, {0, 0, 320, 80}), false},
        {"made under a clip across the cord", 0, 0, nullptr, nullptr, at(0, 0, 1, 0, 0, {0, 0, 320, 80}), plain, false},
        {"a clip away from the cord", 0, 0, nullptr, nullptr, plain, at(0, 0, 1, 0, 0, {0, 0, 260, 250}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *first = cord(40, 30, c.bends, look);
        ASSERT_NE(first, nullptr);
        t_object *second = first;
        if (c.dx != 0 || c.dy != 0) {
            std::string moved;
            if (c.bends)
                moved = "90 110 150 110";  // the bends, moved as the boxes are
            second = cord(40 + c.dx, 30 + c.dy, c.bends ? moved.c_str() : nullptr, look);
            ASSERT_NE(second, nullptr);
        }
        if (c.colour) {
            ASSERT_EQ(kivtest::set_text(second, "patchlinecolor", c.colour), 0);
        }

        patchlinekept_forget_all();
        const juce::Image fresh = picture(second, view(), c.second);
        ASSERT_TRUE(drew_something(fresh));
        ASSERT_GT(patchlinekept_count(), 0) << "drawn through the tables";

        patchlinekept_forget_all();
        picture(first, view(), c.first);
        const int kept = patchlinekept_count();
        const juce::Image found = picture(second, view(), c.second);
        EXPECT_TRUE(same_bytes(found, fresh));
        EXPECT_EQ(patchlinekept_count() == kept, c.shares);
    }
  }
}

// The marching dashes of a signal cord are the cord's own: a twin whose
// dashes stand elsewhere along it paints its own.
TEST_F(KeptCords, ASignalCordsDashesAreItsOwn)
{
    t_object *first = cord(20, 10, nullptr, "signal");
    t_object *second = cord(60, 40, nullptr, "signal");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    jpatchline_setdashcounter(first, 3);
    jpatchline_setdashcounter(second, 7);
    const juce::Image fresh = picture(second, view(), at(0, 0));
    patchlinekept_forget_all();
    picture(first, view(), at(0, 0));
    EXPECT_TRUE(same_bytes(picture(second, view(), at(0, 0)), fresh));
}

// A cord whose geometry changes paints its new shape, as a fresh cord of
// that shape does, and going back finds the first shape's tables again.
TEST_F(KeptCords, ACordMovedOrBentPaintsItsNewShape)
{
    t_object *x = cord(20, 10);
    ASSERT_NE(x, nullptr);
    const juce::Image before = picture(x, view(), at(0, 0));
    for (const char *bends : {"40 60 100 60", "120 30"}) {
        SCOPED_TRACE(bends);
        ASSERT_EQ(kivtest::set_text(x, "midpoints", bends), 0);
        const juce::Image kept = picture(x, view(), at(0, 0));
        EXPECT_FALSE(same_bytes(kept, before));
        t_object *twin = cord(20, 10, bends);
        patchlinekept_forget_all();
        EXPECT_TRUE(same_bytes(kept, picture(twin, view(), at(0, 0))));
    }
    ASSERT_EQ(kivtest::set_text(x, "midpoints", ""), 0);
    picture(x, view(), at(0, 0));
    const int kept = patchlinekept_count();
    EXPECT_TRUE(same_bytes(picture(x, view(), at(0, 0)), before));
    EXPECT_EQ(patchlinekept_count(), kept);
}
