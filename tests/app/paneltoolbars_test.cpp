// The toolbars of the parameter windows as the shipped interface file
// defines them: each window's toolbar group names its toolbar, every item
// of it but its controls is a command with a label and an icon the program finds, sent to
// the window ("owner"), and the windows answer every command of their
// toolbar.
#include <gtest/gtest.h>

#include <algorithm>

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/panels/bankswindow.h"
#include "app/panels/snapshotwindow.h"
#include "kiv/atom.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "patcher/parameters/paramhub_internal.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/jmenubar.h"
#include "tests/patcher/mapping_testutil.h"
#include "tests/shell/menus/menutest.h"
#include "tests/support/console_sink.h"

namespace {

using namespace kivtest;

struct Group {
    const char *id;
    std::vector<std::string> commands;  // the bottom toolbar's items, "--" for a gap, "-" for a stretch
    std::vector<std::string> controls = {};  // items that are controls of their own, not commands
};

const std::vector<Group> kGroups = {
    {"parameterwindow",
     {"snapshotpatcher", "restorepatchersnapshot", "--", "backtodefault", "-", "sidebarsearchbar"},
     {"sidebarsearchbar"}},
    {"parameterbankswindow", {"addbank", "removebank", "--", "undo", "redo"}},
    {"mappings",
     {"removemap", "removeallmaps", "--", "undo", "redo", "--", "savemappings", "loadmappings"}},
    {"mappings_notitle",
     {"removemap", "removeallmaps", "--", "undo", "redo", "--", "savemappings", "loadmappings"}},
    {"snapshots",
     {"snapshotwindowrestore", "snapshotwindowsnapshot", "snapshotwindowaddsnapshot", "snapshotwindowdeletesnapshot",
      "--", "snapshotwindowtoggleembedsnapshot", "--", "undo", "redo"}},
};

class PanelToolbars : public testing::Test {
protected:
    void SetUp() override
    {
        reset_menus();
        short folder = 0;
        ASSERT_EQ(path_sysnameinpath("interfaces", &folder), 0);
        ASSERT_EQ(jmenu_interface_fromfile("kivinterface.json", folder), 0);
        char native[KIV_PATH_CHARS] = "";
        ASSERT_EQ(path_toabsolutesystempath(folder, "", native), 0);
        icons_ = std::string(native) + "/toolbaricons";
    }
    void TearDown() override { reset_menus(); }

    static std::vector<std::string> items_of(t_jtoolbar *bar)
    {
        std::vector<std::string> out;
        for (t_jtoolbaritem *item : bar->items)
            out.push_back(jtoolbaritem_getname(item)->s_name);
        return out;
    }
    // The commands of the toolbar of the group, gaps left out.
    static std::vector<t_symbol *> commands_of(const char *group)
    {
        std::vector<t_symbol *> out;
        t_jtoolbargroup *g = jtoolbargroup_lookup(gensym(group));
        t_jtoolbar *bar = g && g->toolbar ? jtoolbar_lookup(g->toolbar) : nullptr;
        for (t_jtoolbaritem *item : bar ? bar->items : std::vector<t_jtoolbaritem *>{})
            if (item->command)
                out.push_back(jtoolbaritem_getname(item));
        return out;
    }

    ConsoleSink console_;
    std::string icons_;
};

}  // namespace

TEST_F(PanelToolbars, EachWindowsGroupNamesItsToolbarOfLabelledCommandsForTheWindow)
{
    for (const Group &group : kGroups) {
        SCOPED_TRACE(group.id);
        t_jtoolbargroup *g = jtoolbargroup_lookup(gensym(group.id));
        ASSERT_NE(g, nullptr);
        ASSERT_NE(g->toolbar, nullptr) << "the window's toolbar is at its bottom";
        t_jtoolbar *bar = jtoolbar_lookup(g->toolbar);
        ASSERT_NE(bar, nullptr) << g->toolbar->s_name;
        EXPECT_EQ(items_of(bar), group.commands);
        for (t_jtoolbaritem *item : bar->items) {
            const std::string name = jtoolbaritem_getname(item)->s_name;
            if (name == "--" || name == "-" ||
                std::find(group.controls.begin(), group.controls.end(), name) != group.controls.end())
                continue;
            SCOPED_TRACE(name);
            ASSERT_NE(item->command, nullptr) << "a command of the interface file";
            EXPECT_NE(std::string(item->command->label ? item->command->label->s_name : ""), "");
            EXPECT_EQ(item->command->target, gensym("owner"));
            // An icon named is shipped in the toolbar icons' folder beside
            // the interface file, which the program's search path holds.
            if (t_symbol *icon = item->command->icon; icon && *icon->s_name) {
                EXPECT_TRUE(std::filesystem::is_regular_file(icons_ + "/" + icon->s_name)) << icon->s_name;
            }
        }
    }
    // The banks window's own commands have icons of their own.
    for (const char *name : {"addbank", "removebank"}) {
        t_jcommand *c = jcommand_lookup(gensym(name));
        ASSERT_NE(c, nullptr) << name;
        EXPECT_NE(c->icon, nullptr) << name;
    }
}

TEST_F(PanelToolbars, TheBanksAndSnapshotWindowsAnswerEveryCommandOfTheirToolbars)
{
    juce::ScopedJuceInitialiser_GUI toolkit;
    paramdial_class("ptdial");
    Patcher patcher;
    ASSERT_NE(mapping_dial(patcher.get(), "ptdial", "gain", 0, 1), nullptr);
    t_param_hub *hub = parameter_get_hub_for_patcher(patcher.get(), 1);
    ASSERT_NE(hub, nullptr);
    object_method(&hub->ob, gensym("gather"));

    t_object *banks = bankswindow_make(&hub->ob);
    ASSERT_NE(banks, nullptr);
    t_atom av[2];
    atom_setobj(av, patcher.get());
    atom_setobj(av + 1, nullptr);
    auto *snapshots = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("snapshotwindow"), 2, av));
    ASSERT_NE(snapshots, nullptr);

    const std::pair<const char *, t_object *> windows[] = {{"parameterbankswindow", banks}, {"snapshots", snapshots}};
    for (const auto &[group, window] : windows) {
        const std::vector<t_symbol *> commands = commands_of(group);
        EXPECT_FALSE(commands.empty()) << group;
        for (t_symbol *command : commands) {
            method m = nullptr;
            EXPECT_EQ(object_getcommand(window, command, &m), 0) << group << ": " << command->s_name;
            EXPECT_NE(m, nullptr) << group << ": " << command->s_name;
        }
    }
    object_free(banks);
    // The snapshot window goes with its patcher.
    object_free(snapshotwindow_patcher(snapshots));
    sysqelem_dequeue();
    sched_dequeue();
}
