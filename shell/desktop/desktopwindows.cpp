// The window commands' desktop services: minimising and raising every
// window of the program, hiding and showing the menu bars of its windows
// (there is no menu bar of the whole screen), and starting the program
// again after a quit.
#include <spawn.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "graphics/display/display.h"
#include "shell/menus/kivmenumodel.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/services/appflags.h"
#include "kiv/post.h"
#include "kiv/syslog.h"

extern char **environ;

namespace {

// The windows of the program: every component the toolkit's desktop holds
// that has a window of its own.
template <typename F>
long each_window(F act)
{
    if (!kivapp_hasdisplay())
        return 0;
    auto &desktop = juce::Desktop::getInstance();
    std::vector<juce::Component::SafePointer<juce::Component>> windows;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (juce::Component *c = desktop.getComponent(i))
            // A peer without a native window is no window of its own.
            if (c->getPeer() && c->getPeer()->getNativeHandle() && c->isVisible())
                windows.emplace_back(c);
    long count = 0;
    for (auto &window : windows)
        if (window && window->getPeer()) {
            act(*window);
            ++count;
        }
    return count;
}

// The arguments the program was started with, read back from the system
// (the toolkit keeps only those after the program's name).
std::vector<std::string> own_arguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    return args;
}

std::string own_executable()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = 0;
    return path;
}

struct Relaunch {
    std::string executable;
    std::vector<std::string> args;
    bool armed = false;
};

Relaunch s_relaunch;  // main thread until exit

// Runs as the process ends: the new program starts once this one has let
// go of its windows and files.
void relaunch_at_exit()
{
    if (!s_relaunch.armed)
        return;
    // Once only: the program's own end starts it, and the handler the C
    // library runs at exit must not start a second copy.
    s_relaunch.armed = false;
    std::vector<char *> argv;
    for (std::string &a : s_relaunch.args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, s_relaunch.executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        cpost("Kiv: could not start again\n");
}

}  // namespace

void kivapp_relaunch_atend(void) { relaunch_at_exit(); }

namespace {

// Every menu bar inside the component.
template <typename F>
void each_menubar(juce::Component &c, F act)
{
    if (auto *bar = dynamic_cast<juce::MenuBarComponent *>(&c))
        act(*bar);
    for (juce::Component *child : c.getChildren())
        each_menubar(*child, act);
}

bool s_menubarhidden = false;  // main thread

}  // namespace

// Windows lay out their content again once their bar comes or goes.
void cocoa_utils_showmenubar(long flag)
{
    KIV_ASSERT_MAIN_THREAD();
    s_menubarhidden = flag == 0;
    each_window([](juce::Component &w) {
        bool changed = false;
        each_menubar(w, [&](juce::MenuBarComponent &bar) {
            changed = changed || bar.isVisible() == s_menubarhidden;
            bar.setVisible(!s_menubarhidden);
        });
        if (changed)
            w.resized();
    });
}

void kivapp_movemenubars(KivMenuModel *from, KivMenuModel *to)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!from || !to || from == to)
        return;
    each_window([&](juce::Component &w) {
        bool shown = false;
        each_menubar(w, [&](juce::MenuBarComponent &bar) {
            if (bar.getModel() == from) {
                bar.setModel(to);
                shown = true;
            }
        });
        if (!shown)
            return;
        // Only a window that showed the bar heard its keys.
        if (from->hasCommandManager())
            w.removeKeyListener(from->getKeyListener());
        w.addKeyListener(to->getKeyListener());
    });
}

long cocoa_utils_menubarshown(void) { return s_menubarhidden ? 0 : 1; }

long kivapp_minimizeall(void)
{
    KIV_ASSERT_MAIN_THREAD();
    return each_window([](juce::Component &w) { w.getPeer()->setMinimised(true); });
}

long kivapp_bringalltofront(void)
{
    KIV_ASSERT_MAIN_THREAD();
    return each_window([](juce::Component &w) {
        if (w.getPeer()->isMinimised())
            w.getPeer()->setMinimised(false);
        w.toFront(false);
    });
}

// Only the program starts itself again; a host that embeds Kiv (a test, a
// plug-in host) is never quit from here.
long kivapp_relaunch(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!kivapp_isprogram())
        return -1;
    s_relaunch.executable = own_executable();
    s_relaunch.args = own_arguments();
    if (s_relaunch.executable.empty() || s_relaunch.args.empty())
        return -1;
    static const bool registered = std::atexit(relaunch_at_exit) == 0;
    if (!registered)
        return -1;
    s_relaunch.armed = true;
    wind_quit();
    if (!g_kiv_quit) {
        s_relaunch.armed = false;
        return 1;
    }
    return 0;
}
