// Interface translation lookups: the kernel's side of the translation
// table that the application's localisation layer builds and installs. The
// key of an entry is the English text's symbol, so one lookup is a gensym
// and one probe of the table.
#include "kiv/translate.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symbol_internal.h"
#include "kiv/hashtab.h"

namespace {

struct translate_state {
    // Installed on the main thread during start-up: the reader first, then
    // the table with release; lookups load the table with acquire and then
    // its reader. Lookups take no lock.
    std::atomic<void *> s_translation_core_map{nullptr};
    std::atomic<translation_lookup_fn> lookup{nullptr};
};

translate_state s_translate;

// Reads one key from a table that translation_core_map installed: the
// value stored under the English text's symbol, itself a symbol.
t_symbol *translation_hashtab_lookup(void *table, t_symbol *key)
{
    void *value = nullptr;
    if (hashtab_lookup(static_cast<t_hashtab *>(table), key, &value) != 0)
        return nullptr;
    return static_cast<t_symbol *>(value);
}

// The translation of the key, or null when no table is installed, the
// table has no entry for it, or the entry's value is null.
t_symbol *translation_find(t_symbol *key)
{
    void *table = s_translate.s_translation_core_map.load(std::memory_order_acquire);
    if (!table)
        return nullptr;
    translation_lookup_fn lookup = s_translate.lookup.load(std::memory_order_acquire);
    return lookup ? lookup(table, key) : nullptr;
}

bool translation_installed()
{
    return s_translate.s_translation_core_map.load(std::memory_order_acquire) != nullptr;
}

// One conversion of a format, reduced to the argument types it reads.
struct format_conversion {
    int stars;       // '*' widths and precisions, each an int argument
    char length[3];  // the length modifier ("", "h", "hh", "l", "ll", ...)
    char kind;       // 'i' integer, 'c' character, 'f' floating, 's', 'p', 'm' (reads none)
};

enum class format_step { end, conversion, invalid };

void format_skip_digits(const char *&p)
{
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
}

void format_read_length(const char *&p, format_conversion &c)
{
    size_t n = 0;
    if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l'))
        n = 2;
    else if (*p && std::strchr("hlLqjzt", *p))
        n = 1;
    std::memcpy(c.length, p, n);
    p += n;
}

char format_kind(char conv)
{
    if (conv && std::strchr("diouxX", conv))
        return 'i';
    if (conv && std::strchr("eEfFgGaA", conv))
        return 'f';
    if (conv == 'c' || conv == 's' || conv == 'p' || conv == 'm')
        return conv;
    return 0;  // "%n", positional and unknown conversions are refused
}

// Advances p past the next conversion of the format and describes it.
format_step format_next(const char *&p, format_conversion &c)
{
    for (;;) {
        const char *percent = std::strchr(p, '%');
        if (!percent)
            return format_step::end;
        p = percent + 1;
        if (*p != '%')
            break;
        ++p;
    }
    c = format_conversion{0, {0, 0, 0}, 0};
    while (*p && std::strchr("-+ #0'I", *p))
        ++p;
    if (*p == '*') {
        ++c.stars;
        ++p;
    } else {
        format_skip_digits(p);
    }
    if (*p == '$')
        return format_step::invalid;
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++c.stars;
            ++p;
        } else {
            format_skip_digits(p);
        }
    }
    format_read_length(p, c);
    c.kind = format_kind(*p);
    if (!c.kind)
        return format_step::invalid;
    ++p;
    return format_step::conversion;
}

bool format_conversions_equal(const format_conversion &a, const format_conversion &b)
{
    return a.stars == b.stars && a.kind == b.kind && std::strcmp(a.length, b.length) == 0;
}

}  // namespace

bool translation_formats_match(const char *english, const char *translated)
{
    if (!english || !translated)
        return false;
    for (;;) {
        format_conversion ce{}, ct{};
        format_step se = format_next(english, ce);
        format_step st = format_next(translated, ct);
        if (se == format_step::invalid || st == format_step::invalid || se != st)
            return false;
        if (se == format_step::end)
            return true;
        if (!format_conversions_equal(ce, ct))
            return false;
    }
}

void translation_core_install(void *table, translation_lookup_fn lookup)
{
    KIV_ASSERT_MAIN_THREAD();
    // The table goes first so that no lookup pairs the old table with the
    // new reader.
    s_translate.s_translation_core_map.store(nullptr, std::memory_order_release);
    if (!table)
        return;
    s_translate.lookup.store(lookup, std::memory_order_release);
    s_translate.s_translation_core_map.store(table, std::memory_order_release);
}

int translation_vsnprintf(char *dst, size_t size, const char *fmt, va_list args)
{
    if (!dst || size == 0)
        return -1;
    dst[0] = 0;
    if (!fmt)
        return -1;
    // A translation comes from a file: it is used only when it reads the
    // values the caller passes, in the same order and at the same types.
    const char *use = fmt;
    const char *translated = str_tr(fmt);
    if (translated && translated != fmt && std::strcmp(translated, fmt) != 0 &&
        translation_formats_match(fmt, translated))
        use = translated;
    int n = std::vsnprintf(dst, size, use, args);
    if (n < 0) {
        dst[0] = 0;
        return -1;
    }
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

extern "C" void translation_core_map(struct _hashtab *table) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    translation_core_install(table, translation_hashtab_lookup);
}

extern "C" t_symbol *symbol_tr(t_symbol *s) noexcept
{
    if (!s)
        return nullptr;
    t_symbol *translation = translation_find(s);
    return translation ? translation : s;
}

extern "C" t_symbol *gensym_tr(const char *text) noexcept
{
    t_symbol *s = gensym(text);
    return s ? symbol_tr(s) : nullptr;
}

extern "C" const char *str_tr(const char *text) noexcept
{
    if (!text || !translation_installed())
        return text;
    t_symbol *s = gensym(text);
    if (!s)
        return text;
    return symbol_tr(s)->s_name;
}

extern "C" int sprintf_tr(char *dst, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    int n = translation_vsnprintf(dst, SPRINTF_TR_MAX, fmt, args);
    va_end(args);
    return n;
}
