/*
 * machoglue.h: the hand-over of the program's interface to KivAPI, an older
 * outside plug-in framework that the program does not link.
 *
 * The framework "KivAPI.framework" is looked for in the program's private
 * "Frameworks" folder, then in the system-wide one. When it is found and
 * its executable loads, its "abi_set" receives 1 and then each of its
 * setters "fset_" + name receives the address of the program's function of
 * that name, family by family in the order of the hand-over list. A missing
 * framework, executable or setter is passed over silently: nothing is ever
 * posted and nothing else changes. The framework is unloaded at shut-down.
 *
 * Threads: main thread.
 */
#ifndef KIV_MACHOGLUE_H
#define KIV_MACHOGLUE_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Finds, loads and fills the framework, once per run (the early start-up
 * calls it; a later call does nothing). */
KIV_EXPORT void machoglue_init(void) KIV_NOEXCEPT;

KIV_END_C

#endif
