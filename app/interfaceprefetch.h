// The interface file read beside the start-up: the program's helper thread
// reads and parses it while the main thread builds the classes, and the
// step that reads the interface definitions takes the parsed file instead
// of reading it again, when it is the same file, unchanged since. Anything
// else (no file, a file that does not parse, another or a changed file) is
// left to that step, which reads the file itself and posts what it posts.
#ifndef KIV_APP_INTERFACEPREFETCH_H
#define KIV_APP_INTERFACEPREFETCH_H

#include "kiv/dictionary.h"

// Names the file (name in the folder path) to read beside: 0, or -1 when
// it has no pathname or one is named already. Main thread.
long interface_prefetch_prepare(const char *name, short path);

// Reads and parses the named file, once; a later call, or one after the
// file was taken, does nothing. Any thread (the helper thread in the
// program).
void interface_prefetch_run(void);

// The parsed file when the one named is name in path and is unchanged on
// the disk since it was read, waiting for a read under way; null otherwise
// (a read not begun yet is then given up). The caller owns the dictionary.
// Once asked, the read is over: later calls answer null. Main thread.
t_dictionary *interface_prefetch_take(const char *name, short path);

// Frees what was read and never taken, and forgets the file: the test-only
// reset, and the shut-down's release. Main thread, once no read runs.
void interface_prefetch_reset(void);

#endif
