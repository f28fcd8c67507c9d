// Cords in motion: the spring of every cord when the curved-cords setting
// changes (its length by direction and Shift, none at start-up), the slide
// and wiggle of a connected cord's free end (the slide only from more than
// 10 units away), and connections made outside a user's event plugging in
// at once, as do cords that name both their ends (brought back by undo or
// redo) within one.
#include <gtest/gtest.h>

#include "kernel/host.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatchline.h"
#include "kiv/systimer.h"
#include "tests/ui/canvas/cordhoverutil.h"
#include "ui/canvas/patchlinepaint.h"
#include "ui/canvas/patchlinepath.h"

namespace {

using hovertest::block;
using kivtest::sym;

class CordMotion : public hovertest::CanvasTest {
protected:
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = {};
        hovertest::CanvasTest::TearDown();
    }
    // Serves the clocks until the curved-setting spring has run out.
    static bool spring_ends()
    {
        systimer_start(0);
        for (int i = 0; i < 6000 && jpatchline_curveanimationduration() > 0; ++i)
            kiv_host_serve(10);
        systimer_stop();
        return jpatchline_curveanimationduration() == 0;
    }
};

TEST_F(CordMotion, TheCurvedSettingSpringsByDirectionAndShiftAndNotAtStartUp)
{
    open();
    const struct {
        long on;
        bool shift;
        bool startup;
        double ms;  // 0: no spring
    } cases[] = {{1, false, false, 1000}, {0, false, false, 500}, {1, true, false, 2500},
                 {0, true, false, 2500}, {1, false, true, 0}};
    const long before = jpatchline_getcurved();
    for (const auto &k : cases) {
        ASSERT_TRUE(spring_ends());
        juce::ModifierKeys::currentModifiers =
            k.shift ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        if (k.startup)
            eventcontext_begin(EVENTCONTEXT_KIND_STARTUP, 0, 0, nullptr);
        jpatchline_animatecurved(k.on);
        if (k.startup)
            eventcontext_end();
        EXPECT_EQ(jpatchline_getcurved(), k.on);
        EXPECT_DOUBLE_EQ(jpatchline_curveanimationduration(), k.ms) << k.on << k.shift << k.startup;
    }
    EXPECT_TRUE(spring_ends());
    jpatchline_animatecurved(before);
    spring_ends();
}

TEST_F(CordMotion, AConnectedEndSlidesOnlyFromMoreThanTenUnitsAway)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 250, 60, 20);
    double ix = 0, iy = 0;
    {
        t_object *probe = hovertest::cord(patcher, a, 0, b, 0);
        jpatchline_getendpoint(reinterpret_cast<t_jpatchline *>(probe), &ix, &iy);
        object_free(probe);
    }
    const struct {
        double dx, dy;
        double split;
    } cases[] = {{0, -10, 0}, {6, -8, 0}, {0, -11, 0.25}, {40, -60, 0.25}};
    for (const auto &k : cases) {
        t_object *line = hovertest::pending(patcher, a, 0, true, ix + k.dx, iy + k.dy);
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(jpatchline_completeconnection_animated(line, b, 0, 350), 0);
        const t_patchline_animation *anim = jpatchline_getanimation(line);
        ASSERT_NE(anim, nullptr) << k.dx << " " << k.dy;
        EXPECT_DOUBLE_EQ(anim->split, k.split) << k.dx << " " << k.dy;
        EXPECT_TRUE(anim->endmoves);
        EXPECT_FALSE(anim->startmoves);
        EXPECT_DOUBLE_EQ(anim->from.x, ix + k.dx);
        EXPECT_DOUBLE_EQ(anim->from.y, iy + k.dy);
        EXPECT_EQ(jpatchline_get_nummidpoints(line), 0) << "the open end was a midpoint";
        object_free(line);
    }
}

TEST_F(CordMotion, OutsideAUsersEventACordPlugsInWithoutMotion)
{
    open();
    t_object *a = block(patcher, "A", 50, 50, 60, 20);
    t_object *b = block(patcher, "B", 50, 250, 60, 20);
    t_object *line = hovertest::pending(patcher, a, 0, true, 200, 100);
    ASSERT_NE(line, nullptr);
    eventcontext_begin(EVENTCONTEXT_KIND_QUEUE, 0, 0, nullptr);
    const auto result = reinterpret_cast<t_ptr_int>(
        object_method(line, sym("completeconnection"), b, reinterpret_cast<void *>(static_cast<t_ptr_int>(0))));
    eventcontext_end();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(jpatchline_get_box2(line), b);
    EXPECT_EQ(jpatchline_getanimation(line), nullptr);
    object_free(line);
}

}  // namespace

namespace {

TEST_F(CordMotion, ACordNamingBothEndsKeepsItsCornersWhenItPlugsIn)
{
    open();
    t_object *a = hovertest::block(patcher, "A", 50, 50, 60, 20);
    t_object *b = hovertest::block(patcher, "B", 50, 250, 60, 20);
    t_atom av[5];
    atom_setobj(av, patcher);
    atom_setobj(av + 1, a);
    atom_setlong(av + 2, 0);
    atom_setobj(av + 3, b);
    atom_setlong(av + 4, 0);
    // Made with both ends, the cord plugs itself in through the message.
    auto *line = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatchline"), 5, av));
    ASSERT_NE(line, nullptr);
    jpatchline_unplug(reinterpret_cast<t_jpatchline *>(line));
    t_atom mid[4];
    atom_setfloat(mid, 150);
    atom_setfloat(mid + 1, 120);
    atom_setfloat(mid + 2, 150);
    atom_setfloat(mid + 3, 180);
    object_attr_setvalueof(line, sym("midpoints"), 4, mid);
    ASSERT_EQ(jpatchline_completeconnection_animated(line, b, 0, 350), 0);
    EXPECT_EQ(jpatchline_get_nummidpoints(line), 2);
    EXPECT_EQ(jpatchline_get_box2(line), b);
    object_free(line);
}

}  // namespace

namespace {

// Undo and redo bring a deleted cord back naming both its ends, as paste
// and documents make cords: with the user's wiggle time it plugs in still,
// where a cord whose free end was brought to a box slides and wiggles.
TEST_F(CordMotion, ACordNamingBothEndsPlugsInStillWithAWiggleTime)
{
    open();
    t_object *a = hovertest::block(patcher, "A", 50, 50, 60, 20);
    t_object *b = hovertest::block(patcher, "B", 50, 250, 60, 20);
    for (t_object *given : {static_cast<t_object *>(nullptr), b}) {
        t_atom av[5];
        atom_setobj(av, patcher);
        atom_setobj(av + 1, a);
        atom_setlong(av + 2, 0);
        atom_setobj(av + 3, b);
        atom_setlong(av + 4, 0);
        auto *line = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatchline"), 5, av));
        ASSERT_NE(line, nullptr);
        jpatchline_unplug(reinterpret_cast<t_jpatchline *>(line));
        ASSERT_EQ(jpatchline_completeconnection_animated(line, given, 0, 350), 0);
        EXPECT_EQ(jpatchline_get_box2(line), b);
        EXPECT_EQ(jpatchline_getanimation(line), nullptr) << (given ? "the box given" : "no box given");
        object_free(line);
    }
    t_object *drawn = hovertest::pending(patcher, a, 0, true, 200, 150);
    ASSERT_NE(drawn, nullptr);
    ASSERT_EQ(jpatchline_completeconnection_animated(drawn, b, 0, 350), 0);
    EXPECT_NE(jpatchline_getanimation(drawn), nullptr);
    object_free(drawn);
}

}  // namespace
