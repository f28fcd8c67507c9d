// A patcher window's frame on the test display: the message bar of
// obtrusive errors, the bar slots and their positioner, the find bar's
// slot, the drawer and its divider, the click screen and the toolbar mode.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/registry.h"
#include "tests/support/ondisplay.h"
#include "tests/support/screenshot.h"
#include "shell/files/dropload.h"
#include "tests/support/temp_tree.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/widgets/KivHyperlinkButton.h"
#include "ui/windows/MessageBarComponent.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/patcherframe.h"
#include "ui/windows/patcherframe_view.h"

namespace {

using kivtest::animating;
using kivtest::FrameTest;
using kivtest::ShownFrame;

juce::Colour pixel_at(const kivtest::Pixels &p, int x, int y)
{
    if (x < 0 || y < 0 || x >= p.width || y >= p.height)
        return {};
    return juce::Colour(p.argb[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)]);
}

t_symbol *S(const char *s) { return gensym(s); }

std::string one_box_document(const std::string &rect = "[200, 150, 400, 300]")
{
    return kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 40, 40), kivtest::ui_box("obj-2", "print x", 40, 120)},
                                {}, "\"rect\": " + rect);
}

bool near(juce::Colour c, int r, int g, int b, int tolerance = 2)
{
    return std::abs(c.getRed() - r) <= tolerance && std::abs(c.getGreen() - g) <= tolerance &&
           std::abs(c.getBlue() - b) <= tolerance;
}

// ---- The message bar alone ------------------------------------------------------------------------

struct CountingListener : MessageBarComponentListener {
    int clicked = 0, cleared = 0, links = 0;
    void messageBarClicked(MessageBarComponent *) override { ++clicked; }
    void messageBarClearButtonClicked(MessageBarComponent *) override { ++cleared; }
    void messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *) override { ++links; }
};

// What the bar has to show, case by case: an empty message and a
// suppressed key show nothing, and a message without a link drops the
// link the last one had.
TEST_F(FrameTest, TheMessageBarHidesForAnEmptyOrSuppressedMessageAndDropsAStaleLink)
{
    t_dictionary *prefs = simpleprefs_dictionary();
    ASSERT_NE(prefs, nullptr);
    dictionary_appendlong(prefs, S("frametest_suppressed"), 1);
    dictionary_appendlong(prefs, S("frametest_allowed"), 0);
    MessageBarComponent bar;
    bar.setSize(600, MessageBarComponent::barHeight);
    struct Case {
        const char *message, *linktext, *key;
        bool hidden, link, checkbox;
    };
    const Case cases[] = {
        {"it broke", "more", nullptr, false, true, false},
        {"it broke again", "", nullptr, false, false, false},
        {"", "more", nullptr, true, false, false},
        {"quiet", "", "frametest_suppressed", true, false, false},
        {"loud", "", "frametest_allowed", false, false, true},
        {"loud, unknown key", "", "frametest_neverstored", false, false, true},
        {"after a key", "", nullptr, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const bool hidden = bar.setMessage("metro", c.message, c.linktext, "", c.key ? S(c.key) : nullptr, {});
        EXPECT_EQ(hidden, c.hidden);
        EXPECT_EQ(bar.getLink() != nullptr, c.link);
        EXPECT_EQ(bar.getDontShowAgain() != nullptr, c.checkbox);
        if (c.checkbox) {
            EXPECT_EQ(bar.getDontShowAgain()->getButtonText(), "Don't show again");
        }
    }
    EXPECT_EQ(bar.getHeight(), 26);
    dictionary_deleteentry(prefs, S("frametest_suppressed"));
    dictionary_deleteentry(prefs, S("frametest_allowed"));
}

// On a narrowing bar the check box goes before the message is cut, and
// the message is not drawn once fewer than 23 pixels remain for it.
TEST_F(FrameTest, OnANarrowBarTheCheckBoxGoesFirstAndTheMessageLast)
{
    t_dictionary *prefs = simpleprefs_dictionary();
    ASSERT_NE(prefs, nullptr);
    MessageBarComponent bar;
    bar.setMessage("metro", "an error of some length", "", "", S("frametest_narrow"), {});
    ASSERT_NE(bar.getDontShowAgain(), nullptr);
    const juce::Font font(juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::plain);
    const int messageEnd = bar.messageX() + font.getStringWidth("an error of some length");
    int lastWithBox = -1, firstCut = -1;
    for (int w = 900; w >= 0; w -= 5) {
        bar.setSize(w, MessageBarComponent::barHeight);
        if (bar.getDontShowAgain()->isVisible() && lastWithBox < 0)
            lastWithBox = w;
        if (bar.getDontShowAgain()->isVisible())
            lastWithBox = w;
        if (firstCut < 0 && w - bar.messageX() - 22 < messageEnd - bar.messageX())
            firstCut = w;
        EXPECT_EQ(bar.messageDrawn(), w - bar.messageX() >= 23) << w;
    }
    ASSERT_GT(lastWithBox, 0);
    EXPECT_GT(lastWithBox, firstCut) << "the check box was still there when the message was cut";
    bar.setSize(bar.messageX() + 22, MessageBarComponent::barHeight);
    EXPECT_FALSE(bar.messageDrawn());
    bar.setSize(bar.messageX() + 23, MessageBarComponent::barHeight);
    EXPECT_TRUE(bar.messageDrawn());
}

// The bar's picture: the gradient from the top row to the bottom, the
// grey line along the bottom, the grey clear button at the right.
TEST_F(FrameTest, TheMessageBarPaintsItsGradientLineAndClearButton)
{
    MessageBarComponent bar;
    bar.setSize(300, MessageBarComponent::barHeight);
    bar.setMessage("", "x", "", "", nullptr, {});
    const juce::Image img = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE(near(img.getPixelAt(150, 0), 255, 242, 182)) << img.getPixelAt(150, 0).toString();
    EXPECT_TRUE(near(img.getPixelAt(150, 24), 250, 231, 147, 3)) << img.getPixelAt(150, 24).toString();
    EXPECT_TRUE(near(img.getPixelAt(150, 25), 182, 186, 192)) << img.getPixelAt(150, 25).toString();
    const int c = 26 / 2 - 6;
    EXPECT_TRUE(near(img.getPixelAt(300 - (c + 12) + 1, c + 6), 128, 128, 128, 12))
        << img.getPixelAt(300 - (c + 12) + 1, c + 6).toString();
}

// The check box stores its state under the key; the link reports clicks
// and opens only web addresses itself.
TEST_F(FrameTest, TheCheckBoxStoresItsChoiceAndTheLinkOpensOnlyWebAddresses)
{
    t_dictionary *prefs = simpleprefs_dictionary();
    ASSERT_NE(prefs, nullptr);
    MessageBarComponent bar;
    bar.setSize(700, MessageBarComponent::barHeight);
    CountingListener heard;
    bar.addListener(&heard);
    ASSERT_FALSE(bar.setMessage("metro", "once", "more", "kiv:nothing", S("frametest_once"), {}));
    ASSERT_NE(bar.getDontShowAgain(), nullptr);
    ASSERT_NE(bar.getLink(), nullptr);
    bar.getDontShowAgain()->setToggleState(true, juce::dontSendNotification);
    bar.buttonClicked(bar.getDontShowAgain());
    t_atom_long stored = -1;
    EXPECT_EQ(dictionary_getlong(prefs, S("frametest_once"), &stored), 0);
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(bar.setMessage("metro", "once", "", "", S("frametest_once"), {})) << "suppressed now";
    bar.buttonClicked(bar.getDontShowAgain());
    bar.setMessage("metro", "twice", "more", "kiv:nothing", nullptr, {});
    bar.buttonClicked(bar.getLink());
    EXPECT_EQ(heard.links, 1);
    for (auto [address, opens] : std::vector<std::pair<const char *, bool>>{{"https://example.org/", true},
                                                                             {"http://example.org/", true},
                                                                             {"kiv:openpatcher x", false},
                                                                             {"file:///etc/passwd", false},
                                                                             {"mailto:a@b.c", false}})
        EXPECT_EQ(KivHyperlinkButton::opensItself(juce::URL(address)), opens) << address;
    bar.removeListener(&heard);
    dictionary_deleteentry(prefs, S("frametest_once"));
}

// Error texts from scripts and plug-ins need not be UTF-8: broken bytes
// show as replacement characters, whole characters as they are.
TEST_F(FrameTest, BrokenBytesInATextShowAsReplacementCharacters)
{
    const juce::String r = juce::String::charToString(static_cast<juce::juce_wchar>(0xFFFD));
    const std::pair<const char *, juce::String> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", juce::String::fromUTF8("caf\xc3\xa9")},
        {"a\xff" "b", "a" + r + "b"},
        {"cut \xe2\x82", "cut " + r + r},
        {"\xc3(", r + "("},
        {"\xf0\x9f\x8e\xb5 note", juce::String::fromUTF8("\xf0\x9f\x8e\xb5 note")},
    };
    for (auto [bytes, text] : cases)
        EXPECT_EQ(String_fromBytes(bytes), text) << bytes;
    EXPECT_EQ(String_fromBytes(nullptr), juce::String());
}

// ---- The positioner ---------------------------------------------------------------------------------

TEST_F(FrameTest, ThePositionerPutsEachEdgeOnTheReference)
{
    const juce::Rectangle<int> target(10, 20, 100, 30), reference(50, 60, 200, 40);
    struct Case {
        unsigned kind;
        bool keep;
        int offset;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        {0, true, 0, {-50, 20, 100, 30}},   // right edge on the reference's left
        {0, false, 0, {10, 20, 40, 30}},    // the right edge alone moves
        {0, false, -60, {-10, 20, 0, 30}},  // x lowered to the edge
        {1, true, 0, {250, 20, 100, 30}},   // left edge on the reference's right
        {1, false, 0, {250, 20, 0, 30}},    // never a negative width
        {1, false, -200, {50, 20, 60, 30}},
        {2, true, 0, {10, 30, 100, 30}},    // bottom edge on the reference's top
        {2, false, 0, {10, 20, 100, 40}},
        {3, true, 0, {10, 100, 100, 30}},   // top edge on the reference's bottom
        {3, true, -30, {10, 70, 100, 30}},  // a hidden slot hangs its height higher
        {3, false, 0, {10, 100, 100, 0}},
        {4, true, 0, target},               // no such kind: left where it is
    };
    for (const Case &c : cases)
        EXPECT_EQ(ComponentPositioner::place(target, reference, c.kind, c.keep, c.offset), c.expected)
            << "kind " << c.kind << " keep " << c.keep << " offset " << c.offset;
}

// ---- The frame in its window --------------------------------------------------------------------------

// An error shows in the bar, which slides in and moves the patcher down
// by its height; the saved rectangle and the conversions leave the bar
// out; the clear button brings the next error, then hides the bar.
TEST_F(FrameTest, AnObtrusiveErrorSlidesTheBarInAndTheClearButtonShowsTheNext)
{
    ShownFrame s = show(one_box_document());
    ASSERT_NE(s.frame, nullptr);
    PatcherFrameComponent *f = s.frame;
    EXPECT_EQ(s.canvas->getBounds(), f->getLocalBounds());
    // Read once the window stands at the document's place: until framed
    // and put back it may stand where the manager first put it.
    t_rect before{};
    EXPECT_TRUE(kivtest::serve_until([&] {
        patcherview_get_rect(s.view, &before);
        return before.x == 200 && before.y == 150;
    })) << before.x << ", " << before.y;
    t_object *box = jbox_get_object(kivtest::box_of(s.patcher, "obj-1"));
    jpatcher_error_obtrusive(s.patcher, box, "first trouble", nullptr, nullptr, nullptr);
    jpatcher_error_obtrusive(s.patcher, box, "second trouble", "read more", nullptr, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return f->messageSlot->isShown() && !animating(f); }));
    EXPECT_EQ(f->messageBar->getMessage(), "first trouble");
    EXPECT_EQ(f->messageBar->getTitle(), "trigger") << "the class of the raising object";
    EXPECT_EQ(f->messageBar->getLink(), nullptr);
    EXPECT_EQ(s.canvas->getY(), 26);
    EXPECT_EQ(s.canvas->getHeight(), f->getHeight() - 26);
    EXPECT_EQ(f->messageSlot->getBounds(), juce::Rectangle<int>(0, 0, f->getWidth(), 26));
    EXPECT_EQ(f->getBoundsForPatcherComponentBounds(s.canvas->getBounds()), f->getLocalBounds());
    EXPECT_EQ(f->getPatcherComponentBoundsForPatcherFrameComponentBounds(f->getLocalBounds()), s.canvas->getBounds());
    // On the screen: the bar's top row in the gradient's first colour.
    const juce::Rectangle<int> bar = f->messageSlot->getScreenBounds();
    kivtest::Pixels shot;
    ASSERT_TRUE(kivtest::serve_until([&] {
        shot = kivtest::screenshot(input(), {bar.getX(), bar.getY(), bar.getWidth(), bar.getHeight()});
        const juce::Colour top = pixel_at(shot, bar.getWidth() / 2, 0);
        return near(top, 255, 242, 182);
    })) << pixel_at(shot, bar.getWidth() / 2, 0).toString();
    kivtest::write_png(shot, kivtest::screenshot_path("kiv_frame_message_bar"));
    // Pressing the clear button, sliding off it and letting go keeps the
    // error; a full click dismisses it and the next one shows, with its link.
    const juce::Point<int> clear(bar.getRight() - 13, bar.getCentreY());
    input().move(clear.x, clear.y);
    input().press();
    ASSERT_TRUE(kivtest::serve_until([&] { return f->messageBar->isClearPressed(); }));
    input().move(clear.x - 80, clear.y);
    ASSERT_TRUE(kivtest::serve_until([&] { return !f->messageBar->isClearHover(); }));
    input().release();
    ASSERT_TRUE(kivtest::serve_until([&] { return !f->messageBar->isClearPressed(); }));
    EXPECT_EQ(jpatcher_obtrusiveerror_count(s.patcher), 2);
    input().move(clear.x, clear.y);
    input().click();
    ASSERT_TRUE(kivtest::serve_until([&] { return jpatcher_obtrusiveerror_count(s.patcher) == 1; }));
    EXPECT_EQ(f->messageBar->getMessage(), "second trouble");
    EXPECT_NE(f->messageBar->getLink(), nullptr);
    input().click();
    ASSERT_TRUE(kivtest::serve_until([&] { return !f->messageSlot->isShown() && !animating(f); }));
    EXPECT_EQ(jpatcher_obtrusiveerror_count(s.patcher), 0);
    EXPECT_EQ(s.canvas->getY(), 0);
    t_rect after{};
    patcherview_get_rect(s.view, &after);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(jpatcher_get_dirty(s.patcher), 0) << "errors do not change the document";
    object_free(s.patcher);
}

// A long error of bytes that are not UTF-8 shows, cut by the bar, and
// leaves the document as it was.
TEST_F(FrameTest, ALongErrorOfBrokenBytesShowsAndLeavesTheDocument)
{
    ShownFrame s = show(one_box_document());
    ASSERT_NE(s.frame, nullptr);
    std::string bytes;
    while (bytes.size() < 5000)
        bytes += "bad \xff\xfe\xc3( ";
    jpatcher_error_obtrusive(s.patcher, nullptr, bytes.c_str(), "\xe2\x82", "\xff", nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return s.frame->messageSlot->isShown() && !animating(s.frame); }));
    EXPECT_TRUE(s.frame->messageBar->getMessage().containsChar(static_cast<juce::juce_wchar>(0xFFFD)));
    EXPECT_GE(s.frame->messageBar->getMessage().length(), 4000);
    const juce::Image shown = s.frame->messageSlot->createComponentSnapshot(s.frame->messageSlot->getLocalBounds());
    EXPECT_TRUE(shown.isValid());
    EXPECT_EQ(jpatcher_get_dirty(s.patcher), 0);
    EXPECT_NE(kivtest::box_of(s.patcher, "obj-1"), nullptr);
    EXPECT_NE(kivtest::box_of(s.patcher, "obj-2"), nullptr);
    object_free(s.patcher);
}

// A click on the bar away from the clear button highlights the box that
// raised the error in the frame's view.
TEST_F(FrameTest, AClickOnTheBarTingesTheObjectInTheView)
{
    kivtest::record_tinges();
    ShownFrame s = show(one_box_document());
    ASSERT_NE(s.frame, nullptr);
    t_object *box = jbox_get_object(kivtest::box_of(s.patcher, "obj-2"));
    jpatcher_error_obtrusive(s.patcher, box, "look here", nullptr, nullptr, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return s.frame->messageSlot->isShown() && !animating(s.frame); }));
    kivtest::tinges().clear();
    const juce::Rectangle<int> bar = s.frame->messageSlot->getScreenBounds();
    input().move(bar.getX() + 60, bar.getCentreY());
    input().click();
    ASSERT_TRUE(kivtest::serve_until([&] { return !kivtest::tinges().empty(); }));
    EXPECT_EQ(kivtest::tinges().front().view, s.view);
    EXPECT_EQ(kivtest::tinges().front().object, box);
    EXPECT_EQ(kivtest::tinges().front().flags, (std::vector<long>{1, 1, 1, 0}));
    EXPECT_EQ(jpatcher_obtrusiveerror_count(s.patcher), 1) << "a click does not dismiss";
    object_free(s.patcher);
}

// A hidden slot hangs its own height above its place, under the slot
// above it; a slot without a bar takes no room, shown or not.
TEST_F(FrameTest, HiddenSlotsHangBehindTheOneAboveAndAnEmptySlotTakesNoRoom)
{
    ShownFrame s = show(one_box_document());
    ASSERT_NE(s.frame, nullptr);
    PatcherFrameComponent *f = s.frame;
    EXPECT_EQ(f->messageSlot->getBottom(), f->findSlot->getBottom());
    EXPECT_EQ(f->messageSlot->getY(), f->findSlot->getBottom() - 26);
    EXPECT_EQ(f->messageSlot->getWidth(), f->getWidth()) << "as wide as the room between the side toolbars";
    f->emptySlot->setShown(true, 0, 1.0, 1.0);
    EXPECT_EQ(f->emptySlot->extent(), 0);
    EXPECT_EQ(f->slotExtent(f->emptySlot.get()), 0);
    f->layout(0);
    EXPECT_EQ(s.canvas->getY(), 0);
    f->emptySlot->setShown(false, 0, 1.0, 1.0);
    object_free(s.patcher);
}

// The find bar comes from the factory that the find feature installs: it
// slides in under the top toolbar, is told to activate and whether its
// Select All shows, and moves the patcher down; hidden while it has the
// focus, it gives the focus back to the canvas.
TEST_F(FrameTest, TheFindBarFromTheFactorySlidesInAndGivesTheFocusBack)
{
    kivtest::TestFindBar::install();
    ShownFrame s = show(one_box_document());
    ASSERT_NE(s.frame, nullptr);
    auto *bar = dynamic_cast<kivtest::TestFindBar *>(patcherframe_getfindbar(s.view));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->selectAll) << "made with Select All shown";
    ASSERT_EQ(patcherframe_setfindvisible(s.view, true, false), 0);
    EXPECT_FALSE(bar->selectAll);
    EXPECT_TRUE(bar->active);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(s.frame); }));
    EXPECT_TRUE(patcherframe_findvisible(s.view));
    EXPECT_EQ(s.canvas->getY(), kivtest::TestFindBar::height);
    EXPECT_EQ(s.frame->findSlot->getY(), 0);
    ASSERT_TRUE(kivtest::serve_until([&] {
        bar->editor.grabKeyboardFocus();
        return bar->editor.hasKeyboardFocus(false);
    }));
    ASSERT_EQ(patcherframe_setfindvisible(s.view, false, false), 0);
    EXPECT_FALSE(bar->active);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(s.frame); }));
    EXPECT_EQ(s.canvas->getY(), 0);
    EXPECT_FALSE(bar->hasKeyboardFocus(true));
    EXPECT_TRUE(s.canvas->hasKeyboardFocus(true));
    object_free(s.patcher);
    kivtest::TestFindBar::uninstall();
    EXPECT_EQ(patcherframe_setfindvisible(nullptr, true, true), -1);
}

// The toolbars take room only as their mode says; "pinnable" is only for
// the two editors' toolbars.
TEST_F(FrameTest, OnlyTheEditorsToolbarsArePinnable)
{
    ShownFrame s = show(one_box_document());
    ASSERT_NE(s.frame, nullptr);
    using T = PatcherToolbarComponent;
    const std::pair<const char *, T::PatcherToolbarMode> cases[] = {
        {"patchereditor", T::pinnable}, {"velleditor9", T::pinnable}, {"mybar", T::fixed}, {"", T::fixed}};
    for (auto [id, mode] : cases) {
        reinterpret_cast<t_patcherview *>(s.view)->toolbarid = S(id);
        s.frame->setToolbarMode(T::pinnable, false);
        EXPECT_EQ(s.frame->getToolbarMode(), mode) << id;
    }
    s.frame->setToolbarMode(T::hidden, false);
    EXPECT_EQ(s.frame->getToolbarMode(), T::hidden);
    EXPECT_EQ(s.frame->getToolbarItemForCommand(S("lock")), nullptr) << "toolbars hold no items yet";
    object_free(s.patcher);
}

// A click screen with the left toolbar uncovered spans from its right edge
// and from under the bar slots; with the top uncovered too it starts
// under the top toolbar. Clicks reach its target.
TEST_F(FrameTest, TheClickScreenLeavesTheUncoveredToolbarsAndReportsClicks)
{
    ShownFrame s = show(one_box_document());
    ASSERT_NE(s.frame, nullptr);
    PatcherFrameComponent *f = s.frame;
    jpatcher_error_obtrusive(s.patcher, nullptr, "a bar to stay clear of", nullptr, nullptr, nullptr);
    ASSERT_TRUE(kivtest::serve_until([&] { return f->messageSlot->isShown() && !animating(f); }));
    t_object *target = kivtest::clicktarget_new();
    f->addClickScreen(target, juce::BorderSize<int>(0, 1, 0, 0));
    EXPECT_EQ(f->clickScreen->getBounds(), juce::Rectangle<int>(34, 26, f->getWidth() - 34, f->getHeight() - 26));
    f->addClickScreen(target, juce::BorderSize<int>(1, 1, 0, 0));
    EXPECT_EQ(f->clickScreen->getBounds(),
              juce::Rectangle<int>(34, 34 + 26, f->getWidth() - 34, f->getHeight() - 34 - 26));
    const juce::Rectangle<int> screen = f->clickScreen->getScreenBounds();
    input().move(screen.getCentreX(), screen.getCentreY());
    input().click();
    EXPECT_TRUE(kivtest::serve_until([&] { return kivtest::clicktarget_count(target) == 1; }));
    f->removeClickScreen();
    object_free(target);
    object_free(s.patcher);
}

// ---- The drawer -----------------------------------------------------------------------------------

// A drawer that fits opens to the right: the window grows by the
// divider's and the drawer's widths and the patcher stays where it is on
// the screen; a divider dragged under 50 pixels shuts it again, and one
// left at 50 or more keeps its width in the controller.
TEST_F(FrameTest, TheDrawerGrowsTheWindowRightAndADividerDragUnder50ShutsIt)
{
    ShownFrame s = show(one_box_document("[100, 120, 400, 300]"));
    ASSERT_NE(s.frame, nullptr);
    PatcherFrameComponent *f = s.frame;
    t_object *controller = kivtest::drawercontroller_new(s.view, 120);
    juce::Component content;
    const juce::Rectangle<int> canvasBefore = s.canvas->getScreenBounds();
    const juce::Rectangle<int> windowBefore = f->getTopLevelComponent()->getScreenBounds();
    ASSERT_EQ(patcherframe_opendrawer(s.view, &content), 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(f); }));
    // The divider is aimed at once the server has the grown window too:
    // the manager's reports of the animation's steps can come after its end.
    kivtest::serve_until([&] {
        juce::Component *top = f->getTopLevelComponent();
        return kivtest::stands_where_shown(input(), *top) && top->getWidth() == windowBefore.getWidth() + 3 + 120;
    });
    EXPECT_TRUE(f->isDrawerOpen());
    EXPECT_EQ(patcherframe_drawerwidth(s.view), 120);
    EXPECT_EQ(reinterpret_cast<long>(object_method(s.view, S("getdrawerwidth"))), 120);
    EXPECT_EQ(s.canvas->getScreenBounds(), canvasBefore) << "the patcher stays put";
    const juce::Rectangle<int> windowOpen = f->getTopLevelComponent()->getScreenBounds();
    EXPECT_EQ(windowOpen.getX(), windowBefore.getX());
    EXPECT_EQ(windowOpen.getWidth(), windowBefore.getWidth() + 3 + 120);
    EXPECT_EQ(content.getBounds(), juce::Rectangle<int>(0, 0, 120, f->getHeight()));
    EXPECT_EQ(f->divider->getBounds(), juce::Rectangle<int>(s.canvas->getRight(), 0, 3, f->getHeight()));
    // The divider with the real pointer: a drag to 70 pixels keeps them.
    const juce::Rectangle<int> divider = f->divider->getScreenBounds();
    input().move(divider.getCentreX(), divider.getCentreY());
    input().press();
    input().move(divider.getCentreX() + 25, divider.getCentreY());
    input().move(divider.getCentreX() + 50, divider.getCentreY());
    ASSERT_TRUE(kivtest::serve_until([&] { return f->drawer->getWidth() == 70; })) << f->drawer->getWidth();
    input().release();
    ASSERT_TRUE(kivtest::serve_until([&] { return object_attr_getlong(controller, S("drawerwidth")) == 70; }));
    EXPECT_TRUE(f->isDrawerOpen());
    EXPECT_EQ(s.canvas->getWidth(), f->getWidth() - 3 - 70) << "the patcher takes the room the drawer gave";
    // Then to 30: the drawer shuts and the window gives its room back.
    const juce::Rectangle<int> again = f->divider->getScreenBounds();
    input().move(again.getCentreX(), again.getCentreY());
    input().press();
    input().move(again.getCentreX() + 20, again.getCentreY());
    input().move(again.getCentreX() + 40, again.getCentreY());
    ASSERT_TRUE(kivtest::serve_until([&] { return f->drawer->getWidth() == 30; })) << f->drawer->getWidth();
    input().release();
    ASSERT_TRUE(kivtest::serve_until([&] { return !f->isDrawerOpen() && !animating(f); }));
    EXPECT_EQ(object_attr_getlong(controller, S("drawerwidth")), 70) << "a shut drawer keeps its last width";
    EXPECT_FALSE(f->drawer->isVisible());
    EXPECT_FALSE(f->divider->isVisible());
    EXPECT_EQ(patcherframe_drawerwidth(s.view), 0);
    object_free(s.patcher);
}

// With the window in the desktop's kiosk mode the open drawer and its
// divider hide and the patcher takes the whole width, while the find bar
// still moves it down; out of kiosk mode the drawer shows again.
TEST_F(FrameTest, KioskModeHidesTheDrawerButKeepsTheFindBar)
{
    kivtest::TestFindBar::install();
    ShownFrame s = show(one_box_document("[100, 120, 400, 300]"));
    ASSERT_NE(s.frame, nullptr);
    PatcherFrameComponent *f = s.frame;
    kivtest::drawercontroller_new(s.view, 120);
    juce::Component content;
    ASSERT_EQ(patcherframe_opendrawer(s.view, &content), 0);
    ASSERT_EQ(patcherframe_setfindvisible(s.view, true, false), 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(f); }));
    ASSERT_TRUE(f->drawer->isVisible());
    juce::Component *top = f->getTopLevelComponent();
    juce::Desktop::getInstance().setKioskModeComponent(top, false);
    f->layout(0);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(f); }));
    EXPECT_FALSE(f->drawer->isVisible());
    EXPECT_FALSE(f->divider->isVisible());
    EXPECT_EQ(s.canvas->getWidth(), f->getWidth()) << "no room kept for a hidden drawer";
    EXPECT_EQ(s.canvas->getY(), kivtest::TestFindBar::height) << "the find bar still moves the patcher down";
    EXPECT_TRUE(f->isDrawerOpen()) << "hidden, not shut";
    juce::Desktop::getInstance().setKioskModeComponent(nullptr, false);
    f->layout(0);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(f); }));
    EXPECT_TRUE(f->drawer->isVisible());
    EXPECT_TRUE(f->divider->isVisible());
    EXPECT_EQ(s.canvas->getWidth(), f->getWidth() - 3 - f->drawer->getWidth());
    object_free(s.patcher);
    kivtest::TestFindBar::uninstall();
}

// Dragging the divider past the drawer's start width gives 0, never a
// negative width; dragging left stops at the frame's width less the
// divider's.
TEST_F(FrameTest, TheDividerHoldsTheDrawerWidthBetweenZeroAndTheFrame)
{
    ShownFrame s = show(one_box_document("[100, 120, 400, 300]"));
    ASSERT_NE(s.frame, nullptr);
    kivtest::drawercontroller_new(s.view, 100);
    juce::Component content;
    patcherframe_opendrawer(s.view, &content);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(s.frame); }));
    DividerComponent *d = s.frame->divider.get();
    d->startBounds = s.frame->drawer->getBounds();
    const int most = s.frame->getWidth() - 3;
    for (auto [dx, width] : std::vector<std::pair<int, int>>{{0, 100}, {60, 40}, {100, 0}, {250, 0}, {-50, 150},
                                                              {-100000, most}})
        EXPECT_EQ(d->widthForDrag(dx), width) << dx;
    object_free(s.patcher);
}

// The drawer keeps a content it already shows; a negative "drawerwidth"
// opens a drawer of no width.
TEST_F(FrameTest, TheDrawerKeepsItsContentAndRefusesANegativeWidth)
{
    ShownFrame s = show(one_box_document("[100, 120, 400, 300]"));
    ASSERT_NE(s.frame, nullptr);
    kivtest::drawercontroller_new(s.view, -5);
    struct Counting : juce::Component {
        int moves = 0;
        void parentHierarchyChanged() override { ++moves; }
    } content;
    patcherframe_opendrawer(s.view, &content);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(s.frame); }));
    EXPECT_EQ(s.frame->drawer->getWidth(), 0);
    EXPECT_EQ(s.frame->drawer->rememberedWidth, 0);
    const int moves = content.moves;
    s.frame->drawer->setContentComponent(&content);
    EXPECT_EQ(content.moves, moves) << "not removed and added again";
    EXPECT_EQ(content.getParentComponent(), s.frame->drawer.get());
    patcherframe_closedrawer(s.view);
    ASSERT_TRUE(kivtest::serve_until([&] { return !animating(s.frame); }));
    object_free(s.patcher);
    EXPECT_EQ(content.getParentComponent(), nullptr) << "the drawer lets its content go, never deletes it";
}

// With too little room right of the window the drawer does not grow it:
// under 290 pixels the patcher gives the room; from 290 the drawer opens
// at the room less 10.
TEST_F(FrameTest, ADrawerThatDoesNotFitNarrowsThePatcherOrItself)
{
    const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    struct Case {
        int roomWanted;
        bool windowGrows;
    };
    for (Case c : {Case{200, false}, Case{320, true}}) {
        SCOPED_TRACE(c.roomWanted);
        const int x = area.getRight() - 400 - c.roomWanted;
        ShownFrame s = show(one_box_document("[" + std::to_string(x) + ", 120, 400, 300]"));
        ASSERT_NE(s.frame, nullptr);
        PatcherFrameComponent *f = s.frame;
        kivtest::drawercontroller_new(s.view, 500);
        juce::Component content;
        // The room up to the screen's edge less the window's own border.
        int border = 0;
        if (auto size = f->getPeer()->getFrameSizeIfPresent())
            border = size->getRight();
        const int room = area.getRight() - border - f->getScreenX() - f->getWidth();
        const juce::Rectangle<int> windowBefore = f->getTopLevelComponent()->getScreenBounds();
        patcherframe_opendrawer(s.view, &content);
        ASSERT_TRUE(kivtest::serve_until([&] { return !animating(f); }));
        // The window's growth is read once the server has it too: the
        // manager's reports of the animation's steps can come after its
        // end, the last of them bringing the window to its last step.
        const int grown = windowBefore.getWidth() + 3 + room - 10;
        kivtest::serve_until([&] {
            juce::Component *top = f->getTopLevelComponent();
            return kivtest::stands_where_shown(input(), *top) && (!c.windowGrows || top->getWidth() == grown);
        });
        const juce::Rectangle<int> windowAfter = f->getTopLevelComponent()->getScreenBounds();
        if (c.windowGrows) {
            EXPECT_EQ(f->drawer->getWidth(), room - 10);
            EXPECT_EQ(windowAfter.getWidth(), grown);
            EXPECT_EQ(s.canvas->getWidth(), 400);
        } else {
            EXPECT_EQ(windowAfter.getWidth(), windowBefore.getWidth()) << "the window stays";
            EXPECT_LT(s.canvas->getWidth(), 400) << "the patcher gives the room";
            EXPECT_EQ(s.canvas->getWidth() + 3 + f->drawer->getWidth(), f->getWidth());
        }
        object_free(s.patcher);
    }
}

// ---- Opening a file a window shows -----------------------------------------------------------------

// Opening a file that a window shows already gives that window's patcher;
// a second copy loads only when asked for, and a closed window shows
// nothing any more.
TEST_F(FrameTest, OpeningAShownFileAgainGivesItsWindowsPatcher)
{
    auto fileload_unique = dropload_getloader().fileload_unique;
    kivtest::TempTree tree("kivframeunique");
    const std::string file = tree.write("shown.kivpat", one_box_document());
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    ASSERT_EQ(path_frompathname(file.c_str(), &path, name), 0);
    t_object *p = fileload(name, path);
    ASSERT_NE(p, nullptr);
    t_object *unshown = fileload_unique(name, path, 0, 1);
    ASSERT_NE(unshown, nullptr);
    EXPECT_NE(unshown, p) << "no window shows the file yet: it loads";
    object_free(unshown);
    object_method(p, S("vis"));
    ASSERT_TRUE(kivtest::serve_until([&] { return jpatcher_get_firstview(p) != nullptr; }));
    EXPECT_EQ(fileload_unique(name, path, 0, 1), p);
    t_object *copy = fileload_unique(name, path, 0, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, p);
    object_free(copy);
    object_free(p);
    t_object *fresh = fileload_unique(name, path, 0, 1);
    EXPECT_NE(fresh, nullptr);
    object_free(fresh);
}

}  // namespace
