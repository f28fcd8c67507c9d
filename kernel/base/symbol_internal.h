// Cross-file internals of the symbol table, the pre-made symbol sets and
// the translation lookups.
#ifndef KIV_KERNEL_BASE_SYMBOL_INTERNAL_H
#define KIV_KERNEL_BASE_SYMBOL_INTERNAL_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kernel/base/symcache.h"
#include "kiv/symbol.h"

// Sizes of the table that tests and the pre-made sets rely on.
constexpr size_t kSymtabMaxText = 32767;       // longer texts are cut to this
constexpr size_t kSymtabStaticSlots = 1973;    // open-addressed pre-declared slots
constexpr size_t kSymtabPredeclaredCount = 537;

// The pre-declared records (the static array), in their fixed order; the
// last one is the empty symbol. Valid before the table is built.
t_symbol *symtab_predeclared(void);
// The pre-declared record for the text, found by walking the array (for
// start-up only); null when the text is not pre-declared.
t_symbol *symtab_predeclared_named(const char *text);

// The symbol of the first len characters of text (no terminator needed
// there), with gensym's cut and context substitution. Any thread.
t_symbol *symtab_gensym_n(const char *text, size_t len);

// The records of the common symbols' texts, in the common table's order,
// into out[0..COMMON_SYMBOLS_COUNT): made with the table itself. False when
// the table cannot be made. Any thread.
bool symtab_common_records(t_symbol **out);

// The symbols of n texts at once, into out[0..n): as gensym each, with the
// records that are new made under one taking of the insertion lock. False
// when one could not be made (or its text is null); out then holds null
// there. Any thread.
bool symtab_gensym_many(const char *const *texts, size_t n, t_symbol **out);

// Calls fn with every record of the table, pre-declared ones included,
// under the insertion lock (fn must not make symbols). For tests that look
// at every name in use.
void symtab_each(void (*fn)(t_symbol *s, void *arg), void *arg);

// The translation table seam. The table is opaque to the kernel: the
// installer hands it over together with the function that reads one key
// from it (the English text's symbol -> the translation's symbol, or null).
// translation_core_map installs its table with the hash-table reader, which
// is the one place that knows the table's layout. Main thread, before other
// threads translate; a null table removes the installed one.
typedef t_symbol *(*translation_lookup_fn)(void *table, t_symbol *key);
void translation_core_install(void *table, translation_lookup_fn lookup);

// sprintf_tr with the destination's size: writes at most size bytes, the
// terminator included. Gives the characters written, or -1 (dst then holds
// the empty text when size allows) for a null argument or a format the C
// library refuses.
int translation_vsnprintf(char *dst, size_t size, const char *fmt, va_list args);

// True when the two formats read the same argument types in the same order
// (flags, widths and precisions may differ; "%n" and positional arguments
// never match). Exposed for tests.
bool translation_formats_match(const char *english, const char *translated);

#endif
