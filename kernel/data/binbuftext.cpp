// Message text: the lexer that reads one atom at a time (the current form
// and the older form kept for old text files), parsing whole texts into
// binbufs and atom lists, and the printers that turn atoms back into text.
//
// What the printers write, the current lexer reads back as the same
// integers, symbols, separators and dollars; floats keep at most six
// decimals and objects come back as symbols of their class names.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/base/atom_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/data/binbuf_internal.h"
#include "kiv/binbuf.h"
#include "kiv/charset.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

constexpr long kBatch = 4096;              // atoms a parse appends at once
constexpr long kParseMax = 1048576;        // atoms atom_setparse allocates
constexpr size_t kDisplayBuffer = 32768;   // static buffers of the display texts
constexpr size_t kNumberBuffer = 512;      // any "%f" of a double fits

struct TextState {
    // s_cmdlex_oldreadatom: the older lexer for every read; set only around
    // the reading of old text. Main thread.
    long oldreadatom = 0;
    // The Mac OS Roman converter, made on first use and kept for the run;
    // the lock makes its use safe should a second thread parse such text.
    std::mutex roman_lock;
    t_object *roman = nullptr;
    // The static result buffers of mayquote, atom_string and attostr.
    char mayquote[kDisplayBuffer];
    char atomstring[kDisplayBuffer];
    char attostr[kDisplayBuffer];
};

TextState s_text;

// ---- Character classes --------------------------------------------------------

enum : unsigned char {
    kBlank = 1,
    kSemi = 2,
    kComma = 4,
    kQuoteOrSlash = 8,
    kLineEnd = 16
};

struct CharClasses {
    unsigned char of[256] = {};
    constexpr CharClasses()
    {
        for (int c = 9; c <= 13; c++)
            of[c] = kBlank;
        of[' '] = kBlank;
        of['\n'] |= kLineEnd;
        of['\r'] |= kLineEnd;
        of[';'] = kSemi;
        of[','] = kComma;
        of['"'] = kQuoteOrSlash;
        of['\\'] = kQuoteOrSlash;
    }
};

constexpr CharClasses kClass;

inline unsigned char cls(unsigned char c) { return kClass.of[c]; }
inline bool isblank_text(unsigned char c) { return cls(c) & kBlank; }
inline bool isdigit_text(char c) { return c >= '0' && c <= '9'; }
inline bool isnonzero_digit(char c) { return c >= '1' && c <= '9'; }

unsigned char separator_mask(long flags)
{
    return static_cast<unsigned char>(((flags & CMDLEX_SEMI_ORDINARY) ? 0 : kSemi) |
                                      ((flags & CMDLEX_COMMA_ORDINARY) ? 0 : kComma));
}

// ---- Token collection -------------------------------------------------------

// The length of the text less a multibyte UTF-8 character cut off at its
// end. (textconv_utf8_cut needs the byte after the cut, which a token
// being collected does not have yet.)
size_t utf8_whole(const char *text, size_t len)
{
    for (size_t back = 1; back <= 4 && back <= len; back++) {
        auto c = static_cast<unsigned char>(text[len - back]);
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? len - back : len;
    }
    return len;
}

// The token buffer of ordinary tokens: at most kTokenMax characters.
struct FixedSink {
    char *buf;
    size_t len = 0;
    bool capped = false;
    bool full() const { return capped || len >= kTokenMax; }
    size_t room() const { return full() ? 0 : kTokenMax - len; }
    void put(unsigned char c) { buf[len++] = static_cast<char>(c); }
    void put(const unsigned char *s, size_t n)
    {
        std::memcpy(buf + len, s, n);
        len += n;
    }
    // Once the token is full, a character cut in two at the limit is taken
    // back whole, so no symbol ends in half a character (text holding one
    // would read back as Mac OS Roman). Gives how many bytes it took back.
    size_t settle()
    {
        if (capped || len < kTokenMax)
            return 0;
        capped = true;
        size_t whole = utf8_whole(buf, len);
        size_t back = len - whole;
        len = whole;
        return back;
    }
};

// String mode: a token without a length limit, in a block that starts at
// 32,768 bytes and doubles whenever it is one byte short of full. A block
// that cannot grow keeps what it has (the rest of the token is dropped).
struct GrowSink {
    char *block = nullptr;
    size_t len = 0;
    size_t cap = 0;
    bool stuck = false;
    GrowSink() = default;
    GrowSink(const GrowSink &) = delete;
    GrowSink &operator=(const GrowSink &) = delete;
    ~GrowSink() { sysmem_freeptr(block); }
    bool full() const { return false; }
    size_t room() const { return SIZE_MAX; }
    bool reserve(size_t n)
    {
        if (stuck)
            return false;
        if (len + n + 1 < cap)
            return true;
        size_t want = cap ? cap : kTokenBuffer;
        while (len + n + 1 >= want)
            want *= 2;
        char *fresh = sysmem_newptr(want);
        if (!fresh) {
            stuck = true;
            return false;
        }
        if (len)
            std::memcpy(fresh, block, len);
        sysmem_freeptr(block);
        block = fresh;
        cap = want;
        return true;
    }
    void put(unsigned char c)
    {
        if (reserve(1))
            block[len++] = static_cast<char>(c);
    }
    void put(const unsigned char *s, size_t n)
    {
        if (reserve(n)) {
            std::memcpy(block + len, s, n);
            len += n;
        }
    }
    size_t settle() { return 0; }
};

struct Collected {
    t_atom_long pos;
    bool quoted;
};

// Collects one token of the current lexer from s[pos] on. A full fixed
// token ends unquoted text without consuming; inside quotes or after a
// backslash the excess is dropped so the text after it stays in step.
// Line ends kept by flag 4 are ASCII, so they never leave a cut character.
template <typename Sink>
Collected collect_token(const unsigned char *s, t_atom_long pos, t_atom_long e, long flags, Sink &sink)
{
    const unsigned char ends = static_cast<unsigned char>(kBlank | separator_mask(flags));
    const bool keeplines = flags & CMDLEX_KEEP_LINEENDS;
    bool escape = false, inquote = false, quoted = false, sawline = false;
    while (pos < e) {
        unsigned char c = s[pos];
        if (escape) {
            if (!sink.full())
                sink.put(c);
            sink.settle();
            escape = false;
            pos++;
            continue;
        }
        if (sawline && !(cls(c) & kLineEnd))
            break;
        if (c == '\\') {
            escape = true;
            pos++;
            continue;
        }
        if (c == '"') {
            quoted |= inquote;
            inquote = !inquote;
            pos++;
            continue;
        }
        if (inquote) {
            t_atom_long run = pos;
            while (run < e && s[run] != '"' && s[run] != '\\')
                run++;
            size_t n = std::min<size_t>(static_cast<size_t>(run - pos), sink.room());
            sink.put(s + pos, n);
            sink.settle();
            pos = run;
            continue;
        }
        if (keeplines && (cls(c) & kLineEnd)) {
            if (sink.full())
                break;
            sink.put(c);
            sawline = true;
            pos++;
            continue;
        }
        if (cls(c) & ends)
            break;
        // A run of ordinary characters in one copy. The scan stops where the
        // sink does: a token longer than a fixed sink is read in pieces, and
        // scanning to its end for every piece made a long token cost the
        // square of its length.
        const size_t room = sink.room();
        if (room == 0)
            break;
        const t_atom_long stop = static_cast<size_t>(e - pos) > room ? pos + static_cast<t_atom_long>(room) : e;
        t_atom_long run = pos + 1;
        while (run < stop && cls(s[run]) == 0)
            run++;
        size_t n = static_cast<size_t>(run - pos);
        sink.put(s + pos, n);
        pos += static_cast<t_atom_long>(n);
        pos -= static_cast<t_atom_long>(sink.settle());
    }
    return {pos, quoted};
}

// ---- Numbers -------------------------------------------------------------------

bool ishex(char c) { return isdigit_text(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

enum class NumberKind { None, Integer, Hex, Float };

NumberKind number_kind(const char *text)
{
    if (text[0] == '0' && text[1] == 'x') {
        const char *p = text + 2;
        if (!*p)
            return NumberKind::None;
        for (; *p; p++) {
            if (!ishex(*p))
                return NumberKind::None;
        }
        return NumberKind::Hex;
    }
    const char *p = text + (text[0] == '-' ? 1 : 0);
    int digits = 0, dots = 0;
    for (; *p; p++) {
        if (isdigit_text(*p))
            digits++;
        else if (*p == '.')
            dots++;
        else
            return NumberKind::None;
    }
    if (dots == 0)
        return digits ? NumberKind::Integer : NumberKind::None;
    if (dots > 1 || (digits == 0 && text[0] != '-'))
        return NumberKind::None;  // "." alone is a symbol; "-." is a float
    return NumberKind::Float;
}

// Decimal digits into a signed 64-bit number, saturating at either end.
t_atom_long read_decimal(const char *text)
{
    bool negative = text[0] == '-';
    uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (const char *p = text + (negative ? 1 : 0); *p; p++) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? static_cast<t_atom_long>(0 - value) : static_cast<t_atom_long>(value);
}

t_atom_long read_hex(const char *digits)
{
    uint64_t value = 0;
    for (const char *p = digits; *p; p++) {
        if (value >> 60) {
            value = UINT64_MAX;  // saturates like the C conversion
            break;
        }
        int d = isdigit_text(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    return static_cast<t_atom_long>(value);
}

double read_float(const char *text)
{
    double value = 0.0;
    const char *end = text + std::strlen(text);
    auto result = std::from_chars(text, end, value);
    if (result.ec == std::errc::result_out_of_range)
        return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return result.ec == std::errc() ? value : 0.0;
}

bool set_number(const char *text, t_atom *ap)
{
    switch (number_kind(text)) {
    case NumberKind::Integer:
        atom_setlong(ap, read_decimal(text));
        return true;
    case NumberKind::Hex:
        atom_setlong(ap, read_hex(text + 2));
        return true;
    case NumberKind::Float:
        atom_setfloat(ap, read_float(text));
        return true;
    default:
        return false;
    }
}

// "$d" is a dollar argument, "$d" then anything but "1" to "9" a dollar
// symbol; false for every other text.
bool set_dollar(const char *text, t_atom *ap)
{
    if (!isdigit_text(text[1]))
        return false;
    if (text[2] == 0) {
        ap->a_type = A_DOLLAR;
        ap->a_w.w_long = text[1] - '0';
        return true;
    }
    if (isnonzero_digit(text[2]))
        return false;
    ap->a_type = A_DOLLSYM;
    ap->a_w.w_sym = gensym(text + 1);
    return true;
}

void set_separator(t_atom *ap, short type)
{
    ap->a_type = type;
    ap->a_w.w_long = 0;
}

// String mode: the token becomes a new string object; a symbol of its first
// characters when no string object can be had.
void set_string(t_atom *ap, const char *full, const char *cut)
{
    t_string *string = string_new(full);
    if (string)
        atom_setobj(ap, string);
    else
        atom_setsym(ap, gensym(cut));
}

// Collects the token into outstr; in string mode the whole of it goes into
// grown and its first 32,767 characters into outstr as well.
Collected collect_into(char *outstr, const unsigned char *s, t_atom_long pos, t_atom_long e, long flags,
                       GrowSink &grown)
{
    if (!(flags & CMDLEX_STRINGS)) {
        FixedSink sink{outstr};
        Collected got = collect_token(s, pos, e, flags, sink);
        outstr[sink.len] = 0;
        return got;
    }
    Collected got = collect_token(s, pos, e, flags, grown);
    size_t cut = std::min(grown.len, kTokenMax);
    if (cut)
        std::memcpy(outstr, grown.block, cut);
    outstr[cut] = 0;
    if (grown.block)
        grown.block[grown.len] = 0;
    return got;
}

// The atom of a collected token: 0 when an unquoted token is empty.
short token_atom(const char *outstr, const char *full, bool quoted, bool dollar, bool strings, t_atom *ap)
{
    if (!quoted && outstr[0] == 0)
        return 0;
    if (!quoted && ((dollar && set_dollar(outstr, ap)) || set_number(outstr, ap)))
        return 1;
    if (strings)
        set_string(ap, full, outstr);
    else
        atom_setsym(ap, gensym(outstr));
    return 1;
}

short readatom_current(char *outstr, const unsigned char *s, t_atom_long *n, t_atom_long e, t_atom *ap,
                       long flags)
{
    t_atom_long pos = *n;
    while (pos < e && isblank_text(s[pos]))
        pos++;
    *n = pos;
    if (pos >= e)
        return 0;
    unsigned char first = s[pos];
    if (cls(first) & separator_mask(flags) & (kSemi | kComma)) {
        set_separator(ap, first == ';' ? A_SEMI : A_COMMA);
        *n = pos + 1;
        return 1;
    }
    GrowSink grown;
    Collected got = collect_into(outstr, s, pos, e, flags, grown);
    *n = got.pos;
    const char *full = grown.block ? grown.block : outstr;
    return token_atom(outstr, full, got.quoted, first == '$', flags & CMDLEX_STRINGS, ap);
}

// ---- The older lexer -----------------------------------------------------------

struct OldToken {
    char *buf;
    size_t len = 0;
    bool put(char c)
    {
        if (len >= kTokenMax)
            return false;
        buf[len++] = c;
        return true;
    }
};

// Drops the opening quote of a quoted part that held a blank.
void old_dropquote(OldToken &t, size_t at)
{
    std::memmove(t.buf + at, t.buf + at + 1, t.len - at - 1);
    t.len--;
}

t_atom_long old_collect(const unsigned char *s, t_atom_long pos, t_atom_long e, OldToken &t)
{
    bool escape = false, inquote = false, blank = false;
    size_t opened = 0;
    for (; pos < e; pos++) {
        unsigned char c = s[pos];
        if (escape) {
            t.put(static_cast<char>(c));  // past the limit the character is dropped
            escape = false;
            continue;
        }
        if (c == '\\') {
            escape = true;
            continue;
        }
        if (c == ';' || c == ',') {
            if (inquote && t.len == opened + 1)
                t.put(' ');
            break;
        }
        if (c == '"') {
            if (!inquote) {
                if (!t.put('"'))
                    break;
                opened = t.len - 1;
                blank = false;
            } else if (blank) {
                old_dropquote(t, opened);
            } else if (!t.put('"')) {
                break;
            }
            inquote = !inquote;
            continue;
        }
        if (isblank_text(c)) {
            if (!inquote)
                break;
            blank = true;
        }
        if (!t.put(static_cast<char>(c)))
            break;
    }
    if (inquote && blank)
        old_dropquote(t, opened);
    return pos;
}

// ---- Parsing whole texts ----------------------------------------------------------

short readatom_any(char *token, char **text, t_atom_long *n, t_atom_long e, t_atom *ap)
{
    return s_text.oldreadatom ? readatom_old(token, text, n, e, ap)
                              : readatom_new_flags(token, text, n, e, ap, 0);
}

// The text read as Mac OS Roman, in UTF-8 with the single curly quotes
// turned into double quotes, in a new terminated block; null when the
// converter is not there or fails (it reports why).
char *text_fromroman(const char *text, t_atom_long n)
{
    if (n <= 0)
        return nullptr;
    char *converted = nullptr;
    long length = 0;
    {
        std::lock_guard<std::mutex> hold(s_text.roman_lock);
        if (!s_text.roman)
            s_text.roman = charset_converter_new(gensym("macroman"), gensym("utf-8"));
        if (!s_text.roman ||
            charset_converter_convert(s_text.roman, text, static_cast<long>(n), &converted, &length) != 0)
            return nullptr;
    }
    char *out = sysmem_newptr(static_cast<t_ptr_size>(length) + 1);
    if (out) {
        size_t w = 0;
        for (long r = 0; r < length; r++) {
            unsigned char c = static_cast<unsigned char>(converted[r]);
            // U+2018 and U+2019 are E2 80 98 and E2 80 99.
            if (c == 0xE2 && r + 2 < length && static_cast<unsigned char>(converted[r + 1]) == 0x80 &&
                (static_cast<unsigned char>(converted[r + 2]) & 0xFE) == 0x98) {
                out[w++] = '"';
                r += 2;
            } else {
                out[w++] = static_cast<char>(c);
            }
        }
        out[w] = 0;
    }
    sysmem_freeptr(converted);
    return out;
}

// True when every byte is below 0x80 and no 0 byte stands before the last:
// UTF-8 as it is, found eight bytes at a time (most message text is
// ASCII, so the full check runs only when this says no).
bool text_isplainascii(const char *text, t_atom_long n)
{
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    t_atom_long body = n - 1;  // a 0 as the very last byte is allowed
    t_atom_long i = 0;
    for (; i + 8 <= body; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        if ((w & kHigh) || ((w - kOnes) & ~w & kHigh))
            return false;
    }
    for (; i < body; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c >= 0x80)
            return false;
    }
    return static_cast<unsigned char>(text[n - 1]) < 0x80;
}

bool binbuf_flush(t_binbuf *x, t_atom *batch, long &count)
{
    bool ok = count == 0 || binbuf_insq(x, count, batch, 1, 1) == 0;
    count = 0;
    return ok && !binbuf_error_get();
}

// ---- Printing ------------------------------------------------------------------------

bool in_escapeset(unsigned char c, long flags)
{
    switch (c) {
    case '"':
    case '\\':
        return true;
    case ',':
        return !(flags & SLASH_NO_COMMA);
    case ';':
        return !(flags & SLASH_NO_SEMI);
    default:
        return false;
    }
}

// A leading "$" and digit would read back as a dollar.
bool needs_dollarslash(const char *text) { return text[0] == '$' && isdigit_text(text[1]); }

bool needs_slash(const char *text, long flags)
{
    if (needs_dollarslash(text))
        return true;
    for (const char *p = text; *p; p++) {
        if (in_escapeset(static_cast<unsigned char>(*p), flags))
            return true;
    }
    return false;
}

}  // namespace

void text_printslashed(TextOut &out, const char *text, long flags, bool blanks)
{
    if (needs_dollarslash(text))
        out.put('\\');
    for (const char *p = text; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (in_escapeset(c, flags) || (blanks && isblank_text(c)))
            out.put('\\');
        out.put(*p);
    }
}

namespace {

bool has_blank(const char *text)
{
    for (const char *p = text; *p; p++) {
        if (isblank_text(static_cast<unsigned char>(*p)))
            return true;
    }
    return false;
}

// Whether requote wraps the symbol's text: it holds a blank, it would read
// back as a number, or it is empty (which would not read back at all).
bool needs_quotes(const char *text)
{
    return text[0] == 0 || has_blank(text) || (!needs_slash(text, 0) && text_isnumber(text));
}

// A symbol as slash_flags then requote would write it, straight into out.
void print_symbol(TextOut &out, const char *text, long flags)
{
    if (needs_quotes(text)) {
        out.put('"');
        for (const char *p = text; *p; p++) {
            if (*p == '\\' || *p == '"')
                out.put('\\');
            out.put(*p);
        }
        out.put('"');
        return;
    }
    if (!needs_slash(text, flags)) {
        out.append(text);
        return;
    }
    text_printslashed(out, text, flags, false);
}

// A dollar symbol: "$" and its text escaped, blanks too (it is never
// quoted, and an escaped blank keeps it one token).
void print_dollsym(TextOut &out, const char *text, long flags)
{
    out.put('$');
    text_printslashed(out, text, flags, true);
}

void print_integer(TextOut &out, t_atom_long value)
{
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(result.ptr - digits));
}

// The integer part of a float for eatzeros, truncated toward zero and held
// within the 64-bit range.
t_atom_long float_intpart(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return static_cast<t_atom_long>(value);
}

// The trimmed "%f" text keeps six decimals and rounds away what looks like
// printing noise, so it can stand for another double (0.0000152587890625
// would become "0.000015"). For stored text, such a value is written instead
// in the shortest plain decimal form that reads back exactly (never with an
// exponent, which would read back as a symbol); every value whose trimmed
// text already reads back keeps that text, so stored files do not change.
void print_float(TextOut &out, double value, bool exact)
{
    char text[kNumberBuffer];
    std::snprintf(text, sizeof text, "%f", value);
    eatzeros(text, float_intpart(value));
    if (exact && std::isfinite(value) && read_float(text) != value) {
        auto result = std::to_chars(text, text + sizeof text - 2, value, std::chars_format::fixed);
        if (result.ec == std::errc()) {
            char *end = result.ptr;
            if (!std::memchr(text, '.', static_cast<size_t>(end - text)))
                *end++ = '.';  // a float, not an integer, when read back
            *end = 0;
        }
    }
    out.append(text);
}

const char *object_name_or(t_object *x, const char *null_text)
{
    if (!x)
        return null_text;
    t_symbol *name = atom_object_classname(x);
    return name && name->s_name ? name->s_name : ps_->s_name;
}

const char *symbol_text(const t_symbol *s) { return s && s->s_name ? s->s_name : ""; }

}  // namespace

// ---- Internals shared with atom buffers and atom text --------------------------------

bool TextOut::move_to_block(size_t n)
{
    // Grown where it lies once in a block: a long text is not copied at
    // each doubling into fresh memory, whose every page would cost a fault.
    char *fresh = data_ != near_ ? sysmem_growptr(data_, n) : sysmem_newptr(n);
    if (!fresh)
        return false;
    if (data_ == near_ && size_)
        std::memcpy(fresh, near_, size_);
    data_ = fresh;
    cap_ = n;
    return true;
}

bool TextOut::grow(size_t n)
{
    if (failed_)
        return false;
    if (!move_to_block(std::max<size_t>({64, cap_ * 2, size_ + n}))) {
        failed_ = true;
        return false;
    }
    return true;
}

bool TextOut::reserve(size_t n)
{
    if (failed_ || n <= cap_)
        return !failed_;
    return move_to_block(n);
}

char *TextOut::take()
{
    if (!put(0))
        return nullptr;
    char *text = nullptr;
    if (data_ == near_) {
        if ((text = sysmem_newptr(size_)))
            std::memcpy(text, near_, size_);
    } else {
        text = data_;
        // The spare room back to the heap (a failure only keeps it).
        if (char *fitted = cap_ > size_ ? sysmem_growptr(data_, size_) : nullptr)
            text = fitted;
    }
    data_ = near_;
    size_ = 0;
    cap_ = kNear;
    return text;
}

long cmdlex_setoldreadatom(long on)
{
    long previous = s_text.oldreadatom;
    s_text.oldreadatom = on;
    return previous;
}

long cmdlex_getoldreadatom() { return s_text.oldreadatom; }

bool text_isnumber(const char *text) { return number_kind(text) != NumberKind::None; }

short readatom_new_flags(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap, long flags)
{
    if (!outstr || !text || !*text || !n || !ap)
        return 0;
    return readatom_current(outstr, reinterpret_cast<const unsigned char *>(*text), n, e, ap, flags);
}

short readatom_old(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap)
{
    if (!outstr || !text || !*text || !n || !ap)
        return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(*text);
    t_atom_long pos = *n;
    while (pos < e && isblank_text(s[pos]))
        pos++;
    if (pos >= e) {
        *n = pos;
        return 0;
    }
    if (s[pos] == ';' || s[pos] == ',') {
        set_separator(ap, s[pos] == ';' ? A_SEMI : A_COMMA);
        *n = pos + 1;
        return 1;
    }
    bool dollar = s[pos] == '$';
    OldToken token{outstr};
    *n = old_collect(s, pos, e, token);
    outstr[token.len] = 0;
    if (outstr[0] == 0)
        return 0;
    if ((dollar && set_dollar(outstr, ap)) || set_number(outstr, ap))
        return 1;
    atom_setsym(ap, gensym(outstr));
    return 1;
}

void text_toatoms(const char *text, long *ac, t_atom *av, long capacity)
{
    long count = 0;
    if (text && av) {
        char token[kTokenBuffer];
        char *p = const_cast<char *>(text);
        t_atom_long pos = 0, length = static_cast<t_atom_long>(std::strlen(text));
        while (count < capacity && readatom_any(token, &p, &pos, length, av + count))
            count++;
    }
    if (ac)
        *ac = count;
}

short binbuf_dotext(t_binbuf *x, char **text, t_atom_long n, short replace)
{
    if (!x)
        return 1;
    char *src = text ? *text : nullptr;
    if (!src)
        n = 0;
    else if (n < 0)
        n = static_cast<t_atom_long>(std::strlen(src));
    char *converted = nullptr;
    if (n > 0 && !text_isplainascii(src, n) && !charset_isvalidutf8(src, static_cast<long>(n), nullptr)) {
        converted = text_fromroman(src, n);
        if (converted) {
            src = converted;
            n = static_cast<t_atom_long>(std::strlen(converted));
        }
    }
    if (replace)
        binbuf_clear(x);
    binbuf_error_set(0);
    t_atom batch[kBatch];
    char token[kTokenBuffer];
    long count = 0;
    t_atom_long pos = 0;
    bool ok = true;
    while (ok && n > 0 && readatom_any(token, &src, &pos, n, batch + count)) {
        if (!replace && (batch[count].a_type == A_SEMI || batch[count].a_type == A_COMMA))
            atom_setsym(batch + count, gensym(batch[count].a_type == A_SEMI ? ";" : ","));
        if (++count == kBatch)
            ok = binbuf_flush(x, batch, count);
    }
    if (ok)
        ok = binbuf_flush(x, batch, count);
    sysmem_freeptr(converted);
    if (!ok) {
        binbuf_clear(x);
        return 1;
    }
    return 0;
}

short slash_flags(char *out, const t_symbol *s, long flags)
{
    out[0] = 0;
    const char *text = symbol_text(s);
    if (!needs_slash(text, flags))
        return 0;
    size_t w = 0;
    if (needs_dollarslash(text))
        out[w++] = '\\';
    for (const char *p = text; *p && w + 3 < kSlashBuffer; p++) {
        if (in_escapeset(static_cast<unsigned char>(*p), flags))
            out[w++] = '\\';
        out[w++] = *p;
    }
    out[w] = 0;
    return 1;
}

void requote(char *text)
{
    // Decide on the text as it stands: escapes make it neither a number nor
    // empty, and never add blanks.
    if (!(text[0] == 0 || has_blank(text) || (!std::strchr(text, '\\') && text_isnumber(text))))
        return;
    size_t length = std::strlen(text);
    char *copy = sysmem_newptr(length + 1);
    if (!copy)
        return;
    std::memcpy(copy, text, length + 1);
    size_t w = 0;
    text[w++] = '"';
    for (size_t r = 0; r < length && w + 3 < kSlashBuffer; r++) {
        char c = copy[r];
        if (c == '\\' && r + 1 < length) {
            char next = copy[++r];
            if (next == '\\' || next == '"')
                text[w++] = '\\';
            c = next;
        }
        text[w++] = c;
    }
    text[w++] = '"';
    text[w] = 0;
    sysmem_freeptr(copy);
}

void eatzeros(char *text, t_atom_long intpart)
{
    char *dot = std::strchr(text, '.');
    if (!dot)
        return;
    char *end = text + std::strlen(text);
    while (end > dot + 1 && end[-1] == '0')
        *--end = 0;
    size_t room = std::strlen(text) + 1;  // what rounding writes is never longer
    char *dec = dot + 1;
    if (intpart == -1 || intpart == 0 || intpart == 1 || end - dec < 5)
        return;
    char c1 = dec[0], c2 = dec[1], c3 = dec[2], c4 = dec[3];
    if (c2 == '9' && c3 == '9') {
        if (c1 == '9') {
            t_atom_long rounded = intpart < 0 ? intpart - 1 : intpart + 1;
            std::snprintf(text, room, "%lld.", static_cast<long long>(rounded));
        } else {
            dec[0] = static_cast<char>(c1 + 1);
            dec[1] = 0;
        }
    } else if (c2 != '9' && c3 == '9' && (c4 == '8' || c4 == '9')) {
        dec[1] = static_cast<char>(c2 + 1);
        dec[2] = 0;
    } else if (c3 == '0') {
        if (c2 == '0')
            dec[c1 == '0' ? 0 : 1] = 0;
        else if (c4 == '0')
            dec[2] = 0;
    }
}

void text_printatom(TextOut &out, long type, const union word &w, long prevtype, long printerflags)
{
    if (prevtype != 0 && prevtype != A_SEMI && type != A_SEMI && type != A_COMMA)
        out.put(' ');
    switch (type) {
    case A_LONG:
        print_integer(out, w.w_long);
        break;
    case A_FLOAT:
        print_float(out, w.w_float, printerflags & PRINT_EXACT_FLOATS);
        break;
    case A_SYM:
        print_symbol(out, symbol_text(w.w_sym), printerflags);
        break;
    case A_OBJ:
        out.put('(');
        out.append(object_name_or(w.w_obj, "NULL"));
        out.put(')');
        break;
    case A_SEMI:
        out.append(";\r", 2);
        break;
    case A_COMMA:
        out.put(',');
        break;
    case A_DOLLAR:
        out.put('$');
        print_integer(out, w.w_long);
        break;
    case A_DOLLSYM:
        print_dollsym(out, symbol_text(w.w_sym), printerflags);
        break;
    default:
        out.append("???", 3);
        break;
    }
}

short text_tohandle(const TextOut &out, t_handle h, t_atom_long *size)
{
    if (!h)
        return 1;
    long locked = sysmem_lockhandle(h, 0);
    bool ok = !out.failed() && sysmem_resizehandle(h, out.size()) == 0;
    if (ok && out.size())
        std::memcpy(*h, out.data(), out.size());
    if (!ok)
        sysmem_resizehandle(h, 1);
    sysmem_lockhandle(h, locked);
    if (size)
        *size = ok ? static_cast<t_atom_long>(out.size()) : 0;
    return ok ? 0 : 1;
}

namespace {

// The display text of a stored value of the type; floats show with two
// decimals when showfloats, else as "?" like any unknown type.
void word_string_into(long type, const union word *w, char *buf, size_t size, bool showfloats)
{
    switch (type) {
    case A_NOTHING:
        std::snprintf(buf, size, "(end)");
        break;
    case A_LONG:
        std::snprintf(buf, size, "%lld", static_cast<long long>(w->w_long));
        break;
    case A_FLOAT:
        if (showfloats)
            std::snprintf(buf, size, "%.2f", w->w_float);
        else
            std::snprintf(buf, size, "?");
        break;
    case A_SYM:
        std::snprintf(buf, size, "%s", symbol_text(w->w_sym));
        break;
    case A_OBJ:
        std::snprintf(buf, size, "%s", object_name_or(w->w_obj, "NULL"));
        break;
    case A_SEMI:
        std::snprintf(buf, size, ";");
        break;
    case A_COMMA:
        std::snprintf(buf, size, ",");
        break;
    case A_DOLLAR:
        std::snprintf(buf, size, "$%lld", static_cast<long long>(w->w_long));
        break;
    case A_DOLLSYM:
        std::snprintf(buf, size, "$%s", symbol_text(w->w_sym));
        break;
    default:
        std::snprintf(buf, size, "?");
        break;
    }
}

}  // namespace

void atom_string_into(const t_atom *a, char *buf, size_t size)
{
    if (!a)
        std::snprintf(buf, size, "(end)");
    else
        word_string_into(a->a_type, &a->a_w, buf, size, true);
}

// Only the low byte of a stored type counts here.
void attostr_into(long type, const union word *w, char *buf, size_t size)
{
    word_string_into(static_cast<signed char>(type & 0xFF), w, buf, size, false);
}

const char *attostr(long type, const union word *w)
{
    attostr_into(type, w, s_text.attostr, sizeof s_text.attostr);
    return s_text.attostr;
}

void appendatom_bounded(const t_atom *a, char *text, size_t size)
{
    if (!a || !text || size == 0)
        return;
    size_t used = strnlen(text, size - 1);
    char *at = text + used;
    size_t room = size - used;
    switch (a->a_type) {
    case A_LONG:
        std::snprintf(at, room, "%ld ", static_cast<long>(a->a_w.w_long));
        break;
    case A_FLOAT:
        std::snprintf(at, room, "%f ", a->a_w.w_float);
        break;
    case A_SYM:
        std::snprintf(at, room, "%s ", symbol_text(a->a_w.w_sym));
        break;
    case A_OBJ:
        std::snprintf(at, room, "%s ", object_name_or(a->a_w.w_obj, "NULL"));
        break;
    case A_DOLLAR:
        std::snprintf(at, room, "$%ld ", static_cast<long>(a->a_w.w_long));
        break;
    case A_DOLLSYM:
        std::snprintf(at, room, "$%s", symbol_text(a->a_w.w_sym));
        break;
    default:  // no atom, separators and unknown types add nothing
        break;
    }
}

void appendatom(const t_atom *a, char *text) { appendatom_bounded(a, text, INT_MAX); }

short binbuf_totext_flags(void *x, t_handle h, t_atom_long *size, long printerflags)
{
    if (!x || !h)
        return 1;
    auto *b = static_cast<t_binbuf *>(x);
    if (b->b_natoms == 0) {
        if (size)
            *size = 0;
        return 0;
    }
    TextOut out;
    t_atom_long p1 = 0, p2 = 0;
    t_atom a;
    long prev = 0;
    while (binbuf_getatom(x, &p1, &p2, &a) == 0) {
        text_printatom(out, a.a_type, a.a_w, prev, printerflags);
        prev = a.a_type;
    }
    return text_tohandle(out, h, size);
}

// ---- The exported calls -----------------------------------------------------------------

extern "C" {

short readatom(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap) noexcept
{
    return readatom_any(outstr, text, n, e, ap);
}

short readatom_flags(char *outstr, char **text, t_atom_long *n, t_atom_long e, t_atom *ap, long flags) noexcept
{
    return s_text.oldreadatom ? readatom_old(outstr, text, n, e, ap)
                              : readatom_new_flags(outstr, text, n, e, ap, flags);
}

t_kiv_err atom_setparse(long *ac, t_atom **av, const char *text) noexcept
{
    if (!ac || !av)
        return 0;
    if (!text || !*text) {
        *ac = 0;
        return 0;
    }
    if (*ac == 0 || !*av) {
        char token[kTokenBuffer];
        char *p = const_cast<char *>(text);
        t_atom_long pos = 0, length = static_cast<t_atom_long>(std::strlen(text));
        t_atom scratch;
        long count = 0;
        while (count < kParseMax && readatom_any(token, &p, &pos, length, &scratch))
            count++;
        *ac = 0;
        if (count == 0)
            return 0;
        auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(count) * sizeof(t_atom)));
        if (!block)
            return 0;
        *av = block;
        *ac = count;
    }
    text_toatoms(text, ac, *av, std::max<long>(*ac, 0));
    return 0;
}

short binbuf_text(void *x, char **text, t_atom_long n) noexcept
{
    return binbuf_dotext(static_cast<t_binbuf *>(x), text, n, 1);
}

short binbuf_addtext(void *x, char **text, t_atom_long n) noexcept
{
    return binbuf_dotext(static_cast<t_binbuf *>(x), text, n, 0);
}

short binbuf_totext(void *x, t_handle h, t_atom_long *size) noexcept { return binbuf_totext_flags(x, h, size, 0); }

const char *mayquote(const char *text) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!text)
        return text;
    size_t length = std::strlen(text);
    bool quoted = length >= 2 && text[0] == '"' && text[length - 1] == '"';
    if (quoted || !std::strchr(text, ' '))
        return text;
    std::snprintf(s_text.mayquote, sizeof s_text.mayquote, "\"%s\"", text);
    return s_text.mayquote;
}

const char *atom_string(const t_atom *a) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    atom_string_into(a, s_text.atomstring, sizeof s_text.atomstring);
    return s_text.atomstring;
}

t_atom_long atoms_totext(char *text, long ac, const t_atom *av) noexcept
{
    if (!text)
        return 0;
    text[0] = 0;
    for (long i = 0; av && i < ac; i++)
        appendatom(av + i, text);
    size_t length = std::strlen(text);
    if (length && text[length - 1] == ' ')
        text[length - 1] = 0;
    return static_cast<t_atom_long>(length);
}

}  // extern "C"
