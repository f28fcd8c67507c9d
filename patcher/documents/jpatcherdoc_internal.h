// Cross-file internals of documents: the loader's entry points that only
// the program and the kernel's core service reach, load-bang state the
// loader reads, and the test-only resets.
#ifndef KIV_PATCHER_JPATCHERDOC_INTERNAL_H
#define KIV_PATCHER_JPATCHERDOC_INTERNAL_H

#include "kiv/atom.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/types.h"

struct t_jpatcher;

// ---- The loader (loader.cpp, jpatcherload.cpp) ----------------------------------

// The dispatcher of every file load: reads the file by its type. null for
// an unknown type, a refused self-load, or a file that is no patcher.
t_object *lowload_type(const char *name, short path, t_fourcc type, short argc, t_atom *argv, short edit);
// The patcher of the top-level window already showing the file when unique
// is set; else as fileload_type.
t_object *fileload_unique(const char *name, short path, t_fourcc type, long unique);
// Evaluates loadable message text (its first message asks the object maker
// "#N" for a patcher or a table) with the arguments; what it made, or null.
t_object *loader_evaltext(void *binbuf, short argc, t_atom *argv);
// As the kernel asks: the file's own type, the default arguments, no fresh
// self-load check.
t_object *primload(const char *name, short path);
// Leaves the lexer as it is around reading message text when set; gives
// the former value.
long loader_setdisablesetoldreadatom(long flag);
// The type and path preset for the next newload, cleared as taken; false
// when none is preset.
bool loader_takepath(t_fourcc *type, short *path);
// Installs the loader into the collectives (a host start-up step).
void loader_init();
// A fresh self-load check.
void loader_startrecursecheck();
// A cache of parsed patcher files for the length of a bulk load.
void jpatcher_bulk_load_begin();
void jpatcher_bulk_load_end();
// True while an outermost file load runs.
bool loader_inlowload();
// The name of the innermost file being loaded, null outside loads (for
// messages about what a file holds). Main thread.
t_symbol *loader_currentfile();
// True when d is the patcher dictionary of the outermost file being read,
// which nothing reads again: its boxes' and cords' records may be freed as
// soon as what they made exists.
bool loader_consumes(const t_dictionary *d);
// Whether the atom, in the "boxes" or "lines" of the outermost file being
// read, stands for a record kept compact; loader_makerecord makes its
// dictionary into *out (the caller's), for the last time when last: 0, or
// -4 when memory ran out (nothing made).
bool loader_keptrecord(const t_atom *a);
t_kiv_err loader_makerecord(const t_atom *a, bool last, t_atom *out);
// The load-time counters the tests read: files parsed, and the cache.
long loader_parsecount();
// Forget every cached setting (tests).
void loader_reset();
// The smallest outermost file (in bytes) whose box and cord records are kept
// compact while it loads; gives the former (tests).
long loader_setkeeprecordsfrom(long bytes);

// ---- Load bangs (loadbang.cpp) ------------------------------------------------------

// Registers the "loadbang" class.
void loadbang_initclass();
// Empties the pending chain (not while it is being worked through).
void loadbang_clearqueue();
// Sends load bangs to one loaded tree, subpatchers first.
void loadbang_patcher(t_object *p);
// The save bangs of the tree, deepest subpatchers first.
void jpatcher_savebang(t_jpatcher *p);
// The suspension count.
long loadbang_suspendcount();

#endif
