// The application's static service objects, one per service interface.
#ifndef KIV_APP_KIVAPP_SERVICES_H
#define KIV_APP_KIVAPP_SERVICES_H

#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"

// The core interface object (kivapp_kivcore_interface).
kivcore_interface *kivapp_kivcore();

#endif
