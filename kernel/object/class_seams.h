// The seams through which class lookup by name reaches the plug-in part:
// loading the plug-in that defines a name, and finding a loaded class under
// a name that still carries the plug-in suffix. The kernel keeps the exact
// lookup; the plug-in part registers these at its start-up. Until then the
// defaults answer "not found", so a kernel without the plug-in part finds
// exactly the classes registered under the very name asked for.
#ifndef KIV_KERNEL_OBJECT_CLASS_SEAMS_H
#define KIV_KERNEL_OBJECT_CLASS_SEAMS_H

#include "kiv/class.h"
#include "kiv/symbol.h"

struct class_lookup_seams {
    // Loads the file that defines the class name: 0 when it was loaded (the
    // caller looks the name up again), non-zero otherwise. Default: -1.
    long (*load)(t_symbol *classname);
    // After an exact miss in the registry (null: "nobox"): the class under
    // the name less its plug-in suffix, or null. Default: null.
    t_kivclass *(*getifloaded_stripped)(t_symbol *name_space, t_symbol *classname);
};

// Installs the seams (a null member keeps its default); null restores all
// defaults. Main thread, at start-up before any lookup; tests restore the
// defaults after.
void class_set_lookup_seams(const class_lookup_seams *seams);

#endif
