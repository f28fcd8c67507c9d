// The application's own steps of the host start-up and shut-down: its
// service objects, the posts that open and close the program's run, the
// application object (made by the kernel's object-maker step), the
// preferences and the MIDI layer's object.
#include "app/app.h"
#include "app/preferences_internal.h"
#include "kernel/host.h"
#include "kiv/post.h"
#include "objects/midi/sysmidi.h"
#include "patcher/xpcoll.h"
#include "plugins/bundleload.h"

namespace {

void kiv_announce() { post("Kiv is starting: %s", KIV_VERSION_TEXT); }

// Before the kernel starts: the kernel's object-maker step makes the
// application object right after the object maker.
void kiv_app_object_seam() { m_obj_set_appobject_init(kiv_app_object_init); }

// Only the program reads and writes the user's preferences: other hosts
// (tests, fuzz targets, benchmarks) keep out of the application's folders
// and start the preferences themselves where they want them.
bool kiv_user_preferences() { return (g_kiv_target_flags & KIV_TARGET_APP_FOLDERS) != 0; }

void kiv_preferences_preload()
{
    if (kiv_user_preferences())
        preferences_preload();
}

void kiv_simpleprefs_init() { simpleprefs_init(kiv_user_preferences()); }

void kiv_preferences_startup()
{
    if (kiv_user_preferences())
        preferences_startup();
}

void kiv_preferences_shutdown() { preferences_shutdown(); }

// The MIDI layer's object comes after the start-up folders (its drivers are
// plug-ins) and the application object (the drivers' preferences address
// it); a unit-test run loads no driver.
void kiv_midi_start()
{
    sysmidi_createinstance();
    if (!(g_kiv_target_flags & KIV_TARGET_UNIT_TEST))
        sysmidi_initdrivers();
}

// Plug-ins kept in collectives load through the plug-in loader, which sits
// below the patcher part: the application joins the two.
short collective_bundleload(const char *name, const char *classname, short path)
{
    return external_bundleload(nullptr, name, classname, path);
}

short collective_verify_version(const char *name, short path, const char *classname)
{
    return classfilename_verify_version(name, path, classname, 0);
}

void kiv_collective_bundles()
{
    static const xpcoll_bundle_hooks hooks = {collective_bundleload, collective_verify_version};
    xpcoll_set_bundle_hooks(&hooks);
}

// Last of all: everything the application saves and releases is done.
void kiv_farewell() { post("Kiv is quitting"); }

}  // namespace

// The service objects come first of all: the kernel reaches the console
// through them from the first post on.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SERVICES, register_kivcore_interface);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SERVICES + 10, register_plugin_services);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SERVICES + 20, kiv_app_object_seam);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_ANNOUNCE, kiv_announce);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_LOADER, kiv_collective_bundles);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_APP, kiv_preferences_preload);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_APP + 10, kiv_simpleprefs_init);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_APP + 20, kiv_preferences_startup);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_APP + 30, kiv_midi_start);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_SAVE, kiv_preferences_shutdown);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_FAREWELL, kiv_farewell);
