// Small text functions: bounded copies and formats, case, length-prefixed
// strings, texts as memory blocks, quoting, brackets, type codes, database
// patterns and version texts. Base64 lives in base64.cpp.
#include "kernel/base/kiv_assert.h"
#include "kiv/strutil.h"

#include <cstdio>
#include <cstring>

#include "kiv/random.h"
#include "kiv/sysmem.h"

namespace {

constexpr size_t kQuoteBufferSize = 2048;
constexpr size_t kQuoteMaxText = kQuoteBufferSize - 3;   // two quotes and a terminator
// The length of a length-prefixed string sits in one byte, which caps its text at 255 bytes.
constexpr size_t kPstringMax = 255;

struct StrutilState {
    // Main thread only, unlocked: the static results of quotestring and
    // OSTypeString, overwritten by each call.
    char quotebuffer[kQuoteBufferSize];
    char ostype[5];
};

StrutilState s_strutil;

bool strutil_is_blank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool strutil_has_blank(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (strutil_is_blank(text[i]))
            return true;
    return false;
}

bool strutil_is_quoted(const char *text, size_t length)
{
    // At least two characters are needed, so a lone quote mark cannot serve as both the opening
    // and the closing one.
    return length >= 2 && text[0] == '"' && text[length - 1] == '"';
}

// Appends n bytes at *at and moves it on.
void strutil_put(char *&at, const char *bytes, size_t n)
{
    // No bound is checked here; the caller must have made sure that n bytes fit.
    std::memcpy(at, bytes, n);
    at += n;
}

}  // namespace

char *strncpy_zero(char *dst, const char *src, long size) noexcept
{
    if (!dst || !src || size <= 0)
        return nullptr;
    // One byte is held back for the terminator: with size 4, "abcdef" becomes "abc", and size 1
    // yields an empty string. A cut-off copy still returns dst.
    size_t n = strnlen(src, static_cast<size_t>(size) - 1);
    std::memmove(dst, src, n);
    dst[n] = 0;
    return dst;
}

char *strncat_zero(char *dst, const char *src, long size) noexcept
{
    if (!dst || !src || size <= 0)
        return nullptr;
    size_t room = static_cast<size_t>(size);
    size_t length = strnlen(dst, room);
    // A full buffer, or one with no terminator within size, is refused and left unchanged.
    // Otherwise the source is cut to fit: size 8 holding "abcde" takes 2 more bytes.
    if (length + 1 >= room)
        return nullptr;
    size_t n = strnlen(src, room - (length + 1));
    std::memmove(dst + length, src, n);
    dst[length + n] = 0;
    return dst;
}

int vsnprintf_zero(char *dst, long size, const char *fmt, va_list args) noexcept
{
    if (!dst || !fmt || size <= 0)
        return 0;
    // A result of size or more means the text was cut, since the C library returns the length the
    // whole text would have needed.
    int result = std::vsnprintf(dst, static_cast<size_t>(size), fmt, args);
    if (result < 0)
        dst[size - 1] = 0;
    return result;
}

int snprintf_zero(char *dst, long size, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    int result = vsnprintf_zero(dst, size, fmt, args);
    va_end(args);
    // The C library terminates within the size already; this keeps the
    // promise should a formatter ever write the whole size.
    if (dst && size > 0 && (result < 0 || result == size))
        dst[size - 1] = 0;
    return result;
}

void lower_string(char *text) noexcept
{
    // The loop condition also covers a null text. Only ASCII letters change; bytes of UTF-8
    // sequences pass through as they are.
    for (; text && *text; ++text)
        *text = char_tolower(*text);
}

void upper_string(char *text) noexcept
{
    for (; text && *text; ++text)
        *text = char_toupper(*text);
}

signed char char_tolower(char c) noexcept
{
    return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

signed char char_toupper(char c) noexcept
{
    return static_cast<signed char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

void ptoccpy(char *dst, const unsigned char *src) noexcept
{
    if (!dst || !src)
        return;
    // The length is read before anything moves, so dst and src may be the same buffer. dst needs
    // length + 1 bytes, at most 256.
    size_t n = src[0];
    std::memmove(dst, src + 1, n);
    dst[n] = 0;
}

void ctopcpy(unsigned char *dst, const char *src) noexcept
{
    if (!dst || !src)
        return;
    size_t n = strnlen(src, kPstringMax);
    std::memmove(dst + 1, src, n);
    // Written last because in an in-place conversion this byte is still the first character of src
    // until the move is done.
    dst[0] = static_cast<unsigned char>(n);
}

void pstrcpy(const unsigned char *src, unsigned char *dst) noexcept
{
    if (!dst || !src)
        return;
    std::memmove(dst, src, static_cast<size_t>(src[0]) + 1);
}

// The copy belongs to the caller, who releases it with freestring. Null comes back for a null text
// or when no memory is available.
char *newstr(const char *text) noexcept
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    char *copy = sysmem_newptr(length + 1);
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void freestring(char *text) noexcept
{
    sysmem_freeptr(text);
}

// Returns either the caller's own pointer or the shared buffer, so the result must not be freed
// and may change with the next call that quotes something.
const char *quotestring(const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    char *buffer = s_strutil.quotebuffer;
    if (!text || text == buffer)
        return text;
    size_t length = strnlen(text, kQuoteMaxText);
    // The quote check takes the full length, because the bounded one could mistake a character in
    // the middle for the last.
    if (length == 0 || strutil_is_quoted(text, std::strlen(text)) || !strutil_has_blank(text, length))
        return text;
    // memmove: the text may lie inside the buffer itself (a tail of an
    // earlier result).
    std::memmove(buffer + 1, text, length);
    buffer[0] = '"';
    buffer[length + 1] = '"';
    buffer[length + 2] = 0;
    return buffer;
}

// Returns 0 on success, -1 when the result does not fit and -2 on bad arguments.
long quotestring_copy(const char *src, char *dst, long size, long escaped) noexcept
{
    if (!src || !dst || size <= 0)
        return -2;
    size_t length = std::strlen(src);
    bool blank = strutil_has_blank(src, length);
    // Blanks call for quotes, and escaped adds an outer level. The text a b becomes "a b", or "\"a
    // b\"" when escaped, which takes 3 + 3 + 3 + 1 = 10 bytes. Without blanks, ab stays bare or
    // becomes "ab".
    const char *open = blank ? (escaped ? "\"\\\"" : "\"") : (escaped ? "\"" : "");
    const char *close = blank ? (escaped ? "\\\"\"" : "\"") : (escaped ? "\"" : "");
    size_t openlen = std::strlen(open);
    size_t closelen = std::strlen(close);
    // A cut-off quoted text would read back wrong: refuse it whole.
    if (openlen + length + closelen + 1 > static_cast<size_t>(size)) {
        dst[0] = 0;
        return -1;
    }
    char *at = dst;
    strutil_put(at, open, openlen);
    std::memmove(at, src, length);
    at += length;
    strutil_put(at, close, closelen);
    *at = 0;
    return 0;
}

void debracket(char *text) noexcept
{
    if (!text)
        return;
    size_t length = std::strlen(text);
    size_t start = 0;
    // Each round strips one pair: "[[a]]" goes from start 0, length 5 to start 1, length 3, then
    // start 2, length 1, leaving "a".
    while (length > 0 && text[start] == '[') {
        // The opening bracket and the last character; a lone '[' is both.
        ++start;
        length = length >= 2 ? length - 2 : 0;
    }
    std::memmove(text, text + start, length);
    text[length] = 0;
}

const char *OSTypeString(uint32_t type) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    char *out = s_strutil.ostype;
    // The highest byte comes first, so 0x54455854 reads "TEXT".
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((type >> (24 - 8 * i)) & 0xff);
    out[4] = 0;
    return out;
}

char *sqlstring_escape(const char *text) noexcept
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    // In the worst case every character grows to three, so this keeps length * 3 + 1 from wrapping
    // around. "a_b" becomes "a[_]b", using 6 of the 10 bytes allocated.
    if (length > (SIZE_MAX - 1) / 3)
        return nullptr;
    char *escaped = sysmem_newptr(length * 3 + 1);
    if (!escaped)
        return nullptr;
    char *at = escaped;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '_' || text[i] == '%') {
            *at++ = '[';
            *at++ = text[i];
            *at++ = ']';
        } else {
            *at++ = text[i];
        }
    }
    *at = 0;
    return escaped;
}

// The sign is the reverse of semver_compare: 1 when b is newer, -1 when a is. For 1.2.0 against
// 1.3.0 the result is 1. 0 means equal precedence or that either text failed to parse.
long versioncmp(const char *a, const char *b) noexcept
{
    // Zeroed first, since parsing leaves absent parts untouched: "1.2" then compares as 1.2.0, and
    // freeing works even if b was never parsed.
    t_semver va = {};
    t_semver vb = {};
    long result = 0;
    if (semver_parse(a, &va) == 0 && semver_parse(b, &vb) == 0) {
        bool sameseries = true;
        if (va.prerelease && vb.prerelease) {
            // Pre-releases of different series (alpha.N against beta.N) do
            // not update one another.
            const char *lastdot = std::strrchr(va.prerelease, '.');
            // The stem is everything before the last dot: "alpha.3" gives the 5 characters of
            // "alpha", which "beta.1" does not start with. The result is then -1 whatever the
            // version numbers say.
            size_t stem = lastdot ? static_cast<size_t>(lastdot - va.prerelease) : std::strlen(va.prerelease);
            sameseries = std::strncmp(vb.prerelease, va.prerelease, stem) == 0;
        }
        result = sameseries ? -semver_compare(va, vb) : -1;
    }
    // Both are freed on failure too, because a parse can fail after it has already stored a
    // metadata or pre-release block.
    semver_free(&va);
    semver_free(&vb);
    return result;
}

long versioncanparse(const char *text) noexcept
{
    t_semver version = {};
    long ok = semver_parse(text, &version) == 0;
    semver_free(&version);
    return ok;
}
