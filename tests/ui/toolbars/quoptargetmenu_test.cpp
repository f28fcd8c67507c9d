// The toolbar's menu of remote targets in a patcher window: it follows the
// export patcher the view shows, lists its targets (a prompt first while
// none is synced, separators where the list has them, entries without an
// id or a label left out), shows the synced one as it changes, sends the
// chosen one back by its place in the list and its id, and is built again
// when the list or the export patcher changes.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <utility>
#include <vector>

#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "tests/ui/toolbars/controlitems.h"
#include "tests/ui/toolbars/quopdouble.h"
#include "ui/toolbars/toolbarcontrols.h"

namespace {

using kivtest::Quop;
using kivtest::quop_new;
using kivtest::serve_until;
using kivtest::ShownFrame;

t_symbol *S(const char *s) { return gensym(s); }

class TargetMenu : public kivtest::ControlItemsTest {
protected:
    void SetUp() override
    {
        ControlItemsTest::SetUp();
        if (!session)
            return;
        viewzoommenu_initclass();
        define_items({{"tbq_targets", "quoptargetmenu"}}, 160);
    }
};

// The items' texts, a separator as "--".
std::vector<std::string> texts(const ToolbarQuopTargetMenuComponent &c)
{
    std::vector<std::string> out;
    for (const BasicMenu::Item &i : c.getItems())
        out.push_back(i.separator ? "--" : i.text);
    return out;
}

using Targets = std::vector<std::pair<std::string, std::string>>;

TEST_F(TargetMenu, ItListsTheExportPatchersTargetsAndSendsTheChosenOne)
{
    ShownFrame s = show_items();
    ASSERT_NE(s.frame, nullptr);
    auto *c = control<ToolbarQuopTargetMenuComponent>(s, "tbq_targets");
    ASSERT_NE(c, nullptr);
    // Without an export patcher there is nothing to list or send.
    c->initialize();
    EXPECT_TRUE(c->getItems().empty());
    object_method(c->ToolbarControlComponent::control, S("setitem"), reinterpret_cast<void *>(0));

    struct Case {
        const char *what;
        Targets targets;
        long synced;
        std::vector<std::string> items;
        std::string shown;
        int choose;         // the item chosen
        long index;         // what it sends: the target's place, -1 nothing
        const char *id;
    };
    const Case cases[] = {
        {"none synced", {{"t1", "target 1"}, {"t2", "target 2"}}, -1,
         {"Sync to Remote", "target 1", "target 2"}, "Sync to Remote", 2, 1, "t2"},
        {"the prompt", {{"t1", "target 1"}, {"t2", "target 2"}}, -1,
         {"Sync to Remote", "target 1", "target 2"}, "Sync to Remote", 0, -1, ""},
        {"one synced", {{"t1", "target 1"}, {"t2", "target 2"}}, 1, {"target 1", "target 2"}, "target 2", 0, 0, "t1"},
        {"no targets", {}, -1, {"No Remotes to Sync"}, "No Remotes to Sync", 0, -1, ""},
        // Separators stand in the list; an entry without an id, or without
        // a label, has no item, and the targets after it keep their places.
        {"gaps", {{"a", "Alpha"}, {"###separator###", ""}, {"", "No id"}, {"c", ""}, {"d", "Delta"}}, 4,
         {"Alpha", "--", "Delta"}, "Delta", 0, 0, "a"},
        {"after a gap", {{"a", "Alpha"}, {"", "No id"}, {"d", "Delta"}}, -1,
         {"Sync to Remote", "Alpha", "Delta"}, "Sync to Remote", 2, 2, "d"},
    };
    for (const Case &k : cases) {
        Quop *quop = quop_new(k.targets, k.synced);
        object_attr_setobj(s.view, S("owner"), &quop->ob);
        EXPECT_EQ(texts(*c), k.items) << k.what;
        EXPECT_EQ(c->shownText(), k.shown) << k.what;
        c->menuChosen(k.choose + 1, nullptr);
        if (k.index < 0) {
            EXPECT_TRUE(quop->chosen->empty()) << k.what;
        } else {
            ASSERT_EQ(quop->chosen->size(), 1u) << k.what;
            EXPECT_EQ(quop->chosen->front(), std::make_pair(k.index, std::string(k.id))) << k.what;
        }
        object_attr_setobj(s.view, S("owner"), nullptr);
        EXPECT_TRUE(c->getItems().empty()) << k.what << ": the old patcher's targets stay";
        object_free(quop);
    }
    object_free(s.patcher);
}

// The synced target shows as the export patcher syncs another, the list is
// taken again when the patcher says it changed, and a patcher of another
// class is not followed.
TEST_F(TargetMenu, ItFollowsTheSyncedTargetAndTheListAsTheyChange)
{
    ShownFrame s = show_items();
    ASSERT_NE(s.frame, nullptr);
    auto *c = control<ToolbarQuopTargetMenuComponent>(s, "tbq_targets");
    ASSERT_NE(c, nullptr);
    Quop *quop = quop_new({{"t1", "target 1"}, {"t2", "target 2"}}, -1);
    object_attr_setobj(s.view, S("owner"), &quop->ob);
    ASSERT_EQ(c->shownText(), "Sync to Remote");
    object_attr_setlong(quop, S("remotetarget"), 1);
    EXPECT_EQ(c->shownText(), "target 2") << "the prompt stays first: the target's item is after it";
    object_attr_setlong(quop, S("remotetarget"), -1);
    EXPECT_EQ(c->shownText(), "target 2") << "no synced target leaves the choice shown";

    const long menus = quop->menus;
    *quop->targets = {{"t3", "target 3"}};
    object_notify(quop, S("remotelist"), nullptr);
    EXPECT_EQ(quop->menus, menus + 1);
    EXPECT_EQ(texts(*c), (std::vector<std::string>{"Sync to Remote", "target 3"}));
    c->menuChosen(2, nullptr);
    ASSERT_EQ(quop->chosen->size(), 1u);
    EXPECT_EQ(quop->chosen->back(), std::make_pair(0L, std::string("t3")));

    // Painting shows the choice without asking for the list again.
    const juce::Image shown = snapshot(*c);
    EXPECT_EQ(quop->menus, menus + 1);
    bool inked = false;
    for (int x = 8; x < shown.getWidth() && !inked; x++)
        for (int y = 0; y < shown.getHeight() && !inked; y++)
            inked = shown.getPixelAt(x, y) != shown.getPixelAt(1, 1);
    EXPECT_TRUE(inked) << "no text drawn";
    kivtest::save_png(shown.rescaled(shown.getWidth() * 3, shown.getHeight() * 3), "kiv_toolbar_targetmenu");

    t_object *other = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
    ASSERT_NE(other, nullptr);
    object_attr_setobj(s.view, S("owner"), other);
    EXPECT_TRUE(c->getItems().empty());
    object_notify(quop, S("remotelist"), nullptr);
    EXPECT_TRUE(c->getItems().empty()) << "a patcher no longer followed";
    object_attr_setobj(s.view, S("owner"), nullptr);
    object_free(other);
    object_free(s.patcher);
    object_free(quop);
}

}  // namespace
