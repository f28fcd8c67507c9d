/*
 * jpatchercollect.h: the files a patcher uses.
 *
 * The distinct file users of a patcher are the abstractions (patchers
 * with a file) and the objects whose classes were loaded from plug-in
 * bundles, each kept once by name. "listfiles" writes them into a text
 * window (the "jed" class; without it nothing is shown); "collectfiles"
 * copies them, and the further files the objects report through
 * "fileusage", into a folder the user chooses (the dialog service's folder
 * chooser; cancelling ends it). A copy is always named by the last part of
 * its name, so nothing lands outside the chosen folder.
 *
 * While a collection runs, "#CX" is bound to a "collector" object (a
 * "nobox" class, not made in runtime mode): its "addfile" (flags, name,
 * path id) copies the file into the chosen folder, or posts "can't open %s
 * to include" when the file cannot be had; "addfilename", "addpathname",
 * "copyfolder" and "makefolder" are accepted and ignored.
 *
 * Threads: main thread.
 */
#ifndef KIV_JPATCHERCOLLECT_H
#define KIV_JPATCHERCOLLECT_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _linklist;

/* A file listing being written: the text window and the length of the
 * longest display name (the left column is that plus 19 wide). */
typedef struct _jpatcher_filelisting {
    t_object *window;
    long longest;
} t_jpatcher_filelisting;

/* Adds the object to the list of distinct file users (things are not
 * owned): a patcher with a file path unless a patcher of its name is
 * listed; another object whose class came from a file unless an object of
 * its class is listed, then every subpatcher of such an object that has a
 * file path unless a patcher of its name is listed. */
KIV_EXPORT void jpatcher_uniquelist(struct _linklist *list, t_object *x) KIV_NOEXCEPT;
/* Calls the object's "fileusage" (direct: the message buffer) when its
 * class has one. */
KIV_EXPORT void jpatcher_fileusage(void *buffer, t_object *x) KIV_NOEXCEPT;
/* 1 when the patcher file, found along the search path, holds a bpatcher
 * box record (the first one) whose "embed" is non-zero; else 0. */
KIV_EXPORT long jpatcher_file_contains_bpatcher(const char *name) KIV_NOEXCEPT;

/* The file list's order: 1 when a may stay ahead of b (patchers first,
 * each kind by name, bytewise; equal names keep their order). */
KIV_EXPORT long jpatcher_sortbyobjectname_cb(void *a, void *b) KIV_NOEXCEPT;
/* Raises *longest to the length of the object's display name. */
KIV_EXPORT void jpatcher_longestobjectname_cb(t_object *x, long *longest) KIV_NOEXCEPT;
/* Inserts the object's line into the listing's window ("inserttext",
 * direct: text, "utf-8"): "Abstraction    " and the display name, or the
 * kind of object ("Orv64 Object   ", "Orv32 Object   ", "Kiv Object     ")
 * and its bundle name, padded with spaces to longest + 19, then the
 * file's path or the bundle's folder and a line break. Nothing for an
 * object that gives no line. */
KIV_EXPORT void jpatcher_postobject_cb(t_object *x, t_jpatcher_filelisting *listing) KIV_NOEXCEPT;
/* "listfiles": the patcher's file users in a new text window titled "File
 * List (%s)"; nothing without the window class. */
KIV_EXPORT void jpatcher_listfiles(t_object *p) KIV_NOEXCEPT;
/* "collectfiles": the top patcher's file users and reported files copied
 * into a chosen folder; ends with "Collect Externals and Subpatchers
 * complete". Nothing in runtime mode or when no folder is chosen. */
KIV_EXPORT void jpatcher_collectfiles(t_object *p) KIV_NOEXCEPT;

KIV_END_C

#endif
