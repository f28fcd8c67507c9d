// The console in a patcher window's sidebar, on the test display: an
// object's "Show Output" opens the window's drawer on a console of its
// own filtered to the object (one console a window, kept while the window
// lives, freed with it); the console follows the current tab while asked
// to; the pointer over a row tinges that row's box only in the current
// tab. A row revealed shows its tab and tinges its box for a moment. A
// Patcher filter row at "(this patcher)" follows the tab; a row's context
// menu opens by "showcontextmenu", the row and the selection; the inspect
// command goes by the active window's command target. Revealing opens an
// object where it is seen, or a window of its own.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/classfactory.h"
#include "kiv/registry.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/objectreveal.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "tests/support/objects.h"
#include "tests/ui/console/console_fixture.h"
#include "tests/ui/windows/framefixture.h"
#include "ui/canvas/CanvasOverlays.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/consolereveal.h"
#include "ui/console/eventviewer.h"
#include "ui/console/kivviewerbox.h"
#include "ui/console/kivwindow.h"
#include "ui/console/kivwindowcontroller.h"
#include "ui/console/searchrow.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/PatcherTabbedComponent.h"

namespace kivtest {
namespace {

t_symbol *S(const char *s) { return gensym(s); }

// The root patcher's two prints and, on a tab, a subpatcher's print.
const char *const kDocument = R"({"patcher": {"fileversion": 1, "rect": [60.0, 80.0, 420.0, 300.0], "showrootpatcherontab": 1, "boxes": [
 {"box": {"id": "obj-2", "kivclass": "newobj", "text": "print hello", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 40.0, 100.0, 22.0]}},
 {"box": {"id": "obj-3", "kivclass": "newobj", "text": "print other", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 120.0, 100.0, 22.0]}},
 {"box": {"id": "obj-6", "kivclass": "newobj", "text": "p inner", "numinlets": 0, "numoutlets": 0, "patching_rect": [220.0, 80.0, 60.0, 22.0], "patcher": {"fileversion": 1, "title": "inner", "showontab": 1, "rect": [0.0, 0.0, 300.0, 200.0], "boxes": [
   {"box": {"id": "obj-1", "kivclass": "newobj", "text": "print oops", "numinlets": 1, "numoutlets": 0, "patching_rect": [30.0, 90.0, 140.0, 22.0]}}],
  "lines": []}}}],
 "lines": []}})";

// A listener hearing whether an object went.
struct Gone {
    t_object ob;
    bool freed;
};

void gone_notify(Gone *x, t_symbol *, t_symbol *msg, void *, void *)
{
    if (msg == gensym("free"))
        x->freed = true;
}

Gone *watch(t_object *o)
{
    t_kivclass *c = nobox_class("sidebartest_gone", sizeof(Gone), [](t_kivclass *k) {
        classbuild<Gone>(k).addmethod<gone_notify, A_CANT>("notify");
    });
    auto *g = static_cast<Gone *>(object_alloc(c));
    g->freed = false;
    object_attach_byptr_register(g, o, S("nobox"));
    return g;
}

template <class T>
T *find_child(juce::Component *c)
{
    if (!c)
        return nullptr;
    if (auto *t = dynamic_cast<T *>(c))
        return t;
    for (juce::Component *child : c->getChildren())
        if (T *t = find_child<T>(child))
            return t;
    return nullptr;
}

class Sidebar : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (!session)
            return;
        before = kivcore_get_interface();
        kivcore_set_interface(&core);
        kivwindow_clear(kivwindow_global());
        s = show(kDocument);
        ASSERT_NE(s.frame, nullptr);
        inner = jbox_get_object(box_of(s.patcher, "obj-6"));
        ASSERT_NE(inner, nullptr);
        innerpatcher = static_cast<t_object *>(object_method(inner, S("subpatcher"), 0, nullptr));
        ASSERT_NE(innerpatcher, nullptr);
        ASSERT_TRUE(serve_until([&] { return (innerview = jpatcher_get_firstview(innerpatcher)) != nullptr; }));
        hello = jbox_get_object(box_of(s.patcher, "obj-2"));
        other = jbox_get_object(box_of(s.patcher, "obj-3"));
        oops = jbox_get_object(box_of(innerpatcher, "obj-1"));
        for (t_object *p : {hello, other, oops})
            object_method(p, S("bang"));
    }
    void TearDown() override
    {
        if (s.patcher)
            object_free(s.patcher);
        serve_until([] { return false; }, 50);
        if (session)
            kivcore_set_interface(before);
        FrameTest::TearDown();
    }

    t_object *console_controller(t_object *consoleview) const
    {
        return consoleview ? object_attr_getobj(consoleview, S("owner")) : nullptr;
    }
    KivWindowEventViewerModel *list_of(t_object *controller) const
    {
        t_object *patcher = kivwindowcontroller_patcher(controller);
        t_kivviewerbox *viewer = patcher ? kivviewerbox_of(jpatcher_getnamedbox(patcher, S("thekivviewer"))) : nullptr;
        return viewer ? kivviewerbox_model(viewer) : nullptr;
    }
    // The names of the rows the console shows, once the console lists
    // what it should.
    std::vector<std::string> names_shown(t_object *controller, size_t count)
    {
        std::vector<std::string> names;
        serve_until([&] {
            // The console lists its rows from the main thread's queue.
            sched_dequeue();
            names.clear();
            if (KivWindowEventViewerModel *l = list_of(controller)) {
                l->updateData();
                for (Postrow *r : l->shownRows())
                    names.emplace_back(r->name ? r->name->s_name : "");
            }
            return names.size() == count;
        }, 5000);
        if (names.size() != count)
            ADD_FAILURE() << "model rows " << kivwindow_getsize(kivwindow_global()) << " listed "
                          << (list_of(controller) ? static_cast<long>(list_of(controller)->shownRows().size()) : -1L);
        return names;
    }
    bool drawer_open() const { return object_attr_getlong(s.view, S("patcherdraweropen")) != 0; }
    bool settled() { return serve_until([&] { return !animating(s.frame); }); }
    PatcherComponent *canvas_of(t_object *view) const
    {
        return static_cast<PatcherComponent *>(object_method(view, S("patchercomponent")));
    }

    ConsoleCore core;
    kivcore_interface *before = nullptr;
    ShownFrame s;
    t_object *inner = nullptr, *innerpatcher = nullptr, *innerview = nullptr;
    t_object *hello = nullptr, *other = nullptr, *oops = nullptr;
};

// "Show Output" opens the drawer on the window's console with one Object
// row for the object; another object's replaces the row in the same
// console; closing the sidebar shuts the drawer and the next "Show Output"
// opens it on that console again; the console goes with the window.
TEST_F(Sidebar, ShowOutputOpensTheWindowsConsoleFilteredToTheObjectAndItGoesWithTheWindow)
{
    if (!session)
        GTEST_SKIP() << "no display";
    EXPECT_FALSE(drawer_open());
    kivwindow_showoutput(hello);
    ASSERT_TRUE(serve_until([&] { return drawer_open(); }));
    auto *root = reinterpret_cast<t_patcherview *>(s.view);
    t_object *consoleview = root->sidebarconsole;
    ASSERT_NE(consoleview, nullptr);
    t_object *controller = console_controller(consoleview);
    ASSERT_NE(kivwindowcontroller_of(controller), nullptr);
    EXPECT_EQ(kivwindowcontroller_filterrows(kivwindowcontroller_of(controller)), 1);
    EXPECT_EQ(kivwindowcontroller_rowlabel(controller, 0), "Object is print");
    EXPECT_EQ(names_shown(controller, 1), std::vector<std::string>{"hello"});
    // The console is a sidebar's: its view shows in this window's drawer.
    EXPECT_TRUE(s.frame->drawer && s.frame->drawer->isParentOf(canvas_of(consoleview)));
    // Without a drawer controller the drawer opens as wide as one would.
    EXPECT_TRUE(serve_until([&] { return canvas_of(consoleview)->getWidth() >= 390; }))
        << canvas_of(consoleview)->getBounds().toString();
    EXPECT_TRUE(settled());

    kivwindow_showoutput(other);
    EXPECT_EQ(root->sidebarconsole, consoleview) << "one console a window";
    EXPECT_EQ(kivwindowcontroller_filterrows(kivwindowcontroller_of(controller)), 1);
    EXPECT_EQ(names_shown(controller, 1), std::vector<std::string>{"other"});

    // Closing the sidebar shuts the drawer; a tab's view asked opens the
    // window's console again.
    object_method(consoleview, S("closesidebar"));
    EXPECT_TRUE(serve_until([&] { return !drawer_open() && !animating(s.frame); }));
    EXPECT_EQ(object_method(innerview, S("keepopenkivsidebar")), consoleview);
    EXPECT_TRUE(serve_until([&] { return drawer_open(); }));

    // Outside any window's patcher nothing opens.
    auto *loose = static_cast<t_object *>(object_new_typed(S("box"), S("print"), 0, nullptr));
    kivwindow_showoutput(loose);
    kivwindow_showoutput(nullptr);
    if (loose)
        object_free(loose);

    Gone *g = watch(consoleview);
    object_free(s.patcher);
    s.patcher = nullptr;
    EXPECT_TRUE(g->freed) << "the console goes with the window";
    object_free(g);
}

// Following the tab, the console lists the current tab's patcher's rows
// and changes with the tab; the pointer on a row tinges the row's box
// when it is in the current tab, and nothing in another.
TEST_F(Sidebar, TheConsoleFollowsTheTabAndTheRowUnderThePointerTingesOnlyTheCurrentTabsBox)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *consoleview = static_cast<t_object *>(object_method(s.view, S("keepopenkivsidebar")));
    ASSERT_NE(consoleview, nullptr);
    t_object *controller = console_controller(consoleview);
    ASSERT_TRUE(settled());
    EXPECT_EQ(names_shown(controller, 3).size(), 3u) << "every row before following";

    EXPECT_EQ(object_commandenabled(controller, S("sidebarpatcherkivwindow")), 1);
    object_handlecommand(controller, S("sidebarpatcherkivwindow"), 0, nullptr, nullptr);
    EXPECT_EQ(names_shown(controller, 2), (std::vector<std::string>{"hello", "other"}));
    ASSERT_TRUE(s.frame->tabs && s.frame->tabs->selectTabOfView(innerview));
    EXPECT_EQ(names_shown(controller, 1), std::vector<std::string>{"oops"});

    // Not following: all three again, oops last.
    object_handlecommand(controller, S("sidebarpatcherkivwindow"), 0, nullptr, nullptr);
    ASSERT_EQ(names_shown(controller, 3), (std::vector<std::string>{"hello", "other", "oops"}));

    auto *list = find_child<EventViewerComponent>(canvas_of(consoleview));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(serve_until([&] { return list->isShowing(); }));
    PatcherComponent *root = canvas_of(s.view), *tab = canvas_of(innerview);
    auto point_at_row = [&](int row) {
        juce::IrregularListBox &box = list->list();
        const juce::Rectangle<int> r = box.getRowPosition(row, true);
        const juce::Point<int> p = box.localPointToGlobal(juce::Point<int>(40, r.getCentreY()));
        input().move(p.x, p.y);
    };
    // The inner tab is current: hello's row tinges nothing, oops's row the
    // inner print, and moving back to hello's row ends that tinge.
    point_at_row(0);
    serve_until([] { return false; }, 200);
    EXPECT_EQ(root->getNumKeptTinges(), 0);
    EXPECT_EQ(tab->getNumKeptTinges(), 0);
    point_at_row(2);
    EXPECT_TRUE(serve_until([&] { return tab->getNumKeptTinges() == 1; })) << "the current tab's print";
    EXPECT_EQ(root->getNumKeptTinges(), 0);
    point_at_row(0);
    EXPECT_TRUE(serve_until([&] { return tab->getNumKeptTinges() == 0; }));
    EXPECT_EQ(root->getNumKeptTinges(), 0) << "hello is not in the current tab";
    // On the root tab hello's row tinges hello.
    ASSERT_TRUE(s.frame->tabs->selectTabOfView(s.view));
    point_at_row(1);
    point_at_row(0);
    EXPECT_TRUE(serve_until([&] { return root->getNumKeptTinges() == 1; })) << "hello in the current tab";
    EXPECT_EQ(tab->getNumKeptTinges(), 0);
}

// A shown window's view hears the console: new rows mark new output, an
// error marks an error too and later rows keep it, clearing takes both
// marks away.
TEST_F(Sidebar, TheWindowsViewMarksNewOutputAndErrorsUntilTheConsoleIsCleared)
{
    if (!session)
        GTEST_SKIP() << "no display";
    auto *root = reinterpret_cast<t_patcherview *>(s.view);
    t_object *model = kivwindow_global();
    const auto settle_on = [&](char showing, char error) {
        return serve_until([&] {
            sched_dequeue();
            return root->consoleshowing == showing && root->consoleerror == error;
        });
    };
    EXPECT_TRUE(settle_on(1, 0)) << "the three prints' rows";
    object_error(hello, "broken");
    EXPECT_TRUE(settle_on(1, 1)) << "an error";
    object_method(other, S("bang"));
    EXPECT_TRUE(settle_on(1, 1)) << "a later row keeps the error mark";
    kivwindow_clear(model);
    EXPECT_TRUE(settle_on(0, 0)) << "cleared";
    object_method(other, S("bang"));
    EXPECT_TRUE(settle_on(1, 0)) << "new output again, no error";
}

// The filter rows' menus answered from a script: the items each showed.
std::vector<long> g_answers;
std::vector<std::vector<std::string>> g_menus;
long scripted_menu(t_object *, t_object *, long, const std::vector<std::string> &items)
{
    g_menus.push_back(items);
    if (g_answers.empty())
        return 0;
    const long answer = g_answers.front();
    g_answers.erase(g_answers.begin());
    return answer;
}

// A press and a release on a filter row's area, as its box component
// sends them.
void click_area(t_object *row, long area)
{
    using MouseFn = t_atom_long (*)(t_object *, t_object *, t_pt, t_atom_long);
    t_object *box = searchrow_box(row, area);
    ASSERT_NE(box, nullptr);
    for (const char *message : {"mousedown", "mouseup"}) {
        method m = zgetfn(box, gensym(message));
        ASSERT_NE(m, nullptr);
        reinterpret_cast<MouseFn>(reinterpret_cast<void (*)()>(m))(box, nullptr, t_pt{3, 3}, 0);
    }
}

// A Patcher row set to the "(this patcher)" entry lists the current tab's
// rows and follows the tab, with the console's own following off.
TEST_F(Sidebar, APatcherRowSetToThisPatcherFollowsTheCurrentTab)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *consoleview = static_cast<t_object *>(object_method(s.view, S("keepopenkivsidebar")));
    ASSERT_NE(consoleview, nullptr);
    t_object *controller = console_controller(consoleview);
    ASSERT_TRUE(settled());
    ASSERT_EQ(names_shown(controller, 3).size(), 3u) << "the console itself does not follow the tab";
    object_method(controller, S("insertsearchrow"), reinterpret_cast<void *>(-1));
    ASSERT_EQ(kivwindowcontroller_filterrows(kivwindowcontroller_of(controller)), 1);
    kivwindowcontroller_setmenuchooser(scripted_menu);
    g_menus.clear();
    g_answers = {2, 2};  // Patcher, then the first entry after Any
    t_object *row = kivwindowcontroller_searchrow(controller, 0);
    click_area(row, SEARCHROW_CRITERION);
    click_area(row, SEARCHROW_VALUE);
    kivwindowcontroller_setmenuchooser(nullptr);
    ASSERT_EQ(g_menus.size(), 2u);
    ASSERT_GE(g_menus[1].size(), 2u);
    const std::string entry = g_menus[1][1];
    const std::string suffix = " (this patcher)";
    EXPECT_TRUE(entry.size() >= suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
        << entry;
    EXPECT_EQ(names_shown(controller, 2), (std::vector<std::string>{"hello", "other"}));
    const std::string rootlabel = kivwindowcontroller_rowlabel(controller, 0);
    ASSERT_TRUE(s.frame->tabs && s.frame->tabs->selectTabOfView(innerview));
    EXPECT_EQ(names_shown(controller, 1), std::vector<std::string>{"oops"});
    EXPECT_NE(kivwindowcontroller_rowlabel(controller, 0), rootlabel) << "the row reads the tab's patcher";
    ASSERT_TRUE(s.frame->tabs->selectTabOfView(s.view));
    EXPECT_EQ(names_shown(controller, 2), (std::vector<std::string>{"hello", "other"}));
}

// Stand-ins for the application's active window and its command target:
// a target answers "rootpatcherview" with its root (itself without one)
// and keeps what "inspector" brought it.
struct StandIn {
    t_object ob;
    t_object *held;  // the app's active window, the window's target, a target's root
    std::vector<std::vector<t_object *>> *inspected;
};

void standin_rootpatcherview(StandIn *x, t_object **out) { *out = x->held ? x->held : &x->ob; }
void standin_inspector(StandIn *x, t_symbol *, long ac, t_atom *av)
{
    std::vector<t_object *> boxes;
    for (long i = 0; i < ac; ++i)
        boxes.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    if (x->inspected)
        x->inspected->push_back(boxes);
}

StandIn *standin_new(const char *held_as)
{
    const std::string name = std::string("sidebartest_") + held_as;
    t_kivclass *c = nobox_class(name.c_str(), sizeof(StandIn), nullptr);
    static std::vector<t_kivclass *> made;
    if (std::find(made.begin(), made.end(), c) == made.end()) {
        made.push_back(c);
        class_addattr(c, attr_offset_new(held_as, gensym("object"), 0, nullptr, nullptr, offsetof(StandIn, held)));
        classbuild<StandIn> b(c);
        b.addmethod<standin_rootpatcherview, A_CANT>("rootpatcherview");
        b.addmethod<standin_inspector, A_GIMME>("inspector");
    }
    auto *x = static_cast<StandIn *>(object_alloc(c));
    x->held = nullptr;
    x->inspected = nullptr;
    return x;
}

// "dialog" by the active window's command target and the console's
// selection: without a target it is off and does nothing; a target that
// is its own root (the stand-alone console's window) inspects a selected
// row's present object and does nothing without a selection; a target
// under another root asks that root for the inspector, with the row's
// box, or with nothing when no row is selected.
TEST_F(Sidebar, TheInspectCommandGoesByTheCommandTargetAndTheSelection)
{
    if (!session)
        GTEST_SKIP() << "no display";
    post("plain");
    t_object *consoleview = static_cast<t_object *>(object_method(s.view, S("keepopenkivsidebar")));
    ASSERT_NE(consoleview, nullptr);
    t_object *controller = console_controller(consoleview);
    ASSERT_EQ(names_shown(controller, 4), (std::vector<std::string>{"hello", "other", "oops", ""}));
    auto *list = find_child<EventViewerComponent>(canvas_of(consoleview));
    ASSERT_NE(list, nullptr);

    std::vector<std::vector<t_object *>> inspected;
    StandIn *app = standin_new("activewindow");
    StandIn *window = standin_new("commandtarget");
    StandIn *own = standin_new("root");
    StandIn *tab = standin_new("root");
    StandIn *root = standin_new("root");
    tab->held = &root->ob;
    for (StandIn *t : {own, tab, root})
        t->inspected = &inspected;
    t_object *kept = S("kiv")->s_thing;
    S("kiv")->s_thing = &app->ob;
    t_object *hellobox = box_of(s.patcher, "obj-2");
    enum Selection { None, Hello, Plain };
    struct Case {
        const char *what;
        StandIn *target;  // null: no active window
        Selection selected;
        long enabled;
        std::vector<std::vector<t_object *>> heard;
    } cases[] = {
        {"no active window", nullptr, Hello, 0, {}},
        {"its own root, nothing selected", own, None, 0, {}},
        {"its own root, an object's row", own, Hello, 1, {}},
        {"its own root, a row without an object", own, Plain, 0, {}},
        {"under another root, nothing selected", tab, None, 1, {{}}},
        {"under another root, an object's row", tab, Hello, 1, {{hellobox}}},
        {"under another root, a row without an object", tab, Plain, 1, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        app->held = k.target ? &window->ob : nullptr;
        window->held = k.target ? &k.target->ob : nullptr;
        list->list().deselectAllRows();
        if (k.selected != None)
            list->list().selectRow(k.selected == Hello ? 0 : 3);
        inspected.clear();
        EXPECT_EQ(object_commandenabled(controller, S("dialog")), k.enabled);
        object_handlecommand(controller, S("dialog"), 0, nullptr, nullptr);
        EXPECT_EQ(inspected, k.heard);
    }
    S("kiv")->s_thing = kept;
    for (StandIn *x : {app, window, own, tab, root})
        object_free(x);
}

// Counts the items of the first menu that opens inside a show call's
// modal loop, then dismisses it; a call that opens no menu leaves it
// unrun.
class MenuCounter : private juce::Timer {
public:
    MenuCounter() { startTimer(5); }
    ~MenuCounter() override { stopTimer(); }
    bool ran = false;
    int items = 0;

private:
    void timerCallback() override
    {
        juce::Component *menu = open_menu();
        if (!menu)
            return;
        // A menu's first showing may come before its items are laid out.
        int n = 0;
        for (int i = 0; i < menu->getNumChildComponents(); ++i)
            n += menu->getChildComponent(i)->getHeight() >= 10;
        if (n == 0)
            return;
        items = n;
        ran = true;
        stopTimer();
        juce::PopupMenu::dismissAllActiveMenus();
    }
};

// A row's context menu opens only while "showcontextmenu" is on: on a row
// of a present object its four items, "Copy Selected Text" too while rows
// are selected; on a row without one only that item, and only with a
// selection.
TEST_F(Sidebar, TheContextMenuOpensOnlyWhileAskedForWithTheItemsTheRowAndSelectionGive)
{
    if (!session)
        GTEST_SKIP() << "no display";
    post("plain");
    t_object *consoleview = static_cast<t_object *>(object_method(s.view, S("keepopenkivsidebar")));
    ASSERT_NE(consoleview, nullptr);
    t_object *controller = console_controller(consoleview);
    ASSERT_EQ(names_shown(controller, 4), (std::vector<std::string>{"hello", "other", "oops", ""}));
    t_object *viewerbox = jpatcher_getnamedbox(kivwindowcontroller_patcher(controller), S("thekivviewer"));
    ASSERT_NE(viewerbox, nullptr);
    auto *list = find_child<EventViewerComponent>(canvas_of(consoleview));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(settled());
    // A menu stays open only while a window of the program has the focus.
    click_on(input(), *list);
    ASSERT_TRUE(serve_until([] {
        return juce::Process::isForegroundProcess() && juce::Component::getCurrentlyFocusedComponent() != nullptr;
    }));
    KivWindowEventViewerModel *model = list_of(controller);
    struct Case {
        const char *what;
        long showcontextmenu;
        int row;  // 0 hello's, 3 the plain post's
        bool selected;
        int items;  // 0: no menu
    } cases[] = {
        {"an object's row", 1, 0, false, 4},
        {"an object's row, rows selected", 1, 0, true, 5},
        {"off", 0, 0, true, 0},
        {"a row without an object", 1, 3, false, 0},
        {"a row without an object, rows selected", 1, 3, true, 1},
        {"off, a row without an object", 0, 3, true, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        object_attr_setlong(viewerbox, S("showcontextmenu"), k.showcontextmenu);
        if (k.selected)
            list->list().selectRow(1);
        else
            list->list().deselectAllRows();
        Postrow *row = model->shownRows()[static_cast<size_t>(k.row)];
        const juce::Point<int> at = list->getScreenBounds().getCentre();
        MenuCounter counter;
        object_method(viewerbox, S("contextmenu"), row, reinterpret_cast<void *>(static_cast<intptr_t>(at.x)),
                      reinterpret_cast<void *>(static_cast<intptr_t>(at.y)));
        EXPECT_EQ(counter.ran ? counter.items : 0, k.items);
        serve_until([] { return open_menu() == nullptr; });
    }
    object_attr_setlong(viewerbox, S("showcontextmenu"), 1);
}

// Revealing a [print]'s row in a subpatcher on a tab selects the tab and
// tinges the print's box there; the tinge fades by itself.
TEST_F(Sidebar, RevealingARowShowsItsTabAndTingesItsBoxForAMoment)
{
    if (!session)
        GTEST_SKIP() << "no display";
    t_object *model = kivwindow_global();
    const Postrow *row = nullptr;
    ASSERT_TRUE(serve_until([&] {
        sched_dequeue();
        for (long i = 0; i < kivwindow_getsize(model) && !row; ++i)
            if (Postrow *r = kivwindow_getrow(model, i); r->name && std::string(r->name->s_name) == "oops")
                row = r;
        return row != nullptr;
    }));
    ASSERT_EQ(object_method(s.view, S("currenttabpatcherview")), s.view);
    PatcherComponent *tab = canvas_of(innerview);
    postrow_reveal(row);
    EXPECT_EQ(object_method(s.view, S("currenttabpatcherview")), innerview);
    TingeComponent *t = find_child<TingeComponent>(tab);
    ASSERT_NE(t, nullptr) << "the print's box tinged";
    BoxComponent *printbox = tab->boxComponentFromBox(box_of(innerpatcher, "obj-1"));
    ASSERT_NE(printbox, nullptr);
    EXPECT_TRUE(t->getScreenBounds().contains(printbox->getScreenBounds().getCentre()))
        << t->getScreenBounds().toString() << " around " << printbox->getScreenBounds().toString();
    EXPECT_EQ(tab->getNumKeptTinges(), 0);
    EXPECT_TRUE(serve_until([&] { return find_child<TingeComponent>(tab) == nullptr; })) << "faded";
}

// A window's patcher with a print of its own, a subpatcher on a tab, an
// embedded bpatcher and a subpatcher shown nowhere, each with a print.
const char *const kRevealDocument = R"({"patcher": {"fileversion": 1, "rect": [60.0, 80.0, 480.0, 320.0], "showrootpatcherontab": 1, "boxes": [
 {"box": {"id": "top", "kivclass": "newobj", "text": "print top", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 20.0, 100.0, 22.0]}},
 {"box": {"id": "tab", "kivclass": "newobj", "text": "p ontab", "numinlets": 0, "numoutlets": 0, "patching_rect": [20.0, 60.0, 60.0, 22.0], "patcher": {"fileversion": 1, "title": "ontab", "showontab": 1, "rect": [0.0, 0.0, 300.0, 200.0], "boxes": [
   {"box": {"id": "p", "kivclass": "newobj", "text": "print intab", "numinlets": 1, "numoutlets": 0, "patching_rect": [30.0, 30.0, 100.0, 22.0]}}], "lines": []}}},
 {"box": {"id": "closed", "kivclass": "newobj", "text": "p closed", "numinlets": 0, "numoutlets": 0, "patching_rect": [20.0, 100.0, 60.0, 22.0], "patcher": {"fileversion": 1, "title": "closed", "rect": [500.0, 300.0, 300.0, 200.0], "boxes": [
   {"box": {"id": "p", "kivclass": "newobj", "text": "print hidden", "numinlets": 1, "numoutlets": 0, "patching_rect": [30.0, 30.0, 100.0, 22.0]}}], "lines": []}}},
 {"box": {"id": "bp", "kivclass": "bpatcher", "numinlets": 0, "numoutlets": 0, "patching_rect": [200.0, 40.0, 200.0, 120.0], "embed": 1, "patcher": {"fileversion": 1, "rect": [0.0, 0.0, 200.0, 120.0], "boxes": [
   {"box": {"id": "p", "kivclass": "newobj", "text": "print embedded", "numinlets": 1, "numoutlets": 0, "patching_rect": [20.0, 20.0, 100.0, 22.0]}}], "lines": []}}}],
 "lines": []}})";

class Revealing : public FrameTest {
protected:
    void TearDown() override
    {
        if (s.patcher)
            object_free(s.patcher);
        serve_until([] { return false; }, 50);
        FrameTest::TearDown();
    }
    // The print inside the box's patcher, and that patcher.
    t_object *inner_print(const char *box, t_object **patcher)
    {
        t_object *holder = jbox_get_object(box_of(s.patcher, box));
        *patcher = holder ? static_cast<t_object *>(object_method(holder, S("subpatcher"), 0, nullptr)) : nullptr;
        return *patcher ? jbox_get_object(box_of(*patcher, "p")) : nullptr;
    }
    juce::Component *window_of_view(t_object *view) const
    {
        auto *c = view ? static_cast<PatcherComponent *>(object_method(view, S("patchercomponent"))) : nullptr;
        return c ? c->getTopLevelComponent() : nullptr;
    }
    ShownFrame s;
};

// Revealing an object shows the view it is seen in: the window's own for
// its patcher; a tab's, selecting the tab; for a bpatcher's object a
// window of its own for the embedded patcher, made once; a patcher shown
// nowhere opens in its window, and only when asked to show.
TEST_F(Revealing, AnObjectIsRevealedWhereItIsSeenOrInAWindowOfItsOwn)
{
    if (!session)
        GTEST_SKIP() << "no display";
    s = show(kRevealDocument);
    ASSERT_NE(s.frame, nullptr);
    t_object *tabpatcher = nullptr, *closedpatcher = nullptr, *bppatcher = nullptr;
    t_object *top = jbox_get_object(box_of(s.patcher, "top"));
    t_object *intab = inner_print("tab", &tabpatcher);
    t_object *hidden = inner_print("closed", &closedpatcher);
    t_object *embedded = inner_print("bp", &bppatcher);
    ASSERT_TRUE(top && intab && hidden && embedded);
    t_object *tabview = nullptr;
    ASSERT_TRUE(serve_until([&] { return (tabview = jpatcher_get_firstview(tabpatcher)) != nullptr; }));
    juce::Component *window = window_of_view(s.view);
    EXPECT_EQ(object_reveal(hidden, 0), nullptr) << "not shown: no view";
    EXPECT_EQ(jpatcher_get_firstview(closedpatcher), nullptr) << "and nothing opened";

    struct Case {
        const char *what;
        t_object *object;
        std::function<bool(t_object *view)> holds;
    } cases[] = {
        {"the window's own patcher", top,
         [&](t_object *v) { return v == s.view && object_method(s.view, S("currenttabpatcherview")) == s.view; }},
        {"a patcher on a tab", intab,
         [&](t_object *v) { return v == tabview && object_method(s.view, S("currenttabpatcherview")) == tabview; }},
        {"back on the window's own", top,
         [&](t_object *v) { return v == s.view && object_method(s.view, S("currenttabpatcherview")) == s.view; }},
        {"an embedded patcher", embedded,
         [&](t_object *v) { return v && window_of_view(v) && window_of_view(v) != window; }},
        {"a patcher shown nowhere", hidden,
         [&](t_object *v) { return v && v == jpatcher_get_firstview(closedpatcher) && window_of_view(v) != window; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        t_object *v = object_reveal(k.object, 1);
        EXPECT_TRUE(serve_until([&] { return k.holds(v); }));
    }
    // The embedded patcher's window is made once.
    t_object *first = object_reveal(embedded, 1);
    EXPECT_EQ(object_reveal(embedded, 1), first);
    EXPECT_NE(first, nullptr);
}

}  // namespace
}  // namespace kivtest
