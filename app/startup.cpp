// The application's own steps of the host start-up and shut-down: its
// service objects, the posts that open and close the program's run, and the
// application object.
#include "app/app.h"
#include "kernel/host.h"
#include "kiv/post.h"
#include "objects/midi/sysmidi.h"

namespace {

void kiv_announce() { post("Kiv is starting: %s", KIV_VERSION_TEXT); }

// The MIDI layer's object comes after the start-up folders (its drivers are
// plug-ins) and the application object (the drivers' preferences address
// it); a unit-test run loads no driver.
void kiv_midi_start()
{
    sysmidi_createinstance();
    if (!(g_kiv_target_flags & KIV_TARGET_UNIT_TEST))
        sysmidi_initdrivers();
}

// Last of all: everything the application saves and releases is done.
void kiv_farewell() { post("Kiv is quitting"); }

}  // namespace

// The service objects come first of all: the kernel reaches the console
// through them from the first post on.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SERVICES, register_kivcore_interface);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_SERVICES + 10, register_plugin_services);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_ANNOUNCE, kiv_announce);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_APP, kiv_app_object_init);
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_APP + 10, kiv_midi_start);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_FAREWELL, kiv_farewell);
