/*
 * snapshot.h: reading a snapshot (a named, typed capture of one object's
 * state: its payload dictionary, or a list of further snapshots) and
 * adding a payload or a list to a snapshot being written.
 *
 * A snapshot dictionary holds "filetype", "type" and "version" (at most 2),
 * "name", and may hold "origin", "subtype", "snapshot" (the payload),
 * "snapshotlist" (the list, whose "entries" are snapshot dictionaries) and
 * "fileref" (the ".kivsnap" file that holds the payload when the
 * dictionary does not).
 *
 * Threads: main thread only. A null reader or writer is accepted by every
 * call and changes nothing.
 */
#ifndef KIV_SNAPSHOT_H
#define KIV_SNAPSHOT_H

#include "kiv/dictionary.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

typedef struct _snapshotreader t_snapshotreader;
typedef struct _snapshotwriter t_snapshotwriter;

/* A reader holding a copy of the dictionary (the caller keeps its own);
 * null when the dictionary is null or no snapshot. The caller frees the
 * reader with snapshotreader_free. */
KIV_EXPORT t_snapshotreader *snapshotreader_from_dictionary(t_dictionary *d) KIV_NOEXCEPT;
/* A reader of the snapshot file of that name found along the search path
 * (the name with ".kivsnap" appended when it has no dot and is not found
 * as it is), or, with no name, of the file chosen in an open dialog; null
 * when none is found, chosen or readable. With ensure set, a file the
 * snapshot refers to that is missing is written again. The caller frees
 * the reader. */
KIV_EXPORT t_snapshotreader *snapshotreader_from_userpath(struct symbol *name, char ensure) KIV_NOEXCEPT;
/* Frees the reader and the dictionary it holds. */
KIV_EXPORT void snapshotreader_free(t_snapshotreader *x) KIV_NOEXCEPT;
/* 1 when the snapshot's type is one of the count types; with checklist
 * set, a "list" snapshot fits when every entry that is a snapshot has one
 * of the types (an empty list fits). Else 0. */
KIV_EXPORT long snapshotreader_fitstype(t_snapshotreader *x, long count, struct symbol **types,
                                        char checklist) KIV_NOEXCEPT;
/* *out: a copy of the payload (or the list), read from the referenced file
 * when the dictionary holds none; null when there is none. The caller
 * frees the copy. 0, or -1 (*out left alone) for a null out. */
KIV_EXPORT t_kiv_err snapshotreader_getpayload(t_snapshotreader *x, t_dictionary **out) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err snapshotreader_getlist(t_snapshotreader *x, t_dictionary **out) KIV_NOEXCEPT;
/* 1 when the reader's dictionary itself holds a payload (a list), else 0;
 * neither reads the file. */
KIV_EXPORT long snapshotreader_haspayload(t_snapshotreader *x) KIV_NOEXCEPT;
KIV_EXPORT long snapshotreader_haslist(t_snapshotreader *x) KIV_NOEXCEPT;
/* The snapshot's name and origin; the empty symbol for a null reader or a
 * missing origin. */
KIV_EXPORT struct symbol *snapshotreader_getname(t_snapshotreader *x) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *snapshotreader_getorigin(t_snapshotreader *x) KIV_NOEXCEPT;

/* The writer's payload (list) becomes the dictionary, replacing and freeing
 * the one it had: the dictionary itself when the writer adopts what it is
 * given, else a copy (the caller keeps its own). */
KIV_EXPORT void snapshotwriter_addpayload(t_snapshotwriter *x, t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT void snapshotwriter_addlist(t_snapshotwriter *x, t_dictionary *d) KIV_NOEXCEPT;

KIV_END_C

#endif
