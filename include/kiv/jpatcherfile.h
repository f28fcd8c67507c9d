/*
 * jpatcherfile.h: the file a patcher comes from.
 *
 * A patcher that came from a file, or was saved to one, knows the file's
 * name and the path id of its folder (negative: a folder of the path table;
 * positive: a collective; 0: no file). Its "name" is the file name without
 * its type's suffix. While a patcher's file lies in a folder it is watched:
 * a change on disk reaches the patcher as "filechanged", which makes the
 * box holding it ("pupdate") and the top patcher's clients ("pupdate")
 * load it again.
 *
 * Attributes read through this: "filename" (the file name, else the
 * title), "filepath" (the full path name), "vol" (the path id),
 * "savefilepath" (the file path of the nearest patcher up the boxes that
 * has one), "pathname" (the folder's path name).
 *
 * Threads: main thread.
 */
#ifndef KIV_JPATCHERFILE_H
#define KIV_JPATCHERFILE_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Sets the patcher's file: the name (cut to 511 characters) and the path
 * id; an imported patcher keeps its file name and remembers the name as
 * the file it was imported from. A folder's file is watched (the watcher
 * started); another path id lets a former watcher go. The views hear
 * "patchernotify" "filepath" and "title". Also the direct message
 * "filename" (name, path id). */
KIV_EXPORT void jpatcher_filename(t_object *p, const char *name, short path) KIV_NOEXCEPT;
/* The full path name of the patcher's file; the file name alone when no
 * path can be made; the empty symbol without a file. */
KIV_EXPORT struct symbol *jpatcher_getfilepath(t_object *p) KIV_NOEXCEPT;
/* The path name of the patcher's folder; the empty symbol without one. */
KIV_EXPORT struct symbol *jpatcher_getpathname(t_object *p) KIV_NOEXCEPT;

KIV_END_C

#endif
