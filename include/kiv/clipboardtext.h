/*
 * clipboardtext.h: patchers as compressed clipboard text, and the small
 * text services that sit beside it (a plain dump of a dictionary, the MD5
 * digest of a buffer, substring substitution).
 *
 * A patcher is copied to the clipboard as its JSON text compressed with
 * zlib (level 9), written in the toolkit's memory-block text encoding (the
 * compressed size in decimal, ".", then six bits a character from
 * ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+", least
 * significant bits first; not RFC 4648 base-64), in lines of 60
 * characters, between marker lines and framed by preformatted-code tags.
 * Every line ends with a carriage return:
 *
 *   <pre><code>
 *   ----------begin_kiv5_patcher----------
 *   1234.AbC...   (60 characters a line; the last holds the rest)
 *   -----------end_kiv5_patcher-----------
 *   </code></pre>
 *
 * The headless form is the encoded data alone on one line. Readers keep
 * only the characters of the encoding between the markers, so a text whose
 * line ends were changed, that was indented or that sits inside other text
 * still reads.
 *
 * Handles are the caller's (sysmem_newhandle); the operations resize them.
 * Text blocks handed back are new memory blocks the caller frees with
 * sysmem_freeptr.
 *
 * Threads: any thread; each call works on its arguments alone
 * (dictionary_stringify holds the dictionary's lock while it walks it).
 */
#ifndef KIV_CLIPBOARDTEXT_H
#define KIV_CLIPBOARDTEXT_H

#include "kiv/types.h"

KIV_BEGIN_C

struct _dictionary;

/* The largest decompressed text the readers give back (256 MiB). A block
 * that would decompress to more is refused as damaged, so a small
 * clipboard text can never make the program allocate without bound. */
#define COMPRESSION_MAX_DECOMPRESSED ((t_ptr_size)1 << 28)

/* ---- Compressed patcher text ------------------------------------------- */

/* Writes the compressed patcher text of length bytes into h (resized to
 * L + (L + 12) / 60 + 115 bytes for L encoded characters; the text ends at
 * its 0 byte). 0; -1 for a null handle, a negative length, null bytes with
 * a length, or when memory runs out (the handle is then unchanged). */
KIV_EXPORT t_kiv_err compression_compressjson(const char *bytes, long length, t_handle h) KIV_NOEXCEPT;
/* The headless form: the encoded data and a 0 byte (h resized to
 * L + L / 60 + 11 bytes). Results as compression_compressjson. */
KIV_EXPORT t_kiv_err compression_compressjson_headless(const char *bytes, long length, t_handle h) KIV_NOEXCEPT;

/* Finds the begin marker (before the first 0 byte, at a position below
 * length - 38), decodes the encoded characters up to the end marker, and
 * stores the decompressed bytes with a 0 byte behind them in h (cut to
 * that size). 0; -1, the handle unchanged, when there is no begin marker,
 * when memory runs out, and when the data is damaged: a malformed length
 * prefix, a zlib stream that does not end cleanly with its checksum, or
 * more than COMPRESSION_MAX_DECOMPRESSED bytes. */
KIV_EXPORT t_kiv_err compression_decompressjson(const char *text, long length, t_handle h) KIV_NOEXCEPT;
/* The same for headless data: the encoded characters of the whole text (up
 * to length or a 0 byte). */
KIV_EXPORT t_kiv_err compression_decompressjson_headless(const char *text, long length, t_handle h) KIV_NOEXCEPT;
/* 1 when the text holds the begin marker (as compression_decompressjson
 * looks for it), else 0; 0 for null. The test made before pasting. */
KIV_EXPORT short compression_istextcompressedjson(const char *text, long length) KIV_NOEXCEPT;

/* ---- Text services --------------------------------------------------- */

/* The dictionary as indented lines, one entry a line: three blanks per
 * nesting level, the key, ": " and the values separated by blanks; a
 * nested dictionary follows on the next lines one level deeper. Lines are
 * separated by line feeds and the text has none at its end. Stores a new
 * block in *text (an empty text for an empty dictionary); null for a null
 * dictionary or no memory. Nothing for a null text pointer. */
KIV_EXPORT void dictionary_stringify(struct _dictionary *d, char **text) KIV_NOEXCEPT;

/* The MD5 digest (RFC 1321) of the bytes as 32 lower-case hexadecimal
 * characters in a new block stored in *text. 0; -1, nothing stored, when
 * the bytes or text are null or the length is not above 0. */
KIV_EXPORT t_kiv_err md5_hash(const char *bytes, long length, char **text) KIV_NOEXCEPT;

/* A new zero-filled block holding the text with every occurrence of find
 * replaced (ignoring letter case when ignorecase is non-zero), as UTF-8.
 * An empty or null find leaves the text as it is; a null replacement reads
 * as empty. Null for a null text or no memory. */
KIV_EXPORT char *stringutils_substitute(const char *text, const char *find, const char *replacement,
                                        long ignorecase) KIV_NOEXCEPT;

KIV_END_C

#endif
