// The platform's text service: UTF-8 <-> UTF-16, normalisation to composed
// form (Unicode form C, through ICU), and the system's character-set
// converter (glibc's iconv) behind the names the kernel uses.
//
// A platform string is a run of UTF-16 units; the kernel's own texts are
// UTF-8. Making a platform string from UTF-8 is strict: ill-formed input
// (a truncated sequence, an overlong form, an encoded surrogate, a code
// point past U+10FFFF) is refused rather than patched, so callers can tell
// a text that needs care from one that is fine.
//
// Nothing here keeps state; every function may be called from any thread.
// An iconv converter is used by one thread at a time. No exception leaves
// these functions: running out of memory is a false or null answer.
#ifndef KIV_PLATFORM_TEXTCONV_H
#define KIV_PLATFORM_TEXTCONV_H

#include <cstddef>
#include <string>

// A platform string.
using textconv_string = std::u16string;

// ---- UTF-8 and UTF-16

// The string of the UTF-8 bytes; false (out unchanged) when they are not
// well formed UTF-8 or memory fails. Zero bytes are characters like any
// other: the caller says where the text ends.
bool textconv_fromutf8(const char *text, size_t bytes, textconv_string &out) noexcept;

// The UTF-8 form of the units; an unpaired surrogate becomes U+FFFD. False
// (out unchanged) only when memory fails.
bool textconv_toutf8(const char16_t *units, size_t count, std::string &out) noexcept;

// Where to cut UTF-8 text of length bytes so that at most max bytes stay
// and no character is split: max itself, stepped back over continuation
// bytes, or the whole length when it fits.
inline size_t textconv_utf8_cut(const char *text, size_t length, size_t max)
{
    if (length <= max)
        return length;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// The most bytes the UTF-8 form of a string of that many units can take (3
// per unit: a surrogate pair of two units is 4 bytes).
inline size_t textconv_utf8_maxsize(size_t units)
{
    return units * 3;
}

// ---- Normalisation

// Normalises the string in place to composed form (NFC). False, the string
// unchanged, when the normaliser cannot run (its data missing, memory).
bool textconv_normalize_nfc(textconv_string &text) noexcept;

// ---- The character-set converter

// The system converter's name for one of the kernel's converter names
// ("UTF-8", "UTF-16BE", "UTF-16LE", "ISO-8859-1", "US-ASCII", "MS-ANSI",
// "MACROMAN", "SHIFT_JIS"): the same text, except where glibc knows the
// encoding by another name ("MACROMAN" is "MACINTOSH" there). Names not in
// the list are given back as they are.
const char *textconv_iconvname(const char *name) noexcept;

// An open conversion; opaque.
struct textconv_iconv;

// Opens a conversion between two of the kernel's converter names; null when
// the system knows no such pair.
textconv_iconv *textconv_iconv_open(const char *from, const char *to) noexcept;

// Converts all of in (bytes of them) into out (room for size bytes) in one
// call of the system converter, from its initial state. Gives the call's
// result: -1 when the input holds a sequence that is invalid or has no
// form in the destination, ends inside a sequence, or does not fit; else
// the number of characters converted in a non-reversible way (0 or more).
// *produced receives the bytes written either way.
long textconv_iconv_convert(textconv_iconv *cd, const char *in, size_t bytes, char *out, size_t size,
                            size_t *produced) noexcept;

// Closes a conversion (null is ignored).
void textconv_iconv_close(textconv_iconv *cd) noexcept;

#endif
