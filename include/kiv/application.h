/*
 * application.h: the program's entry, the plug options and the services
 * handed to the older plug-in framework.
 *
 * The kiv executable is nothing but kivapp_main: the application shell,
 * the toolkit and the kernel all live in this library, so a process has
 * one of each.
 */
#ifndef KIV_APPLICATION_H
#define KIV_APPLICATION_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Runs the program: the toolkit's application with the process arguments
 * (early start-up, start-up, the files named on the command line, the
 * message loop, shut-down). Answers the process's exit status. Once per
 * process, on its main thread. */
KIV_EXPORT int kivapp_main(int argc, char **argv) KIV_NOEXCEPT;

/* The plug options: audio and MIDI option words and an extra pointer (the
 * early start-up sets 1, 1 and null, and plug-ins cannot set them). Writes
 * the three options through the pointers that are not null. */
KIV_EXPORT void plug_getoptions(long *audio, long *midi, void **extra) KIV_NOEXCEPT;
/* Does nothing. */
KIV_EXPORT void kfv_init(void) KIV_NOEXCEPT;
/* One main-thread queue service (sched_dequeue). Main thread. */
KIV_EXPORT void kfv_idle(void) KIV_NOEXCEPT;

KIV_END_C

#endif
