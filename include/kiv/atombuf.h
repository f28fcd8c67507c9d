/*
 * atombuf.h: atom buffers, flat self-contained lists of atoms in one memory
 * block (a box's text: an object box's class name and arguments, a message
 * box's message).
 *
 * The block holds a signed 64-bit count and then the atoms, with room for at
 * least one atom. It owns nothing its atoms point to. Every call that
 * changes the number of atoms makes a new block, frees the old one and
 * stores the new pointer through the caller's pointer; when the new block
 * cannot be had the old one stays as it was.
 *
 * An atom buffer has no lock; its owner serialises access. Adding calls take
 * at most 32,767 atoms: a larger count is refused with the error
 * "%s: too many atoms (%ld)" and changes nothing.
 */
#ifndef KIV_ATOMBUF_H
#define KIV_ATOMBUF_H

#include "kiv/atom.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;

typedef struct atombuf {
    t_atom_long a_argc;  /* number of atoms */
    t_atom a_argv[1];    /* the atoms (room for at least one) */
} t_atombuf;

KIV_STATIC_ASSERT(offsetof(t_atombuf, a_argv) == 8, "atoms follow the count");
KIV_STATIC_ASSERT(sizeof(t_atombuf) == 24, "count and one atom");

/* A new atom buffer holding a copy of the atoms (when av is not null; else
 * ac zeroed atoms); ac of 0 or less gives an empty one. Null when memory ran
 * out. Free it with atombuf_free. */
KIV_EXPORT t_atombuf *atombuf_new(t_atom_long ac, const t_atom *av) KIV_NOEXCEPT;
/* Null does nothing; a block that is not a memory block is refused with
 * "sysmem_freeptr: trying to free bad ptr %p\n" on the system log. */
KIV_EXPORT void atombuf_free(t_atombuf *x) KIV_NOEXCEPT;
/* The number of atoms; 0 for null. */
KIV_EXPORT t_atom_long atombuf_count(const t_atombuf *x) KIV_NOEXCEPT;

/* Frees *x (when not null) and stores a new atom buffer holding the atoms of
 * the text (length n; up to its 0 byte when n is negative), read as message
 * text. */
KIV_EXPORT void atombuf_text(t_atombuf **x, char **text, t_atom_long n) KIV_NOEXCEPT;
/* Writes the atoms as message text into the caller's handle and the length
 * into *size: 0, or 1 when the handle could not be grown (cut to 1 byte,
 * length 0). */
KIV_EXPORT short atombuf_totext(const t_atombuf *x, t_handle h, t_atom_long *size) KIV_NOEXCEPT;
/* atombuf_text with the lexer flags of the box kind (object boxes 3,
 * message boxes 0). */
KIV_EXPORT void atombuf_text_flags(t_atombuf **x, char **text, t_atom_long n, long flags) KIV_NOEXCEPT;
/* atombuf_totext with printer flags (the comma and semicolon left
 * unescaped). */
KIV_EXPORT short atombuf_totext_flags(const t_atombuf *x, t_handle h, t_atom_long *size, long flags) KIV_NOEXCEPT;

/* Converts the symbols of atoms [first, first + count) as binbuf_set does
 * ("$1" dollars, "," and ";" separators, escapes removed); first 0 and count
 * 0 mean all atoms. */
KIV_EXPORT void atombuf_set(t_atombuf *x, t_atom_long first, t_atom_long count) KIV_NOEXCEPT;
/* Replaces the whole buffer by a copy of the given atoms with their symbols
 * converted (null atoms: an empty buffer). The symbol is ignored. */
KIV_EXPORT void atombuf_replace(t_atombuf **x, struct symbol *s, long ac, const t_atom *av) KIV_NOEXCEPT;
/* Puts the given atoms, converted, in front of / behind the present ones (a
 * null *x counts as empty). atombuf_append gives x. */
KIV_EXPORT void atombuf_prepend(t_atombuf **x, struct symbol *s, long ac, const t_atom *av) KIV_NOEXCEPT;
KIV_EXPORT t_atombuf **atombuf_append(t_atombuf **x, struct symbol *s, long ac, const t_atom *av) KIV_NOEXCEPT;

/* Copies the atom at *idx into out and advances *idx: 0, or 1 (nothing
 * touched) when *idx is at or past the end. */
KIV_EXPORT short atombuf_next(const t_atombuf *x, t_atom_long *idx, t_atom *out) KIV_NOEXCEPT;
/* Copies the first atom: 0, or 1 when the buffer is empty. */
KIV_EXPORT short atombuf_firstatom(const t_atombuf *x, t_atom *out) KIV_NOEXCEPT;
/* Replaces the atom at idx (nothing when idx is not an index of the
 * buffer). */
KIV_EXPORT void atombuf_subst(t_atombuf *x, const t_atom *a, t_atom_long idx) KIV_NOEXCEPT;
/* Bit 0: the first atom is the symbol "patcher" or "p"; bit 1: more than one
 * atom and one of them is a semicolon or a comma. */
KIV_EXPORT short atombuf_misc(const t_atombuf *x) KIV_NOEXCEPT;
/* Replaces "#1"-style symbols by the arguments (atom_replacearg with the
 * marker "#"): 1 when any atom was replaced, else 0. */
KIV_EXPORT short atombuf_replacepoundargs(t_atombuf *x, long ac, const t_atom *av) KIV_NOEXCEPT;
/* Writes the first count atoms (at most the buffer's count) into out in
 * their saved form: numbers copied, every other atom a symbol that prints
 * and reads back as the same text; object atoms leave their slot as it
 * was. */
KIV_EXPORT void atombuf_save(const t_atombuf *x, t_atom *out, long count) KIV_NOEXCEPT;
/* Evaluates the atoms as binbuf_eval does, with the integer 0 as "$0" and
 * then at most 18 of the arguments ("$1" and on; more are dropped); with no
 * arguments every dollar is out of range. "#i1" to "#i9" are the integer 0
 * and "#f1" to "#f9" the float 0.0. Errors: as binbuf_eval, with
 * "\"$\" variable out of range (%ld)", "\"$\" symbol variable out of range"
 * and "bad argument (%d)" (the atom's type code). The result of the last
 * message sent, or null. */
KIV_EXPORT void *atombuf_eval(const t_atombuf *x, long ac, const t_atom *av, void *to) KIV_NOEXCEPT;

KIV_END_C

#endif
