/*
 * atomtext.h: moving atom lists to and from C values in bulk, and atom lists
 * as one line of display text.
 *
 * Results follow the count-and-pointer convention of atom.h: when the
 * caller passes a count above 0 and a non-null atom array, that storage is
 * filled (the count is its capacity); otherwise a memory block is allocated
 * that the caller owns and frees with sysmem_freeptr.
 *
 * None of these takes a lock; any thread may call them on atoms it owns.
 * atom_gettext and atom_setobjval send messages to objects on the calling
 * thread.
 */
#ifndef KIV_ATOMTEXT_H
#define KIV_ATOMTEXT_H

#include <stdarg.h>

#include "kiv/atom.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

/* Appends atoms built from C values, one letter of the format at a time
 * (other characters, blanks included, are skipped):
 *   c l  an int (32 bits, sign-extended)   x  a 64-bit integer
 *   d f  a double                          s  a symbol
 *   z    a C text (gensym; null: "<NULL>")  o  an object pointer
 *   a    an atom pointer (null: the integer 0)
 *   C X L F D S O Z A  an int count, then an array of unsigned chars,
 *        64-bit integers (L also warns "atom_setformat: warning! 'L' is
 *        ambiguous!"), floats, doubles, symbols, objects, C texts or atoms;
 *        a null array adds nothing (Z: "<NULL>" for every element)
 *   @    a symbol and an object: the value of that attribute
 *   b    a binbuf: its atoms        p  a C text: its parsed atoms
 *   v    an object: its answer to "getvalueof"
 * Caller storage stops at its capacity. 0; -4 when the new block could not
 * be had (*av is then null); -2 for null ac or av. When nothing was made *av
 * is left as it was and *ac is 0. */
KIV_EXPORT t_kiv_err atom_setformat(long *ac, t_atom **av, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_setformat_va(long *ac, t_atom **av, const char *fmt, va_list args) KIV_NOEXCEPT;

/* Reads the atoms into C variables, one letter a destination (as above, the
 * arrays taking an int count and a destination array; c an 8-bit integer, f
 * a float, z the symbol's own text). A null destination skips its atom;
 * conversions are those of atom_getlong, atom_getfloat and atom_getsym. 0. */
KIV_EXPORT t_kiv_err atom_getformat(long ac, t_atom *av, const char *fmt, ...) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_getformat_va(long ac, t_atom *av, const char *fmt, va_list args) KIV_NOEXCEPT;

/* Flag bits of atom_gettext. */
enum {
    ATOMTEXT_NOQUOTE = 0x2,      /* no quoting or escaping of symbols */
    ATOMTEXT_QUOTEALL = 0x4,     /* every symbol quoted (wins over 0x2) */
    ATOMTEXT_COMMAS = 0x8,       /* ", " between items */
    ATOMTEXT_KEEPZEROS = 0x10,   /* floats keep their trailing zeros */
    ATOMTEXT_HIGHPREC = 0x20,    /* default precision 12 */
    ATOMTEXT_LOWPREC = 0x40,     /* default precision 2 */
    ATOMTEXT_NOESCAPE = 0x80,    /* no backslash escapes */
    ATOMTEXT_LINEAWARE = 0x100   /* no blank around line ends */
};

/* The atoms as one line of text: with *textsize above 0 and *text non-null
 * into that buffer (cut to *textsize - 1 characters, size unchanged),
 * otherwise into a new block of the length plus 1 that the caller frees
 * with sysmem_freeptr (*textsize becomes that number). Floats print with the
 * precision as digits after the point (-1: the default, 6), in exponent form
 * above 1e15, trailing zeros removed; symbols with a blank are quoted.
 * 0; -1 for a negative count, a null atom array with a count, or null
 * pointers; -4 when the new block could not be had (*text null). */
KIV_EXPORT t_kiv_err atom_gettext(long ac, t_atom *av, long *textsize, char **text, long flags) KIV_NOEXCEPT;
KIV_EXPORT t_kiv_err atom_gettext_precision(long ac, t_atom *av, long *textsize, char **text, long flags,
                                            long precision) KIV_NOEXCEPT;

/* The atoms of a binbuf (a null binbuf or one without atoms sets *ac to 0):
 * 0; -1 when the new block could not be had (*av null, *ac 0). Null ac or
 * av: 0 and nothing done. */
KIV_EXPORT t_kiv_err atom_setbinbuf(long *ac, t_atom **av, void *buf) KIV_NOEXCEPT;
/* The value of the object's attribute as atoms; the result of getting it
 * (-1 when the object has no such attribute). */
KIV_EXPORT t_kiv_err atom_setattrval(long *ac, t_atom **av, struct symbol *attrname, void *obj) KIV_NOEXCEPT;
/* The object's answer to "getvalueof" with the two pointers; -2 for null
 * pointers. */
KIV_EXPORT t_kiv_err atom_setobjval(long *ac, t_atom **av, void *obj) KIV_NOEXCEPT;

/* For the program itself. When the atom holds a string object, it becomes
 * the symbol of the object's text and the object is freed; any other atom
 * (or null) is left alone. */
KIV_EXPORT void string_toatom(t_atom *a) KIV_NOEXCEPT;
/* For the program itself. Replaces one argument reference: a symbol (or
 * string object) whose text is the marker ('$' or '#') and a digit n, alone
 * (the atom becomes a copy of argument n) or followed by more text (the
 * display text of argument n then the rest); with the marker '$' also a
 * dollar (12) n and a dollar symbol (13) "n...". Arguments count from 0; a
 * missing one gives "#n" with markmissing, else the integer 0 (or "0" in
 * text). A replaced string object is freed unless keepstring. 1 when the
 * atom was replaced, else 0. */
KIV_EXPORT long atom_replacearg(t_atom *a, long ac, const t_atom *av, char marker, long markmissing,
                                long keepstring) KIV_NOEXCEPT;

KIV_END_C

#endif
