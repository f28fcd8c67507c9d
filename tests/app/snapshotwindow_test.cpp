// The snapshot window in-process, over the snapshot list of a patcher with
// parameters: the rules of its list (click zones, the drop target, the keys
// stopping at the last snapshot, the "New..." row resolving to the last
// snapshot, the popup's items, each row's icons), its commands as undoable
// snapshot edits, the undo command only for snapshot edits, names that
// are empty or only spaces refused, and the window docked in a holder (a
// double of the sidebar): the view it hands the holder, and the holder's
// tab and selection it follows.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "app/panels/snapshotwindow.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcherapi.h"
#include "kernel/object/classbuild.h"
#include "kiv/jbox.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/parameters/snapshot_internal.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/support/console_sink.h"
#include "tests/support/own_process.h"
#include "ui/view/patcherview.h"

using namespace kivtest;

namespace {

t_atom_long ask(t_object *o, const char *m) { return reinterpret_cast<t_atom_long>(object_method(o, sym(m))); }
t_atom_long ask(t_object *o, const char *m, t_atom_long i)
{
    return reinterpret_cast<t_atom_long>(object_method(o, sym(m), reinterpret_cast<void *>(i)));
}

// The sidebar as the window sees it: it is its own window, docks the view
// it is handed (showing it, as the sidebar does when its tab shows), and
// its current tab is the view of the patcher being edited.
struct t_swholder {
    t_object ob;
    t_object *docked;
    t_object *tab;
};
void *swholder_new() { return object_alloc(class_getifloaded(gensym("nobox"), gensym("swholder"))); }
void swholder_getholder(t_swholder *x, t_object **out) { *out = &x->ob; }
void swholder_getassoc(t_swholder *x, t_object **out) { *out = x->tab; }
void swholder_dock(t_swholder *x, t_object *view)
{
    x->docked = view;
    patcherview_set_visible(view, 1);
}
t_object *swholder_tab(t_swholder *x) { return x->tab; }
t_swholder *new_holder()
{
    if (!class_getifloaded(gensym("nobox"), gensym("swholder"))) {
        auto b = classbuild<t_swholder>::make<swholder_new, nullptr, A_CANT>("swholder");
        b.addmethod<swholder_getholder, A_CANT>("getholder");
        b.addmethod<swholder_getassoc, A_CANT>("getassoc");
        b.addmethod<swholder_dock, A_CANT>("setdocwindowview");
        b.addmethod<swholder_tab, A_CANT>("currenttabpatcherview");
        b.registerclass("nobox");
    }
    auto *h = static_cast<t_swholder *>(object_new(gensym("nobox"), gensym("swholder")));
    if (h)
        object_register(gensym("nobox"), symbol_unique(), h);
    return h;
}

TEST(SnapshotListRules, ClicksDropsKeysAndTheNewRow)
{
    struct Click {
        int x;
        bool popup;
        SnapshotClickZone zone;
    };
    for (const Click &c : std::vector<Click>{{0, false, kSnapshotClickRestore},
                                             {10, true, kSnapshotClickRestore},
                                             {41, false, kSnapshotClickRestore},
                                             {42, false, kSnapshotClickEmbed},
                                             {45, true, kSnapshotClickEmbed},
                                             {53, false, kSnapshotClickEmbed},
                                             {54, false, kSnapshotClickSelect},
                                             {54, true, kSnapshotClickPopup},
                                             {200, false, kSnapshotClickSelect}})
        EXPECT_EQ(snapshotlist_clickzone(c.x, c.popup), c.zone) << "x " << c.x << (c.popup ? " popup" : "");

    // Dragged row, insertion row, target: a drop just above or below the
    // row itself gives the row back, which the list ignores.
    const long drops[][3] = {{0, 3, 2}, {0, 0, 0}, {0, 1, 0}, {2, 0, 0}, {2, 2, 2}, {2, 3, 2}, {1, 4, 3}};
    for (const auto &d : drops)
        EXPECT_EQ(snapshotlist_droptarget(d[0], d[1]), d[2]) << d[0] << " dropped at " << d[1];

    // Selected row, count, next row (keys) and fixed row (selection).
    const long keys[][4] = {{0, 3, 1, 0}, {2, 3, 2, 2}, {3, 3, 2, 2}, {-1, 3, 0, -1}, {0, 0, -1, -1}, {5, 0, -1, -1}};
    for (const auto &k : keys) {
        EXPECT_EQ(snapshotlist_nextrow(k[0], k[1]), k[2]) << k[0] << " of " << k[1];
        EXPECT_EQ(snapshotlist_fixrow(k[0], k[1]), k[3]) << k[0] << " of " << k[1];
    }

    const char *items[7];
    snapshotlist_popupitems(false, items);
    EXPECT_EQ(std::vector<std::string>(items, items + 7),
              (std::vector<std::string>{"Restore Snapshot", "Snapshot", "Add Snapshot", "Embed Snapshot",
                                        "Rename Snapshot", "Delete Snapshot", "Show in Finder"}));
    snapshotlist_popupitems(true, items);
    EXPECT_STREQ(items[3], "Unembed Snapshot");
}

class SnapshotWindow : public testing::Test {
protected:
    void SetUp() override
    {
        paramdial_class("swdial");
        dial_ = mapping_dial(patcher_.get(), "swdial", "gain", 0, 1);
        ASSERT_NE(dial_, nullptr);
        t_object *hub = jpatcher_gethub(patcher_.get(), 1);
        ASSERT_NE(hub, nullptr);
        object_method(hub, sym("gather"));
        ASSERT_NE(ask(p(), "cansnapshot"), 0) << "a patcher with a parameter can take snapshots";
        window_ = open(p());
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        for (t_object *w : windows_)
            if (t_object *wp = snapshotwindow_patcher(w))
                object_free(wp);
        drain();
    }
    static void drain()
    {
        sysqelem_dequeue();
        sched_dequeue();
    }
    t_object *open(t_object *first, t_object *holder = nullptr)
    {
        t_atom av[2];
        atom_setobj(av, first);
        atom_setobj(av + 1, holder);
        auto *w = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("snapshotwindow"), 2, av));
        if (w)
            windows_.push_back(w);
        return w;
    }
    t_object *p() { return patcher_.get(); }
    t_object *list() { return snapshotwindow_listbox(window_); }
    long enabled(const char *command) { return object_commandenabled(window_, sym(command)); }
    t_kiv_err run(const char *command)
    {
        t_atom rv;
        t_kiv_err err = object_handlecommand(window_, sym(command), 0, nullptr, &rv);
        drain();
        return err;
    }
    void select(t_atom_long r) { object_attr_setlong(list(), sym("selectedsnapshot"), r); }
    t_atom_long selected() { return object_attr_getlong(list(), sym("selectedsnapshot")); }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (t_atom_long i = 0; i < ask(p(), "getnumsnapshots"); ++i) {
            auto *s = static_cast<t_symbol *>(object_method(p(), sym("getsnapshotname"), reinterpret_cast<void *>(i)));
            out.push_back(s ? s->s_name : "?");
        }
        return out;
    }
    std::string title() { return jpatcher_get_title(snapshotwindow_patcher(window_))->s_name; }
    t_jpatchercontroller *controller() { return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p())); }
    void add(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(run("snapshotwindowaddsnapshot"), KIV_ERR_NONE);
    }
    void rename(t_atom_long row, const char *name) { EXPECT_TRUE(snapshotlist_rename(p(), row, name)); }
    void docked_in_a_holder();

    // The window's list is a toolkit component whenever its view is made.
    juce::ScopedJuceInitialiser_GUI toolkit_;
    ConsoleSink console_;
    Patcher patcher_;
    t_param_object *dial_ = nullptr;
    t_object *window_ = nullptr;
    std::vector<t_object *> windows_;
};

}  // namespace

TEST_F(SnapshotWindow, ShowsThePatchersListAndAddsSnapshotsAsUndoableEdits)
{
    EXPECT_EQ(snapshotwindow_shown(window_), p());
    EXPECT_EQ(title(), "patcher snapshots");
    EXPECT_EQ(object_attr_getobj(list(), sym("refobject")), p());
    EXPECT_EQ(object_attr_getobj(list(), sym("owner")), window_);
    EXPECT_EQ(selected(), -1);
    for (const char *c : {"snapshotwindowrestore", "snapshotwindowsnapshot", "snapshotwindowdeletesnapshot",
                          "snapshotwindoweditsnapshot", "exportallsnapshots"})
        EXPECT_EQ(enabled(c), 0) << c << " with nothing selected and no snapshot";
    EXPECT_EQ(enabled("snapshotwindowaddsnapshot"), 1);

    add(1);
    EXPECT_EQ(ask(p(), "getnumsnapshots"), 1);
    EXPECT_EQ(selected(), ask(p(), "getcurrentsnapshot")) << "the new snapshot is selected";
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(enabled("snapshotwindowrestore"), 1);
    EXPECT_EQ(enabled("exportallsnapshots"), 1);
    // Made in the snapshot-command context: the controller holds the step,
    // and the window's undo offers it.
    EXPECT_EQ(jpatchercontroller_topundocategory(controller()), sym("snapshotlist"));
    EXPECT_EQ(enabled("undo"), 1);
    EXPECT_EQ(run("undo"), KIV_ERR_NONE);
    EXPECT_EQ(ask(p(), "getnumsnapshots"), 0);
    EXPECT_EQ(enabled("redo"), 1);
    EXPECT_EQ(run("redo"), KIV_ERR_NONE);
    EXPECT_EQ(ask(p(), "getnumsnapshots"), 1);

    // An edit of the patcher that is not a snapshot's: the window's undo
    // is off though the patcher can undo.
    t_atom target, rect[4];
    atom_setobj(&target, jpatcher_get_firstobject(p()));
    for (int i = 0; i < 4; ++i)
        atom_setfloat(rect + i, i < 2 ? 30.0 + i : 60.0);
    jpatchercontroller_begintransaction_localized(controller(), sym("Move"));
    jpatchercontroller_setattr(controller(), 1, &target, sym("patching_rect"), -1, 4, rect);
    jpatchercontroller_endtransaction(controller());
    ASSERT_NE(jpatchercontroller_canundo(controller()), 0);
    EXPECT_NE(jpatchercontroller_topundocategory(controller()), sym("snapshotlist"));
    EXPECT_EQ(enabled("undo"), 0);
}

TEST_F(SnapshotWindow, CommandsActOnTheSelectedSnapshot)
{
    add(3);
    ASSERT_EQ(ask(p(), "getnumsnapshots"), 3);
    rename(0, "A");
    rename(1, "B");
    rename(2, "C");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));

    // A selection past the snapshots (the "New..." row) is the last one.
    select(3);
    EXPECT_EQ(selected(), 2);
    select(1);
    EXPECT_EQ(object_attr_getlong(list(), sym("lastselectedrow")), 1);

    // The program's own snapshots cannot be embedded: the list keeps them
    // as they are there.
    const t_atom_long embedded = ask(p(), "getembedsnapshot", 1);
    EXPECT_EQ(run("snapshotwindowtoggleembedsnapshot"), KIV_ERR_NONE);
    if (snapshot_is_desktop())
        EXPECT_EQ(ask(p(), "getembedsnapshot", 1), embedded);
    else
        EXPECT_NE(ask(p(), "getembedsnapshot", 1), embedded);
    EXPECT_EQ(run("snapshotwindowtoggleembedsnapshot"), KIV_ERR_NONE);
    EXPECT_EQ(ask(p(), "getembedsnapshot", 1), embedded);

    EXPECT_EQ(run("snapshotwindoweditsnapshot"), KIV_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(list(), sym("rowtoedit")), 1);
    object_attr_setlong(list(), sym("rowtoedit"), -1);

    // Row 0 dropped below row 2, sent as the list's drop sends it: in a
    // snapshot-command context.
    EXPECT_FALSE(snapshotlist_rename(p(), 7, "X")) << "no such row";
    {
        const long target = snapshotlist_droptarget(0, 3);
        t_atom_long from = 0;
        t_atom a[2];
        atom_setlong(a, from);
        atom_setlong(a + 1, target);
        eventcontext_begin(2, 0, 772, p());
        object_method_typed(p(), sym("movesnapshot"), 2, a, nullptr);
        eventcontext_end();
        drain();
        }
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A"}));

    select(0);
    EXPECT_EQ(run("snapshotwindowdeletesnapshot"), KIV_ERR_NONE);
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(jpatchercontroller_topundocategory(controller()), sym("snapshotlist"));
    EXPECT_EQ(run("undo"), KIV_ERR_NONE);
    EXPECT_EQ(ask(p(), "getnumsnapshots"), 3);
}

TEST_F(SnapshotWindow, EmptyNamesAreRefusedAndChangeNothing)
{
    add(1);
    rename(0, "Verse");
    EXPECT_EQ(jpatchercontroller_topundocategory(controller()), sym("snapshotlist"));
    for (const char *bad : {"", " ", "\t  \n"}) {
        EXPECT_FALSE(snapshotlist_rename(p(), 0, bad)) << "[" << bad << "]";
        EXPECT_EQ(names(), (std::vector<std::string>{"Verse"}));
    }
    EXPECT_FALSE(snapshotlist_rename(p(), 0, nullptr));
    EXPECT_FALSE(snapshotlist_rename(nullptr, 0, "Verse"));
    // The rename is one undoable step.
    EXPECT_EQ(run("undo"), KIV_ERR_NONE);
    EXPECT_NE(names(), (std::vector<std::string>{"Verse"}));
}

TEST_F(SnapshotWindow, RowIconsFollowTheCurrentAndEmbeddedSnapshots)
{
    add(2);
    const t_atom_long current = ask(p(), "getcurrentsnapshot");
    ASSERT_GE(current, 0);
    for (t_atom_long row = 0; row < 2; ++row) {
        int icon = -9, side = -9;
        snapshotlist_rowicons(p(), row, &icon, &side);
        if (row != current)
            EXPECT_EQ(icon, 1) << row;
        else
            EXPECT_EQ(icon, object_attr_getlong(p(), sym("snapshotvalid")) ? 0 : 2) << row;
        const int base = ask(p(), "getembedsnapshot", row) ? 3 : 5;
        EXPECT_EQ(side, base + static_cast<int>(row & 1)) << row;
    }
    int icon = 0, side = 0;
    snapshotlist_rowicons(p(), 2, &icon, &side);
    EXPECT_EQ(icon, -1) << "the New... row has no icons";
    EXPECT_EQ(side, -1);
    snapshotlist_rowicons(nullptr, 0, &icon, &side);
    EXPECT_EQ(icon, -1);
}

TEST_F(SnapshotWindow, WithoutASnapshotObjectEveryCommandFails)
{
    t_object *w = open(nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(snapshotwindow_shown(w), nullptr);
    EXPECT_STREQ(jpatcher_get_title(snapshotwindow_patcher(w))->s_name, "snapshots");
    for (const char *c : {"snapshotwindowrestore", "snapshotwindowsnapshot", "snapshotwindowaddsnapshot",
                          "snapshotwindowdeletesnapshot", "snapshotwindoweditsnapshot",
                          "snapshotwindowtoggleembedsnapshot", "exportallsnapshots", "exportsnapshot",
                          "importsnapshots", "autosavesnapshotenabler", "undo", "redo"}) {
        EXPECT_EQ(object_commandenabled(w, sym(c)), 0) << c;
        t_atom rv;
        if (std::string(c) != "autosavesnapshotenabler" && std::string(c) != "undo" && std::string(c) != "redo") {
            EXPECT_NE(object_handlecommand(w, sym(c), 0, nullptr, &rv), KIV_ERR_NONE) << c;
        }
    }
    EXPECT_EQ(object_commandenabled(w, sym("closesidebar")), 1);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(w, sym("toolbarcommandvisible"), sym("sidebarpatchersnapshots"))), 0);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(window_, sym("toolbarcommandvisible"), sym("sidebarpatchersnapshots"))), 1);
}

TEST_F(SnapshotWindow, DockedInAHolderItShowsTheListOfTheHoldersTabAndSelection)
{
    // Views are made only by a program with a display; registered here
    // for this test alone, in a process of its own.
    in_own_process([&] { docked_in_a_holder(); });
}

void SnapshotWindow::docked_in_a_holder()
{
    patcherview_initclass();
    t_object *app = gensym("kiv")->s_thing;
    ASSERT_NE(app, nullptr) << "the window follows the application's active window";
    t_swholder *holder = new_holder();
    ASSERT_NE(holder, nullptr);
    // The view of the patcher being edited, the holder's current tab.
    t_atom av[2];
    atom_setobj(av, p());
    atom_setsym(av + 1, gensym(""));
    holder->tab = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 2, av));
    ASSERT_NE(holder->tab, nullptr);

    t_object *w = open(nullptr, &holder->ob);
    ASSERT_NE(w, nullptr);
    // The holder is handed a view of the window's patcher, with no window of
    // its own, whose owner is the snapshot window.
    ASSERT_NE(holder->docked, nullptr);
    EXPECT_EQ(object_classname(holder->docked), gensym("patcherview"));
    EXPECT_EQ(patcherview_get_patcher(holder->docked), snapshotwindow_patcher(w));
    EXPECT_EQ(object_attr_getobj(holder->docked, gensym("owner")), w);
    EXPECT_EQ(object_attr_getlong(holder->docked, gensym("viewownswindow")), 0);
    EXPECT_EQ(jpatcher_get_firstview(snapshotwindow_patcher(w)), holder->docked);
    EXPECT_EQ(snapshotwindow_shown(w), nullptr) << "nothing followed yet";

    // The holder's window becomes active: the window follows its tab, where
    // nothing is selected, so it shows the patcher's own list.
    t_object *before = object_attr_getobj(app, gensym("activewindow"));
    object_attr_setobj(app, gensym("activewindow"), &holder->ob);
    EXPECT_EQ(snapshotwindow_shown(w), p());
    EXPECT_STREQ(jpatcher_get_title(snapshotwindow_patcher(w))->s_name, "patcher snapshots");
    EXPECT_EQ(object_attr_getobj(snapshotwindow_listbox(w), gensym("refobject")), p());

    // One box selected whose object takes no snapshots: no list.
    t_atom box;
    atom_setobj(&box, jpatcher_get_firstobject(p()));
    object_attr_setvalueof(holder->tab, gensym("selectedboxes"), 1, &box);
    EXPECT_EQ(snapshotwindow_shown(w), nullptr);
    EXPECT_STREQ(jpatcher_get_title(snapshotwindow_patcher(w))->s_name, "snapshots");
    // A selection changing while a box is dragged is looked at only once
    // the drag ends.
    object_notify(holder->tab, gensym("startdrag"), nullptr);
    object_attr_setvalueof(holder->tab, gensym("selectedboxes"), 0, nullptr);
    EXPECT_EQ(snapshotwindow_shown(w), nullptr);
    object_notify(holder->tab, gensym("enddrag"), nullptr);
    EXPECT_EQ(snapshotwindow_shown(w), p());

    // The patcher-snapshots option off clears it; on again shows it.
    t_atom rv;
    EXPECT_EQ(object_handlecommand(w, gensym("sidebarpatchersnapshots"), 0, nullptr, &rv), KIV_ERR_NONE);
    EXPECT_EQ(snapshotwindow_shown(w), nullptr);
    EXPECT_EQ(object_handlecommand(w, gensym("sidebarpatchersnapshots"), 0, nullptr, &rv), KIV_ERR_NONE);
    EXPECT_TRUE(snapshotwindow_patchersnapshots());
    EXPECT_EQ(snapshotwindow_shown(w), p());

    object_attr_setobj(app, gensym("activewindow"), before);
    // The window and its docked view go with its patcher; the tab and the
    // holder are the test's.
    windows_.pop_back();
    object_free(snapshotwindow_patcher(w));
    drain();
    object_free(holder->tab);
    object_unregister(holder);
    object_free(holder);
}
