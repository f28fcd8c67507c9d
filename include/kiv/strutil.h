/*
 * strutil.h: text utilities: bounded copies, case, quoting, base64, version texts.
 *
 * Texts are 8-bit, terminated by a zero byte and in UTF-8 unless a function
 * says otherwise; case changes touch only the ASCII letters. Every function
 * works only on its arguments and may be called from any thread, except
 * quotestring and OSTypeString, which give one shared static buffer each
 * (a second call overwrites what the first gave): main thread only.
 */
#ifndef KIV_STRUTIL_H
#define KIV_STRUTIL_H

#include <stdarg.h>

#include "kiv/types.h"

KIV_BEGIN_C

/* ---- Bounded copies and formats: the destination is left terminated
 * whenever it is written to. */

/* Copies at most size - 1 characters of src and a terminator; gives dst.
 * Null dst, null src or a size of 0 or less: null, nothing written. */
KIV_EXPORT char *strncpy_zero(char *dst, const char *src, long size) KIV_NOEXCEPT;

/* When dst's text ends within size and leaves room (its length plus 1 is
 * below size): appends at most size - (length + 1) characters of src,
 * terminated within size, and gives dst. Otherwise (or for null arguments)
 * null, nothing written. */
KIV_EXPORT char *strncat_zero(char *dst, const char *src, long size) KIV_NOEXCEPT;

/* Formats with the C library into at most size bytes, terminated; gives the
 * length the whole text would have (or the formatter's negative failure).
 * A size of 0 or less or a null dst or fmt: 0, nothing written. */
KIV_EXPORT int snprintf_zero(char *dst, long size, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(3, 4);
KIV_EXPORT int vsnprintf_zero(char *dst, long size, const char *fmt, va_list args) KIV_NOEXCEPT KIV_PRINTF(3, 0);

/* ---- Case: in place, only 'A'-'Z' and 'a'-'z' change. Null is ignored. */
KIV_EXPORT void lower_string(char *text) KIV_NOEXCEPT;
KIV_EXPORT void upper_string(char *text) KIV_NOEXCEPT;
/* One character; every other byte is given back as it is. */
KIV_EXPORT signed char char_tolower(char c) KIV_NOEXCEPT;
KIV_EXPORT signed char char_toupper(char c) KIV_NOEXCEPT;

/* ---- Length-prefixed strings: a first byte holding the length 0 to 255,
 * then that many characters, no terminator. Null arguments: nothing. */

/* The source's characters into dst, terminated (dst holds 256 bytes). */
KIV_EXPORT void ptoccpy(char *dst, const unsigned char *src) KIV_NOEXCEPT;
/* The first min(length, 255) characters of src, behind their length byte
 * (dst holds 256 bytes). */
KIV_EXPORT void ctopcpy(unsigned char *dst, const char *src) KIV_NOEXCEPT;
/* Copies the length byte and the characters; note the source comes first. */
KIV_EXPORT void pstrcpy(const unsigned char *src, unsigned char *dst) KIV_NOEXCEPT;

/* ---- Texts as memory blocks. */

/* A memory block of the text's length plus 1 holding a copy of it; null for
 * null or when the block cannot be had (reported in the system log). The
 * caller frees it with freestring. */
KIV_EXPORT char *newstr(const char *text) KIV_NOEXCEPT;
/* Frees a text from newstr as sysmem_freeptr does (null is ignored; a block
 * without the magic word is reported and not freed). */
KIV_EXPORT void freestring(char *text) KIV_NOEXCEPT;

/* ---- Quoting and brackets. A blank is the byte 32 or a byte from 9 to 13. */

/* The text itself when it is empty, is at least two characters long and
 * both begins and ends with a double quote, or holds no blank among its
 * first 2,045 bytes; otherwise one shared static 2,048-byte buffer holding
 * the first 2,045 characters between double quotes. Given that buffer, gives
 * it back unchanged. Null for null. Main thread only. */
KIV_EXPORT const char *quotestring(const char *text) KIV_NOEXCEPT;

/* Writes src quoted into dst, which holds size bytes. With a blank in src:
 * with escaped set, "\" src \"" (an escaped quoted text inside quotes:
 * length + 7 bytes), else "src" (length + 3). Without one: with escaped set
 * "src" (length + 3), else src unchanged (length + 1). Gives 0; -1 and an
 * empty dst when the result does not fit in size; -2 and nothing written for
 * null arguments or a size of 0 or less. */
KIV_EXPORT long quotestring_copy(const char *src, char *dst, long size, long escaped) KIV_NOEXCEPT;

/* In place: while the text begins with '[', its first and its last
 * character are removed ("[[a b]]" becomes "a b", "[" becomes ""). A text
 * not beginning with '[' is not changed. */
KIV_EXPORT void debracket(char *text) KIV_NOEXCEPT;

/* ---- Other functions. */

/* The code's four bytes, most significant first, as a text in one shared
 * static 5-byte buffer (each call overwrites it). Main thread only. */
KIV_EXPORT const char *OSTypeString(uint32_t type) KIV_NOEXCEPT;

/* A new memory block holding the text with every '_' and '%' enclosed in
 * square brackets, so it matches itself literally in a database LIKE
 * pattern (room for three times the length plus 1). Null for null or no
 * memory. The caller frees it with sysmem_freeptr. */
KIV_EXPORT char *sqlstring_escape(const char *text) KIV_NOEXCEPT;

/* 1 when b is a newer version than a, -1 when a is newer than b, 0 when
 * they are equal or either cannot be parsed as a semantic version. When both
 * carry a pre-release tag and b's tag does not begin with a's tag up to its
 * last '.', -1: b belongs to another pre-release series. */
KIV_EXPORT long versioncmp(const char *a, const char *b) KIV_NOEXCEPT;
/* 1 when the text parses as a semantic version, else 0. */
KIV_EXPORT long versioncanparse(const char *text) KIV_NOEXCEPT;

/* ---- Base64 (RFC 4648 alphabet, "=" padding). Results are new memory
 * blocks the caller frees with sysmem_freeptr. */

/* Encodes length bytes of data without line breaks into a new terminated
 * text at *result, *resultsize set to its length plus 1. Gives 0; -2 (null
 * result) for null pointers; -4 (null result) when the block cannot be had. */
KIV_EXPORT t_kiv_err b64_encode_nonl(const char *data, t_ptr_size length, char **result,
                                     t_ptr_size *resultsize) KIV_NOEXCEPT;
/* As b64_encode_nonl; with linebreaks set, a newline ends every line of 64
 * characters and the last line. */
KIV_EXPORT t_kiv_err b64_doencode(const char *data, t_ptr_size length, char **result,
                                  t_ptr_size *resultsize, long linebreaks) KIV_NOEXCEPT;
/* Decodes at most length bytes of text (the text ends earlier at a zero
 * byte) into a new block of length bytes, cleared first; *resultlength is the
 * number of bytes decoded. Gives 0; -4 (null result) when length is 0 or the
 * block cannot be had; -1 (null result, length 0) when the text is not
 * base64: a character outside the alphabet, padding before the end, or a
 * count of characters that is not a multiple of 4; -2 for null pointers. */
KIV_EXPORT t_kiv_err b64_unencode_nonl(const char *text, t_ptr_size length, char **result,
                                       t_ptr_size *resultlength) KIV_NOEXCEPT;
/* As b64_unencode_nonl; with linebreaks set, line breaks, blanks and tabs in
 * the text are skipped. */
KIV_EXPORT t_kiv_err b64_dounencode(const char *text, t_ptr_size length, char **result,
                                    t_ptr_size *resultlength, long linebreaks) KIV_NOEXCEPT;

KIV_END_C

#endif
