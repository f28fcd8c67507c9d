// The menu layer's three costs that a user waits for (absolute targets: no
// peer reads this file format):
// - reading an interface file of 1,000 commands and 100 menus at start-up
//   (target under 50 ms);
// - converting a 200-item menu when it opens (getMenuForIndex: the front
//   window's rules, every receiver asked "updatecommand", the toolkit menu
//   built; target under 2 ms);
// - listing 1,000 snippet files, each read to learn its type (target under
//   300 ms).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/menus/enumlists.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/kivmenumodel.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/path.h"

namespace {

// A fresh folder under the system's temporary folder, removed with all it
// holds when it goes.
class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "menubench.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the writable buffer
        // that data() gives. When it fails, root_ stays empty.
        if (mkdtemp(pattern.data()))
            root_ = std::filesystem::canonical(pattern).string();
    }
    ~Folder()
    {
        std::error_code ignored;
        // An empty root_ means that no folder was made, so there is nothing to remove. The
        // overload with an error code reports failure without throwing, which a destructor must
        // not do.
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    const std::string &root() const { return root_; }
    void make(const std::string &relative) const { std::filesystem::create_directories(root_ + "/" + relative); }
    // Creates the file but not the folders on the way to it: a relative path with a folder in it
    // needs make() first, as the snippet bench does for "clippings".
    void write(const std::string &relative, const std::string &text) const
    {
        std::ofstream(root_ + "/" + relative) << text;
    }

private:
    std::string root_;
};

// The menu state lives outside the benches, so each one calls this before it loads its own
// definitions and again when it is done.
void reset()
{
    jmenu_reset_for_tests();
    jmenubar_reset_for_tests();
    enumlists_reset_for_tests();
}

// The id under which the path functions know a folder, which jmenu_interface_fromfile takes in
// place of a path text. The file name that the call also fills in is dropped.
short folder_id(const std::string &pathname)
{
    short path = 0;
    char name[512];
    path_frompathname(pathname.c_str(), &path, name);
    return path;
}

// Commands are shared out evenly by whole division: 1000 commands and 100 menus give 10 each, so
// menu 3 lists cmd30 to cmd39. A remainder would be defined but stand in no menu, and menus must
// not be 0. Every tenth command, from cmd0 on, also carries a shortcut.
std::string interface_text(int commands, int menus, const char *target)
{
    std::string text = R"({"interface": {"commands": [)";
    for (int i = 0; i < commands; ++i) {
        // An entry with the targets used here stays under 100 characters. A much longer target
        // would be cut by snprintf and leave broken JSON.
        char entry[256];
        std::snprintf(entry, sizeof entry, R"(%s{"message": "cmd%d", "label": "Command %d", "target": "%s"%s})",
                      i ? "," : "", i, i, target, i % 10 == 0 ? R"(, "shortcut": "F3")" : "");
        text += entry;
    }
    text += R"(], "menus": [)";
    int per = commands / menus;
    for (int m = 0; m < menus; ++m) {
        text += (m ? "," : "") + std::string(R"({"id": "menu)") + std::to_string(m) + R"(", "label": "Menu)" +
                std::to_string(m) + R"(", "commands": [)";
        for (int i = 0; i < per; ++i)
            text += (i ? ",\"cmd" : "\"cmd") + std::to_string(m * per + i) + "\"";
        text += "]}";
    }
    // Just menu0 goes on the bar, which is why the opening bench asks for index 0 and "Menu0".
    text += R"(], "menubar": {"menus_runtime": ["menu0"]}}})";
    return text;
}

void BM_ReadInterfaceFile(benchmark::State &state)
{
    Folder tree;
    tree.write("kivinterface.json", interface_text(1000, 100, "kiv"));
    short path = folder_id(tree.root());
    for (auto _ : state) {
        // Clearing the previous iteration's definitions is kept out of the time, so each timed
        // read starts from a fresh state.
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        jmenu_interface_fromfile("kivinterface.json", path);
    }
    // Has to be read before the reset below, which is there to drop the definitions being counted.
    state.counters["commands"] = static_cast<double>(jmenu_state().commands.size());
    reset();
}
BENCHMARK(BM_ReadInterfaceFile)->Unit(benchmark::kMillisecond);

struct t_answerer {
    t_object ob;
};

// Answers 1 whatever the command is. It writes through a raw pointer instead of taking atoms,
// hence A_CANT where it is registered.
void answerer_updatecommand(t_answerer *, t_symbol *, t_atom_long *answer) { *answer = 1; }

void BM_OpenMenuOf200Items(benchmark::State &state)
{
    auto b = classbuild<t_answerer>::make<nullptr, nullptr>("menubench_answerer");
    b.addmethod<answerer_updatecommand, A_CANT>("updatecommand");
    b.registerclass("nobox");
    t_object *answerer = static_cast<t_object *>(object_alloc(b.klass()));
    // The interface text names "menubench" as the target of its commands, and a target is reached
    // through its symbol's s_thing. This must be set before the first menu is opened.
    gensym("menubench")->s_thing = answerer;
    reset();
    Folder tree;
    tree.write("kivinterface.json", interface_text(200, 1, "menubench"));
    jmenu_interface_fromfile("kivinterface.json", folder_id(tree.root()));
    KivMenuModel *model = sysmenu_getbar();
    model->getMenuForIndex(0, "Menu0");  // the command manager made once
    int items = 0;
    for (auto _ : state) {
        // The menu is destroyed at the end of each pass, so the measured time covers tearing it
        // down as well as building it.
        juce::PopupMenu menu = model->getMenuForIndex(0, "Menu0");
        items = menu.getNumItems();
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = items;
    reset();
    // Unbound before the object is freed, so that the symbol does not point at freed memory.
    gensym("menubench")->s_thing = nullptr;
    object_free(answerer);
}
BENCHMARK(BM_OpenMenuOf200Items)->Unit(benchmark::kMicrosecond);

void BM_List1000Snippets(benchmark::State &state)
{
    Folder tree;
    tree.make("clippings");
    // Two kinds of file: numbers divisible by 3 have no type (334 of the 1000), the other 666 are
    // "tyxaudio".
    for (int i = 0; i < 1000; ++i)
        tree.write("clippings/snippet" + std::to_string(i) + ".kivsnip",
                   i % 3 ? R"({"patcher": {"snippetinfo": {"type": "tyxaudio"}, "boxes": []}})"
                         : R"({"patcher": {"snippetinfo": {}, "boxes": []}})");
    path_addnamed(1, tree.root().c_str(), 1);
    reset();
    Folder text;
    text.write("kivinterface.json", R"({"interface": {"commands": [{"message": "pastefrom_dsp.tyx",
        "enumtarget": "kiv", "enummsg": "listclippings_dsp.tyx"}], "menus": [{"id": "m", "commands": []}]}})");
    jmenu_interface_fromfile("kivinterface.json", folder_id(text.root()));
    // Menu "m" is defined without commands, so what it holds in the loop comes from the listing.
    t_jmenu *menu = jmenu_lookup(gensym("m"));
    t_jcommand *cmd = jcommand_lookup(gensym("pastefrom_dsp.tyx"));
    size_t listed = 0;
    for (auto _ : state) {
        // Takes away what the last pass listed, so that the entries do not pile up from one
        // iteration to the next.
        jmenu_clearenums(nullptr, cmd);
        kivobj_listclippings_dsp(nullptr, menu, cmd);
        // The snippets are counted in the submenu of the menu's first item; 0 when the menu is
        // empty or that item has no submenu.
        listed = menu->items->empty() || !(*menu->items)[0]->submenu ? 0 : (*menu->items)[0]->submenu->items->size();
    }
    state.counters["listed"] = static_cast<double>(listed);
    reset();
    // Done while the folder still exists: tree deletes it on leaving the function.
    path_removenamed(0, tree.root().c_str());
}
BENCHMARK(BM_List1000Snippets)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (kiv_host_start(KIV_TARGET_NO_TIMERTHREAD | KIV_TARGET_UNIT_TEST) != 0)
        return 1;
    {
        // The inner block ends the toolkit before the host is stopped, and sysmenu_shutdown runs
        // inside it while the toolkit is still alive.
        juce::ScopedJuceInitialiser_GUI toolkit;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        sysmenu_shutdown();
    }
    kiv_host_stop();
    // The targets are printed for the reader to compare; a miss does not change the exit code.
    std::printf("targets: read 1,000 commands and 100 menus < 50 ms; open a 200-item menu < 2 ms; "
                "list 1,000 snippets < 300 ms\n");
    return 0;
}
