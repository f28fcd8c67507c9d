// Obsolete calls that plug-ins cannot bind: they do nothing, and the
// program keeps them under their names only for the hand-over to the older
// plug-in framework. Any thread.
#ifndef KIV_PLUGINS_OBSOLETE_H
#define KIV_PLUGINS_OBSOLETE_H

#include "kiv/kiv_export.h"

KIV_BEGIN_C
void wind_noworrymove(void *window);
void collective_load(const char *name, short path, long flags);
KIV_END_C

#endif
