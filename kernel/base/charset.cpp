// Character sets: the converter class over the system's iconv, the Mac OS
// Roman conversions of old texts, UTF-8 counting, stepping and checking,
// the encoding guess for text files, URL encoding, and UTF-8 <-> UTF-16
// with composed normalisation through the platform's text service.
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "kernel/base/charset_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

t_symbol *ps_utf_8 = nullptr;
t_symbol *ps_utf_16 = nullptr;
t_symbol *ps_utf_16be = nullptr;
t_symbol *ps_utf_16le = nullptr;
t_symbol *ps_iso_8859_1 = nullptr;
t_symbol *ps_us_ascii = nullptr;
t_symbol *ps_macroman = nullptr;
t_symbol *ps_ms_ansi = nullptr;
t_symbol *ps_shift_jis = nullptr;
t_symbol *ps_binary = nullptr;
t_symbol *ps_convert = nullptr;
t_symbol *ps_charset_converter = nullptr;

namespace {

struct CharsetState {
    // Made by charset_init on the main thread at start-up; read-only after.
    t_kivclass *converter_class = nullptr;
    t_symbol *nobox = nullptr;
    // The shared converters, each made on the first call of its function
    // and kept for the run. No lock: the converters are stateful, so the
    // callers of those two functions serialise themselves anyway.
    t_object *tomacroman = nullptr;
    t_object *frommacroman = nullptr;
};

CharsetState s_charset;

// The encodings by symbol, with the name the converter knows each by.
struct Encoding {
    t_symbol **symbol;
    const char *text;
    const char *converter;  // null: not an encoding a converter takes
};

const Encoding kEncodings[] = {
    {&ps_utf_8, "utf-8", "UTF-8"},
    {&ps_utf_16, "utf-16", "UTF-16BE"},
    {&ps_utf_16be, "utf-16be", "UTF-16BE"},
    {&ps_utf_16le, "utf-16le", "UTF-16LE"},
    {&ps_iso_8859_1, "iso-8859-1", "ISO-8859-1"},
    {&ps_us_ascii, "us-ascii", "US-ASCII"},
    {&ps_macroman, "macroman", "MACROMAN"},
    {&ps_ms_ansi, "ms-ansi", "MS-ANSI"},
    {&ps_shift_jis, "shift_jis", "SHIFT_JIS"},
    {&ps_binary, "binary", nullptr},
};

const char *charset_convertername(t_symbol *s)
{
    if (!s)
        return nullptr;
    for (const Encoding &e : kEncodings) {
        if (*e.symbol == s)
            return e.converter;
    }
    return nullptr;
}

// Bytes of the character a lead byte begins, by the counting rule: any
// byte that cannot begin a sequence is a character of its own.
int charset_leadlength(unsigned char c)
{
    if (c >= 0xc2 && c <= 0xdf)
        return 2;
    if (c >= 0xe0 && c <= 0xef)
        return 3;
    if (c >= 0xf0 && c <= 0xf4)
        return 4;
    return 1;
}

bool charset_iscontinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xbf;
}

void charset_clearresult(char **out, long *outlen)
{
    if (out)
        *out = nullptr;
    if (outlen)
        *outlen = 0;
}

// The result of "convert" made terminated: one byte more when the last is
// not already 0. False (the block freed) when it cannot grow.
bool charset_terminate(char **out, long *outlen)
{
    if ((*out)[*outlen - 1] == 0)
        return true;
    char *grown = sysmem_resizeptr(*out, static_cast<t_ptr_size>(*outlen) + 1);
    if (!grown) {
        sysmem_freeptr(*out);
        charset_clearresult(out, outlen);
        error("charset: memory error allocating output character buffer");
        return false;
    }
    grown[*outlen] = 0;
    *out = grown;
    ++*outlen;
    return true;
}

// ---- The encoding guess, one step each

// Zero bytes where text would not have them: a pair of zero bytes, or both
// a pair ending in a zero byte and a pair beginning with one, within the
// part of the buffer above the tail c. *remaining is what is left after
// the walk.
bool charset_pairsarebinary(const unsigned char *buf, long len, long *remaining)
{
    long c = len / 10;
    if (c < 10 && len > 40)
        c = 10;
    bool highzero = false;
    bool zerohigh = false;
    long left = len;
    // Pairs only while two bytes remain: an odd length must not read the
    // byte past the buffer.
    for (; left > c && left >= 2; left -= 2, buf += 2) {
        if (!buf[0] && !buf[1])
            return true;
        if (buf[0] && !buf[1])
            highzero = true;
        else if (!buf[0] && buf[1])
            zerohigh = true;
        if (highzero && zerohigh)
            return true;
    }
    *remaining = left;
    return false;
}

t_symbol *charset_guessnonutf8(const unsigned char *buf, long len)
{
    long remaining = len;
    if (len > 1) {
        if (buf[0] == 0xfe && buf[1] == 0xff)
            return ps_utf_16be;
        if (buf[0] == 0xff && buf[1] == 0xfe)
            return ps_utf_16le;
        if (charset_pairsarebinary(buf, len, &remaining))
            return ps_binary;
    }
    if (remaining > 0 && std::memchr(buf, 0, static_cast<size_t>(remaining)))
        return ps_binary;
    return ps_macroman;
}

// ---- UTF-16

uint16_t *charset_zerounit()
{
    return reinterpret_cast<uint16_t *>(sysmem_newptrclear(sizeof(uint16_t)));
}

// The platform string of a text that is not valid UTF-8: every byte from
// 0x80 up replaced by "*", so that what is readable survives.
bool charset_asteriskstring(const char *text, textconv_string &out)
{
    try {
        std::string copy(text);
        for (char &c : copy) {
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '*';
        }
        error("Attempting to convert non UTF-8 characters");
        return textconv_fromutf8(copy.data(), copy.size(), out);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The UTF-8 form without normalising, cut at a character boundary to fit
// count bytes, in a block of count + 1. Null when nothing can be had.
char *charset_unnormalised(const textconv_string &s, long count, long *len)
{
    std::string utf8;
    if (!textconv_toutf8(s.data(), s.size(), utf8))
        return nullptr;
    size_t keep = utf8.size() < static_cast<size_t>(count) ? utf8.size() : static_cast<size_t>(count);
    while (keep > 0 && keep < utf8.size() && charset_iscontinuation(static_cast<unsigned char>(utf8[keep])))
        --keep;
    char *block = sysmem_newptrclear(static_cast<t_ptr_size>(count) + 1);
    if (!block)
        return nullptr;
    std::memcpy(block, utf8.data(), keep);
    if (len)
        *len = count + 1;
    return block;
}

}  // namespace

// ---- Start-up

extern "C" void charset_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    for (const Encoding &e : kEncodings)
        *e.symbol = gensym(e.text);
    ps_convert = gensym("convert");
    ps_charset_converter = gensym("charset_converter");
    s_charset.nobox = gensym("nobox");
    if (s_charset.converter_class)
        return;
    auto b = classbuild<t_charset_converter>::make<charset_converter_new, charset_converter_free, A_CANT>(
        "charset_converter");
    if (!b.klass())
        return;
    b.addmethod<charset_converter_convert, A_CANT>("convert");
    class_register(s_charset.nobox, b.klass());
    s_charset.converter_class = b.klass();
}

void charset_test_reset(void)
{
    if (s_charset.tomacroman)
        object_free(s_charset.tomacroman);
    if (s_charset.frommacroman)
        object_free(s_charset.frommacroman);
    s_charset.tomacroman = nullptr;
    s_charset.frommacroman = nullptr;
}

// ---- The converter

extern "C" t_object *charset_converter_new(t_symbol *src, t_symbol *dst) noexcept
{
    if (!s_charset.converter_class)
        return nullptr;
    auto *x = static_cast<t_charset_converter *>(object_alloc(s_charset.converter_class));
    if (!x)
        return nullptr;
    x->handle = nullptr;
    x->src = charset_convertername(src);
    x->dst = charset_convertername(dst);
    if (!x->src || !x->dst) {
        error("charset: could not create new converter (bad or no character set supplied)");
        freeobject(&x->ob);
        return nullptr;
    }
    x->handle = textconv_iconv_open(x->src, x->dst);
    if (!x->handle) {
        error("charset: could not create new converter (error initializing converter)");
        freeobject(&x->ob);
        return nullptr;
    }
    return &x->ob;
}

extern "C" void charset_converter_free(t_object *x) noexcept
{
    auto *c = reinterpret_cast<t_charset_converter *>(x);
    if (!c)
        return;
    textconv_iconv_close(c->handle);
    c->handle = nullptr;
}

extern "C" t_kiv_err charset_converter_convert(t_object *x, const char *in, long inlen, char **out,
                                               long *outlen) noexcept
{
    charset_clearresult(out, outlen);
    auto *c = reinterpret_cast<t_charset_converter *>(x);
    if (!c || !in || !out || !outlen || inlen <= 0 || !c->src || !c->dst || !c->handle)
        return KIV_ERR_GENERIC;
    // Four bytes out for every byte in is enough between any two of the
    // encodings (one Mac Roman or Shift-JIS byte is at most 3 of UTF-8).
    char *temp = inlen <= LONG_MAX / 4 ? sysmem_newptr(static_cast<t_ptr_size>(inlen) * 4) : nullptr;
    if (!temp) {
        error("charset: memory error allocating temporary character buffer");
        return KIV_ERR_OUT_OF_MEM;
    }
    size_t produced = 0;
    long result = textconv_iconv_convert(c->handle, in, static_cast<size_t>(inlen), temp,
                                         static_cast<size_t>(inlen) * 4, &produced);
    if (result == -1) {
        error("charset: error %d converting character encodings", static_cast<int>(result));
        sysmem_freeptr(temp);
        return KIV_ERR_GENERIC;
    }
    char *block = produced ? sysmem_newptr(produced) : nullptr;
    if (!block) {
        error("charset: memory error allocating output character buffer");
        sysmem_freeptr(temp);
        return KIV_ERR_OUT_OF_MEM;
    }
    std::memcpy(block, temp, produced);
    sysmem_freeptr(temp);
    *out = block;
    *outlen = static_cast<long>(produced);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err charset_convert(t_symbol *src, const char *in, long inlen, t_symbol *dst, char **out,
                                     long *outlen) noexcept
{
    if (!src || !dst || !in || !out)
        return KIV_ERR_GENERIC;
    t_kivclass *c = class_findbyname(s_charset.nobox, ps_charset_converter);
    if (!c || !c->c_newmess || !c->c_newmess->m_fun)
        return KIV_ERR_GENERIC;
    auto *converter = dispatch_call<t_object *>(c->c_newmess->m_fun, src, dst);
    if (!converter)
        return KIV_ERR_GENERIC;
    t_messlist *convert = dispatch_class_search(c, ps_convert);
    t_kiv_err result = KIV_ERR_GENERIC;
    if (convert && convert->m_fun)
        result = dispatch_call<t_kiv_err>(convert->m_fun, converter, in, inlen, out, outlen);
    object_free(converter);
    if (result == KIV_ERR_NONE && !charset_terminate(out, outlen))
        return KIV_ERR_OUT_OF_MEM;
    return result;
}

extern "C" char *charset_utf8tomacroman(const char *text, long len, long *outlen) noexcept
{
    if (outlen)
        *outlen = 0;
    if (!text)
        return nullptr;
    if (len < 0)
        len = static_cast<long>(std::strlen(text)) + 1;
    if (!s_charset.tomacroman)
        s_charset.tomacroman = charset_converter_new(ps_utf_8, ps_macroman);
    char *out = nullptr;
    long count = 0;
    if (!s_charset.tomacroman || charset_converter_convert(s_charset.tomacroman, text, len, &out, &count) != 0)
        return nullptr;
    if (outlen)
        *outlen = count;
    return out;
}

extern "C" t_symbol *charset_macromantoutf8_sym(t_symbol *s) noexcept
{
    if (!s || !s->s_name)
        return s;
    const char *text = s->s_name;
    size_t length = std::strlen(text);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii)
        return s;
    if (!s_charset.frommacroman)
        s_charset.frommacroman = charset_converter_new(ps_macroman, ps_utf_8);
    char *out = nullptr;
    long count = 0;
    // The terminator goes through the converter too, so the result is text.
    long inlen = static_cast<long>(length) + 1;
    if (!s_charset.frommacroman || charset_converter_convert(s_charset.frommacroman, text, inlen, &out, &count) != 0)
        return s;
    t_symbol *converted = out[count - 1] == 0 ? gensym(out) : s;
    sysmem_freeptr(out);
    return converted ? converted : s;
}

// ---- Counting, stepping and checking

extern "C" long charset_utf8_count(const char *text, long *bytes) noexcept
{
    long count = 0;
    const auto *at = reinterpret_cast<const unsigned char *>(text);
    if (at) {
        while (*at) {
            int length = charset_leadlength(*at++);
            for (int i = 1; i < length && *at; ++i)
                ++at;
            ++count;
        }
    }
    if (bytes)
        *bytes = at ? static_cast<long>(at - reinterpret_cast<const unsigned char *>(text)) : 0;
    return count;
}

extern "C" char *charset_utf8_offset(char *text, long n, long *byteoffset) noexcept
{
    auto *at = reinterpret_cast<unsigned char *>(text);
    if (at && n >= 0) {
        for (long k = 0; k < n && *at; ++k) {
            int length = charset_leadlength(*at++);
            for (int i = 1; i < length && *at; ++i)
                ++at;
        }
    } else if (at) {
        for (long k = 0; k < -n; ++k) {
            --at;
            while (charset_iscontinuation(*at))
                --at;
        }
    }
    if (byteoffset)
        *byteoffset = at ? static_cast<long>(reinterpret_cast<char *>(at) - text) : 0;
    return reinterpret_cast<char *>(at);
}

extern "C" long charset_isvalidutf8(const char *text, long len, long *isascii) noexcept
{
    if (!text) {
        if (isascii)
            *isascii = 0;
        return 0;
    }
    const auto *at = reinterpret_cast<const unsigned char *>(text);
    long left = len < 0 ? 2147483647L : len;
    bool ascii = true;
    long valid = 1;
    while (left > 0) {
        // Plain ASCII without a zero byte, eight bytes at a time (only
        // within a given length: a text read up to its terminator may end
        // anywhere).
        if (len >= 0 && left >= 8) {
            uint64_t word;
            std::memcpy(&word, at, sizeof word);
            constexpr uint64_t kLow = 0x0101010101010101ull;
            constexpr uint64_t kHigh = 0x8080808080808080ull;
            if (((word | ((word - kLow) & ~word)) & kHigh) == 0) {
                at += 8;
                left -= 8;
                continue;
            }
        }
        unsigned char c = *at;
        if (c == 0) {
            // A terminator is fine where the length was meant to end.
            valid = len < 0 || left <= 1;
            break;
        }
        if (c < 0x80) {
            ++at;
            --left;
            continue;
        }
        ascii = false;
        int length = charset_leadlength(c);
        if (length == 1 || length > left) {
            valid = 0;
            break;
        }
        for (int i = 1; i < length && valid; ++i)
            valid = charset_iscontinuation(at[i]);
        if (!valid)
            break;
        at += length;
        left -= length;
    }
    if (isascii)
        *isascii = ascii;
    return valid;
}

extern "C" t_symbol *charset_whichencoding(const char *buf, long len, long *isascii) noexcept
{
    if (!buf) {
        if (isascii)
            *isascii = 0;
        return ps_macroman;
    }
    if (len < 0)
        len = static_cast<long>(std::strlen(buf));
    if (charset_isvalidutf8(buf, len, isascii))
        return ps_utf_8;
    return charset_guessnonutf8(reinterpret_cast<const unsigned char *>(buf), len);
}

extern "C" t_kiv_err charset_urlencode(const char *text, char *dst) noexcept
{
    if (!text || !dst)
        return KIV_ERR_GENERIC;
    static const char kKept[] = "!$&*+,-./;=?@_`";
    static const char kHex[] = "0123456789ABCDEF";
    for (const auto *at = reinterpret_cast<const unsigned char *>(text); *at; ++at) {
        unsigned char c = *at;
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr(kKept, c);
        if (kept) {
            *dst++ = static_cast<char>(c);
        } else {
            *dst++ = '%';
            *dst++ = kHex[c >> 4];
            *dst++ = kHex[c & 0xf];
        }
    }
    *dst = 0;
    return KIV_ERR_NONE;
}

extern "C" long charset_isspace(long c) noexcept
{
    return c == 32 || (c >= 9 && c <= 13);
}

// ---- UTF-16 and composed form

long kivstring_conform_cfstring(const textconv_string *s, long, char **result, long *size)
{
    if (!s || !result)
        return 0;
    try {
        textconv_string composed(*s);
        std::string utf8;
        if (!textconv_normalize_nfc(composed) || !textconv_toutf8(composed.data(), composed.size(), utf8))
            return 0;
        size_t blocksize = textconv_utf8_maxsize(composed.size()) + 1;
        char *block = sysmem_newptrclear(blocksize);
        if (!block)
            return 0;
        std::memcpy(block, utf8.data(), utf8.size());
        *result = block;
        if (size)
            *size = static_cast<long>(blocksize);
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

extern "C" long kivstring_conform(const char *text, long nbytes, char **result, long *size) noexcept
{
    if (!text || !result)
        return 0;
    bool high = false;
    for (long i = 0; i < nbytes && text[i] && !high; ++i)
        high = static_cast<unsigned char>(text[i]) >= 0x80;
    if (!high)
        return 0;
    textconv_string s;
    if (!textconv_fromutf8(text, std::strlen(text), s))
        return 0;
    return kivstring_conform_cfstring(&s, 0, result, size);
}

extern "C" uint16_t *UTF8ToUnicode(const char *text, long *len) noexcept
{
    if (len)
        *len = 0;
    textconv_string s;
    bool made = text && textconv_fromutf8(text, std::strlen(text), s);
    if (!made && text)
        made = charset_asteriskstring(text, s);
    if (!made)
        return charset_zerounit();
    auto *block = reinterpret_cast<uint16_t *>(sysmem_newptr((s.size() + 1) * sizeof(uint16_t)));
    if (!block)
        return nullptr;
    std::memcpy(block, s.data(), s.size() * sizeof(uint16_t));
    block[s.size()] = 0;
    if (len)
        *len = static_cast<long>(s.size());
    return block;
}

extern "C" char *UnicodeToUTF8(const uint16_t *units, long count, long *len) noexcept
{
    if (len)
        *len = 0;
    if (!units || count < 0)
        return nullptr;
    if (count == 0) {
        while (units[count])
            ++count;
    }
    bool ascii = true;
    for (long i = 0; i < count && ascii; ++i)
        ascii = units[i] < 128;
    if (ascii) {
        char *block = sysmem_newptr(static_cast<t_ptr_size>(count) + 1);
        if (!block)
            return nullptr;
        for (long i = 0; i < count; ++i)
            block[i] = static_cast<char>(units[i]);
        block[count] = 0;
        if (len)
            *len = count;
        return block;
    }
    try {
        textconv_string s(reinterpret_cast<const char16_t *>(units), static_cast<size_t>(count));
        char *result = nullptr;
        long size = 0;
        if (kivstring_conform_cfstring(&s, 0, &result, &size)) {
            if (len)
                *len = size;
            return result;
        }
        return charset_unnormalised(s, count, len);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

extern "C" uint16_t *charset_utf8tounicode(const char *text, long *len) noexcept
{
    return UTF8ToUnicode(text, len);
}

extern "C" char *charset_unicodetoutf8(const uint16_t *units, long count, long *len) noexcept
{
    return UnicodeToUTF8(units, count, len);
}
