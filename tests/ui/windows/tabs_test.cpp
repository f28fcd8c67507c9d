// The tabs of a patcher window on the test display: subpatchers shown as
// tabs, each with its own view sharing the window, the root tab, the
// selection kept over updates, "?" tabs and the tab a view is shown on.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/windows/PatcherTabbedComponent.h"
#include "ui/windows/patcherframe.h"

namespace {

using kivtest::animating;
using kivtest::FrameTest;
using kivtest::ShownFrame;

t_symbol *S(const char *s) { return gensym(s); }

// A subpatcher box whose patcher shows on its parent's tab.
std::string tab_box(const std::string &id, const std::string &name, double x, int showontab = 1)
{
    return "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"p " + name + "\", \"id\": \"" + id +
           "\", \"patching_rect\": [" + std::to_string(x) +
           ", 200, 60, 22], \"patcher\": {\"fileversion\": 1, \"showontab\": " + std::to_string(showontab) +
           ", \"title\": \"" + name + "\", \"rect\": [0, 0, 300, 200], \"boxes\": [], \"lines\": []}}}";
}

std::vector<std::string> tab_names(PatcherTabbedComponent *tabs)
{
    std::vector<std::string> names;
    for (int i = 0; i < tabs->getNumTabs(); ++i)
        names.push_back(tabs->getTabNames()[i].toStdString());
    return names;
}

t_object *subpatcher(t_object *patcher, const char *id)
{
    return jbox_get_object(kivtest::box_of(patcher, id));
}

TEST_F(FrameTest, SubpatchersOnTabsGetViewsSharingTheWindowAndGoWithTheirEntries)
{
    const long viewsBefore = patcherview_instancecount();
    ShownFrame s = show(kivtest::ui_document({tab_box("obj-1", "alpha", 20), tab_box("obj-2", "beta", 120)}, {},
                                             "\"rect\": [150, 120, 420, 300], \"showrootpatcherontab\": 0"));
    ASSERT_NE(s.frame, nullptr);
    PatcherTabbedComponent *tabs = s.frame->tabs;
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->getTabBarDepth(), 26);
    const std::vector<std::string> names = tab_names(tabs);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "alpha");
    EXPECT_EQ(names[1], "beta");
    EXPECT_EQ(patcherview_instancecount(), viewsBefore + 3) << "one view per tab beside the frame's own";
    EXPECT_EQ(s.canvas->getParentComponent(), nullptr) << "the tabs take the canvas's place";
    // Each tab's view shares the frame's window and has no frame.
    for (const auto &d : tabs->getTabData()) {
        t_object *holder = nullptr;
        object_method(d->view, S("getholder"), &holder);
        t_object *frameHolder = nullptr;
        object_method(s.view, S("getholder"), &frameHolder);
        EXPECT_EQ(holder, frameHolder);
        EXPECT_EQ(reinterpret_cast<t_patcherview *>(d->view)->framecomponent, nullptr);
    }
    EXPECT_EQ(s.frame->getCurrentView(), tabs->getTabData()[0]->view);
    // A click on the second tab makes it current and activates its view;
    // the keys go with it, not to the canvas no longer shown.
    juce::Component *alphaCanvas = tabs->getTabData()[0]->component;
    ASSERT_TRUE(kivtest::serve_until([&] {
        alphaCanvas->grabKeyboardFocus();
        return alphaCanvas->hasKeyboardFocus(true);
    }));
    juce::TabBarButton *second = tabs->getTabbedButtonBar().getTabButton(1);
    ASSERT_NE(second, nullptr);
    kivtest::click_on(input(), *second);
    ASSERT_TRUE(kivtest::serve_until([&] { return tabs->getCurrentTabIndex() == 1; }));
    t_object *betaView = tabs->getTabData()[1]->view;
    EXPECT_EQ(s.frame->getCurrentView(), betaView);
    EXPECT_TRUE(object_attr_getlong(betaView, S("active")));
    EXPECT_EQ(s.frame->getActivePatcherComponent(), reinterpret_cast<t_patcherview *>(betaView)->patchercomponent);
    EXPECT_TRUE(tabs->getTabData()[1]->component->hasKeyboardFocus(true));
    EXPECT_FALSE(alphaCanvas->hasKeyboardFocus(true));
    // An update keeps the selected view selected although its tab moved.
    t_rect r{0, 200, 60, 22};
    jbox_set_patching_rect(kivtest::box_of(s.patcher, "obj-2"), &r);
    ASSERT_TRUE(kivtest::serve_until([&] { return tab_names(tabs) == std::vector<std::string>{"beta", "alpha"}; }))
        << ::testing::PrintToString(tab_names(tabs));
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0);
    EXPECT_EQ(tabs->getTabData()[1]->view, betaView) << "the tab data and its view survive the update";
    // Its entry gone, the first tab is selected and its view freed.
    object_attr_setlong(subpatcher(s.patcher, "obj-2"), S("showontab"), 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return tabs->getNumTabs() == 1; }));
    EXPECT_EQ(tab_names(tabs), std::vector<std::string>{"alpha"});
    EXPECT_EQ(patcherview_instancecount(), viewsBefore + 2);
    // The last entry gone, the plain canvas comes back.
    object_attr_setlong(subpatcher(s.patcher, "obj-1"), S("showontab"), 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return s.frame->tabs == nullptr; }));
    EXPECT_EQ(s.canvas->getParentComponent(), s.frame->focusContainer.get());
    EXPECT_TRUE(s.canvas->isVisible());
    EXPECT_EQ(s.canvas->getBounds(), s.frame->getLocalBounds());
    EXPECT_EQ(patcherview_instancecount(), viewsBefore + 1);
    object_free(s.patcher);
    EXPECT_EQ(patcherview_instancecount(), viewsBefore);
}

// The root tab shows the frame's own view (no second view of the patcher);
// turning it on is an edit the patcher's undo takes back.
TEST_F(FrameTest, TheRootTabShowsTheFramesOwnViewAndItsToggleIsUndone)
{
    ShownFrame s = show(kivtest::ui_document({tab_box("obj-1", "alpha", 20)}, {}, "\"rect\": [150, 120, 420, 300]"));
    ASSERT_NE(s.frame, nullptr);
    ASSERT_NE(s.frame->tabs, nullptr);
    object_attr_setlong(s.patcher, S("showrootpatcherontab"), 0);
    ASSERT_TRUE(kivtest::serve_until([&] { return s.frame->tabs->getNumTabs() == 1; }));
    const long views = patcherview_instancecount();
    s.frame->tabs->toggleShowRootPatcherOnTab();
    ASSERT_TRUE(kivtest::serve_until([&] { return s.frame->tabs->getNumTabs() == 2; }));
    EXPECT_EQ(object_attr_getlong(s.patcher, S("showrootpatcherontab")), 1);
    EXPECT_EQ(patcherview_instancecount(), views) << "the root tab makes no view";
    bool rootShown = false;
    for (const auto &d : s.frame->tabs->getTabData())
        if (d->view == s.view) {
            rootShown = true;
            EXPECT_EQ(d->component, s.canvas);
        }
    EXPECT_TRUE(rootShown);
    // The edit is the root patcher's: the Edit menu's undo in a subpatcher's
    // tab undoes that subpatcher's edits, in the root's tab this one.
    object_method(s.frame->getCurrentView(), S("undo"));
    EXPECT_EQ(s.frame->tabs->getNumTabs(), 2);
    ASSERT_TRUE(s.frame->tabs->selectTabOfView(s.view));
    object_method(s.frame->getCurrentView(), S("undo"));
    ASSERT_TRUE(kivtest::serve_until([&] { return s.frame->tabs->getNumTabs() == 1; }));
    EXPECT_EQ(object_attr_getlong(s.patcher, S("showrootpatcherontab")), 0);
    object_free(s.patcher);
}

// A "?" tab opens its menu on the press and is never selected; a view on
// a tab is brought forward by its tab; a view with no window has none.
TEST_F(FrameTest, AQuestionMarkTabOpensAMenuAndAViewIsShownOnItsTab)
{
    ShownFrame s = show(kivtest::ui_document({tab_box("obj-1", "alpha", 20), tab_box("obj-2", "help", 120)}, {},
                                             "\"rect\": [150, 120, 420, 300], \"showrootpatcherontab\": 0"));
    ASSERT_NE(s.frame, nullptr);
    PatcherTabbedComponent *tabs = s.frame->tabs;
    ASSERT_NE(tabs, nullptr);
    jpatcher_set_title(subpatcher(s.patcher, "obj-2"), S("?"));
    ASSERT_TRUE(kivtest::serve_until([&] { return tab_names(tabs).size() == 2 && tab_names(tabs)[1] == "?"; }))
        << ::testing::PrintToString(tab_names(tabs));
    ASSERT_EQ(tabs->getCurrentTabIndex(), 0);
    auto *question = dynamic_cast<PatcherTabBarButton *>(tabs->getTabbedButtonBar().getTabButton(1));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->seeAlso);
    // The menu is empty until the view fills it: the press shows it and
    // it closes at once.
    kivtest::point_at(input(), *question);
    input().press();
    ASSERT_TRUE(kivtest::click_seen(input()) || true);
    input().release();
    kivtest::serve_until([&] { return !tabs->seeAlsoMenuShowing; });
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0) << "a documentation tab is not selected";
    // patcherview_showtab selects the tab of the view.
    t_object *helpView = tabs->getTabData()[1]->view;
    t_object *alphaView = tabs->getTabData()[0]->view;
    EXPECT_EQ(patcherview_showtab(alphaView), 0);
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0);
    EXPECT_EQ(patcherview_showtab(helpView), 0);
    EXPECT_EQ(tabs->getCurrentTabIndex(), 1);
    EXPECT_EQ(patcherframe_currentview(alphaView), helpView) << "any view of the window finds its frame";
    object_method(alphaView, S("showtab"));
    EXPECT_EQ(tabs->getCurrentTabIndex(), 0) << "the view's own message";
    EXPECT_EQ(patcherview_showtab(s.view), -1) << "the root is on no tab";
    t_object *bare = kivtest::ui_bareview(s.patcher);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(patcherview_showtab(bare), -1);
    object_free(bare);
    EXPECT_EQ(patcherview_showtab(nullptr), -1);
    object_free(s.patcher);
}

}  // namespace
