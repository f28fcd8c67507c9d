// Guided tours on the test display: the window the tour file names, its
// stops moved by identifiers (the buttons' releases) and by id, the
// overlay dimming the stop outside its masks and leaving them alone, the
// commands the tour leaves enabled, a stop whose patcher is missing, the
// listeners told of cords, and the window and tour going at "end".
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"
#include "tests/support/ondisplay.h"
#include "tests/support/temp_tree.h"
#include "kiv/jbox.h"
#include "patcher/boxlisteners.h"
#include "ui/docs/TourHolderComponent.h"
#include "ui/docs/tourguide_internal.h"
#include "ui/view/patcherview.h"
#include "ui/windows/jwind.h"

namespace {

t_symbol *S(const char *s) { return gensym(s); }

// One box as patcher JSON. Whatever is passed in more is pasted after the rectangle as it stands,
// so it must start with a comma and be valid JSON, for example: , "text": "t b".
std::string box(const std::string &id, const std::string &cls, double x, double y, double w, double h,
                const std::string &more = "")
{
    return R"({"box": {"id": ")" + id + R"(", "kivclass": ")" + cls + R"(", "patching_rect": [)" + std::to_string(x) +
           ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) + "]" + more + "}}";
}

// Joins the boxes with commas into a patcher of 400 by 300. The lines are pasted in as given, so
// several of them need their own commas.
std::string patcher(const std::vector<std::string> &boxes, const std::string &lines = "")
{
    std::string text = R"({"patcher": {"fileversion": 1, "rect": [100, 100, 400, 300], "boxes": [)";
    for (size_t i = 0; i < boxes.size(); ++i)
        text += (i ? ", " : "") + boxes[i];
    return text + R"(], "lines": [)" + lines + "]}}";
}

// Each test starts its tour into guide, and TearDown ends it if it is still open. A test that ends
// the tour itself must set guide to null, because TearDown would otherwise ask a freed object for
// its state.
class Tours : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        // Without a display session nothing below is set up, and TearDown makes the same check
        // before it restores the path.
        if (!session)
            return;
        // The classes must be registered before a tour is started, since opening the window and
        // loading the stops create objects of them.
        patcherview_initclass();
        jwind_initclass();
        tourguide_initclass();
        ASSERT_TRUE(tree.ok());
        // Stop 1: a mask over its top left, a command mask whose command
        // no toolbar of the window has, and a listener of the cords.
        tree.write("stop1.kivpat",
                   patcher({box("m", "tourmask", 20, 20, 100, 60),
                            box("c", "tourmask", 0, 0, 10, 10, R"(, "command": "nosuchcommand")"),
                            box("b1", "tourbutton", 200, 200, 50, 30, R"(, "identifier": "pv_zoomin")"),
                            box("a", "newobj", 20, 150, 40, 22, R"(, "text": "t b", "varname": "first")"),
                            box("z", "newobj", 120, 150, 40, 22, R"(, "text": "t b", "varname": "second")"),
                            box("l", "newobj", 220, 150, 80, 22, R"(, "text": "tourlistener")"),
                            box("p", "newobj", 220, 250, 80, 22, R"(, "text": "print heard")")},
                           R"({"patchline": {"source": ["l", 0], "destination": ["p", 0]}})"));
        // A single mask over the whole stop, with no command and no button, so this stop leaves no
        // command enabled.
        tree.write("stop3.kivpat", patcher({box("m", "tourmask", 0, 0, 400, 300)}));
        // The second stop names a patcher that is never written to the folder. The tests rely on
        // the tour moving onto it and past it all the same.
        tree.write("t.kivtour", R"({"title": "Three Stops", "size": [640, 480], "stops": [
            {"id": "one", "patcher": "stop1.kivpat"},
            {"id": "two", "patcher": "nosuchstop.kivpat"},
            {"id": "three", "patcher": "stop3.kivpat", "locked": 1}]})");
        char name[KIV_PATH_CHARS] = "";
        short path = 0;
        ASSERT_EQ(path_frompathname(tree.root().c_str(), &path, name), 0);
        // Kept so that TearDown can restore it; the tour and its stops are found by bare name
        // through the default path.
        before = path_getdefault();
        path_setdefault(path, 0);
    }
    void TearDown() override
    {
        // Ends the tour while the display is still there, before the base class takes its own
        // set-up down. A guide without a patcher has no window left to close.
        if (guide) {
            const TourGuideState s = tourguide_state(guide);
            if (s.patcher)
                tourguide_identifier(guide, S("end"));
        }
        if (session)
            path_setdefault(before, 0);
        OnDisplayTest::TearDown();
    }
    // Asked for afresh on each use, since the guide's state is only a snapshot. The result may be
    // null, which settled() allows for.
    TourHolderComponent *holder() { return tourholder_component(tourguide_state(guide).holder); }
    // Waits for the stop to have slid in.
    bool settled()
    {
        // Positions and pixels are only final once the animator has let go of the component, so
        // tests that measure or take a picture must wait here first.
        return kivtest::serve_until([&] {
            TourHolderComponent *h = holder();
            return h && h->isShowing() && !juce::Desktop::getInstance().getAnimator().isAnimating(h);
        });
    }
    // Searches the desktop's own windows by name and gives null if none matches, so it serves to
    // wait both for a window to open and for it to go.
    static juce::Component *window_titled(const juce::String &title)
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (juce::Component *c = juce::Desktop::getInstance().getComponent(i); c->getName() == title)
                return c;
        return nullptr;
    }
    kivtest::TempTree tree{"kiv_tours"};
    short before = 0;
    t_object *guide = nullptr;
};

TEST_F(Tours, StopsMoveByIdentifiersAndIdsAndOnlyWithinTheTour)
{
    kivtest::ConsoleSink console;
    guide = tourguide_start(S("t.kivtour"));
    ASSERT_NE(guide, nullptr);
    TourGuideState s = tourguide_state(guide);
    EXPECT_EQ(s.stops, 3);
    EXPECT_EQ(s.current, 0);
    EXPECT_EQ(s.direction, 0) << "the first stop comes at once";
    ASSERT_NE(s.patcher, nullptr);
    EXPECT_STREQ(jpatcher_get_title(s.patcher)->s_name, "Three Stops");
    ASSERT_TRUE(settled());

    // The rows build on each other and must stay in order. The direction equals the old stop minus
    // the new one: from 2 to 1 it is 1, and from 0 to "three" it is 0 - 2 = -2. A move that is
    // refused keeps the direction of the last one that worked, which is why the second "next" at
    // stop 2 still shows -1.
    const struct {
        const char *identifier;
        long current, direction;
    } moves[] = {
        {"prev", 0, 0},       // nothing before the first
        {"next", 1, -1},      // forward: from the right
        {"next", 2, -1},
        {"next", 2, -1},      // nothing after the last
        {"prev", 1, 1},       // back: from the left
        {"one", 0, 1},        // by id
        {"three", 2, -2},
        {"nowhere", 2, -2},   // no such stop: nothing moves
    };
    for (const auto &m : moves) {
        tourguide_identifier(guide, S(m.identifier));
        s = tourguide_state(guide);
        EXPECT_EQ(s.current, m.current) << m.identifier;
        EXPECT_EQ(s.direction, m.direction) << m.identifier;
    }
    // An unknown id is reported on the console, while "prev" and "next" at the ends are expected
    // only to stay put.
    EXPECT_TRUE(console.contains("no tour stop nowhere"));
}

TEST_F(Tours, AMissingStopPatcherLeavesTheStopEmpty)
{
    guide = tourguide_start(S("t.kivtour"));
    ASSERT_NE(guide, nullptr);
    // The position moves even though there is nothing to load, so current is 1 while the patcher,
    // its view and the masks are all empty.
    tourguide_goto(guide, S("two"));
    const TourGuideState s = tourguide_state(guide);
    EXPECT_EQ(s.current, 1);
    EXPECT_EQ(s.shown, nullptr);
    EXPECT_EQ(s.stopview, nullptr);
    EXPECT_TRUE(s.masks.empty());
    // Starts from the empty stop, so moving on must not need a patcher to leave.
    tourguide_identifier(guide, S("next"));
    EXPECT_NE(tourguide_state(guide).shown, nullptr) << "the tour goes on";
}

TEST_F(Tours, TheOverlayDimsTheStopOutsideItsMasksAndLeavesThemAlone)
{
    guide = tourguide_start(S("t.kivtour"));
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(settled());
    const TourGuideState s = tourguide_state(guide);
    // The command mask has no toolbar item in the window: only the box's.
    ASSERT_EQ(s.masks.size(), 1u);
    // The masks are in the holder's coordinates: the box's own 20, 20 is shifted by the place of
    // the canvas within the holder.
    TourHolderComponent *h = holder();
    juce::Component *canvas = h->getChildComponent(0);
    ASSERT_NE(canvas, nullptr);
    const t_rect &m = s.masks[0];
    EXPECT_DOUBLE_EQ(m.x, canvas->getX() + 20.0);
    EXPECT_DOUBLE_EQ(m.y, canvas->getY() + 20.0);
    EXPECT_DOUBLE_EQ(m.width, 100.0);

    // Taken at scale 1, so one pixel of the picture is one unit of the component and the mask's
    // rectangle can index it directly.
    const juce::Image shot = h->createComponentSnapshot(h->getLocalBounds(), true, 1.0f);
    // The centre of the 100 by 60 mask.
    const juce::Colour inside = shot.getPixelAt(int(m.x) + 50, int(m.y) + 30);
    // The point 300, 100 of the stop lies right of the mask, which ends at 120, and above the row
    // of boxes at 150, so only background is under it.
    const juce::Colour outside = shot.getPixelAt(canvas->getX() + 300, canvas->getY() + 100);
    // The first column past the right edge, 20 + 100 = 120 on the canvas. It must already be
    // dimmed, which catches a mask drawn one pixel too wide.
    const juce::Colour edge = shot.getPixelAt(int(m.x + m.width), int(m.y) + 30);
    // The stop's own background under the mask, 0 0 0 0.4 over it elsewhere.
    auto dimmed = [](juce::uint8 c) { return int(std::lround(c * 0.6)); };
    // Black at 0.4 leaves 0.6 of the colour beneath, so a channel of 200 becomes 120. The
    // allowance of 2 covers rounding in the blend.
    for (const auto &[got, base] : {std::pair{outside, inside}, std::pair{edge, inside}}) {
        EXPECT_NEAR(got.getRed(), dimmed(base.getRed()), 2);
        EXPECT_NEAR(got.getGreen(), dimmed(base.getGreen()), 2);
        EXPECT_NEAR(got.getBlue(), dimmed(base.getBlue()), 2);
    }
    // On a black background the sums above would hold with no overlay at all, as 0 * 0.6 is 0.
    // This makes sure there was something to dim.
    EXPECT_GT(inside.getBrightness(), outside.getBrightness());
    juce::File file(kivtest::screenshot_path("tour_overlay"));
    // JUCE's file output stream adds to the end of an existing file, so an older picture has to go
    // first.
    file.deleteFile();
    if (auto out = file.createOutputStream())
        juce::PNGImageFormat().writeImageToStream(shot, *out);
}

TEST_F(Tours, CommandsNoMaskOrButtonNamesAreDisabled)
{
    guide = tourguide_start(S("t.kivtour"));
    ASSERT_NE(guide, nullptr);
    // A handled of 1 with the answer 0 means the guide has claimed the command and switched it
    // off; handled 0 leaves it to others. The button's identifier "pv_zoomin" frees the command
    // "zoomin", not one spelled with the prefix. "nosuchcommand" stays claimed although a mask
    // names it.
    const struct {
        const char *command;
        long handled;
    } cases[] = {{"zoomin", 0}, {"save", 1}, {"cut", 1}, {"pv_zoomin", 1}, {"nosuchcommand", 1}};
    for (const auto &c : cases) {
        // Neither of the two expected values, so a guide that never wrote its answer would be
        // noticed.
        long handled = -1;
        // The return value arrives as a pointer and is read back as a number, while handled is
        // filled in through its address.
        const long on = reinterpret_cast<long>(object_method(guide, S("updatecommand"), S(c.command), &handled));
        EXPECT_EQ(handled, c.handled) << c.command;
        EXPECT_EQ(on, 0) << c.command;
    }
    // The next stop names none of them.
    tourguide_goto(guide, S("three"));
    // The answer follows the current stop: "zoomin" was left alone at the first stop and is
    // claimed here, since the pv_zoomin button is gone.
    long handled = -1;
    object_method(guide, S("updatecommand"), S("zoomin"), &handled);
    EXPECT_EQ(handled, 1);
}

TEST_F(Tours, AListenerInTheStopHearsTheCordsMadeBetweenItsBoxes)
{
    kivtest::ConsoleSink console;
    guide = tourguide_start(S("t.kivtour"));
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(settled());
    t_object *shown = tourguide_state(guide).shown;
    ASSERT_NE(shown, nullptr);
    // The message reads: connect first 0 second 0, that is outlet 0 of one box to inlet 0 of the
    // other. The boxes are found by the varname given in stop1.kivpat.
    t_atom av[5];
    atom_setsym(av, S("connect"));
    atom_setsym(av + 1, S("first"));
    atom_setlong(av + 2, 0);
    atom_setsym(av + 3, S("second"));
    atom_setlong(av + 4, 0);
    object_method_typed(shown, S("script"), 5, av, nullptr);
    // The listener's output goes through its cord to the print box and so to the console. The
    // queue is run inside the condition because the news may come through work that was put off.
    EXPECT_TRUE(kivtest::serve_until([&] {
        sched_dequeue();
        return console.contains("lineconnected first second");
    }, 20000));
}

// Unlocked, the stop shows its masks and buttons as dashed frames; a
// button with "unlockedclick" on moves the tour from its patcher's box
// listeners there too, and one without it does not.
TEST_F(Tours, UnlockedStopsShowTheirMasksAndOnlyUnlockedClickButtonsAnswer)
{
    // Written before the tour starts. The stop does not give "locked", so it opens locked by
    // default, which the first picture relies on.
    tree.write("open.kivpat", patcher({box("m", "tourmask", 20, 20, 100, 60),
                                       box("go", "tourbutton", 200, 20, 60, 30,
                                           R"(, "identifier": "next", "unlockedclick": 1)"),
                                       box("no", "tourbutton", 200, 100, 60, 30, R"(, "identifier": "next")")}));
    tree.write("u.kivtour", R"({"title": "Unlocked", "stops": [{"id": "a", "patcher": "open.kivpat"},
        {"id": "b", "patcher": "stop3.kivpat"}]})");
    guide = tourguide_start(S("u.kivtour"));
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(settled());
    // Counts dark pixels down the mask's left edge at x = 20. The mask runs from y = 20 to 80 and
    // the 50 samples from 25 to 74, which keeps clear of its corners.
    auto dark_on_edge = [&] {
        TourHolderComponent *h = holder();
        juce::Component *canvas = h->getChildComponent(0);
        const juce::Image shot = h->createComponentSnapshot(h->getLocalBounds(), true, 1.0f);
        int dark = 0;
        for (int y = 25; y < 75; ++y)
            dark += shot.getPixelAt(canvas->getX() + 20, canvas->getY() + y).getBrightness() < 0.2f;
        return dark;
    };
    EXPECT_EQ(dark_on_edge(), 0) << "nothing drawn while locked";
    tourguide_identifier(guide, S("unlock"));
    t_object *shown = tourguide_state(guide).shown;
    t_object *stopview = tourguide_state(guide).stopview;
    // The view follows the window's lock with a delay, so the test has to wait for it before it
    // looks for frames or sends clicks.
    ASSERT_TRUE(kivtest::serve_until([&] {
        sched_dequeue();
        return !patcherview_get_locked(stopview);
    }, 20000)) << "the stop follows the window's lock";
    // A dashed line has gaps, so only some of the 50 samples can be dark; more than 15 tells it
    // from stray pixels.
    EXPECT_TRUE(kivtest::serve_until([&] { return dark_on_edge() > 15; }, 20000)) << "a dashed frame";

    // Tells the two buttons apart by their "unlockedclick" value, passing over the mask by its
    // class. Both must be found before they are used.
    t_object *no = nullptr, *go = nullptr;
    for (t_object *b = jpatcher_get_firstobject(shown); b; b = jbox_get_nextobject(b))
        if (jbox_get_kivclass(b) == S("tourbutton"))
            (object_attr_getlong(jbox_get_object(b), S("unlockedclick")) ? go : no) = b;
    ASSERT_TRUE(no && go);
    t_pt at{5, 5};
    // Tells the box listeners directly in place of a real mouse release, with a point inside the
    // button.
    jpatcher_tellboxlisteners(shown, S("boxmouseup"), no, stopview, &at, 0);
    // There is no event to wait for when nothing should happen, so the queue is run several times
    // to give a wrongly queued move the chance to show.
    for (int i = 0; i < 4; ++i)
        sched_dequeue();
    EXPECT_EQ(tourguide_state(guide).current, 0) << "a button without unlocked clicks";
    // The same message for the other button. The attribute is what lets it through, and its
    // identifier "next" takes the tour from stop 0 to 1.
    jpatcher_tellboxlisteners(shown, S("boxmouseup"), go, stopview, &at, 0);
    EXPECT_TRUE(kivtest::serve_until([&] {
        sched_dequeue();
        return tourguide_state(guide).current == 1;
    }, 20000));
}

TEST_F(Tours, EndClosesTheWindowAndTheStopsGoWithIt)
{
    guide = tourguide_start(S("t.kivtour"));
    ASSERT_NE(guide, nullptr);
    // Makes sure the window was really there, as its absence at the end would otherwise prove
    // nothing.
    ASSERT_TRUE(kivtest::serve_until([&] { return window_titled("Three Stops") != nullptr; }));
    tourguide_identifier(guide, S("end"));
    guide = nullptr;  // gone with its window
    // The window may close some time after "end" is sent, hence the wait.
    EXPECT_TRUE(kivtest::serve_until([&] { return window_titled("Three Stops") == nullptr; }));
}

TEST_F(Tours, ATourOfNothingOpensNoWindow)
{
    tree.write("empty.kivtour", R"({"title": "Nothing", "stops": []})");
    // A file with an empty list, a file that is not there and an empty name all come to a tour
    // without stops, for which no guide is made. As guide stays null, TearDown has nothing to end.
    for (const char *name : {"empty.kivtour", "missing.kivtour", ""})
        EXPECT_EQ(tourguide_start(S(name)), nullptr) << name;
    // The title comes from a file that was read correctly, so this shows that it is the lack of
    // stops that keeps the window away.
    EXPECT_EQ(window_titled("Nothing"), nullptr);
}

}  // namespace
