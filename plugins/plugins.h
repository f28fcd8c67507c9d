// Start-up of the plug-in part.
#ifndef KIV_PLUGINS_PLUGINS_H
#define KIV_PLUGINS_PLUGINS_H

#include "kiv/kiv_export.h"

KIV_BEGIN_C
// Fills the kernel's class-lookup seams with the plug-in part's suffix step
// and loader, so that box text finds "name.kvo" and loads names that are
// not registered yet. Main thread, at start-up before the first lookup by
// name; a second call changes nothing.
void kiv_plugins_init(void);
KIV_END_C

#endif
