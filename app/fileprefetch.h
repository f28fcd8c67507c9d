// Settings and interface files read beside the start-up: the program's
// helper thread reads and parses them while the main thread builds the
// classes, and the step that reads a file takes the parsed file instead of
// reading it again, when it is the same file, unchanged since. Anything
// else (no file, a file that does not parse, another or a changed file) is
// left to that step, which reads the file itself and posts what it posts.
#ifndef KIV_APP_FILEPREFETCH_H
#define KIV_APP_FILEPREFETCH_H

#include "kiv/dictionary.h"

// The files that can be read beside, one of each.
enum t_prefetch_file { PREFETCH_PREFERENCES, PREFETCH_SIMPLEPREFS, PREFETCH_INTERFACE, PREFETCH_FILES };

// Names the file (name in the folder path) to read beside: 0, or -1 when
// it has no pathname or one is named already. Main thread.
long file_prefetch_prepare(t_prefetch_file which, const char *name, short path);

// Reads and parses the named file, once; a later call, or one after the
// file was taken, does nothing. Any thread (the helper thread in the
// program).
void file_prefetch_run(t_prefetch_file which);

// The parsed file when the one named is name in path and is unchanged on
// the disk since it was read, waiting for a read under way; null otherwise
// (a read not begun yet is then given up). The caller owns the dictionary.
// Once asked, the read is over: later calls answer null. Main thread.
t_dictionary *file_prefetch_take(t_prefetch_file which, const char *name, short path);

// Frees what was read and never taken, and forgets the files: the
// test-only reset, and the shut-down's release. Main thread, once no read
// runs.
void file_prefetch_reset(void);

#endif
