// The canvas's overlays: guides one unit thick, tinges kept or fading out
// by themselves, the palette target replaced and pulsing, the inspector
// button 18 pixels at every zoom, and the cord deleter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatchline.h"
#include "tests/graphics/themecolours.h"
#include "tests/toolkit/messageloop.h"
#include "tests/ui/canvas/boxgesture.h"
#include "graphics/menu/lookandfeel.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatchlineComponent.h"
#include "shell/menus/circularmenu.h"
#include "tests/shell/menus/menutest.h"

namespace {

using kivtest::gbox;
using kivtest::ui_line;

// Opens a patcher with a few boxes in each test and checks what the canvas lays over them: guides,
// tinges, the palette target, the inspector button and the cord deleter. The overlays are children
// of the canvas's tools layer, so the tests find or count them there by type, while the target and
// the button also have getters on the canvas. Positions are mostly compared in canvas units, and
// the guide's drawing and the button's size in pixels. Fades run on the served message loop, but
// the pulse is stepped by hand and pointer events are handed straight to the handlers.
class Overlays : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        kivtest::gesturebox_class();
    }
    template <typename T>
    std::vector<T *> inTools() const
    {
        // A snapshot of raw pointers that owns nothing: an overlay that goes leaves its pointer
        // dangling, so the tests call this again after each change instead of keeping the list.
        std::vector<T *> out;
        for (juce::Component *child : c->getToolsLayer()->getChildren())
            if (auto *t = dynamic_cast<T *>(child))
                out.push_back(t);
        return out;
    }
};

TEST_F(Overlays, GuidesAreOneUnitThickAndSpanTheirPoints)
{
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    struct Case {
        juce::Point<double> a, b;
        double x, y, w, h;
    };
    // Two points on one vertical or horizontal line would span no width or height, so that side
    // becomes 1. Points given backwards still yield the upper left corner: (90,20) to (10,20)
    // starts at x 10 and is 80 wide. A slanted pair keeps its plain differences, 20 by 30.
    const Case cases[] = {
        {{50, 10}, {50, 90}, 50, 10, 1, 80},
        {{90, 20}, {10, 20}, 10, 20, 80, 1},
        {{5, 5}, {5, 5}, 5, 5, 1, 1},
        {{30, 40}, {10, 10}, 10, 10, 20, 30},
    };
    for (const Case &k : cases) {
        // The guide puts itself on the tools layer when constructed and, as a local, leaves it at
        // the end of each pass, which is why the layer holds none after the loop.
        AlignmentGuideComponent g(c, k.a, k.b);
        double x, y, w, h;
        g.getBoundsCanvasRelative(x, y, w, h);
        EXPECT_EQ((std::vector<double>{x, y, w, h}), (std::vector<double>{k.x, k.y, k.w, k.h}));
        EXPECT_EQ(g.getParentComponent(), c->getToolsLayer());
        EXPECT_TRUE(g.isVisible());
    }
    EXPECT_TRUE(inTools<AlignmentGuideComponent>().empty());
}

TEST_F(Overlays, AGuideDrawsOneUnitOfItsColourAtEveryZoom)
{
    kivtest::load_shipped_theme_colours();
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    const juce::Colour colour = KivLookAndFeel::themeColour("alignmentguide");
    // Pixels are compared for equality below, so the colour must be opaque; a translucent one
    // would blend with the canvas and match nowhere.
    ASSERT_EQ(colour.getAlpha(), 255) << "the theme gives the guide's colour";
    for (double zoom : {1.0, 2.0}) {
        ASSERT_TRUE(c->ZoomTo(zoom));
        AlignmentGuideComponent g(c, {300, 50}, {300, 150});
        const juce::Point<int> top = c->getZoomController()->canvasToContent(300, 50);
        const juce::Point<int> bottom = c->getZoomController()->canvasToContent(300, 150);
        const int width = static_cast<int>(zoom);
        // The shot takes in three pixels on either side of the guide. At zoom 2 it is 8 wide, and
        // only columns 3 and 4 may have the guide's colour.
        const juce::Image shot = drawn(c, {top.x - 3, top.y, width + 6, bottom.y - top.y});
        keep(shot, "canvas_guide_zoom_" + std::to_string(static_cast<int>(zoom * 100)));
        for (int y = 0; y < shot.getHeight(); y += 7) {
            for (int x = 0; x < shot.getWidth(); ++x) {
                const bool inside = x >= 3 && x < 3 + width;
                EXPECT_EQ(shot.getPixelAt(x, y) == colour, inside) << "zoom " << zoom << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(Overlays, TingesFadeByThemselvesOrStayUntilEnded)
{
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    const t_rect r{100, 100, 60, 40};
    // Not kept: null, grown by 4, alpha 0.5, then fading out and gone.
    EXPECT_EQ(c->tinge(r, false, false, false, false), nullptr);
    // The call answered null, yet the tinge exists; the layer is the only place to get hold of it.
    std::vector<TingeComponent *> shown = inTools<TingeComponent>();
    ASSERT_EQ(shown.size(), 1u);
    double x, y, w, h;
    shown[0]->getBoundsCanvasRelative(x, y, w, h);
    // Four units are added on every side: 100 - 4 = 96 for the corner, 60 + 8 = 68 and 40 + 8 = 48
    // for the size.
    EXPECT_EQ((std::vector<double>{x, y, w, h}), (std::vector<double>{96, 96, 68, 48}));
    EXPECT_DOUBLE_EQ(shown[0]->getAlpha(), 0.5);
    // Read before the message loop is served, since serving it lets the tinge fade and go.
    EXPECT_FALSE(shown[0]->isFading());
    ASSERT_TRUE(kivtest::serve_until([&] { return inTools<TingeComponent>().empty(); }, 10000));

    // Kept: answered, and stays until ended.
    TingeComponent *kept = c->tinge(r, true, false, false, true);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(c->getNumKeptTinges(), 1);
    EXPECT_EQ(kept->getColour(), KivLookAndFeel::themeColour("patcher_tinge_hilite"));
    // -1 removes it at once.
    c->fadeTingeAndDelete(kept, -1);
    EXPECT_EQ(c->getNumKeptTinges(), 0);
    EXPECT_TRUE(inTools<TingeComponent>().empty());
    // 0 fades it out over the usual steps; a tinge not kept is left alone.
    kept = c->tinge(r, false, false, false, true);
    c->fadeTingeAndDelete(kept, 0);
    EXPECT_TRUE(kept->isFading());
    // Once it is fading the tinge no longer counts as kept, so even -1 does not remove it: one is
    // still in the layer, and it goes only when its fade has run out.
    c->fadeTingeAndDelete(kept, -1);
    EXPECT_EQ(inTools<TingeComponent>().size(), 1u);
    ASSERT_TRUE(kivtest::serve_until([&] { return inTools<TingeComponent>().empty(); }, 10000));
    // A kept tinge still there goes with the canvas.
    c->tinge(r, false, false, false, true);
}

TEST_F(Overlays, ThePaletteTargetIsReplacedAndPulses)
{
    ASSERT_NE(open({gbox("a", 100, 100)}), nullptr);
    c->showTarget(10, 20);
    PaletteTargetComponent *first = c->getPaletteTarget();
    ASSERT_NE(first, nullptr);
    c->showTarget(30, 40);
    ASSERT_NE(c->getPaletteTarget(), nullptr);
    // Counted in the layer rather than compared with the first pointer, because a new target could
    // be allocated at the address of the old one.
    EXPECT_EQ(inTools<PaletteTargetComponent>().size(), 1u);
    double x, y, w, h;
    c->getPaletteTarget()->getBoundsCanvasRelative(x, y, w, h);
    // The point given to showTarget is the upper left corner of the 20 by 20 target, not its
    // centre.
    EXPECT_EQ((std::vector<double>{x, y, w, h}), (std::vector<double>{30, 40, 20, 20}));
    // The steps climb to above 0.7, turn, fall below 0.3 and turn again.
    std::vector<double> alphas;
    for (int i = 0; i < 12; ++i) {
        // Stepped directly, with no message loop served in between, so the alphas do not depend on
        // timing.
        c->getPaletteTarget()->step();
        alphas.push_back(c->getPaletteTarget()->getAlpha());
    }
    // Each step moves by 0.1. At 0.7 the climb goes on, as 0.7 is not above the limit; 0.8 is, so
    // the next step falls. In the same way 0.3 does not end the fall, and 0.2 is the last value
    // taken.
    const double expected[] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2};
    for (size_t i = 0; i < alphas.size(); ++i)
        EXPECT_NEAR(alphas[i], expected[i], 1e-9) << i;
    c->hideTarget();
    EXPECT_EQ(c->getPaletteTarget(), nullptr);
}

TEST_F(Overlays, TheInspectorButtonIsEighteenPixelsAtEveryZoom)
{
    ASSERT_NE(open({gbox("a", 100, 100, 60, 40)}), nullptr);
    for (double zoom : {1.0, 2.0, 0.5}) {
        ASSERT_TRUE(c->ZoomTo(zoom));
        // Shown anew after every zoom change, so this covers a button placed at that zoom, not one
        // that stays up while the zoom changes.
        c->showInspectorButton(comp("a"));
        InspectorButtonComponent *b = c->getInspectorButton();
        ASSERT_NE(b, nullptr);
        // One pixel of slack, as component bounds are whole pixels; the canvas bounds below are
        // held to be exact.
        EXPECT_NEAR(b->getWidth(), 18, 1) << zoom;
        EXPECT_NEAR(b->getHeight(), 18, 1) << zoom;
        double x, y, w, h;
        b->getBoundsCanvasRelative(x, y, w, h);
        // Four fifths left of the box's left edge, centred on the box.
        EXPECT_NEAR(x + 0.8 * w, 100, 1e-9) << zoom;
        // The box is 40 high from 100, so its middle is at 120. Across, at zoom 1 the button is 18
        // wide and starts at 100 - 14.4 = 85.6.
        EXPECT_NEAR(y + h / 2, 120, 1e-9) << zoom;
        EXPECT_TRUE(comp("a")->getInspectorButtonShown());
    }
    c->deleteInspectorButton();
    EXPECT_FALSE(comp("a")->getInspectorButtonShown());
}

TEST_F(Overlays, TheCordDeleterGoesOnLeavingAndFreesTheCordOnRelease)
{
    ASSERT_NE(open({gbox("a", 100, 100), gbox("b", 100, 300)}, {ui_line("a", 0, "b", 0)}), nullptr);
    PatchlineComponent *line = c->getPatchlineComponents()[0];
    auto *deleter = new PatchlineDeleterComponent(c, line, 120, 200);
    c->getToolsLayer()->addAndMakeVisible(deleter);
    deleter->updateComponentBounds();
    const juce::MouseEvent e = at(comp("a"), 126, 206);
    // The deleter takes itself off the layer here, as it does on mouseUp, so the pointer is not
    // used again and a second one is made for the press.
    deleter->mouseExit(e);
    EXPECT_TRUE(inTools<PatchlineDeleterComponent>().empty());
    // Leaving without a press spares the cord, so the same line can serve the second deleter.
    EXPECT_EQ(cords(), 1);
    deleter = new PatchlineDeleterComponent(c, line, 120, 200);
    c->getToolsLayer()->addAndMakeVisible(deleter);
    deleter->mouseDown(e);
    EXPECT_TRUE(deleter->isPressed());
    deleter->mouseUp(e);
    EXPECT_TRUE(inTools<PatchlineDeleterComponent>().empty());
    EXPECT_EQ(cords(), 0);
    // Not a step of the undo list.
    EXPECT_FALSE(jpatchercontroller_canundo(c->getController()));
}

TEST_F(Overlays, TheButtonGoesWithThePointerUnlessThePointerGoesOntoIt)
{
    ASSERT_NE(open({kivtest::ui_box("a", "t b", 100, 100, 60, 40)}), nullptr);
    // The button stands astride the box's left edge (canvas 85.6 to 103.6
    // across, 111 to 129 down); the box's component starts at 93.
    auto show = [&] {
        // (103,120) is 3 units inside the box's left edge at half its height, within the strip
        // that brings the button.
        c->mouseMove(at(comp("a"), 103, 120), comp("a"));
        return c->getInspectorButton() != nullptr;
    };
    struct Case {
        const char *what;
        bool fromButton;  // the button's exit, else the box's
        double x, y;      // where the pointer went
        bool stays;
    };
    // A point must lie within the button both ways to keep it: (90,135) is within its 85.6 to
    // 103.6 across but below 129. The box covers 100 to 160 across and 100 to 140 down, so
    // (120,120) is back over it.
    const Case cases[] = {
        {"out of the box onto the button", false, 90, 120, true},
        {"out of the box over its top", false, 103, 90, false},
        {"out of the box to its left, below the button", false, 90, 135, false},
        {"off the button onto the empty canvas", true, 60, 120, false},
        {"off the button back over the box", true, 120, 120, true},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(show()) << k.what;
        // The event is made relative to the box's component even when the button's handler
        // receives it.
        const juce::MouseEvent e = at(comp("a"), k.x, k.y);
        if (k.fromButton)
            c->getInspectorButton()->mouseExit(e);
        else
            c->mouseExit(e, comp("a"));
        EXPECT_EQ(c->getInspectorButton() != nullptr, k.stays) << k.what;
        EXPECT_EQ(comp("a")->getInspectorButtonShown(), k.stays) << k.what;
        // Also called where the button has already gone; it gives every case a start without one.
        c->deleteInspectorButton();
    }
}

// The application object: what a "modifymenu" command aimed at "kiv"
// brings.
std::vector<std::string> g_app;
// Notes the message name, the second argument and whether a third holds an object. The checks on
// ac let a shorter argument list through with those parts left blank.
void app_doit(t_object *, t_symbol *s, long ac, t_atom *av)
{
    g_app.push_back(std::string(s->s_name) + " " + (ac > 1 ? atom_getsym(av + 1)->s_name : "") +
                    (ac > 2 && atom_getobj(av + 2) ? " with box" : ""));
}

TEST_F(Overlays, HoveringTheLeftStripShowsTheButtonWhoseClickOpensTheActionMenu)
{
    // Static, so the class is made and registered once however often the test runs in one process.
    static t_kivclass *appClass = [] {
        auto b = classbuild<t_object>::make<nullptr, nullptr>("overlays_app");
        b.addmethod<app_doit, A_GIMME>("doit");
        b.registerclass("nobox");
        return b.klass();
    }();
    kivtest::reset_menus();
    kivtest::load_interface(R"({"interface": {"commands": [{"message": "doit", "label": "Do It", "target": "kiv"}],
        "menus": [{"id": "modifymenu", "label": "M", "commands": ["doit"]}]}})");
    t_object *app = static_cast<t_object *>(object_alloc(appClass));
    // Binds the object to the symbol that the command names as its target, which is how "doit"
    // reaches it.
    gensym("kiv")->s_thing = app;
    ASSERT_NE(open({kivtest::ui_box("a", "t b", 100, 100, 60, 40)}), nullptr);
    // Inside the left edge, away from top and bottom: the button.
    c->mouseMove(at(comp("a"), 103, 120), comp("a"));
    ASSERT_NE(c->getInspectorButton(), nullptr);
    EXPECT_EQ(c->getInspectorButton()->getBoxComponent(), comp("a"));
    // Further in: it goes; with Shift it never comes.
    c->mouseMove(at(comp("a"), 130, 120), comp("a"));
    EXPECT_EQ(c->getInspectorButton(), nullptr);
    c->mouseMove(at(comp("a"), 103, 120, juce::ModifierKeys(juce::ModifierKeys::shiftModifier)), comp("a"));
    EXPECT_EQ(c->getInspectorButton(), nullptr);
    c->mouseMove(at(comp("a"), 103, 120), comp("a"));
    ASSERT_NE(c->getInspectorButton(), nullptr);
    // The click opens the menu (chosen here by the hook) and the button goes.
    std::vector<std::string> items;
    PostCircularMenu::setPopupHook([&](PostCircularMenu &m) {
        for (const auto &it : m.getBuiltItems())
            items.push_back(it.text);
        // The title comes first and the only command last, so answering with the last item's
        // number picks "Do It".
        return m.getBuiltItems().back().number;
    });
    g_app.clear();
    c->getInspectorButton()->mouseDown(at(comp("a"), 103, 120));
    // The hook captures the local items by reference, so it must be taken out before the test
    // returns.
    PostCircularMenu::setPopupHook(nullptr);
    EXPECT_EQ(c->getInspectorButton(), nullptr);
    // Titled by the class of the box's object.
    EXPECT_EQ(items, (std::vector<std::string>{"trigger", "Do It"}));
    EXPECT_EQ(g_app, std::vector<std::string>{"doit Do It with box"});
    // Unbound before the object is freed, or the symbol would go on pointing at freed memory for
    // later tests.
    gensym("kiv")->s_thing = nullptr;
    object_free(app);
    kivtest::reset_menus();
}

}  // namespace
