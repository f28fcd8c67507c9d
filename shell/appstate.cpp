// The shell's state: the application object the program hands over and the
// values of its preferences and messages.
#include "shell/appstate.h"

#include "kernel/host.h"
#include "shell/shell.h"

extern "C" {
double g_kiv_flushrate = 30.0;
char g_kiv_safemode = 0;
char g_kiv_wantpreempt = 0;
char g_kiv_lockpreempt = 0;
char g_kiv_savepreempt = 0;
long g_kiv_testing_dialogsuppress = 0;
char g_kiv_setdlgtofilepath = 0;
}

namespace {

struct AppState {
    // Handed over once by the program on the main thread, never freed.
    t_kivapp *app = nullptr;
};

AppState s_appstate;

}  // namespace

t_kivapp *kiv_appobject() { return s_appstate.app; }

void kiv_setappobject(t_kivapp *x) { s_appstate.app = x; }

extern "C" long kivapp_isprogram(void) { return (g_kiv_target_flags & KIV_TARGET_TOOLKIT_LOOP) != 0; }

extern "C" long kivapp_userfolders(void) { return (g_kiv_target_flags & KIV_TARGET_APP_FOLDERS) != 0; }
