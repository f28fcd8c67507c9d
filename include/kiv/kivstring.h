/*
 * kivstring.h: the string object, a growable text.
 *
 * A string object (nobox class "string") holds one zero-terminated text in
 * a memory block, or no text at all, which reads as the empty text. The
 * capacity is the size of the text block as the object knows it and never
 * exceeds the block's real size. Dictionaries hold their text values as
 * string objects, and packed binary data rides in one (kiv/atomarray.h).
 *
 * When a text block cannot be had, the sysmem_newptr message goes to the
 * system log and the object is left without text.
 *
 * Every function accepts a null string object and then does nothing (and
 * gives -1 or null where it has a result).
 *
 * Threads: a string object has no lock; its owner serialises every use.
 */
#ifndef KIV_KIVSTRING_H
#define KIV_KIVSTRING_H

#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

typedef struct _string {
    t_object ob;
    char *s_text;              /* a memory block, or null */
    t_atom_long s_capacity;    /* bytes of the block the object may use */
} t_string;

KIV_STATIC_ASSERT(offsetof(t_string, s_text) == 32, "text follows the object header");
KIV_STATIC_ASSERT(offsetof(t_string, s_capacity) == 40, "capacity second");

/* ---- Creation and release --------------------------------------------- */

/* string_new_fromcstring(text, 0). */
KIV_EXPORT t_string *string_new(const char *text) KIV_NOEXCEPT;
/* A new string object: a null text gives no text and capacity 0; else a
 * block of length + 1 bytes (the capacity) holding at most length
 * characters of the text, stopping early at its end. A length of 0 or
 * below means the text's own length. Null only when the object itself
 * cannot be made; the caller owns it (object_free). */
KIV_EXPORT t_string *string_new_fromcstring(const char *text, long length) KIV_NOEXCEPT;
/* The class's free method: releases the text. */
KIV_EXPORT void string_free(t_string *x) KIV_NOEXCEPT;
/* A new string object of the same class with its own copy of the text (the
 * "object_clone" message); the source is unchanged. */
KIV_EXPORT t_string *string_clone(t_string *x) KIV_NOEXCEPT;

/* ---- Reading ------------------------------------------------------------ */

/* The text, or null when there is none. The object keeps owning it: it is
 * valid until the next change. */
KIV_EXPORT const char *string_getptr(t_string *x) KIV_NOEXCEPT;
/* The text for the getvalueof convention: with *size 0 or *text null a new
 * block of length + 1 bytes (the caller frees it with sysmem_freeptr) and
 * *size length + 1; otherwise copied into the caller's block of *size
 * bytes, cut to *size - 1 characters and terminated. 0; -1 for a null
 * place or when the block cannot be had (then *size 0 and *text null). */
KIV_EXPORT t_kiv_err string_getvaluetext(t_string *x, long *size, char **text) KIV_NOEXCEPT;
/* The text parsed as message text into atoms under the count-and-pointer
 * convention (atom_setparse). 0. */
KIV_EXPORT t_kiv_err string_getvalueof(t_string *x, long *ac, t_atom **av) KIV_NOEXCEPT;

/* ---- Changing ------------------------------------------------------------- */

/* Grows the block to size bytes unless the capacity is already at least
 * size, keeping the text. When the block cannot be had the text is
 * released and the capacity becomes 0. */
KIV_EXPORT void string_reserve(t_string *x, long size) KIV_NOEXCEPT;
/* Appends the text. When the new length would reach the capacity the block
 * first grows to capacity + the text's length + 512 bytes, so short appends
 * rarely reallocate; the appended text is cut to what fits. */
KIV_EXPORT void string_append(t_string *x, const char *text) KIV_NOEXCEPT;
/* Empties the text, keeping the block. */
KIV_EXPORT void string_clear(t_string *x) KIV_NOEXCEPT;
/* string_clear, then string_append. */
KIV_EXPORT void string_replace(t_string *x, const char *text) KIV_NOEXCEPT;
/* Replaces every occurrence of oldtext by newtext (ignoring letter case
 * when ignorecase is non-zero), as string_replace with the result. */
KIV_EXPORT void string_substitute(t_string *x, const char *oldtext, const char *newtext,
                                  long ignorecase) KIV_NOEXCEPT;
/* Removes the last count characters; a count at or above the length leaves
 * the empty text, one of 0 or below changes nothing. */
KIV_EXPORT void string_chop(t_string *x, long count) KIV_NOEXCEPT;
/* The text becomes the atoms' text form (atom_gettext, flags 0) in a new
 * block whose size is the capacity; the old text is released first. The
 * conversion's result. */
KIV_EXPORT t_kiv_err string_setvalueof(t_string *x, long ac, t_atom *av) KIV_NOEXCEPT;
/* The text becomes a copy of text in a block of its length + 1 bytes (a
 * null text: no text). 0; -1 when the block cannot be had (no text). */
KIV_EXPORT t_kiv_err string_setvaluetext(t_string *x, const char *text) KIV_NOEXCEPT;
/* Takes the memory block (from sysmem_newptr, zero-terminated) as the text
 * without copying; the object releases it from then on. The old text is
 * released; the capacity becomes the block's size. */
KIV_EXPORT void string_setptr(t_string *x, char *block) KIV_NOEXCEPT;

/* ---- Blobs ---------------------------------------------------------------- */

/* A new handle (the caller frees it with sysmem_freehandle) of length + 1
 * bytes holding the text and its terminator. 0; -1 for a null argument or
 * when the handle cannot be made. */
KIV_EXPORT t_kiv_err string_serializeblob(t_string *x, t_handle *out) KIV_NOEXCEPT;
/* The text becomes at most size - 1 characters of text (a null text: the
 * empty text) in a new block of size bytes, the capacity size; the old
 * text is released. 0; -1 (no text) for a size of 0 or below or when the
 * block cannot be had. */
KIV_EXPORT t_kiv_err string_deserializeblob(t_string *x, long size, const char *text) KIV_NOEXCEPT;

KIV_END_C

#endif
