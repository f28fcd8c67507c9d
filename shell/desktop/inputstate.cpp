// The state of the keys and the mouse, safe mode, the scheduler's stop test
// and small services.
#include "kiv/inputstate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include "shell/shell.h"
#include "shell/desktop/desktop.h"
#include "graphics/display/display.h"
#include "shell/appstate.h"
#include "shell/desktop/x11state.h"
#include "kiv/jbox.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/syslog.h"

namespace {

struct InputState {
    // The scheduler's suspend/resume slot, whose address "##suspend##"
    // carries to the audio framework: non-zero while it holds the
    // scheduler suspended.
    std::atomic<long> suspended{0};
    // Command-Period is ignored while set (the scheduler runs work that must
    // not be stopped).
    std::atomic<bool> ignorecmdperiod{false};
};

InputState s_input;

// Without a display nothing is held (the toolkit would ask a window
// system that has no server).
juce::ModifierKeys modifiers()
{
    return kivapp_hasdisplay() ? juce::ModifierKeys::getCurrentModifiersRealtime() : juce::ModifierKeys();
}

bool key_down(int key) { return kivapp_hasdisplay() && juce::KeyPress::isKeyCurrentlyDown(key); }

// The keys held: the server's key map, which knows them whether or not one
// of our windows has the focus, and what the toolkit last heard.
long optionkeys()
{
    long word = x11state_optionkeys();
    juce::ModifierKeys m = juce::ModifierKeys::currentModifiers;
    if (m.isCommandDown())
        word |= KIV_OPTIONKEY_COMMAND;
    if (m.isShiftDown())
        word |= KIV_OPTIONKEY_SHIFT;
    if (m.isAltDown())
        word |= KIV_OPTIONKEY_OPTION;
    // Control is Super, which the toolkit does not track: the key map alone
    // tells it.
    return word;
}

}  // namespace

extern "C" {

long CmdPeriodDown(void) { return (optionkeys() & KIV_OPTIONKEY_COMMAND) && key_down('.'); }
long OptionKeyDown(void) noexcept { return (optionkeys() & KIV_OPTIONKEY_OPTION) != 0; }
long ShiftKeyDown(void) noexcept { return (optionkeys() & KIV_OPTIONKEY_SHIFT) != 0; }
long CmdKeyDown(void) noexcept { return (optionkeys() & KIV_OPTIONKEY_COMMAND) != 0; }
long CtrlKeyDown(void) noexcept { return (optionkeys() & KIV_OPTIONKEY_CONTROL) != 0; }
long AlphaLockDown(void) { return x11state_capslock(); }
long AnyKeyDown(void) noexcept { return 0; }
long IsKeyDown(short key) noexcept { return key_down(key); }
long IsLeftMouseButtonDown(void) { return modifiers().isLeftButtonDown(); }
long CurrentOptionKeysDown(void) noexcept { return optionkeys(); }

void wind_setcursor(short index) noexcept
{
    static const char *const names[] = {"arrow", "wait",  "edit",     "hand",     "cross",
                                        "pencil", "blank", "fourgrow", "twogrow", "diaggrow"};
    if (index >= 1 && index <= 10)
        bug("%scursor: not supported", names[index - 1]);
}

void movecursor(long word) noexcept
{
    auto x = static_cast<int16_t>((word >> 16) & 0xffff);
    auto y = static_cast<int16_t>(word & 0xffff);
    jmouse_setposition_global(x, y);
}

long patcher_boxname(void *, t_object *box, t_symbol **name) noexcept
{
    if (!box || !name)
        return -1;
    t_symbol *varname = reinterpret_cast<t_jbox *>(box)->varname;
    *name = varname ? varname : gensym("");
    return 0;
}

long kiv_debug_is_debugger_attached(void) noexcept { return 0; }

long sched_shouldstop(void)
{
    return CmdPeriodDown() && !s_input.suspended.load() && !g_kiv_disable_schedstop &&
           !s_input.ignorecmdperiod.load();
}

bool sched_setignorecmdperiod(bool on) { return s_input.ignorecmdperiod.exchange(on); }

void sched_ui_init(void)
{
    symbol_setnotobject(gensym("##suspend##"));
    gensym("##suspend##")->s_thing = reinterpret_cast<t_object *>(&s_input.suspended);
    sched_set_schedshouldstopmethod(sched_shouldstop);
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SHELL_INPUTSTATE, sched_ui_init);

// Shift, Option and Control held at launch start the program in safe mode;
// any two of them alone do nothing. Read from the server before the
// desktop exists; without a server there is no safe mode.
void kivapp_checksafemode(void)
{
    constexpr long kSafeKeys = KIV_OPTIONKEY_SHIFT | KIV_OPTIONKEY_OPTION | KIV_OPTIONKEY_CONTROL;
    if ((x11state_optionkeys() & kSafeKeys) != kSafeKeys)
        return;
    g_kiv_safemode = 1;
    cpost("Kiv: safemode enabled\n");
}

}  // extern "C"
