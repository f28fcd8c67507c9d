/*
 * dictutil.h: whole-dictionary operations (deep copies, merges, equality,
 * posting, the attribute-style text form, JSON blobs) and dictionary files
 * (JSON through the kernel's reader and writer, YAML through the nobox
 * class "yaml").
 *
 * Deep copies. Copying an entry stores a value that is not an object as it
 * is; an object stored as a reference (flags 0x1 or 0x2) stays the same
 * reference; a memory block (flag 0x4) is duplicated (the copy owns its own
 * block of the same size, flag 0x4); any other object is sent
 * "object_clone" and the clone is owned by the destination. An object that
 * cannot be cloned is stored as a null object atom after
 * "dictionary_clone_cb: non-clonable entity for key %s; class is %s" in the
 * system log ("<NULL>" for a null object).
 *
 * Locking. The copies lock the source for the whole walk (whatever its mode,
 * so that no converting fetch frees a string object while it is copied) and
 * the destination for each store; dictionary_clone_to_existing holds the
 * destination for the whole operation and takes the source inside it. Do
 * not run two copies in opposite directions between the same two
 * dictionaries at the same time.
 *
 * Files are written whole into a new file in the target's folder which
 * then replaces the target, so a failed write leaves the earlier document
 * as it was.
 *
 * Threads: any thread, except where a block says otherwise.
 */
#ifndef KIV_DICTUTIL_H
#define KIV_DICTUTIL_H

#include <stdarg.h>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* The bytes dictionary_sprintf formats into, terminator included. */
#define DICTIONARY_SPRINTF_SIZE 4096

/* ---- Copying ------------------------------------------------------------
 * 0, or -1 when the two dictionaries are the same object or either is
 * null (or not a dictionary), unless said otherwise. */

/* A new dictionary (locking mode) with the source's hash-table slot count
 * holding a deep copy of the source; null when the source is not a
 * dictionary or nothing can be made. The caller owns it. */
KIV_EXPORT t_dictionary *dictionary_clone(t_dictionary *src) KIV_NOEXCEPT;
/* Empties the destination and copies every entry of the source into it;
 * the destination's hash table gets the source's slot count. */
KIV_EXPORT t_kiv_err dictionary_clone_to_existing(t_dictionary *src, t_dictionary *dst) KIV_NOEXCEPT;
/* Copies every entry of the source, replacing the values of keys the
 * destination has; its other entries stay. The merge is the same call. */
KIV_EXPORT t_kiv_err dictionary_copy_to_existing(t_dictionary *src, t_dictionary *dst) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err dictionary_merge_to_existing(t_dictionary *src, t_dictionary *dst) KIV_NOEXCEPT;
/* Copies only the entries whose key the destination already has. */
KIV_EXPORT t_kiv_err dictionary_copy_nonunique_to_existing(t_dictionary *src, t_dictionary *dst) KIV_NOEXCEPT;
/* Note the order: copies only the entries of the source whose key the
 * destination lacks. Always 0. */
KIV_EXPORT t_kiv_err dictionary_copyunique(t_dictionary *dst, t_dictionary *src) KIV_NOEXCEPT;
/* Copies the entries whose key is in keys (symbols ended by a null
 * pointer). Always 0. */
KIV_EXPORT t_kiv_err dictionary_copyentries(t_dictionary *src, t_dictionary *dst, struct symbol **keys) KIV_NOEXCEPT;

/* The per-entry steps of the copies (the walks call them with the source
 * locked). dictionary_clone_cb_imp copies the entry into the destination;
 * with onlyexisting it copies only when the destination has the key. The
 * some-entries step takes the destination and the key list in a record. */
typedef struct _dictionary_copyentries_args {
    t_dictionary *destination;
    struct symbol **keys; /* ended by a null pointer */
} t_dictionary_copyentries_args;

KIV_EXPORT void dictionary_clone_cb_imp(t_dictionary_entry *e, t_dictionary *dst, long onlyexisting) KIV_NOEXCEPT;
KIV_EXPORT void dictionary_clone_cb(t_dictionary_entry *e, t_dictionary *dst) KIV_NOEXCEPT;
KIV_EXPORT void dictionary_clone_nonunique_cb(t_dictionary_entry *e, t_dictionary *dst) KIV_NOEXCEPT;
/* Copies only when the destination lacks the key; its failure text is
 * "dictionary_copyunique_cb: non-clonable entity for key %s; class is %s". */
KIV_EXPORT void dictionary_copyunique_cb(t_dictionary_entry *e, t_dictionary *dst) KIV_NOEXCEPT;
KIV_EXPORT void dictionary_clone_some_entries_cb(t_dictionary_entry *e, t_dictionary_copyentries_args *args) KIV_NOEXCEPT;

/* ---- Comparing ------------------------------------------------------------ */

/* 0 when the two dictionaries hold the same set of keys with equal values
 * (insertion order and hash sizes do not matter), 1 otherwise (also for a
 * null or foreign argument; a dictionary equals itself). Values are
 * fetched converting (string objects become symbols). */
KIV_EXPORT long dictionary_compare(t_dictionary *a, t_dictionary *b) KIV_NOEXCEPT;
/* 0 when the two atom lists are equal, 1 otherwise. Equal: the same count
 * and, place by place, the same type and: the same integer; floats equal
 * or within single-precision rounding of each other (NaN never equal); the
 * same symbol; objects both null or the same, or of the same class and
 * equal strings, atom arrays (recursively) or dictionaries, and any two
 * other objects of one class. Every other atom type differs. */
KIV_EXPORT long dictionary_atoms_compare(long ac1, const t_atom *av1, long ac2, const t_atom *av2) KIV_NOEXCEPT;

/* ---- Posting -------------------------------------------------------------- */

/* Posts "key: %s, type %ld, value %s" for every entry in insertion order
 * (a string object's value text followed by ": " and its text, or
 * "(empty)"), to the console, or with syslog non-zero to the system log
 * (each line ending "\n"). With recurse, dictionary values are dumped
 * between "--begin--" and "--end--", and atom-array values are followed by
 * "-> atomarray (%ld items)" and "%ld: %s" per element (dictionaries among
 * them dumped too). A memory-block value (flag 0x4) is posted as
 * "(memory)". Holds each dictionary's lock while posting it. 0; -1 for a
 * null or foreign dictionary. Main thread (the value texts share one
 * static buffer). */
KIV_EXPORT t_kiv_err dictionary_dump(t_dictionary *d, long recurse, long syslog) KIV_NOEXCEPT;
/* One entry of the dump; flags[0] is the recurse flag, flags[1] the
 * system-log flag. */
KIV_EXPORT void dictionary_dump_cb(t_dictionary_entry *e, const long *flags) KIV_NOEXCEPT;

/* ---- Text forms ----------------------------------------------------------- */

/* A new dictionary (default hash size, locking mode) from attribute-style
 * text: "@size 10 20 @name foo" gives size (an atom array of 10 and 20) and
 * name (the symbol foo); text without "@" names gives an empty dictionary.
 * Null only when the dictionary cannot be made. The caller owns it. */
KIV_EXPORT t_dictionary *dictionary_fromtext(const char *text) KIV_NOEXCEPT;
/* Formats into DICTIONARY_SPRINTF_SIZE bytes (longer output is cut) and
 * gives dictionary_fromtext of the text. */
KIV_EXPORT t_dictionary *dictionary_sprintf(const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(1, 2);
KIV_EXPORT t_dictionary *dictionary_vsprintf(const char *fmt, va_list args) KIV_NOEXCEPT KIV_PRINTF(1, 0);

/* The dictionary's JSON text, ending with a 0x00 byte, in a new handle the
 * caller frees with sysmem_freehandle. 0; -1 for null arguments or when
 * the text cannot be had. */
KIV_EXPORT t_kiv_err dictionary_serializeblob(t_dictionary *d, t_handle *out) KIV_NOEXCEPT;
/* Replaces the dictionary's entries by those of the JSON text (size is
 * not used: the text ends at its 0x00 byte). The dictionary keeps its
 * mutex and mode; the entries it held are freed. The parse result: on -1
 * (or when the text's top level is not an object, which also gives -1)
 * the dictionary is unchanged. */
KIV_EXPORT t_kiv_err dictionary_deserializeblob(t_dictionary *d, long size, const char *text) KIV_NOEXCEPT;

/* ---- Files -----------------------------------------------------------------
 * A file is named by a name in the folder of a path id (0: the default
 * folder, where a name holding separators is a whole pathname). */

/* Reads a JSON file whose top level is an object into a new read-only
 * dictionary (*out, the caller's; null on failure). 0; -1 for a null out,
 * a top level that is not an object, or no reader; the file layer's code
 * when the file cannot be opened or read. A text that does not parse
 * posts "dictionary_read error in %s:\n", the reader's error text and
 * "\n" to the system log and gives the parse result. */
KIV_EXPORT t_kiv_err dictionary_read(const char *name, short path, t_dictionary **out) KIV_NOEXCEPT;
/* Writes the dictionary as JSON text with line feeds. 0; -1 for null
 * arguments; when the file cannot be made, "error %d writing %s" is posted
 * as an error and the code given; a failed write gives its code. The
 * earlier file stays whole on every failure. */
KIV_EXPORT t_kiv_err dictionary_write(t_dictionary *d, const char *name, short path) KIV_NOEXCEPT;

/* Makes, once, the object of the nobox class "yaml" and looks up its
 * "dictionary_yamlread" and "dictionary_yamlwrite" methods; kept for the
 * run. The first call also registers the program's own "yaml" class (on
 * yaml-cpp) unless a class of that name is registered already, so make it
 * on the main thread; later calls may come from any thread. */
KIV_EXPORT void dictionary_yaml_init(void) KIV_NOEXCEPT;

KIV_END_C

#endif
