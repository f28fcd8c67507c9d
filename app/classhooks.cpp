// The application's class-registration hooks, registered before the
// program's entry point runs. The application object's class gets, in this
// order, the preference attributes, the file-database messages, the menu
// commands, the support-information message, the recent-file messages, the
// collective messages and the object-defaults messages; each part adds its
// hook at its place in the list when it lands.
#include "shell/prefs/preferences_internal.h"
#include "plugins/classhooks.h"

namespace {

bool register_application_hooks()
{
    register_class_registration_hook("kiv", KIV_CLASSHOOK_KIV_PREFERENCES, preferences_kivclass);
    // "kiv": kivobj_register_kivdb, kivobj_register_interface,
    // kivobj_register_kivgui, kivobj_register_recent,
    // kivobj_register_collective, kivobj_register_defaults follow here.
    return true;
}

[[maybe_unused]] const bool s_registered = register_application_hooks();

}  // namespace
