// Box groups on the canvas: a click on a grouped box selects the group and
// its frame shows handles in the background's contrasting colour; a
// double-click picks one box out; locking takes the frames off. And the
// view's edit commands: who enables them, and that nothing runs inside an
// open transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kiv/eventcontext.h"
#include "kiv/jboxgroup.h"
#include "kiv/jmenu.h"
#include "kiv/path.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/sysmem.h"
#include "tests/ui/canvas/boxgesture.h"
#include "ui/canvas/BoxGroupComponent.h"
#include "ui/canvas/BoxSizingComponent.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/jmenubar.h"
#include "ui/view/patcherview.h"

namespace {

using kivtest::gbox;

class CanvasGroups : public kivtest::BoxGestureTest {
protected:
    void SetUp() override
    {
        BoxGestureTest::SetUp();
        kivtest::gesturebox_class();
    }
    PatcherComponent *openGrouped(const std::string &groups)
    {
        p = patcher({gbox("obj-1", 40, 40), gbox("obj-2", 140, 40), gbox("obj-3", 40, 140), gbox("obj-4", 240, 140)},
                    "\"rect\": [100, 100, 640, 480], \"boxgroups\": " + groups);
        v = bareview(p);
        c = canvas(v);
        if (v)
            object_attr_setlong(v, gensym("locked"), 0);
        return c;
    }
    // The frames on the canvas, in whichever layer each is.
    std::vector<BoxGroupComponent *> frames() const
    {
        std::vector<BoxGroupComponent *> out;
        for (juce::Component *layer : {c->getHideWhenDraggingLayer(), c->getToolsLayer()})
            for (juce::Component *child : layer->getChildren())
                if (auto *f = dynamic_cast<BoxGroupComponent *>(child))
                    out.push_back(f);
        return out;
    }
    void click(const char *id, int clicks = 1)
    {
        const t_rect r = rect_of(id);
        press(comp(id), HitBoxContent, r.x + 5, r.y + 5, {}, 0, true, false, clicks);
        release(comp(id), r.x + 5, r.y + 5);
        if (clicks == 2)
            c->mouseDoubleClick(at(comp(id), r.x + 5, r.y + 5, {}, 2), comp(id));
    }
    std::vector<std::string> selectedIds() const
    {
        std::vector<std::string> out;
        for (t_object *b : selected())
            out.push_back(jbox_get_id(b)->s_name);
        std::sort(out.begin(), out.end());
        return out;
    }
    long enabled(const char *command) { return patcherview_commandenabled(v, gensym(command)); }
};

TEST_F(CanvasGroups, AClickSelectsTheGroupAndItsFrameShowsHandles)
{
    ASSERT_NE(openGrouped(R"([ { "boxes" : [ "obj-1", "obj-2", "obj-3" ] } ])"), nullptr);
    ASSERT_EQ(frames().size(), 1u);
    BoxGroupComponent *frame = frames().front();
    EXPECT_FALSE(frame->isGroupSelected());
    EXPECT_EQ(frame->getFrameColour().getAlpha(), juce::uint8(64)) << "a quarter opaque unselected";
    // The frame lies around the span of the three boxes.
    auto pixels = [&](const char *id) {
        const t_rect r = rect_of(id);
        return juce::Rectangle<int>(c->getZoomController()->canvasToContent(r.x, r.y),
                                    c->getZoomController()->canvasToContent(r.x + r.width, r.y + r.height));
    };
    const juce::Rectangle<int> around = pixels("obj-1").getUnion(pixels("obj-2")).getUnion(pixels("obj-3"));
    EXPECT_TRUE(frame->getBounds().contains(around));
    EXPECT_FALSE(frame->getBounds().intersects(pixels("obj-4")));

    click("obj-2");
    EXPECT_EQ(selectedIds(), (std::vector<std::string>{"obj-1", "obj-2", "obj-3"}));
    EXPECT_TRUE(frame->isGroupSelected());
    EXPECT_TRUE(frame->areHandlesShown());
    EXPECT_EQ(frame->getParentComponent(), c->getHideWhenDraggingLayer());
    const juce::Colour colour = frame->getFrameColour();
    EXPECT_EQ(colour.getAlpha(), juce::uint8(191));
    EXPECT_LT(colour.getBrightness(), 0.5f) << "dark on the white editing background";
    EXPECT_EQ(c->getNumSizingHandles(), 0) << "the frame sizes the group, not each box";
    // The frame and its handles, for a look: dark pixels at the handle of
    // the bottom-right corner.
    const juce::Image picture = drawn(c, frame->getBounds());
    keep(picture, "group_frame_selected");
    const juce::Point<int> corner = frame->getLocalBounds().getBottomRight() - juce::Point<int>(7, 7);
    EXPECT_LT(picture.getPixelAt(corner.x, corner.y).getBrightness(), 0.6f);

    // A double-click picks the box out: it alone is selected, with its own
    // handles, and the frame hides its handles.
    click("obj-3", 2);
    EXPECT_EQ(selectedIds(), (std::vector<std::string>{"obj-3"}));
    EXPECT_EQ(c->getGroupIndividualSelection(), comp("obj-3"));
    EXPECT_GT(c->getNumSizingHandles(), 0);
    // The next click on a box of that group moves the individual selection.
    click("obj-1");
    EXPECT_EQ(selectedIds(), (std::vector<std::string>{"obj-1"}));

    // A box in no group is selected alone, and the frame turns faint.
    c->setGroupIndividualSelection(nullptr);
    click("obj-4");
    EXPECT_EQ(selectedIds(), (std::vector<std::string>{"obj-4"}));
    EXPECT_FALSE(frame->isGroupSelected());
    EXPECT_FALSE(frame->areHandlesShown());
    EXPECT_EQ(frame->getParentComponent(), c->getToolsLayer());
}

// Dragging the selected group's bottom-right handle spaces the boxes out
// (their sizes kept); with Command it scales them and their font sizes
// too. Each drag is one undo step; a press that never moves opens none. A
// box of zero width or height keeps finite sides.
TEST_F(CanvasGroups, TheFrameHandleSpacesOrScalesTheGroupInOneStep)
{
    p = patcher({gbox("obj-1", 40, 40), gbox("obj-2", 140, 40), gbox("obj-3", 40, 140, 0, 40)},
                "\"rect\": [100, 100, 640, 480], \"boxgroups\": [ [\"obj-1\", \"obj-2\", \"obj-3\"] ]");
    v = bareview(p);
    c = canvas(v);
    ASSERT_NE(c, nullptr);
    object_attr_setlong(v, gensym("locked"), 0);
    click("obj-1");
    ASSERT_EQ(frames().size(), 1u);
    BoxGroupComponent *frame = frames().front();
    ASSERT_TRUE(frame->areHandlesShown());
    const t_rect span = frame->getSpan();
    // The bottom-right handle's middle, in the frame's pixels.
    const juce::Point<float> handle(static_cast<float>(span.width + BoxScalingComponent::kMargin) - 0.5f,
                                    static_cast<float>(span.height + BoxScalingComponent::kMargin) - 0.5f);
    ASSERT_EQ(frame->sizingModeForPosition(static_cast<int>(handle.x), static_cast<int>(handle.y)), 4);
    auto event = [&](juce::Point<float> at, juce::ModifierKeys mods, bool dragged) {
        juce::ModifierKeys::currentModifiers = mods;
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                mods.withFlags(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                frame, frame, now, handle, now, 1, dragged);
    };
    auto dragBy = [&](float dx, float dy, juce::ModifierKeys mods) {
        frame->mouseDown(event(handle, mods, false));
        for (int i = 1; i <= 3; ++i)
            frame->mouseDrag(event(handle + juce::Point<float>(dx * i / 3, dy * i / 3), mods, true));
        frame->mouseUp(event(handle + juce::Point<float>(dx, dy), mods, true));
    };
    const long before = jpatchercontroller_canundo(c->getController()) ? 1 : 0;
    // A press without a move changes nothing and opens no step.
    dragBy(0, 0, {});
    EXPECT_EQ(undo_name().empty() ? 0 : 1, before);
    const t_rect a0 = rect_of("obj-1"), b0 = rect_of("obj-2");
    const double font0 = jbox_get_fontsize(box(p, "obj-2"));
    dragBy(60, 30, {});
    const t_rect b1 = rect_of("obj-2");
    EXPECT_DOUBLE_EQ(rect_of("obj-1").x, a0.x) << "the top-left box stays";
    EXPECT_GT(b1.x, b0.x) << "spaced out to the right";
    EXPECT_DOUBLE_EQ(b1.width, b0.width) << "spacing keeps sizes";
    EXPECT_FALSE(undo_name().empty());
    jpatchercontroller_undo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("obj-2").x, b0.x) << "one step undoes the whole drag";
    jpatchercontroller_redo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("obj-2").x, b1.x);
    jpatchercontroller_undo(c->getController());

    dragBy(60, 30, command());
    const t_rect b2 = rect_of("obj-2");
    EXPECT_GT(b2.width, b0.width) << "Command scales sizes";
    EXPECT_GE(jbox_get_fontsize(box(p, "obj-2")), font0);
    for (const char *id : {"obj-1", "obj-2", "obj-3"}) {
        const t_rect r = rect_of(id);
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height))
            << id;
    }
    EXPECT_DOUBLE_EQ(rect_of("obj-3").width, 0) << "a zero side stays zero";
    jpatchercontroller_undo(c->getController());
    EXPECT_DOUBLE_EQ(rect_of("obj-2").width, b0.width);
    EXPECT_DOUBLE_EQ(jbox_get_fontsize(box(p, "obj-2")), font0);
}

// Locking takes the frames off the canvas; unlocking shows them again.
TEST_F(CanvasGroups, LockingTakesTheFramesOffAndUnlockingShowsThem)
{
    ASSERT_NE(openGrouped(R"([ [ "obj-1", "obj-2" ], [ "obj-3", "obj-4" ] ])"), nullptr);
    ASSERT_EQ(frames().size(), 2u);
    object_attr_setlong(v, gensym("locked"), 1);
    EXPECT_EQ(frames().size(), 0u);
    object_attr_setlong(v, gensym("locked"), 0);
    ASSERT_EQ(frames().size(), 2u);
    for (BoxGroupComponent *f : frames())
        EXPECT_TRUE(f->isVisible());
}

// Deleting grouped boxes from the canvas leaves a group of fewer than two
// boxes dissolved, its frame gone; undo brings both back.
TEST_F(CanvasGroups, DeletingBoxesDissolvesTheirGroupAndUndoBringsItBack)
{
    ASSERT_NE(openGrouped(R"([ [ "obj-1", "obj-2" ] ])"), nullptr);
    click("obj-1");
    ASSERT_EQ(selectedIds().size(), 2u);
    c->getBoxSelection().setSelectedComponents({comp("obj-1")});
    c->deleteSelection();
    EXPECT_EQ(jboxgroup_count(p), 0);
    EXPECT_EQ(frames().size(), 0u);
    // The view's notifications no longer reach the group that went.
    select(v, {box(p, "obj-2")});
    object_attr_setlong(v, gensym("locked"), 1);
    object_attr_setlong(v, gensym("locked"), 0);
    jpatchercontroller_undo(c->getController());
    EXPECT_EQ(jboxgroup_count(p), 1);
    EXPECT_EQ(jboxgroup_boxisgrouped(box(p, "obj-1")), 1);
}

// The edit commands' enablement: a locked view without a focused box
// offers none of them even with boxes selected; an unlocked one offers
// them by the selection; boxes of two classes cannot be transformed.
TEST_F(CanvasGroups, EditCommandsFollowTheLockAndTheSelection)
{
    p = patcher({gbox("obj-1", 40, 40), kivtest::ui_box("obj-2", "t b", 140, 40)}, "\"rect\": [100, 100, 640, 480]");
    v = bareview(p);
    c = canvas(v);
    ASSERT_NE(c, nullptr);
    object_attr_setlong(v, gensym("locked"), 0);
    struct Row {
        const char *command;
        long none, one, two;
    };
    // With nothing, one box, then two of different classes selected.
    const Row rows[] = {{"copy", 0, 1, 1},  {"cut", 0, 1, 1},       {"copycompressed", 0, 1, 1},
                        {"clr", 0, 1, 1},   {"dup", 0, 1, 1},       {"transform_object", 0, 1, 0},
                        {"nosuchcommand", 0, 0, 0}};
    for (const Row &r : rows)
        EXPECT_EQ(enabled(r.command), r.none) << r.command << " with nothing selected";
    select(v, {box(p, "obj-1")});
    for (const Row &r : rows)
        EXPECT_EQ(enabled(r.command), r.one) << r.command << " with one box";
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    for (const Row &r : rows)
        EXPECT_EQ(enabled(r.command), r.two) << r.command << " with two classes";
    object_attr_setlong(v, gensym("locked"), 1);
    select(v, {box(p, "obj-1"), box(p, "obj-2")});
    for (const char *command : {"copy", "cut", "paste"})
        EXPECT_EQ(enabled(command), 0) << command << " locked";
}

// The selection summary is made once per interface event: the next event
// sees a changed selection even when it is given the last one's pooled
// record, and a menu's update asks the canvas once for all its items.
TEST_F(CanvasGroups, EachEventSeesTheSelectionAsItIsThen)
{
    ASSERT_NE(openGrouped("[]"), nullptr);
    auto in_event = [&](const char *command) {
        eventcontext_begin(EVENTCONTEXT_KIND_UI, 0, 0, nullptr);
        const long answer = enabled(command);
        eventcontext_end();
        return answer;
    };
    EXPECT_EQ(in_event("cut"), 0);
    select(v, {box(p, "obj-1")});
    EXPECT_EQ(in_event("cut"), 1);
    select(v, {});
    EXPECT_EQ(in_event("copy"), 0);
}

// Edit (Ctrl+E) locks and unlocks the view; Select All selects every box
// of an unlocked view and is off in a locked one.
TEST_F(CanvasGroups, EditTogglesTheLockAndSelectAllTakesEveryBox)
{
    ASSERT_NE(open({gbox("obj-1", 40, 40), gbox("obj-2", 140, 40), gbox("obj-3", 40, 140)}), nullptr);
    object_attr_setlong(v, gensym("locked"), 0);
    EXPECT_EQ(enabled("edit"), 1);
    EXPECT_EQ(enabled("selectall"), 1);
    t_atom rv;
    patcherview_docommand(v, gensym("selectall"), 0, nullptr, &rv);
    EXPECT_EQ(selectedIds(), std::vector<std::string>({"obj-1", "obj-2", "obj-3"}));

    patcherview_docommand(v, gensym("edit"), 0, nullptr, &rv);
    EXPECT_EQ(object_attr_getlong(v, gensym("locked")), 1);
    EXPECT_EQ(enabled("edit"), 1) << "a locked view unlocks by the same command";
    EXPECT_EQ(enabled("selectall"), 0);
    patcherview_deselectall(v);
    patcherview_docommand(v, gensym("selectall"), 0, nullptr, &rv);
    EXPECT_TRUE(selectedIds().empty()) << "nothing is selected in a locked view";
    patcherview_docommand(v, gensym("edit"), 0, nullptr, &rv);
    EXPECT_EQ(object_attr_getlong(v, gensym("locked")), 0);
}

// A command sent while a transaction is open does nothing; after it, the
// same command runs (Duplicate makes a box).
TEST_F(CanvasGroups, NoCommandRunsInsideAnOpenTransaction)
{
    ASSERT_NE(open({gbox("obj-1", 40, 40)}), nullptr);
    select(v, {box(p, "obj-1")});
    t_jpatchercontroller *ctl = c->getController();
    jpatchercontroller_begintransaction(ctl, "moving");
    EXPECT_EQ(patcherview_docommand(v, gensym("dup"), 0, nullptr, nullptr), 0);
    EXPECT_EQ(boxes(), 1);
    jpatchercontroller_endtransaction(ctl);
    t_atom rv;
    patcherview_docommand(v, gensym("dup"), 0, nullptr, &rv);
    EXPECT_EQ(boxes(), 2);
    // An unknown command does nothing at all.
    EXPECT_EQ(patcherview_docommand(v, gensym("nosuchcommand"), 0, nullptr, &rv), 0);
    EXPECT_EQ(boxes(), 2);
}

// Which commands a toolbar shows: without command groups every command is
// shown, with the patcher's custom lists too. Unknown commands enable
// nothing; one selected box makes the reference item.
TEST_F(CanvasGroups, ToolbarsShowEveryCommandWithoutGroups)
{
    ASSERT_NE(open({gbox("obj-1", 40, 40)}), nullptr);
    auto visible = [&](const char *command, long custom) {
        return reinterpret_cast<t_atom_long>(
            object_method(v, gensym("toolbarcommandvisible"), gensym(command), reinterpret_cast<void *>(custom)));
    };
    EXPECT_EQ(visible("uitest_nosuchcommand", 0), 1);
    EXPECT_EQ(visible("uitest_nosuchcommand", 1), 1);
    t_atom_long answer = -1;
    object_method(v, gensym("updatecommand"), gensym("uitest_nosuchcommand"), &answer);
    EXPECT_EQ(answer, 0);
    // One selected box names its help in the reference item, enabled.
    select(v, {box(p, "obj-1")});
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(v, gensym("reference_enable"), gensym("reference"))), 1);
}

// The interface's command groups hide commands from toolbars: a command in
// "patchereditor_hidden" is hidden, and shown on a custom toolbar only
// when the patcher's added commands hold it; "default_excluded" leaves a
// command off custom toolbars unless added; the patcher's removed
// commands are off custom toolbars only.
TEST_F(CanvasGroups, ToolbarsHideTheHiddenGroupsCommandsUnlessThePatcherAddsThem)
{
    auto group = [](const char *id, std::vector<const char *> commands) {
        std::vector<t_atom> av(commands.size());
        for (size_t i = 0; i < commands.size(); ++i)
            atom_setsym(&av[i], gensym(commands[i]));
        jcommandgroup_new(gensym(id), static_cast<long>(av.size()), av.data());
    };
    group("patchereditor_hidden", {"uitest_hidden", "uitest_hiddenadded"});
    group("default_excluded", {"uitest_excluded", "uitest_excludedadded"});
    p = patcher({gbox("obj-1", 40, 40)}, "\"rect\": [100, 100, 640, 480], "
                                         "\"toolbaradditions\": [\"uitest_hiddenadded\", \"uitest_excludedadded\"], "
                                         "\"toolbarexclusions\": [\"uitest_removed\"]");
    v = bareview(p);
    ASSERT_NE(v, nullptr);
    auto visible = [&](const char *command, long custom) {
        return reinterpret_cast<t_atom_long>(
            object_method(v, gensym("toolbarcommandvisible"), gensym(command), reinterpret_cast<void *>(custom)));
    };
    struct Case {
        const char *command;
        t_atom_long standard, custom;
    } cases[] = {
        {"uitest_hidden", 0, 0},
        {"uitest_hiddenadded", 0, 1},
        {"uitest_excluded", 1, 0},
        {"uitest_excludedadded", 1, 1},
        {"uitest_removed", 1, 0},
        {"uitest_plain", 1, 1},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(visible(k.command, 0), k.standard) << k.command;
        EXPECT_EQ(visible(k.command, 1), k.custom) << k.command;
    }
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(v, gensym("toolbarcommandvisible"), nullptr, nullptr)), 0)
        << "no command, nothing shown";
    // Empty groups hide nothing, as when the interface defines none.
    group("patchereditor_hidden", {});
    group("default_excluded", {});
    EXPECT_EQ(visible("uitest_hidden", 0), 1);
}

// The Parent submenu: a top-level patcher has one disabled "Parent"; a
// patcher two levels down lists the top patcher first, one above the direct
// parent, then the direct parent at 0, named without brackets.
TEST_F(CanvasGroups, TheParentsMenuListsTheTopPatcherFirstAndTheDirectParentAtZero)
{
    const std::string inner = ", \"patcher\": {\"rect\": [0, 0, 200, 150], \"boxes\": [], \"lines\": []}";
    const std::string middle = ", \"patcher\": {\"rect\": [0, 0, 300, 200], \"boxes\": [" +
                               kivtest::ui_box("obj-2", "p inner", 20, 20, 60, 22, inner) + "], \"lines\": []}";
    p = patcher({kivtest::ui_box("obj-1", "p middle", 20, 20, 60, 22, middle)});
    ASSERT_NE(p, nullptr);
    object_attr_setsym(p, gensym("title"), gensym("[top]"));
    long index = 0;
    auto *mid = static_cast<t_object *>(object_subpatcher(jbox_get_object(box(p, "obj-1")), &index, nullptr));
    ASSERT_NE(mid, nullptr);
    index = 0;
    auto *low = static_cast<t_object *>(
        object_subpatcher(jbox_get_object(jpatcher_getboxfromid(mid, gensym("obj-2"))), &index, nullptr));
    ASSERT_NE(low, nullptr);

    // Any command of the shipped interface carries the items.
    jmenu_init();
    short folder = 0;
    if (!jcommand_lookup(gensym("dup")) && path_sysnameinpath("interfaces", &folder) == 0)
        jmenu_interface_fromfile("kivinterface.json", folder);
    t_jcommand *command = jcommand_lookup(gensym("dup"));
    ASSERT_NE(command, nullptr);
    struct Item {
        std::string text;
        t_ptr_int value;
        long enabled;
    };
    auto list = [&](t_object *patcher) {
        t_jmenu *menu = jmenu_new(gensym("uitest_parentsmenu"), gensym("Parents"), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
        t_object *view = bareview(patcher);
        object_method(view, gensym("listparents"), menu, command);
        std::vector<Item> items;
        for (t_jmenuitem *item : *menu->items) {
            char text[512] = "";
            sysmenu_gettext(menu->native, item->position, text);
            items.push_back({text, reinterpret_cast<t_ptr_int>(item->data), item->enabled});
        }
        jmenu_clearenums(menu, command);
        return items;
    };
    const std::vector<Item> top = list(p);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].text, "Parent");
    EXPECT_EQ(top[0].enabled, 0);
    const std::vector<Item> deep = list(low);
    ASSERT_EQ(deep.size(), 2u);
    EXPECT_EQ(deep[0].text, "top");
    EXPECT_EQ(deep[0].value, 1);
    EXPECT_EQ(deep[1].value, 0) << "the direct parent";
    EXPECT_EQ(deep[1].text, "middle") << "named by its box";
}

}  // namespace
