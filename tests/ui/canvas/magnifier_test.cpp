// The magnifier on the display: the lens shows the patcher under a point
// through a second view at twice its scale, centred on the point, keeps
// the two views' selection and lock in step, never magnifies its own view,
// goes dark when the magnified view goes and comes back where it was.
#include <gtest/gtest.h>

#include <vector>

#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "tests/toolkit/messageloop.h"
#include "tests/ui/canvastest.h"
#include "ui/canvas/PatcherMagnifierComponent.h"
#include "ui/widgets/ClippedToPathComponent.h"

namespace {

using kivtest::serve_until;
using kivtest::ui_box;

class Magnifier : public kivtest::CanvasTest {
protected:
    void TearDown() override
    {
        if (PatcherMagnifierComponent *m = magnifier_component())
            if (m->isOnDesktop())
                m->toggle();
        CanvasTest::TearDown();
    }
    // The screen point of a canvas point of the view's canvas.
    static juce::Point<int> screenOf(PatcherComponent *c, double x, double y)
    {
        return c->getContentComponent()->localPointToGlobal(c->getZoomController()->canvasToContent(x, y));
    }
};

TEST_F(Magnifier, TheLensShowsThePatcherUnderThePointAtTwiceItsScale)
{
    t_object *p = patcher({ui_box("a", "t b", 40, 40), ui_box("b", "print x", 160, 120)},
                          "\"rect\": [100, 100, 400, 300]");
    t_object *v = in_window(p);
    ASSERT_NE(v, nullptr);
    PatcherComponent *c = canvas(v);
    magnifier_toggle_lens();
    PatcherMagnifierComponent *m = magnifier_component();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(serve_until([&] { return m->isShowing(); }));

    // Asked again until the lens finds the window there: a loaded window
    // manager can still be putting the new window in its place.
    ASSERT_TRUE(serve_until([&] {
        m->updateWithScreenPosition(screenOf(c, 150, 110));
        return m->getSourceView() == v;
    })) << "the lens never found the patcher under the point";
    t_object *lens = m->getFloatingView();
    ASSERT_NE(lens, nullptr);
    EXPECT_NE(lens, v);
    const t_rect shown = rect_attr(lens, "visiblecanvasrect");
    EXPECT_NEAR(shown.x, 100, 1.5);
    EXPECT_NEAR(shown.y, 60, 1.5);
    EXPECT_NEAR(shown.width, 100, 1.5);
    EXPECT_NEAR(zoom(lens), 2.0, 0.01) << "100 canvas units fill the 200-pixel lens";
    EXPECT_EQ(m->getContentHolder()->getContentComponent(), canvas(lens));

    // Near the patcher's corner the lens still centres on the point: the
    // second view scrolls half a lens beyond the patcher's edges.
    m->updateWithScreenPosition(screenOf(c, 5, 5));
    const t_rect corner = rect_attr(lens, "visiblecanvasrect");
    EXPECT_NEAR(corner.x, -45, 1.5);
    EXPECT_NEAR(corner.y, -45, 1.5);
    m->updateWithScreenPosition(screenOf(c, 150, 110));

    // Selection and lock follow in both directions.
    select(v, {box(p, "b")});
    EXPECT_TRUE(patcherview_isboxselected(lens, box(p, "b")));
    object_attr_setlong(lens, gensym("locked"), 1);
    EXPECT_TRUE(patcherview_get_locked(v));

    // The lens over itself keeps what it shows.
    m->updateWithScreenPosition(m->getScreenBounds().getCentre());
    EXPECT_EQ(m->getSourceView(), v);

    // Hidden, it lets the view go and comes back where it stood.
    const juce::Point<int> at = m->getScreenPosition();
    m->toggle();
    EXPECT_EQ(m->getFloatingView(), nullptr);
    EXPECT_EQ(m->getContentHolder()->getContentComponent(), nullptr);
    m->toggle();
    EXPECT_EQ(m->getScreenPosition(), at);
}

TEST_F(Magnifier, AClippedComponentIsHitOnlyInsideItsPath)
{
    ClippedToPathComponent clipped;
    clipped.setBounds(0, 0, 100, 100);
    juce::Path circle;
    circle.addEllipse(0, 0, 100, 100);
    clipped.setClippingPath(circle);
    juce::Component content;
    clipped.setContentComponent(&content);
    EXPECT_EQ(content.getBounds(), juce::Rectangle<int>(0, 0, 100, 100));
    struct Case {
        int x, y;
        bool hit;
    };
    for (const Case &k : {Case{50, 50, true}, Case{2, 2, false}, Case{98, 98, false}, Case{50, 1, true}})
        EXPECT_EQ(clipped.hitTest(k.x, k.y), k.hit) << k.x << "," << k.y;
    EXPECT_TRUE(clipped.isComponentContentComponentOrHolderComponent(&content));
    clipped.setContentComponent(nullptr);
    EXPECT_EQ(content.getParentComponent(), nullptr);
}

// The content hears the press and the drag at its own points, also when
// the clipped component stands away from the origin of the screen (a lens
// window): a canvas converts the event to its content and reads the press
// point back for a rubber band.
TEST_F(Magnifier, TheContentHearsTheMouseAtItsOwnPoints)
{
    struct Recorder : juce::Component {
        void mouseDown(const juce::MouseEvent &e) override { note(e); }
        void mouseDrag(const juce::MouseEvent &e) override { note(e); }
        void note(const juce::MouseEvent &e)
        {
            const juce::MouseEvent mine = e.getEventRelativeTo(owner ? owner : this);
            heard.push_back({mine.position.roundToInt(), mine.getMouseDownPosition(), e.eventComponent == this});
        }
        struct Heard {
            juce::Point<int> at, pressedAt;
            bool own;
        };
        juce::Component *owner = nullptr;
        std::vector<Heard> heard;
    };
    juce::Component window;
    window.setBounds(300, 200, 300, 300);
    ClippedToPathComponent clipped;
    window.addAndMakeVisible(clipped);
    clipped.setBounds(10, 20, 200, 200);
    juce::Path circle;
    circle.addEllipse(0, 0, 200, 200);
    clipped.setClippingPath(circle);
    Recorder content, child;
    clipped.setContentComponent(&content);
    content.addAndMakeVisible(child);
    child.setBounds(120, 90, 40, 40);
    child.owner = &content;

    auto event = [&](juce::Point<float> at, juce::Point<float> pressedAt, bool dragged) {
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0, 0, 0, 0, 0, &clipped,
                                &clipped, now, pressedAt, now, 1, dragged);
    };
    // On the content itself, then on its child: each point in the
    // content's own coordinates, the press point too.
    clipped.mouseDown(event({50, 60}, {50, 60}, false));
    clipped.mouseDrag(event({80, 100}, {50, 60}, true));
    clipped.mouseUp(event({80, 100}, {50, 60}, true));
    clipped.mouseDown(event({130, 100}, {130, 100}, false));
    clipped.mouseDrag(event({140, 110}, {130, 100}, true));
    ASSERT_EQ(content.heard.size(), 2u);
    EXPECT_EQ(content.heard[0].at, juce::Point<int>(50, 60));
    EXPECT_EQ(content.heard[1].at, juce::Point<int>(80, 100));
    EXPECT_EQ(content.heard[1].pressedAt, juce::Point<int>(50, 60));
    EXPECT_TRUE(content.heard[1].own) << "the event names the component that hears it";
    ASSERT_EQ(child.heard.size(), 2u);
    EXPECT_EQ(child.heard[1].at, juce::Point<int>(140, 110)) << "the child's point in the content";
    EXPECT_EQ(child.heard[1].pressedAt, juce::Point<int>(130, 100));
    clipped.setContentComponent(nullptr);
}

}  // namespace
