// The application's own steps of the host start-up and shut-down: for now
// the posts that open and close the program's run.
#include "kernel/host.h"
#include "kiv/post.h"

namespace {

void kiv_announce() { post("Kiv is starting: %s", KIV_VERSION_TEXT); }

// Last of all: everything the application saves and releases is done.
void kiv_farewell() { post("Kiv is quitting"); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_ANNOUNCE, kiv_announce);
KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_FAREWELL, kiv_farewell);
