/*
 * snapshotlist.h: a list of snapshots of one object's own state, which a
 * plug-in class gives its objects as patchers have theirs.
 *
 * The object (the client) answers five messages that the list sends it:
 *   "cansnapshot" (direct) -> non-zero when a snapshot can be taken now;
 *   "snapshotname" (direct) -> the default name of a new snapshot (a
 *       symbol);
 *   "createsnapshotpayload" (direct; out type, out subtype, out origin
 *       symbols, out payload dictionary) -> makes the payload, which the
 *       list then owns;
 *   "applysnapshotpayload" (direct; payload dictionary) -> takes on the
 *       state the payload holds (the list frees the payload afterwards);
 *   "getsearchdata" (direct; out name, origin, type and subtype symbols,
 *       each left alone for "any") -> what the object's snapshot files
 *       must match.
 * snapshotlist_setup adds to the client the attributes "autosave" and
 * "snapshotvalid" and the messages that take, restore, add, delete, move,
 * rename, embed, export and import snapshots ("snapshot", "restore",
 * "addsnapshot", "deletesnapshot", "setsnapshotname", "movesnapshot",
 * "setembedsnapshot", "exportsnapshot", "importsnapshot"), and the
 * queries the snapshot window asks. Every change of the list notifies the
 * client's attached objects with "snapshotlistchanged".
 *
 * The list is kept in the client's obex under "snapshotlist" but not owned
 * by it: the client's free method takes it out and frees it with
 * object_free:
 *     t_object *l = NULL;
 *     if (object_obex_lookup(x, gensym("snapshotlist"), &l) == 0 && l) {
 *         object_obex_chuck(x, gensym("snapshotlist"));
 *         object_free(l);
 *     }
 *
 * Snapshots added to a list are written as ".kivsnap" files into the
 * Snapshots folder (the project's, else the user's); a file that cannot be
 * written leaves the snapshot kept inside the document, after posting
 * "could not write snapshot: %s" on the client.
 *
 * Threads: main thread only. A missing list (null) is accepted by every
 * call and changes nothing.
 */
#ifndef KIV_SNAPSHOTLIST_H
#define KIV_SNAPSHOTLIST_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

typedef struct _snapshotlist t_snapshotlist;

/* Gives the object a list of snapshots whose payloads are of the given
 * types (a "list" among them is ignored). The two symbols are not used:
 * the list is always named "snapshotlist", with the object's class name as
 * its origin. With a saved dictionary (the object's own, as its class
 * saved it): its "embedsnapshot" is offered to the object's attribute of
 * that name, its "autosave" sets the autosave flag (else the default), and
 * its "snapshot" entry, when it holds a list of fitting snapshots, becomes
 * the list's contents and current snapshot. Null when the object is null
 * or memory ran out (nothing is then added to it). */
KIV_EXPORT t_snapshotlist *snapshotlist_setup(t_object *x, struct symbol *s1, struct symbol *s2, long ntypes,
                                              struct symbol **types, t_dictionary *d,
                                              long defaultautosave) KIV_NOEXCEPT;
/* 1 when the list has a current snapshot to restore, else 0; also asks
 * for the Snapshots folder to be looked at again. */
KIV_EXPORT long snapshotlist_will_restore(t_snapshotlist *x) KIV_NOEXCEPT;
/* After the object was loaded: restores the current snapshot. 1 when it
 * did, else 0. */
KIV_EXPORT long snapshotlist_initial_restore(t_snapshotlist *x) KIV_NOEXCEPT;
/* A snapshot dictionary of the object's present state, not added to the
 * list, owned by the caller (*out); 0, or -1 (*out null) when the object
 * cannot be snapshotted now. */
KIV_EXPORT long snapshotlist_momentary_snapshot(t_snapshotlist *x, t_dictionary **out) KIV_NOEXCEPT;
/* The object's state changed: it no longer equals the current snapshot
 * ("snapshotvalid" becomes 0 and the object's patcher hears of it). */
KIV_EXPORT void snapshotlist_devalidate_snapshot(t_snapshotlist *x) KIV_NOEXCEPT;
/* Writes the list into the object's saved dictionary ("autosave", and
 * "snapshot" while the list is not empty); call it from the class's
 * "appendtodictionary". */
KIV_EXPORT void snapshotlist_appendtodictionary(t_snapshotlist *x, t_dictionary *d) KIV_NOEXCEPT;
/* For a class's "getvalueof": one atom holding a snapshot dictionary of
 * the present state (the caller's), allocated as atom_alloc does. 0, or
 * -1 when no atom could be had. */
KIV_EXPORT long snapshotlist_getvalueof(t_snapshotlist *x, long *ac, t_atom **av) KIV_NOEXCEPT;
/* For a class's "setvalueof": applies the snapshot dictionary the first
 * atom holds (anything else is ignored). 0. */
KIV_EXPORT long snapshotlist_setvalueof(t_snapshotlist *x, long ac, t_atom *av) KIV_NOEXCEPT;
/* Looks at the Snapshots folder again now and notifies
 * "snapshotlistchanged". */
KIV_EXPORT void snapshotlist_forceupdatefilesnapshots(t_snapshotlist *x) KIV_NOEXCEPT;
/* Adds every snapshot file the list uses and finds to the file-usage
 * list (fileusage_addfile). */
KIV_EXPORT void snapshotlist_fileusage(t_snapshotlist *x, void *usage) KIV_NOEXCEPT;

KIV_END_C

#endif
