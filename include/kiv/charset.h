/*
 * charset.h: character sets. Every text inside Kiv is UTF-8; these are the
 * places where it meets other encodings or is counted in characters rather
 * than bytes.
 *
 * Encodings are named by symbols: "utf-8", "utf-16" (big-endian),
 * "utf-16be", "utf-16le", "iso-8859-1", "us-ascii", "macroman", "ms-ansi"
 * and "shift_jis". "binary" is only ever a guess of charset_whichencoding,
 * never a converter's encoding.
 *
 * Memory blocks handed back are the caller's, freed with sysmem_freeptr.
 * Failures are posted to the console with error() as quoted below; failed
 * allocations are also reported in the system log.
 *
 * Threads: every function works only on its arguments and may be called
 * from any thread, except: charset_init (main thread, at start-up); a
 * converter object, used by one thread at a time; charset_utf8tomacroman
 * and charset_macromantoutf8_sym, which share one converter each and must
 * not run on two threads at once (in practice: main thread).
 */
#ifndef KIV_CHARSET_H
#define KIV_CHARSET_H

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct object;

/* Makes the encoding symbols and registers the "nobox" class
 * "charset_converter". Running it again changes nothing. */
KIV_EXPORT void charset_init(void) KIV_NOEXCEPT;

/* ---- The converter ("charset_converter", methods called directly) */

/* A converter from one encoding to another, or null after posting
 * "charset: could not create new converter (bad or no character set
 * supplied)" (a null or unknown encoding, or "binary") or "charset: could
 * not create new converter (error initializing converter)" (the system
 * cannot convert between the two); null without a post before charset_init
 * has run. Free it with object_free. */
KIV_EXPORT struct object *charset_converter_new(struct symbol *src, struct symbol *dst) KIV_NOEXCEPT;
/* Its free method: closes the conversion. */
KIV_EXPORT void charset_converter_free(struct object *x) KIV_NOEXCEPT;

/* Its "convert" method: converts inlen bytes and gives 0 with a new block
 * of exactly the converted bytes in *out and their number in *outlen (the
 * result is terminated only when the input's terminator was within inlen).
 * -1 for a null argument, an inlen of 0 or less or a converter without
 * encodings, and after "charset: error %d converting character encodings"
 * when the input does not convert; -4 after "charset: memory error
 * allocating temporary character buffer" or "charset: memory error
 * allocating output character buffer" (also when nothing was produced). */
KIV_EXPORT t_kiv_err charset_converter_convert(struct object *x, const char *in, long inlen, char **out,
                                               long *outlen) KIV_NOEXCEPT;

/* Converts through a temporary converter. As "convert", and on success the
 * result is always terminated: when its last byte is not 0 a terminator is
 * added and counted in *outlen. -1 when src, dst, in or out is null or no
 * converter can be made. */
KIV_EXPORT t_kiv_err charset_convert(struct symbol *src, const char *in, long inlen, struct symbol *dst,
                                     char **out, long *outlen) KIV_NOEXCEPT;

/* The text in Mac OS Roman, or null when it does not convert. len: the
 * bytes to convert; negative: the text's length plus its terminator.
 * *outlen (when given) receives the result's length. */
KIV_EXPORT char *charset_utf8tomacroman(const char *text, long len, long *outlen) KIV_NOEXCEPT;
/* The symbol itself when its text is ASCII; otherwise the symbol of its
 * text read as Mac OS Roman, in UTF-8 (the symbol itself when that fails). */
KIV_EXPORT struct symbol *charset_macromantoutf8_sym(struct symbol *s) KIV_NOEXCEPT;

/* ---- Counting and stepping. A byte below 0x80 is a character; 0xC2-0xDF
 * begins one of 2 bytes, 0xE0-0xEF of 3, 0xF0-0xF4 of 4; any other byte is a
 * character of its own. Continuation bytes are not checked, but a walk
 * never passes the terminator. */

/* The characters up to the terminator; *bytes (when given) receives the
 * bytes walked. 0 for null. */
KIV_EXPORT long charset_utf8_count(const char *text, long *bytes) KIV_NOEXCEPT;
/* The position n characters on (n >= 0, stopping at the terminator) or back
 * (n < 0: the caller guarantees the characters are there); *byteoffset
 * (when given) receives the signed distance in bytes. */
KIV_EXPORT char *charset_utf8_offset(char *text, long n, long *byteoffset) KIV_NOEXCEPT;

/* 1 when the len bytes (negative: up to the terminator) are well formed
 * UTF-8 by the lead-byte rule above with every continuation byte checked,
 * else 0 (also for null). A terminator within len makes the text invalid
 * unless it is the last byte. Overlong forms and surrogates are not looked
 * for. *isascii (when given) receives 1 when no byte from 0x80 up was met. */
KIV_EXPORT long charset_isvalidutf8(const char *text, long len, long *isascii) KIV_NOEXCEPT;

/* The likely encoding of a buffer read from a file: "utf-8" when it is well
 * formed UTF-8 (an empty buffer too), "utf-16be" or "utf-16le" by a byte
 * order mark, "binary" when it holds zero bytes in a way text does not,
 * else "macroman" (also for null). len negative: up to the terminator.
 * *isascii as for charset_isvalidutf8. */
KIV_EXPORT struct symbol *charset_whichencoding(const char *buf, long len, long *isascii) KIV_NOEXCEPT;

/* Writes the text URL-encoded into dst, terminated: letters, digits and
 * !$&*+,-./;=?@_` stay, every other byte becomes %XX (capital hex digits).
 * dst holds 3 times the text's length plus 1. 0, or -1 for null. */
KIV_EXPORT t_kiv_err charset_urlencode(const char *text, char *dst) KIV_NOEXCEPT;

/* 1 for the codes 9 to 13 and 32, else 0. */
KIV_EXPORT long charset_isspace(long c) KIV_NOEXCEPT;

/* ---- UTF-16 */

/* A new block of the text's UTF-16 units and a zero unit; *len (when
 * given) receives the number of units. A text that is not valid UTF-8 is
 * converted with "*" for every byte from 0x80 up, after "Attempting to
 * convert non UTF-8 characters"; null (and out of memory) gives a block of
 * one zero unit; null only when no block can be had. */
KIV_EXPORT uint16_t *UTF8ToUnicode(const char *text, long *len) KIV_NOEXCEPT;
/* A new UTF-8 text of count units (0: up to the zero unit), null for null
 * or no memory. All below 128: count + 1 bytes, *len the count. Otherwise
 * in composed form (NFC) in a block of 3 bytes per unit plus 1, whose size
 * *len receives (larger than the text). */
KIV_EXPORT char *UnicodeToUTF8(const uint16_t *units, long count, long *len) KIV_NOEXCEPT;
/* The same two conversions under the family's names. */
KIV_EXPORT uint16_t *charset_utf8tounicode(const char *text, long *len) KIV_NOEXCEPT;
KIV_EXPORT char *charset_unicodetoutf8(const uint16_t *units, long count, long *len) KIV_NOEXCEPT;

/* 1 with a new block in *result holding the text in composed form (NFC),
 * its size in *size (when given: 3 bytes per UTF-16 unit plus 1), when one
 * of the first nbytes bytes is 0x80 or above (the look stops at the
 * terminator), result is given and the text is valid UTF-8. Otherwise 0 and
 * nothing allocated: the text is fine as it is. */
KIV_EXPORT long kivstring_conform(const char *text, long nbytes, char **result, long *size) KIV_NOEXCEPT;

KIV_END_C

#endif
