// How a view follows its patcher's notifications, without a display: a
// box's rectangle is announced even without a component, clicks follow
// the lock, the selection follows presentation, bursts of changes run one
// search and one command update, a patcher animation holds the canvas's
// size, and cords' connections reach the view's clients.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherscript.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "tests/support/objects.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/patcherview_internal.h"

namespace {

using kivtest::ui_box;
using kivtest::ui_document;
using kivtest::ui_line;

t_symbol *sym(const char *s) { return gensym(s); }

// One list shared by all clients. It holds message names only, so it cannot tell who sent a
// notice.
std::vector<std::string> g_heard;

// The object header must be the first member, so that a pointer to the client is also a valid
// t_object pointer.
struct Client {
    t_object ob;
};

void client_notify(Client *, t_symbol *, t_symbol *msg, void *, void *) { g_heard.push_back(msg->s_name); }

t_object *new_client()
{
    t_kivclass *c = kivtest::nobox_class("viewnotify_client", sizeof(Client), [](t_kivclass *k) {
        classbuild<Client>(k).addmethod<client_notify, A_CANT>("notify");
    });
    return static_cast<t_object *>(object_alloc(c));
}

// Raised by the finder that SetUp installs, so tests can tell how often a search ran.
long g_searches = 0;
void count_search(t_object *) { ++g_searches; }

// Hands the view the notice directly, as two atoms: the name first, then the box. It changes
// nothing in the box, so a test that needs an attribute changed sets it beforehand.
void boxnotify(t_object *view, const char *what, t_object *box)
{
    t_atom av[2];
    atom_setsym(av, sym(what));
    atom_setobj(av + 1, box);
    object_method_typed(view, sym("boxnotify"), 2, av, nullptr);
}

void patchernotify(t_object *view, const char *what, t_object *patcher)
{
    t_atom av[2];
    atom_setsym(av, sym(what));
    atom_setobj(av + 1, patcher);
    object_method_typed(view, sym("patchernotify"), 2, av, nullptr);
}

class ViewNotify : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        kivtest::ui_count_commandupdates();
        patcherview_set_finder(count_search);
        g_heard.clear();
        g_searches = 0;
    }
    void TearDown() override
    {
        patcherview_set_finder(nullptr);
        // Views go before patchers, since a patcher's free takes its views with it; the other
        // order would free each view twice.
        for (t_object *v : views)
            object_free(v);
        for (t_object *p : patchers)
            object_free(p);
    }
    // The members patcher and view name the latest document opened, while the vectors keep them
    // all for TearDown.
    PatcherComponent *open(const std::string &text)
    {
        patcher = kivtest::ui_patcher(text);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_NE(patcher, nullptr);
        patchers.push_back(patcher);
        view = kivtest::ui_bareview(patcher);
        views.push_back(view);
        object_attr_setlong(view, sym("locked"), 0);
        return static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
    }
    // Looks the box up by its id each time, so the result is null once the box is deleted and
    // valid again after an undo. Do not keep the pointer across such steps.
    t_object *box(const char *id) { return jpatcher_getboxfromid(patcher, sym(id)); }
    // Runs what the notifications queued: the main-thread queue's searches
    // and the redraw queue's updates.
    void serve() { kiv_host_serve(-1); }

    juce::ScopedJuceInitialiser_GUI toolkit;
    std::vector<t_object *> patchers, views;
    t_object *patcher = nullptr;
    t_object *view = nullptr;
};

TEST_F(ViewNotify, ABoxsRectangleIsAnnouncedAlsoWithoutAComponent)
{
    open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    // This patcher gets no view, so its box has no component in the view under test, although it
    // bears the same id as the box that has one.
    t_object *elsewhere = kivtest::ui_patcher(ui_document({ui_box("obj-1", "t", 10, 10)}));
    patchers.push_back(elsewhere);
    t_object *stranger = jpatcher_getboxfromid(elsewhere, sym("obj-1"));
    for (t_object *b : {box("obj-1"), stranger}) {
        t_object *client = new_client();
        object_attach_byptr_register(client, b, sym("box"));
        // Cleared after attaching, so that the list holds just what the two calls below cause: one
        // moved_or_resized for each rectangle.
        g_heard.clear();
        boxnotify(view, "patching_rect", b);
        boxnotify(view, "presentation_rect", b);
        EXPECT_EQ(g_heard, (std::vector<std::string>{"moved_or_resized", "moved_or_resized"}));
        object_detach_byptr(client, b);
        object_free(client);
    }
}

TEST_F(ViewNotify, MalformedNotificationsAreIgnored)
{
    open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    t_atom av[2];
    // Each message gets three malformed argument lists: a number where the name belongs, an object
    // without a name, and nothing at all.
    atom_setlong(av, 3);
    atom_setobj(av + 1, box("obj-1"));
    for (const char *message : {"boxnotify", "linenotify", "patchernotify"}) {
        object_method_typed(view, sym(message), 2, av, nullptr);
        object_method_typed(view, sym(message), 1, av + 1, nullptr);
        object_method_typed(view, sym(message), 0, nullptr, nullptr);
    }
    boxnotify(view, "free", nullptr);
    boxnotify(view, "no such notice", box("obj-1"));
    PatcherComponent *c = static_cast<PatcherComponent *>(object_method(view, sym("patchercomponent")));
    // The component is still there, so neither the "free" without a box nor the unknown notice
    // removed it.
    EXPECT_NE(c->boxComponentFromBox(box("obj-1")), nullptr);
}

TEST_F(ViewNotify, IgnoreClickActsOnlyWhileLocked)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    BoxComponent *b = c->boxComponentFromBox(box("obj-1"));
    object_attr_setlong(box("obj-1"), sym("ignoreclick"), 1);
    boxnotify(view, "ignoreclick", box("obj-1"));
    bool self = false, children = false;
    b->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self) << "unlocked: unchanged";
    object_attr_setlong(view, sym("locked"), 1);
    // Set to 0 first, to show that the box takes clicks in a locked view. The false at the end is
    // then due to the attribute and not to the lock.
    object_attr_setlong(box("obj-1"), sym("ignoreclick"), 0);
    boxnotify(view, "ignoreclick", box("obj-1"));
    b->getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
    object_attr_setlong(box("obj-1"), sym("ignoreclick"), 1);
    boxnotify(view, "ignoreclick", box("obj-1"));
    b->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
}

TEST_F(ViewNotify, ABoxLeavingThePresentationLeavesTheSelection)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10, 60, 22, ", \"presentation\": 1")}));
    object_attr_setlong(view, sym("presentation"), 1);
    t_atom a;
    atom_setobj(&a, box("obj-1"));
    c->setSelectedBoxes(1, &a);
    ASSERT_EQ(c->getBoxSelection().getNumSelected(), 1);
    object_attr_setlong(box("obj-1"), sym("presentation"), 0);
    boxnotify(view, "presentation", box("obj-1"));
    EXPECT_EQ(c->getBoxSelection().getNumSelected(), 0);
    // The component is hidden, not destroyed, so it can still be looked up.
    EXPECT_FALSE(c->boxComponentFromBox(box("obj-1"))->isVisible());
    object_attr_setlong(view, sym("presentation"), 0);
}

TEST_F(ViewNotify, TwoHundredNewBoxesRunOneSearchAndOneCommandUpdate)
{
    PatcherComponent *c = open(ui_document({}));
    // Opening the view may queue work of its own. Serving it before zeroing both counters leaves
    // just what the new boxes cause.
    serve();
    g_searches = 0;
    kivtest::ui_commandupdates() = 0;
    for (int i = 0; i < 200; ++i)
        ASSERT_NE(newobject_fromboxtext(patcher, "t b"), nullptr);
    // The components exist before the queues are served. Just the search and the command update
    // are put off, so 200 boxes end in one of each.
    EXPECT_EQ(c->getBoxComponents().size(), 200);
    serve();
    EXPECT_EQ(g_searches, 1);
    EXPECT_EQ(kivtest::ui_commandupdates(), 1);
}

TEST_F(ViewNotify, APatcherAnimationHoldsTheCanvasSizeUntilItEnds)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t", 10, 10)}));
    c->setSize(300, 200);
    serve();
    juce::Component *content = c->getContentComponent();
    const int before = content->getWidth();
    patchernotify(view, "jpatcheranimator_begin", patcher);
    // The box's right edge moves to 2000 + 60 = 2060, far beyond the canvas's width of 300, so the
    // content would have to grow if it were not held.
    t_rect far{2000, 10, 60, 22};
    jbox_set_patching_rect(box("obj-1"), &far);
    // Served during the animation on purpose: otherwise the width could be unchanged just because
    // the update had not run yet.
    serve();
    EXPECT_EQ(content->getWidth(), before) << "held while the patcher animates";
    patchernotify(view, "jpatcheranimator_end", patcher);
    serve();
    EXPECT_GE(content->getWidth(), 2000 + 60);
}

TEST_F(ViewNotify, CordsConnectionsReachTheViewsClients)
{
    open(ui_document({ui_box("obj-1", "t b", 10, 10), ui_box("obj-2", "t b", 10, 60)}));
    t_object *client = new_client();
    // The client listens to the view and not to the cord, so what it hears has come through the
    // view.
    object_attach_byptr(client, view);
    t_object *line = jpatcher_doconnectobj(patcher, box("obj-1"), 0, box("obj-2"), 0);
    ASSERT_NE(line, nullptr);
    for (const char *what : {"lineconnected", "linedisconnected"}) {
        t_atom av[2];
        atom_setsym(av, sym(what));
        atom_setobj(av + 1, line);
        object_method_typed(view, sym("linenotify"), 2, av, nullptr);
    }
    // Looks for the names anywhere in the list, since making the connection may cause notices too;
    // their number and order are not under test.
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "lineconnected"), g_heard.end());
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "linedisconnected"), g_heard.end());
    object_detach_byptr(client, view);
    object_free(client);
}

TEST_F(ViewNotify, ThePatchersFreeFreesItsViews)
{
    // Kept out of the patchers and views vectors, because the test frees the patcher itself and
    // TearDown would free it and its views again.
    t_object *p = kivtest::ui_patcher(ui_document({}));
    ASSERT_NE(p, nullptr);
    const long before = patcherview_instancecount();
    kivtest::ui_bareview(p);
    kivtest::ui_bareview(p);
    EXPECT_EQ(patcherview_instancecount(), before + 2);
    object_free(p);
    EXPECT_EQ(patcherview_instancecount(), before);
}

TEST_F(ViewNotify, UndoAndRedoReachThePatchersController)
{
    PatcherComponent *c = open(ui_document({ui_box("obj-1", "t b", 10, 10)}));
    t_atom a;
    atom_setobj(&a, box("obj-1"));
    c->setSelectedBoxes(1, &a);
    c->deleteSelection();
    EXPECT_EQ(box("obj-1"), nullptr);
    // Sent to the view, not to the controller: undo brings the box back and redo deletes it again,
    // so both must reach the step that deleteSelection recorded.
    object_method_typed(view, sym("undo"), 0, nullptr, nullptr);
    EXPECT_NE(box("obj-1"), nullptr);
    object_method_typed(view, sym("redo"), 0, nullptr, nullptr);
    EXPECT_EQ(box("obj-1"), nullptr);
}

}  // namespace
