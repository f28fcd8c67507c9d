/*
 * fontinfo.h: old font numbers and old 8-bit text. Older patcher formats
 * name fonts by number and hold text in 8-bit encodings; these calls turn
 * the numbers into names and back, convert such text to UTF-8, and answer
 * the font-substitution map that "; kiv fontmap NAME REPLACEMENT" fills.
 *
 * Threads: main thread only (the tables and the map have no lock).
 */
#ifndef KIV_FONTINFO_H
#define KIV_FONTINFO_H

#include <stdint.h>

#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct object;

/* Text encoding numbers fontinfo_convert understands. Others give
 * FONTINFO_ERR_UNSUPPORTED. */
enum {
    FONTINFO_ENCODING_MACROMAN = 0,
    FONTINFO_ENCODING_MACJAPANESE = 1,
    FONTINFO_ENCODING_MACCHINESETRAD = 2,
    FONTINFO_ENCODING_MACKOREAN = 3,
    FONTINFO_ENCODING_MACCYRILLIC = 7,
    FONTINFO_ENCODING_MACCENTRALEUROPE = 29,
    FONTINFO_ENCODING_MACICELANDIC = 37,
    FONTINFO_ENCODING_MACUKRAINIAN = 152,
    FONTINFO_ENCODING_ISOLATIN1 = 0x201,  /* ... to ISO 8859-16, 0x210 */
    FONTINFO_ENCODING_DOSLATINUS = 0x400, /* code page 437 */
    FONTINFO_ENCODING_WINDOWSLATIN1 = 0x500, /* 0x501 to 0x508: code pages 1250 to 1258 */
    FONTINFO_ENCODING_SHIFTJIS = 0xA01,
    FONTINFO_ENCODING_BIG5 = 0xA03,
    FONTINFO_ENCODING_EUCKR = 0x940,
    FONTINFO_ENCODING_UTF8 = 0x08000100
};

/* fontinfo_convert's results besides 0. */
enum {
    FONTINFO_FALLBACKS_USED = -8783,  /* bytes the encoding has no character for became U+FFFD */
    FONTINFO_ERR_UNSUPPORTED = -8738  /* no converter for that encoding number */
};

/* The name of old font number n (taken as signed 16-bit): the table's,
 * else "Arial" (Linux knows no old font numbers of its own). */
KIV_EXPORT struct symbol *fontinfo_getname(int n) KIV_NOEXCEPT;
/* The number of a font name, compared ignoring case (its last number in
 * the table: "Arial" is 139); -1 for a name the table lacks. */
KIV_EXPORT long fontinfo_getnumber(struct symbol *name) KIV_NOEXCEPT;
/* An old size as points: size times the import font scale (1.0). */
KIV_EXPORT double fontinfo_getsize(int size) KIV_NOEXCEPT;
/* 0 and 1: the text of old files is not checked for another encoding. */
KIV_EXPORT long fontinfo_getencoding(void) KIV_NOEXCEPT;
KIV_EXPORT long fontinfo_prefcheckencoding(void) KIV_NOEXCEPT;

/* Converts len bytes of text (zero bytes included) from the encoding to
 * UTF-8. On 0 or FONTINFO_FALLBACKS_USED *result receives a new terminated
 * block (free it with sysmem_freeptr). Otherwise posts "error %ld
 * converting text" on x and leaves *result alone: FONTINFO_ERR_UNSUPPORTED,
 * -1 for a null text or result or a negative length, -4 when memory runs
 * out. */
KIV_EXPORT long fontinfo_convert(struct object *x, const char *text, long len, uint32_t encoding,
                                 char **result) KIV_NOEXCEPT;
/* Text first read as Mac Roman, read again in its real encoding: the
 * handle's UTF-8 text is converted back to Mac Roman, then from the
 * encoding; the handle takes the result only when that succeeded without
 * fall-backs. */
KIV_EXPORT void fontinfo_reconverthandle(struct object *x, t_handle h, uint32_t encoding) KIV_NOEXCEPT;

/* The replacement of a font name in the font map ("; kiv fontmap"): the
 * first entry's, with *mapped 1; else the name itself, *mapped 0 (mapped
 * may be null). */
KIV_EXPORT struct symbol *fontmap_getmapping(struct symbol *name, char *mapped) KIV_NOEXCEPT;

KIV_END_C

#endif
