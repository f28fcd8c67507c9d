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

// What the file's reader makes of the parsed file beside the read, while
// the dictionary is the reading thread's alone (so `make` may run on any
// thread and must only read the dictionary): an object that `release`
// frees, or null. Set before the file is named. Main thread.
typedef void *(*t_prefetch_make)(t_dictionary *file);
typedef void (*t_prefetch_release)(void *made);
void file_prefetch_setmaker(t_prefetch_file which, t_prefetch_make make, t_prefetch_release release);

// Reads and parses the named file, once; a later call, or one after the
// file was taken, does nothing. Any thread (the helper thread in the
// program).
void file_prefetch_run(t_prefetch_file which);

// The parsed file when the one named is name in path and is unchanged on
// the disk since it was read, waiting for a read under way; null otherwise
// (a read not begun yet is then given up). The caller owns the dictionary,
// and, when `made` is given, what the maker made of it (null without), to
// free with the maker's release. Once asked, the read is over: later calls
// answer null. Main thread.
t_dictionary *file_prefetch_take(t_prefetch_file which, const char *name, short path, void **made = nullptr);

// Frees what was read and never taken, and forgets the files: the
// test-only reset, and the shut-down's release. Main thread, once no read
// runs.
void file_prefetch_reset(void);

#endif
