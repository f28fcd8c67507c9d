// The key and mouse-button state of the cocoa_utils_ family: the server's
// own state, whichever window has the focus. Only the left-hand modifier
// keys count, as the callers expect of the system's key codes; Command is
// Ctrl and Control is Super on this platform.
#include <X11/keysym.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "shell/shell.h"
#include "shell/desktop/x11state.h"

namespace {

// The system key codes the callers use, with their keys here.
unsigned long keysym_of(long code)
{
    switch (code & 0xffff) {
        case 47: return XK_period;
        case 55: return XK_Control_L;  // command
        case 56: return XK_Shift_L;
        case 57: return XK_Caps_Lock;
        case 58: return XK_Alt_L;      // option
        case 59: return XK_Super_L;    // control
        default: return 0UL;
    }
}

}  // namespace

long cocoa_utils_keydown(long code)
{
    const unsigned long sym = keysym_of(code);
    return sym != 0UL && x11state_keysymdown(sym);
}

long cocoa_utils_cmddown(void) { return cocoa_utils_keydown(55); }
long cocoa_utils_shiftdown(void) { return cocoa_utils_keydown(56); }
long cocoa_utils_alphalockdown(void) { return cocoa_utils_keydown(57); }
long cocoa_utils_optiondown(void) { return cocoa_utils_keydown(58); }
long cocoa_utils_ctrldown(void) { return cocoa_utils_keydown(59); }

// Only while one of the program's windows is in front: the keys typed into
// another program stop nothing here.
long cocoa_utils_cmdperioddown(void)
{
    if (!juce::MessageManager::getInstanceWithoutCreating() || !juce::Process::isForegroundProcess())
        return 0;
    return cocoa_utils_keydown(47) && cocoa_utils_cmddown();
}

long cocoa_utils_leftmousebuttondown(void) { return x11state_leftbuttondown(); }
