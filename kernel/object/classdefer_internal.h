// Cross-file internals of the classes registered on first use (the rest is
// in class_seams.h): the triggers that the class table and the object maker
// pull.
#ifndef KIV_KERNEL_OBJECT_CLASSDEFER_INTERNAL_H
#define KIV_KERNEL_OBJECT_CLASSDEFER_INTERNAL_H

#include "kiv/symbol.h"

// Runs every pending set-up listing a name in the name space (null:
// "nobox"), in the order they were deferred: before a whole name space is
// handed out. Any thread.
void class_deferred_run_space(t_symbol *name_space);

// Runs every pending set-up listing the object maker's name (name space
// "#N"): before a creator or legacy word of that name is looked up or
// called. True when one is done now. Any thread.
bool class_deferred_run_maker(const char *word);
// The same for a name already a symbol.
bool class_deferred_run_maker(t_symbol *word);

// When the main thread quits, before background work and threads stop:
// runs what other threads asked for and wakes them; from then on a look-up
// on another thread waits for nothing. obex_shutdown, main thread.
void class_deferred_close();

#endif
