// Cross-file internals of the character sets: the encoding symbols other
// kernel families compare against, the converter record, and the step that
// turns a platform string into a composed UTF-8 block.
#ifndef KIV_KERNEL_BASE_CHARSET_INTERNAL_H
#define KIV_KERNEL_BASE_CHARSET_INTERNAL_H

#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "platform/textconv.h"

// The encoding symbols and the two names of the converter class, made by
// charset_init on the main thread at start-up and only read afterwards;
// null before.
extern t_symbol *ps_utf_8;
extern t_symbol *ps_utf_16;
extern t_symbol *ps_utf_16be;
extern t_symbol *ps_utf_16le;
extern t_symbol *ps_iso_8859_1;
extern t_symbol *ps_us_ascii;
extern t_symbol *ps_macroman;
extern t_symbol *ps_ms_ansi;
extern t_symbol *ps_shift_jis;
extern t_symbol *ps_binary;
extern t_symbol *ps_convert;
extern t_symbol *ps_charset_converter;

// A "charset_converter" object.
struct t_charset_converter {
    t_object ob;
    textconv_iconv *handle;  // null until open
    const char *src;         // converter names (static texts); null: none
    const char *dst;
};

// Normalises a copy of the string to composed form and writes its UTF-8
// form into a new block of textconv_utf8_maxsize(its length) + 1 bytes
// (zero-filled after the text), stored in *result, its size in *size when
// given. 1; 0 (nothing stored) for a null string or result pointer, or
// when the copy or the block cannot be had. The length argument is not
// used.
long kivstring_conform_cfstring(const textconv_string *s, long unused, char **result, long *size);

// Test-only: frees the shared converters of charset_utf8tomacroman and
// charset_macromantoutf8_sym, so the next call makes them again.
void charset_test_reset(void);

#endif
