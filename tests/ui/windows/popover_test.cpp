// The popover panel's own rules: keeping it on the display (and off its
// button), the strips it grows from, its outline with the arrow and its
// painting; and on the test display, a popover for a button of another
// window: the arrow's tip at the button's middle, pulled onto the screen
// at the right edge, following the owner's window as it moves, and closed
// by a click outside when shown modally.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/rect.h"
#include "kiv/sysmem.h"
#include "tests/support/ondisplay.h"
#include "tests/support/screenshot.h"
#include "tests/ui/uitest.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/WindowFollower.h"
#include "ui/windows/jpopupholder.h"
#include "ui/windows/jwind.h"

namespace {

using R = juce::Rectangle<int>;
using P = JPopupHolderComponent;

t_symbol *sym(const char *s) { return gensym(s); }

TEST(PopoverRules, KeptOnTheDisplayAndOffItsButton)
{
    const R area(0, 0, 1280, 800);
    const struct {
        const char *what;
        R bounds, button, expected;
    } cases[] = {
        {"inside", {100, 100, 200, 100}, {}, {100, 100, 200, 100}},
        {"20 pixels still inside", {1200, 100, 200, 100}, {}, {1200, 100, 200, 100}},
        {"past the right edge", {1270, 100, 200, 100}, {}, {1080, 100, 200, 100}},
        {"above the top", {100, -150, 200, 100}, {}, {100, 0, 200, 100}},
        {"below the bottom", {100, 790, 200, 100}, {}, {100, 700, 200, 100}},
        {"left of the left edge", {-400, 100, 200, 100}, {}, {0, 100, 200, 100}},
        {"pulled over its button at the right edge: 5 to its left", {1270, 100, 200, 100}, {1250, 90, 30, 20},
         {1045, 100, 200, 100}},
        {"pulled over a button with room right of it", {-400, 100, 200, 100}, {0, 90, 30, 20}, {35, 100, 200, 100}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(P::keptOnScreen(c.bounds, area, c.button), c.expected) << c.what;
}

TEST(PopoverRules, AStripOfOnePixelAlongTheGrowingEdge)
{
    const R full(10, 20, 200, 100);
    const struct {
        int position;
        R strip;
    } cases[] = {{0, {10, 20, 1, 100}}, {1, {10, 20, 200, 1}}, {2, {209, 20, 1, 100}}, {3, {10, 119, 200, 1}},
                 {7, full},             {-1, full}};
    for (const auto &c : cases)
        EXPECT_EQ(P::collapsed(full, c.position), c.strip) << c.position;
}

// An owner view: its window (a plain desktop window) and a button in it.
struct Owner {
    t_object ob;
    juce::Component *window;
    juce::Component *button;
};

void owner_bounds(Owner *x, t_symbol *, t_rect *r, long *bar)
{
    const R b = x->button->getScreenBounds();
    *r = {static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
          static_cast<double>(b.getHeight())};
    *bar = 1;  // a bottom toolbar: the popover opens above
}
juce::Component *owner_component(Owner *x) { return x->window; }

t_object *owner_new(juce::Component *window, juce::Component *button)
{
    static t_kivclass *made = [] {
        auto b = classbuild<Owner>::make<nullptr, nullptr>("kivtest_popoverowner");
        b.addmethod<owner_bounds, A_CANT>("gettoolbaritemscreenboundsandbar");
        b.addmethod<owner_component, A_CANT>("getcomponent");
        b.registerclass("nobox");
        return b.klass();
    }();
    auto *x = static_cast<Owner *>(object_alloc(made));
    x->window = window;
    x->button = button;
    return &x->ob;
}

class Popover : public kivtest::OnDisplayTest {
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
                                                           "\"rect\": [100, 100, 200, 100]"));
    }
    void TearDown() override
    {
        if (view)
            object_free(view);
        if (patcher)
            object_free(patcher);
        if (owner)
            object_free(owner);
        OnDisplayTest::TearDown();
    }
    t_object *holder(const std::string &settings)
    {
        t_dictionary *d = dictionary_new();
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, settings.c_str());
        attr_args_dictionary(d, static_cast<short>(ac), av);
        sysmem_freeptr(av);
        t_atom more[2];
        atom_setsym(more, sym("jpopupholder"));
        atom_setobj(more + 1, d);
        view = kivtest::ui_view(patcher, {more[0], more[1]});
        object_free(d);
        t_object *w = nullptr;
        if (view)
            object_method(view, sym("getholder"), &w);
        return w;
    }

    t_object *patcher = nullptr, *view = nullptr, *owner = nullptr;
};

TEST_F(Popover, TheArrowAddsToTheTopAndTheOutlineRunsThroughItsTip)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *w = holder("@drawarrow 1");
    JPopupHolderComponent *c = jpopupholder_getcomponent(w);
    ASSERT_NE(c, nullptr);
    // The settings come after the first rectangle: set it again.
    t_atom r[4];
    atom_setfloat(r, 100);
    atom_setfloat(r + 1, 100);
    atom_setfloat(r + 2, 200);
    atom_setfloat(r + 3, 100);
    object_method_typed(w, sym("setrect"), 4, r, nullptr);
    EXPECT_EQ(c->arrowSide, P::ArrowTop);
    EXPECT_EQ(c->getWidth(), 206);
    EXPECT_EQ(c->getHeight(), 122);
    EXPECT_EQ(c->getContentBounds(), R(3, 19, 200, 100));
    // The tip 16 above the patcher, in its middle.
    c->arrowTip = c->localPointToGlobal(juce::Point<int>(103, 3));
    juce::Path outline;
    c->setupBorderPath(outline);
    EXPECT_EQ(outline.getBounds(), juce::Rectangle<float>(3, 3, 200, 116));
    EXPECT_TRUE(outline.contains(103.0f, 12.0f)) << "inside the arrow";
    EXPECT_FALSE(outline.contains(103.0f + 12.0f, 12.0f)) << "beside the arrow: its base is 16 wide";
    // The fill is the patcher's colour; a border of alpha 0 or thickness 0
    // draws none; a background of alpha 0 fills nothing.
    const juce::Colour patcherColour = c->getBackgroundColor();
    EXPECT_EQ(patcherColour.getAlpha(), 255);
    juce::Image shot = c->createComponentSnapshot(c->getLocalBounds(), false);
    EXPECT_EQ(shot.getPixelAt(103, 60), patcherColour);
    EXPECT_EQ(shot.getPixelAt(103, 3).getAlpha(), 255) << "the border at the tip";
    EXPECT_EQ(shot.getPixelAt(30, 10).getAlpha(), 0) << "outside the outline";
    c->borderThickness = 0;
    shot = c->createComponentSnapshot(c->getLocalBounds(), false);
    EXPECT_EQ(shot.getPixelAt(103, 19), patcherColour) << "no border: the fill reaches the edge";
    c->borderThickness = 3;
    c->borderColour = 0x00ff0000;
    shot = c->createComponentSnapshot(c->getLocalBounds(), false);
    EXPECT_EQ(shot.getPixelAt(2, 60).getAlpha(), 0);
    t_jrgba clear{1, 1, 1, 0};
    jpatcher_set_bgcolor(patcher, &clear);
    shot = c->createComponentSnapshot(c->getLocalBounds(), false);
    EXPECT_EQ(shot.getPixelAt(103, 60).getAlpha(), 0);
    // Too small an area draws no outline at all.
    c->getPatcherComponent()->setSize(1, 1);
    c->setupBorderPath(outline);
    EXPECT_TRUE(outline.isEmpty());
}

TEST_F(Popover, ForAButtonOfAnotherWindowItPointsAtItStaysOnScreenFollowsAndClosesOnAClickOutside)
{
    if (!session)
        GTEST_SKIP() << "no display";
    // The owner's window near the right edge of the screen, its button at
    // its right end.
    juce::Component window, button;
    window.setBounds(1000, 400, 270, 200);
    button.setBounds(240, 170, 24, 24);
    window.addAndMakeVisible(button);
    window.setOpaque(true);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::stands_where_shown(input(), window); }));
    owner = owner_new(&window, &button);
    t_object *w = holder("@drawarrow 1 @followownerview 1 @followedges 10 @autodismiss 1 @toolbarcmd demo");
    JPopupHolderComponent *c = jpopupholder_getcomponent(w);
    ASSERT_NE(c, nullptr);
    t_atom a;
    atom_setobj(&a, owner);
    object_attr_setvalueof(w, sym("ownerview"), 1, &a);
    // Placed once the window manager has settled the owner's window.
    const auto tip_at_button = [&] {
        return c->arrowTip == juce::Point<int>(button.getScreenBounds().getCentreX(), button.getScreenY());
    };
    ASSERT_TRUE(kivtest::serve_until([&] {
        c->positionNearToolbarButton();
        return kivtest::stands_where_shown(input(), window) && tip_at_button();
    }));
    object_method(view, sym("vis"));
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing() && kivtest::stands_where_shown(input(), *c); }));
    EXPECT_TRUE(c->isCurrentlyModal());
    const R screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_LE(c->getScreenBounds().getRight(), screen.getRight()) << "pulled onto the screen";
    EXPECT_FALSE(c->getScreenBounds().intersects(button.getScreenBounds()));
    // The arrow's tip is the button's middle: the screen shows the border
    // colour just above it, inside the arrow.
    EXPECT_TRUE(tip_at_button());
    const juce::Point<int> tip = c->getLocalPoint(nullptr, c->arrowTip);
    const juce::Point<int> justAbove(tip.x, std::min(c->getHeight() - 1, tip.y - 2));
    kivtest::Pixels px;
    const bool drawn = kivtest::serve_until([&] {
        px = kivtest::screenshot(input(), {c->getScreenX(), c->getScreenY(), c->getWidth(), c->getHeight()});
        return !px.argb.empty() && juce::Colour(px.argb[static_cast<size_t>(justAbove.y * c->getWidth() + justAbove.x)]) ==
                                       juce::Colour(c->borderColour);
    });
    kivtest::write_png(kivtest::screenshot(input(), {0, 0, 1280, 800}), kivtest::screenshot_path("kiv_popover_screen"));
    kivtest::write_png(px, kivtest::screenshot_path("kiv_popover_arrow"));
    EXPECT_TRUE(drawn) << "the arrow's tip at " << tip.toString().toStdString() << " in "
                       << c->getScreenBounds().toString().toStdString();
    // The owner's window moves: the popover keeps its distance from its
    // bottom-right corner.
    const juce::Point<int> distance = c->getScreenPosition() - window.getScreenBounds().getBottomRight();
    input().move_window(kivtest::window_of(window), 900, 300);
    ASSERT_TRUE(kivtest::serve_until([&] { return window.getScreenPosition().y < 400; }));
    ASSERT_TRUE(kivtest::serve_until(
        [&] { return c->getScreenPosition() - window.getScreenBounds().getBottomRight() == distance; }));
    // A click outside it, on the owner's window, closes it.
    ASSERT_TRUE(kivtest::serve_until([&] { return kivtest::stands_where_shown(input(), window); }));
    input().move(window.getScreenX() + 10, window.getScreenY() + 10);
    input().click();
    ASSERT_TRUE(kivtest::serve_until([&] { return !c->isVisible() && !c->isCurrentlyModal(); }));
    EXPECT_FALSE(c->isOnDesktop());
    // Shown again, it hides and shows with the owner's window.
    object_method(view, sym("vis"));
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isShowing(); }));
    // It hides and shows with the owner's window.
    window.setVisible(false);
    EXPECT_FALSE(c->isVisible());
    window.setVisible(true);
    ASSERT_TRUE(kivtest::serve_until([&] { return c->isVisible() && kivtest::stands_where_shown(input(), *c); }));
    object_method(w, sym("invis"));
    window.removeFromDesktop();
}

}  // namespace
