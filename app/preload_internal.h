// The start-up helper's loading of code, for its tests.
#ifndef KIV_APP_PRELOAD_INTERNAL_H
#define KIV_APP_PRELOAD_INTERNAL_H

#include <string>

// True when the helper may load the bundle folder's (native path) code
// ahead of its step: only when the loader's security checks pass it
// without a word (nothing writable by others, no link out of it, no
// download mark). Any thread.
bool kivapp_preload_maytake(const char *folder);

// What the helper loads: the executables of the ".kvo" bundles in the
// drivers' folder (local names) that it may take, the sound system's
// configuration when there were drivers and a sequencer device, then the
// framework's bundle (global names) when it may take it. Either folder may
// be empty. The handles are kept for the run.
void kivapp_preload_libraries(const std::string &drivers, const std::string &framework);

#endif
