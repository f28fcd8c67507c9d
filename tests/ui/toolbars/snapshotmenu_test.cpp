// The snapshot menu box without a display, over a snapshot object that
// answers by table: the menu lists the snapshots and "New...", selects the
// current one, refills when the list changes, restores a chosen snapshot
// and takes a new one named by the object inside a menu event, and asks
// nothing without a snapshot object.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcher.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "tests/support/objects.h"
#include "tests/ui/uitest.h"
#include "ui/toolbars/toolbarsnapshotmenu.h"

namespace {

// Every test runs on one patcher holding a single menu box, with a bare view that makes the box's
// component. Snapshots plays the object behind the menu: it answers questions from its fields and
// writes each request it gets into heard, in order. A test joins the two with attach(), then picks
// items, sends "itemselected" or notifies a list change, and compares the component's items or the
// heard lines.
t_symbol *sym(const char *s) { return gensym(s); }

// A snapshot object: its snapshots by name, the current one, and what it
// was asked to do.
struct Snapshots {
    // Stays first, so that &snapshots->ob and the Snapshots pointer the methods receive are the
    // same address.
    t_object ob;
    std::vector<std::string> *names;
    // An index into names, but it may lie outside them: one test sets 40 to stand for no current
    // snapshot.
    t_atom_long current;
    std::vector<std::string> *heard;
};

t_atom_long snap_count(Snapshots *x) { return static_cast<t_atom_long>(x->names->size()); }
t_atom_long snap_current(Snapshots *x) { return x->current; }
t_symbol *snap_name(Snapshots *x, t_atom_long i)
{
    // The range is checked before the cast to size_t, so a negative or too large index gives an
    // empty name and never reaches the vector.
    return i >= 0 && i < snap_count(x) ? gensym((*x->names)[static_cast<size_t>(i)].c_str()) : gensym("");
}
// The index asked about is built into the name, so the heard line later shows which one the menu
// passed.
t_symbol *snap_propose(Snapshots *, t_atom_long i) { return gensym(("after " + std::to_string(i)).c_str()); }
void snap_update(Snapshots *x) { x->heard->push_back("updatefilesnapshots"); }
void snap_add(Snapshots *x, t_symbol *, long ac, t_atom *av)
{
    // The event context is read during the call itself. Outside an event the " in ..." part is
    // missing, so the expected text also proves that the request came inside one.
    const t_eventcontext *e = eventcontext_get();
    std::string line = "addsnapshot";
    if (ac == 2)
        line += " " + std::to_string(atom_getlong(av)) + " " + atom_getsym(av + 1)->s_name;
    if (e)
        line += " in " + std::to_string(e->kind) + " " + std::to_string(e->variant) + " " + std::to_string(e->value);
    x->heard->push_back(line);
}
void snap_restore(Snapshots *x, t_symbol *, long ac, t_atom *av)
{
    // A request with anything but one argument is noted as "?", and no atom is read.
    x->heard->push_back("restore " + (ac == 1 ? std::to_string(atom_getlong(av)) : std::string("?")));
}
void snap_free(Snapshots *x)
{
    delete x->names;
    delete x->heard;
}

t_kivclass *snapshots_class()
{
    static t_kivclass *c = [] {
        auto b = classbuild<Snapshots>::make<nullptr, snap_free>("snapshotmenu_test_snapshots");
        b.addmethod<snap_count, A_CANT>("getnumsnapshots");
        b.addmethod<snap_current, A_CANT>("getcurrentsnapshot");
        b.addmethod<snap_name, A_CANT>("getsnapshotname");
        b.addmethod<snap_propose, A_CANT>("proposename");
        b.addmethod<snap_update, A_CANT>("updatefilesnapshots");
        b.addmethod<snap_add>("addsnapshot");
        b.addmethod<snap_restore>("restore");
        b.registerclass("nobox");
        return b.klass();
    }();
    return c;
}

class SnapshotMenu : public testing::Test {
protected:
    void SetUp() override
    {
        // The classes must exist before the patcher is made, because its document names the box's
        // class.
        patcherview_initclass();
        toolbarsnapshotmenu_initclass();
        snapshots = static_cast<Snapshots *>(object_alloc(snapshots_class()));
        snapshots->names = new std::vector<std::string>{"Intro", "Verse", "Chorus"};
        snapshots->heard = new std::vector<std::string>();
        snapshots->current = 1;
        // Handing the object to made lets TearDown free it; a test that frees it earlier has to
        // take it out of this list first.
        made.others.push_back(&snapshots->ob);
        patcher = kivtest::ui_patcher(kivtest::ui_document(
            {"{\"box\": {\"kivclass\": \"toolbarsnapshotmenu\", \"id\": \"obj-1\", \"patching_rect\": [10.0, 10.0, "
             "120.0, 22.0]}}"}));
        // A fatal failure here skips the test body but not TearDown, which frees what has been
        // listed so far.
        ASSERT_NE(patcher, nullptr);
        made.patchers.push_back(patcher);
        view = kivtest::ui_bareview(patcher);
        ASSERT_NE(view, nullptr);
        made.views.insert(made.views.begin(), view);
        box = jpatcher_getboxfromid(patcher, sym("obj-1"));
        menu = toolbarsnapshotmenu_of(box);
        ASSERT_NE(menu, nullptr);
    }
    void TearDown() override { made.free(); }

    void attach()
    {
        // The object goes in as an attribute value before "patcherview_vis" is sent, so the box
        // already knows it when the view is announced.
        t_atom a;
        atom_setobj(&a, &snapshots->ob);
        object_attr_setvalueof(jbox_get_object(box), sym("snapshotobject"), 1, &a);
        object_method(jbox_get_object(box), sym("patcherview_vis"), view);
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto &item : toolbarsnapshotmenu_component(menu)->getItems())
            out.push_back(item.text);
        return out;
    }

    // Declared first, so JUCE is started before the other members are made and shut down after
    // they are destroyed.
    juce::ScopedJuceInitialiser_GUI toolkit;
    kivtest::UiObjects made;
    Snapshots *snapshots = nullptr;
    t_object *patcher = nullptr, *view = nullptr, *box = nullptr;
    t_toolbarsnapshotmenu *menu = nullptr;
};

TEST_F(SnapshotMenu, ListsTheSnapshotsAndNewSelectingTheCurrentOne)
{
    ToolbarSnapshotMenuComponent *c = toolbarsnapshotmenu_component(menu);
    ASSERT_NE(c, nullptr) << "the view made its component";
    EXPECT_TRUE(c->getItems().empty()) << "nothing without a snapshot object";
    attach();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Intro", "Verse", "Chorus", "New..."}));
    // "New..." carries -99, which can't be mistaken for a snapshot, as those carry their index
    // from 0 up.
    EXPECT_EQ(c->getItems().back().value, -99);
    EXPECT_EQ(c->getSelected(), 1);
    EXPECT_EQ(c->shownText(), "Verse");
    // The first request heard is for an update of the file snapshots.
    EXPECT_EQ(snapshots->heard->front(), "updatefilesnapshots");

    // The list changes: the menu is filled again.
    snapshots->names->push_back("Bridge");
    snapshots->current = 3;
    // Changing the fields alone tells the menu nothing; it fills again on this notification.
    object_notify(&snapshots->ob, sym("snapshotlistchanged"), nullptr);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Intro", "Verse", "Chorus", "Bridge", "New..."}));
    EXPECT_EQ(c->getSelected(), 3);
    // No current snapshot among them: none selected, the menu's own text.
    snapshots->current = 40;
    object_notify(&snapshots->ob, sym("snapshotlistchanged"), nullptr);
    // 40 is outside the indexes 0 to 3, so the selection becomes -1 and the shown text is empty.
    EXPECT_EQ(c->getSelected(), -1);
    EXPECT_EQ(c->shownText(), "");
}

TEST_F(SnapshotMenu, ChoosingRestoresOrTakesANewSnapshotInAMenuEvent)
{
    attach();
    ToolbarSnapshotMenuComponent *c = toolbarsnapshotmenu_component(menu);
    snapshots->heard->clear();
    // menuChosen counts items from 1, and 0 means that nothing was picked, so item 3 is the
    // snapshot with value 2.
    c->menuChosen(3, nullptr);  // the third item: "Chorus", value 2
    c->menuChosen(4, nullptr);  // "New..."
    c->menuChosen(0, nullptr);  // no choice
    c->menuChosen(99, nullptr);  // no such item
    // The new snapshot goes to index 3, after the existing 0 to 2, and its name was proposed for
    // index 1, the current one. The last three numbers are the kind, variant and value of the
    // event context. The picks of 0 and 99 add no line.
    EXPECT_EQ(*snapshots->heard, (std::vector<std::string>{"restore 2", "addsnapshot 3 after 1 in 2 0 772"}));

    // Without a snapshot object a choice asks nothing.
    snapshots->heard->clear();
    object_method(jbox_get_object(box), sym("itemselected"), reinterpret_cast<void *>(1));
    // The same message is first shown to work with the object attached; otherwise the silence
    // checked below would prove nothing.
    EXPECT_EQ(snapshots->heard->size(), 1u);
    t_atom none;
    atom_setobj(&none, nullptr);
    object_attr_setvalueof(jbox_get_object(box), sym("snapshotobject"), 1, &none);
    // Cleared again after detaching, so only what the choice itself causes is counted.
    snapshots->heard->clear();
    object_method(jbox_get_object(box), sym("itemselected"), reinterpret_cast<void *>(1));
    EXPECT_TRUE(snapshots->heard->empty());
}

TEST_F(SnapshotMenu, ASnapshotObjectThatGoesIsForgotten)
{
    attach();
    // The order matters: the object leaves the list before it is freed, so TearDown doesn't free
    // it a second time.
    made.others.clear();
    object_free(&snapshots->ob);
    snapshots = nullptr;
    EXPECT_EQ(object_attr_getobj(jbox_get_object(box), sym("snapshotobject")), nullptr);
    // Nothing is asked of it any more.
    object_method(jbox_get_object(box), sym("itemselected"), reinterpret_cast<void *>(1));
    // These last calls have no expectation; the test passes if neither reaches the freed object
    // and crashes.
    toolbarsnapshotmenu_fillmenu(menu);
}

TEST_F(SnapshotMenu, AtMostTenThousandSnapshotsAreListed)
{
    snapshots->names->assign(10050, "s");
    attach();
    ToolbarSnapshotMenuComponent *c = toolbarsnapshotmenu_component(menu);
    // Of the 10050 names 10000 are listed, and "New..." makes 10001. The last snapshot is
    // therefore at position 9999 with value 9999, and "New..." follows at 10000.
    ASSERT_EQ(c->getItems().size(), 10001u);
    EXPECT_EQ(c->getItems().back().text, "New...");
    EXPECT_EQ(c->getItems()[9999].value, 9999);
}

}  // namespace
