// Callout bubbles on a display (a private Xvfb with openbox): where they
// sit beside a rectangle or a point, the outline with and without the
// arrow, messages on one line or in balanced lines, following a target
// (shown only where it really shows, moved and deleted with it), the
// activity dot, and what the screen shows of one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "graphics/menu/lookandfeel.h"
#include "kiv/jcolor.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/ondisplay.h"
#include "tests/support/screenshot.h"
#include "tests/toolkit/messageloop.h"
#include "ui/widgets/ActivityIndicator.h"
#include "ui/widgets/MyBubbleComponent.h"
#include "ui/widgets/MyBubbleContentComponent.h"
#include "ui/widgets/MyBubbleMessageComponent.h"

namespace {

using kivtest::serve_until;

// A bubble whose content has a fixed size.
struct FixedBubble final : MyBubbleComponent {
    FixedBubble(int w, int h) : w(w), h(h) {}
    void getContentSize(int &cw, int &ch) override
    {
        cw = w;
        ch = h;
    }
    void paintContent(juce::Graphics &, int, int) override {}
    int w, h;
};

// The content's place on the screen.
juce::Rectangle<int> contentOnScreen(const MyBubbleComponent &b) { return b.content + b.getPosition(); }

juce::Rectangle<float> pathOnScreen(const MyBubbleComponent &b)
{
    return b.bodyPath.getBounds() + b.getPosition().toFloat();
}

juce::Rectangle<int> workArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

// A window of the test's own, with a child to point bubbles at.
struct TargetWindow {
    explicit TargetWindow(juce::Rectangle<int> bounds, juce::Rectangle<int> child = {40, 40, 120, 30})
    {
        window.setOpaque(true);
        window.addAndMakeVisible(target);
        target.setBounds(child);
        window.setBounds(bounds);
        window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
    }
    ~TargetWindow() { window.removeFromDesktop(); }
    juce::Component window;
    juce::Component target;
};

// The desktop form every bubble takes: temporary, no keys, no clicks.
void onDesktop(juce::Component &bubble)
{
    bubble.addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses |
                        juce::ComponentPeer::windowIgnoresMouseClicks);
}

class Bubbles : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        if (IsSkipped())
            return;
        kivtest::load_shipped_theme_colours();
    }

    // Shown, mapped by the window manager and holding the focus, so that
    // the program is the foreground one.
    void focus(TargetWindow &w)
    {
        ASSERT_TRUE(serve_until([&] {
            return w.window.isShowing() && w.window.getPeer() && input().viewable(kivtest::window_of(w.window));
        }));
        input().focus(kivtest::window_of(w.window));
        // The toolkit's idea of the foreground can be a test behind: the
        // server must have given this window the focus.
        ASSERT_TRUE(serve_until([&] {
            return kivtest::has_display_focus(input(), w.window) && juce::Process::isForegroundProcess();
        }));
    }
};

// Beside a rectangle: the side with the most room, ties below and to the
// vertical sides; the tip the distance off the edge, the body 6 beyond it
// and centred on it.
TEST_F(Bubbles, ARectangleGetsTheBubbleOnItsRoomiestSide)
{
    const juce::Rectangle<int> a = workArea();
    const int w = 100 + 16, h = 20 + 16;  // the content with the insets
    const struct {
        const char *side;
        juce::Rectangle<int> target;
    } cases[] = {
        {"right", {a.getX() + 10, a.getCentreY() - 20, 40, 40}},
        {"left", {a.getRight() - 50, a.getCentreY() - 20, 40, 40}},
        {"below", {a.getX() + 20, a.getY() + 10, a.getWidth() - 40, 40}},
        {"above", {a.getX() + 20, a.getBottom() - 50, a.getWidth() - 40, 40}},
        // Equal room above and below, little beside: below.
        {"below", {a.getX() + 20, a.getCentreY() - 20, a.getWidth() - 40, 40}},
        // The same room on every side: below.
        {"below", a.reduced(100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.side);
        FixedBubble b(100, 20);
        b.setShowArrow(true);
        b.setPosition(c.target);
        const juce::Rectangle<int> r = c.target, got = contentOnScreen(b);
        const std::string side = c.side;
        juce::Point<int> tip;
        if (side == "right") {
            tip = {r.getRight() + 10, r.getCentreY()};
            EXPECT_EQ(got, juce::Rectangle<int>(tip.x + 6, tip.y - h / 2, w, h));
            EXPECT_NEAR(pathOnScreen(b).getX(), tip.x, 0.5);
        } else if (side == "left") {
            tip = {r.getX() - 10, r.getCentreY()};
            EXPECT_EQ(got, juce::Rectangle<int>(tip.x - 6 - w, tip.y - h / 2, w, h));
            EXPECT_NEAR(pathOnScreen(b).getRight(), tip.x, 0.5);
        } else if (side == "below") {
            tip = {r.getCentreX(), r.getBottom() + 10};
            EXPECT_EQ(got, juce::Rectangle<int>(r.getCentreX() - w / 2, tip.y + 6, w, h));
            EXPECT_NEAR(pathOnScreen(b).getY(), tip.y, 0.5);
        } else {
            tip = {r.getCentreX(), r.getY() - 10};
            EXPECT_EQ(got, juce::Rectangle<int>(r.getCentreX() - w / 2, tip.y - 6 - h, w, h));
            EXPECT_NEAR(pathOnScreen(b).getBottom(), tip.y, 0.5);
        }
        // The component holds the outline with its margin of 3.
        EXPECT_EQ(b.getBounds(), pathOnScreen(b).getSmallestIntegerContainer().expanded(3)) << side;
    }
}

// Without the arrow the body is the content's rounded rectangle: the tip
// only chose the side. Nothing holds a bubble inside the screen.
TEST_F(Bubbles, WithoutTheArrowTheBodyIsTheContentAndNothingIsClamped)
{
    const juce::Rectangle<int> a = workArea();
    FixedBubble b(100, 20);
    b.setPosition({a.getX() + 10, a.getCentreY() - 20, 40, 40});
    EXPECT_EQ(b.bodyPath.getBounds().getSmallestIntegerContainer(), b.content);
    EXPECT_EQ(b.getBounds(), contentOnScreen(b).expanded(3));

    FixedBubble wide(100, 20);
    wide.minimumWidth = a.getWidth();
    wide.setPosition({a.getRight() - 60, a.getY() + 10, 40, 40});
    EXPECT_LT(wide.getX(), a.getX()) << "wider than the room on its side";
    EXPECT_EQ(contentOnScreen(wide).getWidth(), a.getWidth());
}

// Near a point: below and right of it by default, the tip 5 off the point;
// above where the room below runs out or the rectangle's middle is below
// the point; left where the room right runs out or the caller prefers it;
// centred over the rectangle when asked.
TEST_F(Bubbles, APointGetsTheBubbleBesideItAndTheRectangle)
{
    const juce::Rectangle<int> a = workArea();
    const int w = 116, h = 36;
    const int x = a.getX() + 300, y = a.getY() + 300;
    const juce::Rectangle<int> r(x - 20, y - 10, 40, 20);
    const struct {
        const char *what;
        int x, y;
        juce::Rectangle<int> r;
        int preferred;
        bool centred;
        juce::Rectangle<int> content;
    } cases[] = {
        {"below right", x, y, r, 0, false, {x + 15, r.getBottom() + 8, w, h}},
        {"above: the middle below the point", x, y - 8, r, 0, false, {x + 15, r.getY() - 8 - h, w, h}},
        {"left by preference", x, y, r, -1, false, {x - w - 15, r.getBottom() + 8, w, h}},
        {"left: no room right", a.getRight() - 50, y, r.withX(a.getRight() - 70), 0, false,
         {a.getRight() - 50 - w - 15, r.getBottom() + 8, w, h}},
        {"above: no room below", x, a.getBottom() - 20, r.withY(a.getBottom() - 30), 0, false,
         {x + 15, a.getBottom() - 30 - 8 - h, w, h}},
        {"centred over", x, y, r, 0, true, {r.getCentreX() - w / 2, r.getBottom() + 8, w, h}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FixedBubble b(100, 20);
        b.preferredSide = c.preferred;
        b.centreOverRectangle = c.centred;
        b.setPosition(c.x, c.y, c.r);
        EXPECT_EQ(contentOnScreen(b), c.content);
    }
    // The tip lies off the body's corner, beyond the sides the toolkit's
    // bubble shape grows an arrow from: the body alone shows.
    FixedBubble b(100, 20);
    b.setShowArrow(true);
    b.setPosition(x, y, r);
    EXPECT_EQ(pathOnScreen(b).getSmallestIntegerContainer(), contentOnScreen(b));
}

// A text measured at 250 pixels stays on one line; at 251 it is laid out
// in lines of balanced lengths within 250, its own line breaks kept.
TEST_F(Bubbles, AMessageOfTwoHundredAndFiftyOnePixelsTakesBalancedLines)
{
    MyBubbleMessageComponent m;
    // Texts of the two widths, made of letters of different widths.
    auto ofWidth = [&m](int wanted) {
        for (int wide = 0; wide < 40; ++wide)
            for (int narrow = 0; narrow < 120; ++narrow) {
                const juce::String t = juce::String::repeatedString("mm ", wide) + juce::String::repeatedString("i ", narrow) + "i";
                if (m.font.getStringWidth(t) == wanted)
                    return t;
            }
        return juce::String();
    };
    const juce::String at250 = ofWidth(250), at251 = ofWidth(251);
    ASSERT_TRUE(at250.isNotEmpty() && at251.isNotEmpty());
    int w = 0, h = 0;
    m.updateTextLayout(at250);
    m.getContentSize(w, h);
    EXPECT_EQ(w, 250 + 8);
    EXPECT_EQ(h, static_cast<int>(std::ceil(m.font.getHeight())));

    m.updateTextLayout(at251);
    m.getContentSize(w, h);
    EXPECT_GE(m.textLayout.getNumLines(), 2);
    EXPECT_LE(w, 250 + 8);
    EXPECT_GT(h, static_cast<int>(std::ceil(m.font.getHeight())));

    // Line feeds: blanks on one line, breaks in the wide layout.
    m.updateTextLayout("one\ntwo");
    EXPECT_EQ(m.text, "one two");
    m.updateTextLayout(at251.substring(0, 5) + "\n" + at251.substring(5));
    EXPECT_GE(m.textLayout.getNumLines(), 2);
    EXPECT_FALSE(m.text.containsChar('\n'));

    // The activity dot's room.
    m.activityIndicator = std::make_unique<ActivityIndicator>(&m, juce::Colours::green, juce::Colours::grey);
    m.updateTextLayout(at250);
    m.getContentSize(w, h);
    EXPECT_EQ(w, 250 + 19);
}

// Following a target: shown beside it when it really shows; asked again
// with the same target, the text changes and the dot flashes but the bubble
// stays where it is, as it is, and keeps its timer; it moves with the
// target and dies with it.
TEST_F(Bubbles, AMessageFollowsItsTargetAndDiesWithIt)
{
    TargetWindow w({200, 200, 300, 200});
    focus(w);
    auto *m = new MyBubbleMessageComponent;
    juce::Component::SafePointer<MyBubbleMessageComponent> alive(m);
    m->activityIndicator = std::make_unique<ActivityIndicator>(m, juce::Colours::green, juce::Colours::grey);
    m->displayTime = 60000;
    onDesktop(*m);
    m->showAt(&w.target, "the first message");
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(m->target, &w.target);
    EXPECT_EQ(m->activityIndicator->active, 1);
    EXPECT_EQ(m->getTimerInterval(), 60000);
    const juce::Rectangle<int> first = m->getBounds();
    EXPECT_EQ(first.getX(), w.target.getScreenBounds().getRight() + 10 + 6 - 3) << "to the target's right";

    ASSERT_TRUE(serve_until([&] { return m->activityIndicator->active == 0; })) << "the dot goes idle";
    m->displayTime = 30000;
    m->showAt(&w.target, "a second, much longer message than the first");
    EXPECT_EQ(m->text, "a second, much longer message than the first");
    EXPECT_EQ(m->activityIndicator->active, 1);
    EXPECT_EQ(m->getBounds(), first);
    EXPECT_EQ(m->getTimerInterval(), 60000) << "not timed again";

    // Placed again for the target's new place, at the new message's size.
    w.target.setTopLeftPosition(40, 120);
    EXPECT_NEAR(contentOnScreen(*m).getCentreY(), w.target.getScreenBounds().getCentreY(), 1)
        << "it moved with the target";

    w.window.removeChildComponent(&w.target);
    EXPECT_EQ(alive.getComponent(), nullptr) << "gone with its target";

    // Hidden or deleted, the target takes its bubble along.
    auto *other = new MyBubbleMessageComponent;
    juce::Component::SafePointer<MyBubbleMessageComponent> also(other);
    onDesktop(*other);
    {
        juce::Component child;
        w.window.addAndMakeVisible(child);
        child.setBounds(10, 10, 50, 20);
        other->showAt(&child, "bye");
        EXPECT_TRUE(other->isVisible());
    }
    EXPECT_EQ(also.getComponent(), nullptr);
}

// A display time runs out: the bubble fades out and is gone; one that
// fades in ends up fully shown.
TEST_F(Bubbles, ABubbleFadesInAndGoesWhenItsTimeRunsOut)
{
    TargetWindow w({200, 200, 300, 200});
    focus(w);
    auto *m = new MyBubbleMessageComponent;
    juce::Component::SafePointer<MyBubbleMessageComponent> alive(m);
    m->setFadeTimes(50, 50);
    m->displayTime = 400;
    onDesktop(*m);
    m->showAt(&w.target, "for a while");
    ASSERT_TRUE(serve_until([&] { return !alive || (alive->isVisible() && alive->getAlpha() == 1.0f); }));
    EXPECT_NE(alive.getComponent(), nullptr) << "shown before its time ran out";
    ASSERT_TRUE(serve_until([&] { return alive.getComponent() == nullptr; }));
    // Its fading picture is the animator's: the toolkit must not stop with
    // it still on the screen (the window system goes first).
    ASSERT_TRUE(serve_until([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }));
}

// Shown only where the target really shows: not while another window of
// the program covers one of its corners, nor while the program is in the
// background (the bubble then waits beside the target, hidden).
TEST_F(Bubbles, ATargetThatDoesNotReallyShowGetsNoBubble)
{
    TargetWindow w({200, 200, 300, 200});
    focus(w);
    juce::Component cover;
    cover.setOpaque(true);
    cover.setBounds(200 + 140, 200 + 50, 100, 100);  // over the target's right corners
    cover.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    cover.setVisible(true);
    cover.toFront(false);
    ASSERT_TRUE(serve_until([&] { return cover.isShowing() && cover.getPeer(); }));

    auto *m = new MyBubbleMessageComponent;
    onDesktop(*m);
    EXPECT_FALSE(m->showContentAt(&w.target));
    EXPECT_FALSE(m->isVisible());
    cover.removeFromDesktop();
    EXPECT_FALSE(m->showContentAt(&w.target)) << "the same target: nothing changes";
    delete m;

    auto *shown = new MyBubbleMessageComponent;
    onDesktop(*shown);
    EXPECT_TRUE(shown->showContentAt(&w.target));
    EXPECT_TRUE(shown->isVisible());
    delete shown;

    // Another client takes the focus: the program is in the background.
    Display *x = input().connection();
    const Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 600, 600, 200, 200, 0, 0, 0xFFFFFF);
    XMapWindow(x, other);
    XSync(x, False);
    ASSERT_TRUE(serve_until([&] { return input().managed(other); }));
    // The window manager may hand the focus back while it settles the new
    // window in, and the toolkit, which asks the server where the focus is
    // as it reads each focus event, may miss a change met between windows:
    // asked again until the program has seen it go, from the second try on
    // with the focus first given back to the program's window so that the
    // change comes anew (a focus event read late can leave the toolkit
    // thinking the program is still in front).
    bool behind = false;
    for (int tries = 0; tries < 20 && !behind; ++tries) {
        if (tries > 0) {
            // The window takes the keyboard focus when its focus event is
            // read: that shows the toolkit has seen the focus come back.
            w.window.setWantsKeyboardFocus(true);
            input().focus(kivtest::window_of(w.window));
            serve_until([&] { return w.window.hasKeyboardFocus(true); }, 1000);
        }
        input().activate(other);
        input().focus(other);
        behind = serve_until([] { return !juce::Process::isForegroundProcess(); }, 3000);
    }
    ASSERT_TRUE(behind);
    auto *hidden = new MyBubbleMessageComponent;
    onDesktop(*hidden);
    EXPECT_FALSE(hidden->showContentAt(&w.target));
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(hidden->target, &w.target) << "it follows the target all the same";
    delete hidden;
    XDestroyWindow(x, other);
    XSync(x, False);
}

// A bubble beside a rectangle, its arrow pointing at it, the dot lit for
// 175 ms after each show; and what the screen shows of it: the theme's
// background inside its outline, the message in the theme's text colour.
TEST_F(Bubbles, TheScreenShowsTheBubbleInTheThemesColours)
{
    TargetWindow w({100, 100, 400, 300});
    focus(w);
    MyBubbleMessageComponent m;
    m.setShowArrow(true);
    m.activityIndicator = std::make_unique<ActivityIndicator>(&m, juce::Colours::limegreen, juce::Colours::grey);
    onDesktop(m);
    const juce::Rectangle<int> target = w.target.getScreenBounds();
    m.showAt(target, "Assistance: inlet 1");
    EXPECT_EQ(m.activityIndicator->active, 1);
    ASSERT_TRUE(serve_until([&] { return m.isShowing() && m.getPeer() && input().viewable(kivtest::window_of(m)); }));
    ASSERT_TRUE(serve_until([&] { return m.activityIndicator->active == 0; }));
    m.repaint();

    const juce::Rectangle<int> on = m.getScreenBounds();
    const juce::Colour body = KivLookAndFeel::themeColour("toolbar_background_active");
    const juce::Colour ink = KivLookAndFeel::themeColour("kivwindow_posttext");
    kivtest::Pixels shot;
    const juce::Rectangle<int> c = m.content + on.getPosition();
    auto pixel = [&](int x, int y) {
        return juce::Colour(shot.argb[static_cast<size_t>((y - on.getY()) * shot.width + (x - on.getX()))]);
    };
    // The dot's middle: 4 + 4.5 in, on the content's middle.
    const int dotx = c.getX() + 8, doty = c.getY() + c.getHeight() / 2 + 1;
    // Wait for the server to have the bubble's pixels as last painted: the
    // body's colour inside the content's corner, the dot idle.
    ASSERT_TRUE(serve_until([&] {
        shot = kivtest::screenshot(input(), {on.getX(), on.getY(), on.getWidth(), on.getHeight()});
        return pixel(c.getX() + 2, c.getY() + 2).withAlpha(1.0f) == body.withAlpha(1.0f) &&
               pixel(dotx, doty) == juce::Colours::grey;
    }));
    kivtest::write_png(shot, kivtest::screenshot_path("bubble_message"));
    int inked = 0;
    for (int y = c.getY(); y < c.getBottom(); ++y)
        for (int x = c.getX() + 19; x < c.getRight(); ++x)
            inked += std::abs(pixel(x, y).getBrightness() - ink.getBrightness()) < 0.1f;
    EXPECT_GT(inked, 30) << "the message's text";
}

}  // namespace
