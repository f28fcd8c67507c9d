/*
 * filewatcher.h: telling objects that a file or folder changed on disk.
 *
 * A file watcher watches one file, or every file of one folder, and sends
 * its owner "filechanged" when something changed. Reports are coalesced:
 * each change the system reports moves the watcher's check one second
 * later, so a burst of changes produces one check a second after the last
 * of them. The check runs on the main thread; for a file it compares the
 * file's modification date with the last one seen and tells the owner only
 * when it differs. On Linux the system reports changes of a folder through
 * inotify (one watch per watched folder, shared by every watcher of it);
 * when the system's limit of watches is reached, watchers still start but
 * never report, and the console says so once.
 *
 * The owner of a watcher answers "filechanged" as a direct call:
 *     void owner_filechanged(t_object *owner, char *name, short path);
 * with the watcher's file name ("" for a folder) and path id.
 *
 * Objects interested in the same file share one watcher through clients:
 * object_new(gensym("nobox"), gensym("filewatcherclient"), owner, path,
 * name), then "start"; a client's owner receives "filechanged" with no
 * arguments (void owner_filechanged(t_object *owner)).
 *
 * Making, starting, stopping and freeing watchers and clients: main thread.
 */
#ifndef KIV_FILEWATCHER_H
#define KIV_FILEWATCHER_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;
struct symbol;

/* A watcher of the named file in the folder (an empty or null name, or the
 * name of a subfolder: that folder), not started, or null. The first call
 * registers the "filewatcher", "filewatchermanager" and "filewatcherclient"
 * classes. Freed with object_free, which stops it. */
KIV_EXPORT struct object *filewatcher_new(struct object *owner, short path, const char *name) KIV_NOEXCEPT;
/* Starts (or restarts) watching. 0; -1 for a collective volume (positive
 * path id), a watched file whose date cannot be read, or a folder that
 * cannot be referenced ("filewatcher: %s: can't reference file, error
 * %d"). A failed subscription ("filewatcher: %s: can't subscribe to file,
 * error %d") still answers 0: the watcher counts as started and never
 * reports. */
KIV_EXPORT long filewatcher_start(struct object *watcher) KIV_NOEXCEPT;
KIV_EXPORT long filewatcher_start_result(struct object *watcher) KIV_NOEXCEPT;
/* Stops watching and cancels a pending check. */
KIV_EXPORT void filewatcher_stop(struct object *watcher) KIV_NOEXCEPT;
KIV_EXPORT void filewatcher_free(struct object *watcher) KIV_NOEXCEPT;
/* The check, run by the watcher's clock on the main thread. */
KIV_EXPORT void filewatcher_update(struct object *watcher) KIV_NOEXCEPT;
/* The system subscription's report (message 1: the folder changed; other
 * messages are ignored) and the watcher plug-in's report. Any thread: they
 * only move the check. */
KIV_EXPORT void filewatcher_callback(long message, long flags, struct object *watcher,
                                     void *subscription) KIV_NOEXCEPT;
KIV_EXPORT void filewatcher_callback_fsevents(struct object *watcher) KIV_NOEXCEPT;

/* Clients (normally made with object_new, above). */
KIV_EXPORT struct object *filewatcherclient_new(struct object *owner, short path, const char *name) KIV_NOEXCEPT;
KIV_EXPORT void filewatcherclient_free(struct object *client) KIV_NOEXCEPT;
/* Starts the shared watcher when it is not started. 0. */
KIV_EXPORT long filewatcherclient_start(struct object *client) KIV_NOEXCEPT;
/* Stops the shared watcher (for every client of that file). */
KIV_EXPORT void filewatcherclient_stop(struct object *client) KIV_NOEXCEPT;
/* Tells every other client of the file that it changed (a change this
 * client made itself). */
KIV_EXPORT void filewatcherclient_notifyotherclients(struct object *client) KIV_NOEXCEPT;
/* 1 when the client watches the named file in the folder, else 0. */
KIV_EXPORT long filewatcherclient_matchkeyforpath(struct object *client, short path, const char *name) KIV_NOEXCEPT;
/* The shared watcher's report: forwards "filechanged" to the owner unless
 * this client announced the change itself. */
KIV_EXPORT void filewatcherclient_filechanged(struct object *client) KIV_NOEXCEPT;

KIV_END_C

#endif
