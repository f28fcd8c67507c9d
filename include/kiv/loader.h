/*
 * loader.h: files to running objects, and load bangs.
 *
 * Every file load ends in one dispatcher that reads the file by its type:
 * a JSON patcher (the nine bytes "patcher" with their quotes in the first
 * 256 bytes), message text, or nothing. A file that is already being
 * loaded further out is refused ("patcher attempting to load itself: %s").
 * Load bangs are held back while a load runs and sent when the outermost
 * load ends: to every patcher of the tree, subpatchers first, in three
 * passes by class ("preset"; everything else; "loadbang", "loadmess",
 * "patcherargs").
 *
 * Arguments: a document loaded as a document gets the ten symbols "#0" to
 * "#9" (crosshatch), so those stay as they are in its text.
 *
 * Threads: main thread.
 */
#ifndef KIV_LOADER_H
#define KIV_LOADER_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The ten atoms "#0" to "#9" (a process-wide array). */
KIV_EXPORT t_atom *crosshatch(void) KIV_NOEXCEPT;

/* Loads the file as a document: type 0 asks the file; the path becomes the
 * default path; a fresh self-load check. The object made, or null. */
KIV_EXPORT t_object *fileload(const char *name, short path) KIV_NOEXCEPT;
KIV_EXPORT t_object *fileload_type(const char *name, short path, t_fourcc type) KIV_NOEXCEPT;
KIV_EXPORT t_object *fileload_extended(const char *name, short path, t_fourcc type, short argc, t_atom *argv,
                                       short *out) KIV_NOEXCEPT;
/* Loads by name along the search path; "vis" is sent to what is made. */
KIV_EXPORT t_object *stringload(const char *name) KIV_NOEXCEPT;
KIV_EXPORT t_object *nameload(const char *name, short argc, t_atom *argv, short show) KIV_NOEXCEPT;
KIV_EXPORT t_object *nameload_unique(const char *name, short argc, t_atom *argv, short show, short unique) KIV_NOEXCEPT;
KIV_EXPORT t_object *nameload_unique_internal(const char *name, short path, t_fourcc type, short argc, t_atom *argv,
                                              short show, short unique) KIV_NOEXCEPT;
/* Loads the file with the arguments padded, edit flag as given. */
KIV_EXPORT t_object *intload(const char *name, short path, struct symbol *msg, short argc, t_atom *argv,
                             short edit) KIV_NOEXCEPT;
/* Presets the type and path id that the next newload uses instead of
 * looking its name up; every newload clears them. */
KIV_EXPORT void loader_setpath(t_fourcc type, short path) KIV_NOEXCEPT;

/* A patcher from a JSON patcher file; null after "can't load patcher:
 * error %d opening %s", "error parsing patcher file %s" (and the reader's
 * text) or "patcher file %s missing patcher!". A file used more than once
 * in one load is parsed once. */
KIV_EXPORT t_object *jpatcher_load(const char *name, short path, short argc, t_atom *argv) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_load_namespace(const char *name, short path, short argc, t_atom *argv,
                                             struct symbol *classnamespace) KIV_NOEXCEPT;
/* From JSON text in memory (name may be null); a null text or length 0
 * gives an empty patcher. */
KIV_EXPORT t_object *jpatcher_load_frombuffer(const char *name, short path, const char *text, long length,
                                              short argc, t_atom *argv) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_load_frombuffer_namespace(const char *name, short path, const char *text,
                                                        long length, short argc, t_atom *argv,
                                                        struct symbol *classnamespace) KIV_NOEXCEPT;
/* From the dictionary of a whole patcher file (its "patcher" entry is
 * changed: arguments, file name and path, name space). */
KIV_EXPORT t_object *jpatcher_load_fromdictionary(const char *name, short path, t_dictionary *d, short argc,
                                                  t_atom *argv) KIV_NOEXCEPT;
KIV_EXPORT t_object *jpatcher_load_fromdictionary_namespace(const char *name, short path, t_dictionary *d,
                                                            short argc, t_atom *argv,
                                                            struct symbol *classnamespace) KIV_NOEXCEPT;
/* A top-level load from JSON text in memory, load bangs sent at its end. */
KIV_EXPORT t_object *lowload_jpatcher_frombuffer(const char *text, long length) KIV_NOEXCEPT;
KIV_EXPORT t_object *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long length, t_hashtab *proto) KIV_NOEXCEPT;

/* ---- Load bangs ------------------------------------------------------------------ */

/* Hold load bangs back (the first hold empties the pending chain) / let
 * them go: the last resume sends the pending ones, unless a file load
 * runs, whose end sends them. Each gives the new count. */
KIV_EXPORT long loadbang_suspend(void) KIV_NOEXCEPT;
KIV_EXPORT long loadbang_resume(void) KIV_NOEXCEPT;
/* 1 while load bangs are inhibited by the keyboard. */
KIV_EXPORT long loadbang_disabled(void) KIV_NOEXCEPT;
/* Puts the patcher at the head of the pending chain. */
KIV_EXPORT void loadbang_queueobject(t_object *p) KIV_NOEXCEPT;
/* Sends load bangs to every pending patcher; nothing when already at it. */
KIV_EXPORT void loadbang_dequeue(void) KIV_NOEXCEPT;
/* The "noloadbangdisable" option: holding Command and Shift never holds
 * load bangs back. */
KIV_EXPORT void noloadbangdisable_set(long on) KIV_NOEXCEPT;
KIV_EXPORT long noloadbangdisable_get(void) KIV_NOEXCEPT;

KIV_END_C

#endif
