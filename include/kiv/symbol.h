/*
 * symbol.h: interned names.
 *
 * Every name of the system is a t_symbol made by gensym() and by nothing
 * else. A text has exactly one record for the whole run and records are
 * never freed or moved, so names are compared and hashed by address.
 *
 * A text is at most 32,767 characters long: a longer text is cut to its
 * first 32,767 characters before it is looked up, so it always names the
 * same record as its cut form.
 */
#ifndef KIV_SYMBOL_H
#define KIV_SYMBOL_H

#include "kiv/types.h"

KIV_BEGIN_C

struct object;

/* The record: its text, then the object published under the name. Records
 * made at run time carry a third, private chain word after these two. */
typedef struct symbol {
    char *s_name;
    struct object *s_thing;
} t_symbol;

KIV_STATIC_ASSERT(sizeof(t_symbol) == 16, "symbol record is two words");
KIV_STATIC_ASSERT(offsetof(t_symbol, s_name) == 0, "name first");
KIV_STATIC_ASSERT(offsetof(t_symbol, s_thing) == 8, "thing second");

/* The unique record for the text, made if needed; null only when memory for
 * a new record could not be had (the system log says which block), or for a
 * null text. Any thread; finding an existing name takes no lock and
 * allocates nothing.
 *
 * Context substitution: while the context flag is set (utils_usecontext), a
 * text that begins with "---" not followed by a fourth '-' stands for the
 * same text with the three dashes replaced by the three digits of the
 * current context number: with context 7, "---foo" is "007foo". */
KIV_EXPORT t_symbol *gensym(const char *text) KIV_NOEXCEPT;
/* The pre-made empty symbol, the last pre-declared record. */
KIV_EXPORT extern t_symbol *ps_;

/* Builds the symbol table, the pre-declared records and the table of common
 * symbols. Kernel start-up calls it once on the main thread before anything
 * else uses symbols; a later call does nothing. gensym builds the table
 * itself when asked first. When one of the first blocks cannot be had, it
 * writes "no space for symtab" (string pool), "no space for symtab 2"
 * (record block) or "no space for symtab 3" (bucket array) to the system
 * log and leaves the table unbuilt, so that the next call tries again. */
KIV_EXPORT void mess_init(void) KIV_NOEXCEPT;

/* The table's hash of a text (its first 16 characters as signed bytes; a
 * text that begins with "obj:" and is longer than 16 characters by its last
 * 16). Any thread. */
KIV_EXPORT uint64_t rawhash(const char *text) KIV_NOEXCEPT;

/* Posts "%lld static symbols" with the slot count of the static table
 * (1,973) and gives that count plus the number of records made at run time.
 * Holds the insertion lock while it counts. Any thread. */
KIV_EXPORT t_atom_long symtab_total(void) KIV_NOEXCEPT;

/* The context number used by the substitution: its last three decimal
 * digits (n mod 1,000, so a negative n counts from 1,000 down). The owner
 * is not used. The number and the flag are process-wide; any thread. */
KIV_EXPORT void utils_setcontext(void *owner, long n) KIV_NOEXCEPT;
/* Sets the context flag to 1 for a non-zero flag, else 0; gives the flag's
 * previous value. */
KIV_EXPORT long utils_usecontext(short flag) KIV_NOEXCEPT;
/* The current context number, 0 to 999. */
KIV_EXPORT long utils_getcontextnumber(void) KIV_NOEXCEPT;
/* The context flag, 0 or 1. */
KIV_EXPORT long utils_contextinuse(void) KIV_NOEXCEPT;

/* 1 when the text of a sorts before or equal to the text of b in byte
 * order, else 0: the order test that sorted symbol lists use. A null symbol
 * counts as the empty text. */
KIV_EXPORT long symbol_compare(t_symbol *a, t_symbol *b) KIV_NOEXCEPT;
/* For a text that begins and ends with a double quote, the symbol of the
 * text between them (the empty symbol for a lone double quote); otherwise
 * the same symbol. The record's own text is never changed. Null for null,
 * or when the new record could not be made. */
KIV_EXPORT t_symbol *symbol_stripquotes(t_symbol *s) KIV_NOEXCEPT;

KIV_END_C

#endif
