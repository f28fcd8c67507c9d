// Patcher views shown as popovers: the panel's bounds from a content
// rectangle, the border and the arrow, the placement against a toolbar
// button, the attributes (and the clients' numbers that are no integers),
// and showing and hiding on the test display.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/sysmem.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "tests/support/ondisplay.h"
#include "tests/support/screenshot.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/onscreenpicture.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/jpopupholder.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixture for one patcher of a single box and one view of it in a popover. SetUp makes the
// patcher; each test calls holder() for the view, because the settings differ from test to test.
// Without a display there is no session: SetUp stops early, both pointers stay null, and each test
// must check session itself before it touches them.
class PopupHolder : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
        jpopupholder_initclass();
        patcher = kivtest::ui_patcher(kivtest::ui_document({kivtest::ui_box("a", "t b", 20, 20)}, {},
                                                           "\"rect\": [100, 100, 200, 150]"));
    }
    void TearDown() override
    {
        // The view goes before the patcher it shows, and both before the base class ends the
        // session. Either can be null here, after a skipped test or a view that was not made.
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
        OnDisplayTest::TearDown();
    }
    // A view of the patcher in a popover made with the settings.
    t_object *holder(const std::string &settings = "")
    {
        // The settings text is parsed into atoms, these become attribute entries in a dictionary,
        // and the dictionary travels to the view's constructor behind the class name
        // "jpopupholder". Empty text leaves the dictionary empty, so the panel keeps its defaults.
        // The dictionary stays ours and is freed once the view exists.
        t_dictionary *d = dictionary_new();
        if (!settings.empty()) {
            long ac = 0;
            t_atom *av = nullptr;
            atom_setparse(&ac, &av, settings.c_str());
            attr_args_dictionary(d, static_cast<short>(ac), av);
            sysmem_freeptr(av);
        }
        t_atom more[2];
        atom_setsym(more, sym("jpopupholder"));
        atom_setobj(more + 1, d);
        view = kivtest::ui_view(patcher, {more[0], more[1]});
        object_free(d);
        // Stays null when no view was made, which is why the tests assert on the panel before
        // using it.
        t_object *w = nullptr;
        if (view)
            object_method(view, sym("getholder"), &w);
        return w;
    }
    static JPopupHolderComponent *panel(t_object *w) { return jpopupholder_getcomponent(w); }
    // Sends the content rectangle, not the panel's: the panel's own bounds come out larger by the
    // border and, if drawn, the arrow.
    static void setrect(t_object *w, double x, double y, double width, double height)
    {
        t_atom av[4];
        atom_setfloat(av, x);
        atom_setfloat(av + 1, y);
        atom_setfloat(av + 2, width);
        atom_setfloat(av + 3, height);
        object_method_typed(w, sym("setrect"), 4, av, nullptr);
    }

    t_object *patcher = nullptr;
    t_object *view = nullptr;
};

TEST_F(PopupHolder, AContentRectangleGrowsByTheBorderAndTheArrowOnItsSide)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *w = holder();
    ASSERT_NE(panel(w), nullptr);
    // Made from the patcher's rectangle with the default border of 3.
    EXPECT_EQ(panel(w)->getBounds(), juce::Rectangle<int>(97, 97, 206, 156));
    // The expected bounds are worked out by hand. Each side grows by the border, and the arrow's
    // side by 16 more: with border 2 and the arrow on top, y is 20 - 2 - 16 = 2 and the height 50
    // + 4 + 16 = 70. In the fractions case the right side is 10.5 + 100.1 = 110.6, rounded up to
    // 111, plus 1 is 112; the left is 10 - 1 = 9, so the width is 103.
    struct Case {
        const char *what;
        double border;
        bool arrow;
        int side;
        double x, y, width, height;
        juce::Rectangle<int> expected;
    } cases[] = {
        {"no arrow: the border only", 3, false, 0, 10, 20, 100, 50, {7, 17, 106, 56}},
        {"fractions: left and top down, right and bottom up", 1, false, 0, 10.5, 20.2, 100.1, 50.7, {9, 19, 103, 53}},
        {"arrow on top", 2, true, JPopupHolderComponent::ArrowTop, 10, 20, 100, 50, {8, 2, 104, 70}},
        {"arrow on the left", 2, true, JPopupHolderComponent::ArrowLeft, 10, 20, 100, 50, {-8, 18, 120, 54}},
        {"arrow at the bottom", 2, true, JPopupHolderComponent::ArrowBottom, 10, 20, 100, 50, {8, 18, 104, 70}},
        {"arrow on the right", 2, true, JPopupHolderComponent::ArrowRight, 10, 20, 100, 50, {8, 18, 120, 54}},
        // Numbers that are no coordinates change nothing but by the rule.
        {"NaN", 0, false, 0, kNaN, kNaN, kNaN, kNaN, {0, 0, 0, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        JPopupHolderComponent *c = panel(w);
        // Written straight into the fields, which moves nothing by itself; the margins count when
        // the rectangle is set, so setrect has to come last.
        c->borderThickness = static_cast<float>(k.border);
        c->drawArrow = k.arrow;
        c->arrowSide = k.side;
        setrect(w, k.x, k.y, k.width, k.height);
        EXPECT_EQ(c->getBounds(), k.expected) << c->getBounds().toString();
    }
    // Huge values are clamped, not overflowed.
    setrect(w, -1e300, -1e300, 1e300, 1e300);
    EXPECT_GE(panel(w)->getWidth(), 0);
    // Sides clamped far apart: their distance, with the margins and a
    // huge border, still counts (the undefined-behaviour check watches).
    panel(w)->drawArrow = true;
    panel(w)->borderThickness = 1e30f;
    // The right side is -1e300 + 2e300 = 1e300, so left and right land at opposite ends of the
    // clamped range, unlike the call before, where the right side is 0.
    setrect(w, -1e300, -1e300, 2e300, 2e300);
    EXPECT_GT(panel(w)->getWidth(), 0);
    // The canvas lies inside the margins; "getrect" answers where.
    panel(w)->drawArrow = false;
    panel(w)->borderThickness = 3;
    setrect(w, 10, 20, 100, 50);
    t_rect r{};
    // The answer is in the panel's own coordinates: 3, 3 is the border's width, not the 10, 20 the
    // content was given on the screen.
    object_method(w, sym("getrect"), &r);
    EXPECT_EQ(juce::Rectangle<int>(int(r.x), int(r.y), int(r.width), int(r.height)), juce::Rectangle<int>(3, 3, 100, 50));
}

TEST_F(PopupHolder, AttributesNeedAValueAndClientsNumbersBecomeIntegersSafely)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *w = holder("@borderthickness 3. @toolbaroffset 3 @animationtime 150 @followedges 5");
    JPopupHolderComponent *c = panel(w);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->toolbarOffset, 3);
    EXPECT_EQ(c->animationTime, 150);
    // A setter given no atom answers -1 and changes nothing.
    EXPECT_EQ(object_attr_setvalueof(w, sym("toolbaroffset"), 0, nullptr), -1);
    EXPECT_EQ(c->toolbarOffset, 3);
    // Each value goes through all three attributes. Fractions are cut toward zero (2.7 to 2, -4.5
    // to -4), NaN becomes 0, and values outside the range of int stop at its ends, since a plain
    // cast of them would be undefined in C++. The animation time also has a floor of 0, so -4.5
    // gives 0 there but -4 for the other two.
    struct Case {
        double value;
        int offset, time, edges;
    } cases[] = {
        {2.7, 2, 2, 2},
        {-4.5, -4, 0, -4},
        {kNaN, 0, 0, 0},
        {1e300, INT_MAX, INT_MAX, INT_MAX},
        {-1e300, INT_MIN, 0, INT_MIN},
        {std::numeric_limits<double>::infinity(), INT_MAX, INT_MAX, INT_MAX},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        object_attr_setfloat(w, sym("toolbaroffset"), k.value);
        object_attr_setfloat(w, sym("animationtime"), k.value);
        object_attr_setfloat(w, sym("followedges"), k.value);
        EXPECT_EQ(c->toolbarOffset, k.offset);
        EXPECT_EQ(c->animationTime, k.time);
        EXPECT_EQ(c->followEdges, k.edges);
    }
    // The border colour is clamped into 0..1 and answered back.
    t_atom colour[4];
    atom_setfloat(colour, 2.0);
    atom_setfloat(colour + 1, -1.0);
    atom_setfloat(colour + 2, kNaN);
    atom_setfloat(colour + 3, 0.6);
    ASSERT_EQ(object_attr_setvalueof(w, sym("bordercolor"), 4, colour), 0);
    // A count of 0 and a null pointer ask the getter to allocate the atoms; the caller then frees
    // them.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(w, sym("bordercolor"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_NEAR(atom_getfloat(av), 1.0, 1e-6);
    EXPECT_NEAR(atom_getfloat(av + 1), 0.0, 1e-6);
    EXPECT_NEAR(atom_getfloat(av + 2), 0.0, 1e-6);
    // The looser tolerance leaves room for a channel rounded to 8 bits, where half a step is about
    // 0.002.
    EXPECT_NEAR(atom_getfloat(av + 3), 0.6, 0.005);
    sysmem_freeptr(av);
    // A thicker border moves the panel out by the difference on each side.
    c->setBounds(100, 100, 200, 150);
    // Set through the attribute, unlike a write to the field, this moves the panel at once: from 3
    // to 5 is 2 more on each side, so 100 becomes 98 and the width 200 becomes 204.
    object_attr_setfloat(w, sym("borderthickness"), 5.0);
    EXPECT_EQ(c->getBounds(), juce::Rectangle<int>(98, 98, 204, 154));
    // NaN and huge thicknesses count as no border rather than overflow.
    object_attr_setfloat(w, sym("borderthickness"), kNaN);
    object_attr_setfloat(w, sym("borderthickness"), 1e300);
    EXPECT_GE(c->getWidth(), 0);
}

TEST_F(PopupHolder, ThePanelOpensBesideOrAboveAndBelowItsButtonWithTheArrowAtItsMiddle)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *w = holder();
    JPopupHolderComponent *c = panel(w);
    ASSERT_NE(c, nullptr);
    const juce::Rectangle<int> button(500, 100, 20, 20), owner(0, 0, 1000, 800);
    // Owners whose middle lies far from the button, at x 1500 and -500, so that centring on them
    // would pull the panel off its button and the 15 pixel reach has to decide.
    const juce::Rectangle<int> farRight(1000, 0, 1000, 800), farLeft(-1000, 0, 1000, 800);
    // The bar is 0 top, 1 bottom, 2 left, 3 right, and "inside" flips the side the panel opens to.
    // The arrow's side faces the button, so a panel below it has side 0, even with no arrow drawn.
    // The tip is the middle of the button's facing edge and ignores the offset: with offset 3 the
    // panel starts at 123 but the tip stays at 120. For "arrow, below" the width counts as 30 + 32
    // = 62; centred on 500 it would end at 531, short of 520 + 15 = 535, so it starts at 473, and
    // taking off 16 gives 489.
    struct Case {
        const char *what;
        int bar;
        bool inside, arrow;
        int width, height, offset;
        juce::Rectangle<int> owner, expected;
        int side;
        juce::Point<int> tip;
    } cases[] = {
        // Narrow panels centre on the button.
        {"top bar: below", 0, false, false, 30, 30, 3, owner, {495, 123, 30, 30}, 0, {510, 120}},
        {"top bar inside: above", 0, true, false, 30, 30, 3, owner, {495, 67, 30, 30}, 2, {510, 100}},
        {"bottom bar inside: below", 1, true, false, 30, 30, 0, owner, {495, 120, 30, 30}, 0, {510, 120}},
        {"left bar: to the left", 2, false, false, 30, 30, 4, owner, {466, 95, 30, 30}, 3, {500, 110}},
        {"right bar: to the right", 3, false, false, 30, 30, 4, owner, {524, 95, 30, 30}, 1, {520, 110}},
        // A wide panel centres on the owner, but reaches 15 pixels past the
        // button on both sides.
        {"wide, centred on the owner", 0, false, false, 300, 30, 0, owner, {350, 120, 300, 30}, 0, {510, 120}},
        {"wide, owner far right", 0, false, false, 100, 30, 0, farRight, {485, 120, 100, 30}, 0, {510, 120}},
        {"wide, owner far left", 0, false, false, 100, 30, 0, farLeft, {435, 120, 100, 30}, 0, {510, 120}},
        {"tall, owner far right", 3, false, false, 30, 100, 0, farRight, {520, 85, 30, 100}, 1, {520, 110}},
        // The arrow counts twice in the size (so this panel is "wide"), then
        // is taken off along its edge.
        {"arrow, below", 0, false, true, 30, 30, 0, owner, {489, 120, 30, 62}, 0, {510, 120}},
        {"arrow, to the right", 3, false, true, 30, 30, 0, owner, {520, 101, 62, 30}, 1, {520, 110}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        c->drawArrow = k.arrow;
        c->positionInsideToolbar = k.inside;
        c->toolbarOffset = k.offset;
        // placeNear takes the panel's size from its current bounds, so the size is set afresh for
        // each case. The answer is the returned rectangle, together with the arrow's side and tip
        // left in the component.
        c->setBounds(0, 0, k.width, k.height);
        const juce::Rectangle<int> placed = c->placeNear(button, k.bar, k.owner);
        EXPECT_EQ(placed, k.expected) << placed.toString();
        EXPECT_EQ(c->arrowSide, k.side);
        EXPECT_EQ(c->arrowTip, k.tip);
    }
}

TEST_F(PopupHolder, HidingKeepsTheBoundsAsTheDefaultRectangleAndZeroTimeShowsAtOnce)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *w = holder("@animationtime 0 @ignorekeypresses 1 @drawarrow 1 @borderthickness 2. @bordercolor 0.2 0.4 0.8 1.");
    JPopupHolderComponent *c = panel(w);
    ASSERT_NE(c, nullptr);
    setrect(w, 200, 150, 120, 80);
    // With an animation time of 0 the checks can follow directly, without serving events in
    // between.
    object_method(w, sym("vis"));
    EXPECT_TRUE(c->isVisible());
    EXPECT_TRUE(c->isOnDesktop());
    ASSERT_NE(c->getPeer(), nullptr);
    EXPECT_NE(c->getPeer()->getStyleFlags() & juce::ComponentPeer::windowIgnoresKeyPresses, 0);
    EXPECT_FALSE(c->isCurrentlyModal()) << "modal only with autodismiss";
    const juce::Rectangle<int> shown = c->getBounds();
    // What the panel shows, to look at.
    kivtest::serve_until([&] { return c->getPatcherComponent() && c->getPatcherComponent()->isShowing(); }, 5000);
    // A condition that is never true just serves events for the whole time, so the content can be
    // painted before the picture is taken. Neither wait is asserted, as the picture is only for
    // looking at.
    kivtest::serve_until([] { return false; }, 300);
    kivtest::write_png(kivtest::screenshot(input(), {shown.getX() - 5, shown.getY() - 5, shown.getWidth() + 10,
                                                     shown.getHeight() + 10}),
                       kivtest::screenshot_path("popupholder_shown"));
    object_method(w, sym("invis"));
    EXPECT_FALSE(c->isVisible());
    EXPECT_FALSE(c->isOnDesktop());
    t_rect r{};
    // The default rectangle is the whole panel with border and arrow, not the 120 by 80 content
    // given to setrect.
    jpatcher_get_defrect(patcher, &r);
    EXPECT_EQ(juce::Rectangle<int>(int(r.x), int(r.y), int(r.width), int(r.height)), shown);
    // With "autodismiss" the panel is modal while it shows.
    object_attr_setlong(w, sym("autodismiss"), 1);
    object_method(w, sym("vis"));
    EXPECT_TRUE(c->isCurrentlyModal());
    object_method(w, sym("invis"));
    EXPECT_FALSE(c->isCurrentlyModal());
    EXPECT_EQ(object_method(w, sym("paintsbackground")), reinterpret_cast<void *>(1));
}

// A patcher of fifty boxes shown as a popover with a blue border: the
// panel's pixels are the reference picture's.
TEST_F(PopupHolder, AFiftyBoxPatcherShowsAsTheReferencePicture)
{
    if (!session)
        GTEST_SKIP() << "no display";
    // The fixture's patcher is replaced before holder() makes a view of it, and the new one is
    // left in the same member for TearDown to free.
    object_free(patcher);
    patcher = kivtest::ui_patcher(kivtest::fifty_box_document("[100, 100, 420, 320]"));
    ASSERT_NE(patcher, nullptr);
    t_object *w = holder("@animationtime 0 @borderthickness 3. @bordercornersize 8. @bordercolor 0.2 0.4 0.8 1.");
    JPopupHolderComponent *c = panel(w);
    ASSERT_NE(c, nullptr);
    setrect(w, 300, 120, 420, 320);
    object_method(w, sym("vis"));
    // Both the panel and the patcher's component inside it must be showing, or the comparison
    // could run on a panel without its content.
    ASSERT_TRUE(kivtest::serve_until([&] {
        return c->isShowing() && c->getPatcherComponent() && c->getPatcherComponent()->isShowing();
    }));
    // The compared area includes the border of 3 on each side, so it is 426 by 326 for the 420 by
    // 320 content.
    const juce::Rectangle<int> shown = c->getScreenBounds();
    EXPECT_TRUE(kivtest::area_shows(input(), "popover_fifty",
                                    {shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight()}));
    object_method(w, sym("invis"));
}

}  // namespace
