/*
 * json.h: JSON text to dictionaries and back.
 *
 * The reader (nobox class "jsonreader") turns a JSON text into values in
 * one pass: an object becomes a read-only dictionary (kiv/dictionary.h)
 * with its keys in text order, an array an atom array that owns the
 * objects it holds, a string a string object (a symbol once a dictionary
 * fetch converts it), an integer a long atom, a number with a point or an
 * exponent a float atom, true and false the longs 1 and 0, null a nothing
 * atom. The strings ";" and "," and "$1" to "$9" become semicolon, comma
 * and dollar atoms, and "$1x" a dollar symbol, unless a backslash-u escape
 * was written in them. Only an object or an array may stand at the top.
 * Objects and arrays may nest at most JSONREADER_MAXDEPTH deep.
 *
 * The writer (nobox class "jsonwriter") writes a dictionary, an atom array
 * or one atom in the kernel's fixed layout: line feeds only, one tab per
 * nesting level, "key" : value, arrays on one line between "[ " and " ]",
 * floats with fifteen decimals and the trailing zeros cut to one, and the
 * one-character symbols ";" "," "$" as backslash-u escapes.
 *
 * Threads: any thread; a reader or writer is used by one thread at a time.
 * Writing a dictionary holds its lock for the whole walk.
 */
#ifndef KIV_JSON_H
#define KIV_JSON_H

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _jsonreader t_jsonreader;
typedef struct _jsonreader_stack_entry t_jsonreader_stack_entry;
typedef struct _jsonwriter t_jsonwriter;

/* The deepest nesting of objects and arrays the reader accepts. */
#define JSONREADER_MAXDEPTH 512
/* The bytes jsonreader_errorstring may write, terminator included: key
 * names in the text are cut so that it always fits. */
#define JSONREADER_ERRORSTRING_SIZE 512

/* Stack entry kinds of the reader. */
enum {
    JSONREADER_MODE_DONE = 1,
    JSONREADER_MODE_DICTIONARY = 2,
    JSONREADER_MODE_KEY = 3,
    JSONREADER_MODE_DICTVALUE = 5,
    JSONREADER_MODE_ARRAY = 9
};

/* ---- Reader ------------------------------------------------------------ */

/* Makes and registers "jsonreader" and "jsonreader_stack_entry"; a later
 * call does nothing. Kernel start-up runs it. Main thread. */
KIV_EXPORT void jsonreader_initclass(void) KIV_NOEXCEPT;
/* A new reader (the caller frees it with object_free); null when it cannot
 * be made. */
KIV_EXPORT t_jsonreader *jsonreader_new(void) KIV_NOEXCEPT;
/* The class's free method: frees what an interrupted parse left. */
KIV_EXPORT void jsonreader_free(t_jsonreader *x) KIV_NOEXCEPT;
/* jsonreader_parse_len with the text's length; -1 when an argument is
 * null. */
KIV_EXPORT t_kiv_err jsonreader_parse(t_jsonreader *x, const char *text, t_atom *out) KIV_NOEXCEPT;
/* Parses length bytes (a last byte 0x00 is not scanned; a 0x00 byte ends
 * the text). 0 with the value in *out, which the caller owns (object_free
 * of a dictionary or atom array frees everything in it); -1 with *out
 * untouched and every partial value freed. */
KIV_EXPORT t_kiv_err jsonreader_parse_len(t_jsonreader *x, const char *text, t_atom_long length, t_atom *out) KIV_NOEXCEPT;
/* Writes what went wrong in the last parse: "error: none" after a success,
 * else "%s: line=%ld, char=%ld, text='...%s'" with the state text, the
 * line, the character in the line and the text that led up to the fault.
 * text is the parsed text (null: the reader's own pointer to it, so the
 * text must still be there). out must hold JSONREADER_ERRORSTRING_SIZE
 * bytes. 0. */
KIV_EXPORT t_kiv_err jsonreader_errorstring(t_jsonreader *x, const char *text, char *out) KIV_NOEXCEPT;
/* Writes the state text alone (at most JSONREADER_ERRORSTRING_SIZE bytes). */
KIV_EXPORT void jsonreader_statestring(t_jsonreader *x, char *out) KIV_NOEXCEPT;
/* The parser's stack steps: push an entry of the kind, pop (and store) the
 * top entry when it has the kind, append atoms to the top entry. 0 or -1. */
KIV_EXPORT t_kiv_err jsonreader_push(t_jsonreader *x, long kind) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jsonreader_pop(t_jsonreader *x, long kind) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jsonreader_append_atoms(t_jsonreader *x, long count, const t_atom *atoms) KIV_NOEXCEPT;
/* A stack entry of the kind with room for 8 atoms; null when it cannot be
 * made. Its free method frees the objects it holds when the reader's last
 * parse failed. */
KIV_EXPORT t_jsonreader_stack_entry *jsonreader_stack_entry_new(t_jsonreader *x, long kind) KIV_NOEXCEPT;
KIV_EXPORT void jsonreader_stack_entry_free(t_jsonreader_stack_entry *e) KIV_NOEXCEPT;

/* The position just after the "}" that closes the object starting at the
 * text's first byte; null when the text is null, does not start with "{",
 * or ends first. Braces inside double quotes do not count (a quote after a
 * backslash is not told apart). */
KIV_EXPORT const char *json_skipobject(const char *text) KIV_NOEXCEPT;
/* The dictionary of a JSON text whose top level is an object (read-only,
 * the caller's); null otherwise. */
KIV_EXPORT t_dictionary *dictionary_fromjson(const char *text) KIV_NOEXCEPT;

/* ---- Writer ------------------------------------------------------------ */

/* Makes and registers "jsonwriter"; a later call does nothing. Kernel
 * start-up runs it. Main thread. */
KIV_EXPORT void jsonwriter_initclass(void) KIV_NOEXCEPT;
/* A new writer with an empty output (the caller frees it with
 * object_free); null when it cannot be made. */
KIV_EXPORT t_jsonwriter *jsonwriter_new(void) KIV_NOEXCEPT;
/* The class's free method: frees the output unless it was detached. */
KIV_EXPORT void jsonwriter_free(t_jsonwriter *x) KIV_NOEXCEPT;
/* Append a dictionary (as an object) or an atom array, or any object
 * answering "getsize" and "getindex" (as an array). 0. */
KIV_EXPORT t_kiv_err jsonwriter_writedictionary(t_jsonwriter *x, t_dictionary *d) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err jsonwriter_writeatomarray(t_jsonwriter *x, t_object *array) KIV_NOEXCEPT;
/* Appends one value. -1 (the text is written all the same) for values
 * JSON cannot give back as they were: semicolon, comma and dollar atoms,
 * objects of other classes (written as their class name), unknown atom
 * types (null, after "jsonwriter_writeatom: unsupported atom type: %d").
 * Infinity and NaN are written 0.0 after the warning "detected
 * out-of-range float value (inf or nan) when writing JSON file, replacing
 * with 0". */
KIV_EXPORT t_kiv_err jsonwriter_writeatom(t_jsonwriter *x, const t_atom *a) KIV_NOEXCEPT;
/* The text written so far in a handle ending with 0x00, trimmed to fit;
 * the writer keeps it unless detached. 0; -1 for a null place. */
KIV_EXPORT t_kiv_err jsonwriter_getoutput(t_jsonwriter *x, t_handle *out) KIV_NOEXCEPT;
/* Non-zero: the caller owns the output (sysmem_freehandle); 0: the writer
 * owns it again. 0. */
KIV_EXPORT t_kiv_err jsonwriter_detachoutput(t_jsonwriter *x, long detach) KIV_NOEXCEPT;
/* The writing steps: one tab per level (at most 511); indentation, text
 * and a line feed; one dictionary entry; a quoted, escaped string (a null
 * text gives ""). */
KIV_EXPORT void jsonwriter_writeindent(t_jsonwriter *x) KIV_NOEXCEPT;
KIV_EXPORT void jsonwriter_writeline(t_jsonwriter *x, const char *text) KIV_NOEXCEPT;
KIV_EXPORT void jsonwriter_writeentry(t_dictionary_entry *e, t_jsonwriter *x) KIV_NOEXCEPT;
KIV_EXPORT void jsonwriter_writestring(t_jsonwriter *x, const char *text) KIV_NOEXCEPT;

KIV_END_C

#endif
