/*
 * binbuf.h: message buffers, message text and message evaluation.
 *
 * A message buffer (binbuf) holds a run of atoms that make up messages:
 * symbols, numbers, object pointers, the separators ";" and "," and dollar
 * arguments. It is the in-memory form of message text ("foo 1 2.5, bar;")
 * and of the message lists that are evaluated by sending them to the
 * objects bound to their receiver names.
 *
 * A binbuf is a kernel object of the class "binbuf" (small header, made on
 * the first binbuf_new) holding one relocatable handle laid out in two
 * areas: a type area of b_typecap bytes (one type byte per atom, then a 0
 * byte, then spare room; grown in steps of 8) and behind it the 8-byte value
 * words of every atom that is not a semicolon or a comma. Free it with
 * object_free.
 *
 * Threads: a binbuf has no lock and is used by one thread at a time (the
 * main thread or the scheduler thread that evaluates it). The growth-failure
 * flag, the older-lexer switch, the "$0" serial number and the static
 * buffers of mayquote and atom_string are program-wide and meant for the
 * main thread. The lexer and the printers may run on any thread on the
 * caller's own data.
 *
 * Counts: an adding call takes at most 32,767 atoms; a larger count is
 * refused with the error "%s: too many atoms (%ld)" (the function's name and
 * the count) and nothing is added. A count of 0 or less adds nothing.
 */
#ifndef KIV_BINBUF_H
#define KIV_BINBUF_H

#include <stdarg.h>

#include "kiv/atom.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct messlist;
struct symbol;

/* The record. Plug-ins may read it; only the calls below change it. */
typedef struct binbuf {
    struct messlist *b_messlist; /* small object header: message list */
    t_ptr_int b_magic;           /* and magic word */
    t_handle b_data;             /* type area, then value area */
    t_atom_long b_typecap;       /* bytes of the type area */
    t_atom_long b_natoms;        /* atoms stored */
    t_atom_long b_used;          /* bytes in use: b_typecap + 8 per value word */
} t_binbuf;

KIV_STATIC_ASSERT(sizeof(t_binbuf) == 48, "binbuf record is six words");
KIV_STATIC_ASSERT(offsetof(t_binbuf, b_data) == 16, "storage handle after the small header");
KIV_STATIC_ASSERT(offsetof(t_binbuf, b_typecap) == 24, "type area size");
KIV_STATIC_ASSERT(offsetof(t_binbuf, b_natoms) == 32, "atom count");
KIV_STATIC_ASSERT(offsetof(t_binbuf, b_used) == 40, "bytes in use");

/* The most atoms one adding call takes. */
#define BINBUF_MAXCALLATOMS 32767

/* ---- Message buffers -------------------------------------------------- */

/* A new empty binbuf (typecap 8, no atoms, an 8-byte block), or null when
 * memory ran out. The caller frees it with object_free. */
KIV_EXPORT void *binbuf_new(void) KIV_NOEXCEPT;

/* Converts the symbols of the given atoms in place ("$1" and the like into
 * dollar atoms, a text beginning with "," or ";" into a comma or a
 * semicolon, escaping backslashes removed from any other text), empties the
 * binbuf and appends the atoms. The symbol is ignored (the "set" message). */
KIV_EXPORT void binbuf_set(void *x, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* The same without emptying: the atoms are appended; no separator is added
 * (the "append" message). */
KIV_EXPORT void binbuf_append(void *x, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* Turns "#1" to "#9" symbols of the atoms into dollar arguments and "#1-foo"
 * into the dollar symbol "1-foo" (in place), appends the atoms and one
 * semicolon. More than 4,096 atoms: the warning "message too long" and only
 * the first 4,096; 0 or less: nothing, no semicolon either. */
KIV_EXPORT void binbuf_insert(void *x, struct symbol *s, long ac, t_atom *av) KIV_NOEXCEPT;
/* Builds atoms from the format, one a letter ("l" a 32-bit int, "f" a double
 * rounded to single precision, "s" a symbol, "o" an object; any other letter
 * takes nothing), at most 32 atoms, and passes them to binbuf_insert. */
KIV_EXPORT void binbuf_vinsert(void *x, const char *fmt, ...) KIV_NOEXCEPT;
/* Appends the handle's first count 8-byte words as integer atoms (never more
 * words than the handle holds). */
KIV_EXPORT void binbuf_inshandle(void *x, t_handle h, t_atom_long count) KIV_NOEXCEPT;
/* Reads the atom at the cursor (atom index *p1, value offset *p2; a walk
 * starts with both at 0) and advances it: 0 while an atom was read, 1 at the
 * end, where the atom gets type 0 and the cursor stays. */
KIV_EXPORT short binbuf_getatom(void *x, t_atom_long *p1, t_atom_long *p2, t_atom *ap) KIV_NOEXCEPT;
/* Removes the atoms between the cursors (t0, p0) and (t1, p1), which must
 * be the atom range and the value range of the same atoms; a range outside
 * the binbuf removes nothing. */
KIV_EXPORT void binbuf_delete(void *x, t_atom_long fromtype, t_atom_long totype, t_atom_long fromdata,
                              t_atom_long todata) KIV_NOEXCEPT;
/* When the first atom is the symbol s, copies the integer atoms that follow
 * it into a new handle of 8-byte words the caller owns (sysmem_freehandle)
 * and stores its count: 0. Atoms other than integers after them: the
 * warning "extra baggage after table" (the integers before them are kept).
 * 1, nothing stored, when the first atom is not s or when no handle could be
 * had ("no space for table"). */
KIV_EXPORT short binbuf_gethandle(void *x, t_handle *h, t_atom_long *count, struct symbol *s) KIV_NOEXCEPT;

/* ---- Message text ----------------------------------------------------- */

/* Reads one atom from the text (*text, *n the read position, e the text's
 * length) into ap and advances *n: 1 when an atom was read, 0 at the end of
 * the text. outstr is the caller's token buffer of 32,768 bytes. Blanks are
 * the character 32 and the bytes 9 to 13; ";" and "," are separators; a
 * backslash makes the next character ordinary; double quotes group a
 * symbol. readatom_flags takes the lexer flags: 1 "," is ordinary, 2 ";" is
 * ordinary, 4 line ends are kept in tokens, 8 tokens that are not numbers or
 * dollars become string objects. Any thread. */
KIV_EXPORT short readatom(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap) KIV_NOEXCEPT;
KIV_EXPORT short readatom_flags(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap,
                                long flags) KIV_NOEXCEPT;
/* Parses a C text into atoms. With *ac 0 or *av null, a block of exactly the
 * atoms of the text (at most 1,048,576) is allocated, stored in *av (the
 * caller frees it with sysmem_freeptr) and counted in *ac; otherwise at most
 * *ac atoms go into the caller's *av and *ac becomes the number read. A null
 * or empty text sets *ac to 0. Always 0. */
KIV_EXPORT t_kiv_err atom_setparse(long *ac, t_atom **av, const char *text) KIV_NOEXCEPT;
/* Empties the binbuf and fills it with the atoms of the text (length n, or
 * up to its 0 byte when n is negative). Text that is not valid UTF-8 is read
 * as Mac OS Roman (a single curly quote then acts as a double quote). 0, or
 * 1 when the binbuf could not be grown (it is left empty). */
KIV_EXPORT short binbuf_text(void *x, char **text, t_atom_long n) KIV_NOEXCEPT;
/* The same without emptying first; separators are appended as the symbols
 * ";" and ",". */
KIV_EXPORT short binbuf_addtext(void *x, char **text, t_atom_long n) KIV_NOEXCEPT;
/* Writes every atom as text into the caller's handle (no 0 byte) and its
 * length into *size: "foo 1 2.5, bar;\rbaz". 0; 1 when the handle could not
 * be grown (it is cut to 1 byte and the length is 0). An empty binbuf gives
 * the length 0 and leaves the handle as it was. */
KIV_EXPORT short binbuf_totext(void *x, t_handle h, t_atom_long *size) KIV_NOEXCEPT;
/* The text itself when it begins and ends with a double quote or holds no
 * blank, else a quoted copy in one static buffer (main thread). */
KIV_EXPORT const char *mayquote(const char *text) KIV_NOEXCEPT;
/* A short display text of the atom in one static buffer of 32,768 bytes,
 * overwritten by the next call (main thread): "(end)" for no atom, "%ld",
 * "%.2f", the symbol's text, an object's class name ("NULL" for a null
 * pointer), ";", ",", "$%ld", "$" and the dollar symbol's text, else "?". */
KIV_EXPORT const char *atom_string(const t_atom *a) KIV_NOEXCEPT;
/* Writes the display texts of the atoms separated by blanks into the
 * caller's buffer, which must be large enough; the length of the text. */
KIV_EXPORT t_atom_long atoms_totext(char *text, long ac, const t_atom *av) KIV_NOEXCEPT;

/* ---- Message evaluation ----------------------------------------------- */

/* Sends the binbuf's messages: each runs up to a ";" or ","; after ";" (and
 * at the start when to is null) the first atom names the receiver, the
 * object bound to that symbol. "$1" to "$9" take the first nine arguments
 * (missing ones are the integer 0), "$0" inside a dollar symbol a serial
 * number new for every evaluation (from 1000). A message holds at most
 * 4,096 atoms. The result of the last message sent, or null. Errors (posted
 * with error, no object) skip the message: "%s: no such object",
 * "%s: argument out of range", "%s: not a symbol", "\"$\" variable out of
 * range", "%s: bad argument", "Message stack overflow", "badly formed
 * message". Main thread or a scheduler thread. */
KIV_EXPORT void *binbuf_eval(void *x, long ac, t_atom *av, void *to) KIV_NOEXCEPT;
/* binbuf_eval with a message buffer of capacity atoms instead of 4,096 (0
 * or less: the binbuf's b_used plus 20, which holds any one of its
 * messages); up to 256 atoms it is on the stack, so a caller that evaluates
 * a short binbuf often (the "if" object) allocates nothing. */
KIV_EXPORT void *binbuf_eval_dynamic(void *x, long ac, const t_atom *av, void *to, long capacity) KIV_NOEXCEPT;
/* The same with the caller's argument array as it is (index 0 is "$0"). */
KIV_EXPORT void *binbuf_make(void *x, long ac, t_atom *av, void *to) KIV_NOEXCEPT;
/* Builds the ten-atom argument array of binbuf_eval (a new serial number,
 * the first nine arguments, integer 0 for the rest) into outav and stores
 * 10 in *outac. */
KIV_EXPORT void argpad(long ac, const t_atom *av, short *outac, t_atom *outav) KIV_NOEXCEPT;

KIV_END_C

#endif
