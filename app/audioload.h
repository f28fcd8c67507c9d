// Loading the signal framework, KivAudioAPI, from the program's
// "Frameworks" folder at start-up, and releasing it at the end.
#ifndef KIV_APP_AUDIOLOAD_H
#define KIV_APP_AUDIOLOAD_H

#include <stddef.h>

#include "kiv/kiv_export.h"

KIV_BEGIN_C
// Finds "KivAudioAPI.framework" in the program's "Frameworks" folder, loads
// its code (every name of it visible to the plug-ins loaded later) and
// calls its "z_sysinit" with 0. What fails is posted to the console and
// start-up goes on without signal processing:
//   "unable to get frameworks URL to load audio lib!"  the program's folder is unknown
//   "unable to get URL for audio lib bundle!"          the framework's path is too long
//   "unable to create bundle for audio lib!"           no framework bundle there
//   "unable to get init function from audio lib!"      its code does not load or lacks z_sysinit
// A loaded framework stays loaded: a second call does nothing. Main thread.
void ad_load_orv(void);
// Forgets the framework at the end of shut-down (its code stays mapped:
// classes made from it live in the kernel's tables); ad_load_orv may then
// load it again. Main thread.
void ad_unload_orv(void);
// The native path of the framework's bundle folder as ad_load_orv would
// look for it (nothing is checked there): 0, or -1 when the program's folder
// is unknown or the path does not fit in size bytes. Main thread.
long ad_getbundlefolder(char *out, size_t size);
// The folder the framework is looked for in instead of the program's
// "Frameworks" (tests; an empty name stands for an unknown program folder,
// null restores the program's). Main thread.
void ad_setframeworksfolder(const char *folder);
KIV_END_C

#endif
