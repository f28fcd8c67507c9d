// The application's class-registration hooks, registered before the
// program's entry point runs. The application object's class gets at
// start-up, under "kiv", the preference attributes, the support
// information and the remote server's preference; under "kiv messages",
// when the class is completed, the interface, documentation, menu, quit,
// recent-file, defaults and view messages. Each part adds its hook at its
// place in the list when it lands.
#include "shell/prefs/preferences_internal.h"
#include "plugins/classhooks.h"

namespace {

bool register_application_hooks()
{
    register_class_registration_hook("kiv", KIV_CLASSHOOK_KIV_PREFERENCES, preferences_kivclass);
    return true;
}

[[maybe_unused]] const bool s_registered = register_application_hooks();

}  // namespace
