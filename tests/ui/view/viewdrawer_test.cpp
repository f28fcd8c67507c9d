// The view's drawer on the test display: another patcher's view shown in
// the drawer of a window and replaced by a third, the drawer shut again,
// a drawer asked to open without a view, the sidebar's commands and their
// enablement, views the drawer refuses, and a window going while its
// drawer shows a view.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "tests/support/console_sink.h"
#include "tests/graphics/themecolours.h"
#include "tests/support/objects.h"
#include "tests/ui/uitest.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"
#include "graphics/menu/lookandfeel.h"
#include "ui/windows/PatcherFrameComponent.h"
#include "ui/windows/PatcherTabbedComponent.h"
#include "ui/windows/patcherframe.h"

namespace {

using kivtest::animating;
using kivtest::FrameTest;
using kivtest::ShownFrame;

t_symbol *S(const char *s) { return gensym(s); }

t_patcherview *rec(t_object *view) { return reinterpret_cast<t_patcherview *>(view); }

std::string small_document(const std::string &rect)
{
    return kivtest::ui_document({kivtest::ui_box("obj-1", "t b", 20, 20)}, {}, "\"rect\": " + rect);
}

// What a view's clients heard: the message, and the attribute's name for
// "attr_modified" or the data for anything else.
struct Heard {
    std::string message;
    std::string attribute;
    void *data;
};

struct Listener {
    t_object ob;
};

std::vector<Heard> &heard()
{
    static std::vector<Heard> all;
    return all;
}

void listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *data)
{
    Heard h{msg->s_name, "", data};
    if (msg == gensym("attr_modified") && data)
        h.attribute = attr_getname(static_cast<t_object *>(data))->s_name;
    heard().push_back(h);
}

t_object *listen_to(t_object *view)
{
    t_kivclass *c = kivtest::nobox_class("viewdrawer_listener", sizeof(Listener), [](t_kivclass *k) {
        classbuild<Listener>(k).addmethod<listener_notify, A_CANT>("notify");
    });
    auto *l = static_cast<t_object *>(object_alloc(c));
    object_attach_byptr_register(l, view, S("nobox"));
    return l;
}

long count_heard(const std::string &message, const std::string &attribute = "")
{
    long n = 0;
    for (const Heard &h : heard())
        n += h.message == message && h.attribute == attribute;
    return n;
}

// The controller's calls, recorded; "search" shows the view it is given
// as the Search tab, as the controller's part will.
struct Calls {
    std::vector<std::string> made;
    t_object *searchView = nullptr;
    t_object *rootView = nullptr;
};
Calls g_calls;

void install_calls()
{
    PatcherDrawerControllerCalls calls;
    calls.defaulttab = [](t_object *) { g_calls.made.push_back("defaulttab"); return gensym("Inspector"); };
    calls.clicked = [](t_object *, t_symbol *tab) { g_calls.made.push_back(std::string("clicked ") + tab->s_name); };
    calls.reference = [](t_object *) { g_calls.made.push_back("reference"); };
    calls.mappings = [](t_object *) { g_calls.made.push_back("mappings"); };
    calls.search = [](t_object *controller) {
        g_calls.made.push_back("search");
        object_attr_setsym(controller, gensym("activeviewname"), gensym("Search"));
        if (g_calls.rootView && g_calls.searchView)
            object_method(g_calls.rootView, gensym("opendrawerwithpatcherview"), g_calls.searchView);
    };
    patcherview_setdrawercontrollercalls(calls);
}

class ViewDrawer : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        heard().clear();
        g_calls = Calls{};
    }
    void TearDown() override
    {
        patcherview_setdrawercontrollercalls({});
        for (t_object *l : listeners)
            object_free(l);
        listeners.clear();
        FrameTest::TearDown();
    }
    // A view of a patcher of its own, without a window, freed with the test.
    t_object *drawer_view()
    {
        t_object *p = patcher({kivtest::ui_box("obj-1", "print drawer", 10, 10)}, "\"rect\": [0, 0, 200, 150]");
        t_object *v = bareview(p);
        return v;
    }
    void listen(t_object *view) { listeners.push_back(listen_to(view)); }
    bool settle(PatcherFrameComponent *f)
    {
        return kivtest::serve_until([&] { return !animating(f); });
    }
    std::vector<t_object *> listeners;
};

// A view of another patcher opens in the drawer: the window grows by the
// divider and "drawerwidth", the view gets a frame of its own, the window
// and the controller's "activeview", and is shown; the window's view hears
// the drawer open, the drawer's view hears whose drawer it is in. A third
// view takes the second's place, which is deactivated and hidden; shutting
// the drawer hides the third and activates the window's own view.
TEST_F(ViewDrawer, AnotherPatchersViewShowsInTheDrawerAndGoesWhenItShuts)
{
    ShownFrame s = show(small_document("[100, 120, 400, 300]"));
    ASSERT_NE(s.frame, nullptr);
    PatcherFrameComponent *f = s.frame;
    t_object *controller = kivtest::drawercontroller_new(s.view, 120);
    t_object *first = drawer_view(), *second = drawer_view();
    ASSERT_NE(first, nullptr);
    listen(s.view);
    listen(first);
    const juce::Rectangle<int> canvasBefore = s.canvas->getScreenBounds();
    const int widthBefore = f->getTopLevelComponent()->getWidth();
    EXPECT_EQ(object_attr_getlong(s.view, S("patcherdraweropen")), 0);

    object_method(s.view, S("opendrawerwithpatcherview"), first);
    ASSERT_TRUE(settle(f));
    EXPECT_TRUE(f->isDrawerOpen());
    EXPECT_EQ(object_attr_getlong(s.view, S("patcherdraweropen")), 1);
    ASSERT_NE(rec(first)->framecomponent, nullptr) << "the drawer's view gets a frame";
    EXPECT_EQ(f->drawer->content.getComponent(), static_cast<juce::Component *>(rec(first)->framecomponent));
    EXPECT_EQ(rec(first)->wind, rec(s.view)->wind);
    EXPECT_EQ(rec(first)->ownswind, 0);
    EXPECT_TRUE(rec(first)->visible);
    EXPECT_EQ(object_attr_getobj(controller, S("activeview")), first);
    EXPECT_EQ(count_heard("attr_modified", "patcherdraweropen"), 1);
    ASSERT_EQ(count_heard("indrawer"), 1);
    for (const Heard &h : heard()) {
        if (h.message == "indrawer") {
            EXPECT_EQ(h.data, s.patcher);
        }
    }
    kivtest::serve_until([&] { return f->getTopLevelComponent()->getWidth() == widthBefore + 3 + 120; });
    EXPECT_EQ(f->getTopLevelComponent()->getWidth(), widthBefore + 3 + 120);
    EXPECT_EQ(s.canvas->getScreenBounds(), canvasBefore) << "the patcher stays put";
    EXPECT_TRUE(rec(first)->patchercomponent->isShowing());

    // A click in the drawer's view activates it.
    object_method(first, S("activate"), reinterpret_cast<void *>(1));
    ASSERT_TRUE(rec(first)->active);
    object_method(s.view, S("opendrawerwithpatcherview"), second);
    ASSERT_TRUE(settle(f));
    EXPECT_FALSE(rec(first)->visible) << "the former drawer view is hidden";
    EXPECT_FALSE(rec(first)->active) << "and deactivated";
    EXPECT_EQ(rec(first)->wind, nullptr) << "and lets the window go, which may go before it";
    EXPECT_TRUE(rec(second)->visible);
    EXPECT_EQ(object_attr_getobj(controller, S("activeview")), second);
    EXPECT_EQ(f->drawer->content.getComponent(), static_cast<juce::Component *>(rec(second)->framecomponent));
    EXPECT_EQ(f->getTopLevelComponent()->getWidth(), widthBefore + 3 + 120) << "an open drawer keeps its width";

    // Without an argument the controller's view is shown again.
    heard().clear();
    object_method(s.view, S("opendrawerwithpatcherview"));
    EXPECT_EQ(count_heard("attr_modified", "patcherdraweropen"), 1);
    EXPECT_EQ(object_attr_getobj(controller, S("activeview")), second);

    patcherview_closepatcherdrawer(s.view);
    ASSERT_TRUE(settle(f));
    EXPECT_FALSE(f->isDrawerOpen());
    EXPECT_EQ(object_attr_getlong(s.view, S("patcherdraweropen")), 0);
    EXPECT_FALSE(rec(second)->visible);
    EXPECT_TRUE(rec(s.view)->active) << "the window's own view is active again";
    EXPECT_EQ(count_heard("attr_modified", "patcherdraweropen"), 2);
    kivtest::serve_until([&] { return f->getTopLevelComponent()->getWidth() == widthBefore; });
    EXPECT_EQ(f->getTopLevelComponent()->getWidth(), widthBefore);
    EXPECT_EQ(s.canvas->getScreenBounds(), canvasBefore);

    // "deactivatedrawerview" hides the controller's view when it shows.
    object_method(s.view, S("opendrawerwithpatcherview"), first);
    ASSERT_TRUE(settle(f));
    ASSERT_TRUE(rec(first)->visible);
    object_method(first, S("activate"), reinterpret_cast<void *>(1));
    object_method(s.view, S("deactivatedrawerview"));
    EXPECT_FALSE(rec(first)->visible);
    EXPECT_FALSE(rec(first)->active);
    patcherview_closepatcherdrawer(s.view);
    ASSERT_TRUE(settle(f));
    object_free(s.patcher);
}

// Without a view and without the controller's "activeview" the drawer
// asks the controller: a help patcher for its Reference tab, any other
// for its default tab. Nothing opens without the controller's calls, a
// controller, or a frame.
TEST_F(ViewDrawer, WithoutAViewTheControllerChoosesTheTab)
{
    struct Case {
        bool calls, controller, help;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {true, true, false, {"defaulttab", "clicked Inspector"}},
        {true, true, true, {"reference"}},
        {true, false, false, {}},
        {false, true, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.calls) + std::to_string(c.controller) + std::to_string(c.help));
        g_calls = Calls{};
        if (c.calls)
            install_calls();
        else
            patcherview_setdrawercontrollercalls({});
        ShownFrame s = show(small_document("[100, 120, 400, 300]"));
        ASSERT_NE(s.frame, nullptr);
        if (c.controller)
            kivtest::drawercontroller_new(s.view, 120);
        object_attr_setlong(s.patcher, S("ishelpfile"), c.help ? 1 : 0);
        object_method(s.view, S("opendrawerwithpatcherview"));
        EXPECT_EQ(g_calls.made, c.made);
        EXPECT_FALSE(s.frame->isDrawerOpen());
        object_free(s.patcher);
    }
    // A view without a frame (no window of its own) opens nothing.
    install_calls();
    g_calls = Calls{};
    t_object *bare = drawer_view();
    kivtest::drawercontroller_new(bare, 120);
    object_method(bare, S("opendrawerwithpatcherview"), drawer_view());
    object_method(bare, S("opendrawerwithpatcherview"));
    EXPECT_TRUE(g_calls.made.empty());
    EXPECT_EQ(object_attr_getlong(bare, S("patcherdraweropen")), 0);
}

// "showsidebarsearch" runs on the window's associated view: sent to a tab
// view it opens the root's drawer at the Search tab, sent again it shuts
// it. Its enablement needs a frame and a window with a grow box;
// "showmappings" also needs the patcher's parameter hub.
TEST_F(ViewDrawer, SidebarSearchOpensAndShutsTheDrawerOfTheRootView)
{
    const std::string tab =
        "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"p alpha\", \"id\": \"obj-1\", \"patching_rect\": [20, 200, "
        "60, 22], \"patcher\": {\"fileversion\": 1, \"showontab\": 1, \"title\": \"alpha\", \"rect\": [0, 0, 300, "
        "200], \"boxes\": [], \"lines\": []}}}";
    // Run by commands and messages alone: no pointer is aimed at it.
    ShownFrame s =
        show(kivtest::ui_document({tab}, {}, "\"rect\": [150, 120, 420, 300], \"showrootpatcherontab\": 0"), false);
    ASSERT_NE(s.frame, nullptr);
    ASSERT_NE(s.frame->tabs, nullptr);
    t_object *tabView = s.frame->tabs->getTabData()[0]->view;
    ASSERT_NE(tabView, s.view);
    t_object *controller = kivtest::drawercontroller_new(s.view, 150);
    install_calls();
    g_calls.rootView = s.view;
    g_calls.searchView = drawer_view();
    EXPECT_EQ(patcherview_commandenabled(tabView, S("showsidebarsearch")), 1);
    EXPECT_EQ(patcherview_commandenabled(tabView, S("showmappings")), 0) << "no parameter hub";

    EXPECT_EQ(patcherview_docommand(tabView, S("showsidebarsearch"), 0, nullptr, nullptr), 0);
    ASSERT_TRUE(settle(s.frame));
    EXPECT_EQ(g_calls.made, std::vector<std::string>{"search"});
    EXPECT_TRUE(s.frame->isDrawerOpen());
    EXPECT_EQ(object_attr_getobj(controller, S("activeview")), g_calls.searchView);
    EXPECT_EQ(patcherview_commandenabled(tabView, S("showsidebarsearch")), 1) << "enabled, checked";

    // At another tab the command opens Search again instead of shutting.
    // The message of the command's name runs it as the menus do.
    t_atom rv;
    object_attr_setsym(controller, S("activeviewname"), S("Inspector"));
    object_method_typed(tabView, S("showsidebarsearch"), 0, nullptr, &rv);
    EXPECT_EQ(g_calls.made.size(), 2u);
    EXPECT_TRUE(s.frame->isDrawerOpen());

    object_method_typed(tabView, S("showsidebarsearch"), 0, nullptr, &rv);
    ASSERT_TRUE(settle(s.frame));
    EXPECT_EQ(g_calls.made.size(), 2u) << "shutting asks the controller nothing";
    EXPECT_FALSE(s.frame->isDrawerOpen());
    EXPECT_FALSE(rec(g_calls.searchView)->visible);
    EXPECT_TRUE(object_attr_getlong(tabView, S("active"))) << "the current tab's view is active";

    // A window without a grow box has no sidebar.
    object_attr_setlong(rec(s.view)->wind, S("hasgrow"), 0);
    EXPECT_EQ(patcherview_commandenabled(tabView, S("showsidebarsearch")), 0);
    object_free(s.patcher);
    // Nor has a view without a frame.
    EXPECT_EQ(patcherview_commandenabled(drawer_view(), S("showsidebarsearch")), 0);
}

// The drawer shows only a view of its own: not the window's view, not a
// tab's, not one with a window of its own nor an object that is no view;
// each is refused with an error and the drawer stays shut.
TEST_F(ViewDrawer, TheDrawerRefusesViewsItCannotShow)
{
    const std::string tab =
        "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"p alpha\", \"id\": \"obj-1\", \"patching_rect\": [20, 200, "
        "60, 22], \"patcher\": {\"fileversion\": 1, \"showontab\": 1, \"title\": \"alpha\", \"rect\": [0, 0, 300, "
        "200], \"boxes\": [], \"lines\": []}}}";
    // Run by commands and messages alone: no pointer is aimed at it.
    ShownFrame s =
        show(kivtest::ui_document({tab}, {}, "\"rect\": [150, 120, 420, 300], \"showrootpatcherontab\": 0"), false);
    ASSERT_NE(s.frame, nullptr);
    ASSERT_NE(s.frame->tabs, nullptr);
    kivtest::drawercontroller_new(s.view, 150);
    t_object *windowed = in_window(patcher({}, "\"rect\": [600, 120, 200, 150]"));
    ASSERT_NE(windowed, nullptr);
    t_object *notAView = kivtest::drawercontroller_new(drawer_view(), 10);
    const std::vector<t_object *> refused = {s.view, s.frame->tabs->getTabData()[0]->view, windowed, notAView};
    for (t_object *v : refused) {
        kivtest::ConsoleSink console;
        object_method(s.view, S("opendrawerwithpatcherview"), v);
        EXPECT_FALSE(s.frame->isDrawerOpen());
        EXPECT_TRUE(console.contains("opendrawerwithpatcherview: not a view the drawer can show"))
            << ::testing::PrintToString(console.texts());
    }
    EXPECT_NE(s.frame->tabs->getTabData()[0]->component->getParentComponent(), nullptr) << "the tab keeps its canvas";
    object_free(s.patcher);
}

// A window going while its drawer shows a view: the view is hidden and
// lets go of the window, and goes later without touching it.
TEST_F(ViewDrawer, AWindowGoingLeavesItsDrawersViewWithoutIt)
{
    ShownFrame s = show(small_document("[100, 120, 400, 300]"));
    ASSERT_NE(s.frame, nullptr);
    kivtest::drawercontroller_new(s.view, 120);
    t_object *d = drawer_view();
    object_method(s.view, S("opendrawerwithpatcherview"), d);
    ASSERT_TRUE(settle(s.frame));
    ASSERT_TRUE(rec(d)->visible);
    object_free(s.patcher);
    EXPECT_EQ(rec(d)->wind, nullptr);
    EXPECT_FALSE(rec(d)->visible);
    EXPECT_EQ(rec(d)->framecomponent->getParentComponent(), nullptr);
    // Shown again as a bare view, and freed with its patcher by the test.
    object_method(d, S("vis"));
    EXPECT_TRUE(rec(d)->visible);
}


// The console icon's badge says the console has something to show; while
// the drawer shows the console's own tab ("Kiv") it goes, at the next
// paint, and comes back when another tab is open or the drawer shuts.
TEST_F(ViewDrawer, TheConsoleBadgeGoesWhileTheSidebarShowsTheConsolesTab)
{
    ShownFrame s = show(small_document("[100, 120, 400, 300]"));
    ASSERT_NE(s.frame, nullptr);
    t_object *controller = kivtest::drawercontroller_new(s.view, 120);
    t_patcherview *x = rec(s.view);
    kivtest::load_shipped_theme_colours();
    const juce::Colour error = KivLookAndFeel::themeColour("toolbar_badge");
    ASSERT_FALSE(error.isTransparent()) << "the shipped theme has the badge's colour";
    // The badge dot's middle on a 32-pixel icon, in the error colour. The
    // console's state is set at each paint: the console tells the view its
    // own as the test runs.
    auto badged = [&] {
        x->consoleshowing = 1;
        x->consoleerror = 1;
        juce::Image image(juce::Image::ARGB, 32, 32, true);
        {
            juce::Graphics g(image);
            // The method takes floating sizes: it is called at its type.
            using Paint = void (*)(t_object *, t_symbol *, long, long, juce::Graphics *, double, double);
            auto paint = reinterpret_cast<Paint>(reinterpret_cast<void (*)()>(zgetfn(s.view, S("paintovericon"))));
            paint(s.view, S("openkivwindowsidebar"), 1, 0, &g, 32.0, 32.0);
        }
        return image.getPixelAt(24, 8) == error;
    };
    struct Step {
        const char *what;
        bool open;
        const char *tab;
        bool badge;
    } steps[] = {
        {"drawer shut", false, "Kiv", true},
        {"the console's tab", true, "Kiv", false},
        {"another tab", true, "Search", true},
        {"the console's tab again", true, "Kiv", false},
        {"drawer shut again", false, "Kiv", true},
    };
    for (const Step &k : steps) {
        object_attr_setsym(controller, S("activeviewname"), S(k.tab));
        if (k.open != s.frame->isDrawerOpen()) {
            if (k.open)
                object_method(s.view, S("opendrawerwithpatcherview"), drawer_view());
            else
                patcherview_closepatcherdrawer(s.view);
            ASSERT_TRUE(settle(s.frame)) << k.what;
        }
        EXPECT_EQ(badged(), k.badge) << k.what;
    }
    object_free(s.patcher);
}

}  // namespace
