// The JSON reader: a character-class table and a state-transition table
// drive one pass over the bytes, and a stack of partial values builds the
// result as it goes (objects into read-only dictionaries, arrays into atom
// arrays, strings into string objects).
//
// A reader holds per-parse state and is used by one thread at a time. The
// only shared state is the two classes, made once at start-up.
#include "kiv/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/base/kiv_assert.h"
#include "kernel/base/kivstring_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/data/dictionary_internal.h"
#include "kernel/data/json_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/kivstring.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "platform/textconv.h"

namespace {

constexpr const char *kPopDictionary = "jsonreader_pop: MODE_DICTIONARY: argc not 1!";
constexpr const char *kPopObject = "jsonreader_pop: MODE_OBJECT: e1 is not an obj!";
constexpr const char *kDoneArgc = "jsonreader_parse: done but e->s_argc != 1";

constexpr t_atom_long kBufferStart = 8192;
// A string value this long becomes a string object that takes the token
// buffer over.
constexpr t_atom_long kBufferGiven = 2048;
constexpr t_atom_long kEntryStart = 8;
// Texts from this size on give big objects a fitting hash size.
constexpr t_atom_long kPrescanMinimum = 250000;
// Texts at least this long are read with arena allocation: their values
// take some twenty times the text, so an arena chunk is soon filled.
constexpr t_atom_long kArenaMinimum = 65536;
// Bytes of text before the stopping point that the error text shows.
constexpr t_atom_long kTailBytes = 64;
// A text read once is given back to the system behind the scan a step at
// a time, keeping the last stretch read (the error text, the look-back of
// a line break or a UTF-8 sequence read only a few bytes of it).
constexpr t_atom_long kDiscardStep = t_atom_long{1} << 20;
constexpr t_atom_long kDiscardKeep = t_atom_long{64} << 10;
constexpr t_atom_long kNeverDiscard = INT64_MAX;
// Key names in the state text are cut to this many bytes at most.
constexpr size_t kKeyNameMax = 256;

// ---- character classes -------------------------------------------------------------

enum : int {
    C_BLANK, C_WHITE, C_LBRACE, C_RBRACE, C_LBRACKET, C_RBRACKET, C_COLON, C_COMMA, C_QUOTE,
    C_BACKSLASH, C_SLASH, C_PLUS, C_MINUS, C_POINT, C_ZERO, C_DIGIT,
    C_a, C_b, C_c, C_d, C_e, C_f, C_l, C_n, C_r, C_s, C_t, C_u, C_HEXUPPER, C_E, C_OTHER,
    kClassCount,
    C_IGNORE = kClassCount,  // skipped wherever it appears
    C_NBSP,                  // 0xA0: decided by the bytes before it
    C_END                    // 0x00
};

constexpr std::array<unsigned char, 256> make_classes()
{
    std::array<unsigned char, 256> c{};
    for (int b = 0; b < 256; ++b)
        c[b] = C_OTHER;
    for (int b = 1; b < 0x20; ++b)
        c[b] = C_IGNORE;
    c[0] = C_END;
    c['\t'] = c['\n'] = c['\r'] = C_WHITE;
    c[' '] = C_BLANK;
    const char *punct = "{}[]:,\"\\/+-.";
    for (int i = 0; punct[i]; ++i)
        c[static_cast<unsigned char>(punct[i])] = static_cast<unsigned char>(C_LBRACE + i);
    c['0'] = C_ZERO;
    for (int b = '1'; b <= '9'; ++b)
        c[b] = C_DIGIT;
    const char *letters = "abcdeflnrstu";
    for (int i = 0; letters[i]; ++i)
        c[static_cast<unsigned char>(letters[i])] = static_cast<unsigned char>(C_a + i);
    for (char b : {'A', 'B', 'C', 'D', 'F'})
        c[static_cast<unsigned char>(b)] = C_HEXUPPER;
    c['E'] = C_E;
    c[0xA0] = C_NBSP;
    return c;
}

constexpr std::array<unsigned char, 256> kClasses = make_classes();

// Bytes a string takes as they are, without a look at the state table.
constexpr std::array<bool, 256> make_plain()
{
    std::array<bool, 256> p{};
    for (int b = 0x20; b < 256; ++b)
        p[b] = b != '"' && b != '\\' && b != 0xA0;
    return p;
}

constexpr std::array<bool, 256> kPlain = make_plain();

bool is_lead(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }
bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// A 0xA0 byte continues a UTF-8 sequence, or is the Latin-1 no-break blank.
int nbsp_class(const unsigned char *t, t_atom_long pos)
{
    unsigned char p1 = pos >= 1 ? t[pos - 1] : 0;
    unsigned char p2 = pos >= 2 ? t[pos - 2] : 0;
    unsigned char p3 = pos >= 3 ? t[pos - 3] : 0;
    if (is_lead(p1, 0xC0, 0xF7))
        return C_OTHER;
    if (is_continuation(p1) && is_lead(p2, 0xE0, 0xF7))
        return C_OTHER;
    if (is_continuation(p1) && is_continuation(p2) && is_lead(p3, 0xF0, 0xF7))
        return C_OTHER;
    return C_WHITE;
}

// ---- the state table ------------------------------------------------------------------

enum : int {
    A_ERROR = -1, A_COLON = -2, A_COMMA_ = -3, A_ENDSTRING = -4, A_CLOSEARRAY = -5,
    A_OPENARRAY = -6, A_CLOSEOBJECT = -7, A_OPENOBJECT = -8, A_CLOSEEMPTY = -9
};

constexpr int kStateCount = 30;

struct StateTable {
    signed char next[kStateCount][kClassCount];
};

constexpr void set_blanks(StateTable &t, int s, int to)
{
    t.next[s][C_BLANK] = static_cast<signed char>(to);
    t.next[s][C_WHITE] = static_cast<signed char>(to);
}

// The starts of a value.
constexpr void set_values(StateTable &t, int s)
{
    t.next[s][C_LBRACE] = A_OPENOBJECT;
    t.next[s][C_LBRACKET] = A_OPENARRAY;
    t.next[s][C_QUOTE] = 3;
    t.next[s][C_MINUS] = 20;
    t.next[s][C_ZERO] = 21;
    t.next[s][C_DIGIT] = 22;
    t.next[s][C_f] = 13;
    t.next[s][C_n] = 17;
    t.next[s][C_t] = 10;
}

// The four bytes that end a number (or any value).
constexpr void set_endings(StateTable &t, int s)
{
    set_blanks(t, s, 9);
    t.next[s][C_RBRACE] = A_CLOSEOBJECT;
    t.next[s][C_RBRACKET] = A_CLOSEARRAY;
    t.next[s][C_COMMA] = A_COMMA_;
}

constexpr void set_digits(StateTable &t, int s, int to)
{
    t.next[s][C_ZERO] = static_cast<signed char>(to);
    t.next[s][C_DIGIT] = static_cast<signed char>(to);
}

constexpr void set_hexdigits(StateTable &t, int s, int to)
{
    for (int c : {C_ZERO, C_DIGIT, C_a, C_b, C_c, C_d, C_e, C_f, C_HEXUPPER, C_E})
        t.next[s][c] = static_cast<signed char>(to);
}

constexpr StateTable make_table()
{
    StateTable t{};
    for (auto &row : t.next)
        for (auto &cell : row)
            cell = A_ERROR;
    set_blanks(t, 0, 0);
    t.next[0][C_LBRACE] = A_OPENOBJECT;
    t.next[0][C_LBRACKET] = A_OPENARRAY;
    set_blanks(t, 1, 1);
    t.next[1][C_RBRACE] = A_CLOSEEMPTY;
    t.next[1][C_QUOTE] = 3;
    set_blanks(t, 2, 2);
    set_values(t, 2);
    t.next[2][C_RBRACKET] = A_CLOSEARRAY;
    for (auto &cell : t.next[3])
        cell = 3;
    t.next[3][C_QUOTE] = A_ENDSTRING;
    t.next[3][C_BACKSLASH] = 4;
    t.next[3][C_WHITE] = A_ERROR;
    for (int c : {C_QUOTE, C_BACKSLASH, C_SLASH, C_b, C_f, C_n, C_r, C_t})
        t.next[4][c] = 3;
    t.next[4][C_u] = 5;
    set_hexdigits(t, 5, 6);
    set_hexdigits(t, 6, 7);
    set_hexdigits(t, 7, 8);
    set_hexdigits(t, 8, 3);
    set_endings(t, 9);
    t.next[10][C_r] = 11;
    t.next[11][C_u] = 12;
    t.next[12][C_e] = 9;
    t.next[13][C_a] = 14;
    t.next[14][C_l] = 15;
    t.next[15][C_s] = 16;
    t.next[16][C_e] = 9;
    t.next[17][C_u] = 18;
    t.next[18][C_l] = 19;
    t.next[19][C_l] = 9;
    t.next[20][C_ZERO] = 21;
    t.next[20][C_DIGIT] = 22;
    set_endings(t, 21);
    t.next[21][C_POINT] = 23;
    set_endings(t, 22);
    t.next[22][C_POINT] = 23;
    set_digits(t, 22, 22);
    t.next[22][C_e] = t.next[22][C_E] = 24;
    set_endings(t, 23);
    set_digits(t, 23, 23);
    t.next[23][C_e] = t.next[23][C_E] = 24;
    t.next[24][C_PLUS] = t.next[24][C_MINUS] = 25;
    set_digits(t, 24, 26);
    set_digits(t, 25, 26);
    set_endings(t, 26);
    set_digits(t, 26, 26);
    set_blanks(t, 27, 27);
    t.next[27][C_COLON] = A_COLON;
    set_blanks(t, 28, 28);
    set_values(t, 28);
    set_blanks(t, 29, 29);
    t.next[29][C_QUOTE] = 3;
    return t;
}

constexpr StateTable kTable = make_table();

constexpr bool is_number_state(int s) { return s >= 20 && s <= 26; }

// ---- classes ------------------------------------------------------------------------

struct ReaderState {
    // Made once (std::call_once) by jsonreader_initclass, normally on the
    // main thread during start-up; read afterwards from any thread.
    std::once_flag once;
    t_kivclass *klass = nullptr;
    t_kivclass *entryclass = nullptr;
    // The "C" locale for the rare number that needs strtod: made once with
    // the classes.
    locale_t c_locale = nullptr;
};

ReaderState s_reader;

void jr_initclass_once()
{
    s_reader.c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    auto b = classbuild<t_jsonreader>::make<jsonreader_new, jsonreader_free, A_CANT>("jsonreader");
    t_kivclass *c = b.klass();
    auto eb = classbuild<t_jsonreader_stack_entry>::make<jsonreader_stack_entry_new, jsonreader_stack_entry_free,
                                                         A_CANT>("jsonreader_stack_entry");
    t_kivclass *ec = eb.klass();
    if (!c || !ec)
        return;
    ec->c_tiny = 1;
    b.addmethod<jsonreader_parse, A_CANT>("parse");
    b.addmethod<jsonreader_parse_len, A_CANT>("parse_len");
    b.addmethod<jsonreader_errorstring, A_CANT>("errorstring");
    t_symbol *nobox = gensym("nobox");
    if (class_register(nobox, c) == 0)
        s_reader.klass = c;
    if (class_register(nobox, ec) == 0)
        s_reader.entryclass = ec;
}

// ---- numbers ---------------------------------------------------------------------------

t_atom_long parse_long(const char *text, size_t n)
{
    long long value = 0;
    auto r = std::from_chars(text, text + n, value);
    if (r.ec == std::errc::result_out_of_range)
        return text[0] == '-' ? INT64_MIN : INT64_MAX;  // as "%lld" saturates
    return r.ec == std::errc() ? value : 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The powers of ten that are exact doubles.
constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A decimal of at most 19 significant digits, its value at most 2^53 and
// its power of ten within 10^22, is one multiplication or division of two
// doubles that are both exact, which rounds as the full conversion does;
// false for every other text (those go to the full conversion). Files
// write most of their numbers this way ("127.0").
bool parse_double_short(const char *text, size_t n, double *out)
{
    size_t i = 0;
    bool negative = n > 0 && text[0] == '-';
    if (negative)
        ++i;
    uint64_t mantissa = 0;
    int significant = 0, exponent = 0;
    bool digits = false;
    auto digit = [&](char c) {
        digits = true;
        if (mantissa == 0 && c == '0')
            return true;
        if (++significant > 19)
            return false;
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        return true;
    };
    for (; i < n && is_digit(text[i]); ++i) {
        if (!digit(text[i]))
            return false;
    }
    if (i < n && text[i] == '.') {
        for (++i; i < n && is_digit(text[i]); ++i) {
            if (!digit(text[i]))
                return false;
            --exponent;
        }
    }
    if (!digits)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool down = i < n && text[i] == '-';
        if (i < n && (text[i] == '-' || text[i] == '+'))
            ++i;
        if (i >= n || !is_digit(text[i]))
            return false;
        int written = 0;
        for (; i < n && is_digit(text[i]); ++i) {
            if (written > 1000)
                return false;
            written = written * 10 + (text[i] - '0');
        }
        exponent += down ? -written : written;
    }
    if (i != n || mantissa > (uint64_t{1} << 53) || exponent < -22 || exponent > 22)
        return false;
    double value = static_cast<double>(mantissa);
    value = exponent < 0 ? value / kPowers[-exponent] : value * kPowers[exponent];
    *out = negative ? -value : value;
    return true;
}

double parse_double(const char *text, size_t n)
{
    double value = 0;
    if (parse_double_short(text, n, &value))
        return value;
    auto r = std::from_chars(text, text + n, value);
    if (r.ec == std::errc::result_out_of_range && s_reader.c_locale)
        return strtod_l(text, nullptr, s_reader.c_locale);  // infinity or an underflow, as "%lf" gives
    return r.ec == std::errc() ? value : 0;
}

// ---- stack entries ---------------------------------------------------------------------

bool entry_reserve(t_jsonreader_stack_entry *e, t_atom_long more)
{
    t_atom_long need = e->e_count + more;
    if (need <= e->e_capacity)
        return true;
    t_atom_long capacity = e->e_capacity > 0 ? e->e_capacity : kEntryStart;
    while (capacity < need)
        capacity *= 2;
    auto *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(capacity) * sizeof(t_atom)));
    if (!atoms)
        return false;
    if (e->e_count > 0)
        std::memcpy(atoms, e->e_atoms, static_cast<size_t>(e->e_count) * sizeof(t_atom));
    sysmem_freeptr(e->e_atoms);
    e->e_atoms = atoms;
    e->e_capacity = capacity;
    return true;
}

inline t_kiv_err entry_append(t_jsonreader_stack_entry *e, t_atom_long count, const t_atom *atoms)
{
    if (count <= 0)
        return 0;
    if (e->e_count + count > e->e_capacity && !entry_reserve(e, count))
        return -1;
    // Mostly one atom or a pair: copied in place, not through a call.
    t_atom *to = e->e_atoms + e->e_count;
    for (t_atom_long i = 0; i < count; ++i)
        to[i] = atoms[i];
    e->e_count += count;
    return 0;
}

t_jsonreader_stack_entry *stack_top(t_jsonreader *x)
{
    return x->r_stackcount > 0 ? x->r_stack[x->r_stackcount - 1] : nullptr;
}

// One value onto the top entry: the scan's own path, past the exported
// function's checks.
t_kiv_err append_atom(t_jsonreader *x, const t_atom &a)
{
    t_jsonreader_stack_entry *top = stack_top(x);
    if (top && top->e_count < top->e_capacity) {
        top->e_atoms[top->e_count++] = a;
        return 0;
    }
    return top ? entry_append(top, 1, &a) : -1;
}

t_jsonreader_stack_entry *stack_below(t_jsonreader *x)
{
    return x->r_stackcount > 1 ? x->r_stack[x->r_stackcount - 2] : nullptr;
}

// The entry the next push fills: one left by an earlier pop, or a new one.
t_jsonreader_stack_entry *stack_take(t_jsonreader *x, long kind)
{
    if (x->r_stackcount < x->r_stackmade) {
        t_jsonreader_stack_entry *e = x->r_stack[x->r_stackcount];
        e->e_kind = static_cast<int32_t>(kind);
        e->e_count = 0;
        return e;
    }
    if (x->r_stackmade == x->r_stackcapacity) {
        t_atom_long capacity = x->r_stackcapacity ? x->r_stackcapacity * 2 : 16;
        auto **stack = reinterpret_cast<t_jsonreader_stack_entry **>(
            sysmem_newptr(static_cast<t_ptr_size>(capacity) * sizeof(void *)));
        if (!stack)
            return nullptr;  // the old array and its entries stay as they were
        if (x->r_stackmade > 0)
            std::memcpy(stack, x->r_stack, static_cast<size_t>(x->r_stackmade) * sizeof(void *));
        sysmem_freeptr(x->r_stack);
        x->r_stack = stack;
        x->r_stackcapacity = capacity;
    }
    t_jsonreader_stack_entry *e = jsonreader_stack_entry_new(x, kind);
    if (e)
        x->r_stack[x->r_stackmade++] = e;
    return e;
}

// The symbol a key atom stands for; a string object becomes that symbol.
t_symbol *key_symbol(t_atom *a)
{
    if (a->a_type == A_OBJ)
        dictionary_atom_tosymbol(a, true);
    return a->a_type == A_SYM ? a->a_w.w_sym : nullptr;
}

// ---- the hash-size pre-scan ------------------------------------------------------------

// The bits set in a mask of a few bits (no call to the library's count).
int bits_set(unsigned mask)
{
    int n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

// The position of the next "{" or "}" at or after i (end when none), and
// the colons before it in *colons.
t_atom_long prescan_next(const unsigned char *t, t_atom_long i, t_atom_long end, t_atom_long *colons)
{
    t_atom_long counted = 0;
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'), colon = _mm_set1_epi8(':');
    for (; i + 16 <= end; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i));
        auto braces = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close))));
        auto colonbits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, colon)));
        if (braces) {
            // Only the colons ahead of the brace belong to the object open now.
            unsigned first = static_cast<unsigned>(__builtin_ctz(braces));
            counted += bits_set(colonbits & ((1u << first) - 1));
            *colons = counted;
            return i + first;
        }
        counted += bits_set(colonbits);
    }
#endif
    for (; i < end && t[i] != '{' && t[i] != '}'; ++i)
        counted += t[i] == ':';
    *colons = counted;
    return i;
}

// Whether the object's record changes anything: a hash size above the
// default, or nesting deep enough to stop later pre-scans.
bool prescan_matters(const jsonreader_prescan &r) { return r.colons >= 500 || r.maxdepth - r.depth + 1 > 10; }

// One pass over the whole text finds, for every "{" byte, what a walk from
// it to its closing brace would count: the colons at its own level and the
// deepest level inside. Braces and colons inside strings count too. Only
// the objects whose counts matter are kept, in text order; every other
// object gets the default size. When memory runs out the table is dropped
// and every object gets the default size.
void prescan_build(t_jsonreader *x)
{
    const unsigned char *t = x->r_text;
    jsonreader_prescan *kept = nullptr, *open = nullptr;
    t_atom_long n = 0, sp = 0, capacity = 0, opencapacity = 0;
    bool ok = true;
    auto close = [&]() {
        const jsonreader_prescan r = open[--sp];
        if (sp > 0 && r.maxdepth > open[sp - 1].maxdepth)
            open[sp - 1].maxdepth = r.maxdepth;
        if (prescan_matters(r) && (ok = json_grow(&kept, n, 1, &capacity, 1024)))
            kept[n++] = r;
    };
    t_atom_long colons = 0;
    for (t_atom_long i = prescan_next(t, 0, x->r_length, &colons); ok; i = prescan_next(t, i + 1, x->r_length, &colons)) {
        // The colons since the last brace count for the object open now.
        if (sp > 0)
            open[sp - 1].colons += colons;
        if (i >= x->r_length)
            break;
        if (t[i] == '{') {
            ok = json_grow(&open, sp, 1, &opencapacity, 1024);
            if (ok) {
                open[sp] = {i, 0, sp + 1, sp + 1};
                ++sp;
            }
        } else if (sp > 0) {
            close();
        }
    }
    while (ok && sp > 0)
        close();
    sysmem_freeptr(open);
    if (!ok) {
        sysmem_freeptr(kept);
        kept = nullptr;
        n = 0;
    }
    // Kept as the objects closed: inner ones before the ones around them.
    std::sort(kept, kept + n, [](const jsonreader_prescan &a, const jsonreader_prescan &b) { return a.pos < b.pos; });
    x->r_prescan = kept;
    x->r_prescancount = n;
    x->r_prescancursor = 0;
    x->r_prescandone = 1;
}

// The slot count for the object opening at the current position.
unsigned long prescan_slots(t_jsonreader *x)
{
    if (x->r_length < kPrescanMinimum || x->r_deep)
        return 0;
    if (!x->r_prescandone)
        prescan_build(x);
    // Objects open in text order, so the cursor only moves forward.
    while (x->r_prescancursor < x->r_prescancount && x->r_prescan[x->r_prescancursor].pos < x->r_position)
        ++x->r_prescancursor;
    if (x->r_prescancursor >= x->r_prescancount || x->r_prescan[x->r_prescancursor].pos != x->r_position)
        return 0;
    const jsonreader_prescan &r = x->r_prescan[x->r_prescancursor];
    if (r.maxdepth - r.depth + 1 > 10)
        x->r_deep = 1;
    if (r.colons < 500)
        return 0;
    if (r.colons < 10000)
        return 113;
    return r.colons < 50000 ? 557 : 1997;
}

// ---- tokens ----------------------------------------------------------------------------

bool buffer_grow(t_jsonreader *x, t_atom_long more)
{
    t_atom_long capacity = x->r_buffercapacity;
    if (!x->r_buffer || capacity <= 8)
        return false;
    while (x->r_bufferlength + more > capacity - 8)
        capacity *= 2;
    if (capacity == x->r_buffercapacity)
        return true;
    // Grown where it lies: a long string is not copied at each doubling.
    char *buffer = sysmem_growptr(x->r_buffer, static_cast<t_ptr_size>(capacity));
    if (!buffer) {
        sysmem_freeptr(x->r_buffer);
        x->r_buffer = nullptr;
        x->r_buffercapacity = x->r_bufferlength = 0;
        return false;
    }
    x->r_buffer = buffer;
    x->r_buffercapacity = capacity;
    return true;
}

// Room for more bytes and the terminating zero; false when the token
// cannot grow (it is then gone). Nearly every token fits as it is.
inline bool buffer_reserve(t_jsonreader *x, t_atom_long more)
{
    return x->r_bufferlength + more <= x->r_buffercapacity - 8 && x->r_buffer ? true : buffer_grow(x, more);
}

void buffer_pututf8(t_jsonreader *x, uint32_t cp)
{
    char *out = x->r_buffer + x->r_bufferlength;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        x->r_bufferlength += 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        x->r_bufferlength += 2;
    } else {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        x->r_bufferlength += 3;
    }
}

unsigned hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

char escaped_byte(unsigned char c)
{
    switch (c) {
    case 'b':
        return 0x08;
    case 'f':
        return 0x0C;
    case 'n':
        return 0x0A;
    case 'r':
        return 0x0D;
    case 't':
        return 0x09;
    default:
        return static_cast<char>(c);
    }
}

// A byte that goes into the token buffer (next state 3 or a number state).
bool buffer_store(t_jsonreader *x, int state, unsigned char c)
{
    if (state != 3 && state != 4 && state != 8 && !is_number_state(state)) {
        x->r_bufferlength = 0;
        x->r_escaped = 0;
        if (c == '"')
            return true;  // the opening quote
    }
    if (!buffer_reserve(x, 3))
        return false;
    if (state == 4) {
        x->r_buffer[x->r_bufferlength++] = escaped_byte(c);
    } else if (state == 8) {
        buffer_pututf8(x, (x->r_hex << 4) | hex_value(c));
        x->r_escaped = 1;
    } else {
        x->r_buffer[x->r_bufferlength++] = static_cast<char>(c);
    }
    return true;
}

t_kiv_err number_end(t_jsonreader *x, int state)
{
    x->r_buffer[x->r_bufferlength] = 0;
    t_atom a;
    auto n = static_cast<size_t>(x->r_bufferlength);
    if (state == 21 || state == 22)
        atom_setlong(&a, parse_long(x->r_buffer, n));
    else
        atom_setfloat(&a, parse_double(x->r_buffer, n));
    return append_atom(x, a);
}

t_kiv_err literal_end(t_jsonreader *x, int state)
{
    t_atom a;
    if (state == 19) {
        a.a_type = A_NOTHING;
        a.a_w.w_long = 0;
    } else {
        atom_setlong(&a, state == 12 ? 1 : 0);
    }
    return append_atom(x, a);
}

// A string object of a long text, which takes the token buffer over
// rather than a copy of it (a box text can be tens of megabytes); the
// reader goes on with a new buffer. Null when there is no object or no
// new buffer.
t_string *string_from_buffer(t_jsonreader *x)
{
    char *fresh = sysmem_newptr(kBufferStart);
    if (!fresh)
        return nullptr;
    const t_atom_long length = x->r_bufferlength;
    char *text = x->r_buffer;
    // The spare room back to the heap (a failure only keeps it).
    if (char *fitted = sysmem_growptr(text, static_cast<t_ptr_size>(length + 1)))
        text = fitted;
    x->r_buffer = fresh;
    x->r_buffercapacity = kBufferStart;
    x->r_bufferlength = 0;
    return string_new_taking(text, length);
}

// Whether a value closing now lies inside a record to be kept: the record
// is the entry at 6 (see is_kept_element), its values' entries above it.
bool writes_values(const t_jsonreader *x) { return x->r_keeping && x->r_records && x->r_stackcount > 7; }

// The atom of a string value: the four special texts, else a string object.
bool string_value(t_jsonreader *x, t_atom *a)
{
    const char *text = x->r_buffer;
    if (!x->r_escaped) {
        if (text[0] == ';' && !text[1]) {
            a->a_type = A_SEMI;
            a->a_w.w_long = 0;
            return true;
        }
        if (text[0] == ',' && !text[1]) {
            a->a_type = A_COMMA;
            a->a_w.w_long = 0;
            return true;
        }
        if (text[0] == '$' && text[1] >= '1' && text[1] <= '9') {
            if (!text[2]) {
                a->a_type = A_DOLLAR;
                a->a_w.w_long = text[1] - '0';
                return true;
            }
            if (text[2] < '1' || text[2] > '9') {
                a->a_type = A_DOLLSYM;
                a->a_w.w_sym = gensym(text + 1);
                return true;
            }
        }
    }
    // Inside a record to be kept the string is written, never made.
    if (writes_values(x))
        return jsonrecords_put_string(x->r_records, text, x->r_bufferlength, a);
    t_string *s = x->r_bufferlength >= kBufferGiven ? string_from_buffer(x)
                                                    : string_new_fromcstring(text, static_cast<long>(x->r_bufferlength));
    if (s && !string_getptr(s)) {
        object_free(s);  // the object without its text: the value would be lost
        s = nullptr;
    }
    if (!s)
        return false;
    atom_setobj(a, s);
    return true;
}

// ---- actions ----------------------------------------------------------------------------

// The symbol of a key of n bytes. Documents repeat a few keys many times:
// a small table of the keys met before saves most of the symbol table's
// work. The slot is chosen by the length and four of the bytes, which
// tells a document's keys apart about as well as a hash of every byte.
t_symbol *key_of(t_jsonreader *x, const char *text, size_t n)
{
    auto byte = [text](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(text[i])); };
    uint64_t mix = n;
    if (n > 0)
        mix |= byte(0) << 8 | byte(n / 2) << 24 | byte(n - 1) << 32;
    if (n > 1)
        mix |= byte(1) << 16;
    size_t i = static_cast<size_t>((mix * 0x9E3779B97F4A7C15ull) >> 56);
    t_symbol *&slot = x->r_keys[i];
    if (slot && x->r_keylengths[i] == n && std::memcmp(slot->s_name, text, n) == 0)
        return slot;
    slot = gensym(text);
    // A symbol shorter than the key (one cut to the symbol table's longest
    // name, or ending at a zero byte) is never matched: the comparison
    // reads the key's length of its name. Nor is a key too long for a
    // slot's length field.
    bool whole = n < UINT32_MAX && slot && std::strlen(slot->s_name) == n;
    x->r_keylengths[i] = whole ? static_cast<uint32_t>(n) : UINT32_MAX;
    return slot;
}

t_kiv_err action_endstring(t_jsonreader *x)
{
    t_jsonreader_stack_entry *top = stack_top(x);
    if (!top || !x->r_buffer)
        return -1;
    x->r_buffer[x->r_bufferlength] = 0;
    t_atom a;
    if (top->e_kind == JSONREADER_MODE_KEY) {
        // A key becomes its symbol at once: it is one the moment it is
        // stored anyway. It holds a zero byte only through an escape, and
        // its symbol ends there.
        size_t n = x->r_escaped ? std::strlen(x->r_buffer) : static_cast<size_t>(x->r_bufferlength);
        atom_setsym(&a, key_of(x, x->r_buffer, n));
        if (append_atom(x, a) != 0)
            return -1;
        x->r_state = 27;
        return 0;
    }
    if (top->e_kind != JSONREADER_MODE_DICTVALUE && top->e_kind != JSONREADER_MODE_ARRAY)
        return -1;
    if (!string_value(x, &a))
        return -1;
    if (append_atom(x, a) != 0) {
        if (a.a_type == A_OBJ)
            object_free(a.a_w.w_obj);
        return -1;
    }
    x->r_state = 9;
    return 0;
}

bool is_pending_dictionary(const t_jsonreader *x, const t_jsonreader_stack_entry *e);

// The colon after a key: the key's entry on top becomes the value's entry,
// holding the key, as a pop of the key and a push of the value leave it
// (the push takes the entry the pop left above the top).
t_kiv_err action_colon(t_jsonreader *x)
{
    t_jsonreader_stack_entry *top = stack_top(x);
    if (!top || top->e_kind != JSONREADER_MODE_KEY || top->e_count != 1 || top->e_atoms[0].a_type != A_SYM) {
        if (jsonreader_pop(x, JSONREADER_MODE_KEY) != 0 || jsonreader_push(x, JSONREADER_MODE_DICTVALUE) != 0)
            return -1;
        x->r_state = 28;
        return 0;
    }
    x->r_key = top->e_atoms[0].a_w.w_sym;
    top->e_kind = JSONREADER_MODE_DICTVALUE;
    x->r_state = 28;
    return 0;
}

t_kiv_err action_comma(t_jsonreader *x)
{
    t_jsonreader_stack_entry *top = stack_top(x);
    if (!top)
        return -1;
    if (top->e_kind == JSONREADER_MODE_ARRAY) {
        x->r_state = 28;
        return 0;
    }
    if (top->e_kind != JSONREADER_MODE_DICTVALUE)
        return -1;
    t_jsonreader_stack_entry *below = stack_below(x);
    if (top->e_count >= 1 && top->e_atoms[0].a_type == A_SYM && is_pending_dictionary(x, below)) {
        // The pair joins the object's pairs and the entry is the next
        // key's, as a pop of the value and a push of the key leave it.
        t_atom pair[2];
        pair[0] = top->e_atoms[0];
        if (top->e_count > 1) {
            pair[1] = top->e_atoms[1];
        } else {
            pair[1].a_type = A_NOTHING;
            pair[1].a_w.w_long = 0;
        }
        if (entry_append(below, 2, pair) != 0)
            return -1;
        top->e_kind = JSONREADER_MODE_KEY;
        top->e_count = 0;
        x->r_state = 29;
        return 0;
    }
    if (jsonreader_pop(x, JSONREADER_MODE_DICTVALUE) != 0 || jsonreader_push(x, JSONREADER_MODE_KEY) != 0)
        return -1;
    x->r_state = 29;
    return 0;
}

// Runs the action; the state it leads to is set only when it succeeds.
t_kiv_err run_action(t_jsonreader *x, int action)
{
    auto two = [x](t_kiv_err a, auto second, int state) -> t_kiv_err {
        if (a != 0 || second() != 0)
            return -1;
        x->r_state = state;
        return 0;
    };
    switch (action) {
    case A_OPENOBJECT:
        return two(jsonreader_push(x, JSONREADER_MODE_DICTIONARY),
                   [x] { return jsonreader_push(x, JSONREADER_MODE_KEY); }, 1);
    case A_CLOSEEMPTY:
        return two(jsonreader_pop(x, JSONREADER_MODE_KEY),
                   [x] { return jsonreader_pop(x, JSONREADER_MODE_DICTIONARY); }, 9);
    case A_CLOSEOBJECT:
        return two(jsonreader_pop(x, JSONREADER_MODE_DICTVALUE),
                   [x] { return jsonreader_pop(x, JSONREADER_MODE_DICTIONARY); }, 9);
    case A_OPENARRAY:
        return two(jsonreader_push(x, JSONREADER_MODE_ARRAY), [] { return t_kiv_err(0); }, 2);
    case A_CLOSEARRAY:
        return two(jsonreader_pop(x, JSONREADER_MODE_ARRAY), [] { return t_kiv_err(0); }, 9);
    case A_COLON:
        return action_colon(x);
    case A_ENDSTRING:
        return action_endstring(x);
    case A_COMMA_:
        return action_comma(x);
    default:
        return -1;
    }
}

// ---- the scan ------------------------------------------------------------------------------

// The comma between two values of an array, the action met most: taken
// here, as action_comma takes it, without the call. False for any other
// comma.
inline bool array_comma(t_jsonreader *x)
{
    t_jsonreader_stack_entry *top = stack_top(x);
    if (!top || top->e_kind != JSONREADER_MODE_ARRAY)
        return false;
    x->r_state = 28;
    return true;
}

// One byte that leaves the state (or runs an action) through the rest of
// the table's rules: the end of a number or a literal, the actions, and the
// bytes that start or escape into a token.
t_kiv_err scan_step(t_jsonreader *x, unsigned char c, int state, int next)
{
    if (is_number_state(state) && !is_number_state(next)) {
        if (number_end(x, state) != 0)
            return -1;
        x->r_state = state = next;
    }
    if (next == 9) {
        if ((state == 12 || state == 16 || state == 19) && literal_end(x, state) != 0)
            return -1;
        x->r_state = 9;
        return 0;
    }
    if (next < 0)
        return next == A_COMMA_ && array_comma(x) ? 0 : run_action(x, next);
    if (state == 4 && next == 5)
        x->r_hex = 0;
    else if (state >= 5 && state <= 7)
        x->r_hex = (x->r_hex << 4) | hex_value(c);
    if ((next == 3 || is_number_state(next)) && !buffer_store(x, state, c))
        return -1;
    x->r_state = next;
    return 0;
}

bool buffer_put(t_jsonreader *x, unsigned char c)
{
    if (x->r_bufferlength >= x->r_buffercapacity - 8 && !buffer_reserve(x, 1))
        return false;
    x->r_buffer[x->r_bufferlength++] = static_cast<char>(c);
    return true;
}

// For each number state and byte, the number state the byte leads to, or
// -1 when it leaves the number (or is one the scan's own steps take: an
// ignored byte, a no-break byte, the end).
struct NumberTable {
    signed char next[7][256];
};

constexpr NumberTable make_number_table()
{
    NumberTable n{};
    for (int s = 20; s <= 26; ++s) {
        for (int b = 0; b < 256; ++b) {
            int cls = kClasses[b];
            int next = cls < kClassCount ? int{kTable.next[s][cls]} : int{A_ERROR};
            n.next[s - 20][b] = static_cast<signed char>(is_number_state(next) ? next : -1);
        }
    }
    return n;
}

constexpr NumberTable kNumberTable = make_number_table();

// The bytes from pos on that keep a number a number, as many as the token
// holds without growing, copied into it as the table's steps would copy
// them; the position after them (pos when there is no room), and the
// number's state after them in *state. Any other byte is left to the
// scan's own steps.
inline t_atom_long number_run(t_jsonreader *x, const unsigned char *t, t_atom_long pos, t_atom_long end, int *state)
{
    t_atom_long room = x->r_buffercapacity - 8 - x->r_bufferlength;
    if (room <= 0)
        return pos;
    t_atom_long limit = room < end - pos ? pos + room : end;
    char *to = x->r_buffer + x->r_bufferlength - pos;
    int s = *state;
    t_atom_long run = pos;
    for (; run < limit; ++run) {
        int next = kNumberTable.next[s - 20][t[run]];
        if (next < 0)
            break;
        to[run] = static_cast<char>(t[run]);
        s = next;
    }
    x->r_bufferlength += run - pos;
    *state = s;
    return run;
}

// A number of the forms files write most, read and converted in one walk:
// an integer of at most 18 digits, or one with a point and at most 19
// digits in all that make at most 2^53, which parse_long and
// parse_double_short would give the same value. The position after it;
// pos for any other form.
t_atom_long read_short_number(const unsigned char *t, t_atom_long pos, t_atom_long end, t_atom *a)
{
    t_atom_long i = pos + (t[pos] == '-');
    const t_atom_long first = i;
    uint64_t mantissa = 0;  // wraps only past 19 digits, which are refused
    if (i < end && t[i] == '0') {
        ++i;  // a leading zero stands alone
    } else {
        for (; i < end && is_digit(static_cast<char>(t[i])); ++i)
            mantissa = mantissa * 10 + (t[i] - '0');
    }
    const t_atom_long whole = i - first;
    if (whole == 0 || whole > 18)
        return pos;
    if (i >= end || t[i] != '.') {
        auto value = static_cast<t_atom_long>(mantissa);
        atom_setlong(a, t[pos] == '-' ? -value : value);
        return i;
    }
    const t_atom_long point = ++i;
    for (; i < end && is_digit(static_cast<char>(t[i])); ++i)
        mantissa = mantissa * 10 + (t[i] - '0');
    const t_atom_long fraction = i - point;
    if (fraction == 0 || whole + fraction > 19 || mantissa > (uint64_t{1} << 53))
        return pos;
    double value = static_cast<double>(mantissa) / kPowers[fraction];
    atom_setfloat(a, t[pos] == '-' ? -value : value);
    return i;
}

// What the table does with the byte after a number in state s: 9 or the
// action of a comma or closing bracket; A_ERROR for any other outcome.
constexpr int number_closing(int s, unsigned char c)
{
    int cls = kClasses[c];
    int after = cls < kClassCount ? int{kTable.next[s][cls]} : int{A_ERROR};
    return after == 9 || after == A_COMMA_ || after == A_CLOSEARRAY || after == A_CLOSEOBJECT ? after : A_ERROR;
}

// number_closing by byte, for the states a short number ends in (22 and
// 23 close alike).
constexpr std::array<signed char, 256> make_short_closing()
{
    std::array<signed char, 256> c{};
    for (int b = 0; b < 256; ++b)
        c[b] = number_closing(22, static_cast<unsigned char>(b)) == number_closing(23, static_cast<unsigned char>(b))
                   ? static_cast<signed char>(number_closing(22, static_cast<unsigned char>(b)))
                   : static_cast<signed char>(A_ERROR);
    return c;
}

constexpr std::array<signed char, 256> kShortClosing = make_short_closing();

// A number that starts a value, read straight from the text when a byte
// that closes it follows (a blank, a line break, a comma or a closing
// bracket): it is converted from the same bytes as the closing byte's step
// converts the token. The position of the closing byte, and in *closing
// what the table does with that byte in the number's state: 9 (the state
// is then 9, as after that step, and the byte is left to the scan, which
// reads a blank in state 9 as it would in the number's) or the action to
// run. pos when the number ends any other way or the top entry has no room
// for it (the table's steps then read it, and fail where they fail). Most
// numbers of a document are short ones in arrays: this spares them the
// token and its steps.
t_atom_long read_number(t_jsonreader *x, const unsigned char *t, t_atom_long pos, t_atom_long end, int next,
                        int *closing)
{
    t_jsonreader_stack_entry *top = stack_top(x);
    if (!top || top->e_count >= top->e_capacity)
        return pos;
    t_atom a;
    t_atom_long run = read_short_number(t, pos, end, &a);
    int after = run > pos && run < end ? int{kShortClosing[t[run]]} : int{A_ERROR};
    if (after == A_ERROR) {
        // Any other form: its end as the table finds it, the value as the
        // token's conversion gives it.
        int s = next;
        for (run = pos + 1; run < end; ++run) {
            int further = kNumberTable.next[s - 20][t[run]];
            if (further < 0)
                break;
            s = further;
        }
        after = run < end ? number_closing(s, t[run]) : int{A_ERROR};
        if (after == A_ERROR)
            return pos;
        const char *text = reinterpret_cast<const char *>(t + pos);
        auto n = static_cast<size_t>(run - pos);
        if (s == 21 || s == 22)
            atom_setlong(&a, parse_long(text, n));
        else
            atom_setfloat(&a, parse_double(text, n));
    }
    top->e_atoms[top->e_count++] = a;
    x->r_state = 9;
    *closing = after;
    return run;
}

// The states in which blanks and line breaks between tokens change
// nothing but the position, the line and the character count.
constexpr std::array<bool, kStateCount> make_blank_states()
{
    std::array<bool, kStateCount> b{};
    for (int s = 0; s < kStateCount; ++s)
        b[s] = kTable.next[s][C_BLANK] == s && kTable.next[s][C_WHITE] == s;
    return b;
}

constexpr std::array<bool, kStateCount> kBlankStates = make_blank_states();

// The states in which a quote opens a string (not the escaped quote).
constexpr std::array<bool, kStateCount> make_quote_opens()
{
    std::array<bool, kStateCount> q{};
    for (int s = 0; s < kStateCount; ++s)
        q[s] = kTable.next[s][C_QUOTE] == 3 && s != 4;
    return q;
}

constexpr std::array<bool, kStateCount> kQuoteOpens = make_quote_opens();

// Blanks, tabs and line breaks from pos on, counted as the table's steps
// count them (a CR LF pair is one line); the position of the first other
// byte. The indentation and line ends between tokens go by here: a few
// bytes each time, so a plain loop.
inline t_atom_long skip_blanks(t_jsonreader *x, const unsigned char *t, t_atom_long pos, t_atom_long end,
                               t_atom_long *character)
{
    t_atom_long counted = pos;  // the bytes from here on are not in *character yet
    for (; pos < end; ++pos) {
        unsigned char c = t[pos];
        if (c == ' ' || c == '\t')
            continue;
        if (c != '\n' && c != '\r')
            break;
        x->r_linestart = pos;
        *character = 1;
        counted = pos + 1;
        if (c == '\r' || pos == 0 || t[pos - 1] != '\r')
            ++x->r_line;
#if defined(__SSE2__)
        // The indentation after a line break: its tabs and blanks at once.
        if (pos + 17 <= end) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + pos + 1));
            __m128i blanks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
            auto others = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu;
            pos += others ? static_cast<t_atom_long>(__builtin_ctz(others)) : 16;
        }
#endif
    }
    *character += pos - counted;
    return pos;
}

// The first byte at or after from that a string does not take as it is
// (a quote, a backslash, a control byte, a no-break byte), or end. Sixteen
// bytes at a time while they lie before end: the loads never pass it.
t_atom_long plain_run_end(const unsigned char *t, t_atom_long from, t_atom_long end)
{
    t_atom_long run = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i nbsp = _mm_set1_epi8(static_cast<char>(0xA0)), control = _mm_set1_epi8(0x1F);
    for (; run + 16 <= end; run += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + run));
        // max(v, 0x1F) == 0x1F exactly for the bytes below 0x20, taken unsigned.
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, nbsp),
                                                 _mm_cmpeq_epi8(_mm_max_epu8(v, control), control)));
        if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)))
            return run + __builtin_ctz(mask);
    }
#endif
    while (run < end && kPlain[t[run]])
        ++run;
    return run;
}

// Inside a string, a run of bytes that go into the text as they are; the
// position of the first byte after the run (pos when the buffer cannot
// grow).
t_atom_long scan_plain_run(t_jsonreader *x, const unsigned char *t, t_atom_long pos, t_atom_long end)
{
    t_atom_long run = plain_run_end(t, pos, end);
    t_atom_long n = run - pos;
    if (n == 0 || !buffer_reserve(x, n))
        return pos;
    std::memcpy(x->r_buffer + x->r_bufferlength, t + pos, static_cast<size_t>(n));
    x->r_bufferlength += n;
    return run;
}

// The closing quote of a string of plain bytes starting at from; -1 when
// the string holds any other byte (an escape, a control byte, a no-break
// byte) or the text ends first.
t_atom_long plain_string_end(const unsigned char *t, t_atom_long from, t_atom_long end)
{
    t_atom_long run = plain_run_end(t, from, end);
    return run < end && t[run] == '"' ? run : -1;
}

void text_discard(t_jsonreader *x, t_atom_long pos);

// The string of plain bytes between the quotes at open and close, as the
// opening quote's step, the run inside and the closing quote's action
// leave it. When the token cannot grow the state is left as the opening
// quote's step leaves it (3), for the scan to go on from there and fail.
t_kiv_err read_plain_string(t_jsonreader *x, t_atom_long open, t_atom_long close)
{
    x->r_position = open;
    if (open >= x->r_discardat)
        text_discard(x, open);
    x->r_bufferlength = 0;
    x->r_escaped = 0;
    x->r_state = 3;
    t_atom_long n = close - open - 1;
    if (n > 0 && !buffer_reserve(x, n))
        return 0;
    if (n > 0)
        std::memcpy(x->r_buffer, x->r_text + open + 1, static_cast<size_t>(n));
    x->r_bufferlength = n;
    x->r_position = close;
    if (close >= x->r_discardat)
        text_discard(x, close);
    return action_endstring(x);
}

// After a key: the blanks, the colon and the blanks after it, as the
// table's steps read them; stops at any other byte (the scan goes on from
// there) or at the colon when its action fails (*err set). The position
// reached; *character counts the bytes passed.
t_atom_long read_colon(t_jsonreader *x, t_atom_long pos, t_atom_long *character, t_kiv_err *err)
{
    const unsigned char *t = x->r_text;
    const t_atom_long end = x->r_length;
    t_atom_long at = pos;
    while (at < end && (t[at] == ' ' || t[at] == '\t'))
        ++at;
    if (at >= end || t[at] != ':') {
        *character += at - pos;
        return at;
    }
    *character += at - pos + 1;
    x->r_position = at;
    if (at >= x->r_discardat)
        text_discard(x, at);
    if (action_colon(x) != 0) {
        *err = -1;
        return at;
    }
    t_atom_long from = ++at;
    while (at < end && (t[at] == ' ' || t[at] == '\t'))
        ++at;
    *character += at - from;
    return at;
}

// Gives back the text the scan has left behind, for a caller that reads it
// once. A long text's pre-scan reads it whole at its first object, so
// nothing goes before that pre-scan was made or became needless.
void text_discard(t_jsonreader *x, t_atom_long pos)
{
    x->r_discardat = pos + kDiscardStep;
    if (x->r_length >= kPrescanMinimum && !x->r_prescandone && !x->r_deep)
        return;
    t_atom_long upto = pos - kDiscardKeep;
    if (upto <= x->r_discarded)
        return;
    sysmem_pages_discard(const_cast<unsigned char *>(x->r_text) + x->r_discarded,
                         static_cast<size_t>(upto - x->r_discarded));
    x->r_discarded = upto;
}

// The loop over the bytes. The common bytes (runs inside strings, blanks
// between tokens, digits of numbers) stay in the loop; the others go
// through scan_step. The position, the character counter and the line are
// kept in the reader when the loop ends, for the error text.
t_kiv_err scan(t_jsonreader *x)
{
    const unsigned char *t = x->r_text;
    const t_atom_long end = x->r_length;
    t_atom_long pos = 0;
    t_atom_long character = x->r_character;
    t_kiv_err err = 0;
    while (pos < end) {
        int state = x->r_state;
        if (state == 3) {
            t_atom_long run = scan_plain_run(x, t, pos, end);
            character += run - pos;
            pos = run;
            if (pos >= end)
                break;
        } else if (t[pos] <= ' ' && kBlankStates[state]) {
            pos = skip_blanks(x, t, pos, end, &character);
            if (pos >= end)
                break;
        }
        unsigned char c = t[pos];
        if ((state == 28 || state == 2) && ((c >= '0' && c <= '9') || c == '-')) {
            int closing = 9;
            t_atom_long run = read_number(x, t, pos, end, kTable.next[state][kClasses[c]], &closing);
            if (run > pos) {
                character += run - pos;
                pos = run;
                if (closing == 9)
                    continue;
                // A comma or bracket closing the number runs its action as
                // the step leaving the number runs it: a failing one leaves
                // the action as the state, for the error text.
                ++character;
                x->r_position = pos;
                if (pos >= x->r_discardat)
                    text_discard(x, pos);
                x->r_state = closing;
                if (!(closing == A_COMMA_ && array_comma(x)) && run_action(x, closing) != 0) {
                    err = -1;
                    break;
                }
                ++pos;
                continue;
            }
        }
        ++character;
        if (c == '"' && kQuoteOpens[state]) {
            // An opening quote. A string of plain bytes closed by the next
            // quote is read whole here, as the table's steps through it
            // would read it; any other goes byte by byte.
            t_atom_long close = plain_string_end(t, pos + 1, end);
            if (close > pos) {
                t_kiv_err read = read_plain_string(x, pos, close);
                if (read == 0 && x->r_state == 3) {
                    ++pos;  // the token could not grow: the string goes on as an open one
                    continue;
                }
                character += close - pos;
                pos = close;
                if (read != 0) {
                    err = -1;  // stopped at the closing quote, as its action would stop
                    break;
                }
                ++pos;
                if (x->r_state == 27) {
                    pos = read_colon(x, pos, &character, &err);
                    if (err != 0)
                        break;
                }
                continue;
            }
        }
        int cls = kClasses[c];
        if (cls >= C_IGNORE) {
            if (cls == C_END)
                break;
            if (cls == C_IGNORE) {
                ++pos;
                continue;
            }
            cls = nbsp_class(t, pos);
        }
        if (cls == C_WHITE && (c == '\n' || c == '\r')) {
            // A CR LF pair counts as one line.
            x->r_linestart = pos;
            character = 1;
            if (c == '\r' || pos == 0 || t[pos - 1] != '\r')
                ++x->r_line;
        }
        int next = kTable.next[state][cls];
        if (is_number_state(state) && is_number_state(next)) {
            // A digit, sign, point or exponent inside a number only joins
            // the token, as the table's step for it would, and so do the
            // bytes of the number after it: as many as the token has room
            // for go in at once (a token that must grow goes on byte by
            // byte).
            int reached = state;
            t_atom_long run = number_run(x, t, pos, end, &reached);
            if (run > pos) {
                character += run - pos - 1;
                pos = run;
                x->r_state = reached;
                continue;
            }
            if (!buffer_put(x, c)) {
                err = -1;
                break;
            }
            x->r_state = next;
            ++pos;
            continue;
        }
        if (next == state) {
            if (cls <= C_WHITE && state != 3) {
                // A no-break blank between tokens; the blanks after it.
                ++pos;
                while (pos < end && (t[pos] == '\t' || t[pos] == ' ')) {
                    ++pos;
                    ++character;
                }
                continue;
            }
            // Bytes of a string.
            if (!buffer_put(x, c)) {
                err = -1;
                break;
            }
            ++pos;
            continue;
        }
        x->r_position = pos;
        if (pos >= x->r_discardat)
            text_discard(x, pos);
        if (scan_step(x, c, state, next) != 0) {
            err = -1;
            break;
        }
        ++pos;
        if (is_number_state(x->r_state)) {
            // A number just begun: the rest of it at once.
            int reached = x->r_state;
            t_atom_long run = number_run(x, t, pos, end, &reached);
            character += run - pos;
            pos = run;
            x->r_state = reached;
        }
    }
    x->r_position = pos;
    x->r_character = character;
    return err;
}

// ---- the parse -----------------------------------------------------------------------------

bool parse_reset(t_jsonreader *x, const char *text, t_atom_long length)
{
    x->r_lastresult = 0;
    x->r_position = 0;
    x->r_state = 0;
    x->r_key = nullptr;
    x->r_text = reinterpret_cast<const unsigned char *>(text);
    x->r_length = length;
    x->r_escaped = x->r_deep = x->r_toodeep = 0;
    x->r_depth = 0;
    x->r_keeping = 0;
    x->r_line = 1;
    x->r_linestart = 0;
    x->r_character = 1;
    x->r_finalmode = -1;
    x->r_discardat = x->r_once ? kDiscardStep : kNeverDiscard;
    x->r_discarded = 0;
    x->r_buffer = sysmem_newptr(kBufferStart);
    x->r_buffercapacity = x->r_buffer ? kBufferStart : 0;
    x->r_bufferlength = 0;
    return x->r_buffer && jsonreader_push(x, JSONREADER_MODE_DONE) == 0;
}

// Frees the stack (entries free their values after a failure), the token
// buffer and the pre-scan table.
void parse_release(t_jsonreader *x)
{
    for (t_atom_long i = 0; i < x->r_stackmade; ++i)
        object_free(x->r_stack[i]);
    sysmem_freeptr(x->r_stack);
    x->r_stack = nullptr;
    x->r_stackcount = x->r_stackmade = x->r_stackcapacity = 0;
    sysmem_freeptr(x->r_buffer);
    x->r_buffer = nullptr;
    x->r_bufferlength = x->r_buffercapacity = 0;
    sysmem_freeptr(x->r_prescan);
    x->r_prescan = nullptr;
    x->r_prescancount = x->r_prescancursor = x->r_prescandone = 0;
}

// ---- error texts -----------------------------------------------------------------------

const char *mode_name(t_atom_long mode)
{
    static const char *const names[] = {"unknown",   "done",  "dictionary", "key",    "string",
                                        "dictvalue", "value", "number",     "string", "array"};
    return (mode >= 0 && mode <= 9) ? names[mode] : names[0];
}

int utf8_cut(const char *text, size_t max)
{
    return static_cast<int>(textconv_utf8_cut(text, std::strlen(text), max));
}

// The state texts that do not depend on the mode.
const char *plain_statetext(int state)
{
    if (state == 0)
        return "parsing object, possible missing initial '{' character";
    if (state == 1)
        return "parsing object";
    if (state == 2)
        return "parsing array";
    if (state >= 5 && state <= 8)
        return "parsing unicode escape";
    if (state >= 10 && state <= 16)
        return "parsing boolean";
    if (state >= 17 && state <= 19)
        return "parsing null";
    if (is_number_state(state))
        return "parsing number";
    if (state == 29)
        return "key expected, possible extra comma or missing '}'";
    static const char *const unexpected[] = {"':' character unexpected",  "',' character unexpected",
                                             "'\"' character unexpected", "']' character unexpected",
                                             "'[' character unexpected",  "'}' character unexpected",
                                             "'{' character unexpected",  "'}' character unexpected (empty)"};
    if (state <= -2 && state >= -9)
        return unexpected[-state - 2];
    return nullptr;
}

void statestring_sized(t_jsonreader *x, char *out, size_t size)
{
    if (x->r_toodeep) {
        std::snprintf(out, size, "objects and arrays nested deeper than %d", JSONREADER_MAXDEPTH);
        return;
    }
    int state = x->r_state;
    t_atom_long mode = x->r_finalmode;
    const char *key = x->r_key && x->r_key->s_name ? x->r_key->s_name : "<unknown>";
    int keylen = utf8_cut(key, kKeyNameMax);
    if (const char *text = plain_statetext(state)) {
        std::snprintf(out, size, "%s", text);
    } else if (state == 3 || state == 4) {
        std::snprintf(out, size, "%s",
                      mode == 3 ? "parsing key, possible missing quote" : "parsing string, possible missing quote");
    } else if (state == 9 && mode == 5) {
        std::snprintf(out, size, "',' or '}' character expected after value for key '%.*s'", keylen, key);
    } else if (state == 9) {
        std::snprintf(out, size, "%s",
                      mode == 9 ? "',' or ']' character expected in array" : "',' or ']' or '}' character expected");
    } else if (state == 27) {
        std::snprintf(out, size, "%s",
                      mode == 3 || mode == 5 ? "':' character expected after key" : "':' character expected");
    } else if (state == 28 && mode == 5) {
        std::snprintf(out, size, "value expected for key '%.*s'", keylen, key);
    } else if (state == 28) {
        std::snprintf(out, size, "%s",
                      mode == 9 ? "value expected in array, possible extra comma or missing ']'"
                                : "value expected, possible extra comma");
    } else if (state == -1 && mode == 5) {
        std::snprintf(out, size, "syntax error in value for key '%.*s'", keylen, key);
    } else if (state == -1) {
        std::snprintf(out, size, "syntax error in %s", mode_name(mode));
    } else {
        std::snprintf(out, size, "state=%d", state);
    }
}

}  // namespace

// ---- internal interface -----------------------------------------------------------------

t_kivclass *jsonreader_class() { return s_reader.klass; }

void jsonreader_errorstring_sized(t_jsonreader *x, const char *text, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    if (!x || x->r_lastresult == 0) {
        std::snprintf(out, size, "error: none");
        return;
    }
    char state[JSONREADER_ERRORSTRING_SIZE];
    statestring_sized(x, state, sizeof state);
    const auto *t = text ? reinterpret_cast<const unsigned char *>(text) : x->r_text;
    char tail[2 * kTailBytes + 2];
    size_t n = 0;
    if (t) {
        t_atom_long from = x->r_position > kTailBytes ? x->r_position - kTailBytes : 0;
        t_atom_long to = x->r_position < x->r_length ? x->r_position + 1 : x->r_length;
        bool inblanks = false;
        for (t_atom_long i = from; i < to && t[i]; ++i) {
            unsigned char c = t[i];
            bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (!(blank && inblanks))
                tail[n++] = blank ? ' ' : static_cast<char>(c);
            inblanks = blank;
        }
    }
    tail[n] = 0;
    std::snprintf(out, size, "%s: line=%ld, char=%ld, text='...%s'", state, static_cast<long>(x->r_line),
                  static_cast<long>(x->r_character), tail);
}

// ---- class set-up, creation and freeing ----------------------------------------------------

extern "C" void jsonreader_initclass(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    std::call_once(s_reader.once, jr_initclass_once);
}

extern "C" t_jsonreader *jsonreader_new(void) noexcept
{
    std::call_once(s_reader.once, jr_initclass_once);
    return s_reader.klass ? static_cast<t_jsonreader *>(object_alloc(s_reader.klass)) : nullptr;
}

extern "C" void jsonreader_free(t_jsonreader *x) noexcept
{
    if (x)
        parse_release(x);
}

extern "C" t_jsonreader_stack_entry *jsonreader_stack_entry_new(t_jsonreader *x, long kind) noexcept
{
    std::call_once(s_reader.once, jr_initclass_once);
    auto *e = s_reader.entryclass ? static_cast<t_jsonreader_stack_entry *>(object_alloc(s_reader.entryclass))
                                  : nullptr;
    if (!e)
        return nullptr;
    e->e_reader = x;
    e->e_kind = static_cast<int32_t>(kind);
    e->e_count = 0;
    e->e_atoms = reinterpret_cast<t_atom *>(sysmem_newptr(kEntryStart * sizeof(t_atom)));
    e->e_capacity = e->e_atoms ? kEntryStart : 0;
    if (!e->e_atoms) {
        object_free(e);
        return nullptr;
    }
    return e;
}

extern "C" void jsonreader_stack_entry_free(t_jsonreader_stack_entry *e) noexcept
{
    if (!e)
        return;
    if (e->e_reader && e->e_reader->r_lastresult != 0) {
        for (t_atom_long i = 0; i < e->e_count; ++i) {
            if (e->e_atoms[i].a_type == A_OBJ && e->e_atoms[i].a_w.w_obj)
                object_free(e->e_atoms[i].a_w.w_obj);
        }
    }
    e->e_count = 0;
    sysmem_freeptr(e->e_atoms);
    e->e_atoms = nullptr;
    e->e_capacity = 0;
}

// ---- the stack ---------------------------------------------------------------------------

namespace {
bool is_kept_element(const t_jsonreader *x);
}

extern "C" t_kiv_err jsonreader_push(t_jsonreader *x, long kind) noexcept
{
    if (!x)
        return -1;
    bool container = kind == JSONREADER_MODE_DICTIONARY || kind == JSONREADER_MODE_ARRAY;
    if (container && x->r_depth >= JSONREADER_MAXDEPTH) {
        x->r_toodeep = 1;
        return -1;
    }
    t_jsonreader_stack_entry *e = stack_take(x, kind);
    if (!e)
        return -1;
    if (kind == JSONREADER_MODE_DICTVALUE) {
        atom_setsym(e->e_atoms, x->r_key);
        e->e_count = 1;
    } else if (kind == JSONREADER_MODE_DICTIONARY && x->r_pairs) {
        // The scan makes the dictionary when the object closes; until then
        // the entry holds its slot count.
        atom_setlong(e->e_atoms, static_cast<t_atom_long>(prescan_slots(x)));
        e->e_count = 1;
    } else if (kind == JSONREADER_MODE_DICTIONARY) {
        t_dictionary *d = dictionary_new_readonly(prescan_slots(x));
        if (!d)
            return -1;  // the entry stays above the top, for reuse
        atom_setobj(e->e_atoms, d);
        e->e_count = 1;
    }
    ++x->r_stackcount;
    if (container)
        ++x->r_depth;
    if (kind == JSONREADER_MODE_DICTIONARY && x->r_records && x->r_pairs && is_kept_element(x))
        x->r_keeping = 1;
    return 0;
}

namespace {

// The scan's dictionary entry: its slot count and the pairs read so far.
bool is_pending_dictionary(const t_jsonreader *x, const t_jsonreader_stack_entry *e)
{
    return x->r_pairs && e && e->e_kind == JSONREADER_MODE_DICTIONARY && e->e_count >= 1 &&
           e->e_atoms[0].a_type == A_LONG;
}

bool is_dictionary_entry(const t_jsonreader_stack_entry *e)
{
    return e && e->e_count >= 1 && e->e_atoms[0].a_type == A_OBJ &&
           dictionary_isdictionary(e->e_atoms[0].a_w.w_obj);
}

// A pair read by the scan waits on its dictionary's entry until the
// object closes: the dictionary is then made and filled at once, its
// entries allocated together at their final count right after it.
t_kiv_err pop_dictvalue(t_jsonreader *x, t_jsonreader_stack_entry *e, t_jsonreader_stack_entry *below)
{
    bool pending = is_pending_dictionary(x, below);
    if (!pending && !is_dictionary_entry(below)) {
        post("%s", kPopObject);
        return -1;
    }
    t_symbol *key = e->e_count > 0 ? key_symbol(e->e_atoms) : nullptr;
    t_atom pair[2];
    atom_setsym(&pair[0], key);
    if (e->e_count > 1) {
        pair[1] = e->e_atoms[1];
    } else {
        pair[1].a_type = A_NOTHING;
        pair[1].a_w.w_long = 0;
    }
    if (pending)
        return entry_append(below, 2, pair);
    auto *d = reinterpret_cast<t_dictionary *>(below->e_atoms[0].a_w.w_obj);
    return dictionary_store(d, key, &pair[1], 0);
}

// The closing of an object whose pairs waited on its entry: the entry
// holds the dictionary alone afterwards.
t_kiv_err pop_fill(t_jsonreader_stack_entry *e)
{
    t_atom_long more = e->e_count - 1;
    if (more % 2 != 0)
        return -1;
    auto slots = static_cast<unsigned long>(e->e_atoms[0].a_w.w_long);
    t_dictionary *d = dictionary_new_filled(slots, e->e_atoms + 1, more / 2);
    if (!d)
        return -1;
    atom_setobj(e->e_atoms, d);
    e->e_count = 1;  // the values are the dictionary's now
    return 0;
}

t_kiv_err pop_array(t_jsonreader *x, t_jsonreader_stack_entry *e, t_jsonreader_stack_entry *below)
{
    if (!below)
        return -1;
    if (writes_values(x)) {
        t_atom a;
        if (!jsonrecords_put_container(x->r_records, false, 0, e->e_atoms, e->e_count, &a))
            return -1;
        e->e_count = 0;  // nothing in it is an object
        return entry_append(below, 1, &a);
    }
    t_atomarray *array = atomarray_new(static_cast<long>(e->e_count), e->e_atoms);
    if (!array)
        return -1;
    t_atom a;
    atom_setobj(&a, array);
    // Until the array is in place the entry still owns the elements.
    if (array->ac != e->e_count || entry_append(below, 1, &a) != 0) {
        object_free(array);
        return -1;
    }
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    return 0;
}

// The closing of an object inside a record to be kept: the object is
// written, and the entry holds the atom standing for it.
t_kiv_err pop_written(t_jsonreader *x, t_jsonreader_stack_entry *e)
{
    t_atom_long more = e->e_count - 1;
    if (more % 2 != 0)
        return -1;
    auto slots = static_cast<unsigned long>(e->e_atoms[0].a_w.w_long);
    t_atom a;
    if (!jsonrecords_put_container(x->r_records, true, slots, e->e_atoms + 1, more / 2, &a))
        return -1;
    e->e_atoms[0] = a;
    e->e_count = 1;
    return 0;
}

// Whether the entry holds an atom standing for a value written.
bool holds_written(const t_jsonreader_stack_entry *e)
{
    for (t_atom_long i = 0; i < e->e_count; ++i)
        if (e->e_atoms[i].a_type == JSONRECORDS_WRITTEN)
            return true;
    return false;
}

// The key of a value entry is the name.
bool value_of_key(const t_jsonreader_stack_entry *e, t_symbol *name)
{
    return e->e_kind == JSONREADER_MODE_DICTVALUE && e->e_count >= 1 && e->e_atoms[0].a_type == A_SYM &&
           e->e_atoms[0].a_w.w_sym == name;
}

// Whether the dictionary closing on top is an element of the top object's
// "patcher" "boxes" or "lines": the stack then holds, from the bottom, the
// end, the top object, its "patcher" value, that object, its "boxes" or
// "lines" value, the array and the element.
bool is_kept_element(const t_jsonreader *x)
{
    static t_symbol *const patcher = gensym("patcher");
    static t_symbol *const boxes = gensym("boxes");
    static t_symbol *const lines = gensym("lines");
    if (x->r_stackcount != 7)
        return false;
    t_jsonreader_stack_entry *const *s = x->r_stack;
    return s[1]->e_kind == JSONREADER_MODE_DICTIONARY && value_of_key(s[2], patcher) &&
           s[3]->e_kind == JSONREADER_MODE_DICTIONARY && (value_of_key(s[4], boxes) || value_of_key(s[4], lines)) &&
           s[5]->e_kind == JSONREADER_MODE_ARRAY;
}

// A box or cord record just made goes into the kept records, and an atom
// that stands for it takes its place.
t_kiv_err keep_element(t_jsonreader *x, t_jsonreader_stack_entry *e)
{
    t_atom standin;
    int kept = jsonrecords_keep(x->r_records, e->e_atoms, &standin);
    if (kept < 0)
        return -1;
    if (kept > 0) {
        object_free(e->e_atoms[0].a_w.w_obj);
        e->e_atoms[0] = standin;
    }
    return 0;
}

// A box or cord record whose pairs still wait on its entry is kept from
// the pairs, without the dictionary a fill would make only to be kept and
// freed: 1 kept (the entry holds the atom standing for it), 0 not kept
// that way, -1 out of memory (the entry is then as it was).
int keep_pending_element(t_jsonreader *x, t_jsonreader_stack_entry *e)
{
    t_atom_long more = e->e_count - 1;
    if (more % 2 != 0)
        return 0;
    t_atom standin;
    auto slots = static_cast<unsigned long>(e->e_atoms[0].a_w.w_long);
    int kept = jsonrecords_keep_pairs(x->r_records, slots, e->e_atoms + 1, more / 2, &standin);
    if (kept != 1)
        return kept;
    for (t_atom_long i = 2; i < e->e_count; i += 2)
        dictionary_release_value(e->e_atoms + i);
    e->e_atoms[0] = standin;
    e->e_count = 1;
    return 1;
}

}  // namespace

extern "C" t_kiv_err jsonreader_pop(t_jsonreader *x, long kind) noexcept
{
    t_jsonreader_stack_entry *e = x ? stack_top(x) : nullptr;
    if (!e || e->e_kind != kind)
        return -1;
    t_jsonreader_stack_entry *below = stack_below(x);
    t_kiv_err err = 0;
    switch (kind) {
    case JSONREADER_MODE_DICTIONARY:
        if (writes_values(x) && is_pending_dictionary(x, e)) {
            if (pop_written(x, e) != 0)
                return -1;
            err = below ? entry_append(below, 1, e->e_atoms) : -1;
            break;
        }
        if (x->r_records && is_pending_dictionary(x, e) && is_kept_element(x)) {
            x->r_keeping = 0;
            int kept = keep_pending_element(x, e);
            // Values written can be kept only: a record not kept fails.
            if (kept < 0 || (kept == 0 && holds_written(e)))
                return -1;
            if (kept > 0) {
                err = below ? entry_append(below, 1, e->e_atoms) : -1;
                break;
            }
        }
        if (is_pending_dictionary(x, e) && pop_fill(e) != 0)
            return -1;
        if (x->r_records && e->e_count == 1 && e->e_atoms[0].a_type == A_OBJ && is_kept_element(x) &&
            keep_element(x, e) != 0)
            return -1;
        if (e->e_count != 1)
            post("%s", kPopDictionary);
        err = below ? entry_append(below, e->e_count, e->e_atoms) : -1;
        break;
    case JSONREADER_MODE_KEY:
        x->r_key = e->e_count > 0 ? key_symbol(e->e_atoms) : nullptr;
        break;
    case JSONREADER_MODE_DICTVALUE:
        err = pop_dictvalue(x, e, below);
        break;
    case JSONREADER_MODE_ARRAY:
        err = pop_array(x, e, below);
        break;
    default:
        break;
    }
    if (err != 0)
        return err;
    e->e_count = 0;
    --x->r_stackcount;
    if (kind == JSONREADER_MODE_DICTIONARY || kind == JSONREADER_MODE_ARRAY)
        --x->r_depth;
    return 0;
}

extern "C" t_kiv_err jsonreader_append_atoms(t_jsonreader *x, long count, const t_atom *atoms) noexcept
{
    t_jsonreader_stack_entry *top = x ? stack_top(x) : nullptr;
    if (!top || count < 0 || (count > 0 && !atoms))
        return -1;
    return entry_append(top, count, atoms);
}

// ---- parsing -----------------------------------------------------------------------------

extern "C" t_kiv_err jsonreader_parse(t_jsonreader *x, const char *text, t_atom *out) noexcept
{
    if (!x || !text || !out)
        return -1;
    return jsonreader_parse_len(x, text, static_cast<t_atom_long>(std::strlen(text)), out);
}

extern "C" t_kiv_err jsonreader_parse_len(t_jsonreader *x, const char *text, t_atom_long length, t_atom *out) noexcept
{
    if (!x || !out || (!text && length > 0))
        return -1;
    parse_release(x);
    if (length < 0)
        length = 0;
    if (length > 0 && text[length - 1] == 0)
        --length;
    // A large text's values are made in bulk, from the thread's own arena.
    bool bulk = length >= kArenaMinimum;
    if (bulk)
        sysmem_arena_begin();
    bool ok = parse_reset(x, text, length);
    x->r_pairs = 1;
    ok = ok && scan(x) == 0;
    x->r_pairs = 0;
    if (bulk)
        sysmem_arena_end();
    t_jsonreader_stack_entry *top = stack_top(x);
    ok = ok && x->r_state == 9 && top && top->e_kind == JSONREADER_MODE_DONE;
    if (ok) {
        if (top->e_count == 1)
            *out = top->e_atoms[0];
        else
            post("%s", kDoneArgc);
        top->e_count = 0;
        --x->r_stackcount;
    }
    x->r_lastresult = ok ? 0 : -1;
    top = stack_top(x);
    x->r_finalmode = top ? top->e_kind : -1;
    parse_release(x);
    return ok ? 0 : -1;
}

extern "C" t_kiv_err jsonreader_parse_len_once(t_jsonreader *x, char *text, t_atom_long length, t_atom *out) noexcept
{
    if (!x)
        return -1;
    x->r_once = 1;
    t_kiv_err err = jsonreader_parse_len(x, text, length, out);
    x->r_once = 0;
    return err;
}

extern "C" t_kiv_err jsonreader_parse_len_once_keeping(t_jsonreader *x, char *text, t_atom_long length, t_atom *out,
                                                       t_jsonrecords **records) noexcept
{
    if (records)
        *records = nullptr;
    if (!x || !records)
        return jsonreader_parse_len_once(x, text, length, out);
    x->r_records = jsonrecords_new();
    t_kiv_err err = jsonreader_parse_len_once(x, text, length, out);
    t_jsonrecords *kept = x->r_records;
    x->r_records = nullptr;
    if (err == 0 && jsonrecords_count(kept) > 0)
        *records = kept;
    else
        jsonrecords_free(kept);
    return err;
}

extern "C" t_kiv_err jsonreader_errorstring(t_jsonreader *x, const char *text, char *out) noexcept
{
    jsonreader_errorstring_sized(x, text, out, JSONREADER_ERRORSTRING_SIZE);
    return 0;
}

extern "C" void jsonreader_statestring(t_jsonreader *x, char *out) noexcept
{
    if (x && out)
        statestring_sized(x, out, JSONREADER_ERRORSTRING_SIZE);
}

// ---- conveniences ------------------------------------------------------------------------

extern "C" const char *json_skipobject(const char *text) noexcept
{
    if (!text || text[0] != '{')
        return nullptr;
    long depth = 0;
    bool quoted = false;
    for (const char *p = text; *p; ++p) {
        if (quoted) {
            quoted = *p != '"';
        } else if (*p == '"') {
            quoted = true;
        } else if (*p == '{') {
            ++depth;
        } else if (*p == '}' && --depth == 0) {
            return p + 1;
        }
    }
    return nullptr;
}

extern "C" t_dictionary *dictionary_fromjson(const char *text) noexcept
{
    t_jsonreader *x = jsonreader_new();
    if (!x)
        return nullptr;
    t_atom a;
    a.a_type = A_NOTHING;
    a.a_w.w_obj = nullptr;
    t_kiv_err err = jsonreader_parse(x, text, &a);
    object_free(x);
    if (err != 0 || a.a_type != A_OBJ)
        return nullptr;
    if (dictionary_isdictionary(a.a_w.w_obj))
        return reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
    object_free(a.a_w.w_obj);
    return nullptr;
}
