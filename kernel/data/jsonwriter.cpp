// The JSON writer: dictionaries, atom arrays and single atoms as JSON text
// in the kernel's fixed layout, appended into one growing handle.
//
// Each piece of text is written by asking for room for the most it can
// take (jw_space) and committing what was written, so the hot paths copy
// bytes without a call per byte.
//
// A writer is used by one thread at a time. The only shared state is the
// class, made once at start-up.
#include "kiv/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/base/kiv_assert.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/data/dictstore_internal.h"
#include "kernel/data/json_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

constexpr const char *kOutOfRange =
    "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0";
constexpr const char *kUnsupported = "jsonwriter_writeatom: unsupported atom type: %d";

constexpr t_atom_long kMaxIndent = 511;
// The most bytes one byte of a string can become ("\u001f").
constexpr size_t kMaxEscape = 6;

struct WriterState {
    // Made once (std::call_once) by jsonwriter_initclass, normally on the
    // main thread during start-up; read afterwards from any thread.
    std::once_flag once;
    t_kivclass *klass = nullptr;
    t_symbol *s_dictionary = nullptr;
    t_symbol *s_atomarray = nullptr;
    t_symbol *s_string = nullptr;
    t_symbol *s_getsize = nullptr;
    t_symbol *s_getindex = nullptr;
};

WriterState s_writer;

void jw_initclass_once()
{
    s_writer.s_dictionary = gensym("dictionary");
    s_writer.s_atomarray = gensym("atomarray");
    s_writer.s_string = gensym("string");
    s_writer.s_getsize = gensym("getsize");
    s_writer.s_getindex = gensym("getindex");
    auto b = classbuild<t_jsonwriter>::make<jsonwriter_new, jsonwriter_free, A_CANT>("jsonwriter");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<jsonwriter_writedictionary, A_CANT>("writedictionary");
    b.addmethod<jsonwriter_writeatomarray, A_CANT>("writeatomarray");
    b.addmethod<jsonwriter_writeatom, A_CANT>("writeatom");
    b.addmethod<jsonwriter_getoutput, A_CANT>("getoutput");
    b.addmethod<jsonwriter_detachoutput, A_CANT>("detachoutput");
    if (class_register(gensym("nobox"), c) == 0)
        s_writer.klass = c;
}

// ---- the output ----------------------------------------------------------------------

// The handle grows to about twice what is needed. When it cannot grow, the
// writer drops all later text (getoutput then reports the failure) rather
// than write past the end.
[[gnu::noinline]] bool jw_grow(t_jsonwriter *x, t_atom_long need)
{
    if (x->w_failed || !x->w_output)
        return false;
    auto size = static_cast<t_ptr_size>(need) * 2;
    if (sysmem_resizehandle(x->w_output, size) != 0) {
        x->w_failed = 1;
        return false;
    }
    x->w_capacity = static_cast<t_atom_long>(size);
    return true;
}

// Room for n more bytes and the terminator: the write position, or null.
// The helpers below run for every piece of every value: inlined, their
// copies of known lengths become plain moves.
[[gnu::always_inline]] inline char *jw_space(t_jsonwriter *x, size_t n)
{
    t_atom_long need = x->w_length + static_cast<t_atom_long>(n) + 1;
    if (need > x->w_capacity && !jw_grow(x, need))
        return nullptr;
    return *x->w_output + x->w_length;
}

// Ends the text at end, which lies in the room jw_space gave.
[[gnu::always_inline]] inline void jw_commit(t_jsonwriter *x, char *end)
{
    x->w_length = end - *x->w_output;
    *end = 0;
}

[[gnu::always_inline]] inline void jw_append(t_jsonwriter *x, const char *text, size_t n)
{
    char *p = jw_space(x, n);
    if (!p)
        return;
    std::memcpy(p, text, n);
    jw_commit(x, p + n);
}

// A word of tabs at a time: indentations are short, and a memset of an
// unknown short length costs more than the bytes.
char *jw_tabs(char *p, t_atom_long level)
{
    auto n = static_cast<size_t>(level < kMaxIndent ? (level > 0 ? level : 0) : kMaxIndent);
    constexpr uint64_t kTabs = 0x0909090909090909ULL;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        std::memcpy(p + i, &kTabs, 8);
    for (; i < n; ++i)
        p[i] = '\t';
    return p + n;
}

size_t jw_indentsize(const t_jsonwriter *x)
{
    return static_cast<size_t>(x->w_level < kMaxIndent ? (x->w_level > 0 ? x->w_level : 0) : kMaxIndent);
}

// ---- strings ----------------------------------------------------------------------

// The escape of each byte; empty when it is written as it is. Control bytes
// other than the four named ones are escaped too: written raw they would
// be dropped by the reader, and the text would not read back as written.
struct EscapeTable {
    char text[256][kMaxEscape + 1];
    unsigned char length[256];
};

constexpr EscapeTable make_escapes()
{
    EscapeTable t{};
    const char hex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
        const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        for (int i = 0; i < 6; ++i)
            t.text[c][i] = code[i];
        t.length[c] = 6;
    }
    const struct {
        int c;
        char letter;
    } named[] = {{0x08, 'b'}, {0x09, 't'}, {0x0A, 'n'}, {0x0C, 'f'}, {0x0D, 'r'}, {'"', '"'}, {'\\', '\\'}};
    for (const auto &n : named) {
        t.text[n.c][0] = '\\';
        t.text[n.c][1] = n.letter;
        t.text[n.c][2] = 0;
        t.length[n.c] = 2;
    }
    return t;
}

constexpr EscapeTable kEscapes = make_escapes();

// Whether a word of text holds a byte that needs an escape: one below
// 0x20, a double quote or a backslash.
inline bool jw_wordescapes(uint64_t w)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    auto haszero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    return ((w - kOnes * 0x20) & ~w & kHighs) || haszero(w ^ (kOnes * '"')) || haszero(w ^ (kOnes * '\\'));
}

char *jw_escapebytes(char *p, const unsigned char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        unsigned char len = kEscapes.length[c];
        if (!len) {
            *p++ = static_cast<char>(c);
        } else {
            std::memcpy(p, kEscapes.text[c], len);
            p += len;
        }
    }
    return p;
}

// The text escaped. Plain text, by far the most common, is checked and
// copied in the same pass, a word at a time: the words already copied
// stand, and the escapes start at the first word that needs one. The
// last word of a text of eight bytes or more overlaps the one before it,
// so nothing past the text is read.
char *jw_putescaped(char *p, const unsigned char *s, size_t n)
{
    if (n < 8)
        return jw_escapebytes(p, s, n);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, s + i, 8);
        if (jw_wordescapes(w))
            return jw_escapebytes(p + i, s + i, n - i);
        std::memcpy(p + i, &w, 8);
    }
    if (i < n) {
        uint64_t w = 0;
        std::memcpy(&w, s + n - 8, 8);
        if (jw_wordescapes(w))
            return jw_escapebytes(p + i, s + i, n - i);
        std::memcpy(p + n - 8, &w, 8);
    }
    return p + n;
}

// A double quote, the lead written as it is, the text escaped, a double
// quote.
void jw_quoted(t_jsonwriter *x, const char *lead, const char *text)
{
    size_t n = std::strlen(text), ln = std::strlen(lead);
    char *p = jw_space(x, ln + n * kMaxEscape + 2);
    if (!p)
        return;
    *p++ = '"';
    if (ln)
        std::memcpy(p, lead, ln);
    p = jw_putescaped(p + ln, reinterpret_cast<const unsigned char *>(text), n);
    *p++ = '"';
    jw_commit(x, p);
}

// The text of a one-character symbol that the reader would take for a
// semicolon, comma or dollar, as a backslash-u escape.
bool jw_escapedsymbol(t_jsonwriter *x, const char *name)
{
    if (!name[0] || name[1] || (name[0] != ';' && name[0] != ',' && name[0] != '$'))
        return false;
    char text[16];
    int n = std::snprintf(text, sizeof text, "\"\\u%.4x\"", static_cast<unsigned>(static_cast<unsigned char>(name[0])));
    jw_append(x, text, static_cast<size_t>(n));
    return true;
}

// The text of a string object. Texts the reader would take for a
// semicolon, comma or dollar atom get their first character escaped, so
// that they read back as the text they are.
void jw_stringvalue(t_jsonwriter *x, const char *text)
{
    if (jw_escapedsymbol(x, text))
        return;
    bool digit1 = text[0] == '$' && text[1] >= '1' && text[1] <= '9';
    if (!digit1 || (text[2] >= '1' && text[2] <= '9'))
        jw_quoted(x, "", text);
    else
        jw_quoted(x, "\\u0024", text + 1);
}

// ---- numbers ------------------------------------------------------------------------

constexpr uint64_t kTen15 = 1000000000000000ULL;

// "%.15f" of a finite double, exactly as the C library writes it (the
// binary value rounded to 15 decimals, ties to even), without its slow
// general path for the magnitudes documents hold. Gives the end of the
// text, or null when the value is too large for this path. exact tells
// whether the text is the value itself, with nothing rounded away.
char *jw_fixed15(char *p, char *limit, double v, bool &exact)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((1ULL << 52) - 1);
    int e = biased ? biased - 1075 : -1074;
    if (biased)
        m |= 1ULL << 52;
    if (e > 11)
        return nullptr;  // beyond 2^64
    if (bits >> 63)
        *p++ = '-';
    uint64_t ip = 0, fp = 0;
    exact = true;
    if (e >= 0) {
        ip = m << e;
    } else {
        int k = -e;
        using u128 = unsigned __int128;
        ip = k < 64 ? m >> k : 0;
        uint64_t rem = k < 64 ? m & ((1ULL << k) - 1) : m;
        if (k < 128) {
            u128 prod = static_cast<u128>(rem) * kTen15;
            u128 mask = (static_cast<u128>(1) << k) - 1;
            u128 q = prod >> k, r = prod & mask, half = static_cast<u128>(1) << (k - 1);
            exact = r == 0;
            if (r > half || (r == half && (q & 1)))
                ++q;
            fp = static_cast<uint64_t>(q);
        } else {
            exact = rem == 0;
        }
        if (fp == kTen15) {
            ++ip;
            fp = 0;
        }
    }
    p = std::to_chars(p, limit, ip).ptr;
    *p++ = '.';
    // The trailing zeros go (one digit stays): only the digits before
    // them are made. A fraction other than 0 has at most 14 of them.
    int digits = fp ? 15 : 1;
    for (uint64_t unit : {100000000ULL, 10000ULL, 100ULL, 10ULL}) {
        if (fp && fp % unit == 0) {
            fp /= unit;
            digits -= unit == 100000000ULL ? 8 : unit == 10000ULL ? 4 : unit == 100ULL ? 2 : 1;
        }
    }
    for (int i = digits - 1; i >= 0; --i, fp /= 10)
        p[i] = static_cast<char>('0' + fp % 10);
    return p + digits;
}

// The most bytes jw_fixed15 writes: a sign, 20 digits, the point, 15.
constexpr size_t kFixedMax = 37;

// "%0.15f", then the trailing zeros cut down to one digit after the point
// (or, when that text would read back as another value, the shortest text
// that reads back exactly).
void jw_float(t_jsonwriter *x, double v)
{
    if (!std::isfinite(v)) {
        object_warn(nullptr, "%s", kOutOfRange);
        jw_append(x, "0.0", 3);
        return;
    }
    char *p = jw_space(x, kFixedMax);
    if (!p)
        return;
    bool exact = false;
    if (char *end = jw_fixed15(p, p + kFixedMax, v, exact)) {
        // Fifteen decimals hold every whole number and most values a
        // document stores, and their text stays as it always was. A value
        // they cannot hold (1/3, anything below 1e-15) is written in the
        // shortest form that reads back as the same double instead: a
        // save must not change what the document holds. Only a rounded
        // text below 10 in size needs reading back: an exact one (whole
        // numbers, halves, quarters...) is the value, and from 10 on the
        // fifteen decimals give at least 17 significant digits, which
        // always read back as the same double.
        double back = 0;
        if (exact || std::fabs(v) >= 10.0 || (std::from_chars(p, end, back).ec == std::errc() && back == v)) {
            jw_commit(x, end);
            return;
        }
        jw_commit(x, std::to_chars(p, p + kFixedMax, v).ptr);
        return;
    }
    char text[400];
    char *end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 15).ptr;
    const char *point = static_cast<const char *>(std::memchr(text, '.', static_cast<size_t>(end - text)));
    if (point) {
        while (end - point > 2 && end[-1] == '0')
            --end;
    }
    jw_append(x, text, static_cast<size_t>(end - text));
}

void jw_long(t_jsonwriter *x, t_atom_long v)
{
    constexpr size_t kLongMax = 20;
    char *p = jw_space(x, kLongMax);
    if (p)
        jw_commit(x, std::to_chars(p, p + kLongMax, static_cast<long long>(v)).ptr);
}

// ---- objects ------------------------------------------------------------------------

// The writing steps, called by one another as values nest; the exported
// functions of the same names call them.
void jw_writeline(t_jsonwriter *x, const char *text);
void jw_writestring(t_jsonwriter *x, const char *text);
void jw_writeentry(t_dictionary_entry *e, t_jsonwriter *x);
t_kiv_err jw_writedictionary(t_jsonwriter *x, t_dictionary *d);
t_kiv_err jw_writeatomarray(t_jsonwriter *x, t_object *array);
t_kiv_err jw_writeatom(t_jsonwriter *x, const t_atom *a);


// object_isvalid without the call.
inline bool jw_isvalid(const t_object *o) { return o && o->o_magic == KIV_OBJECT_MAGIC; }

// The name of a valid object's class (object_classname without the calls:
// this runs for every object of a document).
t_symbol *jw_classname(const t_object *o)
{
    t_kivclass *c = o->o_messlist ? dispatch_object_class(o) : nullptr;
    return c && c->c_sym ? c->c_sym : nullptr;
}

t_kiv_err jw_object(t_jsonwriter *x, t_object *o)
{
    if (!o || !jw_isvalid(o)) {
        jw_writestring(x, "");
        return -1;
    }
    t_symbol *cls = jw_classname(o);
    if (cls == s_writer.s_string) {
        const char *text = reinterpret_cast<t_string *>(o)->s_text;
        jw_stringvalue(x, text ? text : "");
        return 0;
    }
    if (cls == s_writer.s_dictionary)
        return jw_writedictionary(x, reinterpret_cast<t_dictionary *>(o));
    if (cls == s_writer.s_atomarray)
        return jw_writeatomarray(x, o);
    if (x->w_hook && x->w_hook(x, o, x->w_hookcontext))
        return 0;
    jw_writestring(x, cls && cls->s_name ? cls->s_name : "");
    return -1;
}

// A dollar or dollar-symbol atom, as the string the reader turns back into
// one.
void jw_dollar(t_jsonwriter *x, const t_atom *a)
{
    if (a->a_type == A_DOLLAR) {
        char text[24];
        std::snprintf(text, sizeof text, "$%lld", static_cast<long long>(a->a_w.w_long));
        jw_writestring(x, text);
        return;
    }
    if (!a->a_w.w_sym) {
        jw_writestring(x, nullptr);
        return;
    }
    // "$" alone is written as the symbol "$" is, so that both read back
    // (and are written again) the same way.
    if (!a->a_w.w_sym->s_name[0] && jw_escapedsymbol(x, "$"))
        return;
    jw_quoted(x, "$", a->a_w.w_sym->s_name);
}

bool jw_visitentry(void *entry, t_atom_long, void *writer)
{
    jw_writeentry(static_cast<t_dictionary_entry *>(entry), static_cast<t_jsonwriter *>(writer));
    return false;
}

}  // namespace

// ---- internal interface -------------------------------------------------------------------

t_kivclass *jsonwriter_class() { return s_writer.klass; }

// ---- class set-up, creation and freeing ----------------------------------------------------

extern "C" void jsonwriter_initclass(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::call_once(s_writer.once, jw_initclass_once);
}

extern "C" t_jsonwriter *jsonwriter_new(void) noexcept
{
    std::call_once(s_writer.once, jw_initclass_once);
    auto *x = s_writer.klass ? static_cast<t_jsonwriter *>(object_alloc(s_writer.klass)) : nullptr;
    if (!x)
        return nullptr;
    x->w_level = 0;
    x->w_length = 0;
    x->w_entries = 0;
    x->w_detached = 0;
    x->w_failed = 0;
    x->w_output = sysmem_newhandleclear(1);
    x->w_capacity = 1;
    x->w_hook = nullptr;
    x->w_hookcontext = nullptr;
    if (!x->w_output) {
        object_free(x);
        return nullptr;
    }
    return x;
}

extern "C" void jsonwriter_free(t_jsonwriter *x) noexcept
{
    if (x && !x->w_detached && x->w_output)
        sysmem_freehandle(x->w_output);
    if (x)
        x->w_output = nullptr;
}

// ---- writing -------------------------------------------------------------------------------

namespace {

void jw_writeline(t_jsonwriter *x, const char *text)
{
    size_t n = text ? std::strlen(text) : 0;
    char *p = jw_space(x, jw_indentsize(x) + n + 1);
    if (!p)
        return;
    p = jw_tabs(p, x->w_level);
    std::memcpy(p, text, n);
    p[n] = '\n';
    jw_commit(x, p + n + 1);
}

// A line of one brace, indented: jw_writeline without the length.
void jw_braceline(t_jsonwriter *x, char brace)
{
    char *p = jw_space(x, jw_indentsize(x) + 2);
    if (!p)
        return;
    p = jw_tabs(p, x->w_level);
    p[0] = brace;
    p[1] = '\n';
    jw_commit(x, p + 2);
}

void jw_writestring(t_jsonwriter *x, const char *text)
{
    if (!text)
        jw_append(x, "\"\"", 2);
    else
        jw_quoted(x, "", text);
}

// An entry's start: the separator after the entry before, the indented
// key and its colon; false when the output failed. Escape is the escaping
// copy of the key's bytes.
template <char *(*Escape)(char *, const unsigned char *, size_t)>
[[gnu::always_inline]] inline bool jw_key(t_jsonwriter *x, t_symbol *k)
{
    const char *key = k && k->s_name ? k->s_name : "";
    size_t n = std::strlen(key);
    char *p = jw_space(x, 2 + jw_indentsize(x) + n * kMaxEscape + 5);
    if (!p)
        return false;
    if (x->w_entries) {
        *p++ = ',';
        *p++ = '\n';
    } else {
        x->w_entries = 1;
    }
    p = jw_tabs(p, x->w_level);
    *p++ = '"';
    p = Escape(p, reinterpret_cast<const unsigned char *>(key), n);
    std::memcpy(p, "\" : ", 4);
    jw_commit(x, p + 4);
    return true;
}

// A short text escaped: copied whole when no byte needs an escape.
char *jw_shortescaped(char *p, const unsigned char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (kEscapes.length[s[i]])
            return jw_escapebytes(p, s, n);
    std::memcpy(p, s, n);
    return p + n;
}

// jw_key for the callers that write entries one by one: a copy of its own
// with a plain escaping loop, so that the writer's walk keeps the code it
// is tuned for (keys are short).
[[gnu::noinline]] void jw_key_cold(t_jsonwriter *x, t_symbol *key) { jw_key<jw_shortescaped>(x, key); }

void jw_writeentry(t_dictionary_entry *e, t_jsonwriter *x)
{
    if (!e || !x)
        return;
    // The value's record is wanted right after the key: ask for it now.
    if (e->e_value.a_type == A_OBJ)
        __builtin_prefetch(e->e_value.a_w.w_obj);
    if (jw_key<jw_putescaped>(x, e->e_key))
        jw_writeatom(x, &e->e_value);
}

// A dictionary's opening brace; gives what jw_closedictionary needs.
[[gnu::always_inline]] inline t_atom_long jw_opendictionary(t_jsonwriter *x)
{
    jw_braceline(x, '{');
    ++x->w_level;
    t_atom_long saved = x->w_entries;
    x->w_entries = 0;
    return saved;
}

[[gnu::always_inline]] inline void jw_closedictionary(t_jsonwriter *x, t_atom_long opened)
{
    x->w_entries = opened;
    --x->w_level;
    jw_append(x, "\n", 1);
    jw_braceline(x, '}');
}

t_kiv_err jw_writedictionary(t_jsonwriter *x, t_dictionary *d)
{
    if (!x)
        return -1;
    t_atom_long opened = jw_opendictionary(x);
    // Held locked for the whole walk, so the text is one state of it.
    dictionary_walk(d, jw_visitentry, x);
    jw_closedictionary(x, opened);
    return 0;
}

[[gnu::always_inline]] inline void jw_openarray(t_jsonwriter *x)
{
    jw_append(x, "[ ", 2);
    ++x->w_level;
}

[[gnu::always_inline]] inline void jw_nextelement(t_jsonwriter *x, t_atom_long index)
{
    if (index > 0)
        jw_append(x, ", ", 2);
}

[[gnu::always_inline]] inline void jw_closearray(t_jsonwriter *x)
{
    --x->w_level;
    jw_append(x, " ]", 2);
}

t_kiv_err jw_writeatomarray(t_jsonwriter *x, t_object *array)
{
    if (!x)
        return -1;
    jw_openarray(x);
    if (array && jw_isvalid(array) && jw_classname(array) == s_writer.s_atomarray) {
        auto *a = reinterpret_cast<t_atomarray *>(array);
        for (t_atom_long i = 0; i < a->ac; ++i) {
            dictstore_prefetch_ahead(a->av, a->ac, i);
            jw_nextelement(x, i);
            t_atom element = a->av[i];
            jw_writeatom(x, &element);
        }
    } else if (array && jw_isvalid(array)) {
        auto n = reinterpret_cast<t_atom_long>(object_method(array, s_writer.s_getsize));
        for (t_atom_long i = 0; i < n; ++i) {
            jw_nextelement(x, i);
            t_atom element;
            element.a_type = A_NOTHING;
            element.a_w.w_long = 0;
            object_method(array, s_writer.s_getindex, reinterpret_cast<void *>(i), &element);
            jw_writeatom(x, &element);
        }
    }
    jw_closearray(x);
    return 0;
}

t_kiv_err jw_writeatom(t_jsonwriter *x, const t_atom *a)
{
    if (!x || !a)
        return -1;
    switch (a->a_type) {
    case A_NOTHING:
        jw_append(x, "null", 4);
        return 0;
    case A_LONG:
        jw_long(x, a->a_w.w_long);
        return 0;
    case A_FLOAT:
        jw_float(x, a->a_w.w_float);
        return 0;
    case A_SYM:
        if (!a->a_w.w_sym)
            jw_writestring(x, nullptr);
        else if (!jw_escapedsymbol(x, a->a_w.w_sym->s_name))
            jw_writestring(x, a->a_w.w_sym->s_name);
        return 0;
    case A_OBJ:
        return jw_object(x, a->a_w.w_obj);
    case A_SEMI:
        jw_writestring(x, ";");
        return -1;
    case A_COMMA:
        jw_writestring(x, ",");
        return -1;
    case A_DOLLAR:
    case A_DOLLSYM:
        jw_dollar(x, a);
        return -1;
    default:
        post(kUnsupported, static_cast<int>(a->a_type));
        jw_append(x, "null", 4);
        return -1;
    }
}

}  // namespace

extern "C" void jsonwriter_writeindent(t_jsonwriter *x) noexcept
{
    char *p = jw_space(x, jw_indentsize(x));
    if (p)
        jw_commit(x, jw_tabs(p, x->w_level));
}

extern "C" void jsonwriter_writeline(t_jsonwriter *x, const char *text) noexcept { jw_writeline(x, text); }

extern "C" void jsonwriter_writestring(t_jsonwriter *x, const char *text) noexcept { jw_writestring(x, text); }

extern "C" void jsonwriter_writeentry(t_dictionary_entry *e, t_jsonwriter *x) noexcept { jw_writeentry(e, x); }

extern "C" t_kiv_err jsonwriter_writedictionary(t_jsonwriter *x, t_dictionary *d) noexcept
{
    return jw_writedictionary(x, d);
}

extern "C" t_kiv_err jsonwriter_writeatomarray(t_jsonwriter *x, t_object *array) noexcept
{
    return jw_writeatomarray(x, array);
}

extern "C" t_kiv_err jsonwriter_writeatom(t_jsonwriter *x, const t_atom *a) noexcept { return jw_writeatom(x, a); }

extern "C" void jsonwriter_setobjecthook(t_jsonwriter *x, jsonwriter_object_fn hook, void *context) noexcept
{
    if (!x)
        return;
    x->w_hook = hook;
    x->w_hookcontext = hook ? context : nullptr;
}

extern "C" t_atom_long jsonwriter_opendictionary(t_jsonwriter *x) noexcept { return x ? jw_opendictionary(x) : 0; }

extern "C" void jsonwriter_writekey(t_jsonwriter *x, t_symbol *key) noexcept
{
    if (x)
        jw_key_cold(x, key);
}

extern "C" void jsonwriter_closedictionary(t_jsonwriter *x, t_atom_long opened) noexcept
{
    if (x)
        jw_closedictionary(x, opened);
}

extern "C" void jsonwriter_openarray(t_jsonwriter *x) noexcept
{
    if (x)
        jw_openarray(x);
}

extern "C" void jsonwriter_nextelement(t_jsonwriter *x, t_atom_long index) noexcept
{
    if (x)
        jw_nextelement(x, index);
}

extern "C" void jsonwriter_closearray(t_jsonwriter *x) noexcept
{
    if (x)
        jw_closearray(x);
}

// ---- the output ------------------------------------------------------------------------------

extern "C" t_kiv_err jsonwriter_getoutput(t_jsonwriter *x, t_handle *out) noexcept
{
    if (!x || !out)
        return -1;
    if (x->w_output && !x->w_failed && sysmem_resizehandle(x->w_output, static_cast<t_ptr_size>(x->w_length) + 1) == 0)
        x->w_capacity = x->w_length + 1;
    *out = x->w_output;
    return x->w_failed ? -1 : 0;
}

extern "C" t_kiv_err jsonwriter_detachoutput(t_jsonwriter *x, long detach) noexcept
{
    if (!x)
        return -1;
    x->w_detached = detach ? 1 : 0;
    return 0;
}
