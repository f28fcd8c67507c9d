/*
 * translate.h: interface translation lookups.
 *
 * Every text the user sees is written in English in the program and passed
 * through these lookups, which give its translation into the interface
 * language when the application has installed a translation table. The
 * table's keys are the symbols of English texts, its values the symbols of
 * their translations. None of the lookups takes a lock; the table is
 * installed and filled on the main thread during start-up.
 */
#ifndef KIV_TRANSLATE_H
#define KIV_TRANSLATE_H

#include "kiv/symbol.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct _hashtab;

/* The room sprintf_tr may fill: at most 2,047 characters and the
 * terminator. */
#define SPRINTF_TR_MAX 2048

/* Installs the table (null removes it); the kernel never changes its
 * entries and does not own it. Main thread, before other threads translate. */
KIV_EXPORT void translation_core_map(struct _hashtab *table) KIV_NOEXCEPT;

/* The translation's symbol when the table holds a non-null one for s;
 * otherwise s itself. Null for null. Any thread. */
KIV_EXPORT t_symbol *symbol_tr(t_symbol *s) KIV_NOEXCEPT;

/* symbol_tr of gensym of the text; null when gensym gives null. */
KIV_EXPORT t_symbol *gensym_tr(const char *text) KIV_NOEXCEPT;

/* With no table installed, the given pointer itself. Otherwise the text of
 * the translation's symbol, or the text of the English text's own symbol
 * when there is none; either stays valid for the whole run. Null for null. */
KIV_EXPORT const char *str_tr(const char *text) KIV_NOEXCEPT;

/* Formats the values into dst with the translated format when the table
 * holds one whose conversions (the sequence of % conversion specifiers, by
 * the argument types they read) match the English format's, else with the
 * English format. Writes at most SPRINTF_TR_MAX bytes, the terminator
 * included, so dst must have that room unless the caller knows the result
 * is shorter. Gives the number of characters written, or -1 for a null
 * destination or format, or a format the C library refuses (dst then holds
 * the empty text when it is not null). */
KIV_EXPORT int sprintf_tr(char *dst, const char *fmt, ...) KIV_NOEXCEPT KIV_PRINTF(2, 3);

KIV_END_C

#endif
