/*
 * program.h: the kiv program without a user interface.
 *
 * Threads: the process's main thread, once.
 */
#ifndef KIV_PROGRAM_H
#define KIV_PROGRAM_H

#include "kiv/types.h"

KIV_BEGIN_C

/* Runs the program: starts Kiv, opens each argument that does not begin
 * with "-" as a full path name ("Kiv: unable to open %s" in the system log
 * when it names no file), serves the main loop until SIGINT or SIGTERM,
 * for MS milliseconds with "--run-for=MS", or else until nothing is left
 * to do, and shuts down. "--write" runs in the full environment and saves
 * every opened document at the end. "--log" times the start-up. The exit
 * status: 1 when a named file could not be opened or loaded, else 0. */
KIV_EXPORT int kiv_program_run(int argc, char **argv) KIV_NOEXCEPT;

KIV_END_C

#endif
