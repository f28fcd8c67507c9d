// Two costs a user of a patch's own menus waits for (absolute targets: no
// peer has these):
// - a menubar object installing a script of 60 menus of 20 items each over
//   the shipped interface definitions, and removing it again (target under
//   20 ms for the install);
// - the port popup of a MIDI object built for 256 ports (the items, the
//   checked one, the toolkit menu; target under 2 ms).
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>

#include "shell/menus/enumlists.h"
#include "app/appshell.h"
#include "shell/menus/jmenu_internal.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/kivmenumodel.h"
#include "app/menubar.h"
#include "shell/menus/midiportmenus.h"
#include "kernel/host.h"
#include "kiv/binbuf.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"
#include "objects/midi/sysmidi.h"
#include "tests/support/mididriver.h"

namespace {

// A script as "#X" messages: per menu one title, then its items. Menu numbers begin at 5, so 60
// menus take 5 to 64. Every fifth item ends in "/" and a letter: items 5, 10, 15 and 20 get f, k,
// p and u.
std::string script(int menus, int items)
{
    std::string text = "#X about Bench;\n";
    for (int m = 0; m < menus; ++m) {
        int number = 5 + m;
        text += "#X menutitle " + std::to_string(number) + " Menu" + std::to_string(m) + ";\n";
        for (int i = 1; i <= items; ++i)
            text += "#X item " + std::to_string(number) + " " + std::to_string(i) + " Item " + std::to_string(i) +
                    (i % 5 == 0 ? "/" + std::string(1, static_cast<char>('a' + i % 26)) : "") + ";\n";
    }
    return text + "#X end;\n";
}

// Parses the text into a binbuf and evaluates it. Each line is addressed to "#X", so that symbol
// has to be bound to x before the evaluation.
void read_into(t_object *x, const std::string &text)
{
    void *b = binbuf_new();
    char *t = const_cast<char *>(text.c_str());
    binbuf_text(b, &t, static_cast<long>(text.size()));
    gensym("#X")->s_thing = x;
    binbuf_eval(b, 0, nullptr, nullptr);
    object_free(b);
}

void BM_InstallScriptOf60MenusOf20Items(benchmark::State &state)
{
    jmenu_reset_for_tests();
    jmenubar_reset_for_tests();
    enumlists_reset_for_tests();
    short folder = 0;
    // The order matters: folder is valid for the load only once the lookup has returned 0. If
    // either step fails, the bench is skipped with an error.
    if (path_sysnameinpath("interfaces", &folder) != 0 || jmenu_interface_fromfile("kivinterface.json", folder) != 0) {
        state.SkipWithError("no interface definitions");
        return;
    }
    jmenu_startup();
    t_atom count;
    // Matches the highest menu number in the script, 5 + 59 = 64.
    atom_setlong(&count, 64);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("menubar"), 1, &count));
    read_into(x, script(60, 20));
    t_atom on, off;
    atom_setlong(&on, 1);
    atom_setlong(&off, 0);
    size_t shown = 0;
    for (auto _ : state) {
        // Sending 1 installs the script's menus and is the only timed step. Sending 0 takes them
        // out again with the clock stopped, so that the next pass installs anew; the menus are
        // counted between the two, while they are in place.
        object_method_typed(x, gensym("int"), 1, &on, nullptr);
        state.PauseTiming();
        shown = sysmenu_getbar()->getMenus().size();
        object_method_typed(x, gensym("int"), 1, &off, nullptr);
        state.ResumeTiming();
    }
    state.counters["menus"] = static_cast<double>(shown);
    // Freed before the resets, while the menu state it was installed into still stands.
    object_free(x);
    jmenu_reset_for_tests();
    jmenubar_reset_for_tests();
    enumlists_reset_for_tests();
    sysmenu_shutdown();
}
BENCHMARK(BM_InstallScriptOf60MenusOf20Items)->Unit(benchmark::kMillisecond);

void BM_PortPopupOf256Ports(benchmark::State &state)
{
    // The ports are made once for every repetition.
    static bool made = [] {
        // The library may call this function several times, and the static's initialiser runs just
        // once, so the ports stay at 256 instead of growing by 256 per call. A failure is
        // remembered too, and later calls skip as well. The temporary home is set up before the
        // MIDI layer is first asked for.
        if (!kivtest::home_in_temp("menubarbench") || !sysmidi_getinstance())
            return false;
        t_object *driver = kivtest::add_midi_driver("benchports", nullptr);
        for (int i = 0; i < 256; ++i) {
            std::string name = "Bench Port " + std::to_string(i);
            sysmidi_createport(sysmidi_uniqueid(), i, gensym(name.c_str()), driver, 1, SYSMIDI_PORT_ENABLED);
        }
        return true;
    }();
    if (!made) {
        state.SkipWithError("no MIDI layer");
        return;
    }
    // Looked up once outside the loop, so the search for the port to be checked is not part of the
    // time.
    t_midiportinfo *current = sysmidi_indextoport(200, 1);
    size_t items = 0;
    for (auto _ : state) {
        // A new list for each pass, as a popup builds it when opened. Filling it, making the
        // toolkit menu and destroying both are all timed.
        PortMenu m;
        sysmidi_ui_portmenu(gensym("notein"), 2, current, 1, m);
        t_jpopupmenu *menu = sysmidi_ui_popupmenu(m);
        items = m.items.size();
        jpopupmenu_destroy(menu);
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_PortPopupOf256Ports)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (kiv_host_start(KIV_TARGET_NO_TIMERTHREAD | KIV_TARGET_UNIT_TEST) != 0)
        return 1;
    {
        juce::ScopedJuceInitialiser_GUI toolkit;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // Must come before the block ends, since the toolkit goes with it; the host is stopped
        // last.
        sysmenu_shutdown();
    }
    kiv_host_stop();
    std::printf("targets: install a script of 60 menus x 20 items < 20 ms; the popup of 256 ports built < 2 ms\n");
    return 0;
}
