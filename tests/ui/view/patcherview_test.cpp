// The patcher view by its messages and attributes, without a display: its
// creation forms, showing and hiding, activation, closing, the selection
// and title it answers, and the console flags it keeps.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/textfield.h"
#include "tests/support/console_sink.h"
#include "tests/support/objects.h"
#include "tests/support/ondisplay.h"
#include "tests/support/patcher_testutil.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

using kivtest::ui_box;
using kivtest::ui_document;
using kivtest::ui_line;
using kivtest::ui_patcher;

// Tests compare symbols by pointer, as in msg == sym("attr_modified"); this relies on gensym
// giving one pointer per name.
t_symbol *sym(const char *s) { return gensym(s); }

// The untyped result is cast straight to PatcherComponent without any pointer adjustment, so the
// view has to answer with exactly that type and not with a base class pointer.
PatcherComponent *canvas_of(t_object *view)
{
    return static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
}

// The window comes back through the out parameter. It starts null, so a view that has no window,
// and so writes none, reads as null here.
t_object *holder_of(t_object *view)
{
    t_object *wind = nullptr;
    object_method(view, sym("getholder"), &wind);
    return wind;
}

// A client of a view that writes down the attributes it hears changed.
struct Listener {
    // The object header stands first, so the t_object pointer from object_alloc and the Listener
    // pointer that listener_notify receives are the same address.
    t_object ob;
};
// Shared by all listeners and kept for the life of the process, so SetUp empties it; a test that
// counts from a later moment clears it again itself.
std::vector<std::string> g_heard;

// Adds one line per notice: the bare message name, or for a changed attribute the message and the
// attribute's name, such as "attr_modified visible". The sender is not recorded, so a test
// listening to two objects could not tell them apart.
void listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *data)
{
    std::string line = msg->s_name;
    // Only attr_modified carries an object that can be asked for its name; without data, or
    // without a name in the answer, the line stays the bare message.
    if (msg == sym("attr_modified") && data)
        if (auto *name = static_cast<t_symbol *>(object_method(data, sym("getname"))))
            line += std::string(" ") + name->s_name;
    g_heard.push_back(line);
}

// The caller owns the listener and frees it. Where the object listened to is still alive, the
// tests detach the listener first, so that no notice can reach freed memory.
t_object *new_listener()
{
    t_kivclass *c = kivtest::nobox_class("pvtest_listener", sizeof(Listener), [](t_kivclass *k) {
        classbuild<Listener>(k).addmethod<listener_notify, A_CANT>("notify");
    });
    return static_cast<t_object *>(object_alloc(c));
}

// Matches whole lines, so counting "attr_modified title" does not take in "attr_modified
// titleoverride".
long count_of(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// Patchers made through patcher() belong to the fixture and are freed after the test body; views
// and listeners a test makes itself are freed by the test, before their patcher goes.
class PatcherView : public testing::Test {
protected:
    void SetUp() override
    {
        // Both classes must be registered before a test makes a view or a window by class name.
        patcherview_initclass();
        jwind_initclass();
        g_heard.clear();
    }
    void TearDown() override
    {
        for (t_object *p : patchers)
            object_free(p);
    }
    // Checks with EXPECT_NE because a gtest ASSERT cannot be used in a function that returns a
    // value. A failed load is therefore returned as null, and is kept out of the list so that
    // TearDown frees real patchers alone.
    t_object *patcher(const std::string &text)
    {
        t_object *p = ui_patcher(text);
        EXPECT_NE(p, nullptr);
        if (p)
            patchers.push_back(p);
        return p;
    }
    t_object *empty_patcher() { return patcher(ui_document({})); }

    // As a member it is built before SetUp and destroyed after TearDown, so the toolkit is up for
    // as long as the fixture's patchers and their components exist.
    juce::ScopedJuceInitialiser_GUI toolkit;
    std::vector<t_object *> patchers;
};

TEST_F(PatcherView, EachCreationFormGetsItsWindowOrNone)
{
    t_object *p = empty_patcher();
    t_object *owner = new_listener();
    // This window is made by the test, not by a view, so that the third case has a window to hand
    // in.
    t_atom a_windowowner;
    atom_setobj(&a_windowowner, owner);
    t_object *window = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jwind"), 1, &a_windowowner));
    ASSERT_NE(window, nullptr);
    t_atom a_owner, a_class, a_window, a_empty;
    atom_setobj(&a_owner, owner);
    atom_setsym(&a_class, sym("jwind"));
    atom_setobj(&a_window, window);
    atom_setsym(&a_empty, sym(""));
    // madewindow and handedwindow exclude each other: either the view makes its own jwind, or it
    // takes the one given, or, in the last row, it has none. viewownswindow has to be 1 in the
    // first situation alone.
    struct Case {
        const char *form;
        std::vector<t_atom> more;
        bool madewindow, handedwindow, hasowner;
    } cases[] = {
        {"patcher alone", {}, true, false, false},
        {"patcher and owner", {a_owner}, true, false, true},
        {"patcher, jwind, window", {a_class, a_window}, false, true, false},
        {"patcher and \"\"", {a_empty}, false, false, false},
    };
    for (const Case &c : cases) {
        t_object *view = kivtest::ui_view(p, c.more);
        ASSERT_NE(view, nullptr) << c.form;
        t_object *wind = holder_of(view);
        EXPECT_EQ(wind != nullptr, c.madewindow || c.handedwindow) << c.form;
        if (c.handedwindow) {
            EXPECT_EQ(wind, window) << c.form;
        }
        if (c.madewindow) {
            EXPECT_EQ(object_classname(wind), sym("jwind")) << c.form;
        }
        EXPECT_EQ(object_attr_getlong(view, sym("viewownswindow")), c.madewindow ? 1 : 0) << c.form;
        EXPECT_EQ(object_attr_getobj(view, sym("owner")), c.hasowner ? owner : nullptr) << c.form;
        EXPECT_EQ(patcherview_get_patcher(view), p) << c.form;
        EXPECT_NE(canvas_of(view), nullptr) << c.form;
        // Each round frees its view before the next begins, so the same window can be handed in
        // while no other view holds it, and the view count checked at the end comes back to 0.
        object_free(view);
    }
    // A window handed in is not the view's: it outlives it.
    EXPECT_FALSE(object_isnogood(window));
    object_free(window);
    object_free(owner);
    // Four views were made on this patcher and freed; a count above 0 would mean that a freed view
    // was still listed.
    EXPECT_EQ(object_attr_getlong(p, sym("numviews")), 0);
}

// Three ways to lack a patcher: no argument at all, an argument that is a number instead of an
// object, and an object atom holding null. Each must give null rather than a view without a
// patcher.
TEST_F(PatcherView, NothingIsMadeWithoutAPatcher)
{
    t_atom a;
    atom_setlong(&a, 3);
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("patcherview"), 0, nullptr), nullptr);
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("patcherview"), 1, &a), nullptr);
    atom_setobj(&a, nullptr);
    EXPECT_EQ(object_new_typed(sym("nobox"), sym("patcherview"), 1, &a), nullptr);
}

TEST_F(PatcherView, ItsCanvasStandsAtTheDefaultRectangleAHelpPatcherNoFurtherThan100)
{
    // The first row shows rounding to the nearest pixel: 300.4 becomes 300 and 250.6 becomes 251.
    // In the second, a help patcher's corner at 300, 250 is brought back to 100, 100 with its size
    // kept; in the third, 30, 50 is already within the limit and stays.
    struct Case {
        const char *settings;
        juce::Rectangle<int> bounds;
    } cases[] = {
        {"\"rect\": [300.4, 250.6, 400, 300]", {300, 251, 400, 300}},
        {"\"rect\": [300, 250, 400, 300], \"ishelpfile\": 1", {100, 100, 400, 300}},
        {"\"rect\": [30, 50, 200, 100], \"ishelpfile\": 1", {30, 50, 200, 100}},
    };
    for (const Case &c : cases) {
        t_object *p = patcher(ui_document({}, {}, c.settings));
        // Set to 1 for the two rows whose settings name ishelpfile and to 0 for the first, so the
        // attribute agrees with the row however the loader treats that key.
        object_attr_setlong(p, sym("ishelpfile"), std::string(c.settings).find("ishelpfile") != std::string::npos);
        t_rect r{};
        // The rectangle is read and written back unchanged, so the default is set explicitly
        // before the view takes its place from it.
        jpatcher_get_defrect(p, &r);
        jpatcher_set_defrect(p, &r);
        t_object *view = kivtest::ui_bareview(p);
        EXPECT_EQ(canvas_of(view)->getBounds(), c.bounds) << c.settings;
        object_free(view);
    }
}

TEST_F(PatcherView, ShowingCountsTheViewOnceAndRepeatsItsNotices)
{
    t_object *p = empty_patcher();
    t_object *view = kivtest::ui_bareview(p);
    t_object *client = new_listener();
    object_attach_byptr(client, view);
    // Adding 0 changes nothing and returns the patcher's count of visible views; the test reads
    // the count this way throughout.
    EXPECT_EQ(jpatcher_visibleviews_add(p, 0), 0);
    // The second showing must leave the count at 1, or one hiding would not bring it back to 0,
    // yet it sends its notice again: one line after the first round, two after the second.
    for (int shown = 1; shown <= 2; ++shown) {
        object_method(view, sym("vis"));
        EXPECT_EQ(patcherview_get_visible(view), 1);
        EXPECT_EQ(jpatcher_visibleviews_add(p, 0), 1) << "showing " << shown;
        EXPECT_EQ(count_of(g_heard, "attr_modified visible"), shown);
    }
    // Hidden twice in a row: the first call takes the count from 1 to 0 and sends the third
    // notice, and the second must do neither, or the count would fall below 0.
    object_method(view, sym("invis"));
    object_method(view, sym("invis"));
    EXPECT_EQ(jpatcher_visibleviews_add(p, 0), 0);
    EXPECT_EQ(count_of(g_heard, "attr_modified visible"), 3) << "a hidden view ignores hiding";
    // Through the attribute as well.
    object_attr_setlong(view, sym("visible"), 1);
    EXPECT_EQ(jpatcher_visibleviews_add(p, 0), 1);
    object_attr_setlong(view, sym("visible"), 0);
    EXPECT_EQ(jpatcher_visibleviews_add(p, 0), 0);
    object_detach_byptr(client, view);
    object_free(client);
    object_free(view);
}

// What a box's new view found when it told the box: whether the box's
// size still waited for the patcher to be shown.
std::vector<bool> g_waited_at_new_view;

// Called on the test box when a view is made for its patcher. It notes whether the box's layout
// was still deferred at that moment, which the sizes alone could not show afterwards.
void sizedfirst_newpatcherview(kivtest::TestBox *x, t_object *)
{
    g_waited_at_new_view.push_back((x->box.boxstate & JBOX_STATE_DEFERLAYOUT) != 0);
}

// A patcher shown takes the sizes its boxes waited for before its view
// makes their components, so no component is made at the saved size and
// moved at once; its boxes' components then stand at the fitted sizes.
TEST_F(PatcherView, AShownPatchersBoxesTakeTheirSizesBeforeTheirComponentsAreMade)
{
    // Static, so the class is built and given its method once even if the test is run repeatedly
    // in one process.
    static t_kivclass *const c = [] {
        t_kivclass *made = kivtest::testbox_class("uitest_sizedfirst", 0);
        classbuild<kivtest::TestBox>(made).addmethod<sizedfirst_newpatcherview, A_CANT>("newpatcherview");
        return made;
    }();
    ASSERT_NE(c, nullptr);
    g_waited_at_new_view.clear();
    t_object *p = patcher(ui_document({ui_box("obj-1", "int 1", 20, 20, 60, 22)}));
    kivtest::TestBox *box = kivtest::testbox_new("uitest_sizedfirst", p);
    ASSERT_NE(box, nullptr);
    // Checks the starting state: if the layout were not deferred here, the false recorded later
    // would prove nothing about the order.
    ASSERT_TRUE(box->box.boxstate & JBOX_STATE_DEFERLAYOUT) << "no view shows the patcher yet";
    // The patcher holds two boxes, the loaded text and the test box. Picking the one that is not
    // the test box keeps this independent of the end of the list at which the new box was put.
    t_object *text = jpatcher_get_lastobject(p) == kivtest::ob(box) ? jpatcher_get_firstobject(p)
                                                                     : jpatcher_get_lastobject(p);
    t_rect saved{};
    jbox_get_patching_rect(text, &saved);
    // The message goes to the patcher, not to a view: showing it is what makes its first view,
    // which is then looked up.
    object_method(p, sym("vis"));
    t_object *view = jpatcher_get_firstview(p);
    ASSERT_NE(view, nullptr);
    // Exactly one entry, and false: the box was told of one new view, and by then its layout was
    // no longer waiting.
    EXPECT_EQ(g_waited_at_new_view, std::vector<bool>{false});
    t_rect fitted{};
    jbox_get_patching_rect(text, &fitted);
    EXPECT_GT(fitted.height, saved.height) << "the text needs more than the saved 22";
    BoxComponent *component = canvas_of(view)->boxComponentFromBox(text);
    ASSERT_NE(component, nullptr);
    // The component is larger than its box by the margin on both sides, hence twice kMargin on top
    // of the fitted height.
    EXPECT_EQ(component->getHeight(), static_cast<int>(fitted.height + 2 * BoxComponent::kMargin));
}

// The canvas answers the view's lock and presentation as the view's
// attributes hold them, and a text that edits on a click takes clicks
// only while locked.
TEST_F(PatcherView, TheCanvasAndItsTextsFollowTheViewsLockAndPresentation)
{
    t_object *p = patcher(ui_document({ui_box("obj-1", "int 1", 20, 20, 60, 22)}));
    t_object *view = kivtest::ui_bareview(p);
    ASSERT_NE(view, nullptr);
    PatcherComponent *canvas = canvas_of(view);
    BoxComponent *component = canvas->boxComponentFromBox(jpatcher_get_firstobject(p));
    ASSERT_NE(component, nullptr);
    ASSERT_NE(component->getTextfieldComponent(), nullptr);
    // The text's response to clicks depends on the lock only with edit-on-click set, so it is
    // switched on before the lock is changed.
    textfield_set_editonclick(jbox_get_textfield(component->getBox()), 1);
    // Both states are set twice, so each change is seen in both directions and a value left over
    // from creation cannot pass for a followed one.
    for (long locked : {1L, 0L, 1L, 0L}) {
        object_attr_setlong(view, sym("locked"), locked);
        EXPECT_EQ(canvas->getLocked(), locked != 0);
        EXPECT_EQ(canvas->getLocked(), object_attr_getlong(view, sym("locked")) != 0);
        // The toolkit reports separately whether a component takes clicks itself and whether its
        // children may; the text's own answer is the one checked.
        bool self = false, children = false;
        component->getTextfieldComponent()->getInterceptsMouseClicks(self, children);
        EXPECT_EQ(self, locked != 0) << "locked " << locked;
    }
    for (long presentation : {1L, 0L}) {
        object_attr_setlong(view, sym("presentation"), presentation);
        EXPECT_EQ(canvas->getPresentation(), presentation != 0);
        EXPECT_EQ(canvas->getPresentation(), object_attr_getlong(view, sym("presentation")) != 0);
    }
    object_free(view);
}

// A box's first show sizes it through the size rules once: checking its
// rectangles again afterwards changes nothing, for boxes that grow to
// their text, that wrap it in a narrow box, that keep their size, in
// the presentation too, and comments.
TEST_F(PatcherView, BoxesSizedAtTheirFirstShowStandAsTheSizeRulesLeaveThem)
{
    const std::string presentation = R"(, "presentation": 1, "presentation_rect": [300, 20, 20, 22])";
    // Each id names the way its box is sized, and the loop picks its checks by id, so a renamed
    // box would silently lose its own check.
    const std::vector<std::string> boxes = {
        ui_box("grows", "int 1", 20, 20, 60, 22),
        ui_box("wraps", "pack 0 0 0 0 0 0 0 0 0 0", 20, 60, 20, 22),
        ui_box("large", "int 2", 20, 100, 60, 22, R"(, "fontsize": 20)"),
        ui_box("kept", "int 3", 20, 160, 60, 24),
        ui_box("shown", "int 4", 20, 200, 60, 22, presentation),
        R"({"box": {"kivclass": "comment", "text": "a comment of some words", "id": "note", "patching_rect": [200, 20, 40, 22]}})",
    };
    t_object *p = patcher(ui_document(boxes));
    object_method(p, sym("vis"));
    ASSERT_NE(jpatcher_get_firstview(p), nullptr);
    // Counted so that the final comparison catches a patcher that loaded fewer boxes than given;
    // without it the loop would pass over missing ones unseen.
    long count = 0;
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box), ++count) {
        const std::string id = jbox_get_id(box)->s_name;
        t_rect patching{}, shown{};
        jbox_get_patching_rect(box, &patching);
        jbox_get_presentation_rect(box, &shown);
        EXPECT_GE(patching.height, 22) << id;
        if (id == "grows" || id == "large") {
            EXPECT_GT(patching.height, 22) << id;
        }
        // The area is compared because the size rules may widen the box or add lines: "wraps"
        // starts at 20 by 22, an area of 440, and growth in either direction raises it.
        if (id == "wraps" || id == "note") {
            EXPECT_GT(patching.width * patching.height, 20 * 22) << id << ": wider or taller";
        }
        // Runs the size rules a second time on a box already shown. The rectangles taken before
        // and after are compared exactly, so even a fraction of a pixel of drift counts as a
        // change.
        jbox_validaterects(reinterpret_cast<t_jbox *>(box));
        t_rect again{}, shownAgain{};
        jbox_get_patching_rect(box, &again);
        jbox_get_presentation_rect(box, &shownAgain);
        EXPECT_EQ(std::vector<double>({again.x, again.y, again.width, again.height}),
                  std::vector<double>({patching.x, patching.y, patching.width, patching.height}))
            << id;
        EXPECT_EQ(std::vector<double>({shownAgain.x, shownAgain.y, shownAgain.width, shownAgain.height}),
                  std::vector<double>({shown.x, shown.y, shown.width, shown.height}))
            << id;
    }
    EXPECT_EQ(count, static_cast<long>(boxes.size()));
}

TEST_F(PatcherView, HidingTheOnlyWindowViewKeepsItsRectangleAsTheDefault)
{
    // A fresh patcher for each round. With one window view the moved rectangle, 40, 50, 320, 240,
    // becomes the default on hiding; with two, the other view remains and the default stays at the
    // loaded 10, 20, 300, 200.
    for (int windowviews : {1, 2}) {
        t_object *p = patcher(ui_document({}, {}, "\"rect\": [10, 20, 300, 200]"));
        std::vector<t_object *> views;
        for (int i = 0; i < windowviews; ++i)
            views.push_back(kivtest::ui_view(p));
        ASSERT_EQ(object_attr_getlong(p, sym("numwindowviews")), windowviews);
        object_method(views[0], sym("vis"));
        // The view's rectangle is its canvas's on the screen: its window
        // moves it there.
        t_rect moved{40, 50, 320, 240}, now{};
        patcherview_set_rect(views[0], &moved);
        // The window takes its new place through the event loop, so the move is waited for; hiding
        // the view earlier could store the old rectangle as the default.
        EXPECT_TRUE(kivtest::serve_until([&] {
            patcherview_get_rect(views[0], &now);
            return now.x == 40 && now.y == 50 && now.width == 320 && now.height == 240;
        }));
        object_method(views[0], sym("invis"));
        t_rect r{};
        jpatcher_get_defrect(p, &r);
        const std::vector<double> expected =
            windowviews == 1 ? std::vector<double>{40, 50, 320, 240} : std::vector<double>{10, 20, 300, 200};
        EXPECT_EQ(std::vector<double>({r.x, r.y, r.width, r.height}), expected) << windowviews << " window views";
        for (t_object *v : views)
            object_free(v);
    }
}

TEST_F(PatcherView, HidingSendsCloseBangUnlessAWindowMessageRuns)
{
    // Made before the patcher, so that whatever the print box writes from loading onwards is
    // caught. The whole list is compared at the end, so a second bang would fail the test too.
    kivtest::ConsoleSink console;
    t_object *p = patcher(ui_document({ui_box("obj-1", "closebang", 20, 20), ui_box("obj-2", "print closed", 20, 60)},
                                      {ui_line("obj-1", 0, "obj-2", 0)}));
    t_object *view = kivtest::ui_bareview(p);
    object_method(view, sym("vis"));
    object_method(view, sym("invis"));
    EXPECT_EQ(console.texts(), std::vector<std::string>{"bang"});
    object_free(view);
}

// The patch prints what its active box sends. The states 1, 1, 5 are one change, since any nonzero
// state counts as active and reads back as 1; 0, 0 is the second. Five calls therefore print two
// lines.
TEST_F(PatcherView, ActivationActsOnChangesOnly)
{
    kivtest::ConsoleSink console;
    t_object *p = patcher(ui_document({ui_box("obj-1", "active", 20, 20), ui_box("obj-2", "print act", 20, 60)},
                                      {ui_line("obj-1", 0, "obj-2", 0)}));
    t_object *view = kivtest::ui_bareview(p);
    // The state travels in a pointer-sized argument, because object_method passes its arguments
    // untyped.
    auto activate = [&](long state) { object_method(view, sym("activate"), reinterpret_cast<void *>(state)); };
    activate(1);
    activate(1);
    activate(5);
    EXPECT_EQ(object_attr_getlong(view, sym("active")), 1);
    activate(0);
    activate(0);
    EXPECT_EQ(console.texts(), (std::vector<std::string>{"1", "0"}));
    object_free(view);
}

TEST_F(PatcherView, OkCloseClosesWithoutAskingOnlyBesideAnotherWindowView)
{
    t_object *p = empty_patcher();
    // The result starts at -1, a value no check here expects, so a view that does not answer fails
    // instead of passing as 0.
    auto okclose = [](t_object *view) {
        short result = -1;
        char text[512] = "";
        object_method(view, sym("okclose"), text, &result);
        return result;
    };
    t_object *first = kivtest::ui_view(p);
    EXPECT_EQ(okclose(first), 0);
    t_object *second = kivtest::ui_view(p);
    // The answer depends on the window views that exist at the time of asking: 3 while the second
    // is there, and 0 again once it has been freed.
    EXPECT_EQ(okclose(first), 3);
    object_free(second);
    EXPECT_EQ(okclose(first), 0);
    object_free(first);
}

TEST_F(PatcherView, ClosingTheOnlyViewOfATopPatcherFreesItAndOneOfTwoViewsOnlyThatView)
{
    // Made with ui_patcher directly and not through the fixture: closing the last view frees this
    // patcher, and TearDown would otherwise free it a second time.
    t_object *p = ui_patcher(ui_document({}));
    ASSERT_NE(p, nullptr);
    t_object *a = kivtest::ui_view(p), *b = kivtest::ui_view(p);
    object_method(a, sym("close"));
    EXPECT_EQ(object_attr_getlong(p, sym("numviews")), 1);
    EXPECT_EQ(jpatcher_get_firstview(p), b);
    // The patcher goes with its last view: a watcher sees it freed.
    t_object *client = new_listener();
    object_attach_byptr(client, p);
    // Emptied just before the close, so the one "free" counted comes from closing b.
    g_heard.clear();
    object_method(b, sym("close"));
    EXPECT_EQ(count_of(g_heard, "free"), 1);
    // No detach here: the patcher the listener was attached to is already gone.
    object_free(client);
}

TEST_F(PatcherView, ClosingTheOnlyViewOfASubpatcherKeepsTheSubpatcher)
{
    t_object *top = patcher(ui_document({ui_box("obj-1", "p inner", 20, 20, 80)}));
    t_object *box = jpatcher_get_firstobject(top);
    ASSERT_NE(box, nullptr);
    t_object *inner = nullptr;
    long index = 0;
    // The subpatcher is asked of the object inside the box, not of the box itself. It belongs to
    // that object, so the test frees neither it nor anything but the views it makes.
    inner = static_cast<t_object *>(object_subpatcher(jbox_get_object(box), &index, nullptr));
    ASSERT_NE(inner, nullptr);
    // Compared with the count before the view was made and not with 0, so the test does not depend
    // on how many views the subpatcher starts with.
    const t_atom_long before = object_attr_getlong(inner, sym("numviews"));
    t_object *view = kivtest::ui_view(inner);
    object_method(view, sym("close"));
    EXPECT_EQ(object_attr_getlong(inner, sym("numviews")), before);
    EXPECT_FALSE(object_isnogood(inner));
    // It shows again from its box.
    t_object *again = kivtest::ui_view(inner);
    EXPECT_EQ(patcherview_get_patcher(again), inner);
    object_free(again);
}

// The selection answered for "selectedboxes" into the storage a caller
// gives: none (a new block), too little, enough, more than enough.
TEST_F(PatcherView, TheSelectedBoxesFillTheCallersStorageAndSayHowMany)
{
    t_object *p = patcher(ui_document(
        {ui_box("obj-1", "t", 20, 20), ui_box("obj-2", "t", 20, 60), ui_box("obj-3", "t", 20, 100)}));
    t_object *view = kivtest::ui_bareview(p);
    // The atoms follow the patcher's own box order, and the answers are later compared with them
    // position by position, so the order of the selection is checked as well as its content.
    std::vector<t_atom> boxes(3);
    t_object *box = jpatcher_get_firstobject(p);
    for (t_atom &a : boxes) {
        atom_setobj(&a, box);
        box = jbox_get_nextobject(box);
    }
    ASSERT_EQ(object_attr_setvalueof(view, sym("selectedboxes"), 3, boxes.data()), 0);
    // With room for 2 of the 3 boxes the call fails with -1 and the count says 2; with room for 5
    // it succeeds and the count drops to the 3 atoms in use. With no storage the call makes a
    // block for all 3.
    struct Case {
        long storage;
        t_kiv_err result;
        long count;
    } cases[] = {{0, 0, 3}, {2, -1, 2}, {3, 0, 3}, {5, 0, 3}};
    for (const Case &c : cases) {
        // At least one element, so the vector is never empty. For a storage of 0 it is not handed
        // over: av is null then, which asks for a new block.
        std::vector<t_atom> storage(std::max<long>(c.storage, 1));
        long ac = c.storage;
        t_atom *av = c.storage ? storage.data() : nullptr;
        EXPECT_EQ(object_attr_getvalueof(view, sym("selectedboxes"), &ac, &av), c.result) << c.storage;
        EXPECT_EQ(ac, c.count) << c.storage;
        if (c.result == 0) {
            for (long i = 0; i < 3; ++i)
                EXPECT_EQ(atom_getobj(av + i), atom_getobj(boxes.data() + i)) << c.storage << " atom " << i;
        }
        // A block is freed only when the call made it; in the other rows av points into the
        // vector, which frees its own memory.
        if (!c.storage && av)
            sysmem_freeptr(av);
    }
    object_free(view);
}

TEST_F(PatcherView, TheFontTargetIsThePatcherWhenNothingIsSelected)
{
    t_object *p = patcher(ui_document({ui_box("obj-1", "t", 20, 20)}));
    t_object *view = kivtest::ui_bareview(p);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(view, sym("fonttarget"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getobj(av), p);
    sysmem_freeptr(av);
    // Both are reset because av still points to the block just freed; left as they were, the next
    // call would take it for the caller's storage.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(view, sym("selectedboxes"), &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    object_free(view);
}

TEST_F(PatcherView, TheTitleFollowsBoxLockAndPresentation)
{
    t_object *top = patcher(ui_document({ui_box("obj-1", "p inner", 20, 20, 80)}));
    t_object *inner = nullptr;
    long index = 0;
    inner = static_cast<t_object *>(object_subpatcher(jbox_get_object(jpatcher_get_firstobject(top)), &index, nullptr));
    ASSERT_NE(inner, nullptr);
    t_object *named = patcher(ui_document({}, {}, "\"rect\": [0, 0, 10, 10], \"title\": \"[Mix]\""));
    t_object *untitled = patcher(ui_document({}, {}, "\"rect\": [0, 0, 10, 10], \"title\": \"\""));
    object_attr_setsym(untitled, sym("name"), sym(""));
    struct Case {
        t_object *patcher;
        bool locked, presentation;
        const char *title;
    } cases[] = {
        {inner, false, false, "[inner]"},
        {named, true, false, "[Mix]"},
        {named, false, false, "Mix"},
        {named, true, true, "Mix"},
        {untitled, false, false, "sub patch"},
    };
    for (const Case &c : cases) {
        t_object *view = kivtest::ui_bareview(c.patcher);
        object_attr_setlong(view, sym("locked"), c.locked);
        object_attr_setlong(view, sym("presentation"), c.presentation);
        EXPECT_STREQ(object_attr_getsym(view, sym("title"))->s_name, c.title);
        object_free(view);
    }
    // A title set on the view itself wins over the patcher's "[Mix]", and titleoverride records
    // that it did.
    t_object *view = kivtest::ui_bareview(named);
    object_attr_setsym(view, sym("title"), sym("Own"));
    EXPECT_STREQ(object_attr_getsym(view, sym("title"))->s_name, "Own");
    EXPECT_EQ(object_attr_getlong(view, sym("titleoverride")), 1);
    object_free(view);
}

TEST_F(PatcherView, LockingTellsThePatcherAndTheTitleListeners)
{
    t_object *p = empty_patcher();
    t_object *view = kivtest::ui_bareview(p);
    t_object *client = new_listener();
    object_attach_byptr(client, view);
    // Any nonzero value locks: 7 is stored as 1. The patcher's own lock follows, and since the
    // title depends on the lock, its listeners hear of it once although the title attribute was
    // never set.
    object_attr_setlong(view, sym("locked"), 7);
    EXPECT_EQ(object_attr_getlong(view, sym("locked")), 1);
    EXPECT_EQ(jpatcher_get_locked(p), 1) << "its only view is locked";
    EXPECT_EQ(count_of(g_heard, "attr_modified title"), 1);
    object_attr_setlong(view, sym("locked"), 0);
    EXPECT_EQ(jpatcher_get_locked(p), 0);
    object_detach_byptr(client, view);
    object_free(client);
    object_free(view);
}

TEST_F(PatcherView, ReadOnlyAttributesCarryTheirFlagsAndRectanglesNeedFourValues)
{
    t_object *view = kivtest::ui_bareview(empty_patcher());
    // The mask asks for both bits at once and leaves the attribute's other flags out of the
    // comparison; name in the failure message tells which attribute lacks them.
    for (const char *name : {"nextview", "viewspan", "unclippedcanvasrect", "patcher", "topview", "viewownswindow",
                             "fonttarget", "editbox", "titleoverride", "name", "filepath", "savefilepath", "filename",
                             "enabletransparentbgwithtitlebar", "bgcolor", "ismappingenabled", "mapping_ctx_box"})
        EXPECT_EQ(attr_getflags(object_attr_get(view, sym(name))) & 0x202, 0x202) << name;
    t_atom two[2];
    atom_setfloat(two, 1);
    atom_setfloat(two + 1, 2);
    // Two values where four are needed must be refused with an error, not filled up with defaults.
    EXPECT_NE(object_attr_setvalueof(view, sym("rect"), 2, two), 0);
    EXPECT_NE(object_attr_setvalueof(view, sym("bgcolor"), 2, two), 0);
    // The type of the atom matters, not its value: a float 1.0 is refused although it is a whole
    // number, while the long 0 below is taken and reads back.
    atom_setfloat(two, 1.0);
    EXPECT_NE(object_attr_setvalueof(view, sym("enablehscroll"), 1, two), 0) << "only a long atom is taken";
    t_atom one;
    atom_setlong(&one, 0);
    EXPECT_EQ(object_attr_setvalueof(view, sym("enablehscroll"), 1, &one), 0);
    EXPECT_EQ(object_attr_getlong(view, sym("enablehscroll")), 0);
    object_free(view);
}


TEST_F(PatcherView, ConsoleNoticesKeepTwoFlagsAndUpdateCommandsOnChanges)
{
    t_object *view = kivtest::ui_bareview(empty_patcher());
    kivtest::ui_count_commandupdates();
    // Runs whatever making the view had queued before the counter is zeroed, so those updates are
    // not counted in the first step.
    sysqelem_dequeue();
    kivtest::ui_commandupdates() = 0;
    // 1 shows the console's rows, -1 marks an error, a later 1 leaves the
    // mark, 0 clears both: each change is one update.
    struct Step {
        long data;
        long updates;
    } steps[] = {{1, 1}, {-1, 2}, {1, 2}, {0, 3}};
    for (const Step &s : steps) {
        object_method(view, sym("notify"), sym("nobox"), sym("kivwindow_updated"), nullptr,
                      reinterpret_cast<void *>(s.data));
        // The update is queued and not made within the notice, so the queue is run before each
        // count is read.
        sysqelem_dequeue();
        EXPECT_EQ(kivtest::ui_commandupdates(), s.updates) << s.data;
    }
    object_free(view);
}

}  // namespace
